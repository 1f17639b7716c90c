#pragma once
// The external SQL source a table's records come from. Its records are loaded into the
// file user's temporary file on demand, one at a time or a list at once. Until the
// external-source subsystem exists every load is refused, never answered as done.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBAbstractRidList;

class DBForeignDataSource {
public:
    // What the source cannot do before the external-source subsystem exists.
    static constexpr int kUnavailable = 3;

    virtual ~DBForeignDataSource() = default;
    // Loads the records of the base table named by the list into the temporary file.
    virtual DBError LoadData(const HBSerialKey<5>&, const DBAbstractRidList&) const { return kUnavailable; }
    // Loads one record.
    virtual DBError LoadData(const HBSerialKey<5>&, const HBSerialKey<9>&) const { return kUnavailable; }
};

}  // namespace Quarn
