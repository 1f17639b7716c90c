#include "Platform/UI/Animation.h"

#include <algorithm>

#include "Platform/UI/Application.h"

namespace Quarn::Platform::UI {
namespace {

struct Running {
    double seconds;
    int64_t start = -1;  // frame time of the first frame, microseconds
    std::function<void(double)> step;
    std::function<void()> done;
};

}  // namespace

void Animate(GtkWidget* view, double seconds, std::function<void(double)> step, std::function<void()> done) {
    seconds = AnimationDuration(seconds);
    if (seconds <= 0 || !gtk_widget_get_mapped(view)) {
        if (step) step(1.0);
        if (done) done();
        return;
    }
    auto* run = new Running{seconds, -1, std::move(step), std::move(done)};
    gtk_widget_add_tick_callback(
        view,
        [](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
            auto* r = static_cast<Running*>(data);
            int64_t now = gdk_frame_clock_get_frame_time(clock);
            if (r->start < 0) r->start = now;
            double t = std::min(1.0, double(now - r->start) / (r->seconds * 1e6));
            if (r->step) r->step(t);
            if (t < 1.0) return G_SOURCE_CONTINUE;
            if (r->done) {
                auto done = std::move(r->done);
                r->done = nullptr;
                done();
            }
            return G_SOURCE_REMOVE;
        },
        run, [](gpointer data) { delete static_cast<Running*>(data); });
}

void AnimateOpacity(GtkWidget* view, double seconds, double to, std::function<void()> done) {
    double from = gtk_widget_get_opacity(view);
    Animate(view, seconds, [view, from, to](double t) { gtk_widget_set_opacity(view, from + (to - from) * t); },
            std::move(done));
}

void CrossFade(GtkWidget* overlay, double seconds) {
    if (AnimationDuration(seconds) <= 0 || !GTK_IS_OVERLAY(overlay) || !gtk_widget_get_mapped(overlay)) return;
    GdkPaintable* live = gtk_widget_paintable_new(overlay);
    GdkPaintable* still = gdk_paintable_get_current_image(live);
    g_object_unref(live);
    GtkWidget* picture = gtk_picture_new_for_paintable(still);
    g_object_unref(still);
    gtk_widget_set_name(picture, "CrossFade");
    gtk_widget_set_can_target(picture, FALSE);
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_FILL);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), picture);
    AnimateOpacity(picture, seconds, 0, [overlay, picture] {
        if (gtk_widget_get_parent(picture) == overlay) gtk_overlay_remove_overlay(GTK_OVERLAY(overlay), picture);
    });
}

}  // namespace Quarn::Platform::UI
