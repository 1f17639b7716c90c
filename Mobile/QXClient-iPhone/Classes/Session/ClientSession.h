#pragma once
// The shell's one session. It names itself, makes the shell's script runtime, shows the
// front window when the window list changes, and shows the engine's errors and asks its
// questions as alerts; it asks for logins, keeps the clipboard with the pasteboard and
// closes hosted files the user left idle.

#include <optional>
#include <string>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "QXUserModel/Windows/QXSession.h"

namespace Quarn {

// How one of the engine's questions is put: no alert at all (asked false, answer 1), or an
// alert with its title, text and up to three buttons (the first answers 2, the second 1,
// the third 3).
struct ConfirmQuestion {
    bool asked = false;
    std::string title, text;
    std::optional<std::string> first, second, third;
};

// How one engine error is shown: an alert with its title and text, the lost-lock question
// (Revert posts the revert step), or the field of a failed validation made active again;
// report says whether the error then becomes the script runtime's last error.
// Over the session's windows on an idle tick: each window's web viewers outside the rows in
// use are dropped when its update ends. initialise is handed to the first window's update.
class WebViewerPruner : public WindowForEachFunctor {
public:
    void operator()(QXWindowModel* window) override;
    bool initialise = true;
};

struct ErrorAlert {
    enum Kind { kNothing, kAlert, kLostLockQuestion, kBackToField, kRecordLocked };
    Kind kind = kNothing;
    std::string title, text;
    std::string holders;  // kRecordLocked: the lock holders' names
    bool report = true;
};

struct LaunchURL;
// The path a launch URL names (a file below Documents, a hosted file, a file of this
// machine); false, the path cleared, for one that names none or an open file by name.
bool MakeLaunchPath(const LaunchURL& url, UniversalPath& path);
// The login a launch URL gives: its user and password, or the password alone as both.
DBAuthenticationInfo LaunchLogin(const LaunchURL& url);

class ClientSession : public QXSession {
public:
    ClientSession();

    // The "UserName" default, else the machine's pretty host name, else its host name.
    void SetSessionName();
    ScriptRuntimeBase* CreateScriptRuntime() const override;
    // The engine's login loop asks before each attempt: the saved login of the file when
    // one may be used, else the login form (error 1 when cancelled); after a refusal the
    // reason is shown first, and an expired password is changed through the two
    // change-password alerts (their new password handed back in newPassword).
    DBError Authenticate(const DBError& lastError, unsigned long flags, const UniversalPath& path,
                         DBAuthenticationInfo& info, unistring*& newPassword) override;
    // The shell's file users and windows.
    RefCountedObjPtr<DBFileUser> CreateFileUserObject(DBFile* file, HBFile* cacheFile) override;
    QXWindowModel* CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                                      const XRect* rect) const override;
    QXWindowModel* CreateWindowObject(const QXWindowModel& source, const HBAbstractKey& layout,
                                      const unistring* name, const XRect* rect) const override;
    // A session without a window leaves no saved session: nothing is written and the
    // answer is 0; otherwise the session's own saving.
    DBError SaveForHibernation() override;
    // Shows the front window: the main thread's selectTopWindow, waited for.
    void OnWindowListChange() const override;
    // What the error shows, read from its code, what it carries and the script runtime's
    // state; nothing at all for 0 and for errors captured by a script.
    ErrorAlert DescribeError(const DBError& error) const;
    void HandleError(const DBError& error) const override;
    // A file another file refers to could not be opened: an external SQL source's error is
    // shown and answered; 825 becomes the script's last error; any other is shown and the
    // user is asked for the file through the file browser: the one picked is opened in its
    // place, 100 when none is. On the main thread 1 at once.
    DBError OpenFileUserFailed(const DBError& error, const HBAbstractKey& reference, const DBFileUser& referencing,
                               RefCountedObjPtr<DBFileUser>& out) override;
    // Opens the file with a window (its window brought forward when it has one) under a
    // progress task; null, the error shown, when it cannot be opened.
    QXWindowModel* OpenFileWithWindow(const UniversalPath& path, const DBAuthenticationInfo& login);
    // Opens what a launch URL names (with its login) with a window; a script URL's script
    // is then called with its parameter and variables once the user agrees. A URL that
    // cannot be read is shown as a file that cannot be opened; null without a window.
    QXWindowModel* OpenFileWithWindow(const std::string& url);
    // ---- the clipboard and the system pasteboard ----
    bool PutTextToScrap(const Text& text, const DBFileUser* source, int encoding) override;
    // The clipboard onto the pasteboard: a picture as PNG (from PNG or GIF) or JPEG (from
    // TIFF, BMP or JPEG), anything else as text.
    void UpdatePasteboard();
    // The pasteboard into the clipboard when another program changed it: a picture as a
    // container with its size, its PNG bytes when it came as PNG, and a JPEG; else its text
    // with every line break a carriage return.
    void SyncWithPasteboard();
    int32_t GetPasteboardChangeCount() const { return mPasteboardChangeCount; }

    // The question's alert, read from the code and the script runtime's state.
    ConfirmQuestion DescribeConfirmation(const DBError& question) const;
    // 1 go on (the second button), 2 the first button (No, Cancel), 3 the third; 1 without
    // asking for a code that asks nothing.
    int ConfirmActionChoice(const DBError& question) const override;
    bool ConfirmAction(const DBError& question) const override { return ConfirmActionChoice(question) == 1; }
    // The base's idle work, then every third tick the web viewers off screen are dropped and
    // on two ticks of three the web views are told their update ended.
    void OnIdle(bool inModalState) override;
    // On a memory warning: the chart renderer's caches would be flushed; charts on layouts
    // are a later part of the shell, so there is nothing to flush yet.
    void PurgeMemoryCaches() {}
    // Every tick: a hosted file whose host set an idle time-out is warned (a close request
    // the user may refuse) once the user has been idle to within kIdleWarningLead seconds
    // of it, and disconnected once idle more than kIdleWarningLead seconds past it; the
    // first disconnected file's host is named in a message unless a warning came in the
    // same tick. Idleness is the engine's seconds since the last user activity.
    void ProcessIdleTimeOuts();
    enum : unsigned long { kIdleWarningLead = 30, kIdleQuietSeconds = 565 };

private:
    int32_t mPasteboardChangeCount = 0;
};

}  // namespace Quarn
