/*
 * Drives the on-screen view of a database window: a scrolled, zoomable area with title bar and
 * part views, overlaid by navigation bar, toolbar, quick-find bar and activity shield. loadView
 * builds the widgets once, setClientWindow binds a window to them, and from then on GTK signals
 * push scroll, zoom and size into that window, while the window's dirty bits ask for work at the
 * next tick. Commands go the other way: Dispatch posts them to the engine thread by window id. The
 * paths share mInScrollAdjustment, which makes signals raised by the controller's own scrolling
 * pass without effect, mAnimation, whose count retires older animations, and mStatus, the snapshot
 * the toolbar reads instead of the model.
 */
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientViewController.h"

#include "Mobile/QXClient-iPhone/Classes/Input/ActiveInputController.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"
#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKey.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/PortalView.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/RecordDataView.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/ToolbarPopupMenu.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ScriptRuntime.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientToolbar.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/WindowSelector.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Notifications.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"

namespace Quarn {

// Heights in points for an input area whose keyboard is not up. They are starting values:
// inputAreaHeight overwrites the one for the current orientation as soon as a keyboard reports a
// height above zero, so a panel shown later gets the room the last keyboard took.
float gPortraitInputHeight = 216;
float gLandscapeInputHeight = 162;

namespace {

// Serves both as the title bar's widget height and, through kTitleBarHeight, as the space the part
// views and the zoom leave above the content. The bar does not grow with the zoom, so this is
// added to scaled positions and is itself left unscaled.
constexpr int kTitleBarPoints = 32;

// Where the content shows: the viewport moves its child by whole pixels (dropping the
// fraction of a scroll), so views kept in place over the content follow that.
double ShownOffset(GtkAdjustment* adjustment) { return std::floor(gtk_adjustment_get_value(adjustment)); }
// Scrolls and zooms the controller animates, and the toolbar's and quick-find bar's moves.
constexpr double kScrollSeconds = 0.3;
constexpr double kBarSeconds = 0.3;
constexpr double kModeChangeSeconds = 0.5;

// Any value other than 1 and 2 counts as landscape, an unknown one included.
bool Portrait(int orientation) { return orientation == 1 || orientation == 2; }

// Six significant digits at most: 320 gives "320", 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06". That is enough for the call record, its one use here; the result is not meant for
// display or for reading back.
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

// Portrait is assumed until the UI state exists, so sizes can be worked out while the application
// is still starting.
int Orientation() { return gCurrentUIState ? gCurrentUIState->UIOrientation : 1; }

// Gives null for no window, for a session without a runtime and for a runtime of another type,
// since the cast of a null pointer is null too. Callers test the result and take null as "no
// script runs".
ScriptRuntime* Runtime(ClientWindow* window) {
    return window ? dynamic_cast<ScriptRuntime*>(window->GetSession().PeekScriptRuntime()) : nullptr;
}

void Place(GtkWidget* fixed, GtkWidget* view, double x, double y, double width, double height) {
    if (gtk_widget_get_parent(view) != fixed) gtk_fixed_put(GTK_FIXED(fixed), view, x, y);
    else gtk_fixed_move(GTK_FIXED(fixed), view, x, y);
    gtk_widget_set_size_request(view, std::max(0, int(std::ceil(width))), std::max(0, int(std::ceil(height))));
}

// Does nothing for a view that sits elsewhere or nowhere, so callers need not ask first. Taking a
// child out drops the container's reference to it: a view that is to be placed again must be held
// by someone else meanwhile.
void Unplace(GtkWidget* fixed, GtkWidget* view) {
    if (gtk_widget_get_parent(view) == fixed) gtk_fixed_remove(GTK_FIXED(fixed), view);
}

// The other mode's class goes before the new one comes, so the bar carries exactly one of the two
// and the background does not depend on the order of the style rules. Repeating a call changes
// nothing.
void SetBarColour(GtkWidget* bar, bool findMode) {
    gtk_widget_remove_css_class(bar, findMode ? "qx-browse-bar" : "qx-find-bar");
    gtk_widget_add_css_class(bar, findMode ? "qx-find-bar" : "qx-browse-bar");
}

// The provider is attached to the display, not to a widget, so one installation serves every
// widget with these classes; the static flag keeps a second controller from adding it again. GTK
// must be initialised by then, as the default display is asked for.
void InstallStyles() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                      ".qx-browse-bar { background: #8c9aae; color: white; }"
                                      ".qx-find-bar { background: #4a4a4a; color: white; }"
                                      ".qx-shield { background: transparent; }"
                                      ".qx-zooming { background: #e0e6ed; }"
                                      ".qx-shield-shown { background: rgba(38,38,38,0.4); }"
                                      ".qx-toolbar, .qx-toolbar .toolbar { background: #8c9aae; }"
                                      ".qx-toolbar button { color: white; }"
                                      ".qx-toolbar button:disabled { color: rgba(255,255,255,0.45); }"
                                      ".qx-toolbar button { min-width: 0; min-height: 0; padding: 4px 6px; margin: 0; }"
                                      ".qx-toolbar .toolbar { padding: 0 2px; }"
                                      ".qx-navigation-bar { padding: 4px 8px; }"
                                      ".qx-title-button { min-width: 0; min-height: 0; padding: 2px 8px; margin: 0; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display holds its own reference to the provider by now, so the one from its creation is
    // given back.
    g_object_unref(css);
}

}  // namespace

// Makes the input controller and no widget. Until loadView has run, mView, mToolbar and mFixed are
// null, which is why so many methods below test them before touching GTK.
ClientViewController::ClientViewController() : mInputController(std::make_unique<ActiveInputController>(*this)) {}

// The notification lambdas and both GLib sources carry a bare pointer to this object, so they are
// withdrawn before the members go. A source id is non-zero just while its source is pending,
// because each callback zeroes its own id when it runs; removing a source that has already run
// would draw a warning from GLib.
ClientViewController::~ClientViewController() {
    if (mRotateObserver) Platform::UI::NotificationCenter::Default().RemoveObserver(mRotateObserver);
    for (int token : mKeyboardObservers) Platform::UI::NotificationCenter::Default().RemoveObserver(token);
    if (mShowIndicatorSource) g_source_remove(mShowIndicatorSource);
    if (mResizeSource) g_source_remove(mResizeSource);
    // The record views leave the tree first; their tiles' requests are then skipped.
    mPortalView.reset();
    mHeaderData.reset();
    mBodyData.reset();
    mFooterData.reset();
    if (mView) g_object_unref(mView);
}

// ---- views ----

void ClientViewController::loadView() {
    // A second call returns at once, so the widgets, signal handlers and observers below are set
    // up a single time.
    if (mView) return;
    InstallStyles();
    // What is added to this overlay later lies on top of what was added before: the scroll view as
    // its child, then the navigation bar, the toolbar, what the input controller adds and, last,
    // the shield. Moving one of these calls changes what covers what and who gets the presses.
    mView = gtk_overlay_new();
    // A new widget has a floating reference that the first parent would take. Sinking it makes
    // this controller an owner, so the view outlives being taken out of its parent, until the
    // destructor gives the reference back.
    g_object_ref_sink(mView);
    gtk_widget_set_name(mView, "ClientView");
    gtk_widget_set_hexpand(mView, TRUE);
    gtk_widget_set_vexpand(mView, TRUE);

    mScrollView = gtk_scrolled_window_new();
    gtk_widget_set_name(mScrollView, "ClientViewScrollView");
    gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(mScrollView), TRUE);
    mFixed = gtk_fixed_new();
    // A GtkFixed cannot scroll by itself, so GTK wraps it in a viewport. That wrapper is what the
    // next call gets back as the scrolled window's child.
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(mScrollView), mFixed);
    // The window's offset is the window's: focus does not scroll the view.
    if (GtkWidget* viewport = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(mScrollView)); GTK_IS_VIEWPORT(viewport))
        gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), FALSE);
    gtk_overlay_set_child(GTK_OVERLAY(mView), mScrollView);
    for (GtkAdjustment* adjustment : {gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView)),
                                      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView))}) {
        // This fires for the user's scrolling and for values the controller sets itself.
        // AdjustForScrollOrZoom tells the two apart by mInScrollAdjustment, so code that sets an
        // adjustment raises that counter first.
        g_signal_connect(adjustment, "value-changed", G_CALLBACK(+[](GtkAdjustment*, gpointer self) {
                             static_cast<ClientViewController*>(self)->AdjustForScrollOrZoom();
                         }),
                         this);
        // The scroll view's size is known only once laid out (and changes with the
        // window's): the window's visible size and the views pinned to the bottom follow.
        g_signal_connect(adjustment, "changed", G_CALLBACK(+[](GtkAdjustment*, gpointer self) {
                             auto* me = static_cast<ClientViewController*>(self);
                             const int width = gtk_widget_get_width(me->mScrollView);
                             const int height = gtk_widget_get_height(me->mScrollView);
                             // The signal also comes when an upper bound changes, as
                             // SetContentOffsetNow causes on its own. Comparing the widget's size
                             // with the last one known lets real resizes through and keeps a
                             // scroll from starting a relayout.
                             if (width == me->mKnownWidth && height == me->mKnownHeight) return;
                             me->mKnownWidth = width;
                             me->mKnownHeight = height;
                             // Not while GTK lays out: after it.
                             if (me->mResizeSource) return;
                             // One idle call serves all size changes that arrive before it runs:
                             // the known size has been updated above, and the callback reads the
                             // widget's size afresh. So the horizontal and the vertical adjustment
                             // of one resize lead to a single relayout.
                             me->mResizeSource = g_idle_add(+[](gpointer data) -> gboolean {
                                 auto* c = static_cast<ClientViewController*>(data);
                                 c->mResizeSource = 0;
                                 // The window may have been unbound between the size change and
                                 // this idle call.
                                 if (!c->clientWindow()) return G_SOURCE_REMOVE;
                                 // The order matters. The insets give the window its new view
                                 // size, the title bar and part views are placed from that, the
                                 // geometry is copied once they stand, and the tiles are laid out
                                 // last for the area then visible.
                                 c->ResetScrollViewInsets();
                                 c->RepositionTitleBar();
                                 c->RelayoutDataViews();
                                 c->SnapGeometry();
                                 c->RelayoutTiles();
                                 return G_SOURCE_REMOVE;
                             }, me);
                         }),
                         this);
    }

    // The part areas: the body stays in the content, header and footer come and go.
    mHeaderData = std::make_unique<RecordDataView>(ClientWindow::kHeaderPart, "RecordDataView.header");
    mBodyData = std::make_unique<RecordDataView>(ClientWindow::kBodyPart, "RecordDataView.body");
    mFooterData = std::make_unique<RecordDataView>(ClientWindow::kFooterPart, "RecordDataView.footer");
    mHeaderView = mHeaderData->widget();
    mBodyView = mBodyData->widget();
    mFooterView = mFooterData->widget();
    for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get()})
        view->SetContainerWindow([this] { return VisibleContentRect(); });
    gtk_fixed_put(GTK_FIXED(mFixed), mBodyView, 0, 0);
    mPortalView = std::make_unique<PortalView>();
    // Taps are the record views' own (a double tap zooms to the object under it, or out);
    // one about to act hides the search bar.
    for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get()})
        view->onSingleTapEnd = [this] { hideSearchBar(); };
    // A pinch zooms the data views about the pinch's centre; its end keeps the scale.
    GtkGesture* pinch = gtk_gesture_zoom_new();
    g_signal_connect(pinch, "begin", G_CALLBACK(+[](GtkGesture*, GdkEventSequence*, gpointer self) {
                         auto* me = static_cast<ClientViewController*>(self);
                         // Leaving early keeps mPinchStart at the zero the last pinch left, and
                         // the handlers for the scale and the end take a value that is not above
                         // zero as "no pinch to follow".
                         if (!me->clientWindow()) return;
                         // Two fingers: no tap.
                         for (RecordDataView* view : {me->mHeaderData.get(), me->mBodyData.get(), me->mFooterData.get()})
                             view->touchesCancelled();
                         // A pinch while a script runs is not followed: the script's
                         // window keeps its scale and place.
                         if (me->UndoneForScript()) {
                             // The pinch is refused by not setting mPinchStart: its later signals
                             // then do nothing. Views may have moved already under the two
                             // fingers, so a full reset is asked for from the next tick.
                             me->Record("pinch undone");
                             me->clientWindow()->SetDirty(ClientWindow::kDirtyResetViews);
                             return;
                         }
                         ++me->mAnimation;  // a pinch takes over from an animated zoom
                         // A value above zero also marks the pinch as under way, which holds back
                         // the tile clean-up in onIdle.
                         me->mPinchStart = me->mPinchZoom = me->mZoomScale;
                         gtk_widget_add_css_class(me->mScrollView, "qx-zooming");
                     }),
                     this);
    g_signal_connect(pinch, "scale-changed", G_CALLBACK(+[](GtkGestureZoom* gesture, double scale, gpointer self) {
                         auto* me = static_cast<ClientViewController*>(self);
                         if (me->mPinchStart <= 0) return;
                         double x = 0;
                         double y = 0;
                         if (!gtk_gesture_get_bounding_box_center(GTK_GESTURE(gesture), &x, &y)) {
                             x = gtk_widget_get_width(me->mScrollView) / 2.0;
                             y = gtk_widget_get_height(me->mScrollView) / 2.0;
                         }
                         // The gesture reports its scale relative to the pinch's begin, so it is
                         // applied to the scale of that moment and not to the current one.
                         // Starting at 2, reports of 1.1 and then 1.2 give 2.2 and 2.4;
                         // multiplying onto the current scale would give 2.64.
                         me->SetZoomScaleNow(float(me->mPinchStart * scale), x, y);
                         // Read back instead of computed, since SetZoomScaleNow holds the scale
                         // within the zoom range.
                         me->mPinchZoom = me->mZoomScale;
                     }),
                     this);
    for (const char* signal : {"end", "cancel"})
        g_signal_connect(pinch, signal, G_CALLBACK(+[](GtkGesture*, GdkEventSequence*, gpointer self) {
                             auto* me = static_cast<ClientViewController*>(self);
                             if (me->mPinchStart <= 0) return;
                             // Copied before the fields are zeroed. Zeroing comes ahead of
                             // everything that can return, so whichever of "end" and "cancel"
                             // arrives first finishes the pinch and a second signal for it stops
                             // at the test above.
                             const float zoom = me->mPinchZoom;
                             me->mPinchStart = me->mPinchZoom = 0;
                             gtk_widget_remove_css_class(me->mScrollView, "qx-zooming");
                             // A script that began during the pinch takes the window back.
                             if (me->UndoneForScript()) {
                                 me->Record("pinch undone");
                                 if (ClientWindow* window = me->clientWindow())
                                     window->SetDirty(ClientWindow::kDirtyResetViews);
                                 return;
                             }
                             me->DidEndZooming(zoom);
                         }),
                         this);
    gtk_widget_add_controller(mScrollView, GTK_EVENT_CONTROLLER(pinch));

    mTitleBar = gtk_center_box_new();
    gtk_widget_set_name(mTitleBar, "TitleBar");
    SetBarColour(mTitleBar, false);
    mTitleLabel = gtk_label_new("");
    Platform::UI::SetTag(mTitleLabel, kTitleLabelTag);
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(mTitleBar), mTitleLabel);
    // The window's menus, at the bar's end.
    GtkWidget* menu = Platform::UI::MakeButton(Platform::UI::LocalizedString("MenuTitle"), kMenuButtonTag,
                                               [] { AppMenuController::presentAppMenu(AppMenuController::kWindowMenu); },
                                               "open-menu-symbolic");
    gtk_widget_add_css_class(menu, "flat");
    gtk_widget_add_css_class(menu, "qx-title-button");
    // Pressed, never focused: the field being edited keeps the keyboard.
    gtk_widget_set_focusable(menu, FALSE);
    gtk_widget_set_focus_on_click(menu, FALSE);
    gtk_widget_set_valign(menu, GTK_ALIGN_CENTER);
    gtk_center_box_set_end_widget(GTK_CENTER_BOX(mTitleBar), menu);
    gtk_fixed_put(GTK_FIXED(mFixed), mTitleBar, 0, 0);
    gtk_widget_set_size_request(mTitleBar, 0, kTitleBarPoints);
    // Published for the methods that compute where the content begins. They add it just for title
    // bar positions above 1, where the bar takes room.
    kTitleBarHeight.store(kTitleBarPoints);

    mNavigationBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_name(mNavigationBar, "NavigationBar");
    SetBarColour(mNavigationBar, false);
    gtk_widget_set_valign(mNavigationBar, GTK_ALIGN_END);
    gtk_widget_add_css_class(mNavigationBar, "qx-navigation-bar");
    // GTK wants a minimum below the maximum here, so 0 to 1 stands in until RefreshNavigationBar
    // sets the range from the record count.
    mSlider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 1);
    Platform::UI::SetTag(mSlider, kRecordSliderTag);
    Platform::UI::SetAccessibleText(mSlider, "Record");
    gtk_scale_set_draw_value(GTK_SCALE(mSlider), FALSE);
    gtk_widget_set_hexpand(mSlider, TRUE);
    g_signal_connect(mSlider, "value-changed", G_CALLBACK(+[](GtkRange*, gpointer self) {
                         auto* me = static_cast<ClientViewController*>(self);
                         // Setting the slider from RefreshNavigationBar raises this signal too.
                         // Without the test on the drag, a mere refresh would be handled like a
                         // move of the thumb.
                         if (me->mSliderTracking) me->trackRecordSlider();
                     }),
                     this);
    // A drag changes only the text; the record moves when the thumb is let go. The
    // slider's own drag takes the pointer, so the press and release are seen first.
    GtkEventController* legacy = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
    g_signal_connect(legacy, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
                         auto* me = static_cast<ClientViewController*>(self);
                         const GdkEventType type = gdk_event_get_event_type(event);
                         // From here to the release RefreshNavigationBar leaves the slider alone,
                         // so a tick in the middle of a drag does not pull the thumb back to the
                         // current record.
                         if (type == GDK_BUTTON_PRESS) me->mSliderTracking = true;
                         if (type == GDK_BUTTON_RELEASE && me->mSliderTracking) {
                             // Cleared before the command goes out, so that the refresh which
                             // follows the record change may set the slider again.
                             me->mSliderTracking = false;
                             me->applyRecordSlider();
                         }
                         // FALSE lets the event go on to the scale. These handlers run in the
                         // capture phase, ahead of the scale's own, and TRUE would keep the thumb
                         // from moving at all.
                         return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(mSlider, legacy);
    mStatusLabel = gtk_label_new("");
    Platform::UI::SetTag(mStatusLabel, kRecordStatusTag);
    gtk_box_append(GTK_BOX(mNavigationBar), mSlider);
    gtk_box_append(GTK_BOX(mNavigationBar), mStatusLabel);
    gtk_widget_set_visible(mNavigationBar, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), mNavigationBar);

    mToolbarRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(mToolbarRow, "Toolbar");
    gtk_widget_add_css_class(mToolbarRow, "qx-toolbar");
    gtk_widget_set_valign(mToolbarRow, GTK_ALIGN_END);
    mToolbar = std::make_unique<Platform::UI::Toolbar>();
    gtk_widget_set_hexpand(mToolbar->Widget(), TRUE);
    gtk_box_set_spacing(GTK_BOX(mToolbar->Widget()), 0);
    gtk_box_append(GTK_BOX(mToolbarRow), mToolbar->Widget());
    GtkWidget* toggle = Platform::UI::MakeButton("Records", kNavigationToggleTag, [this] { toggleNavigationBar(); },
                                                 "view-more-horizontal-symbolic");
    mWindowButton = Platform::UI::MakeButton("Windows", kWindowButtonTag, [] {
        DismissToolbarPopupMenu();
        WindowSelector::Present();
    }, "window-new-symbolic");
    for (GtkWidget* button : {toggle, mWindowButton}) {
        gtk_widget_add_css_class(button, "flat");
        gtk_box_append(GTK_BOX(mToolbarRow), button);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), mToolbarRow);

    mShield = gtk_overlay_new();
    gtk_widget_set_name(mShield, "ActivityShield");
    Platform::UI::SetTag(mShield, kActivityShieldTag);
    gtk_widget_add_css_class(mShield, "qx-shield");
    mSpinner = gtk_spinner_new();
    gtk_widget_set_size_request(mSpinner, 37, 37);
    gtk_widget_set_halign(mSpinner, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(mSpinner, GTK_ALIGN_CENTER);
    // The margin belongs to the box that is centred, so 100 points below the spinner lift it by
    // half of that.
    gtk_widget_set_margin_bottom(mSpinner, 100);  // 50 points above the centre
    gtk_widget_set_visible(mSpinner, FALSE);
    gtk_overlay_set_child(GTK_OVERLAY(mShield), mSpinner);
    GtkGesture* tap = gtk_gesture_click_new();
    // The shield covers the whole view while it is up, so a press anywhere on it lands here and
    // asks the running script to stop.
    g_signal_connect(tap, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer self) {
                         static_cast<ClientViewController*>(self)->requestAbortScript();
                     }),
                     this);
    gtk_widget_add_controller(mShield, GTK_EVENT_CONTROLLER(tap));
    gtk_widget_set_visible(mShield, FALSE);
    // The input panel slides up under the toolbar, the shield above both.
    mInputController->loadView(mView);
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), mShield);

    mToolbarHeight.store(ToolbarHeightFor(Orientation()));
    PlaceToolbar();
    // No configuration has this value, as they are made of the low bits. The first
    // SetToolbarForConfiguration after loading therefore finds a difference and builds the items,
    // even if the same configuration was noted earlier, when there was no toolbar to fill.
    mToolbarConfig = -1;
    // A window can have been bound before the view was loaded; setClientWindow then stored it
    // without touching a widget.
    gtk_widget_set_visible(mView, mWindow.load() != nullptr);
    mRotateObserver = Platform::UI::NotificationCenter::Default().AddObserver(
        DidRotateNotification, nullptr, [this](const Platform::UI::Notification& n) {
            // The notification may come without its details. The orientation kept in the UI state
            // is used then.
            const auto* info = static_cast<const RotateNotificationInfo*>(n.object);
            DidRotate(info ? info->toOrientation : Orientation());
        });
    // The keyboard: the platform's announcements, posted when an entry of the shell takes
    // the focus (a desktop keyboard takes no room) or by whatever stands in for a keyboard.
    Platform::UI::NotificationCenter& center = Platform::UI::NotificationCenter::Default();
    mKeyboardObservers.push_back(center.AddObserver(Platform::UI::kKeyboardDidShowNotification, nullptr,
                                                    [this](const Platform::UI::Notification&) { keyboardDidShow(); }));
    mKeyboardObservers.push_back(center.AddObserver(Platform::UI::kKeyboardWillHideNotification, nullptr,
                                                    [this](const Platform::UI::Notification&) { keyboardWillHide(); }));
    mKeyboardObservers.push_back(center.AddObserver(Platform::UI::kKeyboardDidHideNotification, nullptr,
                                                    [this](const Platform::UI::Notification&) { keyboardDidHide(); }));
}

// ---- keyboard and input area ----

float ClientViewController::inputAreaHeight() const {
    // With a keyboard up, a height above zero is remembered for this orientation and returned: 260
    // points in portrait replace the initial 216. A height of zero is returned as zero unless an
    // input panel is up beside the keyboard. That case, like no keyboard at all, gives the
    // remembered height. So although the method is const, it updates the two shared heights, and
    // later calls depend on that.
    const bool portrait = Portrait(Orientation());
    if (gCurrentUIState && gCurrentUIState->keyboardShown()) {
        // A desktop's keyboard takes no room and tells nothing of a panel's height: a panel
        // up beside it keeps its own.
        const float height = float(gCurrentUIState->keyboardHeight());
        if (height > 0) (portrait ? gPortraitInputHeight : gLandscapeInputHeight) = height;
        const bool panelUp = mInputController && mInputController->inputPanelShown() && mInputController->installedInputView();
        if (height > 0 || !panelUp) return height;
    }
    return portrait ? gPortraitInputHeight : gLandscapeInputHeight;
}

void ClientViewController::keyboardDidShow() {
    Record("keyboardDidShow");
    // Set before any return, because DropSearchBar relies on it to know whether a keyboard has to
    // be told to go.
    mKeyboardVisible = true;
    QXClientAppDelegate* app = gAppDelegate;
    if (app && app->inModalState()) return;
    // A field's keyboard comes through the input panel controller, which lays the view out.
    ClientWindow* window = clientWindow();
    // With the quick-find bar up the keyboard is taken to be the bar's, even if a field is active
    // in the window, so the layout is adjusted directly and the field's input panel stays out of
    // it.
    const ActiveObjectBase* active = window ? window->GetActiveObject() : nullptr;
    if (active && active->GetObjIndex() >= 0 && active->IsFieldKind() && !mSearchBar)
        mInputController->showInputPanel();
    else
        adjustViewForKeyboardShown(true);
    const int height = int(inputAreaHeight());
    // adjustViewForKeyboardShown does nothing once the layout has made room, so a keyboard that
    // changes its height while it is up, say from 260 to 300 points, is noticed here. The bar, the
    // panel's frame and the layout then follow the new height.
    if (height != mLastKeyboardDidShowHeight) {
        mLastKeyboardDidShowHeight = height;
        if (mSearchBar) repositionSearchBarForKeyboardShown(mSizedForKeyboard);
        mInputController->setupViewFrame();
        RelayoutBetweenTicks();
    }
}

void ClientViewController::keyboardWillHide() {
    Record("keyboardWillHide");
    ClientWindow* window = clientWindow();
    // The room for the keyboard is not given back yet: mSizedForKeyboard and the toolbar wait for
    // keyboardDidHide. What moves at this point is the quick-find bar, so that it goes down along
    // with the keyboard.
    if (!mSizedForKeyboard || !window) return;
    // The keyboard of a field without a pop-up panel going away takes the panel with it.
    if (auto* active = dynamic_cast<ActiveObject*>(window->GetActiveObject())) {
        // One load serves both tests, so they judge the same state even if the flags are stored
        // from elsewhere in between.
        const uint32_t flags = active->mInputFlags.load();
        if ((flags & ActiveObject::kPanelShown) && !(flags & ActiveObject::kShowPanelRequested) &&
            !active->WantsPopupPanel())
            active->mInputFlags.store(10);
    }
    if (mSearchBar && gtk_widget_get_visible(mSearchBar)) repositionSearchBarForKeyboardShown(false);
}

void ClientViewController::keyboardDidHide() {
    Record("keyboardDidHide");
    mKeyboardVisible = false;
    // An input panel that is still shown occupies the same room, so the layout is kept for it.
    if (mSizedForKeyboard && !mInputController->inputPanelShown()) adjustViewForKeyboardShown(false);
}

void ClientViewController::adjustViewForKeyboardShown(bool shown) {
    // Asking for the state that already holds does nothing, which lets the several keyboard paths
    // call this without agreeing on who comes first.
    if (shown == mSizedForKeyboard) return;
    Record(shown ? "adjustViewForKeyboardShown 1" : "adjustViewForKeyboardShown 0");
    mSizedForKeyboard = shown;
    if (shown) {
        // The navigation bar sits on the toolbar and would be lifted with it. It is not brought
        // back when the keyboard goes; toggleNavigationBar is what shows it again.
        if (mNavigationBar) gtk_widget_set_visible(mNavigationBar, FALSE);
        if (mSearchBar) repositionSearchBarForKeyboardShown(true);
    }
    RelayoutBetweenTicks();
}

void ClientViewController::RelayoutBetweenTicks() {
    ClientWindow* window = clientWindow();
    if (!window) return;
    // The keyboard and rotation come between ticks: the toolbar follows from what the last
    // tick saw, with the keyboard's part changed; the next tick takes the window afresh.
    ToolbarInputs in = mToolbarInputs;
    // These two are what can have changed since the last tick without the model being asked. The
    // rest of the copy, such as find mode or the active object's kind, stays as that tick found
    // it.
    in.sizedForKeyboard = mSizedForKeyboard;
    in.searchBarShown = mSearchBar != nullptr;
    // The toolbar comes first because BottomInset depends on whether it is visible. The insets
    // then give the window its view size, on which the title bar, the part views and the geometry
    // copied for other threads rest.
    SetToolbarForConfiguration(ToolbarConfiguration(in));
    ResetScrollViewInsets();
    RepositionTitleBar();
    RelayoutDataViews();
    SnapGeometry();
    window->SetDirty(ClientWindow::kDirtyToolbar);
}

void ClientViewController::repositionSearchBarForKeyboardShown(bool shown) {
    if (!mSearchBar) return;
    GtkWidget* bar = mSearchBar;
    // The move starts from where the bar stands now, so a change of direction halfway does not
    // make it jump. From 0 to 216 points, the middle of the animation puts it at 108.
    const double from = gtk_widget_get_margin_bottom(bar);
    const double to = shown ? inputAreaHeight() : 0;
    Platform::UI::Animate(bar, kBarSeconds, [bar, from, to](double t) {
        gtk_widget_set_margin_bottom(bar, int(std::lround(from + (to - from) * t)));
    });
}

void ClientViewController::hideInputPanel() {
    Record("hideInputPanel");
    hideSearchBar();
    mInputController->hideInputPanel();
}

void ClientViewController::toggleValuePicker() {
    ClientWindow* window = clientWindow();
    if (!window) return;
    // The item shows whether the object wants its pop-up panel; a press asks the other.
    const bool want = !mToolbarInputs.popupPanelWanted;
    // The id travels to the engine thread and not the window's address, since the window can be
    // closed or exchanged before the posted call runs.
    const uint32_t id = window->GetWindowID();
    if (gAppDelegate && gAppDelegate->engineThread())
        gAppDelegate->engineThread()->Post([id, want] {
            // Everything is looked up again here: the controller, its window and that window's id.
            // A press meant for one window thus has no effect if another has been bound meanwhile,
            // or if nothing is active any more.
            ClientViewController* controller = Shared();
            ClientWindow* shown = controller ? controller->clientWindow() : nullptr;
            auto* active = shown && shown->GetWindowID() == id ? dynamic_cast<ActiveObject*>(shown->GetActiveObject()) : nullptr;
            if (!active) return;
            active->SetWantsPopupPanel(want);
            active->SetShowInputPanel(true);
            shown->SetDirty(ClientWindow::kDirtyToolbar);
        });
}

GdkRGBA ClientViewController::titleBarColour() const {
    GdkRGBA colour;
    // The colours repeat those of the two bar classes in InstallStyles and have to be changed
    // together with them. The test for zero or above is needed because -1, the value before the
    // first configuration, has every bit set and would pass for find mode.
    gdk_rgba_parse(&colour, (mToolbarConfig >= 0 && (mToolbarConfig & kToolbarFindMode)) ? "#4a4a4a" : "#8c9aae");
    return colour;
}

void ClientViewController::PlaceToolbar() {
    if (!mToolbarRow) return;
    const int height = int(mToolbarHeight.load());
    gtk_widget_set_size_request(mToolbarRow, -1, height);
    // Above the input area while the layout leaves room for it; the navigation bar sits on
    // the toolbar's top (it is hidden while the keyboard is up).
    GtkWidget* row = mToolbarRow;
    // The present margin is the starting point. This runs whenever a visible toolbar is refreshed,
    // so equal values must start no animation.
    const double from = gtk_widget_get_margin_bottom(row);
    const double to = mSizedForKeyboard ? inputAreaHeight() : 0;
    if (from != to)
        Platform::UI::Animate(row, kBarSeconds, [row, from, to](double t) {
            gtk_widget_set_margin_bottom(row, int(std::lround(from + (to - from) * t)));
        });
    if (mNavigationBar && !mSizedForKeyboard) gtk_widget_set_margin_bottom(mNavigationBar, height);
}

void ClientViewController::DidRotate(int orientation) {
    // The order counts: the input controller is told before anything changes, the new toolbar
    // height is stored before PlaceToolbar and BottomInset read it, and the input controller hears
    // of the end once the layout has been redone. From portrait to landscape the height goes from
    // 44 to 34 points.
    DismissToolbarPopupMenu();
    mInputController->willRotate();
    mToolbarHeight.store(ToolbarHeightFor(orientation));
    const int height = int(mToolbarHeight.load());
    PlaceToolbar();
    if (mSearchBar) {
        // The quick-find bar lies over the toolbar's place and got its height when it was made, so
        // it has to be resized separately.
        gtk_widget_set_size_request(mSearchBar, -1, height);
        repositionSearchBarForKeyboardShown(mSizedForKeyboard);
    }
    if (ClientWindow* window = clientWindow()) {
        RelayoutBetweenTicks();
        // The window's content takes the new shape at the next tick.
        window->SetDirty(ClientWindow::kDirtyContentSize);
    }
    mInputController->didRotate();
}

// ---- binding ----

void ClientViewController::setClientWindow(ClientWindow* window) {
    Record("setClientWindow");
    if (mView) DismissToolbarPopupMenu();
    ClientWindow* old = mWindow.load();
    // Binding nothing to an unbound controller ends here. Binding the same window again goes on:
    // it keeps its tiles and input panel, but its zoom, status and insets are set up anew.
    if (!window && !old) return;
    // Stored before the views are touched, since the methods called below ask clientWindow() and
    // must find the new window there.
    mWindow.store(window);
    if (mView) {
        if (old && old != window) {
            // Another window: nothing of the old one is drawn again.
            MultiTiledView::setIgnoreNeedsDisplay(true);
            for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get()})
                view->flushAllTiles(true);
            // The new window may show neither header nor footer. RelayoutDataViews puts them back
            // for a window that displays them.
            Unplace(mFixed, mHeaderView);
            Unplace(mFixed, mFooterView);
            // The other window's field editor and panel go with it; its own come at its
            // next tick.
            mInputController->setClientWindow(window);
        }
        for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get(), (RecordDataView*)mPortalView.get()})
            view->setClientWindow(window);
        gtk_widget_set_visible(mNavigationBar, FALSE);
        gtk_widget_set_visible(mView, window != nullptr);
    }
    DropSearchBar();
    // The old window hears of the change after the controller has let go of it and before the new
    // one is activated, so the two are not active here at the same time.
    if (old && old != window) old->OnWindowDeactivate();
    // The old window's snapshot goes at once, and with it the id that Dispatch would send a
    // command to. The next TakeStatus fills it for the new window.
    mStatus = Status();
    if (window) {
        mMinZoom = window->GetMinScaleFactor();
        // A maximum below the minimum is raised to it, because std::clamp requires an ordered
        // range: limits of 1 and 0.5 become 1 and 1. A scale factor of zero or less from the
        // window is not taken over, and mZoomScale keeps its value.
        mMaxZoom = std::max(window->GetMaxScaleFactor(), mMinZoom);
        if (const float zoom = window->GetScaleFactor(); zoom > 0) mZoomScale = std::clamp(zoom, mMinZoom, mMaxZoom);
        window->OnWindowActivate();
        ResetScrollViewInsets();
    }
}

void ClientViewController::clearClientWindow() {
    Record("clearClientWindow");
    ClientWindow* old = mWindow.load();
    if (!old) return;
    // Nulled before the window is told, so that whatever OnWindowDeactivate sets off finds the
    // controller unbound.
    mWindow.store(nullptr);
    old->OnWindowDeactivate();
    mStatus = Status();
    if (mView) {
        MultiTiledView::setIgnoreNeedsDisplay(true);
        mPortalView->setClientWindow(nullptr);
        for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get()}) {
            view->flushAllTiles(true);
            view->setClientWindow(nullptr);
        }
        Unplace(mFixed, mHeaderView);
        Unplace(mFixed, mFooterView);
        // The shared text field is taken down here directly, as the input controller is not told
        // about the unbinding on this path.
        TextFieldView::Shared().Hide();
        gtk_widget_set_visible(mNavigationBar, FALSE);
        gtk_widget_set_visible(mView, FALSE);
    }
    DropSearchBar();
}

// ---- what a tick applies ----

void ClientViewController::onIdle() {
    ClientWindow* window = clientWindow();
    // Tiles out of reach go, and those of an old scale once the new ones under them are
    // drawn; not while a pinch is under way.
    bool drawing = false;
    // During a pinch the scale changes with nearly every signal, and the older tiles are what
    // fills the view until the pinch is over.
    if (mBodyData && mPinchStart <= 0) {
        const float scale = MapScaleFactor(mZoomScale);
        // The clean-up call stands to the left of the "or" on purpose: the other way round, the
        // first view that still draws would keep the views after it from being cleaned up.
        for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get()})
            drawing = view->cleanUpTilesForScale(scale) || drawing;
    }
    // A running script that waits for the screen is let go when no view has tiles left to draw and
    // no dirty bit still announces a change to the views or the content's size. Releasing it
    // earlier would let the script go on before its last change was visible.
    ScriptRuntime* runtime = Runtime(window);
    if (runtime && runtime->IsRunning() && !drawing &&
        !window->IsDirty(ClientWindow::kDirtyDataViews | ClientWindow::kDirtyResetViews | ClientWindow::kDirtyContentSize))
        runtime->SetWaitingForDrawing(false);
}

void ClientViewController::resetViews() {
    Record("resetViews");
    ClientWindow* window = clientWindow();
    if (!window) return;
    // The bit is cleared before the work and not after it, so a request that arrives while the
    // views are being reset survives for the next tick. The other refresh methods do the same with
    // their bits.
    window->ClearDirty(ClientWindow::kDirtyResetViews);
    // The toolbar's visibility decides how much room is left at the bottom, the scroll view then
    // takes scale, size and offset from the window, and the tiles are laid out last for the area
    // that results.
    ResetToolbarNow();
    ResetScrollViewNow();
    RefreshDataViewsNow();
}

void ClientViewController::refreshWindowStatus() {
    Record("refreshWindowStatus");
    ClientWindow* window = clientWindow();
    if (window) {
        window->ClearDirty(ClientWindow::kDirtyWindowStatus);
        // The snapshot has to be taken first: the navigation bar and the record buttons below read
        // mStatus and do not ask the window.
        TakeStatus();
        if (mTitleLabel) gtk_label_set_text(GTK_LABEL(mTitleLabel), StringWithUnistring(window->GetWindowTitle()).c_str());
        RefreshNavigationBar();
        RefreshRecordState(false);
        const int count = int(window->GetSession().GetWindowCount());
        // Tooltip and accessible text are set when the count differs from the last one shown, not
        // at each status refresh.
        if (count != mWindowButtonCount && mWindowButton) {
            mWindowButtonCount = count;
            // The image's name is the button's description; the images come with the selector.
            gtk_widget_set_tooltip_text(mWindowButton, WindowButtonImage(count).c_str());
            Platform::UI::SetAccessibleText(mWindowButton, "Windows " + WindowButtonImage(count));
        }
    }
}

void ClientViewController::resetToolbar() {
    // The entry points named like this one note the call and hand over to a method whose name ends
    // in "Now". Code inside the class calls the latter directly, so resetViews leaves a single
    // entry in the record and not three more.
    Record("resetToolbar");
    ResetToolbarNow();
}

void ClientViewController::refreshDataViews() {
    Record("refreshDataViews");
    RefreshDataViewsNow();
}

void ClientViewController::RefreshDataViewsNow() {
    if (ClientWindow* window = clientWindow()) {
        window->ClearDirty(ClientWindow::kDirtyDataViews);
        // The cached image shows the state before this refresh and must not be used after it.
        window->ReleaseCachedImage();
    }
    if (!mBodyData) return;
    // Ends the ignoring that began when the window was exchanged or cleared. It has to come before
    // the setNeedsDisplay calls below, which would otherwise be dropped.
    MultiTiledView::setIgnoreNeedsDisplay(false);
    // Tiles are made for the scale that MapScaleFactor gives for the zoom, which need not be the
    // zoom itself. Layout, refresh and clean-up all map it in the same way, so they speak of the
    // same set of tiles.
    const float scale = MapScaleFactor(mZoomScale);
    for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get()}) {
        // A view without a window has nothing to lay out.
        if (!view->clientWindow()) continue;
        view->layoutTilesForScale(scale);
        view->setNeedsDisplay();
    }
    if (mPortalView->portalScrollView()) mPortalView->setNeedsDisplay();
    mBodyData->refreshEditCommands();
}

void ClientViewController::handleMemoryWarning() {
    Record("handleMemoryWarning");
    for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get(), (RecordDataView*)mPortalView.get()})
        if (view) view->handleMemoryWarning();
}

Platform::UI::Rect ClientViewController::VisibleContentRect() const {
    // Empty before the view is loaded. Otherwise the rectangle is in pixels of the scrolled
    // content and spans the whole scroll view, so the strip covered by the toolbar is included,
    // unlike in SnapGeometry.
    if (!mScrollView) return {};
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    return {gtk_adjustment_get_value(h), gtk_adjustment_get_value(v), gtk_adjustment_get_page_size(h),
            gtk_adjustment_get_page_size(v)};
}

void ClientViewController::RelayoutTiles() {
    // In the middle of an adjustment, scale, content size and offset do not fit together yet, and
    // tiles chosen from them would be for an area that is not going to be shown.
    if (!mBodyData || !clientWindow() || mInScrollAdjustment) return;
    const float scale = MapScaleFactor(mZoomScale);
    for (RecordDataView* view : {mHeaderData.get(), mBodyData.get(), mFooterData.get()})
        view->layoutTilesForScale(scale);
    mPortalView->layoutPortalTiles();
}

void ClientViewController::syncActiveView() {
    Record("syncActiveView");
    if (!mView) return;
    // The portal is brought up to date before the input controller, because placeActiveView looks
    // for the portal's rows when it places a view among them.
    if (clientWindow()) mPortalView->syncPortalView();
    // Done without a window too, which tells the input controller that there is none.
    mInputController->setClientWindow(clientWindow());
    mInputController->syncActiveView();
}

void ClientViewController::scrollToOffset(const CoordPoint& offset) {
    Record("scrollToOffset " + Number(offset.mX.mValue) + " " + Number(offset.mY.mValue));
    if (!mScrollView || !clientWindow()) return;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    const double x0 = gtk_adjustment_get_value(h), y0 = gtk_adjustment_get_value(v);
    const double x1 = offset.mX.mValue, y1 = offset.mY.mValue;
    mScrolling = x0 != x1 || y0 != y1;
    // Already in place, the offset is still set: this also renews the adjustments' upper bounds
    // from the content size, and no animation is started that would have nothing to move.
    if (!mScrolling) {
        SetContentOffsetNow(offset);
        return;
    }
    // Each new animation takes the next number and keeps it. An older one finds another number in
    // mAnimation at its next step and does nothing more, so two animations do not pull at the same
    // offset.
    const unsigned animation = ++mAnimation;
    Platform::UI::Animate(
        mScrollView, kScrollSeconds,
        [this, animation, x0, y0, x1, y1](double t) {
            if (animation != mAnimation) return;
            // Eased: quick at first, slow at the end.
            const double e = 1 - (1 - t) * (1 - t);
            // Halfway through the time three quarters of the way are done: with t at 0.5, e is
            // 0.75, and a scroll from 0 to 200 stands at 150.
            SetContentOffsetNow(CoordPoint(float(x0 + (x1 - x0) * e), float(y0 + (y1 - y0) * e)));
        },
        [this, animation] {
            // An animation that has been replaced must not announce the end of a scroll that
            // another one is still carrying on.
            if (animation != mAnimation) return;
            mScrolling = false;
            Record("didEndScrollingAnimation");
        });
}

void ClientViewController::zoomToRect(const CoordRect& given, int partType, bool preferZoomOut, float maxZoomOut) {
    Record("zoomToRect " + Number(given.mTopLeft.mX.mValue) + " " + Number(given.mTopLeft.mY.mValue) + " " +
           Number(given.Width().mValue) + " " + Number(given.Height().mValue) + " part " + std::to_string(partType) +
           " " + Number(maxZoomOut));
    ClientWindow* window = clientWindow();
    // Written as "not above zero" so that a value that is not a number is turned away as well. The
    // division below needs a positive one.
    if (!window || !(maxZoomOut > 0)) return;
    // Any thread: the geometry is the one the main thread last kept.
    Geometry g;
    {
        // The lock is held just for the copy. The arithmetic works on one consistent set of values
        // even if the main thread stores a new one meanwhile.
        std::scoped_lock lock(mLock);
        g = mGeometry;
    }
    if (!(g.width > 0) || !(g.zoom > 0)) return;
    // Pixels divided by the zoom give layout points, the unit of the given rectangle: an offset of
    // 100 pixels at zoom 2 is 50 points.
    const float vx = g.x / g.zoom, vw = g.width / g.zoom, vh = g.height / g.zoom;
    const float aspect = vh / vw;
    CoordRect r = given;
    // A rectangle whose width and left edge match the visible area within 5 points counts as
    // already zoomed to. A second request for it then means zooming out, unless the view is at its
    // smallest scale already.
    const bool shown = std::fabs(r.Width().mValue - vw) <= 5 && std::fabs(r.mTopLeft.mX.mValue - vx) <= 5;
    if (g.zoom != g.minZoom && (shown || preferZoomOut)) {
        // For zooming out the given top left corner is taken as a point to centre on. With 320
        // pixels of width, maxZoomOut 1, wider content and an aspect of 1.5, the area is 320 by
        // 480 points, and the point (400, 300) gives a corner at (240, 60). With the keyboard up a
        // quarter of the height lies above the point instead of half, so the corner is at (240,
        // 180).
        const float w = std::min(g.width / maxZoomOut, g.contentWidth);
        const float h = aspect * w;
        r.mTopLeft.mX = r.mTopLeft.mX.mValue - w / 2;
        r.mTopLeft.mY = r.mTopLeft.mY.mValue - (g.sizedForKeyboard ? h / 4 : h / 2);
        r.mWidthHeight = CoordSize(w, h);
    } else if (g.sizedForKeyboard) {
        // With the keyboard up the rectangle gets the proportions of the area that is left, so its
        // width alone decides the zoom and a tall object is not shrunk to fit.
        r.mWidthHeight.mHeight = aspect * r.Width().mValue;
    }
    // The data views' own coordinates start at 0 (form view) or at the list's left margin.
    const float left = window->GetViewStyle() != QXWindowModel::kFormView ? -4.0f : 0.0f;
    // Cutting the corner off at the content's edge moves the rectangle and leaves its size as it
    // is, so the zoom does not change near the edges.
    r.mTopLeft.mX = std::max(r.mTopLeft.mX.mValue, left);
    r.mTopLeft.mY = std::max(r.mTopLeft.mY.mValue, 0.0f);
    // The view can be moved on the main thread alone. The captured window pointer is merely
    // compared there; if another window has been bound meanwhile, or none, the request lapses.
    PerformOnMainThread([this, window, r] {
        if (clientWindow() == window) ZoomToRectNow(r);
    }, false);
}

void ClientViewController::ZoomToRectNow(const CoordRect& r) {
    ClientWindow* window = clientWindow();
    if (!window || !mScrollView || !(r.Width().mValue > 0) || !(r.Height().mValue > 0)) return;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    const double width = gtk_adjustment_get_page_size(h);
    // The part behind the toolbar and input area is left out, so the rectangle is fitted into what
    // can really be seen.
    const double height = std::max(0.0, gtk_adjustment_get_page_size(v) - BottomInset());
    if (!(width > 0) || !(height > 0)) return;
    // The smaller ratio makes the whole rectangle fit: 160 by 100 points in an area of 320 by 400
    // pixels allow 2 across and 4 down, so the zoom is 2, held within the window's range.
    const float zoom = std::clamp(float(std::min(width / r.Width().mValue, height / r.Height().mValue)), mMinZoom, mMaxZoom);
    const float left = window->GetViewStyle() != QXWindowModel::kFormView ? -4.0f : 0.0f;
    // Position 1 shows no title bar and takes no room. The bar's height is in pixels at any zoom,
    // which is why it is added after the multiplication below.
    const float top = window->GetTitleBarPosition() > 1 ? float(kTitleBarHeight.load()) : 0.0f;
    // The rectangle's centre at the visible area's centre, as far as the content goes.
    const double x = (r.mTopLeft.mX.mValue - left + r.Width().mValue / 2) * zoom - width / 2;
    const double y = top + (r.mTopLeft.mY.mValue + r.Height().mValue / 2) * zoom - height / 2;
    // The content's size at the new scale bounds the offset; the window keeps the scale it
    // had until the zoom moves.
    const float before = window->GetScaleFactor();
    // GetScrollableContentSize answers for the scale the window holds, so the target scale is lent
    // to it for this one question and the former one is put back right after.
    window->RetainScaleFactor(zoom);
    const CoordSize scrollable = window->GetScrollableContentSize();
    window->RetainScaleFactor(before);
    const double maxX = std::max(0.0, double(scrollable.mWidth.mValue) - width);
    // Content smaller than the area leaves zero as the single possible offset. The bottom inset
    // has been taken off the height already, which comes to the same as adding it to the content
    // in SetZoomScaleNow: with 1000 of content, a page of 600 and an inset of 44, both give 444.
    const double maxY = std::max(0.0, double(scrollable.mHeight.mValue) - height);
    AnimateZoom(zoom, CoordPoint(float(std::clamp(x, 0.0, maxX)), float(std::clamp(y, 0.0, maxY))));
}

void ClientViewController::AnimateZoom(float zoom, const CoordPoint& offset) {
    ClientWindow* window = clientWindow();
    if (!window || !mScrollView) return;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    // A scale that has not been set yet counts as 1, which keeps the divisions below defined.
    const float z0 = mZoomScale > 0 ? mZoomScale : 1.0f;
    // The shown area moves in layout points, from where it is to where it goes.
    const double ux0 = gtk_adjustment_get_value(h) / z0, uy0 = gtk_adjustment_get_value(v) / z0;
    const double ux1 = offset.mX.mValue / zoom, uy1 = offset.mY.mValue / zoom;
    const unsigned animation = ++mAnimation;
    Platform::UI::Animate(
        mScrollView, kScrollSeconds,
        [this, animation, z0, zoom, ux0, uy0, ux1, uy1, offset](double t) {
            ClientWindow* shown = clientWindow();
            if (animation != mAnimation || !shown) return;
            const double e = 1 - (1 - t) * (1 - t);
            // The last step uses the exact target scale and offset, so rounding in the eased
            // values leaves no trace. In between, an offset from 100 at zoom 1 to 400 at zoom 2
            // runs from 100 to 200 layout points; with e at 0.75 that is 175 points at zoom 1.75,
            // about 306 pixels.
            const float z = t >= 1 ? zoom : float(z0 + (zoom - z0) * e);
            // Scale, size and offset change one after another below. The raised counter keeps the
            // signals in between from writing a half-changed state into the window.
            ++mInScrollAdjustment;
            mZoomScale = z;
            // The window must hold the new scale before it is asked for its size, and the size
            // must be set before the offset, which is limited by it.
            shown->RetainScaleFactor(z);
            SetContentSizeNow(shown->GetScrollableContentSize());
            SetContentOffsetNow(t >= 1 ? offset
                                       : CoordPoint(float((ux0 + (ux1 - ux0) * e) * z), float((uy0 + (uy1 - uy0) * e) * z)));
            --mInScrollAdjustment;
            // The counter is down again, so one adjustment now takes over the finished step. At
            // the end DidEndZooming does it and also asks for the content's size at the next tick.
            if (t >= 1) DidEndZooming(zoom);
            else AdjustForScrollOrZoom();
        });
}

void ClientViewController::SetZoomScaleNow(float zoom, double anchorX, double anchorY) {
    ClientWindow* window = clientWindow();
    if (!window || !mScrollView || !(zoom > 0)) return;
    zoom = std::clamp(zoom, mMinZoom, mMaxZoom);
    const float old = mZoomScale > 0 ? mZoomScale : 1.0f;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    // Keeps the content under the anchor where it is. With an offset of 100, an anchor at 60 and
    // the zoom going from 1 to 2, the point at 160 moves to 320, and the new offset of 260 leaves
    // it 60 from the edge. The limits below take precedence, so near the content's edges the
    // anchor can slip.
    const double x = (gtk_adjustment_get_value(h) + anchorX) / old * zoom - anchorX;
    const double y = (gtk_adjustment_get_value(v) + anchorY) / old * zoom - anchorY;
    // The intermediate signals are held back here as well; the call after the decrement passes the
    // final state to the window in one go.
    ++mInScrollAdjustment;
    mZoomScale = zoom;
    window->RetainScaleFactor(zoom);
    const CoordSize scrollable = window->GetScrollableContentSize();
    SetContentSizeNow(scrollable);
    const double maxX = std::max(0.0, double(scrollable.mWidth.mValue) - gtk_adjustment_get_page_size(h));
    const double maxY =
        std::max(0.0, double(scrollable.mHeight.mValue + BottomInset()) - gtk_adjustment_get_page_size(v));
    SetContentOffsetNow(CoordPoint(float(std::clamp(x, 0.0, maxX)), float(std::clamp(y, 0.0, maxY))));
    --mInScrollAdjustment;
    AdjustForScrollOrZoom();
}

void ClientViewController::DidEndZooming(float zoom) {
    Record("didEndZooming " + Number(zoom));
    ClientWindow* window = clientWindow();
    if (!window) return;
    // Limited again because the value comes from the caller, and the zoom range may have changed
    // since the pinch or animation began.
    mZoomScale = std::clamp(zoom, mMinZoom, mMaxZoom);
    window->RetainScaleFactor(mZoomScale);
    AdjustForScrollOrZoom();
    // The content's size and the zoom range follow at the next tick, which owns the model.
    window->SetDirty(ClientWindow::kDirtyContentSize);
}

void ClientViewController::SnapGeometry() {
    if (!mScrollView) return;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    ClientWindow* window = clientWindow();
    // Filled outside the lock and stored under it in one assignment, so that zoomToRect on another
    // thread sees either the old geometry or the new one. Any step that moves, scales or resizes
    // the view should end with a call of this method.
    Geometry g;
    g.x = float(gtk_adjustment_get_value(h));
    g.y = float(gtk_adjustment_get_value(v));
    g.width = float(gtk_adjustment_get_page_size(h));
    // Without the strip behind the toolbar and input area, since zoomToRect derives the visible
    // proportions from it.
    g.height = std::max(0.0f, float(gtk_adjustment_get_page_size(v)) - BottomInset());
    // Before the first layout the page size is zero, and zoomToRect would refuse to work with it.
    // The size the window itself holds is used until then.
    if (!(g.width > 0) && window) {
        g.width = window->GetViewRect().Width().mValue;
        g.height = window->GetViewRect().Height().mValue;
    }
    g.zoom = mZoomScale;
    g.minZoom = mMinZoom;
    g.contentWidth = window ? window->GetContentSize().mWidth.mValue : 0;
    g.sizedForKeyboard = mSizedForKeyboard;
    std::scoped_lock lock(mLock);
    mGeometry = g;
}

void ClientViewController::doModeChangeAnimation() {
    // The window is in its new mode (the engine thread waits), the views still show the old
    // one: into find mode the window turns over from the left, out of it from the right.
    ClientWindow* window = clientWindow();
    const bool intoFind = window && window->GetUserMode() == QXWindowModel::kFindMode;
    Record(intoFind ? "doModeChangeAnimation 1" : "doModeChangeAnimation 2");
    if (mView && window) Platform::UI::Flip(mView, kModeChangeSeconds, intoFind);
}

void ClientViewController::resetScrollView() {
    Record("resetScrollView");
    ResetScrollViewNow();
}

void ClientViewController::setContentSize(const CoordSize& size) {
    Record("setContentSize " + Number(size.mWidth.mValue) + " " + Number(size.mHeight.mValue));
    SetContentSizeNow(size);
}

void ClientViewController::SetContentSizeNow(const CoordSize& size) {
    // Kept as given, without rounding or inset; the inset is added afresh wherever the size is
    // used, as it changes with the toolbar and the keyboard.
    mContentSize = size;
    if (!mFixed) return;
    // The extra room at the bottom lets the end of the content be scrolled clear of the toolbar. A
    // height of 1000.4 with an inset of 44 asks for 1045.
    gtk_widget_set_size_request(mFixed, int(std::ceil(size.mWidth.mValue)),
                                int(std::ceil(size.mHeight.mValue + BottomInset())));
}

void ClientViewController::setContentOffset(const CoordPoint& offset) {
    Record("setContentOffset " + Number(offset.mX.mValue) + " " + Number(offset.mY.mValue));
    SetContentOffsetNow(offset);
}

void ClientViewController::SetContentOffsetNow(const CoordPoint& offset) {
    if (!mScrollView) return;
    ++mInScrollAdjustment;
    // The adjustments learn the content's new size only at the next layout: their upper
    // bounds are set here so that the offset is not clamped to the old size.
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    // The upper bound may not fall below the page size, or an adjustment would have no valid value
    // for content smaller than the view.
    const double width = std::max<double>(mContentSize.mWidth.mValue, gtk_adjustment_get_page_size(h));
    const double height =
        std::max<double>(mContentSize.mHeight.mValue + BottomInset(), gtk_adjustment_get_page_size(v));
    // The bounds must be set before the values: GTK cuts a value off at the upper bound less the
    // page size.
    gtk_adjustment_set_upper(h, width);
    gtk_adjustment_set_upper(v, height);
    gtk_adjustment_set_value(h, offset.mX.mValue);
    gtk_adjustment_set_value(v, offset.mY.mValue);
    // The two value changes above stayed without effect, and the call below passes both on
    // together. Inside a larger adjustment the counter is still above zero here, the call returns
    // at once, and the outermost caller finishes the work. That nesting is why this is a counter
    // and not a flag.
    --mInScrollAdjustment;
    AdjustForScrollOrZoom();
}

void ClientViewController::markBodyForRedisplay() {
    Record("markBodyForRedisplay");
    if (mBodyData) mBodyData->setNeedsDisplay();
}

float ClientViewController::scrollViewHeight() const {
    std::scoped_lock lock(mLock);
    return mScrollViewHeight;
}

void ClientViewController::setScrollViewHeight(float height) {
    std::scoped_lock lock(mLock);
    mScrollViewHeight = height;
}

// ---- scrolling ----

float ClientViewController::BottomInset() const {
    // With the keyboard's room taken, the toolbar's height counts whether or not the row is
    // visible: in portrait, 44 and an input area of 216 make 260. Otherwise a visible toolbar
    // alone takes room, and a hidden one gives zero.
    if (mSizedForKeyboard) return toolbarHeight() + inputAreaHeight();
    return mToolbar && mToolbarRow && gtk_widget_get_visible(mToolbarRow) ? toolbarHeight() : 0.0f;
}

void ClientViewController::ResetScrollViewNow() {
    ClientWindow* window = clientWindow();
    if (!window) return;
    // Works from the window towards the view, the opposite of AdjustForScrollOrZoom. The counter
    // stays up until scale, size and offset are all in place, as a signal in between would write
    // the view's old offset over the one about to be read from the window.
    ++mInScrollAdjustment;
    mMinZoom = window->GetMinScaleFactor();
    mMaxZoom = std::max(window->GetMaxScaleFactor(), mMinZoom);
    if (const float zoom = window->GetScaleFactor(); zoom > 0) mZoomScale = std::clamp(zoom, mMinZoom, mMaxZoom);
    SetContentSizeNow(window->GetScrollableContentSize());
    SetContentOffsetNow(window->GetViewRect().mTopLeft);
    --mInScrollAdjustment;
    AdjustForScrollOrZoom();
}

void ClientViewController::ResetScrollViewInsets() {
    ClientWindow* window = clientWindow();
    if (!window || !mScrollView) return;
    // Depends on the toolbar's visibility and on mSizedForKeyboard, so both have to be settled
    // before this method is called.
    const float bottom = BottomInset();
    float height = float(gtk_widget_get_height(mScrollView));
    float width = float(gtk_widget_get_width(mScrollView));
    // Just shown (a window bound at launch, under the start-up view), the scroll view has
    // no size until the next layout; it fills the place of this controller's view, whose
    // size stands. Without it the window kept the whole place as its view and a restored
    // offset was cut to that taller view.
    if (GtkWidget* place = mView ? gtk_widget_get_parent(mView) : nullptr; place && (height <= 0 || width <= 0)) {
        height = float(gtk_widget_get_height(place));
        width = float(gtk_widget_get_width(place));
    }
    if (height > 0 && width > 0) {
        // The window's visible bounds start from the whole scroll view, the toolbar's room
        // included (it lies over the scroll view).
        setScrollViewHeight(height);
        // The window is told the part of the scroll view that stays free: 568 points of height
        // with a toolbar of 44 leave 524. With more covered than there is, the height is zero and
        // not negative.
        const CoordSize size(width, std::max(0.0f, height - bottom));
        // Taken before SetViewSize replaces it. Without the comparison every toolbar refresh would
        // ask for a new content size.
        const CoordSize was = window->GetViewRect().mWidthHeight;
        window->SetViewSize(size);
        // A form fills what shows: the content takes the new room at the next tick.
        if (was.mWidth.mValue != size.mWidth.mValue || was.mHeight.mValue != size.mHeight.mValue)
            window->SetDirty(ClientWindow::kDirtyContentSize);
    }
    // The size itself is unchanged, but the inset added to it may not be, so the widget's size is
    // asked for again.
    SetContentSizeNow(mContentSize);
}

void ClientViewController::AdjustForScrollOrZoom() {
    ClientWindow* window = clientWindow();
    if (!window || !mScrollView) return;
    // A user's scroll while a script runs is undone at the next tick.
    if (mInScrollAdjustment == 0 && UndoneForScript()) {
        // The window is left as it was: the offset and scale that the user's move gave the view
        // are not written into it, so the next tick can restore the view from the window.
        window->SetDirty(ClientWindow::kDirtyRestoreScroll);
        return;
    }
    if (mInScrollAdjustment != 0) return;
    // Placing views below can move the adjustments and bring the signal back here; the raised
    // counter ends that at the test above.
    ++mInScrollAdjustment;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    // Scale and offset go into the window first, because the title bar and the part views are
    // placed from what the window then answers. The cached image belongs to the former place and
    // is dropped.
    if (mZoomScale > 0) window->RetainScaleFactor(mZoomScale);
    window->RetainScrollOffset(CoordPoint(float(gtk_adjustment_get_value(h)), float(gtk_adjustment_get_value(v))));
    window->ReleaseCachedImage();
    RepositionTitleBar();
    RelayoutDataViews();
    SnapGeometry();
    --mInScrollAdjustment;
}

bool ClientViewController::UndoneForScript() const {
    // True while a script runs, except when it waits for its drawing or a modal alert is up: the
    // user's scrolls and pinches are then undone. Without a window or runtime nothing is undone.
    ScriptRuntime* runtime = Runtime(clientWindow());
    QXClientAppDelegate* app = gAppDelegate;
    return runtime && runtime->IsRunning() && !runtime->IsWaitingForDrawing() && !(app && app->inModalState());
}

void ClientViewController::RepositionTitleBar() {
    ClientWindow* window = clientWindow();
    if (!window || !mTitleBar) return;
    // Position 1 hides the bar, 3 keeps it at the top of the visible area, and any other value
    // leaves it at the top of the content, to scroll away with it.
    const int position = window->GetTitleBarPosition();
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    const double bounds = gtk_adjustment_get_page_size(h);
    // The bar follows a sideways scroll so that it spans the visible width, but stops where the
    // content ends. With 1000 of content and a page of 320, an offset of 700 still puts it at 680,
    // so the bar itself does not widen the scrolled area.
    const double x = std::min(std::max(double(mContentSize.mWidth.mValue) - bounds, 0.0),
                              std::max(ShownOffset(h), 0.0));
    const double y = position == 3 ? ShownOffset(v) : 0.0;
    // Before the first layout the page has no width, and the window's own stands in.
    const double width = bounds > 0 ? bounds : double(window->GetViewRect().Width().mValue);
    gtk_widget_set_visible(mTitleBar, position != 1);
    if (position != 1) Place(mFixed, mTitleBar, x, y, width, kTitleBarPoints);
}

void ClientViewController::placeActiveView(GtkWidget* view, const CoordRect& frame, float renderScale,
                                           bool inPortal) {
    ClientWindow* window = clientWindow();
    if (!window || !mFixed) return;
    const float s = window->GetScaleFactor();
    GtkWidget* into = mFixed;
    // From layout points to pixels at the window's current scale. For a view outside the portal,
    // title bar and header are added below, with the same rounding as in RelayoutDataViews, so
    // that the view lands exactly over the object drawn in the body.
    float x = s * frame.Left().mValue, y = s * frame.Top().mValue;
    if (inPortal && mPortalView && mPortalView->portalContent()) {
        // Among the portal's rows, from the top of its first row.
        into = mPortalView->portalContent();
    } else {
        const float top = window->GetTitleBarPosition() > 1 ? float(kTitleBarHeight.load()) : 0.0f;
        const float header = window->ShouldDisplayMultiRowViewHeader()
                                 ? std::floor(s * window->GetLayout().GetHeaderHeight().mValue)
                                 : 0.0f;
        y += top + header;
    }
    // A GTK widget has one parent, so a view that goes from the body to the portal's rows, or
    // back, must leave the old container before the new one can take it.
    if (GtkWidget* parent = gtk_widget_get_parent(view); parent && parent != into) removeActiveView(view);
    if (renderScale > 0) {
        // Laid out at the render scale and shown at the zoom: the text is drawn at the
        // scale's resolution whatever the zoom between two scales.
        if (gtk_widget_get_parent(view) != into) gtk_fixed_put(GTK_FIXED(into), view, 0, 0);
        gtk_widget_set_size_request(view, std::max(0, int(std::ceil(renderScale * frame.Width().mValue))),
                                    std::max(0, int(std::ceil(renderScale * frame.Height().mValue))));
        // The view is moved and then scaled about its own corner, so the scaling does not shift
        // the position. With a render scale of 2 and a zoom of 1.5, a field 100 points wide is
        // laid out at 200 pixels and shown at 0.75 of that, which is 150.
        const graphene_point_t at = GRAPHENE_POINT_INIT(x, y);
        GskTransform* transform = gsk_transform_translate(nullptr, &at);
        // gsk_transform_scale takes over the reference passed to it, so there is one transform to
        // release at the end. The container keeps its own reference.
        if (s != renderScale) transform = gsk_transform_scale(transform, s / renderScale, s / renderScale);
        gtk_fixed_set_child_transform(GTK_FIXED(into), view, transform);
        gsk_transform_unref(transform);
    } else {
        Place(into, view, x, y, s * frame.Width().mValue, s * frame.Height().mValue);
    }
    // Above the body (or the rows' picture), below the title bar.
    if (into == mFixed && gtk_widget_get_parent(mTitleBar) == mFixed) gtk_widget_insert_before(view, mFixed, mTitleBar);
}

void ClientViewController::removeActiveView(GtkWidget* view) {
    // Both possible parents are tried; Unplace leaves a view alone that is not in the container
    // asked about.
    if (mFixed) Unplace(mFixed, view);
    if (GtkWidget* rows = mPortalView ? mPortalView->portalContent() : nullptr) Unplace(rows, view);
}

void ClientViewController::RelayoutDataViews() {
    ClientWindow* window = clientWindow();
    if (!window || !mFixed) return;
    const float s = window->GetScaleFactor();
    const CoordSize content = window->GetContentSize();
    const float width = std::ceil(s * content.mWidth.mValue);
    const float top = window->GetTitleBarPosition() > 1 ? float(kTitleBarHeight.load()) : 0.0f;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mScrollView));
    // The whole-pixel offset is used for the pinned parts because the viewport draws the content
    // at whole pixels. With the raw value, header and footer would tremble against the body during
    // a scroll.
    const float offsetY = float(ShownOffset(v));
    const float bounds = float(gtk_adjustment_get_page_size(v));
    float header = 0;
    // A list's layout starts left of its records, where the current record's gutter lies.
    const TilePoint origin{window->GetViewStyle() != QXWindowModel::kFormView ? -4.0 : 0.0, 0.0};
    // Widget and tiles get the same place in one step, as a view whose frame differed from its
    // widget's position would draw the wrong part. All three parts share the width, the origin and
    // the scale.
    const auto place = [&](RecordDataView& view, float y, float height) {
        Place(mFixed, view.widget(), 0, y, width, height);
        view.setFrame({0, y, width, std::ceil(height)}, origin, true, s);
    };
    if (window->ShouldDisplayMultiRowViewHeader()) {
        // Rounded down to whole pixels, and the body starts exactly there, so no gap opens between
        // them. A header of 40 points at a scale of 1.5 takes 60 pixels, which puts the body at 92
        // below a title bar of 32.
        header = std::floor(s * window->GetLayout().GetHeaderHeight().mValue);
        // Pinned under the title bar while the body scrolls.
        place(*mHeaderData, top + offsetY, header);
    } else {
        Unplace(mFixed, mHeaderView);
    }
    place(*mBodyData, top + header, std::ceil(s * content.mHeight.mValue));
    if (window->ShouldDisplayMultiRowViewFooter()) {
        // Counted up from the bottom of what is visible: with an offset of 100, a page of 600, an
        // inset of 44 and a footer of 30 pixels, the footer lies at 626 in the content. The offset
        // is part of the sum, so it has to be placed anew after each scroll.
        const float footer = std::floor(s * window->GetLayout().GetFooterHeight().mValue);
        // Pinned above the toolbar.
        place(*mFooterData, offsetY + bounds - BottomInset() - footer, footer);
    } else {
        Unplace(mFixed, mFooterView);
    }
    // Header and footer above the body, the title bar above all.
    for (GtkWidget* view : {mHeaderView, mFooterView, mTitleBar})
        if (gtk_widget_get_parent(view) == mFixed) gtk_widget_insert_before(view, mFixed, nullptr);
    // The focused portal's rows follow the record view that shows them.
    mPortalView->followOwner();
}

// ---- toolbar ----

void ClientViewController::ResetToolbarNow() {
    ClientWindow* window = clientWindow();
    if (!window) return;
    window->ClearDirty(ClientWindow::kDirtyToolbar);
    TakeStatus();
    // Filled from the defaults, so a fact that is not looked up below keeps its default value;
    // designAccess, for one, stays true outside kiosk mode.
    ToolbarInputs in;
    in.findMode = window->GetUserMode() == QXWindowModel::kFindMode;
    ScriptRuntime* runtime = Runtime(window);
    in.scriptPaused = runtime && runtime->IsPaused();
    in.sizedForKeyboard = mSizedForKeyboard;
    const uint32_t flags = window->GetStateFlags();
    in.statusAreaShown = (flags & QXWindowModel::kStatusArea) != 0;
    in.kioskMode = window->GetFileUser().IsKioskMode();
    // Designing layouts takes the full-access set here.
    if (in.kioskMode && in.statusAreaShown) {
        const DBPrivilegesRef privileges = window->GetFileUser().GetPrivileges();
        // No privileges at all counts as no access.
        in.designAccess = privileges.Get() && privileges->IsFullAccessSet();
    }
    in.searchBarShown = mSearchBar != nullptr;
    if (const ActiveObjectBase* active = window->GetActiveObject()) in.activeObjectKind = int(active->GetKind());
    // The pop-up panel is known to ActiveObject alone. An active object of another type still
    // gives its kind above and leaves both panel inputs false.
    if (const auto* active = dynamic_cast<const ActiveObject*>(window->GetActiveObject())) {
        in.popupInputPanel = active->GetObjIndex() >= 0 && active->HasPopupInputPanel();
        in.popupPanelWanted = active->WantsPopupPanel();
    }
    in.statusLockedAndHidden = (flags & QXWindowModel::kStatusLocked) && !(flags & QXWindowModel::kStatusArea);
    // Kept for the time between ticks: RelayoutBetweenTicks starts from this copy, and
    // toggleValuePicker reads from it what the button currently shows.
    mToolbarInputs = in;
    SetToolbarForConfiguration(ToolbarConfiguration(in));
    if (mToolbar)
        if (GtkWidget* item = Platform::UI::ViewWithTag(mToolbar->Widget(), kValueListTag)) {
            // Set on every reset and not when the button is built, because the buttons are kept as
            // long as the configuration stays the same.
            if (in.popupPanelWanted) gtk_widget_add_css_class(item, "qx-done");
            else gtk_widget_remove_css_class(item, "qx-done");
        }
    // Comes after the configuration has shown or hidden the toolbar, since the room at the bottom
    // follows from that.
    ResetScrollViewInsets();
}

void ClientViewController::SetToolbarForConfiguration(int cfg) {
    mToolbarRoomKept.store(!ToolbarHiddenFor(cfg) || mSizedForKeyboard);
    // Before loadView there is nothing to fill; the configuration is merely noted.
    if (!mToolbar) {
        mToolbarConfig = cfg;
        return;
    }
    const bool hidden = ToolbarHiddenFor(cfg);
    gtk_widget_set_visible(mToolbarRow, !hidden);
    if (!hidden) PlaceToolbar();
    // The items are rebuilt just when the configuration changes. Otherwise a tick would replace
    // the buttons under the user's finger and close an open menu; with an unchanged one, the
    // refresh of the buttons' state at the end is all that is needed.
    if (cfg != mToolbarConfig) {
        mToolbarConfig = cfg;
        SetBarColour(mTitleBar, cfg & kToolbarFindMode);
        SetBarColour(mNavigationBar, cfg & kToolbarFindMode);
        // The old items may stay in the hidden row. Whether the toolbar is hidden follows from the
        // configuration, so showing it again means a different one, and that rebuilds the items.
        if (hidden) {
            gtk_widget_set_visible(mNavigationBar, FALSE);
            return;
        }
        GtkWidget* bar = mToolbar->Widget();
        // An open menu goes before the buttons it was opened from are removed.
        DismissToolbarPopupMenu();
        while (GtkWidget* child = gtk_widget_get_first_child(bar)) gtk_box_remove(GTK_BOX(bar), child);
        for (const ToolbarItemSpec& item : ToolbarItemsForConfiguration(cfg)) {
            switch (item.kind) {
                case ToolbarItemSpec::kFlexibleSpace: mToolbar->AddFlexibleSpace(); break;
                case ToolbarItemSpec::kFixedSpace: {
                    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
                    gtk_widget_set_size_request(space, item.width, -1);
                    mToolbar->AddItem(space);
                    break;
                }
                case ToolbarItemSpec::kNavigationBlock:
                    for (GtkWidget* button :
                         {Platform::UI::MakeButton("Previous record", kPreviousRecordTag, [this] { gotoPreviousRow(); },
                                                   "go-up-symbolic"),
                          Platform::UI::MakeButton("Next record", kNextRecordTag, [this] { gotoNextRow(); },
                                                   "go-down-symbolic")}) {
                        gtk_widget_add_css_class(button, "flat");
                        mToolbar->AddItem(button);
                    }
                    break;
                case ToolbarItemSpec::kTitle:
                case ToolbarItemSpec::kImage: {
                    const int command = item.command;
                    // A title is looked up in the language's texts. An image gives its name
                    // without the extension as the button's text; a name without a dot is used
                    // whole.
                    std::string text = item.kind == ToolbarItemSpec::kTitle
                                           ? Platform::UI::LocalizedString(item.content)
                                           : item.content.substr(0, item.content.rfind('.'));
                    std::function<void()> action;
                    // A command id wins over a named action. An action that none of the names
                    // matches leaves the function empty.
                    if (command) {
                        action = [this, command] { Dispatch(command); };
                    } else if (item.action == "hideInputPanel") {
                        action = [this] { hideInputPanel(); };
                    } else if (item.action == "toggleValuePicker") {
                        action = [this] { toggleValuePicker(); };
                    } else if (item.action == "showLayoutSelector") {
                        action = [this] { ShowLayoutSelector(); };
                    } else if (item.action == "showAddDeleteMenu" || item.action == "showFoundSetMenu" ||
                               item.action == "toggleMatchOmitState") {
                        // Copied, because the items live in a temporary list that is gone when the
                        // button is pressed.
                        const int tag = item.tag;
                        action = [this, tag] { ShowPopupMenu(tag); };
                    }
                    GtkWidget* button = Platform::UI::MakeButton(
                        text, item.tag, std::move(action),
                        item.kind == ToolbarItemSpec::kImage ? "open-menu-symbolic" : "");
                    if (item.width) gtk_widget_set_size_request(button, item.width, -1);
                    gtk_widget_add_css_class(button, "flat");
                    mToolbar->AddItem(button);
                    break;
                }
            }
        }
    } else if (hidden) {
        // A hidden toolbar with an unchanged configuration has no state to refresh.
        return;
    }
    RefreshToolbarState();
}

void ClientViewController::RefreshToolbarState() {
    RefreshRecordState(false);
    if (!mToolbar) return;
    if (mToolbarConfig & kToolbarPausedScript)
        if (GtkWidget* cancel = mToolbar->ItemWithTag(kCancelScriptTag))
            gtk_widget_set_sensitive(cancel, Enabled(kCmdCancelScript));
}

void ClientViewController::TakeStatus() {
    ClientWindow* window = clientWindow();
    // Without a window the former snapshot stays; setClientWindow and clearClientWindow are the
    // ones that empty it.
    if (!window) return;
    Status status;
    status.windowID = int(window->GetWindowID());
    status.findMode = window->GetUserMode() == QXWindowModel::kFindMode;
    status.browse = window->GetUserMode() == QXWindowModel::kBrowseMode;
    RecordStatus record;
    if (DBCursor* cursor = window->GetCursor()) {
        record.findRequest = cursor->IsFindRequest();
        record.row = cursor->GetRowOffset();
    }
    if (DBRowSet* set = window->GetRowSet()) {
        record.count = set->GetRowCount();
        record.sorted = set->IsSorted();
        record.subset = !set->IsMasterSet();
        // The table is asked for its record count only when the set is a part of the records and
        // no find request is shown. In the other cases the total stays zero.
        if (record.subset && !record.findRequest)
            if (DBCursor* cursor = window->GetCursor())
                if (DBTableProxy* table = cursor->GetTableProxy()) record.total = table->GetRowCount();
    }
    status.row = record.row;
    status.count = record.count;
    status.text = RecordStatusText(record);
    status.holdsRecords = window->GetTransaction().GetRowCount() != 0;
    ScriptRuntime* runtime = Runtime(window);
    status.paused = runtime && runtime->IsPaused();
    // The custom menu set answers on the engine thread only: its answers were taken there.
    status.enabled = mCommandStates;
    // Replaced in one piece, so the buttons, the slider and the menus drawn from it describe the
    // same moment.
    mStatus = std::move(status);
}

void ClientViewController::TakeCommandStates() {
    ClientWindow* window = clientWindow();
    // Built apart and moved into place at the end. Without a window the empty map goes in, which
    // makes Enabled refuse every command. The toolbar sees the new answers after the next
    // TakeStatus has copied them.
    std::map<int, bool> states;
    if (window) {
        const bool browse = window->GetUserMode() == QXWindowModel::kBrowseMode;
        const bool holdsRecords = window->GetTransaction().GetRowCount() != 0;
        ScriptRuntime* runtime = Runtime(window);
        const bool paused = runtime && runtime->IsPaused();
        std::vector<int> commands{kCmdGoToRecord,  kCmdGoToRequest,     kCmdNextRecord,   kCmdPreviousRecord,
                                  kCmdNextRequest, kCmdPreviousRequest, kCmdCancelScript, kCmdContinueScript,
                                  kCmdQuickFind,   kCmdNextObject,      kCmdPreviousObject};
        // The commands of the pop-up menus depend on the mode, the open transaction and a paused
        // script, so the lists are made for the present state. The test for a positive id skips
        // the closing 0 and the -1 that starts a section.
        for (int tag : {kAddDeleteBrowseTag, kFoundSetFindTag, kMatchOmitTag})
            for (int command : ToolbarPopupCommands(tag, browse, holdsRecords, paused))
                if (command > 0) commands.push_back(command);
        for (int command : commands) states[command] = IsCommandEnabled(window, command);
    }
    mCommandStates = std::move(states);
}

bool ClientViewController::Enabled(int command) const {
    // A command that was not asked about counts as disabled. A button that uses a new command
    // therefore stays grey until TakeCommandStates asks about that command as well.
    auto it = mStatus.enabled.find(command);
    return it != mStatus.enabled.end() && it->second;
}

void ClientViewController::RefreshRecordState(bool tracking) {
    if (!clientWindow() || !mNavigationBar) return;
    if (gtk_widget_get_visible(mNavigationBar)) {
        // While dragging, just the text changes; the record buttons and the slider's state wait
        // for the release.
        if (tracking) {
            RecordStatus record;
            record.row = (long long)gtk_range_get_value(GTK_RANGE(mSlider));
            record.count = mStatus.count;
            // The text while dragging: the number under the thumb, truncated as the
            // release truncates it.
            std::string text = mStatus.text;
            // Both texts are made without the set's total and sorting, so they are the part that
            // depends on the record's number. If the shown text begins with the one for the
            // current record, that beginning is exchanged and the rest stays. If it does not, the
            // text is left as it is.
            const std::string now = RecordStatusText({false, mStatus.row, mStatus.count, false, 0, false});
            const std::string under = RecordStatusText({false, record.row, mStatus.count, false, 0, false});
            if (text.rfind(now, 0) == 0) text = under + text.substr(now.size());
            gtk_label_set_text(GTK_LABEL(mStatusLabel), text.c_str());
        } else {
            // Any mode other than browse is served by the request commands, here and in the
            // methods below that choose between the two.
            gtk_widget_set_sensitive(mSlider, Enabled(mStatus.browse ? kCmdGoToRecord : kCmdGoToRequest));
            gtk_label_set_text(GTK_LABEL(mStatusLabel), mStatus.text.c_str());
        }
    }
    if (tracking || !mToolbar || !gtk_widget_get_visible(mToolbarRow)) return;
    if (GtkWidget* previous = mToolbar->ItemWithTag(kPreviousRecordTag))
        gtk_widget_set_sensitive(previous, Enabled(mStatus.browse ? kCmdPreviousRecord : kCmdPreviousRequest));
    if (GtkWidget* next = mToolbar->ItemWithTag(kNextRecordTag))
        gtk_widget_set_sensitive(next, Enabled(mStatus.browse ? kCmdNextRecord : kCmdNextRequest));
}

void ClientViewController::RefreshNavigationBar() {
    // A hidden bar is left alone, as toggleNavigationBar brings it up to date on showing it.
    if (!mNavigationBar || !gtk_widget_get_visible(mNavigationBar) || mSliderTracking || !clientWindow()) return;
    const SliderRange range = RecordSliderRange(mStatus.count);
    // An empty set gives the range 0 to 0, one of 20 records the range 1 to 20.
    gtk_range_set_range(GTK_RANGE(mSlider), range.minimum, std::max(range.maximum, range.minimum));
    // Raises "value-changed", which the handler ignores because no drag is under way.
    gtk_range_set_value(GTK_RANGE(mSlider), double(mStatus.row));
}

void ClientViewController::toggleNavigationBar() {
    if (!mNavigationBar) return;
    DismissToolbarPopupMenu();
    // The visibility has to change before the two refreshes, since both skip a navigation bar that
    // is hidden.
    gtk_widget_set_visible(mNavigationBar, !gtk_widget_get_visible(mNavigationBar));
    RefreshNavigationBar();
    RefreshRecordState(false);
}

void ClientViewController::trackRecordSlider() { RefreshRecordState(true); }

void ClientViewController::applyRecordSlider() {
    if (!clientWindow() || !mSlider) return;
    // Sent as a whole number with the fraction cut off: a thumb at 7.9 goes to 7, the number shown
    // during the drag.
    const double value = gtk_range_get_value(GTK_RANGE(mSlider));
    Dispatch(mStatus.browse ? kCmdGoToRecord : kCmdGoToRequest, (long long)value);
}

void ClientViewController::gotoNextRow() { Dispatch(mStatus.browse ? kCmdNextRecord : kCmdNextRequest); }
void ClientViewController::gotoPreviousRow() { Dispatch(mStatus.browse ? kCmdPreviousRecord : kCmdPreviousRequest); }

void ClientViewController::ShowPopupMenu(int tag) {
    GtkWidget* item = mToolbar ? mToolbar->ItemWithTag(tag) : nullptr;
    if (!item || !clientWindow()) return;
    // Built from the last tick's snapshot and not from the model. The window's id goes along with
    // the menu, and a chosen command still passes through Dispatch and its checks.
    PresentToolbarPopupMenu(ToolbarPopupCommands(tag, mStatus.browse, mStatus.holdsRecords, mStatus.paused),
                            mStatus.windowID, mToolbarRow, mView, tag, [this](int command) { Dispatch(command); });
}

void ClientViewController::ShowLayoutSelector() {
    if (!clientWindow()) return;
    AppMenuController::presentLayoutBrowser();
}

void ClientViewController::Dispatch(int command, long long number) {
    // The script's own buttons leave a menu up; every other command takes it down.
    if (command != kCmdContinueScript && command != kCmdCancelScript) DismissToolbarPopupMenu();
    QXClientAppDelegate* app = gAppDelegate;
    // The id from the snapshot names the window the user was looking at. Zero means that no status
    // has been taken, and then nothing is sent.
    const int id = mStatus.windowID;
    if (!app || !app->engineThread() || !id) return;
    // On its way to the engine thread the command keeps the window busy: the shield goes
    // up at once, not when the engine thread gets to it.
    if (ScriptRuntime* runtime = app->scriptRuntime()) runtime->SetDispatched(true);
    // Called after the runtime has been marked, because the indicator is set from whether the
    // engine thread counts as busy.
    resetActivityIndicator();
    // The window is found again on the engine thread: it may have closed meanwhile.
    app->engineThread()->Post([app, id, command, number] {
        ClientSession* session = app->clientSession();
        // The command is also checked afresh below: the button's state came from an earlier tick,
        // and the window may have changed since.
        QXWindowModel* window = session ? session->FindWindowByID(id) : nullptr;
        // A command that makes no step leaves nothing on its way.
        if (!window || !IsCommandEnabled(window, command)) {
            // The mark set before posting has to be taken back on this path, or the shield would
            // wait for a step that does not come.
            if (ScriptRuntime* runtime = app->scriptRuntime()) runtime->SetDispatched(false);
            return;
        }
        if (command == kCmdGoToRecord || command == kCmdGoToRequest) {
            // The two commands that go to a number carry it as a key; negative numbers become
            // zero. The key lives on this function's stack for the length of the call.
            HBSerialKey<9> key{std::in_place, 0};
            key.SetSerialKeyValue(uint64_t(std::max(0LL, number)));
            DispatchCommand(window, command, &key);
        } else {
            DispatchCommand(window, command, nullptr);
        }
    });
}

// ---- quick find ----

void ClientViewController::showSearchBar() {
    ClientWindow* window = clientWindow();
    // One bar at a time: asking again while it is up leaves it and its text as they are.
    if (mSearchBar || !mView || !window) return;
    // Both bars sit at the bottom of the view and would lie over each other.
    gtk_widget_set_visible(mNavigationBar, FALSE);
    mSearchBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_name(mSearchBar, "SearchBar");
    gtk_widget_add_css_class(mSearchBar, "qx-toolbar");
    gtk_widget_add_css_class(mSearchBar, "qx-navigation-bar");
    gtk_widget_set_valign(mSearchBar, GTK_ALIGN_END);
    gtk_widget_set_size_request(mSearchBar, -1, int(toolbarHeight()));
    mSearchEntry = gtk_search_entry_new();
    gtk_widget_set_hexpand(mSearchEntry, TRUE);
    Platform::UI::WatchKeyboardFor(mSearchEntry);
    g_object_set(mSearchEntry, "placeholder-text", Platform::UI::LocalizedString("SearchAll").c_str(), nullptr);
    Platform::UI::SetAccessibleText(mSearchEntry, Platform::UI::LocalizedString("SearchAll"));
    // The window's remembered text, as editing begins.
    gtk_editable_set_text(GTK_EDITABLE(mSearchEntry), StringWithUnistring(window->GetQuickFindText()).c_str());
    // Connected after the remembered text has been filled in, so the filling does not count as an
    // edit. From then on each change goes into the window, and the text outlives the bar.
    g_signal_connect(mSearchEntry, "changed", G_CALLBACK(+[](GtkEditable* entry, gpointer self) {
                         auto* me = static_cast<ClientViewController*>(self);
                         if (ClientWindow* w = me->clientWindow())
                             w->RememberQuickFindText(GetUnistringValue(gtk_editable_get_text(entry)));
                     }),
                     this);
    // The command carries no text. The window already has it from the handler above, which ran at
    // the last change.
    g_signal_connect(mSearchEntry, "activate", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                         static_cast<ClientViewController*>(self)->Dispatch(kCmdQuickFind);
                     }),
                     this);
    g_signal_connect(mSearchEntry, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                         static_cast<ClientViewController*>(self)->hideSearchBar();
                     }),
                     this);
    gtk_box_append(GTK_BOX(mSearchBar), mSearchEntry);
    GtkWidget* cancel = Platform::UI::MakeButton(Platform::UI::LocalizedString("Cancel"), 0, [this] { hideSearchBar(); });
    gtk_widget_add_css_class(cancel, "flat");
    gtk_box_append(GTK_BOX(mSearchBar), cancel);
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), mSearchBar);
    // Below the shield, which must cover the bar too.
    g_object_ref(mShield);
    // Taking the shield out drops the overlay's reference to it; the extra one keeps it alive
    // until it has been added again, now on top.
    gtk_overlay_remove_overlay(GTK_OVERLAY(mView), mShield);
    gtk_overlay_add_overlay(GTK_OVERLAY(mView), mShield);
    g_object_unref(mShield);
    // If the room for the keyboard is taken already, no further announcement has to come, so the
    // bar moves up on its own.
    if (mSizedForKeyboard) repositionSearchBarForKeyboardShown(true);
    // Done last, because a widget can take the focus only once it is part of the window.
    gtk_widget_grab_focus(mSearchEntry);
}

void ClientViewController::hideSearchBar() {
    if (!mSearchBar) return;
    // The plain removal is used directly when a window is bound or cleared. Here the window stays,
    // so it is also asked to refresh what the bar covered.
    DropSearchBar();
    // The navigation bar's status may be old: the bar took its place.
    if (clientWindow()) clientWindow()->SetDirty(ClientWindow::kDirtyWindowStatus | ClientWindow::kDirtyToolbar);
}

void ClientViewController::DropSearchBar() {
    if (!mSearchBar) return;
    // The bar gives up the focus first, and its keyboard goes with it (a view taken out of
    // the window loses the focus without telling).
    if (GtkRoot* root = gtk_widget_get_root(mSearchBar))
        if (GtkWidget* focus = gtk_root_get_focus(root); focus && gtk_widget_is_ancestor(focus, mSearchBar))
            gtk_root_set_focus(root, nullptr);
    gtk_overlay_remove_overlay(GTK_OVERLAY(mView), mSearchBar);
    // The overlay held the bar, and the entry goes with it, so both pointers are cleared together.
    // Other methods take a non-null mSearchBar as "the bar is up".
    mSearchBar = nullptr;
    mSearchEntry = nullptr;
    // Posted after the pointers are cleared, so the keyboard handlers find the bar gone and do not
    // try to move it. Without a visible keyboard there is nothing to announce.
    if (mKeyboardVisible) Platform::UI::PostKeyboardHidden();
}

// ---- activity shield ----

void ClientViewController::onScriptRunStateChange() {
    ClientWindow* window = clientWindow();
    if (mWindowButton) {
        ScriptRuntime* runtime = Runtime(window);
        // A paused script keeps its window in front: the way to the other windows is closed until
        // it goes on or ends.
        gtk_widget_set_sensitive(mWindowButton, !(runtime && runtime->IsPaused()));
    }
    resetActivityIndicator();
}

void ClientViewController::resetActivityIndicator() {
    QXClientAppDelegate* app = gAppDelegate;
    if (!mShield) return;
    if (app && app->isEngineThreadBusy()) {
        // The shield comes up at once and without colour. It takes the presses while the engine
        // thread is busy, and the user sees nothing of it during short steps.
        if (!mShieldInstalled) {
            gtk_widget_set_visible(mShield, TRUE);
            mShieldInstalled = true;
        }
        const bool want = gInModalState == 0;
        if (mIndicatorVisible != want) {
            // Says that the spinner is wanted, not that it can be seen: it is set when the delay
            // starts. Calls with the same wish stop at the test above, so a quick series of
            // commands does not keep pushing the spinner back.
            mIndicatorVisible = want;
            if (want) {
                if (mShowIndicatorSource) g_source_remove(mShowIndicatorSource);
                // Half a second of delay spares the user a flicker for steps that finish sooner.
                // HideActivityIndicator cancels it if the work is done by then.
                mShowIndicatorSource = g_timeout_add(500, +[](gpointer self) -> gboolean {
                    auto* me = static_cast<ClientViewController*>(self);
                    // The source ends with this call, so its id is forgotten first and is not
                    // removed a second time later.
                    me->mShowIndicatorSource = 0;
                    me->ShowActivityIndicator();
                    return G_SOURCE_REMOVE;
                }, this);
            } else {
                // A modal alert is up: no spinner over it.
                gtk_spinner_stop(GTK_SPINNER(mSpinner));
                gtk_widget_set_visible(mSpinner, FALSE);
                gtk_widget_remove_css_class(mShield, "qx-shield-shown");
                if (mShowIndicatorSource) g_source_remove(mShowIndicatorSource);
                mShowIndicatorSource = 0;
            }
        }
        // While a modal alert runs the shield must not take its presses.
        gtk_widget_set_visible(mShield, gInModalState == 0);
    } else if (mShieldInstalled) {
        // Reached when the engine thread has become idle. A shield that is not installed needs
        // nothing, which makes the call cheap to repeat.
        HideActivityIndicator();
    }
}

void ClientViewController::ShowActivityIndicator() {
    gtk_widget_set_visible(mSpinner, TRUE);
    gtk_spinner_start(GTK_SPINNER(mSpinner));
    gtk_widget_add_css_class(mShield, "qx-shield-shown");
}

void ClientViewController::HideActivityIndicator() {
    // A delay still running must be stopped, or the spinner would start after the work is over.
    if (mShowIndicatorSource) g_source_remove(mShowIndicatorSource);
    mShowIndicatorSource = 0;
    mShieldInstalled = false;
    mIndicatorVisible = false;
    gtk_widget_remove_css_class(mShield, "qx-shield-shown");
    gtk_widget_set_visible(mShield, FALSE);
    gtk_spinner_stop(GTK_SPINNER(mSpinner));
    gtk_widget_set_visible(mSpinner, FALSE);
}

bool ClientViewController::activityIndicatorShown() const {
    // Tells whether the spinner can be seen now. During the delay the shield is already installed
    // and the answer is still false.
    return mSpinner && gtk_widget_get_visible(mSpinner) && mShieldInstalled;
}

void ClientViewController::requestAbortScript() {
    QXClientAppDelegate* app = gAppDelegate;
    // Merely asks: the script stops when the runtime acts on the request, and the shield stays
    // until the engine thread is no longer busy.
    if (ScriptRuntime* runtime = app ? app->scriptRuntime() : nullptr) runtime->RequestAbort();
}

// ---- test record ----

void ClientViewController::Record(std::string call) {
    // Calls arrive from more than one thread, zoomToRect being open to any, so the list has the
    // same lock as the geometry.
    std::scoped_lock lock(mLock);
    mCalls.push_back(std::move(call));
}

std::vector<std::string> ClientViewController::TakeCalls() {
    std::scoped_lock lock(mLock);
    std::vector<std::string> calls;
    // Swapping hands over the entries and leaves the list empty in one step under the lock: each
    // entry is given out once, and none is lost between reading and clearing.
    calls.swap(mCalls);
    return calls;
}

}  // namespace Quarn
