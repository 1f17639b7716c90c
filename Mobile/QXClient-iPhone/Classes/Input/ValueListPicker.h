#pragma once
// The input panel that shows a field's value list as a scrolling list of rows in place of
// the keyboard: a list view over a model of row numbers, on the picker's fill under it and
// its frame over it. Which rows exist, their titles, which are selected and what a click
// does are the data source's; the picker draws the two kinds of row (a value with its
// check mark, or an engraved divider) and re-shows the selection.
//
// Threads: main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace Quarn {

class ValueListPicker {
public:
    static constexpr int kRowHeight = 34;
    static constexpr double kLargestFont = 20, kSmallestFont = 12;

    struct DataSource {
        // The number of rows.
        std::function<long()> rowCount;
        // Fills the row's cell (bindValue or bindDivider); called as a row comes into view.
        std::function<void(ValueListPicker& picker, GtkWidget* cell, long row)> bindRow;
        // A row was clicked.
        std::function<void(long row)> didSelectRow;
        // The shown rows changed (a scroll, a new size).
        std::function<void(ValueListPicker& picker)> scrolled;
    };

    explicit ValueListPicker(DataSource source);
    ~ValueListPicker();
    ValueListPicker(const ValueListPicker&) = delete;
    ValueListPicker& operator=(const ValueListPicker&) = delete;

    // The view (held by the picker).
    GtkWidget* view() const { return mView; }
    GtkWidget* listView() const { return mList; }
    static ValueListPicker* FromView(GtkWidget* view);

    // The cell shows a value: its title (none: an empty row), the check mark and the
    // blue-grey text when selected.
    static void bindValue(GtkWidget* cell, const std::optional<std::string>& title, bool selected);
    // The cell is a divider: an engraved rule that takes no clicks.
    static void bindDivider(GtkWidget* cell);
    // The cell's text, its font size in points, whether it shows a divider, and whether it
    // shows the mark and the blue-grey text of a selected value.
    static std::string cellText(GtkWidget* cell);
    static double cellFontSize(GtkWidget* cell);
    static bool cellIsDivider(GtkWidget* cell);
    static bool cellMarked(GtkWidget* cell);

    // Reloads every row; with a row, scrolls it to the middle of the list, animated.
    void reloadSelection(std::optional<long> row);
    // Reloads one row only.
    void reloadRow(long row);
    // The rows shown now (first, last), or none without rows; before the list has its size,
    // those an input area's height from the top would show.
    std::optional<std::pair<long, long>> visibleRows() const;
    // The size the list wants in a pop-over.
    std::pair<int, int> popoverContentSize() const;
    long rowCount() const;

    // The largest font size from 20 down to 12 points at which the bold text fits the width
    // (as the view's fonts measure it).
    static double FittingFontSize(GtkWidget* view, const std::string& text, int width);

private:
    DataSource mSource;
    GtkWidget* mView = nullptr;
    GtkWidget* mScroller = nullptr;
    GtkWidget* mList = nullptr;
    GListModel* mRows = nullptr;
    GtkListItemFactory* mFactory = nullptr;  // the list view's
};

}  // namespace Quarn
