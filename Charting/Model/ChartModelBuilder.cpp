/*
 * Assembles a complete default chart from newly allocated parts, from the inside out: calculations
 * go into titles, titles into axes and series, colours into the visual settings and the legend.
 * CreateChart then joins the eight parts into one model. No part is shared between two owners, so
 * each owner can delete what it holds.
 */
#include "Charting/Model/ChartModelBuilder.h"

#include <memory>

#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace QXChart {

using namespace Quarn;

ChartModelBuilder::ChartModelBuilder() : mLocale(Locale::Type(1)) {}

// The text is empty and both pointers after it are null, so the calculation starts without
// content. Each call makes a separate object, which its title or series then holds alone.
ICalcModel* ChartModelBuilder::CreateCalc() const {
    return new CalcModel(unistring(), nullptr, nullptr, kDBText, mFileUser, mLocale);
}

ISeriesSourceModel* ChartModelBuilder::CreateSeriesSource() const {
    HBSerialKey<5> table;
    // No related table is chosen. ChartModel::GetDefinition asks for this key only when the series
    // source has the value 3.
    table = KUnknown;
    return new SeriesSourceModel(new DBSortSpec(), table, kSeriesSource_CurrentRecordSet, 0);
}

IGradientColorModel* ChartModelBuilder::CreateGradientColor() const {
    ColorListModel* colors = new ColorListModel();
    // Two entries are needed even for a solid fill, because the format definition reads colours 0
    // and 1 of the list.
    colors->Append(kNoColor);
    colors->Append(kNoColor);
    return new GradientColorModel(colors, kColorStyle_SolidFill, kGradientType_Linear, kLinear_BottomLeftTopRight,
                                  kRadial_BottomLeft);
}

IVisualModel* ChartModelBuilder::CreateVisual() const {
    return new VisualModel(CreateGradientColor(), new ColorListModel(), kChartType_Bar, kChartStyle_0,
                           kChartAppearance_Flat, ColorScheme(0), 0);
}

IAxisModel* ChartModelBuilder::CreateAxisModel() const {
    return new AxisModel(new TitleModel(CreateCalc(), DefaultTitleStyle(), 0), DefaultTitleStyle(), FixPt::kZero,
                         FixPt::kZero, FixPt::kZero, 0);
}

ISeriesModel* ChartModelBuilder::CreateSeries() const {
    ITitleModel* title = new TitleModel(CreateCalc(), DefaultTitleStyle(), 0);
    return new SeriesModel(title, CreateCalc(), 0);
}

ISeriesListModel* ChartModelBuilder::CreateSeriesList() const {
    SeriesListModel* list = new SeriesListModel(mFileUser, mLocale);
    // A new chart starts with one Y series, so the list is not empty when the chart is first
    // edited or drawn.
    list->Append(CreateSeries());
    return list;
}

IChartModel* ChartModelBuilder::CreateChart() const {
    // The owners free the finished parts if a later step throws. ChartModel takes plain pointers
    // and deletes them in its destructor.
    std::unique_ptr<ISeriesSourceModel> source(CreateSeriesSource());
    std::unique_ptr<ITitleModel> title(new TitleModel(CreateCalc(), DefaultTitleStyle(), 0));
    std::unique_ptr<IAxisModel> xAxis(CreateAxisModel());
    std::unique_ptr<IAxisModel> yAxis(CreateAxisModel());
    std::unique_ptr<IVisualModel> visual(CreateVisual());
    std::unique_ptr<ILegendModel> legend(new LegendModel(CreateGradientColor(), kLegendStyle_None, DefaultTitleStyle(),
                                                         kBorderStyle_None, kNoColor, 0));
    std::unique_ptr<ISeriesListModel> ySeries(CreateSeriesList());
    std::unique_ptr<ISeriesModel> xSeries(CreateSeries());
    return new ChartModel(source.release(), title.release(), xAxis.release(), yAxis.release(), visual.release(),
                          legend.release(), ySeries.release(), xSeries.release());
}

}  // namespace QXChart
