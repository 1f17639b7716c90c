// Alerts shown in the test window's overlay at 320 x 480, with a real label measure: the
// fixture of the tests that show the shell's alerts.
#pragma once

#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"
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

// xdotool arguments for AlertInput: what is typed into the focused field (everything in it
// replaced by the text), Return, and a press of a button by its title.
namespace AlertKeys {
using Keys = std::vector<std::string>;
inline Keys Replace(const std::string& text) {
    Keys keys = {"key", "ctrl+a", "key", "BackSpace"};
    if (!text.empty()) keys.insert(keys.end(), {"type", "--delay", "20", text, ";"});
    return keys;
}
inline Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline const Keys kReturn = {"key", "Return"};
inline Keys Press(const std::string& title) { return {"BUTTON:" + title, "click", "1"}; }
inline bool Shows(const std::vector<std::string>& labels, const std::string& text) {
    return std::find(labels.begin(), labels.end(), text) != labels.end();
}
}  // namespace AlertKeys

// Answers the alerts and screens (the login form, the file chooser) the code under test shows with real
// input from xdotool: the n-th one shown gets the n-th list of xdotool arguments once it is
// laid out (an alert once its first field has the keyboard), after a click into its first
// field so the keys reach the window. In a list "BUTTON:title" moves the pointer to the
// button of that title, "FIELD:name" to the widget of that name, and ";" ends one xdotool
// run and starts the next.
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
    // The labels of each one answered, in order, and its fields' texts as shown to it.
    const std::vector<std::vector<std::string>>& Seen() const { return mSeen; }
    const std::vector<std::vector<std::string>>& Fields() const { return mFieldTexts; }
    size_t Answered() const { return mHandled.size(); }
    // Per one answered: whether every password field of it hides its text.
    const std::vector<bool>& Masked() const { return mMasked; }
    // Per one answered: whether it was a screen (not an alert), and its guest row's state
    // (absent: no guest row; else whether it takes taps).
    const std::vector<std::optional<bool>>& GuestRow() const { return mGuestRow; }

    static void CollectLabels(GtkWidget* widget, std::vector<std::string>& out) {
        if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
            CollectLabels(c, out);
    }
    static void CollectEntries(GtkWidget* widget, std::vector<GtkWidget*>& out) {
        if (GTK_IS_ENTRY(widget)) out.push_back(widget);
        for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
            CollectEntries(c, out);
    }
    static GtkWidget* Named(GtkWidget* widget, const std::string& name) {
        if (name == gtk_widget_get_name(widget)) return widget;
        for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
            if (GtkWidget* found = Named(c, name)) return found;
        return nullptr;
    }

private:
    static gboolean Tick(gpointer data) {
        auto* self = static_cast<AlertInput*>(data);
        if (self->mHandled.size() >= self->mAnswers.size()) return G_SOURCE_CONTINUE;
        GtkWidget* root = nullptr;
        auto& stack = InputAlertView::alertStack();
        if (!stack.empty()) {
            InputAlertView* alert = stack.back();
            if (!alert->fields().empty() && !InputAlertView::fieldHasFocus(alert->fields().front()))
                return G_SOURCE_CONTINUE;
            root = alert->widget();
        } else if (Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay()) {
            GtkWidget* top = overlay->Topmost();
            // The login form, the file chooser's screens, the mail composer and the viewer.
            const std::string name = top ? gtk_widget_get_name(top) : "";
            if (name == "LoginForm" || name == "NavigationController" || name == "MailComposer" ||
                name == "DocumentViewer")
                root = top;
        }
        // Answered ones still up are not answered again; a gone one's address may come back
        // for the next one.
        std::vector<GtkWidget*> shown;
        for (InputAlertView* alert : stack) shown.push_back(alert->widget());
        if (Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay())
            if (overlay->Topmost()) shown.push_back(overlay->Topmost());
        std::erase_if(self->mUp, [&](GtkWidget* w) { return std::find(shown.begin(), shown.end(), w) == shown.end(); });
        if (!root || gtk_widget_get_width(root) <= 0) return G_SOURCE_CONTINUE;
        if (std::find(self->mUp.begin(), self->mUp.end(), root) != self->mUp.end()) return G_SOURCE_CONTINUE;
        self->mUp.push_back(root);
        self->mHandled.push_back(root);
        self->mSeen.emplace_back();
        CollectLabels(root, self->mSeen.back());
        std::vector<GtkWidget*> entries;
        CollectEntries(root, entries);
        bool masked = true;
        self->mFieldTexts.emplace_back();
        for (GtkWidget* f : entries) {
            self->mFieldTexts.back().emplace_back(gtk_editable_get_text(GTK_EDITABLE(f)));
            if (gtk_entry_get_input_purpose(GTK_ENTRY(f)) == GTK_INPUT_PURPOSE_PASSWORD)
                masked = masked && !gtk_entry_get_visibility(GTK_ENTRY(f));
        }
        self->mMasked.push_back(masked);
        std::optional<bool> guest;
        if (GtkWidget* row = Named(root, Platform::UI::LocalizedString("LoginAsGuest")))
            guest = gtk_widget_get_sensitive(row);
        self->mGuestRow.push_back(guest);
        self->Spawn(root, entries.empty() ? nullptr : entries.front(), self->mAnswers[self->mHandled.size() - 1]);
        return G_SOURCE_CONTINUE;
    }
    // The middle of a widget in the window's X coordinates.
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
    // One xdotool run per command: "type" takes every argument after it as text.
    void Spawn(GtkWidget* root, GtkWidget* firstField, const std::vector<std::string>& answer) {
        const std::string window = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(mWindow))));
        auto quoted = [](const std::string& a) { return "'" + a + "'"; };
        auto moveTo = [&](GtkWidget* widget) {
            const auto [x, y] = widget ? ScreenPoint(widget) : std::pair<int, int>{0, 0};
            return "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
        };
        // There is no window manager to give the window the keyboard: a click does.
        std::string line = firstField ? "xdotool " + moveTo(firstField) + " click 1; xdotool" : "xdotool";
        for (const std::string& a : answer) {
            if (a == ";") line += "; xdotool";
            else if (a.rfind("BUTTON:", 0) == 0) line += " " + moveTo(ButtonTitled(root, a.substr(7)));
            else if (a.rfind("FIELD:", 0) == 0) line += " " + moveTo(Named(root, a.substr(6)));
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
    std::vector<GtkWidget*> mHandled;
    std::vector<GtkWidget*> mUp;  // answered and still shown
    std::vector<std::vector<std::string>> mSeen, mFieldTexts;
    std::vector<bool> mMasked;
    std::vector<std::optional<bool>> mGuestRow;
    guint mTimer = 0;
};

}  // namespace Quarn
