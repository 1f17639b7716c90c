#pragma once
// The shell's script runtime: the engine's runtime, with the shell's "dispatched" mark (a
// step is on its way from the main thread to the engine thread), an idle step that runs
// only on the engine thread outside modal states, and an abort usable from the main
// thread, and the change-password alerts. The device's other steps are not here yet: they
// answer "not handled".

#include <atomic>

#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

class ScriptRuntime : public EngineScriptRuntime {
public:
    // A new password typed twice differently.
    enum : int { kPasswordsDiffer = 218 };

    explicit ScriptRuntime(QXSession& session) : EngineScriptRuntime(session) {}

    void SetDispatched(bool dispatched) { mDispatched.store(dispatched); }
    bool IsDispatched() const { return mDispatched.load(); }
    // Busy in the shell's sense: dispatched, running a script or about to start one.
    bool IsBusy() const { return IsDispatched() || IsRunning() || IsStartPending(); }

    void OnIdle() override;
    // Off the engine thread: suspends the run loop and raises the engine thread's task
    // handler's cancel flag; on it, the engine's abort.
    void AbortScript() override;

    // The two change-password alerts for the account: 0 with both passwords set to what
    // was typed, 1 cancelled, 218 the new password and its verification differ.
    static DBError InvokeChangePasswordUI(const unistring& account, unistring& oldPassword, unistring& newPassword);
    // The Change Password step's alerts, for the account the script's file is open with.
    DBError DoChangePasswordUI(unistring& oldPassword, unistring& newPassword) override;

    // Help, which the device shows in a later part of the shell: refused for now.
    DBError DoHelp();
    // From the activity shield (main thread): a running script that the user may stop
    // stops after its step, and the next idle step asks whether to abort it.
    void RequestAbort();
    // Runs an abort asked for from the interface; engine thread, at the idle step.
    void AbortIfNeeded();
    void OnRunStateChange(bool resumed) override;
    // The device's steps: show quick find puts the quick-find bar up.
    DBError DispatchStep(bool& handled) override;
    // A quick find whose step holds no calculation (the quick-find bar's, or a bare step)
    // searches the window's quick-find text; on a found set the bar goes.
    DBError DoQuickFind(QXWindowModel& window) override;
    void SetWaitingForDrawing(bool waiting) { mWaitingForDrawing.store(waiting); }
    bool IsWaitingForDrawing() const { return mWaitingForDrawing.load(); }
    // Whether the windows may apply their changes at this tick: always outside a script,
    // and while one runs only when a redraw is awaited, or asked for while the shown
    // window is not frozen.
    bool AllowDrawing(bool wanted) const;

private:
    std::atomic<bool> mDispatched{false};
    std::atomic<bool> mWaitingForDrawing{false};
    std::atomic<bool> mAbortRequested{false};
    std::atomic<bool> mAbortFromInterface{false};
};

}  // namespace Quarn
