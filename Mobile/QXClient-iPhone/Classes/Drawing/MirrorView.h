#pragma once
// A copy of the device's screen on a second screen: while the "MirrorDisplay" setting is on
// and another monitor is connected, an undecorated full-screen window there paints the
// application's windows, scaled to fit and turned with the device's orientation, frame
// after frame. Main thread only.

#include <gtk/gtk.h>

#include <map>
#include <vector>

#include "Platform/UI/Geometry.h"

namespace Quarn {

// One way a screen can be driven: its size in pixels and the width of one pixel.
struct MirrorMode {
    double width = 0, height = 0;
    double pixelAspect = 1;
};

// The screen and mode to mirror on (indexes into the screens other than the main one and
// their modes; -1 when none fits) and the shorter side of the chosen mode.
struct MirrorChoice {
    int screen = -1, mode = -1;
    double best = 0;
};
// The modes' rule: the smallest shorter side above the device screen's longer side L,
// counted from the first such met; else the largest.
MirrorChoice ChooseMirrorMode(const std::vector<std::vector<MirrorMode>>& screens, double L);

struct MirrorScales {
    float drawScale = 1, viewScalePortrait = 1, viewScaleLandscape = 1;
};
// How large the windows are drawn and the picture shown in each orientation, for the mode
// chosen (best its shorter side) and the device screen's bounds.
MirrorScales ComputeMirrorScales(const MirrorMode& mode, double best, double L, const Platform::UI::Rect& screen);

// One frame of the mirror over width x height: black, and the toplevel windows shown on
// the main monitor (any, when null) other than the mirror's own, each through its
// paintable (made once into paintables), at the draw scale and scaled by the orientation's
// scale about the centre of a picture the size of the shown window.
void SnapshotMirrorFrame(GtkSnapshot* snapshot, float width, float height, const MirrorScales& scales,
                         int orientation, GtkWidget* shown, GtkWindow* mirror, GdkMonitor* mainMonitor,
                         std::map<GtkWidget*, GdkPaintable*>& paintables);

// Turns mirroring on (when the setting and a second screen allow) or off.
void MirrorDisplay(bool on);
void StopMirroring();

// What the mirror shows now, for tests: null window when off.
struct MirrorState {
    GtkWindow* window = nullptr;
    GdkMonitor* monitor = nullptr;
    MirrorScales scales;
    int orientation = 1;
    bool timerRunning = false;
    int frames = 0;
};
MirrorState CurrentMirrorState();

}  // namespace Quarn
