#include "Platform/UI/Screen.h"

namespace Quarn::Platform::UI {
namespace {

struct RotationWatch {
    int orientation = 1;
    std::function<void(int, int)> will, did;
};

void OnSizeChanged(GObject* object, GParamSpec*, gpointer data) {
    auto* watch = static_cast<RotationWatch*>(data);
    int to = InterfaceOrientation(GTK_WINDOW(object));
    int from = watch->orientation;
    if (to == from) return;
    watch->orientation = to;
    if (watch->will) watch->will(from, to);
    if (watch->did) watch->did(from, to);
}

}  // namespace

int OrientationForSize(int width, int height) { return height >= width ? 1 : 3; }

int InterfaceOrientation(GtkWindow* window) {
    int w = 0, h = 0;
    gtk_window_get_default_size(window, &w, &h);  // follows the user's resizes
    return OrientationForSize(w, h);
}

void WatchRotation(GtkWindow* window, std::function<void(int, int)> willRotate, std::function<void(int, int)> didRotate) {
    auto* watch = new RotationWatch{InterfaceOrientation(window), std::move(willRotate), std::move(didRotate)};
    g_object_set_data_full(G_OBJECT(window), "qx-rotation-watch", watch,
                           [](gpointer p) { delete static_cast<RotationWatch*>(p); });
    g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)OnSizeChanged, nullptr);
    g_signal_connect(window, "notify::default-width", G_CALLBACK(OnSizeChanged), watch);
    g_signal_connect(window, "notify::default-height", G_CALLBACK(OnSizeChanged), watch);
}

double ScreenScale(GtkWindow* window) {
    int s = window ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1;
    return s > 0 ? s : 1;
}

}  // namespace Quarn::Platform::UI
