// The toolbar's pop-up menus: command lists into sections, where the balloon goes for each
// button, its size, and the balloon as drawn (pictures within a stated tolerance).
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Menus/ToolbarPopupMenu.h"
#include "Platform/UI/BalloonMenu.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {
namespace {

using Platform::UI::BalloonMenu;
using Platform::UI::BalloonRow;

// Pins the list format: 0 ends a list, -1 starts a new section, and other numbers are carried
// through in order. There is always one section more than there are dividers read, so an empty
// list still gives one empty section and callers never get an empty result.
TEST(ToolbarPopupMenu, CommandListsSplitIntoSectionsAtEveryDivider) {
    using Sections = std::vector<std::vector<int>>;
    struct Case {
        std::vector<int> list;
        Sections sections;
    };
    // In {1, -1, -1, 2, 0} the first -1 closes {1}, the second closes an empty section, and the 0
    // closes {2}. A list may also simply run out, as {1, 2, -1} does, and its last section still
    // counts.
    const Case cases[] = {
        {{1, 2, 0}, {{1, 2}}},
        {{0}, {{}}},
        {{}, {{}}},
        {{-1, 1, 0}, {{}, {1}}},  // a divider first: an empty first section
        {{1, -1, -1, 2, 0}, {{1}, {}, {2}}},
        {{1, 0, 2, -1, 3}, {{1}}},  // nothing after the end
        {{1, 2, -1}, {{1, 2}, {}}},
        {{50157, 50161, 50158, 50159, -1, 55819, 0}, {{50157, 50161, 50158, 50159}, {55819}}},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandSections(c.list), c.sections);
}

// The width is halved to get a centre: 275 / 2 = 137.5, so tag 114 has its right edge on the
// toolbar's, at 320, and tag 116 has its left edge at 0. Tags 117 and 112 move centre and start by
// the same 50 towards the middle, for example 182.5 and 310 to 132.5 and 260.
TEST(ToolbarPopupMenu, TheBalloonGoesOverItsButtonAsTheTableSays) {
    struct Case {
        int tag;
        double centre, start;
        bool right;
    };
    // A balloon 275 wide over a toolbar 320 wide.
    const Case cases[] = {
        {114, 320 - 137.5, 310, true},
        {117, 320 - 137.5 - 50, 260, true},
        {112, 137.5 + 50, 60, false},
        {116, 137.5, 10, false},
        {110, 137.5, 10, false},
    };
    for (const Case& c : cases) {
        const PopupPlacement at = PlaceToolbarPopup(c.tag, 275, 320);
        EXPECT_DOUBLE_EQ(at.centreX, c.centre) << c.tag;
        EXPECT_DOUBLE_EQ(at.startX, c.start) << c.tag;
        EXPECT_EQ(at.rightSided, c.right) << c.tag;
    }
}

TEST(ToolbarPopupMenu, TheBalloonIsSizedByItsRowsAndCappedByTheWindow) {
    EXPECT_DOUBLE_EQ(BalloonMenu::Width(320), 275);
    EXPECT_DOUBLE_EQ(BalloonMenu::Width(200), 200);
    struct Case {
        size_t rows, sections;
        double windowHeight, height;
    };
    // Each row adds 40, each divider between sections 12, and 11 is added once: 2 rows in 1
    // section make 80 + 11 = 91. Twenty rows would need 811, so the cap decides: 480 - 40 = 440,
    // or 400 - 40 = 360.
    const Case cases[] = {
        {2, 1, 480, 91},                  // the match/omit menu
        {6, 2, 480, 40 * 6 + 12 + 11},    // the record menu with changes held
        {7, 2, 480, 40 * 7 + 12 + 11},
        {0, 3, 480, 24 + 11},             // dividers alone
        {20, 1, 480, 440},                // capped at the window less 40
        {20, 1, 400, 360},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(BalloonMenu::Height(c.rows, c.sections, c.windowHeight), c.height) << c.rows;
}

// The picture against the kept one: at most 0.5 % of the pixels differ, none by more than 8
// in a channel. QX_UPDATE_GOLDEN=1 keeps the new picture.
std::string WithinTolerance(cairo_surface_t* image, const std::string& name) {
    // Without QX_SOURCE_DIR the kept pictures are looked for from the current directory, so the
    // test must then run at the top of the source tree.
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string golden =
        std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Menus/tests/golden/" + name;
    // Updating returns before any comparison, so a run with it set says nothing about whether the
    // picture changed.
    if (const char* update = std::getenv("QX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        cairo_surface_write_to_png(image, golden.c_str());
        return "";
    }
    cairo_surface_t* kept = cairo_image_surface_create_from_png(golden.c_str());
    std::string result;
    // cairo reports a missing or unreadable file through the surface's status, not by a null
    // pointer, so the surface is still destroyed below.
    if (cairo_surface_status(kept) != CAIRO_STATUS_SUCCESS) {
        result = "no picture " + golden;
    } else if (cairo_image_surface_get_width(kept) != cairo_image_surface_get_width(image) ||
               cairo_image_surface_get_height(kept) != cairo_image_surface_get_height(image)) {
        result = "another size than " + golden;
    } else {
        // Copied to a fresh ARGB32 surface so that the loop can read 32-bit pixels whatever format
        // the snapshot has.
        cairo_surface_t* drawn = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(image),
                                                            cairo_image_surface_get_height(image));
        cairo_t* cr = cairo_create(drawn);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        // cairo needs pending drawing flushed before the pixel memory is read directly.
        cairo_surface_flush(drawn);
        cairo_surface_flush(kept);
        const int w = cairo_image_surface_get_width(drawn), h = cairo_image_surface_get_height(drawn);
        long differing = 0;
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            // The stride is in bytes, so the row offset is added before the cast to 32-bit pixels.
            const auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(drawn) +
                                                              y * cairo_image_surface_get_stride(drawn));
            const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(kept) +
                                                              y * cairo_image_surface_get_stride(kept));
            for (int x = 0; x < w; ++x) {
                int most = 0;
                // Goes over the four bytes of a pixel, alpha included, and keeps the largest
                // difference.
                for (int shift = 0; shift < 32; shift += 8)
                    most = std::max(most, std::abs(int((a[x] >> shift) & 0xFF) - int((b[x] >> shift) & 0xFF)));
                if (most) ++differing;
                worst = std::max(worst, most);
            }
        }
        // Half a percent in whole numbers: at 320 by 480, 153600 pixels, 768 differing pixels pass
        // and 769 fail. A single pixel off by 9 fails too, however few differ.
        if (differing * 200 > long(w) * h || worst > 8)
            result = std::to_string(differing) + " of " + std::to_string(w * h) + " pixels differ, by up to " +
                     std::to_string(worst);
        // Only a picture that was compared and failed is written out here; a missing or wrongly
        // sized kept picture leaves nothing in /tmp.
        if (!result.empty()) cairo_surface_write_to_png(drawn, ("/tmp/" + name + ".actual.png").c_str());
        cairo_surface_destroy(drawn);
    }
    cairo_surface_destroy(kept);
    return result;
}

class BalloonMenuTest : public Platform::UI::UITest {
protected:
    // A window of the height with a bar 44 high at its bottom; the balloon over the bar's
    // button at the tag's place, grown to full size.
    void ShowOver(int tag, std::vector<std::vector<BalloonRow>> rows, int windowHeight) {
        gtk_window_set_default_size(mWindow, 320, windowHeight);
        mHost = gtk_overlay_new();
        // A plain white ground gives the pictures a fixed background.
        GtkWidget* ground = gtk_drawing_area_new();
        gtk_drawing_area_set_draw_func(
            GTK_DRAWING_AREA(ground),
            +[](GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_paint(cr);
            },
            nullptr, nullptr);
        gtk_overlay_set_child(GTK_OVERLAY(mHost), ground);
        mBar = gtk_drawing_area_new();
        // Aligned to the end, the bar keeps its requested 44 at the bottom edge instead of filling
        // the overlay.
        gtk_widget_set_valign(mBar, GTK_ALIGN_END);
        gtk_widget_set_size_request(mBar, 320, 44);
        gtk_drawing_area_set_draw_func(
            GTK_DRAWING_AREA(mBar),
            +[](GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
                cairo_set_source_rgb(cr, 0x8c / 255.0, 0x9a / 255.0, 0xae / 255.0);
                cairo_paint(cr);
            },
            nullptr, nullptr);
        gtk_overlay_add_overlay(GTK_OVERLAY(mHost), mBar);
        Show(mHost);
        // The positions below are reckoned from windowHeight, so the host must really have that
        // height before the balloon is presented.
        Platform::UI::RunUntil([this, windowHeight] { return gtk_widget_get_height(mHost) == windowHeight; });
        const GdkRGBA tint = {0x8c / 255.0f, 0x9a / 255.0f, 0xae / 255.0f, 1.0f};
        mBalloon = std::make_unique<BalloonMenu>(std::move(rows), tint, 320, windowHeight);
        const double w = mBalloon->BalloonWidth(), h = mBalloon->BalloonHeight();
        const PopupPlacement at = PlaceToolbarPopup(tag, w, 320);
        // The middle of the bar: 480 - 22 = 458.
        const double cy = windowHeight - 22;
        // The balloon's bottom edge comes to cy - 11 whatever its height. With h = 91 and cy = 458
        // the centre is 401.5 and the bottom 447, which is 11 below the bar's top at 436.
        mBalloon->Present(mHost, mBar, at.centreX, cy - (h / 2 + 22 - 11), at.startX, cy, at.rightSided);
        // Grown (0.2 s) and laid out.
        const gint64 until = g_get_monotonic_time() + 600000;
        Platform::UI::RunUntil([until] { return g_get_monotonic_time() > until; });
    }
    void TearDown() override {
        // The balloon was presented on the fixture's widgets, so it goes before the base class
        // tears down.
        mBalloon.reset();
        UITest::TearDown();
    }
    // The caller owns the surface and must destroy it.
    cairo_surface_t* Picture() { return Platform::UI::SnapshotView(mHost); }
    // Plain pointers that hold no reference; the widget tree owns both, and each ShowOver replaces
    // them.
    GtkWidget* mHost = nullptr;
    GtkWidget* mBar = nullptr;
    std::unique_ptr<BalloonMenu> mBalloon;
};

TEST_F(BalloonMenuTest, EachMenuOfTheToolbarLooksAsKept) {
    struct Case {
        const char* name;
        int tag;
        std::vector<std::vector<BalloonRow>> rows;
    };
    const Case cases[] = {
        {"balloon-records.png", 117,
         {{{"New Record"}, {"Duplicate Record"}, {"Delete Record"}, {"Delete All Records"}},
          {{"Exit Record", false}}}},
        {"balloon-found-set.png", 114,
         {{{"Show All Records"}, {"Show Omitted Only"}, {"Omit Record"}, {"Sort Records"}},
          {{"Quick Find"}, {"Find"}}}},
        {"balloon-match-omit.png", 112, {{{"Match", true, true}, {"Omit", true, false}}}},
        {"balloon-requests.png", 116,
         {{{"New Request"}, {"Duplicate Request", false}, {"Delete Request", false}}, {{"Revert Request", false}}}},
    };
    for (const Case& c : cases) {
        // Names the picture in any failure inside the loop, since all cases share the same lines.
        SCOPED_TRACE(c.name);
        ShowOver(c.tag, c.rows, 480);
        // The tallest case, 6 rows in 2 sections, needs 263, well under the cap of 440.
        EXPECT_FALSE(mBalloon->Scrolls());
        cairo_surface_t* picture = Picture();
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(WithinTolerance(picture, c.name), "");
        // Runs even after a failed comparison, which does not stop the test.
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            cairo_surface_write_to_png(picture, (std::string(keep) + "/" + c.name).c_str());
        cairo_surface_destroy(picture);
        // Drops the balloon while its host is still the one shown; the next ShowOver puts up a new
        // host before it replaces mBalloon.
        mBalloon.reset();
    }
}

TEST_F(BalloonMenuTest, TwentyCommandsOnAShortWindowAreCappedAndScroll) {
    std::vector<std::vector<BalloonRow>> rows(1);
    // Every third row is disabled, and row 2 alone has the third field set.
    for (int i = 1; i <= 20; ++i) rows[0].push_back({"Command " + std::to_string(i), i % 3 != 0, i == 2});
    ShowOver(114, rows, 400);
    EXPECT_DOUBLE_EQ(mBalloon->BalloonHeight(), 360);
    EXPECT_TRUE(mBalloon->Scrolls());
    cairo_surface_t* picture = Picture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(WithinTolerance(picture, "balloon-twenty.png"), "");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        cairo_surface_write_to_png(picture, (std::string(keep) + "/balloon-twenty.png").c_str());
    cairo_surface_destroy(picture);
}

TEST_F(BalloonMenuTest, AChoiceIsToldAndTheShieldDismisses) {
    ShowOver(117, {{{"A"}, {"B", false}}, {{"C"}}}, 480);
    std::vector<std::pair<size_t, size_t>> chosen;
    int shielded = 0;
    // A choice is told as a section and a row within it, so "C" arrives as {1, 0}, not as the
    // third row overall.
    mBalloon->onChoose = [&](size_t s, size_t r) { chosen.emplace_back(s, r); };
    mBalloon->onShield = [&] { ++shielded; };
    // The rows' buttons in order; the disabled one takes no presses.
    std::vector<GtkWidget*> buttons;
    // A std::function, because the lambda has to call itself. Parents come before children and
    // siblings in order, so the buttons follow the rows.
    std::function<void(GtkWidget*)> collect = [&](GtkWidget* w) {
        if (GTK_IS_BUTTON(w)) buttons.push_back(w);
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) collect(c);
    };
    collect(mBalloon->Widget());
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_TRUE(gtk_widget_get_can_target(buttons[0]));
    EXPECT_FALSE(gtk_widget_get_can_target(buttons[1]));
    EXPECT_NEAR(gtk_widget_get_opacity(buttons[1]), 0.35, 0.005);
    // Emits the signal directly, so no pointer position or hit test is involved.
    g_signal_emit_by_name(buttons[2], "clicked");
    EXPECT_EQ(chosen, (std::vector<std::pair<size_t, size_t>>{{1, 0}}));
    // What the shield covers: the window but the bar, which stays above it.
    GtkWidget* at = gtk_widget_pick(mHost, 160, 100, GTK_PICK_DEFAULT);
    ASSERT_NE(at, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(at), "ShieldView");
    EXPECT_EQ(gtk_widget_pick(mHost, 5, 470, GTK_PICK_DEFAULT), mBar);
    mBalloon->Dismiss();
    EXPECT_FALSE(mBalloon->IsShown());
    // IsShown turns false at once, but the widgets get 0.6 s before the shield is looked for
    // again.
    const gint64 until = g_get_monotonic_time() + 600000;
    Platform::UI::RunUntil([until] { return g_get_monotonic_time() > until; });
    // Finding nothing at the point passes as well as finding another widget; the null check comes
    // first because the name can only be read from a real widget.
    EXPECT_EQ(gtk_widget_pick(mHost, 160, 100, GTK_PICK_DEFAULT) != nullptr &&
                  std::string(gtk_widget_get_name(gtk_widget_pick(mHost, 160, 100, GTK_PICK_DEFAULT))) == "ShieldView",
              false);
}

}  // namespace
}  // namespace Quarn
