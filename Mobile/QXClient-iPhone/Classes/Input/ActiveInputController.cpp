#include "Mobile/QXClient-iPhone/Classes/Input/ActiveInputController.h"

#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Keyboard.h"
#include "QXUserModel/Windows/QXSession.h"

namespace Quarn {

namespace {

constexpr double kSlideSeconds = 0.3;

void DrawPanel(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    auto* owner = static_cast<ClientViewController*>(data);
    // The title bar's colour, a little see-through, under the glass.
    const GdkRGBA bar = owner->titleBarColour();
    cairo_set_source_rgba(cr, bar.red, bar.green, bar.blue, 0.8);
    cairo_paint(cr);
    ActiveInputController::DrawSmokedGlass(cr, width, height);
}

}  // namespace

ActiveInputController::ActiveInputController(ClientViewController& owner) : mOwner(owner) {}

ActiveInputController::~ActiveInputController() {
    if (mInstalledInputView) g_object_unref(mInstalledInputView);
}

void ActiveInputController::DrawSmokedGlass(cairo_t* cr, double w, double h) {
    cairo_save(cr);
    auto stops = [](cairo_pattern_t* p) {
        cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.5);
        cairo_pattern_add_color_stop_rgba(p, 0.3, 0.85, 0.85, 0.9, 0.45);
        cairo_pattern_add_color_stop_rgba(p, 1, 0.2, 0.2, 0.3, 0.5);
        // Nothing beyond the end circles.
        cairo_pattern_set_extend(p, CAIRO_EXTEND_NONE);
    };
    cairo_pattern_t* first = cairo_pattern_create_radial(w / 2, 0, 0, w / 3, h, w);
    stops(first);
    cairo_set_source(cr, first);
    cairo_paint(cr);
    cairo_pattern_destroy(first);
    cairo_pattern_t* second = cairo_pattern_create_radial(w / 3, h, w, 2 * w, 0, 0);
    stops(second);
    cairo_set_source(cr, second);
    cairo_paint(cr);
    cairo_pattern_destroy(second);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 0, 0.5);
    cairo_line_to(cr, w, 0.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void ActiveInputController::loadView(GtkWidget* overlay) {
    if (mRevealer) return;
    mRevealer = gtk_revealer_new();
    gtk_widget_set_name(mRevealer, "ActiveInputController");
    gtk_revealer_set_transition_type(GTK_REVEALER(mRevealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    gtk_revealer_set_transition_duration(GTK_REVEALER(mRevealer),
                                         guint(std::lround(Platform::UI::AnimationDuration(kSlideSeconds) * 1000)));
    gtk_widget_set_valign(mRevealer, GTK_ALIGN_END);
    gtk_widget_set_halign(mRevealer, GTK_ALIGN_FILL);
    mPanel = gtk_overlay_new();
    gtk_widget_set_name(mPanel, "SmokedGlassPanel");
    GtkWidget* glass = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(glass), DrawPanel, &mOwner, nullptr);
    gtk_overlay_set_child(GTK_OVERLAY(mPanel), glass);
    gtk_revealer_set_child(GTK_REVEALER(mRevealer), mPanel);
    // The view leaves the window once it has slid down, unless it was shown again meanwhile.
    g_signal_connect(mRevealer, "notify::child-revealed", G_CALLBACK(+[](GtkRevealer* r, GParamSpec*, gpointer self) {
                         auto* controller = static_cast<ActiveInputController*>(self);
                         if (!gtk_revealer_get_child_revealed(r) && !controller->mInputPanelShown)
                             gtk_widget_set_visible(GTK_WIDGET(r), FALSE);
                     }),
                     this);
    gtk_widget_set_visible(mRevealer, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), mRevealer);
    setupViewFrame();
}

ActiveObject* ActiveInputController::Active() const {
    return mWindow ? dynamic_cast<ActiveObject*>(mWindow->GetActiveObject()) : nullptr;
}

int ActiveInputController::panelHeight() const {
    if (!mRevealer || !gtk_widget_get_visible(mRevealer) || !gtk_revealer_get_child_revealed(GTK_REVEALER(mRevealer)))
        return 0;
    return gtk_widget_get_height(mRevealer);
}

void ActiveInputController::setClientWindow(ClientWindow* window) {
    if (window == mWindow) return;
    mWindow = window;
    // The previous window's views leave the screen; the new one's come at its next tick.
    TextFieldView::Shared().Hide();
    if (mInstalledInputView) {
        if (mPanel && gtk_widget_get_parent(mInstalledInputView) == mPanel)
            gtk_overlay_remove_overlay(GTK_OVERLAY(mPanel), mInstalledInputView);
        g_object_unref(mInstalledInputView);
        mInstalledInputView = nullptr;
    }
}

bool ActiveInputController::ActiveViewIsFirstResponder() const {
    TextFieldView& view = TextFieldView::Shared();
    return view.IsShown() && view.widget() && gtk_widget_has_focus(view.widget());
}

void ActiveInputController::BecomeFirstResponder() {
    TextFieldView& view = TextFieldView::Shared();
    if (view.IsShown() && view.widget()) gtk_widget_grab_focus(view.widget());
}

void ActiveInputController::ResignFirstResponder() {
    TextFieldView& view = TextFieldView::Shared();
    if (!view.widget() || !gtk_widget_has_focus(view.widget())) return;
    if (GtkRoot* root = gtk_widget_get_root(view.widget())) gtk_root_set_focus(root, nullptr);
}

void ActiveInputController::syncActiveView() {
    ActiveObject* active = Active();
    // The text view over an edit box: shown, refreshed, or taken off. Its focus is the
    // field's keyboard, announced as the platform's.
    if (active) active->SyncTextView();
    else TextFieldView::Shared().Hide();
    if (GtkWidget* text = TextFieldView::Shared().widget(); text && !g_object_get_data(G_OBJECT(text), "qx-keyboard")) {
        g_object_set_data(G_OBJECT(text), "qx-keyboard", GINT_TO_POINTER(1));
        Platform::UI::WatchKeyboardFor(text);
    }
    if (!active || (active->mInputFlags.load() & ActiveObject::kHidePanelRequested) ||
        bool(active->mInputFlags.load() & ActiveObject::kPanelShown) != mInputPanelShown) {
        hideInputPanel();
        return;
    }
    // Show requests wait while a script runs or a modal interaction is up.
    if (mWindow->GetSession().GetScriptRuntime().IsRunning() || (gAppDelegate && gAppDelegate->inModalState())) return;
    const uint32_t flags = active->mInputFlags.load();
    if (flags & ActiveObject::kShowPanelRequested) {
        showInputPanel();
        return;
    }
    if (active->WantsPopupPanel() != (mInstalledInputView != nullptr) || (flags & ActiveObject::kTextChanged))
        syncInputPanelView();
}

GtkWidget* ActiveInputController::syncInputPanelView() {
    ActiveObject* active = Active();
    GtkWidget* wanted = active ? active->SetupInputPanelView() : nullptr;
    if (wanted != mInstalledInputView) {
        if (mInstalledInputView) {
            if (mPanel && gtk_widget_get_parent(mInstalledInputView) == mPanel)
                gtk_overlay_remove_overlay(GTK_OVERLAY(mPanel), mInstalledInputView);
            g_object_unref(mInstalledInputView);
        }
        mInstalledInputView = wanted ? GTK_WIDGET(g_object_ref(wanted)) : nullptr;
        if (wanted && mPanel) {
            if (GtkWidget* parent = gtk_widget_get_parent(wanted)) {
                if (GTK_IS_OVERLAY(parent)) gtk_overlay_remove_overlay(GTK_OVERLAY(parent), wanted);
                else gtk_widget_unparent(wanted);
            }
            gtk_widget_set_halign(wanted, GTK_ALIGN_FILL);
            gtk_widget_set_valign(wanted, GTK_ALIGN_FILL);
            gtk_overlay_add_overlay(GTK_OVERLAY(mPanel), wanted);
            // The panel takes the keyboard's place.
            ResignFirstResponder();
            active->ResetInputPanelSelection(true);
        }
    }
    if (active) active->mInputFlags.fetch_and(~(ActiveObject::kShowPanelRequested | ActiveObject::kTextChanged));
    return mInstalledInputView;
}

void ActiveInputController::showInputPanel() {
    ActiveObject* active = Active();
    if (!active || !mRevealer) return;
    active->mInputFlags.store(mInputPanelShown ? ActiveObject::kPanelShown : 0);
    mWindow->SetDirty(ClientWindow::kDirtyToolbar);
    if (!syncInputPanelView() && !ActiveViewIsFirstResponder()) {
        // No panel: the keyboard serves the request.
        BecomeFirstResponder();
        return;
    }
    if (mInputPanelShown) return;
    active->mInputFlags.store(ActiveObject::kPanelShown);
    mInputPanelShown = true;
    ++mUpCount;
    PostNotificationAtIdle(InputPanelUpNotification, this);
    setupViewFrame();
    gtk_widget_set_visible(mRevealer, TRUE);
    gtk_revealer_set_reveal_child(GTK_REVEALER(mRevealer), TRUE);
    mOwner.adjustViewForKeyboardShown(true);
    mWindow->SetDirty(ClientWindow::kDirtyScrollActive);
}

void ActiveInputController::hideInputPanel() {
    ActiveObject* active = Active();
    if (active) active->mInputFlags.store(0);
    if (!mInputPanelShown) return;
    if (active) active->SetWantsPopupPanel(false);
    mInputPanelShown = false;
    ++mDownCount;
    PostNotificationAtIdle(InputPanelDownNotification, this);
    if (mRevealer) {
        gtk_revealer_set_reveal_child(GTK_REVEALER(mRevealer), FALSE);
        if (!gtk_revealer_get_child_revealed(GTK_REVEALER(mRevealer))) gtk_widget_set_visible(mRevealer, FALSE);
    }
    mOwner.adjustViewForKeyboardShown(false);
    ResignFirstResponder();
}

void ActiveInputController::setupViewFrame() {
    if (!mRevealer) return;
    if (mInstalledInputView)
        if (ActiveObject* active = Active()) (void)active->RelayoutInputArea();
    const int height = int(std::lround(mOwner.inputAreaHeight()));
    gtk_widget_set_size_request(mPanel, -1, height);
    if (mPanel) gtk_widget_queue_draw(gtk_overlay_get_child(GTK_OVERLAY(mPanel)));
}

void ActiveInputController::willRotate() {
    if (!mRevealer || !mInputPanelShown) return;
    gtk_widget_set_visible(mRevealer, FALSE);
    // Shown again, at the new height, by the next sync.
    if (ActiveObject* active = Active()) active->mInputFlags.fetch_or(ActiveObject::kShowPanelRequested);
}

void ActiveInputController::didRotate() {
    setupViewFrame();
    if (mRevealer && mInputPanelShown) gtk_widget_set_visible(mRevealer, TRUE);
}

}  // namespace Quarn
