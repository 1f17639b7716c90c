// The drawing data of a list view: for every record of a table of 10 fields (five texts,
// five numbers), each field object of the layout loaded into a drawing context and its
// value read and formatted as a renderer asks for it.
//
// The peer is SQLite reading the same rows with one SELECT and formatting every column
// with snprintf.
//
// QX_DRAW_BENCH_RECORDS sets the number of records (default 10,000).

#include "bench/usermodel_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

// The environment is read once, so the engine's rows, SQLite's rows and the checks after each pass
// all use the same count.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_DRAW_BENCH_RECORDS", 10000);
    return records;
}

// Allows 8 KiB a record with a floor of 64 MiB, which applies up to 8,192 records; the default
// 10,000 gives 80,000 KiB. Both engines get the same size.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 8); }

constexpr int kFields = 10;
// A position in this array identifies the same field everywhere: key f + 1 in the catalog, object
// f on the layout and column f + 1 in SQLite's rows.
constexpr DBDataType kTypes[kFields] = {kDBText,   kDBText,   kDBText,   kDBText,   kDBText,
                                        kDBNumber, kDBNumber, kDBNumber, kDBNumber, kDBNumber};

// Record 3, field 2 gives (21 + 26) % 5000, so "item 47". Texts run to 9 characters at most, well
// within the peer's 64-byte buffer.
std::string TextOf(long i, int f) { return "item " + std::to_string((i * 7 + f * 13) % 5000); }
// Values are whole quarters, so two decimals show them exactly: record 3, field 5 gives 178 / 4,
// printed as "44.50". The largest is 24999.75.
double NumberOf(long i, int f) { return double((i * 31 + f * 17) % 100000) / 4.0; }

struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    RefCountedObjPtr<DBRowSet> rows;
    QXWindowModel* window = nullptr;
    sqlite3* db = nullptr;

    Fixture() : Workspace("qxdrawbenchXXXXXX", CacheKiB()) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        // Keys start at 1 while positions start at 0, hence the added one.
        for (int f = 0; f < kFields; ++f) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f]);
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                if (kTypes[f] == kDBText) {
                    if (value.SetAsText(TextOf(i, f), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
                } else {
                    // The number goes in as text with two decimals, which loses nothing for
                    // quarters, so the engine holds the same value that SQLite is bound as a
                    // double.
                    char text[32];
                    std::snprintf(text, sizeof text, "%.2f", NumberOf(i, f));
                    if (value.SetAsText(std::string(text), Locale(Locale::kEnglish), kDBNumber) != 0) std::abort();
                }
            });
        ListCommitted(root, ids);
        root.Disassociate();
        rows = MasterRows(Records());

        // A window whose layout lists one field object per field, side by side.
        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetResultSet(rows.Get());
        session->AddWindow(*window);
        LayoutObjectListIter list = window->GetLayout().GetObjectList(true);
        if (!list.GetList()) std::abort();
        // Objects are added in field order to a new window's layout, so the drawing loop can use
        // the field number as the object number. Field 2 spans 120 to 178, leaving a gap of 2
        // before the next.
        for (int f = 0; f < kFields; ++f) {
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(float(f * 60), 0, float(f * 60 + 58), 16);
            object.SetFieldSpec(specs[size_t(f)]);
            object.SetNumOfReps(1);
            if (list.GetList()->Add(object, nullptr) < 0) std::abort();
        }

        db = DBBench::OpenSQLite(folder, "WAL", CacheKiB(), "usermodel_draw_bench");
        std::string create = "CREATE TABLE r(id INTEGER PRIMARY KEY";
        for (int f = 0; f < kFields; ++f) create += ", c" + std::to_string(f) + (kTypes[f] == kDBText ? " TEXT" : " REAL");
        // The transaction opened here stays open across all the inserts and ends with the COMMIT
        // below, so filling the table doesn't commit row by row.
        create += "); BEGIN;";
        DBBench::Exec(db, create.c_str(), "usermodel_draw_bench");
        sqlite3_stmt* insert = nullptr;
        std::string sql = "INSERT INTO r VALUES(?1";
        // Parameter 1 is the id, so field f binds to parameter f + 2, up to ?11 for the last
        // field.
        for (int f = 0; f < kFields; ++f) sql += ", ?" + std::to_string(f + 2);
        sql += ")";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long i = 0; i < Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            for (int f = 0; f < kFields; ++f) {
                if (kTypes[f] == kDBText) {
                    const std::string text = TextOf(i, f);
                    // SQLITE_TRANSIENT makes SQLite copy the bytes; the string is gone by the time
                    // the statement is stepped.
                    sqlite3_bind_text(insert, f + 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_double(insert, f + 2, NumberOf(i, f));
                }
            }
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A stepped statement must be reset before it can be bound again for the next record.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "usermodel_draw_bench");
        std::fprintf(stderr, "usermodel_draw_bench: %ld records of %d fields\n", Records(), kFields);
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_DrawingDataOfAListView(benchmark::State& state) {
    Fixture& f = Shared();
    long drawn = 0;
    size_t characters = 0;
    for (auto _ : state) {
        // Cursor and context are built anew for each pass, so their construction is part of the
        // measured time, as it is spread over all the records.
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(f.rows.Get()));
        cursor.BeginIteration();
        // The context is given the cursor once and not rebuilt for each record; moving the cursor
        // with GetNext is what changes the record it draws.
        DrawContextBase context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, cursor);
        DBData value;
        long records = 0;
        while (cursor.GetNext()) {
            for (short o = 0; o < kFields; ++o) {
                // Loading comes first because the two calls after it name no object: they work on
                // the one loaded last.
                context.LoadLayoutObject(o);
                if (context.GetFormattedFieldData(1, value, true) != 0) std::abort();
                characters += value.GetAsText().GetLength();
                context.LoadCurObjAttrs();
            }
            ++records;
        }
        cursor.EndIteration();
        // A pass that stopped early would look fast, so a short count ends the run instead of
        // being reported.
        if (records != Records()) std::abort();
        drawn += records;
    }
    // Using the total after the loop keeps the compiler from discarding the formatting work that
    // produced it.
    benchmark::DoNotOptimize(characters);
    DBBench::Report(state, drawn);
}

void BM_SQLiteSelectWithPrintf(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    // Ids were assigned in writing order, so sorting by id visits the rows as they were inserted.
    // The id comes back as column 0, which is why the loop reads column c + 1.
    if (sqlite3_prepare_v2(f.db, "SELECT * FROM r ORDER BY id", -1, &select, nullptr) != SQLITE_OK) std::abort();
    long drawn = 0;
    size_t characters = 0;
    char buffer[64];
    for (auto _ : state) {
        long records = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < kFields; ++c) {
                if (kTypes[c] == kDBText)
                    characters += size_t(std::snprintf(buffer, sizeof buffer, "%s", sqlite3_column_text(select, c + 1)));
                else
                    characters += size_t(std::snprintf(buffer, sizeof buffer, "%.2f", sqlite3_column_double(select, c + 1)));
            }
            ++records;
        }
        // Rewinds the statement so that the next pass starts again at the first row.
        sqlite3_reset(select);
        if (records != Records()) std::abort();
        drawn += records;
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(characters);
    DBBench::Report(state, drawn);
}

}  // namespace

// One iteration is one full pass over the table, repeated five times, with only aggregates such as
// mean and median reported. The passes only read, so all five see the same data in the shared
// fixture.
#define QX_BULK_BENCHMARK(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_BULK_BENCHMARK(BM_DrawingDataOfAListView);
QX_BULK_BENCHMARK(BM_SQLiteSelectWithPrintf);
