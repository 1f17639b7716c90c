// The servant behind a real request broker: a child process hosts it on an ephemeral
// loopback port, and the test calls it through the reference the child publishes, so that
// every call is a GIOP round trip (a servant in the caller's own broker would be called
// directly).
#include "HBAM/Remote/RPO_i.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCMachineInfo.h"

using namespace Quarn;

namespace {

// Files incoming connections in a map, as the connection list will: the stand-in lets
// Connect be served in full while the list is not there.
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
    uint32_t AddIncomingConnection(RPO_ptr, const RCMachineInfo&, const CRC& token) override {
        std::lock_guard<std::mutex> hold(mMutex);
        const uint32_t id = uint32_t(mConnections.size()) + 3;
        mConnections[id] = std::make_unique<RCConnection>(id, token);
        return id;
    }
    // No connection is up until the list can attach a peer to it.
    RCConnection* GetAndIncrementIfConnected(uint32_t) override { return nullptr; }
    void Release(RCConnection&) override {}
    void Touch(RCConnection&) override {}
    void EndConnection(RCConnection&) override {}
    bool Reconnect(RCConnection&, RPO_ptr) override { return false; }
    uint32_t DispatchTransaction(RCConnection&, uint32_t, uint8_t*, uint32_t) override { return 0; }

private:
    std::mutex mMutex;
    std::map<uint32_t, std::unique_ptr<RCConnection>> mConnections;
};

CORBA::ORB_ptr InitORB(bool hosting) {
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
        EXPECT_THROW(target->Tickle(3, back.out()), CORBA::BAD_PARAM);
        OctetSeq transaction;
        transaction.length(6);
        std::memset(transaction.get_buffer(), 0, 6);
        EXPECT_THROW(target->Perform(3, 64, transaction, back.out()), CORBA::BAD_PARAM);
        EXPECT_EQ(transaction.length(), 6u);  // nothing changed
        EXPECT_THROW(target->Notify(3, transaction, back.out()), CORBA::BAD_PARAM);
        EXPECT_NO_THROW(target->Disconnect(3));
        EXPECT_FALSE(target->Reconnect(3, target));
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
