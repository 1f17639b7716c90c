#include "DBEngine/ODBC/QXODBC.h"

#include "Support/Runtime/ErrorString.h"

namespace Quarn::QXODBC {

namespace {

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

DBError ODBCConnection::Connect(const DBFileUser*, const unistring&, const Authentication&, bool, bool) {
    return kUnavailable;
}

DBError ODBCConnection::Disconnect(bool, bool) { return kUnavailable; }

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
