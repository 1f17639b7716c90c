#pragma once
// What the text, formatting and Japanese functions of the value node share: reading their
// arguments as whole numbers and walking a text by graphemes without surprises at its end.

#include <cstdint>

#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn::CalcText {

// The integer part of an argument, fraction dropped, held to the 32-bit range: a count of
// ten thousand million is a count past every text, not one that wraps to a small one.
inline int32_t Int32Of(const DBDataArg& arg) {
    FixPt number(arg.Value().GetAsNumber());
    if (number.IsNaN() || number.IsEmpty()) return 0;
    number.Truncate(0);
    if (number.DecimalDigitsLeftOfDecPt() > 10) return number.IsNegative() ? INT32_MIN : INT32_MAX;
    const long long value = number.AsLongLong();
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The low bits (at most 24) of the magnitude of the integer part, as the style, size and
// colour arguments take it, with whether the number is negative.
inline uint32_t LowBitsOf(const DBDataArg& arg, int bits, bool& negative) {
    FixPt number(arg.Value().GetAsNumber());
    negative = false;
    if (number.IsNaN() || number.IsEmpty()) return 0;
    number.Truncate(0);
    negative = number.IsNegative() && !number.IsZero();
    const uint32_t mask = (1u << bits) - 1;
    // The two lowest words hold the lowest eighteen digits, and 10^18 is a multiple of
    // 2^18: beyond that the remainder is taken exactly.
    if (bits > 18 && number.DecimalDigitsLeftOfDecPt() > 18) {
        if (negative) number.Negate();
        FixPt remainder;
        if (number.Mod(FixPt(static_cast<long long>(mask) + 1, FixPt::kMinPrecision), remainder) != 0) return 0;
        return static_cast<uint32_t>(remainder.AsLongLong()) & mask;
    }
    const long long value = number.AsLongLong();
    const unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    return static_cast<uint32_t>(magnitude & mask);
}

// The position after n graphemes from position: the text's length when they end there,
// kNoPosition when the text runs out first.
inline unsigned long After(const TextBuffer& buffer, unsigned long position, unsigned long n) {
    const unsigned long length = buffer.GetLength();
    if (position > length) return TextBuffer::kNoPosition;
    if (buffer.OneCharGraphemesOnly()) return n <= length - position ? position + n : TextBuffer::kNoPosition;
    for (; n != 0; --n) {
        if (position >= length) return TextBuffer::kNoPosition;
        position = buffer.NextGrapheme(position);
    }
    return position;
}

// The 1-based index of the grapheme that holds the unit at position.
inline unsigned long GraphemeIndexOf(const TextBuffer& buffer, unsigned long position) {
    if (buffer.OneCharGraphemesOnly()) return position + 1;
    unsigned long index = 0;
    for (unsigned long p = 0; p <= position && p < buffer.GetLength(); p = buffer.NextGrapheme(p)) ++index;
    return index;
}

// The node's value as editable text.
inline Text& EditText(DBDataArg& node) { return *node.Value().operator->(); }

// The locale type whose case and word rules a value's text follows.
int LocaleTypeOf(const DBData& value);

}  // namespace Quarn::CalcText
