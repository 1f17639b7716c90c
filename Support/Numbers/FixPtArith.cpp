// Decimal arithmetic and rounding of FixPt: sign and magnitude, so rounding is symmetric
// about zero.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {
int ClampPrecision(int precision) { return std::clamp(precision, FixPt::kMinPrecision, FixPt::kMaxPrecision); }

// w[i] = x[i] + y[i] for count words (w may be x), each word less the base when the sum
// reaches it, plus the carry out of the word below (carry: into the first word, then out
// of the last). The carries do not wait on one another; a word that reaches the base only
// through its carry (10^9 - 1 plus one, rare) is flagged in reached for a second pass.
inline void AddWordRun(const uint32_t* x, const uint32_t* y, uint32_t* w, int count, uint32_t& carry,
                       uint32_t& reached) {
    constexpr uint32_t B = FixPt::kBase;
    int i = 0;
#ifdef __SSE2__
    // Four words at a time; sums stay below 2^31, so signed comparisons serve.
    const __m128i last = _mm_set1_epi32(static_cast<int>(B - 1)), base = _mm_set1_epi32(static_cast<int>(B));
    __m128i carryIn = _mm_cvtsi32_si128(static_cast<int>(carry)), flags = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i sum = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i)));
        const __m128i over = _mm_cmpgt_epi32(sum, last);  // all ones where the sum reached the base
        const __m128i overBit = _mm_srli_epi32(over, 31);
        const __m128i carries = _mm_or_si128(_mm_slli_si128(overBit, 4), carryIn);
        const __m128i word = _mm_add_epi32(_mm_sub_epi32(sum, _mm_and_si128(over, base)), carries);
        flags = _mm_or_si128(flags, _mm_cmpgt_epi32(word, last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), word);
        carryIn = _mm_srli_si128(overBit, 12);
    }
    carry = static_cast<uint32_t>(_mm_cvtsi128_si32(carryIn));
    reached |= static_cast<uint32_t>(_mm_movemask_epi8(flags));
#endif
    for (; i < count; ++i) {
        const uint32_t sum = x[i] + y[i];  // below 2 * 10^9: fits 32 bits
        const uint32_t over = sum >= B;
        const uint32_t word = sum - over * B + carry;
        reached |= word >= B;
        w[i] = word;
        carry = over;
    }
}
}  // namespace

// ---- Word helpers --------------------------------------------------------------------

void FixPt::Carry(int index, uint32_t amount) {
    while (amount != 0) {
        if (index < -mFractUsed || IsNaN()) return;
        uint64_t sum = static_cast<uint64_t>(GetDigit(index)) + amount;
        if (sum >= kBase) {
            SetDigit(index, static_cast<uint32_t>(sum % kBase));
            amount = static_cast<uint32_t>(sum / kBase);
            ++index;
        } else {
            SetDigit(index, static_cast<uint32_t>(sum));
            amount = 0;
        }
    }
}

void FixPt::Borrow(int index, uint32_t amount) {
    while (amount != 0 && index >= -mFractUsed) {
        uint32_t word = GetDigit(index);
        if (word >= amount) {
            SetDigit(index, word - amount);
            return;
        }
        SetDigit(index, static_cast<uint32_t>(word + static_cast<uint64_t>(kBase) - amount));
        amount = 1;
        ++index;
    }
}

void FixPt::DropTopZeros() {
    while (mUsed > 1 && Word(mUsed - 1) == 0) --mUsed;
}

void FixPt::Tidy() {
    if (IsNaN()) return;  // outgrew its integer words on the way
    DropTopZeros();
    Trim();
    // Only a negative zero has a sign to lose.
    if (mNegative && IsZero()) mNegative = false;
    mLastParsingResults = kParseValid;
}

void FixPt::Mult10(int n) {
    if (IsNaN() || n <= 0) return;
    int shift = n / 9, digits = n % 9;
    if (shift > 0) {
        DropTopZeros();
        if (mUsed == 1 && Word(0) == 0 && !AnyFractionWord()) return;  // zero stays zero
        if (shift >= kMaxWholeWords - (mUsed - 1)) {
            SetNaN();
            return;
        }
        int top = mUsed - 1 + shift;
        Expand(top);
        for (int i = mUsed - 1; i >= -mFractUsed; --i) {
            int dst = i + shift;
            if (dst >= -mFractUsed) Word(dst) = Word(i);
        }
        for (int i = -mFractUsed; i < -mFractUsed + shift; ++i) Word(i) = 0;
        mUsed = static_cast<int16_t>(top + 1);
    }
    if (digits > 0) {
        uint32_t low = sPower10[9 - digits], up = sPower10[digits];
        uint32_t carry = 0;
        for (int i = -mFractUsed; i < mUsed; ++i) {
            uint32_t word = Word(i);
            Word(i) = (word % low) * up + carry;
            carry = word / low;
        }
        if (carry != 0) SetDigit(mUsed, carry);  // not-a-number past the last word
    }
    DropTopZeros();
}

void FixPt::Div10(int n) {
    if (IsNaN() || n <= 0) return;
    int shift = n / 9, digits = n % 9;
    if (shift > 0) {
        for (int i = -mFractUsed; i < mUsed; ++i) {
            int dst = i - shift;
            if (dst >= -mFractUsed) Word(dst) = Word(i);
        }
        int newUsed = std::max(1, mUsed - shift);
        for (int i = std::max(mUsed - shift, -mFractUsed); i < mUsed; ++i) Word(i) = 0;
        mUsed = static_cast<int16_t>(newUsed);
    }
    if (digits > 0) {
        uint32_t down = sPower10[digits], up = sPower10[9 - digits];
        uint32_t carry = 0;
        for (int i = mUsed - 1; i >= -mFractUsed; --i) {
            uint32_t word = Word(i);
            Word(i) = word / down + carry * up;
            carry = word % down;
        }
    }
    DropTopZeros();
}

// ---- Addition and subtraction --------------------------------------------------------

// |this| += |b|, at the larger precision and guard digits; words of b below this number's
// last fraction word are dropped. Each word takes the carry out of the sum of the two words
// below, which does not wait on the word before it; only a word that reaches the base that
// way (a sum of 10^9 - 1 and a carry, rare) needs a second pass.
void FixPt::AddMagnitude(const FixPt& b) {
    // The usual running total: b's words at most as many as this number's, and no more
    // precise, so that nothing widens; the few words are added in one pass with their carry.
    if (const int from = std::max(-b.mFractUsed, -static_cast<int>(mFractUsed)), to = b.mUsed;
        b.mExtraPrecision <= mExtraPrecision && b.GetPrecision() <= GetPrecision() && to <= mUsed && to - from <= 4) {
        uint32_t* w = mZeroWord;
        const uint32_t* x = b.mZeroWord;
        uint32_t carry = 0;
        for (int i = from; i < to; ++i) {
            const uint32_t sum = w[i] + x[i] + carry;  // below 2 * 10^9: fits 32 bits
            carry = sum >= kBase;
            w[i] = sum - carry * kBase;
        }
        if (carry) Carry(to, carry);  // not-a-number past the last word
        return;
    }
    if (b.mExtraPrecision > mExtraPrecision) SetExtraPrecision(b.mExtraPrecision);
    if (b.GetPrecision() > GetPrecision()) SetPrecision(b.GetPrecision());
    Expand(std::max(mUsed, b.mUsed) - 1);
    const int low = std::max(-b.mFractUsed, -static_cast<int>(mFractUsed)), high = b.mUsed;
    uint32_t* w = mZeroWord;
    const uint32_t* x = b.mZeroWord;
    uint32_t carry = 0, reached = 0;
    if (high > low) AddWordRun(w + low, x + low, w + low, high - low, carry, reached);
    if (reached) {
        for (int i = low; i < high; ++i) {
            if (w[i] < kBase) continue;
            w[i] -= kBase;
            if (i + 1 < high) ++w[i + 1];
            else ++carry;
        }
    }
    if (b.mUsed > mUsed) mUsed = b.mUsed;
    if (carry) Carry(high, carry);  // not-a-number past the last word
}

// |this| -= |b|, the caller guaranteeing |b| <= |this|; borrows as additions carry.
void FixPt::SubMagnitude(const FixPt& b) {
    if (IsNaN() || b.IsNaN()) return;
    if (b.mExtraPrecision > mExtraPrecision) SetExtraPrecision(b.mExtraPrecision);
    if (b.GetPrecision() > GetPrecision()) SetPrecision(b.GetPrecision());
    Expand(b.mUsed - 1);
    const int low = std::max(-b.mFractUsed, -static_cast<int>(mFractUsed)), high = b.mUsed;
    uint32_t* w = mZeroWord;
    const uint32_t* x = b.mZeroWord;
    uint32_t borrow = 0, wrapped = 0;
    for (int i = low; i < high; ++i) {
        const uint32_t under = w[i] < x[i];
        const uint32_t word = w[i] - x[i] + under * kBase - borrow;  // wraps only from 0
        wrapped |= word >= kBase;
        w[i] = word;
        borrow = under;
    }
    if (wrapped) {
        for (int i = low; i < high; ++i) {
            if (w[i] < kBase) continue;
            w[i] += kBase;
            if (i + 1 < high) --w[i + 1];
            else ++borrow;
        }
    }
    if (borrow) Borrow(high, borrow);
}

// out = this + b for operands of one sign and one precision, in one pass over the words:
// the sum of AddMagnitude without copying this first. Out may be either operand: the shape
// is read before out changes, the words are reached after out has grown, and each word is
// read before the same word is written.
void FixPt::AddWords(const FixPt& b, FixPt& out) const {
    out.mExtraPrecision = mExtraPrecision;
    out.mPrecision = mPrecision;
    if (out.mFractUsed != mFractUsed) out.SetFractUsed(mFractUsed);
    const int high = std::max(mUsed, b.mUsed), common = std::min(mUsed, b.mUsed);
    if (high > out.mWholeSize) out.Expand(high - 1);
    uint32_t* w = out.mZeroWord;
    const uint32_t* x = mZeroWord;
    const uint32_t* y = b.mZeroWord;
    if (high < out.mUsed) std::fill(w + high, w + out.mUsed, 0u);
    const int low = -mFractUsed;
    uint32_t carry = 0, reached = 0;
    if (!mHeap && !b.mHeap && !out.mHeap && low + 4 <= kInlineWhole && high <= low + 4) {
        // Three numbers held inline, whose words outside their used ones are zero: the words
        // from the lowest fraction one are summed as one run of four, the shorter operand's
        // missing words as zeros. A carry out of the top word lands in the word above it,
        // which is taken back as the carry the sum passes on.
        AddWordRun(x + low, y + low, w + low, 4, carry, reached);
        if (high < low + 4) {
            carry = w[high];
            w[high] = 0;
        }
    } else {
        if (common > low) AddWordRun(x + low, y + low, w + low, common - low, carry, reached);
        const uint32_t* longer = mUsed > b.mUsed ? x : y;
        for (int i = common; i < high; ++i) {
            const uint32_t word = longer[i] + carry;
            reached |= word >= kBase;
            w[i] = word;
            carry = 0;
        }
    }
    if (reached) {
        for (int i = low; i < high; ++i) {
            if (w[i] < kBase) continue;
            w[i] -= kBase;
            if (i + 1 < high) ++w[i + 1];
            else ++carry;
        }
    }
    out.mUsed = static_cast<int16_t>(high);
    out.mNegative = mNegative;
    out.mIsEmpty = false;
    out.mLastParsingResults = kParseValid;
    if (carry) out.Carry(high, carry);  // not-a-number past the last word
}

void FixPt::Add(const FixPt& b, FixPt& out) const {
    if (IsNaN() || b.IsNaN()) {
        out.SetNaN();
        return;
    }
    // The one-pass sum reads each word before it writes it, so out may be either operand.
    if (mNegative == b.mNegative && mPrecision == b.mPrecision && mExtraPrecision == b.mExtraPrecision) {
        AddWords(b, out);
        return;
    }
    if (&out == this || &out == &b) {
        FixPt result(out);
        Add(b, result);
        out = std::move(result);
        return;
    }
    out = *this;
    out.mIsEmpty = false;
    if (mNegative == b.mNegative) {
        out.AddMagnitude(b);
        if (!out.IsNaN()) out.mLastParsingResults = kParseValid;
        return;
    }
    int c = b.CompareMagnitude(*this);
    if (c < 0) {
        out.SubMagnitude(b);
    } else if (c == 0) {
        out.SetExtraPrecision(std::max(mExtraPrecision, b.mExtraPrecision));
        out.SetPrecision(std::max(GetPrecision(), b.GetPrecision()));
        out.Zero();
    } else {
        FixPt copy(out);
        out = b;
        out.mIsEmpty = false;
        out.SubMagnitude(copy);
    }
    out.Tidy();
}

FixPt& FixPt::operator+=(const FixPt& b) {
    if (&b == this) {
        FixPt copy(b);
        return *this += copy;
    }
    if (IsNaN() || b.IsNaN()) {
        SetNaN();
        return *this;
    }
    if (mNegative == b.mNegative) {
        AddMagnitude(b);
        return *this;
    }
    int c = b.CompareMagnitude(*this);
    if (c < 0) {
        SubMagnitude(b);
    } else if (c == 0) {
        SetExtraPrecision(std::max(mExtraPrecision, b.mExtraPrecision));
        SetPrecision(std::max(GetPrecision(), b.GetPrecision()));
        Zero();
    } else {
        FixPt copy(*this);
        *this = b;
        SubMagnitude(copy);
    }
    Tidy();
    return *this;
}

void FixPt::Subtract(const FixPt& b, FixPt& out) const {
    if (!SubtractWords(b, out)) SubtractBySum(b, out);
}

bool FixPt::SubtractWords(const FixPt& b, FixPt& out) const {
    // Operands of one sign and one precision, held inline with the fraction words of their
    // precision, into another number of no greater precision: SubtractBySum gives the
    // operands' precision and the difference of the magnitudes, the larger's sign kept (the
    // second's turned), in one pass over the inline words. A zero second operand keeps its
    // sign there, which leaves the sum another way.
    const int16_t fractUsed = static_cast<int16_t>((mPrecision + 8) / 9);
    if (&out == this || &out == &b || mHeap || b.mHeap || out.mHeap || IsNaN() || b.IsNaN() || mIsEmpty ||
        b.mIsEmpty || mNegative != b.mNegative || mPrecision != b.mPrecision ||
        mExtraPrecision != b.mExtraPrecision || mFractUsed != fractUsed || b.mFractUsed != fractUsed ||
        fractUsed > kInlineFract || out.GetPrecision() > GetPrecision() || b.IsZero())
        return false;
    const int c = CompareMagnitude(b);
    const FixPt& larger = c > 0 ? *this : b;
    const FixPt& smaller = c > 0 ? b : *this;
    out.mExtraPrecision = mExtraPrecision;
    out.mPrecision = mPrecision;
    out.mFractUsed = fractUsed;
    out.mIsEmpty = false;
    if (c == 0) {
        std::memset(out.mInline, 0, sizeof out.mInline);
        out.mUsed = 1;
        out.mNegative = false;
    } else {
        uint32_t borrow = 0;
        for (int i = 0; i < kInlineFract + kInlineWhole; ++i) {
            const uint32_t x = larger.mInline[i], y = smaller.mInline[i] + borrow;
            borrow = x < y;
            out.mInline[i] = x - y + borrow * kBase;
        }
        out.mUsed = larger.mUsed;
        out.mNegative = c > 0 ? mNegative : !mNegative;
    }
    out.Tidy();
    out.mLastParsingResults = kParseValid;
    return true;
}

void FixPt::SubtractBySum(const FixPt& b, FixPt& out) const {
    if (&out == this || &out == &b) {
        FixPt result(out);
        SubtractBySum(b, result);
        out = std::move(result);
        return;
    }
    if (IsNaN() || b.IsNaN()) {
        out.SetNaN();
        return;
    }
    int p0 = out.GetPrecision();
    out = b;
    out.mIsEmpty = false;
    out.SetExtraPrecision(std::max(mExtraPrecision, b.mExtraPrecision));
    out.SetPrecision(std::max(GetPrecision(), b.GetPrecision()));
    if (p0 > out.GetPrecision()) out.SetPrecision(p0);
    if (!out.IsZero()) out.mNegative = !out.mNegative;
    out += *this;
    out.mLastParsingResults = kParseValid;
}

FixPt& FixPt::operator-=(const FixPt& b) {
    FixPt negated(b);
    if (!negated.IsZero()) negated.mNegative = !negated.mNegative;
    return *this += negated;
}

FixPt& FixPt::operator+=(int value) {
    if (IsNaN() || value == 0) return *this;
    auto v = static_cast<uint32_t>(value);
    if (v >= kBase) return *this += FixPt(value, 16);
    if (!mNegative) {
        Carry(0, v);
    } else if (mUsed >= 2 || Word(0) >= v) {
        Borrow(0, v);
        DropTopZeros();
        if (IsZero()) mNegative = false;
    } else {
        FixPt operand(16);
        operand.Word(0) = v;
        *this += operand;
    }
    return *this;
}

FixPt& FixPt::operator-=(int value) {
    if (IsNaN() || value == 0) return *this;
    auto v = static_cast<uint32_t>(value);
    if (v >= kBase) return *this -= FixPt(value, 16);
    if (mNegative) {
        Carry(0, v);
    } else if (mUsed >= 2 || Word(0) >= v) {
        Borrow(0, v);
        DropTopZeros();
        if (IsZero()) mNegative = false;
    } else {
        FixPt operand(16);
        operand.Word(0) = v;
        *this -= operand;
    }
    return *this;
}

// ---- Multiplication ------------------------------------------------------------------

void FixPt::Multiply(const FixPt& b, FixPt& out) const {
    if (!MultiplyByOneWord(b, out)) MultiplyColumns(b, out);
}

bool FixPt::MultiplyByOneWord(const FixPt& b, FixPt& out) const {
    if (IsNaN() || b.IsNaN() || mUsed > kMaxOperandWords || b.mUsed > kMaxOperandWords) return false;
    // The operands' words from their lowest nonzero one, as MultiplyColumns takes them: when
    // either is a single word, every column of the product is one word product, and the
    // carry pass reads them as they are made. Most products of a calculation are of a
    // number by a small whole one, or of two numbers of a few digits.
    int aLow = -mFractUsed, bLow = -b.mFractUsed;
    while (aLow < mUsed - 1 && Word(aLow) == 0) ++aLow;
    while (bLow < b.mUsed - 1 && b.Word(bLow) == 0) ++bLow;
    const int na = mUsed - aLow, nb = b.mUsed - bLow;
    constexpr int kMaxWords = 16;
    if ((na != 1 && nb != 1) || na + nb > kMaxWords) return false;
    const int guard = std::max({out.mExtraPrecision, mExtraPrecision, b.mExtraPrecision});
    const int precision = std::max({out.GetPrecision(), GetPrecision(), b.GetPrecision()});
    const int top = mUsed + b.mUsed - 1;
    const bool negative = mNegative != b.mNegative;
    const int columnCount = na + nb;
    // Out may be either operand: the words are taken before out changes.
    const bool byB = nb == 1;
    const FixPt& longer = byB ? *this : b;
    const int longLow = byB ? aLow : bLow, n = byB ? na : nb;
    const uint64_t m = byB ? b.Word(bLow) : Word(aLow);
    uint32_t words[kMaxWords];
    for (int i = 0; i < n; ++i) words[i] = longer.Word(longLow + i);
    out.Zero();
    if (guard != out.mExtraPrecision) out.SetExtraPrecision(guard);
    if (precision != out.GetPrecision()) out.SetPrecision(precision);
    const int bottom = -out.mFractUsed;
    uint64_t carry = 0;
    int highest = 0;
    out.Expand(std::max(top, 0));
    for (int c = 0; c < columnCount; ++c) {
        const uint64_t sum = (c < n ? words[c] * m : 0) + carry;
        carry = sum / kBase;
        const int index = c + aLow + bLow;
        if (index < bottom) continue;
        if (index > top) break;
        const uint32_t word = static_cast<uint32_t>(sum - carry * kBase);
        out.Word(index) = word;
        if (index >= 0 && word != 0) highest = index;
    }
    out.mUsed = static_cast<int16_t>(highest + 1);
    out.mNegative = negative;
    out.Tidy();
    return true;
}

void FixPt::MultiplyColumns(const FixPt& b, FixPt& out) const {
    if (IsNaN() || b.IsNaN() || mUsed > kMaxOperandWords || b.mUsed > kMaxOperandWords) {
        out.SetNaN();
        return;
    }
    // Out may be either operand: the operands' shape and words are taken before out changes.
    const int guard = std::max({out.mExtraPrecision, mExtraPrecision, b.mExtraPrecision});
    const int precision = std::max({out.GetPrecision(), GetPrecision(), b.GetPrecision()});
    // Zero words below an operand's lowest nonzero one add nothing to any column, nor any
    // carry: the product is taken over the words from there (a whole number's fraction
    // words are all zero), and out's words below stay as Zero leaves them.
    int aLow = -mFractUsed, bLow = -b.mFractUsed;
    while (aLow < mUsed - 1 && Word(aLow) == 0) ++aLow;
    while (bLow < b.mUsed - 1 && b.Word(bLow) == 0) ++bLow;
    const int na = mUsed - aLow, nb = b.mUsed - bLow;
    const int top = mUsed + b.mUsed - 1;
    const bool negative = mNegative != b.mNegative;
    const int columnCount = na + nb;
    constexpr int kStackWords = 192;
    uint32_t stackWords[kStackWords];
    uint64_t stackColumns[2 * kStackWords];
    std::unique_ptr<uint32_t[]> heapWords;
    std::unique_ptr<uint64_t[]> heapColumns;
    uint32_t* a = stackWords;
    uint64_t* columns = stackColumns;
    if (columnCount > kStackWords) {
        heapWords.reset(new uint32_t[columnCount]);
        heapColumns.reset(new uint64_t[2 * static_cast<size_t>(columnCount)]);
        a = heapWords.get();
        columns = heapColumns.get();
    }
    uint32_t* reversed = a + na;  // b's words, most significant first
    for (int i = 0; i < na; ++i) a[i] = Word(aLow + i);
    for (int k = 0; k < nb; ++k) reversed[nb - 1 - k] = b.Word(bLow + k);
    out.Zero();
    if (guard != out.mExtraPrecision) out.SetExtraPrecision(guard);
    if (precision != out.GetPrecision()) out.SetPrecision(precision);

    // The exact product, cut below out's last fraction word: each column of word products
    // is summed in 64 bits, sixteen products at a time, and split into a low word and a
    // high part that joins the next column; one carry pass then makes the words.
    const int bottom = -out.mFractUsed;
    uint64_t* low = columns;
    uint64_t* high = columns + columnCount;
    if (std::min(na, nb) <= 16) {
        // No column holds more than sixteen products: the sums fit 64 bits as they are.
        std::fill_n(low, columnCount, 0ull);
        std::fill_n(high, columnCount, 0ull);
        const uint32_t* bw = reversed + nb - 1;  // b's words, least significant first, backward
        for (int i = 0; i < na; ++i) {
            const uint64_t ai = a[i];
            uint64_t* column = low + i;
            for (int k = 0; k < nb; ++k) column[k] += ai * *(bw - k);
        }
    } else {
        for (int c = 0; c + 1 < columnCount; ++c) {
            // a[i] * b[c - i] for max(0, c - nb + 1) <= i <= min(c, na - 1)
            const int first = std::max(0, c - nb + 1), last = std::min(c, na - 1);
            const uint32_t* bw = reversed + (nb - 1 - c);
            uint64_t lo = 0, hi = 0;
            for (int i = first; i <= last; i += 16) {
                const int end = std::min(last + 1, i + 16);
                uint64_t sum = 0;  // at most 16 products below 10^18
                for (int k = i; k < end; ++k) sum += static_cast<uint64_t>(a[k]) * bw[k];
                const uint64_t q = sum / kBase;
                hi += q;
                lo += sum - q * kBase;
            }
            low[c] = lo;
            high[c] = hi;
        }
        low[columnCount - 1] = high[columnCount - 1] = 0;
    }
    uint64_t carry = 0;
    int highest = 0;
    out.Expand(std::max(top, 0));
    for (int c = 0; c < columnCount; ++c) {
        uint64_t sum = low[c] + carry + (c > 0 ? high[c - 1] : 0);
        carry = sum / kBase;
        int index = c + aLow + bLow;
        if (index < bottom) continue;
        if (index > top) break;
        uint32_t word = static_cast<uint32_t>(sum - carry * kBase);
        out.Word(index) = word;
        if (index >= 0 && word != 0) highest = index;
    }
    out.mUsed = static_cast<int16_t>(highest + 1);
    out.mNegative = negative;
    out.Tidy();
}

void FixPt::Multiply(uint32_t m, FixPt& out) const {
    if (&out == this) {
        FixPt result(out);
        Multiply(m, result);
        out = std::move(result);
        return;
    }
    if (IsNaN()) {
        out.SetNaN();
        return;
    }
    out = 0;
    uint64_t carry = 0;
    int i = -mFractUsed;
    for (; i < mUsed; ++i) {
        uint64_t product = static_cast<uint64_t>(Word(i)) * m + carry;
        carry = product / kBase;
        out.Carry(i, static_cast<uint32_t>(product % kBase));
    }
    for (; carry != 0; ++i) {
        out.Carry(i, static_cast<uint32_t>(carry % kBase));
        carry /= kBase;
    }
}

FixPt& FixPt::operator*=(const FixPt& b) {
    FixPt copy(*this);
    copy.Multiply(b, *this);
    return *this;
}

// ---- Division ------------------------------------------------------------------------

// Rounds out to the precision plus guard digits and gives it that precision back, also
// when the division is left by an exception.
namespace {
class PrecisionRestorer {
public:
    PrecisionRestorer(FixPt& out, int precision) : mOut(out), mPrecision(precision) {}
    ~PrecisionRestorer() {
        mOut.Round(mPrecision + mOut.GetExtraPrecision());
        mOut.SetPrecision(mPrecision);
    }
    PrecisionRestorer(const PrecisionRestorer&) = delete;
    PrecisionRestorer& operator=(const PrecisionRestorer&) = delete;

private:
    FixPt& mOut;
    int mPrecision;
};
}  // namespace

int FixPt::Divide(const FixPt& b, FixPt& out) const {
    if (&out == this || &out == &b) {
        FixPt result(out);
        int code = Divide(b, result);
        out = std::move(result);
        return code;
    }
    if (IsNaN() || b.IsNaN()) {
        out.SetNaN();
        return 0;
    }
    if (mUsed > kMaxOperandWords || b.mUsed > kMaxOperandWords) {
        out.SetNaN();
        return kDomainError;
    }
    int low = 0, high = 0;
    bool found = false;
    for (int i = -b.mFractUsed; i < b.mUsed; ++i) {
        if (b.Word(i) == 0) continue;
        if (!found) low = i;
        found = true;
        high = i;
        if (high - low >= 2) break;
    }
    if (!found) {
        out.SetNaN();
        return kDivideByZero;
    }
    bool negative = mNegative != b.mNegative;
    if (high == low) {
        DivideTo(b.Word(low), mUsed - 1 - low, out);
    } else if (high == low + 1) {
        uint32_t t = b.Word(high), l = b.Word(low);
        int fit = 0;
        for (int j = 1; j <= 8; ++j) {
            if (t >= sPower10[9 - j]) break;
            if (l % sPower10[9 - j] == 0) {
                fit = j;
                break;
            }
        }
        if (fit == 0) return LongDivide(b, out);
        // b = d * 10^(9k) / 10^fit, so this / b = (this * 10^fit) / (d * 10^(9k)): the
        // dividend is shifted instead of the quotient, which rounds once at out's
        // precision even where out's precision cannot be raised by fit digits.
        uint32_t d = t * sPower10[fit] + l / sPower10[9 - fit];
        FixPt shifted(*this);
        shifted.Mult10(fit);
        shifted.DivideTo(d, shifted.mUsed - 1 - high, out);
    } else {
        return LongDivide(b, out);
    }
    out.mNegative = negative && !out.IsZero();
    return 0;
}

// One pass of long division by a single word; the exact quotient is cut below out's last
// fraction word (at four digits above its precision) and then rounded.
void FixPt::DivideTo(uint32_t v, int index, FixPt& out) const {
    if (&out == this) {
        FixPt result(out);
        DivideTo(v, index, result);
        out = std::move(result);
        return;
    }
    if (IsNaN() || v == 0) {
        out.SetNaN();
        return;
    }
    out = 0;
    int p = out.GetPrecision();
    PrecisionRestorer restore(out, p);
    out.SetPrecision(p + 4);
    const int last = -out.mFractUsed;
    if (index >= 0) out.Expand(index);
    uint64_t remainder = 0;
    int target = index;
    int highest = 0;
    for (int i = mUsed - 1; target >= last; --i, --target) {
        uint64_t word = i >= -mFractUsed ? Word(i) : 0;
        if (i < -mFractUsed && remainder == 0) break;
        uint64_t dividend = remainder * kBase + word;
        uint32_t quotient = static_cast<uint32_t>(dividend / v);
        remainder = dividend % v;
        if (quotient != 0) {
            out.SetDigit(target, quotient);
            if (target > highest) highest = target;
        }
    }
    out.DropTopZeros();
    out.mNegative = false;
}

namespace {
// Divisors of this many words and more are divided with carries left for later.
constexpr size_t kLazyDivisorWords = 8;

// The low n words of r (signed words) made into words 0 .. 10^9 - 1, their carry added to
// r[n]. Returns nothing: the value stays the same.
void CarryInto(int64_t* r, size_t n) {
    constexpr int64_t B = FixPt::kBase;
    int64_t carry = 0;
    for (size_t k = 0; k < n; ++k) {
        int64_t word = r[k] + carry;
        carry = word / B;
        word -= carry * B;
        if (word < 0) {
            word += B;
            --carry;
        }
        r[k] = word;
    }
    r[n] += carry;
}

// Long division by a normalised divisor of many words whose inner loop carries nothing:
// each quotient word is estimated in floating point from the remainder's top words, its
// multiple of the divisor is subtracted from signed 64-bit words, and the words are
// brought back into range only before they could overflow. A quotient word may come out
// one off (or at most twice the base); the next word makes up for it, and the remainder's
// final sign and size correct the last. Same contract as DivideWordsInPlace, d being 1.
void DivideLazily(uint32_t* u, size_t uLen, const uint32_t* v, size_t n, uint32_t* q) {
    constexpr int64_t B = FixPt::kBase;
    constexpr double Bd = static_cast<double>(FixPt::kBase);
    // Σ|quotient words| since the words were last in range: each word then lies within
    // (-8.1e18, 8.1e18), inside a signed 64-bit word.
    constexpr int64_t kBudget = 8'000'000'000;
    const size_t m = uLen - n;
    int64_t stackWords[384];
    std::unique_ptr<int64_t[]> heapWords;
    int64_t* r = stackWords;
    if (uLen + 2 + m + 1 > 384) {
        heapWords.reset(new int64_t[uLen + 2 + m + 1]);
        r = heapWords.get();
    }
    int64_t* qs = r + uLen + 2;
    for (size_t k = 0; k <= uLen; ++k) r[k] = u[k];
    r[uLen + 1] = 0;
    const double vTop = v[n - 1] + v[n - 2] / Bd + v[n - 3] / (Bd * Bd);
    int64_t budget = 0;
    for (size_t j = m + 1; j-- > 0;) {
        const size_t t = j + n;
        // The remainder now fits below word t + 1: bring the top words into range and fold
        // word t + 1 (a small number then) into word t.
        CarryInto(r + t - 2, 3);
        r[t] += r[t + 1] * B;
        r[t + 1] = 0;
        const double top = static_cast<double>(r[t]) * Bd + static_cast<double>(r[t - 1]) +
                           static_cast<double>(r[t - 2]) / Bd;
        const int64_t qhat = static_cast<int64_t>(std::floor(top / vTop));
        const int64_t size = qhat < 0 ? -qhat : qhat;
        if (budget + size > kBudget) {
            CarryInto(r + j, n);
            budget = 0;
        }
        budget += size;
        if (qhat != 0) {
            int64_t* w = r + j;
            for (size_t i = 0; i < n; ++i) w[i] -= qhat * static_cast<int64_t>(v[i]);
        }
        qs[j] = qhat;
    }
    // The remainder into range, then into [0, v): each step moves the quotient by one.
    CarryInto(r, n);
    int64_t adjust = 0;
    while (r[n] < 0) {
        for (size_t i = 0; i < n; ++i) r[i] += v[i];
        CarryInto(r, n);
        --adjust;
    }
    for (;;) {
        bool atLeast = r[n] > 0;
        if (!atLeast) {
            size_t i = n;
            while (i-- > 0 && r[i] == v[i]) {
            }
            atLeast = i == static_cast<size_t>(-1) || r[i] > static_cast<int64_t>(v[i]);
        }
        if (!atLeast) break;
        for (size_t i = 0; i < n; ++i) r[i] -= v[i];
        CarryInto(r, n);
        ++adjust;
    }
    qs[0] += adjust;
    int64_t carry = 0;
    for (size_t k = 0; k <= m; ++k) {
        int64_t word = qs[k] + carry;
        carry = word / B;
        word -= carry * B;
        if (word < 0) {
            word += B;
            --carry;
        }
        q[k] = static_cast<uint32_t>(word);
    }
    for (size_t k = 0; k < n; ++k) u[k] = static_cast<uint32_t>(r[k]);
    for (size_t k = n; k <= uLen; ++k) u[k] = 0;
}

// floor(u / v) of magnitudes held as base-10^9 words, least significant first, by long
// division. v has n >= 2 words and a non-zero top word; u has uLen >= n words and room for
// one more. Both may be scaled in place; q receives uLen - n + 1 words; u's low n words are
// left holding the remainder times the returned scale.
uint64_t DivideWordsInPlace(uint32_t* u, size_t uLen, uint32_t* v, size_t n, uint32_t* q) {
    constexpr uint64_t B = FixPt::kBase;
    constexpr double Bd = static_cast<double>(FixPt::kBase);
    u[uLen] = 0;
    if (n >= kLazyDivisorWords) {
        // The lazy division wants a divisor whose top word is at least half the base.
        const uint64_t d = B / (static_cast<uint64_t>(v[n - 1]) + 1);
        if (d != 1) {
            uint64_t carry = 0;
            for (size_t i = 0; i <= uLen; ++i) {
                uint64_t x = u[i] * d + carry;
                carry = x / B;
                u[i] = static_cast<uint32_t>(x - carry * B);
            }
            carry = 0;
            for (size_t i = 0; i < n; ++i) {
                uint64_t x = v[i] * d + carry;
                carry = x / B;
                v[i] = static_cast<uint32_t>(x - carry * B);
            }
        }
        DivideLazily(u, uLen, v, n, q);
        return d;
    }
    // Each quotient word is estimated from the remainder's top three words over the
    // divisor's, both bounded so that the estimate is never below the true word and, with
    // the doubles' error, at most one above it; an estimate one too large is mended by
    // adding the divisor back once.
    const double vTop = static_cast<double>(v[n - 1]) + v[n - 2] / Bd + (n >= 3 ? v[n - 3] / (Bd * Bd) : 0.0);
    const double scale = (1.0 + 0x1p-45) / vTop;
    for (size_t j = uLen - n + 1; j-- > 0;) {
        const double top = static_cast<double>(u[j + n]) * Bd + u[j + n - 1] + (u[j + n - 2] + 1.0) / Bd;
        uint64_t qhat = static_cast<uint64_t>(top * scale);
        if (qhat >= B) qhat = B - 1;
        if (qhat != 0) {
            // The product's split into words does not wait on the borrow, so only a
            // subtraction and two comparisons run from word to word.
            uint64_t borrow = 0;  // what the next word owes, 0 .. B + 1
            for (size_t i = 0; i < n; ++i) {
                const uint64_t product = qhat * v[i];
                const uint64_t high = product / B;
                const int64_t t = static_cast<int64_t>(u[i + j]) - static_cast<int64_t>(product - high * B) -
                                  static_cast<int64_t>(borrow);  // in (-2B - 1, B)
                const int64_t wraps = (t < 0) + (t < -static_cast<int64_t>(B));
                u[i + j] = static_cast<uint32_t>(t + wraps * static_cast<int64_t>(B));
                borrow = high + static_cast<uint64_t>(wraps);
            }
            if (u[j + n] < borrow) {
                // qhat was one too large: add the divisor back.
                --qhat;
                uint32_t add = 0;
                for (size_t i = 0; i < n; ++i) {
                    uint32_t sum = u[i + j] + v[i] + add;
                    add = sum >= B;
                    u[i + j] = add ? static_cast<uint32_t>(sum - B) : sum;
                }
                u[j + n] = static_cast<uint32_t>((u[j + n] + add + B - borrow) % B);
            } else {
                u[j + n] = static_cast<uint32_t>(u[j + n] - borrow);
            }
        }
        q[j] = static_cast<uint32_t>(qhat);
    }
    return 1;
}

// The same over vectors, with the remainder when asked for.
std::vector<uint32_t> DivideWords(std::vector<uint32_t> u, std::vector<uint32_t> v,
                                  std::vector<uint32_t>* remainder = nullptr) {
    constexpr uint64_t B = FixPt::kBase;
    const size_t n = v.size();
    if (u.size() < n) return {};
    const size_t uLen = u.size();
    u.push_back(0);
    std::vector<uint32_t> q(uLen - n + 1);
    const uint64_t d = DivideWordsInPlace(u.data(), uLen, v.data(), n, q.data());
    if (remainder) {
        remainder->assign(n, 0);
        uint64_t rest = 0;
        for (size_t i = n; i-- > 0;) {
            uint64_t x = rest * B + u[i];
            (*remainder)[i] = static_cast<uint32_t>(x / d);
            rest = x % d;
        }
    }
    return q;
}

using WordVector = std::vector<uint32_t>;

void DropTopZeroWords(WordVector& w) {
    while (!w.empty() && w.back() == 0) w.pop_back();
}

// The floor of |a| / |b| and what it leaves, exactly: both magnitudes as integers over the
// same power of 10^9 (the remainder and the divisor's words over it too).
struct ExactQuotient {
    WordVector quotient, remainder, divisor;
    int fractWords = 0;
};

// False for a zero divisor.
bool DivideExactly(const FixPt& a, const FixPt& b, ExactQuotient& result) {
    const int f = std::max(a.GetFractUsed(), b.GetFractUsed());
    WordVector u;
    WordVector& v = result.divisor;
    // Room for every word at once (and for the word the long division adds to u).
    u.reserve(static_cast<size_t>(f + std::max(a.GetWholeUsed(), 0)) + 1);
    v.reserve(static_cast<size_t>(f + std::max(b.GetWholeUsed(), 0)));
    for (int i = -f; i < a.GetWholeUsed(); ++i) u.push_back(a.GetDigit(i));
    for (int i = -f; i < b.GetWholeUsed(); ++i) v.push_back(b.GetDigit(i));
    DropTopZeroWords(u);
    DropTopZeroWords(v);
    if (v.empty()) return false;
    result.fractWords = f;
    if (u.size() < v.size()) {
        result.remainder = u;
        return true;
    }
    if (v.size() == 1) {
        result.quotient.resize(u.size());
        uint64_t rest = 0;
        for (size_t k = u.size(); k-- > 0;) {
            uint64_t x = rest * FixPt::kBase + u[k];
            result.quotient[k] = static_cast<uint32_t>(x / v[0]);
            rest = x % v[0];
        }
        if (rest != 0) result.remainder.push_back(static_cast<uint32_t>(rest));
    } else {
        result.quotient = DivideWords(std::move(u), v, &result.remainder);
    }
    DropTopZeroWords(result.quotient);
    DropTopZeroWords(result.remainder);
    return true;
}
}  // namespace

// Exact long division, cut at four digits above out's precision and rounded: every digit
// of the quotient down to the guard digits is right, whatever the divisor's size.
int FixPt::ExactDivide(const FixPt& b, FixPt& out) const {
    int p = out.GetPrecision();
    bool negative = mNegative != b.mNegative;
    {
        PrecisionRestorer restore(out, p);
        out.Zero();
        out.SetPrecision(p + 4);
        int vLow = -b.mFractUsed, vHigh = b.mUsed - 1;
        while (vLow <= vHigh && b.Word(vLow) == 0) ++vLow;
        while (vHigh >= vLow && b.Word(vHigh) == 0) --vHigh;
        if (vLow > vHigh) {
            out.SetNaN();
            return kDivideByZero;
        }
        int uHigh = mUsed - 1;
        while (uHigh >= -mFractUsed && Word(uHigh) == 0) --uHigh;
        // Quotient words down to out's last fraction word: floor(u * 10^(9 shift) / v), u
        // being this number's words from its last fraction word and v the divisor's from
        // its lowest non-zero word.
        const long shift = static_cast<long>(out.mFractUsed) - vLow - mFractUsed;
        const long uLen = uHigh + 1 + static_cast<long>(mFractUsed) + shift;
        const long n = vHigh - vLow + 1;
        if (uHigh >= -mFractUsed && uLen >= n) {
            constexpr long kStackWords = 160;
            uint32_t stackWords[2 * kStackWords + 2];
            std::unique_ptr<uint32_t[]> heapWords;
            const long total = (uLen + 1) + n + (uLen - n + 1);
            uint32_t* words = stackWords;
            if (total > 2 * kStackWords + 2) {
                heapWords.reset(new uint32_t[static_cast<size_t>(total)]);
                words = heapWords.get();
            }
            uint32_t* u = words;
            uint32_t* v = u + uLen + 1;
            uint32_t* q = v + n;
            // u[k] is word k - shift - mFractUsed, zero below the last fraction word
            const long zeros = std::max(shift, 0L);
            std::fill_n(u, zeros, 0u);
            std::copy(mZeroWord + (zeros - shift - mFractUsed), mZeroWord + uHigh + 1, u + zeros);
            std::copy(b.mZeroWord + vLow, b.mZeroWord + vHigh + 1, v);
            long qLen = uLen - n + 1;
            if (n == 1) {
                uint64_t remainder = 0;
                for (long k = uLen; k-- > 0;) {
                    uint64_t x = remainder * kBase + u[k];
                    q[k] = static_cast<uint32_t>(x / v[0]);
                    remainder = x - q[k] * static_cast<uint64_t>(v[0]);
                }
                qLen = uLen;
            } else {
                DivideWordsInPlace(u, static_cast<size_t>(uLen), v, static_cast<size_t>(n), q);
            }
            while (qLen > 0 && q[qLen - 1] == 0) --qLen;
            if (qLen - out.mFractUsed > kMaxWholeWords) {
                out.SetNaN();
                return kDomainError;
            }
            const int topIndex = static_cast<int>(qLen - 1 - out.mFractUsed);
            if (topIndex >= 0) out.Expand(topIndex);
            std::copy(q, q + qLen, out.mZeroWord - out.mFractUsed);  // q[0] is the last fraction word
            out.mUsed = static_cast<int16_t>(std::max(topIndex + 1, 1));
        }
        out.mNegative = negative;
    }
    if (out.IsZero()) out.mNegative = false;
    return 0;
}

// Division by a divisor of more than one word (or one that does not fit one word after
// scaling): exact long division.
int FixPt::LongDivide(const FixPt& b, FixPt& out) const {
    if (&out == this || &out == &b) {
        FixPt result(out);
        int code = LongDivide(b, result);
        out = std::move(result);
        return code;
    }
    if (IsNaN() || b.IsNaN()) {
        out.SetNaN();
        return 0;
    }
    return ExactDivide(b, out);  // a zero divisor is found there
}

// The floor of the exact quotient: a quotient rounded first would cross an integer it lies
// a hair from.
int FixPt::Div(const FixPt& b, FixPt& out) const {
    if (&out == this || &out == &b) {
        FixPt result(out);
        int code = Div(b, result);
        out = std::move(result);
        return code;
    }
    if (IsNaN() || b.IsNaN()) {
        out.SetNaN();
        return 0;
    }
    if (mUsed > kMaxOperandWords || b.mUsed > kMaxOperandWords) {
        out.SetNaN();
        return kDomainError;
    }
    ExactQuotient exact;
    if (!DivideExactly(*this, b, exact)) {
        out.SetNaN();
        return kDivideByZero;
    }
    const bool negative = mNegative != b.mNegative;
    out.Zero();
    for (size_t k = 0; k < exact.quotient.size(); ++k) out.SetDigit(static_cast<int>(k), exact.quotient[k]);
    // Toward minus infinity: a negative quotient that left a remainder is one further out.
    if (negative && !exact.remainder.empty()) out.Carry(0, 1);
    out.mNegative = negative;
    out.Tidy();
    return 0;
}

namespace {
// Four words of 10^9 stay below 10^36, well inside 128 bits.
using Wide = unsigned __int128;
constexpr size_t kWideWords = 4;

// x mod y for a divisor below 2^64: the high half reduced first, then the two halves in
// one hardware division, whose quotient then fits its word.
uint64_t WideMod(Wide x, uint64_t y) {
    const auto high = static_cast<uint64_t>(x >> 64);
    const auto low = static_cast<uint64_t>(x);
    if (high == 0) return low % y;
#if defined(__x86_64__) && defined(__GNUC__)
    uint64_t quotient, rest;
    __asm__("divq %4" : "=a"(quotient), "=d"(rest) : "a"(low), "d"(high < y ? high : high % y), "rm"(y) : "cc");
    (void)quotient;
    return rest;
#else
    return static_cast<uint64_t>(x % y);
#endif
}

// x / 10^9 by a multiplication, for any 64-bit x.
inline uint64_t DivideByBase(uint64_t x) {
    return static_cast<uint64_t>((Wide(x >> 9) * 0x44B82FA09B5A53ull) >> 75);
}
}  // namespace

int FixPt::Mod(const FixPt& b, FixPt& out) const {
    if (&out == this || &out == &b) {
        FixPt result(out);
        int code = Mod(b, result);
        out = std::move(result);
        return code;
    }
    if (IsNaN() || b.IsNaN()) {
        out.SetNaN();
        return 0;
    }
    // Two inline numbers of at most two integer and two fraction words each, as most
    // calculations have: both magnitudes scaled to the same fraction words as two 64-bit
    // halves joined in one 128-bit integer, the remainder in one division.
    if (!mHeap && !b.mHeap && mFractSize == kInlineFract && mWholeSize == kInlineWhole &&
        b.mFractSize == kInlineFract && b.mWholeSize == kInlineWhole && mUsed <= 2 && b.mUsed <= 2 &&
        mFractUsed <= 2 && b.mFractUsed <= 2 && mFractUsed >= 0 && b.mFractUsed >= 0) [[likely]] {
        const int f = std::max(GetFractUsed(), b.GetFractUsed());
        // The words GetDigit reads: those outside the ones in use count as zero.
        const auto scaled = [f](const FixPt& n) __attribute__((always_inline)) {
            const uint32_t* w = n.mZeroWord;
            const uint64_t whole = (n.mUsed > 1 ? uint64_t(w[1]) * kBase : 0) + (n.mUsed > 0 ? w[0] : 0);
            const uint64_t first = n.mFractUsed >= 1 ? w[-1] : 0;
            const uint64_t second = n.mFractUsed >= 2 ? w[-2] : 0;
            if (f == 0) return Wide(whole);
            if (f == 1) return Wide(whole) * kBase + first;
            return Wide(whole) * (uint64_t(kBase) * kBase) + (first * kBase + second);
        };
        const Wide y = scaled(b);
        if (y == 0) {
            // Nothing is taken away by zero: the dividend stays (calculations rely on it).
            out = *this;
            out.mLastParsingResults = kParseValid;
            return 0;
        }
        const Wide x = scaled(*this);
        Wide rest = y >> 64 == 0 ? Wide(WideMod(x, static_cast<uint64_t>(y))) : x % y;
        if (rest != 0 && mNegative != b.mNegative) rest = y - rest;
        uint32_t r[kWideWords];
        size_t rn = 0;
        for (; rest >> 64 != 0; rest /= kBase) r[rn++] = static_cast<uint32_t>(rest % kBase);
        for (uint64_t low = static_cast<uint64_t>(rest); low != 0;) {
            const uint64_t above = DivideByBase(low);
            r[rn++] = static_cast<uint32_t>(low - above * kBase);
            low = above;
        }
        SetRemainder(b, f, r, rn, out);
        return 0;
    }
    bool zeroDivisor = !b.AnyFractionWord();
    for (int i = 0; zeroDivisor && i < b.mUsed; ++i) zeroDivisor = b.Word(i) == 0;
    if (zeroDivisor) {
        // Nothing is taken away by zero: the dividend stays (calculations rely on it).
        out = *this;
        out.mLastParsingResults = kParseValid;
        return 0;
    }
    if (mUsed > kMaxOperandWords || b.mUsed > kMaxOperandWords) return kDomainError;
    // Both magnitudes as integers over the same power of 10^9, least significant word
    // first: u (with the word the long division adds), v, the divisor's own words kept for
    // the difference below, and the quotient, which is not needed past the division.
    const int f = std::max(GetFractUsed(), b.GetFractUsed());
    const size_t uLen = static_cast<size_t>(f + std::max(GetWholeUsed(), 0));
    const size_t vLen = static_cast<size_t>(f + std::max(b.GetWholeUsed(), 0));
    const size_t total = (uLen + 1) + 2 * vLen + (uLen + 1);
    constexpr size_t kStackWords = 512;
    uint32_t stackWords[kStackWords];
    std::unique_ptr<uint32_t[]> heapWords;
    uint32_t* u = stackWords;
    if (total > kStackWords) {
        heapWords.reset(new uint32_t[total]);
        u = heapWords.get();
    }
    uint32_t* v = u + uLen + 1;
    uint32_t* divisor = v + vLen;
    uint32_t* q = divisor + vLen;
    uint32_t* r = u;
    size_t rn = 0;
    if (uLen <= kWideWords && vLen <= kWideWords) {
        // Both magnitudes below 10^36: the remainder in one 128-bit integer, exactly as the
        // word division below gives it.
        Wide x = 0, y = 0;
        for (size_t k = uLen; k-- > 0;) x = x * kBase + GetDigit(static_cast<int>(k) - f);
        for (size_t k = vLen; k-- > 0;) y = y * kBase + b.GetDigit(static_cast<int>(k) - f);
        Wide rest = x >> 64 == 0 && y >> 64 == 0 ? Wide(static_cast<uint64_t>(x) % static_cast<uint64_t>(y)) : x % y;
        if (rest != 0 && mNegative != b.mNegative) rest = y - rest;
        for (; rest >> 64 != 0; rest /= kBase) u[rn++] = static_cast<uint32_t>(rest % kBase);
        for (uint64_t low = static_cast<uint64_t>(rest); low != 0; low /= kBase)
            u[rn++] = static_cast<uint32_t>(low % kBase);
        SetRemainder(b, f, r, rn, out);
        return 0;
    }
    for (size_t k = 0; k < uLen; ++k) u[k] = GetDigit(static_cast<int>(k) - f);
    for (size_t k = 0; k < vLen; ++k) v[k] = b.GetDigit(static_cast<int>(k) - f);
    size_t un = uLen, vn = vLen;
    while (un > 0 && u[un - 1] == 0) --un;
    while (vn > 0 && v[vn - 1] == 0) --vn;
    std::copy(v, v + vn, divisor);
    // The exact remainder of |this| / |b|, in r[0, rn).
    rn = un;
    if (un >= vn) {
        if (vn == 1) {
            uint64_t rest = 0;
            for (size_t k = un; k-- > 0;) rest = (rest * kBase + u[k]) % v[0];
            u[0] = static_cast<uint32_t>(rest);
            rn = rest != 0 ? 1 : 0;
        } else {
            const uint64_t d = DivideWordsInPlace(u, un, v, vn, q);
            uint64_t rest = 0;
            for (size_t i = vn; i-- > 0;) {
                const uint64_t x = rest * kBase + u[i];
                u[i] = static_cast<uint32_t>(x / d);
                rest = x % d;
            }
            rn = vn;
            while (rn > 0 && u[rn - 1] == 0) --rn;
        }
    }
    // this - b * floor(this / b) from the exact remainder: with the divisor's sign, and for
    // operands of opposite signs the divisor's magnitude less the remainder.
    if (rn != 0 && mNegative != b.mNegative) {
        uint64_t borrow = 0;
        for (size_t i = 0; i < vn; ++i) {
            const uint64_t take = (i < rn ? r[i] : 0) + borrow;
            borrow = divisor[i] < take;
            divisor[i] = static_cast<uint32_t>(borrow ? divisor[i] + kBase - take : divisor[i] - take);
        }
        r = divisor;
        rn = vn;
    }
    SetRemainder(b, f, r, rn, out);
    return 0;
}

void FixPt::SetRemainder(const FixPt& b, int f, const uint32_t* r, size_t rn, FixPt& out) const {
    const int guard = std::max({static_cast<int>(mExtraPrecision), static_cast<int>(b.mExtraPrecision),
                                out.mExtraPrecision > 0 ? static_cast<int>(out.mExtraPrecision) : kDefaultExtraPrecision});
    const int precision = std::max({GetPrecision(), b.GetPrecision(), out.GetPrecision()});
    if (out.mHeap == nullptr && out.mFractSize == kInlineFract && out.mWholeSize == kInlineWhole &&
        out.mZeroWord == out.mInline + kInlineFract && guard == out.mExtraPrecision &&
        precision == out.GetPrecision() && precision >= kMinPrecision && precision <= kMaxPrecision &&
        9 * out.mFractUsed >= out.mPrecision && 9 * out.mFractUsed < out.mPrecision + 9 &&
        out.mFractUsed <= kInlineFract && rn <= static_cast<size_t>(f) + kInlineWhole) [[likely]] {
        // Already of the guard and precision, and the remainder's integer words fit inline:
        // the words written in place, as the digit setters below would write them, and
        // tidied as Tidy would: no integer word above the top one written is in use, and
        // the number is zero when no inline word is left set once trimmed.
        static_assert(kInlineFract + kInlineWhole == 5);
        out.mInline[0] = out.mInline[1] = out.mInline[2] = out.mInline[3] = out.mInline[4] = 0;
        int16_t used = 1;
        for (size_t k = 0; k < rn; ++k) {
            const int index = static_cast<int>(k) - f;
            if (index < -out.mFractUsed) continue;
            out.mInline[kInlineFract + index] = r[k];
            if (index >= used && r[k] != 0) used = static_cast<int16_t>(index + 1);
        }
        out.mUsed = used;
        out.mIsEmpty = false;
        out.mLastParsingResults = kParseValid;
        out.Trim();
        uint32_t any = 0;
        for (const uint32_t word : out.mInline) any |= word;
        out.mNegative = any != 0 && b.mNegative;
        return;
    }
    out.SetExtraPrecision(guard);
    out.SetPrecision(precision);
    out.Zero();
    for (size_t k = 0; k < rn; ++k) out.SetDigit(static_cast<int>(k) - f, r[k]);
    out.mNegative = b.mNegative;
    out.Tidy();
}

FixPt& FixPt::operator/=(const FixPt& b) {
    FixPt copy(*this);
    copy.Divide(b, *this);
    return *this;
}

FixPt& FixPt::operator%=(const FixPt& b) {
    FixPt copy(*this);
    copy.Mod(b, *this);
    return *this;
}

// ---- Rounding and cutting ------------------------------------------------------------

namespace {
// Word index of the last kept digit, and the power of ten (its exponent, 0 to 8) of the part
// of that word below the kept digits (exponent 0 when the kept digits end at the word's
// bottom).
void KeptPosition(int32_t n, int& index, int& cut) {
    if (n >= 0) {
        // One division by nine gives the word and the digits kept in it.
        const auto words = static_cast<uint32_t>(n) / 9u;
        const auto digits = static_cast<uint32_t>(n) - 9u * words;
        index = -static_cast<int>(words + (digits != 0 ? 1u : 0u));
        cut = digits == 0 ? 0 : 9 - static_cast<int>(digits);
    } else {
        index = (-n) / 9;
        cut = (-n) % 9;
    }
}

// floor(2^64 / 10^e) + 1 for e = 1..8 (0 for e = 0, which drops nothing).
constexpr uint64_t kTenthReciprocals[9] = {
    0,
    1844674407370955162ull,
    184467440737095517ull,
    18446744073709552ull,
    1844674407370956ull,
    184467440737096ull,
    18446744073710ull,
    1844674407371ull,
    184467440738ull,
};

// The word with its digits below 10^e dropped (e = 0 to 8), by a multiply: for a word
// below 2^32 and a divisor below 2^30 the reciprocal's error stays under the quotient's
// distance from its next whole number, so the quotient is exact.
inline uint32_t DropDigitsBelow(uint32_t word, int e) {
    if (e == 0) return word;
    const auto quotient = static_cast<uint32_t>((static_cast<unsigned __int128>(word) * kTenthReciprocals[e]) >> 64);
    return quotient * FixPt::sPower10[e];
}
}  // namespace

void FixPt::Round(int32_t n) {
    // Most often the places end inside a fraction word in use and the half added stays in
    // that word: the digits below go in place, as the general way below takes them.
    if (n > 0 && n < 9 * mFractUsed && !IsNaN()) {
        const auto words = static_cast<uint32_t>(n) / 9u;
        const auto digits = static_cast<uint32_t>(n) - 9u * words;
        if (digits != 0) {
            const int i = -static_cast<int>(words) - 1;
            const int cut = 9 - static_cast<int>(digits);
            const uint32_t sum = Word(i) + sPower10[cut] / 2;
            if (sum < kBase) {
                Word(i) = DropDigitsBelow(sum, cut);
                // Mostly one word below, or none: written out so as not to become a call.
                if (i > -mFractUsed) {
                    Word(i - 1) = 0;
                    for (int k = i - 2; k >= -mFractUsed; --k) Word(k) = 0;
                }
                Tidy();
                return;
            }
        }
    }
    // Places anywhere, and a half that carries out of its word.
    const auto anyPlace = [this](int32_t places) __attribute__((noinline)) {
        if (IsNaN()) return;
        if (places > 9 * 1000) places = 9 * 1000;
        if (places < -9 * 30000) places = -9 * 30000;
        int i;
        int cut;
        KeptPosition(places, i, cut);
        if (i > mUsed) {
            Zero();
            return;
        }
        // Half a unit of the first digit dropped is added; most often it stays in its word.
        const int at = cut > 0 ? i : i - 1;
        const uint32_t half = cut > 0 ? sPower10[cut] / 2 : kBase / 2;
        if (at >= -mFractUsed && at < mUsed && Word(at) + half < kBase)
            Word(at) += half;
        else
            Carry(at, half);
        for (int k = i - 1; k >= -mFractUsed; --k)
            if (k < mUsed) Word(k) = 0;
        if (i < mUsed && i >= -mFractUsed) Word(i) = DropDigitsBelow(Word(i), cut);
        Tidy();
    };
    anyPlace(n);
}

void FixPt::Truncate(int32_t n) {
    if (IsNaN()) return;
    if (n > 9 * 1000) n = 9 * 1000;
    if (n < -9 * 30000) n = -9 * 30000;
    int i;
    int cut;
    KeptPosition(n, i, cut);
    if (i > mUsed) {
        Zero();
        return;
    }
    for (int k = i - 1; k >= -mFractUsed; --k)
        if (k < mUsed) Word(k) = 0;
    if (i < mUsed && i >= -mFractUsed) Word(i) = DropDigitsBelow(Word(i), cut);
    Tidy();
}

void FixPt::Trim() {
    int excess = 9 * mFractUsed - mPrecision;
    if (excess <= 0 || mFractUsed == 0) return;
    uint32_t& word = Word(-mFractUsed);
    if (excess >= 9) word = 0;
    else word -= word % sPower10[excess];
}

void FixPt::RoundTrim(bool carry, int digits) {
    if (mFractUsed == 0) return;
    int last = -mFractUsed;
    if (digits % 9 != 0) {
        uint32_t d = sPower10[9 - digits % 9];
        uint32_t word = Word(last);
        uint32_t remainder = word % d;
        Word(last) = word - remainder;
        if (remainder >= d / 2) Carry(last, d);
    } else if (carry) {
        Carry(last, 1);
    }
}

void FixPt::SetPrecisionExact(int precision) {
    precision = ClampPrecision(precision);
    bool carry = false;
    if (precision % 9 == 0 && precision < mPrecision) carry = GetDigit(-(precision / 9) - 1) / 100000000u >= 5;
    SetFractUsedExact(static_cast<short>((precision + 8) / 9));
    RoundTrim(carry, precision);
    if (mExtraPrecision > kDefaultExtraPrecision) {
        mPrecision = static_cast<int16_t>(mPrecision - (mExtraPrecision - kDefaultExtraPrecision));
        mExtraPrecision = kDefaultExtraPrecision;
    }
}

void FixPt::RemoveExtraPrecision() {
    if (mExtraPrecision == 0) return;
    int precision = GetPrecision();
    Round(precision);
    mExtraPrecision = 0;
    mPrecision = static_cast<int16_t>(ClampPrecision(precision));
    SetFractUsed(static_cast<short>((mPrecision + 8) / 9));
}

void FixPt::Floor(bool dropGuard) {
    if (IsNaN()) return;
    if (dropGuard && mExtraPrecision > 0) RemoveExtraPrecision();
    if (mNegative && AnyFractionWord()) Carry(0, 1);
    for (int k = 1; k <= mFractUsed; ++k) Word(-k) = 0;
}

void FixPt::Ceiling(bool dropGuard) {
    if (IsNaN()) return;
    if (dropGuard && mExtraPrecision > 0) RemoveExtraPrecision();
    if (!mNegative && AnyFractionWord()) Carry(0, 1);
    for (int k = 1; k <= mFractUsed; ++k) Word(-k) = 0;
    if (mNegative && IsZero()) mNegative = false;
}

void FixPt::Split(FixPt& fraction) {
    if (&fraction == this) return;
    fraction = *this;
    Truncate(0);
    for (int i = 0; i < fraction.mUsed; ++i) fraction.Word(i) = 0;
    fraction.mUsed = 1;
    for (FixPt* part : {this, &fraction}) {
        part->DropTopZeros();
        if (part->IsZero()) part->mNegative = false;
        part->Trim();
    }
}

// ---- Scientific notation -------------------------------------------------------------

bool FixPt::ShouldUseScientific() const {
    if (IsNaN() || mIsEmpty) return false;
    if (mUsed >= 2) return Word(0) == 0;
    if (Word(0) != 0) return false;
    if (DecimalDigitsRightOfDecPt() <= 1) return false;
    return GetDigit(-1) == 0;
}

void FixPt::ConvertToScientific(int32_t& exponent) {
    if (IsNaN()) {
        exponent = -1;
        return;
    }
    exponent = 0;
    int digits = DecimalDigitsLeftOfDecPt();
    if (digits >= 1) {
        int e = digits - 1;
        SetPrecision(GetPrecision() + e);
        Div10(e);
        exponent = e;
    } else if (!IsZero()) {
        int g = 0;
        for (int position = 1; position <= mPrecision; ++position) {
            if (GetDecimalDigit(-position) != 0) {
                g = position;
                break;
            }
        }
        if (g > GetPrecision()) g = 0;
        Mult10(g);
        exponent = -g;
    }
}

}  // namespace Quarn
