// The servant behind a real request broker: a child process hosts it on an ephemeral
// loopback port, and the test calls it through the reference the child publishes, so that
// every call is a GIOP round trip (a servant in the caller's own broker would be called
// directly).
#include "HBAM/Remote/RPO_i.h"

#include <gtest/gtest.h>
#include <omniORB4/sslContext.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCMachineInfo.h"
#include "HBAM/Remote/RCTransaction.h"

using namespace Quarn;

namespace {

// Stands in for the connection list and the registry of the network stack: files
// incoming connections by id (3, 6, 9, ...), takes them down on request, and performs
// every request by answering the running number of requests performed and the request's
// length (four bytes each, most significant first).
class FilingServices : public RPOServices {
public:
    void GetLocalMachineInfo(RCMachineInfo& info) override {
        info = RCMachineInfo();
        info.mOS = RCMachineInfo::kLocalOS;
        info.mAppType = 5;
        info.mHostName = unistring(reinterpret_cast<const unsigned short*>(u"host"));
        info.mCountry = 7;
        info.mProtocolVersion = RCMachineInfo::kProtocolVersion;
    }
    uint32_t AddIncomingConnection(RPO_ptr, const RCMachineInfo&, const CRC& token, const RCNetAddress&,
                                   uint64_t) override {
        std::lock_guard<std::mutex> hold(mMutex);
        const uint32_t id = 3 * uint32_t(mEntries.size() + 1);
        mEntries[id].mConnection = std::make_unique<RCConnection>(id, token);
        return id;
    }
    RCConnection* GetAndIncrementIfConnected(uint32_t id, const RCNetAddress&, uint64_t) override {
        std::lock_guard<std::mutex> hold(mMutex);
        auto found = mEntries.find(id);
        if (found == mEntries.end() || !found->second.mUp) return nullptr;
        found->second.mConnection->IncrementReferenceCount();
        return found->second.mConnection.get();
    }
    void Release(RCConnection& connection) override { connection.DecrementReferenceCount(); }
    void Touch(RCConnection&) override {}
    void EndConnection(RCConnection& connection) override {
        std::lock_guard<std::mutex> hold(mMutex);
        mEntries[connection.mId].mUp = false;
    }
    bool Reconnect(RCConnection& connection, RPO_ptr peer) override {
        std::lock_guard<std::mutex> hold(mMutex);
        return mEntries[connection.mId].mUp && !CORBA::is_nil(peer);
    }
    uint32_t DispatchTransaction(RCConnection&, uint32_t capacity, uint8_t* buffer, uint32_t length,
                                 bool oneWay) override {
        const uint32_t count = ++mPerformed;
        if (oneWay || capacity < 8) return 0;
        for (int i = 0; i < 4; ++i) {
            buffer[i] = uint8_t(count >> (24 - 8 * i));
            buffer[4 + i] = uint8_t(length >> (24 - 8 * i));
        }
        return 8;
    }

private:
    struct Entry {
        std::unique_ptr<RCConnection> mConnection;
        bool mUp = true;
    };
    std::mutex mMutex;
    std::map<uint32_t, Entry> mEntries;
    std::atomic<uint32_t> mPerformed{0};
};

CORBA::ORB_ptr InitORB(bool hosting) {
    // A plain broker: a network stack started earlier in this process left its TLS files
    // named, which the broker would load (those of a suite that is gone by now, say).
    sslContext::certificate_authority_file = nullptr;
    sslContext::certificate_authority_path = nullptr;
    sslContext::key_file = nullptr;
    sslContext::key_file_password = nullptr;
    int argc = hosting ? 3 : 1;
    char arg0[] = "rpo-test", arg1[] = "-ORBendPoint", arg2[] = "giop:tcp:127.0.0.1:0";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    return CORBA::ORB_init(argc, argv, "omniORB4");
}

// The child: a broker on loopback with two servants in "QXPOA", one without services
// ("QXRPO") and one that files connections ("QXFILE"); their references go to the pipe,
// one line each. Runs until killed.
[[noreturn]] void Host(int out) {
    try {
        CORBA::ORB_var orb = InitORB(true);
        CORBA::Object_var object = orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var ins = PortableServer::POA::_narrow(object);
        ins->the_POAManager()->activate();
        CORBA::PolicyList policies;
        policies.length(2);
        policies[0] = ins->create_lifespan_policy(PortableServer::PERSISTENT);
        policies[1] = ins->create_id_assignment_policy(PortableServer::USER_ID);
        PortableServer::POA_var poa = ins->create_POA("QXPOA", PortableServer::POAManager::_nil(), policies);
        poa->the_POAManager()->activate();
        static FilingServices services;
        std::string lines;
        for (const char* name : {"QXRPO", "QXFILE"}) {
            RPO_i* servant = new RPO_i(poa, std::strcmp(name, "QXFILE") == 0 ? &services : nullptr);
            PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(name);
            poa->activate_object_with_id(id, servant);
            servant->_remove_ref();
            CORBA::Object_var reference = poa->id_to_reference(id);
            CORBA::String_var text = orb->object_to_string(reference);
            lines += std::string(text.in()) + "\n";
        }
        if (write(out, lines.data(), lines.size()) != ssize_t(lines.size())) _exit(2);
        close(out);
        orb->run();
    } catch (...) {
        _exit(3);
    }
    _exit(0);
}

class RPOServantTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        sChild = fork();
        ASSERT_GE(sChild, 0);
        if (sChild == 0) {
            close(fds[0]);
            Host(fds[1]);
        }
        close(fds[1]);
        std::string text;
        char chunk[512];
        ssize_t got;
        while ((got = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
        close(fds[0]);
        const size_t split = text.find('\n');
        ASSERT_NE(split, std::string::npos) << "the host published no reference";
        sORB = InitORB(false);
        CORBA::Object_var bare = sORB->string_to_object(text.substr(0, split).c_str());
        sBare = RPO::_narrow(bare);
        CORBA::Object_var filing = sORB->string_to_object(text.substr(split + 1, text.size() - split - 2).c_str());
        sFiling = RPO::_narrow(filing);
    }
    static void TearDownTestSuite() {
        sBare = RPO::_nil();
        sFiling = RPO::_nil();
        if (!CORBA::is_nil(sORB)) {
            sORB->destroy();
            CORBA::release(sORB);
            sORB = CORBA::ORB::_nil();
        }
        if (sChild > 0) {
            kill(sChild, SIGKILL);
            waitpid(sChild, nullptr, 0);
        }
    }
    void SetUp() override {
        ASSERT_FALSE(CORBA::is_nil(sBare));
        ASSERT_FALSE(CORBA::is_nil(sFiling));
    }

    // A Connect request as a connecting end makes it: preset to 1004 bytes.
    static OctetSeq Request(int version = RCMachineInfo::kProtocolVersion, bool withVersion = true) {
        RCMachineInfo info;
        info.mOS = 3;
        info.mAppType = 5;
        info.mHostName = unistring(reinterpret_cast<const unsigned short*>(u"guest"));
        info.mProtocolVersion = version;
        OctetSeq data;
        data.length(RCMachineInfo::kRequestLength);
        const int end = PushMachineInfo(data, 0, info);
        EXPECT_GT(end, 0);
        if (!withVersion) data.length(data.length() - 1);
        return data;
    }

    static pid_t sChild;
    static CORBA::ORB_ptr sORB;
    static RPO_var sBare;
    static RPO_var sFiling;
};

pid_t RPOServantTest::sChild = -1;
CORBA::ORB_ptr RPOServantTest::sORB = CORBA::ORB::_nil();
RPO_var RPOServantTest::sBare;
RPO_var RPOServantTest::sFiling;

}  // namespace

TEST_F(RPOServantTest, CallsOnAnIdNeverIssuedAreRefused) {
    for (RPO_ptr target : {sBare.in(), sFiling.in()}) {
        OctetSeq_var back;
        const CORBA::ULong id = 0xDEADBEEF;
        EXPECT_THROW(target->Tickle(id, back.out()), CORBA::BAD_PARAM);
        OctetSeq transaction;
        transaction.length(6);
        std::memset(transaction.get_buffer(), 0, 6);
        EXPECT_THROW(target->Perform(id, 64, transaction, back.out()), CORBA::BAD_PARAM);
        EXPECT_EQ(transaction.length(), 6u);  // nothing changed
        EXPECT_THROW(target->Notify(id, transaction, back.out()), CORBA::BAD_PARAM);
        EXPECT_NO_THROW(target->Disconnect(id));
        EXPECT_FALSE(target->Reconnect(id, target));
    }
}

TEST_F(RPOServantTest, ConnectWithoutAConnectionListIsRefused) {
    OctetSeq data = Request();
    const OctetSeq sent = data;
    try {
        sBare->Connect(sBare, data);
        FAIL() << "connected without a connection list";
    } catch (const CORBA::NO_RESOURCES& e) {
        EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
    }
    EXPECT_EQ(data.length(), sent.length());
    EXPECT_EQ(std::memcmp(data.get_buffer(), sent.get_buffer(), sent.length()), 0);
}

TEST_F(RPOServantTest, ConnectRefusesVersionZeroAndMalformedData) {
    OctetSeq zero = Request(0);
    EXPECT_THROW(sFiling->Connect(sBare, zero), CORBA::BAD_PARAM);
    OctetSeq empty;
    EXPECT_THROW(sFiling->Connect(sBare, empty), CORBA::BAD_PARAM);
    OctetSeq countPastEnd = Request();
    countPastEnd[2] = 0xFF;
    EXPECT_THROW(sFiling->Connect(sBare, countPastEnd), CORBA::BAD_PARAM);
    OctetSeq good = Request();
    EXPECT_THROW(sFiling->Connect(RPO::_nil(), good), CORBA::BAD_PARAM);
}

TEST_F(RPOServantTest, ConnectAnswersAFreshTokenAndTheHostsInformation) {
    OctetSeq first = Request(), second = Request(1, false);  // no version byte: read as 1
    const CORBA::ULong requestLength = first.length();
    const CORBA::ULong id1 = sFiling->Connect(sBare, first);
    const CORBA::ULong id2 = sFiling->Connect(sBare, second);
    EXPECT_NE(id1, 0u);
    EXPECT_NE(id1, id2);
    ASSERT_GE(first.length(), RCMachineInfo::kTokenLength);
    ASSERT_GE(second.length(), RCMachineInfo::kTokenLength);
    EXPECT_NE(std::memcmp(first.get_buffer(), second.get_buffer(), RCMachineInfo::kTokenLength), 0);

    RCMachineInfo host, expected;
    FilingServices().GetLocalMachineInfo(expected);
    ASSERT_EQ(host.Read(first.get_buffer(), first.length(), int(RCMachineInfo::kTokenLength)), 0);
    EXPECT_EQ(host, expected);
    // Both ends here carry the same field sizes apart from the host name.
    EXPECT_EQ(first.length(), requestLength + 16 - 1);  // "host" is one byte shorter than "guest"
}

namespace {
// The running number of requests the host performed, from a Perform reply.
uint32_t Performed(const OctetSeq& reply) {
    return uint32_t(reply[0]) << 24 | uint32_t(reply[1]) << 16 | uint32_t(reply[2]) << 8 | reply[3];
}

OctetSeq Transaction(uint8_t first, uint8_t second, CORBA::ULong length = 6) {
    OctetSeq transaction;
    transaction.length(length);
    std::memset(transaction.get_buffer(), 0, length);
    if (length > 0) transaction[0] = first;
    if (length > 1) transaction[1] = second;
    return transaction;
}
}  // namespace

TEST_F(RPOServantTest, CallsOnAConnectionArePerformedUntilItIsDisconnected) {
    OctetSeq data = Request();
    const CORBA::ULong id = sFiling->Connect(sBare, data);
    OctetSeq_var back;

    OctetSeq request = Transaction(0, 18);
    sFiling->Perform(id, 64, request, back.out());
    ASSERT_EQ(request.length(), 8u);
    EXPECT_EQ(request[7], 6);  // the request's length reached the registry
    EXPECT_EQ(back->length(), 2u);  // the back channel's bare marker: nothing waits
    const uint32_t before = Performed(request);

    // A back-channel block is not a transaction: it never reaches the registry. One that
    // ends inside a message is refused whole.
    OctetSeq block = Transaction(0xFF, 0xFF, 8);
    sFiling->Notify(id, block, back.out());
    EXPECT_EQ(back->length(), 2u);
    OctetSeq cut = Transaction(0xFF, 0xFF);
    EXPECT_THROW(sFiling->Notify(id, cut, back.out()), CORBA::BAD_PARAM);
    OctetSeq message = Transaction(0xFE, 0xF8);
    sFiling->Notify(id, message, back.out());
    OctetSeq tooShort = Transaction(0xFF, 0xFF, 1);
    EXPECT_THROW(sFiling->Notify(id, tooShort, back.out()), CORBA::BAD_PARAM);
    request = Transaction(0, 18);
    sFiling->Perform(id, 64, request, back.out());
    EXPECT_EQ(Performed(request), before + 2);

    sFiling->Tickle(id, back.out());
    EXPECT_EQ(back->length(), 2u);
    EXPECT_TRUE(sFiling->Reconnect(id, sBare));
    EXPECT_FALSE(sFiling->Reconnect(id, RPO::_nil()));

    sFiling->Disconnect(id);
    request = Transaction(0, 18);
    EXPECT_THROW(sFiling->Perform(id, 64, request, back.out()), CORBA::BAD_PARAM);
    EXPECT_THROW(sFiling->Tickle(id, back.out()), CORBA::BAD_PARAM);
    EXPECT_FALSE(sFiling->Reconnect(id, sBare));
}

// The reply is written over the request: a capacity below the request's length would cut
// the request, and a capacity beyond what a transaction may hold would size a buffer from
// the peer's number. Both are refused and nothing is performed.
TEST_F(RPOServantTest, PerformRefusesCapacitiesThatCannotHoldTheCall) {
    OctetSeq data = Request();
    const CORBA::ULong id = sFiling->Connect(sBare, data);
    OctetSeq_var back;
    OctetSeq request = Transaction(0, 18);
    sFiling->Perform(id, 64, request, back.out());
    const uint32_t before = Performed(request);

    for (CORBA::ULong capacity : {CORBA::ULong(5), CORBA::ULong(RCTransaction::kMaxCapacity + 1), CORBA::ULong(0xFFFFFFFF)}) {
        OctetSeq refused = Transaction(0, 18);
        EXPECT_THROW(sFiling->Perform(id, capacity, refused, back.out()), CORBA::BAD_PARAM) << capacity;
        EXPECT_EQ(refused.length(), 6u) << capacity;
    }
    request = Transaction(0, 18);
    sFiling->Perform(id, 6, request, back.out());  // exactly the request: room for no reply
    EXPECT_EQ(request.length(), 0u);
    request = Transaction(0, 18);
    sFiling->Perform(id, 64, request, back.out());
    EXPECT_EQ(Performed(request), before + 2);
}
