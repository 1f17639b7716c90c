#pragma once
// One SMTP dialogue through libcurl: connect (plain, TLS from the start, or STARTTLS),
// greet and authenticate in libcurl's connect phase, then the envelope and the data by
// hand on the same connection, so that the delivery status parameters can be given.

#include <cstddef>
#include <string>
#include <vector>

#include "QXMail/CMail.h"

struct sockaddr;

namespace Quarn {

class CSMTPSession {
public:
    // The session's results; the Send Mail step tells these apart.
    enum Result {
        kOK = 0,
        kFailed = 1,           // every other failure, a cancel among them
        kNoMechanism = 12,     // no authentication mechanism left to use
        kSASLFailed = 17,      // a step of the mechanism could not be computed
        kAuthRefused530 = 18,  // the server answered 530 to the authentication
        kNoConnection = 25,    // no server, or the connection could not be opened
        kAuthRefused535 = 26,  // wrong credentials, or authentication without a user name
        kTLSFailed = 27,       // the secure connection could not be set up or checked
    };

    struct Settings {
        std::string server;
        long port = 0;
        short security = 0;            // 0 plain, 1 TLS from the start, 2 STARTTLS
        short authenticationType = 0;  // 0 none, 2 LOGIN, 3 PLAIN or LOGIN, 5 CRAM-MD5, other: any
        std::string userName;
        std::string password;
        CMail::Timeouts timeouts;
        CMail::ProgressCallback callback = nullptr;
        void* context = nullptr;
    };

    struct Envelope {
        std::string identifier;  // sent as ENVID when the server offers DSN
        std::string from;
        std::vector<std::string> recipients;
    };

    explicit CSMTPSession(Settings settings) : mSettings(std::move(settings)) {}

    // Sends the rendered message (CR LF line ends) to the envelope's recipients.
    int Send(const Envelope& envelope, const std::string& message);

    // Whether the address is one of this machine's loopback addresses (127/8, ::1, and
    // 127/8 mapped into IPv6): the only servers that get credentials without TLS.
    static bool IsLoopback(const struct sockaddr* address, size_t size);
    // The envelope identifier in the xtext form of delivery status notifications, after
    // space, "<" and ">" are made "_".
    static std::string EnvelopeIdentifierText(const std::string& identifier);
    // The message with every line that begins with "." given one more, and a closing
    // CR LF when it lacks one (the terminating "." line is not included).
    static std::string DotStuffed(const std::string& message);

private:
    Settings mSettings;
};

}  // namespace Quarn
