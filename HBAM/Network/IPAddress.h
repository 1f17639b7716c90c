#pragma once
// Numeric host addresses as text. The same host can be written in many ways (blanks
// around it, brackets, upper-case or zero-padded IPv6 groups, an IPv4 address inside an
// IPv6 one); these classes bring such text, or the raw bytes of a socket address, to one
// canonical text per address and say which kind of address it is.

#include <cstdint>

#include "Support/Text/unistring.h"

namespace Quarn {

class IPAddress {
public:
    enum Kind : int32_t {
        kUnset = 0,
        kInvalid = -1,
        kIPv4 = 4,        // an IPv4 address or any other text without a colon (host names too)
        kIPv4Mapped = 5,  // an IPv4 address given in the IPv4-mapped IPv6 form, held dotted
        kIPv6 = 6,
    };

    static const unistring sWhiteSpaces;  // blank and tab
    static const unistring sHexaDecimal;  // the digits of an IPv6 group, both cases

    IPAddress() = default;
    IPAddress(const IPAddress&) = default;
    IPAddress& operator=(const IPAddress&) = default;
    virtual ~IPAddress() = default;

    // Zero-terminated UTF-8 text, handed to the text form; null is invalid.
    virtual void SetAddress(const unsigned char* data);
    // Stores the text as it is; the kind is left alone.
    virtual void SetAddress(const unistring& text);

    // The text for use in addresses: an IPv6 address in square brackets, anything else
    // (an invalid text too) as it is.
    unistring GetAddress() const;
    int32_t GetKind() const { return mKind; }

    // The kind and canonical text of a host text. An invalid text keeps its text as
    // given, so that a host with a port passes through unchanged.
    static IPAddress ParseAddress(const unistring& text);

    int32_t mKind = kUnset;
    unistring mAddress;  // the canonical text, without brackets
};

class IPv4Address : public IPAddress {
public:
    IPv4Address() = default;
    // The 4 bytes of an address in network order.
    explicit IPv4Address(const unsigned char* data) { IPv4Address::SetAddress(data); }

    // The 4 bytes of an address in network order; null is invalid.
    void SetAddress(const unsigned char* data) override;
    // Any text but the empty one is taken as it is: no range check.
    void SetAddress(const unistring& text) override;
};

class IPv6Address : public IPAddress {
public:
    IPv6Address() = default;
    // The 16 bytes of an address in network order.
    explicit IPv6Address(const unsigned char* data) { IPv6Address::SetAddress(data); }

    // The 16 bytes of an address in network order; null is invalid.
    void SetAddress(const unsigned char* data) override;
    // Parses IPv6 text: kind 6 with the canonical text, kind 5 with the dotted address
    // for the IPv4-mapped form, or kind -1 with the text kept as handed over.
    void SetAddress(const unistring& text) override;

    // Joins eight group texts (an empty text is a zero group), one run of two or more
    // zero groups written as "::"; null gives an empty text.
    static unistring CompressAddress(const unistring* groups);
};

}  // namespace Quarn
