#include "DBEngine/ODBC/QXODBC.h"

#include <algorithm>
#include <climits>

#include "DBEngine/ODBC/RCODBCConnect.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn::QXODBC {

namespace {

constexpr int kNoAccount = 212;
constexpr int kNoMemory = 2;

unistring Ascii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

bool Contains(const unistring& text, const char* part) { return text.find(Ascii(part)) != unistring::npos; }

bool StartsWith(const unistring& text, const char* part) {
    const unistring prefix = Ascii(part);
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int32_t ODBCConnection::DetectDBMSType(const unistring& productName) {
    static constexpr struct {
        const char* text;
        int32_t type;
    } kTypes[] = {
        {"Microsoft SQL Server", kSQLServer}, {"Oracle", kOracle}, {"MySQL", kMySQL}, {"MariaDB", kMySQL},
        {"ACCESS", kAccess},                  {"DBASE", kDBase},   {"EXCEL", kExcel},
    };
    for (const auto& entry : kTypes)
        if (Contains(productName, entry.text)) return entry.type;
    return kOther;
}

DBError ProcessSQLServerError(const unistring& state, const unistring&, int32_t nativeCode) {
    if (StartsWith(state, "28000")) return ODBCConnection::kPrivilegesMissing;
    if (StartsWith(state, "37000") || StartsWith(state, "42000")) {
        for (int32_t code : {229, 230, 262, 4834, 7416, 15067, 15483, 18456})
            if (nativeCode == code) return ODBCConnection::kPrivilegesMissing;
    }
    return 0;
}

DBError ProcessMySQLError(const unistring&, const unistring& message, int32_t nativeCode) {
    if (Contains(message, "Lost connection to MySQL") || Contains(message, "MySQL server has gone away"))
        return ODBCConnection::kConnectionLost;
    // MariaDB's drivers word the same conditions their own way; a session the server killed
    // answers its next statement, by timing, that it was killed (1927), that the server is
    // gone (2006) or lost (2013), or that the socket would not take the request (5014).
    for (int32_t lost : {1927, 2006, 2013, 5014})
        if (nativeCode == lost) return ODBCConnection::kConnectionLost;
    if (Contains(message, "Access denied")) return ODBCConnection::kPrivilegesMissing;
    return 0;
}

DBError ProcessOracleError(const unistring& state, const unistring& message, int32_t) {
    if (state == Ascii("S1000")) return Contains(message, "TNS:protocol adapter error") ? ODBCConnection::kConnectionLost : 0;
    if (state == Ascii("28000")) return ODBCConnection::kPrivilegesMissing;
    return 0;
}

DBError ODBCConnection::ProcessExtendedError(const unistring& state, const unistring& message,
                                             int32_t nativeCode) const {
    DBError error;
    switch (mDBMSType) {
    case kSQLServer: error = ProcessSQLServerError(state, message, nativeCode); break;
    case kMySQL: error = ProcessMySQLError(state, message, nativeCode); break;
    case kOracle: error = ProcessOracleError(state, message, nativeCode); break;
    default:
        error = ProcessOracleError(state, message, nativeCode);
        if (error == 0) error = ProcessMySQLError(state, message, nativeCode);
        if (error == 0) error = ProcessSQLServerError(state, message, nativeCode);
        break;
    }
    if (error != 0) return error;
    if (state == Ascii("08S01") || state == Ascii("08001")) return kConnectionLost;
    error = kDataSourceError;
    error.Set(ErrorString(kDataSourceError, message));
    return error;
}

DBError ODBCConnection::SendCommand(uint16_t command) const {
    RCODBCCommand call(*mHostConnection);
    call.mSessionID = mSessionId;
    return call.Call(mRemoteId, command);
}

ODBCConnection::~ODBCConnection() {
    if (mRemoteId != 0) (void)SendCommand(RCODBCCommand::kDisconnect);
    if (mHostConnection) mHostConnection->DecrementReferenceCount();
}

DBError ODBCConnection::Connect(const DBFileUser* fileUser, const unistring& source, const Authentication& login,
                                bool fileDSN, bool autoCommit) {
    const DBFile* file = fileUser ? fileUser->GetDatabaseFile() : nullptr;
    HBFile* storage = file && file->IsHosted() ? file->GetStorageFile() : nullptr;
    if (!storage || !storage->mConnection) return kUnavailable;
    if (login.mAccount.empty()) return kNoAccount;
    RCConnection& link = *storage->mConnection;
    // Credentials go only to a host whose certificate verified.
    if (!link.mVerifiedTLS) return RCLogin::kNoVerifiedLink;
    RCODBCConnect call(link);
    if (fileUser->GetSession()) call.mSessionID = fileUser->GetSession()->GetID();
    RCODBCConnect::Answer answer;
    const DBError error = call.Call(file->GetRemoteHostVersion(), source, login.mAccount, login.mPassword, fileDSN,
                                    autoCommit, answer);
    mDBMSType = answer.mDBMSType;
    mServerVersion = answer.mServerVersion;
    mQuoteCharacter = answer.mQuote;
    for (int i = 0; i < 4; ++i) mCapabilities[i] = answer.mFlags[i];
    if (error == 0 && answer.mRemoteId != 0) {
        if (mRemoteId != 0) (void)SendCommand(RCODBCCommand::kDisconnect);
        if (mHostConnection) mHostConnection->DecrementReferenceCount();
        link.IncrementReferenceCount();
        mHostConnection = &link;
        mRemoteId = answer.mRemoteId;
        mSessionId = call.mSessionID;
    }
    return error;
}

DBError ODBCConnection::Disconnect(bool, bool) {
    if (mRemoteId == 0) return kUnavailable;
    // The id goes: the host has forgotten it, whatever it answers.
    (void)SendCommand(RCODBCCommand::kDisconnect);
    mRemoteId = 0;
    return 0;
}

void ODBCConnection::SetAutoCommitMode(int32_t mode) {
    if (mRemoteId != 0) (void)SendCommand(mode == 1 ? RCODBCCommand::kAutoCommitOn : RCODBCCommand::kAutoCommitOff);
}

void ODBCConnection::Commit(int16_t kind) {
    if (mRemoteId != 0) (void)SendCommand(kind == 0 ? RCODBCCommand::kCommit : RCODBCCommand::kRollback);
}

std::unique_ptr<ODBCQuery> ODBCConnection::NewQuery(bool batched) {
    return std::make_unique<ODBCQuery>(*this, batched);
}

std::unique_ptr<ODBCConnection> ODBCConnection::NewConnection() const { return std::make_unique<ODBCConnection>(); }

bool ODBCConnection::GreaterOrEqualVersion10() const {
    auto digit = [&](size_t i) { return i < mServerVersion.size() && mServerVersion[i] >= '0' && mServerVersion[i] <= '9'; };
    return digit(0) && digit(1) && mServerVersion[0] != '0';
}

// ---- statements through the host ----

DBError ODBCQuery::RunRemote(QueryRequest& request) {
    mBatch.reset();
    mBatchColumns.clear();
    mBatchRow = 0;
    mRow.clear();
    mNulls.clear();
    mColumnCount = -1;
    mRowCount = -1;
    RCConnection* link = mConnection.GetHostConnection();
    if (mConnection.GetRemoteId() == 0 || !link) return ODBCConnection::kUnavailable;
    request.mRemoteId = mConnection.GetRemoteId();
    HBTempPosition upload;
    auto result = std::make_unique<HBTempPosition>();
    if (!upload.IsValid() || !result->IsValid() || !WriteQueryRequest(upload, request)) return kNoMemory;
    RCODBCQuery call(*link);
    call.mSessionID = mConnection.GetSessionId();
    const DBError error = call.Call(upload, *result);
    if (error != 0) return error;
    ReadBatchColumns(*result, mBatchColumns);
    mColumnCount = int16_t(std::min<size_t>(mBatchColumns.size(), INT16_MAX));
    mBatch = std::move(result);
    return 0;
}

DBError ODBCQuery::ExecuteDirect(const unistring& sql, long rowLimit) {
    QueryRequest request;
    request.mOperation = QueryRequest::kExecute;
    request.mTexts[0] = sql;
    request.mTexts[1].NumToString(rowLimit < 0 && rowLimit != -1 ? 0L : rowLimit);
    return RunRemote(request);
}

DBError ODBCQuery::Restart(const unistring& sql) { return ExecuteDirect(sql, -1); }

bool ODBCQuery::NextRow() {
    if (!mBatch) return false;
    if (ReadBatchRow(*mBatch, mBatchRow + 1, mBatchColumns.size(), mRow, mNulls)) {
        ++mBatchRow;
        return true;
    }
    mRow.clear();
    mNulls.clear();
    return false;
}

const BatchColumn* ODBCQuery::BatchColumnAt(int16_t column) const {
    return column >= 0 && size_t(column) < mBatchColumns.size() ? &mBatchColumns[size_t(column)] : nullptr;
}

unistring ODBCQuery::GetColumnUnistringData(int16_t column, bool* null) const {
    const bool inRow = column >= 0 && size_t(column) < mRow.size();
    if (null) *null = !inRow || mNulls[size_t(column)];
    return inRow ? mRow[size_t(column)] : unistring();
}

void ODBCQuery::GetColumnData(int16_t column, unistring& value) const { value = GetColumnUnistringData(column, nullptr); }

DBData ODBCQuery::GetColumnDBData(int16_t column) const {
    DBData data;
    if (HasBatch()) data.SetAsText(GetColumnUnistringData(column, nullptr), Locale(Locale::kSystem), kDBNumber);
    return data;
}

DBDataType ODBCQuery::GetColumnDBDataType(int16_t column) const {
    const BatchColumn* found = BatchColumnAt(column);
    return found ? DataTypeOf(found->mSQLType, mConnection.GetDBMSType()) : kDBText;
}

unistring ODBCQuery::GetColumnName(int16_t column) const {
    const BatchColumn* found = BatchColumnAt(column);
    return found ? found->mName : unistring();
}

int16_t ODBCQuery::GetColumnType(int16_t column) const {
    const BatchColumn* found = BatchColumnAt(column);
    return found ? found->mSQLType : 0;
}

uint32_t ODBCQuery::GetColumnWidth(int16_t column) const {
    const BatchColumn* found = BatchColumnAt(column);
    return found ? found->mWidth : 0;
}

int16_t ODBCQuery::GetColumnScale(int16_t column) const {
    const BatchColumn* found = BatchColumnAt(column);
    return found ? found->mScale : 0;
}

bool ODBCQuery::GetColumnNullable(int16_t column) const {
    const BatchColumn* found = BatchColumnAt(column);
    return found && (found->mFlags & 1) != 0;
}

DBDataType ODBCQuery::DataTypeOf(int type, int32_t dbmsType) {
    if ((type >= 2 && type <= 8) || type == -5 || type == -6 || type == -7) return kDBNumber;
    if (type == 9 || type == 91) return kDBDate;
    if (type == 10 || type == 92 || type == -154) return kDBTime;
    if (type == 11 || type == 93) return kDBTimeStamp;
    if (type == -2 || type == -3 || type == -4 || (type >= 102 && type <= 113) || type == -13108) return kDBContainer;
    if (type == 100 || type == 101) return dbmsType == ODBCConnection::kOracle ? kDBContainer : kDBText;
    return kDBText;
}

namespace {

QueryRequest Catalog(QueryRequest::Operation operation, const unistring& a, const unistring& b, const unistring& c,
                     const unistring& d = unistring()) {
    QueryRequest request;
    request.mOperation = operation;
    request.mTexts[0] = a;
    request.mTexts[1] = b;
    request.mTexts[2] = c;
    request.mTexts[3] = d;
    return request;
}

}  // namespace

DBError ODBCQuery::Tables(const unistring& catalog, const unistring& schema, const unistring& table,
                          const unistring& tableType) {
    QueryRequest request = Catalog(QueryRequest::kTables, catalog, schema, table, tableType);
    return RunRemote(request);
}

DBError ODBCQuery::Columns(const unistring& catalog, const unistring& schema, const unistring& table,
                           const unistring& column) {
    QueryRequest request = Catalog(QueryRequest::kColumns, catalog, schema, table, column);
    return RunRemote(request);
}

DBError ODBCQuery::PrimaryKeys(const unistring& catalog, const unistring& schema, const unistring& table) {
    QueryRequest request = Catalog(QueryRequest::kPrimaryKeys, catalog, schema, table);
    return RunRemote(request);
}

DBError ODBCQuery::SpecialColumns(int16_t identifierType, const unistring& catalog, const unistring& schema,
                                  const unistring& table, uint16_t scope, uint16_t nullable) {
    QueryRequest request = Catalog(QueryRequest::kSpecialColumns, catalog, schema, table);
    request.mValues[0] = uint16_t(identifierType);
    request.mValues[1] = scope;
    request.mValues[2] = nullable;
    return RunRemote(request);
}

DBError ODBCQuery::Statistics(const unistring& catalog, const unistring& schema, const unistring& table,
                              uint16_t unique, uint16_t reserved) {
    QueryRequest request = Catalog(QueryRequest::kStatistics, catalog, schema, table);
    request.mValues[1] = unique;
    request.mValues[2] = reserved;
    return RunRemote(request);
}

}  // namespace Quarn::QXODBC
