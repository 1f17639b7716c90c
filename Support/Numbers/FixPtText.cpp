// FixPt's text members: reading a number from text under a locale, and writing it back.

#include <cstring>
#include <type_traits>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/NumberAppenders.h"
#include "Support/Numbers/NumberParsers.h"
#include "Support/Numbers/NumberTranslator.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/UnicodeFolding.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The locale's rules; an unset locale reads and writes with the standard rules.
const International& RulesOf(const Locale& locale) {
    if (International* international = locale.GetInternational()) return *international;
    return *Locale::FixedInternationals(Locale::kUnicodeStandard);
}

// Where the digits of the usual stored number lie: ASCII digits after an optional minus,
// perhaps a decimal point with digits after it and nothing else. False for any other text,
// which the general pass reads.
struct PlainNumber {
    bool negative = false;
    size_t wholeStart = 0, whole = 0, fractStart = 0, fract = 0;
};
template <typename Iterator>
bool FindPlainNumber(Iterator begin, Iterator end, const International& intl, PlainNumber& plain) {
    constexpr size_t kMost = 64;
    auto isDigit = [](unsigned short c) { return c >= '0' && c <= '9'; };
    const unsigned short decimal = intl.GetDecimalPoint();
    const unsigned short separator = intl.GetThousandsSeparator();
    const unsigned short thousands = separator < 0xA0 ? separator : Unicode::ConvertToASCII(separator);
    // The general pass tells a decimal point or a separator before a minus sign.
    if (decimal >= 0x80 || isDigit(decimal) || decimal == '-' || thousands == '-') return false;
    Iterator p = begin;
    size_t at = 0;
    plain.negative = p != end && *p == '-';
    if (plain.negative) ++p, ++at;
    plain.wholeStart = at;
    for (; p != end && isDigit(*p); ++p, ++at) ++plain.whole;
    if (plain.whole == 0 || plain.whole > kMost) return false;
    if (p != end) {
        if (*p != decimal) return false;
        ++p, ++at;
        plain.fractStart = at;
        for (; p != end && isDigit(*p); ++p) ++plain.fract;
        if (plain.fract == 0 || plain.fract > kMost || p != end) return false;
    }
    return true;
}

// The plain number collected into the parser's digits as its general pass would collect
// them.
template <typename Iterator>
void CollectPlainNumber(DBNumberParsers<Iterator>& parser, Iterator begin, const PlainNumber& plain) {
    Iterator p = begin;
    if (plain.negative) {
        parser.mIsNegative = true;
        ++p;
    }
    for (size_t i = 0; i < plain.whole; ++i, ++p) parser.mWholeDigits.push_back(static_cast<uint8_t>(*p - '0'));
    if (plain.fract != 0) ++p;
    for (size_t i = 0; i < plain.fract; ++i, ++p) parser.mFractDigits.push_back(static_cast<uint8_t>(*p - '0'));
}

template <typename Iterator>
int ParseInto(FixPt& number, Iterator begin, Iterator end, const International& intl) {
    PlainNumber plain;
    const bool isPlain = FindPlainNumber(begin, end, intl, plain);
    if constexpr (std::is_same_v<Iterator, const unsigned short*>) {
        // Digits side by side in memory make the number's words where they lie.
        if (isPlain) {
            number.SetDecimalUnits(plain.negative, begin + plain.wholeStart, plain.whole, begin + plain.fractStart,
                                   plain.fract);
            number.SetEmpty(false);
            return FixPt::kParseValid;
        }
    }
    // One parser a thread, kept so that its digit buffers are not allocated anew for every
    // number read (nothing it calls reads a number).
    thread_local DBNumberParsers<Iterator> parser;
    parser.mIsNegative = false;
    parser.mWholeDigits.clear();
    parser.mFractDigits.clear();
    int result = FixPt::kParseValid;
    if (isPlain) CollectPlainNumber(parser, begin, plain);
    else result = parser.Parse(begin, end, intl);
    if (result == FixPt::kParseEmpty) {
        number.Zero();
        number.SetEmpty(true);
    } else if (result == FixPt::kParseNaN) {
        number.SetNaN();
    } else {
        number.Set(parser.mIsNegative, parser.mWholeDigits, parser.mFractDigits);
        number.SetEmpty(false);
    }
    return result;
}

}  // namespace

int FixPt::Set(const unistring& text, const Locale& locale) {
    return Set(text.data(), text.size(), locale);
}

template <typename UnitAt>
bool FixPt::SetPlainUnits(const UnitAt& unitAt, size_t count, const International& intl) {
    // The usual stored number, at most nine digits before the point and eighteen after it
    // (the digits a number from a double keeps), into words held inline: found and read in
    // one pass, its words made as SetDigits makes them for a fraction within the precision.
    // Anything else (and any locale whose point or separator the general pass tells apart
    // from the shape) goes the whole way.
    if (count == 0 || count > 32 || mHeap || mFractSize != kInlineFract || mWholeSize != kInlineWhole) return false;
    const unsigned short decimal = intl.GetDecimalPoint();
    const unsigned short separator = intl.GetThousandsSeparator();
    const unsigned short thousands = separator < 0xA0 ? separator : Unicode::ConvertToASCII(separator);
    // A point below a space would be a control unit, which no stored number's bytes hold.
    if (decimal < 0x20 || decimal >= 0x80 || (decimal >= '0' && decimal <= '9') || decimal == '-' || thousands == '-')
        return false;
    // Each unit is read once: its digit, or a value past 9 for any other unit.
    const auto digitAt = [&unitAt](size_t i) { return uint32_t(unitAt(i)) - uint32_t('0'); };
    size_t p = 0;
    const bool negative = unitAt(0) == '-';
    if (negative) ++p;
    const size_t whole = p;
    uint32_t wholeWord = 0;
    for (uint32_t digit; p != count && (digit = digitAt(p)) <= 9; ++p) wholeWord = wholeWord * 10 + digit;
    size_t wholeCount = p - whole;
    size_t zeros = 0;
    while (zeros + 1 < wholeCount && unitAt(whole + zeros) == '0') ++zeros;
    wholeCount -= zeros;
    uint32_t fractWord = 0, secondWord = 0;
    size_t fractCount = 0;
    bool plain = wholeCount != 0 && wholeCount <= 9;
    if (plain && p != count) {
        plain = unitAt(p) == decimal;
        const size_t fract = ++p;
        if (plain) {
            uint32_t digit = 0;
            for (; p != count && p - fract < 9 && (digit = digitAt(p)) <= 9; ++p) fractWord = fractWord * 10 + digit;
            for (; p != count && (digit = digitAt(p)) <= 9; ++p) secondWord = secondWord * 10 + digit;
        }
        fractCount = p - fract;
        // Each word of the fraction within the words in use, as SetDigits fills them.
        plain = plain && p == count && fractCount != 0 && fractCount <= 18 &&
                static_cast<int>(fractCount) <= GetPrecision() && mFractUsed >= int(fractCount + 8) / 9;
    }
    if (!plain) return false;
    if (fractCount <= 9) SetInlineWords(negative, wholeWord, fractWord, fractCount);
    else SetInlineWords(negative, wholeWord, fractWord, 9, secondWord, fractCount - 9);
    return true;
}

int FixPt::Set(const unsigned short* text, size_t count, const Locale& locale) {
    const International& intl = RulesOf(locale);
    if (SetPlainUnits([text](size_t i) { return text[i]; }, count, intl)) return kParseValid;
    const unsigned short* begin = count != 0 ? text : nullptr;
    int result = ParseInto(*this, begin, begin ? begin + count : begin, intl);
    mLastParsingResults = result;
    return result;
}

bool FixPt::SetPlainMaskedBytes(const unsigned char* bytes, size_t count, unsigned char mask, const Locale& locale) {
    return SetPlainUnits([bytes, mask](size_t i) { return static_cast<unsigned short>(bytes[i] ^ mask); }, count,
                         RulesOf(locale));
}

int FixPt::Set(const char* text, size_t count, const Locale& locale) {
    const char* begin = count != 0 ? text : nullptr;
    int result = ParseInto(*this, begin, begin ? begin + count : begin, RulesOf(locale));
    mLastParsingResults = result;
    return result;
}

int FixPt::Set(const TextBuffer& text, const Locale& locale) {
    const unsigned long length = text.GetLength();
    const unsigned short* units = length != 0 ? text.GetPointer(0, length) : nullptr;
    if (length != 0 && units == nullptr) {
        // The characters could not be brought together: read them one by one instead.
        int result = ParseInto(*this, text.begin(), text.end(), RulesOf(locale));
        mLastParsingResults = result;
        return result;
    }
    return Set(units, units ? length : 0, locale);
}

int FixPt::Set(const Text& text, const Locale& locale) { return Set(text.GetTextBuffer(), locale); }

int FixPt::Set(const TextIterator& iterator) {
    const TextBuffer& buffer = *iterator.mBuffer;
    const unsigned long length = buffer.GetLength();
    unsigned long start = 0, end = length;
    if (iterator.WordEnd() > iterator.WordStart()) {
        start = iterator.WordStart();
        end = iterator.WordEnd();
    } else if (iterator.ValueEnd() != TextBuffer::kNoPosition) {
        start = iterator.ValueStart();
        end = iterator.ValueEnd();
    }
    if (end > length) end = length;
    if (start > end) start = end;
    const International& rules = iterator.mInternational
                                     ? *iterator.mInternational
                                     : *Locale::FixedInternationals(Locale::kUnicodeStandard);
    int result = ParseInto(*this, TextBuffer::const_iterator(buffer, start, end),
                           TextBuffer::const_iterator(buffer, end, end), rules);
    mLastParsingResults = result;
    return result;
}

void FixPt::GetText(Text& out, const Locale& locale) const {
    out.Reset(nullptr);
    if (mIsEmpty) return;
    DBNumberAppenders<Text> number(*this, 0);
    number.AppendTo(out, RulesOf(locale), 0);
}

void FixPt::GetText(unistring& out, const Locale& locale) const {
    GetFormattedText(0, 0, locale, out);
}

unistring FixPt::AsUnistring(const Locale& locale) const {
    unistring text;
    GetText(text, locale);
    return text;
}

void FixPt::GetFormattedText(unsigned short flags, int decimals, const Locale& locale, unistring& out) const {
    out.clear();
    if (mIsEmpty) return;
    DBNumberAppenders<unistring> number(*this, decimals);
    number.AppendTo(out, RulesOf(locale), flags);
}

void FixPt::Translate(unistring& text, const Locale& source, const Locale& target) {
    if (text.empty()) return;
    unsigned short* begin = text.begin();
    unsigned short* end = text.end();
    DBNumberTranslator<unsigned short*> translator;
    int dropped = translator.Translate(begin, end, source, target);
    if (dropped > 0) text.erase(text.size() - static_cast<size_t>(dropped));
}

void FixPt::Translate(Text& text, const Locale& source, const Locale& target) {
    const unsigned long length = text.GetLength();
    if (length == 0) return;
    unistring units;
    text.GetTextBuffer().Get(units, 0, length);
    if (units.size() != length) return;
    const unistring before = units;
    Translate(units, source, target);
    // Only the changed characters are written back, so every position keeps its style;
    // the dropped separators leave the end of the text.
    for (unsigned long i = 0; i < units.size(); ++i)
        if (units[i] != before[i]) text.Replace(units.data() + i, 1, i, 1);
    if (units.size() < length) text.Delete(units.size(), length - units.size());
}

}  // namespace Quarn
