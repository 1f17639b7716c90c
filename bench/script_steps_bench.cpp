// A script stepping through every record of a table: Go to Record (first), then a loop of
// Set Field (n to n + 1), Go to Record (next, exit after last) and End Loop, run by the
// engine's runtime in a window on a local file. Every record is written and committed in
// its own transaction as the script leaves it; each commit is durable when it returns (one
// fdatasync of the file's log a commit), and the file is flushed at the end. What is
// reported is steps per second (three steps a record).
//
// The peers are Lua 5.4 with Debian's lua-sql-sqlite3 updating the same column of the same
// rows, one UPDATE statement a row, each committed on its own (autocommit), the database
// file synced at the end; their rates count three steps a row as well:
//   BM_Lua54SQLiteUpdatePerRow          synchronous off and the journal in memory: its
//                                       commits reach the page cache only, never the disk;
//   BM_Lua54SQLiteUpdatePerRowWALFull   write-ahead log with synchronous FULL: each commit
//                                       synced once, as the engine's are (like for like).
// The peers are skipped where the Lua module is missing.
//
// QX_STEPS_BENCH_RECORDS sets the number of records (default 100,000).

#include "bench/db_bench_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

#if QX_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

using namespace Quarn;

namespace {

using DBBench::Path;

constexpr long kStepsPerRecord = 3;

long Records() {
    static const long records = DBBench::RecordsFrom("QX_STEPS_BENCH_RECORDS", 100000);
    return records;
}

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 2); }

[[noreturn]] void Fail(int line) {
    std::fprintf(stderr, "script_steps_bench: the fixture failed at line %d\n", line);
    std::abort();
}

unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

class BenchUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

// The session whose windows the engine's own runtime serves.
class BenchSession : public QXSession {
public:
    using QXSession::QXSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        return new EngineScriptRuntime(const_cast<BenchSession&>(*this));
    }
};

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    std::unique_ptr<BenchSession> session;
    std::unique_ptr<DBFile> dbFile;
    RefCountedObjPtr<BenchUser> user;
    HBSerialKey<5> table{129};
    HBSerialKey<5> occurrence{std::in_place, 0};
    HBSerialKey<5> fieldKey{std::in_place, 0};
    HBSerialKey<5> script{std::in_place, 0};
    QXWindowModel* window = nullptr;
    long passes = 0;  // the script's runs so far: every record holds this count
    std::string sqlitePath;

    Fixture() {
        folder = DBBench::MakeFolder("qxstepsbenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        DBLockMgr::Startup();
        UniversalPath strings;
        strings.SetCommandLineFormat(U(QX_STRS_FILE));
        if (!DBResource::OpenResource(strings)) Fail(__LINE__);
        DBCalcScan::UnSetup();
        DBCalcScan::Setup();
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        session = std::make_unique<BenchSession>(DBAuthenticationInfo());
        user = new BenchUser(*session, dbFile.get(), nullptr);
        session->AddFileUser(*user);

        // The occurrence "t" of the table and its number field "n".
        {
            DBSchema schema(*user);
            if (schema.Open() != 0) Fail(__LINE__);
            DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
            if (!occurrences.IsOpen() && occurrences.Open() != 0) Fail(__LINE__);
            DBTableAlias made(occurrences, KNull);
            if (made.Create(nullptr) != 0) Fail(__LINE__);
            made.SetName(U("t"));
            HBSerialKey<5> local;
            local = KLocalToFile;
            made.SetDefinition(local, table);
            if (made.Commit(true, nullptr) != 0) Fail(__LINE__);
            occurrence = made.GetKey();
            DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
            if (!fields || (!fields->Exists() && fields->Create() != 0) || (!fields->IsOpen() && fields->Open() != 0))
                Fail(__LINE__);
            DBField field(*fields, KNull);
            if (field.Create(nullptr) != 0 || field.SetName(U("n")) != 0) Fail(__LINE__);
            field.SetFieldType(DBField::kNormal);
            field.SetDataType(kDBNumber);
            if (field.Commit(true, nullptr) != 0) Fail(__LINE__);
            fieldKey = field.GetKey();
            if (schema.Commit(nullptr) != 0) Fail(__LINE__);
        }
        // The records, each n = 0, listed as committed ones are.
        {
            HBPosition root;
            if (!root.SetAnchorToRoot(file.get())) Fail(__LINE__);
            const std::vector<DBFieldSpec> specs = {DBFieldSpec(table, fieldKey, 1)};
            const DBDataType types[1] = {kDBNumber};
            std::vector<uint64_t> ids =
                DBBench::WriteRecords(root, *user, table, specs, types, Records(), [&](DBData& value, long, int) {
                    value.SetAsNumber(FixPt(0LL), kDBNumber);
                });
            HBPosition items;
            Path path{std::in_place, 0};
            path.Concat(table, KItems);
            if (!items.GetAnchor(root, path)) Fail(__LINE__);
            Path listPath{std::in_place, 0};
            listPath.Concat(table, KMasterList);
            DBRidList stored(file.get(), listPath, false);
            HBSerialKey<9> issued{std::in_place, 0};
            for (uint64_t id : ids) {
                HBPosition record(items, HBSerialKey<9>(id));
                if (!record.Put(KModCount, HBSerialKey<9>(1))) Fail(__LINE__);
                record.Disassociate();
                if (!issued.GenerateSerialKey(items)) Fail(__LINE__);
                stored.Add(HBSerialKey<9>(id));
            }
            items.Disassociate();
            root.Disassociate();
        }
        // A layout of the occurrence showing the field.
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail(__LINE__);
            const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = occurrence;
            layout.PutLayoutDef(false);
            if (!layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600)))) Fail(__LINE__);
            LayoutObjectListIter list = layout.GetObjectList(true);
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(210), Coord(30));
            object.SetFieldSpec(DBFieldSpec(occurrence, fieldKey, 1));
            object.SetNumOfReps(1);
            if (list.GetList()->Add(object, nullptr) != 0) Fail(__LINE__);
            if (layout.Commit(true, nullptr) != 0) Fail(__LINE__);
            layoutKey = layout.GetKey();
        }
        MakeScript();
        if (!file->Flush()) Fail(__LINE__);

        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        if (!window->SetupDataAccess(occurrence)) Fail(__LINE__);
        user->AddTableReference(*window, table);
        session->AddWindow(*window);
        if (!window->GetRowSet() || window->GetRowSet()->GetRowCount() != Records()) Fail(__LINE__);

        // The same rows for the peer.
        sqlitePath = folder + "/rows.sqlite";
        sqlite3* db = nullptr;
        if (sqlite3_open(sqlitePath.c_str(), &db) != SQLITE_OK) Fail(__LINE__);
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, n INTEGER); BEGIN;", "script_steps_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?, 0)", -1, &insert, nullptr) != SQLITE_OK) Fail(__LINE__);
        for (long i = 1; i <= Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i);
            if (sqlite3_step(insert) != SQLITE_DONE) Fail(__LINE__);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "script_steps_bench");
        sqlite3_close(db);
        std::fprintf(stderr, "script_steps_bench: %ld records, %ld steps a run\n", Records(),
                     Records() * kStepsPerRecord + 1);
    }

    // Go to Record (first); Loop; Set Field [t::n; n + 1]; Go to Record (next, exit after
    // last, leaving the script); End Loop.
    void MakeScript() {
        QXScript made(user->GetScriptCatalog(), KNull);
        if (made.Create(nullptr) != 0 || made.SetName(U("Every record")) != 0) Fail(__LINE__);
        ScriptStepList& list = made.GetStepListObject();
        list.SetLoaded();
        if (!list.Reserve(5)) Fail(__LINE__);
        ScriptStep* step = list.GetStepPtr(0);
        step->SetStepID(16);
        step->SetOption(1);
        list.GetStepPtr(1)->SetStepID(71);
        step = list.GetStepPtr(2);
        step->SetStepID(76);
        step->SetFieldSpec(list, DBFieldSpec(occurrence, fieldKey, 1), 0);
        if (step->SetCalculation(list, occurrence, Text(U("n + 1")), kDBNumber, 0) != 0) Fail(__LINE__);
        step->SetFlag(ScriptStep::kTargetField, true);
        step = list.GetStepPtr(3);
        step->SetStepID(16);
        step->SetOption(4);
        step->SetFlag(EngineScriptRuntime::kExitAfterLast, true);
        step->SetTextData(list, U("x"), 1);  // gives the step its key for the exit target
        {
            HBKey<HBAbstractKey::kMaxLength> item;
            if (!item.Concat(step->GetParamKey(), HBInt16Key(0), KUnique)) Fail(__LINE__);
            const unsigned char leave[4] = {0xff, 0xff, 0xff, 0xff};  // -1: out of the script
            if (!list.GetDataPos().Put(item, leave, 4)) Fail(__LINE__);
        }
        step = list.GetStepPtr(4);
        step->SetStepID(73);
        step->SetOption(1);
        if (made.Commit(true, nullptr) != 0) Fail(__LINE__);
        script = made.GetKey();
    }

    EngineScriptRuntime& Runtime() { return static_cast<EngineScriptRuntime&>(session->GetScriptRuntime()); }

    // One run of the script over every record, the file flushed after.
    void Run() {
        EngineScriptRuntime& runtime = Runtime();
        if (runtime.CallScript(*window, script, nullptr, 0, false, nullptr, nullptr) != 0) Fail(__LINE__);
        while (runtime.IsRunning() || runtime.IsStartPending()) runtime.OnIdle();
        if (int(runtime.GetLastErrorValue()) != 101) {
            std::fprintf(stderr, "script_steps_bench: the script ended with %d\n", int(runtime.GetLastErrorValue()));
            Fail(__LINE__);
        }
        if (!window->GetTransaction().IsEmpty()) Fail(__LINE__);
        if (!file->Flush()) Fail(__LINE__);
        ++passes;
    }

    // The value of n in the record at the 1-based offset.
    long long ValueAt(long offset) {
        bool stay = false;
        if (window->GetDataEntryModel().SetCurrentRow(offset, stay, false) != 0) Fail(__LINE__);
        DBData value;
        if (window->GetData(value, DBFieldSpec(occurrence, fieldKey, 1), false) != 0) Fail(__LINE__);
        return value.GetAsNumber().AsLongLong();
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_ScriptLoopSetFieldNextRecord(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) f.Run();
    // Every record went up once a run.
    for (long offset : {1L, Records() / 2, Records()})
        if (f.ValueAt(offset) != f.passes) {
            state.SkipWithError("a record was not set");
            return;
        }
    state.counters["steps/s"] =
        benchmark::Counter(double(state.iterations() * Records() * kStepsPerRecord), benchmark::Counter::kIsRate);
}

#if QX_HAVE_LUA
// The Lua loop over the rows of the fixture's copy, its connection set up with the pragmas
// given.
void RunLuaPeer(benchmark::State& state, const std::string& pragmas) {
    Fixture& f = Shared();
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    const std::string setup =
        "package.cpath = package.cpath .. ';/usr/lib/x86_64-linux-gnu/lua/5.4/?.so'\n"
        "local ok, driver = pcall(require, 'luasql.sqlite3')\n"
        "if not ok then return false end\n"
        "env = driver.sqlite3()\n"
        "con = assert(env:connect('" + f.sqlitePath + "'))\n"
        "function pragma(q) local c = assert(con:execute(q)) if type(c) ~= 'number' then c:close() end end\n" +
        pragmas +
        "return true";
    if (luaL_dostring(lua, setup.c_str()) != LUA_OK || !lua_toboolean(lua, -1)) {
        lua_close(lua);
        state.SkipWithError("Lua 5.4's luasql.sqlite3 (lua-sql-sqlite3) is missing");
        return;
    }
    lua_pop(lua, 1);
    const std::string chunk = "for i = 1, " + std::to_string(Records()) +
                              " do assert(con:execute('UPDATE r SET n = n + 1 WHERE id = ' .. i) == 1) end";
    if (luaL_loadstring(lua, chunk.c_str()) != LUA_OK) std::abort();
    long runs = 0;
    for (auto _ : state) {
        lua_pushvalue(lua, -1);
        if (lua_pcall(lua, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(lua, -1));
            break;
        }
        // Flushed at the end, as the engine's file is.
        const int fd = open(f.sqlitePath.c_str(), O_RDWR);
        if (fd < 0 || fsync(fd) != 0) std::abort();
        close(fd);
        ++runs;
    }
    // Back to a rollback journal, so that the next peer finds the file as it was made.
    (void)luaL_dostring(lua, "pragma('PRAGMA journal_mode = DELETE') con:close() env:close()");
    lua_close(lua);
    state.counters["steps/s"] =
        benchmark::Counter(double(runs * Records() * kStepsPerRecord), benchmark::Counter::kIsRate);
}

void BM_Lua54SQLiteUpdatePerRow(benchmark::State& state) {
    RunLuaPeer(state,
               "pragma('PRAGMA synchronous = OFF')\n"
               "pragma('PRAGMA journal_mode = MEMORY')\n");
}

void BM_Lua54SQLiteUpdatePerRowWALFull(benchmark::State& state) {
    RunLuaPeer(state,
               "pragma('PRAGMA journal_mode = WAL')\n"
               "pragma('PRAGMA synchronous = FULL')\n");
}
#endif

}  // namespace

// One run over every record an iteration; five repetitions.
BENCHMARK(BM_ScriptLoopSetFieldNextRecord)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
#if QX_HAVE_LUA
BENCHMARK(BM_Lua54SQLiteUpdatePerRow)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(BM_Lua54SQLiteUpdatePerRowWALFull)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
#endif
