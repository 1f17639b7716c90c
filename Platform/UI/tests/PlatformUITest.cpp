/*
 * Checks the string table, the resource loader, view tags and dumps, idle notifications, keyboard
 * announcements, the title bar spinner and rotation callbacks. The first two tests are plain
 * functions; the rest run on UITest, which supplies mWindow and empties it after the test. There a
 * test hands its widgets to Show, which waits for layout, and calls RunPending so that queued work
 * happens before results are read. The default notification center outlives a test, so observers
 * are removed by token before the locals they capture go away.
 */
#include <gtest/gtest.h>

#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Notifications.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/StatusBar.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/ViewDump.h"
#include "Platform/UI/Views.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn::Platform::UI {
namespace {

TEST(Texts, KeysComeFromTheBundleAndAMissingKeyGivesItself) {
    EXPECT_EQ(LocalizedString("KiloBytesAbbreviated"), "KB");
    EXPECT_EQ(LocalizedString("NoSuchKey"), "NoSuchKey");
    // Entries after a malformed line must still be read, which "b" at the end proves. The esc
    // value stands in the table as q\"b\\n\n and comes out as q, a quote, b, a backslash, the
    // letter n and a real newline: the escaped backslash must not join the n after it.
    const auto t = ParseStringsTable(
        "/* a \"comment\" = \"no\"; */\n"
        "\"a\" = \"1\";\n"
        "\"esc\" = \"q\\\"b\\\\n\\n\";  // trailing\n"
        "broken line = \"x\";\n"
        "\"unterminated\" = \"y\n"
        "\"b\"=\"2\";");
    EXPECT_EQ(t, (std::map<std::string, std::string>{{"a", "1"}, {"esc", "q\"b\\n\n"}, {"b", "2"}}));
}

TEST(Resources, MissingInterfacesAndImagesAreNull) {
    EXPECT_TRUE(HasResource("en.lproj/text.strings"));
    EXPECT_EQ(LoadInterface("NoSuchView"), nullptr);
    EXPECT_EQ(LoadImage("icons/none.png"), nullptr);
}

using ViewsTest = UITest;

TEST_F(ViewsTest, TagsFindViewsAndTheDumpShowsEachViewsState) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* label = gtk_label_new("Name");
    GtkWidget* secret = gtk_password_entry_new();
    GtkWidget* button = gtk_button_new_with_label("OK");
    gtk_widget_set_size_request(label, 100, 20);
    SetTag(label, 101);
    SetTag(secret, 102);
    // The dump shows a star for a character here, so seven letters become seven stars and the text
    // itself stays out of logs.
    gtk_editable_set_text(GTK_EDITABLE(secret), "hunter2");
    gtk_widget_set_sensitive(button, FALSE);
    gtk_widget_set_opacity(button, 0.5);
    // Hidden before the box is laid out, so GTK gives it no room and its dump line must carry an
    // all-zero frame.
    GtkWidget* gone = gtk_label_new("gone");
    gtk_widget_set_visible(gone, FALSE);
    for (GtkWidget* w : {label, secret, button, gone}) gtk_box_append(GTK_BOX(box), w);
    Show(box);

    EXPECT_EQ(ViewWithTag(box, 101), label);
    EXPECT_EQ(ViewWithTag(box, 102), secret);
    EXPECT_EQ(ViewWithTag(box, 7), nullptr);
    // Zero is what an untagged view answers.
    EXPECT_EQ(GetTag(button), 0);
    std::string dump = DumpView(box);
    EXPECT_NE(dump.find("  Label tag=101 \"Name\" (0,0,"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("hunter2"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"*******\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("Button \"OK\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("disabled alpha=0.5"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Label \"gone\" (0,0,0,0) hidden"), std::string::npos) << dump;
}

TEST_F(ViewsTest, IdlePostsOfOneNameAndSenderArriveOnceWithTheLastContents) {
    struct Info {
        int from, to;
    } info{0, 0};
    std::vector<std::pair<int, int>> seen;
    int other = 0;
    NotificationCenter& c = NotificationCenter::Default();
    // The observer reads through the posted pointer when it is called, not when the post is made.
    // Both posts carry &info, so they merge into one call that finds {3, 1}; info has to live
    // until RunPending has run.
    int t1 = c.AddObserver("Rotate", nullptr, [&](const Notification& n) {
        auto* i = static_cast<const Info*>(n.object);
        seen.push_back({i->from, i->to});
    });
    // Bound to the address of other, while the posts carry &info, so it must stay silent.
    int t2 = c.AddObserver("Rotate", &other, [&](const Notification&) { ++other; });
    info = {1, 3};
    c.PostAtIdle({"Rotate", &info, std::nullopt});
    info = {3, 1};
    c.PostAtIdle({"Rotate", &info, std::nullopt});
    EXPECT_TRUE(seen.empty());  // nothing before the loop is idle
    RunPending();
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{3, 1}}));
    EXPECT_EQ(other, 0);  // observing another sender only
    c.RemoveObserver(t1);
    c.RemoveObserver(t2);
}

TEST_F(ViewsTest, AnEntryTakingTheFocusAnnouncesAKeyboardOfNoHeight) {
    std::vector<std::string> events;
    std::vector<Rect> frames;
    NotificationCenter& c = NotificationCenter::Default();
    std::vector<int> tokens;
    for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                             kKeyboardWillHideNotification, kKeyboardDidHideNotification})
        tokens.push_back(c.AddObserver(name, nullptr, [&](const Notification& n) {
            events.push_back(n.name);
            // The -1 frame stands for a notification without one, so the height of 0 checked below
            // cannot be a missing frame.
            frames.push_back(n.keyboardEndFrame.value_or(Rect{-1, -1, -1, -1}));
        }));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* button = gtk_button_new_with_label("Other");
    GtkWidget* entry = gtk_entry_new();
    gtk_box_append(GTK_BOX(box), button);
    gtk_box_append(GTK_BOX(box), entry);
    WatchKeyboardFor(entry);
    Show(box);
    // Puts the focus somewhere known first, since showing the window may already have given it to
    // the entry. What that caused is cleared, and the next grab is a real change of focus.
    gtk_widget_grab_focus(button);
    RunPending();
    events.clear();
    frames.clear();
    gtk_widget_grab_focus(entry);
    RunPending();
    ASSERT_EQ(events, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardDidShowNotification}));
    EXPECT_EQ(frames[0].height, 0);
    EXPECT_EQ(frames[0].width, gtk_widget_get_width(GTK_WIDGET(mWindow)));
    gtk_widget_grab_focus(button);
    RunPending();
    // Two events from gaining the focus and two from losing it.
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back(), kKeyboardDidHideNotification);
    for (int t : tokens) c.RemoveObserver(t);
}

TEST_F(ViewsTest, TheNetworkSpinnerIsOneSpinnerInTheTitleBar) {
    Show(gtk_label_new("content"));
    StatusBar::SetNetworkActivityIndicatorVisible(mWindow, true);
    // Asked for twice but switched off once below: the indicator is a flag, not a count of
    // requests.
    StatusBar::SetNetworkActivityIndicatorVisible(mWindow, true);
    RunPending();
    EXPECT_TRUE(StatusBar::IsNetworkActivityIndicatorVisible(mWindow));
    std::string dump = DumpView(GTK_WIDGET(mWindow));
    size_t first = dump.find("Spinner");
    ASSERT_NE(first, std::string::npos) << dump;
    EXPECT_EQ(dump.find("Spinner", first + 1), std::string::npos) << dump;
    StatusBar::SetNetworkActivityIndicatorVisible(mWindow, false);
    EXPECT_FALSE(StatusBar::IsNetworkActivityIndicatorVisible(mWindow));
    StatusBar::SetHidden(true);
    EXPECT_TRUE(StatusBar::IsHidden());
    // Set without a window, so the state would carry over into later tests if it were not put
    // back.
    StatusBar::SetHidden(false);
}

TEST_F(ViewsTest, AResizeAcrossTheSquareIsARotation) {
    // The answer is 1 while the height is at least the width, so a square counts as 1, and 3 from
    // one pixel wider.
    EXPECT_EQ(OrientationForSize(320, 480), 1);
    EXPECT_EQ(OrientationForSize(480, 480), 1);
    EXPECT_EQ(OrientationForSize(481, 480), 3);
    Show(gtk_label_new("content"));
    // Sized before the watch begins, so that the watch starts from orientation 1 whatever an
    // earlier test left.
    gtk_window_set_default_size(mWindow, 320, 480);
    RunPending();
    std::vector<std::string> calls;
    WatchRotation(
        mWindow, [&](int from, int to) { calls.push_back("will " + std::to_string(from) + ">" + std::to_string(to)); },
        [&](int from, int to) { calls.push_back("did " + std::to_string(from) + ">" + std::to_string(to)); });
    // Both sizes are set before the loop runs, and 400 by 480 is still taller than wide, so just
    // the change to 480 by 320 may give a pair of calls.
    gtk_window_set_default_size(mWindow, 400, 480);  // still portrait
    gtk_window_set_default_size(mWindow, 480, 320);
    RunPending();
    EXPECT_EQ(calls, (std::vector<std::string>{"will 1>3", "did 1>3"}));
    EXPECT_EQ(InterfaceOrientation(mWindow), 3);
    gtk_window_set_default_size(mWindow, 320, 480);
    RunPending();
    // Turning back adds a second will and did pair to the first.
    EXPECT_EQ(calls.size(), 4u);
    // The expected scale is asked of the monitor the window is on, so the test holds on scaled
    // displays too.
    EXPECT_EQ(ScreenScale(mWindow), double(gdk_monitor_get_scale_factor(
                                         gdk_display_get_monitor_at_surface(gdk_display_get_default(),
                                                                            gtk_native_get_surface(GTK_NATIVE(mWindow))))));
}

}  // namespace
}  // namespace Quarn::Platform::UI
