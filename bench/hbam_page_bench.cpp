// In-page search and insertion, page reading and writing, and key comparison beside a
// plain memcmp of the same bytes (the floor any comparison of these keys can reach).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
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

}  // namespace
