#include "QXUserModel/CloseTriggers.h"

#include "QXUserModel/QXFileUser.h"
#include "QXUserModel/QXSession.h"
#include "QXUserModel/QXWindowModel.h"

namespace Quarn {

DBError CloseWindowTrigger::PerformAction(QXWindowModel& window) {
    return window.GetSession().CloseWindow(window, mLast);
}

DBError CloseFileTrigger::PerformAction(QXWindowModel& window) { return PerformAction(&window.GetFileUser()); }

DBError CloseFileTrigger::PerformAction(QXFileUser* fileUser) {
    if (!fileUser) return 0;
    RefCountedObjPtr<DBFileUser> held(fileUser);
    return fileUser->GetQXSession().CloseFileUser(held);
}

DBError CloseAllFilesTrigger::PerformAction(QXWindowModel&) { return mSession.CloseAllFileUsers(); }

DBError CloseAllFilesTrigger::PerformAction(QXFileUser*) { return mSession.CloseAllFileUsers(); }

}  // namespace Quarn
