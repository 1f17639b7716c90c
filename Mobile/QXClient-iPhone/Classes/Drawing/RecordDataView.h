#pragma once
// A window's layout shown for its records: one view per area of the window (header part 1,
// body 4 with the form, list or table of records, footer 7). Its tiles are drawn on the
// engine thread from the window the request names, found again there by its id.

#include <optional>

#include "Mobile/QXClient-iPhone/Classes/Drawing/TiledView.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"
#include "QXUserModel/Drawing/ViewTargetDescriptor.h"

namespace Quarn {

class ClientWindow;
class QXWindowModel;
class TargetDescriptorObject;

class RecordDataView : public GtkTiledView, public WebViewHost {
public:
    RecordDataView(int partType, const char* name);
    ~RecordDataView() override;

    // The window shown (main thread); null: nothing is drawn.
    ClientWindow* clientWindow() const { return mWindow; }
    virtual void setClientWindow(ClientWindow* window);
    int layoutPartType() const { return mPartType; }
    void setLayoutPartType(int type) { mPartType = type; }

    // Places and scales the view: its own coordinates are layout points of its part from
    // the origin, shown at the window's scale s in a frame of the container's (zoomed)
    // coordinates. With relayout, the tiles are laid out for s's render scale.
    void setFrame(const TileRect& frame, TilePoint origin, bool relayout, float s);

    int RequestPartType() const override { return mPartType; }
    uint32_t RequestWindowID() const override { return mWindowID; }

    // ---- touches (main thread) ----
    // A single tap acts 0.3 second after the finger is lifted, so that a second tap can
    // make it a double tap; the pressed highlight shows 0.2 second after touch-down while
    // the finger stays on its target. What lies under a point is the engine's to find: each
    // half posts its point to the engine thread, which keeps the active target, in order.
    void touchesBegan(int tapCount, TilePoint p);
    void touchesMoved(TilePoint p);
    void touchesEnded(int tapCount, TilePoint p);
    void touchesCancelled();
    bool highlightShown() const { return mHighlight != nullptr && mHighlightVisible; }
    // The view's point under a point of its widget.
    TilePoint ViewPoint(double x, double y) const;
    // Run when a single tap is about to act (the controller hides its search bar).
    std::function<void()> onSingleTapEnd;

    // ---- edit commands ----
    // The widget's "clipboard.cut", "clipboard.copy", "clipboard.paste" and
    // "clipboard.delete" act on the focused object on the engine thread; their enabling is
    // the window's, asked again there (paste after the clipboard is brought up to date)
    // each time the records are refreshed or a tap has acted.
    void refreshEditCommands();
    void doEditMenuCommand(int command);
    bool editCommandEnabled(const char* name) const;

    // ---- engine thread ----
    // Goes to a tapped target: the focus moves (or the trigger holding it back gets the
    // move), then the error is reported.
    static void gotoTargetObject(std::shared_ptr<TargetDescriptorObject> target, QXWindowModel* window);
    // Runs the script step of the button a target names, through the application
    // delegate; with allowQueue the step may wait behind a running script.
    static void dispatchButton(const ViewTargetDescriptor& target, bool allowQueue);

    void Snapshot(GtkSnapshot* snapshot) override;

    // ---- the web viewers' pages and pictures, placed over the view (main thread) ----
    void PlaceChild(GtkWidget* child, const WebRect& frame, GtkWidget* below) override;
    void RemoveChild(GtkWidget* child) override;
    WebRect VisibleBounds() const override { return getVisibleBounds(); }
    void RedrawRect(const WebRect& rect) override { setNeedsDisplayInRect(rect); }
    void RedrawAll() override { setNeedsDisplay(); }

protected:
    // Where the engine looks for what a touch of this view is on: the part and the shift
    // from the view's points to that part's (the portal view answers in the terms of the
    // record view that shows its portal).
    virtual int HitPartType() const { return mPartType; }
    virtual TilePoint HitShift() const { return {0, 0}; }

private:
    struct TapState {
        std::optional<ViewTargetDescriptor> active;  // engine thread only
        // What the interception made of the touch down: left to the tap, swallowed, or the
        // focus moved to the web viewer or chart under it already (engine thread only).
        enum Intercepted { kPassed, kSwallowed, kEntered } intercepted = kPassed;
    };
    static gboolean TouchEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer self);
    void SingleTouchBegan(TilePoint p);
    // A touch down while the window has web viewers or charts is looked at first, in order
    // with the tap's halves on the engine thread: on a portal outside its rows the portal's
    // scroll bar shows at once, before the focus has moved there; on a web viewer or chart
    // the focus moves there at once, or the touch is swallowed where it may not.
    void InterceptHitTest(TilePoint p);
    static void InterceptPortalScrollBar(ClientWindow& window, const ViewTargetDescriptor& t,
                                         std::weak_ptr<RecordDataView*> alive);
    static TapState::Intercepted InterceptWebViewer(ClientWindow& window, const ViewTargetDescriptor& t);
    void SingleTouchEnd(TilePoint p);
    void CancelScheduled();
    void ClearActiveTarget();
    void Schedule(unsigned milliseconds, std::function<void()> call);
    void ShowHighlight(cairo_surface_t* mask, const TileRect& rect);
    // Posts work to the engine thread with this view's window; the main-thread answer is
    // dropped once the view has gone.
    void PostToEngine(std::function<void(ClientWindow&, TapState&)> work);

    ClientWindow* mWindow = nullptr;
    uint32_t mWindowID = 0;
    int mPartType = 0;
    std::shared_ptr<TapState> mTap = std::make_shared<TapState>();
    std::shared_ptr<RecordDataView*> mAlive = std::make_shared<RecordDataView*>(this);
    std::vector<guint> mScheduled;
    GSimpleActionGroup* mEditActions = nullptr;
    GdkTexture* mHighlight = nullptr;
    TileRect mHighlightRect;
    bool mHighlightVisible = false;
    // Bumped by each clear: a highlight found for an older touch is not shown.
    int mTouchGeneration = 0;
};

}  // namespace Quarn
