#include "DBEngine/Calc/DBDataArg.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using ValueTest::U;

std::u16string S(const unistring& text) {
    std::u16string s;
    for (unsigned short u : text) s.push_back(static_cast<char16_t>(u));
    return s;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(c));
            out += hex;
        }
    }
    return out;
}

FixPt Number(const char* text) {
    FixPt number(FixPt::kMinPrecision);
    number.Set(text, std::char_traits<char>::length(text), Locale(Locale::kEnglish));
    return number;
}

std::u16string Advance(const std::u16string& text, const char* increment) {
    unistring serial = U(text);
    DBDataArg::IncrementSerialNumber(serial, Number(increment), Locale(Locale::kEnglish));
    return S(serial);
}

// The long sums were worked out with Python's int: str(a + b), zero-filled to the run's width.
TEST(DBDataArg, IncrementSerialNumberAdvancesTheLastDigitRun) {
    struct Case {
        std::u16string text;
        const char* increment;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"INV-0099", "1", u"INV-0100"},
        {u"INV0099", "1", u"INV0100"},
        {u"9", "1", u"10"},
        {u"A9", "1", u"A10"},
        {u"AB", "5", u"AB5"},
        {u"abc", "5", u"abc5"},
        {u"A1B2", "1", u"A1B3"},
        {u"A1B2C", "1", u"A1B3C"},
        {u"X-3", "5", u"X-8"},  // the minus sign is not part of the run
        {u"", "1", u"1"},
        {u"", "7", u"1"},
        {u"007", "0", u"007"},
        {u"10", "-3", u"07"},
        {u"X3", "-5", u"X-2"},
        {u"X003", "-5", u"X-02"},  // the width is kept after the sign
        {u"A5", "2.7", u"A7"},       // the increment loses its fraction
        {u"A5", "-2.7", u"A3"},
        {u"AB", "-2.7", u"AB-2"},
        {u"\uFF10\uFF19", "1", u"\uFF11\uFF10"},                 // full-width stays full-width
        {u"N\uFF19\uFF19", "1", u"N\uFF11\uFF10\uFF10"},
        {u"\uFF11", "-3", u"\uFF0D\uFF12"},                      // and so does its sign
        {u"1\uFF19", "1", u"\uFF12\uFF10"},                      // one full-width digit makes the run wide
        {u"\u0661\u0669", "1", u"20"},                           // other decimal digits are read too
        {u"S123456789012345678901234567890", "1", u"S123456789012345678901234567891"},
        {u"999999999999999999999999999999", "1", u"1000000000000000000000000000000"},
        {u"000000000000000000000000000099", "7", u"000000000000000000000000000106"},
        {u"R99", "-250", u"R-151"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Advance(c.text, c.increment), c.expected)
            << Narrow(c.text) << " + " << c.increment << " gave " << Narrow(Advance(c.text, c.increment));
}

// A schoolbook model of the digit arithmetic over runs of any width: the run advanced by a
// non-negative increment, zero-filled back to its width.
std::string AddDecimal(const std::string& run, unsigned long long increment) {
    std::string sum = run;
    unsigned long long carry = increment;
    for (size_t i = sum.size(); i-- > 0 && carry != 0;) {
        carry += static_cast<unsigned long long>(sum[i] - '0');
        sum[i] = char('0' + carry % 10);
        carry /= 10;
    }
    return carry == 0 ? sum : std::to_string(carry) + sum;
}

TEST(DBDataArg, IncrementSerialNumberAgreesWithDigitArithmetic) {
    const unsigned seed = 20261216;
    std::mt19937 random(seed);
    for (int round = 0; round < 500; ++round) {
        std::string run;
        const int width = 1 + int(random() % 45);
        for (int i = 0; i < width; ++i) run.push_back(char('0' + random() % 10));
        const unsigned long long increment = random() % 4 == 0 ? random() % 10 : random();
        const std::string prefix = random() % 2 ? "K-" : "";
        const std::string suffix = random() % 2 ? "/x" : "";

        std::u16string text;
        for (char c : prefix + run + suffix) text.push_back(char16_t(c));
        const std::string incrementText = std::to_string(increment);
        std::string expected = prefix + AddDecimal(run, increment) + suffix;
        std::u16string wanted;
        for (char c : expected) wanted.push_back(char16_t(c));
        ASSERT_EQ(Advance(text, incrementText.c_str()), wanted) << "seed " << seed << " round " << round;
    }
}

}  // namespace
}  // namespace Quarn
