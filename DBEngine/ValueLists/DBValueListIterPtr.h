#pragma once
// The counted handle through which every user of a value list gets its items for one
// record: Setup reads the list's definition, the user's access to it, where its field's
// records live and the caller's two switches, and makes and starts the one iterator kind
// that serves the list. Failures become the error of a plain, empty iterator: once set up
// the handle is never empty.

#include "DBEngine/ValueLists/DBValueListIter.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCursor;
class DBValueList;
class Locale;
enum DBDataType : int32_t;

class DBValueListIterPtr : public RefCountedObjPtr<DBValueListIter> {
public:
    // The list type 3 and beyond: no iterator serves it.
    static constexpr int kInternalError = -1;
    // A related-values list of another file has no table to start from.
    static constexpr int kRelationshipMissing = 103;

    using RefCountedObjPtr<DBValueListIter>::operator=;

    DBValueListIterPtr() = default;
    DBValueListIterPtr(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table, DBDataType type,
                       const Locale& locale, bool allValues, bool useListSort);

    // Makes the iterator over the list for the cursor's record, its values produced in the
    // data type and compared in the locale, starts it and holds it in place of the one held
    // before. allValues: the values independent of the record (a field list's first field
    // in its own order; an external table always read into a temporary table).
    // useListSort: a list with a sort order of its own is served sorted. Answers the held
    // iterator's error.
    DBError Setup(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table, DBDataType type,
                  const Locale& locale, bool allValues, bool useListSort);
};

}  // namespace Quarn
