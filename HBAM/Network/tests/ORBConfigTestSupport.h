/*
 * Opens real TCP sockets on the loopback interface, so that a test has a port that answers, and
 * passes on the debug-log folder under a shorter name. The constructor runs socket, bind, listen
 * and getsockname in that order and throws nothing when one fails: a caller asks Listening() first
 * and then takes Port().
 */
#pragma once
// The debug-log folder of the network tests, and a loopback listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "Support/Runtime/tests/DebugLogTestSupport.h"

namespace Quarn::NetworkTest {

using DebugLogFolder = DebugLogTest::DebugLogFolder;

// A TCP socket listening on an ephemeral port of a loopback address; closed with the object.
class LoopbackListener {
public:
    explicit LoopbackListener(bool ipv6) {
        mFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (mFd < 0) return;
        sockaddr_storage address{};
        socklen_t length;
        if (ipv6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
            in4->sin_family = AF_INET;
            in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        // The zeroed address asks for port 0, which lets the system pick a free one; getsockname
        // must follow bind to learn which, and writes it into the same storage.
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(mFd, 1) != 0 ||
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close();
            return;
        }
        mPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { Close(); }
    void Close() {
        if (mFd >= 0) ::close(mFd);
        // With -1 a second Close(), such as the destructor's, does nothing.
        mFd = -1;
    }
    uint16_t Port() const { return mPort; }
    bool Listening() const { return mFd >= 0; }

private:
    int mFd = -1;
    uint16_t mPort = 0;
};

}  // namespace Quarn::NetworkTest
