// The list file of a saved session.

#include "DBEngine/Sessions/DBHibernateList.h"

#include <cstdio>
#include <cstring>

namespace Quarn {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kLineFeed = 0x000A;
constexpr char16_t kSpace = 0x0020;

bool IsHexDigit(char16_t unit) { return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'); }
bool IsHexName(const std::string& name) {
    if (name.empty() || name.size() > DBHibernateList::kMaxCacheName) return false;
    for (const char c : name)
        if (!IsHexDigit(char16_t(uint8_t(c)))) return false;
    return true;
}

void Append(std::string& bytes, char16_t unit) {
    char raw[2];
    std::memcpy(raw, &unit, 2);  // the machine's byte order
    bytes.append(raw, 2);
}

void AppendAscii(std::string& bytes, const std::string& text) {
    for (const char c : text) Append(bytes, char16_t(uint8_t(c)));
}

// Reads 1 to 8 hexadecimal digits at units[at] into value; false for none or too many.
bool ReadHex(const std::u16string& units, size_t& at, uint32_t& value) {
    value = 0;
    size_t digits = 0;
    while (at < units.size() && IsHexDigit(units[at])) {
        if (++digits > 8) return false;
        const char16_t unit = units[at++];
        value = value << 4 | uint32_t(unit <= u'9' ? unit - u'0' : unit - u'a' + 10);
    }
    return digits > 0;
}

}  // namespace

bool DBHibernateList::Format(const std::vector<Line>& lines, std::string& bytes) {
    bytes.clear();
    Append(bytes, kByteOrderMark);
    for (const Line& line : lines) {
        if (!IsHexName(line.mCacheName)) {
            bytes.clear();
            return false;
        }
        char numbers[40];
        const uint32_t magnitude = line.mCacheSerial < 0 ? 0u - uint32_t(line.mCacheSerial) : uint32_t(line.mCacheSerial);
        std::snprintf(numbers, sizeof numbers, "%x %s%x ", line.mPadSeed, line.mCacheSerial < 0 ? "-" : "",
                      magnitude);
        AppendAscii(bytes, numbers);
        AppendAscii(bytes, line.mCacheName);
        Append(bytes, kLineFeed);
    }
    return true;
}

bool DBHibernateList::Parse(const std::string& bytes, std::vector<Line>& lines) {
    lines.clear();
    std::u16string units(bytes.size() / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
    if (units.empty() || units[0] != kByteOrderMark) return false;
    size_t at = 1;
    while (at < units.size()) {
        Line line;
        uint32_t serial = 0;
        if (!ReadHex(units, at, line.mPadSeed) || at >= units.size() || units[at++] != kSpace) break;
        const bool negative = at < units.size() && units[at] == u'-';
        if (negative) ++at;
        if (!ReadHex(units, at, serial) || at >= units.size() || units[at++] != kSpace) break;
        if (serial > (negative ? 0x80000000u : 0x7FFFFFFFu)) break;
        line.mCacheSerial = negative ? int32_t(0u - serial) : int32_t(serial);
        while (at < units.size() && IsHexDigit(units[at]) && line.mCacheName.size() <= kMaxCacheName)
            line.mCacheName.push_back(char(units[at++]));
        if (!IsHexName(line.mCacheName) || at >= units.size() || units[at++] != kLineFeed) break;
        lines.push_back(std::move(line));
    }
    return true;
}

}  // namespace Quarn
