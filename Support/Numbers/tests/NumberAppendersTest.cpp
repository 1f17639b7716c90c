/*
 * Checks how FixPt numbers become text under formatting flags, a decimal count and a locale, for
 * both unistring and Text targets. Fixed tables settle the rules for signs, zeros, rounding and
 * scientific form, and other tests read the text back into a number. Seeded random numbers are
 * then compared with strings built independently, either from the digits typed in or by ModelText.
 * The largest numbers take their expected text from a Python script. GetText and GetFormattedText
 * replace what the target held, while AppendTo adds to it, and the tests prefill targets to tell
 * the two apart.
 */
#include "Support/Numbers/NumberAppenders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/tests/FixPtTestSupport.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

// Views the 16-bit units as char16_t so they compare with u"" literals. FixPtTest::Str is called
// by its qualified name in this file because this function takes the short one.
std::u16string Str(const unistring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

// Reads the text with the English locale through FixPt::Set, unlike FixPtTest::Num, which places
// the digits itself. The parse code is dropped, so a text that does not parse is not reported
// here.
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

// A decimals value of 0 asks for no rounding. A positive count rounds that many places after the
// point and a negative one rounds before it, halves going away from zero: 2.345 with 2 gives 2.35,
// -2.345 gives -2.35, and 1250 with -2 gives 1300.
struct FormatCase {
    const char* number;
    unsigned short flags;
    int decimals;
    std::u16string text;
};

TEST(NumberAppenders, WritesUnderTheFlags) {
    // With no flag for or against it, scientific form is chosen for 1000000000, whose last nine
    // digits are all zero, but not for 999999999 or 1000000001.000000001. kNumTextIntegerOnly also
    // keeps 10^18 written out. A scientific mantissa has at least one fraction digit, hence
    // 1.0e+3.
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
    // NaN is a bare question mark: neither the plus sign nor the two fixed decimals are applied to
    // it.
    EXPECT_EQ(Format(nan, kNumTextFixedDecimals | kNumTextPlusSign, 2), u"?");
    FixPt empty(16);
    empty.SetEmpty(true);
    // The old content has to go, since an empty number yields empty text rather than leaving the
    // target as it was.
    unistring text(reinterpret_cast<const unsigned short*>(u"old"));
    empty.GetFormattedText(0, 0, Locale(Locale::kEnglish), text);
    EXPECT_TRUE(text.empty());
}

TEST(NumberAppenders, GuardDigitsAreRoundedAway) {
    FixPt third(16);
    FixPt one(1, 16);
    FixPt three(3, 16);
    one.Divide(three, third);
    // Without guard digits in the quotient the two comparisons below would show nothing about
    // rounding them away.
    ASSERT_GT(third.GetExtraPrecision(), 0);
    EXPECT_EQ(Format(third, kNumTextLeadingZero), u"0.3333333333333333");
    FixPt two(2, 16), twoThirds(16);
    two.Divide(three, twoThirds);
    // The digit after the sixteenth place is a 6, so rounding ends the text in 7 where plain
    // cutting would end it in 6.
    EXPECT_EQ(Format(twoThirds, 0), u".6666666666666667");
}

TEST(NumberAppenders, UsesTheLocalesDecimalPoint) {
    const Locale german(Locale::kGerman);
    // The expected texts below rest on the comma, so a change in the locale's data stops the test
    // here instead of failing each line.
    ASSERT_EQ(german->GetDecimalPoint(), u',');
    // The thousands are not grouped; only the decimal point follows the locale.
    EXPECT_EQ(Format(Number("1234.5"), 0, 0, german), u"1234,5");
    EXPECT_EQ(Format(Number("125"), kNumTextScientific, 0, german), u"1,25e+2");
    EXPECT_EQ(Format(Number("3"), kNumTextFixedDecimals, 1, german), u"3,0");
}

TEST(NumberAppenders, HugeDecimalCountStaysBounded) {
    unistring text;
    Number("1.5").GetFormattedText(kNumTextFixedDecimals, 1 << 30, Locale(Locale::kEnglish), text);
    // The 2 stands for the "1" and the point. The requested count of 2^30 is cut to kMaxPrecision
    // fraction digits, which keeps the text from growing to a billion units.
    EXPECT_EQ(text.size(), 2u + FixPt::kMaxPrecision);
}

TEST(NumberAppenders, ParsingTheWrittenTextGivesTheNumberBack) {
    const Locale german(Locale::kGerman);
    const char* numbers[] = {"0", "-1", "0.001", "123456789.987654321", "-99999999999999999999.5", "1e-40", "7e30"};
    for (const char* n : numbers) {
        // Forty places are needed for 1e-40, whose only nonzero digit is the fortieth.
        FixPt number = Number(n, 40);
        unistring text;
        number.GetText(text, german);
        FixPt back(40);
        // Any parse code up to kParseValid passes; the test of the largest numbers below insists
        // on kParseValid itself.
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
        // The prefilled text shows that GetText replaces the content of a Text just as it does
        // that of a string.
        text.Set(junk.data(), junk.size());
        number.GetText(text, german);
        unistring got;
        text.GetTextBuffer().Get(got, 0, text.GetLength());
        EXPECT_EQ(Str(got), Str(expected)) << n;
        // Through the appender with flags as well.
        Text flagged;
        unistring flaggedExpected;
        // AppendTo adds to its target, so flagged and flaggedExpected are fresh in each round.
        DBNumberAppenders<Text>(number, 2).AppendTo(flagged, *german, kNumTextPlusSign | kNumTextFixedDecimals);
        DBNumberAppenders<unistring>(number, 2).AppendTo(flaggedExpected, *german,
                                                         kNumTextPlusSign | kNumTextFixedDecimals);
        // This string still holds the first text, so it is emptied before it takes the second.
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
    // An empty number clears the prefilled text too, matching the unistring case above.
    EXPECT_EQ(text.GetLength(), 0ul);
}

// Numbers of every length up to a few of the appender's runs, made from their digits: both
// targets write the plain digits, a text after what it held.
TEST(NumberAppenders, WritesTheDigitsOfSeededNumbersToBothTargets) {
    // The generator's sequence is fixed by the standard and the values are drawn with plain
    // remainders, so the printed seed and round are enough to repeat a failure.
    const unsigned seed = 77;
    std::mt19937 random(seed);
    const Locale english(Locale::kEnglish);
    for (int round = 0; round < 400; ++round) {
        std::string whole, fraction;
        // At most 39 fraction digits are made for a precision of 40, so parsing never has to round
        // and the expected text is exact.
        const int wholeDigits = int(random() % 200), fractionDigits = int(random() % 40);
        for (int i = 0; i < wholeDigits; ++i) whole += char('0' + random() % 10);
        for (int i = 0; i < fractionDigits; ++i) fraction += char('0' + random() % 10);
        // Strips leading zeros: "0042" becomes "42". When there is no other digit the whole length
        // is erased, so "000" becomes empty and stands for zero.
        whole.erase(0, whole.find_first_not_of('0') == std::string::npos ? whole.size() : whole.find_first_not_of('0'));
        // If only zeros are found the search gives npos, and npos + 1 wraps to 0, which erases the
        // whole string.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        // Zero gets no minus sign, because the expected text would then hold a "-0".
        const bool negative = random() % 2 == 0 && !(whole.empty() && fraction.empty());
        std::string typed = (negative ? "-" : "") + (whole.empty() ? "0" : whole);
        if (!fraction.empty()) typed += "." + fraction;
        // Differs from the typed text only below 1: "0.5" goes in and ".5" is expected, as
        // kNumTextLeadingZero is not set. Zero itself keeps its single 0.
        std::string expected = (negative ? "-" : "") + (whole.empty() && !fraction.empty() ? "" : whole.empty() ? "0" : whole);
        if (!fraction.empty()) expected += "." + fraction;
        const FixPt number = Number(typed.c_str(), 40);
        unistring plain;
        // Without this flag a number whose integer part ends in nine zeros could come out in
        // scientific form, which the expected digits do not cover.
        DBNumberAppenders<unistring>(number, 0).AppendTo(plain, *english, kNumTextNoScientific);
        const std::u16string wanted(expected.begin(), expected.end());
        EXPECT_EQ(Str(plain), wanted) << "seed " << seed << " round " << round << ": " << typed;
        Text text;
        const unistring before = unistring(reinterpret_cast<const unsigned short*>(u"x"));
        text.Set(before.data(), before.size());
        DBNumberAppenders<Text>(number, 0).AppendTo(text, *english, kNumTextNoScientific);
        unistring got;
        text.GetTextBuffer().Get(got, 0, text.GetLength());
        // The x put in beforehand must survive, since the appender writes after existing text.
        EXPECT_EQ(Str(got), u"x" + wanted) << "seed " << seed << " round " << round << ": " << typed;
    }
}

// The appender's text, digit by digit from the words, as it was written before the digits
// went two at a time: the model the appender is held to.
unistring ModelText(const FixPt& x, unsigned short point, uint16_t flags, int decimals) {
    // The value must already be rounded to the requested decimals, because nothing below rounds.
    // Scientific form is not modelled either, so this suits InternalAppendTo and not GetText.
    unistring out;
    if (x.IsNegative()) out.push_back('-');
    else if (flags & kNumTextPlusSign) out.push_back('+');
    const int used = x.GetWholeUsed();
    // A single zero word means there is no integer part to write; whether a 0 appears at all is
    // then decided by the branch below.
    if (used > 1 || x.GetDigit(0) != 0) {
        for (int index = used - 1; index >= 0; --index) {
            uint32_t word = x.GetDigit(index);
            char digits[9];
            for (int d = 8; d >= 0; --d, word /= 10) digits[d] = char('0' + word % 10);
            // Only the top word loses its leading zeros; the lower ones keep all nine digits, so
            // words 12 and 345 give 12000000345. Stopping at index 8 leaves at least one digit.
            int first = 0;
            if (index == used - 1)
                while (first < 8 && digits[first] == '0') ++first;
            for (int d = first; d < 9; ++d) out.push_back(digits[d]);
        }
    } else if (x.IsZero() || (flags & kNumTextLeadingZero)) {
        // Zero always shows its 0, but a pure fraction shows one only under kNumTextLeadingZero:
        // 0.5 is otherwise written .5.
        out.push_back('0');
    }
    // Returning here lets kNumTextIntegerOnly win over both fixed decimals and a forced fraction.
    if (flags & kNumTextIntegerOnly) return out;
    // With a count of 0 or less the flag has no effect here and the fraction is written as usual,
    // without its trailing zeros.
    if ((flags & kNumTextFixedDecimals) && decimals > 0) {
        out.push_back(point);
        for (int position = 1; position <= std::min(decimals, FixPt::kMaxPrecision); ++position)
            out.push_back(static_cast<unsigned short>('0' + x.GetDecimalDigit(-position)));
        return out;
    }
    std::string fraction;
    // Words run from the point outward and each fills nine places, so a word of 5000000
    // contributes 005000000.
    for (int k = 1; k <= x.GetFractUsed(); ++k) {
        uint32_t word = x.GetDigit(-k) % 1000000000u;
        char digits[9];
        for (int d = 8; d >= 0; --d, word /= 10) digits[d] = char('0' + word % 10);
        fraction.append(digits, 9);
    }
    fraction.erase(fraction.find_last_not_of('0') + 1);
    // This has to follow the stripping of zeros, so that 5.000 ends as 5.0 under
    // kNumTextForceFraction.
    if (fraction.empty() && (flags & kNumTextForceFraction)) fraction = "0";
    // No fraction digits means no decimal point either.
    if (fraction.empty()) return out;
    out.push_back(point);
    for (char c : fraction) out.push_back(static_cast<unsigned short>(c));
    return out;
}

// Random numbers of every size of word the appender meets, made from digits, from sums
// and quotients, at every precision and with each flag: the text of both targets is the
// model's, unit for unit.
TEST(NumberAppenders, WritesTheModelsDigitsForRandomNumbers) {
    const unsigned seed = 161;
    std::mt19937 random(seed);
    const Locale english(Locale::kEnglish), german(Locale::kGerman);
    const uint16_t flagSets[] = {0,
                                 kNumTextNoScientific,
                                 kNumTextLeadingZero,
                                 kNumTextForceFraction | kNumTextPlusSign,
                                 kNumTextIntegerOnly,
                                 kNumTextFixedDecimals,
                                 kNumTextFixedDecimals | kNumTextLeadingZero};
    for (int round = 0; round < 3000; ++round) {
        const int precision = std::vector<int>{16, 20, 40, 100, 800}[random() % 5];
        FixPt number(precision);
        std::string typed;
        switch (random() % 3) {
            case 0: {  // digits, with runs of nines and zeros that fill whole words
                // Up to four digits more than the precision are typed, so some numbers arrive with
                // more places than were asked for.
                const int whole = int(random() % 45), fraction = int(random() % (precision + 5));
                const char runs[] = {'0', '9', '1'};
                for (int i = 0; i < whole + fraction; ++i) {
                    if (i == whole) typed += '.';
                    typed += random() % 4 == 0 ? runs[random() % 3] : char('0' + random() % 10);
                }
                if (typed.empty() || typed == ".") typed = "0";
                number.Set(typed.c_str(), typed.size(), english);
                break;
            }
            case 1:  // a quotient: every fraction digit in use
                // The cast to a signed type comes before the subtraction, which would wrap around
                // in the generator's unsigned type. The divisor on the next line is 1 to 9999,
                // never zero.
                number = FixPt(static_cast<long long>(random() % 2000000) - 1000000, precision);
                number /= FixPt(static_cast<long long>(random() % 9999) + 1, precision);
                typed = "quotient";
                break;
            default:  // a double's value, as the calculations give
                // Subtracting 2^31 centres the draw on zero, and the power of two runs from -40 to
                // 39, so sizes reach up to 2^70. Scaling by powers of two adds no rounding.
                number = FixPt(std::ldexp(double(random()) - 2147483648.0, int(random() % 80) - 40), precision);
                typed = "double";
        }
        if (random() % 2 == 0) number.Negate();
        const uint16_t flags = flagSets[random() % std::size(flagSets)];
        // Two rounds in three leave the number unrounded; the others use -5 to 24 decimals, so
        // rounding before the point is met as well.
        const int decimals = random() % 3 == 0 ? int(random() % 30) - 5 : 0;
        for (const Locale* locale : {&english, &german}) {
            // Both the model and the appenders are handed this one rounded value, so a mismatch
            // below points to the writing of digits and not to the rounding.
            const DBNumberAppenders<unistring> rounded(number, decimals);
            const unistring expected = ModelText(rounded, (**locale).GetDecimalPoint(), flags, decimals);
            unistring got;
            rounded.InternalAppendTo(rounded, got, **locale, flags);
            ASSERT_EQ(Str(got), Str(expected)) << "seed " << seed << " round " << round << ": " << typed;
            Text text;
            DBNumberAppenders<Text>(number, decimals).InternalAppendTo(rounded, text, **locale, flags);
            unistring fromText;
            text.GetTextBuffer().Get(fromText, 0, text.GetLength());
            ASSERT_EQ(Str(fromText), Str(expected)) << "seed " << seed << " round " << round << ": " << typed;
        }
        // The whole conversion, scientific form and all, on both targets.
        unistring whole;
        // The two targets are compared only with each other here, as ModelText knows no scientific
        // form.
        number.GetText(whole, english);
        Text text;
        number.GetText(text, english);
        unistring fromText;
        text.GetTextBuffer().Get(fromText, 0, text.GetLength());
        ASSERT_EQ(Str(fromText), Str(whole)) << "seed " << seed << " round " << round;
    }
}

// A number holds up to 32767 integer words and 800 fraction digits; whatever it holds,
// its text must read back as the same number. Scientific notation stays for the numbers
// it carries whole; beyond that (more than 800 integer digits, or a mantissa that would
// need more than 800 fraction digits) the number is written in full. Python's decimal
// gives each number's digits and its expected text.
TEST(NumberAppenders, EveryNumberReadsBackFromItsText) {
    const struct {
        const char* value;  // a Python expression
        int precision;
    } cases[] = {
        {"2**3000", 16},                                // 904 digits, last word not zero
        {"2**3000 * 10**9", 16},                        // last word zero: was scientific
        {"-(2**3000) + Decimal('0.5')", 16},
        {"2**1600 * 10**9 + Decimal(2)**-700", 800},    // mantissa of 1190 fraction digits
        {"10**800", 16},                                // one digit past what an exponent brings
        {"10**900", 16},
        {"10**(9 * 32767) - 1", 16},                    // the largest number there is
        {"10**799", 16},                                // scientific, as before
        {"2**1600 * 10**9", 16},                        // scientific, as before
        {"12345678 * 10**9 + Decimal('0.25')", 16},     // scientific, as before
    };
    // The script restates the choice of form. 2**1600 * 10**9 has 491 digits and nine final zeros,
    // so it becomes scientific with exponent 490; adding 2**-700 would need 490 + 700 = 1190
    // mantissa places, so it is written out. The precision of 1000000 exceeds the 294903 digits of
    // the largest case, so nothing is rounded, and the hasattr test lets Pythons without the digit
    // limit run it too.
    std::string script =
        "import sys\n"
        "from decimal import Decimal, getcontext\n"
        "if hasattr(sys, 'set_int_max_str_digits'): sys.set_int_max_str_digits(0)\n"
        "getcontext().prec = 1000000\n"
        "def plain(d):\n"
        "    return format(d.normalize() if d != d.to_integral_value() else d.to_integral_value(), 'f')\n"
        "def written(d):\n"
        "    p = plain(d)\n"
        "    whole, _, fract = p.lstrip('-').partition('.')\n"
        "    sign = '-' if d < 0 else ''\n"
        "    if len(whole) < 2 or whole[-9:] != '0' * 9 or len(whole) > 800 or len(whole) - 1 + len(fract) > 800:\n"
        "        return p\n"
        "    digits = (whole + fract).rstrip('0')\n"
        "    return sign + digits[0] + '.' + (digits[1:] or '0') + 'e+' + str(len(whole) - 1)\n"
        "for e in [\n";
    for (const auto& c : cases) script += "    " + std::string(c.value) + ",\n";
    // Each case prints two lines, the plain digits at index 2 * i and the expected text at 2 * i +
    // 1.
    script += "]:\n    d = Decimal(e)\n    print(plain(d))\n    print(written(d))\n";
    const std::vector<std::string> lines = FixPtTest::PythonLines(script, "appenders_oracle.py");
    // The loop indexes by that pairing, so a missing interpreter or a script that broke off must
    // stop the test here.
    ASSERT_EQ(lines.size(), 2 * std::size(cases)) << "python3 with its decimal module is needed";
    const Locale english(Locale::kEnglish);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].value);
        // The number is built from its digits without the locale parser, which is itself being
        // tested further down.
        const FixPt number = FixPtTest::Num(lines[2 * i], cases[i].precision);
        // Confirms that every digit fitted in the given precision; otherwise the comparisons below
        // would concern another number.
        ASSERT_EQ(FixPtTest::Str(number), lines[2 * i]);
        unistring text;
        number.GetText(text, english);
        EXPECT_EQ(Str(text), std::u16string(lines[2 * i + 1].begin(), lines[2 * i + 1].end()));
        // No precision is given, yet the case with 2**-700 must return all 700 fraction digits, so
        // reading has to keep as many places as the text needs.
        FixPt back;
        EXPECT_EQ(back.Set(text, english), FixPt::kParseValid);
        EXPECT_TRUE(back == number);
        // Compares the stored digits as well, so the round trip does not rest on the equality
        // operator alone.
        EXPECT_EQ(FixPtTest::Str(back), lines[2 * i]);
    }
}

}  // namespace
}  // namespace Quarn
