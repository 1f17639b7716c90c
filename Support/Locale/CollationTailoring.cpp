// The per-language tailorings of the collation weights: contractions, letters sorted
// beside their base letters, and script orders. Each rule looks only at the builder's
// current character and its neighbours, so it is a few comparisons per character.

#include "Support/Locale/CollationKey.h"
#include "Support/Locale/CollationTailoring.h"

#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeTables.h"

namespace Quarn {

namespace {

using Collation::W;

// The rules compare its result with capital letters, so one test covers both cases of a letter.
// The difference between a character and its result is the shift that carries another capital to
// the same form, which the German and Hungarian rules use.
inline unsigned short N(unsigned short ch) { return Unicode::NormalizeASCIIAlpha(ch); }
inline bool IsMark(unsigned short ch) { return Unicode::GetCombiningClass(ch) != 0; }
inline bool IsUpper(unsigned short ch) { return Unicode::GetCategory(ch) == 15; }

// The view of the builder that the rules work through. It holds only a reference, so making one
// per character costs nothing, and all progress through the text stays in the builder.
struct Ctx {
    KeyBuilder& b;
    unsigned short c(int k) const { return b.CurrentChar(k); }
    // True when the character at k is no combining mark. A rule tests the place just after its
    // sequence, so that a letter carrying one more mark is not mistaken for the plain contraction.
    // Past the end the builder gives 0, which is no mark, so a sequence ending the text still
    // qualifies.
    bool freeAt(int k) const { return !IsMark(b.CurrentChar(k)); }
    bool po() const { return b.IsPrimaryOnly(); }
    // Adds an element shifted on any of its three levels. Offsets may be negative: the sum is made
    // in int and then narrowed. A primary offset makes a separate letter beside the base, a
    // secondary or tertiary offset only a variant of it.
    void add(const Unicode::CollationElement& e, int dp = 0, int ds = 0, int dt = 0) {
        b.AddNextWeights(static_cast<unsigned short>(e.mPrimary + dp), static_cast<unsigned short>(e.mSecondary + ds),
                         static_cast<unsigned short>(e.mTertiary + dt));
    }
    void add(unsigned short p, unsigned short s, unsigned short t) { b.AddNextWeights(p, s, t); }
    // Takes the case from the current character, not from base, so a rule can pass 'z' for both
    // cases. It must therefore run before swallow moves the builder on.
    void similar(unsigned short base, int k, int e) { b.AddSimilarBaseWeight(base, k, e, IsUpper(c(0))); }
    // Steps over n characters and answers true so that a rule can end with it. n is one less than
    // the characters the rule covers: the last stays current, just as a rule for a single
    // character returns true without consuming it.
    bool swallow(int n) {
        for (int i = 0; i < n; ++i) b.NextChar();
        return true;
    }
};

// A 0 character, the end of the text, never matches, because the loop stops at the terminator
// before comparing it.
bool In(unsigned short ch, const char* letters) {
    for (; *letters; ++letters)
        if (ch == static_cast<unsigned char>(*letters)) return true;
    return false;
}

// Letters lose their case here: 'a' and 'A' both give the primary of 'A' with 32 and 2, so their
// keys agree on every level. Characters with primaries from 0x100 to 0x1FF move up by 0x100, apart
// from a few given fixed places; the rest keep the default weights.
bool TailorCatalog(Ctx& x) {
    const unsigned short ch = x.c(0);
    if (!ch) return false;
    const unsigned short n = N(ch);
    if (n >= 'A' && n <= 'Z') {
        x.add(W(n).mPrimary, 32, 2);
        return true;
    }
    const Unicode::CollationElement& e = W(n);
    if (e.mPrimary < 0x100 || e.mPrimary > 0x1FF) return false;
    // The fixed places are tested first, since these primaries also lie in the range that the last
    // branch shifts. An element at 0x123, for instance, would go to 0x223 there.
    if (e.mPrimary == W('_').mPrimary)
        x.add(0x208, 32, 2);
    else if (e.mPrimary == W(0x00B4).mPrimary || e.mPrimary == W(0x00A8).mPrimary || e.mPrimary == W(0x00B8).mPrimary)
        x.add(0x209, e.mSecondary, e.mTertiary);
    else if (e.mPrimary == W('`').mPrimary)
        x.add(0x20A, 32, 2);
    else if (e.mPrimary == W('^').mPrimary)
        x.add(0x211, 32, 2);
    else
        x.add(static_cast<unsigned short>(e.mPrimary + 0x100), e.mSecondary, e.mTertiary);
    return true;
}

bool TailorCatalan(Ctx& x) {
    const unsigned short c0 = x.c(0);
    // The first l of l·l gets a secondary one higher and takes the dot with it; the second l stays
    // in the text and is weighed by itself. So l·l has the primaries of ll and differs from it on
    // the secondary level.
    if (!x.po() && N(c0) == 'L' && x.c(1) == 0x00B7 && N(x.c(2)) == 'L' && x.freeAt(3)) {
        x.add(W(c0), 0, 1);
        return x.swallow(1);
    }
    // These two letters with a built-in dot have no canonical decomposition, so they arrive whole
    // and nothing needs swallowing. Before another l they get the same element as the spelled-out
    // l and dot above.
    if (c0 == 0x013F || c0 == 0x0140) {
        const unsigned short l = c0 == 0x013F ? 'L' : 'l';
        if (!x.po() && N(x.c(1)) == 'L' && x.freeAt(2)) {
            x.add(W(l), 0, 1);
            return true;
        }
        // The contraction above is not made for primary-only keys, where l and dot are weighed
        // separately. Adding both elements here gives the single character the same primaries as
        // that spelling.
        if (x.po()) {
            x.add(W(l));
            x.add(W(0x00B7));
            return true;
        }
    }
    return false;
}

// Decomposition delivers a letter with caron as the letter and U+030C. One more on the primary
// makes it a letter of its own after the base, while the unchanged secondary and tertiary still
// tell its case.
bool CaronLetter(Ctx& x, const char* letters) {
    if (In(N(x.c(0)), letters) && x.c(1) == 0x030C && x.freeAt(2)) {
        x.add(W(x.c(0)), 1);
        return x.swallow(1);
    }
    return false;
}

// Sorts ch as a letter right after h: the primary is that of the h plus 1. The tertiary comes from
// the c, so Ch counts as a capital. The spelling cH is not claimed, and primary-only keys keep the
// two letters apart.
bool CzechCh(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1);
    if (!x.po() && ((c0 == 'c' && c1 == 'h') || (c0 == 'C' && (c1 == 'H' || c1 == 'h'))) && x.freeAt(2)) {
        x.add(static_cast<unsigned short>(W(c1).mPrimary + 1), W(c1).mSecondary, W(c0).mTertiary);
        return x.swallow(1);
    }
    return false;
}

bool TailorCzech(Ctx& x) { return CaronLetter(x, "CRZS") || CzechCh(x); }

// Only ä and ô are added to the Czech letters, each one primary after its base; everything else,
// ch included, goes on to the Czech rules.
bool TailorSlovak(Ctx& x) {
    const unsigned short n = N(x.c(0)), c1 = x.c(1);
    if (((n == 'A' && c1 == 0x0308) || (n == 'O' && c1 == 0x0302)) && x.freeAt(2)) {
        x.add(W(x.c(0)), 1);
        return x.swallow(1);
    }
    return TailorCzech(x);
}

bool TailorCroatian(Ctx& x) {
    const unsigned short c0 = x.c(0), n = N(c0);
    if (CaronLetter(x, "SCZ")) return true;
    // Offset 2 against the 1 of the caron gives the order c, č, ć.
    if (n == 'C' && x.c(1) == 0x0301 && x.freeAt(2)) {
        x.add(W(c0), 2);
        return x.swallow(1);
    }
    if (x.po()) return false;
    // The single-character digraphs are laid out as capital, title-case and small form of lj, then
    // of nj. U+01CB, for instance, has index 4 and takes 'N', so a title-case form is weighed as a
    // capital. The offset of 1 equals that of the two-letter spelling below.
    if (c0 >= 0x01C7 && c0 <= 0x01CC && x.freeAt(1)) {
        static const unsigned short bases[6] = {'L', 'L', 'l', 'N', 'N', 'n'};
        x.add(W(bases[c0 - 0x01C7]), 1);
        return true;
    }
    if ((n == 'N' || n == 'L') && N(x.c(1)) == 'J' && x.freeAt(2)) {
        x.add(W(c0), 1);
        return x.swallow(1);
    }
    return false;
}

bool TailorHungarian(Ctx& x) {
    const unsigned short c0 = x.c(0), n = N(c0);
    // ö and ü become letters after o and u. ő and ű share their primaries and add a secondary-only
    // element of 32 + 1 = 33, so they differ from ö and ü only below the primary level.
    if ((n == 'O' || n == 'U') && x.freeAt(2)) {
        if (x.c(1) == 0x0308) {
            x.similar(c0, 1, 0);
            return x.swallow(1);
        }
        if (x.c(1) == 0x030B) {
            x.similar(c0, 1, 1);
            return x.swallow(1);
        }
    }
    if (x.po()) return false;
    // The following letters must have the case and width of the first.
    const int shift = int(c0) - int(n);
    // Undoing the first letter's shift compares the others in the same form. For "cs" the shift is
    // 32 and 's' becomes 'S', a match; for "Cs" it is 0 and 's' stays, no match. In int, a 0 past
    // the end just goes negative and matches nothing.
    const int c1 = int(x.c(1)) - shift, c2 = int(x.c(2)) - shift;
    // The trigraphs must be tried before the digraphs, or "dzs" would be taken as "dz" followed by
    // s. With offset 2 against 1, dzs sorts after dz, and a doubled form such as ccs after cs.
    static const char* const trigraphs[] = {"CCS", "DZS", "GGY", "LLY", "NNY", "SSZ", "TTY", "ZZS"};
    for (const char* t : trigraphs)
        if (n == t[0] && c1 == t[1] && c2 == t[2] && x.freeAt(3)) {
            x.similar(c0, 2, 0);
            return x.swallow(2);
        }
    static const char* const digraphs[] = {"CS", "DZ", "GY", "LY", "NY", "SZ", "TY", "ZS"};
    for (const char* d : digraphs)
        if (n == d[0] && c1 == d[1] && x.freeAt(2)) {
            x.similar(c0, 1, 0);
            return x.swallow(1);
        }
    return false;
}

bool TailorPolish(Ctx& x) {
    if (!x.freeAt(2)) return false;
    const unsigned short n = N(x.c(0)), c1 = x.c(1);
    // The offset 0 doubles as "no Polish letter". For z the acute gives 1 and the dot above 2,
    // hence the order z, ź, ż.
    int offset = 0;
    if ((In(n, "AE") && c1 == 0x0328) || (In(n, "CNOSZ") && c1 == 0x0301))
        offset = 1;
    else if (n == 'Z' && c1 == 0x0307)
        offset = 2;
    if (!offset) return false;
    x.add(W(x.c(0)), offset);
    return x.swallow(1);
}

bool TailorRomanian(Ctx& x) {
    if (!x.freeAt(2)) return false;
    const unsigned short n = N(x.c(0)), c1 = x.c(1);
    if ((n == 'A' && c1 == 0x0306) || (n == 'I' && c1 == 0x0302) || (In(n, "ST") && c1 == 0x0327)) {
        x.add(W(x.c(0)), 1);
        return x.swallow(1);
    }
    return false;
}

bool TailorTurkish(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1), n = N(c0);
    if ((c0 == 'I' || c0 == 0x0131) && x.freeAt(1)) {
        x.add(W(c0 == 'I' ? 'H' : 'h'), 1);
        return true;
    }
    if (c0 == 'I' && c1 == 0x0307 && x.freeAt(2)) {
        x.add(W('I'));
        return x.swallow(1);
    }
    if (x.freeAt(2) && ((In(n, "UO") && c1 == 0x0308) || (In(n, "SC") && c1 == 0x0327) || (n == 'G' && c1 == 0x0306))) {
        x.similar(c0, 1, 0);
        return x.swallow(1);
    }
    return false;
}

bool TailorSpanish(Ctx& x) {
    if (N(x.c(0)) == 'N' && x.c(1) == 0x0303 && x.freeAt(2)) {
        x.add(W(x.c(0)), 1);
        return x.swallow(1);
    }
    return false;
}

bool TailorSpanishTraditional(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1);
    // Both letters must have the same case, so "Ch" and "Ll" are weighed as two letters each.
    // Otherwise ch sorts as a letter after c and ll as one after l, and ñ is left to the modern
    // rules.
    if (!x.po() && x.freeAt(2) &&
        ((c0 == 'c' && c1 == 'h') || (c0 == 'C' && c1 == 'H') || (c0 == 'l' && c1 == 'l') || (c0 == 'L' && c1 == 'L'))) {
        x.add(W(c0), 1);
        return x.swallow(1);
    }
    return TailorSpanish(x);
}

bool TailorGerman(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1), n = N(c0);
    if (!In(n, "AOU") || !x.freeAt(2)) return false;
    if (c1 == 0x0308) {
        x.add(W(c0));
        // Sorts an umlaut as the vowel followed by e. The e is made in the form of the vowel: for
        // ü, n is 'U' and 'u' - 16 is 'e'.
        x.add(W(static_cast<unsigned short>(c0 + ('E' - n))));
        return x.swallow(1);
    }
    if (N(c1) == 'E') {
        x.add(W(c0));
        x.add(W(c1));
        // A spelled-out ae has the same primaries as ä. This element with primary 0 adds only a
        // secondary weight, so the two keys differ and the spelling with e comes after the umlaut.
        x.add(0, 33, 2);
        return x.swallow(1);
    }
    return false;
}

// Three letters follow z: æ at offset 1, ø at 2 and å at 3. Related letters share these primaries
// and are ranked by the secondary-only element: ä sorts with æ, ö and ő with ø, aa with å. In the
// same way ü, ű and ý rank behind y with extras 1, 2 and 3.
bool TailorDanish(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1), n = N(c0);
    const bool free2 = x.freeAt(2);
    if (free2 && ((n == 'U' && (c1 == 0x0308 || c1 == 0x030B)) || (n == 'Y' && c1 == 0x0301))) {
        x.similar('y', 0, c1 == 0x0308 ? 1 : c1 == 0x030B ? 2 : 3);
        return x.swallow(1);
    }
    if (n == 'A' && c1 == 0x030A && x.c(2) == 0x0301 && x.freeAt(3)) {
        x.similar('z', 3, 1);
        return x.swallow(2);
    }
    if (n == 'A' && c1 == c0 && free2) {  // aa or AA, not Aa
        x.similar('z', 3, 2);
        return x.swallow(1);
    }
    if (n == 'O' && (c1 == 0x0308 || c1 == 0x030B) && free2) {
        x.similar('z', 2, c1 == 0x0308 ? 2 : 3);
        return x.swallow(1);
    }
    const bool oSlash = c0 == 0x00F8 || c0 == 0x00D8, ae = c0 == 0x00E6 || c0 == 0x00C6;
    if (oSlash && c1 == 0x0301 && free2) {
        x.similar('z', 2, 1);
        return x.swallow(1);
    }
    if (n == 'A' && c1 == 0x0308 && free2) {
        x.similar('z', 1, 2);
        return x.swallow(1);
    }
    if (ae && c1 == 0x0301 && free2) {
        x.similar('z', 1, 1);
        return x.swallow(1);
    }
    // Reached with a mark other than the acute this test fails, and the letter keeps its default
    // weights.
    if ((ae || oSlash) && x.freeAt(1)) {
        x.similar('z', ae ? 1 : 2, 0);
        return true;
    }
    if (n == 'A' && c1 == 0x030A && free2) {
        x.similar('z', 3, 0);
        return x.swallow(1);
    }
    return false;
}

bool TailorSwedishModern(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1), n = N(c0);
    const bool free2 = x.freeAt(2);
    if (free2 && ((n == 'U' && (c1 == 0x0308 || c1 == 0x030B)) || (n == 'Y' && c1 == 0x0301))) {
        x.similar('y', 0, c1 == 0x0308 ? 1 : c1 == 0x030B ? 2 : 3);
        return x.swallow(1);
    }
    if (n == 'O' && c1 == 0x030B && free2) {
        x.similar('z', 3, 1);
        return x.swallow(1);
    }
    if ((c0 == 0x00F8 || c0 == 0x00D8) && x.freeAt(1)) {
        x.similar('z', 3, 2);
        return true;
    }
    if (free2 && ((n == 'A' && (c1 == 0x030A || c1 == 0x0308)) || (n == 'O' && c1 == 0x0308))) {
        // The order after z is å at 1, ä at 2 and ö at 3; ő and ø above share the place of ö with
        // a secondary-only element added.
        x.similar('z', n == 'O' ? 3 : c1 == 0x030A ? 1 : 2, 0);
        return x.swallow(1);
    }
    return false;
}

bool TailorSwedish(Ctx& x) {
    // In the older order w is a variant of v, on the same primary with an extra secondary. The
    // modern rules leave w alone, and they handle all the other letters for both orders.
    if (N(x.c(0)) == 'W' && x.freeAt(1)) {
        x.similar('v', 0, 1);
        return true;
    }
    return TailorSwedishModern(x);
}

bool TailorIcelandic(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1), n = N(c0);
    if (In(n, "AEIOUY") && c1 == 0x0301 && x.freeAt(2)) {
        x.similar(c0, 1, 0);
        return x.swallow(1);
    }
    if (n == 'O' && c1 == 0x0308 && x.freeAt(2)) {
        x.similar(0x00FE, 2, 0);
        return x.swallow(1);
    }
    // The letters after þ: æ at offset 1 with œ as its variant, ö at 2 with ø as its variant. No
    // test for a following mark is made here, so such a mark is weighed by itself afterwards.
    switch (c0) {
    case 0x00E6: case 0x00C6: x.similar(0x00FE, 1, 0); return true;
    case 0x0153: case 0x0152: x.similar(0x00FE, 1, 1); return true;
    case 0x00F8: case 0x00D8: x.similar(0x00FE, 2, 1); return true;
    default: return false;
    }
}

bool TailorUkrainian(Ctx& x) {
    const unsigned short c0 = x.c(0);
    // Places the soft sign after я, taking the я of the same case as anchor. Primary-only keys
    // keep the default place.
    if (!x.po() && (c0 == 0x044C || c0 == 0x042C) && x.freeAt(1)) {
        x.add(W(c0 == 0x044C ? 0x044F : 0x042F), 1);
        return true;
    }
    return false;
}

bool TailorArabic(Ctx& x) {
    if (x.c(0) == 0x0629) {
        x.similar(0x062A, 0, 0);
        return true;
    }
    if (x.c(0) == 0x0625) {
        x.add(W(0x0625), -4);
        return true;
    }
    return false;
}

bool TailorHindi(Ctx& x) {
    // The sign U+093C after a letter is folded into it. A letter without an entry of its own gets
    // its plain weights with a secondary one lower, so it sorts just ahead of the bare letter. A
    // primary of 0xFFFF is refused, since shifting it would give a meaningless weight.
    if (x.c(1) != 0x093C) return false;
    if (x.c(0) == 0x092B && W(0x095E).mPrimary != 0xFFFF) {
        x.add(W(0x095E));
    } else {
        const Unicode::CollationElement& e = W(x.c(0));
        if (e.mPrimary == 0xFFFF) return false;
        x.add(e, 0, -1);
    }
    return x.swallow(1);
}

// Greek and Latin letters share the Greek primaries and are told apart on the secondary level,
// which also carries the case: a tertiary of 2 adds 64, any other 48.
bool TailorGreekMixed(Ctx& x) {
    const unsigned short ch = x.c(0);
    const Unicode::CollationElement& e = W(ch);
    const int caseShift = e.mTertiary == 2 ? 64 : 48;
    if (e.mPrimary != 0xFFFF && e.mPrimary >= W(0x03B1).mPrimary && e.mPrimary <= W(0x03C9).mPrimary) {
        int s = e.mSecondary + caseShift;
        if (e.mPrimary == W(0x03B9).mPrimary || e.mPrimary == W(0x03C5).mPrimary) {
            // The marks are only looked at, not swallowed, so they are still weighed after the
            // letter. Both marks add 3, U+0308 alone 2 and U+030D alone 1.
            if (x.c(1) == 0x0308 && x.c(2) == 0x030D) s += 3;
            else if (x.c(1) == 0x0308) s += 2;
            else if (x.c(1) == 0x030D) s += 1;
        } else if (e.mPrimary == W(0x03C3).mPrimary) {
            s += ch == 0x03C2 ? 1 : ch == 0x03C3 ? 2 : 0;
        }
        x.add(e.mPrimary, static_cast<unsigned short>(s), e.mTertiary);
        return true;
    }
    const unsigned short n = N(ch);
    if (n >= 'A' && n <= 'Z' && e.mPrimary != 0xFFFF) {
        static const unsigned short greek[26] = {0x391, 0x392, 0x393, 0x394, 0x395, 0x396, 0x396, 0x397, 0x399,
                                                 0x399, 0x39A, 0x39B, 0x39C, 0x39D, 0x39F, 0x3A0, 0x3A1, 0x3A1,
                                                 0x3A3, 0x3A4, 0x3A5, 0x3A6, 0x3A6, 0x3A7, 0x3A5, 0x396};
        // Ranks the Latin letters that share one Greek letter: z, f and g all go to zeta with 0, 1
        // and 2. For a secondary of 32 and a tertiary of 2 they get 104, 121 and 138. The added 8
        // keeps them behind zeta itself, which gets 96.
        static const unsigned char index[26] = {0, 0, 1, 1, 0, 1, 2, 0, 0, 1, 0, 1, 0,
                                                0, 0, 1, 1, 2, 1, 0, 1, 1, 2, 0, 0, 0};
        const Unicode::CollationElement& g = W(greek[n - 'A']);
        x.add(g.mPrimary, static_cast<unsigned short>(e.mSecondary + caseShift + 17 * index[n - 'A'] + 8), g.mTertiary);
        return true;
    }
    if (ch == 0x00DF || ch == 0x0153) {
        const Unicode::CollationElement& g = W(ch == 0x00DF ? 0x03A9 : 0x039F);
        // The fixed values are what the sums give for a secondary of 32: 32 + 106 = 138 and 32 +
        // 72 = 104. They stand in when the element has no secondary to add to.
        const int s = e.mSecondary == 0xFFFF ? (ch == 0x00DF ? 138 : 104) : e.mSecondary + (ch == 0x00DF ? 106 : 72);
        x.add(g.mPrimary, static_cast<unsigned short>(s), g.mTertiary);
        return true;
    }
    return false;
}

// A letter placed just before an anchor letter: the anchor's primary less an offset, its
// secondary, and its tertiary less an offset that tells the case.
void BeforeAnchor(Ctx& x, unsigned short anchor, int primaryOffset, int lowerTertiary, int upperTertiary) {
    const Unicode::CollationElement& a = W(anchor);
    const bool upper = x.c(0) >= 'A' && x.c(0) <= 'Z';
    // The anchors are capitals, so the tertiary is counted down from a capital's, one step further
    // for a small letter. The primary only works as a place of its own if the tables leave that
    // many free values below the anchor.
    x.add(static_cast<unsigned short>(a.mPrimary - primaryOffset), a.mSecondary,
          static_cast<unsigned short>(a.mTertiary - (upper ? upperTertiary : lowerTertiary)));
}

bool TailorEstonian(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1);
    const unsigned short lower = (c0 >= 'A' && c0 <= 'Z') ? c0 + 0x20 : c0;
    if (!(c0 < 0x80 && lower >= 'a' && lower <= 'z')) return false;
    // The weights must be added before the swallow, since BeforeAnchor reads the case from the
    // current character. Offsets 3, 2 and 1 before T give š, z, ž; offsets 4 to 1 before X give õ,
    // ä, ö, ü. The plain z is tested after ž because it would match that too.
    if (lower == 's' && c1 == 0x030C) return BeforeAnchor(x, 'T', 3, 3, 2), x.swallow(1);
    if (lower == 'z' && c1 == 0x030C) return BeforeAnchor(x, 'T', 1, 1, 0), x.swallow(1);
    if (lower == 'z') return BeforeAnchor(x, 'T', 2, 2, 1), true;
    if (lower == 'w') {
        const Unicode::CollationElement& v = W('v');
        x.add(v.mPrimary, static_cast<unsigned short>(v.mSecondary + 1),
              static_cast<unsigned short>(v.mTertiary + (c0 == 'W' ? 1 : 0)));
        return true;
    }
    if (lower == 'o' && c1 == 0x0303) return BeforeAnchor(x, 'X', 4, 4, 3), x.swallow(1);
    if (lower == 'a' && c1 == 0x0308) return BeforeAnchor(x, 'X', 3, 3, 2), x.swallow(1);
    if (lower == 'o' && c1 == 0x0308) return BeforeAnchor(x, 'X', 2, 2, 1), x.swallow(1);
    if (lower == 'u' && c1 == 0x0308) return BeforeAnchor(x, 'X', 1, 1, 0), x.swallow(1);
    return false;
}

// Puts y directly before j, on the primary one below it, with a tertiary one lower for the small
// letter.
bool BalticY(Ctx& x) {
    const unsigned short c0 = x.c(0);
    if (c0 != 'y' && c0 != 'Y') return false;
    const Unicode::CollationElement& j = W('J');
    x.add(static_cast<unsigned short>(j.mPrimary - 1), static_cast<unsigned short>(j.mSecondary + 1),
          static_cast<unsigned short>(j.mTertiary - (c0 == 'y' ? 1 : 0)));
    return true;
}

bool TailorLithuanian(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1);
    if (c0 == 0x0307) {
        x.add(W(0x0328), 0, 1);
        return true;
    }
    if ((c0 == 'c' || c0 == 'C') && c1 == 0x030C) return BeforeAnchor(x, 'D', 1, 1, 0), x.swallow(1);
    if (BalticY(x)) return true;
    if ((c0 == 's' || c0 == 'S') && c1 == 0x030C) return BeforeAnchor(x, 'T', 1, 1, 0), x.swallow(1);
    if ((c0 == 'z' || c0 == 'Z') && c1 == 0x030C) return BeforeAnchor(x, 0x01B7, 1, 1, 0), x.swallow(1);
    return false;
}

bool TailorLatvian(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1);
    const unsigned short lower = (c0 >= 'A' && c0 <= 'Z') ? c0 + 0x20 : c0;
    struct Rule { char letter; unsigned short mark, next; };
    // Each row names a letter, its mark and the letter it must precede: g with U+0327 gets the
    // primary of H less 1. A letter without a matching mark falls through to the rule for y.
    static const Rule rules[] = {{'c', 0x030C, 'D'}, {'g', 0x0327, 'H'}, {'k', 0x0327, 'L'}, {'l', 0x0327, 'M'},
                                 {'n', 0x0327, 'O'}, {'r', 0x0327, 'S'}, {'s', 0x030C, 'T'}, {'z', 0x030C, 0x01B7}};
    if (c0 < 0x80)
        for (const Rule& r : rules)
            if (lower == static_cast<unsigned char>(r.letter) && c1 == r.mark) {
                BeforeAnchor(x, r.next, 1, 1, 0);
                return x.swallow(1);
            }
    return BalticY(x);
}

// Spaces and punctuation get primary and secondary 0 and only a tertiary from 1 to 9, so they
// never outweigh a letter and merely order texts that are otherwise equal.
bool TailorThai(Ctx& x) {
    const unsigned short c0 = x.c(0);
    switch (c0) {
    case 0x0020: x.add(0, 0, 1); return true;
    case '-': x.add(0, 0, 2); return true;
    case '.':
        // Three dots are one element, so they must be recognised before the single dot.
        if (x.c(1) == '.' && x.c(2) == '.') {
            x.add(0, 0, 4);
            return x.swallow(2);
        }
        if (x.c(1) == '.') return false;
        x.add(0, 0, 3);
        return true;
    case 0x0E2F: x.add(0, 0, 5); return true;
    case 0x0E46: x.add(0, 0, 6); return true;
    case 0x0E4F: x.add(0, 0, 7); return true;
    case 0x0E5A: x.add(0, 0, 8); return true;
    case 0x0E5B: x.add(0, 0, 9); return true;
    case 0x200B: x.add(0, 0, 0); return true;
    case 'x': x.add(0x105A, 32, 2); return true;
    case 'X': x.add(0x105A, 32, 8); return true;
    case 0x0E24:
    case 0x0E26: {
        const Unicode::CollationElement& e = W(c0);
        x.add(e);
        if (x.c(1) == 0x0E45) {
            x.add(2, e.mSecondary, e.mTertiary);
            return x.swallow(1);
        }
        x.add(1, e.mSecondary, e.mTertiary);
        return false;  // the default weights of the letter follow
    }
    case 0x0E44:
    case 0x0E45: {
        // Both vowels start with the same element; the second element, 1 or 2, puts U+0E44 first.
        const Unicode::CollationElement& e = W(0x0E44);
        x.add(e);
        x.add(c0 == 0x0E44 ? 1 : 2, e.mSecondary, e.mTertiary);
        return true;
    }
    case 0x0E4C: x.add(W(0x0E4B), 0, 1); return true;
    case 0x0E4D: x.add(W(0x0E4B), 0, 2); return true;
    case 0x0E4E: x.add(W(0x0E47), 0, -1); return true;
    default: return false;
    }
}

bool TailorPersian(Ctx& x) {
    struct Row { unsigned short ch, anchor; short primaryOffset, secondaryOffset; };
    // Letters in a group share the anchor's primary and are ranked by secondary: U+06AB is weighed
    // as U+06A9 with a secondary 2 higher. A primary offset of -1 puts a letter before its
    // anchor's whole group. Each character has one row, so the order of the rows does not matter.
    static const Row rows[] = {
        {0x0650, 0x064E, 0, 1}, {0x064F, 0x064E, 0, 2}, {0x064B, 0x064E, 0, 3}, {0x064D, 0x064E, 0, 4},
        {0x064C, 0x064E, 0, 5}, {0x0627, 0x0674, -1, 0}, {0x0622, 0x0674, -1, 1}, {0x0671, 0x0674, -1, 2},
        {0x0621, 0x0674, 0, 0}, {0x0623, 0x0674, 0, 1}, {0x0672, 0x0674, 0, 2}, {0x0625, 0x0674, 0, 3},
        {0x0673, 0x0674, 0, 4}, {0x0624, 0x0674, 0, 5}, {0x0626, 0x0674, 0, 7}, {0x06AA, 0x06A9, 0, 1},
        {0x06AB, 0x06A9, 0, 2}, {0x0643, 0x06A9, 0, 3}, {0x06AC, 0x06A9, 0, 4}, {0x06AD, 0x06A9, 0, 5},
        {0x06AE, 0x06A9, 0, 6}, {0x06CF, 0x0647, -1, 0}, {0x06D5, 0x0647, 0, 1}, {0x06C1, 0x0647, 0, 2},
        {0x0629, 0x0647, 0, 3}, {0x06C3, 0x0647, 0, 4}, {0x06C0, 0x0647, 0, 5}, {0x06BE, 0x0647, 0, 6},
        {0x0649, 0x06CC, 0, 1}, {0x06D2, 0x06CC, 0, 2}, {0x064A, 0x06CC, 0, 3}, {0x06D0, 0x06CC, 0, 4},
        {0x06D1, 0x06CC, 0, 5}, {0x06CD, 0x06CC, 0, 6}, {0x06CE, 0x06CC, 0, 7}};
    const unsigned short c0 = x.c(0);
    // Must come before the table, whose row for U+0649 would claim the letter and leave the mark
    // behind. The secondary offset 6 is the one left free between U+0624 and U+0626.
    if ((c0 == 0x0649 || c0 == 0x06CC) && x.c(1) == 0x0654) {
        x.add(W(0x0674), 0, 6);
        return x.swallow(1);
    }
    for (const Row& r : rows)
        if (r.ch == c0) {
            x.add(W(r.anchor), r.primaryOffset, r.secondaryOffset);
            return true;
        }
    return false;
}

bool TailorVietnamese(Ctx& x) {
    const unsigned short c0 = x.c(0), c1 = x.c(1);
    // The index is the tone's rank: grave, hook, tilde, acute, dot below. It is added to the
    // secondary of a second element without a primary, so the dot below gets 4 more than the
    // grave.
    static const unsigned short tones[5] = {0x0300, 0x0309, 0x0303, 0x0301, 0x0323};
    for (int i = 0; i < 5; ++i)
        if (c0 == tones[i]) {
            const Unicode::CollationElement& g = W(0x0300);
            x.add(g);
            x.add(0, static_cast<unsigned short>(g.mSecondary + i), g.mTertiary);
            return true;
        }
    if (c0 == 0x0340) {
        x.add(W(0x0340), 0, 1);
        return true;
    }
    const bool upper = IsUpper(c0);
    // Variants of a letter: the mark that makes each and the extension weight's tertiary
    // for a lower-case and an upper-case letter.
    struct Variant { unsigned short mark; unsigned char lower, upper; };
    struct Letter { unsigned short base; Variant variants[3]; };
    static const Letter letters[] = {{'a', {{0, 0, 0}, {0x0306, 0, 1}, {0x0302, 1, 2}}},
                                     {'d', {{0, 0, 0}, {0x0335, 0, 1}, {0xFFFF, 0, 0}}},
                                     {'e', {{0, 0, 0}, {0x0302, 0, 1}, {0xFFFF, 0, 0}}},
                                     {'o', {{0, 0, 0}, {0x0302, 1, 0}, {0x031B, 1, 2}}}};
    // đ and Đ have no decomposition, so they arrive whole rather than as d + U+0335; the
    // tables give them d's weights, so without this they would collate as d.
    if (c0 == 0x0110 || c0 == 0x0111) {
        const Variant& v = letters[1].variants[1];
        x.add(W('d'));
        // The primary 2 is what the table gives variant 1 of a letter (k + 1), so đ sorts after
        // every plain d, which gets 1.
        x.add(2, 0, upper ? v.upper : v.lower);
        return true;
    }
    const unsigned short p = W(c0).mPrimary;
    if (p == 0xFFFF || p == 0) return false;
    for (const Letter& l : letters) {
        if (p != W(l.base).mPrimary) continue;
        int k = 0;
        // Starts at 1, since entry 0 stands for the plain letter. For â the match is k = 2, giving
        // the elements of a and then primary 3; ă gets 2 and plain a 1. A variant's mark is then
        // swallowed.
        for (int i = 1; i < 3; ++i)
            if (l.variants[i].mark != 0xFFFF && l.variants[i].mark == c1) k = i;
        x.add(W(l.base));
        x.add(static_cast<unsigned short>(k + 1), 0, upper ? l.variants[k].upper : l.variants[k].lower);
        return k ? x.swallow(1) : true;
    }
    // u takes four elements, and only the last tells ư (2) from u (1).
    if (p == W('u').mPrimary) {
        const bool horn = c1 == 0x031B;
        x.add(W(c0));
        x.add(1, 0, 0);
        x.add(W('u'));
        x.add(horn ? 2 : 1, 0, horn && upper ? 1 : 0);
        return horn ? x.swallow(1) : true;
    }
    return false;
}

bool TailorChinese(Ctx& x, bool stroke) {
    if (x.po()) return false;
    const unsigned short k = Collation::ChineseSortCode(x.c(0), stroke);
    if (!k) return false;
    // Splits the 16-bit sort code into two primaries: 0x5123 becomes 0x2005 and 0x3123. Comparing
    // the pair gives the order of the codes, and the two ranges do not overlap, so a first half is
    // never taken for a second. Characters with code 0 keep the default weights.
    x.add(static_cast<unsigned short>(0x2000 + (k >> 12)), 0, 0);
    x.add(static_cast<unsigned short>(0x3000 + (k & 0xFFF)), 0, 0);
    return true;
}

// Each language's rules as the key builder calls them.
template <bool (*kRule)(Ctx&)>
bool Rule(KeyBuilder& builder) {
    Ctx x{builder};
    return kRule(x);
}

// Sorts by the bare unit value: it is the primary itself, with 0 on the other levels. It claims
// every character, so the default weights are never used.
bool TailorRaw(Ctx& x) {
    x.b.AddNextWeights(x.c(0), 0, 0);
    return true;
}
bool TailorSlovene(Ctx& x) { return CaronLetter(x, "CSZ"); }
bool TailorChineseReading(Ctx& x) { return TailorChinese(x, false); }
bool TailorChineseStroke(Ctx& x) { return TailorChinese(x, true); }

}  // namespace

// Several types may share one set of rules. Pointing a type at other rules, or changing an offset
// within them, changes the bytes of its keys, so keys already stored in an index would no longer
// match new ones.
CollationTailoring CollationTailoringOf(int localeType) {
    switch (localeType) {
    case 2: return Rule<TailorRaw>;
    case 4: return Rule<TailorCatalog>;
    case 16: return Rule<TailorCatalan>;
    case 17: return Rule<TailorCroatian>;
    case 18: return Rule<TailorCzech>;
    case 19:
    case 32: return Rule<TailorDanish>;
    case 22:
    case 41: return Rule<TailorSwedish>;
    case 23:
    case 42: return Rule<TailorSwedishModern>;
    case 25: return Rule<TailorGerman>;
    case 28: return Rule<TailorHungarian>;
    case 29: return Rule<TailorIcelandic>;
    case 31: return Collation::TailorJapanese;
    case 33: return Rule<TailorPolish>;
    case 35: return Rule<TailorRomanian>;
    case 37: return Rule<TailorSlovak>;
    case 38: return Rule<TailorSlovene>;
    case 39: return Rule<TailorSpanish>;
    case 40: return Rule<TailorSpanishTraditional>;
    case 43: return Rule<TailorTurkish>;
    case 44: return Rule<TailorUkrainian>;
    case 45: return Rule<TailorChineseReading>;
    case 46: return Rule<TailorChineseStroke>;
    case 48: return Rule<TailorHindi>;
    case 49: return Rule<TailorArabic>;
    case 50: return Rule<TailorEstonian>;
    case 51: return Rule<TailorLithuanian>;
    case 52: return Rule<TailorLatvian>;
    case 54: return Rule<TailorPersian>;
    case 56: return Rule<TailorVietnamese>;
    case 57: return Rule<TailorThai>;
    case 58: return Rule<TailorGreekMixed>;
    default: return nullptr;
    }
}

bool TailorCollationWeights(int localeType, KeyBuilder& builder) {
    const CollationTailoring tailoring = CollationTailoringOf(localeType);
    // A language without rules answers false here, the same answer as rules that do not claim the
    // character.
    return tailoring && tailoring(builder);
}

}  // namespace Quarn
