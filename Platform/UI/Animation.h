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

// Lays a still picture of the overlay's present look over it ("CrossFade", taking no
// input) and fades the picture out, so that whatever changes meanwhile fades in. Nothing
// when animations take no time or the overlay is not on screen.
void CrossFade(GtkWidget* overlay, double seconds);

}  // namespace Quarn::Platform::UI
