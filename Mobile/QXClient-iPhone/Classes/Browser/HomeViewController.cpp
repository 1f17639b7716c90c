/*
 * Builds the start screen and carries a chosen file on to the application delegate. didSelectFile
 * closes the browser, disables the whole view and makes this object the file's delegate;
 * cancelledOpenFile enables the view again and clears the spinner. Choosers also enter themselves
 * in a static list, so that a pointer kept during an open can be checked with IsAlive before it is
 * used.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/HomeViewController.h"

#include <algorithm>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/FileAndHostBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/AppMenuController.h"
#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Platform/UI/Texts.h"

namespace Quarn {
namespace {

constexpr int kHelpCommand = 57670;

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

// A function-local static is built on first use, so the list exists before the first chooser
// registers, whatever the order of static initialisation.
std::vector<const OpenFileChooser*>& Choosers() {
    static std::vector<const OpenFileChooser*> list;
    return list;
}

}  // namespace

OpenFileChooser::OpenFileChooser() { Choosers().push_back(this); }
OpenFileChooser::~OpenFileChooser() {
    auto& list = Choosers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}
// Compares addresses and does not look into the chooser, so it can be asked about one that has
// been destroyed.
bool OpenFileChooser::IsAlive(const OpenFileChooser* chooser) {
    const auto& list = Choosers();
    return std::find(list.begin(), list.end(), chooser) != list.end();
}

HomeViewController::HomeViewController() {
    mView = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A new GTK widget has a floating reference. Sinking it makes this object an owner, matched by
    // the unref in the destructor.
    g_object_ref_sink(mView);
    gtk_widget_set_name(mView, "HomeView");
    gtk_widget_add_css_class(mView, "background");
    gtk_widget_set_hexpand(mView, TRUE);
    gtk_widget_set_vexpand(mView, TRUE);
    mRecentFilesList = std::make_shared<RecentFilesList>(true, false);
    mRecentFilesList->delegate = this;
    mRecentFilesList->useButtonFont = true;
    gtk_box_append(GTK_BOX(mView), mRecentFilesList->view());
    mToolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(mToolbar, "toolbar");
    gtk_box_append(GTK_BOX(mToolbar), MakeBarButton(L("HomeFileBrowser"), [this] { showFileBrowser(); }));
    // An empty box that expands pushes the settings and help buttons to the far end.
    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(space, TRUE);
    gtk_box_append(GTK_BOX(mToolbar), space);
    gtk_box_append(GTK_BOX(mToolbar), MakeBarButton(L("MenuSettings"), [] {
        AppMenuController::presentAppMenu(AppMenuController::kSettingsMenu);
    }));
    gtk_box_append(GTK_BOX(mToolbar), MakeBarButton(L("HomeHelp"), [this] { showHelp(); }));
    gtk_box_append(GTK_BOX(mView), mToolbar);
}

HomeViewController::~HomeViewController() {
    if (NavigationController* browser = fileBrowser()) browser->dismiss();
    // The list is held by a shared pointer and may outlive this screen, so its way back is cut.
    mRecentFilesList->delegate = nullptr;
    g_object_unref(mView);
}

NavigationController* HomeViewController::fileBrowser() const {
    // mBrowser is not owned and the browser can close by other means, so the pointer is checked
    // before it is given out.
    return NavigationController::isPresentedNow(mBrowser) ? mBrowser : nullptr;
}

void HomeViewController::didSelectFile(const std::shared_ptr<UniversalPathObject>& file) {
    if (NavigationController* browser = fileBrowser()) browser->dismiss();
    mBrowser = nullptr;
    // Null means cancelled: the browser is gone and the view stays enabled.
    if (!file) return;
    gtk_widget_set_sensitive(mView, FALSE);
    // Set before openFile, so that the request already knows whom to answer.
    file->delegate = this;
    if (gAppDelegate) gAppDelegate->openFile(file);
}

void HomeViewController::cancelledOpenFile() {
    resetActivityIndicator();
    gtk_widget_set_sensitive(mView, TRUE);
}

void HomeViewController::resetActivityIndicator() {
    // A negative index means no row has a spinner, and the reload is saved.
    if (mRecentFilesList->needsActivityIndicator < 0) return;
    mRecentFilesList->needsActivityIndicator = -1;
    mRecentFilesList->reloadData();
}

void HomeViewController::showFileBrowser() {
    if (fileBrowser()) return;
    if (auto browser = FileAndHostBrowser::presentBrowserForParentController(this, ""))
        mBrowser = browser->navigationController();
}

void HomeViewController::showHelp() { DispatchCommand(nullptr, kHelpCommand, nullptr); }

}  // namespace Quarn
