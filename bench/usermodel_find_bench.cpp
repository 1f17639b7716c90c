// Found-set operations through a window's data-entry model on 1,000,000 records (a text of
// two syllable words, indexed by value and by word): a find with one request, a quick find
// of one word over the layout's field, and a sort by the text. Beside each, the engine
// called directly (DBResultSet::Find with the same compiled find or quick find, DBRowSet::Sort
// with the same order), which gives the window's own overhead, and SQLite on the same rows:
// SELECT ... WHERE with LIKE for the word prefix, ORDER BY for the sort (the sorts run once a
// repetition: one takes seconds), and, as the engine answers both finds from its word index,
// SQLite's word index: an FTS5 prefix query (made before the timing).
//
// QX_USERMODEL_FIND_RECORDS sets the number of records (default 1,000,000).

#include "bench/usermodel_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBQuickFind.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

// The environment is read once, on the first call, so the data, the cache sizes and the reported
// rates all rest on the same count.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_USERMODEL_FIND_RECORDS", 1000000);
    return records;
}

// Three KiB a record with a floor of 64 MiB: 1,000,000 records give 3,000,000 KiB, while 10,000
// would give 30,000 and are raised to 65,536. The workspace and SQLite both get this figure, so
// neither side has the larger cache.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 3); }

constexpr DBDataType kTypes[1] = {kDBText};
constexpr unsigned long kIndexes = DBField::kIndexKind0 | DBField::kIndexKind1;
// The word searched for: about one record in 650 holds a word beginning with it.
const char* const kWord = "kalo";

// Spells n as a scrambled number in base 36, lowest digit first. For n = 1 the product modulo
// 50021 is 21375, whose digits are 27, 17 and 16: "dorrosquin". n = 0 gives "kaka", as a third
// syllable is added only when something is left.
std::string SyllableWord(long n) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "bri", "dan",
                                             "fel", "gor", "hin", "jus", "mar", "pel", "quin", "ros", "tan", "wen",
                                             "ar", "el", "is", "on", "ut", "ber", "cal", "dor", "fin", "hal",
                                             "ing", "ton", "ly", "ness", "er", "est"};
    constexpr long k = 36;
    // Words repeat every 50,021 values of n. At the default size the largest n is 6,999,996, whose
    // product is about 1.9e16 and fits a 64-bit long.
    long v = (n * 2654435761L) % 50021;
    std::string word = kSyllables[v % k];
    v /= k;
    word += kSyllables[v % k];
    v /= k;
    // What is left here can reach 38 (50020 / 1296), past the 36 syllables, so the remainder is
    // still needed to stay inside the table.
    if (v > 0) word += kSyllables[v % k];
    return word;
}
// Both words repeat with the same period, so each text comes back every 50,021 records and a sort
// of 1,000,000 meets about 20 copies of each. "kalo" needs the digits 0 and 1 first, which 39 of
// the 50,021 values have; over two words that is at most 78 matching records in each 50,021.
std::string TextOf(long i) { return SyllableWord(i) + " " + SyllableWord(i * 7 + 3); }

// Built once and shared by all the benchmarks. The constructor's steps depend on their order:
// field, records, index, layout, window, request, then the engine's own set and the SQLite copy. A
// failed step aborts, so nothing is measured on half-made data.
struct Fixture : UMBench::Workspace {
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    QXWindowModel* window = nullptr;
    DBResultSetPtr direct;  // the set the engine is called on directly
    sqlite3* db = nullptr;

    Fixture() : Workspace("qxfindwinbenchXXXXXX", CacheKiB()) {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, HBSerialKey<5>(1), kDBText, kIndexes);
        // Fetched only after the field definition has been written through root, since OpenFields
        // takes the field from this catalog.
        catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        DBBench::OpenFields(*catalog, table, kTypes, 1, fields, specs);
        // The callback ignores its column argument because there is one field. The text depends on
        // the record's number alone, which lets the SQLite table below be filled with the same
        // rows.
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int) {
                if (value.SetAsText(TextOf(i), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
            });
        ListCommitted(root, ids);
        root.Disassociate();
        {
            // The index is built after the records exist, for the same two kinds the field was
            // defined with.
            DBIndexSetPtr index;
            (void)index.Reset(*user, table, specs[0].GetFieldKey());
            if (!index || index->IndexAll(kIndexes) != 0) std::abort();
        }
        // A layout on the table with the field on it, for the quick find.
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            // The layout objects live in this block only; the key is declared outside it because
            // the window needs it later.
            QXLayoutCatalog& layouts = user->GetLayoutCatalog();
            QXLayout layout(layouts, KNull);
            if (layout.Create(nullptr) != 0) std::abort();
            // GetLayoutDef gives a const reference, so the cast is what lets the table be set in
            // place. PutLayoutDef must follow the change.
            const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = table;
            layout.PutLayoutDef(false);
            if (!layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600)))) std::abort();
            LayoutObjectListIter list = layout.GetObjectList(true);
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(210), Coord(30));
            // The same field spec that the request, the engine's quick find and the sort use, so
            // all of them work on one field.
            object.SetFieldSpec(specs[0]);
            object.SetNumOfReps(1);
            if (list.GetList()->Add(object, nullptr) != 0) std::abort();
            if (layout.Commit(true, nullptr) != 0) std::abort();
            layoutKey = layout.GetKey();
        }
        if (!file->Flush()) std::abort();

        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        (void)window->SetupDataAccess(table);
        user->AddTableReference(*window, table);
        session->AddWindow(*window);
        // The cast also fails on a null result set. Found() relies on this check and does not
        // repeat it.
        if (!window->GetRequestSet() || !dynamic_cast<DBResultSet*>(window->GetResultSet())) std::abort();
        // One request: the word at the start of a word of the text.
        {
            // The request stays in the window's request set for the whole run: the window's find
            // uses it, and the engine's find compiles its own DBFind from it.
            DBRequestSetPtr requests(window->GetRequestSet());
            DBRequestCursor cursor(requests, DBRow::MakeKey(KBegin));
            DBTransaction transaction;
            if (cursor.Create(transaction, nullptr, true) != 0) std::abort();
            DBData value;
            if (value.SetAsText(std::string(kWord), Locale(Locale::kEnglish), kDBText) != 0) std::abort();
            if (cursor.PutData(transaction, value, specs[0], *fields[0], nullptr, false) != 0) std::abort();
            if (transaction.Commit(nullptr, false, false) != 0) std::abort();
        }
        const HBSerialKey<5> newSet{std::in_place, 0};
        // A set apart from the window's, so the engine benchmarks do not replace the window's
        // found set, nor the window's theirs.
        if (direct.Reset(*user, table, newSet, nullptr, true) != 0 || !direct) std::abort();

        db = DBBench::OpenSQLite(folder, "OFF", CacheKiB(), "usermodel_find_bench");
        // No index is made on t, so the LIKE queries scan the table and ORDER BY has to sort.
        // BEGIN puts all the inserts in one transaction; without it each would commit by itself.
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, t TEXT); BEGIN;", "usermodel_find_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long i = 0; i < Records(); ++i) {
            // Ids start at 1, which SQLiteIds relies on when it counts the ids that are not 0.
            sqlite3_bind_int64(insert, 1, i + 1);
            const std::string t = TextOf(i);
            // The string ends with this pass of the loop while the binding outlasts it, so SQLite
            // is told to take its own copy.
            sqlite3_bind_text(insert, 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "usermodel_find_bench");
        std::fprintf(stderr, "usermodel_find_bench: %ld records\n", Records());
    }

    // One ascending entry on the text field, given alike to the window's sort and the engine's.
    DBSortSpec ByText() const {
        DBSortSpec order;
        DBSortSpec::Entry entry;
        entry.mSortOrder = DBSortSpec::kAscending;
        entry.SetFieldSpec(specs[0]);
        order.mVector.push_back(entry);
        return order;
    }
    long long Found() const { return window->GetResultSet()->GetRowCount(); }
};

// The first call builds everything, which takes long. Benchmarks therefore call it before their
// timed loop.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Zero means success. Anything else ends the process, so a failed operation cannot show up as a
// fast one.
void Check(const DBError& error, const char* what) {
    if (error == 0) return;
    std::fprintf(stderr, "usermodel_find_bench: %s failed with %d\n", what, int(error));
    std::abort();
}

void BM_WindowFind(benchmark::State& state) {
    Fixture& f = Shared();
    long long found = 0;
    for (auto _ : state) {
        Check(f.window->GetDataEntryModel().FindRecords(false, false), "find");
        found = f.Found();
    }
    // The count from the last pass, shown so that the finds can be compared by result as well as
    // by time.
    state.counters["found"] = double(found);
    // The work reported is the records in the table, not those found: 3 iterations over 1,000,000
    // records count as 3,000,000.
    DBBench::Report(state, long(state.iterations()) * Records());
}

void BM_EngineFind(benchmark::State& state) {
    Fixture& f = Shared();
    long long found = 0;
    for (auto _ : state) {
        // The find is made and parsed anew in each pass, so compiling the request is part of the
        // measured time.
        DBFind find(*f.user, f.table);
        Check(find.Parse(DBRequestSetPtr(f.window->GetRequestSet())), "parse");
        Check(f.direct->Find(find), "engine find");
        found = f.direct->GetRowCount();
    }
    state.counters["found"] = double(found);
    DBBench::Report(state, long(state.iterations()) * Records());
}

void BM_WindowQuickFind(benchmark::State& state) {
    Fixture& f = Shared();
    // Converted once, outside the loop, so the timing starts from a ready string.
    unistring word;
    word.AppendAscii(kWord);
    long long found = 0;
    for (auto _ : state) {
        Check(f.window->GetDataEntryModel().QuickFind(word), "quick find");
        found = f.Found();
    }
    state.counters["found"] = double(found);
    DBBench::Report(state, long(state.iterations()) * Records());
}

void BM_EngineQuickFind(benchmark::State& state) {
    Fixture& f = Shared();
    unistring word;
    word.AppendAscii(kWord);
    long long found = 0;
    for (auto _ : state) {
        DBQuickFind quick(*f.user, Locale(f.user->GetLocale()), f.table);
        // The field is named here directly, whereas the window's quick find is given only the word
        // and works over its layout.
        quick.AddFieldSpec(f.specs[0]);
        Check(quick.ParseString(word), "quick parse");
        Check(f.direct->Find(quick), "engine quick find");
        found = f.direct->GetRowCount();
    }
    state.counters["found"] = double(found);
    DBBench::Report(state, long(state.iterations()) * Records());
}

void BM_WindowSort(benchmark::State& state) {
    Fixture& f = Shared();
    DataEntryModel& model = f.window->GetDataEntryModel();
    // The window is shared, and an earlier find may have left it with only a few records. Finding
    // all first makes the sort cover the whole table.
    Check(model.FindAllRecords(), "find all");
    const DBSortSpec order = f.ByText();
    for (auto _ : state) {
        Check(model.SortRecords(false, &order), "sort");
        state.PauseTiming();
        // Takes the order off again, untimed, so the next sort does not start from a sorted set.
        Check(model.UnsortRecords(), "unsort");
        state.ResumeTiming();
    }
    DBBench::Report(state, long(state.iterations()) * Records());
}

void BM_EngineSort(benchmark::State& state) {
    Fixture& f = Shared();
    // Does for the engine's set what finding all does for the window: the earlier finds narrowed
    // it.
    f.direct->IncludeAll(true);
    const DBSortSpec order = f.ByText();
    for (auto _ : state) {
        Check(f.direct->Sort(order, true), "engine sort");
        state.PauseTiming();
        f.direct->ClearOrder(false);
        state.ResumeTiming();
    }
    DBBench::Report(state, long(state.iterations()) * Records());
}

// Prepares the statement once and times only the stepping through its rows. Each row's id is read
// and adds 1 when it is not 0, so ids 4, 9 and 12 give a count of 3.
void SQLiteIds(benchmark::State& state, const char* sql) {
    Fixture& f = Shared();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(f.db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    long long found = 0;
    for (auto _ : state) {
        // Set back in each pass, so the counter shows the rows of one run and not their sum.
        found = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) found += sqlite3_column_int64(statement, 0) != 0;
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.counters["found"] = double(found);
    DBBench::Report(state, long(state.iterations()) * Records());
}

// The first pattern takes a word at the start of the text, the second one after a space: "kaloru
// dan" and "dan kaloru" match, "mikalo dan" does not.
void BM_SQLiteWhereWordPrefix(benchmark::State& state) {
    SQLiteIds(state, "SELECT id FROM r WHERE t LIKE 'kalo%' OR t LIKE '% kalo%'");
}
// The quick find's words match at the start of a word, as one LIKE over the text.
void BM_SQLiteWhereLike(benchmark::State& state) { SQLiteIds(state, "SELECT id FROM r WHERE ' ' || t LIKE '% kalo%'"); }
void BM_SQLiteOrderBy(benchmark::State& state) { SQLiteIds(state, "SELECT id FROM r ORDER BY t"); }
// A find's word prefix and a quick find's word both match words that begin with it: one
// FTS5 prefix query through SQLite's word index.
void BM_SQLiteFTS5WordPrefix(benchmark::State& state) {
    // The static makes the index once for all repetitions. It must exist before SQLiteIds prepares
    // its query, which names the table w.
    static const bool made = [] {
        // The FTS5 table reads its text from r and keeps no copy, so it starts with nothing
        // indexed until 'rebuild' goes through r's rows. Its rowid is r's id.
        DBBench::Exec(Shared().db,
                      "CREATE VIRTUAL TABLE IF NOT EXISTS w USING fts5(t, content='r', content_rowid='id');"
                      "INSERT INTO w(w) VALUES('rebuild');",
                      "usermodel_find_bench");
        return true;
    }();
    benchmark::DoNotOptimize(made);
    SQLiteIds(state, "SELECT rowid FROM w WHERE w MATCH 'kalo*'");
}

}  // namespace

// The iteration count is fixed for each repetition and only the aggregates of the five are
// printed, so a find registered with 3 runs 15 times. Wall time is measured.
#define QX_FIND_BENCHMARK(name, iterations)                                                                \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(iterations)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true)
QX_FIND_BENCHMARK(BM_WindowFind, 3);
QX_FIND_BENCHMARK(BM_EngineFind, 3);
QX_FIND_BENCHMARK(BM_SQLiteWhereWordPrefix, 3);
QX_FIND_BENCHMARK(BM_WindowQuickFind, 3);
QX_FIND_BENCHMARK(BM_EngineQuickFind, 3);
QX_FIND_BENCHMARK(BM_SQLiteWhereLike, 3);
QX_FIND_BENCHMARK(BM_SQLiteFTS5WordPrefix, 3);
// One iteration a repetition, so each sort is timed five times in all.
QX_FIND_BENCHMARK(BM_WindowSort, 1);
QX_FIND_BENCHMARK(BM_EngineSort, 1);
QX_FIND_BENCHMARK(BM_SQLiteOrderBy, 1);
