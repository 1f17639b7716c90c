#pragma once
// A list in sections, each with an optional header and footer text above and below its
// rows (TableCells, not owned: a cell that goes away leaves its section), as the file and
// host lists show them. A section may show a stretch of its rows only: the rows before and
// after it stand as empty space of the height they would take, and the rows shown are
// numbered from the stretch's first.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/UI/TableCell.h"

namespace Quarn::Platform::UI {

class SectionedList {
public:
    SectionedList();
    ~SectionedList();
    SectionedList(const SectionedList&) = delete;
    SectionedList& operator=(const SectionedList&) = delete;

    // A scrolled view holding the sections.
    GtkWidget* Widget() const { return mScroll; }

    size_t AddSection(const std::string& header = "", const std::string& footer = "");
    size_t SectionCount() const { return mSections.size(); }
    // Empty text hides the header or footer.
    void SetHeader(size_t section, const std::string& text);
    void SetFooter(size_t section, const std::string& text);
    std::string Footer(size_t section) const;
    void AddRow(size_t section, TableCell& cell);
    // Puts the row at the index among those shown (at the end past them).
    void InsertRow(size_t section, size_t index, TableCell& cell);
    void RemoveAllRows(size_t section);
    // Takes the row at index out of its section; false when there is none.
    bool RemoveRow(size_t section, size_t index);
    size_t RowCount(size_t section) const;

    // The number of the section's first row shown (0 unless a stretch is shown), and the
    // space standing for the rows before and after those shown, in pixels.
    void SetShownStretch(size_t section, size_t firstRow, int spaceBefore, int spaceAfter);
    size_t FirstShownRow(size_t section) const;
    // The section's rows shown (a GtkListBox).
    GtkWidget* RowList(size_t section) const;

    // Told the section and row of a row the user activates.
    std::function<void(size_t section, size_t row)> onSelect;

private:
    struct Section {
        GtkWidget* header;
        GtkWidget* list;
        GtkWidget* footer;
        std::vector<GtkWidget*> rows;  // the cells' rows, each with a reference of ours
        GtkWidget* before = nullptr;   // the space of the rows not shown, while there is one
        GtkWidget* after = nullptr;
        size_t first = 0;
    };
    static void SetSpace(GtkWidget* space, int height);
    static void SetText(GtkWidget* label, const std::string& text);
    GtkWidget* mScroll;
    GtkWidget* mBox;
    std::vector<Section> mSections;
};

}  // namespace Quarn::Platform::UI
