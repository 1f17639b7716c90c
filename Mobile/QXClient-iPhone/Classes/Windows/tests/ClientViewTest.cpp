// The window view controller's views in this process, on a window of the shell's test
// files: where the title bar and the body sit for each title-bar position, which toolbar
// items each mode builds, the room the keyboard takes, what a running script undoes and
// the animated scrolls and zooms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientToolbar.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Views.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

GtkWidget* Named(GtkWidget* root, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = Named(child, name)) return found;
    return nullptr;
}

class ClientViewTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        if (IsSkipped()) return;
        mController.loadView();
        mOverlay->SetContent(mController.view());
    }
    // Shows the window as the tick would and lets GTK lay it out.
    // A form's one record is 1000 points high, a list's 60 records 20 each.
    void Show(DataEntryView::ViewStyle style, const std::string& name = "Shell.qx7") {
        Build(60, style == DataEntryView::kFormView ? 1000 : 20, style, name);
        mController.resetViews();
        Platform::UI::RunUntil([this] { return gtk_widget_get_height(Named(mController.view(), "ClientViewScrollView")) > 0; });
        mController.resetViews();
        Platform::UI::RunUntil([] { return false; }, 200);
    }
    // The position of a child of the scroll view's fixed; false when it is not in it.
    bool Position(const char* name, double& x, double& y) {
        GtkWidget* view = Named(mController.view(), name);
        GtkWidget* fixed = view ? gtk_widget_get_parent(view) : nullptr;
        if (!fixed || !GTK_IS_FIXED(fixed)) return false;
        gtk_fixed_get_child_position(GTK_FIXED(fixed), view, &x, &y);
        return true;
    }
    std::vector<int> ItemTags() {
        std::vector<int> tags;
        GtkWidget* bar = Named(mController.view(), "Toolbar");
        GtkWidget* items = gtk_widget_get_first_child(bar);
        for (GtkWidget* item = gtk_widget_get_first_child(items); item; item = gtk_widget_get_next_sibling(item))
            tags.push_back(Platform::UI::GetTag(item));
        return tags;
    }
};

TEST_F(ClientViewTest, TheTitleBarScrollsAwayInAFormStaysInAListAndIsHiddenInKiosk) {
    struct Case {
        DataEntryView::ViewStyle style;
        bool kiosk;
        int position;
    } cases[] = {{DataEntryView::kFormView, false, 2}, {DataEntryView::kListView, false, 3},
                 {DataEntryView::kListView, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Show(c.style, "Shell" + std::to_string(c.position) + ".qx7");
        mFile->SetKioskMode(c.kiosk);
        ASSERT_EQ(mWindow->GetTitleBarPosition(), c.position);
        mController.resetViews();
        mController.setContentOffset(CoordPoint(0.0f, 200.0f));
        Platform::UI::RunUntil([] { return false; }, 100);
        EXPECT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, 200.0f);  // the window keeps the user's scroll
        double x = -1, y = -1;
        ASSERT_TRUE(Position("TitleBar", x, y));
        GtkWidget* title = Named(mController.view(), "TitleBar");
        EXPECT_EQ(gtk_widget_get_visible(title), c.position != 1);
        if (c.position == 2) {
            EXPECT_EQ(y, 0);  // at the top of the content
        } else if (c.position == 3) {
            EXPECT_EQ(y, 200);  // at the top of what shows
        }
        ASSERT_TRUE(Position("RecordDataView.body", x, y));
        EXPECT_EQ(y, c.position > 1 ? 32 : 0);
        mFile->SetKioskMode(false);
        mController.clearClientWindow();
    }
}

TEST_F(ClientViewTest, EachModeBuildsItsToolbarAndTheBarsTakeItsColour) {
    Show(DataEntryView::kFormView);
    mController.resetToolbar();
    EXPECT_EQ(mController.toolbarConfig(), 0);
    EXPECT_EQ(ItemTags(), (std::vector<int>{kLayoutSelectorTag, 0, kPreviousRecordTag, kNextRecordTag,
                                            kAddDeleteBrowseTag, kFoundSetFindTag}));
    GtkWidget* title = Named(mController.view(), "TitleBar");
    EXPECT_TRUE(gtk_widget_has_css_class(title, "qx-browse-bar"));
    ASSERT_EQ(int(mWindow->SetUserMode(QXWindowModel::kFindMode, false, false)), 0);
    mController.resetToolbar();
    EXPECT_EQ(mController.toolbarConfig(), kToolbarFindMode);
    EXPECT_EQ(ItemTags(), (std::vector<int>{kAddDeleteFindTag, kMatchOmitTag, kPreviousRecordTag, kNextRecordTag, 0,
                                            kFoundSetFindTag}));
    EXPECT_TRUE(gtk_widget_has_css_class(title, "qx-find-bar"));
    // The status area hidden hides the toolbar, and its room goes to the window.
    const float shown = mWindow->GetViewRect().Height().mValue;
    mWindow->SetStatusArea(false, false);
    ASSERT_FALSE(mWindow->GetStateFlags() & QXWindowModel::kStatusArea);
    mController.resetToolbar();
    EXPECT_FALSE(gtk_widget_get_visible(Named(mController.view(), "Toolbar")));
    EXPECT_EQ(mWindow->GetViewRect().Height().mValue, shown + mController.toolbarHeight());
    EXPECT_EQ(mController.toolbarHeight(), 44.0f);
}

// The keyboard's height, kept for each orientation: the shown keyboard's own, else the
// last one of the orientation (216 and 162 before any keyboard told its own); a keyboard
// of no height keeps the last one.
TEST_F(ClientViewTest, TheInputAreaIsTheShownKeyboardsOrTheLastOneOfTheOrientation) {
    const float portrait = gPortraitInputHeight, landscape = gLandscapeInputHeight;
    gPortraitInputHeight = 216;
    gLandscapeInputHeight = 162;
    CurrentUIState state;
    CurrentUIState* kept = gCurrentUIState;
    gCurrentUIState = &state;
    struct Step {
        int orientation;
        std::optional<double> keyboard;  // the keyboard's frame height; none: hidden
        float expected, portrait, landscape;
    } steps[] = {
        {1, std::nullopt, 216, 216, 162}, {3, std::nullopt, 162, 216, 162}, {3, 140, 140, 216, 140},
        {3, std::nullopt, 140, 216, 140}, {1, std::nullopt, 216, 216, 140}, {2, 250, 250, 250, 140},
        {4, std::nullopt, 140, 250, 140},
        // A desktop's keyboard takes no room and leaves the input panels their height.
        {1, 0, 0, 250, 140}, {1, std::nullopt, 250, 250, 140},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.orientation) + " " + std::to_string(step.keyboard.value_or(-1)));
        state.UIOrientation = step.orientation;
        if (step.keyboard) Platform::UI::PostKeyboardShown({0, 0, 480, *step.keyboard});
        else Platform::UI::PostKeyboardHidden();
        EXPECT_EQ(mController.inputAreaHeight(), step.expected);
        EXPECT_EQ(gPortraitInputHeight, step.portrait);
        EXPECT_EQ(gLandscapeInputHeight, step.landscape);
    }
    Platform::UI::PostKeyboardHidden();
    gCurrentUIState = kept;
    gPortraitInputHeight = portrait;
    gLandscapeInputHeight = landscape;
}

// With the keyboard up the toolbar sits on the input area and the window's visible height
// loses the toolbar and the input area; when it goes, the room comes back.
TEST_F(ClientViewTest, TheKeyboardTakesTheToolbarAndTheInputAreaOffTheWindow) {
    const float portrait = gPortraitInputHeight;
    CurrentUIState state;
    CurrentUIState* kept = gCurrentUIState;
    gCurrentUIState = &state;
    state.UIOrientation = 1;
    Show(DataEntryView::kFormView);
    mController.resetToolbar();
    const float scroll = float(gtk_widget_get_height(Named(mController.view(), "ClientViewScrollView")));
    ASSERT_GT(scroll, 0);
    EXPECT_EQ(mWindow->GetViewRect().Height().mValue, scroll - 44);
    (void)mController.TakeCalls();
    Platform::UI::PostKeyboardShown({0, 0, 320, 216});
    EXPECT_TRUE(mController.keyboardVisible());
    EXPECT_TRUE(mController.sizedForKeyboard());
    EXPECT_EQ(mWindow->GetViewRect().Height().mValue, scroll - 44 - 216);
    // Nothing is active: the keyboard's configuration hides the toolbar (0x1), 0x4 would
    // show it above the keyboard.
    EXPECT_EQ(mController.toolbarConfig() & 0x5, 0x1);
    EXPECT_FALSE(gtk_widget_get_visible(Named(mController.view(), "Toolbar")));
    std::vector<std::string> calls = mController.TakeCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "adjustViewForKeyboardShown 1"), calls.end());
    // A taller keyboard re-lays out.
    Platform::UI::PostKeyboardShown({0, 0, 320, 260});
    EXPECT_EQ(mWindow->GetViewRect().Height().mValue, scroll - 44 - 260);
    Platform::UI::PostKeyboardHidden();
    EXPECT_FALSE(mController.sizedForKeyboard());
    EXPECT_EQ(mWindow->GetViewRect().Height().mValue, scroll - 44);
    EXPECT_EQ(mController.toolbarConfig() & 0x1, 0);
    EXPECT_TRUE(gtk_widget_get_visible(Named(mController.view(), "Toolbar")));
    gCurrentUIState = kept;
    gPortraitInputHeight = portrait;
}

// The shell's runtime, held in its running state as while the engine thread runs a
// script's steps and the main thread goes on taking the user's input.
class HeldRuntime : public ScriptRuntime {
public:
    using ScriptRuntime::ScriptRuntime;
    void Hold(bool running) { mRunning.store(running); }
};

// Emits a signal of the scroll view's pinch as the gesture would, without a sequence.
void Pinch(GtkWidget* scroll, const char* signal, std::optional<double> scale = std::nullopt) {
    GListModel* controllers = gtk_widget_observe_controllers(scroll);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObject* item = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_ZOOM(item)) {
            if (scale) g_signal_emit_by_name(item, signal, *scale);
            else g_signal_emit_by_name(item, signal, static_cast<GdkEventSequence*>(nullptr));
        }
        g_object_unref(item);
    }
    g_object_unref(controllers);
}

// While a script runs (not waiting for the screen, no alert up), a user's scroll snaps
// back and a pinch is not followed: the window keeps its place and scale, and the tick
// after the script puts the view back. Once it has ended both are kept.
TEST_F(ClientViewTest, AScrollOrPinchByTheUserWhileAScriptRunsIsUndone) {
    static_cast<ShellSession&>(*mFiles.mSession).mMakeRuntime = [](ShellSession& session) {
        return new HeldRuntime(session);
    };
    Show(DataEntryView::kListView);
    auto* runtime = dynamic_cast<HeldRuntime*>(&mFiles.mSession->GetScriptRuntime());
    ASSERT_NE(runtime, nullptr);
    GtkWidget* scroll = Named(mController.view(), "ClientViewScrollView");
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
    const float zoom = mWindow->GetScaleFactor();
    const float before = mWindow->GetViewRect().mTopLeft.mY.mValue;
    auto pinch = [&] {
        (void)mController.TakeCalls();
        Pinch(scroll, "begin");
        Pinch(scroll, "scale-changed", 2.0);
        Pinch(scroll, "end");
        const std::vector<std::string> calls = mController.TakeCalls();
        return std::find(calls.begin(), calls.end(), "pinch undone") != calls.end();
    };

    runtime->Hold(true);
    mWindow->ClearDirty(ClientWindow::kDirtyRestoreScroll | ClientWindow::kDirtyResetViews);
    gtk_adjustment_set_value(v, before + 200);  // as the user's drag does
    EXPECT_TRUE(mWindow->IsDirty(ClientWindow::kDirtyRestoreScroll));
    EXPECT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, before) << "the window keeps its place";
    EXPECT_TRUE(pinch());
    EXPECT_EQ(mWindow->GetScaleFactor(), zoom);
    EXPECT_EQ(mController.zoomScale(), zoom);
    EXPECT_TRUE(mWindow->IsDirty(ClientWindow::kDirtyResetViews));
    // A script waiting for the screen to be drawn lets the user's changes be.
    runtime->SetWaitingForDrawing(true);
    EXPECT_FALSE(pinch());
    EXPECT_NE(mWindow->GetScaleFactor(), zoom);
    mWindow->RetainScaleFactor(zoom);
    runtime->SetWaitingForDrawing(false);
    // The window's ticks wait for the script; the first one after it puts the view back.
    runtime->Hold(false);
    mWindow->SetDirty(ClientWindow::kDirtyRestoreScroll | ClientWindow::kDirtyResetViews);
    mWindow->OnIdle(false);
    Platform::UI::RunUntil([&] { return gtk_adjustment_get_value(v) == before; }, 1000);
    EXPECT_EQ(gtk_adjustment_get_value(v), before) << "snapped back";
    EXPECT_EQ(mController.zoomScale(), zoom);

    mWindow->ClearDirty(ClientWindow::kDirtyRestoreScroll);
    gtk_adjustment_set_value(v, before + 200);
    EXPECT_FALSE(mWindow->IsDirty(ClientWindow::kDirtyRestoreScroll));
    EXPECT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, before + 200);
    EXPECT_FALSE(pinch());
    EXPECT_FLOAT_EQ(mWindow->GetScaleFactor(), std::min(zoom * 2, mWindow->GetMaxScaleFactor()));
}

// With animations taking their time, a scroll to the window's offset and a zoom to a
// rectangle pass through steps between where they start and where they end, and end
// exactly there.
TEST_F(ClientViewTest, ScrollsAndZoomsToARectangleAreAnimated) {
    const char* zero = std::getenv("QX_ZERO_ANIMATIONS");
    const std::string kept = zero ? zero : "";
    setenv("QX_ZERO_ANIMATIONS", "0", 1);
    Show(DataEntryView::kListView);
    GtkWidget* scroll = Named(mController.view(), "ClientViewScrollView");
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
    std::vector<double> offsets;
    std::vector<float> zooms;
    struct Seen {
        std::vector<double>* offsets;
        std::vector<float>* zooms;
        ClientViewController* controller;
    } seen{&offsets, &zooms, &mController};
    const gulong handler = g_signal_connect(v, "value-changed", G_CALLBACK(+[](GtkAdjustment* a, gpointer data) {
                                                auto* s = static_cast<Seen*>(data);
                                                s->offsets->push_back(gtk_adjustment_get_value(a));
                                                s->zooms->push_back(s->controller->zoomScale());
                                            }),
                                            &seen);
    ASSERT_EQ(gtk_adjustment_get_value(v), 0);
    mController.scrollToOffset(CoordPoint(0.0f, 300.0f));
    EXPECT_TRUE(mController.scrolling());
    Platform::UI::RunUntil([&] { return !mController.scrolling(); }, 3000);
    EXPECT_FALSE(mController.scrolling());
    EXPECT_EQ(gtk_adjustment_get_value(v), 300);
    EXPECT_EQ(mWindow->GetViewRect().mTopLeft.mY.mValue, 300);
    EXPECT_TRUE(std::any_of(offsets.begin(), offsets.end(), [](double o) { return o > 0 && o < 300; }))
        << "no step between";
    std::vector<std::string> calls = mController.TakeCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "didEndScrollingAnimation"), calls.end());

    // A 100-point wide rectangle in a 320-point view: twice the scale, through the scales
    // between.
    offsets.clear();
    zooms.clear();
    const float z0 = mController.zoomScale();
    mController.zoomToRect(CoordRect(CoordPoint(20.0f, 400.0f), CoordSize(100.0f, 40.0f)), ClientWindow::kBodyPart,
                           false, 0.75f);
    Platform::UI::RunUntil([&] {
        const std::vector<std::string> now = mController.TakeCalls();
        calls.insert(calls.end(), now.begin(), now.end());
        return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("didEndZooming", 0) == 0; });
    }, 3000);
    const float z1 = mController.zoomScale();
    EXPECT_GT(z1, z0);
    EXPECT_FLOAT_EQ(mWindow->GetScaleFactor(), z1);
    EXPECT_TRUE(std::any_of(zooms.begin(), zooms.end(), [&](float z) { return z > z0 + 0.01f && z < z1 - 0.01f; }))
        << "no scale between";
    g_signal_handler_disconnect(v, handler);
    if (zero) setenv("QX_ZERO_ANIMATIONS", kept.c_str(), 1);
    else unsetenv("QX_ZERO_ANIMATIONS");
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
