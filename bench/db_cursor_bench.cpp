// Reading records through a record cursor: ten fields (four texts, three numbers, three
// dates) of every record of a table on a local file, the cursor stepping the table's
// records in id order and reading each field's value as a text, a number or a date. The
// records are written in their stored form through positions, one node per record, as the
// engine keeps them. The peer is SQLite walking the same table, kept as the engine keeps
// it: clustered on the record id (WITHOUT ROWID), in pages of the engine's size, with a
// page cache of the engine's size. One SELECT of the ten columns, stepped over every row,
// each column read as its type (the dates, kept as ISO text, read through julianday(),
// SQLite's own date reading; a second variant reads them as plain text). At random, both
// read the same records in the same shuffled order: the cursor set to each record id in
// turn, SQLite stepping one prepared SELECT ... WHERE id = ? for each, all inside one read
// transaction, as the cursor reads without locking the file per record. Both stores are
// warm: the engine's cache and SQLite's page cache hold every page; neither writes. One
// iteration walks the whole table; time per record is time / records.
//
// QX_CURSOR_BENCH_RECORDS sets the number of records (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "HBAM/Pages/HPage.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

using DBBench::Report;

long Records() {
    static const long records = DBBench::RecordsFrom("QX_CURSOR_BENCH_RECORDS", 1000000);
    return records;
}

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records())); }

constexpr int kFields = 10;
// The fields' types, mixed as a table's usually are.
constexpr DBDataType kTypes[kFields] = {kDBText,   kDBNumber, kDBDate,   kDBText, kDBNumber,
                                        kDBDate,   kDBText,   kDBNumber, kDBDate, kDBText};

// The value of field f of the i-th record, the same for both stores.
const char* kWords[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Frances", "John"};
std::string TextOf(long i, int f) {
    return std::string(kWords[(i + f) % 8]) + " " + kWords[(i / 8 + f) % 8] + " " + std::to_string(i * 7 + f);
}
double NumberOf(long i, int f) { return double((i * 37 + f * 101) % 1000003) / 100.0 - 2500.0; }
int YearOf(long i, int f) { return 1900 + int((i + f) % 200); }
int MonthOf(long i, int f) { return 1 + int((i / 200 + f) % 12); }
int DayOf(long i, int f) { return 1 + int((i / 2400 + f) % 28); }

struct Fixture : DBBench::Database {
    std::string folder;
    std::unique_ptr<CursorTest::ScriptedTableProxy> proxy;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    DBRowSetPtr rows;
    std::vector<uint64_t> shuffled;  // every record id once, in a fixed random order
    HBSerialKey<5> table{129};
    double setupSeconds = 0, sqliteSetupSeconds = 0;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    Fixture() {
        const auto start = std::chrono::steady_clock::now();
        folder = DBBench::MakeFolder("qxcursorbenchXXXXXX");
        // A cache that holds every page (a record takes some 300 bytes), and SQLite's the same.
        DBBench::StartEngine(CacheKiB());
        CreateDatabase(folder);
        proxy = std::make_unique<CursorTest::ScriptedTableProxy>(*user, table);
        user->mProxy = proxy.get();

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        for (int f = 0; f < kFields; ++f) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f]);
        catalog = new DBFieldCatalog(*user, table, false);
        DBBench::OpenFields(*catalog, table, kTypes, kFields, fields, specs);

        // The records, each value saved in its stored form under its field's key.
        char text[48];
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                std::string stored;
                switch (kTypes[f]) {
                case kDBNumber:
                    std::snprintf(text, sizeof text, "%.2f", NumberOf(i, f));
                    stored = text;
                    break;
                case kDBDate:
                    std::snprintf(text, sizeof text, "%d/%d/%d", MonthOf(i, f), DayOf(i, f), YearOf(i, f));
                    stored = text;
                    break;
                default:
                    stored = TextOf(i, f);
                }
                if (value.SetAsText(stored, user->GetLocale(), kTypes[f]) != 0) std::abort();
            });
        shuffled = ids;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(77));
        rows = DBRowSetPtr(new CursorTest::MemoryRowSet(user.get(), table, std::move(ids)));
        setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

#ifdef QX_HAVE_SQLITE
        const auto sqliteStart = std::chrono::steady_clock::now();
        db = DBBench::OpenSQLite(folder, "OFF", CacheKiB(), "db_cursor_bench");
        // Pages of the engine's size, set before the first table makes the file.
        DBBench::Exec(db, ("PRAGMA page_size=" + std::to_string(HPage::kPageSize) + ";").c_str(), "db_cursor_bench");
        DBBench::Exec(db,
                      "CREATE TABLE r(id INTEGER PRIMARY KEY, t0 TEXT, n1 REAL, d2 TEXT, t3 TEXT, n4 REAL,"
                      " d5 TEXT, t6 TEXT, n7 REAL, d8 TEXT, t9 TEXT) WITHOUT ROWID; BEGIN;",
                      "db_cursor_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr) != SQLITE_OK)
            std::abort();
        for (long i = 0; i < Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            for (int f = 0; f < kFields; ++f) {
                switch (kTypes[f]) {
                case kDBNumber:
                    sqlite3_bind_double(insert, f + 2, NumberOf(i, f));
                    break;
                case kDBDate:
                    std::snprintf(text, sizeof text, "%04d-%02d-%02d", YearOf(i, f), MonthOf(i, f), DayOf(i, f));
                    sqlite3_bind_text(insert, f + 2, text, -1, SQLITE_TRANSIENT);
                    break;
                default: {
                    const std::string t = TextOf(i, f);
                    sqlite3_bind_text(insert, f + 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
                }
                }
            }
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "db_cursor_bench");
        sqliteSetupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sqliteStart).count();
#endif
        std::fprintf(stderr, "db_cursor_bench: %ld records; set up in %.1f s (engine), %.1f s (SQLite)\n", Records(),
                     setupSeconds, sqliteSetupSeconds);
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Reads a value as its type does, so that none is left unread.
double Consume(const DBData& value, DBDataType type) {
    switch (type) {
    case kDBNumber:
        return value.GetAsNumber().AsFloat();
    case kDBDate:
        return double(value.GetAsDate().GetDaysSinceEpoch());
    default:
        return double(value.GetAsText().GetLength());
    }
}

// The timed loops are functions of their own, so that a profiler can count them apart
// from the set-up, which the first benchmark run pays.
[[gnu::noinline]] void WalkCursor(benchmark::State& state, Fixture& f) {
    DBData value;
    double sum = 0;
    long read = 0;
    for (auto _ : state) {
        DBRecordCursor cursor;
        cursor.SetRowSet(f.rows);
        cursor.BeginIteration();
        while (cursor.GetNext()) {
            for (int i = 0; i < kFields; ++i) {
                if (cursor.GetData(value, f.specs[size_t(i)], *f.fields[size_t(i)], 0, 0) != 0) std::abort();
                sum += Consume(value, kTypes[i]);
            }
            ++read;
        }
        cursor.EndIteration();
        if (read % Records() != 0) std::abort();  // every record, each walk
    }
    benchmark::DoNotOptimize(sum);
    Report(state, read);
}
void BM_RecordCursorRead10Fields(benchmark::State& state) { WalkCursor(state, Shared()); }

// The same ten fields of every record, the cursor set to the records in random order.
[[gnu::noinline]] void ReadCursorRandom(benchmark::State& state, Fixture& f) {
    DBData value;
    double sum = 0;
    long read = 0;
    for (auto _ : state) {
        DBRecordCursor cursor;
        cursor.SetRowSet(f.rows);
        for (uint64_t id : f.shuffled) {
            cursor.Set(CursorTest::Rid(id));
            for (int i = 0; i < kFields; ++i) {
                if (cursor.GetData(value, f.specs[size_t(i)], *f.fields[size_t(i)], 0, 0) != 0) std::abort();
                sum += Consume(value, kTypes[i]);
            }
            ++read;
        }
    }
    benchmark::DoNotOptimize(sum);
    Report(state, read);
}
void BM_RecordCursorRead10FieldsRandom(benchmark::State& state) { ReadCursorRandom(state, Shared()); }

#ifdef QX_HAVE_SQLITE
// Reads the ten columns of the current row as their types.
double ReadColumns(sqlite3_stmt* select, bool datesAsText) {
    double sum = 0;
    for (int i = 0; i < kFields; ++i) {
        if (kTypes[i] == kDBNumber || (kTypes[i] == kDBDate && !datesAsText)) {
            sum += sqlite3_column_double(select, i);
        } else {
            sqlite3_column_text(select, i);
            sum += sqlite3_column_bytes(select, i);
        }
    }
    return sum;
}

[[gnu::noinline]] void SQLiteWalk(benchmark::State& state, Fixture& f, const char* sql, bool datesAsText) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, sql, -1, &select, nullptr) != SQLITE_OK) std::abort();
    double sum = 0;
    long read = 0;
    for (auto _ : state) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += ReadColumns(select, datesAsText);
            ++read;
        }
        sqlite3_reset(select);
        if (read % Records() != 0) std::abort();  // every row, each walk
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    Report(state, read);
}
void BM_SQLiteWalk10Columns(benchmark::State& state) {
    SQLiteWalk(state, Shared(),
               "SELECT t0, n1, julianday(d2), t3, n4, julianday(d5), t6, n7, julianday(d8), t9 FROM r ORDER BY id",
               false);
}
void BM_SQLiteWalk10ColumnsDatesAsText(benchmark::State& state) {
    SQLiteWalk(state, Shared(), "SELECT t0, n1, d2, t3, n4, d5, t6, n7, d8, t9 FROM r ORDER BY id", true);
}
// The same rows in the engine's random order, one lookup by id each.
[[gnu::noinline]] void SQLiteReadRandom(benchmark::State& state, Fixture& f) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db,
                           "SELECT t0, n1, julianday(d2), t3, n4, julianday(d5), t6, n7, julianday(d8), t9"
                           " FROM r WHERE id = ?",
                           -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    double sum = 0;
    long read = 0;
    DBBench::Exec(f.db, "BEGIN;", "db_cursor_bench");  // one read transaction, as the cursor locks no file per record
    for (auto _ : state) {
        for (uint64_t id : f.shuffled) {
            sqlite3_bind_int64(select, 1, int64_t(id));
            if (sqlite3_step(select) != SQLITE_ROW) std::abort();
            sum += ReadColumns(select, false);
            sqlite3_reset(select);
            ++read;
        }
    }
    DBBench::Exec(f.db, "COMMIT;", "db_cursor_bench");
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    Report(state, read);
}
void BM_SQLiteRead10ColumnsRandom(benchmark::State& state) { SQLiteReadRandom(state, Shared()); }
#endif

}  // namespace

BENCHMARK(BM_RecordCursorRead10Fields)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordCursorRead10FieldsRandom)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteWalk10Columns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteWalk10ColumnsDatesAsText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteRead10ColumnsRandom)->Unit(benchmark::kMillisecond)->Iterations(3);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_cursor_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
