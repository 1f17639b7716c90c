#include "DBEngine/Tables/DBTableMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn::SchemaTest {
namespace {

// A file user that counts the proxies it is asked to make.
class CountingUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* CreateTableProxy(const HBSerialKey<5>& table) const override {
        ++mMade;
        return DBFileUser::CreateTableProxy(table);
    }
    mutable std::atomic<int> mMade{0};
};

class DBTableMgrTest : public SchemaFile {
protected:
    void SetUp() override {
        SchemaFile::SetUp();
        mUser = std::make_unique<CountingUser>(Locale(Locale::kEnglish), &mSession, mFile.get());
    }
    CountingUser& User() { return static_cast<CountingUser&>(*mUser); }
    DBTableMgr& Mgr() { return mSession.GetTableMgr(); }

    uint64_t Counter() {
        MutexHolder hold(mUser->GetTempTableMutex());
        return mUser->GetNextTempTableId().GetSerialKeyValue();
    }
    void SetCounter(uint64_t value) {
        MutexHolder hold(mUser->GetTempTableMutex());
        mUser->GetNextTempTableId().SetSerialKeyValue(value);
    }
};

TEST_F(DBTableMgrTest, TablesAndTheirOccurrencesShareOneProxyAndMissingTablesShareTheUnknownOne) {
    MakeTable(kTableA);
    const HBSerialKey<5> first = AddOccurrence(kTableA), second = AddOccurrence(kTableA);
    const HBSerialKey<5> ofMissing = AddOccurrence(kTableB);

    DBTableProxy* proxy = Mgr().GetProxy(*mUser, kTableA);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->GetTableKey(), kTableA);
    EXPECT_EQ(Mgr().GetProxy(*mUser, kTableA), proxy);
    EXPECT_EQ(Mgr().CountNodes(), 1u);
    // One node per occurrence, the base table's proxy for each.
    EXPECT_EQ(Mgr().GetProxy(*mUser, first), proxy);
    EXPECT_EQ(mUser->GetTableProxy(second), proxy);
    EXPECT_EQ(Mgr().CountNodes(), 3u);
    EXPECT_EQ(Mgr().FindProxy(*mUser, first, false), proxy);

    // Missing tables, asked twice and by another id, share one proxy of KUnknown and one
    // node; so does an occurrence of a missing table, under a node of its own.
    DBTableProxy* unknown = Mgr().GetProxy(*mUser, kTableB);
    ASSERT_NE(unknown, nullptr);
    EXPECT_NE(unknown, proxy);
    EXPECT_EQ(unknown->GetTableKey(), KUnknown);
    EXPECT_EQ(unknown->GetStatus(), DBError::kTableMissing);
    EXPECT_EQ(Mgr().GetProxy(*mUser, kTableB), unknown);
    EXPECT_EQ(Mgr().GetProxy(*mUser, Key(131)), unknown);
    EXPECT_EQ(Mgr().CountNodes(), 4u);
    EXPECT_EQ(Mgr().FindProxy(*mUser, kTableB, false), nullptr);
    EXPECT_EQ(Mgr().GetProxy(*mUser, ofMissing), unknown);
    EXPECT_EQ(Mgr().CountNodes(), 5u);
    EXPECT_EQ(User().mMade.load(), 2);

    // The file user's going takes its nodes and proxies with it.
    DropUser();
    EXPECT_EQ(Mgr().CountNodes(), 0u);
}

TEST_F(DBTableMgrTest, ClearingStaleProxiesKeepsExistingTablesAndDropsOccurrences) {
    const HBSerialKey<5> kTableC = Key(131);
    MakeTable(kTableA);
    MakeTable(kTableC);
    const HBSerialKey<5> occurrence = AddOccurrence(kTableA);
    DBTableProxy* a = Mgr().GetProxy(*mUser, kTableA);
    DBTableProxy* c = Mgr().GetProxy(*mUser, kTableC);
    DBTableProxy* unknown = Mgr().GetProxy(*mUser, kTableB);
    ASSERT_EQ(Mgr().GetProxy(*mUser, occurrence), a);
    ASSERT_EQ(Mgr().CountNodes(), 4u);

    // Table C leaves the file.
    {
        HBPosition root(mStorage.get(), KNull);
        ASSERT_TRUE(root.Delete(kTableC));
    }
    Mgr().ClearProxies(*mUser, false);
    EXPECT_EQ(Mgr().CountNodes(), 2u);
    EXPECT_EQ(Mgr().FindProxy(*mUser, kTableA, false), a);
    EXPECT_EQ(Mgr().FindProxy(*mUser, Key(0), false), unknown);
    EXPECT_EQ(Mgr().FindProxy(*mUser, occurrence, false), nullptr);
    EXPECT_EQ(Mgr().FindProxy(*mUser, kTableC, false), nullptr);

    // Asked again, the occurrence resolves anew and C is missing; the old proxy of C stays
    // the file user's until it goes.
    EXPECT_EQ(Mgr().GetProxy(*mUser, occurrence), a);
    EXPECT_EQ(Mgr().GetProxy(*mUser, kTableC), unknown);
    EXPECT_NE(c, unknown);

    Mgr().ClearProxies(*mUser, true);
    EXPECT_EQ(Mgr().CountNodes(), 0u);
}

TEST_F(DBTableMgrTest, TemporaryTablesTakeTheNextFreeIdAndWrapAround) {
    const struct {
        const char* what;
        uint64_t counter;  // 0: as a new file user has it
        uint64_t taken;    // a temporary table already there, 0: none
        uint64_t id;
        uint64_t counterAfter;
    } cases[] = {
        {"first id", 0, 0, 2113664, 2113665},
        {"last id, then round to the first", 270549119, 0, 270549119, 2113664},
        {"an id in use is passed over", 3000000, 3000000, 3000001, 3000002},
        {"round past the end to a free first id", 270549119, 270549119, 2113664, 2113665},
    };
    std::vector<HBSerialKey<5>> made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.counter) SetCounter(c.counter);
        if (c.taken) {
            SetCounter(c.taken);
            HBSerialKey<5> taken{std::in_place, 0};
            ASSERT_EQ(DBTempTableMgr::CreateTempTable(*mUser, taken), 0);
            made.push_back(taken);
            SetCounter(c.counter);
        }
        HBSerialKey<5> table{std::in_place, 0};
        ASSERT_EQ(DBTempTableMgr::CreateTempTable(*mUser, table), 0);
        EXPECT_EQ(table.GetSerialKeyValue(), c.id);
        EXPECT_EQ(Counter(), c.counterAfter);
        EXPECT_TRUE(DBTempTableMgr::TableExists(*mUser, table));
        EXPECT_TRUE(mUser->TableExists(table));
        made.push_back(table);
        for (const HBSerialKey<5>& t : made) DBTempTableMgr::DestroyTempTable(*mUser, t);
        made.clear();
        EXPECT_FALSE(DBTempTableMgr::TableExists(*mUser, table));
    }
    EXPECT_FALSE(DBTempTableMgr::TableExists(*mUser, HBSerialKey<5>(0)));
}

TEST_F(DBTableMgrTest, NoFreeTemporaryIdGives8204AfterTryingEachOnce) {
    // A narrow range of ids under a node of its own stands for the full one.
    HBPosition root(mUser->GetTempFile(), Key(99));
    for (uint64_t id : {11, 12}) ASSERT_TRUE(root.PutNode(Key(id)));
    HBSerialKey<5> counter = Key(11), table{std::in_place, 0};
    // The id just before the start, reached round past the end, is tried too.
    EXPECT_EQ(DBTempTableMgr::FindFreeTempTableId(root, counter, table, 10, 12), 0);
    EXPECT_EQ(table.GetSerialKeyValue(), 10u);
    EXPECT_EQ(counter.GetSerialKeyValue(), 11u);
    ASSERT_TRUE(root.PutNode(Key(10)));
    EXPECT_EQ(DBTempTableMgr::FindFreeTempTableId(root, counter, table, 10, 12), DBTempTableMgr::kNoTempTableId);
    EXPECT_EQ(table, KUnknown);
    EXPECT_EQ(counter.GetSerialKeyValue(), 11u);  // back at its start
}

TEST_F(DBTableMgrTest, TemporaryTablesGetAProxyOfTheirOwnThatDestroyingDeletes) {
    HBSerialKey<5> table{std::in_place, 0};
    ASSERT_EQ(DBTempTableMgr::CreateTempTable(*mUser, table), 0);
    DBTableProxy* proxy = mUser->GetTableProxy(table);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->GetTableKey(), table);
    EXPECT_EQ(Mgr().GetProxy(*mUser, table), proxy);
    DBTempTableMgr::DestroyTempTable(*mUser, table);
    EXPECT_EQ(Mgr().CountNodes(), 0u);
    EXPECT_FALSE(mUser->TableExists(table));
    // Asked again, the id names no table.
    EXPECT_EQ(mUser->GetTableProxy(table)->GetTableKey(), KUnknown);
}

TEST_F(DBTableMgrTest, ThreadsAskingForTheSameTablesGetTheSameProxies) {
    MakeTable(kTableA);
    const HBSerialKey<5> occurrence = AddOccurrence(kTableA);
    const HBSerialKey<5> asked[] = {kTableA, occurrence, kTableB, Key(131)};
    constexpr int kThreads = 4;
    std::vector<std::vector<DBTableProxy*>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < std::size(asked); ++i) got[t].push_back(mUser->GetTableProxy(asked[(i + t) % 4]));
        });
    }
    for (std::thread& thread : threads) thread.join();
    DBTableProxy* a = Mgr().FindProxy(*mUser, kTableA, false);
    DBTableProxy* unknown = Mgr().FindProxy(*mUser, Key(0), false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(unknown, nullptr);
    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < got[t].size(); ++i) EXPECT_EQ(got[t][i], ((i + t) % 4) < 2 ? a : unknown);
    EXPECT_EQ(Mgr().CountNodes(), 3u);
    EXPECT_EQ(User().mMade.load(), 2);
}

}  // namespace
}  // namespace Quarn::SchemaTest
