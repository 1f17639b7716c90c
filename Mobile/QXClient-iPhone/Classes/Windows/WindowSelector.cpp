/*
 * Shows the session's windows as a horizontal strip of pages from which one can be brought
 * forward, closed or used as the source of another. Widgets are touched on the main thread and
 * window models on the engine thread, so Refresh copies the window list there and hands it back to
 * Rebuild. Work on a window goes the other way as a posted task that carries only its id. The
 * selector owns itself: Present creates it, and dismissController clears gWindowSelector and
 * deletes it from an idle callback. Tasks that come back late compare gWindowSelector with their
 * own pointer before they touch any member.
 */
#include "Mobile/QXClient-iPhone/Classes/Windows/WindowSelector.h"

#include <algorithm>
#include <cmath>

#include "Mobile/QXClient-iPhone/Classes/App/EngineThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/FileAndHostBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/NavigationController.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Mobile/QXClient-iPhone/Classes/Session/ClientSession.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

// The selector now on screen, or null. It is set at the end of the constructor and cleared as soon
// as dismissal starts, which is earlier than the deletion, so a selector on its way out no longer
// counts as present.
std::atomic<WindowSelector*> gWindowSelector{nullptr};

namespace {

constexpr int kCloseWindowCommand = 57602;
constexpr int kNewWindowCommand = 57648;
constexpr int kCloseAllCommand = 57665;
constexpr int kOpenFileCommand = 57601;
// The pause on the new frontmost window's page before it is brought forward.
constexpr guint kExitDelayMs = 250;

GtkWidget* PageChild(GtkWidget* page, int tag) { return Platform::UI::ChildWithTag(page, tag); }

}  // namespace

namespace SelectorGeometry {

// The threshold depends on the direction of the drag. Going forward, a quarter of a page is
// enough: from page 2, q = 2.25 gives floor(3.0) = 3, while q = 2.2 stays at 2. Going back, any
// fraction counts: q = 1.9 gives 1. The clamp keeps offsets beyond either end on a real page, and
// with no pages the result is 0.
int SnapPage(double offsetX, double pageWidth, int initialPage, int pages) {
    const double q = offsetX / pageWidth;
    int page = q >= initialPage ? int(std::floor(q + 0.75)) : int(std::floor(q));
    return std::clamp(page, 0, std::max(0, pages - 1));
}

// Fades linearly with the distance from the centred page, the same on both sides: 0 gives 1.0, 100
// or -100 gives 0.5, and 200 or more gives 0.
double ButtonAlpha(double distance) { return std::max(200.0 - std::fabs(distance), 0.0) / 200.0; }
// Same fade with a floor, so pictures of far pages stay faintly visible: 100 gives 0.5, while 180
// would give 0.1 and is raised to 0.25.
double PictureAlpha(double distance) { return std::max(ButtonAlpha(distance), 0.25); }

}  // namespace SelectorGeometry

WindowSelector::WindowSelector() {
    mView = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    // Takes over the floating reference, so the view outlives its removal from the overlay and
    // lasts until the destructor releases it.
    g_object_ref_sink(mView);
    gtk_widget_set_name(mView, "WindowSelector");
    gtk_widget_add_css_class(mView, "qx-browse-bar");
    gtk_widget_set_hexpand(mView, TRUE);
    gtk_widget_set_vexpand(mView, TRUE);
    mTitle = gtk_label_new("");
    gtk_widget_set_name(mTitle, "windowTitle");
    gtk_widget_set_margin_top(mTitle, 12);
    mSubtitle = gtk_label_new("");
    gtk_widget_set_name(mSubtitle, "windowSubtitle");
    gtk_box_append(GTK_BOX(mView), mTitle);
    gtk_box_append(GTK_BOX(mView), mSubtitle);

    mStrip = gtk_scrolled_window_new();
    Platform::UI::SetTag(mStrip, kStripTag);
    // The external policy shows no scrollbar but leaves the strip scrollable through its
    // adjustment, which is how the drag and setCurrentPage move it.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(mStrip), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    gtk_widget_set_vexpand(mStrip, TRUE);
    mFixed = gtk_fixed_new();
    // GtkFixed cannot scroll by itself, so the scrolled window wraps it in a GtkViewport, and that
    // wrapper is what get_child returns below.
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(mStrip), mFixed);
    // The strip moves only by the user and the pages, never to show a focused button.
    if (GtkWidget* viewport = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(mStrip)); GTK_IS_VIEWPORT(viewport))
        gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), FALSE);
    gtk_box_append(GTK_BOX(mView), mStrip);
    g_signal_connect(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mStrip)), "value-changed",
                     G_CALLBACK(+[](GtkAdjustment*, gpointer self) {
                         auto* me = static_cast<WindowSelector*>(self);
                         // setCurrentPage and showNewWindowAnimationAndExit move the adjustment
                         // themselves and do their own updates afterwards. Without this check
                         // their change would come back here and overwrite mCurrentPage.
                         if (me->mSetting) return;
                         // Rounds to the nearest page while the strip moves: 1.4 pages gives 1 and
                         // 1.6 gives 2. This differs from SnapPage, which decides only once the
                         // drag ends.
                         const int page = int(std::floor(me->StripOffset() / kPageWidth + 0.5));
                         me->mCurrentPage = std::clamp(page, 0, std::max(0, int(me->mWindows.size()) - 1));
                         me->loadVisiblePages();
                         me->setTitleForPage();
                     }),
                     this);
    // A drag of the strip settles on a page when it is let go.
    GtkGesture* drag = gtk_gesture_drag_new();
    // In the capture phase the gesture sees the press before the buttons inside the pages do, so a
    // drag can start on top of a picture.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
    g_signal_connect(drag, "drag-begin", G_CALLBACK(+[](GtkGestureDrag*, double, double, gpointer self) {
                         auto* me = static_cast<WindowSelector*>(self);
                         // Kept apart from mCurrentPage, which the value-changed handler keeps
                         // changing as the strip passes over pages during the drag.
                         me->mInitialPageOnDrag = me->mCurrentPage;
                     }),
                     this);
    g_signal_connect(drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag* gesture, double dx, double, gpointer self) {
                         auto* me = static_cast<WindowSelector*>(self);
                         // Up to 8 pixels the movement is still a tap and the button below may get
                         // its click. Beyond that the sequence is claimed, which takes it away
                         // from the button.
                         if (std::fabs(dx) < 8) return;
                         gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                         GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(me->mStrip));
                         // dx is the total since the press, so the offset is worked out from the
                         // starting page and not added to the last one. Dragging left makes dx
                         // negative: -50 from page 2 gives 2 * kPageWidth + 50.
                         gtk_adjustment_set_value(h, me->mInitialPageOnDrag * kPageWidth - dx);
                     }),
                     this);
    g_signal_connect(drag, "drag-end", G_CALLBACK(+[](GtkGestureDrag*, double dx, double, gpointer self) {
                         if (std::fabs(dx) >= 8) static_cast<WindowSelector*>(self)->snapToPosition();
                     }),
                     this);
    gtk_widget_add_controller(mStrip, GTK_EVENT_CONTROLLER(drag));

    mPageControl = gtk_label_new("");
    gtk_widget_set_name(mPageControl, "pageControl");
    gtk_box_append(GTK_BOX(mView), mPageControl);

    Platform::UI::Toolbar toolbar;
    GtkWidget* bar = toolbar.Widget();
    // This extra reference holds the bar while it is filled and is given back once mView has it as
    // a child.
    g_object_ref(bar);
    GtkWidget* files = Platform::UI::MakeButton("Files", kFilesTag, [this] { openFileBrowser(); },
                                                "document-open-symbolic");
    // Asked once, here, without a window; the button's state is not updated later.
    gtk_widget_set_sensitive(files, IsCommandEnabled(nullptr, kOpenFileCommand));
    toolbar.AddItem(files);
    toolbar.AddFlexibleSpace();
    toolbar.AddItem(Platform::UI::MakeButton("Close All", 0, [this] { closeAll(); }));
    // Passing the current page makes selectWindow take its choosing branch, where another page
    // number would only scroll.
    toolbar.AddItem(Platform::UI::MakeButton(Platform::UI::LocalizedString("Done"), 0, [this] { selectWindow(mCurrentPage); }));
    gtk_box_append(GTK_BOX(mView), bar);
    g_object_unref(bar);
    // Last step of construction: from here on Present refuses a second selector and returning
    // tasks recognise this one.
    gWindowSelector.store(this);
}

WindowSelector::~WindowSelector() {
    // The comparison matters because deletion comes after dismissal: another selector may have
    // been presented in between, and its pointer must stay.
    if (gWindowSelector.load() == this) gWindowSelector.store(nullptr);
    if (mExitSource) g_source_remove(mExitSource);
    dismissFileBrowser();
    g_object_unref(mView);
}

// Does nothing when there is no overlay or a selector is already up. The new object is not kept
// here, since dismissController arranges its deletion. The page -1 asks for the top window's page.
void WindowSelector::Present() {
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->overlay() || gWindowSelector.load()) return;
    auto* selector = new WindowSelector();
    app->overlay()->Present(selector->mView);
    selector->Refresh(-1);
}

void WindowSelector::dismissController() {
    // Once: a late answer or the pending zoom may ask again before the selector is freed.
    if (mLeaving) return;
    mLeaving = true;
    // Cleared before the rest, so tasks still on their way from the engine thread find that this
    // selector is no longer current and stop.
    if (gWindowSelector.load() == this) gWindowSelector.store(nullptr);
    // A pending exit timer holds a raw pointer to this object and must not outlive it.
    if (mExitSource) g_source_remove(mExitSource);
    mExitSource = 0;
    gtk_widget_set_can_target(mView, FALSE);
    dismissFileBrowser();
    QXClientAppDelegate* app = gAppDelegate;
    if (app && app->overlay()) app->overlay()->Dismiss(mView);
    // Destroyed on the main thread, once the handler that asked has returned.
    g_idle_add(+[](gpointer self) -> gboolean {
        delete static_cast<WindowSelector*>(self);
        return G_SOURCE_REMOVE;
    }, this);
}

// Reads the window list anew and rebuilds the strip at the given page; a negative page means the
// top window's. It returns before the list is read, so callers must not expect mWindows to have
// changed yet.
void WindowSelector::Refresh(int page) {
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->engineThread()) return;
    // The selector's pointer is only passed through the engine thread. No member is used there,
    // and the main thread checks it against gWindowSelector first.
    app->engineThread()->Post([this, app, page] {
        std::vector<WindowInfo> windows;
        if (ClientSession* session = app->clientSession())
            for (size_t i = 0; i < session->GetWindowCount(); ++i) {
                QXWindowModel* window = session->GetWindowByIndex(i);
                // Skipped entries make positions in this list differ from the session's own
                // indexes, which is one reason later work finds windows by id.
                if (!window) continue;
                WindowInfo info;
                info.id = int(window->GetWindowID());
                info.name = StringWithUnistring(window->GetWindowName());
                info.layout = StringWithUnistring(window->GetLayout().GetName());
                // Command states are sampled here with the rest, so the main thread can decide
                // from the copy without asking the window model.
                info.canClose = IsCommandEnabled(window, kCloseWindowCommand);
                info.canOpenAnother = IsCommandEnabled(window, kNewWindowCommand);
                info.closeOverridden = IsCommandOverridden(window, kCloseWindowCommand);
                info.newOverridden = IsCommandOverridden(window, kNewWindowCommand);
                windows.push_back(std::move(info));
            }
        PerformOnMainThread([this, windows, page] {
            if (gWindowSelector.load() == this) Rebuild(windows, page);
        }, false);
    });
}

// Replaces every page with a new one for the given list, then restores the position and, if an
// exit was requested, starts the timer that completes it.
void WindowSelector::Rebuild(std::vector<WindowInfo> windows, int page) {
    mWindows = std::move(windows);
    const int count = int(mWindows.size());
    // An empty list, whether the last window was closed or there is no session, leaves nothing to
    // choose, so the selector goes away.
    if (count == 0) {
        dismissController();
        return;
    }
    for (GtkWidget* view : mPages) gtk_fixed_remove(GTK_FIXED(mFixed), view);
    mPages.clear();
    // The view has no width until its first layout, so 320 serves as the least value.
    // setCurrentPage uses the same formula, and the two must agree or pages would stop off centre.
    const double width = std::max(320, gtk_widget_get_width(mView));
    const double left = (width - kPageWidth) / 2;
    for (int p = 0; p < count; ++p) {
        // A page number must not be used directly as an index into mWindows; each lookup goes
        // through this mapping with the current count.
        const WindowInfo& info = mWindows[size_t(SelectorGeometry::WindowIndexForPage(p, count))];
        GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_widget_set_name(view, "PageView");
        GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // This button and the next act on mCurrentPage, while the picture's handler carries its
        // own page number.
        GtkWidget* close = Platform::UI::MakeButton("Close " + info.name, kCloseTag, [this] { closeWindow(); },
                                                    "window-close-symbolic");
        GtkWidget* another = Platform::UI::MakeButton("New window like " + info.name, kNewWindowTag,
                                                      [this] { newWindow(); }, "list-add-symbolic");
        gtk_widget_set_hexpand(close, TRUE);
        gtk_widget_set_halign(close, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(buttons), close);
        gtk_box_append(GTK_BOX(buttons), another);
        gtk_widget_set_visible(another, info.canOpenAnother);
        gtk_box_append(GTK_BOX(view), buttons);
        GtkWidget* picture = Platform::UI::MakeButton(info.name, kPictureTag, [this, p] { selectWindow(p); });
        gtk_widget_set_size_request(picture, int(kPictureWidth), int(kPictureHeight));
        gtk_box_append(GTK_BOX(view), picture);
        // Puts the centre of page p at width / 2 + p * kPageWidth, so a scroll offset of p *
        // kPageWidth shows it in the middle of the view.
        gtk_fixed_put(GTK_FIXED(mFixed), view, left + p * kPageWidth + (kPageWidth - kPictureWidth) / 2, 8);
        mPages.push_back(view);
    }
    // One view width plus one page width for each further page. With 3 windows the largest offset
    // is 2 * kPageWidth, exactly the position of the last page.
    gtk_widget_set_size_request(mFixed, int(width + (count - 1) * kPageWidth), -1);
    setCurrentPage(page < 0 ? SelectorGeometry::TopWindowPageIndex(count, false) : page, false);
    if (!mExitOnRebuild) return;
    // Reset at once, so one exit request is used by one rebuild only.
    mExitOnRebuild = false;
    setWindowButtonsHidden(true, mCurrentPage);
    if (mExitSource) g_source_remove(mExitSource);
    mExitSource = g_timeout_add(kExitDelayMs, +[](gpointer self) -> gboolean {
        auto* me = static_cast<WindowSelector*>(self);
        // Cleared before selectWindow, because that leads to dismissController, which would
        // otherwise remove the source that is running now. The object is still alive on return, as
        // its deletion waits for an idle callback.
        me->mExitSource = 0;
        me->selectWindow(me->mCurrentPage);
        return G_SOURCE_REMOVE;
    }, this);
}

double WindowSelector::StripOffset() const {
    return gtk_adjustment_get_value(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mStrip)));
}

// Moves the strip to a page and refreshes fades and title. The unnamed flag has no effect: the
// strip jumps in both cases.
void WindowSelector::setCurrentPage(int page, bool) {
    const int count = int(mWindows.size());
    // Covers a list that got shorter: closing the last of 3 windows asks for page 2 again and gets
    // page 1. An empty list gives -1 and changes nothing.
    page = std::min(page, count - 1);
    if (page < 0) return;
    mCurrentPage = page;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mStrip));
    const double width = std::max(320, gtk_widget_get_width(mView));
    mSetting = true;
    // The upper bound goes first, since the adjustment clamps its value to it. The new size
    // request takes effect only at the next layout, so after pages were added the old bound could
    // cut the offset short.
    gtk_adjustment_set_upper(h, width + (count - 1) * kPageWidth);
    gtk_adjustment_set_value(h, page * kPageWidth);
    mSetting = false;
    loadVisiblePages();
    setTitleForPage();
}

// Sets the opacity of each page's buttons and picture from its distance to the current offset; it
// needs to run after any move of the strip that the signal handler skips.
void WindowSelector::loadVisiblePages() {
    const double offset = StripOffset();
    for (size_t p = 0; p < mPages.size(); ++p) {
        const double distance = p * kPageWidth - offset;
        for (int tag : {kCloseTag, kNewWindowTag})
            if (GtkWidget* button = Platform::UI::ViewWithTag(mPages[p], tag))
                gtk_widget_set_opacity(button, SelectorGeometry::ButtonAlpha(distance));
        if (GtkWidget* picture = PageChild(mPages[p], kPictureTag))
            gtk_widget_set_opacity(picture, SelectorGeometry::PictureAlpha(distance));
    }
}

void WindowSelector::setTitleForPage() {
    const int count = int(mWindows.size());
    std::string dots;
    // One mark for each page, the current one filled: page 1 of 3 gives ○●○.
    for (int p = 0; p < count; ++p) dots += p == mCurrentPage ? "●" : "○";
    gtk_label_set_text(GTK_LABEL(mPageControl), dots.c_str());
    if (mCurrentPage < 0 || mCurrentPage >= count) return;
    const WindowInfo& info = mWindows[size_t(SelectorGeometry::WindowIndexForPage(mCurrentPage, count))];
    gtk_label_set_text(GTK_LABEL(mTitle), info.name.c_str());
    gtk_label_set_text(GTK_LABEL(mSubtitle), info.layout.c_str());
}

// Passes the page where the drag began, not the current one, because SnapPage needs it to tell
// forward from back.
void WindowSelector::snapToPosition() {
    setCurrentPage(SelectorGeometry::SnapPage(StripOffset(), kPageWidth, mInitialPageOnDrag, int(mWindows.size())),
                   true);
}

void WindowSelector::selectWindow(int page) {
    const int count = int(mWindows.size());
    // Tapping a page at the side only brings it to the middle; a second tap, now on the current
    // page, chooses it.
    if (page != mCurrentPage) {
        setCurrentPage(page, true);
        return;
    }
    // Reached, for example, when Done is pressed before the first list has arrived: there is no
    // window to show, so the selector just closes.
    if (page < 0 || page >= count) {
        dismissController();
        return;
    }
    // The id is copied because the selector may be deleted before the task runs. The window is
    // looked up again there, and one that has gone in the meantime is skipped.
    const int id = mWindows[size_t(SelectorGeometry::WindowIndexForPage(page, count))].id;
    QXClientAppDelegate* app = gAppDelegate;
    if (app && app->engineThread())
        app->engineThread()->Post([app, id] {
            if (ClientSession* session = app->clientSession())
                if (QXWindowModel* window = session->FindWindowByID(id)) window->ShowWindow();
        });
    dismissController();
}

void WindowSelector::closeWindow() {
    const int count = int(mWindows.size());
    if (mCurrentPage < 0 || mCurrentPage >= count) {
        dismissController();
        return;
    }
    const WindowInfo& info = mWindows[size_t(SelectorGeometry::WindowIndexForPage(mCurrentPage, count))];
    const int id = info.id;
    QXClientAppDelegate* app = gAppDelegate;
    // An overridden command is left to the window's own handling, with the selector dismissed, so
    // the list is not refreshed in this case.
    if (info.closeOverridden) {
        DispatchOverridden(id, kCloseWindowCommand);
        return;
    }
    // Blocks input until the fresh list is requested, so a second tap cannot close another window
    // in the meantime.
    gtk_widget_set_can_target(mView, FALSE);
    if (!app) return;
    app->closeWindow(id);
    // The list again after the close, the same page index (the pages after it close up).
    const int page = mCurrentPage;
    app->engineThread()->Post([this, page] {
        PerformOnMainThread([this, page] {
            // The selector may have been dismissed during the trip through the engine thread;
            // nothing of it may be touched then.
            if (gWindowSelector.load() != this) return;
            gtk_widget_set_can_target(mView, TRUE);
            Refresh(page);
        }, false);
    });
}

void WindowSelector::DispatchOverridden(int id, int command) {
    // The selector goes first, and the task below therefore captures plain values and not this
    // object.
    dismissController();
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->engineThread()) return;
    app->engineThread()->Post([app, id, command] {
        ClientSession* session = app->clientSession();
        if (QXWindowModel* window = session ? session->FindWindowByID(id) : nullptr)
            DispatchCommand(window, command, nullptr);
    });
}

void WindowSelector::newWindow() {
    const int count = int(mWindows.size());
    if (mCurrentPage < 0 || mCurrentPage >= count) {
        dismissController();
        return;
    }
    const WindowInfo& info = mWindows[size_t(SelectorGeometry::WindowIndexForPage(mCurrentPage, count))];
    const int id = info.id;
    if (info.newOverridden) {
        DispatchOverridden(id, kNewWindowCommand);
        return;
    }
    gtk_widget_set_can_target(mView, FALSE);
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->engineThread()) return;
    app->engineThread()->Post([this, app, id] {
        ClientSession* session = app->clientSession();
        QXWindowModel* source = session ? session->FindWindowByID(id) : nullptr;
        if (source)
            if (QXWindowModel* made =
                    session->OpenWindow(source->GetFileUser(), source, nullptr, nullptr, false, true, nullptr))
                LoadCustomMenuCommands(made);
        // Sent back even when no window was made, so that input returns in either case. The page
        // -1 moves to the top window's page instead of staying at the source.
        PerformOnMainThread([this] {
            if (gWindowSelector.load() != this) return;
            gtk_widget_set_can_target(mView, TRUE);
            Refresh(-1);
        }, false);
    });
}

NavigationController* WindowSelector::fileBrowser() const {
    // The stored pointer may belong to a browser that has since closed, so it is handed out only
    // while isPresentedNow confirms it.
    return NavigationController::isPresentedNow(mBrowser) ? mBrowser : nullptr;
}

void WindowSelector::dismissFileBrowser() {
    if (NavigationController* browser = fileBrowser()) browser->dismiss();
    mBrowser = nullptr;
}

void WindowSelector::setWindowButtonsHidden(bool hidden, int page) {
    if (page < 0 || size_t(page) >= mPages.size()) return;
    const int count = int(mWindows.size());
    const WindowInfo& info = mWindows[size_t(SelectorGeometry::WindowIndexForPage(page, count))];
    if (GtkWidget* close = Platform::UI::ViewWithTag(mPages[size_t(page)], kCloseTag))
        gtk_widget_set_visible(close, !hidden);
    // Showing the buttons again must not reveal this one on a window that does not allow another,
    // hence the second condition.
    if (GtkWidget* another = Platform::UI::ViewWithTag(mPages[size_t(page)], kNewWindowTag))
        gtk_widget_set_visible(another, !hidden && info.canOpenAnother);
}

void WindowSelector::openFileBrowser() {
    // Allows one browser at a time, and none from a selector that is already leaving.
    if (fileBrowser() || gWindowSelector.load() != this) return;
    if (auto browser = FileAndHostBrowser::presentBrowserForParentController(this, ""))
        mBrowser = browser->navigationController();
}

void WindowSelector::didSelectFile(const std::shared_ptr<UniversalPathObject>& file) {
    // Comes before the null check, so the browser closes even when no file is passed.
    dismissFileBrowser();
    if (!file) return;
    QXClientAppDelegate* app = gAppDelegate;
    if (!app) return;
    // Input stays off while the file is opened; cancelledOpenFile gives it back if the open is
    // abandoned.
    gtk_widget_set_can_target(mView, FALSE);
    file->delegate = this;
    app->openFile(file);
}

void WindowSelector::cancelledOpenFile() {
    // A selector that is being dismissed has turned its input off for good, so only the current
    // one gets it back.
    if (gWindowSelector.load() == this) gtk_widget_set_can_target(mView, TRUE);
}

void WindowSelector::showNewWindowAnimationAndExit() {
    gtk_widget_set_can_target(mView, FALSE);
    dismissFileBrowser();
    setWindowButtonsHidden(true, mCurrentPage);
    if (gAppDelegate) gAppDelegate->Log("selector shows a new window");
    // Room for one more page at the end of the strip, and the strip moved to it: the new
    // window's page is to come there.
    const int pages = int(mWindows.size()) + 1;
    const double width = std::max(320, gtk_widget_get_width(mView));
    // With 3 windows this makes room for 4 pages and moves the strip to 3 * kPageWidth, though
    // mWindows and mPages still hold 3 until the rebuild.
    gtk_widget_set_size_request(mFixed, int(width + (pages - 1) * kPageWidth), -1);
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mStrip));
    // Without the flag the handler would clamp the new position to the old list and change the
    // current page and title.
    mSetting = true;
    gtk_adjustment_set_upper(h, width + (pages - 1) * kPageWidth);
    gtk_adjustment_set_value(h, (pages - 1) * kPageWidth);
    mSetting = false;
    loadVisiblePages();
    showNewWindowStage2();
}

void WindowSelector::selectTopWindowAndExit() {
    gtk_widget_set_can_target(mView, FALSE);
    dismissFileBrowser();
    if (gAppDelegate) gAppDelegate->Log("selector brings the top window forward");
    loadVisiblePages();
    showNewWindowStage2();
}

void WindowSelector::showNewWindowStage2() {
    QXClientAppDelegate* app = gAppDelegate;
    if (!app || !app->engineThread()) return dismissController();
    // The task does no work itself. It passes through the engine thread before stage 4 continues
    // on the main thread, and the selector is checked again there.
    app->engineThread()->Post([this] {
        PerformOnMainThread([this] {
            if (gWindowSelector.load() == this) showNewWindowStage4();
        }, false);
    });
}

void WindowSelector::showNewWindowStage4() {
    // Must be set before the refresh, as the Rebuild that follows reads it to start the exit
    // timer.
    mExitOnRebuild = true;
    Refresh(-1);
}

void WindowSelector::closeAll() {
    QXClientAppDelegate* app = gAppDelegate;
    if (app && app->engineThread())
        app->engineThread()->Post([app] {
            if (ClientSession* session = app->clientSession())
                if (QXWindowModel* front = session->GetWindowCount() ? session->GetWindowByIndex(0) : nullptr)
                    DispatchCommand(front, kCloseAllCommand, nullptr);
        });
    // Leaves without waiting for the command, whose task uses only the app pointer.
    dismissController();
}

}  // namespace Quarn
