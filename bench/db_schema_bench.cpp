// Schema edits: 100 new tables created, named and committed in one schema edit of a new
// local file (each table's commit gives it its first occurrence; the schema's commit
// makes each table's field catalog node and brings the file's dependency data up to
// date), beside SQLite creating 100 tables in one transaction of a new database.
//
// Each iteration starts from a new file made outside the timing; SQLite keeps its journal
// in memory and does not sync, the engine's file is not flushed either. Time per table is
// time / 100.
//
// The installed lock manager refuses every lock until the engine's local lock manager
// runs; a granting one stands in for it here.

#include "bench/db_bench_fixture.h"

#include <cstdio>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableCatalog.h"

using namespace Quarn;

namespace {

constexpr int kTables = 100;

unistring TableName(int i) {
    unistring name;
    name.ConvertFromStdString("Table " + std::to_string(i), 1);
    return name;
}

struct Fixture {
    Fixture() {
        folder = DBBench::MakeFolder("qxschemabenchXXXXXX");
        DBBench::StartEngine(4096);
        previous = DBLockManager::Install(&locks);
    }

    // The last file closed, then the engine stopped.
    ~Fixture() {
        CloseDatabase();
        DBLockManager::Install(previous);
        HBEngine::Shutdown();
    }

    void CloseDatabase() {
        database.user.reset();
        database.dbFile.reset();
        if (database.file && database.file->IsOpen()) database.file->Close();
        database.file.reset();
    }
    // A new database file in place of the last one.
    void NewDatabase() {
        CloseDatabase();
        std::remove((folder + "/records.qx7").c_str());
        database.CreateDatabase(folder);
    }

    std::string folder;
    DBBench::GrantingLockManager locks;
    DBLockManager* previous = nullptr;
    DBBench::Database database;
};

// Shut down at exit, after the benchmarks; the folder goes after it.
Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void BM_SchemaCommit100NewTables(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        fixture.NewDatabase();
        state.ResumeTiming();
        DBSchema schema(*fixture.database.user);
        DBTableCatalog& tables = schema.GetTableCatalog();
        if (tables.Open() != 0) std::abort();
        for (int i = 0; i < kTables; ++i) {
            DBTable table(tables, KNull);
            if (table.Create(nullptr) != 0) std::abort();
            if (!DBMemberName::IsStorableName(table.SetName(TableName(i)))) std::abort();
            if (table.Commit(true, nullptr) != 0) std::abort();
        }
        if (schema.Commit(nullptr) != 0) std::abort();
    }
    DBBench::Report(state, long(kTables * state.iterations()));
}

#ifdef QX_HAVE_SQLITE
void BM_SQLiteCreate100TablesOneTransaction(benchmark::State& state) {
    const std::string folder = TheFixture().folder;
    const std::string path = folder + "/peer.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        for (int i = 0; i < kTables; ++i) {
            const std::string sql = "CREATE TABLE \"Table " + std::to_string(i) + "\" (id INTEGER PRIMARY KEY)";
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    DBBench::Report(state, long(kTables * state.iterations()));
}
#endif

}  // namespace

BENCHMARK(BM_SchemaCommit100NewTables)->Unit(benchmark::kMillisecond);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteCreate100TablesOneTransaction)->Unit(benchmark::kMillisecond);
#endif
