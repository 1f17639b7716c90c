// The host's records of its guests, its guest tables, and the logout call, over a local
// database file served by the host session's own file user and guests' connections that
// come in to this process.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/MsgQ.h"

namespace Quarn {
namespace {

using SecureFile::U;

constexpr uint32_t kGuest = 0x01020304;
constexpr uint32_t kOtherGuest = 0x0A0B0C0D;

class NetHostSessionTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mLocks = std::make_unique<LockTest::RunningLockMgr>();
        const UniversalPath path = PathOf("served.qx7");
        SecureFile::Make(path);
        mFile = std::make_unique<DBFile>(path);
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        mHost = NetHostSession::Get(true);
        mHostUser = dynamic_cast<NetHostInternalFileUser*>(mHost->CreateFileUserObject(mFile.get(), nullptr).Get());
        ASSERT_TRUE(mHostUser);
        mHostUser->SetPrivileges(KIndex, true);
        mFile->SetNetHostFileUser(mHostUser.Get());
        mRegistry.RegisterTransactionClass(RCLogout::kOpCode, RCLogout::CreationFunction, RCLogout::kName);
        mPrevious = HBEngine::sEngine->mEventQueue.exchange(&mEvents);
        for (auto& connection : mConnections) {
            connection = std::make_unique<RCConnection>(uint32_t(&connection - mConnections) + 7, CRC{});
            ASSERT_TRUE(connection->Attach(std::make_unique<RCTestPeerRef>(mPeer)));
        }
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mFile->GetStorageFile()));
        mRootId = mConnections[0]->GetLocalIdAllocation(root.mLocalId);
        ASSERT_TRUE(HBAM::CopyPtr(root.mLocalId, mRootId, false));
        root.Disassociate();
    }
    void TearDown() override {
        HBEngine::sEngine->mEventQueue = mPrevious;
        while (std::unique_ptr<Msg> gone{mEvents.TryGetMsg()}) {
        }
        mFile->SetNetHostFileUser(nullptr);
        for (const auto& record : mHost->GetAllGuestFiles()) mHost->RemoveGuestFile(*record);
        mHostUser = nullptr;
        NetHostSession::Discard();
        for (auto& connection : mConnections) connection.reset();
        mFile->Close();
        mFile.reset();
        mLocks.reset();
        HBTest::EngineTest::TearDown();
    }

    DBAuthenticationInfo Alice() const {
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(U("alice"), U("pw"));
        login.SetPrivilegeExtension(U("qxapp"));
        return login;
    }
    HBSerialKey<9> AliceKey() const {
        HBSerialKey<9> key{std::in_place, 0};
        DBAuthenticationInfo login = Alice();
        EXPECT_EQ(mHostUser->GetUserAccountCatalog()->InternalAuthenticator(mHostUser.Get(), login, key), 0);
        return key;
    }
    RefCountedObjPtr<NetGuestFile> NewRecord(uint32_t guest, int connection = 0) {
        return RefCountedObjPtr<NetGuestFile>(
            new NetGuestFile(Alice(), AliceKey(), *mHostUser, guest, mConnections[connection].get()));
    }
    // A lock of the guest on the file's table node, as its record edits would take it.
    bool LockFor(uint32_t guest, int connection = 0) {
        RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(*mHostUser, KTables);
        return DBLockMgr::GetLockMgr()->LocalLock(DBLockManager::kExclusiveEdit, 0,
                                                  DBLockUser(guest, 0, mConnections[connection].get()), *target,
                                                  nullptr, 0) == 0;
    }
    std::vector<long> EventCodes() {
        std::vector<long> codes;
        while (std::unique_ptr<Msg> message{mEvents.TryGetMsg()}) codes.push_back(message->GetMsgCode());
        return codes;
    }
    // Performs request bytes on the first connection; the reply's length.
    uint32_t Dispatch(std::vector<uint8_t> request, uint32_t capacity) {
        const auto length = uint32_t(request.size());
        request.resize(std::max<size_t>(capacity, request.size()));
        const auto result = mRegistry.DispatchTransaction(*mConnections[0], capacity, request.data(), length, false);
        EXPECT_EQ(int(result.mError), 0);
        return result.mReplyLength;
    }

    std::unique_ptr<LockTest::RunningLockMgr> mLocks;
    std::unique_ptr<DBFile> mFile;
    NetHostSession* mHost = nullptr;
    RefCountedObjPtr<NetHostInternalFileUser> mHostUser;
    RCTransactionMap mRegistry;
    RCTestPeer mPeer;
    std::unique_ptr<RCConnection> mConnections[2];
    uint32_t mRootId = 1;
    MsgQ mEvents;
    MsgQ* mPrevious = nullptr;
};

TEST_F(NetHostSessionTest, ShortSessionNameStopsAtTheFirstSeparatorUnlessItLeads) {
    const struct {
        std::u16string name, expected;
    } cases[] = {
        {u"desk\uE000alice", u"desk"},
        {u"desk", u"desk"},
        {u"\uE000desk", u"\uE000desk"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        RefCountedObjPtr<NetGuestFile> record = NewRecord(kGuest);
        unistring name, expected;
        for (char16_t unit : c.name) name.push_back(unit);
        for (char16_t unit : c.expected) expected.push_back(unit);
        record->SetInfo(name, unistring(), unistring(), unistring(), unistring());
        EXPECT_TRUE(record->GetShortSessionName() == expected);
    }
}

TEST_F(NetHostSessionTest, RecordKeepsNoPasswordAndHandsTheGuestAnIdOfItsOwnConnection) {
    RefCountedObjPtr<NetGuestFile> record = NewRecord(kGuest);
    EXPECT_TRUE(record->GetLogin().GetPassword().empty());
    EXPECT_TRUE(record->GetLogin().GetUserName() == U("alice"));
    EXPECT_TRUE(record->IsLoggedIn());
    EXPECT_TRUE(mConnections[0]->IsValidSlotted(record->GetRecordId()));
    EXPECT_FALSE(mConnections[1]->IsValidSlotted(record->GetRecordId()));
    // The access of a table is worked out once.
    const HBSerialKey<5> table{std::in_place, 2, 1, 0x80};
    EXPECT_EQ(record->GetTableAccess(table).Get(), record->GetTableAccess(table).Get());
    record->Logout();
    EXPECT_FALSE(record->IsLoggedIn());
    EXPECT_FALSE(mConnections[0]->IsValidSlotted(record->GetRecordId()));
}

TEST_F(NetHostSessionTest, LogoutReleasesTheGuestsLocksOnceAndAReplacedRecordReleasesNone) {
    RefCountedObjPtr<NetGuestFile> record = NewRecord(kGuest);
    ASSERT_TRUE(LockFor(kGuest));
    EXPECT_FALSE(LockFor(kOtherGuest)) << "the guest holds the node";

    // Replaced by a login again: its teardown leaves the guest's locks alone.
    RefCountedObjPtr<NetGuestFile> replaced = NewRecord(kGuest);
    replaced->ClearGuestId();
    replaced->Logout();
    replaced = nullptr;
    EXPECT_FALSE(LockFor(kOtherGuest));

    record->Logout();
    EXPECT_TRUE(LockFor(kOtherGuest)) << "the guest's locks went with its logout";
    record->Logout();  // a second one does nothing
}

TEST_F(NetHostSessionTest, GuestTablesAddReplaceAndRemove) {
    EXPECT_FALSE(mHost->GetNetGuestInfo(mConnections[0].get(), kGuest, mFile->GetStorageFile()->mSerialNumber));
    bool first = false;
    RefCountedObjPtr<NetGuestFile> record = NewRecord(kGuest);
    ASSERT_TRUE(mHost->AddGuestFile(record, &first));
    EXPECT_TRUE(first);
    const int32_t serial = mFile->GetStorageFile()->mSerialNumber;
    EXPECT_EQ(mHost->GetNetGuestInfo(mConnections[0].get(), kGuest, serial).Get(), record.Get());
    EXPECT_EQ(mHost->GetNetGuestInfoForLocalId(mConnections[0].get(), kGuest, mRootId).Get(), record.Get());
    EXPECT_FALSE(mHost->GetNetGuestInfo(mConnections[1].get(), kGuest, serial));
    EXPECT_EQ(mHostUser->CountGuests(), 1u);
    EXPECT_EQ(mHostUser->CalcGuestCount(), 2u);

    // The same guest again on the same file is refused and changes nothing.
    RefCountedObjPtr<NetGuestFile> again = NewRecord(kGuest);
    EXPECT_FALSE(mHost->AddGuestFile(again, &first));
    EXPECT_EQ(mHostUser->CountGuests(), 1u);

    RefCountedObjPtr<NetGuestFile> old = mHost->ReplaceGuestFile(again);
    EXPECT_EQ(old.Get(), record.Get());
    EXPECT_EQ(mHost->GetNetGuestInfo(mConnections[0].get(), kGuest, serial).Get(), again.Get());
    EXPECT_EQ(mHostUser->GetGuests().front().Get(), again.Get());
    EXPECT_FALSE(mHost->ReplaceGuestFile(NewRecord(kOtherGuest))) << "no record to replace";

    EXPECT_FALSE(mHost->RemoveGuestFile(*record));
    EXPECT_TRUE(mHost->RemoveGuestFile(*again));
    EXPECT_EQ(mHost->CountConnections(), 0u);
    EXPECT_EQ(mHostUser->CountGuests(), 0u);
}

TEST_F(NetHostSessionTest, CallerRecordNeedsItsOwnSessionItsOwnRootIdAndALogin) {
    RCLogout call(*mConnections[0], RCLogout::kCapacity, nullptr, 0);
    call.mSessionID = kGuest;
    EXPECT_FALSE(NetHostSession::GetCallerGuestFile(call, mRootId)) << "not logged in";
    RefCountedObjPtr<NetGuestFile> record = NewRecord(kGuest);
    ASSERT_TRUE(mHost->AddGuestFile(record, nullptr));
    EXPECT_EQ(NetHostSession::GetCallerGuestFile(call, mRootId).Get(), record.Get());

    RCLogout stranger(*mConnections[1], RCLogout::kCapacity, nullptr, 0);
    stranger.mSessionID = kGuest;
    EXPECT_FALSE(NetHostSession::GetCallerGuestFile(stranger, mRootId)) << "another connection's id";
    call.mSessionID = kOtherGuest;
    EXPECT_FALSE(NetHostSession::GetCallerGuestFile(call, mRootId)) << "another session";
    call.mSessionID = kGuest;
    record->Logout();
    EXPECT_FALSE(NetHostSession::GetCallerGuestFile(call, mRootId)) << "logged out";
}

// The logout request as a guest sends it: operation 281, the header's session id, then
// the guest id and the root's id, big-endian.
std::vector<uint8_t> LogoutRequest(uint32_t headerSession, uint32_t guest, uint32_t root) {
    auto be32 = [](std::vector<uint8_t>& out, uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
    };
    std::vector<uint8_t> bytes{0x01, 0x19};
    be32(bytes, headerSession);
    be32(bytes, guest);
    be32(bytes, root);
    return bytes;
}

TEST_F(NetHostSessionTest, LogoutCallDropsOnlyTheCallersOwnRecord) {
    RefCountedObjPtr<NetGuestFile> record = NewRecord(kGuest);
    record->SetInfo(U("desk"), unistring(), unistring(), unistring(), unistring());
    ASSERT_TRUE(mHost->AddGuestFile(record, nullptr));
    ASSERT_TRUE(LockFor(kGuest));
    EventCodes();

    // Refused without a trace: another session's guest id, an id this connection was not
    // given, a file the guest never logged in to.
    EXPECT_EQ(Dispatch(LogoutRequest(kOtherGuest, kGuest, mRootId), RCLogout::kCapacity), 0u);
    EXPECT_EQ(Dispatch(LogoutRequest(kGuest, kGuest, mRootId + 1000), RCLogout::kCapacity), 0u);
    EXPECT_TRUE(record->IsLoggedIn());
    EXPECT_TRUE(EventCodes().empty());

    EXPECT_EQ(Dispatch(LogoutRequest(kGuest, kGuest, mRootId), RCLogout::kCapacity), 0u);
    EXPECT_FALSE(record->IsLoggedIn());
    EXPECT_FALSE(mHost->GetNetGuestInfoForLocalId(mConnections[0].get(), kGuest, mRootId));
    EXPECT_EQ(EventCodes(), (std::vector<long>{32, 2}));
    EXPECT_TRUE(LockFor(kOtherGuest));
    EXPECT_TRUE(mConnections[0]->IsConnected()) << "without force the connection stays";
}

TEST_F(NetHostSessionTest, ForcedDropDisconnectsAConnectionLeftWithoutGuests) {
    RefCountedObjPtr<NetGuestFile> first = NewRecord(kGuest);
    RefCountedObjPtr<NetGuestFile> second = NewRecord(kOtherGuest);
    ASSERT_TRUE(mHost->AddGuestFile(first, nullptr));
    ASSERT_TRUE(mHost->AddGuestFile(second, nullptr));
    first = second = nullptr;
    EventCodes();

    RCLogout::DropNetGuestFile(mConnections[0].get(), kGuest, *mHostUser, true);
    EXPECT_EQ(EventCodes(), (std::vector<long>{32, 3}));
    EXPECT_TRUE(mConnections[0]->IsConnected()) << "another guest is still on it";
    RCLogout::DropNetGuestFile(mConnections[0].get(), kOtherGuest, *mHostUser, true);
    EXPECT_EQ(EventCodes(), (std::vector<long>{32, 3}));
    EXPECT_FALSE(mConnections[0]->IsConnected());
    EXPECT_EQ(mHost->CountConnections(), 0u);
    EXPECT_EQ(mHostUser->CountGuests(), 0u);
}

TEST_F(NetHostSessionTest, GuestSideLogoutIsSentOnceAndOnlyWhenLoggedIn) {
    // The guest's hosted file reaches this process's registry through a test peer.
    std::vector<std::vector<uint8_t>> sent;
    RCTestPeer guestPeer;
    guestPeer.mOnPerform = [&](uint32_t, uint32_t, std::vector<uint8_t>& transaction, std::vector<uint8_t>&) {
        sent.push_back(transaction);
        transaction.clear();
        return PeerOutcome{};
    };
    RCConnection guestConnection(20, CRC{});
    guestConnection.mOutgoing = true;
    ASSERT_TRUE(guestConnection.Attach(std::make_unique<RCTestPeerRef>(guestPeer)));
    UniversalPath path = PathOf("hosted");
    path.mType = UniversalPath::kType_QXNet;
    HBFile hosted(path);
    hosted.mIsOpen = true;
    hosted.SetConnection(&guestConnection);
    hosted.mRemoteMainFileId = 0x00000042;
    DBSession guestSession(kGuest);
    {
        DBFile guestFile(&hosted);
        DBFileUser guestUser(Locale(Locale::kEnglish), &guestSession, &guestFile);
        RCLogout::Call(guestUser);
        EXPECT_TRUE(sent.empty()) << "not logged in on the host";
        guestUser.SetHostLoggedIn(true);
        RCLogout::Call(guestUser);
        RCLogout::Call(guestUser);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], LogoutRequest(kGuest, kGuest, 0x42));
    }
    hosted.SetConnection(nullptr);
    hosted.mIsOpen = false;
}

}  // namespace
}  // namespace Quarn
