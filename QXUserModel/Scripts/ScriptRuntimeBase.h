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

class DBCursor;
class DBData;
class DBFileUser;
class DBRequestSet;
class DBSortSpec;
class DBVarMap;
class QXFileUser;
class QXSession;
class QXWindowModel;
class ActiveObjectState;
class TriggerState;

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
    virtual DBError PerformAction(QXFileUser*) { return 0; }
    // Called once the action was performed or dropped, before its state goes.
    virtual void Cleanup(const TriggerState&) {}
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
    // The trigger fired while a script step executed: once the script ends the step is run
    // again in its window (mScriptWindowID, the trigger window unless the step had a
    // target window) instead of the captured action.
    bool mRaisedByStep = false;
    uint32_t mScriptWindowID;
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
    // clear; otherwise while a script runs, or for user actions outside scripts once the
    // shell allows triggers without a script.
    virtual bool AllowTriggers(QXFileUser* fileUser, bool checkState);
    virtual void AbortScript();
    virtual bool GetConfirmation() const;
    virtual void ExitModalWindowState() {}
    virtual void EnterModalWindowState() {}
    // Takes a window out of layout mode; false when it cannot leave it.
    virtual bool CorrectUserMode(QXWindowModel& window);
    // Whether a script's step is being executed with the option bits set; the base runs
    // no step.
    virtual bool StepHasOption(int32_t) const { return false; }
    // Pause the running script until it is resumed, and halt every script.
    virtual void PauseForStep() {}
    virtual void HaltAllScripts() {}

    // ---- frames ----
    // Queues the script in the window; the runtime owns the trigger state from the call on
    // (it goes with the frame, or at once when nothing is queued). 0 when queued.
    DBError CallScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter, unsigned short options,
                       bool fromOutside, TriggerState* trigger, ScriptFrame** frame);
    // Queues a script a window or the session starts for an event (opening or closing a
    // file, a trigger), on the stack of the runtime that runs scripts; the runtime owns the
    // trigger state from the call on. 0 when queued.
    virtual DBError CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script, TriggerState* trigger);
    // The same with the parameter the trigger's calculation gave (a pool buffer the runtime
    // takes, or null); the base runs no script and gives the buffer back.
    virtual DBError CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter,
                                      TriggerState* trigger);
    // Ends the top frame: unless cancel is set, its trigger state's captured action is
    // performed; the frame goes with its state. False when no frame is queued.
    bool EndTopFrame(bool cancel);
    size_t GetFrameCount() const { return mFrames.size(); }
    const ScriptFrame* GetTopFrame() const { return mFrames.empty() ? nullptr : mFrames.back().get(); }

    // Hands a held-back action to the deepest not-yet-started trigger state at the top of
    // the stack (replacing one it holds when replace is set); deleted when there is none.
    void CaptureTriggerAction(TriggerAction* action, ActiveObjectState* state, bool replace);
    // Gives the same state the focus to restore once its script has ended.
    void CaptureActiveState(const ActiveObjectState& state);
    // The active trigger state when it holds a captured action, else null.
    virtual TriggerState* GetActiveTriggerState() const;
    // The outermost of the not-yet-started trigger states at the top of the stack.
    virtual TriggerState* BottomQueuedTriggerState() const;
    // Removes the bits from the window's trigger mask and from every trigger state of the
    // window, queued or active, so that the triggers they stand for can run again.
    virtual void ClearTriggerFlags(QXWindowModel& window, int bits) const;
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
    // The first argument of the last PauseScript.
    bool GetPauseKind() const { return mPauseKind; }
    virtual bool IsScriptQueued() const { return mScriptQueued; }
    bool IsStartPending() const { return mStartPending; }
    bool GetTriggersAllowed() const { return mTriggersAllowed; }
    void SetTriggersAllowed(bool allowed) { mTriggersAllowed = allowed; }
    bool GetTriggersWithoutScript() const { return mTriggersWithoutScript; }
    void SetTriggersWithoutScript(bool allowed) { mTriggersWithoutScript = allowed; }
    virtual bool HasPendingTriggerFrames() const { return mPendingTriggerFrames; }
    bool GetAllowUserAbort() const { return mAllowAbort; }
    bool GetErrorCapture() const { return mErrorCapture; }
    // The button chosen in the last custom dialog (0 once a script is queued or a step is
    // run from outside one).
    uint16_t GetCustomDialogChoice() const { return mCustomDialogChoice; }
    // The button that closed the custom dialog just shown (1 to 3).
    void SetCustomDialogChoice(uint16_t choice) { mCustomDialogChoice = choice; }

    // ---- the step being executed, as window operations read it ----
    // The base runs no step: no step id, no options, no frame of its own.
    virtual short GetCurrentStepID() const { return 0; }
    virtual int32_t GetCurrentStepFlags() const { return 0; }
    virtual bool CurrentStackFrameExists() const { return false; }
    // Whether the frame that is running is the top of the stack: false once an operation
    // queued a trigger script above it. The base runs no frame: the top frame must have
    // started, or none be queued.
    virtual bool IsCurrentStackFrameTop() const;
    // How far a multi-stage operation got before a trigger script held it back: the
    // current frame's stage, or the runtime's own for an operation outside any frame.
    virtual int GetRetryStage() const { return mRetryStage; }
    virtual void SetRetryStage(int stage) { mRetryStage = stage; }
    virtual void PauseScript(bool, double) {}
    virtual void ResumeScript() {}
    virtual void BackupScript() {}
    // Solves calculation index of the step being executed; the base has none, so the
    // value stays as it was.
    virtual DBError SolveCalculation(DBData&, uint16_t, uint16_t, bool, const DBCursor*, QXWindowModel*) {
        return 0;
    }
    // When the step being executed carries its own stored find requests (step option
    // 0x2000000), loads them into the set and answers true; false, the set untouched,
    // otherwise. The base runs no step.
    virtual bool LoadStepFindRequests(DBRequestSet&) { return false; }
    // The same for the step's stored sort order, read into the sort spec.
    virtual bool LoadStepSortSpec(DBSortSpec&) { return false; }

protected:
    QXSession& mSession;
    std::vector<std::unique_ptr<ScriptFrame>> mFrames;  // the bottom first
    std::unique_ptr<TriggerState> mActiveTrigger;       // the state whose action is being performed
    // Read by the main thread (the activity shield and the drawing gate).
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mPaused{false};
    std::atomic<bool> mPauseKind{false};
    bool mScriptQueued = false;
    std::atomic<bool> mStartPending{false};
    std::atomic<bool> mAllowAbort{true};
    bool mErrorCapture = false;
    bool mTriggersAllowed = true;
    bool mTriggersWithoutScript = false;
    bool mPendingTriggerFrames = false;
    bool mFrameLeft = false;
    uint16_t mLastError = 0;
    uint16_t mCustomDialogChoice = 0;
    int mRetryStage = 0;
};

}  // namespace Quarn
