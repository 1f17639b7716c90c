#pragma once
// Views as the shell finds and labels them: a tag is the widget name "tag:<n>" (as the
// interface files give it), and every control carries an accessible name from its text
// so that assistive tools, and the tests through them, find it.

#include <gtk/gtk.h>

#include <string>

#include "Platform/UI/Geometry.h"

namespace Quarn::Platform::UI {

void SetTag(GtkWidget* view, int tag);
// The view's tag, 0 when it has none.
int GetTag(GtkWidget* view);
// The first of the parent's own children with the tag, or null.
GtkWidget* ChildWithTag(GtkWidget* parent, int tag);
// The first view of the tag in the tree below root (root included, depth first), or null.
GtkWidget* ViewWithTag(GtkWidget* root, int tag);

// Sets the accessible name (the label assistive tools read) of a control.
void SetAccessibleText(GtkWidget* view, const std::string& text);

// The view's frame in its root's points; a view not laid out yet gives (0, 0, 0, 0).
Rect FrameInRoot(GtkWidget* view);

// The text a view shows: a label's, a button's label, an entry's text; empty otherwise.
std::string ViewText(GtkWidget* view);

}  // namespace Quarn::Platform::UI
