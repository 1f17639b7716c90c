#include "HBAM/Network/IPAddress.h"

#include <cstdio>

#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

const unistring IPAddress::sWhiteSpaces(L" \t");
const unistring IPAddress::sHexaDecimal(L"0123456789ABCDEFabcdef");

namespace {

constexpr unsigned short kColon = u':';
// The longest zone index kept: an interface name or number.
constexpr unistring::size_type kMaxZoneLength = 32;

unistring Ascii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

unistring Hex(unsigned value) {
    char buffer[12];  // room for any unsigned value
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return Ascii(buffer);
}

unistring Dotted(unsigned a, unsigned b, unsigned c, unsigned d) {
    char buffer[48];  // room for any four unsigned values
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a, b, c, d);
    return Ascii(buffer);
}

int HexDigit(unsigned short ch) {
    if (ch >= u'0' && ch <= u'9') return ch - u'0';
    if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
    if (ch >= u'A' && ch <= u'F') return ch - u'A' + 10;
    return -1;
}

// One group of one to four hexadecimal digits; -1 for anything else.
long ReadGroup(const unsigned short* p, unistring::size_type n) {
    if (n == 0 || n > 4) return -1;
    long value = 0;
    for (unistring::size_type i = 0; i < n; ++i) {
        int digit = HexDigit(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Four decimal numbers of at most 255 joined by full stops, without leading zeros: the
// only IPv4 text accepted inside IPv6 text.
bool ReadDottedQuad(const unsigned short* p, unistring::size_type n, unsigned char out[4]) {
    unistring::size_type i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= n || p[i] != u'.') return false;
            ++i;
        }
        unistring::size_type start = i;
        unsigned value = 0;
        while (i < n && p[i] >= u'0' && p[i] <= u'9' && i - start < 3) value = value * 10 + (p[i++] - u'0');
        if (i == start || value > 255 || (i - start > 1 && p[start] == u'0')) return false;
        out[part] = static_cast<unsigned char>(value);
    }
    return i == n;
}

bool IsZoneChar(unsigned short ch) {
    return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'.' ||
           ch == u'-' || ch == u'_' || ch == u'~';
}

// The elements joined by ":", the first run of two or more empty elements written as
// "::"; an empty element written out is "0".
unistring Compress(const unistring* groups, int count) {
    int runStart = -1;
    int runLength = 0;
    for (int i = 0; i < count && runLength < 2; ++i) {
        if (groups[i].empty()) {
            if (runStart < 0) runStart = i;
            ++runLength;
        } else {
            runStart = -1;  // a run of one zero group is written out
            runLength = 0;
        }
    }
    if (runLength < 2) runStart = -1;
    if (runStart >= 0) {
        // The run is the whole stretch of empty elements from its start.
        while (runStart + runLength < count && groups[runStart + runLength].empty()) ++runLength;
    }
    unistring out;
    auto put = [&](int i) {
        if (groups[i].empty())
            out.push_back(u'0');
        else
            out += groups[i];
    };
    if (runStart < 0) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) out.push_back(kColon);
            put(i);
        }
        return out;
    }
    for (int i = 0; i < runStart; ++i) {
        if (i > 0) out.push_back(kColon);
        put(i);
    }
    out.push_back(kColon);
    out.push_back(kColon);
    for (int i = runStart + runLength; i < count; ++i) {
        if (i > runStart + runLength) out.push_back(kColon);
        put(i);
    }
    return out;
}

unistring Trim(const unistring& text) {
    unistring::size_type first = text.find_first_not_of(IPAddress::sWhiteSpaces);
    if (first == unistring::npos) return unistring();
    unistring::size_type last = text.find_last_not_of(IPAddress::sWhiteSpaces);
    return text.substr(first, last - first + 1);
}

}  // namespace

void IPAddress::SetAddress(const unsigned char* data) {
    if (data == nullptr) {
        mKind = kInvalid;
        return;
    }
    unistring text;
    text.ConvertFromCString(reinterpret_cast<const char*>(data), Unicode::kEncoding_UTF8);
    SetAddress(text);
}

void IPAddress::SetAddress(const unistring& text) { mAddress = text; }

unistring IPAddress::GetAddress() const {
    if (mKind != kIPv6) return mAddress;
    unistring out(1, u'[');
    out += mAddress;
    out.push_back(u']');
    return out;
}

IPAddress IPAddress::ParseAddress(const unistring& text) {
    IPAddress result;
    result.mKind = kInvalid;
    result.mAddress = text;
    unistring inner = Trim(text);
    if (inner.size() < 2) return result;
    if (inner.front() == u'[') {
        if (inner.back() != u']') return result;
        inner = Trim(inner.substr(1, inner.size() - 2));
        // Brackets are not nested: what stands inside them is the address itself.
        if (inner.size() < 2 || inner.front() == u'[' || inner.back() == u']') return result;
    } else if (inner.back() == u']') {
        return result;
    }
    if (inner.find(kColon) != unistring::npos) {
        IPv6Address v6;
        v6.SetAddress(inner);
        result.mKind = v6.mKind;
        result.mAddress = v6.mAddress;
        return result;
    }
    result.mKind = kIPv4;
    result.mAddress = inner;
    return result;
}

void IPv4Address::SetAddress(const unsigned char* data) {
    if (data == nullptr) {
        mKind = kInvalid;
        return;
    }
    mAddress = Dotted(data[0], data[1], data[2], data[3]);
    mKind = kIPv4;
}

void IPv4Address::SetAddress(const unistring& text) {
    if (text.empty()) {
        mKind = kInvalid;
        return;
    }
    mAddress = text;
    mKind = kIPv4;
}

void IPv6Address::SetAddress(const unsigned char* data) {
    if (data == nullptr) {
        mKind = kInvalid;
        return;
    }
    unistring groups[8];
    for (int i = 0; i < 8; ++i) {
        unsigned value = (unsigned(data[2 * i]) << 8) | data[2 * i + 1];
        if (value != 0) groups[i] = Hex(value);
    }
    mAddress = CompressAddress(groups);
    mKind = kIPv6;
}

void IPv6Address::SetAddress(const unistring& text) {
    mKind = kInvalid;
    if (text.empty()) return;
    mAddress = text;

    // A zone index ends the text; it names the interface of a link-local address.
    unistring address = text;
    unistring zone;
    unistring::size_type percent = text.find(u'%');
    if (percent != unistring::npos) {
        zone = text.substr(percent + 1);
        address = text.substr(0, percent);
        if (zone.empty() || zone.size() > kMaxZoneLength) return;
        for (unsigned short ch : zone)
            if (!IsZoneChar(ch)) return;
    }

    // Groups from the front; gap is where "::" stood, in groups read before it.
    unsigned groups[8] = {};
    int count = 0;
    int gap = -1;
    bool tail = false;
    const unsigned short* p = address.data();
    const unistring::size_type n = address.size();
    unistring::size_type i = 0;
    if (n == 0 || (p[0] == kColon && (n < 2 || p[1] != kColon))) return;
    if (n >= 2 && p[0] == kColon && p[1] == kColon) {
        gap = 0;
        i = 2;
    }
    while (i < n) {
        unistring::size_type j = i;
        while (j < n && p[j] != kColon) ++j;
        if (j == i) return;  // an empty group: ":::" or a lone ":"
        if (address.find(u'.', i) < j) {
            // A dotted IPv4 tail stands for the last two groups and ends the text.
            unsigned char quad[4];
            if (j != n || count > 6 || !ReadDottedQuad(p + i, j - i, quad)) return;
            groups[count++] = (unsigned(quad[0]) << 8) | quad[1];
            groups[count++] = (unsigned(quad[2]) << 8) | quad[3];
            tail = true;
            break;
        }
        long value = ReadGroup(p + i, j - i);
        if (value < 0 || count == 8) return;
        groups[count++] = unsigned(value);
        if (j == n) break;
        if (j + 1 < n && p[j + 1] == kColon) {
            if (gap >= 0) return;  // a second "::"
            gap = count;
            i = j + 2;
        } else {
            i = j + 1;
            if (i == n) return;  // a text ending in a single ":"
        }
    }
    if (gap < 0) {
        if (count != 8) return;
    } else {
        if (count > 7) return;  // "::" stands for at least one group
        int moved = count - gap;
        for (int k = 0; k < moved; ++k) groups[7 - k] = groups[count - 1 - k];
        for (int k = gap; k < 8 - moved; ++k) groups[k] = 0;
    }

    bool headZero = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0;
    if (headZero && groups[5] == 0xFFFF) {
        mAddress = Dotted(groups[6] >> 8, groups[6] & 0xFF, groups[7] >> 8, groups[7] & 0xFF);
        mKind = kIPv4Mapped;
        return;
    }
    if (tail && !headZero) return;

    unistring texts[8];
    for (int k = 0; k < 8; ++k)
        if (groups[k] != 0) texts[k] = Hex(groups[k]);
    unistring canonical;
    if (tail) {
        // The IPv4 tail stays dotted in place of the last two groups.
        texts[6] = Dotted(groups[6] >> 8, groups[6] & 0xFF, groups[7] >> 8, groups[7] & 0xFF);
        canonical = Compress(texts, 7);
    } else {
        canonical = Compress(texts, 8);
    }
    // The zone goes with a non-zero last group only.
    if (!zone.empty() && (tail || groups[7] != 0)) {
        canonical.push_back(u'%');
        canonical += zone;
    }
    mAddress = canonical;
    mKind = kIPv6;
}

unistring IPv6Address::CompressAddress(const unistring* groups) {
    if (groups == nullptr) return unistring();
    return Compress(groups, 8);
}

}  // namespace Quarn
