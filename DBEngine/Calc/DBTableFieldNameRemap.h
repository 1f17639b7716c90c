#pragma once
// Renames the table-occurrence and field names of a formula while it is read, for formulas
// imported from another file whose names differ: the scanner passes each name through it
// before it looks the name up.

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class unistring;

class DBTableFieldNameRemap {
public:
    virtual ~DBTableFieldNameRemap() = default;
    virtual void RemapTableName(unistring& name) const = 0;
    virtual void RemapFieldName(const HBSerialKey<5>& table, unistring& name) const = 0;
};

}  // namespace Quarn
