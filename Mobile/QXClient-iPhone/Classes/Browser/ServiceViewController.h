#pragma once
// The hosts that announce the database service on the local network, found by the engine's
// own host discovery: one row per host, sorted by name, each already resolved to an
// address; a tap hands the host to the delegate.

#include <memory>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Browser/HostFileListBrowser.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/TableViewController.h"

namespace Quarn {

class BonjourBrowser;
class HostInfo;
class MsgQ;
class ServiceViewController;

class ServiceViewControllerDelegate {
public:
    // The tapped host (none: the list was cancelled) and whether its row was held down.
    virtual void serviceViewControllerDidResolveInstance(ServiceViewController& list, const HostService* service,
                                                         bool overrideDefaultAuthentication) = 0;

protected:
    ~ServiceViewControllerDelegate() = default;
};

class ServiceViewController : public TableViewController {
public:
    ServiceViewController(const std::string& title, bool showDisclosureIndicators, bool showDoneButton);
    ~ServiceViewController() override;

    // Starts the search (the domain is "local": the engine browses no other).
    bool searchForServices();
    void setSearchingForServicesString(const std::string& text);
    void dismissAction();
    // Takes what the engine's browser has posted since the last look (the main loop does
    // it every 100 ms while the list lives).
    void takeHostMessages();
    // A host's address as the engine posted it, added or preferred (an IPv4 address over
    // an IPv6 one of the same host).
    void addHost(const HostInfo& host);

    const std::vector<HostService>& services() const { return mServices; }
    bool initialWaitOver() const { return mInitialWaitOver; }
    ServiceViewControllerDelegate* delegate = nullptr;  // not owned

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    size_t numberOfRows(size_t) override;
    void configureCell(size_t, size_t row, HeldDownTableCell& cell) override;
    std::string footerText(size_t) override;
    void didSelectRow(size_t section, size_t row, bool heldDown) override;

private:
    void sortAndUpdateUI();
    std::vector<HostService> mServices;
    std::vector<int> mIPVersions;  // of each service's address
    std::string mSearchingText;
    bool mInitialWaitOver = false;
    bool mShowDisclosureIndicators;
    bool mShowDoneButton;
    std::unique_ptr<MsgQ> mQueue;
    std::unique_ptr<BonjourBrowser> mBrowser;  // made after the queue it posts to, and gone before it
    guint mPoll = 0;
    guint mInitialWait = 0;
};

}  // namespace Quarn
