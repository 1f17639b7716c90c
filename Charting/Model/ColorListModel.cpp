/*
 * Keeps the colours in a vector and moves them between lists, a binary stream and XML. Both
 * loaders and the copy empty the list first and then append one colour at a time, so old content
 * is replaced, not merged. The stream carries whole pixel values, whereas XML goes through web
 * colour text.
 */
#include "Charting/Model/ColorListModel.h"

#include <cstdint>

#include "Charting/Model/ChartXMLTags.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

CharacterStyle::Color ColorListModel::Get(int index) const { return Holds(index) ? mColors[size_t(index)] : kNoColor; }

CharacterStyle::Color ColorListModel::Remove(int index) {
    if (!Holds(index)) return kNoColor;
    const CharacterStyle::Color color = mColors[size_t(index)];
    mColors.erase(mColors.begin() + index);
    return color;
}

void ColorListModel::Set(const CharacterStyle::Color& color, int index) {
    if (Holds(index)) mColors[size_t(index)] = color;
}

void ColorListModel::Insert(const CharacterStyle::Color& color, int index) {
    if (Holds(index)) mColors.insert(mColors.begin() + index, color);
}

void ColorListModel::Copy(const IModel* other) {
    const IColorListModel* list = dynamic_cast<const IColorListModel*>(other);
    // A null or a model of another kind leaves this list untouched. The self test must come before
    // the clearing, which would otherwise empty the source too.
    if (!list || list == this) return;
    Clear();
    for (int i = 0; i < list->Size(); ++i) Append(list->Get(i));
}

IModel* ColorListModel::Clone() const {
    ColorListModel* clone = new ColorListModel();
    clone->Copy(this);
    return clone;
}

void ColorListModel::Read(SwapIStream& stream) {
    Clear();
    std::istream& in = stream.GetIStream();
    uint32_t count = 0;
    stream.GetSwapped(count);
    // The count is taken as signed, so one with the top bit set reads as negative and yields no
    // colours.
    for (int32_t i = 0; i < int32_t(count); ++i) {
        uint32_t pixel = 0;
        stream.GetSwapped(pixel);
        if (in.fail()) break;
        Append(CharacterStyle::Color{pixel});
    }
}

void ColorListModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(int32_t(Size()));
    for (int i = 0; i < Size(); ++i) stream.PutSwapped(Get(i).mPixel);
}

bool ColorListModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                                 const LayoutObjectListIter&) {
    Clear();
    if (!tree || !node) return true;
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        unsigned char red = 0, green = 0, blue = 0;
        tree->GetNodeHexValueAsRGB(child, red, green, blue);
        // Red goes in the top byte, so 12, 34, 56 in hex give 0x12345600 before the channel byte
        // is added. Widening comes first because a red of 0x80 or more shifted by 24 would
        // overflow an int.
        Append(CharacterStyle::Color{(uint32_t(red) << 24) | (uint32_t(green) << 16) | (uint32_t(blue) << 8) |
                                     CharacterStyle::kColorChannel_ON});
    }
    return true;
}

bool ColorListModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                               const LayoutObjectListIter&) const {
    if (!tree || !node) return true;
    for (const CharacterStyle::Color& color : mColors) {
        unistring text;
        color.GetAsWebColor(text);
        tree->AppendChild(sQXXML_ChartColorListColorTag(), text, node, nullptr, false);
    }
    return true;
}

}  // namespace QXChart
