#include "HBAM/Remote/RCConnectionList.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/tests/RCTestPeer.h"

using namespace Quarn;

namespace {

unistring Host(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

std::unique_ptr<RCConnection> UpConnection() {
    auto connection = std::make_unique<RCConnection>(0, CRC{});
    connection->Attach(std::make_unique<RCTestPeer>());
    return connection;
}

uint32_t Add(RCConnectionList& list, const unistring& host) { return list.AddIncoming(UpConnection(), host); }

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
