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
    // Long lists make only the rows in view and about half a page around them, the rows
    // before and after standing as empty space of their height; rows scrolled out of reach
    // are made ready again for the rows scrolled in. Before the list has a size, the first
    // kFirstRows rows from the top are made. A reload keeps the stretch of rows made (and
    // with it the place scrolled to). A row keeping the keyboard focus that is scrolled out
    // of reach leaves the focus to its section's list, and takes it back when it comes
    // back while the list still has it. Home and End reach a section's first and last rows.
    bool lazyRows = false;
    static constexpr size_t kFirstRows = 24;
    // Rows made in the section, and the first of them.
    size_t rowsMade(size_t section) const { return section < mCells.size() ? mCells[section].size() : 0; }
    size_t firstRowMade(size_t section) const { return section < mFirst.size() ? mFirst[section] : 0; }
    // Makes the rows in and near view, and lets go of those out of it.
    void placeRows();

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
    using Cells = std::vector<std::unique_ptr<HeldDownTableCell>>;
    std::unique_ptr<HeldDownTableCell> MakeCell(size_t section, size_t row);
    void AppendRow(size_t section);
    void PrependRow(size_t section);
    void LetGoOf(size_t section, size_t index);
    void MakeStretch(size_t section, size_t from, size_t until);
    void MoveToEnd(size_t section, bool last);
    void ShowFocusedRow();
    double RowHeight(size_t section);
    void SetSpaces(size_t section);
    void PlaceSoon();
    void StopWatchingFrames();
    void GrabWithoutScrolling(GtkWidget* widget);
    bool Find(const HeldDownTableCell* cell, size_t& section, size_t& row) const;
    std::unique_ptr<Platform::UI::SectionedList> mList;
    std::vector<Cells> mCells;       // each section's rows made, from mFirst on
    std::vector<size_t> mFirst;      // each section's first row made
    std::vector<size_t> mRowCounts;  // rows each section has, made or not
    std::vector<double> mHeights;    // each section's height of a row, as last seen
    Cells mSpare;                    // rows let go of, ready to be made again
    bool mFocusAway = false;         // the focused row was let go of: mFocusSection, mFocusRow
    size_t mFocusSection = 0, mFocusRow = 0;
    bool mShowFocus = false;         // a row given the focus is to be scrolled to once laid out
    double mFocusGuess = 0;          // where that row will be, until it is laid out
    GdkFrameClock* mClock = nullptr; // the frame clock after whose frames the rows are placed
    gulong mAfterPaint = 0;
    bool mPlaceWanted = false;
};

// The accessory of a row that leads to another list.
GtkWidget* MakeDisclosureIndicator();

}  // namespace Quarn
