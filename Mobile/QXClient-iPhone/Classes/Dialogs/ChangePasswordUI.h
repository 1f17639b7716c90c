#pragma once
// Asks for a new password in two alerts: the old and the new password, then the new one
// once more. From any thread; the alerts run on the main thread.

#include <string>

namespace Quarn {

class ChangePasswordUI {
public:
    // What requestNewPassword answers.
    enum : int { kEntered = 0, kCancelled = 1, kMismatch = 2 };

    ChangePasswordUI(std::string userName, std::string oldPassword, std::string newPassword);

    // kEntered with oldPassword and newPassword set to what was typed; kCancelled when
    // either alert was cancelled; kMismatch when the new password and its verification
    // differ (both left as given).
    int requestNewPassword();

    std::string userName, oldPassword, newPassword;
};

}  // namespace Quarn
