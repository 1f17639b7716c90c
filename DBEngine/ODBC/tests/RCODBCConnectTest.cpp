#include "DBEngine/ODBC/RCODBCConnect.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"
#include "DBEngine/ODBC/tests/QueryRows.h"
#include "DBEngine/ODBC/tests/SQLPeers.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/RCLogout.h"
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
        // File data sources: one the host serves, and those it must not.
        const std::string files = folder + "/filedsn";
        std::filesystem::create_directories(files);
        std::ostringstream server;
        server << "SERVER=127.0.0.1\nPORT=" << mMaria.Port() << "\nDATABASE=" << mMaria.Name() << "\n";
        std::ofstream(files + "/maria.dsn") << "[ODBC]\nDRIVER=MariaDB\n" << server.str();
        std::ofstream(files + "/.hidden.dsn") << "[ODBC]\nDRIVER=MariaDB\n" << server.str();
        std::ofstream(files + "/library.dsn") << "[ODBC]\nDRIVER=" QX_MARIADB_ODBC_DRIVER "\n" << server.str();
        std::ofstream(files + "/lending.dsn") << "[ODBC]\nDRIVER=MariaDB\n" << server.str() << "UID=" << mAccount
                                              << "\nPWD=right\n";
        std::ofstream(files + "/unknown.dsn") << "[ODBC]\nDRIVER=NoSuchDriver\n" << server.str();
        mHostPort = StartHost({"--odbc-ini", folder + "/odbc.ini", "--odbc-filedsn-dir", files});
        UniversalPath contacts;
        MakePathFromNetAddress(contacts, Address(mHostPort), -1, U("Contacts"));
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
    // A connection made here, in this process, through the same driver to the same database.
    DBError ConnectHere(QXODBC::UnixODBCConnection& here) const {
        const std::string source = "DRIVER=" QX_MARIADB_ODBC_DRIVER ";SERVER=127.0.0.1;PORT=" + mMaria.Port() +
                                   ";DATABASE=" + mMaria.Name();
        return here.Connect(nullptr, U(source.c_str()), Account(mAccount, "right"), false, true);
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
    uint16_t mHostPort = 0;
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
    // The host set the session up for the guest: strict, as a local connection is.
    auto query = connection.NewQuery(false);
    ASSERT_EQ(0, int(query->ExecuteDirect(U("SELECT @@SESSION.sql_mode"), -1)));
    EXPECT_EQ(ODBCTest::Rows(*query), "STRICT_ALL_TABLES\x02");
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
        {"maria.dsn", mAccount, "right", false, 1404},
        {"maria.dsn", "", "", true, 212},
        {"missing.dsn", mAccount, "right", true, 1404},
        {".hidden.dsn", mAccount, "right", true, 1404},
        {"../filedsn/maria.dsn", mAccount, "right", true, 1404},
        {"library.dsn", mAccount, "right", true, 1404},
        {"lending.dsn", mAccount, "right", true, 1404},
        {"unknown.dsn", mAccount, "right", true, 1404},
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

// A file data source the host offers by its plain name connects as a listed one does, with
// the guest's own login and the session set up for its server.
TEST_F(HostedODBC, AFileDataSourceTheHostOffersConnectsWithTheGuestsLogin) {
    QXODBC::ODBCConnection connection;
    const DBError refused = connection.Connect(mUser.Get(), U("maria.dsn"), Account(mAccount, "wrong"), true, true);
    ASSERT_EQ(9, int(refused)) << HostedFileFixture::Std(ErrorString(refused).mString);
    ASSERT_EQ(0, int(connection.Connect(mUser.Get(), U("maria.dsn"), Account(mAccount, "right"), true, true)));
    EXPECT_NE(connection.GetRemoteId(), 0u);
    EXPECT_EQ(connection.GetDBMSType(), QXODBC::ODBCConnection::kMySQL);
    auto query = connection.NewQuery(false);
    ASSERT_EQ(0, int(query->ExecuteDirect(U("SELECT CURRENT_USER(), DATABASE(), @@SESSION.sql_mode"), -1)));
    EXPECT_EQ(ODBCTest::Rows(*query), mAccount + "@127.0.0.1\x01" + mMaria.Name() + "\x01STRICT_ALL_TABLES\x02");
}

// A folder of file data sources is an absolute folder beside a configuration of the host's.
TEST_F(HostedODBC, AHostStartsOnlyWithAUsableFileDataSourceFolder) {
    const std::string ini = mFolder + "/odbc/odbc.ini", files = mFolder + "/odbc/filedsn";
    std::filesystem::create_directories(mFolder + "/no;such");  // a folder that would end the value
    const struct {
        std::vector<std::string> options;
        bool starts;
    } cases[] = {
        {{"--odbc-ini", ini, "--odbc-filedsn-dir", files}, true},
        {{"--odbc-filedsn-dir", files}, false},
        {{"--odbc-ini", ini, "--odbc-filedsn-dir", "odbc/filedsn"}, false},
        {{"--odbc-ini", ini, "--odbc-filedsn-dir", files + "/maria.dsn"}, false},
        {{"--odbc-ini", ini, "--odbc-filedsn-dir", mFolder + "/no;such"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--file", std::filesystem::path(FullName("Invoices.qx7")).string()});
        TestHost::HostProcess host;
        EXPECT_EQ(host.StartOnFreePort(sCertificates / "ours", arguments) != 0, c.starts);
        host.Stop();
    }
}

// The host's waits between connect attempts are whole seconds, at most eight of at most an
// hour, or none; and only for a host that offers data sources.
TEST_F(HostedODBC, AHostStartsOnlyWithUsableConnectWaits) {
    const std::string ini = mFolder + "/odbc/odbc.ini";
    const struct {
        std::vector<std::string> options;
        bool starts;
    } cases[] = {
        {{"--odbc-ini", ini, "--odbc-connect-waits", "1,2"}, true},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "none"}, true},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "0"}, true},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "1,2,3,4,5,6,7,3600"}, true},
        {{"--odbc-connect-waits", "1,2"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", ""}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "1,,2"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "1,"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "-1"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "+1"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "3601"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "1,2,3,4,5,6,7,8,9"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "5s"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "none,1"}, false},
        {{"--odbc-ini", ini, "--odbc-connect-waits", "1", "--odbc-connect-waits", "2"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& option : c.options) shown += option + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--file", std::filesystem::path(FullName("Invoices.qx7")).string()});
        TestHost::HostProcess host;
        EXPECT_EQ(host.StartOnFreePort(sCertificates / "ours", arguments) != 0, c.starts);
        host.Stop();
    }
}

// A data source that answers a connect with a lost connection (PostgreSQL's missing
// database) is tried once more after each of the host's waits, as the server's log counts.
TEST_F(HostedODBC, TheHostWaitsAsItsOptionSaysBetweenConnectAttempts) {
    SQLPeers::PostgresDatabase pg;
    ASSERT_TRUE(pg.Ready());
    const std::string missing = pg.Name() + "_missing";
    const std::string log = SQLPeers::Peers::Get().Value("dir") + "/pg/log";
    auto attempts = [&] {
        std::ifstream in(log);
        const std::string line = "database \"" + missing + "\" does not exist";
        int count = 0;
        for (std::string text; std::getline(in, text);) count += text.find(line) != std::string::npos;
        return count;
    };
    const std::string folder = mFolder + "/odbc-pg";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/odbcinst.ini") << "[PostgreSQL]\nDriver=" QX_PSQL_ODBC_DRIVER "\n";
    std::ofstream(folder + "/odbc.ini") << "[missing]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" << pg.Port()
                                        << "\nDatabase=" << missing << "\n";
    const struct {
        const char* waits;
        int attempts;
    } cases[] = {{"0,0", 3}, {"none", 1}, {"0,0,0,0,0,0,0,0", 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waits);
        const uint16_t port = StartHost({"--odbc-ini", folder + "/odbc.ini", "--odbc-connect-waits", c.waits});
        ASSERT_NE(port, 0);
        UniversalPath contacts;
        MakePathFromNetAddress(contacts, Address(port), -1, U("Contacts"));
        DBSession guest(Login("alice", "pw"));
        RefCountedObjPtr<DBFileUser> user;
        ASSERT_EQ(0, int(guest.OpenFileUser(user, contacts, nullptr, Login("alice", "pw"), 0)));
        const int before = attempts();
        QXODBC::ODBCConnection connection;
        EXPECT_EQ(1413, int(connection.Connect(user.Get(), U("missing"), Account(pg.User(), ""), false, true)));
        EXPECT_EQ(attempts() - before, c.attempts);
        EXPECT_EQ(0, int(guest.CloseFileUser(user)));
    }
}

// While one connect of a guest's link is in the host's waits, another on that link gets a
// single attempt and its answer: a guest ties up one host thread that way, not many.
TEST_F(HostedODBC, OneConnectALinkWaitsOthersOnItTryOnce) {
    SQLPeers::PostgresDatabase pg;
    ASSERT_TRUE(pg.Ready());
    const std::string missing = pg.Name() + "_missing";
    const std::string log = SQLPeers::Peers::Get().Value("dir") + "/pg/log";
    auto attempts = [&] {
        std::ifstream in(log);
        const std::string line = "database \"" + missing + "\" does not exist";
        int count = 0;
        for (std::string text; std::getline(in, text);) count += text.find(line) != std::string::npos;
        return count;
    };
    const std::string folder = mFolder + "/odbc-pg";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/odbcinst.ini") << "[PostgreSQL]\nDriver=" QX_PSQL_ODBC_DRIVER "\n";
    std::ofstream(folder + "/odbc.ini") << "[missing]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" << pg.Port()
                                        << "\nDatabase=" << missing << "\n";
    const uint16_t port = StartHost({"--odbc-ini", folder + "/odbc.ini", "--odbc-connect-waits", "2,2,2,2"});
    ASSERT_NE(port, 0);
    UniversalPath contacts;
    MakePathFromNetAddress(contacts, Address(port), -1, U("Contacts"));
    DBSession guest(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> user;
    ASSERT_EQ(0, int(guest.OpenFileUser(user, contacts, nullptr, Login("alice", "pw"), 0)));
    const int before = attempts();
    int waited = 0;
    std::thread first([&] {
        QXODBC::ODBCConnection connection;
        waited = int(connection.Connect(user.Get(), U("missing"), Account(pg.User(), ""), false, true));
    });
    for (int i = 0; i < 600 && attempts() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QXODBC::ODBCConnection second;
    EXPECT_EQ(1413, int(second.Connect(user.Get(), U("missing"), Account(pg.User(), ""), false, true)));
    first.join();
    EXPECT_EQ(waited, 1413);
    // Five attempts of the one that waited, one of the other.
    EXPECT_EQ(attempts() - before, 6);
    // Once the first is done, a connect on the link waits again.
    const int again = attempts();
    EXPECT_EQ(1413, int(second.Connect(user.Get(), U("missing"), Account(pg.User(), ""), false, true)));
    EXPECT_EQ(attempts() - again, 5);
    EXPECT_EQ(0, int(guest.CloseFileUser(user)));
}

// A guest that dies while its connect waits on the host between attempts: the wait ends
// once the guest's link is dropped, without a further attempt, not after the hour.
TEST_F(HostedODBC, AConnectsWaitsEndWhenItsGuestDies) {
    SQLPeers::PostgresDatabase pg;
    ASSERT_TRUE(pg.Ready());
    const std::string missing = pg.Name() + "_missing";
    const std::string log = SQLPeers::Peers::Get().Value("dir") + "/pg/log";
    auto attempts = [&] {
        std::ifstream in(log);
        const std::string line = "database \"" + missing + "\" does not exist";
        int count = 0;
        for (std::string text; std::getline(in, text);) count += text.find(line) != std::string::npos;
        return count;
    };
    auto ask = [](TestHost::HostProcess& process, const std::string& line) {
        const std::string sent = line + "\n";
        std::string answer;
        if (::write(process.input, sent.data(), sent.size()) != ssize_t(sent.size()) || !process.ReadLine(answer))
            return std::string("no answer");
        return answer;
    };
    const std::string folder = mFolder + "/odbc-pg";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/odbcinst.ini") << "[PostgreSQL]\nDriver=" QX_PSQL_ODBC_DRIVER "\n";
    std::ofstream(folder + "/odbc.ini") << "[missing]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" << pg.Port()
                                        << "\nDatabase=" << missing << "\n";
    std::vector<std::string> options{"--odbc-ini", folder + "/odbc.ini", "--odbc-connect-waits", "3600"};
    options.insert(options.end(), kShortKeepAlive.begin(), kShortKeepAlive.end());
    const uint16_t port = StartHost(options);
    ASSERT_NE(port, 0);
    TestHost::HostProcess& host = *mHosts.back();
    const int before = attempts();
    auto guest = StartGuest(port, "Contacts", kShortKeepAlive);
    ASSERT_EQ(guest->firstLine, "open");
    const std::string command = "odbc missing " + pg.User() + " x\n";
    ASSERT_EQ(::write(guest->input, command.data(), command.size()), ssize_t(command.size()));
    std::string waiting;
    for (int i = 0; i < 600 && (waiting = ask(host, "odbc-waits")) != "odbc-waits 1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(waiting, "odbc-waits 1");
    // The host counts the connect as waiting before its first attempt is made: wait for the
    // server to have logged that attempt.
    for (int i = 0; i < 600 && attempts() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(attempts() - before, 1);
    ::kill(guest->pid, SIGKILL);
    ::waitpid(guest->pid, nullptr, 0);
    guest->pid = -1;
    for (int i = 0; i < 600 && (waiting = ask(host, "odbc-waits")) != "odbc-waits 0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waiting, "odbc-waits 0");
    EXPECT_EQ(attempts() - before, 1);
    EXPECT_EQ(ask(host, "odbc"), "odbc 0");
}

// A data source the host would log in to with a password of its own is never served.
TEST_F(HostedODBC, AHostWhoseDataSourcesHoldAPasswordDoesNotStart) {
    const struct {
        const char* line;
        bool starts;
    } cases[] = {{"PWD=secret", false}, {"Password = secret", false}, {"pwd=", false}, {" PassWord\t=x", false},
                 {"OPTION=3", true}};
    for (const auto& [line, starts] : cases) {
        SCOPED_TRACE(line);
        const std::string ini = mFolder + "/odbc/lending.ini";
        std::ofstream(ini) << "[maria]\nDriver=MariaDB\nUID=" << mAccount << "\n" << line << "\n";
        TestHost::HostProcess host;
        std::vector<std::string> arguments{"--odbc-ini", ini, "--file", std::filesystem::path(FullName("Invoices.qx7")).string()};
        EXPECT_EQ(host.StartOnFreePort(sCertificates / "ours", arguments) != 0, starts);
        host.Stop();
    }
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

// A guest's logout ends the connections it opened, and only those.
TEST_F(HostedODBC, ALogoutEndsOnlyThatGuestsConnections) {
    UniversalPath contacts;
    MakePathFromNetAddress(contacts, Address(mHostPort), -1, U("Contacts"));
    DBSession second(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> secondUser;
    ASSERT_EQ(0, int(second.OpenFileUser(secondUser, contacts, nullptr, Login("alice", "pw"), 0)));
    QXODBC::ODBCConnection mine, theirs;
    ASSERT_EQ(0, int(mine.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    ASSERT_EQ(0, int(theirs.Connect(secondUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    const std::string sessions =
        "SELECT COUNT(*) FROM information_schema.processlist WHERE user = '" + mAccount + "'";
    ASSERT_EQ(mMaria.Client(sessions), "2\x02");

    RCLogout::Call(*mUser);
    // The server learns of the ended session from the driver's goodbye, a moment later.
    for (int i = 0; i < 200 && mMaria.Client(sessions) != "1\x02"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mMaria.Client(sessions), "1\x02");
    auto query = theirs.NewQuery(false);
    ASSERT_EQ(0, int(query->ExecuteDirect(U("SELECT 7"), -1)));
    EXPECT_EQ(ODBCTest::Rows(*query), "7\x02");
    EXPECT_EQ(0, int(theirs.Disconnect(true, false)));
    EXPECT_EQ(0, int(second.CloseFileUser(secondUser)));
}

// A guest killed with connections open on the host: the host's sweep ends them once the
// guest's link is seen down, and only them.
TEST_F(HostedODBC, TheSweepAfterAKilledGuestEndsOnlyItsConnections) {
    auto ask = [](TestHost::HostProcess& process, const std::string& line) {
        const std::string sent = line + "\n";
        std::string answer;
        if (::write(process.input, sent.data(), sent.size()) != ssize_t(sent.size()) || !process.ReadLine(answer))
            return std::string("no answer");
        return answer;
    };
    // A host that drops a silent guest after seconds, not minutes: a killed guest's link
    // waits for its reconnection until then.
    std::vector<std::string> options{"--odbc-ini", mFolder + "/odbc/odbc.ini"};
    options.insert(options.end(), kShortKeepAlive.begin(), kShortKeepAlive.end());
    const uint16_t port = StartHost(options);
    ASSERT_NE(port, 0);
    TestHost::HostProcess& host = *mHosts.back();
    auto first = StartGuest(port, "Contacts", kShortKeepAlive);
    auto second = StartGuest(port, "Contacts", kShortKeepAlive);
    ASSERT_EQ(first->firstLine, "open");
    ASSERT_EQ(second->firstLine, "open");
    const std::string connect = "odbc maria " + mAccount + " right";
    EXPECT_EQ(ask(*first, connect), "odbc 0");
    EXPECT_EQ(ask(*first, connect), "odbc 0");
    EXPECT_EQ(ask(*second, connect), "odbc 0");
    const std::string sessions =
        "SELECT COUNT(*) FROM information_schema.processlist WHERE user = '" + mAccount + "'";
    EXPECT_EQ(mMaria.Client(sessions), "3\x02");
    EXPECT_EQ(ask(host, "odbc"), "odbc 3");

    ::kill(first->pid, SIGKILL);
    ::waitpid(first->pid, nullptr, 0);
    first->pid = -1;
    // The host's upkeep sweeps once a second after the link is dropped.
    std::string count;
    for (int i = 0; i < 600 && (count = ask(host, "odbc")) != "odbc 1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count, "odbc 1");
    for (int i = 0; i < 200 && mMaria.Client(sessions) != "1\x02"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mMaria.Client(sessions), "1\x02");
    // The other guest goes on connecting.
    EXPECT_EQ(ask(*second, connect), "odbc 0");
    EXPECT_EQ(ask(host, "odbc"), "odbc 2");
}

// Statements and catalog calls through the host read back as the same calls made here,
// in this process, through the same driver.
TEST_F(HostedODBC, StatementsThroughTheHostReadAsTheSameStatementsInProcess) {
    mMaria.Client("CREATE TABLE t (id INT, i BIGINT, d DECIMAL(20,6), f DOUBLE, b BIT(1), s VARCHAR(40), dt DATE, "
                  "tm TIME, ts DATETIME(6), bin VARBINARY(4)) CHARACTER SET utf8mb4");
    mMaria.Client("INSERT INTO t VALUES (1, -9223372036854775808, 12345678901234.123456, 1.5e300, b'1', "
                  "'\U0001F600 caf\u00e9 it''s x', '2020-02-29', '12:34:56', '2020-01-02 03:04:05.123456', "
                  "x'00ff41'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
                  "(3, 0, -0.000001, -2.5, b'0', '', '1000-01-01', '00:00:00', '1999-12-31 23:59:59.5', '')");
    QXODBC::ODBCConnection hosted;
    ASSERT_EQ(0, int(hosted.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    QXODBC::UnixODBCConnection here;
    ASSERT_EQ(0, int(ConnectHere(here)));
    const struct {
        const char* sql;
        long limit;
        long rows;
    } statements[] = {
        {"SELECT id, i, d, f, b, s, dt, tm, ts, bin FROM t ORDER BY id", -1, 3},
        {"SELECT id, s FROM t ORDER BY id", 0, 0},
        {"SELECT id, s FROM t ORDER BY id", 1000, 3},
        {"SELECT id, s FROM t ORDER BY id", 2, 2},
        {"SELECT id FROM t WHERE s = 'it''s \\\\ x' OR s LIKE '%caf%'", -1, 1},
        {"UPDATE t SET i = i WHERE id = 0", -1, 0},
    };
    for (const auto& c : statements) {
        SCOPED_TRACE(c.sql + std::string(" ") + std::to_string(c.limit));
        auto remote = hosted.NewQuery(false);
        auto local = here.NewQuery(false);
        ASSERT_EQ(0, int(remote->ExecuteDirect(U(c.sql), c.limit)));
        ASSERT_EQ(0, int(local->ExecuteDirect(U(c.sql), c.limit)));
        ASSERT_EQ(remote->GetColumnCount(), local->GetColumnCount());
        for (int16_t column = 0; column < local->GetColumnCount(); ++column) {
            EXPECT_EQ(Std(remote->GetColumnName(column)), Std(local->GetColumnName(column)));
            EXPECT_EQ(remote->GetColumnDBDataType(column), local->GetColumnDBDataType(column));
            EXPECT_EQ(remote->GetColumnType(column), local->GetColumnType(column));
        }
        const std::string rows = ODBCTest::Rows(*remote);
        EXPECT_EQ(rows, ODBCTest::Rows(*local));
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\x02'), c.rows);
    }
    // The catalog through the host as here.
    auto remote = hosted.NewQuery(false);
    auto local = here.NewQuery(false);
    const unistring db = U(mMaria.Name().c_str());
    ASSERT_EQ(0, int(remote->Columns(db, unistring(), U("t"), unistring())));
    ASSERT_EQ(0, int(local->Columns(db, unistring(), U("t"), unistring())));
    EXPECT_EQ(ODBCTest::Rows(*remote), ODBCTest::Rows(*local));
    // A driver's message comes back with its text.
    const DBError error = remote->ExecuteDirect(U("SELECT * FROM nosuchtable"), -1);
    EXPECT_EQ(int(error), 1408);
    EXPECT_NE(ODBCTest::UTF8(ErrorString(error).mString).find("nosuchtable"), std::string::npos);
    EXPECT_FALSE(remote->NextRow());
}

// A table's column description through the host reads as the same description made here,
// corrections and defaults included.
TEST_F(HostedODBC, AColumnDescriptionThroughTheHostReadsAsInProcess) {
    mMaria.Client("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20) NOT NULL DEFAULT 'a''b', "
                  "f DOUBLE DEFAULT 1.5, b BIT(1), bin VARBINARY(4), n INT)");
    QXODBC::ODBCConnection hosted;
    ASSERT_EQ(0, int(hosted.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    QXODBC::UnixODBCConnection here;
    ASSERT_EQ(0, int(ConnectHere(here)));
    const unistring db = U(mMaria.Name().c_str());
    auto remote = hosted.NewQuery(false);
    auto local = here.NewQuery(false);
    ASSERT_EQ(0, int(remote->ColumnInfoOnly(db, unistring(), U("t"))));
    ASSERT_EQ(0, int(local->ColumnInfoOnly(db, unistring(), U("t"))));
    EXPECT_EQ(remote->GetColumnCount(), 6);
    EXPECT_EQ(ODBCTest::Description(*remote), ODBCTest::Description(*local));
    EXPECT_EQ(ODBCTest::Described(*remote), "id\x01" "0\x01\x01" "1\x02" "s\x01" "0\x01" "a'b\x01" "0\x02"
                                            "f\x01" "1\x01" "1.5\x01" "0\x02" "b\x01" "1\x01\x01" "0\x02"
                                            "bin\x01" "1\x01\x01" "0\x02" "n\x01" "1\x01\x01" "0\x02");
    EXPECT_FALSE(remote->NextRow());
}

// A prepared statement's values reach the server as they are, and an output parameter's
// value comes back, through the host as here.
TEST_F(HostedODBC, PreparedStatementsCarryTheirValuesAndOutputParameters) {
    mMaria.Client("CREATE TABLE t (id INT, s VARCHAR(40)) CHARACTER SET utf8mb4");
    mMaria.Client("CREATE PROCEDURE twice(IN a VARCHAR(20), IN b INT, OUT c VARCHAR(40)) SET c = CONCAT(a, '/', b * 2)");
    QXODBC::ODBCConnection hosted;
    ASSERT_EQ(0, int(hosted.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    QXODBC::UnixODBCConnection here;
    ASSERT_EQ(0, int(ConnectHere(here)));
    const std::string odd = "it's \\ \"x\" caf\u00e9 \U0001F600";
    int id = 0;
    for (QXODBC::ODBCConnection* connection : {static_cast<QXODBC::ODBCConnection*>(&hosted),
                                               static_cast<QXODBC::ODBCConnection*>(&here)}) {
        SCOPED_TRACE(connection == &hosted ? "through the host" : "here");
        auto query = connection->NewQuery(false);
        const std::string number = std::to_string(++id);
        ASSERT_EQ(0, int(query->PrepareAndExecute(U("INSERT INTO t VALUES (?, ?)"),
                                                  {ODBCTest::FromUTF8(number), ODBCTest::FromUTF8(odd)})));
        EXPECT_EQ(mMaria.Client("SELECT s = " + std::string("CONVERT(UNHEX('") + [&] {
                      std::string hex;
                      for (unsigned char c : odd) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
                      return hex;
                  }() + "') USING utf8mb4) FROM t WHERE id = " + number),
                  "1\x02");
        // Fewer values than markers: the rest are output parameters.
        ASSERT_EQ(0, int(query->PrepareAndExecute(U("CALL twice(?, ?, ?)"), {U("a'b\\"), U("21")})));
        unistring value;
        bool null = false;
        EXPECT_TRUE(query->GetOutputParameterAsUnistring(2, value, &null));
        EXPECT_FALSE(null);
        EXPECT_EQ(ODBCTest::UTF8(value), "a'b\\/42");
        for (int16_t input : {0, 1, 3}) {
            EXPECT_FALSE(query->GetOutputParameterAsUnistring(input, value, &null));
            EXPECT_TRUE(null);
        }
        // A prepared SELECT reads its rows.
        ASSERT_EQ(0, int(query->PrepareAndExecute(U("SELECT id FROM t WHERE s = ? ORDER BY id"),
                                                  {ODBCTest::FromUTF8(odd)})));
        EXPECT_EQ(ODBCTest::Rows(*query), connection == &hosted ? "1\x02" : "1\x02" "2\x02");
    }
}

// A procedure that returns rows and then sets its output parameter: the driver gives the
// value only once the result sets were run through, through the host as here.
TEST_F(HostedODBC, OutputValuesGivenAfterTheResultSetsComeBack) {
    QXODBC::ODBCConnection hosted;
    ASSERT_EQ(0, int(hosted.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    QXODBC::UnixODBCConnection here;
    ASSERT_EQ(0, int(ConnectHere(here)));
    // Made over a driver connection: the server's own client would split the body at its
    // semicolons.
    ASSERT_EQ(0, int(here.NewQuery(false)->ExecuteDirect(
                     U("CREATE PROCEDURE rows_then(IN n INT, OUT c VARCHAR(20)) "
                       "BEGIN SELECT 1 UNION ALL SELECT 2; SET c = CONCAT('after ', n); END"),
                     -1)));
    for (QXODBC::ODBCConnection* connection : {static_cast<QXODBC::ODBCConnection*>(&hosted),
                                               static_cast<QXODBC::ODBCConnection*>(&here)}) {
        SCOPED_TRACE(connection == &hosted ? "through the host" : "here");
        auto query = connection->NewQuery(false);
        ASSERT_EQ(0, int(query->PrepareAndExecute(U("CALL rows_then(?, ?)"), {U("5")})));
        EXPECT_EQ(ODBCTest::Rows(*query), "1\x02" "2\x02");
        unistring value;
        bool null = true;
        EXPECT_TRUE(query->GetOutputParameterAsUnistring(1, value, &null));
        EXPECT_FALSE(null);
        EXPECT_EQ(ODBCTest::UTF8(value), "after 5");
        // The query runs a next statement as usual.
        ASSERT_EQ(0, int(query->ExecuteDirect(U("SELECT 3"), -1)));
        EXPECT_EQ(ODBCTest::Rows(*query), "3\x02");
    }
}

// A statement whose rows fill whole replies and whose later result fails with a long
// message: every reply keeps room for the message and its code, so the failure and its text
// come back through the host as here, never a garbled or successful answer.
TEST_F(HostedODBC, ALongMessageAfterRowsThatFillWholeRepliesComesBackWithItsCode) {
    QXODBC::ODBCConnection hosted;
    ASSERT_EQ(0, int(hosted.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    QXODBC::UnixODBCConnection here;
    ASSERT_EQ(0, int(ConnectHere(here)));
    // The server's message names the refused value and the long names of its table and
    // column: longer than what a reply with a whole chunk has left over otherwise.
    const std::string message(100, 'm');
    const std::string table(64, 't'), column(64, 'c');
    mMaria.Client("CREATE TABLE " + table + " (" + column + " INT)");
    ASSERT_EQ(0, int(here.NewQuery(false)->ExecuteDirect(
                     U(("CREATE PROCEDURE rows_then_fail() BEGIN "
                        "SELECT seq, REPEAT('r', 300) FROM seq_1_to_400; "
                        "INSERT INTO " + table + " VALUES (REPEAT('m', 2000)); END").c_str()),
                     -1)));
    // Here the failure comes once the rest of the results is run; through the host, with the
    // statement's answer.
    DBError errors[2];
    errors[0] = hosted.NewQuery(false)->ExecuteDirect(U("CALL rows_then_fail()"), -1);
    auto local = here.NewQuery(false);
    ASSERT_EQ(0, int(local->ExecuteDirect(U("CALL rows_then_fail()"), -1)));
    int rows = 0;
    while (local->NextRow()) ++rows;
    EXPECT_EQ(rows, 400);
    errors[1] = local->FinishResults();
    std::string texts[2];
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "through the host" : "here");
        EXPECT_EQ(int(errors[side]), 1408);
        texts[side] = ODBCTest::UTF8(ErrorString(errors[side]).mString);
        EXPECT_NE(texts[side].find(message), std::string::npos) << texts[side];
    }
    EXPECT_EQ(texts[0], texts[1]);
}

// Texts holding NULs anywhere, also across the layer's read buffers, come back whole
// through the host as here: the driver's own conversion would stop at the first NUL.
TEST_F(HostedODBC, TextsHoldingNulsReadBackWhole) {
    mMaria.Client("CREATE TABLE t (id INT, s LONGTEXT) CHARACTER SET utf8mb4");
    auto text = [](std::initializer_list<std::string> pieces) {
        std::string bytes;
        for (const std::string& piece : pieces) bytes += piece;
        return bytes;
    };
    const std::string nul(1, '\0');
    std::string across(4095, 'x');
    across += nul + std::string(5000, 'y') + nul + "\u00e9";
    std::string wide;
    for (int i = 0; i < 3000; ++i) wide += "\u00e9" + nul;
    const std::vector<std::string> values{text({"a", nul, "b"}), nul, text({nul, nul, "x"}), text({"x", nul}),
                                          text({"\u00e9", nul, "\U0001F600"}), across, wide, ""};
    std::string expected;
    for (size_t i = 0; i < values.size(); ++i) {
        std::string hex;
        for (unsigned char c : values[i]) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
        mMaria.Client("INSERT INTO t VALUES (" + std::to_string(i) + ", CONVERT(UNHEX('" + hex + "') USING utf8mb4))");
    }
    auto units = [](const std::string& bytes) {
        unistring out;
        for (size_t at = 0; at <= bytes.size();) {
            const size_t nul = std::min(bytes.find('\0', at), bytes.size());
            out += ODBCTest::FromUTF8(bytes.substr(at, nul - at));
            if (nul < bytes.size()) out.push_back(0);
            at = nul + 1;
        }
        return out;
    };
    QXODBC::ODBCConnection hosted;
    ASSERT_EQ(0, int(hosted.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    QXODBC::UnixODBCConnection here;
    ASSERT_EQ(0, int(ConnectHere(here)));
    EXPECT_TRUE(here.ReadsUTF8Results());
    for (QXODBC::ODBCConnection* connection : {static_cast<QXODBC::ODBCConnection*>(&hosted),
                                               static_cast<QXODBC::ODBCConnection*>(&here)}) {
        SCOPED_TRACE(connection == &hosted ? "through the host" : "here");
        auto query = connection->NewQuery(false);
        ASSERT_EQ(0, int(query->ExecuteDirect(U("SELECT id, s FROM t ORDER BY id"), -1)));
        size_t row = 0;
        for (; query->NextRow(); ++row) {
            ASSERT_LT(row, values.size());
            SCOPED_TRACE(row);
            bool null = true;
            const unistring value = query->GetColumnUnistringData(1, &null);
            EXPECT_FALSE(null);
            EXPECT_EQ(value.size(), units(values[row]).size());
            EXPECT_TRUE(value == units(values[row]));
        }
        EXPECT_EQ(row, values.size());
    }
}

// Commit and roll back on the host, seen from a second connection.
TEST_F(HostedODBC, CommitsAndRollbacksOnTheHostAreSeenFromAnotherConnection) {
    mMaria.Client("CREATE TABLE t (id INT) ENGINE=InnoDB");
    QXODBC::ODBCConnection hosted;
    ASSERT_EQ(0, int(hosted.Connect(mUser.Get(), U("maria"), Account(mAccount, "right"), false, true)));
    hosted.SetAutoCommitMode(0);
    auto query = hosted.NewQuery(false);
    ASSERT_EQ(0, int(query->ExecuteDirect(U("INSERT INTO t VALUES (1)"), -1)));
    EXPECT_EQ(mMaria.Client("SELECT COUNT(*) FROM t"), "0\x02");
    hosted.Commit(1);
    ASSERT_EQ(0, int(query->ExecuteDirect(U("INSERT INTO t VALUES (2)"), -1)));
    hosted.Commit(0);
    EXPECT_EQ(mMaria.Client("SELECT id FROM t"), "2\x02");
    hosted.SetAutoCommitMode(1);
    ASSERT_EQ(0, int(query->ExecuteDirect(U("INSERT INTO t VALUES (3)"), -1)));
    EXPECT_EQ(mMaria.Client("SELECT id FROM t ORDER BY id"), "2\x02" "3\x02");
}

}  // namespace
}  // namespace Quarn
