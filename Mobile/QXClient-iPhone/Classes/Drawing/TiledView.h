#pragma once
// Views far larger than the screen, shown as a grid of tiles that exist only where the view
// can be seen or soon will be. A tile's bitmap is rendered on the engine thread (drawing
// reads the window model, which is the engine thread's) and shown by the main thread.
//
// Threads: views and tiles are the main thread's. A render request carries copies of what
// the engine thread needs (the cell, the scales, the part and window it shows, the tile's
// generation) and a reference to the view's drawing source, never to a widget; each
// request is answered on the main thread, drawn or skipped, where the generation decides
// whether the picture is shown. The queue's own lock guards only the queue.

#include <cairo.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace Quarn {

using TileRect = Platform::UI::Rect;
using TilePoint = Platform::UI::Point;

// Tile sizes in render-scale units: a tile covers gTileWidth / s view points at scale s.
extern float gTileWidth;
extern float gTileHeight;
extern float gTileHeightNarrow;
// While set, tiles marked for redisplay are not asked for again (set while a window changes).
extern std::atomic<bool> gIgnoreNeedsDisplay;

// Rectangles that meet share some area: a shared edge is not enough.
bool TileRectsMeet(const TileRect& a, const TileRect& b);
TileRect TileRectIntersection(const TileRect& a, const TileRect& b);
bool TileRectIsEmpty(const TileRect& r);

class MultiTiledView;
struct DrawTileMsg;

// What a view's requests draw with: shared by the view and its requests, read by the engine
// thread. The view keeps its scale and its being in a tree here, as atomics, so that a
// render superseded by a zoom or a removal is skipped without reading the view.
class TileSource {
public:
    virtual ~TileSource() = default;
    // Draws the content of the request's cell (view coordinates) into the context, whose
    // user space is the view's (engine thread).
    virtual void DrawContent(const DrawTileMsg& msg, cairo_t* context) = 0;
    std::atomic<float> currentTileScale{1.0f};
    std::atomic<bool> attached{false};
};

// One tile: a cell of the view's grid and the last bitmap shown in it.
struct MultiTile : std::enable_shared_from_this<MultiTile> {
    TileRect frame;  // the cell, in the view's coordinates
    float scale = 1;
    float deviceScale = 1;
    int32_t lastTimeVisible = 0;
    bool waitingForDrawing = false;
    bool needsDisplay = false;
    // Laid out new, it shows the grid until its first bitmap; reused, it shows nothing.
    bool showsGrid = true;
    // The generation: one more at each render request, 0 once deleted. Read by the engine
    // thread to skip superseded requests early; the main thread's test decides.
    std::atomic<int32_t> current{0};
    MultiTiledView* owningView = nullptr;  // null once the view let it go
    GdkTexture* lastImage = nullptr;       // owned

    MultiTile() = default;
    MultiTile(const MultiTile&) = delete;
    MultiTile& operator=(const MultiTile&) = delete;
    ~MultiTile();
    void SetLastImage(GdkTexture* image);  // takes a reference of its own
    // Marks the tile for a render at the view's next display pass (nothing while redisplay
    // is ignored).
    void setNeedsDisplay();
    // Shows the last bitmap at once and asks for a new one (main thread).
    void display();
};

// One request to render a tile.
struct DrawTileMsg {
    int32_t current = 0;
    TileRect cell;
    float scale = 1;
    float deviceScale = 1;
    int partType = 0;
    uint32_t windowID = 0;
    std::shared_ptr<MultiTile> tile;
    std::shared_ptr<TileSource> source;
    cairo_surface_t* image = nullptr;  // owned; null until drawn

    DrawTileMsg() = default;
    DrawTileMsg(const DrawTileMsg&) = delete;
    DrawTileMsg& operator=(const DrawTileMsg&) = delete;
    ~DrawTileMsg();
};

// The one queue of the process: requests in arrival order, drained on the engine thread.
class DrawTileMsgQueue {
public:
    static DrawTileMsgQueue& Shared();

    // Any thread (the main thread in practice): appends and asks for a drain.
    void addMsgToQueue(std::shared_ptr<DrawTileMsg> msg);
    // Engine thread (or a thread pumping on its behalf): renders every request queued,
    // strictly in order. Never nested; nothing while imaging is paused.
    void processTileQueue();
    size_t Count() const;

    // How a drain is asked of the engine thread and how an answer reaches the main thread;
    // the application sets them, tests may drive both by hand. Unset, nothing is posted.
    std::function<void()> postDrain;
    std::function<void(std::function<void()>)> postMain;

private:
    void DrawInBackground(std::shared_ptr<DrawTileMsg> msg);
    mutable std::mutex mLock;
    std::deque<std::shared_ptr<DrawTileMsg>> mQueue;
    std::atomic<bool> mProcessing{false};
};

// Shows the result of a request (main thread): the bitmap when the generation still holds.
void DrawTileInForeground(const std::shared_ptr<DrawTileMsg>& msg);

// The tiled view: the grid, its tiles and their requests (main thread). Geometry comes
// from the platform through the virtual calls, so the grid's rules can be exercised alone.
class MultiTiledView {
public:
    MultiTiledView(std::shared_ptr<TileSource> source, int tag);
    virtual ~MultiTiledView();
    MultiTiledView(const MultiTiledView&) = delete;
    MultiTiledView& operator=(const MultiTiledView&) = delete;

    // Pauses or resumes rendering; resuming drains the queue on the calling thread.
    static void setPauseImaging(bool pause);
    static void setIgnoreNeedsDisplay(bool ignore) { gIgnoreNeedsDisplay.store(ignore); }
    static int32_t memoryUsedPerTile() { return int32_t(gTileWidth * gTileHeight * 4); }
    static int32_t memoryUsedPerNarrowTile() { return int32_t(gTileWidth * gTileHeightNarrow * 4); }
    // The clock of the tiles' ages, in whole seconds; tests may set their own.
    static std::function<int32_t()> sClock;

    float currentTileScale() const { return mCurrentTileScale; }
    void setCurrentTileScale(float scale);
    TilePoint originOffset() const { return mOriginOffset; }
    void setOriginOffset(TilePoint origin) { mOriginOffset = origin; }
    int tag() const { return mTag; }
    const std::shared_ptr<TileSource>& source() const { return mSource; }

    void layoutTilesForScale(float scale);
    bool cleanUpTilesForScale(float scale);
    void flushAllTiles(bool all);
    void handleMemoryWarning() { flushAllTiles(false); }
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const TileRect& rect);
    bool intersectsTiles(const TileRect& rect) const;
    virtual TileRect getVisibleBounds() const = 0;
    virtual TileRect getRetainableBounds() const = 0;
    std::shared_ptr<MultiTile> checkTileAtRect(const TileRect& cell, const TileRect& retainable, int32_t time);
    void deleteTiles(const std::vector<std::shared_ptr<MultiTile>>& tiles);

    // Bottom first: a tile later in the list is drawn above the ones before it.
    const std::vector<std::shared_ptr<MultiTile>>& tiles() const { return mTiles; }
    // Sends the requests of the tiles marked for display, bottom first.
    void DisplayMarkedTiles();
    // A request's copies of what the view shows (main thread).
    virtual int RequestPartType() const { return 0; }
    virtual uint32_t RequestWindowID() const { return 0; }
    // The platform redraws the view (a tile's picture changed) or runs a display pass soon.
    virtual void QueueRedraw() {}
    virtual void ScheduleDisplay() {}
    virtual bool HasSuperview() const = 0;
    virtual float DeviceScale() const { return 1.0f; }

protected:
    void RemoveTile(const std::shared_ptr<MultiTile>& tile);
    std::shared_ptr<TileSource> mSource;
    std::vector<std::shared_ptr<MultiTile>> mTiles;
    float mCurrentTileScale = 1.0f;
    TilePoint mOriginOffset;
    int mTag = 0;
};

// The tiled view as a GTK widget: its snapshot puts each tile's texture at its cell, in list
// order. The view's own coordinates are points of its content from the bounds' origin,
// shown at the view scale (the container's zoom).
class GtkTiledView : public MultiTiledView {
public:
    GtkTiledView(std::shared_ptr<TileSource> source, int tag, const char* name);
    ~GtkTiledView() override;
    GtkWidget* widget() const { return mWidget; }

    // The view's bounds in its own coordinates and the scale they are shown at; its frame
    // in its container's coordinates.
    void SetBounds(const TileRect& bounds, float viewScale);
    void SetFrameInContainer(const TileRect& frame) { mFrame = frame; }
    const TileRect& frameInContainer() const { return mFrame; }
    // The part of the container that shows through its window (a scroll view's visible
    // area), in the container's coordinates. Unset, the widget tree's geometry is used.
    void SetContainerWindow(std::function<TileRect()> window) { mContainerWindow = std::move(window); }
    const TileRect& bounds() const { return mBounds; }
    float viewScale() const { return mViewScale; }

    TileRect getVisibleBounds() const override;
    TileRect getRetainableBounds() const override;
    bool HasSuperview() const override;
    float DeviceScale() const override;
    void QueueRedraw() override;
    void ScheduleDisplay() override;
    // The widget's snapshot (called by GTK).
    virtual void Snapshot(GtkSnapshot* snapshot);

private:
    // The rectangle of the other widget, in this view's coordinates; false if unknown.
    bool RectOf(GtkWidget* other, TileRect& out) const;
    // From the container's coordinates to the view's.
    TileRect FromContainer(const TileRect& r) const;
    GtkWidget* mWidget = nullptr;
    TileRect mBounds;
    TileRect mFrame;
    std::function<TileRect()> mContainerWindow;
    float mViewScale = 1.0f;
    guint mDisplaySource = 0;
};

}  // namespace Quarn
