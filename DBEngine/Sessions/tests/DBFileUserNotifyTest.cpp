#include "DBEngine/Sessions/DBFileUserNotify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/HostedFileTestSupport.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;

const HBSerialKey<5> kTable(129);          // a base table
const HBSerialKey<5> kOccurrence(1065088);  // a table occurrence
const HBKey<3> kOther(std::in_place, 2, 1, 0x30);

Key Path(std::initializer_list<const HBAbstractKey*> parts) {
    Key path;
    path = KNull;
    for (const HBAbstractKey* part : parts) EXPECT_TRUE(path.Append(*part));
    return path;
}

// Counts the solvers that go, so that the pool's solver can be seen to be deleted.
int gSolversDeleted = 0;
class CountedSolver : public DBCalcSolver {
public:
    using DBCalcSolver::DBCalcSolver;
    ~CountedSolver() override { ++gSolversDeleted; }
};

// A file user that records what it is told of catalog changes and can be made to work
// under limited access, so that its proxies cache their access.
class NotifyUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return mFullAccess; }
    void OnCatalogChange(const HBAbstractKey& key, const HBAbstractKey& member) const override {
        Key k, m;
        k = key;
        m = member;
        mChanges.emplace_back(k, m);
    }
    // Puts a counted solver in the pool.
    void PoolCountedSolver() { mSolver = std::make_unique<CountedSolver>(this); }
    bool HasPooledSolver() const { return mSolver != nullptr; }

    bool mFullAccess = true;
    mutable std::vector<std::pair<Key, Key>> mChanges;
};

// What a session's queues held, in order: message id, file id and key.
struct Seen {
    uint32_t id;
    uint32_t file;
    Key key;
};
std::vector<Seen>* gSeen = nullptr;

class DBFileUserNotifyTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mFile = std::make_unique<DBFile>(PathOf("notify.qx7"));
        ASSERT_TRUE(mFile->GetStorageFile()->CreateOpen(nullptr));
        mUser = new NotifyUser(&mSession, mFile.get(), nullptr);
        mSession.AddFileUser(*mUser);
        // The table is there: its field catalog's node exists.
        ASSERT_TRUE(Root().PutNode(Path({&kTable, &KCatalog})));
    }
    void TearDown() override {
        mRoot.Disassociate();
        mSession.RemoveFileUser(*mUser);
        mUser = nullptr;
        mFile->Close();
        mFile.reset();
        HBTest::EngineTest::TearDown();
    }
    HBPosition& Root() {
        if (!mRoot.GetFilePtr()) {
            EXPECT_TRUE(mRoot.SetAnchorToRoot(mFile->GetStorageFile()));
        }
        return mRoot;
    }
    // The messages queued for the session since the last call.
    std::vector<Seen> TakeQueued() {
        std::vector<Seen> seen;
        gSeen = &seen;
        for (uint16_t bit : {DBNotifications::kQueue1, DBNotifications::kQueue2, DBNotifications::kQueue4})
            mService.GetQueue(bit).ProcessMessages(
                [](DBSession*, DBMesg* m) {
                    Seen s{m->GetMesgId(), 0, Key()};
                    m->GetFileId(s.file);
                    HBKey<255> key;
                    m->GetKeyPath(key);
                    s.key = key;
                    gSeen->push_back(s);
                    return true;
                },
                &mSession);
        gSeen = nullptr;
        return seen;
    }

    DBSession mSession{41};
    DBNotifications mService{mSession};
    std::unique_ptr<DBFile> mFile;
    RefCountedObjPtr<NotifyUser> mUser;
    HBPosition mRoot;
};

TEST(DBFileUserNotifyKeys, SortKeysIntoRecordsCatalogsAndSchemaNodes) {
    const HBSerialKey<9> rid(5);
    ASSERT_TRUE(DBTableAlias::IsBaseTable(kTable));
    ASSERT_FALSE(DBTableAlias::IsBaseTable(kOccurrence));
    struct Case {
        Key key;
        bool record, lockAll, schema;
    };
    const Case cases[] = {
        {Path({&kTable, &KItems, &rid}), true, false, false},
        {Path({&kTable, &KItems}), false, false, false},                // two sub-keys
        {Path({&kOccurrence, &KItems, &rid}), false, false, false},     // not a base table
        {Path({&kTable, &KItems, &rid, &kOther}), false, false, false},  // below a record
        {Path({&kTable, &kOther, &rid}), false, false, false},
        {Path({&KAuthFiles}), false, true, false},
        {Path({&KTableCatalog}), false, true, true},
        {Path({&KTableAliasCatalog}), false, true, true},
        {Path({&KRelationCatalog}), false, true, true},
        {Path({&KTableCatalog, &KItems}), false, false, true},
        {Path({&kTable, &KCatalog}), false, true, false},
        {Path({&kOccurrence, &KCatalog}), false, false, false},
        {Path({&kTable, &KCatalog, &kOther}), false, false, true},
        {Path({&kOccurrence, &KCatalog, &kOther}), false, false, false},
        {Path({&KCatalog}), false, false, false},
        {Path({&KCatalog, &kOther}), false, false, true},
        {Path({&KCatalog, &kOther, &kOther, &kOther}), false, false, true},
        {Path({&KPrivileges}), false, false, false},
        {Path({}), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.record, IsRecordKey(c.key)) << c.key;
        EXPECT_EQ(c.lockAll, IsLockAllMembersCatalogKey(c.key)) << c.key;
        EXPECT_EQ(c.schema, IsSchemaKeyPrefix(c.key)) << c.key;
    }
}

TEST_F(DBFileUserNotifyTest, AChangeOfEverythingDropsTheCachesAndMovesTheGeneration) {
    mUser->mFullAccess = false;
    DBTableProxy* proxy = mUser->GetTableProxy(kTable);
    ASSERT_NE(proxy, nullptr);
    ASSERT_EQ(proxy->GetTableKey(), kTable);
    const RefCountedObjPtr<DBAccess> access = proxy->GetTableAccess();
    ASSERT_EQ(access.Get(), proxy->GetTableAccess().Get());  // cached
    mUser->PoolCountedSolver();
    gSolversDeleted = 0;
    const uint32_t generation = mUser->GetCatalogGeneration();

    EXPECT_TRUE(mUser->NotifyCatalogChange(KNull, false));
    EXPECT_EQ(generation + 1, mUser->GetCatalogGeneration());
    EXPECT_EQ(1, gSolversDeleted);
    EXPECT_FALSE(mUser->HasPooledSolver());
    EXPECT_NE(access.Get(), proxy->GetTableAccess().Get());  // made again
    ASSERT_EQ(1u, mUser->mChanges.size());
    EXPECT_EQ(Path({}), mUser->mChanges[0].first);
    EXPECT_EQ(Path({}), mUser->mChanges[0].second);
    // The pool makes a new solver when next asked.
    DBCalcSolver* solver = mUser->GetCalcSolver();
    EXPECT_NE(solver, nullptr);
    mUser->ReleaseCalcSolver(solver);
}

// A caller that holds the pooled solver while it announces a change of everything (a
// reference resolved in the middle of a calculation) is not made to wait for itself.
TEST_F(DBFileUserNotifyTest, ASolverInUseStaysWithItsHolder) {
    mUser->PoolCountedSolver();
    gSolversDeleted = 0;
    DBCalcSolver* held = mUser->GetCalcSolver();
    ASSERT_NE(held, nullptr);
    const uint32_t generation = mUser->GetCatalogGeneration();
    EXPECT_TRUE(mUser->NotifyCatalogChange(KFileReferences, false));
    EXPECT_EQ(generation + 1, mUser->GetCatalogGeneration());
    EXPECT_EQ(0, gSolversDeleted);
    mUser->ReleaseCalcSolver(held);
    EXPECT_EQ(held, mUser->GetCalcSolver());
    mUser->ReleaseCalcSolver(held);
}

// The spare solver given back last is the next one taken, the others come from the idle
// list, a new one when none waits; a change of everything deletes every idle one, wherever
// it waits.
TEST_F(DBFileUserNotifyTest, TheSpareSolverGivenBackLastIsTakenFirstAndIdleOnesGoWithAChangeOfEverything) {
    gSolversDeleted = 0;
    auto a = std::make_unique<CountedSolver>(mUser.Get());
    auto b = std::make_unique<CountedSolver>(mUser.Get());
    const DBCalcSolver* first = a.get();
    const DBCalcSolver* second = b.get();
    mUser->ReturnSpareCalcSolver(std::move(a));
    mUser->ReturnSpareCalcSolver(std::move(b));
    std::unique_ptr<DBCalcSolver> taken[3];
    for (auto& solver : taken) solver = mUser->TakeSpareCalcSolver();
    EXPECT_EQ(taken[0].get(), first);
    EXPECT_EQ(taken[1].get(), second);
    EXPECT_NE(taken[2].get(), first);
    EXPECT_NE(taken[2].get(), second);
    EXPECT_EQ(taken[2]->GetFileUser(), mUser.Get());
    for (auto& solver : taken) mUser->ReturnSpareCalcSolver(std::move(solver));
    EXPECT_EQ(0, gSolversDeleted);
    EXPECT_TRUE(mUser->NotifyCatalogChange(KNull, false));
    EXPECT_EQ(2, gSolversDeleted);  // the third is not counted, but goes too (the leak check)
}

// Threads taking and giving back spare solvers, one formula after another, beside changes of
// everything that delete the idle ones: each solver is held by one thread at a time.
TEST_F(DBFileUserNotifyTest, ThreadsTakingSpareSolversBesideChangesOfEverythingEachHoldTheirOwn) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto mine = static_cast<int16_t>(t + 2);
            for (int round = 0; round < kRounds; ++round) {
                std::unique_ptr<DBCalcSolver> solver = mUser->TakeSpareCalcSolver();
                solver->mRepetition = mine;
                if (round % 16 == 0) std::this_thread::yield();
                if (solver->mRepetition != mine) shared.fetch_add(1);
                solver->mRepetition = 1;
                mUser->ReturnSpareCalcSolver(std::move(solver));
            }
        });
    }
    std::thread changing([&] {
        for (int i = 0; i < 40; ++i) {
            EXPECT_TRUE(mUser->NotifyCatalogChange(KNull, false));
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) thread.join();
    changing.join();
    EXPECT_EQ(shared.load(), 0);
}

TEST_F(DBFileUserNotifyTest, AMemberChangeKeepsTheOtherCaches) {
    mUser->mFullAccess = false;
    DBTableProxy* proxy = mUser->GetTableProxy(kTable);
    ASSERT_NE(proxy, nullptr);
    const RefCountedObjPtr<DBAccess> access = proxy->GetTableAccess();
    const uint32_t generation = mUser->GetCatalogGeneration();
    const HBSerialKey<5> member(7);
    const Key key = Path({&KValueLists, &KItems, &member});

    EXPECT_TRUE(mUser->NotifyCatalogChange(key, false));
    EXPECT_EQ(generation, mUser->GetCatalogGeneration());
    EXPECT_EQ(access.Get(), proxy->GetTableAccess().Get());
    ASSERT_EQ(1u, mUser->mChanges.size());
    EXPECT_EQ(key, mUser->mChanges[0].first);
    EXPECT_EQ(Path({&member}), mUser->mChanges[0].second);
}

// The file references decide which files and sources the tables come from: a change of
// them counts as a change of everything, and the hook hears of it so.
TEST_F(DBFileUserNotifyTest, AChangeOfTheFileReferencesCountsAsEverything) {
    const uint32_t generation = mUser->GetCatalogGeneration();
    EXPECT_TRUE(mUser->NotifyCatalogChange(KFileReferences, false));
    EXPECT_EQ(generation + 1, mUser->GetCatalogGeneration());
    ASSERT_EQ(1u, mUser->mChanges.size());
    EXPECT_EQ(Path({}), mUser->mChanges[0].first);
    // Below the references, a change is only that.
    const Key below = Path({&KFileReferences, &KItems, &kOther});
    EXPECT_TRUE(mUser->NotifyCatalogChange(below, false));
    EXPECT_EQ(generation + 1, mUser->GetCatalogGeneration());
    EXPECT_EQ(below, mUser->mChanges[1].first);
}

// The set in force, when its nodes are not in the working file, may have changed in any
// way: everything counts as changed. One whose nodes are there is read again as any
// catalog member is.
TEST_F(DBFileUserNotifyTest, APrivilegeSetChangeWidensOnlyWhenTheSetIsNotInTheWorkingFile) {
    mUser->SetPrivileges(KNull, true);
    ASSERT_TRUE(mUser->GetPrivileges());
    const Key set = Path({&KPrivileges, &KItems, &KIndex});
    ASSERT_TRUE(Root().PutNode(set));
    const uint32_t generation = mUser->GetCatalogGeneration();

    EXPECT_TRUE(mUser->NotifyCatalogChange(set, false));
    EXPECT_EQ(generation, mUser->GetCatalogGeneration());
    EXPECT_EQ(set, mUser->mChanges.back().first);
    EXPECT_TRUE(mUser->NotifyCatalogChange(KPrivileges, false));  // the whole catalog touches the set too
    EXPECT_EQ(generation, mUser->GetCatalogGeneration());

    ASSERT_TRUE(Root().Delete(set));
    EXPECT_TRUE(mUser->NotifyCatalogChange(set, false));
    EXPECT_EQ(generation + 1, mUser->GetCatalogGeneration());
    EXPECT_EQ(Path({}), mUser->mChanges.back().first);
    // A change beside the set does not touch it.
    const HBSerialKey<5> other(9);
    EXPECT_TRUE(mUser->NotifyCatalogChange(Path({&KPrivileges, &KItems, &other}), false));
    EXPECT_EQ(generation + 1, mUser->GetCatalogGeneration());
}

// A file on the device is its own working file: dropping a cached node never deletes the
// database file's node.
TEST_F(DBFileUserNotifyTest, DroppingACachedNodeLeavesALocalDatabaseFileAlone) {
    const Key key = Path({&KValueLists, &kOther});
    ASSERT_TRUE(Root().Put(key, "v", 1));
    EXPECT_TRUE(mUser->NotifyCatalogChange(key, true));
    EXPECT_EQ(HBPosition::kValue, Root().Get(key));
    // Nor the temporary file's: temporary tables and held records live there.
    HBPosition temp;
    ASSERT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
    ASSERT_TRUE(temp.Put(key, "t", 1));
    EXPECT_TRUE(mUser->NotifyCatalogChange(key, true));
    EXPECT_EQ(HBPosition::kValue, temp.Get(key));
    temp.Disassociate();
}

TEST_F(DBFileUserNotifyTest, QueuesAMessageWithTheFileIdAndTheWholeKey) {
    QueueNotification(*mUser, Path({&KCatalog, &kOther}), kNotifyNodeChanged);
    // A key longer than a short notice holds arrives whole.
    Key longKey = Path({&KCatalog});
    while (longKey.Length() + 3 <= 200) ASSERT_TRUE(longKey.Append(kOther));
    QueueNotification(*mUser, longKey, kNotifyNodeGone);
    const std::vector<Seen> seen = TakeQueued();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(uint32_t(kNotifyNodeChanged), seen[0].id);
    EXPECT_EQ(DBTransaction::GetFileId(*mUser), seen[0].file);
    EXPECT_NE(0u, seen[0].file);
    EXPECT_EQ(Path({&KCatalog, &kOther}), seen[0].key);
    EXPECT_EQ(uint32_t(kNotifyNodeGone), seen[1].id);
    EXPECT_EQ(longKey, seen[1].key);
    // Without a session nobody is told.
    RefCountedObjPtr<DBFileUser> alone(new DBFileUser(Locale(Locale::kEnglish)));
    QueueNotification(*alone, KCatalog, kNotifyNodeChanged);
    EXPECT_TRUE(TakeQueued().empty());
}

TEST_F(DBFileUserNotifyTest, ARecordsOnlySubtreeGivesRecordChangesAndNoSchemaChange) {
    DBTableProxy* proxy = mUser->GetTableProxy(kTable);
    ASSERT_NE(proxy, nullptr);
    ASSERT_NE(proxy->GetNotifications(), nullptr);
    HBFile* cache = mUser->GetTempFile();
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(cache));
    const Key area = Path({&kOther});
    for (uint64_t r : {3u, 4u, 300u}) {
        const HBSerialKey<9> rid(r);
        ASSERT_TRUE(root.Put(Path({&area, &kTable, &KItems, &rid}), "x", 1));
    }
    HBPosition pos;
    ASSERT_TRUE(pos.GetAnchor(root, area));

    EXPECT_FALSE(RecusiveNotifyChange(*mUser, pos, KNull));
    EXPECT_TRUE(TakeQueued().empty());
    ASSERT_TRUE(proxy->GetNotifications()->HasNotifications());
    DBNotifyLists& lists = proxy->GetNotifications()->SwapLists();
    EXPECT_EQ(3, lists.mModified->GetCount());
    EXPECT_EQ(0, lists.mAdded->GetCount());
    pos.Disassociate();
    root.Disassociate();
}

TEST_F(DBFileUserNotifyTest, ASchemaSubtreeIsQueuedNodeByNode) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
    const Key area = Path({&kOther});
    const HBSerialKey<5> member(12), gone(13);
    const HBSerialKey<9> rid(3);
    // The table catalog is announced once, whatever lies below it; a gone member of the
    // occurrence catalog carries the marker; a record of a table nobody has a proxy for
    // is passed over.
    ASSERT_TRUE(root.Put(Path({&area, &KTableCatalog, &KItems, &member}), "a", 1));
    ASSERT_TRUE(root.Put(Path({&area, &KTableAliasCatalog, &KItems, &member}), "b", 1));
    ASSERT_TRUE(root.Put(Path({&area, &KValueLists, &KItems, &gone}), KUnknown));
    const HBSerialKey<5> noProxy(140);
    ASSERT_TRUE(root.Put(Path({&area, &noProxy, &KItems, &rid}), "r", 1));
    HBPosition pos;
    ASSERT_TRUE(pos.GetAnchor(root, area));

    EXPECT_TRUE(RecusiveNotifyChange(*mUser, pos, KNull));
    const std::vector<Seen> seen = TakeQueued();
    ASSERT_EQ(3u, seen.size());
    std::vector<std::pair<uint32_t, Key>> got;
    for (const Seen& s : seen) got.emplace_back(s.id, s.key);
    const std::vector<std::pair<uint32_t, Key>> expected = {
        {kNotifyNodeGone, Path({&KValueLists, &KItems, &gone})},
        {kNotifyNodeChanged, Path({&KTableCatalog})},
        {kNotifyNodeChanged, Path({&KTableAliasCatalog})},
    };
    for (const auto& e : expected) EXPECT_NE(std::find(got.begin(), got.end(), e), got.end()) << e.second;

    // Below a prefix the keys are named in full.
    HBPosition catalogs;
    ASSERT_TRUE(catalogs.GetAnchor(root, Path({&area, &KCatalog})));
    EXPECT_TRUE(RecusiveNotifyChange(*mUser, catalogs, KCatalog));
    EXPECT_EQ(2u, TakeQueued().size());
    catalogs.Disassociate();
    pos.Disassociate();
    root.Disassociate();
}

// A hosted file's node cache gives up its copy of a node written straight into the
// host's file, and the host's node stays.
class DBFileUserNotifyHostedTest : public CatalogTest::HostedFileTest {};

TEST_F(DBFileUserNotifyHostedTest, DroppingACachedNodeEmptiesTheNodeCacheOnly) {
    const Key key = Path({&KValueLists, &kOther});
    HBPosition host;
    ASSERT_TRUE(host.SetAnchorToRoot(mFile.get()));
    ASSERT_TRUE(host.Put(key, "h", 1));
    HBFile* cache = mGuestUser->GetWorkingFile();
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(cache, mGuestUser->GetDatabaseStorage());
    HBPosition copy;
    ASSERT_TRUE(copy.SetAnchorToRoot(cache));
    ASSERT_TRUE(copy.Put(Path({&KValueLists, &kOther, &kOther}), "c", 1));

    // While a position stands inside the copy it stays, and nothing else happens.
    auto inside = std::make_unique<HBPosition>(cache, Path({&KValueLists, &kOther}));
    const uint32_t generation = mGuestUser->GetCatalogGeneration();
    EXPECT_FALSE(mGuestUser->NotifyCatalogChange(KValueLists, true));
    EXPECT_EQ(HBPosition::kNode, copy.Get(key));
    inside.reset();

    EXPECT_TRUE(mGuestUser->NotifyCatalogChange(key, true));
    EXPECT_EQ(HBPosition::kNoEntry, copy.Get(key));
    EXPECT_EQ(HBPosition::kValue, host.Get(key));
    EXPECT_EQ(generation, mGuestUser->GetCatalogGeneration());
    // The host's own file user has no node cache: its file is left alone.
    EXPECT_TRUE(mHostUser->NotifyCatalogChange(key, true));
    EXPECT_EQ(HBPosition::kValue, host.Get(key));
    copy.Disassociate();
    host.Disassociate();
}

}  // namespace
}  // namespace Quarn
