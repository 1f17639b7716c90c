#pragma once
// The shell's small views: a glossy gradient bar, a view that tints with its colour, a
// table row that knows whether it was held down, and copies of view trees.

#include <cairo.h>
#include <gtk/gtk.h>

#include "Platform/UI/Geometry.h"
#include "Platform/UI/TableCell.h"

namespace Quarn {

// Makes the view classes known by name to interface files ("GradientBarView",
// "MultiplyBackgroundColorView").
void RegisterSmallViews();

// The glossy bar over rect: a four-stop grey gradient in hard-light mode with a light
// line on top, and a dark line along the bottom in normal mode.
void DrawGradientBar(cairo_t* cr, const Platform::UI::Rect& rect);
GtkWidget* GradientBarViewNew();

// Fills its bounds with its colour in multiply mode. GTK composes every view's drawing
// over what lies below it, so the tint is its own drawing multiplied over a clear ground.
GtkWidget* MultiplyBackgroundColorViewNew(const GdkRGBA& color);
void MultiplyBackgroundColorViewSetColor(GtkWidget* view, const GdkRGBA& color);

// A row of the file lists that tells a long press (a second or more) from a tap.
class HeldDownTableCell : public Platform::UI::TableCell {
public:
    using TableCell::TableCell;
    bool WasHeldDown() const { return HeldDownSeconds() >= 1.0; }
};

// A new view like the given one (caller owns the new reference; null for null): made
// anew from its interface definition when it came from one, else a button for a plain
// button, a picture for a plain picture, and a plain view (GtkFixed) for anything else;
// then its size, sensitivity, visibility, opacity, overflow, style classes and tag
// copied, and (for all but buttons) its subviews copied the same way in order.
GtkWidget* NewCopyOfView(GtkWidget* view);

}  // namespace Quarn
