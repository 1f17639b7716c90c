#pragma once
// The bands a list or table view shows around its visible records: for each record the
// leading sub-summaries of the groups it starts, its body and the trailing sub-summaries
// of the groups it ends, with the grand summaries at either end of the found set. Only
// the instances near the records shown are kept; scrolling, drawing and hit testing ask
// them which record lies at an offset and where a record lies.
//
// A record's instances are kept together: a fill that stops early stops between records,
// so a fill from the next record never leaves out the sub-summaries of the one before.

#include <cstdint>
#include <deque>

#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKey.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class DBCursor;
class QXWindowModel;

struct LVPartInstanceDescription {
    LVPartInstanceDescription(short part, const HBSerialKey<9>& key, long long row)
        : mPartIndex(part), mKey(key), mRow(row) {}

    // The part's type; kNoPart when the index is not one of the list's.
    LayoutPart::PartType GetType(const LayoutPartListIter& parts) const;
    // The room the instance takes: the body's height for the body, else the part's,
    // never less than one unit.
    Coord GetAdjustedPartSize(const LayoutPartListIter& parts) const;
    // Steps the cursor on until it stands on the instance's record; false when the set
    // ends first.
    bool GetNextMatchingRow(DBCursor& cursor) const;

    short mPartIndex;
    HBSerialKey<9> mKey;
    long long mRow;
};

using LVPartInstanceList = std::deque<LVPartInstanceDescription*>;

class LVPartInstanceManager {
public:
    // Part indexes and sort levels the tables hold; higher ones are ignored.
    static constexpr int kMaxTableEntries = 256;

    explicit LVPartInstanceManager(QXWindowModel& window);
    LVPartInstanceManager(const LVPartInstanceManager&) = delete;
    LVPartInstanceManager& operator=(const LVPartInstanceManager&) = delete;
    ~LVPartInstanceManager();

    // Recomputes which sub-summary parts are shown at which sort level; after a layout
    // or sort change, before filling.
    void RebuildPartIndexMap();
    // The body's height, with every sub-summary shown when the found set is sorted.
    Coord GetMaxRecordSize() const;

    // Fills list from row until budget is used up, forward or backward, with the row's
    // own instances or after (before) them; the height added.
    Coord AddPartInstances(LVPartInstanceList& list, const DBRow& row, const Coord& budget, bool forward,
                           bool includeStart);
    void RebuildPartInstanceList(const DBRow& row, const Coord& budget, bool forward);
    // Moves the other list's instances after (or before) the shown ones.
    void AppendPartInstanceList(LVPartInstanceList& list, const Coord& height, bool after);
    static void ClearPartInstanceList(LVPartInstanceList& list);

    DBRow GetTopRow() const;
    DBRow GetBottomRow() const;

    // The offset of a record's part (the body when none is asked for) in the shown list,
    // its bottom with toBottom; false and the list's height when it is not there.
    bool FindOffsetFromRowKey(const HBSerialKey<9>& key, Coord& offset, const short* part, bool toBottom) const;
    // The same on any list: includeGrand lets the leading grand summary match the key;
    // height, when given, receives the height of the record's instances.
    bool FindOffsetFromRowKey(const LVPartInstanceList& list, const HBSerialKey<9>& key, Coord& offset,
                              const short* part, bool toBottom, bool includeGrand, Coord* height) const;
    // The record at an offset of the shown list and the offset's delta into it.
    bool FindRowFromOffset(const Coord& offset, Coord& delta, DBRow& row) const;
    bool FindRowFromOffset(const LVPartInstanceList& list, const Coord& offset, Coord& delta, Coord& partOffset,
                           DBRow& row) const;
    // Where the record lies relative to the shown list, filling the lists above and
    // below on demand; false when it is not near.
    bool IsRowNearby(const DBCursor& record, Coord& offset, const short* part);
    // Whether the part has an instance for the record.
    bool IsPartOfRow(const HBSerialKey<9>& key, short part);

    const LVPartInstanceList& GetPartInstances() const { return mPartInstances; }
    const LVPartInstanceList& GetPartInstancesAbove() const { return mPartInstancesAbove; }
    const LVPartInstanceList& GetPartInstancesBelow() const { return mPartInstancesBelow; }
    Coord GetListHeight() const { return mListHeight; }
    short GetLowestSummaryLevel() const { return mLowestSummaryLevel; }
    Coord GetSummaryHeight() const { return mSummaryHeight; }
    // The sort level of a sub-summary part (-1 none) and the part of a level and kind
    // (0 leading, 1 trailing; -1 none).
    short GetSummaryLevel(short part, int kind) const;
    short GetSummaryPart(int level, int kind) const;

private:
    class Filler;
    friend class Filler;

    QXWindowModel& mWindow;
    LVPartInstanceList mPartInstances;
    LVPartInstanceList mPartInstancesAbove;
    LVPartInstanceList mPartInstancesBelow;
    Coord mListHeight = Coord::kZero;
    short mLowestSummaryLevel = -1;
    Coord mSummaryHeight = Coord::kZero;
    short mSummaryLevelByPart[kMaxTableEntries][2];
    short mSummaryPartByLevel[kMaxTableEntries][2];
    long long mCurrentRow = 0;
};

}  // namespace Quarn
