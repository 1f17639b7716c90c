#pragma once
// Key makers over a value's units themselves, for readers that have the units of a plain
// stored value at hand without a text buffer: the keys DBMetaTree::MakeSortIndexKey makes
// of a text or number range that holds exactly these units.

#include "DBEngine/Sets/DBMetaTree.h"

namespace Quarn {

class International;
class Locale;

// The text key of count units in the form given (none: the null entry), in the language.
bool MakeTextKeyOfUnits(HBAbstractKey& key, const unsigned short* units, unsigned long count,
                        const International& language, DBMetaTree::MakeKeyType form, bool descending, int levels);
// The number key of count units read with the locale's rules (the locale must have an
// International of its own, the one MakeSortIndexKey would read the range with).
void MakeNumberKeyOfUnits(HBAbstractKey& key, const unsigned short* units, unsigned long count, const Locale& locale,
                          bool descending);

}  // namespace Quarn
