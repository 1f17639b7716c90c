/*
 * Turns a join comparison into a span of index keys and collects the record ids filed under the
 * entries in that span. SetRangeEnds chooses which ends count, whether the result is inverted and
 * which ends come from a value; it sets keys for open ends only, so keys taken from a value must
 * be in place before Find runs. Both Find overloads treat equal keys as a single lookup and
 * reversed keys as an empty result, and otherwise take the start entry and walk upwards to the end
 * key. A stopped task gives error 1, with the ids gathered so far left in the result.
 */
#include "DBEngine/Find/DBIndexRange.h"

#include "DBEngine/Find/IndexEntryWalk.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

DBIndexRange::DBIndexRange() {
    mStartKey = DBMetaTree::KNullEntry;
    mEndKey = DBMetaTree::KInvalidEntry;
}

// A key is written only at an end that does not come from a value; the other key keeps what it
// held. An operator not listed leaves the whole range as it was.
void DBIndexRange::SetRangeEnds(DBJoinPred::Type op) {
    // start incl., end incl., invert, start from value, end from value
    auto set = [this](bool startInclusive, bool endInclusive, bool invert, bool startFromValue, bool endFromValue) {
        mStartInclusive = startInclusive;
        mEndInclusive = endInclusive;
        mInvert = invert;
        mStartFromValue = startFromValue;
        mEndFromValue = endFromValue;
    };
    switch (op) {
    case DBJoinPred::kEqual: set(true, true, false, true, true); break;
    // Not equal is the equal range inverted. Find looks at mInvert only when both keys are equal,
    // so a wider span ignores it.
    case DBJoinPred::kNotEqual: set(true, true, true, true, true); break;
    case DBJoinPred::kLess:
        mStartKey = DBMetaTree::KNullEntry;
        set(true, false, false, false, true);
        break;
    case DBJoinPred::kLessOrEqual:
        mStartKey = DBMetaTree::KNullEntry;
        set(true, true, false, false, true);
        break;
    case DBJoinPred::kGreater:
        // The end is exclusive here, so the walk stops before the KInvalidEntry entry; only
        // kCartesian takes that one in.
        mEndKey = DBMetaTree::KInvalidEntry;
        set(false, false, false, true, false);
        break;
    case DBJoinPred::kGreaterOrEqual:
        mEndKey = DBMetaTree::KInvalidEntry;
        set(true, false, false, true, false);
        break;
    case DBJoinPred::kCartesian:
        mStartKey = DBMetaTree::KNullEntry;
        mEndKey = DBMetaTree::KInvalidEntry;
        set(true, true, false, false, false);
        break;
    default: break;
    }
}

void DBIndexRange::SetRangeEnds(const DBJoinPred& pred) {
    if (pred.GetType() != DBJoinPred::kRange) {
        SetRangeEnds(pred.GetType());
        return;
    }
    mStartFromValue = true;
    mEndFromValue = true;
    // Any lower operator but kGreaterOrEqual excludes the start: kGreater with kLessOrEqual gives
    // a span open at the start and closed at the end.
    mStartInclusive = pred.GetLowerOperator() == DBJoinPred::kGreaterOrEqual;
    mEndInclusive = pred.GetUpperOperator() == DBJoinPred::kLessOrEqual;
    mInvert = false;
}

DBError DBIndexRange::Find(HBPosition& index, DBRidList& result, const DBAbstractRidList& all, Task& task) const {
    DBError error = 0;
    // Entries are keys of one sub-key: an empty start key (the index node itself) or a
    // longer one names none, and a walk from a longer one starts after its first sub-key.
    const int startSubKeys = mStartKey.SubKeyCount();
    const bool startIsEntry = startSubKeys == 1;
    if (mStartKey == mEndKey) {
        DBRidList entry;
        if (mStartInclusive && mEndInclusive && startIsEntry && index.Get(mStartKey) != HBPosition::kNoEntry &&
            entry.Initialize(index, mStartKey, false)) {
            if (mInvert) {
                result.DiffRids(all, entry);
            } else {
                result.Copy(entry);
            }
        } else if (mInvert) {
            // With no usable entry, or with either end exclusive, nothing matches, so the inverted
            // answer is every id in all.
            result.Copy(all);
        } else {
            result.Clear();
        }
    } else if (mStartKey > mEndKey) {
        result.Clear();
    } else {
        {
            DBRidList entry;
            if (startIsEntry && index.Get(mStartKey) != HBPosition::kNoEntry && mStartInclusive &&
                mStartKey != DBMetaTree::KInvalidEntry && entry.Initialize(index, mStartKey, false)) {
                result.Copy(entry);
            } else {
                // The result must be emptied even without a start entry, because the gathered ids
                // are later added to what it holds.
                result.Clear();
            }
        }
        // The walk goes on from the start key's place, whether or not it has an entry; from a
        // key below the lowest entry it starts at the beginning.
        HBKey<HBAbstractKey::kMaxLength> place{std::in_place, 0};
        if (startSubKeys > 0) mStartKey.Extract(place, 1);
        if (startSubKeys == 0 || place < DBMetaTree::KNullEntry) {
            index.GetBegin();
        } else {
            index.Get(place);
        }
        HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
        DBRidGatherer gathered;
        IndexEntryWalk walk(index);
        while (walk.Next(key)) {
            if (!(key < mEndKey || (key == mEndKey && mEndInclusive))) break;
            gathered.AddEntry(index, key);
            if (!task.Continue(task.GetCurrentValue())) break;
        }
        gathered.OrInto(result);
    }
    // Leaving the walk on a stop sets no error, so the task is asked again here; this also reports
    // a stop when no walk took place.
    if (!task.Continue(task.GetCurrentValue()) && error == 0) error = 1;
    return error;
}

DBError DBIndexRange::Find(DBIndexCursor& index, DBAbstractRidList& result, const DBAbstractRidList& all,
                           Task& task) const {
    DBError error = 0;
    index.SetEntrySteps(true);
    // Tests the upper end only; the cursor's starting place already keeps out entries below the
    // start key.
    auto inRange = [this](const HBAbstractKey& key) { return key < mEndKey || (key == mEndKey && mEndInclusive); };
    if (mStartKey == mEndKey) {
        if (mStartInclusive && mEndInclusive && index.GetByEntryKey(mStartKey, true) == 0) {
            const DBIndexCursor::EntryList entry(index);
            if (mInvert) {
                result.DiffRids(all, entry.Get());
            } else {
                result.Copy(entry.Get());
            }
        } else if (mInvert) {
            result.Copy(all);
        } else {
            result.Clear();
        }
    } else if (mStartKey > mEndKey) {
        result.Clear();
    } else {
        bool walk = true;
        // Zero means an entry with exactly this key, the one case where mStartInclusive matters.
        if (index.GetByEntryKey(mStartKey, true) == 0) {
            if (mStartInclusive && mStartKey != DBMetaTree::KInvalidEntry) {
                const DBIndexCursor::EntryList entry(index);
                result.Copy(entry.Get());
            } else {
                result.Clear();
            }
        } else {
            // The cursor stands on the next higher entry, or at the end.
            HBKey<255> key{std::in_place, 0};
            // The entry found lies above the start key, so it belongs even to an exclusive start.
            // With entries 10, 20 and 30, start 15 and exclusive end 30, the cursor stands on 20,
            // which is copied; the walk then reaches 30 and stops.
            if (index.GetEntryAsKey(key) != 0 || !inRange(key)) {
                result.Clear();
                walk = false;  // every later entry lies beyond the end as well
            } else {
                {
                    const DBIndexCursor::EntryList entry(index);
                    result.Copy(entry.Get());
                }
                // A step of the walk like any later one, so that both walks stop alike.
                walk = task.Continue(task.GetCurrentValue());
            }
        }
        HBKey<255> key{std::in_place, 0};
        DBRidGatherer gathered;
        // walk is tested first, so the cursor does not move once the first entry was out of range
        // or the task stopped.
        while (walk && index.GetNext()) {
            if (index.GetEntryAsKey(key) != 0 || !inRange(key)) break;
            {
                // The inner block ends this list object before GetNext moves the cursor it was
                // made from.
                const DBIndexCursor::EntryList entry(index);
                gathered.Add(entry.Get());
            }
            if (!task.Continue(task.GetCurrentValue())) break;
        }
        gathered.OrInto(result);
    }
    if (!task.Continue(task.GetCurrentValue()) && error == 0) error = 1;
    return error;
}

}  // namespace Quarn
