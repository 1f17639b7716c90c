#pragma once
// The external SQL source of a file reference of type "odbc": its tables live in a database
// the host reaches through its driver layer, under the reference's data source name. The
// source connects with the reference's account (or the one the session asks the user for)
// and accepts only the kinds of server whose SQL it writes.

#include <memory>

#include "DBEngine/Tables/DBForeignDataSource.h"

namespace Quarn {

namespace QXODBC {
class ODBCConnection;
}

class DBOdbcSource : public DBForeignDataSource {
public:
    // A server other than those below, or one whose identifiers cannot be quoted safely.
    static constexpr int kUnsupportedServer = 417;
    // Hosts of this version or older serve no external source.
    static constexpr uint32_t kOldestHostVersion = 9;

    DBOdbcSource(const DBFileUser* fileUser, const HBSerialKey<5>& key, const unistring& dataSourceName);
    ~DBOdbcSource() override;

    // The connection while connected, else null.
    QXODBC::ODBCConnection* GetConnection() const { return mConnection.get(); }
    // Every identifier is quoted (Oracle).
    bool AlwaysQuotes() const { return mAlwaysQuote; }

    // Whether a server of the DBMS type with that identifier quote character is served.
    static bool IsSupportedServer(int32_t dbmsType, unsigned short quote);

protected:
    DBError OnConnect() override;
    DBError OnDisconnect() override;
    // Until tables are described and synchronised the source cannot say whether it
    // serves a table: 3.
    DBError OnLookupTable(const HBSerialKey<5>&, DBSchema*) override;
    void GetSpecificAuthInfo(const DBFileReference& reference, DBAuthenticationInfo& info) const override;

private:
    std::unique_ptr<QXODBC::ODBCConnection> mConnection;
    bool mAlwaysQuote = false;
};

}  // namespace Quarn
