// The engine's step dispatcher: one case per step the engine carries out in the target
// window, with the go-to-field pre-step, the resolution of a step's target field and the
// pause step.

#include <cstdint>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"

#include "DBEngine/Find/DBRequestSet.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {

// Option bit of a step: its target field is entered before the step runs.
constexpr uint32_t kGoToTargetFirst = 0x4000000;
// Step flags that name a target field (inline, or the whole contents selected).
constexpr int32_t kTargetFieldFlags = 0x1001;
// The calculation holding a target field's repetition when the stored one is 0.
constexpr uint16_t kRepetitionCalc = 10;
// Given when the calculated repetition comes out below 1 as a signed 16-bit number; 102, below,
// means that the step names no target field at all.
constexpr int kBadRepetition = 111;
constexpr int kNoTargetField = 102;

// A negative id runs the same case as its positive twin, so -47 is dispatched as 47. Only -32768
// stays negative, because 32768 does not fit a short, and the range test in EngineDispatchStep
// turns it away.
short StepID(const ScriptStep& step) {
    const short id = step.GetStepID();
    return id < 0 ? short(-id) : id;
}

// A temporary value of the pool, given back when the scope ends.
class TempValue {
public:
    TempValue() : mValue(DBData::GrabTempBuffer()) {}
    // Two owners of one pooled buffer would each release it, so copying is ruled out.
    TempValue(const TempValue&) = delete;
    TempValue& operator=(const TempValue&) = delete;
    ~TempValue() { DBData::ReleaseTempBuffer(mValue); }
    DBData& operator*() const { return *mValue; }

private:
    DBData* mValue;
};

// Whether the layout's object at index is a chart, which copies as a picture.
bool IsChart(QXWindowModel& window, short index) {
    // Kept in a local for as long as the list pointer taken from it is in use.
    const LayoutObjectListIter objects = window.GetLayout().GetObjectList(true);
    const LayoutObjectList* list = objects.GetList();
    // A list that is absent, not loaded or too short counts as no chart. With 3 objects only the
    // indexes 0 to 2 get through, and -1 is refused before it reaches GetObjPtr.
    if (!list || !list->IsLoaded() || index < 0 || index >= list->GetCount()) return false;
    const LayoutObject* object = list->GetObjPtr(index);
    return object && object->GetTypeID() == QuadChar::kObjType_Chart;
}

}  // namespace

// Runs the current step in three stages: steps that work without a window, then the move into the
// target field, then the main switch. An id outside 1 to 150, or one without a case, gives
// kNotHandled.
DBError EngineScriptRuntime::EngineDispatchStep() {
    // A null window is accepted until the first switch has had its turn, so those steps reach
    // their handlers even when there is none. From the check after that switch on, the pointer can
    // be used freely.
    QXWindowModel* window = GetWindow(true);
    const short id = StepID(mCurrentStep);
    if (id <= 0 || id > 150) return kNotHandled;
    // Steps that need no window.
    switch (id) {
        case 1: return DoPerformScript();
        case 63: return DoSendMail();
        case 83: return DoChangePassword();
        case 121: return DoCloseWindow();
        // The outcome of creating the window is dropped, so the script goes on with error 0 either
        // way.
        case 122: (void)DoCreateWindow(nullptr, true); return 0;
        case 123: return DoSelectWindow();
        case 124: return DoSetWindowTitle();
        case 138: return DoRelogin();
        default: break;
    }
    if (!window) return kWindowMissing;
    DBError result = 0;
    // The flag tells that this step names a field, the mask whether its kind of step enters the
    // field first; both must hold. A failed move ends the step before the main switch, which would
    // otherwise act on whatever has the focus.
    if (mCurrentStep.HasFlag(kTargetFieldFlags)) {
        uint32_t mask = 0;
        ScriptStep::GetApplicableOptions(id, mask, false);
        if (mask & kGoToTargetFirst) result = DoGoToField(*window);
    }
    if (result != 0) return result;

    DataEntryModel& model = window->GetDataEntryModel();
    switch (id) {
        case 4: return model.GotoNextObject(true, true, true, true);
        case 5: return model.GotoNextObject(true, false, true, true);
        case 6: return DoGoToLayout(*window, *window, true);
        case 7: return model.CreateRow(false, false, false, true);
        case 8: return model.CreateRow(false, true, false, true);
        case 9: {
            bool portalRow = false;
            // A delete may mean the portal row or the whole record, and this call settles which
            // one through portalRow. On an error neither is deleted.
            if (DBError error = model.ResolveAmbiguousDelete(GetConfirmation(), portalRow); error != 0) return error;
            return portalRow ? model.DeletePortalRow(GetConfirmation()) : model.DeleteRow(GetConfirmation());
        }
        case 10: return model.DeleteAllRows(GetConfirmation());
        case 12: case 13: case 14: case 60: case 61: case 77:
            return DoPasteData(*window);
        case 16: return DoGoToRecord(*window);
        case 17:
            // With a target field the pre-step went there; without one the focus is left.
            if (!mCurrentStep.HasFlag(ScriptStep::kTargetField))
                if (ActiveObjectBase* focus = window->GetActiveObject()) return focus->Exit();
            return 0;
        case 21: return model.UnsortRecords();
        case 22: return window->EnterFindMode(true);
        case 23: return model.FindAllRecords();
        case 24: return window->EnterFindMode(false);
        case 25:
            // In find mode the step marks the request as one that omits; in the other modes it
            // omits a single record, hence the count of 1.
            if (window->GetUserMode() == QXWindowModel::kFindMode) {
                model.SetOmitRequest(true, false);
                return 0;
            }
            return model.OmitRecords(false, 1);
        case 26: return model.OmitRecords(true, 1);
        case 27: return model.FindOmittedRecords();
        case 28: return model.FindRecords(false, false);
        case 29: return DoStatusAreaStep(*window);
        case 30: return DoToggleViews(*window);
        case 40: return model.RelookupRecords();
        case 39: return model.SortRecords(!mCurrentStep.HasFlag(ScriptStep::kNoDialog), nullptr);
        case 45: DoUndoRedo(*window); return 0;
        case 46:
            // Emptied before the focus is looked up, so a cut with nothing active still leaves an
            // empty clipboard and returns 0.
            ClearClipboard(*window);
            if (ActiveObjectBase* focus = window->GetActiveObject()) return focus->DoCut(0);
            return 0;
        case 47: {
            ClearClipboard(*window);
            ActiveObjectBase* focus = window->GetActiveObject();
            // Active text, a container field and a chart are copied by the focus itself. With any
            // other focus, or none, the step falls through and copies the record.
            if (focus && (focus->HasActiveText() || focus->GetKind() == ActiveObjectBase::kContainerField ||
                          (focus->GetKind() == ActiveObjectBase::kExternal && IsChart(*window, focus->GetObjIndex())))) {
                (void)focus->DoCopy(0);
                return 0;
            }
            return DoCopyRecord(false);
        }
        case 48:
            // Option 0x200 pastes the characters alone.
            if (ActiveObjectBase* focus = window->GetActiveObject()) return focus->DoPaste(mCurrentStep.HasFlag(0x200), nullptr);
            return 0;
        case 49:
            // Cases 49 and 50 drop the result of the focus and return 0, while cut and paste hand
            // theirs to the script.
            if (ActiveObjectBase* focus = window->GetActiveObject()) (void)focus->DeleteSelection(kUndoDelete, false);
            return 0;
        case 50:
            if (ActiveObjectBase* focus = window->GetActiveObject()) (void)focus->DoSelectAll();
            return 0;
        case 51: return model.Abort(GetConfirmation());
        case 52: return EnterFindModeAsking(*window);
        case 55: return window->SetUserMode(QXWindowModel::kBrowseMode, true, true);
        case 74: return DoGoToRelatedRecord(*window);
        case 76: case 147: return DoSetField(*window);
        case 80: DoRefreshWindow(*window); return 0;
        case 91: return model.ReplaceRecords();
        case 92: return DoLayoutFlagStep(*window);
        case 97: return DoZoomStep(*window);
        case 98: return DoCopyRecord(true);
        case 99: return DoGoToPortalRow(*window);
        case 101: return DoCopyRecord(false);
        case 104: return model.DeletePortalRow(GetConfirmation());
        case 116: return DoSetNextSerialValue(*window);
        case 130: return DoSetSelection(*window);
        case 126: return model.FindRecords(true, false);
        case 127: return model.FindRecords(false, true);
        case 133: return model.OpenRow();
        case 150: return DoQuickFind(*window);
        default: return kNotHandled;
    }
}

// Find mode for the step that asks first: with requests that hold anything, whether to
// start new ones (asked once; a step run again after waiting reads its retry stage).
DBError EngineScriptRuntime::EnterFindModeAsking(QXWindowModel& window) {
    const DBRequestSet* requests = window.GetRequestSet();
    // One blank request, or none, has nothing worth keeping, so nobody is asked. Two blank
    // requests do lead to the question, since the count alone is enough.
    if (!requests || (requests->GetRowCount() <= 1 && !requests->HasAnyRowData())) return window.EnterFindMode(true);
    bool fresh;
    // Stage 0 means not asked yet, 1 that the present requests are kept, 2 that new ones are
    // started.
    if (CurrentStackFrameExists() && GetRetryStage() != 0) {
        fresh = GetRetryStage() > 1;
    } else {
        fresh = mSession.ConfirmAction(DBError(kAskNewRequests));
        // Stored before EnterFindMode is called, so that a repeat of the step finds the answer and
        // does not ask again. Without a stack frame there is nowhere to keep it.
        if (CurrentStackFrameExists()) SetRetryStage(fresh ? 2 : 1);
    }
    return window.EnterFindMode(fresh);
}

void EngineScriptRuntime::DoRefreshWindow(QXWindowModel& window) {
    // Bit 0x200 also appears in the paste step with another meaning: these option bits can be read
    // only together with the step's id.
    window.RefreshWindow(mCurrentStep.HasFlag(0x100), mCurrentStep.HasFlag(0x200), true);
}

// Fills spec from the current step and completes its repetition. Without a target field spec is
// reset, so the caller is not left with an earlier field. After error 111 it still names the
// field, with repetition 0.
DBError EngineScriptRuntime::SolveFieldSpec(DBFieldSpec& spec, const DBCursor* cursor) {
    if (!mCurrentStep.HasFlag(ScriptStep::kTargetField)) {
        spec = DBFieldSpec();
        return kNoTargetField;
    }
    mCurrentStep.GetFieldSpec(spec);
    if (spec.GetRepetition() != 0) return 0;
    // Repetition 0 stored: the step calculates it.
    TempValue value;
    (void)SolveCalculation(*value, kRepetitionCalc, 1, false, cursor, nullptr);
    const long long number = (*value).GetAsNumber().AsLongLong();
    // Only the low 16 bits are kept and read as signed: 3 stays 3, while 40000 becomes -25536 and
    // is refused below, as are 0 and -1.
    const auto repetition = int16_t(uint16_t(uint64_t(number) & 0xFFFF));
    if (repetition < 1) return kBadRepetition;
    spec.SetRepetition(repetition);
    return 0;
}

// Serves two callers: a script step pauses its own script, while a command outside a script leaves
// its own frame first and then resumes the paused one.
void EngineScriptRuntime::DoPauseResume() {
    if (!mCurrentFrame) return;
    if (!mCurrentFrame->IsScript()) {
        // Run from a menu or a button: the command resumes a paused script.
        ExitStackFrame(false, true);
        ResumeScript();
        return;
    }
    if (!mRunning) return;
    SetLastError(0);
    // Stays -1 when no usable duration is given, which keeps that case apart from a calculated 0.
    double seconds = -1;
    if (mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) {
        TempValue value;
        (void)SolveCalculation(*value, 0, 1, false, nullptr, nullptr);
        const FixPt& number = (*value).GetAsNumber();
        // The number must be copied out here, because the pooled value behind the reference is
        // released at the end of this block. Text that is no valid number, or a negative one such
        // as -5, leaves -1 in place; 2.5 is passed on as 2.5.
        if (number.GetLastParsingResults() == FixPt::kParseValid && !number.IsNegative()) seconds = number.AsFloat();
    }
    // The start time is set even if the frame is not on top and the pause itself is left out.
    mPauseStart = Now();
    if (IsCurrentStackFrameTop()) PauseScript(false, seconds);
}

}  // namespace Quarn
