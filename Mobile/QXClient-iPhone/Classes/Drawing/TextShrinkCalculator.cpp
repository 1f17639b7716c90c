/*
 * Works out how much of a frame its text leaves free across and down, for objects that slide left
 * or up. The static entry builds a calculator for one call, which turns a rotated object upright,
 * measures the text, subtracts the need from the frame and then restores the object. Results go
 * straight into the caller's two Coords, which the last step may swap, so entry and exit must stay
 * paired around the measuring.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/TextShrinkCalculator.h"

#include <algorithm>
#include <utility>

#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

namespace {

constexpr uint32_t kSlideBits = LayoutObject::kSlideUp | LayoutObject::kSlideLeft;
constexpr uint32_t kCentredVertically = 1u << 24;
constexpr uint32_t kAtBottom = 1u << 25;

bool QuarterTurned(int16_t rotation) { return rotation == 900 || rotation == 2700; }

}  // namespace

void TextShrinkCalculator::CalcTextShrinkage(cairo_t* context, const QXFileUser& fileUser, LayoutObject& object,
                                             DBData& text, const CoordRect& frame, const TLayoutObjectAttrs& attrs,
                                             Coord& shrinkH, Coord& shrinkV) {
    TextShrinkCalculator(context, fileUser, object, text, frame, attrs, shrinkH, shrinkV).CalcTextShrinkage();
}

TextShrinkCalculator::TextShrinkCalculator(cairo_t* context, const QXFileUser& fileUser, LayoutObject& object,
                                           DBData& text, const CoordRect& frame, const TLayoutObjectAttrs& attrs,
                                           Coord& shrinkH, Coord& shrinkV)
    : mContext(context), mFileUser(fileUser), mObject(object), mText(text), mFrame(frame), mAttrs(attrs),
      mShrinkH(shrinkH), mShrinkV(shrinkV) {}

void TextShrinkCalculator::CalcTextShrinkage() {
    bool left = (mObject.flags & LayoutObject::kSlideLeft) != 0, up = (mObject.flags & LayoutObject::kSlideUp) != 0;
    // Without a slide nothing is measured, and as the object has not been altered yet, there is
    // nothing to restore.
    if (!left && !up) {
        mShrinkH = Coord::kZero;
        mShrinkV = Coord::kZero;
        return;
    }
    AlterSlidingEntry(left, up);
    Coord w, h;
    CalcTextSizes(&w, &h);
    mShrinkH = CalcTextShrinkageH(left, w);
    mShrinkV = CalcTextShrinkageV(up, h);
    AlterSlidingExit();
}

void TextShrinkCalculator::CalcTextSizes(Coord* width, Coord* height) {
    bool measured = false;
    CoordSize size(0, 0);
    if (mAttrs.paraStyle.mJustification == 1) {
        size = LayoutObjectRenderer::MeasureText(mContext, mFileUser, mAttrs, mText, mFrame.Width());
        measured = true;
        const Text& text = mText.GetAsText();
        ParagraphStyle first = text.GetDefaultParagraphStyle();
        // The style at position 0 replaces the default when there are runs. Its margins count as
        // used width: text 150 wide with margins of 10 and 10 needs 170, which leaves 30 in a
        // frame of 200.
        if (text.GetParagraphStyleBuffer().GetRunCount() != 0) text.GetStyle(first, 0);
        *width = size.mWidth.mValue + first.mLeftMargin.mValue + first.mRightMargin.mValue;
    } else {
        *width = mFrame.Width();
    }
    if (mObject.flags & (kCentredVertically | kAtBottom)) {
        *height = mFrame.Height();
    } else if (mText.IsEmpty()) {
        *height = Coord::kZero;
    } else {
        // A measurement already made for the width serves for the height too.
        if (!measured) size = LayoutObjectRenderer::MeasureText(mContext, mFileUser, mAttrs, mText, mFrame.Width());
        *height = size.mHeight;
    }
}

Coord TextShrinkCalculator::CalcTextShrinkageH(bool left, Coord width) const {
    return left ? std::max(0.0f, mFrame.Width().mValue - width.mValue) : 0.0f;
}

Coord TextShrinkCalculator::CalcTextShrinkageV(bool up, Coord height) const {
    return up ? std::max(0.0f, mFrame.Height().mValue - height.mValue) : 0.0f;
}

// On a quarter turn the caller's left and up are swapped along with the flags. At 900 with only a
// left slide, text 40 high in a frame 100 high gives shrinkV 60, which AlterSlidingExit turns into
// shrinkH 60 and shrinkV 0.
void TextShrinkCalculator::AlterSlidingEntry(bool& left, bool& up) {
    mSavedFlags = mObject.flags;
    mSavedRotation = mObject.rotation;
    if (QuarterTurned(mSavedRotation)) {
        mObject.flags &= ~kSlideBits;
        if (mSavedFlags & LayoutObject::kSlideLeft) mObject.flags |= LayoutObject::kSlideUp;
        if (mSavedFlags & LayoutObject::kSlideUp) mObject.flags |= LayoutObject::kSlideLeft;
        std::swap(left, up);
    }
    mObject.rotation = 0;
}

void TextShrinkCalculator::AlterSlidingExit() {
    mObject.flags = mSavedFlags;
    mObject.rotation = mSavedRotation;
    if (QuarterTurned(mSavedRotation)) std::swap(mShrinkH, mShrinkV);
}

}  // namespace Quarn
