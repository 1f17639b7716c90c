// The input as the stored step records of two scripts of a scratch file (a 16-bit
// big-endian length of the first script's bytes, those bytes, the rest the second's),
// each 28-byte record read as a file's step list is. The first script runs headless for
// at most 200 idle ticks, the clock advancing 2 s a tick and 10 ms a reading (so that a
// loop of the runtime's own steps ends its slice too); the shell answers each step by
// its option value (success, an error, waiting for the user, a cancel, or calling either
// script with the option's current-script control). Then the scripts are aborted: the
// stack ends empty, and the leak checker finds every parameter back in the value pool.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Values/DBData.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {

class FuzzUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

class FuzzRuntime : public EngineScriptRuntime {
public:
    using EngineScriptRuntime::EngineScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        handled = false;
        const uint16_t option = GetCurrentStepCopy().GetOption();
        switch (option % 6) {
            case 0: return 0;
            case 1: return 401;
            case 2: return kWaitForUser;
            case 3: return 1;
            default: {
                DBData* parameter = (option & 0x100) ? DBData::GrabTempBuffer() : nullptr;
                return CallScript(*mWindow, mScripts[(option >> 4) & 1], parameter, uint16_t((option >> 5) % 5), false,
                                  nullptr, nullptr);
            }
        }
    }
    QXWindowModel* mWindow = nullptr;
    HBSerialKey<5> mScripts[2] = {HBSerialKey<5>(std::in_place, 0), HBSerialKey<5>(std::in_place, 0)};
};

struct Run {
    Run()
        : file((unistring::SetupEncodingTable(), StorageFuzz::FreshFile("script_run.qx7"))),
          database(file.get()),
          session(DBAuthenticationInfo()) {
        DBLockManager::Install(&locks);
        user = new FuzzUser(session, &database, nullptr);
        session.AddFileUser(*user);
        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        session.AddWindow(*window);
        runtime = std::make_unique<FuzzRuntime>(session);
        runtime->mWindow = window;
        runtime->SetClock([this] { return now += 10; });
        for (auto& key : runtime->mScripts) {
            QXScript script(user->GetScriptCatalog(), KNull);
            Check(script.Create(nullptr) == 0);
            script.GetStepListObject().SetLoaded();
            Check(script.Commit(true, nullptr) == 0);
            key = script.GetKey();
        }
    }
    // Stores the records as the script's steps.
    void Store(const HBSerialKey<5>& key, const std::string& bytes) {
        QXScript script(user->GetScriptCatalog(), key);
        Check(script.Open(true) == 0);
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        const size_t count = std::min<size_t>(bytes.size() / ScriptStep::kStoredSize, ScriptStepList::kMaxSteps);
        Check(list.Reserve(short(count)));
        std::istringstream in(bytes);
        SwapIStream stream(in);
        for (size_t i = 0; i < count; ++i)
            if (!list.GetStepPtr(short(i))->Read(stream)) break;
        Check(script.Commit(true, nullptr) == 0);
    }

    std::unique_ptr<HBFile> file;
    CatalogFuzz::GrantingLockManager locks;
    DBFile database;
    QXSession session;
    RefCountedObjPtr<FuzzUser> user;
    QXWindowModel* window = nullptr;
    std::unique_ptr<FuzzRuntime> runtime;
    uint32_t now = 0;
};

Run& Shared() {
    static Run* run = new Run;  // lives to the end of the process
    return *run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Run& run = Shared();
    const size_t first = std::min<size_t>(size_t(data[0]) << 8 | data[1], size - 2);
    run.Store(run.runtime->mScripts[0], std::string(reinterpret_cast<const char*>(data + 2), first));
    run.Store(run.runtime->mScripts[1], std::string(reinterpret_cast<const char*>(data + 2 + first), size - 2 - first));
    DBData::ClearCachedTempBuffers();
    FuzzRuntime& runtime = *run.runtime;
    (void)runtime.CallScript(*run.window, runtime.mScripts[0], nullptr, 0, false, nullptr, nullptr);
    for (int tick = 0; tick < 200 && (runtime.IsRunning() || runtime.IsStartPending() || runtime.IsPaused()); ++tick) {
        if (runtime.IsWaitingForStep()) {
            DBError done = 0;
            runtime.EndMultiStageStep(done);
        }
        runtime.OnIdle();
        run.now += 2000;
    }
    runtime.AbortScript();
    if (runtime.IsWaitingForStep()) {
        DBError done = 0;
        runtime.EndMultiStageStep(done);
    }
    Check(runtime.GetStackSize() == 0 && !runtime.IsRunning() && !runtime.IsPaused());
    Check(runtime.GetCurrentFrame() == nullptr);
    return 0;
}
