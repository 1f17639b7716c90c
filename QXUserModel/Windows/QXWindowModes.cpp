// The modes of a window: changing mode with its exit and enter triggers (an exit trigger
// holds the change back until its script has ended), the quiet mode entered and left
// without side effects, find mode with its requests, and the preview hooks of printing.
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/DataEntry/TriggerActions.h"

namespace Quarn {

namespace {

constexpr int kHeld = QXSession::kHeldForTrigger;
constexpr unsigned short kModeEnterEvent = 106;
constexpr unsigned short kRecordLoadEvent = 103;
constexpr uint32_t kModeEnterFlag = 0x100;
constexpr uint32_t kModeExitFlag = 0x200;
constexpr uint32_t kRecordLoadFlag = 0x400;
// The option of a mode step that pauses its script in the mode it set.
constexpr int32_t kPauseAfterModeStep = 0x1000000;

}  // namespace

DBError QXWindowModel::SetUserMode(UserMode mode, bool halt, bool enterTriggers) {
    ScriptRuntimeBase& runtime = GetSession().GetScriptRuntime();
    const UserMode old = mUserMode;
    if (mode == old && mode != kFindMode) {
        if (runtime.StepHasOption(kPauseAfterModeStep)) runtime.PauseForStep();
        return 0;
    }
    DBError result = mActiveObject ? mActiveObject->Exit() : DBError(0);
    if (result == 0 && (mode == kQuietMode || old == kQuietMode)) {
        SetUserModeQuietly(mode);
        return 0;
    }
    const bool changed = mode != old;
    if (result == 0) {
        if (changed && RunTrigger(kModeExitEvent, kModeExitFlag)) {
            result = DBError(kHeld);
        } else {
            result = ExitMode();
            if (result != 0) return result;
        }
    }
    if (result == 0) {
        mUserMode = mode;
        mEnteredMode = mode;
        EnterMode();
        (void)LoadLayout(mLayoutKey, false, true, true);
        if (halt && changed && runtime.IsPaused()) runtime.HaltAllScripts();
        if (runtime.StepHasOption(kPauseAfterModeStep)) runtime.PauseForStep();
        SetUserModeQuietly(mode);
        if (changed) {
            // The move to the nearest row loads a record: its trigger waits for the one the
            // mode change runs itself.
            AddTriggerMask(kRecordLoadFlag);
            mDataEntryModel->GotoNearestRow(mode == kFindMode);
            ClearTriggerMask(kModeEnterFlag | kModeExitFlag | kRecordLoadFlag);
            if (enterTriggers) {
                (void)RunTrigger(kModeEnterEvent, kModeEnterFlag);
                (void)RunTrigger(kRecordLoadEvent, kRecordLoadFlag);
            }
            mPreviousMode = old;
        }
        OnModeChange(old);
    }
    if (int(result) == kHeld) runtime.CaptureTriggerAction(new SetUserModeTrigger(mode), nullptr, true);
    return result;
}

DBError QXWindowModel::EnterFindMode(bool newRequests) {
    // Where the focus goes in find mode: the first object in tab order, unless a portal
    // row is focused now.
    long long row = 0;
    short object = -1, repetition = 0;
    (void)mDataEntryModel->GetNextObject(row, object, repetition,
                                         DataEntryModel::kWalkTabOrder | DataEntryModel::kWalkForward);
    if (mActiveObject && mActiveObject->GetKind() == ActiveObjectBase::kPortalRow) object = -1;
    const ActiveObjectState focusAtStart(*this);
    DBError result = 0;
    if (newRequests) {
        if (mUserMode == kFindMode) result = mDataEntryModel->Abort(false);
        if (result == 0 && mActiveObject) result = mActiveObject->Exit();
        if (result == 0) {
            // A find starts from the requests the executing step stores, else from one
            // empty request.
            ClearAllRequestSets();
            DBRequestSet* requests = GetRequestSet();
            if (requests && GetSession().GetScriptRuntime().LoadStepFindRequests(*requests))
                mDataEntryModel->SetupRequestSet(true, true);
            else if (DBCursor* request = mDataEntryModel->GetRequestCursor())
                result = request->Create(GetTransaction(), nullptr, true);
        }
    }
    if (result == 0) result = SetUserMode(kFindMode, true, true);
    if (result == 0) {
        if (object == -1) {
            row = 0;
            repetition = 0;
            (void)mDataEntryModel->GetNextObject(row, object, repetition,
                                                 DataEntryModel::kWalkTabOrder | DataEntryModel::kWalkForward |
                                                     DataEntryModel::kWalkWrap);
        }
        if (object != -1) (void)mDataEntryModel->GotoObject(object, repetition, row, nullptr);
    }
    // The focus goes back where it was once the trigger script that held find mode back
    // has ended.
    if (int(result) == kHeld) GetSession().GetScriptRuntime().CaptureActiveState(focusAtStart);
    return result;
}

void QXWindowModel::EnterMode() {
    if (mUserMode == kFindMode && mDataEntryModel) mDataEntryModel->SetupRequestSet(false, false);
}

DBError QXWindowModel::ExitMode() {
    if (mUserMode == kFindMode && mDataEntryModel) mDataEntryModel->SetupRequestSet(false, false);
    return 0;
}

void QXWindowModel::ClearAllRequestSets() {
    for (auto& [occurrence, entry] : mDataAccessCache) {
        if (entry.mRequestSetKey.IsEmpty()) continue;
        DBRequestSetPtr requests;
        if (requests.Reset(*mFileUser, occurrence, entry.mRequestSetKey) != 0 || !requests) continue;
        requests->SetKeepStored(true);
        requests->ClearSet();
    }
    if (DBRequestSet* own = GetRequestSet()) own->ClearSet();
    if (mELOManager) mELOManager->RemoveFindRequestRows();
}

void QXWindowModel::Preview_Enter() { Preview_Reset(); }

void QXWindowModel::Preview_Exit() {
    Preview_Reset_Pict();
    mPreviewPageIndex = 0;
    mPreviewLastPage = 0;
    Preview_DeletePages();
    mPreviewFlags = 0;
}

}  // namespace Quarn
