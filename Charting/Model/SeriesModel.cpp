/*
 * Loads, saves, copies and clones one chart series, made of a value calculation and a title that
 * it owns. Its data take two paths: the stream record holds the flags and the title's record,
 * while the calculations pass through an ICalcIterator. Restoring a series therefore takes both
 * Read calls. In XML both parts are saved together under one node.
 */
#include "Charting/Model/SeriesModel.h"

#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "Charting/Model/CloneAs.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

SeriesModel::SeriesModel(ITitleModel* title, ICalcModel* value, uint32_t flags)
    : mTitle(title), mValue(value), mFlags(flags) {}

SeriesModel::~SeriesModel() {
    delete mTitle;
    delete mValue;
}

// A part is copied into only where this series already has one, so copying never creates a title
// or a calculation. The parts stay the same objects, and pointers handed out by GetTitle and
// GetCalc still hold afterwards.
void SeriesModel::Copy(const IModel* other) {
    const ISeriesModel* series = dynamic_cast<const ISeriesModel*>(other);
    if (!series || series == this) return;
    if (mTitle) mTitle->Copy(series->GetTitle());
    if (mValue) mValue->Copy(series->GetCalc());
}

IModel* SeriesModel::Clone() const {
    // The parts are cloned and not shared because each series deletes its own.
    ICalcModel* value = CloneAs<ICalcModel>(mValue);
    ITitleModel* title = CloneAs<ITitleModel>(mTitle);
    return new SeriesModel(title, value, mFlags);
}

void SeriesModel::Read(SwapIStream& stream) {
    uint32_t flags = 0;
    stream.GetSwapped(flags);
    mFlags = flags;
    if (mTitle) {
        mTitle->Read(stream);
    } else {
        // The title's bytes are in the stream even when this series has no title. A temporary
        // title consumes them, so that whatever follows is read from its own first byte.
        TitleModel(new NullCalcModel(), DefaultTitleStyle(), 0).Read(stream);  // passes over the record
    }
}

void SeriesModel::Read(ICalcIterator& it) {
    // Value before title, as in the matching Write. The iterator hands out calculations in
    // sequence, so swapping the two in one method alone would load the title's text as the value.
    if (mValue) mValue->Read(it);
    if (mTitle) mTitle->Read(it);
}

void SeriesModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(mFlags);
    if (mTitle) {
        mTitle->Write(stream);
    } else {
        TitleModel(new NullCalcModel(), DefaultTitleStyle(), 0).Write(stream);  // keeps the record whole
    }
}

void SeriesModel::Write(ICalcIterator& it) const {
    if (mValue) mValue->Write(it);
    if (mTitle) mTitle->Write(it);
}

bool SeriesModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                              const LayoutObjectListIter& objects) {
    if (!tree || !node) return true;
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        if (child->mName == sQXXML_ChartSeriesValueTag()) {
            // The value element just wraps the calculation, which is handed the first child. The
            // title gets its own element, because it walks the children itself.
            if (mValue) mValue->LoadFromXML(tree, tree->GetFirstChild(child), objects);
        } else if (child->mName == sQXXML_ChartTitleTag()) {
            if (mTitle) mTitle->LoadFromXML(tree, child, objects);
        }
    }
    return true;
}

bool SeriesModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                            const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    // Both elements are written even when their part is null; they then stay empty.
    QX_XML_Result* value = tree->AppendChild(sQXXML_ChartSeriesValueTag(), unistring(), node, nullptr, false);
    if (mValue) mValue->SaveAsXML(tree, value, objects);
    QX_XML_Result* title = tree->AppendChild(sQXXML_ChartTitleTag(), unistring(), node, nullptr, false);
    if (mTitle) mTitle->SaveAsXML(tree, title, objects);
    return true;
}

NullSeriesModel::~NullSeriesModel() {
    delete mTitle;
    delete mValue;
}

IModel* NullSeriesModel::Clone() const {
    return new NullSeriesModel(CloneAs<ITitleModel>(mTitle), CloneAs<ICalcModel>(mValue));
}

}  // namespace QXChart
