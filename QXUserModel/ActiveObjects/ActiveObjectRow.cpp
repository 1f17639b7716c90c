// The entered record row of a window's object in focus: entering it, taking write access
// (the record lock) on the first change, and leaving it with a commit or a revert of the
// window's transaction.
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/DataEntryValidation.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Scripts/ScriptStepOptions.h"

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

DBError ActiveObjectBase::EnterRow(const HBSerialKey<5>& occurrence, long long row, bool notify) {
    QXWindowModel& window = GetWindow();
    mFlags = 0;
    mRowState = kRowEntered;
    mReloaded = false;
    DBCursor* record = window.GetCursor();
    mCursor = record ? const_cast<DBCursor*>(&DBCursor::Choose(*record, GetPortalCursor(), occurrence)) : nullptr;
    const bool related = record && !window.GetDataEntryModel().IsFindMode() && !occurrence.IsEmpty() &&
                         occurrence != window.GetTableOccurrence();
    if (related) {
        if (mPortalIndex >= 0 && mPortalCursor && mPortalCursor->GetTableAliasKey() == occurrence) {
            // A field of the portal row: the portal's cursor stands on the row already.
            mRelatedCursor.reset();
            if (mPortalCursor->CanCreateRelated()) mFlags |= kFlagCanCreateRelated;
            mCursor = mPortalCursor.get();
        } else {
            // A related field outside portals shows the first related record.
            row = 1;
            DBRelatedSetPtr set;
            const DBError error = set.Reset(*mCursor, occurrence, nullptr, nullptr, 0);
            if (error == 0 && set) {
                if (auto* cursor = dynamic_cast<DBRecordCursor*>(mRelatedCursor.get()))
                    cursor->SetRelatedSet(set);
                else
                    mRelatedCursor = std::make_unique<DBRecordCursor>(set);
                if (set->CanCreateRelated()) mFlags |= kFlagCanCreateRelated;
                (void)mRelatedCursor->Get(row);
                mCursor = mRelatedCursor.get();
            }
        }
    }
    mModCount = mCursor && OnRecord(*mCursor) ? mCursor->GetModCount().GetSerialKeyValue() : 0;
    if (notify) OnEnterRow();
    return 0;
}

void ActiveObjectBase::RefreshRelated(bool notify) {
    QXWindowModel& window = GetWindow();
    if (!mCursor || mCursor == window.GetCursor() || OnRecord(*mCursor)) return;
    if (mCursor != mRelatedCursor.get() && mCursor != mPortalCursor.get()) return;
    DBRelatedSet* set = mCursor->GetRowSet() ? mCursor->GetRowSet()->AsRelatedSet() : nullptr;
    if (!set) return;
    set->Refresh(notify);
    if (set->GetError() != 0) return;
    if (mPortalIndex >= 0 && mPortalRow != 0) {
        (void)mCursor->Get(mPortalRow);
    } else {
        (void)mCursor->Reset();
    }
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
        DBTransaction& transaction = GetWindow().GetTransaction();
        DBCursor* record = GetWindow().GetCursor();
        // A portal or related row belongs to the window's record, which is locked first.
        if (record && cursor != record) {
            result = transaction.Add(*record);
            RefreshRelated(true);
        }
        if (result == 301 || result == 101) return result;
        if (!OnRecord(*cursor) && (mFlags & kFlagCanCreateRelated)) {
            // The empty row creates its record when written: the right to is checked.
            result = cursor->GetCreateAccess();
            if (result == 0) mFlags |= kFlagWriteAccess;
        } else if (result == 0) {
            result = transaction.Add(*cursor);
        }
        if (result == 0 && !(mFlags & kFlagWriteAccess)) {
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
    if (CommitStepOption(window.GetSession().GetScriptRuntime(), kCommitStepNoDialog)) return 0;
    if (!(window.GetLayout().GetLayoutDef().mFlags & kLayoutAsksCommit)) return 0;
    window.ShowWindow();
    mCommitConfirmed = true;
    // Three answers: save (1), don't save (3: the record is reverted) and cancel (2: the
    // record stays open with its changes).
    switch (window.GetSession().ConfirmActionChoice(DBError(kConfirmCommit))) {
        case 2: return DBError(1);
        case 3: commit = false; break;
        default: break;
    }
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
    mPortalRowSelected = false;
    mFieldModified = false;
    mRelatedCursor.reset();
    mPortalCursor.reset();
    mPortalObject.reset();
}

DBError ActiveObjectBase::CommitRows(bool notify, bool& commit) {
    QXWindowModel& window = GetWindow();
    DBTransaction& transaction = window.GetTransaction();
    const bool validate = !CommitStepOption(window.GetSession().GetScriptRuntime(), kCommitStepSkipValidation);
    DBError result = transaction.Commit(GetValidationHandler(false, true), validate, false);
    if (result == 0) {
        ResetState(kNone);
        OnExitRow(notify);
        return 0;
    }
    if (result == 1) {
        commit = false;
        transaction.Abort();
        ResetState(kNone);
        OnExitRow(false);
        return 1;
    }
    const DBCursor* cursor = window.GetCursor();
    if (int(result) == kConnectionDown || (cursor && OnRecord(*cursor) && !cursor->RowExists())) {
        // Nothing left to save it to: the changes go, and nothing half-done stays held.
        transaction.Abort();
        ResetState(kNone);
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
    if (result == 0) result = ExitPortal();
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
            ResetState(kNone);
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
