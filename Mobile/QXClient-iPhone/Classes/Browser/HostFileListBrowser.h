#pragma once
// The database files a host shares, loaded on a thread of their own (first without an
// account, then, when the host wants one, with the saved login or one the user types),
// under a first row that opens a file by name; and the open-by-name screen itself.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/Browser/FileListViewController.h"

namespace Quarn {

// A saved host: "HostName" (may be empty) and "HostAddress".
struct SavedHost {
    std::string name;
    std::string address;
};

// Told of a host that was added or edited (null: the editor was cancelled).
class HostDetailViewControllerDelegate {
public:
    virtual void saveHostDetail(const std::shared_ptr<SavedHost>& host) = 0;

protected:
    ~HostDetailViewControllerDelegate() = default;
};

// A host found on the local network, as the host list is given it.
struct HostService {
    std::string name;     // as it announces itself
    std::string address;  // resolved: the first IPv4 address, else the bracketed IPv6 one
};

class NavigationController;

class HostFileListBrowser : public FileListViewController, public HostDetailViewControllerDelegate {
public:
    HostFileListBrowser(std::shared_ptr<SavedHost> host, bool overrideDefaultAuthentication);
    HostFileListBrowser(const HostService& service, bool overrideDefaultAuthentication);
    ~HostFileListBrowser() override;

    HostDetailViewControllerDelegate* savedHostsDelegate = nullptr;  // not owned
    std::shared_ptr<SavedHost> savedHostDescription;
    std::optional<HostService> providedHostService;

    void loadFileList();
    // The load itself (on its own thread).
    void getFileList(const std::string& host);
    void reloadTableData();
    void createFileDataArray() override;
    void setupToolbarForEditHost(bool edit);
    void addEditHost();
    void saveHostDetail(const std::shared_ptr<SavedHost>& host) override;

    std::string resolvedHostAddress() const;
    bool fileListCancelled() const { return mCancelled.load(); }

    // Waits for every load still running (the engine is about to stop).
    static void FinishLoads();

protected:
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didSelectRow(size_t section, size_t row, bool heldDown) override;
    std::string footerText(size_t section) override;

private:
    void setResolvedHostAddress(const std::string& address);
    mutable std::mutex mLock;
    std::string mResolvedHostAddress;
    std::atomic<bool> mCancelled{false};
    bool mViewAppearedBefore = false;
    std::atomic<bool> mOverrideDefaultAuthentication{false};
    NavigationController* mEditor = nullptr;
};

class OpenHiddenFileController : public ViewController {
public:
    OpenHiddenFileController(SelectFileDelegate* delegate, const std::string& defaultHost);

    // The path typed, in user-entry form: a bare name on the default host, "host/name" on
    // that host, a text beginning with "qxnet" as it is.
    static std::string PreparePath(const std::string& text, const std::string& defaultHost);
    void open();
    GtkWidget* field() const { return mField; }
    GtkWidget* openButton() const { return rightButton; }

protected:
    GtkWidget* loadView() override;
    void viewDidLoad() override;

private:
    void filePathDidUpdate();
    SelectFileDelegate* mDelegate;
    std::string mDefaultHost;
    GtkWidget* mField = nullptr;
};

}  // namespace Quarn
