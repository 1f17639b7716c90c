#pragma once
// The one place the defaults of a new chart are fixed: a flat bar chart in colour scheme
// 0, black fills, no legend, free axes, one Y series, empty calculations, drawing from
// the current found set.

#include "Charting/Model/ChartModel.h"
#include "Support/Locale/Locale.h"

namespace QXChart {

class IChartModelBuilder {
public:
    virtual ~IChartModelBuilder() = default;
    // A new chart, the caller's.
    virtual IChartModel* CreateChart() const = 0;
};

class ChartModelBuilder : public IChartModelBuilder {
public:
    ChartModelBuilder();

    IChartModel* CreateChart() const override;

    // Each a new part with its defaults, the caller's.
    ICalcModel* CreateCalc() const;
    ISeriesSourceModel* CreateSeriesSource() const;
    IGradientColorModel* CreateGradientColor() const;
    IVisualModel* CreateVisual() const;
    IAxisModel* CreateAxisModel() const;
    ISeriesModel* CreateSeries() const;
    ISeriesListModel* CreateSeriesList() const;

private:
    // No operation sets it: new charts' calculations belong to no file until loaded.
    const Quarn::DBFileUser* mFileUser = nullptr;
    Quarn::Locale mLocale;
};

}  // namespace QXChart
