#pragma once
// Sliding and shrinking of printed objects, one part at a time: in a measuring pass every
// object of the part registers the room it gives back, the slide amounts are computed, and
// in the drawing pass every object is moved and shrunk by them; the part shrinks by what its
// sliding objects gave back without cutting any of them off.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QXUserModel/Drawing/DrawParams.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class LayoutObject;

// Edges relative to the part's origin, rounded half away from zero; repetition 1 for an
// ordinary object, the number of one repetition of a field, 0 for a field's repetitions as a
// whole.
struct SlideRecKey {
    int32_t mBottom = 0;
    int32_t mRight = 0;
    int16_t mObjIndex = 0;
    int16_t mRepetition = 0;
    bool operator==(const SlideRecKey&) const = default;
};

// One object, or one repetition of a field, in one direction.
struct SlideRecord {
    static constexpr uint8_t kSlidesLeft = 0x1;
    static constexpr uint8_t kSlidesUp = 0x2;
    static constexpr uint8_t kShrinksPart = 0x4;       // only with kSlidesUp
    static constexpr uint8_t kCountsEveryAbove = 0x8;  // only with kSlidesUp
    static constexpr uint8_t kRepsHorizontal = 0x10;

    uint8_t mSlideType = 0;
    SlideRecKey mKey;
    uint8_t mList = 0;
    Coord mTop;
    Coord mLeft;
    Coord mDelta;
    Coord mShrink;
    int16_t mRowCount = 0;
};

class SlideMgr {
public:
    enum TSlideTypes { kHorizItems = 0, kVertItems = 1 };

    // Object flag bits that drive sliding.
    static constexpr uint32_t kFlagSlideUp = 0x10;
    static constexpr uint32_t kFlagSlideLeft = 0x20;
    static constexpr uint32_t kFlagShrinkPart = 0x40;
    static constexpr uint32_t kFlagOverlappingOnly = 0x8000;

    // A list holds at most this many records: positions are 16-bit.
    static constexpr size_t kMaxRecords = 32767;

    class SlideDeltaCalculator {
    public:
        SlideDeltaCalculator(SlideMgr& mgr, Coord partBottom);
        // The slide up of the current vertical record (top, left, right given) and of the
        // current horizontal record.
        float GetSlideDV(float left, float top, float right, bool countAll);
        float GetSlideDH(float left, float top, float bottom);
        void Calculate();

    private:
        SlideMgr& mMgr;
        size_t mHorizPos = 0;  // 1-based; the walks stop before it
        size_t mVertPos = 0;
        SlideRecord mCurHoriz;
        SlideRecord mCurVert;
        Coord mPartBottom;
        Coord* mPartShrinkage;
    };

    SlideMgr() = default;
    // Empties both lists and the part's shrinkage; the containers' deltas stay.
    void Reset();

    // Registers an object (or one repetition) in both lists; nothing while inside a container.
    void ShrinkUpdate(const CoordRect& rect, short repetition, const Coord& shrinkH, const Coord& shrinkV,
                      short rowCount, bool repsHorizontal, const LayoutObject& object, short objIndex,
                      const CoordPoint& origin);
    // Replaces the record with the same key, else inserts it in order. False when the list
    // is full and the record was not new.
    bool SetShrinkItem(const SlideRecord& record, TSlideTypes list);
    // True with the 1-based position of the record with this key; false with the position
    // where it belongs.
    bool GetIndex(const SlideRecKey& key, const std::vector<SlideRecord>& list, short count, short& index) const;

    void CalcSlideDeltas(Coord partBottom, bool noPartShrink);

    void ApplySliding(CoordRect& rect, short repetition, LayoutObject& object, short objIndex, const CoordPoint& origin);
    void ApplyShrinkage(CoordRect& frame, const Coord& repDX, const Coord& repDY, CoordPoint& shrunk, bool moveFrame,
                        LayoutObject& object, short objIndex, const CoordPoint& origin);

    // 1 when a field's repetitions run horizontally on the page, -1 vertically, else 0.
    static int ExtendHoriz(const LayoutObject& object);

    // The per-object step of both passes: whether the caller should draw the object now.
    bool RememberShrinkageOrApplySliding(CoordRect& rect, bool registerAll, long minRoom, LayoutObject& object,
                                         short objIndex, const CoordPoint& origin, const DrawParams& params);

    // An edge for a key: rounded half away from zero, NaN as 0, clamped to 32 bits.
    static int32_t RoundEdge(float value);

    std::vector<SlideRecord> mHorizItems;
    std::vector<SlideRecord> mVertItems;
    Coord mPartShrinkage;
    Coord mLastDeltaH;
    Coord mLastDeltaV;
    int32_t mContainerDepth = 0;

private:
    // The record with this key in a list, or null.
    const SlideRecord* Find(const SlideRecKey& key, TSlideTypes list) const;
};

}  // namespace Quarn
