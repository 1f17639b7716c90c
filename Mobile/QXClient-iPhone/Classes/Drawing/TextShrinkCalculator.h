#pragma once
// How much room styled text leaves in its frame, for objects that slide left or up when
// records are printed: the measuring pass reports it, the sliding pass moves the objects
// below and to the right into it.

#include <cairo.h>

#include <cstdint>

#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class DBData;
class LayoutObject;
class QXFileUser;
class TLayoutObjectAttrs;

class TextShrinkCalculator {
public:
    // Measures the text in the frame and sets shrinkH and shrinkV; the object's flags and
    // rotation are changed for the measurement only.
    static void CalcTextShrinkage(cairo_t* context, const QXFileUser& fileUser, LayoutObject& object, DBData& text,
                                  const CoordRect& frame, const TLayoutObjectAttrs& attrs, Coord& shrinkH,
                                  Coord& shrinkV);

    TextShrinkCalculator(cairo_t* context, const QXFileUser& fileUser, LayoutObject& object, DBData& text,
                         const CoordRect& frame, const TLayoutObjectAttrs& attrs, Coord& shrinkH, Coord& shrinkV);
    void CalcTextShrinkage();
    // The room the text needs: only left-aligned text is measured across (with its first
    // paragraph's margins); text centred or at the bottom takes the whole height.
    void CalcTextSizes(Coord* width, Coord* height);
    Coord CalcTextShrinkageH(bool left, Coord width) const;
    Coord CalcTextShrinkageV(bool up, Coord height) const;
    // A quarter-turned object is measured upright with its slide directions swapped.
    void AlterSlidingEntry(bool& left, bool& up);
    void AlterSlidingExit();

private:
    cairo_t* mContext;
    const QXFileUser& mFileUser;
    LayoutObject& mObject;
    DBData& mText;
    CoordRect mFrame;
    const TLayoutObjectAttrs& mAttrs;
    Coord& mShrinkH;
    Coord& mShrinkV;
    int16_t mSavedRotation = 0;
    uint32_t mSavedFlags = 0;
};

}  // namespace Quarn
