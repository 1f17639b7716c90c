// Committing a record transaction: every record of a table of three indexed fields (a
// text, a number, a text) opened under its record lock, its three fields written through
// a record cursor, and the transaction committed: each record validated, its modification
// count raised, its three index entries moved, the record written into the database file
// under its upgraded lock and the lock given back with the kind of change, through the
// process's own lock manager.
//
// Two measures of the engine: the commit alone (the edits made outside the timing), and
// the edits with the commit. The peer is SQLite updating the same three columns of every
// row, with an index on each, by one prepared UPDATE per row in one transaction, which
// does the edit and the commit at once.
//
// What a durable commit costs: one record's three fields edited and committed, the commit
// answering once the database file is synced and its rollback journal ended, its head
// cleared and synced. The peer has the same promise: a rollback journal kept and its
// header zeroed at commit (journal_mode=PERSIST) with synchronous=FULL, which syncs the
// journal, the database and the zeroed header, updating one row in a transaction of its
// own; the bulk commit is measured against it too. Wall time, since the syncs count.
//
// The database file is kept with the write-ahead log, as files are by default: a commit
// appends its pages and a commit record to the log and syncs it once. Its peer is SQLite in
// WAL mode with synchronous=FULL, which syncs its log once a commit; both peers run in
// every run. QX_COMMIT_BENCH_KEEP=journal keeps the rollback journal instead.
//
// Values differ from one iteration to the next, so that every index entry moves. Both
// stores are warm.
//
// QX_COMMIT_BENCH_RECORDS sets the number of records (default 10,000).

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Numbers/FixPt.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;

long Records() {
    static const long records = DBBench::RecordsFrom("QX_COMMIT_BENCH_RECORDS", 10000);
    return records;
}

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 4); }

constexpr int kFields = 3;
constexpr DBDataType kTypes[kFields] = {kDBText, kDBNumber, kDBText};

// The value of field f of the i-th record in generation g, the same for both stores.
std::string TextOf(long i, int f, long g) {
    return (f == 0 ? "name " : "note ") + std::to_string((i * 7 + g * 13 + f) % 5000);
}
double NumberOf(long i, long g) { return double((i * 37 + g * 101) % 100003); }

using DBBench::StoredProxy;

// A file user with every access.
class CommitUser : public DBBench::BenchFileUser {
public:
    using BenchFileUser::BenchFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<CommitUser> user;
    std::unique_ptr<StoredProxy> proxy;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    DBRowSetPtr rows;
    HBSerialKey<5> table{129};
    long generation = 0;
#ifdef QX_HAVE_SQLITE
    sqlite3* durable = nullptr;  // a rollback journal, synced as the engine's commit syncs
    sqlite3* logged = nullptr;   // a write-ahead log, synced once a commit
#endif

    Fixture() {
        folder = DBBench::MakeFolder("qxcommitbenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        const char* keep = std::getenv("QX_COMMIT_BENCH_KEEP");
        HBEngine::sEngine->mLogMode = keep && std::string(keep) == "journal" ? 0 : 1;
        DBLockMgr::Startup();  // the process's lock manager, for the life of the process
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<CommitUser>(Locale(Locale::kEnglish), &session, dbFile.get());
        user->AddReference();  // sets hold counted references to it
        proxy = std::make_unique<StoredProxy>(*user, table);
        user->mProxy = proxy.get();

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        for (int f = 0; f < kFields; ++f)
            DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f], DBField::kIndexKind0);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);

        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(),
                                                          [&](DBData& value, long i, int f) { Make(value, i, f, 0); });
        DBBench::ListCommitted(*file, table, ids, *proxy);
        for (int f = 0; f < kFields; ++f) {
            DBIndexSetPtr set;
            (void)set.Reset(*user, table, HBSerialKey<5>(uint64_t(f + 1)));
            if (!set || set->IndexAll(DBField::kIndexKind0) != 0) std::abort();
        }
        rows = DBRowSetPtr(new CursorTest::MemoryRowSet(user.get(), table, std::move(ids)));
        if (!file->Flush()) std::abort();

#ifdef QX_HAVE_SQLITE
        durable = DBBench::OpenDurableSQLite(folder, CacheKiB(), "db_commit_bench");
        Fill(durable);
        if (sqlite3_open((folder + "/logged.sqlite").c_str(), &logged) != SQLITE_OK) std::abort();
        DBBench::Exec(logged, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", "db_commit_bench");
        DBBench::Exec(logged, ("PRAGMA cache_size=-" + std::to_string(CacheKiB()) + ";").c_str(), "db_commit_bench");
        Fill(logged);
#endif
        std::fprintf(stderr, "db_commit_bench: %ld records\n", Records());
    }

    static void Make(DBData& value, long i, int f, long g) {
        if (kTypes[f] == kDBNumber) {
            value.SetAsNumber(FixPt(NumberOf(i, g), 16), kDBNumber);
        } else if (value.SetAsText(TextOf(i, f, g), Locale(Locale::kEnglish), kDBText) != 0) {
            std::abort();
        }
    }

    // Every record opened and its three fields written in the transaction.
    void Edit(DBTransaction& transaction, long g) {
        DBRecordCursor cursor;
        cursor.SetRowSet(rows);
        cursor.BeginIteration();
        DBData value;
        long i = 0;
        while (cursor.GetNext()) {
            for (int f = 0; f < kFields; ++f) {
                Make(value, i, f, g);
                if (cursor.PutData(transaction, value, specs[size_t(f)], *fields[size_t(f)], nullptr, true) != 0)
                    std::abort();
            }
            ++i;
        }
        cursor.EndIteration();
        if (i != Records() || transaction.GetRowCount() != uint64_t(Records())) std::abort();
    }

    void Commit(DBTransaction& transaction) {
        if (const DBError error = transaction.Commit(nullptr, false, false); error != 0) {
            std::fprintf(stderr, "db_commit_bench: commit failed with %d\n", int(error));
            std::abort();
        }
    }

    // Record i's three fields written in the transaction.
    void EditOne(DBTransaction& transaction, long i, long g) {
        DBRecordCursor cursor;
        cursor.SetRowSet(rows);
        cursor.Set(CursorTest::Rid(uint64_t(i + 1)));
        DBData value;
        for (int f = 0; f < kFields; ++f) {
            Make(value, i, f, g);
            if (cursor.PutData(transaction, value, specs[size_t(f)], *fields[size_t(f)], nullptr, true) != 0)
                std::abort();
        }
        if (transaction.GetRowCount() != 1) std::abort();
    }

    // A sample of records read back from the database file as generation g wrote them.
    [[gnu::noinline]] void CheckCommitted(long g) {
        DBRecordCursor cursor;
        cursor.SetRowSet(rows);
        cursor.SetAccessFlags(DBCursor::kCursorDirectFileAccess);
        DBData value, expected;
        for (long i = 0; i < Records(); i += std::max(1L, Records() / 97)) {
            cursor.Set(CursorTest::Rid(uint64_t(i + 1)));
            for (int f = 0; f < kFields; ++f) {
                Make(expected, i, f, g);
                if (cursor.GetData(value, specs[size_t(f)], *fields[size_t(f)], 0, 0) != 0 ||
                    !DBData::Equal(value, expected, kTypes[f])) {
                    std::fprintf(stderr, "db_commit_bench: record %ld field %d not committed\n", i + 1, f + 1);
                    std::abort();
                }
            }
        }
    }

#ifdef QX_HAVE_SQLITE
    void Fill(sqlite3* db) {
        DBBench::Exec(db,
                      "CREATE TABLE r(id INTEGER PRIMARY KEY, t1 TEXT, n2 REAL, t3 TEXT);"
                      " CREATE INDEX r_t1 ON r(t1); CREATE INDEX r_n2 ON r(n2); CREATE INDEX r_t3 ON r(t3); BEGIN;",
                      "db_commit_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r(id, t1, n2, t3) VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr) !=
            SQLITE_OK)
            std::abort();
        for (long i = 0; i < Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            Bind(insert, i, 0);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "db_commit_bench");
    }

    static void Bind(sqlite3_stmt* statement, long i, long g) {
        const std::string t1 = TextOf(i, 0, g), t3 = TextOf(i, 2, g);
        sqlite3_bind_text(statement, 2, t1.data(), int(t1.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(statement, 3, NumberOf(i, g));
        sqlite3_bind_text(statement, 4, t3.data(), int(t3.size()), SQLITE_TRANSIENT);
    }
#endif
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// The edits outside the timing; the commit timed.
void BM_TransactionCommit3IndexedFields(benchmark::State& state) {
    Fixture& f = Shared();
    long committed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long g = ++f.generation;
        DBTransaction transaction;
        f.Edit(transaction, g);
        state.ResumeTiming();
        f.Commit(transaction);
        state.PauseTiming();
        f.CheckCommitted(g);
        state.ResumeTiming();
        committed += Records();
    }
    Report(state, committed);
}

// The edits and the commit, as SQLite's UPDATE does both.
void BM_TransactionEditAndCommit3IndexedFields(benchmark::State& state) {
    Fixture& f = Shared();
    long committed = 0;
    for (auto _ : state) {
        const long g = ++f.generation;
        DBTransaction transaction;
        f.Edit(transaction, g);
        f.Commit(transaction);
        state.PauseTiming();
        f.CheckCommitted(g);
        state.ResumeTiming();
        committed += Records();
    }
    Report(state, committed);
}

// One record edited and committed, one transaction each: a durable commit's cost.
void BM_TransactionEditAndCommitOneRecord(benchmark::State& state) {
    Fixture& f = Shared();
    long committed = 0;
    for (auto _ : state) {
        const long g = ++f.generation;
        const long i = g % Records();
        DBTransaction transaction;
        f.EditOne(transaction, i, g);
        f.Commit(transaction);
        ++committed;
    }
    Report(state, committed);
}

#ifdef QX_HAVE_SQLITE
void UpdateAll(sqlite3* db, long g) {
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE r SET t1=?2, n2=?3, t3=?4 WHERE id=?1", -1, &update, nullptr) != SQLITE_OK)
        std::abort();
    DBBench::Exec(db, "BEGIN;", "db_commit_bench");
    for (long i = 0; i < Records(); ++i) {
        sqlite3_bind_int64(update, 1, i + 1);
        Fixture::Bind(update, i, g);
        if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(db) != 1) std::abort();
        sqlite3_reset(update);
    }
    DBBench::Exec(db, "COMMIT;", "db_commit_bench");
    sqlite3_finalize(update);
}

void UpdateAllOf(benchmark::State& state, sqlite3* db) {
    Fixture& f = Shared();
    long committed = 0;
    for (auto _ : state) {
        UpdateAll(db, ++f.generation);
        committed += Records();
    }
    Report(state, committed);
}

void UpdateOneRowOf(benchmark::State& state, sqlite3* db) {
    Fixture& f = Shared();
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE r SET t1=?2, n2=?3, t3=?4 WHERE id=?1", -1, &update, nullptr) != SQLITE_OK)
        std::abort();
    long committed = 0;
    for (auto _ : state) {
        const long g = ++f.generation;
        const long i = g % Records();
        DBBench::Exec(db, "BEGIN;", "db_commit_bench");
        sqlite3_bind_int64(update, 1, i + 1);
        Fixture::Bind(update, i, g);
        if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(db) != 1) std::abort();
        sqlite3_reset(update);
        DBBench::Exec(db, "COMMIT;", "db_commit_bench");
        ++committed;
    }
    sqlite3_finalize(update);
    Report(state, committed);
}

void BM_SQLiteDurableUpdate3IndexedColumnsOneTransaction(benchmark::State& state) {
    UpdateAllOf(state, Shared().durable);
}
void BM_SQLiteDurableUpdateOneRow(benchmark::State& state) { UpdateOneRowOf(state, Shared().durable); }
void BM_SQLiteWalFullUpdate3IndexedColumnsOneTransaction(benchmark::State& state) {
    UpdateAllOf(state, Shared().logged);
}
void BM_SQLiteWalFullUpdateOneRow(benchmark::State& state) { UpdateOneRowOf(state, Shared().logged); }

#endif

}  // namespace

// The bulk commits: one iteration per repetition, the median of five; the durable
// commit of one record: 100 iterations per repetition.
#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
#define QX_ONE_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Iterations(100)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_TransactionCommit3IndexedFields);
QX_BULK_BENCHMARK(BM_TransactionEditAndCommit3IndexedFields);
QX_ONE_BENCHMARK(BM_TransactionEditAndCommitOneRecord);
#ifdef QX_HAVE_SQLITE
QX_BULK_BENCHMARK(BM_SQLiteDurableUpdate3IndexedColumnsOneTransaction);
QX_ONE_BENCHMARK(BM_SQLiteDurableUpdateOneRow);
QX_BULK_BENCHMARK(BM_SQLiteWalFullUpdate3IndexedColumnsOneTransaction);
QX_ONE_BENCHMARK(BM_SQLiteWalFullUpdateOneRow);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_commit_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
