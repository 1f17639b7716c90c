#pragma once
// Facts about the device the engine asks for.

#include <cstdint>
#include <string>

namespace Quarn {

struct Machine {
    // The processor count, read once at static initialisation.
    static int32_t sCPU;
    // The number of processors; 2 when the system cannot tell.
    static int32_t GetProcessorCountInternal();
    // Physical memory in megabytes, asked afresh on every call; 0 when unknown.
    static uint32_t GetPhysicalMemorySize();
    // The operating system's name and release, "Linux 6.1.0-18-amd64"; empty when the
    // system does not tell.
    static std::string GetSystemVersion();
};

}  // namespace Quarn
