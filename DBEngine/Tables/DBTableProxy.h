#pragma once
// The run-time proxy of a base table for a file user, as far as the field code asks it:
// the table's key (KUnknown once the table is gone), its record access, and its pending
// notifications. The table manager makes them.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBFieldCatalog;
class DBFileUser;

class DBTableProxy {
public:
    virtual ~DBTableProxy() = default;
    virtual const DBFileUser& GetFileUser() const = 0;
    // KUnknown when the table no longer exists.
    virtual const HBSerialKey<5>& GetTableKey() const = 0;
    // The record access level for a selector (0 create, 1 view, 2 edit, 3 delete): 0 none,
    // 1 all records, 2 limited by calculation.
    virtual int GetRowAccessLevel(int selector) const = 0;
    virtual void ProcessNotifications() const = 0;
    // The proxy's field catalog when it has made one, else null.
    virtual DBFieldCatalog* PeekFieldCatalog() const = 0;
};

}  // namespace Quarn
