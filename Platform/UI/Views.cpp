/*
 * Keeps a view's integer tag inside its GTK widget name, so no separate table is needed, and finds
 * views by parsing those names while walking the tree. The remaining functions read a view's text
 * and frame or set its accessible label.
 */
#include "Platform/UI/Views.h"

#include <cstdlib>
#include <cstring>

namespace Quarn::Platform::UI {

void SetTag(GtkWidget* view, int tag) { gtk_widget_set_name(view, ("tag:" + std::to_string(tag)).c_str()); }

// Tag 0 and no tag read alike, so a search for 0 matches the first untagged view.
int GetTag(GtkWidget* view) {
    const char* name = gtk_widget_get_name(view);
    if (!name || std::strncmp(name, "tag:", 4) != 0) return 0;
    char* end = nullptr;
    long v = std::strtol(name + 4, &end, 10);
    // The whole rest of the name must be a number: "tag:12" gives 12, while "tag:" and "tag:12a"
    // give 0. The range check comes before the narrowing to int.
    return (end && *end == '\0' && end != name + 4 && v >= -2147483647L && v <= 2147483647L) ? int(v) : 0;
}

GtkWidget* ChildWithTag(GtkWidget* parent, int tag) {
    for (GtkWidget* c = parent ? gtk_widget_get_first_child(parent) : nullptr; c; c = gtk_widget_get_next_sibling(c))
        if (GetTag(c) == tag) return c;
    return nullptr;
}

GtkWidget* ViewWithTag(GtkWidget* root, int tag) {
    if (!root) return nullptr;
    if (GetTag(root) == tag) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = ViewWithTag(c, tag)) return found;
    return nullptr;
}

void SetAccessibleText(GtkWidget* view, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

Rect FrameInRoot(GtkWidget* view) {
    GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(view));
    graphene_rect_t r;
    // A view in no window has no root, and gives the empty frame as well.
    if (!root || !gtk_widget_compute_bounds(view, root, &r)) return {};
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

std::string ViewText(GtkWidget* view) {
    const char* t = nullptr;
    if (GTK_IS_LABEL(view)) t = gtk_label_get_text(GTK_LABEL(view));
    else if (GTK_IS_BUTTON(view)) t = gtk_button_get_label(GTK_BUTTON(view));
    else if (GTK_IS_CHECK_BUTTON(view)) t = gtk_check_button_get_label(GTK_CHECK_BUTTON(view));
    else if (GTK_IS_EDITABLE(view) && !GTK_IS_TEXT(view)) t = gtk_editable_get_text(GTK_EDITABLE(view));
    else if (GTK_IS_TEXT(view)) t = gtk_editable_get_text(GTK_EDITABLE(view));
    // A button without a label, such as one showing an icon, returns null here, from which a
    // std::string must not be built.
    return t ? t : "";
}

}  // namespace Quarn::Platform::UI
