// The value-list picker's own views on screen: the size it asks of a pop-over, its value
// and divider rows, and a long value's font stepping down to fit.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Input/ValueListPicker.h"
#include "Platform/UI/Application.h"

namespace Quarn {
namespace {

class ValueListPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Platform::UI::InitializeUI()) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
    }
    // A picker over the titles ("-" a divider, others selected when in the marked set), in
    // a window 320 wide and 216 high.
    std::unique_ptr<ValueListPicker> Make(std::vector<std::string> titles, std::vector<long> marked = {}) {
        mTitles = std::move(titles);
        mMarked = std::move(marked);
        ValueListPicker::DataSource source;
        source.rowCount = [this] { return long(mTitles.size()); };
        source.bindRow = [this](ValueListPicker&, GtkWidget* cell, long row) {
            if (mTitles[size_t(row)] == "-") return ValueListPicker::bindDivider(cell);
            const bool selected = std::find(mMarked.begin(), mMarked.end(), row) != mMarked.end();
            ValueListPicker::bindValue(cell, mTitles[size_t(row)], selected);
        };
        source.didSelectRow = [this](long row) { mClicked.push_back(row); };
        auto picker = std::make_unique<ValueListPicker>(std::move(source));
        mWindow = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(mWindow), 320, 216);
        gtk_window_set_child(GTK_WINDOW(mWindow), picker->view());
        gtk_window_present(GTK_WINDOW(mWindow));
        Spin();
        return picker;
    }
    static void Spin() {
        const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 4;
        while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    }
    // The cell bound to the row, while the list shows it.
    static GtkWidget* Cell(ValueListPicker& picker, const std::string& text) {
        for (GtkWidget* row = gtk_widget_get_first_child(picker.listView()); row; row = gtk_widget_get_next_sibling(row)) {
            GtkWidget* cell = gtk_widget_get_first_child(row);
            if (cell && g_object_get_data(G_OBJECT(cell), "qx-cell") && text == ValueListPicker::cellText(cell))
                return cell;
        }
        return nullptr;
    }
    void TearDown() override {
        if (mWindow) gtk_window_destroy(GTK_WINDOW(mWindow));
    }
    std::vector<std::string> mTitles;
    std::vector<long> mMarked;
    std::vector<long> mClicked;
    GtkWidget* mWindow = nullptr;
};

TEST_F(ValueListPickerTest, APopoverIsFiveRowsHighAtLeast) {
    struct Case {
        size_t rows;
        int height;
    };
    for (const Case c : {Case{0, 174}, Case{3, 174}, Case{5, 174}, Case{6, 208}, Case{12, 412}}) {
        auto picker = Make(std::vector<std::string>(c.rows, "x"));
        EXPECT_EQ(picker->popoverContentSize().second, c.height) << c.rows;
        EXPECT_EQ(picker->popoverContentSize().first, 320) << c.rows;
        gtk_window_destroy(GTK_WINDOW(mWindow));
        mWindow = nullptr;
    }
}

TEST_F(ValueListPickerTest, ASelectedRowShowsItsMarkAndColourAndAReusedCellLosesThem) {
    auto picker = Make({"Apple", "-", "Cherry"}, {0});
    GtkWidget* apple = Cell(*picker, "Apple");
    ASSERT_NE(apple, nullptr);
    EXPECT_TRUE(ValueListPicker::cellMarked(apple));
    GtkWidget* cherry = Cell(*picker, "Cherry");
    ASSERT_NE(cherry, nullptr);
    EXPECT_FALSE(ValueListPicker::cellMarked(cherry));
    // The same cell bound again for a row not selected: no mark, the plain colour.
    ValueListPicker::bindValue(apple, std::string("Banana"), false);
    EXPECT_FALSE(ValueListPicker::cellMarked(apple));
    EXPECT_EQ(ValueListPicker::cellText(apple), "Banana");
    // A divider cell made a value row again shows its text and takes clicks.
    GtkWidget* divider = nullptr;
    for (GtkWidget* row = gtk_widget_get_first_child(picker->listView()); row; row = gtk_widget_get_next_sibling(row))
        if (GtkWidget* cell = gtk_widget_get_first_child(row);
            cell && g_object_get_data(G_OBJECT(cell), "qx-cell") && ValueListPicker::cellIsDivider(cell))
            divider = cell;
    ASSERT_NE(divider, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(divider));
    ValueListPicker::bindValue(divider, std::string("Date"), true);
    EXPECT_FALSE(ValueListPicker::cellIsDivider(divider));
    EXPECT_TRUE(gtk_widget_get_sensitive(divider));
    EXPECT_TRUE(ValueListPicker::cellMarked(divider));
}

TEST_F(ValueListPickerTest, ALongValueShrinksItsFontToFitButNotBelowTwelvePoints) {
    auto picker = Make({"Fig", "A middling value of a fruit", std::string(200, 'W')});
    GtkWidget* fig = Cell(*picker, "Fig");
    GtkWidget* middling = Cell(*picker, "A middling value of a fruit");
    GtkWidget* longest = Cell(*picker, std::string(200, 'W'));
    ASSERT_TRUE(fig && middling && longest);
    EXPECT_EQ(ValueListPicker::cellFontSize(fig), 20);
    EXPECT_LT(ValueListPicker::cellFontSize(middling), 20);
    EXPECT_GT(ValueListPicker::cellFontSize(middling), 12);
    EXPECT_EQ(ValueListPicker::cellFontSize(longest), 12);
    // The middling one fits at its size and would not at a point more.
    const double size = ValueListPicker::cellFontSize(middling);
    EXPECT_EQ(ValueListPicker::FittingFontSize(middling, "A middling value of a fruit", gtk_widget_get_width(middling) - 50),
              size);
    EXPECT_GT(ValueListPicker::FittingFontSize(middling, "A middling value of a fruit", gtk_widget_get_width(middling)), size);
}

}  // namespace
}  // namespace Quarn
