#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeTables.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace Unicode {

unsigned short FoldCase(unsigned short ch, CaseDirection dir, int loc) {
    if (loc == kTurkishLocale) {
        if (dir == kLowerCase && ch == 0x0049) ch = 0x0131;
        else if (dir != kLowerCase && ch == 0x0069) ch = 0x0130;
    }
    const CaseEntry& entry = CaseOf(ch);
    unsigned short mapped = dir == kUpperCase ? entry.mUpper
                            : dir == kLowerCase ? entry.mLower
                                                : entry.mTitle;
    return mapped ? mapped : ch;
}

namespace {
// A word starts after a space, line or paragraph separator or a control U+0009..U+000D.
bool IsWordSeparator(unsigned short ch) {
    if (ch >= 0x0009 && ch <= 0x000D) return true;
    unsigned char category = CategoryOf(ch);
    return category == kSeparatorSpace || category == kSeparatorLine ||
           category == kSeparatorParagraph;
}
}  // namespace

void FoldCase(unistring& out, const unistring& in, CaseDirection dir, int loc) {
    if (&out != &in) out = in;
    const unistring& text = out;
    bool wordStart = true;
    for (unistring::size_type i = 0; i < text.size(); ++i) {
        const unsigned short ch = text[i];
        const CaseDirection d = dir != kTitleCase ? dir : (wordStart ? kTitleCase : kLowerCase);
        const unsigned short mapped = FoldCase(ch, d, loc);
        if (mapped != ch) out[i] = mapped;
        wordStart = IsWordSeparator(ch);
    }
}

void FoldCase(unistring& s, CaseDirection dir, int loc) { FoldCase(s, s, dir, loc); }

}  // namespace Unicode
}  // namespace Quarn
