// The first relationship on the way between two occurrences of a 500-occurrence
// relationship graph (a random tree): one read of the stored path table, beside a
// breadth-first search over an adjacency list held in memory, which is what answering
// without the path table would take.
//
// QX_GRAPH_BENCH_OCCURRENCES sets the occurrences (default 500).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "bench/db_bench_fixture.h"

namespace Quarn {
namespace {

long Occurrences() {
    static const long occurrences = DBBench::RecordsFrom("QX_GRAPH_BENCH_OCCURRENCES", 500);
    return occurrences;
}

// Both benchmarks go through the same list of pairs, and one iteration covers all of it, so their
// rates per item can be compared.
constexpr int kPairs = 4096;

// Holds one random tree twice: as occurrences and relationships in the engine's database, and as
// an adjacency list in memory. Position i in keys and in adjacency means the same occurrence.
struct Fixture : DBBench::Database {
    Fixture() {
        folder = DBBench::MakeFolder("qxgraphbenchXXXXXX");
        DBBench::StartEngine(16384);
        // Installed before the database is created. The lock manager is a member passed by
        // address, so it has to live as long as the engine uses it; Shared() never deletes the
        // fixture.
        DBLockManager::Install(&locks);
        CreateDatabase(folder);
        const long n = Occurrences();
        // The fixed seed gives the same tree and the same pairs in every run with the same number
        // of occurrences.
        std::mt19937 random(43);
        const HBSerialKey<5> table(uint64_t(129));
        HBSerialKey<5> local{std::in_place, 0};
        local = KLocalToFile;
        adjacency.resize(size_t(n));
        {
            DBSchema schema(*user);
            DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
            if (occurrences.Open() != 0) std::abort();
            for (long i = 0; i < n; ++i) {
                DBTableAlias occurrence(occurrences, KNull);
                if (occurrence.Create(nullptr) != 0) std::abort();
                // All occurrences stand for the same table in this file; what differs is their key
                // and their place in the graph.
                occurrence.SetDefinition(local, table);
                if (occurrence.Commit(true, nullptr) != 0) std::abort();
                HBSerialKey<5> key{std::in_place, 0};
                key = occurrence.GetKey();
                keys.push_back(key);
            }
            // Each occurrence after the first joins one before it: a tree.
            for (long i = 1; i < n; ++i) {
                // The parent's number is below i, so the n - 1 joins connect everything without a
                // cycle, and exactly one path leads from one occurrence to another. Both
                // benchmarks therefore look for the same relationship.
                const long parent = long(random() % uint64_t(i));
                const uint64_t relation = uint64_t(i);
                if (occurrences.ConnectAliases(keys[size_t(i)], keys[size_t(parent)], HBSerialKey<5>(relation)) != 0)
                    std::abort();
                // Entered at both ends, because a path may run through a relationship in either
                // direction.
                adjacency[size_t(i)].emplace_back(parent, relation);
                adjacency[size_t(parent)].emplace_back(i, relation);
            }
            if (schema.Commit(nullptr) != 0) std::abort();
        }
        for (int i = 0; i < kPairs; ++i) {
            long from = long(random() % uint64_t(n)), to = long(random() % uint64_t(n));
            // A pair with equal ends has no first relationship, so the target moves on by one and
            // wraps at the end: with 500 occurrences, 499 becomes 0.
            if (from == to) to = (to + 1) % n;
            pairs.emplace_back(from, to);
        }
    }
    std::string folder;
    DBBench::GrantingLockManager locks;
    std::vector<HBSerialKey<5>> keys;
    std::vector<std::vector<std::pair<long, uint64_t>>> adjacency;  // neighbour, relationship
    std::vector<std::pair<long, long>> pairs;
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BM_GetNextRelation(benchmark::State& state) {
    Fixture& f = Shared();
    const DBTableAliasCatalog& occurrences = *f.user->GetTableAliasCatalog();
    uint64_t sum = 0;
    for (auto _ : state) {
        for (const auto& [from, to] : f.pairs) {
            HBKey<9> relation{std::in_place, 0};
            if (!occurrences.GetNextRelation(f.keys[size_t(from)], f.keys[size_t(to)], relation)) std::abort();
            // Uses a byte of each answer so that the lookups have a visible result. The search
            // below adds whole relationship numbers, so the two sums are not meant to agree.
            sum += relation.Bytes()[relation.Length()];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_GetNextRelation);

// For each pair, searches outward from the first occurrence until the second is reached, carrying
// along the relationship by which each branch left the start.
void BM_BreadthFirstSearch(benchmark::State& state) {
    Fixture& f = Shared();
    const size_t n = f.adjacency.size();
    // first[v] is the relationship that leads out of the start towards v. It is not cleared
    // between pairs, as an entry is written when v is first seen and read after that.
    std::vector<uint64_t> first(n);
    std::vector<char> seen(n);
    std::vector<long> queue;
    queue.reserve(n);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (const auto& [from, to] : f.pairs) {
            std::fill(seen.begin(), seen.end(), 0);
            queue.clear();
            queue.push_back(from);
            seen[size_t(from)] = 1;
            // Stops before expanding another occurrence once the target has been seen. The tree is
            // connected, so the target is always reached.
            for (size_t i = 0; i < queue.size() && !seen[size_t(to)]; ++i) {
                const long at = queue[i];
                for (const auto& [next, relation] : f.adjacency[size_t(at)]) {
                    if (seen[size_t(next)]) continue;
                    seen[size_t(next)] = 1;
                    // Neighbours of the start take their own relationship, others inherit it from
                    // where they were reached. If 3 hangs on 0 and 7 on 3, a search from 0 sets
                    // first[3] to 3 and copies that 3 to first[7].
                    first[size_t(next)] = at == from ? relation : first[size_t(at)];
                    queue.push_back(next);
                }
            }
            sum += first[size_t(to)];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_BreadthFirstSearch);

}  // namespace
}  // namespace Quarn
