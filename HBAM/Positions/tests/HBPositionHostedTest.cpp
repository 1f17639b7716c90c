// Positions on a hosted file against a host in this process: the file's connection has a
// peer that dispatches every call into a host's registry on an incoming connection over a
// real storage file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Tree/tests/SlotFileTest.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"

namespace Quarn::TreeTest {
namespace {

using Bytes = std::vector<uint8_t>;

class HBPositionHostedTest : public SlotFileTest {
protected:
    void SetUp() override {
        SlotFileTest::SetUp();
        RegisterStorageCalls(mHostMap);
        mHost = std::make_unique<RCConnection>(5, CRC{});
        mGuest = std::make_unique<RCConnection>(5, CRC{});
        mGuest->mOutgoing = true;
        mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            mOps.push_back(int16_t(transaction[0] << 8 | transaction[1]));
            const uint32_t length = uint32_t(transaction.size());
            transaction.resize(std::max<size_t>(capacity, length));
            const auto result = mHostMap.DispatchTransaction(*mHost, capacity, transaction.data(), length, false);
            transaction.resize(result.mReplyLength);
            return PeerOutcome{};
        };
        ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
        ASSERT_TRUE(PutValue(Key({"A"}), "xyz"));
        ASSERT_TRUE(HBAM::SlotOf(mId)->S_PutHierarchy(Key({"N"}).Bytes(), false));
        ASSERT_TRUE(PutValue(Key({"N", "b"}), "below"));

        // The hosted file as its opening leaves it: open, on its link, with the host's id
        // of its root.
        UniversalPath path = PathOf("hosted");
        path.mType = UniversalPath::kType_QXNet;
        mHosted = std::make_unique<HBFile>(path);
        ASSERT_EQ(mHosted->mHBType, kHBHosted);
        mHosted->mIsOpen = true;
        mHosted->SetConnection(mGuest.get());
        mHosted->mRemoteMainFileId = mHost->GetLocalIdAllocation(mId);
        ASSERT_TRUE(HBAM::CopyPtr(mId, mHosted->mRemoteMainFileId, false));
    }
    void TearDown() override {
        mHosted.reset();
        RCSendingPool::Process().WaitUntilIdle();  // a failed exchange may still be ending
        mGuest.reset();
        mHost.reset();
        SlotFileTest::TearDown();
    }

    static std::string Read(HBPosition& pos, const HBKey<255>& key) {
        std::string out;
        StringProxy<char> proxy(out);
        const int found = pos.Get(key, proxy);
        return found == HBPosition::kNoEntry ? "<none>" : found == HBPosition::kNode ? "<node>" : out;
    }

    RCTransactionMap mHostMap;
    RCTestPeer mPeer;
    std::unique_ptr<RCConnection> mHost, mGuest;
    std::unique_ptr<HBFile> mHosted;
    std::vector<int16_t> mOps;
};

TEST_F(HBPositionHostedTest, ReadsAndDeletesReachTheHost) {
    HBPosition root(mHosted.get(), KNull);
    ASSERT_NE(root.mLocalId, HBAM::kNoSlot);
    EXPECT_TRUE(mHost->IsValidSlotted(root.mLocalId));
    EXPECT_EQ(Read(root, Key({"A"})), "xyz");
    EXPECT_EQ(Read(root, Key({"N"})), "<node>");
    EXPECT_EQ(Read(root, Key({"Z"})), "<none>");
    EXPECT_EQ(root.Get(Key({"A"})), HBPosition::kValue);
    EXPECT_EQ(root.Get(Key({"N"})), HBPosition::kNode);
    EXPECT_EQ(root.Get(Key({"Z"})), HBPosition::kNoEntry);
    char buffer[2];
    uint32_t size = 0;
    EXPECT_EQ(root.Get(Key({"A"}), buffer, size, sizeof buffer), HBPosition::kValue);
    EXPECT_EQ(std::string(buffer, size), "xy");
    EXPECT_TRUE(root.Delete(Key({"A"})));
    EXPECT_EQ(StoredValue(Key({"A"})), "<none>");
    EXPECT_FALSE(root.Delete(Key({"A"})));
}

TEST_F(HBPositionHostedTest, AnchorsTakeTheIdsTheHostIssues) {
    HBPosition root(mHosted.get(), KNull);
    EXPECT_EQ(mOps, (std::vector<int16_t>{RCCopyPtr::kOpCode}));
    HBPosition below;
    ASSERT_TRUE(below.GetAnchor(root, Key({"N"})));
    EXPECT_EQ(below.mHBType, kHBHosted);
    EXPECT_TRUE(mHost->IsValidSlotted(below.mLocalId));
    EXPECT_EQ(Read(below, Key({"b"})), "below");

    HBPosition made;
    ASSERT_TRUE(made.PutAnchor(root, Key({"M"})));
    EXPECT_EQ(StoredValue(Key({"M"})), "<node>");

    // SetAnchor: the existing node (nothing made), else a new one.
    HBPosition set;
    EXPECT_FALSE(set.SetAnchor(root, Key({"N"})));
    EXPECT_EQ(Read(set, Key({"b"})), "below");
    EXPECT_TRUE(set.SetAnchor(root, Key({"P"})));
    EXPECT_EQ(StoredValue(Key({"P"})), "<node>");

    // At the entry the other stands on, and a copy of another's place.
    ASSERT_EQ(root.Get(Key({"N"})), HBPosition::kNode);
    HBPosition there;
    there.SetAnchor(root);
    EXPECT_EQ(Read(there, Key({"b"})), "below");
    HBPosition copy;
    copy = below;
    EXPECT_NE(copy.mLocalId, below.mLocalId);
    EXPECT_EQ(Read(copy, Key({"b"})), "below");
}

TEST_F(HBPositionHostedTest, AMissingNodeLeavesThePositionWithoutAPlace) {
    HBPosition root(mHosted.get(), KNull);
    HBPosition below;
    EXPECT_FALSE(below.GetAnchor(root, Key({"Z"})));
    EXPECT_NE(below.mLocalId, HBAM::kNoSlot);  // the host's new id is kept
    EXPECT_EQ(Read(below, Key({"b"})), "<none>");
    // The root position itself is unchanged.
    EXPECT_EQ(Read(root, Key({"A"})), "xyz");
}

TEST_F(HBPositionHostedTest, PositionsGiveTheirIdsBack) {
    uint32_t id = 0;
    {
        HBPosition root(mHosted.get(), KNull);
        id = root.mLocalId;
        ASSERT_TRUE(mHost->IsValidSlotted(id));
    }
    EXPECT_FALSE(mHost->IsValidSlotted(id));
    EXPECT_EQ(mOps.back(), RCFreeId::kOpCode);
    HBPosition fresh;
    fresh.Associate(mHosted.get());
    mOps.clear();
    fresh.Disassociate();
    EXPECT_TRUE(mOps.empty());  // id 1: nothing to give back
}

TEST_F(HBPositionHostedTest, ClosingTheFileReleasesItsConnection) {
    const uint32_t held = mGuest->GetReferenceCount();
    ASSERT_GE(held, 1u);
    ASSERT_TRUE(mHosted->Close());
    EXPECT_EQ(mHosted->mConnection, nullptr);
    EXPECT_EQ(mGuest->GetReferenceCount(), held - 1);
    // A file given a link but never opened releases it when it goes.
    UniversalPath path = PathOf("hosted2");
    path.mType = UniversalPath::kType_QXNet;
    {
        HBFile other(path);
        other.SetConnection(mGuest.get());
        EXPECT_EQ(mGuest->GetReferenceCount(), held);
    }
    EXPECT_EQ(mGuest->GetReferenceCount(), held - 1);
}

// Positions may outlive their hosted file object: closing it leaves them without a file,
// and they make no call and touch no freed memory afterwards.
TEST_F(HBPositionHostedTest, PositionsOutliveTheirClosedFile) {
    auto root = std::make_unique<HBPosition>(mHosted.get(), KNull);
    HBPosition below;
    ASSERT_TRUE(below.GetAnchor(*root, Key({"N"})));
    HBPosition copy(below);
    ASSERT_EQ(copy.mHBType, kHBHosted);
    mHosted.reset();
    mOps.clear();
    for (HBPosition* position : {root.get(), &below, &copy}) {
        EXPECT_EQ(position->GetFilePtr(), nullptr);
        EXPECT_EQ(position->Get(Key({"b"})), HBPosition::kNoEntry);
        EXPECT_FALSE(position->Delete(Key({"b"})));
    }
    root.reset();
    EXPECT_TRUE(mOps.empty());
    EXPECT_EQ(StoredValue(Key({"N", "b"})), "below");
}

TEST_F(HBPositionHostedTest, ADownConnectionFailsTheCallsAndKeepsTheIds) {
    HBPosition root(mHosted.get(), KNull);
    HBPosition below;
    ASSERT_TRUE(below.GetAnchor(root, Key({"N"})));
    const uint32_t id = below.mLocalId;
    mGuest->InternalDisconnect(false);
    EXPECT_EQ(below.Get(Key({"b"})), HBPosition::kNoEntry);
    EXPECT_FALSE(below.GetAnchor(root, Key({"N"})));
    EXPECT_FALSE(below.Delete(Key({"b"})));
    EXPECT_EQ(below.mLocalId, id);
    EXPECT_EQ(StoredValue(Key({"N", "b"})), "below");
}

TEST_F(HBPositionHostedTest, CopiesMoveSubTreesToAndFromTheHost) {
    HBPosition root(mHosted.get(), KNull);
    HBPosition local(mFile.get(), KNull);
    // Down: the host's node arrives whole below the local position.
    EXPECT_EQ(local.CopyFrom(root, Key({"N"}), Key({"Down"}), 0, nullptr), 1);
    EXPECT_EQ(Read(local, Key({"Down", "b"})), "below");
    // Up: a local sub-tree and a local value arrive below the hosted position.
    ASSERT_TRUE(PutValue(Key({"Down", "c"}), "more"));
    EXPECT_EQ(root.CopyFrom(local, Key({"Down"}), Key({"Up"}), 0, nullptr), 1);
    EXPECT_EQ(Read(root, Key({"Up", "b"})), "below");
    EXPECT_EQ(Read(root, Key({"Up", "c"})), "more");
    EXPECT_EQ(root.CopyFrom(local, Key({"A"}), Key({"UpValue"}), 0, nullptr), 1);
    EXPECT_EQ(Read(root, Key({"UpValue"})), "xyz");
    EXPECT_NE(std::count(mOps.begin(), mOps.end(), int16_t(37)), 0);
    EXPECT_NE(std::count(mOps.begin(), mOps.end(), int16_t(35)), 0);
    // Between two hosted positions nothing is offered.
    HBPosition other(mHosted.get(), KNull);
    EXPECT_EQ(root.CopyFrom(other, Key({"N"}), Key({"Twice"}), 0, nullptr), 0);
}

}  // namespace
}  // namespace Quarn::TreeTest
