/*
 * Implements the helpers on 0-terminated unit arrays, the questions about single units and the
 * space stripping on strings. The comparisons share one loop that is given a mapping per unit,
 * while category, combining class and lower case come from lookups in the Unicode tables. Apart
 * from the constant strings, nothing is kept between calls.
 */
#include "Support/Text/Unicode.h"

#include "Support/Text/UnicodeTables.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace Unicode {

const unistring kEmptyString;
const unistring kChar_QuestionMark(1, u'?');
const unistring kChar_Comma(1, u',');

unsigned long StringLength(const unsigned short* s) {
    unsigned long n = 0;
    while (s[n] != 0) ++n;
    return n;
}

unsigned short* StringCopy(unsigned short* dst, const unsigned short* src) {
    unsigned long i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != 0);
    return dst;
}

// Stops after n units or after the terminator, whichever comes first. If the source has no 0
// within n units, the result is not terminated; the rest of the target is never padded.
unsigned short* StringCopy(unsigned short* dst, const unsigned short* src, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) break;
    }
    return dst;
}

namespace {
template <class Map>
int CompareArrays(const unsigned short* a, const unsigned short* b, unsigned long n, Map map) {
    for (unsigned long i = 0; i < n; ++i) {
        unsigned short x = map(a[i]), y = map(b[i]);
        // Orders by the mapped unit value. A shorter string sorts first, because its 0 is below
        // any other unit.
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}
unsigned short Same(unsigned short ch) { return ch; }
unsigned short Lower(unsigned short ch) {
    unsigned short mapped = CaseOf(ch).mLower;
    // A table entry of 0 means there is no lower-case partner, so the unit stands for itself.
    return mapped ? mapped : ch;
}
}  // namespace

int StringCompare(const unsigned short* a, const unsigned short* b) {
    // The largest unsigned long serves as "no limit"; the loop then ends at a difference or at the
    // common terminator.
    return CompareArrays(a, b, static_cast<unsigned long>(-1), Same);
}
int StringCompare(const unsigned short* a, const unsigned short* b, unsigned long n) {
    return CompareArrays(a, b, n, Same);
}
int StringCaseCompare(const unsigned short* a, const unsigned short* b) {
    return CompareArrays(a, b, static_cast<unsigned long>(-1), Lower);
}
int StringCaseCompare(const unsigned short* a, const unsigned short* b, unsigned long n) {
    return CompareArrays(a, b, n, Lower);
}

unsigned char GetCategory(unsigned short ch) { return CategoryOf(ch); }
unsigned char GetCombiningClass(unsigned short ch) { return ClassOf(ch); }

unsigned long ScalarValue(unsigned short high, unsigned short low) {
    // A valid pair is joined: 0xD83D and 0xDE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    // Otherwise low is ignored and high comes back as it is, even a lone surrogate.
    if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF)
        return 0x10000ul + (static_cast<unsigned long>(high) - 0xD800) * 0x400 + (low - 0xDC00);
    return high;
}

int GetNumericValue(unsigned short ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 0xFF10 && ch <= 0xFF19) return ch - 0xFF10;
    return -1;
}

unsigned short NormalizeASCIIAlpha(unsigned short ch) {
    // Full-width letters are moved to ASCII first, so that the next step can raise them too:
    // 0xFF41 becomes 'a', then 'A'.
    if ((ch >= 0xFF21 && ch <= 0xFF3A) || (ch >= 0xFF41 && ch <= 0xFF5A)) ch -= 0xFEE0;
    if (ch >= 'a' && ch <= 'z') ch -= 0x20;
    return ch;
}

unsigned short NybbleToHex(unsigned char b) {
    b &= 0x0F;
    return static_cast<unsigned short>(b < 10 ? '0' + b : 'A' + b - 10);
}

bool DecodeHexNybble(unsigned short ch, int& value) {
    if (ch >= '0' && ch <= '9') value = ch - '0';
    else if (ch >= 'A' && ch <= 'F') value = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f') value = ch - 'a' + 10;
    else {
        value = -1;
        return false;
    }
    return true;
}

namespace {
// Tabs and line breaks do not count as spaces here.
bool IsSpace(unsigned short ch) { return ch == 0x0020 || ch == 0x00A0 || ch == 0x3000; }
}  // namespace

bool IsLeadingTrailingSpace(const unistring& s, bool trailing) {
    if (s.empty()) return false;
    return IsSpace(trailing ? s[s.size() - 1] : s[0]);
}

unistring& StripCharacter(unistring& s, unsigned short ch) {
    s.DeleteChar(ch);
    return s;
}

unistring& StripLeadingSpaces(unistring& s) {
    unistring::size_type n = 0;
    const unistring& cs = s;
    while (n < cs.size() && IsSpace(cs[n])) ++n;
    if (n) s.erase(0, n);
    return s;
}

unistring& StripTrailingSpaces(unistring& s) {
    const unistring& cs = s;
    unistring::size_type n = cs.size();
    while (n > 0 && IsSpace(cs[n - 1])) --n;
    // A string of nothing but spaces brings n down to 0 and is emptied.
    if (n < cs.size()) s.erase(n);
    return s;
}

}  // namespace Unicode
}  // namespace Quarn
