#pragma once
// Styled text as CSS: the family names of font numbers, the literals of the CSS and
// style-list forms, and the declarations of one character and paragraph style.

#include <string_view>

#include "Support/Text/unistring.h"

namespace Quarn {

class CharacterStyle;
class ParagraphStyle;

// Gives font numbers their family names; the base knows no fonts.
class FontMapper {
public:
    virtual unistring GetFontName(unsigned short font) const;
    virtual ~FontMapper() = default;
};

namespace StyleExport {
inline constexpr std::u16string_view kFontFamilyBegin = u"font-family: '";
inline constexpr std::u16string_view kFontFamilyEnd = u"';";
inline constexpr std::u16string_view kFontSize = u"font-size: ";
inline constexpr std::u16string_view kPx = u"px;";
inline constexpr std::u16string_view kColor = u"color: ";
inline constexpr std::u16string_view kBackgroundColor = u"background-color: ";
inline constexpr std::u16string_view kHighlight = u"#FFFF00;";
inline constexpr std::u16string_view kNormal = u"normal;";
inline constexpr std::u16string_view kFontWeight = u"font-weight: ";
inline constexpr std::u16string_view kBold = u"bold;";
inline constexpr std::u16string_view kFontStyle = u"font-style:";
inline constexpr std::u16string_view kItalic = u"italic;";
inline constexpr std::u16string_view kTextDecoration = u"text-decoration:";
inline constexpr std::u16string_view kNone = u"none;";
inline constexpr std::u16string_view kUnderline = u"underline;";
inline constexpr std::u16string_view kLineThrough = u"line-through;";
inline constexpr std::u16string_view kFontVariant = u"font-variant:";
inline constexpr std::u16string_view kSmallCaps = u"small-caps;";
inline constexpr std::u16string_view kLetterSpacing = u"letter-spacing: ";
inline constexpr std::u16string_view kMinus2px = u"-2px;";
inline constexpr std::u16string_view k2px = u"2px;";
inline constexpr std::u16string_view kTextTransform = u"text-transform: ";
inline constexpr std::u16string_view kUpperCase = u"uppercase;";
inline constexpr std::u16string_view kLowercase = u"lowercase;";
inline constexpr std::u16string_view kCapitalize = u"capitalize;";
inline constexpr std::u16string_view kVerticalAlign = u"vertical-align: ";
inline constexpr std::u16string_view kTextTop = u"text-top;";
inline constexpr std::u16string_view kTextBottom = u"text-bottom;";
inline constexpr std::u16string_view kTextAlign = u"text-align: ";
inline constexpr std::u16string_view kCenter = u"center;";
inline constexpr std::u16string_view kRight = u"right;";
inline constexpr std::u16string_view kFull = u"full;";
inline constexpr std::u16string_view kLeft = u"left;";
inline constexpr std::u16string_view kSpanStyle = u"<SPAN STYLE= ";
inline constexpr std::u16string_view kEndSpan = u"</SPAN>";
inline constexpr std::u16string_view kStyleListStart = u"<StyleList>";
inline constexpr std::u16string_view kStylePoundStart = u"<Style#";
inline constexpr std::u16string_view kCommaBegin = u", Begin: ";
inline constexpr std::u16string_view kCommaEnd = u", End: ";
inline constexpr std::u16string_view kStyleEnd = u"</Style> ";
inline constexpr std::u16string_view kStyleListEnd = u"</StyleList>";
inline constexpr std::u16string_view kDataStart = u"<Data>";
inline constexpr std::u16string_view kNamedSpanStyleStart = u"<SPAN STYLE=\"";
inline constexpr std::u16string_view kNamedSpanStyleEnd = u"\">";
inline constexpr std::u16string_view kDataEnd = u"</Data>";

void Append(unistring& out, std::u16string_view literal);
// Decimal digits of a number, with a minus sign when it is negative.
void AppendNumber(unistring& out, long long value);
// The CSS declarations of the attributes the two styles' masks mark as set, in a fixed
// order, each ending in its semicolon; nothing for styles that mark nothing.
void AppendCSSStyles(unistring& out, const FontMapper& fonts, const CharacterStyle& style,
                     const ParagraphStyle& paragraph);
}  // namespace StyleExport

}  // namespace Quarn
