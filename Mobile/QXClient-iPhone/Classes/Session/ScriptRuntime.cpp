#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

void ScriptRuntime::OnIdle() {
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->isEngineThread() || app->inModalState()) return;
    EngineScriptRuntime::OnIdle();
}

void ScriptRuntime::AbortScript() {
    QXClientAppDelegate* app = gAppDelegate;
    if (app && !app->isEngineThread()) {
        SuspendScript();
        if (TaskHandler* handler = app->taskHandler()) handler->mCancelled.store(true);
        return;
    }
    EngineScriptRuntime::AbortScript();
}

DBError ScriptRuntime::DoHelp() { return DBError(kNotHandled); }

}  // namespace Quarn
