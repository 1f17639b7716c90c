#pragma once
// The interface's state that every view may ask about: the orientation and a rotation in
// progress, the keyboard and the input panel of the active field; with the small device
// services used from many places.

#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Geometry.h"
#include "Platform/UI/TableCell.h"

namespace Quarn {

inline constexpr const char* WillRotateNotification = "MyDeviceWillRotateNotification";
inline constexpr const char* DidRotateNotification = "MyDeviceDidRotateNotification";
inline constexpr const char* InputPanelUpNotification = "MyDeviceInputPanelUp";
inline constexpr const char* InputPanelDownNotification = "MyDeviceInputPanelDown";

// The object of both rotation notifications.
struct RotateNotificationInfo {
    int fromOrientation = 1;
    int toOrientation = 1;
};

class CurrentUIState {
public:
    // Starts from the window's orientation (1 portrait, 3 landscape) and observes the
    // rotation, input panel and keyboard notifications until destroyed.
    CurrentUIState();
    ~CurrentUIState();
    CurrentUIState(const CurrentUIState&) = delete;
    CurrentUIState& operator=(const CurrentUIState&) = delete;

    int fromOrientation = 1;
    int UIOrientation = 1;  // the current orientation
    Platform::UI::Size keyboardHeights;
    bool isRotatingNow = false;
    bool inputPanelUp() const { return mInputPanelUp; }
    bool keyboardShown() const { return mKeyboardShown; }
    // The smaller side of the keyboard's frame, truncated.
    int keyboardHeight() const;

private:
    bool mInputPanelUp = false;
    bool mKeyboardShown = false;
    std::vector<int> mTokens;
};

// The one instance, made by the application at launch.
extern CurrentUIState* gCurrentUIState;

// Posts when the main loop is next idle; one of a name and object waits at a time.
void PostNotificationAtIdle(const char* name, const void* object);
// Announce a rotation through an info object each keeps for the process's life, so that
// announcements of one kind before the loop goes idle arrive once, with the last pair.
void PostWillRotateNotification(int fromOrientation, int toOrientation);
void PostDidRotateNotification(int fromOrientation, int toOrientation);

// In portrait (1, 2) the status bar is hidden as the "HideStatusBar" default says; in
// landscape always.
void SetStatusBarForOrientation(int orientation);
// Installs a spinning activity indicator as the cell's accessory (once), or removes it.
void SetActivityIndicator(Platform::UI::TableCell& cell, bool on);
void DoBeep();
bool IsWiFiAvailable();
bool IsInternetAvailable();
float MainDeviceScale();
// The interface file to load for the name: the same name on every device here.
std::string SelectNibFile(const std::string& name);
// The sample files installed on first launch: the text of "SampleFileName".
std::vector<std::string> GetSampleFileNames();

}  // namespace Quarn
