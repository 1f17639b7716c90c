/*
 * Builds cairo paths and the checker pattern, names the palette, and styles GTK labels and
 * switches for the rest of the shell. Radii from GetCornerRadius feed CreateRoundedRectPath, whose
 * copied path DrawRoundedRect replays and paints. The grid pattern and the label style sheet are
 * made on first use and then kept in function statics. Icon lookup runs in two steps, extension to
 * file name and file name to texture, with a generic image as the fallback.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"

#include <algorithm>
#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Views.h"

namespace Quarn {

// A 30 by 100 rectangle gives 0.18 * 30 = 5.4; a smaller side of 5 gives 0.9, raised to 1, and one
// of 50 gives 9, cut to 8. Zero or negative sizes also give 1.
float GetCornerRadius(float width, float height) {
    float r = 0.18f * std::min(width, height);
    if (r <= 1) return kRRectMinCurvature;
    if (r >= 8) return kRRectMaxCurvature;
    return r;
}

namespace {

// The arc from the current point toward corner (x1, y1) turning to (x2, y2), radius r: the
// tangent arc a PostScript-style arcto draws.
void ArcTo(cairo_t* cr, double x1, double y1, double x2, double y2, double r) {
    double x0, y0;
    cairo_get_current_point(cr, &x0, &y0);
    double ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
    double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    // A zero-length leg has no direction to normalise, so the corner stays sharp instead of
    // dividing by zero.
    if (la == 0 || lb == 0 || r <= 0) {
        cairo_line_to(cr, x1, y1);
        return;
    }
    ax /= la, ay /= la, bx /= lb, by /= lb;
    double cosTheta = ax * bx + ay * by;
    double theta = std::acos(std::clamp(cosTheta, -1.0, 1.0));
    // Legs that fold back or run straight on leave no corner to round: the tangent below would be
    // 0, or the bisector would have no length.
    if (theta < 1e-9 || std::abs(theta - M_PI) < 1e-9) {
        cairo_line_to(cr, x1, y1);
        return;
    }
    // For a right angle tan(45°) is 1, so the tangent points lie exactly r from the corner.
    double d = r / std::tan(theta / 2);  // from the corner to each tangent point
    double tx = x1 + ax * d, ty = y1 + ay * d;
    double ux = x1 + bx * d, uy = y1 + by * d;
    // The centre lies along the bisector, r / sin(theta/2) from the corner.
    double mx = ax + bx, my = ay + by, lm = std::hypot(mx, my);
    double h = r / std::sin(theta / 2);
    double cx = x1 + mx / lm * h, cy = y1 + my / lm * h;
    // At a rectangle's top left corner these are pi and -pi/2; cairo_arc raises the end angle by
    // full turns until it passes the start, which leaves a quarter turn.
    double a0 = std::atan2(ty - cy, tx - cx), a1 = std::atan2(uy - cy, ux - cx);
    cairo_line_to(cr, tx, ty);
    // The turn's direction decides which way round the arc goes.
    if (ax * by - ay * bx < 0) cairo_arc(cr, cx, cy, r, a0, a1);
    else cairo_arc_negative(cr, cx, cy, r, a0, a1);
}

}  // namespace

cairo_path_t* CreateRoundedRectPath(cairo_t* cr, const Platform::UI::Rect& rect) {
    double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    double r = GetCornerRadius(float(w), float(h));
    cairo_new_path(cr);
    // Starts r above the bottom left corner, where the last arc ends, so closing adds no visible
    // edge. Any path the context already held is lost.
    cairo_move_to(cr, x, y + h - r);
    ArcTo(cr, x, y, x + r, y, r);
    ArcTo(cr, x + w, y, x + w, y + r, r);
    ArcTo(cr, x + w, y + h, x + w - r, y + h, r);
    ArcTo(cr, x, y + h, x, y + h - r, r);
    cairo_close_path(cr);
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    return path;
}

void DrawRoundedRect(cairo_t* cr, bool fill, const Platform::UI::Rect& rect) {
    cairo_path_t* path = CreateRoundedRectPath(cr, rect);
    cairo_new_path(cr);
    // Appending copies the segments, so the path can be destroyed before painting.
    cairo_append_path(cr, path);
    cairo_close_path(cr);
    cairo_path_destroy(path);
    if (fill) cairo_fill(cr);
    else cairo_stroke(cr);
}

void DrawGridTile(cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.82, 0.83, 0.85);
    cairo_rectangle(cr, 0, 0, 16, 16);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.62, 0.63, 0.65);
    // The two darker squares touch at the tile's centre, so repeated tiles join into an unbroken
    // checker.
    cairo_rectangle(cr, 8, 0, 8, 8);
    cairo_rectangle(cr, 0, 8, 8, 8);
    cairo_fill(cr);
}

cairo_pattern_t* GridColor() {
    static cairo_pattern_t* gGridColor = [] {
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 16, 16);
        cairo_t* cr = cairo_create(tile);
        DrawGridTile(cr);
        cairo_destroy(cr);
        cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
        // Without repeat, a surface pattern is transparent outside its one 16 by 16 tile.
        cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
        // The pattern holds its own reference to the surface.
        cairo_surface_destroy(tile);
        return p;
    }();
    return gGridColor;
}

GdkRGBA SoftGrayColor() { return {0.882f, 0.894f, 0.914f, 1}; }

GdkRGBA BlueGrayColor() {
    float r = 0, g = 0, b = 0;
    // Comes to roughly 0.42, 0.49, 0.59.
    gtk_hsv_to_rgb(0.6f, 0.29f, 0.59f, &r, &g, &b);
    return {r, g, b, 1};
}

GdkRGBA DarkBlueGrayColor() { return {0.2f, 0.3f, 0.5f, 1}; }
// The same colour as rgb(76,86,108) in the label styles below (76 / 255 = 0.298); change both
// together.
GdkRGBA BlueGrayTextColor() { return {0.298f, 0.337f, 0.424f, 1}; }

namespace {

void InstallLabelStyles() {
    // The provider serves the whole display, so one installation covers all labels and later calls
    // return at once.
    static bool done = false;
    if (done) return;
    done = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "label.qx-header { font-weight: bold; font-size: 17px;"
                                    " color: rgb(76,86,108); text-shadow: 0 1px white; }"
                                    "label.qx-description { font-size: 15px;"
                                    " color: rgb(76,86,108); text-shadow: 0 1px white; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

void ConfigureStyleAsHeader(GtkLabel* label) {
    InstallLabelStyles();
    // The two classes must not meet on one label: the later description rule would win the font
    // size while the header's bold stayed.
    gtk_widget_remove_css_class(GTK_WIDGET(label), "qx-description");
    gtk_widget_add_css_class(GTK_WIDGET(label), "qx-header");
}

void ConfigureStyleAsDescription(GtkLabel* label) {
    InstallLabelStyles();
    gtk_widget_remove_css_class(GTK_WIDGET(label), "qx-header");
    gtk_widget_add_css_class(GTK_WIDGET(label), "qx-description");
}

GtkSwitch* InstallSwitchAccessory(Platform::UI::TableCell& cell, bool on) {
    GtkWidget* accessory = cell.AccessoryView();
    GtkSwitch* sw = accessory && GTK_IS_SWITCH(accessory) ? GTK_SWITCH(accessory) : nullptr;
    if (!sw) {
        sw = GTK_SWITCH(gtk_switch_new());
        gtk_widget_set_valign(GTK_WIDGET(sw), GTK_ALIGN_CENTER);
        // Read once, when the switch is made, so the cell's label needs its text before the first
        // call.
        Platform::UI::SetAccessibleText(GTK_WIDGET(sw), gtk_label_get_text(GTK_LABEL(cell.TextLabel())));
    }
    // On a reused switch a change of state notifies handlers already connected to its "active"
    // property.
    gtk_switch_set_active(sw, on);
    cell.SetAccessoryView(GTK_WIDGET(sw));
    cell.SetSelectionHighlight(false);
    return sw;
}

GtkWidget* ToolbarItemWithTag(GtkWidget* toolbar, int tag) { return Platform::UI::ChildWithTag(toolbar, tag); }

unistring DocumentIconFileNameForExtension(const unistring& extension) {
    std::string ext = StringWithUnistring(extension);
    // The cast matters: tolower is undefined for negative char values.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".jpg") return GetUnistringValue("icons/jpeg.png");
    if (ext == ".tif") return GetUnistringValue("icons/tiff.png");
    if (ext == ".qx7") return GetUnistringValue("qxdoc64.png");
    if (ext == ".usr") return GetUnistringValue("runtime64.png");
    // Must precede the last line, where substr(1) would throw on an empty string.
    if (ext.empty()) return GetUnistringValue("icons/.png");
    // Drops the first character unchecked, as the dot: ".PDF" gives "icons/pdf.png".
    return GetUnistringValue("icons/" + ext.substr(1) + ".png");
}

GdkTexture* DocumentIconForExtension(const unistring& extension) {
    std::string name = StringWithUnistring(DocumentIconFileNameForExtension(extension));
    // Only plain names inside the bundle: an extension cannot walk out of the icons.
    if (name.find("..") == std::string::npos)
        if (GdkTexture* t = Platform::UI::LoadImage(name)) return t;
    // Reached both for a refused name and for an image that did not load.
    return Platform::UI::LoadImage("icons/generic.png");
}

}  // namespace Quarn
