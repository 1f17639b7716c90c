// The operating-system half of the network stack's facts about the local machine.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "HBAM/Network/ORBConfig.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Support/Runtime/Debug.h"

namespace Quarn {

namespace {
constexpr unsigned kHBAMRemote = 16;
}

void RCNetworkStack::PlatformHostName(unistring& name) {
    name.clear();
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return;
    name.ConvertFromPlatformString(buffer);
}

void RCNetworkStack::PlatformMACAddresses(unistring& text) {
    text.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    std::string out;
    bool written = false;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype != ARPHRD_ETHER) continue;
        size_t length = link->sll_halen;
        if (length > sizeof link->sll_addr) length = sizeof link->sll_addr;
        if (written) out += '\r';
        written = true;
        for (size_t i = 0; i < length; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", link->sll_addr[i]);
            if (i > 0) out += ':';
            out += hex;
        }
    }
    ::freeifaddrs(list);
    text.ConvertFromPlatformString(out);
}

void RCNetworkStack::PlatformInterfaceAddresses(std::vector<std::string>& list, bool endPoints) const {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return;
    for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const uint8_t* bytes =
            reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
        if (bytes[0] == 127) continue;
        std::string dotted = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                             std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
        if (endPoints) {
            list.push_back("-ORBendPoint");
            list.push_back("giop:tcp:" + dotted + ":" + std::to_string(mHostingPort));
        } else {
            list.push_back(dotted);
        }
    }
    ::freeifaddrs(interfaces);
}

bool RCNetworkStack::PlatformIsPortAlreadyInUse() const {
    bool inUse = ORBConfig::IsPortAlreadyInUse(mHostingPort, true);
    if (inUse && gDebugger.IsPrintable(kHBAMRemote)) {
        DebugStreamMsg* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                         << "RCNetworkStack::PlatformIsPortAlreadyInUse() port " << mHostingPort << " is in use.\n";
        gDebugger.Out(message);
    }
    return inUse;
}

}  // namespace Quarn
