#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/tests/SharedFileTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCTransactionMap.h"

namespace Quarn::ShareTest {
namespace {

std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(char(unit));
    return out;
}

// The host's file user of an opened file, working with full access under the host kind.
class NetHostInternalFileUserGuestTest : public SharedFileTest {
protected:
    void SetUp() override {
        SharedFileTest::SetUp();
        mSession = std::make_unique<DBSession>(Login("alice", "pw"));
        mUser = Open(*mSession, MakeFile("guests.qx7", true));
        ASSERT_TRUE(mUser);
        mHost = new NetHostInternalFileUser(NetHostSession::Get(true), mUser->GetDatabaseFile(), nullptr);
        mHost->SetAuthenticationInfo(DBAuthenticationInfo(DBAuthenticationInfo::kAuthHost));
        mHost->SetPrivileges(KIndex, true);
    }
    void TearDown() override {
        mHost = nullptr;
        mUser = nullptr;
        mSession.reset();
        SharedFileTest::TearDown();
    }

    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
    RefCountedObjPtr<NetHostInternalFileUser> mHost;
};

// Off a guest's call the host's file user answers for itself; on a thread performing a
// guest's call, with the guest's record; and for a guest it holds no record of, with no
// access and no account.
TEST_F(NetHostInternalFileUserGuestTest, AnswersWithTheRecordOfTheGuestTheThreadActsFor) {
    RCConnection& connection = Connection(1, true);
    RefCountedObjPtr<NetGuestFile> guest = AddGuest(*mHost, connection, 31);
    const DBPrivileges* own = mHost->GetPrivileges().Get();
    ASSERT_NE(own, nullptr);

    EXPECT_FALSE(mHost->IsUserSpoofed());
    EXPECT_FALSE(mHost->GetSpoofedNetGuestFile());
    EXPECT_EQ(mHost->GetAuthenticationInfo().GetType(), DBAuthenticationInfo::kAuthHost);
    EXPECT_TRUE(mHost->GetUserAccountKey() == KIndex);
    EXPECT_TRUE(mHost->HasGlobalAccess());

    {
        RCTransactionMap::PerformingCall call(connection, 31);
        EXPECT_TRUE(mHost->IsUserSpoofed());
        EXPECT_EQ(mHost->GetSpoofedNetGuestFile().Get(), guest.Get());
        EXPECT_EQ(mHost->GetPrivileges().Get(), guest->GetPrivileges());
        EXPECT_TRUE(mHost->GetUserAccountKey() == guest->GetAccountKey());
        const DBAuthenticationInfo login = mHost->GetAuthenticationInfo();
        EXPECT_EQ(login.GetType(), DBAuthenticationInfo::kAuthAccount);
        EXPECT_EQ(Std(login.GetUserName()), "alice");
        EXPECT_TRUE(login.GetPassword().empty());
        // A guest that proved the host's global-access key works under the host's set.
        guest->SetGlobalAccess(true);
        EXPECT_EQ(mHost->GetPrivileges().Get(), own);
        guest->SetGlobalAccess(false);
    }

    // The same guest id over another connection, and another guest over this one.
    RCConnection& other = Connection(2, true);
    for (auto [via, id] : {std::pair<RCConnection*, uint32_t>{&other, 31}, {&connection, 32}}) {
        RCTransactionMap::PerformingCall call(*via, id);
        EXPECT_TRUE(mHost->IsUserSpoofed());
        EXPECT_FALSE(mHost->GetSpoofedNetGuestFile());
        const DBPrivilegesRef none = mHost->GetPrivileges();
        ASSERT_TRUE(none);
        EXPECT_NE(none.Get(), own);
        EXPECT_EQ(none->GetRowAccessLevel(HBSerialKey<5>(std::in_place, 0x80), 1), 0);
        EXPECT_FALSE(mHost->HasGlobalAccess());
        EXPECT_TRUE(mHost->GetUserAccountKey() == KNull);
        EXPECT_EQ(mHost->GetAuthenticationInfo().GetType(), DBAuthenticationInfo::kAuthNone);
    }
    EXPECT_FALSE(mHost->IsUserSpoofed());
    EXPECT_EQ(mHost->GetPrivileges().Get(), own);
}

// Worker threads that act for unknown guests at the same moment share one no-access set.
TEST_F(NetHostInternalFileUserGuestTest, RacingGuestsWithoutARecordShareOneNoAccessSet) {
    RCConnection& connection = Connection(1, true);
    constexpr int kThreads = 8;
    std::vector<const DBPrivileges*> seen(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            RCTransactionMap::PerformingCall call(connection, 100 + uint32_t(i));
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            seen[i] = mHost->GetPrivileges().Get();
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
    EXPECT_NE(seen[0], mHost->GetPrivileges().Get());
}

// A guest that logs in again lets its old record go on the thread of the login while a
// worker acting for it asks its privilege set on another: the set the worker took stays
// whole until the worker is done with it.
TEST_F(NetHostInternalFileUserGuestTest, ASetInUseOutlivesTheRecordALoginAgainLetsGo) {
    RCConnection& connection = Connection(1, true);
    AddGuest(*mHost, connection, 31);
    const HBSerialKey<5> table(std::in_place, 0x80);
    constexpr int kLogins = 300;
    std::atomic<bool> done{false};
    std::thread login([&] {
        HBKey<31> account;
        account = KNull;
        for (int i = 0; i < kLogins; ++i) {
            RefCountedObjPtr<NetGuestFile> fresh(new NetGuestFile(Login("alice", "pw"), account, *mHost, 31,
                                                                  &connection));
            // The record replaced goes with the statement, unless a worker holds it.
            EXPECT_TRUE(NetHostSession::Get(true)->ReplaceGuestFile(fresh));
        }
        done = true;
    });
    {
        RCTransactionMap::PerformingCall call(connection, 31);
        long asked = 0;
        while (!done.load() || asked == 0) {
            const auto privileges = mHost->GetPrivileges();
            ASSERT_TRUE(privileges);
            std::this_thread::yield();  // room for the login to let the record go
            EXPECT_EQ(privileges->GetRowAccessLevel(table, 1), 0);
            EXPECT_EQ(privileges->GetFieldAccess(table, HBSerialKey<5>(1)), 1);
            ++asked;
        }
    }
    login.join();
}

}  // namespace
}  // namespace Quarn::ShareTest
