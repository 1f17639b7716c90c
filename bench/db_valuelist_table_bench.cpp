// Value lists served from temporary tables, beside SQLite doing the same with its own
// temporary tables:
// - making the iterator of a 10,000-line custom list with a sort order (the list's text
//   split into a temporary table of the file user, sorted by the English collation keys),
//   beside SQLite creating a temporary table, inserting the 10,000 lines in one
//   transaction and selecting them ordered;
// - making the iterator of an unchanged list of an external table again (the cached table
//   reused: one stamp check and a walk of its 10,000 rows), beside SQLite selecting its
//   temporary table again;
// - sorting 1,000,000 records by a custom list of 100 values (the sort tree built from
//   each record's place in the list, then walked), beside SQLite ordering the records by
//   the rank a joined table of the list's values gives them.
// Both are warm, with the same cache size, and neither syncs. Left different: the engine
// sorts the lines by their English collation keys, SQLite by its binary collation.
//
// QX_VALUELIST_TABLE_BENCH_RECORDS sets the number of sorted records (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Report;
using DBBench::StoredProxy;

// Read once, so the cache size, the records written and the counts checked after each sort agree.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_VALUELIST_TABLE_BENCH_RECORDS", 1000000);
    return records;
}
constexpr long kLines = 10000;
constexpr long kRanked = 100;
// Half a KiB of cache for each record, but never less than 64 MiB. A million records give 500,000
// KiB; below 131,072 records the floor of 65,536 KiB applies. Both databases are opened with this
// size.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) / 2); }

const HBSerialKey<5> kTable(129), kForeign(130);

std::string Line(long i) { return "line " + std::to_string((i * 7919) % 100003); }
// The number is taken modulo 107, so word0 to word99 are in the ranked list and word100 to word106
// are not. The unlisted ones make the sort place records that have no rank.
std::string Word(long i) { return "word" + std::to_string(i % (kRanked + 7)); }  // 7 of them not listed

// The external source: the lines, written into the temporary table.
class LinesSource : public DBForeignDataSource {
public:
    // Connecting and looking up a table always succeed, as there is no real source behind this.
    // Only the loading of the values does any work.
    DBError Connect() override { return 0; }
    bool IsConnected() const override { return true; }
    DBError LookupTable(const HBSerialKey<5>&) override { return 0; }
    // Fills the temporary table it is given with one row per line, writing the text into the first
    // field. The second field is ignored.
    DBError LoadValueList(const DBValueList&, const DBFileUser& user, const HBSerialKey<5>& table,
                          const DBFieldSpec& first, const DBFieldSpec&, const HBSerialKey<5>&) override {
        // Counted before anything can fail, so every attempt to load shows, not only the ones that
        // succeed.
        ++mLoads;
        DBRecordSetPtr set;
        if (set.Reset(user, table) != 0) return 106;
        DBRecordCursor cursor(set, DBRow::MakeKey(KBegin));
        const DBField field(user, first);
        // One transaction spans all rows and is committed once at the end.
        DBTransaction transaction(true);
        DBData value;
        for (long i = 0; i < kLines; ++i) {
            // Each pass creates a row and then puts its text through the same cursor, so the order
            // of the two calls matters.
            if (cursor.Create(transaction, nullptr, false) != 0) std::abort();
            value.SetAsText(Line(i), user.GetLocale(), kDBText);
            if (cursor.PutData(transaction, value, first, field, nullptr, false) != 0) std::abort();
        }
        // The result of the commit is the result of the whole load.
        return transaction.Commit(nullptr, false, false);
    }
    // The benchmark of the cached list compares this before and after its loop to prove that the
    // table was reused.
    int mLoads = 0;
};

// A stored proxy that also names an external data source, which leads a list of this table to
// LinesSource. The source is held by reference and has to outlive the proxy.
class ForeignProxy : public StoredProxy {
public:
    ForeignProxy(const DBFileUser& user, const HBSerialKey<5>& table, DBForeignDataSource& source)
        : StoredProxy(user, table), mSource(source) {}
    DBForeignDataSource* GetForeignDataSource() const override { return &mSource; }
    DBForeignDataSource& mSource;
};

// The stored tables' proxies; temporary tables get the session's.
class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    // The sorted list and the external list keep their lines in temporary tables, so these keys
    // must reach the base class. Any other key that is not one of the two stored tables gives
    // null.
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        if (table == kTable) return mProxy;
        if (table == kForeign) return mForeign;
        return DBTableProxy::IsTempTableId(table) ? DBFileUser::GetTableProxy(table) : nullptr;
    }
    // Borrowed pointers; the fixture owns both proxies and sets these before any table is opened.
    DBTableProxy* mProxy = nullptr;
    DBTableProxy* mForeign = nullptr;
};

// Declared ahead because the fixture's constructor uses it.
[[noreturn]] void Fail(const char* what);

// Holds the stored records, the three value lists and the SQLite copy of the same data. The source
// is declared before the proxy that refers to it, so it is also the later of the two to be
// destroyed.
struct Fixture {
    std::string folder;
    DBBench::GrantingLockManager locks;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    RefCountedObjPtr<User> user;
    std::unique_ptr<StoredProxy> proxy;
    LinesSource source;
    std::unique_ptr<ForeignProxy> foreign;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    DBRecordSetPtr set;
    HBSerialKey<5> sortedLines, externalLines, ranks;
    HBPosition root;
    // Handed to every iterator that Make creates, so it has to live as long as they do.
    CursorTest::ScriptedCursor cursor;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    Fixture() {
        folder = DBBench::MakeFolder("qxvaluelisttablebenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        DBLockManager::Install(&locks);
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = new User(Locale(Locale::kEnglish), &session, dbFile.get());
        proxy = std::make_unique<StoredProxy>(*user, kTable);
        foreign = std::make_unique<ForeignProxy>(*user, kForeign, source);
        // The field catalog and the lists below look up their tables through the user, so the
        // proxies are registered first.
        user->mProxy = proxy.get();
        user->mForeign = foreign.get();
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        static constexpr DBDataType kTypes[1] = {kDBText};
        // Both tables get one text field with serial 1. The external list names it in the foreign
        // table, and the sort uses it in the other.
        for (const HBSerialKey<5>* table : {&kTable, &kForeign}) {
            DBBench::MarkFieldCatalog(root, *table);
            DBBench::DefineField(root, *table, HBSerialKey<5>(1), kDBText);
        }
        catalog = new DBFieldCatalog(*user, kTable, false);
        DBBench::OpenFields(*catalog, kTable, kTypes, 1, fields, specs);
        std::fprintf(stderr, "db_valuelist_table_bench: writing %ld records\n", Records());
        // Steps of 31 mix the words so that the records do not lie in list order: records 0, 1 and
        // 4 get word0, word31 and word17 (124 less 107).
        const std::vector<uint64_t> ids = DBBench::WriteRecords(
            root, *user, kTable, specs, kTypes, Records(), [&](DBData& value, long i, int) {
                if (value.SetAsText(Word((i * 31) % 1000003), user->GetLocale(), kDBText) != 0) std::abort();
            });
        // The writing gives back the record numbers, and the master set needs them before the
        // record set is made from the proxy below.
        for (uint64_t id : ids) proxy->mMaster->Add(HBSerialKey<9>(id));
        if (set.Reset(*user, kTable, *proxy) != 0) Fail("the record set");

        std::u16string lines, words;
        for (long i = 0; i < kLines; ++i) {
            const std::string line = Line(i);
            // The separator goes before each line but the first, so there is no empty line at the
            // end and the list has exactly 10,000.
            if (i) lines += u'\n';
            lines.append(line.begin(), line.end());
        }
        // The ranked words in an order of their own: 37 steps round the hundred.
        for (long i = 0; i < kRanked; ++i) {
            // 37 and 100 share no factor, so each word comes once: word0, word37, word74, word11
            // and so on. This order is neither alphabetical nor numeric, so sorting by the list
            // cannot be mistaken for sorting by text.
            const std::string word = "word" + std::to_string((i * 37) % kRanked);
            if (i) words += u'\n';
            words.append(word.begin(), word.end());
        }
        ValueListTest::StoredDefinition sorted;
        sorted.SortedBy(Locale::kEnglish);
        sortedLines = ValueListTest::StoreValueList(*user, u"Lines", sorted, lines);
        // Stored with the default definition and no sort order, because the order of the words is
        // itself the ranking.
        ranks = ValueListTest::StoreValueList(*user, u"Ranks", {}, words);
        ValueListTest::StoredDefinition external;
        external.type = DBValueList::kFieldValues;
        // The same number as kForeign, whose proxy carries the data source; field 1 is the one
        // defined for it above.
        external.table = 130;
        external.field = 1;
        externalLines = ValueListTest::StoreValueList(*user, u"External", external);
        // An unknown key stands for a list that could not be stored.
        if (sortedLines == KUnknown || ranks == KUnknown || externalLines == KUnknown) Fail("storing the lists");
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", CacheKiB(), "db_valuelist_table_bench");
        // The primary key on the text gives the rank table an index, which the join uses to find
        // the rank of each record.
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, t TEXT); CREATE TABLE rank(v TEXT PRIMARY KEY, "
                          "pos INTEGER); BEGIN;", "db_valuelist_table_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long i = 0; i < Records(); ++i) {
            // Must stay the same expression as in the engine's load, or the two sides would sort
            // different data.
            const std::string t = Word((i * 31) % 1000003);
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        if (sqlite3_prepare_v2(db, "INSERT INTO rank VALUES(?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long i = 0; i < kRanked; ++i) {
            // Same sequence as the engine's list, with the position i as the rank: word37 gets 1
            // and word74 gets 2.
            const std::string word = "word" + std::to_string((i * 37) % kRanked);
            sqlite3_bind_text(insert, 1, word.data(), int(word.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, i);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The temporary table is left empty here; FillLines puts the rows in.
        DBBench::Exec(db, "COMMIT; CREATE TEMP TABLE lines(x TEXT);", "db_valuelist_table_bench");
#endif
        std::fprintf(stderr, "db_valuelist_table_bench: %ld records\n", Records());
    }

    // Makes an iterator for a stored list, and this is the step the benchmarks are about, since
    // the temporary table is built or reused in it. The list is made from its key each time, and
    // no related table is named.
    DBValueListIterPtr Make(const HBSerialKey<5>& list) {
        HBSerialKey<5> none{std::in_place, 0};
        none = KUnknown;
        return DBValueListIterPtr(DBValueList(*user, list), cursor, none, kDBText, Locale(Locale::kEnglish), true,
                                  true);
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "db_valuelist_table_bench: %s failed\n", what);
    std::abort();
}

// Walks from the start and counts the values. It does not look at the iterator's error, so callers
// check that first and compare the count afterwards.
long WalkAll(DBValueListIter& iter) {
    DBData value;
    long n = 0;
    iter.GetBegin(*iter.GetCursor(), true);
    while (iter.GetNextPrimary(value)) ++n;
    return n;
}

// Each iteration makes the iterator and walks it once, so splitting, sorting and reading the lines
// are all timed.
void BM_CustomList10kSorted(benchmark::State& state) {
    Fixture& f = Shared();
    long made = 0;
    for (auto _ : state) {
        DBValueListIterPtr iter = f.Make(f.sortedLines);
        // Prints the code first, because Fail names only the step that went wrong.
        if (iter->GetError() != 0) std::fprintf(stderr, "error %d\n", int(iter->GetError().Code()));
        if (iter->GetError() != 0 || WalkAll(*iter) != kLines) Fail("the sorted custom list");
        made += kLines;
    }
    Report(state, made);
}

void BM_ExternalListCached(benchmark::State& state) {
    Fixture& f = Shared();
    { DBValueListIterPtr first = f.Make(f.externalLines); }  // loads the cached table
    // Taken after the first iterator has loaded the table, so any further load during the timed
    // loop shows as a difference.
    const int loads = f.source.mLoads;
    long made = 0;
    for (auto _ : state) {
        DBValueListIterPtr iter = f.Make(f.externalLines);
        // The walk is part of each pass, so the measured time covers both the check of the cached
        // table and the reading of its rows.
        if (iter->GetError() != 0 || WalkAll(*iter) != kLines) std::abort();
        made += kLines;
    }
    if (f.source.mLoads != loads) std::abort();  // every one from the cache
    Report(state, made);
}

// Sorts the whole record set by the place of each word in the ranked list, then walks it with a
// cursor.
void BM_SortByCustomList1M(benchmark::State& state) {
    Fixture& f = Shared();
    DBSortSpec spec;
    DBSortSpec::Entry entry;
    entry.mFieldSpec = f.specs[0];
    // Naming a value list in the entry is what makes the sort follow the list and not the text of
    // the field.
    entry.mValueListKey = f.ranks;
    spec.mVector.push_back(entry);
    long walked = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        if (f.set->Sort(spec, true) != 0) std::abort();
        std::unique_ptr<DBCursor> cursor = f.set->MakeCursor();
        long n = 0;
        while (cursor->GetNext()) sum += cursor->GetRowKey().GetSerialKeyValue(), ++n;
        // Records whose word is not in the list must still appear, so the count has to equal all
        // records.
        if (n != Records()) std::abort();
        walked += n;
    }
    benchmark::DoNotOptimize(sum);
    Report(state, walked);
}

#ifdef QX_HAVE_SQLITE
// Prepares, runs and finalizes a query and returns its row count. An error also ends the loop, and
// callers notice it by the count.
long Step(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    long n = 0;
    int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) sum += sqlite3_column_bytes(statement, 0), ++n;
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(statement);
    return n;
}

// Empties the table before filling it, so repeated calls leave 10,000 rows and do not pile up. The
// inserts share one transaction.
void FillLines(sqlite3* db) {
    DBBench::Exec(db, "DELETE FROM lines; BEGIN;", "db_valuelist_table_bench");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO lines VALUES(?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
    for (long i = 0; i < kLines; ++i) {
        const std::string line = Line(i);
        sqlite3_bind_text(insert, 1, line.data(), int(line.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    DBBench::Exec(db, "COMMIT;", "db_valuelist_table_bench");
}

// Deleting the old lines, inserting the new ones and the ordered query are all timed. Creating the
// temporary table is not, as the fixture did that once.
void BM_SQLiteTempTable10kSorted(benchmark::State& state) {
    Fixture& f = Shared();
    long made = 0;
    for (auto _ : state) {
        FillLines(f.db);
        if (Step(f.db, "SELECT x FROM lines ORDER BY x") != kLines) std::abort();
        made += kLines;
    }
    Report(state, made);
}

// Filled once ahead of the timed loop, in the same way as the engine's cached table is loaded
// ahead of its own.
void BM_SQLiteTempTableReselected(benchmark::State& state) {
    Fixture& f = Shared();
    FillLines(f.db);
    long made = 0;
    for (auto _ : state) {
        if (Step(f.db, "SELECT x FROM lines") != kLines) std::abort();
        made += kLines;
    }
    Report(state, made);
}

void BM_SQLiteOrderByJoinedRank1M(benchmark::State& state) {
    Fixture& f = Shared();
    long walked = 0;
    for (auto _ : state) {
        // The left join keeps records whose word has no rank, and NULLS LAST puts them behind the
        // ranked ones. The text then orders records of equal rank, which also groups word100 to
        // word106 at the end.
        const long n = Step(f.db, "SELECT r.id FROM r LEFT JOIN rank k ON k.v = r.t ORDER BY k.pos NULLS LAST, r.t");
        if (n != Records()) std::abort();
        walked += n;
    }
    Report(state, walked);
}
#endif

}  // namespace

// Five repetitions with only the aggregates printed, so the median can be read without the noise
// of single runs.
#define QX_MEDIAN_OF_FIVE(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)

QX_MEDIAN_OF_FIVE(BM_CustomList10kSorted);
QX_MEDIAN_OF_FIVE(BM_ExternalListCached);
QX_MEDIAN_OF_FIVE(BM_SortByCustomList1M);
#ifdef QX_HAVE_SQLITE
QX_MEDIAN_OF_FIVE(BM_SQLiteTempTable10kSorted);
QX_MEDIAN_OF_FIVE(BM_SQLiteTempTableReselected);
QX_MEDIAN_OF_FIVE(BM_SQLiteOrderByJoinedRank1M);
#endif
