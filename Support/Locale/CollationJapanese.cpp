// The Japanese collation: kana sort by their syllable with six levels (voicing, small
// kana, prolonged and iteration marks, hiragana before katakana, width), kanji in the
// JIS X 0208 order, and the prolonged sound and iteration marks repeat what precedes them.

#include "Support/Locale/CollationKey.h"
#include "Support/Locale/CollationTailoring.h"

#include "Support/Text/UnicodeTables.h"

namespace Quarn {

namespace {

// CollationLevels gives this number the default mask 63, so levels 2 to 6 all reach a full key,
// while a primary-only key gets mask 1.
constexpr int kJapanese = 31;
// AddNextWeights stores a secondary less 31 in one byte, so 276 becomes 245. A plain kanji's 32
// becomes 1, so where the primaries tie, a repeated kanji sorts after the same kanji written out.
constexpr unsigned short kL2_CJKIterationMarkWeight = 276;
constexpr unsigned short kNoWeight = 0xFFFF;
// Primaries of kanji in the JIS order: above every table primary and below the ideographs
// that keep their code point as primary.
constexpr unsigned short kKanjiPrimaryBase = 0x3000;

// The default primary marks a character without a Japanese weight. A primary of 0 is different: it
// is a real weight that writes no primary bytes and counts on the lower levels alone.
struct JASortWeight {
    unsigned short primary = kNoWeight, secondary = 0, tertiary = 0;
    unsigned char level4 = 0, level5 = 0, level6 = 0;
};

// Vowel column of each hiragana U+3041..U+3094 (the katakana U+30A1..U+30F4 follow the
// same layout); n for the syllabic n.
const char kColumns[] = "aaiiuueeoo" "aaiiuueeoo" "aaiiuueeoo" "aaiiuuueeoo" "aiueo" "aaaiiiuuueeeooo" "aiueo"
                        "aauuoo" "aiueo" "aaieo" "n" "u";
static_assert(sizeof kColumns - 1 == 0x3094 - 0x3041 + 1);

// Each of these stands directly before its large form; ComputeJASortWeight relies on that when it
// adds 1 (0x3063 becomes 0x3064).
inline bool IsSmallHiragana(unsigned short h) {
    switch (h) {
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049:
    case 0x3063: case 0x3083: case 0x3085: case 0x3087: case 0x308E: return true;
    default: return false;
    }
}

inline bool IsKana(unsigned short ch) { return (ch >= 0x3041 && ch <= 0x3094) || (ch >= 0x30A1 && ch <= 0x30FB); }
inline bool IsVoicingMark(unsigned short ch) { return ch == 0x3099 || ch == 0x309A; }

// The plain (full-width) hiragana of a kana, with whether it was katakana and half width.
unsigned short HiraganaOf(unsigned short ch, bool& katakana, bool& half) {
    katakana = half = false;
    if (ch >= 0xFF66 && ch <= 0xFF9D) {
        half = true;
        // Widening comes first so that the katakana branch below also handles half-width kana:
        // 0xFF76 becomes 0x30AB, then 0x304B, with both flags set.
        ch = Unicode::sToKanaZenkaku[ch - 0xFF65][0];
    }
    if (ch >= 0x30A1 && ch <= 0x30F6) {
        katakana = true;
        // Subtracting 0x60 would give 0x3095, outside the hiragana range used here. The large form
        // is returned instead, and ComputeJASortWeight recognises the small size from the original
        // unit.
        if (ch == 0x30F5) return 0x304B;
        if (ch == 0x30F6) return 0x3051;
        return static_cast<unsigned short>(ch - 0x60);
    }
    if (ch >= 0x3041 && ch <= 0x3094) return ch;
    return 0;
}

JASortWeight ComputeJASortWeight(unsigned short ch) {
    JASortWeight w;
    bool katakana, half;
    if (const unsigned short h = HiraganaOf(ch, katakana, half)) {
        // Small kana share the primary of their large form; a voiced kana (not decomposed
        // only when it comes from a source without decomposition) weighs as its base plus
        // the voicing on the second level.
        unsigned short base = IsSmallHiragana(h) ? static_cast<unsigned short>(h + 1) : h;
        unsigned short secondary = 32;
        // The lookup uses the large form, after the small kana was raised. For 0x304C it finds
        // 0x304B with 0x3099, giving the primary of 0x304B and secondary 232.
        const Unicode::CompositeEntry& d = Unicode::CompositeOf(base);
        if (d.mUnits[0] && IsVoicingMark(d.mUnits[1])) {
            secondary = d.mUnits[1] == 0x3099 ? 232 : 233;
            base = d.mUnits[0];
        }
        if ((ch == 0x30F5 || ch == 0x30F6)) base = h;
        w.primary = Collation::W(base).mPrimary;
        w.secondary = secondary;
        // Small kana weigh more than large ones here, so they sort later when the first two levels
        // tie.
        w.tertiary = (IsSmallHiragana(h) || ch == 0x30F5 || ch == 0x30F6) ? 14 : 13;
        w.level4 = 2;
        w.level5 = katakana ? 17 : 14;
        w.level6 = half ? 2 : 3;
        return w;
    }
    // With primary 0 a mark leaves the primary bytes alone, so a voiced and an unvoiced syllable
    // first differ on the second level.
    if (IsVoicingMark(ch) || ch == 0xFF9E || ch == 0xFF9F) {
        w.primary = 0;
        w.secondary = (ch == 0x3099 || ch == 0xFF9E) ? 232 : 233;
        w.tertiary = ch >= 0xFF00 ? 3 : 2;
        w.level4 = 2;
        w.level6 = ch >= 0xFF00 ? 2 : 3;
        return w;
    }
    if ((ch >= 0x4E00 && ch <= 0x9FA5) || (ch >= 0xF900 && ch <= 0xFA2D)) {
        // An order of 0 means the kanji is not in the table. The primary then stays kNoWeight,
        // TailorJapanese declines the character and MakeKey uses the default weights.
        if (const unsigned short order = Collation::gKanjiOrder[ch >> 12][ch & 0xFFF]) {
            w.primary = static_cast<unsigned short>(kKanjiPrimaryBase + order);
            w.secondary = 32;
            w.tertiary = 2;
        }
    }
    return w;
}

// Weights of the kana blocks (U+3041-U+30F6, with the voicing marks) and the half-width
// kana (U+FF66-U+FF9F), worked out once: every key of Japanese text looks them up.
constexpr unsigned short kKanaFirst = 0x3041, kKanaLast = 0x30F6;
constexpr unsigned short kHalfFirst = 0xFF66, kHalfLast = 0xFF9F;
struct KanaWeights {
    JASortWeight kana[kKanaLast - kKanaFirst + 1];
    JASortWeight half[kHalfLast - kHalfFirst + 1];
    KanaWeights() {
        for (unsigned short ch = kKanaFirst; ch <= kKanaLast; ++ch) kana[ch - kKanaFirst] = ComputeJASortWeight(ch);
        for (unsigned short ch = kHalfFirst; ch <= kHalfLast; ++ch) half[ch - kHalfFirst] = ComputeJASortWeight(ch);
    }
};

const KanaWeights& TheKanaWeights() {
    // Built on the first call, and the language guarantees that concurrent first calls construct
    // it just once.
    static const KanaWeights weights;
    return weights;
}

inline JASortWeight GetJASortWeight(unsigned short ch) {
    if (ch >= kKanaFirst && ch <= kKanaLast) return TheKanaWeights().kana[ch - kKanaFirst];
    if (ch >= kHalfFirst && ch <= kHalfLast) return TheKanaWeights().half[ch - kHalfFirst];
    if (ch < 0x4E00) return JASortWeight{};
    return ComputeJASortWeight(ch);
}

// Callers may ignore the result: a refused element also sets the builder's failed flag, which
// MakeKey tests after each character.
bool Add(KeyBuilder& b, const JASortWeight& w) {
    return b.AddNextWeights(w.primary, w.secondary, w.tertiary, w.level4, w.level5, w.level6);
}

// Works on a copy, so the shared table entry keeps its own level 4. Kana carry 2 there, iteration
// marks 3 and prolonged marks 4.
JASortWeight WithLevel4(JASortWeight w, unsigned char level4) {
    w.level4 = level4;
    return w;
}

// The half-width small vowel that a half-width prolonged sound mark after ch repeats.
unsigned short HalfWidthVowel(unsigned short ch) {
    static const char16_t* const rows[5] = {u"ｱｶｻﾀﾅﾊﾏﾔﾗﾜｧｬ", u"ｲｷｼﾁﾆﾋﾐﾘｨ", u"ｳｸｽﾂﾇﾌﾑﾕﾙｩｭｯ", u"ｴｹｾﾃﾈﾍﾒﾚｪ",
                                            u"ｵｺｿﾄﾉﾎﾓﾖﾛｦｫｮ"};
    static const unsigned short vowels[5] = {0xFF67, 0xFF68, 0xFF69, 0xFF6A, 0xFF75};
    if (ch == 0xFF9D) return ch;
    // The row number is also the vowel's index: 0xFF76 is in row 0 and gives 0xFF67. A unit in no
    // row gives 0, which the caller takes as nothing to prolong.
    for (int r = 0; r < 5; ++r)
        for (const char16_t* p = rows[r]; *p; ++p)
            if (*p == ch) return vowels[r];
    return 0;
}

// Handles characters whose weight depends on their neighbours in the builder's ring. True means
// the current character has been weighed; false means nothing was added and TailorJapanese goes on
// to the plain lookup.
bool CheckStrings(KeyBuilder& b) {
    const unsigned short c0 = b.CurrentChar(0), prev = b.CurrentChar(-1);
    if (c0 == 0x3005 && prev >= 0x4E00 && prev <= 0x9FA5) {
        JASortWeight w = GetJASortWeight(prev);
        // A kanji outside the JIS order has its code point as default primary, so the repeat must
        // use the same one to tie with it.
        if (w.primary == kNoWeight) w = JASortWeight{prev, 0, 0, 0, 0, 0};
        w.secondary = kL2_CJKIterationMarkWeight;
        Add(b, w);
        return true;
    }
    if (c0 == 0x309D || c0 == 0x30FD) {
        if (IsKana(prev)) {
            // Decomposition splits 0x309E into 0x309D and 0x3099, so the voicing is found one
            // place ahead. The repeated kana keeps its usual weights and the mark alone gets level
            // 4 value 3.
            if (IsVoicingMark(b.CurrentChar(1))) {
                Add(b, GetJASortWeight(prev));
                Add(b, WithLevel4(GetJASortWeight(b.CurrentChar(1)), 3));
                // The mark was weighed together with the iteration mark; without this step MakeKey
                // would weigh it again.
                b.NextChar();
            } else {
                Add(b, WithLevel4(GetJASortWeight(prev), 3));
            }
            return true;
        }
        if (IsVoicingMark(prev) && IsKana(b.CurrentChar(-2))) {
            Add(b, GetJASortWeight(b.CurrentChar(-2)));
            Add(b, WithLevel4(GetJASortWeight(prev), 3));
            b.NextChar();
            return true;
        }
        return false;
    }
    if ((c0 == 0xFF9E || c0 == 0xFF9F) && prev >= 0xFF65 && prev <= 0xFF9D) {
        JASortWeight w = GetJASortWeight(c0);
        // Lowers the tertiary from 3 to that of 0x3099, so half-width 0xFF76 0xFF9E and decomposed
        // 0x30AC tie through level 5 and differ on level 6.
        w.tertiary = 2;
        Add(b, w);
        return true;
    }
    if (c0 == 0x30FC) {
        unsigned short vowel = 0;
        // The second look reaches past a voicing mark: 0x30AC 0x30FC arrives as 0x30AB, 0x3099,
        // 0x30FC, and the vowel comes from 0x30AB.
        if (CanProlongCharacter(kJapanese, prev, vowel, true) ||
            CanProlongCharacter(kJapanese, b.CurrentChar(-2), vowel, true)) {
            Add(b, WithLevel4(GetJASortWeight(vowel), 4));
            return true;
        }
        return false;
    }
    if (c0 == 0xFF70) {
        unsigned short vowel = HalfWidthVowel(prev);
        // Looks past a voicing mark, but not past another prolonged mark, so the second of two in
        // a row is left to the plain lookup.
        if (!vowel && prev != 0xFF70) vowel = HalfWidthVowel(b.CurrentChar(-2));
        if (!vowel) return false;
        Add(b, WithLevel4(GetJASortWeight(vowel), 4));
        return true;
    }
    return false;
}

}  // namespace

namespace Collation {

unsigned short ChineseSortCode(unsigned short ch, bool stroke) {
    const unsigned short* const* table = stroke ? gStrokeSortCode : gReadingSortCode;
    // The high four bits pick a page and the low twelve the entry: 0x4E00 reads table[4][0xE00].
    return table[ch >> 12][ch & 0xFFF];
}

bool TailorJapanese(KeyBuilder& b) {
    const unsigned short ch = b.CurrentChar(0);
    if (b.IsPrimaryOnly()) {
        const JASortWeight w = GetJASortWeight(ch);
        // Primary-only keys skip the neighbour rules. Marks with primary 0 are declined too and
        // get the default weights.
        if (w.primary == kNoWeight || w.primary == 0) return false;
        b.AddNextWeights(w.primary, 0, 0);
        return true;
    }
    // Must precede the plain lookup, which would accept a half-width voicing mark with its
    // unadjusted tertiary.
    if (CheckStrings(b)) return true;
    const JASortWeight w = GetJASortWeight(ch);
    if (w.primary == kNoWeight) return false;
    Add(b, w);
    return true;
}

}  // namespace Collation

// On false, vowel is left untouched. The result stays in the script of ch, and smallVowel picks
// the unit just below the large vowel.
bool CanProlongCharacter(int localeType, unsigned short ch, unsigned short& vowel, bool smallVowel) {
    if (localeType != kJapanese) return false;
    unsigned short first;
    if (ch >= 0x3041 && ch <= 0x3094) {
        first = 0x3041;
    } else if (ch >= 0x30A1 && ch <= 0x30F4) {
        first = 0x30A1;
    } else if (ch >= 0x30F7 && ch <= 0x30FA) {
        static const char columns[] = "aieo";
        const char c = columns[ch - 0x30F7];
        const int index = c == 'a' ? 0 : c == 'i' ? 1 : c == 'e' ? 3 : 4;
        vowel = static_cast<unsigned short>(0x30A2 + 2 * index - (smallVowel ? 1 : 0));
        return true;
    } else {
        return false;
    }
    const char column = kColumns[ch - first];
    // The syllabic n prolongs as itself, whatever smallVowel says.
    if (column == 'n') {
        vowel = ch;
        return true;
    }
    static const char order[] = "aiueo";
    int index = 0;
    while (order[index] != column) ++index;
    // Large vowels are two apart from first + 1. For 0x3053 the column is o, index 4, giving
    // 0x304A, or 0x3049 when small.
    vowel = static_cast<unsigned short>(first + 1 + 2 * index - (smallVowel ? 1 : 0));
    return true;
}

// Folds width, script, voicing and size, so that kana differing only in these give the same unit.
// Other languages get ch back unchanged.
unsigned short RelaxedCollationCharacter(int localeType, unsigned short ch) {
    if (localeType != kJapanese) return ch;
    if (ch >= 0xFF60 && ch <= 0xFF9F) {
        switch (ch) {
        case 0xFF60: return 0x3000;
        case 0xFF61: return 0x3002;
        case 0xFF62: return 0x300C;
        case 0xFF63: return 0x300D;
        case 0xFF64: return 0x3001;
        case 0xFF65: return 0x30FB;
        case 0xFF70: return 0x30FC;
        case 0xFF9E: return 0x309B;
        case 0xFF9F: return 0x309C;
        default: break;
        }
        // The index cannot be negative, because 0xFF60 to 0xFF64 have already returned.
        const unsigned short full = Unicode::sToKanaZenkaku[ch - 0xFF65][0];
        if (!full) return ch;
        ch = full;
    }
    if (ch < 0x3040 || ch > 0x30FF) return ch;
    switch (ch) {
    case 0x30F5: return 0x304B;
    case 0x30F6: return 0x3051;
    case 0x30F7: return 0x306F;
    case 0x30F8: return 0x3072;
    case 0x30F9: return 0x3078;
    case 0x30FA: return 0x307B;
    case 0x30FD: case 0x30FE: return 0x309D;
    case 0x309E: return 0x309D;
    default: break;
    }
    unsigned short h = ch;
    if (ch >= 0x30A1 && ch <= 0x30F4) h = static_cast<unsigned short>(ch - 0x60);
    if (h < 0x3041 || h > 0x3094) return ch;
    switch (h) {
    case 0x3090: return 0x3043;
    case 0x3091: return 0x3047;
    case 0x3092: return 0x3049;
    // Has to come before the decomposition below, which would fold 0x3094 to 0x3046 and so to the
    // vowel u.
    case 0x3094: return 0x3075;
    default: break;
    }
    const Unicode::CompositeEntry& d = Unicode::CompositeOf(h);
    // Voicing goes before size: 0x30C5 becomes 0x3065, then 0x3064 here, and 0x3063 below.
    if (d.mUnits[0] && IsVoicingMark(d.mUnits[1])) h = d.mUnits[0];
    switch (h) {
    case 0x3042: case 0x3044: case 0x3046: case 0x3048: case 0x304A:
    case 0x3084: case 0x3086: case 0x3088: case 0x308F: case 0x3064: return static_cast<unsigned short>(h - 1);
    default: return h;
    }
}

}  // namespace Quarn
