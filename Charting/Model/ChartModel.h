#pragma once
// The definition of a chart layout object: a tree of eight parts (series source, title,
// X and Y axes, visual settings, legend, Y series and X series). Stored as the object's
// external properties (a version word, then the part records), its numbered calculations
// and its dependent sort fields; written and read as XML under an element "Chart".

#include <cstdint>

#include "Charting/Model/AxisModel.h"
#include "Charting/Model/LegendModel.h"
#include "Charting/Model/SeriesListModel.h"
#include "Charting/Model/SeriesSourceModel.h"
#include "Charting/Model/VisualModel.h"

namespace Quarn {
class LayoutObject;
}

namespace QXChart {

class ChartContext;
class ChartDataDefinition;
class ChartFormatDefinition;

class IChartModel : public IModel {
public:
    virtual ISeriesSourceModel* GetSeriesSource() = 0;
    virtual const ISeriesSourceModel* GetSeriesSource() const = 0;
    virtual ITitleModel* GetChartTitle() = 0;
    virtual const ITitleModel* GetChartTitle() const = 0;
    virtual IAxisModel* GetXAxis() = 0;
    virtual const IAxisModel* GetXAxis() const = 0;
    virtual IAxisModel* GetYAxis() = 0;
    virtual const IAxisModel* GetYAxis() const = 0;
    virtual IVisualModel* GetVisual() = 0;
    virtual const IVisualModel* GetVisual() const = 0;
    virtual ILegendModel* GetLegend() = 0;
    virtual const ILegendModel* GetLegend() const = 0;
    virtual ISeriesListModel* GetYSeriesList() = 0;
    virtual const ISeriesListModel* GetYSeriesList() const = 0;
    virtual ISeriesModel* GetXSeries() = 0;
    virtual const ISeriesModel* GetXSeries() const = 0;
    // True when the object stores a record of a version this model reads; its
    // calculations are then read too.
    virtual bool Load(const Quarn::LayoutObjectListIter& objects, const Quarn::LayoutObject& object) = 0;
    // The object at the index of the objects' list; false outside the list.
    virtual bool Load(const Quarn::LayoutObjectListIter& objects, short index) = 0;
    // Stores the record, the calculations and the sort fields; what the object reports
    // is not looked at.
    virtual bool Save(const Quarn::LayoutObjectListIter& objects, Quarn::LayoutObject& object) const = 0;
    virtual bool Save(const Quarn::LayoutObjectListIter& objects, short index) const = 0;
    // Fills the definitions one drawing in the context works from: first the data, then
    // the format.
    virtual void GetDefinition(const ChartContext& context, ChartDataDefinition& definition) const = 0;
    virtual void GetDefinition(const ChartContext& context, ChartFormatDefinition& definition) const = 0;
};

class ChartModel : public IChartModel {
public:
    // The record version this model writes and reads.
    static constexpr int32_t kVersion = 1;

    // Owns the parts; the X axis comes before the Y axis.
    ChartModel(ISeriesSourceModel* source, ITitleModel* title, IAxisModel* xAxis, IAxisModel* yAxis,
               IVisualModel* visual, ILegendModel* legend, ISeriesListModel* ySeries, ISeriesModel* xSeries);
    ChartModel(const ChartModel&) = delete;
    ChartModel& operator=(const ChartModel&) = delete;
    ~ChartModel() override;

    ISeriesSourceModel* GetSeriesSource() override { return mSeriesSource; }
    const ISeriesSourceModel* GetSeriesSource() const override { return mSeriesSource; }
    ITitleModel* GetChartTitle() override { return mTitle; }
    const ITitleModel* GetChartTitle() const override { return mTitle; }
    IAxisModel* GetXAxis() override { return mXAxis; }
    const IAxisModel* GetXAxis() const override { return mXAxis; }
    IAxisModel* GetYAxis() override { return mYAxis; }
    const IAxisModel* GetYAxis() const override { return mYAxis; }
    IVisualModel* GetVisual() override { return mVisual; }
    const IVisualModel* GetVisual() const override { return mVisual; }
    ILegendModel* GetLegend() override { return mLegend; }
    const ILegendModel* GetLegend() const override { return mLegend; }
    ISeriesListModel* GetYSeriesList() override { return mYSeries; }
    const ISeriesListModel* GetYSeriesList() const override { return mYSeries; }
    ISeriesModel* GetXSeries() override { return mXSeries; }
    const ISeriesModel* GetXSeries() const override { return mXSeries; }

    bool Load(const Quarn::LayoutObjectListIter& objects, const Quarn::LayoutObject& object) override;
    bool Load(const Quarn::LayoutObjectListIter& objects, short index) override;
    bool Save(const Quarn::LayoutObjectListIter& objects, Quarn::LayoutObject& object) const override;
    bool Save(const Quarn::LayoutObjectListIter& objects, short index) const override;
    void GetDefinition(const ChartContext& context, ChartDataDefinition& definition) const override;
    void GetDefinition(const ChartContext& context, ChartFormatDefinition& definition) const override;

    void Copy(const IModel* other) override;
    IModel* Clone() const override;
    // The version, then (version 1 only) visual, legend, series source, title, X axis,
    // Y axis, X series, Y series; a record of another version leaves every part as it was.
    void Read(Quarn::SwapIStream& stream) override;
    // Title, X axis, Y axis, X series, Y series, each taking the next numbers.
    void Read(ICalcIterator& it) override;
    void Write(Quarn::SwapOStream& stream) const override;
    void Write(ICalcIterator& it) const override;
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                     const Quarn::LayoutObjectListIter& objects) override;
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* node,
                   const Quarn::LayoutObjectListIter& objects) const override;

    // The version of the last record read; 0 before any.
    int32_t GetVersion() const { return mVersion; }

private:
    // Only the version this model writes: any other leaves the parts as they are.
    bool ReadableVersion() const { return mVersion == kVersion; }
    // Deletes the object's calculations from `first` on, up to number 1000.
    static void DeleteOldCalcs(const Quarn::LayoutObjectListIter& objects, Quarn::LayoutObject& object, short first);

    int32_t mVersion = 0;
    ISeriesSourceModel* mSeriesSource;
    ITitleModel* mTitle;
    IAxisModel* mXAxis;
    IAxisModel* mYAxis;
    IVisualModel* mVisual;
    ILegendModel* mLegend;
    ISeriesListModel* mYSeries;
    ISeriesModel* mXSeries;
};

// A complete model of null parts that answers every question with nothing.
class NullChartModel : public IChartModel {
public:
    NullChartModel();
    NullChartModel(const NullChartModel&) = delete;
    NullChartModel& operator=(const NullChartModel&) = delete;
    ~NullChartModel() override;

    // The one process-wide null chart, made on first use.
    static NullChartModel& sNullChartModel();

    ISeriesSourceModel* GetSeriesSource() override { return mSeriesSource; }
    const ISeriesSourceModel* GetSeriesSource() const override { return mSeriesSource; }
    ITitleModel* GetChartTitle() override { return mTitle; }
    const ITitleModel* GetChartTitle() const override { return mTitle; }
    IAxisModel* GetXAxis() override { return mXAxis; }
    const IAxisModel* GetXAxis() const override { return mXAxis; }
    IAxisModel* GetYAxis() override { return mYAxis; }
    const IAxisModel* GetYAxis() const override { return mYAxis; }
    IVisualModel* GetVisual() override { return mVisual; }
    const IVisualModel* GetVisual() const override { return mVisual; }
    ILegendModel* GetLegend() override { return mLegend; }
    const ILegendModel* GetLegend() const override { return mLegend; }
    ISeriesListModel* GetYSeriesList() override { return mYSeries; }
    const ISeriesListModel* GetYSeriesList() const override { return mYSeries; }
    ISeriesModel* GetXSeries() override { return mXSeries; }
    const ISeriesModel* GetXSeries() const override { return mXSeries; }
    bool Load(const Quarn::LayoutObjectListIter&, const Quarn::LayoutObject&) override { return false; }
    bool Load(const Quarn::LayoutObjectListIter&, short) override { return false; }
    bool Save(const Quarn::LayoutObjectListIter&, Quarn::LayoutObject&) const override { return false; }
    bool Save(const Quarn::LayoutObjectListIter&, short) const override { return false; }
    void GetDefinition(const ChartContext&, ChartDataDefinition&) const override {}
    void GetDefinition(const ChartContext&, ChartFormatDefinition&) const override {}
    void Copy(const IModel*) override {}
    IModel* Clone() const override { return new NullChartModel(); }
    void Read(Quarn::SwapIStream&) override {}
    void Read(ICalcIterator&) override {}
    void Write(Quarn::SwapOStream&) const override {}
    void Write(ICalcIterator&) const override {}
    bool LoadFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                     const Quarn::LayoutObjectListIter&) override {
        return false;
    }
    bool SaveAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>&, Quarn::QX_XML_Result*,
                   const Quarn::LayoutObjectListIter&) const override {
        return false;
    }

private:
    ISeriesSourceModel* mSeriesSource = nullptr;
    ITitleModel* mTitle = nullptr;
    IAxisModel* mXAxis = nullptr;
    IAxisModel* mYAxis = nullptr;
    IVisualModel* mVisual = nullptr;
    ILegendModel* mLegend = nullptr;
    ISeriesListModel* mYSeries = nullptr;
    ISeriesModel* mXSeries = nullptr;
};

}  // namespace QXChart
