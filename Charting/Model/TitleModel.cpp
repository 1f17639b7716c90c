/*
 * Loads, saves, copies and clones a chart title. The stream record carries the flags and the
 * character style, while the calculation behind the text travels through an ICalcIterator, so a
 * full load or save needs both calls. XML holds style and text together under one node. A title
 * without a calculation is allowed, and the methods then handle the style alone.
 */
#include "Charting/Model/TitleModel.h"

#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "Charting/Utils/ChartStyleXML.h"
#include "Support/Runtime/SwapStreams.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

// Besides styling new titles, this is the style Read starts from and the one a NullTitleModel
// answers.
CharacterStyle DefaultTitleStyle() {
    CharacterStyle style;
    style.mSize = 12;
    style.mColor.mPixel = CharacterStyle::kColor_Black;
    return style;
}

TitleModel::TitleModel(ICalcModel* calc, const CharacterStyle& style, uint32_t flags)
    : mCalc(calc), mCharStyle(style), mFlags(flags) {}

TitleModel::~TitleModel() { delete mCalc; }

void TitleModel::Copy(const IModel* other) {
    const ITitleModel* title = dynamic_cast<const ITitleModel*>(other);
    if (!title || title == this) return;
    if (mCalc) mCalc->Copy(title->GetCalc());
    // Copying from a NullTitleModel therefore resets the style to 12-point black.
    SetCharStyle(title->GetCharStyle());
}

IModel* TitleModel::Clone() const {
    ICalcModel* calc = nullptr;
    if (mCalc) {
        // The new CalcModel is built from what the interface's getters answer, so the source
        // calculation may be of another kind. A null calculation stays null in the clone.
        calc = new CalcModel(mCalc->GetText(), mCalc->GetFormula(), mCalc->GetDBCalcWrapper(), mCalc->GetDataType(),
                             mCalc->GetFileUser(), mCalc->GetLocale());
    }
    return new TitleModel(calc, GetCharStyle(), mFlags);
}

void TitleModel::Read(SwapIStream& stream) {
    uint32_t flags = 0;
    stream.GetSwapped(flags);
    mFlags = flags;
    // Starts from the default and not from the present style, so a field the record does not fill
    // gets the default instead of a leftover from before.
    CharacterStyle style = DefaultTitleStyle();
    style.Read(stream);
    SetCharStyle(style);
}

void TitleModel::Read(ICalcIterator& it) {
    if (mCalc) mCalc->Read(it);
}

void TitleModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(mFlags);
    GetCharStyle().Write(stream);
}

void TitleModel::Write(ICalcIterator& it) const {
    if (mCalc) mCalc->Write(it);
}

bool TitleModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                             const LayoutObjectListIter& objects) {
    if (!tree || !node) return true;
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        if (child->mName == sQXXML_ChartTitleTextTag()) {
            // The text element is a wrapper; the calculation is handed its first child, which is
            // null when the element is empty.
            if (mCalc) mCalc->LoadFromXML(tree, tree->GetFirstChild(child), objects);
        } else if (child->mName == sQXXML_ChartTitleCharacterStyleTag()) {
            // Works on a copy of the present style, unlike the stream's Read. What the element
            // does not change is kept, and a second style element builds on the first.
            CharacterStyle style = GetCharStyle();
            LoadCharacterStyleFromXML(tree, child, style, objects);
            SetCharStyle(style);
        }
    }
    return true;
}

bool TitleModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                           const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    QX_XML_Result* style = tree->AppendChild(sQXXML_ChartTitleCharacterStyleTag(), unistring(), node, nullptr, false);
    SaveCharacterStyleAsXML(tree, style, GetCharStyle(), objects);
    QX_XML_Result* text = tree->AppendChild(sQXXML_ChartTitleTextTag(), unistring(), node, nullptr, false);
    if (mCalc) mCalc->SaveAsXML(tree, text, objects);
    return true;
}

}  // namespace QXChart
