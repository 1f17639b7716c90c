#include "Platform/UI/Animation.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Application.h"

// The flip's view: the still picture of the look before, the look after as last taken,
// and where the flip is.
struct QxFlipView {
    GtkWidget parent;
    cairo_surface_t* before;
    cairo_surface_t* after;
    double t;
    bool fromLeft;
    bool taking;  // while the look after is taken, the flip draws nothing of itself
};
struct QxFlipViewClass {
    GtkWidgetClass parent;
};
G_DEFINE_FINAL_TYPE(QxFlipView, qx_flip_view, GTK_TYPE_WIDGET)

static void qx_flip_view_init(QxFlipView*) {}

static void qx_flip_view_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    auto* self = reinterpret_cast<QxFlipView*>(widget);
    if (self->taking) return;
    const double width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0) return;
    // Room above and below for the nearer edge, taller than the view.
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, float(-height / 2), float(width), float(2 * height));
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
    Quarn::Platform::UI::DrawFlip(cr, self->before, self->after, width, height, self->t, self->fromLeft);
    cairo_destroy(cr);
}

static void qx_flip_view_dispose(GObject* object) {
    auto* self = reinterpret_cast<QxFlipView*>(object);
    g_clear_pointer(&self->before, cairo_surface_destroy);
    g_clear_pointer(&self->after, cairo_surface_destroy);
    G_OBJECT_CLASS(qx_flip_view_parent_class)->dispose(object);
}

static void qx_flip_view_class_init(QxFlipViewClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = qx_flip_view_dispose;
    GTK_WIDGET_CLASS(klass)->snapshot = qx_flip_view_snapshot;
}

namespace Quarn::Platform::UI {
namespace {

// The still look of the overlay now.
GdkPaintable* CurrentLook(GtkWidget* overlay) {
    GdkPaintable* live = gtk_widget_paintable_new(overlay);
    GdkPaintable* still = gdk_paintable_get_current_image(live);
    g_object_unref(live);
    return still;
}

// The overlay's look now, drawn once into pixels at the screen's scale (sized in points),
// so that the flip's strips each draw pixels, not the views again.
cairo_surface_t* CurrentPixels(GtkWidget* overlay) {
    const int width = gtk_widget_get_width(overlay), height = gtk_widget_get_height(overlay);
    if (width <= 0 || height <= 0) return nullptr;
    const int scale = std::max(1, gtk_widget_get_scale_factor(overlay));
    GdkPaintable* still = CurrentLook(overlay);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(still, snapshot, width, height);
    g_object_unref(still);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(pixels, scale, scale);
    if (node) {
        cairo_t* cr = cairo_create(pixels);
        gsk_render_node_draw(node, cr);
        cairo_destroy(cr);
        gsk_render_node_unref(node);
    }
    cairo_surface_flush(pixels);
    return pixels;
}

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

void DrawFlip(cairo_t* cr, cairo_surface_t* before, cairo_surface_t* after, double width, double height, double t,
              bool fromLeft) {
    if (!(width > 0) || !(height > 0)) return;
    t = std::clamp(t, 0.0, 1.0);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    // The first half turns the look before from 0 to 90 degrees, the second the look after
    // from -90 to 0: at 90 the flip is edge on and the look after, on its back, comes.
    const bool first = t < 0.5;
    cairo_surface_t* look = first ? before : after;
    const double degrees = first ? 180 * t : 180 * t - 180;
    const double angle = (fromLeft ? -degrees : degrees) * G_PI / 180;
    // Turned about the vertical axis through the middle and seen from a distance of twice
    // the larger side, a column u points right of the middle comes u sin(angle) nearer: it
    // shows at u cos(angle) scaled by its nearness, and upright, scaled the same, about
    // the middle. Every column keeps its own scale, so the look is drawn in narrow strips,
    // each an ordinary scaling.
    const double distance = 2 * std::max(width, height), c = std::cos(angle), sn = std::sin(angle);
    const double middle = width / 2, centre = height / 2;
    auto place = [&](double u, double& x, double& scale) {
        scale = distance / (distance - u * sn);
        x = middle + u * c * scale;
    };
    constexpr double kStrip = 2;  // points of the look per strip
    for (double u0 = -middle; look && u0 < middle; u0 += kStrip) {
        const double u1 = std::min(u0 + kStrip, middle);
        double x0, s0, x1, s1;
        place(u0, x0, s0);
        place(u1, x1, s1);
        const double k = (x1 - x0) / (u1 - u0);
        if (!(k > 1e-3)) continue;  // edge on
        const double scale = (s0 + s1) / 2;
        cairo_save(cr);
        // Out to whole points: neighbouring strips overlap a little, drawn opaque, and leave
        // no seam of half-covered points between them.
        const double top = std::floor(centre - centre * std::max(s0, s1));
        cairo_rectangle(cr, std::floor(x0), top, std::ceil(x1) - std::floor(x0),
                        std::ceil(centre + centre * std::max(s0, s1)) - top);
        cairo_clip(cr);
        cairo_translate(cr, x0 - (middle + u0) * k, centre * (1 - scale));
        cairo_scale(cr, k, scale);
        cairo_set_source_surface(cr, look, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

void Flip(GtkWidget* overlay, double seconds, bool fromLeft) {
    if (AnimationDuration(seconds) <= 0 || !GTK_IS_OVERLAY(overlay) || !gtk_widget_get_mapped(overlay)) return;
    GtkWidget* view = GTK_WIDGET(g_object_new(qx_flip_view_get_type(), nullptr));
    auto* flip = reinterpret_cast<QxFlipView*>(view);
    flip->before = CurrentPixels(overlay);
    flip->fromLeft = fromLeft;
    gtk_widget_set_name(view, fromLeft ? "FlipFromLeft" : "FlipFromRight");
    gtk_widget_set_can_target(view, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
    Animate(
        view, seconds,
        [overlay, view, flip](double t) {
            flip->t = t;
            if (t >= 0.5) {
                // The look after as it is now, taken without the flip over it: marked for
                // drawing first, so that no kept drawing of the last frame stands for it.
                gtk_widget_queue_draw(view);
                flip->taking = true;
                cairo_surface_t* now = CurrentPixels(overlay);
                flip->taking = false;
                if (flip->after) cairo_surface_destroy(flip->after);
                flip->after = now;
            }
            gtk_widget_queue_draw(view);
        },
        [overlay, view] {
            if (gtk_widget_get_parent(view) == overlay) gtk_overlay_remove_overlay(GTK_OVERLAY(overlay), view);
        });
}

}  // namespace Quarn::Platform::UI
