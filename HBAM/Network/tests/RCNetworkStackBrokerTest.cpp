// The network stack's broker against real peers on loopback: raw TCP listeners and
// OpenSSL clients and servers with certificates the test makes by tools/make-test-certs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Network/RCNetworkStackCorba.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/tests/TestHostSupport.h"

using namespace Quarn;

namespace {

namespace fs = std::filesystem;

// A TCP socket on 127.0.0.1 (or the IPv6 wildcard), listening, with a port of its own.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(bool ipv6Wildcard = false) {
        if (ipv6Wildcard) {
            fd = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        } else {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        port = ntohs(ipv6Wildcard ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        ::listen(fd, 4);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

// A port nobody listens on just now.
uint16_t FreePort() { return Listener().port; }

int ConnectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A bound on every read, so that a peer that never answers fails the test, not hangs it.
    timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A GIOP 1.2 LocateRequest (big-endian) for the stack's remote object, typed from the
// wire format: header, request id, target discriminator KeyAddr with padding, object key.
std::vector<uint8_t> LocateRequest(uint32_t requestId) {
    const std::string key = std::string("\xff") + "omniINSPOA" + "\xff" + "QXPOA" + std::string(1, '\0') + "QXRPO";
    std::vector<uint8_t> body;
    auto put32 = [&body](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(v >> shift));
    };
    put32(requestId);
    body.insert(body.end(), {0, 0, 0, 0});  // discriminator 0, then two bytes to align
    put32(static_cast<uint32_t>(key.size()));
    body.insert(body.end(), key.begin(), key.end());
    std::vector<uint8_t> message{'G', 'I', 'O', 'P', 1, 2, 0, 3};
    uint32_t size = static_cast<uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<uint8_t>(size >> shift));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// The request id and status of a LocateReply, or false when the bytes are not one.
bool ReadLocateReply(const std::vector<uint8_t>& reply, uint32_t& requestId, uint32_t& status) {
    if (reply.size() < 20 || reply[0] != 'G' || reply[1] != 'I' || reply[2] != 'O' || reply[3] != 'P' ||
        reply[7] != 4)
        return false;
    bool little = reply[6] & 1;
    auto get32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(reply[at + (little ? i : 3 - i)]) << (8 * i);
        return v;
    };
    requestId = get32(12);
    status = get32(16);
    return true;
}

int PassPhrase(char* buffer, int size, int, void* data) {
    std::string phrase = static_cast<const char*>(data);
    if (static_cast<int>(phrase.size()) >= size) return 0;
    phrase.copy(buffer, phrase.size());
    return static_cast<int>(phrase.size());
}

// An OpenSSL context that presents folder/server.pem (a server) or folder/client.pem (a
// client) and verifies its peer against folder/root.pem when verify is set.
SSL_CTX* MakeContext(const std::string& folder, bool server, bool verify) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    SSL_CTX_set_default_passwd_cb(context, PassPhrase);
    SSL_CTX_set_default_passwd_cb_userdata(context, const_cast<char*>(RCNetworkStack::kDefaultKeyPassPhrase));
    const std::string key = folder + (server ? "/server.pem" : "/client.pem");
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context, key.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_load_verify_locations(context, (folder + "/root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(context, verify ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_NONE,
                       nullptr);
    return context;
}

// Sends a LocateRequest over TLS with the given context and returns what came back
// before the peer closed or stopped (empty when the handshake or the exchange failed).
std::vector<uint8_t> LocateOverTLS(SSL_CTX* context, uint16_t port, bool& handshake) {
    std::vector<uint8_t> reply;
    handshake = false;
    int fd = ConnectLoopback(port);
    if (fd < 0) return reply;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
        handshake = true;
        std::vector<uint8_t> request = LocateRequest(7);
        if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            uint8_t buffer[256];
            while (reply.size() < 20) {
                int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                reply.insert(reply.end(), buffer, buffer + got);
            }
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return reply;
}

class BrokerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sFolder = fs::temp_directory_path() / ("quarn-broker-" + std::to_string(::getpid()));
        ASSERT_TRUE(TestHost::MakeCertificates(sFolder, {"ours", "foreign"}));
    }
    static void TearDownTestSuite() { fs::remove_all(sFolder); }

    std::string Ours() const { return (sFolder / "ours").string(); }
    std::string Foreign() const { return (sFolder / "foreign").string(); }

    void Configure(RCNetworkStack& stack, const std::string& folder) const {
        stack.mCertificateAuthorityFile = folder + "/root.pem";
        stack.mKeyFile = folder + "/server.pem";
        stack.mClientKeyFile = folder + "/client.pem";
        // A folder without the broker's configuration file: only our options apply.
        unistring posix;
        posix.ConvertFromStdString((sFolder / "x").string(), 1);
        stack.mConfigFolder.SetCommandLineFormat(posix);
        stack.mConfigFolder.mName.clear();
        stack.mHostingInterface = "127.0.0.1";
    }

    static fs::path sFolder;
};
fs::path BrokerTest::sFolder;

TEST(RCNetworkStackStart, RefusesWithoutNetworkingOrBroker) {
    RCNetworkStack stack;
    EXPECT_EQ(stack.Uninitialize(), 0);  // nothing to stop
    stack.mNetworkingAllowed = false;
    EXPECT_EQ(stack.Initialize(true), RCNetworkStack::kNetworkingNotAllowed);
    EXPECT_FALSE(stack.IsBrokerRunning());

    stack.mNetworkingAllowed = true;
    EXPECT_EQ(stack.Initialize(nullptr, true), RCNetworkStack::kRemoteUnavailable);
    EXPECT_EQ(stack.GetState(), RCNetworkStack::kStateNoBroker);
    EXPECT_EQ(stack.Initialize(true), RCNetworkStack::kRemoteUnavailable);
    EXPECT_FALSE(stack.IsBrokerRunning());
}

TEST(RCNetworkStackStart, DispatchRefusesACodeNobodyRegistered) {
    RCNetworkStack stack;
    RCConnection connection(1, CRC{});
    uint8_t buffer[16] = {0x7f, 0x00, 0, 0, 0, 0};  // operation 32512, session 0
    RCTransactionMap::DispatchResult result = stack.DispatchTransaction(connection, sizeof buffer, buffer, 6, false);
    EXPECT_FALSE(result.mPerformed);
    EXPECT_EQ(result.mError, RCTransactionMap::kUnknownOperation);
    EXPECT_EQ(result.mReplyLength, 0u);
}

TEST(RCNetworkStackStart, HostingInterfaceMustBeANumericAddress) {
    // Each text would otherwise reach the broker's argument list.
    for (const char* text : {"localhost", "127.0.0.1:80", "127.0.0.1 -ORBtraceLevel 40", "[::1]", "::1%lo", "1.2.3"}) {
        RCNetworkStack stack;
        stack.mHostingPort = FreePort();
        stack.mHostingInterface = text;
        CORBA::ORB* orb = nullptr;
        EXPECT_EQ(stack.ConstructORB(orb, false), RCNetworkStack::kCannotHost) << text;
        EXPECT_TRUE(CORBA::is_nil(orb)) << text;
    }
}

TEST(RCNetworkStackStart, CorbaLocURLNamesTheRemoteObject) {
    EXPECT_EQ(RCNetworkStack::MakeCorbaLocURL("127.0.0.1", 5003),
              "corbaloc:ssliop:1.2@127.0.0.1:5003/%ffomniINSPOA%ffQXPOA%00QXRPO");
    EXPECT_EQ(RCNetworkStack::MakeCorbaLocURL("[::1]", 40000),
              "corbaloc:ssliop:1.2@[::1]:40000/%ffomniINSPOA%ffQXPOA%00QXRPO");
}

TEST_F(BrokerTest, StartsClientOnlyWhenHostingPortIsTaken) {
    Listener taken(true);
    ASSERT_NE(taken.port, 0);
    RCNetworkStack stack;
    Configure(stack, Ours());
    stack.mHostingPort = taken.port;
    EXPECT_EQ(stack.Initialize(false), RCNetworkStack::kCannotHost);
    EXPECT_TRUE(stack.IsBrokerRunning());
    EXPECT_EQ(stack.GetState(), RCNetworkStack::kStateClientOnly);
    // A client-only broker is never promoted, and stays usable for clients.
    EXPECT_EQ(stack.Initialize(false), RCNetworkStack::kCannotHost);
    EXPECT_EQ(stack.Initialize(true), 0);
    EXPECT_EQ(stack.Uninitialize(), 0);
    EXPECT_FALSE(stack.IsBrokerRunning());
}

// Hosting on loopback with TLS, twice in one process: the broker is destroyed by the
// first Uninitialize and built anew by the second Initialize.
TEST_F(BrokerTest, HostsOverTLSAndStartsAgainAfterDestroy) {
    RCNetworkStack stack;
    Configure(stack, Ours());
    SSL_CTX* ours = MakeContext(Ours(), false, true);
    SSL_CTX* foreign = MakeContext(Foreign(), false, false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A port taken between the look and the bind leaves the broker client-only: it
        // is ended and started again on a fresh port.
        const uint16_t port = TestHost::OnFreePort([&stack](uint16_t free) {
            stack.mHostingPort = free;
            if (stack.Initialize(false) == 0) return true;
            EXPECT_EQ(stack.Uninitialize(), 0);
            return false;
        });
        ASSERT_NE(port, 0);
        EXPECT_EQ(stack.GetState(), RCNetworkStack::kStateHosting);
        EXPECT_EQ(stack.Initialize(false), 0);  // already running: nothing new

        // A client of our authority gets a GIOP answer for the remote object's key.
        bool handshake = false;
        std::vector<uint8_t> reply = LocateOverTLS(ours, stack.mHostingPort, handshake);
        EXPECT_TRUE(handshake);
        uint32_t requestId = 0, status = 99;
        ASSERT_TRUE(ReadLocateReply(reply, requestId, status));
        EXPECT_EQ(requestId, 7u);
        // OBJECT_HERE with a servant, UNKNOWN_OBJECT while none is active.
        EXPECT_EQ(status, stack.GetORBData()->servant ? 1u : 0u);

        // A certificate from another authority: the host ends the connection unanswered.
        reply = LocateOverTLS(foreign, stack.mHostingPort, handshake);
        EXPECT_FALSE(ReadLocateReply(reply, requestId, status));
        EXPECT_TRUE(reply.empty());

        // Plain TCP: no GIOP answer either.
        int fd = ConnectLoopback(stack.mHostingPort);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> request = LocateRequest(8);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        uint8_t buffer[64];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        EXPECT_FALSE(got >= 4 && buffer[0] == 'G' && buffer[1] == 'I' && buffer[2] == 'O' && buffer[3] == 'P');
        ::close(fd);

        EXPECT_EQ(stack.Uninitialize(), 0);
        EXPECT_FALSE(stack.IsBrokerRunning());
    }
    SSL_CTX_free(ours);
    SSL_CTX_free(foreign);
}

// A start whose TLS files do not load (missing, holding no certificate, a key the pass
// phrase does not open) is refused before the broker is built (a host key alone leaves a
// client-only broker), and the process can still start one once the files are right: a
// broker that fails while it builds its TLS context leaves the library unable to build any
// other.
TEST_F(BrokerTest, AStartWhoseTLSFilesDoNotLoadIsRefusedAndALaterStartHosts) {
    const std::string none = (sFolder / "none.pem").string();
    const std::string garbage = (sFolder / "garbage.pem").string();
    {
        std::ofstream out(garbage);
        out << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    }
    using Spoil = void (*)(RCNetworkStack&, const std::string& none, const std::string& garbage);
    struct Case {
        const char* what;
        bool clientOnly;
        bool clientStays;  // hosting was refused, a client-only broker runs
        Spoil spoil;
    };
    const Case cases[] = {
        {"no authority", true, false,
         [](RCNetworkStack& s, const std::string& n, const std::string&) { s.mCertificateAuthorityFile = n; }},
        {"an authority of no certificate", false, false,
         [](RCNetworkStack& s, const std::string&, const std::string& g) { s.mCertificateAuthorityFile = g; }},
        {"no client key", true, false,
         [](RCNetworkStack& s, const std::string& n, const std::string&) { s.mClientKeyFile = n; }},
        {"a key file of no certificate", true, false,
         [](RCNetworkStack& s, const std::string&, const std::string& g) { s.mClientKeyFile = g; }},
        {"a pass phrase that opens no key", true, false,
         [](RCNetworkStack& s, const std::string&, const std::string&) { s.mKeyPassPhrase = "not the phrase"; }},
        {"no host key", false, true,
         [](RCNetworkStack& s, const std::string& n, const std::string&) { s.mKeyFile = n; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCNetworkStack stack;
        Configure(stack, Ours());
        stack.mHostingPort = TestHost::Listener().port;
        c.spoil(stack, none, garbage);
        // The code a broker that failed its start gave, which callers go on from.
        EXPECT_EQ(stack.Initialize(c.clientOnly), RCNetworkStack::kCannotHost);
        EXPECT_EQ(stack.IsBrokerRunning(), c.clientStays);
        if (c.clientStays) {
            EXPECT_EQ(stack.GetState(), RCNetworkStack::kStateClientOnly);
        }
        EXPECT_EQ(stack.Uninitialize(), 0);
    }
    // With its files the broker starts, hosts and answers over TLS.
    RCNetworkStack stack;
    Configure(stack, Ours());
    const uint16_t port = TestHost::OnFreePort([&stack](uint16_t free) {
        stack.mHostingPort = free;
        if (stack.Initialize(false) == 0) return true;
        EXPECT_EQ(stack.Uninitialize(), 0);
        return false;
    });
    ASSERT_NE(port, 0);
    SSL_CTX* ours = MakeContext(Ours(), false, true);
    bool handshake = false;
    const std::vector<uint8_t> reply = LocateOverTLS(ours, port, handshake);
    EXPECT_TRUE(handshake);
    uint32_t requestId = 0, status = 99;
    EXPECT_TRUE(ReadLocateReply(reply, requestId, status));
    SSL_CTX_free(ours);
    EXPECT_EQ(stack.Uninitialize(), 0);
}

// What a TLS server saw of one client: whether its handshake passed, and whether any
// application bytes (the client's request) arrived.
struct SeenByServer {
    std::atomic<bool> handshake{false};
    std::atomic<bool> bytes{false};
};

void ServeOnce(int listenFd, SSL_CTX* context, SeenByServer& seen) {
    timeval wait{20, 0};
    ::setsockopt(listenFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);  // bounds accept too
    int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (context) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            seen.handshake = true;
            uint8_t buffer[64];
            if (SSL_read(ssl, buffer, sizeof buffer) > 0) seen.bytes = true;
        }
        ERR_clear_error();
        SSL_free(ssl);
    } else {
        uint8_t buffer[64];
        if (::recv(fd, buffer, sizeof buffer, 0) > 0) seen.bytes = true;
    }
    ::close(fd);
}

// The client sends nothing to a host whose certificate does not verify, nor over plain TCP.
TEST_F(BrokerTest, ClientSendsOnlyOverVerifiedTLS) {
    RCNetworkStack stack;
    Configure(stack, Ours());
    ASSERT_EQ(stack.Initialize(true), 0);
    CORBA::ORB_ptr orb = stack.GetORBData()->orb;

    struct Case {
        const char* name;
        bool tls;
    };
    for (Case c : {Case{"host of another authority", true}, Case{"plain TCP host", false}}) {
        SCOPED_TRACE(c.name);
        Listener listener;
        SSL_CTX* context = c.tls ? MakeContext(Foreign(), true, false) : nullptr;
        SeenByServer seen;
        std::thread server;
        std::string url = c.tls ? RCNetworkStack::MakeCorbaLocURL("127.0.0.1", listener.port)
                                : "corbaloc:iiop:1.2@127.0.0.1:" + std::to_string(listener.port) +
                                      "/%ffomniINSPOA%ffQXPOA%00QXRPO";
        if (c.tls) server = std::thread(ServeOnce, listener.fd, context, std::ref(seen));
        bool refused = false;
        try {
            CORBA::Object_var object = orb->string_to_object(url.c_str());
            omniORB::setClientCallTimeout(object, 20000);
            object->_non_existent();
        } catch (CORBA::TRANSIENT&) {
            refused = true;
        } catch (CORBA::COMM_FAILURE&) {
            refused = true;
        }
        EXPECT_TRUE(refused);
        if (server.joinable()) server.join();
        EXPECT_FALSE(seen.bytes);
        if (context) SSL_CTX_free(context);
        if (!c.tls) {
            // Nothing even connected: a pending connection would be accepted at once.
            ::fcntl(listener.fd, F_SETFL, O_NONBLOCK);
            int pending = ::accept(listener.fd, nullptr, nullptr);
            EXPECT_LT(pending, 0);
            if (pending >= 0) ::close(pending);
        }
    }
    EXPECT_EQ(stack.Uninitialize(), 0);
}

}  // namespace
