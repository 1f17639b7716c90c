#pragma once
// The toolbar's pop-up menus: a list of command ids (0 ends it, -1 starts a section) shown
// in a menu over the window, above the toolbar item, each command by its default title.
// One menu at a time: presenting from the item whose menu is up only takes it down.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarn {

// The menu goes into the host overlay (the window's view), which holds the item.
void PresentToolbarPopupMenu(const std::vector<int>& commands, GtkWidget* item, GtkWidget* host,
                             const std::function<bool(int)>& enabled, std::function<void(int)> chosen);
// A list of choices the same way (the layout chooser): chosen is told the index; the
// current choice is marked.
void PresentToolbarChoiceMenu(const std::vector<std::string>& titles, int current, GtkWidget* item, GtkWidget* host,
                              std::function<void(int)> chosen);
void DismissToolbarPopupMenu();
// The item whose menu is up, or null.
GtkWidget* ToolbarPopupMenuItem();

}  // namespace Quarn
