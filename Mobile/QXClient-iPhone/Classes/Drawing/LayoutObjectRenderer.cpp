/*
 * Draws the frame shared by layout objects, and the lines, rectangles, ovals, text and scroll bars
 * built on it. DrawObject runs each drawing: it sets bounds, style and line width, calls the
 * subclass's DoDrawObject, then undoes the line width and the context state. DrawGeometrics paints
 * shadow, fill, bevel and border through the virtual DrawPath, so a subclass changes its shape by
 * overriding that alone, and leaves mBounds as the room for the content. Colours, insets and
 * effects follow from mStyle and a set of flag bits, so these have to be set up before any
 * painting helper is used.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "DBEngine/Values/DBData.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// Values of fillEffect, compared whole and not as bits, so an object has one effect at a time.
constexpr int kFillEmbossed = 1;
constexpr int kFillEngraved = 2;
constexpr int kFillShadow = 4;

// Red is in the lowest byte, then green, then blue: 0x0000FF is pure red. The result is opaque
// whatever the top byte holds.
void SetAdjustedColor(cairo_t* cr, uint32_t packed, int flags) {
    const float r = LayoutObjectRenderer::AdjustColorChannel(flags, float(packed & 0xFF) / 255.0f);
    const float g = LayoutObjectRenderer::AdjustColorChannel(flags, float((packed >> 8) & 0xFF) / 255.0f);
    const float b = LayoutObjectRenderer::AdjustColorChannel(flags, float((packed >> 16) & 0xFF) / 255.0f);
    cairo_set_source_rgba(cr, r, g, b, 1.0);
}

// An empty box stands for a part that has no room; DrawScrollbar skips parts without width or
// height.
CoordRect EmptyAtCentre(const CoordRect& r) {
    const CoordPoint c = r.CenterOf();
    return CoordRect(c.mX, c.mY, c.mX, c.mY);
}

// Rounds outward, so the whole-unit box covers the original one.
CoordRect Integral(const CoordRect& r) {
    const float l = std::floor(r.Left().mValue), t = std::floor(r.Top().mValue);
    const float rr = std::ceil(r.Right().mValue), b = std::ceil(r.Bottom().mValue);
    return CoordRect(l, t, rr, b);
}

}  // namespace

void RectPath(cairo_t* cr, const CoordRect& r) {
    cairo_rectangle(cr, r.Left().mValue, r.Top().mValue, r.Width().mValue, r.Height().mValue);
}

// A unit circle is scaled to the box. The scale is undone before the caller strokes, so the pen
// keeps an even width; the path itself survives the restore. An empty box adds nothing, since a
// zero scale would put the context in an error state.
void EllipsePath(cairo_t* cr, const CoordRect& r) {
    const double w = r.Width().mValue, h = r.Height().mValue;
    if (w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, r.Left().mValue + w / 2, r.Top().mValue + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
    cairo_restore(cr);
}

LayoutObjectRenderer::LayoutObjectRenderer(cairo_t* context, DrawContextBase& drawContext)
    : mContext(context), mDrawContext(drawContext), mObject(drawContext.mObject) {
    // A slide manager is available only when the context is a full DrawContext.
    if (auto* full = dynamic_cast<DrawContext*>(&drawContext)) mSlideMgr = &full->mSlideMgr;
}

// The pop matches the push made in InitDrawSettings, so a DoDrawObject has to leave the line width
// stack as it found it. The outer save and restore also undo rotation, clips and dashes.
void LayoutObjectRenderer::DrawObject() {
    cairo_save(mContext);
    InitMembers();
    DoDrawObject();
    PopLineWidth();
    cairo_restore(mContext);
}

DrawStyle LayoutObjectRenderer::GetDrawStyle() { return mObject.GetDrawStyle(); }

void LayoutObjectRenderer::InitMembers() {
    mBounds = mObject.GetRect();
    InitDrawSettings();
}

// Derives from the style what the painting steps share: the pen, the bevel width and the shadow
// offset.
void LayoutObjectRenderer::InitDrawSettings() {
    mStyle = GetDrawStyle();
    // A negative width stands for a hairline of a quarter unit, while 0 means no pen at all.
    const float w = mStyle.lineWidth < 0 ? 0.25f : float(mStyle.lineWidth);
    PushLineWidth(w);
    mHasPen = mStyle.linePat != kPatternNone && w != 0.0f;
    mEffectWidth = 0.0f;
    mShadowOffset = 0.0f;
    mHas3DEffect = false;
    if (mStyle.fillEffect == kFillEmbossed || mStyle.fillEffect == kFillEngraved) {
        // A bevel is at least 1 wide even round a hairline, and takes no room when there is no
        // pen.
        mEffectWidth = mHasPen ? std::max(w, 1.0f) : 0.0f;
        mHas3DEffect = true;
    } else if (mStyle.fillEffect == kFillShadow) {
        mShadowOffset = std::max(w, 1.0f);
    }
}

float LayoutObjectRenderer::AdjustColorChannel(int flags, float v) {
    if (flags & 0x04) return v * 0.91f;
    if (flags & 0x08) return v + (1.0f - v) * 0.3f;
    if (flags & 0x10) return v * 0.72f;
    if (flags & 0x20) return v + (1.0f - v) * 0.5f;
    return v;
}

// Fills use the fill colour unless 0x2 asks for the line colour; strokes work the other way round,
// with 0x1 asking for the fill colour. The returned inset is zero because a fill does not reach
// past its path.
Coord LayoutObjectRenderer::PrepareForFill(int flags) {
    SetAdjustedColor(mContext, (flags & 0x2) ? mStyle.lineColor : mStyle.fillColor, flags);
    return Coord::kZero;
}

// The result is half the line width. A stroke straddles its path, so insetting the path by this
// much keeps the outer edge on the bounds.
Coord LayoutObjectRenderer::PrepareForStroke(int flags) {
    const bool fromFill = (flags & 0x1) != 0;
    SetAdjustedColor(mContext, fromFill ? mStyle.fillColor : mStyle.lineColor, flags);
    const int8_t pattern = fromFill ? mStyle.fillPat : mStyle.linePat;
    cairo_set_line_width(mContext, LineWidth());
    // Dashes persist in the context, so the plain case has to clear them explicitly.
    if (pattern > 2) {
        const double dash[2] = {1.0, 1.0};
        cairo_set_dash(mContext, dash, 2, 0);
    } else {
        cairo_set_dash(mContext, nullptr, 0, 0);
    }
    return LineWidth() / 2.0f;
}

// Room for the shadow is taken from the right and bottom alone. Bounds of 100 by 50 with a shadow
// of 2 and an inset of 0.5 give 97 by 47. Small objects end at 0, not at a negative size.
CoordRect LayoutObjectRenderer::GetStrokeAdjustedBounds(Coord inset) const {
    CoordRect r = mBounds;
    r.Inset(inset.mValue, inset.mValue);
    const float w = std::max(r.Width().mValue - mShadowOffset.mValue, 0.0f);
    const float h = std::max(r.Height().mValue - mShadowOffset.mValue, 0.0f);
    return CoordRect(CoordPoint{r.Left(), r.Top()}, CoordSize(w, h));
}

// Flag 0x1 fills the outline, otherwise it is stroked; colour and line width must have been
// prepared before.
void LayoutObjectRenderer::DrawPath(int flags, Coord inset) {
    RectPath(mContext, GetStrokeAdjustedBounds(inset));
    if (flags & 0x1)
        cairo_fill(mContext);
    else
        cairo_stroke(mContext);
}

// Strokes just the right and bottom edges, for objects whose body is not filled. Each line runs
// half a line width past its ends so that the corner where they meet comes out square.
void LayoutObjectRenderer::DrawShadowPath(int, Coord inset) {
    const CoordRect r = GetStrokeAdjustedBounds(inset);
    const float h = LineWidth() / 2.0f;
    cairo_move_to(mContext, r.Right().mValue, r.Top().mValue - h);
    cairo_line_to(mContext, r.Right().mValue, r.Bottom().mValue + h);
    cairo_move_to(mContext, r.Right().mValue + h, r.Bottom().mValue);
    cairo_line_to(mContext, r.Left().mValue - h, r.Bottom().mValue);
    cairo_stroke(mContext);
}

// Clips to the upper left part of the frame for half 0, else to the lower right, so a bevel can
// have two tones. The caller needs a save and restore around it, because a clip can only get
// smaller.
void LayoutObjectRenderer::ClipPath(int half, Coord inset) {
    const float in = inset.mValue, s = mShadowOffset.mValue;
    const float L = mBounds.Left().mValue + in, T = mBounds.Top().mValue + in;
    const float R = mBounds.Left().mValue + mBounds.Width().mValue - (s + in);
    const float B = mBounds.Top().mValue + mBounds.Height().mValue - (s + in);
    const float W = R - L, H = B - T;
    cairo_new_path(mContext);
    cairo_move_to(mContext, L, B);
    if (W != H) {
        // The border between the halves leaves two corners at 45 degrees and joins them along the
        // middle. A 100 by 40 frame gives the points 0,40, then 20,20, then 80,20, then 100,0. A
        // square needs just the one diagonal.
        const float d = std::min(W, H) / 2.0f;
        cairo_line_to(mContext, L + d, B - d);
        cairo_line_to(mContext, R - d, T + d);
    }
    cairo_line_to(mContext, R, T);
    if (half == 0)
        cairo_line_to(mContext, L, T);
    else
        cairo_line_to(mContext, R, B);
    cairo_close_path(mContext);
    cairo_clip(mContext);
}

// Without a fill there is no body to raise or to cast a shadow. This has to come before
// DrawGeometrics, which would otherwise still take the effects' room from the bounds.
void LayoutObjectRenderer::ClearEffectsIfNoFill() {
    if (mStyle.fillPat == kPatternNone) {
        mEffectWidth = 0.0f;
        mShadowOffset = 0.0f;
        mHas3DEffect = false;
    }
}

// Flag 0x2 leaves the body unfilled and 0x1 puts the bevel of an embossed object outside its
// border. While measuring, nothing is painted, but the bounds still shrink, so the content gets
// the same room as when drawn.
void LayoutObjectRenderer::DrawGeometrics(int flags) {
    const float w = LineWidth(), q = w * 0.25f;
    const bool measuring = (mDrawContext.mDrawParams & 0x10000) != 0;
    int firstHalf = 0, secondHalf = 0;
    bool borderFirst = false;
    float eb = 0.0f, ee = 0.0f;
    if (mHas3DEffect) {
        // The first value shades the upper left half, the second the lower right. Engraved is dark
        // above and light below with the border inside the bevel; embossed is light above and dark
        // below, with the border outside unless 0x1 is set.
        if (mStyle.fillEffect == kFillEngraved) {
            firstHalf = 0x11, secondHalf = 0x21, borderFirst = true, eb = mEffectWidth.mValue;
        } else if (flags & 0x1) {
            firstHalf = 0x21, secondHalf = 0x11, borderFirst = true, eb = mEffectWidth.mValue;
        } else {
            firstHalf = 0x21, secondHalf = 0x11, ee = mEffectWidth.mValue;
        }
    }
    const bool skipBody = mStyle.fillPat == kPatternNone || (mStyle.linePat == kPatternNone && (flags & 0x2));
    bool paint = !measuring;
    if (!skipBody) {
        const float s = mShadowOffset.mValue;
        if (s > 0) {
            // The bounds move by the offset while DrawPath takes the same amount off the size.
            // With an offset of 2 in 100 by 50, body and shadow are both 98 by 48, and the shadow
            // ends exactly at the original right and bottom edges.
            mBounds = CoordRect(CoordPoint{mBounds.Left() + s, mBounds.Top() + s}, CoordSize(mBounds.Width(), mBounds.Height()));
            if (!measuring) {
                // An unfilled body would let a full shadow show through, so just its two outer
                // edges are drawn.
                if (flags & 0x2)
                    DrawShadowPath(0, PrepareForStroke(0x11));
                else
                    DrawPath(1, PrepareForFill(0x10));
            }
            mBounds = CoordRect(CoordPoint{mBounds.Left() - s, mBounds.Top() - s}, CoordSize(mBounds.Width(), mBounds.Height()));
        }
        // The fill stops a quarter line width inside the edge, which keeps it from showing outside
        // the border but still under it.
        const float f = (mHasPen || mHas3DEffect) ? q : 0.0f;
        if (!measuring && !(flags & 0x2)) {
            const Coord i = PrepareForFill(0x2000);
            DrawPath(0x2001, f + i.mValue);
        }
    } else if (measuring) {
        paint = false;
    }
    if (paint) {
        if (borderFirst && mHasPen) {
            // The border is widened by a quarter line to reach under the bevel painted next, so no
            // gap shows between them. With a line and bevel of 2 it covers 1.5 to 4 from the edge,
            // and the bevel then covers 0 to 2.
            PushLineWidth(w + q);
            const Coord i = PrepareForStroke(0x1000);
            DrawPath(0x1000, i.mValue + eb - q);
            PopLineWidth();
        }
        if (mHas3DEffect && mStyle.fillPat != kPatternNone) {
            // When the border comes last, it is the bevel that is widened instead: with the same
            // widths it covers 1.5 to 4, and the border is painted over 0 to 2.
            const float g = (borderFirst || !mHasPen) ? 0.0f : q;
            PushLineWidth(g + std::max(w, 1.0f));
            for (int half = 0; half < 2; ++half) {
                // Each half gets a fresh clip; without the restore the second would be cut down to
                // its overlap with the first.
                cairo_save(mContext);
                ClipPath(half, ee);
                const Coord i = PrepareForStroke(half == 0 ? firstHalf : secondHalf);
                DrawPath(0, i.mValue + ee - g);
                cairo_restore(mContext);
            }
            PopLineWidth();
        }
        // Painted last so that it covers the bevel's extra quarter line.
        if (!borderFirst && mHasPen) {
            const Coord i = PrepareForStroke(0x1000);
            DrawPath(0x1000, eb + i.mValue);
        }
    }
    // What is left is the room inside border and bevel, less the shadow. With line and bevel of 2,
    // 100 by 50 becomes 92 by 42, moved in by 4. The line width counts even when the line pattern
    // is none.
    const float e = mEffectWidth.mValue + w;
    const float width = std::max(mBounds.Width().mValue - (mShadowOffset.mValue + 2 * e), 0.0f);
    const float height = std::max(mBounds.Height().mValue - (mShadowOffset.mValue + 2 * e), 0.0f);
    mBounds = CoordRect(CoordPoint{mBounds.Left() + e, mBounds.Top() + e}, CoordSize(width, height));
}

// Turns the context about the centre of the bounds, so the rest of the drawing can work as if the
// object were upright. The turn lasts until DrawObject restores the context, and it has to precede
// anything that shrinks the bounds.
void LayoutObjectRenderer::DoRotation() {
    if (mObject.rotation == 0) return;
    const int degrees = LayoutObject::GetRotationDegrees(mObject.rotation);
    if (degrees == 0) return;
    const CoordPoint p = mBounds.CenterOf();
    // For a 100 by 40 box at the origin, the upright frame is 40 by 100 from 30,-30 to 70,70;
    // turned, it covers the box again.
    if (degrees != 180) {
        // The unrotated frame of a quarter turn swaps width and height about the centre.
        const float w = mBounds.Height().mValue, h = mBounds.Width().mValue;
        mBounds = CoordRect(p.mX - w / 2, p.mY - h / 2, p.mX + w / 2, p.mY + h / 2);
    }
    // Cairo turns clockwise for positive angles when y grows downward, so the minus makes the
    // object's degrees run anticlockwise.
    const double angle = -double(degrees) * std::numbers::pi / 180.0;
    cairo_translate(mContext, p.mX.mValue, p.mY.mValue);
    cairo_rotate(mContext, angle);
    cairo_translate(mContext, -p.mX.mValue, -p.mY.mValue);
}

// Starts a new path so that leftovers of an earlier one are not stroked along; colour and width
// are the caller's.
void LayoutObjectRenderer::DrawLine(float x1, float y1, float x2, float y2) {
    cairo_new_path(mContext);
    cairo_move_to(mContext, x1, y1);
    cairo_line_to(mContext, x2, y2);
    cairo_stroke(mContext);
}

// x and y are the corner of the arrow's box in both directions; up decides whether the tip is at
// the top or the bottom.
void LayoutObjectRenderer::DrawArrow(float x, float y, float w, float h, bool up) {
    cairo_new_path(mContext);
    if (up) {
        cairo_move_to(mContext, x, y + h);
        cairo_line_to(mContext, x + w, y + h);
        cairo_line_to(mContext, x + w / 2, y);
    } else {
        cairo_move_to(mContext, x, y);
        cairo_line_to(mContext, x + w, y);
        cairo_line_to(mContext, x + w / 2, y + h);
    }
    cairo_close_path(mContext);
    cairo_fill(mContext);
}

void LayoutObjectRenderer::DrawRoundedRect(int flags, const CoordRect& r) {
    // Qualified because the member of the same name hides the free function.
    Quarn::DrawRoundedRect(mContext, (flags & 0x1) != 0,
                           Platform::UI::Rect{r.Left().mValue, r.Top().mValue, r.Width().mValue, r.Height().mValue});
}

namespace {

// The default styles of the attributes on the text, its fonts mapped to the file's.
void PrepareText(const QXFileUser& fileUser, const TLayoutObjectAttrs& attrs, DBData& text) {
    // Drawing and measuring both come through here. Leaving a step out of either would make
    // measured sizes disagree with the drawn text. The text passed in is itself changed.
    text.TranslateFonts(fileUser);
    text->SetDefaultStyle(attrs.textFormat);
    text->SetDefaultStyle(attrs.paraStyle);
}

}  // namespace

void LayoutObjectRenderer::DrawText(DBData& text, int flags, Coord* width) {
    PrepareText(mDrawContext.mWindow->GetFileUser(), mDrawContext.mObjectAttrs, text);
    // The object's own flags add centring and bottom alignment to what the caller asked for.
    if (mObject.flags & (1u << 24)) flags |= int(kTextFlagCentre);
    if (mObject.flags & (1u << 25)) flags |= int(kTextFlagBottom);
    DrawTextImplementation(mContext, mBounds, text, uint32_t(flags), width);
}

CoordSize LayoutObjectRenderer::MeasureText(DBData& text, Coord maxWidth) {
    return MeasureText(mContext, mDrawContext.mWindow->GetFileUser(), mDrawContext.mObjectAttrs, text, maxWidth);
}

// Works from its arguments alone, so text can be measured without an object being drawn.
CoordSize LayoutObjectRenderer::MeasureText(cairo_t* context, const QXFileUser& fileUser,
                                            const TLayoutObjectAttrs& attrs, DBData& text, Coord maxWidth) {
    PrepareText(fileUser, attrs, text);
    return MeasureTextImplementation(context, text, maxWidth);
}

// The heights come from the attributes' default text format, not from any particular text.
void LayoutObjectRenderer::FontHeight(Coord& ascent, Coord& lineHeight) {
    FontHeightImplementation(mContext, mDrawContext.mObjectAttrs.textFormat,
                             mDrawContext.mWindow->GetFileUser().GetFontCatalog(), ascent, lineHeight);
}

// Splits a bar into buttons, thumb and the distance the thumb can travel. The members are set up
// here so that it also works outside DrawObject, and the line width is popped at once to keep the
// stack even. A call therefore resets mBounds and mStyle.
void LayoutObjectRenderer::CalcScrollbarRects(const CoordRect& r, CoordRect& up, CoordRect& down, CoordRect& thumb,
                                              float& travel, bool integral) {
    InitMembers();
    PopLineWidth();
    // The inset is 1 for a bar 13 wide. At 13 by 100 the track is 11 by 74, the thumb 9 by 19.5
    // and the travel 52.5, which leaves the thumb 1 short of the track's end at the bottom.
    const float w = r.Width().mValue, h = r.Height().mValue, i = w / 13.0f;
    travel = 0.0f;
    // A thumb needs three widths of height and the buttons need two, so a 13 by 30 bar has buttons
    // but no thumb.
    if (h >= 3 * w) {
        CoordRect track = r;
        track.Inset(i, w);
        thumb = track;
        thumb.Inset(i, i);
        const float th = std::min(1.5f * w, track.Height().mValue / 2.0f);
        thumb = CoordRect(CoordPoint{thumb.Left(), thumb.Top()}, CoordSize(thumb.Width(), th));
        travel = track.Height().mValue - 2 * i - th;
    } else {
        thumb = EmptyAtCentre(r);
    }
    if (h >= 2 * w) {
        up = CoordRect(CoordPoint{r.Left(), r.Top()}, CoordSize(w, w));
        up.Inset(i, i);
        // Mirrors the upper button: in the 13 by 100 bar it spans 1 to 12 and the lower one 88 to
        // 99.
        const float dy = h - up.Height().mValue - 2 * i;
        down = CoordRect(CoordPoint{up.Left(), up.Top() + dy}, CoordSize(up.Width(), up.Height()));
    } else {
        up = down = EmptyAtCentre(r);
    }
    if (integral) {
        up = Integral(up), down = Integral(down), thumb = Integral(thumb);
        // The travel is cut, not rounded, so that a whole-unit thumb is not sent further than
        // there is room.
        travel = std::trunc(travel);
    }
}

void LayoutObjectRenderer::DrawScrollbar(const CoordRect& r) {
    CoordRect up, down, thumb;
    float travel = 0.0f;
    CalcScrollbarRects(r, up, down, thumb, travel, false);
    DrawScrollbarBackground(r);
    if (up.Width().mValue > 0 && up.Height().mValue > 0) {
        DrawScrollbarButton(up, true);
        DrawScrollbarButton(down, false);
    }
    // A scroll position outside 0 to 1 hides the thumb; inside, it is the share of the travel the
    // thumb has moved down.
    if (thumb.Width().mValue > 0 && thumb.Height().mValue > 0 && mScrollPosition >= 0.0f && mScrollPosition <= 1.0f) {
        const CoordRect moved(CoordPoint{thumb.Left(), thumb.Top() + mScrollPosition * travel},
                              CoordSize(thumb.Width(), thumb.Height()));
        DrawScrollbarThumb(moved, false);
    }
}

// A bar at least twice as tall as wide shows a rounded track between its buttons. A shorter one is
// a plain block in the line colour with the arrows drawn straight on it.
void LayoutObjectRenderer::DrawScrollbarBackground(const CoordRect& r) {
    if (mStyle.linePat == kPatternNone) return;
    const float w = r.Width().mValue, h = r.Height().mValue;
    const bool wide = h >= 2 * w;
    CoordRect track = r;
    track.Inset(w / 13.0f, w);
    if (mStyle.fillPat != kPatternNone) {
        PrepareForFill(2);
        RectPath(mContext, r);
        cairo_fill(mContext);
        if (wide) {
            PrepareForFill(1);
            DrawRoundedRect(1, track);
        }
    } else if (!wide) {
        PrepareForFill(2);
        RectPath(mContext, r);
        cairo_fill(mContext);
    } else {
        // A frame in the line colour round a transparent track.
        PrepareForFill(2);
        cairo_new_path(mContext);
        cairo_path_t* rounded = CreateRoundedRectPath(
            mContext, Platform::UI::Rect{track.Left().mValue, track.Top().mValue, track.Width().mValue, track.Height().mValue});
        // The path was copied out, so the current one is dropped and the copy put back before the
        // rectangle joins it. Even-odd filling then paints just the area between the two outlines.
        cairo_new_path(mContext);
        cairo_append_path(mContext, rounded);
        cairo_path_destroy(rounded);
        RectPath(mContext, r);
        cairo_set_fill_rule(mContext, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(mContext);
        // The fill rule stays in the context, so the default is put back for later fills.
        cairo_set_fill_rule(mContext, CAIRO_FILL_RULE_WINDING);
    }
    // These arrows replace the buttons a short bar lacks. In a bar 12 wide and 20 tall they are 6
    // by 6, starting 3 and 11 from the top; at half the width or less there is no room for them.
    if (!wide && h > w / 2) {
        PrepareForFill(10);
        const float x = r.Left().mValue, y = r.Top().mValue;
        DrawArrow(x + w / 4, y + w / 4, w / 2, w / 2, true);
        DrawArrow(x + w / 4, y + h - w / 4 - w / 2, w / 2, w / 2, false);
    }
}

void LayoutObjectRenderer::DrawScrollbarButton(const CoordRect& r, bool up) {
    if (mStyle.linePat == kPatternNone) return;
    // Without a fill colour to use, the button is white, so its arrow stays visible.
    if (mStyle.fillPat == kPatternNone)
        cairo_set_source_rgb(mContext, 1, 1, 1);
    else
        PrepareForFill(1);
    DrawRoundedRect(1, r);
    // 10 combines 0x2 and 0x08: the line colour, lightened by 30 percent.
    PrepareForFill(10);
    const float w = r.Width().mValue;
    DrawArrow(r.Left().mValue + w / 4, r.Top().mValue + w / 4, w / 2, w / 2, up);
}

// A filled thumb is a solid shape, otherwise just its outline is drawn; both get the grip lines.
void LayoutObjectRenderer::DrawScrollbarThumb(const CoordRect& r, bool filled) {
    if (mStyle.linePat == kPatternNone) return;
    if (filled) {
        PrepareForFill(10);
        DrawRoundedRect(1, r);
    } else {
        PushLineWidth(1.0f);
        PrepareForStroke(2);
        DrawRoundedRect(0, r);
        PopLineWidth();
    }
    // The width has to be pushed before PrepareForStroke, which reads it for the context.
    PushLineWidth(0.5f);
    PrepareForStroke(2);
    const float x = r.Left().mValue, w = r.Width().mValue, mid = r.Top().mValue + r.Height().mValue / 2;
    // Three grip lines across the middle third, a sixth of the width apart: on a thumb 9 wide they
    // are 3 long and 1.5 apart.
    for (float y : {mid - w / 6, mid, mid + w / 6}) DrawLine(x + w / 3, y, x + w - w / 3, y);
    PopLineWidth();
}

// Lines skip DrawGeometrics, so they get no fill, effects or rotation; the object's flags and line
// width decide where the ends lie.
void LayoutLineRenderer::DoDrawObject() {
    if (!mHasPen) return;
    CoordPoint p1, p2;
    LayoutObject::CalcLineStrokePoints(mBounds, mObject.flags, mStyle.lineWidth, p1, p2);
    PrepareForStroke(0);
    DrawLine(p1.mX.mValue, p1.mY.mValue, p2.mX.mValue, p2.mY.mValue);
}

void LayoutRectRenderer::DoDrawObject() {
    ClearEffectsIfNoFill();
    DoRotation();
    DrawGeometrics(0);
}

// DrawGeometrics calls this for fill, shadow, bevel and border alike, so all of them take the
// rounded shape.
void LayoutRRectRenderer::DrawPath(int flags, Coord inset) { DrawRoundedRect(flags, GetStrokeAdjustedBounds(inset)); }

void LayoutOvalRenderer::DrawPath(int flags, Coord inset) {
    EllipsePath(mContext, GetStrokeAdjustedBounds(inset));
    if (flags & 0x1)
        cairo_fill(mContext);
    else
        cairo_stroke(mContext);
}

// Three bands inside r: black from 0 to 1, white from 1 to 2 and black from 2 to 4, so the ring
// shows on light and dark grounds. The insets add up, each placing the path in the middle of its
// band.
void DrawFocusRing(cairo_t* cr, const CoordRect& r) {
    cairo_save(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    CoordRect ring = r;
    ring.Inset(0.5f, 0.5f);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    RectPath(cr, ring);
    cairo_stroke(cr);
    ring.Inset(1, 1);
    cairo_set_source_rgb(cr, 1, 1, 1);
    RectPath(cr, ring);
    cairo_stroke(cr);
    ring.Inset(1.5f, 1.5f);
    cairo_set_line_width(cr, 2);
    cairo_set_source_rgb(cr, 0, 0, 0);
    RectPath(cr, ring);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace Quarn
