/*
 * Shows the hosts found on the local network and reports the chosen one to the delegate. The
 * network stack's browser posts messages to mQueue; a timer on the main loop drains them, merges
 * each host into mServices and then sorts and reloads once per batch. mIPVersions runs parallel to
 * mServices, so the two must change together. While no host is known, a single row can show the
 * searching text instead.
 */
#include "Mobile/QXClient-iPhone/Classes/Browser/ServiceViewController.h"

#include <algorithm>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCDiscovery.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Platform/UI/Texts.h"
#include "Support/Runtime/MsgQ.h"

namespace Quarn {
namespace {

std::string L(const char* key) { return Platform::UI::LocalizedString(key); }

}  // namespace

ServiceViewController::ServiceViewController(const std::string& title, bool showDisclosureIndicators,
                                             bool showDoneButton)
    : TableViewController(title), mShowDisclosureIndicators(showDisclosureIndicators), mShowDoneButton(showDoneButton) {
    // The searching row waits a second before it shows.
    mInitialWait = g_timeout_add_full(G_PRIORITY_DEFAULT, 1000, +[](gpointer d) -> gboolean {
        auto* self = static_cast<ServiceViewController*>(d);
        // The source ends with this call, so its id is cleared to keep the destructor from
        // removing it again.
        self->mInitialWait = 0;
        self->mInitialWaitOver = true;
        if (self->mServices.empty()) self->reloadData();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

ServiceViewController::~ServiceViewController() {
    // Both timers hold a plain pointer to this object and must stop before it goes. The browser is
    // then released before the queue, because it was created with a reference to that queue.
    if (mPoll) g_source_remove(mPoll);
    if (mInitialWait) g_source_remove(mInitialWait);
    mBrowser.reset();
    mQueue.reset();
}

bool ServiceViewController::searchForServices() {
    RCNetworkStack* stack = HBEngine::sEngine ? HBEngine::sEngine->Network() : nullptr;
    // A second call keeps the running search and returns true. Without an engine or network it
    // returns false and changes nothing, so the call can be repeated later.
    if (!stack || mBrowser) return mBrowser != nullptr;
    mQueue = std::make_unique<MsgQ>();
    mBrowser.reset(stack->PlatformNewLocalHostListBrowser(*mQueue));
    if (!mBrowser) return false;
    mPoll = g_timeout_add_full(G_PRIORITY_DEFAULT, 100, +[](gpointer d) -> gboolean {
        static_cast<ServiceViewController*>(d)->takeHostMessages();
        return G_SOURCE_CONTINUE;
    }, this, nullptr);
    return true;
}

void ServiceViewController::setSearchingForServicesString(const std::string& text) {
    mSearchingText = text;
    // The text is visible only while the list is empty, so otherwise there is nothing to redraw.
    if (mServices.empty()) reloadData();
}

void ServiceViewController::viewDidLoad() {
    if (mShowDoneButton) setRightButton(MakeBarButton(L("Done"), [this] { dismissAction(); }));
}

void ServiceViewController::viewDidAppear(bool) {
    if (NavigationController* navigation = navigationController()) navigation->setToolbarHidden(true);
}

void ServiceViewController::dismissAction() {
    // A null service means the user left without choosing a host.
    if (delegate) delegate->serviceViewControllerDidResolveInstance(*this, nullptr, false);
}

void ServiceViewController::takeHostMessages() {
    if (!mQueue) return;
    bool changed = false;
    while (Msg* message = mQueue->TryGetMsg()) {
        // Frees every message taken from the queue, including those that are not a HostInfo.
        std::unique_ptr<Msg> held(message);
        if (const auto* host = dynamic_cast<const HostInfo*>(message)) {
            addHost(*host);
            changed = true;
        }
    }
    if (changed) sortAndUpdateUI();
}

void ServiceViewController::addHost(const HostInfo& host) {
    const std::string name = StringWithUnistring(host.mServiceName);
    const std::string address = StringWithUnistring(host.mAddress);
    for (size_t i = 0; i < mServices.size(); ++i) {
        // A host is recognised by its exact name, so the same name on two addresses makes one row.
        // If IPv6 arrives first, a later IPv4 message replaces the address and sets the version to
        // 4; after that further messages for the name change nothing.
        if (mServices[i].name != name) continue;
        // The first IPv4 address, else the IPv6 one.
        if (host.mIPVersion == 4 && mIPVersions[i] != 4) {
            mServices[i].address = address;
            mIPVersions[i] = 4;
        }
        return;
    }
    mServices.push_back(HostService{name, address});
    mIPVersions.push_back(host.mIPVersion);
}

void ServiceViewController::sortAndUpdateUI() {
    // Indices are sorted instead of the services, so that both vectors can be put in the same
    // order. Names "beta", "Alpha" with versions 6, 4 give the order 1, 0, and so "Alpha", "beta"
    // with 4, 6. Names that compare equal keep the order they had.
    std::vector<size_t> order(mServices.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        // Ignoring case, in the user's order of letters.
        gchar* x = g_utf8_casefold(mServices[a].name.c_str(), -1);
        gchar* y = g_utf8_casefold(mServices[b].name.c_str(), -1);
        const bool before = g_utf8_collate(x, y) < 0;
        g_free(x);
        g_free(y);
        return before;
    });
    std::vector<HostService> services;
    std::vector<int> versions;
    for (size_t i : order) {
        services.push_back(mServices[i]);
        versions.push_back(mIPVersions[i]);
    }
    mServices = std::move(services);
    mIPVersions = std::move(versions);
    reloadData();
}

size_t ServiceViewController::numberOfRows(size_t) {
    if (!mServices.empty()) return mServices.size();
    // The one row for an empty list is the searching text, shown only with Wi-Fi, a text to show
    // and the first second over.
    return IsWiFiAvailable() && !mSearchingText.empty() && mInitialWaitOver ? 1 : 0;
}

void ServiceViewController::configureCell(size_t, size_t row, HeldDownTableCell& cell) {
    // With no services the row being filled is the searching row, so mServices must not be
    // indexed. It is made inactive because there is nothing to open.
    if (mServices.empty()) {
        cell.SetText(mSearchingText);
        gtk_widget_add_css_class(cell.TextLabel(), "dim-label");
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(cell.Row()), FALSE);
        return;
    }
    cell.SetText(mServices[row].name);
    if (mShowDisclosureIndicators) cell.SetAccessoryView(MakeDisclosureIndicator());
}

std::string ServiceViewController::footerText(size_t) { return IsWiFiAvailable() ? "" : L("ErrorWiFiUnavailable"); }

void ServiceViewController::didSelectRow(size_t, size_t row, bool heldDown) {
    // This also catches the searching row: with an empty list even row 0 is out of range.
    if (row >= mServices.size()) return;
    // The delegate gets a pointer to this local copy. It stays valid if the list changes during
    // the call, but not after the call returns.
    const HostService service = mServices[row];
    if (delegate) delegate->serviceViewControllerDidResolveInstance(*this, &service, heldDown);
}

}  // namespace Quarn
