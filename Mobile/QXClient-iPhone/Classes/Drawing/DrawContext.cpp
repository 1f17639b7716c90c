/*
 * Paints a window's layout into a cairo context by walking from view to part to object, with a
 * renderer class drawing each loaded object. Outer levels set the state inner ones read: mDrawRect
 * is the area to paint, mCursor the record, mPartList's current index the part, and mObject with
 * mObjectIndex the object. The part helpers therefore need a successful SetIndex first. Code that
 * swaps mDrawRect, mCursor or the cached related set puts the old value back before it returns. In
 * printing, DrawPart either measures, letting objects report to mSlideMgr, or paints. The longer
 * walks poll gNotActive and stop early once it is set.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"

#include "Mobile/QXClient-iPhone/Classes/Input/ChartELO.h"
#include "QXUserModel/External/ELOInstance.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutCompositeRenderers.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutFieldRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Numbers/Types.h"

namespace Quarn {

namespace {

// The one tolerance used for page break checks and sliding, so every kind of object is measured
// and moved with the same allowance.
constexpr long kTolerance = 25;
// Beyond this a coordinate is not a layout's: such objects are skipped, as is anything
// not finite, which would leave the cairo context in a lasting error.
constexpr float kMaxCoordinate = 1.0e6f;

bool IsDrawable(const CoordRect& r) {
    const float v[4] = {r.Left().mValue, r.Top().mValue, r.Width().mValue, r.Height().mValue};
    return std::all_of(std::begin(v), std::end(v), [](float f) { return std::isfinite(f) && std::fabs(f) <= kMaxCoordinate; });
}

// Strict comparisons: rectangles that only share an edge do not intersect, so a part ending at y
// 100 is not drawn for an area starting there. A zero-width or zero-height rectangle strictly
// inside the other still counts, which keeps thin lines from being culled.
bool Intersects(const CoordRect& a, const CoordRect& b) {
    return a.Left().mValue < b.Right().mValue && b.Left().mValue < a.Right().mValue &&
           a.Top().mValue < b.Bottom().mValue && b.Top().mValue < a.Bottom().mValue;
}

void FillRect(cairo_t* cr, const CoordRect& r, uint32_t color) {
    SetCGContextFillColor(cr, color, 1.0f);
    cairo_rectangle(cr, r.Left().mValue, r.Top().mValue, r.Width().mValue, r.Height().mValue);
    cairo_fill(cr);
}

// The clip can only shrink until a cairo_restore, so callers bracket this with cairo_save and
// cairo_restore. Two calls in a row leave the overlap of both rectangles.
void ClipTo(cairo_t* cr, const CoordRect& r) {
    cairo_rectangle(cr, r.Left().mValue, r.Top().mValue, r.Width().mValue, r.Height().mValue);
    cairo_clip(cr);
}

CoordRect Rect(float x, float y, float w, float h) { return CoordRect(CoordPoint{x, y}, CoordSize(w, h)); }

CoordRect WithHeight(const CoordRect& r, float h) { return Rect(r.Left().mValue, r.Top().mValue, r.Width().mValue, h); }

// Compares by row key, since the window's cursor and the drawn one are usually separate objects on
// the same record. A null cursor matches nothing.
bool SameRow(const DBCursor* a, const DBCursor* b) { return a && b && a->GetRowKey() == b->GetRowKey(); }

}  // namespace

// The cairo context is kept as a plain pointer and the destructor does not release it, so it stays
// the caller's and has to outlive this object.
DrawContext::DrawContext(const long& params, const QXWindowModel& window, const DBCursor& cursor, cairo_t* context,
                         const CoordRect& drawRect)
    : DrawContextBase(params, window, cursor), mContext(context), mDrawRect(drawRect) {}

DrawContext::~DrawContext() = default;

// Under a print job the stored mPrintTime is handed out, so repeated calls agree with each other;
// on screen each call takes the current time.
void DrawContext::GetPrintTime(DateTime& time) const {
    if (HasPrintJob())
        time = mPrintTime;
    else
        time.Now();
}

long long DrawContext::GetPrintRecNumber() const { return mCursor ? mCursor->GetRowOffset() : 0; }

bool DrawContext::IsTableView() const { return mWindow->GetLayout().GetLoadTableLayout(); }

// Callers divide by this value when rounding heights to device pixels, so a zero, negative or
// non-finite window scale is replaced by 1.
float DrawContext::ScaleFactor() const {
    const float s = mWindow->GetScaleFactor();
    return std::isfinite(s) && s > 0 ? s : 1.0f;
}

// ---- one object ----

void DrawContext::BeginDrawLayoutObjects() {
    const ActiveObjectBase* active = mWindow->GetActiveObject();
    if (active && active->GetKind() != ActiveObjectBase::kNone && SameRow(mWindow->GetCursor(), mCursor)) {
        mDrawParams |= 0x1;
        if (mWindow->GetLayout().GetLayoutDef().mFlags & 0x20) mDrawParams |= 0x2;
    }
}

void DrawContext::EndDrawLayoutObjects() { mDrawParams &= ~DrawParams(0x3); }

// Returns whether the caller should go on and draw the object. The page break check comes first
// because it needs the rectangle as it stood before the slide manager, which receives it by
// reference, can change it.
bool DrawContext::RememberShrinkageOrApplySliding(CoordRect& rect, bool fixedSize, long tolerance) {
    if (mDrawParams & kDrawRememberShrinkage) CheckPageBreak(rect.Top(), rect.Bottom(), tolerance);
    return mSlideMgr.RememberShrinkageOrApplySliding(rect, fixedSize, tolerance, mObject, mObjectIndex, mPartOrigin,
                                                     mDrawParams);
}

// Loads one object into mObject, decides whether it takes part in this pass, and hands it to the
// renderer for its type. Mostly the renderer runs only if RememberShrinkageOrApplySliding returned
// true.
void DrawContext::DrawLayoutObject(short index, const CoordPoint& origin) {
    mPartOrigin = origin;
    LoadLayoutObject(index);
    // This test precedes the intersection test and the slide manager, so neither has to cope with
    // NaN or infinite coordinates.
    if (!IsDrawable(mObject.GetRect())) return;
    // Culling against the area applies only without the printing bit. In printing the slide
    // manager may still move the object, so its stored position does not settle where it ends up.
    if (!(mDrawParams & kDrawPrinting) && !Intersects(mObject.GetRect(), mDrawRect)) return;
    // Objects with flag 0x200 are left out of both measuring and printing but drawn on screen.
    // When measuring, one that also has a bit of 0x30 is reported with its full width and height
    // as the shrinkage, so the room it leaves can be closed up.
    if ((mObject.flags & 0x200) && (mDrawParams & (kDrawRememberShrinkage | kDrawPrinting))) {
        if ((mDrawParams & kDrawRememberShrinkage) && (mObject.flags & 0x30)) {
            const CoordRect& r = mObject.GetRect();
            mSlideMgr.ShrinkUpdate(r, 1, r.Width(), r.Height(), 0, false, mObject, mObjectIndex, mPartOrigin);
        }
        return;
    }
    // A reference into mObject rather than a copy: a change made by the slide manager then reaches
    // the renderer, which is given this context. The flag picks whichever of the two rectangles
    // the object currently uses.
    CoordRect& rect = (mObject.volatileFlags & LayoutObject::kVolatileDisplayRect) ? mObject.mDisplayRect
                                                                                    : mObject.mBoundsRect;
    // The second argument of the sliding call says whether the size is fixed. It is false for
    // text, portals and fields, and true for shapes, images, tab panels, web viewers and charts.
    // Groups skip the call.
    switch (mObject.objType) {
        case LayoutObject::kField:
            DrawField();
            break;
        case LayoutObject::kText:
            if (RememberShrinkageOrApplySliding(rect, false, kTolerance)) LayoutTextRenderer(mContext, *this).DrawObject();
            break;
        case LayoutObject::kLine:
            if (RememberShrinkageOrApplySliding(rect, true, kTolerance)) LayoutLineRenderer(mContext, *this).DrawObject();
            break;
        case LayoutObject::kRectangle:
            if (RememberShrinkageOrApplySliding(rect, true, kTolerance)) LayoutRectRenderer(mContext, *this).DrawObject();
            break;
        case LayoutObject::kRoundRect:
            if (RememberShrinkageOrApplySliding(rect, true, kTolerance)) LayoutRRectRenderer(mContext, *this).DrawObject();
            break;
        case LayoutObject::kOval:
            if (RememberShrinkageOrApplySliding(rect, true, kTolerance)) LayoutOvalRenderer(mContext, *this).DrawObject();
            break;
        case LayoutObject::kGroup:
            DrawGroup();
            break;
        case LayoutObject::kPortal:
            if (RememberShrinkageOrApplySliding(rect, false, kTolerance)) DrawPortal(false);
            break;
        case LayoutObject::kGraphic:
            if (RememberShrinkageOrApplySliding(rect, true, kTolerance)) LayoutImageRenderer(mContext, *this).DrawObject();
            break;
        case LayoutObject::kTabPanel:
            if (RememberShrinkageOrApplySliding(rect, true, kTolerance)) DrawTabPanel();
            break;
        case LayoutObject::kExternal:
            if (RememberShrinkageOrApplySliding(rect, true, kTolerance) &&
                mObject.GetTypeID() == QuadChar::kObjType_Webviewer)
                LayoutWebRenderer(mContext, *this).DrawObject();
            break;
        case LayoutObject::kExternalChart:
            if (RememberShrinkageOrApplySliding(rect, true, kTolerance)) DrawChart();
            break;
        default:
            break;
    }
}

void DrawContext::DrawField() {
    CoordRect& rect = (mObject.volatileFlags & LayoutObject::kVolatileDisplayRect) ? mObject.mDisplayRect
                                                                                    : mObject.mBoundsRect;
    if (!RememberShrinkageOrApplySliding(rect, false, kTolerance)) return;
    if (mObject.GetDisplayType() == 2)
        LayoutPopupRenderer(mContext, *this).DrawObject();
    else
        LayoutFieldRenderer(mContext, *this).DrawObject();
}

// A group paints nothing of its own here except the focus ring while it is the active object.
void DrawContext::DrawGroup() {
    if (IsActiveObject()) DrawFocusRing(mContext, mObject.GetRect());
}

// The record a chart shows: the drawn one, but in find mode, where the drawn cursor is a
// request's, the found set's record at the request's row offset.
HBSerialKey<9> DrawContext::ChartRecordKey() const {
    HBSerialKey<9> key(mCursor->GetRowKey());
    if (mWindow->GetUserMode() != QXWindowModel::kFindMode) return key;
    const DBCursor* found = mWindow->GetRecordCursor();
    if (!found) return key;
    // A separate cursor is moved to the request's offset, so the window's own record cursor stays
    // where it is. If no row is found there, the drawn cursor's key is kept.
    std::unique_ptr<DBCursor> row = found->MakeCursor();
    const long long offset = mCursor->GetRowOffset();
    if (row && row->Get(offset)) key = HBSerialKey<9>(row->GetRowKey());
    return key;
}

// Draws the chart's frame, then finds or creates the chart instance for this record and object and
// lets it draw itself inside the border. The frame comes first, so it shows even when no instance
// can be had.
void DrawContext::DrawChart() {
    if (!(mObject.GetTypeID() == QuadChar::kObjType_Chart)) return;
    LayoutRectRenderer(mContext, *this).DrawObject();
    if (!mWindow || !mCursor) return;
    // The window is held as const, but a chart instance created here is added to the window's
    // manager, which needs a non-const window.
    auto* window = const_cast<QXWindowModel*>(mWindow);
    const unsigned long long id = mCursor->GetRowKey().GetSerialKeyValue();
    // Instances are looked up by row key value and object index together, so the same chart object
    // has a separate instance for each record in a list.
    ELO_Instance* instance = window->GetELOManager().GetInstance(id, mObjectIndex);
    if (!instance) {
        const CoordRect bounds = mObject.GetUnrotatedBounds();
        (void)window->CreateELOAndAddToManager(*mCursor, mObjectIndex, bounds, bounds, instance);
        if (!instance) return;
    }
    auto* chart = dynamic_cast<ChartELO*>(instance);
    if (!chart || !(chart->GetObjID() == QuadChar::kObjType_Chart)) return;
    CoordRect rect = mObject.GetUnrotatedBounds();
    const bool printing = (mDrawParams & kDrawPrinting) != 0;
    // Paper uses a fixed factor of 4 instead of the window's zoom, so the printed chart does not
    // depend on how far the user has zoomed in.
    chart->SetScaleFactor(printing ? 4.0f : MapScaleFactor(mWindow->GetScaleFactor()));
    // The rectangle is inset before Move and DrawStatic, so the chart's drawing does not cover the
    // border painted above.
    mObject.InsetBoundsByBorder(rect);
    chart->Move(rect, rect);
    chart->SetChartContextInfo(*mWindow, ChartRecordKey(), mObjectIndex);
    chart->SetVisible(true);
    chart->mForceEmptyData = (mDrawParams & kDrawNoRecordData) && printing;
    chart->DrawStatic(mContext, rect, rect);
}

// Replaces the whole view when the layout's access value is 1. The area is always filled, so
// nothing of the layout shows, but the text is laid out only if its band reaches into the area; a
// tile from y 200 down gets the fill alone.
void DrawContext::DrawAccessDenied() {
    FillRect(mContext, mDrawRect, 0);
    // A centred white bold message in the band from y 50 to y 110.
    const XRect& window = mWindow->GetWindowRect();
    const CoordRect band(CoordPoint(0, 50), CoordSize(float(window.right - window.left), 60));
    if (band.Right().mValue <= mDrawRect.Left().mValue || band.Left().mValue >= mDrawRect.Right().mValue ||
        band.Bottom().mValue <= mDrawRect.Top().mValue || band.Top().mValue >= mDrawRect.Bottom().mValue)
        return;
    const unistring words = DBResource::GetResourceString(129, 52, 1);
    // The buffer is borrowed and must go back through ReleaseTempBuffer whether or not SetAsText
    // succeeds, so there is no return between the two calls.
    DBData* value = DBData::GrabTempBuffer();
    if (!value->SetAsText(words, mWindow->GetLocale(), kDBText).mErrorCode) {
        CharacterStyle style;
        style.mFont = 0;
        style.mSize = 18;
        style.mFace = 0x100;
        style.mColor.mPixel = 0xFFFFFFFF;
        style.mMask.mBits = 0x3FB6;
        (*value)->SetDefaultStyle(style);
        ParagraphStyle paragraph;
        paragraph.mJustification = 2;
        paragraph.mMask.mBits |= 0x80;
        (*value)->SetDefaultStyle(paragraph);
        DrawTextImplementation(mContext, band, *value, 0, nullptr);
    }
    DBData::ReleaseTempBuffer(value);
}

void DrawContext::DrawVerticalLine(float x, float top, float bottom) {
    if (x < mDrawRect.Left().mValue || x > mDrawRect.Right().mValue) return;
    // Drops any path left in the context, which the stroke would otherwise draw along with this
    // line.
    cairo_new_path(mContext);
    cairo_move_to(mContext, x, top);
    cairo_line_to(mContext, x, bottom);
    cairo_stroke(mContext);
}

// ---- views ----

void DrawContext::DrawFormView() {
    if (mWindow->GetLayout().GetLayoutAccess() == 1) {
        DrawAccessDenied();
        return;
    }
    if (!mPartList.GetList()) return;
    DrawFormViewParts(true);
    DrawFormViewParts(false);
}

void DrawContext::DrawFormViewParts(bool backgroundsOnly) {
    LayoutPartList* parts = mPartList.GetList();
    const short count = parts->GetPartCount();
    const bool autoResized = mWindow->GetLayout().GetAutoresizeViewSize().mWidth.mValue != 0;
    // The rectangle starts at x 0, not at the area's left edge, so its width must be left plus
    // width to reach the area's right side: an area from 300, 200 wide, needs 500.
    CoordRect rect = Rect(0, 0, mDrawRect.Left().mValue + mDrawRect.Width().mValue, 0);
    for (short i = 0; i < count && !gNotActive.load(std::memory_order_relaxed); ++i) {
        if (!mPartList.SetIndex(i)) break;
        const LayoutPart& part = mPartList[i];
        // Every part's height is added up even when it is not drawn, as the next part's top
        // depends on it. Heights of 40, 300 and 30 give tops of 0, 40 and 340; for an area from y
        // 100 to 250 only the second part is drawn.
        float h = part.mDef.mSize;
        if (autoResized) h += part.GetDisplayGrowth();
        rect = WithHeight(rect, h);
        if (i == count - 1) ExtendPartToBottom(rect);
        if (Intersects(rect, mDrawRect)) {
            if (backgroundsOnly)
                DrawLayoutPartBackground(rect);
            else
                DrawLayoutPartObjects(rect);
        }
        rect = Rect(rect.Left().mValue, rect.Top().mValue + rect.Height().mValue, rect.Width().mValue, rect.Height().mValue);
    }
}

// Stretches the last part so its fill covers the rest of the area; it never shortens one. Table
// views are left out, so their last row keeps its real height.
void DrawContext::ExtendPartToBottom(CoordRect& rect) {
    if (IsTableView()) return;
    const float bottom = mDrawRect.Bottom().mValue;
    if (rect.Bottom().mValue < bottom) rect = WithHeight(rect, bottom - rect.Top().mValue);
}

// Draws the list or table body by following the window's part instances from the top cursor down,
// one rectangle per instance. It temporarily changes mCursor and the body part's size, so any new
// exit after those changes has to restore both.
void DrawContext::DrawMultiRowView() {
    if (mWindow->GetLayout().GetLayoutAccess() == 1) {
        DrawAccessDenied();
        return;
    }
    LayoutPartList* parts = mPartList.GetList();
    if (!parts) return;
    auto* window = const_cast<QXWindowModel*>(mWindow);
    DBCursor* top = window->GetTopCursor();
    if (!top) return;
    // A cursor of its own walks the rows, so the window's top cursor does not move.
    std::unique_ptr<DBCursor> rowCursor = top->MakeCursor();
    if (!rowCursor) return;
    const DBCursor* savedCursor = mCursor;
    // Fields, row fills and related sets read the record through mCursor, so it must follow the
    // walk. The old pointer has to return at the end because rowCursor is destroyed with this
    // method.
    mCursor = rowCursor.get();

    CoordRect rowRect = Rect(0, 0, mDrawRect.Left().mValue + mDrawRect.Width().mValue, 0);
    uint32_t color = kColorWhite;
    Coord savedBodyHeight;
    LayoutPart* body = parts->mBodyIndex >= 0 && parts->mBodyIndex < parts->GetPartCount()
                           ? parts->GetPart(parts->mBodyIndex)
                           : nullptr;
    if (body) {
        savedBodyHeight = float(body->mDef.mSize);
        // The row height in force replaces the size stored in the body part, which the loop and
        // the divider read. The part belongs to the window's part list, so the stored size is put
        // back after the loop.
        body->SetSize(parts->mBodyHeight);
        if (body->mDef.mFill.fillPat != kPatternNone) color = body->mDef.mFill.fillColor;
        if (IsTableView()) rowRect = Rect(0, 0, parts->mBodyWidth.mValue, 0);
    }
    // The whole area is painted before any row, so the space below the last row, or an empty list,
    // shows the body's colour instead of old pixels.
    FillRect(mContext, mDrawRect, color);
    DrawLayoutPartGutter(mDrawRect, false);

    float bottom = mDrawRect.Bottom().mValue;
    const LVPartInstanceManager* instances = mWindow->GetPartInstanceManager();
    const size_t count = instances ? instances->GetPartInstances().size() : 0;
    for (size_t i = 0; i < count && !gNotActive.load(std::memory_order_relaxed); ++i) {
        const LVPartInstanceDescription& instance = *instances->GetPartInstances()[i];
        // An instance with the key of the row already reached stays on that row, so several parts
        // can share a record. One with KEnd is drawn with the cursor wherever it stands. Any other
        // moves the cursor forward, and the walk ends if no matching row is left.
        if (!(instance.mKey == rowCursor->GetRowKey()) && instance.mKey != KEnd &&
            !instance.GetNextMatchingRow(*rowCursor))
            break;
        if (!mPartList.SetIndex(instance.mPartIndex)) continue;
        const LayoutPart& part = mPartList[instance.mPartIndex];
        // At least 1 point, so even a part of size zero moves the walk downward.
        rowRect = WithHeight(rowRect, std::max(float(part.mDef.mSize), 1.0f));
        if (i + 1 == count) {
            // Taken before the stretch, so that the vertical gridlines end with the last row and
            // not at the foot of the area.
            bottom = rowRect.Bottom().mValue;
            ExtendPartToBottom(rowRect);
        }
        // Instances above the area are not painted, but the cursor and rowRect have already moved
        // past them, which keeps later rows in the right place.
        if (rowRect.Bottom().mValue >= mDrawRect.Top().mValue) {
            if (SameRow(mWindow->GetCursor(), rowCursor.get()) && part.GetType() == LayoutPart::kBody)
                DrawLayoutPartGutter(rowRect, true);
            DrawLayoutPartBackground(rowRect);
            DrawLayoutPartObjects(rowRect);
            DrawTableViewHorizontalDivider(rowRect);
        }
        rowRect = Rect(rowRect.Left().mValue, rowRect.Bottom().mValue, rowRect.Width().mValue, rowRect.Height().mValue);
        // Ends the walk once the next row would start below the area. With 80 point rows and a
        // bottom at 200, rows start at 0, 80 and 160; the next top, 240, stops it.
        if (bottom < rowRect.Top().mValue) break;
    }
    if (count > 0) DrawTableViewVerticalGridlines(0, mDrawRect.Top().mValue, bottom, false);
    if (body) body->SetSize(savedBodyHeight);
    mCursor = savedCursor;
}

void DrawContext::DrawPartView(LayoutPart::PartType kind) {
    if (mWindow->GetLayout().GetLayoutAccess() == 1) {
        FillRect(mContext, mDrawRect, 0);
        return;
    }
    if (!mPartList.GetList()) return;
    const short index = mPartList.FindPart(kind);
    // This also covers a layout without a part of this kind: the index found is then refused and
    // nothing is drawn.
    if (!mPartList.SetIndex(index)) return;
    CoordRect rect = Rect(0, 0, mDrawRect.Left().mValue + mDrawRect.Width().mValue, mPartList[index].mDef.mSize);
    DrawLayoutPartBackground(rect);
    DrawLayoutPartGutter(rect, false);
    const float s = ScaleFactor();
    // Rounds the height down to whole device pixels: 50.3 points at scale 2 is 100.6 pixels, cut
    // to 100, which gives 50. The background was painted at full height before this, so no gap
    // opens.
    rect = WithHeight(rect, std::floor(rect.Height().mValue * s) / s);
    // The divider faces the rows: at the bottom edge of a header, at the top edge of a footer.
    DrawLayoutPartDivider(rect, kind == LayoutPart::kHeader, nullptr);
    DrawLayoutPartObjects(rect);
    if (kind == LayoutPart::kHeader && IsTableView() && (mWindow->GetLayout().GetLayoutDef().mFlags & 0x100000))
        DrawTableViewColumnHeaders(rect, false);
}

// Composes header, rows and footer by giving mDrawRect a different area for each band and
// translating the context to match. Each band has its own save and restore, as translation and
// clip would otherwise add up.
void DrawContext::DrawPage(long page) {
    const CoordRect saved = mDrawRect;
    mPageNumber = page;
    const float H = mDrawRect.Height().mValue, top = mDrawRect.Top().mValue, x = mDrawRect.Left().mValue;
    const float width = mDrawRect.Width().mValue;
    LayoutPartList* parts = mPartList.GetList();
    float hh = 0;
    if (mWindow->ShouldDisplayMultiRowViewHeader() && parts) {
        hh = parts->mHeaderHeight.mValue;
        // DrawPartView lays its part out from y 0, so the band's area starts there whatever the
        // scroll position is.
        mDrawRect = Rect(x, 0, width, hh);
        cairo_save(mContext);
        cairo_translate(mContext, -x, 0);
        ClipTo(mContext, mDrawRect);
        DrawPartView(LayoutPart::kHeader);
        cairo_restore(mContext);
        mDrawRect = Rect(x, top, width, H - hh);
    }
    cairo_save(mContext);
    // Puts the scrolled top just below the header. With a header of 40 and a top of 300 the shift
    // is -260, so y 300 lands at 40.
    cairo_translate(mContext, -x, hh - mDrawRect.Top().mValue);
    ClipTo(mContext, mDrawRect);
    if (mWindow->GetViewStyle() != 0)
        DrawMultiRowView();
    else
        DrawFormView();
    cairo_restore(mContext);
    if (mWindow->ShouldDisplayMultiRowViewFooter() && parts) {
        const float fh = parts->mFooterHeight.mValue;
        mDrawRect = Rect(x, 0, width, fh);
        cairo_save(mContext);
        // The footer is painted last, over the lowest part of the rows, with its y 0 moved to fh
        // above the bottom of the page.
        cairo_translate(mContext, -x, H - fh);
        ClipTo(mContext, mDrawRect);
        DrawPartView(LayoutPart::kFooter);
        cairo_restore(mContext);
    }
    mDrawRect = saved;
}

// Runs one part for paper, either measuring or painting according to kDrawRememberShrinkage. Both
// go through DrawLayoutPartObjects; measuring skips the background and gridlines and returns the
// part's shrinkage.
Coord DrawContext::DrawPart(short partIndex, Coord x, Coord y, const CoordRect& clip, long page) {
    if (!mPartList.GetList() || !mPartList.SetIndex(partIndex)) return Coord::kZero;
    mPageNumber = page;
    const LayoutPart& part = mPartList[partIndex];
    const QXLayout::LayoutDef& def = mWindow->GetLayout().GetLayoutDef();
    const bool fixed = part.GetType() == LayoutPart::kHeader || part.GetType() == LayoutPart::kFooter;
    // With layout flag 0x400 a part is limited to the column width, except headers and footers,
    // which span the page.
    const float limit = (!fixed && (def.mFlags & 0x400)) ? def.mColumnWidth.mValue : mDrawRect.Width().mValue;
    const float left = x.mValue + mDrawRect.Left().mValue, top = y.mValue + mDrawRect.Top().mValue;
    // The height is reduced by the shrinkage the slide manager holds: a part of 200 with 30 closed
    // up is painted as 170.
    CoordRect partRect = Rect(left, top, mDrawRect.Width().mValue, float(part.mDef.mSize) - GetPartShrinkage().mValue);
    const float clipTop = std::max(clip.Top().mValue + mDrawRect.Top().mValue, top);
    // The width is the smaller of the room right of x and the limit. For a page 600 wide, x 400
    // and a column of 300, it is 200.
    const CoordRect clipRect = Rect(left, clipTop, std::min(mDrawRect.Width().mValue - x.mValue, limit), clip.Height().mValue);
    const bool measuring = (mDrawParams & kDrawRememberShrinkage) != 0;
    cairo_save(mContext);
    ClipTo(mContext, clipRect);
    ClipTo(mContext, partRect);
    // Must come before the objects are walked, so that reports from an earlier part do not mix
    // with this one's.
    if (measuring)
        mSlideMgr.Reset();
    else
        DrawLayoutPartBackground(partRect);
    const float s = ScaleFactor();
    partRect = WithHeight(partRect, std::floor(partRect.Height().mValue * s) / s);
    DrawLayoutPartObjects(partRect);
    if (IsTableView() && !measuring) {
        const int kind = part.GetType();
        if (kind == LayoutPart::kHeader && (def.mFlags & 0x100000)) DrawTableViewColumnHeaders(partRect, true);
        if (kind >= 2 && kind <= 6) {
            DrawTableViewVerticalGridlines(partRect.Left().mValue, partRect.Top().mValue, partRect.Bottom().mValue, true);
            DrawTableViewHorizontalDivider(partRect);
        }
    }
    cairo_restore(mContext);
    if (measuring) {
        // Valid only after the walk, because it works from what the objects reported. It gets the
        // part's bottom in layout coordinates, top plus size, and leaves the result in
        // mPartShrinkage.
        mSlideMgr.CalcSlideDeltas(float(part.mDef.mTop) + float(part.mDef.mSize), part.IsFixedPart());
        return mSlideMgr.mPartShrinkage;
    }
    return Coord::kZero;
}

// ---- parts ----

void DrawContext::DrawLayoutPartObjects(CoordRect& rect) {
    BeginDrawLayoutObjects();
    DBRelatedSetPtr related;
    DBRelatedSetPtr* savedRelated = mCursor->GetCachedRelatedSetPtr();
    // The cursor points at a local set while this part is drawn, so its objects can share one
    // related set. The earlier pointer must be back before the method ends, or the cursor would
    // keep the address of a dead local.
    mCursor->SetCachedRelatedSetPtr(&related);
    const short partIndex = mPartList.GetIndex();
    mPartIndex = partIndex;
    const LayoutPart& part = mPartList[partIndex];
    // Objects are stored in layout-wide coordinates, so the part's own top is taken off. A part
    // with mTop 100 drawn at 340 has an origin of 240, and an object stored at y 120 then belongs
    // at 360.
    CoordPoint origin{rect.Left(), rect.Top().mValue - float(part.mDef.mTop)};
    if (mWindow->GetLayout().GetAutoresizeViewSize().mWidth.mValue != 0)
        origin.mY = origin.mY.mValue - float(part.GetDisplayOffset());
    const std::vector<short>& indexes = part.mPartObjects.mIndexes;
    LayoutObjectList* objects = mObjectList.GetList();
    const short size = short(std::min<size_t>(indexes.size(), size_t(LayoutObjectList::kMaxObjects)));
    const bool printing = (mDrawParams & kDrawPrinting) != 0;
    for (short position = 0; objects && position < size; ++position) {
        short index = indexes[size_t(position)];
        short depth = 0;
        // SkipTabUpIndex can move index forward past tab content and reports the change of nesting
        // in depth, so the index must be valid first and position has to catch up afterwards.
        if (!objects->IsValidIndex(index) || !mObjectList.SkipTabUpIndex(index, false, &depth)) break;
        if (gNotActive.load(std::memory_order_relaxed)) break;
        while (position < size && indexes[size_t(position)] < index) ++position;
        if (position >= size) break;
        index = indexes[size_t(position)];
        // A drop in depth counts before this object is handled, a rise only after it, so an object
        // that opens a container is itself handled at the outer depth.
        if (depth < 0) mSlideMgr.mContainerDepth += depth;
        const LayoutObject* object = objects->GetObjPtr(index);
        if (printing && object->objType == LayoutObject::kTabPanel && (object->flags & 0x200)) {
            // A panel kept off paper goes with every object up to its end, nested controls too.
            int level = 0;
            short next = position + 1;
            for (; next < size; ++next) {
                const short at = indexes[size_t(next)];
                if (!objects->IsValidIndex(at)) continue;
                const uint8_t kind = objects->GetObjPtr(at)->objType;
                if (kind == LayoutObject::kTabControl) ++level;
                else if (kind == LayoutObject::kTabControlEnd) --level;
                else if (kind == LayoutObject::kTabPanelEnd && level == 0) break;
            }
            // The loop's own increment then lands on the matching end entry, which still goes
            // through SkipTabUpIndex. If no end is found, next equals size and the loop finishes.
            position = short(next - 1);
        } else {
            DrawLayoutObject(index, origin);
        }
        if (depth > 0) mSlideMgr.mContainerDepth += depth;
    }
    EndDrawLayoutObjects();
    mCursor->SetCachedRelatedSetPtr(savedRelated);
}

void DrawContext::DrawLayoutPartBackground(CoordRect& rect) {
    const LayoutPart& part = mPartList[mPartList.GetIndex()];
    // The alternate fill applies only to body parts outside the form view style, on rows with an
    // even offset: rows 2 and 4 get it, 1 and 3 the normal fill.
    const bool alternate = (part.mDef.mPartFlags & LayoutPart::kAlternateFill) && part.GetType() == LayoutPart::kBody &&
                           mWindow->GetViewStyle() != 0 && mCursor && mCursor->GetRowOffset() % 2 == 0;
    const FillStyle& fill = alternate ? part.mDef.mAltFill : part.mDef.mFill;
    const uint32_t color = fill.fillPat == kPatternNone ? kColorWhite : fill.fillColor;
    CoordRect r = rect;
    const int kind = part.GetType();
    if (IsTableView() && kind >= 2 && kind <= 6) r = Rect(r.Left().mValue, r.Top().mValue, mPartList.GetList()->mBodyWidth.mValue, r.Height().mValue);
    const float s = ScaleFactor();
    // Adds one device pixel, 0.5 points at scale 2, before the outward rounding below. A part from
    // 40.25 to 80.25 becomes 40.25 to 80.75 and is filled from 40 to 81.
    r = WithHeight(r, r.Height().mValue + 1.0f / s);
    // Whole points, so that neighbouring backgrounds overlap and no seam shows.
    const float l = std::floor(r.Left().mValue), t = std::floor(r.Top().mValue);
    FillRect(mContext, CoordRect(l, t, std::ceil(r.Right().mValue), std::ceil(r.Bottom().mValue)), color);
}

// The strip lies left of x 0, from -4 to -1, with its separating line at -0.5. It is skipped
// unless the area reaches into negative x.
void DrawContext::DrawLayoutPartGutter(CoordRect& rect, bool highlighted) {
    if (mDrawRect.Left().mValue >= 0) return;
    const CoordRect gutter = Rect(-4, rect.Top().mValue, 3, rect.Height().mValue);
    if (highlighted) {
        cairo_set_source_rgba(mContext, 0.2, 0.3, 0.5, 1.0);
        cairo_rectangle(mContext, -4, rect.Top().mValue, 3, rect.Height().mValue);
        cairo_fill(mContext);
        return;
    }
    FillRect(mContext, gutter, kColorWhite);
    cairo_new_path(mContext);
    cairo_move_to(mContext, -0.5, rect.Top().mValue);
    cairo_line_to(mContext, -0.5, rect.Bottom().mValue);
    cairo_stroke(mContext);
}

void DrawContext::DrawLayoutPartDivider(CoordRect& rect, bool atBottom, const LineStyle* style) {
    // Without a style the line is stroked with whatever the context has set, and this 1 serves
    // only to place it.
    float w = 1;
    if (style) {
        if (style->lineWidth == 0 || style->linePat == kPatternNone) return;
        cairo_save(mContext);
        w = SetCGContextStroke(mContext, style->lineColor, std::clamp<float>(style->lineWidth, -1, 255), style->linePat);
    } else {
        cairo_save(mContext);
    }
    // The line is centred half its width inside the edge so none of it falls outside the part.
    // With a top of 100, a part size of 50 and a width of 1 it lies at 100.5, or at 149.5 for the
    // bottom. The bottom is measured from the part's mSize, not the rectangle's height.
    float y = rect.Top().mValue + w / 2;
    if (atBottom) y += float(mPartList[mPartList.GetIndex()].mDef.mSize) - w;
    cairo_new_path(mContext);
    cairo_move_to(mContext, rect.Left().mValue, y);
    cairo_line_to(mContext, rect.Right().mValue, y);
    cairo_stroke(mContext);
    cairo_restore(mContext);
}

void DrawContext::DrawTableViewHorizontalDivider(CoordRect& rect) {
    if (!IsTableView()) return;
    const QXLayout::LayoutDef& def = mWindow->GetLayout().GetLayoutDef();
    if (!(def.mFlags & 0x10000)) return;
    const int kind = mPartList[mPartList.GetIndex()].GetType();
    if (kind == LayoutPart::kHeader || kind == LayoutPart::kFooter) return;
    // The line spans the full body width, not just the width of the rectangle passed in, so it
    // covers every column.
    CoordRect r = Rect(rect.Left().mValue, rect.Top().mValue, mPartList.GetList()->mBodyWidth.mValue, rect.Height().mValue);
    DrawLayoutPartDivider(r, true, &def.mGridStyle);
}

void DrawContext::DrawTableViewVerticalGridlines(float x, float top, float bottom, bool leftEdge) {
    if (!IsTableView()) return;
    const QXLayout::LayoutDef& def = mWindow->GetLayout().GetLayoutDef();
    LayoutPartList* parts = mPartList.GetList();
    if (!(def.mFlags & 0x20000) || !parts || parts->mBodyIndex < 0 || parts->mBodyIndex >= parts->GetPartCount()) return;
    LayoutObjectList* objects = mObjectList.GetList();
    if (!objects) return;
    cairo_save(mContext);
    const float w = SetCGContextStroke(mContext, def.mGridStyle.lineColor, def.mGridStyle.lineWidth, def.mGridStyle.linePat);
    const float half = w / 2;
    for (short index : parts->GetPart(parts->mBodyIndex)->mPartObjects.mIndexes) {
        if (!objects->IsValidIndex(index)) continue;
        const LayoutObject& column = *objects->GetObjPtr(index);
        if (column.IsTableColumnHidden()) continue;
        const CoordRect& r = column.GetRect();
        if (leftEdge) DrawVerticalLine(x + r.Left().mValue, top, bottom);
        // Half the stroke is taken off so the line stays within its own column: left 100, width 80
        // and a stroke of 2 give x 179, covering 178 to 180.
        DrawVerticalLine(x + r.Left().mValue + r.Width().mValue - half, top, bottom);
        // Only the first visible column gets a left line; for the others the right line of the
        // column before serves.
        leftEdge = false;
    }
    cairo_restore(mContext);
}

// The band of column headers at the bottom of the header part: its top edge, then a cell
// per visible column in the shared header style, darker for the sorted columns on screen.
void DrawContext::DrawTableViewColumnHeaders(CoordRect& rect, bool) {
    // A local iterator looks up the body part, leaving mPartList on the header, whose index
    // DrawLayoutPartDivider still reads.
    LayoutPartListIter parts = mWindow->GetLayout().GetPartList();
    const short bodyIndex = parts.GetList() ? parts.FindPart(LayoutPart::kBody) : short(-1);
    if (bodyIndex < 0) return;
    const float hs = mWindow->GetLayout().GetLayoutDef().mTableHeaderSize.mValue;
    // The band is measured up from the header's bottom. With a bottom of 60 and a size of 20 it
    // runs from 40 to 60, the top line takes the first point and the cells fill 41 to 60.
    CoordRect band = Rect(rect.Left().mValue, rect.Bottom().mValue - hs, mWindow->GetLayout().GetBodyWidth().mValue, hs);
    LineStyle style;
    style.linePat = kPatternSolid;
    style.lineWidth = 1;
    style.lineColor = 0x808080;
    DrawLayoutPartDivider(band, false, &style);
    LayoutObjectList* objects = mObjectList.GetList();
    // At a size of 1 or less the top line uses up the band and a cell would have no height, so
    // only the line is drawn.
    if (!objects || !std::isfinite(hs) || hs <= 1) return;
    const float cellTop = band.Top().mValue + 1, cellHeight = hs - 1;
    const bool printing = (mDrawParams & kDrawPrinting) != 0;
    LayoutColumnHeaderRenderer renderer(mContext, *this);
    bool first = true;
    const std::vector<short> columns = parts.GetList()->GetPart(bodyIndex)->mPartObjects.mIndexes;
    for (short index : columns) {
        if (gNotActive.load(std::memory_order_relaxed)) break;
        if (!objects->IsValidIndex(index)) continue;
        const LayoutObject& column = *objects->GetObjPtr(index);
        // The shared style is set up once, from the first valid column even if that one is hidden,
        // since the hidden test comes later. After that only the fill colour changes from cell to
        // cell.
        if (first) {
            if (column.GetDataKey().IsEmpty() || !column.GetExtendedAttrs(*objects, mObjectAttrs))
                mObjectAttrs.Init(mWindow->GetFileUser().GetLocale(), 0, 10);
            mObjectAttrs.textFormat.mColor.mPixel = 0x000000FF;
            mObjectAttrs.textFormat.mMask.mBits |= 0x4;
            mObjectAttrs.paraStyle.mJustification = 2;
            mObjectAttrs.paraStyle.mMask.mBits |= 0x80;
            mObjectAttrs.drawFormat.linePat = kPatternNone;
            mObjectAttrs.drawFormat.lineWidth = 1;
            mObjectAttrs.drawFormat.fillPat = kPatternSolid;
            mObjectAttrs.drawFormat.fillEffect = 1;
            first = false;
        }
        if (column.IsTableColumnHidden()) continue;
        const CoordRect& r = column.GetRect();
        if (r.Left().mValue > mDrawRect.Right().mValue || r.Right().mValue < mDrawRect.Left().mValue) continue;
        mObjectIndex = index;
        // mObject is a copy of the column, so giving it the header cell's rectangle below leaves
        // the layout's own object as it was.
        mObject = column;
        CoordRect& own = (mObject.volatileFlags & LayoutObject::kVolatileDisplayRect) ? mObject.mDisplayRect
                                                                                        : mObject.mBoundsRect;
        own = Rect(r.Left().mValue + rect.Left().mValue, cellTop, r.Width().mValue, cellHeight);
        mObjectAttrs.drawFormat.fillColor = (column.flags & 0x400000) && !printing ? 0xC0C0C0 : 0xE0E0E0;
        renderer.DrawObject();
    }
}

}  // namespace Quarn
