#include "HBAM/Remote/RCConnectionList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/Thread.h"

using namespace Quarn;

namespace {

unistring Host(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

std::unique_ptr<RCConnection> UpConnection() {
    auto connection = std::make_unique<RCConnection>(0, CRC{});
    connection->Attach(std::make_unique<RCTestPeer>());
    return connection;
}

uint32_t Add(RCConnectionList& list, const unistring& host) { return list.AddIncoming(UpConnection(), host); }

// The connection with the id, marked as one a guest logged in on.
void MarkLoggedIn(RCConnectionList& list, uint32_t id, const unistring& host) {
    RCConnection* connection = list.GetAndIncrementIfConnected(id, host);
    ASSERT_NE(connection, nullptr);
    connection->mLoggedIn.store(true);
    connection->DecrementReferenceCount();
}

}  // namespace

TEST(RCConnectionList, FilesOnlyPeersOfAKnownHost) {
    RCConnectionList list;
    EXPECT_EQ(Add(list, Host(u"*")), 0u);
    EXPECT_EQ(Add(list, unistring()), 0u);
    EXPECT_EQ(list.AddIncoming(nullptr, Host(u"127.0.0.1")), 0u);
    // A connection that is not up is not filed.
    EXPECT_EQ(list.AddIncoming(std::make_unique<RCConnection>(0, CRC{}), Host(u"127.0.0.1")), 0u);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(RCConnectionList, AnIdServesOnlyTheHostItWasIssuedTo) {
    RCConnectionList list;
    const uint32_t id = Add(list, Host(u"127.0.0.1"));
    ASSERT_NE(id, 0u);
    struct Case {
        uint32_t id;
        const char16_t* host;
        bool found;
    };
    const Case cases[] = {
        {id, u"127.0.0.1", true},  {id, u"127.0.0.2", false}, {id, u"*", false},      {id, u"", false},
        {id + 1, u"127.0.0.1", false}, {0, u"127.0.0.1", false}, {id ^ 0x80000000u, u"127.0.0.1", false},
    };
    for (const Case& c : cases) {
        RCConnection* connection = list.GetAndIncrementIfConnected(c.id, Host(c.host));
        EXPECT_EQ(connection != nullptr, c.found) << c.id;
        if (connection) {
            EXPECT_EQ(connection->mId, id);
            EXPECT_EQ(connection->GetReferenceCount(), 1u);
            connection->DecrementReferenceCount();
            EXPECT_EQ(connection->GetReferenceCount(), 0u);
        }
    }
}

// An incoming id serves only the link it was issued on; an outgoing connection, which
// this process bound to a host, answers its host on any link.
TEST(RCConnectionList, AnIncomingIdServesOnlyTheLinkItWasIssuedOn) {
    RCConnectionList list;
    const unistring host = Host(u"127.0.0.1");
    const uint32_t id = list.AddIncoming(UpConnection(), host, 5);
    ASSERT_NE(id, 0u);
    auto outgoing = std::make_unique<RCConnection>(id + 1, CRC{});
    outgoing->Attach(std::make_unique<RCTestPeer>());
    outgoing->mOutgoing = true;
    ASSERT_TRUE(list.Add(outgoing.get(), host));
    RCConnection* bound = outgoing.release();
    const struct {
        uint32_t id;
        uint64_t link;
        bool found;
    } cases[] = {{id, 5, true}, {id, 6, false}, {id, 0, false}, {bound->mId, 0, true}, {bound->mId, 9, true}};
    for (const auto& c : cases) {
        RCConnection* connection = list.GetAndIncrementIfConnected(c.id, host, c.link);
        EXPECT_EQ(connection != nullptr, c.found) << c.id << " on link " << c.link;
        if (connection) connection->DecrementReferenceCount();
    }
}

// One peer host fills only its share of the list, counted without regard to case; the
// others still connect.
TEST(RCConnectionList, APeerHoldsAtMostItsShareOfIncomingConnections) {
    RCConnectionList list;
    EXPECT_EQ(list.GetMaxIncomingPerPeer(), RCConnectionList::kMaxIncomingPerPeer);
    EXPECT_LT(RCConnectionList::kMaxIncomingPerPeer, RCConnectionList::kMaxIncoming);
    list.SetMaxIncomingPerPeer(3);
    for (int i = 0; i < 3; ++i) {
        const uint32_t id = Add(list, Host(u"Guest.example"));
        EXPECT_NE(id, 0u) << i;
        MarkLoggedIn(list, id, Host(u"Guest.example"));
    }
    EXPECT_EQ(Add(list, Host(u"guest.EXAMPLE")), 0u);
    EXPECT_NE(Add(list, Host(u"127.0.0.1")), 0u);
    EXPECT_EQ(list.GetCount(), 4u);
}

// Connects that never log in cannot lock an address out: when the peer's share is full, the
// quietest of its connections nobody logged in on and nobody holds makes room; one held
// (a call under way) or logged in stays.
TEST(RCConnectionList, AConnectionNobodyLoggedInOnMakesRoomWhenTheShareIsFull) {
    const unistring host = Host(u"nat.example");
    RCConnectionList list;
    list.SetMaxIncomingPerPeer(3);
    const uint32_t quiet = Add(list, host), held = Add(list, host), loggedIn = Add(list, host);
    ASSERT_TRUE(quiet != 0 && held != 0 && loggedIn != 0);
    MarkLoggedIn(list, loggedIn, host);
    RCConnection* holding = list.GetAndIncrementIfConnected(held, host);
    ASSERT_NE(holding, nullptr);
    holding->SetLastActivity(holding->GetLastActivity() - 100000);
    RCConnection* quietest = list.GetAndIncrementIfConnected(quiet, host);
    ASSERT_NE(quietest, nullptr);
    quietest->SetLastActivity(quietest->GetLastActivity() - 50000);
    quietest->DecrementReferenceCount();

    const uint32_t newcomer = Add(list, host);
    EXPECT_NE(newcomer, 0u);
    EXPECT_EQ(list.GetAndIncrementIfConnected(quiet, host), nullptr);
    EXPECT_EQ(list.GetCount(), 3u);
    // Now only the held one and the logged-in one are left besides the newcomer, who is
    // the one to go next.
    MarkLoggedIn(list, newcomer, host);
    EXPECT_EQ(Add(list, host), 0u);
    EXPECT_EQ(list.GetCount(), 3u);
    holding->DecrementReferenceCount();
    EXPECT_NE(Add(list, host), 0u);
    EXPECT_EQ(list.GetAndIncrementIfConnected(held, host), nullptr);
    EXPECT_EQ(list.GetCount(), 3u);
}

TEST(RCConnectionList, AnIdleConnectionGoesOnlyUnheldInItsGeneration) {
    RCConnectionList list;
    const unistring host = Host(u"[::1]");
    const uint32_t id = Add(list, host);
    RCConnection* held = list.GetAndIncrementIfConnected(id, host);
    ASSERT_NE(held, nullptr);
    const int32_t generation = held->GetIdleGeneration();
    EXPECT_FALSE(list.Remove(id, generation));  // held
    held->InternalDisconnect(false);
    // Down: no new holder, but listed until removed.
    EXPECT_EQ(list.GetAndIncrementIfConnected(id, host), nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(held->DecrementReferenceCount(), 0u);
    EXPECT_FALSE(list.Remove(id, generation));  // the release began a new generation
    EXPECT_FALSE(list.Remove(0, held->GetIdleGeneration()));
    EXPECT_FALSE(list.Remove(id + 1, held->GetIdleGeneration()));
    EXPECT_TRUE(list.Remove(id, held->GetIdleGeneration()));
    EXPECT_EQ(list.GetCount(), 0u);
}

// Random adds, look-ups, ends and releases against a model of which ids are listed and
// up and how often each is held; the ids issued are all distinct and non-zero.
TEST(RCConnectionList, AgreesWithAModel) {
    const unsigned seed = 28;
    std::mt19937 random(seed);
    RCConnectionList list;
    // The model knows no share per peer: its two hosts may fill the whole list.
    list.SetMaxIncomingPerPeer(RCConnectionList::kMaxIncoming);
    struct Model {
        unistring host;
        bool up = true;
        std::vector<RCConnection*> holds;
    };
    std::map<uint32_t, Model> model;
    std::set<uint32_t> issued;
    const unistring hosts[] = {Host(u"10.0.0.1"), Host(u"10.0.0.2")};
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        const int action = int(random() % 4);
        if (action == 0 || model.empty()) {
            const unistring& host = hosts[random() % 2];
            const uint32_t id = Add(list, host);
            ASSERT_NE(id, 0u);
            ASSERT_TRUE(issued.insert(id).second) << "id issued twice";
            model[id].host = host;
            continue;
        }
        auto it = model.begin();
        std::advance(it, random() % model.size());
        Model& entry = it->second;
        if (action == 1) {
            const unistring& host = hosts[random() % 2];
            RCConnection* found = list.GetAndIncrementIfConnected(it->first, host);
            ASSERT_EQ(found != nullptr, entry.up && host == entry.host);
            if (found) entry.holds.push_back(found);
        } else if (action == 2 && !entry.holds.empty() && entry.up) {
            entry.holds.back()->InternalDisconnect(false);
            entry.up = false;
        } else if (action == 3 && !entry.holds.empty()) {
            RCConnection* connection = entry.holds.back();
            connection->DecrementReferenceCount();
            entry.holds.pop_back();
            if (!entry.up && entry.holds.empty()) {
                ASSERT_TRUE(list.Remove(it->first, connection->GetIdleGeneration()));
                model.erase(it);
            }
        }
        ASSERT_EQ(list.GetCount(), model.size());
    }
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
}

// Holders on several threads while one of them ends the connection and another keeps
// trying to remove it as idle: it goes exactly once, after the last release (a connection
// deleted under a holder shows under the sanitizers).
TEST(RCConnectionList, EndsSafelyUnderConcurrentHolders) {
    RCConnectionList list;
    const unistring host = Host(u"127.0.0.1");
    for (int round = 0; round < 50; ++round) {
        const uint32_t id = Add(list, host);
        ASSERT_NE(id, 0u);
        std::atomic<int32_t> lastGeneration{0};
        std::atomic<int> holders{4};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, id, t] {
                for (int i = 0; i < 200; ++i) {
                    RCConnection* held = list.GetAndIncrementIfConnected(id, host);
                    if (held == nullptr) break;
                    if (t == 0 && i == 100) held->InternalDisconnect(false);
                    // Read before the release: afterwards the connection may go.
                    lastGeneration = held->GetIdleGeneration() + 1;
                    held->DecrementReferenceCount();
                }
                --holders;
            });
        }
        threads.emplace_back([&, id] {
            while (holders.load() > 0) list.Remove(id, lastGeneration.load());
        });
        for (std::thread& thread : threads) thread.join();
        if (list.GetCount() != 0) {
            RCConnection* left = list.GrabAndHold(id);
            const int32_t generation = left != nullptr ? left->GetIdleGeneration() : 0;
            list.ReaderRelease();
            EXPECT_TRUE(list.Remove(id, generation));
        }
        EXPECT_EQ(list.GetCount(), 0u) << "round " << round;
    }
}

namespace {

// A connection filed with Add under a chosen id, talking to peer; null when Add refused it
// (and it was deleted).
RCConnection* Bound(RCConnectionList& list, uint32_t id, bool outgoing, RCTestPeer& peer) {
    auto connection = std::make_unique<RCConnection>(id, CRC{});
    connection->mOutgoing = outgoing;
    EXPECT_TRUE(connection->Attach(std::make_unique<RCTestPeerRef>(peer)));
    if (!list.Add(connection.get(), Host(u"10.1.1.1"))) return nullptr;
    return connection.release();
}

// Waits, with a generous bound, until the list holds count connections.
bool CountBecomes(const RCConnectionList& list, size_t count) {
    for (int i = 0; i < 600 && list.GetCount() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return list.GetCount() == count;
}

// A storage engine, whose flush thread removes idle connections and runs the keep-alive,
// and its event queue.
class RCConnectionListEngine : public ::testing::Test {
protected:
    void SetUp() override {
        HBEngine::Startup(4096);
        HBEngine::sEngine->mEventQueue = &mEvents;
    }
    void TearDown() override {
        HBEngine::sEngine->mEventQueue = nullptr;
        HBEngine::Shutdown();
    }
    MsgQ mEvents;
};

}  // namespace

TEST_F(RCConnectionListEngine, AConnectionNobodyTakesAgainIsRemovedOnceIdle) {
    for (bool outgoing : {false, true}) {
        SCOPED_TRACE(outgoing ? "outgoing" : "incoming");
        RCTestPeer peer;
        RCConnectionList list;
        const unistring host = Host(u"127.0.0.1");
        uint32_t id = 77;
        if (outgoing) {
            auto connection = std::make_unique<RCConnection>(id, CRC{});
            connection->mOutgoing = true;
            connection->mIdleSeconds = 1;
            ASSERT_TRUE(connection->Attach(std::make_unique<RCTestPeerRef>(peer)));
            ASSERT_TRUE(list.Add(connection.get(), host));
            connection.release()->IncrementReferenceCount();  // its creator's hold
        } else {
            auto connection = std::make_unique<RCConnection>(0, CRC{});
            connection->mIdleSeconds = 1;
            ASSERT_TRUE(connection->Attach(std::make_unique<RCTestPeerRef>(peer)));
            id = list.AddIncoming(std::move(connection), host);
            ASSERT_NE(id, 0u);
            ASSERT_NE(list.GetAndIncrementIfConnected(id, host), nullptr);
        }
        RCConnection* held = list.GetAndIncrementIfConnected(id);
        ASSERT_NE(held, nullptr);
        held->DecrementReferenceCount();
        held->DecrementReferenceCount();
        EXPECT_TRUE(CountBecomes(list, 0));
        // The flush thread tells the peer after it has taken the connection off the list.
        for (int i = 0; i < 600 && peer.mDisconnects == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(peer.mDisconnects, 1);  // its end told the peer
    }
}

TEST_F(RCConnectionListEngine, AConnectionTakenAgainBeforeItsTimerStays) {
    RCTestPeer peer;
    RCConnectionList list;
    const unistring host = Host(u"127.0.0.1");
    auto connection = std::make_unique<RCConnection>(0, CRC{});
    connection->mIdleSeconds = 1;
    ASSERT_TRUE(connection->Attach(std::make_unique<RCTestPeerRef>(peer)));
    const uint32_t id = list.AddIncoming(std::move(connection), host);
    ASSERT_NE(id, 0u);
    RCConnection* held = list.GetAndIncrementIfConnected(id, host);
    ASSERT_NE(held, nullptr);
    held->DecrementReferenceCount();
    ASSERT_EQ(list.GetAndIncrementIfConnected(id, host), held);
    // Well past the idle time: the timers armed so far find it held.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_TRUE(held->IsConnected());
    held->DecrementReferenceCount();
    EXPECT_TRUE(CountBecomes(list, 0));
}

// The flush thread runs the keep-alive too, at the real tick: the connection's last
// activity lies ahead of that tick, where the flush thread's step never tickles it.
TEST_F(RCConnectionListEngine, TheKeepAliveDropsASilentGuest) {
    RCTestPeer peer;
    RCConnectionList list;
    RCConnection* guest = Bound(list, 9, false, peer);
    ASSERT_NE(guest, nullptr);
    const uint32_t now = GetPosixTickCount() + 3000000;
    guest->SetLastActivity(now - 125001);
    EXPECT_EQ(list.TickleAConnection(now), guest);
    EXPECT_FALSE(guest->IsConnected());
    EXPECT_EQ(peer.mTickles, 0);
    Msg* event = mEvents.TryGetMsg();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetMsgCode(), kEventKeepAliveFailed);
    EXPECT_EQ(static_cast<EngineEventMsg*>(event)->mValue, 9u);
    delete event;
    EXPECT_EQ(mEvents.TryGetMsg(), nullptr);
}

namespace {

// Sending threads without a storage engine.
class RCConnectionListKeepAlive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Thread::InitializeSupport(), 0); }
    void TearDown() override {
        RCSendingPool::Process().WaitUntilIdle();
        RCSendingPool::Process().DeleteIdleThreads();
        Thread::ShutdownSupport();
    }
};

}  // namespace

TEST_F(RCConnectionListKeepAlive, TicklesAtMostTheQuietestDueConnection) {
    struct Quiet {
        uint32_t id;
        bool outgoing;
        uint32_t idle;
    };
    struct Case {
        const char* name;
        uint32_t now;
        std::vector<Quiet> connections;
        uint32_t tickled;  // 0: none
    };
    const uint32_t kNow = 1000000000;
    const Case cases[] = {
        {"neither due", kNow, {{1, true, 59000}, {2, false, 100000}}, 0},
        {"outgoing, then an incoming not past its grace", kNow, {{1, true, 61000}, {2, false, 126000}}, 1},
        {"outgoing, then an incoming past its grace", kNow, {{1, true, 61000}, {2, false, 126001}}, 2},
        {"incoming at its grace", kNow, {{5, false, 125000}}, 0},
        {"incoming past its grace", kNow, {{5, false, 125001}}, 5},
        {"the quietest outgoing", kNow, {{1, true, 61000}, {2, true, 70000}, {3, true, 65000}}, 2},
        {"outgoing at the bound", kNow, {{1, true, 60000}}, 0},
        {"a day", kNow, {{1, true, 86400000}}, 1},
        {"more than a day", kNow, {{1, true, 86400001}, {2, true, 4000000000u}}, 0},
        {"just now", kNow, {{1, true, 0}, {2, true, 249}}, 0},
        {"across the tick's wrap", 5000, {{1, true, 61000}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<uint32_t, RCTestPeer> peers;
        RCConnectionList list;
        std::map<uint32_t, RCConnection*> connections;
        for (const Quiet& q : c.connections) {
            RCConnection* connection = Bound(list, q.id, q.outgoing, peers[q.id]);
            ASSERT_NE(connection, nullptr);
            connection->SetLastActivity(c.now - q.idle);
            connections[q.id] = connection;
        }
        RCConnection* tickled = list.TickleAConnection(c.now);
        EXPECT_EQ(tickled != nullptr ? tickled->mId : 0u, c.tickled);
        for (const Quiet& q : c.connections) {
            const bool chosen = q.id == c.tickled;
            // An outgoing one chosen is tickled; an incoming one chosen is dropped.
            EXPECT_EQ(peers[q.id].mTickles, chosen && q.outgoing ? 1 : 0) << q.id;
            EXPECT_EQ(connections[q.id]->IsConnected(), !chosen || q.outgoing) << q.id;
            EXPECT_EQ(connections[q.id]->GetReferenceCount(), 0u) << q.id;
        }
    }
}

// The table above holds the real timings, which a list has until told otherwise; a
// shortened keep-alive moves both bounds, the incoming grace in proportion.
TEST_F(RCConnectionListKeepAlive, AShortenedKeepAliveMovesBothBounds) {
    const RCConnectionList defaults;
    EXPECT_EQ(defaults.GetTickleAfter(), 60000u);
    EXPECT_EQ(defaults.GetIncomingGrace(), 65000u);
    struct Case {
        bool outgoing;
        uint32_t idle;
        bool chosen;
    };
    const uint32_t kNow = 1000000000;
    for (const Case& c : {Case{true, 6000, false}, Case{true, 6001, true}, Case{false, 12500, false},
                          Case{false, 12501, true}}) {
        SCOPED_TRACE(std::to_string(c.idle) + (c.outgoing ? " outgoing" : " incoming"));
        RCTestPeer peer;
        RCConnectionList list;
        list.SetKeepAlive(6000);
        EXPECT_EQ(list.GetIncomingGrace(), 6500u);
        RCConnection* connection = Bound(list, 1, c.outgoing, peer);
        ASSERT_NE(connection, nullptr);
        connection->SetLastActivity(kNow - c.idle);
        EXPECT_EQ(list.TickleAConnection(kNow) == connection, c.chosen);
        EXPECT_EQ(connection->IsConnected(), !c.chosen || c.outgoing);
    }
}

// A quiet connection's waiting back-channel messages go out first; it is tickled in a
// later step. One active a moment ago keeps its messages for its next answer.
TEST_F(RCConnectionListKeepAlive, PushesTheBackChannelOfAQuietConnectionInsteadOfTickling) {
    RCTestPeer busy, quiet;
    RCConnectionList list;
    RCConnection* recent = Bound(list, 1, true, busy);
    RCConnection* due = Bound(list, 2, true, quiet);
    ASSERT_TRUE(recent != nullptr && due != nullptr);
    const uint32_t now = 1000000000;
    recent->SetLastActivity(now - 249);
    due->SetLastActivity(now - 61000);
    unsigned char data[] = {7};
    for (RCConnection* connection : {recent, due})
        ASSERT_EQ(connection->PostBackChannelMsg(new BackChannelMsg(3, data, 1, true)), 0);

    EXPECT_EQ(list.TickleAConnection(now), nullptr);
    RCSendingPool::Process().WaitUntilIdle();
    EXPECT_EQ(quiet.mNotifies, 1);
    EXPECT_EQ(quiet.mTickles, 0);
    EXPECT_EQ(busy.mNotifies, 0);

    due->SetLastActivity(now - 61000);  // the push may have counted as activity
    EXPECT_EQ(list.TickleAConnection(now), due);
    EXPECT_EQ(quiet.mTickles, 1);
    EXPECT_EQ(quiet.mNotifies, 1);
    // The recent one's message still waits.
    EXPECT_EQ(busy.mNotifies, 0);
    EXPECT_EQ(recent->PushBackChannelMsgs(), 0);
    RCSendingPool::Process().WaitUntilIdle();
    EXPECT_EQ(busy.mNotifies, 1);
}

TEST_F(RCConnectionListKeepAlive, TotalStatisticsAddUpEveryConnection) {
    RCTestPeer first, second;  // each echoes
    RCConnectionList list;
    StatsItem<RCConnection::kStatCount> total;
    total.mId = 12;
    for (uint64_t& counter : total.mCounters) counter = 99;
    list.GetTotalStatistics(total, false);
    EXPECT_EQ(total.mId, 12u);
    for (uint64_t counter : total.mCounters) EXPECT_EQ(counter, 0u);

    RCConnection* outgoing = Bound(list, 1, true, first);
    RCConnection* incoming = Bound(list, 2, false, second);
    ASSERT_TRUE(outgoing != nullptr && incoming != nullptr);
    std::vector<uint8_t> reply;
    for (RCConnection* connection : {outgoing, incoming}) connection->mStatsEnabled = true;
    ASSERT_EQ(outgoing->Send(std::vector<uint8_t>{1, 2, 3}.data(), 3, 16, false, reply), 0);
    ASSERT_EQ(incoming->Send(std::vector<uint8_t>{1, 2, 3, 4, 5}.data(), 5, 16, false, reply), 0);
    incoming->mSleptMicros += 7;
    outgoing->mWaitIOMicros += 4;

    list.GetTotalStatistics(total, true);
    // Received, sent, exchanges (outgoing only), in progress, call time, slept, waiting.
    const uint64_t expected[RCConnection::kStatCount] = {8, 8, 1, 0, 0, 7, 4};
    for (unsigned i = 0; i < RCConnection::kStatCount; ++i) EXPECT_EQ(total.mCounters[i], expected[i]) << i;
    list.GetTotalStatistics(total, false);
    for (uint64_t counter : total.mCounters) EXPECT_EQ(counter, 0u);
}

// Holders send, end and release connections while the keep-alive tickles them and idle
// removal takes them away: each connection goes exactly once, never under a holder.
TEST_F(RCConnectionListKeepAlive, ConnectionsSurviveConcurrentUseKeepAliveAndRemoval) {
    const unsigned seed = 29;
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr uint32_t kConnections = 16;
    constexpr int kWorkers = 8;
    RCTestPeer peers[kConnections + 1];
    RCConnectionList list;
    for (uint32_t id = 1; id <= kConnections; ++id) {
        RCConnection* connection = Bound(list, id, id % 2 == 0, peers[id]);
        ASSERT_NE(connection, nullptr);
        connection->mPeerProtocolVersion = 2;
    }
    std::atomic<int> removed[kConnections + 1] = {};
    std::atomic<int> working{kWorkers};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(seed + w);
            for (int i = 0; i < 300; ++i) {
                const uint32_t id = 1 + random() % kConnections;
                RCConnection* connection = list.GetAndIncrementIfConnected(id);
                if (connection == nullptr) continue;
                const uint8_t request[] = {uint8_t(id), uint8_t(i)};
                std::vector<uint8_t> reply;
                const bool oneWay = random() % 5 == 0;
                const Error result =
                    RCSendingPool::Process().Exchange(*connection, request, 2, 16, oneWay, nullptr, 0, reply);
                if (result == 0 && !oneWay && reply != std::vector<uint8_t>(request, request + 2)) ++wrong;
                if (result != 0 && result != RCConnection::kConnectionDown) ++wrong;
                if (random() % 16 == 0) connection->InternalDisconnect(random() % 2 == 0);
                connection->DecrementReferenceCount();
            }
            --working;
        });
    }
    threads.emplace_back([&] {
        while (working.load() > 0) list.TickleAConnection(GetPosixTickCount() + 100000);
    });
    threads.emplace_back([&] {
        std::mt19937 random(seed);
        while (working.load() > 0) {
            const uint32_t id = 1 + random() % kConnections;
            RCConnection* connection = list.GrabAndHold(id);
            // Ended ones go as soon as nobody holds them; up ones now and then.
            const bool candidate = connection != nullptr && (!connection->IsConnected() || random() % 8 == 0);
            const int32_t generation = connection != nullptr ? connection->GetIdleGeneration() : 0;
            list.ReaderRelease();
            if (candidate && list.Remove(id, generation)) ++removed[id];
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) thread.join();
    RCSendingPool::Process().WaitUntilIdle();
    EXPECT_EQ(wrong.load(), 0);
    size_t listed = 0;
    for (uint32_t id = 1; id <= kConnections; ++id) {
        RCConnection* connection = list.GrabAndHold(id);
        list.ReaderRelease();
        listed += connection != nullptr;
        EXPECT_EQ(removed[id].load() + (connection != nullptr ? 1 : 0), 1) << id;
    }
    EXPECT_EQ(list.GetCount(), listed);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
}
