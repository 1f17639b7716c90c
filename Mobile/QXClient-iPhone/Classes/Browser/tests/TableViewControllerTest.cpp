// A long list in the shell's window: only the rows in and near view are made, the rows let
// go of are made ready again for those scrolled in, and what each row shows, where it is,
// what a tap on it picks and where the keyboard focus is stay as a list made whole has them.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Browser/TableViewController.h"
#include "Platform/UI/ViewDump.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {
namespace {

using Platform::UI::DumpView;
using Platform::UI::RunPending;
using Platform::UI::RunUntil;

// Three entries with a second line over 2,000 fields, some of them greyed or checked.
class LongList : public TableViewController {
public:
    LongList() : TableViewController("Long") { lazyRows = true; }
    std::vector<std::pair<size_t, size_t>> picked;
    size_t configured = 0;

    // How the row shows, made alone.
    static void Configure(size_t section, size_t row, HeldDownTableCell& cell) {
        if (section == 0) {
            cell.SetText("Entry " + std::to_string(row));
            cell.SetDetailText("Ascending");
            cell.SetAccessoryView(MakeDisclosureIndicator());
            return;
        }
        cell.SetText("Field " + std::to_string(row));
        if (row % 3 == 1) gtk_widget_set_sensitive(cell.TextLabel(), FALSE);
        if (row % 5 == 2) cell.SetAccessoryView(gtk_image_new_from_icon_name("object-select-symbolic"));
    }

protected:
    size_t numberOfSections() override { return 2; }
    size_t numberOfRows(size_t section) override { return section == 0 ? 3 : 2000; }
    std::string headerText(size_t section) override { return section == 1 ? "Fields" : ""; }
    void configureCell(size_t section, size_t row, HeldDownTableCell& cell) override {
        ++configured;
        Configure(section, row, cell);
    }
    void didSelectRow(size_t section, size_t row, bool) override { picked.push_back({section, row}); }
};

// A view dump without the places: what the row holds and how.
std::string Shape(GtkWidget* row) {
    static const std::regex place(R"( \(-?[0-9.]+,-?[0-9.]+,-?[0-9.]+,-?[0-9.]+\))");
    return std::regex_replace(DumpView(row), place, "");
}

class TableViewControllerTest : public Platform::UI::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        if (IsSkipped()) return;
        mList = std::make_shared<LongList>();
        Show(mList->view());
        Settle();
    }
    void TearDown() override {
        if (mWindow) gtk_window_set_child(mWindow, nullptr);
        mList.reset();
        UITest::TearDown();
    }
    GtkAdjustment* Vertical() {
        return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mList->list()->Widget()));
    }
    // Lets layout and the placing of rows after it run, frame after frame, until the rows
    // made stay as they are.
    void Settle() {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(mWindow));
        ASSERT_NE(clock, nullptr);
        long frames = 0;
        const gulong painted = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer d) {
                                                    ++*static_cast<long*>(d);
                                                }),
                                                &frames);
        std::vector<size_t> before;
        for (int round = 0; round < 20; ++round) {
            const long seen = frames;
            gtk_widget_queue_draw(GTK_WIDGET(mWindow));
            RunUntil([&] { return frames > seen; });
            RunPending();
            std::vector<size_t> now;
            for (size_t s = 0; s < 2; ++s) now.insert(now.end(), {mList->firstRowMade(s), mList->rowsMade(s)});
            if (round > 0 && now == before) break;
            before = now;
        }
        g_signal_handler_disconnect(clock, painted);
    }
    void ScrollTo(double value) {
        gtk_adjustment_set_value(Vertical(), value);
        Settle();
    }
    // Where the row is in the list's content (NAN when not made).
    double Top(size_t section, size_t row) {
        HeldDownTableCell* cell = mList->cellAt(section, row);
        graphene_rect_t frame;
        if (!cell || !gtk_widget_compute_bounds(cell->Row(), gtk_widget_get_parent(mList->list()->RowList(section)), &frame))
            return NAN;
        return frame.origin.y;
    }
    // Every row made shows its own row as a row made alone for it shows it.
    void ExpectRowsAsMadeAlone(const char* where) {
        for (size_t s = 0; s < 2; ++s)
            for (size_t r = mList->firstRowMade(s); r < mList->firstRowMade(s) + mList->rowsMade(s); ++r) {
                HeldDownTableCell alone;
                LongList::Configure(s, r, alone);
                ASSERT_EQ(Shape(mList->cellAt(s, r)->Row()), Shape(alone.Row())) << where << ": row " << s << "/" << r;
            }
    }
    std::shared_ptr<LongList> mList;
};

TEST_F(TableViewControllerTest, OnlyTheRowsNearViewAreMadeAndTheyAreMadeAgainAsTheListScrolls) {
    GtkAdjustment* vertical = Vertical();
    const double page = gtk_adjustment_get_page_size(vertical);
    ASSERT_GT(page, 0);
    EXPECT_EQ(mList->rowsMade(0), 3u);
    EXPECT_EQ(mList->firstRowMade(1), 0u);
    EXPECT_GT(mList->rowsMade(1), 5u);
    EXPECT_LT(mList->rowsMade(1), 60u);
    ExpectRowsAsMadeAlone("at the top");
    const double top = Top(1, 0), rowHeight = Top(1, 1) - Top(1, 0);
    ASSERT_GT(rowHeight, 10);
    // The rows not made take their room: the list is as long as made whole.
    const double whole = top + 2000 * rowHeight;
    EXPECT_NEAR(gtk_adjustment_get_upper(vertical), whole, 3 * rowHeight);

    // A page at a time to the end: a few rows' widgets serve the whole list, each row
    // shows its own field where the list made whole would have it, the entries go once
    // out of reach.
    std::set<GtkWidget*> widgets;
    size_t most = 0;
    for (double value = 0; value < gtk_adjustment_get_upper(vertical); value += page) {
        ScrollTo(value);
        const double at = gtk_adjustment_get_value(vertical);
        const size_t first = mList->firstRowMade(1), made = mList->rowsMade(1);
        most = std::max(most, made + mList->rowsMade(0));
        for (size_t r = first; r < first + made; ++r) {
            widgets.insert(mList->cellAt(1, r)->Row());
            ASSERT_NEAR(Top(1, r), top + double(r) * rowHeight, 2) << "at " << at << ": row " << r;
        }
        // The rows in view are all there.
        const double firstShown = std::max(0.0, std::floor((at - top) / rowHeight));
        const double lastShown = std::min(1999.0, std::floor((at + page - top) / rowHeight));
        if (at + page > top) {
            EXPECT_LE(double(first), firstShown) << "at " << at;
            EXPECT_GT(double(first + made), lastShown) << "at " << at;
        }
        if (at > 2 * page) {
            EXPECT_EQ(mList->rowsMade(0), 0u) << "at " << at;
        }
        ExpectRowsAsMadeAlone("scrolling");
    }
    EXPECT_LT(most, 80u);
    EXPECT_LT(widgets.size(), 2 * most);
    ASSERT_NE(mList->cellAt(1, 1999), nullptr);
    EXPECT_EQ(mList->cellAt(1, 0), nullptr);
    // Where the last row is, the list made whole has it too.
    EXPECT_NEAR(Top(1, 1999), whole - rowHeight, 3 * rowHeight);
    EXPECT_NEAR(gtk_adjustment_get_upper(vertical), whole, 3 * rowHeight);

    // A tap on a row far down picks that row.
    g_signal_emit_by_name(mList->cellAt(1, 1990)->Row(), "activate");
    RunPending();
    EXPECT_EQ(mList->picked, (std::vector<std::pair<size_t, size_t>>{{1, 1990}}));

    // Back at the top, the entries as they were.
    ScrollTo(0);
    EXPECT_EQ(mList->rowsMade(0), 3u);
    EXPECT_EQ(mList->firstRowMade(1), 0u);
    ExpectRowsAsMadeAlone("back at the top");
}

TEST_F(TableViewControllerTest, AReloadKeepsThePlaceAndTheFocusWaitsForItsRowScrolledAway) {
    GtkAdjustment* vertical = Vertical();
    const double page = gtk_adjustment_get_page_size(vertical);
    ScrollTo(20 * page);
    const double at = gtk_adjustment_get_value(vertical);
    const size_t first = mList->firstRowMade(1), made = mList->rowsMade(1);
    ASSERT_GT(first, 100u);
    mList->reloadData();
    Settle();
    EXPECT_EQ(gtk_adjustment_get_value(vertical), at);
    EXPECT_EQ(mList->firstRowMade(1), first);
    EXPECT_EQ(mList->rowsMade(1), made);
    ExpectRowsAsMadeAlone("reloaded");

    // The focused row scrolled out of reach leaves the focus to its section's list, and
    // takes it back when scrolled in again, without moving the list.
    const size_t focused = first + made / 2;
    gtk_widget_grab_focus(mList->cellAt(1, focused)->Row());
    GtkRoot* root = gtk_widget_get_root(mList->view());
    ASSERT_EQ(gtk_root_get_focus(root), mList->cellAt(1, focused)->Row());
    ScrollTo(at + 10 * page);
    EXPECT_EQ(mList->cellAt(1, focused), nullptr);
    EXPECT_EQ(gtk_root_get_focus(root), mList->list()->RowList(1));
    ScrollTo(at);
    ASSERT_NE(mList->cellAt(1, focused), nullptr);
    EXPECT_EQ(gtk_root_get_focus(root), mList->cellAt(1, focused)->Row());
    EXPECT_EQ(gtk_adjustment_get_value(vertical), at);

    // Another row focused meanwhile is the one that waits.
    ScrollTo(at + 10 * page);
    const size_t other = mList->firstRowMade(1) + mList->rowsMade(1) / 2;
    ASSERT_NE(mList->cellAt(1, other), nullptr);
    gtk_widget_grab_focus(mList->cellAt(1, other)->Row());
    ScrollTo(at);
    EXPECT_EQ(gtk_root_get_focus(root), mList->list()->RowList(1));
    ScrollTo(at + 10 * page);
    EXPECT_EQ(gtk_root_get_focus(root), mList->cellAt(1, other)->Row());
}

// End and Home (the list's key bindings) focus the section's very last and first rows, and
// the list shows them.
TEST_F(TableViewControllerTest, EndAndHomeReachTheRowsNotMade) {
    GtkAdjustment* vertical = Vertical();
    GtkRoot* root = gtk_widget_get_root(mList->view());
    GtkWidget* rows = mList->list()->RowList(1);
    gtk_widget_grab_focus(mList->cellAt(1, 2)->Row());
    g_signal_emit_by_name(rows, "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, 1, FALSE, FALSE);
    Settle();
    ASSERT_NE(mList->cellAt(1, 1999), nullptr);
    EXPECT_EQ(gtk_root_get_focus(root), mList->cellAt(1, 1999)->Row());
    const double page = gtk_adjustment_get_page_size(vertical);
    EXPECT_NEAR(gtk_adjustment_get_value(vertical), gtk_adjustment_get_upper(vertical) - page, 1);
    const double last = Top(1, 1999);
    EXPECT_GE(last, gtk_adjustment_get_value(vertical));
    EXPECT_LE(last, gtk_adjustment_get_value(vertical) + page);
    g_signal_emit_by_name(rows, "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, -1, FALSE, FALSE);
    Settle();
    ASSERT_NE(mList->cellAt(1, 0), nullptr);
    EXPECT_EQ(gtk_root_get_focus(root), mList->cellAt(1, 0)->Row());
    EXPECT_LE(gtk_adjustment_get_value(vertical), Top(1, 0));
    EXPECT_GE(gtk_adjustment_get_value(vertical) + page, Top(1, 0));
    ExpectRowsAsMadeAlone("home");
}

}  // namespace
}  // namespace Quarn
