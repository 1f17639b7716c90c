/*
 * Turns one character style and one paragraph style into CSS declarations appended to a string.
 * The style masks decide which declarations are written, and the face bits and values decide what
 * they say. AppendCSSStyles builds the text from the header's literals through Append and
 * AppendNumber, and asks the FontMapper for the family name. Output is only ever added, so
 * whatever the string already holds stays in front.
 */
#include "Support/Text/FontMapper.h"

#include "Support/Text/TextStyle.h"

namespace Quarn {

unistring FontMapper::GetFontName(unsigned short) const { return unistring(); }

namespace StyleExport {

void Append(unistring& out, std::u16string_view literal) {
    out.append(reinterpret_cast<const unsigned short*>(literal.data()), literal.size());
}

// The magnitude is taken in unsigned arithmetic because the lowest long long has no positive
// counterpart. Digits come out last first and are then pushed in reverse: -120 is stored as 0, 2,
// 1 and written as "-120". The do loop runs at least once, so zero gives "0". Twenty digits are
// the most a 64-bit magnitude needs, which fits the buffer.
void AppendNumber(unistring& out, long long value) {
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    unsigned short digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<unsigned short>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) out.push_back(u'-');
    while (n > 0) out.push_back(digits[--n]);
}

void AppendCSSStyles(unistring& out, const FontMapper& fonts, const CharacterStyle& style,
                     const ParagraphStyle& paragraph) {
    using CS = CharacterStyle;
    // The mask tells whether an attribute is set at all, the face whether it is on or off. An
    // attribute enabled in the mask but absent from the face is written with its neutral value,
    // such as "font-weight: normal;".
    const uint16_t mask = style.mMask.mBits;
    const uint16_t face = style.mFace;
    // True when at least one of the given bits is on, so it also serves for whole groups.
    auto has = [face](uint16_t bits) { return (face & bits) != 0; };

    if (mask & CS::kMaskFont) {
        Append(out, kFontFamilyBegin);
        out.append(fonts.GetFontName(static_cast<unsigned short>(style.mFont)));
        Append(out, kFontFamilyEnd);
    }
    // Raising or lowering changes the drawn size, so the size is written for an enabled vertical
    // group even when the size attribute is not set. Size 13 raised gives (13 + 1) / 2 = 7.
    if ((mask & CS::kMaskSize) || style.mMask.IsFaceEnabled(CS::kFaceVerticalGroup)) {
        Append(out, kFontSize);
        // Raised and lowered text is drawn at half size.
        const long long size = has(CS::kFaceVerticalGroup) ? (style.mSize + 1) / 2 : style.mSize;
        AppendNumber(out, size);
        Append(out, kPx);
    }
    if (mask & CS::kMaskColor) {
        Append(out, kColor);
        unistring web;
        style.mColor.GetAsWebColor(web);
        out.append(web);
        out.push_back(u';');
    }
    if (mask & CS::kMaskFace) {
        const CS::Mask& m = style.mMask;
        if (m.IsFaceEnabled(CS::kFaceHighlight)) {
            Append(out, kBackgroundColor);
            Append(out, has(CS::kFaceHighlight) ? kHighlight : kNormal);
        }
        if (m.IsFaceEnabled(CS::kFaceBold)) {
            Append(out, kFontWeight);
            Append(out, has(CS::kFaceBold) ? kBold : kNormal);
        }
        if (m.IsFaceEnabled(CS::kFaceItalic)) {
            Append(out, kFontStyle);
            Append(out, has(CS::kFaceItalic) ? kItalic : kNormal);
        }
        if (m.IsFaceEnabled(CS::kFaceUnderlineGroup) || m.IsFaceEnabled(CS::kFaceStrikethrough)) {
            Append(out, kTextDecoration);
            if (!has(CS::kFaceUnderlineGroup | CS::kFaceStrikethrough)) {
                Append(out, kNone);
            } else {
                if (has(CS::kFaceUnderlineGroup)) Append(out, kUnderline);
                if (has(CS::kFaceStrikethrough)) Append(out, kLineThrough);
            }
        }
        if (m.IsFaceEnabled(CS::kFaceSmallCaps)) {
            Append(out, kFontVariant);
            Append(out, has(CS::kFaceSmallCaps) ? kSmallCaps : kNormal);
        }
        if (m.IsFaceEnabled(CS::kFaceSpacingGroup)) {
            Append(out, kLetterSpacing);
            // Condense wins when both spacing bits are on.
            Append(out, has(CS::kFaceCondense) ? kMinus2px : has(CS::kFaceExtend) ? k2px : kNormal);
        }
        if (m.IsFaceEnabled(CS::kFaceCaseGroup)) {
            Append(out, kTextTransform);
            // The whole group is compared, so no case bit, or a combination matching none of the
            // three, gives "none".
            switch (face & CS::kFaceCaseGroup) {
                case CS::kFaceUpperCase: Append(out, kUpperCase); break;
                case CS::kFaceLowerCase: Append(out, kLowercase); break;
                case CS::kFaceTitleCase: Append(out, kCapitalize); break;
                default: Append(out, kNone); break;
            }
        }
        if (m.IsFaceEnabled(CS::kFaceVerticalGroup)) {
            if (has(CS::kFaceSuperscript)) {
                Append(out, kVerticalAlign);
                Append(out, kTextTop);
            } else if (has(CS::kFaceSubscript)) {
                Append(out, kVerticalAlign);
                Append(out, kTextBottom);
            }
        }
    }
    if (paragraph.mMask.mBits & ParagraphStyle::kMaskJustification) {
        Append(out, kTextAlign);
        // Values other than 2, 3 and 4 are written as left.
        switch (paragraph.mJustification) {
            case 3: Append(out, kRight); break;
            case 4: Append(out, kFull); break;
            case 2: Append(out, kCenter); break;
            default: Append(out, kLeft); break;
        }
    }
}

}  // namespace StyleExport
}  // namespace Quarn
