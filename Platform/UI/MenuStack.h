#pragma once
// A stack of menu pages presented over the window: a bar with a back button (below the
// first page), the top page's title and a Done button, over pages of rows in sections,
// each section under an optional header. A row shows a title, a detail (beside it or
// below), an icon, a control of its own at the end (a switch, say) or an accessory (a
// disclosure mark or a check mark); a disabled row is greyed, loses its accessory and
// does not react. Escape, like Done on a page without its own, takes the stack down.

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
    // Done's action; empty: take the stack down.
    std::function<void()> onDone;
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
    // A row's detail text changed in place.
    void SetDetail(size_t page, size_t section, size_t row, const std::string& detail);
    GtkWidget* Widget() const { return mRoot; }

    std::function<void()> onDismissed;
    // Told the page now on top (its index) before it shows, after a push or a pop.
    std::function<void(size_t)> onShowPage;

private:
    struct Page {
        MenuPage spec;
        GtkWidget* view = nullptr;
        std::vector<std::vector<GtkWidget*>> details;  // the detail label of each row (or null)
    };
    GtkWidget* BuildPage(Page& page);
    void ShowTop(bool forward);
    static GtkWidget* BuildRow(const MenuRow& row, GtkWidget*& detail);

    WindowOverlay& mOverlay;
    GtkWidget* mRoot = nullptr;
    GtkWidget* mBar = nullptr;
    GtkWidget* mTitle = nullptr;
    GtkWidget* mBack = nullptr;
    GtkWidget* mDone = nullptr;
    GtkWidget* mStack = nullptr;
    std::vector<std::unique_ptr<Page>> mPages;
    bool mPresented = false;
    int mSerial = 0;
};

}  // namespace Quarn::Platform::UI
