// Library reference counts of a hosted file changed on the host (code 287): the wire form
// typed from the call's table, the host's count changes under its lock, the guests whose
// members it never deletes, and the callers and paths it refuses.

#include "DBEngine/Schema/RCAdjustReferenceCount.h"

#include <gtest/gtest.h>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;

const HBSerialKey<5> kMember(5);

Path MemberPath(const HBAbstractKey& member = kMember) {
    Path path{std::in_place, 0};
    path.Concat(kTable, KLibrary, KItems, member);
    return path;
}

class RCAdjustReferenceCountTest : public HostedCallTest<> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        mHosted->mHostFileNumber = uint32_t(mStorage->mSerialNumber);
        ASSERT_TRUE(mRoot.SetAnchorToRoot(mStorage.get()));
        Path library{std::in_place, 0};
        library.Concat(kTable, KLibrary);
        Path items{std::in_place, 0};
        items.Concat(library, KItems);
        ASSERT_TRUE(mRoot.PutNode(library) && mRoot.PutNode(items) && mRoot.PutNode(MemberPath()));
        SetCount(2);
    }
    void TearDown() override {
        mRoot.Disassociate();
        HostedCallTest::TearDown();
    }
    void SetCount(uint32_t count) {
        const unsigned char bytes[4] = {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
        Path at{std::in_place, 0};
        at.Concat(MemberPath(), KRefCount);
        ASSERT_TRUE(mRoot.Put(at, bytes, 4));
    }
    // The stored count; -1 without a member.
    int64_t Count() {
        Path at{std::in_place, 0};
        at.Concat(MemberPath(), KRefCount);
        if (mRoot.Get(MemberPath()) != HBPosition::kNode) return -1;
        unsigned char bytes[4];
        uint32_t size = 0;
        if (mRoot.Get(at, bytes, size, 4) != HBPosition::kValue || size != 4) return 0;
        return int64_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
    }
    int32_t Adjust(int32_t delta, const HBAbstractKey& path = MemberPath()) {
        return RCAdjustReferenceCount::Call(*mGuestUser, path, delta);
    }

    HBPosition mRoot;
};

TEST_F(RCAdjustReferenceCountTest, RequestAndReplyHaveTheirWireForm) {
    const Bytes reply = Be32(7);
    mCanned = &reply;
    EXPECT_EQ(7, Adjust(-3));
    const Path path = MemberPath();
    Bytes key(path.Bytes() + 1, path.Bytes() + 1 + path.Length());
    EXPECT_EQ(mRequest, Cat({{0x01, 0x1F}, Be32(kGuestSession), Be32(uint32_t(mStorage->mSerialNumber)), key,
                             {uint8_t(path.Length())}, Be32(uint32_t(-3))}));
    EXPECT_EQ(mRequestCapacity, 46u);
    const Bytes shortReply = {0x00, 0x07};
    mCanned = &shortReply;
    EXPECT_EQ(-1, Adjust(1));
}

TEST_F(RCAdjustReferenceCountTest, TheHostChangesTheCountUnderItsLock) {
    EXPECT_EQ(3, Adjust(1));
    EXPECT_EQ(3, Count());
    EXPECT_EQ(LockCalls(), "lock 10; unlock 10; ");
    EXPECT_EQ(mLocks.mCalls[0].path, LockTest::ScriptedLockManager::Bytes(MemberPath()));
    // Never below 0: a level-2 guest's count reaches 0 and the member stays.
    mRecord->SetProtocolLevel(2);
    EXPECT_EQ(0, Adjust(-5));
    EXPECT_EQ(0, Count()) << "the member is kept for a level-2 guest";
}

// A guest above level 2 that gives back the last reference has the host delete the member.
TEST_F(RCAdjustReferenceCountTest, TheLastReferenceGoneDeletesTheMemberOnTheHost) {
    // The library lists the member, as the libraries of stored containers do.
    Path list{std::in_place, 0};
    list.Concat(kTable, KLibrary, KIndex);
    ASSERT_TRUE(mRoot.PutNode(list));
    list.Append(KList);
    ASSERT_TRUE(mRoot.PutNode(list));
    list.Append(kMember);
    ASSERT_TRUE(mRoot.Put(list, nullptr, 0));
    mRecord->SetProtocolLevel(3);
    EXPECT_EQ(1, Adjust(-1));
    EXPECT_EQ(0, Adjust(-1));
    EXPECT_EQ(-1, Count()) << "the member is deleted";
    EXPECT_EQ(-1, Adjust(1)) << "a deleted member has no count to change";
    EXPECT_EQ(mLocks.mHeld, 0);
}

// Only the header's session logged in over the calling connection to the file, and only
// on library member paths: -1 and nothing changed otherwise.
TEST_F(RCAdjustReferenceCountTest, RefusedCallsChangeNothing) {
    for (Stranger who : {Stranger::kNotLoggedIn, Stranger::kOtherFile, Stranger::kOtherSession,
                         Stranger::kOtherConnection}) {
        SCOPED_TRACE(Describe(who));
        ActAs(who);
        EXPECT_EQ(-1, Adjust(1));
    }
    Restore();
    Path notMember{std::in_place, 0};
    notMember.Concat(kTable, KItems, kMember);
    Path fileLibrary{std::in_place, 0};
    fileLibrary.Concat(KLibrary, KItems, kMember);
    Path occurrence{std::in_place, 0};
    const HBSerialKey<5> alias{std::in_place, 3, 2, 0xD0, 0x01};
    occurrence.Concat(alias, KLibrary, KItems, kMember);
    for (const Path& path : {notMember, occurrence, Path{std::in_place, 0}}) EXPECT_EQ(-1, Adjust(1, path));
    EXPECT_EQ(-1, Adjust(1, fileLibrary)) << "a member the file's library does not have";
    mFile->SetReadOnly(true);
    EXPECT_EQ(-1, Adjust(1));
    mFile->SetReadOnly(false);
    EXPECT_EQ(2, Count());
}

}  // namespace
}  // namespace Quarn::FieldTest
