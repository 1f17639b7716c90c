/*
 * Checks the present value, payment and future value functions of FixPt, and the two factor
 * functions, against fixed decimal results. One table drives the three through a dispatcher and
 * compares return code, value and precision. Not-a-number going in comes out as a success with
 * code 0, while a division by zero or an undefined power gives an error code and a not-a-number
 * result.
 */
#include <gtest/gtest.h>

#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/tests/FixPtTestSupport.h"

namespace Quarn {
namespace {

using FixPtTest::Num;
using FixPtTest::Str;

enum Function { kPv, kPmt, kFv };

int Call(Function f, const FixPt& first, const FixPt& rate, const FixPt& periods, FixPt& out) {
    switch (f) {
        case kPv: return first.Pv(rate, periods, out);
        case kPmt: return first.Pmt(rate, periods, out);
        case kFv: return first.Fv(rate, periods, out);
    }
    return -1;
}

// Expected values from Python's decimal, rounded half up to 18 places.
TEST(FixPtFinancial, ComputesPresentValuePaymentAndFutureValue) {
    struct Case {
        Function function;
        const char* first;
        const char* rate;
        const char* periods;
        int code;
        const char* result;
    } cases[] = {
        {kPv, "100", "0", "12", 0, "1200"},
        {kPmt, "1200", "0", "12", 0, "100"},
        {kFv, "100", "0", "12", 0, "1200"},
        {kPv, "100", "0.1", "2", 0, "173.553719008264462810"},
        {kFv, "100", "0.1", "2", 0, "210"},
        {kPmt, "200000", "0.005", "360", 0, "1199.101050305504789183"},
        {kFv, "100", "-0.05", "10", 0, "802.5261215232421875"},
        {kPv, "100", "0.05", "2.5", 0, "229.659731612638223393"},
        {kPmt, "1200", "0", "0", FixPt::kDivideByZero, "nan"},
        {kPmt, "1200", "0.1", "0", FixPt::kDivideByZero, "nan"},
        {kPv, "100", "-1", "2", FixPt::kDivideByZero, "nan"},
        {kFv, "100", "-1.5", "0.5", FixPt::kDomainError, "nan"},
        {kPv, "nan", "0.1", "2", 0, "nan"},
        {kPmt, "100", "nan", "2", 0, "nan"},
        {kFv, "100", "0.1", "nan", 0, "nan"},
    };
    // For Pv of 100 at 0.1 over 2 periods the sum is 100 / 1.1 + 100 / 1.21 = 173.5537..., and a
    // rate of 0 leaves plain multiplication, 100 * 12.
    for (const Case& c : cases) {
        FixPt out = Num("42");  // a failure must not leave this value
        EXPECT_EQ(Call(c.function, Num(c.first), Num(c.rate), Num(c.periods), out), c.code)
            << c.function << " " << c.first << " " << c.rate << " " << c.periods;
        FixPt rounded = out;
        // Rounds a copy, so that the precision checked below is that of the untouched result.
        rounded.Round(18);
        EXPECT_EQ(Str(rounded), Str(Num(c.result, 18)))
            << c.function << " " << c.first << " " << c.rate << " " << c.periods;
        EXPECT_EQ(out.GetPrecision(), 16);
    }
    FixPt pv(16);
    Num("100").Pv(Num("0.1"), Num("2"), pv);
    // Drops the two guard digits: ...628099 becomes ...4628.
    pv.Round(16);
    EXPECT_EQ(Str(pv), "173.5537190082644628");
}

TEST(FixPtFinancial, ComputesTheFactors) {
    FixPt out(16);
    EXPECT_EQ(Num("0.1").QxCompound(Num("2"), out), 0);
    EXPECT_EQ(Str(out), "1.21");
    // At rate 0 the annuity factor is the number of periods itself, where dividing by the rate
    // would fail.
    EXPECT_EQ(Num("0").QxAnnuity(Num("7.5"), out), 0);
    EXPECT_EQ(Str(out), "7.5");
    // (1 - 1) to the power -1 is 1 / 0.
    EXPECT_EQ(Num("-1").QxCompound(Num("-1"), out), FixPt::kDivideByZero);
    EXPECT_EQ(FixPt::kNaN.QxCompound(Num("2"), out), 0);
    EXPECT_TRUE(out.IsNaN());
    EXPECT_EQ(Num("0.1").QxAnnuity(FixPt::kNaN, out), 0);
    EXPECT_TRUE(out.IsNaN());
}

}  // namespace
}  // namespace Quarn
