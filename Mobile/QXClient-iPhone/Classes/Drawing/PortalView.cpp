/*
 * Lays a scrolled window with the focused portal's rows over the record view that owns the portal,
 * and puts the portal's scroll bar above it. syncPortalView compares the focus with the portal
 * index last seen and builds or removes the widgets. mShown is a copy of what the focused object
 * says about its portal; sizes, placement and the choice of the owning view rest on it, so
 * ReadShown has to run first. Lengths are kept in layout units and multiplied by the zoom when
 * given to GTK. User scrolling arrives through the vertical adjustment, is passed to the engine
 * thread and moves tiles and bar.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/PortalView.h"

#include <algorithm>
#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/ScrollBarControl.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/Drawing/DrawContextBase.h"

namespace Quarn {

// Height of all rows less one line of at least 1, and never less than the frame. Ten rows of 20
// with a line of 0.5 give 199; in a frame of 150 that is the result, while three rows give 59 and
// so 150. Negative row counts are taken as 0.
float PortalContentHeight(long long rows, float rowHeight, float lineWidth, float frameHeight) {
    const double height = double(std::max(0LL, rows)) * double(rowHeight) - std::max(double(lineWidth), 1.0);
    // Written as a negation so that a NaN height also falls back to the frame.
    if (!(height > frameHeight)) return frameHeight;
    return float(height);
}

PortalView::PortalView() : RecordDataView(0, "PortalView") { setOriginOffset({0, 0}); }

PortalView::~PortalView() {
    // The window may be gone with the controller: nothing is redrawn for it.
    mWindow = nullptr;
    removePortalView();
    // removePortalView returns early without a scroll view, yet a bar may exist on its own through
    // setupScrollBarControlForTarget.
    if (mPortalScrollBar) mPortalScrollBar->removeFromSuperview();
}

ActiveObject* PortalView::Focused() const {
    return mWindow ? dynamic_cast<ActiveObject*>(mWindow->GetActiveObject()) : nullptr;
}

void PortalView::setClientWindow(ClientWindow* window) {
    ActiveObject* active = window ? dynamic_cast<ActiveObject*>(window->GetActiveObject()) : nullptr;
    // Runs while mWindow is still the previous window, because removal asks that window's focused
    // object whether to redraw the owner. If the focused object is the same, the portal stays up.
    if (!window || active != mActiveObject) removePortalView();
    RecordDataView::setClientWindow(window);
    mWindow = window;
    mActiveObject = active;
}

// Zero, negative and non-finite factors become 1, since scrollViewDidScroll divides by the result.
float PortalView::Zoom() const {
    const float s = mWindow ? mWindow->GetScaleFactor() : 1.0f;
    return s > 0 && std::isfinite(s) ? s : 1.0f;
}

// Follows mShown.ownerPart, so it answers for the portal last read, not for the current focus.
RecordDataView* PortalView::OwningView() const {
    ClientViewController* controller = ClientViewController::Shared();
    if (!controller) return nullptr;
    switch (mShown.ownerPart) {
        case ClientWindow::kHeaderPart: return controller->headerView();
        case ClientWindow::kFooterPart: return controller->footerView();
        default: return controller->bodyView();
    }
}

// All checks come before the first write: on false the caller's copy keeps its earlier values. A
// negative index means the focus is in no portal.
bool PortalView::ReadShown(Shown& shown) const {
    ActiveObject* active = Focused();
    const LayoutObject* original = active ? active->GetPortalObjOriginal() : nullptr;
    if (!active || !original || active->GetPortalIndex() < 0) return false;
    shown.index = active->GetPortalIndex();
    const int part = active->GetOwningViewPartType();
    shown.ownerPart = part == ClientWindow::kHeaderPart || part == ClientWindow::kFooterPart ? part : ClientWindow::kBodyPart;
    shown.rowsFrame = active->mPortalRowsRect;
    shown.rowHeight = active->mPortalRowHeight;
    shown.portalOffset = active->mPortalOffset;
    const DrawStyle style = original->GetDrawStyle();
    shown.lineWidth = float(style.lineWidth);
    // The display rectangle is used only when its volatile flag is set; otherwise the object's
    // plain bounds are.
    shown.portalRect = (original->volatileFlags & LayoutObject::kVolatileDisplayRect) ? original->mDisplayRect
                                                                                      : original->mBoundsRect;
    return true;
}

// Takes a point from the owner's coordinates to the container's pixels. With the frame at 100, the
// bounds starting at 20 and a scale of 2, a point at 50 lands at 100 + 30 * 2 = 160. Without an
// owner the point comes back unchanged.
TilePoint PortalView::OwnerToContainer(TilePoint p) const {
    RecordDataView* owner = OwningView();
    if (!owner) return p;
    const TileRect& frame = owner->frameInContainer();
    return {frame.x + (p.x - owner->bounds().x) * owner->viewScale(),
            frame.y + (p.y - owner->bounds().y) * owner->viewScale()};
}


// ---- following the focus ----

void PortalView::syncPortalView() {
    ActiveObject* active = Focused();
    if (active && active->GetPortalIndex() != mPortalObjIndex) {
        removePortalView();
        // Stored after the removal, which resets it to -1, and before the checks below. A portal
        // that fails one of them is thus not tried again until the index changes.
        mPortalObjIndex = active->GetPortalIndex();
        if (!active->HasScrollablePortal() || !ReadShown(mShown)) return;
        RecordDataView* owner = OwningView();
        GtkWidget* container = owner ? gtk_widget_get_parent(owner->widget()) : nullptr;
        if (!container || !GTK_IS_FIXED(container)) return;
        mPortalScrollView = gtk_scrolled_window_new();
        // A reference of its own keeps the widget alive when it is taken out of its container, so
        // removePortalView can still reach its adjustments.
        g_object_ref_sink(mPortalScrollView);
        gtk_widget_set_name(mPortalScrollView, "PortalScrollView");
        // Scrolls without a bar of its own: the portal's scroll bar is the one shown.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(mPortalScrollView), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
        gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(mPortalScrollView), TRUE);
        // The rows' picture and, over it, the views of the focused object in a row (its
        // text view), which scroll with the rows.
        mPortalContent = gtk_fixed_new();
        g_object_ref_sink(mPortalContent);
        gtk_widget_set_name(mPortalContent, "PortalContent");
        gtk_fixed_put(GTK_FIXED(mPortalContent), widget(), 0, 0);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(mPortalScrollView), mPortalContent);
        // GTK wraps a child that cannot scroll by itself in a viewport. Its habit of scrolling to
        // the focused widget is turned off, so that the offset changes only through the
        // adjustment.
        if (GtkWidget* viewport = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(mPortalScrollView));
            GTK_IS_VIEWPORT(viewport))
            gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), FALSE);
        GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView));
        g_signal_connect(v, "value-changed", G_CALLBACK(+[](GtkAdjustment*, gpointer self) {
                             static_cast<PortalView*>(self)->scrollViewDidScroll();
                         }),
                         this);
        // The scroll view's size is known once GTK has laid it out: the tiles follow then.
        for (GtkAdjustment* a : {v, gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView))})
            g_signal_connect(a, "changed", G_CALLBACK(+[](GtkAdjustment*, gpointer self) {
                                 auto* me = static_cast<PortalView*>(self);
                                 // While an idle call is pending further signals are ignored, so a
                                 // burst of changes leads to one layout. The id also lets
                                 // removePortalView cancel the call before it can reach a view
                                 // that is gone.
                                 if (me->mLayoutSource) return;
                                 me->mLayoutSource = g_idle_add(+[](gpointer data) -> gboolean {
                                     auto* view = static_cast<PortalView*>(data);
                                     view->mLayoutSource = 0;
                                     view->layoutPortalTiles();
                                     return G_SOURCE_REMOVE;
                                 }, me);
                             }),
                             this);
        // What of the content shows: the scroll view's window on it.
        SetContainerWindow([this]() -> TileRect {
            // In the zoomed pixels of the content, and empty when there is no scroll view.
            if (!mPortalScrollView) return {};
            GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView));
            GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView));
            return {gtk_adjustment_get_value(h), gtk_adjustment_get_value(v), gtk_adjustment_get_page_size(h),
                    gtk_adjustment_get_page_size(v)};
        });
        // The position is provisional; resizePortalView below moves and sizes it.
        gtk_fixed_put(GTK_FIXED(container), mPortalScrollView, 0, 0);
        // Just above the record view that shows the portal.
        gtk_widget_insert_after(mPortalScrollView, container, owner->widget());
        if (!mPortalScrollBar) mPortalScrollBar = std::make_unique<ScrollBarControl>();
        mPortalScrollBar->scrollBarDidScroll = [this](ScrollBarControl& bar) { scrollBarDidScroll(bar); };
        mPortalScrollBar->setAllowAnimation(true);
        resizePortalView();
        invaliatePortalOwnerView();
        return;
    }
    if (mPortalScrollView) {
        // A zoom to another render scale since: the bar's images are made again for it.
        if (mBarScale != MapScaleFactor(Zoom())) resizePortalView();
        return;
    }
    // Shown for a tapped portal the focus did not go into.
    if (mPortalScrollBar && mPortalScrollBar->hasSuperview()) mPortalScrollBar->removeFromSuperview();
}

// Syncs first, so the bar is animated for the portal focused now. A portal that does not scroll
// has no scroll view and nothing happens.
void PortalView::showPortalScrollBar() {
    syncPortalView();
    if (!mPortalScrollView || !mPortalScrollBar) return;
    mPortalScrollBar->startGrow();
    mPortalScrollBar->startShrink();
}

// ---- sizes ----

void PortalView::PlaceScrollView() {
    if (!mPortalScrollView) return;
    GtkWidget* container = gtk_widget_get_parent(mPortalScrollView);
    if (!container || !GTK_IS_FIXED(container)) return;
    const CoordRect& f = mShown.rowsFrame;
    // Both corners are converted, so the owner's offset and scale go into the size as well.
    // Position and size are rounded to whole pixels, and a side is at least 1.
    const TilePoint topLeft = OwnerToContainer({f.Left().mValue, f.Top().mValue});
    const TilePoint bottomRight = OwnerToContainer({f.Right().mValue, f.Bottom().mValue});
    gtk_fixed_move(GTK_FIXED(container), mPortalScrollView, std::round(topLeft.x), std::round(topLeft.y));
    gtk_widget_set_size_request(mPortalScrollView, std::max(1, int(std::lround(bottomRight.x - topLeft.x))),
                                std::max(1, int(std::lround(bottomRight.y - topLeft.y))));
}

void PortalView::resizePortalView() {
    if (!mPortalScrollView) return;
    // Read before placing, which needs the rows' frame and the owning part. If the read fails, the
    // previous values serve.
    ReadShown(mShown);
    PlaceScrollView();
    adjustPortalViewContent();
}

// Brings content height, offset and bar in line with the portal's present row count and scroll
// position. Without a focused portal the content stays as it was.
void PortalView::adjustPortalViewContent() {
    ActiveObject* active = Focused();
    if (!mPortalScrollView || !active) return;
    auto* original = const_cast<LayoutObject*>(active->GetPortalObjOriginal());
    if (!original) return;
    ReadShown(mShown);
    const long long rows = active->GetPortalRowCount();
    const Coord maxScroll =
        DrawContextBase::CalcPortalScrollMaximum(*original, mShown.rowsFrame, mShown.rowHeight, rows, 1.0f);
    Coord rowOffset;
    long long firstRow = 1;
    // The largest scroll has to be known first, as it is passed in here. Just the returned offset
    // is used below; rowOffset and firstRow only receive the call's other results.
    const Coord offset =
        DrawContextBase::ConstrainPortalScrollSettings(*original, mShown.rowHeight, maxScroll, rowOffset, firstRow, 1.0f);
    mShown.maxScroll = maxScroll.mValue;
    const CoordRect& f = mShown.rowsFrame;
    const float height = PortalContentHeight(rows, mShown.rowHeight.mValue, mShown.lineWidth, f.Height().mValue);
    mContentSize = CoordSize(f.Width(), Coord(height));
    ApplyContent(offset.mValue);
    ConfigureBar();
    if (mPortalScrollBar) mPortalScrollBar->setScrollValue(offset.mValue, maxScroll.mValue);
}

// Sizes the rows' picture and sets the scroll position, given in layout units. With a content
// height of 199, a frame of 150 and zoom 2, the widget is 398 high, the page 300 and the furthest
// value 98, which is 49 units.
void PortalView::ApplyContent(float offset) {
    const float width = mContentSize.mWidth.mValue, height = mContentSize.mHeight.mValue;
    const float z = Zoom();
    SetBounds({0, 0, width, height}, z);
    SetFrameInContainer({0, 0, width * z, height * z});
    gtk_widget_set_size_request(widget(), std::max(1, int(std::lround(width * z))), std::max(1, int(std::lround(height * z))));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView));
    // The adjustment follows the content's new size at once, not at the next layout.
    const double page = std::max(1.0, double(std::lround(mShown.rowsFrame.Height().mValue * z)));
    mOffset = offset;
    // Configuring the adjustment emits value-changed at once. The counter makes
    // scrollViewDidScroll ignore that, so an offset set by the program is not posted back to the
    // engine as if the user had scrolled.
    ++mSettingOffset;
    // The upper end is never below the page, so content shorter than the frame has a range of
    // zero.
    gtk_adjustment_configure(v, double(offset) * z, 0, std::max(double(height) * z, page), z * 10, page * 0.9, page);
    --mSettingOffset;
    layoutTilesForScale(MapScaleFactor(z));
}

// For a move or zoom of the owning view: the offset is taken in layout units before the change and
// applied again at the new zoom. Portal data and content size are not read anew.
void PortalView::followOwner() {
    if (!mPortalScrollView) return;
    const float offset = contentOffset();
    PlaceScrollView();
    ApplyContent(offset);
    PlaceScrollBar();
}

void PortalView::ConfigureBar() {
    if (!mPortalScrollBar || !mWindow || mShown.index < 0) return;
    ScrollBarConfiguration bar;
    DrawContext::ConfigurePortalScrollBar(bar, *mWindow, mShown.index, mShown.portalOffset);
    mPortalScrollBar->configureScrollBar(bar);
    // Remembered so that syncPortalView can tell when the zoom has reached another render scale
    // and the bar needs configuring again.
    mBarScale = bar.scale;
    PlaceScrollBar();
}

void PortalView::PlaceScrollBar() {
    RecordDataView* owner = OwningView();
    GtkWidget* container = owner ? gtk_widget_get_parent(owner->widget()) : nullptr;
    if (!mPortalScrollBar || !container || !GTK_IS_FIXED(container)) return;
    // The bar shares the owner's container and is given the place of the owner's point 0,0 and its
    // scale, so it has to be placed again when either changes.
    const TilePoint origin = OwnerToContainer({0, 0});
    mPortalScrollBar->addToSuperview(container, origin, owner->viewScale());
    // Above the scroll view.
    if (mPortalScrollView && gtk_widget_get_parent(mPortalScrollView) == container)
        gtk_widget_insert_after(mPortalScrollBar->widget(), container, mPortalScrollView);
}

void PortalView::layoutPortalTiles() {
    if (mPortalScrollView) layoutTilesForScale(MapScaleFactor(Zoom()));
}

// Size and offset are renewed before the tiles are marked, so that rows added or deleted since are
// already counted in the redraw.
void PortalView::setNeedsDisplay() {
    adjustPortalViewContent();
    MultiTiledView::setNeedsDisplay();
}

// ---- scrolling ----

void PortalView::scrollViewDidScroll() {
    // Ignores changes made by ApplyContent itself, told apart by the counter.
    if (!mPortalScrollView || !mWindow || mSettingOffset) return;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView));
    // The adjustment counts zoomed pixels: a value of 150 at zoom 1.5 is an offset of 100.
    const float y = float(gtk_adjustment_get_value(v) / Zoom());
    mOffset = y;
    // The focused object keeps the position on the engine thread, found again there.
    const uint32_t id = mWindow->GetWindowID();
    const short index = short(mPortalObjIndex);
    if (gAppDelegate && gAppDelegate->engineThread()) {
        // Captures plain values and not this view, which may be gone when the engine thread gets
        // to it. The window is looked up by its id there.
        gAppDelegate->engineThread()->Post([id, index, y] {
            ClientSession* session = gAppDelegate ? gAppDelegate->clientSession() : nullptr;
            auto* window = session ? dynamic_cast<ClientWindow*>(session->FindWindowByID(id)) : nullptr;
            ActiveObjectBase* active = window ? window->GetActiveObject() : nullptr;
            // Drops the scroll if the focus has gone to another portal in the meantime; the offset
            // would otherwise land on the wrong one.
            if (!active || active->GetPortalIndex() != index) return;
            Coord offset(y);
            active->SetPortalScrollOffset(offset, Coord::kZero);
        });
    }
    // Tiles and bar follow at once, without waiting for the engine thread.
    layoutTilesForScale(MapScaleFactor(Zoom()));
    if (mPortalScrollBar) mPortalScrollBar->setScrollValue(y, mPortalScrollBar->scrollValueMax());
}

void PortalView::scrollBarDidScroll(ScrollBarControl& bar) {
    if (!mPortalScrollView) return;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView));
    // Only the adjustment is moved. Its value-changed signal then runs scrollViewDidScroll, so
    // dragging the bar and scrolling the rows take the same path.
    gtk_adjustment_set_value(v, double(bar.scrollValue()) * Zoom());
}

// ---- removing ----

void PortalView::removePortalView() {
    // Without a scroll view nothing is touched, not even a bar made for another target or the
    // stored index.
    if (!mPortalScrollView) return;
    SetContainerWindow(nullptr);
    if (GtkWidget* parent = gtk_widget_get_parent(mPortalScrollView); parent && GTK_IS_FIXED(parent))
        gtk_fixed_remove(GTK_FIXED(parent), mPortalScrollView);
    // The handlers carry this view as their data and have to go before the widgets are released.
    g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView)),
                                         this);
    g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mPortalScrollView)),
                                         this);
    if (mLayoutSource) g_source_remove(mLayoutSource);
    mLayoutSource = 0;
    // A view of the focused object still in the rows is taken off with them.
    while (GtkWidget* child = gtk_widget_get_first_child(mPortalContent))
        gtk_fixed_remove(GTK_FIXED(mPortalContent), child);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(mPortalScrollView), nullptr);
    g_clear_object(&mPortalContent);
    g_clear_object(&mPortalScrollView);
    if (mPortalScrollBar) {
        mPortalScrollBar->removeFromSuperview();
        mPortalScrollBar.reset();
    }
    mPortalObjIndex = -1;
    flushAllTiles(true);
    // Needs the part, rectangle and index in mShown, which is why that is reset last.
    invaliatePortalOwnerView();
    mShown = Shown();
}

void PortalView::invaliatePortalOwnerView() {
    if (!Focused() || mShown.index < 0) return;
    RecordDataView* owner = OwningView();
    if (!owner) return;
    const CoordRect& r = mShown.portalRect;
    // The portal's rectangle is shifted down by its offset to get its place in the owner: a top of
    // 50 with an offset of 120 is redrawn from 170.
    owner->setNeedsDisplayInRect(
        {r.Left().mValue, r.Top().mValue + mShown.portalOffset.mValue, r.Width().mValue, r.Height().mValue});
}

ScrollBarControl* PortalView::setupScrollBarControlForTarget(const ViewTargetDescriptor* target,
                                                             const ScrollBarConfiguration& bar) {
    if (!target) return nullptr;
    // A bar already on show is not lent to another target. Otherwise the bar returned stays owned
    // by this view, and the pointer ends when the view lets go of it.
    if (mPortalScrollBar && mPortalScrollBar->hasSuperview()) return nullptr;
    if (!mPortalScrollBar) mPortalScrollBar = std::make_unique<ScrollBarControl>();
    mPortalScrollBar->configureScrollBar(bar);
    return mPortalScrollBar.get();
}

}  // namespace Quarn
