/*
 * Answers whether a host, an address, the internet or the local link can be reached, by turning
 * routing flags into a status. The factories only wrap a flags reader; the status and connection
 * queries run it afresh, so two calls in a row may differ. The flag passed with the reader picks
 * which of the two flag mappings applies. Change notices run separately and carry no status, so a
 * listener has to query again.
 */
#include "Mobile/QXClient-iPhone/Classes/App/NetReachability.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "Platform/UI/Notifications.h"

namespace Quarn {

using namespace Platform::Net;

std::unique_ptr<NetReachability> NetReachability::reachabilityWithHostName(const std::string& hostName) {
    // The explicit count of 4 puts the NUL into the searched set; without it, a name with an
    // embedded NUL would pass and c_str() would cut it short at the lookup.
    if (hostName.empty() || hostName.size() > 253 || hostName.find_first_of(" /\\\0", 0, 4) != std::string::npos)
        return nullptr;
    // The name is looked up at each question, as the answer may change with the network.
    return std::make_unique<NetReachability>(
        [hostName]() -> std::optional<uint32_t> {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            // Blocks the caller until the resolver answers; a failed lookup ends up as
            // NotReachable.
            if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
            sockaddr_in address{};
            // Only the first result counts, and it is copied out before the list is freed.
            std::memcpy(&address, found->ai_addr, std::min<size_t>(sizeof address, found->ai_addrlen));
            freeaddrinfo(found);
            return AddressFlags(address);
        },
        false);
}

std::unique_ptr<NetReachability> NetReachability::reachabilityWithAddress(const sockaddr_in& address) {
    if (address.sin_family != AF_INET) return nullptr;
    return std::make_unique<NetReachability>([address] { return AddressFlags(address); }, false);
}

std::unique_ptr<NetReachability> NetReachability::reachabilityForInternetConnection() {
    return std::make_unique<NetReachability>([] { return InternetFlags(); }, false);
}

std::unique_ptr<NetReachability> NetReachability::reachabilityForLocalWiFi() {
    return std::make_unique<NetReachability>([] { return LocalLinkFlags(); }, true);
}

NetReachability::NetworkStatus NetReachability::networkStatusForFlags(uint32_t flags) {
    if (!(flags & kReachabilityReachable)) return NotReachable;
    // Tested before the connection flags, so a WWAN route counts as reachable even while a
    // connection is still required.
    if (flags & kReachabilityIsWWAN) return ReachableViaWWAN;
    if (!(flags & kReachabilityConnectionRequired)) return ReachableViaWiFi;
    // Reachable, ConnectionRequired and ConnectionOnDemand together give ReachableViaWiFi; add
    // InterventionRequired and the result is NotReachable.
    if ((flags & (kReachabilityConnectionOnTraffic | kReachabilityConnectionOnDemand)) &&
        !(flags & kReachabilityInterventionRequired))
        return ReachableViaWiFi;
    return NotReachable;
}

NetReachability::NetworkStatus NetReachability::localWiFiStatusForFlags(uint32_t flags) {
    return (flags & kReachabilityReachable) && (flags & kReachabilityIsDirect) ? ReachableViaWiFi : NotReachable;
}

NetReachability::NetworkStatus NetReachability::currentReachabilityStatus() const {
    std::optional<uint32_t> flags = mReader();
    if (!flags) return NotReachable;
    return mLocalWiFiRef ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool NetReachability::connectionRequired() const {
    std::optional<uint32_t> flags = mReader();
    // Unreadable flags also give false, so false alone does not mean reachable.
    return flags && (*flags & kReachabilityConnectionRequired);
}

bool NetReachability::startNotifer() {
    // The callback holds a bare this, which is why the destructor stops the notifier.
    return mNotifier.Start([this] {
        Platform::UI::NotificationCenter::Default().Post({kNetworkReachabilityChangedNotification, this, std::nullopt});
    });
}

void NetReachability::stopNotifer() { mNotifier.Stop(); }

}  // namespace Quarn
