/*
 * Rewrites the text of a database value to match a number, date, time or timestamp style, and
 * works out where a picture sits in its frame. ApplyDataFormat picks the path by data type and
 * hands the value to a formatter object that lives for one call. The formatter builds the new text
 * as a plain string, stores it with SetAsText, and then puts back the character style read from
 * the first character beforehand. Number text goes through NumData for grouping while its digits
 * are still ASCII, and is converted to other numerals afterwards. Times send their seconds through
 * the number formatter in plain mode, and timestamps join a date text and a time text before
 * storing them once.
 */
#include "QXLayout/Formatting/ApplyFormat.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/NumberAppenders.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

namespace {

constexpr unsigned long kLayoutResGroup = 129;

const char16_t kKanjiNumeral[10] = {0x3007, 0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x4E94, 0x516D, 0x4E03, 0x516B, 0x4E5D};
const char16_t kOldKanjiNumeral[10] = {0x3007, 0x58F1, 0x5F10, 0x53C2, 0x56DB,
                                       0x4F0D, 0x516D, 0x4E03, 0x516B, 0x4E5D};

// The string literals are char16_t while unistring takes unsigned short units, so only the pointer
// type changes here. No length goes along, so the argument has to end with a zero unit.
const unsigned short* Uni(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Built on the first call and then shared, so references and pointers to it stay valid after the
// caller returns. DateFormatter::Format relies on this when it keeps the address.
const Locale& SystemLocale() {
    static const Locale system(Locale::kSystem);
    return system;
}

bool IsSign(unsigned short c) { return c == u'+' || c == u'-'; }
// Accepts ASCII digits only. Numerals that were already converted therefore pass through
// TempNumTo2BText unchanged, and the grouping code must run before that conversion.
bool IsDigit(unsigned short c) { return c >= u'0' && c <= u'9'; }

// The units of a text that ends at its first zero unit.
template <size_t N>
unistring ArrayText(const UnicharArray<N>& array) {
    return unistring(reinterpret_cast<const unsigned short*>(array.mUnits), array.Length());
}

// The character style of a text's first character, as the formatting keeps it.
CharacterStyle FirstStyle(const DBData& data) {
    // Size and colour are set before the call, so these values remain for whatever GetStyle does
    // not fill in.
    CharacterStyle style;
    style.mSize = 12;
    style.mColor.mPixel = CharacterStyle::kColor_Black;
    data.GetAsText().GetStyle(style, 0);
    return style;
}

// Gives the whole text one style. Callers must read that style with FirstStyle before they call
// SetAsText, because the old text is gone afterwards. An empty text has no range to style and is
// skipped.
void Restyle(DBData& data, const CharacterStyle& style) {
    Text* text = data.operator->();
    if (text->GetLength() > 0) text->SetStyle(style, 1, 0, text->GetLength());
}

// Removes leading zeros after an optional sign; all zeros leave the sign alone.
void StripLeadingZeros(unistring& group) {
    // "-0012" becomes "-12" and "0000" becomes an empty string. DoTenThouSeparator depends on the
    // empty result to leave out the unit of a group of zeros.
    size_t at = !group.empty() && IsSign(group[0]) ? 1 : 0;
    size_t end = at;
    while (end < group.size() && group[end] == u'0') ++end;
    group.erase(at, end - at);
}

// Callers pass the precision of the number being scaled, so the power of ten carries the same
// precision into Divide and Multiply.
FixPt PowerOfTen(int e, int precision) {
    FixPt p(1, precision);
    p.Mult10(e);
    return p;
}

unistring Decimal(long long value) {
    unistring out;
    if (value < 0) out.push_back(u'-');
    // The magnitude is formed by unsigned subtraction because negating the smallest long long
    // would overflow.
    unsigned long long v = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    char16_t buf[24];
    int n = 0;
    // Digits come out lowest first and are then read backwards from the buffer. The body runs once
    // even for 0, which gives "0". A 64-bit value has at most 20 digits, so 24 places are enough.
    do {
        buf[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out.push_back(buf[--n]);
    return out;
}

}  // namespace

// Replaces each ASCII digit by one other character and leaves signs, points and units alone, so
// the length and all positions stay the same. Style 1 turns 0x30 into 0xFF10, the full-width zero;
// style 2 turns "120" into "一二〇"; style 3 uses the second table. Other values change nothing, so
// callers that handle style 4 spell the number first and then pass 2.
void TempNumTo2BText(unistring& text, unsigned char charStyle) {
    if (charStyle < 1 || charStyle > 3) return;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned short c = text[i];
        if (!IsDigit(c)) continue;
        switch (charStyle) {
        case 1: text[i] = static_cast<unsigned short>(c + 0xFEE0); break;
        case 2: text[i] = kKanjiNumeral[c - u'0']; break;
        default: text[i] = kOldKanjiNumeral[c - u'0']; break;
        }
    }
}

NumData::NumData(FixPt number, unistring text, unsigned short decimalPoint)
    : mNumber(std::move(number)), mText(std::move(text)), mDecimalPoint(decimalPoint) {
    Initialize();
}

// A decimal point of 0 means that none was given, and the system locale's point takes its place.
// It must match the one used in mText, since InsertThousandSep splits the text there.
void NumData::Initialize() {
    if (mDecimalPoint == 0) mDecimalPoint = SystemLocale().GetInternational()->GetDecimalPoint();
}

// Kind 1 puts a separator between groups of three digits. Kinds 2 and 3 hand the integer part to
// DoTenThouSeparator, which works in groups of four, and kind 3 also spells out the digits inside
// each group. The fraction is never grouped.
void NumData::InsertThousandSep(const short& kind, const unsigned char& charStyle, const unsigned short& separator) {
    const size_t point = mText.find(mDecimalPoint);
    // The in-place path is taken only if the point occurs at most once. With a second one, the
    // code below rebuilds the text and drops the later points from the fraction.
    if (kind == 1 && (point == unistring::npos || mText.find(mDecimalPoint, point + 1) == unistring::npos)) {
        // Separators into the integer part in place; the fraction stays as it is.
        const size_t whole = point == unistring::npos ? mText.size() : point;
        if (separator != 0 && whole > 3) {
            // Works from right to left so that an insertion does not shift the positions still to
            // come. "1234567" gets separators at 4 and then at 1, giving "1,234,567" with a comma.
            for (size_t at = whole - 3; at >= 1; at -= 3) {
                // No separator may follow directly after a sign: in "-123456" position 1 is
                // skipped, which gives "-123,456".
                if (!IsSign(mText[at - 1])) mText.insert(at, 1, separator);
                // The position is unsigned, so taking 3 from 1 or 2 would wrap to a huge value.
                // The loop has to end here, before the step.
                if (at <= 3) break;
            }
        }
        return;
    }
    // Reached for kinds other than 1, or for a text with more than one decimal point. The integer
    // part is changed on its own and joined to the cleaned fraction at the end.
    unistring whole = point == unistring::npos ? mText : mText.substr(0, point);
    unistring fraction;
    if (point != unistring::npos) {
        for (size_t i = point + 1; i < mText.size(); ++i)
            if (mText[i] != mDecimalPoint) fraction.push_back(mText[i]);
    }
    if (kind == 1) {
        if (separator != 0 && whole.size() > 3) {
            for (size_t at = whole.size() - 3; at >= 1; at -= 3) {
                if (!IsSign(whole[at - 1])) whole.insert(at, 1, separator);
                if (at <= 3) break;
            }
        }
    } else if (kind == 2 || kind == 3) {
        DoTenThouSeparator(whole, charStyle == 3, kind == 3);
    }
    mText = whole;
    if (point != unistring::npos) {
        mText.push_back(mDecimalPoint);
        mText.append(fraction);
    }
}

// Spells out one group by writing a unit after each digit according to its place. Leading spaces
// are dropped and a sign is kept in front. "1203" becomes the third unit, "2", the second unit,
// "3"; with oldForm the 1 is written as well. The digits stay ASCII, for TempNumTo2BText to
// convert later.
void NumData::DoSubNumber(unistring& group, bool oldForm, bool keepZero) {
    size_t start = 0;
    while (start < group.size() && group[start] == u' ') ++start;
    unistring sign;
    if (start < group.size() && IsSign(group[start])) sign.push_back(group[start++]);
    const unistring digits = group.substr(start);
    // A lone zero comes back as it is, whatever keepZero says, because the loop below would drop
    // it.
    if (digits.size() == 1 && digits[0] == u'0') {
        group = sign + digits;
        return;
    }
    unistring units;
    ApplyFormat::GetLayoutResString(units, oldForm ? ApplyFormat::kResOldPositionalUnits
                                                   : ApplyFormat::kResPositionalUnits);
    // Each digit with the unit of its place; a zero digit drops out with its unit.
    unistring out = sign;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned short d = digits[i];
        const size_t place = n - 1 - i;  // 0 for the last digit
        if (d == u'0' && IsDigit(d)) continue;
        if (place == 0) {
            out.push_back(d);
            continue;
        }
        // The last digit has no unit, so the unit string starts with the one for the second place
        // from the right and the index is one less than the place.
        const size_t k = place - 1;
        if (oldForm || d != u'1') out.push_back(d);
        // Places beyond the end of the unit string keep their digit but get no unit.
        if (k < units.size()) out.push_back(units[k]);
    }
    // A group made only of zeros leaves nothing behind the sign. With keepZero one zero is put
    // back so that the value can still be read; without it the empty result tells the caller to
    // leave out the group's unit.
    if (keepZero && out.size() == sign.size()) out.push_back(u'0');
    group = out;
}

// Cuts the integer part into groups of four from the right and puts a unit after each group except
// the lowest. "123456789" becomes "1", the second unit, "2345", the first unit, "6789". In
// "100000000" both lower groups come out empty, so only "1" and the second unit remain.
void NumData::DoTenThouSeparator(unistring& digits, bool oldForm, bool spellOut) {
    const size_t n = digits.size();
    unistring units;
    ApplyFormat::GetLayoutResString(units, oldForm ? ApplyFormat::kResOldMyriadUnits : ApplyFormat::kResMyriadUnits);
    // Without digits or units the text is left as it was. The next check does the same for more
    // than four characters with fewer than two units.
    if (n == 0 || units.empty()) return;
    if (n > 4 && units.size() < 2) return;

    auto rewrite = [&](unistring& group, bool keepZero) {
        if (spellOut) DoSubNumber(group, oldForm, keepZero);
        else StripLeadingZeros(group);
    };

    // Groups of four from the right, each followed by its unit when it is not empty.
    std::vector<unistring> pieces;  // right to left
    size_t end = n;
    size_t unit = 0;
    bool signBeforeLast = false;
    bool lastGroupEmpty = false;
    bool anyGroup = false;
    if (n > 4) {
        bool lowest = true;
        for (;;) {
            const size_t start = end - 4;
            unistring group = digits.substr(start, 4);
            // Notes whether the character in front of this group is a sign. In "-12345678" the
            // second group starts right after the minus, so what is left at the front is the sign
            // alone.
            signBeforeLast = start > 0 && IsSign(digits[start - 1]);
            rewrite(group, false);
            lastGroupEmpty = group.empty();
            // The lowest group has no unit of its own, and the unit index starts to move only with
            // the second group. An empty group still uses up its index, so the groups above it
            // keep the right unit.
            if (!lowest) {
                if (!group.empty()) group.push_back(units[unit]);
                ++unit;
            }
            pieces.push_back(group);
            anyGroup = true;
            lowest = false;
            end = start;
            // Goes on only while more than four characters remain and at least two units are left.
            // The last of these is kept for the leading part, which may therefore be longer than
            // four characters when the units run out.
            if (!(end > 4 && units.size() - unit >= 2)) break;
        }
    }
    unistring leading = digits.substr(0, end);
    // A sign standing alone must not be given a unit, so the leading part is passed over in that
    // case.
    if (unit < units.size() && !signBeforeLast) {
        // A value of up to four characters is handled only here, with keepZero set, so that a
        // spelled "00" still reads as one zero. A leading part longer than four characters is not
        // rewritten.
        if (leading.size() <= 4) rewrite(leading, !anyGroup || lastGroupEmpty);
        if (anyGroup && !leading.empty()) leading.push_back(units[unit]);
    }
    unistring out = leading;
    // The groups were collected from right to left, so they are appended in reverse.
    for (size_t i = pieces.size(); i-- > 0;) out.append(pieces[i]);
    digits = out;
}

// Compares the names of weekday 1 rather than the locale types, so any locale that shares the name
// counts as a match. A locale without International rules gives false.
bool NeedToUseRomanDateForJ(const Locale& a, const Locale& b) {
    const International* ia = a.GetInternational();
    const International* ib = b.GetInternational();
    return ia && ib && ia->GetDayName(1) == ib->GetDayName(1);
}

namespace ApplyFormat {

void GetLayoutResString(unistring& out, unsigned int id) {
    if (DBResourceCacher::sDefaultResourceCacher)
        out = DBResourceCacher::sDefaultResourceCacher->GetResourceString(kLayoutResGroup, id, 1);
    else
        out = DBResource::GetResourceString(kLayoutResGroup, id, 1);
}

// The result tells the caller whether to draw the value in the negative colour. With plain set,
// boolean texts, percent, currency, grouping and negative marks are left out.
bool ApplyNumFormat(const DBFileUser& fileUser, DBData& data, const TNumericStyle& style, bool useSystemFormats,
                    bool plain) {
    NumberFormatter formatter(fileUser, data, style, useSystemFormats, plain);
    return formatter.Format();
}

NumberFormatter::NumberFormatter(const DBFileUser& fileUser, DBData& data, const TNumericStyle& style,
                                 bool useSystemFormats, bool plain)
    : mFileUser(fileUser),
      mStyle(style),
      mUseSystemFormats(useSystemFormats),
      mData(data),
      mNumber(data.GetAsNumber()),
      mPlain(plain) {}

void NumberFormatter::SetText(const unistring& text) {
    (void)mData.SetAsText(text, mData.GetLocale(), kDBNumber);
}

void NumberFormatter::AsEntered() {
    mData.Translate(mUseSystemFormats ? nullptr : &mFileUser, kDBNumber, Locale::kSystem);
}

// Checks the cases in order of precedence: as entered, a text starting with "?", input that did
// not parse, and then the styles. The early returns leave the negative colour unused, and only
// ApplyNegative turns it on.
bool NumberFormatter::Format() {
    if (mStyle.flags & kNumAsEntered) {
        AsEntered();
        return false;
    }
    const Text& text = mData.GetAsText();
    if (text.GetLength() > 0 && text.GetTextBuffer().GetLength() > 0) {
        unistring first;
        text.GetTextBuffer().Get(first, 0, 1);
        // DateFormatter and TimeFormatter write "?" for an invalid value; a text that starts with
        // it is kept here instead of being formatted as a number.
        if (!first.empty() && first[0] == u'?') return false;
    }
    const CharacterStyle style = FirstStyle(mData);
    // The text did not parse well enough as a number. If no number was found at all the text
    // stays; otherwise the general style shows it as entered and the other styles clear it.
    if (mNumber.GetLastParsingResults() > FixPt::kParseLoose) {
        if (mNumber.IsEmpty()) return false;
        if (mStyle.flags & kNumGeneral) AsEntered();
        else SetText(unistring());
    } else if (!mNumber.IsEmpty()) {
        mIsZero = mNumber.IsZero();
        // The order decides between flags that are set together: boolean wins over general, and
        // general wins over showing zero as empty.
        if ((mStyle.flags & kNumBoolean) && !mPlain) BooleanFormat();
        else if (mStyle.flags & kNumGeneral) GeneralFormat();
        else if (mIsZero && (mStyle.flags & kNumZeroEmpty)) SetText(unistring());
        else DecimalFormat();
    }
    Restyle(mData, style);
    return mUseNegativeColor;
}

void NumberFormatter::BooleanFormat() {
    SetText(mIsZero ? ArrayText(mStyle.falseString) : ArrayText(mStyle.trueString));
}

// Chooses a form by the digits to the left (L) and right (R) of the point. Ten or more integer
// digits give an e+ form, small fractions with more than nine places may give an e- form, and up
// to eight digits in total stay as entered. The rest is rounded to nine digits.
void NumberFormatter::GeneralFormat() {
    const Locale& locale = mUseSystemFormats ? SystemLocale() : mFileUser.GetLocale();
    FixPt n(mNumber);
    mNegative = n.IsNegative();
    const int precision = n.GetPrecision();
    const int L = n.DecimalDigitsLeftOfDecPt();
    const int R = n.DecimalDigitsRightOfDecPt();

    // m e+ee, the mantissa rounded to 4 places (3 for very long numbers).
    auto large = [&](const FixPt& value, int digits) {
        // For 12345678901, an 11-digit number, e is 10 and the mantissa rounds to 1.2346, which
        // gives "1.2346e+10" with a point as decimal sign.
        int e = digits - 1;
        FixPt mantissa(precision);
        value.Divide(PowerOfTen(e, precision), mantissa);
        mantissa.Round(e <= 98 ? 4 : 3);
        FixPt ten(10, precision);
        FixPt size(mantissa);
        if (size.IsNegative()) size.Negate();
        // Rounding can lift the mantissa to 10, as with 99999999999. It is then divided by ten
        // again and the exponent goes up by one, giving "1e+11". The comparison uses the magnitude
        // so that negative numbers work too.
        if (!(size < ten)) {
            e = digits;
            FixPt shifted(precision);
            mantissa.Divide(ten, shifted);
            mantissa = shifted;
        }
        unistring text;
        mantissa.GetText(text, locale);
        text.append(Uni(u"e+"));
        if (e <= 9) text.push_back(u'0');
        text.append(Decimal(e));
        SetText(text);
    };

    if (L >= 10) {
        large(n, L);
        return;
    }
    if (L == 0 && R > 9) {
        // Finds the first nonzero digit after the point, counting down from -1, and goes no
        // further than the last place the number has. For 0.00123 it ends at -3.
        int k = -1;
        while (k > -R && n.GetDecimalDigit(k) == 0) --k;
        // With at most three zeros after the point the number stays in plain form, rounded to nine
        // places.
        if (k >= -4) {
            n.Round(9);
            unistring text;
            n.GetText(text, locale);
            SetText(text);
            return;
        }
        // The number is multiplied until its first nonzero digit stands before the point:
        // 0.0000123456789 has p = 5 and becomes "1.23456789e-5". This exponent is not padded with
        // a zero.
        int p = -k;
        FixPt mantissa(precision);
        n.Multiply(PowerOfTen(p, precision), mantissa);
        mantissa.Round(9);
        FixPt ten(10, precision);
        FixPt size(mantissa);
        if (size.IsNegative()) size.Negate();
        if (!(size < ten)) {
            FixPt shifted(precision);
            mantissa.Divide(ten, shifted);
            mantissa = shifted;
            // The mantissa was divided by ten, so the negative exponent shrinks by one: 10e-5 is
            // written as 1e-4.
            --p;
        }
        unistring text;
        mantissa.GetText(text, locale);
        text.append(Uni(u"e-"));
        text.append(Decimal(p));
        SetText(text);
        return;
    }
    if (L + R <= 8) {
        AsEntered();
        return;
    }
    // Leaves nine digits in total: 1234.567891 has four integer digits, is rounded to five places
    // and becomes 1234.56789.
    n.Round(std::max(9 - L, 0));
    const int rounded = n.DecimalDigitsLeftOfDecPt();
    // Rounding can add an integer digit. 999999999.9 becomes 1000000000, which has ten digits and
    // so needs the e+ form.
    if (rounded >= 10) {
        large(n, rounded);
        return;
    }
    unistring text;
    n.GetText(text, locale);
    SetText(text);
}

// Builds the text in a fixed order: scale, round, set the decimal point, take off leading tabs,
// group, convert the numerals, then add signs and symbols. Grouping compares with ASCII digits and
// so has to come before the conversion.
void NumberFormatter::DecimalFormat() {
    const Locale& locale = mFileUser.GetLocale();
    FixPt n(mNumber);
    mNegative = n.IsNegative();
    // Scaling comes before rounding, so the decimal places count for the percentage: 0.1234 with
    // one place becomes 12.3 and not 10.0.
    if ((mStyle.flags & kNumNotation) && (mStyle.flags & kNumPercent) && !mPlain) {
        FixPt scaled(n.GetPrecision());
        n.Multiply(FixPt(100, n.GetPrecision()), scaled);
        n = scaled;
    }
    const bool fixed = mStyle.flags & kNumFixedDecimals;
    const int decimals = mStyle.decimalDigits;
    const int ownFraction = n.DecimalDigitsRightOfDecPt();
    unistring text;
    if (fixed) {
        if (ownFraction > decimals) n.Round(decimals);
        n.GetFormattedText(0x2C, decimals, locale, text);
    } else {
        n.GetFormattedText(0x24, ownFraction, locale, text);
    }
    const int L = n.DecimalDigitsLeftOfDecPt();
    if (mStyle.decimalPoint != 0 && ((fixed && decimals > 0) || (!fixed && ownFraction > 0))) {
        if (fixed) {
            // With fixed places the point is found from the right: "1234.50" has 7 characters and
            // 2 places, so it stands at 4.
            const long long at = static_cast<long long>(text.size()) - decimals - 1;
            if (at > 0 && static_cast<size_t>(at) < text.size()) text[at] = mStyle.decimalPoint;
        } else {
            // Without fixed places the point is found from the left, behind the integer digits and
            // a minus. A number below 1 still has a zero in front, hence at least one digit: in
            // "-0.5" the point is at 2.
            const size_t at = static_cast<size_t>(std::max(L, 1)) + (mNegative ? 1 : 0);
            if (text.size() > at) text[at] = mStyle.decimalPoint;
        }
    }
    if (fixed && decimals <= 0) {
        if (text.size() > static_cast<size_t>(L) + 1 && !text.empty() && !IsDigit(text.back())) text.erase(text.size() - 1);
    }
    unistring tabs;
    ExtractTabs(text, tabs);
    // The text holds the file's point unless the style put its own in; the system's
    // (NumData's fallback) would split a file's text at the wrong character.
    const International* fileRules = locale.GetInternational();
    const unsigned short point =
        mStyle.decimalPoint != 0 ? mStyle.decimalPoint : (fileRules ? fileRules->GetDecimalPoint() : 0);
    // The number and the text are moved into NumData, so neither may be used again until the text
    // is moved back below.
    NumData data(std::move(n), std::move(text), point);
    if ((mStyle.flags & kNumGrouping) && !mPlain) {
        const short kind = (mStyle.flags & kNumMyriad) ? 2 : (mStyle.flags & kNumMyriadSpelled) ? 3 : 1;
        data.InsertThousandSep(kind, mStyle.charStyle, mStyle.thousandsSep);
    }
    TempNumTo2BText(data.mText, mStyle.charStyle);
    text = std::move(data.mText);
    // The plain minus goes away because ApplyNegative adds the mark of the chosen style. In plain
    // mode nothing replaces it, and TimeFormatter puts its own sign in front of the whole time.
    if (mNegative && !mIsZero && data.mNumber.IsNegative() && !text.empty() && text[0] == u'-') text.erase(0, 1);
    if (!mPlain) {
        // The order decides which mark ends up outside. With a leading "$" and a minus in front,
        // the first branch gives "$-5" and the second "-$5".
        if (mStyle.flags & kNumNegativeInside) {
            ApplyNegative(&text);
            ApplyNotation(&text);
        } else {
            ApplyNotation(&text);
            ApplyNegative(&text);
        }
    }
    // The tabs go back last, so that signs and symbols stand next to the digits and not before the
    // tabs.
    text.insert(0, tabs);
    SetText(text);
}

// Percent wins over the currency symbol when both could apply, and it goes at the end whatever
// kNumCurrencyLeads says.
void NumberFormatter::ApplyNotation(unistring* text) {
    if (!(mStyle.flags & kNumNotation)) return;
    if (mStyle.flags & kNumPercent) {
        GetLayoutResString(mScratch, kResPercent);
        text->append(mScratch);
        return;
    }
    const unistring symbol = ArrayText(mStyle.currencySymbol);
    if (mStyle.flags & kNumCurrencyLeads) text->insert(0, symbol);
    else text->append(symbol);
}

void NumberFormatter::ApplyNegative(unistring* text) {
    if (!mNegative || mIsZero) return;
    // Returns one character of the loaded string, or nothing if the string is shorter, so a short
    // or empty resource adds no mark instead of being read past its end.
    auto unit = [&](size_t i) -> unistring {
        return i < mScratch.size() ? unistring(static_cast<unsigned short>(mScratch[i])) : unistring();
    };
    switch (mStyle.negativeStyle) {
    case 0:
        GetLayoutResString(mScratch, kResMinus);
        text->insert(0, unit(0));
        break;
    case 1:
        GetLayoutResString(mScratch, kResMinus);
        text->append(unit(0));
        break;
    case 2:
    case 3:
        // The string holds a pair: its first character opens and its second closes.
        GetLayoutResString(mScratch, mStyle.negativeStyle == 2 ? kResParens : kResBrackets);
        text->insert(0, unit(0));
        text->append(unit(1));
        break;
    case 4:
        GetLayoutResString(mScratch, kResCredit);
        text->append(mScratch);
        break;
    case 5:
        GetLayoutResString(mScratch, kResTriangle);
        text->insert(0, unit(0));
        break;
    default: break;
    }
    // Reached for every style value, even one that adds no mark, so a negative number can be shown
    // by its colour alone.
    mUseNegativeColor = (mStyle.flags & kNumNegativeColor) != 0;
}

// Removes all leading characters up to the space but remembers only the tabs: a tab and two spaces
// before "12" leave "12" in the text and one tab in tabs.
void NumberFormatter::ExtractTabs(unistring& text, unistring& tabs) {
    size_t end = 0;
    while (end < text.size() && text[end] <= 32) {
        if (text[end] == u'\t') tabs.push_back(u'\t');
        ++end;
    }
    text.erase(0, end);
}

namespace {

// The names are indexed by the form that GetEmperorYearName receives: full name, short name in
// brackets, Latin letter. kWesternEra keeps the same order.
struct Era {
    int year, month, day;
    const char16_t* names[3];
};
// Newest first; an era begins on its first day.
const Era kEras[] = {
    {2019, 5, 1, {u"令和", u"(令)", u"R"}},
    {1989, 1, 8, {u"平成", u"(平)", u"H"}},
    {1926, 12, 25, {u"昭和", u"(昭)", u"S"}},
    {1912, 7, 30, {u"大正", u"(大)", u"T"}},
    {1868, 9, 8, {u"明治", u"(明)", u"M"}},
};
const char16_t* const kWesternEra[3] = {u"西暦", u"(西)", u"A.D."};

// Used on date separators, where a character such as 年 (0x5E74) marks a date written the Japanese
// way.
bool IsKanji(unsigned short c) { return c >= 0x4E00 && c <= 0x9FA5; }

// A number element: filled to two characters by the fill style, or with zeros to
// minDigits, then given the numerals of the character style.
unistring NumberElement(long long value, unsigned char fill, size_t minDigits, unsigned char charStyle) {
    // The filling is done on ASCII digits, before any conversion. A year of 987 with four digits
    // becomes "0987".
    unistring text = Decimal(value);
    if (minDigits > text.size()) text.insert(0, minDigits - text.size(), u'0');
    if (text.size() < 2 && fill == 1) text.insert(0, 2 - text.size(), u'0');
    if (text.size() < 2 && fill == 2) text.insert(0, 2 - text.size(), u' ');
    if (charStyle == 1 || charStyle == 2) {
        TempNumTo2BText(text, charStyle);
    } else if (charStyle == 4) {
        // Style 4 spells the number out, which needs ASCII digits, and converts them afterwards.
        // DoSubNumber drops leading spaces and zero digits, so a filled "05" is written as a
        // single five.
        NumData::DoTenThouSeparator(text, false, true);
        TempNumTo2BText(text, 2);
    }
    return text;
}

}  // namespace

void ApplyDateFormat(const DBFileUser& fileUser, DBData& data, const TDateStyle& style, bool useSystemFormats) {
    DateFormatter formatter(fileUser, data, style, useSystemFormats);
    formatter.Format();
}

// Either the file's locale or one separator that starts with a kanji is enough. The system locale
// plays no part, even when the system formats are in use.
bool UseJapaneseDate(const DBFileUser& fileUser, const TDateStyle& style) {
    if (fileUser.GetLocale().GetType() == Locale::kJapanese) return true;
    for (const auto& sep : style.elementSep)
        if (sep.Length() > 0 && IsKanji(sep.mUnits[0])) return true;
    return false;
}

// True for a locale whose date separators contain a kanji while its first weekday is called
// "Sunday". The first separator that starts with a kanji decides, and later ones are not looked
// at.
bool IsConvertedFromTRZ(const Locale& locale) {
    const International* intl = locale.GetInternational();
    if (!intl) return false;
    for (int i = 0; i < 5; ++i) {
        const unistring sep = intl->GetDateElementSeparator(i);
        if (!sep.empty() && IsKanji(sep[0])) return intl->GetDayName(1) == unistring(Uni(u"Sunday"));
    }
    return false;
}

DateFormatter::DateFormatter(const DBFileUser& fileUser, DBData& data, const TDateStyle& style,
                             bool useSystemFormats)
    : mFileUser(fileUser),
      mData(&data),
      mDate(data.GetAsDate()),
      mStyle(style),
      mUseSystemFormats(useSystemFormats),
      mRomanLocale(Locale::kEnglish),
      mJapaneseLocale(Locale::kJapanese),
      mUseJapaneseDate(UseJapaneseDate(fileUser, style)) {}

// For callers that need only the text, such as ApplyTimeStampFormat. There is no value to write
// to, so they call CustomFormat, and Format returns at once.
DateFormatter::DateFormatter(const DBFileUser& fileUser, const DateTime& date, const TDateStyle& style,
                             bool useSystemFormats)
    : mFileUser(fileUser),
      mData(nullptr),
      mDate(date),
      mStyle(style),
      mUseSystemFormats(useSystemFormats),
      mRomanLocale(Locale::kEnglish),
      mJapaneseLocale(Locale::kJapanese),
      mUseJapaneseDate(UseJapaneseDate(fileUser, style)) {}

void DateFormatter::Format() {
    if (!mData) return;
    if (mStyle.format == 0) {
        mData->Translate(mUseSystemFormats ? nullptr : &mFileUser, kDBDate, Locale::kSystem);
        return;
    }
    const Locale* stored = &mFileUser.GetLocale();
    if (mUseSystemFormats) {
        stored = &SystemLocale();
        // The text is stored under the English locale when the system's weekday names equal the
        // Japanese ones, which is also part of the test by which GetElement takes its names from
        // that locale.
        if (mUseJapaneseDate && NeedToUseRomanDateForJ(SystemLocale(), mJapaneseLocale)) stored = &mRomanLocale;
    }
    const unistring text = CustomFormat();
    // Has to be read before SetAsText replaces the text it comes from.
    const CharacterStyle style = FirstStyle(*mData);
    (void)mData->SetAsText(text, *stored, kDBDate);
    Restyle(*mData, style);
}

// Returns the text without touching the data. An empty date gives an empty text and an invalid one
// "?". Formats 2 and 7 are purely numeric, format 1 uses the elements and separators of the style,
// and the others follow the layout of the locale.
unistring DateFormatter::CustomFormat() {
    const Locale& locale = mUseSystemFormats ? SystemLocale() : mFileUser.GetLocale();
    unistring out;
    if (mDate.IsEmpty()) return out;
    if (mDate.IsInvalid()) return unistring(static_cast<unsigned short>(u'?'));
    const bool japanese =
        mUseJapaneseDate && (IsConvertedFromTRZ(locale) || NeedToUseRomanDateForJ(locale, mJapaneseLocale));
    if (mStyle.format == 2 || mStyle.format == 7) {
        GetNumericDate(locale, out);
    } else if (mStyle.format == 1) {
        // Five separators surround four elements: the first stands in front, and each of the
        // others follows its element.
        out = ArrayText(mStyle.elementSep[0]);
        for (int i = 0; i < 4; ++i) {
            out.append(GetElement(mStyle.element[i], locale));
            // Element 16 is the full Japanese weekday name. Its last two characters are cut, so
            // that 日曜日 becomes 日.
            if (mUseJapaneseDate && mStyle.element[i] == 16) out.erase(out.size() >= 2 ? out.size() - 2 : 0);
            out.append(ArrayText(mStyle.elementSep[i + 1]));
        }
    } else {
        FormatAs(locale, japanese, out);
    }
    return out;
}

// Keeps the order and separators of the locale but swaps its elements to suit the format. Formats
// 3 and 4 leave the weekday out; 3 and 5 shorten the month name. For a Japanese date the month
// becomes a number, and formats 4 and 6 use the era year. The codes are those of GetElement.
void DateFormatter::FormatAs(const Locale& locale, bool japanese, unistring& out) {
    const International* intl = locale.GetInternational();
    out.clear();
    if (!intl) return;
    const int format = mStyle.format;
    out = intl->GetDateElementSeparator(0);
    bool leftOutLast = false;
    for (int i = 1; i <= 4; ++i) {
        int e = intl->GetDateElement(i - 1);
        // Set again on each pass, so after the loop it tells only whether the locale's last
        // element was left out.
        leftOutLast = e != 0;
        switch (e) {
        case 3:
            if (format == 3 || format == 4) e = 0;
            else e = japanese ? 16 : (format == 5 ? 2 : 3);
            break;
        case 6: e = japanese ? 4 : ((format == 3 || format == 5) ? 5 : 6); break;
        case 8:
            if (japanese && (format == 4 || format == 6)) e = 13;
            break;
        case 13:
            if (japanese && (format == 3 || format == 5)) e = 8;
            break;
        case 16:
        case 17:
            if (japanese) {
                if (format == 3 || format == 4) e = 0;
                else if (format == 5) e = 16;
            }
            break;
        default: break;
        }
        // Skipping an element also skips the separator that follows it, while the one before it
        // has already been written. This is why the end of the text is trimmed after the loop.
        if (e == 0) continue;
        leftOutLast = false;
        out.append(GetElement(e, locale));
        if (e != 16) out.append(intl->GetDateElementSeparator(i));
    }
    // A weekday left out at the end takes the comma and spaces before it along.
    if (leftOutLast)
        while (!out.empty() && (out.back() == u' ' || out.back() == u',' || out.back() == 0x060C)) out.pop_back();
}

// Places day (1), month (4) and year in the order the locale gives. Format 2 uses the two-digit
// year (7) and format 7 the four-digit one (8). 5 March 2024 in order 0 with "/" and no filling
// becomes "3/5/24".
void DateFormatter::GetNumericDate(const Locale& locale, unistring& out) {
    const International* intl = locale.GetInternational();
    const int Y = mStyle.format == 2 ? 7 : 8;
    int order[3];
    switch (intl ? intl->GetDateOrder() : -1) {
    case 0: order[0] = 4, order[1] = 1, order[2] = Y; break;
    case 1: order[0] = 1, order[1] = 4, order[2] = Y; break;
    case 2: order[0] = Y, order[1] = 4, order[2] = 1; break;
    case 3: order[0] = 4, order[1] = Y, order[2] = 1; break;
    case 4: order[0] = 1, order[1] = Y, order[2] = 4; break;
    case 5: order[0] = Y, order[1] = 1, order[2] = 4; break;
    default: order[0] = order[1] = order[2] = Y; break;
    }
    out.clear();
    for (int i = 0; i < 3; ++i) {
        // The separator goes only between elements, and a value of 0 joins them directly.
        if (i > 0 && mStyle.separator != 0) out.push_back(mStyle.separator);
        out.append(GetElement(order[i], locale));
    }
}

// Turns one element code into text. Numbers pass through NumberElement and so follow the character
// style, while names are taken from a locale or a resource as they are. An unknown code, or a
// locale without International rules where names are needed, gives an empty text.
unistring DateFormatter::GetElement(int element, const Locale& locale) const {
    const int month = mDate.GetComponentValue(DateTime::kMonth);
    const int day = mDate.GetComponentValue(DateTime::kDay);
    const int year = mDate.GetComponentValue(DateTime::kYear);
    const Locale* names = &locale;
    // When a Japanese date meets a Japanese locale that has the Japanese weekday names, the
    // ordinary name elements switch to English. Japanese weekdays then come only from elements 16
    // and 17.
    if ((element == 2 || element == 3 || element == 5 || element == 6) && mUseJapaneseDate &&
        locale.GetType() == Locale::kJapanese && NeedToUseRomanDateForJ(locale, mJapaneseLocale))
        names = &mRomanLocale;
    const International* intl = names->GetInternational();
    const International* japanese = mJapaneseLocale.GetInternational();
    unistring out;
    switch (element) {
    case 1: return NumberElement(day, mStyle.dayStyle, 0, mStyle.charStyle);
    case 2:
        if (!intl) break;
        out = intl->GetAbbreviatedDayName(mDate.DayOfWeek());
        // Not every locale has short names, so the full name steps in when the short one is empty.
        // Months are treated the same way.
        if (out.empty()) out = intl->GetDayName(mDate.DayOfWeek());
        break;
    case 3:
        if (intl) out = intl->GetDayName(mDate.DayOfWeek());
        break;
    case 4: return NumberElement(month, mStyle.monthStyle, 0, mStyle.charStyle);
    case 5:
        if (!intl) break;
        out = intl->GetAbbreviatedMonthName(month);
        if (out.empty()) out = intl->GetMonthName(month);
        break;
    case 6:
        if (intl) out = intl->GetMonthName(month);
        break;
    // From year 10 on, the last two digits are written with a zero in front if needed, so 2005
    // gives "05". Years below 10 are written as they are.
    case 7: return NumberElement(year >= 10 ? year % 100 : year, year >= 10 ? 1 : 0, 0, mStyle.charStyle);
    case 8: return NumberElement(year, 0, 4, mStyle.charStyle);
    case 9:
        if (intl) out = intl->GetAbbreviatedQuarterName((month - 1) / 3 + 1);
        break;
    case 10:
        if (intl) out = intl->GetQuarterName((month - 1) / 3 + 1);
        break;
    // The offset is added to the first resource id, so the four quarter ids must follow one
    // another, as must the two half-year ids. November gives offset 3 for the quarter and 1 for
    // the half year.
    case 11: ApplyFormat::GetLayoutResString(out, kResQuarter1 + (month - 1) / 3); break;
    case 12: ApplyFormat::GetLayoutResString(out, kResHalfYear1 + (month - 1) / 6); break;
    case 13: return GetEmperorYearName(kEraName);
    case 14: return GetEmperorYearName(kEraInitial);
    case 15: return GetEmperorYearName(kEraLetter);
    case 16:
        if (japanese) out = japanese->GetDayName(mDate.DayOfWeek());
        break;
    case 17:
        if (japanese) {
            out.push_back(u'(');
            out.append(japanese->GetAbbreviatedDayName(mDate.DayOfWeek()));
            out.push_back(u')');
        }
        break;
    default: break;
    }
    return out;
}

unistring DateFormatter::GetEmperorYearName(EmperorYearType type) const {
    const int form = type < 0 || type > 2 ? 0 : type;
    const int year = mDate.GetComponentValue(DateTime::kYear);
    const int month = mDate.GetComponentValue(DateTime::kMonth);
    const int day = mDate.GetComponentValue(DateTime::kDay);
    const Era* era = nullptr;
    for (const Era& e : kEras) {
        // Stops at the first era that began on or before the date, which is right only while the
        // table runs from newest to oldest. 30 April 2019 fails the first entry and becomes year
        // 31 of the second; 1 May 2019 becomes year 1 of the first.
        if (year > e.year || (year == e.year && (month > e.month || (month == e.month && day >= e.day)))) {
            era = &e;
            break;
        }
    }
    // A date before the oldest era keeps its ordinary year behind the western label.
    unistring out(Uni(era ? era->names[form] : kWesternEra[form]));
    const int16_t eraYear = static_cast<int16_t>(era ? year - era->year + 1 : year);
    // The first year of an era is written with the character 元 instead of a 1, except in the
    // letter form, which gives "R1".
    if (era && eraYear == 1 && form != kEraLetter) {
        out.push_back(0x5143);
        return out;
    }
    out.append(NumberElement(eraYear, 0, 0, mStyle.charStyle));
    return out;
}

void ApplyTimeFormat(const DBFileUser& fileUser, DBData& data, const TTimeStyle& style, const TNumericStyle& seconds,
                     bool useSystemFormats) {
    TimeFormatter formatter(fileUser, &data, data.GetAsTime(), style, seconds, useSystemFormats);
    formatter.Format();
}

TimeFormatter::TimeFormatter(const DBFileUser& fileUser, DBData* data, const DateTime& time, const TTimeStyle& style,
                             const TNumericStyle& numericStyle, bool useSystemFormats)
    : mFileUser(fileUser),
      mData(data),
      mTime(time),
      mStyle(style),
      mNumericStyle(numericStyle),
      mUseSystemFormats(useSystemFormats) {}

void TimeFormatter::Format() {
    if (!mData) return;
    if (mStyle.flags & kTimeAsEntered) {
        mData->Translate(mUseSystemFormats ? nullptr : &mFileUser, kDBTime, Locale::kSystem);
        return;
    }
    const CharacterStyle style = FirstStyle(*mData);
    const unistring text = CustomFormat();
    (void)mData->SetAsText(text, mData->GetLocale(), kDBTime);
    Restyle(*mData, style);
}

// Splits the time into the parts that the style shows. Parts that are not shown go into the next
// smaller one, and whole minutes within the seconds move up. The steps share mHour, mMinute, mIsAM
// and mNegative, so their order matters: MinuteBase needs the finished 12-hour value, and
// FormatSeconds may still borrow from hours and minutes.
unistring TimeFormatter::CustomFormat() {
    unistring out;
    if (mTime.IsEmpty()) return out;
    if (mTime.IsInvalid()) return unistring(static_cast<unsigned short>(u'?'));
    const uint16_t flags = mStyle.flags;
    const bool clock24 = flags & kTime24Hour;
    mNegative = false;
    mIsAM = false;
    bool hoursPlaced = false;
    bool minutesPlaced = false;
    mHour = mTime.GetHour();
    const long long minute = mTime.GetMinute();
    const long long s = mTime.GetSec();
    // Whole minutes in the seconds and whole hours in the resulting minutes are carried upwards.
    // 1:59 with 60 seconds has cmin = 1 and chour = 1, which ends as 2:00:00.
    const long long cmin = s / 60;
    const long long chour = (minute + cmin) / 60;
    if (flags & kTimeHours) {
        mHour += chour;
        hoursPlaced = true;
    }
    mNegative = mHour < 0;
    if (!clock24) {
        // Brings the hour into one day; the remainder keeps its sign in C++, so -1 needs the added
        // 24 to become 23. Hour 0 then reads 12 AM, hour 12 reads 12 PM and hour 13 reads 1 PM.
        mHour %= 24;
        if (mHour < 0) mHour += 24;
        mIsAM = mHour <= 11;
        if (!mIsAM) mHour -= 12;
        if (mHour == 0) mHour = 12;
    }
    if ((flags & kTimeMinutes) && minute < 0) mNegative = true;
    // If the hours are not shown they are counted as minutes, so 2:05 with minutes only is written
    // as 125.
    mMinute = MinuteBase(hoursPlaced) + minute;
    if (mMinute < 0 && mHour > 0) {
        mHour -= 1;
        mMinute += 60;
    }
    mMinute += cmin;
    // The hours carried into mHour above must leave the minutes again, or they would be counted
    // twice.
    if (hoursPlaced) mMinute -= chour * 60;
    // Once minutes are shown they already contain any hours that are not. Both are marked as
    // placed so that FormatSeconds does not add them to the seconds again.
    if (flags & kTimeMinutes) hoursPlaced = minutesPlaced = true;
    FixPt seconds;
    long long carry = cmin;
    FormatSeconds(mTime, hoursPlaced, minutesPlaced, seconds, carry);
    AppendTimeString(out, seconds);
    if (mNegative && clock24) out.insert(0, 1, u'-');
    if (clock24) {
        const unistring text = ArrayText(mStyle.ampmString);
        if (flags & kTime24TextLeads) out.insert(0, text);
        else out.append(text);
    } else {
        const unistring text = mIsAM ? ArrayText(mStyle.amString) : ArrayText(mStyle.pmString);
        if (flags & kTimeAmPmLeads) out.insert(0, text);
        else out.append(text);
    }
    return out;
}

// Gives the minutes that hidden hours stand for, or 0 if the hours have been placed. The 24-hour
// form uses the full hour count, so 26 hours make 1560 minutes; the 12-hour form counts only the
// hour of the day, which makes 120.
long long TimeFormatter::MinuteBase(bool hoursPlaced) const {
    if (hoursPlaced) return 0;
    if (mStyle.flags & kTime24Hour) return static_cast<long long>(mTime.GetHour()) * 60;
    // The hour of the day from the 12-hour value: 12 AM is hour 0, 12 PM hour 12.
    const long long hour = mIsAM ? mHour % 12 : mHour % 12 + 12;
    return hour * 60;
}

void TimeFormatter::FormatSeconds(const DateTime& time, bool& hoursPlaced, bool& minutesPlaced, FixPt& seconds,
                                  long long& carryMinutes) {
    const FixPt own = time.GetSeconds();
    if ((mStyle.flags & kTimeSeconds) && own.IsNegative()) mNegative = true;
    const long long base = MinuteBase(hoursPlaced);
    const long long m = minutesPlaced ? 0 : time.GetMinute();
    // Takes in every larger part that is not shown: 1:02:03 with seconds only, on the 24-hour
    // clock, gives (60 + 2) * 60 + 3 = 3723.
    FixPt total(static_cast<long long>((base + m) * 60), own.GetPrecision());
    total += own;
    total.Floor(true);
    seconds = total;
    // Negative seconds borrow 60 from a minute. If no minute is left, an hour gives 59 minutes and
    // 60 seconds, so hour 2, minute 0 and -5 seconds become 1, 59 and 55.
    if (seconds.IsNegative()) {
        if (mMinute > 0) {
            mMinute -= 1;
            seconds += 60;
        } else if (mHour > 1) {
            mHour -= 1;
            mMinute += 59;
            seconds += 60;
        }
    }
    // CustomFormat has already added these whole minutes to mMinute. Of 75 seconds, one minute
    // went there and 15 seconds remain.
    if (minutesPlaced) seconds -= FixPt(static_cast<long long>(carryMinutes * 60), seconds.GetPrecision());
}

// Fills and converts the text in place and returns it; the caller does the appending. The rules
// match those of NumberElement: filling first, then the numerals.
unistring TimeFormatter::AppendTimeElement(unistring& text, unsigned char fillStyle) {
    if (text.size() < 2 && fillStyle == 1) text.insert(0, 2 - text.size(), u'0');
    if (text.size() < 2 && fillStyle == 2) text.insert(0, 2 - text.size(), u' ');
    if (mStyle.charStyle == 1 || mStyle.charStyle == 2) {
        TempNumTo2BText(text, mStyle.charStyle);
    } else if (mStyle.charStyle == 4) {
        NumData::DoTenThouSeparator(text, false, true);
        TempNumTo2BText(text, 2);
    }
    return text;
}

void TimeFormatter::AppendTimeString(unistring& out, FixPt& seconds) {
    const uint16_t flags = mStyle.flags;
    const bool separated = flags & kTimeSeparated;
    unistring unit;
    bool skipToSeconds = false;
    if (flags & kTimeHours) {
        // Hours and minutes are written without their sign, because CustomFormat sets a single
        // minus in front of the whole time.
        unistring digits = Decimal(mHour < 0 ? -mHour : mHour);
        out.append(AppendTimeElement(digits, mStyle.hourStyle));
        if (separated) {
            if (!(flags & kTimeMinutes)) skipToSeconds = true;
            else if (mStyle.separator != 0) out.push_back(mStyle.separator);
        } else {
            GetLayoutResString(unit, kResHourUnit);
            out.append(unit);
        }
    }
    if ((flags & kTimeMinutes) && !skipToSeconds) {
        unistring digits = Decimal(mMinute < 0 ? -mMinute : mMinute);
        out.append(AppendTimeElement(digits, mStyle.minsecStyle));
        if (separated) {
            // Ends here so that no separator is left hanging after the minutes.
            if (!(flags & kTimeSeconds)) return;
            if (mStyle.separator != 0) out.push_back(mStyle.separator);
        } else {
            GetLayoutResString(unit, kResMinuteUnit);
            out.append(unit);
        }
    }
    if (flags & kTimeSeconds) {
        // The seconds may have a fraction, so they go through the number formatter by way of a
        // temporary value. Plain mode keeps the decimal places and point of the numeric style but
        // leaves out grouping, symbols and negative marks.
        DBData value(mFileUser, nullptr, kDBNumber);
        value.SetAsNumber(seconds, kDBNumber);
        ApplyNumFormat(mFileUser, value, mNumericStyle, mUseSystemFormats, true);
        unistring digits;
        const Text& text = value.GetAsText();
        text.GetTextBuffer().Get(digits, 0, text.GetLength());
        // The general and as-entered number forms can still carry a minus, which must not appear
        // in the middle of a time.
        if (!digits.empty() && digits[0] == u'-') digits.erase(0, 1);
        out.append(AppendTimeElement(digits, mStyle.minsecStyle));
        if (!separated) {
            GetLayoutResString(unit, kResSecondUnit);
            out.append(unit);
        }
    }
}

void ApplyTimeStampFormat(const DBFileUser& fileUser, DBData& data, const TLayoutObjectAttrs& attrs,
                          bool useSystemFormats) {
    // One part shown as entered is enough to have the whole timestamp translated as entered; the
    // two parts are never mixed.
    if (attrs.dateFormat.format == 0 || (attrs.timeFormat.flags & kTimeAsEntered)) {
        data.Translate(useSystemFormats ? nullptr : &fileUser, kDBTimeStamp, Locale::kSystem);
        return;
    }
    unistring text;
    unistring probe;
    const DateTime date = data.GetAsDate();
    // The probe only shows whether the value has a date part at all; its text is not used for the
    // result. The time below is tested in the same way.
    date.GetText(probe, data.GetLocale());
    if (!probe.empty()) {
        DateFormatter formatter(fileUser, date, attrs.dateFormat, useSystemFormats);
        text = formatter.CustomFormat();
    }
    const DateTime time = data.GetAsTime();
    probe.clear();
    time.GetText(probe, data.GetLocale());
    if (!probe.empty()) {
        TimeFormatter formatter(fileUser, nullptr, time, attrs.timeFormat, attrs.numFormat, useSystemFormats);
        text.push_back(u' ');
        text.append(formatter.CustomFormat());
    }
    if (text.empty()) return;
    unistring current;
    const Text& now = data.GetAsText();
    now.GetTextBuffer().Get(current, 0, now.GetLength());
    // If nothing changes, the text is not written again. This keeps any differing character
    // styles, which Restyle would replace by the style of the first character.
    if (text == current) return;
    const CharacterStyle style = FirstStyle(data);
    (void)data.SetAsText(text, data.GetLocale(), kDBTimeStamp);
    Restyle(data, style);
}

// With applyFormats off, the as-entered settings are written into attrs itself, so the caller
// still sees them after the call. Only numbers can return true, which asks for the negative
// colour; other data types are left alone.
bool ApplyDataFormat(const DBFileUser& fileUser, DBData& data, TLayoutObjectAttrs& attrs, bool applyFormats,
                     bool useSystemFormats) {
    switch (data.GetDataType()) {
    case kDBNumber:
        if (!applyFormats) attrs.numFormat.flags |= kNumAsEntered;
        return ApplyNumFormat(fileUser, data, attrs.numFormat, useSystemFormats, false);
    case kDBDate:
        if (!applyFormats) attrs.dateFormat.format = 0;
        ApplyDateFormat(fileUser, data, attrs.dateFormat, useSystemFormats);
        return false;
    case kDBTime: {
        if (!applyFormats) {
            attrs.timeFormat.flags |= kTimeAsEntered;
            attrs.numFormat.flags |= kNumAsEntered;
        }
        TimeFormatter formatter(fileUser, &data, data.GetAsTime(), attrs.timeFormat, attrs.numFormat,
                                useSystemFormats);
        formatter.Format();
        return false;
    }
    case kDBTimeStamp:
        if (!applyFormats) {
            attrs.dateFormat.format = 0;
            attrs.timeFormat.flags |= kTimeAsEntered;
            attrs.numFormat.flags |= kNumAsEntered;
        }
        ApplyTimeStampFormat(fileUser, data, attrs, useSystemFormats);
        return false;
    default: return false;
    }
}

// Decides first whether the picture is scaled, then its size, and last its position in the frame.
// If the matching flag for reducing or enlarging is not set, it keeps its own size and may reach
// beyond the frame.
void CalcPictFrame(const CoordRect& picture, const CoordRect& frame, unsigned short flags, CoordRect& result) {
    const float W = picture.Width().mValue;
    const float H = picture.Height().mValue;
    const float X = frame.Left().mValue;
    const float Y = frame.Top().mValue;
    const float FW = frame.Width().mValue;
    const float FH = frame.Height().mValue;
    // One side that is too long is enough to count as larger. A picture that fits exactly counts
    // as not larger and falls under the enlarge flag.
    const bool larger = FW < W || FH < H;
    const bool scale = larger ? (flags & kPictReduce) != 0 : (flags & kPictEnlarge) != 0;
    float w = W;
    float h = H;
    if (scale) {
        if (!(flags & kPictProportional)) {
            result = CoordRect(CoordPoint(X, Y), CoordSize(FW, FH));
            return;
        }
        // A zero side would lead to a division by zero in the ratios, so the picture simply takes
        // the size of the frame.
        if (W == 0 || H == 0 || FW == 0 || FH == 0) {
            w = FW;
            h = FH;
        } else {
            const float rw = W / FW;
            const float rh = H / FH;
            // The side with the larger ratio sets the scale, so that the other side fits as well.
            // A 200 by 100 picture in a 100 by 100 frame has ratios 2 and 1 and becomes 100 by 50.
            if (static_cast<double>(rw) > static_cast<double>(rh)) {
                w = FW;
                h = H / rw;
            } else {
                w = W / rh;
                h = FH;
            }
        }
    }
    // Left wins over right if both flags are set, and with neither the picture is centred. An
    // unscaled picture 200 wide in a frame of 100 gets an offset of -50 and sticks out equally on
    // both sides. Top and bottom work the same way.
    float dx;
    if (flags & kPictAlignLeft) dx = 0;
    else if (flags & kPictAlignRight) dx = (X + FW) - (X + w);
    else dx = ((X + FW / 2) - w / 2) - X;
    float dy;
    if (flags & kPictAlignTop) dy = 0;
    else if (flags & kPictAlignBottom) dy = (Y + FH) - (Y + h);
    else dy = ((Y + FH / 2) - h / 2) - Y;
    result = CoordRect(CoordPoint(X + dx, Y + dy), CoordSize(w, h));
}

}  // namespace ApplyFormat
}  // namespace Quarn
