/*
 * Shows a zoomable view as a grid of bitmaps that are drawn away from the main thread. Laying out
 * creates or reuses tiles and marks them; an idle callback turns each marked tile into a numbered
 * request, the queue draws it into a cairo surface, and the main thread makes that a texture if
 * the tile's number still matches. The tile list belongs to the main thread and its order is the
 * painting order, first at the bottom. The drawing side sees the view through the message, the
 * shared TileSource and atomics, so a view may go while requests are still waiting.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/TiledView.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"

namespace Quarn {

// Tile sizes at scale 1, before the device scale. Layout divides them by the zoom, so at scale 2 a
// 512 tile covers 256 units of content.
float gTileWidth = 512.0f;
float gTileHeight = 512.0f;
float gTileHeightNarrow = 128.0f;
// While this is set, marking a tile does nothing. Tiles laid out in that time stay without a
// request until they are marked again, as a later layout passes over cells that already have a
// tile.
std::atomic<bool> gIgnoreNeedsDisplay{true};

// Whole seconds, used to compare how long ago tiles were visible; being replaceable, it lets a
// caller supply its own time.
std::function<int32_t()> MultiTiledView::sClock = [] { return int32_t(std::time(nullptr)); };

// The comparisons are strict, so rectangles that merely share an edge do not meet: 0 to 512 and
// 512 to 1024 are apart. An empty rectangle meets nothing.
bool TileRectsMeet(const TileRect& a, const TileRect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.MaxX() && b.x < a.MaxX() &&
           a.y < b.MaxY() && b.y < a.MaxY();
}

TileRect TileRectIntersection(const TileRect& a, const TileRect& b) {
    const double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const double right = std::min(a.MaxX(), b.MaxX()), bottom = std::min(a.MaxY(), b.MaxY());
    if (right <= x || bottom <= y) return {};
    return {x, y, right - x, bottom - y};
}

// Written as a negated test so that a NaN size counts as empty too.
bool TileRectIsEmpty(const TileRect& r) { return !(r.width > 0) || !(r.height > 0); }

namespace {

TilePoint Centre(const TileRect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// Bitmaps of pictures no longer shown, kept for the next tiles of their size: the main
// thread only hands one back, and the engine thread draws into memory already mapped.
class SurfacePool {
public:
    // Wants an exact match in size and passes the pool's reference to the caller. The old pixels
    // are still in the surface, so the caller has to paint over them.
    cairo_surface_t* Take(int width, int height) {
        std::scoped_lock hold(mLock);
        for (auto at = mFree.begin(); at != mFree.end(); ++at) {
            if (cairo_image_surface_get_width(*at) == width && cairo_image_surface_get_height(*at) == height) {
                cairo_surface_t* surface = *at;
                mBytes -= Size(surface);
                mFree.erase(at);
                return surface;
            }
        }
        return nullptr;
    }
    // Takes over the caller's reference. A surface that someone else still holds could be drawn
    // into while in use, so it is not pooled.
    void Give(cairo_surface_t* surface) {
        // Still held elsewhere, or the pool full: let it go.
        if (cairo_surface_get_reference_count(surface) == 1) {
            std::scoped_lock hold(mLock);
            if (mBytes + Size(surface) <= kMaxBytes) {
                mBytes += Size(surface);
                mFree.push_back(surface);
                return;
            }
        }
        cairo_surface_destroy(surface);
    }

private:
    static size_t Size(cairo_surface_t* s) {
        return size_t(cairo_image_surface_get_stride(s)) * size_t(cairo_image_surface_get_height(s));
    }
    // Counted as stride times height: a 1024 by 1024 ARGB32 surface takes 4 MiB, so four of them
    // fill the pool.
    static constexpr size_t kMaxBytes = 16u << 20;
    std::mutex mLock;
    std::vector<cairo_surface_t*> mFree;
    size_t mBytes = 0;
};

SurfacePool& Pool() {
    static SurfacePool* pool = new SurfacePool();  // used up to the process's end
    return *pool;
}

}  // namespace

// ---- tiles ----

MultiTile::~MultiTile() {
    if (lastImage) g_object_unref(lastImage);
}

// The new image is referenced before the old one is released, so passing the image already held
// does not destroy it. Null just drops the picture.
void MultiTile::SetLastImage(GdkTexture* image) {
    if (image) g_object_ref(image);
    if (lastImage) g_object_unref(lastImage);
    lastImage = image;
}

// Only marks the tile; several marks before the idle callback runs lead to one request.
void MultiTile::setNeedsDisplay() {
    if (gIgnoreNeedsDisplay.load() || !owningView) return;
    needsDisplay = true;
    owningView->ScheduleDisplay();
}

DrawTileMsg::~DrawTileMsg() {
    if (image) cairo_surface_destroy(image);
}

void MultiTiledView::DisplayMarkedTiles() {
    // A copy: a display may not change the list, but the view's redraw could.
    const std::vector<std::shared_ptr<MultiTile>> tiles = mTiles;
    for (const std::shared_ptr<MultiTile>& tile : tiles) {
        if (!tile->needsDisplay) continue;
        // Cleared before the display, so that a mark set during it is kept for the next round.
        tile->needsDisplay = false;
        tile->display();
    }
}

// Copies what the drawing needs into the message, because the tile may be moved or the view
// destroyed before its turn comes. Raising current makes earlier requests for this tile stale: if
// number 4 is still queued when number 5 is made, 4 is skipped or its picture is dropped.
void MultiTile::display() {
    MultiTiledView* view = owningView;
    if (!view) return;
    // The old picture (or the grid) stays until the new one comes.
    auto msg = std::make_shared<DrawTileMsg>();
    const int32_t generation = current.load() + 1;
    current.store(generation);
    msg->current = generation;
    msg->cell = frame;
    msg->scale = scale;
    msg->deviceScale = deviceScale;
    msg->partType = view->RequestPartType();
    msg->windowID = view->RequestWindowID();
    msg->source = view->source();
    // The shared pointer keeps the tile alive until the message has come back, even if the view
    // has dropped it.
    msg->tile = shared_from_this();
    waitingForDrawing = true;
    DrawTileMsgQueue::Shared().addMsgToQueue(std::move(msg));
}

// ---- the queue ----

DrawTileMsgQueue& DrawTileMsgQueue::Shared() {
    // Lives for the whole process: the engine thread may drain it up to the end.
    static DrawTileMsgQueue* queue = new DrawTileMsgQueue();
    return *queue;
}

size_t DrawTileMsgQueue::Count() const {
    std::scoped_lock hold(mLock);
    return mQueue.size();
}

void DrawTileMsgQueue::addMsgToQueue(std::shared_ptr<DrawTileMsg> msg) {
    if (!msg) return;
    {
        std::scoped_lock hold(mLock);
        mQueue.push_back(std::move(msg));
    }
    // Called after the lock is released: a hook that drained the queue directly would otherwise
    // block on mLock, which is not recursive.
    if (postDrain) postDrain();
}

// The exchange lets one drain run at a time; a second caller leaves at once. While imaging is
// paused the messages stay queued, and setPauseImaging(false) drains them.
void DrawTileMsgQueue::processTileQueue() {
    if (mProcessing.exchange(true)) return;
    if (gPauseImaging.load()) {
        mProcessing.store(false);
        return;
    }
    for (;;) {
        std::shared_ptr<DrawTileMsg> msg;
        {
            // The lock covers just the removal, so the main thread can add requests while a tile
            // is being drawn.
            std::scoped_lock hold(mLock);
            if (mQueue.empty()) break;
            msg = std::move(mQueue.front());
            mQueue.pop_front();
        }
        DrawInBackground(std::move(msg));
    }
    mProcessing.store(false);
}

void DrawTileMsgQueue::DrawInBackground(std::shared_ptr<DrawTileMsg> msg) {
    // Superseded (a newer request, a deletion, a zoom to another scale), gone from the
    // screen, or the application inactive: no drawing; the main thread still hears of it.
    const bool wanted = msg->tile && msg->source && msg->source->attached.load() && !gNotActive.load() &&
                        msg->tile->current.load() == msg->current &&
                        msg->source->currentTileScale.load() == msg->scale;
    if (wanted) {
        const double factor = double(msg->scale) * msg->deviceScale;
        // The size in pixels is cut to a whole number. At zoom 1.5 a 512 tile covers ceil(341.33)
        // = 342 units, which gives 513 pixels at device scale 1 and 1026 at 2. Sizes of zero or
        // beyond 32767, cairo's limit for image surfaces, leave the message without an image.
        const int width = int(unsigned(factor * msg->cell.width));
        const int height = int(unsigned(factor * msg->cell.height));
        const bool fits = width > 0 && height > 0 && width <= 32767 && height <= 32767;
        cairo_surface_t* surface = fits ? Pool().Take(width, height) : nullptr;
        if (fits && !surface) surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            cairo_t* cr = cairo_create(surface);
            // White covers what a reused surface still shows from its last tile.
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_scale(cr, factor, factor);
            // Coming after the scaling, this shift is in content units and puts the cell's corner
            // at pixel 0, 0, so DrawContent can draw in the view's own coordinates.
            cairo_translate(cr, -msg->cell.x, -msg->cell.y);
            msg->source->DrawContent(*msg, cr);
            cairo_destroy(cr);
            // Cairo must finish its drawing before the pixels are read directly for the texture.
            cairo_surface_flush(surface);
            msg->image = surface;
        } else if (surface) {
            cairo_surface_destroy(surface);
        }
    }
    // Sent even without an image, so that the tile's waitingForDrawing is cleared.
    if (postMain) postMain([msg] { DrawTileInForeground(msg); });
}

void DrawTileInForeground(const std::shared_ptr<DrawTileMsg>& msg) {
    const std::shared_ptr<MultiTile>& tile = msg->tile;
    if (!tile) return;
    tile->waitingForDrawing = false;
    // With no image or a stale number the tile keeps what it shows. This return also comes before
    // owningView is used, which matters for a removed tile that has outlived its view.
    if (!msg->image || tile->current.load() != msg->current) return;
    // The texture keeps the surface's pixels as they are: no copy.
    cairo_surface_t* surface = cairo_surface_reference(msg->image);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    GBytes* bytes = g_bytes_new_with_free_func(
        cairo_image_surface_get_data(surface), size_t(stride) * height,
        [](gpointer s) { Pool().Give(static_cast<cairo_surface_t*>(s)); }, surface);
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, size_t(stride));
    g_bytes_unref(bytes);
    tile->SetLastImage(texture);
    g_object_unref(texture);
    tile->showsGrid = false;
    if (tile->owningView) tile->owningView->QueueRedraw();
}

// ---- the view ----

MultiTiledView::MultiTiledView(std::shared_ptr<TileSource> source, int tag) : mSource(std::move(source)), mTag(tag) {
    mSource->currentTileScale.store(mCurrentTileScale);
}

// Tiles and source can live on in queued messages, so each tile is cut off from the view and the
// source is marked detached, which makes the queue skip the drawing.
MultiTiledView::~MultiTiledView() {
    for (const std::shared_ptr<MultiTile>& tile : mTiles) {
        tile->current.store(0);
        tile->owningView = nullptr;
    }
    mSource->attached.store(false);
}

void MultiTiledView::setPauseImaging(bool pause) {
    if (pause) {
        gPauseImaging.store(true);
        return;
    }
    // Drains on the calling thread, and only if imaging really was paused.
    if (gPauseImaging.exchange(false)) DrawTileMsgQueue::Shared().processTileQueue();
}

// Two copies of the scale: the plain one for the main thread, the atomic one for the drawing side,
// which skips requests made for another zoom.
void MultiTiledView::setCurrentTileScale(float scale) {
    mCurrentTileScale = scale;
    mSource->currentTileScale.store(scale);
}

// Starts at the cell holding the visible area's bottom right corner and walks left, then up a row,
// while cells meet that area. With scale 2, no offset and x from 100 to 700 visible, tw is 256 and
// the column floor(700 / 256) = 2, so the walk goes through x = 512, 256 and 0.
void MultiTiledView::layoutTilesForScale(float s) {
    if (!HasSuperview() || !(s > 0)) return;
    setCurrentTileScale(s);
    const TileRect visible = getVisibleBounds();
    if (TileRectIsEmpty(visible)) return;
    const int32_t now = sClock();
    const double tw = std::ceil(gTileWidth / s);
    const double th = std::ceil((mTag != 0 ? gTileHeightNarrow : gTileHeight) / s);
    const double column = std::floor((visible.MaxX() - mOriginOffset.x) / tw);
    const double row = std::floor((visible.MaxY() - mOriginOffset.y) / th);
    TileRect cell{mOriginOffset.x + tw * column, mOriginOffset.y + th * row, tw, th};
    const double rowStart = cell.x;
    const TileRect retainable = getRetainableBounds();
    const float deviceScale = DeviceScale();
    for (;;) {
        if (std::shared_ptr<MultiTile> tile = checkTileAtRect(cell, retainable, now)) {
            tile->frame = cell;
            tile->scale = s;
            tile->deviceScale = deviceScale;
            // Behind all others: an old picture stays above until covered.
            auto at = std::find(mTiles.begin(), mTiles.end(), tile);
            if (at != mTiles.end()) mTiles.erase(at);
            // Tiles at the front are painted first, so the new one lies beneath pictures from the
            // previous zoom until cleanUpTilesForScale removes those.
            mTiles.insert(mTiles.begin(), tile);
            tile->lastTimeVisible = now;
            tile->setNeedsDisplay();
        }
        cell.x -= tw;
        if (TileRectsMeet(cell, visible)) continue;
        cell.x = rowStart;
        cell.y -= th;
        if (!TileRectsMeet(cell, visible)) break;
    }
    QueueRedraw();
}

// Returns null when a tile is already centred on the cell. Otherwise the tile unseen for longest
// outside the retainable area is emptied and reused, and a new one is made only if there is none,
// which holds down the number of tiles.
std::shared_ptr<MultiTile> MultiTiledView::checkTileAtRect(const TileRect& cell, const TileRect& retainable,
                                                           int32_t time) {
    const TilePoint centre = Centre(cell);
    std::shared_ptr<MultiTile> candidate;
    // Starting below zero lets a tile that was visible in this very second, with age 0, be chosen.
    int32_t oldest = -1;
    for (const std::shared_ptr<MultiTile>& tile : mTiles) {
        if (Centre(tile->frame) == centre) return nullptr;
        if (!TileRectsMeet(tile->frame, retainable)) {
            const int32_t age = time - tile->lastTimeVisible;
            if (age > oldest) {
                oldest = age;
                candidate = tile;
            }
        }
    }
    if (candidate) {
        candidate->SetLastImage(nullptr);
        candidate->showsGrid = false;
        return candidate;
    }
    auto tile = std::make_shared<MultiTile>();
    tile->owningView = this;
    mTiles.push_back(tile);  // placed by the caller
    return tile;
}

// After a change of scale this just lays out the new tiles and returns true, leaving the old ones
// for a later call. Otherwise true means that some tile was waiting for its picture, counted
// before any are removed.
bool MultiTiledView::cleanUpTilesForScale(float s) {
    if (!HasSuperview()) return false;
    if (s != mCurrentTileScale) {
        layoutTilesForScale(s);
        return true;
    }
    const TileRect visible = getVisibleBounds();
    const int32_t now = sClock();
    const TileRect retainable = getRetainableBounds();
    bool waiting = false;
    // Collected first, as erasing from mTiles inside the loop would invalidate its iterators.
    std::vector<std::shared_ptr<MultiTile>> gone;
    for (const std::shared_ptr<MultiTile>& tile : mTiles) {
        if (tile->waitingForDrawing) waiting = true;
        if (tile->scale == mCurrentTileScale) {
            if (TileRectsMeet(tile->frame, retainable)) {
                if (TileRectsMeet(tile->frame, visible)) tile->lastTimeVisible = now;
            } else {
                gone.push_back(tile);
            }
            continue;
        }
        // A tile of another scale stays as long as it overlaps one still waiting, so that the old
        // picture fills the gap.
        bool covering = false;
        for (const std::shared_ptr<MultiTile>& other : mTiles)
            if (other != tile && other->waitingForDrawing && TileRectsMeet(tile->frame, other->frame)) covering = true;
        if (!covering) gone.push_back(tile);
    }
    deleteTiles(gone);
    return waiting;
}

// The reset number turns away a picture still on its way, and the cleared mark stops
// DisplayMarkedTiles, which works on a copy of the list, from requesting one.
void MultiTiledView::RemoveTile(const std::shared_ptr<MultiTile>& tile) {
    tile->current.store(0);
    tile->needsDisplay = false;
    auto at = std::find(mTiles.begin(), mTiles.end(), tile);
    if (at != mTiles.end()) mTiles.erase(at);
}

void MultiTiledView::deleteTiles(const std::vector<std::shared_ptr<MultiTile>>& tiles) {
    if (tiles.empty()) return;
    for (const std::shared_ptr<MultiTile>& tile : tiles) RemoveTile(tile);
    QueueRedraw();
}

void MultiTiledView::flushAllTiles(bool all) {
    std::vector<std::shared_ptr<MultiTile>> gone;
    if (all || !HasSuperview()) {
        gone = mTiles;
    } else {
        const TileRect visible = getVisibleBounds();
        // Without all, tiles survive if they have the current scale and are in view.
        for (const std::shared_ptr<MultiTile>& tile : mTiles)
            if (tile->scale != mCurrentTileScale || !TileRectsMeet(tile->frame, visible)) gone.push_back(tile);
    }
    deleteTiles(gone);
}

// Tiles out of view are dropped rather than redrawn; with an empty visible area that means the
// whole list.
void MultiTiledView::setNeedsDisplay() {
    if (!HasSuperview()) return;
    const TileRect visible = getVisibleBounds();
    std::vector<std::shared_ptr<MultiTile>> gone;
    for (const std::shared_ptr<MultiTile>& tile : mTiles) {
        if (TileRectsMeet(tile->frame, visible)) tile->setNeedsDisplay();
        else gone.push_back(tile);
    }
    deleteTiles(gone);
}

void MultiTiledView::setNeedsDisplayInRect(const TileRect& rect) {
    if (!HasSuperview()) return;
    // A tile's bitmap is drawn whole.
    for (const std::shared_ptr<MultiTile>& tile : mTiles)
        if (TileRectsMeet(tile->frame, rect)) tile->setNeedsDisplay();
}

bool MultiTiledView::intersectsTiles(const TileRect& rect) const {
    if (!HasSuperview()) return false;
    for (const std::shared_ptr<MultiTile>& tile : mTiles)
        if (TileRectsMeet(tile->frame, rect)) return true;
    return false;
}

// ---- the widget ----

namespace {

struct QxTiledWidget {
    // Has to come first, because GObject treats a pointer to the instance as a pointer to its
    // parent type.
    GtkWidget parent;
    GtkTiledView* view;
};
struct QxTiledWidgetClass {
    GtkWidgetClass parent;
};

GType QxTiledWidgetType();

void QxTiledWidgetSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    auto* self = reinterpret_cast<QxTiledWidget*>(widget);
    // The widget can outlive its view if others hold references; the view's destructor sets this
    // to null.
    if (self->view) self->view->Snapshot(snapshot);
}

// A pop-over over the view (its edit menu) is placed as the view is.
void QxTiledWidgetSizeAllocate(GtkWidget* widget, int, int, int) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_POPOVER(child)) gtk_popover_present(GTK_POPOVER(child));
}

void QxTiledWidgetClassInit(gpointer klass, gpointer) {
    GTK_WIDGET_CLASS(klass)->snapshot = QxTiledWidgetSnapshot;
    GTK_WIDGET_CLASS(klass)->size_allocate = QxTiledWidgetSizeAllocate;
}

GType QxTiledWidgetType() {
    // The static registers the type once, on first use; GObject refuses a second type of the same
    // name.
    static GType type = g_type_register_static_simple(GTK_TYPE_WIDGET, g_intern_static_string("QxTiledView"),
                                                      sizeof(QxTiledWidgetClass), QxTiledWidgetClassInit,
                                                      sizeof(QxTiledWidget), nullptr, GTypeFlags(0));
    return type;
}

}  // namespace

GtkTiledView::GtkTiledView(std::shared_ptr<TileSource> source, int tag, const char* name)
    : MultiTiledView(std::move(source), tag) {
    mWidget = GTK_WIDGET(g_object_new(QxTiledWidgetType(), nullptr));
    // Turns the floating reference into an owned one, so the widget survives being taken out of
    // its parent.
    g_object_ref_sink(mWidget);
    reinterpret_cast<QxTiledWidget*>(mWidget)->view = this;
    gtk_widget_set_name(mWidget, name);
    gtk_widget_set_overflow(mWidget, GTK_OVERFLOW_HIDDEN);
    // Keeps attached in step with the parent, since the drawing side cannot ask GTK from its own
    // thread.
    g_signal_connect(mWidget, "notify::parent", G_CALLBACK(+[](GObject* widget, GParamSpec*, gpointer self) {
                         static_cast<GtkTiledView*>(self)->source()->attached.store(
                             gtk_widget_get_parent(GTK_WIDGET(widget)) != nullptr);
                     }),
                     this);
}

// The idle callback and the signal handler both hold this pointer, so they go first; removing the
// widget from its parent would otherwise call the handler.
GtkTiledView::~GtkTiledView() {
    if (mDisplaySource) g_source_remove(mDisplaySource);
    g_signal_handlers_disconnect_by_data(mWidget, this);
    reinterpret_cast<QxTiledWidget*>(mWidget)->view = nullptr;
    if (GtkWidget* parent = gtk_widget_get_parent(mWidget); parent && GTK_IS_FIXED(parent))
        gtk_fixed_remove(GTK_FIXED(parent), mWidget);
    g_object_unref(mWidget);
}

// Just stores the mapping and repaints. New tiles for the area come from layoutTilesForScale,
// which has to be called separately.
void GtkTiledView::SetBounds(const TileRect& bounds, float viewScale) {
    if (bounds == mBounds && viewScale == mViewScale) return;
    mBounds = bounds;
    mViewScale = viewScale > 0 ? viewScale : 1.0f;
    gtk_widget_queue_draw(mWidget);
}

bool GtkTiledView::HasSuperview() const { return gtk_widget_get_parent(mWidget) != nullptr; }

float GtkTiledView::DeviceScale() const { return float(std::max(1, gtk_widget_get_scale_factor(mWidget))); }

// Converts widget pixels to content units. With bounds starting at 100 and viewScale 2, a widget
// at -40 that is 400 wide becomes x = 80, width 200. On false, out is left untouched.
bool GtkTiledView::RectOf(GtkWidget* other, TileRect& out) const {
    graphene_rect_t r;
    if (!other || !gtk_widget_compute_bounds(other, mWidget, &r)) return false;
    out = {mBounds.x + r.origin.x / mViewScale, mBounds.y + r.origin.y / mViewScale, r.size.width / mViewScale,
           r.size.height / mViewScale};
    return true;
}

// The same conversion from the container's coordinates, where mFrame is the view's place: with
// mFrame.x 50, bounds at 10 and viewScale 2, x = 250 becomes 110.
TileRect GtkTiledView::FromContainer(const TileRect& r) const {
    return {mBounds.x + (r.x - mFrame.x) / mViewScale, mBounds.y + (r.y - mFrame.y) / mViewScale,
            r.width / mViewScale, r.height / mViewScale};
}

// Uses the container's window function if one is set, else the parent's and root's bounds as GTK
// reports them. Less than one unit either way counts as nothing visible.
TileRect GtkTiledView::getVisibleBounds() const {
    if (mContainerWindow) {
        if (!HasSuperview()) return {};
        const TileRect visible = FromContainer(TileRectIntersection(mFrame, mContainerWindow()));
        if (visible.width < 1 || visible.height < 1) return {};
        return visible;
    }
    TileRect superview, window;
    if (!RectOf(gtk_widget_get_parent(mWidget), superview)) return {};
    TileRect visible = TileRectIntersection(superview, mBounds);
    if (!RectOf(GTK_WIDGET(gtk_widget_get_root(mWidget)), window)) return {};
    visible = TileRectIntersection(visible, window);
    if (visible.width < 1 || visible.height < 1) return {};
    return visible;
}

// Twice the window's size around the same centre: 0 to 400 becomes -200 to 600. Tiles in this
// margin are kept so that short scrolls find them ready.
TileRect GtkTiledView::getRetainableBounds() const {
    if (mContainerWindow) {
        const TileRect window = FromContainer(mContainerWindow());
        return {window.x - window.width / 2, window.y - window.height / 2, window.width * 2, window.height * 2};
    }
    TileRect window;
    GtkRoot* root = gtk_widget_get_root(mWidget);
    if (!RectOf(root ? GTK_WIDGET(root) : gtk_widget_get_parent(mWidget), window)) return {};
    return {window.x - window.width / 2, window.y - window.height / 2, window.width * 2, window.height * 2};
}

void GtkTiledView::QueueRedraw() { gtk_widget_queue_draw(mWidget); }

void GtkTiledView::ScheduleDisplay() {
    if (mDisplaySource) return;
    mDisplaySource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer self) -> gboolean {
        auto* me = static_cast<GtkTiledView*>(self);
        // Cleared before the display, so that a tile marked meanwhile can schedule another
        // callback and the destructor does not remove a source that has ended.
        me->mDisplaySource = 0;
        me->DisplayMarkedTiles();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

void GtkTiledView::Snapshot(GtkSnapshot* snapshot) {
    cairo_pattern_t* grid = nullptr;
    for (const std::shared_ptr<MultiTile>& tile : mTiles) {
        // Placed by the tile's own frame and the present view scale, so a picture made at another
        // zoom is stretched to its right place until replaced.
        const graphene_rect_t at = GRAPHENE_RECT_INIT(float((tile->frame.x - mBounds.x) * mViewScale),
                                                      float((tile->frame.y - mBounds.y) * mViewScale),
                                                      float(tile->frame.width * mViewScale),
                                                      float(tile->frame.height * mViewScale));
        if (tile->lastImage) {
            // A tile with neither picture nor grid, such as one just reused, paints nothing and
            // lets those beneath show.
            gtk_snapshot_append_texture(snapshot, tile->lastImage, &at);
        } else if (tile->showsGrid) {
            // Not drawn yet: the grid pattern.
            if (!grid) grid = GridColor();
            cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &at);
            cairo_set_source(cr, grid);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
    }
}

}  // namespace Quarn
