/*
 * Splits host texts into host and port, decides which hosts may be looked up, and turns an address
 * into a hosted file's path and back. Recorded peers and path elements both end in SetAddress,
 * which stores even a text it cannot split; validity is decided later by IsValidHost, before a
 * look-up or a broker address. The path builders and MakeNetAddressFromPath must agree on the form
 * "/host:port/", with the default port left out.
 */
#include "HBAM/Network/RCNetAddress.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>

#include "HBAM/Network/IPAddress.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Debug.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

const unistring ClientNetAddress::sIPv4InIPv6Prefix(L"[::ffff:");

namespace {
constexpr unsigned kAlwaysPrint = 2;
// A host name's longest text and longest label.
constexpr unistring::size_type kMaxHostName = 253;
constexpr unistring::size_type kMaxLabel = 63;

// The port after a colon: one to five decimal digits of at most 65535; anything else
// (an empty text, a sign, grouping, a larger number) names no port.
std::optional<uint16_t> ReadPort(const unistring& text) {
    // Five digits keep value at 99999 or less, so the sum cannot overflow; "70000" passes here and
    // fails the range check below.
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (unsigned short ch : text) {
        if (ch < u'0' || ch > u'9') return std::nullopt;
        value = value * 10 + (ch - u'0');
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

unistring Decimal(long long value) {
    unistring text;
    text.AppendAscii(std::to_string(value).c_str());
    return text;
}

// The text for a log line: controls and characters outside ASCII as "?", so that a
// host text cannot forge or break lines of the log.
std::string Printable(const unistring& text) {
    std::string out;
    for (unsigned short ch : text) out.push_back(ch >= 0x20 && ch < 0x7F ? char(ch) : '?');
    return out;
}

void LogInvalid(const unistring& text) {
    if (!gDebugger.IsPrintable(kAlwaysPrint)) return;
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                     << "RCNetAddress::SetAddress(), invalid address string " << Printable(text) << '\n';
    gDebugger.Out(message);
}

bool IsDigit(unsigned short ch) { return ch >= u'0' && ch <= u'9'; }

bool IsDottedQuad(const unistring& text) {
    unistring::size_type i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != u'.') return false;
            ++i;
        }
        unistring::size_type start = i;
        unsigned value = 0;
        while (i < text.size() && IsDigit(text[i]) && i - start < 3) value = value * 10 + (text[i++] - u'0');
        if (i == start || value > 255 || (i - start > 1 && text[start] == u'0')) return false;
    }
    return i == text.size();
}

bool IsHostName(const unistring& text) {
    unistring::size_type length = text.size();
    if (length > 0 && text[length - 1] == u'.') --length;  // the root of a full name
    if (length == 0 || length > kMaxHostName) return false;
    // Counts the characters since the last full stop, so 0 marks an empty label: "a..b" fails at
    // its second full stop, and "db..", cut to "db.", fails at the return.
    unistring::size_type label = 0;
    for (unistring::size_type i = 0; i < length; ++i) {
        unsigned short ch = text[i];
        if (ch == u'.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool letter = (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z');
        if (!letter && !IsDigit(ch) && ch != u'-' && ch != u'_') return false;
        if (++label > kMaxLabel) return false;
    }
    return label > 0;
}
}  // namespace

// A text without a port leaves mPort as it was, so an address object that is reused keeps its
// former port.
void RCNetAddress::SetAddress(const unistring& text) {
    unistring::size_type firstColon = text.find(u':');
    unistring::size_type lastColon = text.rfind(u':');
    unistring::size_type bracket = text.rfind(u']');
    if (firstColon == unistring::npos) {
        mAddress = text;
        return;
    }
    // A single colon can only part host and port, as an IPv6 address has at least two:
    // "dbhost:5010" gives "dbhost" and 5010.
    if (firstColon == lastColon) {
        std::optional<uint16_t> port;
        if (bracket == unistring::npos) port = ReadPort(text.substr(firstColon + 1));
        if (!port) {
            LogInvalid(text);
            mAddress = text;
            return;
        }
        mAddress = text.substr(0, firstColon);
        mPort = *port;
        return;
    }
    // With more colons, the last "]" tells whether a port follows: "fe80::1" gets its brackets,
    // "[fe80::1]" is kept whole, and "[fe80::1]:5004" is cut at the last colon. Without brackets a
    // final ":5010" counts as part of the address, not as a port.
    if (bracket == unistring::npos) {
        mAddress = text;
        mAddress.push_back(u']');
    } else if (bracket > lastColon) {
        mAddress = text;
    } else if (std::optional<uint16_t> port = ReadPort(text.substr(lastColon + 1))) {
        mPort = *port;
        mAddress = text.substr(0, lastColon);
    } else {
        LogInvalid(text);
        mAddress = text;
    }
    if (text[0] != u'[') mAddress.insert(0, 1, u'[');
}

bool RCNetAddress::ResolveAddress() {
    if (mAddress.empty() || IsDontCareAddress()) return false;
    if (mAddress.front() == u'[' && mAddress.back() == u']') return false;
    // Digits, full stops and colons alone count as numeric even when malformed, as "1.2.3" is. A
    // text SetAddress kept whole, such as "db:x", gets past this test and is refused by
    // GetValidatedHost.
    bool numeric = true;
    for (unsigned short ch : mAddress)
        if (!IsDigit(ch) && ch != u'.' && ch != u':') numeric = false;
    if (numeric) return false;
    return PlatformResolveAddress();
}

bool RCNetAddress::IsValidHost(const unistring& text) {
    if (text.size() >= 2 && text.front() == u'[' && text.back() == u']') {
        unistring inner = text.substr(1, text.size() - 2);
        if (inner.find(u'%') != unistring::npos) return false;
        // Only digits, colons and full stops reach the parser, which refuses the rest.
        for (unsigned short ch : inner)
            if (ch != u':' && ch != u'.' && IPAddress::sHexaDecimal.find(ch) == unistring::npos) return false;
        IPv6Address parsed;
        parsed.SetAddress(inner);
        return parsed.mKind == IPAddress::kIPv6 || parsed.mKind == IPAddress::kIPv4Mapped;
    }
    // Digits and full stops alone must form a whole IPv4 address; tested as a host name, "1.2.3"
    // would pass. An empty text goes on to IsHostName, which refuses it.
    bool digitsAndDots = !text.empty();
    for (unsigned short ch : text)
        if (!IsDigit(ch) && ch != u'.') digitsAndDots = false;
    if (digitsAndDots) return IsDottedQuad(text);
    return IsHostName(text);
}

bool RCNetAddress::GetValidatedHost(std::string& host) const {
    host.clear();
    if (!HasValidHost()) return false;
    for (unsigned short ch : mAddress) host.push_back(char(ch));  // ASCII, as validated
    return true;
}

bool ClientNetAddress::SetEndpoint(const char* endpoint) {
    // Cleared first, so that a refused endpoint does not leave the former peer in place and a zero
    // follows the copied text of at most 63 bytes.
    std::memset(mAddress, 0, sizeof mAddress);
    if (endpoint == nullptr) return false;
    std::size_t length = std::strlen(endpoint);
    if (length >= kCapacity) return false;
    std::memcpy(mAddress, endpoint, length);
    return true;
}

void ClientNetAddress::GetNetAddress(RCNetAddress& address) const {
    const char* rest = mAddress;
    const char* end = mAddress + strnlen(mAddress, kCapacity);
    for (int colons = 0; colons < 2 && rest != end; ++rest)
        if (*rest == ':') ++colons;
    unistring text;
    text.ConvertFromNonUnichars(rest, static_cast<unistring::size_type>(end - rest), Unicode::kEncoding_System);
    if (text.starts_with(sIPv4InIPv6Prefix)) {
        // The bracket goes before the prefix, while its index still holds. Left in, it would make
        // SetAddress reject the port after the single colon.
        unistring::size_type bracket = text.find(u']');
        if (bracket != unistring::npos) text.erase(bracket, 1);
        text.erase(0, sIPv4InIPv6Prefix.size());
    }
    address.SetAddress(text);
}

unistring NetPathDirectory(const RCNetAddress& address) {
    unistring directory(1, UniversalPath::kCharPathSeparator);
    // A separator inside the host would split the path's elements and make another
    // host or file id of the rest; such a host is never valid, so it is marked instead.
    for (unsigned short ch : address.mAddress)
        directory.push_back(ch == UniversalPath::kCharPathSeparator || ch == UniversalPath::kCharParentDirectory
                                ? static_cast<unsigned short>(0xFFFD)
                                : ch);
    // MakeNetAddressFromPath gets an omitted port back from the initial mPort of a new address.
    if (address.mPort != RCNetAddress::kDefaultPort) {
        directory.push_back(u':');
        directory += Decimal(address.mPort);
    }
    directory.push_back(UniversalPath::kCharPathSeparator);
    return directory;
}

void MakePathFromNetAddress(UniversalPath& path, const unistring& hostDirectory, long fileId, const unistring& name) {
    path.mType = UniversalPath::kType_QXNet;
    path.mName = name;
    // Id 0 adds no element: "/dbhost/" stays as it is, while id 42 gives "/dbhost/42/".
    if (fileId == 0) {
        path.mPath = hostDirectory;
        return;
    }
    // Made in one piece: a file list makes a path for every file the host lists.
    unsigned short units[24];
    // A 64-bit long takes at most 20 characters with its sign, which leaves room for the
    // separator. to_chars writes no terminating zero, so the length comes from end.
    char digits[24];
    const auto [end, failed] = std::to_chars(digits, digits + sizeof digits, fileId);
    size_t count = failed == std::errc() ? size_t(end - digits) : 0;
    for (size_t at = 0; at < count; ++at) units[at] = static_cast<unsigned char>(digits[at]);
    units[count++] = UniversalPath::kCharPathSeparator;
    unistring text;
    text.reserve(hostDirectory.size() + unistring::size_type(count));
    text.append(hostDirectory.data(), hostDirectory.size());
    text.append(units, unistring::size_type(count));
    path.mPath = std::move(text);
}

void MakePathFromNetAddress(UniversalPath& path, const RCNetAddress& address, long fileId, const unistring& name) {
    MakePathFromNetAddress(path, NetPathDirectory(address), fileId, name);
}

RCNetAddress MakeNetAddressFromPath(const UniversalPath& path) {
    RCNetAddress address;
    if (path.mType != UniversalPath::kType_QXNet) return address;
    address.SetAddress(IPAddress::ParseAddress(path.GetPathElement(1)).GetAddress());
    // A host written with a port is split only now; it is normalised as one without.
    IPAddress host = IPAddress::ParseAddress(address.mAddress);
    // Only the IPv6 kinds take the parser's spelling; other hosts stay as SetAddress split them.
    if (host.mKind == IPAddress::kIPv6 || host.mKind == IPAddress::kIPv4Mapped) address.mAddress = host.GetAddress();
    return address;
}

}  // namespace Quarn
