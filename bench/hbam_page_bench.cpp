// In-page search and insertion, page reading and writing, and key comparison beside a
// plain memcmp of the same bytes (the floor any comparison of these keys can reach).
// Cutting a full page of records in two, as a split does, laid out a level at a time
// beside the slot-by-slot copy (each node appended under its parent's copy) it replaced.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HPageCut.h"
#include "Support/Runtime/BlobProxy.h"

using namespace Quarn;

namespace {

// Keys of three sub-keys sharing their first: a table id, a record id, a field id.
std::vector<HBKey<255>> MakeKeys(size_t n) {
    std::mt19937 rng(7);
    std::vector<HBKey<255>> keys(n);
    for (auto& k : keys) {
        k.SetSerialKeyValue(12);
        HBKey<255> part;
        part.SetSerialKeyValue(rng() % 100000);
        k.Append(part);
        part.SetSerialKeyValue(rng() % 300);
        k.Append(part);
    }
    return keys;
}

void BM_KeyCompare(benchmark::State& state) {
    const auto keys = MakeKeys(1024);
    size_t i = 0;
    int sum = 0;
    for (auto _ : state) {
        sum += keys[i & 1023].Compare(keys[(i + 1) & 1023]);
        ++i;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_KeyCompare);

void BM_KeyMemcmpFloor(benchmark::State& state) {
    const auto keys = MakeKeys(1024);
    size_t i = 0;
    int sum = 0;
    for (auto _ : state) {
        const HBKey<255>& a = keys[i & 1023];
        const HBKey<255>& b = keys[(i + 1) & 1023];
        const unsigned n = a.Length() < b.Length() ? a.Length() : b.Length();
        sum += std::memcmp(a.Bytes() + 1, b.Bytes() + 1, n);
        ++i;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_KeyMemcmpFloor);

// A data page filled with n top-level entries of 4-byte sub-keys and 8-byte values.
void Fill(HPage& page, const std::vector<std::vector<unsigned char>>& subkeys, size_t n) {
    page.Empty(HPage::kNodeAreaSize);
    page.SetPrevPage(1);
    page.AddHierarchy(HSlotPos(0, 0));
    unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t i = 0; i < n; ++i) {
        HSlotPos pos;
        if (page.FindSubkey(subkeys[i].data(), 1, 0, page.mSlots.Count(1), pos)) continue;
        BlobProxy proxy(value, 8);
        HSlot slot;
        if (!page.InsertData(slot, pos, subkeys[i].data(), proxy, 8, false)) break;
        page.mSlots.MakeRoom(page, pos, HSlotPos(0, 0), 1);
        page.mSlots.GetSlot(pos) = slot;
    }
}

std::vector<std::vector<unsigned char>> MakeSubKeys(size_t n) {
    std::mt19937 rng(11);
    std::vector<std::vector<unsigned char>> subkeys(n);
    for (auto& s : subkeys) s = {4, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    return subkeys;
}

void BM_PageFindSubkey(benchmark::State& state) {
    const auto subkeys = MakeSubKeys(300);
    HPage page;
    Fill(page, subkeys, subkeys.size());
    size_t i = 0;
    HSlotPos pos;
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.FindSubkey(subkeys[i % subkeys.size()].data(), 1, 0, page.mSlots.Count(1), pos));
        ++i;
    }
    state.counters["entries"] = page.mSlots.Count(1) - 2;
}
BENCHMARK(BM_PageFindSubkey);

void BM_PageInsert(benchmark::State& state) {
    const auto subkeys = MakeSubKeys(300);
    HPage page;
    for (auto _ : state) Fill(page, subkeys, subkeys.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(page.mSlots.Count(1) - 2));
}
BENCHMARK(BM_PageInsert);

void BM_PageReadAndWrite(benchmark::State& state) {
    const auto subkeys = MakeSubKeys(300);
    HPage page;
    Fill(page, subkeys, subkeys.size());
    std::vector<unsigned char> image(HPage::kPageSize);
    page.StoreToDisk(image.data());
    HPage read;
    for (auto _ : state) {
        read.LoadFromDisk(image.data(), 2, 0);
        read.StoreToDisk(image.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * HPage::kPageSize);
}
BENCHMARK(BM_PageReadAndWrite);

// A data page as a table's records fill it: one table node, its records (each a list of
// ten fields of 4- to 8-byte values between the list's markers), the table's list running
// on into the next page. The split leaf three quarters of the way through.
HSlotPos FillRecords(HPage& page) {
    page.Empty(HPage::kNodeAreaSize);
    page.SetPrevPage(1);
    auto node = [&](const HSlotPos& at, const HSlotPos& parent, const unsigned char* subkey, unsigned length) {
        unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        BlobProxy proxy(value, length);
        HSlot slot;
        if (!page.InsertData(slot, at, subkey, proxy, length, false) || !page.mSlots.MakeRoom(page, at, parent, 1))
            return false;
        page.mSlots.GetSlot(at) = slot;
        return true;
    };
    const unsigned char table[] = {1, 7};
    node(HSlotPos(1, 0), HSlotPos(0, 0), table, 0);
    page.AddHierarchy(HSlotPos(1, 0));  // its begin and end markers
    std::vector<HSlotPos> leaves;
    for (uint16_t r = 1;; ++r) {
        const HSlotPos record(2, r);  // before the end marker
        const unsigned char id[] = {2, uint8_t(r >> 8), uint8_t(r)};
        if (page.FreeBytes() < 120 || !node(record, HSlotPos(1, 0), id, 0) || !page.AddHierarchy(record)) break;
        HSlotPos first, last;
        page.NumChildren(record, first, last);
        for (uint8_t f = 1; f <= 10; ++f) {
            const unsigned char field[] = {1, f};
            const HSlotPos at(3, static_cast<uint16_t>(last.mIndex));  // before the record's end marker
            if (!node(at, record, field, f % 2 ? 4 : 8)) break;
            leaves.push_back(at);
            last.mIndex = static_cast<uint16_t>(last.mIndex + 1);
        }
    }
    // The table's list runs on: no end marker here.
    HSlotPos first, last;
    page.NumChildren(HSlotPos(1, 0), first, last);
    page.DeleteData(last);
    page.mSlots.Delete(page, last, last);
    return leaves[leaves.size() * 3 / 4];
}

template <bool kWhole>
void PageCut(benchmark::State& state) {
    HPage page;
    const HSlotPos split = FillRecords(page);
    HPage left, right;
    for (auto _ : state) {
        left.Empty(HPage::kNodeAreaSize);
        right.Empty(HPage::kNodeAreaSize);
        HPageCut cut;
        const bool copied = kWhole ? CopyHalvesWhole(page, left, right, split, cut)
                                   : CopyHalvesBySlot(page, left, right, split, cut);
        if (!copied) state.SkipWithError("the page could not be cut");
        benchmark::DoNotOptimize(left.FreeBytes());
    }
    unsigned slots = 0;
    for (uint16_t level = 1; level <= HPage::kMaxLevels; ++level) slots += page.mSlots.Count(level);
    state.counters["slots"] = slots;
}
void BM_PageCutBySlot(benchmark::State& state) { PageCut<false>(state); }
void BM_PageCutWhole(benchmark::State& state) { PageCut<true>(state); }
BENCHMARK(BM_PageCutBySlot);
BENCHMARK(BM_PageCutWhole);

}  // namespace
