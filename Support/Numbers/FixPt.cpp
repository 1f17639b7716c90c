/*
 * Builds, copies, compares, converts and stores decimal numbers whose base-10^9 words lie around a
 * pointer to word 0, integer words above it and fraction words below. The value constructors go
 * through Initialize, which sizes the words from the precision and clears them, and the
 * assignments then fill them by SetDigit or SetDigits. Words outside the used ones are kept zero,
 * so Expand can uncover them and inline numbers can be copied as a block; Assign and SetFractUsed
 * clear what they drop for this reason. Not-a-number and empty are flags that Zero resets, so they
 * are set after the words. Reading and skipping the stored form share one header check and one
 * word limit, which keeps them in step.
 */
#include "Support/Numbers/FixPt.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

// Entry d is 10^d. Dividing a word by entry d drops its d lowest digits, and multiplying a short
// group of digits by entry 9 - n left-aligns n digits in a fraction word.
const uint32_t FixPt::sPower10[10] = {1u,      10u,      100u,      1000u,      10000u,
                                      100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

namespace {
// Out-of-range precisions are pulled to the nearest bound, not refused: 5 becomes 16 and 1000
// becomes 800.
int ClampPrecision(int precision) {
    return std::clamp(precision, FixPt::kMinPrecision, FixPt::kMaxPrecision);
}

FixPt MakeNaN() {
    FixPt n(16);
    n.SetNaN();
    return n;
}
}  // namespace

// These three are built by running constructors at startup, so a static object of another source
// file must not count on them in its own initializer.
const FixPt FixPt::kNaN = MakeNaN();
const FixPt FixPt::kZero(0, 16);
const FixPt FixPt::kOne(1, 16);

// ---- Making and clearing -------------------------------------------------------------

FixPt::FixPt() {
    Initialize(kMinPrecision);
    // Set last, because Initialize ends in Zero, which clears the flag.
    mIsEmpty = true;
}

FixPt::FixPt(int precision) { Initialize(precision); }

// The assignment changes the words and the sign but not the precision that Initialize has just
// set; the other integer constructors work the same way.
FixPt::FixPt(int value, int precision) {
    Initialize(precision);
    *this = value;
}

FixPt::FixPt(long value, int precision) {
    Initialize(precision);
    *this = value;
}

FixPt::FixPt(long long value, int precision) {
    Initialize(precision);
    *this = value;
}

// The assignment may raise the precision asked for here, when the double's text has more fraction
// digits.
FixPt::FixPt(double value, int precision) {
    Initialize(precision);
    *this = value;
}

FixPt::FixPt(Coord value, int precision) {
    Initialize(precision);
    *this = static_cast<double>(value.mValue);
}

void FixPt::CopyConstruct(const FixPt& other) {
    Initialize(other.GetPrecision());
    Assign(other);
}

// Takes over the heap array when there is one and copies the inline words otherwise. The zero
// pointer must be aimed again in the second case, since the source's points into the source object
// itself.
void FixPt::MoveHeap(FixPt& other) noexcept {
    mPrecision = other.mPrecision;
    mExtraPrecision = other.mExtraPrecision;
    mFractSize = other.mFractSize;
    mFractUsed = other.mFractUsed;
    mWholeSize = other.mWholeSize;
    mUsed = other.mUsed;
    mNegative = other.mNegative;
    if (other.mHeap) {
        mHeap = std::move(other.mHeap);
        mZeroWord = other.mZeroWord;
    } else {
        mHeap.reset();
        std::memcpy(mInline, other.mInline, sizeof mInline);
        mZeroWord = mInline + kInlineFract;
    }
    mIsEmpty = other.mIsEmpty;
    mLastParsingResults = other.mLastParsingResults;
    // The source gets its inline shape back before Initialize runs. Initialize then finds the
    // sizes it wants, allocates nothing and only clears the words, which a noexcept move depends
    // on.
    other.mZeroWord = other.mInline + kInlineFract;
    other.mFractSize = kInlineFract;
    other.mWholeSize = kInlineWhole;
    other.mFractUsed = 0;
    other.Initialize(kMinPrecision);
}

// Moves the words to an array of the new capacities with word 0 at its new place. The counts in
// use are left alone, so a caller that shrinks the array must lower them itself.
void FixPt::Reallocate(int fractSize, int wholeSize) {
    uint32_t* words;
    std::unique_ptr<uint32_t[]> heap;
    if (fractSize == kInlineFract && wholeSize == kInlineWhole) {
        words = nullptr;
    } else {
        heap.reset(new uint32_t[static_cast<size_t>(fractSize + wholeSize)]());
        words = heap.get();
    }
    // Words going back inline are gathered here first, because the old ones may lie in the heap
    // array about to be released or in mInline at other positions.
    uint32_t kept[kInlineFract + kInlineWhole] = {};
    uint32_t* zero = words ? words + fractSize : kept + kInlineFract;
    const int fractKeep = std::min<int>(fractSize, mFractSize), wholeKeep = std::min<int>(wholeSize, mWholeSize);
    // Both ends are cut to the smaller capacity, so shrinking loses the lowest fraction words and
    // the highest integer words. The old array is still alive here and is released only below.
    std::copy(mZeroWord - fractKeep, mZeroWord + wholeKeep, zero - fractKeep);
    if (words) {
        mHeap = std::move(heap);
        mZeroWord = zero;
    } else {
        std::memcpy(mInline, kept, sizeof mInline);
        mHeap.reset();
        mZeroWord = mInline + kInlineFract;
    }
    mFractSize = static_cast<uint16_t>(fractSize);
    mWholeSize = static_cast<uint16_t>(wholeSize);
}

// Sizes the number for a precision and makes it zero. Precision 25 gives 27 digits with the guard,
// (27 + 8) / 9 = 3 fraction words, which fit inline; precision 26 gives 28 digits and 4 words, so
// a heap array with room for 5 is made.
void FixPt::Initialize(int precision) {
    precision = ClampPrecision(precision);
    mExtraPrecision = kDefaultExtraPrecision;
    mPrecision = static_cast<int16_t>(precision + mExtraPrecision);
    mFractUsed = static_cast<int16_t>((mPrecision + 8) / 9);
    const int fractSize = mFractUsed <= kInlineFract ? kInlineFract : mFractUsed + 1;
    // An array that already has the right shape is kept, so initializing again at the same
    // precision allocates nothing.
    if (fractSize != mFractSize || mWholeSize != kInlineWhole) {
        mHeap.reset();
        mZeroWord = mInline + kInlineFract;
        mFractSize = kInlineFract;
        mWholeSize = kInlineWhole;
        if (fractSize != kInlineFract) Reallocate(fractSize, kInlineWhole);
    }
    mUsed = 1;
    Zero();
}

// Clears the whole capacity, not just the words in use, and leaves the precision and the fraction
// count as they are.
void FixPt::Zero() {
    // The inline words are cleared as one block of known size.
    if (mZeroWord == mInline + kInlineFract && mFractSize == kInlineFract && mWholeSize == kInlineWhole)
        std::memset(mInline, 0, sizeof mInline);
    else
        std::fill(mZeroWord - mFractSize, mZeroWord + mWholeSize, 0u);
    // Zero still uses one integer word. The count stays at least 1 here, so a stored negative
    // fraction has a count whose sign can be flipped.
    mUsed = 1;
    mNegative = false;
    mIsEmpty = false;
    mLastParsingResults = kParseValid;
}

// The words are cleared as well, so no digits of a failed result remain. The mark comes after
// Zero, which would set it back to valid.
void FixPt::SetNaN() {
    Zero();
    mLastParsingResults = kParseNaN;
}

bool FixPt::Expand(int index) {
    if (index < mWholeSize) return true;
    if (index >= kMaxWholeWords) return false;
    // Doubling keeps the number of reallocations low when words are added one at a time: from 2
    // words, index 2 asks for 4, and index 9 asks for 10. The new words are zero and mUsed does
    // not move.
    int newSize = std::min(std::max(2 * static_cast<int>(mWholeSize), index + 1), int(kMaxWholeWords));
    Reallocate(mFractSize, newSize);
    return true;
}

// ---- Words and digits ----------------------------------------------------------------

void FixPt::SetDigitBeyond(int index, uint32_t value) {
    // A number that outgrows its integer words is not-a-number, never a wrapped count.
    if (!Expand(index)) {
        // A zero at an index out of reach changes no value, so it is dropped.
        if (value != 0) SetNaN();
        return;
    }
    // Only a nonzero word extends the count, so that the top word in use is not a leading zero.
    // Setting words 0, 0, 1 from the bottom up leaves the count at 1 until the third makes it 3;
    // the word passed over is already zero.
    if (value != 0) mUsed = static_cast<int16_t>(index + 1);
    Word(index) = value;
}

// Position 0 is the units digit and -1 the first decimal. For -11, k is 11, the word is -(10 / 9)
// - 1 = -2, and dividing by 10^(8 - 10 % 9) = 10^7 brings down that word's second digit.
int FixPt::GetDecimalDigit(int position) const {
    if (position >= 0) return static_cast<int>((GetDigit(position / 9) / sPower10[position % 9]) % 10);
    int k = -position;
    uint32_t word = GetDigit(-((k - 1) / 9) - 1);
    return static_cast<int>((word / sPower10[8 - (k - 1) % 9]) % 10);
}

namespace {
// Gives 0 for a zero word, so a number below one has no digits left of its point.
int DigitCount(uint32_t word) {
    int n = 0;
    while (word != 0) {
        word /= 10;
        ++n;
    }
    return n;
}
}  // namespace

int FixPt::DecimalDigitsLeftOfDecPt() const {
    if (IsNaN()) return 0;
    return 9 * (mUsed - 1) + DigitCount(Word(mUsed - 1));
}

int FixPt::DecimalDigitsRightOfDecPt() const {
    if (IsNaN() || mIsEmpty) return 0;
    // Searches from the lowest word up for the last nonzero digit. With word -2 equal to
    // 500000000, the count starts at 18 and loses 8 trailing zeros, giving 10.
    for (int k = mFractUsed; k >= 1; --k) {
        uint32_t word = Word(-k);
        if (word == 0) continue;
        int digits = 9 * k;
        while (word % 10 == 0) {
            word /= 10;
            --digits;
        }
        // Nonzero guard digits can lie beyond the precision, and they are not counted.
        return std::min(digits, GetPrecision());
    }
    return 0;
}

// Looks only at digits inside the precision with its guard. At 20 such digits there are 3 words,
// or 27 digits, so the last word is divided by 10^7 and only its top 2 digits count.
bool FixPt::FractionIsZeroWithinPrecision() const {
    for (int k = 1; k <= mFractUsed; ++k) {
        uint32_t word = Word(-k);
        if (k == mFractUsed && 9 * k > mPrecision) {
            int cut = std::min(9, 9 * k - mPrecision);
            word = cut >= 9 ? 0 : word / sPower10[cut];
        }
        if (word != 0) return false;
    }
    return true;
}

bool FixPt::IsZero() const {
    // The words of a not-a-number are cleared, so without this test it would pass for zero.
    if (IsNaN()) return false;
    for (int i = 0; i < mUsed; ++i)
        if (Word(i) != 0) return false;
    return FractionIsZeroWithinPrecision();
}

int FixPt::Sign() const {
    // The sign alone decides, which relies on zero never being left marked negative; SetDigits and
    // Negate both take care of that.
    if (mNegative) return -1;
    return IsZero() ? 0 : 1;
}

// Unlike FractionIsZeroWithinPrecision, this also sees digits past the precision in the last word,
// so IsWholeNumber is the stricter test.
bool FixPt::AnyFractionWord() const {
    for (int k = 1; k <= mFractUsed; ++k)
        if (Word(-k) != 0) return true;
    return false;
}

bool FixPt::IsWholeNumber() const { return !AnyFractionWord(); }

// ---- Conversions ---------------------------------------------------------------------

double FixPt::AsFloat() const {
    if (IsNaN()) return 0.0;
    double value = 0.0;
    // Zero words below the lowest nonzero one leave the value at zero: they are passed
    // over, and with them their divisions.
    int k = mFractUsed;
    while (k >= 1 && Word(-k) == 0) --k;
    // Works from the lowest word up, so that small parts are added together before larger ones:
    // 500000000 in word -1 becomes 0.5 before word 0 is added.
    for (; k >= 1; --k) value = (value + Word(-k)) / 1e9;
    double power = 1.0;
    for (int i = 0; i < mUsed; ++i) {
        value += Word(i) * power;
        power *= 1e9;
    }
    return mNegative ? -value : value;
}

Coord FixPt::AsCoord() const { return Coord(static_cast<float>(AsFloat())); }

FixPt& FixPt::operator=(long value) {
    Zero();
    // The magnitude is formed in unsigned arithmetic, because negating the smallest long would
    // overflow.
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    *this = magnitude;
    // The unsigned assignment goes through Zero and clears the sign, so the sign is set after it.
    mNegative = value < 0;
    return *this;
}

FixPt& FixPt::operator=(int value) { return *this = static_cast<long>(value); }
FixPt& FixPt::operator=(unsigned value) { return *this = static_cast<unsigned long long>(value); }
FixPt& FixPt::operator=(unsigned long value) { return *this = static_cast<unsigned long long>(value); }
FixPt& FixPt::operator=(long long value) { return *this = static_cast<long>(value); }

FixPt& FixPt::operator=(unsigned long long value) {
    Zero();
    int index = 0;
    // Splits off nine digits at a time, lowest first: 5000000001 gives word 0 = 1 and word 1 = 5.
    // The largest value needs three words, which SetDigit makes room for.
    do {
        SetDigit(index++, static_cast<uint32_t>(value % kBase));
        value /= kBase;
    } while (value != 0);
    return *this;
}

// Packs two runs of digits into words. Integer digits are grouped from the point leftwards, so the
// top word may be short, while fraction digits are grouped from the point rightwards, so the last
// word may be.
template <class Whole, class Fract>
void FixPt::SetDigits(bool negative, size_t wholeCount, Whole whole, size_t fractCount, Fract fract) {
    // The precision is raised to hold the fraction's digits, up to the maximum, and is never
    // lowered here.
    if (GetPrecision() < static_cast<int>(fractCount)) {
        int precision = ClampPrecision(static_cast<int>(std::min<size_t>(fractCount, kMaxPrecision)));
        mPrecision = static_cast<int16_t>(precision + mExtraPrecision);
        SetFractUsed(static_cast<short>((mPrecision + 8) / 9));
    }
    Zero();
    size_t first = 0;
    while (first < wholeCount && whole(first) == 0) ++first;
    size_t count = wholeCount - first;
    if (count != 0) {
        // Tested on the digit count before the conversion to int, with leading zeros already left
        // out, so only digits that matter can make the number too long.
        if ((count - 1) / 9 >= size_t(kMaxWholeWords)) {
            SetNaN();
            return;
        }
        int index = static_cast<int>((count - 1) / 9);
        // Makes room for the top word at once. The words are then set from the top down, and the
        // first one, which is nonzero, puts mUsed at its final value.
        Expand(index);
        size_t pos = first;
        // The top word takes what is left over: the 11 digits 12345678901 become the words 12 and
        // 345678901.
        size_t inWord = count % 9 == 0 ? 9 : count % 9;
        for (; index >= 0; --index) {
            uint32_t word = 0;
            for (size_t d = 0; d < inWord; ++d) word = word * 10 + whole(pos++);
            SetDigit(index, word);
            inWord = 9;
        }
    }
    for (size_t d = 0; d < fractCount; d += 9) {
        int index = -static_cast<int>(d / 9) - 1;
        // Digits below the last fraction word in use are dropped without rounding.
        if (index < -mFractUsed) break;
        // A word's digits, the missing ones past the last digit zeros.
        const size_t inWord = std::min<size_t>(9, fractCount - d);
        uint32_t word = 0;
        for (size_t k = 0; k < inWord; ++k) word = word * 10 + fract(d + k);
        // A short last group is shifted to the left end of its word, so the fraction 25 is stored
        // as 250000000.
        Word(index) = word * sPower10[9 - inWord];
    }
    mNegative = negative;
    DropTopZeros();
    // Text such as -0 must not leave a negative zero, since the comparisons decide on differing
    // signs before they look at any word.
    if (IsZero()) mNegative = false;
    Trim();
}

void FixPt::Set(bool negative, const std::vector<uint8_t>& wholeDigits, const std::vector<uint8_t>& fractDigits) {
    SetDigits(
        negative, wholeDigits.size(), [&](size_t i) { return uint32_t(wholeDigits[i]); }, fractDigits.size(),
        [&](size_t i) { return uint32_t(fractDigits[i]); });
}

void FixPt::SetDecimalUnits(bool negative, const unsigned short* whole, size_t wholeCount,
                            const unsigned short* fract, size_t fractCount) {
    // The usual stored number, of one integer word and at most one fraction word within the
    // precision, in words held inline: its words made at once, as SetDigits makes them.
    while (wholeCount > 1 && whole[0] == '0') ++whole, --wholeCount;
    // Nine digits are the most that stay below kBase in one word. The shape tests matter because
    // SetInlineWords writes to mInline without checking capacity, and a number whose fraction
    // words were all cut off has no word -1 in use.
    if (wholeCount <= 9 && fractCount <= 9 && static_cast<int>(fractCount) <= GetPrecision() &&
        (fractCount == 0 || mFractUsed >= 1) && !mHeap && mFractSize == kInlineFract && mWholeSize == kInlineWhole) {
        uint32_t wholeWord = 0, fractWord = 0;
        for (size_t i = 0; i < wholeCount; ++i) wholeWord = wholeWord * 10 + uint32_t(whole[i] - '0');
        for (size_t i = 0; i < fractCount; ++i) fractWord = fractWord * 10 + uint32_t(fract[i] - '0');
        SetInlineWords(negative, wholeWord, fractWord, fractCount);
        return;
    }
    SetDigits(
        negative, wholeCount, [whole](size_t i) { return uint32_t(whole[i] - '0'); }, fractCount,
        [fract](size_t i) { return uint32_t(fract[i] - '0'); });
}

// The double's text with 20 significant digits (std::to_chars: no locale), read back with
// the rules of number text: sign, digits, decimal point, exponent. Texts without digits
// (infinities, not-a-number) give zero with kParseNoNumber.
FixPt& FixPt::operator=(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 20);
    const char* p = buffer;
    // A failed conversion is treated as an empty text, which ends in the no-digits case below.
    const char* end = result.ec == std::errc() ? result.ptr : buffer;
    bool negative = false;
    std::vector<uint8_t> whole, fract;
    whole.reserve(24);
    fract.reserve(24);
    if (p != end && *p == '-') {
        negative = true;
        ++p;
    }
    bool inFraction = false;
    for (; p != end && *p != 'e'; ++p) {
        if (*p == '.') inFraction = true;
        else if (*p >= '0' && *p <= '9') (inFraction ? fract : whole).push_back(static_cast<uint8_t>(*p - '0'));
    }
    int exponent = 0;
    bool exponentNegative = false;
    if (p != end && *p == 'e') {
        ++p;
        if (p != end && (*p == '-' || *p == '+')) exponentNegative = *p++ == '-';
        for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
    }
    // Reached for infinities and not-a-number, whose texts hold letters only. The result is zero
    // with its own code, so IsNaN is false for it.
    if (whole.empty() && fract.empty()) {
        Zero();
        mLastParsingResults = kParseNoNumber;
        return *this;
    }
    // Bounds the loop below, which moves the point one place per turn.
    if (exponent >= 800) {
        Zero();
        mLastParsingResults = kParseNaN;
        return *this;
    }
    // Applies the exponent by passing digits across the point, with zeros where they run out:
    // 1.5e-05 goes from 1 and 5 to an empty integer part and the fraction 000015.
    for (int i = 0; i < exponent; ++i) {
        if (!exponentNegative) {
            if (fract.empty()) whole.push_back(0);
            else {
                whole.push_back(fract.front());
                fract.erase(fract.begin());
            }
        } else {
            if (whole.empty()) fract.insert(fract.begin(), 0);
            else {
                fract.insert(fract.begin(), whole.back());
                whole.pop_back();
            }
        }
    }
    // Set may raise the precision: 0.1 reads as 0.10000000000000000555, whose 20 fraction digits
    // lift a number of precision 16 to 20.
    Set(negative, whole, fract);
    mLastParsingResults = kParseValid;
    return *this;
}

// ---- Copying and precision -----------------------------------------------------------

void FixPt::Assign(const FixPt& other) {
    // Assignment replaces the target's precision and guard along with its value; the target's own
    // precision is not kept.
    mExtraPrecision = other.mExtraPrecision;
    mPrecision = other.mPrecision;
    SetFractUsed(static_cast<short>((mPrecision + 8) / 9));
    if (other.mIsEmpty) {
        Zero();
    } else {
        Expand(other.mUsed - 1);
        // Integer words above the new count are cleared, so that a later growth does not bring old
        // digits back.
        if (other.mUsed < mUsed) std::fill(mZeroWord + other.mUsed, mZeroWord + mUsed, 0u);
        // The source may use fewer fraction words than its precision asks for. Only the shared
        // ones are copied, together with the integer words as one block, and the rest are cleared.
        int n = std::min(mFractUsed, other.mFractUsed);
        std::copy(other.mZeroWord - n, other.mZeroWord + other.mUsed, mZeroWord - n);
        if (n < mFractUsed) std::fill(mZeroWord - mFractUsed, mZeroWord - n, 0u);
        mUsed = other.mUsed;
        mNegative = other.mNegative;
    }
    mIsEmpty = other.mIsEmpty;
    mLastParsingResults = other.mLastParsingResults;
}

// Keeps the guard and cuts whole words without rounding, so digits past a lowered precision can
// remain in the last word kept.
void FixPt::SetPrecision(int precision) {
    mPrecision = static_cast<int16_t>(ClampPrecision(precision) + mExtraPrecision);
    SetFractUsed(static_cast<short>((mPrecision + 8) / 9));
}

void FixPt::SetPrecision(const FixPt& other) {
    SetPrecision(other.GetPrecision());
    // A source without guard digits leaves this number's own guard as it was.
    if (other.mExtraPrecision > 0) SetExtraPrecision(other.mExtraPrecision);
}

void FixPt::ChangeExtraPrecision(int guard) {
    if (guard <= 0) return;
    // Read before the guard changes, because GetPrecision is the total less the guard.
    int precision = GetPrecision();
    mExtraPrecision = static_cast<int16_t>(guard);
    mPrecision = static_cast<int16_t>(precision + guard);
    SetFractUsed(static_cast<short>((mPrecision + 8) / 9));
}

// Changes the fraction words in use without giving back capacity. When it must grow, it takes two
// spare words so that small further raises need no new array.
void FixPt::SetFractUsed(short count) {
    if (count > mFractSize) Reallocate(count + 2, mWholeSize);
    if (count > mFractUsed) std::fill(mZeroWord - count, mZeroWord - mFractUsed, 0u);
    else if (count < mFractUsed) std::fill(mZeroWord - mFractUsed, mZeroWord - std::max<int>(count, 0), 0u);  // keeps unused words zero
    mFractUsed = count;
}

// As SetFractUsed, but with a capacity of just the count asked for, or the inline three if that is
// more. A heap number returns inline only when its integer capacity is also the inline one.
void FixPt::SetFractUsedExact(short count) {
    if (count == mFractUsed) return;
    int newSize = std::max<int>(count, kInlineFract);
    if (count < mFractUsed) std::fill(mZeroWord - mFractUsed, mZeroWord - std::max<int>(count, 0), 0u);
    if (newSize != mFractSize) Reallocate(newSize, mWholeSize);
    if (count > mFractUsed) std::fill(mZeroWord - count, mZeroWord - mFractUsed, 0u);
    mFractUsed = count;
}

// ---- Comparisons ---------------------------------------------------------------------

int FixPt::CompareMagnitude(const FixPt& b) const {
    int top = std::max(mUsed, b.mUsed) - 1;
    int bottom = -std::max(mFractUsed, b.mFractUsed);
    for (int i = top; i >= bottom; --i) {
        uint32_t x = GetDigit(i), y = b.GetDigit(i);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool FixPt::operator<(const FixPt& other) const {
    if (this == &other || IsNaN() || other.IsNaN()) return false;
    if (mNegative != other.mNegative) return mNegative;
    int c = CompareMagnitude(other);
    // Between two negative numbers the larger magnitude is the smaller value.
    return mNegative ? c > 0 : c < 0;
}

bool FixPt::operator==(const FixPt& other) const {
    if (this == &other) return true;
    // Two not-a-numbers are equal to each other, unlike the floating-point rule.
    if (IsNaN() || other.IsNaN()) return IsNaN() && other.IsNaN();
    if (mNegative != other.mNegative) return false;
    return CompareMagnitude(other) == 0;
}

bool FixPt::operator<(int value) const {
    if (IsNaN() || mIsEmpty) return false;
    if (value == 0) return mNegative;
    // The precision of the temporary does not affect the result, as an integer has no fraction
    // words to lose.
    return *this < FixPt(value, 16);
}

bool FixPt::operator==(int value) const {
    if (IsNaN() || mIsEmpty) return false;
    // This ignores digits past the precision and guard, while comparing with a FixPt zero counts
    // every word in use.
    if (value == 0) return IsZero();
    return *this == FixPt(value, 16);
}

// ---- Stored form ---------------------------------------------------------------------

namespace {
// Appends to the caller's vector, which must outlive the sink.
class VectorSink : public FixPt::ByteSink {
public:
    explicit VectorSink(std::vector<uint8_t>& out) : mOut(out) {}
    void PutByte(uint8_t byte) override { mOut.push_back(byte); }

private:
    std::vector<uint8_t>& mOut;
};

class BufferSource final : public FixPt::ByteSource {
public:
    BufferSource(const uint8_t* data, size_t size, size_t offset) : mData(data), mSize(size), mOffset(offset) {}
    bool GetByte(uint8_t& byte) override {
        // Also covers a starting offset beyond the end of the data. The offset stays put on
        // failure.
        if (mOffset >= mSize) return false;
        byte = mData[mOffset++];
        return true;
    }
    size_t Offset() const { return mOffset; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mOffset;
};

// The single-byte get of the stream underneath a swap stream.
class StreamSource final : public FixPt::ByteSource {
public:
    explicit StreamSource(std::istream& in) : mIn(in) {}
    // Straight from the buffer, as get() would but without its per-call sentry: a number
    // is read a byte at a time.
    bool GetByte(uint8_t& byte) override {
        std::streambuf* buffer = mIn.rdbuf();
        if (!mIn.good() || !buffer) {
            mIn.setstate(std::ios_base::failbit);
            return false;
        }
        // The result is kept as an int so that byte 255 can be told from the end of the stream.
        const int c = buffer->sbumpc();
        if (c == std::istream::traits_type::eof()) {
            mIn.setstate(std::ios_base::eofbit | std::ios_base::failbit);
            return false;
        }
        byte = static_cast<uint8_t>(c);
        return true;
    }

private:
    std::istream& mIn;
};

// The readers below take the source's own type, so that a known source's byte reads are
// made in line; ByteSource itself reads through its virtual GetByte.
template <class Source>
bool Get16(Source& in, int& value) {
    uint8_t hi, lo;
    if (!in.GetByte(hi) || !in.GetByte(lo)) return false;
    // The high byte comes first, and the cast through int16_t restores the sign: FF FE reads as
    // -2.
    value = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
    return true;
}

template <class Source>
bool Get32(Source& in, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte;
        if (!in.GetByte(byte)) return false;
        value = value << 8 | byte;
    }
    return true;
}

void Put16(FixPt::ByteSink& out, int value) {
    // The conversion wraps modulo 2^16, so -2 is written as FF FE, which Get16 turns back.
    auto v = static_cast<uint16_t>(value);
    out.PutByte(static_cast<uint8_t>(v >> 8));
    out.PutByte(static_cast<uint8_t>(v));
}

void Put32(FixPt::ByteSink& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.PutByte(static_cast<uint8_t>(v >> shift));
}

// Fraction words of a stored number of the given precision: written with two guard digits.
int StoredFractWords(int precision) { return (precision + FixPt::kDefaultExtraPrecision + 8) / 9; }
}  // namespace

// For example, -0.5 at precision 16 takes 17 bytes: marker 2, count -1, precision 16, then the
// words 0, 500000000 and 0.
void FixPt::WriteAsPolish(ByteSink& out) const {
    if (mIsEmpty) {
        out.PutByte(0);
        return;
    }
    if (IsNaN()) {
        out.PutByte(1);
        return;
    }
    // Written with exactly two guard digits, so that every reader takes the same word count.
    const FixPt* source = this;
    FixPt normalised;
    // A number already in the stored shape is written directly; any other is reshaped in a copy,
    // so this one is not changed.
    if (mExtraPrecision != kDefaultExtraPrecision || mFractUsed != StoredFractWords(GetPrecision())) {
        normalised = *this;
        int precision = normalised.GetPrecision();
        normalised.mExtraPrecision = kDefaultExtraPrecision;
        normalised.mPrecision = static_cast<int16_t>(precision + kDefaultExtraPrecision);
        normalised.SetFractUsed(static_cast<short>(StoredFractWords(precision)));
        normalised.Trim();
        source = &normalised;
    }
    out.PutByte(2);
    // The sign travels in the count, which works for numbers below one because they still use one
    // integer word.
    Put16(out, source->mNegative ? -source->mUsed : source->mUsed);
    Put16(out, source->GetPrecision());
    for (int i = source->mUsed - 1; i >= 0; --i) Put32(out, source->Word(i));
    for (int k = 1; k <= source->mFractUsed; ++k) Put32(out, source->Word(-k));
}

void FixPt::WriteAsPolish(std::vector<uint8_t>& out) const {
    VectorSink sink(out);
    WriteAsPolish(sink);
}

namespace {
// The header of a stored value, after its marker: the integer-word count (its sign is the
// number's) and the precision, both made positive, the precision clamped. False when the
// bytes run out or the count is beyond what a number may hold.
template <class Source>
bool GetValueHeader(Source& in, int& count, bool& negative, int& precision) {
    if (!Get16(in, count) || !Get16(in, precision)) return false;
    negative = count < 0;
    // A count of -32768 becomes 32768, which is over the limit and is refused below.
    count = std::abs(count);
    precision = std::clamp(std::abs(precision), FixPt::kMinPrecision, FixPt::kMaxPrecision);
    return count <= FixPt::kMaxWholeWords;
}

// What ReadAsPolish reads, from a source of a known type.
template <class Source>
bool ReadPolishFrom(FixPt& number, Source& in) {
    // Clears earlier digits, the sign and the empty and not-a-number flags, while the precision
    // stays until a value's header replaces it.
    number = 0;
    uint8_t marker;
    if (!in.GetByte(marker)) {
        number.SetNaN();
        return false;
    }
    if (marker == 0) {
        number.Zero();
        // Must follow Zero, which clears the empty flag.
        number.SetEmpty(true);
        return true;
    }
    if (marker == 1) {
        number.SetNaN();
        return true;
    }
    int count, precision;
    bool negative;
    if (!GetValueHeader(in, count, negative, precision)) {
        number.SetNaN();
        return false;
    }
    number.SetPrecision(precision);  // already within bounds
    // The writer always stores two guard digits' worth of fraction words; read them all
    // so that the stream stays in step, keeping those this number has room for.
    int fractWords = StoredFractWords(precision);
    // The words come highest first. Zero words at the top are accepted but do not extend the
    // number, because SetDigit grows it only for a nonzero word.
    for (int i = count - 1; i >= -fractWords; --i) {
        uint32_t word;
        // A word of kBase or more would break the nine-digit limit that the digit and comparison
        // code relies on.
        if (!Get32(in, word) || word >= FixPt::kBase) {
            number.SetNaN();
            return false;
        }
        number.SetDigit(i, word);
    }
    number.Trim();
    if (negative) number.Negate();  // zero stays positive
    return true;
}
}  // namespace

bool FixPt::ReadAsPolish(ByteSource& in) { return ReadPolishFrom(*this, in); }

bool FixPt::ReadAsPolish(const uint8_t* data, size_t size, size_t& offset) {
    BufferSource source(data, size, offset);
    bool ok = ReadPolishFrom(*this, source);
    // The offset is written back on failure too, and then stands just after the last byte taken.
    offset = source.Offset();
    return ok;
}

namespace {
// Takes the same bytes as ReadAsPolish and refuses what it refuses: every marker other
// than 0 and 1 is a value, and a word of 10^9 or more stops the pass there.
template <class Source>
bool SkipPolishFrom(Source& in) {
    uint8_t marker;
    if (!in.GetByte(marker)) return false;
    if (marker == 0 || marker == 1) return true;
    int count, precision;
    bool negative;
    if (!GetValueHeader(in, count, negative, precision)) return false;
    // The same total of words that ReadPolishFrom takes, computed from the clamped precision in
    // both places.
    int words = count + StoredFractWords(precision);
    for (int i = 0; i < words; ++i) {
        uint32_t word;
        if (!Get32(in, word) || word >= FixPt::kBase) return false;
    }
    return true;
}
}  // namespace

bool FixPt::SkipAsPolish(ByteSource& in) { return SkipPolishFrom(in); }

bool FixPt::SkipAsPolish(const uint8_t* data, size_t size, size_t& offset) {
    BufferSource source(data, size, offset);
    bool ok = SkipPolishFrom(source);
    offset = source.Offset();
    return ok;
}

namespace {
// Writes through the stream's put, so a failed write shows only in the stream's own state.
class StreamSink : public FixPt::ByteSink {
public:
    explicit StreamSink(std::ostream& out) : mOut(out) {}
    void PutByte(uint8_t byte) override { mOut.put(static_cast<char>(byte)); }

private:
    std::ostream& mOut;
};
}  // namespace

void FixPt::WriteAsPolish(SwapOStream& out) const {
    StreamSink sink(out.GetOStream());
    WriteAsPolish(sink);
}

bool FixPt::ReadAsPolish(SwapIStream& in) {
    StreamSource source(in.GetIStream());
    if (ReadPolishFrom(*this, source)) return true;
    // StreamSource marks the stream only when bytes run out, so a refusal over a bad word or count
    // has to be marked here.
    in.GetIStream().setstate(std::ios_base::failbit);
    return false;
}

bool FixPt::SkipAsPolish(SwapIStream& in) {
    StreamSource source(in.GetIStream());
    if (SkipPolishFrom(source)) return true;
    in.GetIStream().setstate(std::ios_base::failbit);
    return false;
}

}  // namespace Quarn
