#pragma once
// The fuzz targets the replay program holds, each entry point under the target's name.
#include <cstddef>
#include <cstdint>

namespace Quarn::FuzzReplay {

struct Target {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
    int (*initialize)(int* argc, char*** argv);  // null when the target has none
};

extern const Target kTargets[];
extern const size_t kTargetCount;

}  // namespace Quarn::FuzzReplay
