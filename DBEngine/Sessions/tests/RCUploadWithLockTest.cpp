// Writing a node of a guest's cache into its hosted file under the host's lock (code 291):
// the wire form typed from the call's tables, round trips through a host in this process,
// and the host's refusals, which change nothing.

#include "DBEngine/Sessions/RCUploadWithLock.h"

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/tests/TreeDump.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;
using TransferTest::Dump;
using TransferTest::Tree;

Path MakeKey(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

const HBSerialKey<9> kRid(7);
const DBKeyWord kValue = MakeKeyWord(0xF0);

class RCUploadWithLockTest : public HostedCallTest<RestrictedUserOn<NetHostInternalFileUser>> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        ASSERT_TRUE(mRoot.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(mGuestUser->AnchorAtCacheRoot(mCache));
        // The record as the guest's cache holds it: long enough for several requests.
        ASSERT_TRUE(Node(mCache, MakeKey({&kTable})) && Node(mCache, Items()) && mCache.PutNode(Record()));
        HBPosition record;
        ASSERT_TRUE(record.GetAnchor(mCache, Record()));
        const std::string filler(200, 'y');
        for (unsigned n = 0; n < 300; ++n) {
            const std::string value = filler + std::to_string(1000 + n);
            ASSERT_TRUE(record.Put(HBSerialKey<5>(n + 1), value.data(), uint32_t(value.size())));
        }
        ASSERT_TRUE(record.Put(kValue, "new", 3));
        record.Disassociate();
        ASSERT_TRUE(Node(mRoot, MakeKey({&kTable})) && Node(mRoot, Items()));
    }
    void TearDown() override {
        if (mCache.Get(MakeKey({&kTable})) != HBPosition::kNoEntry) mCache.Delete(MakeKey({&kTable}));
        mCache.Disassociate();
        mRoot.Disassociate();
        HostedCallTest::TearDown();
    }
    static bool Node(HBPosition& at, const HBAbstractKey& key) { return at.Get(key) == HBPosition::kNode || at.PutNode(key); }
    static Path Items() { return MakeKey({&kTable, &KItems}); }
    static Path Record() { return MakeKey({&kTable, &KItems, &kRid}); }

    HBPosition mRoot, mCache;
};

TEST_F(RCUploadWithLockTest, ANodeArrivesWholeAndTheOtherUsersAreTold) {
    ASSERT_EQ(0, int(mGuestUser->Upload(Record(), Record())));
    const Tree sent = Dump(mCache, Record());
    EXPECT_GE(sent.size(), 301u);
    EXPECT_EQ(Dump(mRoot, Record()), sent);
    // One exclusive lock on the target, taken once the whole run had come, and given back
    // with the change announced.
    EXPECT_EQ(LockCalls(), "lock 10; unlock 10; ");
    EXPECT_EQ(mLocks.mCalls[0].path, LockTest::ScriptedLockManager::Bytes(Record()));
    EXPECT_EQ(mLocks.mCalls[1].flags, 512u);
    // A second upload replaces what the first wrote.
    HBPosition record;
    ASSERT_TRUE(record.GetAnchor(mCache, Record()));
    ASSERT_TRUE(record.DeleteBelow());
    ASSERT_TRUE(record.Put(kValue, "again", 5));
    record.Disassociate();
    ASSERT_EQ(0, int(mGuestUser->Upload(Record(), Record())));
    EXPECT_EQ(Dump(mRoot, Record()), Dump(mCache, Record()));
}

TEST_F(RCUploadWithLockTest, TheRequestHasItsWireForm) {
    // A value: the request carries it whole, with no chunk.
    const Path value = MakeKey({&kTable, &KItems, &kRid, &kValue});
    const Bytes reply = Cat({Be16(0), Be32(0), Be32(1), Be16(0xFFFF), {0x00}, Be16(0)});
    mCanned = &reply;
    ASSERT_EQ(0, int(RCUploadWithLock::Call(*mGuestUser, value, value)));
    Bytes key(value.Bytes() + 1, value.Bytes() + 1 + value.Length());
    key.push_back(uint8_t(value.Length()));
    EXPECT_EQ(mRequest, Cat({{0x01, 0x23}, Be32(kGuestSession), Be16(0), Be32(0), Be32(1), Be16(0xFFFF), {0x00},
                             {'n', 'e', 'w'}, Be16(3), {0x01}, key, Be32(mFileId)}));
    EXPECT_EQ(mRequestCapacity, 16477u);
    // The host's status is the answer.
    const Bytes refused = Cat({Be16(0), Be32(0), Be32(1), Be16(0xFFFF), {0x00}, Be16(207)});
    mCanned = &refused;
    EXPECT_EQ(207, int(RCUploadWithLock::Call(*mGuestUser, value, value)));
}

// Refused writes leave the host's file as it was and hold no lock.
TEST_F(RCUploadWithLockTest, RefusedWritesChangeNothing) {
    const Tree before = Dump(mRoot, MakeKey({&kTable}));
    for (Stranger who : kStrangers) {
        SCOPED_TRACE(Describe(who));
        ActAs(who);
        EXPECT_EQ(9, int(mGuestUser->Upload(Record(), Record())));
    }
    Restore();
    // A file served read-only takes nothing.
    mFile->SetReadOnly(true);
    EXPECT_EQ(6, int(mGuestUser->Upload(Record(), Record())));
    mFile->SetReadOnly(false);
    // A lock that conflicts.
    mLocks.mConflicts = 1;
    EXPECT_EQ(DBLockManager::kConflict, int(mGuestUser->Upload(Record(), Record())));
    EXPECT_EQ(Dump(mRoot, MakeKey({&kTable})), before);
    EXPECT_EQ(0, mLocks.mHeld);
}

// The security and schema catalogs take writes only from a guest with full access, which
// this guest lacks.
TEST_F(RCUploadWithLockTest, CatalogsNeedFullAccess) {
    const HBSerialKey<5> member(3);
    const Path guarded[] = {MakeKey({&KUserAccounts, &KItems, &member}), MakeKey({&KTableCatalog, &KItems, &member}),
                            MakeKey({&kTable, &KCatalog}), MakeKey({&kTable}), MakeKey({&KAccess})};
    const Tree before = Dump(mRoot, Path{std::in_place, 0});
    for (const Path& target : guarded) {
        SCOPED_TRACE(TransferTest::Bytes(target));
        EXPECT_EQ(207, int(mGuestUser->Upload(Record(), target)));
        EXPECT_EQ(Dump(mRoot, Path{std::in_place, 0}), before) << "nothing written";
    }
    EXPECT_TRUE(mLocks.mCalls.empty()) << LockCalls();
}

}  // namespace
}  // namespace Quarn::FieldTest
