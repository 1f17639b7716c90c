// Engine texts: a lookup read from the resource file each time, the same through the text
// cache once warm, and, as the peer, a std::unordered_map holding the same texts under
// the same (group, id, sub-item). The file holds 4,000 texts of 10 to 80 characters in
// 20 groups; the lookups visit them in a fixed random order. The file's reads go through
// the engine's cache (4 MiB, which holds the file); the peer is all in memory. The scratch
// folder goes when the process ends, also when a benchmark fails.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "bench/scratch_folder.h"

using namespace Quarn;

namespace {

constexpr unsigned long kGroups = 20;
constexpr unsigned long long kIdsPerGroup = 200;

struct Triple {
    unsigned long group;
    unsigned long long id;
    unsigned long sub;
    bool operator==(const Triple& o) const { return group == o.group && id == o.id && sub == o.sub; }
};

struct TripleHash {
    size_t operator()(const Triple& t) const {
        return std::hash<unsigned long long>()(t.id * 1000003u ^ t.group * 31u ^ t.sub);
    }
};

unistring MakeText(std::mt19937& rng) {
    std::uniform_int_distribution<int> length(10, 80), letter(0, 25);
    unistring text;
    for (int i = length(rng); i > 0; --i) text.push_back(static_cast<unsigned short>('a' + letter(rng)));
    return text;
}

// The file, opened as the resource, and the same texts in the peer's map.
struct Fixture {
    std::vector<Triple> order;
    std::unordered_map<Triple, unistring, TripleHash> peer;

    Fixture() {
        const std::string folder = Bench::MakeScratchFolder("qxresbenchXXXXXX");
        unistring::SetupEncodingTable();
        HBEngine::Startup(4096);
        HPageLayer::Install();
        UniversalPath path;
        unistring posix;
        posix.ConvertFromStdString(folder + "/QXStrs.dls", 1);
        path.SetCommandLineFormat(posix);

        std::mt19937 rng(148);
        {
            HBFile file(path);
            if (!file.CreateOpen(nullptr)) std::abort();
            HBPosition root(&file, KNull);
            for (unsigned long g = 0; g < kGroups; ++g)
                for (unsigned long long id = 0; id < kIdsPerGroup; ++id) {
                    const Triple t{129 + g, id, 1};
                    unistring text = MakeText(rng);
                    if (!DBResource::PutResourceString(root, t.group, t.id, t.sub, text)) std::abort();
                    peer.emplace(t, text);
                    order.push_back(t);
                }
            root.Disassociate();
            if (!file.Close()) std::abort();
        }
        if (!DBResource::OpenResource(path)) std::abort();
        std::shuffle(order.begin(), order.end(), rng);
    }
};

Fixture& Texts() {
    static Fixture fixture;
    return fixture;
}

void BM_ResourceFileRead(benchmark::State& state) {
    Fixture& f = Texts();
    size_t i = 0;
    for (auto _ : state) {
        const Triple& t = f.order[i++ % f.order.size()];
        benchmark::DoNotOptimize(DBResource::GetResourceString(t.group, t.id, t.sub));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResourceFileRead);

void BM_ResourceCached(benchmark::State& state) {
    Fixture& f = Texts();
    DBResourceCacher& cache = *DBResourceCacher::sDefaultResourceCacher;
    for (const Triple& t : f.order) cache.GetResourceString(t.group, t.id, t.sub);  // warm
    size_t i = 0;
    for (auto _ : state) {
        const Triple& t = f.order[i++ % f.order.size()];
        benchmark::DoNotOptimize(&cache.GetResourceString(t.group, t.id, t.sub));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResourceCached);

void BM_PeerUnorderedMap(benchmark::State& state) {
    Fixture& f = Texts();
    size_t i = 0;
    for (auto _ : state) {
        const Triple& t = f.order[i++ % f.order.size()];
        benchmark::DoNotOptimize(&f.peer.find(t)->second);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerUnorderedMap);

}  // namespace
