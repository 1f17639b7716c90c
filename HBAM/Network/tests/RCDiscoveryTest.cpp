/*
 * Checks how a host is announced on the local network and how it is found again. The first tests
 * need no daemon: they make and read TXT records, turn resolved addresses into host messages and
 * shorten service names. The DiscoveryDaemon tests take the whole path: RRegistration::Start
 * announces the stack's host name and port, a browser posts HostInfo messages to a MsgQ, and the
 * test reads them from that queue. Registration is reached through static functions, so a test
 * that starts it also stops it, after dropping the browser.
 */
#include "HBAM/Network/RCDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/ORBConfig.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Network/tests/DiscoveryDaemon.h"

namespace Quarn {
namespace {

unistring U(const std::string& utf8) {
    // The static's initialiser runs once, so the encoding table is ready before the first
    // conversion and is not set up again by later calls. The comma expression only supplies a
    // value to store.
    static const bool setUp = (unistring::SetupEncodingTable(), true);  // the runtime's start-up does this
    (void)setUp;
    unistring text;
    text.ConvertFromPlatformString(utf8);
    return text;
}

// The copy goes by iterators and not by a terminator, so zero bytes inside the text are kept.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// One character-string: its length byte, then the text.
std::string S(const std::string& text) { return std::string(1, char(text.size())) + text; }

TEST(RCTXTRecord, MakeWritesLengthTextAndZerosTo255Bytes) {
    const auto record = RCTXTRecord::Make(5, U("Quarn 9.0v3"));
    // Typed from the layout: length byte, "5" CR "Quarn 9.0v3" CR, zero bytes.
    const uint8_t expected[] = {14, '5', '\r', 'Q', 'u', 'a', 'r', 'n', ' ', '9', '.', '0', 'v', '3', '\r'};
    ASSERT_EQ(record.size(), 255u);
    // The length byte counts one digit, a return, the eleven characters of the version and the
    // closing return: 1 + 1 + 11 + 1 = 14. It does not count itself or the zeros behind the
    // string.
    EXPECT_EQ(0, std::memcmp(record.data(), expected, sizeof expected));
    for (size_t i = sizeof expected; i < record.size(); ++i) ASSERT_EQ(record[i], 0) << "byte " << i;
}

TEST(RCTXTRecord, MakeWritesNegativeTypesAndUTF8) {
    const auto record = RCTXTRecord::Make(-12, U("\xC3\xA9t\xC3\xA9 1.2v3"));
    // The length is in UTF-8 bytes, not characters: 3 for "-12", a return, 11 for the version,
    // whose two accented letters take two bytes each, and a return make 16.
    const uint8_t expected[] = {16, '-', '1', '2', '\r', 0xC3, 0xA9, 't', 0xC3, 0xA9, ' ', '1', '.', '2', 'v', '3', '\r'};
    EXPECT_EQ(0, std::memcmp(record.data(), expected, sizeof expected));
}

// A version too long for the record is cut where a character ends, so that the string
// and its closing carriage return lie whole inside the 255 bytes.
TEST(RCTXTRecord, MakeCutsALongVersionAtACharacterBoundary) {
    std::string version;
    for (int i = 0; i < 200; ++i) version += "\xE2\x82\xAC";  // three bytes each
    const auto record = RCTXTRecord::Make(1234, U(version));
    const size_t length = record[0];
    ASSERT_LE(length, RCTXTRecord::kMaxTextBytes);
    // The length byte sits at index 0, so the string fills bytes 1 to length and record[length] is
    // its last one.
    EXPECT_EQ(record[length], '\r');
    RCTXTRecord read;
    ASSERT_EQ(RCTXTRecord::Read(record.data(), record.size(), read).mErrorCode, 0);
    EXPECT_EQ(read.mAppType, 1234);
    // The version holds three-byte characters only, so a remainder here would mean that one was
    // cut in the middle.
    EXPECT_EQ(read.mVersionUTF8.size() % 3, 0u);
    EXPECT_EQ(version.compare(0, read.mVersionUTF8.size(), read.mVersionUTF8), 0);
    // Four digits of 1234, a return, what is left of the version, and the closing return.
    EXPECT_EQ(length, 4 + 1 + read.mVersionUTF8.size() + 1);
    // Four digits and two returns are taken from the room for the text. One more three-byte
    // character must not have fitted into the rest, so the cut drops no more than it has to.
    EXPECT_GT(read.mVersionUTF8.size() + 3, RCTXTRecord::kMaxTextBytes - 4 - 2);
}

TEST(RCTXTRecord, ReadsWhatMakeWrites) {
    const auto record = RCTXTRecord::Make(3, U("Quarn 9.0v3"));
    RCTXTRecord read;
    ASSERT_EQ(RCTXTRecord::Read(record.data(), record.size(), read).mErrorCode, 0);
    EXPECT_EQ(read.mAppType, 3);
    EXPECT_EQ(read.mVersionText, U("Quarn 9.0v3"));
    EXPECT_EQ(read.mMajorVersion, 9);
    EXPECT_EQ(read.mMinorVersion, 0);
    EXPECT_EQ(read.mRevision, 3);
}

// One input of ReadTable: the raw bytes, length bytes included, the error code they must give, and
// the fields expected when that code is 0. For a failing case the fields after the code are not
// compared.
struct ReadCase {
    const char* what;
    std::string bytes;
    int error;
    int32_t type;
    const char* version;
    uint16_t major, minor, revision;
};

// A broken layout, type or UTF-8 text fails the read, but a version that cannot be parsed does
// not: its text is kept and its numbers are 0. "A 70000.1" gives 0, 0, 0 because 70000 is past
// 65535, and "Quarn Pro 9.2v1" does so because two words stand before the number. Text without a
// carriage return counts as type 100 with an empty version.
TEST(RCTXTRecord, ReadTable) {
    const int no = RCTXTRecord::kNoRecord;
    const int bad = RCTXTRecord::kBadRecord;
    // Inputs with zero bytes give std::string an explicit size, as a plain literal would end at
    // the first zero. A length byte stands in a literal of its own where a hex digit follows,
    // because \x would take that digit in: "\x09" "5" is two bytes. That case claims 9 bytes of
    // text where 8 follow.
    const ReadCase cases[] = {
        {"nothing", "", no, 0, "", 0, 0, 0},
        {"one empty string", std::string(1, '\0'), no, 0, "", 0, 0, 0},
        {"empty first string, then text", std::string("\0\x01x", 3), no, 0, "", 0, 0, 0},
        {"first string past the data", "\x09" "5\r9.0v3\r", bad, 0, "", 0, 0, 0},
        {"a later string past the data", "\x02" "ab" "\x05" "abc", bad, 0, "", 0, 0, 0},
        {"no carriage return", S("abc"), 0, 100, "", 0, 0, 0},
        {"type and version", S("5\rQuarn 9.0v3\r"), 0, 5, "Quarn 9.0v3", 9, 0, 3},
        {"text after the second return is unused", S("3\rX 10.1v7\rzz"), 0, 3, "X 10.1v7", 10, 1, 7},
        {"no closing return", S("5\r9.0v3"), 0, 5, "9.0v3", 9, 0, 3},
        {"version without revision", S("1\rA 8.5\r"), 0, 1, "A 8.5", 8, 5, 0},
        {"version without minor", S("1\rA 8\r"), 0, 1, "A 8", 0, 0, 0},
        {"word with blanks", S("1\rQuarn Pro 9.2v1\r"), 0, 1, "Quarn Pro 9.2v1", 0, 0, 0},
        {"no word", S("1\r12.3v4\r"), 0, 1, "12.3v4", 12, 3, 4},
        {"major that is no number", S("1\rA x.5v2\r"), 0, 1, "A x.5v2", 0, 0, 0},
        {"major past 16 bits", S("1\rA 70000.1\r"), 0, 1, "A 70000.1", 0, 0, 0},
        {"zero padding after the string", std::string("\x03" "1\r\r\0\0\0", 7), 0, 1, "", 0, 0, 0},
        {"type that is no number", S("x\r1\r"), bad, 0, "", 0, 0, 0},
        {"empty type", S("\r1\r"), bad, 0, "", 0, 0, 0},
        {"type past 32 bits", S("99999999999\r"), bad, 0, "", 0, 0, 0},
        {"type with a blank", S(" 5\r"), bad, 0, "", 0, 0, 0},
        {"overlong UTF-8", S("1\r\xC0\x80"), bad, 0, "", 0, 0, 0},
        {"UTF-8 surrogate", S("1\r\xED\xA0\x80"), bad, 0, "", 0, 0, 0},
        {"cut UTF-8", S("1\r\xE2\x82"), bad, 0, "", 0, 0, 0},
        {"byte 0xFF", S("1\r\xFF"), bad, 0, "", 0, 0, 0},
        {"zero byte inside", std::string("\x03" "1\r\0", 4), bad, 0, "", 0, 0, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        RCTXTRecord read;
        read.mAppType = -7;  // left alone on failure
        const auto bytes = Bytes(c.bytes);
        Error error = RCTXTRecord::Read(bytes.data(), bytes.size(), read);
        ASSERT_EQ(error.mErrorCode, c.error);
        if (c.error != 0) {
            EXPECT_EQ(read.mAppType, -7);
            continue;
        }
        EXPECT_EQ(read.mAppType, c.type);
        EXPECT_EQ(read.mVersionUTF8, c.version);
        EXPECT_EQ(read.mMajorVersion, c.major);
        EXPECT_EQ(read.mMinorVersion, c.minor);
        EXPECT_EQ(read.mRevision, c.revision);
    }
}

// The lowest version that allows IPv6 depends on the type: here type 1 passes at 9.0v2, type 3 at
// 9.0v3, and type 5 at 9.1 but not at 9.0v9. "P 10" fails although 10 is above 9, since a version
// without a minor part reads as 0.0.
TEST(RCTXTRecord, VersionsThatSpeakIPv6) {
    struct Case {
        int32_t type;
        const char* version;
        bool ipv6;
    } cases[] = {
        {1, "P 9.0v2", true},  {3, "P 9.0v3", true},  {5, "P 9.1", true},   {5, "P 10.0", true},
        {1, "P 9.0v1", false}, {3, "P 9.0v2", false}, {5, "P 8.5", false},  {5, "P 9.0v9", false},
        {2, "P 9.0v9", false}, {1, "P 10", false},    {100, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const auto record = RCTXTRecord::Make(c.type, U(c.version));
        RCTXTRecord read;
        ASSERT_EQ(RCTXTRecord::Read(record.data(), record.size(), read).mErrorCode, 0);
        EXPECT_EQ(read.AllowsIPv6(), c.ipv6) << "type " << c.type;
    }
    RCTXTRecord none;  // a text without a carriage return
    EXPECT_FALSE(none.AllowsIPv6());
}

// mFamily holds the IP version, 4 or 6, and not an AF_ constant. An IPv4 address takes the first
// four bytes, in the order in which it is written.
RResolvedAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    RResolvedAddress address;
    address.mFamily = 4;
    address.mBytes[0] = a, address.mBytes[1] = b, address.mBytes[2] = c, address.mBytes[3] = d;
    address.mPort = port;
    return address;
}

// The bytes between head and the last one are not set here and count on a new RResolvedAddress
// being zeroed: {0x20, 0x01, 0x0d, 0xb8} with 1 gives 2001:db8::1. Keep head to 15 bytes at most,
// since byte 15 belongs to last.
RResolvedAddress V6(std::vector<uint8_t> head, uint8_t last, uint16_t port) {
    RResolvedAddress address;
    address.mFamily = 6;
    std::memcpy(address.mBytes, head.data(), head.size());
    address.mBytes[15] = last;
    address.mPort = port;
    return address;
}

// The default port is 5003. An IPv6 address has its brackets even without a port, so its own
// colons are never mistaken for the one before a port.
TEST(RCDiscovery, HostAddressTextAddsAPortOnlyWhenNotTheDefault) {
    EXPECT_EQ(MakeHostAddressText(V4(192, 0, 2, 7, 5003)), U("192.0.2.7"));
    EXPECT_EQ(MakeHostAddressText(V4(192, 0, 2, 7, 5004)), U("192.0.2.7:5004"));
    EXPECT_EQ(MakeHostAddressText(V6({0x20, 0x01, 0x0d, 0xb8}, 1, 5003)), U("[2001:db8::1]"));
    EXPECT_EQ(MakeHostAddressText(V6({0x20, 0x01, 0x0d, 0xb8}, 1, 5004)), U("[2001:db8::1]:5004"));
}

TEST(RCDiscovery, AddressWalkPostsTheFirstUsableAddressOfEachFamily) {
    const auto v4a = V4(192, 0, 2, 1, 5003), v4b = V4(192, 0, 2, 2, 5003);
    // Link-local addresses share only their first ten bits, so the range runs from fe80 to febf.
    // Both ends are tried here, and fec0, the first value past it, must be posted.
    const auto linkLocal = V6({0xfe, 0x80}, 1, 5003), linkLocalHigh = V6({0xfe, 0xbf}, 1, 5003);
    const auto siteLocal = V6({0xfe, 0xc0}, 1, 5003), global = V6({0x20, 0x01, 0x0d, 0xb8}, 2, 5003);
    struct Case {
        const char* what;
        bool ipv4, ipv6;
        std::vector<RResolvedAddress> addresses;
        std::vector<std::string> posted;
    } cases[] = {
        {"IPv4 only: the first", true, false, {v4a, v4b, global}, {"192.0.2.1"}},
        {"both: one of each", true, true, {v4a, linkLocal, v4b, global}, {"192.0.2.1", "[2001:db8::2]"}},
        {"link-local never", true, true, {linkLocal, linkLocalHigh, siteLocal}, {"[fec0::1]"}},
        {"IPv6 only", false, true, {v4a, global, v4b}, {"[2001:db8::2]"}},
        {"neither", false, false, {v4a, global}, {}},
    };
    HostInfo hostTemplate;
    hostTemplate.mServiceName = U("host");
    hostTemplate.mAppType = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The walk remembers which families it has already given out, so each case needs a new
        // one.
        RAddressWalk walk;
        walk.mIPv4Available = c.ipv4;
        walk.mIPv6Usable = c.ipv6;
        std::vector<std::string> posted;
        for (const auto& address : c.addresses) {
            // Next returns null for an address that is to be passed over. Otherwise the caller
            // owns the message, which the unique_ptr frees.
            std::unique_ptr<HostInfo> info(walk.Next(hostTemplate, address));
            if (!info) continue;
            // A literal, so that a changed message code fails here; comparing with
            // HostInfo::kMsgCode would not show it.
            EXPECT_EQ(info->GetMsgCode(), 591);
            EXPECT_EQ(info->mIPVersion, address.mFamily);
            EXPECT_EQ(info->mServiceName, U("host"));
            EXPECT_EQ(info->mAppType, 3);
            posted.push_back(info->mAddress.ConvertToPlatformString());
        }
        EXPECT_EQ(posted, c.posted);
        // Finished() is demanded only where two messages came out, which is the "both: one of
        // each" case. With fewer the condition holds whatever it returns.
        EXPECT_TRUE(walk.Finished() || c.posted.size() < 2);
    }
}

TEST(RRegistration, ServiceNamesStayUnder64BytesAndKeepTheirNumber) {
    EXPECT_EQ(RRegistration::MakeServiceName(U("office"), false, 1), U("office"));
    EXPECT_EQ(RRegistration::MakeServiceName(U("office"), true, 2), U("office [2]"));
    const std::string longHost(80, 'h');
    EXPECT_EQ(RRegistration::MakeServiceName(U(longHost), false, 1), U(std::string(63, 'h')));
    // The limit is 63 bytes and the number is never cut: " [12]" takes 5, which leaves 58 for the
    // host name.
    EXPECT_EQ(RRegistration::MakeServiceName(U(longHost), true, 12), U(std::string(58, 'h') + " [12]"));
    // Characters are dropped whole: 30 two-byte letters and a four-byte one.
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "\xC3\xA9";
    wide += "\xF0\x9F\x98\x80";
    // Thirty letters take 60 bytes and the last character 4 more. That makes 64, one too many, so
    // it is dropped whole.
    EXPECT_EQ(RRegistration::MakeServiceName(U(wide), false, 1), U(wide.substr(0, 60)));
    // " [3]" leaves 59 bytes, and 59 would split a two-byte letter, so 29 letters with 58 bytes
    // remain.
    EXPECT_EQ(RRegistration::MakeServiceName(U(wide), true, 3), U(wide.substr(0, 58) + " [3]"));
}

// DoNetworkRegistration returns true although nothing gets registered, so its result does not tell
// whether the host is announced. mRegistered and RRegistration::IsRegistered() do.
TEST(RCNetworkStack, RegistrationIsNotSwitchedOnWithoutAHostingBroker) {
    RCNetworkStack stack;  // no broker runs
    EXPECT_TRUE(stack.DoNetworkRegistration(true));
    EXPECT_FALSE(stack.mRegistered);
    EXPECT_FALSE(RRegistration::IsRegistered());
    // Setting the state directly reaches the client-only case without starting the stack.
    stack.mState = RCNetworkStack::kStateClientOnly;
    EXPECT_TRUE(stack.DoNetworkRegistration(true));
    EXPECT_FALSE(stack.mRegistered);
}

}  // namespace
}  // namespace Quarn

// ---- against a real service daemon ----

namespace Quarn {
namespace {

TEST_F(DiscoveryDaemon, ARegisteredHostIsFoundWithItsAddressPortAndRecord) {
    RCNetworkStack stack;
    // Name and port are set before Start, because the host is announced with them.
    stack.mHostName = U("qx-disco-test");
    stack.mHostingPort = 5004;
    ASSERT_TRUE(RRegistration::Start(stack));
    EXPECT_TRUE(RRegistration::Start(stack));  // once is enough

    // The queue is declared before the browser that posts to it, so it is destroyed after it, also
    // when an assertion leaves the test early.
    MsgQ queue;
    std::unique_ptr<BonjourBrowser> browser(stack.PlatformNewLocalHostListBrowser(queue));
    ASSERT_TRUE(browser);
    std::unique_ptr<HostInfo> host = NextHost(queue, 30);
    ASSERT_TRUE(host) << "no host was found";
    EXPECT_EQ(host->GetMsgCode(), HostInfo::kMsgCode);
    EXPECT_EQ(host->mServiceName, U("qx-disco-test"));
    EXPECT_EQ(host->mIPVersion, 4);
    // The port is part of the text because 5004 is not the default.
    EXPECT_EQ(host->mAddress, U("192.0.2.10:5004"));
    EXPECT_EQ(host->mAppType, HostInfo::kUnknownAppType);  // no engine: its default type
    EXPECT_EQ(stack.GetRegisteredHostName(), U("qx-disco-test"));
    browser.reset();
    // Registration does not end with the stack object, so without this call it would reach into
    // the next test.
    RRegistration::Stop();
    EXPECT_FALSE(RRegistration::IsRegistered());
}

// A host whose version speaks IPv6 gives one message per family, with its record's type
// and version.
TEST_F(DiscoveryDaemon, AHostOfAnIPv6VersionGivesOneMessagePerFamily) {
    HBEngine::Startup(4096);
    // Type 5 with version 10.0 is a pair that allows IPv6. It is set before Start so that the
    // announced record carries it.
    HBEngine::sEngine->SetApplicationInfo(U("Quarn"), U("Quarn 10.0v1"), 5);
    RCNetworkStack stack;
    stack.mHostName = U("qx-disco-six");
    stack.mHostingPort = 5004;
    ASSERT_TRUE(RRegistration::Start(stack));
    MsgQ queue;
    std::unique_ptr<BonjourBrowser> browser(stack.PlatformNewLocalHostListBrowser(queue));
    ASSERT_TRUE(browser);
    // Without IPv6 on this machine only the IPv4 message can be expected, so the number waited for
    // and the set of addresses below both depend on this.
    const bool ipv6 = ORBConfig::IsIPv6Available();
    auto hosts = HostsNamed(queue, U("qx-disco-six"), ipv6 ? 2 : 1);
    browser.reset();
    RRegistration::Stop();
    HBEngine::Shutdown();
    // A set, because the two families may arrive in either order.
    std::set<std::string> addresses;
    for (const auto& host : hosts) {
        EXPECT_EQ(host->mAppType, 5);
        EXPECT_EQ(host->mVersionText, U("Quarn 10.0v1"));
        // Only IPv6 text begins with a bracket, so the first character tells which IP version the
        // message must name.
        EXPECT_EQ(host->mIPVersion, host->mAddress.ConvertToPlatformString()[0] == '[' ? 6 : 4);
        addresses.insert(host->mAddress.ConvertToPlatformString());
    }
    std::set<std::string> expected{"192.0.2.10:5004"};
    if (ipv6) expected.insert("[2001:db8::10]:5004");
    EXPECT_EQ(addresses, expected);
}

// Another program holds this machine's name: the service is registered again under the
// name with the next number.
TEST_F(DiscoveryDaemon, ANameTakenByAnotherServiceIsRegisteredWithANumber) {
    AvahiThreadedPoll* poll = avahi_threaded_poll_new();
    ASSERT_TRUE(poll);
    int error = 0;
    AvahiClient* other = avahi_client_new(avahi_threaded_poll_get(poll), static_cast<AvahiClientFlags>(0), nullptr,
                                          nullptr, &error);
    ASSERT_TRUE(other) << avahi_strerror(error);
    AvahiEntryGroup* group = avahi_entry_group_new(other, nullptr, nullptr);
    ASSERT_TRUE(group);
    // The group is filled and committed before the poll's thread starts, so these calls need no
    // lock. "1\r\r" is a record of type 1 with an empty version. Port 5010 differs from the
    // stack's 5004, so the last check can tell the two services apart.
    ASSERT_EQ(avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                                            "qx-disco-taken", kDiscoveryServiceType, nullptr, nullptr, 5010,
                                            "1\r\r", nullptr),
              0);
    ASSERT_EQ(avahi_entry_group_commit(group), 0);
    ASSERT_EQ(avahi_threaded_poll_start(poll), 0);

    RCNetworkStack stack;
    stack.mHostName = U("qx-disco-taken");
    stack.mHostingPort = 5004;
    ASSERT_TRUE(RRegistration::Start(stack));
    // Start has returned true by now, but the name clash may be settled only later, so the test
    // waits for the numbered name.
    EXPECT_TRUE(WaitForRegisteredName(stack, U("qx-disco-taken [2]"))) << stack.GetRegisteredHostName();

    MsgQ queue;
    std::unique_ptr<BonjourBrowser> browser(stack.PlatformNewLocalHostListBrowser(queue));
    ASSERT_TRUE(browser);
    // The other service can be found too, so messages are picked by the numbered name.
    auto ours = HostsNamed(queue, U("qx-disco-taken [2]"), 1);
    browser.reset();
    RRegistration::Stop();
    // Stopping the thread first lets the client be freed without the poll's lock. Freeing the
    // client also frees its entry group, and the poll goes last because the client uses it.
    avahi_threaded_poll_stop(poll);
    avahi_client_free(other);
    avahi_threaded_poll_free(poll);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0]->mAddress, U("192.0.2.10:5004"));
}

}  // namespace
}  // namespace Quarn
