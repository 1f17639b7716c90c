/*
 * Runs queued scripts step by step from the idle call, on a stack whose last element is the top
 * frame. OnIdle performs what ended trigger scripts held back, starts what is queued, then runs
 * steps for a limited time. Calling a script just pushes a frame; the pause, abort and error
 * settings live in the runtime and are saved into a frame when another covers it. A frame that
 * ends normally passes its trigger state to a chain that DoTriggerAction empties. A halt clears
 * the stack but keeps that chain; an abort drops the chain first.
 */
#include "QXUserModel/Scripts/EngineScriptRuntime.h"

#include <cassert>
#include <memory>
#include <utility>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Positions/HBPosition.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Values/DBData.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {

namespace {

// Step ids may carry a sign that does not change which step they name: -17 and 17 both give 17.
// The rest of the code takes a result of 0 to mean that no step is current.
short AbsoluteID(const ScriptStep& step) {
    const short id = step.GetStepID();
    return id < 0 ? short(-id) : id;
}

// The flow-control steps, whose outcome is never recorded.
bool IsControlStep(short id) {
    switch (id) {
        case 68: case 69: case 70: case 71: case 72: case 73: case 90: case 103: case 125:
            return true;
        default:
            return false;
    }
}

constexpr short kGoToFieldStep = 17;
constexpr short kCopyStep = 47;
constexpr short kPerformScriptStep = 1;

// The work of a step that a trigger script took over: the step itself runs again once the
// script ends, so the action does nothing.
class ScriptedTrigger : public TriggerAction {
public:
    DBError PerformAction(QXWindowModel&) override { return 0; }
    DBError PerformAction(QXFileUser*) override { return 0; }
};

}  // namespace

EngineScriptRuntime::EngineScriptRuntime(QXSession& session)
    : ScriptRuntimeBase(session), mClock([] { return GetPosixTickCount(); }),
      mEngineThread(std::this_thread::get_id()) {
    mCurrentStep.Clear();
}

EngineScriptRuntime::~EngineScriptRuntime() {
    // Frames go with their trigger states unperformed; so do the ended states waiting.
    mCurrentFrame = nullptr;
    while (!mStack.empty()) mStack.pop_back();
    DeleteTriggerStateChain(std::exchange(mActiveTriggerState, nullptr));
}

// An empty function brings back the tick count the constructor starts with, so mClock can be
// called without a check.
void EngineScriptRuntime::SetClock(Clock clock) { mClock = clock ? std::move(clock) : Clock([] { return GetPosixTickCount(); }); }

// ---------------------------------------------------------------- step cycle

void EngineScriptRuntime::OnIdle() {
    assert(OnEngineThread());
    // While a step waits for the user nothing moves, not even held-back trigger actions;
    // EndMultiStageStep clears the flag. Otherwise trigger actions go first, because they may
    // queue scripts that StartQueuedScripts then picks up in the same idle call.
    if (mWaitingForStep) return;
    DoTriggerAction();
    StartQueuedScripts();
    if (mRunning)
        DoRunLoop();
    else if (mPaused && !mPauseKind)
        DoPauseIdle();
}

// While running, a frame that was pushed on top becomes the current one here, between two steps.
// At rest, a pending start turns into running unless the runtime is paused. mStartPending stays
// set until DoNextStep takes the first step.
void EngineScriptRuntime::StartQueuedScripts() {
    if (mRunning) {
        if (!mStack.empty() && mCurrentFrame.Get() != mStack.back().Get()) {
            ResetStackFrame();
            OnDebugStateChange();
        }
    } else if (mStartPending && !mPaused) {
        mRunning = true;
        ResetStackFrame();
        OnRunStateChange(false);
        OnDebugStateChange();
    }
}

// The time is checked after a step, so each call makes some progress. The comparison is in whole
// seconds: with a slice of 1, a difference of 1999 ticks gives 1 and the loop goes on, while 2000
// gives 2 and it returns. The next idle call continues where this one stopped.
void EngineScriptRuntime::DoRunLoop() {
    const uint32_t start = Now();
    mRunLoopActive.store(true);
    while (mRunning && mRunLoopActive.load()) {
        QXFileUser* fileUser = mCurrentFrame ? mCurrentFrame->GetFileUser() : nullptr;
        // A frame whose file is gone or closed cannot run another step. It is abandoned, so a
        // trigger state it carries does not reach the chain and its action is not performed from
        // there.
        if (mCurrentFrame && (!fileUser || !fileUser->IsOpen())) {
            ExitStackFrame(true, true);
            return;
        }
        DoNextStep();
        // A step that waits for the user clears mRunLoopActive. Trigger actions and newly queued
        // scripts then stay where they are until that step has ended.
        if (mRunLoopActive.load()) {
            DoTriggerAction();
            StartQueuedScripts();
        }
        if ((Now() - start) / 1000 > kSliceSeconds) return;
    }
}

// Takes the top frame one step further. SetupNextStep returning 0 means the frame has no step
// left, and 1 means that a step is ready to execute; with another value nothing is executed in
// this call. A window that cannot leave layout mode ends the frame as well.
void EngineScriptRuntime::DoNextStep() {
    ResetStackFrame();
    if (!mCurrentFrame) {
        // Nothing left to run: the runtime comes to rest.
        if (mRunning) HaltScript();
        return;
    }
    // This reference keeps the frame alive through the step, which may itself take the frame off
    // the stack.
    RefCountedObjPtr<ScriptStackElement> frame = mCurrentFrame;
    QXWindowModel* window = GetWindow(false);
    // A zero layout key means that none has been recorded yet, so the layout shown before the
    // frame's first step is kept and later steps do not overwrite it.
    if (frame->mStartLayoutKey == HBSerialKey<7>(std::in_place, 0) && window)
        frame->mStartLayoutKey = window->GetLayoutKey();
    int r = frame->SetupNextStep();
    bool finished = r == 0;
    if (r != 0 && window && window->GetUserMode() == QXWindowModel::kLayoutMode && !CorrectUserMode(*window))
        finished = true;
    if (finished) {
        // A captured action waiting in the chain is performed first; the frame ends on a
        // later call.
        if (!(mActiveTriggerState && mActiveTriggerState->mAction)) ExitStackFrame(false, true);
    } else if (r == 1) {
        if (const ScriptStep* step = frame->GetCurrentStep()) mCurrentStep = *step;
        mStartPending = false;
        SetRunWithFullAccess(true);
        Execute();
        // Full access is switched off before the current frame is reset, since the switch works on
        // the current frame's file and a script pushed by the step would become current. A waiting
        // step keeps its access until EndMultiStageStep takes it away.
        if (!mWaitingForStep) {
            SetRunWithFullAccess(false);
            ResetStackFrame();
        }
    }
    // The frame is let go before files are closed: it holds its file.
    frame = nullptr;
    if (mIdleFilesPending) {
        mIdleFilesPending = false;
        mSession.OnIdleFiles();
    }
    if (!mWaitingForStep) (void)OnStepCheck();
}

void EngineScriptRuntime::Execute() {
    DBError error = 0;
    bool handled = false;
    const short id = AbsoluteID(mCurrentStep);
    bool dispatch = true;
    // A single step outside a script that works on the focused field, and names no target of its
    // own, needs a field in focus. Without one it is not dispatched, and kNoFieldFocused goes
    // through the cleanup like an error of the step. If no window can be had, the test is left
    // out.
    if (mCurrentFrame && !mCurrentFrame->IsScript() && !mCurrentStep.HasFlag(ScriptStep::kTargetField) &&
        (mCurrentStep.GetApplicableOptions() & 0x1) && id != kGoToFieldStep && id != kCopyStep) {
        if (QXWindowModel* window = GetWindow(true)) {
            const ActiveObjectBase* focus = window->GetActiveObject();
            if (!focus || !focus->IsFieldKind()) {
                error = kNoFieldFocused;
                dispatch = false;
            }
        }
    }
    // The runtime's own steps first; go to field and copy go to the dispatchers directly.
    if (dispatch && (id == kGoToFieldStep || id == kCopyStep || !DoOwnStep(id, error))) {
        // kNotHandled passes the step on from one dispatcher to the next. It is an answer between
        // dispatchers, so the result of EngineDispatchStep replaces it before the cleanup sees the
        // error.
        error = DispatchStep(handled);
        if (error == kNotHandled) error = EngineDispatchStep();
    }
    PostStepCleanup(error, handled, IsControlStep(id));
}

// No step is taken here and handled stays as it was, so Execute goes on to EngineDispatchStep.
DBError EngineScriptRuntime::DispatchStep(bool&) { return kNotHandled; }

// Queues one step as a frame of its own; a later idle call runs it, so a result of 0 does not mean
// that the step succeeded. While a script is running the request is dropped, also with 0. A full
// stack gives kOutOfMemory.
DBError EngineScriptRuntime::ExecuteScriptStep(QXWindowModel& window, const ScriptStep& step,
                                               RefCountedObjPtr<DBCatalogItemList>& items, const unistring& name) {
    assert(OnEngineThread());
    if (mRunning) return 0;
    if (mStack.size() >= kMaxFrames) return kOutOfMemory;
    // The push has to come before the pause flags are cleared: it saves the pause into the frame
    // it covers, and ExitStackFrame takes it up again from there once this step's frame has ended.
    ScriptStackPush(new ScriptStackElementStep(items, &window, step, mAllowAbort, mErrorCapture, name), false);
    mLastErrorValue = 0;
    ScriptRuntimeBase::SetLastError(0);
    const bool wasPaused = mPaused && !mPauseKind;
    mPaused = false;
    mPauseKind = false;
    mStartPending = true;
    OnRunStateChange(wasPaused);
    return 0;
}

// ---------------------------------------------------------------- run state

void EngineScriptRuntime::Run() {
    if (mPaused) ResumeScript();
}

void EngineScriptRuntime::PauseScript(bool kind, double seconds) {
    // No caller pauses with kind true; what it would mean is not defined here.
    assert(!kind);
    // With nothing running or paused the request has no effect; a paused script takes
    // the new length (a pause until resumed replaces a timed one).
    if (!mRunning && !mPaused && mPauseKind == kind) return;
    mPauseSeconds = seconds;
    mRunning = false;
    mPaused = true;
    mPauseKind = kind;
    // Another frame already lies above the current one. The pause is then saved in the current
    // frame and the runtime keeps running, so that the frame above can start; the pause takes
    // effect when control returns to this frame.
    if (mCurrentFrame && !mStack.empty() && mCurrentFrame.Get() != mStack.back().Get()) {
        mCurrentFrame->SaveRuntimeState(!kind, mPauseSeconds, mPauseStart, mAllowAbort, mErrorCapture);
        if (!kind) {
            mRunning = true;
            mPaused = false;
        }
    }
    OnRunStateChange(false);
    OnDebugStateChange();
}

// When the runtime is not paused itself, the pause saved in the current frame is cleared instead.
// Otherwise a script resumed while another frame covers it would pause again on its return.
void EngineScriptRuntime::ResumeScript() {
    if (mPaused) {
        mPaused = false;
        mPauseKind = false;
        mRunning = true;
        OnRunStateChange(true);
    } else if (mCurrentFrame) {
        mCurrentFrame->SaveRuntimeState(false, mPauseSeconds, mPauseStart, mAllowAbort, mErrorCapture);
    }
}

// Watches a paused script. It is abandoned when its file has no window left, or when its window
// cannot leave layout mode; otherwise it goes on once its time is over.
void EngineScriptRuntime::DoPauseIdle() {
    if (mCurrentFrame) {
        QXFileUser* fileUser = mCurrentFrame->GetFileUser();
        if (!fileUser || fileUser->GetWindowCount() == 0) {
            ExitStackFrame(true, true);
            OnDebugStateChange();
            return;
        }
    }
    if (QXWindowModel* window = GetWindow(false))
        if (window->GetUserMode() == QXWindowModel::kLayoutMode && !CorrectUserMode(*window)) {
            ExitStackFrame(true, true);
            return;
        }
    const double pause = GetPauseTime();
    // A length of -1 means a pause until something resumes it, so no time is compared.
    if (pause == -1) return;
    // Ticks are thousandths of a second here: a pause of 2.5 still holds at a difference of 2499
    // and ends at 2500.
    if (double(Now() - mPauseStart) / 1000.0 >= pause) {
        ResumeScript();
        OnDebugStateChange();
    }
}

// Brings the runtime to rest and drops every frame; at rest already, it does nothing. Full access
// is taken away before DoClearStack, because that needs the current frame. The chain of ended
// trigger states is left alone: ExitStackFrame relies on this when the last frame ends with an
// action still to perform.
void EngineScriptRuntime::HaltScript() {
    if (!mPaused && !mRunning && !mStartPending && AbsoluteID(mCurrentStep) == 0) return;
    const bool wasPaused = mPaused;
    mAllowAbort = true;
    mRunning = false;
    mPaused = false;
    mStartPending = false;
    mPauseKind = false;
    mErrorCapture = false;
    mCurrentStep.Clear();
    SetRunWithFullAccess(false);
    OnRunStateChange(wasPaused);
    OnDebugCleanup();
    DoClearStack();
    OnDebugStateChange();
}

// Both copies of the last error are written directly, because SetLastError ignores errors while
// the runtime is not running and an abort may meet a paused script. The waiting trigger states are
// deleted first, so their actions are not carried out after the halt.
void EngineScriptRuntime::AbortScript() {
    if (!mPaused && !mRunning && !mStartPending && AbsoluteID(mCurrentStep) == 0) return;
    mLastErrorValue = kCancelled;
    ScriptRuntimeBase::SetLastError(kCancelled);
    DeleteTriggerStateChain(std::exchange(mActiveTriggerState, nullptr));
    HaltScript();
}

void EngineScriptRuntime::BackupScript() {
    if (mCurrentFrame && mCurrentFrame->BackupStep()) OnDebugStateChange();
}

// Works on the file of the current frame and does nothing for a single step outside a script. Code
// that switches access off must therefore do so before another frame becomes current, or the first
// file would keep the override.
void EngineScriptRuntime::SetRunWithFullAccess(bool on) {
    if (!mCurrentFrame || !mCurrentFrame->IsScript()) return;
    if (QXFileUser* fileUser = mCurrentFrame->GetFileUser())
        fileUser->SetOverrideFullAccess(*mCurrentFrame->GetScript(), on);
}

bool EngineScriptRuntime::IsRunningWithFullAccess() const {
    QXFileUser* fileUser = mCurrentFrame ? mCurrentFrame->GetFileUser() : nullptr;
    return fileUser && fileUser->HasFlag(QXFileUser::kFullAccessOverride);
}

// The retry stage belongs to the frame, so a script called in between does not disturb the stage
// of its caller. The base keeps the value when no frame is current.
void EngineScriptRuntime::SetRetryStage(int stage) {
    if (mCurrentFrame)
        mCurrentFrame->SetRetryStage(stage);
    else
        ScriptRuntimeBase::SetRetryStage(stage);
}

int EngineScriptRuntime::GetRetryStage() const {
    return mCurrentFrame ? int(mCurrentFrame->mRetryStage) : ScriptRuntimeBase::GetRetryStage();
}

// ---------------------------------------------------------------- queries

bool EngineScriptRuntime::IsScript() const { return mCurrentFrame && mCurrentFrame->IsScript(); }

QXFileUser* EngineScriptRuntime::GetFileUser() const { return mCurrentFrame ? mCurrentFrame->GetFileUser() : nullptr; }

DBCatalogItemList* EngineScriptRuntime::GetCurrentListPtr() const {
    return mCurrentFrame ? mCurrentFrame->GetListPtr() : nullptr;
}

DBData* EngineScriptRuntime::GetScriptParameter() const {
    return IsScript() ? mCurrentFrame->GetScriptParameter() : nullptr;
}

DBData* EngineScriptRuntime::GetScriptResult() const {
    return mCurrentFrame ? mCurrentFrame->GetScriptResult() : nullptr;
}

// Looks from the current frame downwards for the first script. With a script A and a single step
// above it as the current frame, the step sees the variables of A; scripts queued above the
// current frame are passed over.
ScriptVarMap* EngineScriptRuntime::GetScopedVars() const {
    if (!mCurrentFrame) return nullptr;
    bool below = false;
    for (auto it = mStack.rbegin(); it != mStack.rend(); ++it) {
        if (it->Get() == mCurrentFrame.Get()) below = true;
        if (below && (*it)->IsScript()) return (*it)->GetScopedVars();
    }
    return nullptr;
}

// Unlike GetScopedVars this starts at the top of the stack, whatever frame is current, so it may
// return a script that is queued and has not started.
ScriptStackElementScript* EngineScriptRuntime::GetTopScriptFrame() const {
    for (auto it = mStack.rbegin(); it != mStack.rend(); ++it)
        if ((*it)->IsScript()) return static_cast<ScriptStackElementScript*>(it->Get());
    return nullptr;
}

bool EngineScriptRuntime::IsCurrentStackFrameTop() const {
    return mStack.empty() || mCurrentFrame.Get() == mStack.back().Get();
}

// ---------------------------------------------------------------- errors

void EngineScriptRuntime::PostStepCleanup(DBError& error, bool handled, bool control) {
    // A step that halted the runtime has already cleared the current step, and there is no outcome
    // left to record.
    if (AbsoluteID(mCurrentStep) == 0) return;
    if (!control) {
        if (!handled) {
            const int code = error;
            if (code == 0) {
                // Success is recorded too, so an error stays readable through flow-control steps
                // but is replaced by the next ordinary step that succeeds.
                SetLastError(error);
            } else if (code == kWaitForUser) {
                // The step is not over: the run loop stops and the current step is kept, so that
                // EndMultiStageStep can finish it later with the real result. The error becomes 0
                // because waiting is no failure.
                if (mRunning) {
                    mWaitingForStep = true;
                    mRunLoopActive.store(false);
                }
                error = 0;
            } else if (code == kTriggerCaptured) {
                // The trigger script took over the step's work: unless an action was
                // captured further down, the step is what the trigger holds back.
                CaptureTriggerAction(new ScriptedTrigger, nullptr, false);
            } else {
                mSession.HandleError(error);
            }
        }
        // With error capture on, or when a dispatcher has dealt with the outcome, the recorded
        // error is checked instead of the one the step returned. An empty stack means that the
        // script was halted meanwhile, and nothing is checked.
        if (!mStack.empty()) CheckError(mErrorCapture || handled ? mLastErrorValue : error);
    }
    if (!mWaitingForStep) {
        mLastStepID = AbsoluteID(mCurrentStep);
        mCurrentStep.Clear();
    }
}

// Ends a step that waited for the user. The flag is cleared first, since PostStepCleanup would
// otherwise keep the step as the current one. If the script was halted or paused in the meantime,
// clearing the flag is all that happens. Further steps run from the next idle call.
void EngineScriptRuntime::EndMultiStageStep(DBError& error) {
    assert(OnEngineThread());
    if (mWaitingForStep) mWaitingForStep = false;
    if (!mRunning) return;
    PostStepCleanup(error, false, false);
    SetRunWithFullAccess(false);
    ResetStackFrame();
    (void)OnStepCheck();
}

// Records codes from 0 to 2999, and those only while running. The range is tested before MapError
// translates the code.
void EngineScriptRuntime::SetLastError(const DBError& error) {
    if (int(error) > 2999 || int(error) < 0 || !mRunning) return;
    const DBError mapped = MapError(error);
    // A cancel does not hide an earlier error: after 401, kCancelled leaves 401 in place. A
    // success replaces either, and so does any other error.
    if (mLastErrorValue == 0 || int(mapped) != kCancelled) {
        mLastErrorValue = mapped;
        ScriptRuntimeBase::SetLastError(mapped);
        SetLastODBCError(mapped);
        OnSetLastError();
    }
}

// The text is emptied first, so it is not left over from an earlier error when the new one is of
// another kind or has no text.
void EngineScriptRuntime::SetLastODBCError(const DBError& error) {
    mODBCErrorText.clear();
    if (int(error) != kODBCError) return;
    ErrorString text(0, unistring());
    if (text.Retrieve(error)) mODBCErrorText = text.mString;
}

// Translates internal codes into the ones scripts read; 2009 and 2020 both become 409, for
// example. A code without an entry is returned unchanged.
DBError EngineScriptRuntime::MapError(const DBError& error) const {
    int code = error;
    switch (code) {
        // 802 becomes 100 only when the file information attached to the error says that the file
        // was not found. With other information, or none, it stays 802.
        case 802: {
            DBFileError info;
            if (info.Retrieve(error) && int(info.GetFileError()) == DBError::kFileNotFound) code = 100;
            break;
        }
        case 2008: code = 214; break;
        case 2009: case 2020: code = 409; break;
        case 2023: code = 3; break;
        case 2024: case 2045: code = 100; break;
        case 2034: code = 720; break;
        case 2035: code = 718; break;
        case 2047: case 2055: code = 711; break;
        case 2048: code = 730; break;
        case 2050: code = 130; break;
        case 2052: code = 401; break;
        case 2053: code = 400; break;
        case 2054: code = 102; break;
        default: break;
    }
    DBError mapped = error;
    if (code != int(error)) {
        // The code changes; the attached information stays with it.
        DBError replaced(code);
        if (error.Index() != 0) replaced.SetErrorIndexInternal(error.Index());
        mapped = replaced;
    }
    return mapped;
}

// Codes from 3000 up are included here, although SetLastError does not record them. Code 200
// counts only for step 36 when that step is allowed to show its dialog.
bool EngineScriptRuntime::NeverSuppressError(const DBError& error) const {
    const int code = error;
    if (code >= 3000) return true;
    switch (code) {
        case 800: case 801: case 804: case 805: case 806: case 807: case 808: case 811: case 814: case 816:
            return true;
        case 200:
            return AbsoluteID(mCurrentStep) == 36 && !mCurrentStep.HasFlag(ScriptStep::kNoDialog);
        default:
            return false;
    }
}

bool EngineScriptRuntime::SharedErrorsThatCauseConfirmAlert(const DBError& error) {
    switch (int(error)) {
        case 2: case 4: case 100: case 104: case 204: case 300: case 404: case 406: case 802: case 809: case 810:
        case 814:
            return true;
        default:
            return false;
    }
}

bool EngineScriptRuntime::StepHasOption(int32_t bits) const {
    return AbsoluteID(mCurrentStep) != 0 && IsScript() && mCurrentStep.HasFlag(bits);
}

// The step's own no-dialog flag decides first. Then comes the trigger action being performed now,
// then one waiting at the head of the chain. With none of these, confirmation is asked for.
bool EngineScriptRuntime::GetConfirmation() const {
    if (mCurrentStep.HasFlag(ScriptStep::kNoDialog)) return false;
    if (const TriggerState* performing = GetActiveTriggerState()) return performing->mConfirm;
    if (mActiveTriggerState && mActiveTriggerState->mAction) return mActiveTriggerState->mConfirm;
    return true;
}

// ---------------------------------------------------------------- calling scripts

DBError EngineScriptRuntime::CallScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter,
                                        unsigned short control, bool bottom, TriggerState* trigger,
                                        ScriptStackElementScript** out) {
    assert(OnEngineThread());
    if (out) *out = nullptr;
    QXFileUser& fileUser = window.GetFileUser();
    QXScriptCatalog& catalog = fileUser.GetScriptCatalog();
    DBError error = 0;
    // The first check that fails decides the error. OkToPerformScript is asked only for a call
    // from outside: a call made by a current step, or one that carries a trigger state, passes it
    // by.
    if (AbsoluteID(mCurrentStep) == 0 && !trigger && !OkToPerformScript())
        error = kCancelled;
    else if (mStack.size() >= kMaxFrames)
        error = kOutOfMemory;
    else if (!catalog.MemberExists(script))
        error = kScriptMissing;
    else if (catalog.GetScriptAccess(script) == 1)
        error = kNoScriptAccess;
    else if (!fileUser.IsOpen())
        error = kFileNotOpen;
    else if (window.GetUserMode() == QXWindowModel::kLayoutMode && !CorrectUserMode(window))
        error = kFileNotOpen;
    // The parameter and the trigger state belong to this call even when it is refused, so a caller
    // must not release them after an error.
    if (error != 0) {
        if (parameter) DBData::ReleaseTempBuffer(parameter);
        DeleteTriggerStateChain(trigger);
        return error;
    }
    auto* frame = new ScriptStackElementScript(catalog, script, parameter, &window, trigger, mAllowAbort, mErrorCapture);
    QueueScript(frame, control, bottom);
    if (trigger) {
        trigger->Init(window);
        // Fired while a held-back action of the same window is carried out: the new state
        // keeps that action's mask until it ends in turn.
        if (TriggerState* active = GetActiveTriggerState(); active && active != trigger &&
                                                             active->mWindowID == trigger->mWindowID) {
            // If the active state holds flags 4 and the new one 1, the new one ends up with 5 and
            // the active one with 0. DoTriggerAction then clears bit 4 from the window when the
            // new state is finished, not before.
            trigger->mFlags |= active->mFlags;
            active->mFlags = 0;
        }
        // Fired by a step of a script: the step runs again after the trigger script.
        if (AbsoluteID(mCurrentStep) != 0 && mCurrentFrame && mCurrentFrame->GetListPtr()) {
            trigger->mRaisedByStep = true;
            if (QXWindowModel* stepWindow = GetWindow(false)) trigger->mScriptWindowID = stepWindow->GetWindowID();
        }
    }
    if (out) *out = frame;
    return 0;
}

void EngineScriptRuntime::QueueScript(ScriptStackElementScript* frame, unsigned short control, bool bottom) {
    // Keeps the new frame alive until the stack holds its own reference.
    RefCountedObjPtr<ScriptStackElement> hold(frame);
    // Taken before the control code is applied, since that may itself resume or pause the runtime.
    const bool wasPaused = mPaused && !mPauseKind;
    if (frame->HasTriggerState()) mTriggerOnStack = true;
    // The control code acts on the scripts already there, so it is applied before the push;
    // afterwards a halt or an exit would hit the new frame.
    SetupRuntimeState(control);
    // A script that starts on an empty stack begins without an error, while one called from
    // another script still finds the error of its caller.
    if (mStack.empty()) {
        mLastErrorValue = 0;
        ScriptRuntimeBase::SetLastError(0);
    }
    if (DBCatalogItemList* list = frame->GetListPtr()) list->SetAllowNotifications(false);
    // A frame for the bottom runs after those above it have ended, so the running or paused state
    // does not change. On an empty stack it is queued like any other.
    if (bottom && !mStack.empty()) {
        OnDebugCleanup();
        ScriptStackPush(frame, true);
        return;
    }
    ScriptStackPush(frame, false);
    mPaused = false;
    mPauseKind = false;
    // A running script needs no pending start: StartQueuedScripts notices the new top frame after
    // the current step.
    if (!mRunning) {
        mStartPending = true;
        OnRunStateChange(wasPaused);
    }
}

DBError EngineScriptRuntime::CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script,
                                               TriggerState* trigger) {
    return CallScript(window, script, nullptr, 0, false, trigger, nullptr);
}

DBError EngineScriptRuntime::CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter,
                                               TriggerState* trigger) {
    return CallScript(window, script, parameter, 0, false, trigger, nullptr);
}

TriggerState* EngineScriptRuntime::BottomQueuedTriggerState() const {
    // The trigger frames not yet started sit at the top of the stack (pushes go beneath
    // them); the outermost of them takes a held-back action.
    TriggerState* found = nullptr;
    // With A started and two trigger frames queued above it, the walk passes the top one, keeps
    // the lower one and stops at A. When the top frame has started already, the result is null.
    for (auto it = mStack.rbegin(); it != mStack.rend() && !(*it)->HasStarted(); ++it)
        if ((*it)->HasTriggerState()) found = (*it)->GetTriggerState();
    return found;
}

// Returns the state nearest the top, whether its frame has started or not. With keystroke set,
// states of events other than 5 and 102 are passed over.
TriggerState* EngineScriptRuntime::FindTriggerState(bool keystroke) const {
    for (auto it = mStack.rbegin(); it != mStack.rend(); ++it) {
        TriggerState* state = (*it)->GetTriggerState();
        if (!state) continue;
        if (!keystroke || state->mEvent == 5 || state->mEvent == 102) return state;
    }
    return nullptr;
}

void EngineScriptRuntime::SetupRuntimeState(unsigned short control) {
    // The one frame is then the single step that makes the call, or no frame is current. There is
    // no calling script to halt, leave or pause, so the control code is ignored.
    if (mStack.size() == 1 && !IsScript()) return;
    switch (control) {
        case 1: HaltScript(); break;
        case 2: ExitScript(true, false); break;
        case 3: ResumeScript(); break;
        case 4: PauseScript(false, -1); break;
        default: break;
    }
}

DBError EngineScriptRuntime::DoPerformScript() {
    QXWindowModel* window = GetWindow(true);
    if (!window) return kWindowMissing;
    HBSerialKey<7> reference;
    // Without a step list the reference stays KNull, which WindowFromFileRef answers with the
    // calling window itself.
    reference = KNull;
    if (DBCatalogItemList* items = GetCurrentListPtr()) reference = mCurrentStep.GetFileReferenceKey(*items);
    QXWindowModel* found = nullptr;
    const DBError error = WindowFromFileRef(*window, found, reference);
    if (error != 0 || !found) return error;
    // The parameter: calculation 0 evaluated in the calling window into a pool buffer.
    DBData* parameter = nullptr;
    if (mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) {
        parameter = DBData::GrabTempBuffer();
        (void)SolveCalculation(*parameter, 0, 1, false, nullptr, window);
    }
    // A script that calls another is simply covered by it, so its control code is 0. For a single
    // step the option tells what happens to the script beneath, and an option of 0 is turned into
    // 4, a pause until resumed.
    const uint16_t option = mCurrentStep.GetOption();
    const unsigned short control = IsScript() ? 0 : (option == 0 ? 4 : option);
    return CallScript(*found, mCurrentStep.GetInlineKey(), parameter, control, false, nullptr, nullptr);
}

// Takes over the trigger state: it is deleted here when the file gives no window, and otherwise
// goes on to CallScript. The parameter is calculated in the calling window, since its formula
// belongs to that side, while the script runs in the window found.
DBError EngineScriptRuntime::ResolveScriptFileAndCallScript(QXWindowModel& window, const HBSerialKey<5>& script,
                                                            const HBSerialKey<5>& reference, DBCalcFormula* parameter,
                                                            TriggerState* trigger) {
    QXWindowModel* found = nullptr;
    const DBError error = WindowFromFileRef(window, found, reference);
    if (error != 0 || !found) {
        DeleteTriggerStateChain(trigger);
        return error;
    }
    DBData* value = nullptr;
    if (parameter) {
        value = DBData::GrabTempBuffer();
        (void)window.SolveCalculation(*value, parameter, 1, false, nullptr);
    }
    return CallScript(*found, script, value, 0, false, trigger, nullptr);
}

// An empty reference means the current file, so found starts as the current window. A foreign
// reference gives no window and records kExternalSource; in the other cases the file's window is
// opened or the call fails with kWindowMissing.
DBError EngineScriptRuntime::WindowFromFileRef(QXWindowModel& current, QXWindowModel*& found,
                                               const HBAbstractKey& reference) {
    found = &current;
    if (reference == KUnknown || reference == KNull || reference.IsEmpty()) return 0;
    DBError error = 0;
    DBFileReference file(current.GetFileUser(), reference);
    if (file.IsForeignReference()) {
        found = nullptr;
        error = kExternalSource;
        SetLastError(error);
    }
    // Leaving and entering the modal state are done on the error path too, so that the two calls
    // stay paired.
    ExitModalWindowState();
    if (error == 0) {
        found = mSession.OpenWindow(file, true, false, &current);
        if (!found) error = kWindowMissing;
    }
    EnterModalWindowState();
    return error;
}

// ---------------------------------------------------------------- the stack

void EngineScriptRuntime::ScriptStackPush(ScriptStackElement* frame, bool bottom) {
    RefCountedObjPtr<ScriptStackElement> hold(frame);
    size_t position = 0;
    // Trigger frames that have not started stay on top, and the new frame goes beneath them. With
    // A started and T1 queued, pushing T2 moves the position from 2 to 1 and gives A, T2, T1:
    // trigger scripts run in the order in which they were queued.
    if (!bottom) {
        position = mStack.size();
        while (position > 0 && mStack[position - 1]->HasTriggerState() && !mStack[position - 1]->HasStarted())
            --position;
    }
    // The runtime's settings belong to the current frame only while it is the top one. If another
    // frame already covers it, they were saved at that push and must not be overwritten.
    if (mCurrentFrame && !mStack.empty() && mCurrentFrame.Get() == mStack.back().Get()) {
        ScriptStackElement* into = mCurrentFrame.Get();
        // A single step that performs a script is not what a pause is meant for, so the settings
        // go to the frame beneath it, which will find them when both frames above have ended.
        if (!into->IsScript() && AbsoluteID(mCurrentStep) == kPerformScriptStep)
            into = mStack.size() >= 2 ? mStack[mStack.size() - 2].Get() : nullptr;
        if (into) into->SaveRuntimeState(mPaused && !mPauseKind, mPauseSeconds, mPauseStart, mAllowAbort, mErrorCapture);
    }
    mStack.insert(mStack.begin() + long(std::min(position, mStack.size())), hold);
}

// Removes the current frame wherever it lies and makes the one beneath it current. With A, B, C
// and B as the current frame, A and C remain and A becomes current; going to the top is left to
// ResetStackFrame.
void EngineScriptRuntime::ScriptStackPop() {
    for (size_t i = mStack.size(); i-- > 0;) {
        if (mStack[i].Get() != mCurrentFrame.Get()) continue;
        mStack.erase(mStack.begin() + long(i));
        mCurrentFrame = i > 0 ? mStack[i - 1] : RefCountedObjPtr<ScriptStackElement>();
        return;
    }
}

void EngineScriptRuntime::ResetStackFrame() {
    ScriptStackElement* top = mStack.empty() ? nullptr : mStack.back().Get();
    if (mCurrentFrame.Get() != top) mCurrentFrame = top;  // no reference traffic per step
}

void EngineScriptRuntime::DoClearStack() {
    mCurrentFrame = nullptr;
    mTriggerOnStack = false;
    while (!mStack.empty()) mStack.pop_back();
}

void EngineScriptRuntime::ExitStackFrame(bool abandon, bool perform) {
    if (!mCurrentFrame) return;
    // Held until the end, because the pop may drop the stack's reference while the frame is still
    // compared.
    RefCountedObjPtr<ScriptStackElement> frame = mCurrentFrame;
    // A paused runtime is set running first. Besides lifting the pause, this lets SetLastError
    // below record a cancelled trigger, which it would ignore otherwise.
    ResumeScript();
    OnDebugCleanup();
    SetRunWithFullAccess(false);
    const bool hadTrigger = frame->HasTriggerState();
    // An abandoned frame keeps its trigger state and takes it along. In a normal end the state
    // moves to the chain, and mPerform tells DoTriggerAction whether to carry the action out or
    // only to clean up after it.
    if (hadTrigger && !abandon) {
        TriggerState* state = frame->ExtractTriggerState();
        if (state->mAction) {
            state->mPerform = perform;
            if (!perform) SetLastError(kTriggerCancelled);
        }
        AppendToActiveChain(state);
    }
    // The last frame ends the whole run. HaltScript leaves the chain alone, so an action just
    // appended is still performed by the next DoTriggerAction.
    if (mStack.size() == 1 && mStack.front().Get() == frame.Get()) {
        HaltScript();
        return;
    }
    // The pop makes the frame beneath current; the reset then goes to the top, so a script queued
    // above the ended frame gets its turn first.
    ScriptStackPop();
    ResetStackFrame();
    // A trigger script interrupts another script, so its abort and error capture settings must not
    // carry over to that script. After an ordinary call the settings stay as the called script
    // left them.
    if (hadTrigger && mCurrentFrame) {
        mAllowAbort = mCurrentFrame->mAllowUserAbort;
        mErrorCapture = mCurrentFrame->mErrorCapture;
    }
    mStartPending = false;
    mRunning = true;
    // This frame was paused when another covered it, so its pause is taken up again with the saved
    // length. mRunning has to be set before, as PauseScript ignores a request at rest.
    if (mCurrentFrame && mCurrentFrame->mPaused) {
        mPauseStart = mCurrentFrame->mPauseStart;
        PauseScript(false, mCurrentFrame->mPauseSeconds);
    }
    RecomputeTriggerOnStack();
}

void EngineScriptRuntime::ExitScript(bool abandon, bool useResult) {
    if (!mCurrentFrame) return;
    bool perform = true;
    // Without a result calculation perform stays true, so a trigger script that just ends lets its
    // held-back action go ahead. A result that reads as false makes ExitStackFrame record
    // kTriggerCancelled instead.
    if (useResult && mCurrentStep.HasFlag(ScriptStep::kHasCalculation)) {
        // The result goes to the calling script; a trigger script's result (or one with no
        // caller) decides instead whether its held-back action is carried out.
        ScriptStackElementScript* target = mCurrentFrame->HasTriggerState() ? nullptr : FindExitResultTarget();
        if (target && target->GetScriptResult()) {
            (void)SolveCalculation(*target->GetScriptResult(), 0, 1, false, nullptr, nullptr);
        } else {
            auto value = std::make_unique<DBData>();
            (void)SolveCalculation(*value, 0, 1, false, nullptr, nullptr);
            if (target)
                target->SetScriptResult(value.release());
            else
                perform = value->GetAsBoolean();
        }
    }
    // The exit came from a single step lying above other frames. Its frame is taken away first, so
    // that the script beneath is the one that ends.
    if (!mCurrentFrame->IsScript() && !mStack.empty() && mStack.front().Get() != mCurrentFrame.Get())
        ScriptStackPop();
    ExitStackFrame(abandon, perform);
}

// Reads the target stored under the step's key as four bytes, the highest first: 0, 0, 0, 12 gives
// 12, and four bytes of 255 give -1. A missing entry or one of another size gives 0.
int32_t EngineScriptRuntime::ReadExitTarget(const ScriptStep& step, DBCatalogItemList* items) {
    const HBSerialKey<5>& stepKey = step.GetParamKey();
    if (!items || stepKey.IsEmpty()) return 0;
    HBKey<HBAbstractKey::kMaxLength> key;
    if (!key.Concat(stepKey, HBInt16Key(0), KUnique)) return 0;
    unsigned char bytes[4] = {};
    uint32_t size = 0;
    if (items->GetDataPos().Get(key, bytes, size, sizeof bytes) == 0 || size != sizeof bytes) return 0;
    return int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
}

// Moves the script to the stored index when the step has its exit option set. A target of -1 ends
// the frame as a normal end, with its trigger action performed. A single step outside a script has
// no other steps to move to and is left as it is.
void EngineScriptRuntime::ProcessExitLoop() {
    if (!mCurrentStep.HasFlag(kExitAfterLast) || !mCurrentFrame) return;
    const int32_t target = ReadExitTarget(mCurrentStep, GetCurrentListPtr());
    if (target == -1) {
        ExitStackFrame(false, true);
        return;
    }
    if (!mCurrentFrame->IsScript()) return;
    // A stored index beyond any script (a damaged file) ends the script rather than wrap.
    const short index = target < 0 || target > 32766 ? short(32766) : short(target);
    static_cast<ScriptStackElementScript*>(mCurrentFrame.Get())->SetCurrentIndex(index);
}

// The formula comes from the current step of the current frame, but it is evaluated in the window
// given, or else in the frame's window, which is opened if need be. When there is no window at
// all, result is left untouched and 0 is returned.
DBError EngineScriptRuntime::SolveCalculation(DBData& result, uint16_t index, uint16_t repetition, bool translate,
                                              const DBCursor* cursor, QXWindowModel* window) {
    RefCountedObjPtr<DBCalcFormula> formula;
    if (mCurrentFrame) formula = mCurrentFrame->GetStepCalculation(mCurrentStep, short(index));
    if (!window) window = GetWindow(true);
    if (!window) return 0;
    return window->SolveCalculation(result, formula.Get(), repetition, translate, cursor);
}

// Finds the script that called the one about to end. When the current frame is a single step, the
// first script beneath it is the one that ends and is skipped: with A, B and a step on top, the
// result is A. With B as the current frame it is A as well.
ScriptStackElementScript* EngineScriptRuntime::FindExitResultTarget() const {
    if (!mCurrentFrame) return nullptr;
    bool below = false;
    bool skip = !mCurrentFrame->IsScript();
    for (auto it = mStack.rbegin(); it != mStack.rend(); ++it) {
        if (!below) {
            below = it->Get() == mCurrentFrame.Get();
            continue;
        }
        if (!(*it)->IsScript()) continue;
        if (skip) {
            skip = false;
            continue;
        }
        return static_cast<ScriptStackElementScript*>(it->Get());
    }
    return nullptr;
}

// Appending at the end keeps the actions in the order in which their scripts ended. A state may
// bring its own chain along, which stays attached.
void EngineScriptRuntime::AppendToActiveChain(TriggerState* state) {
    if (!state) return;
    if (!mActiveTriggerState) {
        mActiveTriggerState = state;
        return;
    }
    TriggerState* last = mActiveTriggerState;
    while (last->mNextState) last = last->mNextState;
    last->mNextState = state;
}

void EngineScriptRuntime::RecomputeTriggerOnStack() {
    mTriggerOnStack = false;
    for (const auto& frame : mStack)
        if (frame->HasTriggerState()) mTriggerOnStack = true;
}

// Takes the trigger states from the scripts at first up to but not including last, from the top
// down, and marks their actions to be performed. A script directly above the range receives them
// with its own chain; otherwise they join the active chain. The caller can then erase the frames
// without losing an action.
void EngineScriptRuntime::CollectTriggerStates(size_t first, size_t last) {
    TriggerState* chain = nullptr;
    TriggerState* tail = nullptr;
    for (size_t i = std::min(last, mStack.size()); i-- > first;) {
        if (!mStack[i]->IsScript()) continue;
        TriggerState* state = mStack[i]->ExtractTriggerState();
        if (!state) continue;
        for (TriggerState* s = state; s; s = s->mNextState)
            if (s->mAction) s->mPerform = true;
        if (!chain) chain = state;
        else tail->mNextState = state;
        tail = state;
        while (tail->mNextState) tail = tail->mNextState;
    }
    if (!chain) return;
    if (last < mStack.size() && mStack[last]->IsScript())
        static_cast<ScriptStackElementScript*>(mStack[last].Get())->AddToTriggerStateChain(chain);
    else
        AppendToActiveChain(chain);
}

void EngineScriptRuntime::OnCloseFile(const DBFileUser& fileUser) {
    ScriptRuntimeBase::OnCloseFile(fileUser);
    OnDebugCleanup();
    if (mStack.empty()) return;
    // The frames from the lowest to the highest one of the file go together, including those of
    // other files in between: they were called from a script that is going, or lead to one.
    size_t low = mStack.size(), high = 0;
    for (size_t i = 0; i < mStack.size(); ++i)
        if (mStack[i]->GetFileUser() == &fileUser) {
            if (low == mStack.size()) low = i;
            high = i;
        }
    if (low == mStack.size()) return;
    size_t current = mStack.size();
    for (size_t i = low; i <= high; ++i)
        if (mStack[i].Get() == mCurrentFrame.Get()) current = i;
    size_t from = low;
    if (current != mStack.size()) {
        // The current frame's state is collected here as well, because the frame is abandoned
        // below and would take its state along. The frames beneath it are erased first. With low
        // 1, current 3 and high 4, two frames go, current becomes 1 and high 2, so index 2 is what
        // remains above.
        CollectTriggerStates(low, current + 1);
        mStack.erase(mStack.begin() + long(low), mStack.begin() + long(current));
        high -= current - low;
        current = low;
        from = current + 1;
    }
    if (from <= high) {
        CollectTriggerStates(from, high + 1);
        mStack.erase(mStack.begin() + long(from), mStack.begin() + long(high + 1));
    }
    if (current != mStack.size() || mCurrentFrame) {
        // The current frame is ended through ExitStackFrame rather than erased, so that access is
        // withdrawn and the frame beneath takes over with its saved pause.
        if (current < mStack.size() && mStack[current].Get() == mCurrentFrame.Get()) ExitStackFrame(true, true);
    }
    OnDebugCleanup();
    // HaltScript returns at once when the runtime is at rest, so the current frame and the trigger
    // mark are cleared here in either case.
    if (mStack.empty()) {
        HaltScript();
        DoClearStack();
    } else {
        RecomputeTriggerOnStack();
        OnDebugStateChange();
    }
}

void EngineScriptRuntime::OnCloseWindow(const QXWindowModel& window) {
    ScriptRuntimeBase::OnCloseWindow(window);
    // Every frame forgets the window, current frame or not: a frame queued in the same
    // tick would otherwise start on a window that is gone.
    for (auto& frame : mStack) {
        if (frame->mTargetWindow == &window) frame->mTargetWindow = nullptr;
        frame->ForgetWindow(window);
    }
}

// Prefers the window the frame was given, then the default window of its file. Only with open set
// is a window opened for a file that has none; other callers must expect null.
QXWindowModel* EngineScriptRuntime::GetWindow(bool open) const {
    if (!mCurrentFrame) return nullptr;
    if (mCurrentFrame->mTargetWindow) return mCurrentFrame->mTargetWindow;
    QXFileUser* fileUser = mCurrentFrame->GetFileUser();
    if (!fileUser) return nullptr;
    QXWindowModel* window = fileUser->GetDefaultWindow();
    if (!window && open) {
        window = mSession.OpenWindow(*fileUser, false, false);
        // Opening may yield no window of its own although the file has a default one by now.
        // Whichever is found is then remembered in the frame.
        if (!window) window = fileUser->GetDefaultWindow();
        ResetTargetWindow(window);
    }
    return window;
}

// Gives the window to the current frame and to the frames of the same file beneath it, down to the
// first one with a trigger state. With A, a trigger script T and B of one file and B current, B
// and T change while A, which T interrupted, keeps its window.
void EngineScriptRuntime::ResetTargetWindow(QXWindowModel* window) const {
    if (!mCurrentFrame) return;
    QXFileUser* fileUser = mCurrentFrame->GetFileUser();
    if (!window) window = fileUser ? fileUser->GetDefaultWindow() : nullptr;
    if (!window || mCurrentFrame->mTargetWindow == window) return;
    bool reached = false;
    for (auto it = mStack.rbegin(); it != mStack.rend(); ++it) {
        if (it->Get() == mCurrentFrame.Get()) reached = true;
        if (!reached || (*it)->GetFileUser() != &window->GetFileUser()) continue;
        (*it)->mTargetWindow = window;
        if ((*it)->HasTriggerState()) break;
    }
}

bool EngineScriptRuntime::IsFileInRuntimeStack(const DBFileUser& fileUser) const {
    for (const auto& frame : mStack)
        if (frame->GetFileUser() == &fileUser) return true;
    return ScriptRuntimeBase::IsFileInRuntimeStack(fileUser);
}

// The pointer is only compared with the open files and not followed, so it may belong to a file
// that is gone; the result is then null. A file that is found is held by the reference returned.
RefCountedObjPtr<QXFileUser> EngineScriptRuntime::FindFileUser(const QXFileUser* identity) const {
    for (auto& open : mSession.GetQXFileUsers())
        if (open.Get() == identity) return open;
    return RefCountedObjPtr<QXFileUser>();
}

// Neither argument matters here. A cleared permission decides first; then triggers need a running
// script or a current step, unless mTriggersWithoutScript lifts that condition.
bool EngineScriptRuntime::AllowTriggers(QXFileUser*, bool) {
    if (!mTriggersAllowed) return false;
    return mTriggersWithoutScript || mRunning || AbsoluteID(mCurrentStep) != 0;
}

void EngineScriptRuntime::DoTriggerAction() {
    while (TriggerState* state = mActiveTriggerState) {
        // The state leaves the chain before its action runs: the action may queue scripts
        // and end further trigger scripts, whose states gather behind the rest meanwhile.
        TriggerState* rest = std::exchange(state->mNextState, nullptr);
        mActiveTriggerState = nullptr;
        std::unique_ptr<TriggerState> owned(state);
        if (state->mAction && state->mPerform && state->mRaisedByStep) {
            // The step that fired the trigger runs again, with the state alive and masking
            // the trigger, and active so that the step finds what it captured; without
            // its window the action goes to the file user.
            std::unique_ptr<TriggerState> outer = std::exchange(mActiveTrigger, std::move(owned));
            if (mSession.FindWindowByID(long(state->mScriptWindowID))) {
                // The frame has already moved past the step that fired the trigger. BackupScript
                // goes back to it, ResumeScript lifts a pause that would hold it, and DoNextStep
                // runs it again at once.
                BackupScript();
                ResumeScript();
                DoNextStep();
            } else {
                (void)state->mAction->PerformAction(FindFileUser(state->mFileUser).Get());
            }
            owned = std::exchange(mActiveTrigger, std::move(outer));
        } else if (state->mAction && state->mPerform) {
            // While its action runs the state is the active one (data entry reads its
            // confirmation from it); an action may end another trigger script in turn.
            std::unique_ptr<TriggerState> outer = std::exchange(mActiveTrigger, std::move(owned));
            if (QXWindowModel* window = state->GetTriggerWindow(mSession)) {
                (void)state->mAction->PerformAction(*window);
            } else {
                (void)state->mAction->PerformAction(FindFileUser(state->mFileUser).Get());
            }
            owned = std::exchange(mActiveTrigger, std::move(outer));
        } else if (state->mAction) {
            // A close the trigger vetoed is not retried at the next idle step; a file that
            // lost its host keeps the mark that closes it.
            RefCountedObjPtr<QXFileUser> file = FindFileUser(state->mFileUser);
            if (file && file->IsOpen()) file->SetFlag(QXFileUser::kFileDisconnected, false);
        }
        // Cleanup runs while the state is still alive, and also for an action that was not
        // performed. The window is looked up again afterwards, because the action may have closed
        // it.
        if (state->mAction) state->mAction->Cleanup(*state);
        // The trigger masks its window while its script and its action run, no longer,
        // whether the action was carried out or not.
        if (QXWindowModel* window = state->GetTriggerWindow(mSession)) window->ClearTriggerMask(uint32_t(state->mFlags));
        owned.reset();
        // States that ended while the action ran come after those that were waiting.
        if (TriggerState* ended = std::exchange(mActiveTriggerState, nullptr)) {
            if (!rest) {
                rest = ended;
            } else {
                TriggerState* last = rest;
                while (last->mNextState) last = last->mNextState;
                last->mNextState = ended;
            }
        }
        // The chain is empty at this point, so the loop's condition ends it.
        if (!rest) continue;
        // A script the action started above the current frame runs first: the rest waits
        // for the lowest of them to end.
        if (ScriptStackElementScript* above = LowestScriptAboveCurrentFrame()) {
            above->AddToTriggerStateChain(rest);
            return;
        }
        mActiveTriggerState = rest;
    }
}

// Single steps above the current frame are passed over. If the current frame is not on the stack,
// the first loop runs to the end and the result is null.
ScriptStackElementScript* EngineScriptRuntime::LowestScriptAboveCurrentFrame() const {
    if (!mCurrentFrame) return nullptr;
    size_t i = 0;
    while (i < mStack.size() && mStack[i].Get() != mCurrentFrame.Get()) ++i;
    for (++i; i < mStack.size(); ++i)
        if (mStack[i]->IsScript()) return static_cast<ScriptStackElementScript*>(mStack[i].Get());
    return nullptr;
}

}  // namespace Quarn
