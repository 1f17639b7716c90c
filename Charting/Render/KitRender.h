#pragma once
// The five chart drawing functions over the chart kit: bar, horizontal bar, line, area and
// pie charts, flat or in depth, handed out as PNG bytes from malloc with a tooltip map.
// Only the chart renderer calls them.

#include "Charting/Kit/ChartTooltips.h"

namespace QXChart {

namespace Kit {
struct DoubleArray;
}

// The drawing functions' inputs, in their order; sizes in points (font sizes already
// adjusted), colours kit colours.
struct Kit_ChartArguments {
    int width = 0, height = 0;
    const char* title = "";
    const char* titleFont = "";
    int titleColour = 0;
    float titleSize = 0;
    const char* xTitle = "";
    const char* xTitleFont = "";
    int xTitleColour = 0;
    float xTitleSize = 0;
    const char* xLabelFont = "";
    int xLabelColour = 0;
    float xLabelSize = 0;
    float xLabelAngle = 0;
    const char* yTitle = "";
    const char* yTitleFont = "";
    int yTitleColour = 0;
    float yTitleSize = 0;
    const char* yLabelFont = "";
    int yLabelColour = 0;
    float yLabelSize = 0;
    float yMinimum = 0, yMaximum = 0;
    const int* const* palette = nullptr;
    const int* paletteSize = nullptr;
    const void* xLabels = nullptr;                    // a kit StringArray
    const Kit::DoubleArray* const* series = nullptr;  // ended by null
    double smallest = 0, largest = 0;
    int longestLabel = 0;
    float widestXLabel = 0;
    const char* const* seriesTitles = nullptr;
    int chartStyle = 0;
    int bgColourStyle = 0, bgGradientType = 0, bgLinear = 0, bgRadial = 0;
    int bgColour1 = 0, bgColour2 = 0;
    const char* legendFont = "";
    int legendColour = 0;
    float legendSize = 0;
    int legendStyle = 0, borderStyle = 0;
    int legendColourStyle = 0, legendGradientType = 0, legendLinear = 0, legendRadial = 0;
    int legendColour1 = 0, legendColour2 = 0, legendBorderColour = 0;
    int appearance = 0;  // 1: 3D
    int format = 0;      // 0: PNG
    float scale = 1;
    char decimalPoint = '.';
};

int Kit_RenderBarChart(const Kit_ChartArguments& args, void*& bytes, unsigned long& size, ChartTooltipsHandle& tooltips);
int Kit_RenderHBarChart(const Kit_ChartArguments& args, void*& bytes, unsigned long& size,
                        ChartTooltipsHandle& tooltips);
int Kit_RenderLineChart(const Kit_ChartArguments& args, void*& bytes, unsigned long& size,
                        ChartTooltipsHandle& tooltips);
int Kit_RenderAreaChart(const Kit_ChartArguments& args, void*& bytes, unsigned long& size,
                        ChartTooltipsHandle& tooltips);
int Kit_RenderPieChart(const Kit_ChartArguments& args, void*& bytes, unsigned long& size, ChartTooltipsHandle& tooltips);

// A slice label: an empty one becomes " ", a leading "\-" loses its backslash. Owned by
// the caller (delete[]).
char* CreateCleansedPieChartLabel(const char* label);

}  // namespace QXChart
