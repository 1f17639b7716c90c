#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "DBEngine/Catalogs/tests/HostedFileTestSupport.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Tables/tests/TableProxyTestSupport.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"

namespace Quarn::TableProxyTest {
namespace {

constexpr unsigned long kRecord = DBTableProxy::kAttnRecord;
constexpr unsigned long kAdd = DBTableProxy::kAttnAdd;
constexpr unsigned long kModify = DBTableProxy::kAttnModify;
constexpr unsigned long kDelete = DBTableProxy::kAttnDelete;
constexpr unsigned long kResync = DBTableProxy::kAttnResync;

class DBTableProxyNoticesTest : public TableFile {
protected:
    // A cached copy of each record in the file user's temporary file.
    void Cache(const HBSerialKey<5>& table, std::initializer_list<uint64_t> ids) {
        for (uint64_t id : ids) {
            const HBSerialKey<9> rid = Rid(id);
            HBPosition record(mRecording->GetTempFile(), MakePath({&table, &KItems, &rid}));
            ASSERT_TRUE(record.Put(KModCount, Key(id)));
            record.Disassociate();
        }
    }
    std::vector<uint64_t> Cached(const HBSerialKey<5>& table) {
        std::vector<uint64_t> ids;
        HBPosition root, items;
        if (!root.SetAnchorToRoot(mRecording->GetTempFile()) || !items.GetAnchor(root, MakePath({&table, &KItems})))
            return ids;
        Path key{std::in_place, 0};
        NullBlobProxy nothing;
        items.GetBegin();
        while (items.GetNext(key, nothing) != HBPosition::kNoEntry) ids.push_back(key.GetSerialKeyValue());
        return ids;
    }
    bool TempHas(const Path& path) {
        HBPosition root;
        return root.SetAnchorToRoot(mRecording->GetTempFile()) && root.Get(path) != HBPosition::kNoEntry;
    }
    DBRecordNotifications& Notices(DBTableProxy& proxy) {
        EXPECT_NE(proxy.GetNotifications(), nullptr);
        return *proxy.GetNotifications();
    }

    // A global text field of table A, stored in the file.
    HBSerialKey<5> StoreGlobalField(uint64_t n) {
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = kDBText;
        definition.mOptions = DBField::kGlobal;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        const HBSerialKey<5> field = Key(n);
        HBPosition index(mStorage.get(), MakePath({&kTableA, &KCatalog, &KIndex}));
        EXPECT_TRUE(index.Put(KModCount, Key(1)));
        index.Disassociate();
        const Path path = MakePath({&kTableA, &KCatalog, &KItems, &field});
        HBPosition node(mStorage.get(), path);
        EXPECT_TRUE(node.Put(KType, bytes, sizeof bytes));
        node.Disassociate();
        mRecording->NotifyCatalogChange(path, true);
        return field;
    }
    // Writes a global value as an edit does: through a record cursor of the table.
    DBError PutGlobal(const HBSerialKey<5>& fieldKey, const char* text) {
        DBField field(*mRecording, kTableA, fieldKey);
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(std::string(text), mRecording->GetLocale(), kDBText)));
        DBRecordCursor cursor(*mRecording, kTableA, DBRow::MakeKey(KBegin));
        DBTransaction transaction;
        return cursor.PutData(transaction, value, DBFieldSpec(kTableA, fieldKey, 1), field, nullptr, true);
    }
    // The global value stored in the database file.
    std::string StoredGlobal(const HBSerialKey<5>& fieldKey) {
        HBPosition root, global;
        if (!root.SetAnchorToRoot(mStorage.get()) || !global.GetAnchor(root, MakePath({&kTableA, &KGlobal})))
            return "<none>";
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(kTableA, fieldKey, 1).GetFieldRepetitionKey(key);
        if (global.Get(key) == HBPosition::kNoEntry) return "<none>";
        DBData value;
        if (value.Load(*mRecording, global, key, kDBText, 0, kTableA) != 0) return "<error>";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }
};

// Global values written in the session reach the file with the table's next upload. A copy
// that fails keeps the values stored before and the change, which the next upload sends;
// a value the session cleared leaves the file's record once the new values are stored.
TEST_F(DBTableProxyNoticesTest, GlobalValuesWrittenInTheSessionReachTheFile) {
    const HBSerialKey<5> first = StoreGlobalField(1), second = StoreGlobalField(2);
    DBTableProxy& proxy = Proxy(kTableA);
    ASSERT_EQ(0, int(PutGlobal(first, "one")));
    ASSERT_EQ(0, int(PutGlobal(second, "two")));
    EXPECT_EQ(StoredGlobal(first), "<none>") << "the session's until uploaded";
    ASSERT_EQ(0, int(proxy.UploadGlobalRecord()));
    EXPECT_EQ(StoredGlobal(first), "one");
    EXPECT_EQ(StoredGlobal(second), "two");

    ASSERT_EQ(0, int(PutGlobal(first, "uno")));
    ASSERT_EQ(0, int(PutGlobal(second, "")));
    mStorage->mIsOpen = false;  // the file cannot be reached for a while
    EXPECT_EQ(DBError::kFileMissing, int(proxy.UploadGlobalRecord()));
    mStorage->mIsOpen = true;
    EXPECT_EQ(StoredGlobal(first), "one");
    EXPECT_EQ(StoredGlobal(second), "two");
    ASSERT_EQ(0, int(proxy.UploadGlobalRecord()));
    EXPECT_EQ(StoredGlobal(first), "uno");
    EXPECT_EQ(StoredGlobal(second), "<none>");
}

TEST_F(DBTableProxyNoticesTest, ABatchReachesTheCachedCopiesTheSetsAndTheHooksInOrder) {
    StoreMasterList(kTableA, {1, 2, 3, 4});
    Cache(kTableA, {1, 2, 3, 4, 9});
    DBTableProxy& proxy = Proxy(kTableA);
    std::vector<std::string> log;
    LoggingSet set(proxy, log, "s");
    ASSERT_EQ(proxy.GetRowCount(), 4);
    DBRecordNotifications& notices = Notices(proxy);
    notices.AddNotification(Rid(4), uint32_t(kRecord | kDelete));
    notices.AddNotification(Rid(7), uint32_t(kRecord | kAdd));
    notices.AddNotification(Rid(2), uint32_t(kRecord | kModify));
    notices.AddNotification(Rid(7), uint32_t(kRecord | kDelete));  // added and deleted in one batch
    notices.AddNotification(Rid(3), uint32_t(kRecord));
    notices.AddNotification(Rid(8), uint32_t(kRecord | kModify));  // modified, never cached
    proxy.ProcessNotifications();

    EXPECT_EQ(Cached(kTableA), (std::vector<uint64_t>{1, 3, 9}));
    EXPECT_EQ(log, (std::vector<std::string>{"s+7", "s~2", "s~8", "s-4", "s-7"}));
    EXPECT_EQ(mRecording->TakeChanges(), (std::vector<Change>{{kRecord | kAdd, {7}},
                                                               {kRecord | kModify, {2, 8}},
                                                               {kRecord | kDelete, {4, 7}},
                                                               {kRecord, {3}}}));
    EXPECT_EQ(Ids(*proxy.GetMasterRecList()), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(proxy.GetDataModCount(), 1u);
    EXPECT_FALSE(Notices(proxy).HasNotifications());
    proxy.ProcessNotifications();  // nothing left: no batch
    EXPECT_EQ(proxy.GetDataModCount(), 1u);
}

TEST_F(DBTableProxyNoticesTest, WholeTableChanges) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, unsigned long>> records;  // 0: the whole table
        std::vector<uint64_t> cachedAfter;
        std::vector<std::string> log;
        std::vector<Change> changes;
    };
    const Case cases[] = {
        // The list is ignored once every record counts as modified: one flush of every
        // cached record, one change without records.
        {"all modified",
         {{2, kRecord | kModify}, {0, kRecord | kModify}, {3, kRecord | kModify}},
         {},
         {"s~all"},
         {{kRecord | kAdd | kModify | kDelete, {}}}},
        {"all deleted", {{0, kRecord | kDelete}}, {}, {"s-all@0"}, {{kRecord | kDelete, {}}}},
        {"other", {{0, kRecord}}, {1, 2}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewRecordingUser();
        StoreMasterList(kTableA, {1, 2});
        Cache(kTableA, {1, 2});
        DBTableProxy& proxy = Proxy(kTableA);
        std::vector<std::string> log;
        LoggingSet set(proxy, log, "s");
        ASSERT_EQ(proxy.GetRowCount(), 2);
        for (const auto& [id, kind] : c.records) {
            if (id == 0) Notices(proxy).AddNotification(uint32_t(kind));
            else Notices(proxy).AddNotification(Rid(id), uint32_t(kind));
        }
        proxy.ProcessNotifications();
        EXPECT_EQ(Cached(kTableA), c.cachedAfter);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(mRecording->TakeChanges(), c.changes);
    }
    // After the whole table went the master list still works from its own node.
    DBTableProxy& proxy = Proxy(kTableA);
    Notices(proxy).AddNotification(uint32_t(kRecord | kDelete));
    proxy.ProcessNotifications();
    EXPECT_EQ(proxy.GetRowCount(), 0);
    Notices(proxy).AddNotification(Rid(5000), uint32_t(kRecord | kAdd));
    proxy.ProcessNotifications();
    EXPECT_EQ(Ids(*proxy.GetMasterRecList()), (std::vector<uint64_t>{5000}));
}

TEST_F(DBTableProxyNoticesTest, EmptyingATable) {
    // Only a temporary table is emptied.
    Cache(kTableA, {1});
    Proxy(kTableA).DeleteAllRows(true);
    EXPECT_EQ(Cached(kTableA), (std::vector<uint64_t>{1}));
    EXPECT_TRUE(mRecording->TakeChanges().empty());

    const HBSerialKey<5> temp = Key(DBTableProxy::kFirstTempTableId);
    {
        HBPosition table(mRecording->GetTempFile(), temp);
        ASSERT_TRUE(table.Put(KSerNum, Key(3)));
        ASSERT_TRUE(table.PutNode(KGlobal));
        table.Disassociate();
    }
    Cache(temp, {1, 2});
    DBRidList(mRecording->GetTempFile(), MakePath({&temp, &KMasterList}), false).Add(Rid(1));
    auto proxy = std::make_unique<DBTableProxy>(*mRecording, temp);
    EXPECT_EQ(proxy->GetNotifications(), nullptr);
    proxy->DeleteAllRows(true);
    EXPECT_TRUE(Cached(temp).empty());
    EXPECT_FALSE(TempHas(MakePath({&temp, &KSerNum})));
    EXPECT_FALSE(TempHas(MakePath({&temp, &KGlobal})));
    EXPECT_EQ(proxy->GetRowCount(), 0);  // the stored list goes too
    EXPECT_EQ(mRecording->TakeChanges(), (std::vector<Change>{{kResync | kDelete, {}}}));
}

// Threads file record changes while the engine thread drains them: every record reaches
// the hooks once as added and once as deleted, and never deleted before added.
TEST_F(DBTableProxyNoticesTest, ChangesFiledFromManyThreadsWhileOneDrains) {
    DBTableProxy& proxy = Proxy(kTableA);
    DBRecordNotifications& notices = Notices(proxy);
    constexpr int kThreads = 4, kPerThread = 300;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const uint64_t id = uint64_t(t) * 100000 + uint64_t(i) + 1;
                notices.AddNotification(Rid(id), uint32_t(kRecord | kAdd));
                notices.AddNotification(Rid(id), uint32_t(kRecord | kDelete));
            }
            --running;
        });
    for (;;) {
        const bool last = running.load() == 0;
        proxy.ProcessNotifications();
        if (last) break;
        std::this_thread::yield();
    }
    for (std::thread& thread : threads) thread.join();
    proxy.ProcessNotifications();

    std::map<uint64_t, int> added, deleted;
    size_t step = 0;
    std::map<uint64_t, size_t> addedAt, deletedAt;
    for (const Change& change : mRecording->TakeChanges()) {
        ++step;
        for (uint64_t id : change.ids) {
            if (change.kind == (kRecord | kAdd)) ++added[id], addedAt[id] = step;
            else if (change.kind == (kRecord | kDelete)) ++deleted[id], deletedAt[id] = step;
            else ADD_FAILURE() << change;
        }
    }
    ASSERT_EQ(added.size(), size_t(kThreads * kPerThread));
    ASSERT_EQ(deleted.size(), size_t(kThreads * kPerThread));
    for (const auto& [id, count] : added) {
        EXPECT_EQ(count, 1) << id;
        EXPECT_EQ(deleted[id], 1) << id;
        EXPECT_LT(addedAt[id], deletedAt[id]) << id;
    }
}

// ---- resynchronisation with a host ----

class VersionedHostedFile : public HBFile {
public:
    using HBFile::HBFile;
    uint32_t GetRemoteHostVersion() const override { return mVersion; }
    uint32_t mVersion = 15;
};

class DBTableProxyResyncTest : public CatalogTest::HostedFileTest {
protected:
    void SetUp() override {
        HostedFileTest::SetUp();
        UniversalPath path = PathOf("versioned");
        path.mType = UniversalPath::kType_QXNet;
        mVersioned = std::make_unique<VersionedHostedFile>(path);
        mVersioned->mIsOpen = true;
        mVersioned->SetConnection(mGuest.get());
        mVersioned->mRemoteMainFileId = mRoot;
        mVersionedFile = std::make_unique<DBFile>(mVersioned.get());
        ASSERT_TRUE(mVersionedFile->IsConnected());
        HBPosition member(mFile.get(), MakePath({&KTableCatalog, &KItems, &kTableA}));
        member.Disassociate();
        mUser = std::make_unique<RecordingUser>(Locale(Locale::kEnglish), &mGuestSession, mVersionedFile.get());
    }
    void TearDown() override {
        mUser.reset();
        mVersionedFile.reset();
        mVersioned.reset();
        HostedFileTest::TearDown();
    }
    void HostList(std::initializer_list<uint64_t> ids) {
        DBRidList list(mFile.get(), MakePath({&kTableA, &KMasterList}), false);
        list.Clear();
        for (uint64_t id : ids) list.Add(Rid(id));
    }
    // A list the guest keeps of its own changes the host does not know yet.
    void Pending(const HBAbstractKey& kind, std::initializer_list<uint64_t> ids) {
        DBRidList list(mUser->GetTempFile(), MakePath({&KState, &kTableA, &kind}), false);
        for (uint64_t id : ids) list.Add(Rid(id));
    }
    // The guest's cached copy of a record, with a modification count or none.
    void Cache(uint64_t id, uint64_t modCount) {
        const HBSerialKey<9> rid = Rid(id);
        HBPosition record(mUser->GetTempFile(), MakePath({&kTableA, &KItems, &rid}));
        if (modCount) {
            ASSERT_TRUE(record.Put(KModCount, Key(modCount)));
        }
        record.Disassociate();
    }

    std::unique_ptr<VersionedHostedFile> mVersioned;
    std::unique_ptr<DBFile> mVersionedFile;
    std::unique_ptr<RecordingUser> mUser;
};

TEST_F(DBTableProxyResyncTest, ComparesTheLoadedListWithTheHosts) {
    struct Case {
        uint32_t version;
        DBError download;
        DBError result;
        std::vector<Change> changes;
        bool gathered;
    };
    const Case cases[] = {
        // An old host cannot report modification counts: what both list may have changed.
        {14, 0, 0, {{kRecord | kAdd, {4}}, {kRecord | kModify, {2, 3}}, {kRecord | kDelete, {1}}}, false},
        {15, 0, 0, {{kRecord | kAdd, {4}}, {kRecord | kDelete, {1}}}, true},
        // Without the host's list nothing is taken for deleted on the host.
        {15, DBError::kFileIOError, DBError::kFileIOError, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        mUser = std::make_unique<RecordingUser>(Locale(Locale::kEnglish), &mGuestSession, mVersionedFile.get());
        mVersioned->mVersion = c.version;
        HostList({1, 2, 3, 5});
        DBTableProxy* proxy = mUser->GetTableProxy(kTableA);
        ASSERT_NE(proxy, nullptr);
        ASSERT_EQ(Ids(*proxy->GetMasterRecList()), (std::vector<uint64_t>{1, 2, 3, 5}));
        // Meanwhile: the host lost 1 and 5 and gained 4 and 6; the guest made 5 and deleted 6.
        HostList({2, 3, 4, 6});
        Pending(KnAdded, {5});
        Pending(KnDeleted, {6});
        Cache(2, 7);
        Cache(3, 0);
        mUser->mDownloadError = c.download;
        HBTempPosition counts(mUser->GetTempFile());
        EXPECT_EQ(proxy->ResyncTempFile(counts), c.result);
        mUser->mDownloadError = 0;
        proxy->ProcessNotifications();
        EXPECT_EQ(mUser->TakeChanges(), c.changes);
        HBKey<10> count{std::in_place, 0};
        const HBSerialKey<9> two = Rid(2), three = Rid(3);
        EXPECT_EQ(counts.Get(MakePath({&kTableA, &KItems, &two}), count, 10) != HBPosition::kNoEntry, c.gathered);
        if (c.gathered) {
            EXPECT_EQ(count, Key(7));
            ASSERT_NE(counts.Get(MakePath({&kTableA, &KItems, &three}), count, 10), HBPosition::kNoEntry);
            EXPECT_EQ(count, KNull);
        }
    }
}

TEST_F(DBTableProxyResyncTest, WithoutALoadedListTheCachedRecordsAreCompared) {
    for (uint32_t version : {14u, 15u}) {
        SCOPED_TRACE(version);
        mUser = std::make_unique<RecordingUser>(Locale(Locale::kEnglish), &mGuestSession, mVersionedFile.get());
        mVersioned->mVersion = version;
        Cache(2, 7);
        DBTableProxy* proxy = mUser->GetTableProxy(kTableA);
        ASSERT_NE(proxy, nullptr);
        HBTempPosition counts(mUser->GetTempFile());
        EXPECT_EQ(proxy->ResyncTempFile(counts), 0);
        proxy->ProcessNotifications();
        const HBSerialKey<9> two = Rid(2);
        if (version == 14) {
            EXPECT_EQ(mUser->TakeChanges(), (std::vector<Change>{{kRecord | kModify, {2}}}));
            EXPECT_EQ(counts.Get(MakePath({&kTableA, &KItems, &two})), HBPosition::kNoEntry);
        } else {
            EXPECT_TRUE(mUser->TakeChanges().empty());
            EXPECT_NE(counts.Get(MakePath({&kTableA, &KItems, &two})), HBPosition::kNoEntry);
        }
    }
}

}  // namespace
}  // namespace Quarn::TableProxyTest
