// Formulas parsed: the 10,000 formulas of the scanner benchmark (about 200 characters each
// over the fields of a 50-field table) parsed into node trees with their names resolved,
// and parsed then given their context pass (Optimize), beside SQLite preparing the same
// expressions as SELECT <expr> FROM t over a table with the same columns, and Lua 5.4
// compiling "return <expr>" (luaL_loadbuffer) in one state.
//
// One parser parses every formula in turn, as one formula owner does. Time per formula is
// time / 10,000.

#include "bench/calc_bench_formulas.h"

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcParse.h"

#ifdef QX_HAVE_LUA
#include <lua.hpp>
#endif

using namespace Quarn;
using namespace Quarn::CalcBench;

namespace {

template <bool optimize>
void ParseAll(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    DBCalcParse parser(Locale(Locale::kEnglish), fixture.database.user->GetTableAliasCatalog());
    long nodes = 0;
    for (auto _ : state) {
        for (const Text& text : fixture.texts) {
            DBBindingEnv env;
            DBCalc* tree = nullptr;
            if (parser.DoParse(tree, text, fixture.context, env) != 0 || !tree) std::abort();
            if (optimize) tree = tree->Optimize(DBCalc::kResultPosition);
            nodes += tree->GetOpcode();
            delete tree;
        }
    }
    benchmark::DoNotOptimize(nodes);
    DBBench::Report(state, long(kFormulas * state.iterations()));
}

void BM_ParseFormulas(benchmark::State& state) { ParseAll<false>(state); }
BENCHMARK(BM_ParseFormulas)->Unit(benchmark::kMillisecond);

void BM_ParseAndOptimizeFormulas(benchmark::State& state) { ParseAll<true>(state); }
BENCHMARK(BM_ParseAndOptimizeFormulas)->Unit(benchmark::kMillisecond);

void BM_SQLitePrepareSelects(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    std::vector<std::string> selects;
    for (const Formula& f : fixture.formulas) selects.push_back("SELECT " + f.sql + " FROM t");
    for (auto _ : state) {
        for (const std::string& sql : selects) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(fixture.peer, sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK)
                std::abort();
            sqlite3_finalize(statement);
        }
    }
    DBBench::Report(state, long(kFormulas * state.iterations()));
}
BENCHMARK(BM_SQLitePrepareSelects)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_LUA
void BM_LuaLoadExpressions(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    std::vector<std::string> chunks;
    for (const Formula& f : fixture.formulas) chunks.push_back("return " + f.sql);
    lua_State* lua = luaL_newstate();
    if (!lua) std::abort();
    for (auto _ : state) {
        for (const std::string& chunk : chunks) {
            if (luaL_loadbuffer(lua, chunk.data(), chunk.size(), "f") != LUA_OK) std::abort();
            lua_pop(lua, 1);
        }
    }
    lua_close(lua);
    DBBench::Report(state, long(kFormulas * state.iterations()));
}
BENCHMARK(BM_LuaLoadExpressions)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
