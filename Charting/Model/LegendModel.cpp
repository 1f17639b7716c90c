/*
 * Copies and clones a legend's settings and carries them to and from two forms: a binary record
 * read back strictly in the order written, and an XML element whose parts are recognised by name.
 * The background fill does its own share of each, coming last in the record and under a child
 * element in XML. The flags word travels only in the binary record and in clones. Where a legend
 * has no background, a temporary plain fill keeps the record's layout.
 */
#include "Charting/Model/LegendModel.h"

#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Model/CloneAs.h"
#include "Charting/Model/TitleModel.h"
#include "Charting/Utils/ChartStyleXML.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

namespace {

// Takes a plain number because Read can store one outside the enum; that gives nullptr, and
// SaveAsXML then leaves its working text as it is.
const unistring* LegendText(int32_t style) {
    switch (style) {
        case kLegendStyle_None: return &sLegendStyle_None();
        case kLegendStyle_Normal: return &sLegendStyle_Normal();
        default: return nullptr;
    }
}

// Cases 0 to 2 must all return a text, since LoadFromXML dereferences the result for exactly those
// numbers.
const unistring* BorderText(int32_t style) {
    switch (style) {
        case kBorderStyle_None: return &sBorderStyle_None();
        case kBorderStyle_Rectangular: return &sBorderStyle_Rectangular();
        case kBorderStyle_Rounded: return &sBorderStyle_Rounded();
        default: return nullptr;
    }
}

}  // namespace

LegendModel::LegendModel(IGradientColorModel* background, LegendStyle style, const CharacterStyle& charStyle,
                         BorderStyle border, const CharacterStyle::Color& borderColor, uint32_t flags)
    : mBackground(background),
      mLegendStyle(style),
      mCharStyle(charStyle),
      mBorderStyle(border),
      mBorderColor(borderColor),
      mFlags(flags) {}

LegendModel::~LegendModel() { delete mBackground; }

// A NullLegendModel is a valid source and resets this legend to no legend, no border and the
// default style. The flags stay because ILegendModel offers no way to read them.
void LegendModel::Copy(const IModel* other) {
    const ILegendModel* legend = dynamic_cast<const ILegendModel*>(other);
    if (!legend || legend == this) return;
    // Copies into the existing background; a legend without one stays without one.
    if (mBackground) mBackground->Copy(legend->GetBackgroundColor());
    SetLegendStyle(legend->GetLegendStyle());
    SetLegendCharStyle(legend->GetLegendCharStyle());
    SetBorderStyle(legend->GetBorderStyle());
    SetBorderColor(legend->GetBorderColor());
}

// Passes the members straight to the constructor, so unlike Copy it carries the flags. The
// background is cloned because each legend deletes its own.
IModel* LegendModel::Clone() const {
    return new LegendModel(CloneAs<IGradientColorModel>(mBackground), mLegendStyle, mCharStyle, mBorderStyle,
                           mBorderColor, mFlags);
}

void LegendModel::Read(SwapIStream& stream) {
    uint32_t word = 0;
    stream.GetSwapped(word);
    mFlags = word;
    stream.GetSwapped(word);
    SetLegendStyle(LegendStyle(int32_t(word)));
    // Starts from the default style, not the present one, so whatever the style's own Read leaves
    // unset does not depend on what the legend held before.
    CharacterStyle style = DefaultTitleStyle();
    style.Read(stream);
    SetLegendCharStyle(style);
    stream.GetSwapped(word);
    SetBorderStyle(BorderStyle(int32_t(word)));
    stream.GetSwapped(word);
    SetBorderColor(CharacterStyle::Color{word});
    // The background's record follows with no length to skip by, so it must be consumed even when
    // there is no background to fill. Otherwise the next reader of the stream would start inside
    // this legend's data.
    if (mBackground) {
        mBackground->Read(stream);
    } else {
        PlainFill().Read(stream);  // passes over the record
    }
}

void LegendModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(mFlags);
    stream.PutSwapped(int32_t(mLegendStyle));
    mCharStyle.Write(stream);
    stream.PutSwapped(int32_t(mBorderStyle));
    stream.PutSwapped(mBorderColor.mPixel);
    if (mBackground) {
        mBackground->Write(stream);
    } else {
        // The temporary writes four values, all 0, then its empty colour list, and frees that list
        // when the statement ends.
        PlainFill().Write(stream);  // keeps the record whole
    }
}

bool LegendModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                            const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    // One working text serves the legend style and the border style.
    unistring text;
    // A legend style without a text writes an empty attribute. A border style without one repeats
    // the legend's text: legend style 1 with border style 7 puts the normal legend's text into the
    // border's style element.
    if (const unistring* legend = LegendText(mLegendStyle)) text = *legend;
    tree->SetAttribute(sQXXML_ChartLegendStyleAttr(), text, node);
    QX_XML_Result* style = tree->AppendChild(sQXXML_ChartTitleCharacterStyleTag(), unistring(), node, nullptr, false);
    SaveCharacterStyleAsXML(tree, style, mCharStyle, objects);
    QX_XML_Result* border = tree->AppendChild(sQXXML_ChartBorderTag(), unistring(), node, nullptr, false);
    if (const unistring* borderText = BorderText(mBorderStyle)) text = *borderText;
    tree->AppendChild(sQXXML_ChartBorderStyleTag(), text, border, nullptr, false);
    unistring colour;
    mBorderColor.GetAsWebColor(colour);
    tree->AppendChild(sQXXML_ChartColorTag(), colour, border, nullptr, false);
    // The element is added even without a background, and then has no children.
    QX_XML_Result* background = tree->AppendChild(sQXXML_ChartBackgroundTag(), unistring(), node, nullptr, false);
    if (mBackground) mBackground->SaveAsXML(tree, background, objects);
    return true;
}

bool LegendModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                              const LayoutObjectListIter& objects) {
    if (!tree || !node) return true;
    for (QX_XML_Result* a = tree->GetFirstAttribute(node); a; a = tree->GetNextPeer(a)) {
        if (a->mName != sQXXML_ChartLegendStyleAttr()) continue;
        // An unknown text keeps the present style, whereas a fill's style falls back to solid.
        if (a->mValue == sLegendStyle_Normal()) SetLegendStyle(kLegendStyle_Normal);
        else if (a->mValue == sLegendStyle_None()) SetLegendStyle(kLegendStyle_None);
    }
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        if (child->mName == sQXXML_ChartTitleCharacterStyleTag()) {
            // Begins with the present style, unlike Read, so whatever the element does not change
            // is kept.
            CharacterStyle style = GetLegendCharStyle();
            LoadCharacterStyleFromXML(tree, child, style, objects);
            SetLegendCharStyle(style);
        } else if (child->mName == sQXXML_ChartBorderTag()) {
            for (QX_XML_Result* item = tree->GetFirstChild(child); item; item = tree->GetNextPeer(item)) {
                if (item->mName == sQXXML_ChartBorderStyleTag()) {
                    // No match leaves the border style alone. A further border style would need a
                    // case in BorderText and a higher bound here.
                    for (int32_t border = 0; border <= 2; ++border)
                        if (item->mValue == *BorderText(border)) SetBorderStyle(BorderStyle(border));
                } else if (item->mName == sQXXML_ChartColorTag()) {
                    unsigned char red = 0, green = 0, blue = 0;
                    tree->GetNodeHexValueAsRGB(item, red, green, blue);
                    // Packs red into the top byte: 12, 34, 56 in hex give 0x12345600, to which the
                    // channel constant is added. The widening to uint32_t comes first because an
                    // unsigned char promotes to int, where 0x80 shifted by 24 does not fit.
                    SetBorderColor(CharacterStyle::Color{(uint32_t(red) << 24) | (uint32_t(green) << 16) |
                                                         (uint32_t(blue) << 8) | CharacterStyle::kColorChannel_ON});
                }
            }
        } else if (child->mName == sQXXML_ChartBackgroundTag()) {
            // A legend without a background skips the element; no fill is created for it.
            if (mBackground) mBackground->LoadFromXML(tree, child, objects);
        }
    }
    return true;
}

// The same style from which LegendModel::Read starts.
CharacterStyle NullLegendModel::GetLegendCharStyle() const { return DefaultTitleStyle(); }

IModel* NullLegendModel::Clone() const { return new NullLegendModel(CloneAs<IGradientColorModel>(mBackground)); }

}  // namespace QXChart
