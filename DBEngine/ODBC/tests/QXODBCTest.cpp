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
    explicit KindOfServer(int32_t type) { mDBMSType = type; }
};

TEST(QXODBC, ProductNamesGiveTheKindOfServerInTheTablesOrder) {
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
        EXPECT_EQ(text.mString == Text(c.message), c.code == 1408);
    }
}

}  // namespace
}  // namespace Quarn::QXODBC
