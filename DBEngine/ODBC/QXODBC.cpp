#include "DBEngine/ODBC/QXODBC.h"

#include "DBEngine/ODBC/RCODBCConnect.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn::QXODBC {

namespace {

constexpr int kNoAccount = 212;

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

DBError ODBCQuery::ExecuteDirect(const unistring&, long) { return ODBCConnection::kUnavailable; }

DBError ODBCQuery::Restart(const unistring&) { return ODBCConnection::kUnavailable; }

bool ODBCQuery::NextRow() { return false; }

void ODBCQuery::GetColumnData(int16_t, unistring& value) const { value.clear(); }

DBData ODBCQuery::GetColumnDBData(int16_t) const { return DBData(); }

DBDataType ODBCQuery::GetColumnDBDataType(int16_t) const { return kDBText; }

unistring ODBCQuery::GetColumnName(int16_t) const { return unistring(); }

DBError ODBCQuery::Tables(const unistring&, const unistring&, const unistring&, const unistring&) {
    return ODBCConnection::kUnavailable;
}

DBError ODBCQuery::Columns(const unistring&, const unistring&, const unistring&, const unistring&) {
    return ODBCConnection::kUnavailable;
}

DBError ODBCQuery::PrimaryKeys(const unistring&, const unistring&, const unistring&) {
    return ODBCConnection::kUnavailable;
}

DBError ODBCQuery::SpecialColumns(int16_t, const unistring&, const unistring&, const unistring&, uint16_t, uint16_t) {
    return ODBCConnection::kUnavailable;
}

DBError ODBCQuery::Statistics(const unistring&, const unistring&, const unistring&, uint16_t, uint16_t) {
    return ODBCConnection::kUnavailable;
}

}  // namespace Quarn::QXODBC
