#pragma once
// The SMTP path of the Send Mail step: the step's texts made UTF-8, one message built and
// sent, and the outcome as the step's error (1501 to 1507).

#include <string>

#include "QXMail/CMail.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class DBCursor;
class DBData;
class QXMailOptions;
class QXWindowModel;
class Task;
class unistring;
class UniversalPath;

class CSendMailBase {
public:
    virtual ~CSendMailBase() = default;

    // Sends one message over SMTP. authentication is the step's choice: 1 none, 2 clear-
    // text password, 3 CRAM-MD5, other values any mechanism the server offers. Null user
    // name and password pointers stand for empty texts. The task, when given, can stop the
    // transfer of the message data.
    virtual Error SendMailViaSMTP(Task* task, const unistring& envelopeIdentifier, const unistring& to,
                                  const unistring& cc, const unistring& bcc, const unistring& subject,
                                  const unistring& message, const UniversalPath& attachment,
                                  const unistring& fromName, const unistring& fromAddress, const unistring& replyTo,
                                  const unistring& server, long port, short security, short authentication,
                                  const unistring* userName, const unistring* password) const;

    // The device's mail client; there is none without the shell (3).
    virtual Error SendMailViaEmailClient(const unistring& to, const unistring& cc, const unistring& bcc,
                                         const unistring& subject, const unistring& message,
                                         const UniversalPath& attachment, bool withDialog) const;

    // ---- the Send Mail step ----
    // Built with the user model, whose windows and calculations they read; the mail
    // library itself never calls them.
    // One message for the window's current record, or one per record of its found set,
    // over SMTP (with a task that carries the user's cancel) or through the mail client.
    Error DoSendMail(const QXMailOptions& options, QXWindowModel& window, bool withDialog) const;
    Error _DoSendMail(Task* task, const QXMailOptions& options, QXWindowModel& window, bool withDialog) const;
    // Calculation index of the options on the record (and portal row); an undefined one
    // gives an empty value and no error.
    Error SolveCalculation(DBData& value, short index, const QXMailOptions& options, QXWindowModel& window,
                           const DBCursor& record, short repetition, bool flag, const DBCursor* portal) const;
    // The calculation's text on the record, or, collecting, its texts over the whole found
    // set joined by ";" (empty values kept); the first error stops the walk.
    Error GetStringValueFromCalc(QXWindowModel& window, const DBCursor& record, const DBCursor* portal, bool collect,
                                 unistring& text, short index, const QXMailOptions& options) const;

    // The progress callback of the transfer: -1 when the context task was stopped.
    static int smtpCallback(unsigned long current, unsigned long total, void* context);

    // The step's error for a result of the SMTP session.
    static Error ErrorForResult(int result);
    // The message's authentication type for the step's choice.
    static short AuthenticationType(short authentication);

    // Network waits of the sessions this sender opens.
    CMail::Timeouts mTimeouts;
};

class CSendMail {
public:
    // Builds the message from UTF-8 texts, sends it and answers the session's result.
    static int SendMailViaSMTP(const std::string& envelopeIdentifier, const std::string& to, const std::string& cc,
                               const std::string& bcc, const std::string& subject, const std::string& message,
                               const std::string& attachmentPath, const std::string& attachmentName,
                               const std::string& fromName, const std::string& fromAddress,
                               const std::string& replyTo, const std::string& server, long port, short security,
                               short authenticationType, const std::string& userName, const std::string& password,
                               CMail::ProgressCallback callback, void* context,
                               const CMail::Timeouts& timeouts = CMail::Timeouts());
};

}  // namespace Quarn
