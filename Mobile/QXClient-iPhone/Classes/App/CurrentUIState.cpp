/*
 * Keeps one up-to-date picture of the interface by listening to notifications, and holds small
 * helpers over the platform layer. The constructor reads the window's orientation once, and from
 * then on the observers it registers are what change the fields in this file. A rotation takes a
 * round trip: a Post function fills an info object and queues it, and at idle the observers copy
 * its two orientations into the state. The remaining functions are independent of that state and
 * ask the platform afresh at each call.
 */
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"

#include <gtk/gtk.h>

#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/App/NetReachability.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Notifications.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/StatusBar.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn {

using Platform::UI::Notification;
using Platform::UI::NotificationCenter;

CurrentUIState* gCurrentUIState = nullptr;

// The observers capture this object, so it must stay at one address for as long as they are
// registered.
CurrentUIState::CurrentUIState() {
    // Without a usable interface there is no window to ask, so portrait (1) is assumed.
    int device = Platform::UI::InitializeUI() ? Platform::UI::InterfaceOrientation(Platform::UI::MainWindow()) : 1;
    // Just 2, 3 and 4 are taken over as reported; a value such as 0 or 5 becomes 1, so both fields
    // start equal and in the range 1 to 4.
    UIOrientation = fromOrientation = (device >= 2 && device <= 4) ? device : 1;
    NotificationCenter& c = NotificationCenter::Default();
    // The cast is unchecked: whoever posts a rotation notification must pass a
    // RotateNotificationInfo or null as its object.
    auto info = [](const Notification& n) { return static_cast<const RotateNotificationInfo*>(n.object); };
    // With a null object the flag still changes but the orientations keep their last values.
    mTokens.push_back(c.AddObserver(WillRotateNotification, nullptr, [this, info](const Notification& n) {
        isRotatingNow = true;
        if (auto* i = info(n)) fromOrientation = i->fromOrientation, UIOrientation = i->toOrientation;
    }));
    // The pair is copied again here, so the state ends right even if the first announcement
    // carried other orientations.
    mTokens.push_back(c.AddObserver(DidRotateNotification, nullptr, [this, info](const Notification& n) {
        isRotatingNow = false;
        if (auto* i = info(n)) fromOrientation = i->fromOrientation, UIOrientation = i->toOrientation;
    }));
    mTokens.push_back(c.AddObserver(InputPanelUpNotification, nullptr, [this](const Notification&) { mInputPanelUp = true; }));
    mTokens.push_back(
        c.AddObserver(InputPanelDownNotification, nullptr, [this](const Notification&) { mInputPanelUp = false; }));
    mTokens.push_back(c.AddObserver(Platform::UI::kKeyboardWillShowNotification, nullptr, [this](const Notification& n) {
        mKeyboardShown = true;
        // A notification without an end frame counts as a keyboard of size zero, though the
        // keyboard is still marked as shown.
        Platform::UI::Rect frame = n.keyboardEndFrame.value_or(Platform::UI::Rect{});
        keyboardHeights = {frame.width, frame.height};
    }));
    mTokens.push_back(c.AddObserver(Platform::UI::kKeyboardWillHideNotification, nullptr, [this](const Notification&) {
        mKeyboardShown = false;
        keyboardHeights = {0, 0};
    }));
}

CurrentUIState::~CurrentUIState() {
    // Each token must be given back, or the centre would go on calling lambdas that hold a pointer
    // to the destroyed object.
    for (int t : mTokens) NotificationCenter::Default().RemoveObserver(t);
}

int CurrentUIState::keyboardHeight() const {
    // Taking the smaller side makes the result independent of which way round the frame is given:
    // 800 by 300 and 300 by 800 both give 300.
    double h = std::min(keyboardHeights.width, keyboardHeights.height);
    // Converting a double that does not fit an int is undefined, so infinite, NaN and huge values
    // give 0 instead.
    return std::isfinite(h) && std::abs(h) < 2e9 ? int(h) : 0;
}

void PostNotificationAtIdle(const char* name, const void* object) {
    NotificationCenter::Default().PostAtIdle({name, object, std::nullopt});
}

// Delivery happens after this function has returned, so the info cannot be a local. Its numbers
// are read at delivery: posting 1 to 3 and then 3 to 1 before the loop is idle delivers 3 to 1.
void PostWillRotateNotification(int fromOrientation, int toOrientation) {
    static RotateNotificationInfo* info = new RotateNotificationInfo;  // kept for the process's life
    info->fromOrientation = fromOrientation;
    info->toOrientation = toOrientation;
    PostNotificationAtIdle(WillRotateNotification, info);
}

void PostDidRotateNotification(int fromOrientation, int toOrientation) {
    // A separate object from the one for the start of a rotation, so that filling in the end does
    // not alter a start still waiting.
    static RotateNotificationInfo* info = new RotateNotificationInfo;
    info->fromOrientation = fromOrientation;
    info->toOrientation = toOrientation;
    PostNotificationAtIdle(DidRotateNotification, info);
}

void SetStatusBarForOrientation(int orientation) {
    bool portrait = orientation == 1 || orientation == 2;
    Platform::UI::StatusBar::SetHidden(portrait ? Platform::Settings::UserDefaults::Standard().BoolForKey("HideStatusBar")
                                                : true);
}

void SetActivityIndicator(Platform::UI::TableCell& cell, bool on) {
    GtkWidget* accessory = cell.AccessoryView();
    if (!on) {
        if (accessory) cell.SetAccessoryView(nullptr);
        return;
    }
    // A spinner already in place is kept, so repeated calls neither restart its animation nor
    // build new widgets.
    if (accessory && GTK_IS_SPINNER(accessory)) return;
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_set_size_request(spinner, 20, 20);
    gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    // A spinner has no text of its own, so screen readers are given one.
    Platform::UI::SetAccessibleText(spinner, Platform::UI::LocalizedString("BrowserWaiting"));
    cell.SetAccessoryView(spinner);
    gtk_spinner_start(GTK_SPINNER(spinner));
}

void DoBeep() { Platform::UI::Beep(); }

bool IsWiFiAvailable() {
    return NetReachability::reachabilityForLocalWiFi()->currentReachabilityStatus() != NetReachability::NotReachable;
}

bool IsInternetAvailable() {
    return NetReachability::reachabilityForInternetConnection()->currentReachabilityStatus() !=
           NetReachability::NotReachable;
}

float MainDeviceScale() {
    // Callable before or without a display: the scale is then 1.
    if (!Platform::UI::InitializeUI()) return 1.0f;
    return float(Platform::UI::ScreenScale(Platform::UI::MainWindow()));
}

std::string SelectNibFile(const std::string& name) { return name; }

std::vector<std::string> GetSampleFileNames() {
    std::vector<std::string> names;
    names.reserve(5);
    names.push_back(Platform::UI::LocalizedString("SampleFileName"));
    return names;
}

}  // namespace Quarn
