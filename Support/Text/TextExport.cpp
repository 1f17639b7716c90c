// Styled text as CSS spans, as a style list, and URL-encoded; and the literal form of a
// text for calculations.

#include <string>

#include "Support/Text/FontMapper.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {
void AppendLiteral(Text& out, std::u16string_view literal) {
    out.Append(reinterpret_cast<const unsigned short*>(literal.data()), literal.size());
}
void AppendUnit(Text& out, unsigned short unit) { out.Append(&unit, 1); }
void AppendString(Text& out, const unistring& s) { out.Append(s.data(), s.size()); }
void AppendNumber(Text& out, unsigned long value) {
    unistring digits;
    StyleExport::AppendNumber(digits, static_cast<long long>(value));
    AppendString(out, digits);
}
// The local styles of the export: the defaults of a new text.
ParagraphStyle ExportParagraphStyle() { return ParagraphStyle(); }
}  // namespace

// Adds to out without clearing it, and adds nothing when the styles yield no CSS. The callers
// write the surrounding quotes themselves.
void Text::GetCSSStyles(Text& out, const FontMapper& fonts, const CharacterStyle& style,
                        const ParagraphStyle& paragraph) const {
    unistring css;
    StyleExport::AppendCSSStyles(css, fonts, style, paragraph);
    if (!css.empty()) AppendString(out, css);
}

// Calls visit(p, e) for half-open stretches in ascending order, ending where the next character
// run starts or at the text's end. With length 10 and runs at 0 and 4 it visits (0, 4) and (4,
// 10). An empty text, or one whose first run starts at or past the end, gives no call.
template <class Visit>
void Text::ForEachStretch(Visit visit) const {
    const unsigned long length = GetLength();
    if (length == 0) return;
    const auto& runs = mCharacterStyleBuffer;
    if (runs.GetRunCount() > 0 && runs.GetRun(0).mStart >= length) return;
    unsigned long p = 0;
    for (;;) {
        const uint32_t next = runs.GetNextRunStart(uint32_t(p));
        const unsigned long e = next == StyleBuffer<CharacterStyle>::kNoPosition ? length : std::min<unsigned long>(next, length);
        visit(p, e);
        if (next == StyleBuffer<CharacterStyle>::kNoPosition || next >= length) return;
        p = next;
    }
}

// The copied units are encoded after they stand in out, starting at the length out had on entry.
// Tags written there earlier therefore stay tags, while a less-than sign in the copied text
// becomes an entity.
void Text::AppendEncoded(Text& out, unsigned long from, unsigned long count) const {
    const unsigned long start = out.GetLength();
    // A start at or past the end gives 0 before the subtraction could wrap; a longer count is cut
    // to what is left.
    const unsigned long k = from < GetLength() ? std::min(count, GetLength() - from) : 0;
    out.Add_Begin(k);
    out.mTextBuffer.Append(mTextBuffer, from, k);
    out.Add_End(start, k);
    out.mTextBuffer.HTMLEncode(start, out.GetLength() - start);
}

// out is reset before this text is read, so it must be a different object. extra goes into the
// opening tag as it stands, without encoding.
void Text::GetAsCSS(Text& out, const FontMapper& fonts, const unistring& extra) const {
    out.Reset(nullptr);
    CharacterStyle style;
    ParagraphStyle paragraph = ExportParagraphStyle();
    ForEachStretch([&](unsigned long p, unsigned long e) {
        AppendLiteral(out, StyleExport::kSpanStyle);
        GetStyle(style, p);
        // Stretches follow the character runs, so the paragraph style written is the one at the
        // stretch's first unit.
        if (p != GetLength()) mParagraphStyleBuffer.Get(paragraph, uint32_t(p));
        AppendUnit(out, u'"');
        GetCSSStyles(out, fonts, style, paragraph);
        AppendUnit(out, u'"');
        AppendUnit(out, u' ');
        AppendString(out, extra);
        AppendUnit(out, u'>');
        AppendEncoded(out, p, e - p);
        AppendLiteral(out, StyleExport::kEndSpan);
    });
}

// Writes a numbered list of styles, then the text as numbered spans. Both passes walk the same
// stretches and count from 0, so span m belongs to list entry m; the two counts must stay in step.
void Text::GetAsSVG(Text& out, const FontMapper& fonts) const {
    out.Reset(nullptr);
    if (GetLength() == 0) return;
    CharacterStyle style;
    ParagraphStyle paragraph = ExportParagraphStyle();
    AppendLiteral(out, StyleExport::kStyleListStart);
    AppendUnit(out, 0x0D);
    unsigned long n = 0;
    ForEachStretch([&](unsigned long p, unsigned long e) {
        AppendLiteral(out, StyleExport::kStylePoundStart);
        AppendNumber(out, n++);
        AppendUnit(out, u'>');
        GetStyle(style, p);
        if (p != GetLength()) mParagraphStyleBuffer.Get(paragraph, uint32_t(p));
        AppendUnit(out, u'"');
        GetCSSStyles(out, fonts, style, paragraph);
        AppendUnit(out, u'"');
        AppendLiteral(out, StyleExport::kCommaBegin);
        // Ranges are written counting from 1 with the last unit included: the stretch (4, 10)
        // becomes 5 and 10.
        AppendNumber(out, p + 1);
        AppendLiteral(out, StyleExport::kCommaEnd);
        AppendNumber(out, e);
        AppendLiteral(out, StyleExport::kStyleEnd);
        AppendUnit(out, 0x0D);
    });
    AppendLiteral(out, StyleExport::kStyleListEnd);
    AppendUnit(out, 0x0D);
    AppendLiteral(out, StyleExport::kDataStart);
    AppendUnit(out, 0x0D);
    unsigned long m = 0;
    ForEachStretch([&](unsigned long p, unsigned long e) {
        AppendLiteral(out, StyleExport::kNamedSpanStyleStart);
        AppendNumber(out, m++);
        AppendLiteral(out, StyleExport::kNamedSpanStyleEnd);
        AppendEncoded(out, p, e - p);
        AppendLiteral(out, StyleExport::kEndSpan);
        AppendUnit(out, 0x0D);
    });
    AppendLiteral(out, StyleExport::kDataEnd);
}

// The units are copied into s beforehand, because Reset runs before the encoded ones are written
// to mTextBuffer. When ConvertToUTF8URL fails, the text is left reset.
void Text::URLEncode() {
    unistring s;
    mTextBuffer.Get(s, 0, GetLength());
    std::string bytes;
    if (!s.ConvertToUTF8URL(bytes)) {
        Reset(nullptr);
        return;
    }
    s.ConvertFromStdString(bytes, 0);
    Set_Begin();
    Reset(nullptr);
    mTextBuffer.Set(s.data(), s.size());
    Set_End();
}

// Escapes in place, so the length is read again on each round, and i moves by 2 after an
// insertion: past the new backslash and the unit it escapes.
void Text::MakeLiteral(bool forFind) {
    static const unsigned short kBackslash = 0x5C;
    auto escapesInFind = [](unsigned short c, unsigned short a) {
        if (c == 0x3000 || c == 0x20) return true;
        switch (a) {
            case 0x3C: case 0x2E: case 0x3E: case 0x3D: case 0x2264: case 0x2265: case 0x3F: case 0x21:
            case 0x2A: case 0x2026: case 0x23: case 0x40: case 0x5C: case 0x7E: return true;
            default: break;
        }
        const unsigned char category = Unicode::GetCategory(c);
        return category == 7 || category == 8 || category == 9 || (category == 10 && c >= 0x09 && c <= 0x0D);
    };
    for (unsigned long i = 0; i < GetLength();) {
        const unsigned short c = mTextBuffer.GetChar(i);
        const unsigned short a = Unicode::ConvertToASCII(c);
        if (c == 0xE004) {
            const unsigned short cr = 0x0D;
            Replace(&cr, 1, i, 1);
            // Stepping past the new return keeps the next round from turning it into a pilcrow.
            i += 1;
        } else if (c == 0x0D && !forFind) {
            const unsigned short pilcrow = 0xB6;
            Replace(&pilcrow, 1, i, 1);
            i += 1;
        } else if (a == 0xB6 || a == 0x22) {
            Insert(&kBackslash, i, 1);
            i += 2;
        } else if (a == 0x5C && !forFind) {
            const bool last = i + 1 == GetLength();
            const unsigned short next = last ? 0 : mTextBuffer.GetChar(i + 1);
            const unsigned short nextAscii = Unicode::ConvertToASCII(next);
            // A backslash is doubled where it would otherwise escape what follows: at the end, or
            // before a quote, a backslash, a pilcrow or a return, which the next round makes a
            // pilcrow. Before an ordinary letter it stays single.
            if (last || nextAscii == 0x22 || nextAscii == 0x5C || nextAscii == 0xB6 || next == 0x0D) {
                Insert(&kBackslash, i, 1);
                i += 2;
            } else {
                i += 1;
            }
        } else if (forFind && escapesInFind(c, a)) {
            Insert(&kBackslash, i, 1);
            i += 2;
        } else {
            i += 1;
        }
    }
}

}  // namespace Quarn
