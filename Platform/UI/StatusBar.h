#pragma once
// The status bar's two roles on a desktop, which has none: whether the shell wants it
// hidden (kept, nothing drawn), and the network activity indicator, a spinner at the end
// of the window's title bar.

#include <gtk/gtk.h>

namespace Quarn::Platform::UI {

class StatusBar {
public:
    static void SetHidden(bool hidden);
    static bool IsHidden();

    // Shows or hides the spinner of the window's title bar (made on first use).
    static void SetNetworkActivityIndicatorVisible(GtkWindow* window, bool visible);
    static bool IsNetworkActivityIndicatorVisible(GtkWindow* window);
};

}  // namespace Quarn::Platform::UI
