/*
 * Turns connection calls, statements and catalog calls into remote calls on a host's link and
 * reads the answers back. Connect must come first: it stores the link, the host's id and the
 * session id, and a query reads these from its connection each time it runs. A statement or
 * catalog call is packed into a QueryRequest and goes through RunRemote, which keeps the answer as
 * a batch that NextRow then unpacks one row at a time. The column getters work on the row and
 * descriptions held at that moment. Column descriptions built from a catalog result are adjusted
 * per kind of server, and driver diagnostics are mapped to engine errors by similar per-server
 * rules.
 */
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
constexpr int kNoDriverLayer = 1401;
constexpr int kNoStatement = 1407;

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

// The table is searched in order and the first match wins. MariaDB maps to kMySQL, so whatever
// branches on that type, such as the error rules and the describe step, covers both servers.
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

// States 37000 and 42000 cover syntax errors as well as refused access, so the native code must
// decide: 42000 with 229 gives 9, while 42000 with a code not in the list gives 0 and ends as 1408
// in ProcessExtendedError. 0 means that no rule matched, not that there was no error.
DBError ProcessSQLServerError(const unistring& state, const unistring&, int32_t nativeCode) {
    if (StartsWith(state, "28000")) return ODBCConnection::kPrivilegesMissing;
    if (StartsWith(state, "37000") || StartsWith(state, "42000")) {
        for (int32_t code : {229, 230, 262, 4834, 7416, 15067, 15483, 18456})
            if (nativeCode == code) return ODBCConnection::kPrivilegesMissing;
    }
    return 0;
}

// Goes by message text and native code; the state is not looked at. Lost connections are tested
// before refused access, so a record that fits both counts as lost.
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

// States are compared whole here, unlike the prefix test for SQL Server. S1000 is a general error
// state, so it counts as a lost connection only with the adapter text and otherwise leaves the
// decision to the caller.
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
        // For a server of another kind the vendor rules are tried in turn and the first non-zero
        // answer stands. This branch also serves a connection whose type is still 0.
        error = ProcessOracleError(state, message, nativeCode);
        if (error == 0) error = ProcessMySQLError(state, message, nativeCode);
        if (error == 0) error = ProcessSQLServerError(state, message, nativeCode);
        break;
    }
    if (error != 0) return error;
    // These general ODBC connection states come after the vendor rules, which can be more exact:
    // on MySQL, state 08001 with "Access denied" in the message has already returned 9 and is not
    // reported as a lost connection.
    if (state == Ascii("08S01") || state == Ascii("08001")) return kConnectionLost;
    error = kDataSourceError;
    error.Set(ErrorString(kDataSourceError, message));
    return error;
}

// Dereferences mHostConnection unchecked, so callers test mRemoteId first: Connect sets the two
// together, and a non-zero id therefore implies a link. The command carries the session that
// opened the connection, not one looked up now.
DBError ODBCConnection::SendCommand(uint16_t command) const {
    RCODBCCommand call(*mHostConnection);
    call.mSessionID = mSessionId;
    return call.Call(mRemoteId, command);
}

ODBCConnection::~ODBCConnection() {
    // The disconnect has to go out before the reference is released, because it travels on that
    // link. After an explicit Disconnect the id is 0 and only the reference is left to give back.
    if (mRemoteId != 0) (void)SendCommand(RCODBCCommand::kDisconnect);
    if (mHostConnection) mHostConnection->DecrementReferenceCount();
}

DBError ODBCConnection::Connect(const DBFileUser* fileUser, const unistring& source, const Authentication& login,
                                bool fileDSN, bool autoCommit) {
    if (login.mAccount.empty()) return kNoAccount;
    const DBFile* file = fileUser ? fileUser->GetDatabaseFile() : nullptr;
    // A null file user, a file that is not hosted and a storage file without a link all end in the
    // same 1401 below. Past that test fileUser is known to be non-null, which the session lookup
    // relies on.
    HBFile* storage = file && file->IsHosted() ? file->GetStorageFile() : nullptr;
    // This process has no driver layer of its own.
    if (!storage || !storage->mConnection) return kNoDriverLayer;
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
    // Only a success with a non-zero id replaces the connection held so far; otherwise the old id,
    // link and session stay in use.
    if (error == 0 && answer.mRemoteId != 0) {
        // Ends the previous connection while mHostConnection, mRemoteId and mSessionId still
        // describe it. Moved below the assignments, this would disconnect the new connection
        // instead.
        if (mRemoteId != 0) (void)SendCommand(RCODBCCommand::kDisconnect);
        if (mHostConnection) mHostConnection->DecrementReferenceCount();
        // One reference is held for as long as mHostConnection points to the link; the destructor
        // or the next successful Connect releases it.
        link.IncrementReferenceCount();
        mHostConnection = &link;
        mRemoteId = answer.mRemoteId;
        mSessionId = call.mSessionID;
    }
    return error;
}

// Both arguments are ignored here. The link and its reference are kept, so only the id tells
// whether a connection exists.
DBError ODBCConnection::Disconnect(bool, bool) {
    // Nothing to end: a disconnect never fails.
    if (mRemoteId == 0) return 0;
    // The id goes: the host has forgotten it, whatever it answers.
    (void)SendCommand(RCODBCCommand::kDisconnect);
    // With the id at 0, a second Disconnect and the destructor send nothing more, and later
    // queries on this connection answer 1407.
    mRemoteId = 0;
    return 0;
}

// Any mode other than 1 turns auto-commit off. Without a connection the call does nothing, and the
// mode is not remembered for a later Connect.
void ODBCConnection::SetAutoCommitMode(int32_t mode) {
    if (mRemoteId != 0) (void)SendCommand(mode == 1 ? RCODBCCommand::kAutoCommitOn : RCODBCCommand::kAutoCommitOff);
}

DBError ODBCConnection::Commit(int16_t kind) {
    if (mRemoteId == 0) return kNoDriverLayer;
    // Any kind other than 0 rolls back, so a kind of 2 does the same as 1.
    return SendCommand(kind == 0 ? RCODBCCommand::kCommit : RCODBCCommand::kRollback);
}

std::unique_ptr<ODBCQuery> ODBCConnection::NewQuery(bool batched) {
    // The query keeps a reference to this connection, not a share in it, so the connection must
    // outlive the query.
    return std::make_unique<ODBCQuery>(*this, batched);
}

// The new object is unconnected and takes over none of this one's settings; the caller has to call
// Connect on it.
std::unique_ptr<ODBCConnection> ODBCConnection::NewConnection() const { return std::make_unique<ODBCConnection>(); }

// Looks at the first two characters only: "10.2" passes, "9.2" fails on its dot, "08.00" fails on
// the leading zero, and an empty version fails at the first digit.
bool ODBCConnection::GreaterOrEqualVersion10() const {
    auto digit = [&](size_t i) { return i < mServerVersion.size() && mServerVersion[i] >= '0' && mServerVersion[i] <= '9'; };
    return digit(0) && digit(1) && mServerVersion[0] != '0';
}

// ---- statements through the host ----

DBError ODBCQuery::RunRemote(QueryRequest& request) {
    // Everything from the previous run is dropped before the first check that can fail, so after
    // an error the query shows no old rows or columns and its column count is -1.
    mBatch.reset();
    mColumns.clear();
    mParameters.clear();
    mBatchRow = 0;
    mRow.clear();
    mNulls.clear();
    mColumnCount = -1;
    mRowCount = -1;
    RCConnection* link = mConnection.GetHostConnection();
    if (mConnection.GetRemoteId() == 0 || !link) return kNoStatement;
    request.mRemoteId = mConnection.GetRemoteId();
    HBTempPosition upload;
    auto result = std::make_unique<HBTempPosition>();
    // A temporary position that could not be made and a request that could not be written both
    // answer 2, before anything is sent.
    if (!upload.IsValid() || !result->IsValid() || !WriteQueryRequest(upload, request)) return kNoMemory;
    RCODBCQuery call(*link);
    call.mSessionID = mConnection.GetSessionId();
    const DBError error = call.Call(upload, *result);
    if (error != 0) return error;
    ReadBatchColumns(*result, mColumns);
    ReadBatchParameters(*result, mParameters);
    // The count is capped at 32767 to fit int16_t; mColumns itself keeps all the descriptions, and
    // NextRow unpacks rows by that full size.
    mColumnCount = int16_t(std::min<size_t>(mColumns.size(), INT16_MAX));
    // The batch is taken over only after the call succeeded, so a non-null mBatch means there is a
    // result to read. The rows stay in it and are unpacked by NextRow.
    mBatch = std::move(result);
    return 0;
}

DBError ODBCQuery::ExecuteDirect(const unistring& sql, long rowLimit) {
    QueryRequest request;
    request.mOperation = QueryRequest::kExecute;
    request.mTexts[0] = sql;
    // The limit travels as text. -1 is passed on as no limit, and any other negative number
    // becomes 0: -5 is sent as "0".
    request.mTexts[1].NumToString(rowLimit < 0 && rowLimit != -1 ? 0L : rowLimit);
    return RunRemote(request);
}

DBError ODBCQuery::Restart(const unistring& sql) { return ExecuteDirect(sql, -1); }

DBError ODBCQuery::PrepareAndExecute(const unistring& sql, const std::vector<unistring>& values) {
    QueryRequest request;
    request.mOperation = QueryRequest::kPrepareAndExecute;
    request.mTexts[0] = sql;
    // The count is sent in 16 bits, so 65535 values pass and 65536 are refused here rather than
    // wrapping to 0. This return comes before RunRemote, so the previous result stays readable.
    if (values.size() > UINT16_MAX) return ODBCConnection::kDataSourceError;
    request.mValues[1] = uint16_t(values.size());
    request.mParameters = values;
    return RunRemote(request);
}

bool ODBCQuery::GetOutputParameterAsUnistring(int16_t position, unistring& text, bool* null) const {
    const bool found = position >= 0 && size_t(position) < mParameters.size() && mParameters[size_t(position)].mHasValue;
    if (found) text = mParameters[size_t(position)].mValue;
    if (null) *null = !found;
    return found;
}

bool ODBCQuery::NextRow() {
    if (!mBatch) return false;
    // Rows are numbered from 1 in the batch, and mBatchRow is the last one read, 0 before the
    // first. It does not move at the end, so a further call asks for the same row again.
    if (ReadBatchRow(*mBatch, mBatchRow + 1, mColumns.size(), mRow, mNulls)) {
        ++mBatchRow;
        return true;
    }
    // Once the rows have ended the getters find no current row, and report empty and null instead
    // of repeating the last row.
    mRow.clear();
    mNulls.clear();
    return false;
}

const BatchColumn* ODBCQuery::GetColumnDescription(int16_t column) const {
    return column >= 0 && size_t(column) < mColumns.size() ? &mColumns[size_t(column)] : nullptr;
}

unistring ODBCQuery::GetColumnUnistringData(int16_t column, bool* null) const {
    // mRow is empty before the first NextRow and after the last, so each column is then out of
    // range: the text is empty and null is true. mNulls is read only for a column within the row.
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
    const BatchColumn* found = GetColumnDescription(column);
    return found ? DataTypeOf(found->mSQLType, mConnection.GetDBMSType()) : kDBText;
}

unistring ODBCQuery::GetColumnName(int16_t column) const {
    const BatchColumn* found = GetColumnDescription(column);
    return found ? found->mName : unistring();
}

int16_t ODBCQuery::GetColumnType(int16_t column) const {
    const BatchColumn* found = GetColumnDescription(column);
    return found ? found->mSQLType : 0;
}

uint32_t ODBCQuery::GetColumnWidth(int16_t column) const {
    const BatchColumn* found = GetColumnDescription(column);
    return found ? found->mWidth : 0;
}

int16_t ODBCQuery::GetColumnScale(int16_t column) const {
    const BatchColumn* found = GetColumnDescription(column);
    return found ? found->mScale : 0;
}

bool ODBCQuery::GetColumnNullable(int16_t column) const {
    const BatchColumn* found = GetColumnDescription(column);
    return found && (found->mFlags & BatchColumn::kNullable) != 0;
}

bool ODBCQuery::GetColumnHasFlag(int16_t column, uint32_t flag) const {
    const BatchColumn* found = GetColumnDescription(column);
    return found && (found->mFlags & flag) != 0;
}

bool ODBCQuery::GetColumnDefaultValue(int16_t column, unistring& value) const {
    const BatchColumn* found = GetColumnDescription(column);
    if (!found || !found->mHasDefault) return false;
    value = found->mDefault;
    return true;
}

// Takes ODBC type codes, both the older date and time codes 9, 10 and 11 and the newer 91, 92 and
// 93. Codes that match no test count as text. On Oracle, 100 and 101 give a container, but
// FixupOracleField turns them into 6 or 8 in catalog descriptions, which give a number.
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

// Puts the arguments into the text slots in a fixed order. Calls without a fourth argument leave
// that slot empty.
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
    // The two options go into slots 1 and 2; slot 0, which SpecialColumns uses for its identifier
    // type, is not set here.
    request.mValues[1] = unique;
    request.mValues[2] = reserved;
    return RunRemote(request);
}


// ---- the column description of a table ----

namespace {

// Folds only the letters A to Z, and lengths must agree: "Null" equals "NULL", but "NULL " with a
// trailing space does not.
bool EqualsIgnoringCase(const unistring& text, const char* ascii) {
    const size_t length = std::char_traits<char>::length(ascii);
    if (text.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned short c = text[i];
        const unsigned short lower = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
        const char a = ascii[i] >= 'A' && ascii[i] <= 'Z' ? char(ascii[i] + ('a' - 'A')) : ascii[i];
        if (lower != (unsigned char)a) return false;
    }
    return true;
}

bool IsCharacterType(int16_t type) { return type == 1 || type == 12 || type == -1 || type == -8 || type == -9 || type == -10; }

int16_t ToInt16(const unistring& text) {
    long value = 0;
    bool negative = false;
    size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    // Stops at the first character that is not a digit, so "12.5" gives 12 and an empty text 0.
    // The bound on value ends the loop before a long run of digits can overflow; the clamp then
    // turns "70000" into 32767.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= 100000; ++at) value = value * 10 + (text[at] - '0');
    value = negative ? -value : value;
    return int16_t(std::clamp<long>(value, INT16_MIN, INT16_MAX));
}

uint32_t ToUInt32(const unistring& text) {
    uint64_t value = 0;
    // Once value passes the 32-bit limit the loop ends, so the 64-bit sum cannot overflow:
    // "4294967296" comes back as 4294967295. A sign is not accepted, so "-1" gives 0.
    for (size_t at = 0; at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= UINT32_MAX; ++at)
        value = value * 10 + (text[at] - '0');
    return uint32_t(std::min<uint64_t>(value, UINT32_MAX));
}

}  // namespace

void FixupSQLServerField(const unistring& typeName, BatchColumn& column) {
    // Goes by the type code the driver gave, before the names below change it. A uniqueidentifier
    // that did not arrive as a character type thus becomes 12 without being marked Unicode.
    if (IsCharacterType(column.mSQLType)) column.mFlags |= BatchColumn::kUnicode;
    else if (column.mSQLType == 8) column.mScale = 15;
    else if (column.mSQLType == 7) column.mScale = 7;
    if (typeName == Ascii("uniqueidentifier")) {
        column.mSQLType = 12;
        column.mFlags |= BatchColumn::kGUID;
    } else if (typeName == Ascii("xml")) {
        column.mSQLType = -2;
    } else if (Contains(typeName, "identity")) {
        column.mFlags |= BatchColumn::kAutoUnique;
    } else if (typeName == Ascii("smalldatetime")) {
        column.mFlags |= BatchColumn::kSecondPrecision;
    } else if (typeName == Ascii("date")) {
        column.mSQLType = 9;
    } else if (typeName == Ascii("time")) {
        column.mSQLType = 10;
    } else if (typeName == Ascii("datetimeoffset")) {
        column.mSQLType = 12;
        column.mFlags |= BatchColumn::kDatetimeOffset;
    } else if (typeName == Ascii("datetime2")) {
        column.mFlags |= BatchColumn::kDatetime2;
    }
}

void FixupOracleField(const unistring& typeName, BatchColumn& column) {
    bool national = true;
    if (column.mSQLType == 101) {
        column.mSQLType = 8;
        column.mScale = 15;
    } else if (column.mSQLType == 100) {
        // Only provisional: the width test further down sees code 6 and may turn it into 8 with
        // scale 15.
        column.mSQLType = 6;
        column.mScale = 7;
    } else if (column.mSQLType == 1111) {
        // The order decides for names that fit more than one test, and CHAR goes first:
        // "NVARCHAR2" becomes 1. "NCLOB" becomes -1, and a name that matches nothing is treated as
        // binary.
        if (Contains(typeName, "CHAR")) column.mSQLType = 1;
        else if (StartsWith(typeName, "ROWID")) column.mSQLType = 12;
        else if (Contains(typeName, "CLOB")) column.mSQLType = -1;
        else if (Contains(typeName, "TIMESTAMP")) column.mSQLType = 11;
        else column.mSQLType = -2;
        national = column.mSQLType != 11 && column.mSQLType != -2;
    }
    if (national && (column.mSQLType == -1 || column.mSQLType == 1 || column.mSQLType == 12) &&
        StartsWith(typeName, "N")) {
        // For national types the width is halved: an NVARCHAR2 column reported with 40 ends with
        // 20.
        column.mFlags |= BatchColumn::kUnicode;
        column.mWidth /= 2;
    }
    if (Contains(typeName, "DATE")) {
        // Replaces whatever code was set above, and by skipping the next branch leaves the scale
        // alone.
        column.mSQLType = 9;
    } else if (column.mSQLType == 6) {
        const uint32_t width = std::min<uint32_t>(column.mWidth, 8192);
        // Splits single from double precision by width: 24 stays code 6 with scale 7, and 25
        // becomes code 8 with scale 15.
        column.mScale = width < 25 ? 7 : 15;
        column.mSQLType = width < 25 ? 6 : 8;
    }
    if (typeName == Ascii("LONG")) {
        column.mSQLType = -3;
        return;
    }
    if (typeName == Ascii("ROWID")) column.mWidth = 18;
}

// Needs only the type code, as FixupMySQLTypes adds what the code cannot tell. Code -7 becomes -3,
// so DataTypeOf answers a container for it and not a number.
void FixupMySQLField(BatchColumn& column) {
    if (IsCharacterType(column.mSQLType)) column.mFlags |= BatchColumn::kUnicode;
    else if (column.mSQLType == 7) column.mScale = 6;
    else if (column.mSQLType == 6 || column.mSQLType == 8) column.mScale = 14;
    else if (column.mSQLType == -7) column.mSQLType = -3;
}

// The error returned is that of the column description alone; the result of the MySQL step is
// dropped, and that step only alters columns already in mColumns.
DBError ODBCQuery::ColumnInfoOnly(const unistring& catalog, const unistring& schema, const unistring& table) {
    DBError error;
    if (mConnection.GetRemoteId() != 0) {
        QueryRequest request = Catalog(QueryRequest::kColumnInfo, catalog, schema, table);
        error = RunRemote(request);
    } else {
        error = DescribeFromCatalog(catalog, schema, table);
    }
    // The server's own description is asked even when the catalog failed.
    if (mConnection.GetDBMSType() == ODBCConnection::kMySQL) (void)FixupMySQLTypes(schema, table);
    return error;
}

DBError ODBCQuery::DescribeFromCatalog(const unistring& catalog, const unistring& schema, const unistring& table) {
    mBatch.reset();
    mBatchRow = 0;
    mRow.clear();
    mNulls.clear();
    mColumns.clear();
    mParameters.clear();
    mColumnCount = -1;
    mRowCount = -1;
    // The catalog is read through a query of its own, so its result columns and rows do not mix
    // with the description being built here. NewQuery is virtual, so a derived connection supplies
    // its own kind of query.
    std::unique_ptr<ODBCQuery> catalogQuery = mConnection.NewQuery(false);
    if (DBError error = catalogQuery->Columns(catalog, schema, table, unistring()); error != 0) return error;
    std::vector<BatchColumn> columns;
    // The cap keeps the count within int16_t, so the conversion to mColumnCount below is exact.
    while (columns.size() < size_t(INT16_MAX) && catalogQuery->NextRow()) {
        BatchColumn column;
        bool null = true;
        // Positions are 0-based in the ODBC column catalog: 3 is the name, 4 the type code, 5 the
        // type name, 6 the size, 8 the decimal digits, 10 the nullability and 12 the default.
        column.mName = catalogQuery->GetColumnUnistringData(3, &null);
        column.mSQLType = ToInt16(catalogQuery->GetColumnUnistringData(4, &null));
        column.mWidth = ToUInt32(catalogQuery->GetColumnUnistringData(6, &null));
        column.mScale = ToInt16(catalogQuery->GetColumnUnistringData(8, &null));
        if (ToInt16(catalogQuery->GetColumnUnistringData(10, &null)) == 1) column.mFlags |= BatchColumn::kNullable;
        const unistring fallback = catalogQuery->GetColumnUnistringData(12, &null);
        // A default may also be reported as the word NULL, and ODBC gives TRUNCATED when the text
        // did not fit; neither is a usable value. This must be tested before the type name is
        // fetched, since that call overwrites null.
        if (!null && !EqualsIgnoringCase(fallback, "NULL") && !EqualsIgnoringCase(fallback, "(NULL)") &&
            !EqualsIgnoringCase(fallback, "TRUNCATED")) {
            column.mHasDefault = true;
            column.mDefault = fallback;
        }
        const unistring typeName = catalogQuery->GetColumnUnistringData(5, &null);
        switch (mConnection.GetDBMSType()) {
        case ODBCConnection::kSQLServer: FixupSQLServerField(typeName, column); break;
        case ODBCConnection::kOracle: FixupOracleField(typeName, column); break;
        case ODBCConnection::kMySQL: FixupMySQLField(column); break;
        default: break;
        }
        columns.push_back(std::move(column));
    }
    mColumns = std::move(columns);
    mColumnCount = int16_t(mColumns.size());
    return 0;
}

DBError ODBCQuery::FixupMySQLTypes(const unistring& schema, const unistring& table) {
    (void)schema;
    // The name is a quoted identifier whatever it holds: no text of it reaches the SQL bare.
    unistring sql = Ascii("describe `");
    for (size_t i = 0; i < table.size(); ++i) {
        // A backtick inside the name is doubled, so a table called a`b is sent as `a``b`.
        if (table[i] == '`') sql.push_back('`');
        sql.push_back(table[i]);
    }
    sql.push_back('`');
    std::unique_ptr<ODBCQuery> describe = mConnection.NewQuery(false);
    const DBError error = describe->ExecuteDirect(sql, -1);
    if (error != 0) return error;
    // Rows are matched to columns by position, not by name, so both descriptions must list the
    // columns in the same order. The shorter of the two ends the loop.
    for (size_t row = 0; row < mColumns.size() && describe->NextRow(); ++row) {
        BatchColumn& column = mColumns[row];
        bool null = true;
        const unistring type = describe->GetColumnUnistringData(1, &null);
        // Also matches inside longer names such as "varbinary(16)"; code -2 makes DataTypeOf
        // answer a container.
        if (!null && Contains(type, "binary")) column.mSQLType = -2;
        const unistring nullable = describe->GetColumnUnistringData(2, &null);
        // This answer overrides the catalog's in both directions: only an exact "NO" clears the
        // flag, and a null or any other text sets it.
        if (!null && nullable == Ascii("NO")) column.mFlags &= ~uint32_t(BatchColumn::kNullable);
        else column.mFlags |= BatchColumn::kNullable;
        const unistring fallback = describe->GetColumnUnistringData(4, &null);
        // A null here leaves a default found earlier in the catalog as it was.
        if (!null) {
            column.mHasDefault = true;
            column.mDefault = fallback;
        }
        const unistring extra = describe->GetColumnUnistringData(5, &null);
        if (!null && extra == Ascii("auto_increment")) column.mFlags |= BatchColumn::kAutoUnique;
    }
    return 0;
}

}  // namespace Quarn::QXODBC
