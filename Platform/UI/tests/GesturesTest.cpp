#include "Platform/UI/Gestures.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Notifications.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn::Platform::UI {
namespace {

using GesturesTest = UITest;

// Runs xdotool with the arguments, the window's id and a point of the view in it filled
// in for "WINDOW", "X" and "Y", while the main loop answers its events.
void XDoTool(GtkWindow* window, GtkWidget* view, std::vector<std::string> args) {
    graphene_point_t at, inView = GRAPHENE_POINT_INIT(150, 150);  // room to drag every way
    ASSERT_TRUE(gtk_widget_compute_point(view, GTK_WIDGET(window), &inView, &at));
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
    for (std::string& a : args) {
        if (a == "WINDOW") a = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
        else if (a == "X") a = std::to_string(int(at.x + sx));
        else if (a == "Y") a = std::to_string(int(at.y + sy));
    }
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid;
    bool done = false;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                              nullptr, nullptr, &pid, nullptr));
    g_child_watch_add(pid, [](GPid p, int, gpointer d) { *static_cast<bool*>(d) = true, g_spawn_close_pid(p); }, &done);
    RunUntil([&] { return done; });
    RunPending();
}

TEST_F(GesturesTest, AHorizontalDragIsASwipeAndOthersAreNot) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 300, 300);
    std::vector<int> swipes;
    WatchSwipe(area, [&](int d) { swipes.push_back(d); });
    Show(area);
    auto drag = [&](const char* dx, const char* dy) {
        // Each press apart from the last by more than a double click's time.
        XDoTool(mWindow, area, {"sleep", "0.6", "mousemove", "--window", "WINDOW", "X", "Y", "mousedown", "1", "mousemove_relative",
                                "--", dx, dy, "sleep", "0.05", "mouseup", "1"});
    };
    drag("150", "10");  // right
    drag("-100", "-20");  // back to the left
    drag("20", "0");  // too short
    drag("100", "80");  // more down than across
    EXPECT_EQ(swipes, (std::vector<int>{1, -1}));
}

TEST_F(GesturesTest, AClickedEntryAnnouncesTheKeyboardAndTakesTheKeys) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* other = gtk_button_new_with_label("Other");
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_size_request(entry, 300, 300);
    gtk_box_append(GTK_BOX(box), other);
    gtk_box_append(GTK_BOX(box), entry);
    WatchKeyboardFor(entry);
    int shown = 0;
    int token = NotificationCenter::Default().AddObserver(kKeyboardDidShowNotification, nullptr,
                                                          [&](const Notification&) { ++shown; });
    Show(box);
    gtk_widget_grab_focus(other);
    RunPending();
    XDoTool(mWindow, entry, {"mousemove", "--window", "WINDOW", "X", "Y", "click", "1", "type", "--delay", "20", "Hosts 5003"});
    EXPECT_EQ(shown, 1);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "Hosts 5003");
    NotificationCenter::Default().RemoveObserver(token);
}

}  // namespace
}  // namespace Quarn::Platform::UI
