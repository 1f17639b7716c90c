// The input as the stored step records of a script of a scratch file, each 28-byte record
// read as a file's step list is: ids, options, flags and inline targets (field specs,
// keys, record numbers) as a damaged or hostile file may hold them. The shell leaves every
// step to the engine's dispatcher but the pause step, which it runs as the shell does.
// The script runs headless on the session's own runtime for at most 200 idle ticks, the
// clock advancing 2 s a tick and a tenth of a second each time it is read, so that a loop
// of the runtime's own steps ends its slice too; then it is aborted: the stack ends
// empty, and the window and its file stay usable.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Values/DBData.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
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
        if (GetCurrentStepCopy().GetStepID() == 62) {
            DoPauseResume();
            return 0;
        }
        return kNotHandled;
    }
};

// The session makes the fuzz runtime its own, so that closing a window reaches the
// runtime that runs the script.
class FuzzSession : public QXSession {
public:
    using QXSession::QXSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        return new FuzzRuntime(const_cast<FuzzSession&>(*this));
    }
};

struct Run {
    Run()
        : file((unistring::SetupEncodingTable(), StorageFuzz::FreshFile("script_steps.qx7"))),
          database(file.get()),
          session(DBAuthenticationInfo()) {
        DBLockManager::Install(&locks);
        user = new FuzzUser(session, &database, nullptr);
        session.AddFileUser(*user);
        window = new QXWindowModel(*user, KNull, nullptr, nullptr);
        session.AddWindow(*window);
        runtime = static_cast<FuzzRuntime*>(&session.GetScriptRuntime());
        runtime->SetClock([this] { return now += 100; });
        QXScript script(user->GetScriptCatalog(), KNull);
        Check(script.Create(nullptr) == 0);
        script.GetStepListObject().SetLoaded();
        Check(script.Commit(true, nullptr) == 0);
        key = script.GetKey();
    }
    void Store(const std::string& bytes) {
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
    FuzzSession session;
    RefCountedObjPtr<FuzzUser> user;
    QXWindowModel* window = nullptr;
    FuzzRuntime* runtime = nullptr;  // the session's
    HBSerialKey<5> key{std::in_place, 0};
    uint32_t now = 0;
};

Run& Shared() {
    static Run* run = new Run;  // lives to the end of the process
    return *run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run& run = Shared();
    run.Store(std::string(reinterpret_cast<const char*>(data), size));
    DBData::ClearCachedTempBuffers();
    FuzzRuntime& runtime = *run.runtime;
    // A step may close the window: the script then runs in the one it opens.
    QXWindowModel* window = run.user->GetDefaultWindow();
    if (!window) window = run.session.OpenWindow(*run.user, true, false);
    Check(window != nullptr);
    (void)runtime.CallScript(*window, run.key, nullptr, 0, false, nullptr, nullptr);
    for (int tick = 0; tick < 200 && (runtime.IsRunning() || runtime.IsStartPending() || runtime.IsPaused()); ++tick) {
        runtime.OnIdle();
        run.now += 2000;
    }
    runtime.AbortScript();
    Check(runtime.GetStackSize() == 0 && !runtime.IsRunning() && !runtime.IsPaused());
    Check(runtime.GetCurrentFrame() == nullptr);
    if (QXWindowModel* open = run.user->GetDefaultWindow()) (void)open->GetDataEntryModel().Commit();
    // Pooled values are not seen by the leak checker.
    DBData::ClearCachedTempBuffers();
    return 0;
}
