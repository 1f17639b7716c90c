// Stored formulas loaded as node trees: 100,000 formulas (QX_CALC_STREAM_FORMULAS to
// change) of arithmetic over fields, numbers, Abs and Round, each stored as its polish
// stream under its own node of a database file, read back with LoadCalc (the node found,
// the value opened and the tree rebuilt) and freed; beside Lua 5.4 loading the same
// expressions precompiled (lua_load of string.dump bytecode held in memory) and dropping
// the function. The read-back alone, from the same streams in memory, is measured too.
//
// Time per formula is time / the number of formulas.

#include "bench/db_bench_fixture.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

#ifdef QX_HAVE_LUA
#include <lua.hpp>
#endif

using namespace Quarn;

namespace {

// Generates random formulas once, each as a node tree and as Lua source of the same shape, and
// then times only the loading of their stored forms. The fixture writes every tree twice, into the
// database file under key 1000 + i and into a string in memory, so the gap between the two polish
// benchmarks is the cost of finding and opening the stored value. No formula is ever evaluated, so
// the names in the Lua text need no definitions. The benchmarks share one fixture, built by
// whichever runs first.
constexpr int kFields = 50;

HBSerialKey<5> Serial(uint64_t value) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

// A formula as a node tree and as a Lua expression.
struct Formula {
    std::unique_ptr<DBCalc> tree;
    std::string lua;
};

// Returns a new tree that the caller owns and appends the matching source to lua in the same pass.
// Of the seven kinds, three are leaves, two are functions of one operand and two are binary
// operators. Below depth 3 only the leaves remain, which ends the recursion: at most four
// operators lie above a leaf, and a formula has at most 16 leaves.
DBCalc* Term(std::mt19937& rng, std::string& lua, int depth) {
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 2 : 6), field(1, kFields), digits(1, 999);
    switch (kind(rng)) {
    case 0:
    case 1: {
        const int number = field(rng);
        lua += "Price" + std::to_string(number);
        // The field's key is its number above 0x80, so Price7 is field 0x87 of table 0x80.
        return new DBFieldRefArg(DBFieldSpec(Serial(0x80), Serial(0x80 + number), 1), 0);
    }
    case 2: {
        // The decimals are the second draw modulo 100 without a leading zero: draws of 417 and 205
        // give "417.5". The same text goes to Lua and to FixPt, so both sides hold the same
        // number.
        const std::string text = std::to_string(digits(rng)) + "." + std::to_string(digits(rng) % 100);
        lua += text;
        FixPt value(FixPt::kMinPrecision);
        value.Set(text.c_str(), text.size(), Locale(Locale::kEnglish));
        return new DBConstantArg(nullptr, value);
    }
    case 3: {
        lua += "math.abs ( ";
        DBCalc* operand = Term(rng, lua, depth + 1);
        lua += " )";
        return new DBOperation(45, operand);
    }
    case 4: {
        lua += "round ( ";
        DBCalc* operand = Term(rng, lua, depth + 1);
        lua += " , 2 )";
        return new DBOperation(50, operand, new DBConstantArg(nullptr, 2L, FixPt::kMinPrecision));
    }
    default: {
        static const char* const kOperators[] = {" + ", " - ", " * ", " / "};
        // Runs parallel to kOperators: one index picks both the Lua sign and the opcode, so the
        // two lists must keep the same order.
        static const uint16_t kOpcodes[] = {37, 38, 39, 40};
        const int op = std::uniform_int_distribution<int>(0, 3)(rng);
        lua += "( ";
        // The left operand is built in a statement of its own, before the sign and the right
        // operand. As constructor arguments the two calls could run in either order, and the Lua
        // text would no longer match the tree.
        DBCalc* left = Term(rng, lua, depth + 1);
        lua += kOperators[op];
        DBCalc* right = Term(rng, lua, depth + 1);
        lua += " )";
        return new DBOperation(kOpcodes[op], left, right);
    }
    }
}

struct Fixture {
    Fixture() {
        formulas = int(DBBench::RecordsFrom("QX_CALC_STREAM_FORMULAS", 100000));
        DBBench::StartEngine(64 * 1024);
        database.CreateDatabase(DBBench::MakeFolder("calcstreamXXXXXX"));
        // The fixed seed gives the same formulas on every run with the same standard library.
        std::mt19937 rng(82);
        long bytes = 0;
        for (int i = 0; i < formulas; ++i) {
            Formula formula;
            formula.tree.reset(Term(rng, formula.lua, 0));
            HBPosition node(database.file.get(), Serial(1000 + i));
            if (formula.tree->Write(node, KPolish) != 0) std::abort();
            node.Disassociate();
            StringSwapStream out;
            if (formula.tree->WriteAsPolish(out) != 0) std::abort();
            streams.push_back(out.str());
            lua.push_back("return " + formula.lua);
            // Counts the expression alone, without the "return " put in front of it for Lua.
            bytes += long(formula.lua.size());
        }
        if (!root.SetAnchorToRoot(database.file.get())) std::abort();
        averageLength = double(bytes) / formulas;
    }
    // Runs before any member is destroyed, so root lets go of its place while the database still
    // exists.
    ~Fixture() { root.Disassociate(); }

    int formulas = 0;
    double averageLength = 0;
    std::vector<std::string> lua;
    std::vector<std::string> streams;  // the same polish streams in memory
    DBBench::Database database;
    HBPosition root;
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void BM_LoadCalc(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    HBPosition position;
    std::vector<HBSerialKey<5>> keys;
    // The keys are made before timing starts and must follow the numbering that the fixture stored
    // the formulas under.
    for (int i = 0; i < fixture.formulas; ++i) keys.push_back(Serial(1000 + i));
    long nodes = 0;
    for (auto _ : state) {
        for (const HBSerialKey<5>& key : keys) {
            if (!position.GetAnchor(fixture.root, key)) std::abort();
            DBCalc* tree = DBCalcFormula::LoadCalc(*fixture.database.user, position);
            if (!tree) std::abort();
            // Adds up the opcodes of the root nodes, not a count of nodes; the sum only gives the
            // loop a result that the compiler must keep. Freeing the tree is part of the measured
            // time.
            nodes += tree->GetOpcode();
            delete tree;
        }
    }
    position.Disassociate();
    benchmark::DoNotOptimize(nodes);
    state.counters["expression_chars"] = fixture.averageLength;
    DBBench::Report(state, long(fixture.formulas) * long(state.iterations()));
}
BENCHMARK(BM_LoadCalc)->Unit(benchmark::kMillisecond);

// The share of read-back alone: the same streams rebuilt from memory.
void BM_ReadAsPolishFromMemory(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    // One environment serves every read, while each formula gets a stream of its own that starts
    // at its first byte.
    DBPolishEnv env;
    long nodes = 0;
    for (auto _ : state) {
        for (const std::string& stream : fixture.streams) {
            BufferSwapIStream in(stream.data(), stream.data() + stream.size());
            DBCalc* tree = DBCalcSolver::ReadAsPolish(fixture.database.user.get(), in, env, nullptr, nullptr);
            if (!tree) std::abort();
            nodes += tree->GetOpcode();
            delete tree;
        }
    }
    benchmark::DoNotOptimize(nodes);
    DBBench::Report(state, long(fixture.formulas) * long(state.iterations()));
}
BENCHMARK(BM_ReadAsPolishFromMemory)->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_LUA
// string.dump's bytes into a string.
int Collect(lua_State*, const void* bytes, size_t size, void* into) {
    static_cast<std::string*>(into)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// Hands a held chunk to lua_load in one piece.
struct Chunk {
    const std::string* bytes;
    bool given;
};
const char* GiveChunk(lua_State*, void* data, size_t* size) {
    Chunk* chunk = static_cast<Chunk*>(data);
    // lua_load keeps asking until it gets a null pointer or a size of 0, so the second request
    // ends the chunk.
    if (chunk->given) {
        *size = 0;
        return nullptr;
    }
    chunk->given = true;
    *size = chunk->bytes->size();
    return chunk->bytes->data();
}

void BM_LuaLoadPrecompiled(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    std::vector<std::string> dumps;
    dumps.reserve(fixture.lua.size());
    for (const std::string& source : fixture.lua) {
        if (luaL_loadbuffer(lua, source.data(), source.size(), "f") != LUA_OK) std::abort();
        std::string dump;
        // The 0 keeps the debug information in the bytecode. lua_dump leaves the function on the
        // stack, hence the pop after it.
        if (lua_dump(lua, &Collect, &dump, 0) != 0) std::abort();
        lua_pop(lua, 1);
        dumps.push_back(std::move(dump));
    }
    for (auto _ : state) {
        for (const std::string& dump : dumps) {
            Chunk chunk{&dump, false};
            // The mode "b" accepts bytecode only, so source text could not be compiled here
            // unnoticed.
            if (lua_load(lua, &GiveChunk, &chunk, "f", "b") != LUA_OK) std::abort();
            lua_pop(lua, 1);
        }
    }
    lua_close(lua);
    DBBench::Report(state, long(fixture.formulas) * long(state.iterations()));
}
BENCHMARK(BM_LuaLoadPrecompiled)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
