// The start-up benchmark's peer: a bare GTK application presenting one empty window.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    // Non-unique, so a launch presents its own window rather than activating an instance already
    // running.
    GtkApplication* app = gtk_application_new("net.quarn.StartupPeer", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer) {
                         GtkWindow* window = GTK_WINDOW(gtk_application_window_new(a));
                         gtk_window_set_default_size(window, 320, 480);
                         gtk_window_present(window);
                     }),
                     nullptr);
    // Passes on the program name alone: an argc of 3 becomes 1, so GApplication never parses
    // further arguments as options or files.
    const int status = g_application_run(G_APPLICATION(app), argc > 0 ? 1 : 0, argv);
    g_object_unref(app);
    return status;
}
