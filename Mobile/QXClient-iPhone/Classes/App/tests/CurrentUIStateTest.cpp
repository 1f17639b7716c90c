/*
 * Checks the client's record of orientation, keyboard and input panel, its status bar, spinner and
 * device helpers, and the mapping from reachability flags to a status. The tests never set the
 * state object's fields; they post notifications and read the fields back. Rotation posts wait for
 * RunPending, while keyboard and panel posts are visible as soon as the call returns. The
 * reachability test feeds in flag words by hand, then compares the one-shot helpers with status
 * objects built for the running machine.
 */
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"

#include <gtest/gtest.h>

#include "Mobile/QXClient-iPhone/Classes/App/NetReachability.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Notifications.h"
#include "Platform/UI/StatusBar.h"
#include "Platform/UI/ViewDump.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {
namespace {

using CurrentUIStateTest = Platform::UI::UITest;

TEST_F(CurrentUIStateTest, TwoWillRotatesBeforeIdleArriveAsOneWithTheLastPair) {
    CurrentUIState state;
    EXPECT_EQ(state.UIOrientation, 1);  // the window starts taller than wide
    EXPECT_FALSE(state.isRotatingNow);
    int arrivals = 0;
    int token = Platform::UI::NotificationCenter::Default().AddObserver(WillRotateNotification, nullptr,
                                                                        [&](const Platform::UI::Notification&) { ++arrivals; });
    // Both posts are still pending when the second is made, so they merge: the observer runs once,
    // and the state holds the pair 3 to 4. The pair 1 to 3 is never seen, so an observer can't
    // count on hearing of each step.
    PostWillRotateNotification(1, 3);
    PostWillRotateNotification(3, 4);
    EXPECT_EQ(arrivals, 0);
    Platform::UI::RunPending();
    EXPECT_EQ(arrivals, 1);
    EXPECT_TRUE(state.isRotatingNow);
    EXPECT_EQ(state.fromOrientation, 3);
    EXPECT_EQ(state.UIOrientation, 4);  // already the target before the did-rotate
    PostDidRotateNotification(3, 4);
    Platform::UI::RunPending();
    EXPECT_FALSE(state.isRotatingNow);
    EXPECT_EQ(state.UIOrientation, 4);
    // The observer refers to a local of this test and is registered with the shared default
    // centre, so it has to be removed before the test returns.
    Platform::UI::NotificationCenter::Default().RemoveObserver(token);
}

TEST_F(CurrentUIStateTest, KeyboardAndInputPanelFollowTheirAnnouncements) {
    CurrentUIState state;
    // The height read back is the last number of the frame, 162, not its offset of 158.
    Platform::UI::PostKeyboardShown({0, 158, 480, 162});
    EXPECT_TRUE(state.keyboardShown());
    EXPECT_EQ(state.keyboardHeight(), 162);
    Platform::UI::PostKeyboardHidden();
    EXPECT_FALSE(state.keyboardShown());
    EXPECT_EQ(state.keyboardHeight(), 0);
    // The two panel posts differ in name alone, with no sender or payload, so the name by itself
    // decides the state.
    Platform::UI::NotificationCenter::Default().Post({InputPanelUpNotification, nullptr, std::nullopt});
    EXPECT_TRUE(state.inputPanelUp());
    Platform::UI::NotificationCenter::Default().Post({InputPanelDownNotification, nullptr, std::nullopt});
    EXPECT_FALSE(state.inputPanelUp());
}

TEST_F(CurrentUIStateTest, StatusBarSpinnerAndDeviceServices) {
    auto& defaults = Platform::Settings::UserDefaults::Standard();
    // Stored as false first, so that the hidden bar at orientation 3 can only come from the
    // orientation and not from the setting.
    ASSERT_EQ(defaults.SetObject("HideStatusBar", false), 0);
    SetStatusBarForOrientation(3);
    EXPECT_TRUE(Platform::UI::StatusBar::IsHidden());  // landscape: always hidden
    SetStatusBarForOrientation(1);
    EXPECT_FALSE(Platform::UI::StatusBar::IsHidden());
    ASSERT_EQ(defaults.SetObject("HideStatusBar", true), 0);
    SetStatusBarForOrientation(2);
    EXPECT_TRUE(Platform::UI::StatusBar::IsHidden());

    GtkWidget* list = gtk_list_box_new();
    Platform::UI::TableCell cell("Host one");
    gtk_list_box_append(GTK_LIST_BOX(list), cell.Row());
    SetActivityIndicator(cell, false);  // nothing to remove: nothing changes
    EXPECT_EQ(cell.AccessoryView(), nullptr);
    SetActivityIndicator(cell, true);
    // Kept to show that a second switch-on leaves the same widget in place instead of building
    // another.
    GtkWidget* first = cell.AccessoryView();
    SetActivityIndicator(cell, true);
    EXPECT_EQ(cell.AccessoryView(), first);
    Show(list);
    std::string dump = Platform::UI::DumpView(list);
    size_t at = dump.find("Spinner");
    ASSERT_NE(at, std::string::npos) << dump;
    // Searching again from just past the first match proves that the row holds a single spinner.
    EXPECT_EQ(dump.find("Spinner", at + 1), std::string::npos) << dump;
    EXPECT_TRUE(gtk_spinner_get_spinning(GTK_SPINNER(first)));
    SetActivityIndicator(cell, false);
    EXPECT_EQ(Platform::UI::DumpView(list).find("Spinner"), std::string::npos);

    EXPECT_EQ(SelectNibFile("ClientView"), "ClientView");
    EXPECT_EQ(GetSampleFileNames(), (std::vector<std::string>{"Sample.qx7"}));
    EXPECT_EQ(MainDeviceScale(), float(gtk_widget_get_scale_factor(GTK_WIDGET(mWindow))));
    DoBeep();  // harmless without a sound
}

TEST(NetReachability, StatusFromFlags) {
    using R = NetReachability;
    // Without 0x2 the status is 0, even with 0x40000 set. 0x2 alone gives 1, and adding 0x4 drops
    // it to 0. Either 0x8 or 0x20 brings that back to 1, but 0x20 together with 0x10 stays at 0.
    // 0x2 with 0x40000 gives 2.
    const std::pair<uint32_t, int> network[] = {
        {0x2 | 0x40000, 2}, {0x2 | 0x4, 0}, {0x2 | 0x4 | 0x8, 1}, {0x2 | 0x4 | 0x20 | 0x10, 0},
        {0x2, 1},           {0x40000, 0},   {0x2 | 0x4 | 0x20, 1}, {0, 0},
    };
    for (auto [flags, status] : network) EXPECT_EQ(R::networkStatusForFlags(flags), status) << std::hex << flags;
    // The local rule is stricter: 0x2 alone, which gave 1 above, gives 0 here, and 0x20000 must be
    // set as well.
    EXPECT_EQ(R::localWiFiStatusForFlags(0x2), 0);
    EXPECT_EQ(R::localWiFiStatusForFlags(0x2 | 0x20000), 1);
    EXPECT_EQ(R::localWiFiStatusForFlags(0x20000), 0);

    // A flag source that returns an empty optional counts as not reachable, and also as needing no
    // connection.
    R unreadable([] { return std::optional<uint32_t>(); }, false);
    EXPECT_EQ(unreadable.currentReachabilityStatus(), R::NotReachable);
    EXPECT_FALSE(unreadable.connectionRequired());
    R required([] { return std::optional<uint32_t>(0x2 | 0x4); }, false);
    EXPECT_TRUE(required.connectionRequired());
    R local([] { return std::optional<uint32_t>(0x2 | 0x20000); }, true);
    EXPECT_EQ(local.currentReachabilityStatus(), R::ReachableViaWiFi);

    // The kernel's own answers agree with the one-shot tests.
    EXPECT_EQ(IsInternetAvailable(), R::reachabilityForInternetConnection()->currentReachabilityStatus() != 0);
    EXPECT_EQ(IsWiFiAvailable(), R::reachabilityForLocalWiFi()->currentReachabilityStatus() != 0);
    sockaddr_in loop{};
    loop.sin_family = AF_INET;
    loop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(R::reachabilityWithAddress(loop)->currentReachabilityStatus(), R::ReachableViaWiFi);
    EXPECT_EQ(R::reachabilityWithHostName("localhost")->currentReachabilityStatus(), R::ReachableViaWiFi);
    // An empty name yields a null pointer, not an unreachable object, so a caller must test the
    // result before using it.
    EXPECT_EQ(R::reachabilityWithHostName(""), nullptr);
}

}  // namespace
}  // namespace Quarn
