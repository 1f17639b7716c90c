/*
 * Walks a widget tree depth first and appends one line for each widget to a single string that the
 * whole recursion shares. A widget's line comes before its children's, which are indented two
 * spaces further. Secrecy passes down: below a secure entry all text is masked, whatever the inner
 * widgets say of themselves.
 */
#include "Platform/UI/ViewDump.h"

#include <cmath>
#include <cstdio>

#include "Platform/UI/Views.h"

namespace Quarn::Platform::UI {
namespace {

std::string Kind(GtkWidget* view) {
    std::string kind = G_OBJECT_TYPE_NAME(view);
    if (kind.rfind("Gtk", 0) == 0) kind = kind.substr(3);
    return kind;
}

// Rounds to hundredths, and %g then drops trailing zeros: 10.004 gives "10" and 0.333 gives
// "0.33". %g keeps six significant digits, so 12345.67 gives "12345.7".
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::round(v * 100) / 100);
    return buf;
}

// GTK's entries hold an inner GtkText, which the walk also reaches, so it is tested in its own
// right.
bool Secure(GtkWidget* view) {
    if (GTK_IS_PASSWORD_ENTRY(view)) return true;
    if (GTK_IS_TEXT(view)) return !gtk_text_get_visibility(GTK_TEXT(view));
    if (GTK_IS_ENTRY(view)) return !gtk_entry_get_visibility(GTK_ENTRY(view));
    return false;
}

void Dump(GtkWidget* view, int depth, bool insideSecure, std::string& out) {
    out.append(size_t(depth) * 2, ' ');
    out += Kind(view);
    if (int tag = GetTag(view)) out += " tag=" + std::to_string(tag);
    bool secure = insideSecure || Secure(view);
    std::string text = ViewText(view);
    if (!text.empty()) {
        // Counts characters, not bytes: "é1" takes three bytes in UTF-8 but shows as two stars.
        if (secure) text = std::string(size_t(g_utf8_strlen(text.c_str(), -1)), '*');
        out += " \"" + text + "\"";
    }
    Rect f = FrameInRoot(view);
    out += " (" + Number(f.x) + "," + Number(f.y) + "," + Number(f.width) + "," + Number(f.height) + ")";
    if (GTK_IS_IMAGE(view) && gtk_image_get_icon_name(GTK_IMAGE(view)))
        out += std::string(" icon=") + gtk_image_get_icon_name(GTK_IMAGE(view));
    if (GTK_IS_SWITCH(view)) out += gtk_switch_get_active(GTK_SWITCH(view)) ? " on" : " off";
    if (GTK_IS_TOGGLE_BUTTON(view) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(view))) out += " active";
    if (!gtk_widget_get_visible(view)) out += " hidden";
    if (!gtk_widget_get_sensitive(view)) out += " disabled";
    if (double a = gtk_widget_get_opacity(view); a != 1.0) out += " alpha=" + Number(a);
    out += '\n';
    for (GtkWidget* c = gtk_widget_get_first_child(view); c; c = gtk_widget_get_next_sibling(c))
        Dump(c, depth + 1, secure, out);
}

}  // namespace

std::string DumpView(GtkWidget* root) {
    std::string out;
    if (root) Dump(root, 0, false, out);
    return out;
}

}  // namespace Quarn::Platform::UI
