// Differential tests against Python's decimal module: the vectors are made by
// tools/fixpt/make_vectors.py and checked in beside it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/tests/FixPtTestSupport.h"

namespace Quarn {
namespace {

using FixPtTest::Num;
using FixPtTest::Str;

struct Vector {
    std::string op;
    int precision = 16;
    std::string a, b, expected;
};

std::vector<Vector> LoadVectors(const std::string& op) {
    std::vector<Vector> vectors;
    const char* root = std::getenv("QX_SOURCE_DIR");
    if (!root) {
        ADD_FAILURE() << "QX_SOURCE_DIR is not set (run through ctest)";
        return vectors;
    }
    std::ifstream in(std::string(root) + "/tools/fixpt/FixPtVectors.txt");
    if (!in) {
        ADD_FAILURE() << "cannot read tools/fixpt/FixPtVectors.txt";
        return vectors;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Vector v;
        if (!(fields >> v.op >> v.precision >> v.a >> v.b >> v.expected)) continue;
        if (v.op == op) vectors.push_back(v);
    }
    EXPECT_FALSE(vectors.empty()) << op;
    return vectors;
}

// Runs every vector of the operation. With a tolerance the result may differ from the
// expected value by that many units of the last guard digit.
enum class Tolerance { kExact, kOneUnit };

template <class Operation>
void Check(const std::string& op, Tolerance tolerance, Operation operation, bool skipNaN = false) {
    for (const Vector& v : LoadVectors(op)) {
        if (skipNaN && v.expected == "nan") continue;
        FixPt a = Num(v.a, v.precision), b = Num(v.b == "-" ? "0" : v.b, v.precision);
        FixPt out(v.precision);
        int code = operation(a, b, out);
        SCOPED_TRACE(v.op + " " + std::to_string(v.precision) + " " + v.a + " " + v.b);
        ASSERT_EQ(code, 0);
        ASSERT_FALSE(out.IsNaN());
        EXPECT_EQ(out.GetPrecision(), v.precision);
        FixPt expected = Num(v.expected, v.precision);
        if (tolerance == Tolerance::kExact) {
            EXPECT_EQ(Str(out), Str(expected));
            continue;
        }
        FixPt difference(v.precision);
        out.Subtract(expected, difference);
        FixPt ulp(v.precision);
        ulp = 1;
        ulp.Div10(v.precision + 2);
        if (difference.IsNegative()) difference.Negate();
        EXPECT_FALSE(ulp < difference) << "got " << Str(out) << "\nwant " << v.expected;
    }
}

TEST(FixPtVectors, AddsLikePythonDecimal) {
    Check("add", Tolerance::kExact, [](const FixPt& a, const FixPt& b, FixPt& out) {
        a.Add(b, out);
        return 0;
    });
}

TEST(FixPtVectors, SubtractsLikePythonDecimal) {
    Check("sub", Tolerance::kExact, [](const FixPt& a, const FixPt& b, FixPt& out) {
        a.Subtract(b, out);
        return 0;
    });
}

// Products are the exact product cut toward zero after the guard digits.
TEST(FixPtVectors, MultipliesLikePythonDecimal) {
    Check("mul", Tolerance::kExact, [](const FixPt& a, const FixPt& b, FixPt& out) {
        a.Multiply(b, out);
        return 0;
    });
}

TEST(FixPtVectors, DividesLikePythonDecimal) {
    Check("div", Tolerance::kExact, [](const FixPt& a, const FixPt& b, FixPt& out) { return a.Divide(b, out); });
}

TEST(FixPtVectors, TakesLogarithmsLikePythonDecimal) {
    Check("ln", Tolerance::kOneUnit, [](const FixPt& a, const FixPt&, FixPt& out) { return a.Ln(out); });
}

TEST(FixPtVectors, RaisesELikePythonDecimal) {
    Check("exp", Tolerance::kOneUnit, [](const FixPt& a, const FixPt&, FixPt& out) { return a.Exp(out); });
}

TEST(FixPtVectors, RaisesToPowersLikePythonDecimal) {
    Check("pow", Tolerance::kOneUnit, [](const FixPt& a, const FixPt& b, FixPt& out) { return a.Power(b, out); });
}

// Bases in (0, 1) to negative integer powers down to -200: every digit up to the last
// guard digit, however large the power; "nan" where it passes 45 integer words.
TEST(FixPtVectors, RaisesSmallBasesToNegativePowersLikePythonDecimal) {
    std::vector<Vector> overflowing;
    for (const Vector& v : LoadVectors("powneg"))
        if (v.expected == "nan") overflowing.push_back(v);
    EXPECT_FALSE(overflowing.empty());
    for (const Vector& v : overflowing) {
        FixPt out(v.precision);
        EXPECT_EQ(Num(v.a, v.precision).Power(Num(v.b, v.precision), out), FixPt::kDomainError) << v.a << " " << v.b;
        EXPECT_TRUE(out.IsNaN()) << v.a << " " << v.b;
    }
    Check("powneg", Tolerance::kOneUnit, [](const FixPt& a, const FixPt& b, FixPt& out) { return a.Power(b, out); },
          /*skipNaN=*/true);
}

// The remainder and the whole-number quotient take the floor of the exact quotient, also
// where it lies a hair from an integer.
TEST(FixPtVectors, TakesRemaindersLikePythonDecimal) {
    Check("mod", Tolerance::kExact, [](const FixPt& a, const FixPt& b, FixPt& out) { return a.Mod(b, out); });
}

TEST(FixPtVectors, DividesToWholeNumbersLikePythonDecimal) {
    Check("divint", Tolerance::kExact, [](const FixPt& a, const FixPt& b, FixPt& out) { return a.Div(b, out); });
}

// Present values at negative rates over many periods (B is "RATE/PERIODS").
TEST(FixPtVectors, TakesPresentValuesLikePythonDecimal) {
    for (const Vector& v : LoadVectors("pv")) {
        const size_t slash = v.b.find('/');
        ASSERT_NE(slash, std::string::npos) << v.b;
        FixPt payment = Num(v.a, v.precision), rate = Num(v.b.substr(0, slash), v.precision);
        FixPt periods = Num(v.b.substr(slash + 1), v.precision), out(v.precision);
        SCOPED_TRACE("pv " + v.a + " " + v.b);
        ASSERT_EQ(payment.Pv(rate, periods, out), 0);
        FixPt difference(v.precision), ulp(1, v.precision);
        out.Subtract(Num(v.expected, v.precision), difference);
        if (difference.IsNegative()) difference.Negate();
        ulp.Div10(v.precision + 2);
        EXPECT_FALSE(ulp < difference) << "got " << Str(out) << "\nwant " << v.expected;
    }
}

}  // namespace
}  // namespace Quarn
