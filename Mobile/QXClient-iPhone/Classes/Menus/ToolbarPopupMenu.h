#pragma once
// The toolbar's pop-up menus: a list of command ids (0 ends it, -1 starts a section) shown
// as a balloon over the window that grows out of the toolbar button, each command by its
// title, faint when disabled and marked when checked. One menu at a time: presenting from
// the button whose menu is up only takes it down.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarn {

// The tag of the shown balloon's view.
enum : int { kToolbarPopupMenuTag = 125 };

// The list in sections: every -1 starts a new one (empty ones too), 0 or the end stops.
std::vector<std::vector<int>> CommandSections(const std::vector<int>& commands);

// Where the balloon of the width goes over a toolbar of the width: its final centre x, the
// x it grows from, and whether its pointer sits near its right end.
struct PopupPlacement {
    double centreX;
    double startX;
    bool rightSided;
};
PopupPlacement PlaceToolbarPopup(int tag, double width, double toolbarWidth);

// A row as the engine thread gathered it.
struct PopupCommand {
    int id = 0;
    std::string title;
    bool enabled = false;
    bool checked = false;
};

// The menu of the button with the tag for the window with the id: the rows are gathered on
// the engine thread, then the balloon goes into host (the window's view) above toolbar.
// A chosen command goes to chosen after its window became its file's current one.
void PresentToolbarPopupMenu(const std::vector<int>& commands, int windowID, GtkWidget* toolbar, GtkWidget* host,
                             int tag, std::function<void(int)> chosen);
void DismissToolbarPopupMenu();
// The tag of the button whose menu is up, or 0.
int ToolbarPopupMenuTag();

}  // namespace Quarn
