// Loading scripts. One script of 30,000 steps loaded through QXScript, and 1,000 scripts of
// 30 steps each found by name (the catalog's name index) and loaded, against SQLite reading
// the same 28-byte step records as rows of one table indexed by (script, position), with
// the scripts found through an index on their names, in a file of the same folder.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;

namespace {

// Both workloads read 30,000 steps an iteration: one script of 30,000, or 1,000 scripts of 30. A
// step count must stay at or below 32,767, because Add casts counts and positions to short.
constexpr int kBigSteps = 30000;
constexpr int kScripts = 1000;
constexpr int kSmallSteps = 30;

unistring Name(const std::string& s) {
    unistring u;
    u.ConvertFromStdString(s.c_str(), 1);
    return u;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "script setup: %s failed\n", what);
        std::exit(1);
    }
}

// The content of a step depends on i alone, so both stores get the same steps. IDs cycle through 1
// to 152: i = 151 gives 152 and i = 152 gives 1 again. The flag is looked up under the same ID, so
// the two expressions must change together.
ScriptStep Step(int i) {
    ScriptStep step;
    step.SetStepID(short(1 + i % 152));
    step.SetOption(uint16_t(i));
    step.SetFlag(int32_t(ScriptStep::sFlagsTable[1 + i % 152]), true);
    return step;
}

// Serializes through the step's own Write, so the peer's blobs hold the engine's stored form.
// SqliteSteps leaves out a blob whose length is not kStoredSize.
std::string Record(int i) {
    StringSwapStream out;
    Step(i).Write(out);
    return out.str();
}

// Members are destroyed in reverse order: the catalog goes before the database it was built on,
// and the lock manager goes last.
struct Fixture {
    DBBench::GrantingLockManager locks;
    DBBench::Database db;
    std::unique_ptr<QXScriptCatalog> catalog;
    HBSerialKey<7> big;
    sqlite3* sql = nullptr;

    // Builds one script in memory and commits it. The key is read after the commit has passed its
    // check, and a failed step ends the program, so a returned key belongs to a committed script.
    HBSerialKey<7> Add(const std::string& name, int steps) {
        QXScript script(*catalog, KNull);
        Check(script.Create(nullptr) == 0, "create");
        Check(script.SetName(Name(name)) == 0, "name");
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        Check(list.Reserve(short(steps)), "reserve");
        for (int i = 0; i < steps; ++i) *list.GetStepPtr(short(i)) = Step(i);
        Check(script.Commit(true, nullptr) == 0, "commit");
        HBSerialKey<7> key;
        key = script.GetKey();
        return key;
    }

    Fixture() {
        DBBench::StartEngine(8192);
        DBLockManager::Install(&locks);
        const std::string folder = DBBench::MakeFolder("scriptload-XXXXXX");
        db.CreateDatabase(folder);
        catalog = std::make_unique<QXScriptCatalog>(*db.user);
        // Only the big script's key is kept. The small ones are looked up by name in the
        // benchmark, so their keys are dropped here.
        big = Add("Big", kBigSteps);
        for (int i = 0; i < kScripts; ++i) Add("Script " + std::to_string(i), kSmallSteps);

        Check(sqlite3_open((folder + "/scripts.sqlite").c_str(), &sql) == SQLITE_OK, "sqlite open");
        // WITHOUT ROWID keeps the records inside the primary key's own tree, so the steps of one
        // script are read in order by a single range scan, with no second lookup per row.
        sqlite3_exec(sql,
                     "CREATE TABLE scripts(id INTEGER PRIMARY KEY, name TEXT);"
                     "CREATE INDEX scripts_name ON scripts(name);"
                     "CREATE TABLE steps(script INTEGER, pos INTEGER, rec BLOB, PRIMARY KEY(script, pos)) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr);
        // One transaction covers all 61,001 inserts (1,001 scripts and 60,000 steps); otherwise
        // each would be committed on its own and setup would be far slower.
        sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* script = nullptr;
        sqlite3_stmt* step = nullptr;
        sqlite3_prepare_v2(sql, "INSERT INTO scripts VALUES(?, ?)", -1, &script, nullptr);
        sqlite3_prepare_v2(sql, "INSERT INTO steps VALUES(?, ?, ?)", -1, &step, nullptr);
        auto add = [&](int id, const std::string& name, int steps) {
            sqlite3_bind_int(script, 1, id);
            sqlite3_bind_text(script, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(script);
            // A statement must be reset before its parameters can be bound again for the next row.
            sqlite3_reset(script);
            for (int i = 0; i < steps; ++i) {
                const std::string rec = Record(i);
                sqlite3_bind_int(step, 1, id);
                sqlite3_bind_int(step, 2, i);
                // SQLITE_TRANSIENT makes SQLite take its own copy, as rec lives for one round of
                // the loop only.
                sqlite3_bind_blob(step, 3, rec.data(), int(rec.size()), SQLITE_TRANSIENT);
                sqlite3_step(step);
                sqlite3_reset(step);
            }
        };
        // The big script takes id 0, which BM_SQLite_LoadBig asks for. "Script 0" becomes id 1 and
        // "Script 999" id 1000, so -1 is free to mean not found.
        add(0, "Big", kBigSteps);
        for (int i = 0; i < kScripts; ++i) add(i + 1, "Script " + std::to_string(i), kSmallSteps);
        sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(script);
        sqlite3_finalize(step);
    }
};

// The fixture is built on the first call and shared by the benchmarks. Each calls this before its
// timed loop, which keeps the setup out of the measurements.
Fixture& F() {
    static Fixture f;
    return f;
}

// SQLite's rows copied out as the 28-byte records they hold (no stream per row, so the
// peer pays for nothing but its own reads).
using StoredStep = std::array<char, ScriptStep::kStoredSize>;

// Clearing keeps the vector's capacity, so a caller that passes the same vector again does not pay
// for growing it each time.
int SqliteSteps(sqlite3_stmt* query, int id, std::vector<StoredStep>& steps) {
    steps.clear();
    sqlite3_bind_int(query, 1, id);
    while (sqlite3_step(query) == SQLITE_ROW) {
        const void* rec = sqlite3_column_blob(query, 0);
        // The blob pointer holds only until the next step or reset, hence the copy below. A row of
        // another size is not counted, so the caller's total falls short and the run is reported
        // as an error.
        if (sqlite3_column_bytes(query, 0) != int(ScriptStep::kStoredSize)) continue;
        steps.emplace_back();
        std::memcpy(steps.back().data(), rec, ScriptStep::kStoredSize);
    }
    sqlite3_reset(query);
    return int(steps.size());
}

void BM_Script_LoadBig(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        QXScript script(*f.catalog, f.big);
        ScriptStepListIter it = script.GetStepList();
        if (it.GetList()->GetStepCount() != kBigSteps) state.SkipWithError("steps missing");
        // Reads the last step, index 29,999, whose ID is 1 + 29,999 % 152 = 56; DoNotOptimize
        // keeps the compiler from dropping the read.
        benchmark::DoNotOptimize(it.GetList()->GetStepPtr(kBigSteps - 1)->GetStepID());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBigSteps);
}

void BM_SQLite_LoadBig(benchmark::State& state) {
    Fixture& f = F();
    sqlite3_stmt* query = nullptr;
    // Prepared once outside the loop, so parsing the SQL is not part of the measured time.
    sqlite3_prepare_v2(f.sql, "SELECT rec FROM steps WHERE script = ? ORDER BY pos", -1, &query, nullptr);
    std::vector<StoredStep> steps;
    for (auto _ : state) {
        if (SqliteSteps(query, 0, steps) != kBigSteps) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(steps.back()[21]);
    }
    sqlite3_finalize(query);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBigSteps);
}

void BM_Script_FindAndLoad1000(benchmark::State& state) {
    Fixture& f = F();
    std::vector<unistring> names;
    // The names are converted beforehand, leaving only lookup and loading to be timed.
    for (int i = 0; i < kScripts; ++i) names.push_back(Name("Script " + std::to_string(i)));
    const M_DBNameList& byName = *f.catalog;
    for (auto _ : state) {
        int total = 0;
        for (const unistring& name : names) {
            HBSerialKey<7> key;
            // A name that is not found adds nothing, so the total misses 30,000 and the check
            // after the loop reports it.
            if (!byName.GetKeyByName(name, key, true)) continue;
            QXScript script(*f.catalog, key);
            total += script.GetStepList().GetList()->GetStepCount();
        }
        if (total != kScripts * kSmallSteps) state.SkipWithError("scripts missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kScripts);
}

void BM_SQLite_FindAndLoad1000(benchmark::State& state) {
    Fixture& f = F();
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(f.sql, "SELECT id FROM scripts WHERE name = ?", -1, &find, nullptr);
    sqlite3_prepare_v2(f.sql, "SELECT rec FROM steps WHERE script = ? ORDER BY pos", -1, &query, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < kScripts; ++i) names.push_back("Script " + std::to_string(i));
    std::vector<StoredStep> steps;
    for (auto _ : state) {
        int total = 0;
        for (const std::string& name : names) {
            // SQLITE_STATIC avoids a copy: the string belongs to names, which outlives the
            // statement's use of it.
            sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_STATIC);
            // The id is read before the reset, which ends access to the row.
            const int id = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int(find, 0) : -1;
            sqlite3_reset(find);
            if (id >= 0) total += SqliteSteps(query, id, steps);
        }
        if (total != kScripts * kSmallSteps) state.SkipWithError("rows missing");
    }
    sqlite3_finalize(find);
    sqlite3_finalize(query);
    // Items here are scripts, 1,000 an iteration, whereas the LoadBig pair counts steps; the rates
    // compare within a pair, not across pairs.
    state.SetItemsProcessed(int64_t(state.iterations()) * kScripts);
}

}  // namespace

BENCHMARK(BM_Script_LoadBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_LoadBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Script_FindAndLoad1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_FindAndLoad1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
