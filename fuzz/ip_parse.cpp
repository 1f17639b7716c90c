// Host-address text and bytes: the IPv6 reader agrees with the system's parser (beyond
// the zone index and the IPv4 tails it refuses on purpose), its canonical text parses
// back to the same address and text, and the byte forms write text the system reads
// back to the same bytes.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HBAM/Network/IPAddress.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
bool ZoneValid(const std::string& zone) {
    if (zone.empty() || zone.size() > 32) return false;
    for (char ch : zone)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || std::strchr(".-_~", ch) != nullptr)) return false;
    return true;
}

std::string Narrow(const unistring& text) {
    std::string out;
    for (unsigned short ch : text) {
        if (ch == 0 || ch > 0x7F) std::abort();  // canonical text is ASCII
        out.push_back(char(ch));
    }
    return out;
}

void CheckIPv6Text(const std::string& text) {
    unistring units;
    for (char ch : text) units.push_back(static_cast<unsigned char>(ch));
    IPv6Address parsed;
    parsed.SetAddress(units);

    bool ascii = true;
    for (char ch : text) ascii = ascii && ch != 0 && static_cast<unsigned char>(ch) < 0x80;
    std::string address = text.substr(0, text.find('%'));
    bool hasZone = address.size() != text.size();
    unsigned char oracle[16];
    bool systemAccepts = ascii && inet_pton(AF_INET6, address.c_str(), oracle) == 1;
    bool headZero = systemAccepts && std::memcmp(oracle, "\0\0\0\0\0\0\0\0\0\0", 10) == 0;
    bool tail = address.find('.') != std::string::npos;
    bool expected = systemAccepts && (!hasZone || ZoneValid(text.substr(address.size() + 1))) && (!tail || headZero);

    if (parsed.mKind == IPAddress::kInvalid) {
        if (expected || parsed.mAddress != units) std::abort();
        return;
    }
    if (!expected) std::abort();
    std::string canonical = Narrow(parsed.mAddress);
    unsigned char again[16];
    if (parsed.mKind == IPAddress::kIPv4Mapped) {
        if (inet_pton(AF_INET6, ("::ffff:" + canonical).c_str(), again) != 1) std::abort();
        if (std::memcmp(again, oracle, 16) != 0) std::abort();
        return;
    }
    if (parsed.mKind != IPAddress::kIPv6) std::abort();
    if (inet_pton(AF_INET6, canonical.substr(0, canonical.find('%')).c_str(), again) != 1) std::abort();
    if (std::memcmp(again, oracle, 16) != 0) std::abort();
    IPv6Address reparsed;
    reparsed.SetAddress(parsed.mAddress);
    if (reparsed.mKind != IPAddress::kIPv6 || reparsed.mAddress != parsed.mAddress) std::abort();
}

void CheckParseAddress(const unistring& text) {
    IPAddress parsed = IPAddress::ParseAddress(text);
    switch (parsed.mKind) {
        case IPAddress::kInvalid:
            // The text as given, or the IPv6 text inside brackets and blanks as handed over.
            if (parsed.GetAddress() != parsed.mAddress) std::abort();
            if (parsed.mAddress != text && (parsed.mAddress.find(u':') == unistring::npos ||
                                            text.find(parsed.mAddress) == unistring::npos))
                std::abort();
            return;
        case IPAddress::kIPv4:
        case IPAddress::kIPv4Mapped:
        case IPAddress::kIPv6: break;
        default: std::abort();
    }
    // The text for addresses is a fixed point; a mapped address reads back as IPv4.
    IPAddress again = IPAddress::ParseAddress(parsed.GetAddress());
    int32_t kind = parsed.mKind == IPAddress::kIPv4Mapped ? int32_t(IPAddress::kIPv4) : parsed.mKind;
    if (again.mKind != kind || again.mAddress != parsed.mAddress) std::abort();
}

void CheckBytes(const uint8_t* data, size_t size) {
    if (size >= 16) {
        IPv6Address six(data);
        if (six.mKind != IPAddress::kIPv6) std::abort();
        unsigned char back[16];
        if (inet_pton(AF_INET6, Narrow(six.mAddress).c_str(), back) != 1 || std::memcmp(back, data, 16) != 0)
            std::abort();
    }
    if (size >= 4) {
        IPv4Address four(data);
        unsigned char back[4];
        if (inet_pton(AF_INET, Narrow(four.mAddress).c_str(), back) != 1 || std::memcmp(back, data, 4) != 0)
            std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    CheckIPv6Text(text);
    unistring units;
    for (size_t i = 0; i < size; ++i) units.push_back(data[i]);
    CheckParseAddress(units);
    CheckBytes(data, size);
    return 0;
}
