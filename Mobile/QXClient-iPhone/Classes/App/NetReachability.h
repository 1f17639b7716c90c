#pragma once
// Whether the network, or the local Wi-Fi link, can be reached: one-shot questions over
// the kernel's routes (Platform/Net), and change notifications on request.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Net/Reachability.h"

namespace Quarn {

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class NetReachability {
public:
    enum NetworkStatus : int { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };
    using FlagsReader = std::function<std::optional<uint32_t>()>;

    // Null when the name is not a host name or address this can ask about.
    static std::unique_ptr<NetReachability> reachabilityWithHostName(const std::string& hostName);
    static std::unique_ptr<NetReachability> reachabilityWithAddress(const sockaddr_in& address);
    // For 0.0.0.0: the internet at large.
    static std::unique_ptr<NetReachability> reachabilityForInternetConnection();
    // For the link-local network 169.254.0.0: the local link.
    static std::unique_ptr<NetReachability> reachabilityForLocalWiFi();

    // Over any source of flags (nullopt: they cannot be read).
    NetReachability(FlagsReader reader, bool localWiFi) : mReader(std::move(reader)), mLocalWiFiRef(localWiFi) {}
    ~NetReachability() { stopNotifer(); }
    NetReachability(const NetReachability&) = delete;
    NetReachability& operator=(const NetReachability&) = delete;

    NetworkStatus currentReachabilityStatus() const;
    bool connectionRequired() const;

    // Posts kNetworkReachabilityChangedNotification (object: this) on the main loop at each
    // change of the kernel's links, addresses or routes.
    bool startNotifer();
    void stopNotifer();

    static NetworkStatus networkStatusForFlags(uint32_t flags);
    static NetworkStatus localWiFiStatusForFlags(uint32_t flags);

private:
    FlagsReader mReader;
    bool mLocalWiFiRef;
    Platform::Net::ReachabilityNotifier mNotifier;
};

}  // namespace Quarn
