#pragma once
// The short-lived painters of layout objects: one is made on the stack for one object,
// draws it into a cairo context once and is destroyed. The base holds the shared steps:
// pens and fills, colour adjustment, the pen-width stack, the frame (drop shadow, fill,
// border, embossed and engraved edges), rotation and the simple shapes.

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QXLayout/Layouts/LayoutTypes.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class DBBinaryData;
class DBData;
class DrawContextBase;
class QXFileUser;
class SlideMgr;
class TLayoutObjectAttrs;

// Adds a rectangle or the ellipse inscribed in it to the current path.
void RectPath(cairo_t* cr, const CoordRect& r);
void EllipsePath(cairo_t* cr, const CoordRect& r);

class LayoutObjectRenderer {
public:
    LayoutObjectRenderer(cairo_t* context, DrawContextBase& drawContext);
    virtual ~LayoutObjectRenderer() = default;
    LayoutObjectRenderer(const LayoutObjectRenderer&) = delete;
    LayoutObjectRenderer& operator=(const LayoutObjectRenderer&) = delete;

    // Saves the state, sets the members up, draws, and leaves state and pen stack as found.
    void DrawObject();

    // v unchanged unless a bit of 0x3C is set: darken 9 %, lighten 30 %, darken 28 % or
    // lighten 50 %, the first bit that matches in that order.
    static float AdjustColorChannel(int flags, float v);

    // The pieces of a vertical scroll bar in r: up and down buttons, the thumb and how far
    // the thumb travels; empty pieces sit at r's centre.
    void CalcScrollbarRects(const CoordRect& r, CoordRect& up, CoordRect& down, CoordRect& thumb, float& travel,
                            bool integral);

    // A vertical scroll bar in r in the object's style: track, buttons and, when
    // mScrollPosition lies within 0..1, the outlined thumb at that position.
    void DrawScrollbar(const CoordRect& r);
    void DrawScrollbarBackground(const CoordRect& r);
    void DrawScrollbarButton(const CoordRect& r, bool up);
    void DrawScrollbarThumb(const CoordRect& r, bool filled);

    float mScrollPosition = 0.0f;

    // ---- pictures and container data ----
    // Draws a container value into mBounds: its picture when the device can afford to
    // decode it, else a stored file's or sound's icon and name (with a warning when a
    // picture was there but not shown).
    void DrawImage(const DBData& value);
    // The size the container's picture takes placed in mBounds; mBounds' own size
    // without a usable "SIZE".
    CoordSize ContainerActualSize(const DBData& value);
    // The bytes of decoded picture the device allows: physical memory (at most 4,096 MiB
    // of it) plus 16 MiB.
    static uint64_t PictureBudget(uint32_t physicalMiB);
    // Physical memory in MiB as pictures see it; a test may set it (0: the machine's).
    static uint32_t PhysicalMemoryMiB();
    static void SetPhysicalMemoryForTesting(uint32_t mib);

    // ---- text ----
    // The text in mBounds with the object's default styles, its fonts mapped to the
    // window's file; flags as DrawTextImplementation, plus centring and bottom alignment
    // from the object's flags. width receives the width the text needs.
    void DrawText(DBData& text, int flags, Coord* width);
    CoordSize MeasureText(DBData& text, Coord maxWidth);
    static CoordSize MeasureText(cairo_t* context, const QXFileUser& fileUser, const TLayoutObjectAttrs& attrs,
                                 DBData& text, Coord maxWidth);
    // The attributes' font: ascent rounded up, and the line height.
    void FontHeight(Coord& ascent, Coord& lineHeight);

protected:
    virtual void DoDrawObject() = 0;
    virtual DrawStyle GetDrawStyle();
    // The picture fitting and alignment bits: the graphic object's by default.
    virtual uint16_t GetGraphicStyle();
    virtual Coord PrepareForFill(int flags);
    virtual Coord PrepareForStroke(int flags);
    virtual void ClipPath(int half, Coord inset);
    virtual void DrawPath(int flags, Coord inset);
    virtual void DrawShadowPath(int ignored, Coord inset);

    void InitMembers();
    void InitDrawSettings();
    void DrawGeometrics(int flags);
    void ClearEffectsIfNoFill();
    void DoRotation();
    // mBounds inset on every side, less the shadow offset in width and height (not below 0).
    CoordRect GetStrokeAdjustedBounds(Coord inset) const;
    void DrawLine(float x1, float y1, float x2, float y2);
    void DrawArrow(float x, float y, float w, float h, bool up);
    void DrawRoundedRect(int flags, const CoordRect& r);
    // The surface scaled into r (the equivalent of drawing a platform image upright).
    void DrawCGImage(const CoordRect& r, cairo_surface_t* image);
    // The bundle's PNG of that name drawn into r; false, drawing nothing, when the bundle
    // lacks it or it does not decode.
    bool DrawPNGImageFromResourceFolder(const CoordRect& r, const std::string& name);
    // A stored file's or sound's icon with its name below (and the warning below that
    // when notShown), aligned in mBounds as a picture would be.
    void DrawFileIcon(const DBBinaryData& container, bool notShown);
    void PushLineWidth(float w) { mLineWidths.push_back(w); }
    void PopLineWidth() {
        if (!mLineWidths.empty()) mLineWidths.pop_back();
    }
    float LineWidth() const { return mLineWidths.empty() ? 0.0f : mLineWidths.back(); }

    cairo_t* mContext;
    DrawContextBase& mDrawContext;
    Coord mEffectWidth;
    Coord mShadowOffset;
    bool mHasPen = false;
    bool mHas3DEffect = false;
    std::vector<float> mLineWidths;
    LayoutObject& mObject;
    CoordRect mBounds;
    SlideMgr* mSlideMgr = nullptr;
    // The style for this object, read once per draw.
    DrawStyle mStyle;
};

class LayoutLineRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

protected:
    void DoDrawObject() override;
};

class LayoutRectRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

protected:
    void DoDrawObject() override;
};

class LayoutRRectRenderer : public LayoutRectRenderer {
public:
    using LayoutRectRenderer::LayoutRectRenderer;

protected:
    void DrawPath(int flags, Coord inset) override;
};

class LayoutOvalRenderer : public LayoutRectRenderer {
public:
    using LayoutRectRenderer::LayoutRectRenderer;

protected:
    void DrawPath(int flags, Coord inset) override;
};

// Static text of layouts, its merge fields and symbols replaced; in the measuring pass it
// reports the room its text leaves.
class LayoutTextRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

protected:
    void DoDrawObject() override;
    // Rounded when the object asks for round corners.
    void DrawPath(int flags, Coord inset) override;
};

class LayoutImageRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

protected:
    void DoDrawObject() override;
};

// Black, white and a wide black ring just inside r: the mark of a focused button.
void DrawFocusRing(cairo_t* context, const CoordRect& r);

}  // namespace Quarn
