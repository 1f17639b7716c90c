// A walk over 10,000 value lists by type and name, reading each list's definition, beside
// SQLite reading the same rows (key, definition) in that order through an index: one
// SELECT stepped over every row per walk, so one read transaction per walk. Left
// different: the engine's cache is 16 MiB, SQLite's page cache its default (2,000 KiB);
// neither writes.
//
// QX_VALUELIST_BENCH_LISTS sets the number of lists (default 10,000).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "bench/db_bench_fixture.h"

namespace Quarn {
namespace {

// Read once, so the names, the lists stored and the counts checked after each walk agree.
long Lists() {
    static const long lists = DBBench::RecordsFrom("QX_VALUELIST_BENCH_LISTS", 10000);
    return lists;
}

// The prime multiplier scatters the names: list 1 is "List 07919" and list 2 is "List 05838" when
// there are 10,000. They arrive out of order, so a walk by name differs from the order of
// creation. No name repeats unless the count is a multiple of 7919.
std::string ListName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "List %05ld", (i * 7919) % Lists());
    return name;
}
// The types take turns, so 10,000 lists give 3,334 of type 0 and 3,333 each of types 1 and 2.
uint8_t TypeOf(long i) { return static_cast<uint8_t>(i % 3); }
// Widens byte by byte, which is right for ASCII text only.
unistring Unicode(const std::string& ascii) { return unistring(ascii.begin(), ascii.end()); }

// A stored definition of the type: a field list of table 5, field 7 (with a related start
// table for field lists), or a list of another file.
std::string Definition(uint8_t type) {
    // The pieces contain NUL bytes, so each is built with its length. They add up to 34 bytes
    // whatever the type, which keeps the definitions equal in size.
    std::string d;
    d.push_back(char(type));
    d += std::string("\x00\x01", 2);
    d += std::string("\x02\x01\x05\x02\x01\x07\x00\x01", 8);
    d += std::string("\x02\x01\x00\x02\x01\x00\x00\x01", 8);
    d += std::string("\x02\x01\x05", 3);
    // Apart from the leading type byte, this is the only part that depends on the type.
    d += type == 2 ? std::string("\x02\x01\x03\x02\x01\x04", 6) : std::string("\x02\x01\x00\x02\x01\x00", 6);
    d += std::string("\x01\x20\x00\x00\x00\x00", 6);
    return d;
}

// Adds the stored lists to the benchmark database of its base, which supplies the user. The
// catalog is opened first, then the lists are committed one by one, and the catalog itself is
// committed last.
struct Fixture : DBBench::Database {
    Fixture() {
        folder = DBBench::MakeFolder("qxvaluelistbenchXXXXXX");
        DBBench::StartEngine(16384);
        DBLockManager::Install(&locks);
        CreateDatabase(folder);
        DBValueListCatalog& catalog = *user->GetValueListCatalog();
        if (catalog.Open() != 0) std::abort();
        for (long i = 0; i < Lists(); ++i) {
            DBValueList list(catalog, KUnknown);
            const std::string definition = Definition(TypeOf(i));
            // A list is created and named before its definition is set, and all of it is stored by
            // the list's own commit below.
            if (list.Create(nullptr) != 0 || list.SetName(Unicode(ListName(i))) != 0) std::abort();
            list.SetMemberData(KType, definition.data(), definition.size());
            if (list.Commit(true, nullptr) != 0) std::abort();
        }
        if (catalog.Commit(true, nullptr) != 0) std::abort();
    }
    std::string folder;
    DBBench::GrantingLockManager locks;
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

// One iterator serves all iterations and is put back to the beginning for each, so making it is
// not timed.
void BM_ValueListsByType_Quarn(benchmark::State& state) {
    Fixture& f = Shared();
    DBValueListCatalog& catalog = *f.user->GetValueListCatalog();
    std::unique_ptr<DBMemberTypedIterator<DBValueList>> walk(catalog.MakeValueListIterator(DBCatalog::kFieldTypeOrder));
    for (auto _ : state) {
        walk->Reset(DBCatalog::DBMemberIterator::kBeginning);
        long n = 0;
        uint64_t sum = 0;
        while (walk->Next(1)) {
            const DBValueList& list = *walk->Current();
            // Asking for the definition is what sets this walk apart from the one over keys below.
            // The sum uses both values, so neither read can be optimized away.
            sum += list.GetKey().GetSerialKeyValue() + list.GetValueListDef().mValueListType;
            ++n;
        }
        // The walk has to meet every list exactly as often as it was stored; a differing count
        // aborts.
        if (n != Lists()) std::abort();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Lists());
}
BENCHMARK(BM_ValueListsByType_Quarn)->Unit(benchmark::kMillisecond);

// The walk alone, without the definitions: what the ordered list's steps cost.
void BM_ValueListKeysByType_Quarn(benchmark::State& state) {
    Fixture& f = Shared();
    DBValueListCatalog& catalog = *f.user->GetValueListCatalog();
    std::unique_ptr<DBMemberTypedIterator<DBValueList>> walk(catalog.MakeValueListIterator(DBCatalog::kFieldTypeOrder));
    for (auto _ : state) {
        walk->Reset(DBCatalog::DBMemberIterator::kBeginning);
        long n = 0;
        uint64_t sum = 0;
        while (walk->Next(1)) {
            // Touches only the key, so the difference in time to the previous benchmark is the
            // price of reading the definitions.
            sum += walk->Current()->GetKey().GetSerialKeyValue();
            ++n;
        }
        if (n != Lists()) std::abort();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Lists());
}
BENCHMARK(BM_ValueListKeysByType_Quarn)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_SQLITE
// The same lists as rows, made once: google-benchmark calls a benchmark more than once.
sqlite3* SharedSQLite() {
    // The lambda runs once, when the static is first needed, and the connection stays open until
    // the process ends.
    static sqlite3* db = [] {
        sqlite3* made = nullptr;
        // Calling Shared here builds the engine's fixture if need be, and the database file goes
        // into the same folder.
        const std::string path = Shared().folder + "/lists.sqlite";
        if (sqlite3_open(path.c_str(), &made) != SQLITE_OK) std::abort();
        // The index holds type and name, and the integer key comes with it as the row id. The
        // definition is not in it, so each row of the walk also costs a lookup in the table.
        if (sqlite3_exec(made, "CREATE TABLE lists(key INTEGER PRIMARY KEY, type INTEGER, name TEXT, def BLOB);"
                               "CREATE INDEX bytype ON lists(type, name);", nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_stmt* insert = nullptr;
        sqlite3_exec(made, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(made, "INSERT INTO lists VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
        // Names, types and definitions come from the same functions as the engine's lists, so the
        // two sides hold equal data.
        for (long i = 0; i < Lists(); ++i) {
            const std::string name = ListName(i);
            const std::string definition = Definition(TypeOf(i));
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int(insert, 2, TypeOf(i));
            sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 4, definition.data(), int(definition.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(made, "COMMIT", nullptr, nullptr, nullptr);
        return made;
    }();
    return db;
}

void BM_ValueListsByType_SQLite(benchmark::State& state) {
    sqlite3* db = SharedSQLite();
    sqlite3_stmt* walk = nullptr;
    // Prepared once, so the loop times only the stepping.
    sqlite3_prepare_v2(db, "SELECT key, def FROM lists ORDER BY type, name", -1, &walk, nullptr);
    for (auto _ : state) {
        long n = 0;
        uint64_t sum = 0;
        while (sqlite3_step(walk) == SQLITE_ROW) {
            const auto* def = static_cast<const unsigned char*>(sqlite3_column_blob(walk, 1));
            // Adds the key and the first byte of the definition, which is the type, as the
            // engine's walk does. SQLite returns null for an empty blob, which then counts as 0.
            sum += uint64_t(sqlite3_column_int64(walk, 0)) + (def ? def[0] : 0);
            ++n;
        }
        // The reset ends the read of this walk and lets the next iteration start at the first row.
        sqlite3_reset(walk);
        if (n != Lists()) std::abort();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Lists());
    sqlite3_finalize(walk);
}
BENCHMARK(BM_ValueListsByType_SQLite)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace Quarn
