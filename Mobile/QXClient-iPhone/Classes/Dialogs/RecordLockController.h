#pragma once
// The alert shown when another user holds the lock an edit needed: "Send Message" opens a
// sheet where the user types up to 300 characters (UTF-16 units), which go to the lock's
// holders with this session's user name as the sender; "OK" ends the matter. Any thread:
// the alerts wait as RunModalAlert does, and the message is sent on the calling thread
// (the engine thread, where the session handles errors).

#include <cstdint>
#include <functional>
#include <string>

#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBFileUser;

class RecordLockController {
public:
    static constexpr size_t kMaxMessageLength = 300;
    // Sends the package to the conflict's holders with the message kind (16 for a record,
    // 32 for a table).
    using Sender = std::function<void(const DBLockError& conflict, uint32_t kind, const DBNotifyPkg& package)>;

    // The message the session composed (empty when none), this session's user name, the
    // holders' names and the error that carried the conflict.
    RecordLockController(std::string message, std::string localUserName, std::string conflictUserName,
                         const DBError& error, Sender sender);

    // The lock manager's sender for conflicts met in the file user's file.
    static Sender LockManagerSender(const DBFileUser& fileUser);

    // The alert, then the sheet when asked for; returns once all is done.
    void showRecordLockedAlert();

    // Whether the text is over the limit, counted in UTF-16 units.
    static bool isMessageTooLong(const std::string& text);
    static size_t MessageLength(const std::string& text);

private:
    void onAlertSendMessage();
    void onSendMsg(const std::string& text);

    std::string mAlertMessage;
    std::string mLocalSessionName;
    std::string mRemoteSessionName;
    DBError mError;
    Sender mSender;
};

}  // namespace Quarn
