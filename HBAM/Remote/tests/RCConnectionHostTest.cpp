// Connections end to end: a client network stack of this process binds connections to the
// test host program (qxtesthost) over TLS on loopback and calls it through them, while the
// storage engine of each side runs the keep-alive, idle removal and back-channel pushes.
// The host is killed and restarted to see what callers, the keep-alive and the connection
// list make of a lost peer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Network/RCNetworkStackCorba.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCMachineInfo.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/tests/TestHostSupport.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/Thread.h"

using namespace Quarn;
using namespace Quarn::TestHost;

namespace {

// The test host's transactions (see qxtesthost).
constexpr int16_t kSumCode = 0x7001;
constexpr int16_t kNoteCode = -100;
constexpr int16_t kSleepCode = 0x7004;
constexpr int16_t kQueueCode = 0x7005;
constexpr int16_t kQueueOneWayCode = -101;
constexpr int16_t kSleepsCode = 0x7006;

// Bounds on waiting for something that happens in the background; never a measure of
// speed.
constexpr int kWaitSeconds = 60;

// A call made from this side: the request pushed by the test, the reply read back.
class Call : public RCTransaction {
public:
    Call(int16_t code, RCConnection& connection) : RCTransaction(code, connection, 4096, nullptr, 0) {}
    void Perform() override {}
    std::vector<uint8_t> Reply() const { return std::vector<uint8_t>(GetBuffer(), GetBuffer() + GetLength()); }
};

uint32_t Word(const std::vector<uint8_t>& bytes) {
    return bytes.size() != 4 ? ~0u
                             : uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// sum: a = 0x01020304, b = 0x0506, session 42; the reply a + b, ~b, session as golden
// bytes from the buffer format (big-endian).
const std::vector<uint8_t> kSumReply{0x01, 0x02, 0x08, 0x0A, 0xFA, 0xF9, 0, 0, 0, 42};
Error Sum(RCConnection& connection, std::vector<uint8_t>& reply) {
    Call call(kSumCode, connection);
    call.mSessionID = 42;
    call.ResetCallPush();
    call.Push(uint32_t(0x01020304));
    call.Push(uint16_t(0x0506));
    const Error sent = call.Send();
    reply = call.Reply();
    return sent;
}

Error Sleep(RCConnection& connection, uint32_t milliseconds) {
    Call call(kSleepCode, connection);
    call.ResetCallPush();
    call.Push(milliseconds);
    return call.Send();
}

// The host's count of finished sleeps, through the connection; ~0 when the call failed.
uint32_t Sleeps(RCConnection& connection) {
    Call call(kSleepsCode, connection);
    call.ResetCallPush();
    return call.Send() == 0 ? Word(call.Reply()) : ~0u;
}

struct BackMsg {
    RCConnection* connection;
    long code;
    std::vector<uint8_t> data;
    bool operator==(const BackMsg& other) const {
        return connection == other.connection && code == other.code && data == other.data;
    }
};

// What the back channel delivered to this process.
struct Delivered {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BackMsg> messages;
};
std::atomic<Delivered*> gDelivered{nullptr};

int Collect(RCConnection* connection, long code, const unsigned char* data, unsigned short length) {
    Delivered* delivered = gDelivered.load();
    if (delivered == nullptr) return 0;
    std::lock_guard<std::mutex> hold(delivered->mutex);
    delivered->messages.push_back(BackMsg{connection, code, std::vector<uint8_t>(data, data + length)});
    delivered->changed.notify_all();
    return 0;
}

// Queues the messages on the host for this side, two-way or one-way, on the host's end
// of the connection the call goes on or (target not 0) of the connection with that id.
Error Queue(RCConnection& connection, const std::vector<BackMsg>& messages, bool oneWay, uint32_t target = 0) {
    Call call(oneWay ? kQueueOneWayCode : kQueueCode, connection);
    call.ResetCallPush();
    if (Error pushed = call.Push(target); pushed != 0) return pushed;
    for (const BackMsg& message : messages) {
        if (Error pushed = call.Push(int32_t(message.code)); pushed != 0) return pushed;
        if (Error pushed = call.PushBytes(message.data.data(), uint32_t(message.data.size())); pushed != 0)
            return pushed;
        if (Error pushed = call.Push(uint16_t(message.data.size())); pushed != 0) return pushed;
    }
    if (Error pushed = call.Push(uint16_t(messages.size())); pushed != 0) return pushed;
    return call.Send();
}

// A bound connection's reference, released at the end of the scope.
class Bound {
public:
    explicit Bound(RCConnection* connection) : mConnection(connection) {}
    ~Bound() { Release(); }
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    RCConnection* get() const { return mConnection; }
    RCConnection* operator->() const { return mConnection; }
    RCConnection& operator*() const { return *mConnection; }
    explicit operator bool() const { return mConnection != nullptr; }
    void Release() {
        if (mConnection != nullptr) mConnection->DecrementReferenceCount();
        mConnection = nullptr;
    }

private:
    RCConnection* mConnection;
};

class RCConnectionHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sFolder = fs::temp_directory_path() / ("quarn-connhost-" + std::to_string(::getpid()));
        ASSERT_TRUE(MakeCertificates(sFolder, {"ours"}));
    }
    static void TearDownTestSuite() { fs::remove_all(sFolder); }

    void SetUp() override {
        ASSERT_EQ(Thread::InitializeSupport(), 0);
        HBEngine::Startup(4096);
        HBEngine::sEngine->mEventQueue = &mEvents;
        gDelivered = &mDelivered;
        RCConnection::sBackChannelCallback = &Collect;
        mPort = mHost.StartOnFreePort(sFolder / "ours");
        ASSERT_NE(mPort, 0) << mHost.firstLine;
        mClient = std::make_unique<RCNetworkStack>();
        ConfigureClient(*mClient, sFolder);
    }
    void TearDown() override {
        // Exchanges a caller gave up on end on their own threads first.
        RCSendingPool::Process().WaitUntilIdle();
        if (mClient) {
            EXPECT_EQ(mClient->Uninitialize(), 0);
        }
        // Nothing of the broker runs on once the stack has stopped: not even a thread
        // still ending a link.
        EXPECT_EQ(RCNetworkStack::RunningBrokerThreads(), 0u);
        mClient.reset();
        RCConnection::sBackChannelCallback = nullptr;
        gDelivered = nullptr;
        HBEngine::sEngine->mEventQueue = nullptr;
        HBEngine::Shutdown();
        // A host still running ends cleanly (its sanitizers found nothing either).
        if (mHost.pid > 0) {
            mHost.Stop();
            EXPECT_TRUE(WIFEXITED(mHost.status) && WEXITSTATUS(mHost.status) == 0) << mHost.status;
        }
        Thread::ShutdownSupport();
    }

    // Starts the host on the test's port; a port just given up by a killed host may take
    // a few tries.
    void StartHost(const std::vector<std::string>& extra = {}) {
        const std::string ready = "port " + std::to_string(mPort) + " ready";
        for (int attempt = 0; attempt < kWaitSeconds; ++attempt) {
            ASSERT_TRUE(mHost.Start(mPort, sFolder / "ours", extra));
            if (mHost.firstLine == ready) return;
            mHost.Stop();
            Thread::Sleep(1000);
        }
        FAIL() << "the host does not serve on port " << mPort;
    }
    void StartClient() { ASSERT_EQ(mClient->Initialize(true), 0); }

    RCConnection* Bind(uint16_t port, const wchar_t* host = L"127.0.0.1") {
        RCNetAddress address;
        address.SetAddress(unistring(host));
        address.SetPort(port);
        return mClient->BindRemoteConnection(address);
    }
    RCConnection* Bind() { return Bind(mPort); }

    // Waits for an engine event of the code about the connection id, dropping others.
    bool WaitForEvent(long code, uint32_t id) {
        const timespec deadline = Deadline();
        while (Msg* msg = mEvents.GetMsgUntil(deadline)) {
            std::unique_ptr<Msg> owned(msg);
            const auto* event = dynamic_cast<EngineEventMsg*>(msg);
            if (msg->GetMsgCode() == code && event != nullptr && event->mValue == id) return true;
        }
        return false;
    }
    // Whether the engine posted no event about the connection so far.
    bool NoEventAbout(uint32_t id) {
        while (Msg* msg = mEvents.TryGetMsg()) {
            std::unique_ptr<Msg> owned(msg);
            const auto* event = dynamic_cast<EngineEventMsg*>(msg);
            if (event != nullptr && event->mValue == id) return false;
        }
        return true;
    }
    // Waits until the back channel has delivered count messages; those delivered.
    std::vector<BackMsg> WaitForDelivered(size_t count) {
        std::unique_lock<std::mutex> hold(mDelivered.mutex);
        mDelivered.changed.wait_for(hold, std::chrono::seconds(kWaitSeconds),
                                    [&] { return mDelivered.messages.size() >= count; });
        return mDelivered.messages;
    }
    static timespec Deadline() {
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        now.tv_sec += kWaitSeconds;
        return now;
    }
    template <class Condition>
    static bool Eventually(Condition condition) {
        for (int i = 0; i < kWaitSeconds * 10; ++i) {
            if (condition()) return true;
            Thread::Sleep(100);
        }
        return condition();
    }

    static fs::path sFolder;
    uint16_t mPort = 0;
    HostProcess mHost;
    std::unique_ptr<RCNetworkStack> mClient;
    MsgQ mEvents;
    Delivered mDelivered;
};

fs::path RCConnectionHostTest::sFolder;

}  // namespace

TEST_F(RCConnectionHostTest, BindingReusesAnUpConnectionUnlessAskedNotTo) {
    StartClient();
    Bound first(Bind());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsConnected());
    EXPECT_TRUE(first->mOutgoing);
    EXPECT_EQ(first->GetReferenceCount(), 1u);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Sum(*first, reply), 0);
    EXPECT_EQ(reply, kSumReply);

    Bound again(Bind());
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(first->GetReferenceCount(), 2u);

    mClient->mNoConnectionReuse = true;
    Bound other(Bind());
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), first.get());
    EXPECT_NE(other->mId, first->mId);
    EXPECT_EQ(other->GetReferenceCount(), 1u);
    EXPECT_EQ(mClient->mConnections.GetCount(), 2u);
    // Both serve, each under its own id on the host.
    EXPECT_EQ(Sum(*other, reply), 0);
    EXPECT_EQ(reply, kSumReply);
    EXPECT_EQ(Sum(*first, reply), 0);
    EXPECT_EQ(reply, kSumReply);

    // Nobody listens on this port: the listener that found it free is closed before the
    // bind (one still listening would take the link and leave the bind to its time-out).
    const uint16_t closed = Listener().port;
    ASSERT_NE(closed, 0);
    EXPECT_EQ(Bind(closed), nullptr);
    // Texts that are not a plain host never reach the broker's address.
    for (const wchar_t* host : {L"127.0.0.1:1/x", L"127.0.0.1/%ff", L"127.0.0.1,ssliop:127.0.0.1", L"", L"*"}) {
        RCNetAddress address;
        address.SetAddress(unistring(host));
        address.SetPort(mPort);
        EXPECT_EQ(mClient->BindRemoteConnection(address), nullptr) << unistring(host).ConvertToPlatformString();
    }
    EXPECT_EQ(mClient->mConnections.GetCount(), 2u);
}

TEST_F(RCConnectionHostTest, AHostKilledDuringACallFailsItAndTheConnectionForGood) {
    StartClient();
    Bound connection(Bind());
    ASSERT_TRUE(connection);
    Error slept = 0;
    std::thread caller([&] { slept = Sleep(*connection, 600000); });
    std::string line;
    ASSERT_TRUE(mHost.ReadLine(line));
    EXPECT_EQ(line, "sleeping 600000");
    mHost.Kill();
    caller.join();
    EXPECT_EQ(slept, RCConnection::kConnectionDown);
    EXPECT_TRUE(WaitForEvent(kEventConnectionFailed, connection->mId));
    EXPECT_FALSE(connection->IsConnected());

    StartHost();
    // The old connection answers at once, reaching no host.
    std::vector<uint8_t> reply;
    EXPECT_EQ(Sum(*connection, reply), RCConnection::kConnectionDown);
    EXPECT_EQ(Sleep(*connection, 0), RCConnection::kConnectionDown);
    EXPECT_TRUE(NoEventAbout(connection->mId));

    // A new bind reaches the new host.
    Bound fresh(Bind());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), connection.get());
    EXPECT_EQ(Sum(*fresh, reply), 0);
    EXPECT_EQ(reply, kSumReply);
    EXPECT_EQ(Sleeps(*fresh), 0u);
}

// The host restarted between two calls does not know the connection: the call is refused
// before it runs, the reconnection is refused, and the caller learns the link is lost.
TEST_F(RCConnectionHostTest, AHostRestartedBetweenCallsRefusesTheOldConnection) {
    StartClient();
    Bound connection(Bind());
    ASSERT_TRUE(connection);
    ASSERT_EQ(Sleep(*connection, 0), 0);
    EXPECT_EQ(Sleeps(*connection), 1u);
    mHost.Kill();
    StartHost();

    EXPECT_EQ(Sleep(*connection, 0), RCConnection::kConnectionDown);
    EXPECT_TRUE(WaitForEvent(kEventConnectionFailed, connection->mId));
    EXPECT_FALSE(connection->IsConnected());

    Bound fresh(Bind());
    ASSERT_TRUE(fresh);
    // The refused call ran on no host, neither before nor after the reconnection attempt.
    EXPECT_EQ(Sleeps(*fresh), 0u);
}

TEST_F(RCConnectionHostTest, AReplyLaterThanTheTimeOutGivesUpTheCallNotTheConnection) {
    StartClient();
    Bound connection(Bind());
    ASSERT_TRUE(connection);
    // sleep 3000 ms, typed from the buffer format.
    const std::vector<uint8_t> request{0x70, 0x04, 0, 0, 0, 0, 0x00, 0x00, 0x0B, 0xB8};
    std::vector<uint8_t> reply{1, 2, 3};
    EXPECT_EQ(RCSendingPool::Process().Exchange(*connection, request.data(), uint32_t(request.size()), 64, false,
                                                nullptr, 100, reply),
              RCSendingPool::kCallTimedOut);
    EXPECT_EQ(reply, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(connection->IsConnected());
    // The connection serves meanwhile, and the host finishes the call it was given.
    EXPECT_EQ(Sum(*connection, reply), 0);
    EXPECT_EQ(reply, kSumReply);
    EXPECT_TRUE(Eventually([&] { return Sleeps(*connection) == 1u; }));
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_TRUE(NoEventAbout(connection->mId));
}

TEST_F(RCConnectionHostTest, AnUnheldConnectionIsRemovedOnceIdleAndAHeldOneStays) {
    mClient->mIdleSeconds = 1;
    mClient->mNoConnectionReuse = true;
    StartClient();
    Bound held(Bind());
    Bound released(Bind());
    ASSERT_TRUE(held);
    ASSERT_TRUE(released);
    const uint32_t heldId = held->mId, releasedId = released->mId;
    std::vector<uint8_t> reply;
    ASSERT_EQ(Sum(*released, reply), 0);
    ASSERT_EQ(mClient->mConnections.GetCount(), 2u);
    released.Release();
    EXPECT_TRUE(Eventually([&] { return mClient->mConnections.GetCount() == 1; }));
    EXPECT_EQ(mClient->mConnections.GrabAndHold(releasedId), nullptr);
    mClient->mConnections.ReaderRelease();
    EXPECT_EQ(mClient->mConnections.GrabAndHold(heldId), held.get());
    mClient->mConnections.ReaderRelease();
    EXPECT_EQ(Sum(*held, reply), 0);
    EXPECT_EQ(reply, kSumReply);
}

TEST_F(RCConnectionHostTest, TheKeepAliveTicklesALiveHostAndDropsADeadOne) {
    StartClient();
    Bound connection(Bind());
    ASSERT_TRUE(connection);
    // Quiet for ten seconds: the engine's own keep-alive leaves it alone; this step, a
    // minute later, tickles it.
    uint32_t last = GetPosixTickCount() - 10000;
    connection->SetLastActivity(last);
    EXPECT_EQ(mClient->mConnections.TickleAConnection(last + 61000), connection.get());
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_GT(int32_t(connection->GetLastActivity() - last), 0);
    EXPECT_TRUE(NoEventAbout(connection->mId));

    mHost.Kill();
    last = connection->GetLastActivity();
    EXPECT_EQ(mClient->mConnections.TickleAConnection(last + 61000), connection.get());
    EXPECT_TRUE(WaitForEvent(kEventKeepAliveFailed, connection->mId));
    EXPECT_FALSE(connection->IsConnected());
    std::vector<uint8_t> reply;
    EXPECT_EQ(Sum(*connection, reply), RCConnection::kConnectionDown);
}

TEST_F(RCConnectionHostTest, BackChannelMessagesRideOnTheAnswerInOrder) {
    StartClient();
    Bound connection(Bind());
    ASSERT_TRUE(connection);
    std::vector<uint8_t> large(1000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7 + 3);
    const std::vector<BackMsg> queued{{connection.get(), 7, {0x00, 0xFF, 0x10}},
                                      {connection.get(), -2, {}},
                                      {connection.get(), 0x7FFFFFFF, large},
                                      {connection.get(), 7, {0xFF, 0xFF}}};
    ASSERT_EQ(Queue(*connection, queued, false), 0);
    // Delivered before the call returned.
    {
        std::lock_guard<std::mutex> hold(mDelivered.mutex);
        EXPECT_EQ(mDelivered.messages, queued);
    }
    // The next answer carries nothing more.
    std::vector<uint8_t> reply;
    EXPECT_EQ(Sum(*connection, reply), 0);
    EXPECT_EQ(reply, kSumReply);
    std::lock_guard<std::mutex> hold(mDelivered.mutex);
    EXPECT_EQ(mDelivered.messages.size(), queued.size());
}

// Messages queued for a quiet guest have no answer to ride on: the host's keep-alive
// pushes them over the connection the guest opened. They are queued through another
// connection of the same guest, by a one-way call and by a two-way one.
TEST_F(RCConnectionHostTest, BackChannelMessagesArePushedToAQuietGuest) {
    mClient->mNoConnectionReuse = true;
    StartClient();
    Bound quiet(Bind());
    Bound other(Bind());
    ASSERT_TRUE(quiet);
    ASSERT_TRUE(other);
    const std::vector<BackMsg> first{{quiet.get(), 31, {1, 2, 3, 4}}, {quiet.get(), 32, {5}}};
    ASSERT_EQ(Queue(*other, first, true, quiet->mId), 0);
    EXPECT_EQ(WaitForDelivered(first.size()), first);
    const std::vector<BackMsg> second{{quiet.get(), -33, {0xFF, 0xFF, 0, 0, 0, 0}}};
    ASSERT_EQ(Queue(*other, second, false, quiet->mId), 0);
    std::vector<BackMsg> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(WaitForDelivered(all.size()), all);
    EXPECT_TRUE(quiet->IsConnected());
    std::vector<uint8_t> reply;
    EXPECT_EQ(Sum(*quiet, reply), 0);
    EXPECT_EQ(reply, kSumReply);
}

// Run under ThreadSanitizer: binding, calling and releasing from several threads while
// the keep-alive tickles and idle connections are removed, then the stack stops.
TEST_F(RCConnectionHostTest, ConnectionsAreSharedAcrossThreadsWhileTheKeepAliveRuns) {
    mClient->mIdleSeconds = 1;
    StartClient();
    constexpr int kThreads = 4, kRounds = 12;
    std::atomic<int> failures{0}, done{0};
    std::atomic<bool> stop{false};
    std::thread tickler([&] {
        while (!stop.load()) {
            mClient->mConnections.TickleAConnection(GetPosixTickCount() + 61000);
            Thread::Sleep(20);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Bound connection(Bind());
                if (!connection) {
                    ++failures;
                    continue;
                }
                std::vector<uint8_t> reply;
                if (Sum(*connection, reply) != 0 || reply != kSumReply) ++failures;
                Call note(kNoteCode, *connection);
                note.ResetCallPush();
                note.Push(uint32_t(1));
                if (note.Send() != 0) ++failures;
                if (round % 3 == t % 3) Thread::Sleep(1200);  // long enough for idle removal
            }
            ++done;
        });
    for (std::thread& worker : workers) worker.join();
    stop.store(true);
    tickler.join();
    EXPECT_EQ(done.load(), kThreads);
    EXPECT_EQ(failures.load(), 0);
    RCSendingPool::Process().WaitUntilIdle();
    EXPECT_EQ(mClient->Uninitialize(), 0);
    EXPECT_EQ(mClient->mConnections.GetCount(), 0u);
    EXPECT_EQ(RCNetworkStack::RunningBrokerThreads(), 0u);
    mClient.reset();
}

namespace {

// The sum request of Sum as the raw bytes of a transaction buffer.
const std::vector<uint8_t> kSumRequest{0x70, 0x01, 0, 0, 0, 42, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

OctetSeq SequenceOf(const std::vector<uint8_t>& bytes) {
    OctetSeq sequence;
    sequence.length(CORBA::ULong(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) sequence[CORBA::ULong(i)] = bytes[i];
    return sequence;
}

// Performs the sum on the host's object under the id: the reply, or "refused" when the
// host answered that it knows no such connection.
std::string PerformSum(RPO_ptr host, uint32_t id) {
    OctetSeq transaction = SequenceOf(kSumRequest);
    OctetSeq_var backChannel;
    try {
        host->Perform(id, 4096, transaction, backChannel.out());
    } catch (const CORBA::BAD_PARAM&) {
        return "refused";
    } catch (const CORBA::SystemException& exception) {
        return exception._name();
    }
    std::vector<uint8_t> reply(transaction.get_buffer(), transaction.get_buffer() + transaction.length());
    return reply == kSumReply ? "sum" : "wrong reply";
}

// A connection opened on the host's object with this process's machine information; 0
// when the host refused it.
uint32_t ConnectRaw(RCNetworkStack& stack, RPO_ptr host, RPO_ptr self) {
    RCMachineInfo local;
    RCMachineInfo::GetLocal(&stack, local);
    OctetSeq data;
    data.length(RCMachineInfo::kRequestLength);
    std::memset(data.get_buffer(), 0, RCMachineInfo::kRequestLength);
    if (PushMachineInfo(data, 0, local) < 0) return 0;
    try {
        return host->Connect(self, data);
    } catch (const CORBA::SystemException&) {
        return 0;
    }
}

}  // namespace

// A connection id is of use only on the TLS link that made it: another link from the
// same address (another program of the guest's machine) that learnt the id can neither
// perform, tickle, reconnect nor disconnect on it, and the guest's connection goes on.
TEST_F(RCConnectionHostTest, AnIdIsRefusedOnEveryLinkButTheOneThatMadeIt) {
    StartClient();
    Bound guest(Bind());
    ASSERT_TRUE(guest);
    std::vector<uint8_t> reply;
    ASSERT_EQ(Sum(*guest, reply), 0);

    InternalORBData* broker = mClient->GetORBData();
    ASSERT_NE(broker, nullptr);
    // The same address written another way: the broker opens a link of its own for it.
    auto reference = [&](const char* host) {
        CORBA::Object_var object =
            broker->orb->string_to_object(RCNetworkStack::MakeCorbaLocURL(host, mPort).c_str());
        omniORB::setClientCallTimeout(object, 20000);
        return RPO::_unchecked_narrow(object);
    };
    RPO_var sameLink = reference("127.0.0.1");
    RPO_var otherLink = reference("127.1");
    RPO_var self = RPO::_narrow(broker->ownReference);
    const uint32_t id = guest->mId;

    EXPECT_EQ(PerformSum(sameLink, id), "sum");
    EXPECT_EQ(PerformSum(otherLink, id), "refused");
    OctetSeq_var backChannel;
    EXPECT_THROW(otherLink->Tickle(id, backChannel.out()), CORBA::BAD_PARAM);
    EXPECT_FALSE(otherLink->Reconnect(id, self));
    otherLink->Disconnect(id);
    // The guest's connection is up and still reaches this process's object.
    EXPECT_EQ(Sum(*guest, reply), 0);
    EXPECT_EQ(reply, kSumReply);
    EXPECT_TRUE(guest->IsConnected());

    // The other link's own connection works there, and only there.
    const uint32_t other = ConnectRaw(*mClient, otherLink, self);
    ASSERT_NE(other, 0u);
    EXPECT_EQ(PerformSum(otherLink, other), "sum");
    EXPECT_EQ(PerformSum(sameLink, other), "refused");
    otherLink->Disconnect(other);
    EXPECT_EQ(PerformSum(otherLink, other), "refused");
}

// One peer that opens connections up to its cap does not lock out another peer (the IPv6
// loopback address), which still connects and calls; nor, since nobody logged in on them,
// a newcomer from its own address, for whom the quietest of them is ended.
TEST_F(RCConnectionHostTest, APeerAtItsCapLeavesOthersAbleToConnect) {
    mHost.Stop();
    StartHost({"--interface", "::", "--max-per-peer", "3"});
    mClient->mNoConnectionReuse = true;
    StartClient();
    std::vector<std::unique_ptr<Bound>> flood;
    std::vector<uint8_t> reply;
    for (int i = 0; i < 3; ++i) {
        flood.push_back(std::make_unique<Bound>(Bind()));
        ASSERT_TRUE(*flood.back()) << i;
        EXPECT_EQ(Sum(**flood.back(), reply), 0);
    }
    // The first is made the quietest beyond the clock's millisecond: three calls can fall
    // in one tick, and among equally quiet connections the host's choice is by id.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t i = 1; i < flood.size(); ++i) EXPECT_EQ(Sum(**flood[i], reply), 0) << i;
    // Another peer connects and calls.
    Bound other(Bind(mPort, L"[::1]"));
    ASSERT_TRUE(other);
    EXPECT_EQ(Sum(*other, reply), 0);
    EXPECT_EQ(reply, kSumReply);
    // A fourth from the first address: the first, quietest, makes room.
    Bound newcomer(Bind());
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(Sum(*newcomer, reply), 0);
    EXPECT_EQ(Sum(**flood[0], reply), RCConnection::kConnectionDown);
    for (size_t i = 1; i < flood.size(); ++i) EXPECT_EQ(Sum(**flood[i], reply), 0) << i;
}

