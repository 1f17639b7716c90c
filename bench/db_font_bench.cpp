// A font search by name and code set in a file's font table of 2,000 fonts, beside SQLite
// looking the same pair up in an indexed table of the same rows. Left different: SQLite's
// table is in memory (":memory:", so no file to lock per lookup), the engine's font table
// is read from its file's pages, all held in its cache (4 MiB); neither writes.
//
// QX_FONT_BENCH_FONTS sets the number of fonts (default 2,000).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DBEngine/Schema/DBFontCatalog.h"
#include "bench/db_bench_fixture.h"

namespace Quarn {
namespace {

long Fonts() {
    static const long fonts = DBBench::RecordsFrom("QX_FONT_BENCH_FONTS", 2000);
    return fonts;
}

std::string FontName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "Font %05ld", i / 4);
    return name;
}
uint16_t CodeSetOf(long i) { return static_cast<uint16_t>(i % 4); }
unistring Unicode(const std::string& ascii) { return unistring(ascii.begin(), ascii.end()); }

struct Fixture : DBBench::Database {
    Fixture() {
        folder = DBBench::MakeFolder("qxfontbenchXXXXXX");
        DBBench::StartEngine(4096);
        DBLockManager::Install(&locks);
        CreateDatabase(folder);
        DBFontCatalog& fonts = *user->GetFontCatalog();
        if (fonts.Open() != 0) std::abort();
        for (long i = 0; i < Fonts(); ++i) {
            DBFontEntry entry(fonts, KNull);
            if (entry.CreateNewEntry(Unicode(FontName(i)), CodeSetOf(i)) != 0) std::abort();
        }
        if (fonts.Commit(true, nullptr) != 0) std::abort();
        for (long i = 0; i < Fonts(); ++i) names.push_back(Unicode(FontName(i)));
    }
    std::string folder;
    DBBench::GrantingLockManager locks;
    std::vector<unistring> names;
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BM_FontSearch_Quarn(benchmark::State& state) {
    Fixture& f = Shared();
    DBFontCatalog& fonts = *f.user->GetFontCatalog();
    long i = 0;
    for (auto _ : state) {
        uint16_t id = 0;
        const long n = (i * 7919) % Fonts();
        if (!fonts.SearchForNameAndCodeSet(f.names[size_t(n)], CodeSetOf(n), id) || id != n) std::abort();
        benchmark::DoNotOptimize(id);
        ++i;
    }
}
BENCHMARK(BM_FontSearch_Quarn);

#ifdef QX_HAVE_SQLITE
void BM_FontSearch_SQLite(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "CREATE TABLE fonts(id INTEGER PRIMARY KEY, name TEXT, codeset INTEGER);"
                     "CREATE INDEX byname ON fonts(name, codeset);", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO fonts VALUES(?, ?, ?)", -1, &insert, nullptr);
    std::vector<std::string> names;
    for (long i = 0; i < Fonts(); ++i) {
        names.push_back(FontName(i));
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, names.back().c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, CodeSetOf(i));
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM fonts WHERE name = ? AND codeset = ?", -1, &find, nullptr);
    long i = 0;
    for (auto _ : state) {
        const long n = (i * 7919) % Fonts();
        sqlite3_bind_text(find, 1, names[size_t(n)].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(find, 2, CodeSetOf(n));
        if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int64(find, 0) != n) std::abort();
        sqlite3_reset(find);
        ++i;
    }
    sqlite3_finalize(find);
    sqlite3_close(db);
}
BENCHMARK(BM_FontSearch_SQLite);
#endif

}  // namespace
}  // namespace Quarn
