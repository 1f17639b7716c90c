#pragma once
// The login form: an account and a password field, and for a file a row to log in as
// guest, under a bar with Cancel and Log In, shown as a screen over the window. Made by
// whoever needs a login (on any thread), asked once with promptUser; it also reads and
// writes the login saved for a file.

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace Quarn {

// The title keys of opening a file and of connecting to a host.
inline constexpr char kLoginTitleFile[] = "LoginOpeningFile";
inline constexpr char kLoginTitleConnect[] = "LoginConnect";

class AuthenticationController {
public:
    // The title is the localized text of the key; a missing label is empty. Without a
    // service id nothing is read or saved and the form is the simple one (no guest row).
    AuthenticationController(const std::string& titleKey, const std::optional<std::string>& label,
                             std::optional<std::string> guestName, std::optional<std::string> guestPassword,
                             std::optional<std::string> keychainServiceID);
    ~AuthenticationController();
    AuthenticationController(const AuthenticationController&) = delete;
    AuthenticationController& operator=(const AuthenticationController&) = delete;

    // Shows the form and waits for the user; true when the user logged in (accountName
    // and password then hold the login, saved first when saveInKeychain is set).
    bool promptUser();
    // The saved login of the service id into accountName and password; false (nothing
    // changed) without a service id or a saved login.
    bool retrieveFromKeychain();
    // Saves the login for the service id, creating or updating its item; nothing without one.
    void saveToKeychain();

    std::string title, label, accountName, password;
    std::optional<std::string> guestName, guestPassword, keychainServiceID;
    bool doLogin = false;
    bool saveInKeychain = false;

    // The form while it is shown (main thread), else null.
    GtkWidget* view() const { return mView; }

private:
    void MakeView();
    void LoginWithAccount();
    void LoginAsGuest();
    void DismissAction();

    GtkWidget* mView = nullptr;
    GtkWidget* mAccountField = nullptr;
    GtkWidget* mPasswordField = nullptr;
    bool mDone = false;
    class UIThreadRunner* mRunner = nullptr;
};

}  // namespace Quarn
