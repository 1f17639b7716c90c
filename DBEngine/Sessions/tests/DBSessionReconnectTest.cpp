/*
 * Disconnects a file user and has its session reconnect it, checking when that works and when it
 * is refused. The fixture opens one shared file as alice; each test then changes something about
 * the file or its accounts, or nothing, before calling ReconnectFile. A refusal must leave the
 * file user disconnected.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/tests/AccountFileTest.h"

namespace Quarn {
namespace {

using SessionTest::Login;
using SessionTest::U;

class DBSessionReconnectTest : public SessionTest::AccountFileTest {
protected:
    void SetUp() override {
        AccountFileTest::SetUp();
        mPath = MakeAccountFile("shared.qx7");
        mSession = std::make_unique<DBSession>(Login("alice", "pw"));
        // The login given here is empty while the session carries alice's; the first test finds
        // the file user under alice's account.
        ASSERT_EQ(mSession->OpenFileUser(mUser, mPath, nullptr, DBAuthenticationInfo(), 0), 0);
        ASSERT_TRUE(mUser);
    }
    void TearDown() override {
        // The file user is missing if SetUp failed early. It is disconnected and released before
        // the session that opened it goes.
        if (mUser) {
            mUser->Disconnect(false, unistring(), false);
            mUser = nullptr;
        }
        mSession.reset();
        AccountFileTest::TearDown();
    }

    HBFile& Storage() const { return *mUser->GetDatabaseStorage(); }
    // Looks the account up by its current name and commits the new one, so each call sees the
    // names left by the one before.
    void Rename(const std::string& from, const std::string& to) {
        DBUserAccount account(*mUser->GetUserAccountCatalog(), AccountKey(*mUser, from));
        ASSERT_EQ(account.Open(), 0);
        ASSERT_EQ(account.SetName(U(to)), 0);
        ASSERT_EQ(account.Commit(true, nullptr), 0);
    }
    // Takes the more exact code out of a general error such as 100 or 802.
    static int Inner(const DBError& error) {
        DBFileError info;
        EXPECT_TRUE(info.Retrieve(error)) << int(error);
        return info.GetFileError();
    }

    UniversalPath mPath;
    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
};

TEST_F(DBSessionReconnectTest, AFileUserComesBackListedConnectedAndLoggedIn) {
    // The key is noted before disconnecting, so that the account after the reconnect can be
    // compared with it.
    const HBKey<31> alice = AccountKey(*mUser, "alice");
    mUser->Disconnect(false, unistring(), false);
    ASSERT_FALSE(mUser->IsConnected());
    ASSERT_EQ(mSession->CountFileUsers(), 0u);

    ASSERT_EQ(mSession->ReconnectFile(*mUser), 0);
    EXPECT_TRUE(mUser->IsConnected());
    EXPECT_TRUE(mUser->IsOpen());
    EXPECT_EQ(mSession->CountFileUsers(), 1u);
    EXPECT_EQ(mUser->GetUserAccountKey(), alice);
}

// Another user changed the file while it was away: what the file user holds is stale.
TEST_F(DBSessionReconnectTest, AFileChangedMeanwhileStaysClosed) {
    mUser->Disconnect(false, unistring(), false);
    {
        // Writes to the file's storage directly, past the file user, as a change from elsewhere
        // would.
        HBPosition status(&Storage(), KStatus);
        const unsigned char count[4] = {0, 0, 0, 5};
        ASSERT_TRUE(status.Put(KModified, count, 4));
        status.Disassociate();
    }
    const DBError error = mSession->ReconnectFile(*mUser);
    EXPECT_EQ(int(error), 100);
    EXPECT_EQ(Inner(error), 20404);
    // The refused reconnect must also close the storage again, not just report the error.
    EXPECT_FALSE(Storage().IsOpen());
    EXPECT_FALSE(mUser->IsConnected());
    EXPECT_EQ(mSession->CountFileUsers(), 0u);
}

// The same login now names another account: the file user's privileges and cached data
// are not that account's.
TEST_F(DBSessionReconnectTest, ALoginThatLandsOnAnotherAccountIsRefused) {
    // The order matters: alice has to give up her name before bob can take it.
    Rename("alice", "ann");
    Rename("bob", "alice");
    mUser->Disconnect(false, unistring(), false);
    EXPECT_EQ(int(mSession->ReconnectFile(*mUser)), 212);
    EXPECT_FALSE(Storage().IsOpen());
    EXPECT_FALSE(mUser->IsConnected());
}

TEST_F(DBSessionReconnectTest, NoFileOrOneThatDoesNotOpenIsAnError) {
    EXPECT_EQ(int(mSession->ReconnectFile(mSession->GetNullFileUser())), 100);

    mUser->Disconnect(false, unistring(), false);
    // Closed first, because on POSIX systems a file that is still open stays usable after its name
    // is removed.
    ASSERT_TRUE(Storage().Close());
    ASSERT_EQ(std::remove(mPath.GetOSCommandLineFormat().c_str()), 0);
    const DBError error = mSession->ReconnectFile(*mUser);
    EXPECT_EQ(int(error), 802);
    // Only that there is an inner code is checked, not which one.
    EXPECT_NE(Inner(error), 0);
    EXPECT_FALSE(mUser->IsConnected());
}

}  // namespace
}  // namespace Quarn
