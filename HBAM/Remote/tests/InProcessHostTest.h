#pragma once
// A guest connection whose peer is a host in this process: each two-way call of the guest
// is performed by the host's registry of storage calls on an incoming connection, over a
// real storage file. mRoot is the guest's first id, as its login would receive it: a
// slot at the top of the file. A test may put its own exchange in place (Exchange).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCStorageCalls.h"
#include "HBAM/Remote/RCStorageGate.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Tree/tests/SlotFileTest.h"
#include "Support/Runtime/CRC.h"

namespace Quarn::TreeTest {

class InProcessHostTest : public SlotFileTest {
public:
    using Bytes = std::vector<uint8_t>;

protected:
    void SetUp() override {
        SlotFileTest::SetUp();
        // A storage-only host: no gate, whatever an earlier test's engine calls set up in
        // this process. A test that serves database files sets the engine's again.
        RCStorageGate::Set(nullptr);
        RegisterStorageCalls(mHostMap);
        mHost = std::make_unique<RCConnection>(7, CRC{});
        mGuest = std::make_unique<RCConnection>(7, CRC{});
        mGuest->mOutgoing = true;
        mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            return Exchange(capacity, transaction);
        };
        ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
        mRoot = mHost->GetLocalIdAllocation(mId);
        ASSERT_TRUE(HBAM::CopyPtr(mId, mRoot, false));
    }
    void TearDown() override {
        // A sending thread may still be ending a failed exchange on the guest connection.
        RCSendingPool::Process().WaitUntilIdle();
        mGuest.reset();
        mHost.reset();
        mOtherHost.reset();
        RCStorageGate::Set(nullptr);
        SlotFileTest::TearDown();
    }

    // The guest's hosted file as its opening leaves it: open, on the guest connection,
    // with mRoot as the host's id of its root. It must go before the connections.
    std::unique_ptr<HBFile> MakeHostedFile() {
        UniversalPath path = PathOf("hosted");
        path.mType = UniversalPath::kType_QXNet;
        auto file = std::make_unique<HBFile>(path);
        file->mIsOpen = true;
        file->SetConnection(mGuest.get());
        file->mRemoteMainFileId = mRoot;
        return file;
    }

    // One two-way exchange of the guest: by default the host performs the request and the
    // reply takes its place.
    virtual PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) {
        transaction = Dispatch(*mHost, transaction, capacity);
        return PeerOutcome{};
    }

    // Performs request bytes (header included) on the connection with the call's capacity;
    // the reply.
    Bytes Dispatch(RCConnection& connection, const Bytes& request, uint32_t capacity) {
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(capacity, request.size()));
        const auto result =
            mHostMap.DispatchTransaction(connection, capacity, buffer.data(), uint32_t(request.size()), false);
        EXPECT_LE(result.mReplyLength, capacity);
        buffer.resize(result.mReplyLength);
        return buffer;
    }

    RCTransactionMap mHostMap;
    RCTestPeer mPeer;
    std::unique_ptr<RCConnection> mHost, mOtherHost, mGuest;
    uint32_t mRoot = 0;
};

}  // namespace Quarn::TreeTest
