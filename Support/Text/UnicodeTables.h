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

extern const CaseEntry* const gCaseTable[256];
extern const unsigned char* const gCategoryTable[256];
extern const unsigned char* const gClassTable[256];
extern const CompositeEntry* const gCompositeTable[256];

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
