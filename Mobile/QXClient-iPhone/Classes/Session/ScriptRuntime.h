#pragma once
// The shell's script runtime: the engine's runtime with the device's steps (windows,
// files, the quick-find bar, menus, the cache), the shell's "dispatched" mark (a step is on
// its way from the main thread to the engine thread), an idle step that runs only on the
// engine thread outside modal states, an abort usable from the main thread, the error
// confirmation, the record-number prompt, the change-password alerts and the gate that
// holds the windows' drawing while a script runs.
//
// Threads: the five flags are atomics, as the main thread sets and reads them while the
// engine thread runs the script.

#include <atomic>
#include <string>

#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

class ClientWindow;

class ScriptRuntime : public EngineScriptRuntime {
public:
    // A new password typed twice differently.
    enum : int { kPasswordsDiffer = 218, kWrongPassword = 213 };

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

    // The Send Mail step through the device's sender: the mail composer, or SMTP where
    // the step's options ask for it.
    DBError DoSendMail();
    // Help, shown in the in-app web browser while the engine thread waits; a page handed to
    // the desktop's browser (or the application ending) halts the script.
    DBError DoHelp();
    // The help page's address: the localized "Help-iPhone", unless a test set another.
    static std::string HelpAddress();
    static void SetHelpAddressForTesting(const std::string& address);
    // From the activity shield (main thread): a running script that the user may stop
    // stops after its step, and the next idle step asks whether to abort it.
    void RequestAbort();
    // Runs an abort asked for from the interface; engine thread, at the idle step.
    void AbortIfNeeded();
    void OnRunStateChange(bool resumed) override;
    // The device's steps by id (a disabled step's negative id taken as positive); 3 for
    // the steps the device declines, 4 for every step the engine's dispatcher runs.
    DBError DispatchStep(bool& handled) override;
    // Asks about an error that stops the script: false aborts it.
    void CheckError(const DBError& error) override;
    // The go-to-record prompt: a number from 1 to maximum, asked again until it is one;
    // false when cancelled, the number then left as it was typed.
    bool SpecifyRecordNumber(long long& value, const long long& maximum) override;
    // Redraws the window, then holds the script until the shown window has been drawn.
    void DoRefreshWindow(QXWindowModel& window) override;
    void DoRunLoop() override;
    // The open-file step without a file, and step 118: the file and host browser asks for
    // a file, which then opens with a window; 1 when none is chosen.
    DBError DoAskOpenFile(bool hidden) override;
    // Open URL: the step's address, asked for unless the step runs without dialog (1 when
    // not confirmed); files of the system's own addresses open with a window, other
    // addresses go to the in-app web browser, which is not in the shell yet (3).
    DBError DoOpenURL();
    // Dial phone: the number handed as a "tel:" address to the desktop's handler, which
    // halts the script; 1 not confirmed, 5 no number or no handler.
    DBError DoDialPhone();
    // Import records, without dialog only (else 3); the error reported to the session.
    void DoImport(QXWindowModel& window);
    // The custom dialog of the running step; its closing button becomes the last message
    // choice. 5 when the step stores nothing to show.
    DBError DoShowCustomDialog(bool& handled);
    bool IsWindowFrozen() const { return mWindowFrozen.load(); }
    bool IsAbortRequested() const { return mAbortRequested.load(); }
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
    std::atomic<bool> mWindowFrozen{false};

    void DoAdjustWindow(ClientWindow& window);
    void DoScrollWindow(ClientWindow& window);
    void DoUseSystemFormats(ClientWindow& window);
    void DoShowQuickFind(ClientWindow& window);
    DBError DoInstallMenuSet(ClientWindow& window);
};

}  // namespace Quarn
