// Collation keys of an International. The key builder and the weight tables are not part of
// this build yet: MakeKey reports an incomplete, empty key rather than inventing bytes that
// could be stored in an index.

#include "Support/Locale/International.h"

namespace Quarn {

bool International::MakeKey(unsigned char*, unsigned char& length, const unsigned short*, unsigned long,
                            bool, int) const {
    length = 0;
    return false;
}

bool International::MakeKey(unsigned char*, unsigned char& length, const TextBuffer&, unsigned long,
                            unsigned long, bool, int) const {
    length = 0;
    return false;
}

int International::Compare(const unistring& a, const unistring& b) const {
    unsigned char keyA[255];
    unsigned char keyB[255];
    unsigned char lengthA = sizeof keyA;
    unsigned char lengthB = sizeof keyB;
    MakeKey(keyA, lengthA, a.data(), a.size(), false, 0);
    MakeKey(keyB, lengthB, b.data(), b.size(), false, 0);
    const int common = lengthA < lengthB ? lengthA : lengthB;
    for (int i = 0; i < common; ++i)
        if (keyA[i] != keyB[i]) return keyA[i] < keyB[i] ? -1 : 1;
    return int(lengthA) - int(lengthB);
}

}  // namespace Quarn
