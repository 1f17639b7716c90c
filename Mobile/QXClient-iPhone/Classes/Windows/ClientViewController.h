#pragma once
// The controller of the window on screen: the window's header, body and footer part areas
// in a scroll view with the title bar, the navigation bar with the record slider and
// status, the toolbar and the activity shield over everything while the engine thread is
// busy. The window's tick hands it the dirty bits it applies; the views are built once
// GTK is up (loadView), and until then, as in tests without a screen, every call keeps
// only its state. Test builds record each call the window makes, in order.
//
// Threads: the views are the main thread's. Engine objects are read only in calls the
// window's tick makes (the engine thread waits meanwhile); what the controls need between
// ticks (the record numbers, the enabling of their commands) is kept in a snapshot taken
// then. Commands go to the engine thread, which finds the window again by its id.

#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Windows/ClientToolbar.h"
#include "Platform/UI/Geometry.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class ClientWindow;

// The last known height of the keyboard or input panel in portrait and in landscape, until
// a keyboard tells its own (main thread).
extern float gPortraitInputHeight;
extern float gLandscapeInputHeight;

class ActiveInputController;
class RecordDataView;
class PortalView;
namespace Platform::UI {
class Toolbar;
}

class ClientViewController {
public:
    // Tags of the views the interface gives no number of its own.
    enum : int { kWindowButtonTag = 121, kNavigationToggleTag = 122, kActivityShieldTag = 123, kMenuButtonTag = 124 };

    ClientViewController();
    ~ClientViewController();
    ClientViewController(const ClientViewController&) = delete;
    ClientViewController& operator=(const ClientViewController&) = delete;

    // The one the application shows windows in; null before start-up (and in tests that
    // make none).
    static ClientViewController* Shared() { return sShared.load(); }
    static void SetShared(ClientViewController* controller) { sShared.store(controller); }

    // Builds the views (main thread); the view is hidden while no window is bound.
    void loadView();
    GtkWidget* view() const { return mView; }

    ClientWindow* clientWindow() const { return mWindow.load(); }
    void setClientWindow(ClientWindow* window);
    void clearClientWindow();
    bool isViewLoaded() const { return mViewLoaded.load(); }
    void setViewLoaded(bool loaded) { mViewLoaded.store(loaded); }

    // ---- what a tick applies ----
    // The tick's own work, before the session's: a script waiting for the screen to be
    // drawn goes on once nothing of the shown window is left to draw.
    void onIdle();
    void resetViews();
    void refreshWindowStatus();
    void resetToolbar();
    void refreshDataViews();
    void syncActiveView();
    void scrollToOffset(const CoordPoint& offset);
    void zoomToRect(const CoordRect& rect, int partType, bool preferZoomOut, float maxZoomOut);
    void doModeChangeAnimation();
    void resetScrollView();
    void setContentSize(const CoordSize& size);
    void setContentOffset(const CoordPoint& offset);
    void markBodyForRedisplay();

    // ---- sizes (any thread) ----
    // The scroll view's bounds height and the toolbar's height, in points; the toolbar is
    // 0 high until the views are built.
    float scrollViewHeight() const;
    float toolbarHeight() const { return mToolbarHeight.load(); }
    // The toolbar's height while the toolbar shows or the keyboard's layout keeps its room,
    // else 0: a hidden toolbar (kiosk mode) leaves its room to the window.
    float toolbarRoom() const { return mToolbarRoomKept.load() ? mToolbarHeight.load() : 0.0f; }
    bool isDecelerating() const { return false; }
    bool isDragging() const { return false; }
    void setScrollViewHeight(float height);
    // The scroll view's zoom scale (main thread).
    float zoomScale() const { return mZoomScale; }
    // An animated scroll to the window's offset is under way (main thread).
    bool scrolling() const { return mScrolling; }

    // ---- keyboard and input area (main thread) ----
    // The height the keyboard or input panel takes at the bottom: the shown keyboard's,
    // else the last known one of the current orientation.
    float inputAreaHeight() const;
    bool keyboardVisible() const { return mKeyboardVisible; }
    bool sizedForKeyboard() const { return mSizedForKeyboard; }
    void keyboardDidShow();
    void keyboardWillHide();
    void keyboardDidHide();
    // Lays the views out around the keyboard (toolbar above it, the content's bottom
    // inset the toolbar and the input area), or without.
    void adjustViewForKeyboardShown(bool shown);
    void repositionSearchBarForKeyboardShown(bool shown);
    // Hides the quick-find bar and the input panel; the toolbar's value-list item asks
    // for the field's pop-up panel or for the keyboard.
    void hideInputPanel();
    void toggleValuePicker();
    ActiveInputController& activeInputController() const { return *mInputController; }
    // The title bar's background colour, which the input panel's glass is tinted with.
    GdkRGBA titleBarColour() const;

    // ---- toolbar, navigation bar and activity shield (main thread) ----
    int toolbarConfig() const { return mToolbarConfig; }
    void toggleNavigationBar();
    void trackRecordSlider();
    void applyRecordSlider();
    void gotoNextRow();
    void gotoPreviousRow();
    // Engine busy, modal state or the script's run state changed; also at every tick.
    void resetActivityIndicator();
    void onScriptRunStateChange();
    void requestAbortScript();
    // The quick-find bar over the toolbar: shown for the show-quick-find command, gone
    // after its cancel, a found set or a window switch (main thread).
    void showSearchBar();
    void hideSearchBar();
    bool searchBarShown() const { return mSearchBar != nullptr; }
    bool activityShieldInstalled() const { return mShieldInstalled; }
    bool activityIndicatorShown() const;
    // Frees the tiles that cannot be seen (main thread).
    void handleMemoryWarning();
    // The record views of the header, body and footer (null before loadView).
    RecordDataView* headerView() const { return mHeaderData.get(); }
    RecordDataView* bodyView() const { return mBodyData.get(); }
    RecordDataView* footerView() const { return mFooterData.get(); }
    // The rows of the focused scrolling portal (null before loadView).
    PortalView* portalView() const { return mPortalView.get(); }

    // The view over the focused field, laid over the body at the frame (layout points of
    // the body, at the window's scale), above the data views; and taken off (main thread).
    // With a render scale, the view is laid out at that scale and scaled to the zoom. In
    // the portal, the frame is in the portal view's points and the view goes into its
    // scrolling rows.
    void placeActiveView(GtkWidget* view, const CoordRect& frame, float renderScale = 0, bool inPortal = false);
    void removeActiveView(GtkWidget* view);

    // What was called, in order, since the last take.
    std::vector<std::string> TakeCalls();
    // On the engine thread before the tick's main half: whether each command the bars and
    // pop-up menus show is enabled, for the status the main half takes.
    void TakeCommandStates();

private:
    struct Status {
        int windowID = 0;
        bool browse = true;
        bool findMode = false;
        long long row = 0;
        long long count = 0;
        std::string text;
        bool holdsRecords = false;
        bool paused = false;
        std::map<int, bool> enabled;  // by command id
    };

    void Record(std::string call);
    // The work of the calls, without recording them.
    void ResetToolbarNow();
    void SetToolbarForConfiguration(int cfg);
    void RefreshToolbarState();
    void RefreshRecordState(bool tracking);
    void RefreshNavigationBar();
    void ResetScrollViewNow();
    void SetContentSizeNow(const CoordSize& size);
    void SetContentOffsetNow(const CoordPoint& offset);
    void ResetScrollViewInsets();
    void AdjustForScrollOrZoom();
    // Zooms the data views to the scale (clamped to the window's range), keeping the
    // content point under the anchor (in the scroll view's visible coordinates) in place.
    void SetZoomScaleNow(float zoom, double anchorX, double anchorY);
    // Shows the rectangle (layout points of the body) as large as the view takes it.
    void ZoomToRectNow(const CoordRect& rect);
    void DidEndZooming(float zoom);
    // Moves the zoom and offset to the ones given over the animation's time; the end
    // tells the window as a pinch's end does.
    void AnimateZoom(float zoom, const CoordPoint& offset);
    // A change by the user while a script runs that does not wait for the screen: undone
    // at the next tick.
    bool UndoneForScript() const;
    // Keeps the geometry zoomToRect reads from any thread (main thread, after each change).
    void SnapGeometry();
    void RepositionTitleBar();
    void RelayoutDataViews();
    void RefreshDataViewsNow();
    // Takes the snapshot of the bound window (in a tick only).
    void TakeStatus();
    void Dispatch(int command, long long number = 0);
    // The pop-up menu of a toolbar item (its tag) for the window's mode.
    void ShowPopupMenu(int tag);
    // The layout chooser: the layouts of the window's file, taken on the engine thread.
    void ShowLayoutSelector();
    bool Enabled(int command) const;
    void DropSearchBar();
    // After the device turned to the orientation.
    void DidRotate(int orientation);
    // Lays the toolbar and the content out again for the keyboard or a rotation (main
    // thread, between ticks: no engine object is read).
    void RelayoutBetweenTicks();
    // The toolbar's place: at the bottom, or above the input area while sized for it.
    void PlaceToolbar();
    void ShowActivityIndicator();
    void HideActivityIndicator();
    float BottomInset() const;
    // The scroll view's visible area in the content's coordinates.
    Platform::UI::Rect VisibleContentRect() const;
    // The tiles follow the scroll view's new size or offset (main thread).
    void RelayoutTiles();

    static inline std::atomic<ClientViewController*> sShared{nullptr};
    std::atomic<ClientWindow*> mWindow{nullptr};
    std::atomic<bool> mViewLoaded{true};
    std::atomic<float> mToolbarHeight{0};
    std::atomic<bool> mToolbarRoomKept{true};
    mutable std::mutex mLock;
    float mScrollViewHeight = 0;      // guarded by mLock; 0: the window's view height
    std::vector<std::string> mCalls;  // guarded by mLock

    // Views (main thread); null until loadView.
    GtkWidget* mView = nullptr;
    GtkWidget* mScrollView = nullptr;
    GtkWidget* mFixed = nullptr;
    std::unique_ptr<RecordDataView> mHeaderData, mBodyData, mFooterData;
    std::unique_ptr<PortalView> mPortalView;
    GtkWidget* mHeaderView = nullptr;
    GtkWidget* mBodyView = nullptr;
    GtkWidget* mFooterView = nullptr;
    GtkWidget* mTitleBar = nullptr;
    GtkWidget* mTitleLabel = nullptr;
    GtkWidget* mNavigationBar = nullptr;
    GtkWidget* mStatusLabel = nullptr;
    GtkWidget* mSlider = nullptr;
    GtkWidget* mToolbarRow = nullptr;
    std::unique_ptr<Platform::UI::Toolbar> mToolbar;
    GtkWidget* mWindowButton = nullptr;
    GtkWidget* mShield = nullptr;
    GtkWidget* mSearchBar = nullptr;
    GtkWidget* mSearchEntry = nullptr;
    GtkWidget* mSpinner = nullptr;

    int mRotateObserver = 0;
    std::vector<int> mKeyboardObservers;
    bool mKeyboardVisible = false;
    int mLastKeyboardDidShowHeight = 0;
    bool mScrolling = false;
    int mKnownWidth = 0, mKnownHeight = 0;  // the scroll view's size at the last change
    guint mResizeSource = 0;
    // Each animated scroll or zoom takes a number; an older one still running stops.
    unsigned mAnimation = 0;
    int mToolbarConfig = -1;
    int mWindowButtonCount = -1;
    bool mSizedForKeyboard = false;
    int mInScrollAdjustment = 0;
    bool mSliderTracking = false;
    bool mShieldInstalled = false;
    bool mIndicatorVisible = false;
    guint mShowIndicatorSource = 0;
    CoordSize mContentSize;
    // The scroll view's zoom and its range, from the window at each reset.
    float mZoomScale = 1.0f;
    float mMinZoom = 0.25f;
    float mMaxZoom = 4.0f;
    // A pinch in progress: the zoom it started from and the last it reached; 0 otherwise.
    float mPinchStart = 0;
    float mPinchZoom = 0;
    struct Geometry {
        float x = 0, y = 0, width = 0, height = 0, zoom = 1, minZoom = 0.25f, contentWidth = 0;
        bool sizedForKeyboard = false;
    };
    Geometry mGeometry;  // guarded by mLock
    Status mStatus;  // main thread; refreshed in each tick
    std::map<int, bool> mCommandStates;  // written by the engine thread before the main half reads it
    ToolbarInputs mToolbarInputs;  // what the last tick's toolbar reset saw
    std::unique_ptr<ActiveInputController> mInputController;
};

}  // namespace Quarn
