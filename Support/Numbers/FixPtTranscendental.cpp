// Logarithms, the exponential, powers, the falling factorial, pi and the trigonometric
// functions of FixPt. Logarithms, exponential and power work a few digits above the
// output's precision and finish by rounding half away from zero to that precision plus
// its guard digits.

#include <algorithm>
#include <cmath>

#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {
constexpr int kPowerMaxWords = 45;

// Rounds the output to its entry precision plus guard digits and gives that precision
// back when the function's scope ends, also when an exception leaves it.
class Finisher {
public:
    explicit Finisher(FixPt& out) : mOut(out), mPrecision(out.GetPrecision()) {}
    ~Finisher() {
        mOut.Round(mPrecision + mOut.GetExtraPrecision());
        mOut.SetPrecision(mPrecision);
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    int Precision() const { return mPrecision; }

private:
    FixPt& mOut;
    int mPrecision;
};

// A number made for a precision with the guard digits of another.
FixPt MakeLike(int precision, const FixPt& guardsOf) {
    FixPt n(precision);
    if (guardsOf.GetExtraPrecision() > 0) n.SetExtraPrecision(guardsOf.GetExtraPrecision());
    return n;
}
}  // namespace

void FixPt::LoadConstant(const uint32_t* words, int count) {
    Zero();
    for (int k = 0; k < count && -k >= -mFractUsed; ++k) SetDigit(-k, words[k]);
}

// ---- Logarithms ----------------------------------------------------------------------

int FixPt::Ln(FixPt& output) const {
    if (&output == this) {
        FixPt x(*this);
        return x.Ln(output);
    }
    if (IsNaN()) {
        output.SetNaN();
        return 0;
    }
    if (mNegative || IsZero()) {
        output.SetNaN();
        return kDomainError;
    }
    Finisher finish(output);
    output.SetPrecision(finish.Precision() + 4);
    output = 0;
    const int wp = output.GetPrecision();
    FixPt term = MakeLike(wp, output), power = MakeLike(wp, output), t = MakeLike(wp, output);
    // v keeps x's own digits until the shift by a power of ten has brought them up, so
    // that a small x does not vanish at the working precision.
    FixPt v(*this);
    v.mIsEmpty = false;
    if (v.GetPrecision() < wp) v.SetPrecision(wp);

    // Bring v into [0.1, 2) by a power of ten.
    int d = 0;
    if (v < kOne) {
        int z = 0;
        while (z < v.mPrecision && v.GetDecimalDigit(-(z + 1)) == 0) ++z;
        if (z > 0) {
            v.Mult10(z);
            d = -z;
        }
    } else if (!(v < FixPt(2, 16))) {
        d = v.DecimalDigitsLeftOfDecPt();
        v.Div10(d);
    }
    v.SetPrecision(wp);
    v.Trim();
    if (v.IsZero()) {
        output.SetNaN();
        return kDomainError;
    }
    // Then within 0.4 of 1 by a power of two.
    int b = 0;
    FixPt upper(16), lower(16);
    upper = 1.4;
    lower = 0.6;
    while (v > upper) {
        v.DivideTo(2, v.mUsed - 1, v);
        ++b;
    }
    while (v < lower) {
        v += v;
        --b;
    }

    // ln(1 + t) = t - t^2/2 + t^3/3 - ...
    v.Subtract(kOne, t);
    power = t;
    bool plus = true;
    const int limit = 2 * wp + 200;
    for (int i = 1; i <= limit; ++i) {
        power.DivideTo(static_cast<uint32_t>(i), power.mUsed - 1, term);
        term.mNegative = power.mNegative && !term.IsZero();
        if (plus) output += term;
        else output -= term;
        if (term.IsZero()) break;
        power *= t;
        plus = !plus;
    }
    output.Tidy();

    FixPt constant = MakeLike(wp, output), product = MakeLike(wp, output);
    if (d != 0) {
        constant.LoadConstant(FixPtConstants::Ln10, 90);
        constant.Multiply(FixPt(d, 16), product);
        output += product;
    }
    if (b != 0) {
        constant.LoadConstant(FixPtConstants::Ln2, 218);
        constant.Multiply(FixPt(b, 16), product);
        output += product;
    }
    output.Tidy();
    return 0;
}

namespace {
int LogWithReciprocal(const FixPt& x, FixPt& output, const uint32_t* reciprocal, int words) {
    if (x.IsNaN()) {
        output.SetNaN();
        return 0;
    }
    Finisher finish(output);
    output.SetPrecision(finish.Precision() + 4);
    const int wp = output.GetPrecision();
    FixPt ln = MakeLike(wp, output);
    int code = x.Ln(ln);
    if (code != 0) {
        // A failed logarithm leaves not-a-number, never the previous value.
        output.SetNaN();
        return code;
    }
    FixPt constant = MakeLike(wp, output);
    constant.LoadConstant(reciprocal, words);
    constant.Multiply(ln, output);
    return 0;
}
}  // namespace

int FixPt::Lg(FixPt& output) const {
    if (&output == this) {
        FixPt x(*this);
        return x.Lg(output);
    }
    return LogWithReciprocal(*this, output, FixPtConstants::Ln2Inv, 90);
}

int FixPt::Log(FixPt& output) const {
    if (&output == this) {
        FixPt x(*this);
        return x.Log(output);
    }
    return LogWithReciprocal(*this, output, FixPtConstants::Ln10Inv, 90);
}

// ---- Exponential ---------------------------------------------------------------------

ExpComputer::ExpComputer() : mLn10(45), mLn10Inv(45) {
    mLn10.LoadConstant(FixPtConstants::Ln10, 90);
    mLn10Inv.LoadConstant(FixPtConstants::Ln10Inv, 90);
}

int ExpComputer::ComputeExp(const FixPt& xIn, FixPt& output) {
    if (&xIn == &output) {
        FixPt x(xIn);
        return ComputeExp(x, output);
    }
    const FixPt& x = xIn;
    if (x.IsNaN()) {
        output.SetNaN();
        return 0;
    }
    if (!(FixPt(-5000, 16) < x)) {
        output = 0;
        return 0;
    }
    if (FixPt(5000, 16) < x) {
        output.SetNaN();
        return FixPt::kDomainError;
    }
    int code = 0;
    {
        Finisher finish(output);
        output = 1;
        mReduced = x;
        mReduced.mIsEmpty = false;
        mReduced.mNegative = false;
        output.SetPrecision(finish.Precision() + 4);
        const int w0 = output.GetPrecision();
        int k = 0;
        if (!x.IsZero()) {
            mLn10Inv.Multiply(mReduced, mTenPower);
            mTenPower.Round(0);
            k = static_cast<int>(mTenPower.AsLongLong());
            const int wp = std::clamp(w0 + k, FixPt::kMinPrecision, FixPt::kMaxPrecision);
            output.SetPrecision(wp);
            for (FixPt* n : {&mReduced, &mScratch, &mScratch2, &mTerm}) {
                n->SetExtraPrecision(output.GetExtraPrecision());
                n->SetPrecision(wp);
            }
            // The reduction needs ln 10 to the full working precision: held to 45 digits
            // only, results past about 45 significant digits would be wrong.
            mLn10.SetPrecision(wp + 6);
            mLn10.LoadConstant(FixPtConstants::Ln10, 90);
            mScratch = mReduced;
            mLn10.Multiply(FixPt(k, 16), mScratch2);
            mScratch.Subtract(mScratch2, mReduced);
            mReduced.SetPrecision(wp);
            mReduced.Trim();
            mTerm = mReduced;

            // e^r = 1 + r + r^2/2! + ...
            for (uint32_t i = 1;; ++i) {
                output += mTerm;
                mReduced.DivideTo(i + 1, mReduced.mUsed - 1, mScratch2);
                mScratch2.mNegative = mReduced.mNegative && !mScratch2.IsZero();
                mTerm *= mScratch2;
                if (mTerm.IsZero()) break;
            }
            output.Tidy();
            output.Mult10(k);
        }
        output.mLastParsingResults = FixPt::kParseValid;
        if (x.IsNegative()) {
            if (output.mUsed > FixPt::kMaxOperandWords) {
                // e^|x| of 10^801 or more: its reciprocal lies below every precision.
                output = 0;
            } else {
                mScratch.SetExtraPrecision(std::max(mScratch.GetExtraPrecision(), output.GetExtraPrecision()));
                mScratch.SetPrecision(std::max(mScratch.GetPrecision(), output.GetPrecision()));
                code = FixPt::kOne.Divide(output, mScratch);
                output = mScratch;
            }
        }
    }
    return code;
}

int FixPt::Exp(FixPt& output) const {
    ExpComputer computer;
    return computer.ComputeExp(*this, output);
}

// ---- Power ---------------------------------------------------------------------------

int FixPt::Power(const FixPt& y, FixPt& output) const {
    if (&output == this || &output == &y) {
        FixPt result(output);
        int code = Power(y, result);
        output = std::move(result);
        return code;
    }
    if (IsNaN() || y.IsNaN()) {
        output.SetNaN();
        return 0;
    }
    if (mUsed > kPowerMaxWords || y.mUsed > kPowerMaxWords) {
        output.SetNaN();
        return kDomainError;
    }
    Finisher finish(output);
    output.SetPrecision(finish.Precision() + 10);
    if (mNegative && !y.IsWholeNumber()) {
        output.SetNaN();
        return kDomainError;
    }
    if (IsZero() && y.IsNegative()) {
        // Zero to a negative power is a division by zero, whatever the exponent's fraction.
        output.SetNaN();
        return kDivideByZero;
    }
    output = 1;
    FixPt n(y), f;
    n.Split(f);
    int code = 0;
    if (!n.IsZero()) {
        // The integer power by repeated squaring. Every product is cut at the working
        // precision while its integer digits grow, so the working precision counts them:
        // the result's digits (at most 45 words' worth, past that it overflows) and the
        // exponent's on top of the output's. A base below 1 raised to a negative power is
        // inverted first: its positive power would fall below every digit kept.
        const bool negativePower = y.IsNegative();
        const bool invert = negativePower && !IsZero() && mUsed == 1 && Word(0) == 0;
        // The exponent's magnitude may pass the range of a double: an infinite count only
        // ever meets a positive digit count here.
        const double count = std::fabs(n.AsFloat());
        double resultDigits = 0;
        if (invert) {
            int zeros = 1;  // 1 / x has at most this many integer digits
            while (zeros <= mPrecision && GetDecimalDigit(-zeros) == 0) ++zeros;
            resultDigits = count * zeros + 1;
        } else if (!negativePower && DecimalDigitsLeftOfDecPt() > 0) {
            resultDigits = count * DecimalDigitsLeftOfDecPt();
        }
        const int kMostDigits = 9 * kPowerMaxWords + 9;
        const int extra = (resultDigits >= kMostDigits ? kMostDigits : static_cast<int>(resultDigits)) +
                          n.DecimalDigitsLeftOfDecPt();
        output.SetPrecision(finish.Precision() + 10 + extra);
        FixPt square = MakeLike(output.GetPrecision(), output);
        if (invert) {
            code = kOne.Divide(*this, square);
            if (code != 0) {
                output.SetNaN();
                return code;
            }
        } else {
            square = *this;
            square.mIsEmpty = false;
            square.SetPrecision(output.GetPrecision());
        }
        n.mNegative = false;
        FixPt accumulator(output);
        const FixPt two(2, 16);
        FixPt half(16);
        bool overflow = false;
        while (!n.IsZero()) {
            if (n.GetDigit(0) % 2 == 1) {
                accumulator.Multiply(square, output);
                accumulator = output;
                if (output.mUsed > kPowerMaxWords) {
                    overflow = true;
                    break;
                }
            }
            n.Divide(two, half);
            half.Floor(false);
            n = half;
            square *= square;
            if (!n.IsZero() && square.mUsed > kPowerMaxWords) {
                overflow = true;
                break;
            }
        }
        if (overflow) {
            // Too small a value for any digit when the power was to be inverted; too large
            // otherwise, the inverted base's included.
            if (negativePower && !invert) {
                output = 0;
                return 0;
            }
            output.SetNaN();
            return kDomainError;
        }
        if (negativePower && !invert) code = kOne.Divide(output, output);
    }
    if (code == 0 && !f.IsZero()) {
        FixPt r = MakeLike(output.GetPrecision(), output);
        if (!IsZero()) {
            FixPt ln = MakeLike(output.GetPrecision(), output);
            code = Ln(ln);
            if (code == 0) {
                ln *= f;
                ExpComputer computer;
                code = computer.ComputeExp(ln, r);
            }
        }
        output *= r;
    }
    return code;
}

int FixPt::FallFact(const FixPt& k, FixPt& output) const {
    if (&output == this || &output == &k) {
        FixPt result(output);
        int code = FallFact(k, result);
        output = std::move(result);
        return code;
    }
    if (IsNaN() || k.IsNaN()) {
        output.SetNaN();
        return 0;
    }
    // Past 45 integer words the first factor alone overflows: refused before the loop,
    // which would otherwise count down from it one by one.
    if (mNegative || k.mNegative || !IsWholeNumber() || !k.IsWholeNumber() || *this < k || mUsed > kPowerMaxWords) {
        output.SetNaN();
        return kDomainError;
    }
    output = 1;
    FixPt a(*this), b(k);
    while (kZero < b) {
        output *= a;
        if (output.IsNaN() || output.mUsed > kPowerMaxWords) {
            output.SetNaN();
            return kDomainError;
        }
        a -= 1;
        b -= 1;
    }
    return 0;
}

// ---- Pi and trigonometry -------------------------------------------------------------

void FixPt::Pi(FixPt& output) {
    output.Zero();
    output.LoadConstant(FixPtConstants::PiArray, 81);
    output.Round(output.mPrecision);
}

double FixPt::Mod2Pi() const {
    if (!(FixPt(1000, 16) < *this) && !(*this < FixPt(-1000, 16))) return AsFloat();
    FixPt twoPi = MakeLike(GetPrecision(), *this), pi = MakeLike(GetPrecision(), *this);
    pi.LoadConstant(FixPtConstants::PiArray, 81);
    pi.Round(pi.mPrecision);
    pi.Multiply(2u, twoPi);
    FixPt remainder = MakeLike(GetPrecision(), *this);
    Mod(twoPi, remainder);
    return remainder.AsFloat();
}

double FixPt::Sin() const { return std::sin(Mod2Pi()); }
double FixPt::Cos() const { return std::cos(Mod2Pi()); }
double FixPt::Tan() const { return std::tan(Mod2Pi()); }
double FixPt::ASin() const { return std::asin(AsFloat()); }
double FixPt::ACos() const { return std::acos(AsFloat()); }
double FixPt::ATan() const { return std::atan(AsFloat()); }

}  // namespace Quarn
