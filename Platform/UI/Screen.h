#pragma once
// The window as the shell's screen: its orientation follows its shape (1 portrait when
// the height is at least the width, else 3 landscape; 2 and 4 only come from tests), so a
// resize across the square is a rotation, announced to the watcher before and after.

#include <gtk/gtk.h>

#include <functional>

namespace Quarn::Platform::UI {

int OrientationForSize(int width, int height);

// The orientation of the window now.
int InterfaceOrientation(GtkWindow* window);

// Calls willRotate(from, to) and then didRotate(from, to) whenever a resize of the window
// changes its orientation. One watcher a window; a second replaces the first.
void WatchRotation(GtkWindow* window, std::function<void(int from, int to)> willRotate,
                   std::function<void(int from, int to)> didRotate);

// The scale of the window's surface (GDK_SCALE), 1 when it has none yet.
double ScreenScale(GtkWindow* window);

}  // namespace Quarn::Platform::UI
