#pragma once
// The closes that a trigger script held back: repeated once the script has ended.

#include "QXUserModel/ScriptRuntimeBase.h"

namespace Quarn {

class QXSession;

// Closes the window again, and its file when it was the file's last window.
class CloseWindowTrigger : public TriggerAction {
public:
    explicit CloseWindowTrigger(bool last) : mLast(last) {}
    DBError PerformAction(QXWindowModel& window) override;
    DBError PerformAction(QXFileUser*) override { return 0; }

private:
    bool mLast;
};

// Closes the file again.
class CloseFileTrigger : public TriggerAction {
public:
    DBError PerformAction(QXWindowModel& window) override;
    DBError PerformAction(QXFileUser* fileUser) override;
};

// Closes every file of the session again.
class CloseAllFilesTrigger : public TriggerAction {
public:
    explicit CloseAllFilesTrigger(QXSession& session) : mSession(session) {}
    DBError PerformAction(QXWindowModel&) override;
    DBError PerformAction(QXFileUser*) override;

private:
    QXSession& mSession;
};

}  // namespace Quarn
