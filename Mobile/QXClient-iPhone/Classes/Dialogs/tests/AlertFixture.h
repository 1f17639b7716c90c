// Alerts shown in the test window's overlay at 320 x 480, with a real label measure: the
// fixture of the tests that show the shell's alerts.
#pragma once

#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/tests/UIFixture.h"

namespace Quarn {

class AlertWindowTest : public Platform::UI::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        if (IsSkipped()) return;
        SetMainThread();
        mState = std::make_unique<CurrentUIState>();
        gCurrentUIState = mState.get();
        mOverlay = std::make_unique<Platform::UI::WindowOverlay>(mWindow);
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        mOverlay->SetContent(content);
        gtk_window_set_default_size(mWindow, 320, 480);
        gtk_window_present(mWindow);
        Platform::UI::RunUntil([content] { return gtk_widget_get_width(content) > 0; });
        InputAlertView::SetPresentingOverlay(mOverlay.get());
    }
    void TearDown() override {
        InputAlertView::SetPresentingOverlay(nullptr);
        gCurrentUIState = nullptr;
        mState.reset();
        mOverlay.reset();
        UITest::TearDown();
    }
    std::unique_ptr<CurrentUIState> mState;
    std::unique_ptr<Platform::UI::WindowOverlay> mOverlay;
};

// Answers the alerts the code under test shows with real input from xdotool: the n-th alert
// shown gets the n-th list of xdotool arguments once its first field has the keyboard (or at
// once without fields), after a click into that field so the keys reach the window.
// "BUTTON:title" in a list moves the pointer to the alert's button of that title; ";" ends
// one xdotool run and starts the next.
class AlertInput {
public:
    AlertInput(GtkWindow* window, std::vector<std::vector<std::string>> answers)
        : mWindow(window), mAnswers(std::move(answers)) {
        mTimer = g_timeout_add(50, &Tick, this);
    }
    ~AlertInput() {
        if (mTimer) g_source_remove(mTimer);
    }
    AlertInput(const AlertInput&) = delete;
    AlertInput& operator=(const AlertInput&) = delete;
    // The labels of each alert answered, in order.
    const std::vector<std::vector<std::string>>& Seen() const { return mSeen; }
    size_t Answered() const { return mHandled.size(); }
    // Per alert answered: whether every field of it hides its text.
    const std::vector<bool>& Masked() const { return mMasked; }

    static void CollectLabels(GtkWidget* widget, std::vector<std::string>& out) {
        if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
            CollectLabels(c, out);
    }

private:
    static gboolean Tick(gpointer data) {
        auto* self = static_cast<AlertInput*>(data);
        auto& stack = InputAlertView::alertStack();
        if (stack.empty() || self->mHandled.size() >= self->mAnswers.size()) return G_SOURCE_CONTINUE;
        InputAlertView* alert = stack.back();
        for (InputAlertView* done : self->mHandled)
            if (done == alert) return G_SOURCE_CONTINUE;
        if (gtk_widget_get_width(alert->widget()) <= 0) return G_SOURCE_CONTINUE;
        if (!alert->fields().empty() && !InputAlertView::fieldHasFocus(alert->fields().front())) return G_SOURCE_CONTINUE;
        self->mHandled.push_back(alert);
        self->mSeen.emplace_back();
        CollectLabels(alert->widget(), self->mSeen.back());
        bool masked = true;
        for (GtkWidget* f : alert->fields()) masked = masked && !gtk_entry_get_visibility(GTK_ENTRY(f));
        self->mMasked.push_back(masked);
        self->Spawn(*alert, self->mAnswers[self->mHandled.size() - 1]);
        return G_SOURCE_CONTINUE;
    }
    // The point of a widget in the window's X coordinates.
    std::pair<int, int> ScreenPoint(GtkWidget* widget) const {
        graphene_point_t in = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget)) / 2,
                                                  float(gtk_widget_get_height(widget)) / 2), at;
        if (!gtk_widget_compute_point(widget, GTK_WIDGET(mWindow), &in, &at)) return {0, 0};
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(mWindow), &sx, &sy);
        return {int(at.x + sx), int(at.y + sy)};
    }
    static GtkWidget* ButtonTitled(GtkWidget* widget, const std::string& title) {
        if (GTK_IS_BUTTON(widget)) {
            std::vector<std::string> labels;
            CollectLabels(widget, labels);
            for (const std::string& l : labels)
                if (l == title) return widget;
        }
        for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
            if (GtkWidget* found = ButtonTitled(c, title)) return found;
        return nullptr;
    }
    // One xdotool run per command: "type" takes every argument after it as text, so a
    // ";" in the list starts the next run.
    void Spawn(InputAlertView& alert, const std::vector<std::string>& answer) {
        const std::string window = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(mWindow))));
        auto quoted = [](const std::string& a) { return "'" + a + "'"; };
        auto moveTo = [&](GtkWidget* widget) {
            const auto [x, y] = widget ? ScreenPoint(widget) : std::pair<int, int>{0, 0};
            return "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
        };
        // A click into the first field gives the window the keyboard (there is no window
        // manager to do it) and leaves the focus where the alert put it.
        std::string line = "xdotool";
        if (!alert.fields().empty()) line += " " + moveTo(alert.fields().front()) + " click 1";
        line += "; xdotool";
        for (const std::string& a : answer) {
            if (a == ";") line += "; xdotool";
            else if (a.rfind("BUTTON:", 0) == 0) line += " " + moveTo(ButtonTitled(alert.widget(), a.substr(7)));
            else line += " " + quoted(a);
        }
        const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
        GPid pid;
        if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, nullptr))
            g_child_watch_add(pid, [](GPid p, int, gpointer) { g_spawn_close_pid(p); }, nullptr);
        else
            ADD_FAILURE() << "xdotool could not be started";
    }

    GtkWindow* mWindow;
    std::vector<std::vector<std::string>> mAnswers;
    std::vector<InputAlertView*> mHandled;
    std::vector<std::vector<std::string>> mSeen;
    std::vector<bool> mMasked;
    guint mTimer = 0;
};

}  // namespace Quarn
