/*
 * Keeps a set of 64-bit ids in memory as a list of containers sorted by the ids' upper 48 bits;
 * each container holds the lower 16 bits as a sorted array, a bitmap or runs. Edits and lookups
 * find their container through Find, then work on whichever form it has. The set operations walk
 * two lists in step, combine containers with equal upper bits and append the results in order.
 * Edits adjust mCount and mBytes along with the list and call Changed, and no container is left
 * empty. The block functions translate between this list and DBBitmap blocks.
 */
#include "DBEngine/Sets/DBMemoryRids.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "DBEngine/Sets/DBBitmap.h"
#include "Support/Runtime/CpuClones.h"

namespace Quarn {

namespace {

using Container = DBMemoryRids::Container;
// The word count and kFull must agree: low halves run from 0 to 65535 and are found in word low >>
// 6, so 65535 lands in word 1023 and a bitmap needs 1024 words of 64 bits.
constexpr int kWords = DBMemoryRids::kBitmapWords;
constexpr uint32_t kFull = 65536;

// The word loops, built also for the CPU's population count instruction where it has one
// (the portable count costs a call per word).
#define QX_COUNTING QX_CPU_CLONES("popcnt")

QX_COUNTING uint32_t CountWords(const uint64_t* a) {
    uint32_t sum = 0;
    for (int w = 0; w < kWords; ++w) sum += static_cast<uint32_t>(__builtin_popcountll(a[w]));
    return sum;
}

// The output may be the same buffer as an input, since each word is read before it is written and
// not read from the input again. The container functions rely on this here and in AndWords and
// AndNotWords. Counting in the same pass spares a second walk.
QX_COUNTING uint32_t OrWords(const uint64_t* a, const uint64_t* b, uint64_t* out) {
    uint32_t sum = 0;
    for (int w = 0; w < kWords; ++w) {
        out[w] = a[w] | b[w];
        sum += static_cast<uint32_t>(__builtin_popcountll(out[w]));
    }
    return sum;
}

QX_COUNTING uint32_t AndWords(const uint64_t* a, const uint64_t* b, uint64_t* out) {
    uint32_t sum = 0;
    for (int w = 0; w < kWords; ++w) {
        out[w] = a[w] & b[w];
        sum += static_cast<uint32_t>(__builtin_popcountll(out[w]));
    }
    return sum;
}

QX_COUNTING uint32_t AndNotWords(const uint64_t* a, const uint64_t* b, uint64_t* out) {
    uint32_t sum = 0;
    for (int w = 0; w < kWords; ++w) {
        out[w] = a[w] & ~b[w];
        sum += static_cast<uint32_t>(__builtin_popcountll(out[w]));
    }
    return sum;
}

// Counts without storing, so that a caller can learn the size of a result before picking its form.
// The choice is made outside the loops so that it is not tested for each word.
QX_COUNTING uint32_t AndCount(const uint64_t* a, const uint64_t* b, bool invert) {
    uint32_t sum = 0;
    if (invert)
        for (int w = 0; w < kWords; ++w) sum += static_cast<uint32_t>(__builtin_popcountll(a[w] & ~b[w]));
    else
        for (int w = 0; w < kWords; ++w) sum += static_cast<uint32_t>(__builtin_popcountll(a[w] & b[w]));
    return sum;
}

// These words start with undefined content, so a caller must write all of them before reading any.
// ZeroWords, through its trailing parentheses, is for callers that only set single bits or ranges.
std::unique_ptr<uint64_t[]> NewWords() { return std::unique_ptr<uint64_t[]>(new uint64_t[kWords]); }
std::unique_ptr<uint64_t[]> ZeroWords() { return std::unique_ptr<uint64_t[]>(new uint64_t[kWords]()); }

// For low 70 the word is 70 >> 6 = 1 and the bit is 70 & 63 = 6. Nothing checks the range here:
// low must be below 65536.
bool TestBit(const uint64_t* bits, uint32_t low) { return (bits[low >> 6] >> (low & 63)) & 1u; }
void SetBit(uint64_t* bits, uint32_t low) { bits[low >> 6] |= uint64_t(1) << (low & 63); }

// Ones at bits from..to (inclusive) of the words.
void SetRange(uint64_t* bits, uint32_t from, uint32_t to) {
    const uint32_t fw = from >> 6, tw = to >> 6;
    // From 60 to 130, fw is 0 and tw is 2: head sets bits 60 to 63 of word 0, word 1 is filled
    // whole, and tail, shifted by 63 - 2 = 61, sets bits 0 to 2 of word 2.
    const uint64_t head = ~uint64_t(0) << (from & 63);
    const uint64_t tail = ~uint64_t(0) >> (63 - (to & 63));
    // Within one word both masks must hold at once; set one after the other they would mark bits
    // outside the range. From 3 to 5, head & tail is 56, which is bits 3, 4 and 5.
    if (fw == tw) {
        bits[fw] |= head & tail;
        return;
    }
    bits[fw] |= head;
    for (uint32_t w = fw + 1; w < tw; ++w) bits[w] = ~uint64_t(0);
    bits[tw] |= tail;
}

// The low halves of the set bits, in order.
void ExtractArray(const uint64_t* bits, uint32_t card, std::vector<uint16_t>& out) {
    // The card must be the exact number of set bits: it sizes the output, and the inner loop
    // writes one value per set bit without testing n again.
    out.resize(card);
    uint32_t n = 0;
    for (int w = 0; w < kWords && n < card; ++w) {
        uint64_t x = bits[w];
        while (x) {
            out[n++] = static_cast<uint16_t>(64 * w + std::countr_zero(x));
            // Clears the lowest set bit, as 12 & 11 = 8, so the loop runs once per id and yields
            // them in ascending order.
            x &= x - 1;
        }
    }
}

// The container's ids as bits (out zeroed first).
void ToBits(const Container& c, uint64_t* out) {
    switch (c.kind) {
        case DBMemoryRids::kBitmap: std::memcpy(out, c.bits.get(), kWords * sizeof(uint64_t)); return;
        case DBMemoryRids::kArray:
            std::memset(out, 0, kWords * sizeof(uint64_t));
            for (uint16_t v : c.values) SetBit(out, v);
            return;
        case DBMemoryRids::kRun:
            std::memset(out, 0, kWords * sizeof(uint64_t));
            // Runs are stored as pairs of start and length less one: 10, 4 covers 10 to 14.
            // Storing the length less one lets a full container, 0 and 65535, fit in 16 bits. The
            // end is summed in 32 bits.
            for (size_t r = 0; r < c.values.size(); r += 2)
                SetRange(out, c.values[r], uint32_t(c.values[r]) + c.values[r + 1]);
            return;
    }
}

// A container of the bits as an array when small enough, else as the bitmap itself.
Container FromBits(uint64_t high, std::unique_ptr<uint64_t[]> bits, uint32_t card) {
    Container c;
    c.high = high;
    c.card = card;
    // The caller's card is trusted as the count of set bits and decides the form. The words are
    // owned here: the bitmap form keeps them, the array form frees them on return.
    if (card <= DBMemoryRids::kArrayMost) {
        c.kind = DBMemoryRids::kArray;
        ExtractArray(bits.get(), card, c.values);
    } else {
        c.kind = DBMemoryRids::kBitmap;
        c.bits = std::move(bits);
    }
    return c;
}

// Both ends are inclusive. They are 32 bits wide so that last + 1 can reach 65536 without
// wrapping, which the tests for touching runs need.
struct Run {
    uint32_t first, last;
};

// The number of runs of consecutive set bits.
QX_COUNTING uint32_t CountRuns(const uint64_t* bits) {
    uint32_t runs = 0;
    uint64_t carry = 0;  // the previous word's top bit
    for (int w = 0; w < kWords; ++w) {
        const uint64_t x = bits[w];
        // A run starts at a set bit whose lower neighbour is clear; the shift lines the neighbours
        // up and carry stands in for the one below bit 0. Binary 1011 with no carry gives 1001,
        // two runs; with a carry its lowest bits continue the previous word's run and only one is
        // counted.
        runs += static_cast<uint32_t>(__builtin_popcountll(x & ~(x << 1 | carry)));
        carry = x >> 63;
    }
    return runs;
}

// The container as runs when they are its smallest form (as ids come in order, a finished
// container is looked at once).
void PreferRuns(Container& c) {
    // An empty container must stop here, because the count of an array's runs below starts at 1
    // for its first value.
    if (c.kind == DBMemoryRids::kRun || c.card == 0) return;
    std::vector<Run> runs;
    if (c.kind == DBMemoryRids::kArray) {
        size_t n = 1;
        for (size_t i = 1; i < c.values.size(); ++i) n += c.values[i] != c.values[i - 1] + 1;
        // A run takes 4 bytes and an array value 2. The values 5, 6, 7, 8, 9 are one run, 4 bytes
        // against 10, and go on; 5, 6, 9, 10 are two runs, 8 against 8, and a tie keeps the array.
        if (4 * n >= 2 * c.values.size()) return;
        for (uint16_t v : c.values) {
            if (!runs.empty() && runs.back().last + 1 == v) ++runs.back().last;
            else runs.push_back({v, v});
        }
    } else {
        const uint32_t n = CountRuns(c.bits.get());
        // A bitmap can hold kArrayMost ids or fewer, since Remove returns to an array only at half
        // that bound. Runs must then be smaller than the array form too, not just smaller than the
        // bitmap.
        if (4 * size_t(n) >= kWords * 8 || (c.card <= DBMemoryRids::kArrayMost && 4 * n >= 2 * c.card)) return;
        runs.reserve(n);
        for (uint32_t low = 0; low < kFull;) {
            const uint64_t x = c.bits[low >> 6] >> (low & 63);
            if (!(x & 1)) {
                // With no set bit left in the word, low moves to the next word: at 70 the step is
                // 64 - 6 = 58, giving 128. Otherwise it jumps straight to the next set bit.
                low += x ? static_cast<uint32_t>(std::countr_zero(x)) : 64 - (low & 63);
                continue;
            }
            const uint32_t ones = static_cast<uint32_t>(std::countr_one(x));
            const uint32_t end = low + std::min(ones, 64 - (low & 63));
            // A run that crosses a word boundary is met in pieces and has to be joined again: bits
            // 60 to 70 come as 60 to 63 and then 64 to 70, and the second piece extends the first.
            if (!runs.empty() && runs.back().last + 1 == low) runs.back().last = end - 1;
            else runs.push_back({low, end - 1});
            low = end;
        }
    }
    Container r;
    r.high = c.high;
    r.kind = DBMemoryRids::kRun;
    r.card = c.card;
    r.values.reserve(2 * runs.size());
    for (const Run& run : runs) {
        r.values.push_back(static_cast<uint16_t>(run.first));
        r.values.push_back(static_cast<uint16_t>(run.last - run.first));
    }
    c = std::move(r);
}

void ReadRuns(const Container& c, std::vector<Run>& out) {
    out.clear();
    for (size_t r = 0; r < c.values.size(); r += 2) out.push_back({c.values[r], uint32_t(c.values[r]) + c.values[r + 1]});
}

// A container of runs in order (disjoint, not touching) in the smallest form.
Container FromRuns(uint64_t high, const std::vector<Run>& runs) {
    Container c;
    c.high = high;
    uint32_t card = 0;
    // The sum is right only because the runs are disjoint; an id in two runs would be counted
    // twice. A full container gives 65536, which needs more than 16 bits.
    for (const Run& r : runs) card += r.last - r.first + 1;
    c.card = card;
    const size_t runBytes = 4 * runs.size();
    const size_t otherBytes = card <= DBMemoryRids::kArrayMost ? 2 * size_t(card) : kWords * 8;
    // A tie goes to runs here, while PreferRuns leaves the other form in place on a tie. An empty
    // list gives a run container with no values and card 0, which Append drops.
    if (runBytes <= otherBytes) {
        c.kind = DBMemoryRids::kRun;
        c.values.reserve(2 * runs.size());
        for (const Run& r : runs) {
            c.values.push_back(static_cast<uint16_t>(r.first));
            c.values.push_back(static_cast<uint16_t>(r.last - r.first));
        }
        return c;
    }
    if (card <= DBMemoryRids::kArrayMost) {
        c.kind = DBMemoryRids::kArray;
        c.values.reserve(card);
        for (const Run& r : runs)
            for (uint32_t v = r.first; v <= r.last; ++v) c.values.push_back(static_cast<uint16_t>(v));
        return c;
    }
    c.kind = DBMemoryRids::kBitmap;
    c.bits = ZeroWords();
    for (const Run& r : runs) SetRange(c.bits.get(), r.first, r.last);
    return c;
}

// Runs of the union, intersection and difference of two run lists.
void UniteRuns(const std::vector<Run>& a, const std::vector<Run>& b, std::vector<Run>& out) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // Takes the run that starts first, from a when both start together. Once one list is used
        // up, the other drains through the same line.
        const Run next = (j == b.size() || (i < a.size() && a[i].first <= b[j].first)) ? a[i++] : b[j++];
        // The + 1 joins runs that merely touch, as 5 to 9 with 10 to 12 gives 5 to 12, which
        // FromRuns requires. The maximum matters when the next run lies inside the last one: 5 to
        // 20 followed by 7 to 9 must still end at 20.
        if (!out.empty() && next.first <= out.back().last + 1) out.back().last = std::max(out.back().last, next.last);
        else out.push_back(next);
    }
}

void IntersectRuns(const std::vector<Run>& a, const std::vector<Run>& b, std::vector<Run>& out) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // The run that ends first can meet nothing further, so it is the one left behind. With 10
        // to 20 against 15 to 17 and 19 to 30, the overlaps are 15 to 17 and then 19 to 20; lo
        // above hi means the two runs are apart.
        const uint32_t lo = std::max(a[i].first, b[j].first), hi = std::min(a[i].last, b[j].last);
        if (lo <= hi) out.push_back({lo, hi});
        (a[i].last < b[j].last ? i : j)++;
    }
}

void SubtractRuns(const std::vector<Run>& a, const std::vector<Run>& b, std::vector<Run>& out) {
    out.clear();
    size_t j = 0;
    for (Run r : a) {
        while (j < b.size() && b[j].last < r.first) ++j;
        // The first id of r not yet decided. Taking 12 to 14 and 18 to 30 out of 10 to 20 writes
        // 10 to 11, moves this to 15, writes 15 to 17, and then clears left because the second run
        // reaches past 20.
        uint32_t from = r.first;
        bool left = true;
        // The scan uses its own index and leaves j in place, since one run of b can reach over
        // several runs of a and has to be met again for the next of them.
        for (size_t k = j; k < b.size() && b[k].first <= r.last; ++k) {
            if (b[k].first > from) out.push_back({from, b[k].first - 1});
            if (b[k].last >= r.last) {
                left = false;
                break;
            }
            from = b[k].last + 1;
        }
        if (left) out.push_back({from, r.last});
    }
}

// Run lists of one operation, kept per thread so that an operation allocates none.
struct RunScratch {
    std::vector<Run> x, y, out;
};
RunScratch& Scratch() {
    // The vectors keep their capacity from one operation to the next. Their content lasts only
    // until the next use on the same thread, so a sweep must not itself call CombineRuns.
    thread_local RunScratch scratch;
    return scratch;
}

// Two run containers combined by one of the run sweeps, through the thread's scratch runs.
Container CombineRuns(uint64_t high, const Container& a, const Container& b,
                      void (*sweep)(const std::vector<Run>&, const std::vector<Run>&, std::vector<Run>&)) {
    RunScratch& r = Scratch();
    ReadRuns(a, r.x);
    ReadRuns(b, r.y);
    sweep(r.x, r.y, r.out);
    return FromRuns(high, r.out);
}

bool InRuns(const Container& c, uint32_t low) {
    // The last run starting at or before low.
    size_t lo = 0, hi = c.values.size() / 2;
    // Searches the starts only, so lo ends as the number of runs starting at or before low, and
    // run lo - 1 is the sole candidate. With runs 10 to 14 and 40 to 49, low 45 gives lo 2 and is
    // held; low 20 gives lo 1 and lies past 14, so it is not.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (c.values[2 * mid] <= low) lo = mid + 1;
        else hi = mid;
    }
    return lo > 0 && low <= uint32_t(c.values[2 * (lo - 1)]) + c.values[2 * (lo - 1) + 1];
}

bool Holds(const Container& c, uint32_t low) {
    switch (c.kind) {
        case DBMemoryRids::kArray: return std::binary_search(c.values.begin(), c.values.end(), static_cast<uint16_t>(low));
        case DBMemoryRids::kBitmap: return TestBit(c.bits.get(), low);
        case DBMemoryRids::kRun: return InRuns(c, low);
    }
    return false;
}

// ---- sorted arrays: branch-free merges, galloping where one side is much shorter ----

size_t UniteArrays(const uint16_t* a, size_t na, const uint16_t* b, size_t nb, uint16_t* out) {
    size_t i = 0, j = 0, k = 0;
    while (i < na && j < nb) {
        const uint16_t x = a[i], y = b[j];
        out[k++] = x < y ? x : y;
        // Both comparisons are true for equal values, so both sides step and a value held by both
        // is written once.
        i += x <= y;
        j += y <= x;
    }
    while (i < na) out[k++] = a[i++];
    while (j < nb) out[k++] = b[j++];
    return k;
}

// The first index at or after from of a value at least v (a galloping search).
size_t Gallop(const uint16_t* a, size_t n, size_t from, uint16_t v) {
    size_t step = 1, lo = from, hi = from;
    // Everything before lo is known to be below v. Starting at 0 with the answer at index 10, the
    // probes at 0, 1, 2, 4 and 8 find smaller values, hi becomes 16, and only indexes 9 to 15 are
    // left to search.
    while (hi < n && a[hi] < v) {
        lo = hi + 1;
        hi = from + step;
        step *= 2;
    }
    if (hi > n) hi = n;
    return static_cast<size_t>(std::lower_bound(a + lo, a + hi, v) - a);
}

size_t IntersectArrays(const uint16_t* a, size_t na, const uint16_t* b, size_t nb, uint16_t* out) {
    // The result is the same either way round, so a can be made the shorter side; only the longer
    // one is galloped through.
    if (na > nb) std::swap(a, b), std::swap(na, nb);
    size_t k = 0;
    // A merge would walk through nearly all of a much longer b. With 100 values in a, galloping
    // starts once b has more than 3200. Each search begins at the last j, which is right because a
    // ascends.
    if (na * 32 < nb) {
        size_t j = 0;
        for (size_t i = 0; i < na && j < nb; ++i) {
            j = Gallop(b, nb, j, a[i]);
            if (j < nb && b[j] == a[i]) out[k++] = a[i];
        }
        return k;
    }
    size_t i = 0, j = 0;
    while (i < na && j < nb) {
        const uint16_t x = a[i], y = b[j];
        // Written before it is known to match; k moves only on a match, so the next write covers a
        // value that does not belong. As k never passes i or j, room for the shorter array is
        // enough.
        out[k] = x;
        k += x == y;
        i += x <= y;
        j += y <= x;
    }
    return k;
}

size_t SubtractArrays(const uint16_t* a, size_t na, const uint16_t* b, size_t nb, uint16_t* out) {
    size_t i = 0, j = 0, k = 0;
    // Here the sides cannot be swapped, so galloping is used only when b is the long one. When j
    // reaches nb, the rest of a is kept.
    if (nb > na * 32) {
        for (; i < na; ++i) {
            j = Gallop(b, nb, j, a[i]);
            if (j == nb || b[j] != a[i]) out[k++] = a[i];
        }
        return k;
    }
    while (i < na && j < nb) {
        const uint16_t x = a[i], y = b[j];
        // The value stays only when x < y, which shows that b has no equal value, as all its
        // earlier ones were smaller. Since k never passes i, the output needs no more room than a.
        out[k] = x;
        k += x < y;
        i += x <= y;
        j += y <= x;
    }
    while (i < na) out[k++] = a[i++];
    return k;
}

Container ArrayOf(uint64_t high, std::vector<uint16_t>&& values) {
    Container c;
    c.high = high;
    c.kind = DBMemoryRids::kArray;
    c.card = static_cast<uint32_t>(values.size());
    c.values = std::move(values);
    return c;
}

// An array's values kept where keep says.
template <class Keep>
Container FilterArray(uint64_t high, const Container& a, Keep keep) {
    // Sized for all values because each is written before it is tested. The test is called once
    // per value in ascending order, which the callers that step through runs depend on.
    std::vector<uint16_t> out(a.values.size());
    size_t k = 0;
    for (uint16_t v : a.values) {
        out[k] = v;
        k += keep(v) ? 1 : 0;
    }
    out.resize(k);
    return ArrayOf(high, std::move(out));
}

// ---- container algebra ----

Container UniteContainers(const Container& a, const Container& b) {
    const uint64_t high = a.high;
    using K = DBMemoryRids::Kind;
    if (a.kind == K::kArray && b.kind == K::kArray) {
        // The sum is only an upper bound, as shared ids are not known yet. Above it the union goes
        // through bits, and FromBits still returns an array when overlaps bring the count back
        // within the bound.
        if (a.card + b.card <= DBMemoryRids::kArrayMost) {
            std::vector<uint16_t> out(a.card + b.card);
            out.resize(UniteArrays(a.values.data(), a.card, b.values.data(), b.card, out.data()));
            return ArrayOf(high, std::move(out));
        }
        auto bits = ZeroWords();
        for (uint16_t v : a.values) SetBit(bits.get(), v);
        for (uint16_t v : b.values) SetBit(bits.get(), v);
        const uint32_t card = CountWords(bits.get());
        return FromBits(high, std::move(bits), card);
    }
    if (a.kind == K::kRun && b.kind == K::kRun) {
        return CombineRuns(high, a, b, UniteRuns);
    }
    // A full container already holds whatever the other one has, so the union is a copy of it. Two
    // run containers have returned above and do not reach this test.
    if (a.kind == K::kRun && a.card == kFull) return a.Clone();
    if (b.kind == K::kRun && b.card == kFull) return b.Clone();
    if (a.kind == K::kBitmap && b.kind == K::kBitmap) {
        auto bits = NewWords();
        const uint32_t card = OrWords(a.bits.get(), b.bits.get(), bits.get());
        return FromBits(high, std::move(bits), card);
    }
    // A bitmap (or runs made bits) with the other's ids set in it.
    const Container& wide = a.kind == K::kBitmap ? a : b.kind == K::kBitmap ? b : a.kind == K::kRun ? a : b;
    // The pairs left are array with bitmap, array with runs, and runs with bitmap. The bitmap is
    // the wide one where there is one, else the runs, so the other is an array or runs.
    const Container& other = &wide == &a ? b : a;
    auto bits = NewWords();
    ToBits(wide, bits.get());
    uint32_t card = wide.card;
    if (other.kind == K::kArray) {
        for (uint16_t v : other.values) {
            uint64_t& word = bits[v >> 6];
            const uint64_t mask = uint64_t(1) << (v & 63);
            // Counts only ids not yet set, so the card stays right without going over all the
            // words again. The test must come before the bit is set.
            card += (word & mask) == 0;
            word |= mask;
        }
    } else {
        auto more = NewWords();
        ToBits(other, more.get());
        card = OrWords(bits.get(), more.get(), bits.get());
    }
    return FromBits(high, std::move(bits), card);
}

Container IntersectContainers(const Container& a, const Container& b) {
    const uint64_t high = a.high;
    using K = DBMemoryRids::Kind;
    if (a.kind == K::kArray && b.kind == K::kArray) {
        std::vector<uint16_t> out(std::min(a.card, b.card));
        out.resize(IntersectArrays(a.values.data(), a.card, b.values.data(), b.card, out.data()));
        return ArrayOf(high, std::move(out));
    }
    if (a.kind == K::kBitmap && b.kind == K::kBitmap) {
        const uint32_t card = AndCount(a.bits.get(), b.bits.get(), false);
        if (card <= DBMemoryRids::kArrayMost) {
            // The kind is not set here, so this relies on a new Container being of the array form.
            // Extracting the shared bits directly spares a buffer of words for a small result.
            Container c;
            c.high = high;
            c.card = card;
            c.values.resize(card);
            uint32_t n = 0;
            for (int w = 0; w < kWords && n < card; ++w) {
                uint64_t x = a.bits[w] & b.bits[w];
                while (x) {
                    c.values[n++] = static_cast<uint16_t>(64 * w + std::countr_zero(x));
                    x &= x - 1;
                }
            }
            return c;
        }
        auto bits = NewWords();
        AndWords(a.bits.get(), b.bits.get(), bits.get());
        return FromBits(high, std::move(bits), card);
    }
    if (a.kind == K::kArray || b.kind == K::kArray) {
        const Container& array = a.kind == K::kArray ? a : b;
        const Container& other = &array == &a ? b : a;
        if (other.kind == K::kBitmap) return FilterArray(high, array, [&](uint16_t v) { return TestBit(other.bits.get(), v); });
        // Against runs: both walked in order.
        size_t r = 0;
        // The index r only moves forward, which works because the values arrive in ascending
        // order. With runs 10 to 14 and 40 to 49, 12 is kept, 20 moves r to the second run and is
        // dropped as 40 is above it, and 41 is kept.
        const size_t runs = other.values.size() / 2;
        return FilterArray(high, array, [&](uint16_t v) {
            while (r < runs && uint32_t(other.values[2 * r]) + other.values[2 * r + 1] < v) ++r;
            return r < runs && other.values[2 * r] <= v;
        });
    }
    if (a.kind == K::kRun && b.kind == K::kRun) {
        return CombineRuns(high, a, b, IntersectRuns);
    }
    // Runs and a bitmap.
    const Container& runs = a.kind == K::kRun ? a : b;
    const Container& bitmap = &runs == &a ? b : a;
    // Intersecting with every possible low half leaves the bitmap unchanged, so it is copied
    // without expanding the runs.
    if (runs.card == kFull) return bitmap.Clone();
    auto bits = NewWords();
    ToBits(runs, bits.get());
    const uint32_t card = AndWords(bits.get(), bitmap.bits.get(), bits.get());
    return FromBits(high, std::move(bits), card);
}

Container SubtractContainers(const Container& a, const Container& b) {
    const uint64_t high = a.high;
    using K = DBMemoryRids::Kind;
    // Taking ids away cannot make an array outgrow its bound, so each result in this branch is
    // again an array.
    if (a.kind == K::kArray) {
        if (b.kind == K::kArray) {
            std::vector<uint16_t> out(a.card);
            out.resize(SubtractArrays(a.values.data(), a.card, b.values.data(), b.card, out.data()));
            return ArrayOf(high, std::move(out));
        }
        if (b.kind == K::kBitmap) return FilterArray(high, a, [&](uint16_t v) { return !TestBit(b.bits.get(), v); });
        size_t r = 0;
        const size_t runs = b.values.size() / 2;
        return FilterArray(high, a, [&](uint16_t v) {
            while (r < runs && uint32_t(b.values[2 * r]) + b.values[2 * r + 1] < v) ++r;
            return !(r < runs && b.values[2 * r] <= v);
        });
    }
    if (a.kind == K::kRun && b.kind == K::kRun) {
        return CombineRuns(high, a, b, SubtractRuns);
    }
    auto bits = NewWords();
    if (a.kind == K::kBitmap && b.kind == K::kBitmap) {
        const uint32_t card = AndNotWords(a.bits.get(), b.bits.get(), bits.get());
        return FromBits(high, std::move(bits), card);
    }
    ToBits(a, bits.get());
    // Starts from the full count of a and falls only for ids of b that were really there. The two
    // branches that combine whole words replace it with a fresh count.
    uint32_t card = a.card;
    if (b.kind == K::kArray) {
        for (uint16_t v : b.values) {
            uint64_t& word = bits[v >> 6];
            const uint64_t mask = uint64_t(1) << (v & 63);
            card -= (word & mask) != 0;
            word &= ~mask;
        }
    } else if (b.kind == K::kBitmap) {
        card = AndNotWords(bits.get(), b.bits.get(), bits.get());
    } else {
        auto more = NewWords();
        ToBits(b, more.get());
        card = AndNotWords(bits.get(), more.get(), bits.get());
    }
    return FromBits(high, std::move(bits), card);
}

// The smallest low half at or after low (first), the greatest at or before it (last).
bool FirstFrom(const Container& c, uint32_t low, uint32_t& found) {
    switch (c.kind) {
        case DBMemoryRids::kArray: {
            auto at = std::lower_bound(c.values.begin(), c.values.end(), static_cast<uint16_t>(low));
            if (at == c.values.end()) return false;
            found = *at;
            return true;
        }
        case DBMemoryRids::kBitmap: {
            uint32_t w = low >> 6;
            // Only the first word is masked: low 70 starts in word 1 with bits 0 to 5 cleared. The
            // later words lie wholly above low and are taken as they are.
            uint64_t x = c.bits[w] & (~uint64_t(0) << (low & 63));
            for (;;) {
                if (x) {
                    found = 64 * w + static_cast<uint32_t>(std::countr_zero(x));
                    return true;
                }
                if (++w == uint32_t(kWords)) return false;
                x = c.bits[w];
            }
        }
        case DBMemoryRids::kRun:
            for (size_t r = 0; r < c.values.size(); r += 2) {
                const uint32_t last = uint32_t(c.values[r]) + c.values[r + 1];
                if (last < low) continue;
                // When low lies inside the run the answer is low itself, else the run's start: for
                // the run 40 to 49, low 45 gives 45 and low 20 gives 40.
                found = std::max<uint32_t>(low, c.values[r]);
                return true;
            }
            return false;
    }
    return false;
}

bool LastUpTo(const Container& c, uint32_t low, uint32_t& found) {
    switch (c.kind) {
        case DBMemoryRids::kArray: {
            // This finds the first value above low, so the one before it is the greatest at or
            // below low. At the beginning there is no such value.
            auto at = std::upper_bound(c.values.begin(), c.values.end(), static_cast<uint16_t>(low));
            if (at == c.values.begin()) return false;
            found = *--at;
            return true;
        }
        case DBMemoryRids::kBitmap: {
            int w = static_cast<int>(low >> 6);
            // For low 70 the shift is 63 - 6 = 57, which keeps bits 0 to 6 of word 1, low itself
            // included. The word index is signed so that stepping below word 0 can be seen.
            uint64_t x = c.bits[w] & (~uint64_t(0) >> (63 - (low & 63)));
            for (;;) {
                if (x) {
                    found = 64 * static_cast<uint32_t>(w) + 63 - static_cast<uint32_t>(std::countl_zero(x));
                    return true;
                }
                if (--w < 0) return false;
                x = c.bits[w];
            }
        }
        case DBMemoryRids::kRun:
            for (size_t r = c.values.size(); r >= 2; r -= 2) {
                const uint32_t first = c.values[r - 2];
                if (first > low) continue;
                found = std::min<uint32_t>(low, first + c.values[r - 1]);
                return true;
            }
            return false;
    }
    return false;
}

// The number of the container's ids up to and including low.
uint32_t RankIn(const Container& c, uint32_t low) {
    switch (c.kind) {
        case DBMemoryRids::kArray:
            return static_cast<uint32_t>(std::upper_bound(c.values.begin(), c.values.end(), static_cast<uint16_t>(low)) -
                                         c.values.begin());
        case DBMemoryRids::kBitmap: {
            uint32_t sum = 0;
            for (uint32_t w = 0; w < (low >> 6); ++w) sum += static_cast<uint32_t>(std::popcount(c.bits[w]));
            return sum + static_cast<uint32_t>(std::popcount(c.bits[low >> 6] & (~uint64_t(0) >> (63 - (low & 63)))));
        }
        case DBMemoryRids::kRun: {
            uint32_t sum = 0;
            for (size_t r = 0; r < c.values.size(); r += 2) {
                const uint32_t first = c.values[r], last = first + c.values[r + 1];
                if (first > low) break;
                // Counts the whole run or only its part up to low. For runs 10 to 14 and 40 to 49
                // with low 42, the parts are 5 and 3, so the rank is 8.
                sum += std::min(last, low) - first + 1;
            }
            return sum;
        }
    }
    return 0;
}

// The n-th low half (0-based, n below the card).
uint32_t SelectIn(const Container& c, uint32_t n) {
    switch (c.kind) {
        case DBMemoryRids::kArray: return c.values[n];
        case DBMemoryRids::kBitmap:
            for (int w = 0; w < kWords; ++w) {
                const uint32_t in = static_cast<uint32_t>(std::popcount(c.bits[w]));
                if (n >= in) {
                    n -= in;
                    continue;
                }
                uint64_t x = c.bits[w];
                // Dropping the n lowest set bits leaves the wanted one lowest. For binary 10110
                // and n = 1, bit 1 is cleared and bit 2 is the answer.
                for (; n > 0; --n) x &= x - 1;
                return 64 * static_cast<uint32_t>(w) + static_cast<uint32_t>(std::countr_zero(x));
            }
            return 0;
        case DBMemoryRids::kRun:
            for (size_t r = 0; r < c.values.size(); r += 2) {
                const uint32_t length = uint32_t(c.values[r + 1]) + 1;
                if (n < length) return c.values[r] + n;
                n -= length;
            }
            return 0;
    }
    return 0;
}

}  // namespace

// ---- containers ----

void DBMemoryRids::Unrun(Container& c) {
    // Ids edited one at a time: runs would be rebuilt on each.
    auto bits = NewWords();
    ToBits(c, bits.get());
    // The outcome is an array or a bitmap, never runs, so callers can go on with a single edit.
    // The container is replaced in place, which keeps a caller's reference to it valid.
    c = FromBits(c.high, std::move(bits), c.card);
}

Container Container::Clone() const {
    Container c;
    c.high = high;
    c.kind = kind;
    c.card = card;
    c.values = values;
    // Words exist only in the bitmap form, and their owning pointer cannot be copied, so the
    // content is duplicated into a new buffer.
    if (bits) {
        c.bits = NewWords();
        std::memcpy(c.bits.get(), bits.get(), kWords * sizeof(uint64_t));
    }
    return c;
}

size_t Container::Bytes() const {
    // Measures capacity, not size, as that is the memory held. An insertion or a change of form
    // can alter it, so edits read Bytes beforehand and pass the old figure to Resized afterwards.
    return sizeof(Container) + values.capacity() * sizeof(uint16_t) + (bits ? kWords * sizeof(uint64_t) : 0);
}

uint64_t DBMemoryRids::NewEpoch() {
    // Each object, and each new content moved into one, counts on from its own epoch: far
    // more changes than any list makes lie between two epochs.
    static std::atomic<uint64_t> epochs{0};
    // The first call gives 1 << 32 and the second 2 << 32, which leaves 4294967296 change numbers
    // for each. Relaxed order is enough, since only distinct values are needed, not an order with
    // other memory.
    return (epochs.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}

DBMemoryRids::DBMemoryRids(DBMemoryRids&& other) noexcept
    : mContainers(std::move(other.mContainers)), mChanges(NewEpoch()), mCount(other.mCount), mBytes(other.mBytes) {
    other.mContainers.clear();
    other.mCount = 0;
    other.mBytes = 0;
    // The source has lost its ids, which is a change of content for it too, so its change number
    // also moves on.
    other.Changed();
}

DBMemoryRids& DBMemoryRids::operator=(DBMemoryRids&& other) noexcept {
    // Without this test a move onto itself would reach the clear below and lose all ids.
    if (&other == this) return *this;
    mContainers = std::move(other.mContainers);
    mCount = other.mCount;
    mBytes = other.mBytes;
    mChanges = NewEpoch();
    other.mContainers.clear();
    other.mCount = 0;
    other.mBytes = 0;
    other.Changed();
    return *this;
}

DBMemoryRids DBMemoryRids::Clone() const {
    DBMemoryRids copy;
    copy.mContainers.reserve(mContainers.size());
    for (const Container& c : mContainers) copy.mContainers.push_back(c.Clone());
    copy.mCount = mCount;
    copy.mBytes = mBytes;
    return copy;
}

// Gives the first index whose upper bits are not below high, which is also where a new container
// would go. With containers 2, 5 and 9, 5 gives 1, 6 gives 2 and 10 gives 3, the end. Callers must
// therefore check for the end and for equal upper bits.
size_t DBMemoryRids::Find(uint64_t high) const {
    // Ids are mostly added in order: the last container first.
    if (!mContainers.empty() && mContainers.back().high < high) return mContainers.size();
    if (!mContainers.empty() && mContainers.back().high == high) return mContainers.size() - 1;
    size_t lo = 0, hi = mContainers.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (mContainers[mid].high < high) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The position must come from Find, or the list loses its order. The new container is empty and
// the caller has to fill it at once. The insertion can move the other containers, so references
// taken earlier no longer hold.
Container& DBMemoryRids::Make(size_t at, uint64_t high) {
    Container c;
    c.high = high;
    mBytes += c.Bytes();
    return *mContainers.insert(mContainers.begin() + static_cast<std::ptrdiff_t>(at), std::move(c));
}

void DBMemoryRids::Drop(size_t at) {
    mBytes -= mContainers[at].Bytes();
    mContainers.erase(mContainers.begin() + static_cast<std::ptrdiff_t>(at));
}

// The order is not checked: the container's upper bits must lie above those of the last one.
// Dropping empty containers here lets And and AndNot pass on results that share or leave nothing.
void DBMemoryRids::Append(Container&& c) {
    if (c.card == 0) return;
    Changed();
    mCount += c.card;
    mBytes += c.Bytes();
    mContainers.push_back(std::move(c));
}

void DBMemoryRids::Clear() {
    Changed();
    mContainers.clear();
    mCount = 0;
    mBytes = 0;
}

bool DBMemoryRids::Contains(uint64_t id) const {
    // The id 131077 is 2 * 65536 + 5, so it is looked up as low half 5 in the container with upper
    // bits 2.
    const size_t at = Find(id >> 16);
    return at < mContainers.size() && mContainers[at].high == id >> 16 && Holds(mContainers[at], id & 0xFFFF);
}

bool DBMemoryRids::Add(uint64_t id) {
    // Called before it is known whether the id is new, so adding an id already held moves the
    // change number as well.
    Changed();
    const uint64_t high = id >> 16;
    const uint32_t low = id & 0xFFFF;
    size_t at = Find(high);
    if (at == mContainers.size() && at > 0) {
        // Ids added in order have left the last container: it takes its smallest form.
        Container& last = mContainers.back();
        const size_t was = last.Bytes();
        PreferRuns(last);
        Resized(was, last);
    }
    if (at == mContainers.size() || mContainers[at].high != high) Make(at, high);
    Container& c = mContainers[at];
    // Read before a possible Unrun, so that the one Resized call at the end covers both the change
    // of form and the insertion.
    const size_t before = c.Bytes();
    if (c.kind == kRun) {
        // An id already inside a run returns before the runs are given up, so only a real
        // insertion pays for the conversion.
        if (InRuns(c, low)) return false;
        Unrun(c);
    }
    switch (c.kind) {
        case kArray: {
            auto place = std::lower_bound(c.values.begin(), c.values.end(), static_cast<uint16_t>(low));
            if (place != c.values.end() && *place == low) return false;
            if (c.card < kArrayMost) {
                c.values.insert(place, static_cast<uint16_t>(low));
                break;
            }
            // The array is at its bound, so its values and the new id go into a bitmap together.
            // The card is left alone here because the shared step below counts the new id for both
            // forms.
            auto bits = ZeroWords();
            for (uint16_t v : c.values) SetBit(bits.get(), v);
            SetBit(bits.get(), low);
            c.values = {};
            c.bits = std::move(bits);
            c.kind = kBitmap;
            break;
        }
        case kBitmap:
        // Runs do not get this far: Unrun has made them an array or a bitmap, and only the bitmap
        // comes to this branch.
        case kRun:
            if (TestBit(c.bits.get(), low)) return false;
            SetBit(c.bits.get(), low);
            break;
    }
    ++c.card;
    ++mCount;
    Resized(before, c);
    return true;
}

bool DBMemoryRids::Remove(uint64_t id) {
    Changed();
    const uint64_t high = id >> 16;
    const uint32_t low = id & 0xFFFF;
    const size_t at = Find(high);
    if (at == mContainers.size() || mContainers[at].high != high) return false;
    Container& c = mContainers[at];
    const size_t before = c.Bytes();
    if (c.kind == kRun) {
        if (!InRuns(c, low)) return false;
        Unrun(c);
    }
    switch (c.kind) {
        case kArray: {
            auto place = std::lower_bound(c.values.begin(), c.values.end(), static_cast<uint16_t>(low));
            if (place == c.values.end() || *place != low) return false;
            c.values.erase(place);
            --c.card;
            break;
        }
        case kBitmap:
        case kRun:
            if (!TestBit(c.bits.get(), low)) return false;
            c.bits[low >> 6] &= ~(uint64_t(1) << (low & 63));
            // Back to an array well below the bound, so that ids going and coming at the
            // bound do not convert each time.
            if (--c.card <= kArrayMost / 2) {
                std::vector<uint16_t> values;
                ExtractArray(c.bits.get(), c.card, values);
                c.bits.reset();
                c.values = std::move(values);
                c.kind = kArray;
            }
            break;
    }
    --mCount;
    if (c.card == 0) {
        // The total still includes the container at its size from before the edit, so that figure
        // is taken off. Drop would subtract the present size, which may differ after a change of
        // form.
        mBytes -= before;
        mContainers.erase(mContainers.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }
    Resized(before, c);
    return true;
}

uint64_t DBMemoryRids::AddRange(uint64_t first, uint64_t count) {
    Changed();
    uint64_t added = 0;
    while (count > 0) {
        const uint64_t high = first >> 16;
        const uint32_t low = first & 0xFFFF;
        const uint64_t room = kFull - low;
        const uint64_t here = count < room ? count : room;
        // The range is cut at container borders. From 65530 with count 10, room is 6 and the first
        // part covers low halves 65530 to 65535; the next round starts at 65536 and covers 0 to 3.
        const uint32_t last = low + static_cast<uint32_t>(here) - 1;
        size_t at = Find(high);
        if (at == mContainers.size() || mContainers[at].high != high) Make(at, high);
        Container& c = mContainers[at];
        const size_t before = c.Bytes();
        const uint32_t old = c.card;
        // A new container or one of runs takes the range as one more run, without expanding it to
        // bits. FromRuns then picks the form anew.
        if (c.card == 0 || c.kind == kRun) {
            std::vector<Run> runs, one{{low, last}}, out;
            ReadRuns(c, runs);
            UniteRuns(runs, one, out);
            c = FromRuns(high, out);
        } else {
            auto bits = NewWords();
            ToBits(c, bits.get());
            SetRange(bits.get(), low, last);
            const uint32_t card = CountWords(bits.get());
            c = FromBits(high, std::move(bits), card);
        }
        // A union is never smaller than what was there, so the unsigned difference cannot wrap. It
        // counts only the ids that were not held before.
        added += c.card - old;
        mCount += c.card - old;
        Resized(before, c);
        count -= here;
        // The sum wraps to 0 when a part ends at the greatest 64-bit id. Stopping there keeps the
        // rest of the count from being added at the bottom of the id range.
        if (count == 0 || first + here < first) break;
        first += here;
    }
    return added;
}

bool DBMemoryRids::NextFrom(uint64_t from, uint64_t& id) const {
    for (size_t at = Find(from >> 16); at < mContainers.size(); ++at) {
        const Container& c = mContainers[at];
        // Only the container that shares the upper bits of from is entered partway; a later one is
        // searched from its start.
        const uint32_t low = c.high == from >> 16 ? static_cast<uint32_t>(from & 0xFFFF) : 0;
        uint32_t found;
        if (FirstFrom(c, low, found)) {
            id = c.high << 16 | found;
            return true;
        }
    }
    return false;
}

bool DBMemoryRids::PrevUpTo(uint64_t upTo, uint64_t& id) const {
    size_t at = Find(upTo >> 16);
    // When no container has these upper bits, Find points at the next higher one, so the search
    // steps back by one. At index 0 nothing lies below.
    if (at == mContainers.size() || mContainers[at].high != upTo >> 16) {
        if (at == 0) return false;
        --at;
    }
    for (;;) {
        const Container& c = mContainers[at];
        const uint32_t low = c.high == upTo >> 16 ? static_cast<uint32_t>(upTo & 0xFFFF) : 0xFFFF;
        uint32_t found;
        if (LastUpTo(c, low, found)) {
            id = c.high << 16 | found;
            return true;
        }
        if (at == 0) return false;
        --at;
    }
}

uint64_t DBMemoryRids::Rank(uint64_t id) const {
    uint64_t sum = 0;
    for (const Container& c : mContainers) {
        // Containers below count whole and the one with equal upper bits counts up to and
        // including id, so an id that is held is part of its own rank.
        if (c.high < id >> 16) sum += c.card;
        else if (c.high == id >> 16) sum += RankIn(c, id & 0xFFFF);
        else break;
    }
    return sum;
}

bool DBMemoryRids::Select(uint64_t n, uint64_t& id) const {
    // Positions count from 1, which makes Select the reverse of Rank for an id that is held. With
    // cards 3 and 5, n = 4 becomes 3, passes the first container and picks index 0 of the second.
    if (n == 0 || n > mCount) return false;
    --n;
    for (const Container& c : mContainers) {
        if (n >= c.card) {
            n -= c.card;
            continue;
        }
        id = c.high << 16 | SelectIn(c, static_cast<uint32_t>(n));
        return true;
    }
    return false;
}

// ---- stored-form blocks ----

bool DBMemoryRids::FillBlock(uint64_t first, DBBitmap& block) const {
    block.Empty(first);
    const uint64_t from = block.First(), to = block.Last();
    bool any = false;
    for (size_t at = Find(from >> 16); at < mContainers.size() && mContainers[at].high <= to >> 16; ++at) {
        const Container& c = mContainers[at];
        // The block's part of this container, as low halves.
        const uint64_t base = c.high << 16;
        const uint32_t lo = base < from ? static_cast<uint32_t>(from - base) : 0;
        // The subtraction cannot wrap, because the loop stops before a container that starts above
        // the block's last id. Both bounds are inclusive.
        const uint32_t hi = to - base < 0xFFFF ? static_cast<uint32_t>(to - base) : 0xFFFF;
        auto set = [&](uint32_t low) {
            const uint64_t bit = base + low - from;
            block.mWords[bit / 32] |= 1u << (bit % 32);
        };
        switch (c.kind) {
            case kBitmap:
                // Block words start at multiples of 32 ids, as containers do.
                for (uint32_t low = lo; low <= hi; low += 32) {
                    // The shift is 0 or 32 and picks one half of the 64-bit word. Plain assignment
                    // is enough, since the block was emptied and 32 neighbouring ids come from a
                    // single container.
                    const uint32_t word = static_cast<uint32_t>(c.bits[low >> 6] >> (low & 63));
                    block.mWords[(base + low - from) / 32] = word;
                }
                break;
            case kArray:
                for (auto v = std::lower_bound(c.values.begin(), c.values.end(), static_cast<uint16_t>(lo));
                     v != c.values.end() && *v <= hi; ++v)
                    set(*v);
                break;
            case kRun:
                for (size_t r = 0; r < c.values.size(); r += 2) {
                    const uint32_t f = std::max<uint32_t>(c.values[r], lo);
                    const uint32_t l = std::min<uint32_t>(uint32_t(c.values[r]) + c.values[r + 1], hi);
                    // A run outside the block sets nothing: with bounds 100 to 199, the run 10 to
                    // 14 gives f 100 and l 14.
                    for (uint32_t v = f; v <= l && f <= l; ++v) set(v);
                }
                break;
        }
        any = true;
    }
    block.mDirty = false;
    block.mLastBlock = false;
    // A container can overlap the block's span while its ids all lie elsewhere, so the block
    // itself is asked whether anything was set.
    return any && !block.IsEmpty();
}

bool DBMemoryRids::NextBlockFrom(uint64_t first, uint64_t& blockFirst) const {
    uint64_t id;
    if (!NextFrom(first, id)) return false;
    blockFirst = DBBitmap::BlockOf(id);
    return true;
}

bool DBMemoryRids::PrevBlockBefore(uint64_t before, uint64_t& blockFirst) const {
    uint64_t id;
    // Zero is tested first because before - 1 would wrap to the greatest id and find the last
    // block.
    if (before == 0 || !PrevUpTo(before - 1, id)) return false;
    blockFirst = DBBitmap::BlockOf(id);
    return true;
}

void DBMemoryRids::AddBlock(const DBBitmap& block) {
    for (int w = 0; w < DBBitmap::kWords; ++w) {
        // Goes through the single Add, so blocks may come in any order and hold ids already
        // present, at the cost of a search for each id.
        for (uint32_t x = block.mWords[w]; x; x &= x - 1) Add(block.First() + 32u * w + static_cast<unsigned>(std::countr_zero(x)));
    }
}

void DBMemoryRids::Appender::Add(const DBBitmap& block) {
    for (int w = 0; w < DBBitmap::kWords; ++w) {
        uint32_t word = block.mWords[w];
        if (word == 0) continue;
        const uint64_t id = block.First() + 32u * w;
        // One container is gathered at a time, and a change of upper bits hands it to the list.
        // The last one stays in the appender until Finish is called.
        if (mAny && id >> 16 != mHigh) Finish();
        if (!mAny) {
            mHigh = id >> 16;
            mAny = true;
            mSparse = true;
            mLows.clear();
        }
        const uint32_t low = id & 0xFFFF;
        if (mSparse) {
            // A word never spans two containers: its ids share mHigh.
            if (!mLows.empty() && mLows.back() >= low) {
                // This word does not lie above the ids gathered so far, so pushing its values
                // would break the order or repeat some. After the switch it goes on to the line
                // that sets it in the words, where order and repeats do not matter.
                ToWords();
            } else {
                for (; word != 0; word &= word - 1)
                    mLows.push_back(static_cast<uint16_t>(low + unsigned(std::countr_zero(word))));
                // The word's values are already in the list when the bound is passed, and ToWords
                // carries them over, so the word needs no further handling.
                if (mLows.size() > kArrayMost) ToWords();
                continue;
            }
        }
        mWords[low >> 6] |= uint64_t(word) << (low & 63);
    }
}

void DBMemoryRids::Appender::ToWords() {
    // Finish gives the words away with the container it builds, so the next dense one needs a new
    // buffer. That buffer comes with undefined content, hence the clearing below.
    if (!mWords) mWords = NewWords();
    std::memset(mWords.get(), 0, kWords * sizeof(uint64_t));
    for (const uint16_t low : mLows) SetBit(mWords.get(), low);
    mLows.clear();
    mSparse = false;
}

void DBMemoryRids::Appender::Finish() {
    if (!mAny) return;
    mAny = false;
    mRids.Changed();
    Container gathered;
    if (mSparse) {
        // The form FromBits gives so few ids, without going through the bits.
        gathered.high = mHigh;
        gathered.kind = kArray;
        gathered.card = static_cast<uint32_t>(mLows.size());
        // Copied rather than moved, so that mLows keeps its room for the next container.
        gathered.values = mLows;
    } else {
        const uint32_t card = CountWords(mWords.get());
        gathered = FromBits(mHigh, std::move(mWords), card);
    }
    auto& list = mRids.mContainers;
    if (!list.empty() && list.back().high >= mHigh) {
        // Not above what is held: merged in.
        const size_t at = mRids.Find(mHigh);
        if (at < list.size() && list[at].high == mHigh) {
            const size_t before = list[at].Bytes();
            const uint32_t old = list[at].card;
            // The union can only grow the container held, so the difference in card below does not
            // wrap.
            list[at] = UniteContainers(list[at], gathered);
            mRids.mCount += list[at].card - old;
            mRids.Resized(before, list[at]);
        } else {
            // The card and size must be read before the container is moved into the list.
            mRids.mCount += gathered.card;
            mRids.mBytes += gathered.Bytes();
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(gathered));
        }
        return;
    }
    // Has to come before Append, which adds the container's size to mBytes as it finds it.
    PreferRuns(gathered);
    mRids.Append(std::move(gathered));
}

// ---- algebra ----

void DBMemoryRids::Or(const DBMemoryRids& a, const DBMemoryRids& b, DBMemoryRids& out) {
    // The output is emptied before the inputs are read, so it must be a different object from
    // both; the same holds for And and AndNot.
    out.Clear();
    out.mContainers.reserve(a.mContainers.size() + b.mContainers.size());
    size_t i = 0, j = 0;
    const auto& x = a.mContainers;
    const auto& y = b.mContainers;
    while (i < x.size() || j < y.size()) {
        // The lower upper bits go first, which gives Append the ascending order it needs. Lists
        // with 1, 3 and 3, 4 give a copy of 1, the union of both 3s and a copy of 4.
        if (j == y.size() || (i < x.size() && x[i].high < y[j].high)) out.Append(x[i++].Clone());
        else if (i == x.size() || y[j].high < x[i].high) out.Append(y[j++].Clone());
        else out.Append(UniteContainers(x[i++], y[j++]));
    }
}

void DBMemoryRids::And(const DBMemoryRids& a, const DBMemoryRids& b, DBMemoryRids& out) {
    out.Clear();
    size_t i = 0, j = 0;
    const auto& x = a.mContainers;
    const auto& y = b.mContainers;
    out.mContainers.reserve(std::min(x.size(), y.size()));
    // Stops when either list ends, since a container without a partner adds nothing to an
    // intersection.
    while (i < x.size() && j < y.size()) {
        if (x[i].high < y[j].high) ++i;
        else if (y[j].high < x[i].high) ++j;
        else out.Append(IntersectContainers(x[i++], y[j++]));
    }
}

void DBMemoryRids::AndNot(const DBMemoryRids& a, const DBMemoryRids& b, DBMemoryRids& out) {
    out.Clear();
    // Only moves forward, as both lists ascend; containers of b without a partner in a are passed
    // over.
    size_t j = 0;
    const auto& y = b.mContainers;
    out.mContainers.reserve(a.mContainers.size());
    for (const Container& c : a.mContainers) {
        while (j < y.size() && y[j].high < c.high) ++j;
        if (j < y.size() && y[j].high == c.high) out.Append(SubtractContainers(c, y[j]));
        else out.Append(c.Clone());
    }
}

DBMemoryRids::Place DBMemoryRids::Seek(uint64_t id) const {
    Place place;
    place.container = Find(id >> 16);
    // With no container for these upper bits, the place is the next higher one or the end. Its low
    // half and index keep their defaults, as everything in that container lies above id.
    if (place.container == mContainers.size() || mContainers[place.container].high != id >> 16) return place;
    const Container& c = mContainers[place.container];
    const uint32_t low = static_cast<uint32_t>(id & 0xFFFF);
    place.low = low;
    if (c.kind == kArray) {
        place.index = static_cast<uint32_t>(
            std::lower_bound(c.values.begin(), c.values.end(), static_cast<uint16_t>(low)) - c.values.begin());
    } else if (c.kind == kRun) {
        // The first run that ends at or after low.
        size_t lo = 0, hi = c.values.size() / 2;
        // With runs 10 to 14 and 40 to 49, low 12 gives index 0 and low 20 gives 1. The index
        // points into the values as they stand now, so a place does not outlast an edit of the
        // list.
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (uint32_t(c.values[2 * mid]) + c.values[2 * mid + 1] < low) lo = mid + 1;
            else hi = mid;
        }
        place.index = static_cast<uint32_t>(lo);
    }
    return place;
}

namespace {

// Writes the ids of c from the place's low half up to last (a low half) as distances from
// base (the block's first id less the container's first), moving the place's index; false
// when none.
uint32_t TakeIds(const DBMemoryRids::Container& c, DBMemoryRids::Place& place, uint32_t last, int64_t base,
                 uint16_t* out) {
    uint32_t n = 0;
    const uint32_t low = place.low;
    switch (c.kind) {
        case DBMemoryRids::kArray: {
            const uint16_t* values = c.values.data();
            uint32_t i = place.index;
            const uint32_t card = static_cast<uint32_t>(c.values.size());
            while (i < card && values[i] < low) ++i;
            // The base is negative when the block starts before the container. If it starts 64 ids
            // earlier, base is -64 and low half 3 becomes distance 67.
            for (; i < card && values[i] <= last; ++i) out[n++] = static_cast<uint16_t>(values[i] - base);
            place.index = i;
            break;
        }
        case DBMemoryRids::kBitmap: {
            const uint64_t* bits = c.bits.get();
            const uint32_t lastWord = last >> 6;
            for (uint32_t w = low >> 6; w <= lastWord; ++w) {
                uint64_t x = bits[w];
                if (w == low >> 6) x &= ~uint64_t(0) << (low & 63);
                // Cuts off the ids after last: for 69 the word is 1 and the mask is (2 << 5) - 1 =
                // 63, which keeps bits 0 to 5.
                if (w == lastWord && (last & 63) != 63) x &= (uint64_t(2) << (last & 63)) - 1;
                const int64_t at = int64_t(64) * w - base;
                for (; x; x &= x - 1) out[n++] = static_cast<uint16_t>(at + std::countr_zero(x));
            }
            break;
        }
        case DBMemoryRids::kRun: {
            const uint16_t* values = c.values.data();
            const uint32_t runs = static_cast<uint32_t>(c.values.size() / 2);
            uint32_t r = place.index;
            for (; r < runs; ++r) {
                // A run may have begun in the block before; the place's low half then keeps the
                // ids already handed out from being written again.
                const uint32_t first = std::max<uint32_t>(values[2 * r], low);
                const uint32_t end = uint32_t(values[2 * r]) + values[2 * r + 1];
                if (first > last) break;
                const uint32_t to = std::min(end, last);
                for (uint32_t v = first; v <= to; ++v) out[n++] = static_cast<uint16_t>(v - base);
                if (end > last) break;  // the rest of the run is the next block's
            }
            place.index = r;
            break;
        }
    }
    return n;
}

// The first low half of c at or after the place, from its index on.
bool FirstAt(const DBMemoryRids::Container& c, const DBMemoryRids::Place& place, uint32_t& found) {
    switch (c.kind) {
        case DBMemoryRids::kArray:
            for (size_t i = place.index; i < c.values.size(); ++i) {
                if (c.values[i] >= place.low) return found = c.values[i], true;
            }
            return false;
        case DBMemoryRids::kBitmap: return FirstFrom(c, place.low, found);
        case DBMemoryRids::kRun:
            for (size_t r = 2 * size_t(place.index); r < c.values.size(); r += 2) {
                if (uint32_t(c.values[r]) + c.values[r + 1] < place.low) continue;
                return found = std::max<uint32_t>(place.low, c.values[r]), true;
            }
            return false;
    }
    return false;
}

}  // namespace

bool DBMemoryRids::NextBlockIds(Place& place, uint64_t& blockFirst, uint16_t* offsets, uint32_t& count) const {
    // The first id at or after the place, found from the place on.
    uint64_t id = 0;
    bool found = false;
    while (!found && place.container < mContainers.size()) {
        const Container& c = mContainers[place.container];
        uint32_t low;
        if (FirstAt(c, place, low)) {
            id = c.high << 16 | low;
            found = true;
        } else {
            // Nothing is left in this container from the place on, so the next one is searched
            // from its very start.
            place = Place{place.container + 1, 0, 0};
        }
    }
    if (!found) return false;
    // The block's beginning can lie before the place. Ids of the block below the place are not
    // returned, so a scan sought into the middle of a block starts with a part of it.
    blockFirst = DBBitmap::BlockOf(id);
    const uint64_t blockLast = blockFirst + DBBitmap::kBlockIds - 1;
    // The offsets need room for kBlockIds entries, since a full block fills them all. When the
    // function returns true the count is at least 1, because the id found above is among those
    // written.
    count = 0;
    // A block spans two containers at most.
    while (place.container < mContainers.size()) {
        const Container& c = mContainers[place.container];
        const uint64_t base = c.high << 16;
        if (base > blockLast) break;
        const uint32_t last = blockLast - base >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(blockLast - base);
        count += TakeIds(c, place, last, static_cast<int64_t>(blockFirst - base), offsets + count);
        // The block ends inside this container, so the next call goes on at the following low half
        // with the index TakeIds has left. Otherwise the container is used up and the block may
        // continue in the next one.
        if (last < 0xFFFF) {
            place.low = last + 1;
            break;
        }
        place = Place{place.container + 1, 0, 0};
    }
    return true;
}

}  // namespace Quarn
