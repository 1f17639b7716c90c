// The number functions of the formula language: rounding and cutting, sign and absolute
// value, roots, exponentials and logarithms, trigonometry, pi, the random generator,
// factorials and combinations.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstdint>
#include <utility>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Sessions/DBEngineServices.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Random's generator: one state for the whole process, advanced by compare-and-swap so that
// evaluations on several threads never draw the same step twice or tear the state.
constexpr uint64_t kRandMultiplier = 314159265358979325ull;
constexpr uint64_t kRandIncrement = 823543ull;
std::atomic<uint64_t> sRandSeed{0};

void SeedFromEngine(uint64_t seed) { DBCalc::SetRandSeed(static_cast<long long>(seed)); }

// The engine seeds the generator once at start-up through its service hook.
const bool sRandSeedInstalled = [] {
    DBEngineServices::Seed64 none = nullptr;
    DBEngineServices::sSetRandSeed.compare_exchange_strong(none, &SeedFromEngine);
    return true;
}();

// Nothing to compute for an empty value or "?".
bool PassesThrough(const DBData& value) { return value.IsEmpty() || value.GetAsNumber().IsNaN(); }

// A fresh zero with the number's precision and guard digits.
FixPt ZeroLike(const FixPt& number) {
    FixPt zero(number.GetPrecision());
    if (number.GetExtraPrecision() != zero.GetExtraPrecision()) zero.SetExtraPrecision(number.GetExtraPrecision());
    return zero;
}

// The places of Round and Truncate: the whole part of the number, held to 32 bits (the
// rounding itself gives up past the digits a number can have). False for "?".
bool Places(const DBDataArg& operand, int32_t& places) {
    places = 0;
    const DBData& value = operand.Value();
    if (value.IsEmpty()) return true;
    const FixPt& number = value.GetAsNumber();
    if (number.IsNaN()) return false;
    if (number.IsEmpty()) return true;
    // The whole part is read from the integer words, without a copy: two words hold less
    // than 10^18, and a non-zero word above them puts the number beyond either bound.
    for (int i = 2; i < number.GetWholeUsed(); ++i) {
        if (number.GetDigit(i) != 0) {
            places = number.IsNegative() ? INT32_MIN : INT32_MAX;
            return true;
        }
    }
    places = static_cast<int32_t>(std::clamp<long long>(number.AsLongLong(), INT32_MIN, INT32_MAX));
    return true;
}

}  // namespace

void DBCalc::SetRandSeed(long long seed) {
    sRandSeed.store(static_cast<uint64_t>(seed) * kRandMultiplier + kRandIncrement, std::memory_order_relaxed);
}

double DBDataArg::NextRandom() {
    uint64_t state = sRandSeed.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        next = state * kRandMultiplier + kRandIncrement;
    } while (!sRandSeed.compare_exchange_weak(state, next, std::memory_order_relaxed));
    const uint32_t high = static_cast<uint32_t>(next >> 32) & 0x7FFFFFFFu;
    return static_cast<double>(high) * (1.0 / 2147483648.0);
}

// ---- Rounding and cutting ----------------------------------------------------------------
// Each works on the value's own number where it is: the move back sets it on itself.

DBError DBDataArg::Round(const DBDataArg& places) {
    if (PassesThrough(*mData)) return 0;
    int32_t n;
    if (!Places(places, n)) {
        SetToQuestion();
        return 0;
    }
    // Rounded where it is: the move back sets the value's own number on itself.
    FixPt& number = mData->NumberToChange();
    number.Round(n);
    StoreNumber(std::move(number));
    return 0;
}

DBError DBDataArg::Truncate(const DBDataArg& places) {
    if (PassesThrough(*mData)) return 0;
    int32_t n;
    if (!Places(places, n)) {
        SetToQuestion();
        return 0;
    }
    FixPt& number = mData->NumberToChange();
    number.RemoveExtraPrecision();
    number.Truncate(n);
    StoreNumber(std::move(number));
    return 0;
}

DBError DBDataArg::Int() {
    if (PassesThrough(*mData)) return 0;
    FixPt& number = mData->NumberToChange();
    number.RemoveExtraPrecision();
    number.Truncate(0);
    StoreNumber(std::move(number));
    return 0;
}

DBError DBDataArg::Floor() {
    if (PassesThrough(*mData)) return 0;
    FixPt& number = mData->NumberToChange();
    number.Floor(true);
    StoreNumber(std::move(number));
    return 0;
}

DBError DBDataArg::Ceiling() {
    if (PassesThrough(*mData)) return 0;
    FixPt& number = mData->NumberToChange();
    number.Ceiling(true);
    StoreNumber(std::move(number));
    return 0;
}

DBError DBDataArg::Sign() {
    if (PassesThrough(*mData)) return 0;
    StoreNumber(FixPt(mData->GetAsNumber().Sign(), FixPt::kMinPrecision));
    return 0;
}

DBError DBDataArg::Abs() {
    if (PassesThrough(*mData)) return 0;
    const DBDataType type = mData->GetDataType();
    if (type == kDBTime) {
        DateTime time = mData->GetAsTime();
        if (time.IsNegative()) {
            time.mHour = -time.mHour;
            time.mMinute = static_cast<int16_t>(-time.mMinute);
            time.mSec = static_cast<int16_t>(-time.mSec);
            time.mMicroSec = -time.mMicroSec;
        }
        StoreDateTime(time, kDBTime);
        return 0;
    }
    if (type == kDBTimeStamp) {
        const DateTime stamp = mData->GetAsTimeStamp();
        StoreDateTime(stamp, kDBTimeStamp);
        return 0;
    }
    // Adding zero reads the number as a plain one, whatever the text it came from.
    const FixPt& number = mData->GetAsNumber();
    FixPt result = ZeroLike(number);
    number.Add(FixPt::kZero, result);
    if (result.IsNegative()) result.Negate();
    StoreNumber(std::move(result));
    return 0;
}

// ---- Roots, exponentials and logarithms --------------------------------------------------


namespace {
// The square root by Newton's steps from the double's root, four digits beyond the output's,
// rounded half away from zero to the output's digits: within a unit of its last digit, as
// the power of one half is, in a fraction of the time. Domain errors, and roots too small for
// the double to start from, take the power.
int SquareRoot(const FixPt& x, FixPt& out) {
    const FixPt half(0.5, FixPt::kMinPrecision);
    if (x.IsNegative() || x.GetWholeUsed() > 45) return x.Power(half, out);
    if (x.IsZero()) {
        out.Zero();
        return 0;
    }
    // Worked four digits beyond the output's, with its guard digits.
    const int precision = out.GetPrecision(), guard = out.GetExtraPrecision();
    const auto working = [precision, guard] {
        FixPt n(precision + 4);
        if (guard != n.GetExtraPrecision()) n.SetExtraPrecision(guard);
        return n;
    };
    // The start: the double's root of the leading digits, scaled back by whole powers of
    // ten for numbers beyond the double's range.
    const int whole = x.DecimalDigitsLeftOfDecPt();
    const int shift = whole > 32 ? (whole - 16) / 2 : 0;
    FixPt scaled(x);
    if (shift > 0) scaled.Div10(2 * shift);
    const double root = std::sqrt(scaled.AsFloat());
    if (!std::isfinite(root) || root <= 0) return x.Power(half, out);
    FixPt y = working(), next = working(), quotient = working(), sum = working();
    const FixPt two(2, FixPt::kMinPrecision);
    y = root;
    y.Mult10(shift);
    // From the first step on the roots come down to the root from above, doubling their
    // good digits each time, until the working digits stop them.
    for (int step = 0; step < 64; ++step) {
        if (x.Divide(y, quotient) != 0) return x.Power(half, out);
        y.Add(quotient, sum);
        sum.Divide(two, next);
        if (step > 0 && !(next < y)) break;
        std::swap(y, next);
    }
    y.Round(precision + guard);
    y.SetPrecision(precision);  // the digits cut are zero after the rounding
    out = std::move(y);
    return 0;
}
}  // namespace

DBError DBDataArg::StoreComputed(int guard, int (*compute)(const FixPt&, FixPt&)) {
    if (PassesThrough(*mData)) return 0;
    const FixPt number(mData->GetAsNumber());
    FixPt out = ZeroLike(number);
    if (guard > 0) out.SetExtraPrecision(guard);
    const int code = compute(number, out);
    StoreNumber(std::move(out));
    return code;
}

DBError DBDataArg::Sqrt() {
    return StoreComputed(0, [](const FixPt& x, FixPt& o) { return SquareRoot(x, o); });
}

DBError DBDataArg::Exp() {
    return StoreComputed(4, [](const FixPt& x, FixPt& o) { return x.Exp(o); });
}

DBError DBDataArg::Ln() {
    return StoreComputed(3, [](const FixPt& x, FixPt& o) { return x.Ln(o); });
}

DBError DBDataArg::Log() {
    return StoreComputed(5, [](const FixPt& x, FixPt& o) { return x.Log(o); });
}

DBError DBDataArg::Lg() {
    return StoreComputed(4, [](const FixPt& x, FixPt& o) { return x.Lg(o); });
}

// ---- Trigonometry ------------------------------------------------------------------------

namespace {
// Computes in doubles at 16 digits and stores the double back at the argument's precision.
FixPt InDoubles(const FixPt& argument, double (FixPt::*function)() const) {
    FixPt number(argument);
    const int precision = number.GetPrecision();
    number.SetPrecision(FixPt::kMinPrecision);
    number = (number.*function)();
    number.SetPrecision(precision);
    return number;
}

constexpr int kArcOutOfRange = 1218;
}  // namespace

DBError DBDataArg::Sin() {
    if (PassesThrough(*mData)) return 0;
    StoreNumber(InDoubles(mData->GetAsNumber(), &FixPt::Sin));
    return 0;
}

DBError DBDataArg::Cos() {
    if (PassesThrough(*mData)) return 0;
    StoreNumber(InDoubles(mData->GetAsNumber(), &FixPt::Cos));
    return 0;
}

DBError DBDataArg::Tan() {
    if (PassesThrough(*mData)) return 0;
    StoreNumber(InDoubles(mData->GetAsNumber(), &FixPt::Tan));
    return 0;
}

DBError DBDataArg::ATan() {
    if (PassesThrough(*mData)) return 0;
    StoreNumber(InDoubles(mData->GetAsNumber(), &FixPt::ATan));
    return 0;
}

DBError DBDataArg::ASin() {
    if (mData->IsEmpty()) return 0;
    const FixPt& number = mData->GetAsNumber();
    const double x = number.AsFloat();
    if (number.IsNaN() || x < -1.0 || x > 1.0) return kArcOutOfRange;
    StoreNumber(InDoubles(number, &FixPt::ASin));
    return 0;
}

DBError DBDataArg::ACos() {
    if (mData->IsEmpty()) return 0;
    const FixPt& number = mData->GetAsNumber();
    const double x = number.AsFloat();
    if (number.IsNaN() || x < -1.0 || x > 1.0) return kArcOutOfRange;
    StoreNumber(InDoubles(number, &FixPt::ACos));
    return 0;
}

DBError DBDataArg::Degrees() {
    if (PassesThrough(*mData)) return 0;
    const FixPt number(mData->GetAsNumber());
    FixPt product = ZeroLike(number), pi = ZeroLike(number), out = ZeroLike(number);
    number.Multiply(FixPt(180, FixPt::kMinPrecision), product);
    FixPt::Pi(pi);
    const int code = product.Divide(pi, out);
    StoreNumber(std::move(out));
    return code;
}

DBError DBDataArg::Radians() {
    if (PassesThrough(*mData)) return 0;
    const FixPt number(mData->GetAsNumber());
    FixPt product = ZeroLike(number), pi = ZeroLike(number), out = ZeroLike(number);
    FixPt::Pi(pi);
    number.Multiply(pi, product);
    const int code = product.Divide(FixPt(180, FixPt::kMinPrecision), out);
    StoreNumber(std::move(out));
    return code;
}

// ---- Constants and Random ----------------------------------------------------------------

DBError DBDataArg::Pi() {
    FixPt pi(mData->GetAsNumber().GetPrecision());
    FixPt::Pi(pi);
    StoreNumber(std::move(pi));
    return 0;
}

DBError DBDataArg::Random() {
    FixPt number(mData->GetAsNumber().GetPrecision());
    number = NextRandom();
    StoreNumber(std::move(number));
    return 0;
}

DBError DBDataArg::Higher() {
    StoreNumber(FixPt(1, FixPt::kMinPrecision));
    return 0;
}

DBError DBDataArg::NextLower() {
    StoreNumber(FixPt(0, FixPt::kMinPrecision));
    return 0;
}

// ---- Factorials and combinations ---------------------------------------------------------

DBError DBDataArg::Factorial(DBCalcSolver&, const DBCalcList& args) {
    if (mData->IsEmpty()) {
        StoreNumber(FixPt(1, FixPt::kMinPrecision));
        return 0;
    }
    const FixPt n(mData->GetAsNumber());
    if (n.IsNaN()) return 0;
    FixPt k(n);
    if (args.size() > 1) {
        // A missing second operand counts as an empty one.
        const DBDataArg* second = args[1] ? args[1]->AsDataArg() : nullptr;
        if (!second || second->Value().IsEmpty()) {
            StoreNumber(FixPt(1, FixPt::kMinPrecision));
            return 0;
        }
        k = second->Value().GetAsNumber();
    }
    FixPt out(FixPt::kMinPrecision);
    const int code = n.FallFact(k, out);
    StoreNumber(std::move(out));
    return code;
}

DBError DBDataArg::Combination(const DBDataArg& kOperand) {
    if (PassesThrough(*mData)) return 0;
    if (kOperand.Value().IsEmpty()) {
        StoreEmptyText();
        return 0;
    }
    const FixPt n(mData->GetAsNumber());
    FixPt k(kOperand.Value().GetAsNumber());
    if (n < k) {
        SetToQuestion();
        return FixPt::kDomainError;
    }
    // n choose k is n choose n - k: the smaller count of factors keeps the falling
    // factorial within the number's bound wherever the answer itself allows.
    FixPt rest(FixPt::kMinPrecision);
    n.Subtract(k, rest);
    if (rest < k) k = rest;
    FixPt a(FixPt::kMinPrecision), b(FixPt::kMinPrecision);
    int code = n.FallFact(k, a);
    if (code == 0) code = k.FallFact(k, b);
    if (code != 0) {
        SetToQuestion();
        return code;
    }
    FixPt out(FixPt::kMinPrecision);
    code = a.Divide(b, out);
    StoreNumber(std::move(out));
    return code;
}

// ---- Result forms shared with the date functions -----------------------------------------

void DBDataArg::StoreEmptyText() { mData->SetAsText(unistring(), mData->GetLocale(), kDBText); }

void DBDataArg::StoreDateTime(const DateTime& value, DBDataType type) {
    mData->SetDateTime(value, type, type);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kDateTimeOp);
}

}  // namespace Quarn
