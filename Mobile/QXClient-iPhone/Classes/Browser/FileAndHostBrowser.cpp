/*
 * Fills a two-section table, fixed sources above and saved hosts below, and pushes the list that
 * belongs to the tapped row. The pushed lists get the browser's own SelectFileDelegate, so a pick
 * goes straight to whoever opened the browser, and a null file means cancelled. For a waiting
 * thread that delegate is a SpecifyFileAgent on its stack, which stores the pick, closes the
 * browser and ends the wait. Saved hosts are loaded from the user defaults at construction and
 * written back after each saved edit or deletion.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/FileAndHostBrowser.h"

#include <algorithm>

#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/UIThreadRunner.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/HostDetailViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/LocalFileListBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/RecentFilesList.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Texts.h"

namespace Quarn {
namespace {

using Platform::Settings::DefaultsValue;
using Platform::Settings::UserDefaults;

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

// A missing key and a value that is not a string both give an empty string, so callers need no
// check of their own.
std::string TextOf(const DefaultsValue::Dictionary& d, const char* key) {
    auto it = d.find(key);
    const std::string* s = it == d.end() ? nullptr : it->second.Get<std::string>();
    return s ? *s : "";
}

// One choice asked for by the engine thread: the browser it shows and what the user picked.
class SpecifyFileAgent : public SelectFileDelegate {
public:
    // The order matters: the choice is stored and the browser dismissed before the wait ends,
    // because the waiting thread then goes on to read filePath. The navigation controller is
    // reached through the browser, so the agent's reference is dropped only after the dismissal.
    void didSelectFile(const std::shared_ptr<UniversalPathObject>& file) override {
        filePath = file;
        if (browser) {
            if (NavigationController* navigation = browser->navigationController()) navigation->dismiss();
            browser.reset();
        }
        // The runner is null until the browser is up and again once the wait is over, so a choice
        // at those times is stored without ending a wait.
        if (runner) runner->EndCallSynchronization();
    }
    std::shared_ptr<UniversalPathObject> filePath;
    std::shared_ptr<FileAndHostBrowser> browser;
    UIThreadRunner* runner = nullptr;
};

}  // namespace

std::vector<std::shared_ptr<SavedHost>> FileAndHostBrowser::LoadSavedHosts() {
    std::vector<std::shared_ptr<SavedHost>> hosts;
    for (const DefaultsValue& v : UserDefaults::Standard().ArrayForKey("SavedHosts")) {
        const auto* d = v.Get<DefaultsValue::Dictionary>();
        // An entry that is not a dictionary is skipped, and the rest of the list still loads.
        if (!d) continue;
        auto host = std::make_shared<SavedHost>();
        host->name = TextOf(*d, "HostName");
        host->address = TextOf(*d, "HostAddress");
        hosts.push_back(host);
    }
    return hosts;
}

// The keys must match those LoadSavedHosts reads, or the hosts would come back with empty fields.
void FileAndHostBrowser::storeSavedHosts() const {
    DefaultsValue::Array array;
    for (const auto& host : savedHosts)
        array.emplace_back(DefaultsValue::Dictionary{{"HostName", host->name}, {"HostAddress", host->address}});
    UserDefaults::Standard().SetObject("SavedHosts", std::move(array));
}

std::shared_ptr<FileAndHostBrowser> FileAndHostBrowser::presentBrowserForParentController(SelectFileDelegate* delegate,
                                                                                         const std::string& prompt) {
    auto browser = std::make_shared<FileAndHostBrowser>(L("BrowserTopViewTitle"), delegate);
    browser->prompt = prompt;
    // When nothing can be presented, the browser is released on return and the caller gets null.
    if (!NavigationController::presentOwned(browser, true)) return nullptr;
    return browser;
}

std::shared_ptr<UniversalPathObject> FileAndHostBrowser::specifyFileViaParentController(const std::string& initialDomain,
                                                                                        const std::string& prompt) {
    // The main thread has to stay free to show the browser and handle the taps; waiting here would
    // block the very choice it waits for.
    if (IsMainThread()) return nullptr;  // only a waiting thread asks
    // The browser keeps a plain pointer to this agent, which lives on the waiting thread's stack.
    // The browser must therefore be taken down before this function returns.
    SpecifyFileAgent agent;
    bool shown = false;
    UIThreadRunner runner([&] {
        agent.runner = nullptr;
        agent.browser = presentBrowserForParentController(&agent, prompt);
        // Without a browser the synchronization is never begun and shown stays false, so the
        // result is null.
        if (!agent.browser) return;
        shown = true;
        // A given domain opens its host list at once, on top of the first table, so the user can
        // still go back to the other sources.
        if (!initialDomain.empty()) agent.browser->pushHostBrowserForDomain(initialDomain);
        agent.runner = &runner;
        runner.BeginCallSynchronization(true);
    });
    runner.PerformAndWaitForCallCompletion();
    // Termination ended the wait with the browser still up: take it away.
    PerformOnMainThread([&] {
        agent.runner = nullptr;
        if (agent.browser) {
            if (NavigationController* navigation = agent.browser->navigationController()) navigation->dismiss();
            agent.browser.reset();
        }
    }, true);
    return shown ? agent.filePath : nullptr;
}

FileAndHostBrowser::FileAndHostBrowser(const std::string& title, SelectFileDelegate* d)
    : TableViewController(title), savedHosts(LoadSavedHosts()), delegate(d) {}

void FileAndHostBrowser::viewDidLoad() {
    // Done counts as cancelling: dismissAction reports a null file.
    if (showDoneButton) setRightButton(MakeBarButton(L("Done"), [this] { dismissAction(); }));
}

void FileAndHostBrowser::viewDidAppear(bool) {
    if (NavigationController* navigation = navigationController()) navigation->setToolbarHidden(true);
}

void FileAndHostBrowser::configureCell(size_t section, size_t row, HeldDownTableCell& cell) {
    // GTK applies the line limit only to labels that both wrap and ellipsize, so the three calls
    // belong together. Long names get two lines and then an ellipsis.
    gtk_label_set_wrap(GTK_LABEL(cell.TextLabel()), TRUE);
    gtk_label_set_lines(GTK_LABEL(cell.TextLabel()), 2);
    gtk_label_set_ellipsize(GTK_LABEL(cell.TextLabel()), PANGO_ELLIPSIZE_END);
    if (section == 0) {
        // The order is tied to the row numbers in didSelectRow and to the count of 3 in
        // numberOfRows; a new source has to be added in all three.
        static const char* const kRows[] = {"MenuLocalFiles", "MenuRecentFiles", "BrowserLocalNetwork"};
        cell.SetText(L(kRows[row]));
        cell.SetAccessoryView(MakeDisclosureIndicator());
        return;
    }
    // The section has one row more than there are hosts. With two hosts, rows 0 and 1 show them
    // and row 2 offers to add another.
    if (row < savedHosts.size()) {
        const SavedHost& host = *savedHosts[row];
        // A host saved without a name is shown by its address, so its row is not blank.
        cell.SetText(host.name.empty() ? host.address : host.name);
        cell.SetAccessoryView(MakeDisclosureIndicator());
    } else {
        cell.SetText(L("BrowserAddHost"));
    }
}

std::string FileAndHostBrowser::headerText(size_t section) {
    return section == 0 ? prompt : L("BrowserSavedHostsSection");
}

std::string FileAndHostBrowser::footerText(size_t section) { return section == 1 ? L("BrowserSwipeToDelete") : ""; }

void FileAndHostBrowser::didSelectRow(size_t section, size_t row, bool heldDown) {
    NavigationController* navigation = navigationController();
    if (section == 0) {
        if (!navigation) return;
        if (row == 0) navigation->pushViewController(std::make_shared<LocalFileListBrowser>(delegate), true);
        else if (row == 1) navigation->pushViewController(std::make_shared<RecentFilesList>(delegate), true);
        else pushHostBrowserForDomain("local");
        return;
    }
    // The row after the last host adds a new one whether or not editing is on. This test also
    // guards the index used in the two branches below.
    if (row >= savedHosts.size()) editSavedHost(nullptr);
    else if (editing) editSavedHost(savedHosts[row]);
    else showFileBrowserForHost(savedHosts[row], heldDown);
}

void FileAndHostBrowser::pushHostBrowserForDomain(const std::string& domain) {
    NavigationController* navigation = navigationController();
    if (!navigation) return;
    // The local domain has a translated title that depends on the device; another domain is shown
    // under its own name.
    const std::string title =
        domain == "local" ? L(gUseInterfaceIdiomPad ? "BrowserLocalNetwork" : "BrowserLocalDomain") : domain;
    auto list = std::make_shared<ServiceViewController>(title, true, true);
    // The list reports the chosen host to this browser, which then opens the host's files; it does
    // not report to the file delegate.
    list->delegate = this;
    list->setSearchingForServicesString(L("BrowserSearching"));
    list->rowHeight = 0;
    // The engine browses the local domain only: another domain lists nothing.
    if (domain == "local") list->searchForServices();
    navigation->pushViewController(list, true);
}

void FileAndHostBrowser::serviceViewControllerDidResolveInstance(ServiceViewController&, const HostService* service,
                                                                 bool overrideDefault) {
    // No service means the user gave up in the host list, and that cancels the whole choice, not
    // just this list.
    if (!service) {
        dismissAction();
        return;
    }
    showFileBrowserForService(*service, overrideDefault);
}

void FileAndHostBrowser::showFileBrowserForHost(const std::shared_ptr<SavedHost>& host, bool overrideDefault) {
    NavigationController* navigation = navigationController();
    if (!navigation || !host) return;
    auto list = std::make_shared<HostFileListBrowser>(host, overrideDefault);
    list->delegate = delegate;
    // Two delegates are set: the picked file goes to the browser's caller, while changes to saved
    // hosts come back here.
    list->savedHostsDelegate = this;
    navigation->pushViewController(list, true);
}

void FileAndHostBrowser::showFileBrowserForService(const HostService& service, bool overrideDefault) {
    NavigationController* navigation = navigationController();
    if (!navigation) return;
    auto list = std::make_shared<HostFileListBrowser>(service, overrideDefault);
    list->delegate = delegate;
    list->savedHostsDelegate = this;
    navigation->pushViewController(list, true);
}

// A null host opens the editor for a new one. The outcome arrives later through saveHostDetail.
void FileAndHostBrowser::editSavedHost(const std::shared_ptr<SavedHost>& host) {
    if (auto editor = HostDetailViewController::presentForParentController(host, this))
        mEditor = editor->navigationController();
}

void FileAndHostBrowser::saveHostDetail(const std::shared_ptr<SavedHost>& host) {
    mEditor = nullptr;
    // A null host means that the editor closed without saving, so neither the list nor the
    // settings change.
    if (!host) return;
    // An edited host is the same object, changed in place.
    if (std::find(savedHosts.begin(), savedHosts.end(), host) == savedHosts.end()) savedHosts.push_back(host);
    storeSavedHosts();
    reloadData();
}

void FileAndHostBrowser::commitDelete(size_t section, size_t row) {
    if (section != 1) return;
    // The row for adding has nothing to delete, so it opens the editor instead. The check also
    // keeps the erase below within the list.
    if (row >= savedHosts.size()) {
        editSavedHost(nullptr);
        return;
    }
    // The host leaves the list before its row does, because numberOfRows is worked out from
    // savedHosts and has to agree with the table.
    savedHosts.erase(savedHosts.begin() + long(row));
    deleteShownRow(section, row);
    storeSavedHosts();
    reloadData();
}

void FileAndHostBrowser::dismissAction() {
    // The browser does not close itself; that is left to the delegate, as SpecifyFileAgent does.
    // The call may release this browser, so no member should be used after it.
    if (delegate) delegate->didSelectFile(nullptr);
}

void FileAndHostBrowser::editAction() {
    // Editing changes what a tap on a saved host does: it opens the editor instead of the host's
    // files.
    editing = true;
    reloadData();
}

void FileAndHostBrowser::doneAction() {
    editing = false;
    reloadData();
}

}  // namespace Quarn
