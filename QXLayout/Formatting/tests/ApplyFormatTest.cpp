/*
 * Checks the text that numbers, dates and times are displayed as, and the rectangle a picture
 * takes in its frame. The fixtures open a catalog file and the string resources first, since the
 * formatters work for a file user. Helpers then build a style, run a value through the formatter
 * and hand back UTF-16 text, which the tests turn to UTF-8 to compare. Expected texts come from
 * ICU where it has an equal format, over random values or long runs of dates, and from tables of
 * literals elsewhere. Random tests trace their seed, so a failing run can be repeated.
 */
#include "QXLayout/Formatting/ApplyFormat.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/gregocal.h>
#include <unicode/rbnf.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using ApplyFormat::ApplyNumFormat;
using ApplyFormat::CalcPictFrame;

// Both string types hold 16-bit units, so the units are taken over without conversion. The size is
// passed along, so the copy does not depend on a closing zero.
std::u16string ToU16(const unistring& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size()); }
unistring FromU16(const std::u16string& s) {
    return unistring(reinterpret_cast<const unsigned short*>(s.data()), s.size());
}
// The buffer of an ICU string need not end in a zero, so the length has to go with the pointer.
std::u16string FromIcu(const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), s.length()); }

// Adds the string resources to the catalog file of the base fixture, whose mUser, mSession and
// mFile the tests use to build values and further users.
class DisplayFormat : public CatalogTest::CatalogFile {
protected:
    // The base goes first. A fatal failure here skips the test's body, but TearDown still runs, so
    // closing also follows a failed open.
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
    }
    // Undoes SetUp in reverse: the resources are closed while the base fixture still stands.
    void TearDown() override {
        DBResource::CloseResource();
        CatalogTest::CatalogFile::TearDown();
    }

    // The number value of text (in the file's locale) formatted by style.
    std::u16string Number(const std::u16string& text, const TNumericStyle& style, bool* negativeColor = nullptr,
                          bool plain = false) {
        // The value starts as a number and its text is read in the file's locale, so a test passes
        // "." as the decimal point whatever point the style writes.
        DBData data(*mUser, nullptr, kDBNumber);
        (void)data.SetAsText(FromU16(text), mUser->GetLocale(), kDBNumber);
        // The formatter replaces the text inside data and returns whether the negative colour
        // applies. That is why the result is read back from data below and the flag travels
        // separately.
        const bool color = ApplyNumFormat(*mUser, data, style, false, plain);
        if (negativeColor) *negativeColor = color;
        unistring out;
        data.GetAsText().GetTextBuffer().Get(out, 0, data.GetAsText().GetLength());
        return ToU16(out);
    }
};

// Turns fixed decimals on for whatever count is given. A negative count rounds to the left of the
// point: -2 makes 1234 into 1200. A point of 0 means that the style brings none of its own.
TNumericStyle Fixed(int decimals, bool grouping, char16_t sep = u',', char16_t point = u'.') {
    TNumericStyle style;
    style.flags = ApplyFormat::kNumFixedDecimals | (grouping ? ApplyFormat::kNumGrouping : 0);
    style.decimalDigits = static_cast<int16_t>(decimals);
    style.thousandsSep = sep;
    style.decimalPoint = point;
    return style;
}

// Comparing in UTF-8 lets a failed expectation print readable text instead of a list of 16-bit
// numbers.
std::string Utf8(const std::u16string& s) {
    std::string out;
    icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
    return out;
}

// ICU's decimal format with the style's symbols, rounding half up to the same places.
std::u16string IcuFixed(const std::string& decimal, int decimals, bool grouping, char16_t sep, char16_t point) {
    // The root locale brings no regional habits, so the separators in the result are the two set
    // here.
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale::getRoot(), status);
    symbols.setSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, icu::UnicodeString(point));
    symbols.setSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol, icu::UnicodeString(sep));
    icu::DecimalFormat format(grouping ? u"#,##0" : u"0", symbols, status);
    // ICU rounds halves to the even neighbour by default, which would make 2.5 into 2. Half up
    // gives 3, and -3 for -2.5.
    format.setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
    format.setGroupingUsed(grouping);
    if (decimals >= 0) {
        format.setMinimumFractionDigits(decimals);
        format.setMaximumFractionDigits(decimals);
    } else {
        format.setMaximumFractionDigits(0);
        // With negative decimals the rounding goes by an increment of a power of ten. For -3 the
        // loop makes 1000, so 1499 becomes 1000 and 1500 becomes 2000.
        double increment = 1;
        for (int i = 0; i < -decimals; ++i) increment *= 10;
        format.setRoundingIncrement(increment);
    }
    // The value goes in as decimal text. The test's numbers reach 39 digits, and a double would
    // already have lost the later ones before rounding.
    icu::Formattable value(icu::StringPiece(decimal.c_str()), status);
    icu::UnicodeString out;
    format.format(value, out, status);
    EXPECT_TRUE(U_SUCCESS(status)) << decimal;
    return FromIcu(out);
}

TEST_F(DisplayFormat, FixedDecimalsMatchIcuOverRandomDecimals) {
    // The trace adds the seed to failure messages, which is needed to build the same numbers
    // again.
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const char16_t separators[] = {u',', u'.', u' ', u'\'', 0x2019, 0x00A0};
    const char16_t points[] = {u'.', u',', 0x00B7, 0x066B};
    for (int round = 0; round < 3000; ++round) {
        // Up to 28 whole digits and 11 decimals, so values go well past the range of 64-bit
        // integers and the precision of a double.
        const int whole = random() % 29;
        const int fraction = random() % 12;
        std::string decimal = random() % 3 == 0 ? "-" : "";
        // The first digit is drawn from 1 to 9, so the number has no leading zero; the others may
        // be 0.
        for (int i = 0; i < whole; ++i) decimal.push_back(static_cast<char>('0' + (i == 0 ? 1 + random() % 9 : random() % 10)));
        if (whole == 0) decimal.push_back('0');
        if (fraction) {
            decimal.push_back('.');
            for (int i = 0; i < fraction; ++i) decimal.push_back(static_cast<char>('0' + random() % 10));
        }
        // Zero has no sign to show (ICU would write a minus for a negative zero).
        if (decimal[0] == '-' && decimal.find_first_of("123456789") == std::string::npos) decimal.erase(0, 1);
        // Gives -3 to 12 places. With at most 11 decimals in the value this covers rounding left
        // of the point, cutting decimals and padding with zeros.
        const int decimals = static_cast<int>(random() % 16) - 3;
        const bool grouping = random() % 2;
        const char16_t point = points[random() % 4];
        char16_t sep = separators[random() % 6];
        // The comma and the full stop are in both lists. The space is not among the points, so
        // after this step the two marks differ.
        if (sep == point) sep = u' ';
        // The digits, sign and point are ASCII, so widening each byte gives the right UTF-16 unit.
        const std::u16string text(decimal.begin(), decimal.end());
        EXPECT_EQ(Utf8(Number(text, Fixed(decimals, grouping, sep, point))),
                  Utf8(IcuFixed(decimal, decimals, grouping, sep, point)))
            << decimal << " decimals " << decimals << " grouping " << grouping;
    }
}

// Compares numbers written out in Japanese numerals with ICU's spell-out rules. The values are
// positive and reach 10 to the 16th, which covers several groups of four digits.
TEST_F(DisplayFormat, MyriadSpellOutMatchesIcuJapanese) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat spell(icu::URBNF_SPELLOUT, icu::Locale("ja"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // The locale has more than one rule set; naming the cardinal one keeps the comparison
    // independent of which is the default.
    spell.setDefaultRuleSet(u"%spellout-cardinal", status);
    ASSERT_TRUE(U_SUCCESS(status));
    TNumericStyle style;
    style.flags = ApplyFormat::kNumGrouping | ApplyFormat::kNumMyriadSpelled;
    style.charStyle = 2;
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    // Fixed values for the edges: a one before ten, hundred, thousand and ten thousand, groups
    // made of zeros, and the change from one group of four digits to the next.
    std::vector<long long> values = {1, 10, 11, 20, 100, 1000, 1111, 10000, 10001, 100000000, 123456789,
                                     10000000, 20000000000LL, 10000000000000000LL};
    for (int i = 0; i < 3000; ++i) {
        // The length is drawn before the value, so short numbers come up as often as long ones.
        // With 16 digits the limit is 10 to the 16th, which still fits in 64 bits.
        const int digits = 1 + static_cast<int>(random() % 16);
        long long limit = 1;
        for (int d = 0; d < digits; ++d) limit *= 10;
        // Adding 1 moves the range to 1 up to the limit itself and keeps zero out.
        values.push_back(1 + static_cast<long long>(random() % static_cast<unsigned long long>(limit)));
    }
    for (long long value : values) {
        icu::UnicodeString expected;
        spell.format(static_cast<int64_t>(value), expected);
        const std::string decimal = std::to_string(value);
        EXPECT_EQ(Utf8(Number(std::u16string(decimal.begin(), decimal.end()), style)), Utf8(FromIcu(expected)))
            << value;
    }
}

// One row of the number table. The name identifies the row in a failure message, and color is the
// expected return value of ApplyNumFormat.
struct NumberCase {
    const char* name;
    const char16_t* text;
    TNumericStyle style;
    const char16_t* expected;
    bool color;
};

// Builds a table style with comma and full stop as separators and fixed texts for the currency and
// the two truth values. By the table, negative styles 0 to 6 give leading minus, trailing minus,
// parentheses, brackets, CR, triangle and no mark; character styles 1 to 3 give full-width digits,
// kanji digits and the old kanji forms.
TNumericStyle Flags(uint16_t flags, uint8_t negativeStyle = 0, int decimals = 0, uint8_t charStyle = 0) {
    TNumericStyle style = Fixed(decimals, false);
    // This overwrites the fixed-decimals flag that Fixed has set, so a row that wants a fixed
    // number of places must pass the flag itself.
    style.flags = flags;
    style.negativeStyle = negativeStyle;
    style.charStyle = charStyle;
    style.currencySymbol.Set(u"$", 1);
    style.trueString.Set(u"Yes", 3);
    style.falseString.Set(u"No", 2);
    return style;
}

TEST_F(DisplayFormat, NumberStylesFollowTheirTables) {
    using namespace ApplyFormat;
    const uint16_t group = kNumGrouping;
    const uint16_t myriad = kNumGrouping | kNumMyriad;
    // This is just the flag for fixed decimals; the number of places comes from the decimals
    // argument. The percent row uses it with one place.
    const uint16_t fixed2 = kNumFixedDecimals;
    // In general format 1234567890 turns to an exponent with four decimals, while 12345678 stays
    // as entered; 999999999.96 rounds up to ten digits and so becomes 1e+09. Percent scales first:
    // 0.125 is 12.5 at one place. Grouping must count digits and not the sign, or -123 would get a
    // comma after the minus. Myriad grouping cuts fours from the right, so 123456789 is 1, 2345
    // and 6789, and a group of zeros is left out.
    const NumberCase cases[] = {
        {"general large", u"1234567890", Flags(kNumGeneral), u"1.2346e+09", false},
        {"general small", u"0.0000123456789", Flags(kNumGeneral), u"1.23456789e-5", false},
        {"general fraction", u"0.000123456789123", Flags(kNumGeneral), u".000123457", false},
        {"general as entered", u"12345678", Flags(kNumGeneral), u"12345678", false},
        {"general carries", u"999999999.96", Flags(kNumGeneral), u"1e+09", false},
        {"empty", u"", Flags(fixed2, 0, 2), u"", false},
        {"question mark", u"?x", Flags(fixed2, 0, 2), u"?x", false},
        {"fixed grouped", u"1234.5", Flags(fixed2 | group, 0, 2), u"1,234.50", false},
        {"full width", u"1234.5", Flags(fixed2 | group, 0, 2, 1), u"１,２３４.５０", false},
        {"parens", u"-1234", Flags(group | kNumNegativeColor, 2), u"(1,234)", true},
        {"parens no colour flag", u"-1234", Flags(group, 2), u"(1,234)", false},
        {"minus", u"-1234", Flags(kNumNegativeColor, 0), u"-1234", true},
        {"trailing minus", u"-1234", Flags(0, 1), u"1234-", false},
        {"brackets", u"-1234", Flags(0, 3), u"[1234]", false},
        {"credit", u"-1234", Flags(0, 4), u"1234 CR", false},
        {"triangle", u"-1234", Flags(0, 5), u"▲1234", false},
        {"no mark", u"-1234", Flags(0, 6), u"1234", false},
        {"zero never coloured", u"0", Flags(kNumNegativeColor, 2), u"0", false},
        {"currency outside", u"-5", Flags(kNumNotation | kNumCurrencyLeads, 2), u"($5)", false},
        {"currency inside", u"-5", Flags(kNumNotation | kNumCurrencyLeads | kNumNegativeInside, 2), u"$(5)", false},
        {"currency trails", u"5", Flags(kNumNotation), u"5$", false},
        {"percent", u"0.125", Flags(kNumNotation | kNumPercent | fixed2, 0, 1), u"12.5%", false},
        {"zero empty", u"0", Flags(kNumZeroEmpty), u"", false},
        {"boolean false", u"0", Flags(kNumBoolean), u"No", false},
        {"boolean true", u"-3.5", Flags(kNumBoolean), u"Yes", false},
        {"myriad", u"123456789", Flags(myriad), u"1億2345万6789", false},
        {"myriad round", u"100000000", Flags(myriad), u"1億", false},
        {"myriad zero", u"0", Flags(myriad), u"", false},
        {"myriad half", u"0.5", Flags(myriad), u".5", false},
        {"myriad negative", u"-12345678", Flags(myriad, 2), u"(1234万5678)", false},
        {"thousands after sign", u"-123", Flags(group), u"-123", false},
        {"thousands twice", u"1234567", Flags(group), u"1,234,567", false},
        {"old form spelled", u"12345", Flags(kNumGrouping | kNumMyriadSpelled, 0, 0, 3), u"壱萬弐千参百四拾伍", false},
        {"kanji digits", u"2005", Flags(0, 0, 0, 2), u"二〇〇五", false},
    };
    // The colour is checked together with the text, because a row can have the right text and the
    // wrong colour: parentheses appear with and without it, and a zero has none even when the flag
    // is set.
    for (const NumberCase& c : cases) {
        bool color = false;
        EXPECT_EQ(Utf8(Number(c.text, c.style, &color)), Utf8(c.expected)) << c.name;
        EXPECT_EQ(color, c.color) << c.name;
    }
    // The seconds of a time: no percent scaling or text.
    EXPECT_EQ(Utf8(Number(u"0.125", Flags(kNumNotation | kNumPercent | fixed2, 0, 1), nullptr, true)), "0.1");
}

// Checks both exponent forms of the general format against ICU patterns, with long digit strings
// that force rounding.
TEST_F(DisplayFormat, GeneralExponentsMatchIcuScientific) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale::getRoot(), status);
    // The two forms differ: large numbers keep up to four decimals and write a signed exponent of
    // at least two digits, as in 1.2346e+09; small ones keep up to nine and write a bare exponent,
    // as in 1.23456789e-5.
    icu::DecimalFormat large(u"0.####E+00", symbols, status);
    icu::DecimalFormat small(u"0.#########E0", symbols, status);
    large.setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
    small.setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
    ASSERT_TRUE(U_SUCCESS(status));
    // The value made of nines alone rounds up through all its digits, so the mantissa returns to 1
    // and the exponent grows by one.
    const char* larges[] = {"1234567890", "98765432109876", "99999999999", "1000000000", "31415926535897932"};
    const char* smalls[] = {"0.0000123456789", "0.00000000098765432123", "0.00009999999999", "0.000000000012"};
    // ICU writes a capital E before the exponent and the formatter a small one; nothing else in
    // the text is changed.
    auto lower = [](std::u16string s) {
        for (char16_t& c : s) if (c == u'E') c = u'e';
        return s;
    };
    for (const char* text : larges) {
        icu::UnicodeString out;
        large.format(icu::Formattable(icu::StringPiece(text), status), out, status);
        const std::string s(text);
        EXPECT_EQ(Utf8(Number(std::u16string(s.begin(), s.end()), Flags(ApplyFormat::kNumGeneral))), Utf8(lower(FromIcu(out))))
            << text;
    }
    for (const char* text : smalls) {
        icu::UnicodeString out;
        small.format(icu::Formattable(icu::StringPiece(text), status), out, status);
        const std::string s(text);
        EXPECT_EQ(Utf8(Number(std::u16string(s.begin(), s.end()), Flags(ApplyFormat::kNumGeneral))), Utf8(lower(FromIcu(out))))
            << text;
    }
}

// Date texts of a custom style: the elements with the separators between them.
TDateStyle Custom(std::initializer_list<int> elements, std::initializer_list<const char16_t*> seps) {
    // Format 1 selects the custom elements. Separator 0 stands before the first element and
    // separator n after the nth, so the elements 8, 4, 1 with "", "年", "月", "日" give 2026年12月19日.
    // Slots not listed keep their default. The lists must fit the style's arrays; the tests pass
    // up to four elements and five separators.
    TDateStyle style;
    style.format = 1;
    int i = 0;
    for (int e : elements) style.element[i++] = e;
    i = 0;
    for (const char16_t* sep : seps) {
        const std::u16string s(sep);
        style.elementSep[i++].Set(s.data(), s.size());
    }
    return style;
}

// Takes the date as year, month, day, while SetDate wants month, day, year. The years used here
// end at 4000, which fits a short.
DateTime Day(int year, int month, int day) {
    DateTime date;
    date.SetDate(static_cast<short>(month), static_cast<short>(day), static_cast<short>(year), true);
    return date;
}

class DisplayDate : public DisplayFormat {
protected:
    // Formats for the given user, or for the fixture's own when none is given. The user matters
    // because its locale decides names, order and eras.
    std::u16string Date(const DateTime& date, const TDateStyle& style, const DBFileUser* user = nullptr) {
        ApplyFormat::DateFormatter formatter(user ? *user : *mUser, date, style, false);
        return ToU16(formatter.CustomFormat());
    }
};

// Compares the three era forms with ICU's Japanese calendar from the first day of its first era, 8
// September 1868, to the year 4000, then checks dates at the borders by hand.
TEST_F(DisplayDate, EraNamesAndYearsMatchIcuJapaneseCalendar) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate kEveryDayUntil = 4102444800000.0;  // 2100-01-01
    // The bars separate the full era name, its one-letter form and the year in the era, so one ICU
    // call gives the parts for all three expected forms.
    icu::SimpleDateFormat icu(u"GGGG|GGGGG|y", icu::Locale("ja_JP@calendar=japanese"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // The days are counted in whole days of UTC milliseconds. In another zone the formatter could
    // show the neighbouring date, which would matter at the borders of the eras.
    icu.adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
    icu::GregorianCalendar gregorian(icu::TimeZone::createTimeZone(u"UTC"), status);
    gregorian.clear();
    gregorian.set(1868, UCAL_SEPTEMBER, 8);
    UDate day = gregorian.getTime(status);
    // For 1 May 2019 these elements give 令和元, (令)元 and R1, with bars between them.
    const TDateStyle forms = Custom({13, 14, 15, 0}, {u"", u"|", u"|", u"", u""});
    // Every day while eras change, then every eleventh day to the end of the range.
    for (;; day += (day < kEveryDayUntil ? 1 : 11) * 86400000.0) {
        gregorian.setTime(day, status);
        const int year = gregorian.get(UCAL_YEAR, status);
        // The loop ends here, before a year beyond 4000 reaches the formatter.
        if (year > 4000) break;
        const int month = gregorian.get(UCAL_MONTH, status) + 1;
        const int date = gregorian.get(UCAL_DATE, status);
        icu::UnicodeString out;
        icu.format(day, out);
        const std::u16string expected = FromIcu(out);
        const size_t a = expected.find(u'|');
        const size_t b = expected.find(u'|', a + 1);
        const std::u16string name = expected.substr(0, a), letter = expected.substr(a + 1, b - a - 1),
                             y = expected.substr(b + 1);
        // The first year of an era is written 元 after the name in characters, while the letter
        // form below keeps the digit 1.
        const std::u16string form0 = name + (y == u"1" ? std::u16string(u"元") : y);
        // The short form keeps the first character of the name in parentheses: 令和 becomes (令).
        const std::u16string form1 = u"(" + name.substr(0, 1) + u")" + (y == u"1" ? std::u16string(u"元") : y);
        const std::u16string expect = form0 + u"|" + form1 + u"|" + letter + y;
        const std::u16string got = Date(Day(year, month, date), forms);
        // Stops at the first difference, since one wrong era would otherwise report thousands of
        // days.
        if (got != expect) {
            ADD_FAILURE() << year << "-" << month << "-" << date << ": " << Utf8(got) << " != " << Utf8(expect);
            break;
        }
    }
    // ICU calls do nothing once their status has failed, so one check after the loop covers the
    // calls in it that take the status.
    ASSERT_TRUE(U_SUCCESS(status));
    // Before the first era: the Western era and the year itself.
    EXPECT_EQ(Utf8(Date(Day(1868, 9, 7), forms)), "西暦1868|(西)1868|A.D.1868");
    EXPECT_EQ(Utf8(Date(Day(1, 1, 1), forms)), "西暦1|(西)1|A.D.1");
    // The last day of an era still counts in it: 7 January 1989 is year 64 of 昭和, and 30 April
    // 2019 is year 31 of 平成, one day before 令和 begins.
    EXPECT_EQ(Utf8(Date(Day(1989, 1, 7), forms)), "昭和64|(昭)64|S64");
    EXPECT_EQ(Utf8(Date(Day(2019, 4, 30), forms)), "平成31|(平)31|H31");
    EXPECT_EQ(Utf8(Date(Day(2019, 5, 1), forms)), "令和元|(令)元|R1");
    // Numerals apply to the year but never to 元.
    TDateStyle kanji = forms;
    // Character style 4 writes numbers as spelled kanji numerals. The year 2030 is the twelfth of
    // 令和, so it reads 十二 and not the two digits one by one.
    kanji.charStyle = 4;
    EXPECT_EQ(Utf8(Date(Day(2019, 5, 1), kanji)), "令和元|(令)元|R一");
    EXPECT_EQ(Utf8(Date(Day(2030, 5, 1), kanji)), "令和十二|(令)十二|R十二");
}

// Writes dates in the letter form, such as R1/5/1 for 1 May 2019, and reads them in the Japanese
// locale; writing and reading must agree on where the eras begin.
TEST_F(DisplayDate, LetterFormReadsBackInTheJapaneseLocale) {
    const Locale japanese(Locale::kJapanese);
    const TDateStyle style = Custom({15, 4, 1, 0}, {u"", u"/", u"/", u"", u""});
    // Five of the days open an era and two close one, where an error of one day would give another
    // era or year.
    const DateTime days[] = {Day(2019, 5, 1), Day(2019, 4, 30), Day(1989, 1, 8), Day(1989, 1, 7), Day(1926, 12, 25),
                             Day(1912, 7, 30), Day(1868, 9, 8), Day(2026, 12, 19), Day(2100, 2, 28)};
    for (const DateTime& day : days) {
        const std::u16string text = Date(day, style);
        DateTime back;
        back.Set(FromU16(text), japanese);
        // The comparison is on the whole value. The components are read just to make the failure
        // message legible.
        EXPECT_TRUE(back == day) << Utf8(text) << " reads as " << back.GetComponentValue(DateTime::kYear) << "-"
                                 << back.GetComponentValue(DateTime::kMonth) << "-"
                                 << back.GetComponentValue(DateTime::kDay);
    }
}

// Compares plain and zero-filled day, month and year elements with ICU from year 1 to 4000.
TEST_F(DisplayDate, NumberElementsMatchIcuOverTheRange) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(u"UTC"), status);
    // Moves the calendar change before the tested range, so Gregorian rules hold back to year 1.
    // By default ICU counts days before October 1582 by the Julian calendar, and the early dates
    // would not match.
    calendar.setGregorianChange(-1e300, status);
    icu::SimpleDateFormat icu(u"d|dd|M|MM|yyyy|", icu::Locale::getRoot(), status);
    // The formatter takes ownership of the calendar it adopts, so it gets a copy. The copy is made
    // after the change date is set and therefore counts days in the same way.
    icu.adoptCalendar(calendar.clone());
    ASSERT_TRUE(U_SUCCESS(status));
    calendar.clear();
    calendar.set(1, UCAL_JANUARY, 1);
    UDate day = calendar.getTime(status);
    // Elements 1 and 4 are day and month, 8 is the year in four digits and 7 the year in two. For
    // 4 March 2009 this gives 4|3|2009|09.
    TDateStyle plain = Custom({1, 4, 8, 7}, {u"", u"|", u"|", u"|", u""});
    TDateStyle filled = Custom({1, 4, 0, 0}, {u"", u"|", u"", u"", u""});
    // Style 1 fills a single digit with a zero, so the same date gives 04|03 here.
    filled.dayStyle = 1;
    filled.monthStyle = 1;
    // Every day of the first years, the calendar change, the present and the last years;
    // every seventeenth day between.
    auto everyDay = [](int year) { return year <= 12 || (year >= 1580 && year <= 1590) || (year >= 1999 && year <= 2001) || year >= 3995; };
    for (int step = 1;; day += step * 86400000.0) {
        calendar.setTime(day, status);
        const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
        if (year > 4000) break;
        // The step is set from the year just reached, before the loop adds it to the day.
        step = everyDay(year) ? 1 : 17;
        const int month = calendar.get(UCAL_MONTH, status) + 1;
        const int date = calendar.get(UCAL_DATE, status);
        icu::UnicodeString out;
        icu.format(day, out);
        const std::u16string e = FromIcu(out);
        std::u16string parts[5];
        size_t at = 0;
        // The pattern ends in a bar, so the fifth part closes like the others. For 4 March 2009
        // the parts are 4, 04, 3, 03 and 2009.
        for (auto& part : parts) {
            const size_t bar = e.find(u'|', at);
            part = e.substr(at, bar - at);
            at = bar + 1;
        }
        // The last two digits of the year, a one-digit year staying one.
        const std::u16string twoDigit = year < 10 ? std::u16string(1, u'0' + year) : parts[4].substr(parts[4].size() - 2);
        const DateTime value = Day(year, month, date);
        // Both texts go into one string with a mark between them, so a single comparison covers
        // the two styles.
        const std::u16string got = Date(value, plain) + u"#" + Date(value, filled);
        const std::u16string expect = parts[0] + u"|" + parts[2] + u"|" + parts[4] + u"|" + twoDigit + u"#" + parts[1] +
                                      u"|" + parts[3];
        if (got != expect) {
            ADD_FAILURE() << year << "-" << month << "-" << date << ": " << Utf8(got) << " != " << Utf8(expect);
            break;
        }
    }
    ASSERT_TRUE(U_SUCCESS(status));
}

// Covers numeric dates, whose order follows the locale, and custom dates with padding, numerals,
// missing separators and unusual elements.
TEST_F(DisplayDate, NumericAndCustomDatesFollowTheirTables) {
    TDateStyle numeric;
    // Format 7 writes the year in four digits and format 2, used further down, in two. The padding
    // styles apply to month and day.
    numeric.format = 7;
    numeric.separator = u'/';
    numeric.monthStyle = numeric.dayStyle = 1;
    EXPECT_EQ(Utf8(Date(Day(2009, 3, 4), numeric)), "03/04/2009");
    numeric.monthStyle = numeric.dayStyle = 0;
    EXPECT_EQ(Utf8(Date(Day(2009, 3, 4), numeric)), "3/4/2009");
    numeric.format = 2;
    EXPECT_EQ(Utf8(Date(Day(2009, 3, 4), numeric)), "3/4/09");
    // A Japanese file puts the year first. With a separator of 0 nothing is written between the
    // parts, so 2009, 3 and 4 run together.
    DBFileUser japanese(Locale(Locale::kJapanese), &mSession, mFile.get());
    numeric.format = 7;
    numeric.separator = 0;
    EXPECT_EQ(Utf8(Date(Day(2009, 3, 4), numeric, &japanese)), "200934");

    struct Case {
        TDateStyle style;
        DateTime day;
        const char* expected;
    };
    // Day style 2 fills with a space instead of a zero.
    TDateStyle spaced = Custom({1, 0, 0, 0}, {});
    spaced.dayStyle = 2;
    // The day asks for a filling zero, but in kanji numerals none is written: 5 is 五 alone.
    TDateStyle kanjiDay = Custom({1, 0, 0, 0}, {});
    kanjiDay.charStyle = 4;
    kanjiDay.dayStyle = 1;
    TDateStyle fullWidth = Custom({8, 0, 0, 0}, {});
    fullWidth.charStyle = 1;
    // Elements 11 and 12 are the quarter and the half year: August is in Q3 and H2. The two-digit
    // year of 2005 is 05, but year 5 stays 5. The number 99 names no element and writes nothing,
    // yet the separators around it remain, which gives "December-.".
    const Case cases[] = {
        {Custom({8, 4, 1, 0}, {}), Day(2009, 3, 4), "200934"},
        {Custom({1, 0, 0, 0}, {}), Day(2009, 3, 5), "5"},
        {spaced, Day(2009, 3, 5), " 5"},
        {kanjiDay, Day(2009, 3, 5), "五"},
        {kanjiDay, Day(2009, 3, 12), "十二"},
        {kanjiDay, Day(2009, 3, 20), "二十"},
        {fullWidth, Day(2009, 3, 5), "２００９"},
        {Custom({7, 8, 0, 0}, {u"", u"|"}), Day(2005, 1, 1), "05|2005"},
        {Custom({7, 8, 0, 0}, {u"", u"|"}), Day(5, 1, 1), "5|0005"},
        {Custom({11, 12, 0, 0}, {u"", u"|"}), Day(2009, 8, 1), "Q3|H2"},
        {Custom({11, 12, 0, 0}, {u"", u"|"}), Day(2009, 1, 1), "Q1|H1"},
        {Custom({3, 6, 99, 0}, {u"", u" ", u"-", u"."}), Day(2026, 12, 19), "Saturday December-."},
        {Custom({8, 4, 1, 0}, {u"", u"年", u"月", u"日"}), Day(2026, 12, 19), "2026年12月19日"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8(Date(c.day, c.style)), c.expected);
    // Empty and unreadable dates.
    EXPECT_EQ(Utf8(Date(DateTime(), numeric)), "");
    // A text that cannot be read as a date is not the same as an empty one: it shows a question
    // mark, the empty date nothing.
    DateTime bad;
    bad.Set(FromU16(u"not a date"), mUser->GetLocale());
    EXPECT_EQ(Utf8(Date(bad, numeric)), "?");
}

// By default the hour is not filled and minutes and seconds take two digits. The AM and PM texts
// carry their own space, because the formatter joins them directly to the digits.
TTimeStyle Clock(uint16_t flags, unsigned char hourStyle = 0, unsigned char minsecStyle = 1) {
    TTimeStyle style;
    style.flags = flags;
    style.separator = u':';
    style.hourStyle = hourStyle;
    style.minsecStyle = minsecStyle;
    style.amString.Set(u" AM", 3);
    style.pmString.Set(u" PM", 3);
    return style;
}

// The hour is not limited to a day, since times also serve as durations: the tests pass 25,
// 40000000 and -1.
DateTime Time(long long hour, long minute, long second, long microsecond = 0) {
    DateTime time;
    time.SetTime(hour, minute, second, microsecond, true);
    return time;
}

class DisplayTime : public DisplayFormat {
protected:
    // The seconds have a number style of their own. The default one leaves them to the time style,
    // which writes two digits.
    std::u16string TimeText(const DateTime& time, const TTimeStyle& style, const TNumericStyle& seconds = TNumericStyle()) {
        ApplyFormat::TimeFormatter formatter(*mUser, nullptr, time, style, seconds, false);
        return ToU16(formatter.CustomFormat());
    }
};

// Compares both clocks with ICU through a whole day; midnight and noon, shown as 12 on the 12-hour
// clock, are where they differ most.
TEST_F(DisplayTime, TimesOfTheDayMatchIcuOnBothClocks) {
    using namespace ApplyFormat;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat h24(u"H:mm:ss", icu::Locale("en"), status);
    icu::SimpleDateFormat h12(u"h:mm:ss a", icu::Locale("en"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // An ICU date is a count of milliseconds from midnight UTC. With the zone set to UTC, second
    // times 1000 is simply the time of day.
    h24.adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
    h12.adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
    const TTimeStyle clock24 = Clock(kTimeHours | kTimeMinutes | kTimeSeconds | kTimeSeparated | kTime24Hour);
    const TTimeStyle clock12 = Clock(kTimeHours | kTimeMinutes | kTimeSeconds | kTimeSeparated);
    // A step prime to 60 meets every second and minute value in every hour.
    for (int second = 0; second < 86400; second += 7) {
        icu::UnicodeString a, b;
        h24.format(second * 1000.0, a);
        h12.format(second * 1000.0, b);
        const DateTime time = Time(second / 3600, second / 60 % 60, second % 60);
        const std::u16string got = TimeText(time, clock24) + u"|" + TimeText(time, clock12);
        const std::u16string expect = FromIcu(a) + u"|" + FromIcu(b);
        if (got != expect) {
            ADD_FAILURE() << second << ": " << Utf8(got) << " != " << Utf8(expect);
            break;
        }
    }
}

// Covers times and durations where parts are left out, exceed a day or are negative. A part that
// is left out passes its amount to the next smaller one shown, and the results can exceed 32 bits:
// 40000000 hours are 2400000000 minutes.
TEST_F(DisplayTime, TimesAndDurationsFollowTheirTables) {
    using namespace ApplyFormat;
    const uint16_t hms = kTimeHours | kTimeMinutes | kTimeSeconds | kTimeSeparated;
    TTimeStyle withText = Clock(hms | kTime24Hour);
    // On the 24-hour clock this one text takes the place of AM and PM.
    withText.ampmString.Set(u" Uhr", 4);
    TTimeStyle leading = Clock(hms);
    // The text now stands before the digits, so its space has to follow it.
    leading.flags |= kTimeAmPmLeads;
    leading.amString.Set(u"AM ", 3);
    TTimeStyle kanji = Clock(kTimeMinutes | kTimeSeparated | kTime24Hour);
    kanji.charStyle = 4;
    TNumericStyle twoDecimals;
    twoDecimals.flags = kNumFixedDecimals;
    twoDecimals.decimalDigits = 2;
    struct Case {
        const char* name;
        DateTime time;
        TTimeStyle style;
        TNumericStyle seconds;
        const char* expected;
    };
    // Without hours, 1:02:03 is 60 + 2 = 62 minutes; as seconds alone it is 3600 + 120 + 3 = 3723.
    // Hours and seconds without minutes give 1 and 123 with no colon between. On the 12-hour clock
    // 25:10 wraps to 1:10 AM, but minutes alone do not wrap: 13:30 is 810 PM. Fractions of a
    // second are dropped before the number style applies, so 5.7 becomes 5.00, and that style does
    // not fill to two digits. Without the separator flag the units 時, 分 and 秒 are written.
    const Case cases[] = {
        {"24-hour text", Time(13, 5, 9), withText, {}, "13:05:09 Uhr"},
        {"12-hour", Time(13, 5, 9), Clock(hms), {}, "1:05:09 PM"},
        {"after midnight", Time(0, 30, 0), Clock(kTimeHours | kTimeMinutes | kTimeSeparated), {}, "12:30 AM"},
        {"after noon", Time(12, 30, 0), Clock(kTimeHours | kTimeMinutes | kTimeSeparated), {}, "12:30 PM"},
        {"leading am", Time(9, 0, 0), leading, {}, "AM 9:00:00"},
        {"duration 24", Time(25, 10, 0), Clock(hms | kTime24Hour), {}, "25:10:00"},
        {"duration 12", Time(25, 10, 0), Clock(hms), {}, "1:10:00 AM"},
        {"minutes and seconds", Time(1, 2, 3), Clock(kTimeMinutes | kTimeSeconds | kTimeSeparated | kTime24Hour), {}, "62:03"},
        {"seconds only", Time(1, 2, 3), Clock(kTimeSeconds | kTimeSeparated | kTime24Hour), {}, "3723"},
        {"hours only", Time(1, 2, 3), Clock(kTimeHours | kTimeSeparated | kTime24Hour), {}, "1"},
        {"hours and seconds", Time(1, 2, 3), Clock(kTimeHours | kTimeSeconds | kTimeSeparated | kTime24Hour), {}, "1123"},
        {"12-hour minutes", Time(0, 30, 0), Clock(kTimeMinutes | kTimeSeparated), {}, "30 AM"},
        {"12-hour minutes after noon", Time(13, 30, 0), Clock(kTimeMinutes | kTimeSeparated), {}, "810 PM"},
        {"fraction dropped", Time(12, 0, 5, 700000), Clock(hms | kTime24Hour), {}, "12:00:05"},
        {"fixed seconds", Time(12, 0, 5, 700000), Clock(hms | kTime24Hour), twoDecimals, "12:00:5.00"},
        {"units", Time(13, 5, 9), Clock(kTimeHours | kTimeMinutes | kTimeSeconds | kTime24Hour), {}, "13時05分09秒"},
        {"kanji minutes", Time(0, 12, 0), kanji, {}, "十二"},
        {"long duration", Time(40000000, 0, 0), Clock(kTimeMinutes | kTimeSeparated | kTime24Hour), {}, "2400000000"},
        {"long duration seconds", Time(40000000, 0, 0), Clock(kTimeSeconds | kTimeSeparated | kTime24Hour), {},
         "144000000000"},
        {"negative", Time(-1, -30, 0), Clock(kTimeHours | kTimeMinutes | kTimeSeparated | kTime24Hour), {}, "-1:30"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8(TimeText(c.time, c.style, c.seconds)), c.expected) << c.name;
    // A time without a value gives no text, not midnight.
    EXPECT_EQ(Utf8(TimeText(DateTime(), Clock(hms))), "");
}

// Checks that ApplyDataFormat chooses the number, date or time style by the type of the data, and
// what it does to the attributes when formats are not applied.
TEST_F(DisplayTime, DataFormatPicksTheStyleByType) {
    using namespace ApplyFormat;
    TLayoutObjectAttrs attrs;
    attrs.numFormat.flags = kNumFixedDecimals | kNumGrouping;
    attrs.numFormat.decimalDigits = 2;
    attrs.numFormat.thousandsSep = u',';
    attrs.dateFormat = Custom({8, 4, 1, 0}, {u"", u"-", u"-", u"", u""});
    attrs.timeFormat = Clock(kTimeHours | kTimeMinutes | kTimeSeparated | kTime24Hour);
    // The attributes are passed by reference because the call may change them, which the test
    // checks afterwards.
    auto run = [&](DBDataType type, const char16_t* text, TLayoutObjectAttrs& a, bool apply) {
        DBData data(*mUser, nullptr, type);
        (void)data.SetAsText(FromU16(text), mUser->GetLocale(), type);
        const bool color = ApplyDataFormat(*mUser, data, a, apply, false);
        EXPECT_FALSE(color);
        unistring out;
        data.GetAsText().GetTextBuffer().Get(out, 0, data.GetAsText().GetLength());
        // Formatting replaces the text of the value but must leave its type as it was.
        EXPECT_EQ(data.GetDataType(), type);
        return Utf8(ToU16(out));
    };
    // The calls work on a copy, so the original stays as the measure of what they changed.
    TLayoutObjectAttrs a = attrs;
    EXPECT_EQ(run(kDBNumber, u"1234.5", a, true), "1,234.50");
    EXPECT_EQ(run(kDBDate, u"12/19/2026", a, true), "2026-12-19");
    EXPECT_EQ(run(kDBTime, u"13:05:09", a, true), "13:05");
    // A timestamp takes the date style and the time style, joined by a space; a text value, next,
    // takes none of them.
    EXPECT_EQ(run(kDBTimeStamp, u"12/19/2026 13:05:09", a, true), "2026-12-19 13:05");
    EXPECT_EQ(run(kDBText, u"1234.5", a, true), "1234.5");
    // This has to come before the calls that do not apply formats, since those write to the same
    // attributes.
    EXPECT_TRUE(a == attrs);
    // Formats not applied: each value as entered, and the attributes say so.
    EXPECT_EQ(run(kDBNumber, u"1234.5", a, false), "1234.5");
    EXPECT_EQ(run(kDBDate, u"12/19/2026", a, false), "12/19/2026");
    EXPECT_EQ(run(kDBTime, u"13:05:09", a, false), "13:05:09");
    EXPECT_EQ(run(kDBTimeStamp, u"12/19/2026 13:05:09", a, false), "12/19/2026 13:05:09");
    // The four calls above share these attributes, so the checks see their combined effect:
    // as-entered flags for number and time, and format 0 for the date.
    EXPECT_TRUE(a.numFormat.flags & kNumAsEntered);
    EXPECT_TRUE(a.timeFormat.flags & kTimeAsEntered);
    EXPECT_EQ(a.dateFormat.format, 0);
}

TEST_F(DisplayDate, JapaneseFilesWriteLongDatesWithEras) {
    DBFileUser japanese(Locale(Locale::kJapanese), &mSession, mFile.get());
    TDateStyle style;
    // Without weekday, abbreviated and long: the long form writes the era year.
    style.format = 3;
    // Searching backwards from position 0 can match just at the beginning, so this tests how the
    // text starts and leaves the rest open.
    EXPECT_EQ(Utf8(Date(Day(2019, 5, 1), style, &japanese)).rfind("2019年5月1日", 0), 0u);
    style.format = 4;
    EXPECT_EQ(Utf8(Date(Day(2019, 5, 1), style, &japanese)).rfind("令和元年5月1日", 0), 0u);
    style.format = 6;
    EXPECT_EQ(Utf8(Date(Day(1989, 1, 7), style, &japanese)).rfind("昭和64年1月7日", 0), 0u);
    // The Japanese weekday loses its last two characters in a Japanese custom date.
    EXPECT_EQ(Utf8(Date(Day(2019, 5, 1), Custom({16, 17, 0, 0}, {u"", u"|"}), &japanese)), "水|(水)");
    // In a file of another language the Japanese weekday stays whole, 水曜日, while element 3 gives
    // the weekday in the file's own language.
    EXPECT_EQ(Utf8(Date(Day(2019, 5, 1), Custom({16, 17, 3, 0}, {u"", u"|", u"|"}))), "水曜日|(水)|Wednesday");
}

// The long dates of every locale hold its weekday (with weekday only), day, month and
// year in the order of ICU's full date pattern for the same language.
TEST_F(DisplayDate, LongDatesFollowEachLocalesOrder) {
    // Pairs a locale of the program with the ICU locale of the same language. Variants such as the
    // dictionary and custom types share one ICU locale.
    struct Case {
        Locale::Type type;
        const char* icu;
    } cases[] = {
        {Locale::kEnglish, "en_US"},   {Locale::kDanish, "da"},      {Locale::kNorwegian, "nn"},
        {Locale::kDutch, "nl"},        {Locale::kGerman, "de"},      {Locale::kGermanDictionary, "de"},
        {Locale::kIcelandic, "is"},    {Locale::kSwedish, "sv"},     {Locale::kSwedishCustom, "sv"},
        {Locale::kGreek, "el"},        {Locale::kBengali, "bn"},     {Locale::kTelugu, "te"},
        {Locale::kMarathi, "mr"},      {Locale::kTamil, "ta"},       {Locale::kGujarati, "gu"},
        {Locale::kKannada, "kn"},      {Locale::kMalayalam, "ml"},   {Locale::kPanjabi, "pa"},
        {Locale::kItalian, "it"},      {Locale::kCatalan, "ca"},     {Locale::kFrench, "fr"},
        {Locale::kPortuguese, "pt"},   {Locale::kRomanian, "ro"},    {Locale::kSpanish, "es"},
        {Locale::kHebrew, "he"},       {Locale::kArabic, "ar"},      {Locale::kCroatian, "hr"},
        {Locale::kCzech, "cs"},        {Locale::kPolish, "pl"},      {Locale::kRussian, "ru"},
        {Locale::kSlovak, "sk"},       {Locale::kSlovenian, "sl"},   {Locale::kUkrainian, "uk"},
        {Locale::kTurkish, "tr"},      {Locale::kFinnish, "fi"},     {Locale::kFinnishCustom, "fi"},
        {Locale::kHungarian, "hu"},    {Locale::kJapanese, "ja"},    {Locale::kChinese, "zh"},
    };
    // The month, 5, is not a digit of 2019 either and differs from the day, so searching for
    // single digits finds the right part.
    const DateTime day = Day(2019, 5, 7);  // a Tuesday: no digit of the day is in the year
    for (const Case& c : cases) {
        // ICU's order of weekday (W), day (D), month (M) and year (Y), quoted text skipped.
        std::unique_ptr<icu::DateFormat> full(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icu::Locale(c.icu)));
        ASSERT_NE(full, nullptr) << c.icu;
        icu::UnicodeString pattern;
        // The full pattern is a method of SimpleDateFormat and not of its base, hence the cast.
        static_cast<icu::SimpleDateFormat*>(full.get())->toPattern(pattern);
        std::string icuOrder;
        bool quoted = false;
        for (int32_t i = 0; i < pattern.length(); ++i) {
            const char16_t ch = pattern[i];
            // Quoted text is literal and may hold pattern letters: the Spanish 'de' would
            // otherwise count as a day. A doubled quote switches twice and so changes nothing.
            if (ch == u'\'') quoted = !quoted;
            if (quoted) continue;
            // ICU has separate letters for a weekday or month standing alone, c and L; they count
            // as the same field here.
            const char field = ch == u'E' || ch == u'c' ? 'W' : ch == u'd' ? 'D' : ch == u'M' || ch == u'L' ? 'M' : ch == u'y' ? 'Y' : 0;
            // A field is noted at its first letter, so a run such as MMMM adds one M.
            if (field && icuOrder.find(field) == std::string::npos) icuOrder += field;
        }
        DBFileUser user(Locale(c.type), &mSession, mFile.get());
        const International* intl = user.GetLocale().GetInternational();
        ASSERT_NE(intl, nullptr);
        const bool eastAsian = c.type == Locale::kJapanese || c.type == Locale::kChinese;
        // Formats 3 and 4 are the abbreviated and the long date without weekday, 5 and 6 the same
        // two with it.
        for (unsigned char format = 3; format <= 6; ++format) {
            TDateStyle style;
            style.format = format;
            const std::u16string text = Date(day, style, &user);
            const bool weekday = format >= 5, shortNames = format == 3 || format == 5;
            // Searching for an empty string succeeds at position 0. An empty name is therefore
            // reported as not found, or a missing name would pass as the first part of the date.
            auto at = [&](const unistring& token) {
                const size_t found = text.find(ToU16(token));
                return token.empty() ? std::u16string::npos : found;
            };
            // The long Japanese formats write the era year, so there the name of the era marks the
            // place of the year.
            size_t year = text.find(u"2019");
            if (c.type == Locale::kJapanese && (format == 4 || format == 6)) year = text.find(u"令和");
            // Japanese and Chinese dates write the month as a number; the other locales are
            // searched for its name, long or short as the format asks.
            const size_t month = eastAsian ? text.find(u"5")
                                           : at(shortNames ? intl->GetAbbreviatedMonthName(5) : intl->GetMonthName(5));
            const size_t dayAt = text.find(u"7");
            // Days are numbered from Sunday as 1, so Tuesday is 3. Japanese and Chinese dates use
            // the full weekday name in format 5 too.
            const size_t weekdayAt =
                at(format == 5 && !eastAsian ? intl->GetAbbreviatedDayName(3) : intl->GetDayName(3));
            // Pairs sort by position first, so after sorting the letters read in the order of the
            // text. A part that was not found sorts to the end and fails the check in the loop.
            std::vector<std::pair<size_t, char>> found = {{dayAt, 'D'}, {month, 'M'}, {year, 'Y'}};
            if (weekday) found.push_back({weekdayAt, 'W'});
            std::sort(found.begin(), found.end());
            std::string ours;
            for (const auto& [position, field] : found) {
                EXPECT_NE(position, std::u16string::npos) << c.icu << " format " << int(format) << " lacks " << field;
                ours += field;
            }
            std::string want = icuOrder;
            // ICU's full pattern includes the weekday, so it is taken out before comparing with a
            // format that has none.
            if (!weekday) want.erase(std::remove(want.begin(), want.end(), 'W'), want.end());
            EXPECT_EQ(ours, want) << c.icu << " format " << int(format) << ": " << Utf8(text);
            if (!weekday) {
                EXPECT_EQ(text.find(ToU16(intl->GetDayName(3))), std::u16string::npos) << c.icu;
            }
            EXPECT_NE(text.back(), u' ') << c.icu << " format " << int(format);
        }
    }
    // Where the names agree with ICU's, the whole text does.
    for (const char* id : {"en_US", "de"}) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateFormat> full(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icu::Locale(id)));
        full->adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
        icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(u"UTC"), status);
        calendar.clear();
        // Clearing first leaves the time at midnight UTC. ICU counts months from 0, so the named
        // constant is used instead of 5.
        calendar.set(2019, UCAL_MAY, 7);
        icu::UnicodeString expected;
        full->format(calendar.getTime(status), expected);
        ASSERT_TRUE(U_SUCCESS(status));
        DBFileUser user(Locale(std::string(id) == "de" ? Locale::kGerman : Locale::kEnglish), &mSession, mFile.get());
        TDateStyle style;
        style.format = 6;
        EXPECT_EQ(Date(day, style, &user), std::u16string(expected.getBuffer(), size_t(expected.length()))) << id;
    }
}

TEST_F(DisplayFormat, GroupingSplitsAtThePointTheTextWasWrittenWith) {
    // A German file writes "1234,50"; with no point of the style's own the grouping must
    // still find the fraction there, whatever the system's point.
    DBFileUser german(Locale(Locale::kGerman), &mSession, mFile.get());
    // The grouping mark is a full stop and the style has no decimal point. Taking the full stop as
    // the point would find no fraction in "1234,50"; splitting at the comma gives 1.234,50.
    const TNumericStyle style = Fixed(2, true, u'.', 0);
    DBData data(german, nullptr, kDBNumber);
    (void)data.SetAsText(FromU16(u"1234,5"), german.GetLocale(), kDBNumber);
    ApplyNumFormat(german, data, style, false, false);
    unistring out;
    data.GetAsText().GetTextBuffer().Get(out, 0, data.GetAsText().GetLength());
    EXPECT_EQ(Utf8(ToU16(out)), "1.234,50");
}

TEST(CalcPictFrame, PlacesAndScalesByTheFlags) {
    using namespace ApplyFormat;
    // The first four numbers are the sizes of picture and frame, the last four the position and
    // size expected for the picture.
    struct Case {
        float w, h, fw, fh;
        unsigned short flags;
        float x, y, rw, rh;
    };
    // Proportional scaling uses the smaller ratio: 200x100 in 100x100 is halved to 100x50 and
    // centred at (100 - 50) / 2 = 25. Without the reduce flag the picture keeps its size, and
    // centring starts it at -50. Enlarging 50x50 into 100x200 takes the factor 2 and not 4. A
    // picture of width 0 has no usable ratio and gets the whole frame. Aligned right and bottom,
    // 40x20 starts at 60, 80.
    const Case cases[] = {
        {200, 100, 100, 100, kPictReduce | kPictProportional, 0, 25, 100, 50},
        {200, 100, 100, 100, kPictReduce | kPictProportional | kPictAlignTop, 0, 0, 100, 50},
        {200, 100, 100, 100, kPictReduce | kPictProportional | kPictAlignBottom, 0, 50, 100, 50},
        {200, 100, 100, 100, kPictProportional, -50, 0, 200, 100},
        {50, 50, 100, 200, kPictEnlarge | kPictProportional, 0, 50, 100, 100},
        {50, 50, 100, 200, kPictEnlarge, 0, 0, 100, 200},
        {0, 50, 100, 200, kPictEnlarge | kPictProportional, 0, 0, 100, 200},
        // Larger one way, smaller the other: only reducing scales it.
        {200, 50, 100, 100, kPictEnlarge | kPictProportional, -50, 25, 200, 50},
        {200, 50, 100, 100, kPictReduce | kPictProportional | kPictAlignLeft, 0, 37.5f, 100, 25},
        {40, 20, 100, 100, kPictAlignRight | kPictAlignBottom, 60, 80, 40, 20},
    };
    for (const Case& c : cases) {
        CoordRect result;
        CalcPictFrame(CoordRect(CoordPoint(0, 0), CoordSize(c.w, c.h)), CoordRect(CoordPoint(0, 0), CoordSize(c.fw, c.fh)),
                      c.flags, result);
        // The expected values, 37.5 included, are exact in binary, so they can be compared without
        // a tolerance.
        EXPECT_EQ(result, CoordRect(CoordPoint(c.x, c.y), CoordSize(c.rw, c.rh)))
            << c.w << "x" << c.h << " in " << c.fw << "x" << c.fh << " flags " << c.flags << ": " << result.Left().mValue
            << "," << result.Top().mValue << " " << result.Width().mValue << "x" << result.Height().mValue;
    }
    // A frame away from the origin moves the result with it.
    CoordRect result;
    // The picture's own origin, 7, 9, plays no part: the result is the frame's origin plus the
    // centring offset, 20 + 25 = 45 down.
    CalcPictFrame(CoordRect(CoordPoint(7, 9), CoordSize(200, 100)), CoordRect(CoordPoint(10, 20), CoordSize(100, 100)),
                  kPictReduce | kPictProportional, result);
    EXPECT_EQ(result, CoordRect(CoordPoint(10, 45), CoordSize(100, 50)));
}

}  // namespace
}  // namespace Quarn
