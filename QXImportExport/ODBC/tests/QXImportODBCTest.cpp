/*
 * Checks the statement helpers on fixed texts, then the translator against live data sources. The
 * source tests drive it in the order its users must keep: open, RestartFile, RestartData, then
 * reading all rows. What they expect comes from a second route to the same data, Python's sqlite3
 * or the server's own client, so the ODBC path is not compared with itself. A connection subclass
 * records attempts and accounts, and the session fixture records the errors shown.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"
#include "DBEngine/ODBC/tests/SQLPeers.h"
#include "QXImportExport/Manager/tests/ImportManagerFixture.h"
#include "QXImportExport/ODBC/QXImportODBC.h"
#include "QXImportExport/tests/ImportTestSupport.h"
#include "QXScript/Profiles/QXODBCConnProfile.h"

// unixODBC's setup library keeps its configuration cache past its unloading; it and the
// driver stay loaded (below) so that their frames are named and their leaks told from ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsqlite3odbc\nleak:libodbcinst\nleak:psqlodbcw\nleak:libpq\nleak:libmaodbc\nleak:libmariadb\n"; }

namespace Quarn {
namespace {

using ImportTest::Folder;
using ImportTest::FromUTF8;
using ImportTest::ReadAll;
using ImportTest::Unhex;
using ImportTest::UTF8;

// The unixODBC layer, counting the connect attempts and keeping the account of the last.
class UnixODBCConnection : public QXODBC::UnixODBCConnection {
public:
    // Gives the case table below a short name for the error the base class reports for a failure
    // of the data source.
    static constexpr int kDriverMessage = QXODBC::ODBCConnection::kDataSourceError;

    DBError Connect(const DBFileUser* fileUser, const unistring& source, const QXODBC::Authentication& login,
                    bool fileDSN, bool prompt) override {
        // Counted before the real call, so that failed attempts are included.
        ++mAttempts;
        mLastAccount = login.mAccount;
        return QXODBC::UnixODBCConnection::Connect(fileUser, source, login, fileDSN, prompt);
    }

    int mAttempts = 0;
    unistring mLastAccount;
};

// The cases pair each rule with its near miss: a changing word at the start against one inside
// quotes, and a semicolon before another statement against one before blanks or a comment.
TEST(QXImportODBC, ProhibitedSQLRefusesStatementsThatChangeData) {
    const struct {
        const char* sql;
        bool refused;
    } cases[] = {
        {"  delete from t", true},
        {"DELETE FROM t", true},
        {"insertion into t", true},
        {"\t\r\nUPDATE t SET a = 1", true},
        {"\xe3\x80\x80insert into t values (1)", true},  // an ideographic space first
        {"SELECT * FROM t WHERE a = 'DELETE'", false},
        {"SELECT * FROM t WHERE a = \"x; DELETE\"", false},
        {"select 1", false},
        {"/*x*/ DELETE FROM t", true},
        {"-- note\nDROP TABLE t", true},
        {"/* open comment DELETE", false},
        {"SELECT 1; DELETE FROM t", true},
        {"SELECT 1;", false},
        {"SELECT 1;  -- done\n", false},
        {"SELECT ';' FROM t", false},
        {"SELECT 'it''s; DELETE' FROM t", false},
        {"truncate t", true},
        {"Alter table t add b int", true},
        {"MERGE INTO t USING u ON 1 = 1", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ProhibitedSQL(FromUTF8(c.sql)), c.refused) << c.sql;
}

// Case and spacing outside the replaced part must survive: the third query keeps its leading
// blanks and the tab after FROM, while the tab and line feed around the column list vanish with
// it.
TEST(QXImportODBC, CountStatementReplacesTheColumnListOnly) {
    const struct {
        const char* query;
        const char* count;  // null: no count
    } cases[] = {
        {"SELECT a, b FROM t WHERE a > 1", "SELECT COUNT (*) FROM t WHERE a > 1"},
        {"select a from t where b = 'x'", "select COUNT (*) from t where b = 'x'"},
        {"  SELECT\ta\nFROM\tt", "  SELECT COUNT (*) FROM\tt"},
        {"SELECT 1 + 1", nullptr},
        {"WITH x AS (SELECT 1) SELECT * FROM x", nullptr},
        {"SELECTED a FROM t", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        unistring count;
        EXPECT_EQ(MakeCountStatement(FromUTF8(c.query), count), c.count != nullptr) << c.query;
        // Without a count there is no text to compare, as the function leaves its result unset
        // when it answers false.
        if (c.count) {
            EXPECT_EQ(UTF8(count), c.count);
        }
    }
}

TEST(QXImportODBC, BufferRefusesTextsBeyondItsCapacity) {
    ODBCXString text;
    EXPECT_TRUE(text.Assign(FromUTF8("abc")));
    // The smallest capacity, though "abc" and its terminator need just 4 units.
    EXPECT_EQ(text.GetCapacity(), 256u);
    // The limit itself is already refused, and the next line shows that the text outlives the
    // refusal.
    EXPECT_FALSE(text.SetBufferSize(ODBCXString::kMaxCapacity));
    EXPECT_EQ(text.GetLength(), 3u);
    unsigned long found = 0;
    // Upper case against the stored "abc": no match when case counts, and position 1 when it does
    // not.
    const unsigned short needle[] = {'B', 0};
    EXPECT_FALSE(text.Search(needle, found, 0, true));
    EXPECT_TRUE(text.Search(needle, found, 0, false));
    EXPECT_EQ(found, 1u);
}

// An SQLite database made by Python's sqlite3, reached through Debian's SQLite ODBC driver
// under a data source named in a temporary odbc.ini.
class SQLiteSource : public ::testing::Test {
protected:
    // One database and one odbc.ini for all the tests: unixODBC keeps the configuration it
    // read once its setup library is loaded.
    static void SetUpTestSuite() {
        // A static local, so the library is opened once per process. RTLD_NOW resolves its symbols
        // immediately, which makes a missing dependency show up in the assertions below rather
        // than in the middle of a test.
        static void* const kept = dlopen(QX_SQLITE_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE);
        static void* const keptSetup = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(keptSetup, nullptr);
        sFiles = new Folder;
        // The rows cover NULL in three columns, a negative number, a line feed inside a text, an
        // accented letter, and a character that takes two UTF-16 units.
        sFiles->Python(
            "import sqlite3\n"
            "c = sqlite3.connect('data.db')\n"
            "c.execute('CREATE TABLE t (id INTEGER, amount REAL, name TEXT, born DATE)')\n"
            "c.executemany('INSERT INTO t VALUES (?, ?, ?, ?)', [(1, 1.5, 'caf\\u00e9', '2020-01-02'),\n"
            "    (2, None, None, None), (3, -7.25, 'line\\nfeed', '1999-12-31'), (4, 0, '\\U0001F600', '2001-05-06')])\n"
            "c.commit()\n");
        // The stream is a temporary that is destroyed at the end of the statement, so the file is
        // written and closed before a driver manager reads it.
        std::ofstream(sFiles->Path("odbcinst.ini")) << "[SQLite3]\nDriver=" QX_SQLITE_ODBC_DRIVER "\n";
        // The second source names a driver that odbcinst.ini does not define, so connecting to it
        // fails without any server being involved.
        std::ofstream(sFiles->Path("odbc.ini")) << "[qxtest]\nDriver=SQLite3\nDatabase=" << sFiles->Path("data.db")
                                                << "\n[qxbroken]\nDriver=NoSuchDriver\n";
        // ODBCSYSINI names the folder that holds odbcinst.ini, ODBCINI the file itself. Both must
        // be set before the first connection, when the configuration is read.
        setenv("ODBCSYSINI", sFiles->Path("").c_str(), 1);
        setenv("ODBCINI", sFiles->Path("odbc.ini").c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("ODBCSYSINI");
        unsetenv("ODBCINI");
        delete sFiles;
        sFiles = nullptr;
    }
    // What Python's sqlite3 answers for the query, NULL as empty, in the form ReadAll gives.
    std::string Expected(const std::string& query) {
        // The query is pasted into a Python string in double quotes, so it must not contain double
        // quotes or backslashes. The answer travels as hexadecimal digits, which keeps separators,
        // line feeds and non-ASCII text intact on the way through the output.
        return Unhex(sFiles->Python("import sqlite3\nc = sqlite3.connect('data.db')\nout = ''\n"
                                   "for r in c.execute(\"" + query + "\"):\n"
                                   "    out += '\\x01'.join('' if v is None else str(v) for v in r) + '\\x02'\n"
                                   "print(out.encode('utf-8').hex())\n"));
    }
    QXODBCConnProfile Profile(const std::string& dsn, const std::string& query, uint16_t flags) {
        QXODBCConnProfile profile;
        profile.SetDsn(FromUTF8(dsn));
        profile.SetQuery(FromUTF8(query));
        profile.SetFlag(flags, true);
        return profile;
    }

    // Made in SetUpTestSuite and deleted in TearDownTestSuite, so the tests share its files and
    // must leave the table as they found it.
    static Folder* sFiles;
};

Folder* SQLiteSource::sFiles = nullptr;

TEST_F(SQLiteSource, RowsAndTypesAreThoseOfTheDatabase) {
    const std::string query = "SELECT id, amount, name, born FROM t ORDER BY id";
    // No step runs in this test, so without kRunWithoutStep the query would be passed to the
    // BuildExecutionTimeQuery hook and never executed.
    QXODBCConnProfile profile = Profile("qxtest", query, QXImportODBC::kRunWithoutStep);
    QXImportODBC translator(&profile, std::make_unique<UnixODBCConnection>());
    UniversalPath path;
    ASSERT_TRUE(translator.OpenTranslator(path)) << int(translator.mLastError);
    ASSERT_TRUE(translator.RestartFile(true));
    EXPECT_EQ(translator.mRecordCount, 4);  // from the count statement
    ASSERT_EQ(translator.mColumnNames.size(), 4u);
    EXPECT_EQ(UTF8(translator.mColumnNames[2]), "name");
    const DBDataType types[] = {kDBNumber, kDBNumber, kDBText, kDBDate};
    // The types follow the declared column types. SQLite itself keeps the dates as text, yet the
    // DATE column must arrive as kDBDate.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(translator.mColumnTypes[i], types[i]) << i;
    // RestartFile has read the header; this restarts the query so that reading begins at the first
    // row.
    translator.RestartData();
    EXPECT_EQ(ReadAll(translator), Expected(query));
    translator.CloseTranslator();
}

// The record counts tell how far each case came. The first query matches ids 2, 3 and 4; the
// second has no FROM, so its count stays unknown at -1. The UPDATE runs but has no columns, and
// TranslateHeader has by then set the count to 0. The last two fail while opening, so the initial
// -1 remains.
TEST_F(SQLiteSource, CountsAndFailuresOfQueries) {
    const struct {
        const char* query;
        uint16_t flags;
        bool opens;
        bool header;
        int error;
        long long records;
    } cases[] = {
        {"select name from t where id > 1", 0, true, true, 0, 3},
        {"SELECT 1 + 1", 0, true, true, 0, -1},
        {"UPDATE t SET name = 'x' WHERE id = 0", 0, true, false, 700, 0},
        {"  delete from t", QXImportODBC::kRefuseChanges, false, false, 716, -1},
        {"SELECT * FROM nosuchtable", 0, false, false, UnixODBCConnection::kDriverMessage, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        QXODBCConnProfile profile = Profile("qxtest", c.query, uint16_t(c.flags | QXImportODBC::kRunWithoutStep));
        QXImportODBC translator(&profile, std::make_unique<UnixODBCConnection>());
        UniversalPath path;
        EXPECT_EQ(translator.OpenTranslator(path), c.opens);
        // RestartFile needs an executed query, so it is tried just where opening succeeded.
        if (c.opens) {
            EXPECT_EQ(translator.RestartFile(true), c.header);
        }
        EXPECT_EQ(int(translator.mLastError), c.error);
        EXPECT_EQ(translator.mRecordCount, c.records);
        if (c.header) {
            translator.RestartData();
            EXPECT_EQ(ReadAll(translator), Expected(c.query));
        }
    }
    // The refused statement did not run.
    EXPECT_EQ(Expected("SELECT COUNT(*) FROM t"), "4\x02");
}

// Both the attempts and the final code matter here: 2023 is what the translator keeps, while 2008
// is merely shown, and there is no session here to show it.
TEST_F(SQLiteSource, AFailingSourceIsTriedThreeTimes) {
    QXODBCConnProfile profile = Profile("qxbroken", "SELECT 1 FROM t", QXImportODBC::kRunWithoutStep);
    auto connection = std::make_unique<UnixODBCConnection>();
    // The translator takes over the connection, but the object does not move, so this reference
    // stays valid as long as the translator lives.
    UnixODBCConnection& tried = *connection;
    QXImportODBC translator(&profile, std::move(connection));
    UniversalPath path;
    EXPECT_FALSE(translator.OpenTranslator(path));
    EXPECT_EQ(int(translator.mLastError), 2023);
    EXPECT_EQ(tried.mAttempts, 3);
    EXPECT_FALSE(translator.OpenTranslator(path));  // failed for good
    EXPECT_EQ(tried.mAttempts, 3);
}

// The profile starts with a name and password in all three cases. With kUseStoredAccount they are
// used and stay. With kKeepAccount they are not used for the login and are emptied once the query
// has run. With neither flag they are emptied as soon as the connection succeeds.
TEST_F(SQLiteSource, StoredAccountsAreUsedAndKeptByTheFlags) {
    const struct {
        uint16_t flags;
        const char* usedAccount;
        const char* afterOpen;
        const char* afterClose;
    } cases[] = {
        {QXTranslationProfile::kUseStoredAccount, "ann", "ann", "ann"},
        {QXTranslationProfile::kKeepAccount, "", "", ""},
        {0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        QXODBCConnProfile profile = Profile("qxtest", "SELECT id FROM t", uint16_t(c.flags | QXImportODBC::kRunWithoutStep));
        profile.GetUserName() = FromUTF8("ann");
        profile.GetPassword() = FromUTF8("secret");
        auto connection = std::make_unique<UnixODBCConnection>();
        UnixODBCConnection& used = *connection;
        QXImportODBC translator(&profile, std::move(connection));
        UniversalPath path;
        ASSERT_TRUE(translator.OpenTranslator(path));
        // The account is taken from the login handed to Connect, so this shows what was sent and
        // not what the profile holds.
        EXPECT_EQ(UTF8(used.mLastAccount), c.usedAccount);
        EXPECT_EQ(UTF8(profile.GetUserName()), c.afterOpen);
        translator.CloseTranslator();
        EXPECT_EQ(UTF8(profile.GetUserName()), c.afterClose);
        // Name and password must be kept or emptied together; the expected name therefore decides
        // for the password too.
        EXPECT_EQ(profile.GetPassword().empty(), std::string(c.afterClose).empty());
    }
}

// The session's error hook sees the failed attempts; a step without dialog tries once.
class ODBCInSession : public ImportManagerTest::ImportFiles {};

// Without a step the first two failures show 212 and the third 2008, and the result is 2023. With
// step flag 0x80 a single attempt is made, nothing is shown and the result is 802.
TEST_F(ODBCInSession, FailedConnectionsAreShownThroughTheSession) {
    const struct {
        int32_t stepFlags;  // -1: no step runs
        std::vector<int> shown;
        int error;
        int attempts;
    } cases[] = {
        {-1, {212, 212, 2008}, 2023, 3},
        {0x80, {}, 802, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stepFlags);
        // The case without a step stands first in the table, before RunAsStep has touched the
        // session that both cases share.
        if (c.stepFlags >= 0) RunAsStep(c.stepFlags);
        // The session outlives a single case, so errors left by the previous one would spoil the
        // comparison.
        mSession->mErrors.clear();
        QXODBCConnProfile profile;
        profile.SetDsn(FromUTF8("qxnowhere"));
        profile.SetQuery(FromUTF8("SELECT 1 FROM t"));
        QXImportTranslatorService service(mSession.get());
        auto connection = std::make_unique<UnixODBCConnection>();
        UnixODBCConnection& tried = *connection;
        QXImportODBC translator(&profile, std::move(connection));
        // Links the translator to the session, which is how its errors reach mErrors. The service
        // is declared before the translator and is therefore destroyed after it.
        translator.mService = &service;
        UniversalPath path;
        EXPECT_FALSE(translator.OpenTranslator(path));
        EXPECT_EQ(int(translator.mLastError), c.error);
        EXPECT_EQ(mSession->mErrors, c.shown);
        EXPECT_EQ(tried.mAttempts, c.attempts);
    }
}

// The run's servers (tools/sqlpeers), a database of the test's own in each, reached through
// their ODBC drivers by a connection string.
std::string ConnectionString(const SQLPeers::PostgresDatabase& server) {
    // The literals on both sides of the driver macro are joined at compile time, so the macro must
    // expand to a string literal.
    return "DRIVER=" QX_PSQL_ODBC_DRIVER ";SERVER=127.0.0.1;PORT=" + server.Port() + ";DATABASE=" + server.Name() +
           ";UID=" + server.User();
}
std::string ConnectionString(const SQLPeers::MariaDBDatabase& server) {
    return "DRIVER=" QX_MARIADB_ODBC_DRIVER ";SERVER=127.0.0.1;PORT=" + server.Port() + ";DATABASE=" + server.Name() +
           ";UID=" + server.User();
}

// Each query read through the translator over the server's driver: the values equal what
// the server's client prints, the row count what it answers to the rewritten count
// statement (none when it refuses that statement), and the column types are as listed.
template <class Server>
void CompareWithServer(const Server& server, const std::vector<std::pair<std::string, std::vector<DBDataType>>>& cases) {
    for (const auto& [query, types] : cases) {
        SCOPED_TRACE(query);
        unistring count;
        // Stays -1 when the query cannot be rewritten or the server gives no answer, which is also
        // what the translator reports for an unknown count.
        long long records = -1;
        if (MakeCountStatement(FromUTF8(query), count)) {
            const std::string answer = server.Client(UTF8(count));
            // std::stoll stops at the first character that is not a digit, so a separator after
            // the number does no harm.
            if (!answer.empty()) records = std::stoll(answer);
        }
        QXODBCConnProfile profile;
        // A whole connection string takes the place of a data source name, so no odbc.ini entry is
        // needed. It reaches Connect unchanged, because the profile is not a file data source.
        profile.SetDsn(FromUTF8(ConnectionString(server)));
        profile.SetQuery(FromUTF8(query));
        profile.SetFlag(QXImportODBC::kRunWithoutStep, true);
        QXImportODBC translator(&profile, std::make_unique<UnixODBCConnection>());
        UniversalPath path;
        // A failed ASSERT leaves this helper and not the test that called it; the remaining
        // queries of the list are then skipped.
        ASSERT_TRUE(translator.OpenTranslator(path)) << int(translator.mLastError);
        ASSERT_TRUE(translator.RestartFile(true));
        EXPECT_EQ(translator.mRecordCount, records);
        // Comparing the vectors checks the number of columns as well as their types.
        EXPECT_EQ(translator.mColumnTypes, types);
        translator.RestartData();
        // Both sides must use the same form for fields, rows and NULL, so Client has to print what
        // ReadAll builds.
        EXPECT_EQ(ReadAll(translator), server.Client(query));
        translator.CloseTranslator();
    }
}

TEST(PostgreSQLSource, RowsTypesAndCountsAreThoseOfTheServer) {
    // Opened before the first connection and kept for the life of the process, so a driver that
    // cannot be loaded fails the test here.
    static void* const kept = dlopen(QX_PSQL_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(kept, nullptr);
    SQLPeers::PostgresDatabase server;
    ASSERT_TRUE(server.Ready());
    server.Client("CREATE TABLE t (id integer, amount numeric(8,2), name text, born date, seen timestamp)");
    // The second row is NULL in all columns but the id, and 'x''y' is stored as x'y, which puts a
    // quote character into the data.
    server.Client("INSERT INTO t VALUES (1, 1.50, 'caf\u00e9', '2020-01-02', '2020-01-02 03:04:05'), "
                  "(2, NULL, NULL, NULL, NULL), (3, -7.25, 'x''y', '1999-12-31', '1999-12-31 23:59:59')");
    // The rewrite keeps ORDER BY, which this server refuses beside COUNT: no count.
    CompareWithServer(server, {{"SELECT id, amount, name, born, seen FROM t ORDER BY id",
                                {kDBNumber, kDBNumber, kDBText, kDBDate, kDBTimeStamp}},
                               {"select name, id from t where id > 1", {kDBText, kDBNumber}},
                               {"SELECT 1 + 1", {kDBNumber}}});
}

TEST(MariaDBSource, RowsTypesAndCountsAreThoseOfTheServer) {
    static void* const kept = dlopen(QX_MARIADB_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(kept, nullptr);
    SQLPeers::MariaDBDatabase server;
    ASSERT_TRUE(server.Ready());
    // The same columns as in the PostgreSQL test under this server's type names; DATETIME must
    // arrive as kDBTimeStamp, just as timestamp does there.
    server.Client("CREATE TABLE t (id INT, amount DECIMAL(8,2), name VARCHAR(40), born DATE, seen DATETIME) "
                  "CHARACTER SET utf8mb4");
    server.Client("INSERT INTO t VALUES (1, 1.50, 'caf\u00e9', '2020-01-02', '2020-01-02 03:04:05'), "
                  "(2, NULL, NULL, NULL, NULL), (3, -7.25, 'x''y', '1999-12-31', '1999-12-31 23:59:59')");
    // The expected counts are not written down. The helper asks the server the rewritten
    // statement, so the same three queries suit servers that answer it differently; the last has
    // no FROM and thus no count on either.
    CompareWithServer(server, {{"SELECT id, amount, name, born, seen FROM t ORDER BY id",
                                {kDBNumber, kDBNumber, kDBText, kDBDate, kDBTimeStamp}},
                               {"select name, id from t where id > 1", {kDBText, kDBNumber}},
                               {"SELECT 1 + 1", {kDBNumber}}});
}

}  // namespace
}  // namespace Quarn
