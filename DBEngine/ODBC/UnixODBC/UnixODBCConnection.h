#pragma once
// The connection and query of QXODBC implemented over unixODBC (its wide calls) and a
// real driver. Linked only by the programs that have a driver manager: the test host and
// the tests. A driver's diagnostic becomes the engine error of ProcessExtendedError; a
// statement with result columns reports its row count as unknown, as the drivers answer 0
// for a SELECT. Everything a driver hands back is bounded by the lengths it reports and by
// the buffers given to it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/ODBC/ODBCNative.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"

namespace Quarn::QXODBC {

// The driver manager's side of the local path: the data sources its configuration lists
// (the process's odbc.ini files, as ODBCINI and ODBCSYSINI name them).
class UnixODBCNative : public ODBCNative {
public:
    void ListDataSources(DSNList& list, bool flag) override;
    std::unique_ptr<ODBCConnection> NewConnection() override;
    // A file of the file data source folder, named by a plain file name, whose DRIVER is
    // a driver the driver manager has registered and that gives no password: a named
    // library would be loaded into this process, and a password would lend its login.
    bool FileDataSource(const unistring& name, unistring& connection) override;

    // The folder of the file data sources offered (an absolute path of a folder, without
    // the characters that end or quote a connection-string value); false when unusable.
    bool SetFileDSNFolder(const std::string& folder);
    // False when a configuration file cannot be read or gives a data source a password.
    static bool HoldsNoPassword(const std::string& file);

private:
    bool IsRegisteredDriver(const std::string& name) const;

    std::string mFileDSNFolder;
};

class UnixODBCConnection : public ODBCConnection {
public:
    UnixODBCConnection();
    ~UnixODBCConnection() override;

    // source: a data source name, or a whole connection string (a text with "=" in it, or
    // any text when fileDSN is set); the account and password are given apart from it.
    DBError Connect(const DBFileUser* fileUser, const unistring& source, const Authentication& login, bool fileDSN,
                    bool autoCommit) override;
    DBError Disconnect(bool force, bool idleOnly) override;
    void SetWaitPolicy(WaitPolicy policy) override { mWaitPolicy = std::move(policy); }
    std::unique_ptr<ODBCQuery> NewQuery(bool batched) override;
    std::unique_ptr<ODBCConnection> NewConnection() const override;

    // The engine error of the first diagnostic record of a handle.
    DBError Diagnostic(short handleType, void* handle) const;
    // The waits between connect attempts that end with a lost connection (5, 10, 20 and 40
    // seconds); a test may shorten them.
    using Waits = std::vector<std::chrono::milliseconds>;
    static Waits GetConnectWaits();
    static void SetConnectWaits(Waits waits);
    // The data source named source is taken for a server of the given type (ODBCConnection's
    // DBMSType), whatever the driver reports, and is given none of that type's session
    // settings: a test host's stand-in for a kind of server it has no copy of, to run the
    // statements of that type the stand-in understands too. Type 0 forgets the source.
    static void SetStandInType(const unistring& source, int32_t type);

    // One more connect attempt with what the last Connect was given, as after a lost
    // connection; the new session is set up as the first was, and an Oracle session that
    // takes no timestamp format fails.
    DBError Reconnect();

    void SetAutoCommitMode(int32_t mode) override;
    DBError Commit(int16_t kind) override;

    void* GetNativeHandle() const { return mDbc; }
    // The server sends its texts in UTF-8 (MariaDB and MySQL asked on connecting): text
    // columns are then read as bytes, so that a NUL inside a value is kept.
    bool ReadsUTF8Results() const { return mUTF8Results; }

private:
    DBError TryConnect();
    // Attempts until one ends otherwise than with a lost connection, waiting between them
    // by the table of waits; a user who stops the wait (the thread's task) gets 1.
    DBError LoopConnect();
    // The auto-commit mode and the session settings a kind of server needs (MariaDB's
    // strict mode, Oracle's timestamp format, SQL Server's arithmetic options); an error
    // only when Oracle's failed.
    DBError SetupConnection();
    bool ResultsInUTF8() const;
    void Drop();

    void* mEnv = nullptr;
    void* mDbc = nullptr;
    // What a reconnection needs; the password is wiped when the login goes.
    unistring mSource;
    DBAuthenticationInfo mLogin;
    bool mFileDSN = false;
    bool mAutoCommit = true;
    bool mUTF8Results = false;
    bool mStandIn = false;
    WaitPolicy mWaitPolicy;
};

class UnixODBCQuery : public ODBCQuery {
public:
    UnixODBCQuery(UnixODBCConnection& connection, bool batched);
    ~UnixODBCQuery() override;

    // A lost connection is connected again once and the statement run again.
    DBError ExecuteDirect(const unistring& sql, long rowLimit) override;
    DBError Restart(const unistring& sql) override { return ExecuteDirect(sql, -1); }
    // The markers past the values are bound as output parameters of up to 4,000 units.
    DBError PrepareAndExecute(const unistring& sql, const std::vector<unistring>& values) override;
    // The end of the rows also runs the remaining result sets (FinishResults).
    bool NextRow() override;
    DBError FinishResults() override;
    void GetColumnData(int16_t column, unistring& value) const override;
    DBData GetColumnDBData(int16_t column) const override;
    void Release() override;
    // The table's columns described, with no statement left open.
    DBError ColumnInfoOnly(const unistring& catalog, const unistring& schema, const unistring& table) override;
    DBError Tables(const unistring& catalog, const unistring& schema, const unistring& table,
                   const unistring& tableType) override;
    DBError Columns(const unistring& catalog, const unistring& schema, const unistring& table,
                    const unistring& column) override;
    DBError PrimaryKeys(const unistring& catalog, const unistring& schema, const unistring& table) override;
    DBError SpecialColumns(int16_t identifierType, const unistring& catalog, const unistring& schema,
                           const unistring& table, uint16_t scope, uint16_t nullable) override;
    DBError Statistics(const unistring& catalog, const unistring& schema, const unistring& table, uint16_t unique,
                       uint16_t reserved) override;

    unistring GetColumnUnistringData(int16_t column, bool* null) const override;

    // The current row's column as text; false for a null column (value empty).
    bool GetColumnText(int16_t column, unistring& value) const;

private:
    // Runs a driver call on a fresh statement and describes its result columns; a lost
    // connection is connected again (at most twice) and the call made again.
    using NativeCall = std::function<short(void* statement)>;
    DBError Run(long rowLimit, const NativeCall& call);
    DBError RunOnce(const NativeCall& call);
    // A binary or bit column of the current row; false for null.
    bool ReadBytes(unsigned short column, bool bit, unistring& value);
    // A text column of the current row as the bytes the server sent; false when the read
    // failed.
    bool ReadCharacters(unsigned short column, std::string& bytes, bool& null);
    // The parameters of the prepared statement from their buffers: the markers past the
    // inputs carry the values the driver left them.
    void ReadParameters();
    void Free();

    UnixODBCConnection& mOwner;
    void* mStmt = nullptr;
    long mRowLimit = -1;
    long mRowsRead = 0;
    // The current row, read whole on NextRow.
    std::vector<unistring> mRow;
    std::vector<bool> mNulls;
    // The bound parameters' buffers and lengths, alive as long as the statement.
    std::vector<std::vector<unsigned short>> mParameterBuffers;
    std::vector<long> mParameterLengths;
    size_t mInputCount = 0;
    // The statement's result sets were run through, and what that run (or a failed fetch)
    // answered.
    bool mFinished = false;
    DBError mFinishError;
};

}  // namespace Quarn::QXODBC
