#pragma once
// The chooser of a file to open: the local files, the recent files, the hosts on the local
// network and the saved hosts (added, edited, deleted), in a navigation controller over
// the window. The engine thread asks through specifyFileViaParentController and waits.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Browser/HostFileListBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/ServiceViewController.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/TableViewController.h"

namespace Quarn {

class FileAndHostBrowser : public TableViewController,
                           public HostDetailViewControllerDelegate,
                           public ServiceViewControllerDelegate {
public:
    // A browser titled "BrowserTopViewTitle" presented over the window; its navigation
    // controller frees itself once dismissed.
    static std::shared_ptr<FileAndHostBrowser> presentBrowserForParentController(SelectFileDelegate* delegate,
                                                                                 const std::string& prompt);
    // On the engine thread: shows a browser and waits for the user's choice; null when
    // cancelled or when nothing could be shown.
    static std::shared_ptr<UniversalPathObject> specifyFileViaParentController(const std::string& initialDomain,
                                                                               const std::string& prompt);

    FileAndHostBrowser(const std::string& title, SelectFileDelegate* delegate);

    std::string prompt;
    std::vector<std::shared_ptr<SavedHost>> savedHosts;
    bool showDoneButton = true;
    SelectFileDelegate* delegate = nullptr;  // not owned
    bool editing = false;

    void pushHostBrowserForDomain(const std::string& domain);
    void showFileBrowserForHost(const std::shared_ptr<SavedHost>& host, bool overrideDefaultAuthentication);
    void showFileBrowserForService(const HostService& service, bool overrideDefaultAuthentication);
    void serviceViewControllerDidResolveInstance(ServiceViewController& list, const HostService* service,
                                                 bool overrideDefaultAuthentication) override;
    void editSavedHost(const std::shared_ptr<SavedHost>& host);
    void saveHostDetail(const std::shared_ptr<SavedHost>& host) override;
    void dismissAction();
    void editAction();
    void doneAction();
    // Writes the saved hosts, whole, to "SavedHosts".
    void storeSavedHosts() const;
    static std::vector<std::shared_ptr<SavedHost>> LoadSavedHosts();

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    size_t numberOfSections() override { return 2; }
    size_t numberOfRows(size_t section) override { return section == 0 ? 3 : savedHosts.size() + 1; }
    void configureCell(size_t section, size_t row, HeldDownTableCell& cell) override;
    std::string headerText(size_t section) override;
    std::string footerText(size_t section) override;
    void didSelectRow(size_t section, size_t row, bool heldDown) override;
    bool canDeleteRow(size_t section, size_t row) override { return section == 1 && row < savedHosts.size(); }
    void commitDelete(size_t section, size_t row) override;

private:
    NavigationController* mEditor = nullptr;
};

}  // namespace Quarn
