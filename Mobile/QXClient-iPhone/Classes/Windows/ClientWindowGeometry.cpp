// The geometry a window keeps for its view controller: content size and zoom range, the
// kept scroll offset, scrolling into view, a list view's stretch of part instances, the
// double-tap zoom target and the window's thumbnail.

#include <algorithm>
#include <cmath>
#include <memory>

#include "DBEngine/Catalogs/IndexList.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Drawing/LVPartInstanceManager.h"
#include "QXUserModel/Drawing/ViewTargetDescriptor.h"

namespace Quarn {

namespace {

// Added to the layout's width in ResetContentSize for lists and tables; AutoResizeLayoutObjects
// takes it off again for a list view, so the layout is sized without it.
constexpr float kListWidthPad = 4.0f;
constexpr float kHeaderRoom = 100.0f;
constexpr float kStretchExtent = 20000.0f;
// In layout units. It decides when the last few records are added to a stretch, and how close to
// either end of the set ScrollToCurrentRow starts from the end itself.
constexpr float kTopUpSpan = 6666.0f;
constexpr float kMaxZoomOut = 0.75f;
constexpr float kTapSquare = 80.0f;
constexpr float kTapWidenShare = 0.9f;
constexpr float kTapWidenLeft = 100.0f;
constexpr float kTapWidenWidth = 200.0f;
constexpr float kZoomMargin = 5.0f;
constexpr float kWidestTabTarget = 250.0f;
// Out of range on purpose, like kEndOffset: ConstrainScrollOffset turns the two into the real
// start and end of the content.
constexpr float kHomeOffset = -32767.0f;
constexpr float kEndOffset = 2147483648.0f;

// The comparisons are strict, so rectangles that merely share an edge do not intersect.
bool Intersects(const CoordRect& a, const CoordRect& b) {
    return a.mTopLeft.mX < b.Right() && b.mTopLeft.mX < a.Right() && a.mTopLeft.mY < b.Bottom() &&
           b.mTopLeft.mY < a.Bottom();
}

// Written as "not greater than zero" so that a NaN width or height counts as empty too.
bool IsEmpty(const CoordRect& r) { return !(r.Width().mValue > 0) || !(r.Height().mValue > 0); }

// An empty target is replaced, not united, or its origin at 0,0 would stretch the result to the
// top left corner.
void Unite(CoordRect& target, const CoordRect& r) {
    if (IsEmpty(target)) target = r;
    else target.Union(r);
}

}  // namespace

// Callers depend on the numbers. Above 1, the title bar's height counts in the scrollable height;
// 2 (a form) makes ScrollToRect shift body rectangles down by it; 3 (a list or table) takes it off
// the visible height instead.
int ClientWindow::GetTitleBarPosition() const {
    // A kiosk file shows no title bar: its users have no way to design it.
    const bool kiosk = GetFileUser().IsKioskMode();
    const ActiveObjectBase* focus = GetActiveObject();
    const bool panelShown = IsListOrTable() && focus && gCurrentUIState && gCurrentUIState->inputPanelUp();
    if (kiosk || panelShown) return 1;
    return IsListOrTable() ? 3 : 2;
}

// The result is in screen units, while the kept content size is in layout units. The title bar
// does not zoom, so it is added after the scaling: content 1000 high with a 50 header at zoom 2
// and a 44 title bar gives 1050 * 2 + 44 = 2144.
CoordSize ClientWindow::GetScrollableContentSize() const {
    const float zoom = GetScaleFactor();
    const CoordSize content = GetContentSize();
    float height = content.mHeight.mValue;
    if (IsListOrTable()) {
        if (ShouldDisplayMultiRowViewHeader()) height += GetLayout().GetHeaderHeight().mValue;
        if (ShouldDisplayMultiRowViewFooter()) height += GetLayout().GetFooterHeight().mValue;
    }
    height *= zoom;
    if (GetTitleBarPosition() > 1) height += float(kTitleBarHeight.load());
    return CoordSize(content.mWidth.mValue * zoom, height);
}

// Only the height shrinks; the origin stays the kept scroll offset. The result is in screen units,
// so callers that need layout units divide by the zoom. With forView the live scroll view's height
// is used and the toolbar's room is taken off as well.
CoordRect ClientWindow::GetMinimumVisibleBounds(bool forView) const {
    CoordRect bounds = GetViewRect();
    const int position = GetTitleBarPosition();
    float height = bounds.Height().mValue;
    ClientViewController* controller = ClientViewController::Shared();
    if (forView) {
        // Without a controller, or while its scroll view has no height, the kept view height
        // stands.
        if (controller && controller->scrollViewHeight() > 0) height = controller->scrollViewHeight();
        if (position > 1) height -= float(kTitleBarHeight.load());
        if ((GetStateFlags() & kStatusArea) && controller) height -= controller->toolbarRoom();
    } else if (position == 3) {
        height -= float(kTitleBarHeight.load());
    }
    if (IsListOrTable()) {
        const float zoom = GetScaleFactor();
        if (ShouldDisplayMultiRowViewHeader()) height -= GetLayout().GetHeaderHeight().mValue * zoom;
        if (ShouldDisplayMultiRowViewFooter()) height -= GetLayout().GetFooterHeight().mValue * zoom;
    }
    bounds.mWidthHeight.mHeight = std::max(height, 0.0f);
    return bounds;
}

// The header's height is taken off along with the footer's, both zoomed: a view 400 high with a 30
// header and a 20 footer at zoom 1 gives 350. Forms, and lists without a footer, give 0.
Coord ClientWindow::GetFooterViewOffset() const {
    if (!IsListOrTable() || !ShouldDisplayMultiRowViewFooter()) return 0.0f;
    const float zoom = GetScaleFactor();
    float offset = GetViewRect().Height().mValue - GetLayout().GetFooterHeight().mValue * zoom;
    if (ShouldDisplayMultiRowViewHeader()) offset -= GetLayout().GetHeaderHeight().mValue * zoom;
    return offset;
}

// The minimum rises until the content fills the view's width, but not past 1. A 320 view over 640
// content gives 0.5; over 200 content the ratio 1.6 is cut to 1; over 2000 content 0.16 is below
// kMinScaleFactor, which stays. A locked zoom makes both ends the current zoom.
void ClientWindow::ConstrainZoomRange(const CoordSize& viewSize) {
    const float zoom = GetScaleFactor();
    float minimum = kMinScaleFactor, maximum = kMaxScaleFactor;
    if (GetStateFlags() & kZoomLocked) {
        minimum = maximum = zoom;
    } else {
        const float contentWidth = GetContentSize().mWidth.mValue;
        if (contentWidth != 0) {
            const float ratio = viewSize.mWidth.mValue / contentWidth;
            if (ratio > minimum) minimum = ratio;
        }
        if (minimum > 1.0f) minimum = 1.0f;
    }
    {
        std::scoped_lock lock(mStateLock);
        mMinScaleFactor = minimum;
        mMaxScaleFactor = maximum;
    }
    // This can change the zoom, so ResetContentSize reads it again after calling here. The lock
    // has been released by this point.
    if (!(GetStateFlags() & kZoomLocked) && zoom < minimum) RetainScaleFactor(minimum);
}

// The order matters: the width sets the zoom range, the range may raise the zoom, and the height
// is worked out from that zoom. The offset is clamped last, once both dimensions are known.
void ClientWindow::ResetContentSize(bool rebuild, bool force) {
    // Cleared before the work, so that a bit set by another thread meanwhile survives for the next
    // tick.
    ClearDirty(kDirtyContentSize | kDirtyBoundaryCrossing);
    const CoordSize old = GetContentSize();
    const CoordRect visible = GetMinimumVisibleBounds(true);
    float width = GetLayout().GetLayoutWidth().mValue;
    if (IsListOrTable()) width += kListWidthPad;
    width = std::ceil(std::max(width, visible.Width().mValue));
    {
        std::scoped_lock lock(mStateLock);
        mContentSize.mWidth = width;
    }
    ConstrainZoomRange(visible.mWidthHeight);
    const float zoom = GetScaleFactor();
    // The content is at least as high as the view: 400 visible at zoom 0.5 needs 800 layout units.
    float height = zoom > 0 ? visible.Height().mValue / zoom : 0;
    if (IsListOrTable()) {
        LVPartInstanceManager* manager = GetPartInstanceManager();
        if (rebuild && manager) {
            // The index map is rebuilt before the stretch, and the stretch before GetListHeight is
            // read, so the height is that of the new instances.
            manager->RebuildPartIndexMap();
            if (DBCursor* top = GetTopCursor()) RebuildPartInstanceList(top->GetRow(), true);
        }
        if (manager) height = std::max(manager->GetListHeight().mValue, height);
    } else {
        height = std::max(GetLayout().GetLayoutHeight().mValue, height);
        const LayoutPartListIter parts = GetLayout().GetPartList();
        // With this part option the form also keeps the view's proportions: 320 by 480 visible and
        // a width of 640 make the height at least 960. The width test avoids a division by zero.
        if (visible.Width().mValue != 0 && parts.GetList() && (parts.GetList()->mPartOptionFlags & 0x400))
            height = std::max(visible.Height().mValue / visible.Width().mValue * width, height);
    }
    height = std::ceil(height);
    {
        std::scoped_lock lock(mStateLock);
        mContentSize.mHeight = height;
    }
    ConstrainScrollOffset();
    const CoordSize now = GetContentSize();
    if (!(now == old) || force) AutoResizeLayoutObjects(now);
    if (rebuild) {
        ClientViewController* controller = ClientViewController::Shared();
        // The views are reset at once only for the current window on the main thread; otherwise
        // the dirty bit leaves it to the next tick.
        if (IsCurrentWindow() && IsMainThread() && controller) controller->resetViews();
        else SetDirty(kDirtyResetViews);
    }
}

void ClientWindow::ResetContentSizeAsNeeded() {
    if (IsDirty(kDirtyContentSize)) ResetContentSize(true, false);
}

// A list view passes a height of 0, so only its width carries a size; a table passes an empty
// size.
void ClientWindow::AutoResizeLayoutObjects(const CoordSize& size) {
    switch (GetViewStyle()) {
        case kFormView: GetLayout().SetAutoresizeViewSize(size); break;
        case kListView: GetLayout().SetAutoresizeViewSize(CoordSize(size.mWidth.mValue - kListWidthPad, 0.0f)); break;
        default: GetLayout().SetAutoresizeViewSize(CoordSize()); break;
    }
}

void ClientWindow::ConstrainScrollOffset() {
    // Computed before the lock is taken, because it reads the content size that mStateLock guards,
    // and a std::mutex must not be locked twice by one thread.
    const CoordSize scrollable = GetScrollableContentSize();
    std::scoped_lock lock(mStateLock);
    // The floor of 0 keeps std::clamp's upper bound from falling below its lower one when the
    // content is smaller than the view. Content 900 wide in a 400 view allows 0 to 500; content
    // 300 wide allows just 0.
    const float maxX = std::max(scrollable.mWidth.mValue - mViewRect.Width().mValue, 0.0f);
    const float maxY = std::max(scrollable.mHeight.mValue - mViewRect.Height().mValue, 0.0f);
    mViewRect.mTopLeft.mX = std::clamp(mViewRect.mTopLeft.mX.mValue, 0.0f, maxX);
    mViewRect.mTopLeft.mY = std::clamp(mViewRect.mTopLeft.mY.mValue, 0.0f, maxY);
}

// Takes screen units. An explicit offset overrides a pending scroll home, scroll to the row or
// boundary crossing, so those bits are dropped.
void ClientWindow::SetScrollOffset(const CoordPoint& point) {
    SetKeptOffset(point);
    ClearDirty(kDirtyScrollHome | kDirtyScrollToRow | kDirtyBoundaryCrossing);
    ConstrainScrollOffset();
    // While the content size is out of date the offset is kept but not sent on; ResetContentSize
    // clamps it again against the new size.
    if (IsDirty(kDirtyContentSize)) return;
    ClientViewController* controller = ClientViewController::Shared();
    if (IsCurrentWindow() && controller) {
        // Read back after the clamping, so the controller gets a real position and not, say,
        // ScrollEnd's huge one.
        const CoordPoint offset = GetKeptOffset();
        PerformOnMainThread([controller, offset] { controller->scrollToOffset(offset); }, false);
        ClearDirty(kDirtyRestoreScroll);
    } else {
        SetDirty(kDirtyRestoreScroll);
    }
}

void ClientWindow::AdjustScrollOffset(const CoordPoint& delta) {
    const CoordPoint kept = GetKeptOffset();
    SetScrollOffset(CoordPoint(kept.mX + delta.mX, kept.mY + delta.mY));
}

// Stores the offset without clamping it or moving the scroll view. During a boundary crossing the
// vertical part is ignored: AdjustViewAcrossContentBoundaries has already set it for the new
// stretch, and a position from the old one would overwrite it.
void ClientWindow::RetainScrollOffset(const CoordPoint& point) {
    std::scoped_lock lock(mStateLock);
    mViewRect.mTopLeft.mX = point.mX;
    if (!IsDirty(kDirtyBoundaryCrossing)) mViewRect.mTopLeft.mY = point.mY;
}

void ClientWindow::ScrollHome() { SetScrollOffset(CoordPoint(kHomeOffset, kHomeOffset)); }

// Goes to the bottom and also back to the left edge.
void ClientWindow::ScrollEnd() { SetScrollOffset(CoordPoint(kHomeOffset, kEndOffset)); }

// The rectangle is in layout units, and the controller gets it unscaled. Without animation the
// code below scales it and moves the offset just enough to show it.
void ClientWindow::ScrollToRect(const CoordRect& given, int partType, bool animate) {
    CoordRect rect = given;
    rect.mTopLeft.mX = std::max(rect.mTopLeft.mX.mValue, 0.0f);
    rect.mTopLeft.mY = std::max(rect.mTopLeft.mY.mValue, 0.0f);
    ClientViewController* controller = ClientViewController::Shared();
    if (IsCurrentWindow() && animate && controller) {
        controller->zoomToRect(rect, partType, false, kMaxZoomOut);
        return;
    }
    const float zoom = GetScaleFactor();
    CoordRect scaled(CoordPoint(rect.mTopLeft.mX * zoom, rect.mTopLeft.mY * zoom),
                     CoordSize(rect.Width() * zoom, rect.Height() * zoom));
    const CoordRect visible = GetMinimumVisibleBounds(false);
    CoordPoint offset = GetKeptOffset();
    const bool startsLeft = scaled.mTopLeft.mX < visible.mTopLeft.mX;
    const bool endsRight = scaled.Right() > visible.Right();
    // Moves only when exactly one side is out of view. With neither out it is already shown; with
    // both out it covers the view.
    if (startsLeft != endsRight) {
        // A rectangle wider than the view shows its left edge. One that fits moves by the edge
        // that is out: 300 to 400 in a view from 0 to 320 gives 400 - 320 = 80.
        if (scaled.Width() > visible.Width() || startsLeft) offset.mX = scaled.mTopLeft.mX;
        else offset.mX = scaled.Right() - visible.Width();
    }
    // Parts other than the body get horizontal scrolling alone.
    if (partType == kBodyPart) {
        if (GetTitleBarPosition() == 2) scaled.mTopLeft.mY += float(kTitleBarHeight.load());
        const bool startsAbove = scaled.mTopLeft.mY < visible.mTopLeft.mY;
        const bool endsBelow = scaled.Bottom() > visible.Bottom();
        if (startsAbove != endsBelow) {
            const bool fits = scaled.Height() <= visible.Height();
            // One that fits is aligned at the edge that is out; one too tall at its nearer edge.
            // With a view of 0 to 400, a rectangle from 300 to 900 goes to its top, 300. With a
            // view of 500 to 900, one from 100 to 700 goes to 700 - 400 = 300.
            const bool alignTop = fits ? startsAbove : endsBelow;
            offset.mY = alignTop ? scaled.mTopLeft.mY : scaled.Bottom() - visible.Height();
        }
    }
    SetScrollOffset(offset);
}

// A form has nothing to find, so it can only scroll home. In a list or table, a record inside the
// present stretch is scrolled to directly; otherwise a new stretch is built around it first.
void ClientWindow::ScrollToCurrentRow(bool fromLeft) {
    ClearDirty(kDirtyScrollToRow);
    if (!IsListOrTable()) {
        if (fromLeft) ScrollHome();
        return;
    }
    // A pending reset may rebuild the stretch, so it has to run before offsets are looked up in
    // it.
    ResetContentSizeAsNeeded();
    LVPartInstanceManager* manager = GetPartInstanceManager();
    DBCursor* cursor = GetCursor();
    if (!manager || !cursor) return;
    const float zoom = GetScaleFactor();
    const float body = GetLayout().GetBodyHeight().mValue;
    Coord offset;
    if (manager->FindOffsetFromRowKey(cursor->GetRowKey(), offset, nullptr, false)) {
        const float x = fromLeft ? 0.0f : GetKeptOffset().mX.mValue / zoom;
        ScrollToRect(CoordRect(CoordPoint(x, offset), CoordSize(0.0f, body)), kBodyPart, false);
        return;
    }
    const LayoutPartListIter parts = GetLayout().GetPartList();
    if (parts.FindPart(LayoutPart::kBody) < 0 || !cursor->IsValidRowKey()) return;
    const DBRowSet* set = cursor->GetRowSet().Get();
    if (!set) return;
    const long long p = cursor->GetRowOffset();
    const DBRow top = manager->GetTopRow();
    // True when the record lies after the present top one. It decides both the side from which the
    // new stretch is built and the edge of the view the record lands on.
    const bool down = top.mOffset > 0 ? top.mOffset < p : false;
    // How many records fill kTopUpSpan, at least one: a body 100 high gives 6666 / 100, rounded to
    // 67.
    const long long n = std::max<long long>(1, std::llround(kTopUpSpan / std::max(body, 1.0f)));
    const long long count = set->GetRowCount();
    std::unique_ptr<DBCursor> start = cursor->MakeCursor();
    if (p < n) {
        start->Get(1);
    } else if (p > count - n) {
        start->Get(count);
    } else {
        // Away from the ends of the set, a first, short stretch from the record in the direction
        // of travel finds a starting row beyond it. The real stretch is then built back from
        // there, so some records follow the target as well as lead up to it.
        manager->RebuildPartInstanceList(cursor->GetRow(), GetMinimumVisibleBounds(true).Height(), down);
        start->Set(down ? manager->GetBottomRow() : manager->GetTopRow());
    }
    RebuildPartInstanceList(start->GetRow(), !down);
    if (ClientViewController* controller = ClientViewController::Shared()) {
        const CoordSize size = GetScrollableContentSize();
        // The new stretch may differ in height, so the controller is given its size before
        // SetScrollOffset sends a position within it.
        PerformOnMainThread([controller, size] { controller->setContentSize(size); }, false);
    }
    Coord found;
    manager->FindOffsetFromRowKey(cursor->GetRowKey(), found, nullptr, false);
    // In layout units until the last line scales it. Going down with the record at 5000, a body of
    // 50 and 400 visible at zoom 1, y becomes 5000 + 50 - 400 = 4650, and the view ends at 5050
    // with the record.
    float y = found.mValue;
    // Going down, the record ends at the bottom of the view (its top there would leave it
    // just out of sight).
    if (down) y += body - GetMinimumVisibleBounds(false).Height().mValue / zoom;
    // ResetContentSize rebuilds from the top cursor; left on the old row, it would bring the old
    // stretch back.
    if (DBCursor* topCursor = GetTopCursor()) topCursor->Set(manager->GetTopRow());
    SetScrollOffset(CoordPoint(GetKeptOffset().mX, std::max(y, 0.0f) * zoom));
}

// Fills kStretchExtent from the row in one direction, then adds the remaining records if they are
// few, so that the user does not meet a boundary just short of the set's end. The caller sets the
// scroll offset, since old positions no longer apply.
void ClientWindow::RebuildPartInstanceList(const DBRow& row, bool forward) {
    LVPartInstanceManager* manager = GetPartInstanceManager();
    if (!manager) return;
    manager->RebuildPartInstanceList(row, kStretchExtent, forward);
    const DBCursor* cursor = GetCursor();
    const DBRowSet* set = cursor ? cursor->GetRowSet().Get() : nullptr;
    if (set) {
        long long left = 0;
        std::unique_ptr<DBCursor> edge = cursor->MakeCursor();
        edge->Set(forward ? manager->GetBottomRow() : manager->GetTopRow());
        const long long position = edge->GetRowOffset();
        // Records beyond the stretch's far edge: with 500 in the set and the bottom row at 480, 20
        // are left going forward. At a body of 100 they take 2000, under kTopUpSpan, so they are
        // tried.
        left = forward ? set->GetRowCount() - position : position - 1;
        const float body = std::max(GetLayout().GetBodyHeight().mValue, 1.0f);
        if (left > 0 && float(left) * body < kTopUpSpan) {
            LVPartInstanceList scratch;
            const Coord added = manager->AddPartInstances(scratch, edge->GetRow(), kTopUpSpan, forward, false);
            // The estimate counted bodies alone; the measured extent decides. Reaching the full
            // span means that more may follow, so the scratch list is then dropped.
            if (added.mValue < kTopUpSpan) manager->AppendPartInstanceList(scratch, added, forward);
            LVPartInstanceManager::ClearPartInstanceList(scratch);
        }
    }
    const float zoom = GetScaleFactor();
    const float visible = zoom > 0 ? GetMinimumVisibleBounds(true).Height().mValue / zoom : 0;
    std::scoped_lock lock(mStateLock);
    mContentSize.mHeight = std::max(manager->GetListHeight().mValue, visible);
}

// Called as the user scrolls: when the view reaches either end of the stretch and more records lie
// beyond, a new stretch is built and the offset changed to match. The dirty bit admits one
// crossing at a time, until FinishContentBoundaryCrossing or another scroll or size reset clears
// it.
void ClientWindow::AdjustViewAcrossContentBoundaries() {
    if (!IsListOrTable() || IsDirty(kDirtyBoundaryCrossing)) return;
    LVPartInstanceManager* manager = GetPartInstanceManager();
    const DBCursor* cursor = GetCursor();
    if (!manager || !cursor) return;
    const float zoom = GetScaleFactor();
    const CoordRect view = GetViewRect();
    const float v = view.Height().mValue;
    const float h = GetContentSize().mHeight.mValue * zoom;
    float y = view.mTopLeft.mY.mValue;
    float target = 0;
    bool forward;
    LVPartInstanceList scratch;
    Coord added;
    if (y >= h - v) {
        y = std::min(y, h);
        // Two view heights back from the edge, so the new stretch overlaps what is on screen. With
        // h 20000, v 400 and y 19600 at zoom 1 the target is 18800.
        target = (y - 2 * v) / zoom;
        // A probe: the instances go to a scratch list that is cleared below, and just their extent
        // is used, to tell whether any record lies beyond the edge.
        added = manager->AddPartInstances(scratch, manager->GetBottomRow(), manager->GetMaxRecordSize(), true, false);
        forward = true;
    } else if (y <= 0) {
        y = 0;
        target = (y + 2 * v) / zoom;
        added = manager->AddPartInstances(scratch, manager->GetTopRow(), manager->GetMaxRecordSize(), false, false);
        forward = false;
    } else {
        return;
    }
    LVPartInstanceManager::ClearPartInstanceList(scratch);
    if (!(added.mValue > 0)) return;
    Coord delta;
    DBRow found;
    if (!manager->FindRowFromOffset(std::max(target, 0.0f), delta, found)) return;
    // Set before the rebuild, so that RetainScrollOffset does not replace the vertical offset
    // while the stretch changes.
    SetDirty(kDirtyBoundaryCrossing);
    DBCursor* top = GetTopCursor();
    // Taken before the rebuild replaces the stretch; going backward, this record's new offset is
    // where the view must be put.
    const HBSerialKey<9> oldTop = top ? top->GetRowKey() : manager->GetTopRow().mKey;
    RebuildPartInstanceList(found, forward);
    if (forward) {
        // The found record now starts the stretch: what was shown stays where it was.
        y -= (std::max(target, 0.0f) - delta.mValue) * zoom;
        if (top) top->Set(found);
    } else {
        Coord offset;
        if (manager->FindOffsetFromRowKey(oldTop, offset, nullptr, false)) y = offset.mValue * zoom;
        if (top) top->Set(manager->GetTopRow());
    }
    {
        std::scoped_lock lock(mStateLock);
        mViewRect.mTopLeft.mY = y;
    }
    ConstrainScrollOffset();
    if (ClientViewController* controller = ClientViewController::Shared()) controller->resetScrollView();
}

void ClientWindow::FinishContentBoundaryCrossing() {
    ClientViewController* controller = ClientViewController::Shared();
    // The bit stays set while the scroll view is still moving, so this has to be called again once
    // it comes to rest.
    if (controller && (controller->isDecelerating() || controller->isDragging())) return;
    ClearDirty(kDirtyBoundaryCrossing);
    ConstrainScrollOffset();
    if (controller) {
        controller->markBodyForRedisplay();
        controller->setContentOffset(GetKeptOffset());
    }
}

// Gathers the objects that meet the seed, limited to visible tab panels and, when the hit names a
// valid part, to that part. Only the left edge and width of the result last: the top and height
// are put back to the seed's at the end.
void ClientWindow::ExpandZoomTarget(const ViewTargetDescriptor& hit, const CoordRect& seed, CoordRect& target) const {
    LayoutObjectListIter objects = GetLayout().GetObjectList(false);
    LayoutObjectList* list = objects.GetList();
    const LayoutPartListIter parts = GetLayout().GetPartList();
    const bool byPart = parts.GetList() && parts.IsValidIndex(hit.mPartIndex);
    auto collect = [&](const LayoutObject& object) {
        const CoordRect& r = object.GetRect();
        switch (object.objType) {
            case LayoutObject::kField:
            case LayoutObject::kText:
            case LayoutObject::kGraphic:
            case LayoutObject::kExternal:
            case LayoutObject::kExternalChart:
                if (Intersects(r, seed)) Unite(target, r);
                break;
            case LayoutObject::kTabControl:
                // A wider tab control is left out, as it would stretch the target far past what
                // was tapped.
                if (r.Width().mValue <= kWidestTabTarget && Intersects(r, seed)) Unite(target, r);
                break;
            // A portal counts through the objects it refers to, not its own frame. They are
            // matched by horizontal overlap alone and placed at the seed's top, so their vertical
            // position has no effect.
            case LayoutObject::kPortal: {
                IndexList refs;
                if (!object.LoadReferenceList(objects, refs)) break;
                for (short index : refs.mIndexes) {
                    if (!list->IsValidIndex(index)) continue;
                    const CoordRect& inner = list->GetObjPtr(index)->GetRect();
                    if (inner.mTopLeft.mX < seed.Right() && seed.mTopLeft.mX < inner.Right())
                        Unite(target, CoordRect(CoordPoint(inner.mTopLeft.mX, seed.mTopLeft.mY), inner.mWidthHeight));
                }
                break;
            }
            default: break;
        }
    };
    if (list) {
        for (short i = short(list->GetCount() - 1); i >= 0; --i) {
            if (!objects.IsOnVisibleTabPanel(i)) continue;
            const LayoutObject& object = *list->GetObjPtr(i);
            if (byPart && parts.FindPart(object.GetRect().mTopLeft) != hit.mPartIndex) continue;
            collect(object);
        }
    }
    target.mTopLeft.mY = seed.mTopLeft.mY;
    target.mWidthHeight.mHeight = seed.Height();
}

// Returns true with a target fitted to the objects around the tap, or false with a wide strip
// about it. A tap at 200, 300 gives a seed from 160 to 240 across and 260 to 340 down; the strip
// runs from 60 to 340 before the margins.
bool ClientWindow::GetZoomTarget(const CoordPoint& given, int partType, CoordRect& target) const {
    target = CoordRect();
    CoordPoint point = given;
    const ViewTargetDescriptor hit = FindHitTestTarget(point, partType, false, false);
    const float half = kTapSquare / 2;
    const CoordRect seed(CoordPoint(point.mX - half, point.mY - half), CoordSize(kTapSquare, kTapSquare));
    ExpandZoomTarget(hit, seed, target);
    target.mTopLeft.mY += hit.mOffsetY;
    const float zoom = GetScaleFactor();
    bool zoomIn = true;
    auto widen = [&] {
        target.mTopLeft.mX = seed.mTopLeft.mX - kTapWidenLeft;
        target.mWidthHeight.mWidth = seed.Width() + kTapWidenWidth;
        zoomIn = false;
    };
    // At the minimum zoom, objects that already take 90 percent of the view's width, 288 of 320,
    // leave little to zoom in on.
    if (zoom == GetMinScaleFactor() && target.Width().mValue * zoom >= kTapWidenShare * GetViewRect().Width().mValue)
        widen();
    else if (IsEmpty(target))
        widen();
    target.mTopLeft.mX -= kZoomMargin;
    target.mTopLeft.mY -= kZoomMargin;
    target.mWidthHeight.mWidth += 2 * kZoomMargin;
    target.mWidthHeight.mHeight += 2 * kZoomMargin;
    return zoomIn;
}

// An existing image is kept even if the size differs, so ReleaseCachedImage must come first for a
// fresh one.
void ClientWindow::BuildCachedImage(const CoordSize& size) {
    if (GetCachedImage()) return;
    const CoordRect view = GetViewRect();
    const float zoom = GetScaleFactor();
    // No thumbnail for an empty size or view: nothing to scale it by.
    if (!(size.mWidth.mValue > 0) || !(size.mHeight.mValue > 0) || !(view.Width().mValue > 0) || !(zoom > 0)) return;
    const float fit = size.mWidth.mValue / view.Width().mValue;
    // The part of the layout to draw, in layout units. An 80 by 120 thumbnail of a 320 wide view
    // has fit 0.25 and covers 320 by 480 on screen, which at zoom 2 is 160 by 240 of layout.
    const CoordRect area(CoordPoint(view.mTopLeft.mX / zoom, view.mTopLeft.mY / zoom),
                         CoordSize(view.Width() / zoom, Coord(size.mHeight.mValue / fit / zoom)));
    const float scale = MainDeviceScale();
    const int width = int(size.mWidth.mValue * scale), height = int(size.mHeight.mValue * scale);
    // The conversion to int cuts fractions, so a tiny positive size can still come to no pixels.
    if (width <= 0 || height <= 0) return;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(image);
    // A new cairo image starts out black, so the page is painted white first; without a cursor the
    // thumbnail stays plain white.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale * zoom * fit, scale * zoom * fit);
    // After the scaling, so the shift is in layout units and brings the area's corner to the
    // image's origin.
    cairo_translate(cr, -area.mTopLeft.mX.mValue, -area.mTopLeft.mY.mValue);
    if (const DBCursor* cursor = GetCursor()) {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*this) | 4, *this, *cursor, cr, area);
        context.DrawPage(0);
    }
    cairo_destroy(cr);
    cairo_surface_flush(image);
    std::scoped_lock lock(mStateLock);
    // Drawing ran without the lock, so another thread may have stored an image meanwhile. The
    // first one stays and this one is destroyed; otherwise the window takes ownership.
    if (mCachedImage) cairo_surface_destroy(image);
    else mCachedImage = image;
}

}  // namespace Quarn
