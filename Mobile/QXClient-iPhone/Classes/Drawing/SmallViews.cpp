/*
 * Draws two small custom GTK widgets through cairo, a shaded bar and a flat colour fill, and
 * copies widget trees. Both widgets hand their painting to one shared helper that opens a cairo
 * context of the widget's size, and the bar's painting can also be called directly on another
 * context. Copying a view first asks the platform layer for a fresh instance from the interface
 * file, and otherwise rebuilds a button, a picture or a GtkFixed by hand, descending into children
 * for the last.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/SmallViews.h"

#include "Platform/UI/Resources.h"
#include "Platform/UI/Views.h"

// The view classes, named as interface files name them.
struct GradientBarView {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent.
    GtkWidget parent;
};
struct GradientBarViewClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(GradientBarView, gradient_bar_view, GTK_TYPE_WIDGET)

struct MultiplyBackgroundColorView {
    GtkWidget parent;
    // Read only while drawing, so a change shows after a redraw is queued.
    GdkRGBA color;
};
struct MultiplyBackgroundColorViewClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(MultiplyBackgroundColorView, multiply_background_color_view, GTK_TYPE_WIDGET)

namespace {

// The callback is a plain function pointer, so the lambdas passed in can't capture anything; the
// widget is handed through as an argument instead.
void AppendCairo(GtkWidget* w, GtkSnapshot* s, void (*draw)(GtkWidget*, cairo_t*, double, double)) {
    double width = gtk_widget_get_width(w), height = gtk_widget_get_height(w);
    if (width <= 0 || height <= 0) return;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    cairo_t* cr = gtk_snapshot_append_cairo(s, &bounds);
    draw(w, cr, width, height);
    // The context belongs to this function, and destroying it ends the recording into the
    // snapshot.
    cairo_destroy(cr);
}

}  // namespace

static void gradient_bar_view_snapshot(GtkWidget* w, GtkSnapshot* s) {
    AppendCairo(w, s, [](GtkWidget*, cairo_t* cr, double width, double height) {
        Quarn::DrawGradientBar(cr, {0, 0, width, height});
    });
}
static void gradient_bar_view_class_init(GradientBarViewClass* c) {
    GTK_WIDGET_CLASS(c)->snapshot = gradient_bar_view_snapshot;
}
static void gradient_bar_view_init(GradientBarView*) {}

static void multiply_background_color_view_snapshot(GtkWidget* w, GtkSnapshot* s) {
    AppendCairo(w, s, [](GtkWidget* v, cairo_t* cr, double width, double height) {
        const GdkRGBA& c = reinterpret_cast<MultiplyBackgroundColorView*>(v)->color;
        cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
    });
}
static void multiply_background_color_view_class_init(MultiplyBackgroundColorViewClass* c) {
    GTK_WIDGET_CLASS(c)->snapshot = multiply_background_color_view_snapshot;
}
// GObject zero-fills instances, which would mean transparent black; opaque white holds until a
// colour is set.
static void multiply_background_color_view_init(MultiplyBackgroundColorView* v) { v->color = GdkRGBA{1, 1, 1, 1}; }

namespace Quarn {

// The get_type functions register their types on first call, and GtkBuilder finds classes by name,
// so this has to run before an interface naming them is loaded.
void RegisterSmallViews() {
    g_type_ensure(gradient_bar_view_get_type());
    g_type_ensure(multiply_background_color_view_get_type());
}

void DrawGradientBar(cairo_t* cr, const Platform::UI::Rect& r) {
    cairo_save(cr);
    // Stops are fractions of the height: with r.y 10 and height 40, those at 0.45 and 0.55 fall at
    // y 28 and 32, making a quick change of shade around the middle.
    cairo_pattern_t* g = cairo_pattern_create_linear(r.x, r.y, r.x, r.y + r.height);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.4);
    cairo_pattern_add_color_stop_rgba(g, 0.45, 0.8, 0.8, 0.8, 0.35);
    cairo_pattern_add_color_stop_rgba(g, 0.55, 0.75, 0.75, 0.75, 0.35);
    cairo_pattern_add_color_stop_rgba(g, 1, 0.4, 0.4, 0.4, 0.35);
    cairo_set_operator(cr, CAIRO_OPERATOR_HARD_LIGHT);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
    cairo_move_to(cr, r.x, r.y);
    cairo_line_to(cr, r.MaxX(), r.y);
    cairo_stroke(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0.25, 0.25, 0.25, 1);
    // A line of width 1 is centred on its path, so the half unit keeps it inside: with MaxY 44 it
    // covers 43 to 44.
    cairo_move_to(cr, r.x, r.MaxY() - 0.5);
    cairo_line_to(cr, r.MaxX(), r.MaxY() - 0.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The new widget has a floating reference, which the first container to take it sinks.
GtkWidget* GradientBarViewNew() { return GTK_WIDGET(g_object_new(gradient_bar_view_get_type(), nullptr)); }

GtkWidget* MultiplyBackgroundColorViewNew(const GdkRGBA& color) {
    GtkWidget* v = GTK_WIDGET(g_object_new(multiply_background_color_view_get_type(), nullptr));
    MultiplyBackgroundColorViewSetColor(v, color);
    return v;
}

void MultiplyBackgroundColorViewSetColor(GtkWidget* view, const GdkRGBA& color) {
    // Null or a widget of another type is ignored, which keeps the cast below valid.
    if (!G_TYPE_CHECK_INSTANCE_TYPE(view, multiply_background_color_view_get_type())) return;
    reinterpret_cast<MultiplyBackgroundColorView*>(view)->color = color;
    gtk_widget_queue_draw(view);
}

namespace {

// The child's place in its parent, in the parent's points.
void PlaceOf(GtkWidget* child, double& x, double& y) {
    // Set first because the caller passes uninitialised variables and some paths return without a
    // position.
    x = y = 0;
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (!parent) return;
    if (GTK_IS_FIXED(parent)) {
        // The transform itself: this GTK's position reader answers 0 for a child put
        // with a position and not laid out yet.
        float fx = 0, fy = 0;
        if (GskTransform* t = gtk_fixed_get_child_transform(GTK_FIXED(parent), child)) gsk_transform_to_translate(t, &fx, &fy);
        x = fx, y = fy;
        return;
    }
    graphene_rect_t b;
    if (gtk_widget_compute_bounds(child, parent, &b)) x = b.origin.x, y = b.origin.y;
}

void CopyCommon(GtkWidget* from, GtkWidget* to) {
    int w = -1, h = -1;
    gtk_widget_get_size_request(from, &w, &h);
    // With no size requested at all, the allocated size is used: a view without a request laid out
    // at 80 × 30 gives a copy requesting 80 × 30, while a request of 80 × -1 is kept.
    if (w < 0 && h < 0 && gtk_widget_get_width(from) > 0) w = gtk_widget_get_width(from), h = gtk_widget_get_height(from);
    gtk_widget_set_size_request(to, w, h);
    gtk_widget_set_sensitive(to, gtk_widget_get_sensitive(from));
    gtk_widget_set_can_target(to, gtk_widget_get_can_target(from));
    gtk_widget_set_visible(to, gtk_widget_get_visible(from));
    gtk_widget_set_opacity(to, gtk_widget_get_opacity(from));
    gtk_widget_set_overflow(to, gtk_widget_get_overflow(from));
    gtk_widget_set_hexpand(to, gtk_widget_get_hexpand(from));
    gtk_widget_set_vexpand(to, gtk_widget_get_vexpand(from));
    char** classes = gtk_widget_get_css_classes(from);
    // Replaces the whole class list, including classes GTK gave the copy when it was set up; the
    // strings are copied, so the array is freed after.
    gtk_widget_set_css_classes(to, const_cast<const char**>(classes));
    g_strfreev(classes);
    gtk_widget_set_name(to, gtk_widget_get_name(from));  // the tag
}

}  // namespace

GtkWidget* NewCopyOfView(GtkWidget* view) {
    if (!view) return nullptr;
    // A fresh widget gets only the common properties; no children are copied into it here.
    if (GObject* fresh = Platform::UI::ReinstantiateFromInterface(G_OBJECT(view))) {
        if (GTK_IS_WIDGET(fresh)) {
            CopyCommon(view, GTK_WIDGET(fresh));
            return GTK_WIDGET(fresh);
        }
        g_object_unref(fresh);
    }
    GType type = G_OBJECT_TYPE(view);
    GtkWidget* copy = nullptr;
    // The exact type is compared, so a subclass of GtkButton goes to the GtkFixed branch.
    bool button = type == GTK_TYPE_BUTTON;
    if (button) {
        copy = gtk_button_new();
        // A button shows a label or an icon name, and the getter for the other returns null, so at
        // most one of these two setters runs.
        if (const char* label = gtk_button_get_label(GTK_BUTTON(view))) gtk_button_set_label(GTK_BUTTON(copy), label);
        if (const char* icon = gtk_button_get_icon_name(GTK_BUTTON(view))) gtk_button_set_icon_name(GTK_BUTTON(copy), icon);
        gtk_button_set_has_frame(GTK_BUTTON(copy), gtk_button_get_has_frame(GTK_BUTTON(view)));
        gtk_widget_set_halign(copy, gtk_widget_get_halign(view));
        gtk_widget_set_valign(copy, gtk_widget_get_valign(view));
        const char* text = gtk_button_get_label(GTK_BUTTON(view));
        if (text) Platform::UI::SetAccessibleText(copy, text);
    } else if (type == GTK_TYPE_PICTURE) {
        copy = gtk_picture_new_for_paintable(gtk_picture_get_paintable(GTK_PICTURE(view)));
    } else {
        copy = gtk_fixed_new();
    }
    // Turns the floating reference into a full one that the caller must release.
    g_object_ref_sink(copy);
    CopyCommon(view, copy);
    if (!button && GTK_IS_FIXED(copy)) {
        // Children are put in sibling order, which keeps their stacking.
        for (GtkWidget* c = gtk_widget_get_first_child(view); c; c = gtk_widget_get_next_sibling(c)) {
            GtkWidget* child = NewCopyOfView(c);
            double x, y;
            PlaceOf(c, x, y);
            gtk_fixed_put(GTK_FIXED(copy), child, x, y);
            // The GtkFixed holds its own reference by now, so the one from the recursive call is
            // dropped.
            g_object_unref(child);
        }
    }
    return copy;
}

}  // namespace Quarn
