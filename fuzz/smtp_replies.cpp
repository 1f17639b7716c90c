// Server replies for the SMTP client, given by a listener on loopback one reply for each
// command: whatever the server says, the session ends with a result, without waiting on
// more than the replies given, and reports success only after data was accepted.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "QXMail/SMTPSession.h"

using namespace Quarn;

namespace {

// One listener for every input (an ephemeral loopback port).
int Listener(int& port) {
    static int listener = -1;
    static int listenerPort = 0;
    if (listener < 0) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            abort();
        listenerPort = ntohs(address.sin_port);
    }
    port = listenerPort;
    return listener;
}

// The input as the server's replies: a reply ends with a line whose code is not followed
// by "-" (a last piece without a line end is a reply too).
std::vector<std::string> Replies(const std::string& bytes) {
    std::vector<std::string> replies;
    std::string reply;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        std::string line = bytes.substr(start, end - start);
        reply += line;
        start = end;
        if (line.size() < 4 || line[3] != '-') {
            replies.push_back(reply);
            reply.clear();
        }
    }
    if (!reply.empty()) replies.push_back(reply);
    return replies;
}

// The server's side: the first reply at once, then one reply for each piece the client
// sends (for the message data, once its closing line has come) or when the client stays
// silent; with the last reply, the end of its writing. What the client sends is otherwise dropped.
void Serve(int listener, const std::string& bytes) {
    struct pollfd waiting = {listener, POLLIN, 0};
    if (poll(&waiting, 1, 3000) != 1) return;
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    std::vector<std::string> replies = Replies(bytes);
    size_t next = 0;
    bool inData = false;
    std::string data;
    auto sendNext = [&] {
        if (next >= replies.size()) {
            shutdown(connection, SHUT_WR);
            return;
        }
        const std::string& reply = replies[next++];
        inData = reply.compare(0, 3, "354") == 0;
        data.clear();
        // After the last reply the client learns at once that no more will come.
        if (send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size()) ||
            next == replies.size())
            shutdown(connection, SHUT_WR);
    };
    sendNext();
    char piece[65536];
    for (int idle = 0; idle < 60;) {
        struct pollfd reading = {connection, POLLIN, 0};
        if (poll(&reading, 1, 50) != 1) {
            // A client that says nothing waits for more of the reply it reads.
            ++idle;
            if (next < replies.size()) sendNext();
            continue;
        }
        ssize_t got = recv(connection, piece, sizeof piece, 0);
        if (got <= 0) break;
        if (inData) {
            data.append(piece, size_t(got));
            if (data.find("\r\n.\r\n") == std::string::npos) continue;
        }
        sendNext();
    }
    close(connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 60000) return 0;
    int port = 0;
    int listener = Listener(port);
    // The first byte chooses the security (plain or STARTTLS) and the authentication.
    static const short kTypes[] = {0, 3, 2, 5, 1};
    CSMTPSession::Settings settings;
    settings.server = "127.0.0.1";
    settings.port = port;
    settings.security = (data[0] & 0x80) ? 2 : 0;
    settings.authenticationType = kTypes[(data[0] & 0x7F) % 5];
    settings.userName = "user";
    settings.password = "secret";
    settings.timeouts = {2000, 1000};
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::thread server(Serve, listener, bytes);
    CSMTPSession session(settings);
    CSMTPSession::Envelope envelope{"id", "sam@example.org", {"rita@example.org"}};
    int result = session.Send(envelope, "Subject: x\r\n\r\nhello\r\n");
    server.join();
    if (result == CSMTPSession::kOK && bytes.find("354") == std::string::npos) abort();
    return 0;
}
