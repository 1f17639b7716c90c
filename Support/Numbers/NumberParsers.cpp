#include "Support/Numbers/NumberParsers.h"

#include <algorithm>
#include <bitset>
#include <iterator>

#include "Support/Locale/International.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"
#include "Support/Text/UnicodeTables.h"

namespace Quarn {

namespace {

// Stands for a byte of 8-bit text above 127: matches nothing the parser looks for.
constexpr unsigned short kStrayUnit = 0xFFFF;

inline unsigned short ReadUnit(const unsigned short* it) { return *it; }
inline unsigned short ReadUnit(const TextBuffer::const_iterator& it) { return *it; }
inline unsigned short ReadUnit(const char* it) {
    auto byte = static_cast<unsigned char>(*it);
    return byte < 0x80 ? byte : kStrayUnit;
}

// Units below 0xA0 are their own ASCII form: the usual number is folded without a call.
inline unsigned short Fold(unsigned short ch) {
    return ch < 0x00A0 || ch == kStrayUnit ? ch : Unicode::ConvertToASCII(ch);
}

// Appends digits up to the part's limit; false when some were dropped.
bool AppendDigits(std::vector<uint8_t>& to, const std::vector<uint8_t>& from, size_t limit) {
    for (uint8_t digit : from) {
        if (to.size() >= limit) return false;
        to.push_back(digit);
    }
    return true;
}

}  // namespace

BaseNumberParsers::BaseNumberParsers() {
    mWholeDigits.reserve(16);
    mFractDigits.reserve(16);
}

int BaseNumberParsers::ShiftVectors(int result, bool negativeExponent, const std::vector<uint8_t>& exponentDigits) {
    if (exponentDigits.empty()) return result;
    size_t exponent = 0;
    for (uint8_t digit : exponentDigits) {
        exponent = exponent * 10 + digit;
        // Up to kMaxDigits places either way: the smallest number holds its last digit
        // there, and is written so.
        if (exponent > kMaxDigits) return FixPt::kParseNaN;
    }
    if (!negativeExponent) {
        // Moves the first `exponent` fraction digits behind the integer digits, padding
        // with zeros.
        size_t moved = std::min(exponent, mFractDigits.size());
        mWholeDigits.insert(mWholeDigits.end(), mFractDigits.begin(), mFractDigits.begin() + static_cast<long>(moved));
        mFractDigits.erase(mFractDigits.begin(), mFractDigits.begin() + static_cast<long>(moved));
        mWholeDigits.insert(mWholeDigits.end(), exponent - moved, 0);
        // No more significant whole digits than typed digits may bring: a larger number
        // would be written with an exponent this reader refuses.
        const auto first = std::find_if(mWholeDigits.begin(), mWholeDigits.end(), [](uint8_t d) { return d != 0; });
        if (mWholeDigits.end() - first > static_cast<long>(kMaxDigits)) return FixPt::kParseNaN;
    } else {
        size_t moved = std::min(exponent, mWholeDigits.size());
        std::vector<uint8_t> fract;
        fract.reserve(exponent + mFractDigits.size());
        fract.insert(fract.end(), exponent - moved, 0);
        fract.insert(fract.end(), mWholeDigits.end() - static_cast<long>(moved), mWholeDigits.end());
        fract.insert(fract.end(), mFractDigits.begin(), mFractDigits.end());
        mWholeDigits.erase(mWholeDigits.end() - static_cast<long>(moved), mWholeDigits.end());
        // A number holds at most kMaxDigits fraction digits; those the shift pushes past
        // them are dropped here, or they would land in its guard digits, which its text
        // never shows.
        if (fract.size() > kMaxDigits) fract.resize(kMaxDigits);
        mFractDigits = std::move(fract);
    }
    return result;
}

template <typename Iterator>
int DBNumberParsers<Iterator>::Parse(Iterator& it, Iterator end, const International& intl) {
    return Parse(it, end, intl.GetDecimalPoint(), intl.GetThousandsSeparator());
}

template <typename Iterator>
int DBNumberParsers<Iterator>::Parse(Iterator& it, Iterator end, unsigned short decimalPoint,
                                     unsigned short thousandsSeparator) {
    if (it == end) return FixPt::kParseEmpty;
    if (ReadUnit(it) == '?' && std::next(it) == end) {
        ++it;
        return FixPt::kParseNaN;
    }
    while (it != end) {
        unsigned short ch = ReadUnit(it);
        if (ch == kStrayUnit || Unicode::CategoryOf(ch) != Unicode::kSeparatorSpace) break;
        ++it;
    }
    if (it == end) return FixPt::kParseEmpty;

    const unsigned short decimal = Fold(decimalPoint);
    const unsigned short thousands = Fold(thousandsSeparator);
    int phase = 0;       // 0 nothing yet, 1 sign or parenthesis, 2 inside the number, 3 ended
    int paren = 0;       // 1 "(" seen, 2 a digit followed it
    int decimalState = 0;  // 1 decimal point seen, 2 a fraction digit followed it
    int exponentState = 0;  // 1 marker, 2 sign, 3 digit
    bool exponentNegative = false;
    std::vector<uint8_t> exponentDigits;
    int result = FixPt::kParseValid;

    // Puts the exponent digits read so far back into the mantissa; false on overflow.
    auto foldExponentIntoMantissa = [&]() {
        bool all = decimalState != 0 ? AppendDigits(mFractDigits, exponentDigits, kMaxDigits)
                                     : AppendDigits(mWholeDigits, exponentDigits, kMaxWholeDigits);
        exponentDigits.clear();
        return all;
    };

    for (; it != end; ++it) {
        const unsigned short c = Fold(ReadUnit(it));
        if (c >= '0' && c <= '9') {
            if (paren == 1) paren = 2;
            std::vector<uint8_t>* target = &mWholeDigits;
            size_t limit = kMaxWholeDigits;
            if (exponentState != 0) {
                target = &exponentDigits;
                limit = kMaxDigits;
                exponentState = 3;
            } else if (decimalState != 0) {
                target = &mFractDigits;
                limit = kMaxDigits;
                decimalState = 2;
            }
            if (target->size() >= limit) result = FixPt::kParseNaN;
            else target->push_back(static_cast<uint8_t>(c - '0'));
            if (phase == 3) result = FixPt::kParseNoNumber;
            else phase = 2;
        } else if (c == decimal) {
            if (decimalState != 0 && exponentState == 0) {
                result = FixPt::kParseNoNumber;
            } else if (exponentState != 0) {
                result = foldExponentIntoMantissa() ? FixPt::kParseLoose : FixPt::kParseNaN;
                exponentState = 0;
            }
            decimalState = 1;
            if (phase == 3) result = FixPt::kParseNoNumber;
            else phase = 2;
        } else if (c == thousands) {
            if (!(decimalState == 0 && phase == 2 && exponentState == 0)) result = FixPt::kParseNoNumber;
        } else if (c == ' ') {
            if (phase == 2) phase = 3;
        } else if (c == '(') {
            if (phase == 0 || phase == 1) {
                paren = 1;
                phase = 1;
            } else {
                result = FixPt::kParseNoNumber;
                paren = 0;
            }
        } else if (c == ')') {
            if (paren == 2) mIsNegative = true;
            if (phase == 2 || phase == 3) phase = 3;
            else result = FixPt::kParseNoNumber;
            paren = 0;
        } else if (c == '+') {
            if (phase == 2 && exponentState == 1) exponentState = 2;
            else if (phase == 0) phase = 1;
            else result = FixPt::kParseNoNumber;
        } else if (c == '-') {
            if (phase == 2 && exponentState == 1) {
                exponentState = 2;
                exponentNegative = true;
            } else if (phase == 0) {
                mIsNegative = true;
                phase = 1;
            } else {
                result = FixPt::kParseNoNumber;
            }
        } else if (c == 'E' || c == 'e') {
            if (exponentState == 0 && phase == 2) exponentState = 1;
            else result = FixPt::kParseNoNumber;
        } else {
            result = FixPt::kParseNoNumber;
        }
    }

    if (result == FixPt::kParseNoNumber && (!mWholeDigits.empty() || !mFractDigits.empty())) {
        return foldExponentIntoMantissa() ? FixPt::kParseLoose : FixPt::kParseNaN;
    }
    if (exponentState == 3) return ShiftVectors(result, exponentNegative, exponentDigits);
    if (result == FixPt::kParseValid) {
        if (mWholeDigits.empty() && mFractDigits.empty()) return FixPt::kParseNoNumber;
        if (exponentState == 1 || exponentState == 2 || decimalState == 1) return FixPt::kParseLoose;
    }
    return result;
}

namespace {

// Below this unit whether a unit folds to a digit is told by a table worked out once: folding
// a unit above 0x9F searches the folding tables, and texts mostly hold units of the scripts
// below it. Units above are folded as the parser folds them.
constexpr unsigned kTabledUnits = 0x3400;

const std::bitset<kTabledUnits>& FoldedDigits() {
    static const std::bitset<kTabledUnits> digits = [] {
        std::bitset<kTabledUnits> table;
        for (unsigned unit = 0; unit < kTabledUnits; ++unit) {
            const unsigned short folded = Fold(static_cast<unsigned short>(unit));
            table[unit] = folded >= '0' && folded <= '9';
        }
        return table;
    }();
    return digits;
}

}  // namespace

bool TextReadsNoDigit(const TextBuffer& text) {
    // A digit is what the general pass takes for one: a unit whose folded form is one. Units
    // below 0xA0 are their own folded form and are told at once.
    const std::bitset<kTabledUnits>& tabled = FoldedDigits();
    const auto digit = [&tabled](unsigned short ch) {
        if (ch < 0x00A0) return static_cast<unsigned short>(ch - '0') < 10u;
        if (ch < kTabledUnits) return tabled[ch];
        const unsigned short folded = Fold(ch);
        return folded >= '0' && folded <= '9';
    };
    const unsigned long length = text.GetLength();
    if (length == 0) return true;
    if (const unsigned short* units = text.GetPointer(0, length)) {
        for (const unsigned short* end = units + length; units != end; ++units)
            if (digit(*units)) return false;
        return true;
    }
    return std::none_of(text.begin(), text.end(), digit);
}

template class DBNumberParsers<const unsigned short*>;
template class DBNumberParsers<const char*>;
template class DBNumberParsers<TextBuffer::const_iterator>;

}  // namespace Quarn
