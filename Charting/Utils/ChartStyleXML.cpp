/*
 * Writes a character style as child elements of a chart XML node and reads such children back.
 * Size, face and colour go out under the tags defined here, while the font node is written by the
 * tree's own call, and loading looks for all four by these tags. Font ids are resolved through the
 * font catalog of the object list's file, so without a list the font is left out both ways.
 * Loading updates the given style in place and records in its mask what was found.
 */
#include "Charting/Utils/ChartStyleXML.h"

#include <string>

#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Support/Text/TextStyle.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

const unistring& sQXXML_ChartFontFamilyTag() {
    static const unistring tag(L"Font-family");
    return tag;
}
const unistring& sQXXML_ChartFontFaceTag() {
    static const unistring tag(L"Face");
    return tag;
}
const unistring& sQXXML_ChartFontSizeTag() {
    static const unistring tag(L"Font-size");
    return tag;
}
const unistring& sQXXML_ChartColorTag() {
    static const unistring tag(L"Color");
    return tag;
}

namespace {

// Every face attribute of the mask.
constexpr uint16_t kAllFaceBits = 0x3FB0;

// Plain digits, free of any locale's grouping.
unistring Decimal(long value) {
    // The digits and a leading minus are ASCII, so each char widens to the same code unit.
    unistring text;
    for (char c : std::to_string(value)) text += static_cast<unsigned short>(c);
    return text;
}

}  // namespace

void SaveCharacterStyleAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* element,
                             const CharacterStyle& style, const LayoutObjectListIter& objects) {
    if (!tree || !element) return;
    if (const LayoutObjectList* list = objects.GetList()) {
        // The id passes as unsigned, so an mFont with its top bit set does not reach the tree as a
        // negative number.
        DBFontCatalog fonts(list->GetFileUser());
        tree->SaveLocalFontIDToFontNode(element, fonts, static_cast<unsigned short>(style.mFont));
    }
    tree->AppendChild(sQXXML_ChartFontSizeTag(), Decimal(style.mSize), element, nullptr, false);
    tree->AppendChild(sQXXML_ChartFontFaceTag(), Decimal(style.mFace), element, nullptr, false);
    static const char kHex[] = "0123456789ABCDEF";
    unistring colour(L"#");
    // Six hex digits come from the top three bytes, red first: a pixel whose upper bytes are 3E 76
    // 9B gives "#3E769B". The loop ends at shift 8, so the lowest byte is not written.
    for (int shift = 28; shift >= 8; shift -= 4) colour += static_cast<unsigned short>(kHex[(style.mColor.mPixel >> shift) & 0xF]);
    tree->AppendChild(sQXXML_ChartColorTag(), colour, element, nullptr, false);
}

void LoadCharacterStyleFromXML(RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* element,
                               CharacterStyle& style, const LayoutObjectListIter& objects) {
    if (!tree || !element) return;
    // Children are taken in document order, so of two with the same name the later one wins;
    // unknown names are passed over.
    for (const QX_XML_Result* child = tree->GetFirstChild(element); child; child = tree->GetNextPeer(child)) {
        if (child->mName == sQXXML_ChartFontFamilyTag()) {
            const LayoutObjectList* list = objects.GetList();
            // Without a list there is no catalog to resolve the font, but the remaining children
            // are still read.
            if (!list) continue;
            DBFontCatalog fonts(list->GetFileUser());
            style.mFont = static_cast<int16_t>(tree->LoadLocalFontIDFromFontNode(child, fonts));
            style.mMask.mBits |= CharacterStyle::kMaskFont;
        } else if (child->mName == sQXXML_ChartFontSizeTag()) {
            // Only the low 16 bits count: 65548 reads as 12, and 65536 as 0, which clears the size
            // bit.
            const uint16_t size = static_cast<uint16_t>(child->mValue.StringToNum() & 0xFFFF);
            if (size != 0) {
                style.mSize = static_cast<int16_t>(size);
                style.mMask.mBits |= CharacterStyle::kMaskSize;
            } else {
                style.mMask.mBits &= static_cast<uint16_t>(~CharacterStyle::kMaskSize);
            }
        } else if (child->mName == sQXXML_ChartFontFaceTag()) {
            style.mFace = static_cast<uint16_t>(child->mValue.StringToNum());
            // All face bits are set whatever the value, so a face of 0 counts as a plain face that
            // was given, not as one left open.
            style.mMask.mBits |= kAllFaceBits;
        } else if (child->mName == sQXXML_ChartColorTag()) {
            unsigned char red = 0, green = 0, blue = 0;
            tree->GetNodeHexValueAsRGB(child, red, green, blue);
            // The reverse of saving: red, green and blue return to the top three bytes. The casts
            // come before the shifts because a red of 128 or more shifted by 24 would overflow a
            // signed int.
            style.mColor.mPixel = (uint32_t(red) << 24) | (uint32_t(green) << 16) | (uint32_t(blue) << 8) |
                                  CharacterStyle::kColorChannel_ON;
            style.mMask.mBits |= CharacterStyle::kMaskColor;
        }
    }
}

}  // namespace QXChart
