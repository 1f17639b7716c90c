#pragma once
// Key makers over a value's units themselves, for readers that have the units of a plain
// stored value at hand without a text buffer: the keys DBMetaTree::MakeSortIndexKey makes
// of a text or number range that holds exactly these units.

#include <cstdint>

#include "DBEngine/Sets/DBMetaTree.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/CollationKey.h"

namespace Quarn {

class International;
class Locale;
class TextBuffer;

// The text key of count units in the form given (none: the null entry), in the language.
bool MakeTextKeyOfUnits(HBAbstractKey& key, const unsigned short* units, unsigned long count,
                        const International& language, DBMetaTree::MakeKeyType form, bool descending, int levels);
// Tells whether the ascending value key MakeTextKeyOfUnits makes of units (levels 0) in a
// language is an entry, without making it, where the language's rules allow (see
// PrimaryKeyMatcher).
class TextValueKeyMatcher {
public:
    explicit TextValueKeyMatcher(const International& language);
    // 1 the key of count units is entry (count byte first), 0 it is not, -1 not told
    // (make the key). An entry that is no text key (its header: its length, its sub-key's,
    // the text marker) is matched against no bytes, which a key with primaries never is.
    int Match(const unsigned char* entry, const unsigned short* units, unsigned long count) const {
        const bool text = entry[0] >= 3 && entry[1] + 1u == entry[0] && entry[2] == DBMetaTree::kTextMarker;
        return mMatcher.Match(units, count, entry + 3, text ? entry[1] - 1u : 0u);
    }

private:
    PrimaryKeyMatcher mMatcher;
};

// The number key of count units read with the locale's rules (the locale must have an
// International of its own, the one MakeSortIndexKey would read the range with).
void MakeNumberKeyOfUnits(HBAbstractKey& key, const unsigned short* units, unsigned long count, const Locale& locale,
                          bool descending);
// The ascending value key of a number field's stored entry (its bytes as the entry holds
// them) where its text is the usual stored number, read with the rules: the key the text
// route (the entry loaded, its one value read with the rules) gives. False for any other
// entry, whose text is to be read: a sign but the leading minus, letters, spaces,
// separators, exponents, more than DBFixPtKey::kMaxDecimalDigits digits on a side, an
// empty entry or one with tags. descending: the descending key of the same value.
bool MakeStoredNumberKey(HBKey<255>& key, const unsigned char* bytes, uint32_t size, const International& rules,
                         bool descending = false);
// The same for a number value's whole text already at hand: the ascending value key its
// one value gives read with the rules, where the text is the usual stored number; false
// for any other text (several values among them), which is to be read value by value.
bool MakePlainNumberKey(HBAbstractKey& key, const TextBuffer& text, const International& rules);

}  // namespace Quarn
