#pragma once
// A range of a field's value-index entries for one join operator, and the records filed
// under the entries of that range. A range is read as the entries e for which "e op v"
// holds, v being the probed value's key: the indexed value stands on the left. Callers set
// the ends from the operator, put the value's key into the ends that take it (the
// ...FromValue flags) and call Find.
//
// Every range lies between the null entry (the key of an empty value, below every real
// entry) and the invalid entry (a value the field's type cannot hold, above every real
// entry).

#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBAbstractRidList;
class DBIndexCursor;
class DBRidList;
class HBPosition;
class Task;

class DBIndexRange {
public:
    // The whole key space, both ends exclusive, nothing taken from a value.
    DBIndexRange();

    // The flags and the fixed ends of one operator (0 to 6); any other type changes nothing.
    void SetRangeEnds(DBJoinPred::Type op);
    // The same for a predicate; a merged range takes both ends from values, inclusive as
    // its bounds' operators say.
    void SetRangeEnds(const DBJoinPred& pred);

    // result := the records of the range, through a position anchored on the value index
    // of a local file (one node per entry key, its record-id list below it). all is what
    // not equal is taken from (the table's master list). 1 when the task was stopped, the
    // records gathered so far staying in result; otherwise 0.
    DBError Find(HBPosition& index, DBRidList& result, const DBAbstractRidList& all, Task& task) const;
    // The same walk through a cursor over the field's index set, stepped entry by entry
    // (the cursor is left so). Each entry's list is given back before the walk steps on.
    DBError Find(DBIndexCursor& index, DBAbstractRidList& result, const DBAbstractRidList& all, Task& task) const;

    HBKey<HBAbstractKey::kMaxLength> mStartKey;
    HBKey<HBAbstractKey::kMaxLength> mEndKey;
    bool mStartInclusive = false;
    bool mEndInclusive = false;
    bool mInvert = false;  // the complement of the single entry mStartKey (not equal)
    bool mStartFromValue = false;
    bool mEndFromValue = false;
};

}  // namespace Quarn
