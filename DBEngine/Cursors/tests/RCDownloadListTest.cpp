// Prefetching records of a hosted file: a record cursor fetches the current record and
// the following ones not yet cached with one list download (code 292), from a host in
// this process that answers list downloads as a script: it reads the request field by
// field from its bytes, copies the named records of its file into the list and sends
// the list back. Every other call is performed by the host's registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Sessions/RCDownloadWithLock.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/HostedFileTestSupport.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/RCDownloadList.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {
namespace {

using Bytes = std::vector<uint8_t>;
using WireBytes::Push16;
using WireBytes::Push32;
using Key = HBKey<255>;

HBSerialKey<5> Table() { return HBSerialKey<5>(129); }
const Key kValueKey{std::in_place, 2, 1, 'v'};

Key Items() {
    Key items{std::in_place, 0};
    items.Concat(Table(), KItems);
    return items;
}
Key RecordPath(uint64_t id) {
    Key path{std::in_place, 0};
    path.Concat(Table(), KItems, CursorTest::Rid(id));
    return path;
}

uint32_t Word(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A hosted file whose host has the given version.
class VersionedHostedFile : public HBFile {
public:
    using HBFile::HBFile;
    uint32_t GetRemoteHostVersion() const override { return mVersion; }
    uint32_t mVersion = 12;
};

class RecordPrefetch : public CatalogTest::HostedFileTest {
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
        NewUser();
        ASSERT_NE(mUser->GetTempFile(), nullptr);
    }
    // A new guest file user of the hosted file: a new, empty cache.
    void NewUser() {
        mUser.reset();
        mUser = std::make_unique<FieldTest::TestFileUser>(Locale(Locale::kEnglish), &mGuestSession,
                                                          mVersionedFile.get());
        mProxy = std::make_unique<FieldTest::FixedTableProxy>(*mUser);
        mProxy->mTable = Table();
        mUser->mProxy = mProxy.get();
    }
    void TearDown() override {
        mUser.reset();
        mProxy.reset();
        mVersionedFile.reset();
        mVersioned.reset();
        HostedFileTest::TearDown();
    }

    PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) override {
        const int16_t op = int16_t(transaction[0] << 8 | transaction[1]);
        mOps.push_back(op);
        if (op != RCDownloadList::kOpCode) return HostedFileTest::Exchange(capacity, transaction);
        mRequests.push_back(transaction);
        transaction = ScriptedListDownload(transaction);
        return PeerOutcome{};
    }

    // The host's answer to a list download, field by field from the end of the request.
    Bytes ScriptedListDownload(const Bytes& request) {
        size_t end = request.size();
        const uint32_t last = Word(request, end - 4);
        end -= 4;
        if (last == 0) {
            mSeenFileId = Word(request, end - 4);
            mSeenLockWhole = request[end - 5] != 0;
            end -= 5;
        } else {
            mSeenFileId = last;
            mSeenLockWhole = false;
        }
        const size_t anchorLength = request[end - 1];
        Key anchor{std::in_place, 0};
        anchor.Bytes()[0] = uint8_t(anchorLength);
        std::copy(request.begin() + long(end - 1 - anchorLength), request.begin() + long(end - 1), anchor.Bytes() + 1);
        end -= 1 + anchorLength;
        end -= 1 + request[end - 1];  // the key path
        end -= 2 + 4 + 4;             // state, slot id, handle
        const uint16_t count = uint16_t(request[end - 2] << 8 | request[end - 1]);
        end -= 2;
        EXPECT_EQ(RCTransaction::kHeaderLength + count, end) << "the chunk fills the rest";
        mSeenAnchor = anchor;

        // The list, unpacked into a private node of the host's file.
        HBTempPosition list(mFile.get());
        const std::string chunk(request.begin() + RCTransaction::kHeaderLength,
                                request.begin() + RCTransaction::kHeaderLength + count);
        EXPECT_EQ(0, HBAMSlotCopy::Unpack(chunk, list.mLocalId));
        mSeenKeys.clear();
        HBPosition walk(list);
        walk.GetBegin();
        Key key{std::in_place, 0};
        NullBlobProxy nothing;
        std::vector<Key> keys;
        while (walk.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mFile.get()));
        int copied = 0;
        for (const Key& k : keys) {
            mSeenKeys.push_back(k.GetSerialKeyValue());
            if (mFailAfter >= 0 && copied == mFailAfter) break;  // a lock refused: the walk ends
            Key source{std::in_place, 0};
            source.Concat(anchor, k);
            if (root.Get(source) != HBPosition::kNode) continue;
            EXPECT_TRUE(list.Delete(k));
            EXPECT_NE(0, list.CopyFrom(root, source, k, 0, nullptr));
            ++copied;
        }
        for (uint64_t extra : mSmuggled) {
            HBPosition record(list, CursorTest::Rid(extra));
            EXPECT_TRUE(record.Put(kValueKey, "smuggled", 8));
        }
        std::string packed;
        EXPECT_EQ(0, HBAMSlotCopy::Pack(list.mLocalId, packed));
        Bytes reply(packed.begin(), packed.end());
        Push16(reply, uint16_t(packed.size()));
        Push32(reply, 0);  // handle: no more exchanges
        Push32(reply, 1);  // no slot
        Push16(reply, 0xFFFF);
        reply.push_back(0);  // the key path
        Push16(reply, uint16_t(mStatus));
        return reply;
    }

    // Host records 1..40, each with a value naming it.
    void HostRecords(uint64_t last) {
        for (uint64_t id = 1; id <= last; ++id) {
            HBPosition record(mFile.get(), RecordPath(id));
            const std::string text = "host " + std::to_string(id);
            ASSERT_TRUE(record.Put(kValueKey, text.data(), uint32_t(text.size())));
        }
    }
    void CacheRecord(uint64_t id, const std::string& text) {
        HBPosition record(mUser->GetTempFile(), RecordPath(id));
        ASSERT_TRUE(record.Put(kValueKey, text.data(), uint32_t(text.size())));
    }
    // The cached value of a record, "<none>" when it is not cached.
    std::string Cached(uint64_t id) {
        HBPosition root, record;
        EXPECT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        if (!record.GetAnchor(root, RecordPath(id))) return "<none>";
        std::string value;
        StringProxy<char> proxy(value);
        if (record.Get(kValueKey, proxy) != HBPosition::kValue) return "<no value>";
        return value;
    }
    std::set<uint64_t> CachedIds(uint64_t last) {
        std::set<uint64_t> ids;
        for (uint64_t id = 1; id <= last; ++id)
            if (Cached(id) != "<none>") ids.insert(id);
        return ids;
    }
    DBRecordCursor Cursor(uint64_t at, uint64_t last) {
        std::vector<uint64_t> ids;
        for (uint64_t id = 1; id <= last; ++id) ids.push_back(id);
        DBRowSetPtr set(new CursorTest::MemoryRowSet(mUser.get(), Table(), ids));
        DBRecordCursor cursor;
        cursor.SetRowSet(set);
        cursor.Set(CursorTest::Rid(at));
        return cursor;
    }
    int CountOps(int16_t op) const { return int(std::count(mOps.begin(), mOps.end(), op)); }

    std::unique_ptr<VersionedHostedFile> mVersioned;
    std::unique_ptr<DBFile> mVersionedFile;
    std::unique_ptr<FieldTest::TestFileUser> mUser;
    std::unique_ptr<FieldTest::FixedTableProxy> mProxy;
    std::vector<int16_t> mOps;
    std::vector<Bytes> mRequests;
    Key mSeenAnchor{std::in_place, 0};
    uint32_t mSeenFileId = 0;
    bool mSeenLockWhole = true;
    std::vector<uint64_t> mSeenKeys;
    int mFailAfter = -1;
    int16_t mStatus = 0;
    std::vector<uint64_t> mSmuggled;
};

// Which records a prefetch asks for and how: the current record and the following ones
// up to the count, those already cached left out; a list of the current record alone goes
// as a single download.
TEST_F(RecordPrefetch, ABatchFetchesTheRecordsNotYetCached) {
    HostRecords(40);
    struct Case {
        const char* what;
        uint64_t at;
        long long count;
        std::vector<uint64_t> cached;
        std::vector<uint64_t> listed;  // empty: no list download
    };
    std::vector<uint64_t> next24;
    for (uint64_t id = 2; id <= 25; ++id) next24.push_back(id);
    const Case cases[] = {
        {"25 asked with the next 24 cached fetches one alone", 1, 25, next24, {}},
        {"a count of 1 never batches", 1, 1, {}, {}},
        {"25 asked, none cached", 1, 25, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
        {"cached records are left out", 3, 6, {4, 6}, {3, 5, 7, 8}},
        {"the walk ends with the set", 38, 25, {}, {38, 39, 40}},
        {"the last record has nothing to batch", 40, 25, {}, {}},
    };
    for (const Case& c : cases) {
        NewUser();
        for (uint64_t id : c.cached) CacheRecord(id, "cached");
        mOps.clear();
        const DBRecordCursor cursor = Cursor(c.at, 40);
        ASSERT_EQ(0, cursor.DownloadRows(c.count)) << c.what;
        EXPECT_EQ(c.listed.empty() ? 0 : 1, CountOps(RCDownloadList::kOpCode)) << c.what;
        EXPECT_EQ(c.listed.empty() ? 1 : 0, CountOps(RCDownloadWithLock::kOpCode)) << c.what;
        if (!c.listed.empty()) {
            EXPECT_EQ(c.listed, mSeenKeys) << c.what;
        }
        std::set<uint64_t> expected(c.cached.begin(), c.cached.end());
        expected.insert(c.at);
        expected.insert(c.listed.begin(), c.listed.end());
        EXPECT_EQ(expected, CachedIds(40)) << c.what;
        EXPECT_EQ("host " + std::to_string(c.at), Cached(c.at)) << c.what;
        for (uint64_t id : c.cached) EXPECT_EQ("cached", Cached(id)) << c.what << ": a cached copy stays";
    }
}

// The request as the host receives it, after the list's packed run: the transfer's base
// fields, then the anchor and, for a host of version 12 or later, the lock-whole flag,
// the file id and a zero word; for an older host the file id alone.
TEST_F(RecordPrefetch, RequestBytesForBothHostVersions) {
    HostRecords(5);
    for (uint32_t version : {12u, 11u, 0u}) {
        mVersioned->mVersion = version;
        NewUser();
        mRequests.clear();
        ASSERT_EQ(0, Cursor(1, 5).DownloadRows(3)) << version;
        ASSERT_EQ(1u, mRequests.size()) << version;
        const Bytes& request = mRequests[0];
        EXPECT_EQ(0x01, request[0]);
        EXPECT_EQ(0x24, request[1]) << "code 292";
        Bytes tail = {
            0x00, 0x00, 0x00, 0x00,  // handle: a new transfer
            0x00, 0x00, 0x00, 0x01,  // no slot on the host yet
            0xFF, 0xFF,              // state: uploading
            0x00,                    // empty key path
            0x02, 0x80, 0x01,        // the anchor: table 129 as a serial key,
            0x01, 0x05,              // then KItems,
            0x05,                    // and the anchor's length
        };
        if (version >= 12) {
            tail.push_back(0x00);  // lock whole: no, a lock per record
            Push32(tail, mRoot);
            Push32(tail, 0);
        } else {
            Push32(tail, mRoot);
        }
        ASSERT_GE(request.size(), tail.size() + 2 + RCTransaction::kHeaderLength);
        EXPECT_EQ(tail, Bytes(request.end() - long(tail.size()), request.end())) << "version " << version;
        EXPECT_EQ(Items(), mSeenAnchor);
        EXPECT_EQ(mRoot, mSeenFileId);
        EXPECT_FALSE(mSeenLockWhole);
        EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), mSeenKeys) << version;
    }
}

// A host that stops part-way (a lock refused on the third record) keeps the records it
// copied, and the current record is fetched alone; records the host did not copy and
// records the guest did not ask for never reach the cache.
TEST_F(RecordPrefetch, AFailedOrPartialBatchKeepsOnlyWholeRecordsAskedFor) {
    HostRecords(10);
    struct Case {
        const char* what;
        int failAfter;
        int16_t status;
        std::vector<uint64_t> smuggled;
        std::set<uint64_t> cached;
        int singles;
    };
    const Case cases[] = {
        {"a lock refused on the third record", 2, 8003, {}, {1, 2}, 0},
        {"a lock refused on the first record", 0, 8003, {}, {1}, 1},
        {"records nobody asked for", -1, 0, {9, 10}, {1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        NewUser();
        mFailAfter = c.failAfter;
        mStatus = c.status;
        mSmuggled = c.smuggled;
        mOps.clear();
        ASSERT_EQ(0, Cursor(1, 10).DownloadRows(4)) << c.what;
        EXPECT_EQ(c.cached, CachedIds(10)) << c.what;
        EXPECT_EQ(c.singles, CountOps(RCDownloadWithLock::kOpCode)) << c.what;
        EXPECT_EQ("host 1", Cached(1)) << c.what;
    }
}

// An edit reads a hosted record from the cache, fetching it with the following records.
TEST_F(RecordPrefetch, AnEditPositionOnAHostedRecordPrefetches) {
    HostRecords(30);
    const DBRecordCursor cursor = Cursor(5, 30);
    ASSERT_EQ(0, cursor.SetupRowPos(false, false));
    EXPECT_EQ(mUser->GetTempFile(), cursor.GetRowPos()->GetFilePtr());
    std::set<uint64_t> expected;
    for (uint64_t id = 5; id <= 29; ++id) expected.insert(id);
    EXPECT_EQ(expected, CachedIds(30)) << "25 records from the current one";
    mOps.clear();
    ASSERT_EQ(0, Cursor(6, 30).SetupRowPos(true, false));
    EXPECT_TRUE(mOps.empty()) << "a cached record is read without the host";
    EXPECT_EQ(DBError(101), Cursor(31, 31).SetupRowPos(false, false)) << "a record the host does not have";
}

// With the remote-calls category on, a batch writes one line before it is sent: the call's
// name and code, the number of records and the current record's key.
TEST_F(RecordPrefetch, ABatchIsLoggedUnderTheRemoteCallsCategory) {
    HostRecords(10);
    const uint64_t savedMask = gDebugger.mCategoryMask.load();
    gDebugger.mLogFolder = PathOf("x");
    gDebugger.mLogFolder.mName.clear();
    gDebugger.mLogToFile = true;
    gDebugger.mSynchronous = true;
    gDebugger.mShowTime = false;
    gDebugger.mShowThread = false;
    gDebugger.mCategoryMask.store(0);
    ASSERT_EQ(0, Cursor(1, 10).DownloadRows(3));
    gDebugger.mCategoryMask.store(uint64_t(1) << (43 - 1));
    ASSERT_EQ(0, Cursor(5, 10).DownloadRows(3));
    gDebugger.CloseLogFile();
    std::string log = ReadFile("DBDebug.log");
    gDebugger.ShutdownDebugThread();
    gDebugger.mLogToFile = false;
    gDebugger.mSynchronous = false;
    gDebugger.mShowTime = true;
    gDebugger.mShowThread = true;
    gDebugger.mLogFolder = UniversalPath();
    gDebugger.mCategoryMask.store(savedMask);

    EXPECT_EQ(2, CountOps(RCDownloadList::kOpCode));
    EXPECT_NE(log.find("Sending transaction Download List, op 292, count 3, keys: 05\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("keys: 01"), std::string::npos) << "nothing logged with the category off: " << log;
}


// ---- the host's side ----

// A host in this process that serves list downloads of its file: four records of a table
// and an account with its password record.
class HostListDownload : public FieldTest::HostedCallTest<FieldTest::RestrictedUserOn<NetHostInternalFileUser>> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        ASSERT_TRUE(mRoot.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(mRoot.PutNode(Items()));
        for (uint64_t id = 1; id <= 4; ++id) {
            ASSERT_TRUE(mRoot.PutNode(RecordPath(id)));
            HBPosition record;
            ASSERT_TRUE(record.GetAnchor(mRoot, RecordPath(id)));
            ASSERT_TRUE(record.Put(kValueKey, std::to_string(id).data(), 1));
        }
        Key accounts{std::in_place, 0};
        accounts.Concat(KUserAccounts, KItems);
        Key account{std::in_place, 0};
        account.Concat(accounts, CursorTest::Rid(9));
        ASSERT_TRUE(mRoot.PutNode(accounts) && mRoot.PutNode(account));
        HBPosition node;
        ASSERT_TRUE(node.GetAnchor(mRoot, account));
        ASSERT_TRUE(node.Put(KRequests, "secret", 6) && node.Put(KName, "pat", 3));
        mList = std::make_unique<HBTempPosition>(mGuestUser->GetTempFile());
        mInto = std::make_unique<HBTempPosition>(mGuestUser->GetTempFile());
    }
    void TearDown() override {
        mList.reset();
        mInto.reset();
        mRoot.Disassociate();
        HostedCallTest::TearDown();
    }
    // Names the records in the list.
    void Ask(std::initializer_list<uint64_t> ids) {
        for (uint64_t id : ids) ASSERT_TRUE(mList->Put(CursorTest::Rid(id), nullptr, 0));
    }
    bool Arrived(uint64_t id) { return mInto->Get(CursorTest::Rid(id)) == HBPosition::kNode; }

    HBPosition mRoot;
    std::unique_ptr<HBTempPosition> mList, mInto;
};

TEST_F(HostListDownload, TheListComesBackWithTheHostsRecords) {
    Ask({1, 2, 3, 4, 5});
    const Key none{std::in_place, 0};
    // A host of version 11 is sent the short form: one lock per entry.
    mGuestFile->SetRemoteHostVersion(11);
    ASSERT_EQ(0, int(RCDownloadList::Call(*mGuestUser, Items(), *mList, none, *mInto, true)));
    EXPECT_EQ(mLocks.CountCalls("lock"), 5);
    EXPECT_EQ(mLocks.CountCalls("unlock"), 5);
    mLocks.mCalls.clear();
    mInto->DeleteBelow();
    mGuestFile->SetRemoteHostVersion(12);
    ASSERT_EQ(0, int(RCDownloadList::Call(*mGuestUser, Items(), *mList, none, *mInto, true)));
    for (uint64_t id = 1; id <= 4; ++id) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(Arrived(id));
        Key at{std::in_place, 0};
        at.Concat(CursorTest::Rid(id), kValueKey);
        std::string value;
        StringProxy<char> proxy(value);
        EXPECT_EQ(HBPosition::kValue, mInto->Get(at, proxy));
        EXPECT_EQ(value, std::to_string(id));
    }
    EXPECT_FALSE(Arrived(5)) << "a record the host does not have";
    // One download lock on the anchor.
    EXPECT_EQ(LockCalls(), "lock 6; unlock 6; ");
}

// Locking entry by entry, the walk stops at the first lock that fails; the entries copied
// before it arrive, and the lock's error is the answer.
TEST_F(HostListDownload, ALockConflictOnTheThirdEntryKeepsTheFirstTwo) {
    Ask({1, 2, 3, 4});
    mGuestFile->SetRemoteHostVersion(12);
    mLocks.mRefuseLock = [](const HBAbstractKey& path) { return path == RecordPath(3); };
    const Key none{std::in_place, 0};
    EXPECT_EQ(DBLockManager::kConflict, int(RCDownloadList::Call(*mGuestUser, Items(), *mList, none, *mInto, false)));
    EXPECT_TRUE(Arrived(1));
    EXPECT_TRUE(Arrived(2));
    EXPECT_FALSE(Arrived(3));
    EXPECT_FALSE(Arrived(4));
    EXPECT_EQ(LockCalls(), "lock 6; unlock 6; lock 6; unlock 6; lock 6; ");
    EXPECT_EQ(0, mLocks.mHeld);
}

TEST_F(HostListDownload, StrangersGetNothingAndPasswordsStayHome) {
    Ask({1, 2});
    const Key none{std::in_place, 0};
    for (FieldTest::Stranger who : FieldTest::kStrangers) {
        SCOPED_TRACE(FieldTest::Describe(who));
        ActAs(who);
        EXPECT_EQ(9, int(RCDownloadList::Call(*mGuestUser, Items(), *mList, none, *mInto, true)));
        EXPECT_FALSE(Arrived(1));
    }
    Restore();
    EXPECT_TRUE(mLocks.mCalls.empty());

    // An account comes without its password record.
    HBTempPosition accountList(mGuestUser->GetTempFile());
    ASSERT_TRUE(accountList.Put(CursorTest::Rid(9), nullptr, 0));
    Key accounts{std::in_place, 0};
    accounts.Concat(KUserAccounts, KItems);
    ASSERT_EQ(0, int(RCDownloadList::Call(*mGuestUser, accounts, accountList, none, *mInto, true)));
    ASSERT_TRUE(Arrived(9));
    Key password{std::in_place, 0}, name{std::in_place, 0};
    password.Concat(CursorTest::Rid(9), KRequests);
    name.Concat(CursorTest::Rid(9), KName);
    EXPECT_EQ(HBPosition::kNoEntry, mInto->Get(password));
    EXPECT_EQ(HBPosition::kValue, mInto->Get(name));
}

}  // namespace
}  // namespace Quarn
