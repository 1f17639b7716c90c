// The network stack's TLS and call bounds against the test host program (qxtesthost) in
// a process of its own: which certificates each end accepts, a broker configuration file
// that asks for plain TCP, and a host that stops answering in the middle of calls.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/tests/TestHostSupport.h"
#include "Support/Runtime/Thread.h"

using namespace Quarn;
using namespace Quarn::TestHost;

namespace {

// Whether every thread of the host (our child) has stopped. The kernel reports the stop to
// the parent only once the last thread has taken it, a thread in an uninterruptible wait
// included, and leaves the report in place for the host's own wait (WNOWAIT).
bool AllThreadsStopped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid &&
           info.si_code == CLD_STOPPED;
}

// Waits for the host's stop, for as long as a loaded machine may take to schedule each of
// its threads once.
bool WaitUntilAllThreadsStopped(pid_t pid) {
    for (int wait = 0; wait < 3000; ++wait) {
        if (AllThreadsStopped(pid)) return true;
        Thread::Sleep(10);
    }
    return false;
}

constexpr int16_t kSumCode = 0x7001;  // the test host's sum call (see qxtesthost)

class Call : public RCTransaction {
public:
    Call(int16_t code, RCConnection& connection) : RCTransaction(code, connection, 4096, nullptr, 0) {}
    void Perform() override {}
};

Error Sum(RCConnection& connection) {
    Call call(kSumCode, connection);
    call.ResetCallPush();
    call.Push(uint32_t(1));
    call.Push(uint16_t(2));
    return call.Send();
}

constexpr int16_t kSleepCode = 0x7004;  // the test host's sleep call

// A call the host answers only after the milliseconds given.
Error Sleep(RCConnection& connection, uint32_t milliseconds) {
    Call call(kSleepCode, connection);
    call.ResetCallPush();
    call.Push(milliseconds);
    return call.Send();
}

// A GIOP 1.2 LocateRequest (big-endian) for the stack's remote object, typed from the
// wire format: header, request id, target KeyAddr with padding, object key.
std::vector<uint8_t> LocateRequest() {
    const std::string key = std::string("\xff") + "omniINSPOA" + "\xff" + "QXPOA" + std::string(1, '\0') + "QXRPO";
    std::vector<uint8_t> body{0, 0, 0, 7, 0, 0, 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(uint8_t(key.size() >> shift));
    body.insert(body.end(), key.begin(), key.end());
    std::vector<uint8_t> message{'G', 'I', 'O', 'P', 1, 2, 0, 3};
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(uint8_t(body.size() >> shift));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// Whether a GIOP message comes back for a LocateRequest sent in plain TCP to the port.
bool AnswersPlainTCP(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::vector<uint8_t> request = LocateRequest();
        uint8_t reply[12];
        size_t got = 0;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            ssize_t n;
            while (got < sizeof reply && (n = ::recv(fd, reply + got, sizeof reply - got, 0)) > 0) got += size_t(n);
        }
        answered = got == sizeof reply && reply[0] == 'G' && reply[1] == 'I' && reply[2] == 'O' && reply[3] == 'P';
    }
    ::close(fd);
    return answered;
}

class RCNetworkStackHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sFolder = fs::temp_directory_path() / ("quarn-stackhost-" + std::to_string(::getpid()));
        ASSERT_TRUE(MakeCertificates(sFolder, {"ours"}));
        // An authority of the same kind whose host certificate names another host.
        ASSERT_TRUE(MakeAuthority(sFolder / "elsewhere", "elsewhere", "elsewhere.test"));
    }
    static void TearDownTestSuite() { fs::remove_all(sFolder); }

    void SetUp() override {
        ASSERT_EQ(Thread::InitializeSupport(), 0);
        HBEngine::Startup(4096);
        mClient = std::make_unique<RCNetworkStack>();
        ConfigureClient(*mClient, sFolder);
    }
    void TearDown() override {
        RCSendingPool::Process().WaitUntilIdle();
        if (mClient) {
            EXPECT_EQ(mClient->Uninitialize(), 0);
        }
        mClient.reset();
        HBEngine::Shutdown();
        if (mHost.pid > 0) ::kill(mHost.pid, SIGCONT);
        mHost.Stop();
        Thread::ShutdownSupport();
    }

    bool StartHost(const char* authority = "ours", const std::vector<std::string>& extra = {}) {
        mPort = mHost.StartOnFreePort(sFolder / authority, extra);
        return mPort != 0;
    }
    RCConnection* Bind(const wchar_t* host = L"127.0.0.1") {
        RCNetAddress address;
        address.SetAddress(unistring(host));
        address.SetPort(mPort);
        return mClient->BindRemoteConnection(address);
    }

    static fs::path sFolder;
    uint16_t mPort = 0;
    HostProcess mHost;
    std::unique_ptr<RCNetworkStack> mClient;
};
fs::path RCNetworkStackHostTest::sFolder;

// A guest presents a certificate for client use and takes a host only by a certificate for
// server use that names the host it asked for; a host takes a guest only by a certificate
// for client use.
TEST_F(RCNetworkStackHostTest, EachEndTakesOnlyACertificateForItsRoleAndTheHostsName) {
    struct Case {
        const char* name;
        const char* authority;  // of the host and of what the guest trusts
        const char* hostPresents;
        const char* guestPresents;
        const wchar_t* reachedAs;
        bool connects;
    };
    const Case cases[] = {
        {"host and guest certificates", "ours", "server.pem", "client.pem", L"127.0.0.1", true},
        {"host reached by the name it was made for", "ours", "server.pem", "client.pem", L"localhost", true},
        {"a guest certificate posing as a host", "ours", "client.pem", "client.pem", L"127.0.0.1", false},
        {"a guest presenting a host certificate", "ours", "server.pem", "server.pem", L"127.0.0.1", false},
        {"a host certificate for another name", "elsewhere", "server.pem", "client.pem", L"localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mHost.keyFile = c.hostPresents;
        ASSERT_TRUE(StartHost(c.authority)) << mHost.firstLine;
        mClient = std::make_unique<RCNetworkStack>();
        ConfigureClient(*mClient, sFolder, c.authority, c.authority);
        mClient->mClientKeyFile = (sFolder / c.authority / c.guestPresents).string();
        mClient->mNoConnectionReuse = true;
        ASSERT_EQ(mClient->Initialize(true), 0);
        RCConnection* connection = Bind(c.reachedAs);
        EXPECT_EQ(connection != nullptr, c.connects);
        if (connection != nullptr) {
            EXPECT_TRUE(connection->mVerifiedTLS);
            EXPECT_EQ(Sum(*connection), 0);
            connection->DecrementReferenceCount();
        }
        EXPECT_EQ(mClient->Uninitialize(), 0);
        mHost.Stop();
        EXPECT_TRUE(WIFEXITED(mHost.status) && WEXITSTATUS(mHost.status) == 0) << mHost.status;
    }
}

// A broker configuration file that opens a plain TCP endpoint and lets it through the
// transport rules changes nothing: the host answers no plain TCP peer and still serves TLS.
TEST_F(RCNetworkStackHostTest, AConfigurationFileCannotOpenPlainTCP) {
    const uint16_t plainPort = Listener().port;
    ASSERT_NE(plainPort, 0);
    const fs::path settings = sFolder / "plain";
    fs::create_directories(settings);
    {
        std::ofstream file(settings / "quarn_omniORB.txt");
        file << "serverTransportRule = * tcp,ssl,bidir\n"
             << "servertransportrule = * tcp,ssl,bidir\n"
             << "clientTransportRule = * tcp,ssl,bidir\n"
             << "endPoint = giop:tcp:127.0.0.1:" << plainPort << "\n";
    }
    ASSERT_TRUE(StartHost("ours", {"--config-folder", settings.string()})) << mHost.firstLine;
    EXPECT_FALSE(AnswersPlainTCP(plainPort));
    ASSERT_EQ(mClient->Initialize(true), 0);
    RCConnection* connection = Bind();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->mVerifiedTLS);
    EXPECT_EQ(Sum(*connection), 0);
    connection->DecrementReferenceCount();
}

// A host that stops answering (stopped, not gone: its links stay open) ends each call with
// a lost link once the call bound passes, also while the keep-alive comes round meanwhile,
// and the broker goes on working: over and over.
TEST_F(RCNetworkStackHostTest, AFrozenHostEndsTheCallWithALostLinkEveryTime) {
    ASSERT_TRUE(StartHost()) << mHost.firstLine;
    // Each round waits out the bound; the keep-alive's pass comes well inside it.
    mClient->mCallTimeoutMilliseconds = 500;
    mClient->mNoConnectionReuse = true;
    ASSERT_EQ(mClient->Initialize(true), 0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RCConnection* connection = Bind();
        ASSERT_NE(connection, nullptr);
        ASSERT_EQ(::kill(mHost.pid, SIGSTOP), 0);
        ASSERT_TRUE(WaitUntilAllThreadsStopped(mHost.pid));
        Error summed = 0;
        std::thread caller([&] { summed = Sum(*connection); });
        Thread::Sleep(100);
        // The keep-alive's pass as it would come a minute after the last exchange.
        mClient->mConnections.TickleAConnection(connection->GetLastActivity() + 61000);
        caller.join();
        EXPECT_EQ(summed, RCConnection::kConnectionDown);
        EXPECT_FALSE(connection->IsConnected());
        ASSERT_EQ(::kill(mHost.pid, SIGCONT), 0);
        connection->DecrementReferenceCount();
    }
    // The host served on, and serves still (under the usual bound, which a busy machine
    // cannot overrun).
    mClient->mCallTimeoutMilliseconds = RCNetworkStack::kDefaultCallTimeoutMilliseconds;
    RCConnection* connection = Bind();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Sum(*connection), 0);
    connection->DecrementReferenceCount();
    mHost.Stop();
    EXPECT_TRUE(WIFEXITED(mHost.status) && WEXITSTATUS(mHost.status) == 0) << mHost.status;
}

// A call that runs longer than the host's bound on a silent guest completes, and the link
// serves the next call: the guest's keep-alive, with the host's period, tickles beside the
// call and the host, hearing from it, keeps the link.
TEST_F(RCNetworkStackHostTest, ACallLongerThanTheSilenceBoundCompletesAndTheLinkServesOn) {
    // The host drops a guest silent for more than 1,000 + 1,083 ms.
    ASSERT_TRUE(StartHost("ours", {"--keep-alive", "1000"})) << mHost.firstLine;
    mClient->mConnections.SetKeepAlive(1000);
    ASSERT_EQ(mClient->Initialize(true), 0);
    RCConnection* connection = Bind();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Sleep(*connection, 6000), 0);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(Sum(*connection), 0);
    connection->DecrementReferenceCount();
}

// A host that stops answering in the middle of a call: the guest's keep-alive, tickling
// beside the call, notices within its period and answer time and ends the call with a lost
// link long before the call's own bound; once the host goes on, a new link serves.
TEST_F(RCNetworkStackHostTest, AStoppedHostEndsTheCallInFlightThroughTheKeepAlive) {
    ASSERT_TRUE(StartHost()) << mHost.firstLine;
    // The usual bound stays: only the keep-alive can end the call in the test's time.
    mClient->mConnections.SetKeepAlive(1000);
    mClient->mConnections.SetTickleAnswer(1000);
    mClient->mNoConnectionReuse = true;
    ASSERT_EQ(mClient->Initialize(true), 0);
    RCConnection* connection = Bind();
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(Sum(*connection), 0);
    ASSERT_EQ(::kill(mHost.pid, SIGSTOP), 0);
    ASSERT_TRUE(WaitUntilAllThreadsStopped(mHost.pid));
    EXPECT_EQ(Sum(*connection), RCConnection::kConnectionDown);
    EXPECT_FALSE(connection->IsConnected());
    connection->DecrementReferenceCount();
    ASSERT_EQ(::kill(mHost.pid, SIGCONT), 0);
    // The tickle left waiting on the stopped host is answered now.
    for (int wait = 0; wait < 6000 && RCConnection::GetTicklesBesideCalls() != 0; ++wait) Thread::Sleep(10);
    EXPECT_EQ(RCConnection::GetTicklesBesideCalls(), 0);
    connection = Bind();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Sum(*connection), 0);
    connection->DecrementReferenceCount();
    mHost.Stop();
    EXPECT_TRUE(WIFEXITED(mHost.status) && WEXITSTATUS(mHost.status) == 0) << mHost.status;
}

// A key that only the built-in default pass phrase protects is told of at each start; a
// key under a phrase of the keeper's own, or one stored in clear, is not.
TEST_F(RCNetworkStackHostTest, TellsOfAKeyProtectedOnlyByTheDefaultPassPhrase) {
    const fs::path ours = sFolder / "ours";
    const fs::path folder = sFolder / "phrases";
    fs::create_directories(folder);
    // The client certificate again, its key decrypted and written in clear or under
    // another phrase by the openssl tool.
    const std::string decrypt = "openssl pkey -in '" + (ours / "client.pem").string() + "' -passin pass:mulberry";
    const std::string certificate = "openssl x509 -in '" + (ours / "client.pem").string() + "'";
    const fs::path clear = folder / "clear.pem", other = folder / "other.pem";
    ASSERT_EQ(std::system(("{ " + certificate + " && " + decrypt + "; } > '" + clear.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("{ " + certificate + " && " + decrypt + " -aes256 -passout pass:juniper; } > '" +
                           other.string() + "'").c_str()),
              0);
    struct Case {
        const char* name;
        fs::path key;
        const char* phrase;
        bool told;
    };
    const Case cases[] = {
        {"under the default phrase", ours / "client.pem", RCNetworkStack::kDefaultKeyPassPhrase, true},
        {"in clear", clear, RCNetworkStack::kDefaultKeyPassPhrase, false},
        {"under a phrase of its own", other, "juniper", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RCNetworkStack stack;
        ConfigureClient(stack, sFolder);
        stack.mClientKeyFile = c.key.string();
        stack.mKeyPassPhrase = c.phrase;
        ASSERT_EQ(stack.Initialize(true), 0);
        EXPECT_EQ(stack.mKeyUnderDefaultPassPhrase, c.told);
        EXPECT_EQ(stack.Uninitialize(), 0);
    }
}

}  // namespace
