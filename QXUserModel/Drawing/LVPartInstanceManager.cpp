// Part instances of list and table views. A fill walks the found set one record at a
// time and finds the group breaks between neighbours from their sort-tree groups: two
// records share the group of a level when their bin paths at that level agree, and the
// break between them is the outermost level whose groups differ.
#include "QXUserModel/Drawing/LVPartInstanceManager.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

// A part option of sub-summaries left out of table views.
constexpr uint16_t kNotInTableView = 0x0800;

// KBegin, KEnd and KUnknown mark positions rather than records, so a cursor resting on one of them
// has to step before there is a record to lay out.
bool IsRecordKey(const HBSerialKey<9>& key) { return key != KBegin && key != KEnd && key != KUnknown; }

// The found set's sort order takes part when it is sorted.
bool IsSortedSet(const DBRowSet* set) { return set && set->IsSorted() && set->GetRowOrder() != DBRowSet::kUnsorted; }

}  // namespace

// ---- the view's manager ----

void DataEntryView::PartInstanceManagerDeleter::operator()(LVPartInstanceManager* manager) const { delete manager; }

LVPartInstanceManager* DataEntryView::CreatePartInstanceManager() const {
    // Every view is a window.
    auto* window = dynamic_cast<QXWindowModel*>(const_cast<DataEntryView*>(this));
    // The cast goes sideways from the view to the window and gives null when the object is not
    // one; callers then get no manager.
    return window ? new LVPartInstanceManager(*window) : nullptr;
}

// Makes the manager on first use and keeps it for the view. Asking while in form view destroys it
// together with its instances, so a pointer obtained earlier must not be kept across a change of
// view style.
LVPartInstanceManager* DataEntryView::GetPartInstanceManager() const {
    if (mViewStyle == kFormView) {
        mPartInstanceManager.reset();
        return nullptr;
    }
    if (!mPartInstanceManager) mPartInstanceManager.reset(CreatePartInstanceManager());
    return mPartInstanceManager.get();
}

// ---- descriptions ----

LayoutPart::PartType LVPartInstanceDescription::GetType(const LayoutPartListIter& parts) const {
    if (!parts.GetList() || !parts.IsValidIndex(mPartIndex)) return LayoutPart::kNoPart;
    return parts[mPartIndex].GetType();
}

// The body takes its height from the part list's mBodyHeight, the other parts from their own
// stored size. A missing list or a bad index ends up as one unit, as does a part of size 0.
Coord LVPartInstanceDescription::GetAdjustedPartSize(const LayoutPartListIter& parts) const {
    float size = 0;
    if (parts.GetList() && parts.IsValidIndex(mPartIndex)) {
        const LayoutPart& part = parts[mPartIndex];
        size = part.GetType() == LayoutPart::kBody ? parts.GetList()->mBodyHeight.mValue : float(part.mDef.mSize);
    }
    // NaN and anything below a unit take one unit, so that no instance is empty.
    if (!(size >= Coord::kOne.mValue)) size = Coord::kOne.mValue;
    return Coord(size);
}

// Tests the current row before moving, so a cursor already on the key stays where it is. The
// search only goes forward; when it fails, the cursor has run to the end of its rows.
bool LVPartInstanceDescription::GetNextMatchingRow(DBCursor& cursor) const {
    while (cursor.GetRowKey() != mKey)
        if (!cursor.GetNext()) return false;
    return true;
}

// ---- the manager ----

LVPartInstanceManager::LVPartInstanceManager(QXWindowModel& window) : mWindow(window) {
    // -1 means that no part or level is mapped. The tables stay like this until
    // RebuildPartIndexMap fills them, and AddSummary then adds nothing.
    for (int i = 0; i < kMaxTableEntries; ++i)
        for (int k = 0; k < 2; ++k) mSummaryLevelByPart[i][k] = mSummaryPartByLevel[i][k] = -1;
}

LVPartInstanceManager::~LVPartInstanceManager() {
    // The lists hold plain pointers that this manager owns, so each list has to be emptied through
    // ClearPartInstanceList. A description may sit in only one of them, or it would be deleted
    // twice.
    ClearPartInstanceList(mPartInstances);
    ClearPartInstanceList(mPartInstancesAbove);
    ClearPartInstanceList(mPartInstancesBelow);
}

void LVPartInstanceManager::ClearPartInstanceList(LVPartInstanceList& list) {
    for (LVPartInstanceDescription* description : list) delete description;
    list.clear();
}

short LVPartInstanceManager::GetSummaryLevel(short part, int kind) const {
    if (part < 0 || part >= kMaxTableEntries || kind < 0 || kind > 1) return -1;
    return mSummaryLevelByPart[part][kind];
}

short LVPartInstanceManager::GetSummaryPart(int level, int kind) const {
    if (level < 0 || level >= kMaxTableEntries || kind < 0 || kind > 1) return -1;
    return mSummaryPartByLevel[level][kind];
}

// Maps sub-summary parts to sort levels and back, for the current layout and sort order. Fills and
// GetMaxRecordSize read the result, so this has to run again after either changes and before the
// next fill. With an unsorted set the tables keep their -1 entries and the summary height stays
// zero.
void LVPartInstanceManager::RebuildPartIndexMap() {
    mSummaryHeight = Coord::kZero;
    mLowestSummaryLevel = -1;
    for (int i = 0; i < kMaxTableEntries; ++i)
        for (int k = 0; k < 2; ++k) mSummaryLevelByPart[i][k] = mSummaryPartByLevel[i][k] = -1;
    const LayoutPartListIter parts = mWindow.GetLayout().GetPartList();
    const DBRowSet* set = mWindow.GetDataEntryModel().GetRowSet();
    if (!parts.GetList() || !IsSortedSet(set)) return;
    const bool table = mWindow.GetViewStyle() == DataEntryView::kTableView;
    // Parts past the table size are not mapped, which keeps the index i inside both tables.
    const short count = std::min<short>(parts.GetList()->GetPartCount(), short(kMaxTableEntries));
    for (short i = 0; i < count; ++i) {
        const LayoutPart& part = parts[i];
        const int type = part.GetType();
        if (type != LayoutPart::kLeadingSubSummary && type != LayoutPart::kTrailingSubSummary) continue;
        if (table && (part.mDef.mPartFlags & kNotInTableView)) continue;
        HBKey<15> breakKey;
        part.GetBreakKey(breakKey);
        DBFieldSpec field;
        field.Set(breakKey);
        // The part's break field is looked up in the sort order. Level 0 means that the set is not
        // sorted by that field, so the part is left out.
        const uint16_t level = set->GetSortSpec().FindEntryLevel(field);
        if (level == 0 || level >= kMaxTableEntries) continue;
        const int kind = type == LayoutPart::kLeadingSubSummary ? 0 : 1;
        mSummaryLevelByPart[i][kind] = short(level);
        // If two parts of one kind break on the same field, the later one in the layout replaces
        // the earlier one here and is the one laid out.
        mSummaryPartByLevel[level][kind] = i;
        if (part.mDef.mSize > 0) mSummaryHeight += Coord(float(part.mDef.mSize));
        // Levels are numbered from the inside out, so the lowest mapped level is the innermost
        // group that has a sub-summary. The fill loops stop there.
        if (mLowestSummaryLevel == -1 || short(level) < mLowestSummaryLevel) mLowestSummaryLevel = short(level);
    }
}

// Room for a body with all mapped sub-summaries around it. Grand summaries are not counted.
Coord LVPartInstanceManager::GetMaxRecordSize() const {
    Coord size = mWindow.GetLayout().GetBodyHeight();
    if (IsSortedSet(mWindow.GetDataEntryModel().GetRowSet())) size += mSummaryHeight;
    return size;
}

// One fill: the records from a start row in one direction, each with its leading
// sub-summaries, body and trailing sub-summaries, until the budget is used up.
class LVPartInstanceManager::Filler {
public:
    Filler(LVPartInstanceManager& manager, LVPartInstanceList& list, Coord budget, bool forward)
        : mManager(manager), mList(list), mBudget(budget), mForward(forward),
          mParts(manager.mWindow.GetLayout().GetPartList()) {
        // The list is recognised by its address: only the shown list and the one above it take
        // grand summaries. The list below and a caller's own scratch list get none.
        mGrands = &list == &manager.mPartInstances || &list == &manager.mPartInstancesAbove;
        if (mParts.GetList()) {
            mBody = mParts.FindPart(LayoutPart::kBody);
            mLeadingGrand = mParts.FindPart(LayoutPart::kLeadingGrandSummary);
            mTrailingGrand = mParts.FindPart(LayoutPart::kTrailingGrandSummary);
        }
    }

    // Returns what is left of the budget, which is negative when the last record overshot it.
    // Without a cursor the budget comes back untouched, which AddPartInstances reads as nothing
    // added.
    Coord Run(const DBRow& start, bool includeStart) {
        DBCursor* top = mManager.mWindow.GetTopCursor();
        if (!top) return mBudget;
        std::unique_ptr<DBCursor> cursor = top->MakeCursor();
        if (!cursor) return mBudget;
        cursor->Set(start);
        const DBRowSet* set = cursor->GetRowSet().Get();
        // Unless the set is sorted and a sub-summary is mapped, mLevels and mLowest stay 0. No bin
        // paths are then read, Break answers 0 and the sub-summary loops do not run.
        if (IsSortedSet(set) && mManager.mLowestSummaryLevel > 0) {
            mLevels = unsigned(std::min<size_t>(set->GetSortSpec().mVector.size(), kMaxTableEntries - 1));
            mLowest = unsigned(mManager.mLowestSummaryLevel);
        }
        // A start on a marker key first steps into the set in the direction of the walk. If there
        // is no record that way, only the grand summaries can be added.
        if (!IsRecordKey(cursor->GetRowKey()) && !(mForward ? cursor->GetNext() : cursor->GetPrev())) {
            // An empty set shows its grand summaries alone.
            if (mForward) {
                mManager.mCurrentRow = 0;
                Add(mLeadingGrand, DBRow::MakeKey(KBegin), mGrands);
                Add(mTrailingGrand, DBRow::MakeKey(KEnd), mGrands);
            } else {
                Add(mLeadingGrand, DBRow::MakeKey(KBegin), mGrands);
            }
            return mBudget;
        }
        mManager.mCurrentRow = cursor->GetRowOffset();
        // KUnknown matches no record, so nothing is skipped. A start record that is to be left out
        // is still walked, because its break toward the next record is needed for that record's
        // summaries.
        const HBSerialKey<9> skip = includeStart ? HBSerialKey<9>(DBRow::MakeKey(KUnknown)) : cursor->GetRowKey();

        // The break on the far side of the start record, from its neighbour there.
        std::vector<HBKey<255>> current, neighbour;
        Paths(*cursor, current);
        unsigned farBreak = mLevels;
        {
            std::unique_ptr<DBCursor> peek = cursor->MakeCursor();
            peek->Set(cursor->GetRow());
            if (mForward ? peek->GetPrev() : peek->GetNext()) {
                Paths(*peek, neighbour);
                farBreak = Break(current, neighbour);
            } else {
                // One above the highest sort level, which IsEdge recognises. With two sort levels
                // the edge is 3, and AddRecord cuts it back to 2 when it picks sub-summaries.
                farBreak = mLevels + 1;  // the set's edge
            }
        }
        // With one sort level and groups A, A, B, a forward walk sees the break pairs (2, 0), (0,
        // 1) and (1, 2). The first record therefore gets the leading summaries and its body, the
        // second its body and the trailing sub-summary of A, the third both sub-summaries of B and
        // the trailing grand summary.
        for (;;) {
            const HBSerialKey<9> key = cursor->GetRowKey();
            // The break on the near side, toward the next record of the walk.
            std::unique_ptr<DBCursor> next = cursor->MakeCursor();
            next->Set(cursor->GetRow());
            const bool more = mForward ? next->GetNext() : next->GetPrev();
            unsigned nearBreak = mLevels + 1;
            if (more) {
                Paths(*next, neighbour);
                nearBreak = Break(current, neighbour);
            }
            if (key != skip) {
                // AddRecord wants the break above the record first and the one below second.
                // Walking backward, the near side is the one above, so the two change places.
                if (mForward) AddRecord(key, farBreak, nearBreak);
                else AddRecord(key, nearBreak, farBreak);
            }
            // The budget is tested only after a whole record, so a record is not cut in the middle
            // and even a zero budget lays out the first one.
            if (!more || !(mBudget > Coord::kZero)) break;
            cursor = std::move(next);
            mManager.mCurrentRow += mForward ? 1 : -1;
            if (mManager.mCurrentRow < 0) mManager.mCurrentRow = 0;
            // The next record's paths were just read into neighbour, and the break between the two
            // is the same seen from either side, so both are carried over instead of being worked
            // out again. neighbour is overwritten before it is read again.
            current.swap(neighbour);
            farBreak = nearBreak;
        }
        return mBudget;
    }

private:
    // A break level beyond every sort level: the set's edge, where the grand summaries
    // go and every group starts or ends.
    bool IsEdge(unsigned level) const { return level > mLevels; }

    // Level n is stored at index n - 1. Break relies on both vectors having been filled for the
    // same mLevels.
    void Paths(const DBCursor& cursor, std::vector<HBKey<255>>& out) const {
        out.resize(mLevels);
        for (unsigned level = 1; level <= mLevels; ++level) cursor.GetBinPath((unsigned short)level, out[level - 1]);
    }

    // Searches from the outermost level inward and answers the first that differs, or 0 when the
    // records share every group. If levels 1 and 2 of three differ, the answer is 2, and the
    // groups of levels 2 and 1 both end there.
    unsigned Break(const std::vector<HBKey<255>>& a, const std::vector<HBKey<255>>& b) const {
        for (unsigned level = mLevels; level >= 1; --level)
            if (!(a[level - 1] == b[level - 1])) return level;
        return 0;
    }

    // The new description belongs to the list from here on. Backward fills put it at the front, so
    // the list reads top to bottom whichever way it was filled. mCurrentRow must already be the
    // record's row, since it is copied into the description.
    void Add(short part, const HBSerialKey<9>& key, bool allowed) {
        if (part < 0 || !allowed) return;
        auto* description = new LVPartInstanceDescription(part, key, mManager.mCurrentRow);
        if (mForward) mList.push_back(description);
        else mList.push_front(description);
        mBudget -= description->GetAdjustedPartSize(mParts);
    }

    void AddSummary(unsigned level, int kind, const HBSerialKey<9>& key) {
        if (level >= 1 && level < kMaxTableEntries) Add(mManager.mSummaryPartByLevel[level][kind], key, true);
    }

    // The record's instances, top to bottom: the leading grand summary at the set's
    // start, the leading sub-summaries of the groups it starts (outermost first), its
    // body, the trailing sub-summaries of the groups it ends (innermost first) and, filling
    // forward, the trailing grand summary at the set's end.
    void AddRecord(const HBSerialKey<9>& key, unsigned above, unsigned below) {
        // An edge break lies one above the last level and is cut back to it, so at the set's edge
        // every mapped level gets its sub-summary.
        const unsigned leading = std::min(above, mLevels), trailing = std::min(below, mLevels);
        if (mForward) {
            if (IsEdge(above)) Add(mLeadingGrand, key, mGrands);
            // Runs from the outermost broken level down to the lowest mapped one: with a break of
            // 3 and mLowest 1 it adds levels 3, 2, 1. The test of mLowest is essential, because an
            // unsigned level is always >= 0 and the loop would not end when nothing is mapped.
            for (unsigned level = leading; mLowest && level >= mLowest; --level) AddSummary(level, 0, key);
            Add(mBody, key, true);
            for (unsigned level = mLowest; mLowest && level <= trailing; ++level) AddSummary(level, 1, key);
            if (IsEdge(below)) Add(mTrailingGrand, key, mGrands);
        } else {
            // The same record built from its bottom up. Each part goes in front of the one before,
            // so the trailing sub-summaries are added outermost first and end up innermost first
            // below the body.
            for (unsigned level = trailing; mLowest && level >= mLowest; --level) AddSummary(level, 1, key);
            Add(mBody, key, true);
            for (unsigned level = mLowest; mLowest && level <= leading; ++level) AddSummary(level, 0, key);
            if (IsEdge(above)) Add(mLeadingGrand, key, mGrands);
        }
    }

    LVPartInstanceManager& mManager;
    LVPartInstanceList& mList;
    // What is still to be filled; it falls with each added instance and may drop below zero.
    Coord mBudget;
    bool mForward;
    bool mGrands = false;
    LayoutPartListIter mParts;
    short mBody = -1, mLeadingGrand = -1, mTrailingGrand = -1;
    unsigned mLevels = 0;  // sort levels with sub-summaries taking part; 0 none
    // The innermost level with a sub-summary, or 0 when none take part, which the loops in
    // AddRecord use as their switch.
    unsigned mLowest = 0;
};

// Answers the height really added, which can exceed the budget because records are added whole. A
// budget of 100 with records of 40 leaves -20 after the third, so the answer is 120.
Coord LVPartInstanceManager::AddPartInstances(LVPartInstanceList& list, const DBRow& row, const Coord& budget,
                                              bool forward, bool includeStart) {
    Filler filler(*this, list, budget, forward);
    const Coord left = filler.Run(row, includeStart);
    const Coord added = budget - left;
    return added > Coord::kZero ? added : Coord::kZero;
}

// The lists above and below were built outward from the rows shown before, so they are dropped as
// well; IsRowNearby fills them again when it needs them.
void LVPartInstanceManager::RebuildPartInstanceList(const DBRow& row, const Coord& budget, bool forward) {
    ClearPartInstanceList(mPartInstances);
    ClearPartInstanceList(mPartInstancesAbove);
    ClearPartInstanceList(mPartInstancesBelow);
    mListHeight = AddPartInstances(mPartInstances, row, budget, forward, true);
}

// Moves the descriptions into the shown list, at its end or its start. The source is emptied
// without deleting anything, because the shown list now owns them. The height is taken from the
// caller and must be that of the moved instances. Passing the shown list itself does nothing.
void LVPartInstanceManager::AppendPartInstanceList(LVPartInstanceList& list, const Coord& height, bool after) {
    if (&list == &mPartInstances) return;
    if (after) mPartInstances.insert(mPartInstances.end(), list.begin(), list.end());
    else mPartInstances.insert(mPartInstances.begin(), list.begin(), list.end());
    list.clear();
    mListHeight += height;
}

// The record of the first shown instance, or the begin marker with row 0 when nothing is laid out.
DBRow LVPartInstanceManager::GetTopRow() const {
    if (mPartInstances.empty()) return DBRow(DBRow::MakeKey(KBegin), 0);
    return DBRow(mPartInstances.front()->mKey, mPartInstances.front()->mRow);
}

DBRow LVPartInstanceManager::GetBottomRow() const {
    if (mPartInstances.empty()) return DBRow(DBRow::MakeKey(KEnd), 0);
    return DBRow(mPartInstances.back()->mKey, mPartInstances.back()->mRow);
}

namespace {

// The list's instances in walking order: the list above the shown one is read from its
// bottom up.
template <typename Visit>
void Walk(const LVPartInstanceList& list, bool bottomUp, Visit visit) {
    // The visitor ends the walk by returning false.
    if (bottomUp) {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (!visit(**it)) return;
    } else {
        for (const LVPartInstanceDescription* description : list)
            if (!visit(*description)) return;
    }
}

}  // namespace

// Without a part the record's body is looked for and the leading grand summary cannot match,
// though its height still counts in the offset.
bool LVPartInstanceManager::FindOffsetFromRowKey(const HBSerialKey<9>& key, Coord& offset, const short* part,
                                                 bool toBottom) const {
    short body = mWindow.GetLayout().GetPartList().GetList()
                     ? mWindow.GetLayout().GetPartList().FindPart(LayoutPart::kBody)
                     : short(-1);
    return FindOffsetFromRowKey(mPartInstances, key, offset, part ? part : &body, toBottom, part != nullptr,
                                nullptr);
}

// Adds up instance heights until the key, and the part if one is given, is met. With a leading
// grand summary of 20 and bodies of 40, the second record's body gives offset 60, or 100 with
// toBottom, and height 40. When nothing matches, offset is the height of the whole list without
// the trailing grand summary, which IsRowNearby builds on.
bool LVPartInstanceManager::FindOffsetFromRowKey(const LVPartInstanceList& list, const HBSerialKey<9>& key,
                                                 Coord& offset, const short* part, bool toBottom, bool includeGrand,
                                                 Coord* height) const {
    const LayoutPartListIter parts = mWindow.GetLayout().GetPartList();
    offset = Coord::kZero;
    if (height) *height = Coord::kZero;
    float y = 0, recordStart = 0;
    bool found = false, havePrevious = false;
    HBSerialKey<9> previous = DBRow::MakeKey(KUnknown);
    Walk(list, &list == &mPartInstancesAbove, [&](const LVPartInstanceDescription& instance) {
        const LayoutPart::PartType type = instance.GetType(parts);
        const float size = instance.GetAdjustedPartSize(parts).mValue;
        if (type == LayoutPart::kLeadingGrandSummary && !includeGrand) {
            y += size;
            return true;
        }
        if (!havePrevious || instance.mKey != previous) {
            // Instances of one record are neighbours in the list, so a change of key marks the end
            // of the record. Reached only when height was asked for, since otherwise the walk ends
            // at the match.
            if (found) return false;
            recordStart = y;
        }
        previous = instance.mKey;
        havePrevious = true;
        if (!found && instance.mKey == key && (!part || *part == instance.mPartIndex)) {
            found = true;
            offset = Coord(toBottom ? y + size : y);
            if (!height) return false;
        }
        if (type != LayoutPart::kTrailingGrandSummary) y += size;
        return true;
    });
    if (!found) {
        offset = Coord(y);
        return false;
    }
    if (height) *height = Coord(y - recordStart);
    return true;
}

bool LVPartInstanceManager::FindRowFromOffset(const Coord& offset, Coord& delta, DBRow& row) const {
    Coord partOffset;
    return FindRowFromOffset(mPartInstances, offset, delta, partOffset, row);
}

// Finds the record whose span covers the offset. delta is the distance into it from its top,
// partOffset the height of the record walked. With a leading grand summary of 20 and bodies of 40,
// offset 70 falls in the second record, with delta 10 and partOffset 40.
bool LVPartInstanceManager::FindRowFromOffset(const LVPartInstanceList& list, const Coord& offset, Coord& delta,
                                              Coord& partOffset, DBRow& row) const {
    const LayoutPartListIter parts = mWindow.GetLayout().GetPartList();
    const bool bottomUp = &list == &mPartInstancesAbove;
    float y = 0, recordStart = 0;
    bool have = false, reached = false;
    HBSerialKey<9> recordKey = DBRow::MakeKey(KBegin);
    long long recordRow = 0;
    Walk(list, bottomUp, [&](const LVPartInstanceDescription& instance) {
        const LayoutPart::PartType type = instance.GetType(parts);
        if (type == LayoutPart::kTrailingGrandSummary) return false;
        const bool grand = type == LayoutPart::kLeadingGrandSummary;
        // The leading grand summary carries the first record's key, so it is given the begin
        // marker here to count as a row of its own, numbered 0.
        const HBSerialKey<9> key = grand ? HBSerialKey<9>(DBRow::MakeKey(KBegin)) : instance.mKey;
        if (!have || key != recordKey) {
            // A new record starts and the previous one already reached past the offset, so that
            // one is the answer and its values must stay as they are.
            if (have && y > offset.mValue) return false;
            recordKey = key;
            recordRow = grand ? 0 : instance.mRow;
            recordStart = y;
            have = true;
        }
        y += instance.GetAdjustedPartSize(parts).mValue;
        if (y > offset.mValue) reached = true;
        return true;
    });
    row = DBRow(recordKey, recordRow);
    // Going up, y has already reached the top of the record found, so the distance is measured
    // back from there.
    delta = Coord(bottomUp ? y - offset.mValue : offset.mValue - recordStart);
    partOffset = Coord(recordKey == KBegin ? 0.0f : y - recordStart);
    if (reached) return true;
    const DBRowSet* set = mWindow.GetDataEntryModel().GetRowSet();
    const long long count = set ? set->GetRowCount() : 0;
    // The offset lies past the instances. The last record walked still stands as the answer, but
    // counts as a hit only at an end of the set; elsewhere more records would have to be laid out.
    return recordRow == count || recordRow <= 1;
}

// Looks for the record in the list above, the shown list or the list below, filling the outer two
// on demand, and measures its offset from the top of the shown list. The answer is false when the
// record lies beyond what was laid out, and the offset then only tells how far that reached.
bool LVPartInstanceManager::IsRowNearby(const DBCursor& record, Coord& offset, const short* part) {
    const DBRowSet* set = record.GetRowSet().Get();
    if (!set || set->GetRowCount() <= 0) {
        offset = mWindow.GetLayout().GetLeadingGrandSumHeight();
        return true;
    }
    // Built as far as the bottom of the shown area, and always at least a little.
    const CoordRect bounds = mWindow.GetScrollableViewBounds();
    const float bottom = bounds.Bottom().mValue;
    // A bottom that is not finite, or not above 1, gives a budget of 1, and a huge one is held at
    // 1e9.
    Coord budget(std::isfinite(bottom) && bottom > 1 ? std::min(bottom, 1e9f) : 1.0f);
    DBCursor* top = mWindow.GetTopCursor();
    const long long topRow = top ? top->GetRowOffset() : 0;
    const long long row = record.GetRowOffset();
    const LayoutPartListIter parts = mWindow.GetLayout().GetPartList();
    const short body = parts.GetList() ? parts.FindPart(LayoutPart::kBody) : short(-1);
    if (top && row > 0 && row < topRow) {
        if (mPartInstancesAbove.empty()) AddPartInstances(mPartInstancesAbove, top->GetRow(), budget, false, false);
        Coord found;
        const bool there = FindOffsetFromRowKey(mPartInstancesAbove, record.GetRowKey(), found, part ? part : &body,
                                                true, true, nullptr);
        // The list above is walked upward, so the bottom of an instance in walking order is its
        // top on screen. The second record up, with bodies of 40, is found at 80 and lies at -80.
        offset = -found;
        return there;
    }
    Coord shown;
    if (FindOffsetFromRowKey(mPartInstances, record.GetRowKey(), shown, part, false, true, nullptr)) {
        offset = shown;
        return true;
    }
    // The list below starts after the bottom record's instances.
    if (mPartInstancesBelow.empty() && !mPartInstances.empty())
        AddPartInstances(mPartInstancesBelow, GetBottomRow(), budget, true, false);
    Coord below;
    const bool there =
        FindOffsetFromRowKey(mPartInstancesBelow, record.GetRowKey(), below, part, false, true, nullptr);
    // After the failed search, shown holds the height of the shown list, to which the distance
    // into the list below is added: 300 shown and 80 below give 380.
    offset = shown + below;
    return there;
}

// A body belongs to any real record and needs no search. Other parts are looked up among the shown
// instances first, and only a record not found there is laid out for the purpose.
bool LVPartInstanceManager::IsPartOfRow(const HBSerialKey<9>& key, short part) {
    const LayoutPartListIter parts = mWindow.GetLayout().GetPartList();
    if (IsRecordKey(key) && parts.GetList() && parts.IsValidIndex(part) && parts[part].GetType() == LayoutPart::kBody)
        return true;
    auto search = [&](const LVPartInstanceList& list, bool& decided) {
        bool sawKey = false;
        for (const LVPartInstanceDescription* instance : list) {
            if (instance->mKey != key) continue;
            if (instance->mPartIndex == part) {
                decided = true;
                return true;
            }
            sawKey = true;
        }
        // Having met the key without the part is also an answer: the record is laid out there and
        // does not have the part. Only an unseen key leaves the question open.
        decided = sawKey;
        return false;
    };
    bool decided = false;
    const bool shown = search(mPartInstances, decided);
    if (decided) return shown;
    LVPartInstanceList scratch;
    // Lays the record out in a local list, which leaves the shown ones alone. The row number 1
    // does not matter to the outcome, since search compares keys and part indexes only.
    AddPartInstances(scratch, DBRow(key, 1), GetMaxRecordSize(), true, true);
    const bool laidOut = search(scratch, decided);
    // The local list does not free what its pointers refer to, so this has to happen before
    // returning.
    ClearPartInstanceList(scratch);
    return laidOut;
}

}  // namespace Quarn
