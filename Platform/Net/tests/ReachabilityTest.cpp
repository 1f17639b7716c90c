#include "Platform/Net/Reachability.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace Quarn::Platform::Net {
namespace {

// Runs body in a child process inside network and mount namespaces of its own, with sysfs
// mounted afresh so that it shows that namespace's interfaces; answers what body wrote,
// or "skip: ..." when the namespaces cannot be made here.
std::string InNetworkNamespace(const std::function<std::string()>& body) {
    int out[2];
    if (pipe(out) != 0) return "skip: no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        std::string result;
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
            result = "skip: network namespaces cannot be made here";
        else
            result = body();
        (void)!write(out[1], result.data(), result.size());
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The kernel settles a link's running state after the command that changed it returns, and
// later still while other namespaces' links change too (its link events are spaced for the
// whole machine): waits, up to ten seconds, for the device to read as running or not.
void AwaitRunning(const char* device, bool running) {
    const std::string path = std::string("/sys/class/net/") + device + "/operstate";
    for (int round = 0; round < 1000; ++round) {
        std::string state;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buf[32] = {};
            if (std::fgets(buf, sizeof buf, f)) state = buf;
            std::fclose(f);
        }
        if ((state.rfind("up", 0) == 0) == running) return;
        ::usleep(10000);
    }
}

std::string Flags(std::optional<uint32_t> f) { return f ? std::to_string(*f) : std::string("unread"); }

std::string Report() { return Flags(InternetFlags()) + " " + Flags(LocalLinkFlags()); }

#define SKIP_IF_NO_NAMESPACES(r) \
    if ((r).rfind("skip:", 0) == 0) GTEST_SKIP() << (r)

constexpr uint32_t kLocal = kReachabilityReachable | kReachabilityIsDirect;

// A veth pair with a documentation-range address; nothing is ever sent over it.
const char* kVeth =
    "ip link add eth7 type veth peer name eth7p && ip addr add 192.0.2.10/24 dev eth7 && ip link set eth7 up && "
    "ip link set eth7p up";

TEST(Reachability, NamespacesFromNothingUpToAVethToAWWANLink) {
    std::string r = InNetworkNamespace([] {
        std::string s = Report();  // only a loopback device, down
        if (!Shell("ip link set lo up")) return std::string("no ip command");
        s += " | " + Report();  // loopback alone reaches nothing
        if (!Shell(kVeth)) return s + " | no veth";
        AwaitRunning("eth7", true);
        s += " | " + Report();  // an address without a default route
        Shell("ip route add default via 192.0.2.1 dev eth7");
        s += " | " + Report();
        Shell("ip link set eth7p down");  // the peer gone: eth7 is up but not running
        AwaitRunning("eth7", false);
        s += " | " + Report();
        return s;
    });
    SKIP_IF_NO_NAMESPACES(r);
    const std::string reach = std::to_string(kReachabilityReachable), local = std::to_string(kLocal);
    EXPECT_EQ(r, "0 0 | 0 0 | 0 " + local + " | " + reach + " " + local + " | 0 " + local);
}

TEST(Reachability, ADefaultRouteThroughAWWANDeviceIsTheWideAreaNetwork) {
    std::string r = InNetworkNamespace([] {
        if (!Shell("ip link add wwan0 type veth peer name wwan0p && ip addr add 192.0.2.20/24 dev wwan0 && "
                 "ip link set wwan0 up && ip link set wwan0p up && ip route add default via 192.0.2.1 dev wwan0"))
            return std::string("no veth");
        AwaitRunning("wwan0", true);
        // The kind a modem driver gives its device, laid over this one's sysfs entry.
        char path[] = "/tmp/qx-uevent.XXXXXX";
        int fd = mkstemp(path);
        (void)!write(fd, "INTERFACE=wwan0\nDEVTYPE=wwan\n", 29);
        close(fd);
        std::string s = std::to_string(IsWWANInterface("wwan0"));
        if (mount(path, "/sys/class/net/wwan0/uevent", nullptr, MS_BIND, nullptr) != 0) return s + " no bind";
        s += " " + std::to_string(IsWWANInterface("wwan0")) + " " + Report();
        umount("/sys/class/net/wwan0/uevent");
        unlink(path);
        return s;
    });
    SKIP_IF_NO_NAMESPACES(r);
    EXPECT_EQ(r, "0 1 " + std::to_string(kReachabilityReachable | kReachabilityIsWWAN) + " " + std::to_string(kLocal));
}

TEST(Reachability, AnAddressIsReachableAsTheKernelRoutesIt) {
    std::string r = InNetworkNamespace([] {
        if (!Shell(std::string("ip link set lo up && ") + kVeth)) return std::string("no veth");
        AwaitRunning("eth7", true);
        auto at = [](const char* text) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, text, &a.sin_addr);
            return Flags(AddressFlags(a));
        };
        std::string s = at("192.0.2.77") + " " + at("198.51.100.1") + " " + at("127.0.0.1");
        Shell("ip route add default via 192.0.2.1 dev eth7");
        return s + " " + at("198.51.100.1");
    });
    SKIP_IF_NO_NAMESPACES(r);
    EXPECT_EQ(r, std::to_string(kLocal) + " 0 " + std::to_string(kLocal) + " " + std::to_string(kReachabilityReachable));
}

TEST(Reachability, TheNotifierTellsWhenTheDefaultRouteGoes) {
    std::string r = InNetworkNamespace([] {
        if (!Shell(std::string(kVeth) + " && ip route add default via 192.0.2.1 dev eth7")) return std::string("no veth");
        AwaitRunning("eth7", true);
        std::string s = Flags(InternetFlags());
        ReachabilityNotifier notifier;
        if (!notifier.Start([&s] { s += " changed:" + Flags(InternetFlags()); })) return s + " no notifier";
        Shell("ip route del default");
        // The change is waiting on the socket: one pass of the main context delivers it.
        bool timedOut = false;
        guint guard = g_timeout_add_seconds(30, [](gpointer p) -> gboolean { return *static_cast<bool*>(p) = true, FALSE; },
                                            &timedOut);
        while (s.find("changed") == std::string::npos && !timedOut) g_main_context_iteration(nullptr, TRUE);
        if (!timedOut) g_source_remove(guard);
        notifier.Stop();
        return s;
    });
    SKIP_IF_NO_NAMESPACES(r);
    EXPECT_EQ(r.substr(0, r.find(' ')), std::to_string(kReachabilityReachable));
    EXPECT_NE(r.find("changed:0"), std::string::npos) << r;
}

// The C library's interface list is the reference for the local link on this machine.
TEST(Reachability, LocalLinkAgreesWithTheInterfaceList) {
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    bool expected = false;
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK))
            expected = true;
    freeifaddrs(list);
    EXPECT_EQ(LocalLinkFlags(), std::optional<uint32_t>(expected ? kLocal : 0));
}

}  // namespace
}  // namespace Quarn::Platform::Net
