#pragma once
// The shell's one session. For now it names itself, makes the shell's script runtime and
// shows the front window when the window list changes; logins, error alerts and the idle
// time-outs come with the session's own part of the shell.

#include "QXUserModel/Windows/QXSession.h"

namespace Quarn {

class ClientSession : public QXSession {
public:
    ClientSession();

    // The "UserName" default, else the machine's pretty host name, else its host name.
    void SetSessionName();
    ScriptRuntimeBase* CreateScriptRuntime() const override;
    // Shows the front window: the main thread's selectTopWindow, waited for.
    void OnWindowListChange() const override;
    // Nothing yet: the idle time-outs arrive with the session's own part.
    void ProcessIdleTimeOuts() {}
};

}  // namespace Quarn
