#pragma once
// Ordering many fixed-size items by a few 64-bit words each, the first word most
// significant: a stable radix sort a byte at a time from the last word's lowest byte up,
// over only the bytes in which the items differ. A bulk sort orders its entries
// this way by their leading key bytes; comparing sorts spent most of that build's sorting
// time in the comparisons of long runs of such words.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Quarn {

// Orders items[0, n) stably as comparing word(item, 0), then word(item, 1), ... up to
// word(item, words - 1) orders them, and answers true; scratch lends the room of a second
// copy (kept between calls), T is copied as a whole. Where the items differ in more than
// mostPasses bytes, a pass for each would cost more than comparing: it answers false and
// leaves the items as they were.
template <class T, class Word>
bool SortByWords(T* items, size_t n, unsigned words, Word word, std::vector<T>& scratch, unsigned mostPasses) {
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

}  // namespace Quarn
