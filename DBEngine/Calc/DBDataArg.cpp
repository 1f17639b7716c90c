#include "DBEngine/Calc/DBDataArg.h"

#include <cstdint>
#include <vector>

#include "Support/Numbers/FixPt.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

constexpr unsigned short kFullWidthZero = 0xFF10;
constexpr unsigned short kFullWidthNine = 0xFF19;
constexpr unsigned short kFullWidthShift = 0xFEE0;

bool IsDecimalDigit(unsigned short ch) { return Unicode::GetCategory(ch) == Unicode::kNumberDecimalDigit; }

// Decimal digits of every script come in runs of ten, from zero to nine, so a digit's value
// is its distance from the start of its run, modulo ten where runs adjoin.
int DigitValue(unsigned short ch) {
    unsigned short start = ch;
    while (start > 0 && IsDecimalDigit(static_cast<unsigned short>(start - 1))) --start;
    return (ch - start) % 10;
}

// The whole number in plain ASCII digits, with a leading '-' when negative: never grouped,
// never in scientific form, whatever the file's locale writes.
unistring PlainDigits(const FixPt& number) {
    unistring text;
    if (number.IsNegative() && !number.IsZero()) text.push_back('-');
    const int digits = number.DecimalDigitsLeftOfDecPt();
    if (digits <= 0) {
        text.push_back('0');
        return text;
    }
    for (int position = digits - 1; position >= 0; --position)
        text.push_back(static_cast<unsigned short>('0' + number.GetDecimalDigit(position)));
    return text;
}

}  // namespace

void DBDataArg::IncrementSerialNumber(unistring& text, const FixPt& increment, const Locale&) {
    if (text.empty()) {
        text.assign(1, static_cast<unsigned short>('1'));
        return;
    }
    FixPt step(increment);
    step.Truncate(0);
    if (step.IsNaN()) return;  // no number to add: the serial stays as it was

    // The last run of decimal digits.
    size_t end = text.size();
    while (end > 0 && !IsDecimalDigit(text[end - 1])) --end;
    if (end == 0) {
        text.append(PlainDigits(step));
        return;
    }
    size_t begin = end;
    bool wide = false;
    std::vector<uint8_t> digits;
    while (begin > 0 && IsDecimalDigit(text[begin - 1])) --begin;
    digits.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        const unsigned short ch = text[i];
        if (ch >= kFullWidthZero && ch <= kFullWidthNine) wide = true;
        digits.push_back(static_cast<uint8_t>(DigitValue(ch)));
    }

    // The run is read as a whole number of any length and advanced exactly, so a long run
    // never wraps or loses its low digits.
    FixPt number(step.GetPrecision());
    number.Set(false, digits, {});
    number += step;
    if (number.IsNaN()) return;  // beyond what a number can hold: left as it was

    unistring advanced = PlainDigits(number);
    // Padded back to the run's width after any sign, so that INV-0099 becomes INV-0100.
    const size_t width = end - begin;
    if (advanced.size() < width) {
        const size_t signLength = advanced[0] == '-' ? 1 : 0;
        advanced.insert(signLength, width - advanced.size(), static_cast<unsigned short>('0'));
    }
    if (wide)
        for (unsigned short& ch : advanced) ch = static_cast<unsigned short>(ch + kFullWidthShift);
    text.replace(begin, width, advanced);
}

}  // namespace Quarn
