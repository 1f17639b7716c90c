/*
 * Shows a web page, or inline content, inside a host view, and swaps it for a darkened photograph
 * when it has no focus, so that few live pages exist at once. A one-second timer walks the
 * registered live pages; one that has loaded and stayed idle is photographed, shown as a picture
 * and released, and its photograph is stored on disk by a worker. Released slots go to the queued
 * controller nearest the centre of the view. Widgets and the process-wide lists belong to the main
 * thread, while frame, status, contents and print state are locked because other threads read or
 * wait on them.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Texts.h"
#include "QXUserModel/External/ELOInstance.h"
#include "Support/Files/DiskCache.h"
#include "Support/Files/TempFile.h"

namespace Quarn {

namespace {

constexpr const char* kEmptyPage = "<html><head></head><body></body></html>";

// Seconds from the monotonic clock, so a change of the wall clock neither ends nor prolongs a load
// limit. The start times kept from it use 0 for not started.
double Now() { return double(g_get_monotonic_time()) / 1e6; }

// While a print runs, live pages are made past the limit on unfocused ones, and the photograph
// cache accepts no new members.
bool Printing() { return QXPrintController::CurrentlyPrinting(); }

unistring Unicode(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

// ASCII letters only, whatever the locale, so the bytes of a UTF-8 address pass through unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The whole address must match, in any case: "About:Blank" is blank, "about:blank#top" is not.
bool IsBlank(const std::string& address) { return Lower(address) == "about:blank"; }

std::string WithoutTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// True only for a shared area: rectangles that merely touch, such as x 0 to 100 beside x 100 to
// 200, give r == l and do not intersect, nor does one of zero width.
bool Intersect(const WebRect& a, const WebRect& b) {
    const double l = std::max(a.x, b.x), r = std::min(a.MaxX(), b.MaxX());
    const double t = std::max(a.y, b.y), bo = std::min(a.MaxY(), b.MaxY());
    return r > l && bo > t;
}

// Guards Registry(). It is held just long enough to read or change the list, not while a
// controller does its work.
std::recursive_mutex& RegistryLock() {
    static std::recursive_mutex lock;
    return lock;
}

// The one-second timer of every live page, started with the first controller.
void StartTimer() {
    // The timer runs until the process ends; with no live page registered a tick walks an empty
    // list.
    static bool started = false;
    if (started) return;
    started = true;
    g_timeout_add(1000, +[](gpointer) -> gboolean {
        WebViewController::signalControllers();
        return G_SOURCE_CONTINUE;
    }, nullptr);
}

// Cairo's write callback for PhotographPng: the closure is the std::string that collects the PNG,
// and pieces arrive in order.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// How much a photograph is darkened: none up to 100 points on its shorter side, then
// more up to a tenth at 400 points.
double Darkening(int w, int h) {
    // For 400 by 250 points m is 250, giving 150 / 3000 = 0.05. From 400 points on the shorter
    // side the result stays at 0.1, and at 100 or less it is 0.
    const double m = std::min(w, h);
    return std::min(0.1, std::max(0.0, m - 100) / 3000);
}

// The mark on large photographs, read once for the process on the main thread (the worker
// that makes a photograph's pixels only uses what is already read); null when the bundle
// lacks it.
GdkTexture* MarkTexture() {
    static GdkTexture* mark = Platform::UI::LoadImage("refresh.png");
    return mark;
}
cairo_surface_t* MarkPixels() {
    static cairo_surface_t* pixels = Platform::Web::WebPage::TexturePixels(MarkTexture());
    return pixels;
}

// Where the mark stands on a photograph of width w: 10a of its size, one and a half of its
// widths from the right, half its height down.
WebRect MarkBounds(int w, double a, int markWidth, int markHeight) {
    // With w 400, a 0.1 and a mark of 40 by 40 the scale is 1, so the mark starts at x 340 and y
    // 20 and leaves 20 points free on its right. At a 0.05 it is drawn at half size.
    const double scale = 10 * a;
    const double iw = markWidth * scale, ih = markHeight * scale;
    return {w - 1.5 * iw, ih / 2, iw, ih};
}

// A photograph drawn by the renderer from the page's picture as the engine handed it over:
// white below the page, the darkening one grey veil over it, the mark on top. The same
// picture WebViewController::Photograph makes in pixels, without reading a pixel here.
//   white at 2a, then black at a:  c' = c (1 - 2a)(1 - a) + 2a (1 - a)
//   grey g at 1 - k over the page:  c' = c k + g (1 - k),  k = (1 - 2a)(1 - a)
struct PhotographPaintable {
    // GObject casts between the instance and its parent, so the parent has to stay the first
    // member.
    GObject parent;
    // A reference owned by the paintable and dropped in finalize; null when the engine gave no
    // picture, and then just the white ground, veil and mark are drawn.
    GdkTexture* shot;
    // The size in points, at least 1 each way, because the snapshot function divides by both.
    int width, height;
};
struct PhotographPaintableClass {
    GObjectClass parent;
};
// Declared ahead because the type macro below refers to it before its body appears.
void photograph_paintable_init_interface(GdkPaintableInterface* iface);
G_DEFINE_TYPE_WITH_CODE(PhotographPaintable, photograph_paintable, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, photograph_paintable_init_interface))

void photograph_paintable_init(PhotographPaintable*) {}
void photograph_paintable_class_init(PhotographPaintableClass* klass) {
    // The instance drops its own reference first and then chains to the parent class, which
    // GObject requires for the object to be torn down completely.
    G_OBJECT_CLASS(klass)->finalize = +[](GObject* object) {
        auto* self = reinterpret_cast<PhotographPaintable*>(object);
        if (self->shot) g_object_unref(self->shot);
        G_OBJECT_CLASS(photograph_paintable_parent_class)->finalize(object);
    };
}
void photograph_paintable_init_interface(GdkPaintableInterface* iface) {
    iface->get_intrinsic_width = +[](GdkPaintable* p) { return reinterpret_cast<PhotographPaintable*>(p)->width; };
    iface->get_intrinsic_height = +[](GdkPaintable* p) { return reinterpret_cast<PhotographPaintable*>(p)->height; };
    // Contents and size are promised not to change, so GTK need not watch for invalidation. The
    // fields are therefore filled in before the paintable is handed out and must not be altered
    // afterwards.
    iface->get_flags = +[](GdkPaintable*) {
        return GdkPaintableFlags(GDK_PAINTABLE_STATIC_CONTENTS | GDK_PAINTABLE_STATIC_SIZE);
    };
    // Draws in the photograph's own points and lets the scale below fit them to the size asked
    // for, so the darkening and the mark depend on the viewer's size and not on how large the
    // picture is drawn.
    iface->snapshot = +[](GdkPaintable* p, GdkSnapshot* into, double width, double height) {
        auto* self = reinterpret_cast<PhotographPaintable*>(p);
        GtkSnapshot* snapshot = GTK_SNAPSHOT(into);
        const int w = self->width, h = self->height;
        const double a = Darkening(w, h);
        const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
        gtk_snapshot_save(snapshot);
        gtk_snapshot_scale(snapshot, float(width / w), float(height / h));
        const GdkRGBA white = {1, 1, 1, 1};
        gtk_snapshot_append_color(snapshot, &white, &all);
        if (self->shot) gtk_snapshot_append_texture(snapshot, self->shot, &all);
        // Without this test a small photograph would divide by zero: at a 0, keep is 1 and 1 -
        // keep is 0.
        if (a > 0) {
            // At a 0.1 keep is 0.8 * 0.9 = 0.72 and the grey is 0.18 / 0.28, about 0.64. A white
            // pixel becomes 0.72 + 0.18 = 0.90 and a black one 0.18, the same as the two paints in
            // Photograph give.
            const double keep = (1 - 2 * a) * (1 - a);
            const float grey = float(2 * a * (1 - a) / (1 - keep));
            const GdkRGBA veil = {grey, grey, grey, float(1 - keep)};
            gtk_snapshot_append_color(snapshot, &veil, &all);
        }
        // Darkening passes 0.02 when the shorter side is over 160 points; smaller photographs
        // carry no mark. Photograph and StorePhotograph test the same value, so all three must
        // change together.
        if (a > 0.02)
            if (GdkTexture* mark = MarkTexture()) {
                const WebRect at = MarkBounds(w, a, gdk_texture_get_width(mark), gdk_texture_get_height(mark));
                const graphene_rect_t bounds =
                    GRAPHENE_RECT_INIT(float(at.x), float(at.y), float(at.width), float(at.height));
                gtk_snapshot_append_texture(snapshot, mark, &bounds);
            }
        gtk_snapshot_restore(snapshot);
    };
}

}  // namespace

// A photograph read back from the disk cache is whatever the file holds now: only a PNG
// whose header names a picture a viewer could have been photographed at is decoded, so a
// damaged or foreign file costs no more memory than a photograph would.
bool WebViewController::SnapshotHeaderFits(const std::string& png) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 24 bytes cover the signature (0 to 7), the first chunk's length (8 to 11), its type (12 to
    // 15), the width (16 to 19) and the height (20 to 23). The size is tested first, so the reads
    // below stay inside the string.
    if (png.size() < 24 || std::memcmp(png.data(), kSignature, 8) != 0 || png.compare(12, 4, "IHDR") != 0)
        return false;
    // PNG numbers are big-endian. The bytes are widened before shifting so that a top byte of 0x80
    // or more does not land in a sign bit.
    auto word = [&](size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at);
        return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    };
    // Held in 64 bits so that the product below cannot wrap round to a small number and pass the
    // pixel limit.
    const uint64_t width = word(16), height = word(20);
    return width > 0 && height > 0 && width <= kMaxSnapshotSide && height <= kMaxSnapshotSide &&
           width * height <= kMaxSnapshotPixels;
}

// Decodes a stored photograph; the caller owns the surface. Null means the header did not fit or
// the data could not be decoded.
cairo_surface_t* WebViewController::SnapshotSurface(const std::string& png) {
    if (!SnapshotHeaderFits(png)) return nullptr;
    struct Reader {
        const std::string* bytes;
        size_t at;
    } reader{&png, 0};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
            auto* r = static_cast<Reader*>(closure);
            // A file that ends early gives a read error here instead of a copy past the end. Since
            // at never exceeds the size, the subtraction cannot wrap.
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    // Cairo reports failure through an error surface, not through null, and that surface still has
    // to be destroyed.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    return image;
}

namespace {

// A name no other snapshot of this run or an earlier one has.
std::string NewSnapshotName(int x, int y) {
    // Seeded once for the run; with the time in seconds and the running counter it keeps two names
    // of the same second apart. The scroll position is simply appended, so x 0 and y 120 add
    // "0120".
    static std::mt19937 random(std::random_device{}());
    const uint64_t time = uint64_t(std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1));
    const unistring name = MakeTemporaryName(time, TemporaryNameCounter()++, uint32_t(random()), unistring());
    return name.ConvertToPlatformString() + std::to_string(x) + std::to_string(y);
}

}  // namespace

// ---- process-wide state ----

static int sCurrentNumberOfWebViewers = 0;
// The load limit a test set, 0 for none (read and set on the main thread).
static double sLoadLimitForTesting = 0;

double WebViewController::LoadLimitSeconds() {
    return sLoadLimitForTesting > 0 ? sLoadLimitForTesting : kLoadLimitSeconds;
}
void WebViewController::SetLoadLimitForTesting(double seconds) { sLoadLimitForTesting = seconds; }

// Controllers waiting for a live page, in order of arrival. The pointers are not owned.
std::vector<WebViewController*>& WebViewController::Queue() {
    static std::vector<WebViewController*> queue;
    return queue;
}
// Controllers whose photograph is shown or has been read from disk. It may hold more than
// kMaxImageViews when no member can be given up, as addToImageViewCache explains.
std::vector<WebViewController*>& WebViewController::ImageCache() {
    static std::vector<WebViewController*> cache;
    return cache;
}
// Controllers that have a live page now, which the timer visits. makeViewer adds to it and
// FinishRelease takes away, both under RegistryLock().
std::vector<WebViewController*>& WebViewController::Registry() {
    static std::vector<WebViewController*> registry;
    return registry;
}

DiskCache& WebViewController::ELOCache() {
    // Every entry goes to disk at once; 20 MB of snapshots at most, 1 GB of the volume kept free.
    static DiskCache* cache = new DiskCache(1, 20971520ull, 1073741824ull, true,
                                            Unicode(Platform::Files::PrivateTemporaryFolder()));
    return *cache;
}

// Counts live pages without focus; a focused page is not in it. Whoever changes mViewerActive
// while a page is live must adjust the count too, or FinishRelease takes away one too many or too
// few.
int WebViewController::currentNumberOfWebViewers() { return sCurrentNumberOfWebViewers; }
size_t WebViewController::waitingCount() { return Queue().size(); }
size_t WebViewController::imageViewCacheCount() { return ImageCache().size(); }

WebViewController::WebViewController() { StartTimer(); }

// mAlive turns false before anything is released, so delayed calls and page callbacks that run
// from here on see it and leave the object alone.
WebViewController::~WebViewController() {
    *mAlive = false;
    if (mWebViewer || mWebImageView || mCachedImage) selfRelease();
}

// Calls a method once after a delay, unless the controller has gone by then. Fractions of a
// millisecond are cut off, so 0.25 seconds becomes 250 ms.
void WebViewController::After(double seconds, void (WebViewController::*call)()) {
    struct Later {
        std::weak_ptr<bool> alive;
        WebViewController* self;
        void (WebViewController::*call)();
    };
    auto* later = new Later{mAlive, this, call};
    // The weak pointer expires with the controller, and the flag covers the time its destructor is
    // running. The destroy function frees the record whether or not the call was made.
    g_timeout_add_full(G_PRIORITY_DEFAULT, guint(seconds * 1000), +[](gpointer data) -> gboolean {
        auto* l = static_cast<Later*>(data);
        if (auto alive = l->alive.lock(); alive && *alive) (l->self->*(l->call))();
        return G_SOURCE_REMOVE;
    }, later, +[](gpointer data) { delete static_cast<Later*>(data); });
}

// ---- parameters and frame ----

WebRect WebViewController::wvFrame() const {
    // Returns a copy made under the lock, so a reader on another thread cannot see a frame half
    // written by elo_Move or elo_Init.
    std::lock_guard<std::mutex> hold(mFrameLock);
    return mFrame;
}

WebViewStatus WebViewController::statusInfo() const {
    std::lock_guard<std::mutex> hold(mFrameLock);
    return mStatus;
}

// The view is borrowed: RedrawStatus uses it at status changes until selfRelease clears it.
void WebViewController::setStatusUpdateArea(WebViewHost* view, const WebRect& area) {
    std::lock_guard<std::mutex> hold(mFrameLock);
    mStatusView = view;
    mStatusAreaRect = area;
}

// Takes over the parameters and makes nothing yet; elo_FinishInitIfNeeded or a load does that.
// Negative sizes become 0.
void WebViewController::elo_Init(const ELO_Param& param) {
    mSuperView = static_cast<WebViewHost*>(param.view);
    WebRect frame{param.frame.Left().mValue, param.frame.Top().mValue, std::max(0.0f, param.frame.Width().mValue),
                  std::max(0.0f, param.frame.Height().mValue)};
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        mFrame = frame;
    }
    mUserInteractionEnabled = param.notAButton && param.interaction;
    // The count of unfocused pages is not adjusted here, so this must run before the controller
    // has a live page.
    mViewerActive = param.focused;
}

// Either a live page or a photograph will do. Both flags are atomic and can be read without a lock
// from another thread.
bool WebViewController::elo_IsInitFinished() const { return mHasViewer.load() || mHasImage.load(); }

GtkWidget* WebViewController::liveWidget() const { return mWebViewer ? mWebViewer->widget() : nullptr; }

// elo_Unload leaves these three as they are, so an unloaded viewer can be built again from them. A
// load with no address clears them all.
bool WebViewController::NothingToShow() const { return !mCurrentRequest && !mLoadRequest && !mLoadParams; }

// Picks the cheapest way to show something: a focused viewer gets a live page at once, a shown
// photograph is left alone, a viewer the cache has no room for waits, a photograph on disk is
// preferred to loading, and the rest get a live page or a place in the queue.
void WebViewController::elo_FinishInitIfNeeded() {
    if (NothingToShow()) return;
    mUnloaded = false;
    if (mWebViewer || Printing()) return;
    if (mViewerActive) {
        makeViewer();
        return;
    }
    if (mWebImageView) return;
    if (!imageViewCacheHasSpace()) return;
    if (!mCachedImage && !mCachedImageName.empty()) {
        CacheItem* item = nullptr;
        // GetObject answers 0 for success. The item then belongs to this controller, and
        // releaseWebImageView deletes it.
        if (ELOCache().GetObject(unistring(), unistring(), Unicode(mCachedImageName), unistring(), &item) == 0)
            mCachedImage = item;
    }
    // Just a place in the cache is taken here; signalUpdateFinished decodes the picture and makes
    // its widget later.
    if (mCachedImage) {
        addToImageViewCache();
        if (mCachedImage) return;
    }
    // Two unfocused pages may be live together. With a count of 0 or 1 a page is made now, with 2
    // the controller queues, once however often it asks.
    if (sCurrentNumberOfWebViewers > 1) {
        mIsWaitingForViewer = true;
        if (std::find(Queue().begin(), Queue().end(), this) == Queue().end()) Queue().push_back(this);
    } else {
        makeViewer();
    }
}

// ---- the live page ----

void WebViewController::makeViewer() {
    // Ends in one of three ways: an existing page is moved to the current frame, the controller
    // queues because two unfocused pages are live, or a new page is made, placed and loaded.
    if (NothingToShow()) return;
    mUnloaded = false;
    const WebRect frame = wvFrame();
    if (mWebViewer) {
        if (mSuperView && !mForPrinting) mSuperView->PlaceChild(mWebViewer->widget(), frame, mWebImageView);
        mWebViewer->SetInteractive(mUserInteractionEnabled && mViewerActive);
        return;
    }
    // Focus and printing go past the limit, since neither can wait for another page to be
    // released.
    if (!(mViewerActive || Printing() || sCurrentNumberOfWebViewers <= 1)) {
        mIsWaitingForViewer = true;
        if (std::find(Queue().begin(), Queue().end(), this) == Queue().end()) Queue().push_back(this);
        return;
    }
    mWebViewer = std::make_unique<Platform::Web::WebPage>(this);
    mHasViewer = true;
    // Counted after the page exists and just without focus, matching the decrement in
    // FinishRelease.
    if (!mViewerActive) ++sCurrentNumberOfWebViewers;
    {
        std::lock_guard<std::recursive_mutex> hold(RegistryLock());
        if (std::find(Registry().begin(), Registry().end(), this) == Registry().end()) Registry().push_back(this);
    }
    mWebViewer->SetInteractive(mUserInteractionEnabled && mViewerActive);
    gtk_widget_set_size_request(mWebViewer->widget(), std::max(1, int(frame.width)), std::max(1, int(frame.height)));
    // The contents and values of an earlier page must not answer for this one, so a pending
    // contents request waits for the new markup.
    mContentsString.reset();
    mValuesFresh = false;
    resetStatus();
    if (!Printing() && mSuperView) mSuperView->PlaceChild(mWebViewer->widget(), frame, mWebImageView);
    // A visible photograph fades away over the new page and is then released; one out of view goes
    // at once. Releasing it also gives up the place in the cache, which is done directly when
    // there was no picture.
    if (mWebImageView) {
        if (inVisibleBounds()) FadeImageView(false, true);
        else releaseWebImageView();
    } else {
        RemoveFromCache();
    }
    LoadIntoViewer();
    if (Printing()) mForPrinting = true;
    // The load limit and the wait for idleness in renderInContext count from here.
    mStartTimeForLoading = Now();
}

void WebViewController::LoadIntoViewer() {
    if (!mWebViewer) return;
    // The address the page had when it was last released comes first, so a rebuilt viewer returns
    // to where the user had gone. Inline content follows, then the address originally asked for.
    if (mCurrentRequest && !IsBlank(*mCurrentRequest)) {
        mWebViewer->LoadURI(*mCurrentRequest);
    } else if (mLoadParams) {
        mWebViewer->LoadBytes(mLoadParams->bytes, mLoadParams->mimeType, mLoadParams->encoding);
    } else if (mLoadRequest) {
        if (!mWebViewer->LoadURI(*mLoadRequest)) {
            // Refused by the allow-list: the page shows nothing and the load is over.
            mCompletedLoading = true;
        }
    }
}

void WebViewController::releaseViewer() {
    if (!mWebViewer || mReleasing) return;
    // The page's scroll position and markup are read after each load and tick; a page
    // whose values are older than its last load is asked once more (at most 2 s).
    // A contents request that is still waiting takes the markup of the page going.
    const bool needMarkup = mWebImageView && mContentsArmed && !mContentsString;
    // Fresh values, or a print, need no further question to the page, so it goes at once.
    if ((mValuesFresh && !needMarkup) || Printing() || mForPrinting) {
        FinishRelease();
        return;
    }
    // While this is set the timer neither photographs the page nor asks it for values, and a
    // second release does not start.
    mReleasing = true;
    // Whichever comes first ends the release: the last answer, through FetchPageValues, or the
    // wait below. A page whose script does not answer therefore cannot stay for good.
    FetchPageValues(needMarkup);
    After(kReleaseWaitSeconds, &WebViewController::FinishRelease);
}

// Takes down the live page. What has to outlive it (markup, address, scroll position) is copied
// first, because it cannot be read after the reset.
void WebViewController::FinishRelease() {
    mReleasing = false;
    if (!mWebViewer) return;
    if (mWebImageView && mContentsArmed && !mContentsString) mContentsString = mPageMarkup.value_or(kEmptyPage);
    const std::string uri = mWebViewer->URI();
    // Inline content reports about:blank as its address. Keeping that would lose the content, so
    // mCurrentRequest is left alone then.
    if (!uri.empty() && !(mLoadParams && IsBlank(uri))) mCurrentRequest = uri;
    // Becomes the position that setScrollAndZoom restores when the page is made again.
    mScrollPosX = mPageScrollX;
    mScrollPosY = mPageScrollY;
    resetStatus();
    {
        std::lock_guard<std::recursive_mutex> hold(RegistryLock());
        auto& r = Registry();
        r.erase(std::remove(r.begin(), r.end(), this), r.end());
    }
    mWebViewer->StopLoading();
    // The widget leaves the host while the page object still exists; afterwards there would be no
    // widget to name.
    if (mSuperView) mSuperView->RemoveChild(mWebViewer->widget());
    mWebViewer.reset();
    if (mPrintWindow) {
        gtk_window_destroy(GTK_WINDOW(mPrintWindow));
        mPrintWindow = nullptr;
    }
    mHasViewer = false;
    // A picture under way belonged to the page just destroyed; left set, the flag would keep the
    // next page from being photographed.
    mSnapshotting = false;
    if (!mViewerActive) {
        // The slot is given back last, when this controller's page is already gone, because
        // handing it out can build another controller's page at once.
        --sCurrentNumberOfWebViewers;
        if (!Printing()) handOutViewers();
    }
}

void WebViewController::handOutViewers() {
    // Ends because each turn takes one controller off the queue. One with nothing to show makes no
    // page and leaves the slot to the next; one that makes an unfocused page raises the count
    // towards 2.
    while (sCurrentNumberOfWebViewers <= 1 && !Queue().empty()) {
        WebViewController* next = nextAvailableControllerForViewer();
        if (!next) break;
        next->makeViewer();
    }
}

WebViewController* WebViewController::nextAvailableControllerForViewer() {
    auto& queue = Queue();
    if (queue.empty()) return nullptr;
    size_t best = 0;
    float bestDistance = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
        const float d = queue[i]->distanceFromViewCenter();
        // Distance 0 means the view's centre lies within the frame, and nothing can be nearer.
        // Among equal distances the one that has waited longest wins, as a later one must be
        // strictly nearer.
        if (d == 0) {
            best = i;
            break;
        }
        if (i == 0 || d < bestDistance) best = i, bestDistance = d;
    }
    WebViewController* chosen = queue[best];
    // The chosen controller leaves the queue before its page is made, so it cannot be chosen
    // twice.
    queue.erase(queue.begin() + long(best));
    chosen->mIsWaitingForViewer = false;
    return chosen;
}

// How far the centre of the visible area lies outside the frame, across plus down, and 0 inside
// it. Without a host view the answer is 0, which counts as nearest.
float WebViewController::distanceFromViewCenter() const {
    if (!mSuperView) return 0;
    const WebRect v = mSuperView->VisibleBounds(), f = wvFrame();
    // With a visible area from x 0 to 300 and a frame from 400 to 500, the centres are 300 apart;
    // less half the frame's width this leaves 250, the gap from 150 to the frame's near edge.
    const double dx = std::max(0.0, std::fabs((f.x + f.width / 2) - (v.x + v.width / 2)) - f.width / 2);
    const double dy = std::max(0.0, std::fabs((f.y + f.height / 2) - (v.y + v.height / 2)) - f.height / 2);
    return float(dx + dy);
}

bool WebViewController::inVisibleBounds() const {
    return mSuperView && Intersect(wvFrame(), mSuperView->VisibleBounds());
}

// ---- focus ----

void WebViewController::elo_MakeViewerActive() {
    if (mViewerActive) return;
    // Page and photograph exist together while one is being swapped for the other. Focus waits
    // until the swap is over and tries again.
    if (mWebViewer && mWebImageView) {
        After(kRetrySeconds, &WebViewController::elo_MakeViewerActive);
        return;
    }
    // Set before makeViewer, so the new page passes the limit and is not counted as unfocused.
    mViewerActive = true;
    mActiveViewerImage = false;
    if (!mWebViewer) {
        makeViewer();
        return;
    }
    mWebViewer->SetInteractive(mUserInteractionEnabled);
    // A page that gains focus leaves the count, which can free a slot for a waiting controller.
    --sCurrentNumberOfWebViewers;
    if (!Printing()) handOutViewers();
}

void WebViewController::elo_MakeViewerInactive() {
    if (!mViewerActive) return;
    mViewerActive = false;
    if (mWebViewer) {
        // The page joins the unfocused ones even if that makes three. Nothing is released here; it
        // goes when the timer has photographed it.
        ++sCurrentNumberOfWebViewers;
        mWebViewer->SetInteractive(false);
    }
}

// ---- loading ----

void WebViewController::elo_LoadRequest(const std::optional<std::string>& address) {
    // As with focus, a load waits while page and photograph are being swapped. The address is
    // copied, since the caller's string may be gone by the time of the retry.
    if (mWebViewer && mWebImageView) {
        struct Later {
            std::weak_ptr<bool> alive;
            WebViewController* self;
            std::optional<std::string> address;
        };
        auto* later = new Later{mAlive, this, address};
        g_timeout_add_full(G_PRIORITY_DEFAULT, guint(kRetrySeconds * 1000), +[](gpointer data) -> gboolean {
            auto* l = static_cast<Later*>(data);
            if (auto alive = l->alive.lock(); alive && *alive) l->self->elo_LoadRequest(l->address);
            return G_SOURCE_REMOVE;
        }, later, +[](gpointer data) { delete static_cast<Later*>(data); });
        return;
    }
    mUnloaded = false;
    // Asking again for the same address does not reload, and a difference in trailing slashes does
    // not count. A page the user has moved on from there also stays where it is.
    if (address && mLoadRequest && WithoutTrailingSlashes(*address) == WithoutTrailingSlashes(*mLoadRequest)) return;
    mLoadRequest = address;
    mLoadParams.reset();
    // Has to be cleared, or LoadIntoViewer would prefer the address reached earlier to the one
    // asked for now.
    mCurrentRequest.reset();
    if (!address) {
        // The true keeps the focus as it is; elo_Unload gives it up for an explicit false.
        elo_Unload(true);
        return;
    }
    if (!mWebViewer) {
        // makeViewer loads the address itself once it has a page, now or when the queue reaches
        // this controller. During a print the address is just remembered.
        if (!Printing()) makeViewer();
        return;
    }
    resetStatus();
    // A refused address brings no load events, so the load is marked over here; otherwise the
    // timer would sit out the load limit.
    if (!mWebViewer->LoadURI(*address)) mCompletedLoading = true;
}

void WebViewController::elo_LoadContent(const Content& content) {
    if (mWebViewer && mWebImageView) {
        struct Later {
            std::weak_ptr<bool> alive;
            WebViewController* self;
            Content content;
        };
        // The whole content is copied into the delayed call, which runs after the caller's
        // reference may have ended.
        auto* later = new Later{mAlive, this, content};
        g_timeout_add_full(G_PRIORITY_DEFAULT, guint(kRetrySeconds * 1000), +[](gpointer data) -> gboolean {
            auto* l = static_cast<Later*>(data);
            if (auto alive = l->alive.lock(); alive && *alive) l->self->elo_LoadContent(l->content);
            return G_SOURCE_REMOVE;
        }, later, +[](gpointer data) { delete static_cast<Later*>(data); });
        return;
    }
    mUnloaded = false;
    // Equal content is not loaded again, which keeps the page's scroll position and state.
    if (mLoadParams && *mLoadParams == content) return;
    mLoadParams = content;
    mLoadRequest.reset();
    mCurrentRequest.reset();
    if (!mWebViewer) {
        if (!Printing()) makeViewer();
        return;
    }
    resetStatus();
    mWebViewer->LoadBytes(content.bytes, content.mimeType, content.encoding);
}

void WebViewController::elo_Unload(std::optional<bool> flag) {
    // Just an explicit false takes the focus away; true or no value leaves it.
    if (flag && !*flag && mViewerActive) {
        mViewerActive = false;
        // FinishRelease, called next, lowers the count for an unfocused page. Raising it here
        // first keeps the two in balance.
        if (mWebViewer) ++sCurrentNumberOfWebViewers;
    }
    // Released without waiting for fresh values, unlike releaseViewer: the last known scroll
    // position and address are kept.
    if (mWebViewer) FinishRelease();
    releaseWebImageView();
    RemoveFromQueue();
    mIsWaitingForViewer = false;
    // Stops photographs until a load, a new page or elo_FinishInitIfNeeded clears it.
    mUnloaded = true;
}

void WebViewController::elo_Move(const WebRect& frame) {
    WebRect f = frame;
    f.width = std::max(0.0, f.width);
    f.height = std::max(0.0, f.height);
    bool same;
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        same = f == mFrame;
        mFrame = f;
    }
    // An unchanged frame costs nothing further, and the viewer is simply brought up if it is still
    // missing.
    if (same) {
        elo_FinishInitIfNeeded();
        return;
    }
    // A photograph fits the size it was taken at, so a new frame drops the shown one and the one
    // on disk. makeViewer at the end then moves the live page or makes one.
    releaseWebImageView();
    // A photograph still being stored is removed when it has been.
    ++mPhotographs;
    if (!mCachedImageName.empty()) {
        ELOCache().RemoveObject(unistring(), unistring(), Unicode(mCachedImageName));
        mCachedImageName.clear();
    }
    makeViewer();
}

void WebViewController::elo_Invalidate() {
    if (mWebViewer) gtk_widget_queue_draw(mWebViewer->widget());
    if (mWebImageView) gtk_widget_queue_draw(mWebImageView);
}

void WebViewController::refresh() {
    // Brings back a live page in place of the photograph; a page that is already live is not
    // reloaded.
    if (!mWebViewer) makeViewer();
}

void WebViewController::goForward() {
    // makeViewer may queue the controller instead of making a page, so the page is tested again
    // before it is used. In that case the step is dropped.
    if (!mWebViewer) makeViewer();
    if (mWebViewer) mWebViewer->GoForward();
}

void WebViewController::goBackward() {
    if (!mWebViewer) makeViewer();
    if (mWebViewer) mWebViewer->GoBack();
}

bool WebViewController::callCanGoBack() const { return mWebViewer && mWebViewer->CanGoBack(); }
bool WebViewController::callCanGoForward() const { return mWebViewer && mWebViewer->CanGoForward(); }

// Answers, in this order, with the live page's address, the inline content itself, the last
// address reached and the address asked for. Inline bytes that are not valid UTF-8 give an empty
// string.
std::string WebViewController::callGetRequest() const {
    if (mWebViewer) {
        const std::string uri = mWebViewer->URI();
        // Inline content has no address of its own.
        if (!uri.empty() && !(mLoadParams && IsBlank(uri))) return uri;
    }
    if (mLoadParams) {
        const std::string& bytes = mLoadParams->bytes;
        return g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr) ? bytes : std::string();
    }
    if (mCurrentRequest && !IsBlank(*mCurrentRequest)) return *mCurrentRequest;
    if (mLoadRequest) return *mLoadRequest;
    return {};
}

void WebViewController::callGetContents() {
    {
        // Starts a request for the page's markup, then calls itself again after a pause until the
        // markup is there, and wakes waitForContentsCompletion. Later passes find it armed and do
        // not start over.
        std::lock_guard<std::mutex> hold(mContentsMutex);
        if (!mContentsArmed) {
            // With no address and no content there is no page to wait for, so the empty page is
            // the answer.
            if (callGetRequest().empty()) mContentsString = kEmptyPage;
            mContentsArmed = true;
            mContentsReady = false;
        }
    }
    if (!mContentsString && !Printing()) {
        // The markup is read when the timer photographs the page. This needs a live page, and a
        // focused one that has already been photographed must be allowed another turn. During a
        // print neither happens, and what there is gets answered.
        if (!mWebViewer) makeViewer();
        else if (mViewerActive) mActiveViewerImage = false;
        After(kRetrySeconds, &WebViewController::callGetContents);
        return;
    }
    std::lock_guard<std::mutex> hold(mContentsMutex);
    mContentsStringForReturn = mContentsString;
    mContentsReady = true;
    mContentsDone.notify_all();
}

std::optional<std::string> WebViewController::waitForContentsCompletion() {
    // The waiting half of callGetContents, for a thread other than the main one: the markup
    // arrives through main-thread callbacks, which a wait there would hold up until the time ran
    // out.
    std::unique_lock<std::mutex> hold(mContentsMutex);
    // A page that never stops loading in a focused viewer would hold the engine forever:
    // beyond the snapshot limit, what was captured is answered.
    mContentsDone.wait_for(hold, std::chrono::duration<double>(kContentsWaitSeconds), [this] { return mContentsReady; });
    // Disarmed after a timeout as well, so the next request starts anew.
    mContentsArmed = false;
    mContentsReady = false;
    std::optional<std::string> out = mContentsStringForReturn;
    mContentsStringForReturn.reset();
    return out;
}

// A live page's position is the one last read from it, so it can lag behind by about a tick of the
// timer.
std::pair<int, int> WebViewController::callGetScroll() const {
    if (mWebViewer) return {mPageScrollX, mPageScrollY};
    return {mScrollPosX, mScrollPosY};
}

// Just remembered, with fractions cut off; the page is scrolled at its next load event or timer
// tick.
void WebViewController::callSetScroll(float x, float y) {
    mScrollPosX = int(x);
    mScrollPosY = int(y);
}

void WebViewController::setScrollAndZoom() {
    // The position 0, 0 stands for nothing to restore, which is also where a page starts.
    if (!mWebViewer || (mScrollPosX == 0 && mScrollPosY == 0)) return;
    const int x = mScrollPosX, y = mScrollPosY;
    std::weak_ptr<bool> alive = mAlive;
    mWebViewer->Evaluate("window.scrollTo(" + std::to_string(x) + ", " + std::to_string(y) + "); [scrollX, scrollY].join(',');",
                         [this, alive, x, y](bool ok, const std::string& value) {
                             auto a = alive.lock();
                             if (!a || !*a || !ok) return;
                             int gx = 0, gy = 0;
                             if (std::sscanf(value.c_str(), "%d,%d", &gx, &gy) != 2) return;
                             mPageScrollX = gx, mPageScrollY = gy;
                             // The request is dropped when the page has really arrived there and
                             // no newer position was set meanwhile. Asked for 0, 900, a page still
                             // too short may answer 0, 400; the request then stays and is tried
                             // again at the next tick.
                             if (gx == x && gy == y && mScrollPosX == x && mScrollPosY == y) mScrollPosX = mScrollPosY = 0;
                         });
}

// The page's scroll position, and its markup when asked: both arrive later.
void WebViewController::FetchPageValues(bool markup) {
    if (!mWebViewer) return;
    std::weak_ptr<bool> alive = mAlive;
    const int expected = markup ? 2 : 1;
    // One answer for the scroll position and one more for the markup; the values count as fresh
    // when the last has come.
    mPendingFetches = expected;
    auto arrived = [this, alive]() {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (--mPendingFetches > 0) return;
        mValuesFresh = true;
        // A release begun by releaseViewer waits for exactly this moment.
        if (mReleasing) FinishRelease();
    };
    mWebViewer->Evaluate("[scrollX, scrollY].join(',')", [this, alive, arrived](bool ok, const std::string& value) {
        auto a = alive.lock();
        if (!a || !*a) return;
        int x = 0, y = 0;
        // A failed script leaves the old position in place but still counts as an answer, so a
        // release is not held up by it.
        if (ok && std::sscanf(value.c_str(), "%d,%d", &x, &y) == 2) mPageScrollX = x, mPageScrollY = y;
        arrived();
    });
    if (markup)
        mWebViewer->Evaluate("document.documentElement.outerHTML", [this, alive, arrived](bool ok, const std::string& value) {
            auto a = alive.lock();
            if (!a || !*a) return;
            // On failure the old markup is dropped, so that it is not handed out as that of the
            // present page.
            if (ok) mPageMarkup = value;
            else mPageMarkup.reset();
            arrived();
        });
}

void WebViewController::forceRefresh() {
    resetStatus();
    if (mSuperView) mSuperView->RedrawAll();
}

// ---- status ----

void WebViewController::RedrawStatus() {
    // View and area are copied under the lock and the redraw is asked for after it is let go. The
    // mutex is not recursive, so a host that reads statusInfo() while redrawing would otherwise
    // deadlock.
    WebViewHost* view;
    WebRect area;
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        view = mStatusView;
        area = mStatusAreaRect;
    }
    if (view) view->RedrawRect(area);
}

void WebViewController::resetStatus() {
    // The activity count and the shown progress start over together. The lock ends before
    // RedrawStatus, which takes it itself.
    mActivityCount = 0;
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        mStatus = WebViewStatus{};
    }
    RedrawStatus();
}

void WebViewController::PageWillLoad(const std::string& uri) {
    // A blank page is what inline content reports, and it is not announced as a load.
    if (IsBlank(uri)) return;
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        std::string format = Platform::UI::LocalizedString("WebLoadFormat");
        // The address replaces the first "%@"; a text without that mark is shown as it is.
        const size_t at = format.find("%@");
        if (at != std::string::npos) format.replace(at, 2, uri);
        mStatus.message = format;
        mStatus.secure = Lower(uri).rfind("https:", 0) == 0;
        mStatus.curProgress = std::min(mStatus.curProgress + 1, mStatus.maxProgress);
    }
    RedrawStatus();
}

void WebViewController::PageDidStartLoad() {
    setScrollAndZoom();
    mValuesFresh = false;
    // Counts loads that overlap, such as frames within a page; the matching finish or failure
    // takes one off.
    ++mActivityCount;
    if (mViewerActive) {
        mCompletedLoading = false;
        mActiveViewerImage = false;
    }
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        // The maximum follows the most loads open at once. From zero, one start gives 1 of 1 and a
        // second gives 2 of 2; the first finish stays at 2 of 2 because of the cap, and the last
        // sets both to 0.
        if (mStatus.maxProgress < float(mActivityCount)) mStatus.maxProgress = float(mActivityCount);
        mStatus.curProgress = std::min(mStatus.curProgress + 1, mStatus.maxProgress);
    }
    RedrawStatus();
}

void WebViewController::PageDidFinishLoad() {
    setScrollAndZoom();
    mValuesFresh = false;
    --mActivityCount;
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        if (mActivityCount > 0) {
            mStatus.curProgress = std::min(mStatus.curProgress + 1, mStatus.maxProgress);
        } else {
            mStatus.message.reset();
            mStatus.curProgress = mStatus.maxProgress = 0;
        }
    }
    if (mActivityCount <= 0) {
        // A finish without a counted start, for instance after resetStatus, must not leave a
        // negative count that would swallow the next load.
        mActivityCount = 0;
        mCompletedLoading = true;
    }
    // The markup is fetched along with the position just while a contents request is pending, as
    // it can be large.
    FetchPageValues(mContentsArmed);
    RedrawStatus();
}

void WebViewController::PageDidFailLoad(bool cancelled, const std::string& message) {
    --mActivityCount;
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        if (mActivityCount > 0) {
            mStatus.curProgress = std::min(mStatus.curProgress + 1, mStatus.maxProgress);
        } else {
            mStatus.message.reset();
            // A cancelled load leaves the status empty; a real failure leaves its message standing
            // until the next load or reset.
            if (!cancelled) mStatus.message = message;
            mStatus.secure = false;
            mStatus.curProgress = mStatus.maxProgress = 0;
        }
    }
    if (mActivityCount <= 0) {
        mActivityCount = 0;
        // A failed load is over too, so the timer goes on to photograph whatever the page shows.
        mCompletedLoading = true;
    }
    RedrawStatus();
}

// ---- the timer and the photographs ----

void WebViewController::signalControllers() {
    // Works on a copy, because checkForTimeout can release pages and hand their slots to others,
    // which changes the registry during the walk.
    std::vector<WebViewController*> now;
    {
        std::lock_guard<std::recursive_mutex> hold(RegistryLock());
        now = Registry();
    }
    for (WebViewController* c : now) {
        bool still;
        {
            std::lock_guard<std::recursive_mutex> hold(RegistryLock());
            // An earlier controller in this same walk may have caused this one to leave the
            // registry, so it is looked up again before it is used.
            still = std::find(Registry().begin(), Registry().end(), c) != Registry().end();
        }
        if (still) c->checkForTimeout();
    }
}

void WebViewController::checkForTimeout() {
    setScrollAndZoom();
    // New questions are held back while answers are pending, since FetchPageValues sets the
    // pending count afresh.
    if (mWebViewer && !mReleasing && !mSnapshotting && mPendingFetches <= 0) FetchPageValues(mContentsArmed && !mContentsString);
    // A page that does not finish is dealt with once the load limit has passed.
    if (mCompletedLoading || Now() - mStartTimeForLoading > LoadLimitSeconds()) {
        if (mForPrinting) renderInPrintingContext();
        else renderInContext();
    }
}

void WebViewController::renderInContext() {
    if (mUnloaded || !mWebViewer || mSnapshotting || mReleasing) return;
    if (mViewerActive) {
        // A focused page has its start time renewed at each tick, so the limit does not cut short
        // a page that is still loading. Once photographed it is left alone until
        // mActiveViewerImage is cleared.
        mStartTimeForLoading = Now();
        if (mActiveViewerImage) return;
    }
    if (mWebViewer->IsLoading() && Now() - mStartTimeForLoading <= LoadLimitSeconds()) return;
    // The first tick that finds the page ready starts the idle wait, and a later one takes the
    // picture, which leaves the page time to draw what it has loaded.
    if (mStartTimeForImaging == 0) mStartTimeForImaging = Now();
    if (Now() - mStartTimeForImaging < kIdleSeconds) return;
    mStartTimeForLoading = Now();
    mStartTimeForImaging = 0;
    if (mViewerActive) mActiveViewerImage = true;
    else mCompletedLoading = false;
    // Stays set until the picture arrives, so the next tick does not ask for a second one.
    mSnapshotting = true;
    std::weak_ptr<bool> alive = mAlive;
    auto take = [this, alive]() {
        auto a = alive.lock();
        if (!a || !*a || !mWebViewer) return;
        // The callback receives its own reference to the texture and must drop it on both paths,
        // even when the controller has gone.
        mWebViewer->SnapshotTexture([this, alive](GdkTexture* shot) {
            auto b = alive.lock();
            if (!b || !*b) {
                if (shot) g_object_unref(shot);
                return;
            }
            mSnapshotting = false;
            FinishSnapshot(shot);
            if (shot) g_object_unref(shot);
        });
    };
    // The markup a contents request waits for is read first, from the page as photographed.
    if (mContentsArmed && !mContentsString) {
        mWebViewer->Evaluate("document.documentElement.outerHTML", [this, alive, take](bool ok, const std::string& value) {
            auto a = alive.lock();
            if (!a || !*a) return;
            // Markup set by another path meanwhile is kept. A failed script answers with the empty
            // page, so the request still completes.
            if (!mContentsString) mContentsString = ok ? value : std::string(kEmptyPage);
            take();
        });
    } else {
        take();
    }
}

// Makes the photograph's pixels and runs on the worker as well as on the main thread. The caller
// owns the result; without a shot it is a darkened white page.
cairo_surface_t* WebViewController::Photograph(cairo_surface_t* shot, int w, int h) {
    // One pixel a point, opaque throughout: white below the page.
    cairo_surface_t* bitmap = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(bitmap);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (shot) {
        const int sw = cairo_image_surface_get_width(shot), sh = cairo_image_surface_get_height(shot);
        cairo_save(cr);
        // The engine's picture may have more pixels than points, so it is stretched to the
        // photograph's size.
        if (sw > 0 && sh > 0) cairo_scale(cr, double(w) / sw, double(h) / sh);
        cairo_set_source_surface(cr, shot, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // Darkened, as a sign that the picture is not the live page.
    const double a = Darkening(w, h);
    // At a 0 both paints are fully transparent and leave the page as it is.
    cairo_set_source_rgba(cr, 1, 1, 1, 2 * a);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, a);
    cairo_paint(cr);
    if (a > 0.02)
        if (cairo_surface_t* icon = MarkPixels()) {
            // The same 10a that MarkBounds uses for the position; if one changes, the other must
            // too.
            const double scale = 10 * a;
            const WebRect at = MarkBounds(w, a, cairo_image_surface_get_width(icon), cairo_image_surface_get_height(icon));
            cairo_save(cr);
            cairo_translate(cr, at.x, at.y);
            cairo_scale(cr, scale, scale);
            cairo_set_source_surface(cr, icon, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    cairo_destroy(cr);
    // Finishes the drawing, because PhotographPng and PhotographTexture read the bytes directly.
    cairo_surface_flush(bitmap);
    return bitmap;
}

// An empty string means there was no usable photograph or that writing failed; half a PNG is not
// returned.
std::string WebViewController::PhotographPng(cairo_surface_t* photograph) {
    std::string png;
    if (!photograph || cairo_surface_status(photograph) != CAIRO_STATUS_SUCCESS) return png;
    // Written as RGB: the same pixels seen without their alpha byte. Only read here, so the
    // main thread may show them meanwhile.
    cairo_surface_t* rgb = cairo_image_surface_create_for_data(
        cairo_image_surface_get_data(photograph), CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(photograph),
        cairo_image_surface_get_height(photograph), cairo_image_surface_get_stride(photograph));
    if (cairo_surface_write_to_png_stream(rgb, AppendBytes, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(rgb);
    return png;
}

// Wraps the pixels without copying them; the caller owns the texture. Null for a failed or empty
// surface, or one whose pixels are not four bytes wide.
GdkTexture* WebViewController::PhotographTexture(cairo_surface_t* photograph) {
    if (!photograph || cairo_surface_status(photograph) != CAIRO_STATUS_SUCCESS) return nullptr;
    const cairo_format_t format = cairo_image_surface_get_format(photograph);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return nullptr;
    const int w = cairo_image_surface_get_width(photograph), h = cairo_image_surface_get_height(photograph);
    const int stride = cairo_image_surface_get_stride(photograph);
    if (w <= 0 || h <= 0) return nullptr;
    // The bytes stay the surface's: the texture holds a reference. Cairo's pixels are
    // premultiplied BGRA in memory; a picture decoded without alpha has its fourth byte
    // set, so it reads as opaque alike.
    GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(photograph), gsize(stride) * gsize(h),
                                               reinterpret_cast<GDestroyNotify>(cairo_surface_destroy),
                                               cairo_surface_reference(photograph));
    GdkTexture* texture = gdk_memory_texture_new(w, h, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, gsize(stride));
    // The texture keeps its own reference to the bytes, and they keep the surface, so the surface
    // lives as long as the texture needs it.
    g_bytes_unref(bytes);
    return texture;
}

GdkPaintable* WebViewController::PhotographPaintable(GdkTexture* shot, int width, int height) {
    // The word struct is needed, because inside the class this method's name hides the type of the
    // same name.
    auto* paintable = static_cast<struct PhotographPaintable*>(g_object_new(photograph_paintable_get_type(), nullptr));
    paintable->shot = shot ? GDK_TEXTURE(g_object_ref(shot)) : nullptr;
    paintable->width = std::max(1, width);
    paintable->height = std::max(1, height);
    return GDK_PAINTABLE(paintable);
}

// Makes the pixels, the PNG and the disk entry on a worker and then calls done on the thread it
// was started from. On failure done still runs, with empty strings or no surface.
void WebViewController::StorePhotograph(GdkTexture* shot, int width, int height, const std::string& name,
                                        std::function<void(std::string, std::string, cairo_surface_t*)> done) {
    struct Job {
        GdkTexture* shot;          // read on the worker: its pixels are in memory
        cairo_surface_t* pixels;   // or read here
        int width, height;
        std::string name;
        std::function<void(std::string, std::string, cairo_surface_t*)> done;
        cairo_surface_t* photograph = nullptr;
        std::string png, kept;
        ~Job() {
            if (shot) g_object_unref(shot);
            if (pixels) cairo_surface_destroy(pixels);
            if (photograph) cairo_surface_destroy(photograph);
        }
    };
    // A texture in memory is never changed once made, so the worker may read it; one the
    // renderer holds on the GPU is read here.
    const bool inMemory = shot && GDK_IS_MEMORY_TEXTURE(shot);
    // One of shot and pixels is set, depending on where the texture can be read; the worker fills
    // in the other form when it begins.
    auto* job = new Job{inMemory ? GDK_TEXTURE(g_object_ref(shot)) : nullptr,
                        inMemory ? nullptr : Platform::Web::WebPage::TexturePixels(shot),
                        std::max(1, width), std::max(1, height), name, std::move(done), nullptr, {}, {}};
    if (Darkening(job->width, job->height) > 0.02) (void)MarkPixels();  // read on this thread, once
    GTask* task = g_task_new(nullptr, nullptr, +[](GObject*, GAsyncResult* result, gpointer) {
        auto* j = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        // The job still owns the photograph and destroys it after this call, so done must take a
        // reference to keep it.
        j->done(std::move(j->png), std::move(j->kept), j->photograph);
    }, nullptr);
    g_task_set_task_data(task, job, +[](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* j = static_cast<Job*>(data);
        if (j->shot) j->pixels = Platform::Web::WebPage::TexturePixels(j->shot);
        j->photograph = Photograph(j->pixels, j->width, j->height);
        j->png = PhotographPng(j->photograph);
        if (!j->png.empty()) {
            // The cache is handed a malloc block. When the object is accepted the block is left to
            // the cache, otherwise it is freed below.
            void* block = std::malloc(j->png.size());
            if (block) {
                std::memcpy(block, j->png.data(), j->png.size());
                CacheItem* item = nullptr;
                if (ELOCache().AddObject(block, j->png.size(), unistring(), unistring(), Unicode(j->name), &item) == 0 &&
                    item) {
                    // The name is read back from the item, and later lookups and removals go by
                    // it.
                    j->kept = item->mObjectName.ConvertToPlatformString();
                    delete item;
                } else {
                    std::free(block);
                }
            }
        }
        g_task_return_boolean(t, TRUE);
    });
    // GTask holds its own reference while the worker runs and until the callback has been made.
    g_object_unref(task);
}

void WebViewController::FinishSnapshot(GdkTexture* shot) {
    if (!mWebViewer || mUnloaded) return;
    const WebRect frame = wvFrame();
    const int w = std::max(1, int(frame.width)), h = std::max(1, int(frame.height));

    // The older photograph goes first, in memory and on disk, so that a controller keeps one disk
    // entry at most once the new one is stored.
    delete mCachedImage;
    mCachedImage = nullptr;
    if (!mCachedImageName.empty()) ELOCache().RemoveObject(unistring(), unistring(), Unicode(mCachedImageName));
    mCachedImageName.clear();
    // The number of this photograph. A move, a release or a later photograph raises the counter,
    // which tells the worker's result below that it has come too late.
    const uint64_t taken = ++mPhotographs;
    if (mContentsArmed && !mContentsString) mContentsString = mPageMarkup.value_or(kEmptyPage);
    // A focused viewer stays live, and its photograph is just stored.
    if (!mViewerActive && !mWebImageView) {
        // Shown from the engine's picture, darkened and marked by the renderer; its pixels
        // are made on the worker below, or here when they are wanted first.
        GdkPaintable* paintable = PhotographPaintable(shot, w, h);
        mWebImageView = MakeImageView(paintable, nullptr);
        g_object_unref(paintable);
        if (mWebImageView) {
            // Set after MakeImageView, which clears the fields of the picture shown before.
            mWebImageShot = shot ? GDK_TEXTURE(g_object_ref(shot)) : nullptr;
            // Kept apart from the shot itself, which may be null while a white, darkened page is
            // shown.
            mWebImageShotShown = true;
            mWebImageTaken = taken;
            mWebImageWidth = w;
            mWebImageHeight = h;
            if (inVisibleBounds()) {
                // Starts invisible and fades in while the live page is still there, so that no gap
                // shows.
                gtk_widget_set_opacity(mWebImageView, 0);
                FadeImageView(true, false);
            }
            addToImageViewCache();
        }
    }
    // The photograph's pixels, its PNG and its disk entry are made on a worker once it is on
    // screen; the entry is kept unless a later photograph or a move came first, the pixels
    // while the picture they were made for is shown.
    std::weak_ptr<bool> alive = mAlive;
    StorePhotograph(shot, w, h, NewSnapshotName(mScrollPosX, mScrollPosY),
                    [this, alive, taken](std::string, std::string kept, cairo_surface_t* photograph) {
                        auto a = alive.lock();
                        const bool live = a && *a;
                        // Taken over just for the picture it was made from, and not when
                        // ShownPixels has already made the pixels itself.
                        if (live && photograph && mWebImageShotShown && mWebImageTaken == taken && !mWebImageSurface)
                            mWebImageSurface = cairo_surface_reference(photograph);
                        if (kept.empty()) return;
                        // An entry that came too late has no owner, so it is removed from the disk
                        // again.
                        if (live && mPhotographs == taken) mCachedImageName = kept;
                        else ELOCache().RemoveObject(unistring(), unistring(), Unicode(kept));
                    });
    if (mViewerActive) return;
    // The live page stays until the fade is over, as it shows through until then. Out of view
    // there is nothing to cover up.
    if (inVisibleBounds()) After(kFadeSeconds, &WebViewController::releaseViewer);
    else releaseViewer();
}

GtkWidget* WebViewController::MakeImageView(GdkPaintable* paintable, cairo_surface_t* photograph) {
    if (!paintable) return nullptr;
    GtkWidget* picture = gtk_picture_new_for_paintable(paintable);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_FILL);
    gtk_widget_set_name(picture, "WebImageView");
    // A photograph takes no touches: they reach the record view under it, as they would
    // the page it stands for while that has no focus.
    gtk_widget_set_can_target(picture, FALSE);
    // The controller holds a reference of its own besides the host's, which releaseWebImageView
    // gives back.
    g_object_ref_sink(picture);
    // The fields of an earlier picture are emptied here, so a caller sets the new shot after this
    // returns.
    if (mWebImageSurface) cairo_surface_destroy(mWebImageSurface);
    mWebImageSurface = photograph ? cairo_surface_reference(photograph) : nullptr;
    if (mWebImageShot) g_object_unref(mWebImageShot);
    mWebImageShot = nullptr;
    mWebImageShotShown = false;
    mHasImage = true;
    const WebRect frame = wvFrame();
    gtk_widget_set_size_request(picture, std::max(1, int(frame.width)), std::max(1, int(frame.height)));
    if (mSuperView) mSuperView->PlaceChild(picture, frame, nullptr);
    return picture;
}

// Makes the pixels on first use if the worker has not delivered them yet. The surface stays the
// controller's; null when no photograph is shown.
cairo_surface_t* WebViewController::ShownPixels() {
    if (!mWebImageSurface && mWebImageShotShown) {
        cairo_surface_t* pixels = Platform::Web::WebPage::TexturePixels(mWebImageShot);
        mWebImageSurface = Photograph(pixels, mWebImageWidth, mWebImageHeight);
        if (pixels) cairo_surface_destroy(pixels);
    }
    return mWebImageSurface;
}

// Opacity ramps on the frame clock; fading out ends with the picture given up.
void WebViewController::FadeImageView(bool in, bool thenRelease) {
    if (!mWebImageView) return;
    struct Fade {
        std::weak_ptr<bool> alive;
        WebViewController* self;
        GtkWidget* view;
        gint64 start;
        bool in, thenRelease;
    };
    // The view is recorded so that the end of the fade can tell whether it is still the one shown.
    auto* fade = new Fade{mAlive, this, mWebImageView, g_get_monotonic_time(), in, thenRelease};
    gtk_widget_add_tick_callback(
        mWebImageView,
        +[](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
            auto* f = static_cast<Fade*>(data);
            // The share of the fade that has passed, held at 1 so a late frame does not overshoot.
            // Halfway through, t is 0.5 in both directions.
            const double t = std::min(1.0, double(g_get_monotonic_time() - f->start) / (kFadeSeconds * 1e6));
            gtk_widget_set_opacity(widget, f->in ? t : 1 - t);
            if (t < 1) return G_SOURCE_CONTINUE;
            if (f->thenRelease)
                if (auto a = f->alive.lock(); a && *a && f->self->mWebImageView == f->view) f->self->releaseWebImageView();
            return G_SOURCE_REMOVE;
        },
        fade, +[](gpointer data) { delete static_cast<Fade*>(data); });
    // Unmapped (no frame clock ticking), it ends at once.
    if (!gtk_widget_get_mapped(mWebImageView)) {
        gtk_widget_set_opacity(mWebImageView, in ? 1 : 0);
        if (thenRelease) releaseWebImageView();
    }
}

void WebViewController::RemoveFromQueue() {
    auto& q = Queue();
    q.erase(std::remove(q.begin(), q.end(), this), q.end());
}

void WebViewController::RemoveFromCache() {
    auto& c = ImageCache();
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
}

void WebViewController::addToImageViewCache() {
    if (Printing()) return;
    auto& cache = ImageCache();
    if (std::find(cache.begin(), cache.end(), this) != cache.end()) return;
    const float mine = distanceFromViewCenter();
    // Makes room for one more. With this viewer at distance 100 and hidden members at 50, 300 and
    // 700, the one at 700 is dropped; with members at 50 and 80 nothing is.
    while (cache.size() > kMaxImageViews - 1) {
        long victim = -1;
        float farthest = 0;
        for (size_t i = 0; i < cache.size(); ++i) {
            WebViewController* c = cache[i];
            // A visible photograph is not given up, whatever the limit says.
            if (c->inVisibleBounds()) continue;
            // A member without any picture costs nothing to drop and is taken before the distances
            // matter.
            if (!c->mWebImageView && !c->mCachedImage) {
                victim = long(i);
                break;
            }
            const float d = c->distanceFromViewCenter();
            if (d > mine && (victim < 0 || d > farthest)) victim = long(i), farthest = d;
        }
        // Every member is visible or at least as near, so this one is added beyond the limit.
        if (victim < 0) break;
        WebViewController* dropped = cache[size_t(victim)];
        dropped->releaseWebImageView();
        auto& again = ImageCache();
        // releaseWebImageView leaves the list just when there was a widget. A member that held
        // only data read from disk is erased here, without which the loop would not end.
        again.erase(std::remove(again.begin(), again.end(), dropped), again.end());
    }
    ImageCache().push_back(this);
}

bool WebViewController::imageViewCacheHasSpace() const {
    if (Printing()) return false;
    const auto& cache = ImageCache();
    // A focused, visible or already listed viewer is admitted without counting.
    if (std::find(cache.begin(), cache.end(), this) != cache.end() || mViewerActive || inVisibleBounds()) return true;
    const float mine = distanceFromViewCenter();
    size_t remaining = 0;
    for (WebViewController* c : cache) {
        if (!c->mWebImageView && !c->mCachedImage) continue;
        // Farther members could be dropped in favour of this one, so just those as near or nearer
        // use up the room.
        if (c->distanceFromViewCenter() > mine) continue;
        ++remaining;
    }
    return remaining <= kMaxImageViews - 1;
}

// Gives up the picture in memory but not the one on disk: mCachedImageName stays, and
// elo_FinishInitIfNeeded can read it again. Does no harm when there is no picture.
void WebViewController::releaseWebImageView() {
    if (mWebImageView) {
        RemoveFromCache();
        if (mSuperView) mSuperView->RemoveChild(mWebImageView);
        g_object_unref(mWebImageView);
        mWebImageView = nullptr;
        if (mWebImageSurface) cairo_surface_destroy(mWebImageSurface);
        mWebImageSurface = nullptr;
        if (mWebImageShot) g_object_unref(mWebImageShot);
        mWebImageShot = nullptr;
        mWebImageShotShown = false;
        mHasImage = false;
    }
    delete mCachedImage;
    mCachedImage = nullptr;
}

void WebViewController::signalUpdateFinished() {
    // A copy of the list, so the walk does not depend on changes made while widgets are created.
    const std::vector<WebViewController*> now = ImageCache();
    for (WebViewController* c : now)
        if (c->mCachedImage && !c->mWebImageView) c->createWebImageViewUsingCachedData();
}

// Turns the data read from disk into a shown photograph. If it cannot be decoded no widget is
// made.
void WebViewController::createWebImageViewUsingCachedData() {
    if (!mCachedImage || !mCachedImage->mData) return;
    const std::string png(reinterpret_cast<const char*>(mCachedImage->mData), mCachedImage->mSize);
    cairo_surface_t* photograph = SnapshotSurface(png);
    if (!photograph) return;
    GdkTexture* texture = PhotographTexture(photograph);
    // The decoded pixels are passed along, so ShownPixels has nothing left to compute for this
    // picture.
    mWebImageView = MakeImageView(GDK_PAINTABLE(texture), photograph);
    if (texture) g_object_unref(texture);
    cairo_surface_destroy(photograph);
}

void WebViewController::elo_DrawInViewContext(cairo_t* context, const WebRect& bounds) {
    if (!context) return;
    // The picture shown, else the one kept on disk.
    cairo_surface_t* image = ShownPixels() ? cairo_surface_reference(mWebImageSurface) : nullptr;
    if (!image && !mCachedImageName.empty()) {
        CacheItem* item = nullptr;
        if (ELOCache().GetObject(unistring(), unistring(), Unicode(mCachedImageName), unistring(), &item) == 0 && item) {
            if (item->mData) image = SnapshotSurface(std::string(reinterpret_cast<const char*>(item->mData), item->mSize));
            delete item;
        }
    }
    if (!image) return;
    const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    cairo_save(context);
    cairo_rectangle(context, bounds.x, bounds.y, bounds.width, bounds.height);
    cairo_clip(context);
    cairo_translate(context, bounds.x, bounds.y);
    // The photograph has one pixel a point, and bounds of another size stretch it.
    if (iw > 0 && ih > 0) cairo_scale(context, bounds.width / iw, bounds.height / ih);
    cairo_set_source_surface(context, image, 0, 0);
    cairo_paint(context);
    cairo_restore(context);
    cairo_surface_destroy(image);
}

// ---- printing ----

void WebViewController::elo_DrawInPrintContext(cairo_t* context, const WebRect& bounds) {
    // The context is borrowed until FinishPrint clears it, so the caller must keep it until
    // waitForDrawingCompletion returns.
    mPrintingContext = context;
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        mFrame = bounds;
    }
    {
        std::lock_guard<std::mutex> hold(mPrintMutex);
        // Armed before the page is made, so that a waiting thread does not pass before the drawing
        // has been done.
        mPrintArmed = true;
    }
    makeViewer();
    if (!mWebViewer) {
        // Nothing to show: the page is drawn empty at once.
        renderInPrintingContext();
        return;
    }
    // Printed pages are drawn from a page laid out off screen, at the frame's size.
    GtkWidget* view = mWebViewer->widget();
    // A page placed in the host has a parent and is laid out there. Any other goes into a fully
    // transparent window, which must be presented for the widget to be given a size.
    if (!gtk_widget_get_parent(view) && !mPrintWindow) {
        mPrintWindow = gtk_window_new();
        gtk_window_set_decorated(GTK_WINDOW(mPrintWindow), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(mPrintWindow), std::max(1, int(bounds.width)),
                                    std::max(1, int(bounds.height)));
        gtk_window_set_child(GTK_WINDOW(mPrintWindow), view);
        gtk_widget_set_opacity(mPrintWindow, 0.0);
        gtk_window_present(GTK_WINDOW(mPrintWindow));
    }
}

void WebViewController::waitForDrawingCompletion() {
    // Has no time limit. While a page is pending it must run off the main thread, where the timer
    // and the page's callbacks complete the print.
    std::unique_lock<std::mutex> hold(mPrintMutex);
    mPrintDone.wait(hold, [this] { return !mPrintArmed; });
}

void WebViewController::renderInPrintingContext() {
    if (mPrintingContext && mWebViewer && !mUnloaded) {
        // Returning here leaves the print armed, and the next tick of the timer tries again.
        if (mWebViewer->IsLoading() && Now() - mStartTimeForLoading <= LoadLimitSeconds()) return;
        if (mStartTimeForImaging == 0) mStartTimeForImaging = Now();
        if (Now() - mStartTimeForImaging < kIdleSeconds) return;
        if (mSnapshotting) return;
        mSnapshotting = true;
        std::weak_ptr<bool> alive = mAlive;
        mWebViewer->Snapshot([this, alive](cairo_surface_t* image) {
            auto a = alive.lock();
            if (!a || !*a) {
                if (image) cairo_surface_destroy(image);
                return;
            }
            mSnapshotting = false;
            if (image && mPrintingContext) {
                const WebRect f = wvFrame();
                const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
                cairo_save(mPrintingContext);
                cairo_translate(mPrintingContext, f.x, f.y);
                // The page's picture is fitted to the frame: 800 pixels across a frame 400 wide
                // are drawn at 0.5.
                if (iw > 0 && ih > 0) cairo_scale(mPrintingContext, f.width / iw, f.height / ih);
                cairo_set_source_surface(mPrintingContext, image, 0, 0);
                cairo_paint(mPrintingContext);
                cairo_restore(mPrintingContext);
            }
            if (image) cairo_surface_destroy(image);
            mStartTimeForImaging = 0;
            // Reached without a picture too; the page then stays empty, but the waiting thread
            // goes on.
            FinishPrint();
        });
        return;
    }
    FinishPrint();
}

void WebViewController::FinishPrint() {
    if (mWebViewer) FinishRelease();
    // Cleared before the waiting thread is woken, since that thread may dispose of the context as
    // soon as it runs.
    mPrintingContext = nullptr;
    std::lock_guard<std::mutex> hold(mPrintMutex);
    mPrintArmed = false;
    mPrintDone.notify_all();
}

// ---- the end ----

void WebViewController::selfRelease() {
    // Leaves the shared lists before the live page is released, because that release hands out
    // slots and must not choose this controller.
    RemoveFromQueue();
    RemoveFromCache();
    releaseWebImageView();
    {
        std::lock_guard<std::mutex> hold(mContentsMutex);
        mContentsString.reset();
        // A waiting engine thread gets what there is.
        if (mContentsArmed) {
            // Ready is set along with the signal, because the waiting thread tests it again and
            // would otherwise sleep on.
            mContentsReady = true;
            mContentsDone.notify_all();
        }
    }
    if (mWebViewer) FinishRelease();
    {
        std::lock_guard<std::mutex> hold(mFrameLock);
        mStatusView = nullptr;
    }
    // After FinishRelease, which stores the page's last address in mCurrentRequest again.
    mCurrentRequest.reset();
    mLoadRequest.reset();
    mLoadParams.reset();
    delete mCachedImage;
    mCachedImage = nullptr;
    // A photograph still on the worker now counts as outdated, and its disk entry is removed when
    // it arrives.
    ++mPhotographs;
    if (!mCachedImageName.empty()) {
        ELOCache().RemoveObject(unistring(), unistring(), Unicode(mCachedImageName));
        mCachedImageName.clear();
    }
    {
        std::lock_guard<std::mutex> hold(mPrintMutex);
        // Lets go of a thread in waitForDrawingCompletion, which has no time limit of its own.
        mPrintArmed = false;
        mPrintDone.notify_all();
    }
}

}  // namespace Quarn
