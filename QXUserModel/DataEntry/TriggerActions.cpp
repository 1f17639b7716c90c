#include "QXUserModel/DataEntry/TriggerActions.h"

#include "DBEngine/Sets/DBSortSpec.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

// A replay that meets another trigger captured itself again; that is not a failure.
DBError Report(QXWindowModel& window, DBError error) {
    if (error != 0 && int(error) != QXSession::kHeldForTrigger) window.GetSession().HandleError(error);
    return error;
}

DBError CloseFileOf(QXFileUser* fileUser) {
    if (!fileUser) return 0;
    RefCountedObjPtr<DBFileUser> held(fileUser);
    (void)fileUser->GetQXSession().CloseFileUser(held);
    return 0;
}

}  // namespace

DBError CommitTrigger::PerformAction(QXWindowModel& window) {
    return Report(window, window.GetDataEntryModel().Commit());
}

DBError AbortTrigger::PerformAction(QXWindowModel& window) {
    return Report(window, window.GetDataEntryModel().Abort(false));
}

DBError DeleteRowTrigger::PerformAction(QXWindowModel& window) {
    DataEntryModel& model = window.GetDataEntryModel();
    return Report(window, mDeletePortalRow ? model.DeletePortalRow(false) : model.DeleteRow(false));
}

void SortRecordsTrigger::DestroySortSpec(DBSortSpec* spec) { delete spec; }

DBError GotoObjectTrigger::PerformAction(QXWindowModel& window) { return Report(window, GotoObject(window)); }

DBError GotoObjectTrigger::GotoObject(QXWindowModel& window) {
    const long long offset = mRecordOffset;
    return window.GetDataEntryModel().GotoObject(mObjIndex, mRepetition, mPortalRow, offset >= 0 ? &offset : nullptr,
                                                 nullptr);
}

DBError GotoNextObjectTrigger::PerformAction(QXWindowModel& window) {
    return Report(window, window.GetDataEntryModel().GotoNextObject(mRetry, mForward, mFieldsOnly, mScriptEntry));
}

DBError SaveFieldTrigger::PerformAction(QXWindowModel& window) {
    if (!(window.GetTriggerMask() & kSaveFlag)) return 0;
    if (ActiveObjectBase* active = window.GetActiveObject()) (void)active->SaveField();
    return 0;
}

DBError SetUserModeTrigger::PerformAction(QXWindowModel& window) {
    (void)window.SetUserMode(QXWindowModel::UserMode(mMode), true, true);
    return 0;
}

DBError GotoLayoutTrigger::PerformAction(QXWindowModel& window) {
    (void)window.GotoLayout(mLayoutKey, mRunTriggers);
    return 0;
}

DBError CloseWindowTrigger::PerformAction(QXWindowModel& window) {
    ScriptRuntimeBase& runtime = window.GetSession().GetScriptRuntime();
    runtime.ExitModalWindowState();
    (void)window.CloseWindow();
    runtime.EnterModalWindowState();
    return 0;
}

DBError CloseWindowTrigger::PerformAction(QXFileUser* fileUser) {
    if (!mCloseFile) return 0;
    return CloseFileOf(fileUser);
}

DBError CloseFileTrigger::PerformAction(QXWindowModel& window) { return PerformAction(&window.GetFileUser()); }

DBError CloseFileTrigger::PerformAction(QXFileUser* fileUser) { return CloseFileOf(fileUser); }

DBError CloseAllFilesTrigger::PerformAction(QXWindowModel&) {
    (void)mSession->CloseAllFileUsers();
    return 0;
}

DBError CloseAllFilesTrigger::PerformAction(QXFileUser*) {
    (void)mSession->CloseAllFileUsers();
    return 0;
}

}  // namespace Quarn
