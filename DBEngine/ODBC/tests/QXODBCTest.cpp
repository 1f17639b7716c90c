/*
 * Covers the rules of the ODBC layer that can be tried without a server: correcting a described
 * column, telling the kind of server from its product name, and turning a driver's diagnostics
 * into an engine error. These tests run tables of input and expected result through the same
 * calls. The kind of server links them, as it decides which correction runs and which error rules
 * apply. The last test uses a connection that was never made and checks the codes its calls answer
 * with.
 */
#include "DBEngine/ODBC/QXODBC.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/Runtime/ErrorString.h"

namespace Quarn::QXODBC {
namespace {

unistring Text(const char* ascii) {
    unistring out;
    out.AppendAscii(ascii);
    return out;
}

// A connection of a chosen kind of server, for the error rules.
class KindOfServer : public ODBCConnection {
public:
    // Sets the kind directly, which lets ProcessExtendedError choose its rules with no connection
    // made.
    explicit KindOfServer(int32_t type) { mDBMSType = type; }
};

// The corrections of a described column by the driver's type name, for servers the tests
// have no instance of.
TEST(QXODBC, DescribedColumnsAreCorrectedByTypeName) {
    // Each row gives the type, scale and width as described, then the values wanted after the
    // correction. Oracle's national types have their width halved, so NCHAR goes from 20 to 10 and
    // NVARCHAR2 from 40 to 20, and ROWID gets 18 whatever the driver said. Its FLOAT depends on
    // the width: 24 keeps type 6 with scale 7, while 126 becomes type 8 with scale 15. An Oracle
    // type 1111 is resolved by its name, and the unknown NSOMETHING ends as -2.
    const struct {
        int32_t server;
        const char* typeName;
        int16_t type, scale;
        uint32_t width;
        int16_t wantType, wantScale;
        uint32_t wantWidth, wantFlags;
    } cases[] = {
        {ODBCConnection::kSQLServer, "nvarchar", -9, 0, 40, -9, 0, 40, BatchColumn::kUnicode},
        {ODBCConnection::kSQLServer, "varchar", 12, 0, 40, 12, 0, 40, BatchColumn::kUnicode},
        {ODBCConnection::kSQLServer, "float", 8, 0, 53, 8, 15, 53, 0},
        {ODBCConnection::kSQLServer, "real", 7, 0, 24, 7, 7, 24, 0},
        {ODBCConnection::kSQLServer, "uniqueidentifier", 1, 0, 36, 12, 0, 36, BatchColumn::kUnicode | BatchColumn::kGUID},
        {ODBCConnection::kSQLServer, "xml", -10, 0, 0, -2, 0, 0, BatchColumn::kUnicode},
        {ODBCConnection::kSQLServer, "int identity", 4, 0, 10, 4, 0, 10, BatchColumn::kAutoUnique},
        {ODBCConnection::kSQLServer, "smalldatetime", 93, 0, 16, 93, 0, 16, BatchColumn::kSecondPrecision},
        {ODBCConnection::kSQLServer, "date", -9, 0, 10, 9, 0, 10, BatchColumn::kUnicode},
        {ODBCConnection::kSQLServer, "time", -154, 7, 16, 10, 7, 16, 0},
        {ODBCConnection::kSQLServer, "datetimeoffset", -155, 7, 34, 12, 7, 34, BatchColumn::kDatetimeOffset},
        {ODBCConnection::kSQLServer, "datetime2", 93, 7, 27, 93, 7, 27, BatchColumn::kDatetime2},
        {ODBCConnection::kSQLServer, "Date", 91, 0, 10, 91, 0, 10, 0},
        {ODBCConnection::kOracle, "BINARY_DOUBLE", 101, 0, 8, 8, 15, 8, 0},
        {ODBCConnection::kOracle, "BINARY_FLOAT", 100, 0, 4, 6, 7, 4, 0},
        {ODBCConnection::kOracle, "NCHAR", 1111, 0, 20, 1, 0, 10, BatchColumn::kUnicode},
        {ODBCConnection::kOracle, "ROWID", 1111, 0, 10, 12, 0, 18, 0},
        {ODBCConnection::kOracle, "NCLOB", 1111, 0, 8, -1, 0, 4, BatchColumn::kUnicode},
        {ODBCConnection::kOracle, "TIMESTAMP(6) WITH TIME ZONE", 1111, 0, 20, 11, 0, 20, 0},
        {ODBCConnection::kOracle, "NSOMETHING", 1111, 0, 20, -2, 0, 20, 0},
        {ODBCConnection::kOracle, "NVARCHAR2", 12, 0, 40, 12, 0, 20, BatchColumn::kUnicode},
        {ODBCConnection::kOracle, "DATE", 93, 0, 19, 9, 0, 19, 0},
        {ODBCConnection::kOracle, "FLOAT", 6, 0, 24, 6, 7, 24, 0},
        {ODBCConnection::kOracle, "FLOAT", 6, 0, 126, 8, 15, 126, 0},
        {ODBCConnection::kOracle, "FLOAT", 6, 0, 100000, 8, 15, 100000, 0},
        {ODBCConnection::kOracle, "LONG", -1, 0, 100, -3, 0, 100, 0},
        {ODBCConnection::kMySQL, "", -7, 0, 1, -3, 0, 1, 0},
        {ODBCConnection::kMySQL, "", 7, 0, 12, 7, 6, 12, 0},
        {ODBCConnection::kMySQL, "", 6, 0, 12, 6, 14, 12, 0},
        {ODBCConnection::kMySQL, "", -1, 0, 12, -1, 0, 12, BatchColumn::kUnicode},
        {ODBCConnection::kMySQL, "", 4, 0, 10, 4, 0, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.server) + " " + c.typeName + " " + std::to_string(c.type));
        BatchColumn column;
        column.mSQLType = c.type;
        column.mScale = c.scale;
        column.mWidth = c.width;
        // The MySQL correction is given no type name and works from the type number alone, which
        // is why its rows leave the name empty. Type 7 gets scale 6 and type 6 gets scale 14,
        // while type 4 stays as it was.
        if (c.server == ODBCConnection::kSQLServer) FixupSQLServerField(Text(c.typeName), column);
        else if (c.server == ODBCConnection::kOracle) FixupOracleField(Text(c.typeName), column);
        else FixupMySQLField(column);
        EXPECT_EQ(column.mSQLType, c.wantType);
        EXPECT_EQ(column.mScale, c.wantScale);
        EXPECT_EQ(column.mWidth, c.wantWidth);
        // The whole mask is compared, so a flag set without need fails as much as a missing one.
        EXPECT_EQ(column.mFlags, c.wantFlags);
    }
}

TEST(QXODBC, ProductNamesGiveTheKindOfServerInTheTablesOrder) {
    // A known name is found anywhere in the product text, and the order of the checks decides when
    // two occur. "MySQL on Microsoft SQL Server" is taken as SQL Server although MySQL stands
    // first in it, and "Oracle MySQL Gateway" as Oracle. A text with no known name, the empty one
    // included, gives kOther.
    const struct {
        const char* product;
        int32_t type;
    } cases[] = {
        {"Microsoft SQL Server", ODBCConnection::kSQLServer},
        {"Oracle", ODBCConnection::kOracle},
        {"MySQL", ODBCConnection::kMySQL},
        {"MariaDB", ODBCConnection::kMySQL},
        {"ACCESS", ODBCConnection::kAccess},
        {"DBASE", ODBCConnection::kDBase},
        {"EXCEL", ODBCConnection::kExcel},
        {"PostgreSQL", ODBCConnection::kOther},
        {"SQLite", ODBCConnection::kOther},
        {"mysql", ODBCConnection::kOther},  // case sensitive
        {"Oracle MySQL Gateway", ODBCConnection::kOracle},
        {"MySQL on Microsoft SQL Server", ODBCConnection::kSQLServer},
        {"", ODBCConnection::kOther},
    };
    for (const auto& c : cases) EXPECT_EQ(ODBCConnection::DetectDBMSType(Text(c.product)), c.type) << c.product;
}

TEST(QXODBC, DiagnosticsMapByTheKindOfServer) {
    constexpr int32_t kOther = ODBCConnection::kOther, kOracle = ODBCConnection::kOracle,
                      kSQLServer = ODBCConnection::kSQLServer, kMySQL = ODBCConnection::kMySQL;
    // The expected codes fall into three groups: 9 for a refused login or permission, 1413 for a
    // connection that is lost or can't be made, and 1408 for the rest. The state alone may not be
    // enough. On SQL Server 42000 gives 9 with native error 229 but 1408 with 102, and on MySQL
    // HY000 gives 1413 with 2006 but 1408 with 2000.
    const struct {
        int32_t type;
        const char* state;
        const char* message;
        int32_t native;
        int code;
    } cases[] = {
        {kSQLServer, "28000", "Login failed", 18456, 9},
        {kSQLServer, "42000", "denied", 229, 9},
        {kSQLServer, "37000", "denied", 18456, 9},
        {kSQLServer, "42000", "syntax", 102, 1408},
        {kSQLServer, "08S01", "link failure", 0, 1413},
        {kSQLServer, "HY000", "Access denied", 0, 1408},  // the MySQL rule is not SQL Server's
        {kMySQL, "HY000", "Lost connection to MySQL server during query", 2013, 1413},
        {kMySQL, "HY000", "MySQL server has gone away", 2006, 1413},
        {kMySQL, "HY018", "[ma-3.1.15][10.11.19-MariaDB]Connection was killed", 1927, 1413},
        {kMySQL, "HY000", "[ma-3.1.15]Server has gone away", 2006, 1413},
        {kMySQL, "HY000", "[ma-3.1.15]Write error: Broken pipe (32)", 5014, 1413},
        {kMySQL, "HY000", "[ma-3.1.15]Unknown error", 2000, 1408},
        {kMySQL, "28000", "Access denied for user 'a'@'b'", 1045, 9},
        {kMySQL, "08001", "Can't connect", 2003, 1413},
        {kMySQL, "42S02", "Table 'x.t' doesn't exist", 1146, 1408},
        {kOracle, "S1000", "ORA-12560: TNS:protocol adapter error", 12560, 1413},
        {kOracle, "S1000", "ORA-00942: table or view does not exist", 942, 1408},
        {kOracle, "28000", "ORA-01017", 1017, 9},
        {kOracle, "HY000", "Access denied", 0, 1408},
        // Any other server: Oracle's rules, then MySQL's, then SQL Server's.
        {kOther, "28000", "password authentication failed", 0, 9},
        {kOther, "HY000", "Access denied", 0, 9},
        {kOther, "42000", "denied", 262, 9},
        {kOther, "S1000", "Access denied", 0, 9},  // Oracle's S1000 gives no rule; MySQL's follows
        {kOther, "08S01", "gone", 0, 1413},
        {kOther, "42P01", "relation \"t\" does not exist", 7, 1408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.message);
        const KindOfServer connection(c.type);
        const DBError error = connection.ProcessExtendedError(Text(c.state), Text(c.message), c.native);
        EXPECT_EQ(int(error), c.code);
        ErrorString text(error);
        // Both sides are truth values, so this checks two things: with 1408 the error's text is
        // the driver's own message, and with 9 or 1413 it must be a different text.
        EXPECT_EQ(text.mString == Text(c.message), c.code == 1408);
    }
}

}  // namespace
}  // namespace Quarn::QXODBC

namespace Quarn::QXODBC {
namespace {

// Without a host and a driver layer of its own the process answers what the callers check
// for: a login without an account first, then no driver layer; a statement or catalog call
// on a connection never made is no statement; ending nothing succeeds.
TEST(QXODBC, WithoutAHostEveryCallAnswersWhatItCannotDo) {
    ODBCConnection connection;
    // The empty login is refused with 212 before the driver layer is looked for. With an account
    // given, the same call gets as far as 1401.
    EXPECT_EQ(int(connection.Connect(nullptr, Text("maria"), Authentication{}, false, true)), 212);
    Authentication login;
    login.mAccount = Text("someone");
    EXPECT_EQ(int(connection.Connect(nullptr, Text("maria"), login, false, true)), 1401);
    // A full connection string in place of a source name meets the same missing driver layer.
    EXPECT_EQ(int(connection.Connect(nullptr, Text("DRIVER=x;SERVER=y"), login, true, true)), 1401);
    EXPECT_EQ(connection.GetRemoteId(), 0u);
    // A query can be had from a connection that was never made. The failure comes only when it is
    // run, and each way of running it gives 1407.
    auto query = connection.NewQuery(false);
    EXPECT_EQ(int(query->ExecuteDirect(Text("SELECT 1"), -1)), 1407);
    EXPECT_EQ(int(query->PrepareAndExecute(Text("SELECT ?"), {Text("1")})), 1407);
    EXPECT_EQ(int(query->Tables(unistring(), unistring(), unistring(), Text("TABLE"))), 1407);
    EXPECT_EQ(int(query->ColumnInfoOnly(unistring(), unistring(), Text("t"))), 1407);
    EXPECT_FALSE(query->NextRow());
    // Without a result the count is -1, not 0, so loops that run while a column index is below the
    // count don't start.
    EXPECT_EQ(query->GetColumnCount(), -1);
    EXPECT_EQ(int(connection.Disconnect(true, false)), 0);
    // A second Disconnect, with the other flag set, succeeds as the first did.
    EXPECT_EQ(int(connection.Disconnect(true, true)), 0);
}

}  // namespace
}  // namespace Quarn::QXODBC
