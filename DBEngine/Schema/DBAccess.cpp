#include "DBEngine/Schema/DBAccess.h"

#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

DBAccess::DBAccess(const DBFileUser& fileUser, const HBSerialKey<5>& table) : mFileUser(&fileUser), mTable(table) {}

bool DBAccess::HasRowAccess(int selector, const DBCursor*) const {
    if (mFileUser->HasGlobalAccess()) return true;
    const DBPrivileges* privileges = mFileUser->GetPrivileges();
    if (!privileges) return false;
    return privileges->GetRowAccessLevel(mTable, selector) == 1;
}

}  // namespace Quarn
