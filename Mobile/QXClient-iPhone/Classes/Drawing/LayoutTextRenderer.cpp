// Text objects: drawn with their merge fields filled in, or measured for sliding.
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/TextShrinkCalculator.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/Drawing/SlideMgr.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {
// Bit tested against the object's text flags to choose the rounded outline in DrawPath.
constexpr uint16_t kTextRoundCorners = 0x10;
}  // namespace

void LayoutTextRenderer::DrawPath(int flags, Coord inset) {
    if (mObject.GetTextFlags() & kTextRoundCorners)
        DrawRoundedRect(flags, GetStrokeAdjustedBounds(inset));
    else
        LayoutObjectRenderer::DrawPath(flags, inset);
}

void LayoutTextRenderer::DoDrawObject() {
    ClearEffectsIfNoFill();
    DoRotation();
    DBData* text = DBData::GrabTempBuffer();
    mDrawContext.GetFormattedLayoutText(*text);
    DrawGeometrics(0);
    // The geometry above used the unmoved bounds. From here the top sits one unit lower with the
    // height kept, so a box from 10 to 30 becomes 11 to 31, for drawing and for measuring alike.
    mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top() + 1.0f}, CoordSize(mBounds.Width(), mBounds.Height()));
    // With kDrawRememberShrinkage set no text is drawn: the object is reported to the slide
    // manager instead, and without one nothing more happens.
    if (!(mDrawContext.mDrawParams & kDrawRememberShrinkage)) {
        DrawText(*text, 0, nullptr);
    } else if (mSlideMgr) {
        Coord shrinkH, shrinkV;
        if (mObject.GetTextFlags() & LayoutObject::kTextMergeFields)
            TextShrinkCalculator::CalcTextShrinkage(mContext, mDrawContext.mWindow->GetFileUser(), mObject, *text,
                                                    mBounds, mDrawContext.mObjectAttrs, shrinkH, shrinkV);
        mSlideMgr->ShrinkUpdate(mObject.GetRect(), 1, shrinkH, shrinkV, 0, false, mObject, mDrawContext.mObjectIndex,
                                mDrawContext.mPartOrigin);
    }
    // Both branches must reach this line, or the grabbed buffer stays taken.
    DBData::ReleaseTempBuffer(text);
}

}  // namespace Quarn
