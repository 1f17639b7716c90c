#include "Mobile/QXClient-iPhone/Classes/Session/MessageDialogHandler.h"

#include <glib.h>

#include "DBEngine/Sessions/DBFile.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientFileUser.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Platform/UI/Texts.h"

namespace Quarn {

namespace {

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

// One alert on screen with its own delegate: the time-out answers its button, the answer
// goes to the handler, and the alert is let go once its dismissal has finished.
class NotificationAlert : public ModalAlertDelegate {
public:
    NotificationAlert(MessageDialogHandler& handler, unsigned long hostID, float timeout, int timeoutButton)
        : ModalAlertDelegate(timeout, timeoutButton), alertedHostId(hostID), mHandler(handler) {}
    void alertViewWillDismissWithButtonIndex(InputAlertView& alert, int index) override {
        ModalAlertDelegate::alertViewWillDismissWithButtonIndex(alert, index);
        mHandler.alertDidDismiss(alertedHostId, index);
        g_idle_add(+[](gpointer d) -> gboolean {
            delete static_cast<NotificationAlert*>(d);
            return G_SOURCE_REMOVE;
        }, this);
    }
    std::unique_ptr<InputAlertView> view;
    unsigned long alertedHostId;

private:
    MessageDialogHandler& mHandler;
};

}  // namespace

MessageDialogHandler::~MessageDialogHandler() = default;

QXSession* MessageDialogHandler::Session() const {
    if (mSession) return mSession;
    return gAppDelegate ? gAppDelegate->clientSession() : nullptr;
}

void MessageDialogHandler::PostToEngine(std::function<void()> work) {
    if (mPostToEngine) return mPostToEngine(std::move(work));
    if (gAppDelegate && gAppDelegate->engineThread()) return gAppDelegate->engineThread()->Post(std::move(work));
    work();
}

bool MessageDialogHandler::IsCloseAlertUp() const {
    std::scoped_lock lock(mLock);
    return closeAlertIsUp;
}

size_t MessageDialogHandler::WaitingHosts() const {
    std::scoped_lock lock(mLock);
    return closeNotifications.size();
}

void MessageDialogHandler::addCloseNotification(ClientFileUser& file, const DBNotifyPkg& package, bool closeAll) {
    RCConnection* connection = file.GetHostConnection();
    if (!connection) return;
    {
        std::scoped_lock lock(mLock);
        file.SetFlag(0x4, true);
        closeNotifications[connection->mId].push_back({file.GetFileID(), package, closeAll});
    }
    updateAlertView();
}

void MessageDialogHandler::addMessageNotification(ClientFileUser& file, const DBNotifyPkg& package) {
    {
        std::scoped_lock lock(mLock);
        messageList.push_back({file.GetFileID(), package, false});
    }
    updateAlertView();
}

void MessageDialogHandler::remove(ClientFileUser& file) {
    RCConnection* connection = file.GetHostConnection();
    if (!connection) return;
    std::scoped_lock lock(mLock);
    closeNotifications.erase(connection->mId);
}

std::optional<MessageDialogHandler::Prepared> MessageDialogHandler::PrepareNext() {
    if (closeAlertIsUp) return std::nullopt;
    QXSession* session = Session();
    while (!closeNotifications.empty()) {
        auto entry = closeNotifications.begin();
        const NotificationInfo& first = entry->second.front();
        auto* file = session ? dynamic_cast<ClientFileUser*>(session->GetFileUserFromID(uint32_t(first.fileID))) : nullptr;
        RCConnection* connection = file ? file->GetHostConnection() : nullptr;
        if (!connection) {
            // The file went, or lost its host, while it waited: no alert for it.
            closeNotifications.erase(entry);
            continue;
        }
        std::string names;
        if (first.closeAll) {
            const auto files = session->GetFileUserListCopy();
            for (size_t i = 0; i < files.size() && i < 4; ++i) {
                auto* other = dynamic_cast<ClientFileUser*>(files[i].Get());
                if (!other || other->GetHostConnection() != connection) continue;
                if (!names.empty()) names += "\n";
                names += StringWithUnistring(other->GetDisplayName());
            }
            if (files.size() > 4) names += "\n...";
        } else {
            names = StringWithUnistring(file->GetDisplayName());
        }
        const std::string files = FormatWithValue(L("FilesToClose"), names);
        const std::string sender = StringWithUnistring(first.package.mSenderName);
        Prepared alert;
        if (!first.package.mMessage.empty()) {
            alert.title = FormatWithValue(L("MessageFromUser"), sender);
            alert.message = StringWithUnistring(first.package.mMessage) + "\n" + files;
        } else {
            alert.title = FormatWithValue(L("CloseFileFromUser"), sender);
            alert.message = files;
        }
        alert.cancel = L("Cancel");
        alert.others = {L("CloseNow")};
        alert.hostID = entry->first;
        alert.timeoutButton = 1;
        closeAlertIsUp = true;
        return alert;
    }
    while (!messageList.empty()) {
        const NotificationInfo message = messageList.front();
        messageList.erase(messageList.begin());
        if (message.package.mMessage.empty()) continue;
        Prepared alert;
        alert.title = FormatWithValue(L("MessageFromUser"), StringWithUnistring(message.package.mSenderName));
        alert.message = StringWithUnistring(message.package.mMessage);
        alert.others = {L("OK")};
        alert.timeoutButton = 0;
        return alert;
    }
    return std::nullopt;
}

void MessageDialogHandler::updateAlertView() {
    std::optional<Prepared> next;
    {
        std::scoped_lock lock(mLock);
        next = PrepareNext();
    }
    if (!next) return;
    const Prepared alert = *next;
    PerformOnMainThread([this, alert] { Present(alert); }, true);
}

void MessageDialogHandler::Present(const Prepared& prepared) {
    auto* alert = new NotificationAlert(*this, prepared.hostID, mAlertTimeout, prepared.timeoutButton);
    alert->view = std::make_unique<InputAlertView>(prepared.title, prepared.message, prepared.cancel, prepared.others);
    alert->view->delegate = alert;
    alert->presentAlertView(*alert->view);
}

void MessageDialogHandler::alertDidDismiss(unsigned long hostID, int button) {
    PostToEngine([this, hostID, button] { ApplyAnswer(hostID, button); });
}

void MessageDialogHandler::ApplyAnswer(unsigned long hostID, int button) {
    if (hostID != 0) {
        std::scoped_lock lock(mLock);
        QXSession* session = Session();
        auto entry = closeNotifications.find(hostID);
        if (entry != closeNotifications.end() && session) {
            const std::vector<NotificationInfo>& requests = entry->second;
            if (button == 0) {
                for (const NotificationInfo& request : requests)
                    if (auto* file = dynamic_cast<QXFileUser*>(session->GetFileUserFromID(uint32_t(request.fileID))))
                        file->SetFlag(0x4, false);
            } else if (requests.front().closeAll) {
                for (const auto& held : session->GetFileUserListCopy())
                    if (auto* file = dynamic_cast<ClientFileUser*>(held.Get()))
                        if (file->GetHostConnection() && file->GetHostConnection()->mId == hostID)
                            file->SetFlag(0x1, true);
            } else {
                for (const NotificationInfo& request : requests)
                    if (auto* file = dynamic_cast<QXFileUser*>(session->GetFileUserFromID(uint32_t(request.fileID))))
                        file->SetFlag(0x1, true);
            }
            closeNotifications.erase(entry);
        }
        closeAlertIsUp = false;
    }
    updateAlertView();
}

}  // namespace Quarn
