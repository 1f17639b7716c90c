#include "Support/Numbers/NumberAppenders.h"

#include <cstddef>

#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

void PushUnit(unistring& target, unsigned short unit) { target.push_back(unit); }
void PushUnit(Text& target, unsigned short unit) { target.Append(&unit, 1); }
void PushUnits(unistring& target, const unsigned short* units, size_t count) { target.append(units, count); }
void PushUnits(Text& target, const unsigned short* units, size_t count) { target.Append(units, count); }

// The units of one number, gathered and appended to the target in runs: a text's append
// costs far more per call than per unit.
template <typename Target>
class UnitRun {
public:
    explicit UnitRun(Target& target) : mTarget(target) {}
    UnitRun(const UnitRun&) = delete;
    UnitRun& operator=(const UnitRun&) = delete;
    ~UnitRun() { Flush(); }
    void Push(unsigned short unit) {
        if (mCount == kSize) Flush();
        mUnits[mCount++] = unit;
    }
    // Room for count units (at most kSize), written by the caller and then taken with Took
    // (as many or fewer).
    unsigned short* Room(size_t count) {
        if (mCount + count > kSize) Flush();
        return mUnits + mCount;
    }
    void Took(size_t count) { mCount += count; }
    void Flush() {
        if (mCount != 0) PushUnits(mTarget, mUnits, mCount);
        mCount = 0;
    }

private:
    static constexpr size_t kSize = 128;
    Target& mTarget;
    unsigned short mUnits[kSize];
    size_t mCount = 0;
};

// The decimal digits of 0 to 99, two by two.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The nine digits of a word's value below 10^9, leading zeros included.
void NineDigits(uint32_t word, unsigned short* out) {
    word %= 1000000000u;
    for (int d = 7; d >= 1; d -= 2) {
        const uint32_t pair = word % 100;
        word /= 100;
        out[d] = static_cast<unsigned short>(kDigitPairs[2 * pair]);
        out[d + 1] = static_cast<unsigned short>(kDigitPairs[2 * pair + 1]);
    }
    out[0] = static_cast<unsigned short>('0' + word);
}

// Appends digits first to count (at most nine) of a word's nine digits. From the first
// digit on, all nine are written in place and the run takes those asked for.
template <typename Target>
inline void PushDigits(UnitRun<Target>& run, uint32_t word, int first, int count) {
    unsigned short* room = run.Room(9);
    if (first == 0) {
        NineDigits(word, room);
        run.Took(static_cast<size_t>(count));
        return;
    }
    unsigned short digits[9];
    NineDigits(word, digits);
    for (int d = first; d < count; ++d) *room++ = digits[d];
    run.Took(static_cast<size_t>(count - first));
}

void PushUnit(UnitRun<unistring>& run, unsigned short unit) { run.Push(unit); }
void PushUnit(UnitRun<Text>& run, unsigned short unit) { run.Push(unit); }

// Whether the scientific form of x reads back as x: the mantissa must keep every digit
// within the largest precision, and the reader takes no more significant integer digits
// through an exponent than that either. A number beyond either is written in full.
bool ScientificReadsBack(const FixPt& x) {
    const int whole = x.DecimalDigitsLeftOfDecPt();
    if (whole <= 1) return true;  // the exponent is zero or negative: nothing moves left
    return whole <= FixPt::kMaxPrecision && whole - 1 + x.DecimalDigitsRightOfDecPt() <= FixPt::kMaxPrecision;
}

}  // namespace

template <typename Target>
DBNumberAppenders<Target>::DBNumberAppenders(const FixPt& x, int decimals) : FixPt(x), mDecimals(decimals) {
    if (GetExtraPrecision() > 0) RemoveExtraPrecision();
    if (decimals != 0) Round(decimals);
}

template <typename Target>
void DBNumberAppenders<Target>::AppendTo(Target& target, const International& intl, uint16_t flags) const {
    if (IsNaN()) {
        PushUnit(target, '?');
        return;
    }
    bool scientific = (flags & kNumTextScientific) != 0 ||
                      ((flags & (kNumTextIntegerOnly | kNumTextNoScientific)) == 0 && ShouldUseScientific() &&
                       ScientificReadsBack(*this));
    if (!scientific) {
        InternalAppendTo(*this, target, intl, flags);
        return;
    }
    FixPt mantissa(*this);
    int32_t exponent = 0;
    mantissa.ConvertToScientific(exponent);
    InternalAppendTo(mantissa, target, intl, static_cast<uint16_t>(flags | kNumTextForceFraction));
    PushUnit(target, 'e');
    InternalAppendTo(FixPt(static_cast<long long>(exponent), kMinPrecision), target, intl,
                     kNumTextPlusSign | kNumTextIntegerOnly);
}

template <typename Target>
void DBNumberAppenders<Target>::InternalAppendTo(const FixPt& x, Target& out, const International& intl,
                                                 uint16_t flags) const {
    UnitRun<Target> target(out);
    if (x.IsNegative()) PushUnit(target, '-');
    else if (flags & kNumTextPlusSign) PushUnit(target, '+');

    const int used = x.GetWholeUsed();
    if (used > 1 || x.GetDigit(0) != 0) {
        // The leading word without its leading zeros (one digit at least), then nine
        // digits a word.
        uint32_t lead = x.GetDigit(used - 1) % 1000000000u;
        int first = 8;
        for (uint32_t bound = 10; first > 0 && lead >= bound; bound *= 10) --first;
        PushDigits(target, lead, first, 9);
        for (int index = used - 2; index >= 0; --index) PushDigits(target, x.GetDigit(index), 0, 9);
    } else if (x.IsZero() || (flags & kNumTextLeadingZero)) {
        PushUnit(target, '0');
    }
    if (flags & kNumTextIntegerOnly) return;

    const unsigned short point = intl.GetDecimalPoint();
    if ((flags & kNumTextFixedDecimals) && mDecimals > 0) {
        PushUnit(target, point);
        // No digit past the largest precision can be non-zero; a larger count (from a
        // damaged format) would only grow the text without bound.
        const int count = mDecimals < kMaxPrecision ? mDecimals : kMaxPrecision;
        for (int position = 1; position <= count; ++position)
            PushUnit(target, static_cast<unsigned short>('0' + x.GetDecimalDigit(-position)));
        return;
    }
    // The fraction's words hold nine digits each (a word's digits are those of its value
    // below 10^9), the first word the nine after the point: the text ends at the last digit
    // that is not zero, found from the last word back.
    int last = 0;
    for (int k = x.GetFractUsed(); k >= 1 && last == 0; --k) {
        uint32_t word = x.GetDigit(-k) % 1000000000u;
        if (word == 0) continue;
        int zeros = 0;
        for (; word % 10 == 0; word /= 10) ++zeros;
        last = 9 * k - zeros;
    }
    if (last == 0) {
        if (flags & kNumTextForceFraction) {
            PushUnit(target, point);
            PushUnit(target, '0');
        }
        return;
    }
    PushUnit(target, point);
    for (int k = 1; 9 * (k - 1) < last; ++k) {
        const int count = last - 9 * (k - 1) < 9 ? last - 9 * (k - 1) : 9;
        PushDigits(target, x.GetDigit(-k), 0, count);
    }
}

template class DBNumberAppenders<unistring>;
template class DBNumberAppenders<Text>;

}  // namespace Quarn
