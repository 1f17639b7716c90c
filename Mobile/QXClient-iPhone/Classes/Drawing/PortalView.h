#pragma once
// The rows of the portal that holds the window's focus, scrolling on their own under the
// finger while the rest of the record stays still: a record view of part 0 that draws every
// row of that portal, in a scroll view laid exactly over the portal's rows in the record
// view that shows it, with the portal's scroll bar at its edge. The record views keep only
// a still picture of a portal; this view lives as long as the window's controller, its
// scroll view and scroll bar only while a scrollable portal has the focus.
//
// Threads: main thread. The focused object is read in the calls the window's tick makes or
// an engine call waiting on the main thread makes; what scrolling needs between ticks is
// kept from then. A scroll by the user reaches the focused object on the engine thread.
// Tiles are drawn on the engine thread like every record view's.

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class ActiveObject;
class ScrollBarControl;
struct ScrollBarConfiguration;

// The height of a portal's content: all its rows less the border (at least 1), never less
// than the rows frame's height.
float PortalContentHeight(long long rows, float rowHeight, float lineWidth, float frameHeight);

class PortalView : public RecordDataView {
public:
    PortalView();
    ~PortalView() override;

    // Keeps the window's focused object; another object (or none) removes the portal shown.
    void setClientWindow(ClientWindow* window) override;

    // Shows the focused portal, or removes the one shown when the focus left it.
    void syncPortalView();
    // syncPortalView, then the scroll bar grows and starts its shrink (focus entering a portal).
    void showPortalScrollBar();
    // The scroll view to the portal's rows frame now, the content after it.
    void resizePortalView();
    // The content sized to the rows, the remembered position shown, the scroll bar updated.
    void adjustPortalViewContent();
    void layoutPortalTiles();
    // The record view showing the portal moved or zoomed: the scroll view and the bar go
    // with it, the content keeps its offset in points (nothing of the engine is read).
    void followOwner();
    void removePortalView();
    // The record view showing the portal redraws the portal's rectangle.
    void invaliatePortalOwnerView();
    // The scroll bar, configured for the portal a tap hit outside its rows, for the record
    // view to show at once; null while the bar is in a view already.
    ScrollBarControl* setupScrollBarControlForTarget(const ViewTargetDescriptor* target,
                                                     const ScrollBarConfiguration& bar);
    // The portal's record view went (or another window shows): nothing points at it.
    void setNeedsDisplay();

    ScrollBarControl* portalScrollBar() const { return mPortalScrollBar.get(); }
    int portalObjIndex() const { return mPortalObjIndex; }
    GtkWidget* portalScrollView() const { return mPortalScrollView; }
    // What the scroll view scrolls (a GtkFixed): the rows' picture at (0, 0) and the views
    // laid over a row, in the content's coordinates at the zoom; null with no portal shown.
    GtkWidget* portalContent() const { return mPortalContent; }
    // The content offset (points) and the content size shown.
    float contentOffset() const { return mPortalScrollView ? mOffset : 0.0f; }
    CoordSize contentSize() const { return mContentSize; }

    // The scroll view and the scroll bar moved the content.
    void scrollViewDidScroll();
    void scrollBarDidScroll(ScrollBarControl& bar);

protected:
    // A touch on the rows is looked for in the record view that shows the portal: the
    // rows frame's origin less the content offset.
    int HitPartType() const override { return mShown.ownerPart; }
    TilePoint HitShift() const override {
        return {mShown.rowsFrame.Left().mValue, mShown.rowsFrame.Top().mValue - contentOffset()};
    }

private:
    // What the shown portal is, from the focused object (in a tick).
    struct Shown {
        short index = -1;
        int ownerPart = 4;
        CoordRect rowsFrame;
        Coord rowHeight;
        Coord portalOffset;
        float lineWidth = 0;
        CoordRect portalRect;  // display or bounds rectangle, before the offset
        float maxScroll = 0;
    };
    ActiveObject* Focused() const;
    RecordDataView* OwningView() const;
    bool ReadShown(Shown& shown) const;
    // The container point under a point of the owning record view.
    TilePoint OwnerToContainer(TilePoint p) const;
    void PlaceScrollView();
    void PlaceScrollBar();
    void ConfigureBar();
    // The content's size and offset (points) shown at the window's zoom.
    void ApplyContent(float offset);
    float Zoom() const;

    ClientWindow* mWindow = nullptr;
    ActiveObject* mActiveObject = nullptr;
    GtkWidget* mPortalScrollView = nullptr;  // owned
    GtkWidget* mPortalContent = nullptr;     // owned
    std::unique_ptr<ScrollBarControl> mPortalScrollBar;
    int mPortalObjIndex = -1;
    Shown mShown;
    CoordSize mContentSize;
    int mSettingOffset = 0;
    float mOffset = 0;  // the content offset in points
    guint mLayoutSource = 0;
    float mBarScale = 0;  // the render scale the bar's images were made at
};

}  // namespace Quarn
