// The portable half of host discovery: the TXT record, which addresses of a host are
// posted, and the advertised instance name.
#include "HBAM/Network/RCDiscovery.h"

#include <cstring>
#include <string>

#include "HBAM/Network/IPAddress.h"
#include "HBAM/Network/RCNetAddress.h"

namespace Quarn {

HostInfo* HostInfo::Clone() const {
    HostInfo* copy = new HostInfo;
    copy->mIPVersion = mIPVersion;
    copy->mAddress = mAddress;
    copy->mServiceName = mServiceName;
    copy->mVersionText = mVersionText;
    copy->mAppType = mAppType;
    return copy;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is not one (overlong
// forms, surrogates and values past U+10FFFF included). A zero byte is refused too.
size_t UTF8SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b0 = byte(i);
    if (b0 == 0) return 0;
    if (b0 < 0x80) return 1;
    size_t n;
    uint32_t min;
    uint32_t value;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, min = 0x80, value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, min = 0x800, value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, value = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

bool IsValidUTF8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = UTF8SequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// An application type as a peer writes it: an optional minus sign and decimal digits,
// within 32 bits.
bool ParseAppType(const std::string& text, int32_t& type) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() - i > 10) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-') value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    type = static_cast<int32_t>(value);
    return true;
}

// The number the text begins with; false when it begins with no digit or the number does
// not fit 16 bits.
bool LeadingNumber(const std::string& text, uint16_t& number) {
    uint32_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + uint32_t(text[i] - '0');
        if (value > 0xFFFF) return false;
    }
    if (i == 0) return false;
    number = static_cast<uint16_t>(value);
    return true;
}

// "<word> <major>.<minor>v<revision>" ("v<revision>" may be missing); parsing stops at
// the first missing piece.
void ParseVersion(std::string text, RCTXTRecord& record) {
    size_t blank = text.find(' ');
    if (blank != std::string::npos) text.erase(0, blank + 1);
    size_t dot = text.find('.');
    if (dot == std::string::npos || !LeadingNumber(text.substr(0, dot), record.mMajorVersion)) return;
    text.erase(0, dot + 1);
    size_t v = text.find('v');
    if (!LeadingNumber(text.substr(0, v), record.mMinorVersion) || v == std::string::npos) return;
    LeadingNumber(text.substr(v + 1), record.mRevision);
}

}  // namespace

std::array<uint8_t, RCTXTRecord::kRecordSize> RCTXTRecord::Make(int32_t appType, const unistring& versionText) {
    const std::string type = std::to_string(appType);
    std::string version = versionText.ConvertToPlatformString();
    // Room for the version between the two carriage returns; cut where a character ends.
    const size_t room = kMaxTextBytes - type.size() - 2;
    if (version.size() > room) {
        size_t end = room;
        while (end > 0 && (static_cast<uint8_t>(version[end]) & 0xC0) == 0x80) --end;
        version.resize(end);
    }
    const std::string text = type + "\r" + version + "\r";
    std::array<uint8_t, kRecordSize> record{};
    record[0] = static_cast<uint8_t>(text.size());
    std::memcpy(record.data() + 1, text.data(), text.size());
    return record;
}

Error RCTXTRecord::Read(const uint8_t* data, size_t size, RCTXTRecord& out) {
    if (!data || size == 0) return kNoRecord;
    // Every character-string must end within the data.
    for (size_t at = 0; at < size; at += size_t(data[at]) + 1)
        if (size - at - 1 < data[at]) return kBadRecord;
    const size_t length = data[0];
    if (length == 0) return kNoRecord;
    const std::string text(reinterpret_cast<const char*>(data + 1), length);
    if (!IsValidUTF8(text)) return kBadRecord;

    RCTXTRecord record;
    size_t cr = text.find('\r');
    if (cr != std::string::npos) {
        if (!ParseAppType(text.substr(0, cr), record.mAppType)) return kBadRecord;
        size_t end = text.find('\r', cr + 1);
        record.mVersionUTF8 = text.substr(cr + 1, end == std::string::npos ? std::string::npos : end - cr - 1);
        record.mVersionText.ConvertFromPlatformString(record.mVersionUTF8);
        ParseVersion(record.mVersionUTF8, record);
    }
    out = record;
    return 0;
}

bool RCTXTRecord::AllowsIPv6() const {
    if (mMajorVersion >= 10) return true;
    if (mMajorVersion != 9) return false;
    if (mMinorVersion != 0) return true;
    return (mAppType == 3 && mRevision >= 3) || (mAppType == 1 && mRevision >= 2);
}

unistring MakeHostAddressText(const RResolvedAddress& address) {
    unistring text;
    if (address.mFamily == 6)
        text = IPv6Address(address.mBytes).GetAddress();
    else
        text = IPv4Address(address.mBytes).GetAddress();
    if (address.mPort != RCNetAddress::kDefaultPort) {
        std::string digits = ":";
        digits += std::to_string(address.mPort);  // appended: prepending trips an optimiser warning
        unistring port;
        port.ConvertFromPlatformString(digits);
        text += port;
    }
    return text;
}

HostInfo* RAddressWalk::Next(const HostInfo& hostTemplate, const RResolvedAddress& address) {
    if (Finished()) return nullptr;
    bool post = false;
    if (address.mFamily == 4) {
        post = mIPv4Available && !mGotIPv4;
    } else if (address.mFamily == 6) {
        const bool linkLocal = address.mBytes[0] == 0xFE && (address.mBytes[1] & 0xC0) == 0x80;
        post = mIPv6Usable && !mGotIPv6 && !linkLocal;
    }
    if (!post) return nullptr;
    HostInfo* info = hostTemplate.Clone();
    info->mIPVersion = address.mFamily;
    info->mAddress = MakeHostAddressText(address);
    (address.mFamily == 4 ? mGotIPv4 : mGotIPv6) = true;
    return info;
}

bool RAddressWalk::Finished() const {
    return (mGotIPv4 && !mIPv6Usable) || (mGotIPv6 && !mIPv4Available) || (mGotIPv4 && mGotIPv6) ||
           (!mIPv4Available && !mIPv6Usable);
}

unistring RRegistration::MakeServiceName(const unistring& hostName, bool rename, int32_t attempt) {
    unistring host = hostName;
    unistring suffix;
    if (rename) suffix.ConvertFromPlatformString(" [" + std::to_string(attempt) + "]");
    for (;;) {
        unistring name = host;
        name += suffix;
        if (name.ConvertToPlatformString().size() <= size_t(kMaxServiceNameBytes) || host.empty()) return name;
        // Drop the last character, both halves of a surrogate pair together.
        unistring::size_type cut = host.length() - 1;
        const unistring& view = host;
        if (cut > 0 && view[cut] >= 0xDC00 && view[cut] <= 0xDFFF && view[cut - 1] >= 0xD800 &&
            view[cut - 1] <= 0xDBFF)
            --cut;
        host = unistring(host, 0, cut);
    }
}

}  // namespace Quarn
