#pragma once
// Reading a number's text: one forgiving pass that collects every digit, whatever stands
// between the digits, and reports through a FixPt::ParsingResults code whether the text
// was a clean number. The decimal point and thousands separator are the International's.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Support/Numbers/FixPt.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

class International;

class BaseNumberParsers {
public:
    // Most digits the fraction or the exponent takes, and the most significant integer
    // digits an exponent may bring; more make the text not-a-number.
    static constexpr size_t kMaxDigits = 800;
    // Most digits the integer part takes: as many as a number holds, so that every number
    // written in full reads back.
    static constexpr size_t kMaxWholeDigits = 9 * size_t(FixPt::kMaxWholeWords);

    BaseNumberParsers();

    // Applies a collected exponent to the digit vectors; returns the result, or
    // kParseNaN when the exponent reaches 800.
    int ShiftVectors(int result, bool negativeExponent, const std::vector<uint8_t>& exponentDigits);

    bool mIsNegative = false;
    std::vector<uint8_t> mWholeDigits;
    std::vector<uint8_t> mFractDigits;
};

// The parse over one kind of character iterator: UTF-16 units (unsigned short, or those of
// a text buffer) or 8-bit text (char, meant for ASCII: a byte above 127 is always a stray
// character).
template <typename Iterator>
class DBNumberParsers : public BaseNumberParsers {
public:
    // Parses [it, end); it ends at end. Returns a FixPt::ParsingResults code.
    int Parse(Iterator& it, Iterator end, const International& intl);
    // The same with the decimal point and thousands separator given (unfolded).
    int Parse(Iterator& it, Iterator end, unsigned short decimalPoint, unsigned short thousandsSeparator);
};

extern template class DBNumberParsers<const unsigned short*>;
extern template class DBNumberParsers<const char*>;
extern template class DBNumberParsers<TextBuffer::const_iterator>;

// Whether the parsers find no digit in the text, under any locale: reading such a text
// leaves a number's precision as it was, whatever else it makes of the number.
bool TextReadsNoDigit(const TextBuffer& text);

}  // namespace Quarn
