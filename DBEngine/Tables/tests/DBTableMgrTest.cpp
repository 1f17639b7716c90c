#include "DBEngine/Tables/DBTableMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRidList.h"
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


// The proxies with record changes come in bucket order, each once: occurrence nodes are
// passed over, and a resume point that is gone resumes at the start of its bucket.
TEST_F(DBTableMgrTest, ProxiesWithChangesAreFoundInBucketOrder) {
    const HBSerialKey<5> tables[] = {Key(129), Key(130), Key(131), Key(132)};
    std::vector<DBTableProxy*> proxies;
    for (const HBSerialKey<5>& table : tables) {
        MakeTable(table);
        proxies.push_back(mUser->GetTableProxy(table));
    }
    ASSERT_EQ(Mgr().GetProxy(*mUser, AddOccurrence(tables[1])), proxies[1]);
    for (size_t i : {0, 1, 3}) {
        ASSERT_NE(proxies[i]->GetNotifications(), nullptr);
        proxies[i]->GetNotifications()->AddNotification(HBSerialKey<9>(5), kDBAttnRecord | kDBAttnModify);
    }
    EXPECT_TRUE(Mgr().GetPendingFlag().load());

    // Expected: by bucket, and in a bucket the later made first (nodes go to the head).
    auto order = [&](const HBAbstractKey& resume) {
        std::vector<std::pair<unsigned, int>> keyed;
        for (int i : {0, 1, 3}) keyed.push_back({DBTableMgr::BucketOf(*mUser, tables[i]), -i});
        std::sort(keyed.begin(), keyed.end());
        std::vector<DBTableProxy*> expected;
        const unsigned from = resume == KBegin ? 0 : DBTableMgr::BucketOf(*mUser, resume);
        for (auto [bucket, i] : keyed)
            if (bucket >= from) expected.push_back(proxies[size_t(-i)]);
        return expected;
    };
    std::vector<DBTableProxy*> visited;
    for (DBTableProxy* p = Mgr().FindNextWithNotifictions(nullptr, Key(0)); p && visited.size() < 8;
         p = Mgr().FindNextWithNotifictions(&p->GetFileUser(), p->GetTableKey()))
        visited.push_back(p);
    EXPECT_EQ(visited, order(KBegin));

    const HBSerialKey<5> gone = Key(140);
    DBTableProxy* next = Mgr().FindNextWithNotifictions(mUser.get(), gone);
    const std::vector<DBTableProxy*> fromGone = order(gone);
    EXPECT_EQ(next, fromGone.empty() ? nullptr : fromGone.front());
}

// A pass gives up the thread after a second only while the storage engine serialises all
// storage access; the next pass goes on where changes are left.
TEST_F(DBTableMgrTest, APassYieldsAfterASecondWhileStorageIsSerialised) {
    const struct {
        bool serialised;
        int leftAfterFirstPass;
    } cases[] = {{false, 0}, {true, 1}};
    const HBSerialKey<5> tables[] = {Key(129), Key(130), Key(131)};
    for (const HBSerialKey<5>& table : tables) MakeTable(table);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serialised);
        std::vector<DBTableProxy*> proxies;
        for (const HBSerialKey<5>& table : tables) {
            proxies.push_back(mUser->GetTableProxy(table));
            proxies.back()->GetNotifications()->AddNotification(HBSerialKey<9>(7), kDBAttnRecord | kDBAttnAdd);
        }
        auto left = [&] {
            int count = 0;
            for (DBTableProxy* proxy : proxies) count += proxy->GetNotifications()->HasNotifications();
            return count;
        };
        // Each reading of the clock moves it on by 600 ms.
        uint32_t now = 0;
        Mgr().SetClock([&now] { return std::exchange(now, now + 600); });
        mEngine->mMultiThreaded = !c.serialised;
        Mgr().ProcessNotifications();
        EXPECT_EQ(left(), c.leftAfterFirstPass);
        EXPECT_EQ(Mgr().GetPendingFlag().load(), c.leftAfterFirstPass != 0);
        Mgr().ProcessNotifications();
        mEngine->mMultiThreaded = true;
        EXPECT_EQ(left(), 0);
        EXPECT_FALSE(Mgr().GetPendingFlag().load());
    }
}

// The session files a record change into the collector of the table's proxy: one record
// when the path names one, else the whole table; paths it cannot trust, and tables
// without a proxy, are dropped.
TEST_F(DBTableMgrTest, TheSessionFilesRecordChangesIntoTheTablesCollector) {
    MakeTable(kTableA);
    DBTableProxy* proxy = mUser->GetTableProxy(kTableA);
    ASSERT_NE(proxy->GetNotifications(), nullptr);
    const HBSerialKey<9> rid(1234);
    const HBKey<11> notSerial(std::in_place, 10, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
    const struct {
        const char* what;
        Path path;
        uint32_t id;
        const char* filed;  // "added", "modified", "all modified", "all deleted" or "" for nothing
    } cases[] = {
        {"one record modified", MakePath({&kTableA, &KItems, &rid}), kDBAttnRecord | kDBAttnModify, "modified"},
        {"one record added", MakePath({&kTableA, &KItems, &rid}), kDBAttnRecord | kDBAttnAdd, "added"},
        {"the table modified", MakePath({&kTableA}), kDBAttnRecord | kDBAttnModify, "all modified"},
        {"the table emptied", MakePath({&kTableA, &KItems}), kDBAttnRecord | kDBAttnDelete, "all deleted"},
        {"a table without proxy", MakePath({&kTableB, &KItems, &rid}), kDBAttnRecord | kDBAttnModify, ""},
        {"no table id", MakePath({&notSerial, &KItems, &rid}), kDBAttnRecord | kDBAttnModify, ""},
        {"no record id", MakePath({&kTableA, &KItems, &notSerial}), kDBAttnRecord | kDBAttnModify, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mSession.GetRecordChangeSink().AddRecordChange(*mUser, c.path, c.id);
        const std::string filed = c.filed;
        ASSERT_EQ(proxy->GetNotifications()->HasNotifications(), !filed.empty());
        DBNotifyLists& lists = proxy->GetNotifications()->SwapLists();
        EXPECT_EQ(lists.mAdded->IsSet(rid), filed == "added");
        EXPECT_EQ(lists.mModified->IsSet(rid), filed == "modified");
        EXPECT_EQ(bool(lists.mAllModified), filed == "all modified");
        EXPECT_EQ(bool(lists.mAllDeleted), filed == "all deleted");
    }
    // A service made for the session files through it.
    {
        DBNotifications service(mSession);
        RefCountedObjPtr<DBFileUser> listed(new DBFileUser(Locale(Locale::kEnglish), &mSession, mFile.get()));
        mSession.AddFileUser(*listed);
        DBTableProxy* own = listed->GetTableProxy(kTableA);
        DBMesg message(DBMesg::CapacityFor(kDBAttnRecord));
        message.SetMesgId(kDBAttnRecord | kDBAttnDelete);
        message.Push(DBTransaction::GetFileId(*listed));
        message.Push(MakePath({&kTableA, &KItems, &rid}));
        message.mDestination.Set(mSession.GetID(), nullptr);
        DBNotifications::LocalSendMesg(message);
        ASSERT_TRUE(own->GetNotifications()->HasNotifications());
        EXPECT_TRUE(own->GetNotifications()->SwapLists().mDeleted->IsSet(rid));
        EXPECT_FALSE(proxy->GetNotifications()->HasNotifications());
        mSession.RemoveFileUser(*listed);
    }
}

}  // namespace
}  // namespace Quarn::SchemaTest
