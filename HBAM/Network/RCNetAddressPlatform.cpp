// Host-name resolution through the system's resolver.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "HBAM/Network/IPAddress.h"
#include "HBAM/Network/RCNetAddress.h"

namespace Quarn {

namespace {
bool IsLinkLocal(const in6_addr& address) {
    return address.s6_addr[0] == 0xFE && (address.s6_addr[1] & 0xC0) == 0x80;
}
}  // namespace

bool RCNetAddress::PlatformResolveAddress() {
    // Only a valid host reaches the resolver: no text of a port, zone, path or user.
    std::string host;
    if (!GetValidatedHost(host)) return false;
    if (host.front() == '[') return false;  // numeric already

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
    std::vector<const addrinfo*> entries;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) entries.push_back(entry);

    // The last IPv4 address the resolver lists, else its last IPv6 address that is not
    // link-local (which would need an interface to be reached).
    unistring found;
    for (auto it = entries.rbegin(); it != entries.rend() && found.empty(); ++it) {
        const addrinfo* entry = *it;
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        found = IPv4Address(reinterpret_cast<const unsigned char*>(&v4->sin_addr)).GetAddress();
    }
    for (auto it = entries.rbegin(); it != entries.rend() && found.empty(); ++it) {
        const addrinfo* entry = *it;
        if (entry->ai_family != AF_INET6 || entry->ai_addrlen < sizeof(sockaddr_in6)) continue;
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        if (IsLinkLocal(v6->sin6_addr)) continue;
        found = IPv6Address(v6->sin6_addr.s6_addr).GetAddress();
    }
    freeaddrinfo(list);
    if (found.empty()) return false;
    mAddress = found;
    return true;
}

}  // namespace Quarn
