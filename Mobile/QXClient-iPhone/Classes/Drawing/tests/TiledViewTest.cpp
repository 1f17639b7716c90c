// The tile grid and the tile queue on a real GTK tiled view in a container, with the
// container's visible window given by the test, the queue's two hops run by hand (or by a
// second thread standing for the engine thread) and the drawing recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/TiledView.h"
#include "Platform/UI/Application.h"

namespace Quarn {
namespace {

// Paints each cell one colour and remembers the cells in the order drawn.
class RecordingSource : public TileSource {
public:
    void DrawContent(const DrawTileMsg& msg, cairo_t* cr) override {
        {
            std::scoped_lock hold(mLock);
            drawn.push_back(msg.cell);
        }
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        cairo_rectangle(cr, msg.cell.x, msg.cell.y, msg.cell.width, msg.cell.height);
        cairo_fill(cr);
    }
    std::vector<TileRect> Drawn() {
        std::scoped_lock hold(mLock);
        return drawn;
    }
    std::mutex mLock;
    std::vector<TileRect> drawn;
};

class TiledViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::UI::InitializeUI()) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mSavedIgnore = gIgnoreNeedsDisplay.exchange(false);
        DrawTileMsgQueue& queue = DrawTileMsgQueue::Shared();
        mSavedDrain = queue.postDrain;
        mSavedMain = queue.postMain;
        queue.postDrain = nullptr;
        queue.postMain = [this](std::function<void()> call) {
            std::scoped_lock hold(mAnswersLock);
            mAnswers.push_back(std::move(call));
        };
        MultiTiledView::sClock = [this] { return mNow; };
        mFixed = gtk_fixed_new();
        g_object_ref_sink(mFixed);
    }
    void TearDown() override {
        if (!mFixed) return;
        mViews.clear();
        RunAnswers();
        g_object_unref(mFixed);
        DrawTileMsgQueue& queue = DrawTileMsgQueue::Shared();
        queue.processTileQueue();
        queue.postDrain = mSavedDrain;
        queue.postMain = mSavedMain;
        gIgnoreNeedsDisplay.store(mSavedIgnore);
        gNotActive.store(false);
        gPauseImaging.store(false);
        MultiTiledView::sClock = [] { return int32_t(std::time(nullptr)); };
    }
    // A view of the size (points) at the origin of the container, shown at scale 1, whose
    // window shows the rectangle of the container given.
    GtkTiledView& MakeView(double width, double height, TileRect window, int tag = 0, TilePoint origin = {-4, 0}) {
        mWindow = window;
        auto source = std::make_shared<RecordingSource>();
        mSource = source.get();
        mViews.push_back(std::make_unique<GtkTiledView>(source, tag, "TiledView"));
        GtkTiledView& view = *mViews.back();
        view.setOriginOffset(origin);
        view.SetContainerWindow([this] { return mWindow; });
        view.SetFrameInContainer({0, 0, width, height});
        view.SetBounds({0, 0, width, height}, 1);
        gtk_fixed_put(GTK_FIXED(mFixed), view.widget(), 0, 0);
        return view;
    }
    // The main thread's display pass, then the engine thread's drain, then the answers.
    void DisplayDrainAnswer(GtkTiledView& view) {
        view.DisplayMarkedTiles();
        DrawTileMsgQueue::Shared().processTileQueue();
        RunAnswers();
    }
    void RunAnswers() {
        std::vector<std::function<void()>> calls;
        {
            std::scoped_lock hold(mAnswersLock);
            calls.swap(mAnswers);
        }
        for (auto& call : calls) call();
    }
    static std::vector<TileRect> Cells(const MultiTiledView& view) {
        std::vector<TileRect> cells;
        for (const auto& tile : view.tiles()) cells.push_back(tile->frame);
        return cells;
    }

    GtkWidget* mFixed = nullptr;
    TileRect mWindow;
    int32_t mNow = 1000;
    RecordingSource* mSource = nullptr;
    std::vector<std::unique_ptr<GtkTiledView>> mViews;
    std::mutex mAnswersLock;
    std::vector<std::function<void()>> mAnswers;
    bool mSavedIgnore = true;
    std::function<void()> mSavedDrain;
    std::function<void(std::function<void()>)> mSavedMain;
};

TEST_F(TiledViewTest, TheGridStartsAtTheCellOfTheBottomRightCornerAndCoversTheVisibleArea) {
    // Cells bottom first in the view's list: the walk made them from the bottom right, each
    // put behind the ones before.
    struct Case {
        const char* what;
        TileRect window;
        float scale;
        int tag;
        std::vector<TileRect> cells;  // in the view's list, bottom first
    } cases[] = {
        {"one cell at the top left", {0, 0, 320, 460}, 1, 0, {{-4, 0, 512, 512}}},
        {"the strip to 510", {0, 0, 510, 460}, 1, 0, {{-4, 0, 512, 512}, {508, 0, 512, 512}}},
        {"scale 3: 171-point cells", {0, 0, 320, 100}, 3, 0, {{-4, 0, 171, 171}, {167, 0, 171, 171}}},
        {"scale 1.5: 342-point cells", {0, 0, 320, 460}, 1.5f, 0, {{-4, 0, 342, 342}, {-4, 342, 342, 342}}},
        {"narrow at 2: 256 by 64", {0, 0, 200, 100}, 2, 1, {{-4, 0, 256, 64}, {-4, 64, 256, 64}}},
        {"scrolled: rows from the bottom", {0, 600, 320, 460}, 1, 0, {{-4, 512, 512, 512}, {-4, 1024, 512, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GtkTiledView& view = MakeView(2000, 3000, c.window, c.tag);
        view.layoutTilesForScale(c.scale);
        EXPECT_EQ(Cells(view), c.cells);
        for (const auto& tile : view.tiles()) {
            EXPECT_EQ(tile->scale, c.scale);
            EXPECT_TRUE(tile->needsDisplay);
            EXPECT_EQ(tile->lastTimeVisible, mNow);
        }
        // Laid out again: no second tile for a cell.
        view.layoutTilesForScale(c.scale);
        EXPECT_EQ(Cells(view), c.cells);
        gtk_fixed_remove(GTK_FIXED(mFixed), view.widget());
    }
}

TEST_F(TiledViewTest, AnAreaUnderAPointOrAViewOutOfTheTreeGetsNoTiles) {
    GtkTiledView& view = MakeView(2000, 3000, {0, 0, 0.5, 400});
    view.layoutTilesForScale(1);
    EXPECT_TRUE(view.tiles().empty());
    mWindow = {0, 0, 320, 460};
    gtk_fixed_remove(GTK_FIXED(mFixed), view.widget());
    view.layoutTilesForScale(1);
    EXPECT_TRUE(view.tiles().empty());
    EXPECT_FALSE(view.cleanUpTilesForScale(1));
    EXPECT_FALSE(view.intersectsTiles({0, 0, 100, 100}));
}

TEST_F(TiledViewTest, ATileShownTwiceBeforeTheEngineComesIsDrawnOnceWithTheLastGeneration) {
    GtkTiledView& view = MakeView(2000, 3000, {0, 0, 320, 460});
    view.layoutTilesForScale(1);
    ASSERT_EQ(view.tiles().size(), 1u);
    const std::shared_ptr<MultiTile> tile = view.tiles()[0];
    tile->display();
    tile->display();
    EXPECT_EQ(tile->current.load(), 2);
    EXPECT_TRUE(tile->waitingForDrawing);
    EXPECT_EQ(DrawTileMsgQueue::Shared().Count(), 2u);
    DrawTileMsgQueue::Shared().processTileQueue();
    EXPECT_EQ(mSource->Drawn().size(), 1u);  // the first was superseded
    EXPECT_EQ(mAnswers.size(), 2u);          // both are answered
    RunAnswers();
    EXPECT_FALSE(tile->waitingForDrawing);
    ASSERT_NE(tile->lastImage, nullptr);
    // 512 points at scale 1, in the screen's pixels.
    const int density = int(view.DeviceScale());
    EXPECT_EQ(tile->deviceScale, float(density));
    EXPECT_EQ(gdk_texture_get_width(tile->lastImage), 512 * density);
    EXPECT_EQ(gdk_texture_get_height(tile->lastImage), 512 * density);
}

TEST_F(TiledViewTest, ADeletedTilesRequestIsSkippedAndTheTileGoesWithIt) {
    GtkTiledView& view = MakeView(2000, 3000, {0, 0, 320, 460});
    view.layoutTilesForScale(1);
    view.DisplayMarkedTiles();
    std::weak_ptr<MultiTile> tile = view.tiles()[0];
    view.flushAllTiles(true);
    EXPECT_TRUE(view.tiles().empty());
    EXPECT_FALSE(tile.expired());  // the queue holds it
    DrawTileMsgQueue::Shared().processTileQueue();
    EXPECT_TRUE(mSource->Drawn().empty());
    RunAnswers();
    EXPECT_TRUE(tile.expired());
}

TEST_F(TiledViewTest, AfterAZoomTheOldTilesStayOnTopUntilTheNewOnesUnderThemAreDrawn) {
    GtkTiledView& view = MakeView(2000, 3000, {0, 0, 320, 460});
    view.layoutTilesForScale(1);
    DisplayDrainAnswer(view);
    ASSERT_EQ(view.tiles().size(), 1u);
    const std::shared_ptr<MultiTile> old = view.tiles()[0];
    EXPECT_FALSE(view.cleanUpTilesForScale(1));

    // Scale 2: a new grid of 256-point cells, behind the old tile.
    EXPECT_TRUE(view.cleanUpTilesForScale(2));
    EXPECT_EQ(view.currentTileScale(), 2.0f);
    ASSERT_EQ(view.tiles().size(), 5u);
    EXPECT_EQ(view.tiles().back(), old);
    EXPECT_EQ(Cells(view), (std::vector<TileRect>{{-4, 0, 256, 256},
                                                  {252, 0, 256, 256},
                                                  {-4, 256, 256, 256},
                                                  {252, 256, 256, 256},
                                                  {-4, 0, 512, 512}}));
    view.DisplayMarkedTiles();
    // Waiting: the old one stays.
    EXPECT_TRUE(view.cleanUpTilesForScale(2));
    EXPECT_EQ(view.tiles().back(), old);
    // The old tile's request of scale 1 would be skipped; the new ones are drawn at 2.
    DrawTileMsgQueue::Shared().processTileQueue();
    RunAnswers();
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_NE(view.tiles()[i]->lastImage, nullptr);
        // 256 points at 2, in the screen's pixels.
        EXPECT_EQ(gdk_texture_get_width(view.tiles()[i]->lastImage), 512 * int(view.DeviceScale()));
    }
    EXPECT_FALSE(view.cleanUpTilesForScale(2));
    EXPECT_EQ(view.tiles().size(), 4u);
    EXPECT_EQ(old->current.load(), 0);
}

TEST_F(TiledViewTest, AnOldScalesRequestIsSkipped) {
    GtkTiledView& view = MakeView(2000, 3000, {0, 0, 320, 460});
    view.layoutTilesForScale(1);
    view.DisplayMarkedTiles();
    view.setCurrentTileScale(2);
    DrawTileMsgQueue::Shared().processTileQueue();
    RunAnswers();
    EXPECT_TRUE(mSource->Drawn().empty());
    EXPECT_FALSE(view.tiles()[0]->waitingForDrawing);
    EXPECT_EQ(view.tiles()[0]->lastImage, nullptr);
}

TEST_F(TiledViewTest, PausedRequestsWaitAndAreDrawnInArrivalOrderOnResume) {
    GtkTiledView& view = MakeView(2000, 3000, {0, 0, 1000, 460});
    view.layoutTilesForScale(1);
    ASSERT_EQ(view.tiles().size(), 2u);
    MultiTiledView::setPauseImaging(true);
    view.DisplayMarkedTiles();
    view.tiles()[1]->display();
    DrawTileMsgQueue::Shared().processTileQueue();
    EXPECT_TRUE(mSource->Drawn().empty());
    EXPECT_EQ(DrawTileMsgQueue::Shared().Count(), 3u);
    MultiTiledView::setPauseImaging(false);
    EXPECT_EQ(DrawTileMsgQueue::Shared().Count(), 0u);
    // Bottom tile first (the display pass goes bottom first), then the top one's last request.
    EXPECT_EQ(mSource->Drawn(), (std::vector<TileRect>{{-4, 0, 512, 512}, {508, 0, 512, 512}}));
    RunAnswers();
    for (const auto& tile : view.tiles()) EXPECT_NE(tile->lastImage, nullptr);
}

TEST_F(TiledViewTest, WhileInactiveRequestsAreDroppedAndNothingWaits) {
    GtkTiledView& view = MakeView(2000, 3000, {0, 0, 320, 460});
    view.layoutTilesForScale(1);
    gNotActive.store(true);
    DisplayDrainAnswer(view);
    gNotActive.store(false);
    EXPECT_TRUE(mSource->Drawn().empty());
    EXPECT_FALSE(view.tiles()[0]->waitingForDrawing);
    EXPECT_FALSE(view.cleanUpTilesForScale(1));
    // Not asked again by itself; a redisplay draws it.
    DrawTileMsgQueue::Shared().processTileQueue();
    EXPECT_TRUE(mSource->Drawn().empty());
    view.setNeedsDisplay();
    DisplayDrainAnswer(view);
    EXPECT_EQ(mSource->Drawn().size(), 1u);
}

TEST_F(TiledViewTest, FlushesKeepOnlyWhatTheyShould) {
    GtkTiledView& view = MakeView(2000, 3000, {0, 0, 320, 1000});
    view.layoutTilesForScale(1);
    ASSERT_EQ(view.tiles().size(), 2u);
    // Scrolled so that only the lower cell shows: a memory warning keeps that one.
    mWindow = {0, 600, 320, 460};
    view.handleMemoryWarning();
    EXPECT_EQ(Cells(view), (std::vector<TileRect>{{-4, 512, 512, 512}}));
    view.layoutTilesForScale(1);
    EXPECT_EQ(view.tiles().size(), 2u);
    view.setCurrentTileScale(2);
    view.flushAllTiles(false);  // none is of the current scale
    EXPECT_TRUE(view.tiles().empty());
    view.layoutTilesForScale(1);
    view.flushAllTiles(true);
    EXPECT_TRUE(view.tiles().empty());
}

TEST_F(TiledViewTest, RedisplayMarksWhatMeetsAndOutOfReachTilesAreReusedOldestFirst) {
    GtkTiledView& view = MakeView(2000, 5000, {0, 0, 1000, 460});
    view.layoutTilesForScale(1);
    DisplayDrainAnswer(view);
    ASSERT_EQ(view.tiles().size(), 2u);
    view.setNeedsDisplayInRect({600, 10, 5, 5});
    EXPECT_EQ(std::count_if(view.tiles().begin(), view.tiles().end(), [](const auto& t) { return t->needsDisplay; }),
              1);
    EXPECT_TRUE(view.intersectsTiles({600, 10, 5, 5}));
    EXPECT_FALSE(view.intersectsTiles({0, 600, 5, 5}));
    view.DisplayMarkedTiles();
    DrawTileMsgQueue::Shared().processTileQueue();
    RunAnswers();
    // Far down: the two tiles lie outside the retainable area (the window's, twice as
    // large) and are taken over, contents cleared, by the new cells.
    const std::vector<MultiTile*> before{view.tiles()[0].get(), view.tiles()[1].get()};
    mNow += 10;
    mWindow = {0, 3000, 1000, 460};
    view.layoutTilesForScale(1);
    ASSERT_EQ(view.tiles().size(), 4u);
    int reused = 0;
    for (const auto& tile : view.tiles()) {
        const bool old = std::find(before.begin(), before.end(), tile.get()) != before.end();
        reused += old;
        EXPECT_EQ(tile->lastImage, nullptr);
        EXPECT_EQ(tile->showsGrid, !old);  // a new tile shows the grid, a reused one nothing
        EXPECT_GE(tile->frame.y, 2560);
        // The first cells of the walk (the bottom row) took the old tiles.
        if (old) {
            EXPECT_EQ(tile->frame.y, 3072);
        }
    }
    EXPECT_EQ(reused, 2);
}

// The engine thread drains while the main thread lays out, redisplays, zooms and flushes:
// every request is answered, the answers find the tiles whole (a run for ThreadSanitizer).
TEST_F(TiledViewTest, TheEngineThreadDrawsWhileTheMainThreadMovesTheGrid) {
    GtkTiledView& view = MakeView(4000, 40000, {0, 0, 1000, 800});
    std::atomic<bool> stop{false};
    std::atomic<int> drains{0};
    std::thread engine([&] {
        while (!stop.load()) {
            DrawTileMsgQueue::Shared().processTileQueue();
            ++drains;
            std::this_thread::yield();
        }
    });
    const float scales[] = {1, 2, 1.5f, 1};
    for (int step = 0; step < 120; ++step) {
        mWindow = {double(step % 7) * 50, double(step) * 300, 1000, 800};
        view.cleanUpTilesForScale(scales[(step / 30) % 4]);
        view.layoutTilesForScale(view.currentTileScale());
        if (step % 10 == 0) view.setNeedsDisplay();
        if (step % 25 == 0) view.handleMemoryWarning();
        view.DisplayMarkedTiles();
        RunAnswers();
    }
    stop.store(true);
    engine.join();
    DrawTileMsgQueue::Shared().processTileQueue();
    RunAnswers();
    EXPECT_EQ(DrawTileMsgQueue::Shared().Count(), 0u);
    for (const auto& tile : view.tiles()) EXPECT_FALSE(tile->waitingForDrawing);
    EXPECT_GT(mSource->Drawn().size(), 0u);
}

}  // namespace
}  // namespace Quarn
