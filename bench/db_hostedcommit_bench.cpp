// A guest's commit of a record transaction on a real host on loopback, in the same program
// as its references:
// - Commit1000: 1,000 records, each created with a text in one transaction (not timed),
//   committed: the records uploaded to the host and the host's commit of them under the
//   guest's record locks, which it gives back with the change.
// - Echo_Commit: one plain broker call to remote_echo_server that sends and receives the
//   bytes that commit took on the connection.
// - SQLite_Insert1000: SQLite inserting 1,000 rows with a text (an indexed column) in one
//   transaction of a file on disk, with its default durability (rollback journal deleted
//   at commit, synchronous FULL: the journal and the file synced), as the host's commit
//   answers only once its journal and the file are synced.
// The summary sets the commit beside each and beside SQLite's commit plus the echo, with
// the exchanges (round trips and one-way messages) the commit took.
// Calls are timed one by one and compared by their medians. Files and certificates go to a
// fresh folder under QX_BENCH_DIR (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#if QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;
using namespace Quarn::HostedBench;

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr uint32_t kRecords = 1000;
const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};  // a base table's key
const HBSerialKey<5> kField{std::in_place, 2, 1, 5};

PathKey Join(std::initializer_list<const HBAbstractKey*> parts) {
    PathKey path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

struct Bench : GuestBench {
    Sizes commitSizes;
    int round = 0;
#if QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    bool SetUp() {
        if (!GuestBench::SetUp("db_hostedcommit_bench", 1) || !MakeTable()) return false;
        if (!Edit()) return false;
        DBTransaction* pending = &transaction;
        if (!Measure(commitSizes, [pending] { return pending->Commit(nullptr, false, false) == 0; })) return false;
        if (!Echo(commitSizes)) return Fail("an echo call failed");
        return MakeSQLite();
    }
    void TearDown() {
        transaction.Abort();
#if QX_HAVE_SQLITE
        if (db) sqlite3_close(db);
        db = nullptr;
#endif
        GuestBench::TearDown();
    }

    // The table with its text field, written into the cache and uploaded to the host.
    bool MakeTable() {
        HBPosition cache, field;
        if (!user->AnchorAtCacheRoot(cache)) return Fail("no cache");
        const PathKey fieldPath = Join({&kTable, &KCatalog, &KItems, &kField});
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = uint8_t(kDBText);
        definition.mIndexLanguage = 21;  // English
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        bool made = cache.PutNodeIfMissing(Join({&kTable})) && cache.PutNodeIfMissing(Join({&kTable, &KItems})) &&
                    cache.PutNodeIfMissing(Join({&kTable, &KCatalog})) &&
                    cache.PutNodeIfMissing(Join({&kTable, &KCatalog, &KIndex})) &&
                    cache.Put(Join({&kTable, &KCatalog, &KIndex, &KCount}), "\0\0\0\1", 4) &&
                    cache.PutNodeIfMissing(Join({&kTable, &KCatalog, &KItems})) &&
                    cache.PutNodeIfMissing(fieldPath) && field.GetAnchor(cache, fieldPath) &&
                    field.Put(KType, bytes, sizeof bytes);
        field.Disassociate();
        cache.Disassociate();
        const PathKey table = Join({&kTable});
        if (!made || user->Upload(table, table) != 0) return Fail("cannot make the table on the host");
        return true;
    }
    DBError Put(const DBRecordCursor& cursor, const std::string& text) {
        DBField field(*user, kTable, kField);
        DBData value;
        if (DBError error = value.SetAsText(text, user->GetLocale(), field.GetDataType()); error != 0) return error;
        return cursor.PutData(transaction, value, DBFieldSpec(kTable, kField, 1), field, nullptr, false);
    }
    // A thousand new records in the transaction, each with its text.
    bool Edit() {
        ++round;
        for (uint32_t n = 1; n <= kRecords; ++n) {
            DBRecordCursor cursor(*user, kTable, DBRow::MakeKey(KEnd));
            DBError error = cursor.Create(transaction, nullptr, true);
            if (error == 0) error = Put(cursor, "round " + std::to_string(round) + " record " + std::to_string(n));
            if (error != 0) return Fail("cannot create a record: error " + std::to_string(int(error)));
        }
        return true;
    }

    bool MakeSQLite() {
#if QX_HAVE_SQLITE
        const std::string path = (fs::path(folder) / "peer.sqlite").string();
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return Fail("cannot open SQLite");
        std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v); BEGIN;";
        for (uint32_t n = 1; n <= kRecords; ++n)
            sql += "INSERT INTO t VALUES(" + std::to_string(n) + ", 'record " + std::to_string(n) + "');";
        sql += "COMMIT;";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("cannot fill SQLite");
#endif
        return true;
    }
    bool SQLiteUpdate() {
#if QX_HAVE_SQLITE
        ++round;
        sqlite3_stmt* update = nullptr;
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &update, nullptr) != SQLITE_OK)
            return false;
        bool done = true;
        for (uint32_t n = 1; done && n <= kRecords; ++n) {
            const std::string text = "round " + std::to_string(round) + " record " + std::to_string(n);
            sqlite3_bind_text(update, 1, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
            done = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1;
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        return sqlite3_exec(db, done ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && done;
#else
        return true;
#endif
    }

    DBTransaction transaction;
};

Bench& B() {
    static Bench bench;
    return bench;
}

// The commit alone is timed: the records are made before each call.
void BM_Commit1000(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        const bool edited = B().Edit();
        state.ResumeTiming();
        if (!edited) {
            state.SkipWithError("cannot edit the records");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (B().transaction.Commit(nullptr, false, false) != 0) {
            state.SkipWithError("the commit failed");
            return;
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    B().medians["commit"] = BenchCalls::Median(times);
    state.counters["median_us"] = B().medians["commit"] * 1e6;
    state.counters["request"] = B().commitSizes.request;
    state.counters["reply"] = B().commitSizes.reply;
    state.counters["exchanges"] = B().commitSizes.exchanges;
}
void BM_Echo_Commit(benchmark::State& state) {
    B().medians["echo"] = BenchCalls::MedianPerCall(state, [] { return B().Echo(B().commitSizes); });
}
void BM_SQLite_Insert1000(benchmark::State& state) {
    B().medians["sqlite"] = BenchCalls::MedianPerCall(state, [] { return B().SQLiteUpdate(); });
}

BENCHMARK(BM_Commit1000)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo_Commit)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLite_Insert1000)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return HostedBench::Main(argc, argv, B(), "db_hostedcommit_bench", [] {
        auto& m = B().medians;
        auto ratio = [&](const char* a, const char* b) { return m[b] > 0 ? m[a] / m[b] : 0; };
        std::printf("\nmedian milliseconds per call:\n");
        std::printf("  commit of %u records %8.2f  echo %8.2f    ratio %6.2f  (%u B out, %u B back, %u exchanges)\n",
                    kRecords, m["commit"] * 1e3, m["echo"] * 1e3, ratio("commit", "echo"), B().commitSizes.request,
                    B().commitSizes.reply, B().commitSizes.exchanges);
#if QX_HAVE_SQLITE
        std::printf("  commit of %u records %8.2f  SQLite INSERT %8.2f  ratio %6.2f\n", kRecords, m["commit"] * 1e3,
                    m["sqlite"] * 1e3, ratio("commit", "sqlite"));
        m["sqlite+echo"] = m["sqlite"] + m["echo"];
        std::printf("  commit of %u records %8.2f  SQLite + echo %8.2f  ratio %6.2f\n", kRecords, m["commit"] * 1e3,
                    m["sqlite+echo"] * 1e3, ratio("commit", "sqlite+echo"));
#endif
    });
}
