#include "Platform/UI/Keyboard.h"

#include "Platform/UI/Notifications.h"

namespace Quarn::Platform::UI {

void PostKeyboardShown(const Rect& endFrame) {
    NotificationCenter& c = NotificationCenter::Default();
    c.Post({kKeyboardWillShowNotification, nullptr, endFrame});
    c.Post({kKeyboardDidShowNotification, nullptr, endFrame});
}

void PostKeyboardHidden() {
    NotificationCenter& c = NotificationCenter::Default();
    c.Post({kKeyboardWillHideNotification, nullptr, Rect{}});
    c.Post({kKeyboardDidHideNotification, nullptr, Rect{}});
}

void WatchKeyboardFor(GtkWidget* entry) {
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(+[](GtkEventControllerFocus* c, gpointer) {
                         GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(c));
                         GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(w));
                         double width = root ? gtk_widget_get_width(root) : 0;
                         double height = root ? gtk_widget_get_height(root) : 0;
                         PostKeyboardShown({0, height, width, 0});
                     }),
                     nullptr);
    g_signal_connect(focus, "leave", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer) { PostKeyboardHidden(); }),
                     nullptr);
    gtk_widget_add_controller(entry, focus);
}

}  // namespace Quarn::Platform::UI
