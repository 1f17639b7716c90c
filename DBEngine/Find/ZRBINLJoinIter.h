#pragma once
// The index nested-loop join: for each row of an outer iterator, the value of an outer
// field is probed, line by line, in the value index of an inner field under a join
// operator, and the inner records found are yielded. After a run it also answers the
// nearest-value search of a lookup (the next lower or next higher value).
//
// The join holds no lock over its run: each outer read and each probe takes the file's lock
// for itself, and another session may commit between any two. Rows are therefore read and
// probed in their turn, never ahead of it nor sorted by key: a row read early, or a later
// row's probe made before an earlier one's, could meet a state of the file that no reading
// in turn meets (a commit moving a record from one row's value to another's could then
// leave it out of every row's matches).

#include <cstdint>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBIndexRange.h"
#include "DBEngine/Find/ZRBCursor.h"
#include "DBEngine/Find/ZRBQueryIter.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

class DBTableProxy;
class TextIterator;

namespace ZRB {

class INLJoinIter : public QueryIter {
public:
    // The inner table is the inner field's; the outer row is the cursor at outerCursorIndex.
    INLJoinIter(QueryEnv& env, uint16_t position, uint16_t outerCursorIndex, const DBFieldSpec& outerSpec,
                const DBFieldSpec& innerSpec);
    ~INLJoinIter() override;

    // The operator (0 equal ... 5 greater or equal), and so which ends of the range take
    // the probed value.
    void SetJoinOp(DBJoinPred::Type op);
    // Another pair of fields of the same two tables.
    void ReInitialize(QueryEnv& env, const DBFieldSpec& outerSpec, const DBFieldSpec& innerSpec);

    Cursor* GetCursor() override { return &mCursor; }
    bool Setup(Task& task, DBError& err) override;
    // The inner records matched by the outer row's values (of every repetition holding
    // data unless mSingleRepetition).
    bool Reset(Task& task, DBError& err) override;
    bool Next(Task& task, DBError& err) override;
    void Teardown() override;

    // Joins the outer value at mOuterSpec's repetition into mHits; whether it had a value.
    bool JoinAllValues(Task& task);
    // The nearest record for the current outer row: type 1 the next lower value, any other
    // the next higher; among the candidates when given. rid is the smallest record id of
    // the nearest entry that has one.
    bool LookupValues(uint8_t type, const DBAbstractRidList* candidates, HBSerialKey<9>& rid, Task& task);

    uint16_t mOuterCursorIndex;
    bool mSingleRepetition = false;
    DBFieldSpec mOuterSpec;
    DBField mOuterField;
    DBJoinPred::Type mJoinOp = DBJoinPred::kEqual;
    DBFieldSpec mInnerSpec;
    DBField mInnerField;
    DBIndexSetPtr mIndexSet;
    DBIndexCursor mIndexCursor;
    Cursor mCursor;
    DBTableProxy* mInnerProxy;  // not owned
    HBTempPosition mTempPosition;
    DBRidList mScratch;
    DBRidList mHits;
    DBRidListIter mHitIter;
    DBIndexRange mRange;
    Locale mLocale;
    DBData mJoinValue;
    HBKey<255> mLastKey{std::in_place, 0};

    // The ids of an exact probe's entry of at most this many records are read from the index
    // into memory instead of being copied into mHits; a second value of the same row moves
    // them into mHits first.
    static constexpr size_t kMemoryHits = 256;
    std::vector<uint64_t> mMemoryHits;
    // The place and reader the exact probes read entries with, kept from probe to probe.
    DBEntryProbe mProbe;
    size_t mMemoryAt = 0;
    bool mHitsInMemory = false;
    bool mMayKeepInMemory = false;

private:
    // The exact probe of the range's key, its ids into memory or (a long entry) into mHits.
    void ProbeIntoMemory(Task& task);
    void SpillMemoryHits();
    // One value's key joined into the row's hits under the operator (a key the row joined
    // just before adds nothing).
    void JoinKey(const HBAbstractKey& key, Task& task);
    // The outer row's cursor, or null.
    const Cursor* OuterCursor() const;
    // The inner index set on the index cursor, stepping entry by entry over values.
    void AttachIndex();
    // The inner field's index language for text, else the file's.
    void ChooseLocale();
    // The key of the iterator's current value for the inner field.
    void ValueKey(const TextIterator& values, HBAbstractKey& key) const;
};

}  // namespace ZRB
}  // namespace Quarn
