// Finds on a local file of 1,000,000 records (a number, two words of syllables, a date)
// beside SQLite on the same rows, without an index (a scan) and with CREATE INDEX (FTS5
// for words, an index on the weekday expression): an exact number, a 10% range of
// numbers, a word prefix, an inner wildcard against LIKE and GLOB, a date range, a
// weekday, two requests with an omit, and the pathological pattern *a*a*a*a*a*a*a*a*b
// against GLOB. The engine's indexes are built before the timing (SQLite's likewise);
// each find answers a record-id list, SQLite steps its ids. Left out: a criterion on a
// related table, which needs a relationship graph this program does not set up.
//
// Both are warm, with the same cache size, and neither writes; each SQLite find is one
// statement, so one read transaction per find, as each of the engine's finds reads without
// a lock of the file. Left different: SQLite compares text by its own rules (LIKE folds
// ASCII case only, GLOB none), the engine by its language's text rules.
//
// QX_FIND_BENCH_RECORDS sets the number of records (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Text/TextBuffer.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Report;

// The environment is read on the first call and the count then stays fixed, so the rows written to
// both databases, the cache size and the reported totals agree.
long Records() {
    static const long records = DBBench::RecordsFrom("QX_FIND_BENCH_RECORDS", 1000000);
    return records;
}
// 3 KiB of cache per record with a floor of 64 MiB, which applies up to 21,845 records. At
// 1,000,000 records this gives 3,000,000 KiB. The engine and SQLite are both opened with this
// value.
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 3); }

// A field's position here (0 number, 1 text, 2 date) indexes kTypes, kIndexes, the fixture's
// fields and specs, and the branches that make the stored values, so a new field has to be added
// in all of them.
constexpr int kFields = 3;
constexpr DBDataType kTypes[kFields] = {kDBNumber, kDBText, kDBDate};
// Values indexed; the words of the text too.
constexpr unsigned long kIndexes[kFields] = {DBField::kIndexKind0, DBField::kIndexKind0 | DBField::kIndexKind1,
                                             DBField::kIndexKind0};

// Maps n to a repeatable pseudo-word, so both databases receive the same text without a shared
// list. The hash is below 50021 and is read as base-36 digits, lowest first. For n = 1 the hash is
// 21375, whose digits 27, 17 and 16 give "dor" + "ros" + "quin". Hashes below 1296 have no third
// digit and give two syllables, as n = 0 gives "kaka".
std::string SyllableWord(long n) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "bri", "dan",
                                             "fel", "gor", "hin", "jus", "mar", "pel", "quin", "ros", "tan", "wen",
                                             "ar", "el", "is", "on", "ut", "ber", "cal", "dor", "fin", "hal",
                                             "ing", "ton", "ly", "ness", "er", "est"};
    // Has to equal the number of entries in kSyllables, as each digit is used directly as an
    // index.
    constexpr long k = 36;
    // The product needs a 64-bit long: TextOf passes up to about 7 * Records(), which at the
    // default size makes it about 1.9e16.
    long v = (n * 2654435761L) % 50021;
    std::string word = kSyllables[v % k];
    v /= k;
    word += kSyllables[v % k];
    v /= k;
    // The remaining value can reach 38 (50020 / 1296), past the last syllable, so it is reduced
    // once more before it is used as an index.
    if (v > 0) word += kSyllables[v % k];
    return word;
}
// 7919 and 100003 share no factor, so any 100,003 consecutive records hold each value from 0 to
// 100002 once, in scattered order. A million records therefore hold each value nine or ten times.
long NumberOf(long i) { return (i * 7919) % 100003; }
std::string TextOf(long i) {
    // One record in a hundred is a run of "a"s, the pathological pattern's worst case.
    if (i % 100 == 0) return std::string(40, 'a');
    // The second word hashes a different number, so it varies apart from the first: record 1 joins
    // the words of 1 and 10.
    return SyllableWord(i) + " " + SyllableWord(i * 7 + 3);
}
// Dates over about 27 years.
int DayOf(long i) { return int((i * 104729) % 10000); }
// Gives month/day/year without leading zeros, the form the engine's records and range bounds are
// written in. Day 59 stays in 2000, loses 31 for January, and the remaining 28 is below February's
// 29, so the result is "2/29/2000". The last day DayOf can give, 9999, is 5/18/2027.
std::string DateText(int day) {
    // A civil date from a day count after 2000-01-01.
    int y = 2000, d = day;
    auto leap = [](int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
    while (d >= (leap(y) ? 366 : 365)) d -= leap(y++) ? 366 : 365;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Counted from zero, so m == 1 is February, which gains the leap day. In the loop below the
    // length is subtracted before m advances; the other order would subtract the next month's
    // length.
    int m = 0;
    while (d >= lengths[m] + (m == 1 && leap(y))) d -= lengths[m] + (m == 1 && leap(y)), ++m;
    return std::to_string(m + 1) + "/" + std::to_string(d + 1) + "/" + std::to_string(y);
}
// Rearranges the text of DateText, so "1/5/2010" becomes "2010-01-05". With fixed-width parts,
// largest first, the order of the text is the order of the dates, which BETWEEN on SQLite's text
// column depends on; strftime also reads this form.
std::string IsoDate(int day) {
    const std::string us = DateText(day);
    const size_t a = us.find('/'), b = us.rfind('/');
    auto two = [](const std::string& s) { return s.size() == 1 ? "0" + s : s; };
    return us.substr(b + 1) + "-" + two(us.substr(0, a)) + "-" + two(us.substr(a + 1, b - a - 1));
}

// Holds both databases with the same rows, and the helpers that turn plain strings into the
// engine's keys and finders. It is filled once by its constructor and then shared by the
// benchmarks through Shared().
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

    // The order matters: the engine starts before its database is created, the fields are defined
    // before the catalog opens them, the records are written before they are indexed, and SQLite
    // is filled last from the same generator functions. Any failure checked here aborts, so no
    // benchmark runs on partial data.
    Fixture() {
        folder = DBBench::MakeFolder("qxfindbenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        CreateDatabase(folder);
        proxy = std::make_unique<DBBench::StoredProxy>(*user, table);
        // The user gets a plain pointer while the fixture keeps ownership, so the proxy has to
        // outlive its use through the user.
        user->mProxy = proxy.get();
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        // Field keys start at 1 while the arrays start at 0: the number is key 1, the text key 2,
        // the date key 3.
        for (int f = 0; f < kFields; ++f)
            DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f], kIndexes[f]);
        catalog = new DBFieldCatalog(*user, table, false);
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                // Called for record i and field f. The values are handed over as text and
                // converted by SetAsText to the field's type, so the dates have to be in the form
                // that the user's locale reads.
                const std::string stored = f == 0 ? std::to_string(NumberOf(i)) : f == 1 ? TextOf(i)
                                                                                         : DateText(DayOf(i));
                if (value.SetAsText(stored, user->GetLocale(), kTypes[f]) != 0) std::abort();
            });
        DBBench::ListCommitted(*file, table, ids, *proxy);
        // The indexes the finds use, built before any timing.
        for (int f = 0; f < kFields; ++f) {
            DBIndexSetPtr set;
            (void)set.Reset(*user, table, specs[size_t(f)].GetFieldKey());
            // Builds the index kinds listed for this field, two for the text and one for each of
            // the others. A failure stops the program, so a find cannot be timed with an index
            // missing.
            if (!set || set->IndexAll(kIndexes[f]) != 0) std::abort();
        }
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", CacheKiB(), "db_find_bench");
        // The transaction opened here stays open until the COMMIT after the loop; otherwise each
        // INSERT would be a transaction of its own and the filling would take far longer.
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, n INTEGER, t TEXT, d TEXT); BEGIN;",
                      "db_find_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?,?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long i = 0; i < Records(); ++i) {
            // Ids start at 1, so the row with id i + 1 holds the values generated for i.
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, NumberOf(i));
            const std::string t = TextOf(i), d = IsoDate(DayOf(i));
            // SQLITE_TRANSIENT makes SQLite copy the bytes. t and d end with each pass of the
            // loop, while the statement and its bindings live on.
            sqlite3_bind_text(insert, 3, t.data(), int(t.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, d.data(), int(d.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A stepped statement has to be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "db_find_bench");
#endif
        std::fprintf(stderr, "db_find_bench: %ld records\n", Records());
    }

    // For ASCII text without a zero character, as the string is passed on as a C string.
    TextBuffer Text(const std::string& s) {
        unistring u;
        u.AppendAscii(s.c_str());
        TextBuffer b;
        b.Set(u);
        return b;
    }
    // Builds the key for a value of field f from its text, using the field's type and the user's
    // locale. Finders compare against these keys, so text for the date field has to be in the
    // month/day/year form of DateText.
    HBKey<255> KeyOf(int f, const std::string& text) {
        HBKey<255> key{std::in_place, 0};
        DBMetaTree::MakeIndexKey(key, Text(text), user->GetLocale(), kTypes[f], nullptr);
        return key;
    }
    // Both ends belong to the range, as with SQL's BETWEEN: "20000" to "30000" covers 10,001
    // values, about a tenth of the 100,003 possible ones.
    std::unique_ptr<DBFinder> Range(int f, const std::string& a, const std::string& b) {
        auto finder = std::make_unique<DBFinder>(specs[size_t(f)], KeyOf(f, a), KeyOf(f, b));
        finder->mFlags = DBFinder::kIncludeBegin | DBFinder::kIncludeEnd;
        return finder;
    }
    // Adds a pattern on the text field to the row. The elements give the pattern from left to
    // right, and each kRegexLiteral takes the next operand, so there have to be at least as many
    // operands as literals. {any, literal, any} with {"quinro"} stands for *quinro*. The scope
    // says what the pattern is held against, a word or a whole value.
    void AddPattern(DBFindRow& row, std::vector<DBRegexType> elements, std::vector<std::string> operands,
                    int32_t scope) {
        auto f = std::make_unique<DBFinder>(specs[1], DBFinder::kPatternMatch);
        size_t k = 0;
        for (DBRegexType e : elements) {
            if (e == kRegexLiteral) f->AddLiteral(Text(operands[k++]), false);
            else f->mRegexTypes.push_back(e);
        }
        f->mScope = scope;
        if (row.Add(*fields[1], std::move(f)) != 0) std::abort();
    }
};

// The first benchmark to call this pays for building both databases, before its timed loop starts.
// Later calls, including the repeated ones the library makes to settle on an iteration count, get
// the same fixture.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Runs the find once per iteration and reports the records of the table it searched.
void RunFind(benchmark::State& state, const DBFind& find) {
    Fixture& fx = Shared();
    long searched = 0;
    long long found = 0;
    for (auto _ : state) {
        // A new position in the temporary file and an empty list for each iteration, so no result
        // carries over; making them is part of the measured time.
        HBTempPosition node(fx.user->GetTempFile());
        DBRidList result(node, KBegin, false);
        const DBError error = find.Find(result);
        // An empty answer comes back as an error code but is a valid result here; any other code
        // aborts.
        if (error != 0 && error != DBFind::kNothingFound) std::abort();
        // Overwritten each time, so the counter shows the hits of one find, to be compared with
        // the SQLite counterpart, and not a sum over the iterations.
        found = result.GetCount();
        // Counts the whole table and not the hits, so rates of finds with different numbers of
        // hits can be compared.
        searched += Records();
    }
    state.counters["found"] = double(found);
    Report(state, searched);
}

// The value is taken from record 4242, so at least one hit is certain when the table holds that
// record. It is 91393, and it recurs every 100,003 records, so the default table has ten hits.
// kExact uses the same expression.
void BM_ExactNumber(benchmark::State& state) {
    Fixture& fx = Shared();
    DBFind find(*fx.user, fx.table);
    auto row = std::make_unique<DBFindRow>(find, false);
    auto f = std::make_unique<DBFinder>(fx.specs[0], DBFinder::kKeyMatch);
    f->mBeginKey = fx.KeyOf(0, std::to_string(NumberOf(4242)));
    row->OnlyAdd(std::move(f));
    find.AppendRow(std::move(row));
    RunFind(state, find);
}
void BM_TenPercentRange(benchmark::State& state) {
    Fixture& fx = Shared();
    DBFind find(*fx.user, fx.table);
    auto row = std::make_unique<DBFindRow>(find, false);
    row->OnlyAdd(fx.Range(0, "20000", "30000"));
    find.AppendRow(std::move(row));
    RunFind(state, find);
}
// Finds texts in which either word starts with "brika". That takes "bri" followed by "ka", which
// 39 of the 50,021 hash values give.
void BM_WordPrefix(benchmark::State& state) {
    Fixture& fx = Shared();
    DBFind find(*fx.user, fx.table);
    auto row = std::make_unique<DBFindRow>(find, false);
    fx.AddPattern(*row, {kRegexLiteral, kRegexAnyChars}, {"brika"}, DBFinder::kWordScope);
    find.AppendRow(std::move(row));
    RunFind(state, find);
}
// "quinro" arises where "quin" is followed by "ros", the one syllable starting with "ro". This can
// be at the start or in the middle of a word, so a lookup by prefix would not be enough.
void BM_InnerWildcard(benchmark::State& state) {
    Fixture& fx = Shared();
    DBFind find(*fx.user, fx.table);
    auto row = std::make_unique<DBFindRow>(find, false);
    fx.AddPattern(*row, {kRegexAnyChars, kRegexLiteral, kRegexAnyChars}, {"quinro"}, DBFinder::kValueScope);
    find.AppendRow(std::move(row));
    RunFind(state, find);
}
void BM_DateRange(benchmark::State& state) {
    Fixture& fx = Shared();
    DBFind find(*fx.user, fx.table);
    auto row = std::make_unique<DBFindRow>(find, false);
    row->OnlyAdd(fx.Range(2, "1/1/2010", "12/31/2010"));
    find.AppendRow(std::move(row));
    RunFind(state, find);
}
void BM_Weekday(benchmark::State& state) {
    Fixture& fx = Shared();
    DBFind find(*fx.user, fx.table);
    auto row = std::make_unique<DBFindRow>(find, false);
    DBTimeRegex monday;
    monday.mOpcode = DBTimeRegex::kEqual;
    monday.mPattern.mFlags |= DBTimePattern::kWeekday;
    // The number for Monday when Sunday is 1. SQLite's %w counts Sunday as 0, so kWeekday asks for
    // '1' to mean the same day.
    monday.mPattern.mDayOfWeek = 2;
    // The pattern is turned into ranges before AddFinder puts it into the row.
    monday.ConvertToRanges(kDBDate);
    monday.AddFinder(kDBDate, fx.specs[2], *row);
    find.AppendRow(std::move(row));
    RunFind(state, find);
}
// Rows add up: a record is found if it is in the number range or has the word prefix. The last
// row, made with true, then takes away the records dated 2010. kTwoAndOmit states the same as (A
// OR B) AND NOT C.
void BM_TwoRequestsAndAnOmit(benchmark::State& state) {
    Fixture& fx = Shared();
    DBFind find(*fx.user, fx.table);
    auto first = std::make_unique<DBFindRow>(find, false);
    first->OnlyAdd(fx.Range(0, "20000", "30000"));
    find.AppendRow(std::move(first));
    auto second = std::make_unique<DBFindRow>(find, false);
    fx.AddPattern(*second, {kRegexLiteral, kRegexAnyChars}, {"brika"}, DBFinder::kWordScope);
    find.AppendRow(std::move(second));
    auto omit = std::make_unique<DBFindRow>(find, true);
    omit->OnlyAdd(fx.Range(2, "1/1/2010", "12/31/2010"));
    find.AppendRow(std::move(omit));
    RunFind(state, find);
}
void BM_PathologicalPattern(benchmark::State& state) {
    Fixture& fx = Shared();
    DBFind find(*fx.user, fx.table);
    auto row = std::make_unique<DBFindRow>(find, false);
    auto f = std::make_unique<DBFinder>(fx.specs[1], DBFinder::kPatternMatch);
    // Eight rounds of "any characters, a", followed by a final "any characters, b". No syllable
    // ends in "b" and neither does the run of "a"s, so no text matches, but 40 "a"s offer a
    // backtracking matcher a vast number of ways to place the eight before it gives up.
    for (int k = 0; k < 8; ++k) {
        f->mRegexTypes.push_back(kRegexAnyChars);
        f->AddLiteral(fx.Text("a"), false);
    }
    f->mRegexTypes.push_back(kRegexAnyChars);
    f->AddLiteral(fx.Text("b"), false);
    f->mScope = DBFinder::kFieldScope;
    row->OnlyAdd(std::move(f));
    find.AppendRow(std::move(row));
    RunFind(state, find);
}

BENCHMARK(BM_ExactNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenPercentRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordPrefix)->Unit(benchmark::kMillisecond);
// A single fixed iteration, so the library does not repeat a slow find to reach its minimum time.
BENCHMARK(BM_InnerWildcard)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DateRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Weekday)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoRequestsAndAnOmit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathologicalPattern)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef QX_HAVE_SQLITE
// Times one SELECT by stepping through its ids. The index statement, if given, runs before the
// SELECT is prepared, so the planner can use the index and building it stays out of the timing.
// The index remains in the shared database for the benchmarks that follow.
void SQLiteIds(benchmark::State& state, const std::string& sql, const char* index) {
    Fixture& fx = Shared();
    if (index) DBBench::Exec(fx.db, index, "db_find_bench");
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(fx.db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "db_find_bench: %s: %s\n", sql.c_str(), sqlite3_errmsg(fx.db));
        std::abort();
    }
    long searched = 0;
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        while (sqlite3_step(select) == SQLITE_ROW) ++found;
        // Rewinds the statement so that the next iteration runs the query from the start, and ends
        // the read of this one.
        sqlite3_reset(select);
        searched += Records();
    }
    sqlite3_finalize(select);
    state.counters["found"] = double(found);
    Report(state, searched);
}

const std::string kExact = "SELECT id FROM r WHERE n = " + std::to_string(NumberOf(4242));
const std::string kRange = "SELECT id FROM r WHERE n BETWEEN 20000 AND 30000";
// Two patterns, because the word can open the text or follow the space between the two words.
const std::string kPrefixScan = "SELECT id FROM r WHERE t LIKE 'brika%' OR t LIKE '% brika%'";
const std::string kInnerLike = "SELECT id FROM r WHERE t LIKE '%quinro%'";
const std::string kInnerGlob = "SELECT id FROM r WHERE t GLOB '*quinro*'";
const std::string kDates = "SELECT id FROM r WHERE d BETWEEN '2010-01-01' AND '2010-12-31'";
// SQLite uses an index on an expression when the query has the same expression, so this strftime
// call has to stay the same as the one in ix_w.
const std::string kWeekday = "SELECT id FROM r WHERE strftime('%w', d) = '1'";
const std::string kTwoAndOmit =
    "SELECT id FROM r WHERE (n BETWEEN 20000 AND 30000 OR t LIKE 'brika%' OR t LIKE '% brika%') "
    "AND NOT (d BETWEEN '2010-01-01' AND '2010-12-31')";
const std::string kPathological = "SELECT id FROM r WHERE t GLOB '*a*a*a*a*a*a*a*a*b'";

// Without indexes: run before any index is made.
void BM_SQLiteScanExactNumber(benchmark::State& s) { SQLiteIds(s, kExact, nullptr); }
void BM_SQLiteScanTenPercentRange(benchmark::State& s) { SQLiteIds(s, kRange, nullptr); }
void BM_SQLiteScanWordPrefix(benchmark::State& s) { SQLiteIds(s, kPrefixScan, nullptr); }
void BM_SQLiteLikeInnerWildcard(benchmark::State& s) { SQLiteIds(s, kInnerLike, nullptr); }
void BM_SQLiteGlobInnerWildcard(benchmark::State& s) { SQLiteIds(s, kInnerGlob, nullptr); }
void BM_SQLiteScanDateRange(benchmark::State& s) { SQLiteIds(s, kDates, nullptr); }
void BM_SQLiteScanWeekday(benchmark::State& s) { SQLiteIds(s, kWeekday, nullptr); }
void BM_SQLiteScanTwoRequestsAndAnOmit(benchmark::State& s) { SQLiteIds(s, kTwoAndOmit, nullptr); }
void BM_SQLiteGlobPathologicalPattern(benchmark::State& s) { SQLiteIds(s, kPathological, nullptr); }
// With indexes.
void BM_SQLiteIndexExactNumber(benchmark::State& s) {
    SQLiteIds(s, kExact, "CREATE INDEX IF NOT EXISTS ix_n ON r(n);");
}
void BM_SQLiteIndexTenPercentRange(benchmark::State& s) {
    SQLiteIds(s, kRange, "CREATE INDEX IF NOT EXISTS ix_n ON r(n);");
}
// The FTS5 table keeps its word index but reads the text from r, so it starts empty and 'rebuild'
// fills it from the existing rows. The rebuild runs on each call, outside the timed loop. Its
// rowid is r's id, so the result can be combined with ids from r.
void BM_SQLiteFTS5WordPrefix(benchmark::State& s) {
    SQLiteIds(s, "SELECT rowid FROM w WHERE w MATCH 'brika*'",
              "CREATE VIRTUAL TABLE IF NOT EXISTS w USING fts5(t, content='r', content_rowid='id');"
              "INSERT INTO w(w) VALUES('rebuild');");
}
void BM_SQLiteIndexDateRange(benchmark::State& s) {
    SQLiteIds(s, kDates, "CREATE INDEX IF NOT EXISTS ix_d ON r(d);");
}
void BM_SQLiteIndexWeekday(benchmark::State& s) {
    SQLiteIds(s, kWeekday, "CREATE INDEX IF NOT EXISTS ix_w ON r(strftime('%w', d));");
}
// Creates nothing itself: the query needs the table w made by the FTS5 benchmark, and gains from
// ix_n and ix_d if they exist. SQLite evaluates UNION and EXCEPT from left to right, so the dates
// are taken away from both sets.
void BM_SQLiteIndexTwoRequestsAndAnOmit(benchmark::State& s) {
    SQLiteIds(s,
              "SELECT id FROM r WHERE n BETWEEN 20000 AND 30000 UNION SELECT rowid FROM w WHERE w MATCH 'brika*' "
              "EXCEPT SELECT id FROM r WHERE d BETWEEN '2010-01-01' AND '2010-12-31'",
              nullptr);
}

// Benchmarks run in the order they are registered. The scans have to stay ahead of the index
// benchmarks, since an index once made would also serve the same query here.
BENCHMARK(BM_SQLiteScanExactNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScanTenPercentRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScanWordPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteLikeInnerWildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteGlobInnerWildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScanDateRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScanWeekday)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScanTwoRequestsAndAnOmit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteGlobPathologicalPattern)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteIndexExactNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndexTenPercentRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteFTS5WordPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndexDateRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndexWeekday)->Unit(benchmark::kMillisecond);
// Has to stay after the FTS5 benchmark, which makes the table w that this query reads.
BENCHMARK(BM_SQLiteIndexTwoRequestsAndAnOmit)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
