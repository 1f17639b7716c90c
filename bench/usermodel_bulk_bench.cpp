// Replacing one field in every record of a window's found set through its data-entry
// model (serial numbers, so every repetition writes new values; the replace commits every
// 500 records, each commit synced), beside SQLite updating the same rows by id in
// transactions of 500 with the same durability, and the engine's own cursor writing the
// same rows in the same batches (what the replace costs above the engine). Copying the
// first 10,000 records as tab-separated text (the text field shown ten times on the
// window's layout), beside SQLite reading the same rows and joining the same cells.
//
// QX_BULK_BENCH_RECORDS sets the number of records (default 100,000).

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
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataViewTraversal.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/DataEntry/ReplaceSettings.h"
#include "QXUserModel/DataEntry/UndoManager.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

long Records() {
    static const long records = DBBench::RecordsFrom("QX_BULK_BENCH_RECORDS", 100000);
    return records;
}

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 4); }

constexpr DBDataType kTypes[1] = {kDBText};
constexpr int kCopyCells = 10;
constexpr long long kCopyRecords = 10000;

std::string TextOf(long i) { return "note " + std::to_string((i * 7) % 5000); }

// The text field focused as entering its field object on a layout does.
class TypingFocus : public ActiveObjectBase {
public:
    using ActiveObjectBase::ActiveObjectBase;
    void FocusField(const DBFieldSpec& spec) {
        mFieldSpec = std::make_unique<DBFieldSpec>(spec);
        mField = std::make_unique<DBField>(GetWindow().GetFileUser(), spec);
        mKind = kTextField;
        ResetUndo(kUndoNone);
        (void)LoadField(false);
    }
};

// Answers the replace dialog: serial numbers from a first value that changes each run.
class ReplaceWindow : public QXWindowModel {
public:
    using QXWindowModel::QXWindowModel;
    DBError SpecifyReplace(ReplaceSettings& settings, DBData&, const DBField&) override {
        settings.mReplaceKind = ReplaceSettings::kSerialNumbers;
        settings.mSerialIncrement = 1;
        std::string first = "r";
        first += std::to_string(mRun);
        first += "-0000001";
        std::vector<unsigned short> units(first.begin(), first.end());
        settings.mSerialInitialValue = unistring(units.data(), units.size());
        return 0;
    }
    int mRun = 0;
};

struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    ReplaceWindow* window = nullptr;
    TypingFocus* focus = nullptr;
    sqlite3* db = nullptr;

    Fixture() : Workspace("qxbulkbenchXXXXXX", CacheKiB()) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(),
                                                          [&](DBData& value, long i, int) { Make(value, i); });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(Records());

        db = DBBench::OpenDurableSQLite(folder, CacheKiB(), "usermodel_bulk_bench");
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, t1 TEXT);", "usermodel_bulk_bench");
        {
            DBBench::Exec(db, "BEGIN;", "usermodel_bulk_bench");
            sqlite3_stmt* insert = nullptr;
            if (sqlite3_prepare_v2(db, "INSERT INTO r(id, t1) VALUES(?1, ?2)", -1, &insert, nullptr) != SQLITE_OK)
                std::abort();
            for (long i = 0; i < Records(); ++i) {
                const std::string text = TextOf(i);
                sqlite3_bind_int64(insert, 1, i + 1);
                sqlite3_bind_text(insert, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            DBBench::Exec(db, "COMMIT;", "usermodel_bulk_bench");
        }

        window = new ReplaceWindow(*user, KNull, nullptr, nullptr);
        focus = new TypingFocus(*window);
        window->SetActiveObject(focus);
        window->SetResultSet(rows.Get());
        window->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
        user->AddTableReference(*window, table);
        session->AddWindow(*window);
        focus->FocusField(specs[0]);
        // Ten cells a record for copying: the text field shown ten times along a line.
        LayoutObjectListIter objects = window->GetLayout().GetObjectList(true);
        if (!objects.GetList()) std::abort();
        for (int n = 0; n < kCopyCells; ++n) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(specs[0]);
            object.SetNumOfReps(1);
            object.mBoundsRect = CoordRect(Coord(float(10 + 60 * n)), Coord(10), Coord(float(60 + 60 * n)), Coord(30));
            if (objects.GetList()->Add(object, nullptr) != n) std::abort();
        }
        std::fprintf(stderr, "usermodel_bulk_bench: %ld records a repetition\n", Records());
    }

    static void Make(DBData& value, long i) {
        if (value.SetAsText(TextOf(i), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
    }

};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_ReplaceFoundSet(benchmark::State& state) {
    Fixture& f = Shared();
    long written = 0;
    for (auto _ : state) {
        ++f.window->mRun;
        if (const DBError error = f.window->GetDataEntryModel().ReplaceRecords(); error != 0) {
            std::fprintf(stderr, "usermodel_bulk_bench: replace failed with %d\n", int(error));
            std::abort();
        }
        written += Records();
    }
    DBBench::Report(state, written);
}

// The engine's floor under the replace: the same writes through a record cursor on the
// found set, committed every 500 records, with no window, task or failure count.
void BM_EngineCursorPutDataInBatchesOf500(benchmark::State& state) {
    Fixture& f = Shared();
    long written = 0;
    int run = 0;
    const Locale locale(Locale::kEnglish);
    for (auto _ : state) {
        ++run;
        DBTransaction transaction(true);
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(f.rows.Get()));
        DBData value;
        long i = 0;
        for (bool on = cursor.Get(1); on; on = cursor.GetNext()) {
            char text[32];
            std::snprintf(text, sizeof text, "e%d-%07ld", run, ++i);
            if (value.SetAsText(std::string(text), locale, kDBText) != 0) std::abort();
            if (cursor.PutData(transaction, value, f.specs[0], *f.fields[0], nullptr, false) != 0) std::abort();
            if (transaction.GetRowCount() >= 500 && transaction.Commit(nullptr, false, true) != 0) std::abort();
        }
        if (transaction.Commit(nullptr, false, true) != 0 || i != Records()) std::abort();
        written += Records();
    }
    DBBench::Report(state, written);
}

// The first 10,000 records of the found set copied as text, ten cells a record.
void BM_CopyRecords(benchmark::State& state) {
    Fixture& f = Shared();
    long copied = 0;
    const long long first = 1, last = kCopyRecords;
    for (auto _ : state) {
        Text text;
        CopyRecordTraversal copy(*f.window, f.window->GetLayout(), DBRowSetPtr(f.rows.Get()), first, last, text);
        if (copy.Process() != 0 || text.GetLength() < static_cast<unsigned long>(kCopyRecords * kCopyCells)) std::abort();
        benchmark::DoNotOptimize(text.GetLength());
        copied += long(kCopyRecords);
    }
    DBBench::Report(state, copied);
}

// SQLite reading the same rows, each value ten times joined by tabs, lines by returns.
void BM_SQLiteSelectJoinedByTabs(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, "SELECT t1 FROM r ORDER BY id LIMIT ?1", -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    long copied = 0;
    for (auto _ : state) {
        std::u16string out;
        sqlite3_bind_int64(select, 1, kCopyRecords);
        bool firstLine = true;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const void* value = sqlite3_column_text16(select, 0);
            const int bytes = sqlite3_column_bytes16(select, 0);
            if (!firstLine) out.push_back(u'\r');
            firstLine = false;
            for (int n = 0; n < kCopyCells; ++n) {
                if (n > 0) out.push_back(u'\t');
                out.append(static_cast<const char16_t*>(value), size_t(bytes / 2));
            }
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(out.data());
        copied += long(kCopyRecords);
    }
    sqlite3_finalize(select);
    DBBench::Report(state, copied);
}

void BM_SQLiteUpdateInBatchesOf500(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(f.db, "UPDATE r SET t1 = ?1 WHERE id = ?2", -1, &update, nullptr) != SQLITE_OK)
        std::abort();
    long written = 0;
    int run = 0;
    for (auto _ : state) {
        ++run;
        DBBench::Exec(f.db, "BEGIN;", "usermodel_bulk_bench");
        for (long i = 0; i < Records(); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "r%d-%07ld", run, i + 1);
            sqlite3_bind_text(update, 1, text, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(update, 2, i + 1);
            if (sqlite3_step(update) != SQLITE_DONE) std::abort();
            sqlite3_reset(update);
            if ((i + 1) % 500 == 0) {
                DBBench::Exec(f.db, "COMMIT;", "usermodel_bulk_bench");
                DBBench::Exec(f.db, "BEGIN;", "usermodel_bulk_bench");
            }
        }
        DBBench::Exec(f.db, "COMMIT;", "usermodel_bulk_bench");
        written += Records();
    }
    sqlite3_finalize(update);
    DBBench::Report(state, written);
}

}  // namespace

#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_ReplaceFoundSet);
QX_BULK_BENCHMARK(BM_EngineCursorPutDataInBatchesOf500);
QX_BULK_BENCHMARK(BM_SQLiteUpdateInBatchesOf500);
QX_BULK_BENCHMARK(BM_CopyRecords);
QX_BULK_BENCHMARK(BM_SQLiteSelectJoinedByTabs);
