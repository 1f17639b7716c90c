/*
 * Drives RCConnection against a scripted peer whose handlers decide how each remote call ends and
 * whose counters show which calls were made. Most tests run on a fixture that starts the engine,
 * captures its events in a local queue and records back-channel deliveries in a static list. A
 * typical test attaches a connection, makes one exchange or keep-alive, then checks result, reply,
 * call counts, connection state and events together. Peers are held by reference, so a peer must
 * outlive the connection attached to it. The last tests cover statistics and the slot ids a
 * connection allocates, frees and shares under a quota.
 */
#include "HBAM/Remote/RCConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Tree/tests/SlotFileTest.h"
#include "Support/Numbers/Tick.h"

namespace Quarn {
namespace {

using Kind = PeerOutcome::Kind;

// A back-channel block of one message: the marker, code 0x01020304, two data bytes.
const std::vector<uint8_t> kOneMessageBlock{0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x00, 0x02, 0xAB, 0xCD};

// What the back-channel callback received, in order.
std::vector<std::pair<long, std::vector<uint8_t>>>& Delivered() {
    // Static because the callback has no context parameter through which a test could pass its own
    // list. It therefore outlives each test, and SetUp has to empty it.
    static std::vector<std::pair<long, std::vector<uint8_t>>> delivered;
    return delivered;
}

// Copies the bytes, so a record stays readable after the block it was parsed from is gone. The
// connection argument is ignored: tests look at code and data.
int Deliver(RCConnection*, long code, const unsigned char* data, unsigned short length) {
    Delivered().emplace_back(code, std::vector<uint8_t>(data, data + length));
    return 0;
}

// A storage engine whose events the test reads, and the back-channel callback set.
class RCConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine must be started first, since the next line writes through sEngine.
        HBEngine::Startup(4096);
        HBEngine::sEngine->mEventQueue = &mEvents;
        Delivered().clear();
        RCConnection::sBackChannelCallback = &Deliver;
    }
    void TearDown() override {
        // Sending threads may still be using the peer, the callback or the engine, so they have to
        // finish before any of these is taken away.
        RCSendingPool::Process().WaitUntilIdle();
        RCSendingPool::Process().DeleteIdleThreads();
        RCConnection::sBackChannelCallback = nullptr;
        // The queue is a member of the fixture, so the engine lets go of it before the fixture is
        // destroyed.
        HBEngine::sEngine->mEventQueue = nullptr;
        HBEngine::Shutdown();
    }

    // The engine events posted so far: code and value each.
    std::vector<std::pair<long, uint32_t>> TakeEvents() {
        // Drains the queue and deletes each message, so a second call returns just what was posted
        // in between. The cast relies on every message in this queue being an EngineEventMsg.
        std::vector<std::pair<long, uint32_t>> events;
        while (Msg* message = mEvents.TryGetMsg()) {
            events.emplace_back(message->GetMsgCode(), static_cast<EngineEventMsg*>(message)->mValue);
            delete message;
        }
        return events;
    }

    // An up connection talking to mPeer.
    std::unique_ptr<RCConnection> Up(bool outgoing, int32_t protocolVersion = 2, uint32_t id = 41) {
        // Direction and protocol version are set before Attach, so the connection is fully
        // described by the time it comes up. The default id 41 is the value that the failure
        // events and the statistics are checked against.
        auto connection = std::make_unique<RCConnection>(id, CRC{});
        connection->mOutgoing = outgoing;
        connection->mPeerProtocolVersion = protocolVersion;
        EXPECT_TRUE(connection->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
        return connection;
    }

    MsgQ mEvents;
    RCTestPeer mPeer;
};

// Returns Send's result and leaves the reply vector as the caller seeded it, so a test can tell an
// untouched reply from an empty one.
Error Send(RCConnection& connection, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
           bool oneWay = false) {
    return connection.Send(request.data(), static_cast<uint32_t>(request.size()), 64, oneWay, reply);
}

// ---- reference count ----

TEST_F(RCConnectionTest, EachLastReleaseMovesTheIdleGenerationOnAndZeroStaysZero) {
    RCConnection connection(3, CRC{});
    int32_t generation = connection.GetIdleGeneration();
    EXPECT_EQ(connection.DecrementReferenceCount(), 0u);
    EXPECT_EQ(connection.GetReferenceCount(), 0u);
    EXPECT_NE(connection.GetIdleGeneration(), generation);
    generation = connection.GetIdleGeneration();
    // The count is zero here, so two holds make it 2. The releases then go 2 to 1, which keeps the
    // generation, and 1 to 0, which changes it.
    connection.IncrementReferenceCount();
    connection.IncrementReferenceCount();
    EXPECT_EQ(connection.DecrementReferenceCount(), 1u);
    EXPECT_EQ(connection.GetIdleGeneration(), generation);  // not the last release
    EXPECT_EQ(connection.DecrementReferenceCount(), 0u);
    EXPECT_NE(connection.GetIdleGeneration(), generation);
}

// ---- Send ----

TEST_F(RCConnectionTest, ADownConnectionAnswersAtOnceWithoutCallingThePeer) {
    // Two ways of being down: one connection never had a peer attached, the other had one and was
    // disconnected. Both must refuse two-way and one-way sends alike.
    RCConnection never(5, CRC{});
    auto dropped = Up(true);
    dropped->InternalDisconnect(false);
    for (RCConnection* connection : {&never, dropped.get()}) {
        for (bool oneWay : {false, true}) {
            // The seed shows that a refused send neither clears nor fills the reply.
            std::vector<uint8_t> reply{9, 9};
            EXPECT_EQ(Send(*connection, {1, 2, 3}, reply, oneWay), RCConnection::kConnectionDown);
            EXPECT_EQ(reply, (std::vector<uint8_t>{9, 9}));
        }
    }
    EXPECT_EQ(mPeer.mPerforms + mPeer.mNotifies, 0);
    EXPECT_TRUE(TakeEvents().empty());
}

// The peer answers with a reply of another length than the request and a back-channel
// block; the counters count what crossed.
TEST_F(RCConnectionTest, AnAnsweredExchangeRepliesTouchesAndCounts) {
    // One buffer carries the request in and the reply out: {1, 2, 3} comes back as {3, 2, 1,
    // 0x77}, so the reply length has to be taken from the buffer after the call.
    mPeer.mOnPerform = [](uint32_t, uint32_t, std::vector<uint8_t>& transaction, std::vector<uint8_t>& backChannel) {
        std::reverse(transaction.begin(), transaction.end());
        transaction.push_back(0x77);
        backChannel = kOneMessageBlock;
        return PeerOutcome{};
    };
    mPeer.mOnNotify = [](uint32_t, const uint8_t*, uint32_t, std::vector<uint8_t>& backChannel) {
        backChannel = kOneMessageBlock;
        return PeerOutcome{};
    };
    struct Case {
        bool outgoing, oneWay, stats;
    };
    // The later cases each change one thing from the first: direction, one-way, or statistics off.
    const Case cases[] = {{true, false, true}, {false, false, true}, {true, true, true}, {true, false, false}};
    const std::vector<uint8_t> request{1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "outgoing " << c.outgoing << " one-way " << c.oneWay << " stats " << c.stats);
        Delivered().clear();
        auto connection = Up(c.outgoing);
        connection->mStatsEnabled = c.stats;
        const uint32_t before = GetPosixTickCount();
        // Backdated so that a missing update shows. An unchanged value would lie below before, and
        // the unsigned difference checked later would wrap round to a huge number, far above
        // 100000.
        connection->SetLastActivity(before - 500000);
        std::vector<uint8_t> reply{9};
        ASSERT_EQ(Send(*connection, request, reply, c.oneWay), 0);
        // A one-way send has no reply, so the seeded 9 must survive. The back-channel block is
        // delivered either way.
        const std::vector<uint8_t> expected = c.oneWay ? std::vector<uint8_t>{9} : std::vector<uint8_t>{3, 2, 1, 0x77};
        EXPECT_EQ(reply, expected);
        EXPECT_LT(connection->GetLastActivity() - before, 100000u) << "last activity not moved on";
        ASSERT_EQ(Delivered().size(), 1u);
        EXPECT_EQ(Delivered()[0].first, 0x01020304);
        EXPECT_EQ(Delivered()[0].second, (std::vector<uint8_t>{0xAB, 0xCD}));

        StatsItem<RCConnection::kStatCount> item;
        // The return value says whether there was anything to report. The id is filled in even
        // when statistics are off and the answer is false.
        EXPECT_EQ(connection->GetAndResetStatsInfo(item, true), c.stats);
        EXPECT_EQ(item.mId, 41u);
        // Back-channel bytes count as received too: 4 + 10 = 14 for a two-way exchange and 0 + 10
        // = 10 for a one-way one.
        const uint64_t replyBytes = c.oneWay ? 0 : 4;
        EXPECT_EQ(item.mCounters[RCConnection::kBytesReceived], c.stats ? replyBytes + kOneMessageBlock.size() : 0);
        EXPECT_EQ(item.mCounters[RCConnection::kBytesSent], c.stats ? request.size() : 0);
        // Exchanges are counted on the outgoing side, one-way sends included; an incoming
        // connection counts its bytes but no exchange.
        EXPECT_EQ(item.mCounters[RCConnection::kExchanges], c.stats && c.outgoing ? 1u : 0u);
        // The sampling reset them.
        EXPECT_FALSE(connection->GetAndResetStatsInfo(item, false));
        for (uint64_t counter : item.mCounters) EXPECT_EQ(counter, 0u);
        EXPECT_TRUE(connection->IsConnected());
        EXPECT_EQ(connection->GetSendsInProgress(), 0);
    }
    EXPECT_TRUE(TakeEvents().empty());
}

// A call the broker says surely did not run is made once more after the host took the
// connection back.
TEST_F(RCConnectionTest, ACallThatSurelyDidNotRunIsMadeAgainAfterAnAcceptedReconnect) {
    mPeer.mOnPerform = [this](uint32_t, uint32_t, std::vector<uint8_t>& transaction, std::vector<uint8_t>&) {
        // The counter already includes the running call when the handler is entered, so 1 means
        // the first attempt.
        if (mPeer.mPerforms == 1) return PeerOutcome{Kind::kNotRun, "TRANSIENT"};
        std::reverse(transaction.begin(), transaction.end());
        return PeerOutcome{};
    };
    mPeer.mOnReconnect = [](uint32_t, bool& accepted) {
        accepted = true;
        return PeerOutcome{};
    };
    auto connection = Up(true);
    std::vector<uint8_t> reply;
    ASSERT_EQ(Send(*connection, {1, 2}, reply), 0);
    EXPECT_EQ(reply, (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(mPeer.mPerforms, 2);
    // An outgoing connection asks its peer to take it back, and the answer comes through the
    // accepted flag. One request is enough here, and the second Perform follows it.
    EXPECT_EQ(mPeer.mReconnects, 1);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_TRUE(TakeEvents().empty());
}

// Every other failure ends the connection; no call reaches the peer twice unless it
// surely did not run the first time.
TEST_F(RCConnectionTest, AFailedExchangeTakesTheConnectionDown) {
    // Shares a list of ints with the Kind values, so it has to differ from all of them.
    constexpr int kThrow = -1;
    struct Case {
        const char* name;
        std::vector<int> outcomes;  // of the successive Performs; kThrow: it throws
        int32_t version;
        bool accept;
        Error result;
        int performs, reconnects;
        bool event;
    };
    // A second Perform needs three things: the first outcome was kNotRun, the protocol version is
    // 2 and the reconnect was accepted. Broker failures end in 20603 and post an event, whereas
    // kFailed or an exception ends in -1 and posts none.
    const Case cases[] = {
        {"not run twice", {Kind::kNotRun, Kind::kNotRun}, 2, true, 20603, 2, 1, true},
        {"not run, then may have run", {Kind::kNotRun, Kind::kMayHaveRun}, 2, true, 20603, 2, 1, true},
        {"not run, reconnect refused", {Kind::kNotRun}, 2, false, 20603, 1, 1, true},
        {"may have run", {Kind::kMayHaveRun}, 2, true, 20603, 1, 0, true},
        {"not run, old protocol", {Kind::kNotRun}, 1, true, 20603, 1, 0, true},
        {"failed", {Kind::kFailed}, 2, true, -1, 1, 0, false},
        {"throws", {kThrow}, 2, true, -1, 1, 0, false},
        {"not run, then throws", {Kind::kNotRun, kThrow}, 2, true, -1, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer for each case starts its counters at zero. It is declared before the
        // connection, which is thus destroyed first.
        RCTestPeer peer;
        peer.mOnPerform = [&](uint32_t, uint32_t, std::vector<uint8_t>&, std::vector<uint8_t>&) {
            // The index stops at the last entry, so a call too many repeats that outcome and shows
            // up as a wrong count instead of reading past the list. With one entry, a second
            // Perform uses min(1, 0) = 0.
            const int outcome = c.outcomes[std::min<size_t>(peer.mPerforms - 1, c.outcomes.size() - 1)];
            if (outcome == kThrow) throw std::runtime_error("peer object failed");
            return PeerOutcome{static_cast<Kind>(outcome), "COMM_FAILURE"};
        };
        peer.mOnReconnect = [&](uint32_t, bool& accepted) {
            accepted = c.accept;
            return PeerOutcome{};
        };
        RCConnection connection(42, CRC{});
        connection.mOutgoing = true;
        connection.mPeerProtocolVersion = c.version;
        ASSERT_TRUE(connection.Attach(std::make_unique<RCTestPeerRef>(peer)));
        std::vector<uint8_t> reply{9};
        EXPECT_EQ(Send(connection, {1, 2}, reply), c.result);
        EXPECT_EQ(reply, (std::vector<uint8_t>{9}));
        EXPECT_EQ(peer.mPerforms, c.performs);
        EXPECT_EQ(peer.mReconnects, c.reconnects);
        EXPECT_FALSE(connection.IsConnected());
        EXPECT_EQ(connection.GetSendsInProgress(), 0);
        const auto events = TakeEvents();
        if (c.event) {
            EXPECT_EQ(events, (std::vector<std::pair<long, uint32_t>>{{kEventConnectionFailed, 42}}));
        } else {
            EXPECT_TRUE(events.empty());
        }
        // Down for good: the next call goes nowhere.
        EXPECT_EQ(Send(connection, {1}, reply), RCConnection::kConnectionDown);
        EXPECT_EQ(peer.mPerforms, c.performs);
        EXPECT_TRUE(TakeEvents().empty());
    }
}

// On a host the guest reconnects by itself; the call is made again on its new object.
TEST_F(RCConnectionTest, AnIncomingConnectionWaitsForItsGuestToReconnect) {
    mPeer.mOnPerform = [](uint32_t, uint32_t, std::vector<uint8_t>&, std::vector<uint8_t>&) {
        return PeerOutcome{Kind::kNotRun, "TRANSIENT"};
    };
    // Stands for the guest's new object. It is declared before the connection because the
    // connection refers to it once reconnected.
    RCTestPeer renewed;
    renewed.mOnPerform = [](uint32_t, uint32_t, std::vector<uint8_t>& transaction, std::vector<uint8_t>&) {
        transaction.push_back(5);
        return PeerOutcome{};
    };
    auto connection = Up(false);
    // Waits until Send has reported that it is waiting, so the new object arrives in the middle of
    // the call and not before the first Perform has failed.
    std::thread guest([&] {
        while (connection->mAwaitingReconnect.load() == 0) std::this_thread::yield();
        EXPECT_TRUE(connection->Reconnect(std::make_unique<RCTestPeerRef>(renewed)));
    });
    std::vector<uint8_t> reply;
    // The result is kept and checked after the join: the thread uses locals of this test, and
    // destroying a thread that is still joinable would end the process.
    const Error result = Send(*connection, {1}, reply);
    guest.join();
    EXPECT_EQ(result, 0);
    // The new object received the original request {1} and appended its 5, so the call was
    // repeated with unchanged contents.
    EXPECT_EQ(reply, (std::vector<uint8_t>{1, 5}));
    EXPECT_EQ(mPeer.mPerforms, 1);
    EXPECT_EQ(mPeer.mReconnects, 0);  // a host does not ask its guest
    EXPECT_EQ(renewed.mPerforms, 1);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(RCConnectionTest, AnIncomingConnectionWhoseGuestStaysAwayFails) {
    mPeer.mOnPerform = [](uint32_t, uint32_t, std::vector<uint8_t>&, std::vector<uint8_t>&) {
        return PeerOutcome{Kind::kNotRun, "TRANSIENT"};
    };
    auto connection = Up(false);
    connection->mReconnectWaitMilliseconds = 1000;
    // Quiet for longer than the wait already: it gives up without sleeping.
    connection->SetLastActivity(GetPosixTickCount() - 5000);
    std::vector<uint8_t> reply;
    // Without a new object there is nothing to repeat the call on, so the count stays at one
    // Perform and the connection ends with a failure event.
    EXPECT_EQ(Send(*connection, {1}, reply), RCConnection::kConnectionDown);
    EXPECT_EQ(mPeer.mPerforms, 1);
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_EQ(TakeEvents(), (std::vector<std::pair<long, uint32_t>>{{kEventConnectionFailed, 41}}));
}

// ---- keep-alive ----

TEST_F(RCConnectionTest, TheKeepAliveTicklesOrReconnectsOrFails) {
    struct Case {
        const char* name;
        bool outgoing;
        int32_t version;
        int tickle;  // the Tickle's outcome
        bool accept;
        Error result;
        int tickles, reconnects;
        bool delivered;  // the block the Tickle answered with reached the callback
    };
    // A Tickle that may have run still leads to a reconnect, whereas Send gives up on that
    // outcome. An accepted reconnect counts as success without a second Tickle. An incoming
    // connection fails without calling its peer at all.
    const Case cases[] = {
        {"incoming", false, 2, Kind::kDone, true, 20603, 0, 0, false},
        {"answered", true, 2, Kind::kDone, true, 0, 1, 0, true},
        {"not run, reconnected", true, 2, Kind::kNotRun, true, 0, 1, 1, false},
        {"may have run, reconnected", true, 2, Kind::kMayHaveRun, true, 0, 1, 1, false},
        {"reconnect refused", true, 2, Kind::kNotRun, false, 20603, 1, 1, false},
        {"old protocol", true, 1, Kind::kNotRun, true, 20603, 1, 0, false},
        {"failed", true, 2, Kind::kFailed, true, -1, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Delivered().clear();
        RCTestPeer peer;
        // The block is supplied with every outcome, so the delivery count proves that it is passed
        // on just when the Tickle was answered.
        peer.mOnTickle = [&](uint32_t, uint32_t, std::vector<uint8_t>& backChannel) {
            backChannel = kOneMessageBlock;
            return PeerOutcome{static_cast<Kind>(c.tickle), "TIMEOUT"};
        };
        peer.mOnReconnect = [&](uint32_t, bool& accepted) {
            accepted = c.accept;
            return PeerOutcome{};
        };
        RCConnection connection(43, CRC{});
        connection.mOutgoing = c.outgoing;
        connection.mPeerProtocolVersion = c.version;
        ASSERT_TRUE(connection.Attach(std::make_unique<RCTestPeerRef>(peer)));
        const uint32_t before = GetPosixTickCount();
        connection.SetLastActivity(before - 500000);
        EXPECT_EQ(connection.HandleTimeout(), c.result);
        EXPECT_EQ(peer.mTickles, c.tickles);
        EXPECT_EQ(peer.mReconnects, c.reconnects);
        EXPECT_EQ(Delivered().size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(connection.IsConnected(), c.result == 0);
        const auto events = TakeEvents();
        // Either kind of success, answered Tickle or reconnect, counts as activity. Every failure
        // posts the keep-alive event, even the -1 result, for which a failed Send stays silent.
        if (c.result == 0) {
            EXPECT_LT(connection.GetLastActivity() - before, 100000u) << "last activity not moved on";
            EXPECT_TRUE(events.empty());
        } else {
            EXPECT_EQ(events, (std::vector<std::pair<long, uint32_t>>{{kEventKeepAliveFailed, 43}}));
        }
    }
}

// ---- ending ----

TEST_F(RCConnectionTest, OnlyTheFirstDisconnectTellsThePeerAndWakesTheWaiters) {
    auto connection = Up(true);
    // Starts at zero, so its final count is the number of times the connection signalled it. Three
    // endings must leave it at 1.
    Semaphore waiter(0);
    connection->AddWaiter(&waiter);
    connection->InternalDisconnect(true);
    connection->InternalDisconnect(true);
    connection->Disconnect();
    // The semaphore lives on this test's stack, so it is taken off the connection's list before it
    // goes out of scope.
    connection->RemoveWaiter(&waiter);
    EXPECT_EQ(mPeer.mDisconnects, 1);
    EXPECT_EQ(waiter.Count(), 1u);
    EXPECT_FALSE(connection->IsConnected());
    // A connection never brought up has nothing to end.
    RCConnection never(6, CRC{});
    Semaphore idle(0);
    never.AddWaiter(&idle);
    never.Disconnect();
    never.RemoveWaiter(&idle);
    EXPECT_EQ(idle.Count(), 0u);
}

// ---- back channel ----

TEST_F(RCConnectionTest, NothingIsPushedWhenNothingWaitsOrWhileAnExchangeRuns) {
    auto connection = Up(true);
    EXPECT_EQ(connection->PushBackChannelMsgs(), RCConnection::kNothingPushed);

    // These two hold an exchange open: entered tells the test that Perform is running, and gate
    // keeps it there until the push has been tried.
    Semaphore entered(0), gate(0);
    mPeer.mOnPerform = [&](uint32_t, uint32_t, std::vector<uint8_t>&, std::vector<uint8_t>&) {
        entered.V();
        gate.P();
        return PeerOutcome{};
    };
    std::vector<uint8_t> pushed;
    mPeer.mOnNotify = [&](uint32_t, const uint8_t* request, uint32_t length, std::vector<uint8_t>&) {
        pushed.assign(request, request + length);
        return PeerOutcome{};
    };
    unsigned char data[] = {0xAB, 0xCD};
    // Queued before the exchange starts, so the refused push below is due to the running exchange
    // and not to an empty queue.
    ASSERT_EQ(connection->PostBackChannelMsg(new BackChannelMsg(0x01020304, data, 2, true)), 0);
    std::thread sender([&] {
        std::vector<uint8_t> reply;
        EXPECT_EQ(Send(*connection, {1}, reply), 0);
    });
    // Without this wait the push could run before the sender has begun its exchange, and the
    // message would go out.
    entered.P();
    EXPECT_EQ(connection->PushBackChannelMsgs(), RCConnection::kNothingPushed);
    gate.V();
    sender.join();
    EXPECT_EQ(mPeer.mNotifies, 0);

    // Quiet now: the waiting message goes out, as a block, on a sending thread.
    EXPECT_EQ(connection->PushBackChannelMsgs(), 0);
    // The push returns before the Notify is known to have run. Waiting for the pool makes it right
    // to read the counter and the pushed bytes, which a sending thread writes.
    RCSendingPool::Process().WaitUntilIdle();
    EXPECT_EQ(mPeer.mNotifies, 1);
    EXPECT_EQ(pushed, kOneMessageBlock);
    // The message left the queue when it was sent, so there is nothing to push a second time.
    EXPECT_EQ(connection->PushBackChannelMsgs(), RCConnection::kNothingPushed);
}

TEST_F(RCConnectionTest, AMalformedBlockFromThePeerDeliversNothing) {
    RCConnection connection(44, CRC{});
    // In order: a cut marker, a wrong marker, a cut code, a length of 3 with two bytes left, and a
    // good message followed by a cut one. The last case requires the whole block to be checked
    // before its first message is delivered.
    const std::vector<std::vector<uint8_t>> malformed = {
        {0xFF},
        {0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00},
        {0xFF, 0xFF, 0x00},
        {0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x00, 0x03, 0xAB, 0xCD},  // ends inside the data
        // a good message, then a cut one
        {0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x00, 0x02, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x01, 0x00},
    };
    // The block sizes 1, 8, 3, 10 and 15 all differ, so the size printed on failure names the
    // block.
    for (const auto& block : malformed) {
        EXPECT_NE(connection.ProcessBackChannel(block), 0) << block.size();
        EXPECT_TRUE(Delivered().empty()) << block.size();
    }
    EXPECT_EQ(connection.ProcessBackChannel(kOneMessageBlock), 0);
    EXPECT_EQ(Delivered().size(), 1u);
}

// ---- statistics ----

TEST(RCConnectionStats, ElapsedMicrosecondsAgreeWithTheClock) {
    struct Case {
        timespec earlier, later;
    };
    // The first pair needs a borrow from the seconds: 10.9 s to 12.1 s is 1.2 s. In the fourth,
    // 5.999 s to 6.000001 s gives 1001 microseconds. The fifth gives 100000000000, which does not
    // fit in 32 bits.
    const Case cases[] = {
        {{10, 900000000}, {12, 100000000}},
        {{12, 100000000}, {10, 900000000}},  // backwards: none
        {{7, 5000}, {7, 5000}},
        {{5, 999000000}, {6, 1000}},
        {{0, 0}, {100000, 0}},
        {{1, 1000}, {1, 999999000}},
    };
    for (const Case& c : cases) {
        using namespace std::chrono;
        const auto at = [](const timespec& t) { return seconds(t.tv_sec) + nanoseconds(t.tv_nsec); };
        // An independent reckoning with chrono. For the backwards pair it gives -1200000, which
        // the comparison raises to 0.
        const auto expected = duration_cast<microseconds>(at(c.later) - at(c.earlier)).count();
        EXPECT_EQ(RCConnection::ElapsedMicros(c.earlier, c.later), uint64_t(std::max<int64_t>(expected, 0)))
            << c.earlier.tv_sec << "." << c.earlier.tv_nsec << " to " << c.later.tv_sec << "." << c.later.tv_nsec;
    }
    // A literal figure, so that the test does not rest on the chrono reckoning alone.
    EXPECT_EQ(RCConnection::ElapsedMicros({10, 900000000}, {12, 100000000}), 1200000u);
}

// The least that can be registered as a call in progress. Perform stays empty because the
// statistics test adds and removes the call without running it.
class PlainCall : public RCTransaction {
public:
    explicit PlainCall(RCConnection& connection) : RCTransaction(18, connection, 32, nullptr, 0) {}
    void Perform() override {}
};

TEST_F(RCConnectionTest, StatisticsSampleTheCallsInProgressAndReset) {
    auto connection = Up(false);
    connection->mStatsEnabled = true;
    StatsItem<RCConnection::kStatCount> item;
    // Junk values show that a sample overwrites every counter, even when it reports nothing and
    // returns false.
    for (uint64_t& counter : item.mCounters) counter = 99;
    EXPECT_FALSE(connection->GetAndResetStatsInfo(item, true));
    EXPECT_EQ(item.mId, 41u);
    for (uint64_t counter : item.mCounters) EXPECT_EQ(counter, 0u);

    {
        // Scoped so that the call is destroyed before the reference count is checked below.
        PlainCall call(*connection);
        connection->AddTransaction(&call);
        // Added by hand to have a known amount: the next sample must report exactly 5.
        connection->mSleptMicros += 5;
        // Let a little time pass so that the call has been running for some.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(connection->GetAndResetStatsInfo(item, true));
        EXPECT_EQ(item.mCounters[RCConnection::kCallsInProgress], 1u);
        EXPECT_GT(item.mCounters[RCConnection::kCallMicros], 0u);
        EXPECT_EQ(item.mCounters[RCConnection::kSleptMicros], 5u);
        // The connection was given the address of a stack object, so the call is removed before
        // its scope ends.
        connection->RemoveTransaction(&call);
    }
    EXPECT_EQ(connection->GetReferenceCount(), 0u);  // the call released its hold
    connection->GetAndResetStatsInfo(item, true);   // what the call's end added
    EXPECT_FALSE(connection->GetAndResetStatsInfo(item, true));
    for (uint64_t counter : item.mCounters) EXPECT_EQ(counter, 0u);
}

// ---- local ids a host hands its guest ----

class RCConnectionLocalIds : public TreeTest::SlotFileTest {};

TEST_F(RCConnectionLocalIds, AreAllocatedOnTheNamedFileAndFreedOnce) {
    auto connection = std::make_unique<RCConnection>(45, CRC{});
    RCConnection other(46, CRC{});
    // Neither 0 nor kNoSlot names a file, so no id is handed out for them.
    EXPECT_EQ(connection->GetLocalIdAllocation(0), HBAM::kNoSlot);
    EXPECT_EQ(connection->GetLocalIdAllocation(HBAM::kNoSlot), HBAM::kNoSlot);

    // The new id is a slot of its own that leads to the same file as mId, so freeing it leaves mId
    // in place.
    const uint32_t id = connection->GetLocalIdAllocation(mId);
    ASSERT_NE(id, HBAM::kNoSlot);
    EXPECT_NE(id, mId);
    EXPECT_EQ(HBAM::GetFilePtr(id), mFile.get());
    EXPECT_TRUE(connection->IsValidSlotted(id));
    EXPECT_FALSE(other.IsValidSlotted(id));        // allocated by another connection
    EXPECT_FALSE(connection->IsValidSlotted(mId));  // not allocated by a connection at all
    EXPECT_FALSE(connection->IsValidSlotted(HBAM::kNoSlot));

    // Ids it did not allocate are left alone.
    connection->FreeLocalIdAllocation(HBAM::kNoSlot);
    // Freeing goes by who allocated: the id is valid, but it belongs to another connection, so
    // nothing happens.
    other.FreeLocalIdAllocation(id);
    connection->FreeLocalIdAllocation(mId);
    EXPECT_EQ(HBAM::GetFilePtr(id), mFile.get());
    EXPECT_EQ(HBAM::GetFilePtr(mId), mFile.get());

    connection->FreeLocalIdAllocation(id);
    EXPECT_EQ(HBAM::GetFilePtr(id), nullptr);
    EXPECT_FALSE(connection->IsValidSlotted(id));
    const uint32_t reused = NewSlot();  // may take the freed slot's place
    // A repeated free must do nothing. If the new slot took the freed one's place, freeing by
    // number alone would take it away from its present holder.
    connection->FreeLocalIdAllocation(id);
    EXPECT_EQ(HBAM::GetFilePtr(reused), mFile.get());

    // The connection's end frees what it still holds.
    const uint32_t held = connection->GetLocalIdAllocation(mId);
    ASSERT_NE(held, HBAM::kNoSlot);
    // Destroying the connection frees held, which it allocated, but not reused, which came from
    // the fixture.
    connection.reset();
    EXPECT_EQ(HBAM::GetFilePtr(held), nullptr);
    EXPECT_EQ(HBAM::GetFilePtr(reused), mFile.get());
}

// A guest that keeps asking for ids gets none past its share; freeing one makes room.
TEST_F(RCConnectionLocalIds, AGuestHoldsAtMostItsShareOfIds) {
    RCConnection connection(47, CRC{});
    connection.mMaxLocalIds = 3;
    std::vector<uint32_t> ids;
    // Fills the share of 3. The fourth request is answered with kNoSlot, and after one id is freed
    // the next request succeeds again.
    for (int i = 0; i < 3; ++i) ids.push_back(connection.GetLocalIdAllocation(mId));
    for (uint32_t id : ids) EXPECT_NE(id, HBAM::kNoSlot);
    EXPECT_EQ(connection.GetLocalIdAllocation(mId), HBAM::kNoSlot);
    connection.FreeLocalIdAllocation(ids[1]);
    EXPECT_NE(connection.GetLocalIdAllocation(mId), HBAM::kNoSlot);
}

// Connections of one login (or one peer) share its quota: many connections get no more
// ids together than it allows; ids held before joining count; an id freed, or a
// connection gone, makes room; a connection outside the quota is not bounded by it.
TEST_F(RCConnectionLocalIds, ConnectionsOfOneLoginShareItsQuota) {
    // The quota takes its limit when it is made, so the static is put back at once, before a
    // failed assertion could leave the 4 behind for other tests.
    const size_t saved = RCIdQuota::sMaxLocalIdsPerLogin.load();
    RCIdQuota::sMaxLocalIdsPerLogin = 4;
    std::shared_ptr<RCIdQuota> login = RCIdQuota::ForLogin("file\x01alice");
    RCIdQuota::sMaxLocalIdsPerLogin = saved;
    // Asking again for the same login gives the same object, which is how separate connections
    // come to share one count.
    EXPECT_EQ(RCIdQuota::ForLogin("file\x01alice"), login);
    EXPECT_NE(RCIdQuota::ForLogin("file\x01bob"), login);

    auto first = std::make_unique<RCConnection>(48, CRC{});
    RCConnection second(49, CRC{}), outsider(50, CRC{});
    const uint32_t early = first->GetLocalIdAllocation(mId);  // before the login
    ASSERT_NE(early, HBAM::kNoSlot);
    first->JoinIdQuota(login);
    first->JoinIdQuota(login);  // counts once
    second.JoinIdQuota(login);
    // Just the id allocated before joining is counted, and once, although the connection joined
    // twice.
    EXPECT_EQ(login->GetUsed(), 1u);
    EXPECT_NE(first->GetLocalIdAllocation(mId), HBAM::kNoSlot);
    // Use now goes from 2 to 3 here and to 4 with the next request. The quota is then full for
    // both members, whichever of them asks.
    const uint32_t freed = second.GetLocalIdAllocation(mId);
    EXPECT_NE(freed, HBAM::kNoSlot);
    EXPECT_NE(second.GetLocalIdAllocation(mId), HBAM::kNoSlot);
    EXPECT_EQ(first->GetLocalIdAllocation(mId), HBAM::kNoSlot);
    EXPECT_EQ(second.GetLocalIdAllocation(mId), HBAM::kNoSlot);
    EXPECT_NE(outsider.GetLocalIdAllocation(mId), HBAM::kNoSlot);

    // Use drops from 4 to 3 and the first connection takes the free place, so it now holds three
    // ids and the second holds one.
    second.FreeLocalIdAllocation(freed);
    EXPECT_NE(first->GetLocalIdAllocation(mId), HBAM::kNoSlot);
    EXPECT_EQ(second.GetLocalIdAllocation(mId), HBAM::kNoSlot);
    // Use goes from 4 to 1, the second connection's remaining id, and its next request succeeds.
    first.reset();  // its three ids go back
    EXPECT_EQ(login->GetUsed(), 1u);
    EXPECT_NE(second.GetLocalIdAllocation(mId), HBAM::kNoSlot);
}

}  // namespace
}  // namespace Quarn
