#pragma once
// The progress tests' fixture: the test window (320 x 480) with an overlay the panels are
// shown in, the test thread as the main thread, and xdotool driving the pointer over it.

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"
#include "Mobile/QXClient-iPhone/Classes/Progress/TaskProgressViewController.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Views.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn::ProgressTest {

class ProgressFixture : public Platform::UI::UITest {
protected:
    // The clock moves only when a test advances it; a test of the running clock says no
    // (the clock stays stepped for the rest of the process once any test steps it).
    virtual bool StepsTheClock() const { return true; }
    void SetUp() override {
        UITest::SetUp();
        if (IsSkipped()) return;
        SetMainThread();
        if (StepsTheClock()) StepShellClock();
        mOverlay = std::make_unique<Platform::UI::WindowOverlay>(mWindow);
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        mOverlay->SetContent(content);
        gtk_window_set_default_size(mWindow, 320, 480);
        gtk_window_present(mWindow);
        Platform::UI::RunUntil([content] { return gtk_widget_get_width(content) == 320 && gtk_widget_get_height(content) == 480; });
        TaskProgressViewController::SetPresentingOverlay(mOverlay.get());
    }
    void TearDown() override {
        TaskProgressViewController::SetPresentingOverlay(nullptr);
        Platform::UI::RunPending();
        mOverlay.reset();
        UITest::TearDown();
    }
    // Lets the window lay out what changed: a few frames of its clock.
    void Settle() {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(mWindow));
        const int64_t frame = clock ? gdk_frame_clock_get_frame_counter(clock) : 0;
        if (clock) gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
        Platform::UI::RunUntil([&] { return !clock || gdk_frame_clock_get_frame_counter(clock) >= frame + 1; }, 100);
        Platform::UI::RunPending();
    }
    static GtkWidget* Part(const std::shared_ptr<TaskProgressViewController>& panel, int tag) {
        return Platform::UI::ViewWithTag(panel->view(), tag);
    }
    // Runs xdotool with "WINDOW" standing for the window's id, while the main loop answers.
    void XDoTool(std::vector<std::string> args) {
        for (std::string& a : args)
            if (a == "WINDOW") a = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(mWindow))));
        args.insert(args.begin(), "xdotool");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        GPid pid;
        bool done = false;
        ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid, nullptr));
        g_child_watch_add(pid, [](GPid p, int, gpointer d) { *static_cast<bool*>(d) = true, g_spawn_close_pid(p); }, &done);
        Platform::UI::RunUntil([&] { return done; });
        Settle();
    }
    // A press at one point of the view, moves through the others, and a release there.
    void Drag(GtkWidget* view, const std::vector<Platform::UI::Point>& points) {
        std::vector<std::string> args;
        for (size_t i = 0; i < points.size(); ++i) {
            graphene_point_t in = GRAPHENE_POINT_INIT(float(points[i].x), float(points[i].y)), at;
            ASSERT_TRUE(gtk_widget_compute_point(view, GTK_WIDGET(mWindow), &in, &at));
            double sx = 0, sy = 0;
            gtk_native_get_surface_transform(GTK_NATIVE(mWindow), &sx, &sy);
            for (const char* a : {"mousemove", "--window", "WINDOW"}) args.push_back(a);
            args.push_back(std::to_string(int(std::lround(at.x + sx))));
            args.push_back(std::to_string(int(std::lround(at.y + sy))));
            args.push_back(i == 0 ? "mousedown" : "sleep");
            args.push_back(i == 0 ? "1" : "0.02");
        }
        args.push_back("mouseup");
        args.push_back("1");
        XDoTool(args);
        XDoTool({"mousemove", "1010", "760"});
    }
    std::unique_ptr<Platform::UI::WindowOverlay> mOverlay;
};

enum PanelTag { kPanel = 500, kLabel = 501, kSupplemental = 502, kBar = 503, kSpinner = 504, kCancel = 505 };

}  // namespace Quarn::ProgressTest
