#include "DBEngine/Sets/DBFixPtKey.h"

#include <cstring>
#include <vector>

#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {

constexpr unsigned kExponentBias = 0x8000;
// The exponent word holds 15 bits of integer-digit count; larger integers (no FixPt holds
// one with more than 32767 words, but some hold more than 32767 digits) share the top word.
constexpr unsigned kMaxExponent = 0x7FFF;

// The significant digits of a magnitude, most significant first, at most kMaxDigits of
// them, and the number of integer digits the whole value has.
struct Digits {
    unsigned char digit[DBFixPtKey::kMaxDigits];
    int count = 0;
    long integerCount = 0;
};

// Appends the n lowest decimal digits of a word, most significant first, while there is
// room.
void AppendWordDigits(uint32_t word, int n, Digits& out) {
    unsigned char digits[9];
    for (int i = n - 1; i >= 0; --i) {
        digits[i] = static_cast<unsigned char>(word % 10);
        word /= 10;
    }
    for (int i = 0; i < n && out.count < DBFixPtKey::kMaxDigits; ++i) out.digit[out.count++] = digits[i];
}

// Word by word: a value holds nine decimal digits a word.
void CollectDigits(const FixPt& value, Digits& out) {
    // Integer digits from the first non-zero one, all later ones kept.
    int top = value.GetWholeUsed() - 1;
    while (top >= 0 && value.GetDigit(top) == 0) --top;
    out.integerCount = 0;
    if (top >= 0) {
        int lead = 0;
        for (uint32_t w = value.GetDigit(top); w != 0; w /= 10) ++lead;
        out.integerCount = long(top) * 9 + lead;
        for (int word = top; word >= 0 && out.count < DBFixPtKey::kMaxDigits; --word)
            AppendWordDigits(value.GetDigit(word), word == top ? lead : 9, out);
    }
    if (out.count == DBFixPtKey::kMaxDigits) return;
    // Fraction digits from the first one after the point through the last non-zero one.
    // Every fraction word counts, guard digits too, as the comparison of numbers does.
    int last = value.GetFractUsed();
    while (last > 0 && value.GetDigit(-last) == 0) --last;
    for (int k = 1; k <= last && out.count < DBFixPtKey::kMaxDigits; ++k) {
        uint32_t word = value.GetDigit(-k);
        int n = 9;
        if (k == last)
            for (; word % 10 == 0; word /= 10) --n;  // the last word is not zero
        AppendWordDigits(word, n, out);
    }
}

void SetSpecial(HBAbstractKey& key, const HBAbstractKey& entry, bool descending) {
    key = entry;
    if (descending) key.Invert();
}

}  // namespace

namespace {

// The content of a magnitude's digits, of a negative value or not.
unsigned WriteContent(unsigned char* out, const Digits& digits, bool negative, bool descending) {
    bool any = false;
    for (int i = 0; i < digits.count && !any; ++i) any = digits.digit[i] != 0;
    if (!any) {  // zero, either sign
        out[0] = 0x80;
        out[1] = 0x00;
        return 2;
    }
    const bool flip = negative != descending;
    const unsigned b = digits.integerCount > long(kMaxExponent) ? kMaxExponent : unsigned(digits.integerCount);
    const unsigned word = flip ? kMaxExponent - b : kExponentBias + b;
    out[0] = static_cast<unsigned char>(word >> 8);
    out[1] = static_cast<unsigned char>(word);
    unsigned n = 2;
    for (int i = 0; i < digits.count; i += 2) {
        unsigned byte = unsigned(digits.digit[i] + 1) << 4;
        if (i + 1 < digits.count) byte |= unsigned(digits.digit[i + 1] + 1);
        out[n++] = static_cast<unsigned char>(flip ? ~byte : byte);
    }
    // A complemented key must end above every digit byte that could follow in a longer
    // one: an odd count already ends in the nibble F, an even count gets a byte FF.
    if (flip && digits.count % 2 == 0) out[n++] = 0xFF;
    return n;
}

}  // namespace

unsigned DBFixPtKey::SetContent(unsigned char* out, const FixPt& value, bool descending) {
    Digits digits;
    CollectDigits(value, digits);
    return WriteContent(out, digits, value.IsNegative(), descending);
}

namespace {

// The content of a decimal number's digits as written, digit(i) the i-th digit's value:
// the digits WriteContent writes for them after CollectDigits would take them from the
// value (integer digits from the first non-zero one, fraction digits through the last
// non-zero one). At most kMaxDecimalDigits on either side.
template <typename Digit>
unsigned WriteDecimalContent(unsigned char* out, bool negative, size_t wholeCount, size_t fractCount, Digit digit,
                             bool descending) {
    size_t from = 0;
    while (from < wholeCount && digit(from) == 0) ++from;
    while (fractCount > 0 && digit(wholeCount + fractCount - 1) == 0) --fractCount;
    // The integer digits kept begin with a non-zero one and the fraction digits end with
    // one: none kept is zero, either sign.
    const size_t count = wholeCount - from + fractCount;
    if (count == 0) {
        out[0] = 0x80;
        out[1] = 0x00;
        return 2;
    }
    const bool flip = negative != descending;
    const unsigned b = unsigned(wholeCount - from);
    const unsigned word = flip ? kMaxExponent - b : kExponentBias + b;
    out[0] = static_cast<unsigned char>(word >> 8);
    out[1] = static_cast<unsigned char>(word);
    unsigned n = 2;
    const unsigned char mask = flip ? 0xFF : 0x00;
    const size_t end = wholeCount + fractCount;
    size_t i = from;
    for (; i + 1 < end; i += 2)
        out[n++] = static_cast<unsigned char>(((unsigned(digit(i)) + 1) << 4 | (unsigned(digit(i + 1)) + 1)) ^ mask);
    if (i < end) out[n++] = static_cast<unsigned char>(((unsigned(digit(i)) + 1) << 4) ^ mask);
    if (flip && count % 2 == 0) out[n++] = 0xFF;
    return n;
}

}  // namespace

void DBFixPtKey::SetDecimal(bool negative, const unsigned short* whole, size_t wholeCount, const unsigned short* fract,
                            size_t fractCount, bool descending) {
    const auto digit = [&](size_t i) {
        return static_cast<unsigned char>((i < wholeCount ? whole[i] : fract[i - wholeCount]) - '0');
    };
    const unsigned n = WriteDecimalContent(mKeyString + 2, negative, wholeCount, fractCount, digit, descending);
    mKeyString[1] = static_cast<unsigned char>(n);
    mKeyString[0] = static_cast<unsigned char>(n + 1);
}

void DBFixPtKey::SetDigits(HBKey<255>& key, bool negative, const unsigned char* digits, size_t wholeCount,
                           size_t fractCount, bool descending) {
    unsigned char* bytes = key.Bytes();
    const unsigned n = WriteDecimalContent(bytes + 2, negative, wholeCount, fractCount,
                                           [digits](size_t i) { return digits[i]; }, descending);
    bytes[1] = static_cast<unsigned char>(n);
    bytes[0] = static_cast<unsigned char>(n + 1);
}

void DBFixPtKey::Set(const FixPt& value, bool descending) {
    if (value.IsNaN()) return SetSpecial(*this, DBMetaTree::KInvalidEntry, descending);
    if (value.IsEmpty()) return SetSpecial(*this, DBMetaTree::KNullEntry, descending);
    const unsigned n = SetContent(mKeyString + 2, value, descending);
    mKeyString[1] = static_cast<unsigned char>(n);
    mKeyString[0] = static_cast<unsigned char>(n + 1);
}

int DBFixPtKey::GetContent(const unsigned char* content, unsigned count, FixPt& value) {
    value = FixPt();
    if (count < 2) {
        value.SetNaN();
        return FixPt::kParseNoNumber;
    }
    const unsigned word = unsigned(content[0]) << 8 | content[1];
    const bool negative = (word & kExponentBias) == 0;
    const unsigned b = negative ? word ^ kMaxExponent : word & kMaxExponent;
    const unsigned char mask = negative ? 0xFF : 0x00;
    std::vector<uint8_t> whole, fract;
    bool ended = false;
    unsigned digitCount = 0;
    for (unsigned i = 2; i < count; ++i) {
        const unsigned char byte = static_cast<unsigned char>(content[i] ^ mask);
        for (int shift = 4; shift >= 0; shift -= 4) {
            const unsigned nibble = (byte >> shift) & 0xF;
            // Digits are the nibbles 1 to 10 up to the first 0; anything else is no key
            // this code writes.
            if (ended || nibble == 0) {
                ended = true;
                if (nibble != 0) {
                    value.SetNaN();
                    return FixPt::kParseNoNumber;
                }
                continue;
            }
            if (nibble > 10) {
                value.SetNaN();
                return FixPt::kParseNoNumber;
            }
            (digitCount++ < b ? whole : fract).push_back(static_cast<uint8_t>(nibble - 1));
        }
    }
    // Only the forms Set writes: zero without digits, integer digits from a non-zero one,
    // and fewer digits than the exponent only when the digits were cut.
    const bool canonical = digitCount == 0 ? word == kExponentBias
                                           : (b == 0 || whole.front() != 0) &&
                                                 (digitCount >= b || digitCount == unsigned(kMaxDigits));
    if (!canonical) {
        value.SetNaN();
        return FixPt::kParseNoNumber;
    }
    // Integers longer than the digits written: the dropped digits come back as zeros.
    if (whole.size() < b) whole.resize(b, 0);
    value.Set(negative, whole, fract);
    return FixPt::kParseValid;
}

int DBFixPtKey::Get(FixPt& value) const {
    if (*this == DBMetaTree::KNullEntry) {
        value = FixPt();
        value.SetEmpty(true);
        return FixPt::kParseEmpty;
    }
    const unsigned length = mKeyString[0];
    if (length <= 2 || mKeyString[1] + 1u != length || *this == DBMetaTree::KInvalidEntry) {
        value = FixPt();
        value.SetNaN();
        return FixPt::kParseNoNumber;
    }
    return GetContent(mKeyString + 2, mKeyString[1], value);
}

}  // namespace Quarn
