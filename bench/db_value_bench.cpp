// The current date as the file user reports it (the value calculations ask for), beside
// reading std::chrono::system_clock and breaking it down into the local date.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>

#include "DBEngine/Sessions/DBValueSelectors.h"
#include "bench/db_bench_fixture.h"

namespace Quarn {
namespace {

struct Fixture : DBBench::Database {
    Fixture() {
        folder = DBBench::MakeFolder("qxvaluebenchXXXXXX");
        DBBench::StartEngine(4096);
        DBLockManager::Install(&locks);
        CreateDatabase(folder);
    }
    std::string folder;
    DBBench::GrantingLockManager locks;
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BM_CurrentDate_Quarn(benchmark::State& state) {
    Fixture& f = Shared();
    DBData value;
    for (auto _ : state) {
        if (f.user->GetValue(kDBCurrentDateOp, nullptr, 0, value) != 0) std::abort();
        benchmark::DoNotOptimize(value.GetAsDate());
    }
}
BENCHMARK(BM_CurrentDate_Quarn);

// The peer: the system clock read and broken down into the local calendar date.
void BM_CurrentDate_Chrono(benchmark::State& state) {
    for (auto _ : state) {
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        localtime_r(&now, &local);
        benchmark::DoNotOptimize(local);
    }
}
BENCHMARK(BM_CurrentDate_Chrono);

// The bare clock read, the lower bound of any current-date value.
void BM_CurrentDate_ChronoNowOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(std::chrono::system_clock::now());
}
BENCHMARK(BM_CurrentDate_ChronoNowOnly);

}  // namespace
}  // namespace Quarn
