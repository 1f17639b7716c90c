#pragma once
// A guest whose host is this process: the guest's hosted file (a HostedFile) reaches the
// host through a connection whose peer performs each request with the host's registry
// (mHostMap, which the test fills) on the host's incoming connection, over the database
// file of the Base fixture. The host serves that file under kFileId by its own file user (a
// HostUser); the guest's session is logged in to the file unless a test says otherwise.
// By default an exchange records the request and its capacity and answers mCanned when
// set, else the host's reply; a test may put its own exchange in place (Exchange).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "DBEngine/Fields/tests/SerialFieldFile.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn::FieldTest {

// The id guests know the served file by, and the guest's session.
inline constexpr uint32_t kFileId = 0x00010203;
inline constexpr uint32_t kGuestSession = 0x01020304;

template <class HostUser = DBFileUser, class HostedFile = HBFile, class Base = SerialFieldFile>
class HostedCallTest : public Base {
public:
    using Bytes = WireBytes::Bytes;

protected:
    void SetUp() override {
        Base::SetUp();
        mHost = std::make_unique<RCConnection>(7, CRC{});
        mGuest = std::make_unique<RCConnection>(8, CRC{});
        mGuest->mOutgoing = true;
        mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            return Exchange(capacity, transaction);
        };
        ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));

        mHostUser = new HostUser(Locale(Locale::kEnglish), &this->mSession, this->mFile.get());
        NetHostSession* host = NetHostSession::Get(true);
        host->AddHostFile(kFileId, mHostUser.Get());
        ASSERT_TRUE(host->LogIn(mHost->mId, kGuestSession, kFileId));

        UniversalPath path = this->PathOf("hosted");
        path.mType = UniversalPath::kType_QXNet;
        mHosted = std::make_unique<HostedFile>(path);
        mHosted->mIsOpen = true;
        mHosted->SetConnection(mGuest.get());
        mHosted->mRemoteMainFileId = kFileId;
        mGuestFile = std::make_unique<DBFile>(mHosted.get());
        mGuestUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mGuestSession, mGuestFile.get());
    }
    void TearDown() override {
        // A sending thread may still be ending a failed exchange on the guest connection.
        RCSendingPool::Process().WaitUntilIdle();
        mGuestUser.reset();
        mGuestFile.reset();
        if (mHosted) {
            mHosted->SetConnection(nullptr);
            mHosted->mIsOpen = false;
            mHosted.reset();
        }
        NetHostSession::Discard();
        mHostUser = nullptr;
        mGuest.reset();
        mHost.reset();
        Base::TearDown();
    }

    // One two-way exchange of the guest.
    virtual PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) {
        mRequest = transaction;
        mRequestCapacity = capacity;
        transaction = mCanned ? *mCanned : Dispatch(transaction, capacity);
        return PeerOutcome{};
    }

    // Performs request bytes (header included) on the host's connection; the reply.
    Bytes Dispatch(const Bytes& request, uint32_t capacity) {
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(capacity, request.size()));
        const auto result =
            mHostMap.DispatchTransaction(*mHost, capacity, buffer.data(), uint32_t(request.size()), false);
        EXPECT_LE(result.mReplyLength, capacity);
        buffer.resize(result.mReplyLength);
        return buffer;
    }

    RCTransactionMap mHostMap;
    RCTestPeer mPeer;
    std::unique_ptr<RCConnection> mHost, mGuest;
    RefCountedObjPtr<HostUser> mHostUser;
    DBSession mGuestSession{kGuestSession};
    std::unique_ptr<HBFile> mHosted;
    std::unique_ptr<DBFile> mGuestFile;
    std::unique_ptr<DBFileUser> mGuestUser;
    const Bytes* mCanned = nullptr;
    Bytes mRequest;
    uint32_t mRequestCapacity = 0;
};

}  // namespace Quarn::FieldTest
