// Steps run by the script runtime that the shell answers at once: a script of 25,000
// steps called four times per iteration, 100,000 steps in all, each taken through its
// frame, offered to the shell's dispatch and cleaned up after (the last error recorded).
// What is measured is the runtime's own cost per step. The same count of the runtime's
// own control steps (loop and end if, which evaluate nothing) measures its own dispatch.
//
// The peer is Lua 5.4 calling a C function 100,000 times from a loop of one compiled
// chunk, the cost of a scripting language's call into its host.

#include "bench/db_bench_fixture.h"

#include <cstdio>
#include <memory>
#include <string>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"

#if QX_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

using namespace Quarn;

namespace {

constexpr long kStepsPerScript = 25000;
constexpr long kCalls = 4;

class BenchUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

// The shell's dispatch answering every step at once.
class AnsweringRuntime : public EngineScriptRuntime {
public:
    using EngineScriptRuntime::EngineScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        handled = false;
        ++mAnswered;
        return 0;
    }
    long mAnswered = 0;
};

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<QXSession> session;
    RefCountedObjPtr<BenchUser> user;
    QXWindowModel* window = nullptr;
    std::unique_ptr<AnsweringRuntime> runtime;
    HBSerialKey<5> script{std::in_place, 0};
    HBSerialKey<5> controlScript{std::in_place, 0};

    Fixture() {
        folder = DBBench::MakeFolder("qxscriptbenchXXXXXX");
        DBBench::StartEngine(64 * 1024);
        DBLockMgr::Startup();
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        session = std::make_unique<QXSession>(DBAuthenticationInfo());
        user = new BenchUser(*session, dbFile.get(), nullptr);
        session->AddFileUser(*user);
        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        session->AddWindow(*window);
        QXScript made(user->GetScriptCatalog(), KNull);
        if (made.Create(nullptr) != 0) std::abort();
        ScriptStepList& list = made.GetStepListObject();
        list.SetLoaded();
        if (!list.Reserve(short(kStepsPerScript))) std::abort();
        for (short i = 0; i < kStepsPerScript; ++i) list.GetStepPtr(i)->SetStepID(5);
        if (made.Commit(true, nullptr) != 0) std::abort();
        script = made.GetKey();
        QXScript control(user->GetScriptCatalog(), KNull);
        if (control.Create(nullptr) != 0) std::abort();
        ScriptStepList& steps = control.GetStepListObject();
        steps.SetLoaded();
        if (!steps.Reserve(short(kStepsPerScript))) std::abort();
        for (short i = 0; i < kStepsPerScript; ++i) steps.GetStepPtr(i)->SetStepID(i % 2 ? 70 : 71);
        if (control.Commit(true, nullptr) != 0) std::abort();
        controlScript = control.GetKey();
        runtime = std::make_unique<AnsweringRuntime>(*session);
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_ScriptRuntimeSteps(benchmark::State& state) {
    Fixture& f = Shared();
    long steps = 0;
    for (auto _ : state) {
        const long before = f.runtime->mAnswered;
        for (long c = 0; c < kCalls; ++c) {
            if (f.runtime->CallScript(*f.window, f.script, nullptr, 0, false, nullptr, nullptr) != 0) std::abort();
            while (f.runtime->IsRunning() || f.runtime->IsStartPending()) f.runtime->OnIdle();
        }
        if (f.runtime->mAnswered - before != kCalls * kStepsPerScript) std::abort();
        steps += kCalls * kStepsPerScript;
    }
    state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}

void BM_ScriptRuntimeControlSteps(benchmark::State& state) {
    Fixture& f = Shared();
    long steps = 0;
    for (auto _ : state) {
        for (long c = 0; c < kCalls; ++c) {
            if (f.runtime->CallScript(*f.window, f.controlScript, nullptr, 0, false, nullptr, nullptr) != 0)
                std::abort();
            while (f.runtime->IsRunning() || f.runtime->IsStartPending()) f.runtime->OnIdle();
        }
        if (f.runtime->GetLastStepID() != 70) std::abort();
        steps += kCalls * kStepsPerScript;
    }
    state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}

#if QX_HAVE_LUA
int Answer(lua_State*) { return 0; }

void BM_Lua54CallsOfACFunction(benchmark::State& state) {
    lua_State* lua = luaL_newstate();
    lua_register(lua, "answer", Answer);
    const std::string chunk = "for i = 1, " + std::to_string(kCalls * kStepsPerScript) + " do answer() end";
    if (luaL_loadstring(lua, chunk.c_str()) != LUA_OK) std::abort();
    long calls = 0;
    for (auto _ : state) {
        lua_pushvalue(lua, -1);
        if (lua_pcall(lua, 0, 0, 0) != LUA_OK) std::abort();
        calls += kCalls * kStepsPerScript;
    }
    state.counters["steps/s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
    lua_close(lua);
}
#endif

}  // namespace

BENCHMARK(BM_ScriptRuntimeSteps)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(BM_ScriptRuntimeControlSteps)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
#if QX_HAVE_LUA
BENCHMARK(BM_Lua54CallsOfACFunction)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
#endif
