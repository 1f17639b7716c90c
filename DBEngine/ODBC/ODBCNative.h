#pragma once
// The native steps of this process's ODBC path, when it has a driver manager: the engine
// links none, and a program that does (the test host) installs its layer here at start-up.
// With none installed the local path answers as without drivers: no data sources.
#include <memory>
#include <vector>

#include "Support/Text/unistring.h"

namespace Quarn::QXODBC {

class ODBCConnection;

// One data source a driver manager offers: its name and how it describes it.
struct DSNInfo {
    unistring mName;
    unistring mDescription;
};
using DSNList = std::vector<DSNInfo>;

class ODBCNative {
public:
    virtual ~ODBCNative() = default;
    // The data sources the driver manager lists (flag: the caller's truth value).
    virtual void ListDataSources(DSNList& list, bool flag) = 0;
    // A connection of the driver layer, not yet connected.
    virtual std::unique_ptr<ODBCConnection> NewConnection() = 0;
    // The connection text of a file data source this process offers under a plain file
    // name; false when it offers none by that name.
    virtual bool FileDataSource(const unistring& name, unistring& connection) {
        (void)name;
        (void)connection;
        return false;
    }

    // The installed layer, or null; installed once, before hosting starts.
    static ODBCNative* Get();
    static void Install(ODBCNative* native);
};

}  // namespace Quarn::QXODBC
