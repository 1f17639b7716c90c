#pragma once
// Shows the host's requests to the user, one close alert at a time: close requests wait
// grouped by host (the smallest host id first), plain messages in arrival order. The
// lookups and the flags the answer sets are engine work; only the alert is the main
// thread's, which posts the answer back. An unanswered close alert closes after 30
// seconds.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBNotifyPkg.h"

namespace Quarn {

class ClientFileUser;
class InputAlertView;
class QXSession;

struct NotificationInfo {
    unsigned long fileID = 0;
    DBNotifyPkg package;
    bool closeAll = false;
};

class MessageDialogHandler {
public:
    static constexpr float kAlertTimeout = 30;

    MessageDialogHandler() = default;
    MessageDialogHandler(const MessageDialogHandler&) = delete;
    MessageDialogHandler& operator=(const MessageDialogHandler&) = delete;
    ~MessageDialogHandler();

    // Engine thread. A file without a host connection is ignored.
    void addCloseNotification(ClientFileUser& file, const DBNotifyPkg& package, bool closeAll);
    void addMessageNotification(ClientFileUser& file, const DBNotifyPkg& package);
    // Forgets the file's host (the file user is going).
    void remove(ClientFileUser& file);
    // Engine thread: shows the next alert waiting, unless a close alert is up.
    void updateAlertView();
    // The user's answer to an alert (main thread): hostID 0 for a message.
    void alertDidDismiss(unsigned long hostID, int button);

    // The session the requests' files are looked up in (the application's when unset),
    // and where engine work goes from the main thread (the engine thread when unset).
    void SetSession(QXSession* session) { mSession = session; }
    void SetEnginePoster(std::function<void(std::function<void()>)> post) { mPostToEngine = std::move(post); }
    // Seconds an alert waits for an answer before its time-out button answers (tests
    // shorten it).
    void SetAlertTimeout(float seconds) { mAlertTimeout = seconds; }
    bool IsCloseAlertUp() const;
    size_t WaitingHosts() const;

private:
    struct Prepared {
        std::string title, message;
        std::optional<std::string> cancel;
        std::vector<std::string> others;
        unsigned long hostID = 0;
        int timeoutButton = 0;
    };
    QXSession* Session() const;
    // Under the lock: the next alert to show, if any.
    std::optional<Prepared> PrepareNext();
    void Present(const Prepared& alert);
    void ApplyAnswer(unsigned long hostID, int button);
    void PostToEngine(std::function<void()> work);

    mutable std::mutex mLock;
    std::map<unsigned long, std::vector<NotificationInfo>> closeNotifications;  // guarded by mLock
    std::vector<NotificationInfo> messageList;                                  // guarded by mLock
    bool closeAlertIsUp = false;                                                // guarded by mLock
    QXSession* mSession = nullptr;
    std::function<void(std::function<void()>)> mPostToEngine;
    float mAlertTimeout = kAlertTimeout;
};

}  // namespace Quarn
