#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/ODBC/KeyValues.h"
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/ODBC/SQLRowKeyMap.h"
#include "DBEngine/ODBC/SQLText.h"
#include "DBEngine/ODBC/tests/QueryRows.h"
#include "DBEngine/ODBC/tests/SQLPeers.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

// unixODBC's setup library keeps its configuration cache past its unloading; it and the
// drivers stay loaded (below) so that their frames are named and their leaks told from ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsqlite3odbc\nleak:libodbcinst\nleak:psqlodbcw\nleak:libpq\nleak:libmaodbc\nleak:libmariadb\n";
}

namespace Quarn::QXODBC {
namespace {

using SQLPeers::MariaDBDatabase;
using SQLPeers::PostgresDatabase;

using ODBCTest::FromUTF8;
using ODBCTest::Rows;
using ODBCTest::UTF8;

void KeepDrivers() {
    static void* const kept[] = {dlopen(QX_PSQL_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE),
                                 dlopen(QX_MARIADB_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE),
                                 dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE)};
    for (void* handle : kept) ASSERT_NE(handle, nullptr);
}

std::string Source(const PostgresDatabase& db) {
    return "DRIVER=" QX_PSQL_ODBC_DRIVER ";SERVER=127.0.0.1;PORT=" + db.Port() + ";DATABASE=" + db.Name();
}
std::string Source(const MariaDBDatabase& db) {
    return "DRIVER=" QX_MARIADB_ODBC_DRIVER ";SERVER=127.0.0.1;PORT=" + db.Port() + ";DATABASE=" + db.Name();
}

Authentication Login(const std::string& account, const std::string& password = "") {
    Authentication login;
    login.mAccount = FromUTF8(account);
    login.mPassword = FromUTF8(password);
    return login;
}

template <class Database>
void Connect(UnixODBCConnection& connection, const Database& db) {
    ASSERT_EQ(int(connection.Connect(nullptr, FromUTF8(Source(db)), Login(db.User()), false, true)), 0);
}

TEST(UnixODBCOnServer, ConnectionsReportTheServersKindVersionAndQuote) {
    KeepDrivers();
    PostgresDatabase pg;
    MariaDBDatabase maria;
    ASSERT_TRUE(pg.Ready());
    ASSERT_TRUE(maria.Ready());
    UnixODBCConnection toPg, toMaria;
    Connect(toPg, pg);
    Connect(toMaria, maria);
    EXPECT_EQ(toPg.GetDBMSType(), ODBCConnection::kOther);
    EXPECT_EQ(toMaria.GetDBMSType(), ODBCConnection::kMySQL);
    EXPECT_EQ(toPg.GetQuoteCharacter(), '"');
    EXPECT_EQ(toMaria.GetQuoteCharacter(), '`');
    // The drivers pad the minor and patch numbers; the major version leads.
    const std::string pgMajor = pg.Client("SHOW server_version").substr(0, 2);
    const std::string mariaMajor = maria.Client("SELECT VERSION()").substr(0, 5);
    EXPECT_EQ(UTF8(toPg.GetServerVersion()).substr(0, 2), pgMajor);
    EXPECT_EQ(UTF8(toMaria.GetServerVersion()).substr(0, 5), mariaMajor);
    EXPECT_TRUE(toMaria.GreaterOrEqualVersion10());
    EXPECT_TRUE(toPg.GreaterOrEqualVersion10());
}

// Every kind of column reads back as the server's own client prints it; where the client
// prints a kind otherwise, the client's statement converts it to the text the layer gives
// (bytes as upper-case hexadecimal, a bit as a number).
TEST(UnixODBCOnServer, ColumnsOfEveryTypeReadAsTheServersClientPrintsThem) {
    KeepDrivers();
    PostgresDatabase pg;
    MariaDBDatabase maria;
    ASSERT_TRUE(pg.Ready());
    ASSERT_TRUE(maria.Ready());
    pg.Client("CREATE TABLE t (id int, i bigint, d numeric(20,6), f float8, b bit(1), s text, dt date, tm time, "
              "ts timestamp(6), bin bytea)");
    pg.Client("INSERT INTO t VALUES (1, -9223372036854775808, 12345678901234.123456, 1.5e300, B'1', "
              "'\U0001F600 caf\u00e9 it''s \\\\ x', '2020-02-29', '12:34:56', '2020-01-02 03:04:05.123456', "
              "'\\\\x00ff41'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
              "(3, 0, -0.000001, -2.5, B'0', '', '0001-01-01', '00:00:00', '1999-12-31 23:59:59.5', '')");
    maria.Client("CREATE TABLE t (id INT, i BIGINT, d DECIMAL(20,6), f DOUBLE, b BIT(1), s VARCHAR(40), dt DATE, "
                 "tm TIME, ts DATETIME(6), bin VARBINARY(4)) CHARACTER SET utf8mb4");
    maria.Client("INSERT INTO t VALUES (1, -9223372036854775808, 12345678901234.123456, 1.5e300, b'1', "
                 "'\U0001F600 caf\u00e9 it''s x', '2020-02-29', '12:34:56', '2020-01-02 03:04:05.123456', "
                 "x'00ff41'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
                 "(3, 0, -0.000001, -2.5, b'0', '', '1000-01-01', '00:00:00', '1999-12-31 23:59:59.5', '')");
    const std::vector<DBDataType> pgTypes = {kDBNumber, kDBNumber, kDBNumber, kDBNumber, kDBText,
                                             kDBText,   kDBDate,   kDBTime,   kDBTimeStamp, kDBContainer};
    const std::vector<DBDataType> mariaTypes = {kDBNumber, kDBNumber, kDBNumber, kDBNumber, kDBNumber,
                                                kDBText,   kDBDate,   kDBTime,   kDBTimeStamp, kDBContainer};
    struct Case {
        std::string expected;
        std::string sql;
        std::vector<DBDataType> types;
        UnixODBCConnection* connection;
    };
    UnixODBCConnection toPg, toMaria;
    Connect(toPg, pg);
    Connect(toMaria, maria);
    const Case cases[] = {
        {pg.Client("SELECT id, i, d, f, b, s, dt, tm, ts, upper(encode(bin, 'hex')) FROM t ORDER BY id"),
         "SELECT id, i, d, f, b, s, dt, tm, ts, bin FROM t ORDER BY id", pgTypes, &toPg},
        {maria.Client("SELECT id, i, d, f, b + 0, s, dt, tm, ts, HEX(bin) FROM t ORDER BY id"),
         "SELECT id, i, d, f, b, s, dt, tm, ts, bin FROM t ORDER BY id", mariaTypes, &toMaria},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_FALSE(c.expected.empty());
        auto query = c.connection->NewQuery(false);
        ASSERT_EQ(int(query->ExecuteDirect(FromUTF8(c.sql), -1)), 0);
        ASSERT_EQ(query->GetColumnCount(), 10);
        for (int16_t column = 0; column < 10; ++column)
            EXPECT_EQ(query->GetColumnDBDataType(column), c.types[size_t(column)]) << column;
        EXPECT_EQ(UTF8(query->GetColumnName(9)), "bin");
        EXPECT_EQ(Rows(*query), c.expected);
    }
}

TEST(UnixODBCOnServer, RowLimitsAndStatementsWithoutResults) {
    KeepDrivers();
    MariaDBDatabase maria;
    ASSERT_TRUE(maria.Ready());
    maria.Client("CREATE TABLE t (id INT)");
    maria.Client("INSERT INTO t VALUES (1), (2), (3)");
    UnixODBCConnection connection;
    Connect(connection, maria);
    const struct {
        long limit;
        std::string rows;
    } limits[] = {{0, ""}, {-1, "1\x02" "2\x02" "3\x02"}, {1000, "1\x02" "2\x02" "3\x02"}, {2, "1\x02" "2\x02"}, {-5, ""}};
    for (const auto& c : limits) {
        SCOPED_TRACE(c.limit);
        auto query = connection.NewQuery(false);
        ASSERT_EQ(int(query->ExecuteDirect(FromUTF8("SELECT id FROM t ORDER BY id"), c.limit)), 0);
        EXPECT_EQ(query->GetColumnCount(), 1);  // described even when no row may come
        EXPECT_EQ(Rows(*query), c.rows);
    }
    auto update = connection.NewQuery(false);
    ASSERT_EQ(int(update->ExecuteDirect(FromUTF8("UPDATE t SET id = id + 10 WHERE id > 1"), -1)), 0);
    EXPECT_EQ(update->GetColumnCount(), 0);
    EXPECT_EQ(update->GetRowCount(), 2);
    EXPECT_FALSE(update->NextRow());
    EXPECT_EQ(maria.Client("SELECT id FROM t ORDER BY id"), "1\x02" "12\x02" "13\x02");
    // Restart reads the rows again from the first.
    auto query = connection.NewQuery(false);
    ASSERT_EQ(int(query->ExecuteDirect(FromUTF8("SELECT id FROM t ORDER BY id"), -1)), 0);
    ASSERT_TRUE(query->NextRow());
    ASSERT_EQ(int(query->Restart(FromUTF8("SELECT id FROM t ORDER BY id"))), 0);
    EXPECT_EQ(Rows(*query), "1\x02" "12\x02" "13\x02");
}

// The servers' diagnostics as engine errors: a refused login 9, a missing table 1408 with
// the driver's text, a password with the connection string's separators reaching the
// server as it is.
TEST(UnixODBCOnServer, DriverDiagnosticsBecomeEngineErrors) {
    KeepDrivers();
    MariaDBDatabase maria;
    PostgresDatabase pg;
    ASSERT_TRUE(maria.Ready());
    ASSERT_TRUE(pg.Ready());
    const std::string account = maria.Name();
    const std::string password = "a;b}c={d";
    maria.Client("CREATE USER '" + account + "'@'127.0.0.1' IDENTIFIED BY '" + password + "'");
    maria.Client("GRANT ALL ON " + maria.Name() + ".* TO '" + account + "'@'127.0.0.1'");
    {
        UnixODBCConnection connection;
        EXPECT_EQ(int(connection.Connect(nullptr, FromUTF8(Source(maria)), Login(account, "wrong"), false, false)), 9);
        EXPECT_EQ(int(connection.Connect(nullptr, FromUTF8(Source(maria)), Login(account, password), false, false)), 0);
        auto query = connection.NewQuery(false);
        ASSERT_EQ(int(query->ExecuteDirect(FromUTF8("SELECT CURRENT_USER()"), -1)), 0);
        EXPECT_EQ(Rows(*query), account + "@127.0.0.1\x02");
    }
    maria.Client("DROP USER '" + account + "'@'127.0.0.1'");
    UnixODBCConnection toPg;
    Connect(toPg, pg);
    auto query = toPg.NewQuery(false);
    const DBError error = query->ExecuteDirect(FromUTF8("SELECT * FROM nosuchtable"), -1);
    EXPECT_EQ(int(error), 1408);
    EXPECT_NE(UTF8(ErrorString(error).mString).find("nosuchtable"), std::string::npos);
    EXPECT_EQ(query->GetColumnCount(), -1);
    EXPECT_FALSE(query->NextRow());
}

// A session the server killed is connected again once and the statement runs again.
TEST(UnixODBCOnServer, AKilledSessionIsConnectedAgainOnce) {
    KeepDrivers();
    MariaDBDatabase maria;
    ASSERT_TRUE(maria.Ready());
    UnixODBCConnection connection;
    Connect(connection, maria);
    auto query = connection.NewQuery(false);
    ASSERT_EQ(int(query->ExecuteDirect(FromUTF8("SELECT CONNECTION_ID()"), -1)), 0);
    const std::string first = Rows(*query);
    ASSERT_FALSE(first.empty());
    maria.Client("KILL " + first.substr(0, first.size() - 1));
    const DBError error = query->ExecuteDirect(FromUTF8("SELECT CONNECTION_ID()"), -1);
    ASSERT_EQ(int(error), 0) << UTF8(ErrorString(error).mString);
    const std::string second = Rows(*query);
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
}

// A MariaDB session starts strict, so that a value too long for its column is refused
// rather than cut; a session connected again after a kill is set up as the first, with
// the auto-commit mode the connection was given.
TEST(UnixODBCOnServer, AMariaDBSessionIsStrictAgainAfterAReconnection) {
    KeepDrivers();
    MariaDBDatabase maria;
    ASSERT_TRUE(maria.Ready());
    maria.Client("CREATE TABLE shortcodes (code VARCHAR(3))");
    UnixODBCConnection connection;
    ASSERT_EQ(int(connection.Connect(nullptr, FromUTF8(Source(maria)), Login(maria.User()), false, false)), 0);
    auto query = connection.NewQuery(false);
    const unistring settings = FromUTF8("SELECT @@SESSION.sql_mode, @@SESSION.autocommit, CONNECTION_ID()");
    ASSERT_EQ(int(query->ExecuteDirect(settings, -1)), 0);
    std::string first = Rows(*query);
    EXPECT_EQ(first.substr(0, first.find('\x01', first.find('\x01') + 1)), "STRICT_ALL_TABLES\x01" "0");
    EXPECT_NE(int(query->ExecuteDirect(FromUTF8("INSERT INTO shortcodes VALUES ('toolong')"), -1)), 0);
    connection.Commit(0);
    EXPECT_EQ(maria.Client("SELECT COUNT(*) FROM shortcodes"), "0\x02");

    const size_t id = first.rfind('\x01') + 1;
    maria.Client("KILL " + first.substr(id, first.size() - id - 1));
    ASSERT_EQ(int(query->ExecuteDirect(settings, -1)), 0);
    const std::string second = Rows(*query);
    EXPECT_NE(second, first);
    EXPECT_EQ(second.substr(0, second.find('\x01', second.find('\x01') + 1)), "STRICT_ALL_TABLES\x01" "0");
}

}  // namespace
}  // namespace Quarn::QXODBC

namespace Quarn::QXODBC {
namespace {

// One position of every row of a query's result, joined by 02.
std::string Values(ODBCQuery& query, int16_t position) {
    std::string out;
    while (query.NextRow()) {
        unistring value;
        query.GetColumnData(position, value);
        out += UTF8(value) + '\x02';
    }
    return out;
}

// The rows of Values in ascending order, where the order is the driver's business.
std::string Sorted(const std::string& rows) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = rows.find('\x02', start)) != std::string::npos; start = end + 1)
        lines.push_back(rows.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + '\x02';
    return out;
}

// A primary key's columns in key order (position 4), as the drivers may list them in
// the table's order.
std::string KeyColumns(UnixODBCConnection& connection, const unistring& catalog, const unistring& schema,
                       const unistring& table) {
    auto query = connection.NewQuery(false);
    EXPECT_EQ(int(query->PrimaryKeys(catalog, schema, table)), 0);
    std::map<int, std::string> columns;
    while (query->NextRow()) {
        unistring name, sequence;
        query->GetColumnData(3, name);
        query->GetColumnData(4, sequence);
        columns[std::stoi(UTF8(sequence))] = UTF8(name);
    }
    std::string out;
    for (const auto& [sequence, name] : columns) out += name + '\x02';
    return out;
}

std::string Catalog(UnixODBCConnection& connection, int16_t position,
                    const std::function<DBError(ODBCQuery&)>& call) {
    auto query = connection.NewQuery(false);
    const DBError error = call(*query);
    EXPECT_EQ(int(error), 0) << UTF8(ErrorString(error).mString);
    return Values(*query, position);
}

// The catalog calls answer what the server's own catalog holds: its tables of a kind,
// a table's columns in order, its primary key in key order and its unique indexes.
// A table's column description: names, nullability, defaults and auto-increment as the
// servers' own catalogs hold them; MariaDB's types corrected by the server's kind.
TEST(UnixODBCOnServer, AColumnDescriptionReadsAsTheServersCatalog) {
    KeepDrivers();
    PostgresDatabase pg;
    MariaDBDatabase maria;
    ASSERT_TRUE(pg.Ready());
    ASSERT_TRUE(maria.Ready());
    pg.Client("CREATE TABLE zeta (id serial PRIMARY KEY, s varchar(20) NOT NULL DEFAULT 'x', n int DEFAULT 5, "
              "f double precision, t text)");
    UnixODBCConnection toPg, toMaria;
    Connect(toPg, pg);
    Connect(toMaria, maria);
    // A name holding the quote character, made here as the shell would take it apart.
    ASSERT_EQ(int(toMaria.NewQuery(false)->ExecuteDirect(
                  FromUTF8("CREATE TABLE `odd``name` (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20) NOT NULL "
                           "DEFAULT 'x', n INT DEFAULT 5, f DOUBLE, r FLOAT, b BIT(1), bin VARBINARY(4), "
                           "fb BINARY(3), t TEXT)"),
                  -1)),
              0);
    auto onMaria = toMaria.NewQuery(false);
    ASSERT_EQ(int(onMaria->ColumnInfoOnly(FromUTF8(maria.Name()), unistring(), FromUTF8("odd`name"))), 0);
    EXPECT_FALSE(onMaria->NextRow());
    // The server's description of its defaults is the text the correction takes.
    EXPECT_EQ(ODBCTest::Described(*onMaria),
              maria.Client("SELECT column_name, is_nullable = 'YES', IF(column_default = 'NULL', NULL, "
                           "TRIM(BOTH '''' FROM column_default)), extra = 'auto_increment' FROM "
                           "information_schema.columns WHERE table_schema = DATABASE() AND table_name = CONCAT('odd', CHAR(96), 'name') "
                           "ORDER BY ordinal_position"));
    const struct {
        const char* name;
        int16_t type;
        int16_t scale;
        bool unicode;
    } corrected[] = {
        {"id", 4, 0, false},  {"s", -9, 0, true},   {"f", 8, 14, false},  {"r", 7, 6, false},
        {"b", -3, 0, false},  {"bin", -2, 0, false}, {"fb", -2, 0, false}, {"t", -10, 0, true},
    };
    for (const auto& c : corrected) {
        SCOPED_TRACE(c.name);
        int16_t column = 0;
        while (column < onMaria->GetColumnCount() && UTF8(onMaria->GetColumnName(column)) != c.name) ++column;
        ASSERT_LT(column, onMaria->GetColumnCount());
        EXPECT_EQ(onMaria->GetColumnType(column), c.type);
        EXPECT_EQ(onMaria->GetColumnScale(column), c.scale);
        EXPECT_EQ(onMaria->GetColumnHasFlag(column, BatchColumn::kUnicode), c.unicode);
    }
    // PostgreSQL's catalog as it stands.
    auto onPg = toPg.NewQuery(false);
    ASSERT_EQ(int(onPg->ColumnInfoOnly(unistring(), FromUTF8("public"), FromUTF8("zeta"))), 0);
    EXPECT_EQ(ODBCTest::Described(*onPg),
              pg.Client("SELECT column_name, CASE WHEN is_nullable = 'YES' THEN 1 ELSE 0 END, column_default, 0 FROM "
                        "information_schema.columns WHERE table_name = 'zeta' ORDER BY ordinal_position"));
    // A table the catalog does not know describes no column.
    ASSERT_EQ(int(onPg->ColumnInfoOnly(unistring(), FromUTF8("public"), FromUTF8("nosuch"))), 0);
    EXPECT_EQ(onPg->GetColumnCount(), 0);
}

// A connect attempt that ends with a lost connection (PostgreSQL's missing database) is
// made five times, as the server's log shows, unless the user stops the wait.
TEST(UnixODBCOnServer, AFailingConnectIsTriedAgainUntilTheUserStops) {
    using namespace std::chrono_literals;
    KeepDrivers();
    PostgresDatabase pg;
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
    const UnixODBCConnection::Waits kept = UnixODBCConnection::GetConnectWaits();
    UnixODBCConnection::SetConnectWaits({1ms, 2ms, 4ms, 8ms});
    const std::string source = "DRIVER=" QX_PSQL_ODBC_DRIVER ";SERVER=127.0.0.1;PORT=" + pg.Port() + ";DATABASE=" + missing;
    UnixODBCConnection connection;
    EXPECT_EQ(int(connection.Connect(nullptr, FromUTF8(source), Login(pg.User()), false, true)), 1413);
    EXPECT_EQ(attempts(), 5);
    // Stopped in the first wait: no attempt after it.
    class Stopping : public TaskHandler {
    public:
        bool Continue(Task&) override { return false; }
    } stopping;
    TaskHandler* const handler = Thread::CurrentThread()->mTaskHandler;
    Thread::CurrentThread()->mTaskHandler = &stopping;
    UnixODBCConnection::SetConnectWaits({1h});
    EXPECT_EQ(int(connection.Connect(nullptr, FromUTF8(source), Login(pg.User()), false, true)), 1);
    Thread::CurrentThread()->mTaskHandler = handler;
    UnixODBCConnection::SetConnectWaits(kept);
    EXPECT_EQ(attempts(), 6);
}

TEST(UnixODBCOnServer, CatalogCallsAnswerAsTheServersOwnCatalog) {
    KeepDrivers();
    PostgresDatabase pg;
    MariaDBDatabase maria;
    ASSERT_TRUE(pg.Ready());
    ASSERT_TRUE(maria.Ready());
    const std::string tables[] = {
        "CREATE TABLE zeta (id int PRIMARY KEY, name varchar(20) UNIQUE, amount decimal(8,2) DEFAULT 5)",
        "CREATE TABLE alpha (k2 int, k1 int, note varchar(10), PRIMARY KEY (k1, k2))",
        "CREATE VIEW beta AS SELECT id FROM zeta"};
    for (const std::string& sql : tables) {
        pg.Client(sql);
        maria.Client(sql);
    }
    UnixODBCConnection toPg, toMaria;
    Connect(toPg, pg);
    Connect(toMaria, maria);
    const unistring none, pgSchema = FromUTF8("public"), db = FromUTF8(maria.Name());
    const unistring zeta = FromUTF8("zeta"), alpha = FromUTF8("alpha");
    // PostgreSQL: pg_catalog; the driver's schema argument is the namespace.
    EXPECT_EQ(Catalog(toPg, 2, [&](ODBCQuery& q) { return q.Tables(none, pgSchema, none, FromUTF8("TABLE")); }),
              pg.Client("SELECT relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                        "WHERE nspname = 'public' AND relkind = 'r' ORDER BY relname"));
    EXPECT_EQ(Catalog(toPg, 3, [&](ODBCQuery& q) { return q.Columns(none, pgSchema, zeta, none); }),
              pg.Client("SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = 'zeta'::regclass AND attnum > 0 "
                        "AND NOT attisdropped ORDER BY attnum"));
    EXPECT_EQ(KeyColumns(toPg, none, pgSchema, alpha),
              pg.Client("SELECT a.attname FROM pg_catalog.pg_index i, unnest(i.indkey) WITH ORDINALITY AS k(attnum, n) "
                        "JOIN pg_catalog.pg_attribute a ON a.attnum = k.attnum AND a.attrelid = 'alpha'::regclass "
                        "WHERE i.indrelid = 'alpha'::regclass AND i.indisprimary ORDER BY k.n"));
    EXPECT_EQ(Sorted(Catalog(toPg, 8, [&](ODBCQuery& q) { return q.Statistics(none, pgSchema, zeta, 0, 0); })),
              Sorted(pg.Client("SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_attribute a "
                               "ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
                               "WHERE i.indrelid = 'zeta'::regclass AND i.indisunique")));
    // MariaDB: information_schema; the database is the catalog argument.
    EXPECT_EQ(Catalog(toMaria, 2, [&](ODBCQuery& q) { return q.Tables(db, none, none, FromUTF8("TABLE")); }),
              maria.Client("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
                           "AND table_type = 'BASE TABLE' ORDER BY table_name"));
    EXPECT_EQ(Catalog(toMaria, 2, [&](ODBCQuery& q) { return q.Tables(db, none, none, FromUTF8("VIEW")); }), "beta\x02");
    EXPECT_EQ(Catalog(toMaria, 3, [&](ODBCQuery& q) { return q.Columns(db, none, zeta, none); }),
              maria.Client("SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() "
                           "AND table_name = 'zeta' ORDER BY ordinal_position"));
    EXPECT_EQ(Catalog(toMaria, 12, [&](ODBCQuery& q) { return q.Columns(db, none, zeta, FromUTF8("amount")); }),
              maria.Client("SELECT column_default FROM information_schema.columns WHERE table_schema = DATABASE() "
                           "AND table_name = 'zeta' AND column_name = 'amount'"));
    // MariaDB's driver numbers a key's columns in the table's order, not the key's.
    EXPECT_EQ(Sorted(KeyColumns(toMaria, db, none, alpha)),
              Sorted(maria.Client("SELECT column_name FROM information_schema.key_column_usage "
                                  "WHERE table_schema = DATABASE() AND table_name = 'alpha' "
                                  "AND constraint_name = 'PRIMARY'")));
    EXPECT_EQ(Sorted(Catalog(toMaria, 8, [&](ODBCQuery& q) { return q.Statistics(db, none, zeta, 0, 0); })),
              Sorted(maria.Client("SELECT column_name FROM information_schema.statistics WHERE table_schema = DATABASE() "
                           "AND table_name = 'zeta' AND non_unique = 0")));
    // The best row id of a table with a primary key is that key.
    EXPECT_EQ(Sorted(Catalog(toMaria, 1, [&](ODBCQuery& q) { return q.SpecialColumns(1, db, none, alpha, 2, 1); })),
              "k1\x02" "k2\x02");
}

}  // namespace
}  // namespace Quarn::QXODBC

namespace Quarn::QXODBC {
namespace {

std::string HexOf(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
    return hex;
}

// Texts of quotes, backslashes, NULs, percent signs and characters beyond the BMP, written
// as MariaDB literals, reach the server unit for unit; names with backquotes are created,
// quoted and selected.
TEST(UnixODBCOnServer, LiteralsAndNamesOfAwkwardTextsReachMariaDBWhole) {
    KeepDrivers();
    MariaDBDatabase maria;
    ASSERT_TRUE(maria.Ready());
    UnixODBCConnection connection;
    Connect(connection, maria);
    const SQLText sql(connection.GetDBMSType(), connection.GetQuoteCharacter(), connection.GetServerVersion());
    ASSERT_TRUE(sql.IsMySQL());
    // A fixed seed, so that a run's verdict does not depend on its luck; QX_SEED replays a
    // given one.
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261229u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const std::vector<std::string> pieces{"'", "''", "\\", "\\'", std::string(1, '\0'), "%", "_", "\"", "`",
                                          "\n", "x", " ", "\u00e9", "\U0001F600", "*/", "--", ";"};
    auto query = connection.NewQuery(false);
    for (int round = 0; round < 60; ++round) {
        std::string text;
        for (int n = int(random() % 12); n > 0; --n) text += pieces[random() % pieces.size()];
        SCOPED_TRACE(HexOf(text));
        // FromUTF8 stops at a NUL: the text is converted piece by piece between them.
        unistring units;
        for (size_t at = 0; at <= text.size();) {
            const size_t nul = std::min(text.find('\0', at), text.size());
            units += FromUTF8(text.substr(at, nul - at));
            if (nul < text.size()) units.push_back(0);
            at = nul + 1;
        }
        unistring statement = FromUTF8("SELECT HEX(");
        sql.QuoteSQLStringLiteral(units, kUnicodeColumn, statement);
        statement += FromUTF8(")");
        ASSERT_EQ(int(query->ExecuteDirect(statement, -1)), 0) << UTF8(statement);
        EXPECT_EQ(Rows(*query), HexOf(text) + "\x02");
    }
    for (const char* name : {"odd`name", "``", "a b", "select", "caf\u00e9"}) {
        SCOPED_TRACE(name);
        const unistring quoted = sql.QuoteName(FromUTF8(name));
        ASSERT_EQ(int(query->ExecuteDirect(FromUTF8("CREATE TABLE t (") + quoted + FromUTF8(" INT)"), -1)), 0);
        ASSERT_EQ(int(query->ExecuteDirect(FromUTF8("INSERT INTO t VALUES (7)"), -1)), 0);
        ASSERT_EQ(int(query->ExecuteDirect(FromUTF8("SELECT ") + quoted + FromUTF8(" FROM t"), -1)), 0);
        EXPECT_EQ(Rows(*query), "7\x02");
        EXPECT_EQ(UTF8(query->GetColumnName(0)), name);
        ASSERT_EQ(int(query->ExecuteDirect(FromUTF8("DROP TABLE t"), -1)), 0);
    }
}

// The key condition of each awkward row selects that row alone on MariaDB; key values that
// try to widen the condition select nothing or stop the statement.
TEST(UnixODBCOnServer, AKeyConditionSelectsItsRowAlone) {
    KeepDrivers();
    MariaDBDatabase maria;
    ASSERT_TRUE(maria.Ready());
    maria.Client("CREATE TABLE t (s VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL, n INT NULL, "
                 "d DATE NULL, m LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL)");
    maria.Client("INSERT INTO t VALUES ('it''s', 1, '2011-03-04', 'a'), (CONCAT('a', CHAR(92), 'b'), 2, NULL, 'b'), "
                 "('', 3, '2011-03-04', NULL), (NULL, 4, '2000-01-01', 'c'), "
                 "(CONCAT('z', CHAR(0), 'z'), 5, NULL, 'd'), ('x'' OR ''1''=''1', NULL, '1999-12-31', 'e')");
    UnixODBCConnection connection;
    Connect(connection, maria);
    const SQLText sql(connection.GetDBMSType(), connection.GetQuoteCharacter(), connection.GetServerVersion());
    auto query = connection.NewQuery(false);
    ASSERT_EQ(int(query->ColumnInfoOnly(FromUTF8(maria.Name()), unistring(), FromUTF8("t"))), 0);
    std::vector<SQLKeyColumn> columns;
    for (int16_t column = 0; column < query->GetColumnCount(); ++column)
        columns.push_back({query->GetColumnName(column), query->GetColumnType(column), 0});
    ASSERT_EQ(columns.size(), 4u);
    auto count = [&](const std::vector<const char*>& values, int* error = nullptr) {
        std::vector<unistring> texts;
        std::vector<bool> nulls;
        for (const char* value : values) {
            unistring text;
            // "~" stands for a NUL.
            for (const char* at = value ? value : ""; *at; ++at) text.push_back(*at == '~' ? 0 : (unsigned char)*at);
            texts.push_back(text);
            nulls.push_back(value == nullptr);
        }
        KeyValues key(values.size());
        key.SetData(texts, nulls);
        unistring statement = FromUTF8("SELECT COUNT(*) FROM t WHERE ");
        const DBError built = AppendKeyConstraint(sql, columns, key, statement);
        if (error) *error = int(built);
        if (built != 0) return std::string("not built");
        if (int(query->ExecuteDirect(statement, -1)) != 0) return "failed: " + UTF8(statement);
        return Rows(*query);
    };
    const std::vector<std::vector<const char*>> rows{
        {"it's", "1", "2011-03-04", "a"}, {"a\\b", "2", nullptr, "b"}, {"", "3", "2011-03-04", nullptr},
        {nullptr, "4", "2000-01-01", "c"}, {"z~z", "5", nullptr, "d"}, {"x' OR '1'='1", nullptr, "1999-12-31", "e"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0] ? row[0] : "NULL");
        EXPECT_EQ(count(row), "1\x02");
    }
    const std::vector<std::vector<const char*>> hostile{
        {"' OR '1'='1", "1", "2011-03-04", "a"},
        {"it's\\' OR 1=1 -- ", "1", "2011-03-04", "a"},
        {"z", "5", nullptr, "d"},
    };
    for (const auto& row : hostile) {
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(count(row), "0\x02");
    }
    // Each row's key as the driver reads it back selects that row alone.
    auto rowsQuery = connection.NewQuery(false);
    ASSERT_EQ(int(rowsQuery->ExecuteDirect(FromUTF8("SELECT s, n, d, m FROM t"), -1)), 0);
    int fetched = 0;
    while (rowsQuery->NextRow()) {
        KeyValues key(4);
        key.FetchKeyData(*rowsQuery);
        SCOPED_TRACE(UTF8(key.FormatUniqueId()));
        unistring statement = FromUTF8("SELECT COUNT(*) FROM t WHERE ");
        ASSERT_EQ(int(AppendKeyConstraint(sql, columns, key, statement)), 0);
        ASSERT_EQ(int(query->ExecuteDirect(statement, -1)), 0);
        EXPECT_EQ(Rows(*query), "1\x02");
        ++fetched;
    }
    EXPECT_EQ(fetched, 6);
    // Values that are not of their column's type are never written: the statement stops.
    for (const auto& row : std::vector<std::vector<const char*>>{{"it's", "1 OR 1=1", "2011-03-04", "a"},
                                                                 {"it's", "1", "2011-03-04'} OR {d '2000-01-01", "a"},
                                                                 {"it's", "1", "2011-3-4", "a"}}) {
        SCOPED_TRACE(std::string(row[1]) + " " + row[2]);
        int error = 0;
        EXPECT_EQ(count(row, &error), "not built");
        EXPECT_EQ(error, 101);
    }
}

// The tables a PostgreSQL database offers in two schemas are shown as schema.table, the
// types as restricted, each with an identity naming it.
TEST(UnixODBCOnServer, ATableListShowsTheNamesAsFarAsTheyDiffer) {
    KeepDrivers();
    PostgresDatabase pg;
    ASSERT_TRUE(pg.Ready());
    for (const char* sql : {"CREATE SCHEMA other", "CREATE TABLE public.a (id int)", "CREATE TABLE other.b (id int)",
                            "CREATE VIEW public.v AS SELECT id FROM public.a"})
        pg.Client(sql);
    UnixODBCConnection connection;
    Connect(connection, pg);
    auto names = [&](const char* schema, bool restrict, bool views) {
        TableListCriteria criteria;
        criteria.mSchema = FromUTF8(schema);
        criteria.mRestrictTypes = restrict;
        criteria.mTables = true;
        criteria.mViews = views;
        std::vector<TableInfo> list;
        EXPECT_EQ(int(GetTableList(connection, HBSerialKey<5>(4), criteria, list)), 0);
        std::string out;
        for (const TableInfo& info : list) {
            out += UTF8(info.mName) + "\x02";
            const auto* identity = dynamic_cast<const ODBCTableIdentity*>(info.mIdentity.Get());
            EXPECT_TRUE(identity && UTF8(identity->mCatalog) == pg.Name() && identity->mFileRefKey == HBSerialKey<5>(4));
        }
        return out;
    };
    EXPECT_EQ(names("%", true, false), "other.b\x02public.a\x02");
    EXPECT_EQ(names("%", true, true), "other.b\x02public.a\x02public.v\x02");
    EXPECT_EQ(names("public", true, true), "a\x02v\x02");
}

// A unique-id text that reads two ways names a row only when exactly one of its readings is
// a row of the table: ('a!', 'b') and ('a', '!b') both write !a!!!b.
TEST(UnixODBCOnServer, UniqueIdsNameOnlyRowsThatExistAndNeverAGuessedOne) {
    KeepDrivers();
    MariaDBDatabase maria;
    ASSERT_TRUE(maria.Ready());
    maria.Client("CREATE TABLE t (a VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, "
                 "b VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin)");
    maria.Client("INSERT INTO t VALUES ('a!', 'b'), ('a', '!b'), ('x', NULL)");
    UnixODBCConnection connection;
    Connect(connection, maria);
    const SQLText sql(connection.GetDBMSType(), connection.GetQuoteCharacter(), connection.GetServerVersion());
    const std::vector<SQLKeyColumn> columns{{FromUTF8("a"), -9, 0}, {FromUTF8("b"), -9, 0}};
    const unistring table = sql.QuoteName(FromUTF8("t"));
    // The mapping lives in a file's temporary storage.
    HBEngine::Startup(4096);
    HPageLayer::Install();
    const std::string folder = std::filesystem::temp_directory_path() / ("qxrows" + maria.Name());
    std::filesystem::create_directories(folder);
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(folder + "/rows.qx7", 1);
    path.SetCommandLineFormat(posix);
    auto file = std::make_unique<HBFile>(path);
    ASSERT_TRUE(file->CreateOpen(nullptr));
    auto map = std::make_unique<SQLRowKeyMap>(file.get(), 2);
    auto resolve = [&](const char* text, HBSerialKey<9>& rid) {
        return int(GetRowKeyForUniqueId(*map, connection, sql, table, columns, FromUTF8(text), rid));
    };
    HBSerialKey<9> rid;
    EXPECT_EQ(resolve("!a!!!b", rid), 101);  // both rows are there
    EXPECT_EQ(resolve("!y$", rid), 101);     // no such row
    EXPECT_EQ(resolve("!y", rid), 101);      // one value for two columns
    ASSERT_EQ(resolve("!x*", rid), 0);
    unistring back;
    ASSERT_EQ(int(GetUniqueIdForRowKey(*map, rid, back)), 0);
    EXPECT_EQ(UTF8(back), "!x*");
    HBSerialKey<9> again;
    ASSERT_EQ(resolve("!x*", again), 0);
    EXPECT_TRUE(again == rid);  // a known row keeps its id
    maria.Client("DELETE FROM t WHERE a = 'a'");
    ASSERT_EQ(resolve("!a!!!b", rid), 0);
    KeyValues key;
    ASSERT_EQ(int(map->GetRowKeyValues(rid, key)), 0);
    EXPECT_EQ(UTF8(key[0]) + "|" + UTF8(key[1]), "a!|b");
    // Once the row has an id, its reading is known; a new row with the other reading makes
    // the text name two rows again.
    maria.Client("INSERT INTO t VALUES ('a', '!b')");
    EXPECT_EQ(resolve("!a!!!b", rid), 101);
    map.reset();
    file->Close();
    file.reset();
    HBEngine::Shutdown();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Quarn::QXODBC
