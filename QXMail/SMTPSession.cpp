#include "QXMail/SMTPSession.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

namespace Quarn {

namespace {

// Longest server line and most lines in one reply a hostile server may send.
constexpr size_t kLongestLine = 4096;
constexpr size_t kMostReplyLines = 100;
// DATA goes out in pieces of this size, the progress callback after each.
constexpr size_t kDataPiece = 64 * 1024;
// A wait on the server looks at cancel this often.
constexpr long kCancelSliceMilliseconds = 100;

void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// What libcurl's connect phase showed of the dialogue: the commands it sent (verbs only)
// and the server's replies, through which the EHLO keywords and the code of the last
// reply are known. A reply too long for a sane server stops the transfer.
struct Dialogue {
    std::vector<std::string> commands;
    std::set<std::string> keywords;     // of the last EHLO reply
    std::set<std::string> mechanisms;   // its AUTH line
    int lastCode = 0;
    size_t replyLines = 0;
    bool collecting = false;  // inside a reply to EHLO
    bool hostile = false;
    bool cancelled = false;
    // The reply awaited must be complete by this time, however many lines it takes.
    std::chrono::steady_clock::time_point deadline{};
    long waitMilliseconds = 5000;
    CMail::ProgressCallback callback = nullptr;
    void* context = nullptr;
    bool clearTextCredentials = false;  // authentication asked for without TLS
    bool refusedClearText = false;      // so no connection was opened

    void Awaiting() { deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds); }
    bool Awaited() const { return deadline != std::chrono::steady_clock::time_point{}; }
    // A reply has been awaited longer than a moment: cancel is looked at then.
    bool Waiting() const {
        const auto moment = std::chrono::milliseconds(waitMilliseconds - kCancelSliceMilliseconds);
        return Awaited() && std::chrono::steady_clock::now() + moment > deadline;
    }
    bool Late() const { return Awaited() && std::chrono::steady_clock::now() > deadline; }

    size_t Count(const char* verb) const {
        size_t count = 0;
        for (const auto& command : commands) count += command == verb;
        return count;
    }
    bool Sent(const char* verb) const { return Count(verb) != 0; }

    void Line(const char* data, size_t size) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (++replyLines == 1) {
            collecting = !commands.empty() && commands.back() == "EHLO";
            if (collecting) {
                keywords.clear();
                mechanisms.clear();
            }
        } else if (collecting && line.size() > 4) {
            std::string keyword = Upper(line.substr(4));
            size_t space = keyword.find(' ');
            std::string name = keyword.substr(0, space);
            keywords.insert(name);
            if (name == "AUTH" && space != std::string::npos) {
                size_t start = space + 1;
                while (start < keyword.size()) {
                    size_t end = keyword.find(' ', start);
                    if (end == std::string::npos) end = keyword.size();
                    if (end > start) mechanisms.insert(keyword.substr(start, end - start));
                    start = end + 1;
                }
            }
        }
        if (line.size() < 4 || line[3] != '-') {
            lastCode = line.size() >= 3 ? atoi(line.substr(0, 3).c_str()) : 0;
            replyLines = 0;
            collecting = false;
        }
    }
};

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* dialogue = static_cast<Dialogue*>(user);
    size_t bytes = size * count;
    if (bytes > kLongestLine || dialogue->replyLines >= kMostReplyLines || dialogue->Late()) {
        dialogue->hostile = true;
        return 0;  // stops the transfer
    }
    dialogue->Line(data, bytes);
    if (dialogue->replyLines == 0) dialogue->deadline = {};  // the reply is complete
    return bytes;
}

// Called by libcurl about once a second and whenever something moves: ends the dialogue
// when the user cancelled while a reply is awaited, or the reply is late.
int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* dialogue = static_cast<Dialogue*>(user);
    if (dialogue->Waiting() && dialogue->callback && dialogue->callback(0, 0, dialogue->context) == -1) {
        dialogue->cancelled = true;
        return 1;
    }
    if (dialogue->Late()) {
        dialogue->hostile = true;
        return 1;
    }
    return 0;
}

// Refuses to connect at all when credentials would cross an unencrypted connection to
// another machine.
curl_socket_t OpenSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
    auto* dialogue = static_cast<Dialogue*>(user);
    if (dialogue->clearTextCredentials && !CSMTPSession::IsLoopback(&address->addr, address->addrlen)) {
        dialogue->refusedClearText = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

// Only the verb of each command is kept: the arguments of AUTH carry credentials.
int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* dialogue = static_cast<Dialogue*>(user);
    // The greeting's wait starts once the connection stands.
    if (type == CURLINFO_TEXT && size >= 12 && memcmp(data, "Connected to", 12) == 0) dialogue->Awaiting();
    if (type != CURLINFO_HEADER_OUT) return 0;
    size_t end = 0;
    while (end < size && end < 16 && data[end] != ' ' && data[end] != '\r' && data[end] != '\n') ++end;
    std::string verb = Upper(std::string(data, end));
    if (verb == "EHLO" || verb == "HELO" || verb == "STARTTLS" || verb == "AUTH") dialogue->commands.push_back(verb);
    dialogue->Awaiting();  // each command's reply gets the wait anew
    return 0;
}

bool IsTLSFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

// The hand-driven part of the dialogue on the connection libcurl opened.
class Connection {
public:
    // stopped answers whether the user cancelled; it is asked while a wait goes on.
    Connection(CURL* curl, curl_socket_t socket, long waitMilliseconds, std::function<bool()> stopped)
        : mCurl(curl), mSocket(socket), mWait(waitMilliseconds), mStopped(std::move(stopped)) {}

    bool Write(const char* data, size_t size) {
        auto deadline = Deadline();
        while (size > 0) {
            size_t sent = 0;
            CURLcode code = curl_easy_send(mCurl, data, size, &sent);
            if (code == CURLE_OK) {
                data += sent;
                size -= sent;
                deadline = Deadline();
            } else if (code != CURLE_AGAIN || !Await(POLLOUT, deadline)) {
                return false;
            }
        }
        return true;
    }
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }

    // One reply: its code, or 0 when the server failed to give a sane one in time. The
    // whole reply has one deadline, however many lines it takes.
    int Reply() {
        auto deadline = Deadline();
        size_t lines = 0;
        for (;;) {
            std::string line;
            if (!ReadLine(line, deadline)) return 0;
            if (line.size() < 3 || ++lines > kMostReplyLines) return 0;
            for (int i = 0; i < 3; ++i)
                if (line[size_t(i)] < '0' || line[size_t(i)] > '9') return 0;
            if (line.size() == 3 || line[3] == ' ') return atoi(line.substr(0, 3).c_str());
            if (line[3] != '-') return 0;
        }
    }

    void Abandon() { shutdown(mSocket, SHUT_RDWR); }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point Deadline() const { return Clock::now() + std::chrono::milliseconds(mWait); }

    // Waits for the socket in short slices, so that a cancel ends the wait too.
    bool Await(short events, Clock::time_point deadline) {
        for (;;) {
            long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) return false;
            struct pollfd poller = {mSocket, events, 0};
            int ready = poll(&poller, 1, int(std::min(left, kCancelSliceMilliseconds)));
            if (ready != 0) return ready > 0;  // an error or hang-up shows in the next send or receive
            if (mStopped && mStopped()) return false;
        }
    }

    bool ReadLine(std::string& line, Clock::time_point deadline) {
        for (;;) {
            size_t end = mBuffer.find('\n');
            if (end != std::string::npos) {
                if (end > kLongestLine) return false;
                line = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            if (mBuffer.size() > kLongestLine) return false;
            char piece[4096];
            size_t got = 0;
            CURLcode code = curl_easy_recv(mCurl, piece, sizeof piece, &got);
            if (code == CURLE_OK) {
                if (got == 0) return false;  // closed
                mBuffer.append(piece, got);
            } else if (code != CURLE_AGAIN || !Await(POLLIN, deadline)) {
                return false;
            }
        }
    }

    CURL* mCurl;
    curl_socket_t mSocket;
    long mWait;
    std::function<bool()> mStopped;
    std::string mBuffer;
};

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

struct CurlURL {
    CURLU* url = curl_url();
    ~CurlURL() {
        if (url) curl_url_cleanup(url);
    }
};

std::string LocalDomain() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    std::string domain;
    for (const char* c = host; *c; ++c) {
        bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                     *c == '.';
        domain += plain ? *c : '-';
    }
    return domain.empty() ? "localhost" : domain;
}

}  // namespace

bool CSMTPSession::IsLoopback(const struct sockaddr* address, size_t size) {
    if (!address) return false;
    if (address->sa_family == AF_INET && size >= sizeof(sockaddr_in)) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string CSMTPSession::EnvelopeIdentifierText(const std::string& identifier) {
    std::string out;
    for (unsigned char c : identifier) {
        if (c == ' ' || c == '<' || c == '>') c = '_';
        if (c < 0x21 || c > 0x7E || c == '+' || c == '=') {
            char hex[4];
            snprintf(hex, sizeof hex, "+%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string CSMTPSession::DotStuffed(const std::string& message) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 8);
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

int CSMTPSession::Send(const Envelope& envelope, const std::string& message) {
    const Settings& s = mSettings;
    if (s.server.empty()) return kNoConnection;
    if (s.security < 0 || s.security > 2) return kFailed;
    if (s.authenticationType == 4) return kNoMechanism;  // DIGEST-MD5 is not offered by this client
    InitCurl();
    CurlHandle handle;
    CurlURL url;
    if (!handle.curl || !url.url) return kFailed;
    CURL* curl = handle.curl;

    // The server text is a host name or an address, nothing more: the URL is built from
    // its parts, so that no text of it can add a user, a path or another scheme.
    std::string host = s.server;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    if (curl_url_set(url.url, CURLUPART_SCHEME, s.security == 1 ? "smtps" : "smtp", 0) != CURLUE_OK ||
        curl_url_set(url.url, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK)
        return kNoConnection;
    long port = s.port & 0xFFFF;
    if (port != 0) curl_url_set(url.url, CURLUPART_PORT, std::to_string(port).c_str(), 0);
    std::string path = "/";
    path += LocalDomain();  // the name EHLO gives
    curl_url_set(url.url, CURLUPART_PATH, path.c_str(), 0);
    char* text = nullptr;
    if (curl_url_get(url.url, CURLUPART_URL, &text, 0) != CURLUE_OK) return kNoConnection;
    std::string address = text;
    curl_free(text);

    bool authenticate = s.authenticationType != 0 && !s.userName.empty();
    Dialogue dialogue;
    dialogue.waitMilliseconds = s.timeouts.waitMilliseconds;
    dialogue.callback = s.callback;
    dialogue.context = s.context;
    // Credentials cross an unencrypted connection only to a server on this machine.
    dialogue.clearTextCredentials = authenticate && s.security == 0;
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &dialogue);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &dialogue);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.timeouts.connectMilliseconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, (s.timeouts.waitMilliseconds + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &dialogue);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, DebugCallback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &dialogue);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    // The server's certificate is checked as any TLS client does: its chain against the
    // trust store and its name against the server's.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (const char* trust = getenv("SSL_CERT_FILE"); trust && *trust) curl_easy_setopt(curl, CURLOPT_CAINFO, trust);
    // STARTTLS is never skipped: without it nothing is sent.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(s.security == 2 ? CURLUSESSL_ALL : CURLUSESSL_NONE));

    if (authenticate) {
        const char* mechanisms = "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN";
        if (s.authenticationType == 2) mechanisms = "AUTH=LOGIN";
        if (s.authenticationType == 3) mechanisms = "AUTH=PLAIN;AUTH=LOGIN";
        if (s.authenticationType == 5) mechanisms = "AUTH=CRAM-MD5";
        curl_easy_setopt(curl, CURLOPT_USERNAME, s.userName.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, mechanisms);
    }

    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        if (dialogue.refusedClearText) return kTLSFailed;
        if (dialogue.hostile || dialogue.cancelled) return kFailed;
        long connected = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
        if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
            (code == CURLE_OPERATION_TIMEDOUT && connected == 0 && dialogue.lastCode == 0))
            return kNoConnection;
        if (IsTLSFailure(code)) return kTLSFailed;
        // With STARTTLS asked for, a refusal before the connection is secured (no
        // STARTTLS offered, EHLO or STARTTLS refused) fails as the secure connection does.
        if (s.security == 2 && dialogue.Count("EHLO") < 2 &&
            (dialogue.Sent("STARTTLS") || (!dialogue.commands.empty() && code != CURLE_OPERATION_TIMEDOUT)))
            return kTLSFailed;
        if (code == CURLE_LOGIN_DENIED) {
            if (dialogue.lastCode == 535) return kAuthRefused535;
            if (dialogue.lastCode == 530) return kAuthRefused530;
            return kNoMechanism;
        }
        if (code == CURLE_AUTH_ERROR) return kSASLFailed;
        return kFailed;
    }

    // Extended SMTP: asked for by an authentication type, and the server took EHLO.
    bool extended = s.authenticationType != 0 && dialogue.Sent("EHLO") && !dialogue.Sent("HELO");
    if (extended) {
        if (s.userName.empty()) return kAuthRefused535;
        if (!dialogue.Sent("AUTH")) return kNoMechanism;  // the server offers no authentication
    }

    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) return kFailed;
    unsigned long sentSoFar = 0, total = 0;
    Connection connection(curl, socket, s.timeouts.waitMilliseconds, [&] {
        return s.callback && s.callback(sentSoFar, total, s.context) == -1;
    });
    bool dsn = extended && dialogue.keywords.count("DSN") != 0;

    // Ends the dialogue with QUIT while the connection still answers.
    auto quit = [&](int result) {
        if (connection.Write("QUIT\r\n")) connection.Reply();
        return result;
    };
    std::string mail = "MAIL FROM:<" + envelope.from + ">";
    if (dsn) {
        mail += " RET=FULL";
        std::string identifier = EnvelopeIdentifierText(envelope.identifier);
        if (!identifier.empty()) mail += " ENVID=" + identifier;
    }
    if (!connection.Write(mail + "\r\n")) return kFailed;
    int reply = connection.Reply();
    if (reply / 100 != 2) return reply ? quit(kFailed) : kFailed;
    for (const std::string& recipient : envelope.recipients) {
        std::string rcpt = "RCPT TO:<" + recipient + ">" + (dsn ? " NOTIFY=FAILURE,DELAY" : "");
        if (!connection.Write(rcpt + "\r\n")) return kFailed;
        reply = connection.Reply();
        if (reply / 100 != 2) return reply ? quit(kFailed) : kFailed;
    }
    if (!connection.Write("DATA\r\n")) return kFailed;
    reply = connection.Reply();
    if (reply != 354) return reply ? quit(kFailed) : kFailed;

    std::string data = DotStuffed(message);
    total = data.size();
    for (size_t sent = 0; sent < data.size(); sentSoFar = sent) {
        size_t piece = std::min(kDataPiece, data.size() - sent);
        if (!connection.Write(data.data() + sent, piece)) return kFailed;
        sent += piece;
        if (s.callback && s.callback(sent, data.size(), s.context) == -1) {
            // Stopped: the message is never ended, so the server delivers nothing.
            connection.Abandon();
            return kFailed;
        }
    }
    if (!connection.Write(".\r\n")) return kFailed;
    reply = connection.Reply();
    if (reply / 100 != 2) return reply ? quit(kFailed) : kFailed;
    return quit(kOK);
}

}  // namespace Quarn
