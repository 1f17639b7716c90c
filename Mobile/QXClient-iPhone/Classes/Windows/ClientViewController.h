#pragma once
// The controller of the window on screen. Until the record views arrive it is an empty
// screen: it holds the window shown, answers the sizes a window asks of it, carries out
// the dirty bits it is handed (clearing them as the views would) and, in test builds,
// records each call so that tests can see what a tick applied.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class ClientWindow;

class WindowViewController {
public:
    WindowViewController() = default;
    WindowViewController(const WindowViewController&) = delete;
    WindowViewController& operator=(const WindowViewController&) = delete;

    // The one the application shows windows in; null before start-up (and in tests that
    // make none).
    static WindowViewController* Shared() { return sShared.load(); }
    static void SetShared(WindowViewController* controller) { sShared.store(controller); }

    ClientWindow* clientWindow() const { return mWindow.load(); }
    void setClientWindow(ClientWindow* window);
    void clearClientWindow();
    bool isViewLoaded() const { return mViewLoaded.load(); }
    void setViewLoaded(bool loaded) { mViewLoaded.store(loaded); }

    // ---- what a tick applies ----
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

    // ---- sizes ----
    // The scroll view's bounds height and the toolbar's height, in points.
    float scrollViewHeight() const;
    float toolbarHeight() const { return 0; }
    bool isDecelerating() const { return false; }
    bool isDragging() const { return false; }
    void setScrollViewHeight(float height);

    // What was called, in order, since the last take.
    std::vector<std::string> TakeCalls();

private:
    void Record(std::string call);

    static inline std::atomic<WindowViewController*> sShared{nullptr};
    std::atomic<ClientWindow*> mWindow{nullptr};
    std::atomic<bool> mViewLoaded{true};
    mutable std::mutex mLock;
    float mScrollViewHeight = 0;   // guarded by mLock; 0: the window's view height
    std::vector<std::string> mCalls;  // guarded by mLock
};

}  // namespace Quarn
