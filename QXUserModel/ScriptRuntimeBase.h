#pragma once
// The script runtime of a session as the windows and file users see it: the state they
// read (running, paused, queued, the trigger permission, the last error), the stack of
// frames that scripts and trigger scripts are queued on, and the trigger states through
// which an operation a trigger script may veto is captured and replayed once the script
// ends. This runtime runs no step: CallScript queues a frame, and a frame ends when the
// runtime that steps through scripts (or a test) ends it with its result.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBData;
class DBFileUser;
class DBVarMap;
class QXFileUser;
class QXSession;
class QXWindowModel;
class ActiveObjectState;

// A user action held back while a trigger script runs; performed afterwards unless the
// script's result cancels it.
class TriggerAction {
public:
    TriggerAction() = default;
    TriggerAction(const TriggerAction&) = delete;
    TriggerAction& operator=(const TriggerAction&) = delete;
    virtual ~TriggerAction() = default;
    // Performed on the trigger's window when it still exists, else on its file user (null
    // when that is gone too).
    virtual DBError PerformAction(QXWindowModel& window) = 0;
    virtual DBError PerformAction(QXFileUser* fileUser) = 0;
};

// The state of one trigger whose script was queued: its window and file user (by id and
// identity, never dereferenced once they may be gone), the event, the trigger flags and
// the action it captured, which it owns.
class TriggerState {
public:
    TriggerState(QXWindowModel& window, unsigned short event, int flags);
    TriggerState(const TriggerState&) = delete;
    TriggerState& operator=(const TriggerState&) = delete;
    ~TriggerState();

    // Adds the trigger's flags to the window's trigger mask.
    void Init(QXWindowModel& window);
    // The window, when the session still has it.
    QXWindowModel* GetTriggerWindow(const QXSession& session) const;

    uint32_t mWindowID;
    const QXFileUser* mFileUser;  // identity only
    unsigned short mEvent;
    int mFlags;
    std::unique_ptr<TriggerAction> mAction;
    std::unique_ptr<ActiveObjectState> mActiveState;
    bool mConfirm = true;
    bool mCommit = false;
    // Whether the captured action is carried out when the state is taken up.
    bool mPerform = false;
    // The states chained behind this one, freed with it.
    TriggerState* mNextState = nullptr;
};

// One queued script: the window it runs in, the script and the trigger state it carries.
struct ScriptFrame {
    uint32_t mWindowID = 0;
    const QXFileUser* mFileUser = nullptr;  // identity only
    HBSerialKey<5> mScriptKey{std::in_place, 0};
    unsigned short mOptions = 0;
    bool mStarted = false;
    std::unique_ptr<TriggerState> mTrigger;
};

class ScriptRuntimeBase {
public:
    enum : int { kScriptMissing = 104 };

    explicit ScriptRuntimeBase(QXSession& session);
    ScriptRuntimeBase(const ScriptRuntimeBase&) = delete;
    ScriptRuntimeBase& operator=(const ScriptRuntimeBase&) = delete;
    virtual ~ScriptRuntimeBase();

    QXSession& GetSession() const { return mSession; }

    // ---- hooks ----
    virtual void OnIdle() {}
    // Drops the frames of a closing file.
    virtual void OnCloseFile(const DBFileUser& fileUser);
    // Whether trigger scripts may run for the file: never while the trigger permission is
    // clear. The base runs no script, so it allows none.
    virtual bool AllowTriggers(QXFileUser* fileUser, bool checkState);
    virtual void AbortScript();
    virtual bool GetConfirmation() const;
    virtual void ExitModalWindowState() {}
    virtual void EnterModalWindowState() {}
    // Takes a window out of layout mode; false when it cannot leave it.
    virtual bool CorrectUserMode(QXWindowModel& window);

    // ---- frames ----
    // Queues the script in the window; the runtime owns the trigger state from the call on
    // (it goes with the frame, or at once when nothing is queued). 0 when queued.
    DBError CallScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter, unsigned short options,
                       bool fromOutside, TriggerState* trigger, ScriptFrame** frame);
    // Queues a script a window or the session starts for an event (opening or closing a
    // file, a trigger), on the stack of the runtime that runs scripts; the runtime owns the
    // trigger state from the call on. 0 when queued.
    virtual DBError CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script, TriggerState* trigger);
    // Ends the top frame: unless cancel is set, its trigger state's captured action is
    // performed; the frame goes with its state. False when no frame is queued.
    bool EndTopFrame(bool cancel);
    size_t GetFrameCount() const { return mFrames.size(); }
    const ScriptFrame* GetTopFrame() const { return mFrames.empty() ? nullptr : mFrames.back().get(); }

    // Hands a held-back action to the deepest not-yet-started trigger state at the top of
    // the stack (replacing one it holds when replace is set); deleted when there is none.
    void CaptureTriggerAction(TriggerAction* action, ActiveObjectState* state, bool replace);
    // The active trigger state when it holds a captured action, else null.
    virtual TriggerState* GetActiveTriggerState() const;
    // The outermost of the not-yet-started trigger states at the top of the stack.
    virtual TriggerState* BottomQueuedTriggerState() const;
    // Forgets a closing window in every frame.
    virtual void OnCloseWindow(const QXWindowModel& window);
    virtual bool IsFileInRuntimeStack(const DBFileUser& fileUser) const;
    // The local variables of the script running in the file, which its calculations see;
    // null when none runs there.
    virtual DBVarMap* GetLocalVariables(const QXFileUser&) const { return nullptr; }

    // ---- state read by windows and file users ----
    virtual void SetLastError(const DBError& error) { mLastError = uint16_t(int(error)); }
    uint16_t GetLastError() const { return mLastError; }
    bool IsRunning() const { return mRunning; }
    bool IsPaused() const { return mPaused; }
    virtual bool IsScriptQueued() const { return mScriptQueued; }
    bool IsStartPending() const { return mStartPending; }
    bool GetTriggersAllowed() const { return mTriggersAllowed; }
    void SetTriggersAllowed(bool allowed) { mTriggersAllowed = allowed; }
    virtual bool HasPendingTriggerFrames() const { return mPendingTriggerFrames; }

protected:
    QXSession& mSession;
    std::vector<std::unique_ptr<ScriptFrame>> mFrames;  // the bottom first
    std::unique_ptr<TriggerState> mActiveTrigger;       // the state whose action is being performed
    // Read by the main thread.
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mPaused{false};
    bool mPauseKind = false;
    bool mScriptQueued = false;
    bool mStartPending = false;
    bool mAllowAbort = true;
    bool mErrorCapture = false;
    bool mTriggersAllowed = true;
    bool mPendingTriggerFrames = false;
    bool mFrameLeft = false;
    uint16_t mLastError = 0;
    uint16_t mCustomDialogChoice = 0;
};

}  // namespace Quarn
