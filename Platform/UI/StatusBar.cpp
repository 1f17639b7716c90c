/*
 * Keeps one hidden flag for the whole process and a spinner for each window that has shown network
 * activity. Both indicator calls go through Spinner, which finds the widget by a key on the window
 * and makes it only when asked to show. Shows are not counted: one hide ends however many came
 * before.
 */
#include "Platform/UI/StatusBar.h"

#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn::Platform::UI {
namespace {
bool gHidden = false;

GtkWidget* Spinner(GtkWindow* window, bool make) {
    auto* spinner = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "qx-network-spinner"));
    if (spinner || !make) return spinner;
    GtkWidget* bar = gtk_window_get_titlebar(window);
    // A title bar of another kind cannot take the spinner at its end, so a new header bar replaces
    // it.
    if (!bar || !GTK_IS_HEADER_BAR(bar)) {
        bar = gtk_header_bar_new();
        gtk_window_set_titlebar(window, bar);
    }
    spinner = gtk_spinner_new();
    SetAccessibleText(spinner, LocalizedString("NetworkActivity"));
    gtk_widget_set_visible(spinner, FALSE);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), spinner);
    g_object_set_data(G_OBJECT(window), "qx-network-spinner", spinner);
    return spinner;
}
}  // namespace

void StatusBar::SetHidden(bool hidden) { gHidden = hidden; }
bool StatusBar::IsHidden() { return gHidden; }

void StatusBar::SetNetworkActivityIndicatorVisible(GtkWindow* window, bool visible) {
    GtkWidget* spinner = Spinner(window, visible);
    if (!spinner) return;
    gtk_spinner_set_spinning(GTK_SPINNER(spinner), visible);
    gtk_widget_set_visible(spinner, visible);
}

bool StatusBar::IsNetworkActivityIndicatorVisible(GtkWindow* window) {
    GtkWidget* spinner = Spinner(window, false);
    return spinner && gtk_widget_get_visible(spinner);
}

}  // namespace Quarn::Platform::UI
