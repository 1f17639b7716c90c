// The objects that hold other objects: portals (a row of the portal's objects per related
// record) and tab controls (every tab, the front one last); and the touch masks of buttons.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "DBEngine/Catalogs/IndexList.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutCompositeRenderers.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

// Rows painted by one portal at most: a stored row height is outside data, and the loop
// must end whatever it says.
constexpr long long kMostPortalRows = 32769;
// Masks over more pixels than this are left empty rather than made.
constexpr double kMostMaskPixels = double(1 << 26);
// And a side longer than an image surface takes.
constexpr double kMostSurfaceSide = 32767;

// NaN and infinity both fail here. Callers test before handing coordinates to cairo or looping on
// them, because comparisons with NaN are false and would slip past ordinary range checks.
bool Finite(const CoordRect& r) {
    return std::isfinite(r.Left().mValue) && std::isfinite(r.Top().mValue) && std::isfinite(r.Width().mValue) &&
           std::isfinite(r.Height().mValue);
}

CoordRect Moved(const CoordRect& r, float dx, float dy) {
    return CoordRect(CoordPoint{r.Left() + dx, r.Top() + dy}, CoordSize(r.Width(), r.Height()));
}

CoordRect WithTop(const CoordRect& r, float top) {
    return CoordRect(CoordPoint{r.Left(), Coord(top)}, CoordSize(r.Width(), r.Height()));
}

CoordRect WithHeight(const CoordRect& r, float h) {
    return CoordRect(CoordPoint{r.Left(), r.Top()}, CoordSize(r.Width(), Coord(h)));
}

// Rectangles that don't meet give an empty one, not a negative size: spans 0 to 10 and 20 to 30
// yield left 20 and right 20.
CoordRect Intersection(const CoordRect& a, const CoordRect& b) {
    const float l = std::max(a.Left().mValue, b.Left().mValue), t = std::max(a.Top().mValue, b.Top().mValue);
    const float r = std::min(a.Right().mValue, b.Right().mValue), btm = std::min(a.Bottom().mValue, b.Bottom().mValue);
    return CoordRect(l, t, std::max(l, r), std::max(t, btm));
}

}  // namespace

// ---- portals ----

void DrawContext::DrawPortal(bool forView) {
    // The measuring pass paints nothing but still walks the related rows, so that the slide
    // manager learns how much of the portal's height is unused.
    const bool measuring = (mDrawParams & kDrawRememberShrinkage) != 0;
    const CoordRect bounds = mObject.GetRect();
    // A collapsed portal has nothing to paint, but while measuring it must go on, or its shrinkage
    // would never be reported.
    if (!measuring && (bounds.Width().mValue < 0.5f || bounds.Height().mValue < 0.5f)) return;
    Coord rowHeight, scrollOffset;
    long long firstRow = std::max<long long>(1, mObject.GetInitialRow());
    const CoordPoint origin = mPartOrigin;
    CoordRect rowFrame;
    mObject.CalcPortalFrame(false, 1, rowHeight, rowFrame, Coord(4.0f));
    CoordRect clip;
    bool scrollable = false, drawRows = true, findMode = false;
    float position = -1.0f;
    const DrawStyle style = mObject.GetDrawStyle();
    if (forView) {
        // For the live view the row frame's corner becomes 0,0. With a frame at 20,100 the origin
        // is -20,-100, and both the fills and the objects are placed from there. The saved origin
        // comes back at the end.
        mPartOrigin = CoordPoint{Coord(-rowFrame.Left().mValue), Coord(-rowFrame.Top().mValue)};
        rowFrame = CoordRect(CoordPoint{Coord(0.0f), Coord(0.0f)}, CoordSize(rowFrame.Width(), rowFrame.Height()));
        clip = WithHeight(rowFrame, mDrawRect.Bottom().mValue);
    } else {
        // A negative line width counts as a hairline of 0.25. The border is taken off at top and
        // bottom: a portal 100 high with a width of 1 leaves 98 for rows, a hairline leaves 99.5.
        const float border = style.lineWidth < 0 ? 0.25f : float(style.lineWidth);
        clip = WithHeight(rowFrame, bounds.Height().mValue - 2 * border);
        // The row count must be above zero too, so a portal without rows of its own never takes a
        // scroll position.
        scrollable = !(mDrawParams & (kDrawPrinting | 0x4)) &&
                     (mObject.GetPortalFlags() & LayoutObject::kPortalScrollBar) && mObject.GetRowCount() > 0;
        const ActiveObjectBase* active = mWindow->GetActiveObject();
        if (scrollable && (mDrawParams & kDrawFocus) && active && active->GetObjIndex() == mObjectIndex) {
            // The live portal view shows these rows.
            drawRows = false;
        }
    }
    DBRelatedSetPtr set;
    if (drawRows) {
        findMode = (mDrawParams & kDrawFindMode) != 0;
        // In find mode, or without a cursor, the set stays empty. The call below then decides
        // between one pass without records and no rows at all.
        if (!findMode && mCursor) {
            (void)mObject.SetupRelatedSet(set, *mCursor, mObjectList);
            if (scrollable && set) {
                // Rows count from the portal's initial row: 10 related rows starting at row 3
                // leave 8 to scroll through, and 9 when a blank row for a new record may follow.
                long long available = set->GetRowCount() - mObject.GetInitialRow() + 1;
                if (set->CanCreateRelated()) ++available;
                position = ApplyPortalScrollOffset(clip, rowHeight, available, scrollOffset, firstRow, 1.0f);
                // The background rows move by the same offset that DrawObjectsOfPortal adds to its
                // objects. If only one of them moved, fills and contents would drift apart.
                rowFrame = Moved(rowFrame, 0, scrollOffset.mValue);
            }
        }
    }
    if (!measuring) {
        if (forView) {
            cairo_save(mContext);
            // Pixels from an earlier drawing are wiped to transparent, not painted over. The save
            // and restore keep the CLEAR operator from reaching the rows that follow.
            cairo_set_operator(mContext, CAIRO_OPERATOR_CLEAR);
            RectPath(mContext, clip);
            cairo_fill(mContext);
            cairo_restore(mContext);
        } else {
            // The frame goes first so that rows paint over it. Its scroll position stays -1 when
            // no offset was worked out above.
            LayoutPortalFrameRenderer frame(mContext, *this);
            frame.mScrollPosition = position;
            frame.DrawObject();
        }
    }
    const float height = rowHeight.mValue;
    // A height of zero, below zero or NaN could not carry the loop down the page, so such a portal
    // paints no rows at all.
    if (drawRows && Finite(clip) && Finite(rowFrame) && std::isfinite(height) && height > 0) {
        cairo_save(mContext);
        if (!forView) {
            RectPath(mContext, clip);
            cairo_clip(mContext);
        }
        // The pen is set here to learn its width; half of it places each separator just above a
        // row's top.
        const bool separators = style.linePat != kPatternNone && style.lineWidth != 0 && mObject.GetRowCount() > 0;
        float half = 0;
        if (separators)
            half = SetCGContextStroke(mContext, style.lineColor, std::clamp<float>(style.lineWidth, -1, 255),
                                      style.linePat) / 2;
        const bool alternate = (mObject.GetPortalFlags() & 0x2) != 0;
        const FillStyle altFill = mObject.GetAltFillStyle();
        // Rows wholly above the area are passed over by arithmetic.
        long long row = firstRow;
        float top = rowFrame.Top().mValue;
        const float areaTop = mDrawRect.Top().mValue;
        // With rows 20 high starting at 0 and an area starting at 110, five rows are skipped:
        // drawing resumes at 100, with the row that still reaches into the area. The row number
        // moves along, so striping stays right.
        if (top + height <= areaTop) {
            const double skip = std::floor((double(areaTop) - top) / height);
            // The upper bound keeps the cast to an integer defined when a tiny height yields an
            // enormous count.
            if (skip > 0 && skip < 1e15) {
                row += (long long)skip;
                top = float(double(top) + skip * height);
            }
        }
        // Rows below the area or the clip are never seen; the measuring pass paints none.
        const float bottom = measuring ? -INFINITY : std::min(clip.Bottom().mValue, mDrawRect.Bottom().mValue);
        // While measuring, the bottom is minus infinity, so the loop ends before its first pass.
        for (long long painted = 0; top <= bottom && painted < kMostPortalRows; ++painted) {
            const CoordRect rowRect = WithTop(rowFrame, top);
            if (rowRect.Bottom().mValue > areaTop && !measuring) {
                // Stripes follow the row's number, not its place on screen, so a record keeps its
                // colour while the portal scrolls.
                const bool even = row % 2 == 0;
                const int8_t pattern = alternate && even ? altFill.fillPat : style.fillPat;
                const uint32_t color = alternate && even ? altFill.fillColor : style.fillColor;
                if (pattern != kPatternNone) {
                    SetCGContextFillColor(mContext, color, 1.0f);
                    // The live view sets no cairo clip, so each fill is cut to the clip rectangle
                    // by hand.
                    RectPath(mContext, Intersection(rowRect, clip));
                    cairo_fill(mContext);
                }
                // The first row gets no line above it; separators stand only between rows.
                if (separators && row != firstRow) {
                    // The fills took the source: the pen again.
                    (void)SetCGContextStroke(mContext, style.lineColor, std::clamp<float>(style.lineWidth, -1, 255),
                                             style.linePat);
                    cairo_new_path(mContext);
                    // Raised by half the pen, the line lies wholly in the row above, which is
                    // already filled, so no later fill covers it.
                    cairo_move_to(mContext, clip.Left().mValue, top - half);
                    cairo_line_to(mContext, clip.Right().mValue, top - half);
                    cairo_stroke(mContext);
                }
            }
            const float next = top + height;
            // Floats run out of precision far from zero: 1e9 plus 20 is still 1e9. Without this
            // test the loop would repeat one row until its count ran out.
            if (!(next > top)) break;  // the height is lost against the position
            top = next;
            ++row;
        }
        Coord pitch = rowHeight;
        // The live view's rows start at its own corner: their objects move with the origin.
        mDrawingPortalView = forView;
        // A null set means drawing the objects once without records, as in find mode or in a live
        // view with no related set. A pointer to an empty set means no rows are drawn.
        DrawObjectsOfPortal(findMode || (forView && !set) ? nullptr : &set, clip, pitch, scrollOffset, firstRow,
                            forView ? mPartOrigin : origin);
        mDrawingPortalView = false;
        cairo_restore(mContext);
    } else if (drawRows && measuring) {
        // A portal whose rows cannot be laid out gives up its whole height.
        mSlideMgr.ShrinkUpdate(mObject.GetRect(), 1, Coord::kZero, mObject.GetRect().Height(), 0, false, mObject,
                               mObjectIndex, origin);
    }
    // Later objects of the part are placed from this origin, so the live view's shift must not
    // outlast the portal.
    mPartOrigin = origin;
}

// Walks the related records from firstRow and draws every referenced object once per visible row,
// moving the origin down by the row height. While measuring, the same walk only counts rows and
// turns the count into shrinkage. On the way out the portal is put back as the current object.
void DrawContext::DrawObjectsOfPortal(DBRelatedSetPtr* set, const CoordRect& clip, Coord& rowHeight,
                                      Coord scrollOffset, long long firstRow, const CoordPoint& origin) {
    IndexList refs;
    if (!mObject.LoadReferenceList(mObjectList, refs) || refs.mIndexes.empty()) return;
    const bool measuring = (mDrawParams & kDrawRememberShrinkage) != 0;
    const bool printing = (mDrawParams & kDrawPrinting) != 0;
    const float height = rowHeight.mValue;
    if (!std::isfinite(height) || height <= 0) return;
    // The portal's own record: drawing its objects loads them over the current one.
    const LayoutObject portal = mObject;
    const short portalIndex = mObjectIndex;
    // Both the count and the cursor start one row short, since each pass steps forward before it
    // draws.
    long long row = firstRow - 1;
    // The smallest offset at which a row reaches the draw area. With an area top of 100, a clip
    // top of 40 and a height of 20 it is 40: that row ends exactly at 100 and is drawn, while the
    // one before it is passed over.
    const float limit = mDrawRect.Top().mValue - clip.Top().mValue - height;
    std::unique_ptr<DBRecordCursor> cursor;
    bool allowEmpty = false;
    if (set) {
        // With no usable related set no row can be shown, so while measuring the portal offers its
        // whole height.
        if (!*set || (*set)->GetError() != 0) {
            if (measuring)
                mSlideMgr.ShrinkUpdate(portal.GetRect(), 1, Coord::kZero, portal.GetRect().Height(), 0, false, portal,
                                       portalIndex, origin);
            return;
        }
        cursor = std::make_unique<DBRecordCursor>();
        cursor->SetRowSet(DBRowSetPtr(set->Get()));
        (void)cursor->Get(firstRow - 1);
        // This points at a cursor local to this method, so it must be cleared before returning, or
        // later drawing would reach a destroyed object.
        mPortalCursor = cursor.get();
        // The blank row for a new record belongs to interactive drawing only. On paper it would
        // print an empty row, and while measuring it would count as a used one.
        allowEmpty = (*set)->CanCreateRelated() && !measuring && !printing;
    }
    long long activeRow = 0;
    const ActiveObjectBase* active = mWindow->GetActiveObject();
    if ((mDrawParams & kDrawFocus) && active && active->GetPortalIndex() >= 0 && active->GetPortalIndex() == portalIndex)
        activeRow = active->GetPortalRow();
    CoordPoint rowOrigin{origin.mX, origin.mY + scrollOffset.mValue};
    if ((mDrawParams & kDrawApplySliding) && mSlideMgr.mContainerDepth == 0)
        rowOrigin = CoordPoint{rowOrigin.mX - mSlideMgr.mLastDeltaH.mValue, rowOrigin.mY - mSlideMgr.mLastDeltaV.mValue};
    // A row count of zero or less still allows one row.
    long long rowLimit = std::max<long long>(1, portal.GetRowCount());
    // The live portal view scrolls through every related row (the clip bounds the walk).
    if (mDrawingPortalView && set && *set) rowLimit = std::max<long long>(rowLimit, (*set)->GetRowCount() + 1);
    long long drawnRows = 0;
    bool last = false;
    // The limit lets one extra pass through: scrolled by half a row, a portal of five rows shows
    // parts of six. The flag stops the walk once the app is no longer active.
    for (long long passes = 0; !last && passes <= rowLimit && !gNotActive.load(std::memory_order_relaxed); ++passes) {
        if (cursor) {
            if (!cursor->Offset(1)) {
                if (!allowEmpty) break;
                // Past the last record the cursor gets a row of unknown key, so the objects draw
                // once more with no stored record behind them, and then the walk ends.
                cursor->Set(DBRow(DBRow::MakeKey(KUnknown), 0));
                last = true;
            }
        } else {
            // Without a cursor there is nothing to step through, so the objects draw in a single
            // pass.
            last = true;
        }
        // Rows above the area are counted too, or the comparison with the active row would be off
        // by the number skipped.
        ++row;
        if (scrollOffset.mValue >= limit) {
            // Counted while measuring as well, since the shrinkage below is worked out from it.
            ++drawnRows;
            if (!measuring) {
                for (short index : refs.mIndexes) {
                    if (gNotActive.load(std::memory_order_relaxed)) break;
                    DrawLayoutObject(index, rowOrigin);
                }
                if (row == activeRow) {
                    cairo_save(mContext);
                    // Multiplying by 0.5 darkens the active row without hiding it: on an opaque
                    // pixel a channel of 200 becomes 100. It comes after the row's objects so that
                    // they are darkened too.
                    cairo_set_operator(mContext, CAIRO_OPERATOR_MULTIPLY);
                    cairo_set_source_rgba(mContext, 0.5, 0.5, 0.5, 1.0);
                    cairo_rectangle(mContext, clip.Left().mValue, clip.Top().mValue + scrollOffset.mValue,
                                    clip.Width().mValue, height);
                    cairo_fill(mContext);
                    cairo_restore(mContext);
                }
            }
        }
        scrollOffset = scrollOffset.mValue + height;
        // Stops once the next row would start below the clip, however many related records remain.
        if (clip.Top().mValue + scrollOffset.mValue > clip.Bottom().mValue) break;
        rowOrigin.mY = rowOrigin.mY.mValue + height;
    }
    if (measuring) {
        // Ten allowed rows of height 20 with three filled give up 140; with none filled the portal
        // gives up all its height. The floor at zero covers the extra pass, which can count one
        // row more than the limit.
        const float shrink = drawnRows > 0 ? float(std::max<long long>(0, rowLimit - drawnRows)) * height
                                           : portal.GetRect().Height().mValue;
        mSlideMgr.ShrinkUpdate(portal.GetRect(), 1, Coord::kZero, Coord(shrink), short(std::min<long long>(drawnRows, 32767)),
                               false, portal, portalIndex, origin);
    }
    // Cleared while the cursor still exists; it is destroyed when this method returns.
    mPortalCursor = nullptr;
    // DrawLayoutObject left the last row's object loaded here, so the caller would otherwise go on
    // with that one in place of the portal.
    mObject = portal;
    mObjectIndex = portalIndex;
}

// Draws one portal's rows alone for its live view. An index that is negative or names another kind
// of object draws nothing.
void DrawContext::DrawPortalView(short index) {
    if (index < 0) return;
    LoadLayoutObject(index);
    if (mObject.objType != LayoutObject::kPortal) return;
    BeginDrawLayoutObjects();
    DBRelatedSetPtr related;
    DBRelatedSetPtr* saved = mCursor ? mCursor->GetCachedRelatedSetPtr() : nullptr;
    // The cursor borrows a related set that lives only in this call, leaving the normal drawing's
    // cached one untouched. The old pointer must return before the local set goes out of scope.
    if (mCursor) mCursor->SetCachedRelatedSetPtr(&related);
    DrawPortal(true);
    EndDrawLayoutObjects();
    if (mCursor) mCursor->SetCachedRelatedSetPtr(saved);
}

// ---- tab controls ----

void DrawContext::FixTabJustification(TabControlInfo& info, int32_t justification) {
    LayoutObjectList* list = info.mListIter.GetList();
    if (!info.InfoIsValid() || !list || info.mPanels.empty()) return;
    const LayoutObject& control = *list->GetObjPtr(info.mTabIndex);
    // Only a control anchored left or right has its tabs placed again; otherwise they keep their
    // stored edges.
    if (!(control.flags & (LayoutObject::kAnchorLeft | LayoutObject::kAnchorRight))) return;
    if (justification == 0 || justification == 1) return;
    // Worked in 32 bits, stored clamped to the records' 16.
    auto store = [](long v) { return int16_t(std::clamp<long>(v, INT16_MIN, INT16_MAX)); };
    const long n = long(info.mPanels.size());
    const float width = control.mBoundsRect.Width().mValue;
    const long W = std::isfinite(width) ? long(std::clamp(std::round(width), -1e9f, 1e9f)) : 0;
    const LayoutObject& first = *list->GetObjPtr(info.mPanels.front());
    const LayoutObject& lastPanel = *list->GetObjPtr(info.mPanels.back());
    // The width not covered by tabs. For W 300, a first tab at 0 and a last one at 160 that is 60
    // wide, it is 80. Only the span counts, not where it starts, so repeating this on tabs already
    // moved gives the same free space for values 2 and 3.
    const long free = W - lastPanel.GetTabWidth() - lastPanel.GetTabLeftEdge() + first.GetTabLeftEdge();
    // Taken from the first two tabs and applied to all: a first tab at 0, 60 wide, with the second
    // at 50 overlaps by 10. It must be read before the loop rewrites the edges.
    const long overlap =
        n >= 2 ? long(first.GetTabWidth()) + first.GetTabLeftEdge() - list->GetObjPtr(info.mPanels[1])->GetTabLeftEdge()
               : 0;
    long start = 0, extra = 0;
    // Value 3 puts all free space before the tabs, 2 puts half there, and 4 shares it out as extra
    // width.
    if (justification == 3)
        start = free;
    else if (justification == 4)
        extra = free / n;
    else if (justification == 2)
        start = free / 2;
    for (long i = 0; i < n; ++i) {
        LayoutObject& panel = *list->GetObjPtr(info.mPanels[size_t(i)]);
        const long w = long(panel.GetTabWidth()) + extra;
        // The running start adds full widths, so each tab is pulled back by all the overlaps
        // before it. Two tabs of 60 overlapping by 10 and starting at 40 land at 40 and 90.
        panel.SetTabLeftEdge(store(start - i * overlap));
        panel.SetTabWidth(store(w));
        start += w;
    }
    // Whole-number division loses the remainder: 80 over three tabs gives 26 each and leaves 2.
    // The last tab is stretched to end at W + 1, which takes it up.
    if (justification == 4) {
        LayoutObject& final = *list->GetObjPtr(info.mPanels.back());
        final.SetTabWidth(store(W + 1 - final.GetTabLeftEdge()));
    }
}

// Gives the current panel the control's rectangle, line and fill effect, while its own fill colour
// and pattern stay. Only the working copy in mObject changes, not the record in the list.
void DrawContext::CopyOverBaseTabProperties(const LayoutObject& control) {
    CoordRect rect = control.GetRect();
    if (!(mDrawParams & kDrawPrinting)) rect = Moved(rect, mPartOrigin.mX.mValue, mPartOrigin.mY.mValue);
    // The rectangle written is the one the flag marks as in use, as for the control in
    // DrawTabPanel.
    CoordRect& own = (mObject.volatileFlags & LayoutObject::kVolatileDisplayRect) ? mObject.mDisplayRect
                                                                                    : mObject.mBoundsRect;
    own = rect;
    const DrawStyle from = control.GetDrawStyle();
    DrawStyle style = mObject.GetDrawStyle();
    style.linePat = from.linePat;
    style.lineWidth = from.lineWidth;
    style.lineColor = from.lineColor;
    style.fillEffect = from.fillEffect;
    mObject.SetDrawStyle(style);
    mObject.flags |= 0x1000000;
}

void DrawContext::DrawTabPanel() {
    TabControlInfo info(mObjectList, mObjectIndex);
    LayoutObjectList* list = mObjectList.GetList();
    if (!info.InfoIsValid() || !list || info.mPanels.empty()) return;
    LayoutObject& control = *list->GetObjPtr(info.mTabIndex);
    const long front = info.VisiblePosition();
    if (front < 0) return;
    if (mDrawParams & kDrawPrinting) {
        // A control that slid on paper follows its panel.
        CoordRect& rect = (control.volatileFlags & LayoutObject::kVolatileDisplayRect) ? control.mDisplayRect
                                                                                        : control.mBoundsRect;
        // This must come before the loop, where CopyOverBaseTabProperties hands the control's
        // rectangle to every panel.
        rect = mObject.GetRect();
    }
    // A control without stored attributes, or whose attributes don't load, gets defaults for the
    // file user's locale.
    if (control.GetDataKey().IsEmpty() || !control.GetExtendedAttrs(*list, mObjectAttrs))
        mObjectAttrs.Init(mWindow->GetFileUser().GetLocale(), 0, 10);
    // The stored justification places the row of tabs, so it has to be read here, before the next
    // line replaces it with 2 for the drawing of the tabs themselves.
    FixTabJustification(info, mObjectAttrs.paraStyle.mJustification);
    mObjectAttrs.paraStyle.mJustification = 2;
    mObjectAttrs.paraStyle.mMask.mBits |= 0x80;
    const short frontPanel = info.mPanels[size_t(front)];
    LayoutTabRenderer renderer(mContext, *this);
    renderer.SetControlObject(control, frontPanel);
    std::vector<short> order;
    for (short panel : info.mPanels)
        if (panel != frontPanel) order.push_back(panel);
    // Added last so that the front tab covers its overlapping neighbours: panels A, B and C with B
    // in front are drawn A, C, B.
    order.push_back(frontPanel);
    for (short panel : order) {
        mObjectIndex = panel;
        mObject = *list->GetObjPtr(panel);
        CopyOverBaseTabProperties(control);
        renderer.DrawObject();
    }
}

// ---- portal scroll bars ----

namespace {

// Rounds outward so that nothing is cut off: x 10.4 with width 5.2 becomes 10 to 16.
Platform::UI::Rect IntegralRect(const Platform::UI::Rect& r) {
    const double l = std::floor(r.x), t = std::floor(r.y), rr = std::ceil(r.MaxX()), b = std::ceil(r.MaxY());
    return {l, t, rr - l, b - t};
}

CoordRect AtOrigin(const Platform::UI::Rect& r) {
    return CoordRect(CoordPoint{Coord(0.0f), Coord(0.0f)}, CoordSize(float(r.width), float(r.height)));
}

// An image of that size in points at the device scale, drawn by draw; null when empty.
cairo_surface_t* BarImage(const Platform::UI::Rect& size, double device, const std::function<void(cairo_t*)>& draw) {
    // Part pixels round up: 12.5 points at a device scale of 3 need 38 pixels, not 37.
    const double w = std::ceil(size.width * device), h = std::ceil(size.height * device);
    // Written as a negated test so that NaN sizes are refused as well.
    if (!(w >= 1 && h >= 1) || w > kMostSurfaceSide || h > kMostSurfaceSide) return nullptr;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    cairo_t* cr = cairo_create(image);
    // The scale lets the drawing functions work in points whatever the device's density.
    cairo_scale(cr, device, device);
    draw(cr);
    cairo_destroy(cr);
    // The caller owns the surface; for scroll bars, the destructor of ScrollBarConfiguration
    // releases it.
    return image;
}

}  // namespace

// The configuration owns its four images, any of which may be null where BarImage found nothing to
// make.
ScrollBarConfiguration::~ScrollBarConfiguration() {
    for (cairo_surface_t* image : {largeBase, largeThumb, smallBase, smallThumb})
        if (image) cairo_surface_destroy(image);
}

// Works out the portal's scroll bar in two sizes, as it looks and as a larger strip, and then
// paints a track and a thumb image for each. Without a cursor the configuration is left as it was.
void DrawContext::ConfigurePortalScrollBar(ScrollBarConfiguration& bar, const QXWindowModel& window, short index,
                                           Coord yOffset) {
    const DBCursor* cursor = window.GetCursor();
    if (!cursor) return;
    DrawContextBase base(GetInitialDrawParams(window), window, *cursor);
    base.mPartOrigin = CoordPoint{Coord(0.0f), yOffset};
    base.LoadLayoutObject(index);
    const DrawStyle style = base.mObject.GetDrawStyle();
    const float border = style.lineWidth < 0 ? 0.25f : float(style.lineWidth);
    CoordRect frame = base.mObject.GetRect();
    if (style.fillEffect != 0)
        frame = CoordRect(CoordPoint{frame.Left(), frame.Top()}, CoordSize(frame.Width().mValue - border, frame.Height()));
    // A border of 1 leaves the frame unchanged and a border of 3 moves it in by 2, while a
    // hairline of 0.25 moves it out by 0.75.
    frame.Inset(border - 1.0f, border - 1.0f);
    const Platform::UI::Rect strip{frame.Right().mValue - 13.0, frame.Top().mValue, 13.0, frame.Height().mValue};
    const float s = MapScaleFactor(window.GetScaleFactor());
    const Platform::UI::Rect normal = IntegralRect(ScaleCGRect(strip, s));
    Platform::UI::Rect large = normal;
    // The large strip is at least 36 wide and keeps the right edge: a normal strip of 13 grows 23
    // to the left.
    const double T = std::trunc(std::max(normal.width, 36.0));
    large.x = normal.x + normal.width - T;
    large.width = T;
    // It is also at least three widths tall, growing evenly about its middle: at width 36, a
    // height of 60 becomes 108 and the top rises by 24.
    if (3 * T > large.height) {
        const double middle = large.y + large.height / 2;
        large.height = 3 * T;
        large.y = middle - large.height / 2;
    }
    // Centring can leave half units, so the strip goes back onto whole ones.
    large = IntegralRect(large);
    // The pieces of each size at the origin, by the portal frame's own arithmetic.
    LayoutPortalFrameRenderer pieces(nullptr, base);
    auto locate = [&](const Platform::UI::Rect& r, ScrollBarLocations& out) {
        CoordRect up, down, thumb;
        float travel = 0;
        pieces.CalcScrollbarRects(AtOrigin(r), up, down, thumb, travel, true);
        out.baseRect = r;
        out.topButRect = MakeCGRect(up);
        out.botButRect = MakeCGRect(down);
        out.thumbRect = MakeCGRect(thumb);
        out.maxThumbOffset = travel;
    };
    // The image makers below take their sizes from these rectangles, so both strips must be
    // located first.
    locate(large, bar.large);
    locate(normal, bar.small);
    const double device = MainDeviceScale();
    auto thumbImage = [&](const ScrollBarLocations& at) {
        return BarImage(at.thumbRect, device, [&](cairo_t* cr) {
            LayoutPortalFrameRenderer painter(cr, base);
            CoordRect up, down, thumb;
            float travel = 0;
            painter.CalcScrollbarRects(AtOrigin(at.baseRect), up, down, thumb, travel, true);
            painter.DrawScrollbarThumb(AtOrigin(at.thumbRect), true);
        });
    };
    auto trackImage = [&](const ScrollBarLocations& at) {
        return BarImage(at.baseRect, device, [&](cairo_t* cr) {
            LayoutPortalFrameRenderer painter(cr, base);
            CoordRect up, down, thumb;
            float travel = 0;
            painter.CalcScrollbarRects(AtOrigin(at.baseRect), up, down, thumb, travel, true);
            painter.DrawScrollbarBackground(AtOrigin(at.baseRect));
            // A strip without room for its buttons gets a plain track; the upper button's size
            // decides for both.
            if (at.topButRect.width > 0 && at.topButRect.height > 0) {
                painter.DrawScrollbarButton(MakeCoordRect(at.topButRect), true);
                painter.DrawScrollbarButton(MakeCoordRect(at.botButRect), false);
            }
        });
    };
    bar.largeThumb = thumbImage(bar.large);
    bar.smallThumb = thumbImage(bar.small);
    bar.largeBase = trackImage(bar.large);
    bar.smallBase = trackImage(bar.small);
    bar.scale = s;
}

// ---- touch masks ----

void DrawContext::AddObjectsToPath(cairo_t* context, const LayoutObjectListIter& iter, short end,
                                   const CoordPoint& offset) {
    // Walks down from the iterator's object to the end index, adding each member's outline to the
    // current path. Nothing is filled here; the caller does that once for the whole group.
    const LayoutObjectList* list = iter.GetList();
    if (!list) return;
    // A group's members lie below it in the list, down to its end marker.
    short index = short(iter.GetIndex() - 1);
    // The step count ends the walk even if the index should fail to move down.
    for (int steps = 0; index >= 0 && index < list->GetCount() && steps <= LayoutObjectList::kMaxObjects; ++steps) {
        if (!iter.SkipTabDownIndex(index, true)) break;
        // Neither end is included: a group at 9 with its end at 5 adds members 8, 7 and 6.
        if (index <= end) break;
        const LayoutObject& object = *list->GetObjPtr(index);
        const CoordRect r = Moved(object.GetRect(), offset.mX.mValue, offset.mY.mValue);
        // Stepping down before the test below lets a member with unusable coordinates be skipped
        // without stalling the walk.
        --index;
        if (!Finite(r)) continue;
        const Platform::UI::Rect rect{r.Left().mValue, r.Top().mValue, r.Width().mValue, r.Height().mValue};
        const bool roundedText = object.objType == LayoutObject::kText && (object.GetTextFlags() & 0x10);
        if (roundedText || object.objType == LayoutObject::kRoundRect) {
            // The helper starts a path of its own: what was added before is put back first.
            cairo_path_t* before = cairo_copy_path(context);
            cairo_path_t* rounded = CreateRoundedRectPath(context, rect);
            cairo_new_path(context);
            // Both paths are copies owned here: they are joined in the context and then destroyed.
            cairo_append_path(context, before);
            cairo_append_path(context, rounded);
            cairo_path_destroy(rounded);
            cairo_path_destroy(before);
        } else if (object.objType == LayoutObject::kOval) {
            EllipsePath(context, r);
        } else if (object.objType == LayoutObject::kText || object.objType == LayoutObject::kField ||
                   object.objType == LayoutObject::kGraphic ||
                   object.objType == LayoutObject::kRectangle || object.objType == LayoutObject::kPortal ||
                   object.objType == LayoutObject::kTabPanel) {
            cairo_rectangle(context, rect.x, rect.y, rect.width, rect.height);
        }
    }
}

// Returns a surface the caller must destroy, opaque black inside the shape and transparent
// elsewhere. Refused sizes give a 0 by 0 surface rather than null.
cairo_surface_t* DrawContext::GetButtonImageMask(const CoordRect& rect, const LayoutObjectListIter& iter,
                                                 const CoordPoint& offset, float scale) {
    // A scale that is zero, negative or not finite counts as 1.
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    const double w = Finite(rect) ? std::ceil(rect.Width().mValue * s) : 0, h = Finite(rect) ? std::ceil(rect.Height().mValue * s) : 0;
    // The product is taken in doubles, so it can't overflow. A mask of 8192 by 8192 is just
    // allowed, while the longest permitted sides together are far over the limit.
    if (!(w >= 1 && h >= 1) || w > kMostSurfaceSide || h > kMostSurfaceSide || w * h > kMostMaskPixels)
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, s, s);
    // Applied after the scale, so the shift is in points and the rectangle's corner lands on the
    // first pixel.
    cairo_translate(cr, -rect.Left().mValue, -rect.Top().mValue);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    const LayoutObject* object = iter.GetObject();
    const LayoutObjectList* list = iter.GetList();
    if (object && list && object->IsButton()) {
        cairo_new_path(cr);
        // The end starts at the button's own index, and SkipGroupDown is given it to set the lower
        // bound of the walk over the members.
        short end = iter.GetIndex();
        list->SkipGroupDown(*object, end);
        AddObjectsToPath(cr, iter, end, offset);
        cairo_close_path(cr);
        cairo_fill(cr);
    } else if (object && object->GetDisplayType() == 4) {
        EllipsePath(cr, rect);
        cairo_fill(cr);
    } else {
        // Also taken when the iterator has no object: the whole rectangle then counts as
        // touchable.
        RectPath(cr, rect);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return surface;
}

}  // namespace Quarn
