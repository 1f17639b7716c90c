#pragma once
// The dependency data of a table's fields: the source data (each field's direct
// dependencies, under the field catalog's data node KDependencies) and the trigger data
// (per table, under the occurrence catalog's data node KDependencies), from which record
// editing learns what to evaluate when a field changes.
//
// Writing a field's source data needs the formula engine's dependency writer; until it is
// there UpdateDependencies refuses, and the caller makes the table's trigger data rebuild
// from scratch.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBField;
class DBFieldSpec;
class DBTableAliasCatalog;
class HBPosition;

class DBDepend {
public:
    // Rewrites the field's source data.
    static DBError UpdateDependencies(const DBField& field, bool deleted);
    // Drops a table's trigger data (a temporary table's key is ignored).
    static DBError DeleteDependencyTable(DBTableAliasCatalog& occurrences, const HBSerialKey<5>& table);
    // Whether another field of the field's table uses it (its direct or validation list
    // names it); the first such field out.
    static bool HasDependency(const DBField& field, DBFieldSpec& dependent);
    // Walks the lists under the list key (KDirect or KValidation) of the source data at
    // the position, skipping the field's own, and gives the first that names the field.
    static bool FindDependency(const HBPosition& source, const HBAbstractKey& listKey, const HBSerialKey<5>& field,
                               HBSerialKey<5>& dependent);
};

}  // namespace Quarn
