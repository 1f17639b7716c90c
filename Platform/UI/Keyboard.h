#pragma once
// The keyboard's announcements. A desktop has no on-screen keyboard: when a shell entry
// takes the focus the will-show and did-show notifications are posted with a frame of no
// height at the bottom of the window, and will-hide and did-hide when it leaves; tests
// post frames of their own.

#include <gtk/gtk.h>

#include "Platform/UI/Geometry.h"

namespace Quarn::Platform::UI {

inline constexpr const char* kKeyboardWillShowNotification = "KeyboardWillShow";
inline constexpr const char* kKeyboardDidShowNotification = "KeyboardDidShow";
inline constexpr const char* kKeyboardWillHideNotification = "KeyboardWillHide";
inline constexpr const char* kKeyboardDidHideNotification = "KeyboardDidHide";

// Announces the keyboard for the entry's focus, as above.
void WatchKeyboardFor(GtkWidget* entry);

// Posts will-show and did-show with the end frame, or will-hide and did-hide.
void PostKeyboardShown(const Rect& endFrame);
void PostKeyboardHidden();

}  // namespace Quarn::Platform::UI
