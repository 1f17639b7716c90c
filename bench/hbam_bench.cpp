// The storage engine through positions beside SQLite and LMDB, in the same program, on the
// same keys, values and orders: N serial keys (the engine's serial form; the peers store
// the same key bytes) with 40-byte values, inserted in order and at random, read at random
// with a warm and a cold cache, scanned in order, half deleted and the file compacted. File
// sizes are reported as counters. N is 1,000,000 unless QX_BENCH_N says otherwise; files go
// to a fresh folder under QX_BENCH_DIR (default: the system's temporary folder).
// QX_BENCH_CACHE_KIB sets the engine's cache size alone, for a run at equal page counts.
//
// Settings, matched to the engine's (dirty pages reach the file when flushed, no
// per-operation sync; 4 KiB pages; 4,096 KiB of cache):
// - SQLite: a WITHOUT ROWID table (key BLOB PRIMARY KEY, value BLOB), page_size 4096,
//   cache_size -4096, journal_mode OFF, synchronous OFF, prepared statements, and one
//   transaction per workload (the whole batch of inserts, reads or deletes).
// - LMDB: MDB_NOSYNC | MDB_NOMETASYNC, one write transaction per workload, one read
//   transaction per read workload. LMDB reads through its memory map: its cache is the
//   operating system's, which no setting bounds.
// InsertSerialBulk is the serial insert through the in-order bulk writer (one hold of the
// storage lock, no search from the root while a key lands on the page of the one before).
// Every writing workload ends with its data handed to the operating system and one sync of
// the file: the engine's file flush, SQLite's commit and an fsync of its file, LMDB's commit
// and mdb_env_sync. A cold read starts with the engine's cache emptied of the file, SQLite
// closed and reopened, LMDB closed and reopened; the operating system's page cache stays
// warm for all three.
// A peer whose development package was missing at build time is skipped with a message.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hbam_bench_stores.h"

#include "HBAM/Positions/HBBulkWriter.h"

#ifdef QX_HAVE_LMDB
#include <lmdb.h>
#endif

using namespace Quarn;
using namespace Quarn::bench;

namespace Quarn::bench {
WorkloadShape ProgramShape() { return {1000000, "hbam_bench"}; }
}  // namespace Quarn::bench

namespace {

// ---- LMDB ----

#ifdef QX_HAVE_LMDB
class Lmdb {
public:
    ~Lmdb() { Close(); }
    bool Create() {
        Close();
        std::error_code ignored;
        std::filesystem::remove_all(W().Path("lmdb"), ignored);
        std::filesystem::create_directory(W().Path("lmdb"), ignored);
        content = Content::kNone;
        return Open();
    }
    bool Open() {
        if (mdb_env_create(&mEnv) != 0) return false;
        // Room for the entries many times over; the map reserves address space only.
        mdb_env_set_mapsize(mEnv, size_t(W().n) * 512 + (size_t(64) << 20));
        if (mdb_env_open(mEnv, W().Path("lmdb").c_str(), MDB_NOSYNC | MDB_NOMETASYNC, 0644) != 0) return false;
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(mEnv, nullptr, 0, &txn) != 0) return false;
        if (mdb_dbi_open(txn, nullptr, 0, &mDbi) != 0) return false;
        return mdb_txn_commit(txn) == 0;
    }
    bool Reopen() {
        Close();
        return Open();
    }
    void Close() {
        if (mEnv) mdb_env_close(mEnv);
        mEnv = nullptr;
    }
    bool Begin(bool readOnly) { return mdb_txn_begin(mEnv, nullptr, readOnly ? MDB_RDONLY : 0, &mTxn) == 0; }
    bool Commit() {
        const bool ok = mdb_txn_commit(mTxn) == 0;
        mTxn = nullptr;
        return ok;
    }
    bool Put(size_t i) {
        auto& w = W();
        MDB_val key{w.KeyLength(i), const_cast<unsigned char*>(w.KeyBytes(i))};
        MDB_val value{kValueSize, w.values[i].data()};
        return mdb_put(mTxn, mDbi, &key, &value, 0) == 0;
    }
    bool Get(size_t i) {
        auto& w = W();
        MDB_val key{w.KeyLength(i), const_cast<unsigned char*>(w.KeyBytes(i))};
        MDB_val value;
        return mdb_get(mTxn, mDbi, &key, &value) == 0 && value.mv_size == kValueSize &&
               static_cast<const unsigned char*>(value.mv_data)[0] == w.values[i][0];
    }
    bool Delete(size_t i) {
        auto& w = W();
        MDB_val key{w.KeyLength(i), const_cast<unsigned char*>(w.KeyBytes(i))};
        return mdb_del(mTxn, mDbi, &key, nullptr) == 0;
    }
    size_t Scan() {
        size_t count = 0;
        MDB_cursor* cursor = nullptr;
        if (mdb_cursor_open(mTxn, mDbi, &cursor) != 0) return 0;
        MDB_val key, value;
        for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
            benchmark::DoNotOptimize(value.mv_data);
            ++count;
        }
        mdb_cursor_close(cursor);
        return count;
    }
    bool Sync() { return mdb_env_sync(mEnv, 1) == 0; }
    // Copies the environment with its free pages left out, and takes the copy in its place.
    bool Compact() {
        std::error_code ignored;
        const std::string copy = W().Path("lmdb-copy");
        std::filesystem::remove_all(copy, ignored);
        std::filesystem::create_directory(copy, ignored);
        if (mdb_env_copy2(mEnv, copy.c_str(), MDB_CP_COMPACT) != 0) return false;
        Close();
        std::filesystem::rename(copy + "/data.mdb", W().Path("lmdb") + "/data.mdb", ignored);
        if (ignored) return false;
        std::filesystem::remove_all(copy, ignored);
        return Open();
    }
    // The pages in use: the file itself may be longer (it grows ahead of use).
    int64_t UsedSize() const {
        MDB_envinfo info;
        MDB_stat stat;
        if (mdb_env_info(mEnv, &info) != 0 || mdb_env_stat(mEnv, &stat) != 0) return -1;
        return int64_t(info.me_last_pgno + 1) * stat.ms_psize;
    }
    int64_t Size() const { return FileSize(W().Path("lmdb") + "/data.mdb"); }

    Content content = Content::kNone;

private:
    MDB_env* mEnv = nullptr;
    MDB_txn* mTxn = nullptr;
    MDB_dbi mDbi = 0;
};

Lmdb& TheLmdb() {
    W();
    static Lmdb lmdb;
    return lmdb;
}
#endif

// ---- the workloads, one function per store ----
//
// Each store gets the same steps: Insert(order) from an empty store, then the reads, the
// scan and the delete working on what the inserts left. Ensure rebuilds (untimed) what a
// workload needs when the previous one left something else (repetitions, filters). The
// inserts are shared with the other storage benchmarks.

bool OursDeleteHalf() {
    auto& s = TheOurs();
    if (!ForEach(&W().deleteOrder, [&](size_t i) { return s.Delete(i); }) || !s.Flush()) return false;
    s.content = Content::kHalf;
    return true;
}
bool OursEnsure(Content want) {
    auto& s = TheOurs();
    if (s.content == want) return true;
    if (!OursInsert(Order::kSerial)) return false;
    return want == Content::kFull || OursDeleteHalf();
}

#ifdef QX_HAVE_SQLITE
bool LiteDeleteHalf() {
    auto& s = TheLite();
    if (!s.Begin() || !ForEach(&W().deleteOrder, [&](size_t i) { return s.Delete(i); }) || !s.Commit()) return false;
    s.Sync();
    s.content = Content::kHalf;
    return true;
}
bool LiteEnsure(Content want) {
    auto& s = TheLite();
    if (s.content == want) return true;
    if (!LiteInsert(Order::kSerial)) return false;
    return want == Content::kFull || LiteDeleteHalf();
}
#endif

#ifdef QX_HAVE_LMDB
bool LmdbInsert(Order order) {
    auto& s = TheLmdb();
    if (!s.Create() || !s.Begin(false)) return false;
    if (!ForEach(OrderOf(order), [&](size_t i) { return s.Put(i); })) return false;
    if (!s.Commit() || !s.Sync()) return false;
    s.content = Content::kFull;
    return true;
}
bool LmdbDeleteHalf() {
    auto& s = TheLmdb();
    if (!s.Begin(false) || !ForEach(&W().deleteOrder, [&](size_t i) { return s.Delete(i); }) || !s.Commit() ||
        !s.Sync())
        return false;
    s.content = Content::kHalf;
    return true;
}
bool LmdbEnsure(Content want) {
    auto& s = TheLmdb();
    if (s.content == want) return true;
    if (!LmdbInsert(Order::kSerial)) return false;
    return want == Content::kFull || LmdbDeleteHalf();
}
#endif

// Runs the untimed preparation, then the timed body once.
template <class Prepare, class Body>
void Once(benchmark::State& state, Prepare&& prepare, Body&& body) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!prepare()) {
            state.SkipWithError("preparation failed");
            state.ResumeTiming();
            break;
        }
        state.ResumeTiming();
        if (!body()) {
            state.SkipWithError("an operation failed");
            break;
        }
    }
}

void SetItems(benchmark::State& state, size_t n) { state.SetItemsProcessed(int64_t(n)); }

// ---- ours ----

void BM_Ours_InsertSerial(benchmark::State& state) {
    Once(state, [] { return true; }, [] { return OursInsert(Order::kSerial); });
    SetItems(state, W().n);
    state.counters["file_bytes"] = double(TheOurs().Size());
}
bool OursInsertBulk() {
    auto& s = TheOurs();
    if (!s.Create()) return false;
    {
        HBBulkWriter writer;
        if (!writer.Grab(s.Position())) return false;
        auto& w = W();
        for (size_t i = 0; i < w.n; ++i)
            if (!writer.Put(w.keys[i], w.values[i].data(), kValueSize)) return false;
    }
    if (!s.Flush()) return false;
    s.content = Content::kFull;
    return true;
}
void BM_Ours_InsertSerialBulk(benchmark::State& state) {
    Once(state, [] { return true; }, [] { return OursInsertBulk(); });
    SetItems(state, W().n);
    state.counters["file_bytes"] = double(TheOurs().Size());
}
void BM_Ours_InsertRandom(benchmark::State& state) {
    Once(state, [] { return true; }, [] { return OursInsert(Order::kRandom); });
    SetItems(state, W().n);
    state.counters["file_bytes"] = double(TheOurs().Size());
}
void BM_Ours_ReadHot(benchmark::State& state) {
    auto& s = TheOurs();
    Once(
        state,
        [&] {
            // Warm: one untimed pass of the same reads.
            return OursEnsure(Content::kFull) && ForEach(&W().readOrder, [&](size_t i) { return s.Get(i); });
        },
        [&] { return ForEach(&W().readOrder, [&](size_t i) { return s.Get(i); }); });
    SetItems(state, W().n);
}
void BM_Ours_ReadCold(benchmark::State& state) {
    auto& s = TheOurs();
    Once(
        state, [&] { return OursEnsure(Content::kFull) && s.DropCache(); },
        [&] { return ForEach(&W().readOrder, [&](size_t i) { return s.Get(i); }); });
    SetItems(state, W().n);
}
void BM_Ours_Scan(benchmark::State& state) {
    auto& s = TheOurs();
    Once(
        state, [&] { return OursEnsure(Content::kFull); }, [&] { return s.Scan() == W().n; });
    SetItems(state, W().n);
}
void BM_Ours_DeleteHalf(benchmark::State& state) {
    Once(state, [] { return OursEnsure(Content::kFull); }, [] { return OursDeleteHalf(); });
    SetItems(state, W().deleteOrder.size());
    state.counters["file_bytes"] = double(TheOurs().Size());
}
void BM_Ours_Compact(benchmark::State& state) {
    auto& s = TheOurs();
    Once(
        state, [&] { return OursEnsure(Content::kHalf); },
        [&] {
            if (s.Compact() != 0 || !s.Flush()) return false;
            s.content = Content::kNone;  // compacted: a later compaction rebuilds first
            return s.Scan() == W().n - W().deleteOrder.size();
        });
    state.counters["file_bytes"] = double(s.Size());
}

// ---- SQLite ----

#ifdef QX_HAVE_SQLITE
void BM_SQLite_InsertSerial(benchmark::State& state) {
    Once(state, [] { return true; }, [] { return LiteInsert(Order::kSerial); });
    SetItems(state, W().n);
    state.counters["file_bytes"] = double(TheLite().Size());
}
void BM_SQLite_InsertRandom(benchmark::State& state) {
    Once(state, [] { return true; }, [] { return LiteInsert(Order::kRandom); });
    SetItems(state, W().n);
    state.counters["file_bytes"] = double(TheLite().Size());
}
bool LiteReads() {
    auto& s = TheLite();
    return s.Begin() && ForEach(&W().readOrder, [&](size_t i) { return s.Get(i); }) && s.Commit();
}
void BM_SQLite_ReadHot(benchmark::State& state) {
    Once(state, [] { return LiteEnsure(Content::kFull) && LiteReads(); }, [] { return LiteReads(); });
    SetItems(state, W().n);
}
void BM_SQLite_ReadCold(benchmark::State& state) {
    Once(state, [] { return LiteEnsure(Content::kFull) && TheLite().Reopen(); }, [] { return LiteReads(); });
    SetItems(state, W().n);
}
void BM_SQLite_Scan(benchmark::State& state) {
    auto& s = TheLite();
    Once(
        state, [&] { return LiteEnsure(Content::kFull); },
        [&] { return s.Begin() && s.Scan() == W().n && s.Commit(); });
    SetItems(state, W().n);
}
void BM_SQLite_DeleteHalf(benchmark::State& state) {
    Once(state, [] { return LiteEnsure(Content::kFull); }, [] { return LiteDeleteHalf(); });
    SetItems(state, W().deleteOrder.size());
    state.counters["file_bytes"] = double(TheLite().Size());
}
void BM_SQLite_Compact(benchmark::State& state) {
    auto& s = TheLite();
    Once(
        state, [&] { return LiteEnsure(Content::kHalf); },
        [&] {
            if (!s.Exec("VACUUM")) return false;
            s.Sync();
            s.content = Content::kNone;
            return s.Begin() && s.Scan() == W().n - W().deleteOrder.size() && s.Commit();
        });
    state.counters["file_bytes"] = double(s.Size());
}
#else
void BM_SQLite_Skipped(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("SQLite was not found at build time (libsqlite3-dev)");
}
#endif

// ---- LMDB ----

#ifdef QX_HAVE_LMDB
void BM_LMDB_InsertSerial(benchmark::State& state) {
    Once(state, [] { return true; }, [] { return LmdbInsert(Order::kSerial); });
    SetItems(state, W().n);
    state.counters["file_bytes"] = double(TheLmdb().Size());
    state.counters["used_bytes"] = double(TheLmdb().UsedSize());
}
void BM_LMDB_InsertRandom(benchmark::State& state) {
    Once(state, [] { return true; }, [] { return LmdbInsert(Order::kRandom); });
    SetItems(state, W().n);
    state.counters["file_bytes"] = double(TheLmdb().Size());
    state.counters["used_bytes"] = double(TheLmdb().UsedSize());
}
bool LmdbReads() {
    auto& s = TheLmdb();
    if (!s.Begin(true)) return false;
    const bool ok = ForEach(&W().readOrder, [&](size_t i) { return s.Get(i); });
    return s.Commit() && ok;
}
void BM_LMDB_ReadHot(benchmark::State& state) {
    Once(state, [] { return LmdbEnsure(Content::kFull) && LmdbReads(); }, [] { return LmdbReads(); });
    SetItems(state, W().n);
}
void BM_LMDB_ReadCold(benchmark::State& state) {
    Once(state, [] { return LmdbEnsure(Content::kFull) && TheLmdb().Reopen(); }, [] { return LmdbReads(); });
    SetItems(state, W().n);
}
void BM_LMDB_Scan(benchmark::State& state) {
    auto& s = TheLmdb();
    Once(
        state, [&] { return LmdbEnsure(Content::kFull); },
        [&] {
            if (!s.Begin(true)) return false;
            const bool ok = s.Scan() == W().n;
            return s.Commit() && ok;
        });
    SetItems(state, W().n);
}
void BM_LMDB_DeleteHalf(benchmark::State& state) {
    Once(state, [] { return LmdbEnsure(Content::kFull); }, [] { return LmdbDeleteHalf(); });
    SetItems(state, W().deleteOrder.size());
    state.counters["file_bytes"] = double(TheLmdb().Size());
    state.counters["used_bytes"] = double(TheLmdb().UsedSize());
}
void BM_LMDB_Compact(benchmark::State& state) {
    auto& s = TheLmdb();
    Once(
        state, [&] { return LmdbEnsure(Content::kHalf); },
        [&] {
            if (!s.Compact()) return false;
            s.content = Content::kNone;
            if (!s.Begin(true)) return false;
            const bool ok = s.Scan() == W().n - W().deleteOrder.size();
            return s.Commit() && ok;
        });
    state.counters["file_bytes"] = double(s.Size());
    state.counters["used_bytes"] = double(s.UsedSize());
}
#else
void BM_LMDB_Skipped(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("LMDB was not found at build time (liblmdb-dev)");
}
#endif

#define QX_ONCE(f) BENCHMARK(f)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()

// Registered store by store so that each workload finds what the one before left.
QX_ONCE(BM_Ours_InsertRandom);
QX_ONCE(BM_Ours_InsertSerial);
QX_ONCE(BM_Ours_InsertSerialBulk);
QX_ONCE(BM_Ours_ReadHot);
QX_ONCE(BM_Ours_ReadCold);
QX_ONCE(BM_Ours_Scan);
QX_ONCE(BM_Ours_DeleteHalf);
QX_ONCE(BM_Ours_Compact);
#ifdef QX_HAVE_SQLITE
QX_ONCE(BM_SQLite_InsertRandom);
QX_ONCE(BM_SQLite_InsertSerial);
QX_ONCE(BM_SQLite_ReadHot);
QX_ONCE(BM_SQLite_ReadCold);
QX_ONCE(BM_SQLite_Scan);
QX_ONCE(BM_SQLite_DeleteHalf);
QX_ONCE(BM_SQLite_Compact);
#else
BENCHMARK(BM_SQLite_Skipped)->Iterations(1);
#endif
#ifdef QX_HAVE_LMDB
QX_ONCE(BM_LMDB_InsertRandom);
QX_ONCE(BM_LMDB_InsertSerial);
QX_ONCE(BM_LMDB_ReadHot);
QX_ONCE(BM_LMDB_ReadCold);
QX_ONCE(BM_LMDB_Scan);
QX_ONCE(BM_LMDB_DeleteHalf);
QX_ONCE(BM_LMDB_Compact);
#else
BENCHMARK(BM_LMDB_Skipped)->Iterations(1);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    TheOurs().Shutdown();
    benchmark::Shutdown();
    return 0;
}
