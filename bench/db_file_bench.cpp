// A database file of 100 tables and about 10 MB opened and closed, and copied, beside
// SQLite doing the same with a database of the same shape and size in the same program.
//
// - Open and close: DBFile::Open (the session's open, with no damaged-file log: the
//   application type is above 2) and Close, against sqlite3_open_v2, a read of every row
//   of sqlite_master (which makes SQLite read the schema the way an open file's first use
//   does) and sqlite3_close.
// - Copy: DBFile::Copy of the open file into a new file in the same folder, against
//   SQLite's backup API (sqlite3_backup_init, one sqlite3_backup_step(-1), finish, close)
//   into a new file. Both end with the copy synced to the device. The copy is deleted
//   after each iteration, outside the timing.
//
// Each table holds 500 records of 200 bytes; the engine's tables are a field catalog of
// 10 field definitions and one node per record, SQLite's a table of 10 columns with the
// record bytes in one. File sizes are reported as counters. Left different: the engine's
// open and close write the file's open and clean marks and sync them (about three syncs a
// round, its promise about crashes), where SQLite's open and schema read write nothing, so
// wall time carries those syncs and CPU time does not; and the engine's cache is 4 MiB,
// SQLite's page cache its default (2,000 KiB), more than the open reads on either side. Files go to a fresh folder under QX_BENCH_DIR (default: the system's
// temporary folder), removed at exit, also when a benchmark fails.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFile.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"
#include "bench/scratch_folder.h"

#ifdef QX_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace Quarn;

namespace {

constexpr int kTables = 100;
constexpr int kRecords = 500;
constexpr int kFields = 10;
constexpr size_t kRecordBytes = 200;

std::string RecordOf(int table, int record) {
    std::string bytes(kRecordBytes, '\0');
    uint32_t state = uint32_t(table * 1000003 + record);
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = char('a' + (state >> 16) % 26);
    }
    return bytes;
}

UniversalPath PathOf(const std::string& posix) {
    UniversalPath path;
    unistring text;
    text.ConvertFromStdString(posix, 1);
    path.SetCommandLineFormat(text);
    return path;
}

int64_t SizeOf(const std::string& name) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(name, ignored);
    return ignored ? 0 : int64_t(size);
}

struct Fixture {
    std::string folder;

    Fixture() {
        folder = Bench::MakeScratchFolder("qxfilebenchXXXXXX");
        unistring::SetupEncodingTable();
        HBEngine::Startup(4096);
        HPageLayer::Install();
        MakeOurs();
#ifdef QX_HAVE_SQLITE
        MakeSQLite();
#endif
    }
    ~Fixture() { HBEngine::Shutdown(); }
    std::string Name(const std::string& file) const { return folder + "/" + file; }

    void MakeOurs() {
        HBFile file(PathOf(Name("tables.qx7")));
        if (!file.CreateOpen(nullptr)) std::abort();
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
            for (int r = 1; r <= kRecords; ++r) {
                HBKey<16> record{std::in_place, 0};
                const HBSerialKey<5> id(static_cast<uint64_t>(r));
                record.Concat(id, HBSerialKey<5>(1));
                const std::string bytes = RecordOf(t, r);
                if (!node.Put(record, bytes.data(), uint32_t(bytes.size()))) std::abort();
            }
        }
        root.Disassociate();
        if (!file.Close()) std::abort();
    }

#ifdef QX_HAVE_SQLITE
    void MakeSQLite() {
        sqlite3* db = nullptr;
        if (sqlite3_open(Name("tables.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr,
                     nullptr, nullptr);
        for (int t = 0; t < kTables; ++t) {
            std::string create = "CREATE TABLE t" + std::to_string(t) + " (id INTEGER PRIMARY KEY";
            for (int f = 1; f < kFields; ++f) create += ", f" + std::to_string(f) + " BLOB";
            create += ")";
            if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
            sqlite3_stmt* insert = nullptr;
            const std::string sql = "INSERT INTO t" + std::to_string(t) + " (id, f1) VALUES (?, ?)";
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) std::abort();
            for (int r = 1; r <= kRecords; ++r) {
                const std::string bytes = RecordOf(t, r);
                sqlite3_bind_int(insert, 1, r);
                sqlite3_bind_blob(insert, 2, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
#endif
};

// Shut down at exit, after the benchmarks: the engine stopped, the folder removed after it.
Fixture& F() {
    static Fixture fixture;
    return fixture;
}

void BM_OpenClose_Quarn(benchmark::State& state) {
    const UniversalPath path = PathOf(F().Name("tables.qx7"));
    for (auto _ : state) {
        DBFile file(path);
        if (!file.Open(File::kReadWritePermission, unistring())) {
            state.SkipWithError("open failed");
            break;
        }
        if (!file.Close()) {
            state.SkipWithError("close failed");
            break;
        }
    }
    state.counters["file_bytes"] = double(SizeOf(F().Name("tables.qx7")));
}
BENCHMARK(BM_OpenClose_Quarn)->Unit(benchmark::kMicrosecond);

void BM_Copy_Quarn(benchmark::State& state) {
    DBFile file(PathOf(F().Name("tables.qx7")));
    if (!file.Open(File::kReadWritePermission, unistring())) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string copy = F().Name("copy.qx7");
    const UniversalPath destination = PathOf(copy);
    for (auto _ : state) {
        if (file.Copy(destination, nullptr) != 0) {
            state.SkipWithError("copy failed");
            break;
        }
        state.PauseTiming();
        state.counters["copy_bytes"] = double(SizeOf(copy));
        std::remove(copy.c_str());
        state.ResumeTiming();
    }
    file.Close();
}
BENCHMARK(BM_Copy_Quarn)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_SQLITE
void BM_OpenClose_SQLite(benchmark::State& state) {
    const std::string name = F().Name("tables.sqlite");
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            state.SkipWithError("open failed");
            break;
        }
        sqlite3_stmt* schema = nullptr;
        sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master", -1, &schema, nullptr);
        int rows = 0;
        while (sqlite3_step(schema) == SQLITE_ROW) ++rows;
        sqlite3_finalize(schema);
        benchmark::DoNotOptimize(rows);
        sqlite3_close(db);
    }
    state.counters["file_bytes"] = double(SizeOf(name));
}
BENCHMARK(BM_OpenClose_SQLite)->Unit(benchmark::kMicrosecond);

void BM_Copy_SQLite(benchmark::State& state) {
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(F().Name("tables.sqlite").c_str(), &source, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string copy = F().Name("copy.sqlite");
    for (auto _ : state) {
        sqlite3* destination = nullptr;
        sqlite3_open_v2(copy.c_str(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
        const int stepped = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
        if (backup) sqlite3_backup_finish(backup);
        sqlite3_close(destination);
        if (stepped != SQLITE_DONE) {
            state.SkipWithError("backup failed");
            break;
        }
        state.PauseTiming();
        state.counters["copy_bytes"] = double(SizeOf(copy));
        std::remove(copy.c_str());
        state.ResumeTiming();
    }
    sqlite3_close(source);
}
BENCHMARK(BM_Copy_SQLite)->Unit(benchmark::kMillisecond);
#else
void BM_SQLite_Missing(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("SQLite not found at build time (libsqlite3-dev): no peer measured");
}
BENCHMARK(BM_SQLite_Missing);
#endif

}  // namespace
