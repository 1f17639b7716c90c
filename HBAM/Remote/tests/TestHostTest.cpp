// The remote protocol end to end: the test host program (qxtesthost) serves on an
// ephemeral loopback port with certificates the test makes, and a client network stack
// of this process calls its remote object through the corbaloc address, over TLS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HBAM/Network/RCNetworkStackCorba.h"
#include "HBAM/Remote/RCMachineInfo.h"
#include "HBAM/Remote/RPO_i.h"
#include "HBAM/Remote/tests/TestHostSupport.h"

using namespace Quarn;

namespace {

using namespace Quarn::TestHost;

// A GIOP 1.2 LocateRequest (big-endian) for the host's remote object, typed from the wire
// format: header, request id, target KeyAddr with padding, object key.
std::vector<uint8_t> LocateRequest() {
    const std::string key = std::string("\xff") + "omniINSPOA" + "\xff" + "QXPOA" + std::string(1, '\0') + "QXRPO";
    std::vector<uint8_t> body{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, uint8_t(key.size())};
    body.insert(body.end(), key.begin(), key.end());
    std::vector<uint8_t> message{'G', 'I', 'O', 'P', 1, 2, 0, 3, 0, 0, 0, uint8_t(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

OctetSeq Bytes(const std::vector<uint8_t>& bytes) {
    OctetSeq sequence;
    sequence.length(CORBA::ULong(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) sequence[CORBA::ULong(i)] = bytes[i];
    return sequence;
}

std::vector<uint8_t> Bytes(const OctetSeq& sequence) {
    std::vector<uint8_t> bytes;
    for (CORBA::ULong i = 0; i < sequence.length(); ++i) bytes.push_back(sequence[i]);
    return bytes;
}

class TestHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sFolder = fs::temp_directory_path() / ("quarn-testhost-" + std::to_string(::getpid()));
        ASSERT_TRUE(MakeCertificates(sFolder, {"ours", "foreign"}));
        sHost = new HostProcess;
        sPort = sHost->StartOnFreePort(sFolder / "ours");
        ASSERT_NE(sPort, 0) << sHost->firstLine;
    }
    static void TearDownTestSuite() {
        if (sHost) {
            sHost->Stop();
            EXPECT_TRUE(WIFEXITED(sHost->status) && WEXITSTATUS(sHost->status) == 0) << sHost->status;
        }
        delete sHost;
        sHost = nullptr;
        fs::remove_all(sFolder);
    }

    // A client-only stack that trusts the host certificates of one authority and presents
    // the certificate of another, and the host's remote object through it.
    void StartClient(const char* trusts = "ours", const char* presents = "ours") {
        mClient = std::make_unique<RCNetworkStack>();
        ConfigureClient(*mClient, sFolder, trusts, presents);
        ASSERT_EQ(mClient->Initialize(true), 0);
        // Calls to a host that does not answer end instead of hanging the test.
        omniORB::setClientCallTimeout(20000);
        CORBA::ORB_ptr orb = mClient->GetORBData()->orb;
        CORBA::Object_var object = orb->string_to_object(RCNetworkStack::MakeCorbaLocURL("127.0.0.1", sPort).c_str());
        // Unchecked: the first call is the test's, not a type query.
        mHost = RPO::_unchecked_narrow(object);
        ASSERT_FALSE(CORBA::is_nil(mHost));
        mSelf = RPO::_narrow(mClient->GetORBData()->ownReference);
        ASSERT_FALSE(CORBA::is_nil(mSelf));
    }
    void SetUp() override { ASSERT_NE(sHost, nullptr); }
    void TearDown() override {
        mHost = RPO::_nil();
        mSelf = RPO::_nil();
        if (mClient) {
            EXPECT_EQ(mClient->Uninitialize(), 0);
        }
    }

    // Connects with this machine's information; the connection id, with the host's
    // token and information read from the reply.
    CORBA::ULong Connect(RCMachineInfo& host, std::vector<uint8_t>& token) {
        RCMachineInfo local;
        RCMachineInfo::GetLocal(mClient.get(), local);
        OctetSeq data;
        data.length(RCMachineInfo::kRequestLength);
        EXPECT_GT(PushMachineInfo(data, 0, local), 0);
        const CORBA::ULong id = mHost->Connect(mSelf, data);
        EXPECT_GE(data.length(), RCMachineInfo::kTokenLength);
        if (data.length() < RCMachineInfo::kTokenLength) return id;
        token.assign(data.get_buffer(), data.get_buffer() + RCMachineInfo::kTokenLength);
        EXPECT_EQ(host.Read(data.get_buffer(), data.length(), int(RCMachineInfo::kTokenLength)), 0);
        return id;
    }

    std::vector<uint8_t> Perform(CORBA::ULong id, const std::vector<uint8_t>& request, CORBA::ULong capacity = 64) {
        OctetSeq transaction = Bytes(request);
        OctetSeq_var backChannel;
        mHost->Perform(id, capacity, transaction, backChannel.out());
        EXPECT_EQ(backChannel->length(), 2u);  // the bare marker
        return Bytes(transaction);
    }

    static fs::path sFolder;
    static HostProcess* sHost;
    static uint16_t sPort;
    std::unique_ptr<RCNetworkStack> mClient;
    RPO_var mHost;
    RPO_var mSelf;
};

fs::path TestHostTest::sFolder;
HostProcess* TestHostTest::sHost = nullptr;
uint16_t TestHostTest::sPort = 0;

}  // namespace

TEST_F(TestHostTest, ConnectExchangesMachineInformation) {
    StartClient();
    RCMachineInfo host;
    std::vector<uint8_t> token, second;
    const CORBA::ULong id = Connect(host, token);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(host.mOS, RCMachineInfo::kLocalOS);
    EXPECT_EQ(host.mProtocolVersion, RCMachineInfo::kProtocolVersion);
    unistring name;
    RCNetworkStack::PlatformHostName(name);
    EXPECT_TRUE(host.mHostName == name);
    // Each connection has an id and a token of its own.
    RCMachineInfo again;
    EXPECT_NE(Connect(again, second), id);
    EXPECT_NE(second, token);
    EXPECT_EQ(token.size(), RCMachineInfo::kTokenLength);
}

// Every operation on an issued connection, with the test host's transactions: golden
// request and reply bytes typed from the buffer format (header: operation code and
// session id; values big-endian, the reply starting at offset 0).
TEST_F(TestHostTest, EveryOperationRoundTrips) {
    StartClient();
    RCMachineInfo host;
    std::vector<uint8_t> token;
    const CORBA::ULong id = Connect(host, token);

    // sum: a = 0x01020304, b = 0x0506, session 42 -> a + b, ~b, session.
    EXPECT_EQ(Perform(id, {0x70, 0x01, 0, 0, 0, 42, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}),
              (std::vector<uint8_t>{0x01, 0x02, 0x08, 0x0A, 0xFA, 0xF9, 0, 0, 0, 42}));

    const std::vector<uint8_t> notes{0x70, 0x03, 0, 0, 0, 0};
    const std::vector<uint8_t> before = Perform(id, notes);
    ASSERT_EQ(before.size(), 4u);
    const uint32_t total = uint32_t(before[0]) << 24 | uint32_t(before[1]) << 16 | uint32_t(before[2]) << 8 | before[3];
    for (uint8_t value : {5, 7}) {
        OctetSeq_var backChannel;
        mHost->Notify(id, Bytes({0xFF, 0x9C, 0, 0, 0, 0, 0, 0, 0, value}), backChannel.out());  // note, -100
        EXPECT_EQ(backChannel->length(), 2u);  // the bare marker
    }
    const uint32_t after = total + 12;
    EXPECT_EQ(Perform(id, notes),
              (std::vector<uint8_t>{uint8_t(after >> 24), uint8_t(after >> 16), uint8_t(after >> 8), uint8_t(after)}));

    OctetSeq_var backChannel;
    mHost->Tickle(id, backChannel.out());
    EXPECT_EQ(backChannel->length(), 2u);  // the bare marker
    EXPECT_TRUE(mHost->Reconnect(id, mSelf));

    mHost->Disconnect(id);
    // Gone: the id serves no call any longer.
    EXPECT_THROW(mHost->Tickle(id, backChannel.out()), CORBA::BAD_PARAM);
    EXPECT_FALSE(mHost->Reconnect(id, mSelf));
}

TEST_F(TestHostTest, RequestsTheHostCannotPerformGetTheEmptyReply) {
    StartClient();
    RCMachineInfo host;
    std::vector<uint8_t> token;
    const CORBA::ULong id = Connect(host, token);
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
    };
    const Case cases[] = {
        {"unknown operation code", {0x7F, 0x00, 0, 0, 0, 0}},
        {"one-way code on a two-way call", {0xFF, 0x9C, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"header cut short", {0x70, 0x01, 0}},
        {"arguments missing", {0x70, 0x01, 0, 0, 0, 0, 0x05}},
    };
    for (const Case& c : cases) EXPECT_TRUE(Perform(id, c.request).empty()) << c.what;
    // The connection still serves.
    EXPECT_EQ(Perform(id, {0x70, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}),
              (std::vector<uint8_t>{0, 0, 0, 2, 0xFF, 0xFE, 0, 0, 0, 0}));
}

TEST_F(TestHostTest, AnIdTheHostDidNotIssueIsRefused) {
    StartClient();
    RCMachineInfo host;
    std::vector<uint8_t> token;
    const CORBA::ULong id = Connect(host, token);
    const std::vector<uint8_t> sum{0x70, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    for (CORBA::ULong forged : {CORBA::ULong(0), id + 1, id - 1, id ^ 0x80000000u}) {
        OctetSeq_var backChannel;
        EXPECT_THROW(Perform(forged, sum), CORBA::BAD_PARAM) << forged;
        EXPECT_THROW(mHost->Notify(forged, Bytes({0xFF, 0x9C, 0, 0, 0, 0, 0, 0, 0, 1}), backChannel.out()),
                     CORBA::BAD_PARAM);
        EXPECT_THROW(mHost->Tickle(forged, backChannel.out()), CORBA::BAD_PARAM);
        EXPECT_FALSE(mHost->Reconnect(forged, mSelf));
        mHost->Disconnect(forged);  // answers nothing, ends nothing
    }
    EXPECT_EQ(Perform(id, sum).size(), 10u);
}

// The client trusts the host; the host does not trust the client's certificate.
TEST_F(TestHostTest, AClientOfAnotherAuthorityIsRefused) {
    StartClient("ours", "foreign");
    RCMachineInfo host;
    std::vector<uint8_t> token;
    EXPECT_THROW(Connect(host, token), CORBA::SystemException);
}

TEST_F(TestHostTest, APlainTCPClientGetsNoAnswer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::vector<uint8_t> request = LocateRequest();
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    uint8_t buffer[64];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    EXPECT_FALSE(got >= 4 && buffer[0] == 'G' && buffer[1] == 'I' && buffer[2] == 'O' && buffer[3] == 'P');
    ::close(fd);
}

TEST_F(TestHostTest, AHostWhosePortIsTakenDoesNotServe) {
    Listener taken;
    ASSERT_NE(taken.port, 0);
    HostProcess second;
    ASSERT_TRUE(second.Start(taken.port, sFolder / "ours"));
    EXPECT_EQ(second.firstLine, "");
    second.Stop();
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 1) << second.status;
}

// A host's own failure (a crash, a sanitizer's report) fails the test that ran it, though
// every call of the test passed; one it was sent on purpose does not.
TEST_F(TestHostTest, AHostThatServedAndEndsBadlyStopsTheTestProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HostProcess crashing;
            if (crashing.StartOnFreePort(sFolder / "ours") == 0) std::_Exit(0);
            ::kill(crashing.pid, SIGSEGV);
            crashing.Stop();
        },
        "test host [0-9]+ ended badly");
    HostProcess killed;
    ASSERT_NE(killed.StartOnFreePort(sFolder / "ours"), 0) << killed.firstLine;
    killed.Kill();
    EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.status;
}

TEST_F(TestHostTest, AHostStopsCleanlyOnSIGTERM) {
    HostProcess second;
    ASSERT_NE(second.StartOnFreePort(sFolder / "ours"), 0) << second.firstLine;
    ASSERT_EQ(::kill(second.pid, SIGTERM), 0);
    ::waitpid(second.pid, &second.status, 0);
    second.pid = -1;
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;
}
