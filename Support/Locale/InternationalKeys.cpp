// Collation keys of an International: built by the collation key builder in the language
// this International answers for.

#include "Support/Locale/CollationKey.h"
#include "Support/Locale/International.h"
#include "Support/Text/unistring.h"

namespace Quarn {

bool International::MakeKey(unsigned char* key, unsigned char& length, const unsigned short* text,
                            unsigned long count, bool primaryOnly, int levelCount) const {
    return BuildCollationKey(GetCountryCode(), key, length, text, count, primaryOnly, levelCount);
}

bool International::MakeKey(unsigned char* key, unsigned char& length, const TextBuffer& buffer,
                            unsigned long start, unsigned long count, bool primaryOnly, int levelCount) const {
    return BuildCollationKey(GetCountryCode(), key, length, buffer, start, count, primaryOnly, levelCount);
}

int International::Compare(const unistring& a, const unistring& b) const {
    return CompareByCollationKey(GetCountryCode(), a.data(), a.size(), b.data(), b.size());
}

void International::LevelCountAndReversal(bool primaryOnly, int levelCount, int& levelMask,
                                          int& reversalMask) const {
    CollationLevels(GetCountryCode(), primaryOnly, levelCount, levelMask, reversalMask);
}

bool International::TailorWeights(KeyBuilder& builder) const { return TailorCollationWeights(GetCountryCode(), builder); }

unsigned short International::GetRelaxedCharacter(unsigned short ch) const {
    return RelaxedCollationCharacter(GetCountryCode(), ch);
}

bool International::CanProlong(unsigned short ch, unsigned short& prolonged, bool flag) const {
    return CanProlongCharacter(GetCountryCode(), ch, prolonged, flag);
}

}  // namespace Quarn
