// A guest's record lock and unlock on a hosted file over loopback, beside a plain broker call
// of the same sizes, in the same program:
// - LockUnlock: a lock of kind 9 (edit) on a record of a hosted file the guest has open, and
//   its release: calls 260 "Lock" and 262 "Unlock" through this process's network stack
//   bound over TLS to a host process (qxdbhost) that shares the file, the host taking and
//   giving back the lock in its lock tables.
// - Echo_LockUnlock: two two-way calls with the request and reply bytes the lock and the
//   unlock took on the connection, through a plain broker interface of the same shape to
//   remote_echo_server (no layers of ours).
// Pairs are timed one by one and compared by their medians. Files and certificates go to a
// fresh folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

struct Bench : GuestBench {
    Sizes lockSizes, unlockSizes;
    std::unique_ptr<DBLock> lock;

    bool SetUp() {
        return GuestBench::SetUp("db_lock_bench", 1) && Measure(lockSizes, [this] { return Lock(); }) &&
               Measure(unlockSizes, [this] { return Unlock(); }) &&
               (Echo(lockSizes) && Echo(unlockSizes) ? true : Fail("an echo call failed"));
    }
    void TearDown() {
        lock.reset();
        GuestBench::TearDown();
    }

    static HBKey<31> Record() {
        HBKey<31> path{std::in_place, 0};
        path.Concat(HBSerialKey<5>{std::in_place, 3, 2, 0x80, 0x01}, KItems, HBSerialKey<9>(1));
        return path;
    }
    bool Lock() { return DBLockManager::Get().Lock(9, *user, Record(), 0, nullptr, lock) == 0 && lock; }
    bool Unlock() {
        if (!lock) return false;
        const bool done = DBLockManager::Get().Unlock(*lock, 0) == 0;
        lock.reset();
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

void BM_LockUnlock(benchmark::State& state) { PerCall(state, "lock", [] { return B().Lock() && B().Unlock(); }); }
void BM_Echo_LockUnlock(benchmark::State& state) {
    PerCall(state, "echo", [] { return B().Echo(B().lockSizes) && B().Echo(B().unlockSizes); });
    state.counters["request"] = B().lockSizes.request + B().unlockSizes.request;
    state.counters["reply"] = B().lockSizes.reply + B().unlockSizes.reply;
}

BENCHMARK(BM_LockUnlock)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Echo_LockUnlock)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "db_lock_bench", [] {
        auto& m = B().medians;
        std::printf("\nmedian microseconds per lock and unlock, beside two echoes of the same bytes:\n");
        std::printf("  lock+unlock %9.1f  echo %7.1f  ratio %6.1f  (%u+%u B out, %u+%u B back)\n", m["lock"] * 1e6,
                    m["echo"] * 1e6, m["echo"] > 0 ? m["lock"] / m["echo"] : 0, B().lockSizes.request,
                    B().unlockSizes.request, B().lockSizes.reply, B().unlockSizes.reply);
    });
}
