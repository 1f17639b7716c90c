// Data entry of new records: each record made through the window's data-entry model
// (CreateRow, entering the new row), its text field written in the window's transaction
// and the row committed through the object in focus (Commit, leaving the row and going to
// the nearest record). The peer is SQLite inserting the same rows, one transaction each,
// with the durability of the engine's commit (each commit synced), so that both sides
// pay for a commit that survives a crash.
//
// The same with the text typed key by key through the object in focus (InsertData with
// typing undo), saved when the row is left. Typing alone: 10,000 keys into one field
// with typing undo, against the same keys without undo (operation 0 keeps no state), and
// with a new undo state at every key (the selection moved before each).
//
// QX_ENTRY_BENCH_RECORDS sets the number of records made per repetition (default 10,000).

#include "bench/usermodel_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/DataEntry/UndoManager.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

long Records() {
    static const long records = DBBench::RecordsFrom("QX_ENTRY_BENCH_RECORDS", 10000);
    return records;
}

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 4); }

constexpr DBDataType kTypes[1] = {kDBText};

std::string TextOf(long i) { return "note " + std::to_string((i * 7) % 5000); }

// The object in focus of the window, with the text field focused as entering its field
// object on a layout does (the window here shows no layout).
class TypingFocus : public ActiveObjectBase {
public:
    using ActiveObjectBase::ActiveObjectBase;
    void FocusField(const DBFieldSpec& spec) {
        mFieldSpec = std::make_unique<DBFieldSpec>(spec);
        mField = std::make_unique<DBField>(GetWindow().GetFileUser(), spec);
        mKind = kTextField;
        ResetUndo(kUndoNone);
        if (LoadField(false) != 0) std::abort();
    }
};

struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    QXWindowModel* window = nullptr;
    TypingFocus* focus = nullptr;
    sqlite3* db = nullptr;

    Fixture() : Workspace("qxentrybenchXXXXXX", CacheKiB()) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, 1,
                                                          [&](DBData& value, long i, int) { Make(value, i); });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(1);

        db = DBBench::OpenDurableSQLite(folder, CacheKiB(), "usermodel_entry_bench");
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, t1 TEXT);", "usermodel_entry_bench");

        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        focus = new TypingFocus(*window);
        window->SetActiveObject(focus);
        window->SetResultSet(rows.Get());
        user->AddTableReference(*window, table);
        session->AddWindow(*window);
        std::fprintf(stderr, "usermodel_entry_bench: %ld records a repetition\n", Records());
    }

    static void Make(DBData& value, long i) {
        if (value.SetAsText(TextOf(i), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
    }

    void Enter(long i, DBData& value) {
        DataEntryModel& model = window->GetDataEntryModel();
        if (const DBError error = model.CreateRow(false, false, false, true); error != 0) {
            std::fprintf(stderr, "usermodel_entry_bench: new record failed with %d\n", int(error));
            std::abort();
        }
        if (window->GetActiveObject()->GrabWriteAccess(true, false) != 0) std::abort();
        Make(value, i);
        if (window->GetCursor()->PutData(window->GetTransaction(), value, specs[0], *fields[0], nullptr, true) != 0)
            std::abort();
        if (const DBError error = model.Commit(); error != 0) {
            std::fprintf(stderr, "usermodel_entry_bench: commit failed with %d\n", int(error));
            std::abort();
        }
    }

    void NewRecord() {
        if (const DBError error = window->GetDataEntryModel().CreateRow(false, false, false, true); error != 0) {
            std::fprintf(stderr, "usermodel_entry_bench: new record failed with %d\n", int(error));
            std::abort();
        }
        focus->FocusField(specs[0]);
    }

    // One key typed as the shell's text view types it.
    void Key(DBData& key, unsigned short c, UndoOperations op) {
        if (key.SetAsText(&c, 1, Locale(Locale::kEnglish), kDBText) != 0) std::abort();
        if (focus->InsertData(op, key, false) != 0) std::abort();
    }

    void TypeAndCommit(long i, DBData& key) {
        NewRecord();
        for (char c : TextOf(i)) Key(key, static_cast<unsigned char>(c), kUndoTyping);
        if (const DBError error = window->GetDataEntryModel().Commit(); error != 0) {
            std::fprintf(stderr, "usermodel_entry_bench: commit failed with %d\n", int(error));
            std::abort();
        }
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_CreateRowTypeCommit(benchmark::State& state) {
    Fixture& f = Shared();
    DBData value;
    long made = 0;
    for (auto _ : state) {
        const long before = f.rows->GetRowCount();
        for (long i = 0; i < Records(); ++i) f.Enter(i, value);
        if (f.rows->GetRowCount() != before + Records() || !f.window->GetTransaction().IsEmpty()) std::abort();
        made += Records();
    }
    DBBench::Report(state, made);
}

void BM_CreateRowTypeKeysCommit(benchmark::State& state) {
    Fixture& f = Shared();
    DBData key;
    long made = 0;
    for (auto _ : state) {
        const long before = f.rows->GetRowCount();
        for (long i = 0; i < Records(); ++i) f.TypeAndCommit(i, key);
        if (f.rows->GetRowCount() != before + Records() || !f.window->GetTransaction().IsEmpty()) std::abort();
        made += Records();
    }
    DBBench::Report(state, made);
}

constexpr long kKeys = 10000;

// kKeys keys into one new record's field, which is then reverted.
void TypeKeys(benchmark::State& state, UndoOperations op, bool moveSelection) {
    Fixture& f = Shared();
    DBData key;
    long typed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.NewRecord();
        state.ResumeTiming();
        for (long i = 0; i < kKeys; ++i) {
            if (moveSelection) f.focus->DoSetSelection(i, i);
            f.Key(key, static_cast<unsigned short>('a' + i % 26), op);
        }
        state.PauseTiming();
        if (f.focus->GetTextObj()->GetLength() != static_cast<unsigned long>(kKeys)) std::abort();
        if (f.window->GetUndoManager().GetChainSize() > 101) std::abort();
        if (f.focus->ExitRow(false, false) != 0) std::abort();
        state.ResumeTiming();
        typed += kKeys;
    }
    DBBench::Report(state, typed);
}

void BM_TypeKeysWithUndo(benchmark::State& state) { TypeKeys(state, kUndoTyping, false); }
void BM_TypeKeysWithoutUndo(benchmark::State& state) { TypeKeys(state, kUndoNone, false); }
void BM_TypeKeysNewStateEachKey(benchmark::State& state) { TypeKeys(state, kUndoTyping, true); }

void BM_SQLiteInsertEachCommitted(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(f.db, "INSERT INTO r(t1) VALUES(?1)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
    long made = 0;
    for (auto _ : state) {
        for (long i = 0; i < Records(); ++i) {
            const std::string text = TextOf(i);
            DBBench::Exec(f.db, "BEGIN;", "usermodel_entry_bench");
            sqlite3_bind_text(insert, 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
            DBBench::Exec(f.db, "COMMIT;", "usermodel_entry_bench");
        }
        made += Records();
    }
    sqlite3_finalize(insert);
    DBBench::Report(state, made);
}

}  // namespace

#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_CreateRowTypeCommit);
QX_BULK_BENCHMARK(BM_CreateRowTypeKeysCommit);
QX_BULK_BENCHMARK(BM_SQLiteInsertEachCommitted);
QX_BULK_BENCHMARK(BM_TypeKeysWithUndo);
QX_BULK_BENCHMARK(BM_TypeKeysWithoutUndo);
QX_BULK_BENCHMARK(BM_TypeKeysNewStateEachKey);
