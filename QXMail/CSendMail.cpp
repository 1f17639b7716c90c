#include "QXMail/CSendMail.h"

#include "QXMail/SMTPSession.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

std::string UTF8(const unistring& text) {
    std::string out;
    text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
    return out;
}

}  // namespace

Error CSendMailBase::ErrorForResult(int result) {
    switch (result) {
        case CSMTPSession::kOK: return Error(0);
        case CSMTPSession::kSASLFailed: return Error(1507);
        case CSMTPSession::kAuthRefused530: return Error(1504);
        case CSMTPSession::kNoConnection: return Error(1502);
        case CSMTPSession::kAuthRefused535: return Error(1501);
        case CSMTPSession::kTLSFailed: return Error(1503);
        default: return Error(1506);
    }
}

short CSendMailBase::AuthenticationType(short authentication) {
    switch (authentication) {
        case 1: return 0;
        case 2: return 3;
        case 3: return 5;
        default: return 1;
    }
}

int CSendMailBase::smtpCallback(unsigned long, unsigned long, void* context) {
    if (!context) return 0;
    Task* task = static_cast<Task*>(context);
    return task->Continue(task->mCurrent.load()) ? 0 : -1;
}

Error CSendMailBase::SendMailViaSMTP(Task* task, const unistring& envelopeIdentifier, const unistring& to,
                                     const unistring& cc, const unistring& bcc, const unistring& subject,
                                     const unistring& message, const UniversalPath& attachment,
                                     const unistring& fromName, const unistring& fromAddress,
                                     const unistring& replyTo, const unistring& server, long port, short security,
                                     short authentication, const unistring* userName,
                                     const unistring* password) const {
    std::string user = userName ? UTF8(*userName) : std::string();
    std::string secret = password ? UTF8(*password) : std::string();
    int result = CSendMail::SendMailViaSMTP(
        UTF8(envelopeIdentifier), UTF8(to), UTF8(cc), UTF8(bcc), UTF8(subject), UTF8(message),
        UTF8(attachment.GetCommandLineFormat()), UTF8(attachment.mName), UTF8(fromName), UTF8(fromAddress),
        UTF8(replyTo), UTF8(server), port, security, AuthenticationType(authentication), user, secret,
        smtpCallback, task, mTimeouts);
    return ErrorForResult(result);
}

int CSendMail::SendMailViaSMTP(const std::string& envelopeIdentifier, const std::string& to, const std::string& cc,
                               const std::string& bcc, const std::string& subject, const std::string& message,
                               const std::string& attachmentPath, const std::string& attachmentName,
                               const std::string& fromName, const std::string& fromAddress,
                               const std::string& replyTo, const std::string& server, long port, short security,
                               short authenticationType, const std::string& userName, const std::string& password,
                               CMail::ProgressCallback callback, void* context, const CMail::Timeouts& timeouts) {
    CMail mail(envelopeIdentifier, fromAddress, fromName, server, port, security, authenticationType, userName,
               password, callback, context);
    mail.SetTimeouts(timeouts);
    mail.AddToRecipients(to);
    mail.AddCcRecipients(cc);
    mail.AddBccRecipients(bcc);
    mail.AddReplyRecipients(replyTo);
    mail.AddBody(message);
    mail.AddAttachment(attachmentPath, attachmentName);
    mail.SetSubject(subject);
    return mail.Send();
}

Error CSendMailBase::SendMailViaEmailClient(const unistring&, const unistring&, const unistring&, const unistring&,
                                            const unistring&, const UniversalPath&, bool) const {
    return Error(3);
}

}  // namespace Quarn
