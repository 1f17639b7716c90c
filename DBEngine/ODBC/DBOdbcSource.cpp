#include "DBEngine/ODBC/DBOdbcSource.h"

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

using QXODBC::ODBCConnection;

DBOdbcSource::DBOdbcSource(const DBFileUser* fileUser, const HBSerialKey<5>& key, const unistring& dataSourceName)
    : DBForeignDataSource(kODBCSource, fileUser, key, dataSourceName) {}

DBOdbcSource::~DBOdbcSource() { (void)OnDisconnect(); }

bool DBOdbcSource::IsSupportedServer(int32_t dbmsType, unsigned short quote) {
    const bool server =
        dbmsType == ODBCConnection::kOracle || dbmsType == ODBCConnection::kSQLServer || dbmsType == ODBCConnection::kMySQL;
    // Names are quoted by doubling the quote character inside them: only these two quote
    // characters are known to work so.
    return server && (quote == '"' || quote == '`');
}

DBError DBOdbcSource::OnConnect() {
    if (mConnection) return 0;
    if (const DBFile* file = mFileUser ? mFileUser->GetDatabaseFile() : nullptr;
        file && file->IsHosted() && file->GetRemoteHostVersion() <= kOldestHostVersion)
        return kUnavailable;
    auto connection = std::make_unique<ODBCConnection>();
    QXODBC::Authentication login;
    login.mAccount = mAuthInfo.GetUserName();
    login.mPassword = mAuthInfo.GetPassword();
    DBError error = connection->Connect(mFileUser, mDataSourceName, login, false, true);
    if (error != 0) return error;
    if (!IsSupportedServer(connection->GetDBMSType(), connection->GetQuoteCharacter())) {
        (void)connection->Disconnect(true, false);
        return kUnsupportedServer;
    }
    mAlwaysQuote = connection->GetDBMSType() == ODBCConnection::kOracle;
    mConnection = std::move(connection);
    return 0;
}

DBError DBOdbcSource::OnDisconnect() {
    if (!mConnection) return 0;
    (void)mConnection->Disconnect(true, false);
    mConnection.reset();
    return 0;
}

DBError DBOdbcSource::OnLookupTable(const HBSerialKey<5>&, DBSchema*) {
    if (!mConnection) return 0;
    return kUnavailable;
}

void DBOdbcSource::GetSpecificAuthInfo(const DBFileReference& reference, DBAuthenticationInfo& info) const {
    reference.GetOdbcAuthentication(info);
}

}  // namespace Quarn
