/*
 * Moves a chart axis between objects, a binary stream, a calculation iterator and an XML tree.
 * Reading and writing must stay in step: in the stream the order of the values alone tells them
 * apart, while the XML loader finds its elements by name. The title handles its own part of each
 * form, and the axis adds the label style, angle, limits and flags around it.
 */
#include "Charting/Model/AxisModel.h"

#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Model/CloneAs.h"
#include "Charting/Utils/ChartStyleXML.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

namespace {

// The locale numbers are written and read in: the one of the objects' file.
Locale FileLocale(const LayoutObjectListIter& objects) {
    // Without a list there is no file to ask, so a fixed locale type stands in. Saving and loading
    // both get their locale here, so the limits are parsed by the same rule that formatted them.
    const LayoutObjectList* list = objects.GetList();
    return list ? list->GetFileUser().GetLocale() : Locale(Locale::Type(1));
}

}  // namespace

AxisModel::AxisModel(ITitleModel* title, const CharacterStyle& labelStyle, const FixPt& angle, const FixPt& min,
                     const FixPt& max, uint32_t flags)
    : mTitle(title), mLabelStyle(labelStyle), mLabelAngle(angle), mMin(min), mMax(max), mFlags(flags) {}

AxisModel::~AxisModel() { delete mTitle; }

// The cast gives null for a null pointer or a model that is no axis, and then nothing changes.
// Values come through the IAxisModel getters, so a NullAxisModel also works as a source: it resets
// the style and numbers and turns the fixed range off.
void AxisModel::Copy(const IModel* other) {
    const IAxisModel* axis = dynamic_cast<const IAxisModel*>(other);
    if (!axis || axis == this) return;
    if (mTitle) mTitle->Copy(axis->GetTitle());
    SetLabelStyle(axis->GetLabelStyle());
    SetLabelAngle(axis->GetLabelAngle());
    SetMin(axis->GetMin());
    SetMax(axis->GetMax());
    SetIncludeMinMax(axis->GetIncludeMinMax());
}

// The title is cloned because each axis deletes its own. The flags go over whole, unlike in Copy.
IModel* AxisModel::Clone() const {
    return new AxisModel(CloneAs<ITitleModel>(mTitle), mLabelStyle, mLabelAngle, mMin, mMax, mFlags);
}

void AxisModel::Read(SwapIStream& stream) {
    uint32_t flags = 0;
    stream.GetSwapped(flags);
    mFlags = flags;
    FixPt number;
    number.ReadAsPolish(stream);
    SetLabelAngle(number);
    // A fresh FixPt for each number keeps anything of the one before from carrying over.
    number = FixPt();
    number.ReadAsPolish(stream);
    SetMin(number);
    number = FixPt();
    number.ReadAsPolish(stream);
    SetMax(number);
    CharacterStyle style = DefaultTitleStyle();
    style.Read(stream);
    SetLabelStyle(style);
    // Write puts a title record even when there is no title, so one must be consumed here in
    // either case; otherwise whatever follows the axis would be read from the wrong position.
    if (mTitle) {
        mTitle->Read(stream);
    } else {
        TitleModel(new NullCalcModel(), DefaultTitleStyle(), 0).Read(stream);  // passes over the record
    }
}

void AxisModel::Read(ICalcIterator& it) {
    if (mTitle) mTitle->Read(it);
}

void AxisModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(mFlags);
    mLabelAngle.WriteAsPolish(stream);
    mMin.WriteAsPolish(stream);
    mMax.WriteAsPolish(stream);
    mLabelStyle.Write(stream);
    if (mTitle) {
        mTitle->Write(stream);
    } else {
        TitleModel(new NullCalcModel(), DefaultTitleStyle(), 0).Write(stream);  // keeps the record whole
    }
}

void AxisModel::Write(ICalcIterator& it) const {
    if (mTitle) mTitle->Write(it);
}

bool AxisModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                          const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    // The element is made even without a title and then stays empty.
    QX_XML_Result* title = tree->AppendChild(sQXXML_ChartTitleTag(), unistring(), node, nullptr, false);
    if (mTitle) mTitle->SaveAsXML(tree, title, objects);
    QX_XML_Result* label = tree->AppendChild(sQXXML_ChartLabelTag(), unistring(), node, nullptr, false);
    QX_XML_Result* style = tree->AppendChild(sQXXML_ChartTitleCharacterStyleTag(), unistring(), label, nullptr, false);
    SaveCharacterStyleAsXML(tree, style, mLabelStyle, objects);
    unistring angle;
    // Going through 32 bits gives the same text whether long has 32 or 64 bits. An angle of 45
    // becomes the text 45; a fraction does not survive.
    angle.NumToString(static_cast<long>(static_cast<int32_t>(mLabelAngle.AsLongLong())));
    tree->AppendChild(sQXXML_ChartLabelAngleTag(), angle, label, nullptr, false);
    QX_XML_Result* constrain = tree->AppendChild(sQXXML_ChartConstrainAxisTag(), unistring(), node, nullptr, false);
    tree->SetAttribute(sQXXML_ChartConstrainAxisEnableAttr(), mFlags == 1 ? sQXXML_ChartTrue() : sQXXML_ChartFalse(),
                       constrain);
    const Locale locale = FileLocale(objects);
    unistring text;
    mMin.GetText(text, locale);
    tree->AppendChild(sQXXML_ChartMinTag(), text, constrain, nullptr, false);
    text.clear();
    mMax.GetText(text, locale);
    tree->AppendChild(sQXXML_ChartMaxTag(), text, constrain, nullptr, false);
    return true;
}

bool AxisModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                            const LayoutObjectListIter& objects) {
    if (!tree || !node) return true;
    // Elements may come in any order, and unknown ones are passed over. An angle or limit whose
    // element is missing keeps its present value; if one comes twice, the later wins.
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        if (child->mName == sQXXML_ChartTitleTag()) {
            if (mTitle) mTitle->LoadFromXML(tree, child, objects);
        } else if (child->mName == sQXXML_ChartLabelTag()) {
            for (QX_XML_Result* item = tree->GetFirstChild(child); item; item = tree->GetNextPeer(item)) {
                if (item->mName == sQXXML_ChartLabelAngleTag()) {
                    SetLabelAngle(FixPt(item->mValue.StringToNum(), 16));
                } else if (item->mName == sQXXML_ChartTitleCharacterStyleTag()) {
                    // Starting from the present style keeps whatever the loader leaves untouched.
                    CharacterStyle style = GetLabelStyle();
                    LoadCharacterStyleFromXML(tree, item, style, objects);
                    SetLabelStyle(style);
                }
            }
        } else if (child->mName == sQXXML_ChartConstrainAxisTag()) {
            for (QX_XML_Result* a = tree->GetFirstAttribute(child); a; a = tree->GetNextPeer(a)) {
                // Any text other than the true value turns the range off; without the attribute
                // the flag stays as it was.
                if (a->mName == sQXXML_ChartConstrainAxisEnableAttr()) SetIncludeMinMax(a->mValue == sQXXML_ChartTrue());
            }
            const Locale locale = FileLocale(objects);
            // The limits are taken whatever the attribute says, so they are kept while the range
            // is off.
            for (QX_XML_Result* item = tree->GetFirstChild(child); item; item = tree->GetNextPeer(item)) {
                const bool isMin = item->mName == sQXXML_ChartMinTag();
                if (!isMin && item->mName != sQXXML_ChartMaxTag()) continue;
                FixPt number(16);
                number.Set(item->mValue, locale);
                if (isMin) SetMin(number);
                else SetMax(number);
            }
        }
    }
    return true;
}

IModel* NullAxisModel::Clone() const { return new NullAxisModel(CloneAs<ITitleModel>(mTitle)); }

}  // namespace QXChart
