/*
 * Keeps one mirror window running through a single global state, gMirror, which the timer, the
 * rotation observer and the drawing look up afresh instead of holding on to it. MirrorDisplay
 * picks a monitor, works out the scales, builds the window and arms a first tick. A tick queues a
 * redraw, and the redraw paints the frame and arms the next tick, so the loop lives only while
 * frames are drawn. StopMirroring clears gMirror before it takes the rest apart. A change of the
 * monitor's geometry stops mirroring and starts it again from idle time.
 */
#include "Mobile/QXClient-iPhone/Classes/Drawing/MirrorView.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Notifications.h"

namespace Quarn {

// One pass with a running best that starts at 0. Below L any larger shorter side wins; once above
// L only a smaller one that is still above L does. With L 480 and shorter sides 320, 1080, 720 the
// choice goes 320, 1080, 720. The comparisons are strict, so among equals the first is kept, and a
// best of exactly L is not replaced.
MirrorChoice ChooseMirrorMode(const std::vector<std::vector<MirrorMode>>& screens, double L) {
    MirrorChoice choice;
    for (size_t s = 0; s < screens.size(); ++s) {
        for (size_t m = 0; m < screens[s].size(); ++m) {
            // The shorter side is what counts because the picture must fit both upright and on its
            // side: a mode whose shorter side reaches L holds the device screen either way.
            const double shorter = std::min(screens[s][m].width, screens[s][m].height);
            const double best = choice.best;
            if ((best < L && best < shorter) || (best > L && shorter > L && shorter < best))
                choice = {int(s), int(m), shorter};
        }
    }
    return choice;
}

namespace {

// The pixel aspect is part of the test: 720 by 480 with square pixels is handled like an ordinary
// mode.
bool IsOverscanMode(const MirrorMode& mode) {
    return mode.width == 720 && mode.height == 480 && mode.pixelAspect < 1;
}

}  // namespace

// In both branches drawScale times a view scale gives the full fit for that orientation. A 640x400
// mode and a 320x480 screen give pf 0.833 and lf 1.25, hence a draw scale of 1.25 and view scales
// 0.667 and 1. A 1920x1080 mode with the same screen is above L, so the draw scale stays 1 and the
// view scales are 2.25 and 3.375.
MirrorScales ComputeMirrorScales(const MirrorMode& mode, double best, double L, const Platform::UI::Rect& screen) {
    const bool overscan = IsOverscanMode(mode);
    // The 720 narrow columns count as 640 square ones, which keeps the proportions of the picture
    // right.
    const double W = overscan ? 640 : mode.width * mode.pixelAspect;
    const double H = overscan ? 480 : mode.height;
    const double pf = std::min(W / screen.width, H / screen.height);
    // The same fit with the screen's sides swapped, for the device turned on its side.
    const double lf = std::min(W / screen.height, H / screen.width);
    MirrorScales s;
    if (best < L) {
        // The larger fit becomes the draw scale, so neither view scale exceeds 1 and the drawn
        // picture is at most shrunk afterwards.
        if (pf > lf) s = {float(pf), 1.0f, float(lf / pf)};
        else s = {float(lf), float(pf / lf), 1.0f};
    } else {
        s = {1.0f, float(pf), float(lf)};
    }
    // Taking 5 percent off leaves a margin of 2.5 percent of the fitted size at each edge.
    if (overscan) {
        s.viewScalePortrait *= 0.95f;
        s.viewScaleLandscape *= 0.95f;
    }
    return s;
}

namespace {

// State of one mirroring session, created by MirrorDisplay and deleted by StopMirroring. It owns a
// reference to both monitors and to the paintables in the map. A timer, observer or handler of 0
// means there is none to remove.
struct Mirror {
    GtkWindow* window = nullptr;
    GtkWidget* view = nullptr;
    GdkMonitor* monitor = nullptr;  // referenced
    GdkMonitor* mainMonitor = nullptr;  // referenced
    gulong geometryHandler = 0;
    MirrorScales scales;
    Platform::UI::Rect screen;
    int orientation = 1;
    guint timer = 0;
    int observer = 0;
    int frames = 0;
    std::map<GtkWidget*, GdkPaintable*> paintables;
};

Mirror* gMirror = nullptr;  // the mirror window's state while mirroring

GtkWindow* AppWindow() {
    QXClientAppDelegate* app = gAppDelegate;
    return app ? app->appWindow() : nullptr;
}

// Replaces a pending tick, so at most one is outstanding. The tick is one-shot: it zeroes the
// stored id before GLib drops the source, since a stale id would later be handed to
// g_source_remove.
void Arm(Mirror& m, guint milliseconds) {
    if (m.timer) g_source_remove(m.timer);
    m.timer = g_timeout_add(milliseconds, +[](gpointer) -> gboolean {
        if (gMirror) {
            gMirror->timer = 0;
            gtk_widget_queue_draw(gMirror->view);
        }
        return G_SOURCE_REMOVE;
    }, nullptr);
}

void SnapshotMirror(GtkWidget* widget, GtkSnapshot* snapshot) {
    Mirror* m = gMirror;
    const float width = float(gtk_widget_get_width(widget)), height = float(gtk_widget_get_height(widget));
    // A view that does not belong to the current session paints plain black and arms nothing,
    // which ends its loop.
    if (!m || m->view != widget) {
        const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, width, height);
        const GdkRGBA black = {0, 0, 0, 1};
        gtk_snapshot_append_color(snapshot, &black, &all);
        return;
    }
    SnapshotMirrorFrame(snapshot, width, height, m->scales, m->orientation, GTK_WIDGET(AppWindow()), m->window,
                        m->mainMonitor, m->paintables);
    ++m->frames;
    // The next frame as soon as this one is done.
    Arm(*m, 10);
}

struct QxMirrorView {
    GtkWidget parent;
};
struct QxMirrorViewClass {
    GtkWidgetClass parent;
};

GType QxMirrorViewType() {
    // The static makes registration happen once; GObject refuses a second type under the same
    // name.
    static GType type = g_type_register_static_simple(
        GTK_TYPE_WIDGET, g_intern_static_string("QxMirrorView"), sizeof(QxMirrorViewClass),
        +[](gpointer klass, gpointer) { GTK_WIDGET_CLASS(klass)->snapshot = SnapshotMirror; }, sizeof(QxMirrorView),
        nullptr, GTypeFlags(0));
    return type;
}

// Without info, as on the first call from MirrorDisplay, the orientation comes from the current UI
// state, or is 1 when there is none. Values 3 and 4 select the landscape scale when the frame is
// painted.
void RotationDidChange(Mirror& m, const RotateNotificationInfo* info) {
    m.orientation = info ? info->toOrientation : gCurrentUIState ? gCurrentUIState->UIOrientation : 1;
    gtk_widget_queue_draw(m.view);
}

// Compares addresses only, so the reference that get_item returns can be dropped at once. The
// reference the session holds on its monitor keeps that address from being reused by a new one.
bool MonitorConnected(GdkDisplay* display, GdkMonitor* monitor) {
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        GdkMonitor* item = GDK_MONITOR(g_list_model_get_item(monitors, i));
        g_object_unref(item);
        if (item == monitor) return gdk_monitor_is_valid(monitor);
    }
    return false;
}

}  // namespace

// The program's window itself takes the shape of the orientation with its contents
// upright, so the picture is not turned.
void SnapshotMirrorFrame(GtkSnapshot* snapshot, float width, float height, const MirrorScales& scales,
                         int orientation, GtkWidget* shown, GtkWindow* mirror, GdkMonitor* mainMonitor,
                         std::map<GtkWidget*, GdkPaintable*>& paintables) {
    const float ds = scales.drawScale;
    const float shownWidth = shown ? float(std::max(1, gtk_widget_get_width(shown))) : 1;
    const float shownHeight = shown ? float(std::max(1, gtk_widget_get_height(shown))) : 1;
    // Size of the picture at the draw scale, before the view scale s is applied.
    const float w = shownWidth * ds, h = shownHeight * ds;
    const bool landscape = orientation == 3 || orientation == 4;
    const float s = landscape ? scales.viewScaleLandscape : scales.viewScalePortrait;
    // Black around the picture, which the opaque window covers itself: the bands reach a
    // pixel under its edges so that no seam shows.
    {
        const GdkRGBA black = {0, 0, 0, 1};
        // For a 1920x1080 mirror and a 320x480 window at scale 2.25 the picture is 720 wide: left
        // is 601 and right 1319, while the picture itself runs from 600 to 1320.
        const float left = std::floor(width / 2 - w * s / 2) + 1, right = std::ceil(width / 2 + w * s / 2) - 1;
        const float top = std::floor(height / 2 - h * s / 2) + 1, bottom = std::ceil(height / 2 + h * s / 2) - 1;
        const graphene_rect_t bands[] = {
            GRAPHENE_RECT_INIT(0, 0, width, std::max(0.0f, top)),
            GRAPHENE_RECT_INIT(0, std::min(bottom, height), width, std::max(0.0f, height - bottom)),
            GRAPHENE_RECT_INIT(0, 0, std::max(0.0f, left), height),
            GRAPHENE_RECT_INIT(std::min(right, width), 0, std::max(0.0f, width - right), height),
        };
        for (const graphene_rect_t& band : bands)
            if (band.size.width > 0 && band.size.height > 0) gtk_snapshot_append_color(snapshot, &black, &band);
    }
    gtk_snapshot_save(snapshot);
    const graphene_point_t centre = GRAPHENE_POINT_INIT(width / 2, height / 2);
    // The order matters: origin to the centre, then the scale, then back by half the picture in
    // unscaled units. This keeps the picture centred at whatever scale.
    gtk_snapshot_translate(snapshot, &centre);
    gtk_snapshot_scale(snapshot, s, s);
    const graphene_point_t corner = GRAPHENE_POINT_INIT(-w / 2, -h / 2);
    gtk_snapshot_translate(snapshot, &corner);
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, w, h);
    gtk_snapshot_push_clip(snapshot, &bounds);
    // Applied after the clip, whose bounds already include the draw scale.
    gtk_snapshot_scale(snapshot, ds, ds);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        GtkWidget* window = GTK_WIDGET(l->data);
        // The mirror's own window is left out, as it would otherwise paint itself into its own
        // picture.
        if (window == GTK_WIDGET(mirror) || !gtk_widget_get_visible(window)) continue;
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        // A window is filtered by monitor only when both its surface and the main monitor are
        // known; otherwise it is painted.
        if (surface && mainMonitor &&
            gdk_display_get_monitor_at_surface(gtk_widget_get_display(window), surface) != mainMonitor)
            continue;
        // A reference into the map, so a paintable made here is stored and used again in later
        // frames.
        GdkPaintable*& paintable = paintables[window];
        if (!paintable) paintable = gtk_widget_paintable_new(window);
        // Windows are painted from the same top left corner, whatever their place on the desktop.
        gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(window), gtk_widget_get_height(window));
    }
    g_list_free(toplevels);
    gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);
}

void StopMirroring() {
    Mirror* m = gMirror;
    if (!m) return;
    // Cleared before anything else, so that callbacks running from now on see mirroring as off and
    // a second call returns at once.
    gMirror = nullptr;
    if (m->timer) g_source_remove(m->timer);
    if (m->observer) Platform::UI::NotificationCenter::Default().RemoveObserver(m->observer);
    if (m->geometryHandler) g_signal_handler_disconnect(m->monitor, m->geometryHandler);
    for (auto& [window, paintable] : m->paintables) g_object_unref(paintable);
    gtk_window_set_child(m->window, nullptr);
    gtk_widget_queue_draw(GTK_WIDGET(m->window));
    // Not inside the monitor's own notification that led here.
    g_timeout_add(100, +[](gpointer window) -> gboolean {
        // The window travels as the callback's own argument, because the session is deleted long
        // before this runs.
        gtk_window_destroy(GTK_WINDOW(window));
        return G_SOURCE_REMOVE;
    }, m->window);
    g_object_unref(m->monitor);
    if (m->mainMonitor) g_object_unref(m->mainMonitor);
    delete m;
}

void MirrorDisplay(bool on) {
    if (gAppDelegate) gAppDelegate->Log(on ? "mirror asked on" : "mirror asked off");
    if (!on || !Platform::Settings::UserDefaults::Standard().BoolForKey("MirrorDisplay")) {
        StopMirroring();
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    GtkWindow* app = AppWindow();
    if (!display || !app) return;
    if (gMirror) {
        // A repeated request leaves a running mirror alone as long as its monitor is still
        // connected.
        if (MonitorConnected(display, gMirror->monitor)) return;
        StopMirroring();
    }
    GListModel* monitors = gdk_display_get_monitors(display);
    const guint count = g_list_model_get_n_items(monitors);
    if (count <= 1) {
        if (gAppDelegate) gAppDelegate->Log("mirror: one screen");
        return;
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(app));
    GdkMonitor* main = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
    std::vector<GdkMonitor*> others;
    std::vector<std::vector<MirrorMode>> modes;
    for (guint i = 0; i < count; ++i) {
        GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
        g_object_unref(monitor);
        // When the application's window has no surface yet, the first monitor of the list stands
        // in as the main one.
        if (!main) main = monitor;
        if (monitor == main) continue;
        // One mode: the monitor's pixels, square.
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        // GTK reports geometry in logical units; the scale factor turns them into device pixels,
        // so 1920x1080 at factor 2 counts as 3840x2160.
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        others.push_back(monitor);
        modes.push_back({{double(geometry.width) * scale, double(geometry.height) * scale, 1.0}});
    }
    // The device's screen is the application's window.
    const Platform::UI::Rect screen{0, 0, double(std::max(1, gtk_widget_get_width(GTK_WIDGET(app)))),
                                    double(std::max(1, gtk_widget_get_height(GTK_WIDGET(app))))};
    const double L = std::max(screen.width, screen.height);
    const MirrorChoice choice = ChooseMirrorMode(modes, L);
    // The choice starts at -1 with a best of 0, and L is at least 1, so this happens when no other
    // monitor offers a shorter side above 0.
    if (choice.screen < 0) {
        if (gAppDelegate) gAppDelegate->Log("mirror: no mode");
        return;
    }
    const MirrorMode& mode = modes[size_t(choice.screen)][size_t(choice.mode)];

    auto* m = new Mirror();
    // The pointers gathered above are borrowed from the monitor list; the chosen one needs a
    // reference of its own to outlast being unplugged.
    m->monitor = GDK_MONITOR(g_object_ref(others[size_t(choice.screen)]));
    m->mainMonitor = main ? GDK_MONITOR(g_object_ref(main)) : nullptr;
    m->scales = ComputeMirrorScales(mode, choice.best, L, screen);
    m->screen = screen;
    m->window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(m->window, FALSE);
    gtk_window_set_title(m->window, "Mirror");
    GdkRectangle geometry;
    gdk_monitor_get_geometry(m->monitor, &geometry);
    gtk_window_set_default_size(m->window, geometry.width, geometry.height);
    m->view = GTK_WIDGET(g_object_new(QxMirrorViewType(), nullptr));
    gtk_widget_set_name(m->view, "MirrorView");
    gtk_widget_set_can_target(m->view, FALSE);
    gtk_widget_set_hexpand(m->view, TRUE);
    gtk_widget_set_vexpand(m->view, TRUE);
    gtk_window_set_child(m->window, m->view);
    // Must be set before the window is shown, since the view paints black unless it belongs to
    // gMirror.
    gMirror = m;
    RotationDidChange(*m, nullptr);
    m->observer = Platform::UI::NotificationCenter::Default().AddObserver(
        DidRotateNotification, nullptr, [](const Platform::UI::Notification& n) {
            if (gMirror) RotationDidChange(*gMirror, static_cast<const RotateNotificationInfo*>(n.object));
        });
    // A new mode of the screen: mirroring is built again.
    m->geometryHandler = g_signal_connect(m->monitor, "notify::geometry", G_CALLBACK(+[](GdkMonitor*, GParamSpec*, gpointer) {
                                              // The rebuild waits for idle time because it
                                              // disconnects this very handler and drops the
                                              // monitor's reference, which should not happen
                                              // during the signal. Switching off comes first:
                                              // asking for on alone would return early while the
                                              // monitor is connected.
                                              g_idle_add(+[](gpointer) -> gboolean {
                                                  MirrorDisplay(false);
                                                  MirrorDisplay(true);
                                                  return G_SOURCE_REMOVE;
                                              }, nullptr);
                                          }),
                                          nullptr);
    gtk_window_fullscreen_on_monitor(m->window, m->monitor);
    gtk_window_present(m->window);
    // The first frame a fifteenth of a second from now.
    Arm(*m, 1000 / 15);
    if (gAppDelegate) gAppDelegate->Log("mirror on");
}

// The pointers handed out are borrowed and hold good only until mirroring stops.
MirrorState CurrentMirrorState() {
    MirrorState state;
    if (const Mirror* m = gMirror) {
        state.window = m->window;
        state.monitor = m->monitor;
        state.scales = m->scales;
        state.orientation = m->orientation;
        state.timerRunning = m->timer != 0;
        state.frames = m->frames;
    }
    return state;
}

}  // namespace Quarn
