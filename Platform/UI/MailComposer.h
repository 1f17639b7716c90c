#pragma once
// The mail composer: a screen with the recipients (To, Cc, Bcc), the subject, a plain-text
// body and the attachment, ended by Cancel or Send; and the system's submission program
// that a composed message is handed to (its recipients as arguments, the message on its
// standard input).

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarn::Platform::UI {

// The submission program: "/usr/sbin/sendmail" unless a test set another (empty: back
// to it).
std::string SubmissionProgram();
void SetSubmissionProgramForTesting(const std::string& path);
// Whether the submission program exists and may be run.
bool HasSubmissionProgram();
// How long a submission may take before it counts as failed and the program is killed;
// 120 seconds unless a test set another (0 or less: back to it).
void SetSubmissionTimeoutForTesting(int seconds);

// Runs the submission program as "program -i -- recipients…" and gives it the message on
// its standard input through write, which is handed the descriptor and answers whether all
// was written. 0 when the program took the message (exit status 0); -1 when it could not
// be started, failed, was killed, or ran over the time limit (it is killed then). On -1,
// failure (when given) says why: what the program wrote to its error output (its first
// 2,000 bytes) or, when it wrote nothing, how it ended.
int SubmitMessage(const std::vector<std::string>& recipients, const std::function<bool(int descriptor)>& write,
                  std::string* failure = nullptr);

// The MIME type of a file by its name's extension, as the desktop's type database knows
// it; "application/octet-stream" without an extension or for an unknown one.
std::string AttachmentType(const std::string& fileName);

// Splits an address text at every ";" and carriage return, trims each piece of white
// space and line ends and drops the empty ones, keeping the order.
std::vector<std::string> SplitAddresses(const std::string& text);

class MailComposer {
public:
    struct Message {
        std::string to, cc, bcc, subject, body;
        std::string attachmentPath;  // empty: none
    };

    // Main thread.
    explicit MailComposer(const Message& message);
    ~MailComposer();
    MailComposer(const MailComposer&) = delete;
    MailComposer& operator=(const MailComposer&) = delete;

    GtkWidget* widget() const { return mRoot; }
    // The message as the user edited it.
    Message message() const;
    // Told once, with true for Send and false for Cancel (or Escape).
    std::function<void(bool send)> onFinish;
    void finish(bool send);

private:
    GtkWidget* mRoot = nullptr;
    GtkWidget* mTo = nullptr;
    GtkWidget* mCc = nullptr;
    GtkWidget* mBcc = nullptr;
    GtkWidget* mSubject = nullptr;
    GtkWidget* mBody = nullptr;
    GtkWidget* mCancel = nullptr;
    GtkWidget* mSend = nullptr;
    GtkEventController* mKeys = nullptr;
    std::string mAttachment;
    bool mFinished = false;
};

}  // namespace Quarn::Platform::UI
