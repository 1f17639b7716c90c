/*
 * Checks how addresses are parsed, classified and written, first against hand-made tables, then
 * against inet_pton and inet_ntop as an independent oracle. U and A carry text between std::string
 * and unistring, Pton and Ntop between text and the 16 bytes of an IPv6 address. RandomText feeds
 * the large comparison, and the predicates after it mark where IPAddress follows other rules than
 * the system: zones, dotted tails and the zero run that is elided. Accepted texts are compared by
 * their bytes, and by their wording only where both sides would write the same form.
 */
#include "HBAM/Network/IPAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>

using namespace Quarn;

namespace {
// Widens byte by byte without decoding, so it suits ASCII. The cast keeps a byte of 0x80 or more
// from being sign-extended where char is signed.
unistring U(const std::string& s) {
    unistring out;
    for (char ch : s) out.push_back(static_cast<unsigned char>(ch));
    return out;
}

// Units beyond ASCII become '?', so that narrowing cannot turn a wrong unit into the expected
// letter.
std::string A(const unistring& s) {
    std::string out;
    for (unsigned short ch : s) out.push_back(ch < 0x80 ? char(ch) : '?');
    return out;
}

using Bytes = std::array<unsigned char, 16>;

std::optional<Bytes> Pton(const std::string& text) {
    Bytes bytes;
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

std::string Ntop(const Bytes& bytes) {
    // INET6_ADDRSTRLEN counts the terminator, so the buffer holds any result. A null return from
    // inet_ntop must not reach the std::string constructor.
    char out[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
}

std::string WithoutZone(const std::string& text) { return text.substr(0, text.find('%')); }
}  // namespace

TEST(IPAddress, ParseAddressGivesKindAndCanonicalText) {
    struct Case {
        const char* text;
        int kind;
        const char* address;
        const char* forAddresses;
    } cases[] = {
        {"192.168.1.20", 4, "192.168.1.20", "192.168.1.20"},
        {"  dbhost\t", 4, "dbhost", "dbhost"},
        {"[192.168.1.20]", 4, "192.168.1.20", "192.168.1.20"},
        {"FE80:0000:0000:0000:0000:0000:0000:0001", 6, "fe80::1", "[fe80::1]"},
        {"[fe80::1]", 6, "fe80::1", "[fe80::1]"},
        {"[ fe80::1 ]", 6, "fe80::1", "[fe80::1]"},
        {"::ffff:192.168.1.20", 5, "192.168.1.20", "192.168.1.20"},
        {"::ffff:c0a8:114", 5, "192.168.1.20", "192.168.1.20"},
        {"[fe80::1]:5004", -1, "[fe80::1]:5004", "[fe80::1]:5004"},
        {"dbhost:5010", -1, "dbhost:5010", "dbhost:5010"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", 6, "2001:db8::1", "[2001:db8::1]"},
        {"fe80::1%en0", 6, "fe80::1%en0", "[fe80::1%en0]"},
        {"fe80::0%en0", 6, "fe80::", "[fe80::]"},  // the zone of a zero last group goes
        {"fe80::1%", -1, "fe80::1%", "fe80::1%"},
        {"fe80::1%a/b", -1, "fe80::1%a/b", "fe80::1%a/b"},
        {"::1.2.3.4", 6, "::1.2.3.4", "[::1.2.3.4]"},
        {"::5:1.2.3.4", 6, "::5:1.2.3.4", "[::5:1.2.3.4]"},
        {"1::1.2.3.4", -1, "1::1.2.3.4", "1::1.2.3.4"},
        {"1.2.3.4::1", -1, "1.2.3.4::1", "1.2.3.4::1"},
        {"::ffff:01.2.3.4", -1, "::ffff:01.2.3.4", "::ffff:01.2.3.4"},
        {"::ffff:256.2.3.4", -1, "::ffff:256.2.3.4", "::ffff:256.2.3.4"},
        {"1:2:3:4::5:6:7:8", -1, "1:2:3:4::5:6:7:8", "1:2:3:4::5:6:7:8"},
        {"1::2::3", -1, "1::2::3", "1::2::3"},
        {"1:2:3", -1, "1:2:3", "1:2:3"},
        {"1:::2", -1, "1:::2", "1:::2"},
        {":1:2:3:4:5:6:7", -1, ":1:2:3:4:5:6:7", ":1:2:3:4:5:6:7"},
        {"1:2:3:4:5:6:7:", -1, "1:2:3:4:5:6:7:", "1:2:3:4:5:6:7:"},
        {"00001::", -1, "00001::", "00001::"},
        {"1::", 6, "1::", "[1::]"},
        {"::", 6, "::", "[::]"},
        {"1:2:3:4:5:6:7::", 6, "1:2:3:4:5:6:7:0", "[1:2:3:4:5:6:7:0]"},
        {"999.1.1.1", 4, "999.1.1.1", "999.1.1.1"},
        {"x", -1, "x", "x"},
        {" x ", -1, " x ", " x "},
        {"[x]", -1, "[x]", "[x]"},
        {"[ ]", -1, "[ ]", "[ ]"},
        {"   ", -1, "   ", "   "},
        {"", -1, "", ""},
        {"dbhost]", -1, "dbhost]", "dbhost]"},
        {"[dbhost", -1, "[dbhost", "[dbhost"},
        {"[[dbhost]]", -1, "[[dbhost]]", "[[dbhost]]"},  // once read as the host "[dbhost]"
        {"[db]]", -1, "[db]]", "[db]]"},
    };
    for (const Case& c : cases) {
        IPAddress parsed = IPAddress::ParseAddress(U(c.text));
        EXPECT_EQ(parsed.GetKind(), c.kind) << c.text;
        EXPECT_EQ(A(parsed.mAddress), c.address) << c.text;
        EXPECT_EQ(A(parsed.GetAddress()), c.forAddresses) << c.text;
    }
}

// An empty group stands for zero. The first run of at least two zeros is elided even when a later
// one is longer: 1,0,0,2,0,0,0,3 gives "1::2:0:0:0:3", where the system would shorten the run of
// three. A single zero is written as "0".
TEST(IPAddress, CompressAddressElidesTheFirstRunOfTwoOrMoreZeroGroups) {
    struct Case {
        std::array<const char*, 8> groups;
        const char* text;
    } cases[] = {
        {{"1", "", "", "", "", "", "", "1"}, "1::1"},
        {{"", "", "", "", "", "", "", "1"}, "::1"},
        {{"fe80", "", "", "", "1", "2", "3", "4"}, "fe80::1:2:3:4"},
        {{"2001", "db8", "", "1", "", "", "", "1"}, "2001:db8:0:1::1"},
        {{"1", "", "", "2", "", "", "", "3"}, "1::2:0:0:0:3"},
        {{"1", "2", "3", "4", "5", "6", "", ""}, "1:2:3:4:5:6::"},
        {{"1", "", "2", "3", "4", "5", "6", "7"}, "1:0:2:3:4:5:6:7"},
        {{"1", "2", "3", "4", "5", "6", "7", ""}, "1:2:3:4:5:6:7:0"},
        {{"", "1", "2", "3", "4", "5", "6", "7"}, "0:1:2:3:4:5:6:7"},
        {{"", "", "", "", "", "", "", ""}, "::"},
    };
    for (const Case& c : cases) {
        unistring groups[8];
        for (int i = 0; i < 8; ++i) groups[i] = U(c.groups[i]);
        EXPECT_EQ(A(IPv6Address::CompressAddress(groups)), c.text) << c.text;
    }
    EXPECT_TRUE(IPv6Address::CompressAddress(nullptr).empty());
}

TEST(IPAddress, ByteFormsWriteTheAddressOfTheBytes) {
    const unsigned char v4[4] = {192, 168, 1, 20};
    IPv4Address four(v4);
    EXPECT_EQ(four.GetKind(), IPAddress::kIPv4);
    EXPECT_EQ(A(four.GetAddress()), "192.168.1.20");
    IPv4Address none(static_cast<const unsigned char*>(nullptr));
    EXPECT_EQ(none.GetKind(), IPAddress::kInvalid);

    // Against the system's formatter where it agrees with the first-run rule.
    for (const char* text : {"fe80::1", "2001:db8::1", "::1", "::", "1:2:3:4:5:6:7:8", "1:0:2:3:4:5:6:7",
                             "1:2:3:4:5:6:7:0", "abcd:ef01::"}) {
        Bytes bytes = *Pton(text);
        IPv6Address six(bytes.data());
        EXPECT_EQ(six.GetKind(), IPAddress::kIPv6) << text;
        EXPECT_EQ(A(six.mAddress), Ntop(bytes)) << text;
        EXPECT_EQ(A(six.GetAddress()), "[" + Ntop(bytes) + "]") << text;
    }
    // The byte form writes mapped addresses in groups; the text form reads them as IPv4.
    IPv6Address mapped(Pton("::ffff:192.168.1.20")->data());
    EXPECT_EQ(A(mapped.mAddress), "::ffff:c0a8:114");
    EXPECT_EQ(A(IPAddress::ParseAddress(mapped.mAddress).mAddress), "192.168.1.20");

    IPv6Address none6(static_cast<const unsigned char*>(nullptr));
    EXPECT_EQ(none6.GetKind(), IPAddress::kInvalid);
    unistring::SetupEncodingTable();  // done by the runtime's start-up in the engine
    IPAddress utf8;
    // The bytes C3 B6 must arrive as the single unit 00F6, which needs the encoding table set up
    // above. The base class stores the text without judging it, hence kUnset below.
    utf8.SetAddress(reinterpret_cast<const unsigned char*>("dbh\xC3\xB6st"));
    EXPECT_EQ(utf8.mAddress, unistring(L"dbh\u00F6st"));
    EXPECT_EQ(utf8.GetKind(), IPAddress::kUnset);
}

TEST(IPAddress, TextFormsOfSubclasses) {
    IPv4Address four;
    four.SetAddress(unistring());
    EXPECT_EQ(four.GetKind(), IPAddress::kInvalid);
    // The IPv4 text form takes any non-empty text as it is; only the empty text makes it invalid.
    four.SetAddress(U("anything at all"));
    EXPECT_EQ(four.GetKind(), IPAddress::kIPv4);
    EXPECT_EQ(A(four.mAddress), "anything at all");

    IPv6Address six;
    six.SetAddress(U(" ::1"));  // blanks are trimmed by ParseAddress only
    EXPECT_EQ(six.GetKind(), IPAddress::kInvalid);
    EXPECT_EQ(A(six.mAddress), " ::1");
    // Empty input sets the kind but leaves the former text in place, which is why this step
    // follows one that stored " ::1".
    six.SetAddress(unistring());
    EXPECT_EQ(six.GetKind(), IPAddress::kInvalid);
    EXPECT_EQ(A(six.mAddress), " ::1");
}

namespace {
// Random IPv6-like text: mostly well-formed addresses written in every allowed way
// (case, leading zeros, "::" anywhere, IPv4 tails, zones), some of them damaged.
std::string RandomText(std::mt19937& rng) {
    // n must not be zero. Taking remainders of mt19937 output avoids the standard distributions,
    // whose results differ between libraries.
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    unsigned groups[8];
    for (unsigned& g : groups) {
        switch (pick(5)) {
            case 0:
            case 1: g = 0; break;
            case 2: g = pick(16); break;
            case 3: g = 0xFFFF; break;
            default: g = pick(0x10000);
        }
    }
    // Zeroing groups 0 to 4 in a quarter of the texts makes acceptable dotted tails frequent,
    // since those need a zero head.
    if (pick(4) == 0) std::memset(groups, 0, 5 * sizeof(unsigned));
    bool tail = pick(4) == 0;
    // A dotted tail stands for the last two groups, which leaves six to write in hex.
    int count = tail ? 6 : 8;
    std::vector<std::string> parts;
    for (int i = 0; i < count; ++i) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, pick(2) ? "%x" : "%X", groups[i]);
        std::string part = buffer;
        unsigned pad = pick(6);
        // Adds up to two leading zeros. "ff" may become "00ff", which is still valid, while "ffff"
        // may become "0ffff", whose five digits must be refused.
        if (pad > 2 && part.size() < 5) part.insert(0, pick(pad == 5 ? 3 : 2), '0');
        parts.push_back(part);
    }
    if (tail) {
        char buffer[24];
        // The first number reaches 299 and one tail in eight pads its last number to three digits,
        // so out-of-range values and leading zeros such as "005" both turn up.
        std::snprintf(buffer, sizeof buffer, pick(8) ? "%u.%u.%u.%u" : "%u.%u.%u.%03u", pick(300), pick(256),
                      pick(256), pick(256));
        parts.push_back(buffer);
    }
    // "::" over a random stretch (possibly of non-zero groups, which drops them).
    std::string text;
    if (pick(3)) {
        int from = int(pick(parts.size() + 1));
        // Groups from up to, but not including, to are dropped. With from equal to to nothing is
        // dropped, and eight full groups around a "::" give a malformed text like
        // "1:2:3:4::5:6:7:8".
        int to = from + int(pick(parts.size() + 1 - from));
        for (int i = 0; i < from; ++i) text += (i ? ":" : "") + parts[i];
        text += "::";
        for (int i = to; i < int(parts.size()); ++i) text += (i > to ? ":" : "") + parts[i];
    } else {
        for (size_t i = 0; i < parts.size(); ++i) text += (i ? ":" : "") + parts[i];
    }
    if (pick(5) == 0) text += pick(4) ? "%eth0" : "%";
    for (unsigned edits = pick(4) == 0 ? 1 + pick(3) : 0; edits > 0; --edits) {
        static const char alphabet[] = ":.%0123456789abcdefABCDEFgx[] ";
        size_t at = text.empty() ? 0 : pick(text.size() + 1);
        switch (pick(3)) {
            // The minus one keeps the terminating NUL of the alphabet out of the text. An
            // insertion may land at the very end; the erase below has to check for that position.
            case 0: text.insert(at, 1, alphabet[pick(sizeof alphabet - 1)]); break;
            case 1:
                if (at < text.size()) text.erase(at, 1);
                break;
            default: text.insert(at, ":");
        }
    }
    return text;
}

// Groups 0 to 4 of an address.
bool HeadZero(const Bytes& b) {
    for (int i = 0; i < 10; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Text without '%' passes. Otherwise 1 to 32 letters, digits or ".-_~" must follow the first '%',
// so a second '%' is refused as part of the zone.
bool ZoneValid(const std::string& text) {
    size_t percent = text.find('%');
    if (percent == std::string::npos) return true;
    std::string zone = text.substr(percent + 1);
    if (zone.empty() || zone.size() > 32) return false;
    for (char ch : zone)
        if (!isalnum(static_cast<unsigned char>(ch)) && !std::strchr(".-_~", ch)) return false;
    return true;
}

// The first run of two or more zero groups is also the longest (first of equals).
bool FirstRunIsLongest(const Bytes& b) {
    int firstLength = 0, best = 0, run = 0;
    // The extra turn at i == 8 counts as non-zero and closes a run that reaches the last group.
    // For 1:0:0:2:0:0:0:3 the first run is 2 and the best is 3, so the answer is false; with no
    // run of two it is true.
    for (int i = 0; i <= 8; ++i) {
        bool zero = i < 8 && b[2 * i] == 0 && b[2 * i + 1] == 0;
        if (zero) {
            ++run;
            continue;
        }
        if (run >= 2 && firstLength == 0) firstLength = run;
        if (run > best) best = run;
        run = 0;
    }
    return firstLength == 0 ? best < 2 : firstLength == best;
}

// The system formatter writes these in the dotted form: "::a.b.c.d" and "::ffff:a.b.c.d".
bool SystemWritesDotted(const Bytes& b) {
    if (!HeadZero(b)) return false;
    bool g5zero = b[10] == 0 && b[11] == 0;
    bool g5ffff = b[10] == 0xFF && b[11] == 0xFF;
    bool g6zero = b[12] == 0 && b[13] == 0;
    return g5ffff || (g5zero && !g6zero);
}
}  // namespace

TEST(IPAddress, AgreesWithTheSystemParserOnRandomTexts) {
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    int accepted = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string text = RandomText(rng);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + text);
        IPv6Address parsed;
        parsed.SetAddress(U(text));
        std::optional<Bytes> oracle = Pton(WithoutZone(text));
        bool tail = WithoutZone(text).find('.') != std::string::npos;
        bool expectAccepted = oracle && ZoneValid(text) && !(tail && !HeadZero(*oracle));
        ASSERT_EQ(parsed.GetKind() != IPAddress::kInvalid, expectAccepted);
        if (!expectAccepted) {
            ASSERT_EQ(A(parsed.mAddress), text);
            continue;
        }
        ++accepted;
        std::string canonical = A(parsed.mAddress);
        if (parsed.GetKind() == IPAddress::kIPv4Mapped) {
            // A mapped address is kept as bare IPv4 text and needs the prefix back to yield 16
            // bytes. Pton takes no zone, so this also requires that the zone was dropped.
            ASSERT_TRUE(Pton("::ffff:" + canonical));
            ASSERT_EQ(*Pton("::ffff:" + canonical), *oracle);
            continue;
        }
        ASSERT_EQ(parsed.GetKind(), IPAddress::kIPv6);
        std::optional<Bytes> again = Pton(WithoutZone(canonical));
        ASSERT_TRUE(again);
        ASSERT_EQ(*again, *oracle);
        // The canonical text is its own canonical text.
        IPv6Address reparsed;
        reparsed.SetAddress(parsed.mAddress);
        ASSERT_EQ(reparsed.GetKind(), IPAddress::kIPv6);
        ASSERT_EQ(reparsed.mAddress, parsed.mAddress);
        // Where the compression rules agree, the text is the system's (zone aside).
        if (!tail && FirstRunIsLongest(*oracle) && !SystemWritesDotted(*oracle)) {
            ASSERT_EQ(WithoutZone(canonical), Ntop(*oracle));
        }
    }
    // Guards the generator: if nearly every text were refused, the checks on accepted ones would
    // prove little.
    EXPECT_GT(accepted, 10000);
}

TEST(IPAddress, ByteFormRoundTripsThroughTheSystemParser) {
    const unsigned seed = 5952;
    std::mt19937 rng(seed);
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes;
        for (int i = 0; i < 8; ++i) {
            unsigned g = rng() % 3 == 0 ? 0 : unsigned(rng() % 0x10000);
            // High byte first, the network order that inet_ntop reads: 0xABCD is stored as AB, CD.
            bytes[2 * i] = static_cast<unsigned char>(g >> 8);
            bytes[2 * i + 1] = static_cast<unsigned char>(g);
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + Ntop(bytes));
        IPv6Address six(bytes.data());
        std::optional<Bytes> back = Pton(A(six.mAddress));
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, bytes);
        if (FirstRunIsLongest(bytes) && !SystemWritesDotted(bytes)) {
            ASSERT_EQ(A(six.mAddress), Ntop(bytes));
        }
        // Parsing the text gives the same text, or the dotted form of a mapped address.
        IPAddress parsed = IPAddress::ParseAddress(six.GetAddress());
        if (parsed.GetKind() == IPAddress::kIPv4Mapped) {
            char dotted[16];
            inet_ntop(AF_INET, bytes.data() + 12, dotted, sizeof dotted);
            ASSERT_EQ(A(parsed.mAddress), dotted);
        } else {
            ASSERT_EQ(parsed.GetKind(), IPAddress::kIPv6);
            ASSERT_EQ(parsed.mAddress, six.mAddress);
        }
    }
}
