// What a host lets a guest see and change of a served file for the account the guest
// logged in with: records and fields uploaded (291) and downloaded (290, 292), container
// counts (287) and index flags (285), one row per privilege set, through a host in this
// process that performs the guest's calls with the real privilege sets and accounts.

#include "DBEngine/Sessions/NetGuestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBRemoteLock.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/RCAdjustReferenceCount.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/RCUploadWithLock.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::FieldTest {
namespace {

Path MakeKey(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

const HBSerialKey<9> kRid(5);
const HBSerialKey<9> kOtherRid(6);
const HBSerialKey<5> kMember(5);
const HBSerialKey<5> kName = FieldKey(1);
const HBSerialKey<5> kNote = FieldKey(2);

Path Items() { return MakeKey({&kTable, &KItems}); }
Path Record(const HBSerialKey<9>& rid = kRid) { return MakeKey({&kTable, &KItems, &rid}); }
Path Value(const HBAbstractKey& field, const HBSerialKey<9>& rid = kRid) {
    return MakeKey({&kTable, &KItems, &rid, &field});
}
Path Member() { return MakeKey({&kTable, &KLibrary, &KItems, &kMember}); }
Path MemberCount() { return MakeKey({&kTable, &KLibrary, &KItems, &kMember, &KRefCount}); }

// What a privilege set grants: the record levels (1 all records, 0 none) and the default
// field level (1 none, 2 view only, 3 modifiable); full: the built-in full-access set.
struct Grant {
    const char* name;
    int create, view, edit, remove, fields;
    bool full;
};

// An access calculation that accepts record 5 alone: a plug-in function of the test that
// answers by the record it is solved on.
constexpr QuadChar kRecordFivePlugin = QuadChar("RFIV");
DBError IsRecordFive(int16_t, const DBExpressionEnv& env, const DBDataVect&, DBData& result) {
    const bool five = env.mCursor && env.mCursor->GetRowKey() == HBSerialKey<9>(5);
    result.SetAsNumber(FixPt(five ? 1 : 0, 16), kDBNumber);
    return 0;
}
std::string RecordFivePolish() {
    auto* call = new DBPluginOpcodeArg;
    call->mPluginOpcode = DBPluginOpcode{kRecordFivePlugin, 1};
    StringSwapStream polish;
    EXPECT_EQ(int(DBPluginFunction(call).WriteAsPolish(polish)), 0);
    return polish.str();
}

class NetGuestAccessTest : public HostedCallTest<> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        mHosted->mHostFileNumber = uint32_t(mStorage->mSerialNumber);
        ASSERT_TRUE(mRoot.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(mGuestUser->AnchorAtCacheRoot(mCache));
        ASSERT_TRUE(mRoot.PutNode(MakeKey({&kTable, &KLibrary})) &&
                    mRoot.PutNode(MakeKey({&kTable, &KLibrary, &KItems})) && mRoot.PutNode(Member()));
    }
    void TearDown() override {
        mCache.Disassociate();
        mRoot.Disassociate();
        HostedCallTest::TearDown();
    }

    // The host's file as each row starts from: two records with a name and a note, a
    // container member held twice, the name field indexed by words only.
    void Reset() {
        for (const HBSerialKey<9>* rid : {&kRid, &kOtherRid}) {
            if (mRoot.Get(Record(*rid)) != HBPosition::kNoEntry) {
                ASSERT_TRUE(mRoot.Delete(Record(*rid)));
            }
            ASSERT_TRUE(mRoot.PutNode(Record(*rid)));
            ASSERT_TRUE(mRoot.Put(Value(kName, *rid), "old", 3));
            ASSERT_TRUE(mRoot.Put(Value(kNote, *rid), "note", 4));
        }
        const unsigned char two[4] = {0, 0, 0, 2};
        ASSERT_TRUE(mRoot.Put(MemberCount(), two, 4));
        MakeField(kName, kDBText, DBField::kIndexKind0);
        mInto = std::make_unique<HBTempPosition>(mGuestUser->GetTempFile());
        ASSERT_TRUE(mInto->IsValid());
        ASSERT_TRUE(mInto->PutNode(MakeKey({&kTable})) && mInto->PutNode(Items()));
    }

    // The guest logged in again under an account of its own working under the grant; tune,
    // when given, writes more into the set's node (its path in the file) before the login.
    void LogInAs(const Grant& grant, const std::function<void(const Path&)>& tune = nullptr) {
        DBPrivilegesCatalog& sets = *mHostUser->GetPrivilegesCatalogObject();
        if (!sets.Exists()) {
            ASSERT_EQ(0, int(sets.Create(nullptr)));
            ASSERT_EQ(0, int(sets.Commit(true, nullptr)));
        }
        HBSerialKey<7> setKey{std::in_place, 0};
        setKey = KIndex;  // the built-in full-access set
        if (!grant.full) {
            DBPrivilegeSet set(sets, KUnknown);
            ASSERT_EQ(0, int(set.Create(nullptr)));
            ASSERT_EQ(0, int(set.SetName(unistring((L"set " + std::to_wstring(++mLogins)).c_str()))));
            DBAccess access;
            access.SetLevel(DBAccess::kCreate, grant.create);
            access.SetLevel(DBAccess::kView, grant.view);
            access.SetLevel(DBAccess::kEdit, grant.edit);
            access.SetLevel(DBAccess::kDelete, grant.remove);
            access.SetFieldAccess(grant.fields);
            set.SetDefaultTableAccess(access);
            ASSERT_EQ(0, int(set.Commit(true, nullptr)));
            setKey = set.GetKey();
            if (tune) tune(MakeKey({&KPrivileges, &KItems, &setKey}));
        }
        DBUserAccountCatalog& accounts = *mHostUser->GetUserAccountCatalog();
        if (!accounts.Exists()) {
            ASSERT_EQ(0, int(accounts.Create(nullptr, unistring(L"secret"))));
            ASSERT_EQ(0, int(accounts.Commit(true, nullptr)));
        }
        DBUserAccount account(accounts, KUnknown);
        ASSERT_EQ(0, int(account.Create(nullptr)));
        ASSERT_EQ(0, int(account.SetName(unistring((L"user " + std::to_wstring(++mLogins)).c_str()))));
        account.SetPrivilegesKey(setKey);
        ASSERT_EQ(0, int(account.SetPassword(unistring(L"pw"), false)));
        ASSERT_EQ(0, int(account.Commit(true, nullptr)));

        DropLogin(mRecord);
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(unistring(L"user"), unistring());
        mRecord = new NetGuestFile(login, account.GetKey(), *mHostUser, kGuestSession, mHost.get());
        mRecord->SetProtocolLevel(3);
        ASSERT_TRUE(NetHostSession::Get(true)->AddGuestFile(mRecord, nullptr));
        ASSERT_FALSE(mRecord->HasGlobalAccess()) << "the account's set alone decides";
    }

    std::string Stored(const HBAbstractKey& key) { return Read(mRoot, key); }
    // The host's file has a node at key, made when missing.
    bool Node(const HBAbstractKey& key) { return mRoot.Get(key) == HBPosition::kNode || mRoot.PutNode(key); }
    static std::string Read(HBPosition& at, const HBAbstractKey& key) {
        char bytes[16];
        uint32_t size = 0;
        const int kind = at.Get(key, bytes, size, sizeof bytes);
        if (kind == HBPosition::kNode) return "<node>";
        return kind == HBPosition::kValue ? std::string(bytes, size) : "<none>";
    }
    int64_t Count() {
        unsigned char bytes[4];
        uint32_t size = 0;
        if (mRoot.Get(Member()) != HBPosition::kNode) return -1;
        if (mRoot.Get(MemberCount(), bytes, size, 4) != HBPosition::kValue) return 0;
        return int64_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    }
    // What the guest got of record rid: "<none>" when nothing, else name / note.
    std::string Got(const HBSerialKey<9>& rid) {
        if (mInto->Get(Record(rid)) != HBPosition::kNode) return "<none>";
        return Read(*mInto, Value(kName, rid)) + " / " + Read(*mInto, Value(kNote, rid));
    }

    HBPosition mRoot, mCache;
    std::unique_ptr<HBTempPosition> mInto;
    int mLogins = 0;
};

// Each row is a privilege set; each column a call and what the guest gets of it.
TEST_F(NetGuestAccessTest, TheHostHoldsEachGuestToItsOwnPrivilegeSet) {
    struct Row {
        Grant grant;
        int upload;             // 291 of record 5 with a new name
        int uploadValue;        // 291 of record 5's name alone
        int download;           // 290 of record 5
        const char* record;     // what arrives of it
        int downloadName;       // 290 of record 5's name alone
        int list;               // 292 of records 5 and 6
        const char* listed;     // what arrives of record 6
        int32_t adjusted;       // 287 dropping one reference of the member held twice
        int index;              // 285 adding the full-text index kind to the name field
    };
    const Row rows[] = {
        {{"no access", 0, 0, 0, 0, 1, false}, 200, 200, 200, "<none>", 200, 200, "<none>", -1, 207},
        {{"view only", 0, 1, 0, 0, 2, false}, 200, 200, 0, "old / note", 0, 0, "old / note", -1, 207},
        {{"records without their fields", 0, 1, 0, 0, 1, false}, 200, 200, 0, "<none> / <none>", 202, 0,
         "<none> / <none>", -1, 207},
        {{"edit, fields view only", 1, 1, 1, 1, 2, false}, 201, 201, 0, "old / note", 0, 0, "old / note", 1, 207},
        {{"edit", 1, 1, 1, 1, 3, false}, 0, 0, 0, "old / note", 0, 0, "old / note", 1, 207},
        {{"full access", 0, 0, 0, 0, 1, true}, 0, 0, 0, "old / note", 0, 0, "old / note", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.grant.name);
        Reset();
        LogInAs(row.grant);

        // 291: the record with a new name, as the guest's cache holds it; then the name alone.
        ASSERT_TRUE(mCache.PutNode(MakeKey({&kTable})) && mCache.PutNode(Items()) && mCache.PutNode(Record()));
        ASSERT_TRUE(mCache.Put(Value(kName), "new", 3) && mCache.Put(Value(kNote), "note", 4));
        EXPECT_EQ(row.upload, int(mGuestUser->Upload(Record(), Record())));
        EXPECT_EQ(row.upload == 0 ? "new" : "old", Stored(Value(kName)));
        ASSERT_TRUE(mCache.Put(Value(kName), "newer", 5));
        EXPECT_EQ(row.uploadValue, int(RCUploadWithLock::Call(*mGuestUser, Value(kName), Value(kName))));
        EXPECT_EQ(row.uploadValue == 0 ? "newer" : row.upload == 0 ? "new" : "old", Stored(Value(kName)));
        ASSERT_TRUE(mRoot.Put(Value(kName), "old", 3));

        // 290: the record, then its name alone.
        EXPECT_EQ(row.download, int(mGuestUser->Download(Record(), Record(), *mInto)));
        EXPECT_EQ(row.record, Got(kRid));
        if (mInto->Get(Record()) == HBPosition::kNoEntry) {
            ASSERT_TRUE(mInto->PutNode(Record()));
        }
        EXPECT_EQ(row.downloadName, int(mGuestUser->Download(Value(kName), Value(kName), *mInto)));
        if (row.downloadName != 0) {
            EXPECT_NE("old", Read(*mInto, Value(kName)));
        }

        // 292: both records by a list.
        HBTempPosition list;
        ASSERT_TRUE(list.Put(kRid, nullptr, 0) && list.Put(kOtherRid, nullptr, 0));
        EXPECT_EQ(row.list, int(mGuestUser->DownloadList(Items(), list, Items(), *mInto)));
        EXPECT_EQ(row.listed, Got(kOtherRid));

        // 287 and 285.
        EXPECT_EQ(row.adjusted, RCAdjustReferenceCount::Call(*mGuestUser, Member(), -1));
        EXPECT_EQ(row.adjusted == -1 ? 2 : row.adjusted, Count());
        DBField field(*mGuestUser, kTable, kName);
        RCBuildIndex call(*mGuest);
        call.mSessionID = kGuestSession;
        EXPECT_EQ(row.index, int(call.Call(field, DBField::kIndexKind1)));
        EXPECT_EQ(row.index == 0 ? DBField::kIndexKind0 | DBField::kIndexKind1 : DBField::kIndexKind0,
                  StoredOptions(kName));
        EXPECT_EQ(0, mLocks.mHeld);
    }
}

// A table's records go as a whole only to a guest with full access; a guest that may edit
// them writes them one by one.
TEST_F(NetGuestAccessTest, ATablesRecordsAreWrittenWholeOnlyWithFullAccess) {
    Reset();
    LogInAs({"edit", 1, 1, 1, 1, 3, false});
    ASSERT_TRUE(mCache.PutNode(MakeKey({&kTable})) && mCache.PutNode(Items()) && mCache.PutNode(Record()));
    ASSERT_TRUE(mCache.Put(Value(kName), "new", 3));
    EXPECT_EQ(200, int(mGuestUser->Upload(Items(), Items())));
    EXPECT_EQ("note", Stored(Value(kNote, kOtherRid))) << "the other record is still there";
    LogInAs({"full access", 0, 0, 0, 0, 1, true});
    EXPECT_EQ(0, int(mGuestUser->Upload(Items(), Items())));
    EXPECT_EQ("<none>", Stored(Value(kNote, kOtherRid)));
}

// A guest that may view records but not create, edit or delete them neither makes nor
// removes one over the wire.
TEST_F(NetGuestAccessTest, AViewerNeitherCreatesNorDeletesRecords) {
    Reset();
    LogInAs({"view only", 0, 1, 0, 0, 3, false});
    const HBSerialKey<9> fresh(9);
    ASSERT_TRUE(mCache.PutNode(MakeKey({&kTable})) && mCache.PutNode(Items()) && mCache.PutNode(Record(fresh)));
    ASSERT_TRUE(mCache.Put(Value(kName, fresh), "made", 4));
    EXPECT_EQ(200, int(mGuestUser->Upload(Record(fresh), Record(fresh))));
    EXPECT_EQ(HBPosition::kNoEntry, mRoot.Get(Record(fresh)));
    // What the cache lacks uploads as a deletion.
    EXPECT_EQ(200, int(RCUploadWithLock::Call(*mGuestUser, Record(kOtherRid), Record(kOtherRid))));
    EXPECT_EQ("note", Stored(Value(kNote, kOtherRid)));
}

// The storage calls behind a guest's positions on a served file are held to the same
// rules as its commits and downloads: nothing at all without a login; without full access
// no record or field it may not view, no record list as a whole, and no change it could
// not commit.
TEST_F(NetGuestAccessTest, RawStorageCallsAreHeldToTheGuestsLogin) {
    struct Row {
        Grant grant;
        const char* name;  // what a raw read of record 5's name gives
        bool readsList;    // the record list downloaded whole (37)
        bool deletes;      // record 6 deleted (10); without full access records go by commits alone
        bool writesSchema; // a node made outside the records (13)
    };
    const Row rows[] = {
        {{"no access", 0, 0, 0, 0, 1, false}, "<none>", false, false, false},
        {{"view only", 0, 1, 0, 0, 2, false}, "old", false, false, false},
        {{"records without their fields", 0, 1, 0, 0, 1, false}, "<none>", false, false, false},
        {{"edit", 1, 1, 1, 1, 3, false}, "old", false, false, false},
        {{"full access", 0, 0, 0, 0, 1, true}, "old", true, true, true},
    };
    std::atomic<int32_t>& current = Thread::CurrentThread()->mContext[0];
    const int32_t before = current.load();
    current = int32_t(kGuestSession);
    RegisterStorageCalls(mHostMap);
    const Path schema = MakeKey({&kTable, &KLibrary, &KItems, &kOtherRid});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.grant.name);
        Reset();
        LogInAs(row.grant);
        HBPosition raw;
        ASSERT_TRUE(raw.SetAnchorToRoot(mHosted.get()));
        EXPECT_EQ(row.name, Read(raw, Value(kName)));
        HBTempPosition whole(mGuestUser->GetTempFile());
        ASSERT_TRUE(whole.IsValid());
        EXPECT_EQ(row.readsList, whole.CopyFrom(raw, Items(), KItems, 0, nullptr) == 1);
        EXPECT_EQ(row.deletes, raw.Delete(Record(kOtherRid)));
        EXPECT_EQ(row.deletes ? HBPosition::kNoEntry : HBPosition::kNode, mRoot.Get(Record(kOtherRid)));
        HBPosition made;
        EXPECT_EQ(row.writesSchema, made.PutAnchor(raw, schema));
        made.Disassociate();
        EXPECT_EQ(row.writesSchema ? HBPosition::kNode : HBPosition::kNoEntry, mRoot.Get(schema));
        if (row.writesSchema) {
            ASSERT_TRUE(mRoot.Delete(schema));
        }
        raw.Disassociate();
    }
    // Logged out, the guest's positions read nothing but the file's status, which an open
    // checks before its login.
    DropLogin(mRecord);
    const Path version = MakeKey({&KStatus, &KVersion});
    ASSERT_TRUE(mRoot.PutNodeIfMissing(MakeKey({&KStatus})) && mRoot.Put(version, "\x00\x0B", 2));
    HBPosition raw;
    ASSERT_TRUE(raw.SetAnchorToRoot(mHosted.get()));
    EXPECT_EQ(std::string("\x00\x0B", 2), Read(raw, version));
    EXPECT_EQ("<none>", Read(raw, Value(kName)));
    EXPECT_FALSE(raw.Delete(Record()));
    EXPECT_EQ(HBPosition::kNode, mRoot.Get(Record()));
    raw.Disassociate();
    current = before;
}

// Access limited by a calculation is decided record by record on the host, for every call
// that reads or writes records: the guest views and edits record 5, which the calculation
// accepts, and nothing of record 6.
TEST_F(NetGuestAccessTest, AccessByCalculationIsDecidedOnEachRecord) {
    ASSERT_EQ(int(DBCalcScan::RegisterExternalFunction(kRecordFivePlugin, 1, unistring(L"RecordFive"),
                                                       unistring(L"RecordFive"), 0, 0, 0, &IsRecordFive, false)),
              0);
    const std::string polish = RecordFivePolish();
    Reset();
    // View and edit by the calculation, every field modifiable.
    LogInAs({"by calculation", 0, 2, 2, 0, 3, false}, [&](const Path& set) {
        const unsigned char type[2] = {uint8_t(2 << 4 | 2 << 2), 3};
        const Path entry = MakeKey({&set, &KItems, &kTable});
        ASSERT_TRUE(Node(MakeKey({&set, &KItems})) && Node(entry) && mRoot.Put(MakeKey({&entry, &KType}), type, 2));
        for (int selector : {DBAccess::kView, DBAccess::kEdit}) {
            const Path calc = MakeKey({&entry, &DBPrivilegeSet::kCalcKeys[selector]});
            ASSERT_TRUE(Node(calc) && mRoot.Put(MakeKey({&calc, &KPolish}), polish.data(), uint32_t(polish.size())));
        }
    });
    // 290 and 292.
    EXPECT_EQ(0, int(mGuestUser->Download(Record(kRid), Record(kRid), *mInto)));
    EXPECT_EQ("old / note", Got(kRid));
    EXPECT_EQ(200, int(mGuestUser->Download(Record(kOtherRid), Record(kOtherRid), *mInto)));
    EXPECT_EQ("<none>", Got(kOtherRid));
    ASSERT_TRUE(mInto->Delete(Record(kRid)));
    HBTempPosition list;
    ASSERT_TRUE(list.Put(kRid, nullptr, 0) && list.Put(kOtherRid, nullptr, 0));
    EXPECT_EQ(200, int(mGuestUser->DownloadList(Items(), list, Items(), *mInto))) << "record 6 withheld";
    EXPECT_EQ("old / note", Got(kRid));
    EXPECT_EQ("<none>", Got(kOtherRid));
    // 291 of each record's name.
    ASSERT_TRUE(mCache.PutNode(MakeKey({&kTable})) && mCache.PutNode(Items()));
    for (const HBSerialKey<9>* rid : {&kRid, &kOtherRid}) {
        ASSERT_TRUE(mCache.PutNode(Record(*rid)) && mCache.Put(Value(kName, *rid), "new", 3));
        EXPECT_EQ(rid == &kRid ? 0 : 200, int(RCUploadWithLock::Call(*mGuestUser, Value(kName, *rid), Value(kName, *rid))));
        EXPECT_EQ(rid == &kRid ? "new" : "old", Stored(Value(kName, *rid)));
    }
    // Raw reads (18).
    std::atomic<int32_t>& current = Thread::CurrentThread()->mContext[0];
    const int32_t before = current.load();
    current = int32_t(kGuestSession);
    RegisterStorageCalls(mHostMap);
    HBPosition raw;
    ASSERT_TRUE(raw.SetAnchorToRoot(mHosted.get()));
    EXPECT_EQ("note", Read(raw, Value(kNote, kRid)));
    EXPECT_EQ("<none>", Read(raw, Value(kNote, kOtherRid)));
    raw.Disassociate();
    current = before;
    EXPECT_EQ(0, mLocks.mHeld);
    DBCalcScan::UnRegisterExternalFunction(kRecordFivePlugin, 1);
}

// 291 lands in records that are there and in nothing else: a guest that may create and
// edit every record still neither makes a record by it (a commit makes records, with their
// master-list place and index entries) nor writes a master list, an index or the library.
TEST_F(NetGuestAccessTest, AnUploadWithLockWritesOnlyRecordsThatAreThere) {
    Reset();
    LogInAs({"edit", 1, 1, 1, 1, 3, false});
    const HBSerialKey<9> fresh(9);
    ASSERT_TRUE(mCache.PutNode(MakeKey({&kTable})) && mCache.PutNode(Items()) && mCache.PutNode(Record(fresh)));
    ASSERT_TRUE(mCache.Put(Value(kName, fresh), "made", 4));
    EXPECT_EQ(200, int(mGuestUser->Upload(Record(fresh), Record(fresh))));
    EXPECT_EQ(HBPosition::kNoEntry, mRoot.Get(Record(fresh)));
    EXPECT_EQ(200, int(RCUploadWithLock::Call(*mGuestUser, Value(kName, fresh), Value(kName, fresh))));
    EXPECT_EQ(HBPosition::kNoEntry, mRoot.Get(Record(fresh)));
    const Path targets[] = {MakeKey({&kTable, &KMasterList}), MakeKey({&kTable, &KIndex, &kName}),
                            MakeKey({&KLibrary}), MakeKey({&kTable, &KLibrary})};
    const TransferTest::Tree before = TransferTest::Dump(mRoot, Path{std::in_place, 0});
    for (const Path& target : targets) {
        SCOPED_TRACE(TransferTest::Bytes(target));
        EXPECT_EQ(200, int(mGuestUser->Upload(Record(fresh), target)));
        EXPECT_EQ(200, int(RCUploadWithLock::Call(*mGuestUser, Value(kName, fresh), target)));
    }
    EXPECT_EQ(TransferTest::Dump(mRoot, Path{std::in_place, 0}), before) << "nothing written";
    // The record that is there takes the edit.
    ASSERT_TRUE(mCache.PutNode(Record()) && mCache.Put(Value(kName), "new", 3) && mCache.Put(Value(kNote), "note", 4));
    EXPECT_EQ(0, int(mGuestUser->Upload(Record(), Record())));
    EXPECT_EQ("new", Stored(Value(kName)));
    EXPECT_EQ(0, mLocks.mHeld);
}

// Password records, indexes, master lists and whatever lies outside records, met by raw
// storage calls (18 reads, 10 and 13 writes, 35 uploads, 37 whole-node downloads): no guest
// reads a password;
// a guest without full access reads a table's index and master list only when it may view
// every record (an index only of a field it may view), gets a record's node without the
// fields hidden from it, makes no record and replaces none whole, and writes nothing outside
// records.
TEST_F(NetGuestAccessTest, RawCallsReachNoPasswordNorHiddenIndexNorAnythingOutsideRecords) {
    struct Row {
        Grant grant;
        bool nameIndex;   // the name field's index entry read
        bool masterList;  // the table's master list read
        const char* record;  // what a 37 of record 5 brings: name / note
        bool writesOutside;  // master list, index and library written
    };
    const Row rows[] = {
        {{"no access", 0, 0, 0, 0, 2, false}, false, false, "<refused>", false},
        {{"view all, note hidden", 0, 1, 0, 0, 2, false}, true, true, "old / <none>", false},
        {{"edit, note hidden", 1, 1, 1, 1, 3, false}, true, true, "old / <none>", false},
        {{"full access", 0, 0, 0, 0, 1, true}, true, true, "old / note", true},
    };
    const HBKey<8> account{std::in_place, 4, 3, 9, 9, 9};
    const Path password = MakeKey({&KUserAccounts, &KItems, &account, &KRequests});
    const Path autoPassword = MakeKey({&KUserAccounts, &KIndex, &KRequests});
    const Path nameIndex = MakeKey({&kTable, &KIndex, &kName, &KOne});
    const Path noteIndex = MakeKey({&kTable, &KIndex, &kNote, &KOne});
    const Path master = MakeKey({&kTable, &KMasterList, &KOne});
    const Path library = MakeKey({&KLibrary, &KOne});
    std::atomic<int32_t>& current = Thread::CurrentThread()->mContext[0];
    const int32_t before = current.load();
    current = int32_t(kGuestSession);
    RegisterStorageCalls(mHostMap);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.grant.name);
        Reset();
        ASSERT_TRUE(Node(MakeKey({&KAccess})) && Node(MakeKey({&KUserAccounts})) &&
                    Node(MakeKey({&KUserAccounts, &KItems})) &&
                    Node(MakeKey({&KUserAccounts, &KItems, &account})) &&
                    Node(MakeKey({&KUserAccounts, &KIndex})));
        ASSERT_TRUE(mRoot.Put(password, "hash", 4) && mRoot.Put(autoPassword, "auto", 4));
        ASSERT_TRUE(mRoot.Put(MakeKey({&KUserAccounts, &KItems, &account, &KDescription}), "desc", 4));
        for (const Path* at : {&nameIndex, &noteIndex, &master}) {
            Path node{std::in_place, 0};
            for (int i = 1; i < at->SubKeyCount(); ++i) {
                Path step{std::in_place, 0};
                at->Extract(step, i);
                node.Append(step);
                ASSERT_TRUE(Node(node));
            }
            ASSERT_TRUE(mRoot.Put(*at, "ids", 3));
        }
        // The note is hidden from every set but the built-in one.
        LogInAs(row.grant, [&](const Path& set) {
            const unsigned char type[2] = {
                uint8_t(row.grant.create << 6 | row.grant.view << 4 | row.grant.edit << 2 | row.grant.remove),
                uint8_t(row.grant.fields)};
            const unsigned char hidden = 1;
            ASSERT_TRUE(Node(MakeKey({&set, &KItems})) &&
                        Node(MakeKey({&set, &KItems, &kTable})) &&
                        mRoot.Put(MakeKey({&set, &KItems, &kTable, &KType}), type, 2) &&
                        Node(MakeKey({&set, &KItems, &kTable, &KItems})) &&
                        mRoot.Put(MakeKey({&set, &KItems, &kTable, &KItems, &kNote}), &hidden, 1));
        });
        HBPosition raw;
        ASSERT_TRUE(raw.SetAnchorToRoot(mHosted.get()));
        EXPECT_EQ("<none>", Read(raw, password));
        EXPECT_EQ("<none>", Read(raw, autoPassword));
        EXPECT_EQ(row.nameIndex ? "ids" : "<none>", Read(raw, nameIndex));
        EXPECT_EQ(row.grant.full ? "ids" : "<none>", Read(raw, noteIndex));
        EXPECT_EQ(row.masterList ? "ids" : "<none>", Read(raw, master));

        // Whole nodes: a record, and an account's node.
        HBTempPosition whole(mGuestUser->GetTempFile());
        ASSERT_TRUE(whole.IsValid());
        std::string got = "<refused>";
        if (whole.CopyFrom(raw, Record(), KOne, 0, nullptr) == 1)
            got = Read(whole, MakeKey({&KOne, &kName})) + " / " + Read(whole, MakeKey({&KOne, &kNote}));
        EXPECT_EQ(row.record, got);
        if (whole.CopyFrom(raw, MakeKey({&KUserAccounts, &KItems}), KOne, 0, nullptr) == 1) {
            EXPECT_EQ("<none>", Read(whole, MakeKey({&KOne, &account, &KRequests})));
            EXPECT_EQ("desc", Read(whole, MakeKey({&KOne, &account, &KDescription})));
        }
        if (whole.CopyFrom(raw, MakeKey({&KUserAccounts}), KOne, 0, nullptr) == 1) {
            EXPECT_EQ("<none>", Read(whole, MakeKey({&KOne, &KIndex, &KRequests})));
            EXPECT_EQ("<none>", Read(whole, MakeKey({&KOne, &KItems, &account, &KRequests})));
        }

        // 35: a record uploaded whole, new or over record 5, fields hidden from the guest
        // included.
        const HBSerialKey<9> fresh(9);
        ASSERT_TRUE(whole.DeleteBelow() && whole.PutNode(KOne) && whole.Put(MakeKey({&KOne, &kName}), "made", 4) &&
                    whole.Put(MakeKey({&KOne, &kNote}), "made", 4));
        EXPECT_EQ(row.grant.full, raw.CopyFrom(whole, KOne, Record(fresh), 0, nullptr) == 1);
        EXPECT_EQ(row.grant.full ? HBPosition::kNode : HBPosition::kNoEntry, mRoot.Get(Record(fresh)));
        EXPECT_EQ(row.grant.full, raw.CopyFrom(whole, KOne, Record(), 0, nullptr) == 1);
        EXPECT_EQ(row.grant.full ? "made" : "note", Stored(Value(kNote)));

        // Writes outside records.
        for (const Path* at : {&master, &nameIndex, &library}) {
            SCOPED_TRACE(TransferTest::Bytes(*at));
            if (*at == library) {
                ASSERT_TRUE(Node(MakeKey({&KLibrary})) && mRoot.Put(library, "ids", 3));
            }
            EXPECT_EQ(row.writesOutside, raw.Delete(*at));
            EXPECT_EQ(row.writesOutside ? "<none>" : "ids", Stored(*at));
            if (!row.writesOutside) {
                HBPosition made;
                EXPECT_FALSE(made.PutAnchor(raw, *at));
                made.Disassociate();
                EXPECT_EQ("ids", Stored(*at));
            }
        }
        raw.Disassociate();
    }
    current = before;
}

// A guest's private node holds no more than the host's bound, whatever its access: node
// after node uploaded into it is refused once the bound is reached, new nodes too, until
// a removal makes room; at logout the node and what it held go.
TEST_F(NetGuestAccessTest, AGuestsPrivateNodeIsBoundedAndGoesAtLogout) {
    constexpr uint64_t kBound = 64 << 10;
    const uint64_t before = NetGuestFile::sOwnNodeBytes.exchange(kBound);
    std::atomic<int32_t>& current = Thread::CurrentThread()->mContext[0];
    const int32_t context = current.load();
    current = int32_t(kGuestSession);
    RegisterStorageCalls(mHostMap);
    // About 8 KiB of the guest's: eight values of 1,000 bytes.
    HBTempPosition chunk(mGuestUser->GetTempFile());
    ASSERT_TRUE(chunk.IsValid() && chunk.PutNode(KOne));
    const std::string value(1000, 'x');
    for (uint32_t i = 1; i <= 8; ++i) {
        const HBSerialKey<5> entry(i);
        ASSERT_TRUE(chunk.Put(MakeKey({&KOne, &entry}), value.data(), uint32_t(value.size())));
    }
    for (const Grant& grant : {Grant{"view only", 0, 1, 0, 0, 2, false}, Grant{"full access", 0, 0, 0, 0, 1, true}}) {
        SCOPED_TRACE(grant.name);
        Reset();
        LogInAs(grant);
        const HBAMSlot* slot = HBAM::SlotOf(mRecord->GetRecordId());
        ASSERT_NE(slot, nullptr);
        const Path anchor = slot->mAnchorKey;
        HBPosition own;
        own.CreateRemotePosition(mRecord->GetRecordId(), mHosted.get());
        int stored = 0;
        for (uint32_t i = 1; i <= 40; ++i) {
            if (own.CopyFrom(chunk, KOne, HBSerialKey<5>(i), 0, nullptr) != 1) break;
            ++stored;
        }
        EXPECT_GE(stored, 4) << "the guest's globals have room below the bound";
        EXPECT_LT(stored, 40) << "uploads stop at the bound";
        HBPosition onHost;
        ASSERT_TRUE(onHost.GetAnchor(mRoot, anchor));
        EXPECT_LE(NetGuestFile::NodeBytes(onHost), kBound + 16 * 1024);
        // New nodes fill what room is left, then are refused too.
        int made = 0;
        for (uint32_t i = 100; i < 120; ++i) {
            HBPosition node;
            if (!node.PutAnchor(own, HBSerialKey<5>(i))) break;
            node.Disassociate();
            ++made;
        }
        EXPECT_LT(made, 20);
        EXPECT_TRUE(own.Delete(HBSerialKey<5>(1)));
        EXPECT_EQ(1, own.CopyFrom(chunk, KOne, HBSerialKey<5>(1), 0, nullptr)) << "a removal makes room";
        onHost.Disassociate();
        own.Disassociate();
        mRecord->Logout();
        EXPECT_EQ(HBPosition::kNoEntry, mRoot.Get(anchor)) << "the node goes at logout";
    }
    current = context;
    NetGuestFile::sOwnNodeBytes = before;
}

// A guest takes on its host only the locks its own permitted work needs: no one without
// full access locks the file's root or a table's index as a whole; a viewer takes no edit
// lock, neither on a record nor on a field's index; an editor takes those of its commits.
// Each refusal is 200.
TEST_F(NetGuestAccessTest, AGuestTakesOnlyTheLocksItsWorkNeeds) {
    using namespace WireBytes;
    LockTest::RunningLockMgr running;
    RegisterRemoteLockCalls(mHostMap);
    const auto wire = [](const HBAbstractKey& key) {
        Bytes out(key.Bytes() + 1, key.Bytes() + 1 + key.Length());
        out.push_back(uint8_t(key.Length()));
        return out;
    };
    // The code a Lock (260) of the kind at path is answered with.
    const auto lock = [&](uint16_t kind, const HBAbstractKey& path) {
        const Bytes reply = Dispatch(Cat({Be16(260), Be32(kGuestSession), Be32(1), Be32(0), {0x00}, wire(path),
                                          Be32(0), Be32(mFileId), Be32(7), Be32(kGuestSession), Be16(kind)}),
                                     DBRemoteLock::kCapacity);
        return reply.size() < 2 ? -1 : int(reply[reply.size() - 2]) << 8 | reply[reply.size() - 1];
    };
    const Path root{std::in_place, 0};
    const Path index = MakeKey({&kTable, &KIndex});
    const Path nameIndex = MakeKey({&kTable, &KIndex, &kName});
    struct Row {
        Grant grant;
        int rootShared, indexShared, nameIndexEdit, recordShared, recordEdit, recordExclusive;
    };
    const Row rows[] = {
        {{"view only", 0, 1, 0, 0, 2, false}, 200, 200, 200, 0, 200, 200},
        {{"edit", 1, 1, 1, 1, 3, false}, 200, 200, 0, 0, 0, 0},
        {{"full access", 0, 0, 0, 0, 1, true}, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.grant.name);
        Reset();
        LogInAs(row.grant);
        EXPECT_EQ(row.rootShared, lock(6, root));
        EXPECT_EQ(row.rootShared, lock(10, root));
        EXPECT_EQ(row.indexShared, lock(6, index));
        EXPECT_EQ(row.indexShared, lock(6, nameIndex));
        EXPECT_EQ(row.nameIndexEdit, lock(9, nameIndex));
        EXPECT_EQ(row.recordShared, lock(6, Record()));
        EXPECT_EQ(row.recordEdit, lock(9, Record(kOtherRid)));
        EXPECT_EQ(row.recordExclusive, lock(10, Record(kOtherRid)));
        running.Get().LocalKillAllLocks(DBLockUser(kGuestSession, 7, mHost.get()), mStorage->mSerialNumber, true);
    }
    DropLogin(mRecord);
}

}  // namespace

}  // namespace Quarn::FieldTest
