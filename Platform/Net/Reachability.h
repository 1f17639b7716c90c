#pragma once
// Whether this machine can reach the network, read from the kernel's routing tables
// (rtnetlink) and the interfaces' kinds (sysfs), as reachability flags:
//  - the internet is reachable when a default route leaves through an interface that is
//    up and running; it is the wide-area network when that interface is a WWAN device;
//  - the local link is reachable, and direct, when an up interface other than loopback
//    has an IPv4 address (a wired one counts as well as a wireless one);
//  - an IPv4 address is reachable when the route the kernel picks for it leaves through
//    an up, running interface (or is this machine's own), and direct when it needs no
//    gateway.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Quarn::Platform::Net {

enum ReachabilityFlag : uint32_t {
    kReachabilityReachable = 0x2,
    kReachabilityConnectionRequired = 0x4,
    kReachabilityConnectionOnTraffic = 0x8,
    kReachabilityInterventionRequired = 0x10,
    kReachabilityConnectionOnDemand = 0x20,
    kReachabilityIsDirect = 0x20000,
    kReachabilityIsWWAN = 0x40000,
};

// The flags, or nullopt when the kernel's tables cannot be read.
std::optional<uint32_t> InternetFlags();
std::optional<uint32_t> LocalLinkFlags();
std::optional<uint32_t> AddressFlags(const sockaddr_in& address);

// Whether the named interface is a WWAN device (its sysfs "DEVTYPE" is "wwan").
bool IsWWANInterface(const std::string& name);

// Tells of every change to links, addresses and routes: a netlink socket watched on the
// main context of the thread that starts it. The callback runs there, once per burst.
class ReachabilityNotifier {
public:
    ReachabilityNotifier() = default;
    ~ReachabilityNotifier() { Stop(); }
    ReachabilityNotifier(const ReachabilityNotifier&) = delete;
    ReachabilityNotifier& operator=(const ReachabilityNotifier&) = delete;

    // False when the socket cannot be opened, or when already started.
    bool Start(std::function<void()> changed);
    void Stop();
    bool IsStarted() const { return mFd >= 0; }

    // Reads what the socket holds and tells of it (called by the main context's watch).
    void Drain();

private:
    int mFd = -1;
    void* mSource = nullptr;  // the GSource watching mFd
    std::function<void()> mChanged;
};

}  // namespace Quarn::Platform::Net
