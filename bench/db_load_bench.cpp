// Stored values read back: a million numbers and a million dates, each stored by the
// engine as its text under its own key of one record node, loaded one at a time and read
// as a number (GetAsNumber) or a date (GetAsDate). The peer is SQLite reading the same
// values, each by its row id with a prepared statement: the numbers from a REAL column,
// the dates from an ISO text column through julianday(), SQLite's own date reading. Both
// stores are warm: the engine's cache and SQLite's page cache hold every page (512 MiB
// each). SQLite's reads run inside one read transaction, as the engine's run without a
// lock of the file per value; outside one each SELECT would lock and check the file anew.
// The scratch folder goes when the process ends, also when a benchmark fails.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/unistring.h"
#include "bench/scratch_folder.h"

#ifdef QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace Quarn;

namespace {

constexpr long kValues = 1000000;

// The i-th number and date, the same for both stores.
double NumberOf(long i) { return double(i * 37 % 1000003) / 100.0 - 2500.0; }
int YearOf(long i) { return 1900 + int(i % 200); }
int MonthOf(long i) { return 1 + int(i / 200 % 12); }
int DayOf(long i) { return 1 + int(i / 2400 % 28); }

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    HBPosition numbers, dates;
    std::unique_ptr<DBFileUser> user;
    HBSerialKey<5> table{std::in_place, 1, 0x80};
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    Fixture() {
        folder = Bench::MakeScratchFolder("qxloadbenchXXXXXX");
        unistring::SetupEncodingTable();
        HBEngine::Startup(512 * 1024);
        HPageLayer::Install();
        UniversalPath path;
        unistring posix;
        posix.ConvertFromStdString(folder + "/values.qx7", 1);
        path.SetCommandLineFormat(posix);
        file = std::make_unique<HBFile>(path);
        if (!file->CreateOpen(nullptr)) std::abort();
        user = std::make_unique<DBFileUser>(Locale(Locale::kEnglish));
        HBKey<8> n{std::in_place, 2, 1, 'n'}, d{std::in_place, 2, 1, 'd'};
        numbers = HBPosition(file.get(), n);
        dates = HBPosition(file.get(), d);
        DBData value;
        char text[32];
        for (long i = 0; i < kValues; ++i) {
            const HBSerialKey<9> key(static_cast<uint64_t>(i + 1));
            std::snprintf(text, sizeof text, "%.2f", NumberOf(i));
            value.SetAsText(std::string(text), user->GetLocale(), kDBNumber);
            if (value.Save(*user, numbers, key, kDBNumber, table) != 0) std::abort();
            std::snprintf(text, sizeof text, "%d/%d/%d", MonthOf(i), DayOf(i), YearOf(i));
            value.SetAsText(std::string(text), user->GetLocale(), kDBDate);
            if (value.Save(*user, dates, key, kDBDate, table) != 0) std::abort();
        }
#ifdef QX_HAVE_SQLITE
        if (sqlite3_open((folder + "/values.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-524288;"
                         "CREATE TABLE v(id INTEGER PRIMARY KEY, n REAL, d TEXT); BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO v VALUES(?, ?, ?)", -1, &insert, nullptr);
        for (long i = 0; i < kValues; ++i) {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", YearOf(i), MonthOf(i), DayOf(i));
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_double(insert, 2, NumberOf(i));
            sqlite3_bind_text(insert, 3, text, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
#endif
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Loads the values under the record node one by one, reading each as read does.
template <class Read>
void EngineRead(benchmark::State& state, HBPosition Fixture::*record, DBDataType type, Read read) {
    Fixture& f = Shared();
    DBData value;
    long i = 0;
    double sum = 0;
    for (auto _ : state) {
        const HBSerialKey<9> key(static_cast<uint64_t>(i + 1));
        if (value.Load(*f.user, f.*record, key, type, 0xFFFF, f.table) != 0) std::abort();
        sum += read(value);
        i = (i + 1) % kValues;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
void BM_EngineLoadNumber(benchmark::State& state) {
    EngineRead(state, &Fixture::numbers, kDBNumber, [](const DBData& v) { return v.GetAsNumber().AsFloat(); });
}
void BM_EngineLoadDate(benchmark::State& state) {
    EngineRead(state, &Fixture::dates, kDBDate, [](const DBData& v) { return double(v.GetAsDate().GetDaysSinceEpoch()); });
}

#ifdef QX_HAVE_SQLITE
void SQLiteRead(benchmark::State& state, const char* sql) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, sql, -1, &select, nullptr) != SQLITE_OK) std::abort();
    if (sqlite3_exec(f.db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    long i = 0;
    double sum = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(select, 1, i + 1);
        if (sqlite3_step(select) != SQLITE_ROW) std::abort();
        sum += sqlite3_column_double(select, 0);
        sqlite3_reset(select);
        i = (i + 1) % kValues;
    }
    sqlite3_finalize(select);
    if (sqlite3_exec(f.db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
void BM_SQLiteReadNumber(benchmark::State& state) { SQLiteRead(state, "SELECT n FROM v WHERE id = ?"); }
void BM_SQLiteReadDate(benchmark::State& state) { SQLiteRead(state, "SELECT julianday(d) FROM v WHERE id = ?"); }
#endif

}  // namespace

BENCHMARK(BM_EngineLoadNumber)->Iterations(kValues);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteReadNumber)->Iterations(kValues);
#endif
BENCHMARK(BM_EngineLoadDate)->Iterations(kValues);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteReadDate)->Iterations(kValues);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_load_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
