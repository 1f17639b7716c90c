/*
 * Turns A1-style references into column and row numbers and back. A column name is a base-26
 * number whose digits run from 1 to 26, with no zero digit. A range hands each side of its ':' to
 * the address parser, and a number out of bounds becomes 0 instead of an error.
 */
#include "OOXML/xl/CellAddress.h"

namespace ooxml::xl {

namespace {

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

void CellAddress::setAddressWithString(const std::string& reference) {
    const std::string::size_type n = reference.size();
    std::string::size_type p = 0;
    if (n > 0 && reference[0] == '$') p = 1;
    uint64_t letters = 0;
    // "$XFD$7" gives 24, then 24 * 26 + 6 = 630, then 630 * 26 + 4 = 16384, the last column still
    // accepted.
    for (; p < n && IsLetter(static_cast<unsigned char>(reference[p])); ++p) {
        // Once past the last column the number only stays past it, so it cannot wrap.
        if (letters <= kMaxColumn) letters = letters * 26 + (static_cast<unsigned char>(reference[p]) - 64);
    }
    column = letters <= kMaxColumn ? static_cast<uint32_t>(letters) : 0;
    if (p < n && reference[p] == '$') ++p;
    uint64_t digits = 0;
    for (; p < n && IsDigit(static_cast<unsigned char>(reference[p])); ++p) {
        if (digits <= kMaxRow) digits = digits * 10 + (reference[p] - '0');
    }
    row = digits <= kMaxRow ? static_cast<uint32_t>(digits) : 0;
}

std::string CellAddress::columnName() const {
    std::string name;
    for (uint32_t c = column; c > 0; c /= 26) {
        // The step down maps 1..26 to 0..25: 28 gives 'B' from 27 % 26, then 'A', so "AB".
        --c;
        name.insert(name.begin(), static_cast<char>('A' + c % 26));
    }
    return name;
}

void CellRange::setRangeWithString(const std::string& reference) {
    const std::string::size_type colon = reference.find(':');
    if (colon == std::string::npos) {
        start.setAddressWithString(reference);
        end = start;
    } else if (colon == 0) {
        start.setAddressWithString(reference.substr(1));
        end = start;
    } else {
        start.setAddressWithString(reference.substr(0, colon));
        end.setAddressWithString(reference.substr(colon + 1));
    }
}

std::vector<std::string> CellRange::columnNames() const {
    std::vector<std::string> names;
    CellAddress address;
    // A 64-bit counter can pass an end column of 0xFFFFFFFF, so the loop ends.
    for (uint64_t c = start.column; c <= end.column; ++c) {
        address.column = static_cast<uint32_t>(c);
        names.push_back(address.columnName());
    }
    return names;
}

}  // namespace ooxml::xl
