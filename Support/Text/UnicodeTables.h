#pragma once
// The constant character tables behind the Unicode services. Each table is 256 page
// pointers indexed by the high byte of a UTF-16 unit; each page holds 256 entries
// indexed by the low byte. Pages without data share one default page.

namespace Quarn {
namespace Unicode {

// Simple case mappings; 0 means the unit maps to itself.
struct CaseEntry {
    unsigned short mUpper;
    unsigned short mLower;
    unsigned short mTitle;
};

// Canonical decomposition, one level deep, filled up with 0.
struct CompositeEntry {
    unsigned short mUnits[3];
};

// A unit's single collation element; primary 0xFFFF means it has none.
struct CollationElement {
    unsigned short mVariable;
    unsigned short mPrimary;
    unsigned short mSecondary;
    unsigned short mTertiary;
};

// A unit's expansion into several collation elements of gCompCollationData; count 0
// means it has none.
struct CollationExpansion {
    unsigned short mFirst;
    unsigned short mCount;
};

// One element of an expansion and the character it stands for.
struct CollationRecord {
    unsigned short mVariable;
    unsigned short mPrimary;
    unsigned short mSecondary;
    unsigned short mTertiary;
    unsigned short mCharacter;
};

extern const CaseEntry* const gCaseTable[256];
extern const unsigned char* const gCategoryTable[256];
extern const unsigned char* const gClassTable[256];
extern const CompositeEntry* const gCompositeTable[256];
extern const CollationElement* const gBaseCollationTable[256];
extern const CollationExpansion* const gCompCollationTable[256];
extern const CollationRecord gCompCollationData[];
extern const unsigned long gCompCollationDataCount;

// Halfwidth katakana U+FF65..U+FF9D: plain, voiced and semi-voiced forms (0 for none).
extern const unsigned short sToKanaZenkaku[57][3];
extern const unsigned short sToHiragana[57][3];
// Fullwidth katakana U+30A1..U+30FE: the halfwidth katakana and its voicing mark.
extern const unsigned short sToKanaHankaku[94][2];

inline const CaseEntry& CaseOf(unsigned short ch) { return gCaseTable[ch >> 8][ch & 0xFF]; }
inline unsigned char CategoryOf(unsigned short ch) { return gCategoryTable[ch >> 8][ch & 0xFF]; }
inline unsigned char ClassOf(unsigned short ch) { return gClassTable[ch >> 8][ch & 0xFF]; }
inline const CompositeEntry& CompositeOf(unsigned short ch) {
    return gCompositeTable[ch >> 8][ch & 0xFF];
}

}  // namespace Unicode
}  // namespace Quarn
