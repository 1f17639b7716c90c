// Imports of records beside SQLite doing the same work:
//  - CSV rows (name, city, amount) added to a table through the import manager, against
//    the sqlite3 shell's .import of the same file and against a prepared INSERT of the rows
//    held in memory, committed every 25 rows as the import commits, and in one
//    transaction;
//  - the records of another file's table added, against INSERT INTO ... SELECT from an
//    attached database;
//  - a tenth of the records updated by an indexed match field (name), against an UPSERT on
//    a unique index.
// What each side syncs: the import commits every 25 records, and each commit syncs the
// engine's journal, its file and the journal's end (three fdatasync calls). The SQLite rows
// without Durable in their name run with synchronous off and the journal in memory, so they
// sync nothing; the prepared-insert rows named Durable commit every 25 rows as the import
// does and sync as SQLite's durable modes do: synchronous FULL with the rollback journal
// (journal, database and journal's removal), and WAL with synchronous FULL (the log at each
// commit). The engine's files are local and warm. Each iteration starts from the same
// table: the untimed part empties it (or, for the update, leaves it as it is, since the
// same update runs again). Time per row is the time / rows.
//
// QX_IMPORT_BENCH_ROWS sets the number of rows (default 100,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/db_bench_fixture.h"
#include "QXImportExport/Manager/QXImportManager.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "QXImportExport/tests/ImportScratch.h"
#include "Support/Runtime/Task.h"

using namespace Quarn;

namespace {

using ImportScratch::kFields;

long Rows() {
    const char* text = std::getenv("QX_IMPORT_BENCH_ROWS");
    const long rows = text ? std::atol(text) : 100000;
    return rows > 0 ? rows : 100000;
}

// A letter and a number ("n7"); built by insertion, which GCC 12 does not mistake for an
// overlapping copy as it does a literal + to_string.
std::string Prefixed(char letter, long i) {
    std::string text = std::to_string(i);
    text.insert(text.begin(), letter);
    return text;
}

std::string Name(long i) { return Prefixed('n', i); }

UniversalPath PathOf(const std::string& file) {
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(file, 1);
    path.SetCommandLineFormat(posix);
    return path;
}

// Imports one file into the scratch table: add, or update matching the name.
class BenchManager : public QXImportManager {
public:
    BenchManager(QXWindowModel& window, const UniversalPath& source, QuadChar type, bool update)
        : QXImportManager(window), mSource(source), mType(type), mUpdate(update) {}
    DBError SpecifyImportFile(UniversalPath& path, QuadChar& type, bool& chosen, QXImportLinkToInfo*) override {
        path = mSource;
        type = mType;
        chosen = true;
        return 0;
    }
    bool SpecifyMapping() override {
        QXImportOptions& options = GetOptions();
        options.SetImportAction(mUpdate ? 2 : 0);
        std::vector<QXImportFieldMapEntry>& map = options.GetFieldMap();
        map.clear();
        map.emplace_back(kFields[0], mUpdate ? QXImportFieldMapEntry::kMatch : QXImportFieldMapEntry::kImport);
        map.emplace_back(kFields[1], QXImportFieldMapEntry::kImport);
        map.emplace_back(kFields[2], QXImportFieldMapEntry::kImport);
        return true;
    }
    Task* CreateTask() const override {
        return new Task(0, 1, GetTranslator()->GetProgressStart(), GetTranslator()->GetProgressEnd(), &mHandler);
    }
    UniversalPath mSource;
    QuadChar mType;
    bool mUpdate;
    mutable TaskHandler mHandler;
};

struct Locks {
    Locks() { DBLockManager::Install(&manager); }
    DBBench::GrantingLockManager manager;
};

// The files of the whole run: the CSV texts, the target and the source table.
struct Setting {
    Setting() : folder(DBBench::MakeFolder("/tmp/qximportbenchXXXXXX")), rows(Rows()) {
        csv = folder + "/rows.csv";
        update = folder + "/update.csv";
        std::ofstream all(csv), some(update);
        for (long i = 0; i < rows; ++i) {
            all << Name(i) << ",c" << i << "," << i << "\r\n";
            memory.push_back({Name(i), Prefixed('c', i), std::to_string(i)});
            if (i % 10 == 0) some << Name(i) << ",u" << i << "," << i + 1 << "\r\n";
        }
        all.close();
        some.close();
        target = std::make_unique<ImportScratch::File>(PathOf(folder + "/target.qx7"));
        source = std::make_unique<ImportScratch::File>(PathOf(folder + "/source.qx7"), target.get());
        HBEngine::sEngine->SetApplicationInfo(unistring(L"bench"), unistring(L"1"), 3);
        BenchManager fill(*source->window, PathOf(csv), QXTranslationData::FTCommaSep, false);
        const DBError filled = fill.PerformImport(QXTranslationData::FTNone);
        if (filled != 0 || source->CountRecords() != rows) {
            std::fprintf(stderr, "the source was not filled: error %d, %lld records\n", int(filled),
                         source->CountRecords());
            std::abort();
        }
    }
    std::string folder;
    long rows;
    std::string csv, update;
    std::vector<std::vector<std::string>> memory;
    Locks locks;
    std::unique_ptr<ImportScratch::File> target;
    std::unique_ptr<ImportScratch::File> source;
};

Setting& Shared() {
    static Setting* setting = [] {
        DBBench::StartEngine(256 * 1024);
        return new Setting;
    }();
    return *setting;
}

void Import(benchmark::State& state, const UniversalPath& path, QuadChar type, bool update, long expected) {
    Setting& s = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        if (!update) s.target->DeleteAll();
        state.ResumeTiming();
        BenchManager manager(*s.target->window, path, type, update);
        if (manager.PerformImport(QXTranslationData::FTNone) != 0 || manager.GetRecordsImported() != expected)
            state.SkipWithError("the import failed");
    }
    state.SetItemsProcessed(state.iterations() * expected);
}

void BM_ImportCSV(benchmark::State& state) {
    Import(state, PathOf(Shared().csv), QXTranslationData::FTCommaSep, false, Shared().rows);
}

void BM_ImportTable(benchmark::State& state) {
    Import(state, PathOf(Shared().folder + "/source.qx7"), QXTranslationData::FTQXDsr, false, Shared().rows);
}

void BM_ImportUpdateTenth(benchmark::State& state) {
    Setting& s = Shared();
    if (s.target->CountRecords() != s.rows) {
        s.target->DeleteAll();
        BenchManager fill(*s.target->window, PathOf(s.csv), QXTranslationData::FTCommaSep, false);
        if (fill.PerformImport(QXTranslationData::FTNone) != 0) state.SkipWithError("the fill failed");
    }
    // The first update builds the name field's index; SQLite's unique index is made before
    // its timing too, so that one is run untimed.
    BenchManager first(*s.target->window, PathOf(s.update), QXTranslationData::FTCommaSep, true);
    if (first.PerformImport(QXTranslationData::FTNone) != 0) state.SkipWithError("the first update failed");
    Import(state, PathOf(s.update), QXTranslationData::FTCommaSep, true, (s.rows + 9) / 10);
}

// ---- SQLite ----

// How the SQLite peer keeps its writes.
enum Durability { kFast, kRollbackFull, kWalFull };

sqlite3* OpenSQLite(const std::string& file, Durability durability = kFast) {
    for (const char* end : {"", "-journal", "-wal", "-shm"}) std::remove((file + end).c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    const char* pragmas = durability == kRollbackFull ? "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;"
                          : durability == kWalFull    ? "PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL;"
                                                      : "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;";
    if (sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return db;
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void BM_SQLiteShellImport(benchmark::State& state) {
    Setting& s = Shared();
    const std::string db = s.folder + "/shell.db";
    const std::string command = "sqlite3 -cmd 'PRAGMA synchronous=OFF' -cmd 'PRAGMA journal_mode=MEMORY' -cmd "
                                "'CREATE TABLE t(name TEXT, city TEXT, amount NUMERIC)' -cmd '.mode csv' " +
                                db + " '.import " + s.csv + " t' > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(db.c_str());
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("the shell failed");
    }
    state.SetItemsProcessed(state.iterations() * s.rows);
}

// Rows held in memory inserted by one prepared statement, committed every n rows (0: once).
void PreparedInsert(benchmark::State& state, Durability durability) {
    Setting& s = Shared();
    const long every = long(state.range(0));
    sqlite3* db = OpenSQLite(s.folder + "/insert.db", durability);
    Exec(db, "CREATE TABLE t(name TEXT, city TEXT, amount NUMERIC)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        Exec(db, "DELETE FROM t");
        state.ResumeTiming();
        Exec(db, "BEGIN");
        for (long i = 0; i < s.rows; ++i) {
            const auto& row = s.memory[size_t(i)];
            for (int c = 0; c < 3; ++c) sqlite3_bind_text(insert, c + 1, row[c].data(), int(row[c].size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            if (every > 0 && (i + 1) % every == 0) Exec(db, "COMMIT; BEGIN");
        }
        Exec(db, "COMMIT");
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * s.rows);
}

void BM_SQLitePreparedInsert(benchmark::State& state) { PreparedInsert(state, kFast); }
void BM_SQLitePreparedInsertDurable(benchmark::State& state) { PreparedInsert(state, kRollbackFull); }
void BM_SQLitePreparedInsertDurableWAL(benchmark::State& state) { PreparedInsert(state, kWalFull); }

// The source's rows in a database of their own, and the target's, for the table and
// update peers.
sqlite3* SQLitePair(Setting& s, bool indexed) {
    sqlite3* source = OpenSQLite(s.folder + "/source.db");
    Exec(source, "CREATE TABLE t(name TEXT, city TEXT, amount NUMERIC)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(source, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    Exec(source, "BEGIN");
    for (const auto& row : s.memory) {
        for (int c = 0; c < 3; ++c) sqlite3_bind_text(insert, c + 1, row[c].data(), int(row[c].size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    Exec(source, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_close(source);
    sqlite3* db = OpenSQLite(s.folder + "/target.db");
    Exec(db, indexed ? "CREATE TABLE t(name TEXT UNIQUE, city TEXT, amount NUMERIC)"
                     : "CREATE TABLE t(name TEXT, city TEXT, amount NUMERIC)");
    const std::string attach = "ATTACH '" + s.folder + "/source.db' AS src";
    Exec(db, attach.c_str());
    return db;
}

void BM_SQLiteInsertSelect(benchmark::State& state) {
    Setting& s = Shared();
    sqlite3* db = SQLitePair(s, false);
    for (auto _ : state) {
        state.PauseTiming();
        Exec(db, "DELETE FROM t");
        state.ResumeTiming();
        Exec(db, "INSERT INTO t SELECT * FROM src.t");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * s.rows);
}

void BM_SQLiteUpsertTenth(benchmark::State& state) {
    Setting& s = Shared();
    sqlite3* db = SQLitePair(s, true);
    Exec(db, "INSERT INTO t SELECT * FROM src.t");
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO t VALUES(?, ?, ?) ON CONFLICT(name) DO UPDATE SET city = excluded.city, "
                       "amount = excluded.amount",
                       -1, &upsert, nullptr);
    long updated = 0;
    for (auto _ : state) {
        Exec(db, "BEGIN");
        updated = 0;
        for (long i = 0; i < s.rows; i += 10) {
            const std::string name = Name(i), city = Prefixed('u', i), amount = std::to_string(i + 1);
            sqlite3_bind_text(upsert, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 2, city.data(), int(city.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 3, amount.data(), int(amount.size()), SQLITE_TRANSIENT);
            sqlite3_step(upsert);
            sqlite3_reset(upsert);
            ++updated;
            if (updated % 25 == 0) Exec(db, "COMMIT; BEGIN");
        }
        Exec(db, "COMMIT");
    }
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * updated);
}

}  // namespace

BENCHMARK(BM_ImportCSV)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteShellImport)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLitePreparedInsert)->Arg(25)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLitePreparedInsertDurable)->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLitePreparedInsertDurableWAL)->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportTable)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteInsertSelect)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportUpdateTenth)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteUpsertTenth)->Unit(benchmark::kMillisecond)->Iterations(2);
