#pragma once
// The shell's one window and its main loop: GTK started once, the resource bundle
// registered, a window of 320 x 480 points by default that the user may resize.

#include <gtk/gtk.h>

#include <functional>

namespace Quarn::Platform::UI {

// Starts GTK on the first call; false (and nothing started) when there is no display.
bool InitializeUI();

// The application window, made on first use (after InitializeUI).
GtkWindow* MainWindow();

// Runs the main context until nothing is pending (idle work included).
void RunPending();
// Runs the main context until done() answers true; false when it is still false after
// limit passes (the loop is woken every 10 ms, so the default bounds the wait near 30 s).
bool RunUntil(const std::function<bool()>& done, int limit = 3000);

// An animation's length: as asked, or 0 when the environment asks for none
// (QX_ZERO_ANIMATIONS=1, the tests' setting).
double AnimationDuration(double seconds);

// The platform's alert sound.
void Beep();

}  // namespace Quarn::Platform::UI
