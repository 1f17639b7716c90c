#pragma once
// A swipe, as a desktop makes one: a horizontal drag with the pointer, at least
// minDistance points across and more than twice as far across as up or down.

#include <gtk/gtk.h>

#include <functional>

namespace Quarn::Platform::UI {

// Tells swiped(-1) for a swipe to the left, swiped(1) to the right.
void WatchSwipe(GtkWidget* view, std::function<void(int direction)> swiped, double minDistance = 40);

}  // namespace Quarn::Platform::UI
