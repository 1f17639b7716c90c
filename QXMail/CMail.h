#pragma once
// One outgoing Internet message: the SMTP connection values, the recipient lists, the
// subject and the MIME parts. It renders itself (header fields and a MIME body, CR LF line
// ends, in memory) and sends itself over SMTP.

#include <memory>
#include <string>
#include <vector>

struct _GMimeObject;
struct _GMimeStream;

namespace Quarn {

namespace QXMail {
// Separators of the addresses in one recipient text.
inline constexpr const char* SEPARATORS = ";,\r";
inline constexpr const char* DEST_CHARSET = "UTF-8";
}  // namespace QXMail

// A list of address texts as the caller wrote them (one entry per separated piece).
class CRecipients {
public:
    // Splits the text at every separator outside quoted strings, comments and angle
    // brackets (a run counts as one, and so does CR LF), strips leading spaces from each
    // piece and appends it.
    void AddRecipients(const std::string& text);
    const std::vector<std::string>& GetAllRecipients() const { return mList; }
    bool Empty() const { return mList.empty(); }

private:
    std::vector<std::string> mList;
};

// A MIME part of the message. GetMime answers a new object owned by the caller, or null
// with error set to 1 (a part that cannot be built, a file that cannot be opened).
class IPart {
public:
    enum { kMultiPart = 0, kTextPlain = 1, kAttachment = 2 };
    virtual ~IPart() = default;
    virtual _GMimeObject* GetMime(int& error) const = 0;
    virtual int GetPartType() const = 0;
};

class CMultiPart : public IPart {
public:
    void Add(std::unique_ptr<IPart> part) { mParts.push_back(std::move(part)); }
    size_t Count() const { return mParts.size(); }
    // Null with error 0 when the list is empty; the one part itself when it holds one;
    // a multipart/mixed of every part in order otherwise.
    _GMimeObject* GetMime(int& error) const override;
    int GetPartType() const override { return kMultiPart; }

private:
    std::vector<std::unique_ptr<IPart>> mParts;
};

class CTextPlainPart : public IPart {
public:
    explicit CTextPlainPart(std::string text) : mText(std::move(text)) {}
    _GMimeObject* GetMime(int& error) const override;
    int GetPartType() const override { return kTextPlain; }

private:
    std::string mText;
};

class CAttachmentPart : public IPart {
public:
    // An empty type is taken from the path's extension.
    CAttachmentPart(std::string path, std::string name, std::string type = std::string())
        : mPath(std::move(path)), mName(std::move(name)), mType(std::move(type)) {}
    _GMimeObject* GetMime(int& error) const override;
    int GetPartType() const override { return kAttachment; }

private:
    std::string mPath;  // the file, read when the message is rendered
    std::string mName;  // the file name the message announces
    std::string mType;  // its MIME type
};

class CSMTPSession;

class CMail {
public:
    enum RecipientsType { rcpTo = 0, rcpCc = 1, rcpBcc = 2, rcpReplyTo = 3, rcpAll = 4 };
    // Called while the message data is sent: bytes sent, bytes in total, the context.
    // Answering -1 stops the transfer.
    using ProgressCallback = int (*)(unsigned long current, unsigned long total, void* context);

    // Network waits: the connect, and every other wait on the server (greeting, replies,
    // TLS hand-shake, sending).
    struct Timeouts {
        long connectMilliseconds = 30000;
        long waitMilliseconds = 5000;
    };

    CMail(std::string envelopeIdentifier, std::string fromAddress, std::string fromName, std::string server,
          long port, short security, short authenticationType, std::string userName, std::string password,
          ProgressCallback callback = nullptr, void* context = nullptr);
    ~CMail();
    CMail(const CMail&) = delete;
    CMail& operator=(const CMail&) = delete;

    void AddToRecipients(const std::string& text);
    void AddCcRecipients(const std::string& text);
    void AddBccRecipients(const std::string& text);
    void AddReplyRecipients(const std::string& text);
    // The text followed by a line feed as the message's text part.
    void AddBody(const std::string& text);
    // The file at the path as an attachment announced under the file name, of the MIME
    // type given (empty: by the path's extension).
    void AddAttachment(const std::string& path, const std::string& fileName, const std::string& type = std::string());
    void SetSubject(const std::string& text);

    const CRecipients& GetRecipients(RecipientsType which) const;

    // Renders the whole message into out: 0 on success; 1 when an address cannot be
    // parsed or holds a control character, a part cannot be built or the attachment
    // cannot be read. On failure out is empty.
    int GetMime(std::string& out);
    // Renders the message straight to the descriptor (a pipe or a file, left open), line ends LF as a local
    // submission program takes them, attachments read as they are written: 0, or 1 as
    // GetMime, or 2 when writing failed.
    int WriteMime(int descriptor);

    // Renders and sends the message: 0 when the server accepted it, else the session's
    // result (see CSMTPSession).
    int Send();

    void SetTimeouts(const Timeouts& timeouts) { mTimeouts = timeouts; }
    bool ExtendedSMTP() const { return mExtendedSMTP; }

    // The envelope, known after a successful GetMime: the sender's address (may be empty)
    // and every To, Cc and Bcc address, addresses only.
    const std::string& EnvelopeFrom() const { return mEnvelopeFrom; }
    const std::vector<std::string>& EnvelopeRecipients() const { return mEnvelopeRecipients; }

private:
    void AddPart(std::unique_ptr<IPart> part);
    int Render(_GMimeStream* stream, bool localLineEnds);

    bool mExtendedSMTP;
    CRecipients mRecipients[rcpAll];
    std::string mEnvelopeIdentifier;
    std::string mFromName;
    std::string mServer;
    std::string mUserName;
    std::string mPassword;
    std::string mFromAddress;
    std::string mSubject;
    long mPort;
    short mSecurity;
    short mAuthenticationType;
    std::unique_ptr<CMultiPart> mRoot;
    ProgressCallback mCallback;
    void* mContext;
    Timeouts mTimeouts;
    std::string mEnvelopeFrom;
    std::vector<std::string> mEnvelopeRecipients;
};

namespace helper {
// The subject as header text: plain when it is printable ASCII that needs no encoding,
// else RFC 2047 B-encoded words of at most 75 characters, cut between characters, folded.
std::string EncodeSubject(const std::string& text);
// The current local date as an RFC 5322 date-time with the true zone offset.
std::string mailimf_get_date();
// A new message identifier (without angle brackets); the counter starts at 1.
std::string mailimf_get_message_id();
// The MIME type of a file by its extension; application/octet-stream when unknown.
std::string get_mime_type_for_file(const std::string& path);
}  // namespace helper

}  // namespace Quarn
