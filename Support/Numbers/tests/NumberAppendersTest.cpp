#include "Support/Numbers/NumberAppenders.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

std::u16string Str(const unistring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

FixPt Number(const char* text, int precision = 16) {
    FixPt number(precision);
    number.Set(text, std::char_traits<char>::length(text), Locale(Locale::kEnglish));
    return number;
}

std::u16string Format(const FixPt& number, unsigned short flags, int decimals = 0,
                      const Locale& locale = Locale(Locale::kEnglish)) {
    unistring text;
    number.GetFormattedText(flags, decimals, locale, text);
    return Str(text);
}

struct FormatCase {
    const char* number;
    unsigned short flags;
    int decimals;
    std::u16string text;
};

TEST(NumberAppenders, WritesUnderTheFlags) {
    const FormatCase cases[] = {
        {"0", 0, 0, u"0"},
        {"0.5", 0, 0, u".5"},
        {"0.5", kNumTextLeadingZero, 0, u"0.5"},
        {"5", 0, 0, u"5"},
        {"5", kNumTextForceFraction, 0, u"5.0"},
        {"5", kNumTextFixedDecimals, 2, u"5.00"},
        {"5", kNumTextFixedDecimals, 0, u"5"},
        {"-0.25", 0, 0, u"-.25"},
        {"2", kNumTextPlusSign, 0, u"+2"},
        {"-2", kNumTextPlusSign, 0, u"-2"},
        {"1.5", kNumTextIntegerOnly, 0, u"1"},
        {"2.345", 0, 2, u"2.35"},
        {"-2.345", 0, 2, u"-2.35"},
        {"2.344", kNumTextFixedDecimals, 2, u"2.34"},
        {"1250", 0, -2, u"1300"},
        {"1000000000", 0, 0, u"1.0e+9"},
        {"999999999", 0, 0, u"999999999"},
        {"1000000000", kNumTextNoScientific, 0, u"1000000000"},
        {"123456789012345678901", kNumTextNoScientific, 0, u"123456789012345678901"},
        {"1000000001.000000001", 0, 0, u"1000000001.000000001"},
        {"125", kNumTextScientific, 0, u"1.25e+2"},
        {"1000", kNumTextScientific, 0, u"1.0e+3"},
        {"0.00125", kNumTextScientific, 0, u"1.25e-3"},
        {"0.0000000001", 0, 0, u"1.0e-10"},
        {"0.0000000001", kNumTextNoScientific, 0, u".0000000001"},
        {"1000000000000000000", 0, 0, u"1.0e+18"},
        {"1000000000000000000", kNumTextIntegerOnly, 0, u"1000000000000000000"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(Format(Number(c.number), c.flags, c.decimals), c.text) << c.number;
}

TEST(NumberAppenders, NotANumberAndEmptyValues) {
    FixPt nan;
    nan.SetNaN();
    EXPECT_EQ(Format(nan, kNumTextFixedDecimals | kNumTextPlusSign, 2), u"?");
    FixPt empty(16);
    empty.SetEmpty(true);
    unistring text(reinterpret_cast<const unsigned short*>(u"old"));
    empty.GetFormattedText(0, 0, Locale(Locale::kEnglish), text);
    EXPECT_TRUE(text.empty());
}

TEST(NumberAppenders, GuardDigitsAreRoundedAway) {
    FixPt third(16);
    FixPt one(1, 16);
    FixPt three(3, 16);
    one.Divide(three, third);
    ASSERT_GT(third.GetExtraPrecision(), 0);
    EXPECT_EQ(Format(third, kNumTextLeadingZero), u"0.3333333333333333");
    FixPt two(2, 16), twoThirds(16);
    two.Divide(three, twoThirds);
    EXPECT_EQ(Format(twoThirds, 0), u".6666666666666667");
}

TEST(NumberAppenders, UsesTheLocalesDecimalPoint) {
    const Locale german(Locale::kGerman);
    ASSERT_EQ(german->GetDecimalPoint(), u',');
    EXPECT_EQ(Format(Number("1234.5"), 0, 0, german), u"1234,5");
    EXPECT_EQ(Format(Number("125"), kNumTextScientific, 0, german), u"1,25e+2");
    EXPECT_EQ(Format(Number("3"), kNumTextFixedDecimals, 1, german), u"3,0");
}

TEST(NumberAppenders, HugeDecimalCountStaysBounded) {
    unistring text;
    Number("1.5").GetFormattedText(kNumTextFixedDecimals, 1 << 30, Locale(Locale::kEnglish), text);
    EXPECT_EQ(text.size(), 2u + FixPt::kMaxPrecision);
}

TEST(NumberAppenders, ParsingTheWrittenTextGivesTheNumberBack) {
    const Locale german(Locale::kGerman);
    const char* numbers[] = {"0", "-1", "0.001", "123456789.987654321", "-99999999999999999999.5", "1e-40", "7e30"};
    for (const char* n : numbers) {
        FixPt number = Number(n, 40);
        unistring text;
        number.GetText(text, german);
        FixPt back(40);
        EXPECT_LE(back.Set(text, german), FixPt::kParseValid) << n;
        EXPECT_TRUE(back == number) << n;
    }
}


TEST(NumberAppenders, TextTargetGetsTheStringsText) {
    const Locale german(Locale::kGerman);
    for (const char* n : {"0", "-1234.5", "1e40", "0.000001", "?"}) {
        const FixPt number = Number(n);
        unistring expected;
        number.GetText(expected, german);
        Text text;
        const unistring junk = unistring(reinterpret_cast<const unsigned short*>(u"junk"));
        text.Set(junk.data(), junk.size());
        number.GetText(text, german);
        unistring got;
        text.GetTextBuffer().Get(got, 0, text.GetLength());
        EXPECT_EQ(Str(got), Str(expected)) << n;
        // Through the appender with flags as well.
        Text flagged;
        unistring flaggedExpected;
        DBNumberAppenders<Text>(number, 2).AppendTo(flagged, *german, kNumTextPlusSign | kNumTextFixedDecimals);
        DBNumberAppenders<unistring>(number, 2).AppendTo(flaggedExpected, *german,
                                                         kNumTextPlusSign | kNumTextFixedDecimals);
        got.clear();
        flagged.GetTextBuffer().Get(got, 0, flagged.GetLength());
        EXPECT_EQ(Str(got), Str(flaggedExpected)) << n;
    }
    Text text;
    const unistring junk = unistring(reinterpret_cast<const unsigned short*>(u"junk"));
    text.Set(junk.data(), junk.size());
    FixPt empty;
    empty.SetEmpty(true);
    empty.GetText(text, german);
    EXPECT_EQ(text.GetLength(), 0ul);
}

}  // namespace
}  // namespace Quarn
