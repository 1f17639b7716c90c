/*
 * Answers questions about the processors, memory and system name through sysconf and uname, with a
 * fallback value when a call fails.
 */
#include "Support/Runtime/Machines.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace Quarn {

// Set during dynamic initialisation, so a static initialiser in another source file may run
// earlier and read 0.
int32_t Machine::sCPU = Machine::GetProcessorCountInternal();

int32_t Machine::GetProcessorCountInternal() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int32_t>(count) : 2;
}

uint32_t Machine::GetPhysicalMemorySize() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // In 64 bits: devices have more than 4 GB.
    uint64_t bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    // Rounds down to whole megabytes: 1,000,000 pages of 4096 bytes give 3906.
    return static_cast<uint32_t>(bytes >> 20);
}

std::string Machine::GetSystemVersion() {
    utsname names{};
    if (::uname(&names) != 0) return std::string();
    std::string text = names.sysname;
    if (names.release[0] != 0) text.append(1, ' ').append(names.release);
    return text;
}

}  // namespace Quarn
