#pragma once
// A screen shown over the window while the calling thread waits for it to close: from the
// engine thread through a thread runner, on the main thread in nested passes of its loop.

#include <functional>

namespace Quarn {

namespace Platform::UI {
class WindowOverlay;
}

// present runs on the main thread with the overlay to show the screen in and the function
// the screen calls once when it closes; it answers false when it showed nothing. The
// answer: whether the screen was shown and closed (false when it was not shown, or the
// application began to terminate meanwhile).
bool RunModalScreen(const std::function<bool(Platform::UI::WindowOverlay& overlay, std::function<void()> closed)>& present);

// Whether the window shows a screen or an alert over itself now; asked on the main thread.
bool OverlayIsBusy();

}  // namespace Quarn
