// The portal's scroll bar as a person uses it: the control on screen under the test's X
// server, the knob dragged and flicked and the arrow held by xdotool, the values it tells
// and their times read on GLib's monotonic clock (the clock its steps run on).
#include "Mobile/QXClient-iPhone/Classes/Drawing/ScrollBarControl.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/PortalView.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {
namespace {

using Platform::UI::RunPending;
using Platform::UI::RunUntil;

// The rows of a portal: all rows less the border (at least 1), never below the frame.
TEST(PortalContent, AllRowsLessTheBorderAndNeverBelowTheFrame) {
    const struct {
        long long rows;
        float rowHeight, border, frameHeight, height;
    } cases[] = {
        {20, 20, 1, 100, 399},  // a 300 × 100 frame
        {20, 20, 3, 100, 397},
        {20, 20, 0, 100, 399},   // no border still takes 1
        {20, 20, -1, 100, 399},  // a hairline likewise
        {2, 20, 1, 100, 100},    // fewer rows than the frame holds
        {0, 20, 1, 100, 100},
        {5, 20, 1, 100, 100},    // exactly full: 99 is below the frame
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortalContentHeight(c.rows, c.rowHeight, c.border, c.frameHeight), c.height)
            << c.rows << " rows, border " << c.border;
}

TEST(ScrollBarIncrement, AllZerosEqualsEveryIncrementOthersFieldByField) {
    const ScrollBarIncrement zero(0, 0, 0), step(30, 0.95f, 0.01f), same(30, 0.95f, 0.01f), other(28.5f, 0.95f, 0.01f);
    EXPECT_TRUE(zero.isEqual(step));
    EXPECT_TRUE(step.isEqual(zero));
    EXPECT_TRUE(step.isEqual(same));
    EXPECT_FALSE(step.isEqual(other));
    EXPECT_FALSE(ScrollBarIncrement(0, 0, 0.01f).isEqual(step)) << "only all three zero names every step";
}

// A bar whose large size has a 100-point track with a 20-point knob, arrows above and below
// it, at (100, 50) of its superview; the small size is a thin strip at its right edge.
class ScrollBarControlTest : public Platform::UI::UITest {
protected:
    static constexpr double kLeft = 100, kTop = 50;
    void SetUp() override {
        UITest::SetUp();
        if (IsSkipped()) return;
        mContainer = gtk_fixed_new();
        gtk_widget_set_size_request(mContainer, 400, 400);
        mBar = std::make_unique<ScrollBarControl>();
        ScrollBarLocations large, small;
        large.baseRect = {kLeft, kTop, 20, 140};
        large.topButRect = {0, 0, 20, 20};
        large.thumbRect = {0, 20, 20, 20};
        large.botButRect = {0, 120, 20, 20};
        large.maxThumbOffset = 80;
        small.baseRect = {kLeft + 14, kTop, 6, 140};
        small.topButRect = {0, 0, 6, 6};
        small.thumbRect = {0, 20, 6, 20};
        small.botButRect = {0, 134, 6, 6};
        small.maxThumbOffset = 80;
        // Images at the screen's density, as the drawing context makes them.
        const int density = int(MainDeviceScale());
        auto image = [density](int w, int h, double grey) {
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * density, h * density);
            cairo_t* cr = cairo_create(s);
            cairo_set_source_rgb(cr, grey, grey, grey);
            cairo_paint(cr);
            cairo_destroy(cr);
            return s;
        };
        cairo_surface_t* images[] = {image(20, 140, 0.8), image(20, 20, 0.3), image(6, 140, 0.8), image(6, 20, 0.3)};
        mBar->configureScrollBar(large, small, images[0], images[1], images[2], images[3], 1.0f);
        for (cairo_surface_t* s : images) cairo_surface_destroy(s);
        mBar->setAllowAnimation(true);
        mBar->scrollBarDidScroll = [this](ScrollBarControl& bar) {
            mTold.push_back(bar.scrollValue());
            // The step told now sets the next one as it returns: looked at before anything
            // else runs, the next step is the one it set.
            auto* sample = new std::pair<ScrollBarControlTest*, Sample>(this, {bar.toldValues().size() - 1, 0, 0});
            g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
                auto* p = static_cast<std::pair<ScrollBarControlTest*, Sample>*>(data);
                p->second.due = p->first->mBar->nextStepDue();
                p->second.seen = g_get_monotonic_time();
                p->first->mSamples.push_back(p->second);
                return G_SOURCE_REMOVE;
            }, sample, [](gpointer data) { delete static_cast<std::pair<ScrollBarControlTest*, Sample>*>(data); });
        };
        mBar->addToSuperview(mContainer, {0, 0}, 1.0f);
        Show(mContainer);
        RunUntil([this] { return gtk_widget_get_mapped(mBar->widget()); });
    }
    void TearDown() override {
        if (mBar) RunPending();
        mBar.reset();
        UITest::TearDown();
    }
    // Runs xdotool while the main loop answers; "X Y" pairs after "@" name a point of the
    // control's own coordinates in its large size (x 16 lies on the bar in either size), and
    // "POINTS N" a distance in points.
    void XDoTool(std::vector<std::string> args) {
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(mWindow), &sx, &sy);
        // xdotool counts the screen's pixels.
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(mWindow));
        std::vector<std::string> out{"xdotool"};
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "WINDOW") {
                out.push_back(std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(mWindow)))));
            } else if (args[i] == "@") {
                const graphene_point_t in =
                    GRAPHENE_POINT_INIT(float(kLeft + std::stod(args[i + 1])), float(kTop + std::stod(args[i + 2])));
                graphene_point_t at;
                ASSERT_TRUE(gtk_widget_compute_point(mContainer, GTK_WIDGET(mWindow), &in, &at));
                out.push_back(std::to_string(int(std::lround((at.x + sx) * scale))));
                out.push_back(std::to_string(int(std::lround((at.y + sy) * scale))));
                i += 2;
            } else if (args[i] == "POINTS") {
                out.push_back(std::to_string(int(std::lround(std::stod(args[i + 1]) * scale))));
                ++i;
            } else {
                out.push_back(args[i]);
            }
        }
        std::vector<char*> argv;
        for (std::string& a : out) argv.push_back(a.data());
        argv.push_back(nullptr);
        GPid pid;
        bool done = false;
        ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                                  nullptr));
        g_child_watch_add(pid, [](GPid p, int, gpointer d) { *static_cast<bool*>(d) = true, g_spawn_close_pid(p); }, &done);
        RunUntil([&] { return done; });
        RunPending();
    }
    // Waits (the main loop running) for the seconds.
    static void Wait(double seconds) {
        const gint64 end = g_get_monotonic_time() + gint64(seconds * 1e6);
        RunUntil([end] { return g_get_monotonic_time() >= end; }, 100000);
    }
    // Grows the bar by a touch on its background, lifted at once; the shrink is pending.
    void Grow() {
        XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "110", "click", "1"});
        ASSERT_TRUE(mBar->isLargeSize());
    }
    // Each value told: its place in the told values, the time the next step was due then
    // (0: none) and the time that was looked at.
    struct Sample {
        size_t told;
        gint64 due, seen;
    };
    // Steps come an interval apart: the step told at i set the next one due the interval
    // after it told (between its telling and the look at it), and the next told no sooner.
    void ExpectStepsApart(size_t from, size_t to, gint64 interval) {
        const auto& told = mBar->toldValues();
        for (size_t i = from; i < to; ++i) {
            SCOPED_TRACE("step told at " + std::to_string(i));
            auto sample = std::find_if(mSamples.begin(), mSamples.end(), [i](const Sample& s) { return s.told == i; });
            ASSERT_NE(sample, mSamples.end());
            ASSERT_NE(sample->due, 0);
            EXPECT_GE(sample->due, told[i].first + interval);
            EXPECT_LE(sample->due, sample->seen + interval);
            if (i + 1 < told.size()) {
                EXPECT_GE(told[i + 1].first, sample->due);
            }
        }
    }
    GtkWidget* mContainer = nullptr;
    std::unique_ptr<ScrollBarControl> mBar;
    std::vector<float> mTold;
    std::vector<Sample> mSamples;
};

TEST_F(ScrollBarControlTest, ValuesAreClampedAndTheKnobFollowsTheValue) {
    mBar->setScrollValue(500, 400);
    EXPECT_EQ(mBar->scrollValue(), 400);
    mBar->setScrollValue(-3, 400);
    EXPECT_EQ(mBar->scrollValue(), 0);
    mBar->setScrollValue(200, 400);
    // In the small size: the track from 20 to 120 with a 20-point knob.
    EXPECT_FALSE(mBar->isLargeSize());
    EXPECT_DOUBLE_EQ(mBar->knobFrame().y, 20 + 80 * 0.5);
    EXPECT_TRUE(mTold.empty()) << "setting the value tells nobody";
}

TEST_F(ScrollBarControlTest, AMaximumOfZeroHidesTheKnobAndDisablesTheArrows) {
    EXPECT_TRUE(mBar->knobHidden());
    mBar->setScrollValue(0, 250);
    EXPECT_FALSE(mBar->knobHidden());
    EXPECT_TRUE(mBar->buttonsEnabled());
    GtkWidget* knob = nullptr;
    for (GtkWidget* c = gtk_widget_get_first_child(mBar->widget()); c; c = gtk_widget_get_next_sibling(c))
        if (std::string(gtk_widget_get_name(c)) == "ScrollBarKnob") knob = c;
    ASSERT_NE(knob, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(knob));
    mBar->setScrollValue(0, 0);
    EXPECT_TRUE(mBar->knobHidden());
    EXPECT_FALSE(mBar->buttonsEnabled());
    EXPECT_FALSE(gtk_widget_get_visible(knob));
    // Nothing to scroll: a touch does not grow it, an arrow does not move it.
    XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "110", "click", "1"});
    EXPECT_FALSE(mBar->isLargeSize());
    EXPECT_EQ(mBar->scrollValue(), 0);
    EXPECT_TRUE(mTold.empty());
}

TEST_F(ScrollBarControlTest, DraggingTheKnobMovesTheValueWithTheFinger) {
    mBar->setScrollValue(0, 400);
    // Down on the knob (its centre, 30), dragged to 50 below the track's top and held still
    // before the lift: no coasting.
    XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "30", "mousedown", "1"});
    EXPECT_TRUE(mBar->isLargeSize());
    EXPECT_TRUE(mBar->dragging());
    EXPECT_NEAR(mBar->alpha(), 0.9, 1e-6);
    XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "70", "sleep", "0.1", "mouseup", "1"});
    EXPECT_FALSE(mBar->dragging());
    // The pointer lands on whole pixels of the screen: within a hundredth of a point.
    EXPECT_NEAR(mBar->knobFrame().y, 20 + 40, 0.01);
    EXPECT_NEAR(mBar->scrollValue(), 400 * 40 / 80.0f, 0.05);
    ASSERT_FALSE(mTold.empty());
    EXPECT_NEAR(mTold.back(), 200, 0.05);
    // Beyond the track's ends the knob stays at them.
    XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "70", "mousedown", "1", "mousemove", "--window", "WINDOW",
             "@", "16", "200", "sleep", "0.1", "mouseup", "1"});
    EXPECT_FLOAT_EQ(mBar->scrollValue(), 400);
    XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "110", "mousedown", "1", "mousemove", "--window", "WINDOW",
             "@", "16", "-40", "sleep", "0.1", "mouseup", "1"});
    EXPECT_FLOAT_EQ(mBar->scrollValue(), 0);
}

TEST_F(ScrollBarControlTest, AFlickCoastsSlowingByAFactorOfNineteenTwentiethsEveryHundredthOfASecond) {
    mBar->setScrollValue(0, 400);
    // Down on the knob, 10 points down in one move and lifted at once.
    XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "30", "mousedown", "1", "sleep", "0.05",
             "mousemove_relative", "--", "0", "POINTS", "10", "mouseup", "1"});
    ASSERT_TRUE(RunUntil([this] { return mBar->scrollValue() == 400; }, 5000)) << mBar->scrollValue();
    Wait(0.1);
    const auto& told = mBar->toldValues();
    ASSERT_GE(told.size(), 6u);
    // The drag told 50 (the knob 10 down of 80); the coast then steps 30, 28.5, 27.075 …
    size_t first = 0;
    while (first < told.size() && told[first].second != 50) ++first;
    ASSERT_LT(first + 5, told.size()) << "the drag's 50 comes first";
    float step = 30;
    for (size_t i = first + 1; i < told.size(); ++i) {
        const float expected = std::min(400.0f, told[i - 1].second + step);
        EXPECT_NEAR(told[i].second, expected, 0.01) << "step " << i - first;
        step *= 0.95f;
    }
    // A hundredth of a second between the steps.
    ExpectStepsApart(first + 1, told.size(), 10000);
    EXPECT_EQ(told.back().second, 400) << "it stops at the end of the track";
    const size_t count = told.size();
    Wait(0.1);
    EXPECT_EQ(mBar->toldValues().size(), count) << "no steps after the end";
}

TEST_F(ScrollBarControlTest, TheHeldDownArrowAddsItsSpeedEveryHundredthOfASecondUpToTheMaximum) {
    mBar->setScrollValue(0, 39);
    // The arrows work in the large size.
    Grow();
    const gint64 start = g_get_monotonic_time();
    // Held until it reaches the maximum and a while after.
    XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "130", "mousedown", "1"});
    ASSERT_TRUE(RunUntil([this] { return mBar->scrollValue() == 39; }));
    Wait(0.1);
    XDoTool({"mouseup", "1"});
    ASSERT_TRUE(RunUntil([this] { return mBar->nextStepDue() == 0; })) << "the release ends the movement";
    const auto& told = mBar->toldValues();
    ASSERT_EQ(told.size(), 25u) << "1.6 at a time to 38.4, then the maximum";
    for (size_t i = 0; i + 1 < told.size(); ++i) EXPECT_NEAR(told[i].second, 1.6 * double(i + 1), 1e-3) << i;
    EXPECT_EQ(told.back().second, 39);
    // Every hundredth of a second; never sooner than the 24 gaps allow.
    ExpectStepsApart(0, told.size(), 10000);
    EXPECT_GE(told.back().first - told.front().first, 24 * 10000);
    EXPECT_GT(told.front().first, start);
    // The up arrow goes back the other way, 1.6 a step, and stops when let go.
    XDoTool({"mousemove", "--window", "WINDOW", "@", "16", "10", "mousedown", "1"});
    ASSERT_TRUE(RunUntil([this] { return mBar->scrollValue() <= 39 - 1.6f * 3; }));
    XDoTool({"mouseup", "1"});
    ASSERT_TRUE(RunUntil([this] { return mBar->nextStepDue() == 0; })) << "the release ends the movement";
    const float after = mBar->scrollValue();
    ASSERT_GT(told.size(), 28u);
    for (size_t i = 25; i < told.size(); ++i)
        EXPECT_NEAR(told[i].second, std::max(0.0, 39 - 1.6 * double(i - 24)), 1e-3) << i;
    Wait(0.1);
    EXPECT_EQ(mBar->scrollValue(), after) << "the movement ends with the release";
}

TEST_F(ScrollBarControlTest, TouchesInQuickSuccessionKeepItLargeUntilThreeSecondsAfterTheLast) {
    mBar->setScrollValue(100, 400);
    ASSERT_FALSE(mBar->isLargeSize());
    // Each lift sets the shrink 3 seconds after it, in place of the one set before: due
    // between 3 seconds after the touch began and 3 seconds after the lift was seen.
    gint64 due = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("touch " + std::to_string(i + 1));
        const gint64 touched = g_get_monotonic_time();
        Grow();
        ASSERT_TRUE(RunUntil([&] { return mBar->shrinkDue() >= touched + 3000000; }));
        const gint64 seen = g_get_monotonic_time();
        due = mBar->shrinkDue();
        EXPECT_LE(due, seen + 3000000);
        Wait(0.8);
        // Large as long as the shrink is not due.
        const bool large = mBar->isLargeSize();
        if (g_get_monotonic_time() < due) {
            EXPECT_TRUE(large);
        }
    }
    ASSERT_TRUE(RunUntil([this] { return !mBar->isLargeSize(); }, 100000));
    EXPECT_GE(g_get_monotonic_time(), due) << "not before 3 seconds after the last lift";
    EXPECT_NEAR(mBar->alpha(), 1.0, 1e-6);
    EXPECT_TRUE(mBar->hasSuperview()) << "it stays unless asked to go";
    // Asked to go, it leaves its superview as it shrinks.
    mBar->setShouldAutoDismiss(true);
    Grow();
    ASSERT_TRUE(RunUntil([this] { return !mBar->hasSuperview(); }, 100000));
}

}  // namespace
}  // namespace Quarn
