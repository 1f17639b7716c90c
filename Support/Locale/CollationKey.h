#pragma once
// Collation keys: byte strings whose plain bytewise order is a language's sort order. The
// primary weights come first (two bytes each), then, for each further level asked, a
// separator and that level's weights. Keys are stored inside index keys, so their bytes
// must stay the same for the same text and language.

#include <atomic>
#include <cstdint>
#include <cstring>

namespace Quarn {

class KeyBuilder;
class TextBuffer;

// A language's own weights for the builder's current character (and the characters of a
// contraction it swallows); false leaves the character to the default weights.
using CollationTailoring = bool (*)(KeyBuilder& builder);
// The rules of the language of localeType; null for a language that keeps the default
// weights throughout.
CollationTailoring CollationTailoringOf(int localeType);

// Builds one key. The weights of a character come from the language's tailoring when it
// claims the character, otherwise from the Unicode collation tables. The weights of the
// lower levels are held in the builder itself (one byte per element and level, for as
// many elements as a key has bytes), so building a key never allocates.
class KeyBuilder {
public:
    // Reads the unit at an index of a source that is not one contiguous array.
    using UnitReader = unsigned short (*)(const void* context, unsigned long index);

    KeyBuilder(int localeType, unsigned char* key, int capacity, bool primaryOnly, int levelMask,
               int reversalMask);
    KeyBuilder(const KeyBuilder&) = delete;
    KeyBuilder& operator=(const KeyBuilder&) = delete;

    void SetSource(const unsigned short* text, unsigned long count);
    void SetSource(UnitReader reader, const void* context, unsigned long start, unsigned long end);

    // The character the given number of places after the current one (0 the current one,
    // 1 to 3 the following ones, -1 and -2 the previous ones); 0 past either end.
    unsigned short CurrentChar(int offset) const { return mLookahead[(mLookaheadPos + offset) & 7]; }
    // Consumes the current character; answers whether the consumed slot held text.
    bool NextChar();
    // The next unit of the canonically decomposed source; false (and 0) at the end.
    bool NextDecomposedChar(unsigned short& ch);
    // Appends the full decomposition of a character with the given components.
    void RecurseExpand(unsigned short ch, const unsigned short (&components)[3]);

    bool AddNextWeights(unsigned short primary, unsigned short secondary, unsigned short tertiary) {
        return AddNextWeights(primary, secondary, tertiary, 0, 0, 0);
    }
    bool AddNextWeights(unsigned short primary, unsigned short secondary, unsigned short tertiary,
                        unsigned short level4, unsigned short level5, unsigned short level6);
    // An element derived from a base character's weights: its primary plus an offset, then,
    // when extraSecondary is not 0, a secondary-only element of 32 + extraSecondary.
    bool AddSimilarBaseWeight(unsigned short base, int primaryOffset, int extraSecondary, bool variant);

    // Runs the whole build; answers the key length.
    unsigned char MakeKey();

    bool IsPrimaryOnly() const { return mPrimaryOnly; }
    bool IsComplete() const { return mComplete; }
    int LevelMask() const { return mLevelMask; }

    // Tests: every key built character by character through the lookahead, as a
    // language with rules of its own builds it, rather than from the weight tables.
    static inline std::atomic<bool> sByCharacter{false};

private:
    bool AddDefaultWeights();
    // The element pass of a language without rules of its own, each unit's elements taken
    // whole from the tables; false (nothing added) when a unit needs the lookahead.
    bool AddTableWeights();
    template <class Unit>
    bool AddTableWeightsOf(Unit&& unitAt);

    static constexpr int kMaxKey = 255;

    const unsigned short* mText = nullptr;
    UnitReader mReader = nullptr;
    const void* mReaderContext = nullptr;
    unsigned long mEnd = 0;
    unsigned long mNext = 0;
    unsigned short mDecomposition[8] = {};
    const unsigned short* mDecompositionCursor = nullptr;
    int mDecompositionFill = 0;
    unsigned short mLookahead[8] = {};
    bool mLookaheadValid[8] = {};
    int mLookaheadPos = 0;
    unsigned char* mKey;
    int mCapacity;
    int mKeyLength = 0;
    int mElementCount = 0;
    unsigned char* mPrimaryCursor;
    int mLevelMask;
    int mReversalMask;
    int mLocaleType;
    CollationTailoring mTailoring;
    bool mPrimaryOnly;
    bool mComplete = false;
    bool mFailed = false;
    // Levels 2 to 6, one entry per element; an element never takes less than one key byte
    // of capacity, so the capacity bounds the count.
    unsigned char mLevelWeights[5][kMaxKey];
};

// The key of count units of text in the language of localeType. keyLength holds the
// buffer's capacity (at most 255) on entry and the key's length on return. levelCount 0
// means the language's default levels. Answers whether the whole key fitted.
bool BuildCollationKey(int localeType, unsigned char* key, unsigned char& keyLength,
                       const unsigned short* units, unsigned long count, bool primaryOnly, int levelCount);
// The same for the units [start, end) of a source read one unit at a time.
bool BuildCollationKey(int localeType, unsigned char* key, unsigned char& keyLength,
                       KeyBuilder::UnitReader reader, const void* context, unsigned long start,
                       unsigned long end, bool primaryOnly, int levelCount);

// The same for count units of a text buffer from start; the range is clipped to the text.
bool BuildCollationKey(int localeType, unsigned char* key, unsigned char& keyLength, const TextBuffer& buffer,
                       unsigned long start, unsigned long count, bool primaryOnly, int levelCount);

// Tells whether the primary-only key of capacity bytes that BuildCollationKey makes of
// units (levelCount 0) is given bytes, without building it, where the language keeps the
// default weights, its keys are of the primary level alone, and each unit lies below 0x100
// with one element: for readers that check many values against their keys. Made once for
// a run of checks.
class PrimaryKeyMatcher {
public:
    PrimaryKeyMatcher(int localeType, int capacity);

    // 1 the key of count units is the length bytes at weights, 0 it is not; -1 where this
    // does not tell (no units, a unit it does not weigh, a key that may not fit, a key
    // without primaries, a language it does not serve): the key is then built.
    int Match(const unsigned short* units, unsigned long count, const unsigned char* weights,
              unsigned long length) const {
        // Room for every unit's element and the end's: nothing is cut short.
        if (count == 0 || 2 * (count + 1) > mCapacity) return -1;
        unsigned char key[256];
        unsigned long at = 0;
        bool told = true;
        // Each unit's primary bytes written, and the place moved on past them where it has
        // one: no branch of its own per unit.
        for (unsigned long i = 0; i < count; ++i) {
            const unsigned short unit = units[i];
            const unsigned index = unit > 0xFF ? 0 : unit;
            told &= unit <= 0xFF && mStep[index] != kNotOne;
            key[at] = mPrimary[index][0];
            key[at + 1] = mPrimary[index][1];
            at += mStep[index] & 2u;
        }
        if (!told) return -1;
        // The end of the text is weighed as a 0 unit after the last.
        key[at] = mPrimary[0][0];
        key[at + 1] = mPrimary[0][1];
        at += mStep[0];
        if (at == 0) return -1;
        return at == length && std::memcmp(key, weights, at) == 0 ? 1 : 0;
    }

private:
    static constexpr unsigned char kNotOne = 0xFF;
    // Each unit's primary bytes (high first) and how many key bytes it adds (0 or 2), or
    // kNotOne; no capacity where the matcher tells nothing.
    unsigned char mPrimary[256][2] = {};
    unsigned char mStep[256] = {};
    unsigned long mCapacity = 0;
};

// Compares two texts by their keys of capacity 255 and the language's default levels.
int CompareByCollationKey(int localeType, const unsigned short* a, unsigned long aCount,
                          const unsigned short* b, unsigned long bCount);

// The language's levels. A levelMask of 1 asks for the primary level only; otherwise bit
// k-2 asks for level k (so 3 gives the accent and case levels), while bit k-1 of
// reversalMask writes level k back to front. 0 asks for primaries of undecomposed units.
void CollationLevels(int localeType, bool primaryOnly, int levelCount, int& levelMask, int& reversalMask);

// The language's weights for the builder's current character (and the characters of a
// contraction it swallows); false leaves the character to the default weights.
bool TailorCollationWeights(int localeType, KeyBuilder& builder);

// Japanese: the relaxed form of a kana for matching, and the vowel that a prolonged sound
// mark after ch repeats (the small vowel when asked). Other languages: ch, false.
unsigned short RelaxedCollationCharacter(int localeType, unsigned short ch);
bool CanProlongCharacter(int localeType, unsigned short ch, unsigned short& vowel, bool smallVowel);

}  // namespace Quarn
