#pragma once
// The platform half of one web viewer instance: the live page while one is allowed, the
// photograph of the page when the live page has been given up, the address or inline
// content to make the live page again from, the wanted scroll position, and the status the
// web object renderer draws under the page.
//
// Live pages are scarce: at most two of viewers without the focus exist at once; the others
// wait in a queue, nearest the visible centre first. A focused viewer always has its own.
// Every other live page lives only until it has loaded and been photographed; the
// photograph (kept on screen, in memory and in a disk cache) then stands in for it.
//
// Threads: everything runs on the main thread, except the waits of a contents request and
// of a print drawing (the engine thread blocks on the controller's locks), the reads the
// web viewer instance makes directly (frame, whether it shows something, the status), and
// a photograph's PNG encoding and disk write (a worker thread, after it is shown).

#include <cairo.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"
#include "Platform/Web/WebPage.h"

namespace Quarn {

class CacheItem;
class DiskCache;
struct ELO_Param;

using WebRect = Platform::UI::Rect;

// The view a web viewer is shown in (the record view of its part): it holds the live page
// and the photograph as children at frames of its own coordinates (main thread).
class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    // Adds or moves a child; with below, just under that child.
    virtual void PlaceChild(GtkWidget* child, const WebRect& frame, GtkWidget* below) = 0;
    virtual void RemoveChild(GtkWidget* child) = 0;
    virtual WebRect VisibleBounds() const = 0;
    // Redraws part of the view (the status area).
    virtual void RedrawRect(const WebRect& rect) = 0;
    virtual void RedrawAll() = 0;
};

// What the renderer draws under the page.
struct WebViewStatus {
    std::optional<std::string> message;
    bool secure = false;
    float curProgress = 0;
    float maxProgress = 4.0f;
};

class WebViewController : public Platform::Web::WebPage::Delegate {
public:
    struct Content {
        std::string bytes, mimeType, encoding;
        bool operator==(const Content&) const = default;
    };

    WebViewController();
    ~WebViewController() override;
    WebViewController(const WebViewController&) = delete;
    WebViewController& operator=(const WebViewController&) = delete;

    // ---- messages of the web viewer instance (main thread) ----
    void elo_Init(const ELO_Param& param);
    void elo_FinishInitIfNeeded();
    // Any thread: a live page or a photograph is shown.
    bool elo_IsInitFinished() const;
    // Empty: unloads.
    void elo_LoadRequest(const std::optional<std::string>& address);
    void elo_LoadContent(const Content& content);
    void elo_Unload(std::optional<bool> flag);
    void elo_Move(const WebRect& frame);
    void elo_Invalidate();
    void elo_MakeViewerActive();
    void elo_MakeViewerInactive();
    void refresh();
    void goForward();
    void goBackward();
    bool callCanGoBack() const;
    bool callCanGoForward() const;
    std::string callGetRequest() const;
    void callGetContents();
    // Engine thread: waits for the markup of the request started by callGetContents (at
    // most kContentsWaitSeconds), then answers what was captured.
    std::optional<std::string> waitForContentsCompletion();
    // The scroll position: the page's last known one with a live page, else the wanted one.
    std::pair<int, int> callGetScroll() const;
    void callSetScroll(float x, float y);
    void forceRefresh();
    // Ends the controller's part in every shared list, drops its pages and its photograph.
    void selfRelease();
    // Drawing into a context other than the screen (the record view's cached images, paper).
    void elo_DrawInViewContext(cairo_t* context, const WebRect& bounds);
    void elo_DrawInPrintContext(cairo_t* context, const WebRect& bounds);
    // Engine thread: until the page is drawn into the print context.
    void waitForDrawingCompletion();

    // ---- read directly by the instance and the renderer (any thread) ----
    WebRect wvFrame() const;
    WebViewStatus statusInfo() const;
    void setStatusUpdateArea(WebViewHost* view, const WebRect& area);

    // ---- the pool and the photographs (main thread) ----
    static int currentNumberOfWebViewers();
    static size_t waitingCount();
    static size_t imageViewCacheCount();
    // Makes the photographs held in memory but not shown (the session's idle pass).
    static void signalUpdateFinished();
    // Runs the one-second pass now (tests).
    static void signalControllers();
    static DiskCache& ELOCache();
    // The photograph of a page's picture for a viewer of width x height points: one pixel a
    // point, opaque, darkened by the viewer's size and marked when large.
    static cairo_surface_t* Photograph(cairo_surface_t* shot, int width, int height);
    // The photograph as it is kept: PNG bytes without alpha (any thread).
    static std::string PhotographPng(cairo_surface_t* photograph);
    // A texture of the photograph (or of a decoded one), sharing its pixels.
    static GdkTexture* PhotographTexture(cairo_surface_t* photograph);
    // The photograph of the page's picture (null: white) as the renderer draws it: the
    // same picture as Photograph, without reading its pixels.
    static GdkPaintable* PhotographPaintable(GdkTexture* shot, int width, int height);
    // Makes the photograph of the page's picture, encodes it and adds it to ELOCache under
    // the name on a worker thread, so that neither the pixels, the encoding nor the disk
    // write holds up the main thread; done is told on the main thread with the PNG bytes,
    // the name the cache keeps them under (empty when they were not kept) and the
    // photograph (null when it could not be made; done takes a reference to keep it).
    static void StorePhotograph(GdkTexture* shot, int width, int height, const std::string& name,
                                std::function<void(std::string png, std::string kept, cairo_surface_t* photograph)> done);
    // A photograph's PNG bytes as read back from the disk cache, decoded; null when they are
    // not a PNG or name a larger picture than any viewer is photographed at.
    static cairo_surface_t* SnapshotSurface(const std::string& png);
    static bool SnapshotHeaderFits(const std::string& png);
    static constexpr uint32_t kMaxSnapshotSide = 32767;
    static constexpr uint64_t kMaxSnapshotPixels = 16777216;

    bool hasViewer() const { return mWebViewer != nullptr; }
    bool hasImageView() const { return mWebImageView != nullptr; }
    bool hasCachedImage() const { return mCachedImage != nullptr; }
    bool viewerActive() const { return mViewerActive; }
    bool isWaitingForViewer() const { return mIsWaitingForViewer; }
    const std::string& cachedImageName() const { return mCachedImageName; }
    GtkWidget* liveWidget() const;
    GtkWidget* imageWidget() const { return mWebImageView; }

    // Limits; tests shorten only the load limit (SetLoadLimitForTesting).
    static constexpr double kLoadLimitSeconds = 30.0;
    static constexpr double kIdleSeconds = 1.0;
    static constexpr double kFadeSeconds = 1.0;
    static constexpr double kRetrySeconds = 0.25;
    static constexpr double kContentsWaitSeconds = 35.0;
    static constexpr double kReleaseWaitSeconds = 2.0;
    static constexpr int kMaxInactiveViewers = 2;
    static constexpr size_t kMaxImageViews = 6;
    // How long a page may load before it is photographed as it stands: kLoadLimitSeconds,
    // or what a test set (0 sets it back).
    static double LoadLimitSeconds();
    static void SetLoadLimitForTesting(double seconds);

private:
    // The page's callbacks.
    void PageWillLoad(const std::string& uri) override;
    void PageDidStartLoad() override;
    void PageDidFinishLoad() override;
    void PageDidFailLoad(bool cancelled, const std::string& message) override;

    bool NothingToShow() const;
    void makeViewer();
    void releaseViewer();
    void FinishRelease();
    void LoadIntoViewer();
    void resetStatus();
    void RedrawStatus();
    void setScrollAndZoom();
    void FetchPageValues(bool markup);
    static void handOutViewers();
    static WebViewController* nextAvailableControllerForViewer();
    float distanceFromViewCenter() const;
    bool inVisibleBounds() const;
    void checkForTimeout();
    void renderInContext();
    void FinishSnapshot(GdkTexture* shot);
    void renderInPrintingContext();
    void FinishPrint();
    void addToImageViewCache();
    bool imageViewCacheHasSpace() const;
    void releaseWebImageView();
    void createWebImageViewUsingCachedData();
    GtkWidget* MakeImageView(GdkPaintable* paintable, cairo_surface_t* photograph);
    // The pixels of the picture shown, made now from the page's picture if the worker has
    // not handed them over yet; null when none is shown.
    cairo_surface_t* ShownPixels();
    void FadeImageView(bool in, bool thenRelease);
    void RemoveFromQueue();
    void RemoveFromCache();
    void CaptureMarkup();
    void After(double seconds, void (WebViewController::*call)());
    static std::vector<WebViewController*>& Queue();
    static std::vector<WebViewController*>& ImageCache();
    static std::vector<WebViewController*>& Registry();

    mutable std::mutex mFrameLock;  // wvFrame and the status, read by other threads
    WebRect mFrame;
    WebViewStatus mStatus;
    WebViewHost* mStatusView = nullptr;
    WebRect mStatusAreaRect;

    std::unique_ptr<Platform::Web::WebPage> mWebViewer;
    std::atomic<bool> mHasViewer{false};
    std::atomic<bool> mHasImage{false};
    bool mViewerActive = false;
    bool mIsWaitingForViewer = false;
    double mStartTimeForLoading = 0;
    double mStartTimeForImaging = 0;
    bool mCompletedLoading = false;
    bool mActiveViewerImage = false;
    int32_t mActivityCount = 0;
    bool mForPrinting = false;
    int mScrollPosX = 0, mScrollPosY = 0;
    // The page's last known scroll position and markup, fetched after loads and ticks.
    int mPageScrollX = 0, mPageScrollY = 0;
    std::optional<std::string> mPageMarkup;
    int mPendingFetches = 0;
    bool mValuesFresh = false;
    bool mReleasing = false;
    bool mSnapshotting = false;
    GtkWidget* mWebImageView = nullptr;         // a picture, owned here while shown
    cairo_surface_t* mWebImageSurface = nullptr;  // the pixels it shows, once made
    // The page's picture it is drawn from while its pixels are not made yet (null for a
    // white page), and the photograph's size.
    GdkTexture* mWebImageShot = nullptr;
    bool mWebImageShotShown = false;
    uint64_t mWebImageTaken = 0;  // the photograph (mPhotographs) it shows
    int mWebImageWidth = 0, mWebImageHeight = 0;
    // Counts the photographs taken and the disk entries given up: a photograph stored after
    // a later one was taken, or after its entry was to go, is removed again.
    uint64_t mPhotographs = 0;
    cairo_t* mPrintingContext = nullptr;
    GtkWidget* mPrintWindow = nullptr;  // the off-screen window a printed page is laid out in
    std::optional<std::string> mCurrentRequest;
    std::optional<std::string> mLoadRequest;
    std::optional<Content> mLoadParams;
    WebViewHost* mSuperView = nullptr;
    bool mUnloaded = false;
    bool mUserInteractionEnabled = false;
    std::string mCachedImageName;
    CacheItem* mCachedImage = nullptr;

    // A contents request: armed by callGetContents, ended when the markup is handed over.
    std::mutex mContentsMutex;
    std::condition_variable mContentsDone;
    std::atomic<bool> mContentsArmed{false};  // read by the main thread without the lock
    bool mContentsReady = false;
    std::optional<std::string> mContentsString;
    std::optional<std::string> mContentsStringForReturn;
    // A print drawing: from the request until the page is drawn.
    std::mutex mPrintMutex;
    std::condition_variable mPrintDone;
    bool mPrintArmed = false;

    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace Quarn
