/*
 * Keeps a stack of view controllers in step with the platform's screen stack and with the bar and
 * toolbar around it. Pushing, popping and the back button change mControllers first and then
 * refresh the bar from whichever controller is on top. Appear and disappear calls from push and
 * pop are sent only while the whole is presented over a window. Buttons and toolbar items are held
 * by references of the controllers' own, so they outlive their removal from the bar.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/NavigationController.h"

#include <algorithm>

#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Platform/UI/Screens.h"
#include "Platform/UI/Views.h"

namespace Quarn {
namespace {

// Puts a button in a slot that owns one reference. g_object_ref_sink takes over the floating
// reference of a new widget, or adds one to a widget already owned. A null button just empties the
// slot, which is how the destructor uses it.
void Replace(GtkWidget*& slot, GtkWidget* button) {
    if (button == slot) return;
    if (button) g_object_ref_sink(button);
    if (slot) g_object_unref(slot);
    slot = button;
}

}  // namespace

GtkWidget* MakeBarButton(const std::string& text, std::function<void()> clicked, bool suggested) {
    GtkWidget* button = gtk_button_new_with_label(text.c_str());
    Platform::UI::SetAccessibleText(button, text);
    if (suggested) gtk_widget_add_css_class(button, "suggested-action");
    // The function lives on the heap for as long as the signal connection; the destroy notify
    // below deletes it when the button goes.
    auto* held = new std::function<void()>(std::move(clicked));
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
                              // A copy: the call may replace the button and so free the function.
                              auto call = *static_cast<std::function<void()>*>(d);
                              if (call) call();
                          }),
                          held, +[](gpointer d, GClosure*) { delete static_cast<std::function<void()>*>(d); },
                          GConnectFlags(0));
    return button;
}

ViewController::~ViewController() {
    Replace(leftButton, nullptr);
    Replace(rightButton, nullptr);
    for (GtkWidget* item : toolbarItems) g_object_unref(item);
    if (mView) g_object_unref(mView);
}

GtkWidget* ViewController::view() {
    if (!mView) {
        // mView is set before viewDidLoad runs, so an override that asks for view() gets this
        // widget and does not load a second one.
        mView = loadView();
        g_object_ref_sink(mView);
        viewDidLoad();
    }
    return mView;
}

void ViewController::setRightButton(GtkWidget* button) {
    Replace(rightButton, button);
    // A controller lower in the stack only stores its button; the bar picks it up when the screens
    // above are popped.
    if (mNavigation && mNavigation->topViewController() == this) mNavigation->refreshBar();
}

void ViewController::setLeftButton(GtkWidget* button) {
    Replace(leftButton, button);
    if (mNavigation && mNavigation->topViewController() == this) mNavigation->refreshBar();
}

void ViewController::setToolbarItems(std::vector<GtkWidget*> items) {
    // The new items are referenced before the old ones are released, so a widget found in both
    // lists survives the exchange.
    for (GtkWidget* item : items) g_object_ref_sink(item);
    for (GtkWidget* item : toolbarItems) g_object_unref(item);
    toolbarItems = std::move(items);
    if (mNavigation && mNavigation->topViewController() == this) mNavigation->refreshBar();
}

namespace {
std::vector<NavigationController*>& Presented() {
    static std::vector<NavigationController*> list;
    return list;
}
}  // namespace

const std::vector<NavigationController*>& NavigationController::presented() { return Presented(); }

bool NavigationController::isPresentedNow(const NavigationController* controller) {
    const auto& list = Presented();
    // Only addresses are compared and the pointer is not followed, so a caller can ask about a
    // controller that has since freed itself.
    return controller && std::find(list.begin(), list.end(), controller) != list.end();
}

NavigationController* NavigationController::presentOwned(std::shared_ptr<ViewController> root, bool animated) {
    auto* navigation = new NavigationController(std::move(root));
    // Makes dismiss() schedule the deletion, as no caller owns this object.
    navigation->mSelfOwned = true;
    navigation->presentModally(animated);
    if (!navigation->isPresented()) {
        delete navigation;  // nowhere to show it
        return nullptr;
    }
    return navigation;
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root)
    : mStack(std::make_unique<Platform::UI::ScreenStack>()) {
    mRoot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(mRoot);
    gtk_widget_set_name(mRoot, "NavigationController");
    gtk_widget_add_css_class(mRoot, "background");
    gtk_widget_set_hexpand(mRoot, TRUE);
    gtk_widget_set_vexpand(mRoot, TRUE);
    mToolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(mToolbar, "toolbar");
    gtk_widget_set_visible(mToolbar, FALSE);
    gtk_box_append(GTK_BOX(mRoot), mStack->Widget());
    gtk_box_append(GTK_BOX(mRoot), mToolbar);
    // The back button has popped the screen: its controller leaves too.
    mStack->onBack = [this] {
        if (mControllers.size() <= 1) return;
        // This reference keeps the controller alive through viewDidDisappear, since pop_back may
        // drop the last other one.
        std::shared_ptr<ViewController> leaving = mControllers.back();
        mControllers.pop_back();
        leaving->mNavigation = nullptr;
        leaving->viewDidDisappear(true);
        refreshBar();
        mControllers.back()->viewDidAppear(true);
    };
    // Nothing is presented yet, so the root gets no viewDidAppear here; presentModally sends it.
    pushViewController(std::move(root), false);
}

NavigationController::~NavigationController() {
    dismiss();
    // Controllers are shared and may outlive this object, so their pointers back to it are cleared
    // before the list lets go of them.
    for (auto& c : mControllers) c->mNavigation = nullptr;
    mControllers.clear();
    mStack->SetBarStartView(nullptr);
    mStack->SetBarEndView(nullptr);
    g_object_unref(mRoot);
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    if (!controller) return;
    // Taken before the push, while the controller about to be covered is still the top one.
    ViewController* below = topViewController();
    // The controller is linked and on the stack before view() is asked for, because a first use
    // runs viewDidLoad, which may call navigationController() or set a bar button.
    controller->mNavigation = this;
    mControllers.push_back(controller);
    mStack->Push(controller->view(), controller->title(), animated);
    refreshBar();
    if (below && mPresented) below->viewDidDisappear(animated);
    if (mPresented) controller->viewDidAppear(animated);
}

bool NavigationController::popViewController(bool animated) {
    // The root stays: with two controllers the first call removes the upper one and returns true,
    // the next returns false.
    if (mControllers.size() <= 1) return false;
    std::shared_ptr<ViewController> leaving = mControllers.back();
    mControllers.pop_back();
    mStack->Pop(animated);
    // Cleared before the call below, so viewDidDisappear already sees a null
    // navigationController().
    leaving->mNavigation = nullptr;
    if (mPresented) leaving->viewDidDisappear(animated);
    refreshBar();
    if (mPresented) mControllers.back()->viewDidAppear(animated);
    return true;
}

void NavigationController::refreshBar() {
    ViewController* top = topViewController();
    if (!top) return;
    mStack->SetBarStartView(top->leftButton);
    mStack->SetBarEndView(top->rightButton);
    FillToolbar();
}

// Empties the toolbar and fills it from the top controller. Removing an item drops the box's
// reference only; the one taken in setToolbarItems keeps it for the next time its controller is on
// top.
void NavigationController::FillToolbar() {
    while (GtkWidget* child = gtk_widget_get_first_child(mToolbar)) gtk_box_remove(GTK_BOX(mToolbar), child);
    ViewController* top = topViewController();
    if (top)
        for (GtkWidget* item : top->toolbarItems) gtk_box_append(GTK_BOX(mToolbar), item);
    // An empty toolbar stays invisible even when it is not hidden. mToolbarHidden starts true, so
    // items show only after setToolbarHidden(false).
    gtk_widget_set_visible(mToolbar, !mToolbarHidden && top && !top->toolbarItems.empty());
}

void NavigationController::setToolbarHidden(bool hidden) {
    mToolbarHidden = hidden;
    FillToolbar();
}

void NavigationController::presentModally(bool animated) {
    if (mPresented) return;
    Platform::UI::WindowOverlay* overlay = InputAlertView::PresentingOverlay();
    // With no overlay to show it on, the controller stays unpresented, which presentOwned detects
    // through isPresented().
    if (!overlay) return;
    mPresented = overlay;
    overlay->Present(mRoot, animated);
    Presented().push_back(this);
    if (ViewController* top = topViewController()) top->viewDidAppear(animated);
}

void NavigationController::dismiss() {
    if (!mPresented) return;
    Platform::UI::WindowOverlay* overlay = mPresented;
    // Cleared first, so a dismiss() called again from one of the steps below returns at once.
    mPresented = nullptr;
    auto& list = Presented();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    overlay->Dismiss(mRoot);
    // Off the stack for good (a list still loading drops what it gets), then told so.
    for (auto& c : mControllers) c->mNavigation = nullptr;
    if (ViewController* top = topViewController()) top->viewDidDisappear(true);
    // The call may come from a button inside this very object, so the deletion waits for the main
    // loop. By then mPresented is null, and the dismiss() in the destructor does nothing.
    if (mSelfOwned) {
        mSelfOwned = false;
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
            delete static_cast<NavigationController*>(d);
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }
}

}  // namespace Quarn
