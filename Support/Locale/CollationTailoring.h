#pragma once
// Shared pieces of the collation tailorings (internal to the key builder).

#include "Support/Text/UnicodeTables.h"

namespace Quarn {

class KeyBuilder;

namespace Collation {

// Ideograph order tables, generated from the Unihan database: 16 pages of 4096 codes,
// one per 4096 code points; 0 means no code.
extern const unsigned short* const gReadingSortCode[16];
extern const unsigned short* const gStrokeSortCode[16];
extern const unsigned short* const gKanjiOrder[16];

// The base collation element of a unit.
inline const Unicode::CollationElement& W(unsigned short ch) {
    return Unicode::gBaseCollationTable[ch >> 8][ch & 0xFF];
}

// The sort code of an ideograph in the Chinese reading or stroke order; 0 for none.
unsigned short ChineseSortCode(unsigned short ch, bool stroke);

bool TailorJapanese(KeyBuilder& builder);

}  // namespace Collation
}  // namespace Quarn
