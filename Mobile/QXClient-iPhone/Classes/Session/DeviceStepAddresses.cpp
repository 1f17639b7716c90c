/*
 * Turns text into addresses that can be opened: web-style ones are repaired, given a scheme when
 * they have none and checked by GLib, while phone numbers are escaped behind "tel:". The functions
 * share no state, and the character tests are ASCII only, so the locale does not change a result.
 */
#include "Mobile/QXClient-iPhone/Classes/Session/DeviceStepAddresses.h"

#include <glib.h>

#include <cstring>

namespace Quarn::DeviceStepAddresses {

namespace {

bool IsHex(char c) { return g_ascii_isxdigit(c) != 0; }

// strchr also finds the terminating zero, so without the test for 0 a zero byte would pass as
// unreserved.
bool IsUnreserved(unsigned char c) { return g_ascii_isalnum(c) || (c != 0 && std::strchr("-._~", c) != nullptr); }

bool IsReserved(unsigned char c) { return c != 0 && std::strchr(":/?#[]@!$&'()*+,;=", c) != nullptr; }

// The bytes of the text with every well-formed escape decoded; a "%" not starting one stays.
std::string Unescaped(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound needs both digits inside the text: "%41" becomes "A", while a trailing "%4" is
        // copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
            bytes.push_back(char(g_ascii_xdigit_value(text[i + 1]) << 4 | g_ascii_xdigit_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

std::string Escaped(const std::string& bytes, bool keepReserved) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Unsigned, because a byte above 127 could otherwise be negative and index before kHex;
        // 0xC3 gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c) || (keepReserved && IsReserved(c))) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace

bool NeedsPercentEncoding(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) return true;
            if (!IsHex(text[i + 1]) || !IsHex(text[i + 2])) return true;
            // The two digits are unreserved, so the next rounds pass over them.
            continue;
        }
        if (!IsUnreserved(c) && !IsReserved(c)) return true;
    }
    return false;
}

bool OpenURLAddress(const std::string& text, std::string& out) {
    out.clear();
    // Decoding first keeps escapes already there from being escaped twice: "a%20b c" becomes "a b
    // c", then "a%20b%20c", and the lone percent of "50%" becomes "%25".
    std::string address = NeedsPercentEncoding(text) ? Escaped(Unescaped(text), true) : text;
    if (!g_uri_peek_scheme(address.c_str())) address = "http://" + address;
    // On failure out stays empty, as cleared above.
    if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    out = address;
    return true;
}

bool IsFileAddress(const std::string& address) {
    const char* scheme = g_uri_peek_scheme(address.c_str());  // in lower case
    return scheme && (std::strcmp(scheme, "zvd7") == 0 || std::strcmp(scheme, "zvd7script") == 0);
}

std::string PhoneAddress(const std::string& number) {
    // An empty number gives an empty address, not a bare "tel:".
    if (number.empty()) return "";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "tel:";
    for (const char ch : number) {
        const auto c = static_cast<unsigned char>(ch);
        // "#" is not in the kept set, so "*21#" gives "tel:*21%23".
        if (g_ascii_isalnum(c) || (c != 0 && std::strchr("+-.()*", c) != nullptr)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace Quarn::DeviceStepAddresses
