#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutCompositeRenderers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "QXUserModel/Drawing/DrawContextBase.h"

namespace Quarn {

// ---- tabs ----

void LayoutTabRenderer::SetControlObject(const LayoutObject& control, int32_t frontPanel) {
    mTabControl = &control;
    mFrontPanel = frontPanel;
}

bool LayoutTabRenderer::IsFront() const { return mDrawContext.mObjectIndex == mFrontPanel; }

void LayoutTabRenderer::SetTabShape(Coord inset) {
    const float i = inset.mValue, ws = mShadowOffset.mValue + i;
    const float left = mBounds.Left().mValue, top = mBounds.Top().mValue;
    const float tabHeight = mTabControl ? float(mTabControl->GetTabHeight()) : 0.0f;
    mPanelLeft = left;
    mPanelRight = left + mBounds.Width().mValue;
    mTabLeft = std::min(left + float(mObject.GetTabLeftEdge()), mPanelRight - 1);
    mTabRight = std::min(mTabLeft + float(mObject.GetTabWidth()), mPanelRight);
    mTabTop = top;
    mPanelBottom = top + mBounds.Height().mValue;
    mTabBottom = std::min(top + tabHeight, mPanelBottom - 1);
    mPanelLeft += i;
    mTabLeft += i;
    mTabRight -= ws;
    mPanelRight -= ws;
    mTabTop += i + (IsFront() ? 0.0f : 2.0f);
    mTabBottom += i;
    mPanelBottom -= ws;
    mTabRadius = GetCornerRadius(mTabRight - mTabLeft, mTabBottom - mTabTop);
    mLabelLeft = std::max(mLabelLeft.mValue, mTabLeft);
    mLabelRight = std::min(mLabelRight.mValue, mTabRight);
    mLabelBottom = std::min(mLabelBottom.mValue, mTabBottom);
}

void LayoutTabRenderer::DrawPath(int flags, Coord inset) {
    SetTabShape(inset);
    const bool front = IsFront();
    const double r = mTabRadius;
    cairo_new_path(mContext);
    if (front) {
        cairo_move_to(mContext, mPanelLeft, mPanelBottom);
        cairo_line_to(mContext, mPanelLeft, mTabBottom);
        if (mTabLeft != mPanelLeft) cairo_line_to(mContext, mTabLeft, mTabBottom);
    } else {
        cairo_move_to(mContext, mTabLeft, mTabBottom);
    }
    if (mTabControl && mTabControl->GetTabStyle() != 0) {
        cairo_line_to(mContext, mTabLeft, mTabTop);
        cairo_line_to(mContext, mTabRight, mTabTop);
    } else {
        // Arcs tangent to the tab's sides and top, joined by lines.
        cairo_arc(mContext, mTabLeft + r, mTabTop + r, r, std::numbers::pi, 1.5 * std::numbers::pi);
        cairo_arc(mContext, mTabRight - r, mTabTop + r, r, -0.5 * std::numbers::pi, 0);
    }
    cairo_line_to(mContext, mTabRight, mTabBottom);
    if (front) {
        if (mTabRight != mPanelRight) cairo_line_to(mContext, mPanelRight, mTabBottom);
        cairo_line_to(mContext, mPanelRight, mPanelBottom);
    }
    cairo_close_path(mContext);
    if (flags & 0x1)
        cairo_fill(mContext);
    else
        cairo_stroke(mContext);
}

void LayoutTabRenderer::ClipPath(int half, Coord) {
    const float r = mTabRadius;
    cairo_new_path(mContext);
    if (IsFront()) {
        cairo_move_to(mContext, mPanelLeft, mPanelBottom);
        cairo_line_to(mContext, mPanelLeft + r, mPanelBottom - r);
        cairo_line_to(mContext, mTabLeft + r, mTabBottom + r);
        cairo_line_to(mContext, mTabRight - r, mTabTop + r);
        cairo_line_to(mContext, mTabRight, mTabTop);
        cairo_line_to(mContext, mTabRight, mTabBottom);
        cairo_line_to(mContext, mTabRight - r, mTabBottom + r);
        cairo_line_to(mContext, mPanelRight - r, mTabBottom + r);
        cairo_line_to(mContext, mPanelRight, mTabBottom);
        if (half == 0) {
            cairo_line_to(mContext, mPanelRight, mTabTop - r);
            cairo_line_to(mContext, mPanelLeft, mTabTop - r);
        } else {
            cairo_line_to(mContext, mPanelRight, mPanelBottom);
        }
    } else {
        const float w = LineWidth();
        cairo_move_to(mContext, mTabLeft, mTabBottom);
        cairo_line_to(mContext, mTabLeft + w, mTabBottom);
        cairo_line_to(mContext, mTabRight - r, mTabTop + r);
        cairo_line_to(mContext, mTabRight, mTabTop);
        if (half == 0)
            cairo_line_to(mContext, mTabLeft, mTabTop);
        else
            cairo_line_to(mContext, mTabRight, mTabBottom);
    }
    cairo_close_path(mContext);
    cairo_clip(mContext);
}

Coord LayoutTabRenderer::PrepareForFill(int flags) {
    if ((flags & 0x2000) && !IsFront()) flags |= 0x4;
    return LayoutObjectRenderer::PrepareForFill(flags);
}

Coord LayoutTabRenderer::PrepareForStroke(int flags) {
    if ((flags & 0x1000) && !IsFront()) flags |= 0x8;
    return LayoutObjectRenderer::PrepareForStroke(flags);
}

void LayoutTabRenderer::DoDrawObject() {
    mLabelLeft = -Coord::kMaximum.mValue;
    mLabelRight = Coord::kMaximum;
    mLabelBottom = Coord::kMaximum;
    DrawGeometrics(0);
    if (mLabelLeft.mValue == -Coord::kMaximum.mValue) SetTabShape(Coord::kZero);
    const float top = mBounds.Top().mValue;
    mBounds = CoordRect(CoordPoint{mLabelLeft, Coord(top)},
                        CoordSize(std::max(0.0f, mLabelRight.mValue - mLabelLeft.mValue),
                                  std::max(0.0f, mLabelBottom.mValue - top)));
    if (mDrawContext.mDrawParams & kDrawRememberShrinkage) return;
    DBData* text = DBData::GrabTempBuffer();
    mDrawContext.GetFormattedLayoutText(*text);
    DrawText(*text, 0, nullptr);
    DBData::ReleaseTempBuffer(text);
}

// ---- column headers ----

DrawStyle LayoutColumnHeaderRenderer::GetDrawStyle() { return mDrawContext.mObjectAttrs.drawFormat; }

uint16_t LayoutColumnHeaderRenderer::GetGraphicStyle() { return mDrawContext.mObjectAttrs.graphicFormat; }

void LayoutColumnHeaderRenderer::DoDrawObject() {
    DrawGeometrics(0);
    if (mBounds.Width().mValue >= 44 && (mObject.volatileFlags & 0x18)) {
        mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top()},
                            CoordSize(mBounds.Width().mValue - 10, mBounds.Height().mValue));
        PrepareForFill(2);
        if (!(mDrawContext.mDrawParams & kDrawPrinting))
            DrawArrow(mBounds.Left().mValue + mBounds.Width().mValue + 0.5f,
                      mBounds.Top().mValue + mBounds.Height().mValue / 2 - 3, 7, 6, (mObject.volatileFlags & 0x08) != 0);
    }
    const QXWindowModel& window = *mDrawContext.mWindow;
    const DBFieldSpec spec = mObject.GetFieldSpec();
    const bool own = spec.GetTableKey() == window.GetLayout().GetTableAliasKey();
    unistring name = spec.GetName(window.GetFileUser(), own ? 5 : 4);
    DBData* title = DBData::GrabTempBuffer();
    if (title->SetAsText(name, window.GetLocale(), kDBText).mErrorCode == 0) {
        static const unistring kColons = [] {
            unistring colons;
            colons.ConvertFromPlatformString("::");
            return colons;
        }();
        const size_t at = name.find(kColons);
        if (!own && at != unistring::npos &&
            MeasureText(*title, Coord::kMaximum).mWidth.mValue > mBounds.Width().mValue) {
            // Too wide: the separator and the field's name only.
            name = name.substr(at);
            (void)title->SetAsText(name, window.GetLocale(), kDBText);
        }
        DrawText(*title, 2, nullptr);
    }
    DBData::ReleaseTempBuffer(title);
}

// ---- portal frames ----

void LayoutPortalFrameRenderer::DoDrawObject() {
    if (mStyle.fillEffect == 1 || mStyle.fillEffect == 2)
        mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top()},
                            CoordSize(mBounds.Width(), mBounds.Height().mValue + 2 * mEffectWidth.mValue));
    else if (mStyle.fillEffect == 4)
        mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top()},
                            CoordSize(mBounds.Width(), mBounds.Height().mValue + mShadowOffset.mValue));
    DrawGeometrics(3);
    if ((mObject.GetPortalFlags() & LayoutObject::kPortalScrollBar) && mObject.GetRowCount() >= 1) {
        const float l = mBounds.Left().mValue, t = mBounds.Top().mValue;
        const CoordRect bar(CoordPoint{Coord(l + mBounds.Width().mValue - 12), Coord(t - 1)},
                            CoordSize(13, mBounds.Height().mValue + 2));
        DrawScrollbar(bar);
    }
}

// ---- web viewers ----

void LayoutWebRenderer::DoDrawObject() {
    ClearEffectsIfNoFill();
    DrawGeometrics(0);
    const uint16_t flags = mObject.GetExternalFlags();
    if (!(flags & (0x4 | 0x8))) return;
    // The status area's height: a line of text over the progress bar.
    DBData* sample = DBData::GrabTempBuffer();
    unistring text;
    text.push_back(0x00C2);
    text.push_back(0x006A);
    float th = 0;
    if (sample->SetAsText(text, mDrawContext.mWindow->GetLocale(), kDBText).mErrorCode == 0)
        th = MeasureText(*sample, Coord::kMaximum).mHeight.mValue;
    DBData::ReleaseTempBuffer(sample);
    const float s = std::ceil(std::max((flags & 0x8) ? 19.0f : 0.0f,
                                       ((flags & 0x4) ? 4.0f : 0.0f) + ((flags & 0x8) ? th + 2 : 0.0f)));
    const float height = std::max(0.0f, mBounds.Height().mValue - (s + 1));
    mBounds = CoordRect(CoordPoint{mBounds.Left(), mBounds.Top()}, CoordSize(mBounds.Width(), Coord(height)));
    cairo_save(mContext);
    cairo_set_line_width(mContext, 1);
    cairo_set_dash(mContext, nullptr, 0, 0);
    PrepareForFill(0x2);
    const float y = mBounds.Bottom().mValue + 0.5f;
    DrawLine(mBounds.Left().mValue, y, mBounds.Right().mValue, y);
    cairo_restore(mContext);
}

}  // namespace Quarn
