/*
 * Lists a host's files by making the network request on a detached thread and posting the finished
 * rows to the main thread. The first appearance starts a load, and saving an edited host starts
 * another. getFileList asks without an account, then with a login if the host demands one.
 * mCancelled is checked between these steps, so that a result for a closed list is dropped, while
 * gLoads counts the running threads for FinishLoads. The second screen turns typed text into a
 * path and sends it to the same kind of delegate.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/HostFileListBrowser.h"

#include <condition_variable>
#include <thread>

#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/RCGetFileList.h"
#include "HBAM/Network/RCNetAddress.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/HostDetailViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/AuthenticationController.h"
#include "Platform/UI/Texts.h"
#include "Platform/UI/Views.h"

namespace Quarn {
namespace {

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

// The loads running now, so that the engine is not stopped under one.
std::mutex gLoadsLock;
std::condition_variable gLoadsDone;
// Read and changed only while gLoadsLock is held.
int gLoads = 0;

}  // namespace

// The title is the name, else the address, else empty for a null host. It is worked out before the
// host is moved into the member, as the base class is initialised first.
HostFileListBrowser::HostFileListBrowser(std::shared_ptr<SavedHost> host, bool overrideDefault)
    : FileListViewController(host && !host->name.empty() ? host->name : host ? host->address : ""),
      savedHostDescription(std::move(host)) {
    mOverrideDefaultAuthentication.store(overrideDefault);
}

HostFileListBrowser::HostFileListBrowser(const HostService& service, bool overrideDefault)
    : FileListViewController(service.name), providedHostService(service) {
    mOverrideDefaultAuthentication.store(overrideDefault);
}

HostFileListBrowser::~HostFileListBrowser() {
    // The editor has this list as its delegate without owning it, so it must not stay on screen
    // after the list is gone.
    if (NavigationController::isPresentedNow(mEditor)) mEditor->dismiss();
}

std::string HostFileListBrowser::resolvedHostAddress() const {
    // The load thread writes the address and the main thread reads it, so both sides lock and the
    // reader gets a copy.
    std::lock_guard<std::mutex> hold(mLock);
    return mResolvedHostAddress;
}

void HostFileListBrowser::setResolvedHostAddress(const std::string& address) {
    std::lock_guard<std::mutex> hold(mLock);
    mResolvedHostAddress = address;
}

void HostFileListBrowser::viewDidAppear(bool animated) {
    setupToolbarForEditHost(savedHostDescription != nullptr);
    if (NavigationController* navigation = navigationController()) navigation->setToolbarHidden(false);
    (void)animated;
    // The view appears again when a screen pushed over it is popped; the flag keeps that from
    // starting another load.
    if (!mViewAppearedBefore) {
        mViewAppearedBefore = true;
        loadFileList();
    }
}

// Cancels only when the list no longer has a navigation controller, so being covered by the
// open-by-name screen does not drop a running load.
void HostFileListBrowser::viewDidDisappear(bool) { mCancelled.store(navigationController() == nullptr); }

void HostFileListBrowser::loadFileList() {
    std::string host = savedHostDescription ? savedHostDescription->address : "";
    // A saved host's address wins; the found service's address is used when there is none or it is
    // empty.
    if (host.empty() && providedHostService) host = providedHostService->address;
    {
        std::lock_guard<std::mutex> hold(gLoadsLock);
        // Counted before the thread starts. Counting inside the thread would let FinishLoads see
        // zero while a load was about to begin.
        ++gLoads;
    }
    // The thread holds the list alive for the whole load and works on its own copy of the address,
    // so an edit meanwhile does not change the string under it.
    auto self = std::static_pointer_cast<HostFileListBrowser>(shared_from_this());
    std::thread([self, host]() mutable {
        self->getFileList(host);
        // The list's views go on the main thread, should this be the last hold on it.
        PerformOnMainThread([held = std::move(self)] {}, false);
        // Counted down last, so a count of zero means that no thread is still inside getFileList.
        std::lock_guard<std::mutex> hold(gLoadsLock);
        --gLoads;
        gLoadsDone.notify_all();
    }).detach();
}

void HostFileListBrowser::FinishLoads() {
    std::unique_lock<std::mutex> hold(gLoadsLock);
    while (gLoads > 0) {
        // A load may be waiting for a login form, which the main loop shows and answers.
        hold.unlock();
        // Only the main thread runs the main loop here; a caller on another thread just waits.
        if (IsMainThread()) g_main_context_iteration(nullptr, FALSE);
        hold.lock();
        // The wait is limited to 10 ms so that the loop gets back to handling events. Waiting for
        // the signal alone could hang: the load would wait for a form that the blocked main loop
        // cannot show.
        gLoadsDone.wait_for(hold, std::chrono::milliseconds(10));
    }
}

void HostFileListBrowser::getFileList(const std::string& host) {
    // The rows are built here and handed to the main thread whole.
    std::vector<FileBrowserData> rows{FileBrowserData(FileBrowserData::kOpenByName)};
    RCNetAddress address;
    address.SetAddress(GetUnistringValue(host));
    const unistring extension = DBPrivilegeExtensions::kBuiltInExtensions[DBPrivilegeExtensions::kApplication];
    std::vector<UniversalPath> list;
    // Starts as an error, so a load cancelled before the request is not taken for a success with
    // an empty list.
    DBError error(1);
    if (!mCancelled.load()) error = RCGetFileList::GetRemoteFileList(address, extension, nullptr, &list, nullptr, nullptr);
    // Stored whatever the result, so that the open-by-name screen has its default host even when
    // listing failed.
    setResolvedHostAddress(host);
    if (int(error) == RCGetFileList::kCredentialsRequired && !mCancelled.load()) {
        UniversalPath hostPath;
        MakePathFromNetAddress(hostPath, address, 0, unistring());
        const std::string service = StringWithUnistring(hostPath.GetUserEntryFormat());
        const std::string guest = StringWithUnistring(DBUserAccount::sGuestAccountName);
        AuthenticationController login(kLoginTitleConnect, title(), guest, guest, service);
        // The saved login is tried first and the form appears only if there is none. With the
        // override set, the first test fails and the keychain is skipped, so the user is asked
        // straight away.
        const bool got = (!mOverrideDefaultAuthentication.load() && login.retrieveFromKeychain()) || login.promptUser();
        if (got) {
            DBAuthenticationInfo info;
            info.SetToUserNamePassword(GetUnistringValue(login.accountName), GetUnistringValue(login.password));
            info.SetPrivilegeExtension(extension);
            // Keeps anything the first request may have left out of the second result.
            list.clear();
            error = RCGetFileList::GetRemoteFileList(address, extension, &info, &list, nullptr, nullptr);
        } else {
            error = DBError(1);
        }
        // The override is good for one login; a later load of this list may use the keychain
        // again.
        mOverrideDefaultAuthentication.store(false);
    }
    // After an error no file rows are added, but the open-by-name row is already in place, so the
    // list still loads with that row and the no-files footer.
    if (error == 0 && !mCancelled.load()) {
        // Each file is opened on the host the list came from, whatever host its path names.
        UniversalPath hostPath;
        MakePathFromNetAddress(hostPath, address, 0, unistring());
        const unistring hostElement = hostPath.GetPathElement(1);
        for (UniversalPath path : list) {
            // Element 1 is the host. A path with fewer than two elements has no such place and is
            // left as it is.
            if (path.CountPathElements() >= 2) path.SetPathElement(1, hostElement);
            rows.emplace_back(FileBrowserData::kFile, path);
        }
    }
    if (mCancelled.load()) return;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Sharing the vector lets the closure be copied without copying the rows.
    auto shared = std::make_shared<std::vector<FileBrowserData>>(std::move(rows));
    PerformOnMainThread([weak, shared] {
        auto self = std::static_pointer_cast<HostFileListBrowser>(weak.lock());
        // Checked again on the main thread, since the list may be closed or destroyed between
        // posting and running.
        if (!self || self->mCancelled.load()) return;
        self->fileDataArray = std::move(*shared);
        // Set before the reload, because numberOfRows answers 0 until the flag is true.
        self->fileListLoaded = true;
        self->reloadTableData();
    }, false);
}

void HostFileListBrowser::reloadTableData() {
    if (!mCancelled.load()) reloadData();
}

void HostFileListBrowser::createFileDataArray() {
    FileListViewController::createFileDataArray();
    fileDataArray.emplace_back(FileBrowserData::kOpenByName);
}

void HostFileListBrowser::didSelectRow(size_t section, size_t row, bool heldDown) {
    // Handled here because the base class ignores rows that are not files. getFileList stores the
    // resolved address before it posts the rows, so it is there by the time this row can be
    // tapped.
    if (row < fileDataArray.size() && fileDataArray[row].type == FileBrowserData::kOpenByName) {
        if (NavigationController* navigation = navigationController())
            navigation->pushViewController(std::make_shared<OpenHiddenFileController>(delegate, resolvedHostAddress()),
                                           true);
        return;
    }
    FileListViewController::didSelectRow(section, row, heldDown);
}

std::string HostFileListBrowser::footerText(size_t section) {
    // Comes before the base text, so without a network neither the waiting nor the no-files text
    // is shown.
    if (!IsInternetAvailable()) return L("ErrorNetworkUnavailable");
    return FileListViewController::footerText(section);
}

void HostFileListBrowser::setupToolbarForEditHost(bool edit) {
    setToolbarItems({MakeBarButton(L(edit ? "BrowserEditHost" : "BrowserAddFavoriteHost"), [this] { addEditHost(); })});
}

void HostFileListBrowser::addEditHost() {
    auto editor = HostDetailViewController::presentForParentController(savedHostDescription, this);
    if (!editor) return;
    // Remembered so that the destructor can close an editor that is still open.
    mEditor = editor->navigationController();
    // A host found on the network but not yet saved fills in the empty form. The view is asked for
    // first, since the fields do not exist until it is built.
    if (!savedHostDescription && providedHostService) {
        editor->view();
        gtk_editable_set_text(GTK_EDITABLE(editor->hostAddressField()), providedHostService->address.c_str());
        gtk_editable_set_text(GTK_EDITABLE(editor->hostNameField()), providedHostService->name.c_str());
        editor->updateEnabling();
    }
}

void HostFileListBrowser::saveHostDetail(const std::shared_ptr<SavedHost>& host) {
    // Finish dismisses the editor before it calls here, so the pointer is dropped for a cancel as
    // well.
    mEditor = nullptr;
    if (!host) return;
    // Tested before the assignment below: only a host saved for the first time turns the toolbar
    // button from adding to editing.
    if (!savedHostDescription) setupToolbarForEditHost(true);
    savedHostDescription = host;
    providedHostService.reset();
    fileListLoaded = false;
    // Named explicitly to get the base version, which leaves no rows; the override would add the
    // open-by-name row. The new load brings that row back.
    FileListViewController::createFileDataArray();
    reloadData();
    if (savedHostsDelegate) savedHostsDelegate->saveHostDetail(host);
    loadFileList();
}

// ---- opening by name ----

OpenHiddenFileController::OpenHiddenFileController(SelectFileDelegate* delegate, const std::string& defaultHost)
    : ViewController(L("BrowserHiddenFileTitle")), mDelegate(delegate), mDefaultHost(defaultHost) {}

std::string OpenHiddenFileController::PreparePath(const std::string& text, const std::string& defaultHost) {
    std::string path = text;
    // On default host "alpha", "sales" becomes "alpha/sales" and then "qxnet:/alpha/sales".
    // "beta/sales" has a slash, so it skips this step and becomes "qxnet:/beta/sales".
    if (path.find('/') == std::string::npos) path = defaultHost + "/" + path;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (path.rfind("qxnet", 0) != 0) path = "qxnet:/" + path;
    return path;
}

GtkWidget* OpenHiddenFileController::loadView() {
    GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_name(view, "OpenHiddenFile");
    for (auto margin : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_top})
        margin(view, 10);
    GtkWidget* header = gtk_label_new(L("BrowserHiddenFileHeader").c_str());
    gtk_label_set_xalign(GTK_LABEL(header), 0);
    gtk_widget_add_css_class(header, "heading");
    mField = gtk_entry_new();
    Platform::UI::SetAccessibleText(mField, L("BrowserHiddenFileHeader"));
    // Set before the "changed" signal is connected, so the prefilled host does not count as typing
    // and does not enable Open.
    gtk_editable_set_text(GTK_EDITABLE(mField), (mDefaultHost + "/").c_str());
    GtkWidget* footer = gtk_label_new(L("BrowserHiddenFileFooter").c_str());
    gtk_label_set_wrap(GTK_LABEL(footer), TRUE);
    gtk_label_set_xalign(GTK_LABEL(footer), 0);
    gtk_widget_add_css_class(footer, "dim-label");
    gtk_box_append(GTK_BOX(view), header);
    gtk_box_append(GTK_BOX(view), mField);
    gtk_box_append(GTK_BOX(view), footer);
    g_signal_connect_swapped(mField, "changed", G_CALLBACK(+[](OpenHiddenFileController* self) {
                                 self->filePathDidUpdate();
                             }),
                             this);
    // Return opens, and does nothing while the field is empty.
    g_signal_connect_swapped(mField, "activate", G_CALLBACK(+[](OpenHiddenFileController* self) {
                                 if (*gtk_editable_get_text(GTK_EDITABLE(self->mField))) self->open();
                             }),
                             this);
    return view;
}

void OpenHiddenFileController::viewDidLoad() {
    setRightButton(MakeBarButton(L("Open"), [this] { open(); }, true));
    // Disabled until the user types.
    gtk_widget_set_sensitive(rightButton, FALSE);
    gtk_widget_grab_focus(mField);
}

void OpenHiddenFileController::filePathDidUpdate() {
    if (rightButton) gtk_widget_set_sensitive(rightButton, *gtk_editable_get_text(GTK_EDITABLE(mField)) != '\0');
}

void OpenHiddenFileController::open() {
    UniversalPath path;
    path.SetUserEntryFormat(GetUnistringValue(PreparePath(gtk_editable_get_text(GTK_EDITABLE(mField)), mDefaultHost)));
    // Left as constructed: no account is given for a file opened by name.
    DBAuthenticationInfo login;
    auto chosen = std::make_shared<UniversalPathObject>(&path, &login);
    // Telling the delegate is the last step, as it may dismiss the browser and this screen with
    // it.
    if (mDelegate) mDelegate->didSelectFile(chosen);
}

}  // namespace Quarn
