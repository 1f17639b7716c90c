// Keys are made as TextBuffer's own collation matching makes them: a grapheme runs to the
// next grapheme boundary, a half-width voiced sound mark after it joins it, and its primary
// key is International::MakeKey over those units.

#include "Support/Text/CollationMatch.h"

#include <cstring>

#include "Support/Locale/International.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

bool IsHalfwidthVoicedMark(unsigned short ch) { return ch == 0xFF9E || ch == 0xFF9F; }

// The end of the keyed grapheme that starts at position, given where its grapheme ends.
unsigned long KeyedEnd(const TextBuffer& text, unsigned long graphemeNext) {
    if (graphemeNext < text.GetLength() && IsHalfwidthVoicedMark(text.GetChar(graphemeNext))) return graphemeNext + 1;
    return graphemeNext;
}

void KeyOf(const TextBuffer& text, unsigned long from, unsigned long to, const International& international,
           unsigned char* key, unsigned char& length) {
    unistring grapheme;
    text.Get(grapheme, from, to - from);
    length = CollationText::kKeyCapacity;
    international.MakeKey(key, length, grapheme.data(), grapheme.size(), true, 0);
}

}  // namespace

void CollationPattern::Make(const TextBuffer& pattern, const International* international) {
    mEmpty = pattern.IsEmpty();
    mBytes.clear();
    mStarts.assign(1, 0);
    if (mEmpty || !international) return;
    const unsigned long length = pattern.GetLength();
    unsigned long p = 0;
    while (p < length) {
        const unsigned long end = KeyedEnd(pattern, pattern.NextGrapheme(p));
        unsigned char key[CollationText::kKeyCapacity], keyLength = 0;
        KeyOf(pattern, p, end, *international, key, keyLength);
        p = end;
        // Ignorable graphemes have no key and are passed over.
        if (keyLength == 0) continue;
        mBytes.insert(mBytes.end(), key, key + keyLength);
        mStarts.push_back(uint32_t(mBytes.size()));
    }
}

void CollationText::Reset(const TextBuffer& text, const International* international) {
    mText = &text;
    mInternational = international;
    mLength = text.GetLength();
    mKeep = mLength <= kMaxKeptLength;
    mCopied = false;
    if (mKeep) {
        if (mSlots.size() < mLength) mSlots.resize(mLength);
        for (unsigned long i = 0; i < mLength; ++i) mSlots[i].known = 0;
    }
    if (mUnitsFor != international) {
        for (UnitKey& unit : mUnits) unit.known = false;
        mUnitsFor = international;
    }
}

void CollationText::CopyUnits() {
    mCopied = true;
    mUnitsCopy = nullptr;
    if (!mKeep) return;
    mText->Get(mCopy, 0, mLength);
    const unistring& copy = mCopy;
    if (copy.size() == mLength) mUnitsCopy = copy.data();
}

inline unsigned long CollationText::NextGraphemeOf(unsigned long position) {
    // A unit followed by the end, or by one below the first that can join a grapheme (a
    // line feed may join a carriage return), is a grapheme by itself, as NextGrapheme finds.
    if (const unsigned short* units = Units()) {
        if (position + 1 >= mLength) return position + 1;
        const unsigned short next = units[position + 1];
        if (next < 0x01AA && next != 0x0A) return position + 1;
    }
    return mText->NextGrapheme(position);
}

unsigned long CollationText::GraphemeAfter(unsigned long position) {
    if (!mKeep) return mText->NextGrapheme(position);
    Slot& slot = mSlots[position];
    if (!(slot.known & kGraphemeKnown)) {
        slot.graphemeNext = NextGraphemeOf(position);
        slot.known |= kGraphemeKnown;
    }
    return slot.graphemeNext;
}

void CollationText::MakeKey(unsigned long position, Slot& slot) {
    const unsigned short* units = Units();
    if (!units) {
        const unsigned long end = KeyedEnd(*mText, GraphemeAfter(position));
        slot.keyNext = end;
        KeyOf(*mText, position, end, *mInternational, slot.key, slot.length);
        slot.keyBytes = nullptr;
        return;
    }
    // Units are copied only for texts whose keys are kept: slot is the position's own.
    if (!(slot.known & kGraphemeKnown)) {
        slot.graphemeNext = NextGraphemeOf(position);
        slot.known |= kGraphemeKnown;
    }
    unsigned long end = slot.graphemeNext;
    if (end < mLength && IsHalfwidthVoicedMark(units[end])) ++end;
    slot.keyNext = end;
    // A grapheme of one unit has the key of that unit wherever it stands.
    const unsigned short unit = units[position];
    if (end == position + 1 && unit < mUnits.size()) {
        UnitKey& known = mUnits[unit];
        if (!known.known) {
            known.length = kKeyCapacity;
            mInternational->MakeKey(known.key, known.length, units + position, 1, true, 0);
            known.known = true;
        }
        slot.length = known.length;
        slot.keyBytes = known.key;
        return;
    }
    slot.length = kKeyCapacity;
    mInternational->MakeKey(slot.key, slot.length, units + position, end - position, true, 0);
    slot.keyBytes = nullptr;
}

const CollationText::Slot& CollationText::KeyAt(unsigned long position) {
    if (!mKeep) {
        MakeKey(position, mScratch);
        return mScratch;
    }
    Slot& slot = mSlots[position];
    if (!(slot.known & kKeyKnown)) {
        MakeKey(position, slot);
        slot.known |= kKeyKnown;
    }
    return slot;
}

bool CollationText::IsMatch(const CollationPattern& pattern, unsigned long position, unsigned long& matched) {
    matched = 0;
    if (pattern.IsEmpty()) return true;
    if (!mInternational) return false;
    const size_t count = pattern.GetCount();
    unsigned long at = position;
    for (size_t i = 0; i < count; ++i) {
        unsigned char patternLength;
        const unsigned char* patternKey = pattern.GetKey(i, patternLength);
        // The text's next grapheme with a key; ignorable ones are passed over.
        for (;;) {
            if (at >= mLength) return false;
            const Slot& slot = KeyAt(at);
            at = slot.keyNext;
            if (slot.length == 0) continue;
            if (slot.length != patternLength) return false;
            const unsigned char* bytes = slot.keyBytes ? slot.keyBytes : slot.key;
            for (unsigned char k = 0; k < patternLength; ++k)
                if (bytes[k] != patternKey[k]) return false;
            break;
        }
    }
    matched = at - position;
    return true;
}

bool CollationText::HasFirstKeysOf(const CollationPattern* const* patterns, size_t count) {
    if (!mInternational || !mKeep || count == 0 || count > 64) return true;
    uint64_t missing = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    const unsigned char* firsts[64];
    unsigned char firstLengths[64];
    for (size_t i = 0; i < count; ++i) firsts[i] = patterns[i]->GetKey(0, firstLengths[i]);
    // Every unit position, not only grapheme starts: IsMatch may be asked at the end of a
    // half-width voiced mark joined to the grapheme before it.
    for (unsigned long p = 0; p < mLength && missing != 0; ++p) {
        const Slot& slot = KeyAt(p);
        if (slot.length == 0) continue;
        const unsigned char* bytes = slot.keyBytes ? slot.keyBytes : slot.key;
        for (uint64_t left = missing; left != 0; left &= left - 1) {
            const int i = __builtin_ctzll(left);
            const unsigned char* first = firsts[i];
            if (firstLengths[i] != slot.length || first[0] != bytes[0]) continue;
            if (slot.length == 1 || std::memcmp(first + 1, bytes + 1, slot.length - 1u) == 0)
                missing &= ~(uint64_t(1) << i);
        }
    }
    return missing == 0;
}

unsigned long CollationText::Find(const CollationPattern& pattern, unsigned long from) {
    if (pattern.IsEmpty()) return from;
    if (!mInternational || pattern.GetCount() == 0 || !mKeep) {
        unsigned long matched;
        for (unsigned long p = from; p < mLength; p = GraphemeAfter(p))
            if (IsMatch(pattern, p, matched)) return p;
        return TextBuffer::kNoPosition;
    }
    // A start whose own grapheme has a key other than the pattern's first cannot match;
    // one whose grapheme is ignorable is tried whole.
    unsigned char firstLength;
    const unsigned char* first = pattern.GetKey(0, firstLength);
    unsigned long matched;
    for (unsigned long p = from; p < mLength; p = GraphemeAfter(p)) {
        const Slot& slot = KeyAt(p);
        if (slot.length != 0) {
            if (slot.length != firstLength) continue;
            const unsigned char* bytes = slot.keyBytes ? slot.keyBytes : slot.key;
            if (bytes[0] != first[0] || std::memcmp(bytes, first, firstLength) != 0) continue;
        }
        if (IsMatch(pattern, p, matched)) return p;
    }
    return TextBuffer::kNoPosition;
}

}  // namespace Quarn
