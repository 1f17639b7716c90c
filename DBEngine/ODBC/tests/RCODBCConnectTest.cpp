#include "DBEngine/ODBC/RCODBCConnect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/tests/SQLPeers.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "HBAM/File/HBFile.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {
namespace {

using HostedTest::HostedFileFixture;
using SecureFile::U;

// A host whose driver layer lists a data source "maria" on the test's MariaDB database, and
// a guest of it logged in to "Contacts"; the SQL server has an account of the test's own.
class HostedODBC : public HostedFileFixture {
protected:
    void SetUp() override {
        HostedFileFixture::SetUp();
        ASSERT_TRUE(mMaria.Ready());
        mAccount = mMaria.Name();
        mMaria.Client("CREATE USER '" + mAccount + "'@'127.0.0.1' IDENTIFIED BY 'right'");
        mMaria.Client("GRANT ALL ON " + mMaria.Name() + ".* TO '" + mAccount + "'@'127.0.0.1'");
        const std::string folder = mFolder + "/odbc";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/odbcinst.ini") << "[MariaDB]\nDriver=" QX_MARIADB_ODBC_DRIVER "\n";
        std::ofstream(folder + "/odbc.ini") << "[maria]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=" << mMaria.Port()
                                            << "\nDATABASE=" << mMaria.Name() << "\n";
        const uint16_t port = StartHost({"--odbc-ini", folder + "/odbc.ini"});
        UniversalPath contacts;
        MakePathFromNetAddress(contacts, Address(port), -1, U("Contacts"));
        ASSERT_EQ(0, int(mGuest.OpenFileUser(mUser, contacts, nullptr, Login("alice", "pw"), 0)));
        HBFile* storage = mUser->GetDatabaseFile()->GetStorageFile();
        ASSERT_TRUE(storage && storage->mConnection);
        mLink = storage->mConnection;
    }
    void TearDown() override {
        if (mUser) {
            EXPECT_EQ(0, int(mGuest.CloseFileUser(mUser)));
        }
        HostedFileFixture::TearDown();
        mMaria.Client("DROP USER IF EXISTS '" + mAccount + "'@'127.0.0.1'");
    }
    QXODBC::Authentication Account(const std::string& name, const std::string& password) const {
        QXODBC::Authentication login;
        login.mAccount = U(name.c_str());
        login.mPassword = U(password.c_str());
        return login;
    }

    SQLPeers::MariaDBDatabase mMaria;
    std::string mAccount;
    DBSession mGuest{Login("alice", "pw")};
    RefCountedObjPtr<DBFileUser> mUser;
    RCConnection* mLink = nullptr;
};

TEST_F(HostedODBC, AConnectionThroughTheHostReportsTheServer) {
    QXODBC::ODBCConnection connection;
    ASSERT_EQ(0, int(connection.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    EXPECT_NE(connection.GetRemoteId(), 0u);
    EXPECT_EQ(connection.GetDBMSType(), QXODBC::ODBCConnection::kMySQL);
    EXPECT_EQ(connection.GetQuoteCharacter(), '`');
    EXPECT_TRUE(connection.GetCapability(0));  // the server has DAYOFWEEK
    const std::string version = HostedFileFixture::Std(connection.GetServerVersion());
    EXPECT_EQ(version.substr(0, 5), mMaria.Client("SELECT VERSION()").substr(0, 5));
    EXPECT_EQ(QXODBC::CountHostedConnections(), 0u);  // this process hosts none
}

// The host lends no credentials, loads no driver a guest names and serves only logged-in
// sessions; the server's own refusal reaches the guest as 9.
TEST_F(HostedODBC, TheHostRefusesWhatItMayNotDoForAGuest) {
    const struct {
        const char* source;
        std::string account;
        const char* password;
        bool fileDSN;
        int error;
    } cases[] = {
        {"maria", mAccount, "wrong", false, 9},
        {"maria", "", "", false, 212},
        {"other", mAccount, "right", false, 1404},
        {"DRIVER=" QX_MARIADB_ODBC_DRIVER ";SERVER=127.0.0.1", mAccount, "right", false, 1404},
        {"maria", mAccount, "right", true, 1404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + std::string(" ") + c.account);
        QXODBC::ODBCConnection connection;
        EXPECT_EQ(c.error, int(connection.Connect(mUser.Get(), U(c.source), Account(c.account, c.password), c.fileDSN,
                                                  true)));
        EXPECT_EQ(connection.GetRemoteId(), 0u);
    }
    // A session of this guest's that logged in to nothing, over the same link.
    DBSession other(Login("alice", "pw"));
    RCODBCConnect call(*mLink);
    call.mSessionID = other.GetID();
    RCODBCConnect::Answer answer;
    EXPECT_EQ(9, int(call.Call(mUser->GetDatabaseFile()->GetRemoteHostVersion(), U("maria"), U(mAccount.c_str()),
                               U("right"), false, true, answer)));
    EXPECT_EQ(answer.mRemoteId, 0u);
}

TEST_F(HostedODBC, AnIdAnswersOnlyTheSessionThatOpenedItAndUntilItIsDisconnected) {
    QXODBC::ODBCConnection connection;
    ASSERT_EQ(0, int(connection.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    const uint32_t id = connection.GetRemoteId();
    DBSession other(Login("alice", "pw"));
    const struct {
        uint32_t session;
        uint32_t id;
        uint16_t command;
        int error;
    } cases[] = {
        {mGuest.GetID(), id, RCODBCCommand::kAutoCommitOff, 0},
        {mGuest.GetID(), id, RCODBCCommand::kRollback, 0},
        {mGuest.GetID(), id, RCODBCCommand::kCommit, 0},
        {mGuest.GetID(), id, RCODBCCommand::kAutoCommitOn, 0},
        {mGuest.GetID(), id, 9, 4},
        {other.GetID(), id, RCODBCCommand::kCommit, 5},
        {other.GetID(), id, RCODBCCommand::kDisconnect, 5},
        {mGuest.GetID(), id + 1000, RCODBCCommand::kCommit, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        RCODBCCommand call(*mLink);
        call.mSessionID = c.session;
        EXPECT_EQ(c.error, int(call.Call(c.id, c.command)));
    }
    EXPECT_EQ(0, int(connection.Disconnect(true, false)));
    RCODBCCommand again(*mLink);
    again.mSessionID = mGuest.GetID();
    EXPECT_EQ(5, int(again.Call(id, RCODBCCommand::kDisconnect)));
    // The server saw the guest's session end.
    EXPECT_EQ(mMaria.Client("SELECT COUNT(*) FROM information_schema.processlist WHERE user = '" + mAccount + "'"),
              "0\x02");
}

}  // namespace
}  // namespace Quarn
