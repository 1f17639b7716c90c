#include "DBEngine/ODBC/QXODBC.h"

namespace Quarn::QXODBC {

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

}  // namespace Quarn::QXODBC
