// Committing a record transaction while windows show the table: every record of a table
// of one text field opened under its record lock, the field written through a record
// cursor (each write tells the file user, which tells every window whose occurrence is the
// table: each adjusts its found set and is told), the transaction committed, and the
// session's change notices processed. Measured with 20 windows and with none: the
// difference is what passing changes to windows costs.
//
// The peer is SQLite updating the same column of every row by one prepared UPDATE per row
// in one transaction, with an update hook counting the rows it is told of.
//
// QX_NOTIFY_BENCH_RECORDS sets the number of records (default 10,000).

#include "bench/usermodel_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

// The environment is read at the first call and the count then stays fixed. The fixture fills both
// tables with it and the benchmarks check their work against it, so it must not change between
// calls.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_NOTIFY_BENCH_RECORDS", 10000);
    return records;
}

// Allows 4 KiB a record but at least 64 MiB. The default 10,000 records ask for 40,000 KiB and get
// the floor of 65,536; above 16,384 records the product takes over. The engine's workspace and
// SQLite get the same figure.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 4); }

constexpr DBDataType kTypes[1] = {kDBText};

// Consecutive generations give a record different text, since the number moves by 13 modulo 5,000:
// record 3 holds "note 21" in generation 0 and "note 34" in generation 1. An edit therefore
// changes the stored value.
std::string TextOf(long i, long g) { return "note " + std::to_string((i * 7 + g * 13) % 5000); }

// A window that counts the changes it is told of.
class CountingWindow : public QXWindowModel {
public:
    using QXWindowModel::QXWindowModel;
    // Both overloads count and then pass the call on, so the base model's own handling stays part
    // of the measured cost. The count goes up once a call, even when the call carries a list of
    // records, so it shows that a window was told, not how many records changed.
    void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                      const DBFieldSpec* spec) override {
        ++mTold;
        QXWindowModel::OnDataChange(kind, occurrence, rid, spec);
    }
    void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const DBRidList& rids, DBRidListIter& iter,
                      const DBFieldSpec* spec) override {
        ++mTold;
        QXWindowModel::OnDataChange(kind, occurrence, rids, iter, spec);
    }
    long mTold = 0;
};

struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    // Owned here through plain pointers: ShowWindows creates and deletes these windows.
    std::vector<CountingWindow*> windows;
    // Generation 0 is the text both tables are filled with. The benchmarks raise the counter
    // before they write, and the engine and SQLite runs share it.
    long generation = 0;
    sqlite3* db = nullptr;
    // The update hook keeps the address of this field. It is a running total, so a reader compares
    // its value before and after a run.
    long hooked = 0;

    Fixture() : Workspace("qxnotifybenchXXXXXX", CacheKiB()) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(),
                                                          [&](DBData& value, long i, int) { Make(value, i, 0); });
        // The ids are listed before MasterRows is asked for the row set, which then serves the
        // edit cursor and the windows alike.
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(Records());

        db = DBBench::OpenSQLite(folder, "WAL", CacheKiB(), "usermodel_notify_bench");
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, t1 TEXT); BEGIN;", "usermodel_notify_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r(id, t1) VALUES(?1, ?2)", -1, &insert, nullptr) != SQLITE_OK)
            std::abort();
        for (long i = 0; i < Records(); ++i) {
            const std::string text = TextOf(i, 0);
            sqlite3_bind_int64(insert, 1, i + 1);
            // SQLITE_TRANSIENT makes SQLite copy the text. A binding outlives sqlite3_reset, while
            // the string ends with this pass of the loop.
            sqlite3_bind_text(insert, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "usermodel_notify_bench");
        // Installed after the fill is committed, so the inserts are not counted and the total
        // starts from 0.
        sqlite3_update_hook(
            db, [](void* count, int, const char*, const char*, sqlite3_int64) { ++*static_cast<long*>(count); }, &hooked);
        std::fprintf(stderr, "usermodel_notify_bench: %ld records\n", Records());
    }

    static void Make(DBData& value, long i, long g) {
        if (value.SetAsText(TextOf(i, g), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
    }

    // Windows showing the table, each with the table's found set.
    void ShowWindows(size_t count) {
        // At most one of the two loops runs. Windows left by an earlier run are kept when the
        // count already fits, so later repetitions of a benchmark build nothing.
        while (windows.size() < count) {
            auto* window = new CountingWindow(*user, KNull, nullptr, nullptr);
            window->SetActiveObject(window->CreateActiveObject());
            window->SetResultSet(rows.Get());
            user->AddTableReference(*window, table);
            // The window has its active object, found set and table reference before the session
            // learns of it.
            session->AddWindow(*window);
            windows.push_back(window);
        }
        while (windows.size() > count) {
            CountingWindow* window = windows.back();
            windows.pop_back();
            // Taken out of the session before the delete, since the session was handed this very
            // object.
            session->RemoveWindow(*window);
            delete window;
        }
    }

    void EditAndCommit(long g) {
        // Declared before the cursor, so the cursor is destroyed first when the method returns.
        DBTransaction transaction;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(rows.Get()));
        cursor.BeginIteration();
        DBData value;
        long i = 0;
        while (cursor.GetNext()) {
            // The row's place in the set picks the text, not its record id.
            Make(value, i, g);
            if (cursor.PutData(transaction, value, specs[0], *fields[0], nullptr, true) != 0) std::abort();
            ++i;
        }
        cursor.EndIteration();
        // The caller reports Records() edits for each call, so a set of any other length ends the
        // run rather than skewing the rate.
        if (i != Records()) std::abort();
        if (const DBError error = transaction.Commit(nullptr, false, false); error != 0) {
            std::fprintf(stderr, "usermodel_notify_bench: commit failed with %d\n", int(error));
            std::abort();
        }
        // Part of the timed work. The caller compares the windows' counts after this returns, so
        // notices handled here are included.
        session->ProcessNotifications();
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void Commit(benchmark::State& state, size_t windows) {
    Fixture& f = Shared();
    f.ShowWindows(windows);
    long committed = 0;
    for (auto _ : state) {
        // Matched to the windows by index, which holds because the window list does not change
        // inside the loop.
        std::vector<long> before;
        for (CountingWindow* window : f.windows) before.push_back(window->mTold);
        f.EditAndCommit(++f.generation);
        state.PauseTiming();
        // Every window heard of the commit.
        for (size_t w = 0; w < f.windows.size(); ++w)
            if (f.windows[w]->mTold == before[w]) {
                std::fprintf(stderr, "usermodel_notify_bench: window %zu was not told\n", w);
                std::abort();
            }
        state.ResumeTiming();
        committed += Records();
    }
    DBBench::Report(state, committed);
}

void BM_CommitWith20Windows(benchmark::State& state) { Commit(state, 20); }
void BM_CommitWithNoWindow(benchmark::State& state) { Commit(state, 0); }

void BM_SQLiteUpdateWithUpdateHook(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(f.db, "UPDATE r SET t1 = ?2 WHERE id = ?1", -1, &update, nullptr) != SQLITE_OK) std::abort();
    long committed = 0;
    for (auto _ : state) {
        const long g = ++f.generation;
        const long hooked = f.hooked;
        DBBench::Exec(f.db, "BEGIN;", "usermodel_notify_bench");
        for (long i = 0; i < Records(); ++i) {
            const std::string text = TextOf(i, g);
            sqlite3_bind_int64(update, 1, i + 1);
            sqlite3_bind_text(update, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(update) != SQLITE_DONE) std::abort();
            sqlite3_reset(update);
        }
        DBBench::Exec(f.db, "COMMIT;", "usermodel_notify_bench");
        // An UPDATE that matches no row still ends in SQLITE_DONE, so the hook's count is what
        // proves that each statement changed its row.
        if (f.hooked - hooked != Records()) std::abort();
        committed += Records();
    }
    sqlite3_finalize(update);
    DBBench::Report(state, committed);
}

}  // namespace

// One iteration makes each repetition a single full pass, and the aggregates come from five of
// them. Real time is used so that waiting on the disk counts as well as processor time.
#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_CommitWith20Windows);
QX_BULK_BENCHMARK(BM_CommitWithNoWindow);
QX_BULK_BENCHMARK(BM_SQLiteUpdateWithUpdateHook);
