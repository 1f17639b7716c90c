// The query kernel on stored tables, beside SQLite on the same rows:
// - the cartesian product of 1,000 source records with a scan of a 10,000-record table,
//   every combination reaching the result iterator (a cartesian relationship's chain:
//   CursorIter, ScanIter, RidListResultIter), against SELECT count(*) FROM a CROSS JOIN b;
// - the index nested-loop join of 100,000 outer rows into the value index of a field of
//   1,000,000 inner records, one match each (CursorIter, INLJoinIter, RidListResultIter),
//   against SELECT count(*) of the join through an index on the inner column;
// - 100,000 nearest-value lookups (the next lower value) through the value index of a
//   10,000-record table, against SELECT id ... WHERE v < ? ORDER BY v DESC LIMIT 1 through
//   an index.
// SQLite's page cache is as large as the engine's, neither syncs, and SQLite reads inside
// one transaction as the engine reads without locking the file.
//
// QX_KERNEL_BENCH_INNER sets the inner records of the join (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/ZRBCursorIter.h"
#include "DBEngine/Find/ZRBINLJoinIter.h"
#include "DBEngine/Find/ZRBOneRowCursorIter.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Find/ZRBRidListResultIter.h"
#include "DBEngine/Find/ZRBScanIter.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Runtime/Task.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Report;
using DBBench::StoredProxy;

// kSource * kScanned is the 10,000,000 combinations that a cartesian run counts. kScanned also
// bounds LookupValue, so changing it changes the outer table's data as well as the scanned table's
// size.
constexpr long kOuter = 100000, kSource = 1000, kScanned = 10000, kLookups = 100000;
// The environment is read once and the count kept, because JoinValue, the filling of both stores
// and the startup message all have to agree on it.
long Inner() {
    static const long inner = DBBench::RecordsFrom("QX_KERNEL_BENCH_INNER", 1000000);
    return inner;
}

// Tables: 129 the outer rows (1 the join value, 2 the lookup value), 130 the inner records
// (1 indexed), 131 the source records, 132 the scanned records (1 indexed).
const HBSerialKey<5> kOuterTable(129), kInnerTable(130), kSourceTable(131), kScannedTable(132);
// Field ids count from 1. kValue is also the field that Table indexes, so a join into a table goes
// through this field; kLookupValue exists in the outer table alone.
const HBSerialKey<5> kValue(1), kLookupValue(2);

// The result lies in 1..Inner(), and inner record i holds the value i, so an outer row matches
// exactly one inner record. With 1,000,000 inner records, p = 127 gives 1,005,713 % 1,000,000 + 1
// = 5,714. At that size the 100,000 values are all different; with fewer inner records than outer
// rows they repeat.
long JoinValue(long p) { return (p * 7919) % Inner() + 1; }
// An odd value whose next lower value, one less, a scanned record holds.
long LookupValue(long p) { return 2 * ((p * 31) % (kScanned - 1) + 1) + 1; }

// A file user that serves several tables at once, finding the proxy of a table by the table's
// serial number.
class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    // A table that was not registered gives null, so Table must enter a proxy before anything asks
    // this user for that table.
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        auto found = mProxies.find(table.GetSerialKeyValue());
        return found == mProxies.end() ? nullptr : found->second;
    }
    // The pointers are borrowed: Fixture::proxies owns the objects and has to keep them while this
    // user is in use.
    std::map<uint64_t, DBTableProxy*> mProxies;
};

// Both stores filled with the same rows, shared by the benchmarks below. The members point at one
// another (the user at the session and the database file, that one at the storage file), so they
// are declared in the order in which they are needed.
struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<User> user;
    // Installed by address in the constructor, so it must stay in place as long as the engine may
    // take locks.
    DBBench::GrantingLockManager locks;
    // Held by unique_ptr, so the addresses copied into User::mProxies do not depend on how this
    // map stores its entries.
    std::map<uint64_t, std::unique_ptr<StoredProxy>> proxies;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    // Records 1..count of the table with the values of make(i, f) (i from 1).
    template <class Make>
    void Table(HBPosition& root, const HBSerialKey<5>& table, int fields, long count, Make make, bool indexFirst) {
        // The field definitions are written to the file first, since the DBFieldCatalog opened
        // further down is meant to find them there.
        DBBench::MarkFieldCatalog(root, table);
        // Fields are numbered from 1 here, while make receives them from 0: field id 1 is f == 0
        // in the callbacks.
        for (int f = 1; f <= fields; ++f)
            DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f)), kDBNumber,
                                 f == 1 && indexFirst ? static_cast<unsigned long>(DBField::kIndexKind0) : 0ul);
        proxies[table.GetSerialKeyValue()] = std::make_unique<StoredProxy>(*user, table);
        user->mProxies[table.GetSerialKeyValue()] = proxies[table.GetSerialKeyValue()].get();
        std::vector<std::unique_ptr<DBField>> open;
        std::vector<DBFieldSpec> specs;
        RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(*user, table, false);
        // Two entries, so fields may be at most 2.
        const DBDataType types[2] = {kDBNumber, kDBNumber};
        DBBench::OpenFields(*catalog, table, types, fields, open, specs);
        // WriteRecords counts records from 0 and make from 1, hence the i + 1: the first record of
        // the scanned table gets make(1, 0) = 2.
        const std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, types, count, [&](DBData& value, long i, int f) {
                if (value.SetAsText(std::to_string(make(i + 1, f)), user->GetLocale(), kDBNumber) != 0) std::abort();
            });
        DBBench::ListCommitted(*file, table, ids, *proxies[table.GetSerialKeyValue()]);
        // The index is built last, from records already written, in one pass rather than entry by
        // entry.
        if (indexFirst) {
            DBIndexSetPtr index;
            (void)index.Reset(*user, table, kValue);
            // The null test comes first so that IndexAll is not called through an empty pointer. A
            // failure ends the process, as the joins and lookups depend on this index.
            if (!index || index->IndexAll(DBField::kIndexKind0) != 0) {
                std::fprintf(stderr, "db_kernel_bench: the index of table %llu was not built\n",
                             (unsigned long long)table.GetSerialKeyValue());
                std::abort();
            }
        }
    }

    Fixture() {
        folder = DBBench::MakeFolder("qxkernelbenchXXXXXX");
        // The size is in KiB, so this is 256 MiB. The OpenSQLite call below passes the same
        // figure; change both together to keep the comparison even.
        DBBench::StartEngine(256 * 1024);
        DBLockManager::Install(&locks);
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<User>(Locale(Locale::kEnglish), &session, dbFile.get());
        // The unique_ptr is the owner, while the engine counts references to the user. This one is
        // not given back, so the count cannot fall to zero when other holders release theirs.
        user->AddReference();
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        // Field 0 of the callback is the join value and field 1 the lookup value. This table only
        // drives the joins, so it needs no index.
        Table(root, kOuterTable, 2, kOuter, [](long p, int f) { return f == 0 ? JoinValue(p) : LookupValue(p); },
              false);
        Table(root, kInnerTable, 1, Inner(), [](long i, int) { return i; }, true);
        Table(root, kSourceTable, 1, kSource, [](long i, int) { return i; }, false);
        // Only even values, 2 to 20,000, so an odd lookup value never has an equal. Outer row 1
        // looks up 2 * (31 + 1) + 1 = 65; the next lower value is 64, held by record 32.
        Table(root, kScannedTable, 1, kScanned, [](long i, int) { return 2 * i; }, true);
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", 256 * 1024, "db_kernel_bench");
        DBBench::Exec(db,
                      "CREATE TABLE outer_rows(id INTEGER PRIMARY KEY, v INTEGER, w INTEGER);"
                      "CREATE TABLE inner_rows(id INTEGER PRIMARY KEY, v INTEGER);"
                      "CREATE TABLE source(id INTEGER PRIMARY KEY, v INTEGER);"
                      "CREATE TABLE scanned(id INTEGER PRIMARY KEY, v INTEGER); BEGIN;",
                      "db_kernel_bench");
        // Inserts rows with ids 1 to count inside the transaction opened above. The second
        // callback is used only when the statement has three parameters; the two-column tables
        // pass one merely to fill the argument.
        auto fill = [&](const char* sql, long count, auto value, auto second) {
            sqlite3_stmt* insert = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &insert, nullptr) != SQLITE_OK) std::abort();
            for (long i = 1; i <= count; ++i) {
                sqlite3_bind_int64(insert, 1, i);
                sqlite3_bind_int64(insert, 2, value(i));
                if (sqlite3_bind_parameter_count(insert) == 3) sqlite3_bind_int64(insert, 3, second(i));
                if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so this must come before the next row.
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        };
        fill("INSERT INTO outer_rows VALUES(?,?,?)", kOuter, JoinValue, LookupValue);
        fill("INSERT INTO inner_rows VALUES(?,?)", Inner(), [](long i) { return i; }, [](long i) { return i; });
        fill("INSERT INTO source VALUES(?,?)", kSource, [](long i) { return i; }, [](long i) { return i; });
        fill("INSERT INTO scanned VALUES(?,?)", kScanned, [](long i) { return 2 * i; }, [](long i) { return i; });
        // The indexes are created after the rows are in, so each is built in one go instead of
        // being maintained during the inserts.
        DBBench::Exec(db, "COMMIT; CREATE INDEX inner_v ON inner_rows(v); CREATE INDEX scanned_v ON scanned(v);",
                      "db_kernel_bench");
#endif
        std::fprintf(stderr, "db_kernel_bench: %ld x %ld cartesian, %ld into %ld joined, %ld lookups in %ld\n",
                     kSource, kScanned, kOuter, Inner(), kLookups, kScanned);
    }
};

// The first benchmark to run builds the fixture. The calls stand before the timing loops, so the
// filling is not measured.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Iterators are appended in chain order: 0 yields the source records, 1 scans the table for each
// of them, and 2 collects the record ids of iterator 1.
void BM_KernelCartesianProduct(benchmark::State& state) {
    Fixture& f = Shared();
    DBRecordSetPtr sources;
    if (sources.Reset(*f.user, kSourceTable) != 0) std::abort();
    Task task(137, 0, 0, 0);
    long rows = 0;
    for (auto _ : state) {
        // A new node and list for each run, so that the count checked below starts from nothing.
        HBTempPosition node(f.user->GetTempFile());
        DBRidList result(node, KBegin, false);
        ZRB::QueryEnv env(*f.user, nullptr, nullptr, true);
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(sources.Get()), 0));
        env.AppendIterator(new ZRB::ScanIter(env, kScannedTable, 1));
        env.AppendIterator(new ZRB::RidListResultIter(env, 2, 1, result));
        // A scanned record arrives once per source record, 1,000 times, but the list holds its id
        // once. The expected count is therefore 10,000, not the 10,000,000 combinations added to
        // rows.
        if (env.Execute(task) != 0 || result.GetCount() != kScanned) std::abort();
        rows += kSource * kScanned;
    }
    Report(state, rows);
}

void BM_KernelIndexJoin(benchmark::State& state) {
    Fixture& f = Shared();
    DBRecordSetPtr outer;
    if (outer.Reset(*f.user, kOuterTable) != 0) std::abort();
    Task task(137, 0, 0, 0);
    long rows = 0;
    for (auto _ : state) {
        HBTempPosition node(f.user->GetTempFile());
        DBRidList result(node, KBegin, false);
        ZRB::QueryEnv env(*f.user, nullptr, nullptr, true);
        env.AppendIterator(new ZRB::CursorIter(env, DBRowSetPtr(outer.Get()), 0));
        // The pointer is kept because the operator has to be set before the run and the status
        // read after the setup.
        auto* join = new ZRB::INLJoinIter(env, 1, 0, DBFieldSpec(kOuterTable, kValue, 1),
                                          DBFieldSpec(kInnerTable, kValue, 1));
        join->SetJoinOp(DBJoinPred::kEqual);
        env.AppendIterator(join);
        env.AppendIterator(new ZRB::RidListResultIter(env, 2, 1, result));
        // Status comes first so that a join that failed to set up is not executed. The count is
        // only tested for being nonzero: with, say, 1,000 inner records, the 100,000 matches leave
        // at most 1,000 different ids in the list.
        if (join->Status() != 0 || env.Execute(task) != 0 || result.GetCount() == 0) std::abort();
        rows += kOuter;
    }
    Report(state, rows);
}

void BM_KernelNearestValueLookups(benchmark::State& state) {
    Fixture& f = Shared();
    DBRecordSetPtr outer;
    if (outer.Reset(*f.user, kOuterTable) != 0) std::abort();
    Task task(137, 0, 0, 0);
    // The iterator below keeps the address of this cursor, so moving the cursor changes the outer
    // row of the next lookup without rebuilding the chain.
    DBRecordCursor cursor(outer, HBSerialKey<9>(1));
    ZRB::QueryEnv env(*f.user, nullptr, nullptr, true);
    env.AppendIterator(new ZRB::OneRowCursorIter(env, &cursor));
    auto* join = new ZRB::INLJoinIter(env, 1, 0, DBFieldSpec(kOuterTable, kLookupValue, 1),
                                      DBFieldSpec(kScannedTable, kValue, 1));
    join->SetJoinOp(DBJoinPred::kEqual);
    join->mSingleRepetition = true;
    env.AppendIterator(join);
    HBTempPosition node(f.user->GetTempFile());
    DBRidList result(node, KBegin, false);
    env.AppendIterator(new ZRB::RidListResultIter(env, 2, 1, result));
    // One untimed run of the chain before the lookups. Its count is not checked: the join asks for
    // equality, and odd lookup values have no equal among the even ones.
    if (env.Execute(task) != 0) std::abort();
    long looked = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        for (long p = 1; p <= kLookups; ++p) {
            // With kLookups equal to kOuter this is simply p; the modulo keeps the id on an
            // existing row should kLookups be made larger.
            cursor.Set(HBSerialKey<9>(uint64_t((p - 1) % kOuter + 1)));
            HBSerialKey<9> rid{std::in_place, 0};
            // The 1 names the join's place in the chain. The record id found comes back in rid,
            // which starts at zero for each lookup.
            if (env.Lookup(1, nullptr, rid, task) != 0) std::abort();
            sum += rid.GetSerialKeyValue();
        }
        looked += kLookups;
    }
    // Using the sum keeps the compiler from treating the lookups' results as dead.
    benchmark::DoNotOptimize(sum);
    Report(state, looked);
}

#ifdef QX_HAVE_SQLITE
// The first column of a one-row query, stepped once.
int64_t One(sqlite3_stmt* statement) {
    // No row counts as a failure, so callers must use queries that are sure to return one.
    // Parameters have to be bound before the call.
    if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
    const int64_t value = sqlite3_column_int64(statement, 0);
    // The value is copied out before the reset, which ends the row. The reset also lets the caller
    // bind new parameters and run the statement again.
    sqlite3_reset(statement);
    return value;
}

void BM_SQLiteCrossJoinCount(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* count = nullptr;
    // SQLite does not reorder the tables of a CROSS JOIN, so source stays the outer loop, as in
    // the kernel's chain.
    if (sqlite3_prepare_v2(f.db, "SELECT count(*) FROM source CROSS JOIN scanned", -1, &count, nullptr) != SQLITE_OK)
        std::abort();
    DBBench::Exec(f.db, "BEGIN;", "db_kernel_bench");
    long rows = 0;
    for (auto _ : state) {
        if (One(count) != kSource * kScanned) std::abort();
        rows += kSource * kScanned;
    }
    DBBench::Exec(f.db, "COMMIT;", "db_kernel_bench");
    sqlite3_finalize(count);
    Report(state, rows);
}

void BM_SQLiteIndexJoinCount(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* count = nullptr;
    // INDEXED BY makes the prepare fail if inner_v cannot be used, so a plan without the index
    // cannot be measured unnoticed.
    if (sqlite3_prepare_v2(f.db, "SELECT count(*) FROM outer_rows o JOIN inner_rows i INDEXED BY inner_v ON i.v = o.v",
                           -1, &count, nullptr) != SQLITE_OK)
        std::abort();
    DBBench::Exec(f.db, "BEGIN;", "db_kernel_bench");
    long rows = 0;
    for (auto _ : state) {
        // Here the count is of joined rows, not of different inner records, so it equals kOuter
        // even when join values repeat.
        if (One(count) != kOuter) std::abort();
        rows += kOuter;
    }
    DBBench::Exec(f.db, "COMMIT;", "db_kernel_bench");
    sqlite3_finalize(count);
    Report(state, rows);
}

void BM_SQLiteNearestValueLookups(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* nearest = nullptr;
    sqlite3_stmt* value = nullptr;
    if (sqlite3_prepare_v2(f.db, "SELECT id FROM scanned WHERE v < ? ORDER BY v DESC LIMIT 1", -1, &nearest,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(f.db, "SELECT w FROM outer_rows WHERE id = ?", -1, &value, nullptr) != SQLITE_OK)
        std::abort();
    DBBench::Exec(f.db, "BEGIN;", "db_kernel_bench");
    long looked = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        // Lookup values start at 3 and the lowest scanned value is 2, so a lower value exists for
        // each row and One does not abort.
        for (long p = 1; p <= kLookups; ++p) {
            // The outer row's value is read, as the kernel reads it from the record.
            sqlite3_bind_int64(value, 1, (p - 1) % kOuter + 1);
            // The inner call has already reset the value statement when it returns, so the next
            // pass can bind it again.
            sqlite3_bind_int64(nearest, 1, One(value));
            sum += One(nearest);
        }
        looked += kLookups;
    }
    DBBench::Exec(f.db, "COMMIT;", "db_kernel_bench");
    sqlite3_finalize(nearest);
    sqlite3_finalize(value);
    benchmark::DoNotOptimize(sum);
    Report(state, looked);
}
#endif

}  // namespace

// One product, join or set of lookups per iteration; the median of five.
#define QX_KERNEL_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
// The loop body runs once per repetition, and five repetitions give the aggregates. The function
// is entered anew each time, so its setup is repeated while the shared fixture is not.
QX_KERNEL_BENCH(BM_KernelCartesianProduct);
QX_KERNEL_BENCH(BM_KernelIndexJoin);
QX_KERNEL_BENCH(BM_KernelNearestValueLookups);
#ifdef QX_HAVE_SQLITE
// Registered in the same order as the kernel's three, each the counterpart of one of them.
QX_KERNEL_BENCH(BM_SQLiteCrossJoinCount);
QX_KERNEL_BENCH(BM_SQLiteIndexJoinCount);
QX_KERNEL_BENCH(BM_SQLiteNearestValueLookups);
#endif
