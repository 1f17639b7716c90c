#pragma once
// The process's single remote-access stack, owned by the storage engine singleton.
// This first piece holds what the stack knows about the local machine: the host name
// to announce, the hardware addresses of its Ethernet interfaces (cached for 30 s, as
// they go into every connection's machine information), its IPv4 interface addresses,
// and whether the hosting port is free. Each fact has a portable part and a Platform
// part that asks the operating system.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HBAM/Network/RCNetAddress.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class RCNetworkStack {
public:
    static constexpr uint32_t kMACAddressCacheSeconds = 30;

    RCNetworkStack();
    RCNetworkStack(const RCNetworkStack&) = delete;
    RCNetworkStack& operator=(const RCNetworkStack&) = delete;
    virtual ~RCNetworkStack();

    // mHostName when set, otherwise the operating system's host name.
    void GetHostName(unistring& name) const;
    // The operating system's host name; empty when it cannot be had.
    static void PlatformHostName(unistring& name);

    // The Ethernet hardware addresses, "02:00:5e:a4:11:7f" each, separated by carriage
    // returns; read again when the cache is empty or 30 whole seconds old.
    void GetMACAddresses(unistring& text);
    static void PlatformMACAddresses(unistring& text);

    // Appends the IPv4 interface addresses other than 127.x.x.x to text, separated by
    // carriage returns (none before the first); with endPoints each address is the
    // two entries "-ORBendPoint" and "giop:tcp:<address>:<hosting port>".
    void GetTCPIPAddresses(unistring& text, bool endPoints) const;
    // The same entries appended to list as 8-bit texts.
    void PlatformInterfaceAddresses(std::vector<std::string>& list, bool endPoints) const;

    // Whether the hosting port cannot be bound on the IPv6 wildcard address (which on
    // this system also covers IPv4); logged under "HBAMRemote" when it is taken.
    bool PlatformIsPortAlreadyInUse() const;

    unistring mHostName;  // configured name to announce; empty: the platform's
    Mutex mMutex;         // guards the MAC-address cache
    unistring mMACAddressCache;
    uint32_t mMACAddressTime = 0;  // tick at which the cache was filled
    // The TCP port a hosting broker listens on (tests host on an ephemeral one).
    uint16_t mHostingPort = RCNetAddress::kDefaultPort;

    // Where the cache's clock and interface reader come from; replaced only in tests.
    std::function<uint32_t()> mTickSource;
    std::function<void(unistring&)> mMACAddressReader;
};

}  // namespace Quarn
