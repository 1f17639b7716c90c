#include "QXMail/CMail.h"

#include <gmime/gmime.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "QXMail/MailHeaders.h"
#include "QXMail/SMTPSession.h"

namespace Quarn {

namespace {

void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
struct GObjectRef {
    explicit GObjectRef(void* object = nullptr) : mObject(object) {}
    ~GObjectRef() {
        if (mObject) g_object_unref(mObject);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    void* Release() {
        void* object = mObject;
        mObject = nullptr;
        return object;
    }
    void* mObject;
};

// Appends a header field whose value is already in its written form (folded with "\n ").
void AppendRawHeader(GMimeObject* object, const char* name, const std::string& value) {
    g_mime_object_append_header(object, name, "", nullptr);
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, g_mime_header_list_get_count(headers) - 1);
    std::string raw = value.empty() ? std::string("\n") : " " + value + "\n";
    g_mime_header_set_raw_value(header, raw.c_str());
}

GMimeFormatOptions* MessageFormat(bool localLineEnds = false) {
    // Every line end of the rendered message is CR LF; LF for a local submission program.
    static GMimeFormatOptions* const options[2] = {[] {
        GMimeFormatOptions* made = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(made, GMIME_NEWLINE_FORMAT_DOS);
        g_mime_format_options_set_param_encoding_method(made, GMIME_PARAM_ENCODING_METHOD_RFC2047);
        return made;
    }(), [] {
        GMimeFormatOptions* made = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(made, GMIME_NEWLINE_FORMAT_UNIX);
        g_mime_format_options_set_param_encoding_method(made, GMIME_PARAM_ENCODING_METHOD_RFC2047);
        return made;
    }()};
    return options[localLineEnds ? 1 : 0];
}

// The text's content with CR LF pairs made line feeds (the writer turns every line feed
// into CR LF), and whether it needs quoted-printable to pass unchanged: a line longer
// than 998 octets, a NUL or a bare CR.
std::string TextContent(const std::string& text, bool& quoted) {
    std::string out;
    out.reserve(text.size());
    quoted = false;
    size_t line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n') {
            line = 0;
        } else {
            if (c == '\r' || c == '\0' || ++line > 998) quoted = true;
        }
        out += c;
    }
    return out;
}

}  // namespace

// ---- recipients

namespace {

// Where the quoted string, comment or angle address opened at text[at] ends (the index
// of its closing character), or npos when it never closes.
size_t ClosingOf(const std::string& text, size_t at) {
    const char open = text[at];
    int depth = 0;
    for (size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (open != '<' && c == '\\') {
            ++i;
        } else if (open == '"' && i > at && c == '"') {
            return i;
        } else if (open == '(') {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (depth == 0) return i;
        } else if (open == '<' && c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

}  // namespace

void CRecipients::AddRecipients(const std::string& text) {
    // A separator inside a quoted display name, a comment or an angle address belongs to
    // the entry, so that "Doe, John" <j@example.com> stays one; an opener that never
    // closes is plain text. A CR LF pair ends an entry as a lone CR does.
    const std::string separators = QXMail::SEPARATORS;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;  // a run of separators counts as one
        size_t first = piece.find_first_not_of(' ');
        mList.push_back(first == std::string::npos ? std::string() : piece.substr(first));
        piece.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '(' || c == '<') {
            size_t close = ClosingOf(text, i);
            if (close != std::string::npos) {
                piece.append(text, i, close - i + 1);
                i = close;
                continue;
            }
        }
        if (c == '\n' && i > 0 && text[i - 1] == '\r') continue;
        if (separators.find(c) != std::string::npos) {
            flush();
            continue;
        }
        piece += c;
    }
    flush();
}

// ---- parts

GMimeObject* CMultiPart::GetMime(int& error) const {
    error = 0;
    if (mParts.empty()) return nullptr;
    if (mParts.size() == 1) return mParts.front()->GetMime(error);
    GObjectRef multipart(g_mime_multipart_new_with_subtype("mixed"));
    for (const auto& part : mParts) {
        GObjectRef object(part->GetMime(error));
        if (!object.mObject) {
            if (error == 0) error = 1;
            return nullptr;
        }
        g_mime_multipart_add(GMIME_MULTIPART(multipart.mObject), GMIME_OBJECT(object.mObject));
    }
    return GMIME_OBJECT(multipart.Release());
}

GMimeObject* CTextPlainPart::GetMime(int& error) const {
    error = 0;
    bool quoted = false;
    std::string content = TextContent(mText, quoted);
    GObjectRef part(g_mime_part_new_with_type("text", "plain"));
    GMimeObject* object = GMIME_OBJECT(part.mObject);
    g_mime_object_set_content_type_parameter(object, "charset", QXMail::DEST_CHARSET);
    g_mime_part_set_content_encoding(GMIME_PART(object),
                                     quoted ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE : GMIME_CONTENT_ENCODING_8BIT);
    GObjectRef stream(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
    GObjectRef wrapper(g_mime_data_wrapper_new_with_stream(GMIME_STREAM(stream.mObject), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(object), GMIME_DATA_WRAPPER(wrapper.mObject));
    return GMIME_OBJECT(part.Release());
}

GMimeObject* CAttachmentPart::GetMime(int& error) const {
    error = 0;
    GError* failure = nullptr;
    GObjectRef stream(g_mime_stream_fs_open(mPath.c_str(), O_RDONLY, 0, &failure));
    if (!stream.mObject) {
        if (failure) g_error_free(failure);
        error = 1;
        return nullptr;
    }
    std::string type = mType.find('/') != std::string::npos ? mType : helper::get_mime_type_for_file(mPath);
    size_t slash = type.find('/');
    GObjectRef part(g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str()));
    GMimeObject* object = GMIME_OBJECT(part.mObject);
    g_mime_object_set_content_type_parameter(object, "charset", QXMail::DEST_CHARSET);
    // The disposition is written by hand: the file name as RFC 2047 words in its quoted
    // parameter, which readers of every age decode.
    AppendRawHeader(object, "Content-Disposition", MailHeaders::FileNameDisposition(mName));
    g_mime_part_set_content_encoding(GMIME_PART(object), GMIME_CONTENT_ENCODING_BASE64);
    GObjectRef wrapper(g_mime_data_wrapper_new_with_stream(GMIME_STREAM(stream.mObject), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(object), GMIME_DATA_WRAPPER(wrapper.mObject));
    return GMIME_OBJECT(part.Release());
}

// ---- the message

CMail::CMail(std::string envelopeIdentifier, std::string fromAddress, std::string fromName, std::string server,
             long port, short security, short authenticationType, std::string userName, std::string password,
             ProgressCallback callback, void* context)
    : mExtendedSMTP(authenticationType != 0),
      mEnvelopeIdentifier(std::move(envelopeIdentifier)),
      mFromName(std::move(fromName)),
      mServer(std::move(server)),
      mUserName(std::move(userName)),
      mPassword(std::move(password)),
      mFromAddress(std::move(fromAddress)),
      mPort(port),
      mSecurity(security),
      mAuthenticationType(authenticationType),
      mCallback(callback),
      mContext(context) {}

CMail::~CMail() = default;

void CMail::AddToRecipients(const std::string& text) {
    if (!text.empty()) mRecipients[rcpTo].AddRecipients(text);
}
void CMail::AddCcRecipients(const std::string& text) {
    if (!text.empty()) mRecipients[rcpCc].AddRecipients(text);
}
void CMail::AddBccRecipients(const std::string& text) {
    if (!text.empty()) mRecipients[rcpBcc].AddRecipients(text);
}
void CMail::AddReplyRecipients(const std::string& text) {
    if (!text.empty()) mRecipients[rcpReplyTo].AddRecipients(text);
}

void CMail::AddBody(const std::string& text) {
    if (!text.empty()) AddPart(std::make_unique<CTextPlainPart>(text + "\n"));
}

void CMail::AddAttachment(const std::string& path, const std::string& fileName, const std::string& type) {
    if (!path.empty()) AddPart(std::make_unique<CAttachmentPart>(path, fileName, type));
}

void CMail::SetSubject(const std::string& text) { mSubject = text; }

const CRecipients& CMail::GetRecipients(RecipientsType which) const {
    assert(which < rcpAll && "whichRecipients < rcpAll");
    return mRecipients[which < rcpAll ? which : rcpTo];
}

void CMail::AddPart(std::unique_ptr<IPart> part) {
    if (!mRoot) mRoot = std::make_unique<CMultiPart>();
    mRoot->Add(std::move(part));
}

int CMail::GetMime(std::string& out) {
    out.clear();
    InitGMime();
    GObjectRef stream(g_mime_stream_mem_new());
    if (int error = Render(GMIME_STREAM(stream.mObject), false); error != 0) return error;
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.mObject));
    out.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    return 0;
}

int CMail::WriteMime(int descriptor) {
    InitGMime();
    // A pipe stream: the descriptor may be a pipe, which has no position to seek.
    GObjectRef stream(g_mime_stream_pipe_new(descriptor));
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(stream.mObject), FALSE);
    const int error = Render(GMIME_STREAM(stream.mObject), true);
    if (error != 0) return error;
    return g_mime_stream_flush(GMIME_STREAM(stream.mObject)) == 0 ? 0 : 2;
}

int CMail::Render(GMimeStream* stream, bool localLineEnds) {
    mEnvelopeFrom.clear();
    mEnvelopeRecipients.clear();
    InitGMime();

    // The sender: the from address as one entry, its display name replaced by the from
    // name when one is given. A name without an address is no mailbox.
    MailHeaders::Mailbox from;
    if (!mFromAddress.empty()) {
        if (!MailHeaders::ParseEntry(mFromAddress, from)) return 1;
        if (!mFromName.empty()) {
            if (!MailHeaders::IsValidName(mFromName)) return 1;
            from.name = mFromName;
        }
    } else if (!mFromName.empty()) {
        return 1;
    }

    std::vector<MailHeaders::Mailbox> lists[rcpAll];
    for (int which = rcpTo; which < rcpAll; ++which) {
        for (const std::string& entry : mRecipients[which].GetAllRecipients()) {
            if (entry.find_first_not_of(' ') == std::string::npos) continue;  // a piece of spaces
            MailHeaders::Mailbox mailbox;
            if (!MailHeaders::ParseEntry(entry, mailbox)) return 1;
            lists[which].push_back(std::move(mailbox));
        }
    }

    GObjectRef message(g_mime_message_new(FALSE));
    GMimeObject* object = GMIME_OBJECT(message.mObject);
    AppendRawHeader(object, "Date", helper::mailimf_get_date());
    AppendRawHeader(object, "From",
                    from.address.empty() ? std::string() : MailHeaders::AddressList("From", {from}));
    if (!lists[rcpReplyTo].empty()) AppendRawHeader(object, "Reply-To", MailHeaders::AddressList("Reply-To", lists[rcpReplyTo]));
    if (!lists[rcpTo].empty()) AppendRawHeader(object, "To", MailHeaders::AddressList("To", lists[rcpTo]));
    if (!lists[rcpCc].empty()) AppendRawHeader(object, "Cc", MailHeaders::AddressList("Cc", lists[rcpCc]));
    std::string identifier = "<";
    identifier += helper::mailimf_get_message_id();
    identifier += '>';
    AppendRawHeader(object, "Message-ID", identifier);
    if (!mSubject.empty()) AppendRawHeader(object, "Subject", helper::EncodeSubject(mSubject));
    AppendRawHeader(object, "MIME-Version", "1.0");

    if (mRoot) {
        int error = 0;
        GObjectRef body(mRoot->GetMime(error));
        if (!body.mObject) return error ? error : 1;
        g_mime_message_set_mime_part(GMIME_MESSAGE(object), GMIME_OBJECT(body.mObject));
    }

    if (g_mime_object_write_to_stream(object, MessageFormat(localLineEnds), stream) < 0) return localLineEnds ? 2 : 1;

    mEnvelopeFrom = from.address;
    for (int which : {rcpTo, rcpCc, rcpBcc})
        for (const auto& mailbox : lists[which]) mEnvelopeRecipients.push_back(mailbox.address);
    return 0;
}

// ---- helpers

namespace helper {

std::string EncodeSubject(const std::string& text) { return MailHeaders::UnstructuredValue("Subject", text); }

std::string mailimf_get_date() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    long offset = local.tm_gmtoff / 60;  // minutes east of UTC
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char text[64];
    snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7], local.tm_mday,
             kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
             offset / 60, offset % 60);
    return text;
}

std::string mailimf_get_message_id() {
    static std::atomic<unsigned long> counter{0};
    unsigned long value = ++counter;
    char host[1025] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    // Only what a domain holds may follow the "@".
    std::string domain;
    for (const char* c = host; *c; ++c) {
        bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                     *c == '.';
        domain += plain ? *c : '-';
    }
    if (domain.empty()) domain = "localhost";
    char text[128];
    snprintf(text, sizeof text, "Quillarex.%lx.%lx.%x@", static_cast<unsigned long>(time(nullptr)), value,
             static_cast<unsigned>(getpid()));
    return text + domain;
}

std::string get_mime_type_for_file(const std::string& path) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"txt", "text/plain"},        {"csv", "text/csv"},          {"tab", "text/tab-separated-values"},
        {"htm", "text/html"},         {"html", "text/html"},        {"xml", "application/xml"},
        {"json", "application/json"}, {"pdf", "application/pdf"},   {"zip", "application/zip"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"tif", "image/tiff"},        {"tiff", "image/tiff"},
        {"heic", "image/heic"},       {"svg", "image/svg+xml"},     {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},         {"wav", "audio/wav"},         {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},   {"rtf", "application/rtf"},   {"vcf", "text/vcard"},
        {"ics", "text/calendar"},     {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string extension;
        for (char c : path.substr(dot + 1)) extension += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        for (const auto& entry : kTypes)
            if (extension == entry.extension) return entry.type;
    }
    return "application/octet-stream";
}

}  // namespace helper

int CMail::Send() {
    if (mServer.empty()) return CSMTPSession::kNoConnection;
    // The whole message is rendered before any connection: an address or a file that
    // fails sends nothing.
    std::string message;
    if (int error = GetMime(message); error != 0) return error;
    CSMTPSession::Settings settings;
    settings.server = mServer;
    settings.port = mPort;
    settings.security = mSecurity;
    settings.authenticationType = mAuthenticationType;
    settings.userName = mUserName;
    settings.password = mPassword;
    settings.timeouts = mTimeouts;
    settings.callback = mCallback;
    settings.context = mContext;
    CSMTPSession session(std::move(settings));
    return session.Send({mEnvelopeIdentifier, mEnvelopeFrom, mEnvelopeRecipients}, message);
}

}  // namespace Quarn
