#pragma once
// A connection to an external SQL data source through the host, and a query on it. This
// process has no driver layer of its own: without a host a connect answers 1401 (212 for
// an empty account first) and a statement or catalog call 1407. A driver layer
// (DBEngine/ODBC/UnixODBC/) fills the operations in; what every layer shares, the kind of
// server behind a product name and the engine error of a driver's diagnostic, is here.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "DBEngine/ODBC/RCODBCQuery.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;
class RCConnection;

namespace QXODBC {

class ODBCQuery;

// What a connection's login gives: account, password and three more texts.
struct Authentication {
    unistring mAccount;
    unistring mPassword;
    unistring mText1;
    unistring mText2;
    unistring mText3;
};

class ODBCConnection {
public:
    static constexpr int kUnavailable = 3;
    // The kinds of server (DBMS types) every SQL builder branches on.
    enum DBMSType : int32_t {
        kOther = 0,
        kExcel = 1,
        kAccess = 2,
        kOracle = 3,
        kDBase = 4,
        kSQLServer = 5,
        kMySQL = 6,
    };
    // Engine errors of a driver's diagnostics.
    static constexpr int kPrivilegesMissing = 9;
    static constexpr int kDataSourceError = 1408;
    static constexpr int kConnectionLost = 1413;

    // The DBMS type of a driver's product name: the first of "Microsoft SQL Server",
    // "Oracle", "MySQL", "MariaDB", "ACCESS", "DBASE" and "EXCEL" found in it, case
    // sensitively; kOther for none.
    static int32_t DetectDBMSType(const unistring& productName);
    // The engine error of a driver's diagnostic record (state, message, native code), by
    // the rules of this connection's kind of server: 9 for a refused login or missing
    // privileges, 1413 for a lost connection, else 1408 carrying the message.
    DBError ProcessExtendedError(const unistring& state, const unistring& message, int32_t nativeCode) const;

    ODBCConnection() = default;
    ODBCConnection(const ODBCConnection&) = delete;
    ODBCConnection& operator=(const ODBCConnection&) = delete;
    // A connection through a host is ended there.
    virtual ~ODBCConnection();

    // Through the host of the file user's file when it is hosted (the source is then a
    // data source name the host lists); an empty account gets 212 first, a file user not
    // hosted 1401. Disconnecting a connection never made answers 0.
    virtual DBError Connect(const DBFileUser* fileUser, const unistring& source, const Authentication& login,
                            bool fileDSN, bool autoCommit);
    virtual DBError Disconnect(bool sendToHost, bool force);
    // How the next Connect may wait between attempts that end with a lost connection: not
    // at all (one attempt), and only while goOn answers true (checked in the waits; no
    // further attempt once it answers false). A host connecting for a guest sets it.
    struct WaitPolicy {
        bool mMayWait = true;
        std::function<bool()> mGoOn;
    };
    virtual void SetWaitPolicy(WaitPolicy policy) { (void)policy; }
    // mode 1: every statement commits by itself. kind 0 commits, any other rolls back.
    // Failures are not reported.
    virtual void SetAutoCommitMode(int32_t mode);
    // Ends the SQL transaction: kind 0 commits, 1 rolls back; the server's answer.
    virtual DBError Commit(int16_t kind);
    // A query on this connection, and a new connection of the same kind (for a second
    // statement on servers that allow one statement per connection).
    virtual std::unique_ptr<ODBCQuery> NewQuery(bool batched);
    virtual std::unique_ptr<ODBCConnection> NewConnection() const;
    // True when the server's version starts with a two-digit major version of 10 or more.
    bool GreaterOrEqualVersion10() const;

    int32_t GetDBMSType() const { return mDBMSType; }
    const unistring& GetServerVersion() const { return mServerVersion; }
    // The identifier quote character, 0 for none.
    unsigned short GetQuoteCharacter() const { return mQuoteCharacter; }
    // Capability flags 1 to 4 as 0 to 3; flag 1: day-of-week conditions may go to the
    // source as SQL.
    bool GetCapability(int flag) const { return flag >= 0 && flag < 4 && mCapabilities[flag]; }
    // The host's id of a connection through a host, 0 for none; the link it was opened on
    // and the session it belongs to.
    uint32_t GetRemoteId() const { return mRemoteId; }
    RCConnection* GetHostConnection() const { return mHostConnection; }
    uint32_t GetSessionId() const { return mSessionId; }

protected:
    int32_t mDBMSType = 0;
    unistring mServerVersion;
    unsigned short mQuoteCharacter = 0;
    bool mCapabilities[4] = {};

private:
    // The link to the host a connection through a host was opened on (one reference held).
    // Sends a command on the host's connection, under the session that opened it.
    DBError SendCommand(uint16_t command) const;

    RCConnection* mHostConnection = nullptr;
    uint32_t mRemoteId = 0;
    uint32_t mSessionId = 0;
};

class ODBCQuery {
public:
    // batched: results are read in batches of rows.
    ODBCQuery(ODBCConnection& connection, bool batched) : mConnection(connection), mBatched(batched) {}
    ODBCQuery(const ODBCQuery&) = delete;
    ODBCQuery& operator=(const ODBCQuery&) = delete;
    virtual ~ODBCQuery() = default;

    // rowLimit -1: none.
    virtual DBError ExecuteDirect(const unistring& sql, long rowLimit);
    virtual DBError Restart(const unistring& sql);
    // A statement with parameter markers: values are the input parameters' texts in marker
    // order; the markers after them are output parameters.
    virtual DBError PrepareAndExecute(const unistring& sql, const std::vector<unistring>& values);
    // Output parameter position (0-based) of the last statement; false (null) for an input
    // parameter, one without a value, or out of range, the text then left as it is.
    bool GetOutputParameterAsUnistring(int16_t position, unistring& text, bool* null) const;
    // Runs through what is left of the statement's result sets, then reads the output
    // parameters again: some drivers give their values only after the last result set.
    // Rows not yet read are passed over. 0 when nothing is left; once the rows have ended,
    // what running the rest answered then (or the failed fetch that ended them).
    virtual DBError FinishResults() { return 0; }
    const std::vector<BatchColumn>& GetParameters() const { return mParameters; }
    virtual bool NextRow();
    // The column of the current row as text, empty for a null column.
    virtual void GetColumnData(int16_t column, unistring& value) const;
    virtual DBData GetColumnDBData(int16_t column) const;
    virtual DBDataType GetColumnDBDataType(int16_t column) const;
    // Empty for a column out of range.
    virtual unistring GetColumnName(int16_t column) const;
    virtual void Release() { mReleased = true; }
    // The description of a result column: SQL type code, width, scale, whether it may be
    // null; 0 and false out of range.
    virtual int16_t GetColumnType(int16_t column) const;
    virtual uint32_t GetColumnWidth(int16_t column) const;
    virtual int16_t GetColumnScale(int16_t column) const;
    virtual bool GetColumnNullable(int16_t column) const;
    // The column's flags (BatchColumn::Flag), its default value (false, and the text left
    // as it is, for none or out of range).
    bool GetColumnHasFlag(int16_t column, uint32_t flag) const;
    bool GetColumnDefaultValue(int16_t column, unistring& value) const;
    const BatchColumn* GetColumnDescription(int16_t column) const;
    // The current row's column as text, and whether it is null (true out of range).
    virtual unistring GetColumnUnistringData(int16_t column, bool* null) const;

    // The engine data type of an SQL type code on a connection of the given kind.
    static DBDataType DataTypeOf(int sqlType, int32_t dbmsType);

    // The catalog calls: the data source's answer left as the query's result set, read as
    // that of a statement. The texts are catalog arguments (names or search patterns); an
    // empty text is an argument not given.
    virtual DBError Tables(const unistring& catalog, const unistring& schema, const unistring& table,
                           const unistring& tableType);
    virtual DBError Columns(const unistring& catalog, const unistring& schema, const unistring& table,
                            const unistring& column);
    virtual DBError PrimaryKeys(const unistring& catalog, const unistring& schema, const unistring& table);
    // identifierType 1: the best row id; scope 2: valid while the connection lasts.
    virtual DBError SpecialColumns(int16_t identifierType, const unistring& catalog, const unistring& schema,
                                   const unistring& table, uint16_t scope, uint16_t nullable);
    // unique 0: unique indexes only; reserved 0: quick statistics.
    virtual DBError Statistics(const unistring& catalog, const unistring& schema, const unistring& table,
                               uint16_t unique, uint16_t reserved);
    // The table's columns as the query's result columns, corrected per kind of server,
    // with no rows: name, SQL type, width, scale, flags and default value.
    virtual DBError ColumnInfoOnly(const unistring& catalog, const unistring& schema, const unistring& table);
    // MySQL and MariaDB: what the server's own description of the table tells of binary
    // columns, defaults, auto-increment and nullability, laid over the result columns.
    DBError FixupMySQLTypes(const unistring& schema, const unistring& table);

    // -1 before a statement ran.
    int16_t GetColumnCount() const { return mColumnCount; }
    // -1 when the host did not report it.
    long long GetRowCount() const { return mRowCount; }

protected:
    ODBCConnection& mConnection;
    bool mBatched;
    bool mReleased = false;
    int16_t mColumnCount = -1;
    long long mRowCount = -1;
    // The result columns, however the query came by them.
    std::vector<BatchColumn> mColumns;
    std::vector<BatchColumn> mParameters;

private:
    // A statement or catalog call through the host: its batch, read row by row.
    DBError RunRemote(QueryRequest& request);
    bool HasBatch() const { return mBatch != nullptr; }
    // ColumnInfoOnly on this process's driver layer: the column catalog turned into columns.
    DBError DescribeFromCatalog(const unistring& catalog, const unistring& schema, const unistring& table);

    std::unique_ptr<HBTempPosition> mBatch;
    uint32_t mBatchRow = 0;
    std::vector<unistring> mRow;
    std::vector<bool> mNulls;
};

// The corrections of a column described from the catalog, by the driver's type name.
void FixupSQLServerField(const unistring& typeName, BatchColumn& column);
void FixupOracleField(const unistring& typeName, BatchColumn& column);
void FixupMySQLField(BatchColumn& column);

// The vendor rules of ProcessExtendedError; 0 when no rule matches.
DBError ProcessSQLServerError(const unistring& state, const unistring& message, int32_t nativeCode);
DBError ProcessMySQLError(const unistring& state, const unistring& message, int32_t nativeCode);
DBError ProcessOracleError(const unistring& state, const unistring& message, int32_t nativeCode);

}  // namespace QXODBC
}  // namespace Quarn
