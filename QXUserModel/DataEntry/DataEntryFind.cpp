// The operations that change a window's found set as a whole: finding with the window's
// find requests (new, constrained, extended), finding all records, showing the omitted
// ones, quick find over the layout's fields, omitting records, marking a request as an
// omit request, and sorting and unsorting. A find or sort that a trigger script holds back
// is captured as an action the runtime performs again once the script ends.
#include <memory>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBQuickFind.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/DataEntry/TriggerActions.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

using UserMode = QXWindowModel::UserMode;

constexpr int kCancel = 1;
constexpr int kNotAvailable = 3;
constexpr int kNoAccess = 9;
constexpr int kHeld = QXSession::kHeldForTrigger;
constexpr int kModifyFind = DataEntryView::kQueryResult;
// Options of the step being executed.
constexpr int32_t kPerformWithoutDialog = 0x80;
constexpr int32_t kCountFromCalculation = 0x4000;
// Trigger events and flags of the mode change.
constexpr uint32_t kRecordLoadFlag = 0x400;

ScriptRuntimeBase& RuntimeOf(const QXWindowModel& window) { return window.GetSession().GetScriptRuntime(); }

// The window's focus: the focus a held-back action was captured with while it is
// performed, else the object in focus now.
ActiveObjectState RecordFocus(QXWindowModel& window) {
    ActiveObjectState state;
    if (const TriggerState* trigger = RuntimeOf(window).GetActiveTriggerState(); trigger && trigger->mActiveState)
        return *trigger->mActiveState;
    const ActiveObjectBase* active = window.GetActiveObject();
    if (!active) return state;
    if (active->HasEnteredRow())
        state.mKind = active->GetKind() == ActiveObjectBase::kNone ? int(ActiveObjectBase::kRow) : int(active->GetKind());
    state.mObjIndex = active->GetObjIndex();
    state.mRepetition = active->GetRepetition();
    state.mPortalRow = int32_t(active->GetPortalRow());
    return state;
}

// Puts the focus back on the recorded object; nothing focused afterwards takes the next
// field in tab order.
void RestoreFocus(QXWindowModel& window, const ActiveObjectState& state) {
    DataEntryModel& model = window.GetDataEntryModel();
    if (state.mObjIndex >= 0) (void)model.GotoObject(state.mObjIndex, state.mRepetition, state.mPortalRow, nullptr);
    const ActiveObjectBase* active = window.GetActiveObject();
    if (!active || active->GetObjIndex() < 0) (void)model.GotoNextObject(false, true, true, false);
}

// Leaves the focused object (committing the entered row).
DBError LeaveFocus(QXWindowModel& window) {
    ActiveObjectBase* active = window.GetActiveObject();
    return active ? active->Exit() : DBError(0);
}

// A cancel by the user stops the script that asked for the operation.
void CancelScript(ScriptRuntimeBase& runtime, const DBError& error) {
    if (error == kCancel && runtime.GetAllowUserAbort() && !runtime.IsRunning()) runtime.AbortScript();
}

// A copy of the found set's records on the same file user and occurrence, to put back
// after a find that failed; null when none could be made.
DBResultSetPtr Backup(DBResultSet& found) {
    DBResultSetPtr backup;
    const HBSerialKey<5> newSet{std::in_place, 0};
    if (!found.GetFileUser() || backup.Reset(*found.GetFileUser(), found.GetTableKey(), newSet, nullptr, false) != 0)
        return DBResultSetPtr();
    if (backup) backup->Copy(DBRecordSetPtr(&found));
    return backup;
}

void Restore(DataEntryModel& model, DBResultSet& found, const DBResultSetPtr& backup) {
    if (!backup) return;
    found.Copy(DBRecordSetPtr(backup.Get()));
    model.GotoNearestRow(false);
}

// The locale a window shows its data in: the system's when it uses the system's formats,
// else its file's.
Locale LocaleOf(const QXWindowModel& window) {
    if (window.GetStateFlags() & QXWindowModel::kSystemFormats) return Locale(Locale::kSystem);
    return Locale(window.GetFileUser().GetLocale());
}

}  // namespace

// The held-back find, performed again at the stage it reached.
DBError FindRecordsTrigger::PerformAction(QXWindowModel& window) {
    ScriptRuntimeBase& runtime = RuntimeOf(window);
    // Outside any frame the stage went with the action.
    if (!runtime.CurrentStackFrameExists()) runtime.SetRetryStage(mStage);
    const DBError error = window.GetDataEntryModel().FindRecords(mConstrain, mExtend);
    window.GetSession().HandleError(error);
    return error;
}

// The held-back sort, with its own copy of the order it was given.
DBError SortRecordsTrigger::PerformAction(QXWindowModel& window) {
    const DBError error = window.GetDataEntryModel().SortRecords(mAsk, mSortSpec);
    window.GetSession().HandleError(error);
    return error;
}

DBError DataEntryModel::GetResultSet(DBResultSetPtr& found) const {
    DBRowSet* set = mRecordCursor ? mRecordCursor->GetRowSet().Get() : mWindow.GetResultSet();
    found = DBResultSetPtr(dynamic_cast<DBResultSet*>(set));
    return found ? DBError(0) : DBError(kNotAvailable);
}

DBError DataEntryModel::FindRecords(bool constrain, bool extend) {
    ScriptRuntimeBase& runtime = RuntimeOf(mWindow);
    ActiveObjectState focus = RecordFocus(mWindow);
    DBError error = 0;
    bool toBrowse = true;
    if (runtime.GetRetryStage() != 2) {
        toBrowse = false;
        if (ActiveObjectBase* active = mWindow.GetActiveObject()) error = active->ExitObject(true);
        DBResultSetPtr found;
        if (error == 0) error = GetResultSet(found);
        DBRequestSetPtr requests(mWindow.GetRequestSet());
        if (error == 0 && !requests) error = kNotAvailable;
        // A step that stores its own requests finds with them; a retried find has them already.
        if (error == 0 && runtime.GetRetryStage() == 0 && runtime.LoadStepFindRequests(*requests))
            SetupRequestSet(true, true);
        if (error == 0) {
            runtime.SetRetryStage(1);
            if (mWindow.GetUserMode() != QXWindowModel::kFindMode) error = mWindow.SetUserMode(QXWindowModel::kFindMode, true, true);
        }
        if (error == 0 && !runtime.IsCurrentStackFrameTop()) error = kHeld;
        if (error == 0) {
            DBFind find(mWindow.GetFileUser(), found->GetTableKey());
            DBError code = find.Parse(requests);
            // Requests without criteria still run: a new find then leaves the set empty.
            const bool run = code == 0 || code == DBFind::kNoRequests;
            DBResultSetPtr backup;
            if (!extend) backup = Backup(*found);
            if (run) {
                if (constrain)
                    code = found->Constrain(find);
                else if (extend)
                    code = found->Extend(find);
                else
                    code = found->Find(find);
            }
            const int findCode = code;
            error = code;
            if (!runtime.GetErrorCapture()) mWindow.ConfirmQueryResult(error);
            const bool restore = findCode != DBFind::kNoRequests;
            if (error == 0 || error == DBFind::kNothingFound) {
                if (mRecordCursor) mRecordCursor->Get(1);
                if (GetCursor() == mRecordCursor.get())
                    (void)mWindow.RunTrigger(kRecordLoadEvent, kRecordLoadFlag);
                mWindow.OnRowSetChange(found.Get(), true, true);
                toBrowse = true;
            } else if (error == kModifyFind) {
                if (runtime.GetCurrentStepID() != 0 && runtime.IsRunning()) {
                    runtime.SetLastError(error);
                    runtime.BackupScript();
                    runtime.PauseScript(false, -1.0);
                }
                RestoreFocus(mWindow, focus);
                if (restore) Restore(*this, *found, backup);
            } else {
                CancelScript(runtime, error);
                if (restore) Restore(*this, *found, backup);
                toBrowse = true;
            }
        }
    }
    if (toBrowse) {
        if (mWindow.SetUserMode(QXWindowModel::kBrowseMode, true, true) == kHeld) runtime.SetRetryStage(2);
        if (runtime.IsPaused() && !runtime.GetPauseKind()) runtime.ResumeScript();
    }
    const int stage = runtime.GetRetryStage();
    if (error == kHeld) runtime.CaptureTriggerAction(new FindRecordsTrigger(constrain, extend, stage), &focus, true);
    // A stage outside any frame lasts for this call only: a held-back find carries it.
    if (!runtime.CurrentStackFrameExists()) runtime.SetRetryStage(0);
    return error;
}

DBError DataEntryModel::FindAllRecords() {
    DBError error = 0;
    if (mWindow.GetUserMode() == QXWindowModel::kFindMode) error = LeaveFocus(mWindow);
    DBResultSetPtr found;
    if (error == 0) error = GetResultSet(found);
    if (error != 0) return error;
    found->IncludeAll(true);
    if (mRecordCursor && !found->HasRow(mRecordCursor->GetRowKey())) {
        mRecordCursor->Get(1);
        (void)mWindow.RunTrigger(kRecordLoadEvent, kRecordLoadFlag);
    }
    const UserMode mode = mWindow.GetUserMode();
    if (mode != QXWindowModel::kBrowseMode && mode != QXWindowModel::kPreviewMode)
        (void)mWindow.SetUserMode(QXWindowModel::kBrowseMode, true, true);
    mWindow.OnRowSetChange(found.Get(), true, true);
    mWindow.SetRowSelectionInView();
    return 0;
}

DBError DataEntryModel::FindOmittedRecords() {
    DBError error = LeaveFocus(mWindow);
    DBResultSetPtr found;
    if (error == 0) error = GetResultSet(found);
    if (error != 0) return error;
    found->Inverse();
    if (mRecordCursor) mRecordCursor->Get(1);
    if (GetCursor() == mRecordCursor.get()) (void)mWindow.RunTrigger(kRecordLoadEvent, kRecordLoadFlag);
    mWindow.OnRowSetChange(found.Get(), true, true);
    if (mWindow.GetUserMode() != QXWindowModel::kPreviewMode) (void)mWindow.SetUserMode(QXWindowModel::kBrowseMode, true, true);
    return 0;
}

DBError DataEntryModel::QuickFind(const unistring& text) {
    DBError error = 0;
    const auto finish = [](DBError result) {
        if (result == DBFind::kNoRequests) return DBError(kQuickFindNoWords);
        if (result == DBFind::kNothingFound) return DBError(kQuickFindNoMatch);
        return result;
    };
    if (text.empty()) return kQuickFindNoWords;
    QXLayout& layout = mWindow.GetLayout();
    if (layout.GetLayoutAccess() == 1) return kNoAccess;
    if ((error = LeaveFocus(mWindow)) != 0) return finish(error);

    DBQuickFind quick(mWindow.GetFileUser(), LocaleOf(mWindow), layout.GetTableAliasKey());
    LayoutObjectListIter objects = layout.GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    for (short i = 0; list && i < list->GetCount(); ++i) {
        const LayoutObject& object = *list->GetObjPtr(i);
        if (!object.IsEnabledForQuickFind(objects) || object.IsTableColumnHidden()) continue;
        if (object.objType == LayoutObject::kField) {
            quick.AddFieldSpec(object.GetFieldSpec());
        } else if (object.objType == LayoutObject::kText) {
            DBData value;
            if (object.LoadData(objects, value) != 0) continue;
            Text* words = value.operator->();
            if (!words) continue;
            QXTextSymbolScanner scanner(*words);
            while (scanner.GetNextSymbolType(QXTextSymbolScanner::kTokenizedMergeField)) {
                DBFieldSpec spec;
                if (scanner.GetTokenizedMergeFieldSpec(spec)) quick.AddFieldSpec(spec);
            }
        }
    }
    if (quick.mFieldSpecs.empty()) return kQuickFindNoFields;
    if ((error = quick.ParseString(text)) != 0) return finish(error);
    const UserMode mode = mWindow.GetUserMode();
    if (mode != QXWindowModel::kBrowseMode && mode != QXWindowModel::kPreviewMode)
        if ((error = mWindow.SetUserMode(QXWindowModel::kBrowseMode, true, true)) != 0) return finish(error);

    DBResultSetPtr found;
    if ((error = GetResultSet(found)) != 0) return finish(error);
    const DBResultSetPtr backup = Backup(*found);
    // Text of nothing but white space gives no word: nothing to search for.
    error = quick.mWords.empty() ? DBError(DBFind::kNoRequests) : found->Find(quick);
    ScriptRuntimeBase& runtime = RuntimeOf(mWindow);
    if (error == 0) {
        if (mRecordCursor && !found->HasRow(mRecordCursor->GetRowKey())) {
            mRecordCursor->Get(1);
            (void)mWindow.RunTrigger(kRecordLoadEvent, kRecordLoadFlag);
        }
        if (!runtime.GetErrorCapture()) {
            DBError confirmed = 0;
            mWindow.ConfirmQueryResult(confirmed);
        }
    } else {
        CancelScript(runtime, error);
        Restore(*this, *found, backup);
    }
    mWindow.OnRowSetChange(found.Get(), true, true);
    mWindow.SetRowSelectionInView();
    return finish(error);
}

void DataEntryModel::SetOmitRequest(bool toggle, bool omit) {
    const auto* request = dynamic_cast<const DBRequestCursor*>(mRequestCursor.get());
    if (request) (void)request->SetOmitState(mWindow.GetTransaction(), toggle, omit);
}

DBError DataEntryModel::OmitRecords(bool ask, long long count) {
    if (mWindow.GetUserMode() != QXWindowModel::kBrowseMode) return kNotAvailable;
    if (DBError error = LeaveFocus(mWindow); error != 0) return error;
    ScriptRuntimeBase& runtime = RuntimeOf(mWindow);
    const int32_t options = runtime.GetCurrentStepFlags();
    if (options & kCountFromCalculation) {
        DBData value;
        if (runtime.SolveCalculation(value, 0, 1, false, nullptr, &mWindow) == 0) count = value.GetAsNumber().AsLongLong();
    }
    const DBRowSet* set = mRecordCursor ? mRecordCursor->GetRowSet().Get() : nullptr;
    if (set) {
        const long long rows = set->GetRowCount();
        const long long left = mRecordCursor->IsValidRowKey() ? rows - mRecordCursor->GetRowOffset() + 1 : rows;
        if (count > left) count = left;
    }
    if (ask && !(options & kPerformWithoutDialog) && !mWindow.SpecifyOmitCount(count)) return kCancel;
    if (count < 0) return 0;
    DBResultSetPtr found;
    if (DBError error = GetResultSet(found); error != 0) return error;
    const DBError error = found->Exclude(*mRecordCursor, count);
    GotoNearestRow(false);
    mWindow.OnRowSetChange(found.Get(), true, true);
    return error;
}

DBError DataEntryModel::SortRecords(bool ask, const DBSortSpec* order) {
    DBError error = 0;
    if (mWindow.GetUserMode() == QXWindowModel::kFindMode) error = kNotAvailable;
    if (error == 0) error = LeaveFocus(mWindow);
    DBResultSetPtr found;
    if (error == 0) error = GetResultSet(found);
    if (error == 0) {
        // The order given, else the one the executing step stores, else the found set's own.
        DBSortSpec chosen;
        if (order)
            chosen = *order;
        else if (!RuntimeOf(mWindow).LoadStepSortSpec(chosen))
            chosen = found->GetSortSpec();
        DataEntryView::SortAction action = DataEntryView::kSortNone;
        if (ask && !mWindow.SpecifySortSpec(chosen, action)) error = kCancel;
        if (error == 0) {
            const DBTableAliasCatalog* occurrences = mWindow.GetFileUser().GetTableAliasCatalog();
            const bool sort = action == DataEntryView::kSortNone;
            error = occurrences ? chosen.Validate(*occurrences) : DBError(kNotAvailable);
            if (error == 0) error = found->Sort(chosen, sort);
            if (error == 0 && sort) {
                mWindow.OnRowSetChange(found.Get(), false, true);
                mWindow.SetRowSelectionInView();
            }
            if (action == DataEntryView::kUnsort) {
                (void)UnsortRecords();
                error = 0;
            }
        }
    }
    if (error == kHeld) RuntimeOf(mWindow).CaptureTriggerAction(new SortRecordsTrigger(order ? new DBSortSpec(*order) : nullptr, ask), nullptr, true);
    return error;
}

DBError DataEntryModel::UnsortRecords() {
    if (mWindow.GetUserMode() == QXWindowModel::kFindMode) return kNotAvailable;
    DBResultSetPtr found;
    if (DBError error = GetResultSet(found); error != 0) return error;
    found->ClearOrder(false);
    mWindow.OnRowSetChange(found.Get(), false, true);
    mWindow.SetRowSelectionInView();
    return 0;
}

}  // namespace Quarn
