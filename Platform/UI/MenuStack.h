#pragma once
// A stack of menu pages presented over the window: a bar with a back button (below the
// first page), the top page's title and a Done button, over pages of rows in sections,
// each section under an optional header. A row shows a title, a detail (beside it or
// below), an icon, a control of its own at the end (a switch, say) or an accessory (a
// disclosure mark or a check mark); a disabled row is greyed, loses its accessory and
// does not react. Escape, like Done on a page without its own, takes the stack down.
// A long page builds its first rows at once and the rest as they come into view: until
// then a row stands in at the height of the page's rows, reacting, focusable and named.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Platform::UI {

class WindowOverlay;

struct MenuRow {
    enum Accessory { kNone, kDisclosure, kCheck };
    std::string title;
    std::string detail;
    bool detailBelow = false;
    std::string icon;            // an icon name shown before the title
    Accessory accessory = kNone;
    bool enabled = true;         // the title shown enabled
    bool selectable = true;      // the row reacts to a press
    bool centred = false;        // the title alone, in the middle
    GtkWidget* control = nullptr;  // at the row's end; the row takes it over
    double minimumDetailScale = 0;  // the detail shrinks to fit down to this share of its size
    std::function<void()> onSelect;
};

struct MenuSection {
    std::string header;
    std::vector<MenuRow> rows;
};

struct MenuPage {
    std::string title;
    std::vector<MenuSection> sections;
    bool doneButton = true;
    // Done's title (empty: "Done") and whether it reacts.
    std::string doneTitle;
    bool doneEnabled = true;
    // Done's action; empty: take the stack down.
    std::function<void()> onDone;
    // A Cancel button in the back button's place, with its action.
    std::function<void()> onCancel;
    // The row scrolled to the middle when the page appears (-1: none).
    int scrollSection = -1;
    int scrollRow = -1;
};

class MenuStack {
public:
    explicit MenuStack(WindowOverlay& overlay);
    ~MenuStack();
    MenuStack(const MenuStack&) = delete;
    MenuStack& operator=(const MenuStack&) = delete;

    void Present(MenuPage root);
    void Push(MenuPage page);
    // Back to the page below; false on the first page.
    bool Pop();
    // Takes the stack down (once); told through onDismissed after it has left the window.
    void Dismiss();
    bool IsPresented() const { return mPresented; }
    size_t Depth() const { return mPages.size(); }
    // Back to the page at the index (0 the first); false when it is on top already.
    bool PopTo(size_t page);
    // A row's detail text changed in place.
    void SetDetail(size_t page, size_t section, size_t row, const std::string& detail);
    // A row's accessory changed in place.
    void SetAccessory(size_t page, size_t section, size_t row, MenuRow::Accessory accessory);
    // The page at the index built anew from its new rows, where it stands.
    void Replace(size_t page, MenuPage spec);
    const MenuPage* PageAt(size_t page) const { return page < mPages.size() ? &mPages[page]->spec : nullptr; }
    // While busy the pages take no input and the bar's buttons are hidden.
    void SetBusy(bool busy);
    // A view kept below the pages (a key pad), shown or hidden; the stack does not own it.
    void SetFooter(GtkWidget* footer);
    void SetFooterVisible(bool visible);
    // Scrolls the page so that the row stands at its top (once the page has its new size).
    void ScrollRowToTop(size_t page, size_t section, size_t row);
    // The row's widget (null when there is none), with its contents.
    GtkWidget* RowWidget(size_t page, size_t section, size_t row) const;
    GtkWidget* Widget() const { return mRoot; }

    std::function<void()> onDismissed;
    // Told, in place of the stack going, of an Escape that takes it down.
    std::function<void()> onEscape;
    // Told the page now on top (its index) before it shows, after a push or a pop.
    std::function<void(size_t)> onShowPage;

private:
    struct Page {
        ~Page();
        // Stops watching the scrolling of the view that is going.
        void StopWatching();
        // Told of a layout or a scroll: the rows in view are built once the frame's layout is
        // done (rows built in the middle of a layout would be drawn before they are placed).
        void ViewMoved();
        // The stand-ins of rows in view (and a view's height around it) and of the row with
        // the focus get their contents.
        void FillInView();
        // The stand-in's contents built; a row built already is left.
        void Fill(size_t section, size_t row);
        // Rows built above the view's top that came out taller than their stand-ins move
        // the view down by what they grew, so that what shows stays where it was.
        void KeepViewInPlace();
        // Told of the window's focus while the page is on top: the keyboard's cursor moving
        // from one of its rows to another scrolls the row it reaches wholly into view (the
        // view scrolls by itself only to where the focus first enters the page).
        void FocusMoved(GtkWidget* focus);
        // Scrolls the least that shows the row whole.
        void ScrollIntoView(GtkWidget* item);
        // Told of each layout while stand-ins are left.
        void LaidOut();
        MenuPage spec;
        GtkWidget* view = nullptr;
        std::vector<std::vector<GtkWidget*>> details;  // the detail label of each row (or null)
        std::vector<std::vector<GtkWidget*>> rows;
        std::vector<std::vector<bool>> built;           // whether the row has its contents
        std::vector<std::pair<size_t, size_t>> waiting;  // the stand-ins, top to bottom
        GtkAdjustment* scrolling = nullptr;             // watched while stand-ins are left
        gulong changedHandler = 0, valueHandler = 0;
        GdkFrameClock* clock = nullptr;  // the view's, whose layouts are followed
        gulong layoutHandler = 0;
        GtkRoot* root = nullptr;  // whose focus is followed: a row given the focus is built
        gulong focusHandler = 0;
        bool moved = false;
        std::vector<GtkWidget*> grownAbove;  // built above the view's top, not yet placed
        GtkWidget* keepInView = nullptr;     // the row the cursor reached, until it is built and placed
        bool filled = false;                 // rows built in the last layout
        GtkWidget* focusedRow = nullptr;  // the page's row with the focus (compared, never used)
        int rowHeight = 0;  // of a built row's contents, given to the stand-ins (0: not yet known)
    };
    GtkWidget* BuildPage(Page& page);
    void ShowTop(bool forward);
    void UpdateBar();
    // The row itself: whether and how it reacts, its name, its disabled look.
    static GtkWidget* BuildRowShell(const MenuRow& row);
    // The row's contents: title, detail, icon, control and accessory.
    static void FillRow(GtkWidget* item, const MenuRow& row, GtkWidget*& detail);
    static void SetRowAccessory(GtkWidget* item, GtkWidget* box, MenuRow::Accessory accessory);

    // The window's focus followed while the stack is on screen, for the page on top.
    void FollowFocus(bool on);

    WindowOverlay& mOverlay;
    GtkRoot* mFollowed = nullptr;
    gulong mFollowHandler = 0;
    GtkWidget* mRoot = nullptr;
    GtkWidget* mBar = nullptr;
    GtkWidget* mTitle = nullptr;
    GtkWidget* mBack = nullptr;
    GtkWidget* mDone = nullptr;
    GtkWidget* mCancel = nullptr;
    GtkWidget* mFooter = nullptr;
    bool mBusy = false;
    GtkWidget* mStack = nullptr;
    std::vector<std::unique_ptr<Page>> mPages;
    bool mPresented = false;
    int mSerial = 0;
};

}  // namespace Quarn::Platform::UI
