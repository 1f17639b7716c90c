// Search, matching, navigation and the in-place rewrites of a TextBuffer. Everything reads
// the text through contiguous pieces or GetPointer, so it works on a streamed buffer as on
// a loaded one; only the rewrites change the text.

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <cstring>
#include <string>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Answered by NextValueBreak and PreviousValueBreak when no line break lies in their direction.
// The position has normally been moved to the text's end or start even so, which lets TextIterator
// use it without looking at the code.
constexpr int kBeyondText = 14;
// A unit below this begins a grapheme of its own, except 0x0A; from here on
// Unicode::IsComplexGraphemeBreak decides. The rewrites compare their results with it to keep
// mOneCharGraphemesOnly true to the text.
constexpr unsigned short kFirstComplexUnit = 0x01AA;
// Windows handed to the International's word rules.
constexpr unsigned long kWordWindow = 64;
// Units of context the word rules get before and after the units they decide.
constexpr unsigned long kWordContext = 10;
// The window must stay larger than context and lookahead together, or the word searches would not
// advance: 64 - 10 - 2 leaves 52 units of progress for each further window.
constexpr unsigned long kWordLookahead = 2;
// Capacity of a grapheme's collation key.
constexpr unsigned char kKeyCapacity = 32;

// Lower case one for one; ASCII outside Turkish without the table, as the table maps it.
inline unsigned short Lower(unsigned short ch, int type) {
    if (ch < 0x80 && type != Unicode::kTurkishLocale) return ch >= u'A' && ch <= u'Z' ? ch + 0x20 : ch;
    return Unicode::FoldCase(ch, Unicode::kLowerCase, type);
}

// In half-width kana these marks are units of their own; the collation code adds one to the
// grapheme before it, so that the two share a key.
bool IsHalfwidthVoicedMark(unsigned short ch) { return ch == 0xFF9E || ch == 0xFF9F; }

bool SameUnits(const unsigned short* a, const unsigned short* b, unsigned long count) {
    for (unsigned long i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Keys of graphemes of one unit, by far the commonest, remembered per thread. A key
// depends on nothing but the units, the language number and the levels, so a slot tagged
// with all three holds the key MakeKey gives; keys too long for a slot are built each time.
struct UnitKey {
    // Real tags have the top bit set, so the zeroed slots of a new thread match no lookup.
    uint32_t mTag;  // 0: empty
    unsigned char mLength;
    unsigned char mKey[11];
};
constexpr unsigned kUnitKeySlots = 1024;
// Held per thread, so no lock is taken. A slot is simply overwritten when another unit, language
// or set of levels falls on it.
thread_local UnitKey tUnitKeys[kUnitKeySlots];

// The sort key of a grapheme into scratch: from the cache when it is one unit. Always a
// copy: the other side's key may take the same slot.
void SortKey(const unsigned short* units, unsigned long count, const International& international, int language,
             int levels, unsigned char* scratch, unsigned char& length) {
    UnitKey* slot = nullptr;
    uint32_t tag = 0;
    // The limits keep the tag's fields apart: bit 31 marks a filled slot, the language takes bits
    // 24 to 30, the levels 16 to 23 and the unit 0 to 15. Unit 0x61 with language 0 and levels 0
    // has tag 0x80000061 and slot 97, which unit 0x461 would share.
    if (count == 1 && language >= 0 && language < 128 && levels >= 0 && levels < 256) {
        tag = 0x80000000u | uint32_t(language) << 24 | uint32_t(levels) << 16 | units[0];
        slot = &tUnitKeys[(units[0] + 37u * uint32_t(language) + 7u * uint32_t(levels)) % kUnitKeySlots];
        if (slot->mTag == tag) {
            length = slot->mLength;
            // Copies all 11 bytes whatever the key's length, so scratch must have room for them;
            // SortCompare passes 32.
            std::memcpy(scratch, slot->mKey, sizeof slot->mKey);
            return;
        }
    }
    length = kKeyCapacity;
    international.MakeKey(scratch, length, units, count, false, levels);
    if (slot && length <= sizeof slot->mKey) {
        slot->mTag = tag;
        slot->mLength = length;
        std::memcpy(slot->mKey, scratch, length);
    }
}

// Collation keys in byte order: common bytes first; on a tie the shorter key sorts first.
int CompareKeys(const unsigned char* a, unsigned char aLength, const unsigned char* b, unsigned char bLength) {
    // Keys 10 20 and 10 20 05 agree on their two common bytes, so the first sorts before the
    // second. An empty key sorts before one that is not empty.
    const unsigned char common = std::min(aLength, bLength);
    for (unsigned char i = 0; i < common; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return aLength == bLength ? 0 : aLength < bLength ? -1 : 1;
}

// The table of these is searched with std::lower_bound, so its entries must stay in ascending
// order of mCode; an entry out of place could be missed or hide others.
struct HTMLEntity {
    unsigned short mCode;
    const char* mName;
};

// The named character references of HTML 4.01 outside ASCII, by code point.
const HTMLEntity kHTMLEntities[] = {
    {0x00A0, "nbsp"}, {0x00A1, "iexcl"}, {0x00A2, "cent"}, {0x00A3, "pound"}, {0x00A4, "curren"},
    {0x00A5, "yen"}, {0x00A6, "brvbar"}, {0x00A7, "sect"}, {0x00A8, "uml"}, {0x00A9, "copy"},
    {0x00AA, "ordf"}, {0x00AB, "laquo"}, {0x00AC, "not"}, {0x00AD, "shy"}, {0x00AE, "reg"},
    {0x00AF, "macr"}, {0x00B0, "deg"}, {0x00B1, "plusmn"}, {0x00B2, "sup2"}, {0x00B3, "sup3"},
    {0x00B4, "acute"}, {0x00B5, "micro"}, {0x00B6, "para"}, {0x00B7, "middot"}, {0x00B8, "cedil"},
    {0x00B9, "sup1"}, {0x00BA, "ordm"}, {0x00BB, "raquo"}, {0x00BC, "frac14"}, {0x00BD, "frac12"},
    {0x00BE, "frac34"}, {0x00BF, "iquest"}, {0x00C0, "Agrave"}, {0x00C1, "Aacute"},
    {0x00C2, "Acirc"}, {0x00C3, "Atilde"}, {0x00C4, "Auml"}, {0x00C5, "Aring"}, {0x00C6, "AElig"},
    {0x00C7, "Ccedil"}, {0x00C8, "Egrave"}, {0x00C9, "Eacute"}, {0x00CA, "Ecirc"},
    {0x00CB, "Euml"}, {0x00CC, "Igrave"}, {0x00CD, "Iacute"}, {0x00CE, "Icirc"}, {0x00CF, "Iuml"},
    {0x00D0, "ETH"}, {0x00D1, "Ntilde"}, {0x00D2, "Ograve"}, {0x00D3, "Oacute"}, {0x00D4, "Ocirc"},
    {0x00D5, "Otilde"}, {0x00D6, "Ouml"}, {0x00D7, "times"}, {0x00D8, "Oslash"},
    {0x00D9, "Ugrave"}, {0x00DA, "Uacute"}, {0x00DB, "Ucirc"}, {0x00DC, "Uuml"},
    {0x00DD, "Yacute"}, {0x00DE, "THORN"}, {0x00DF, "szlig"}, {0x00E0, "agrave"},
    {0x00E1, "aacute"}, {0x00E2, "acirc"}, {0x00E3, "atilde"}, {0x00E4, "auml"}, {0x00E5, "aring"},
    {0x00E6, "aelig"}, {0x00E7, "ccedil"}, {0x00E8, "egrave"}, {0x00E9, "eacute"},
    {0x00EA, "ecirc"}, {0x00EB, "euml"}, {0x00EC, "igrave"}, {0x00ED, "iacute"}, {0x00EE, "icirc"},
    {0x00EF, "iuml"}, {0x00F0, "eth"}, {0x00F1, "ntilde"}, {0x00F2, "ograve"}, {0x00F3, "oacute"},
    {0x00F4, "ocirc"}, {0x00F5, "otilde"}, {0x00F6, "ouml"}, {0x00F7, "divide"},
    {0x00F8, "oslash"}, {0x00F9, "ugrave"}, {0x00FA, "uacute"}, {0x00FB, "ucirc"},
    {0x00FC, "uuml"}, {0x00FD, "yacute"}, {0x00FE, "thorn"}, {0x00FF, "yuml"}, {0x0152, "OElig"},
    {0x0153, "oelig"}, {0x0160, "Scaron"}, {0x0161, "scaron"}, {0x0178, "Yuml"}, {0x0192, "fnof"},
    {0x02C6, "circ"}, {0x02DC, "tilde"}, {0x0391, "Alpha"}, {0x0392, "Beta"}, {0x0393, "Gamma"},
    {0x0394, "Delta"}, {0x0395, "Epsilon"}, {0x0396, "Zeta"}, {0x0397, "Eta"}, {0x0398, "Theta"},
    {0x0399, "Iota"}, {0x039A, "Kappa"}, {0x039B, "Lambda"}, {0x039C, "Mu"}, {0x039D, "Nu"},
    {0x039E, "Xi"}, {0x039F, "Omicron"}, {0x03A0, "Pi"}, {0x03A1, "Rho"}, {0x03A3, "Sigma"},
    {0x03A4, "Tau"}, {0x03A5, "Upsilon"}, {0x03A6, "Phi"}, {0x03A7, "Chi"}, {0x03A8, "Psi"},
    {0x03A9, "Omega"}, {0x03B1, "alpha"}, {0x03B2, "beta"}, {0x03B3, "gamma"}, {0x03B4, "delta"},
    {0x03B5, "epsilon"}, {0x03B6, "zeta"}, {0x03B7, "eta"}, {0x03B8, "theta"}, {0x03B9, "iota"},
    {0x03BA, "kappa"}, {0x03BB, "lambda"}, {0x03BC, "mu"}, {0x03BD, "nu"}, {0x03BE, "xi"},
    {0x03BF, "omicron"}, {0x03C0, "pi"}, {0x03C1, "rho"}, {0x03C2, "sigmaf"}, {0x03C3, "sigma"},
    {0x03C4, "tau"}, {0x03C5, "upsilon"}, {0x03C6, "phi"}, {0x03C7, "chi"}, {0x03C8, "psi"},
    {0x03C9, "omega"}, {0x03D1, "thetasym"}, {0x03D2, "upsih"}, {0x03D6, "piv"}, {0x2002, "ensp"},
    {0x2003, "emsp"}, {0x2009, "thinsp"}, {0x200C, "zwnj"}, {0x200D, "zwj"}, {0x200E, "lrm"},
    {0x200F, "rlm"}, {0x2013, "ndash"}, {0x2014, "mdash"}, {0x2018, "lsquo"}, {0x2019, "rsquo"},
    {0x201A, "sbquo"}, {0x201C, "ldquo"}, {0x201D, "rdquo"}, {0x201E, "bdquo"}, {0x2020, "dagger"},
    {0x2021, "Dagger"}, {0x2022, "bull"}, {0x2026, "hellip"}, {0x2030, "permil"},
    {0x2032, "prime"}, {0x2033, "Prime"}, {0x2039, "lsaquo"}, {0x203A, "rsaquo"},
    {0x203E, "oline"}, {0x2044, "frasl"}, {0x20AC, "euro"}, {0x2111, "image"}, {0x2118, "weierp"},
    {0x211C, "real"}, {0x2122, "trade"}, {0x2135, "alefsym"}, {0x2190, "larr"}, {0x2191, "uarr"},
    {0x2192, "rarr"}, {0x2193, "darr"}, {0x2194, "harr"}, {0x21B5, "crarr"}, {0x21D0, "lArr"},
    {0x21D1, "uArr"}, {0x21D2, "rArr"}, {0x21D3, "dArr"}, {0x21D4, "hArr"}, {0x2200, "forall"},
    {0x2202, "part"}, {0x2203, "exist"}, {0x2205, "empty"}, {0x2207, "nabla"}, {0x2208, "isin"},
    {0x2209, "notin"}, {0x220B, "ni"}, {0x220F, "prod"}, {0x2211, "sum"}, {0x2212, "minus"},
    {0x2217, "lowast"}, {0x221A, "radic"}, {0x221D, "prop"}, {0x221E, "infin"}, {0x2220, "ang"},
    {0x2227, "and"}, {0x2228, "or"}, {0x2229, "cap"}, {0x222A, "cup"}, {0x222B, "int"},
    {0x2234, "there4"}, {0x223C, "sim"}, {0x2245, "cong"}, {0x2248, "asymp"}, {0x2260, "ne"},
    {0x2261, "equiv"}, {0x2264, "le"}, {0x2265, "ge"}, {0x2282, "sub"}, {0x2283, "sup"},
    {0x2284, "nsub"}, {0x2286, "sube"}, {0x2287, "supe"}, {0x2295, "oplus"}, {0x2297, "otimes"},
    {0x22A5, "perp"}, {0x22C5, "sdot"}, {0x2308, "lceil"}, {0x2309, "rceil"}, {0x230A, "lfloor"},
    {0x230B, "rfloor"}, {0x2329, "lang"}, {0x232A, "rang"}, {0x25CA, "loz"}, {0x2660, "spades"},
    {0x2663, "clubs"}, {0x2665, "hearts"}, {0x2666, "diams"},
};

// The HTML form of a unit: false when the unit stands for itself.
bool HTMLForm(unsigned short ch, unistring& out) {
    out.clear();
    switch (ch) {
        case 0x0A: case 0x0D: out.AppendAscii("<BR>"); return true;
        case 0x22: out.AppendAscii("&quot;"); return true;
        case 0x26: out.AppendAscii("&amp;"); return true;
        case 0x3C: out.AppendAscii("&lt;"); return true;
        case 0x3E: out.AppendAscii("&gt;"); return true;
        default: break;
    }
    // Printable ASCII not caught above needs no escape. Other control units and everything from
    // 0x7F go on to the table and, without a name there, become a decimal reference: 0x09 gets the
    // number 9 and 0x0101 the number 257.
    if (ch >= 0x20 && ch <= 0x7E) return false;
    const HTMLEntity* end = std::end(kHTMLEntities);
    const HTMLEntity* found = std::lower_bound(std::begin(kHTMLEntities), end, ch,
                                               [](const HTMLEntity& e, unsigned short c) { return e.mCode < c; });
    if (found != end && found->mCode == ch) {
        out.push_back(u'&');
        out.AppendAscii(found->mName);
        out.push_back(u';');
        return true;
    }
    out.AppendAscii("&#");
    out.AppendAscii(std::to_string(ch).c_str());
    out.push_back(u';');
    return true;
}

}  // namespace

// ---- Exact search ----------------------------------------------------------------------

bool TextBuffer::IsMatch(const unsigned short* units, unsigned long position, unsigned long count) const {
    // An empty run matches anywhere, even past the end. The length test below subtracts rather
    // than adds, so a huge position or count cannot wrap round.
    if (count == 0) return true;
    if (position > mTotalSize || mTotalSize - position < count) return false;
    while (count != 0) {
        unsigned long k;
        // GetPiece gives at most count contiguous units and says in k how many; the loop then goes
        // on with the next piece.
        const unsigned short* piece = GetPiece(position, count, k);
        if (!piece || std::memcmp(piece, units, k * sizeof(unsigned short)) != 0) return false;
        position += k;
        units += k;
        count -= k;
    }
    return true;
}

// Looks for the first unit with std::find and compares the rest in place. Take the text aab in
// pieces aa and b, and the pattern ab: offset 0 fails inside the piece, offset 1 needs a unit from
// the next one, so IsMatch confirms it and 1 is returned. An empty pattern answers from,
// unchecked.
unsigned long TextBuffer::FindLiteral(const unsigned short* units, unsigned long from, unsigned long count) const {
    if (count == 0) return from;
    // The length is compared first because mTotalSize - count would wrap for a pattern longer than
    // the text.
    if (mTotalSize < count || from > mTotalSize - count) return kNoPosition;
    const unsigned long last = mTotalSize - count;
    const unsigned short first = units[0];
    unsigned long position = from;
    while (position <= last) {
        unsigned long k;
        const unsigned short* piece = GetPiece(position, mTotalSize - position, k);
        if (!piece) return kNoPosition;
        // Candidates in this piece; confirm in place when the whole match lies in it.
        const unsigned long candidates = std::min(k, last - position + 1);
        const unsigned short* end = piece + candidates;
        const unsigned short* p = piece;
        bool moved = false;
        while ((p = std::find(p, end, first)) != end) {
            const unsigned long offset = p - piece;
            if (offset + count <= k) {
                if (std::memcmp(p + 1, units + 1, (count - 1) * sizeof(unsigned short)) == 0)
                    return position + offset;
                ++p;
                continue;
            }
            // The match runs past the piece: confirm across it, which may move the window.
            if (IsMatch(units, position + offset, count)) return position + offset;
            // piece may no longer be valid after IsMatch, so the search leaves the inner loop and
            // fetches again just past the failed candidate.
            position += offset + 1;
            moved = true;
            break;
        }
        if (!moved) position += candidates;
    }
    return kNoPosition;
}

unsigned long TextBuffer::FindLiteral(const TextBuffer& pattern, unsigned long from) const {
    unistring units;
    pattern.Get(units, 0, pattern.GetLength());
    return FindLiteral(units.data(), from, units.size());
}

unsigned long TextBuffer::FindLiteral(const unistring& pattern, unsigned long from) const {
    return FindLiteral(pattern.data(), from, pattern.size());
}

// The match must end on a grapheme boundary; where it begins is not tested. If the break rules
// keep U+0301 with the e before it, a search for e passes over that pair and goes on to the next
// plain e. An empty pattern answers the first boundary at or after from.
unsigned long TextBuffer::FindGrapheme(const unsigned short* units, unsigned long from, unsigned long count) const {
    if (count == 0) {
        for (unsigned long p = from; p <= mTotalSize; ++p)
            if (IsGraphemeBoundary(p)) return p;
        return kNoPosition;
    }
    for (;;) {
        const unsigned long found = FindLiteral(units, from, count);
        if (found == kNoPosition || IsGraphemeBoundary(found + count)) return found;
        from = found + 1;
    }
}

bool TextBuffer::IsEqual(const unsigned short* units, unsigned long count) const {
    return count == mTotalSize && IsMatch(units, 0, count);
}

bool TextBuffer::operator==(const TextBuffer& other) const {
    if (this == &other) return true;
    if (mTotalSize != other.mTotalSize) return false;
    unistring units;
    other.Get(units, 0, other.GetLength());
    return IsMatch(units.data(), 0, units.size());
}

// ---- Case-insensitive search -----------------------------------------------------------

bool TextBuffer::ConfirmFolded(const unsigned short* folded, unsigned long position, unsigned long count,
                               int type) const {
    // folded must already have gone through Lower with the same type, since just the text's side
    // is lowered here.
    if (count == 0) return true;
    if (position > mTotalSize || mTotalSize - position < count) return false;
    while (count != 0) {
        unsigned long k;
        const unsigned short* piece = GetPiece(position, count, k);
        if (!piece) return false;
        for (unsigned long i = 0; i < k; ++i)
            if (Lower(piece[i], type) != folded[i]) return false;
        position += k;
        folded += k;
        count -= k;
    }
    return true;
}

// Lower maps one unit to one, so a match is as long as the pattern and offsets agree on both
// sides. The pattern is lowered once; the text is lowered unit by unit as it is compared and is
// not changed.
unsigned long TextBuffer::FindFoldingCase(const TextBuffer& pattern, unsigned long from, int type) const {
    const unsigned long count = pattern.GetLength();
    if (count == 0) return from;
    if (count > mTotalSize || from > mTotalSize - count) return kNoPosition;
    unistring folded;
    pattern.Get(folded, 0, count);
    for (unsigned short& unit : folded) unit = Lower(unit, type);
    // Read through a plain pointer: the string's mutable accessors would unshare it at
    // every unit compared.
    const unsigned short* const fold = folded.c_str();
    const unsigned short first = fold[0];
    const unsigned long last = mTotalSize - count;
    unsigned long position = from;
    while (position <= last) {
        unsigned long k;
        const unsigned short* piece = GetPiece(position, mTotalSize - position, k);
        if (!piece) return kNoPosition;
        const unsigned long candidates = std::min(k, last - position + 1);
        bool moved = false;
        for (unsigned long i = 0; i < candidates; ++i) {
            if (Lower(piece[i], type) != first) continue;
            // Inside the piece the rest is compared here. ConfirmFolded is kept for a match that
            // crosses the piece's end, since it may move the window and so calls for a new fetch.
            if (i + count <= k) {
                unsigned long j = 1;
                while (j < count && Lower(piece[i + j], type) == fold[j]) ++j;
                if (j == count) return position + i;
                continue;
            }
            if (ConfirmFolded(fold, position + i, count, type)) return position + i;
            position += i + 1;
            moved = true;
            break;
        }
        if (!moved) position += candidates;
    }
    return kNoPosition;
}

// Finds the last match starting at or before from. An empty pattern answers from, and a from of
// kNoPosition is handed back as it came.
unsigned long TextBuffer::FindPrevLiteralFoldingCase(const unsigned short* units, unsigned long from,
                                                     unsigned long count, int type) const {
    if (count == 0 || IsNoPosition(from)) return from;
    if (mTotalSize < count) return kNoPosition;
    unistring folded(units, count);
    for (unsigned short& unit : folded) unit = Lower(unit, type);
    const unsigned short first = folded[0];
    // Candidates lie in [0, end).
    unsigned long end = std::min(from, mTotalSize - count) + 1;
    // end - 1 is the next start to try. from is itself a candidate and the match must still fit:
    // with 10 units, a pattern of 3 and from 9, end begins at 8 and the starts 7 down to 0 are
    // tried.
    while (end != 0) {
        unsigned long k;
        const unsigned short* piece = GetPieceBackward(end, end, k);
        if (!piece) return kNoPosition;
        const unsigned long base = end - k;
        bool moved = false;
        for (unsigned long i = k; i-- != 0;) {
            if (Lower(piece[i], type) != first) continue;
            if (ConfirmFolded(folded.data(), base + i, count, type)) return base + i;
            // This excludes the failed start; the piece is fetched again because ConfirmFolded may
            // have moved the window.
            end = base + i;
            moved = true;
            break;
        }
        if (!moved) end = base;
    }
    return kNoPosition;
}

unsigned long TextBuffer::FindPrevLiteralFoldingCase(const TextBuffer& pattern, unsigned long from, int type) const {
    unistring units;
    pattern.Get(units, 0, pattern.GetLength());
    return FindPrevLiteralFoldingCase(units.data(), from, units.size(), type);
}

unsigned long TextBuffer::FindPrevLiteralFoldingCase(const unistring& pattern, unsigned long from, int type) const {
    return FindPrevLiteralFoldingCase(pattern.data(), from, pattern.size(), type);
}

bool TextBuffer::IsMatchFoldingCase(const TextBuffer& pattern, unsigned long position, int type) const {
    const unsigned long count = pattern.GetLength();
    if (count == 0) return true;
    if (position > mTotalSize || mTotalSize - position < count) return false;
    unistring folded;
    pattern.Get(folded, 0, count);
    for (unsigned short& unit : folded) unit = Lower(unit, type);
    return ConfirmFolded(folded.data(), position, count, type);
}

bool TextBuffer::IsMatchFoldingCase(const TextBuffer& a, unsigned long aFrom, unsigned long aCount,
                                    const TextBuffer& b, unsigned long bFrom, unsigned long bCount, int type) {
    // Lowering keeps the length, so ranges of unequal counts cannot match. Both ranges must lie
    // inside their texts, even when they are empty.
    if (aCount != bCount) return false;
    if (aFrom > a.GetLength() || a.GetLength() - aFrom < aCount) return false;
    if (bFrom > b.GetLength() || b.GetLength() - bFrom < bCount) return false;
    unistring folded;
    b.Get(folded, bFrom, bCount);
    for (unsigned short& unit : folded) unit = Lower(unit, type);
    return a.ConfirmFolded(folded.data(), aFrom, aCount, type);
}

// ---- Width, kana and case folding ------------------------------------------------------

namespace {

// Walks a pattern against the text from position; the text side reads through GetChar.
bool MatchFoldingAll(const TextBuffer& text, const unsigned short* pattern, unsigned long count,
                     unsigned long position, unsigned long& matched, int type) {
    // matched is reported because the two sides may differ in length. FoldAll sees a unit with its
    // follower and answers true when it used both: if half-width U+FF76 with the mark U+FF9E folds
    // to the same unit as U+30AC, a one-unit pattern matches two units of text.
    matched = 0;
    unsigned long i = 0, j = position;
    const unsigned long length = text.GetLength();
    while (i < count) {
        // A pattern unit never matches past the text's end.
        if (j >= length) return false;
        unsigned short pf, tf;
        const bool patternBoth = Unicode::FoldAll(pattern[i], i + 1 < count ? pattern[i + 1] : 0, pf, type);
        const bool textBoth = Unicode::FoldAll(text.GetChar(j), text.GetChar(j + 1), tf, type);
        if (pf != tf) return false;
        i += patternBoth ? 2 : 1;
        j += textBoth ? 2 : 1;
    }
    // A pair taken at the very end, where GetChar(j + 1) lies past the text, could carry j one too
    // far; the bound keeps matched within the text.
    matched = std::min(j, length) - position;
    return true;
}

}  // namespace

bool TextBuffer::IsMatchFoldingAll(const TextBuffer& pattern, unsigned long position, unsigned long& matched,
                                   int type) const {
    unistring units;
    pattern.Get(units, 0, pattern.GetLength());
    return MatchFoldingAll(*this, units.data(), units.size(), position, matched, type);
}

bool TextBuffer::IsMatchFoldingAll(const unsigned short* units, unsigned long position, unsigned long count,
                                   int type) const {
    unsigned long matched;
    return MatchFoldingAll(*this, units, count, position, matched, type);
}

unsigned long TextBuffer::FindFoldingAll(const TextBuffer& pattern, unsigned long from, int type) const {
    unistring units;
    pattern.Get(units, 0, pattern.GetLength());
    if (units.empty()) return from;
    if (units.size() > mTotalSize) return kNoPosition;
    unsigned short first;
    // The first folded unit of the pattern is worked out once and screens the starts; the full
    // comparison runs just where it agrees.
    Unicode::FoldAll(units[0], units.size() > 1 ? units[1] : 0, first, type);
    unsigned long matched;
    for (unsigned long p = from; p < mTotalSize; ++p) {
        unsigned short folded;
        Unicode::FoldAll(GetChar(p), GetChar(p + 1), folded, type);
        if (folded == first && MatchFoldingAll(*this, units.data(), units.size(), p, matched, type)) return p;
    }
    return kNoPosition;
}

unsigned long TextBuffer::FindLiteralFoldingAll(const unsigned short* units, unsigned long from, unsigned long count,
                                                int type) const {
    if (count == 0) return from;
    if (count > mTotalSize || from > mTotalSize - count) return kNoPosition;
    unsigned short first;
    Unicode::FoldAll(units[0], count > 1 ? units[1] : 0, first, type);
    unsigned long matched;
    for (unsigned long p = from; p <= mTotalSize - count; ++p) {
        unsigned short folded;
        Unicode::FoldAll(GetChar(p), GetChar(p + 1), folded, type);
        if (folded == first && MatchFoldingAll(*this, units, count, p, matched, type)) return p;
    }
    return kNoPosition;
}

// ---- Collation -------------------------------------------------------------------------

bool TextBuffer::GraphemeKey(unsigned long& position, unsigned char* key, unsigned char& keyLength,
                             const International& international, bool primaryOnly, int levels) const {
    // Steps position over one grapheme and makes its key. At the end of the text it answers false
    // and leaves position and key as they were. A keyLength of 0 on return marks a grapheme
    // without a key, which IsMatchWithLocale skips.
    if (position >= mTotalSize) return false;
    unsigned long next = NextGrapheme(position);
    // A half-width voiced mark goes with the unit before it even where the grapheme rules break
    // between them. SortCompare does the same, so search and sorting build keys from the same
    // units.
    if (next < mTotalSize && IsHalfwidthVoicedMark(GetChar(next))) ++next;
    unistring grapheme;
    Get(grapheme, position, next - position);
    keyLength = kKeyCapacity;
    international.MakeKey(key, keyLength, grapheme.data(), grapheme.size(), primaryOnly, levels);
    position = next;
    return true;
}

bool TextBuffer::IsMatchWithLocale(const TextBuffer& pattern, unsigned long position, unsigned long& matched,
                                   const Locale& locale, bool primaryOnly) const {
    matched = 0;
    const International* international = locale.GetInternational();
    if (pattern.IsEmpty()) return true;
    if (!international) return false;
    unsigned long patternPosition = 0, textPosition = position;
    for (;;) {
        // The pattern's next grapheme with a key; ignorable ones are skipped, and a pattern
        // that ends here has matched.
        unsigned char patternKey[kKeyCapacity], patternLength = 0;
        do {
            if (!pattern.GraphemeKey(patternPosition, patternKey, patternLength, *international, primaryOnly, 0)) {
                // Ignorable text before a matched grapheme is counted, but ignorable text after
                // the last one is not, since textPosition has not moved past it.
                matched = textPosition - position;
                return true;
            }
        } while (patternLength == 0);
        unsigned char textKey[kKeyCapacity], textLength = 0;
        do {
            if (!GraphemeKey(textPosition, textKey, textLength, *international, primaryOnly, 0)) {
                matched = 0;
                return false;
            }
        } while (textLength == 0);
        if (textLength != patternLength || std::memcmp(textKey, patternKey, textLength) != 0) {
            matched = 0;
            return false;
        }
    }
}

// Tries from and then the later grapheme starts, with primaryOnly set for the keys. from itself
// need not be a boundary. If the locale has no International, a pattern with content is not found.
unsigned long TextBuffer::FindWithLocale(const TextBuffer& pattern, unsigned long from, const Locale& locale) const {
    if (pattern.IsEmpty()) return from;
    unsigned long matched;
    for (unsigned long p = from; p < mTotalSize; p = NextGrapheme(p))
        if (IsMatchWithLocale(pattern, p, matched, locale, true)) return p;
    return kNoPosition;
}

// Gives a pointer into the window when the range lies wholly on one side of the gap; it holds
// until the text changes. With a gap of 100 units at 5, unit 7 is at mWindow + 107. Otherwise the
// result points into copy, which must outlive it, and count may come back smaller.
const unsigned short* TextBuffer::CollationUnits(unsigned long from, unsigned long& count, unistring& copy) const {
    if (IsAllLoaded()) {
        if (from + count <= mGapPosition) return mWindow + from;
        if (from >= mGapPosition) return mWindow + from + mGapSize;
    }
    // Across the gap or in a streamed text: copied, as many units as could be read.
    Get(copy, from, count);
    count = copy.size();
    return copy.data();
}

// Compares grapheme by grapheme and stops at the first differing key, so an early difference
// outweighs whatever follows. A text that runs out first sorts first. Unlike in IsMatchWithLocale,
// graphemes with an empty key take part too, and sort before those that have one.
int TextBuffer::SortCompare(const TextBuffer& other, const International& international, int levels) const {
    const int language = international.GetCountryCode();
    unistring mineCopy, theirsCopy;
    unsigned long mine = 0, theirs = 0;
    for (;;) {
        const bool mineEnded = mine >= mTotalSize, theirsEnded = theirs >= other.mTotalSize;
        if (mineEnded) return theirsEnded ? 0 : -1;
        if (theirsEnded) return 1;
        unsigned long mineNext = NextGrapheme(mine), theirsNext = other.NextGrapheme(theirs);
        if (mineNext < mTotalSize && IsHalfwidthVoicedMark(GetChar(mineNext))) ++mineNext;
        if (theirsNext < other.mTotalSize && IsHalfwidthVoicedMark(other.GetChar(theirsNext))) ++theirsNext;
        unsigned long aCount = mineNext - mine, bCount = theirsNext - theirs;
        // The two sides have separate copies because both results must be valid at the same time.
        const unsigned short* aUnits = CollationUnits(mine, aCount, mineCopy);
        const unsigned short* bUnits = other.CollationUnits(theirs, bCount, theirsCopy);
        mine = mineNext;
        theirs = theirsNext;
        // The same units make the same key. Graphemes are a unit or two: compared in line
        // rather than through the library's memcmp.
        if (aCount == bCount && SameUnits(aUnits, bUnits, aCount)) continue;
        unsigned char a[kKeyCapacity], b[kKeyCapacity], aLength, bLength;
        SortKey(aUnits, aCount, international, language, levels, a, aLength);
        SortKey(bUnits, bCount, international, language, levels, b, bLength);
        if (const int order = CompareKeys(a, aLength, b, bLength)) return order;
    }
}

// ---- Words -----------------------------------------------------------------------------

template <class Finder>
bool TextBuffer::FindWordForward(unsigned long position, unsigned long& result, Finder find) const {
    // Slides a window over the text until find gives an answer with enough context. For 200 units
    // and position 100 the first window is 90 to 153 with origin 10, and an answer up to 151 is
    // taken. Otherwise the next window starts at 142, again with origin 10, which is unit 152.
    if (mTotalSize == 0 || position >= mTotalSize) return false;
    unsigned long start = position - std::min(position, kWordContext);
    unsigned long origin = position - start;
    unsigned short window[kWordWindow];
    for (;;) {
        const unsigned long length = std::min(kWordWindow, mTotalSize - start);
        const unsigned short* units = GetPointer(start, length);
        if (!units) return false;
        std::copy(units, units + length, window);
        const bool atEnd = start + length >= mTotalSize;
        // The word rules look up to two units ahead: an answer among the window's last two
        // units is taken only where the window ends the text.
        unsigned long offset;
        if (find(window, length, origin, offset) && (atEnd || offset + kWordLookahead < length)) {
            result = start + offset;
            return true;
        }
        if (atEnd) return false;
        // Go on from the first unit not yet decided, with context before it.
        const unsigned long next = start + length - kWordLookahead;
        // This cannot wrap: a window that does not end the text has the full 64 units, so next is
        // at least 62.
        start = next - kWordContext;
        origin = kWordContext;
    }
}

// The mirror of FindWordForward. In a long text, position 200 gives the window 139 to 202 with
// origin 61, and answers from 139 to 148 are not yet taken. The next window is 87 to 150 with
// origin 61, which is unit 148, the last one undecided.
template <class Finder>
bool TextBuffer::FindWordBackward(unsigned long position, unsigned long& result, Finder find) const {
    if (mTotalSize == 0) return false;
    // A position past the end means the last unit; the empty text has been ruled out, so the
    // subtraction cannot wrap.
    position = std::min(position, static_cast<unsigned long>(mTotalSize) - 1);
    unsigned long start = position - std::min(position, kWordWindow - 1 - kWordLookahead);
    unsigned long origin = position - start;
    unsigned short window[kWordWindow];
    for (;;) {
        const unsigned long length = std::min(kWordWindow, mTotalSize - start);
        const unsigned short* units = GetPointer(start, length);
        if (!units) return false;
        std::copy(units, units + length, window);
        // The rules also look back: an answer among the window's first units is taken only
        // where the window starts the text.
        unsigned long offset;
        if (find(window, length, origin, offset) && (start == 0 || offset >= kWordContext)) {
            result = start + offset;
            return true;
        }
        if (start == 0) return false;
        // Look again at the undecided first units, with the units before them.
        const unsigned long last = start + std::min(origin, kWordContext - 1);
        // Near the start of the text the subtraction would go below 0, so the window begins at 0
        // and origin becomes last itself.
        const unsigned long earlier = last + 1 + kWordLookahead > kWordWindow ? last + 1 + kWordLookahead - kWordWindow : 0;
        origin = last - earlier;
        start = earlier;
    }
}

bool TextBuffer::FindNextWordBegin(unsigned long position, unsigned long& result,
                                   const International& international) const {
    return FindWordForward(position, result, [&](const unsigned short* w, unsigned long n, unsigned long o,
                                                 unsigned long& r) { return international.FindNextWordBegin(w, n, o, r); });
}

// result is the word's last unit, not the one after it, so a half-open range needs result + 1.
// Where this answers false, TextIterator and ProperCase let the word run to the end of the value
// or text.
bool TextBuffer::FindNextWordEnd(unsigned long position, unsigned long& result,
                                 const International& international) const {
    return FindWordForward(position, result, [&](const unsigned short* w, unsigned long n, unsigned long o,
                                                 unsigned long& r) { return international.FindNextWordEnd(w, n, o, r); });
}

bool TextBuffer::FindPrevWordBegin(unsigned long position, unsigned long& result,
                                   const International& international) const {
    return FindWordBackward(position, result, [&](const unsigned short* w, unsigned long n, unsigned long o,
                                                  unsigned long& r) { return international.FindPrevWordBegin(w, n, o, r); });
}

bool TextBuffer::FindPrevWordEnd(unsigned long position, unsigned long& result,
                                 const International& international) const {
    return FindWordBackward(position, result, [&](const unsigned short* w, unsigned long n, unsigned long o,
                                                  unsigned long& r) { return international.FindPrevWordEnd(w, n, o, r); });
}

// The rules see up to ten units before position and at most 64 in all. The answer is false without
// an International, and for a position at or past the end.
bool TextBuffer::IsWordBegin(unsigned long position, const Locale& locale) const {
    const International* international = locale.GetInternational();
    if (mTotalSize == 0 || !international || position >= mTotalSize) return false;
    const unsigned long start = position - std::min(position, 10ul);
    const unsigned long length = std::min(kWordWindow, mTotalSize - start);
    unistring window;
    Get(window, start, length);
    return international->IsWordBegin(window.data(), window.size(), position - start);
}

bool TextBuffer::IsWordBreak(unsigned long position, const Locale& locale) const {
    const International* international = locale.GetInternational();
    if (mTotalSize == 0 || !international || position >= mTotalSize) return false;
    // The window is one unit before, the unit itself and one after. For position 5 it is 4 to 6
    // with index 1; for position 0 it is 0 to 2 with index 0.
    const unsigned long start = position - std::min(position, 1ul);
    const unsigned long length = std::min(3ul, mTotalSize - start);
    unistring window;
    Get(window, start, length);
    return international->IsWordBreak(window.data(), window.size(), position - start);
}

// ---- Graphemes -------------------------------------------------------------------------

bool TextBuffer::IsGraphemeBoundary(unsigned long position) const {
    // Both ends of the text are boundaries, as is a position past the end. mOneCharGraphemesOnly
    // states that no unit joins another, so the text need not be read.
    if (position == 0 || position >= mTotalSize || mOneCharGraphemesOnly) return true;
    const unsigned short after = GetChar(position);
    // 0x0A is left to the full rules because it can belong with a 0x0D before it.
    if (after < kFirstComplexUnit && after != 0x0A) return true;
    return Unicode::IsComplexGraphemeBreak(GetChar(position - 1), after);
}

// Answers mTotalSize after the last grapheme and kNoPosition from there on, so a loop running
// while p is below mTotalSize ends in both cases.
unsigned long TextBuffer::NextGrapheme(unsigned long position) const {
    if (position >= mTotalSize) return kNoPosition;
    if (mOneCharGraphemesOnly) return position + 1;
    unsigned long p = position + 1;
    while (p < mTotalSize && !IsGraphemeBoundary(p)) ++p;
    return p;
}

unsigned long TextBuffer::NextGraphemes(unsigned long position, unsigned long n) const {
    if (mOneCharGraphemesOnly) return position < mTotalSize && n < mTotalSize - position ? position + n : kNoPosition;
    for (; n != 0 && position != kNoPosition; --n) position = NextGrapheme(position);
    return position;
}

// A position inside a grapheme gives that grapheme's start; one on a boundary gives the start of
// the grapheme before. At 0 or in an empty text there is none, and the answer is kNoPosition.
unsigned long TextBuffer::PreviousGrapheme(unsigned long position) const {
    if (position == 0 || mTotalSize == 0) return kNoPosition;
    position = std::min(position, static_cast<unsigned long>(mTotalSize));
    if (mOneCharGraphemesOnly) return position - 1;
    unsigned long p = position - 1;
    while (p > 0 && !IsGraphemeBoundary(p)) --p;
    return p;
}

// Stops at 0 when fewer than n graphemes come before, where PreviousGrapheme called at 0 would
// answer kNoPosition.
unsigned long TextBuffer::PreviousGraphemes(unsigned long position, unsigned long n) const {
    if (mOneCharGraphemesOnly) return position > n ? position - n : 0;
    for (; n != 0 && position != 0 && position != kNoPosition; --n) position = PreviousGrapheme(position);
    return position;
}

// position may lie inside a grapheme: the whole of it is copied and its end returned, so passing
// the answer back in visits the graphemes in turn. Past the end, out is empty and the answer is
// kNoPosition.
unsigned long TextBuffer::GetGrapheme(unistring& out, unsigned long position) const {
    out.clear();
    if (position >= mTotalSize) return kNoPosition;
    if (mOneCharGraphemesOnly) {
        out.push_back(GetChar(position));
        return position + 1;
    }
    unsigned long start = position;
    while (start > 0 && !IsGraphemeBoundary(start)) --start;
    const unsigned long end = NextGrapheme(position);
    Get(out, start, end - start);
    return end;
}

// Counts the breaks between neighbouring units, plus one for the first grapheme. It reads pieces
// instead of calling NextGrapheme but puts the same test to them as IsGraphemeBoundary; a change
// to one must reach the other.
unsigned long TextBuffer::CountGraphemes() const {
    if (mTotalSize == 0) return 0;
    if (mOneCharGraphemesOnly) return mTotalSize;
    unsigned long count = 1;
    unsigned short before = GetChar(0);
    for (unsigned long position = 1; position < mTotalSize;) {
        unsigned long k;
        const unsigned short* piece = GetPiece(position, mTotalSize - position, k);
        if (!piece) break;
        for (unsigned long i = 0; i < k; ++i) {
            const unsigned short after = piece[i];
            if ((after < kFirstComplexUnit && after != 0x0A) || Unicode::IsComplexGraphemeBreak(before, after)) ++count;
            // before is carried over from one piece to the next, so a grapheme lying across the
            // edge is counted once.
            before = after;
        }
        position += k;
    }
    return count;
}

// ---- Lines and values ------------------------------------------------------------------

unsigned long TextBuffer::FindLinebreak(unsigned long from) const {
    for (unsigned long position = from; position < mTotalSize;) {
        unsigned long k;
        const unsigned short* piece = GetPiece(position, mTotalSize - position, k);
        if (!piece) break;
        for (unsigned long i = 0; i < k; ++i)
            if (IsLineBreak(piece[i])) return position + i;
        position += k;
    }
    return kNoPosition;
}

unsigned long TextBuffer::FindPrevLinebreak(unsigned long position) const {
    unsigned long end = std::min(position, static_cast<unsigned long>(mTotalSize));
    while (end != 0) {
        unsigned long k;
        // At most 100 units are asked for at a time, so a near break is found without fetching the
        // whole text before it.
        const unsigned short* piece = GetPieceBackward(end, std::min(end, 100ul), k);
        if (!piece) break;
        for (unsigned long i = k; i-- != 0;)
            if (IsLineBreak(piece[i])) return end - k + i;
        end -= k;
    }
    return kNoPosition;
}

// Searches strictly after position, so a call made on a break goes on to the next one. From inside
// the text, position becomes mTotalSize when no break is left.
Error TextBuffer::NextValueBreak(unsigned long& position) const {
    // Nothing follows no position; advancing npos would wrap to the start.
    if (IsNoPosition(position)) return kBeyondText;
    ++position;
    if (position >= mTotalSize) return kBeyondText;
    const unsigned long found = FindLinebreak(position);
    if (found == kNoPosition) {
        position = mTotalSize;
        return kBeyondText;
    }
    position = found;
    return 0;
}

// The unit at position is not tested. A position of 0 on return has two meanings: with error 0 a
// break stands there, with kBeyondText there is none and 0 is the start of the text.
Error TextBuffer::PreviousValueBreak(unsigned long& position) const {
    position = std::min(position, static_cast<unsigned long>(mTotalSize));
    const unsigned long found = FindPrevLinebreak(position);
    if (found == kNoPosition) {
        position = 0;
        return kBeyondText;
    }
    position = found;
    return 0;
}

// ---- White space -----------------------------------------------------------------------

unsigned long TextBuffer::NextWhitespace(unsigned long from) const {
    // The result is not below from: a start past the end comes back unchanged, whereas
    // SkipWhitespace answers mTotalSize for it.
    if (from >= mTotalSize) return std::max(from, static_cast<unsigned long>(mTotalSize));
    for (unsigned long p = from; p < mTotalSize; ++p)
        if (IsWhitespace(GetChar(p))) return p;
    return mTotalSize;
}

unsigned long TextBuffer::SkipWhitespace(unsigned long from) const {
    for (unsigned long p = from; p < mTotalSize; ++p)
        if (!IsWhitespace(GetChar(p))) return p;
    return mTotalSize;
}

// The unit at position is tested, unit 0 is not: 0 is answered whether or not white space stands
// there, and a caller to whom that matters must look. SkipWhitespaceBackward treats unit 0
// likewise.
unsigned long TextBuffer::NextWhitespaceBackward(unsigned long position) const {
    for (unsigned long p = std::min(position, static_cast<unsigned long>(mTotalSize)); p >= 1; --p)
        if (IsWhitespace(GetChar(p))) return p;
    return 0;
}

unsigned long TextBuffer::SkipWhitespaceBackward(unsigned long position) const {
    if (position >= mTotalSize) return position;  // the unit there reads as 0, not white space
    for (unsigned long p = position; p >= 1; --p)
        if (!IsWhitespace(GetChar(p))) return p;
    return 0;
}

// ---- Rewrites --------------------------------------------------------------------------

Error TextBuffer::FoldCase(Unicode::CaseDirection direction, int type, unsigned long from, unsigned long count) {
    // Maps unit for unit in place, so the length and other positions stay. With kTitleCase the
    // unit after white space takes that case and the others go to lower case: o'NEIL gives O'neil.
    // The first unit of the range counts as a word start, whatever precedes it.
    if (from >= mTotalSize) return 0;
    const unsigned long end = count > mTotalSize - from ? mTotalSize : from + count;
    // The units are written through mWindow, so the whole text has to be loaded first.
    Error error = LoadFromStream();
    if (error != 0) return error;
    bool flag = mOneCharGraphemesOnly;
    bool afterWhitespace = true;
    for (unsigned long p = from; p < end && p < mTotalSize; ++p) {
        unsigned short& unit = mWindow[IndexOf(p)];
        const unsigned short before = unit;
        Unicode::CaseDirection dir = direction;
        if (dir == Unicode::kTitleCase && !afterWhitespace) dir = Unicode::kLowerCase;
        unit = Unicode::FoldCase(before, dir, type);
        // A unit folded to 0x01AA or above may be part of a longer grapheme, so the flag is given
        // up. A flag that was already false is not raised again.
        flag = flag && unit < kFirstComplexUnit;
        afterWhitespace = IsWhitespace(before);
    }
    mOneCharGraphemesOnly = flag;
    return 0;
}

// Finds words by the International's rules, not by white space as FoldCase does. The first unit
// goes to upper case and the rest, up to and including end, to lower case. Without an
// International the text stays as it is and the answer is 0.
Error TextBuffer::ProperCase(const Locale& locale) {
    const International* international = locale.GetInternational();
    if (!international) return 0;
    Error error = LoadFromStream();
    if (error != 0) return error;
    const int type = international->GetCountryCode();
    bool flag = mOneCharGraphemesOnly;
    unsigned long position = 0, begin, end;
    while (position < mTotalSize && FindNextWordBegin(position, begin, *international)) {
        if (!FindNextWordEnd(begin, end, *international)) end = mTotalSize - 1;
        for (unsigned long p = begin; p <= end && p < mTotalSize; ++p) {
            unsigned short& unit = mWindow[IndexOf(p)];
            unit = Unicode::FoldCase(unit, p == begin ? Unicode::kUpperCase : Unicode::kLowerCase, type);
            flag = flag && unit < kFirstComplexUnit;
        }
        // Goes past begin even if the rules gave an end before it, so the loop advances on each
        // round.
        position = std::max(end, begin) + 1;
    }
    mOneCharGraphemesOnly = flag;
    return 0;
}

Error TextBuffer::RelaxText(const International& international) {
    unistring text, relaxed;
    Get(text, 0, mTotalSize);
    unsigned short remembered = 0;
    for (unsigned long i = 0; i < text.size(); ++i) {
        const unsigned short unit = text[i];
        // The prolonged sound marks U+FF70 and U+30FC and the half-width voiced marks leave
        // nothing behind, and remembered stays as it was.
        if (unit == 0xFF70 || unit == 0x30FC || unit == 0xFF9E || unit == 0xFF9F) continue;
        unsigned short relaxedUnit = international.GetRelaxedCharacter(unit);
        // remembered is what CanProlong left for the last kept unit; a unit equal to it is taken
        // as prolonging that one and is dropped.
        if (i != 0 && relaxedUnit == remembered) continue;
        // The iteration mark U+309D stands for the character before it: U+304B U+309D becomes
        // U+304B twice, if the relaxed forms are those same units.
        if (i != 0 && relaxedUnit == 0x309D && !relaxed.empty()) relaxedUnit = relaxed.back();
        relaxed.push_back(relaxedUnit);
        international.CanProlong(relaxedUnit, remembered, true);
    }
    if (relaxed == text) return 0;
    return Set(relaxed.data(), relaxed.size());
}

namespace {

// What the cleaner makes of a unit below 0x80, from the same tests it puts to every unit.
enum : unsigned char { kCleanWhitespace = 1, kCleanLineBreak = 2, kCleanSpaceSeparator = 4 };
// Built once, on first use. One unit can carry several of the bits, so the order in which
// CleanUnits tests them decides what becomes of it.
const unsigned char* AsciiCleanClasses() {
    static const auto table = [] {
        std::array<unsigned char, 0x80> classes{};
        for (unsigned short unit = 0; unit < 0x80; ++unit)
            classes[unit] = static_cast<unsigned char>(
                (TextBuffer::IsWhitespace(unit) ? kCleanWhitespace : 0) |
                (TextBuffer::IsLineBreak(unit) ? kCleanLineBreak : 0) |
                (Unicode::GetCategory(unit) == Unicode::kSeparatorSpace ? kCleanSpaceSeparator : 0));
        return classes;
    }();
    return table.data();
}

// The cleaned form of count units into out (room for count: each unit maps to at most
// one); answers its length. Full-width forms and ideographic marks become ASCII; without
// keepWhitespace leading white space goes, line breaks become spaces, and (unless the range
// ran past the text) trailing white space goes.
// skipped receives the number of leading units dropped.
unsigned long CleanUnits(const unsigned short* in, unsigned long count, bool keepWhitespace, bool pastEnd,
                         unsigned short* out, unsigned long& skipped) {
    skipped = 0;
    const unsigned char* ascii = AsciiCleanClasses();
    bool seenContent = false;
    unsigned long length = 0;
    unsigned long lastContent = 0;  // length of out up to and including its last content unit
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned short unit = in[i];
        unsigned short mapped = 0;
        unsigned char classes = 0;
        if (unit < 0x80) {
            classes = ascii[unit];
        } else {
            // The full-width forms lie 0xFEE0 above their ASCII units: 0xFF11 becomes 0x31, the
            // digit 1. These replacements are made with keepWhitespace as well.
            if (unit >= 0xFF01 && unit <= 0xFF5E) mapped = unit - 0xFEE0;
            else if (unit == 0x3002 || unit == 0xFF61) mapped = u'.';
            else if (unit == 0x3001 || unit == 0xFF64) mapped = u',';
            else if (unit == 0x2014 || unit == 0x30FC) mapped = u'-';
            else if (!keepWhitespace)
                classes = static_cast<unsigned char>(
                    (TextBuffer::IsWhitespace(unit) ? kCleanWhitespace : 0) |
                    (TextBuffer::IsLineBreak(unit) ? kCleanLineBreak : 0) |
                    (Unicode::GetCategory(unit) == Unicode::kSeparatorSpace ? kCleanSpaceSeparator : 0));
        }
        bool content = true;
        if (mapped != 0) {
            out[length++] = mapped;
        } else if (keepWhitespace) {
            out[length++] = unit;
        } else if ((classes & kCleanWhitespace) && !seenContent) {
            ++skipped;
            continue;
        } else if (classes & kCleanLineBreak) {
            out[length++] = u' ';
            // Such a unit is written but does not move lastContent. With keepWhitespace off, the
            // units blank, 1, blank, 2, blank put 1, blank, 2, blank into out with skipped at 1;
            // lastContent is 3, which cuts off the final blank.
            content = false;
        } else if (classes & kCleanSpaceSeparator) {
            out[length++] = unit;
            content = false;
        } else {
            out[length++] = unit;
        }
        if (content) {
            seenContent = true;
            lastContent = length;
        }
    }
    return pastEnd ? length : lastContent;
}

}  // namespace

// Answers whether cleaning changes the range, and leaves the text alone. On false, cleaned and
// skipped are not written; besides a range needing no change, that covers a start past the end,
// units that could not be read and a failed allocation. Either pointer may be null.
bool TextBuffer::NumberDateTimeCleaned(bool keepWhitespace, unsigned long from, unsigned long count,
                                       unistring* cleaned, unsigned long* skipped) const {
    if (from >= mTotalSize) return false;
    // kNoPosition means up to the end and still lets trailing blanks be trimmed, while a count
    // larger than what is left keeps them: from 2 in 5 units, count 3 trims and count 4 does not.
    const bool pastEnd = !IsNoPosition(count) && count > mTotalSize - from;
    const unsigned long end = IsNoPosition(count) || pastEnd ? mTotalSize : from + count;
    const unsigned long n = end - from;
    unistring copy;
    const unsigned short* units = GetPointer(from, n);
    // Without a single pointer to the range a copy is used, and a copy that came out short is
    // refused.
    if (!units) {
        Get(copy, from, n);
        if (copy.size() != n) return false;
        units = copy.data();
    }
    // A short range is cleaned on the stack: most values need no change, and no allocation.
    constexpr unsigned long kOnStack = 128;
    unsigned short local[kOnStack];
    std::unique_ptr<unsigned short[]> heap;
    unsigned short* out = local;
    if (n > kOnStack) {
        heap.reset(new (std::nothrow) unsigned short[n]);
        if (!heap) return false;
        out = heap.get();
    }
    unsigned long lead = 0;
    const unsigned long length = CleanUnits(units, n, keepWhitespace, pastEnd, out, lead);
    if (length == n && SameUnits(units, out, n)) return false;
    if (cleaned) cleaned->assign(out, length);
    if (skipped) *skipped = lead;
    return true;
}

bool TextBuffer::NumberDateTimeCleaner(bool keepWhitespace, unsigned long from, unsigned long count) {
    unistring cleaned;
    unsigned long lead = 0;
    if (!NumberDateTimeCleaned(keepWhitespace, from, count, &cleaned, &lead)) return false;
    // The range is worked out as in NumberDateTimeCleaned. The two must agree, or units outside
    // the cleaned range would be deleted.
    const bool pastEnd = !IsNoPosition(count) && count > mTotalSize - from;
    const unsigned long end = IsNoPosition(count) || pastEnd ? mTotalSize : from + count;
    const unsigned long n = end - from;
    const bool flag = mOneCharGraphemesOnly;
    // When only outer units went (the usual blank before a typed value), they are cut off
    // and the rest stays where it is; otherwise the range is replaced whole.
    const unsigned long kept = cleaned.size();
    if (lead + kept <= n && IsMatch(cleaned.data(), from + lead, kept)) {
        // The tail goes first, because deleting the front would shift it. For blank, 4, 2, blank,
        // lead is 1 and kept is 2, so unit 3 is deleted and then unit 0.
        if (lead + kept < n) Delete(from + lead + kept, n - lead - kept);
        if (lead != 0) Delete(from, lead);
    } else {
        Delete(from, n);
        Insert(cleaned.data(), kept, from);
    }
    mOneCharGraphemesOnly =
        flag && std::all_of(cleaned.begin(), cleaned.end(), [](unsigned short u) { return u < kFirstComplexUnit; });
    return true;
}

// Works from the end to the front because a form is longer than what it replaces: positions
// further forward stay right while the text behind them grows. An error stops the walk with the
// later part already encoded.
Error TextBuffer::HTMLEncode(unsigned long from, unsigned long count) {
    if (from >= mTotalSize) return 0;
    const unsigned long end = count > mTotalSize - from ? mTotalSize : from + count;
    unistring form;
    unsigned long position = end;
    while (position > from) {
        const unsigned long start = PreviousGrapheme(position);
        unsigned long last = position - 1;
        const unsigned short unit = GetChar(last);
        // The unit before is read just within the range, so a high surrogate in front of from is
        // not drawn in.
        const unsigned short before = last > from ? GetChar(last - 1) : 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF && before >= 0xD800 && before <= 0xDBFF) {
            // A character above U+FFFF takes its own number, not its surrogates'.
            form.clear();
            form.AppendAscii("&#");
            form.AppendAscii(std::to_string(Unicode::ScalarValue(before, unit)).c_str());
            form.push_back(u';');
            // last moves back to the high surrogate, so both units are deleted and the form goes
            // in where they stood. The pair D83D DE00, which is U+1F600, gets the number 128512.
            --last;
            Delete(last, 2);
            Error error = Insert(form.data(), form.size(), last);
            if (error != 0) return error;
        } else if (HTMLForm(unit, form)) {
            const bool flag = mOneCharGraphemesOnly && form.size() == 1;
            Error error = Replace(form.data(), last, 1);
            if (error == 0 && form.size() > 1) error = Insert(form.data() + 1, form.size() - 1, last + 1);
            if (error != 0) return error;
            if (form.size() == 1) mOneCharGraphemesOnly = flag;
        }
        if (start == kNoPosition) break;
        position = start;
    }
    return 0;
}

// Gives what Text::MakeLiteral makes without forFind, but into out and without changing the text.
// The escaping rules stand in both places and must be kept alike.
void TextBuffer::GetLiteral(unistring& out) const {
    out.clear();
    out.reserve(mTotalSize);
    const auto special = [](unsigned short ch) {
        const unsigned short a = Unicode::ConvertToASCII(ch);
        return a == u'"' || a == u'\\' || a == 0x00B6;
    };
    for (unsigned long i = 0; i < mTotalSize; ++i) {
        const unsigned short unit = GetChar(i);
        // The source is read once and out is not read back, so a return written for 0xE004 does
        // not become a pilcrow.
        if (unit == 0xE004) {
            out.push_back(0x0D);
            continue;
        }
        if (unit == 0x0D) {
            out.push_back(0x00B6);
            continue;
        }
        const unsigned short ascii = Unicode::ConvertToASCII(unit);
        if (ascii == u'"' || ascii == 0x00B6) {
            out.push_back(u'\\');
        } else if (ascii == u'\\') {
            const bool lastUnit = i + 1 == mTotalSize;
            const unsigned short next = lastUnit ? 0 : GetChar(i + 1);
            // A backslash before an ordinary unit stays single; one at the end is doubled, since
            // it would escape whatever follows the literal. The units a, backslash, quote become
            // a, three backslashes and a quote.
            if (lastUnit || special(next) || next == 0x0D) out.push_back(u'\\');
        }
        // The unit itself is written, not its ASCII form: one that ConvertToASCII maps to a quote
        // gets a backslash but is kept as it is.
        out.push_back(unit);
    }
}

}  // namespace Quarn
