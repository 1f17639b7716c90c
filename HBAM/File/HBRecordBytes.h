#pragma once
// The byte helpers the journal and the write-ahead log share: little-endian words and the
// checksum that tells a torn, stale or out-of-order record from a whole one (seeded with a
// salt, and in the log with the checksum of the record before).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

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

// One step of the checksum over a word's mix.
inline uint64_t ChecksumStep(uint64_t hash, uint64_t mixed) {
    hash ^= mixed;
    return (hash << 27 | hash >> 37) * 5 + 0x52DCE729;
}

// The checksum's words from at on, as many as lie whole within count: the plain form.
inline uint64_t ChecksumWords(uint64_t hash, const unsigned char* bytes, size_t& at, size_t count) {
    for (; at + 8 <= count; at += 8) hash = ChecksumStep(hash, Mix(Get64(bytes + at) + at));
    return hash;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QX_CHECKSUM_WIDE 1
// The same with the words' mixes made four at a time in 256-bit lanes (the steps that
// chain them stay one by one): the same sums, for the processors that have the lanes.
// A log record is a page long, and every page a commit writes is summed.
__attribute__((target("avx2"))) inline __m256i ChecksumTimes(__m256i v, uint64_t k) {
    // The low 64 bits of each lane's product with k, from its 32-bit halves.
    const __m256i lowK = _mm256_set1_epi64x(static_cast<long long>(k & 0xFFFFFFFFu));
    const __m256i highK = _mm256_set1_epi64x(static_cast<long long>(k >> 32));
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), lowK), _mm256_mul_epu32(v, highK));
    return _mm256_add_epi64(_mm256_mul_epu32(v, lowK), _mm256_slli_epi64(cross, 32));
}

__attribute__((target("avx2"))) inline __m256i ChecksumShift(__m256i v) {
    return _mm256_xor_si256(v, _mm256_srli_epi64(v, 33));
}

__attribute__((target("avx2"))) inline uint64_t ChecksumWordsWide(uint64_t hash, const unsigned char* bytes,
                                                                   size_t& at, size_t count) {
    static_assert(std::endian::native == std::endian::little);
    __m256i offsets = _mm256_set_epi64x(static_cast<long long>(at + 24), static_cast<long long>(at + 16),
                                        static_cast<long long>(at + 8), static_cast<long long>(at));
    const __m256i step = _mm256_set1_epi64x(32);
    alignas(32) uint64_t mixed[4];
    for (; at + 32 <= count; at += 32) {
        __m256i v = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at)), offsets);
        offsets = _mm256_add_epi64(offsets, step);
        v = ChecksumShift(ChecksumTimes(ChecksumShift(v), 0xFF51AFD7ED558CCDull));
        v = ChecksumShift(ChecksumTimes(v, 0xC4CEB9FE1A85EC53ull));
        _mm256_store_si256(reinterpret_cast<__m256i*>(mixed), v);
        hash = ChecksumStep(hash, mixed[0]);
        hash = ChecksumStep(hash, mixed[1]);
        hash = ChecksumStep(hash, mixed[2]);
        hash = ChecksumStep(hash, mixed[3]);
    }
    return ChecksumWords(hash, bytes, at, count);
}

inline bool ChecksumLanes() {
    static const bool lanes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return lanes;
}
#endif

// The checksum in its plain form, for comparing the wide one against.
inline uint64_t ChecksumPlain(uint64_t seed, const unsigned char* bytes, size_t count) {
    uint64_t hash = Mix(seed ^ 0x9E3779B97F4A7C15ull) ^ count;
    size_t at = 0;
    hash = ChecksumWords(hash, bytes, at, count);
    uint64_t tail = 0;
    for (size_t i = 0; at + i < count; ++i) tail |= uint64_t(bytes[at + i]) << (8 * i);
    hash ^= Mix(tail ^ 0xA5A5A5A5A5A5A5A5ull);
    return Mix(hash);
}

inline uint64_t Checksum(uint64_t seed, const unsigned char* bytes, size_t count) {
    uint64_t hash = Mix(seed ^ 0x9E3779B97F4A7C15ull) ^ count;
    size_t at = 0;
#ifdef QX_CHECKSUM_WIDE
    if (count >= 64 && ChecksumLanes())
        hash = ChecksumWordsWide(hash, bytes, at, count);
    else
#endif
        hash = ChecksumWords(hash, bytes, at, count);
    uint64_t tail = 0;
    for (size_t i = 0; at + i < count; ++i) tail |= uint64_t(bytes[at + i]) << (8 * i);
    hash ^= Mix(tail ^ 0xA5A5A5A5A5A5A5A5ull);
    return Mix(hash);
}

}  // namespace Quarn::HBRecordBytes
