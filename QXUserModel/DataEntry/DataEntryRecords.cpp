// The record commands of a window's data-entry model: new and duplicate records and find
// requests, opening, committing, reverting and deleting records, and the checks of what
// the layout and a field let the user change.
#include <memory>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/TriggerActions.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/DataEntry/TriggerActions.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr int kHeld = QXSession::kHeldForTrigger;
constexpr int kNotAvailable = 3;
constexpr int kNoAccess = 9;
constexpr int kRecordAccess = 200;
constexpr int kFieldCannotChange = 201;
// Progress task ids of deleting one record and all records.
constexpr long kDeleteRecordTask = 139;
constexpr long kDeleteAllTask = 140;
// Field options that matter here.
constexpr uint32_t kGlobalStorage = 0x10000;
constexpr uint32_t kNoEntry = 0x100;
constexpr uint8_t kContainer = 6;
// A find request needs asking about beyond this many criteria, or with this many requests.
constexpr int kQuietCriteria = 4;
constexpr long long kAskingRequestCount = 10;

ActiveObjectBase* ActiveOf(QXWindowModel& window) { return window.GetActiveObject(); }

// Leaves the entered row (or only the focused object) as the active object does; a window
// without one has nothing entered, and its transaction is the whole of its edit.
DBError ExitRowOf(QXWindowModel& window, bool commit) {
    if (ActiveObjectBase* active = ActiveOf(window)) return active->ExitRow(commit, false);
    if (!commit) window.GetTransaction().Abort();
    return 0;
}

bool RowEntered(QXWindowModel& window) {
    const ActiveObjectBase* active = ActiveOf(window);
    return active && active->HasEnteredRow();
}

void Capture(QXWindowModel& window, TriggerAction* action, bool clearConfirmation) {
    ScriptRuntimeBase& runtime = window.GetSession().GetScriptRuntime();
    runtime.CaptureTriggerAction(action, nullptr, true);
    if (!clearConfirmation) return;
    if (TriggerState* queued = runtime.BottomQueuedTriggerState()) queued->mConfirm = false;
}

// The fields with criteria in the request the cursor stands on (the omit mark is none).
int CriteriaCount(const DBCursor& request) {
    if (request.SetupRowPos(true, false) != 0) return 0;
    HBPosition* position = request.GetRowPos();
    if (!position) return 0;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    NullBlobProxy nothing;
    int count = 0;
    position->GetBegin();
    while (position->GetNext(key, nothing) != HBPosition::kNoEntry)
        if (key != KBegin) ++count;
    return count;
}

}  // namespace

void DataEntryModel::RevertHeldBack() { Capture(mWindow, new AbortTrigger, true); }

bool DataEntryModel::Confirm(int question) const {
    mWindow.ShowWindow();
    if (TriggerState* state = mWindow.GetSession().GetScriptRuntime().GetActiveTriggerState()) state->mConfirm = false;
    return mWindow.GetSession().ConfirmAction(DBError(question));
}

DBError DataEntryModel::CanModifyDataViaLayout() const {
    const int access = mWindow.GetLayout().GetLayoutDataAccess();
    switch (mWindow.GetUserMode()) {
    case QXWindowModel::kBrowseMode: return access <= 2 ? kRecordAccess : 0;
    case QXWindowModel::kFindMode: return access <= 1 ? kRecordAccess : 0;
    default: return kNotAvailable;
    }
}

DBError DataEntryModel::CanModifyField(const DBField& field, int layoutAccess, bool find) {
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    const bool normal = definition.mFieldType == DBField::kNormal;
    const auto modifiable = [&]() -> DBError {
        return normal && field.GetAccessLevel() == 3 && layoutAccess == 3 ? DBError(0) : DBError(kNoAccess);
    };
    if (definition.mOptions & kGlobalStorage) {
        if (definition.mOptions & kNoEntry) return kFieldCannotChange;
        return modifiable();
    }
    if (find) {
        if ((!normal && definition.mFieldType != DBField::kCalculation) || definition.mDataType == kContainer)
            return kFieldCannotChange;
        if (field.GetAccessLevel() == 1 || layoutAccess <= 1) return kNoAccess;
        return 0;
    }
    if ((definition.mOptions & kNoEntry) || definition.mFieldType == DBField::kCalculation ||
        definition.mFieldType == DBField::kSummary)
        return kFieldCannotChange;
    // A file that takes no edits: gone, or open read-only (tables of external sources
    // are written through their source).
    const DBFieldCatalog& catalog = field.GetFieldCatalog();
    const DBFile* file = catalog.GetFileUser().GetDatabaseFile();
    if ((!file || file->IsReadOnly()) && !catalog.IsShadowTable()) return kFieldCannotChange;
    return modifiable();
}

bool DataEntryModel::CanModifyField(const DBField& field) const {
    return CanModifyField(field, mWindow.GetLayout().GetLayoutDataAccess(), mFindMode) == 0;
}

bool DataEntryModel::ConfirmNewRecord() const {
    if (!mFindMode) return true;
    const ScriptRuntimeBase& runtime = mWindow.GetSession().GetScriptRuntime();
    if (runtime.IsRunning() && runtime.GetTopFrame()) return true;
    if (!mConfirmNewRecord) return true;
    const DBRowSet* requests = mRequestCursor ? mRequestCursor->GetRowSet().Get() : nullptr;
    if (!requests || requests->GetRowCount() != kAskingRequestCount) {
        if (!mRequestCursor || CriteriaCount(*mRequestCursor) <= kQuietCriteria) return true;
    }
    const bool answer = Confirm(kConfirmNewRequest);
    mConfirmNewRecord = false;
    return answer;
}

DBError DataEntryModel::CreateRow(bool confirm, bool duplicate, bool atEnd, bool gotoFirstObject) {
    // Held back by a trigger, the new record leaves the focus to go back to where it was.
    const ActiveObjectState focusAtStart(mWindow);
    const DBError error = MakeRow(confirm, duplicate, atEnd, gotoFirstObject);
    if (error == kHeld) mWindow.GetSession().GetScriptRuntime().CaptureActiveState(focusAtStart);
    return error;
}

DBError DataEntryModel::MakeRow(bool confirm, bool duplicate, bool atEnd, bool gotoFirstObject) {
    DBError error = CanModifyDataViaLayout();
    DBCursor* cursor = GetCursor();
    if (error == 0 && !cursor) error = kNotAvailable;
    if (error == 0 && duplicate && !mFindMode) {
        const ActiveObjectBase* focus = ActiveOf(mWindow);
        if (focus && focus->mPortalRowSelected && focus->mPortalIndex >= 0) return DuplicatePortalRow();
    }
    if (error == 0 && confirm && !ConfirmNewRecord()) return 0;
    // The object to focus on the new row: in find mode the one focused now.
    long long targetRow = 0;
    short targetObject = -1, targetRepetition = -1;
    if (const ActiveObjectBase* focus = ActiveOf(mWindow); focus && focus->HasEnteredRow()) {
        targetObject = focus->GetObjIndex();
        targetRepetition = focus->GetRepetition();
        targetRow = focus->GetPortalRow();
    }
    if (error == 0) error = ExitRowOf(mWindow, true);
    if (error == 0) {
        // A duplicate copies the record the cursor stood on before it moves to the new one.
        std::unique_ptr<DBCursor> source = duplicate ? cursor->MakeCursor() : nullptr;
        error = cursor->Create(mWindow.GetTransaction(), source.get(), atEnd);
    }
    if (error == 0) {
        mWindow.OnRowSelectionChange(false, false);
        // The record is there already: its load trigger holds nothing back.
        (void)mWindow.RunTrigger(kRecordLoadEvent, 1024);
    }
    if (error == 0) {
        if (!mFindMode || targetObject == -1) {
            targetRow = 0;
            targetObject = -1;
            targetRepetition = -1;
            (void)GetNextObject(targetRow, targetObject, targetRepetition,
                                kWalkTabOrder | kWalkWrap | kWalkForward | kWalkScriptEntry);
        }
        if (gotoFirstObject && targetObject != -1) error = GotoObject(targetObject, targetRepetition, 0, nullptr);
    }
    if (error == 0 || error == kHeld) {
        ActiveObjectBase* active = ActiveOf(mWindow);
        if (active && !active->HasEnteredRow()) {
            const DBError entered = active->EnterRow(mWindow.GetTableOccurrence(), 0, true);
            if (error == 0) error = entered;
        }
    }
    return error;
}

DBError DataEntryModel::OpenRow() {
    ActiveObjectBase* active = ActiveOf(mWindow);
    if (active && active->HasEnteredRow()) return active->GrabWriteAccess(true, true);
    DBError error = active ? active->Exit() : DBError(0);
    if (error == 0) error = CanModifyDataViaLayout();
    DBCursor* cursor = GetCursor();
    if (error == 0 && !cursor) error = kNotAvailable;
    if (error == 0) error = mWindow.GetTransaction().Add(*cursor);
    if (error == 0 && active) {
        error = active->EnterRow(mWindow.GetTableOccurrence(), 0, true);
        // The record is locked already: the row has its write access.
        if (error == 0) active->mFlags |= ActiveObjectBase::kFlagWriteAccess;
    }
    return error;
}

DBError DataEntryModel::Commit() {
    ActiveObjectBase* active = ActiveOf(mWindow);
    DBError error = 0;
    if (active) {
        error = active->Exit();
    } else {
        error = mWindow.GetTransaction().Commit(nullptr, true, false);
        if (error != 0 && error != kHeld) mWindow.GetTransaction().Abort();
    }
    if (error == kHeld) Capture(mWindow, new CommitTrigger, false);
    return error;
}

DBError DataEntryModel::DeleteRow(bool ask) {
    DBError error = CanModifyDataViaLayout();
    if (mWindow.GetUserMode() != QXWindowModel::kBrowseMode) ask = false;
    DBCursor* cursor = GetCursor();
    if (error == 0 && !cursor) error = kNotAvailable;
    HBSerialKey<9> row{std::in_place, 0};
    if (error == 0) {
        row = cursor->GetRowKey();
        if (!cursor->IsDeleteable()) error = kRecordAccess;
    }
    if (error == 0 && ask) {
        const DBRowSet* found = cursor->GetRowSet().Get();
        if (found && found->HasRow(row) && !Confirm(kConfirmDeleteRecord)) error = 1;
    }
    if (error == 0) error = ExitRowOf(mWindow, !RowEntered(mWindow));
    if (error == 0 && cursor->GetRowKey() == row) {
        Task task(kDeleteRecordTask, 1, 0, 0);
        task.Begin();
        DBTransaction& transaction = mWindow.GetTransaction();
        error = cursor->Delete(transaction, 1, nullptr);
        if (error == 0) error = transaction.Commit(nullptr, false, false);
        if (error != 0) transaction.Abort();
        task.End();
        GotoNearestRow(mFindMode);
    }
    if (error == kHeld) Capture(mWindow, new DeleteRowTrigger(false), true);
    return error;
}

DBError DataEntryModel::DeleteAllRows(bool ask) {
    DBRowSet* found = mRecordCursor ? mRecordCursor->GetRowSet().Get() : nullptr;
    const long long count = found ? found->GetRowCount() : 0;
    if (mWindow.GetUserMode() != QXWindowModel::kBrowseMode || count < 1) return kNotAvailable;
    if (mWindow.GetLayout().GetLayoutDataAccess() <= 2) return kRecordAccess;
    if (ask && !Confirm(found->IsMasterSet() ? kConfirmDeleteAll : kConfirmDeleteFound)) return 1;
    DBError error = ExitRowOf(mWindow, false);
    if (error != 0) return error;

    Task task(kDeleteAllTask, 1, count, 0);
    task.Begin();
    DBTransaction& transaction = mWindow.GetTransaction();
    transaction.DeferLocalNotifications(true);
    found->ClearOrder(false);
    long long left = count;
    HBSerialKey<9> lastFirst{std::in_place, 0};
    for (;;) {
        if (!mRecordCursor->Reset()) break;
        // A batch that left its first record in place would be tried for ever: a record
        // the engine will not delete ends the command instead.
        if (mRecordCursor->GetRowKey() == lastFirst) {
            error = kRecordAccess;
            break;
        }
        lastFirst = mRecordCursor->GetRowKey();
        error = mRecordCursor->Delete(transaction, kDeleteBatch, nullptr);
        if (error == 0) error = transaction.Commit(nullptr, false, false);
        if (error != 0) break;
        left -= kDeleteBatch;
        // A stop by the user keeps the batches already committed.
        if (!task.Continue(left < 0 ? 0 : left)) {
            error = 1;
            break;
        }
    }
    transaction.DeferLocalNotifications(false);
    task.End();
    if (error != 0) transaction.Abort();
    mRecordCursor->Get(1);
    if (mWindow.GetUserMode() == QXWindowModel::kBrowseMode) (void)mWindow.RunTrigger(kRecordLoadEvent, 1024);
    mWindow.OnRowSetChange(found, true, true);
    return error;
}

void DataEntryModel::GotoNearestRow(bool find) {
    if (!mWindow.GetTransaction().IsEmpty()) return;
    DBCursor* cursor = find ? mRequestCursor.get() : mRecordCursor.get();
    if (!cursor || !cursor->GetNearest() || find != mFindMode) return;
    // What the object in focus held is reverted without asking and without running
    // triggers on the way, unless its text was typed into: the user's typing stays.
    const ActiveObjectBase* active = mWindow.GetActiveObject();
    if (!active || !active->IsFieldModified()) {
        ScriptRuntimeBase& runtime = mWindow.GetSession().GetScriptRuntime();
        const bool allowed = runtime.GetTriggersAllowed();
        runtime.SetTriggersAllowed(false);
        (void)Abort(false);
        runtime.SetTriggersAllowed(allowed);
    }
    mWindow.OnRowSelectionChange(false, false);
    (void)mWindow.RunTrigger(kRecordLoadEvent, 1024);
}

}  // namespace Quarn
