// A compiled formula of about 60 operators (Let, If, comparisons and arithmetic over
// constants) solved again and again by one reused solver, beside Lua 5.4 calling the same
// expression compiled once (doubles) and SQLite evaluating it in a SELECT over a table of a
// million rows of the Let's two values (time per row); and a custom function stored in a
// file recursing to the open-frame limit (9,999 calls), beside the same recursion in Lua.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/db_bench_fixture.h"

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

#ifdef QX_HAVE_LUA
#include <lua.hpp>
#endif
#include <sqlite3.h>

using namespace Quarn;

namespace {

// Builds expression trees by hand, writes them out once as polish bytes, and times only the
// solving of those bytes. Compiled and Expression must stay in step: both sum the same terms with
// the same two values, one as nodes for the solver and the other as source text for Lua or SQLite,
// so the timings compare equal arithmetic. The recursion half needs a real database file, because
// the solver finds the called function through its key in the file's catalog; that file is set up
// once and kept for the whole process.
constexpr int kTerms = 7;

DBConstantArg* Number(double value) { return new DBConstantArg(nullptr, FixPt(value, FixPt::kMinPrecision)); }

// Term k: If((x + k) > (y * k); (x * k) - y; (y + k) / x), eight operators; the terms are
// summed. x and y are the Let's variables 0 and 1.
DBCalc* Term(int k) {
    // With x = 3.5 and y = 2.25 the condition holds for k = 1 and 2 (5.5 > 4.5) and fails from k =
    // 3 on (6.5 > 6.75 is false), so one solve takes both branches: term 1 gives 3.5 - 2.25 = 1.25
    // and term 3 gives 5.25 / 3.5 = 1.5.
    const double n = k;
    auto* condition = new DBOperation(73, new DBOperation(37, new DBVar(0), Number(n)),
                                      new DBOperation(39, new DBVar(1), Number(n)));
    auto* whenTrue = new DBOperation(38, new DBOperation(39, new DBVar(0), Number(n)), new DBVar(1));
    auto* whenFalse = new DBOperation(40, new DBOperation(37, new DBVar(1), Number(n)), new DBVar(0));
    return new DBIf(condition, whenTrue, whenFalse);
}

std::string Compiled() {
    DBCalc* sum = Term(1);
    // The sum leans left, ((T1 + T2) + T3) and so on, the order in which Lua and SQLite group the
    // unbracketed + of Expression. Seven terms of eight operators and six additions make 62.
    for (int k = 2; k <= kTerms; ++k) sum = new DBOperation(37, sum, Term(k));
    auto* let = new DBLet();
    // The order of the two AddVar calls fixes the numbers the terms use: the first value is
    // variable 0 (x), the second variable 1 (y).
    let->AddVar(Number(3.5));
    let->AddVar(Number(2.25));
    let->SetBody(sum);
    StringSwapStream out;
    if (let->WriteAsPolish(out) != 0) std::abort();
    delete let;
    return out.str();
}

// Both forms choose between the same two branches. Lua has no conditional expression, so it uses
// "c and a or b", which gives b when a is false or nil; here a is a number, and in Lua even 0
// counts as true, so the idiom picks the right branch.
std::string Expression(bool sql) {
    std::string sum;
    for (int k = 1; k <= kTerms; ++k) {
        const std::string n = std::to_string(k);
        const std::string term =
            sql ? "(CASE WHEN (x + " + n + ") > (y * " + n + ") THEN (x * " + n + ") - y ELSE (y + " + n + ") / x END)"
                : "(((x + " + n + ") > (y * " + n + ")) and ((x * " + n + ") - y) or ((y + " + n + ") / x))";
        sum += (k > 1 ? " + " : "") + term;
    }
    return sum;
}

void BM_SolvePolish(benchmark::State& state) {
    // The stream is given pointers into these bytes, so they stay alive and unchanged until the
    // last iteration.
    const std::string bytes = Compiled();
    // The formula holds only constants and Let variables, so the solver is given no file.
    DBCalcSolver solver(nullptr);
    HBSerialKey<5> table;
    table = HBSerialKey<5>(0x80);
    DBConstantArg result(nullptr, uint16_t(19));
    for (auto _ : state) {
        // The solver's own stream, as a stored formula's evaluation takes it.
        solver.Reset(table, &solver.OwnStream(bytes.data(), bytes.data() + bytes.size()));
        if (solver.SolvePolish(result, 65535) != 0) std::abort();
        solver.Clear();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SolvePolish);

// A file whose function Down(n) is If(n <= 0; 0; Down(n - 1) + 1), not a tail call.
struct RecursionFixture {
    RecursionFixture() {
        folder = DBBench::MakeFolder("qxsolvebenchXXXXXX");
        DBBench::StartEngine(4096);
        DBLockManager::Install(&locks);
        database.CreateDatabase(folder);
        // The function is created before its body is built, since the body calls itself by the key
        // that creation gives it.
        DBFunction function(*database.user->GetFunctionCatalog(), KNull);
        if (function.Create(nullptr) != 0) std::abort();
        unistring name;
        name.ConvertFromStdString("Down", 1);
        function.SetMemberData(KName, name);
        key = function.GetKey();
        auto* call = new DBFunctionCall(MakeKey(), false);
        call->AddArg(new DBOperation(38, new DBVar(0), Number(1)));
        // The + 1 is still waiting when the inner call returns, so each level keeps its frame
        // open: Down(2) is (0 + 1) + 1 after three calls, for n = 2, 1 and 0.
        DBCalc* body = new DBIf(new DBOperation(66, new DBVar(0), Number(0)), Number(0),
                                new DBOperation(37, call, Number(1)));
        StringSwapStream out;
        if (body->WriteAsPolish(out) != 0) std::abort();
        delete body;
        const std::string bytes = out.str();
        HBPosition pos;
        if (!function.GetDataPos(pos, KFunction, true)) std::abort();
        if (!pos.Put(KPolish, bytes.data(), uint32_t(bytes.size()))) std::abort();
        pos.Disassociate();
        function.Release();
        if (function.Commit(true, nullptr) != 0) std::abort();
        // The formula: 0 + Down(9998), as deep as the open-frame limit allows.
        auto* top = new DBFunctionCall(MakeKey(), false);
        // The calls run from n = 9998 down to n = 0, which makes 9,999 of them, and the formula's
        // value is 9998.
        top->AddArg(Number(9998));
        DBCalc* formula = new DBOperation(37, Number(0), top);
        StringSwapStream compiled;
        if (formula->WriteAsPolish(compiled) != 0) std::abort();
        delete formula;
        stream = compiled.str();
    }
    // Makes a new node at each call, because the function's body and the outer formula are
    // separate trees, deleted separately. Valid only once key has been set.
    DBKeyArg* MakeKey() const {
        auto* node = new DBKeyArg();
        node->mKey = key;
        return node;
    }
    std::string folder;
    // Its address is installed with the lock manager class, so the object must live as long as the
    // engine is used.
    DBBench::GrantingLockManager locks;
    DBBench::Database database;
    HBSerialKey<5> key;
    std::string stream;
};

// Built at first use and never deleted, so the installed lock manager and the open database stay
// valid until the process ends.
RecursionFixture& TheRecursionFixture() {
    static RecursionFixture* fixture = new RecursionFixture;
    return *fixture;
}

// One iteration is the whole recursion; divide its time by 9,999 for the cost of a call.
void BM_CustomFunctionRecursion(benchmark::State& state) {
    RecursionFixture& fixture = TheRecursionFixture();
    DBCalcSolver solver(fixture.database.user.get());
    HBSerialKey<5> table(0x80);
    DBConstantArg result(nullptr, uint16_t(19));
    for (auto _ : state) {
        // A new stream for each solve, so that reading starts again at the first byte.
        BufferSwapIStream in(fixture.stream.data(), fixture.stream.data() + fixture.stream.size());
        solver.Reset(table, &in);
        if (solver.SolvePolish(result, 65535) != 0) std::abort();
        solver.Clear();
    }
}
BENCHMARK(BM_CustomFunctionRecursion)->Unit(benchmark::kMicrosecond);

#ifdef QX_HAVE_LUA
void BM_LuaRecursion(benchmark::State& state) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    const char* source =
        "local function down(n) if n <= 0 then return 0 else return down(n - 1) + 1 end end "
        "return function() return 0 + down(9998) end";
    // Running the chunk once leaves the inner function on the stack. luaL_ref then pops it into
    // the registry, and each iteration pushes it from there, so compiling is not timed.
    if (luaL_loadstring(lua, source) != LUA_OK || lua_pcall(lua, 0, 1, 0) != LUA_OK) std::abort();
    const int function = luaL_ref(lua, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
        lua_call(lua, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(lua, -1));
        lua_pop(lua, 1);
    }
    lua_close(lua);
}
BENCHMARK(BM_LuaRecursion)->Unit(benchmark::kMicrosecond);

void BM_LuaCall(benchmark::State& state) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    // x and y are plain locals rather than literals in the expression, so Lua computes the sum on
    // every call instead of folding it into a constant.
    const std::string source = "return function() local x, y = 3.5, 2.25 return " + Expression(false) + " end";
    if (luaL_loadbuffer(lua, source.data(), source.size(), "f") != LUA_OK || lua_pcall(lua, 0, 1, 0) != LUA_OK)
        std::abort();
    const int function = luaL_ref(lua, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
        lua_call(lua, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(lua, -1));
        lua_pop(lua, 1);
    }
    lua_close(lua);
}
BENCHMARK(BM_LuaCall);
#endif

// Time per row of a SELECT over a million rows.
void BM_SQLiteSelectPerRow(benchmark::State& state) {
    constexpr long kRows = 1000000;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    // The recursive query counts from 1 to 1,000,000 inclusive; its limit must equal kRows.
    sqlite3_exec(db,
                 "CREATE TABLE t(x REAL, y REAL);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)"
                 " INSERT INTO t SELECT 3.5, 2.25 FROM n;",
                 nullptr, nullptr, nullptr);
    const std::string sql = "SELECT " + Expression(true) + " FROM t";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
    for (auto _ : state) {
        long rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_double(statement, 0));
            ++rows;
        }
        sqlite3_reset(statement);
        // The step loop ends on an error as well as on the last row, and the count tells the two
        // apart. It also catches a table that was not filled.
        if (rows != kRows) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}
// One iteration reads the whole table, so a millisecond shown here is a nanosecond per row.
BENCHMARK(BM_SQLiteSelectPerRow)->Unit(benchmark::kMillisecond);

}  // namespace
