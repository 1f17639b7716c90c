// The window as the one place where script triggers are looked up and started: stored
// triggers of the layout and its objects by event and mode, the trigger mask that keeps a
// trigger from firing again while its script runs or its action waits, the keystroke
// trigger the shell runs, the on-timer script, and the undo answers of the window.
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Numbers/Tick.h"

namespace Quarn {

namespace {

constexpr int kNoAccess = 9;
constexpr int kFileMissing = 100;
constexpr int kWindowMissing = 112;
constexpr int kExternalSource = 4;

// The window a trigger's script runs in: this one for a script of its own file, else a
// window on the referenced file (opened hidden when there is none).
DBError ResolveScriptWindow(QXWindowModel& window, const HBSerialKey<5>& fileKey, QXWindowModel*& found) {
    found = &window;
    if (fileKey.IsEmpty() || fileKey == KUnknown || fileKey == KNull || fileKey == KLocalToFile) return 0;
    DBFileReference file(window.GetFileUser(), fileKey);
    if (file.IsForeignReference()) {
        found = nullptr;
        return DBError(kExternalSource);
    }
    ScriptRuntimeBase& runtime = window.GetSession().GetScriptRuntime();
    runtime.ExitModalWindowState();
    found = window.GetSession().OpenWindow(file, true, false, &window);
    runtime.EnterModalWindowState();
    return found ? DBError(0) : DBError(kWindowMissing);
}

// Queues the script with the trigger state (which the runtime owns from the call on).
DBError ResolveScriptFileAndCallScript(QXWindowModel& window, const HBSerialKey<5>& fileKey,
                                       const HBSerialKey<5>& scriptKey, const DBCalcFormula* parameter,
                                       TriggerState* state) {
    QXWindowModel* target = nullptr;
    const DBError error = ResolveScriptWindow(window, fileKey, target);
    if (error != 0 || !target) {
        delete state;
        return error != 0 ? error : DBError(kFileMissing);
    }
    // The parameter is solved in the window of the trigger.
    DBData* value = nullptr;
    if (parameter) {
        value = DBData::GrabTempBuffer();
        (void)window.SolveCalculation(*value, parameter, 0, false);
    }
    const DBError called = window.GetSession().GetScriptRuntime().CallTriggerScript(*target, scriptKey, value, state);
    if (called == 0) state->Init(window);
    return called;
}

}  // namespace

bool QXWindowModel::RunTrigger(unsigned short event, uint32_t flag) {
    // Object events belong to the focused object, the others to the layout.
    const short object = event < 100 && mActiveObject ? mActiveObject->GetObjIndex() : short(-1);
    return CallScriptTrigger(event, flag, object);
}

ScriptTrigger* QXWindowModel::GetScriptTrigger(short object, unsigned short event) const {
    if (!mLayout) return nullptr;
    const QXLayout& layout = GetLayout();
    ScriptTrigger* trigger = nullptr;
    if (object == -1) {
        trigger = layout.GetScriptTrigger(event, false);
    } else if (object >= 0) {
        const LayoutObjectListIter objects = layout.GetObjectList(false);
        const LayoutObjectList* list = objects.GetList();
        if (list && object < list->GetCount()) trigger = list->GetObjPtr(object)->GetScriptTrigger(objects, event, false);
    }
    if (!trigger || !trigger->FiresInMode(int(mUserMode))) return nullptr;
    if (!GetSession().GetScriptRuntime().AllowTriggers(mFileUser.Get(), true)) return nullptr;
    return trigger;
}

bool QXWindowModel::CallScriptTrigger(unsigned short event, uint32_t flag, short object) {
    if (flag & mTriggerMask) return false;
    const ScriptTrigger* trigger = GetScriptTrigger(object, event);
    if (!trigger) return false;
    auto* state = new TriggerState(*this, event, int(flag));
    const DBError error = ResolveScriptFileAndCallScript(*this, trigger->mFileKey, trigger->mScriptKey,
                                                           trigger->mParameterCalc.Get(), state);
    ScriptRuntimeBase& runtime = GetSession().GetScriptRuntime();
    GetSession().HandleError(error);
    runtime.SetLastError(0);
    return error == 0;
}

ScriptTrigger* QXWindowModel::GetKeystrokeScriptTrigger(int& kind) const {
    kind = 0;
    if (mUserMode == kLayoutMode) return nullptr;
    const ScriptRuntimeBase& runtime = GetSession().GetScriptRuntime();
    if (runtime.IsRunning() || runtime.IsScriptQueued()) return nullptr;
    if (runtime.GetPauseKind() && runtime.HasPendingTriggerFrames()) return nullptr;
    if (mTriggerMask & 0x2) return nullptr;
    if (!(mTriggerMask & 0x1) && mActiveObject && mActiveObject->GetObjIndex() != -1 &&
        mActiveObject->HasEnteredRow()) {
        kind = 1;
        if (ScriptTrigger* trigger = GetScriptTrigger(mActiveObject->GetObjIndex(), ScriptTrigger::kObjectKeystroke))
            return trigger;
    }
    kind = 2;
    return GetScriptTrigger(-1, ScriptTrigger::kLayoutKeystroke);
}

TriggerState* QXWindowModel::GetActiveTriggerState() const {
    TriggerState* state = GetSession().GetScriptRuntime().GetActiveTriggerState();
    return state && state->mWindowID == mWindowID ? state : nullptr;
}

ActiveObjectState::ActiveObjectState(const QXWindowModel& window) {
    mLayoutKey = window.GetLayoutKey();
    if (const TriggerState* state = window.GetActiveTriggerState(); state && state->mActiveState) {
        *this = *state->mActiveState;
        return;
    }
    // The whole focus: its entered row, object, repetition and portal row.
    if (const ActiveObjectBase* active = window.GetActiveObject()) Reset(*active);
}

void ActiveObjectState::Reset(const ActiveObjectBase& active) {
    const QXWindowModel& window = active.GetWindow();
    mLayoutKey = window.GetLayoutKey();
    mKind = active.HasEnteredRow() ? (active.GetKind() == ActiveObjectBase::kNone ? int(ActiveObjectBase::kRow)
                                                                                   : int(active.GetKind()))
                                   : 0;
    mObjIndex = active.GetObjIndex();
    mRepetition = active.GetRepetition();
    mPortalRow = int32_t(active.GetPortalRow());
}

DBError ActiveObjectState::GotoObject(QXWindowModel& window) const {
    if (window.GetLayoutKey() != mLayoutKey) return DBError(3);
    return window.GetDataEntryModel().GotoObject(mObjIndex, mRepetition, mPortalRow, nullptr);
}

// ---- the on-timer script ----

void QXWindowModel::SetOnTimer(const HBSerialKey<5>& file, const HBSerialKey<5>& script, DBCalcFormula* parameter,
                               double interval) {
    if (interval > 0)
        mTimerFileKey = file;
    else
        mTimerFileKey = KUnknown;
    mTimerScriptKey = script;
    mTimerParameter = parameter;
    mTimerInterval = interval;
    mTimerStart = GetPosixTickCount();
}

bool QXWindowModel::HasOnTimer() const { return mTimerInterval > 0 && mTimerFileKey != KUnknown; }

void QXWindowModel::DoOnTimer(bool busy) {
    ScriptRuntimeBase& runtime = GetSession().GetScriptRuntime();
    if (busy || runtime.IsRunning() || runtime.IsScriptQueued() || runtime.IsPaused()) return;
    if (!HasOnTimer() || (mTriggerMask & kTimerFlag) || mUserMode == kLayoutMode) return;
    const uint32_t now = GetPosixTickCount();
    if (double(now - mTimerStart) / 1000.0 < mTimerInterval) return;
    auto* state = new TriggerState(*this, kTimerEvent, int(kTimerFlag));
    const DBError error =
        ResolveScriptFileAndCallScript(*this, mTimerFileKey, mTimerScriptKey, mTimerParameter.Get(), state);
    const int code = int(error);
    if (code == kNoAccess || code == kFileMissing || code == ScriptRuntimeBase::kScriptMissing)
        GetSession().HandleError(DBError(kTimerScriptFailed));
    mTimerStart = GetPosixTickCount();
}

// ---- undo ----
// The focused text keeps its typing undo itself; otherwise the window answers from the
// last operation it was told of.

void QXWindowModel::ResetUndo(int operation) {
    mUndoOperation = UndoOperations(operation);
    mUndoAllowed = false;
}

}  // namespace Quarn
