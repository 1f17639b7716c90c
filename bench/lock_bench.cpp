// Record locks taken and given back through the local lock manager, beside a floor of one
// std::shared_mutex per record in a hash map: one thread on one record after another, and
// 8 threads on 1,000 records (a conflict is given up at once on both sides); the same with
// the records under their table's KItems, as the engine keeps them.
// HoldsEachRecord: a holder with n record locks asked whether it holds each of them, as a
// host's commit of n records asks, beside a floor of a hash set of the n record ids.
// Handle...: the same through one lock handle per record that each thread keeps, as a caller
// that locks its records over and over does, beside the mutex of each record found once
// (KeptSharedMutex...). Each thread of a benchmark runs on a processor of its own among
// those the program may use, so that threads do not meet on one processor.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockMgr.h"

namespace {

using namespace Quarn;

constexpr uint32_t kRecords = 1000;

// Targets file 1, table key 2, record key id: three levels below the file. Record id 5 is
// left out: its key is the table's KItems, which is no record at that level but the node
// of the table's members, locked the whole way.
const std::vector<RefCountedObjPtr<DBLockPathObj>>& Records() {
    static const std::vector<RefCountedObjPtr<DBLockPathObj>> records = [] {
        std::vector<RefCountedObjPtr<DBLockPathObj>> out;
        for (uint32_t id = 1; out.size() < kRecords; ++id) {
            HBKey<31> key(std::in_place, 0);
            key.Append(HBKey<2>(2));
            const HBSerialKey<9> record(id);
            if (record == KItems) continue;
            key.Append(record);
            out.push_back(DBLockPathObj::Make(1, key, 1));
        }
        return out;
    }();
    return records;
}

DBLockMgr& Manager() {
    static DBLockMgr manager;
    return manager;
}

std::unordered_map<uint32_t, std::shared_mutex>& Mutexes() {
    static std::unordered_map<uint32_t, std::shared_mutex> mutexes = [] {
        std::unordered_map<uint32_t, std::shared_mutex> out;
        for (uint32_t id = 1; id <= kRecords; ++id) out[id];
        return out;
    }();
    return mutexes;
}

// Binds the calling benchmark thread to the n-th processor the program may run on.
void PinThread(int n) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count == 0) return;
    int skip = n % count;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || skip-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        return;
    }
}

// Frees the calling thread again once its benchmark is done.
struct Pinned {
    cpu_set_t mBefore;
    bool mKept;
    explicit Pinned(int n) : mKept(pthread_getaffinity_np(pthread_self(), sizeof mBefore, &mBefore) == 0) {
        PinThread(n);
    }
    ~Pinned() {
        if (mKept) pthread_setaffinity_np(pthread_self(), sizeof mBefore, &mBefore);
    }
};

// Runs the benchmark's steps on its pinned thread, each on the next record (from a place of
// the thread's own) and true when granted, and counts the grants and refusals.
template <class Step>
void CountGrants(benchmark::State& state, Step&& step) {
    const Pinned pinned(state.thread_index());
    uint32_t next = uint32_t(state.thread_index()) * 7919u;
    int64_t granted = 0;
    for (auto _ : state) granted += step(next++ % kRecords) ? 1 : 0;
    state.counters["granted"] = benchmark::Counter(double(granted), benchmark::Counter::kAvgThreads);
    state.counters["refused"] =
        benchmark::Counter(double(int64_t(state.iterations()) - granted), benchmark::Counter::kAvgThreads);
}

// Lock and unlock by holder and target.
void PlainLockUnlock(benchmark::State& state, const std::vector<RefCountedObjPtr<DBLockPathObj>>& records,
                     uint32_t firstHolder) {
    DBLockMgr& manager = Manager();
    const DBLockUser holder(uint32_t(state.thread_index()) + firstHolder, 1, nullptr);
    CountGrants(state, [&](uint32_t r) {
        const DBLockPathObj& target = *records[r];
        if (manager.LocalLock(kDBLockUpdate, 0, holder, target, nullptr, 0) != 0) return false;
        manager.LocalUnlock(holder, target, kDBLockUpdate, nullptr);
        return true;
    });
}
void BM_LockMgrRecordLockUnlock(benchmark::State& state) { PlainLockUnlock(state, Records(), 1); }
BENCHMARK(BM_LockMgrRecordLockUnlock);
BENCHMARK(BM_LockMgrRecordLockUnlock)->Threads(8)->UseRealTime();

// Records as the engine keeps them, under their table's KItems.
const std::vector<RefCountedObjPtr<DBLockPathObj>>& Items() {
    static const std::vector<RefCountedObjPtr<DBLockPathObj>> records = [] {
        std::vector<RefCountedObjPtr<DBLockPathObj>> out;
        for (uint32_t id = 1; id <= kRecords; ++id) {
            HBKey<31> key(std::in_place, 0);
            key.Append(HBKey<2>(2));
            key.Append(KItems);
            key.Append(HBSerialKey<9>(id));
            out.push_back(DBLockPathObj::Make(1, key, 1));
        }
        return out;
    }();
    return records;
}

// The same with records as the engine keeps them, under their table's KItems.
void BM_LockMgrItemLockUnlock(benchmark::State& state) { PlainLockUnlock(state, Items(), 101); }
BENCHMARK(BM_LockMgrItemLockUnlock);
BENCHMARK(BM_LockMgrItemLockUnlock)->Threads(8)->UseRealTime();

// The peer's lock and unlock: a conflict is given up at once.
bool TryLockUnlock(std::shared_mutex& mutex) {
    if (!mutex.try_lock()) return false;
    mutex.unlock();
    return true;
}

void BM_SharedMutexRecordLockUnlock(benchmark::State& state) {
    auto& mutexes = Mutexes();
    CountGrants(state, [&](uint32_t r) { return TryLockUnlock(mutexes.find(r + 1)->second); });
}
BENCHMARK(BM_SharedMutexRecordLockUnlock);
BENCHMARK(BM_SharedMutexRecordLockUnlock)->Threads(8)->UseRealTime();

// Lock and unlock through one handle per record, kept by the thread.
void HandleLockUnlock(benchmark::State& state, const std::vector<RefCountedObjPtr<DBLockPathObj>>& records,
                      uint32_t firstHolder) {
    DBLockMgr& manager = Manager();
    const DBLockUser holder(uint32_t(state.thread_index()) + firstHolder, 1, nullptr);
    std::vector<DBLockHandle> handles;
    handles.reserve(records.size());
    for (const auto& record : records) handles.emplace_back(holder, record);
    CountGrants(state, [&](uint32_t r) {
        DBLockHandle& handle = handles[r];
        if (manager.LocalLock(handle, kDBLockUpdate, 0, nullptr, 0) != 0) return false;
        manager.LocalUnlock(handle, kDBLockUpdate, nullptr);
        return true;
    });
}
void BM_LockMgrRecordHandleLockUnlock(benchmark::State& state) { HandleLockUnlock(state, Records(), 201); }
BENCHMARK(BM_LockMgrRecordHandleLockUnlock);
BENCHMARK(BM_LockMgrRecordHandleLockUnlock)->Threads(8)->UseRealTime();
void BM_LockMgrItemHandleLockUnlock(benchmark::State& state) { HandleLockUnlock(state, Items(), 301); }
BENCHMARK(BM_LockMgrItemHandleLockUnlock);
BENCHMARK(BM_LockMgrItemHandleLockUnlock)->Threads(8)->UseRealTime();

// The floor of a handle: each record's mutex found once, then locked and unlocked.
void BM_KeptSharedMutexRecordLockUnlock(benchmark::State& state) {
    std::vector<std::shared_mutex*> kept;
    for (uint32_t id = 1; id <= kRecords; ++id) kept.push_back(&Mutexes().find(id)->second);
    CountGrants(state, [&](uint32_t r) { return TryLockUnlock(*kept[r]); });
}
BENCHMARK(BM_KeptSharedMutexRecordLockUnlock);
BENCHMARK(BM_KeptSharedMutexRecordLockUnlock)->Threads(8)->UseRealTime();

void BM_LockMgrHoldsEachRecord(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    std::vector<RefCountedObjPtr<DBLockPathObj>> targets;
    for (uint32_t id = 1; id <= n; ++id) {
        HBKey<31> key(std::in_place, 0);
        key.Append(HBKey<2>(2));
        key.Append(HBSerialKey<9>(id));
        targets.push_back(DBLockPathObj::Make(1, key, 1));
    }
    DBLockMgr manager;
    const DBLockUser holder(1, 1, nullptr);
    for (const auto& target : targets)
        if (manager.LocalLock(kDBLockUpdate, 0, holder, *target, nullptr, 0) != 0) {
            state.SkipWithError("a lock was refused");
            return;
        }
    for (auto _ : state) {
        uint32_t held = 0;
        for (const auto& target : targets) held += manager.Holds(holder, *target, kDBLockUpdate) ? 1 : 0;
        if (held != n) state.SkipWithError("a held lock was not found");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_LockMgrHoldsEachRecord)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_HashSetHoldsEachRecord(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    std::unordered_set<uint32_t> held;
    for (uint32_t id = 1; id <= n; ++id) held.insert(id);
    for (auto _ : state) {
        uint32_t found = 0;
        for (uint32_t id = 1; id <= n; ++id) found += uint32_t(held.count(id));
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_HashSetHoldsEachRecord)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
