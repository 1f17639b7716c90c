/*
 * Carries a chart's eight parts through copying, storage, loading and XML by handing each
 * operation on to the parts. Saving to a layout object goes in steps: the versioned record into
 * the external properties, then the calculations under running numbers, then the removal of
 * leftover calculations and the list of sort fields. Loading takes the record first, because its
 * version decides whether the calculations are read. Record and calculations are matched to parts
 * purely by order, so each reader must walk the parts exactly as its writer does. XML is matched
 * by element name instead. A second model, built of null parts, refuses or ignores all these
 * operations.
 */
#include "Charting/Model/ChartModel.h"

#include <vector>

#include "Charting/Calc/LayObjCalcIterator.h"
#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Model/CloneAs.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectExtras.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

namespace {

// The chart's record as a layout object's external properties.
class ChartProperties : public ExternalObjProperties {
public:
    // Keeps a reference, so the model has to outlive the adapter. Load and Save each create one on
    // the stack for a single call.
    explicit ChartProperties(IChartModel& model) : mModel(model) {}
    // True here does not mean the record was accepted: the model may have refused its version,
    // which Load checks afterwards.
    bool Read(SwapIStream& stream) override {
        mModel.Read(stream);
        return true;
    }
    bool Write(SwapOStream& stream) const override {
        static_cast<const IChartModel&>(mModel).Write(stream);
        return true;
    }

private:
    IChartModel& mModel;
};

// Gives null for a missing list or an index outside it. With three objects, 0 to 2 are accepted
// while -1 and 3 give null, which the index overloads of Load and Save turn into false.
const LayoutObject* ObjectAt(const LayoutObjectListIter& objects, short index) {
    const LayoutObjectList* list = objects.GetList();
    if (!list || index < 0 || index >= list->GetCount()) return nullptr;
    return list->GetObjPtr(index);
}

// Appends an empty element as the last child of the parent.
QX_XML_Result* Append(RefCountedObjPtr<QX_XML_Results>& tree, const unistring& name, QX_XML_Result* parent) {
    return tree->AppendChild(name, unistring(), parent, nullptr, false);
}

// Takes the pointer by reference so that the field itself becomes null. Deleting a null pointer
// does nothing, so absent parts need no check.
template <class Part>
void Delete(Part*& part) {
    delete part;
    part = nullptr;
}

}  // namespace

// Takes ownership of the eight parts. Copy, the stream and calculation passes and the XML methods
// skip a null part, but the two GetDefinition methods check only the title, so a model that is to
// be drawn needs the other seven.
ChartModel::ChartModel(ISeriesSourceModel* source, ITitleModel* title, IAxisModel* xAxis, IAxisModel* yAxis,
                       IVisualModel* visual, ILegendModel* legend, ISeriesListModel* ySeries, ISeriesModel* xSeries)
    : mSeriesSource(source),
      mTitle(title),
      mXAxis(xAxis),
      mYAxis(yAxis),
      mVisual(visual),
      mLegend(legend),
      mYSeries(ySeries),
      mXSeries(xSeries) {}

ChartModel::~ChartModel() {
    Delete(mSeriesSource);
    Delete(mTitle);
    Delete(mXAxis);
    Delete(mYAxis);
    Delete(mVisual);
    Delete(mLegend);
    Delete(mYSeries);
    Delete(mXSeries);
}

// Copies into the parts already held, so pointers handed out by the getters stay valid. Null, a
// model that is no chart, and the chart itself leave everything unchanged. mVersion is not taken
// over: it keeps telling which record this object itself read last.
void ChartModel::Copy(const IModel* other) {
    const IChartModel* chart = dynamic_cast<const IChartModel*>(other);
    if (!chart || chart == this) return;
    if (mSeriesSource) mSeriesSource->Copy(chart->GetSeriesSource());
    if (mTitle) mTitle->Copy(chart->GetChartTitle());
    if (mXAxis) mXAxis->Copy(chart->GetXAxis());
    if (mYAxis) mYAxis->Copy(chart->GetYAxis());
    if (mVisual) mVisual->Copy(chart->GetVisual());
    if (mLegend) mLegend->Copy(chart->GetLegend());
    if (mYSeries) mYSeries->Copy(chart->GetYSeriesList());
    if (mXSeries) mXSeries->Copy(chart->GetXSeries());
}

// The new chart owns its own set of parts and belongs to the caller. Its version starts at 0, as
// it has read no record.
IModel* ChartModel::Clone() const {
    ISeriesSourceModel* source = CloneAs<ISeriesSourceModel>(mSeriesSource);
    ITitleModel* title = CloneAs<ITitleModel>(mTitle);
    IAxisModel* xAxis = CloneAs<IAxisModel>(mXAxis);
    IAxisModel* yAxis = CloneAs<IAxisModel>(mYAxis);
    IVisualModel* visual = CloneAs<IVisualModel>(mVisual);
    ILegendModel* legend = CloneAs<ILegendModel>(mLegend);
    ISeriesListModel* ySeries = CloneAs<ISeriesListModel>(mYSeries);
    ISeriesModel* xSeries = CloneAs<ISeriesModel>(mXSeries);
    return new ChartModel(source, title, xAxis, yAxis, visual, legend, ySeries, xSeries);
}

// The version is kept even when it is refused, because Load decides by it. A record of version 2
// sets mVersion to 2, and nothing after the version word is consumed.
void ChartModel::Read(SwapIStream& stream) {
    uint32_t version = 0;
    stream.GetSwapped(version);
    mVersion = int32_t(version);
    if (!ReadableVersion()) return;
    // This order is the storage format and has to match Write: with two entries swapped, the
    // legend would read the bytes of the visual settings. A null part leaves no placeholder in the
    // record, so the reading chart must hold the same parts as the one that wrote it.
    for (IModel* part : std::initializer_list<IModel*>{mVisual, mLegend, mSeriesSource, mTitle, mXAxis, mYAxis,
                                                       mXSeries, mYSeries}) {
        if (part) part->Read(stream);
    }
}

// Writes kVersion, not mVersion, so a chart that last met a refused record still stores one it can
// read back.
void ChartModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(uint32_t(kVersion));
    for (const IModel* part : std::initializer_list<const IModel*>{mVisual, mLegend, mSeriesSource, mTitle, mXAxis,
                                                                   mYAxis, mXSeries, mYSeries}) {
        if (part) part->Write(stream);
    }
}

// The parts share one iterator, and each goes on where the one before it stopped. A part must
// therefore take as many calculations here as it puts out in Write, or all later parts get the
// wrong ones. Visual settings, legend and series source take no part in the numbering.
void ChartModel::Read(ICalcIterator& it) {
    for (IModel* part : std::initializer_list<IModel*>{mTitle, mXAxis, mYAxis, mXSeries, mYSeries})
        if (part) part->Read(it);
}

void ChartModel::Write(ICalcIterator& it) const {
    for (const IModel* part : std::initializer_list<const IModel*>{mTitle, mXAxis, mYAxis, mXSeries, mYSeries})
        if (part) part->Write(it);
}

// The result of the property call is dropped. What counts is mVersion, which the stream Read sets
// through the adapter: a record of version 2 gives false before any calculation is touched.
bool ChartModel::Load(const LayoutObjectListIter& objects, const LayoutObject& object) {
    ChartProperties properties(*this);
    (void)object.GetExternalProperties(objects, properties);
    if (!ReadableVersion()) return false;
    LayObjCalcIterator calcs(objects, object);
    // Save positions its iterator with the same two calls, so reading and writing start at the
    // same calculation.
    calcs.Begin();
    calcs.Next();
    Read(static_cast<ICalcIterator&>(calcs));
    return true;
}

bool ChartModel::Load(const LayoutObjectListIter& objects, short index) {
    const LayoutObject* object = ObjectAt(objects, index);
    return object && Load(objects, *object);
}

// Returns true without looking at what the object answers. The calculations are written before the
// old ones are deleted, because the writing determines where the leftovers begin.
bool ChartModel::Save(const LayoutObjectListIter& objects, LayoutObject& object) const {
    // The adapter needs a mutable model for its Read. Its Write goes through a const reference, so
    // storing leaves this chart unchanged.
    ChartProperties properties(const_cast<ChartModel&>(*this));
    (void)object.SetExternalProperties(objects, properties);
    MutableLayObjCalcIterator calcs(objects, object);
    calcs.Begin();
    calcs.Next();
    Write(static_cast<ICalcIterator&>(calcs));
    // The index the iterator has reached after Write is the first number no longer in use. If it
    // stands at 5, calculations from 5 on are left from an earlier, larger chart, for instance one
    // with more Y series, and are removed.
    DeleteOldCalcs(objects, object, calcs.GetCalcIndex());
    // The fields the chart sorts on, so that the layout knows the object depends on them.
    std::vector<DBFieldSpec> fields;
    // With sorting off the list stays empty but is still handed to the object below.
    if (mSeriesSource && mSeriesSource->GetApplySort()) {
        const DBSortSpec spec = *mSeriesSource->GetSortSpec();
        for (const DBSortSpec::Entry& entry : spec.mVector) fields.push_back(entry.mFieldSpec);
    }
    (void)object.SetExternalDependentFieldSpecList(objects, fields);
    return true;
}

bool ChartModel::Save(const LayoutObjectListIter& objects, short index) const {
    const LayoutObject* object = ObjectAt(objects, index);
    return object && Save(objects, *const_cast<LayoutObject*>(object));
}

// With first = 5 and the numbers 3, 5, 7 and 1200 met in that order, 5 and 7 are deleted, 3 is
// kept, and 1200 ends the walk.
void ChartModel::DeleteOldCalcs(const LayoutObjectListIter& objects, LayoutObject& object, short first) {
    // Numbers are collected before deleting, so the walk never runs over a changing node.
    std::vector<short> stale;
    {
        // The inner block ends the iterator's life before the first deletion.
        LayoutObjCalcIndexIter numbers(objects, object);
        short n = 0;
        while (numbers.GetNextCalcIndex(n) && n <= 1000)
            if (n >= first) stale.push_back(n);
    }
    for (short n : stale) (void)object.DeleteCalculation(objects, n);
}

// Every container element is written even when its part is null, so the tree has the same outline
// for each chart. The results of the parts are not passed on: the method returns true in all
// cases, also when tree or node is missing and nothing is written.
bool ChartModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                           const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    QX_XML_Result* title = Append(tree, sQXXML_ChartTitleTag(), node);
    if (mTitle) mTitle->SaveAsXML(tree, title, objects);
    QX_XML_Result* source = Append(tree, sQXXML_ChartSeriesSourceTag(), node);
    if (mSeriesSource) mSeriesSource->SaveAsXML(tree, source, objects);
    QX_XML_Result* series = Append(tree, sQXXML_ChartSeriesListTag(), node);
    QX_XML_Result* xList = Append(tree, sQXXML_ChartXSeriesListTag(), series);
    // The X series is a single model, so its series element is made here. The Y series list gets
    // the list element itself and fills it.
    QX_XML_Result* xSeries = Append(tree, sQXXML_ChartSeriesTag(), xList);
    if (mXSeries) mXSeries->SaveAsXML(tree, xSeries, objects);
    QX_XML_Result* yList = Append(tree, sQXXML_ChartYSeriesListTag(), series);
    if (mYSeries) mYSeries->SaveAsXML(tree, yList, objects);
    QX_XML_Result* visual = Append(tree, sQXXML_ChartVisualTag(), node);
    if (mVisual) mVisual->SaveAsXML(tree, visual, objects);
    QX_XML_Result* legend = Append(tree, sQXXML_ChartLegendTag(), node);
    if (mLegend) mLegend->SaveAsXML(tree, legend, objects);
    QX_XML_Result* axes = Append(tree, sQXXML_ChartAxisListTag(), node);
    QX_XML_Result* xAxisList = Append(tree, sQXXML_ChartXAxisListTag(), axes);
    QX_XML_Result* xAxis = Append(tree, sQXXML_ChartAxisTag(), xAxisList);
    if (mXAxis) mXAxis->SaveAsXML(tree, xAxis, objects);
    QX_XML_Result* yAxisList = Append(tree, sQXXML_ChartYAxisListTag(), axes);
    QX_XML_Result* yAxis = Append(tree, sQXXML_ChartAxisTag(), yAxisList);
    if (mYAxis) mYAxis->SaveAsXML(tree, yAxis, objects);
    return true;
}

// Goes through the children by name, so their order does not matter and unknown elements are
// skipped. A part whose element is missing keeps its values, and a repeated element is loaded
// again over the first.
bool ChartModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                             const LayoutObjectListIter& objects) {
    if (!tree || !node) return true;
    // A list element without a child leaves its part as it was.
    auto loadFirstChild = [&](IModel* part, QX_XML_Result* list) {
        // Takes the first child whatever its name; further children of the list are ignored.
        if (QX_XML_Result* first = tree->GetFirstChild(list); part && first) part->LoadFromXML(tree, first, objects);
    };
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        const unistring& name = child->mName;
        if (name == sQXXML_ChartTitleTag()) {
            if (mTitle) mTitle->LoadFromXML(tree, child, objects);
        } else if (name == sQXXML_ChartSeriesSourceTag()) {
            if (mSeriesSource) mSeriesSource->LoadFromXML(tree, child, objects);
        } else if (name == sQXXML_ChartSeriesListTag()) {
            for (QX_XML_Result* list = tree->GetFirstChild(child); list; list = tree->GetNextPeer(list)) {
                // Mirrors SaveAsXML: the X list holds one series element, which is loaded itself,
                // while the Y list goes as a whole to the series list.
                if (list->mName == sQXXML_ChartXSeriesListTag()) loadFirstChild(mXSeries, list);
                else if (list->mName == sQXXML_ChartYSeriesListTag() && mYSeries)
                    mYSeries->LoadFromXML(tree, list, objects);
            }
        } else if (name == sQXXML_ChartVisualTag()) {
            if (mVisual) mVisual->LoadFromXML(tree, child, objects);
        } else if (name == sQXXML_ChartLegendTag()) {
            if (mLegend) mLegend->LoadFromXML(tree, child, objects);
        } else if (name == sQXXML_ChartAxisListTag()) {
            for (QX_XML_Result* list = tree->GetFirstChild(child); list; list = tree->GetNextPeer(list)) {
                if (list->mName == sQXXML_ChartXAxisListTag()) loadFirstChild(mXAxis, list);
                else if (list->mName == sQXXML_ChartYAxisListTag()) loadFirstChild(mYAxis, list);
            }
        }
    }
    return true;
}

NullChartModel::NullChartModel() {
    // Held by owners while they are built, so that nothing is left over when a later
    // allocation fails.
    std::unique_ptr<ISeriesSourceModel> source(new NullSeriesSourceModel());
    std::unique_ptr<ITitleModel> title(new NullTitleModel(new NullCalcModel()));
    std::unique_ptr<IAxisModel> xAxis(new NullAxisModel(new NullTitleModel(new NullCalcModel())));
    std::unique_ptr<IAxisModel> yAxis(new NullAxisModel(new NullTitleModel(new NullCalcModel())));
    std::unique_ptr<IVisualModel> visual(
        new NullVisualModel(new NullGradientColorModel(new NullColorListModel()), new NullColorListModel()));
    std::unique_ptr<ILegendModel> legend(new NullLegendModel(new NullGradientColorModel(new NullColorListModel())));
    std::unique_ptr<ISeriesListModel> ySeries(new NullSeriesListModel());
    std::unique_ptr<ISeriesModel> xSeries(new NullSeriesModel(new NullTitleModel(new NullCalcModel()), new NullCalcModel()));
    // Releasing cannot throw, so ownership passes to the fields in one go. Had they been filled
    // earlier, an exception in this constructor would leak them, since the destructor does not run
    // for a half-built object.
    mSeriesSource = source.release();
    mTitle = title.release();
    mXAxis = xAxis.release();
    mYAxis = yAxis.release();
    mVisual = visual.release();
    mLegend = legend.release();
    mYSeries = ySeries.release();
    mXSeries = xSeries.release();
}

NullChartModel::~NullChartModel() {
    Delete(mSeriesSource);
    Delete(mTitle);
    Delete(mXAxis);
    Delete(mYAxis);
    Delete(mVisual);
    Delete(mLegend);
    Delete(mYSeries);
    Delete(mXSeries);
}

// The language makes sure the static is built once, even when threads race on the first call.
// Callers share it and must not delete it; Clone gives a separate one that they own.
NullChartModel& NullChartModel::sNullChartModel() {
    static NullChartModel model;
    return model;
}

}  // namespace QXChart
