/*
 * Shows a balloon menu of commands over a toolbar and reports the chosen one. Presenting starts on
 * the main thread, hops to the engine thread to read titles and states from the window, then
 * returns to build the balloon. Between the hops the window travels as an id and the widgets are
 * held by references. gPresentSerial ties each round trip to the latest request, while
 * gToolbarPopupMenu and gInModalState change together when a menu goes up or comes down.
 */
#include "Mobile/QXClient-iPhone/Classes/Menus/ToolbarPopupMenu.h"

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Platform/UI/BalloonMenu.h"
#include "Platform/UI/Views.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

struct Shown {
    std::unique_ptr<Platform::UI::BalloonMenu> balloon;
    int tag = 0;
};
Shown* gToolbarPopupMenu = nullptr;
// Counts presentations: rows that come back from the engine thread for an older one are dropped.
int gPresentSerial = 0;

// The toolbar's tint.
constexpr GdkRGBA kTint = {0x8c / 255.0f, 0x9a / 255.0f, 0xae / 255.0f, 1.0f};

QXWindowModel* WindowByID(int id) {
    QXClientAppDelegate* app = gAppDelegate;
    ClientSession* session = app ? app->clientSession() : nullptr;
    return session && id ? session->FindWindowByID(id) : nullptr;
}

}  // namespace

std::vector<std::vector<int>> CommandSections(const std::vector<int>& commands) {
    // Starting with one section keeps back() valid for the first id. {5, -1, 6, 0, 7} gives {5}
    // and {6}; an empty list gives one empty section.
    std::vector<std::vector<int>> sections(1);
    for (int id : commands) {
        if (id == 0) break;
        if (id == -1) sections.emplace_back();
        else sections.back().push_back(id);
    }
    return sections;
}

PopupPlacement PlaceToolbarPopup(int tag, double width, double toolbarWidth) {
    // With a balloon 200 wide on a toolbar 320 wide, tag 114 gives centre 220, so the balloon
    // spans 120 to 320 and grows from 310. Tag 117 shifts the same layout 50 to the left.
    switch (tag) {
    case 114: return {toolbarWidth - width / 2, toolbarWidth - 10, true};
    case 117: return {toolbarWidth - width / 2 - 50, toolbarWidth - 60, true};
    case 112: return {width / 2 + 50, 60, false};
    default: return {width / 2, 10, false};
    }
}

int ToolbarPopupMenuTag() { return gToolbarPopupMenu ? gToolbarPopupMenu->tag : 0; }

void DismissToolbarPopupMenu() {
    // A menu whose rows are still being gathered is never shown.
    ++gPresentSerial;
    Shown* shown = gToolbarPopupMenu;
    if (!shown) return;
    // Cleared before Dismiss, so a nested call finds no menu and neither lowers the modal count
    // nor queues the delete twice.
    gToolbarPopupMenu = nullptr;
    // A modal count already at 0 is left there; the menu still goes.
    if (gInModalState > 0) --gInModalState;
    shown->balloon->Dismiss();
    // The balloon fades on its own; the menu object goes after the current event.
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        delete static_cast<Shown*>(d);
        return G_SOURCE_REMOVE;
    }, shown, nullptr);
}

void PresentToolbarPopupMenu(const std::vector<int>& commands, int windowID, GtkWidget* toolbar, GtkWidget* host,
                             int tag, std::function<void(int)> chosen) {
    // Read before the dismissal, which resets the tag to 0.
    const int remembered = ToolbarPopupMenuTag();
    DismissToolbarPopupMenu();
    const int serial = ++gPresentSerial;
    // A second press on the same button only closes its menu.
    if (remembered == tag && tag != 0) return;
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->engineThread() || !toolbar || !host) return;
    const std::vector<std::vector<int>> sections = CommandSections(commands);
    // Both widgets must outlive two thread hops; the main-thread step releases them whether or not
    // it shows the menu.
    g_object_ref(toolbar);
    g_object_ref(host);
    app->engineThread()->Post([sections, windowID, toolbar, host, tag, serial, chosen = std::move(chosen)] {
        // The titles, enabling and checks of the window, each asked once here.
        QXWindowModel* window = WindowByID(windowID);
        auto rows = std::make_shared<std::vector<std::vector<PopupCommand>>>();
        for (const auto& section : sections) {
            rows->emplace_back();
            for (int id : section)
                rows->back().push_back(
                    {id, GetCommandTitle(window, id), IsCommandEnabled(window, id), IsCommandChecked(window, id)});
        }
        PerformOnMainThread([rows, windowID, toolbar, host, tag, serial, chosen] {
            // Each presentation raises the serial twice, once through the dismissal. If the first
            // press holds 2 and another follows, the serial is 4 and the first rows are dropped. A
            // toolbar no longer in a window has no root and gets no menu either.
            const bool current = serial == gPresentSerial && gtk_widget_get_root(toolbar) != nullptr;
            if (current) {
                std::vector<std::vector<Platform::UI::BalloonRow>> balloonRows;
                for (const auto& section : *rows) {
                    balloonRows.emplace_back();
                    for (const PopupCommand& c : section) balloonRows.back().push_back({c.title, c.enabled, c.checked});
                }
                graphene_rect_t bar;
                if (!gtk_widget_compute_bounds(toolbar, host, &bar)) graphene_rect_init(&bar, 0, 0, 0, 0);
                auto* shown = new Shown;
                shown->tag = tag;
                shown->balloon = std::make_unique<Platform::UI::BalloonMenu>(
                    std::move(balloonRows), kTint, gtk_widget_get_width(host), gtk_widget_get_height(host));
                Platform::UI::BalloonMenu& balloon = *shown->balloon;
                const double w = balloon.BalloonWidth(), h = balloon.BalloonHeight();
                const double th = bar.size.height, cy = bar.origin.y + th / 2;
                const PopupPlacement at = PlaceToolbarPopup(tag, w, bar.size.width);
                balloon.onShield = [] { DismissToolbarPopupMenu(); };
                // The indices fit rows because balloonRows was filled in the same order, empty
                // sections included. The shared pointer keeps the ids alive as long as the
                // callback.
                balloon.onChoose = [rows, windowID, chosen](size_t section, size_t row) {
                    const int id = (*rows)[section][row].id;
                    // The window becomes its file's current one before the command runs.
                    if (QXClientAppDelegate* app = gAppDelegate; app && app->engineThread())
                        app->engineThread()->Post([windowID] {
                            if (QXWindowModel* window = WindowByID(windowID)) window->GetFileUser().SetStateWindow(window);
                        });
                    // This callback belongs to the balloon being dismissed; the delete waits for
                    // an idle call, so chosen is still valid on the next line.
                    DismissToolbarPopupMenu();
                    if (chosen) chosen(id);
                };
                gToolbarPopupMenu = shown;
                ++gInModalState;
                // The balloon overlaps the bar by 11. With the bar's top at 400, height 44 and a
                // balloon 100 high, cy is 422 and the balloon's centre 361, so its bottom edge
                // lies at 411.
                balloon.Present(host, toolbar, bar.origin.x + at.centreX, cy - (h / 2 + th / 2 - 11),
                                bar.origin.x + at.startX, cy, at.rightSided);
                if (balloon.Widget()) Platform::UI::SetTag(balloon.Widget(), kToolbarPopupMenuTag);
            }
            g_object_unref(toolbar);
            g_object_unref(host);
        }, false);
    });
}

}  // namespace Quarn
