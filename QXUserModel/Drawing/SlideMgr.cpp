/*
 * Keeps two sorted lists of records, one per direction, works out from them how far each sliding
 * record moves left or up, and applies the result to rectangles. The calls build on one another:
 * ShrinkUpdate fills the lists, CalcSlideDeltas writes mDelta into the records and sets
 * mPartShrinkage, and ApplySliding or ApplyShrinkage then finds a record by rebuilding its key
 * from the unmoved rectangle. Binary search and the delta walks both rely on the lists staying in
 * edge order. While mContainerDepth is above zero nothing is registered or looked up, and the
 * deltas last stored in mLastDeltaH and mLastDeltaV are used instead.
 */
#include "QXUserModel/Drawing/SlideMgr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "QXLayout/Objects/LayoutObject.h"

namespace Quarn {

namespace {

// Slack of the vertical walk: a record whose bottom lies up to 4 below an object's top still
// counts as above it, and a sideways overlap of less than 4 does not count.
constexpr float kTolerance = 4.0f;
// Slack of the horizontal walk: a record whose right edge lies less than 8 past an object's left
// still counts as left of it.
constexpr float kHorizTolerance = 8.0f;

// Both lists are ordered by their own pair of edges.
int CompareEdges(const SlideRecKey& a, const SlideRecKey& b, bool vertical) {
    // The list's own direction is compared first and the other edge breaks ties. Object index and
    // repetition take no part, so different objects can compare equal; GetIndex sorts those out.
    const int32_t a1 = vertical ? a.mBottom : a.mRight, b1 = vertical ? b.mBottom : b.mRight;
    const int32_t a2 = vertical ? a.mRight : a.mBottom, b2 = vertical ? b.mRight : b.mBottom;
    if (a1 != b1) return a1 < b1 ? -1 : 1;
    if (a2 != b2) return a2 < b2 ? -1 : 1;
    return 0;
}

bool SameEdges(const SlideRecKey& a, const SlideRecKey& b) { return a.mBottom == b.mBottom && a.mRight == b.mRight; }

int RepetitionCount(const LayoutObject& object) {
    if (object.objType != LayoutObject::kField) return 1;
    // The sign carries the direction of the repetitions, so only the magnitude is a count; 0 is
    // treated as 1.
    const int reps = std::abs(int(object.GetNumOfReps()));
    return reps < 1 ? 1 : reps;
}

// Returns a reference, so an assignment through it changes whichever rectangle the object is
// currently using.
CoordRect& RectInEffect(LayoutObject& object) {
    return (object.volatileFlags & LayoutObject::kVolatileDisplayRect) ? object.mDisplayRect : object.mBoundsRect;
}

// Must round the same way as ShrinkUpdate, because a key that differs by one unit finds no record.
SlideRecKey KeyFor(const CoordRect& rect, const CoordPoint& origin, short objIndex, short repetition) {
    SlideRecKey key;
    key.mBottom = SlideMgr::RoundEdge((rect.Bottom() - origin.mY).mValue);
    key.mRight = SlideMgr::RoundEdge((rect.Right() - origin.mX).mValue);
    key.mObjIndex = objIndex;
    key.mRepetition = repetition;
    return key;
}

}  // namespace

int32_t SlideMgr::RoundEdge(float value) {
    // NaN fails both range checks below and would reach the integer cast, where the result is
    // undefined.
    if (std::isnan(value)) return 0;
    // Rounding in double keeps the 32-bit limits exact. 2.5 becomes 3, -2.5 becomes -3, and 3e9 is
    // clamped to INT32_MAX.
    const double rounded = std::round(double(value));  // half away from zero
    if (rounded <= -2147483648.0) return INT32_MIN;
    if (rounded >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(rounded);
}

void SlideMgr::Reset() {
    mHorizItems.clear();
    mVertItems.clear();
    mPartShrinkage = Coord::kZero;
}

void SlideMgr::ShrinkUpdate(const CoordRect& rect, short repetition, const Coord& shrinkH, const Coord& shrinkV,
                            short rowCount, bool repsHorizontal, const LayoutObject& object, short objIndex,
                            const CoordPoint& origin) {
    const Coord top = rect.Top() - origin.mY;
    const Coord left = rect.Left() - origin.mX;
    SlideRecKey key;
    key.mBottom = RoundEdge((top + rect.Height()).mValue);
    key.mRight = RoundEdge((left + rect.Width()).mValue);
    key.mObjIndex = objIndex;
    key.mRepetition = repetition;

    // A rotated field with more than one repetition is marked horizontal whatever the caller
    // passed. GetSlideDH skips a record with repetition 0 unless this mark is set.
    if (object.objType == LayoutObject::kField && object.rotation != 0 && std::abs(int(object.GetNumOfReps())) > 1)
        repsHorizontal = true;
    uint8_t type = repsHorizontal ? SlideRecord::kRepsHorizontal : 0;
    if (object.flags & kFlagSlideLeft) type |= SlideRecord::kSlidesLeft;
    // The two bits set inside this block mean something only for an object that slides up, so they
    // are left off otherwise.
    if (object.flags & kFlagSlideUp) {
        type |= SlideRecord::kSlidesUp;
        if (object.flags & kFlagShrinkPart) type |= SlideRecord::kShrinksPart;
        if (!(object.flags & kFlagOverlappingOnly)) type |= SlideRecord::kCountsEveryAbove;
    }

    SlideRecord horiz;
    horiz.mSlideType = type;
    horiz.mKey = key;
    horiz.mList = kHorizItems;
    horiz.mTop = top;
    horiz.mLeft = left;
    // Room is recorded only for a direction the object slides in. An object that does not slide
    // left enters this list with zero shrink and acts as a fixed obstacle.
    horiz.mShrink = (object.flags & kFlagSlideLeft) ? shrinkH : Coord::kZero;
    SlideRecord vert = horiz;
    vert.mList = kVertItems;
    vert.mShrink = (object.flags & kFlagSlideUp) ? shrinkV : Coord::kZero;
    vert.mRowCount = rowCount;

    // Contents of a container take over its delta when drawn, so records for them would never be
    // looked up and would only disturb the walks.
    if (mContainerDepth > 0) return;
    SetShrinkItem(horiz, kHorizItems);
    SetShrinkItem(vert, kVertItems);
}

bool SlideMgr::SetShrinkItem(const SlideRecord& record, TSlideTypes list) {
    std::vector<SlideRecord>& items = list == kHorizItems ? mHorizItems : mVertItems;
    short index = 0;
    // index is 1-based in both outcomes: the match to replace, or the place for the new record.
    // Replacing overwrites the whole record, including a delta computed earlier.
    if (GetIndex(record.mKey, items, short(items.size()), index)) {
        items[size_t(index) - 1] = record;
        return true;
    }
    // Only a new key is refused by a full list; a replacement has already returned above.
    if (items.size() >= kMaxRecords) return false;
    SlideRecord placed = record;
    placed.mList = uint8_t(list);
    items.insert(items.begin() + (index - 1), placed);
    return true;
}

bool SlideMgr::GetIndex(const SlideRecKey& key, const std::vector<SlideRecord>& list, short count,
                        short& index) const {
    // The sort direction is recognised by the address of the member list or, for another vector,
    // by the list number in its first record.
    const bool vertical = &list == &mVertItems || (!list.empty() && list.front().mList == kVertItems);
    const int n = std::clamp(int(count), 0, int(list.size()));
    int low = 1, high = n;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int cmp = CompareEdges(key, list[size_t(mid) - 1].mKey, vertical);
        if (cmp < 0) {
            high = mid - 1;
        } else if (cmp > 0) {
            low = mid + 1;
        } else {
            // A run of records with the same edges: the one of this object and repetition.
            for (int i = mid; i >= low && SameEdges(list[size_t(i) - 1].mKey, key); --i) {
                if (list[size_t(i) - 1].mKey == key) {
                    index = short(i);
                    return true;
                }
            }
            int i = mid + 1;
            for (; i <= high && SameEdges(list[size_t(i) - 1].mKey, key); ++i) {
                if (list[size_t(i) - 1].mKey == key) {
                    index = short(i);
                    return true;
                }
            }
            // A new record goes behind the run. With bottoms 10, 20, 20, 30 and equal right edges,
            // a new object at 20 gets position 4, just before the 30.
            index = short(i);
            return false;
        }
    }
    // With no equal edges, low ends on the first greater record, or one past the end; an empty
    // list gives 1.
    index = short(low);
    return false;
}

const SlideRecord* SlideMgr::Find(const SlideRecKey& key, TSlideTypes list) const {
    const std::vector<SlideRecord>& items = list == kHorizItems ? mHorizItems : mVertItems;
    short index = 0;
    if (!GetIndex(key, items, short(items.size()), index)) return nullptr;
    // Points into the vector, so it holds only until that list is next changed.
    return &items[size_t(index) - 1];
}

// ---- slide amounts ----

SlideMgr::SlideDeltaCalculator::SlideDeltaCalculator(SlideMgr& mgr, Coord partBottom)
    : mMgr(mgr), mPartBottom(partBottom), mPartShrinkage(&mgr.mPartShrinkage) {}

// Walks the records above the current one from top to bottom and adds up the room they free, then
// cuts the sum back so that the object does not run into what it overlaps sideways. As a side
// effect each call recomputes the part's shrinkage from zero.
float SlideMgr::SlideDeltaCalculator::GetSlideDV(float left, float top, float right, bool countAll) {
    *mPartShrinkage = Coord::kZero;
    float delta = 0, pending = 0, previousBottom = 0, deepest = 0;
    double floor = 0;
    bool gaveToPart = false;
    const std::vector<SlideRecord>& items = mMgr.mVertItems;
    for (size_t pos = 1; pos < mVertPos && pos <= items.size(); ++pos) {
        const SlideRecord& other = items[pos - 1];
        const float bottom = float(other.mKey.mBottom);
        // Bottoms ascend, so the first one too far down ends the walk.
        if (bottom > top + kTolerance) break;
        const bool overlaps = float(other.mKey.mRight) >= left + kTolerance && other.mLeft.mValue <= right - kTolerance;
        if (!overlaps && !countAll) continue;
        if (other.mKey.mRepetition == 0) continue;
        // A repetition of the same field that ends level with or below the current one is not
        // above it and must not affect it.
        if (other.mKey.mObjIndex == mCurVert.mKey.mObjIndex && other.mKey.mBottom >= mCurVert.mKey.mBottom) continue;

        float otherTop = other.mTop.mValue;
        // A fixed record stays where it is, so room freed above it cannot reach anything below;
        // the sums start again from zero.
        if (!(other.mSlideType & SlideRecord::kSlidesUp)) {
            delta = 0;
            pending = 0;
            *mPartShrinkage = Coord::kZero;
        } else {
            if (gaveToPart) *mPartShrinkage -= Coord(pending);
            // pending is the previous record's share, which this one replaces rather than adds to.
            // Two records with bottom 100 that free 30 and 20 give c = 30, then min(20, 0 + 30) =
            // 20, so delta is 20: the smaller wins. If the next bottom is 150 and frees 70, c is
            // min(70, 50 + 20) = 70 and delta becomes 70.
            const float c = std::min(other.mShrink.mValue + other.mDelta.mValue, bottom - previousBottom + pending);
            if (other.mSlideType & SlideRecord::kShrinksPart) {
                *mPartShrinkage += Coord(c);
                gaveToPart = true;
            } else {
                gaveToPart = false;
            }
            otherTop = std::min(otherTop, bottom - other.mShrink.mValue);
            delta = delta - pending + c;
            pending = c;
        }
        previousBottom = bottom;
        if (overlaps) {
            // floor is the highest position the object's top may reach: the lowest edge of the
            // overlapping records once they have moved and shrunk, and at least 1 below their
            // moved tops.
            floor = std::max({floor, double(bottom) - other.mDelta.mValue - other.mShrink.mValue,
                              double(otherTop) - other.mDelta.mValue + 1.0});
            deepest = std::max(deepest, bottom);
        }
    }
    // An overlap already present within the tolerance is allowed to remain after the slide.
    const float gap = std::max(deepest - top, 0.0f);
    // With top 100, delta 40, floor 70 and no gap, the object would land at 60, which is 10 too
    // high, so delta drops to 30 and it stops at 70.
    const double excess = floor - (double(top) - delta) - gap;
    if (excess > 0) delta = float(double(delta) - excess);
    return delta;
}

// The same walk from left to right. It leaves the part's shrinkage alone and limits the result by
// the leftmost edge met instead of by a floor.
float SlideMgr::SlideDeltaCalculator::GetSlideDH(float left, float top, float bottom) {
    float bandTop = top, bandBottom = bottom;
    // Trimming the band keeps neighbours that only graze it from counting: an object from 100 to
    // 130 looks at 108 to 122, so one that ends at 105 is ignored.
    if (bottom - top > kHorizTolerance) {
        bandTop += kHorizTolerance;
        bandBottom -= kHorizTolerance;
    }
    float delta = 0, pending = 0, previousRight = 0, leftmost = 32767;
    bool shrankAway = false;
    const std::vector<SlideRecord>& items = mMgr.mHorizItems;
    for (size_t pos = 1; pos < mHorizPos && pos <= items.size(); ++pos) {
        const SlideRecord& other = items[pos - 1];
        const float right = float(other.mKey.mRight);
        if (!(right < left + kHorizTolerance)) break;
        if (float(other.mKey.mBottom) < bandTop || other.mTop.mValue > bandBottom) continue;
        if (other.mKey.mRepetition == 0 && !(other.mSlideType & SlideRecord::kRepsHorizontal)) continue;
        if (other.mKey.mObjIndex == mCurHoriz.mKey.mObjIndex && other.mKey.mRight > mCurHoriz.mKey.mRight) continue;

        if (!(other.mSlideType & SlideRecord::kSlidesLeft)) {
            delta = 0;
            pending = 0;
            shrankAway = false;
        } else {
            const float c = std::min(other.mShrink.mValue + other.mDelta.mValue, right - previousRight + pending);
            delta = delta - pending + c;
            pending = c;
            // True when this neighbour gives up its whole width, so that nothing of it remains.
            shrankAway = other.mLeft.mValue + other.mShrink.mValue == right;
        }
        previousRight = right;
        leftmost = std::min(leftmost, other.mLeft.mValue);
    }
    // Behind a vanished neighbour the empty space closes too. A neighbour from 50 to 100 with
    // shrink 50 gives delta 50; an object at 110 adds the gap of 10, moves by 60 and lands at 50.
    if (shrankAway) delta += std::max(left - previousRight, 0.0f);
    // The object never moves past the leftmost neighbour counted. With none counted, leftmost is
    // still 32767 and the result is 0.
    const float result = std::min(delta, left - leftmost);
    return result > 0 ? result : 0.0f;
}

void SlideMgr::SlideDeltaCalculator::Calculate() {
    *mPartShrinkage = Coord::kZero;
    float lowest = 0;
    const float limit = mPartBottom.mValue;
    std::vector<SlideRecord>& vert = mMgr.mVertItems;
    for (size_t pos = 1; pos <= vert.size(); ++pos) {
        mVertPos = pos;
        mCurVert = vert[pos - 1];
        if (mCurVert.mSlideType & SlideRecord::kSlidesUp) {
            const float delta = GetSlideDV(mCurVert.mLeft.mValue, mCurVert.mTop.mValue, float(mCurVert.mKey.mRight),
                                           (mCurVert.mSlideType & SlideRecord::kCountsEveryAbove) != 0);
            mCurVert.mDelta = Coord(delta);
            // Stored at once, because later records read mDelta of the ones above. Going in
            // ascending order makes those values final before they are used.
            if (delta != 0) vert[pos - 1] = mCurVert;
        }
        const float bottom = float(mCurVert.mKey.mBottom);
        // Tracks the lowest bottom left after sliding and shrinking; records that reach past the
        // part's bottom are not counted.
        if (!(bottom > limit)) lowest = std::max(lowest, bottom - mCurVert.mDelta.mValue - mCurVert.mShrink.mValue);
    }

    // The part's bottom edge, after every record.
    SlideRecord probe;
    probe.mKey.mObjIndex = 0x7FFF;
    probe.mKey.mRepetition = 1;
    probe.mKey.mBottom = RoundEdge(limit);
    probe.mTop = Coord(limit - kTolerance);
    mCurVert = probe;
    mVertPos = vert.size() + 1;
    // Called for its side effect: it spans the full width, counts every record and leaves the
    // final part shrinkage behind. It must come after the loop, since each earlier call overwrote
    // that value.
    GetSlideDV(0, limit - kTolerance, 32767, true);
    // The part may not end above its lowest remaining object. With limit 200, shrinkage 50 and
    // lowest 170, it would end at 150, so the shrinkage is reduced to 30.
    if (limit - mPartShrinkage->mValue < lowest) {
        const float shrink = limit - lowest;
        *mPartShrinkage = Coord(shrink > 0 ? shrink : 0.0f);
    }

    std::vector<SlideRecord>& horiz = mMgr.mHorizItems;
    for (size_t pos = 1; pos <= horiz.size(); ++pos) {
        mHorizPos = pos;
        mCurHoriz = horiz[pos - 1];
        if (!(mCurHoriz.mSlideType & SlideRecord::kSlidesLeft)) continue;
        const float delta = GetSlideDH(mCurHoriz.mLeft.mValue, mCurHoriz.mTop.mValue, float(mCurHoriz.mKey.mBottom));
        mCurHoriz.mDelta = Coord(delta);
        if (delta != 0) horiz[pos - 1] = mCurHoriz;
    }
}

void SlideMgr::CalcSlideDeltas(Coord partBottom, bool noPartShrink) {
    SlideDeltaCalculator calculator(*this, partBottom);
    calculator.Calculate();
    // Objects keep their computed slides; only the part holds its full height.
    if (noPartShrink) mPartShrinkage = Coord::kZero;
}

// ---- the drawing pass ----

void SlideMgr::ApplySliding(CoordRect& rect, short repetition, LayoutObject& object, short objIndex,
                            const CoordPoint& origin) {
    // Taken before rect is changed below, since the record was stored under the unmoved edges.
    const SlideRecKey key = KeyFor(rect, origin, objIndex, repetition);
    const bool top = mContainerDepth == 0;
    const bool tabPanel = object.objType == LayoutObject::kTabPanel;

    if ((object.flags & kFlagSlideLeft) || mContainerDepth != 0) {
        bool found = true;
        Coord delta, shrink;
        // Contents follow their container by its last delta and are not shrunk themselves. The
        // container must therefore be handled first, at depth 0.
        if (mContainerDepth > 0) {
            delta = mLastDeltaH;
        } else if (const SlideRecord* record = Find(key, kHorizItems)) {
            delta = record->mDelta;
            shrink = record->mShrink;
            if (top) mLastDeltaH = delta;
        } else {
            found = false;
        }
        if (found) {
            rect.mTopLeft.mX -= delta;
            rect.mWidthHeight.mWidth -= shrink;
        }
    } else if (top && tabPanel) {
        // A tab panel that does not slide clears the delta, so its contents do not inherit one
        // from an earlier object.
        mLastDeltaH = Coord::kZero;
    }

    if ((object.flags & kFlagSlideUp) || mContainerDepth != 0) {
        bool found = true;
        Coord delta, shrink;
        if (mContainerDepth > 0) {
            delta = mLastDeltaV;
        } else if (const SlideRecord* record = Find(key, kVertItems)) {
            delta = record->mDelta;
            shrink = record->mShrink;
            if (top) {
                mLastDeltaV = delta;
                // The row count stored in the measuring pass is fixed on the portal here, so it is
                // drawn with the number of rows its shrink was based on.
                if (object.objType == LayoutObject::kPortal) {
                    object.SetNumOfRows(record->mRowCount);
                    object.SetPortalFlag(LayoutObject::kPortalFixedRows, true);
                }
            }
        } else {
            found = false;
        }
        if (found) {
            rect.mTopLeft.mY -= delta;
            rect.mWidthHeight.mHeight -= shrink;
        }
    } else if (top && tabPanel) {
        mLastDeltaV = Coord::kZero;
    }

    // Only portals and tab panels pass a delta on to contents; after any other object at the top
    // level both are cleared.
    if (top && object.objType != LayoutObject::kPortal && !tabPanel) {
        mLastDeltaH = Coord::kZero;
        mLastDeltaV = Coord::kZero;
    }
}

// Adjusts the object's own rectangle and, when moveFrame is set, the frame of a single repetition
// as well. shrunk returns how far the frame's right and bottom edges moved in.
void SlideMgr::ApplyShrinkage(CoordRect& frame, const Coord& repDX, const Coord& repDY, CoordPoint& shrunk,
                              bool moveFrame, LayoutObject& object, short objIndex, const CoordPoint& origin) {
    CoordRect own = RectInEffect(object);
    const int reps = RepetitionCount(object);
    if (reps == 1) moveFrame = true;
    shrunk = CoordPoint();
    const int degrees = LayoutObject::GetRotationDegrees(object.rotation);
    // Brings the frame into page orientation, where slides and keys are measured; the end of the
    // method turns it back.
    if (degrees != 0) frame = frame.GetRotatedBounds(float(degrees), own.CenterOf());
    const int extend = ExtendHoriz(object);
    // Both keys are those the object registered under, from its unmoved rectangle.
    const SlideRecKey key = KeyFor(own, origin, objIndex, short(reps == 1 ? 1 : 0));
    const Coord steps(float(reps - 1));

    auto lookup = [&](const SlideRecKey& k, TSlideTypes list, Coord& delta, Coord& shrink) {
        if (mContainerDepth > 0) {
            delta = list == kHorizItems ? mLastDeltaH : mLastDeltaV;
            shrink = Coord::kZero;
            return true;
        }
        const SlideRecord* record = Find(k, list);
        if (!record) return false;
        delta = record->mDelta;
        shrink = record->mShrink;
        return true;
    };

    if ((object.flags & kFlagSlideLeft) || mContainerDepth != 0) {
        Coord delta, shrink;
        if (lookup(key, kHorizItems, delta, shrink)) {
            const Coord right = own.Right();
            own.mTopLeft.mX -= delta;
            // Keeps the right edge in place while the left one moves, so the width grows by delta
            // for now. The branches below then take off what the right edge loses.
            own.mWidthHeight.mWidth = right - own.Left();
            if (extend == 1) {
                // With horizontal repetitions the right edge follows the last repetition. If own
                // runs from 100 to 300 with delta 20, and the last one has delta 50 and shrink 10,
                // own becomes 80 to 240.
                SlideRecKey last;
                last.mBottom = RoundEdge((frame.Bottom() - origin.mY + steps * repDY).mValue);
                last.mRight = RoundEdge((frame.Right() - origin.mX + steps * repDX).mValue);
                last.mObjIndex = objIndex;
                last.mRepetition = short(reps);
                Coord delta2, shrink2;
                if (lookup(last, kHorizItems, delta2, shrink2)) own.mWidthHeight.mWidth -= delta2 + shrink2;
            } else {
                if (moveFrame) {
                    shrunk.mX = delta + shrink;
                    frame.mTopLeft.mX -= delta;
                    frame.mWidthHeight.mWidth -= shrink;
                    // The slide is now built into the rectangles. With the flag cleared,
                    // ApplySliding at depth 0 will not apply it a second time.
                    object.flags &= ~kFlagSlideLeft;
                }
                own.mWidthHeight.mWidth -= shrunk.mX;
            }
        }
    }

    if ((object.flags & kFlagSlideUp) || mContainerDepth != 0) {
        Coord delta, shrink;
        if (lookup(key, kVertItems, delta, shrink)) {
            const Coord bottom = own.Bottom();
            own.mTopLeft.mY -= delta;
            own.mWidthHeight.mHeight = bottom - own.Top();
            if (extend == -1) {
                SlideRecKey last;
                last.mBottom = RoundEdge((frame.Bottom() - origin.mY + steps * repDY + Coord::kOne).mValue);
                // The horizontal step may already have pulled the frame's right edge in; adding
                // shrunk.mX restores the unmoved edge for the key. A right edge of 300 with delta
                // 20 and shrink 10 is now 270, and 270 + 30 is 300 again.
                last.mRight = RoundEdge((frame.Right() - origin.mX + steps * repDX + shrunk.mX).mValue);
                last.mObjIndex = objIndex;
                last.mRepetition = short(std::min(reps + 1, 32767));
                Coord delta2, shrink2;
                if (lookup(last, kVertItems, delta2, shrink2)) own.mWidthHeight.mHeight -= delta2 + shrink2;
            } else {
                if (moveFrame) {
                    shrunk.mY = delta + shrink;
                    frame.mTopLeft.mY -= delta;
                    frame.mWidthHeight.mHeight -= shrink;
                    object.flags &= ~kFlagSlideUp;
                }
                own.mWidthHeight.mHeight -= shrunk.mY;
            }
        }
    }

    if (degrees != 0) frame = frame.GetRotatedBounds(float(360 - degrees), own.CenterOf());
    RectInEffect(object) = own;
}

// On an upright object negative counts run across and positive ones run down; a quarter turn swaps
// the two. Other angles, and counts from -1 to 1, give 0.
int SlideMgr::ExtendHoriz(const LayoutObject& object) {
    const int reps = object.GetNumOfReps();
    const bool upright = object.rotation == 0 || object.rotation == 1800;
    const bool turned = object.rotation == 900 || object.rotation == 2700;
    if ((upright && reps < -1) || (turned && reps > 1)) return 1;
    if ((upright && reps > 1) || (turned && reps < -1)) return -1;
    return 0;
}

bool SlideMgr::RememberShrinkageOrApplySliding(CoordRect& rect, bool registerAll, long, LayoutObject& object,
                                               short objIndex, const CoordPoint& origin, const DrawParams& params) {
    // The measuring pass is checked first, so it wins if both bits are set.
    if (params & kDrawRememberShrinkage) {
        // A sliding object's renderer measures and registers its own room.
        if (!registerAll && (object.flags & (kFlagSlideUp | kFlagSlideLeft))) return true;
        // Registered with no room to give, so that it holds back whatever would slide past it. The
        // false return tells the caller not to draw yet.
        ShrinkUpdate(rect, 1, Coord::kZero, Coord::kZero, 0, false, object, objIndex, origin);
        return false;
    }
    if (params & kDrawApplySliding) {
        ApplySliding(rect, 1, object, objIndex, origin);
        // Stores the moved rectangle in the object, so drawing that reads it from there sees the
        // new position.
        RectInEffect(object) = rect;
        return true;
    }
    return true;
}

}  // namespace Quarn
