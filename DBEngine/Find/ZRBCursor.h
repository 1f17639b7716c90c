#pragma once
// The row that a query iterator stands on, as the other iterators of its chain read it:
// the record cursor of the iterator and the table occurrence it reads. A null row reads
// every field as an empty value.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBCursor;
class DBData;
class DBField;
class DBFieldSpec;

namespace ZRB {

class Cursor {
public:
    Cursor(DBCursor* cursor, const HBSerialKey<5>& tableKey) : mCursor(cursor), mTableKey(tableKey) {}

    // The field's value in the row; on a null row an empty value of the same type, never
    // failing.
    DBError GetData(DBData& value, const DBFieldSpec& spec, const DBField& field) const;

    DBCursor* mCursor;  // not owned
    HBSerialKey<5> mTableKey;
    bool mNullRow = false;
};

}  // namespace ZRB
}  // namespace Quarn
