#pragma once
// The engine's decimal number: a sign, an integer part of any length and a fraction of a
// chosen number of digits (16 to 800) plus guard digits, held in base-10^9 words. Numbers
// are plain values; failure is the not-a-number state, and the division, logarithm,
// exponential, power and financial members also return a code (0, kDomainError,
// kDivideByZero).

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class International;
class Locale;
class SwapIStream;
class SwapOStream;
class unistring;
class Text;
class TextBuffer;
class TextIterator;

class FixPt {
public:
    enum ParsingResults { kParseEmpty = 0, kParseValid = 1, kParseLoose = 2, kParseNoNumber = 3, kParseNaN = 4 };

    // Result codes of the division family and of the transcendental and financial members.
    static constexpr int kDomainError = 14;
    static constexpr int kDivideByZero = 15;

    static constexpr int kMinPrecision = 16;
    static constexpr int kMaxPrecision = 800;
    static constexpr int kDefaultExtraPrecision = 2;
    static constexpr uint32_t kBase = 1000000000u;
    // Integer words beyond which multiplication and division give up (10^801 and above).
    static constexpr int kMaxOperandWords = 89;
    // Integer words a number may hold: what the stored form's signed 16-bit count can
    // express. A result that would need more is not-a-number, and a stored number that
    // claims more is refused.
    static constexpr int kMaxWholeWords = 32767;

    static const uint32_t sPower10[10];
    static const FixPt kNaN;
    static const FixPt kZero;
    static const FixPt kOne;

    // Byte source and sink of the stored form; the swap streams adapt to these.
    class ByteSource {
    public:
        virtual ~ByteSource() = default;
        // False when no byte is left (or the stream underneath failed).
        virtual bool GetByte(uint8_t& byte) = 0;
    };
    class ByteSink {
    public:
        virtual ~ByteSink() = default;
        virtual void PutByte(uint8_t byte) = 0;
    };

    // An empty number at precision 16.
    FixPt();
    // Zero at the precision (clamped to 16..800).
    explicit FixPt(int precision);
    FixPt(int value, int precision);
    FixPt(long value, int precision);
    FixPt(long long value, int precision);
    FixPt(double value, int precision);
    FixPt(Coord value, int precision);
    FixPt(const FixPt& other) {
        if (!CopyInline(other)) CopyConstruct(other);
    }
    FixPt(FixPt&& other) noexcept { MoveFrom(other); }
    ~FixPt() = default;

    FixPt& operator=(const FixPt& other) {
        if (this != &other && !CopyInline(other)) Assign(other);
        return *this;
    }
    FixPt& operator=(FixPt&& other) noexcept {
        if (this != &other) MoveFrom(other);
        return *this;
    }
    FixPt& operator=(int value);
    FixPt& operator=(unsigned value);
    FixPt& operator=(long value);
    FixPt& operator=(unsigned long value);
    FixPt& operator=(long long value);
    FixPt& operator=(unsigned long long value);
    // Through the double's text with 20 significant digits (std::to_chars: no locale).
    FixPt& operator=(double value);

    void Initialize(int precision);
    void Zero();
    // Makes integer word `index` addressable; false (nothing changed) at kMaxWholeWords
    // and beyond.
    bool Expand(int index);

    // State.
    bool IsNaN() const { return mLastParsingResults == kParseNaN; }
    bool IsEmpty() const { return mIsEmpty; }
    void SetEmpty(bool empty) { mIsEmpty = empty; }
    void SetNaN();
    int GetLastParsingResults() const { return mLastParsingResults; }
    bool IsNegative() const { return mNegative; }
    void Negate() { if (!IsZero() && !IsNaN()) mNegative = !mNegative; }
    int GetPrecision() const { return mPrecision - mExtraPrecision; }
    int GetExtraPrecision() const { return mExtraPrecision; }
    int GetTotalPrecision() const { return mPrecision; }
    int GetFractUsed() const { return mFractUsed; }
    int GetWholeUsed() const { return mUsed; }

    // Words and digits (index >= 0: integer words, -1 the first fraction word).
    uint32_t GetDigit(int index) const {
        if (index >= mUsed || index < -mFractUsed) return 0;
        return Word(index);
    }
    // A word past the integer words in use extends them; below the fraction words in use
    // it is dropped.
    void SetDigit(int index, uint32_t value) {
        if (index >= 0) {
            if (index >= mUsed)
                SetDigitBeyond(index, value);
            else
                Word(index) = value;
        } else if (index >= -mFractUsed) {
            Word(index) = value;
        }
    }
    int GetDecimalDigit(int position) const;
    int DecimalDigitsLeftOfDecPt() const;
    int DecimalDigitsRightOfDecPt() const;
    bool IsZero() const;
    int Sign() const;
    bool IsWholeNumber() const;

    // Conversions out.
    // The two lowest integer words (0 for not-a-number or empty).
    long long AsLongLong() const {
        if (IsNaN() || mIsEmpty) return 0;
        const long long value = static_cast<long long>(GetDigit(1)) * kBase + GetDigit(0);
        return mNegative ? -value : value;
    }
    double AsFloat() const;
    Coord AsCoord() const;

    // Precision.
    void SetPrecision(int precision);
    void SetPrecision(const FixPt& other);
    // A guard the number already has, with its fraction words in use as the precision
    // asks, changes nothing.
    void SetExtraPrecision(int guard) {
        if (guard == mExtraPrecision && mFractUsed == (mPrecision + 8) / 9 && mFractUsed <= mFractSize) return;
        ChangeExtraPrecision(guard);
    }
    void SetFractUsed(short count);
    void SetFractUsedExact(short count);
    void SetPrecisionExact(int precision);
    void RemoveExtraPrecision();

    // Comparisons (not-a-number is neither less than nor equal to a value).
    bool operator<(const FixPt& other) const;
    bool operator>(const FixPt& other) const { return other < *this; }
    bool operator==(const FixPt& other) const;
    bool operator<(int value) const;
    bool operator==(int value) const;
    // A double would silently become an integer here; compare with a FixPt instead.
    bool operator<(double) const = delete;
    bool operator==(double) const = delete;

    // Builds the value from collected decimal digits (most significant first), raising the
    // precision to the fraction's digit count when that is larger.
    void Set(bool negative, const std::vector<uint8_t>& wholeDigits, const std::vector<uint8_t>& fractDigits);
    // The same from ASCII digits ('0' to '9' each, which the caller has checked), read in
    // place: the stored number's text needs no digits collected first.
    void SetDecimalUnits(bool negative, const unsigned short* whole, size_t wholeCount, const unsigned short* fract,
                         size_t fractCount);

    // Text. The parsers read the whole text with the locale's decimal point and thousands
    // separator, leave the ParsingResults code in the number and return it.
    int Set(const unistring& text, const Locale& locale);
    int Set(const unsigned short* text, size_t count, const Locale& locale);
    // Set's one-pass reading of the usual stored number (a minus, at most nine digits each
    // side of the point) from bytes that are the text's units each XORed with mask, as a
    // stored text lies: true when Set would read the units so, the number then as Set leaves
    // it; false, the number unchanged, for any other text (which Set reads the whole way).
    bool SetPlainMaskedBytes(const unsigned char* bytes, size_t count, unsigned char mask, const Locale& locale);
    // 8-bit text, meant for ASCII: a byte above 127 is a stray character.
    int Set(const char* text, size_t count, const Locale& locale);
    // The whole characters of a buffer or styled text.
    int Set(const TextBuffer& text, const Locale& locale);
    int Set(const Text& text, const Locale& locale);
    // The iterator's current word, or its current value when no word is current (the whole
    // text before the first value), read with the iterator's International.
    int Set(const TextIterator& iterator);
    // The plain text of the number (nothing when empty, "?" when not-a-number).
    void GetText(unistring& out, const Locale& locale) const;
    void GetText(Text& out, const Locale& locale) const;
    unistring AsUnistring(const Locale& locale) const;
    // The text under NumberTextFlags, rounded to `decimals` places when that is not 0.
    void GetFormattedText(unsigned short flags, int decimals, const Locale& locale, unistring& out) const;
    // Rewrites a number's text from the source locale's separators to the target's.
    static void Translate(unistring& text, const Locale& source, const Locale& target);
    // The same in a styled text: each character keeps the style of its position.
    static void Translate(Text& text, const Locale& source, const Locale& target);

    // Stored form: a marker byte (0 empty, 1 not-a-number, any other a value), then for a
    // value the signed integer-word count (negated for a negative number), the precision
    // and the words, most significant first.
    void WriteAsPolish(ByteSink& out) const;
    void WriteAsPolish(std::vector<uint8_t>& out) const;
    void WriteAsPolish(SwapOStream& out) const;
    // False when the bytes run out, hold a word of 10^9 or more, or claim more than
    // kMaxWholeWords integer words; the number is then not-a-number. Skipping passes over
    // exactly the bytes reading takes, and fails exactly where reading fails.
    bool ReadAsPolish(ByteSource& in);
    bool ReadAsPolish(const uint8_t* data, size_t size, size_t& offset);
    static bool SkipAsPolish(ByteSource& in);
    static bool SkipAsPolish(const uint8_t* data, size_t size, size_t& offset);
    // Through the single-byte get and put of the stream underneath; a refused number also
    // fails the stream, so that a caller testing the stream sees it.
    bool ReadAsPolish(SwapIStream& in);
    static bool SkipAsPolish(SwapIStream& in);

    // Word helpers.
    void Carry(int index, uint32_t amount);
    void Borrow(int index, uint32_t amount);
    void Mult10(int n);
    void Div10(int n);

    // Addition and subtraction; out may be an operand.
    void Add(const FixPt& b, FixPt& out) const;
    void Subtract(const FixPt& b, FixPt& out) const;
    FixPt& operator+=(const FixPt& b);
    FixPt& operator-=(const FixPt& b);
    void SubMagnitude(const FixPt& b);
    FixPt& operator+=(int value);
    FixPt& operator-=(int value);
    FixPt& operator+=(double) = delete;
    FixPt& operator-=(double) = delete;

    // Multiplication (the product is cut at out's last fraction word, not rounded); out may
    // be an operand, and the product is the one a separate out of its precision gets.
    void Multiply(const FixPt& b, FixPt& out) const;
    void Multiply(uint32_t m, FixPt& out) const;
    FixPt& operator*=(const FixPt& b);

    // Division, rounded half away from zero at out's precision plus guard digits.
    int Divide(const FixPt& b, FixPt& out) const;
    void DivideTo(uint32_t v, int index, FixPt& out) const;
    int LongDivide(const FixPt& b, FixPt& out) const;
    int Div(const FixPt& b, FixPt& out) const;
    int Mod(const FixPt& b, FixPt& out) const;
    FixPt& operator/=(const FixPt& b);
    FixPt& operator%=(const FixPt& b);

    // Rounding and cutting (symmetric about zero).
    void Round(int32_t n);
    void Truncate(int32_t n);
    void Floor(bool dropGuard);
    void Ceiling(bool dropGuard);
    void Trim();
    void RoundTrim(bool carry, int digits);
    void Split(FixPt& fraction);

    // Scientific notation.
    bool ShouldUseScientific() const;
    void ConvertToScientific(int32_t& exponent);

    // Transcendental functions: computed at the output's precision plus working digits and
    // rounded half away from zero to the output's precision plus guard digits.
    int Ln(FixPt& output) const;
    int Lg(FixPt& output) const;
    int Log(FixPt& output) const;
    int Exp(FixPt& output) const;
    int Power(const FixPt& exponent, FixPt& output) const;
    int FallFact(const FixPt& k, FixPt& output) const;
    static void Pi(FixPt& output);
    double Mod2Pi() const;
    double Sin() const;
    double Cos() const;
    double Tan() const;
    double ASin() const;
    double ACos() const;
    double ATan() const;

    // Financial functions; rates per period as fractions.
    int QxCompound(const FixPt& periods, FixPt& output) const;
    int QxAnnuity(const FixPt& periods, FixPt& output) const;
    int Pv(const FixPt& rate, const FixPt& periods, FixPt& output) const;
    int Pmt(const FixPt& rate, const FixPt& periods, FixPt& output) const;
    int Fv(const FixPt& rate, const FixPt& periods, FixPt& output) const;

    // Loads one of the stored constant expansions (integer word first) into the number.
    void LoadConstant(const uint32_t* words, int count);

private:
    friend class ExpComputer;
    friend class FixPtTestAccess;

    // The one-pass reading of Set and SetPlainMaskedBytes, of the count units unitAt gives.
    template <typename UnitAt>
    bool SetPlainUnits(const UnitAt& unitAt, size_t count, const International& intl);

    // Words -mFractSize .. mWholeSize - 1 lie in one array, word 0 at mZeroWord.
    uint32_t& Word(int index) { return mZeroWord[index]; }
    uint32_t Word(int index) const { return mZeroWord[index]; }
    // A number held inline made of one integer word and the fraction's first fractCount
    // (at most nine) digits, read whole as fractWord: the usual stored number, written at once.
    // A fraction of more digits gives the ten to eighteenth of them, secondCount of them read
    // whole as secondWord, to the next word.
    void SetInlineWords(bool negative, uint32_t wholeWord, uint32_t fractWord, size_t fractCount,
                        uint32_t secondWord = 0, size_t secondCount = 0) {
        std::memset(mInline, 0, sizeof mInline);
        mUsed = 1;
        mIsEmpty = false;
        mLastParsingResults = kParseValid;
        Word(0) = wholeWord;
        if (fractCount != 0) Word(-1) = fractWord * sPower10[9 - fractCount];
        if (secondCount != 0) Word(-2) = secondWord * sPower10[9 - secondCount];
        mNegative = negative;
        if (wholeWord == 0 && IsZero()) mNegative = false;
        Trim();
    }
    // Gives the array these capacities, keeping the words that still fit (new ones zero).
    void Reallocate(int fractSize, int wholeSize);

    // Copying and moving. Between two numbers held inline, whose words outside their used
    // ones are zero, a copy is the source's words and counts, written at once: false
    // (nothing changed) for any other pair, which Assign takes. A move between two inline
    // numbers copies the words and leaves the source zero at the least precision, as a
    // moved-from number always is; MoveHeap takes every other move.
    // A number without heap words has the inline capacities (Reallocate, Initialize and the
    // moves change both together), so the heap pointers alone tell two inline numbers.
    bool CopyInline(const FixPt& other) {
        assert(mHeap || (mFractSize == kInlineFract && mWholeSize == kInlineWhole));
        assert(other.mHeap || (other.mFractSize == kInlineFract && other.mWholeSize == kInlineWhole));
        const int16_t fractUsed = static_cast<int16_t>((other.mPrecision + 8) / 9);
        if (mHeap || other.mHeap || other.mIsEmpty || fractUsed > kInlineFract || other.mFractUsed > fractUsed ||
            fractUsed < 0)
            return false;
        std::memcpy(mInline, other.mInline, sizeof mInline);
        mExtraPrecision = other.mExtraPrecision;
        mPrecision = other.mPrecision;
        mFractUsed = fractUsed;
        mUsed = other.mUsed;
        mNegative = other.mNegative;
        mIsEmpty = false;
        mLastParsingResults = other.mLastParsingResults;
        return true;
    }
    void CopyConstruct(const FixPt& other);
    void Assign(const FixPt& other);
    void MoveFrom(FixPt& other) noexcept {
        if (mHeap || other.mHeap) return MoveHeap(other);
        mPrecision = other.mPrecision;
        mExtraPrecision = other.mExtraPrecision;
        mFractSize = other.mFractSize;
        mFractUsed = other.mFractUsed;
        mWholeSize = other.mWholeSize;
        mUsed = other.mUsed;
        mNegative = other.mNegative;
        std::memcpy(mInline, other.mInline, sizeof mInline);
        mZeroWord = mInline + kInlineFract;
        mIsEmpty = other.mIsEmpty;
        mLastParsingResults = other.mLastParsingResults;
        other.mExtraPrecision = kDefaultExtraPrecision;
        other.mPrecision = static_cast<int16_t>(kMinPrecision + kDefaultExtraPrecision);
        other.mFractSize = kInlineFract;
        other.mWholeSize = kInlineWhole;
        other.mFractUsed = static_cast<int16_t>((other.mPrecision + 8) / 9);
        other.mUsed = 1;
        other.mNegative = false;
        std::memset(other.mInline, 0, sizeof other.mInline);
        other.mZeroWord = other.mInline + kInlineFract;
        other.mIsEmpty = false;
        other.mLastParsingResults = kParseValid;
    }
    void MoveHeap(FixPt& other) noexcept;

    // What the digit setters share: whole(i) and fract(i) the i-th digits, most
    // significant first.
    template <class Whole, class Fract>
    void SetDigits(bool negative, size_t wholeCount, Whole whole, size_t fractCount, Fract fract);
    void ChangeExtraPrecision(int guard);
    // Mod's result: the remainder's words r[0, rn), least significant first, word 0 being
    // fraction word f, with b's sign, at the operands' and out's widest precision and guard.
    void SetRemainder(const FixPt& b, int f, const uint32_t* r, size_t rn, FixPt& out) const;
    // SetDigit of an integer word at or above the words in use.
    void SetDigitBeyond(int index, uint32_t value);
    int ExactDivide(const FixPt& b, FixPt& out) const;
    void Tidy();
    void DropTopZeros();
    int CompareMagnitude(const FixPt& b) const;
    void AddMagnitude(const FixPt& b);
    void AddWords(const FixPt& b, FixPt& out) const;
    // Multiply's ways: the product when one operand is a single word (false, nothing
    // changed, for any other pair), and the general product of word columns.
    bool MultiplyByOneWord(const FixPt& b, FixPt& out) const;
    void MultiplyColumns(const FixPt& b, FixPt& out) const;
    // Subtract's ways: the difference of two operands of one sign and shape, held inline
    // (false, nothing changed, for any other), and the general one, the second operand's
    // negation added.
    bool SubtractWords(const FixPt& b, FixPt& out) const;
    void SubtractBySum(const FixPt& b, FixPt& out) const;
    bool AnyFractionWord() const;
    bool FractionIsZeroWithinPrecision() const;

    int16_t mPrecision = 18;
    int16_t mExtraPrecision = 2;
    uint16_t mFractSize = 3;
    int16_t mFractUsed = 2;
    uint16_t mWholeSize = 2;
    int16_t mUsed = 1;
    bool mNegative = false;
    // Small numbers (three fraction words, two integer words) keep their words inline.
    static constexpr int kInlineFract = 3, kInlineWhole = 2;
    uint32_t mInline[kInlineFract + kInlineWhole] = {};
    std::unique_ptr<uint32_t[]> mHeap;
    uint32_t* mZeroWord = mInline + kInlineFract;
    bool mIsEmpty = false;
    int mLastParsingResults = kParseValid;
};

// Computes e to a power by range reduction against ln 10 and a Taylor series.
class ExpComputer {
public:
    ExpComputer();
    int ComputeExp(const FixPt& x, FixPt& output);

private:
    FixPt mReduced;
    FixPt mTenPower;
    FixPt mTerm;
    FixPt mScratch;
    FixPt mScratch2;
    FixPt mLn10;
    FixPt mLn10Inv;
};

// The stored expansions, generated at build time from their checked-in data.
namespace FixPtConstants {
extern const uint32_t PiArray[81];
extern const uint32_t Ln2Inv[90];
extern const uint32_t Ln10Inv[90];
extern const uint32_t Ln10[90];
extern const uint32_t Ln2[218];
}  // namespace FixPtConstants

}  // namespace Quarn
