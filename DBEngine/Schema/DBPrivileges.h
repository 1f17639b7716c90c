#pragma once
// What the engine asks of a privilege set and of the privilege-set catalog. The file user
// answers through these; a file user without privilege sets has global access and is not
// asked.

#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBPrivileges {
public:
    virtual ~DBPrivileges() = default;
    // The access to a field of a table: 1 none, 2 view only, 3 modifiable.
    virtual int GetFieldAccess(const HBSerialKey<5>& table, const HBAbstractKey& field) const = 0;
    // The record access level for a selector (0 create, 1 view, 2 edit, 3 delete): 0 none,
    // 1 all records, 2 limited by calculation.
    virtual int GetRowAccessLevel(const HBSerialKey<5>& table, int selector) const = 0;
};

class DBPrivilegesCatalogAccess {
public:
    virtual ~DBPrivilegesCatalogAccess() = default;
    // A privilege set whose field settings refer to the field through one of the
    // occurrences: its key and name, or KUnknown when none does.
    virtual DBError FindFieldReference(const std::vector<HBSerialKey<5>>& occurrences, const HBSerialKey<5>& field,
                                       HBSerialKey<5>& privilegeSet, unistring& name) const = 0;
};

}  // namespace Quarn
