#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "DBEngine/Sessions/tests/SharedFileTestSupport.h"
#include "HBAM/File/HBFile.h"

namespace Quarn::ShareTest {
namespace {

// A file shared by alice's session and served by the host session, whose waits take no
// time: each is noted, and may let guests leave.
class NetHostSessionUpkeepTest : public SharedFileTest {
protected:
    void SetUp() override {
        SharedFileTest::SetUp();
        HostingStack();
        mSession = std::make_unique<DBSession>(Login("alice", "pw"));
        mUser = Open(*mSession, MakeFile("served.qx7", true));
        ASSERT_TRUE(mUser);
        NetHostSession::sSleep = [this](unsigned long milliseconds) {
            mSlept.push_back(milliseconds);
            mClock += milliseconds;
            if (mOnSleep) mOnSleep();
        };
    }
    void TearDown() override {
        NetHostSession::sSleep = nullptr;
        mServed = nullptr;
        if (mUser) (void)mSession->CloseFileUser(mUser);
        mUser = nullptr;
        mSession.reset();
        SharedFileTest::TearDown();
    }
    NetHostInternalFileUser& Serve() {
        EXPECT_EQ(mUser->SetShareable(true), 0);
        mServed = mUser->GetDatabaseFile()->GetNetHostFileUser();
        auto* host = dynamic_cast<NetHostInternalFileUser*>(mServed.Get());
        EXPECT_NE(host, nullptr);
        return *host;
    }
    // The guest leaves as its logout call would have it.
    void Leave(RCConnection& connection, uint32_t guestId) {
        const RefCountedObjPtr<DBFileUser> served = mUser->GetDatabaseFile()->GetNetHostFileUser();
        auto* host = dynamic_cast<NetHostInternalFileUser*>(served.Get());
        ASSERT_NE(host, nullptr);
        RCLogout::DropNetGuestFile(&connection, guestId, *host, false);
    }
    int32_t Serial() const { return mUser->GetDatabaseStorage()->mSerialNumber; }

    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
    RefCountedObjPtr<DBFileUser> mServed;
    std::vector<unsigned long> mSlept;
    unsigned long mClock = 0;
    std::function<void()> mOnSleep;
};

TEST_F(NetHostSessionUpkeepTest, NoHostSessionExistsUntilAFileIsServedAndItStaysWhileOneIs) {
    EXPECT_EQ(DBSession::GetNetHostSession(false), nullptr);
    EXPECT_EQ(DBSession::GetNetHostSession(false), nullptr);  // asking made none
    EXPECT_TRUE(DBSession::DeleteNetHostSession());
    Serve();
    DBSession* host = DBSession::GetNetHostSession(false);
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(DBSession::DeleteNetHostSession());
    EXPECT_EQ(DBSession::GetNetHostSession(false), host);
    mServed = nullptr;
    EXPECT_EQ(mUser->SetShareable(false), 0);
    EXPECT_EQ(DBSession::GetNetHostSession(false), nullptr);
}

// Asked to wait, guests get up to five rounds of half a second; guests that leave in time
// are not dropped (the connection stays up), and the file stops being served. The test's
// records are let go first: a record holds the host's file user.
TEST_F(NetHostSessionUpkeepTest, DisconnectingWithWaitLetsGuestsThatLeaveInTimeGo) {
    NetHostInternalFileUser& host = Serve();
    RCConnection& first = Connection(1, true);
    RCConnection& second = Connection(2, true);
    AddGuest(host, first, 41);
    AddGuest(host, second, 42);
    mOnSleep = [&] {
        if (mClock >= 700 && first.GetReferenceCount() != 0) {
            Leave(first, 41);
            Leave(second, 42);
        }
    };
    NetHostSession* session = NetHostSession::Get(false);
    ASSERT_NE(session, nullptr);
    mServed = nullptr;
    EXPECT_EQ(session->SendDisconnect(*mUser, U("closing"), true), 0);
    EXPECT_EQ(mSlept, (std::vector<unsigned long>{500, 500}));
    EXPECT_TRUE(first.IsConnected());
    EXPECT_TRUE(second.IsConnected());
    EXPECT_FALSE(mUser->GetDatabaseFile()->GetNetHostFileUser());
    EXPECT_EQ(NetHostSession::Get(false), nullptr);
}

// Not asked to wait, a guest that never leaves gets five seconds and is then dropped (its
// record logged out, letting its connection go); without force its connection stays up.
TEST_F(NetHostSessionUpkeepTest, DisconnectingWithoutWaitDropsAGuestThatStays) {
    NetHostInternalFileUser& host = Serve();
    RCConnection& connection = Connection(1, true);
    AddGuest(host, connection, 51);
    EXPECT_EQ(connection.GetReferenceCount(), 1u);
    NetHostSession* session = NetHostSession::Get(false);
    mServed = nullptr;
    EXPECT_EQ(session->SendDisconnect(*mUser, U("closing"), false), 0);
    EXPECT_EQ(mSlept, (std::vector<unsigned long>{1000, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(connection.GetReferenceCount(), 0u);
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_FALSE(mUser->GetDatabaseFile()->GetNetHostFileUser());
    EXPECT_EQ(NetHostSession::Get(false), nullptr);
}

// A guest dropped before the end of sharing (after its keep-alive) whose call is still
// ending holds its record, and with it the host's file user: the end of sharing waits for
// the call to let go, in tenths of a second, and only then lets the file go, so that the
// sharer's close finds nobody else in it. A call that never lets go is waited on for thirty
// seconds: the end of sharing then says that others still have the file, and the close
// succeeds once the call is over.
TEST_F(NetHostSessionUpkeepTest, DisconnectingWaitsForTheCallOfAGuestDroppedBefore) {
    for (const bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "the call ends" : "the call never ends");
        if (!mUser) mUser = Open(*mSession, PathOf("served.qx7"));
        ASSERT_TRUE(mUser);
        mSlept.clear();
        mClock = 0;
        NetHostInternalFileUser& host = Serve();
        RCConnection& connection = Connection(letsGo ? 1 : 2, true);
        RefCountedObjPtr<NetGuestFile> call = AddGuest(host, connection, 71);
        Leave(connection, 71);
        EXPECT_EQ(host.CountGuests(), 0u);
        EXPECT_FALSE(call->IsLoggedIn());
        mOnSleep = [&] {
            if (letsGo && mClock >= 700) call = nullptr;
        };
        NetHostSession* session = NetHostSession::Get(false);
        ASSERT_NE(session, nullptr);
        mServed = nullptr;
        const DBError ended = session->SendDisconnect(*mUser, U("closing"), false);
        EXPECT_EQ(mSlept, std::vector<unsigned long>(letsGo ? 7 : 300, 100));
        EXPECT_FALSE(mUser->GetDatabaseFile()->GetNetHostFileUser());
        if (letsGo) {
            EXPECT_EQ(int(ended), 0);
            EXPECT_EQ(NetHostSession::Get(false), nullptr);
        } else {
            EXPECT_EQ(int(ended), DBFileUser::kOthersHaveFile);
            call = nullptr;
        }
        mOnSleep = nullptr;
        EXPECT_EQ(int(mSession->CloseFileUser(mUser)), 0);
        EXPECT_FALSE(mUser);
    }
}

// What holds the host's file user besides the guests' records is not waited on: a resolved
// reference to an external source names the file user itself in its cache until sharing
// ends. The end of sharing then takes no wait at all, and the guest's record still gets its
// rounds.
TEST_F(NetHostSessionUpkeepTest, DisconnectingWaitsOnTheGuestsRecordsNotOnCachesOfTheHost) {
    for (const bool guest : {false, true}) {
        SCOPED_TRACE(guest ? "a dropped guest's call under way" : "no guest");
        if (!mUser) mUser = Open(*mSession, PathOf("served.qx7"));
        ASSERT_TRUE(mUser);
        mSlept.clear();
        mClock = 0;
        NetHostInternalFileUser& host = Serve();
        host.SetAlias(HBSerialKey<7>{9}, DBFileUser::AliasInfo{&host, {}}, false);
        RefCountedObjPtr<NetGuestFile> call;
        if (guest) {
            RCConnection& connection = Connection(3, true);
            call = AddGuest(host, connection, 81);
            Leave(connection, 81);
        }
        mOnSleep = [&] {
            if (mClock >= 300) call = nullptr;
        };
        NetHostSession* session = NetHostSession::Get(false);
        ASSERT_NE(session, nullptr);
        mServed = nullptr;
        EXPECT_EQ(int(session->SendDisconnect(*mUser, U("closing"), false)), 0);
        EXPECT_EQ(mSlept, std::vector<unsigned long>(guest ? 3 : 0, 100));
        EXPECT_FALSE(mUser->GetDatabaseFile()->GetNetHostFileUser());
        mOnSleep = nullptr;
        EXPECT_EQ(int(mSession->CloseFileUser(mUser)), 0);
        EXPECT_FALSE(mUser);
    }
}

TEST_F(NetHostSessionUpkeepTest, DisconnectingAFileThisUserDidNotShareDoesNothing) {
    NetHostSession* session = NetHostSession::Get(true);
    EXPECT_EQ(session->SendDisconnect(*mUser, U("closing"), false), 0);
    EXPECT_TRUE(mSlept.empty());
    EXPECT_FALSE(mUser->GetDatabaseFile()->mShared.load());
}

// The idle sweep drops the guests whose connection went down and keeps the others.
TEST_F(NetHostSessionUpkeepTest, ProcessingNotificationsDropsGuestsWhoseConnectionIsDown) {
    NetHostInternalFileUser& host = Serve();
    RCConnection& up = Connection(1, true);
    RCConnection& down = Connection(2, false);
    RefCountedObjPtr<NetGuestFile> alive = AddGuest(host, up, 61);
    RefCountedObjPtr<NetGuestFile> dead = AddGuest(host, down, 62);
    NetHostSession* session = NetHostSession::Get(false);
    session->ProcessNotifications();
    EXPECT_EQ(host.CountGuests(), 1u);
    EXPECT_EQ(session->GetNetGuestInfo(&up, 61, Serial()).Get(), alive.Get());
    EXPECT_FALSE(session->GetNetGuestInfo(&down, 62, Serial()));
    EXPECT_FALSE(dead->IsLoggedIn());
    EXPECT_TRUE(alive->IsLoggedIn());
    alive = nullptr;
    dead = nullptr;
    Leave(up, 61);
    mServed = nullptr;
    EXPECT_EQ(mUser->SetShareable(false), 0);
}

// While a guard holds it, the host session's notification queues cannot be processed.
TEST_F(NetHostSessionUpkeepTest, StoppingNotificationProcessingHoldsTheQueuesUntilReleased) {
    NetHostSession::StopNotificationProcessing idle;
    idle.Grab();  // no host session: nothing to hold
    idle.Release();
    Serve();
    DBNotifications* notifications = NetHostSession::Get(false)->GetNotifications();
    ASSERT_NE(notifications, nullptr);
    {
        NetHostSession::StopNotificationProcessing guard;
        guard.Grab();
        guard.Grab();  // once only
        for (uint16_t bit : {DBNotifications::kQueue1, DBNotifications::kQueue2, DBNotifications::kQueue4})
            EXPECT_FALSE(notifications->GetQueueLock(bit).TryWriterGrab()) << bit;
        guard.Release();
        for (uint16_t bit : {DBNotifications::kQueue1, DBNotifications::kQueue2, DBNotifications::kQueue4}) {
            ASSERT_TRUE(notifications->GetQueueLock(bit).TryWriterGrab()) << bit;
            notifications->GetQueueLock(bit).WriterRelease();
        }
        guard.Grab();
    }  // the guard lets go as it ends
    ASSERT_TRUE(notifications->GetQueueLock(DBNotifications::kQueue4).TryWriterGrab());
    notifications->GetQueueLock(DBNotifications::kQueue4).WriterRelease();
    mServed = nullptr;
    EXPECT_EQ(mUser->SetShareable(false), 0);
}

}  // namespace
}  // namespace Quarn::ShareTest
