/*
 * Checks what RCNetworkStack reports about the machine against the same facts fetched
 * independently from the system: uname for the host name, /sys/class/net for hardware addresses
 * and the SIOCGIFCONF request for IPv4 addresses. Expected values are gathered at run time, so
 * these comparisons fit whatever interfaces the machine has. The cache test instead puts its own
 * clock and reader into the stack. Address texts join their entries with '\r', which Split undoes
 * before lists are compared.
 */
#include "HBAM/Network/RCNetworkStack.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "HBAM/Network/tests/ORBConfigTestSupport.h"

using namespace Quarn;

namespace {

constexpr unsigned kHBAMRemote = 16;

std::string Text(const unistring& s) { return s.ConvertToPlatformString(); }

// Empty text gives no parts rather than one empty part, so that a machine without addresses
// matches an empty expected list. Elsewhere empty parts are kept: "a," split at ',' gives "a" and
// "".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        // After the last separator end is npos, and the oversized count makes substr stop at the
        // end of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The IPv4 interface addresses as the interface-configuration request lists them.
std::vector<std::string> AddressesByIfconf() {
    std::vector<std::string> addresses;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return addresses;
    std::vector<ifreq> requests(256);
    ifconf conf{};
    conf.ifc_len = int(requests.size() * sizeof(ifreq));
    conf.ifc_req = requests.data();
    if (::ioctl(fd, SIOCGIFCONF, &conf) == 0) {
        // The request sets ifc_len to the bytes it filled in, so the quotient is the number of
        // entries: with an ifreq of 40 bytes, 80 bytes are two addresses.
        for (size_t i = 0; i < size_t(conf.ifc_len) / sizeof(ifreq); ++i) {
            const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&requests[i].ifr_addr);
            if (in->sin_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            addresses.push_back(text);
        }
    }
    ::close(fd);
    return addresses;
}

}  // namespace

TEST(RCNetworkStack, HostNameIsThePlatformsUnlessOneIsConfigured) {
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    RCNetworkStack stack;
    unistring name;
    stack.GetHostName(name);
    EXPECT_EQ(Text(name), names.nodename);
    stack.mHostName.ConvertFromPlatformString("announced.example");
    // The text still holds the first name here, so the exact comparison also shows that the call
    // replaces it.
    stack.GetHostName(name);
    EXPECT_EQ(Text(name), "announced.example");
}

TEST(RCNetworkStack, MACAddressesAreReadAgainOnlyAfterThirtyWholeSeconds) {
    struct Step {
        uint32_t tick;
        bool readsInterfaces;
    };
    // Each case runs its steps in order on one stack. A read at 1000 serves 30999 (29999 ms later)
    // but not 31000, and that second read lasts until 61000. Across the wrap, 0xFFFFF000 + 30000
    // is tick 25904, still 30000 later in unsigned arithmetic. An empty reading is not kept, so
    // each call reads again.
    struct Case {
        const char* name;
        const char* reading;  // what the interfaces give
        std::vector<Step> steps;
    } cases[] = {
        {"fresh for 29 s", "02:00:5e:a4:11:7f",
         {{1000, true}, {1000, false}, {30999, false}, {31000, true}, {31001, false}, {61000, true}}},
        {"across the tick's wrap", "02:00:5e:a4:11:7f",
         {{0xFFFFF000u, true}, {0xFFFFF000u + 29999u, false}, {0xFFFFF000u + 30000u, true}}},
        {"clock stepping back does not freeze the cache", "02:00:5e:a4:11:7f",
         {{50000, true}, {49999, true}}},
        {"nothing to cache", "", {{1000, true}, {1001, true}, {1002, true}}},
    };
    for (const Case& c : cases) {
        RCNetworkStack stack;
        uint32_t now = 0;
        int reads = 0;
        // Both lambdas capture by reference: setting now moves the stack's clock, and reads counts
        // its calls to the reader.
        stack.mTickSource = [&] { return now; };
        stack.mMACAddressReader = [&](unistring& text) {
            ++reads;
            text.ConvertFromPlatformString(c.reading);
        };
        for (size_t i = 0; i < c.steps.size(); ++i) {
            now = c.steps[i].tick;
            int before = reads;
            unistring text;
            // Text left over from before must be replaced on a cache hit as well as after a fresh
            // read.
            text.ConvertFromPlatformString("overwritten");
            stack.GetMACAddresses(text);
            EXPECT_EQ(Text(text), c.reading) << c.name << ", step " << i;
            EXPECT_EQ(reads - before, c.steps[i].readsInterfaces ? 1 : 0) << c.name << ", step " << i;
        }
    }
}

TEST(RCNetworkStack, MACAddressesAreThoseOfTheEthernetInterfaces) {
    // /sys/class/net/<name>/type 1 is Ethernet; address is the hardware address.
    std::vector<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
        std::ifstream type(entry.path() / "type"), address(entry.path() / "address");
        int kind = 0;
        std::string text;
        // An interface whose type or address cannot be read is left out; loopback has a type other
        // than 1.
        if (type >> kind && kind == 1 && address >> text) expected.push_back(text);
    }
    unistring text;
    RCNetworkStack::PlatformMACAddresses(text);
    std::vector<std::string> got = Split(Text(text), '\r');
    for (const std::string& mac : got) {
        // Pairs of lower-case hexadecimal digits joined by ":".
        bool wellFormed = mac.size() % 3 == 2;
        // n pairs with n - 1 colons make 3n - 1 characters, so the length leaves 2 when divided by
        // 3 (six pairs: 17) and the colons stand at 2, 5, 8 and so on.
        for (size_t i = 0; i < mac.size() && wellFormed; ++i)
            wellFormed = i % 3 == 2 ? mac[i] == ':' : std::isxdigit(uint8_t(mac[i])) && !std::isupper(uint8_t(mac[i]));
        EXPECT_TRUE(wellFormed) << mac;
    }
    // Directory iteration has no specified order, so only the set of addresses is compared.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST(RCNetworkStack, InterfaceAddressesComeInTheSystemsOrderWithoutLoopback) {
    std::vector<std::string> expected;
    for (const std::string& address : AddressesByIfconf())
        if (address.compare(0, 4, "127.") != 0) expected.push_back(address);
    RCNetworkStack stack;
    // The entry already present must stay in front: had the call cleared the list, the erase below
    // would drop a real address.
    std::vector<std::string> list = {"kept"};
    stack.PlatformInterfaceAddresses(list, false);
    list.erase(list.begin());
    EXPECT_EQ(list, expected);

    unistring text;
    stack.GetTCPIPAddresses(text, false);
    EXPECT_EQ(Split(Text(text), '\r'), expected);
    for (const std::string& address : list) EXPECT_NE(address.compare(0, 4, "127."), 0) << address;
}

TEST(RCNetworkStack, EndpointFormNamesEachAddressWithTheHostingPort) {
    RCNetworkStack stack;
    EXPECT_EQ(stack.mHostingPort, 5003);
    // A port other than the default shows that the endpoints follow the member.
    stack.mHostingPort = 4711;
    std::vector<std::string> plain;
    stack.PlatformInterfaceAddresses(plain, false);
    std::vector<std::string> expected;
    // Each address gives two entries, the option and then its value.
    for (const std::string& address : plain) {
        expected.push_back("-ORBendPoint");
        expected.push_back("giop:tcp:" + address + ":4711");
    }
    std::vector<std::string> endPoints;
    stack.PlatformInterfaceAddresses(endPoints, true);
    EXPECT_EQ(endPoints, expected);

    // Appended to what the text held, with no separator before the first entry.
    unistring text;
    text.ConvertFromPlatformString("before");
    stack.GetTCPIPAddresses(text, true);
    std::string joined = "before";
    for (size_t i = 0; i < expected.size(); ++i) joined += (i ? "\r" : "") + expected[i];
    EXPECT_EQ(Text(text), joined);
}

// A suite of its own, since GoogleTest does not let TEST and TEST_F share a suite name.
class RCNetworkStackPort : public NetworkTest::DebugLogFolder {};

TEST_F(RCNetworkStackPort, HostingPortTakenIsReportedAndLogged) {
    Printable({kHBAMRemote});
    NetworkTest::LoopbackListener listener(true);
    ASSERT_TRUE(listener.Listening());
    RCNetworkStack stack;
    // Taking the port from the open listener ensures it is occupied without relying on a fixed
    // number.
    stack.mHostingPort = listener.Port();
    EXPECT_TRUE(stack.PlatformIsPortAlreadyInUse());
    std::string line = "RCNetworkStack::PlatformIsPortAlreadyInUse() port " + std::to_string(listener.Port()) +
                       " is in use.\n";
    EXPECT_EQ(DebugLog(), line);
    listener.Close();
    EXPECT_FALSE(stack.PlatformIsPortAlreadyInUse());
    // The log still holds just the first line: finding the port free writes nothing.
    EXPECT_EQ(DebugLog(), line);
}
