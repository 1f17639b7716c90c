#pragma once
// The shell's one session. It names itself, makes the shell's script runtime, shows the
// front window when the window list changes and asks the engine's questions as alerts;
// logins, error alerts and the idle time-outs come with the session's own part of the shell.

#include <optional>
#include <string>

#include "QXUserModel/Windows/QXSession.h"

namespace Quarn {

// How one of the engine's questions is put: no alert at all (asked false, answer 1), or an
// alert with its title, text and up to three buttons (the first answers 2, the second 1,
// the third 3).
struct ConfirmQuestion {
    bool asked = false;
    std::string title, text;
    std::optional<std::string> first, second, third;
};

class ClientSession : public QXSession {
public:
    ClientSession();

    // The "UserName" default, else the machine's pretty host name, else its host name.
    void SetSessionName();
    ScriptRuntimeBase* CreateScriptRuntime() const override;
    // Shows the front window: the main thread's selectTopWindow, waited for.
    void OnWindowListChange() const override;
    // The question's alert, read from the code and the script runtime's state.
    ConfirmQuestion DescribeConfirmation(const DBError& question) const;
    // 1 go on (the second button), 2 the first button (No, Cancel), 3 the third; 1 without
    // asking for a code that asks nothing.
    int ConfirmActionChoice(const DBError& question) const override;
    bool ConfirmAction(const DBError& question) const override { return ConfirmActionChoice(question) == 1; }
    // Nothing yet: the idle time-outs arrive with the session's own part.
    void ProcessIdleTimeOuts() {}
};

}  // namespace Quarn
