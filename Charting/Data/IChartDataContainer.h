#pragma once
// The sink a chart's data are written to, one data point a row: the X label in series 0
// and one number a Y series in series 1 to n. The renderer supplies it.

namespace QXChart {

class IChartDataContainer {
public:
    IChartDataContainer() = default;
    IChartDataContainer(const IChartDataContainer&) = delete;
    IChartDataContainer& operator=(const IChartDataContainer&) = delete;
    virtual ~IChartDataContainer() = default;

    virtual void SetValue(unsigned long row, int series, double value) = 0;
    // The NUL-terminated UTF-8 text is the caller's: a container that keeps it copies it.
    virtual void SetValue(unsigned long row, int series, const char* text) = 0;
    virtual double GetMinDoubleValue() const = 0;
    virtual double GetMaxDoubleValue() const = 0;
    virtual unsigned long GetMaxStringLength() const = 0;
};

}  // namespace QXChart
