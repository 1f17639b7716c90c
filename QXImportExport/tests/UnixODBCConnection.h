/*
 * Runs SQL through ODBC handles that nest: environment, connection, statement. Connect builds a
 * connection string and opens the connection handle, NewQuery binds a query to that connection,
 * and ExecuteDirect creates the statement, runs it and records its columns before NextRow and the
 * column getters are used. A query keeps a reference to its connection and reads its handle at
 * every execution, so the connection has to outlive it. Failures on either level pass through
 * Diagnostic, which must run while the failing handle still exists.
 */
#pragma once
// The connection of the SQL import tests: the query interface implemented directly over
// unixODBC and a real driver, with the data source named in a temporary odbc.ini. A
// driver message becomes error 1408 with its text; a statement with result columns
// reports its row count as unknown, as the drivers answer 0 for a SELECT.
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "DBEngine/ODBC/QXODBC.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Locale/Locale.h"

namespace Quarn::ImportTest {

class UnixODBCConnection : public QXODBC::ODBCConnection {
public:
    static constexpr int kDriverMessage = 1408;

    UnixODBCConnection() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &mEnv);
        // ODBC requires the version to be set on the environment before a connection handle is
        // allocated from it.
        SQLSetEnvAttr(mEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ~UnixODBCConnection() override {
        // The connection handle goes first, since an environment cannot be freed while connections
        // remain on it.
        UnixODBCConnection::Disconnect(true, true);
        SQLFreeHandle(SQL_HANDLE_ENV, mEnv);
    }

    DBError Connect(const DBFileUser*, const unistring& source, const QXODBC::Authentication& login, bool fileDSN,
                    bool) override {
        // Attempts and login are recorded before anything can fail, so refused connections count
        // too.
        ++mAttempts;
        mLastLogin = login;
        Disconnect(true, true);
        SQLAllocHandle(SQL_HANDLE_DBC, mEnv, &mDbc);
        // A data source name, or a whole connection string (a text with "=" in it).
        unistring text;
        // The source "Sales" with the account "ann" gives "DSN=Sales;UID=ann;PWD=...;", while
        // "Driver=X;Database=Y" is passed on without a prefix, as is any source when fileDSN is
        // set.
        text.AppendAscii(fileDSN || source.find(static_cast<unsigned short>('=')) != unistring::npos ? "" : "DSN=");
        text += source;
        if (!login.mAccount.empty()) {
            text.AppendAscii(";UID=");
            text += login.mAccount;
            text.AppendAscii(";PWD=");
            text += login.mPassword;
        }
        text.AppendAscii(";");
        std::vector<SQLWCHAR> units(text.begin(), text.end());
        // SQL_NTS tells the driver manager to look for a terminating zero, which the copied text
        // lacks.
        units.push_back(0);
        const SQLRETURN rc = SQLDriverConnectW(mDbc, nullptr, units.data(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            // The message is read before the handle is freed, because the diagnostic records live
            // in it. Resetting mDbc afterwards makes later queries answer kUnavailable.
            DBError error = Diagnostic(SQL_HANDLE_DBC, mDbc);
            SQLFreeHandle(SQL_HANDLE_DBC, mDbc);
            mDbc = SQL_NULL_HDBC;
            return error;
        }
        return 0;
    }
    DBError Disconnect(bool, bool) override {
        // Harmless when nothing is connected, which lets Connect and the destructor call it
        // unconditionally.
        if (mDbc != SQL_NULL_HDBC) {
            SQLDisconnect(mDbc);
            SQLFreeHandle(SQL_HANDLE_DBC, mDbc);
            mDbc = SQL_NULL_HDBC;
        }
        return 0;
    }
    std::unique_ptr<QXODBC::ODBCQuery> NewQuery(bool batched) override;
    std::unique_ptr<QXODBC::ODBCConnection> NewConnection() const override {
        return std::make_unique<UnixODBCConnection>();
    }

    // Only the first diagnostic record is used. When none can be read, the error keeps its number
    // and carries an empty text.
    static DBError Diagnostic(SQLSMALLINT kind, SQLHANDLE handle) {
        // The zeroed buffer is one unit longer than the length given to the driver, so the message
        // is always terminated.
        SQLWCHAR state[6] = {}, message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        unistring text;
        if (SQL_SUCCEEDED(SQLGetDiagRecW(kind, handle, 1, state, &native, message, 1023, &length)))
            text = unistring(reinterpret_cast<const unsigned short*>(message));
        DBError error(kDriverMessage);
        error.Set(ErrorString(kDriverMessage, text));
        return error;
    }

    SQLHENV mEnv = SQL_NULL_HENV;
    SQLHDBC mDbc = SQL_NULL_HDBC;
    int mAttempts = 0;
    QXODBC::Authentication mLastLogin;
};

class UnixODBCQuery : public QXODBC::ODBCQuery {
public:
    UnixODBCQuery(UnixODBCConnection& connection, bool batched) : ODBCQuery(connection, batched), mOwner(connection) {}
    ~UnixODBCQuery() override { Free(); }

    DBError ExecuteDirect(const unistring& sql, long) override {
        // A query can be executed repeatedly; the statement of the previous run, with any rows not
        // yet fetched, is dropped first.
        Free();
        if (mOwner.mDbc == SQL_NULL_HDBC) return QXODBC::ODBCConnection::kUnavailable;
        SQLAllocHandle(SQL_HANDLE_STMT, mOwner.mDbc, &mStmt);
        std::vector<SQLWCHAR> units(sql.begin(), sql.end());
        units.push_back(0);
        const SQLRETURN rc = SQLExecDirectW(mStmt, units.data(), SQL_NTS);
        // SQL_NO_DATA is accepted because ODBC 3 returns it for an update or delete that matched
        // no rows, which is not a failure.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            DBError error = UnixODBCConnection::Diagnostic(SQL_HANDLE_STMT, mStmt);
            Free();
            return error;
        }
        SQLSMALLINT columns = 0;
        SQLNumResultCols(mStmt, &columns);
        mColumnCount = columns;
        SQLLEN rows = -1;
        SQLRowCount(mStmt, &rows);
        mRowCount = columns > 0 ? -1 : rows;
        mNames.clear();
        mTypes.clear();
        // ODBC numbers columns from 1, whereas mNames and mTypes are indexed from 0: column 1
        // lands at index 0.
        for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(columns); ++i) {
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeColW(mStmt, i, name, 255, &nameLength, &type, &size, &digits, &nullable);
            mNames.emplace_back(reinterpret_cast<const unsigned short*>(name));
            mTypes.push_back(TypeOf(type));
        }
        return 0;
    }
    DBError Restart(const unistring& sql) override { return ExecuteDirect(sql, -1); }
    // False means the end of the rows, a failed fetch or no statement; the caller cannot tell
    // these apart here.
    bool NextRow() override { return mStmt != SQL_NULL_HSTMT && SQL_SUCCEEDED(SQLFetch(mStmt)); }
    // An SQL null, a column out of range and a missing statement all give an empty text.
    void GetColumnData(int16_t column, unistring& value) const override {
        value.clear();
        if (mStmt == SQL_NULL_HSTMT || column < 0 || column >= mColumnCount) return;
        SQLWCHAR buffer[4096];
        // Long values arrive in pieces. The buffer holds 4095 units and a terminator, so a value
        // of 5000 units comes as 4095 with SQL_SUCCESS_WITH_INFO, then 905 with SQL_SUCCESS, which
        // ends the loop.
        for (;;) {
            SQLLEN got = 0;
            const SQLRETURN rc =
                SQLGetData(mStmt, SQLUSMALLINT(column + 1), SQL_C_WCHAR, buffer, sizeof buffer, &got);
            if (!SQL_SUCCEEDED(rc) || got == SQL_NULL_DATA) return;
            value.append(reinterpret_cast<const unsigned short*>(buffer));
            if (rc != SQL_SUCCESS_WITH_INFO) return;
        }
    }
    DBData GetColumnDBData(int16_t column) const override {
        unistring text;
        GetColumnData(column, text);
        DBData data;
        data.SetAsText(text, Locale(Locale::kSystem), kDBNumber);
        return data;
    }
    // An index outside the described columns counts as text.
    DBDataType GetColumnDBDataType(int16_t column) const override {
        return column >= 0 && size_t(column) < mTypes.size() ? mTypes[size_t(column)] : kDBText;
    }
    unistring GetColumnName(int16_t column) const override {
        return column >= 0 && size_t(column) < mNames.size() ? mNames[size_t(column)] : unistring();
    }
    // The statement is freed at once, though the object lives on; a later NextRow simply returns
    // false.
    void Release() override {
        Free();
        mReleased = true;
    }

private:
    // Types not listed, character and binary ones among them, are treated as text. The date and
    // time cases name both the ODBC 3 codes and the older ones, as a driver may report either.
    static DBDataType TypeOf(SQLSMALLINT type) {
        switch (type) {
        case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIGINT: case SQL_NUMERIC:
        case SQL_DECIMAL: case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_BIT:
            return kDBNumber;
        case SQL_TYPE_DATE: case SQL_DATE: return kDBDate;
        case SQL_TYPE_TIME: case SQL_TIME: return kDBTime;
        case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return kDBTimeStamp;
        default: return kDBText;
        }
    }
    // Resetting the handle makes a second call do nothing, so Release followed by the destructor
    // frees it once.
    void Free() {
        if (mStmt != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, mStmt);
            mStmt = SQL_NULL_HSTMT;
        }
    }

    UnixODBCConnection& mOwner;
    SQLHSTMT mStmt = SQL_NULL_HSTMT;
    std::vector<unistring> mNames;
    std::vector<DBDataType> mTypes;
};

// Defined down here because make_unique needs the complete UnixODBCQuery, which in turn uses the
// connection's members.
inline std::unique_ptr<QXODBC::ODBCQuery> UnixODBCConnection::NewQuery(bool batched) {
    return std::make_unique<UnixODBCQuery>(*this, batched);
}

}  // namespace Quarn::ImportTest
