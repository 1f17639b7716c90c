#pragma once
// The script runtime that steps through scripts: a stack of frames run on the engine
// thread in slices from the idle tick, with pausing, halting, aborting and suspending,
// single steps run outside scripts, calls of scripts with the current-script control,
// and the recording of each step's outcome as the scripts' last error. The shell's
// runtime derives from it and fills the hooks (device steps, alerts, debugger state).
//
// Threads: the main thread only suspends the run loop, marks the runtime dispatched and
// reads the run flags; those are atomics. Everything else is used on the engine thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Scripts/ScriptStackElement.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBCalcFormula;
class DBCatalogItemList;
class DBCursor;
class DBData;
class DBFieldSpec;
class DBUserAccount;
class QXFileUser;
class UniversalPath;
struct XRect;

class EngineScriptRuntime : public ScriptRuntimeBase {
public:
    // Frames beyond this are refused with error 2: a script that performs itself would
    // otherwise grow the stack without end, each frame loading its steps.
    static constexpr size_t kMaxFrames = 1000;
    // A slice of the run loop ends after the first step that ends this many whole seconds
    // (integer division) past its start, i.e. 2,000 ms.
    static constexpr uint32_t kSliceSeconds = 1;

    enum : int {
        kCancelled = 1,
        kOutOfMemory = 2,
        kNotHandled = 4,
        kFileNotOpen = 5,
        kNoScriptAccess = 9,
        kTriggerCancelled = 20,
        kWindowMissing = 100,
        kScriptMissing = 104,
        kExternalSource = 2045,
        kODBCError = 1408,
        kTriggerCaptured = 3000,
        kWaitForUser = 3001,
        kNoFieldFocused = 4100,
        kAskNewRequests = 3316,
    };
    // Step flag: a record step run past the last record leaves its loop.
    static constexpr int32_t kExitAfterLast = 0x2000;

    using Clock = std::function<uint32_t()>;

    explicit EngineScriptRuntime(QXSession& session);
    ~EngineScriptRuntime() override;

    // Milliseconds for slices and pauses; GetPosixTickCount unless another is installed.
    void SetClock(Clock clock);
    uint32_t Now() const { return mClock(); }

    // ---- step cycle ----
    void OnIdle() override;
    void StartQueuedScripts();
    virtual void DoRunLoop();
    void DoNextStep();
    void Execute();
    // Runs one step outside a script at the next start; ignored (0) while running, 2 when
    // the stack is full.
    virtual DBError ExecuteScriptStep(QXWindowModel& window, const ScriptStep& step,
                                      RefCountedObjPtr<DBCatalogItemList>& items, const unistring& name);

    // ---- run state ----
    virtual void Run();
    void PauseScript(bool kind, double seconds) override;
    void ResumeScript() override;
    void DoPauseIdle();
    void HaltScript();
    void AbortScript() override;
    // From any thread: the run loop returns after the step it is running.
    void SuspendScript() { mRunLoopActive.store(false); }
    void BackupScript() override;
    // The main thread marks the runtime before it posts a step to the engine thread.
    void SetDispatched(bool on) { mDispatched.store(on); }
    bool IsDispatched() const { return mDispatched.load(); }
    bool IsRunLoopActive() const { return mRunLoopActive.load(); }
    bool IsWaitingForStep() const { return mWaitingForStep; }
    void SetPauseStart(uint32_t tick) { mPauseStart = tick; }
    virtual double GetPauseTime() const { return mPauseSeconds; }

    void SetRunWithFullAccess(bool on);
    bool IsRunningWithFullAccess() const;
    // Outside any frame the stage is the runtime's own.
    void SetRetryStage(int stage) override;
    int GetRetryStage() const override;

    // ---- queries ----
    bool IsScript() const;
    bool IsScriptRunning() const { return mRunning && IsScript(); }
    bool CurrentStackFrameExists() const override { return mCurrentFrame.Get() != nullptr; }
    QXFileUser* GetFileUser() const;
    DBCatalogItemList* GetCurrentListPtr() const;
    DBData* GetScriptParameter() const;
    DBData* GetScriptResult() const;
    ScriptVarMap* GetScopedVars() const;
    // The variables of the running script when its frame works in the file.
    DBVarMap* GetLocalVariables(const QXFileUser& fileUser) const override;
    ScriptStackElementScript* GetTopScriptFrame() const;
    bool IsCurrentStackFrameTop() const override;
    short GetCurrentStepID() const override { return mCurrentStep.GetStepID(); }
    int32_t GetCurrentStepFlags() const override { return mCurrentStep.GetStepFlags(); }
    size_t GetStackSize() const { return mStack.size(); }
    ScriptStackElement* GetStackFrame(size_t index) const { return mStack[index].Get(); }
    ScriptStackElement* GetCurrentFrame() const { return mCurrentFrame.Get(); }
    const ScriptStep& GetCurrentStepCopy() const { return mCurrentStep; }
    short GetLastStepID() const { return mLastStepID; }
    bool GetAllowUserAbort() const { return mAllowAbort; }
    void SetAllowUserAbort(bool on) { mAllowAbort = on; }
    bool GetErrorCapture() const { return mErrorCapture; }
    void SetErrorCapture(bool on) { mErrorCapture = on; }
    bool IsTriggerOnStack() const { return mTriggerOnStack; }
    TriggerState* GetTriggerStateChain() const { return mActiveTriggerState; }
    // Trigger scripts run while a script runs or a step executes, and otherwise only once
    // the shell allows triggers without a script (user actions outside scripts); never
    // while the trigger permission is clear.
    bool AllowTriggers(QXFileUser* fileUser, bool checkState) override;

    // ---- errors ----
    void PostStepCleanup(DBError& error, bool handled, bool control);
    void EndMultiStageStep(DBError& error);
    void SetLastError(const DBError& error) override;
    void SetLastODBCError(const DBError& error);
    const DBError& GetLastErrorValue() const { return mLastErrorValue; }
    const unistring& GetODBCErrorText() const { return mODBCErrorText; }
    virtual DBError MapError(const DBError& error) const;
    bool NeverSuppressError(const DBError& error) const;
    static bool SharedErrorsThatCauseConfirmAlert(const DBError& error);
    bool GetConfirmation() const override;
    bool StepHasOption(int32_t bits) const override;
    void PauseForStep() override { PauseScript(false, -1); }
    void HaltAllScripts() override { HaltScript(); }

    // ---- calling scripts ----
    // Queues the script in the window with the current-script control (0 none, 1 halt,
    // 2 leave the current script, 3 resume, 4 pause until resumed) applied first; takes the
    // parameter and the trigger state, both given back (to the pool, deleted) on failure.
    DBError CallScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter, unsigned short control,
                       bool bottom, TriggerState* trigger, ScriptStackElementScript** frame);
    void QueueScript(ScriptStackElementScript* frame, unsigned short control, bool bottom);
    // Opening and closing scripts and trigger scripts go on this stack.
    DBError CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script, TriggerState* trigger) override;
    DBError CallTriggerScript(QXWindowModel& window, const HBSerialKey<5>& script, DBData* parameter,
                              TriggerState* trigger) override;
    TriggerState* BottomQueuedTriggerState() const override;
    // From the top of the stack, the trigger state of the first frame that carries one;
    // with keystroke, the first whose event is a keystroke (5 or 102).
    TriggerState* FindTriggerState(bool keystroke) const;
    bool IsScriptQueued() const override { return !mStack.empty(); }
    bool HasPendingTriggerFrames() const override { return mTriggerOnStack; }
    void SetupRuntimeState(unsigned short control);
    // The perform-script step in mCurrentStep: the script of its inline key in the window
    // of its file reference, with the step's control when run outside a script (0 there
    // standing for 4, pause until resumed) and none inside one.
    DBError DoPerformScript();
    // The window a step that names another file runs in: the current one without a
    // reference, else the referenced file's (opened when needed, hidden). 2045 for an
    // external SQL source, 100 when the file cannot be had.
    DBError WindowFromFileRef(QXWindowModel& current, QXWindowModel*& found, const HBAbstractKey& reference);
    // A trigger's or on-timer script, in the window of the file the reference names, with
    // the calculation (when given) solved in the calling window as its parameter; the
    // trigger state is taken and deleted on failure.
    DBError ResolveScriptFileAndCallScript(QXWindowModel& window, const HBSerialKey<5>& script,
                                           const HBSerialKey<5>& reference, DBCalcFormula* parameter,
                                           TriggerState* trigger);

    // Evaluates calculation index of the step being run, with the repetition given, on the
    // cursor (else the window's current record) in the window (else the target window).
    // Without any window: no error and the value left as it was.
    DBError SolveCalculation(DBData& result, uint16_t index, uint16_t repetition, bool translate,
                             const DBCursor* cursor, QXWindowModel* window) override;
    // The executing step's stored find requests and sort order (step option 0x2000000),
    // read with the current frame's item list.
    bool LoadStepFindRequests(DBRequestSet& set) override;
    bool LoadStepSortSpec(DBSortSpec& spec) override;
    // The trigger states of the script stack as well.
    void ClearTriggerFlags(QXWindowModel& window, int bits) const override;

    // ---- the stack ----
    void ScriptStackPush(ScriptStackElement* frame, bool bottom);
    void ScriptStackPop();
    void ResetStackFrame();
    void DoClearStack();
    void ExitStackFrame(bool abandon, bool perform);
    void ExitScript(bool abandon, bool useResult);
    ScriptStackElementScript* FindExitResultTarget() const;
    // A record step run past the last record with exit-after-last: the script goes on
    // after the step's stored exit target, or leaves its frame when no loop encloses it.
    void ProcessExitLoop();
    // The step index stored as the step's exit target; 0 when none can be read.
    static int32_t ReadExitTarget(const ScriptStep& step, DBCatalogItemList* items);
    void OnCloseFile(const DBFileUser& fileUser) override;
    void OnCloseWindow(const QXWindowModel& window) override;
    QXWindowModel* GetWindow(bool open) const;
    void ResetTargetWindow(QXWindowModel* window) const;
    bool IsFileInRuntimeStack(const DBFileUser& fileUser) const override;
    // Performs the held-back actions of ended trigger scripts that are to be performed
    // and drops the others; the states after one whose action started a script wait for
    // that script.
    void DoTriggerAction();
    ScriptStackElementScript* LowestScriptAboveCurrentFrame() const;

    // ---- step handlers (each group in its own file) ----
    // Control steps (EngineStepsControl.cpp).
    DBError DoIfStep();
    // The steps the runtime runs itself; false for every other id, which goes to the
    // dispatchers.
    bool DoOwnStep(short id, DBError& error);
    // Continues the current script after the step at index (-1: from its first step); an
    // index outside any script ends it. Nothing outside a script.
    void JumpAfterIndex(int64_t index);
    DBError DoLeaveField();
    void DoHaltStep();
    // Window, layout, object and web-viewer steps (EngineStepsWindow.cpp).
    QXWindowModel* GetLimitWindow(uint16_t calcIndex);
    DBError DoSelectWindow();
    DBError DoCloseWindow();
    DBError DoSetWindowTitle();
    virtual QXWindowModel* DoCreateWindow(const QXFileUser* fileUser, bool runOpeningScript);
    DBError GetSpecifiedWindowRect(XRect& rect, bool& specified);
    DBError DoToggleViews(QXWindowModel& window);
    DBError GetTargetLayout(QXWindowModel& calcWindow, QXWindowModel& layoutWindow, HBSerialKey<5>& layout);
    DBError DoGoToLayout(QXWindowModel& calcWindow, QXWindowModel& target, bool flag);
    DBError DoGoToObject();
    DBError DoSetWebViewer();
    DBError DoSetSelection(QXWindowModel& window);
    // The status-area (29), layout-flag (92) and zoom (97) steps the dispatcher runs.
    DBError DoStatusAreaStep(QXWindowModel& window);
    DBError DoLayoutFlagStep(QXWindowModel& window);
    DBError DoZoomStep(QXWindowModel& window);
    // Record, field and navigation steps (EngineStepsRecord.cpp).
    DBError SolveFieldSpec(DBFieldSpec& spec, const DBCursor* cursor);
    DBError DoSetField(QXWindowModel& window);
    DBError DoSetVariable();
    DBError DoGoToField(QXWindowModel& window);
    DBError DoSetNextSerialValue(QXWindowModel& window);
    DBError GetGotoValue(const long long& current, const long long& first, const long long& last, long long& target,
                         bool& exitAfterLast);
    DBError DoGoToRecord(QXWindowModel& window);
    DBError DoGoToPortalRow(QXWindowModel& window);
    DBError DoGoToRelatedRecord(QXWindowModel& window);
    DBError DoCopyRecord(bool allRecords);
    DBError DoPasteData(QXWindowModel& window);
    virtual DBError DoQuickFind(QXWindowModel& window);
    void DoPauseResume();
    // Find mode for the step that asks about the window's requests first.
    DBError EnterFindModeAsking(QXWindowModel& window);
    // Undo (option 1), redo (option 2), or else whichever of redo and undo the window can.
    virtual void DoUndoRedo(QXWindowModel& window);
    // Account and login steps (EngineStepsAccount.cpp).
    DBError OpenUserAccount(DBUserAccount& account);
    DBError DoAddAccount();
    DBError DoDeleteAccount();
    DBError DoResetAccount();
    DBError DoEnableAccount();
    DBError DoChangePassword();
    virtual DBError DoRelogin();
    virtual DBError DoChangePasswordUI(unistring& oldPassword, unistring& newPassword);
    // File and mail steps (EngineStepsFile.cpp).
    DBError DoOpenFile(bool& handled);
    DBError DoCloseFile();
    DBError InstallOnTimerScript();
    DBError DoSendMail();
    static bool FileIsServerReadable(const UniversalPath& path, void* session, bool exists);
    static bool NetFileExist(const UniversalPath& path, void* session, bool exists);
    // Asks the user for a file to open (the shell's file chooser); 1, nothing chosen, here.
    virtual DBError DoAskOpenFile(bool hidden);

protected:
    // ---- hooks the shell fills ----
    // The device's own steps; handled tells that the step reported its own outcome.
    virtual DBError DispatchStep(bool& handled);
    // The engine's step dispatcher: the step in mCurrentStep run in the target window, its
    // target field entered first where its options ask for it; 4 for an id it has no case
    // for.
    virtual DBError EngineDispatchStep();
    // The shell asks for a record number between 1 and last, starting at the number
    // given; false when the user cancels. Headless there is no one to ask.
    virtual bool SpecifyRecordNumber(long long& /*number*/, const long long& /*last*/) { return true; }
    // Draws the window again; the shell's override redraws its views after this.
    virtual void DoRefreshWindow(QXWindowModel& window);
    virtual void OnRunStateChange(bool) {}
    virtual void OnDebugStateChange() {}
    virtual void OnAbortStateChange() {}
    virtual void OnDebugCleanup() {}
    virtual bool OnStepCheck() { return false; }
    virtual void OnSetLastError() {}
    virtual void CheckError(const DBError&) {}
    virtual bool OkToPerformScript() { return true; }
    // A new-window step is about to open its window with this rectangle.
    virtual void OnWindowCreate(XRect&, bool) {}


    bool OnEngineThread() const { return std::this_thread::get_id() == mEngineThread; }
    void CollectTriggerStates(size_t first, size_t last);
    void RecomputeTriggerOnStack();
    void AppendToActiveChain(TriggerState* state);
    // The session's open file user of that identity, or null when it is gone.
    RefCountedObjPtr<QXFileUser> FindFileUser(const QXFileUser* identity) const;

    std::atomic<bool> mRunLoopActive{false};
    std::atomic<bool> mDispatched{false};
    bool mIfConditionMet = false;
    // Scratch value of the control steps' conditions.
    std::unique_ptr<DBData> mCalcResult;
    bool mIdleFilesPending = false;
    bool mWaitingForStep = false;
    uint32_t mPauseStart = 0;
    double mPauseSeconds = 0;
    std::vector<RefCountedObjPtr<ScriptStackElement>> mStack;
    RefCountedObjPtr<ScriptStackElement> mCurrentFrame;
    ScriptStep mCurrentStep;
    short mLastStepID = 0;
    DBError mLastErrorValue = 0;
    unistring mODBCErrorText;
    TriggerState* mActiveTriggerState = nullptr;
    bool mTriggerOnStack = false;

private:
    Clock mClock;
    std::thread::id mEngineThread;
};

// Empties the clipboard before the cut and copy steps put something on it.
void ClearClipboard(QXWindowModel& window);

}  // namespace Quarn
