#pragma once
// The byte helpers the journal and the write-ahead log share: little-endian words and the
// checksum that tells a torn, stale or out-of-order record from a whole one (seeded with a
// salt, and in the log with the checksum of the record before).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quarn::HBRecordBytes {

inline void Put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void Put64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
// On a little-endian host a word is read in one load (the checksum reads every word of a
// page).
inline uint32_t Get32(const unsigned char* at) {
    uint32_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, at, 4);
        return value;
    }
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}
inline uint64_t Get64(const unsigned char* at) {
    uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, at, 8);
        return value;
    }
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

inline uint64_t Mix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return value;
}

inline uint64_t Checksum(uint64_t seed, const unsigned char* bytes, size_t count) {
    uint64_t hash = Mix(seed ^ 0x9E3779B97F4A7C15ull) ^ count;
    size_t at = 0;
    for (; at + 8 <= count; at += 8) {
        hash ^= Mix(Get64(bytes + at) + at);
        hash = (hash << 27 | hash >> 37) * 5 + 0x52DCE729;
    }
    uint64_t tail = 0;
    for (size_t i = 0; at + i < count; ++i) tail |= uint64_t(bytes[at + i]) << (8 * i);
    hash ^= Mix(tail ^ 0xA5A5A5A5A5A5A5A5ull);
    return Mix(hash);
}

}  // namespace Quarn::HBRecordBytes
