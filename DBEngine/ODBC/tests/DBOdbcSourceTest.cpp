// The external-source facade over real file references: which kind of source a reference
// gets, the file user's map of sources, and the connection protocol with its logins, on a
// local file and through a real host to real MariaDB and PostgreSQL servers.
#include "DBEngine/ODBC/DBOdbcSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLRowKeyMap.h"
#include "DBEngine/ODBC/SQLRowPredicates.h"
#include "DBEngine/ODBC/DBSQLDataSource.h"
#include "DBEngine/ODBC/SQLText.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/ODBC/tests/SQLPeers.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/tests/AccountFileTest.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/ODBC/tests/QueryRows.h"
#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include <optional>
#include <random>
#include <tuple>
#include <set>
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Text/TextBuffer.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Quarn {
namespace {

using SecureFile::U;

// The server's general log is one for every test of the run: a test that switches it on
// holds this lock (across the run's processes) until it has read what it logged, and reads
// only what was logged since it switched it on.
class GeneralLogWindow {
public:
    explicit GeneralLogWindow(const SQLPeers::MariaDBDatabase& server) : mServer(server) {
        const char* peers = std::getenv("QX_SQL_PEERS");
        const std::string path = std::string(peers && *peers ? peers : "/tmp") + "/general-log.lock";
        mFd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (mFd >= 0) (void)::flock(mFd, LOCK_EX);
        mServer.Client("SET GLOBAL log_output = 'TABLE'");
        mServer.Client("SET GLOBAL general_log = 1");
        mSince = mServer.Client("SELECT NOW(6)");
        if (!mSince.empty() && mSince.back() == '\x02') mSince.pop_back();
    }
    ~GeneralLogWindow() {
        Stop();
        if (mFd >= 0) ::close(mFd);
    }
    void Stop() {
        if (!mOn) return;
        mServer.Client("SET GLOBAL general_log = 0");
        mOn = false;
    }
    // The condition on mysql.general_log's rows this window logged.
    std::string Logged() const { return "event_time >= '" + mSince + "'"; }

private:
    const SQLPeers::MariaDBDatabase& mServer;
    int mFd = -1;
    bool mOn = true;
    std::string mSince;
};

std::string S(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(char(unit));
    return out;
}

UniversalPath SourcePath(const unistring& type, const char* name) {
    UniversalPath path;
    path.mType = type;
    path.mName = U(name);
    return path;
}

// What a reference of the test's files holds.
struct ReferenceSpec {
    const char* name;
    UniversalPath path;
    bool singleSignOn = false;
};

// Adds the references to the database file at path, as a session changes it; their keys.
std::vector<HBSerialKey<5>> AddReferences(const UniversalPath& where, const std::vector<ReferenceSpec>& specs) {
    std::vector<HBSerialKey<5>> keys;
    HBFile storage(where);
    EXPECT_TRUE(storage.Open(File::kReadWritePermission));
    {
        DBSession maker(uint32_t(900001));
        DBFile file(&storage);
        DBError made = 0;
        HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, made);
        EXPECT_EQ(int(made), 0);
        DBFileUser user(&maker, &file, cache);
        user.SetPrivileges(KNull, true);
        for (const ReferenceSpec& spec : specs) {
            DBFileReference reference(*user.GetFileRefCatalog());
            EXPECT_EQ(int(reference.Create(nullptr)), 0);
            EXPECT_EQ(int(reference.SetName(U(spec.name))), 0);
            EXPECT_TRUE(reference.SetUniversalPathList({spec.path}));
            EXPECT_EQ(int(reference.Commit(true, nullptr)), 0);
            HBSerialKey<5> key{std::in_place, 0};
            key = reference.GetKey();
            keys.push_back(key);
            if (spec.singleSignOn) {
                // The reference's ODBC flags: bit 0x20 asks for single sign-on.
                HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
                path.Concat(KFileReferences, KItems, key);
                HBPosition node(&storage, path);
                EXPECT_TRUE(node.Put(KODBCFlags, "\0\x20", 2));
                node.Disassociate();
            }
        }
    }
    EXPECT_TRUE(storage.Close());
    return keys;
}

// A session whose user answers the login prompts from a list (an empty list cancels) and
// is told the failed opens.
class PromptingSession : public DBSession {
public:
    using DBSession::DBSession;
    struct Prompt {
        int lastError;
        unsigned long kind;
        std::string type, name;
    };
    DBError Authenticate(const DBError& lastError, unsigned long kind, const UniversalPath& path,
                         DBAuthenticationInfo& login, unistring*&) override {
        mPrompts.push_back({int(lastError), kind, S(path.mType), S(path.mName)});
        if (mAnswers.empty()) return kCancelled;
        login.SetToUserNamePassword(U(mAnswers.front().first), U(mAnswers.front().second));
        mAnswers.pop_front();
        return 0;
    }
    DBError OpenFileUserFailed(const DBError& error, const HBAbstractKey&, const DBFileUser&,
                               RefCountedObjPtr<DBFileUser>&) override {
        mTold.push_back(int(error));
        return error;
    }
    static constexpr int kCancelled = 1;
    std::deque<std::pair<std::string, std::string>> mAnswers;
    std::vector<Prompt> mPrompts;
    std::vector<int> mTold;
};

std::vector<int> LastErrors(const std::vector<PromptingSession::Prompt>& prompts) {
    std::vector<int> out;
    for (const auto& prompt : prompts) out.push_back(prompt.lastError);
    return out;
}

// ---- on a local file ----

class ForeignDataSource : public SessionTest::AccountFileTest {
protected:
    void SetUp() override {
        SessionTest::AccountFileTest::SetUp();
        mPath = MakeAccountFile("Local.qx7");
        mKeys = AddReferences(mPath, {{"Other", SourcePath(U("file"), "Other.qx7")},
                                      {"Sales", SourcePath(UniversalPath::kType_Odbc, "sales")},
                                      {"Signed", SourcePath(UniversalPath::kType_Odbc, "sales"), true}});
        ASSERT_EQ(0, int(mSession.OpenFileUser(mUser, mPath, nullptr, SessionTest::Login("alice", "pw"), 0)));
    }
    void TearDown() override {
        if (mUser) {
            EXPECT_EQ(0, int(mSession.CloseFileUser(mUser)));
        }
        mUser = nullptr;
        SessionTest::AccountFileTest::TearDown();
    }
    // Rewrites a reference's path as a user's edit does.
    void SetPath(const HBSerialKey<5>& key, const UniversalPath& path) {
        DBFileReference reference(*mUser, key);
        ASSERT_EQ(0, int(reference.Open()));
        ASSERT_TRUE(reference.SetUniversalPathList({path}));
        ASSERT_EQ(0, int(reference.Commit(true, nullptr)));
        mUser->NotifyCatalogChange(KFileReferences, false);
    }

    UniversalPath mPath;
    std::vector<HBSerialKey<5>> mKeys;
    PromptingSession mSession{SessionTest::Login("alice", "pw")};
    RefCountedObjPtr<DBFileUser> mUser;
};

// A reference that cannot be served gets a dead source answering its one error; an
// "odbc" one an ODBC source, except for a host's own access and in an engine of
// application type 2.
TEST_F(ForeignDataSource, EachReferenceGetsTheSourceItsKindAndOwnerAllow) {
    const HBSerialKey<5> missing(99);
    const struct {
        const char* what;
        const HBSerialKey<5>* key;
        int appType;
        bool odbc;
        int error;  // of the dead source
    } cases[] = {
        {"a file reference", &mKeys[0], 100, false, 117},
        {"a missing reference", &missing, 100, false, 114},
        {"an odbc reference", &mKeys[1], 100, true, 0},
        {"an odbc reference, application type 2", &mKeys[1], 2, false, 117},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mEngine->mApplicationType = c.appType;
        const DBFileReference reference(*mUser, *c.key);
        RefCountedObjPtr<DBForeignDataSource> source(DBForeignDataSource::FactoryCreate(reference));
        mEngine->mApplicationType = 100;
        ASSERT_TRUE(source);
        EXPECT_EQ(source->GetRefCount(), 1);
        EXPECT_FALSE(source->IsConnected());
        EXPECT_EQ(source->GetKey(), *c.key);
        if (c.odbc) {
            EXPECT_NE(dynamic_cast<DBOdbcSource*>(source.Get()), nullptr);
            EXPECT_EQ(source->GetType(), DBForeignDataSource::kODBCSource);
            EXPECT_EQ(S(source->GetDataSourceName()), "sales");
            continue;
        }
        const auto* dead = dynamic_cast<DBDeadSource*>(source.Get());
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(int(dead->GetError()), c.error);
        // Every operation answers the dead source's error or the facade's 117; none asks
        // for a login and the session hears of each failed connection.
        mSession.mTold.clear();
        DBRidList list;
        list.Add(DBRow::MakeKey(HBSerialKey<9>(7)));
        EXPECT_EQ(int(source->LoadMasterList(HBSerialKey<5>(0x8001), list)), 117);
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(int(source->LoadData(HBSerialKey<5>(0x8001), HBSerialKey<9>(1))), c.error);
        EXPECT_EQ(int(source->Disconnect()), 0);
        EXPECT_TRUE(mSession.mPrompts.empty());
        EXPECT_EQ(mSession.mTold, std::vector<int>{117});
    }
    // The host's own file user of the file.
    NetHostInternalFileUser host(Locale(Locale::kEnglish), &mSession, mUser->GetDatabaseFile());
    DBForeignDataSource* hostSource = host.GetForeignDataSource(mKeys[1], true);
    ASSERT_NE(hostSource, nullptr);
    const auto* dead = dynamic_cast<DBDeadSource*>(hostSource);
    ASSERT_NE(dead, nullptr);
    EXPECT_EQ(int(dead->GetError()), 117);
    EXPECT_EQ(int(hostSource->Connect()), 117);
    EXPECT_TRUE(mSession.mPrompts.empty());
}

// A refused login asks the user; what ends the loop is what the session is told, and the
// caller always gets 117. After a failure nothing is tried again until Disconnect.
TEST_F(ForeignDataSource, ALoginIsAskedForOnlyAfterARefusalAndAFailureSticksUntilDisconnect) {
    const struct {
        const char* what;
        size_t reference;
        std::deque<std::pair<std::string, std::string>> answers;
        std::vector<int> promptErrors;
        int told;
    } cases[] = {
        // Not hosted: the empty account is refused (212); the one given fails with 1401.
        {"an account given", 1, {{"ann", "secret"}}, {0}, 1401},
        {"the prompt cancelled", 1, {}, {0}, PromptingSession::kCancelled},
        {"single sign-on is never prompted", 2, {{"ann", "secret"}}, {}, 212},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mSession.mPrompts.clear();
        mSession.mTold.clear();
        mSession.mAnswers = c.answers;
        DBForeignDataSource* source = mUser->GetForeignDataSource(mKeys[c.reference], true);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(int(source->Connect()), 117);
        EXPECT_EQ(LastErrors(mSession.mPrompts), c.promptErrors);
        for (const auto& prompt : mSession.mPrompts) {
            EXPECT_EQ(prompt.kind, 11u);
            EXPECT_EQ(prompt.type, "odbc");
            EXPECT_EQ(prompt.name, c.reference == 1 ? "Sales" : "Signed");
        }
        EXPECT_EQ(mSession.mTold, std::vector<int>{c.told});
        EXPECT_TRUE(source->HasConnectFailed());
        EXPECT_FALSE(source->IsConnected());
        // Failed: 117 at once, no prompt, nothing told again.
        mSession.mAnswers = {{"ann", "secret"}};
        const size_t prompts = mSession.mPrompts.size();
        DBRidList list;
        EXPECT_EQ(int(source->LoadMasterList(HBSerialKey<5>(0x8001), list)), 117);
        EXPECT_EQ(int(source->Connect()), 117);
        EXPECT_EQ(mSession.mPrompts.size(), prompts);
        EXPECT_EQ(mSession.mTold.size(), 1u);
        // Disconnect of a source never connected answers 0 and lets it try again.
        EXPECT_EQ(int(source->Disconnect()), 0);
        EXPECT_FALSE(source->HasConnectFailed());
        EXPECT_EQ(int(source->Connect()), 117);
        EXPECT_EQ(mSession.mTold.size(), 2u);
        EXPECT_EQ(int(source->Disconnect()), 0);
    }
}

// One source per reference, made only when asked; an edit of the references remakes a
// source whose data source name changed, and a dead one once its reference is external.
TEST_F(ForeignDataSource, TheFileUserKeepsOneSourcePerReferenceAndRemakesChangedOnes) {
    EXPECT_EQ(mUser->GetForeignDataSource(mKeys[1], false), nullptr);
    DBForeignDataSource* sales = mUser->GetForeignDataSource(mKeys[1], true);
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(mUser->GetForeignDataSource(mKeys[1], false), sales);
    EXPECT_EQ(mUser->GetForeignDataSource(mKeys[1], true), sales);
    DBForeignDataSource* other = mUser->GetForeignDataSource(mKeys[0], true);
    ASSERT_NE(dynamic_cast<DBDeadSource*>(other), nullptr);
    EXPECT_EQ(sales->GetRefCount(), 1);

    // Nothing changed: the same sources. (A refresh connects what it makes; the answers
    // cancel those logins.)
    mUser->RefreshForeignDataSourceList();
    EXPECT_EQ(mUser->GetForeignDataSource(mKeys[1], false), sales);
    EXPECT_EQ(mUser->GetForeignDataSource(mKeys[0], false), other);

    // Another data source name: a new ODBC source under it, asked to connect once.
    SetPath(mKeys[1], SourcePath(UniversalPath::kType_Odbc, "sales2"));
    DBForeignDataSource* remade = mUser->GetForeignDataSource(mKeys[1], false);
    ASSERT_NE(dynamic_cast<DBOdbcSource*>(remade), nullptr);
    EXPECT_EQ(S(remade->GetDataSourceName()), "sales2");
    EXPECT_EQ(mSession.mPrompts.size(), 1u);
    // A dead source whose reference stays a file: kept, whatever its name.
    SetPath(mKeys[0], SourcePath(U("file"), "Renamed.qx7"));
    EXPECT_EQ(mUser->GetForeignDataSource(mKeys[0], false), other);
    // Once external, it becomes an ODBC source.
    SetPath(mKeys[0], SourcePath(UniversalPath::kType_Odbc, "sales"));
    DBForeignDataSource* now = mUser->GetForeignDataSource(mKeys[0], false);
    ASSERT_NE(dynamic_cast<DBOdbcSource*>(now), nullptr);
    EXPECT_EQ(S(now->GetDataSourceName()), "sales");
}

// ---- through a real host ----

// A host whose driver layer lists "maria" (the test's MariaDB database) and "pg" (its
// PostgreSQL database), and a guest of "Contacts", whose references name them.
class HostedODBCSource : public HostedTest::HostedFileFixture {
protected:
    void SetUp() override {
        HostedFileFixture::SetUp();
        // The host's notices reach this process's sessions, as an engine's start arranges.
        mPreviousCallback = RCConnection::sBackChannelCallback.load();
        DBNotifications::Startup();
        ASSERT_TRUE(mMaria.Ready());
        ASSERT_TRUE(mPostgres.Ready());
        mAccount = mMaria.Name();
        mMaria.Client("CREATE USER '" + mAccount + "'@'127.0.0.1' IDENTIFIED BY 'right'");
        mMaria.Client("GRANT ALL ON " + mMaria.Name() + ".* TO '" + mAccount + "'@'127.0.0.1'");
        const std::string folder = mFolder + "/odbc";
        std::filesystem::create_directories(folder + "/filedsn");
        std::ofstream(folder + "/odbcinst.ini") << "[MariaDB]\nDriver=" QX_MARIADB_ODBC_DRIVER "\n[PG]\nDriver="
                                                   QX_PSQL_ODBC_DRIVER "\n";
        std::ofstream(folder + "/odbc.ini") << "[maria]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=" << mMaria.Port()
                                            << "\nDATABASE=" << mMaria.Name() << "\n[pg]\nDriver=PG\nServername=127.0.0.1\nPort="
                                            << mPostgres.Port() << "\nDatabase=" << mPostgres.Name() << "\n";
        mKeys = AddReferences(PathOf("Contacts.qx7"), {{"Maria", SourcePath(UniversalPath::kType_Odbc, "maria")},
                                                       {"Postgres", SourcePath(UniversalPath::kType_Odbc, "pg")}});
        if (mBeforeHost) mBeforeHost();
        std::vector<std::string> options = {"--odbc-ini", folder + "/odbc.ini", "--odbc-filedsn-dir", folder + "/filedsn"};
        options.insert(options.end(), mHostOptions.begin(), mHostOptions.end());
        const uint16_t port = StartHost(options);
        UniversalPath contacts;
        MakePathFromNetAddress(contacts, Address(port), -1, U("Contacts"));
        ASSERT_EQ(0, int(mGuest->OpenFileUser(mUser, contacts, nullptr, Login("alice", "pw"), 0)));
    }
    void TearDown() override {
        if (mUser) {
            EXPECT_EQ(0, int(mGuest->CloseFileUser(mUser)));
        }
        mUser = nullptr;
        mGuest.reset();
        HostedFileFixture::TearDown();
        RCConnection::sBackChannelCallback.store(mPreviousCallback);
        mMaria.Client("DROP USER IF EXISTS '" + mAccount + "'@'127.0.0.1'");
    }

    BackChannelCallback mPreviousCallback = nullptr;
    SQLPeers::MariaDBDatabase mMaria;
    SQLPeers::PostgresDatabase mPostgres;
    std::string mAccount;
    std::vector<HBSerialKey<5>> mKeys;
    std::function<void()> mBeforeHost;
    // More options of the host.
    std::vector<std::string> mHostOptions;
    // Ended in TearDown: the notices it holds keep their connections, which go with the
    // network stack.
    std::optional<PromptingSession> mGuest{std::in_place, Login("alice", "pw")};
    RefCountedObjPtr<DBFileUser> mUser;
};

// Five refused passwords: five prompts, the session told 214, 117 to the caller, and no
// prompt more until Disconnect; then the right account connects to the server.
TEST_F(HostedODBCSource, FiveWrongPasswordsGiveUpTheLoginUntilDisconnect) {
    DBForeignDataSource* source = mUser->GetForeignDataSource(mKeys[0], true);
    ASSERT_NE(dynamic_cast<DBOdbcSource*>(source), nullptr);
    for (int i = 0; i < 6; ++i) mGuest->mAnswers.push_back({mAccount, "wrong"});
    EXPECT_EQ(int(source->Connect()), 117);
    // The empty account first (212), then the server's refusal of each wrong password.
    EXPECT_EQ(LastErrors(mGuest->mPrompts), (std::vector<int>{0, 9, 9, 9, 9}));
    EXPECT_EQ(mGuest->mTold, std::vector<int>{214});
    EXPECT_TRUE(source->HasConnectFailed());
    EXPECT_EQ(int(source->Connect()), 117);
    EXPECT_EQ(mGuest->mPrompts.size(), 5u);
    EXPECT_EQ(mGuest->mTold.size(), 1u);

    EXPECT_EQ(int(source->Disconnect()), 0);
    mGuest->mPrompts.clear();
    mGuest->mAnswers = {{mAccount, "right"}};
    ASSERT_EQ(int(source->Connect()), 0);
    EXPECT_EQ(LastErrors(mGuest->mPrompts), std::vector<int>{0});
    EXPECT_TRUE(source->IsConnected());
    auto* odbc = static_cast<DBOdbcSource*>(source);
    ASSERT_NE(odbc->GetConnection(), nullptr);
    EXPECT_EQ(odbc->GetConnection()->GetDBMSType(), QXODBC::ODBCConnection::kMySQL);
    EXPECT_NE(odbc->GetConnection()->GetRemoteId(), 0u);
    EXPECT_EQ(S(source->GetAuthInfo().GetUserName()), mAccount);
    // Connected: no hook, no prompt.
    EXPECT_EQ(int(source->Connect()), 0);
    EXPECT_EQ(mGuest->mPrompts.size(), 1u);
    // Disconnected: the connection and the account are gone.
    EXPECT_EQ(int(source->Disconnect()), 0);
    EXPECT_FALSE(source->IsConnected());
    EXPECT_EQ(odbc->GetConnection(), nullptr);
    EXPECT_TRUE(source->GetAuthInfo().GetUserName().empty());
    EXPECT_EQ(int(source->Disconnect()), 0);
}

// A server whose SQL the source does not write is refused once connected.
TEST_F(HostedODBCSource, APostgreSQLServerIsRefusedWith417) {
    DBForeignDataSource* source = mUser->GetForeignDataSource(mKeys[1], true);
    ASSERT_NE(source, nullptr);
    mGuest->mAnswers = {{mPostgres.User(), "any"}};
    EXPECT_EQ(int(source->Connect()), 117);
    EXPECT_EQ(LastErrors(mGuest->mPrompts), std::vector<int>{0});
    EXPECT_EQ(mGuest->mTold, std::vector<int>{DBOdbcSource::kUnsupportedServer});
    EXPECT_FALSE(source->IsConnected());
    EXPECT_EQ(static_cast<DBOdbcSource*>(source)->GetConnection(), nullptr);
}

// The key a table gets on a real server: the primary key, else a unique index (a number
// before a text, else one of several columns), else the columns the user chose when they
// are unique; MySQL refuses dates and nullable columns without a default as keys.
TEST_F(HostedODBCSource, EachTableGetsTheKeyItsServerOffers) {
    DBForeignDataSource* source = mUser->GetForeignDataSource(mKeys[0], true);
    mGuest->mAnswers = {{mAccount, "right"}};
    ASSERT_EQ(int(source->Connect()), 0);
    QXODBC::ODBCConnection& connection = *static_cast<DBOdbcSource*>(source)->GetConnection();
    using Info = QXODBC::SQLTableInfo;
    const struct {
        const char* what;
        const char* columns;  // the CREATE TABLE's
        const char* rows;     // VALUES of an INSERT, or none
        std::vector<std::string> userKey;
        int error;
        Info::KeyKind kind;
        std::vector<std::string> key;
    } cases[] = {
        {"a primary key", "id INT PRIMARY KEY, name VARCHAR(20)", nullptr, {}, 0, Info::kPrimaryKey, {"id"}},
        {"a two-column primary key", "c INT, a INT, b VARCHAR(5), PRIMARY KEY (a, b)", nullptr, {}, 0,
         Info::kPrimaryKey, {"a", "b"}},
        {"a date primary key is no key", "d DATE PRIMARY KEY, n INT", nullptr, {}, 416, Info::kNoKey, {}},
        {"a number's unique index before a text's",
         "a VARCHAR(10) NULL DEFAULT 'x', n INT NULL DEFAULT 0, UNIQUE KEY ua (a), UNIQUE KEY un (n)", nullptr, {}, 0,
         Info::kUniqueIndex, {"n"}},
        {"a two-column unique index", "a VARCHAR(10) NULL DEFAULT 'x', b VARCHAR(10) NULL DEFAULT 'y', UNIQUE KEY ab (a, b)",
         nullptr, {}, 0, Info::kUniqueIndex, {"a", "b"}},
        {"a timestamp's unique index is no key", "t TIMESTAMP NULL DEFAULT NULL, UNIQUE KEY ut (t)", nullptr, {}, 416,
         Info::kNoKey, {}},
        {"the user's unique column", "a INT, b INT", "(1, 1), (1, 2)", {"b"}, 0, Info::kUserChosen, {"b"}},
        {"the user's column with duplicates", "a INT, b INT", "(1, 1), (1, 2)", {"a"}, 416, Info::kNoKey, {}},
        {"the user's two columns together unique", "a INT, b INT", "(1, 1), (1, 2)", {"a", "b"}, 0, Info::kUserChosen,
         {"a", "b"}},
        {"no key at all", "a INT, b INT", nullptr, {}, 416, Info::kNoKey, {}},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = "t" + std::to_string(serial++);
        mMaria.Client("CREATE TABLE " + table + " (" + c.columns + ")");
        if (c.rows) mMaria.Client("INSERT INTO " + table + " VALUES " + c.rows);
        Info info(connection);
        std::vector<unistring> userKey;
        for (const std::string& name : c.userKey) userKey.push_back(U(name));
        const DBError error = info.Describe(U(mMaria.Name()), unistring(), U(table), userKey, true);
        EXPECT_EQ(int(error), c.error);
        if (c.error == 416) {
            ErrorString text(error);
            EXPECT_EQ(S(text.mString), table);
        }
        EXPECT_EQ(info.GetKeyKind(), c.kind);
        std::vector<std::string> key;
        for (const QXODBC::SQLKeyColumn& column : info.GetKeyColumns()) key.push_back(S(column.mName));
        EXPECT_EQ(key, c.key);
        // Plain names stay unquoted.
        EXPECT_EQ(S(info.BuildFullName()), mMaria.Name() + "." + table);
    }
}

// A count reports its failure beside the count, never as an empty table.
TEST_F(HostedODBCSource, ARowCountThatFailsSaysSo) {
    DBForeignDataSource* source = mUser->GetForeignDataSource(mKeys[0], true);
    mGuest->mAnswers = {{mAccount, "right"}};
    ASSERT_EQ(int(source->Connect()), 0);
    QXODBC::ODBCConnection& connection = *static_cast<DBOdbcSource*>(source)->GetConnection();
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
    mMaria.Client("INSERT INTO people VALUES (1, 'a'), (2, 'b'), (3, NULL)");
    QXODBC::SQLTableInfo info(connection);
    ASSERT_EQ(int(info.Describe(U(mMaria.Name()), unistring(), U("people"), {}, true)), 0);
    EXPECT_EQ(info.GetColumns().size(), 2u);
    DBError error = 0;
    EXPECT_EQ(info.GetRowCount(error), 3);
    EXPECT_EQ(int(error), 0);
    // The key the description chose is what the row statements select by.
    for (const auto& [id, there] : {std::pair<const char*, bool>{"2", true}, {"9", false}}) {
        QXODBC::KeyValues key(1);
        key.SetData({U(id)}, {false});
        bool exists = !there;
        const DBError found =
            QXODBC::RowExists(connection, info.GetText(), info.BuildFullName(), info.GetKeyColumns(), key, exists);
        EXPECT_EQ(int(found), 0) << id;
        EXPECT_EQ(exists, there) << id;
    }
    mMaria.Client("DROP TABLE people");
    error = 0;
    EXPECT_EQ(info.GetRowCount(error), 0);
    EXPECT_NE(int(error), 0);
    // A table that is not there has no columns.
    QXODBC::SQLTableInfo missing(connection);
    EXPECT_NE(int(missing.Describe(U(mMaria.Name()), unistring(), U("people"), {}, true)), 0);
    EXPECT_EQ(missing.GetKeyKind(), QXODBC::SQLTableInfo::kNoKey);
}

// An external table "people" of the MariaDB database, as the file stores it: its record in
// the table catalog names the reference and the SQL table; its field catalog holds one
// text field with no column.
class HostedExternalTable : public HostedODBCSource {
protected:
    void SetUp() override {
        mBeforeHost = [this] {
            MakeEmptyTextTable("Contacts.qx7");
            HBFile storage(PathOf("Contacts.qx7"));
            ASSERT_TRUE(storage.Open(File::kReadWritePermission));
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(&storage));
            HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
            path.Append(KTableCatalog);
            ASSERT_TRUE(root.PutNode(path));
            path.Append(KItems);
            ASSERT_TRUE(root.PutNode(path));
            path.Append(TextTable());
            ASSERT_TRUE(root.PutNode(path));
            HBPosition member(&storage, path);
            ASSERT_TRUE(member.Put(KFileReferences, Reference()));
            // A PostgreSQL table is named by its schema alone, as an Oracle one is.
            QXODBC::ODBCTableIdentity identity = mOnPostgres
                ? QXODBC::ODBCTableIdentity(Reference(), unistring(), U("public"), U("people"))
                : QXODBC::ODBCTableIdentity(Reference(), U(mMaria.Name()), unistring(), U("people"));
            StringSwapStream stream;
            ASSERT_TRUE(identity.WriteToStream(stream));
            const std::string bytes = stream.str();
            ASSERT_TRUE(member.Put(KShadowTables, bytes.data(), uint32_t(bytes.size())));
            member.Disassociate();
            root.Disassociate();
            ASSERT_TRUE(storage.Close());
        };
        HostedODBCSource::SetUp();
    }
    // The fields by name: type, data type, options, validation, length, column name.
    struct Seen {
        int type, dataType;
        uint32_t options, validation, length;
        std::string column;
    };
    std::map<std::string, Seen> Fields() {
        DBFieldCatalog catalog(*mUser, TextTable(), true);
        return FieldsOf(catalog);
    }
    static std::map<std::string, Seen> FieldsOf(DBFieldCatalog& catalog) {
        std::map<std::string, Seen> out;
        std::unique_ptr<DBMemberTypedIterator<DBField>> fields(catalog.MakeFieldIterator(DBCatalog::kKeyOrder));
        while (fields && fields->Next(1)) {
            const DBField* field = fields->Current();
            out[S(field->GetName())] = {int(field->GetFieldType()), int(field->GetDataType()), uint32_t(field->GetOptions()),
                                        uint32_t(field->GetValidationOptions()), uint32_t(field->GetValidMaxDataLength()),
                                        S(field->GetMemberData(KSchemaName))};
        }
        return out;
    }
    DBForeignDataSource* Connected() {
        DBForeignDataSource* source = mUser->GetForeignDataSource(Reference(), true);
        if (mOnPostgres) mGuest->mAnswers = {{mPostgres.User(), "any"}};
        else mGuest->mAnswers = {{mAccount, "right"}};
        EXPECT_EQ(int(source->Connect()), 0);
        return source;
    }
    const HBSerialKey<5>& Reference() const { return mKeys[mOnPostgres ? 1 : 0]; }
    // The table is PostgreSQL's "people" (set before SetUp), not MariaDB's.
    bool mOnPostgres = false;
};

// The fields follow the SQL table's columns: made only when asked, typed and validated
// from their columns (a MySQL time column gains no 0x4000, an identity column ends with
// exactly 0x1004), a dropped column's field left without a column, a byte-string column
// given no field.
TEST_F(HostedExternalTable, TheFieldsFollowTheColumnsOfTheSQLTable) {
    mMaria.Client("CREATE TABLE people (id INT AUTO_INCREMENT PRIMARY KEY, \\`first name\\` VARCHAR(30) NOT NULL, "
                  "born DATE, at TIME, note TEXT, bits VARBINARY(4))");
    DBForeignDataSource* source = Connected();
    // Connecting synchronised without making fields: the text field has no column.
    const auto before = Fields();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before.begin()->second.type, 0);
    DBTable table(*mUser, TextTable());
    ASSERT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first synchronisation" : "second");
        auto fields = Fields();
        EXPECT_EQ(fields.size(), 6u);
        EXPECT_EQ(fields.count("bits"), 0u);
        const struct {
            const char* name;
            int dataType;
            uint32_t validation;
            uint32_t length;
        } expected[] = {
            {"id", 2, 0x1004, 0},
            {"first name", 1, 0x404 | 0x8 | 0x200, 30},
            {"born", 3, 0x404, 0},
            {"at", 4, 0x404, 0},
            {"note", 1, 0x404 | 0x200, 65535},
        };
        for (const auto& e : expected) {
            SCOPED_TRACE(e.name);
            ASSERT_EQ(fields.count(e.name), 1u);
            const Seen& seen = fields[e.name];
            EXPECT_EQ(seen.type, 1);
            EXPECT_EQ(seen.dataType, e.dataType);
            EXPECT_EQ(seen.validation, e.validation) << std::hex << seen.validation;
            EXPECT_EQ(seen.length, e.length);
            EXPECT_EQ(seen.column, e.name);
            EXPECT_EQ(seen.options & 0x40c00000u, 0x40c00000u);
        }
        EXPECT_EQ(fields["id"].options & 0x900u, 0x900u);
        if (round == 0) {
            ASSERT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), 0);
        }
    }
    EXPECT_EQ(int(source->LookupTable(TextTable())), 0);
    // A dropped column: its field stays, without a column; an added one gets no field
    // until asked.
    mMaria.Client("ALTER TABLE people DROP COLUMN born, ADD COLUMN extra INT");
    ASSERT_EQ(int(source->SyncTable(table, 0)), 0);
    auto fields = Fields();
    EXPECT_EQ(fields["born"].type, 0);
    EXPECT_EQ(fields.count("extra"), 0u);
    ASSERT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), 0);
    fields = Fields();
    EXPECT_EQ(fields["extra"].type, 1);
    EXPECT_EQ(fields["extra"].dataType, 2);
}

// A description that fails on a driver's error leaves the fields as they are (only a table
// described with no columns loses them); the lookup reports the failure.
TEST_F(HostedExternalTable, ADriversErrorLeavesTheFieldsTheirColumns) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
    DBForeignDataSource* source = Connected();
    DBTable table(*mUser, TextTable());
    ASSERT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), 0);
    EXPECT_EQ(Fields()["name"].type, 1);
    EXPECT_EQ(int(source->LookupTable(TextTable())), 0);
    mMaria.Client("DROP TABLE people");
    const DBError error = source->SyncTable(table, 0);
    EXPECT_EQ(int(error), QXODBC::ODBCConnection::kDataSourceError);
    EXPECT_EQ(Fields()["name"].type, 1);
    EXPECT_EQ(Fields()["id"].type, 1);
    EXPECT_EQ(int(source->LookupTable(TextTable())), int(error));
}

// A table without a key is still synchronised: its fields are made, 416 is answered, and
// the field catalog records that the table has no automatic key.
TEST_F(HostedExternalTable, ATableWithoutAKeyIsSynchronisedAndMarked) {
    mMaria.Client("CREATE TABLE people (a INT, b VARCHAR(10))");
    DBForeignDataSource* source = Connected();
    DBTable table(*mUser, TextTable());
    EXPECT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), QXODBC::SQLTableInfo::kNoUsableKey);
    auto fields = Fields();
    EXPECT_EQ(fields["a"].type, 1);
    EXPECT_EQ(fields["b"].type, 1);
    const DBFieldCatalog catalog(*mUser, TextTable(), true);
    unsigned char flags[4] = {};
    unsigned long length = 0;
    ASSERT_TRUE(catalog.GetMemberData(KODBCFlags, flags, length, sizeof flags));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(flags), length), std::string("\0\0\0\1", 4));
    EXPECT_EQ(int(source->LookupTable(TextTable())), QXODBC::SQLTableInfo::kNoUsableKey);
    // Given a primary key, the mark goes.
    mMaria.Client("ALTER TABLE people ADD PRIMARY KEY (a)");
    EXPECT_EQ(int(source->SyncTable(table, 0)), 0);
    const DBFieldCatalog again(*mUser, TextTable(), true);
    EXPECT_FALSE(again.GetMemberData(KODBCFlags, flags, length, sizeof flags) && length == 4 && flags[3] == 1);
    EXPECT_EQ(int(source->LookupTable(TextTable())), 0);
}

// ---- the rows of an external table ----

// A task handler that stops the task at its n-th question.
class StopAt : public TaskHandler {
public:
    explicit StopAt(long n) : mLeft(n) {}
    bool Continue(Task&) override { return --mLeft > 0; }
    long mLeft;
};

// The thread's task handler for a scope.
class HandlerScope {
public:
    explicit HandlerScope(TaskHandler* handler) : mSaved(Thread::CurrentThread()->mTaskHandler) {
        Thread::CurrentThread()->mTaskHandler = handler;
    }
    ~HandlerScope() { Thread::CurrentThread()->mTaskHandler = mSaved; }

private:
    TaskHandler* mSaved;
};

// "people" with rows, its fields made, through a connected source; the master list and
// the loaded values looked at as the engine stores them.
class HostedExternalRows : public HostedExternalTable {
protected:
    DBOdbcSource* Synced() {
        auto* source = static_cast<DBOdbcSource*>(Connected());
        DBTable table(*mUser, TextTable());
        EXPECT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), 0);
        return source;
    }
    // Inserts rows n = from..to as (n, 'name n', n * 7) in batches.
    void Fill(int from, int to) {
        for (int start = from; start <= to; start += 500) {
            std::string values;
            for (int n = start; n <= std::min(to, start + 499); ++n)
                values += (values.empty() ? "(" : ",(") + std::to_string(n) + ",'name " + std::to_string(n) + "'," +
                          std::to_string(n * 7) + ")";
            mMaria.Client("INSERT INTO people VALUES " + values);
        }
    }
    static std::vector<uint64_t> Ids(const DBAbstractRidList& list) {
        std::vector<uint64_t> ids;
        DBRidListIter iter(&list, false, false);
        iter.GetBegin();
        for (HBSerialKey<9> rid; iter.NextRid(rid);) ids.push_back(rid.GetSerialKeyValue());
        return ids;
    }
    static HBSerialKey<9> Rid(uint64_t n) { return HBSerialKey<9>(n); }
    // The field of a column name.
    HBSerialKey<5> Field(const char* name) {
        DBFieldCatalog catalog(*mUser, TextTable(), true);
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        EXPECT_TRUE(catalog.GetKeyByName(U(name), key, true)) << name;
        HBSerialKey<5> field{std::in_place, 0};
        field = key;
        return field;
    }
    // The loaded value of a record's field, "-" when none is stored, "<none>" for no record.
    std::string Loaded(uint64_t rid, const HBSerialKey<5>& field) {
        HBPosition root, record;
        if (!root.SetAnchorToRoot(mUser->GetTempFile())) return "<no file>";
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path.Concat(TextTable(), KItems, Rid(rid));
        if (!record.GetAnchor(root, path)) return "<none>";
        if (record.Get(field) == HBPosition::kNoEntry) return "-";
        DBData value;
        if (value.Load(*mUser, record, field, kDBText, 0xFFFF, TextTable()) != 0) return "?";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return ODBCTest::UTF8(unistring(reinterpret_cast<const unsigned short*>(units.data()), units.size()));
    }
    // The key values bound to a record id, "-" for none.
    std::string KeyOf(DBOdbcSource& source, uint64_t rid) {
        QXODBC::SQLTableInfo* info = nullptr;
        (void)source.GetSQLTableInfo(TextTable(), info);
        if (!info) return "?";
        QXODBC::KeyValues key;
        if (info->GetRowKeyMap().GetRowKeyValues(Rid(rid), key) != 0) return "-";
        std::string out;
        for (size_t i = 0; i < key.GetColumnCount(); ++i)
            out += (i ? "," : "") + (key.IsNull(i) ? std::string("<null>") : ODBCTest::UTF8(key[i]));
        return out;
    }
    // The table's master list, built again (as a synchronisation that resets the table does).
    const DBAbstractRidList& Rebuild(DBOdbcSource* source) {
        DBTableProxy* proxy = mUser->GetTableProxy(TextTable());
        EXPECT_EQ(proxy->GetForeignDataSource(), source);
        (void)proxy->GetMasterRecList();
        Task task(0, 0, 0, 0, nullptr);
        proxy->ResetForeignDataSource(task, source, true);
        return *proxy->GetMasterRecList();
    }
    DBNotifyLists& Notices() {
        DBTableProxy* proxy = mUser->GetTableProxy(TextTable());
        return proxy->GetNotifications()->SwapLists();
    }
};

// The master list has one id per row; asking for the last record binds every reserved id
// in key order, a page of 1,000 keys at a time, and loads exactly its row.
TEST_F(HostedExternalRows, TheMasterListFollowsTheRowCountAndIdsAreBoundInKeyOrder) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), n INT)");
    DBOdbcSource* source = Synced();
    const HBSerialKey<5> name = Field("name"), n = Field("n");
    int have = 0;
    for (int rows : {0, 1, 999, 1000, 1001, 2500}) {
        SCOPED_TRACE(rows);
        // Keys inserted out of order: ids follow the key order, not the insertion order.
        if (rows > have) Fill(have + 1, rows);
        have = rows;
        ASSERT_EQ(int(source->Disconnect()), 0);
        source = Synced();
        const DBAbstractRidList& master = Rebuild(source);
        ASSERT_EQ(master.GetCount(), rows);
        if (rows == 0) {
            EXPECT_EQ(int(source->LoadData(TextTable(), Rid(1))), 101);
            continue;
        }
        const std::vector<uint64_t> ids = Ids(master);
        EXPECT_EQ(ids.front(), 1u);
        EXPECT_EQ(ids.back(), uint64_t(rows));
        ASSERT_EQ(int(source->LoadData(TextTable(), Rid(uint64_t(rows)))), 0);
        for (int id : {1, rows / 2 + 1, rows}) {
            EXPECT_EQ(KeyOf(*source, uint64_t(id)), std::to_string(id));
        }
        EXPECT_EQ(Loaded(uint64_t(rows), name), "name " + std::to_string(rows));
        EXPECT_EQ(Loaded(uint64_t(rows), n), std::to_string(rows * 7));
        // Only the asked row was read.
        if (rows > 1) {
            EXPECT_EQ(Loaded(1, name), "<none>");
        }
        // Ids past the table name no row.
        EXPECT_EQ(int(source->LoadData(TextTable(), Rid(uint64_t(rows + 1)))), 101);
    }
    // A list of 2,500 ids is read in statements that fit, every row stored.
    const DBAbstractRidList& all = Rebuild(source);
    ASSERT_EQ(int(source->LoadData(TextTable(), all)), 0);
    for (int id : {1, 2, 777, 1000, 1001, 2499, 2500}) {
        EXPECT_EQ(Loaded(uint64_t(id), name), "name " + std::to_string(id)) << id;
    }
}

// Two-column keys are walked column by column, texts with quotes and nulls in a unique
// column included; a unique id names its row in both directions.
TEST_F(HostedExternalRows, TwoColumnKeysWithNullsAreWalkedAndNamed) {
    mMaria.Client("CREATE TABLE people (a INT NOT NULL, b VARCHAR(10) NULL DEFAULT 'x', v VARCHAR(20), "
                  "UNIQUE KEY ab (a, b))");
    std::vector<std::pair<std::string, std::string>> keys;  // in key order
    std::string values;
    for (int a = 1; a <= 40; ++a) {
        for (const char* b : {"NULL", "''", "'a''b'", "'z!*$'"}) {
            values += (values.empty() ? "(" : ",(") + std::to_string(a) + "," + b + ",'v" + std::to_string(a) + "')";
        }
    }
    mMaria.Client("INSERT INTO people VALUES " + values);
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(master.GetCount(), 160);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    // The server's own order of the keys.
    const std::string order = mMaria.Client("SELECT a, IFNULL(b, '<null>') FROM people ORDER BY a, b");
    std::vector<std::string> expected;
    for (size_t at = 0; at < order.size();) {
        const size_t end = order.find('\x02', at);
        std::string row = order.substr(at, end - at);
        row[row.find('\x01')] = ',';
        expected.push_back(row);
        at = end + 1;
    }
    ASSERT_EQ(expected.size(), 160u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(KeyOf(*source, i + 1), expected[i]) << i + 1;
    const HBSerialKey<5> v = Field("v");
    EXPECT_EQ(Loaded(160, v), "v40");
    EXPECT_EQ(Loaded(1, v), "v1");
    // Unique ids both ways; a text naming no row gives 101.
    for (uint64_t id : {1u, 2u, 3u, 4u, 159u}) {
        unistring text;
        ASSERT_EQ(int(source->GetUniqueIdForRowKey(TextTable(), Rid(id), text)), 0);
        HBSerialKey<9> back{std::in_place, 0};
        ASSERT_EQ(int(source->GetRowKeyForUniqueId(TextTable(), text, back)), 0) << ODBCTest::UTF8(text);
        EXPECT_EQ(back.GetSerialKeyValue(), id);
        bool exists = false;
        EXPECT_EQ(int(source->RowExists(TextTable(), Rid(id), exists)), 0);
        EXPECT_TRUE(exists);
    }
    HBSerialKey<9> none{std::in_place, 0};
    EXPECT_EQ(int(source->GetRowKeyForUniqueId(TextTable(), U("!99!zz"), none)), 101);
}

// The same tests on PostgreSQL, which the host reports as an Oracle server.
class HostedExternalRowsInOracleForm : public HostedExternalRows {
protected:
    void SetUp() override {
        mOnPostgres = true;
        mHostOptions = {"--odbc-dbms", "pg=3"};
        HostedExternalRows::SetUp();
    }
};

// Oracle, like PostgreSQL, sorts nulls last unless told: the key walk's statements say
// NULLS FIRST after every key column, so that a page that ends on a null key goes on with
// the rows after it. Here the first page of 1,000 keys ends on (334, null); every row is
// bound once, in the server's order.
TEST_F(HostedExternalRowsInOracleForm, KeyWalksSortNullsFirst) {
    mPostgres.Client("CREATE TABLE people (a INT NOT NULL, b VARCHAR(10) NULL DEFAULT 'x', v VARCHAR(20), UNIQUE (a, b))");
    mPostgres.Client("INSERT INTO people SELECT a, b, 'v' || a FROM generate_series(1, 500) a, "
                     "(VALUES (NULL::varchar), ('it''s'), ('zz')) AS bs(b)");
    DBOdbcSource* source = Synced();
    ASSERT_EQ(source->GetConnection()->GetDBMSType(), QXODBC::ODBCConnection::kOracle);
    QXODBC::SQLTableInfo info(*source->GetConnection());
    ASSERT_EQ(int(info.Describe(unistring(), U("public"), U("people"), {}, true)), 0);
    QXODBC::SQLRowKeyMap& walked = info.GetRowKeyMap();
    walked.GetLastKey().SetData({U("334"), unistring()}, {false, true});
    walked.SetHasLastKey(true);
    QXODBC::KeyQueryGenerator walk(info, walked, info.BuildFullName());
    std::vector<std::string> made;
    for (unistring sql; walk.GenerateNextKeyQuery(sql) && made.size() < 3;) made.push_back(ODBCTest::UTF8(sql));
    EXPECT_EQ(made, (std::vector<std::string>{
                        "SELECT \"a\",\"b\" FROM \"public\".\"people\" WHERE \"a\"=334 AND \"b\" IS NOT NULL ORDER BY "
                        "\"a\" NULLS FIRST,\"b\" NULLS FIRST",
                        "SELECT \"a\",\"b\" FROM \"public\".\"people\" WHERE \"a\">334 ORDER BY \"a\" NULLS FIRST,\"b\" "
                        "NULLS FIRST"}));
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(master.GetCount(), 1500);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    const std::string order = mPostgres.Client("SELECT a, COALESCE(b, '<null>') FROM people ORDER BY a, b NULLS FIRST");
    std::vector<std::string> expected;
    for (size_t at = 0; at < order.size();) {
        const size_t end = order.find('\x02', at);
        std::string row = order.substr(at, end - at);
        row[row.find('\x01')] = ',';
        expected.push_back(row);
        at = end + 1;
    }
    ASSERT_EQ(expected.size(), 1500u);
    EXPECT_EQ(expected[999], "334,<null>");
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(KeyOf(*source, i + 1), expected[i]) << i + 1;
    EXPECT_EQ(Loaded(1000, Field("v")), "v334");
}

// Oracle takes at most 1,000 values in one IN list: the row-id conditions of 2,500 listed
// ids go in three statements however long a statement may be, and every row is selected
// once (on PostgreSQL reported as Oracle).
TEST_F(HostedExternalRowsInOracleForm, RowIdListsHoldAtMostAThousandValues) {
    mPostgres.Client("CREATE TABLE people (k INT PRIMARY KEY, v INT)");
    mPostgres.Client("INSERT INTO people SELECT n, n * 7 FROM generate_series(1, 2500) n");
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(master.GetCount(), 2500);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    QXODBC::SQLTableInfo* info = nullptr;
    ASSERT_EQ(int(source->GetSQLTableInfo(TextTable(), info)), 0);
    DBRidListIter iter(&master, false, false);
    iter.GetBegin();
    QXODBC::PredicateBuilder builder;
    unistring text;
    builder.mText = &text;
    builder.mIterator = &iter;
    builder.mMaxLength = 100000;
    const unistring prefix = U("SELECT \"v\" FROM ") + info->BuildFullName() + U(" WHERE ");
    std::set<int> selected;
    std::vector<size_t> values;
    while (builder.HasMore()) {
        text = prefix;
        QXODBC::AppendRowIdPredicateFromRidList(*info, builder, nullptr);
        if (text.size() == prefix.size()) break;
        values.push_back(size_t(std::count(text.begin(), text.end(), ',')) + 1);
        auto query = source->GetConnection()->NewQuery(false);
        ASSERT_EQ(int(query->ExecuteDirect(text, -1)), 0) << ODBCTest::UTF8(text).substr(0, 200);
        while (query->NextRow())
            EXPECT_TRUE(selected.insert(std::atoi(ODBCTest::UTF8(query->GetColumnUnistringData(0, nullptr)).c_str())).second);
        ASSERT_LT(values.size(), 10u);
    }
    EXPECT_EQ(values, (std::vector<size_t>{1000, 1000, 500}));
    ASSERT_EQ(selected.size(), 2500u);
    EXPECT_EQ(*selected.begin(), 7);
    EXPECT_EQ(*selected.rbegin(), 2500 * 7);
}

// A row deleted behind the source: loading it gives 101 and it is announced gone; rows
// added are given ids, announced and loaded in the same load's second pass.
TEST_F(HostedExternalRows, VanishedRowsAreAnnouncedAndNewRowsAppear) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), n INT)");
    Fill(1, 12);
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    DBTableProxy* proxy = mUser->GetTableProxy(TextTable());
    ASSERT_NE(proxy, nullptr);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    (void)Notices();
    // Master list of 12 bound ids, table of 10: the scan finds the two vanished ones.
    mMaria.Client("DELETE FROM people WHERE id IN (3, 12)");
    (void)Rebuild(source);
    EXPECT_EQ(Ids(master), (std::vector<uint64_t>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(KeyOf(*source, 3), "-");
    // A row deleted since: 101, gone from the key store, announced.
    mMaria.Client("DELETE FROM people WHERE id = 5");
    EXPECT_EQ(int(source->LoadData(TextTable(), Rid(5))), 101);
    EXPECT_EQ(KeyOf(*source, 5), "-");
    {
        DBNotifyLists& seen = Notices();
        EXPECT_EQ(Ids(*seen.mDeleted), std::vector<uint64_t>{5});
    }
    // Growth seen by a load: new ids past the last, announced as added.
    mMaria.Client("INSERT INTO people VALUES (20, 'name 20', 140), (21, 'name 21', 147)");
    mMaria.Client("DELETE FROM people WHERE id = 6");
    EXPECT_EQ(int(source->LoadData(TextTable(), Rid(6))), 101);
    // The master list counted 5 still: one row more than it holds, one id reserved, bound
    // to the next key in the load's second pass and read; the table takes it in.
    uint64_t added = 0;
    for (uint64_t id = 1; id < 40 && !added; ++id)
        if (KeyOf(*source, id) == "20") added = id;
    ASSERT_GT(added, 12u);
    EXPECT_EQ(Loaded(added, Field("name")), "name 20");
    EXPECT_FALSE(master.IsSet(Rid(added)));
    proxy->ProcessNotifications();
    EXPECT_TRUE(master.IsSet(Rid(added)));
    (void)Rebuild(source);
    EXPECT_EQ(master.GetCount(), 10);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    std::set<std::string> bound;
    for (uint64_t id : Ids(master)) bound.insert(KeyOf(*source, id));
    EXPECT_EQ(bound, (std::set<std::string>{"1", "2", "4", "7", "8", "9", "10", "11", "20", "21"}));
}

// Trimming ids never bound needs no scan; a stop ends a load with 1, forgets no row and
// turns fetching off until the master list is built again.
TEST_F(HostedExternalRows, AStoppedLoadForgetsNothing) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), n INT)");
    Fill(1, 2500);
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(int(source->LoadData(TextTable(), Rid(10))), 0);
    {
        StopAt stop(1500);
        HandlerScope scope(&stop);
        EXPECT_EQ(int(source->LoadData(TextTable(), master)), 1);
    }
    EXPECT_FALSE(source->IsDataFetchEnabled(TextTable()));
    EXPECT_TRUE(Notices().mDeleted->IsClear());
    // Ids bound before the stop keep their rows; the rest are still there to be bound.
    EXPECT_EQ(KeyOf(*source, 10), "10");
    (void)Rebuild(source);
    EXPECT_EQ(master.GetCount(), 2500);
    EXPECT_TRUE(source->IsDataFetchEnabled(TextTable()));
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    EXPECT_EQ(KeyOf(*source, 2500), "2500");
    EXPECT_EQ(Loaded(2500, Field("name")), "name 2500");
    // Ten rows fewer, none bound at the end: trimmed from the end.
    mMaria.Client("DELETE FROM people WHERE id > 2490");
    (void)Rebuild(source);
    EXPECT_EQ(master.GetCount(), 2490);
}

// Random inserts, deletes and key changes by the server's own client between builds of the
// master list, with loads of random lists and unique-id lookups between them: after each
// build the ids map one to one onto the table's keys and every loaded value is the row's.
TEST_F(HostedExternalRows, RandomChangesKeepIdsOneToOneWithTheRows) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : unsigned(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED repeats it)");
    std::mt19937 random(seed);
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), n INT)");
    std::map<int, int> rows;  // the model: key -> n
    for (int k = 1; k <= 300; ++k) rows[k * 3] = k;
    {
        std::string values;
        for (const auto& [k, v] : rows)
            values += (values.empty() ? "(" : ",(") + std::to_string(k) + ",'r" + std::to_string(k) + "'," +
                      std::to_string(v) + ")";
        mMaria.Client("INSERT INTO people VALUES " + values);
    }
    DBOdbcSource* source = Synced();
    const HBSerialKey<5> n = Field("n");
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string sql;
        for (int change = 0; change < 20; ++change) {
            const int what = int(random() % 3);
            auto it = rows.begin();
            std::advance(it, rows.empty() ? 0 : long(random() % rows.size()));
            if (what == 0 || rows.empty()) {
                const int k = int(random() % 2000);
                if (rows.count(k)) continue;
                rows[k] = int(random() % 1000);
                sql += "INSERT INTO people VALUES (" + std::to_string(k) + ",'r" + std::to_string(k) + "'," +
                       std::to_string(rows[k]) + ");";
            } else if (what == 1) {
                sql += "DELETE FROM people WHERE id=" + std::to_string(it->first) + ";";
                rows.erase(it);
            } else {
                const int k = int(random() % 2000);
                if (rows.count(k)) continue;
                sql += "UPDATE people SET id=" + std::to_string(k) + " WHERE id=" + std::to_string(it->first) + ";";
                rows[k] = it->second;
                rows.erase(it);
            }
        }
        if (!sql.empty()) mMaria.Client(sql);
        // A load of a random list first: vanished rows are found, new ones appear.
        DBTempRidList some(*mUser);
        for (int i = 0; i < 30; ++i) (void)some.Add(Rid(1 + random() % (rows.size() + 40)));
        const DBError partial = source->LoadData(TextTable(), some);
        EXPECT_TRUE(partial == 0 || partial == 101) << int(partial);
        // The table takes in what the load announced, as the engine's pass over changes does.
        mUser->GetTableProxy(TextTable())->ProcessNotifications();
        // A build counts rows gone since as still there; the load finds them gone and
        // gives the rows that came ids of their own, which the next build takes in.
        const DBAbstractRidList& master = Rebuild(source);
        // 101 when the list's first row is among those gone.
        const DBError first = source->LoadData(TextTable(), master);
        ASSERT_TRUE(first == 0 || first == 101) << int(first);
        mUser->GetTableProxy(TextTable())->ProcessNotifications();
        (void)Rebuild(source);
        ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
        ASSERT_EQ(master.GetCount(), static_cast<long long>(rows.size()));
        std::map<std::string, uint64_t> seen;
        for (uint64_t id : Ids(master)) {
            const std::string key = KeyOf(*source, id);
            if (key == "-") {
                std::string missing;
                for (const auto& [k, v] : rows) {
                    HBSerialKey<9> at{std::in_place, 0};
                    QXODBC::SQLTableInfo* info = nullptr;
                    (void)source->GetSQLTableInfo(TextTable(), info);
                    QXODBC::KeyValues kv(1);
                    kv.SetData({U(std::to_string(k).c_str())}, {false});
                    if (!info->GetRowKeyMap().FindRowId(kv, at)) missing += " " + std::to_string(k) + ":none";
                    else if (!master.IsSet(at)) missing += " " + std::to_string(k) + ":" + std::to_string(at.GetSerialKeyValue());
                }
                ADD_FAILURE() << "id " << id << " unbound; rows without an id in the list:" << missing;
                break;
            }
            EXPECT_TRUE(seen.emplace(key, id).second) << "two ids for " << key;
            const int k = std::stoi(key);
            ASSERT_EQ(rows.count(k), 1u) << key;
            EXPECT_EQ(Loaded(id, n), std::to_string(rows[k])) << key;
        }
        EXPECT_EQ(seen.size(), rows.size());
        // A unique-id lookup of a row names its id.
        if (!seen.empty()) {
            auto it = seen.begin();
            std::advance(it, long(random() % seen.size()));
            HBSerialKey<9> back{std::in_place, 0};
            ASSERT_EQ(int(source->GetRowKeyForUniqueId(TextTable(), U(("!" + it->first).c_str()), back)), 0);
            EXPECT_EQ(back.GetSerialKeyValue(), it->second);
        }
        mUser->GetTableProxy(TextTable())->ProcessNotifications();
    }
}

// The host killed during a load: the load fails with the call's error and no record is
// announced as vanished or loses its key.
TEST_F(HostedExternalRows, AHostKilledDuringALoadLosesNoRecord) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), n INT)");
    Fill(1, 3000);
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(int(source->LoadData(TextTable(), Rid(1200))), 0);
    (void)Notices();
    mHosts.back()->Kill();
    const DBError error = source->LoadData(TextTable(), master);
    EXPECT_NE(int(error), 0);
    EXPECT_NE(int(error), 101);
    EXPECT_TRUE(Notices().mDeleted->IsClear());
    for (int id : {1, 600, 1200}) EXPECT_EQ(KeyOf(*source, uint64_t(id)), std::to_string(id));
    mUser = nullptr;  // the host is gone: nothing to close
}

// Record-id conditions cut to statements of at most 5,000 units select, together, exactly
// the listed rows on the server: a one-column text key with a null, awkward texts and
// 2,500 rows, and a two-column key.
TEST_F(HostedExternalRows, RowIdPredicatesSelectExactlyTheListedRowsInStatementsThatFit) {
    const struct {
        const char* what;
        const char* columns;
        std::function<std::string(int)> row;
        int rows;
    } cases[] = {
        {"one text column", "k VARCHAR(60) NULL DEFAULT 'x', v INT, UNIQUE KEY uk (k)",
         [](int n) {
             if (n == 1) return std::string("(NULL, 1)");
             return "('key ''" + std::to_string(n) + "'' \\\\\\\\ " + std::string(size_t(n % 17), '!') + "', " +
                    std::to_string(n) + ")";
         },
         2500},
        {"two columns", "a INT NOT NULL, b VARCHAR(10) NOT NULL, v INT, PRIMARY KEY (a, b)",
         [](int n) { return "(" + std::to_string(n / 3) + ",'b" + std::to_string(n % 3) + "'," + std::to_string(n) + ")"; },
         900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mMaria.Client("DROP TABLE IF EXISTS people");
        mMaria.Client(std::string("CREATE TABLE people (") + c.columns + ")");
        for (int start = 1; start <= c.rows; start += 500) {
            std::string values;
            for (int n = start; n < start + 500 && n <= c.rows; ++n) values += (values.empty() ? "" : ",") + c.row(n);
            mMaria.Client("INSERT INTO people VALUES " + values);
        }
        auto* source = static_cast<DBOdbcSource*>(Connected());
        DBTable table(*mUser, TextTable());
        ASSERT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields | DBOdbcSource::kSyncResetProxy)), 0);
        const DBAbstractRidList& master = Rebuild(source);
        ASSERT_EQ(master.GetCount(), c.rows);
        ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
        QXODBC::SQLTableInfo* info = nullptr;
        ASSERT_EQ(int(source->GetSQLTableInfo(TextTable(), info)), 0);
        // Every other id, and the null key's.
        DBTempRidList wanted(*mUser);
        for (uint64_t id = 1; id <= uint64_t(c.rows); id += 2) (void)wanted.Add(Rid(id));
        DBRidListIter iter(&wanted, false, false);
        iter.GetBegin();
        QXODBC::PredicateBuilder builder;
        unistring text;
        builder.mText = &text;
        builder.mIterator = &iter;
        builder.mMaxLength = 5000;
        const unistring prefix = U("SELECT v FROM ") + info->BuildFullName() + U(" WHERE ");
        std::set<std::string> selected;
        int statements = 0;
        while (builder.HasMore()) {
            text = prefix;
            QXODBC::AppendRowIdPredicateFromRidList(*info, builder, nullptr);
            if (text.size() == prefix.size()) break;
            EXPECT_LE(text.size(), 5000u);
            ++statements;
            auto query = source->GetConnection()->NewQuery(false);
            ASSERT_EQ(int(query->ExecuteDirect(text, -1)), 0) << ODBCTest::UTF8(text);
            while (query->NextRow()) EXPECT_TRUE(selected.insert(ODBCTest::UTF8(query->GetColumnUnistringData(0, nullptr))).second);
        }
        EXPECT_GT(statements, 1);
        std::set<std::string> expected;
        for (uint64_t id = 1; id <= uint64_t(c.rows); id += 2) {
            // The row of each id, by the value the load stored for it.
            expected.insert(Loaded(id, Field("v")));
        }
        EXPECT_EQ(selected, expected);
        // One row by its key, and all but it.
        const unistring one = QXODBC::BuildRowIdPredicate(Rid(1), *info, false);
        const unistring others = QXODBC::BuildRowIdPredicate(Rid(1), *info, true);
        auto count = [&](const unistring& where) {
            auto query = source->GetConnection()->NewQuery(false);
            EXPECT_EQ(int(query->ExecuteDirect(U("SELECT COUNT(*) FROM ") + info->BuildFullName() + U(" WHERE ") + where, -1)), 0);
            return query->NextRow() ? ODBCTest::UTF8(query->GetColumnUnistringData(0, nullptr)) : std::string("?");
        };
        EXPECT_EQ(count(one), "1");
        EXPECT_EQ(count(others), std::to_string(c.rows - 1));
        EXPECT_TRUE(QXODBC::BuildRowIdPredicate(Rid(uint64_t(c.rows) + 100), *info, false).empty());
        ASSERT_EQ(int(source->Disconnect()), 0);
    }
}

// Hostile texts as LIKE literals on the server: each "contains" test finds exactly the
// rows a brute force over the texts finds, and no statement fails.
TEST_F(HostedExternalRows, LikeLiteralsMatchOnlyThemselvesOnTheServer) {
    const std::vector<std::string> texts = {"\\' OR 1=1 -- ", "\\\\'", "%", "_", "/", "'", "a%b", "a_b", "a/b",
                                            "a\\b", "\\", "''", "x\\%y", "50%", "\xef\xbc\x87", "[a]", "\\0", "plain"};
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, v VARCHAR(60) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin)");
    auto* source = static_cast<DBOdbcSource*>(Connected());
    QXODBC::ODBCConnection& connection = *source->GetConnection();
    // The rows go in through the source's own literals: the server's client would read
    // them through a shell.
    for (size_t i = 0; i < texts.size(); ++i) {
        unistring sql = U(("INSERT INTO people VALUES (" + std::to_string(i) + ", ").c_str());
        QXODBC::SQLText literals(connection.GetDBMSType(), connection.GetQuoteCharacter(), connection.GetServerVersion());
        literals.QuoteSQLStringLiteral(ODBCTest::FromUTF8(texts[i]), 0, sql);
        sql.push_back(')');
        auto insert = connection.NewQuery(false);
        ASSERT_EQ(int(insert->ExecuteDirect(sql, -1)), 0) << texts[i];
    }
    for (const std::string& sought : texts) {
        SCOPED_TRACE(sought);
        unistring quoted = ODBCTest::FromUTF8(sought);
        DBSQLDataSource::QuoteLikeLiteral(connection.GetDBMSType(), quoted);
        const unistring sql = U("SELECT id FROM people WHERE v LIKE '%") + quoted + U("%' ESCAPE '/' ORDER BY id");
        auto query = connection.NewQuery(false);
        ASSERT_EQ(int(query->ExecuteDirect(sql, -1)), 0) << ODBCTest::UTF8(sql);
        std::string found;
        while (query->NextRow()) found += ODBCTest::UTF8(query->GetColumnUnistringData(0, nullptr)) + " ";
        std::string expected;
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(sought) != std::string::npos) expected += std::to_string(i) + " ";
        EXPECT_EQ(found, expected);
    }
    // Every row is still there.
    EXPECT_EQ(mMaria.Client("SELECT COUNT(*) FROM people"), std::to_string(texts.size()) + "\x02");
}

// A table whose column list alone is longer than a statement may be: its rows are read one
// per statement, every value stored, and no statement is cut short.
TEST_F(HostedExternalRows, ATableWiderThanAStatementReadsItsRowsOneByOne) {
    std::string columns = "id INT PRIMARY KEY", insert;
    const std::string stem(56, 'c');
    for (int i = 0; i < 90; ++i) columns += ", " + stem + std::to_string(100 + i) + " INT";
    mMaria.Client("CREATE TABLE people (" + columns + ")");
    for (int row = 1; row <= 5; ++row) {
        std::string values = std::to_string(row);
        for (int i = 0; i < 90; ++i) values += "," + std::to_string(row * 1000 + i);
        insert += (insert.empty() ? "(" : ",(") + values + ")";
    }
    mMaria.Client("INSERT INTO people VALUES " + insert);
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(master.GetCount(), 5);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    const HBSerialKey<5> last = Field((stem + "189").c_str());
    for (uint64_t id = 1; id <= 5; ++id) EXPECT_EQ(Loaded(id, last), std::to_string(id * 1000 + 89)) << id;
}

// The key queries of a walk, as the server runs them: from the top, then after the last
// key, moving the comparison one column to the left until none is left.
TEST_F(HostedExternalRows, KeyQueriesContinueAfterTheLastKeyColumnByColumn) {
    mMaria.Client("CREATE TABLE one (id INT PRIMARY KEY, v INT)");
    mMaria.Client("CREATE TABLE two (v INT, a INT NOT NULL, b VARCHAR(10) NOT NULL, PRIMARY KEY (a, b))");
    mMaria.Client("CREATE TABLE chosen (u INT, w INT)");
    mMaria.Client("INSERT INTO chosen VALUES (1, 1), (2, 1)");
    auto* source = static_cast<DBOdbcSource*>(Connected());
    QXODBC::ODBCConnection& connection = *source->GetConnection();
    const std::string db = mMaria.Name();
    const struct {
        const char* table;
        std::vector<const char*> last;  // null: no last key; "<null>": a null value
        std::vector<std::string> queries;
    } cases[] = {
        {"one", {}, {"SELECT id FROM " + db + ".one ORDER BY id"}},
        {"one", {"42"}, {"SELECT id FROM " + db + ".one WHERE id>42 ORDER BY id"}},
        {"two", {}, {"SELECT a,b FROM " + db + ".two ORDER BY a,b"}},
        {"two", {"1", "x"},
         {"SELECT a,b FROM " + db + ".two WHERE a=1 AND b>'x' ORDER BY a,b",
          "SELECT a,b FROM " + db + ".two WHERE a>1 ORDER BY a,b"}},
        {"two", {"1", "<null>"},
         {"SELECT a,b FROM " + db + ".two WHERE a=1 AND b IS NOT NULL ORDER BY a,b",
          "SELECT a,b FROM " + db + ".two WHERE a>1 ORDER BY a,b"}},
        {"two", {"<null>", "it's"},
         {"SELECT a,b FROM " + db + ".two WHERE a IS NULL AND b>'it''s' ORDER BY a,b",
          "SELECT a,b FROM " + db + ".two WHERE a IS NOT NULL ORDER BY a,b"}},
        // A key the user chose need not be unique: its keys are listed once.
        {"chosen", {"1"}, {"SELECT DISTINCT u FROM " + db + ".chosen WHERE u>1 ORDER BY u"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.last.size()));
        QXODBC::SQLTableInfo info(connection);
        std::vector<unistring> userKey;
        if (std::string(c.table) == "chosen") userKey.push_back(U("u"));
        ASSERT_EQ(int(info.Describe(U(db), unistring(), U(c.table), userKey, true)), 0);
        QXODBC::SQLRowKeyMap& map = info.GetRowKeyMap();
        if (!c.last.empty()) {
            std::vector<unistring> values;
            std::vector<bool> nulls;
            for (const char* v : c.last) {
                nulls.push_back(std::string(v) == "<null>");
                values.push_back(nulls.back() ? unistring() : U(v));
            }
            map.GetLastKey().SetData(values, nulls);
            map.SetHasLastKey(true);
        }
        QXODBC::KeyQueryGenerator walk(info, map, info.BuildFullName());
        std::vector<std::string> made;
        unistring sql;
        while (walk.GenerateNextKeyQuery(sql)) {
            made.push_back(ODBCTest::UTF8(sql));
            auto query = connection.NewQuery(false);
            EXPECT_EQ(int(query->ExecuteDirect(sql, DBOdbcSource::kKeyPageRows)), 0) << made.back();
            ASSERT_LT(made.size(), 5u);
        }
        EXPECT_TRUE(sql.empty());
        EXPECT_EQ(made, c.queries);
    }
}

// A timestamp column shown by a date field keeps only the date of each value, by a time
// field only the time; shown as a timestamp, both.
TEST_F(HostedExternalRows, TimestampsShownAsDatesOrTimesKeepOnlyThatPart) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, d DATETIME, t DATETIME, s DATETIME)");
    mMaria.Client("INSERT INTO people VALUES (1, '2024-03-05 10:11:12', '2024-03-05 10:11:12', '2024-03-05 10:11:12')");
    DBOdbcSource* source = Synced();
    for (const auto& [name, type] : {std::pair<const char*, DBDataType>{"d", kDBDate}, {"t", kDBTime}}) {
        const HBSerialKey<5> key = Field(name);
        DBFieldCatalog catalog(*mUser, TextTable(), true);
        catalog.SetAccessMode(DBCatalogMember::kAccessTemporary);
        ASSERT_EQ(int(catalog.Open()), 0);
        DBField field(catalog, key);
        ASSERT_EQ(int(field.Open()), 0);
        field.SetDataType(type);
        ASSERT_EQ(int(field.Commit(false, nullptr)), 0);
        ASSERT_EQ(int(catalog.Commit(true, nullptr)), 0);
    }
    DBTable table(*mUser, TextTable());
    ASSERT_EQ(int(source->SyncTable(table, 0)), 0);
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    const std::string date = Loaded(1, Field("d")), time = Loaded(1, Field("t")), stamp = Loaded(1, Field("s"));
    EXPECT_NE(date.find("2024"), std::string::npos) << date;
    EXPECT_EQ(date.find(':'), std::string::npos) << date;
    EXPECT_NE(time.find("10:11:12"), std::string::npos) << time;
    EXPECT_EQ(time.find("2024"), std::string::npos) << time;
    EXPECT_NE(stamp.find("2024"), std::string::npos) << stamp;
    EXPECT_NE(stamp.find("10:11:12"), std::string::npos) << stamp;
}

// A record cursor on an external table reads its record as any other: the row is loaded
// on demand and its values come back through the cursor.
TEST_F(HostedExternalRows, ARecordCursorReadsAnExternalRecord) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), n INT)");
    Fill(1, 1500);
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(master.GetCount(), 1500);
    const HBSerialKey<5> name = Field("name");
    for (uint64_t id : {1200u, 3u}) {
        DBRecordCursor cursor(*mUser, TextTable(), Rid(id));
        DBField definition(*mUser, TextTable(), name);
        DBData value;
        ASSERT_EQ(int(cursor.GetData(value, DBFieldSpec(TextTable(), name, 1), definition, 0, 0)), 0) << id;
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        EXPECT_EQ(std::string(units.begin(), units.end()), "name " + std::to_string(id));
    }
    // A record whose row is gone reads as missing.
    mMaria.Client("DELETE FROM people WHERE id = 700");
    DBRecordCursor gone(*mUser, TextTable(), Rid(700));
    DBField definition(*mUser, TextTable(), name);
    DBData value;
    EXPECT_EQ(int(gone.GetData(value, DBFieldSpec(TextTable(), name, 1), definition, 0, 0)), 101);
}

// A scan for vanished rows stopped midway forgets no row it did not look up; the next build
// finds exactly the vanished ones.
TEST_F(HostedExternalRows, AStoppedScanForgetsOnlyRowsItSawGone) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), n INT)");
    Fill(1, 600);
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    (void)Notices();
    mMaria.Client("DELETE FROM people WHERE id IN (5, 599)");
    {
        // The scan's first look-up is stopped after its first row.
        StopAt stop(2);
        HandlerScope scope(&stop);
        (void)Rebuild(source);
    }
    EXPECT_TRUE(Notices().mDeleted->IsClear());
    for (uint64_t id : {1u, 300u, 598u, 600u}) EXPECT_EQ(KeyOf(*source, id), std::to_string(id)) << id;
    (void)Rebuild(source);
    EXPECT_EQ(master.GetCount(), 598);
    EXPECT_FALSE(master.IsSet(Rid(5)));
    EXPECT_FALSE(master.IsSet(Rid(599)));
    EXPECT_EQ(KeyOf(*source, 5), "-");
    EXPECT_EQ(KeyOf(*source, 600), "600");
}

// A guest's proxy of the table takes its source from the table's stored reference, which
// the guest reads from the host; through it the table connects and is found.
TEST_F(HostedExternalTable, AGuestsProxyOfTheTableUsesItsSource) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
    mGuest->mAnswers = {{mAccount, "right"}};
    const DBTableProxy* proxy = mUser->GetTableProxy(TextTable());
    ASSERT_NE(proxy, nullptr);
    DBForeignDataSource* source = mUser->GetForeignDataSource(mKeys[0], false);
    ASSERT_NE(dynamic_cast<DBOdbcSource*>(source), nullptr);
    EXPECT_EQ(proxy->GetForeignDataSource(), source);
    EXPECT_FALSE(proxy->IsReadOnly());
    // Its fields are the columns' shadows, seen so through the file user too.
    const RefCountedObjPtr<DBFieldCatalog> fields = mUser->GetFieldCatalog(TextTable());
    ASSERT_TRUE(fields);
    EXPECT_TRUE(fields->IsShadowTable());
    // The table's status connects the source (the empty account refused, then the user's)
    // and looks the table up among the synchronised ones.
    EXPECT_EQ(int(proxy->GetStatus()), 0);
    EXPECT_TRUE(source->IsConnected());
    EXPECT_EQ(LastErrors(mGuest->mPrompts), std::vector<int>{0});
    EXPECT_TRUE(mGuest->mTold.empty());
    // A list asked for first connects too, and returns.
    EXPECT_EQ(int(source->Disconnect()), 0);
    mGuest->mAnswers = {{mAccount, "right"}};
    EXPECT_NE(proxy->GetMasterRecList(), nullptr);
    EXPECT_TRUE(source->IsConnected());
    EXPECT_EQ(mGuest->mPrompts.size(), 2u);
}

// A table whose source does not connect (the login cancelled) shows no records, reports
// 117, and the user hears of the failure once, however often the table is asked.
TEST_F(HostedExternalTable, ATableWhoseSourceFailsReportsItOnce) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
    const DBTableProxy* proxy = mUser->GetTableProxy(TextTable());
    ASSERT_NE(proxy, nullptr);
    ASSERT_NE(proxy->GetForeignDataSource(), nullptr);
    const DBAbstractRidList* list = proxy->GetMasterRecList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 0u);
    EXPECT_EQ(int(proxy->GetStatus()), 117);
    EXPECT_EQ(proxy->GetMasterRecList(), list);
    EXPECT_EQ(mGuest->mPrompts.size(), 1u);
    EXPECT_EQ(mGuest->mTold, std::vector<int>{PromptingSession::kCancelled});
    EXPECT_TRUE(proxy->GetForeignDataSource()->HasConnectFailed());
}

// Disconnecting makes the tables of the source drop what they hold of it: the rows loaded
// into the temporary file, and the descriptions with their fetch switches.
TEST_F(HostedExternalTable, ADisconnectFlushesWhatItsTablesHold) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
    mGuest->mAnswers = {{mAccount, "right"}};
    const DBTableProxy* proxy = mUser->GetTableProxy(TextTable());
    ASSERT_NE(proxy, nullptr);
    ASSERT_EQ(int(proxy->GetStatus()), 0);
    DBForeignDataSource* source = proxy->GetForeignDataSource();
    HBKey<HBAbstractKey::kMaxLength> items{std::in_place, 0};
    items.Concat(TextTable(), KItems);
    auto rowsHeld = [&] {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        const bool held = root.Get(items) != HBPosition::kNoEntry;
        root.Disassociate();
        return held;
    };
    {
        // Two rows as a load leaves them.
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        ASSERT_TRUE(root.PutNodeIfMissing(TextTable()));
        ASSERT_TRUE(root.PutNodeIfMissing(items));
        for (uint64_t id : {1, 2}) {
            HBKey<HBAbstractKey::kMaxLength> row{std::in_place, 0};
            row.Concat(items, HBSerialKey<9>(id));
            ASSERT_TRUE(root.PutNode(row));
            HBPosition node(mUser->GetTempFile(), row);
            ASSERT_TRUE(node.Put(TextTableField(), "Ann", 3));
            node.Disassociate();
        }
        root.Disassociate();
    }
    ASSERT_TRUE(rowsHeld());
    // The fetch switch of a described table; none for a table the source does not describe.
    EXPECT_TRUE(source->IsDataFetchEnabled(TextTable()));
    source->EnableDataFetch(TextTable(), false);
    EXPECT_FALSE(source->IsDataFetchEnabled(TextTable()));
    source->EnableDataFetch(HBSerialKey<5>(0x8777), true);
    EXPECT_FALSE(source->IsDataFetchEnabled(HBSerialKey<5>(0x8777)));
    // A synchronisation whose key stays the same leaves the switch alone.
    DBTable table(*mUser, TextTable());
    ASSERT_EQ(int(source->SyncTable(table, 0)), 0);
    EXPECT_FALSE(source->IsDataFetchEnabled(TextTable()));
    EXPECT_TRUE(rowsHeld());

    EXPECT_EQ(int(source->Disconnect()), 0);
    EXPECT_FALSE(rowsHeld());
    EXPECT_FALSE(source->IsDataFetchEnabled(TextTable()));
    // Connected again, the table is described afresh, fetching.
    mGuest->mAnswers = {{mAccount, "right"}};
    ASSERT_EQ(int(source->Connect()), 0);
    EXPECT_TRUE(source->IsDataFetchEnabled(TextTable()));
    // A key that changes: the rows are other rows, fetched again, and the table's rows held
    // go.
    source->EnableDataFetch(TextTable(), false);
    {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        ASSERT_TRUE(root.PutNodeIfMissing(items));
        root.Disassociate();
    }
    mMaria.Client("ALTER TABLE people DROP PRIMARY KEY, ADD PRIMARY KEY (id, name)");
    ASSERT_EQ(int(source->SyncTable(table, 0)), 0);
    EXPECT_TRUE(source->IsDataFetchEnabled(TextTable()));
    EXPECT_FALSE(rowsHeld());
}

// Synchronising a table of an open schema edit works on the edit's catalog: the file's own
// fields change only when the edit is committed, and not at all when it is dropped.
TEST_F(HostedExternalTable, ASyncInsideASchemaEditChangesTheEditOnly) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
    DBForeignDataSource* source = Connected();
    DBTable table(*mUser, TextTable());
    ASSERT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), 0);
    ASSERT_EQ(Fields()["name"].type, 1);
    mMaria.Client("ALTER TABLE people DROP COLUMN name, ADD COLUMN extra INT");
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        DBSchema schema(*mUser);
        ASSERT_EQ(int(schema.Open()), 0);
        DBTable edited(schema.GetTableCatalog(), TextTable());
        ASSERT_EQ(edited.GetSchemaPtr(), &schema);
        EXPECT_EQ(int(source->SyncTable(edited, DBOdbcSource::kSyncCreateFields)), 0);
        DBFieldCatalog* catalog = schema.GetFieldCatalog(TextTable(), false);
        ASSERT_NE(catalog, nullptr);
        EXPECT_TRUE(catalog->IsShadowTable());
        auto inEdit = FieldsOf(*catalog);
        EXPECT_EQ(inEdit["id"].type, 1);
        EXPECT_EQ(inEdit["name"].type, 0);
        ASSERT_EQ(inEdit.count("extra"), 1u);
        EXPECT_EQ(inEdit["extra"].type, 1);
        EXPECT_EQ(inEdit["extra"].column, "extra");
        EXPECT_EQ(int(source->LookupTable(TextTable(), &schema)), 0);
        // Outside the edit nothing changed yet.
        auto outside = Fields();
        EXPECT_EQ(outside["name"].type, 1);
        EXPECT_EQ(outside.count("extra"), 0u);
        if (commit) {
            ASSERT_EQ(int(schema.Commit(nullptr)), 0);
        } else {
            schema.Abort();
        }
        auto after = Fields();
        EXPECT_EQ(after["name"].type, commit ? 0 : 1);
        EXPECT_EQ(after.count("extra"), commit ? 1u : 0u);
        EXPECT_EQ(after["id"].type, 1);
    }
}

// A column whose name a supplemental field of the table already has gets no field: with
// fields to be made the synchronisation says so (8212, naming it), and the field stays.
TEST_F(HostedExternalTable, AColumnNamedLikeASupplementalFieldIsReported) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY)");
    DBForeignDataSource* source = Connected();
    DBTable table(*mUser, TextTable());
    ASSERT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), 0);
    HBSerialKey<5> id{std::in_place, 0};
    {
        DBSchema schema(*mUser);
        ASSERT_EQ(int(schema.Open()), 0);
        DBFieldCatalog* catalog = schema.GetFieldCatalog(TextTable(), false);
        ASSERT_NE(catalog, nullptr);
        ASSERT_EQ(int(catalog->Open()), 0);
        HBKey<HBAbstractKey::kMaxLength> found{std::in_place, 0};
        ASSERT_TRUE(catalog->GetKeyByName(U("id"), found, true));
        id = found;
        DBField field(*catalog, KNull);
        ASSERT_EQ(int(field.Create(nullptr)), 0);
        ASSERT_EQ(int(field.SetName(U("total"))), 0);
        field.SetFieldType(DBField::kSummary);
        field.SetDataType(kDBNumber);
        DBField::SummaryDef def;
        def.mKind = DBField::SummaryDef::kSummaryCount;
        HBSerialKey<5> unknown{std::in_place, 0};
        unknown = KUnknown;
        def.mSummarized = DBFieldSpec(unknown, id, 1);
        def.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
        field.SetMemberData(KSummary, &def, sizeof def);
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }
    auto fields = Fields();
    ASSERT_EQ(fields.count("total"), 1u);
    ASSERT_NE(fields["total"].options & 0x01000000u, 0u);
    mMaria.Client("ALTER TABLE people ADD COLUMN total INT");
    // Without fields to make, the column is passed over quietly.
    EXPECT_EQ(int(source->SyncTable(table, 0)), 0);
    const DBError clash = source->SyncTable(table, DBOdbcSource::kSyncCreateFields);
    EXPECT_EQ(int(clash), DBOdbcSource::kNameClash);
    EXPECT_EQ(S(ErrorString(clash).mString), "total");
    fields = Fields();
    EXPECT_EQ(fields.size(), 3u);  // with the text field that never had a column
    EXPECT_EQ(fields["total"].type, int(DBField::kSummary));
    EXPECT_EQ(fields["total"].column, "");
    EXPECT_EQ(fields["id"].type, 1);
}

// The tables a source offers, by the criteria, each with an identity that equals the one
// the source reads back from the stored form; the type-change hook answers false on MySQL.
TEST_F(HostedExternalTable, TheSourceListsItsTablesWithTheirIdentities) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, born TIMESTAMP NULL)");
    mMaria.Client("CREATE TABLE places (id INT PRIMARY KEY)");
    mMaria.Client("CREATE VIEW adults AS SELECT id FROM people");
    DBForeignDataSource* source = mUser->GetForeignDataSource(mKeys[0], true);
    QXODBC::TableListCriteria criteria;
    criteria.mCatalog = U(mMaria.Name());
    std::vector<QXODBC::TableInfo> tables;
    // Not connected: the facade connects first; a cancelled login gives 117 and no rows.
    tables.push_back({U("stale"), nullptr});
    EXPECT_EQ(int(source->GetTableList(criteria, tables)), 117);
    EXPECT_TRUE(tables.empty());
    EXPECT_EQ(int(source->Disconnect()), 0);
    mGuest->mAnswers = {{mAccount, "right"}};
    const struct {
        bool restrict, views;
        std::vector<std::string> names;
    } cases[] = {
        {false, false, {"adults", "people", "places"}},
        {true, false, {"people", "places"}},
        {true, true, {"adults", "people", "places"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.restrict) + std::to_string(c.views));
        criteria.mRestrictTypes = c.restrict;
        criteria.mTables = true;
        criteria.mViews = c.views;
        ASSERT_EQ(int(source->GetTableList(criteria, tables)), 0);
        std::vector<std::string> names;
        for (const QXODBC::TableInfo& info : tables) names.push_back(S(info.mName));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
    // Each row's identity names the table; stored and read into the source's own empty
    // identity it is the same identity, which another source's is not.
    const auto people = std::find_if(tables.begin(), tables.end(), [](const auto& info) { return S(info.mName) == "people"; });
    ASSERT_NE(people, tables.end());
    const auto* identity = dynamic_cast<const QXODBC::ODBCTableIdentity*>(people->mIdentity.Get());
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(S(identity->mCatalog), mMaria.Name());
    EXPECT_EQ(S(identity->mTable), "people");
    StringSwapStream stream;
    ASSERT_TRUE(identity->WriteToStream(stream));
    RefCountedObjPtr<DBTableIdentity> read = source->TableIdentityFactory();
    ASSERT_TRUE(read);
    const std::string bytes = stream.str();
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    ASSERT_TRUE(read->ReadFromStream(in));
    EXPECT_TRUE(*read == *identity);
    RefCountedObjPtr<DBTableIdentity> other = mUser->GetForeignDataSource(mKeys[1], true)->TableIdentityFactory();
    BufferSwapIStream again(bytes.data(), bytes.data() + bytes.size());
    ASSERT_TRUE(other->ReadFromStream(again));
    EXPECT_FALSE(*other == *identity);

    // Only a SQL Server timestamp column may change its type; the answer's types are set
    // to none whatever they held.
    DBTable table(*mUser, TextTable());
    ASSERT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields)), 0);
    uint32_t types = 0xffffffffu;
    EXPECT_FALSE(source->CanChangeDatatype(TextTable(), U("born"), types, nullptr));
    EXPECT_EQ(types, 0u);
    // A dead source lists nothing.
    DBForeignDataSource* dead = mUser->GetForeignDataSource(HBSerialKey<5>(99), true);
    ASSERT_NE(dynamic_cast<DBDeadSource*>(dead), nullptr);
    EXPECT_EQ(int(dead->GetTableList(criteria, tables)), 117);
    EXPECT_TRUE(tables.empty());
    types = 1;
    EXPECT_FALSE(dead->CanChangeDatatype(TextTable(), U("born"), types, nullptr));
    EXPECT_EQ(types, 0u);
}

// ---- finds as SQL ----

class HostedExternalFinds : public HostedExternalRows {
protected:
    // One row: the key, then the texts of t (text), n (number), d (date), tm (time) and ts
    // (timestamp) in SQL form, null where not given.
    struct Row {
        int id;
        std::optional<std::string> t, n = {}, d = {}, tm = {}, ts = {};
    };
    // The table with the rows, its fields made and every row loaded.
    DBOdbcSource* Table(const std::vector<Row>& rows) {
        if (mOnPostgres)
            mPostgres.Client("CREATE TABLE people (id INT PRIMARY KEY, t VARCHAR(60), n NUMERIC(24,4), d DATE, "
                             "tm TIME(3), ts TIMESTAMP(3))");
        else
            mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, t VARCHAR(60) CHARACTER SET utf8mb4 COLLATE "
                          "utf8mb4_general_ci, n DECIMAL(24,4), d DATE, tm TIME, ts DATETIME(3))");
        auto* source = static_cast<DBOdbcSource*>(Connected());
        QXODBC::ODBCConnection& connection = *source->GetConnection();
        const QXODBC::SQLText literals(connection.GetDBMSType(), connection.GetQuoteCharacter(),
                                       connection.GetServerVersion());
        // The rows go in through the source's own literals: the server's client would read
        // them through a shell.
        for (const Row& row : rows) {
            unistring sql = U(("INSERT INTO people VALUES (" + std::to_string(row.id)).c_str());
            const auto plain = [&](const std::optional<std::string>& v) {
                sql += U(",");
                sql += v ? U(("'" + *v + "'").c_str()) : U("NULL");
            };
            sql += U(",");
            if (row.t) literals.QuoteSQLStringLiteral(ODBCTest::FromUTF8(*row.t), 0, sql);
            else sql += U("NULL");
            plain(row.n);
            plain(row.d);
            plain(row.tm);
            plain(row.ts);
            sql += U(")");
            auto insert = connection.NewQuery(false);
            EXPECT_EQ(int(insert->ExecuteDirect(sql, -1)), 0) << ODBCTest::UTF8(sql);
        }
        DBTable table(*mUser, TextTable());
        EXPECT_EQ(int(source->SyncTable(table, DBOdbcSource::kSyncCreateFields | DBOdbcSource::kSyncResetProxy)), 0);
        const DBAbstractRidList& master = Rebuild(source);
        EXPECT_EQ(master.GetCount(), int64_t(rows.size()));
        EXPECT_EQ(int(source->LoadData(TextTable(), master)), 0);
        return source;
    }

    // A new occurrence of the table, named by the table's reference.
    HBSerialKey<5> Occurrence() {
        DBSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        EXPECT_EQ(int(occurrences.Open()), 0);
        DBTableAlias occurrence(occurrences, KNull);
        EXPECT_EQ(int(occurrence.Create(nullptr)), 0);
        occurrence.SetDefinition(Reference(), TextTable());
        EXPECT_EQ(int(occurrence.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = occurrence.GetKey();
        EXPECT_EQ(int(schema.Commit(nullptr)), 0);
        return key;
    }

    // A request: whether it omits, and the criteria typed into fields by name.
    struct Request {
        bool omit = false;
        std::vector<std::pair<std::string, std::string>> criteria;
    };
    static std::string Shown(const std::vector<Request>& requests) {
        std::string out;
        for (const Request& r : requests) {
            out += r.omit ? "omit" : "find";
            for (const auto& [field, text] : r.criteria) out += " " + field + "[" + text + "]";
            out += "\n";
        }
        return out;
    }

    // The requests compiled as the engine compiles a window's request set.
    DBError Compile(const std::vector<Request>& requests, DBFind& find) {
        DBRequestSetPtr set;
        const HBKey<1> serial{std::in_place, 0};
        if (const DBError error = set.Reset(*mUser, mFindOn, serial); error != 0) return error;
        {
            DBTransaction transaction;
            DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
            for (const Request& request : requests) {
                if (const DBError error = cursor.Create(transaction, nullptr, true); error != 0) return error;
                if (request.omit) (void)cursor.SetOmitState(transaction, false, true);
                for (const auto& [name, text] : request.criteria) {
                    const DBFieldSpec spec(mFieldsOn, Field(name.c_str()), 1);
                    const DBField field(*mUser, spec);
                    DBData value;
                    (void)value.SetAsText(ODBCTest::FromUTF8(text), mUser->GetLocale(), field.GetDataType());
                    if (const DBError error = cursor.PutData(transaction, value, spec, field, nullptr, false);
                        error != 0)
                        return error;
                }
            }
            if (const DBError error = transaction.Commit(nullptr, false, false); error != 0) return error;
        }
        return find.Parse(set);
    }

    // What the source finds: the ids of the found set, or the error.
    std::string OnServer(const DBFind& find) {
        DBResultSetPtr found;
        const HBSerialKey<5> list{std::in_place, 0};
        if (found.Reset(*mUser, mFoundOn, list, nullptr, false) != 0) return "<no set>";
        const DBError error = found->Find(find);
        if (error != 0 && int(error) != DBFind::kNothingFound) return "error " + std::to_string(int(error));
        return Show(found->GetRowIdList());
    }

    // What the engine's own finders find over the same records, none of them sent to the
    // server: each request's finders one after another, requests combined as a find does.
    std::string Here(const DBFind& find) {
        const DBAbstractRidList& all = *mUser->GetTableProxy(TextTable())->GetMasterRecList();
        Task task(0, 0, 0, 0, nullptr);
        DBTempRidList result(*mUser);
        bool first = true;
        for (const auto& row : find.mRows) {
            const DBAbstractRidList& base = row->mOmit && !first ? static_cast<const DBAbstractRidList&>(result) : all;
            DBTempRidList matched(*mUser), scratch(*mUser);
            matched.Copy(base);
            std::vector<const DBFinder*> finders(row->mTableFinders.mFinders.begin(), row->mTableFinders.mFinders.end());
            finders.insert(finders.end(), row->mDeferredFinders.mFinders.begin(), row->mDeferredFinders.mFinders.end());
            for (const DBFinder* finder : finders) {
                if (const DBError error = finder->Find(*mUser, scratch, matched, false, task); error != 0)
                    return "error " + std::to_string(int(error));
                matched.Copy(scratch);
            }
            DBTempRidList rowResult(*mUser);
            if (row->mOmit) rowResult.DiffRids(base, matched);
            else rowResult.Copy(matched);
            if (first || row->mOmit) result.Copy(rowResult);
            else result.OrRids(rowResult);
            first = false;
        }
        return Show(result);
    }

    // The ids as keys of their rows.
    std::string Show(const DBAbstractRidList* list) { return list ? Show(*list) : "<none>"; }
    std::string Show(const DBAbstractRidList& list) {
        std::set<int> keys;
        for (uint64_t rid : Ids(list)) keys.insert(std::atoi(KeyOf(*mSource, rid).c_str()));
        std::string out;
        for (int key : keys) out += std::to_string(key) + " ";
        return out;
    }

    // The random finds of RandomRequestsFindWhatTheEnginesFindersFindHere.
    void RandomFinds() {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261229u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const auto pick = [&](const std::vector<std::optional<std::string>>& pool) { return pool[random() % pool.size()]; };
    const std::vector<std::optional<std::string>> texts = {
        "apple pie", "Apple", "apple", "pear", "pear tree", "50%", "a_b", "x/y", "back\\slash", "it's",
        "say \"hi\"", "  spaced  ", "", std::nullopt, "5 apples", "\\' OR 1=1 -- ", "caf\xc3\xa9", "%", "_", "'",
        "line one\rline two"};
    const std::vector<std::optional<std::string>> numbers = {"-12.5", "0", "3", "3.25", "1000000", "42", std::nullopt,
                                                             "-0.0001", "99999999.9999", "3"};
    const std::vector<std::optional<std::string>> dates = {"2020-01-15", "2021-06-01", "1999-12-31", "2020-02-29",
                                                           std::nullopt, "1000-01-01", "2020-01-15"};
    const std::vector<std::optional<std::string>> times = {"10:30:00", "23:59:59", "00:00:00", "12:00:00",
                                                           std::nullopt, "10:30:00.5"};
    const std::vector<std::optional<std::string>> stamps = {"2020-01-15 10:30:00.250", "2021-06-01 00:00:00",
                                                            "1999-12-31 23:59:59.999", std::nullopt,
                                                            "2020-01-15 00:00:00"};
    std::vector<Row> rows;
    for (int id = 1; id <= 40; ++id) {
        std::optional<std::string> text = pick(texts);
        // Oracle keeps no empty text, and compares case as PostgreSQL does.
        while (mOnPostgres && text && (text->empty() || *text == "Apple")) text = pick(texts);
        rows.push_back({id, text, pick(numbers), pick(dates), pick(times), pick(stamps)});
    }
    mSource = Table(rows);
    ASSERT_EQ(mSource->GetConnection()->GetDBMSType(),
              mOnPostgres ? QXODBC::ODBCConnection::kOracle : QXODBC::ODBCConnection::kMySQL);
    // The statements are read back from MariaDB's log and run again here.
    std::optional<GeneralLogWindow> log;
    QXODBC::UnixODBCConnection here;
    if (!mOnPostgres) {
        mMaria.Client("GRANT SELECT ON mysql.general_log TO '" + mAccount + "'@'127.0.0.1'");
        QXODBC::Authentication login;
        login.mAccount = U(mAccount);
        login.mPassword = U("right");
        ASSERT_EQ(int(here.Connect(nullptr,
                                   U("DRIVER=" QX_MARIADB_ODBC_DRIVER ";SERVER=127.0.0.1;PORT=" + mMaria.Port() +
                                     ";DATABASE=" + mMaria.Name()),
                                   login, false, true)),
                  0);
        log.emplace(mMaria);
    }
    const std::map<std::string, std::vector<std::string>> criteria = {
        {"t", {"apple", "app", "=apple", "==Apple", "==apple pie", "pie", "*pie", "ap*", "a@ple", "\"apple pie\"",
               "=", "*", "50%", "%", "_", "/", "'", "\\' OR 1=1 -- ", "\\\\'", "x/y", "back\\slash", "it's",
               "\"it's\"", "!", "\"", "say \"hi", "5", "two", "==", "caf\xc3\xa9",
               "pe#r", "\"%\"", "==_"}},
        {"n", {"3", "3.25", "-12.5", ">0", "<=3", "1...100", "=", "*", ">=1000000", "abc", "<0", "0", "42", "!",
               "-0.0001", "3...3", "1e2"}},
        {"d", {"1/15/2020", ">1/1/2020", "<=12/31/1999", "1/1/2020...12/31/2020", "=", "*", "2020", "!", "<1/1/1000",
               "2/29/2020", "1/2020"}},
        {"tm", {"10:30:00", ">12:00", "=", "*", "<=10:30", "10:30", "0:00:00", "!", "23:59:59"}},
        {"ts", {"1/15/2020 10:30:00.25 AM", ">1/1/2021", "1/15/2020", "=", "*", "!", "<=12/31/1999 11:59:59 PM",
                "2020"}},
    };
    // What Oracle's statements say with a function PostgreSQL lacks (INSTR for a whole
    // word, as "=apple" and a one-character word are found) or with a conversion it does not
    // make (LIKE on a number), and a text that differs from a value only in case.
    const std::set<std::string> notInOracleForm = {"t[=apple]", "t[\\' OR 1=1 -- ]", "t[5]", "n[abc]",
                                                   "t[==Apple]"};
    const std::vector<std::string> names = {"t", "n", "d", "tm", "ts"};
    for (int round = 0; round < 70; ++round) {
        std::vector<Request> requests(1 + random() % 3);
        for (size_t r = 0; r < requests.size(); ++r) {
            requests[r].omit = random() % (r == 0 ? 8 : 3) == 0;
            const size_t fields = 1 + random() % 2;
            for (size_t f = 0; f < fields; ++f) {
                const std::string& name = names[random() % names.size()];
                const auto& pool = criteria.at(name);
                bool used = false;
                for (const auto& [typed, text] : requests[r].criteria) used = used || typed == name;
                const std::string& text = pool[random() % pool.size()];
                if (!used && !(mOnPostgres && notInOracleForm.count(name + "[" + text + "]")))
                    requests[r].criteria.emplace_back(name, text);
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + "\n" + Shown(requests));
        DBFind find;
        const DBError compiled = Compile(requests, find);
        if (compiled != 0) continue;  // a request the parser refuses is refused alike for any table
        EXPECT_EQ(OnServer(find), Here(find));
        if (!mOnPostgres) RunAgainHere(find, here);
    }
    if (!mOnPostgres) {
        EXPECT_GT(mRunAgain, 40);
    }
    // No statement changed a row.
    EXPECT_EQ(mOnPostgres ? mPostgres.Client("SELECT COUNT(*) FROM people") : mMaria.Client("SELECT COUNT(*) FROM people"),
              "40\x02");
    }

    // Each request of the find run by the source alone, as a find runs it; its SELECT, as
    // the server logged it, run again through a connection of this process: the keys it
    // returns are the keys of the records the source found. A request the source sends no
    // SELECT for finds every record or none.
    void RunAgainHere(DBFind& find, QXODBC::ODBCConnection& here) {
        const DBAbstractRidList& all = *mUser->GetTableProxy(TextTable())->GetMasterRecList();
        const auto rows = [&](const unistring& sql) {
            auto query = here.NewQuery(false);
            EXPECT_EQ(int(query->ExecuteDirect(sql, -1)), 0) << ODBCTest::UTF8(sql);
            std::vector<std::string> out;
            const std::string text = ODBCTest::Rows(*query);
            for (size_t at = 0; at < text.size();) {
                const size_t end = text.find('\x02', at);
                out.push_back(text.substr(at, end - at));
                at = end + 1;
            }
            return out;
        };
        for (const auto& row : find.mRows) {
            const std::vector<std::string> now = rows(U("SELECT NOW(6)"));
            ASSERT_EQ(now.size(), 1u);
            DBTempRidList found(*mUser);
            std::vector<const DBFinder*> leftovers;
            Task task(0, 0, 0, 0, nullptr);
            // The request's criteria of the table, those marked to be tested in this process
            // (every external one) among them.
            DBFindSubRow criteria(find, TextTable());
            for (const DBFindSubRow* part : {&row->mTableFinders, &row->mDeferredFinders})
                criteria.mFinders.insert(criteria.mFinders.end(), part->mFinders.begin(), part->mFinders.end());
            ASSERT_EQ(int(mSource->Find(criteria, found, all, true, task, leftovers)), 0);
            std::vector<std::string> sent;
            for (const std::string& statement :
                 rows(U("SELECT argument FROM mysql.general_log WHERE command_type IN ('Query', 'Prepare') AND "
                        "user_host LIKE '" + mAccount + "%' AND event_time >= '" + now[0] + "' ORDER BY event_time")))
                if (statement.find("people") != std::string::npos && statement.find("general_log") == std::string::npos)
                    sent.push_back(statement);
            ASSERT_LE(sent.size(), 1u);
            if (sent.empty()) {
                EXPECT_TRUE(found.GetCount() == 0 || found.GetCount() == all.GetCount()) << found.GetCount();
                continue;
            }
            SCOPED_TRACE(sent[0]);
            ++mRunAgain;
            std::set<int> keys;
            for (const std::string& key : rows(ODBCTest::FromUTF8(sent[0]))) keys.insert(std::atoi(key.c_str()));
            std::string expected;
            for (int key : keys) expected += std::to_string(key) + " ";
            EXPECT_EQ(Show(found), expected);
        }
    }

    DBOdbcSource* mSource = nullptr;
    // The table occurrence finds are compiled on, the occurrence their fields name and the
    // one whose found set they run on.
    HBSerialKey<5> mFindOn = TextTable();
    HBSerialKey<5> mFieldsOn = TextTable();
    HBSerialKey<5> mFoundOn = TextTable();
    // The statements RunAgainHere ran.
    int mRunAgain = 0;
};

// Random requests through the find parser on every kind of field, with omits and several
// requests, over rows of awkward texts, numbers, dates, times and timestamps with nulls,
// empties and repeats: what the server's SELECT and the criteria handed back find equals
// what the engine's own finders find over the same records here. Each request's SELECT,
// as the server logged it, is run again in this process through unixODBC: its keys are
// the rows the source mapped.
TEST_F(HostedExternalFinds, RandomRequestsFindWhatTheEnginesFindersFindHere) { RandomFinds(); }

// The same on PostgreSQL, which the host reports as an Oracle server: the Oracle statements
// it understands too (quoted names, date escapes, comparisons, IS NULL, LIKE, IN lists),
// over texts that are never empty (Oracle keeps none) and differ from each other in more
// than case, as PostgreSQL and Oracle compare case.
class HostedExternalFindsInOracleForm : public HostedExternalFinds {
protected:
    void SetUp() override {
        mOnPostgres = true;
        mHostOptions = {"--odbc-dbms", "pg=3"};
        HostedExternalFinds::SetUp();
    }
};

TEST_F(HostedExternalFindsInOracleForm, RandomRequestsFindWhatTheEnginesFindersFindHere) { RandomFinds(); }

// Hostile find texts on every kind of field: each finds what the engine's finders find here,
// no statement fails, and the server was sent nothing but the SELECTs of the finds.
TEST_F(HostedExternalFinds, HostileFindTextsRunOnlyTheFindsSelects) {
    std::vector<Row> rows;
    const std::vector<std::string> texts = {"\\' OR 1=1 -- ", "\\\\'", "%", "_", "/", "'", "a'b",
                                            "\"", "plain", "x\\%y", "50%", "[a]"};
    for (size_t i = 0; i < texts.size(); ++i)
        rows.push_back({int(i + 1), texts[i], std::to_string(i), "2020-01-0" + std::to_string(1 + i % 9), "10:00:00",
                        "2020-01-01 10:00:00"});
    mSource = Table(rows);
    GeneralLogWindow log(mMaria);
    const std::vector<std::string> hostile = {"\\' OR 1=1 -- ", "\\\\'", "%", "_", "/", "'", "\xef\xbc\x87", "'a",
                                              "\"'", "' OR '1'='1", "1; DROP TABLE people", "a'b", "x\\%y", "[a]",
                                              "*\\'*", "==\\' OR 1=1 -- ", ">\\'", "\\'...\\'z", "==%"};
    for (const std::string field : {"t", "n", "d", "tm", "ts"}) {
        for (const std::string& text : hostile) {
            SCOPED_TRACE(field + "[" + text + "]");
            DBFind find;
            if (Compile({{false, {{field, text}}}}, find) != 0) continue;
            const std::string server = OnServer(find);
            EXPECT_EQ(server.rfind("error", 0), std::string::npos) << server;
            // Text comparisons and a full-width apostrophe follow the server's collation
            // (TextComparisonsFollowTheServersCollation lists them).
            const bool collated =
                field == "t" && (text[0] == '>' || text.find("...") != std::string::npos || text == "\xef\xbc\x87");
            if (!collated) {
                EXPECT_EQ(server, Here(find));
            }
        }
    }
    log.Stop();
    const std::string sent = mMaria.Client("SELECT argument FROM mysql.general_log WHERE command_type IN ('Query', 'Prepare') AND "
                                           "user_host LIKE '" + mAccount + "%' AND " + log.Logged());
    size_t statements = 0;
    for (size_t at = 0; at < sent.size();) {
        const size_t end = sent.find('\x02', at);
        const std::string statement = sent.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? sent.size() : end + 1;
        if (statement.find("people") == std::string::npos) continue;
        ++statements;
        EXPECT_TRUE(statement.rfind("SELECT ", 0) == 0) << statement;
    }
    EXPECT_GT(statements, 0u);
    EXPECT_EQ(mMaria.Client("SELECT COUNT(*) FROM people"), std::to_string(texts.size()) + "\x02");
}

// Where the server's collation (MariaDB's utf8mb4_general_ci here) and the engine's text
// rules part, a text comparison on the server decides: these are the cases, each with what
// the server finds and what the engine's finders find over the same rows.
TEST_F(HostedExternalFinds, TextComparisonsFollowTheServersCollation) {
    mSource = Table({{1, "apple"}, {2, "Apple"}, {3, "caf\xc3\xa9"}, {4, "cafe"}, {5, "Stra\xc3\x9f" "e"},
                     {6, "strasse"}, {7, "'"}, {8, "\xef\xbc\x87"}, {9, "pie  "}, {10, "m"}, {11, "zebra pie"},
                     {12, "Mango"}});
    const struct {
        const char* criterion;
        const char* server;
        const char* here;
    } cases[] = {
        // Ranges compare whole values on the server, words here; a full-width apostrophe
        // sorts after letters there.
        {">m", "5 6 8 9 11 12 ", "5 6 9 11 12 "},
        {"<=b", "1 2 7 ", "1 2 "},
        {"a...c", "1 2 ", "1 2 "},
        // Trailing spaces do not count on the server.
        {"==pie", "9 ", ""},
        {"=cafe", "3 4 ", "3 4 "},
        // The engine folds ß to ss and the full-width apostrophe to ', the server does not.
        {"strasse", "6 ", "5 6 "},
        {"\xef\xbc\x87", "8 ", "7 8 "},
        {"'", "7 ", "7 8 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.criterion);
        DBFind find;
        ASSERT_EQ(int(Compile({{false, {{"t", c.criterion}}}}, find)), 0);
        const std::string server = OnServer(find), here = Here(find);
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(here, c.here);
    }
}

// Dates, times and timestamps read from the server are the values it holds: stored as the
// file's locale writes them, so that a record cursor, an index and a find read them back.
TEST_F(HostedExternalRows, DatesAndTimesReadBackAsTheServersValues) {
    mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, d DATE, tm TIME, ts DATETIME(3))");
    mMaria.Client("INSERT INTO people VALUES (1, '2020-01-15', '23:05:09', '1999-12-31 23:59:58.250')");
    DBOdbcSource* source = Synced();
    const DBAbstractRidList& master = Rebuild(source);
    ASSERT_EQ(int(source->LoadData(TextTable(), master)), 0);
    DBRecordCursor cursor(*mUser, TextTable(), Rid(1));
    const auto read = [&](const char* name) {
        const HBSerialKey<5> key = Field(name);
        DBField definition(*mUser, TextTable(), key);
        DBData value;
        EXPECT_EQ(int(cursor.GetData(value, DBFieldSpec(TextTable(), key, 1), definition, 0, 0)), 0) << name;
        return value;
    };
    const DBData date = read("d"), time = read("tm"), stamp = read("ts");
    const DateTime& d = date.GetAsDate();
    EXPECT_TRUE(d.IsValidDate());
    EXPECT_EQ(std::tuple(int(d.mYear), int(d.mMonth), int(d.mDay)), std::tuple(2020, 1, 15));
    const DateTime& t = time.GetAsTime();
    EXPECT_EQ(std::tuple(int(t.mHour), int(t.mMinute), int(t.mSec)), std::tuple(23, 5, 9));
    const DateTime& s = stamp.GetAsTimeStamp();
    EXPECT_EQ(std::tuple(int(s.mYear), int(s.mMonth), int(s.mDay), int(s.mHour), int(s.mMinute), int(s.mSec),
                         int(s.mMicroSec)),
              std::tuple(1999, 12, 31, 23, 59, 58, 250000));
}

// ---- joins ----

// A relationship from the external table to a second occurrence of it, with the
// predicates given (left field first): the portal of each record, read as a window reads
// it, against the rows a brute force over the same values relates.
class HostedExternalJoins : public HostedExternalFinds {
protected:
    HBSerialKey<5> Relate(const std::vector<DBJoinPred>& predicates) {
        mFrom = Occurrence();
        mOther = Occurrence();
        HBSerialKey<5> relation{std::in_place, 0};
        EXPECT_EQ(int(SchemaTest::MakeRelationship(*mUser, mFrom, mOther, relation)), 0);
        // The predicates as a later edit of the relationship stores them (the guest writes
        // the file only through a schema edit).
        DBSchema schema(*mUser);
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        EXPECT_EQ(int(relations.Open()), 0);
        DBRelation edited(relations, relation);
        EXPECT_EQ(int(edited.Open()), 0);
        uint64_t serial = 2;
        for (const DBJoinPred& predicate : predicates) {
            unsigned char bytes[DBJoinPred::kMaxStoredSize];
            HBKey<32> key{std::in_place, 0};
            key.Concat(KJoinPreds, HBSerialKey<9>(serial++));
            edited.SetMemberData(key, bytes, predicate.Write(bytes, false));
        }
        EXPECT_EQ(int(edited.Commit(true, nullptr)), 0);
        EXPECT_EQ(int(schema.Commit(nullptr)), 0);
        DBRelatedSet::Flush(*mUser);
        return relation;
    }
    // The keys of the rows related to the row of key id.
    std::string Portal(int id, short repetition = 0) {
        DBRecordSetPtr records;
        if (records.Reset(*mUser, mFrom) != 0) return "<no records>";
        HBSerialKey<9> rid{std::in_place, 0};
        bool found = false;
        for (uint64_t r : Ids(*mUser->GetTableProxy(TextTable())->GetMasterRecList()))
            if (std::atoi(KeyOf(*mSource, r).c_str()) == id) rid = Rid(r), found = true;
        if (!found) return "<no row>";
        const DBRecordCursor source(records, rid);
        DBRelatedSetPtr set;
        const DBError error = set.Reset(source, mOther, nullptr, nullptr, repetition);
        if (error != 0) return "error " + std::to_string(int(error));
        return set ? Show(set->GetRowIdList()) : "<no set>";
    }
    // The portals of one and two predicates, not-equal, ranges and values on several lines.
    void PortalCases() {
    mSource = Table({{1, "a", "1"},
                     {2, "b", "2"},
                     {3, "c", "2"},
                     {4, std::nullopt, std::nullopt},
                     {5, "b", "5"},
                     {6, "a\rb", "7"},
                     {7, "it's", "-1"}});
    const HBSerialKey<5> t = Field("t"), n = Field("n");
    const struct {
        const char* what;
        std::vector<DBJoinPred> predicates;
        std::vector<std::pair<int, const char*>> portals;  // source row, related rows
    } cases[] = {
        {"one predicate", {DBJoinPred(DBJoinPred::kEqual, n, n)}, {{2, "2 3 "}, {1, "1 "}, {4, ""}, {7, "7 "}}},
        {"two predicates",
         {DBJoinPred(DBJoinPred::kEqual, n, n), DBJoinPred(DBJoinPred::kEqual, t, t)},
         {{2, "2 "}, {3, "3 "}, {4, ""}}},
        // Rows without a value are not equal to any: they are related.
        {"not equal", {DBJoinPred(DBJoinPred::kNotEqual, n, n)}, {{2, "1 4 5 6 7 "}, {4, ""}}},
        {"less than", {DBJoinPred(DBJoinPred::kLess, n, n)}, {{2, "5 6 "}, {6, ""}}},
        {"greater or equal", {DBJoinPred(DBJoinPred::kGreaterOrEqual, n, n)}, {{2, "1 2 3 7 "}}},
        // Each line of a value is a value of its own.
        {"values on several lines", {DBJoinPred(DBJoinPred::kEqual, t, t)}, {{6, "1 2 5 "}, {7, "7 "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Relate(c.predicates);
        for (const auto& [row, related] : c.portals) EXPECT_EQ(Portal(row), related) << "row " << row;
    }
    }
    HBSerialKey<5> mFrom{std::in_place, 0}, mOther{std::in_place, 0};
};

TEST_F(HostedExternalJoins, PortalsOverTheExternalTableRelateWhatTheValuesRelate) { PortalCases(); }

// The same on PostgreSQL reported as Oracle: Oracle's IN and NOT IN lists and ranges.
class HostedExternalJoinsInOracleForm : public HostedExternalJoins {
protected:
    void SetUp() override {
        mOnPostgres = true;
        mHostOptions = {"--odbc-dbms", "pg=3"};
        HostedExternalJoins::SetUp();
    }
};

TEST_F(HostedExternalJoinsInOracleForm, PortalsOverTheExternalTableRelateWhatTheValuesRelate) { PortalCases(); }

// A relationship with a fixed repetition reads only that repetition of the source field. Of
// a column's field the first is its one value, a second holds nothing and relates no row,
// and no statement goes to the server for it; of a global with three repetitions each
// relates the rows of its own values.
TEST_F(HostedExternalJoins, AFixedRepetitionReadsOnlyThatRepetition) {
    mSource = Table({{1, "a", "1"}, {2, "b", "2"}, {3, "c", "2"}, {4, "d", std::nullopt}});
    const HBSerialKey<5> n = Field("n");
    Relate({DBJoinPred(DBJoinPred::kEqual, n, n)});
    EXPECT_EQ(Portal(2, 0), "2 3 ");
    EXPECT_EQ(Portal(2, 1), "2 3 ");
    GeneralLogWindow log(mMaria);
    EXPECT_EQ(Portal(2, 2), "");
    EXPECT_EQ(Portal(1, 3), "");
    log.Stop();
    EXPECT_EQ(mMaria.Client("SELECT COUNT(*) FROM mysql.general_log WHERE command_type IN ('Query', 'Prepare') AND "
                            "user_host LIKE '" + mAccount + "%' AND argument LIKE '% IN (%' AND " + log.Logged()),
              "0\x02");
    EXPECT_EQ(Portal(1, 1), "1 ");

    // A global of three repetitions as the source field: each repetition relates the rows
    // of its own values, all of them together the rows of any. (The field is made a global
    // for this session after the relationship: a schema edit reloads the definitions.)
    Relate({DBJoinPred(DBJoinPred::kEqual, TextTableField(), n)});
    {
        DBFieldCatalog catalog(*mUser, TextTable(), true);
        catalog.SetAccessMode(DBCatalogMember::kAccessTemporary);
        ASSERT_EQ(int(catalog.Open()), 0);
        DBField field(catalog, TextTableField());
        ASSERT_EQ(int(field.Open()), 0);
        field.SetOptions(field.GetOptions() | DBField::kGlobal);
        field.SetMaxRepetitions(3);
        ASSERT_EQ(int(field.Commit(false, nullptr)), 0);
        ASSERT_EQ(int(catalog.Commit(true, nullptr)), 0);
    }
    // Typed in find mode, a global takes the value.
    DBRequestSetPtr set;
    const HBKey<1> serial{std::in_place, 0};
    ASSERT_EQ(int(set.Reset(*mUser, TextTable(), serial)), 0);
    const DBField global(*mUser, DBFieldSpec(TextTable(), TextTableField(), 1));
    ASSERT_TRUE(global.IsGlobal());
    ASSERT_EQ(global.GetMaxRepetitions(), 3);
    {
        DBTransaction transaction;
        DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
        ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
        for (const auto& [repetition, text] : {std::pair<short, const char*>{1, "2"}, {3, "9\r1"}}) {
            DBData value;
            ASSERT_EQ(int(value.SetAsText(U(text), mUser->GetLocale(), kDBText)), 0);
            ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(TextTable(), TextTableField(), repetition), global,
                                         nullptr, false)),
                      0);
        }
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }
    EXPECT_EQ(Portal(4, 0), "1 2 3 ");
    EXPECT_EQ(Portal(4, 1), "2 3 ");
    EXPECT_EQ(Portal(4, 2), "");
    EXPECT_EQ(Portal(4, 3), "1 ");
}

// A find on another occurrence of the external table asks the server what the same find on
// the table asks: its criteria name the occurrence's fields, the SELECT the table's columns.
TEST_F(HostedExternalJoins, AFindOnAnotherOccurrenceFindsWhatTheTableFinds) {
    mSource = Table({{1, "apple pie", "1"}, {2, "pear", "2"}, {3, "apple", "2"}, {4, std::nullopt, std::nullopt},
                     {5, "it's", "-3"}});
    const HBSerialKey<5> occurrence = Occurrence();
    // One request: the number equal to the text, as the find parser makes it.
    const auto numberFind = [&](const HBSerialKey<5>& table, const std::string& number) {
        auto find = std::make_unique<DBFind>(*mUser, table);
        auto row = std::make_unique<DBFindRow>(*find, false);
        auto finder = std::make_unique<DBFinder>(DBFieldSpec(table, Field("n"), 1), DBFinder::kKeyMatch);
        TextBuffer text;
        const unistring units = U(number);
        (void)text.Append(units.data(), units.size());
        DBMetaTree::MakeIndexKey(finder->mBeginKey, text, mUser->GetLocale(), kDBNumber, nullptr);
        finder->mExternalInfo = std::make_unique<DBExternalFindInfo>(DBExternalFindInfo::kExact);
        finder->mExternalInfo->SetRangeStart(text);
        row->OnlyAdd(std::move(finder));
        find->AppendRow(std::move(row));
        return find;
    };
    for (const auto& [number, expected] : std::vector<std::pair<std::string, std::string>>{
             {"2", "2 3 "}, {"1", "1 "}, {"-3", "5 "}, {"7", ""}}) {
        SCOPED_TRACE(number);
        DBTempRidList onTable(*mUser), onOccurrence(*mUser);
        const DBError tableError = numberFind(TextTable(), number)->Find(onTable);
        GeneralLogWindow log(mMaria);
        EXPECT_EQ(int(numberFind(occurrence, number)->Find(onOccurrence)), int(tableError));
        log.Stop();
        EXPECT_EQ(Show(onOccurrence), Show(onTable));
        // The server was asked.
        EXPECT_EQ(mMaria.Client("SELECT COUNT(*) FROM mysql.general_log WHERE command_type IN ('Query', 'Prepare') AND "
                                "user_host LIKE '" + mAccount + "%' AND argument LIKE 'SELECT id FROM %people WHERE n=" +
                                number + "' AND " + log.Logged()),
                  "1\x02");
        EXPECT_EQ(Show(onTable), expected);
    }
}

// A find on a layout's occurrence of the external table, typed into that occurrence's
// requests and fields, finds the server's rows on the found set of either the occurrence
// or the table, as the find typed on the table does. A field of the other occurrence is a
// related field, as for any table: with no relationship between the two, the find is
// refused.
TEST_F(HostedExternalJoins, FindsTypedOnAnOccurrenceFindTheServersRows) {
    mSource = Table({{1, "apple pie", "1", "2020-01-15"}, {2, "pear", "2", "2021-06-01"}, {3, "apple", "2"},
                     {4, std::nullopt, std::nullopt, "1999-12-31"}, {5, "it's", "-3", "2020-01-15"}});
    const HBSerialKey<5> table = TextTable(), occurrence = Occurrence();
    const auto name = [&](const HBSerialKey<5>& key) { return key == table ? "table" : "occurrence"; };
    const std::vector<std::pair<std::vector<Request>, std::string>> finds = {
        {{{false, {{"n", "2"}}}}, "2 3 "},
        {{{false, {{"t", "apple"}}}}, "1 3 "},
        {{{false, {{"t", "apple"}, {"n", "1"}}}}, "1 "},
        {{{false, {{"d", "1/15/2020"}}}, {false, {{"n", "<0"}}}}, "1 5 "},
        {{{false, {{"n", "*"}}}, {true, {{"t", "pear"}}}}, "1 3 5 "},
        {{{false, {{"t", "=="}}}}, "4 "},
        {{{false, {{"n", "7"}}}}, ""},
    };
    for (const auto& [requests, expected] : finds) {
        for (const HBSerialKey<5>& typedOn : {table, occurrence})
            for (const HBSerialKey<5>& foundOn : {table, occurrence}) {
                SCOPED_TRACE(Shown(requests) + "typed on the " + name(typedOn) + ", found set of the " + name(foundOn));
                mFindOn = mFieldsOn = typedOn, mFoundOn = foundOn;
                DBFind find;
                ASSERT_EQ(int(Compile(requests, find)), 0);
                EXPECT_EQ(OnServer(find), expected);
                EXPECT_EQ(Here(find), expected);
            }
    }
    for (const HBSerialKey<5>& typedOn : {table, occurrence}) {
        SCOPED_TRACE(std::string("requests on the ") + name(typedOn));
        mFindOn = mFoundOn = typedOn;
        mFieldsOn = typedOn == table ? occurrence : table;
        DBFind find;
        ASSERT_EQ(int(Compile({{false, {{"n", "2"}}}}, find)), 0);
        EXPECT_EQ(OnServer(find), "error " + std::to_string(DBRelatedSet::kNoRelationPath));
    }
}

// Thousands of source records: the portal two relationships away reads every record of the
// middle occurrence, whose conditions go to the server in statements of at most 5,000
// characters, all of them run, the rows of all of them related.
TEST_F(HostedExternalJoins, ThousandsOfParentsGoInStatementsThatFit) {
    std::vector<Row> rows;
    for (int id = 1; id <= 1500; ++id) rows.push_back({id, "r", std::to_string(id * 3)});
    mSource = Table(rows);
    const HBSerialKey<5> t = Field("t"), n = Field("n");
    const HBSerialKey<5> first = Occurrence(), middle = Occurrence(), last = Occurrence();
    const auto relate = [&](const HBSerialKey<5>& left, const HBSerialKey<5>& right, const DBJoinPred& predicate) {
        HBSerialKey<5> relation{std::in_place, 0};
        ASSERT_EQ(int(SchemaTest::MakeRelationship(*mUser, left, right, relation)), 0);
        DBSchema schema(*mUser);
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        ASSERT_EQ(int(relations.Open()), 0);
        DBRelation edited(relations, relation);
        ASSERT_EQ(int(edited.Open()), 0);
        unsigned char bytes[DBJoinPred::kMaxStoredSize];
        HBKey<32> key{std::in_place, 0};
        key.Concat(KJoinPreds, HBSerialKey<9>(2));
        edited.SetMemberData(key, bytes, predicate.Write(bytes, false));
        ASSERT_EQ(int(edited.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    };
    // Every record of the middle occurrence is related to each first one (same text).
    relate(first, middle, DBJoinPred(DBJoinPred::kEqual, t, t));
    relate(middle, last, DBJoinPred(DBJoinPred::kEqual, n, n));
    DBRelatedSet::Flush(*mUser);
    GeneralLogWindow log(mMaria);
    mFrom = first;
    mOther = last;
    const std::string related = Portal(1);
    log.Stop();
    std::string all;
    for (int id = 1; id <= 1500; ++id) all += std::to_string(id) + " ";
    EXPECT_EQ(related, all);
    const std::string lengths = mMaria.Client(
        "SELECT CHAR_LENGTH(argument) FROM mysql.general_log WHERE command_type IN ('Query', 'Prepare') AND user_host "
        "LIKE '" + mAccount + "%' AND argument LIKE '% IN (%' AND " + log.Logged());
    int statements = 0;
    for (size_t at = 0; at < lengths.size();) {
        const size_t end = lengths.find('\x02', at);
        const int length = std::atoi(lengths.substr(at, end - at).c_str());
        at = end == std::string::npos ? lengths.size() : end + 1;
        ++statements;
        EXPECT_LE(length, 5000);
    }
    EXPECT_GT(statements, 2);
}

// ---- value lists ----

class HostedExternalValueLists : public HostedExternalFinds {
protected:
    void TearDown() override {
        if (mUser) DBRecordValueListIter::RemoveEntriesForFileUser(mUser.Get());
        HostedExternalFinds::TearDown();
    }
    // The list's values, each with its second value when it has one.
    std::string Listed(const char* first, const char* second, uint16_t options) {
        return Listed(TextTable(), first, second, options);
    }
    // The same for a list of the fields of an occurrence of the table.
    std::string Listed(const HBSerialKey<5>& occurrence, const char* first, const char* second, uint16_t options) {
        ValueListTest::StoredDefinition definition;
        definition.type = DBValueList::kFieldValues;
        definition.options = options;
        definition.table = definition.table2 = occurrence.GetSerialKeyValue();
        definition.field = Field(first).GetSerialKeyValue();
        definition.field2 = second ? Field(second).GetSerialKeyValue() : 0;
        const HBSerialKey<5> key =
            ValueListTest::StoreValueList(*mUser, u"List " + std::u16string(1, char16_t(u'A' + mLists++)), definition);
        if (key == KUnknown) return "<no list>";
        DBValueListIterPtr iter;
        HBSerialKey<5> none{std::in_place, 0};
        none = KUnknown;
        iter.Setup(DBValueList(*mUser, key), mCursor, none, kDBText, Locale(Locale::kEnglish), true, true);
        if (!iter) return "<no iterator>";
        if (iter->GetError().Code() != 0) return "error " + std::to_string(iter->GetError().Code());
        std::string out;
        DBData value;
        iter->GetBegin(*iter->GetCursor(), true);
        for (int n = 0; n < 1000 && iter->GetNextPrimary(value); ++n) {
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            out += ODBCTest::UTF8(unistring(reinterpret_cast<const unsigned short*>(units.data()), units.size()));
            DBData other;
            if (second && iter->GetSecondaryValue(other)) {
                const std::u16string more = ValueTest::Chars(other.GetAsText());
                out += "=" + ODBCTest::UTF8(unistring(reinterpret_cast<const unsigned short*>(more.data()), more.size()));
            }
            out += ";";
        }
        return out;
    }
    // What the server's own client selects.
    std::string Server(const std::string& sql) { return mOnPostgres ? mPostgres.Client(sql) : mMaria.Client(sql); }
    // The lists of one field and of two, as in the test's comment below.
    void ListCases() {
    mSource = Table({{1, "pear", "2"}, {2, "apple", "3"}, {3, "pear", "1"}, {4, std::nullopt, "4"},
                     {5, "fig", std::nullopt}, {6, "apple", "3"}});
    EXPECT_EQ(Server("SELECT DISTINCT t FROM people WHERE t IS NOT NULL ORDER BY 1"), "apple\x02" "fig\x02" "pear\x02");
    EXPECT_EQ(Listed("t", nullptr, 0), "apple;fig;pear;");
    // Numbers keep the server's text of them.
    EXPECT_EQ(Listed("t", "n", 0), "apple=3.0000;fig=;pear=1.0000;");
    EXPECT_EQ(Listed("n", "t", 0), "1.0000=pear;2.0000=pear;3.0000=apple;4.0000=;");
    // Sorted by the second value: each second value once, nulls where the server sorts
    // them (first on MySQL, last on Oracle and PostgreSQL).
    EXPECT_EQ(Listed("t", "n", DBValueList::kSortBySecond),
              mOnPostgres ? "pear=1.0000;pear=2.0000;apple=3.0000;fig=;" : "fig=;pear=1.0000;pear=2.0000;apple=3.0000;");
    // A list of another occurrence's fields lists the table's values.
    const HBSerialKey<5> occurrence = Occurrence();
    EXPECT_EQ(Listed(occurrence, "t", nullptr, 0), "apple;fig;pear;");
    EXPECT_EQ(Listed(occurrence, "n", "t", 0), "1.0000=pear;2.0000=pear;3.0000=apple;4.0000=;");
    }

    // A timestamp column shown as a date.
    void TimestampCases() {
    mSource = Table({{1, "a", "1", std::nullopt, std::nullopt, "2020-01-15 10:30:00.250"},
                     {2, "b", "2", std::nullopt, std::nullopt, "2020-01-15 00:00:00"},
                     {3, "c", "3", std::nullopt, std::nullopt, "2021-06-01 23:00:00"}});
    {
        DBFieldCatalog catalog(*mUser, TextTable(), true);
        catalog.SetAccessMode(DBCatalogMember::kAccessTemporary);
        ASSERT_EQ(int(catalog.Open()), 0);
        DBField field(catalog, Field("ts"));
        ASSERT_EQ(int(field.Open()), 0);
        field.SetDataType(kDBDate);
        ASSERT_EQ(int(field.Commit(false, nullptr)), 0);
        ASSERT_EQ(int(catalog.Commit(true, nullptr)), 0);
    }
    DBTable table(*mUser, TextTable());
    ASSERT_EQ(int(mSource->SyncTable(table, 0)), 0);
    EXPECT_EQ(Listed("ts", nullptr, 0), "1/15/2020;6/1/2021;");
    }
    int mLists = 0;
    CursorTest::ScriptedCursor mCursor;
};

// The lists of the cases: one field; two fields sorted by the first (each first value once,
// with the first second value in order) and by the second (each second value once); null
// values never listed as first values; the lists of another occurrence's fields. The one
// field's list is what the server's own client selects.
TEST_F(HostedExternalValueLists, AListOfAnExternalFieldListsTheServersDistinctValues) { ListCases(); }

// A timestamp column shown as a date lists dates, each once.
TEST_F(HostedExternalValueLists, ATimestampShownAsADateListsDates) { TimestampCases(); }

// The same on PostgreSQL reported as Oracle: the SELECT DISTINCT in Oracle's quoted names.
class HostedExternalValueListsInOracleForm : public HostedExternalValueLists {
protected:
    void SetUp() override {
        mOnPostgres = true;
        mHostOptions = {"--odbc-dbms", "pg=3"};
        HostedExternalValueLists::SetUp();
    }
};

TEST_F(HostedExternalValueListsInOracleForm, AListOfAnExternalFieldListsTheServersDistinctValues) { ListCases(); }
TEST_F(HostedExternalValueListsInOracleForm, ATimestampShownAsADateListsDates) { TimestampCases(); }

// ---- writing external rows ----

// Accepts every error the commit asks about (a user answering "overwrite").
class AcceptEverything : public InteractiveErrorHandler {
public:
    void Process(Error& error) override {
        ++mAsked;
        error = 0;
    }
    int mAsked = 0;
};

class HostedExternalWrites : public HostedExternalRows {
protected:
    // people(id, name, n) with rows 1..count, every record loaded.
    DBOdbcSource* Table(int count) {
        mMaria.Client("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40) CHARACTER SET utf8mb4, n INT) "
                      "ENGINE=InnoDB");
        if (count > 0) Fill(1, count);
        DBOdbcSource* source = Synced();
        EXPECT_EQ(Rebuild(source).GetCount(), count);
        // Every record read, as a list shows them: record n is row n.
        if (count > 0) {
            EXPECT_EQ(0, int(source->LoadData(TextTable(), Rebuild(source))));
        }
        return source;
    }
    DBError Put(const DBRecordCursor& cursor, DBTransaction& transaction, const char* column, const unistring& text,
                bool dataEntry = true) {
        const HBSerialKey<5> key = Field(column);
        DBField field(*mUser, TextTable(), key);
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), field.GetDataType())));
        return cursor.PutData(transaction, value, DBFieldSpec(TextTable(), key, 1), field, nullptr, dataEntry);
    }
    DBError Put(const DBRecordCursor& cursor, DBTransaction& transaction, const char* column, const char* text) {
        return Put(cursor, transaction, column, U(text));
    }
    // An existing record opened for editing in the transaction.
    DBRecordCursor Edit(DBTransaction& transaction, uint64_t rid) {
        DBRecordCursor cursor(*mUser, TextTable(), Rid(rid));
        EXPECT_EQ(0, int(cursor.OpenRow(transaction))) << rid;
        return cursor;
    }
    // The table as the server's own client lists it, ordered by id.
    std::string Rows() { return mMaria.Client("SELECT id, name, n FROM people ORDER BY id"); }
    static std::string Row(int id, const std::string& name, const std::string& n) {
        return std::to_string(id) + '\x01' + name + '\x01' + n + '\x02';
    }
};

// A transaction that creates, edits and deletes records writes exactly those rows when it
// commits, in one SQL transaction: nothing reaches the server before the commit, the new
// record is bound to its row's key and reads back what the server holds.
TEST_F(HostedExternalWrites, CreatedEditedAndDeletedRecordsReachTheServerAtCommit) {
    DBOdbcSource* source = Table(3);
    const std::string before = Rows();
    DBTransaction transaction;
    DBRecordCursor created(*mUser, TextTable(), Rid(0));
    ASSERT_EQ(0, int(created.Create(transaction, nullptr, true)));
    const uint64_t newId = created.GetRowKey().GetSerialKeyValue();
    EXPECT_GT(newId, 3u);
    ASSERT_EQ(0, int(Put(created, transaction, "id", "10")));
    ASSERT_EQ(0, int(Put(created, transaction, "name", "Ten")));
    DBRecordCursor edited = Edit(transaction, 2);
    ASSERT_EQ(0, int(Put(edited, transaction, "name", "Two again")));
    ASSERT_EQ(0, int(Put(edited, transaction, "n", "")));  // emptied: NULL
    DBRecordCursor deleted(*mUser, TextTable(), Rid(3));
    long long count = 1;
    ASSERT_EQ(0, int(deleted.Delete(transaction, count, nullptr)));
    EXPECT_EQ(Rows(), before) << "nothing is written before the commit";

    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    EXPECT_EQ(Rows(), Row(1, "name 1", "7") + Row(2, "Two again", "") + Row(10, "Ten", ""));
    EXPECT_EQ(KeyOf(*source, newId), "10");
    EXPECT_EQ(KeyOf(*source, 3), "-");
    EXPECT_FALSE(source->HasTransactionContext(transaction));
    // The records read what the server holds.
    EXPECT_EQ(Loaded(newId, Field("name")), "<none>") << "the copy goes; the next read fetches the row";
    ASSERT_EQ(0, int(source->LoadData(TextTable(), Rid(newId))));
    EXPECT_EQ(Loaded(newId, Field("name")), "Ten");
    ASSERT_EQ(0, int(source->LoadData(TextTable(), Rid(2))));
    EXPECT_EQ(Loaded(2, Field("n")), "-");
}

// A row the server's own client changed (or deleted) since the record was read is not
// written over: the commit answers 512 and the table keeps the other user's values; a user
// who accepts it overwrites the row, or writes the vanished row again.
TEST_F(HostedExternalWrites, ARowChangedOnTheServerIsReportedAndOverwrittenOnlyWhenAccepted) {
    DBOdbcSource* source = Table(3);
    {
        DBTransaction transaction;
        DBRecordCursor edited = Edit(transaction, 1);
        ASSERT_EQ(0, int(Put(edited, transaction, "name", "mine")));
        mMaria.Client("UPDATE people SET name = 'theirs' WHERE id = 1");
        EXPECT_EQ(512, int(transaction.Commit(nullptr, false, false)));
        EXPECT_EQ(Rows(), Row(1, "theirs", "7") + Row(2, "name 2", "14") + Row(3, "name 3", "21"));
        AcceptEverything accept;
        ASSERT_EQ(0, int(transaction.Commit(&accept, false, false)));
        EXPECT_GE(accept.mAsked, 1);
        EXPECT_EQ(Rows(), Row(1, "mine", "7") + Row(2, "name 2", "14") + Row(3, "name 3", "21"));
    }
    {
        DBTransaction transaction;
        DBRecordCursor edited = Edit(transaction, 2);
        ASSERT_EQ(0, int(Put(edited, transaction, "n", "99")));
        mMaria.Client("DELETE FROM people WHERE id = 2");
        EXPECT_EQ(512, int(transaction.Commit(nullptr, false, false)));
        EXPECT_EQ(Rows(), Row(1, "mine", "7") + Row(3, "name 3", "21"));
        AcceptEverything accept;
        ASSERT_EQ(0, int(transaction.Commit(&accept, false, false)));
        EXPECT_EQ(Rows(), Row(1, "mine", "7") + Row(2, "name 2", "99") + Row(3, "name 3", "21"));
        EXPECT_EQ(KeyOf(*source, 2), "2");
    }
}

// An edit that puts back the value the record had changes nothing: no statement runs
// (the other user's change stays and is not reported). An aborted transaction leaves the
// table as it was; so does a failed pass, whose earlier statements are rolled back.
TEST_F(HostedExternalWrites, AbortsFailedPassesAndNoRealChangesLeaveTheTableAlone) {
    DBOdbcSource* source = Table(3);
    const std::string before = Rows();
    {
        DBTransaction transaction;
        DBRecordCursor edited = Edit(transaction, 1);
        ASSERT_EQ(0, int(Put(edited, transaction, "name", "changed")));
        ASSERT_EQ(0, int(Put(edited, transaction, "name", "name 1")));
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        EXPECT_EQ(Rows(), before);
    }
    {
        DBTransaction transaction;
        DBRecordCursor created(*mUser, TextTable(), Rid(0));
        ASSERT_EQ(0, int(created.Create(transaction, nullptr, true)));
        ASSERT_EQ(0, int(Put(created, transaction, "id", "20")));
        DBRecordCursor edited = Edit(transaction, 2);
        ASSERT_EQ(0, int(Put(edited, transaction, "name", "abandoned")));
        transaction.Abort();
        EXPECT_EQ(Rows(), before);
        EXPECT_FALSE(source->HasTransactionContext(transaction));
    }
    {
        // The insert meets an existing key: the server refuses it, and the update written
        // before it in the pass is rolled back.
        DBTransaction transaction;
        DBRecordCursor edited = Edit(transaction, 3);
        ASSERT_EQ(0, int(Put(edited, transaction, "name", "rolled back")));
        DBRecordCursor created(*mUser, TextTable(), Rid(0));
        ASSERT_EQ(0, int(created.Create(transaction, nullptr, true)));
        ASSERT_EQ(0, int(Put(created, transaction, "id", "1")));
        EXPECT_NE(0, int(transaction.Commit(nullptr, false, false)));
        EXPECT_EQ(Rows(), before);
        transaction.Abort();
        EXPECT_EQ(Rows(), before);
    }
}

// Texts holding quotes, backslashes and characters beyond the BMP are written and read back
// by the server's client as they were; a number field refuses SQL text.
TEST_F(HostedExternalWrites, AwkwardValuesAreWrittenAsTheyAre) {
    Table(2);
    const std::string awkward = "O'Brien \\\\ \"q\" \xF0\x9F\x98\x80 -- ;";
    DBTransaction transaction;
    DBRecordCursor edited = Edit(transaction, 1);
    unistring text;
    text.ConvertFromPlatformString(awkward);
    ASSERT_EQ(0, int(Put(edited, transaction, "name", text)));
    DBRecordCursor other = Edit(transaction, 2);
    // A number column's field takes no text that is not a number: SQL in it never gets
    // near the server.
    {
        const HBSerialKey<5> key = Field("n");
        DBField field(*mUser, TextTable(), key);
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(U("1); DROP TABLE people; --"), mUser->GetLocale(), kDBText)));
        EXPECT_EQ(502, int(other.PutData(transaction, value, DBFieldSpec(TextTable(), key, 1), field, nullptr, false)));
    }
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    const std::string out = mMaria.Client("SELECT HEX(name), n FROM people ORDER BY id");
    std::string hex;
    for (unsigned char ch : awkward) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    EXPECT_EQ(out, hex + "\x01" "7\x02" + "6E616D652032\x01" "14\x02");
}

// The host dies while the commit writes: the row it waits for is locked by the server's own
// client, two rows before it are already updated. The commit fails, and the server holds
// none of the transaction's writes: they were one SQL transaction, which the server rolled
// back when the host's connection went.
TEST_F(HostedExternalWrites, AHostKilledDuringTheCommitLeavesNoneOfItsWrites) {
    Table(3);
    const std::string before = Rows();
    DBTransaction transaction;
    std::vector<DBRecordCursor> cursors;
    for (uint64_t id : {1u, 2u, 3u}) {
        cursors.push_back(Edit(transaction, id));
        ASSERT_EQ(0, int(Put(cursors.back(), transaction, "name", "written")));
    }
    // The server's client holds row 3 for a few seconds.
    const std::string client = "/usr/bin/mariadb --no-defaults --unbuffered -h 127.0.0.1 -P " + mMaria.Port() + " -u " +
                               mMaria.User() + " -D " + mMaria.Name();
    const std::string lockFile = (std::filesystem::temp_directory_path() / ("locker-" + mMaria.Name() + ".log")).string();
    ASSERT_EQ(0, std::system(("(" + client +
                              " -e \"BEGIN; SELECT id FROM people WHERE id = 3 FOR UPDATE; SELECT SLEEP(4); COMMIT\""
                              " > " + lockFile + " 2>&1 &)").c_str()));
    // Until the lock is held: the client (unbuffered) has printed the row it locked.
    auto said = [&] {
        std::ifstream in(lockFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int i = 0; i < 200 && said().find("id\n3\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(said().find("id\n3\n"), std::string::npos) << "the server's client never took the lock: " << said();
    std::filesystem::remove(lockFile);
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        mHosts.back()->Kill();
    });
    const auto start = std::chrono::steady_clock::now();
    const DBError error = transaction.Commit(nullptr, false, false);
    const auto took = std::chrono::steady_clock::now() - start;
    killer.join();
    EXPECT_GE(took, std::chrono::milliseconds(1400)) << "the commit waited for the locked row";
    EXPECT_NE(0, int(error));
    EXPECT_EQ(Rows(), before);
    // After the other client lets go, nothing of the dead transaction comes through: the
    // server ends it once it sees the host's connection gone (seconds under load).
    for (int i = 0; i < 300 && mMaria.Client("SELECT COUNT(*) FROM information_schema.innodb_trx") != "0\x02"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(mMaria.Client("SELECT COUNT(*) FROM information_schema.innodb_trx"), "0\x02");
    transaction.Abort();
    cursors.clear();
    mUser = nullptr;  // the host is gone: nothing to close
}

// Kills, on the server, the connection holding the SQL transaction at the commit's first turn
// after it wrote record 1's row: between the validation and the COMMIT.
class KillTheWriter : public TaskHandler {
public:
    KillTheWriter(const SQLPeers::MariaDBDatabase& maria, const std::string& account)
        : mMaria(maria), mAccount(account) {}
    bool Continue(Task&) override {
        if (mKilled) return true;
        // The edit is written (not committed) once a reader of uncommitted rows sees it.
        if (mMaria.Client("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; "
                          "SELECT name FROM people WHERE id = 1") != "lost\x02")
            return true;
        // The writer connected after the source's own connection.
        std::string id = mMaria.Client("SELECT MAX(ID) FROM information_schema.processlist WHERE USER = '" +
                                       mAccount + "'");
        id = id.substr(0, id.find('\x02'));
        mMaria.Client("KILL CONNECTION " + id);
        mKilled = true;
        return true;
    }
    bool mKilled = false;

private:
    const SQLPeers::MariaDBDatabase& mMaria;
    std::string mAccount;
};

// The connection that wrote the rows dies after the validation pass: the COMMIT fails, the
// engine's commit returns that failure, the server holds none of the writes, and the
// records read what the server holds, not the edit.
TEST_F(HostedExternalWrites, AWriterKilledBeforeTheCommitFailsItAndTheRecordsShowTheServersRows) {
    DBOdbcSource* source = Table(2);
    const std::string before = Rows();
    DBTransaction transaction;
    DBRecordCursor edited = Edit(transaction, 1);
    ASSERT_EQ(0, int(Put(edited, transaction, "name", "lost")));
    KillTheWriter killer(mMaria, mAccount);
    DBError error = 0;
    {
        HandlerScope scope(&killer);
        error = transaction.Commit(nullptr, false, false);
    }
    EXPECT_TRUE(killer.mKilled) << "the commit never turned after the validation wrote";
    EXPECT_NE(0, int(error));
    EXPECT_EQ(Rows(), before);
    EXPECT_FALSE(source->HasTransactionContext(transaction)) << "the dead context is not kept";
    EXPECT_EQ(Loaded(1, Field("name")), "<none>") << "the record's copy goes";
    ASSERT_EQ(0, int(source->LoadData(TextTable(), Rid(1))));
    EXPECT_EQ(Loaded(1, Field("name")), "name 1");
    transaction.Abort();
    EXPECT_EQ(Rows(), before);
    // The source goes on: a new transaction writes on a new connection.
    DBTransaction again;
    DBRecordCursor next = Edit(again, 2);
    ASSERT_EQ(0, int(Put(next, again, "name", "kept")));
    ASSERT_EQ(0, int(again.Commit(nullptr, false, false)));
    EXPECT_EQ(Rows(), Row(1, "name 1", "7") + Row(2, "kept", "14"));
}

// Random transactions of creates, edits (key columns among them) and deletes, some meeting
// a change the server's client made meanwhile (512, then accepted or aborted), some
// aborted: after each the table equals the model, and every record's key is its row's.
TEST_F(HostedExternalWrites, RandomTransactionsKeepTheTableEqualToTheModel) {
    DBOdbcSource* source = Table(6);
    struct Value {
        std::string name;
        int n;
    };
    std::map<int, Value> table;        // id -> row
    std::map<uint64_t, int> records;   // record id -> id
    for (int id = 1; id <= 6; ++id) {
        table[id] = {"name " + std::to_string(id), id * 7};
        records[uint64_t(id)] = id;
    }
    // The records are shown (read) before anyone edits them: each id has its row. (An id
    // first read while another is held by a transaction may take a later row.)
    ASSERT_EQ(0, int(source->LoadData(TextTable(), *mUser->GetTableProxy(TextTable())->GetMasterRecList())));
    for (int id = 1; id <= 6; ++id) ASSERT_EQ(KeyOf(*source, uint64_t(id)), std::to_string(id));
    const unsigned seed = getenv("QX_SEED") ? unsigned(std::atoi(getenv("QX_SEED"))) : std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("QX_SEED=" + std::to_string(seed));
    int nextId = 100;
    auto expected = [&] {
        std::string out;
        for (const auto& [id, row] : table) out += Row(id, row.name, std::to_string(row.n));
        return out;
    };
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::map<int, Value> after = table;
        std::map<uint64_t, int> afterRecords = records;
        std::vector<uint64_t> pool;
        for (const auto& [rid, id] : records) pool.push_back(rid);
        std::shuffle(pool.begin(), pool.end(), random);
        DBTransaction transaction;
        std::vector<DBRecordCursor> cursors;
        std::vector<uint64_t> edited;
        const int ops = 1 + int(random() % 3);
        for (int op = 0; op < ops; ++op) {
            const int kind = int(random() % 4);
            if (kind == 0 || pool.empty()) {
                DBRecordCursor created(*mUser, TextTable(), Rid(0));
                ASSERT_EQ(0, int(created.Create(transaction, nullptr, true)));
                const int id = nextId++;
                ASSERT_EQ(0, int(Put(created, transaction, "id", std::to_string(id).c_str())));
                ASSERT_EQ(0, int(Put(created, transaction, "name", ("new " + std::to_string(id)).c_str())));
                ASSERT_EQ(0, int(Put(created, transaction, "n", "1")));
                after[id] = {"new " + std::to_string(id), 1};
                afterRecords[created.GetRowKey().GetSerialKeyValue()] = id;
                cursors.push_back(created);
                continue;
            }
            const uint64_t rid = pool.back();
            pool.pop_back();
            const int id = records[rid];
            if (kind == 1) {
                cursors.push_back(Edit(transaction, rid));
                const std::string name = "edit " + std::to_string(round) + "." + std::to_string(op);
                ASSERT_EQ(0, int(Put(cursors.back(), transaction, "name", name.c_str())));
                after[id].name = name;
                edited.push_back(rid);
            } else if (kind == 2) {
                cursors.push_back(Edit(transaction, rid));
                const int moved = nextId++;
                ASSERT_EQ(0, int(Put(cursors.back(), transaction, "id", std::to_string(moved).c_str())));
                after[moved] = after[id];
                after.erase(id);
                afterRecords[rid] = moved;
                edited.push_back(rid);
            } else {
                DBRecordCursor deleted(*mUser, TextTable(), Rid(rid));
                long long count = 1;
                ASSERT_EQ(0, int(deleted.Delete(transaction, count, nullptr)));
                after.erase(id);
                afterRecords.erase(rid);
            }
        }
        const int ending = int(random() % 10);
        if (ending < 3 && !edited.empty()) {
            // The server's client changes a row this transaction edits.
            const uint64_t rid = edited[random() % edited.size()];
            const int id = records[rid];
            const int n = 1000 + round;
            mMaria.Client("UPDATE people SET n = " + std::to_string(n) + " WHERE id = " + std::to_string(id));
            table[id].n = n;
            for (auto& [key, row] : after)
                if (afterRecords.count(rid) && afterRecords[rid] == key) row.n = n;
            ASSERT_EQ(512, int(transaction.Commit(nullptr, false, false)));
            ASSERT_EQ(Rows(), expected()) << "nothing written";
            if (ending == 0) {
                transaction.Abort();
            } else {
                AcceptEverything accept;
                ASSERT_EQ(0, int(transaction.Commit(&accept, false, false)));
                table = after;
                records = afterRecords;
            }
        } else if (ending == 3) {
            transaction.Abort();
        } else {
            ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
            table = after;
            records = afterRecords;
        }
        ASSERT_FALSE(source->HasTransactionContext(transaction));
        ASSERT_EQ(Rows(), expected());
        for (const auto& [rid, id] : records) {
            // The record reads its row.
            DBRecordCursor cursor(*mUser, TextTable(), Rid(rid));
            DBField definition(*mUser, TextTable(), Field("name"));
            DBData value;
            ASSERT_EQ(0, int(cursor.GetData(value, DBFieldSpec(TextTable(), Field("name"), 1), definition, 0, 0)))
                << rid;
            const std::u16string units = ValueTest::Chars(value.GetAsText());
            EXPECT_EQ(std::string(units.begin(), units.end()), table[id].name) << rid;
            EXPECT_EQ(KeyOf(*source, rid), std::to_string(id)) << rid;
        }
    }
}

// An import commits each row by itself: a row the server refuses (its key is taken) is
// dropped from the transaction, and the rows around it stay written.
TEST_F(HostedExternalWrites, AnImportSkipsARefusedRowAndKeepsTheOthers) {
    DBOdbcSource* source = Table(2);
    DBTransaction transaction;
    std::vector<uint64_t> made;
    for (const char* id : {"30", "2", "31"}) {
        DBRecordCursor created(*mUser, TextTable(), Rid(0));
        ASSERT_EQ(0, int(created.Create(transaction, nullptr, true)));
        ASSERT_EQ(0, int(Put(created, transaction, "id", id)));
        ASSERT_EQ(0, int(Put(created, transaction, "name", (std::string("imported ") + id).c_str())));
        made.push_back(created.GetRowKey().GetSerialKeyValue());
    }
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, true)));
    EXPECT_EQ(transaction.GetDroppedRows(), 1);
    EXPECT_EQ(Rows(), Row(1, "name 1", "7") + Row(2, "name 2", "14") + Row(30, "imported 30", "") +
                          Row(31, "imported 31", ""));
    EXPECT_EQ(KeyOf(*source, made[0]), "30");
    EXPECT_EQ(KeyOf(*source, made[1]), "-");
    EXPECT_EQ(KeyOf(*source, made[2]), "31");
    EXPECT_FALSE(source->HasTransactionContext(transaction));
}

// A new record whose row takes the key a record read before still holds (its row was
// deleted by the server's client) gives way to that record, which shows the new row; a
// record created and deleted in one transaction writes nothing.
TEST_F(HostedExternalWrites, ANewRowWithALoadedKeyGoesToItsRecordAndACreatedThenDeletedOneIsNeverWritten) {
    DBOdbcSource* source = Table(3);
    mMaria.Client("DELETE FROM people WHERE id = 3");
    (void)Notices();
    DBTransaction transaction;
    DBRecordCursor created(*mUser, TextTable(), Rid(0));
    ASSERT_EQ(0, int(created.Create(transaction, nullptr, true)));
    const uint64_t newId = created.GetRowKey().GetSerialKeyValue();
    ASSERT_EQ(0, int(Put(created, transaction, "id", "3")));
    ASSERT_EQ(0, int(Put(created, transaction, "name", "back again")));
    DBRecordCursor dropped(*mUser, TextTable(), Rid(0));
    ASSERT_EQ(0, int(dropped.Create(transaction, nullptr, true)));
    const uint64_t droppedId = dropped.GetRowKey().GetSerialKeyValue();
    ASSERT_EQ(0, int(Put(dropped, transaction, "id", "40")));
    long long count = 1;
    ASSERT_EQ(0, int(dropped.Delete(transaction, count, nullptr)));
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    EXPECT_EQ(Rows(), Row(1, "name 1", "7") + Row(2, "name 2", "14") + Row(3, "back again", ""));
    EXPECT_EQ(KeyOf(*source, 3), "3");
    EXPECT_EQ(KeyOf(*source, newId), "-");
    EXPECT_EQ(KeyOf(*source, droppedId), "-");
    DBNotifyLists& notices = Notices();
    EXPECT_TRUE(notices.mDeleted->IsSet(Rid(newId)));
    EXPECT_TRUE(notices.mModified->IsSet(Rid(3)));
    ASSERT_EQ(0, int(source->LoadData(TextTable(), Rid(3))));
    EXPECT_EQ(Loaded(3, Field("name")), "back again");
}

// The source's own answers: a row state it does not know is -1, a finish with nothing left
// to end is OK (also the second of two), a revert settles nothing, and a table without a
// description is 106 before anything connects.
TEST_F(HostedExternalWrites, TheHooksAnswerOddCallsAsTheySay) {
    DBOdbcSource* source = Table(1);
    DBTransaction transaction;
    HBPosition nothing;
    EXPECT_EQ(-1, int(source->ValidateRow(transaction, TextTable(), Rid(1), nullptr, nothing, 4)));
    EXPECT_TRUE(source->HasTransactionContext(transaction)) << "the context connected for the row";
    EXPECT_EQ(0, int(source->FinishTransaction(transaction, false)));
    EXPECT_FALSE(source->HasTransactionContext(transaction));
    EXPECT_EQ(0, int(source->FinishTransaction(transaction, false)));
    EXPECT_EQ(0, int(source->FinishRow(transaction, TextTable(), Rid(1), nullptr, nothing, 3, true)));
    EXPECT_EQ(KeyOf(*source, 1), "1") << "a revert leaves the record's key";
    EXPECT_FALSE(source->HasTransactionContext(transaction));
    EXPECT_EQ(106, int(source->ValidateRow(transaction, HBSerialKey<5>(uint64_t(999)), Rid(1), nullptr, nothing, 2)));
    EXPECT_FALSE(source->HasTransactionContext(transaction));
}
}  // namespace
}  // namespace Quarn
