// A guest's cache of a hosted file on loopback, in the same program as its references:
// - Subtree: a subtree of about 1 MB (4,096 values of 256 bytes) downloaded under the
//   host's lock (Download With Lock), beside Echo_Subtree, one plain broker call to
//   remote_echo_server that sends and receives the bytes the download took on the
//   connection; and beside Echo_Exchanges, as many plain broker calls one after the other as
//   the download took exchanges, each carrying an even share of those bytes: what a transfer
//   of one chunk per exchange costs on the broker alone.
// - Resync: the resynchronisation of a cache holding 10,000 catalog members (their
//   modification counts gathered, compared by the host, nothing changed), beside
//   Redownload, the same catalog downloaded again whole.
// - Prefetch25: 25 records fetched in one list download (as a record cursor prefetches),
//   beside Single25: the same 25 records fetched one download each.
// Calls are timed one by one and compared by their medians. Files and certificates go to a
// fresh folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/RCDownloadList.h"
#include "HBAM/Positions/HBPosition.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr uint32_t kSubtreeValues = 4096, kSubtreeValueSize = 256;
constexpr uint32_t kMembers = 10000;
constexpr uint32_t kRecords = 25;
const DBKeyWord KBenchTree = MakeKeyWord(0x7A);
const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};  // a base table's key

PathKey Join(std::initializer_list<const HBAbstractKey*> parts) {
    PathKey path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

struct Bench : GuestBench {
    Sizes subtreeSizes, resyncSizes;
    PathKey subtree = Join({&KBenchTree});
    PathKey members = Join({&KValueLists});
    PathKey items = Join({&kTable, &KItems});

    bool SetUp() {
        return GuestBench::SetUp("db_hostedfile_bench", 1) && Fill() &&
               Measure(subtreeSizes, [this] { return Subtree(); }) && Redownload() &&
               Measure(resyncSizes, [this] { return Resync(); }) &&
               (Echo(subtreeSizes) ? true : Fail("an echo call failed"));
    }

    // Writes the subtree, the catalog and the records into the cache and uploads them.
    bool Fill() {
        HBPosition cache;
        if (!user->AnchorAtCacheRoot(cache)) return Fail("no cache");
        const std::string value(kSubtreeValueSize, 'v');
        bool made = cache.PutNodeIfMissing(subtree);
        HBPosition node;
        made = made && node.GetAnchor(cache, subtree);
        for (uint32_t n = 1; made && n <= kSubtreeValues; ++n)
            made = node.Put(HBSerialKey<5>(n), value.data(), uint32_t(value.size()));
        node.Disassociate();

        const PathKey catalogItems = Join({&members, &KItems});
        if (!made) return Fail("cannot write the subtree");
        made = cache.PutNodeIfMissing(members) && cache.PutNodeIfMissing(catalogItems) && node.GetAnchor(cache, catalogItems);
        const std::string data(40, 'm');
        for (uint32_t n = 1; made && n <= kMembers; ++n) {
            const HBSerialKey<7> key(n);
            HBPosition member;
            made = node.PutNode(key) && member.GetAnchor(node, key) && member.Put(KModCount, HBSerialKey<9>(n)) &&
                   member.Put(KName, data.data(), uint32_t(data.size()));
            member.Disassociate();
        }
        node.Disassociate();

        const PathKey table = Join({&kTable});
        if (!made) return Fail("cannot write the catalog");
        made = cache.PutNodeIfMissing(table) && cache.PutNodeIfMissing(items) && node.GetAnchor(cache, items);
        const std::string field(200, 'r');
        for (uint32_t n = 1; made && n <= kRecords; ++n) {
            const HBSerialKey<9> key(n);
            HBPosition record;
            made = node.PutNode(key) && record.GetAnchor(node, key) &&
                   record.Put(HBSerialKey<5>(1), field.data(), uint32_t(field.size()));
            record.Disassociate();
        }
        node.Disassociate();
        cache.Disassociate();
        if (!made) return Fail("cannot write the records");
        if (user->Upload(subtree, subtree) != 0 || user->Upload(members, members) != 0 ||
            user->Upload(table, table) != 0)
            return Fail("the host refused an upload");
        return true;
    }

    // The subtree, downloaded into a temporary tree of the cache.
    bool Subtree() {
        HBTempPosition into(user->GetTempFile());
        HBPosition target(into);
        const HBSerialKey<5> last(kSubtreeValues);
        const bool done = user->Download(subtree, subtree, target) == 0 &&
                          target.Get(Join({&subtree, &last})) == HBPosition::kValue;
        target.Disassociate();
        return done;
    }
    // The catalog again, over the copy in the working file (where the resynchronisation
    // gathers its counts).
    bool Redownload() {
        HBPosition working;
        const HBSerialKey<7> last(kMembers);
        const bool done = working.SetAnchorToRoot(user->GetWorkingFile()) &&
                          user->Download(members, members, working) == 0 &&
                          working.Get(Join({&members, &KItems, &last})) == HBPosition::kNode;
        working.Disassociate();
        return done || Fail("the catalog did not come whole");
    }
    bool Resync() {
        user->ResyncTempFile();
        return true;
    }
    // The records, in one list or one download each, into a temporary tree of the cache.
    bool Records(bool listed) {
        HBTempPosition into(user->GetTempFile());
        HBPosition target(into);
        const PathKey table = Join({&kTable});
        bool done = target.PutNode(table) && target.PutNode(items);
        if (listed) {
            HBTempPosition list(user->GetTempFile());
            for (uint32_t n = 1; done && n <= kRecords; ++n) done = list.Put(HBSerialKey<9>(n), nullptr, 0);
            done = done && RCDownloadList::Call(*user, items, list, items, target, false) == 0;
        } else {
            for (uint32_t n = 1; done && n <= kRecords; ++n) {
                const HBSerialKey<9> key(n);
                const PathKey record = Join({&items, &key});
                done = user->Download(record, record, target) == 0;
            }
        }
        const HBSerialKey<9> last(kRecords);
        const HBSerialKey<5> field(1);
        done = done && target.Get(Join({&items, &last, &field})) == HBPosition::kValue;
        target.Disassociate();
        return done;
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

template <class Body>
void PerCall(benchmark::State& state, const char* name, Body&& body) {
    B().medians[name] = BenchCalls::MedianPerCall(state, body);
}

void BM_Subtree(benchmark::State& state) {
    PerCall(state, "subtree", [] { return B().Subtree(); });
    state.counters["request"] = B().subtreeSizes.request;
    state.counters["reply"] = B().subtreeSizes.reply;
}
void BM_Echo_Subtree(benchmark::State& state) {
    PerCall(state, "echo subtree", [] { return B().Echo(B().subtreeSizes); });
}
// The download's bytes in as many echo calls as it took exchanges, one after the other.
bool EchoExchanges(const Sizes& sizes) {
    const uint32_t exchanges = std::max<uint32_t>(sizes.exchanges, 1);
    Sizes share{sizes.request / exchanges, sizes.reply / exchanges, 1};
    for (uint32_t n = 0; n < exchanges; ++n) {
        // The first call also carries what the even shares leave over.
        Sizes call = share;
        if (n == 0) {
            call.request += sizes.request % exchanges;
            call.reply += sizes.reply % exchanges;
        }
        if (!B().Echo(call)) return false;
    }
    return true;
}
void BM_Echo_Exchanges(benchmark::State& state) {
    PerCall(state, "echo exchanges", [] { return EchoExchanges(B().subtreeSizes); });
    state.counters["exchanges"] = B().subtreeSizes.exchanges;
}
void BM_Resync(benchmark::State& state) { PerCall(state, "resync", [] { return B().Resync(); }); }
void BM_Redownload(benchmark::State& state) { PerCall(state, "redownload", [] { return B().Redownload(); }); }
void BM_Prefetch25(benchmark::State& state) { PerCall(state, "prefetch", [] { return B().Records(true); }); }
void BM_Single25(benchmark::State& state) { PerCall(state, "single", [] { return B().Records(false); }); }

BENCHMARK(BM_Subtree)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo_Subtree)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo_Exchanges)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resync)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Redownload)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prefetch25)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Single25)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "db_hostedfile_bench", [] {
        auto& m = B().medians;
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("\nmedian milliseconds per call:\n");
        std::printf("  1 MB subtree   %8.2f  echo %8.2f        ratio %6.2f  (%u B out, %u B back)\n",
                    m["subtree"] * 1e3, m["echo subtree"] * 1e3, ratio("subtree", "echo subtree"),
                    B().subtreeSizes.request, B().subtreeSizes.reply);
        std::printf("  1 MB subtree   %8.2f  echo in %u calls %8.2f  ratio %6.2f\n", m["subtree"] * 1e3,
                    B().subtreeSizes.exchanges, m["echo exchanges"] * 1e3, ratio("subtree", "echo exchanges"));
        std::printf("  resync %u  %8.2f  redownload %8.2f  ratio %6.3f  (%u B out, %u B back)\n", kMembers,
                    m["resync"] * 1e3, m["redownload"] * 1e3, ratio("resync", "redownload"), B().resyncSizes.request,
                    B().resyncSizes.reply);
        std::printf("  %u records     %8.3f  one by one %8.3f  ratio %6.2f\n", kRecords, m["prefetch"] * 1e3,
                    m["single"] * 1e3, ratio("prefetch", "single"));
    });
}
