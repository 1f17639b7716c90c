#include "Support/Locale/CollationKey.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeTables.h"

namespace Quarn {

namespace {


inline bool IsHighSurrogate(unsigned short ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
inline bool IsLowSurrogate(unsigned short ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }

// Language numbers whose rules are their own; every other number collates as the standard
// Unicode rules.
bool IsKnownType(int type) { return (type >= 1 && type <= 4) || (type >= 16 && type <= 65) || type == 67; }

// Appends the full canonical decomposition of a unit with the given components, at most 7
// units (the tables decompose into at most 4).
void ExpandComponents(const unsigned short (&components)[3], unsigned short* into, int& fill) {
    for (unsigned short part : components) {
        if (!part) break;
        const Unicode::CompositeEntry& entry = Unicode::CompositeOf(part);
        if (entry.mUnits[0]) {
            ExpandComponents(entry.mUnits, into, fill);
        } else if (fill < 7) {
            into[fill++] = part;
        }
    }
}

// The default elements of a character that does not begin a surrogate pair, each handed
// to add(primary, secondary, tertiary) until one is refused; answers whether all were
// taken.
template <class Add>
bool DefaultWeightsOf(unsigned short ch, Add&& add) {
    if ((ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0x4E00 && ch <= 0x9FA5)) return add(ch, 0, 0);
    const Unicode::CollationExpansion& x = Unicode::gCompCollationTable[ch >> 8][ch & 0xFF];
    if (x.mCount != 0 && static_cast<unsigned long>(x.mFirst) + x.mCount <= Unicode::gCompCollationDataCount) {
        for (int i = 0; i < x.mCount; ++i) {
            const Unicode::CollationRecord& r = Unicode::gCompCollationData[x.mFirst + i];
            if (!add(r.mPrimary, r.mSecondary, r.mTertiary)) return false;
        }
        return true;
    }
    const Unicode::CollationElement& e = Unicode::gBaseCollationTable[ch >> 8][ch & 0xFF];
    if (e.mPrimary != 0xFFFF) return add(e.mPrimary, e.mSecondary, e.mTertiary);
    if (ch == 0xFFFE || ch == 0xFFFF || IsHighSurrogate(ch) || IsLowSurrogate(ch)) return true;
    return add(0xFFE0, 32, 2) && add(ch, 0, 0);
}

// An element as the builder keeps it: the primary weight in the high half, then the
// secondary and tertiary bytes of the lower levels.
uint32_t PackedElement(unsigned short primary, unsigned short secondary, unsigned short tertiary) {
    const unsigned char s = secondary ? static_cast<unsigned char>(secondary - 31) : 0;
    const unsigned char t = tertiary ? static_cast<unsigned char>(tertiary - 1) : 0;
    return uint32_t(primary) << 16 | uint32_t(s) << 8 | t;
}

// Every unit's default elements with its decomposition, for languages without rules of
// their own: what the character by character pass adds for the unit, found in one look.
// Made a page of 256 units at a time when first needed, and kept for the process.
class WeightPage {
public:
    // The unit is left to the character by character pass (a surrogate, whose elements
    // depend on the unit after it).
    static constexpr uint64_t kGeneral = uint64_t(1) << 63;

    // An entry: kGeneral, or the element count in bits 32 to 47 and, below, the element
    // itself when there is one, else where the elements start in mMore.
    uint64_t mEntry[256];
    std::vector<uint32_t> mMore;

    static const WeightPage& Of(unsigned high) {
        static std::atomic<const WeightPage*> pages[256];
        const WeightPage* page = pages[high].load(std::memory_order_acquire);
        if (page) return *page;
        std::unique_ptr<WeightPage> made = Make(high);
        // Another thread may have made it first: its page is the one kept.
        if (pages[high].compare_exchange_strong(page, made.get(), std::memory_order_acq_rel)) return *made.release();
        return *page;
    }

private:
    static std::unique_ptr<WeightPage> Make(unsigned high) {
        auto page = std::make_unique<WeightPage>();
        std::vector<uint32_t> elements;
        for (unsigned low = 0; low < 256; ++low) {
            const unsigned short unit = static_cast<unsigned short>(high << 8 | low);
            unsigned short parts[8];
            int count = 0;
            const Unicode::CompositeEntry& entry = Unicode::CompositeOf(unit);
            if (entry.mUnits[0]) ExpandComponents(entry.mUnits, parts, count);
            else parts[count++] = unit;
            bool general = false;
            for (int i = 0; i < count; ++i)
                general = general || IsHighSurrogate(parts[i]) || IsLowSurrogate(parts[i]);
            // The end of the text is weighed as a 0 unit that is never decomposed.
            if (unit == 0 && entry.mUnits[0]) general = true;
            if (general) {
                page->mEntry[low] = kGeneral;
                continue;
            }
            elements.clear();
            for (int i = 0; i < count; ++i)
                DefaultWeightsOf(parts[i], [&](unsigned short p, unsigned short s, unsigned short t) {
                    elements.push_back(PackedElement(p, s, t));
                    return true;
                });
            if (elements.size() == 1) {
                page->mEntry[low] = uint64_t(1) << 32 | elements[0];
            } else {
                page->mEntry[low] = uint64_t(elements.size()) << 32 | page->mMore.size();
                page->mMore.insert(page->mMore.end(), elements.begin(), elements.end());
            }
        }
        return page;
    }
};

}  // namespace

KeyBuilder::KeyBuilder(int localeType, unsigned char* key, int capacity, bool primaryOnly, int levelMask,
                       int reversalMask)
    : mKey(key), mCapacity(capacity < 0 ? 0 : capacity > kMaxKey ? kMaxKey : capacity), mPrimaryCursor(key),
      mLevelMask(levelMask), mReversalMask(reversalMask), mLocaleType(localeType),
      mTailoring(CollationTailoringOf(localeType)), mPrimaryOnly(primaryOnly) {}

void KeyBuilder::SetSource(const unsigned short* text, unsigned long count) {
    mText = text;
    mReader = nullptr;
    mNext = 0;
    mEnd = text ? count : 0;
}

void KeyBuilder::SetSource(UnitReader reader, const void* context, unsigned long start, unsigned long end) {
    mText = nullptr;
    mReader = reader;
    mReaderContext = context;
    mNext = start;
    mEnd = reader && end > start ? end : start;
}

bool KeyBuilder::NextDecomposedChar(unsigned short& ch) {
    if (mDecompositionCursor) {
        ++mDecompositionCursor;
        if (*mDecompositionCursor) {
            ch = *mDecompositionCursor;
            return true;
        }
        mDecompositionCursor = nullptr;
    }
    if (mNext >= mEnd) {
        ch = 0;
        return false;
    }
    const unsigned short unit = mText ? mText[mNext] : mReader(mReaderContext, mNext);
    ++mNext;
    if (mLevelMask != 0) {
        const Unicode::CompositeEntry& entry = Unicode::CompositeOf(unit);
        if (entry.mUnits[0]) {
            mDecompositionFill = 0;
            RecurseExpand(unit, entry.mUnits);
            mDecomposition[mDecompositionFill] = 0;
            mDecompositionCursor = mDecomposition;
            ch = mDecomposition[0];
            return true;
        }
    }
    ch = unit;
    return true;
}

void KeyBuilder::RecurseExpand(unsigned short, const unsigned short (&components)[3]) {
    ExpandComponents(components, mDecomposition, mDecompositionFill);
}

bool KeyBuilder::NextChar() {
    const bool consumed = mLookaheadValid[mLookaheadPos];
    mLookaheadPos = (mLookaheadPos + 1) & 7;
    const int refill = (mLookaheadPos + 3) & 7;
    unsigned short ch = 0;
    mLookaheadValid[refill] = NextDecomposedChar(ch);
    mLookahead[refill] = ch;
    return consumed;
}

bool KeyBuilder::AddNextWeights(unsigned short primary, unsigned short secondary, unsigned short tertiary,
                                unsigned short level4, unsigned short level5, unsigned short level6) {
    if ((primary != 0 && mCapacity - mKeyLength < 2) || mElementCount >= mCapacity) {
        mFailed = true;
        return false;
    }
    if (primary != 0) {
        *mPrimaryCursor++ = static_cast<unsigned char>(primary >> 8);
        *mPrimaryCursor++ = static_cast<unsigned char>(primary);
        mKeyLength += 2;
    }
    mLevelWeights[0][mElementCount] = secondary ? static_cast<unsigned char>(secondary - 31) : 0;
    mLevelWeights[1][mElementCount] = tertiary ? static_cast<unsigned char>(tertiary - 1) : 0;
    mLevelWeights[2][mElementCount] = static_cast<unsigned char>(level4);
    mLevelWeights[3][mElementCount] = static_cast<unsigned char>(level5);
    mLevelWeights[4][mElementCount] = static_cast<unsigned char>(level6);
    ++mElementCount;
    return true;
}

bool KeyBuilder::AddSimilarBaseWeight(unsigned short base, int primaryOffset, int extraSecondary, bool variant) {
    const Unicode::CollationElement& e = Unicode::gBaseCollationTable[base >> 8][base & 0xFF];
    const bool added = AddNextWeights(static_cast<unsigned short>(e.mPrimary + primaryOffset), e.mSecondary,
                                      (variant || e.mTertiary != 0) ? 6 : 0);
    if (added && extraSecondary != 0) AddNextWeights(0, static_cast<unsigned short>(extraSecondary + 32), 2);
    return added;
}

bool KeyBuilder::AddDefaultWeights() {
    const unsigned short ch = CurrentChar(0);
    if (IsHighSurrogate(ch) && IsLowSurrogate(CurrentChar(1))) {
        const unsigned long v = Unicode::ScalarValue(ch, CurrentChar(1));
        const bool added = AddNextWeights(static_cast<unsigned short>(0xFFE0 + (v >> 16)), 32, 2) &&
                           AddNextWeights(static_cast<unsigned short>(v & 0xFFFF), 0, 0);
        NextChar();  // the low surrogate
        return added;
    }
    return DefaultWeightsOf(ch, [this](unsigned short p, unsigned short s, unsigned short t) {
        return AddNextWeights(p, s, t);
    });
}

bool KeyBuilder::AddTableWeights() {
    const bool taken = mText ? AddTableWeightsOf([text = mText](unsigned long i) { return text[i]; })
                             : AddTableWeightsOf([this](unsigned long i) { return mReader(mReaderContext, i); });
    if (!taken) return false;
    // The default weights have nothing on the levels past the third.
    for (int level = 4; level <= 6; ++level)
        if (mLevelMask & (1 << (level - 2))) std::memset(mLevelWeights[level - 2], 0, size_t(mElementCount));
    return true;
}

template <class Unit>
bool KeyBuilder::AddTableWeightsOf(Unit&& unitAt) {
    // Held in locals: stores through the key would otherwise alias the builder's members.
    unsigned char* primaries = mPrimaryCursor;
    unsigned char* const secondaries = mLevelWeights[0];
    unsigned char* const tertiaries = mLevelWeights[1];
    const int capacity = mCapacity;
    int length = mKeyLength;
    int count = mElementCount;
    // Puts one element where room for it is known.
    auto put = [&](uint32_t e) {
        const unsigned primary = e >> 16;
        if (primary != 0) {
            primaries[0] = static_cast<unsigned char>(primary >> 8);
            primaries[1] = static_cast<unsigned char>(primary);
            primaries += 2;
            length += 2;
        }
        secondaries[count] = static_cast<unsigned char>(e >> 8);
        tertiaries[count] = static_cast<unsigned char>(e);
        ++count;
    };
    // Adds one element; false (the pass ended) when it does not fit.
    auto add = [&](uint32_t e) {
        if (count >= capacity || ((e >> 16) != 0 && capacity - length < 2)) return false;
        put(e);
        return true;
    };
    // Adds a unit's elements; false when one did not fit.
    auto addAll = [&](const WeightPage& page, uint64_t entry) {
        const uint32_t n = uint32_t(entry >> 32);
        if (n == 1) return add(uint32_t(entry));
        const uint32_t* element = page.mMore.data() + uint32_t(entry);
        for (uint32_t i = 0; i < n; ++i)
            if (!add(element[i])) return false;
        return true;
    };
    // Every unit, then the end of the text as a 0 unit, as the character pass takes them.
    const WeightPage* page = &WeightPage::Of(0);
    unsigned high = 0;
    bool fitted = true;
    unsigned long next = mNext;
    // Held in a local too: the stores of weights may alias the builder.
    const unsigned long end = mEnd;
    // A run of units below 0x100 of one element each (most of a short Latin text) while the
    // key has room for two primary bytes and an element for every unit left and the end:
    // their elements added without asking for room each.
    const unsigned long left = end > next ? end - next : 0;
    if (count >= 0 && length >= 0 && count <= capacity && length <= capacity &&
        left + 1 <= static_cast<unsigned long>(capacity - count) &&
        2 * (left + 1) <= static_cast<unsigned long>(capacity - length)) {
        const uint64_t* const entries = page->mEntry;
        for (; next < end; ++next) {
            const unsigned short unit = unitAt(next);
            if (unit > 0xFF) break;
            const uint64_t entry = entries[unit];
            if ((entry >> 32) != 1) break;  // several elements, or left to the general pass
            put(uint32_t(entry));
        }
    }
    for (; next < end && fitted; ++next) {
        const unsigned short unit = unitAt(next);
        if ((unit >> 8) != high) {
            high = unit >> 8;
            page = &WeightPage::Of(high);
        }
        const uint64_t entry = page->mEntry[unit & 0xFF];
        if (entry & WeightPage::kGeneral) return false;
        fitted = addAll(*page, entry);
    }
    if (fitted) {
        const WeightPage& first = WeightPage::Of(0);
        if (first.mEntry[0] & WeightPage::kGeneral) return false;
        fitted = addAll(first, first.mEntry[0]);
    }
    mPrimaryCursor = primaries;
    mKeyLength = length;
    mElementCount = count;
    mNext = mEnd;
    mFailed = !fitted;
    return true;
}

unsigned char KeyBuilder::MakeKey() {
    // Element pass: every character up to and including the terminating 0 of the ring. Any
    // failed addition, the tailoring's included, ends the pass: the key is then cut short.
    // Without rules of the language's own a character's elements depend on it alone (but
    // for surrogates), so they come from the tables unit by unit.
    const bool tables = !mTailoring && mLevelMask != 0 && !sByCharacter.load(std::memory_order_relaxed);
    if (!tables || !AddTableWeights()) {
        // Prime the ring with the first four characters; the four slots behind stay 0.
        for (int i = 0; i < 4; ++i) NextChar();
        for (;;) {
            if (!mTailoring || !mTailoring(*this)) AddDefaultWeights();
            const bool more = NextChar();
            if (!more || mFailed) break;
        }
    }
    if (mLevelMask == 1 || mFailed) {
        mComplete = !mFailed;
        return static_cast<unsigned char>(mKeyLength);
    }
    // The level mask's lowest bit asks for level 2 (so the default mask 3 gives the accent
    // and case levels), while bit k-1 of the reversal mask reverses level k. Stored keys
    // were written this way, so the two numberings stay as they are.
    mComplete = true;
    for (int level = 2; level <= 6; ++level) {
        if (!(mLevelMask & (1 << (level - 2)))) continue;
        if (mCapacity - mKeyLength <= 0) {
            mComplete = false;
            break;
        }
        mKey[mKeyLength++] = 0;
        if (level == 2 && mCapacity - mKeyLength > 0) mKey[mKeyLength++] = 0;
        const unsigned char* weights = mLevelWeights[level - 2];
        const int start = mKeyLength;
        int visits = mCapacity - mKeyLength;
        if (visits > mElementCount) visits = mElementCount;
        const bool reversed = (mReversalMask & (1 << (level - 1))) != 0;
        // Key and length held in locals: a store through the key could otherwise alias
        // the builder's members and force them to be reloaded at every weight.
        const unsigned char* const from = reversed ? weights + mElementCount - 1 : weights;
        const int step = reversed ? -1 : 1;
        unsigned char* const key = mKey;
        int length = mKeyLength;
        unsigned above = 0;  // the bits of the weights above 1
        for (int i = 0; i < visits; ++i) {
            const unsigned char w = from[i * step];
            key[length] = w;
            length += w != 0;
            above |= w & 0xFEu;
        }
        const bool plain = above == 0;
        mKeyLength = length;
        // Entries without a weight count against the room too, so the visit can stop short
        // of weights that would still have fitted. The bytes stay as stored keys have
        // them, but a key that left a weight out is not the whole key (unless the whole
        // level is plain, when the full key leaves it out as well).
        bool skipped = false, restPlain = true;
        for (int i = visits; i < mElementCount; ++i) {
            const unsigned char w = weights[reversed ? mElementCount - 1 - i : i];
            if (w != 0) skipped = true;
            if (w > 1) restPlain = false;
        }
        if (skipped && !(plain && restPlain)) mComplete = false;
        if (plain) mKeyLength = start;
        if (mCapacity - mKeyLength <= 0) {
            mComplete = false;
            break;
        }
    }
    return static_cast<unsigned char>(mKeyLength);
}

void CollationLevels(int localeType, bool primaryOnly, int levelCount, int& levelMask, int& reversalMask) {
    const int type = IsKnownType(localeType) ? localeType : 3;
    reversalMask = type == 24 ? 2 : 0;  // French writes its accents from the end of the word
    if (type == 2) {
        levelMask = 0;
        return;
    }
    if (levelCount >= 32) {
        levelMask = -1;
        return;
    }
    if (levelCount > 0) {
        levelMask = static_cast<int>((1u << levelCount) - 1u);
        return;
    }
    switch (type) {
    case 3:
    case 45:
    case 46: levelMask = 3; return;
    case 4: levelMask = primaryOnly ? 1 : 7; return;
    case 31: levelMask = primaryOnly ? 1 : 63; return;
    default: levelMask = primaryOnly ? 1 : 3; return;
    }
}

namespace {

bool Build(KeyBuilder& builder, unsigned char& keyLength) {
    keyLength = builder.MakeKey();
    return builder.IsComplete();
}

}  // namespace

bool BuildCollationKey(int localeType, unsigned char* key, unsigned char& keyLength, const unsigned short* units,
                       unsigned long count, bool primaryOnly, int levelCount) {
    if (!key) {
        keyLength = 0;
        return false;
    }
    int levelMask, reversalMask;
    CollationLevels(localeType, primaryOnly, levelCount, levelMask, reversalMask);
    KeyBuilder builder(localeType, key, keyLength, primaryOnly, levelMask, reversalMask);
    builder.SetSource(units, count);
    return Build(builder, keyLength);
}

bool BuildCollationKey(int localeType, unsigned char* key, unsigned char& keyLength, KeyBuilder::UnitReader reader,
                       const void* context, unsigned long start, unsigned long end, bool primaryOnly,
                       int levelCount) {
    if (!key) {
        keyLength = 0;
        return false;
    }
    int levelMask, reversalMask;
    CollationLevels(localeType, primaryOnly, levelCount, levelMask, reversalMask);
    KeyBuilder builder(localeType, key, keyLength, primaryOnly, levelMask, reversalMask);
    builder.SetSource(reader, context, start, end);
    return Build(builder, keyLength);
}

bool BuildCollationKey(int localeType, unsigned char* key, unsigned char& keyLength, const TextBuffer& buffer,
                       unsigned long start, unsigned long count, bool primaryOnly, int levelCount) {
    const unsigned long length = buffer.GetLength();
    const unsigned long end = start > length ? start : (count > length - start ? length : start + count);
    // A unit the buffer cannot bring into its window reads as the end of the text, as GetChar
    // reads it; a wholly loaded text's unit is read in line, with no call of its own.
    auto reader = [](const void* context, unsigned long index) -> unsigned short {
        return static_cast<const TextBuffer*>(context)->GetChar(index);
    };
    return BuildCollationKey(localeType, key, keyLength, reader, &buffer, start, end, primaryOnly, levelCount);
}

PrimaryKeyMatcher::PrimaryKeyMatcher(int localeType, int capacity) {
    // The builder's own pass where it keys by the tables: no rules of the language's own,
    // the primary level alone. A unit of one element there adds its primary (if any); one
    // of several, or left to the character pass, is not taken here.
    int levelMask, reversalMask;
    CollationLevels(localeType, true, 0, levelMask, reversalMask);
    if (levelMask != 1 || CollationTailoringOf(localeType) || KeyBuilder::sByCharacter.load(std::memory_order_relaxed) ||
        capacity <= 0 || capacity > 255)
        return;
    const WeightPage& page = WeightPage::Of(0);
    for (unsigned unit = 0; unit < 256; ++unit) {
        const uint64_t entry = page.mEntry[unit];
        const unsigned primary = uint32_t(entry) >> 16;
        mStep[unit] = (entry >> 32) != 1 ? kNotOne : primary != 0 ? 2 : 0;
        mPrimary[unit][0] = static_cast<unsigned char>(primary >> 8);
        mPrimary[unit][1] = static_cast<unsigned char>(primary);
    }
    // The end of the text weighs as a 0 unit: without one element of its own no key is told.
    if (mStep[0] == kNotOne) return;
    mCapacity = unsigned(capacity);
}

int CompareByCollationKey(int localeType, const unsigned short* a, unsigned long aCount, const unsigned short* b,
                          unsigned long bCount) {
    unsigned char keyA[255];
    unsigned char keyB[255];
    unsigned char lengthA = sizeof keyA;
    unsigned char lengthB = sizeof keyB;
    BuildCollationKey(localeType, keyA, lengthA, a, aCount, false, 0);
    BuildCollationKey(localeType, keyB, lengthB, b, bCount, false, 0);
    const int common = lengthA < lengthB ? lengthA : lengthB;
    const int order = std::memcmp(keyA, keyB, common);
    if (order != 0) return order < 0 ? -1 : 1;
    return int(lengthA) - int(lengthB);
}

}  // namespace Quarn
