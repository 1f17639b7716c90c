/*
 * Checks the CSS text that StyleExport writes for character and paragraph styles. Each case pairs
 * a style with the exact declarations expected, so their order, spacing and semicolons count as
 * well as their values. A style's mask bits choose which properties appear, and its face bits and
 * fields supply the values. Output is gathered in a unistring and narrowed to a std::string for
 * comparison.
 */
#include "Support/Text/FontMapper.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/Text/TextStyle.h"

using namespace Quarn;

namespace {

using CS = CharacterStyle;
using PS = ParagraphStyle;

// A unit from 0x80 up becomes '?', which no expected string contains, so a stray one fails the
// comparison instead of being cut down to a plausible char.
std::string Ascii(const unistring& s) {
    std::string out;
    for (unsigned short c : s) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

// The size is stored even when the mask lacks kMaskSize; the cases with only kMaskVertical depend
// on it, since they expect a font-size too.
CS Styled(uint16_t face, uint16_t mask, int16_t size = 12) {
    CS s;
    s.mFace = face;
    s.mMask.mBits = mask;
    s.mSize = size;
    return s;
}

// Only font 7 gets the expected name, so the test also proves that the style's mFont reaches the
// mapper.
class NamedFonts : public FontMapper {
public:
    unistring GetFontName(unsigned short font) const override {
        unistring name;
        name.AppendAscii(font == 7 ? "Serif Pro" : "Other");
        return name;
    }
};

}  // namespace

TEST(StyleExport, CSSDeclarationsOfStyles) {
    struct Case {
        CS style;
        PS paragraph;
        const char* css;
    };
    PS centred;
    centred.mMask.mBits = PS::kMaskJustification;
    centred.mJustification = 2;
    PS unmarked;
    unmarked.mJustification = 3;  // not in the mask: not written
    // The low byte of the pixel is not written: 0x12AB34FF gives #12AB34.
    CS colored = Styled(0, CS::kMaskColor | CS::kMaskSize, 9);
    colored.mColor.mPixel = 0x12AB34FF;
    // Superscript and subscript halve the size, rounding up: 12 gives 6px, and so does 11.
    const Case cases[] = {
        {CS(), unmarked, ""},
        {Styled(0, CS::kMaskBold | CS::kMaskItalic), PS(), "font-weight: normal;font-style:normal;"},
        {Styled(CS::kFaceBold | CS::kFaceItalic, CS::kMaskBold | CS::kMaskItalic), PS(),
         "font-weight: bold;font-style:italic;"},
        {Styled(CS::kFaceUnderline | CS::kFaceStrikethrough, CS::kMaskUnderline | CS::kMaskStrikethrough), PS(),
         "text-decoration:underline;line-through;"},
        {Styled(0, CS::kMaskUnderline), PS(), "text-decoration:none;"},
        {Styled(CS::kFaceSuperscript, CS::kMaskVertical, 12), PS(),
         "font-size: 6px;vertical-align: text-top;"},
        {Styled(CS::kFaceSubscript, CS::kMaskVertical | CS::kMaskSize, 11), PS(),
         "font-size: 6px;vertical-align: text-bottom;"},
        {Styled(0, CS::kMaskVertical, 12), PS(), "font-size: 12px;"},
        {Styled(CS::kFaceHighlight, CS::kMaskHighlight), PS(), "background-color: #FFFF00;"},
        {Styled(0, CS::kMaskHighlight), PS(), "background-color: normal;"},
        {Styled(CS::kFaceSmallCaps | CS::kFaceCondense, CS::kMaskSmallCaps | CS::kMaskSpacing), PS(),
         "font-variant:small-caps;letter-spacing: -2px;"},
        {Styled(CS::kFaceExtend, CS::kMaskSpacing), PS(), "letter-spacing: 2px;"},
        {Styled(CS::kFaceTitleCase, CS::kMaskCase), PS(), "text-transform: capitalize;"},
        {Styled(0, CS::kMaskCase), PS(), "text-transform: none;"},
        {colored, centred, "font-size: 9px;color: #12AB34;text-align: center;"},
        {Styled(CS::kFaceBold, CS::kMaskFont), PS(), "font-family: '';"},
    };
    for (const Case& c : cases) {
        // AppendCSSStyles adds to what the string holds, so each case starts with an empty one.
        unistring out;
        StyleExport::AppendCSSStyles(out, FontMapper(), c.style, c.paragraph);
        EXPECT_EQ(Ascii(out), c.css);
    }
    CS font = Styled(0, CS::kMaskFont);
    font.mFont = 7;
    unistring out;
    StyleExport::AppendCSSStyles(out, NamedFonts(), font, PS());
    EXPECT_EQ(Ascii(out), "font-family: 'Serif Pro';");
}

TEST(StyleExport, LiteralsAndNumbers) {
    EXPECT_EQ(StyleExport::kNamedSpanStyleStart.size(), 13u);
    EXPECT_EQ(StyleExport::kNamedSpanStyleEnd, u"\">");
    unistring out;
    StyleExport::AppendNumber(out, 0);
    out.push_back(u' ');
    // The largest unsigned 32-bit value must not come out as -1.
    StyleExport::AppendNumber(out, 4294967295LL);
    out.push_back(u' ');
    StyleExport::AppendNumber(out, -12);
    EXPECT_EQ(Ascii(out), "0 4294967295 -12");
}
