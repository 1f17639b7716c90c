#pragma once
// A guest whose host is this process: the guest's hosted file (a HostedFile) reaches the
// host through a connection whose peer performs each request with the host's registry
// (mHostMap, which the test fills) on one of the host's incoming connections (mCalled,
// mHost unless a test says otherwise), over the database file of the Base fixture. The host
// serves that file by its own file user (a HostUser, one of the host's file users made
// straight over the file) under mFileId, a root id it gave mHost. The guest's session is
// logged in to the file over mHost (mRecord) unless a test says otherwise; its record has
// global access, so that the host user's own privileges, which a test controls, apply.
// By default an exchange records the request and its capacity and answers mCanned when
// set, else the host's reply; a test may put its own exchange in place (Exchange).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/tests/SerialFieldFile.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn::FieldTest {

// The guest's session, and an id the host gave no connection.
inline constexpr uint32_t kGuestSession = 0x01020304;
inline constexpr uint32_t kNoSuchId = 0x0A0B0C0D;

// The callers a host must not act for, as ActAs arranges them.
enum class Stranger {
    kNotLoggedIn,      // the session has no record of the file
    kOtherFile,        // its record is of another file the host serves
    kOtherSession,     // the record is another session's
    kOtherConnection,  // the call comes over another connection, with a root id given to that one
    kForeignId,        // the id names the file but was given to another connection
};
inline constexpr Stranger kStrangers[] = {Stranger::kNotLoggedIn, Stranger::kOtherFile, Stranger::kOtherSession,
                                          Stranger::kOtherConnection, Stranger::kForeignId};
inline const char* Describe(Stranger who) {
    switch (who) {
        case Stranger::kNotLoggedIn: return "not logged in";
        case Stranger::kOtherFile: return "logged in to another file";
        case Stranger::kOtherSession: return "another session";
        case Stranger::kOtherConnection: return "another connection";
        case Stranger::kForeignId: return "an id given to another connection";
    }
    return "?";
}

template <class HostUser = NetHostInternalFileUser, class HostedFile = HBFile, class Base = SerialFieldFile>
class HostedCallTest : public Base {
    static_assert(std::is_base_of_v<NetHostInternalFileUser, HostUser>, "a host serves files by its own file users");

public:
    using Bytes = WireBytes::Bytes;

protected:
    void SetUp() override {
        Base::SetUp();
        mHost = std::make_unique<RCConnection>(7, CRC{});
        mOtherHost = std::make_unique<RCConnection>(9, CRC{});
        for (RCConnection* incoming : {mHost.get(), mOtherHost.get()})
            ASSERT_TRUE(incoming->Attach(std::make_unique<RCTestPeerRef>(mGuestEnd)));
        mCalled = mHost.get();
        mGuest = std::make_unique<RCConnection>(8, CRC{});
        mGuest->mOutgoing = true;
        mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            return Exchange(capacity, transaction);
        };
        ASSERT_TRUE(mGuest->Attach(std::make_unique<RCTestPeerRef>(mPeer)));

        NetHostSession::Get(true);
        mHostUser = new HostUser(Locale(Locale::kEnglish), &this->mSession, this->mFile.get());
        mFileId = RootId(this->mFile->GetStorageFile(), *mHost);
        mForeignId = RootId(this->mFile->GetStorageFile(), *mOtherHost);
        mRecord = AddLogin(*mHostUser, *mHost, kGuestSession);
        ASSERT_TRUE(mRecord);

        UniversalPath path = this->PathOf("hosted");
        path.mType = UniversalPath::kType_QXNet;
        mHosted = std::make_unique<HostedFile>(path);
        mHosted->mIsOpen = true;
        mHosted->SetConnection(mGuest.get());
        mHosted->mRemoteMainFileId = mFileId;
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
        // The records hold the host file users and the connections: they go first.
        if (NetHostSession* host = NetHostSession::Get(false))
            for (const RefCountedObjPtr<NetGuestFile>& record : host->GetAllGuestFiles())
                host->RemoveGuestFile(*record);
        mRecord = nullptr;
        mStrangerRecord = nullptr;
        NetHostSession::Discard();
        mHostUser = nullptr;
        mOtherUser = nullptr;
        mGuest.reset();
        mOtherHost.reset();
        mHost.reset();
        mOtherFile.reset();
        if (mOtherStorage && mOtherStorage->IsOpen()) mOtherStorage->Close();
        mOtherStorage.reset();
        Base::TearDown();
    }

    // One two-way exchange of the guest.
    virtual PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) {
        mRequest = transaction;
        mRequestCapacity = capacity;
        transaction = mCanned ? *mCanned : Dispatch(transaction, capacity);
        return PeerOutcome{};
    }

    // Performs request bytes (header included) on the called connection; the reply.
    Bytes Dispatch(const Bytes& request, uint32_t capacity) {
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(capacity, request.size()));
        const auto result =
            mHostMap.DispatchTransaction(*mCalled, capacity, buffer.data(), uint32_t(request.size()), false);
        EXPECT_LE(result.mReplyLength, capacity);
        buffer.resize(result.mReplyLength);
        return buffer;
    }

    // A new id of the connection for the root of the file, as a host gives a guest.
    static uint32_t RootId(HBFile* storage, RCConnection& connection) {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(storage));
        const uint32_t id = connection.GetLocalIdAllocation(root.mLocalId);
        EXPECT_TRUE(HBAM::CopyPtr(root.mLocalId, id, false));
        root.Disassociate();
        return id;
    }

    // Enters the host's record of the session logged in over the connection to the file
    // the user serves, with global access; null when the session has one already.
    static RefCountedObjPtr<NetGuestFile> AddLogin(NetHostInternalFileUser& user, RCConnection& connection,
                                                uint32_t session) {
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(unistring(L"guest"), unistring());
        RefCountedObjPtr<NetGuestFile> record(new NetGuestFile(login, KNull, user, session, &connection));
        record->SetGlobalAccess(true);
        if (!NetHostSession::Get(true)->AddGuestFile(record, nullptr)) return nullptr;
        return record;
    }
    // Takes the record out of the host's tables and lets it go.
    static void DropLogin(RefCountedObjPtr<NetGuestFile>& record) {
        if (!record) return;
        if (NetHostSession* host = NetHostSession::Get(false)) host->RemoveGuestFile(*record);
        record = nullptr;
    }

    // A second file the host serves by a file user of its own, made on first use.
    NetHostInternalFileUser& OtherFile() {
        if (!mOtherUser) {
            mOtherStorage = std::make_unique<HBFile>(this->PathOf("other.qx7"));
            EXPECT_TRUE(mOtherStorage->CreateOpen(nullptr));
            mOtherFile = std::make_unique<DBFile>(mOtherStorage.get());
            mOtherUser = new NetHostInternalFileUser(Locale(Locale::kEnglish), &this->mSession, mOtherFile.get());
        }
        return *mOtherUser;
    }

    // Makes the guest's calls come as the stranger's until Restore.
    void ActAs(Stranger who) {
        Restore();
        switch (who) {
            case Stranger::kNotLoggedIn:
                DropLogin(mRecord);
                break;
            case Stranger::kOtherFile:
                DropLogin(mRecord);
                mStrangerRecord = AddLogin(OtherFile(), *mHost, kGuestSession);
                break;
            case Stranger::kOtherSession:
                DropLogin(mRecord);
                mStrangerRecord = AddLogin(*mHostUser, *mHost, kGuestSession + 1);
                break;
            case Stranger::kOtherConnection:
                mCalled = mOtherHost.get();
                mHosted->mRemoteMainFileId = mForeignId;
                break;
            case Stranger::kForeignId:
                mHosted->mRemoteMainFileId = mForeignId;
                break;
        }
    }
    // The guest logged in over mHost again, calling with mFileId.
    void Restore() {
        DropLogin(mStrangerRecord);
        if (!mRecord) mRecord = AddLogin(*mHostUser, *mHost, kGuestSession);
        mCalled = mHost.get();
        mHosted->mRemoteMainFileId = mFileId;
    }

    RCTransactionMap mHostMap;
    RCTestPeer mPeer, mGuestEnd;
    std::unique_ptr<RCConnection> mHost, mOtherHost, mGuest;
    RCConnection* mCalled = nullptr;
    RefCountedObjPtr<HostUser> mHostUser;
    uint32_t mFileId = HBAM::kNoSlot;     // the file's root, given to mHost
    uint32_t mForeignId = HBAM::kNoSlot;  // the same, given to mOtherHost
    RefCountedObjPtr<NetGuestFile> mRecord, mStrangerRecord;
    std::unique_ptr<HBFile> mOtherStorage;
    std::unique_ptr<DBFile> mOtherFile;
    RefCountedObjPtr<NetHostInternalFileUser> mOtherUser;
    DBSession mGuestSession{kGuestSession};
    std::unique_ptr<HBFile> mHosted;
    std::unique_ptr<DBFile> mGuestFile;
    std::unique_ptr<DBFileUser> mGuestUser;
    const Bytes* mCanned = nullptr;
    Bytes mRequest;
    uint32_t mRequestCapacity = 0;
};

}  // namespace Quarn::FieldTest
