// The Japanese functions of the value node: kana and width conversions in place (styles
// kept, the node's type and field left as they were), digits as kanji numerals, numbers written with Japanese units, era names and the
// Japanese month and weekday names.

#include <vector>

#include "DBEngine/Calc/DBCalcTextSupport.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/NumberAppenders.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"
#include "Support/Text/unistring.h"

namespace Quarn {

using namespace CalcText;

namespace {

// Era names by format (0 the name, 1 its first character in parentheses, 2 the letter)
// and era (0 the common era, then Meiji, Taisho, Showa, Heisei and Reiwa).
constexpr const char16_t* kEraNames[3][6] = {
    {u"\u897F\u66A6", u"\u660E\u6CBB", u"\u5927\u6B63", u"\u662D\u548C", u"\u5E73\u6210", u"\u4EE4\u548C"},
    {u"(\u897F)", u"(\u660E)", u"(\u5927)", u"(\u662D)", u"(\u5E73)", u"(\u4EE4)"},
    {u"A.D.", u"M", u"T", u"S", u"H", u"R"},
};
constexpr unsigned short kFirstYear = 0x5143;  // the first year of an era

// Units of NumToJText: small (ten, hundred, thousand) and large (10^4 to 10^48), normal
// and old forms; index 0 is never written.
constexpr unsigned short kSmallUnits[2][4] = {{0, 0x5341, 0x767E, 0x5343}, {0, 0x62FE, 0x964C, 0x9621}};
constexpr unsigned short kLargeUnits[2][13] = {
    {0, 0x4E07, 0x5104, 0x5146, 0x4EAC, 0x5793, 0x3057, 0x7A70, 0x6E9D, 0x6F97, 0x6B63, 0x8F09, 0x6975},
    {0, 0x842C, 0x5104, 0x5146, 0x4EAC, 0x5793, 0x3057, 0x7A63, 0x6E9D, 0x6F97, 0x6B63, 0x8F09, 0x6975},
};
// Digits from this position up have no unit of their own and are written as plain digits.
constexpr int kPlainDigitPositions = 49;

bool IsConvertibleDigit(unsigned short ch) { return (ch >= '0' && ch <= '9') || (ch >= 0xFF10 && ch <= 0xFF19); }

// Replaces the unit at position when the mapping gives another one.
void ReplaceUnit(Text& text, unsigned long position, unsigned short from, unsigned short to) {
    if (to != from) text.Replace(&to, 1, position, 1);
}

// Walks the text one unit at a time, replacing each by what the mapping gives.
template <class Map>
void MapUnits(Text& text, Map map) {
    const TextBuffer& buffer = text.GetTextBuffer();
    const unsigned long length = buffer.GetLength();
    for (unsigned long p = 0; p < length && p < buffer.GetLength(); ++p) {
        const unsigned short ch = buffer.GetChar(p);
        unsigned short out = ch;
        if (map(ch, out)) ReplaceUnit(text, p, ch, out);
    }
}

// The whole-number digits of a magnitude, most significant first, without leading zeros.
std::vector<uint8_t> WholeDigits(const FixPt& number) {
    std::vector<uint8_t> digits;
    const int count = number.DecimalDigitsLeftOfDecPt();
    for (int position = count - 1; position >= 0; --position) {
        const auto digit = static_cast<uint8_t>(number.GetDecimalDigit(position));
        if (digits.empty() && digit == 0) continue;
        digits.push_back(digit);
    }
    return digits;
}

// Writes digits (no leading zero, fewer than 50) with their units. separator 2 writes the
// zeros inside groups of four and the large units; 3 writes small and large units.
void WriteWithUnits(unistring& out, const std::vector<uint8_t>& digits, size_t from, int separator, bool oldUnits,
                    bool keepOne) {
    const int form = oldUnits ? 1 : 0;
    size_t i = from;
    while (i < digits.size() && digits[i] == 0) ++i;
    int length = int(digits.size() - i);
    int groups = (length + 3) / 4;
    while (i < digits.size()) {
        const int position = length - 1;
        const uint8_t digit = digits[i];
        out.push_back(static_cast<unsigned short>('0' + digit));
        size_t next = i + 1;
        while (next < digits.size() && digits[next] == 0) ++next;
        const int rest = int(digits.size() - next);
        const int restGroups = (rest + 3) / 4;
        const int zeros = length - rest - 1;
        if (separator == 2) {
            if (zeros > 0) {
                const int written = restGroups == groups ? zeros % 4 : position % 4;
                out.append(static_cast<size_t>(written), static_cast<unsigned short>('0'));
            }
        } else if (position % 4 != 0) {
            if (digit == 1 && !keepOne) out.pop_back();
            out.push_back(kSmallUnits[form][position % 4]);
        }
        if (restGroups < groups && groups - 1 >= 1 && groups - 1 <= 12) out.push_back(kLargeUnits[form][groups - 1]);
        groups = restGroups;
        length = rest;
        i = next;
    }
}

// Commas every three digits leftwards from the point (or the end), none after a sign.
void InsertGroupCommas(unistring& text) {
    size_t point = text.find(static_cast<unsigned short>('.'));
    if (point == unistring::npos) point = text.size();
    if (point <= 3) return;
    const long lowest = long((point - 4) % 3) + 1;
    for (long p = long(point) - 3; p >= lowest; p -= 3) {
        const unsigned short before = text[size_t(p) - 1];
        if (before == '+' || before == '-') continue;
        text.insert(size_t(p), 1, static_cast<unsigned short>(','));
    }
}

}  // namespace

// ---- Kana and width ----------------------------------------------------------------------

DBError DBDataArg::Hiragana() {
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    const unsigned long length = buffer.GetLength();
    for (unsigned long p = 0; p < length && p < buffer.GetLength(); p = buffer.NextGrapheme(p)) {
        const unsigned short ch = buffer.GetChar(p);
        unsigned short out = ch;
        const int used = Unicode::GetAsHiragana(ch, buffer.GetChar(p + 1), out);
        if (used == 0) continue;
        ReplaceUnit(text, p, ch, out);
        if (used == 2) text.Delete(p + 1, 1);
    }
    return 0;
}

DBError DBDataArg::Katakana() {
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    const unsigned long length = buffer.GetLength();
    for (unsigned long p = 0; p < length && p < buffer.GetLength(); p = buffer.NextGrapheme(p)) {
        const unsigned short ch = buffer.GetChar(p);
        unsigned short out = ch;
        if (Unicode::GetAsKatakana(ch, out)) ReplaceUnit(text, p, ch, out);
    }
    return 0;
}

DBError DBDataArg::KanaZenkaku() {
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    for (unsigned long p = 0; p < buffer.GetLength(); ++p) {
        const unsigned short ch = buffer.GetChar(p);
        unsigned short out = ch;
        const int used = Unicode::GetAsKanaZenkaku(ch, buffer.GetChar(p + 1), out);
        if (used == 0) continue;
        ReplaceUnit(text, p, ch, out);
        if (used == 2) text.Delete(p + 1, 1);
    }
    return 0;
}

DBError DBDataArg::KanaHankaku() {
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    // A voiced letter becomes two units: the result's length is known before it is made.
    unsigned long long grown = buffer.GetLength();
    unistring half;
    for (unsigned long p = 0; p < buffer.GetLength(); ++p)
        if (Unicode::GetAsKanaHankaku(buffer.GetChar(p), half) == 2) ++grown;
    if (grown > kMaxTextUnits) return 2;
    for (unsigned long p = 0; p < buffer.GetLength();) {
        const unsigned short ch = buffer.GetChar(p);
        const int written = Unicode::GetAsKanaHankaku(ch, half);
        if (written == 0) {
            ++p;
            continue;
        }
        ReplaceUnit(text, p, ch, half[0]);
        if (written == 2) text.Insert(&half[1], p + 1, 1);
        p += static_cast<unsigned long>(written);
    }
    return 0;
}

DBError DBDataArg::RomanZenkaku() {
    Text& text = EditText(*this);
    MapUnits(text, [](unsigned short ch, unsigned short& out) { return Unicode::GetAsRomanZenkaku(ch, out); });
    return 0;
}

DBError DBDataArg::RomanHankaku() {
    Text& text = EditText(*this);
    MapUnits(text, [](unsigned short ch, unsigned short& out) { return Unicode::GetAsRomanHankaku(ch, out); });
    return 0;
}

// ---- Kanji numerals ----------------------------------------------------------------------

DBError DBDataArg::KanjiNumeral() {
    if (mData->IsEmpty()) return 0;
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    const unsigned long length = buffer.GetLength();
    for (unsigned long p = 0; p < length && p < buffer.GetLength(); p = buffer.NextGrapheme(p)) {
        const unsigned short ch = buffer.GetChar(p);
        unsigned short out = ch;
        if (IsConvertibleDigit(ch) && Unicode::GetAsKanjiNumeral(ch, out)) ReplaceUnit(text, p, ch, out);
    }
    return 0;
}

DBError DBDataArg::GetAsKanjiNumeral() {
    Text& text = EditText(*this);
    MapUnits(text, [](unsigned short ch, unsigned short& out) {
        return IsConvertibleDigit(ch) && Unicode::GetAsKanjiNumeral(ch, out);
    });
    return 0;
}

DBError DBDataArg::GetAsOldKanjiNumeral() {
    Text& text = EditText(*this);
    MapUnits(text, [](unsigned short ch, unsigned short& out) { return Unicode::GetAsOldKanjiNumeral(ch, out); });
    return 0;
}

DBError DBDataArg::NumToJText(const DBDataArg& separator, const DBDataArg& characters) {
    if (mData->IsEmpty()) {
        SetValue(Unicode::kEmptyString, mData->GetFileUser());
        return 0;
    }
    const FixPt number(mData->GetAsNumber());
    // Text that is no number is left as it stands.
    if (number.GetLastParsingResults() == FixPt::kParseNoNumber || number.IsNaN()) return 0;
    const auto mode = static_cast<int16_t>(Int32Of(separator));
    const auto type = static_cast<int16_t>(Int32Of(characters));
    const Locale locale(mData->GetLocale());

    unistring out;
    if (mode == 2 || mode == 3) {
        FixPt magnitude(number);
        if (magnitude.IsNegative() && !magnitude.IsZero()) {
            out.push_back('-');
            magnitude.Negate();
        }
        FixPt fraction;
        magnitude.Split(fraction);
        const std::vector<uint8_t> digits = WholeDigits(magnitude);
        if (digits.empty()) {
            out.push_back('0');
        } else {
            // Digits past the largest unit are written as they stand, zeros included, so
            // that the digits written are still the number's.
            size_t plain = digits.size() > size_t(kPlainDigitPositions) ? digits.size() - kPlainDigitPositions : 0;
            for (size_t i = 0; i < plain; ++i) out.push_back(static_cast<unsigned short>('0' + digits[i]));
            WriteWithUnits(out, digits, plain, mode, mode == 3 && type == 3, type == 3);
        }
        if (!fraction.IsZero() && !fraction.IsEmpty()) {
            unistring tail;
            fraction.GetText(tail, locale);
            out.append(tail);
        }
    } else {
        number.GetFormattedText(kNumTextNoScientific, 0, locale, out);
        if (mode == 1) InsertGroupCommas(out);
    }
    if (out.size() > kMaxTextUnits) return 2;
    SetValue(out, mData->GetFileUser());
    switch (type) {
    case 1: return RomanZenkaku();
    case 2: return GetAsKanjiNumeral();
    case 3: return GetAsOldKanjiNumeral();
    default: return 0;
    }
}

// ---- Dates -------------------------------------------------------------------------------

DBError DBDataArg::YearName(const DBDataArg& format) {
    if (mData->IsEmpty() || mData->GetDataType() == kDBTime) {
        SetValue(Unicode::kEmptyString, mData->GetFileUser());
        return 0;
    }
    if (!mData->GetAsDate().IsValidDate()) return 500;
    int16_t form = static_cast<int16_t>(Int32Of(format));
    if (form < 0 || form > 2) form = 0;
    Emperors era = kNoEra;
    short year = 0;
    GetEmperor(era, year);
    unistring name;
    for (const char16_t* c = kEraNames[form][era]; *c; ++c) name.push_back(static_cast<unsigned short>(*c));
    if (year == 1 && form == 0 && era != kNoEra) {
        name.push_back(kFirstYear);
    } else {
        const std::string digits = std::to_string(year);
        for (char c : digits) name.push_back(static_cast<unsigned short>(c));
    }
    SetValue(name, mData->GetFileUser());
    return 0;
}

namespace {

// The name of a value's date by the Japanese locale: false with the date's year 0.
enum class DateName { kMonth, kDay };
DBError JapaneseDateName(DBDataArg& node, DateName which) {
    DBData& value = node.Value();
    if (value.IsEmpty() || value.GetDataType() == kDBTime) {
        node.SetValue(Unicode::kEmptyString, value.GetFileUser());
        return 0;
    }
    DateTime date = value.GetAsDate();
    if (date.NormalizeAsDate() != 0) {
        node.SetToQuestion();
        return 500;
    }
    if (date.mYear == 0) return 0;
    const Locale japanese(Locale::kJapanese);
    const International* international = japanese.GetInternational();
    if (!international) return 0;
    node.SetValue(which == DateName::kMonth ? international->GetMonthName(date.mMonth)
                                            : international->GetDayName(date.DayOfWeek()),
                  value.GetFileUser());
    return 0;
}

}  // namespace

DBError DBDataArg::MonthNameJ() { return JapaneseDateName(*this, DateName::kMonth); }

DBError DBDataArg::DayNameJ() { return JapaneseDateName(*this, DateName::kDay); }

DBError DBDataArg::SolarDate(const DBDataArg&) { return 1223; }

DBError DBDataArg::LunarDate() { return 1223; }

}  // namespace Quarn
