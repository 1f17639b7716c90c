#pragma once
// Animations on the frame clock: step(t) with t rising from 0 to 1 over the duration
// (AnimationDuration of it, so none under test), then done(). A view that goes away
// first ends its animation without done.

#include <gtk/gtk.h>

#include <functional>

namespace Quarn::Platform::UI {

void Animate(GtkWidget* view, double seconds, std::function<void(double t)> step, std::function<void()> done = nullptr);

// Fades the view's opacity to the value.
void AnimateOpacity(GtkWidget* view, double seconds, double to, std::function<void()> done = nullptr);

// Turns the overlay's look over about its vertical axis: a still picture of the present
// look turns away over the first half, then the look the overlay has by then turns in
// over the second, on a black ground. From the left, the left edge comes towards the
// viewer and the look turns to the right; from the right, the other way. The flip is a
// view of its own over the overlay ("QxFlipView", taking no input, named "FlipFromLeft"
// or "FlipFromRight") that goes when it is over. Nothing when animations take no time or
// the overlay is not on screen.
void Flip(GtkWidget* overlay, double seconds, bool fromLeft);

// One frame of the flip, t from 0 to 1, into the width-by-height area at the context's
// origin from pictures of the looks sized in points (the turned look is taller than the
// area near its nearer edge).
void DrawFlip(cairo_t* cr, cairo_surface_t* before, cairo_surface_t* after, double width, double height, double t,
              bool fromLeft);

}  // namespace Quarn::Platform::UI
