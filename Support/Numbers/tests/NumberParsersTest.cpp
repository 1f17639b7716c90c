#include "Support/Numbers/NumberParsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/NumberAppenders.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

// The value as plain text with a leading zero and never in scientific form.
std::u16string Plain(const FixPt& number) {
    unistring text;
    number.GetFormattedText(kNumTextLeadingZero | kNumTextNoScientific, 0, Locale(Locale::kEnglish), text);
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

// Parses UTF-16 text with explicit separators, the way FixPt::Set does.
int ParseWith(const std::u16string& text, unsigned short decimal, unsigned short thousands, FixPt& out) {
    DBNumberParsers<const unsigned short*> parser;
    const auto* begin = reinterpret_cast<const unsigned short*>(text.data());
    const auto* it = begin;
    int result = parser.Parse(it, begin + text.size(), decimal, thousands);
    EXPECT_EQ(it, begin + text.size());
    if (result == FixPt::kParseEmpty) out.Zero();
    else if (result == FixPt::kParseNaN) out.SetNaN();
    else out.Set(parser.mIsNegative, parser.mWholeDigits, parser.mFractDigits);
    return result;
}

struct ParseCase {
    std::u16string text;
    int result;
    std::u16string value;  // empty: not checked
};

TEST(NumberParsers, ReadsTextWithPointAndComma) {
    const ParseCase cases[] = {
        {u"(5)", 1, u"-5"},        {u"-5", 1, u"-5"},          {u"+(5)", 1, u"-5"},
        {u"-(5)", 1, u"-5"},       {u"5)", 1, u"5"},           {u"(5", 1, u"5"},
        {u"5-", 2, u"5"},          {u"12 34", 2, u"1234"},     {u"abc1x2", 2, u"12"},
        {u"1e5.3", 2, u"15.3"},    {u"5.", 2, u"5"},           {u"5e", 2, u"5"},
        {u".e5", 1, u"0"},         {u"1,234.5", 1, u"1234.5"}, {u"1,2,3", 1, u"123"},
        {u",123", 2, u"123"},      {u"1.5,3", 2, u"1.53"},     {u"1e3", 1, u"1000"},
        {u"1E-3", 1, u"0.001"},    {u"1e+", 2, u"1"},          {u"1e800", 4, u""},
        {u"", 0, u"0"},            {u"  \t", 0, u"0"},         {u"\u00A0", 3, u"0"},
        {u"?", 4, u""},            {u" ?", 3, u"0"},           {u"?1", 2, u"1"},
        {u"1.2.3", 2, u"1.23"},    {u"1e5x", 2, u"15"},        {u"\u3000 42", 1, u"42"},
        {u"\uFF11\uFF12", 1, u"12"}, {u"\uFF0D\uFF13", 1, u"-3"}, {u"\u22127", 1, u"-7"},
        {u"-0", 1, u"0"},          {u"abc", 3, u"0"},          {u"\n5", 2, u"5"},
    };
    for (const ParseCase& c : cases) {
        FixPt number;
        int result = ParseWith(c.text, '.', ',', number);
        std::string shown(c.text.begin(), c.text.end());
        EXPECT_EQ(result, c.result) << shown;
        if (!c.value.empty()) {
            EXPECT_EQ(Plain(number), c.value) << shown;
        }
        if (result == FixPt::kParseNaN) {
            EXPECT_TRUE(number.IsNaN()) << shown;
        }
    }
}

TEST(NumberParsers, ReadsTextWithCommaAndPoint) {
    FixPt number;
    EXPECT_EQ(ParseWith(u"1.234,5", ',', '.', number), 1);
    EXPECT_EQ(Plain(number), u"1234.5");
    // A separator that folds to a space accepts spaces inside the integer part.
    EXPECT_EQ(ParseWith(u"1\u00A0234,5", ',', 0x00A0, number), 1);
    EXPECT_EQ(Plain(number), u"1234.5");
    EXPECT_EQ(ParseWith(u"1\u202F234\u202F567", ',', 0x202F, number), 1);
    EXPECT_EQ(Plain(number), u"1234567");
}

TEST(NumberParsers, ExponentLimits) {
    FixPt number;
    EXPECT_EQ(ParseWith(u"1e0799", '.', ',', number), 1);
    EXPECT_EQ(number.DecimalDigitsLeftOfDecPt(), 800);
    EXPECT_EQ(ParseWith(u"1e799", '.', ',', number), 1);
    EXPECT_EQ(ParseWith(u"1e-799", '.', ',', number), 1);
    EXPECT_EQ(ParseWith(u"5e00000000000000000000000000001", '.', ',', number), 1);
    EXPECT_EQ(Plain(number), u"50");
    EXPECT_EQ(ParseWith(u"1e99999999999999999999", '.', ',', number), 4);
}

TEST(NumberParsers, NegativeExponentDropsFractionDigitsPastTheLargestPrecision) {
    // The exponent moves the mantissa 200 places right: its digits reach places 200 to 801,
    // one past the 800 a number holds. That digit must not hide in the guard digits, where
    // the written text cannot show it and reading the text back would lose it.
    const std::u16string mantissa = u"1." + std::u16string(599, u'0') + u"11";
    FixPt number;
    EXPECT_EQ(ParseWith(mantissa + u"e-200", '.', ',', number), 1);
    FixPt shown;
    EXPECT_EQ(ParseWith(u"0." + std::u16string(199, u'0') + u"1" + std::u16string(599, u'0') + u"1", '.', ',', shown), 1);
    EXPECT_TRUE(number == shown);
    unistring written;
    number.GetText(written, Locale(Locale::kEnglish));
    FixPt again;
    EXPECT_EQ(again.Set(written, Locale(Locale::kEnglish)), FixPt::kParseValid);
    EXPECT_TRUE(again == number);
}

TEST(NumberParsers, DigitLimitMakesNotANumberUnlessStrayTextFollows) {
    std::u16string fraction = u"0." + std::u16string(900, u'1');
    FixPt number;
    EXPECT_EQ(ParseWith(fraction, '.', ',', number), 4);
    EXPECT_TRUE(number.IsNaN());
    EXPECT_EQ(ParseWith(fraction + u"x", '.', ',', number), 2);
    EXPECT_EQ(number.GetPrecision(), 800);
    // The integer part takes as many digits as a number holds, so that every number
    // written in full reads back; one more is not-a-number.
    const size_t most = 9 * size_t(FixPt::kMaxWholeWords);
    EXPECT_EQ(ParseWith(std::u16string(most + 1, u'9'), '.', ',', number), 4);
    EXPECT_TRUE(number.IsNaN());
    EXPECT_EQ(ParseWith(std::u16string(most, u'9'), '.', ',', number), 1);
    EXPECT_EQ(number.DecimalDigitsLeftOfDecPt(), int(most));
    EXPECT_EQ(ParseWith(std::u16string(801, u'9'), '.', ',', number), 1);
    EXPECT_EQ(number.DecimalDigitsLeftOfDecPt(), 801);
}

TEST(NumberParsers, SetFromTextKeepsResultAndRaisesPrecision) {
    const Locale english(Locale::kEnglish);
    FixPt number(16);
    EXPECT_EQ(number.Set(U(u"0.12345678901234567890"), english), FixPt::kParseValid);
    EXPECT_EQ(number.GetPrecision(), 20);
    EXPECT_EQ(number.GetLastParsingResults(), FixPt::kParseValid);
    EXPECT_EQ(Plain(number), u"0.1234567890123456789");

    EXPECT_EQ(number.Set("", 0, english), FixPt::kParseEmpty);
    EXPECT_TRUE(number.IsEmpty());
    unistring text;
    number.GetText(text, english);
    EXPECT_TRUE(text.empty());

    EXPECT_EQ(number.Set("?", 1, english), FixPt::kParseNaN);
    EXPECT_TRUE(number.IsNaN());
    EXPECT_EQ(number.AsUnistring(english), U(u"?"));

    // 8-bit text: a byte above 127 is stray, even where it would fold to a digit or space.
    const char latin[] = "\xA0" "12\xB2";
    EXPECT_EQ(number.Set(latin, sizeof latin - 1, english), FixPt::kParseLoose);
    EXPECT_EQ(Plain(number), u"12");
    EXPECT_FALSE(number.IsEmpty());

    const unsigned short units[] = {'-', '4', '.', '5'};
    EXPECT_EQ(number.Set(units, 4, english), FixPt::kParseValid);
    EXPECT_EQ(Plain(number), u"-4.5");
}

// A text the parsers find no digit in leaves a number's precision as it was: each UTF-16
// unit alone, under locales of every decimal point, against what reading it after a decimal
// point does to the precision (any unit the parsers take for a digit raises it).
TEST(NumberParsers, TextsReadingNoDigitAreThoseLeavingThePrecision) {
    const Locale locales[] = {Locale(Locale::kEnglish), Locale(Locale::kGerman)};
    int digits = 0;
    for (const Locale& locale : locales) {
        const unsigned short point = locale.GetInternational() ? locale.GetInternational()->GetDecimalPoint() : '.';
        for (unsigned unit = 1; unit <= 0xFFFF; ++unit) {
            unistring text(24, static_cast<unsigned short>(unit));
            const bool none = TextReadsNoDigit(Text(text).GetTextBuffer());
            unistring after;
            after.push_back('0');
            after.push_back(point);
            after += text;
            FixPt number(16);
            number.Set(after, locale);
            const bool raised = number.GetPrecision() > 16;
            ASSERT_EQ(none, !raised) << "unit " << unit;
            FixPt alone(16);
            alone.Set(text, locale);
            if (none) {
                ASSERT_EQ(alone.GetPrecision(), 16) << "unit " << unit;
            }
            digits += !none;
        }
    }
    EXPECT_GT(digits, 2 * 10);  // the ASCII digits and the forms folding to them
    // Texts of many units, and an exponent that raises the precision past its digits.
    const struct {
        const char16_t* text;
        bool none;
    } texts[] = {{u"", true}, {u"abc", true}, {u"r\u00e9sum\u00e9", true}, {u"e-.,?", true},
                 {u"1e-30", false}, {u"x.5", false}, {u"   ", true}};
    for (const auto& row : texts) {
        EXPECT_EQ(TextReadsNoDigit(Text(U(row.text)).GetTextBuffer()), row.none)
            << std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text));
    }
}

TEST(NumberParsers, EachTextReadsAloneWhateverWasReadBefore) {
    // Texts read one after another: nothing of one (sign, digits, fraction) reaches the next.
    const Locale english(Locale::kEnglish);
    const std::u16string many(800, u'9');
    const struct {
        std::u16string text;
        int result;
        std::u16string value;
    } sequence[] = {
        {u"-4.5", FixPt::kParseValid, u"-4.5"},  {u"7", FixPt::kParseValid, u"7"},
        {many, FixPt::kParseValid, many},         {u"0.5", FixPt::kParseValid, u"0.5"},
        {u"(12.25)", FixPt::kParseValid, u"-12.25"}, {u"", FixPt::kParseEmpty, u""},
        {u"3", FixPt::kParseValid, u"3"},         {u"1e800", FixPt::kParseNaN, u""},
        {u"x", FixPt::kParseNoNumber, u"0"},      {u".25", FixPt::kParseValid, u"0.25"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : sequence) {
            FixPt number;
            Text text;
            text.Set(reinterpret_cast<const unsigned short*>(c.text.data()), c.text.size());
            EXPECT_EQ(number.Set(text, english), c.result) << round;
            if (c.result != FixPt::kParseNaN) {
                EXPECT_EQ(Plain(number), c.value) << round;
            }
        }
    }
}

TEST(NumberParsers, BufferTextAndIteratorReadAsTheString) {
    const Locale german(Locale::kGerman);
    for (const char16_t* typed : {u"1.234,5", u"-0,25e3", u"", u"?", u"abc", u" 12 a 3 ", u"1e800", u"１２,５"}) {
        const unistring u = U(typed);
        FixPt expected;
        const int result = expected.Set(u, german);
        TextBuffer buffer;
        buffer.Set(u.data(), u.size());
        Text text;
        text.Set(u.data(), u.size());
        FixPt fromBuffer, fromText, fromIterator;
        EXPECT_EQ(fromBuffer.Set(buffer, german), result);
        EXPECT_EQ(fromText.Set(text, german), result);
        TextIterator it(text, german);
        EXPECT_EQ(fromIterator.Set(it), result);
        for (const FixPt* n : {&fromBuffer, &fromText, &fromIterator}) {
            EXPECT_EQ(n->GetLastParsingResults(), result);
            EXPECT_EQ(n->IsEmpty(), expected.IsEmpty());
            if (result != FixPt::kParseNaN) {
                EXPECT_EQ(Plain(*n), Plain(expected));
            }
        }
    }
}

TEST(NumberParsers, IteratorReadsItsCurrentValueOrWord) {
    const Locale english(Locale::kEnglish);
    const unistring u = U(u"12\n3.5 -7\n");
    Text text;
    text.Set(u.data(), u.size());
    TextIterator it(text, english);
    it.mSplitOnWhitespace = true;
    ASSERT_TRUE(it.GetNextValue());
    FixPt n;
    EXPECT_EQ(n.Set(it), FixPt::kParseValid);
    EXPECT_EQ(Plain(n), u"12");
    ASSERT_TRUE(it.GetNextValue());
    ASSERT_TRUE(it.GetNextWord());
    ASSERT_TRUE(it.GetNextWord());
    EXPECT_EQ(n.Set(it), FixPt::kParseValid);
    EXPECT_EQ(Plain(n), u"-7");
}


// Reading a number from text gives what the general pass gives, for the plain numbers read
// in one tight pass and for texts that just miss their shape, in languages with a point and
// with a comma.
TEST(NumberParsers, PlainNumbersReadAsTheGeneralPass) {
    std::vector<std::u16string> texts = {u"0",       u"-0",      u"007",   u"1.5",    u"-1.50",  u"5.",
                                         u"-",       u".5",      u"-.5",   u"1..2",   u"1.2.3",  u"--1",
                                         u"1-",      u"1,5",     u"1,234", u"-1,5",   u"1 5",    u" 1",
                                         u"1e5",     u"+1",      u"(1)",   u"1.2e3",  u"?",      u"",
                                         u"\uFF11", u"1\u00A05"};
    // Around the one-pass read's bounds: nine digits each side, leading zeros past them,
    // spaces and letters after digits, and a fraction longer than the precision.
    for (const char16_t* more : {u"1.50", u"12abc", u" 7 ", u"7 ", u"-0.0", u"-000000000", u"999999999.999999999",
                                 u"1234567890", u"1.1234567890", u"000000000000123456789", u"0.000000001",
                                 u"0.12345678901234567890123", u"-0.12345678901234567890123", u"12.", u"-5.x"})
        texts.push_back(more);
    texts.push_back(u"1" + std::u16string(40, u'0') + u".5");
    texts.push_back(std::u16string(70, u'0') + u"7");
    texts.push_back(std::u16string(64, u'9'));
    texts.push_back(std::u16string(65, u'9'));
    texts.push_back(u"1." + std::u16string(64, u'3'));
    texts.push_back(u"1." + std::u16string(65, u'3'));
    std::mt19937 random(1077);
    const char16_t alphabet[] = u"0123456789000--..,, e+";
    for (int i = 0; i < 3000; ++i) {
        std::u16string text;
        const size_t length = 1 + random() % 12;
        for (size_t k = 0; k < length; ++k) text += alphabet[random() % (std::size(alphabet) - 1)];
        texts.push_back(text);
    }
    // Long plain numbers too, with leading and trailing zeros, whole words of digits and
    // fractions beyond the default precision.
    for (int i = 0; i < 2000; ++i) {
        std::u16string text = random() % 3 == 0 ? u"-" : u"";
        const size_t whole = 1 + random() % (random() % 4 == 0 ? 40 : 10);
        for (size_t k = 0; k < whole; ++k) text += char16_t(u'0' + (random() % 4 == 0 ? 0 : random() % 10));
        if (random() % 4 != 0) {
            text += u'.';
            const size_t fract = 1 + random() % (random() % 4 == 0 ? 40 : 9);
            for (size_t k = 0; k < fract; ++k) text += char16_t(u'0' + (random() % 4 == 0 ? 0 : random() % 10));
        }
        texts.push_back(text);
    }
    for (const Locale::Type language : {Locale::kEnglish, Locale::kGerman, Locale::kFrench}) {
        const Locale locale(language);
        const International& intl = *locale;
        // One number reads every text in turn, as a value's number does: a read depends on the
        // precision the texts before left.
        FixPt reused;
        for (const std::u16string& text : texts) {
            FixPt expected;
            const int expectedResult = ParseWith(text, intl.GetDecimalPoint(), intl.GetThousandsSeparator(), expected);
            if (expectedResult == FixPt::kParseEmpty) expected.SetEmpty(true);
            FixPt expectedAfter(reused);
            ParseWith(text, intl.GetDecimalPoint(), intl.GetThousandsSeparator(), expectedAfter);
            if (expectedResult == FixPt::kParseEmpty) expectedAfter.SetEmpty(true);
            reused.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size(), locale);
            if (expectedResult != FixPt::kParseNaN) {
                const std::string shown(text.begin(), text.end());
                EXPECT_EQ(reused.GetTotalPrecision(), expectedAfter.GetTotalPrecision()) << shown;
                EXPECT_EQ(reused.GetFractUsed(), expectedAfter.GetFractUsed()) << shown;
                EXPECT_EQ(reused.GetWholeUsed(), expectedAfter.GetWholeUsed()) << shown;
                EXPECT_EQ(reused.IsEmpty(), expectedAfter.IsEmpty()) << shown;
                // Numbers far past a double's range read as not-a-number on both sides.
                const double value = reused.AsFloat(), expectedValue = expectedAfter.AsFloat();
                EXPECT_TRUE(value == expectedValue || (std::isnan(value) && std::isnan(expectedValue))) << shown;
                EXPECT_EQ(Plain(reused), Plain(expectedAfter)) << shown;
            }
            FixPt read;
            const int result = read.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size(), locale);
            const std::string shown(text.begin(), text.end());
            EXPECT_EQ(result, expectedResult) << '"' << shown << "\" language " << language << " (seed 1077)";
            EXPECT_EQ(read.GetLastParsingResults(), expectedResult) << shown;
            EXPECT_EQ(read.IsEmpty(), expected.IsEmpty()) << shown;
            if (expectedResult != FixPt::kParseNaN && expectedResult != FixPt::kParseEmpty) {
                EXPECT_EQ(read.IsNegative(), expected.IsNegative()) << shown;
                EXPECT_TRUE(read == expected) << shown;
                EXPECT_EQ(Plain(read), Plain(expected)) << shown;
                EXPECT_EQ(read.GetTotalPrecision(), expected.GetTotalPrecision()) << shown;
                EXPECT_EQ(read.GetWholeUsed(), expected.GetWholeUsed()) << shown;
            }
        }
    }
}

// A plain number read into a number of any precision holds the words, counts and sign the
// general pass gives it: few digits and many, fractions within the precision and past it,
// zeros with a minus sign, and numbers whose precision leaves no fraction word.
TEST(NumberParsers, PlainNumbersKeepTheWordsOfTheGeneralPassAtAnyPrecision) {
    std::vector<std::u16string> texts = {u"0",         u"-0",          u"-0.000",     u"000000000012",
                                         u"999999999", u"1000000000",  u"-0.5",       u"0.000000001",
                                         u"1.5",       u"-123456789.987654321",       u"12.0000000001",
                                         u"0.1234567890", u"-0000.0000"};
    std::mt19937 random(2291);
    for (int i = 0; i < 1500; ++i) {
        std::u16string text = random() % 3 == 0 ? u"-" : u"";
        const size_t whole = 1 + random() % 12;
        for (size_t k = 0; k < whole; ++k) text += char16_t(u'0' + (random() % 3 == 0 ? 0 : random() % 10));
        if (random() % 3 != 0) {
            text += u'.';
            const size_t fract = 1 + random() % 11;
            for (size_t k = 0; k < fract; ++k) text += char16_t(u'0' + (random() % 3 == 0 ? 0 : random() % 10));
        }
        texts.push_back(text);
    }
    const Locale locale(Locale::kEnglish);
    for (const int precision : {0, 1, 2, 5, 9, 16, 30}) {
        for (const std::u16string& text : texts) {
            FixPt expected(0, precision), read(0, precision);
            ParseWith(text, '.', ',', expected);
            read.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size(), locale);
            const std::string shown = std::string(text.begin(), text.end()) + " at precision " + std::to_string(precision);
            EXPECT_EQ(read.GetTotalPrecision(), expected.GetTotalPrecision()) << shown;
            EXPECT_EQ(read.GetFractUsed(), expected.GetFractUsed()) << shown;
            EXPECT_EQ(read.GetWholeUsed(), expected.GetWholeUsed()) << shown;
            EXPECT_EQ(read.IsNegative(), expected.IsNegative()) << shown;
            EXPECT_EQ(read.IsZero(), expected.IsZero()) << shown;
            EXPECT_EQ(read.IsEmpty(), expected.IsEmpty()) << shown;
            for (int word = -expected.GetFractUsed(); word < 2; ++word)
                EXPECT_EQ(read.GetDigit(word), expected.GetDigit(word)) << shown << " word " << word;
            EXPECT_EQ(Plain(read), Plain(expected)) << shown;
        }
    }
}

// A number told whole: its counts, sign, emptiness, last reading and words.
std::string Whole(const FixPt& number, bool reading = true) {
    std::string out = std::to_string(number.GetTotalPrecision()) + "/" + std::to_string(number.GetExtraPrecision()) +
                      "/" + std::to_string(number.GetFractUsed()) + "/" + std::to_string(number.GetWholeUsed()) +
                      (number.IsNegative() ? " -" : " +") + (number.IsEmpty() ? " empty" : "");
    if (reading) out += " parsed " + std::to_string(number.GetLastParsingResults());
    for (int word = -number.GetFractUsed(); word < number.GetWholeUsed(); ++word)
        out += " " + std::to_string(number.GetDigit(word));
    return out;
}

// Bytes each a text's unit XORed with a mask read as Set reads the units, where the one-pass
// reading takes them: the usual stored numbers are taken, into numbers of every precision and
// after any other reading; any other text, or a number the reading does not take, is left
// to Set and the number is left as it was. Under the locales whose points and separators
// differ, for texts about the reading's bounds and random ones (seed 4409).
TEST(NumberParsers, MaskedBytesReadAsSetReadsTheirUnits) {
    std::vector<std::u16string> texts = {u"0",    u"-0",    u"007",         u"12.5",      u"-3",   u"0012.50",
                                         u"1.5",  u"-1.50", u"5.",          u".5",        u"-",    u"1,5",
                                         u"1,234", u"1 5",  u" 7 ",         u"1e3",       u"+1",   u"",
                                         u"-0.000", u"999999999.999999999", u"1234567890", u"1.1234567890",
                                         u"000000000000123456789", u"12\r", u"\u00E9", u"7\u00A0000",
                                         // Fractions of a second word, as numbers from doubles keep.
                                         u"-2495.9999999999991818", u"1.123456789", u"1.1234567891",
                                         u"0.123456789012345678", u"1.1234567890123456789", u"-0.000000000000000",
                                         u"0.000000000100000000", u"123456789.000000000000000001", u"7.0000000001"};
    std::mt19937 random(4409);
    const char16_t alphabet[] = u"0123456789000--..,, e";
    for (int i = 0; i < 2000; ++i) {
        std::u16string text;
        const size_t length = 1 + random() % (random() % 5 == 0 ? 40 : 12);
        for (size_t k = 0; k < length; ++k) text += alphabet[random() % (std::size(alphabet) - 1)];
        texts.push_back(text);
    }
    const unsigned char mask = 0x5A;
    std::vector<unsigned char> bytes;
    for (const Locale::Type language : {Locale::kEnglish, Locale::kGerman, Locale::kFrench}) {
        const Locale locale(language);
        for (const int precision : {-1, 0, 2, 9, 16}) {
            // One number reads every text in turn, as a value's number does.
            FixPt reused = precision < 0 ? FixPt() : FixPt(0, precision);
            size_t taken = 0;
            for (const std::u16string& text : texts) {
                const std::string shown = "\"" + std::string(text.begin(), text.end()) + "\" language " +
                                          std::to_string(language) + " precision " + std::to_string(precision);
                bytes.clear();
                for (char16_t unit : text) bytes.push_back(static_cast<unsigned char>(unit ^ mask));
                FixPt fresh = precision < 0 ? FixPt() : FixPt(0, precision);
                for (FixPt* target : {&reused, &fresh}) {
                    const std::string beforeWhole = Whole(*target);
                    FixPt expected(*target);
                    const int result =
                        expected.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size(), locale);
                    const bool units = std::all_of(text.begin(), text.end(), [](char16_t u) { return u < 0x100; });
                    // And as the general pass reads the text, apart from the quick one.
                    FixPt general(*target);
                    const International& intl = *locale;
                    const int generalResult =
                        ParseWith(text, intl.GetDecimalPoint(), intl.GetThousandsSeparator(), general);
                    if (units && target->SetPlainMaskedBytes(bytes.data(), bytes.size(), mask, locale)) {
                        ++taken;
                        EXPECT_EQ(result, FixPt::kParseValid) << shown;
                        EXPECT_EQ(generalResult, FixPt::kParseValid) << shown;
                        EXPECT_EQ(Whole(*target), Whole(expected)) << shown;
                        EXPECT_EQ(Whole(*target, false), Whole(general, false)) << shown;
                        EXPECT_EQ(Plain(*target), Plain(expected)) << shown;
                    } else {
                        EXPECT_EQ(Whole(*target), beforeWhole) << shown;
                        *target = expected;
                    }
                }
            }
            EXPECT_GT(taken, size_t(20)) << "language " << language << " precision " << precision;
        }
    }
    // The usual stored numbers of a file in English are taken.
    for (const char16_t* text : {u"12.5", u"-3", u"0", u"0012.50", u"123456789.5", u"-2495.9999999999991818"}) {
        const std::u16string units(text);
        bytes.clear();
        for (char16_t unit : units) bytes.push_back(static_cast<unsigned char>(unit ^ mask));
        FixPt number;
        EXPECT_TRUE(number.SetPlainMaskedBytes(bytes.data(), bytes.size(), mask, Locale(Locale::kEnglish)))
            << std::string(units.begin(), units.end());
    }
}

}  // namespace
}  // namespace Quarn
