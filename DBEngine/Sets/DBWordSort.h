#pragma once
// Ordering many fixed-size items by a few 64-bit words each, the first word most
// significant: a stable radix sort a byte at a time from the last word's lowest byte up,
// over only the bytes in which the items differ, or, where they differ in many, from the
// first byte down, each group of items that agree so far split by its next byte that
// differs. A bulk sort orders its entries this way by their leading key bytes; comparing
// sorts spent most of that build's sorting time in the comparisons of long runs of such
// words.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/Memory/LargeBlocks.h"

namespace Quarn {

// The fewest bytes that differ for which SortByWords passes over packed pairs: below it,
// moving the items themselves at each pass costs less than packing and a last move.
constexpr size_t kPackedLeast = 4;

// Orders items[0, n) stably by the bytes digits names (the least significant first), as
// SortByWords does, passing over (packed bytes, place) pairs.
template <class T, class Word, class Scratch>
void SortPacked(T* items, size_t n, Word word, const std::vector<std::pair<unsigned, unsigned>>& digits,
                Scratch& scratch) {
    struct Pair {
        uint64_t mKey;  // digit d in byte d
        uint32_t mAt;
    };
    const size_t passes = digits.size();
    std::vector<Pair, Platform::Memory::LargeAllocator<Pair>> pairs(n), other(n);
    std::vector<size_t> counts(passes * 256, 0);
    for (size_t i = 0; i < n; ++i) {
        uint64_t key = 0;
        for (size_t d = 0; d < passes; ++d) {
            const uint64_t digit = (word(items[i], digits[d].first) >> digits[d].second) & 0xFF;
            key |= digit << (8 * d);
            ++counts[d * 256 + digit];
        }
        pairs[i] = {key, uint32_t(i)};
    }
    Pair* from = pairs.data();
    Pair* to = other.data();
    for (size_t d = 0; d < passes; ++d) {
        size_t* c = counts.data() + d * 256;
        size_t sum = 0;
        for (unsigned v = 0; v < 256; ++v) {
            const size_t k = c[v];
            c[v] = sum;
            sum += k;
        }
        const unsigned shift = unsigned(8 * d);
        for (size_t i = 0; i < n; ++i) to[c[(from[i].mKey >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    // Each item to its place, read some places ahead (they lie anywhere).
    constexpr size_t kAhead = 16;
    scratch.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(items + from[i + kAhead].mAt);
        scratch[i] = items[from[i].mAt];
    }
    std::copy(scratch.begin(), scratch.begin() + std::ptrdiff_t(n), items);
}

// Orders items[0, n) stably as comparing word(item, 0), then word(item, 1), ... up to
// word(item, words - 1) orders them, and answers true; scratch lends the room of a second
// copy (kept between calls), T is copied as a whole. Where the items differ in more than
// mostPasses bytes, a pass for each would cost more than comparing: it answers false and
// leaves the items as they were. Scratch is a vector of T of any allocator.
template <class T, class Word, class Scratch>
bool SortByWords(T* items, size_t n, unsigned words, Word word, Scratch& scratch, unsigned mostPasses) {
    if (n < 2 || words == 0) return true;
    // The bits in which some item differs from the first, word by word.
    std::vector<uint64_t> differ(words, 0);
    for (size_t i = 1; i < n; ++i)
        for (unsigned w = 0; w < words; ++w) differ[w] |= word(items[i], w) ^ word(items[0], w);
    // The bytes to pass over, the last word's lowest byte first (the order of the passes).
    std::vector<std::pair<unsigned, unsigned>> digits;  // word, shift
    for (unsigned w = words; w-- > 0;)
        for (unsigned shift = 0; shift < 64; shift += 8)
            if ((differ[w] >> shift) & 0xFF) digits.emplace_back(w, shift);
    if (digits.size() > mostPasses) return false;
    if (digits.empty()) return true;
    // Wide items differing in a few bytes: those bytes packed into one word beside each
    // item's place, the pairs passed over instead of the items, and each item then moved
    // once to where its pair ended.
    if (sizeof(T) > 2 * sizeof(uint64_t) && digits.size() >= kPackedLeast && digits.size() <= 8 && n <= UINT32_MAX)
        return SortPacked(items, n, word, digits, scratch), true;
    std::vector<size_t> counts(digits.size() * 256, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t d = 0; d < digits.size(); ++d)
            ++counts[d * 256 + ((word(items[i], digits[d].first) >> digits[d].second) & 0xFF)];
    scratch.resize(n);
    T* from = items;
    T* to = scratch.data();
    for (size_t d = 0; d < digits.size(); ++d) {
        const unsigned w = digits[d].first, shift = digits[d].second;
        size_t* c = counts.data() + d * 256;
        size_t sum = 0;
        for (unsigned v = 0; v < 256; ++v) {
            const size_t k = c[v];
            c[v] = sum;
            sum += k;
        }
        for (size_t i = 0; i < n; ++i) to[c[(word(from[i], w) >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != items)
        for (size_t i = 0; i < n; ++i) items[i] = from[i];
    return true;
}

// Orders items[0, n) stably as SortByWords does, whatever the bytes in which they differ:
// from the first word's highest byte down, each group of items that agree up to a byte is
// split by the first byte after it in which they differ (groups of a few items by
// comparing their words), so that each item takes part in about as many splits as the
// bytes it takes to tell it from the others.
template <class T, class Word, class Scratch>
void SortByLeadingBytes(T* items, size_t n, unsigned words, Word word, Scratch& scratch) {
    if (n < 2 || words == 0) return;
    constexpr size_t kCompareBelow = 24;
    auto less = [&](const T& a, const T& b) {
        for (unsigned w = 0; w < words; ++w) {
            const uint64_t x = word(a, w), y = word(b, w);
            if (x != y) return x < y;
        }
        return false;
    };
    scratch.resize(n);
    // A group's items stand in items or, after an odd number of splits, in scratch: each
    // split moves them to the other, and a group done with moves back from scratch once.
    struct Group {
        size_t mFrom, mTo;
        unsigned mByte;  // the items agree before this byte (8 to a word, the highest first)
        bool mInScratch;
    };
    std::vector<Group> groups{{0, n, 0, false}};
    size_t counts[256];
    auto settle = [&](const T* from, size_t at, size_t count) {
        if (from != items + at) std::copy(from, from + count, items + at);
    };
    while (!groups.empty()) {
        const Group g = groups.back();
        groups.pop_back();
        T* const at = (g.mInScratch ? scratch.data() : items) + g.mFrom;
        const size_t count = g.mTo - g.mFrom;
        if (count < kCompareBelow) {
            std::stable_sort(at, at + count, less);
            settle(at, g.mFrom, count);
            continue;
        }
        // The first byte from mByte on in which some item differs from the first.
        unsigned byte = g.mByte, w = byte / 8;
        uint64_t differ = 0;
        for (; w < words; ++w, byte = w * 8) {
            const uint64_t first = word(at[0], w);
            differ = 0;
            for (size_t i = 1; i < count; ++i) differ |= word(at[i], w) ^ first;
            // Bytes before mByte agree already.
            if (byte % 8) differ &= ~uint64_t(0) >> (8 * (byte % 8));
            if (differ) break;
        }
        if (w == words) {  // equal in every word: kept as they stand
            settle(at, g.mFrom, count);
            continue;
        }
        byte = w * 8 + unsigned(__builtin_clzll(differ)) / 8;
        const unsigned shift = 56 - 8 * (byte % 8);
        std::fill(std::begin(counts), std::end(counts), 0);
        for (size_t i = 0; i < count; ++i) ++counts[(word(at[i], w) >> shift) & 0xFF];
        T* const to = (g.mInScratch ? items : scratch.data()) + g.mFrom;
        size_t sum = 0;
        for (unsigned v = 0; v < 256; ++v) {
            const size_t k = counts[v];
            counts[v] = sum;
            if (k > 1) groups.push_back({g.mFrom + sum, g.mFrom + sum + k, byte + 1, !g.mInScratch});
            sum += k;
        }
        for (size_t i = 0; i < count; ++i) to[counts[(word(at[i], w) >> shift) & 0xFF]++] = at[i];
        // A lone item is done where it lands.
        if (!g.mInScratch) {
            size_t start = 0;
            for (unsigned v = 0; v < 256; ++v) {
                if (counts[v] - start == 1) items[g.mFrom + start] = to[start];
                start = counts[v];
            }
        }
    }
}

}  // namespace Quarn
