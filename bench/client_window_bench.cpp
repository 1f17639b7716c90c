// The shell's window beside the engine's window model and SQLite.
//
// Commit: every record of a table of one text field written through a record cursor and
// the transaction committed while one window shows the table in a list, the session's
// change notices processed and one idle tick of the window run. Measured with the shell's
// window on screen and with the engine's window model alone; the peer is SQLite updating
// the same column of every row in one transaction, an update hook counting the rows.
//
// Stretch: the list's part instances rebuilt from the record half way down a table of a
// million records (a body of 400 units: 50 records to the stretch); the peer is SQLite's
// SELECT id ... LIMIT 50 OFFSET 500000 stepped to its end.
//
// QX_WINDOW_BENCH_RECORDS sets the committed records (default 10,000), QX_WINDOW_BENCH_LIST
// the list's (default 1,000,000).

#include "bench/usermodel_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

constexpr DBDataType kTypes[1] = {kDBText};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "client_window_bench: %s\n", what);
    std::abort();
}

std::string TextOf(long i, long g) { return "note " + std::to_string((i * 7 + g * 13) % 5000); }

// A table of records shown in one list window, with the same table in SQLite.
struct Fixture : UMBench::Workspace {
    long records;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    ClientViewController controller;
    QXWindowModel* window = nullptr;
    long generation = 0;
    sqlite3* db = nullptr;
    long hooked = 0;

    Fixture(const char* pattern, long count)
        : Workspace(pattern, std::max(64ul * 1024, static_cast<unsigned long>(count) / 4)), records(count) {
        SetMainThread();
        ClientViewController::SetShared(&controller);
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, records,
                                                          [&](DBData& value, long i, int) { Make(value, i, 0); });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(records);

        db = DBBench::OpenSQLite(folder, "WAL", 64 * 1024, "client_window_bench");
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, t1 TEXT); BEGIN;", "client_window_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r(id, t1) VALUES(?1, ?2)", -1, &insert, nullptr) != SQLITE_OK)
            std::abort();
        for (long i = 0; i < records; ++i) {
            const std::string text = TextOf(i, 0);
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "client_window_bench");
        sqlite3_update_hook(
            db, [](void* count, int, const char*, const char*, sqlite3_int64) { ++*static_cast<long*>(count); }, &hooked);
        std::fprintf(stderr, "client_window_bench: %ld records\n", records);
    }

    static void Make(DBData& value, long i, long g) {
        if (value.SetAsText(TextOf(i, g), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
    }

    // One window showing the table in a list whose body is bodyHeight high: the shell's
    // (on screen) or the engine's model alone.
    void Show(bool shell, float bodyHeight) {
        Drop();
        // A layout of one body part, committed, and the window on it.
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            if (!layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(bodyHeight))))
                Fail("no body part could be added");
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = shell ? new ClientWindow(*user, layoutKey, nullptr, nullptr)
                       : new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetResultSet(rows.Get());
        user->AddTableReference(*window, table);
        session->AddWindow(*window);
        if (window->GetLayout().GetBodyHeight().mValue != bodyHeight) Fail("the window's layout has no body");
        if (window->DataEntryView::SetViewStyle(DataEntryView::kListView, true) != 0) Fail("no list view");
        if (auto* client = dynamic_cast<ClientWindow*>(window)) {
            client->SetViewSize(CoordSize(320, 480));
            controller.setClientWindow(client);
            client->ResetContentSize(true, false);
        }
        window->OnIdle(false);
    }
    void Drop() {
        if (!window) return;
        controller.clearClientWindow();
        session->RemoveWindow(*window);
        delete window;
        window = nullptr;
    }

    void EditAndCommit(long g) {
        DBTransaction transaction;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(rows.Get()));
        cursor.BeginIteration();
        DBData value;
        long i = 0;
        while (cursor.GetNext()) {
            Make(value, i, g);
            if (cursor.PutData(transaction, value, specs[0], *fields[0], nullptr, true) != 0) Fail("a record not written");
            ++i;
        }
        cursor.EndIteration();
        if (i != records) Fail("not every record was written");
        if (transaction.Commit(nullptr, false, false) != 0) Fail("the commit failed");
        session->ProcessNotifications();
        window->OnIdle(false);
    }
};

Fixture& Committing() {
    static Fixture* fixture = new Fixture("qxwindowbenchXXXXXX", DBBench::RecordsFrom("QX_WINDOW_BENCH_RECORDS", 10000));
    return *fixture;
}

Fixture& Listing() {
    static Fixture* fixture = new Fixture("qxwindowlistXXXXXX", DBBench::RecordsFrom("QX_WINDOW_BENCH_LIST", 1000000));
    return *fixture;
}

void Commit(benchmark::State& state, bool shell) {
    Fixture& f = Committing();
    f.Show(shell, 10);
    long committed = 0;
    for (auto _ : state) {
        f.EditAndCommit(++f.generation);
        committed += f.records;
    }
    f.Drop();
    DBBench::Report(state, committed);
}

void BM_CommitWithShellListWindow(benchmark::State& state) { Commit(state, true); }
void BM_CommitWithWindowModelAlone(benchmark::State& state) { Commit(state, false); }

void BM_SQLiteUpdateWithUpdateHook(benchmark::State& state) {
    Fixture& f = Committing();
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(f.db, "UPDATE r SET t1 = ?2 WHERE id = ?1", -1, &update, nullptr) != SQLITE_OK) std::abort();
    long committed = 0;
    for (auto _ : state) {
        const long g = ++f.generation;
        const long hooked = f.hooked;
        DBBench::Exec(f.db, "BEGIN;", "client_window_bench");
        for (long i = 0; i < f.records; ++i) {
            const std::string text = TextOf(i, g);
            sqlite3_bind_int64(update, 1, i + 1);
            sqlite3_bind_text(update, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(update) != SQLITE_DONE) std::abort();
            sqlite3_reset(update);
        }
        DBBench::Exec(f.db, "COMMIT;", "client_window_bench");
        if (f.hooked - hooked != f.records) std::abort();
        committed += f.records;
    }
    sqlite3_finalize(update);
    DBBench::Report(state, committed);
}

void BM_RebuildStretchHalfWay(benchmark::State& state) {
    Fixture& f = Listing();
    f.Show(true, 400);
    auto* window = static_cast<ClientWindow*>(f.window);
    std::unique_ptr<DBCursor> cursor = window->GetCursor()->MakeCursor();
    if (!cursor->Get(f.records / 2)) std::abort();
    const DBRow row = cursor->GetRow();
    for (auto _ : state) {
        window->RebuildPartInstanceList(row, true);
        benchmark::DoNotOptimize(window->GetPartInstanceManager()->GetListHeight());
    }
    if (window->GetPartInstanceManager()->GetTopRow().mKey != row.mKey) std::abort();
    f.Drop();
}

void BM_SQLiteLimitOffsetHalfWay(benchmark::State& state) {
    Fixture& f = Listing();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, "SELECT id FROM r ORDER BY id LIMIT 50 OFFSET ?1", -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    for (auto _ : state) {
        sqlite3_bind_int64(select, 1, f.records / 2);
        long n = 0;
        while (sqlite3_step(select) == SQLITE_ROW) ++n;
        sqlite3_reset(select);
        if (n != 50) std::abort();
    }
    sqlite3_finalize(select);
}

}  // namespace

#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_CommitWithShellListWindow);
QX_BULK_BENCHMARK(BM_CommitWithWindowModelAlone);
QX_BULK_BENCHMARK(BM_SQLiteUpdateWithUpdateHook);
BENCHMARK(BM_RebuildStretchHalfWay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteLimitOffsetHalfWay)->Unit(benchmark::kMicrosecond);
