#include "Mobile/QXClient-iPhone/Classes/Menus/ToolbarPopupMenu.h"

#include <algorithm>
#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Texts.h"
#include "QXScript/Menus/MenuCommandTable.h"

namespace Quarn {

namespace {

GtkWidget* gPopover = nullptr;
GtkWidget* gHost = nullptr;
GtkWidget* gItem = nullptr;

std::string TitleOf(int command) {
    const MenuCommand* row = FindMenuCommand(command);
    return row && row->mTitleKey ? Platform::UI::LocalizedString(row->mTitleKey) : std::to_string(command);
}

}  // namespace

GtkWidget* ToolbarPopupMenuItem() { return gPopover ? gItem : nullptr; }

void DismissToolbarPopupMenu() {
    if (!gPopover) return;
    GtkWidget* popover = gPopover;
    gPopover = nullptr;
    gItem = nullptr;
    gtk_overlay_remove_overlay(GTK_OVERLAY(gHost), popover);
    gHost = nullptr;
}

namespace {

struct Entry {
    std::string title;  // empty: a section line
    bool enabled = true;
};

void PresentEntries(const std::vector<Entry>& entries, GtkWidget* item, GtkWidget* host,
                    std::function<void(int)> chosen) {
    const bool same = gPopover && gItem == item;
    DismissToolbarPopupMenu();
    if (same || !item || !host || !GTK_IS_OVERLAY(host)) return;
    GtkWidget* popover = gtk_frame_new(nullptr);
    gtk_widget_set_name(popover, "ToolbarPopupMenu");
    gtk_widget_add_css_class(popover, "qx-popup-menu");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_margin_top(box, 4);
    gtk_widget_set_margin_bottom(box, 4);
    auto shared = std::make_shared<std::function<void(int)>>(std::move(chosen));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].title.empty()) {
            gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
            continue;
        }
        const int index = int(i);
        GtkWidget* button = Platform::UI::MakeButton(entries[i].title, 0, [shared, index] {
            DismissToolbarPopupMenu();
            (*shared)(index);
        });
        gtk_widget_add_css_class(button, "flat");
        gtk_widget_set_sensitive(button, entries[i].enabled);
        gtk_box_append(GTK_BOX(box), button);
    }
    gtk_frame_set_child(GTK_FRAME(popover), box);
    // Above the item, centred on it as far as the window allows.
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(item, host, &bounds)) graphene_rect_init(&bounds, 0, 0, 0, 0);
    int width = 0;
    gtk_widget_measure(popover, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
    const int hostWidth = gtk_widget_get_width(host);
    const int hostHeight = gtk_widget_get_height(host);
    int x = int(bounds.origin.x + bounds.size.width / 2) - width / 2;
    x = std::max(0, std::min(x, hostWidth - width));
    gtk_widget_set_halign(popover, GTK_ALIGN_START);
    gtk_widget_set_valign(popover, GTK_ALIGN_END);
    gtk_widget_set_margin_start(popover, x);
    gtk_widget_set_margin_bottom(popover, std::max(0, hostHeight - int(bounds.origin.y)));
    gtk_overlay_add_overlay(GTK_OVERLAY(host), popover);
    gPopover = popover;
    gItem = item;
    gHost = host;
}

}  // namespace

void PresentToolbarPopupMenu(const std::vector<int>& commands, GtkWidget* item, GtkWidget* host,
                             const std::function<bool(int)>& enabled, std::function<void(int)> chosen) {
    std::vector<Entry> entries;
    std::vector<int> ids;
    for (int command : commands) {
        if (command == 0) break;
        entries.push_back(command == -1 ? Entry{} : Entry{TitleOf(command), enabled(command)});
        ids.push_back(command);
    }
    PresentEntries(entries, item, host, [ids, chosen = std::move(chosen)](int index) { chosen(ids[size_t(index)]); });
}

void PresentToolbarChoiceMenu(const std::vector<std::string>& titles, int current, GtkWidget* item, GtkWidget* host,
                              std::function<void(int)> chosen) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < titles.size(); ++i)
        entries.push_back(Entry{(int(i) == current ? "✓ " : "") + titles[i], true});
    PresentEntries(entries, item, host, std::move(chosen));
}

}  // namespace Quarn
