#include "Platform/UI/Gestures.h"

#include <cmath>

namespace Quarn::Platform::UI {
namespace {

struct SwipeWatch {
    std::function<void(int)> swiped;
    double minDistance;
};

}  // namespace

void WatchSwipe(GtkWidget* view, std::function<void(int)> swiped, double minDistance) {
    GtkGesture* drag = gtk_gesture_drag_new();
    auto* watch = new SwipeWatch{std::move(swiped), minDistance};
    g_signal_connect_data(drag, "drag-end", G_CALLBACK(+[](GtkGestureDrag*, double dx, double dy, gpointer data) {
                              auto* w = static_cast<SwipeWatch*>(data);
                              if (std::abs(dx) >= w->minDistance && std::abs(dx) > 2 * std::abs(dy) && w->swiped)
                                  w->swiped(dx < 0 ? -1 : 1);
                          }),
                          watch, [](gpointer data, GClosure*) { delete static_cast<SwipeWatch*>(data); }, GConnectFlags(0));
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(drag));
}

}  // namespace Quarn::Platform::UI
