#pragma once
// The shell's chart instance: one per chart object and record. It keeps only where and for
// which record the chart is drawn; every drawing builds the chart's definitions from the
// layout object and asks the process-wide chart renderer for the picture again (the
// renderer's caches make that cheap). ChartModelInitializer holds the defaults every chart
// model starts from before the object's stored settings are read over them.

#include "Charting/Render/ChartHighLevelRenderer.h"
#include "HBAM/Keys/HBKey.h"
#include "QXUserModel/External/ELOInstance.h"
#include "Support/Text/TextStyle.h"

namespace QXChart {
class IChartModel;
class ISeriesSourceModel;
class IVisualModel;
class ILegendModel;
class IAxisModel;
class ITitleModel;
class ISeriesModel;
class ISeriesListModel;
}  // namespace QXChart

namespace Quarn {

class QXWindowModel;

class ChartModelInitializer {
public:
    static void InitializeChart(QXChart::IChartModel* chart);
    static void InitializeSeriesSource(QXChart::ISeriesSourceModel* source);
    static void InitializeVisual(QXChart::IVisualModel* visual);
    static void InitializeLegend(QXChart::ILegendModel* legend);
    static void InitializeXAxis(QXChart::IAxisModel* axis);
    static void InitializeYAxis(QXChart::IAxisModel* axis);
    static void InitializeChartTitle(QXChart::ITitleModel* title);
    static void InitializeXSeries(QXChart::ISeriesModel* series);
    static void InitializeYSeries(QXChart::ISeriesModel* series);
    static void InitializeYSeriesList(QXChart::ISeriesListModel* list);

    static CharacterStyle GetDefaultChartTitleCharStyle();
    static CharacterStyle GetDefaultXAxisTitleCharStyle();
    static CharacterStyle GetDefaultYAxisTitleCharStyle();
    static CharacterStyle GetDefaultXAxisLabelCharStyle();
    static CharacterStyle GetDefaultYAxisLabelCharStyle();
    static CharacterStyle GetDefaultLegendCharStyle();
    static CharacterStyle GetDefaultXSeriesTitleCharStyle();
    static CharacterStyle GetDefaultYSeriesTitleCharStyle();

    static uint16_t sDefaultFont;
};

class ChartELO : public ELO_Instance {
public:
    ChartELO() = default;
    ~ChartELO() override = default;

    void Init(const QuadChar& type, unsigned short index, const ELO_Param& param, void*& view) override;
    QuadChar GetObjID() const override { return mObjType; }
    void SetNeedSourceLevel(ELO_NeedSourceLevel level, bool force) override;
    void GetSource(DBData& out) const override;
    void GetContent(DBData& out) const override;
    void SetVisible(bool visible) override { mVisible = visible; }
    bool IsVisible() const override { return mVisible; }
    void SetScaleFactor(float factor) override { mScaleFactor = factor; }
    Error GetAttribute(const DBData&, DBData&) const override { return Error(0); }
    Error SetAttribute(const DBData&, const DBData&) override { return Error(0); }
    void Move(const CoordRect& frame, const CoordRect&) override { mFrame = frame; }
    void DrawStatic(void* context, const CoordRect& frame, const CoordRect& bounds) override;
    void Invalidate() override;

    void SetChartContextInfo(const QXWindowModel& window, const HBSerialKey<9>& record, short objectIndex);
    // Renders the chart; the bytes belong to the returned job until it is released.
    QXChart::ChartRenderJobHandle AcquireChartImageData(void*& data, unsigned long& size, bool forceEmpty) const;
    void ReleaseChartImageData(QXChart::ChartRenderJobHandle handle) const;

    // 0, or 5 when Init had no view to show the chart in.
    int InitResult() const { return mInitResult; }
    const CoordRect& GetFrame() const { return mFrame; }
    float GetScaleFactor() const { return mScaleFactor; }

    // Set by the drawing context before it draws: a blank record prints an empty chart.
    bool mForceEmptyData = false;

private:
    QuadChar mObjType{};
    void* mSuperView = nullptr;
    CoordRect mFrame;
    bool mVisible = false;
    const QXWindowModel* mWindow = nullptr;
    HBSerialKey<9> mRecord;
    short mObjectIndex = -1;
    // Until the drawing context sets it, pictures are drawn at one pixel a point.
    float mScaleFactor = 1.0f;
    int mInitResult = 0;
};

}  // namespace Quarn
