#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeTables.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace Unicode {

namespace {
bool IsL(unsigned short ch) { return (ch >= 0x1100 && ch <= 0x1159) || ch == 0x115F; }
bool IsV(unsigned short ch) { return ch >= 0x1160 && ch <= 0x11A2; }
bool IsT(unsigned short ch) { return ch >= 0x11A8 && ch <= 0x11F9; }
bool IsVirama(unsigned short ch) {
    switch (ch) {
        case 0x094D: case 0x09CD: case 0x0A4D: case 0x0ACD: case 0x0B4D: case 0x0BCD:
        case 0x0C4D: case 0x0CCD: case 0x0D4D: case 0x0F84: case 0x1039:
            return true;
        default:
            return false;
    }
}
bool IsControlOrFormat(unsigned short ch) {
    const unsigned char category = CategoryOf(ch);
    return category == kOtherControl || category == kOtherFormat;
}
}  // namespace

bool IsComplexGraphemeBreak(unsigned short before, unsigned short after) {
    if (before >= 0xD800 && before <= 0xDBFF && after >= 0xDC00 && after <= 0xDFFF) return false;
    if (after == 0x000A && before != 0x000D) return true;
    if (before == 0x000D && after != 0x000A) return true;
    if (after == 0x000D) return true;
    if (IsControlOrFormat(before) || IsControlOrFormat(after) || before == 0x000A) return true;
    const bool jamoAfter = IsL(after) || IsV(after) || IsT(after);
    if (IsL(before) && !jamoAfter) return true;
    if ((IsV(before) || IsT(before)) && !(IsV(after) || IsT(after))) return true;
    if (!(IsL(before) || IsV(before) || IsT(before)) && jamoAfter) return true;
    if (IsVirama(before) && CategoryOf(after) == kLetterOther) return false;
    if (after == 0x000A) return false;
    if (IsVirama(after) || ClassOf(after) != 0 || (IsL(before) && IsL(after))) return false;
    if (IsV(after) || IsT(after)) return false;
    return true;
}

int GetWordBreakClass(unsigned short ch) {
    const unsigned char category = CategoryOf(ch);
    if ((category >= kSeparatorSpace && category <= kSeparatorParagraph) ||
        (category >= kPunctuationConnector && category <= kSymbolOther))
        return 0;
    if ((category >= kMarkNonSpacing && category <= kMarkEnclosing) ||
        (category >= kOtherControl && category <= kOtherNotAssigned))
        return 1;
    if (category >= kNumberDecimalDigit && category <= kNumberOther) return 2;
    // Letters and unassigned units, by range.
    if ((ch >= 0x3000 && ch <= 0x303F) || (ch >= 0x3130 && ch <= 0x318F) ||
        (ch >= 0x4E00 && ch <= 0xFAFF) || (ch >= 0xFE30 && ch <= 0xFE4F) ||
        (ch >= 0xFFA0 && ch <= 0xFFDF))
        return 3;
    if (ch >= 0x3040 && ch <= 0x309F) return 4;
    if (ch == 0x30FC || ch == 0xFF70) return 6;
    if ((ch >= 0x30A0 && ch <= 0x30FF) || (ch >= 0xFF60 && ch <= 0xFF6F) ||
        (ch >= 0xFF71 && ch <= 0xFF9F))
        return 5;
    return 7;
}

namespace {
// Callers treat every unit below U+01AA other than LF as starting a new cluster.
bool StartsCluster(unsigned short before, unsigned short after) {
    if (after < 0x01AA && after != 0x000A) return true;
    return IsComplexGraphemeBreak(before, after);
}

// A regional indicator (U+1F1E6 to U+1F1FF) starts at unit i.
bool IsRegionalIndicatorAt(const unistring& text, unsigned long i) {
    return i + 1 < text.size() && text[i] == 0xD83C && text[i + 1] >= 0xDDE6 && text[i + 1] <= 0xDDFF;
}

// The cluster boundaries of a text from its start, asked for units 1, 2, ... in order. Two
// regional indicators in a row make one flag, which the pairwise rules alone would split:
// a run of them is taken in pairs.
class ClusterWalk {
public:
    explicit ClusterWalk(const unistring& text) : mText(text), mIndicators(IsRegionalIndicatorAt(text, 0) ? 1 : 0) {}

    bool BoundaryBefore(unsigned long i) {
        bool boundary = StartsCluster(mText[i - 1], mText[i]);
        if (IsRegionalIndicatorAt(mText, i)) {
            if (mIndicators % 2 == 1) boundary = false;
            ++mIndicators;
        } else if (!IsRegionalIndicatorAt(mText, i - 1)) {
            mIndicators = 0;
        }
        return boundary;
    }

private:
    const unistring& mText;
    unsigned long mIndicators;  // regional indicators in the run that ends before the unit
};
}  // namespace

bool TruncateGraphemes(unistring& out, const unistring& in, unsigned long n, TruncateOption opt) {
    const unistring source(in);  // out and in may be the same string
    const unsigned long length = source.size();
    unsigned long clusters = length ? 1 : 0;
    ClusterWalk counting(source);
    for (unsigned long i = 1; i < length && clusters <= n; ++i)
        if (counting.BoundaryBefore(i)) ++clusters;
    if (n >= length || clusters <= n) {
        out = source;
        return false;
    }
    if (n == 0) {
        out.clear();
        return true;
    }
    unsigned long keep = n;
    if (opt == kTruncateWithEllipsis) {
        if (n == 1) {
            out = unistring(static_cast<unsigned short>(0x2026));
            return true;
        }
        keep = n - 1;
    }
    // The cut lies before the first unit of cluster keep + 1.
    unsigned long cut = 1, seen = 1;
    ClusterWalk cutting(source);
    for (; cut < length; ++cut) {
        if (cutting.BoundaryBefore(cut) && ++seen > keep) break;
    }
    out = source.substr(0, cut);
    if (opt == kTruncateWithEllipsis) out.push_back(0x2026);
    return true;
}

}  // namespace Unicode
}  // namespace Quarn
