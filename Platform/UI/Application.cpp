#include "Platform/UI/Application.h"

#include <cstdlib>
#include <cstring>

#include "Platform/UI/Resources.h"

namespace Quarn::Platform::UI {
namespace {
GtkWindow* gMainWindow = nullptr;
}

bool InitializeUI() {
    static int state = 0;  // 0 not tried, 1 started, -1 no display
    if (state == 0) {
        if (gtk_init_check()) {
            RegisterResources();
            // No animation at all where the environment asks for none (the tests): GTK's
            // own, such as a spinner's turn, then stand still.
            if (AnimationDuration(1) == 0) g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
            state = 1;
        } else {
            state = -1;
        }
    }
    return state == 1;
}

GtkWindow* MainWindow() {
    if (!gMainWindow) {
        gMainWindow = GTK_WINDOW(gtk_window_new());
        g_object_ref_sink(gMainWindow);
        gtk_window_set_default_size(gMainWindow, 320, 480);
        gtk_window_set_resizable(gMainWindow, TRUE);
    }
    return gMainWindow;
}

void RunPending() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

bool RunUntil(const std::function<bool()>& done, int limit) {
    // A tick wakes the loop now and then, so that a condition nothing signals is still
    // looked at again, and the limit bounds the wait.
    guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = false;
    for (int i = 0; i < limit && !met; ++i) {
        RunPending();
        met = done();
        if (!met) g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return met || done();
}

double AnimationDuration(double seconds) {
    const char* zero = std::getenv("QX_ZERO_ANIMATIONS");
    return zero && std::strcmp(zero, "1") == 0 ? 0.0 : seconds;
}

void Beep() {
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
}

}  // namespace Quarn::Platform::UI

// The leak checker's exceptions in sanitizer builds of anything that shows the shell:
// allocations GLib, GTK, fontconfig and the web engine make once per process and keep
// until it ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-4.so\n"
           "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-6.0.so\n"
           "leak:libwebkitgtk-6.0.so\n";
}
