#pragma once
// Pictures of views, drawn by GSK's cairo path into an image at the widget's scale, and
// their comparison with a kept picture: at most 0.5 % of the pixels may differ, and none
// by more than 8 in any channel. With QX_UPDATE_GOLDEN=1 the kept picture is rewritten.

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace Quarn::Platform::UI {

// The view as drawn now (laid out and mapped), or null when it has no size. Caller
// destroys the surface.
cairo_surface_t* SnapshotView(GtkWidget* view);

// An image of width x height points at scale, drawn by draw(cr) over a transparent ground.
cairo_surface_t* DrawImage(int width, int height, double scale, const std::function<void(cairo_t*)>& draw);

// Compares the image with the PNG at golden; empty when they match (or the golden was
// rewritten), else what differs. A missing golden is a difference.
std::string CompareWithGolden(cairo_surface_t* image, const std::string& golden);

}  // namespace Quarn::Platform::UI
