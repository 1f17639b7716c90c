#pragma once
// Copies of a few bytes (keys' sub-keys, short values) without a library call: as two
// overlapping moves of the widest word that fits, a call only past 16 bytes.

#include <cstdint>
#include <cstring>

namespace Quarn {

inline void CopyFewBytes(unsigned char* to, const unsigned char* from, unsigned count) {
    if (count >= 8 && count <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4 && count < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count > 16) {
        std::memcpy(to, from, count);
    } else if (count >= 2) {
        uint16_t head, tail;
        std::memcpy(&head, from, 2);
        std::memcpy(&tail, from + count - 2, 2);
        std::memcpy(to, &head, 2);
        std::memcpy(to + count - 2, &tail, 2);
    } else if (count == 1) {
        to[0] = from[0];
    }
}

}  // namespace Quarn
