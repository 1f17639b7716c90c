/*
 * Pins the logarithms, exponentials, powers, falling factorials, pi and angle functions of FixPt
 * to known digits, and pins the codes that the refusable operations return. Operands come from
 * plain text through Num, and the result goes into a number the caller supplies, so the code and
 * the written value are checked separately. Str shows the guard digits too, which makes those
 * comparisons stricter than the ones through Rounded. Results are often reused or preset to a
 * stray value, so a call that leaves its output untouched is noticed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/tests/FixPtTestSupport.h"

namespace Quarn {
namespace {

using FixPtTest::Num;
using FixPtTest::Str;

// The function's output rounded to the places asked for.
std::string Rounded(const FixPt& n, int places) {
    // Round works in place, so it gets a copy; the caller can still compare the guard digits of n
    // afterwards.
    FixPt r = n;
    r.Round(places);
    return Str(r);
}

TEST(FixPtTranscendental, TakesLogarithms) {
    FixPt out(16);
    EXPECT_EQ(Num("1").Ln(out), 0);
    EXPECT_TRUE(out.IsZero());
    EXPECT_EQ(out.GetPrecision(), 16);
    EXPECT_EQ(Num("10").Ln(out), 0);
    // At precision 16 the number carries two guard digits: 2.3025850929940456|84 rounds up to
    // ...457 here, while the next line sees the 84 itself.
    EXPECT_EQ(Rounded(out, 16), "2.3025850929940457");
    EXPECT_EQ(Str(out), "2.302585092994045684");
    EXPECT_EQ(Num("0.05").Ln(out), 0);
    EXPECT_EQ(Str(out), "-2.995732273553990993");
    EXPECT_EQ(Num("123456789.123").Ln(out), 0);
    EXPECT_EQ(Str(out), "18.631401767164318042");

    EXPECT_EQ(Num("1000").Log(out), 0);
    // Comparing 16 places leaves the two guard digits free to differ from an exact 3.
    EXPECT_EQ(Rounded(out, 16), "3");
    EXPECT_EQ(Num("1024").Lg(out), 0);
    EXPECT_EQ(Rounded(out, 16), "10");
    EXPECT_EQ(out.GetPrecision(), 16);
}

TEST(FixPtTranscendental, TakesLogarithmsOfVerySmallAndLargeNumbers) {
    // The input needs 800 fraction places to hold 1e-700 at all, while the logarithm is still
    // delivered at the 16 places of out.
    FixPt tiny(800), huge(16), out(16);
    tiny = 1;
    tiny.Div10(700);
    EXPECT_EQ(tiny.Ln(out), 0);
    EXPECT_EQ(Str(out), "-1611.809565095831978813");
    // ln(123e-600) is ln 123 - 600 ln 10, about 4.812 - 1381.551.
    tiny = 123;
    tiny.Div10(600);
    EXPECT_EQ(tiny.Ln(out), 0);
    EXPECT_EQ(Str(out), "-1376.738871441054992916");
    // Precision counts fraction places only, so 16 is enough for 10^700. Its logarithm must mirror
    // that of 10^-700 digit for digit.
    huge = 1;
    huge.Mult10(700);
    EXPECT_EQ(huge.Ln(out), 0);
    EXPECT_EQ(Str(out), "1611.809565095831978813");
}

TEST(FixPtTranscendental, LogarithmsOutsideTheDomainAreNotANumber) {
    for (const char* x : {"0", "-1"}) {
        FixPt ln = Num("5"), lg = Num("5"), log = Num("5");
        EXPECT_EQ(Num(x).Ln(ln), FixPt::kDomainError) << x;
        EXPECT_EQ(Num(x).Lg(lg), FixPt::kDomainError) << x;
        EXPECT_EQ(Num(x).Log(log), FixPt::kDomainError) << x;
        EXPECT_TRUE(ln.IsNaN());
        EXPECT_TRUE(lg.IsNaN());  // never the stale 5
        EXPECT_TRUE(log.IsNaN());
    }
    FixPt out(16);
    // A NaN operand is passed on as NaN with code 0; the domain error is kept for real numbers
    // outside the domain.
    EXPECT_EQ(FixPt::kNaN.Ln(out), 0);
    EXPECT_TRUE(out.IsNaN());
}

TEST(FixPtTranscendental, RaisesE) {
    FixPt out(16);
    EXPECT_EQ(Num("0").Exp(out), 0);
    EXPECT_EQ(Str(out), "1");
    EXPECT_EQ(Num("1").Exp(out), 0);
    EXPECT_EQ(Rounded(out, 16), "2.7182818284590452");
    EXPECT_EQ(Num("-1").Exp(out), 0);
    EXPECT_EQ(Str(out), "0.367879441171442322");
    // Underflow is no error: the result is zero with code 0, both at -5000 and beyond it.
    EXPECT_EQ(Num("-5000").Exp(out), 0);
    EXPECT_TRUE(out.IsZero());
    EXPECT_EQ(Num("-6000").Exp(out), 0);
    EXPECT_TRUE(out.IsZero());
    for (const char* x : {"-1900", "-4999"}) {  // e^|x| too wide to divide by: the result is 0
        EXPECT_EQ(Num(x).Exp(out), 0) << x;
        EXPECT_TRUE(out.IsZero()) << x;
    }
    // The upper limit is inclusive: 5000 is still computed, and the first step past it is refused.
    EXPECT_EQ(Num("5000.0001").Exp(out), FixPt::kDomainError);
    EXPECT_TRUE(out.IsNaN());
    EXPECT_EQ(Num("5000").Exp(out), 0);
    EXPECT_EQ(out.DecimalDigitsLeftOfDecPt(), 2172);
    // Positions count from 0 at the units digit, so the leading one of 2172 digits is at 2171.
    EXPECT_EQ(out.GetDecimalDigit(2171), 2);  // e^5000 = 2.96762...e2171
    EXPECT_EQ(out.GetDecimalDigit(2170), 9);
    EXPECT_EQ(FixPt::kNaN.Exp(out), 0);
    EXPECT_TRUE(out.IsNaN());

    // Operand and result are the same object here, so Exp may not overwrite its input before it
    // has finished reading it.
    FixPt self = Num("2");
    EXPECT_EQ(self.Exp(self), 0);
    EXPECT_EQ(Str(self), "7.389056098930650227");
}

TEST(FixPtTranscendental, RaisesToPowers) {
    struct Case {
        const char* x;
        const char* y;
        int code;
        const char* result;
    } cases[] = {
        {"2", "10", 0, "1024"},
        {"2", "-2", 0, "0.25"},
        {"-2", "3", 0, "-8"},
        {"-8", "0.3333333333333333", FixPt::kDomainError, "nan"},
        {"0", "0", 0, "1"},
        {"0", "0.5", 0, "0"},
        {"4", "0.5", 0, "2"},
        {"2", "0.5", 0, "1.414213562373095049"},
        {"10", "500", FixPt::kDomainError, "nan"},
        {"10", "-500", 0, "0"},
        {"0", "-2", FixPt::kDivideByZero, "nan"},
        {"0", "-0.5", FixPt::kDivideByZero, "nan"},
        {"1.5", "2.5", 0, "2.75567596063107536"},
        {"nan", "2", 0, "nan"},
    };
    for (const Case& c : cases) {
        // The stray 7 would show up in the comparison if a refused power left its output alone.
        FixPt out = Num("7");
        EXPECT_EQ(Num(c.x).Power(Num(c.y), out), c.code) << c.x << " ^ " << c.y;
        // Eighteen places are precision 16 plus the two guard digits. Str drops trailing zeros,
        // which is why 1.5 ^ 2.5 is listed with 17 places.
        EXPECT_EQ(Rounded(out, 18), c.result) << c.x << " ^ " << c.y;
        EXPECT_EQ(out.GetPrecision(), 16);
    }
    // Exponents beyond the range of a double: a base below 1 vanishes or, inverted,
    // overflows; 1 stays 1.
    const std::string huge = "1" + std::string(360, '0');
    const struct {
        const char* x;
        bool negative;
        int code;
        const char* result;
    } large[] = {{"0.5", false, 0, "0"}, {"0.5", true, FixPt::kDomainError, "nan"}, {"1", false, 0, "1"},
                 {"2", false, FixPt::kDomainError, "nan"}, {"2", true, 0, "0"}};
    for (const auto& c : large) {
        FixPt out(16);
        EXPECT_EQ(Num(c.x).Power(Num((c.negative ? "-" : "") + huge), out), c.code) << c.x << " " << c.negative;
        EXPECT_EQ(Rounded(out, 18), c.result) << c.x << " " << c.negative;
    }
}

TEST(FixPtTranscendental, TakesFallingFactorials) {
    // k is the number of factors counted down from n: 5 and 2 give 5 * 4 = 20, k = n gives n!, and
    // k = 0 gives the empty product 1.
    struct Case {
        const char* n;
        const char* k;
        int code;
        const char* result;
    } cases[] = {{"5", "2", 0, "20"},
                 {"5", "5", 0, "120"},
                 {"5", "0", 0, "1"},
                 {"5", "6", FixPt::kDomainError, "nan"},
                 {"5.5", "2", FixPt::kDomainError, "nan"},
                 {"-5", "2", FixPt::kDomainError, "nan"},
                 {"30", "30", 0, "265252859812191058636308480000000"},
                 {"400", "400", FixPt::kDomainError, "nan"},
                 // beyond 45 integer words: refused at once, neither counted down nor
                 // reported as a success
                 {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "00000000000000000000000000000000000000000000000000",
                  "2", FixPt::kDomainError, "nan"}};
    for (const Case& c : cases) {
        FixPt out(16);
        EXPECT_EQ(Num(c.n).FallFact(Num(c.k), out), c.code) << c.n << " " << c.k;
        EXPECT_EQ(Str(out), c.result) << c.n << " " << c.k;
    }
    // 10^801 and 10^900: past what multiplication takes; the second would count down for
    // ever from 10^900.
    for (int digits : {801, 900}) {
        FixPt n = Num("1"), out(16);
        n.Mult10(digits);
        EXPECT_EQ(n.FallFact(n, out), FixPt::kDomainError) << digits;
        EXPECT_TRUE(out.IsNaN());
        // With only three factors wanted, the size of n alone has to cause the refusal.
        EXPECT_EQ(n.FallFact(Num("3"), out), FixPt::kDomainError) << digits;
        EXPECT_TRUE(out.IsNaN());
    }
}

TEST(FixPtTranscendental, GivesPiToThePrecisionAndItsTable) {
    FixPt pi(16);
    // Pi takes the number of places from its argument: 18 digits for precision 16, 19 for
    // precision 17.
    FixPt::Pi(pi);
    EXPECT_EQ(Str(pi), "3.141592653589793238");
    FixPt pi17(17);
    FixPt::Pi(pi17);
    EXPECT_EQ(Str(pi17), "3.1415926535897932385");  // ...2384|6 rounded
    FixPt wide(800);
    FixPt::Pi(wide);
    // 800 places are asked for, but the digits end at 720.
    EXPECT_EQ(wide.DecimalDigitsRightOfDecPt(), 720);
    EXPECT_EQ(wide.GetDecimalDigit(-720), 1);  // the 720th digit: ...960|8 rounded up
}

TEST(FixPtTranscendental, ReducesLargeAnglesInDecimal) {
    EXPECT_DOUBLE_EQ(Num("999").Sin(), std::sin(999.0));
    FixPt big = Num("123456.789");
    // 123456.789 mod 2 pi, from the decimal expansion of pi.
    EXPECT_NEAR(big.Mod2Pi(), 4.7640845354849014, 1e-12);
    // The sine is compared at the reduced angle, so the reference does not depend on how a double
    // rounds 123456.789.
    EXPECT_NEAR(big.Sin(), std::sin(4.7640845354849014), 1e-12);
    // A negative angle reduces to a positive remainder: -1001 plus 160 full turns is about 4.31.
    EXPECT_NEAR(Num("-1001").Mod2Pi(), -1001 + 160 * 2 * M_PI, 1e-9);
    EXPECT_DOUBLE_EQ(Num("0.5").ASin(), std::asin(0.5));
    EXPECT_DOUBLE_EQ(Num("0.5").ACos(), std::acos(0.5));
    EXPECT_DOUBLE_EQ(Num("2").ATan(), std::atan(2.0));
    EXPECT_DOUBLE_EQ(Num("2").Cos(), std::cos(2.0));
    EXPECT_DOUBLE_EQ(Num("2").Tan(), std::tan(2.0));
}

}  // namespace
}  // namespace Quarn
