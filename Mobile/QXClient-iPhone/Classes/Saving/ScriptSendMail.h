#pragma once
// The device's mail sender: the engine's sender, whose mail-client path shows the mail
// composer and hands the message the user sends to the system's submission program.
//
// Answers: 0 sent; 1 the user cancelled (or closed the composer) or the application is
// terminating; 3 no submission program, or the window is busy with another screen (nothing
// is shown); -1 the program failed, ran over its time, or the message could not be built.

#include <string>
#include <vector>

#include "QXMail/CSendMail.h"

namespace Quarn {

class ScriptSendMail : public CSendMailBase {
public:
    Error SendMailViaEmailClient(const unistring& to, const unistring& cc, const unistring& bcc,
                                 const unistring& subject, const unistring& message, const UniversalPath& attachment,
                                 bool withDialog) const override;

    // What the composer hands on: the edited texts (addresses as typed) and the attachment.
    struct Composed {
        std::string to, cc, bcc, subject, body, attachmentPath;
    };
    // Builds the message and gives it to the submission program; the answers above.
    static Error Submit(const Composed& composed);
};

}  // namespace Quarn
