/*
 * Checks how text becomes a network address with a port, and how that address passes through a
 * hosted path and back. SetAddress splits the text, IsValidHost decides which hosts may be used,
 * and ResolveAddress looks names up. MakePathFromNetAddress and MakeNetAddressFromPath convert to
 * and from UniversalPath, first with fixed cases and then with random hosts. Several tests write
 * mAddress directly, to hand over text that SetAddress would reshape. The last test reads the
 * debug log that SetAddress writes for invalid text.
 */
#include "HBAM/Network/RCNetAddress.h"

#include <arpa/inet.h>
#include <climits>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "HBAM/Network/IPAddress.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/tests/DebugLogTestSupport.h"

using namespace Quarn;

namespace {
// Expected mPath values are joined with this constant, so they hold whichever character it is.
constexpr unsigned short S = UniversalPath::kCharPathSeparator;

unistring U(const char* s) {
    unistring out;
    out.AppendAscii(s);
    return out;
}
// This goes through c_str(), so a zero byte would end the text. The check of an embedded zero
// builds its string with push_back instead.
unistring U(const std::string& s) { return U(s.c_str()); }
}  // namespace

// Text with several colons, such as fe80::1, is taken as a bare IPv6 address and gets brackets,
// instead of losing its last part as a port. Brackets round an IPv4 address are not accepted: the
// whole text stays the address and the port is left alone.
TEST(RCNetAddress, SetAddressSplitsHostAndPort) {
    struct Case {
        const char* text;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"*", "*", 4000},
        {"dbhost", "dbhost", 4000},
        {"dbhost:5010", "dbhost", 5010},
        {"192.168.1.20:5004", "192.168.1.20", 5004},
        {"fe80::1", "[fe80::1]", 4000},
        {"[fe80::1]", "[fe80::1]", 4000},
        {"[fe80::1]:5004", "[fe80::1]", 5004},
        {"[192.168.1.20]:5004", "[192.168.1.20]:5004", 4000},
    };
    for (const Case& c : cases) {
        RCNetAddress address;
        // 4000 is neither the default 5003 nor a port in one of the texts, so finding it
        // afterwards shows that SetAddress did not touch the port.
        address.SetPort(4000);
        address.SetAddress(U(c.text));
        EXPECT_EQ(address.GetAddressString(), U(c.address)) << c.text;
        EXPECT_EQ(address.GetPort(), c.port) << c.text;
    }
    RCNetAddress fresh;
    EXPECT_TRUE(fresh.IsDontCareAddress());
    EXPECT_EQ(fresh.GetPort(), 5003);
    // Only a single star means "don't care"; an empty text, two stars or a star after a blank do
    // not.
    for (const char* text : {"**", "", " *"}) {
        fresh.SetAddress(U(text));
        EXPECT_FALSE(fresh.IsDontCareAddress()) << text;
    }
    fresh.SetPort(5010);
    // This resets the address but not the port, which stays 5010.
    fresh.SetDontCareAddress();
    EXPECT_TRUE(fresh.IsDontCareAddress());
    EXPECT_EQ(fresh.GetPort(), 5010);
}

TEST(RCNetAddress, HostedPathsRoundTrip) {
    UniversalPath path;
    RCNetAddress address;
    address.SetAddress(U("dbhost"));
    MakePathFromNetAddress(path, address, 17, U("Sales.qx"));
    EXPECT_EQ(path.mType, U("qxnet"));
    // The host and the id 17 each become an element. No port follows the host, because the address
    // still has the default 5003.
    EXPECT_EQ(path.mPath, unistring(1, S) + U("dbhost") + unistring(1, S) + U("17") + unistring(1, S));
    EXPECT_EQ(path.mName, U("Sales.qx"));
    EXPECT_TRUE(path.IsValid());
    // The id's decimal text, whatever the path held before.
    for (long id : {-1L, 7L, 1234567L, LONG_MAX, LONG_MIN}) {
        MakePathFromNetAddress(path, address, id, U("N"));
        // LONG_MIN has no positive counterpart in a long, so turning the id into digits by
        // negating it first would fail here.
        const unistring expected = unistring(1, S) + U("dbhost") + unistring(1, S) + U(std::to_string(id)) + unistring(1, S);
        EXPECT_EQ(path.mPath, expected) << id;
        EXPECT_EQ(path.mName, U("N"));
    }

    address.SetAddress(U("[fe80::1]:5004"));
    MakePathFromNetAddress(path, address, 0, U("f"));
    // Id 0 adds no element, so the name follows the host directly. The port is written because
    // 5004 is not the default.
    EXPECT_EQ(path.GetUserEntryFormat(), U("qxnet:/[fe80::1]:5004/f"));
    RCNetAddress back = MakeNetAddressFromPath(path);
    EXPECT_EQ(back.GetAddressString(), U("[fe80::1]"));
    EXPECT_EQ(back.GetPort(), 5004);

    path.SetUserEntryFormat(U("qxnet:/dbhost:5003/f"));
    back = MakeNetAddressFromPath(path);
    EXPECT_EQ(back.GetAddressString(), U("dbhost"));
    EXPECT_EQ(back.GetPort(), 5003);

    // The type is compared with its case, so QXNET is no network path and gives the don't-care
    // address with the default port.
    path.mType = U("QXNET");
    EXPECT_TRUE(MakeNetAddressFromPath(path).IsDontCareAddress());
    EXPECT_EQ(MakeNetAddressFromPath(path).GetPort(), 5003);
}

// Only plain digits up to 65535 count as a port: 05010 is read as decimal 5010, and 0 is accepted.
// With anything else behind the colon the port stays 4000 and the colon stays in the address,
// which makes it an invalid host that is not looked up.
TEST(RCNetAddress, PortsThatAreNotNumbersKeepTheWholeTextAsHost) {
    struct Case {
        const char* text;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"dbhost:65535", "dbhost", 65535},
        {"dbhost:05010", "dbhost", 5010},
        {"dbhost:0", "dbhost", 0},
        {"dbhost:70000", "dbhost:70000", 4000},  // was cut to 16 bits: port 4464
        {"dbhost:", "dbhost:", 4000},
        {"dbhost:50a", "dbhost:50a", 4000},
        {"dbhost:+50", "dbhost:+50", 4000},
        {"dbhost:5 010", "dbhost:5 010", 4000},
        {"[fe80::1]:99999", "[fe80::1]:99999", 4000},
        {"[fe80::1]:", "[fe80::1]:", 4000},
        {"fe80::1:5004x", "[fe80::1:5004x]", 4000},
    };
    for (const Case& c : cases) {
        RCNetAddress address;
        address.SetPort(4000);
        address.SetAddress(U(c.text));
        EXPECT_EQ(address.GetAddressString(), U(c.address)) << c.text;
        EXPECT_EQ(address.GetPort(), c.port) << c.text;
    }
}

// The check is on the host alone, so text with a port fails. IPv6 needs its brackets and IPv4 must
// not have them. Names made of numbers only must be a full IPv4 address without leading zeros,
// which rules out 1.2.3, 123 and 01.2.3.4.
TEST(RCNetAddress, OnlyHostNamesAndNumericAddressesAreValidHosts) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"dbhost", true},
        {"db-host_2.example.com", true},
        {"example.com.", true},
        {"192.168.1.20", true},
        {"[fe80::1]", true},
        {"[FE80:0:0:0:0:0:0:1]", true},
        {"[::ffff:192.168.1.20]", true},
        {"[::1.2.3.4]", true},
        {"*", false},
        {"", false},
        {"300.1.1.1", false},
        {"1.2.3", false},
        {"123", false},
        {"01.2.3.4", false},
        {"fe80::1", false},
        {"[fe80::1%en0]", false},
        {"[fe80::1]:5004", false},
        {"[192.168.1.20]", false},
        {"[dbhost]", false},
        {"[fe80::1", false},
        {"dbhost:5010", false},
        {"db host", false},
        {"user@dbhost", false},
        {"dbhost/x", false},
        {"dbhost%2F", false},
        {"dbhost\t", false},
        {"db\nhost", false},
        {"..", false},
        {"a..b", false},
        {".dbhost", false},
        {"d\xE9host", false},
        {"[1::2::3]", false},
    };
    for (const Case& c : cases) {
        unistring text;
        // Going through unsigned char turns \xE9 into 0xE9; a signed char would be extended to
        // 0xFFE9, a different character.
        for (const char* p = c.text; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
        EXPECT_EQ(RCNetAddress::IsValidHost(text), c.valid) << c.text;
        RCNetAddress address;
        // Written directly, because SetAddress would put brackets round fe80::1 and so make an
        // invalid case valid.
        address.mAddress = text;
        // The string starts out filled to show that a refused host empties it and leaves no
        // earlier host behind.
        std::string host = "left over";
        EXPECT_EQ(address.GetValidatedHost(host), c.valid) << c.text;
        EXPECT_EQ(host, c.valid ? std::string(c.text) : std::string()) << c.text;
    }
    unistring withNul = U("db");
    withNul.push_back(0);
    withNul += U("host");
    EXPECT_FALSE(RCNetAddress::IsValidHost(withNul));
    EXPECT_FALSE(RCNetAddress::IsValidHost(unistring(L"dbh\u00F6st")));
    EXPECT_FALSE(RCNetAddress::IsValidHost(unistring(L"d\u0100host")));  // not "d" "host" cut to 8 bits
    EXPECT_TRUE(RCNetAddress::IsValidHost(unistring(63, u'a')));
    // A label may have 63 characters, the DNS limit, and one more is refused.
    EXPECT_FALSE(RCNetAddress::IsValidHost(unistring(64, u'a')));
    unistring longName;
    // 64 times four characters make 256, too long for a whole name although each label is short
    // and a closing dot is allowed.
    for (int i = 0; i < 64; ++i) longName += U("abc.");
    EXPECT_FALSE(RCNetAddress::IsValidHost(longName));
}

TEST(RCNetAddress, ResolvesOnlyHostNamesThroughTheSystem) {
    RCNetAddress address;
    address.SetPort(5010);
    address.SetAddress(U("localhost"));
    // Success replaces the host name in the address by its numeric form and leaves the port alone.
    // The test needs a system that resolves localhost.
    ASSERT_TRUE(address.ResolveAddress());
    EXPECT_EQ(address.GetAddressString(), U("127.0.0.1"));  // IPv4 before ::1
    EXPECT_EQ(address.GetPort(), 5010);

    // Numeric, don't-care and invalid hosts are not looked up and stay as they were.
    for (const char* text : {"127.0.0.1", "300.1.1.1", "*", "", "[::1]", "1:2", "local host", "localhost%lo",
                             "user@localhost", "[localhost", "localhost/x"}) {
        RCNetAddress other;
        other.mAddress = U(text);
        EXPECT_FALSE(other.ResolveAddress()) << text;
        EXPECT_EQ(other.GetAddressString(), U(text)) << text;
        // Called directly, the platform function must refuse an invalid host by itself, without
        // ResolveAddress in front of it. Valid numeric hosts are left out of this check.
        if (!other.HasValidHost()) {
            EXPECT_FALSE(other.PlatformResolveAddress()) << text;
            EXPECT_EQ(other.GetAddressString(), U(text)) << text;
        }
    }
    RCNetAddress control;
    control.mAddress = unistring(L"localhost\n");
    EXPECT_FALSE(control.ResolveAddress());
}

// The host follows the second colon and the port the last one. An IPv4-mapped IPv6 address comes
// out dotted and without brackets. An endpoint without a host gives an empty address and leaves
// the port at 4000.
TEST(ClientNetAddress, PeerEndpointsGiveHostAndPort) {
    struct Case {
        const char* endpoint;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"giop:tcp:[::ffff:192.168.1.20]:50123", "192.168.1.20", 50123},
        {"giop:tcp:[fe80::1]:50123", "[fe80::1]", 50123},
        {"giop:tcp:192.168.1.20:50123", "192.168.1.20", 50123},
        {"giop:ssl:10.0.0.1:6000", "10.0.0.1", 6000},
        {"giop:tcp:", "", 4000},
        {"giop", "", 4000},
    };
    for (const Case& c : cases) {
        ClientNetAddress peer;
        ASSERT_TRUE(peer.SetEndpoint(c.endpoint));
        RCNetAddress address;
        address.SetPort(4000);
        peer.GetNetAddress(address);
        EXPECT_EQ(address.GetAddressString(), U(c.address)) << c.endpoint;
        EXPECT_EQ(address.GetPort(), c.port) << c.endpoint;
    }
    // An endpoint that does not fit is refused rather than cut before its port.
    ClientNetAddress peer;
    std::string longEndpoint = "giop:tcp:[fe80:1234:5678:9abc:def0:1234:5678:9abc%interface0]:50123";
    // Guards the test's own data: the text has 67 characters, and 63 is the longest length
    // accepted below.
    ASSERT_GE(longEndpoint.size(), 64u);
    EXPECT_FALSE(peer.SetEndpoint(longEndpoint.c_str()));
    EXPECT_EQ(peer.mAddress[0], 0);
    // SetEndpoint looks at the length and not at the form, so 63 letters that are no endpoint are
    // taken.
    EXPECT_TRUE(peer.SetEndpoint(std::string(63, 'x').c_str()));
    EXPECT_FALSE(peer.SetEndpoint(nullptr));
}

TEST(RCNetAddress, PathsNormaliseTheirHost) {
    struct Case {
        const char* element;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"dbhost", "dbhost", 5003},
        {"192.168.1.20", "192.168.1.20", 5003},
        {"FE80:0:0::1", "[fe80::1]", 5003},
        {"[FE80:0:0::1]", "[fe80::1]", 5003},
        {"[::ffff:192.168.1.20]", "192.168.1.20", 5003},
        {"::ffff:c0a8:114", "192.168.1.20", 5003},
        {"dbhost:5010", "dbhost", 5010},
        {"dbhost:5003", "dbhost", 5003},
        {"[fe80::1]:5004", "[fe80::1]", 5004},
        {"[FE80:0::1]:5004", "[fe80::1]", 5004},
        {"[::ffff:192.168.1.20]:5004", "192.168.1.20", 5004},
        {"[::ffff:192.168.1.20]:5003", "192.168.1.20", 5003},
        {"[1::2::3]:5004", "[1::2::3]", 5004},
        {" dbhost ", "dbhost", 5003},
        {"*", "*", 5003},
    };
    for (const Case& c : cases) {
        UniversalPath path;
        path.mType = UniversalPath::kType_QXNet;
        // Put together by hand, so that the element reaches MakeNetAddressFromPath exactly as the
        // table spells it.
        path.mPath = unistring(1, S) + U(c.element) + unistring(1, S);
        path.mName = U("f");
        RCNetAddress address = MakeNetAddressFromPath(path);
        EXPECT_EQ(address.GetAddressString(), U(c.address)) << c.element;
        EXPECT_EQ(address.GetPort(), c.port) << c.element;
    }
    UniversalPath file;
    file.SetUserEntryFormat(U("file:/tmp/f"));
    EXPECT_TRUE(MakeNetAddressFromPath(file).IsDontCareAddress());
}

TEST(RCNetAddress, PathSeparatorsInAHostDoNotMakeOtherElements) {
    RCNetAddress address;
    // Copied into the path as it is, this host would read back as "evil" with the file id 17.
    address.mAddress = U("evil") + unistring(1, S) + U("17");
    UniversalPath path;
    MakePathFromNetAddress(path, address, 0, U("f"));
    // A path has two elements without an id and three with one, so 2 shows that the separator did
    // not split the host.
    EXPECT_EQ(path.CountPathElements(), 2u);
    RCNetAddress back = MakeNetAddressFromPath(path);
    EXPECT_NE(back.GetAddressString(), U("evil"));
    EXPECT_FALSE(back.HasValidHost());

    // As a whole host, the parent-directory character must count as plain text. If it took effect
    // as a step up, the id would no longer stand at index 2.
    address.mAddress = unistring(1, UniversalPath::kCharParentDirectory);
    MakePathFromNetAddress(path, address, 5, U("f"));
    EXPECT_EQ(path.CountPathElements(), 3u);
    EXPECT_EQ(path.GetPathElement(2), U("5"));
}

namespace {
// Returns a host that IsValidHost must accept, of one of three kinds: a name of one to three
// labels, a dotted IPv4 address, or an IPv6 address as IPv6Address writes it. Each label begins
// with a letter, so a name is never taken for a number, and has at most eight characters. It may
// end in a hyphen or an underscore.
std::string RandomHost(std::mt19937& rng) {
    switch (rng() % 3) {
        case 0: {
            std::string name;
            static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
            for (unsigned labels = 1 + rng() % 3; labels > 0; --labels) {
                if (!name.empty()) name += '.';
                name += char('a' + rng() % 26);
                // sizeof counts the literal's closing zero, which must not be drawn, hence the -
                // 1.
                for (unsigned n = rng() % 8; n > 0; --n) name += letters[rng() % (sizeof letters - 1)];
            }
            return name;
        }
        case 1: {
            unsigned char b[4];
            for (unsigned char& x : b) x = static_cast<unsigned char>(rng());
            char text[16];
            inet_ntop(AF_INET, b, text, sizeof text);
            return text;
        }
        default: {
            unsigned char b[16];
            // About two bytes in three are zero, so runs that are shortened to :: come up often.
            for (unsigned char& x : b) x = rng() % 3 ? 0 : static_cast<unsigned char>(rng());
            b[0] = 0x20;  // not an IPv4-mapped address, which reads back dotted
            std::string text;
            for (unsigned short ch : IPv6Address(b).GetAddress()) text += char(ch);
            return text;
        }
    }
}
}  // namespace

TEST(RCNetAddress, AddressesRoundTripThroughHostedPaths) {
    const unsigned seed = 5003;
    // The fixed seed gives the same hosts in each run, so a failing round can be repeated; the
    // trace below names it.
    std::mt19937 rng(seed);
    for (int round = 0; round < 3000; ++round) {
        RCNetAddress address;
        address.SetAddress(U(RandomHost(rng)));
        // About half the rounds keep the default port, which the path leaves out. The others draw
        // from the full 16 bits, 0 included.
        if (rng() % 2) address.SetPort(static_cast<uint16_t>(rng()));
        // About a third of the rounds use id 0, which adds no element. The cast through int32_t
        // brings in negative ids too.
        long fileId = rng() % 3 == 0 ? 0 : long(int32_t(rng()));
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        ASSERT_TRUE(address.HasValidHost());

        UniversalPath path;
        MakePathFromNetAddress(path, address, fileId, U("Sales.qx"));
        ASSERT_TRUE(path.IsValid());
        ASSERT_EQ(path.CountPathElements(), fileId == 0 ? 2u : 3u);
        if (fileId != 0) {
            ASSERT_EQ(path.GetPathElement(2), U(std::to_string(fileId)));
        }
        // The host element must be the address text unchanged, with ":port" only when the port is
        // not the default.
        unistring element = address.GetAddressString();
        if (address.GetPort() != RCNetAddress::kDefaultPort) element += U(":" + std::to_string(address.GetPort()));
        ASSERT_EQ(path.GetPathElement(1), element);

        RCNetAddress back = MakeNetAddressFromPath(path);
        ASSERT_EQ(back.GetAddressString(), address.GetAddressString());
        ASSERT_EQ(back.GetPort(), address.GetPort());

        // Through the text users see and type.
        UniversalPath typed;
        // The second way back parses the user-entry text, which does not show the file id, so only
        // address and port are compared.
        ASSERT_TRUE(typed.SetUserEntryFormat(path.GetUserEntryFormat()));
        back = MakeNetAddressFromPath(typed);
        ASSERT_EQ(back.GetAddressString(), address.GetAddressString());
        ASSERT_EQ(back.GetPort(), address.GetPort());
    }
}

namespace {
// Sends the debug log to a file of a fresh folder, and puts it back afterwards.
class RCNetAddressLog : public DebugLogTest::DebugLogFolder {};
}  // namespace

TEST_F(RCNetAddressLog, InvalidTextIsLoggedOnOneLine) {
    Printable({2});  // the always-printed category, whatever earlier tests left the mask at
    RCNetAddress address;
    address.SetAddress(U("[192.168.1.20]:5004"));
    address.SetAddress(U("dbhost:1\nRCConn forged line"));
    std::string log = ReadFile("DBDebug.log");
    // The closing line break is part of the search, so nothing may follow the address in its log
    // line.
    EXPECT_NE(log.find("RCNetAddress::SetAddress(), invalid address string [192.168.1.20]:5004\n"),
              std::string::npos)
        << log;
    // The line break in the host must come out as "?". Written as it is, it would let the rest of
    // the text begin a line that looks like an entry of its own.
    EXPECT_NE(log.find("invalid address string dbhost:1?RCConn forged line\n"), std::string::npos) << log;
    EXPECT_EQ(address.GetAddressString(), U("dbhost:1\nRCConn forged line"));  // kept as it was given
}
