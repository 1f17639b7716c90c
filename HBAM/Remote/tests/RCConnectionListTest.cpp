#include "HBAM/Remote/RCConnectionList.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "HBAM/Remote/RCConnection.h"

using namespace Quarn;

namespace {

// A peer object that is never called: the list only files and finds connections.
class IdlePeer : public InternalConnectData {
public:
    Error Perform(uint32_t, uint32_t, const uint8_t*, uint32_t, std::vector<uint8_t>&) override {
        return RCConnection::kConnectionDown;
    }
    Error Notify(uint32_t, const uint8_t*, uint32_t) override { return RCConnection::kConnectionDown; }
};

unistring Host(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

uint32_t Add(RCConnectionList& list, const unistring& host) {
    return list.AddIncoming(CRC{}, host, std::make_unique<IdlePeer>());
}

}  // namespace

TEST(RCConnectionList, FilesOnlyPeersOfAKnownHost) {
    RCConnectionList list;
    EXPECT_EQ(Add(list, Host(u"*")), 0u);
    EXPECT_EQ(Add(list, unistring()), 0u);
    EXPECT_EQ(list.AddIncoming(CRC{}, Host(u"127.0.0.1"), nullptr), 0u);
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
            list.Release(*connection);
            EXPECT_EQ(connection->GetReferenceCount(), 0u);
        }
    }
}

TEST(RCConnectionList, AnEndedConnectionGoesWithItsLastHolder) {
    RCConnectionList list;
    const unistring host = Host(u"[::1]");
    const uint32_t id = Add(list, host);
    RCConnection* held = list.GetAndIncrementIfConnected(id, host);
    ASSERT_NE(held, nullptr);
    list.EndConnection(*held);
    // Down: no new holder, but listed while held.
    EXPECT_EQ(list.GetAndIncrementIfConnected(id, host), nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
    list.Release(*held);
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
            list.EndConnection(*entry.holds.back());
            entry.up = false;
        } else if (action == 3 && !entry.holds.empty()) {
            list.Release(*entry.holds.back());
            entry.holds.pop_back();
            if (!entry.up && entry.holds.empty()) model.erase(it);
        }
        ASSERT_EQ(list.GetCount(), model.size());
    }
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
}

// Holders on several threads while one of them ends the connection: it goes exactly once,
// after the last release (a connection deleted under a holder shows under the sanitizers).
TEST(RCConnectionList, EndsSafelyUnderConcurrentHolders) {
    RCConnectionList list;
    const unistring host = Host(u"127.0.0.1");
    for (int round = 0; round < 50; ++round) {
        const uint32_t id = Add(list, host);
        ASSERT_NE(id, 0u);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&list, &host, id, t] {
                for (int i = 0; i < 200; ++i) {
                    RCConnection* held = list.GetAndIncrementIfConnected(id, host);
                    if (held == nullptr) return;
                    if (t == 0 && i == 100) list.EndConnection(*held);
                    list.Release(*held);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(list.GetCount(), 0u) << "round " << round;
    }
}
