#pragma once
// A view tree as text, a line a view, indented by depth: its kind, tag, text, frame,
// and hidden, disabled and alpha when they differ from shown, enabled and 1. A secure
// entry's text shows as one '*' a character. Tests compare these; people read them.

#include <gtk/gtk.h>

#include <string>

namespace Quarn::Platform::UI {

std::string DumpView(GtkWidget* root);

}  // namespace Quarn::Platform::UI
