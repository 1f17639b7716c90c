#pragma once
// The screens of the file and host browser: a ViewController owns one view made on first
// use, and a NavigationController shows a stack of them under a bar (the top screen's
// title, a back button below the first, the top screen's own left and right buttons) with
// the top screen's toolbar items below, presented over the application's window.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarn {

namespace Platform::UI {
class ScreenStack;
class WindowOverlay;
}  // namespace Platform::UI

class NavigationController;

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    explicit ViewController(std::string title = "") : mTitle(std::move(title)) {}
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    const std::string& title() const { return mTitle; }
    void setTitle(const std::string& title) { mTitle = title; }
    // Made (and viewDidLoad sent) on first use; owned by the controller.
    GtkWidget* view();
    bool isViewLoaded() const { return mView != nullptr; }

    virtual void viewDidLoad() {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}

    // The stack this controller is on, null once it has left it.
    NavigationController* navigationController() const { return mNavigation; }

    // Buttons the bar shows while this controller is on top (null: none), and the items
    // of the toolbar below it (shown when the navigation controller's toolbar is).
    GtkWidget* leftButton = nullptr;
    GtkWidget* rightButton = nullptr;
    std::vector<GtkWidget*> toolbarItems;
    // Replaces the right button (a new reference is taken; null removes it).
    void setRightButton(GtkWidget* button);
    void setLeftButton(GtkWidget* button);
    void setToolbarItems(std::vector<GtkWidget*> items);

protected:
    virtual GtkWidget* loadView() = 0;

private:
    friend class NavigationController;
    std::string mTitle;
    GtkWidget* mView = nullptr;
    NavigationController* mNavigation = nullptr;
};

class NavigationController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root);
    ~NavigationController();
    NavigationController(const NavigationController&) = delete;
    NavigationController& operator=(const NavigationController&) = delete;

    // The bar, the screens and the toolbar.
    GtkWidget* view() const { return mRoot; }
    void pushViewController(std::shared_ptr<ViewController> controller, bool animated = true);
    // Never the root; false when only the root is left.
    bool popViewController(bool animated = true);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return mControllers; }
    ViewController* topViewController() const { return mControllers.empty() ? nullptr : mControllers.back().get(); }
    // The bar's title, buttons and toolbar again, after the top controller changed them.
    void refreshBar();
    void setToolbarHidden(bool hidden);
    bool isToolbarHidden() const { return mToolbarHidden; }

    // Presents it over the window (the dialogs' overlay) and takes it away; dismissing
    // tells the controllers they disappear and leaves them without a navigation controller.
    void presentModally(bool animated = true);
    void dismiss();
    bool isPresented() const { return mPresented != nullptr; }

    // Every navigation controller presented now, oldest first (the test control's view).
    static const std::vector<NavigationController*>& presented();
    static bool isPresentedNow(const NavigationController* controller);

    // A navigation controller on the root, presented, that frees itself once dismissed
    // (after the event that dismissed it); the caller may keep the pointer while
    // isPresentedNow answers true.
    static NavigationController* presentOwned(std::shared_ptr<ViewController> root, bool animated = true);

private:
    void FillToolbar();
    std::unique_ptr<Platform::UI::ScreenStack> mStack;
    GtkWidget* mRoot;
    GtkWidget* mToolbar;
    bool mToolbarHidden = true;
    std::vector<std::shared_ptr<ViewController>> mControllers;
    Platform::UI::WindowOverlay* mPresented = nullptr;
    bool mSelfOwned = false;
};

// A button of a bar: its text as its accessible name; clicked calls the function.
GtkWidget* MakeBarButton(const std::string& text, std::function<void()> clicked, bool suggested = false);

}  // namespace Quarn
