#pragma once
// A screen that is one sectioned list: its subclasses answer how many sections and rows
// there are, what each row and each section's header and footer show, and what a chosen
// row or a deleted row does. Rows are HeldDownTableCells, made again at each reload; a
// row that may be deleted shows a Delete button after a horizontal drag to the left.

#include <memory>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Browser/NavigationController.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/SmallViews.h"
#include "Platform/UI/SectionedList.h"

namespace Quarn {

class TableViewController : public ViewController {
public:
    using ViewController::ViewController;
    ~TableViewController() override;

    // The rows and texts made again from the subclass's answers.
    virtual void reloadData();
    // The cell shown at the row now (null when not made).
    HeldDownTableCell* cellAt(size_t section, size_t row);
    Platform::UI::SectionedList* list() const { return mList.get(); }
    // Turns the delete button's drag on the row (as a person would) — the row's Delete
    // button is shown; false when the row may not be deleted.
    bool beginDeleting(size_t section, size_t row);
    // Height of a row in points (0: as its contents ask).
    int rowHeight = 0;
    // Long lists make their rows as they come into view: kFirstRows at once, then
    // kMoreRows whenever the visible end comes within a page of the last row made.
    bool lazyRows = false;
    static constexpr size_t kFirstRows = 24;
    static constexpr size_t kMoreRows = 48;
    // Rows made so far in the section.
    size_t rowsMade(size_t section) const { return section < mCells.size() ? mCells[section].size() : 0; }
    // Makes rows while the visible end is within a page of the last made.
    void makeRowsNearView();

protected:
    GtkWidget* loadView() override;
    virtual size_t numberOfSections() { return 1; }
    virtual size_t numberOfRows(size_t section) = 0;
    virtual void configureCell(size_t section, size_t row, HeldDownTableCell& cell) = 0;
    virtual std::string headerText(size_t) { return ""; }
    virtual std::string footerText(size_t) { return ""; }
    virtual void didSelectRow(size_t section, size_t row, bool heldDown) = 0;
    virtual bool canDeleteRow(size_t, size_t) { return false; }
    virtual void commitDelete(size_t, size_t) {}
    // Removes a row from what is shown (after commitDelete changed the subclass's rows).
    void deleteShownRow(size_t section, size_t row);
    // Sets the footers again without making the rows anew.
    void refreshTexts();

private:
    void MakeRow(size_t section, size_t row);
    bool Find(const HeldDownTableCell* cell, size_t& section, size_t& row) const;
    std::unique_ptr<Platform::UI::SectionedList> mList;
    std::vector<std::vector<std::unique_ptr<HeldDownTableCell>>> mCells;
    std::vector<size_t> mRowCounts;  // rows each section has, made or not
    guint mMoreLater = 0;
};

// The accessory of a row that leads to another list.
GtkWidget* MakeDisclosureIndicator();

}  // namespace Quarn
