// Record-id list algebra over an id space of 10 million: union, intersection and
// difference into a third list, counting and walking every id, at densities of 0.1%, 10%
// and 90% (ids drawn at random) and in clustered runs (1000 ids every 10,000). Ours in two
// forms: Memory* are temporary lists holding their ids in memory (the result a temporary
// list too, its contents replaced by each operation, as CRoaring makes a new bitmap and
// frees it); Ours* are lists in a storage file whose pages the cache holds, the result
// written to the file's pages (not flushed to disk). The peers are CRoaring's bitmaps
// (run-optimised, as finds would keep them) and std::set, built from the same ids in the
// same program. The stored bytes per id (our entries' keys and values; CRoaring's
// portable form) are reported as counters.
//
// QX_RIDLIST_BENCH_SPACE sets the id space (default 10,000,000).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"

#ifdef QX_HAVE_ROARING
#include <roaring/roaring.h>
#endif

using namespace Quarn;

namespace {

// Reading stops at the first character that is not a digit, so "5e6" means 5 and a text without
// leading digits means 0.
uint64_t Space() {
    const char* text = std::getenv("QX_RIDLIST_BENCH_SPACE");
    return text ? std::strtoull(text, nullptr, 10) : 10'000'000;
}

// The kinds of list: ids per thousand, or clustered runs (0).
const int kDensities[] = {1, 100, 900, 0};

// Returns ascending ids without duplicates, starting at 1 or above. The fixed seed gives the same
// ids on every run, so the structures can be compared between runs.
std::vector<uint64_t> MakeIds(int perThousand, unsigned seed) {
    const uint64_t space = Space();
    std::vector<uint64_t> ids;
    if (perThousand == 0) {
        std::mt19937_64 random(seed);
        for (uint64_t base = 1; base + 1000 < space; base += 10'000) {
            // A run starts at most 8,999 past its base and ends at most 9,998 past it, so it never
            // touches the next block's run 10,000 on. The default space gives 1,000 runs, or
            // 1,000,000 ids.
            const uint64_t from = base + random() % 9000;
            for (uint64_t id = from; id < from + 1000; ++id) ids.push_back(id);
        }
        return ids;
    }
    std::mt19937_64 random(seed);
    // Each id is drawn on its own: 1 per thousand keeps only remainder 0, 900 keeps remainders 0
    // to 899. The size of the list is therefore close to the density, not exact.
    for (uint64_t id = 1; id < space; ++id)
        if (random() % 1000 < static_cast<uint64_t>(perThousand)) ids.push_back(id);
    return ids;
}

// Held outside the Fixture because RemoveFolder, a plain function run at exit, needs the path
// after the Fixture is gone.
std::string& Folder() {
    static std::string folder;
    return folder;
}

// The error_code form keeps a failed removal from throwing during exit. An empty path means that
// no folder was made.
void RemoveFolder() {
    std::error_code ignored;
    if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
}

// The operands for one density. Index 0 is the left side and index 1 the right, and the same ids
// are held in each form. The counting and walking benchmarks use side 0 only.
struct Lists {
    std::unique_ptr<DBRidList> ours[2];
    std::unique_ptr<DBTempRidList> memory[2];
    HBKey<8> names[2];
    std::set<uint64_t> sets[2];
#ifdef QX_HAVE_ROARING
    roaring_bitmap_t* roaring[2] = {nullptr, nullptr};
#endif
    long long count[2] = {0, 0};
    // Measured on ours[0] alone, so it belongs with count[0].
    double storedBytesPerId = 0;
};

struct Fixture {
    Fixture() {
        std::string folder = (std::filesystem::temp_directory_path() / "qxridbenchXXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // buffer.
        if (!::mkdtemp(folder.data())) std::abort();
        // The order matters at exit, where things run in reverse. The string is made before
        // RemoveFolder is registered, so it still exists when that runs; the Fixture finishes
        // later than both, so its file object is destroyed before the folder is removed.
        Folder() = folder;
        std::atexit(RemoveFolder);
        unistring::SetupEncodingTable();
        HBEngine::Startup(512 * 1024);  // every page stays cached
        HPageLayer::Install();
        UniversalPath path;
        unistring posix;
        posix.ConvertFromStdString(folder + "/lists.qx7", 1);
        path.SetCommandLineFormat(posix);
        file = std::make_unique<HBFile>(path);
        if (!file->CreateOpen(nullptr)) std::abort();
        root.SetAnchorToRoot(file.get());
    }

    // Builds the lists for a density on first use and returns the same ones afterwards. Callers do
    // this before their timed loop. The reference stays good when other densities are added,
    // because std::map does not move its elements.
    Lists& For(int density) {
        auto found = lists.find(density);
        if (found != lists.end()) return found->second;
        Lists& l = lists[density];
        for (int side = 0; side < 2; ++side) {
            // Seeds 17 and 18 give the two sides different ids, so the operations have both shared
            // and unshared ids to work on.
            const std::vector<uint64_t> ids = MakeIds(density, 17 + side);
            HBKey<8>& name = l.names[side];
            // The name carries the density in two bytes and the side in one, so the lists under
            // the shared root stay apart. Density 900 is 3 * 256 + 132, which gives 3, 2, 3, 132
            // and then 0 or 1.
            name = HBKey<4>(std::in_place, 3, 2, static_cast<unsigned char>(density >> 8),
                            static_cast<unsigned char>(density));
            name.Append(HBKey<2>(static_cast<unsigned char>(side)));
            l.ours[side] = std::make_unique<DBRidList>(root, name, false);
            for (uint64_t id : ids) l.ours[side]->Add(HBSerialKey<9>(id));
            // Comes before the entries are walked below and before OursCount opens another list
            // object over the same name.
            l.ours[side]->FlushCache();
            l.memory[side] = std::make_unique<DBTempRidList>(file.get());
            for (uint64_t id : ids) l.memory[side]->Add(HBSerialKey<9>(id));
            // Stops the program if the list has gone to the file, since the Memory benchmarks
            // would then measure something else.
            if (!l.memory[side]->IsInMemory()) std::abort();
            l.sets[side] = std::set<uint64_t>(ids.begin(), ids.end());
#ifdef QX_HAVE_ROARING
            l.roaring[side] = roaring_bitmap_create();
            // CRoaring's basic bitmap holds 32-bit values, so the id space must stay within 32
            // bits.
            for (uint64_t id : ids) roaring_bitmap_add(l.roaring[side], static_cast<uint32_t>(id));
            // Lets containers change to run form where that is smaller, which matters most for the
            // clustered ids.
            roaring_bitmap_run_optimize(l.roaring[side]);
#endif
            l.count[side] = static_cast<long long>(ids.size());
        }
        // Stored bytes per id of the first list: every entry's key and value.
        HBPosition walk(l.ours[0]->GetRidListPosition());
        walk.GetBegin();
        HBKey<255> key;
        unsigned char bytes[600];
        uint32_t size = 0;
        // Each entry adds its key length, one byte more, and its value size: a 4-byte key with a
        // 30-byte value adds 35.
        double stored = 0;
        while (walk.GetNext(key, bytes, size, sizeof bytes) != HBPosition::kNoEntry) stored += key.Length() + 1 + size;
        // An empty list reports 0 instead of dividing by zero.
        l.storedBytesPerId = l.count[0] ? stored / static_cast<double>(l.count[0]) : 0;
        return l;
    }

    // One result list serves all the file-based operations. Its name starts with 0xFE and the
    // operands' names with 3, so writing a result cannot touch an operand.
    DBRidList& Result() {
        if (!result) result = std::make_unique<DBRidList>(root, HBKey<2>(0xFE), false);
        return *result;
    }

    // The counterpart of Result for the lists in memory; it is also kept from one operation to the
    // next.
    DBTempRidList& MemoryResult() {
        if (!memoryResult) memoryResult = std::make_unique<DBTempRidList>(file.get());
        return *memoryResult;
    }

    // Declared first so that it is destroyed last, after the positions and lists that were made on
    // it.
    std::unique_ptr<HBFile> file;
    HBPosition root;
    std::map<int, Lists> lists;
    std::unique_ptr<DBRidList> result;
    std::unique_ptr<DBTempRidList> memoryResult;
};

Fixture& Get() {
    static Fixture fixture;
    return fixture;
}

// BENCHMARK_CAPTURE hands one of these to a shared body, so the three operations differ only in
// the call made. kAndNot keeps the ids of side 0 that are not in side 1.
enum Op { kOr, kAnd, kAndNot };

// The "ids" counter is the size of the left side, not of the result. The argument is per thousand,
// so 100 is shown as 10 percent.
void Label(benchmark::State& state, const Lists& l) {
    state.counters["ids"] = static_cast<double>(l.count[0]);
    const int density = static_cast<int>(state.range(0));
    state.SetLabel(density == 0 ? "clustered" : std::to_string(density / 10.0) + "%");
}

void Ours(benchmark::State& state, Op op) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    DBRidList& out = Get().Result();
    for (auto _ : state) {
        switch (op) {
            case kOr: out.OrRids(*l.ours[0], *l.ours[1]); break;
            case kAnd: out.AndRids(*l.ours[0], *l.ours[1]); break;
            case kAndNot: out.DiffRids(*l.ours[0], *l.ours[1]); break;
        }
        // Inside the timed loop, so the cost of writing the result to its pages is counted with
        // the operation.
        out.FlushCache();
        benchmark::ClobberMemory();
    }
    Label(state, l);
    state.counters["stored_bytes_per_id"] = l.storedBytesPerId;
}

void Memory(benchmark::State& state, Op op) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    DBTempRidList& out = Get().MemoryResult();
    for (auto _ : state) {
        switch (op) {
            case kOr: out.OrRids(*l.memory[0], *l.memory[1]); break;
            case kAnd: out.AndRids(*l.memory[0], *l.memory[1]); break;
            case kAndNot: out.DiffRids(*l.memory[0], *l.memory[1]); break;
        }
        benchmark::ClobberMemory();
    }
    // Checked once after the loop; a result that no longer fits in memory marks the run as failed,
    // so its time is not taken for an in-memory one.
    if (!out.IsInMemory()) state.SkipWithError("the result left memory");
    Label(state, l);
}

void MemoryCount(benchmark::State& state) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(l.memory[0]->GetCount());
    Label(state, l);
}

void MemoryIterate(benchmark::State& state) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new iterator in each pass starts again from the beginning; the one from the last pass
        // is used up.
        DBRidListIter iter(l.memory[0].get(), false, false);
        HBSerialKey<9> rid;
        long long n = 0;
        while (iter.NextRid(rid)) ++n;
        benchmark::DoNotOptimize(n);
    }
    Label(state, l);
}

// The result is made and destroyed within each iteration, so the time includes allocating and
// freeing its nodes. The algorithms need sorted input, which std::set provides.
void StdSet(benchmark::State& state, Op op) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::set<uint64_t> out;
        switch (op) {
            case kOr:
                // The output arrives in ascending order, so end() is the right hint and each
                // insert takes constant time on average.
                std::set_union(l.sets[0].begin(), l.sets[0].end(), l.sets[1].begin(), l.sets[1].end(),
                               std::inserter(out, out.end()));
                break;
            case kAnd:
                std::set_intersection(l.sets[0].begin(), l.sets[0].end(), l.sets[1].begin(), l.sets[1].end(),
                                      std::inserter(out, out.end()));
                break;
            case kAndNot:
                std::set_difference(l.sets[0].begin(), l.sets[0].end(), l.sets[1].begin(), l.sets[1].end(),
                                    std::inserter(out, out.end()));
                break;
        }
        benchmark::DoNotOptimize(out.size());
    }
    Label(state, l);
}

#ifdef QX_HAVE_ROARING
void Roaring(benchmark::State& state, Op op) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        roaring_bitmap_t* out = nullptr;
        switch (op) {
            case kOr: out = roaring_bitmap_or(l.roaring[0], l.roaring[1]); break;
            case kAnd: out = roaring_bitmap_and(l.roaring[0], l.roaring[1]); break;
            case kAndNot: out = roaring_bitmap_andnot(l.roaring[0], l.roaring[1]); break;
        }
        benchmark::DoNotOptimize(out);
        // Each operation returns a new bitmap owned by the caller. Freeing it here keeps memory
        // level and puts the release into the measured time, as for std::set.
        roaring_bitmap_free(out);
    }
    Label(state, l);
    // Taken after the run optimisation in For, so it gives the compact size of the left side.
    state.counters["stored_bytes_per_id"] =
        static_cast<double>(roaring_bitmap_portable_size_in_bytes(l.roaring[0])) / static_cast<double>(l.count[0]);
}
#endif

// Opens the list by the name that For stored it under, so For has to come first. Opening the list
// is part of the measured time.
void OursCount(benchmark::State& state) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A list freshly tied to the node has no count: every id is counted.
        DBRidList list(Get().root, l.names[0], false);
        benchmark::DoNotOptimize(list.GetCount());
    }
    Label(state, l);
}

void StdSetCount(benchmark::State& state) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    // Walks the whole tree, because set iterators can only step one at a time; size() would return
    // a stored number and measure nothing.
    for (auto _ : state) benchmark::DoNotOptimize(std::distance(l.sets[0].begin(), l.sets[0].end()));
    Label(state, l);
}

void OursIterate(benchmark::State& state) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DBRidListIter iter(l.ours[0].get(), false, false);
        HBSerialKey<9> rid;
        long long n = 0;
        while (iter.NextRid(rid)) ++n;
        benchmark::DoNotOptimize(n);
    }
    Label(state, l);
}

void StdSetIterate(benchmark::State& state) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        // Adding up the ids makes the loop read each value, and passing the sum on keeps the
        // compiler from dropping the loop.
        for (uint64_t id : l.sets[0]) sum += id;
        benchmark::DoNotOptimize(sum);
    }
    Label(state, l);
}

#ifdef QX_HAVE_ROARING
void RoaringCount(benchmark::State& state) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    // CRoaring adds up the counts of its containers here and does not visit single ids.
    for (auto _ : state) benchmark::DoNotOptimize(roaring_bitmap_get_cardinality(l.roaring[0]));
    Label(state, l);
}

void RoaringIterate(benchmark::State& state) {
    Lists& l = Get().For(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        // The new iterator already stands on the first value, so has_value is tested before the
        // first read; for an empty bitmap the loop does not run.
        roaring_uint32_iterator_t* it = roaring_create_iterator(l.roaring[0]);
        while (it->has_value) {
            sum += it->current_value;
            roaring_advance_uint32_iterator(it);
        }
        roaring_free_uint32_iterator(it);
        benchmark::DoNotOptimize(sum);
    }
    Label(state, l);
}
#endif

// Registers one run per entry of kDensities. The value comes back as state.range(0), which chooses
// the lists in For and the text in Label.
void Densities(benchmark::internal::Benchmark* b) {
    for (int d : kDensities) b->Arg(d);
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

// With no filter this benchmark runs first, once for each density, so the lists for all four are
// built here, outside the timed loops, and the later benchmarks reuse them.
BENCHMARK_CAPTURE(Memory, Or, kOr)->Apply(Densities);
BENCHMARK_CAPTURE(Memory, And, kAnd)->Apply(Densities);
BENCHMARK_CAPTURE(Memory, AndNot, kAndNot)->Apply(Densities);
BENCHMARK(MemoryCount)->Apply(Densities);
BENCHMARK(MemoryIterate)->Apply(Densities);
BENCHMARK_CAPTURE(Ours, Or, kOr)->Apply(Densities);
BENCHMARK_CAPTURE(StdSet, Or, kOr)->Apply(Densities);
BENCHMARK_CAPTURE(Ours, And, kAnd)->Apply(Densities);
BENCHMARK_CAPTURE(StdSet, And, kAnd)->Apply(Densities);
BENCHMARK_CAPTURE(Ours, AndNot, kAndNot)->Apply(Densities);
BENCHMARK_CAPTURE(StdSet, AndNot, kAndNot)->Apply(Densities);
BENCHMARK(OursCount)->Apply(Densities);
BENCHMARK(StdSetCount)->Apply(Densities);
BENCHMARK(OursIterate)->Apply(Densities);
BENCHMARK(StdSetIterate)->Apply(Densities);
#ifdef QX_HAVE_ROARING
BENCHMARK_CAPTURE(Roaring, Or, kOr)->Apply(Densities);
BENCHMARK_CAPTURE(Roaring, And, kAnd)->Apply(Densities);
BENCHMARK_CAPTURE(Roaring, AndNot, kAndNot)->Apply(Densities);
BENCHMARK(RoaringCount)->Apply(Densities);
BENCHMARK(RoaringIterate)->Apply(Densities);
#endif
