// Finds from typed requests on a local file of 1,000,000 records (a number, three texts of
// syllable words, a date) beside SQLite on the same rows: three typical requests (a range
// of numbers, a word, an omitted range of dates) typed into a window's request set in a
// transaction, committed, parsed and run, against SQLite preparing and stepping the same
// question without and with indexes; the typing and parsing alone; and a quick find of
// three words over the five fields against an FTS5 MATCH over the same columns. The
// engine's indexes are built before the timing (SQLite's likewise).
//
// Both are warm, with the same cache size, and neither syncs; each SQLite question is one
// statement, so one read transaction per find. Left different: SQLite compares text by
// its own rules, the engine by its language's text rules; the engine's typing commits its
// request records into the file's cache, which SQLite has no counterpart of.
//
// QX_REQUEST_BENCH_RECORDS sets the number of records (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBQuickFind.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Report;

// The value is read once and kept, so the rows written, the cache size and the searched totals
// agree for the whole run.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_REQUEST_BENCH_RECORDS", 1000000);
    return records;
}
// The same figure goes to the engine and to SQLite. It is 4 KiB a record with a floor of 65,536
// KiB, which holds up to 16,384 records; 1,000,000 records give 4,000,000 KiB.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 4); }

constexpr int kFields = 5;
// Position f means the same field in kTypes, kIndexes, ValueOf, specs and fields, and its stored
// key is f + 1. A change of order must also reach TextOf, the field numbers in TypeRequests and
// the columns of the SQLite table.
constexpr DBDataType kTypes[kFields] = {kDBNumber, kDBText, kDBDate, kDBText, kDBText};
constexpr unsigned long kIndexes[kFields] = {DBField::kIndexKind0, DBField::kIndexKind0 | DBField::kIndexKind1,
                                             DBField::kIndexKind0, DBField::kIndexKind0 | DBField::kIndexKind1,
                                             DBField::kIndexKind0 | DBField::kIndexKind1};

// Makes a repeatable word from n, which must not be negative because the remainders index the
// table. The product is reduced to 0..50020 and read as base-36 digits, lowest first. For n = 1
// the remainder is 21375, whose digits 27, 17 and 16 give "dorrosquin"; n = 0 gives "kaka".
std::string SyllableWord(long n) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "bri", "dan",
                                             "fel", "gor", "hin", "jus", "mar", "pel", "quin", "ros", "tan", "wen",
                                             "ar", "el", "is", "on", "ut", "ber", "cal", "dor", "fin", "hal",
                                             "ing", "ton", "ly", "ness", "er", "est"};
    // Must equal the number of syllables in the table above.
    constexpr long k = 36;
    long v = (n * 2654435761L) % 50021;
    std::string word = kSyllables[v % k];
    v /= k;
    word += kSyllables[v % k];
    v /= k;
    // After two divisions v is 0 to 38. Zero leaves a word of two syllables, and the remainder is
    // still needed because 36 to 38 would run past the table.
    if (v > 0) word += kSyllables[v % k];
    return word;
}
// 7919 and 100003 share no factor, so each run of 100,003 records takes every number from 0 to
// 100002 once. The typed range 20000...30000 therefore matches 10,001 of every 100,003 records,
// about a tenth.
long NumberOf(long i) { return (i * 7919) % 100003; }
// Two words with a space between them, so a search for a word start has to look at the start of
// the text and after the space. The salt gives fields 1, 3 and 4 different words in the same
// record.
std::string TextOf(long i, int f) {
    const long salt = f == 1 ? 0 : f == 3 ? 11 : 23;
    return SyllableWord(i + salt * 1000003) + " " + SyllableWord(i * 7 + 3 + salt);
}
// 104729 shares no factor with 10000, so each run of 10,000 records takes every day once, from
// 1/1/2000 to 5/18/2027. The year 2010 then covers 365 of every 10,000 records.
int DayOf(long i) { return int((i * 104729) % 10000); }
// Turns days since 1/1/2000 into month/day/year by taking off whole years, then whole months. Day
// 60 loses 31 for January and 29 for the leap February, which leaves 3/1/2000; day 366 is
// 1/1/2001. In both loops the length is taken for the current year or month before the counter
// moves on.
std::string DateText(int day) {
    int y = 2000, d = day;
    auto leap = [](int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
    while (d >= (leap(y) ? 366 : 365)) d -= leap(y++) ? 366 : 365;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 0;
    while (d >= lengths[m] + (m == 1 && leap(y))) d -= lengths[m] + (m == 1 && leap(y)), ++m;
    return std::to_string(m + 1) + "/" + std::to_string(d + 1) + "/" + std::to_string(y);
}
#ifdef QX_HAVE_SQLITE
// SQLite keeps the date as text, so it needs year first and two-digit parts for BETWEEN to follow
// the calendar. 3/1/2000 becomes 2000-03-01.
std::string IsoDate(int day) {
    const std::string us = DateText(day);
    const size_t a = us.find('/'), b = us.rfind('/');
    auto two = [](const std::string& s) { return s.size() == 1 ? "0" + s : s; };
    return us.substr(b + 1) + "-" + two(us.substr(0, a)) + "-" + two(us.substr(a + 1, b - a - 1));
}
#endif
// The one source of the engine's field values. The SQLite insert calls the same generators, so
// both sides hold the same rows and their "found" counters can be compared.
std::string ValueOf(long i, int f) {
    return f == 0 ? std::to_string(NumberOf(i)) : f == 2 ? DateText(DayOf(i)) : TextOf(i, f);
}

const HBKey<1> kNewSerial{std::in_place, 0};
const HBSerialKey<5> kNewList{std::in_place, 0};

// Builds both databases once, from the same generators, and keeps them open for all the
// benchmarks. Any failed step aborts, since timings over a partly built table would mean nothing.
struct Fixture : DBBench::Database {
    std::string folder;
    std::unique_ptr<DBBench::StoredProxy> proxy;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    HBSerialKey<5> table{129};
    HBPosition root;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    Fixture() {
        folder = DBBench::MakeFolder("qxrequestbenchXXXXXX");
        // The engine has to run before the database is created, and the proxy, catalog and field
        // steps below use the user and file which that leaves behind.
        DBBench::StartEngine(CacheKiB());
        CreateDatabase(folder);
        proxy = std::make_unique<DBBench::StoredProxy>(*user, table);
        user->mProxy = proxy.get();
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        // The field definitions are stored before the catalog is made and the fields are opened
        // from it; OpenFields fills fields and specs in the order of kTypes.
        for (int f = 0; f < kFields; ++f)
            DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f], kIndexes[f]);
        catalog = new DBFieldCatalog(*user, table, false);
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                // The text is read under the user's locale, so the month/day/year form from
                // DateText has to suit that locale.
                if (value.SetAsText(ValueOf(i, f), user->GetLocale(), kTypes[f]) != 0) std::abort();
            });
        DBBench::ListCommitted(*file, table, ids, *proxy);
        // Runs after the records are written and listed, so that one IndexAll per field covers
        // them all and no indexing falls inside a timed loop.
        for (int f = 0; f < kFields; ++f) {
            DBIndexSetPtr set;
            (void)set.Reset(*user, table, specs[size_t(f)].GetFieldKey());
            if (!set || set->IndexAll(kIndexes[f]) != 0) std::abort();
        }
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", CacheKiB(), "db_request_bench");
        // The BEGIN here and the COMMIT after the loop put all the inserts into one transaction.
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, n INTEGER, t TEXT, d TEXT, t2 TEXT, t3 TEXT); BEGIN;",
                      "db_request_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?,?,?,?,?)", -1, &insert, nullptr) != SQLITE_OK)
            std::abort();
        for (long i = 0; i < Records(); ++i) {
            // Ids start at 1, so record i of the generators is row i + 1.
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, NumberOf(i));
            const std::string t = TextOf(i, 1), d = IsoDate(DayOf(i)), t2 = TextOf(i, 3), t3 = TextOf(i, 4);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the strings may go at the end of
            // each pass.
            sqlite3_bind_text(insert, 3, t.data(), int(t.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, d.data(), int(d.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, t2.data(), int(t2.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, t3.data(), int(t3.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A stepped statement must be reset before its parameters can be bound again.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "db_request_bench");
#endif
        std::fprintf(stderr, "db_request_bench: %ld records\n", Records());
    }

    // Types the three requests into a new request set and commits them.
    DBRequestSetPtr TypeRequests() {
        // Each call opens its own set, so an iteration does not find the requests typed by an
        // earlier one. The steps for a request run in order: Create makes the row, the omit state
        // is set on it where wanted, then PutData stores the value.
        DBRequestSetPtr set;
        if (set.Reset(*user, table, kNewSerial) != 0) std::abort();
        DBTransaction transaction;
        DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
        const struct {
            int field;
            const char* text;
            bool omit;
        } typed[] = {{0, "20000...30000", false}, {1, "brika", false}, {2, "1/1/2010...12/31/2010", true}};
        // The first two requests add records and the third takes them away: (number in range OR
        // word) AND NOT date in 2010, as kThreeScan writes it.
        for (const auto& request : typed) {
            if (cursor.Create(transaction, nullptr, true) != 0) std::abort();
            if (request.omit && cursor.SetOmitState(transaction, false, true) != 0) std::abort();
            DBData value;
            if (value.SetAsText(std::string(request.text), user->GetLocale(), kTypes[request.field]) != 0) std::abort();
            const DBFieldSpec& spec = specs[size_t(request.field)];
            if (cursor.PutData(transaction, value, spec, *fields[size_t(request.field)], nullptr, false) != 0)
                std::abort();
        }
        // One commit covers all three requests, and it comes before the callers parse the set.
        if (transaction.Commit(nullptr, false, false) != 0) std::abort();
        return set;
    }
};

// The first benchmark to call this pays for building the fixture, before its timed loop starts.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Times the whole path: typing, commit, parse and the find into a temporary list. Finding nothing
// is accepted as a result; other errors abort.
void BM_TypeParseAndRunThreeRequests(benchmark::State& state) {
    Fixture& fx = Shared();
    long long found = 0;
    long searched = 0;
    for (auto _ : state) {
        DBRequestSetPtr set = fx.TypeRequests();
        DBFind find;
        if (find.Parse(set) != 0) std::abort();
        // Declared before result, so it is destroyed after the list that is tied to it.
        HBTempPosition node(fx.user->GetTempFile());
        DBRidList result(node, KBegin, false);
        const DBError error = find.Find(result);
        if (error != 0 && error != DBFind::kNothingFound) std::abort();
        found = result.GetCount();
        // Counts the whole table for each find, so the reported rate is records searched, not
        // records found.
        searched += Records();
    }
    state.counters["found"] = double(found);
    Report(state, searched);
}

// The same start as the full run without Find, so the difference between the two is the cost of
// the search. The check for three rows shows that each request reached the parsed find.
void BM_TypeAndParseThreeRequests(benchmark::State& state) {
    Fixture& fx = Shared();
    long searched = 0;
    for (auto _ : state) {
        DBRequestSetPtr set = fx.TypeRequests();
        DBFind find;
        if (find.Parse(set) != 0 || find.mRows.size() != 3) std::abort();
        searched += Records();
    }
    Report(state, searched);
}

void BM_QuickFindThreeWords(benchmark::State& state) {
    Fixture& fx = Shared();
    long long found = 0;
    long searched = 0;
    unistring words;
    words.AppendAscii("bri dan ne");
    for (auto _ : state) {
        // Made anew in each iteration, so adding the five fields and parsing the words are timed
        // with the find. The fields are added before the words are parsed.
        DBQuickFind quick(*fx.user, fx.user->GetLocale(), fx.table);
        for (const DBFieldSpec& spec : fx.specs) quick.AddFieldSpec(spec);
        if (quick.ParseString(words) != 0 || quick.mWords.size() != 3) std::abort();
        DBResultSetPtr set;
        if (set.Reset(*fx.user, fx.table, kNewList, nullptr, false) != 0) std::abort();
        const DBError error = set->Find(quick);
        if (error != 0 && error != DBFind::kNothingFound) std::abort();
        found = set->GetRowCount();
        searched += Records();
    }
    state.counters["found"] = double(found);
    Report(state, searched);
}

BENCHMARK(BM_TypeParseAndRunThreeRequests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeAndParseThreeRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuickFindThreeWords)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_SQLITE
// Prepares and steps the statement once per iteration, as a typed find is read anew.
void SQLiteIds(benchmark::State& state, const std::string& sql, const char* index) {
    Fixture& fx = Shared();
    // Runs before the timed loop. The IF NOT EXISTS clauses and the count of w_docsize let a
    // second call leave the finished indexes as they are.
    if (index) DBBench::Exec(fx.db, index, "db_request_bench");
    long searched = 0;
    int64_t found = 0;
    for (auto _ : state) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(fx.db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "db_request_bench: %s: %s\n", sql.c_str(), sqlite3_errmsg(fx.db));
            std::abort();
        }
        found = 0;
        while (sqlite3_step(select) == SQLITE_ROW) ++found;
        sqlite3_finalize(select);
        searched += Records();
    }
    state.counters["found"] = double(found);
    Report(state, searched);
}

// The two LIKE patterns cover the first word of the text and a later one. A word starts with
// "brika" when its remainder in SyllableWord is 8 + 1296m, which holds for 39 of the 50,021
// remainders.
const std::string kThreeScan =
    "SELECT id FROM r WHERE (n BETWEEN 20000 AND 30000 OR t LIKE 'brika%' OR t LIKE '% brika%') "
    "AND NOT (d BETWEEN '2010-01-01' AND '2010-12-31')";
// Joins one AND group per word, each trying five columns with two patterns, 30 LIKE tests in all.
// "WHERE 1" lets every group start with AND. The group for "ne" also accepts words that begin with
// "ness".
const std::string kQuickScan = [] {
    std::string sql = "SELECT id FROM r WHERE 1";
    for (const char* w : {"bri", "dan", "ne"}) {
        sql += " AND (";
        const char* sep = "";
        for (const char* c : {"t", "t2", "t3", "CAST(n AS TEXT)", "d"}) {
            sql += std::string(sep) + c + " LIKE '" + w + "%' OR " + c + " LIKE '% " + w + "%'";
            sep = " OR ";
        }
        sql += ")";
    }
    return sql;
}();

void BM_SQLiteScanThreeRequests(benchmark::State& s) { SQLiteIds(s, kThreeScan, nullptr); }
void BM_SQLiteScanQuickFindThreeWords(benchmark::State& s) { SQLiteIds(s, kQuickScan, nullptr); }
// The indexes and the full-text table over the five columns, made once.
const char* const kSQLiteIndexes =
    "CREATE INDEX IF NOT EXISTS ix_n ON r(n); CREATE INDEX IF NOT EXISTS ix_d ON r(d);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS w USING fts5(n, t, d, t2, t3, content='r', content_rowid='id');"
    "INSERT INTO w(w) SELECT 'rebuild' WHERE (SELECT COUNT(*) FROM w_docsize) = 0;";
// SQLite applies UNION and EXCEPT from left to right, so the dates are taken from the combined
// matches. UNION also drops the second copy of a row that matches both number and word, which
// keeps "found" comparable with the scan.
void BM_SQLiteIndexThreeRequests(benchmark::State& s) {
    SQLiteIds(s,
              "SELECT id FROM r WHERE n BETWEEN 20000 AND 30000 UNION SELECT rowid FROM w WHERE w MATCH 't:brika*' "
              "EXCEPT SELECT id FROM r WHERE d BETWEEN '2010-01-01' AND '2010-12-31'",
              kSQLiteIndexes);
}
// FTS5 joins the three prefixes with AND, and each may match in a different column, as in
// kQuickScan.
void BM_SQLiteFTS5QuickFindThreeWords(benchmark::State& s) {
    SQLiteIds(s, "SELECT rowid FROM w WHERE w MATCH 'bri* dan* ne*'", kSQLiteIndexes);
}

// The scans are registered before the index benchmarks because those leave their indexes in the
// shared database, where a later scan could use them.
BENCHMARK(BM_SQLiteScanThreeRequests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScanQuickFindThreeWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndexThreeRequests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteFTS5QuickFindThreeWords)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
