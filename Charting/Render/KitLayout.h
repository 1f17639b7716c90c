#pragma once
// The common arithmetic of chart drawing: sizes, font specifications, text widths, value
// digits, backgrounds, legends, the plot layouts of each chart family and 3D zero lines.
// Sizes are points as single-precision floats; pixels are points times the scale factor,
// truncated toward zero.

#include <string>

#include "Charting/Kit/ChartTooltips.h"

namespace QXChart {

namespace Kit {
class BaseChart;
class XYChart;
struct DoubleArray;
}  // namespace Kit

// Points to pixels: v × scale truncated toward zero, bounded to ±2^24 (0 when not a number).
int Kit_Px(float v, float scale);

float Kit_GetAdjustedFontPointSize(float size);
// Reduces a size whose pixels exceed 12,288 on either side.
void Kit_Render_SnapChartSize(int& width, int& height, float scale);
// "base[ Bold];" then " fallback[ Bold];" for each of the five fallback files, cut after
// the last whole entry that fits the buffer.
void Kit_GetFontWithFallbacks(char* buffer, unsigned long size, const char* baseFont, bool boldFallbacks,
                              bool boldBase);
// The five fallback font files, made once.
const std::string* Kit_FallbackPaths();
float Kit_GetStringPixelWidth(const char* text, const char* font, float size, float scale);
float Kit_GetMaxLabelWidth(const void* labels, const char* font, float size, float scale);
int Kit_Render_GetMaximumMagnitudeValueDigits(const Kit::DoubleArray* const* series, int count);

struct Kit_FillSettings {
    int colourStyle = 0;  // 0 solid, 1 gradient, 2 transparent
    int gradientType = 0; // 0 linear, 1 radial
    int linear = 0;
    int radial = 0;
};
int Kit_GetBackgroundColour(Kit::BaseChart* chart, float x, float y, float width, float height, int colour1,
                            int colour2, const Kit_FillSettings& fill);
void Kit_SetBackgroundColour(Kit::BaseChart* chart, float x, float y, float width, float height, int colour1,
                             int colour2, const Kit_FillSettings& fill);
float Kit_Render_Legend(Kit::BaseChart* chart, int x, int y, bool vertical, const char* font, float size,
                        int textColour, int legendStyle, int borderStyle, const Kit_FillSettings& fill, int colour1,
                        int colour2, float scale, int borderColour);
float Kit_Render_VertChart_GetLegendTop(float titleSize);
float Kit_Render_PieChart_GetLegendTop(float titleSize);
float Kit_Render_HorzBarChart_GetLegendTop(float titleSize);

void Kit_Render_VertChart_GetHorzLayout(float& left, float& width, float& right, float YT, float YL, float W,
                                        bool is3D);
void Kit_Render_VertBarChart_GetHorzLayout(float& left, float& width, float& right, float& depth, float YT, float YL,
                                           int D, float W, int S, int N, bool is3D);
void Kit_Render_HorzChart_GetHorzLayout(float& left, float& width, float& right, float XT, float XL, int longest,
                                        float widest, float YL, float depth, float W, bool is3D);
void Kit_Render_VertChart_GetVertLayoutBaseMargins(float& top, float& bottom, float L, float T, float LG, float XT,
                                                   float XL, float A, int longest, float widest, int S,
                                                   bool legendShown, float scale);
void Kit_Render_BarChart_GetVertLayout(float& top, float& height, float& bottom, float L, float T, float LG, float XT,
                                       float XL, float A, int longest, float widest, int S, float depth, float H,
                                       bool legendShown, bool is3D, float scale);
void Kit_Render_VertChart_GetVertLayout(float& top, float& height, float& bottom, float L, float T, float LG, float XT,
                                        float XL, float A, int longest, float widest, int S, float plotWidth, float H,
                                        bool legendShown, bool is3D, float scale);
void Kit_Render_HorzBarChart_GetVertLayout(float& top, float& height, float& bottom, float& depth, float L, float T,
                                           float LG, float YT, float YL, float H, int S, int N, bool legendShown,
                                           bool is3D);
void Kit_Render_PieChart_GetLayout(float& cx, float& cy, float& areaWidth, float& areaHeight, float& ox, float& oy,
                                   float L, float XL, int longest, float widest, float W, float H, bool legendShown,
                                   bool is3D);

void Kit_Render3DHorizontalZeroLine(Kit::XYChart* chart, float depth, float scale, int colour);
void Kit_Render3DVerticalZeroLine(Kit::XYChart* chart, float depth, float scale, int colour);
// PNG bytes from malloc and a tooltip map; any format but 0 leaves the outputs untouched.
void Kit_Render_OutputChart(void*& bytes, unsigned long& size, ChartTooltipsHandle& tooltips, Kit::BaseChart* chart,
                            int format);

}  // namespace QXChart
