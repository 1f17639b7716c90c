#include "Support/Text/UnicodeFolding.h"

#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeTables.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace Unicode {

const unsigned short sToKanjiNumeral[10] = {0x3007, 0x4E00, 0x4E8C, 0x4E09, 0x56DB,
                                            0x4E94, 0x516D, 0x4E03, 0x516B, 0x4E5D};
const unsigned short sToOldKanjiNumeral[10] = {0x3007, 0x58F1, 0x5F10, 0x53C2, 0x56DB,
                                               0x4F0D, 0x516D, 0x4E03, 0x516B, 0x4E5D};

namespace {

constexpr unsigned short kVoicedMark = 0xFF9E;
constexpr unsigned short kSemiVoicedMark = 0xFF9F;

bool IsHalfwidthKatakana(unsigned short ch) { return ch >= 0xFF65 && ch <= 0xFF9D; }

// The entry for a halfwidth katakana, with the voicing mark folded in where it applies.
int FromHalfwidth(const unsigned short (*table)[3], unsigned short ch, unsigned short next,
                  unsigned short& out) {
    const unsigned short* entry = table[ch - 0xFF65];
    if (next == kVoicedMark && entry[1] != 0) {
        out = entry[1];
        return 2;
    }
    if (next == kSemiVoicedMark && entry[2] != 0) {
        out = entry[2];
        return 2;
    }
    out = entry[0];
    return 1;
}

struct Pair {
    unsigned short mFrom;
    unsigned short mTo;
};

// Fullwidth and ideographic forms that are not U+FF01..U+FF5E, with their narrow partners.
constexpr Pair kHankaku[] = {
    {0x3000, 0x0020}, {0x3003, 0x2033}, {0x3008, 0x003C}, {0x3009, 0x003E},
    {0x300A, 0x00AB}, {0x300B, 0x00BB}, {0x301D, 0x201C}, {0x301E, 0x201D},
    {0xFFE0, 0x00A2}, {0xFFE1, 0x00A3}, {0xFFE2, 0x00AC}, {0xFFE3, 0x00AF},
    {0xFFE4, 0x00A6}, {0xFFE5, 0x00A5}, {0xFFE6, 0x20A9},
};

constexpr Pair kZenkaku[] = {
    {0x0020, 0x3000}, {0x00AB, 0x300A}, {0x00BB, 0x300B},
    {0x201C, 0x301D}, {0x201D, 0x301E}, {0x2033, 0x3003},
};

constexpr Pair kToASCII[] = {
    {0x00A0, ' '}, {0x00AD, '-'}, {0x02BC, '\''}, {0x02C6, '^'}, {0x02CB, '`'},
    {0x02CD, '_'}, {0x02DC, '~'}, {0x060C, ','}, {0x061B, ';'}, {0x061F, '?'},
    {0x066A, '%'}, {0x06D4, '.'}, {0x2010, '-'}, {0x2011, '-'}, {0x2018, '\''},
    {0x2019, '\''}, {0x201C, '"'}, {0x201D, '"'}, {0x201E, '"'}, {0x201F, '"'},
    {0x2039, '<'}, {0x203A, '>'}, {0x2044, '/'}, {0x2212, '-'}, {0x2215, '/'},
    {0x2217, '*'}, {0x2223, '|'}, {0x223C, '~'}, {0x2329, '<'}, {0x232A, '>'},
    {0x3001, ','}, {0x3002, '.'}, {0x3008, '<'}, {0x3009, '>'}, {0x301C, '~'},
    {0xFE50, ','}, {0xFE51, ','}, {0xFE52, '.'}, {0xFE54, ';'}, {0xFE55, ':'},
    {0xFE56, '?'}, {0xFE57, '!'}, {0xFE59, '('}, {0xFE5A, ')'}, {0xFE5B, '{'},
    {0xFE5C, '}'}, {0xFE5F, '#'}, {0xFE60, '&'}, {0xFE61, '*'}, {0xFE62, '+'},
    {0xFE63, '-'}, {0xFE64, '<'}, {0xFE65, '>'}, {0xFE66, '='}, {0xFE68, '\\'},
    {0xFE69, '$'}, {0xFE6A, '%'}, {0xFE6B, '@'}, {0xFF61, '.'}, {0xFF64, ','},
};

template <unsigned long N>
bool Lookup(const Pair (&table)[N], unsigned short ch, unsigned short& out) {
    for (const Pair& pair : table)
        if (pair.mFrom == ch) {
            out = pair.mTo;
            return true;
        }
    return false;
}

}  // namespace

bool FoldAll(unsigned short ch, unsigned short next, unsigned short& out, int loc) {
    bool combined = false;
    out = ch;
    if (ch < 0x3000) {
        if (loc == kTurkishLocale && ch == 0x0049) out = 0x0131;
    } else if (ch >= 0xFF01 && ch <= 0xFF5E) {
        out = static_cast<unsigned short>(ch - 0xFEE0);
    } else if (Lookup(kHankaku, ch, out)) {
    } else if (IsHalfwidthKatakana(ch)) {
        combined = FromHalfwidth(sToKanaZenkaku, ch, next, out) == 2;
    }
    const unsigned short lower = CaseOf(out).mLower;
    if (lower) out = lower;
    return combined;
}

unsigned short ConvertToASCII(unsigned short ch) {
    if (ch < 0x00A0) return ch;
    if (ch >= 0xFF01 && ch <= 0xFF5E) return static_cast<unsigned short>(ch - 0xFEE0);
    if (CategoryOf(ch) == kSeparatorSpace) return 0x0020;
    unsigned short out = ch;
    Lookup(kToASCII, ch, out);
    return out;
}

int GetAsHiragana(unsigned short ch, unsigned short next, unsigned short& out) {
    if (IsHalfwidthKatakana(ch)) return FromHalfwidth(sToHiragana, ch, next, out);
    if ((ch >= 0x30A1 && ch <= 0x30F4) || ch == 0x30FD || ch == 0x30FE) {
        out = static_cast<unsigned short>(ch - 0x60);
        return 1;
    }
    return 0;
}

bool GetAsKatakana(unsigned short ch, unsigned short& out) {
    if ((ch >= 0x3041 && ch <= 0x3094) || ch == 0x309D || ch == 0x309E) {
        out = static_cast<unsigned short>(ch + 0x60);
        return true;
    }
    return false;
}

int GetAsKanaZenkaku(unsigned short ch, unsigned short next, unsigned short& out) {
    if (!IsHalfwidthKatakana(ch)) return 0;
    return FromHalfwidth(sToKanaZenkaku, ch, next, out);
}

int GetAsKanaHankaku(unsigned short ch, unistring& out) {
    out.clear();
    if (ch < 0x30A1 || ch > 0x30FE) return 0;
    for (unsigned short unit : sToKanaHankaku[ch - 0x30A1])
        if (unit != 0) out.push_back(unit);
    return static_cast<int>(out.size());
}

bool GetAsRomanZenkaku(unsigned short ch, unsigned short& out) {
    if (ch >= 0x0021 && ch <= 0x007E) {
        out = static_cast<unsigned short>(ch + 0xFEE0);
        return true;
    }
    return Lookup(kZenkaku, ch, out);
}

bool GetAsRomanHankaku(unsigned short ch, unsigned short& out) {
    if (ch >= 0xFF01 && ch <= 0xFF5E) {
        out = static_cast<unsigned short>(ch - 0xFEE0);
        return true;
    }
    return Lookup(kHankaku, ch, out);
}

bool GetAsKanjiNumeral(unsigned short ch, unsigned short& out) {
    const int digit = GetNumericValue(ch);
    if (digit < 0) return false;
    out = sToKanjiNumeral[digit];
    return true;
}

bool GetAsOldKanjiNumeral(unsigned short ch, unsigned short& out) {
    if (ch < '0' || ch > '9') return false;
    out = sToOldKanjiNumeral[ch - '0'];
    return true;
}

}  // namespace Unicode
}  // namespace Quarn
