#pragma once
// The object that draws one chart image: begun with the data, the format and the image
// wanted, drawn in one call, and ended by handing the PNG bytes and tooltip map over.

#include "Charting/Kit/ChartTooltips.h"

namespace QXChart {

class ChartBitmapDefinition;
class ChartFormatDefinition;
class IChartDataContainer;

class IChartRenderer {
public:
    // Status values of the operations.
    static constexpr int kSuccess = 0;
    static constexpr int kFailed = 2;
    static constexpr int kImageComplete = 6;
    static constexpr int kEnded = 8;

    IChartRenderer() = default;
    IChartRenderer(const IChartRenderer&) = delete;
    IChartRenderer& operator=(const IChartRenderer&) = delete;
    virtual ~IChartRenderer() = default;

    // The three objects must outlive the rendering.
    virtual int BeginChartRendering(const IChartDataContainer* data, const ChartFormatDefinition* format,
                                    const ChartBitmapDefinition* bitmap) = 0;
    // Draws the whole image whatever the budget; 6 when drawn.
    virtual int RenderChartData(float budget, float& progress, bool first, bool second) = 0;
    // Hands the image over: the caller owns the bytes and frees them with free().
    virtual int EndChartRendering(void*& bytes, unsigned long& size, ChartTooltipsHandle& tooltips) = 0;

    // The kit renderer; the caller owns it.
    static IChartRenderer* NewDefault();
};

}  // namespace QXChart
