// The entered record row of a window's object in focus: entering it, taking write access
// (the record lock) on the first change, and leaving it with a commit or a revert of the
// window's transaction.
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/QXLayout.h"
#include "QXUserModel/ActiveObjectBase.h"
#include "QXUserModel/DataEntryModel.h"
#include "QXUserModel/DataEntryValidation.h"
#include "QXUserModel/QXSession.h"
#include "QXUserModel/QXWindowModel.h"
#include "QXUserModel/ScriptRuntimeBase.h"

namespace Quarn {

namespace {

constexpr int kHeld = QXSession::kHeldForTrigger;
constexpr int kConnectionDown = 20603;
// The layout definition's flag: ask before saving a changed record.
constexpr uint32_t kLayoutAsksCommit = 0x10;

bool OnRecord(const DBCursor& cursor) {
    const HBSerialKey<9>& key = cursor.GetRowKey();
    return !key.IsEmpty() && key != KBegin && key != KEnd;
}

}  // namespace

DBError ActiveObjectBase::Exit() {
    if (HasEnteredRow()) return ExitRow(true, true);
    return ExitNonDataEntry(true);
}

DBError ActiveObjectBase::EnterRow(const HBSerialKey<5>&, long long, bool notify) {
    mFlags = 0;
    mRowState = kRowEntered;
    mReloaded = false;
    mCursor = GetWindow().GetCursor();
    mModCount = mCursor && OnRecord(*mCursor) ? mCursor->GetModCount().GetSerialKeyValue() : 0;
    if (notify) OnEnterRow();
    return 0;
}

DBError ActiveObjectBase::GetWriteAccessError() const {
    if (!HasEnteredRow() && mKind == kNone) return 3;
    if (!(mFlags & kFlagReadOnly)) return 0;
    if (!IsFieldKind() || !mField) return 9;
    // The file takes no edits (tables of external sources are written through their source).
    const DBFieldCatalog& catalog = mField->GetFieldCatalog();
    const DBFile* file = catalog.GetFileUser().GetDatabaseFile();
    if ((!file || file->IsReadOnly()) && !catalog.IsShadowTable()) return 6;
    const DBCursor* cursor = mCursor ? mCursor : GetWindow().GetCursor();
    if (cursor && cursor->IsWriteable() && GetWindow().GetLayout().GetLayoutDataAccess() == 3) return 201;
    return 200;
}

DBError ActiveObjectBase::GrabWriteAccess(bool forGlobal, bool runTrigger) {
    DBError result = GetWriteAccessError();
    if (result == 0 && HasEnteredRow() && !(mFlags & kFlagWriteAccess)) {
        DBCursor* cursor = mCursor ? mCursor : GetWindow().GetCursor();
        if (!cursor) return 3;
        // A global field belongs to the session: no record is locked for it.
        if (!forGlobal && IsFieldKind() && mField && (mField->GetFieldDefinition().mOptions & 0x10000)) {
            mFlags |= kFlagWriteAccess;
            if (runTrigger) (void)GetWindow().RunTrigger(kModifyEvent, 0x4);
            return 0;
        }
        result = GetWindow().GetTransaction().Add(*cursor);
        if (result == 0) {
            // A commit by another user since the row was entered raised the count: the
            // record is shown anew before it is changed.
            const uint64_t now = cursor->GetModCount().GetSerialKeyValue();
            mReloaded = mModCount != 0 && now != mModCount;
            mModCount = now;
            mFlags |= kFlagWriteAccess;
            if (mReloaded && IsFieldKind()) (void)LoadField(true);
        }
    }
    if (runTrigger && result == 0) (void)GetWindow().RunTrigger(kModifyEvent, 0x4);
    return result;
}

DBError ActiveObjectBase::ConfirmCommit(bool& commit) {
    QXWindowModel& window = GetWindow();
    if (mCommitConfirmed || window.GetUserMode() != QXWindowModel::kBrowseMode) return 0;
    if (!(window.GetLayout().GetLayoutDef().mFlags & kLayoutAsksCommit)) return 0;
    window.ShowWindow();
    mCommitConfirmed = true;
    // The session answers true to save; declining reverts.
    if (!window.GetSession().ConfirmAction(DBError(kConfirmCommit))) commit = false;
    return 0;
}

void ActiveObjectBase::ResetState() {
    mValueList.reset();
    mValueListIter.reset();
    mKind = kNone;
    mFlags = 0;
    mRowState = 0;
    mCursor = nullptr;
    mCommitConfirmed = false;
    mModCount = 0;
    mObjIndex = -1;
    mPortalIndex = -1;
    mPortalRow = 0;
    mFieldModified = false;
}

DBError ActiveObjectBase::CommitRows(bool notify, bool& commit) {
    QXWindowModel& window = GetWindow();
    DBTransaction& transaction = window.GetTransaction();
    DBError result = transaction.Commit(GetValidationHandler(false, true), true, false);
    if (result == 0) {
        ResetState();
        OnExitRow(notify);
        return 0;
    }
    if (result == 1) {
        commit = false;
        transaction.Abort();
        ResetState();
        OnExitRow(false);
        return 1;
    }
    const DBCursor* cursor = window.GetCursor();
    if (int(result) == kConnectionDown || (cursor && OnRecord(*cursor) && !cursor->RowExists())) {
        // Nothing left to save it to: the changes go, and nothing half-done stays held.
        transaction.Abort();
        ResetState();
        OnExitRow(false);
        return 0;
    }
    // A failed commit keeps the row entered with its changes, so that the user can mend
    // them or revert; the commit is reported as a failure, never as done.
    window.GetSession().HandleError(result);
    return result == kHeld ? result : DBError(1);
}

DBError ActiveObjectBase::ExitRow(bool commit, bool notify) {
    if (!HasEnteredRow()) return ExitObject(commit);
    QXWindowModel& window = GetWindow();
    DBTransaction& transaction = window.GetTransaction();
    if (!window.GetFileUser().IsOpen()) commit = false;
    ScriptRuntimeBase& runtime = window.GetSession().GetScriptRuntime();
    DBError result = 0;
    bool toExit = false;
    if (TriggerState* state = runtime.GetActiveTriggerState()) {
        if (commit) commit = state->mCommit;
    }
    if (commit && !transaction.IsEmpty()) result = ConfirmCommit(commit);
    if (result == 0) result = ExitObject(commit);
    if (result == 0) {
        if (!transaction.IsEmpty() &&
            window.RunTrigger(commit ? kCommitEvent : kRevertEvent, commit ? 0x10u : 0x20u))
            result = kHeld;
        else
            toExit = true;
    }
    if (toExit) {
        if (commit) {
            result = CommitRows(notify, commit);
        } else {
            transaction.Abort();
            ResetState();
            OnExitRow(false);
        }
        if (!HasEnteredRow()) {
            DataEntryModel& model = window.GetDataEntryModel();
            model.GotoNearestRow(model.IsFindMode());
        }
    }
    if (result == kHeld) {
        if (TriggerState* queued = runtime.BottomQueuedTriggerState()) queued->mCommit = commit;
    } else if (result != 0) {
        mCommitConfirmed = false;
    }
    return result;
}

}  // namespace Quarn
