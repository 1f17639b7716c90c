// The text pattern matcher. A pattern is matched against a whole text element by element;
// instead of trying the choices of stars and optional characters one after another (which
// can take exponential time), each step carries the set of every text position the element
// can start at. Positions run from 0 to the text's length, plus one past the end that a
// star's last choice reaches. A star's choices from one start are its first candidate and
// then the candidates after it grapheme by grapheme; a candidate already reached by an
// earlier start ends the chain, because the rest of it was taken then. So every element
// visits each position at most once.

#include <cstring>

#include "DBEngine/Find/DBFinder.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

bool IsNumberCharacter(unsigned short ch) {
    const unsigned char category = Unicode::GetCategory(ch);
    return category == Unicode::kNumberDecimalDigit || category == Unicode::kNumberLetter ||
           category == Unicode::kNumberOther;
}

// The most literals looked for before the walk; the rest are left to it.
constexpr size_t kMaxRequired = 64;

}  // namespace

bool DBFindMatcher::IsMatch(const TextBuffer& text, uint64_t* steps) const {
    const std::vector<DBRegexType>& elements = mFinder.mRegexTypes;
    const size_t n = elements.size();
    if (n == 0 || n > DBFinder::kMaxElements) return false;
    size_t literals = 0;
    for (DBRegexType element : elements)
        if (element == kRegexLiteral) ++literals;
    // Each literal names its own operand; a pattern short of operands matches nothing.
    if (literals > mFinder.mOperands.size()) return false;

    const unsigned long length = text.GetLength();
    const unsigned long past = length + 1;
    const int type = mLocale.GetType();
    // Literals compared by collation compare keys made once: the pattern's for the whole
    // find, the text's once per position.
    const International* international = mLocale.GetInternational();
    if (!mPatternsMade || mPatternsFor != international || mPatterns.size() != mFinder.mOperands.size()) {
        mPatterns.resize(mFinder.mOperands.size());
        for (size_t k = 0; k < mFinder.mOperands.size(); ++k)
            if (!mFinder.mOperands[k]->mFoldAll) mPatterns[k].Make(*mFinder.mOperands[k], international);
        mPatternsFor = international;
        mPatternsMade = true;
        mRequired.clear();
        auto keyed = [&](size_t k) { return !mFinder.mOperands[k]->mFoldAll && mPatterns[k].GetCount() > 0; };
        if (international && n >= 2 && elements[0] == kRegexAnyChars && elements[1] == kRegexLiteral && keyed(0)) {
            // Every literal must match somewhere for the pattern to match.
            for (size_t k = 0; k < literals; ++k) {
                if (!keyed(k)) continue;
                unsigned char length;
                const unsigned char* first = mPatterns[k].GetKey(0, length);
                bool seen = false;
                for (size_t other : mRequired) {
                    unsigned char otherLength;
                    const unsigned char* otherFirst = mPatterns[other].GetKey(0, otherLength);
                    seen = seen || (otherLength == length && std::memcmp(otherFirst, first, length) == 0);
                }
                if (!seen && mRequired.size() < kMaxRequired) mRequired.push_back(k);
            }
        }
    }
    mKeyed.Reset(text, international);
    if (!mRequired.empty()) {
        const CollationPattern* required[kMaxRequired];
        for (size_t k = 0; k < mRequired.size(); ++k) required[k] = &mPatterns[mRequired[k]];
        if (!mKeyed.HasFirstKeysOf(required, mRequired.size())) return false;
    }
    auto next = [&](unsigned long p) -> unsigned long {
        if (p >= length) return past;
        const unsigned long after = text.NextGrapheme(p);
        return TextBuffer::IsNoPosition(after) || after > length ? length : after;
    };
    mFrom.assign(past + 1, 0);
    mFrom[0] = 1;
    size_t operand = 0;
    uint64_t visited = 0;
    bool matched = false;

    for (size_t i = 0; i < n && !matched; ++i) {
        const DBRegexType element = elements[i];
        const bool last = i + 1 == n;
        mTo.assign(past + 1, 0);
        bool any = false;
        // A position past the end ends the walk unless no element follows.
        auto reach = [&](unsigned long q) {
            if (q > length && !last) return;
            if (q > length) q = past;
            mTo[q] = 1;
            any = true;
        };
        const DBFindOperand* piece = element == kRegexLiteral ? mFinder.mOperands[operand].get() : nullptr;
        const DBRegexType following = last ? kRegexAnyChars : elements[i + 1];
        unsigned long coverFrom = past + 1, coverTo = 0, failFrom = past + 1;
        const DBFindOperand* nextPiece =
            following == kRegexLiteral && operand < mFinder.mOperands.size() ? mFinder.mOperands[operand].get()
                                                                              : nullptr;

        for (unsigned long p = 0; p <= past && !matched; ++p) {
            if (!mFrom[p]) continue;
            // A star counts its candidates instead of its starts.
            if (element != kRegexAnyChars) ++visited;
            switch (element) {
            case kRegexLiteral: {
                if (p > length) break;
                unsigned long covered = 0;
                const bool ok = piece->mFoldAll ? text.IsMatchFoldingAll(*piece, p, covered, type)
                                                : mKeyed.IsMatch(mPatterns[operand], p, covered);
                if (ok) reach(p + covered);
                break;
            }
            case kRegexOneChar:
                if (p < length) reach(next(p));
                break;
            case kRegexDigit:
                if (p < length && IsNumberCharacter(text.GetChar(p))) reach(next(p));
                break;
            case kRegexAnyChars: {
                if (last) {
                    matched = true;
                    break;
                }
                unsigned long q = p;
                while (q <= length) {
                    // The candidate of the star standing at q: the first position from q on
                    // where the next element can start. Searches are monotone, so one
                    // already made from at or before q that ended at or after q answers it,
                    // and one that failed answers every later start.
                    if (q >= failFrom) break;
                    if (following == kRegexDigit || following == kRegexWordBoundary || following == kRegexLiteral) {
                        if (q >= coverFrom && q <= coverTo) {
                            q = coverTo;
                        } else {
                            const unsigned long from = q;
                            if (following == kRegexLiteral) {
                                const unsigned long found = nextPiece->mFoldAll
                                                                ? text.FindFoldingAll(*nextPiece, q, type)
                                                                : mKeyed.Find(mPatterns[operand], q);
                                q = TextBuffer::IsNoPosition(found) || found > length ? past : found;
                            } else if (following == kRegexDigit) {
                                while (q < length && !IsNumberCharacter(text.GetChar(q))) q = next(q);
                                if (q >= length) q = past;
                            } else {
                                while (q < length && !text.IsWordBreak(q, mLocale) && !text.IsWordBegin(q, mLocale))
                                    q = next(q);
                                if (q >= length) q = past;
                            }
                            if (q == past) {
                                failFrom = from;
                                break;
                            }
                            coverFrom = from;
                            coverTo = q;
                        }
                    }
                    if (mTo[q]) break;
                    ++visited;
                    reach(q);
                    q = next(q);
                }
                break;
            }
            case kRegexOptionalChar:
                reach(p);
                if (p < length) reach(next(p));
                break;
            case kRegexWordChar:
                if (p >= length || text.IsWordBreak(p, mLocale)) break;
                if (p == 0 || !text.IsWordBegin(p, mLocale) || text.IsWordBreak(p - 1, mLocale)) reach(next(p));
                break;
            case kRegexWordBoundary:
                if (p >= length || text.IsWordBreak(p, mLocale) || text.IsWordBegin(p, mLocale)) reach(p);
                break;
            default:
                reach(p);
                break;
            }
        }
        if (element == kRegexLiteral) ++operand;
        if (matched) break;
        if (!any) {
            if (steps) *steps += visited;
            return false;
        }
        mFrom.swap(mTo);
    }
    if (!matched) matched = mFrom[length] || mFrom[past];
    if (steps) *steps += visited;
    return matched;
}

}  // namespace Quarn
