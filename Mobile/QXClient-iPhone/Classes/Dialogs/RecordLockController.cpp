#include "Mobile/QXClient-iPhone/Classes/Dialogs/RecordLockController.h"

#include <gtk/gtk.h>

#include <utility>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBMesg.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Format.h"
#include "Platform/UI/Texts.h"

namespace Quarn {

using Platform::UI::LocalizedString;

namespace {

std::string FieldText(GtkWidget* field) {
    std::string text;
    if (field) PerformOnMainThread([&] { text = gtk_editable_get_text(GTK_EDITABLE(field)); }, true);
    return text;
}

}  // namespace

RecordLockController::RecordLockController(std::string message, std::string localUserName, std::string conflictUserName,
                                           const DBError& error, Sender sender)
    : mAlertMessage(std::move(message)), mLocalSessionName(std::move(localUserName)),
      mRemoteSessionName(std::move(conflictUserName)), mError(error), mSender(std::move(sender)) {}

RecordLockController::Sender RecordLockController::LockManagerSender(const DBFileUser& fileUser) {
    const DBFileUser* file = &fileUser;
    return [file](const DBLockError& conflict, uint32_t kind, const DBNotifyPkg& package) {
        if (DBLockMgr* manager = DBLockMgr::GetLockMgr()) (void)manager->NotifyOfConflict(*file, conflict, kind, package);
    };
}

size_t RecordLockController::MessageLength(const std::string& text) { return GetUnistringValue(text).size(); }

bool RecordLockController::isMessageTooLong(const std::string& text) { return MessageLength(text) > kMaxMessageLength; }

void RecordLockController::showRecordLockedAlert() {
    InputAlertView alert(LocalizedString("RecordLocked"), mAlertMessage, std::nullopt,
                         {LocalizedString("SendMessage"), LocalizedString("OK")});
    alert.buttonsAreWide = true;
    if (RunModalAlert(alert) == 0) onAlertSendMessage();
}

void RecordLockController::onAlertSendMessage() {
    // The sheet: the holders' names in its heading, the text typed below; a text over the
    // limit is refused and offered again as typed.
    std::string text;
    for (;;) {
        InputAlertView sheet(Platform::UI::FormatText(LocalizedString("SendMessageTo"), {mRemoteSessionName}), "",
                             LocalizedString("Cancel"), {LocalizedString("SendMessage")});
        GtkWidget* field = sheet.addTextFieldWithValue(text, "");
        const int answer = RunModalAlert(sheet);
        text = FieldText(field);
        if (answer != 1) return;  // cancelled: nothing is sent
        if (!isMessageTooLong(text)) break;
        InputAlertView tooLong(LocalizedString("Error"),
                               Platform::UI::FormatText(LocalizedString("ErrorMessageTooLong"),
                                                        {int(kMaxMessageLength), int(MessageLength(text))}),
                               LocalizedString("OK"), {});
        RunModalAlert(tooLong);
    }
    onSendMsg(text);
}

void RecordLockController::onSendMsg(const std::string& text) {
    DBLockError conflict(0);
    if (!conflict.Retrieve(mError) || !mSender) return;
    DBNotifyPkg package;
    package.mSenderName = GetUnistringValue(mLocalSessionName);
    package.mMessage = GetUnistringValue(text);
    mSender(conflict, DBLockMgr::IsTableLock(conflict) ? uint32_t(kDBAttnTableMessage) : uint32_t(kDBAttnMessage),
            package);
}

}  // namespace Quarn
