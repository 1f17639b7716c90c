/*
 * Queues script frames together with the triggers that caused them, and performs an action held
 * back by a trigger once its script has ended. CallScript appends a frame that owns its trigger,
 * and CaptureTriggerAction attaches the action while that frame has not started. EndTopFrame
 * removes the last frame, keeps its trigger in mActiveTrigger while the action runs, then cleans
 * up and lifts the window's trigger mask. Frames and triggers remember windows by id and look them
 * up again, because a window can close in between.
 */
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"

#include <utility>

#include "DBEngine/Values/DBData.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

// Only the window's id is stored, not its address. The file is kept as a pointer, which
// EndTopFrame merely compares with the open files.
TriggerState::TriggerState(QXWindowModel& window, unsigned short event, int flags)
    : mWindowID(window.GetWindowID()), mFileUser(&window.GetFileUser()), mEvent(event), mFlags(flags),
      mScriptWindowID(window.GetWindowID()) {}

// A state owns the states linked after it, so deleting the first frees the whole chain and no
// linked state may be deleted elsewhere.
TriggerState::~TriggerState() {
    // The chain goes without recursion: each state is unlinked before it is deleted.
    TriggerState* next = std::exchange(mNextState, nullptr);
    while (next) {
        TriggerState* after = std::exchange(next->mNextState, nullptr);
        delete next;
        next = after;
    }
}

void TriggerState::Init(QXWindowModel& window) {
    window.AddTriggerMask(uint32_t(mFlags));
    // A trigger met while a held-back action of the same window is performed takes over
    // that action's flags: they stay masked until this trigger's script has ended too.
    TriggerState* active = window.GetSession().GetScriptRuntime().GetActiveTriggerState();
    // With flags 0x1 on the active state and 0x2 here, this state ends with 0x3 and the active one
    // with 0. EndTopFrame then lifts nothing for the active state and leaves both bits to this
    // one.
    if (active && active != this && active->mWindowID == mWindowID) {
        mFlags |= active->mFlags;
        active->mFlags = 0;
    }
}

QXWindowModel* TriggerState::GetTriggerWindow(const QXSession& session) const {
    return session.FindWindowByID(long(mWindowID));
}

ScriptRuntimeBase::ScriptRuntimeBase(QXSession& session) : mSession(session) {}

ScriptRuntimeBase::~ScriptRuntimeBase() = default;

void ScriptRuntimeBase::OnCloseFile(const DBFileUser& fileUser) {
    // The frames stay queued but lose their pointer, so none of them refers to a file that has
    // gone.
    for (auto& frame : mFrames)
        if (frame->mFileUser == &fileUser) frame->mFileUser = nullptr;
    mFrameLeft = true;
}

// Outside a running script, triggers also need mTriggersWithoutScript. Neither argument affects
// the answer here.
bool ScriptRuntimeBase::AllowTriggers(QXFileUser*, bool) { return mTriggersAllowed && (mTriggersWithoutScript || mRunning); }

// mActiveTrigger is left alone, so an action that aborts the scripts while it is being performed
// keeps its own state alive.
void ScriptRuntimeBase::AbortScript() {
    mFrames.clear();
    mRunning = mPaused = mScriptQueued = mStartPending = mPendingTriggerFrames = false;
}

// False only while a held-back action is being performed for a trigger whose mConfirm is off.
bool ScriptRuntimeBase::GetConfirmation() const {
    const TriggerState* state = GetActiveTriggerState();
    return !(state && state->mAction && !state->mConfirm);
}

bool ScriptRuntimeBase::CorrectUserMode(QXWindowModel& window) {
    if (window.GetUserMode() != QXWindowModel::kLayoutMode) return true;
    window.SetUserModeQuietly(QXWindowModel::kBrowseMode);
    return true;
}

// Takes ownership of the trigger at once, so it is freed even if an empty script key is refused.
// The script is only queued here, not run. The frame handed out through frameOut stays owned by
// mFrames and is valid only until it is removed.
DBError ScriptRuntimeBase::CallScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData*,
                                      unsigned short options, bool, TriggerState* trigger, ScriptFrame** frameOut) {
    std::unique_ptr<TriggerState> owned(trigger);
    if (frameOut) *frameOut = nullptr;
    if (script.IsEmpty()) return DBError(kScriptMissing);
    auto frame = std::make_unique<ScriptFrame>();
    frame->mWindowID = window.GetWindowID();
    frame->mFileUser = &window.GetFileUser();
    frame->mScriptKey = script;
    frame->mOptions = options;
    // Must be tested before the move below, which leaves the pointer null.
    if (owned) mPendingTriggerFrames = true;
    frame->mTrigger = std::move(owned);
    mFrames.push_back(std::move(frame));
    if (frameOut) *frameOut = mFrames.back().get();
    mScriptQueued = true;
    mStartPending = true;
    mCustomDialogChoice = 0;
    return 0;
}

DBError ScriptRuntimeBase::CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script,
                                             TriggerState* trigger) {
    return CallScript(window, script, nullptr, 0, false, trigger, nullptr);
}

DBError ScriptRuntimeBase::CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter,
                                             TriggerState* trigger) {
    if (parameter) DBData::ReleaseTempBuffer(parameter);
    return CallTriggerScript(window, script, trigger);
}

// The frame is taken off the stack before its action runs, because the action may queue new frames
// of its own. Returns false if there was no frame to end.
bool ScriptRuntimeBase::EndTopFrame(bool cancel) {
    if (mFrames.empty()) return false;
    std::unique_ptr<ScriptFrame> frame = std::move(mFrames.back());
    mFrames.pop_back();
    mFrameLeft = true;
    mScriptQueued = !mFrames.empty();
    mStartPending = mScriptQueued;
    mPendingTriggerFrames = false;
    // Recomputed from the remaining frames, since the one removed may have been the last with a
    // trigger.
    for (auto& other : mFrames)
        if (other->mTrigger) mPendingTriggerFrames = true;
    // Cancelling skips the action, but the cleanup and unmasking further down still happen.
    if (frame->mTrigger && frame->mTrigger->mAction && !cancel) {
        // The action may close the window or file and queue further frames.
        mActiveTrigger = std::move(frame->mTrigger);
        TriggerAction& action = *mActiveTrigger->mAction;
        if (QXWindowModel* window = mActiveTrigger->GetTriggerWindow(mSession)) {
            action.PerformAction(*window);
        } else {
            // The window has closed, so the action gets its file instead. Only addresses are
            // compared, so a file no longer open yields null and is not dereferenced.
            RefCountedObjPtr<QXFileUser> file;
            for (auto& open : mSession.GetQXFileUsers())
                if (open.Get() == mActiveTrigger->mFileUser) file = open;
            action.PerformAction(file.Get());
        }
        // Handing the trigger back ends its time as the active one and lets the cleanup below find
        // it in the frame.
        frame->mTrigger = std::move(mActiveTrigger);
    }
    if (frame->mTrigger && frame->mTrigger->mAction) frame->mTrigger->mAction->Cleanup(*frame->mTrigger);
    // The trigger masks its window while its script and its action run, no longer.
    if (frame->mTrigger)
        if (QXWindowModel* window = frame->mTrigger->GetTriggerWindow(mSession))
            window->ClearTriggerMask(uint32_t(frame->mTrigger->mFlags));
    return true;
}

// Owns the action from the start, so it is deleted if no queued trigger exists, or if one already
// has an action and replace is false. In both cases the state is not captured either.
void ScriptRuntimeBase::CaptureTriggerAction(TriggerAction* action, ActiveObjectState* state, bool replace) {
    std::unique_ptr<TriggerAction> owned(action);
    TriggerState* target = BottomQueuedTriggerState();
    if (!target) return;
    if (target->mAction && !replace) return;
    target->mAction = std::move(owned);
    if (state) target->mActiveState = std::make_unique<ActiveObjectState>(*state);
}

// False while a frame that has not started yet lies on top.
bool ScriptRuntimeBase::IsCurrentStackFrameTop() const { return mFrames.empty() || mFrames.back()->mStarted; }
void ScriptRuntimeBase::CaptureActiveState(const ActiveObjectState& state) {
    if (TriggerState* target = BottomQueuedTriggerState()) target->mActiveState = std::make_unique<ActiveObjectState>(state);
}

TriggerState* ScriptRuntimeBase::GetActiveTriggerState() const {
    return mActiveTrigger && mActiveTrigger->mAction ? mActiveTrigger.get() : nullptr;
}

// Walks down from the top and stops at the first started frame, overwriting the result on the way,
// so the trigger queued earliest wins. With a started frame below two queued ones that both have
// triggers, the lower queued one is returned.
TriggerState* ScriptRuntimeBase::BottomQueuedTriggerState() const {
    TriggerState* found = nullptr;
    for (auto it = mFrames.rbegin(); it != mFrames.rend() && !(*it)->mStarted; ++it)
        if ((*it)->mTrigger) found = (*it)->mTrigger.get();
    return found;
}

// The bits are removed from the stored states as well as from the window, so EndTopFrame does not
// lift them a second time later.
void ScriptRuntimeBase::ClearTriggerFlags(QXWindowModel& window, int bits) const {
    window.ClearTriggerMask(uint32_t(bits));
    const auto clear = [&](TriggerState* chain) {
        for (TriggerState* state = chain; state; state = state->mNextState)
            if (state->mWindowID == window.GetWindowID()) state->mFlags &= ~bits;
    };
    for (const auto& frame : mFrames) clear(frame->mTrigger.get());
    clear(mActiveTrigger.get());
}

// Id 0 marks a frame whose window has closed; the frame itself stays queued.
void ScriptRuntimeBase::OnCloseWindow(const QXWindowModel& window) {
    for (auto& frame : mFrames)
        if (frame->mWindowID == window.GetWindowID()) frame->mWindowID = 0;
}

// Compares addresses only; a frame cleared by OnCloseFile matches no file.
bool ScriptRuntimeBase::IsFileInRuntimeStack(const DBFileUser& fileUser) const {
    for (const auto& frame : mFrames)
        if (frame->mFileUser == &fileUser) return true;
    return false;
}

}  // namespace Quarn
