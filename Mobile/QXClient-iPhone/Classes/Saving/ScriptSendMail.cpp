/*
 * Lets the user edit a message in a composer over the window and hands the result to the
 * platform's mail submission. SendMailViaEmailClient fills the composer, waits for it to close and
 * copies the edited fields out on the main thread. Submit then builds the message from that copy
 * and sends it, without touching the screen. Closing without sending answers 1, having no means to
 * send or show answers 3, and a failed submission answers -1 with a text.
 */
#include "Mobile/QXClient-iPhone/Classes/Saving/ScriptSendMail.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/ModalScreen.h"
#include "Platform/UI/Format.h"
#include "Platform/UI/MailComposer.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Screens.h"
#include "QXMail/CMail.h"
#include "QXMail/MailHeaders.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {

namespace {

constexpr int kCancelled = 1;
constexpr int kUnavailable = 3;
constexpr int kFailed = -1;

// The failure, carrying what went wrong for the alert to say.
Error NotSent(const std::string& why) {
    // The code is the same for each failure; the reason goes into the localized "MailNotSent"
    // text.
    Error error(kFailed);
    error.Set(ErrorString(kFailed, GetUnistringValue(
                                       Platform::UI::FormatText(Platform::UI::LocalizedString("MailNotSent"), {why}))));
    return error;
}

// Opening the file is the test itself, so it covers a missing file and missing rights alike.
bool Readable(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

}  // namespace

// Addresses are checked before anything is submitted, so one bad entry among several stops the
// message for all recipients.
Error ScriptSendMail::Submit(const Composed& composed) {
    CMail mail("", "", "", "", 0, 0, 0, "", "");
    std::vector<std::string> envelope;
    const std::string* const lists[3] = {&composed.to, &composed.cc, &composed.bcc};
    for (int which = 0; which < 3; ++which)
        for (const std::string& piece : Platform::UI::SplitAddresses(*lists[which])) {
            MailHeaders::Mailbox mailbox;
            // An address the message could not carry sends nothing.
            if (!MailHeaders::ParseEntry(piece, mailbox) || mailbox.address.empty())
                return NotSent(Platform::UI::FormatText(Platform::UI::LocalizedString("MailBadAddress"), {piece}));
            // The envelope takes the bare address, while the message lists below keep the entry as
            // typed, with a display name if it has one.
            envelope.push_back(mailbox.address);
            if (which == 0) mail.AddToRecipients(piece);
            else if (which == 1) mail.AddCcRecipients(piece);
            else mail.AddBccRecipients(piece);
        }
    if (envelope.empty()) return NotSent(Platform::UI::LocalizedString("MailNoRecipient"));
    mail.SetSubject(composed.subject);
    mail.AddBody(composed.body);
    // A file that cannot be read goes unmentioned; the message is sent without it.
    if (!composed.attachmentPath.empty() && Readable(composed.attachmentPath)) {
        // The recipient sees only the last part: "/a/b/Report.pdf" is attached as "Report.pdf",
        // and its type is derived from that name.
        const size_t slash = composed.attachmentPath.rfind('/');
        const std::string name =
            slash == std::string::npos ? composed.attachmentPath : composed.attachmentPath.substr(slash + 1);
        mail.AddAttachment(composed.attachmentPath, name, Platform::UI::AttachmentType(name));
    }
    std::string why;
    const int result =
        Platform::UI::SubmitMessage(envelope, [&mail](int descriptor) { return mail.WriteMime(descriptor) == 0; }, &why);
    return result == 0 ? Error(0) : NotSent(why);
}

Error ScriptSendMail::SendMailViaEmailClient(const unistring& to, const unistring& cc, const unistring& bcc,
                                             const unistring& subject, const unistring& message,
                                             const UniversalPath& attachment, bool) const {
    if (!Platform::UI::HasSubmissionProgram()) return Error(kUnavailable);
    Platform::UI::MailComposer::Message start;
    start.to = StringWithUnistring(to);
    start.cc = StringWithUnistring(cc);
    start.bcc = StringWithUnistring(bcc);
    start.subject = StringWithUnistring(subject);
    start.body = StringWithUnistring(message);
    if (attachment.IsValid() && !attachment.mName.empty())
        start.attachmentPath = StringWithUnistring(attachment.GetCommandLineFormat());

    // A screen still up over the window gets a short while to go.
    bool busy = true;
    (void)WaitForChildModalViewControllerDismissal([&busy] {
        // The overlay's state is read on the main thread; the value from the last look decides
        // after the wait.
        PerformOnMainThread([&busy] { busy = OverlayIsBusy(); }, true);
        return busy;
    });
    if (busy) return Error(kUnavailable);

    std::shared_ptr<Platform::UI::MailComposer> composer;
    Platform::UI::WindowOverlay* shownIn = nullptr;
    bool send = false;
    const bool closed = RunModalScreen([&](Platform::UI::WindowOverlay& overlay, std::function<void()> done) {
        composer = std::make_shared<Platform::UI::MailComposer>(start);
        // Both ways of closing arrive here; send keeps which one it was, and done ends the modal
        // wait.
        composer->onFinish = [&send, done](bool sending) {
            send = sending;
            done();
        };
        overlay.Present(composer->widget(), true);
        shownIn = &overlay;
        return true;
    });
    Composed composed;
    PerformOnMainThread([&] {
        if (!composer) return;
        // The callback refers to the local send, so it is cut off before this function can return.
        composer->onFinish = nullptr;
        if (send) {
            // The fields are read before the composer is dismissed and released, and all of it
            // happens on the main thread, where its widget belongs.
            const Platform::UI::MailComposer::Message edited = composer->message();
            composed = {edited.to, edited.cc, edited.bcc, edited.subject, edited.body, edited.attachmentPath};
        }
        if (shownIn) shownIn->Dismiss(composer->widget());
        composer.reset();
    }, true);
    // shownIn tells two failures apart: set, the composer was up and ended without an answer,
    // which counts as cancelled; null, it was never presented.
    if (!closed) return Error(shownIn ? kCancelled : kUnavailable);
    if (!send) return Error(kCancelled);
    return Submit(composed);
}

}  // namespace Quarn
