#pragma once
// Matching by primary collation keys with the keys made once. TextBuffer::IsMatchWithLocale
// and FindWithLocale build the pattern's keys and the text's at every position they try;
// a pattern search tries the same positions over and over, and a find tries the same
// pattern against every record. CollationPattern holds a pattern's grapheme keys (the
// ignorable ones left out); CollationText holds one text's grapheme keys, each made the
// first time a position is asked for, and keeps the keys of one-unit graphemes below
// U+0100 from text to text. Both answer exactly as the TextBuffer calls with primary keys.
// One thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Support/Text/unistring.h"

namespace Quarn {

class International;
class TextBuffer;

class CollationPattern {
public:
    // international may be null: only the emptiness is kept then.
    void Make(const TextBuffer& pattern, const International* international);
    // Whether the pattern has no units at all (it then matches anywhere, and covers nothing).
    bool IsEmpty() const { return mEmpty; }
    size_t GetCount() const { return mStarts.empty() ? 0 : mStarts.size() - 1; }
    const unsigned char* GetKey(size_t i, unsigned char& length) const {
        length = static_cast<unsigned char>(mStarts[i + 1] - mStarts[i]);
        return mBytes.data() + mStarts[i];
    }

private:
    bool mEmpty = true;
    std::vector<unsigned char> mBytes;
    std::vector<uint32_t> mStarts;
};

class CollationText {
public:
    CollationText() = default;
    // A copy keeps nothing (its keys point into its own tables): Reset it before use.
    CollationText(const CollationText&) {}
    CollationText& operator=(const CollationText&) {
        mText = nullptr;
        mInternational = nullptr;
        mLength = 0;
        mKeep = false;
        mCopied = false;
        mUnitsFor = nullptr;
        for (UnitKey& unit : mUnits) unit.known = false;
        return *this;
    }
    // The text to match in; international may be null (nothing but an empty pattern then
    // matches). Both must outlive the matching.
    void Reset(const TextBuffer& text, const International* international);
    // As TextBuffer::IsMatchWithLocale(pattern, position, matched, locale, true).
    bool IsMatch(const CollationPattern& pattern, unsigned long position, unsigned long& matched);
    // As TextBuffer::FindWithLocale(pattern, from, locale).
    unsigned long Find(const CollationPattern& pattern, unsigned long from);
    // False only when one of the patterns (each with at least one key) has its first key at
    // no position of the text, so that IsMatch answers false for it wherever it is asked;
    // true when that cannot be told cheaply (no language, a text whose keys are not kept,
    // more than 64 patterns). Every position is keyed, each as IsMatch keys it.
    bool HasFirstKeysOf(const CollationPattern* const* patterns, size_t count);

    static constexpr unsigned char kKeyCapacity = 32;
    // Longer texts are keyed position by position without keeping the keys.
    static constexpr unsigned long kMaxKeptLength = 1ul << 16;

private:
    struct Slot {
        unsigned long graphemeNext;  // NextGrapheme(position)
        unsigned long keyNext;       // where the keyed grapheme ends
        const unsigned char* keyBytes;  // the unit's key in mUnits, or null for key below
        unsigned char length;
        unsigned char known;  // kGraphemeKnown, kKeyKnown
        unsigned char key[kKeyCapacity];
    };
    static constexpr unsigned char kGraphemeKnown = 1, kKeyKnown = 2;
    struct UnitKey {
        bool known = false;
        unsigned char length = 0;
        unsigned char key[kKeyCapacity];
    };

    // The key of the grapheme at position (position below the text's length).
    const Slot& KeyAt(unsigned long position);
    unsigned long GraphemeAfter(unsigned long position);
    unsigned long NextGraphemeOf(unsigned long position);
    void MakeKey(unsigned long position, Slot& slot);
    // The text's units, copied at the first need; null for a text whose keys are not kept
    // or that could not be read whole.
    const unsigned short* Units() {
        if (!mCopied) CopyUnits();
        return mUnitsCopy;
    }
    void CopyUnits();

    const TextBuffer* mText = nullptr;
    const International* mInternational = nullptr;
    unsigned long mLength = 0;
    bool mKeep = false;
    bool mCopied = false;
    const unsigned short* mUnitsCopy = nullptr;
    unistring mCopy;
    std::vector<Slot> mSlots;
    Slot mScratch;
    const International* mUnitsFor = nullptr;
    std::array<UnitKey, 256> mUnits;
};

}  // namespace Quarn
