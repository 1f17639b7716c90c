#pragma once
// The platform half of drawing a window's layout for one record: the cairo context and
// the area to draw, the print hooks, the slide manager of printing, and the walk over
// views, parts, rows and objects. One is made on the engine thread for each act of drawing
// (a tile, a window image, one part of a printed page) and destroyed right after.
//
// User space is y-down layout points; the caller's matrix holds zoom, device scale and
// tile origin, so objects are drawn at their stored coordinates.

#include <cairo.h>

#include <vector>

#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "Platform/UI/Geometry.h"

#include "QXLayout/Objects/TabControlInfo.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/Drawing/SlideMgr.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn {

// The geometry of one size of a portal's scroll bar: the bar (placed in its superview at
// the given scale), its up and down buttons and the thumb at the top, in the bar's own
// coordinates, and how far the thumb travels below.
struct ScrollBarLocations {
    Platform::UI::Rect baseRect, topButRect, botButRect, thumbRect;
    float maxThumbOffset = 0;
};

// What a portal's scroll bar control is configured with: both sizes, their track (with
// buttons) and thumb images, null where an image would have no size, and the scale.
struct ScrollBarConfiguration {
    ScrollBarLocations large, small;
    cairo_surface_t* largeBase = nullptr;
    cairo_surface_t* largeThumb = nullptr;
    cairo_surface_t* smallBase = nullptr;
    cairo_surface_t* smallThumb = nullptr;
    float scale = 1;
    ScrollBarConfiguration() = default;
    ScrollBarConfiguration(const ScrollBarConfiguration&) = delete;
    ScrollBarConfiguration& operator=(const ScrollBarConfiguration&) = delete;
    ~ScrollBarConfiguration();
};

class DrawContext : public DrawContextBase {
public:
    DrawContext(const long& params, const QXWindowModel& window, const DBCursor& cursor, cairo_t* context,
                const CoordRect& drawRect);
    ~DrawContext() override;

    Coord GetPartShrinkage() const override { return mSlideMgr.mPartShrinkage; }
    bool HasPrintJob() const override { return (mDrawParams & kDrawPrinting) != 0; }
    void GetPrintTime(DateTime& time) const override;
    long GetDisplayPageNumber() const override { return (mDrawParams & kDrawPrinting) ? mPageNumber : 0; }
    long long GetPrintRecNumber() const override;

    // ---- the walks ----
    void DrawFormView();
    void DrawMultiRowView();
    // The first part of the kind at the top of the area (a list's header or footer).
    void DrawPartView(LayoutPart::PartType kind);
    // Header, body and footer as one page: the window's image.
    void DrawPage(long page);
    // One part for printing; the slide deltas in the measuring pass, else 0.
    Coord DrawPart(short partIndex, Coord x, Coord y, const CoordRect& clip, long page);

    // ---- one object ----
    void BeginDrawLayoutObjects();
    void EndDrawLayoutObjects();
    void DrawLayoutObject(short index, const CoordPoint& origin);
    bool RememberShrinkageOrApplySliding(CoordRect& rect, bool fixedSize, long tolerance);
    void DrawField();
    void DrawGroup();
    void DrawChart();
    HBSerialKey<9> ChartRecordKey() const;
    void DrawAccessDenied();
    // ---- composite objects ----
    // A portal's frame, row fills and separators and its rows' objects; forView draws the
    // rows alone for the live portal view.
    void DrawPortal(bool forView);
    // The portal's objects once per related record from firstRow, within clip; in the
    // measuring pass the room left by missing rows is reported.
    void DrawObjectsOfPortal(DBRelatedSetPtr* set, const CoordRect& clip, Coord& rowHeight, Coord scrollOffset,
                             long long firstRow, const CoordPoint& origin);
    // The rows of that portal alone (negative: nothing).
    void DrawPortalView(short index);
    // Every tab of the control of the loaded (visible) panel, the front one last.
    void DrawTabPanel();
    // The loaded panel takes the control's rectangle, border and fill effect.
    void CopyOverBaseTabProperties(const LayoutObject& control);
    // Re-spaces the control's tabs for right, full or centred justification, in place.
    static void FixTabJustification(TabControlInfo& info, int32_t justification);
    // The touch mask of the object at iter over rect: black where a button's shapes, a
    // field's rectangle or radio buttons' ellipse lie. The caller destroys it.
    static cairo_surface_t* GetButtonImageMask(const CoordRect& rect, const LayoutObjectListIter& iter,
                                               const CoordPoint& offset, float scale);
    // The scroll bar of the window's portal at that index, its view scrolled by yOffset:
    // the rectangles of both sizes at the window's render scale and their images at the
    // screen's, for the portal view's scroll bar control.
    static void ConfigurePortalScrollBar(ScrollBarConfiguration& bar, const QXWindowModel& window, short index,
                                         Coord yOffset);
    // The outlines of the group's members (down the list from iter to end) added to the path.
    static void AddObjectsToPath(cairo_t* context, const LayoutObjectListIter& iter, short end,
                                 const CoordPoint& offset);

    // A vertical line with the current stroke, only when x lies within the area.
    void DrawVerticalLine(float x, float top, float bottom);

    // ---- parts ----
    void DrawFormViewParts(bool backgroundsOnly);
    void DrawLayoutPartObjects(CoordRect& rect);
    void DrawLayoutPartBackground(CoordRect& rect);
    void DrawLayoutPartGutter(CoordRect& rect, bool highlighted);
    void DrawLayoutPartDivider(CoordRect& rect, bool atBottom, const LineStyle* style);
    void ExtendPartToBottom(CoordRect& rect);
    void DrawTableViewColumnHeaders(CoordRect& rect, bool ignored);
    void DrawTableViewHorizontalDivider(CoordRect& rect);
    void DrawTableViewVerticalGridlines(float x, float top, float bottom, bool leftEdge);

    cairo_t* mContext;
    CoordRect mDrawRect;
    // Set while the rows of a live portal view are drawn: all of its related rows, not only
    // as many as its frame shows.
    bool mDrawingPortalView = false;
    DateTime mPrintTime;
    long mPageNumber = 0;
    SlideMgr mSlideMgr;

    // Custom value lists set up once for this draw, by list, table and data type: their
    // items are the same on every record, and a list view would read them again for each.
    struct CachedValueList {
        HBSerialKey<5> list, table;
        DBDataType type;
        DBValueListIterPtr items;
    };
    std::vector<CachedValueList> mCustomLists;

private:
    // The fonts this draw meets, kept until the outermost context ends.
    FontNameScope mFontNames;

    bool IsTableView() const;
    float ScaleFactor() const;
};

}  // namespace Quarn
