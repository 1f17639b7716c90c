#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Platform/UI/MenuStack.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn::Platform::UI {
namespace {

using MenuStackTest = UITest;

// The row's title label, or null while the row stands in.
GtkLabel* TitleOf(GtkWidget* item) {
    GtkWidget* box = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(item));
    GtkWidget* texts = box ? gtk_widget_get_first_child(box) : nullptr;
    GtkWidget* title = texts ? gtk_widget_get_first_child(texts) : nullptr;
    return title && GTK_IS_LABEL(title) ? GTK_LABEL(title) : nullptr;
}

struct LongPage {
    static constexpr size_t kFirst = 20, kSecond = 480;
    int chosen = -1;
    MenuPage Make() {
        MenuPage page;
        page.title = "Layouts";
        for (size_t s = 0; s < 2; ++s) {
            MenuSection section;
            section.header = s ? "More" : "";
            for (size_t r = 0; r < (s ? kSecond : kFirst); ++r) {
                MenuRow row;
                row.title = "Layout " + std::to_string(s) + "." + std::to_string(r);
                row.accessory = r % 3 ? MenuRow::kNone : MenuRow::kDisclosure;
                const int index = int(s * 1000 + r);
                row.onSelect = [this, index] { chosen = index; };
                section.rows.push_back(std::move(row));
            }
            page.sections.push_back(std::move(section));
        }
        return page;
    }
};

TEST_F(MenuStackTest, ALongPageBuildsTheRowsInViewAndTheRestAsTheyComeIntoView) {
    gtk_window_set_default_size(mWindow, 360, 560);
    WindowOverlay overlay(mWindow);
    GtkWidget* content = gtk_label_new("content");
    overlay.SetContent(content);
    gtk_window_present(mWindow);
    RunUntil([content] { return gtk_widget_get_mapped(content); });
    MenuStack stack(overlay);
    LongPage spec;
    stack.Present(spec.Make());
    GtkWidget* first = stack.RowWidget(0, 0, 0);
    ASSERT_NE(first, nullptr);
    RunUntil([first] { return gtk_widget_get_mapped(first) && gtk_widget_get_height(first) > 0; });
    RunPending();
    // Counted without asking for the rows (RowWidget builds the row it gives).
    GtkWidget* column = gtk_widget_get_parent(gtk_widget_get_parent(first));
    std::vector<GtkWidget*> rows;
    for (GtkWidget* c = gtk_widget_get_first_child(column); c; c = gtk_widget_get_next_sibling(c))
        if (GTK_IS_LIST_BOX(c))
            for (GtkWidget* r = gtk_widget_get_first_child(c); r; r = gtk_widget_get_next_sibling(r))
                if (GTK_IS_LIST_BOX_ROW(r)) rows.push_back(r);
    ASSERT_EQ(rows.size(), LongPage::kFirst + LongPage::kSecond);
    auto countBuilt = [&] {
        size_t n = 0;
        for (GtkWidget* r : rows) n += TitleOf(r) != nullptr;
        return n;
    };
    EXPECT_GE(countBuilt(), 10u);
    EXPECT_LT(countBuilt(), 100u);
    // Every row is there at its height, the stand-ins reacting like the rows they stand for.
    const int height = gtk_widget_get_height(rows[1]);
    EXPECT_GT(height, 0);
    EXPECT_EQ(gtk_widget_get_height(rows[300]), height);
    EXPECT_EQ(gtk_widget_get_height(rows.back()), height);
    ASSERT_EQ(TitleOf(rows[300]), nullptr);
    g_signal_emit_by_name(rows[300], "activate");
    EXPECT_EQ(spec.chosen, 1000 + 280);
    // A detail set on a row standing in is shown once it is built.
    stack.SetDetail(0, 1, 470, "changed");
    EXPECT_EQ(TitleOf(rows[490]), nullptr);
    // Scrolled to the end: the rows now in view are built with their own texts.
    GtkWidget* scroll = gtk_widget_get_ancestor(column, GTK_TYPE_SCROLLED_WINDOW);
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
    gtk_adjustment_set_value(v, gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v));
    ASSERT_TRUE(RunUntil([&] { return TitleOf(rows.back()) != nullptr; }));
    RunPending();
    EXPECT_STREQ(gtk_label_get_text(TitleOf(rows.back())), "Layout 1.479");
    ASSERT_NE(TitleOf(rows[490]), nullptr);
    GtkWidget* detail = gtk_widget_get_next_sibling(GTK_WIDGET(TitleOf(rows[490])));
    ASSERT_TRUE(detail && GTK_IS_LABEL(detail));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(detail)), "changed");
    // The rows between stay standing in.
    EXPECT_EQ(TitleOf(rows[250]), nullptr);
    // The keyboard's cursor: Home, then down past the rows built at first, the row it lands
    // on built.
    gtk_widget_grab_focus(rows.back());
    GtkWidget* list = gtk_widget_get_parent(rows.back());
    g_signal_emit_by_name(list, "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, -1, FALSE, FALSE);
    RunPending();
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(mWindow)), rows[LongPage::kFirst]);
    for (int i = 0; i < 80; ++i) {
        g_signal_emit_by_name(list, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES, 1, FALSE, FALSE);
        RunPending();
    }
    GtkWidget* focused = gtk_root_get_focus(GTK_ROOT(mWindow));
    ASSERT_EQ(focused, rows[LongPage::kFirst + 80]);
    ASSERT_TRUE(RunUntil([&] { return TitleOf(focused) != nullptr; }));
    EXPECT_STREQ(gtk_label_get_text(TitleOf(focused)), "Layout 1.80");
    // Each row built later as high as one of its kind built at once, the rest standing in
    // at the height most rows have.
    for (size_t r = 0; r < LongPage::kSecond; ++r) {
        GtkWidget* row = rows[LongPage::kFirst + r];
        const int want = TitleOf(row) ? gtk_widget_get_height(rows[LongPage::kFirst + r % 3]) : height;
        EXPECT_EQ(gtk_widget_get_height(row), want) << "row " << r;
    }
    // A row asked for is built at once.
    GtkWidget* asked = stack.RowWidget(0, 1, 200);
    ASSERT_NE(TitleOf(asked), nullptr);
    EXPECT_STREQ(gtk_label_get_text(TitleOf(asked)), "Layout 1.200");
    stack.SetAccessory(0, 1, 201, MenuRow::kCheck);
    EXPECT_NE(TitleOf(rows[LongPage::kFirst + 201]), nullptr);
    stack.Dismiss();
    RunPending();
}

// Rows whose titles wrap are taller once built than their stand-ins. A scroll far down (a
// drag of the scroll bar) builds the rows about the view, those above it too: the row
// scrolled to stays at the view's top, and the view follows the keyboard's cursor to a
// stand-in, showing it whole at its built height.
TEST_F(MenuStackTest, RowsBuiltAboveTheViewLeaveWhatItShowsInPlace) {
    gtk_window_set_default_size(mWindow, 360, 560);
    WindowOverlay overlay(mWindow);
    GtkWidget* content = gtk_label_new("content");
    overlay.SetContent(content);
    gtk_window_present(mWindow);
    RunUntil([content] { return gtk_widget_get_mapped(content); });
    MenuStack stack(overlay);
    MenuPage page;
    page.sections.emplace_back();
    for (int r = 0; r < 400; ++r) {
        MenuRow row;
        row.title = "Layout " + std::to_string(r);
        if (r % 3 == 0) row.title += " with a title long enough to take a second line in the page";
        page.sections.back().rows.push_back(std::move(row));
    }
    stack.Present(std::move(page));
    GtkWidget* first = stack.RowWidget(0, 0, 0);
    RunUntil([first] { return gtk_widget_get_mapped(first) && gtk_widget_get_height(first) > 0; });
    RunPending();
    GtkWidget* list = gtk_widget_get_parent(first);
    GtkWidget* column = gtk_widget_get_parent(list);
    std::vector<GtkWidget*> rows;
    for (GtkWidget* r = gtk_widget_get_first_child(list); r; r = gtk_widget_get_next_sibling(r)) rows.push_back(r);
    ASSERT_EQ(rows.size(), 400u);
    ASSERT_GT(gtk_widget_get_height(rows[0]), gtk_widget_get_height(rows[1])) << "the long title takes two lines";
    ASSERT_EQ(TitleOf(rows[300]), nullptr);
    auto y = [column](GtkWidget* row) {
        graphene_rect_t bounds;
        return gtk_widget_compute_bounds(row, column, &bounds) ? double(bounds.origin.y) : -1.0;
    };
    GtkWidget* scroll = gtk_widget_get_ancestor(column, GTK_TYPE_SCROLLED_WINDOW);
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
    gtk_adjustment_set_value(v, y(rows[301]));
    ASSERT_TRUE(RunUntil([&] { return TitleOf(rows[301]) != nullptr; }));
    RunPending();
    ASSERT_NE(TitleOf(rows[297]), nullptr) << "rows above the view are built";
    EXPECT_GT(gtk_widget_get_height(rows[297]), gtk_widget_get_height(rows[298]));
    EXPECT_EQ(y(rows[301]), gtk_adjustment_get_value(v)) << "the row scrolled to is still at the view's top";
    // The cursor from a built row to the last (standing in): the view goes to the end and
    // shows it whole.
    ASSERT_EQ(TitleOf(rows.back()), nullptr);
    gtk_widget_grab_focus(rows[301]);
    RunPending();
    g_signal_emit_by_name(list, "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, 1, FALSE, FALSE);
    ASSERT_TRUE(RunUntil([&] { return TitleOf(rows.back()) != nullptr; }));
    RunPending();
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(mWindow)), rows.back());
    EXPECT_GE(y(rows.back()), gtk_adjustment_get_value(v));
    EXPECT_LE(y(rows.back()) + gtk_widget_get_height(rows.back()),
              gtk_adjustment_get_value(v) + gtk_adjustment_get_page_size(v));
    stack.Dismiss();
    RunPending();
}

// Up to 24 rows (more than a window's height of them).
TEST_F(MenuStackTest, AShortPageBuildsEveryRowAtOnce) {
    WindowOverlay overlay(mWindow);
    overlay.SetContent(gtk_label_new("content"));
    gtk_window_present(mWindow);
    MenuStack stack(overlay);
    MenuPage page;
    page.sections.emplace_back();
    for (int r = 0; r < 24; ++r) {
        MenuRow row;
        row.title = "Row " + std::to_string(r);
        page.sections.back().rows.push_back(std::move(row));
    }
    stack.Present(std::move(page));
    GtkWidget* first = stack.RowWidget(0, 0, 0);
    GtkWidget* column = gtk_widget_get_parent(gtk_widget_get_parent(first));
    for (GtkWidget* c = gtk_widget_get_first_child(column); c; c = gtk_widget_get_next_sibling(c))
        for (GtkWidget* r = gtk_widget_get_first_child(c); r; r = gtk_widget_get_next_sibling(r))
            EXPECT_NE(TitleOf(r), nullptr);
    stack.Dismiss();
    RunPending();
}

// The row's image of the icon, or null.
GtkWidget* ImageIn(GtkWidget* widget, const char* icon) {
    if (GTK_IS_IMAGE(widget) && gtk_image_get_icon_name(GTK_IMAGE(widget)) &&
        std::string(gtk_image_get_icon_name(GTK_IMAGE(widget))) == icon)
        return widget;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = ImageIn(c, icon)) return found;
    return nullptr;
}

// A check mark, a disclosure mark or a leading icon leaves its row as tall as the rows
// without one, and the check moving from row to row moves no row.
TEST_F(MenuStackTest, RowsWithAndWithoutAMarkOrAnIconAreOfOneHeight) {
    WindowOverlay overlay(mWindow);
    overlay.SetContent(gtk_label_new("content"));
    gtk_window_present(mWindow);
    MenuStack stack(overlay);
    MenuPage page;
    page.title = "View As";
    const MenuRow::Accessory marks[] = {MenuRow::kNone, MenuRow::kCheck, MenuRow::kNone, MenuRow::kDisclosure,
                                        MenuRow::kNone};
    page.sections.emplace_back();
    for (size_t r = 0; r < std::size(marks); ++r) {
        MenuRow row;
        row.title = "Choice " + std::to_string(r);
        row.accessory = marks[r];
        page.sections.back().rows.push_back(std::move(row));
    }
    // With a detail beside the title.
    page.sections.emplace_back();
    for (size_t r = 0; r < std::size(marks); ++r) {
        MenuRow row;
        row.title = "Layout " + std::to_string(r);
        row.detail = "Main";
        row.accessory = marks[r];
        page.sections.back().rows.push_back(std::move(row));
    }
    // With a leading icon on every other row.
    page.sections.emplace_back();
    for (size_t r = 0; r < std::size(marks); ++r) {
        MenuRow row;
        row.title = "Setting " + std::to_string(r);
        if (r % 2 == 1) row.icon = "emblem-system-symbolic";
        row.accessory = marks[r];
        page.sections.back().rows.push_back(std::move(row));
    }
    constexpr size_t kSections = 3;
    stack.Present(std::move(page));
    GtkWidget* first = stack.RowWidget(0, 0, 0);
    ASSERT_NE(first, nullptr);
    GtkWidget* column = gtk_widget_get_parent(gtk_widget_get_parent(first));
    auto placed = [&](size_t s, size_t r) {
        GtkWidget* item = stack.RowWidget(0, s, r);
        graphene_rect_t bounds;
        EXPECT_TRUE(gtk_widget_compute_bounds(item, column, &bounds));
        return std::pair<int, int>(int(bounds.origin.y), gtk_widget_get_height(item));
    };
    GtkWidget* check = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        check = ImageIn(stack.RowWidget(0, 0, 1), "object-select-symbolic");
        return check && gtk_widget_get_mapped(check) && gtk_widget_get_width(check) > 0;
    }));
    RunPending();
    ASSERT_NE(ImageIn(stack.RowWidget(0, 1, 3), "go-next-symbolic"), nullptr);
    ASSERT_NE(ImageIn(stack.RowWidget(0, 2, 1), "emblem-system-symbolic"), nullptr);
    std::vector<std::pair<int, int>> before;
    for (size_t s = 0; s < kSections; ++s)
        for (size_t r = 0; r < std::size(marks); ++r) {
            before.push_back(placed(s, r));
            EXPECT_GT(before.back().second, 0);
            // The rows of titles alone, with or without a leading icon, are of one height.
            const size_t like = s == 1 ? std::size(marks) : 0;
            EXPECT_EQ(before.back().second, before[like].second)
                << "row " << r << " of section " << s << " (" << marks[r] << ")";
        }
    // The check moves to the last row.
    stack.SetAccessory(0, 0, 1, MenuRow::kNone);
    stack.SetAccessory(0, 0, 4, MenuRow::kCheck);
    stack.SetAccessory(0, 1, 1, MenuRow::kNone);
    stack.SetAccessory(0, 1, 4, MenuRow::kCheck);
    ASSERT_TRUE(RunUntil([&] {
        GtkWidget* moved = ImageIn(stack.RowWidget(0, 1, 4), "object-select-symbolic");
        return moved && gtk_widget_get_mapped(moved) && gtk_widget_get_width(moved) > 0;
    }));
    RunPending();
    EXPECT_EQ(ImageIn(stack.RowWidget(0, 0, 1), "object-select-symbolic"), nullptr);
    for (size_t s = 0, i = 0; s < kSections; ++s)
        for (size_t r = 0; r < std::size(marks); ++r, ++i)
            EXPECT_EQ(placed(s, r), before[i]) << "row " << r << " of section " << s;
    stack.Dismiss();
    RunPending();
}

}  // namespace
}  // namespace Quarn::Platform::UI
