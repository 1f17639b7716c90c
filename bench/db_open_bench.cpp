// Opening a database file in a session, beside SQLite opening a database of the same
// shape in the same program.
//
// - Open with login and close: DBSession::OpenFileUser of a file on the device that is not
//   open (the file opened, its format checked, its cache file made, its security catalogs
//   checked, the session's account logged in with its salted password hash, its schema
//   brought up to date) and CloseFileUser, which closes it again.
// - Open again: OpenFileUser of a file the session already has open, which finds its file
//   user among the engine's open files.
// - The peer: sqlite3_open_v2, a read of every row of sqlite_master (which makes SQLite
//   read the schema the way an open file's first use does) and sqlite3_close.
//
// The engine's file holds the security catalogs with one account and 100 tables of 10
// field definitions; SQLite's the same 100 tables of 10 columns. Left different: the
// engine's open does more than SQLite's has to (the login, the cache file, the schema
// check) and, with its close, writes and syncs (the file's marks, the cache file: several
// syncs a round) where SQLite writes nothing, so wall time carries those syncs and CPU
// time does not; and its cache is 4 MiB where SQLite keeps its default page cache (2,000
// KiB), more than the open reads on either side. Files go to a fresh folder under QX_BENCH_DIR
// (default: the system's temporary folder), removed at exit, also when a benchmark fails.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"
#include "bench/db_account_file.h"

#ifdef QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace Quarn;
using namespace Quarn::DBBench;

namespace {

constexpr int kTables = 100;
constexpr int kFields = 10;

struct Fixture {
    std::string folder;

    Fixture() {
        folder = MakeScratchFolder("qxopenbenchXXXXXX");
        unistring::SetupEncodingTable();
        HBEngine::Startup(4096);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = U(".qx7");
        DBLockMgr::Startup();
        MakeOurs();
#ifdef QX_HAVE_SQLITE
        MakeSQLite();
#endif
    }
    ~Fixture() {
        DBLockMgr::Shutdown();
        HBEngine::Shutdown();
    }
    std::string Name(const std::string& file) const { return folder + "/" + file; }

    void MakeOurs() {
        HBFile file(PathOf(Name("tables.qx7")));
        if (!file.CreateOpen(nullptr)) std::abort();
        WriteAccountFile(file);
        HBPosition root(&file, KNull);
        for (int t = 0; t < kTables; ++t) {
            const HBSerialKey<5> table(0x80 + uint64_t(t));
            HBPosition node(root, table);
            for (int f = 1; f <= kFields; ++f) {
                HBKey<32> definition{std::in_place, 0};
                const HBSerialKey<5> field(static_cast<uint64_t>(f));
                definition.Concat(KCatalog, KItems, field, KType);
                const std::string bytes(26, char(f));
                if (!node.Put(definition, bytes.data(), uint32_t(bytes.size()))) std::abort();
            }
        }
        root.Disassociate();
        if (!file.Close()) std::abort();
    }

#ifdef QX_HAVE_SQLITE
    void MakeSQLite() {
        sqlite3* db = nullptr;
        if (sqlite3_open(Name("tables.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA page_size=4096; BEGIN", nullptr, nullptr, nullptr);
        for (int t = 0; t < kTables; ++t) {
            std::string create = "CREATE TABLE t" + std::to_string(t) + " (id INTEGER PRIMARY KEY";
            for (int f = 1; f < kFields; ++f) create += ", f" + std::to_string(f) + " BLOB";
            create += ")";
            if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
#endif
};

// Shut down at exit, after the benchmarks: the engine and its lock manager stopped, the
// folder removed after them.
Fixture& F() {
    static Fixture fixture;
    return fixture;
}

void BM_OpenLoginClose_Quarn(benchmark::State& state) {
    const UniversalPath path = PathOf(F().Name("tables.qx7"));
    DBSession session(Account());
    for (auto _ : state) {
        RefCountedObjPtr<DBFileUser> user;
        if (session.OpenFileUser(user, path, nullptr, DBAuthenticationInfo(), 0) != 0 ||
            session.CloseFileUser(user) != 0) {
            state.SkipWithError("open or close failed");
            break;
        }
    }
}
BENCHMARK(BM_OpenLoginClose_Quarn)->Unit(benchmark::kMicrosecond);

void BM_OpenAgain_Quarn(benchmark::State& state) {
    const UniversalPath path = PathOf(F().Name("tables.qx7"));
    DBSession session(Account());
    RefCountedObjPtr<DBFileUser> held;
    if (session.OpenFileUser(held, path, nullptr, DBAuthenticationInfo(), 0) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        RefCountedObjPtr<DBFileUser> again;
        if (session.OpenFileUser(again, path, nullptr, DBAuthenticationInfo(), 0) != 0 || again.Get() != held.Get()) {
            state.SkipWithError("open again failed");
            break;
        }
    }
    session.CloseFileUser(held);
}
BENCHMARK(BM_OpenAgain_Quarn)->Unit(benchmark::kMicrosecond);

#ifdef QX_HAVE_SQLITE
void BM_OpenSchemaClose_SQLite(benchmark::State& state) {
    const std::string name = F().Name("tables.sqlite");
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            state.SkipWithError("sqlite open failed");
            break;
        }
        sqlite3_stmt* schema = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM sqlite_master", -1, &schema, nullptr);
        int rows = 0;
        while (sqlite3_step(schema) == SQLITE_ROW) ++rows;
        sqlite3_finalize(schema);
        benchmark::DoNotOptimize(rows);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_OpenSchemaClose_SQLite)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
