/*
 * Works out where the parts of a chart go and draws the pieces the chart families share. The
 * layout functions take font sizes, label widths and the chart size in points and split each
 * dimension into margins and a plot length, with what remains never going below 0. Drawing
 * functions take a chart object and work in its pixels, with Kit_Px as the bridge for depths and
 * corner radii. Margins come first, since 3D depth and plot size are derived from what they leave.
 * Output comes last, turning the finished chart into PNG bytes and tooltips. The only state kept
 * between calls is the list of fallback font paths.
 */
#include "Charting/Render/KitLayout.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Charting/Fonts/FcFontServices.h"
#include "Charting/Kit/Kit.h"
#include "Charting/Kit/KitTooltips.h"

namespace QXChart {

namespace {

constexpr float kMaxPixels = 12288.0f;

float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
// The explicit NaN test is needed because NaN < 0 is false, so a NaN length would otherwise pass
// through.
float NotNegative(float v) { return v < 0 || std::isnan(v) ? 0.0f : v; }

// The widest label clamped between 5 and 35 label widths.
float WidestLabel(float widest, float XL) { return Clamp(widest, 5.0f * 1.37f * XL, 35.0f * 1.37f * XL); }

// The unit of one value's slot and the depth of a 3D bar over a length.
float BarDepth(float length, int S, int N, bool is3D) {
    // Solves for the unit at which N slots plus the 3D depth exactly fill the length. With S = 1,
    // N = 1 and length 126.5, unit is 126.5 / 1.265 = 100 and depth is 26.5, which add up to 126.5
    // again.
    const float n = float(N), s = float(S);
    const float unit = length / (n + (0.265f / s) * (1.0f - 0.1f * (n - 1.0f) / n));
    float depthUnit = (unit - 0.1f * unit * (n - 1.0f) / n) / s;
    // S or N of 0 ends in 0 / 0 or a similar non-finite value here, and the depth then becomes 0.
    if (!std::isfinite(depthUnit)) depthUnit = 0;
    return is3D ? 0.265f * depthUnit : 0.0f;
}

}  // namespace

int Kit_Px(float v, float scale) {
    // The product of two floats is exact in double, so truncation cannot see a value already
    // rounded up to the next whole pixel. Infinite products give 0 like NaN, and are not bounded
    // to the limit.
    const double p = double(v) * double(scale);
    if (!std::isfinite(p)) return 0;
    // Pixels far beyond any image are bounded, so sums of them stay ints.
    return int(std::clamp(std::trunc(p), -16777216.0, 16777216.0));
}

float Kit_GetAdjustedFontPointSize(float size) { return size * 0.75f; }

void Kit_Render_SnapChartSize(int& width, int& height, float scale) {
    // Sizes that draw nothing, and scales that are no scale, are left as they are.
    if (width < 1 || height < 1 || !std::isfinite(scale) || !(scale > 0)) return;
    const float w = float(width) * scale, h = float(height) * scale;
    if (!(w > kMaxPixels) && !(h > kMaxPixels)) return;
    // Dividing by scale twice makes the new size one in points, so that multiplying it by scale
    // again lands within the limit. For 12288 × 6144 at scale 2, f is min(0.25, 0.5) = 0.25 and
    // the size becomes 6144 × 3072, or 12288 × 6144 pixels. Taking the smaller factor for both
    // sides keeps the proportions, apart from rounding down.
    const float f = std::min(kMaxPixels / (float(width) * scale * scale), kMaxPixels / (float(height) * scale * scale));
    width = int(std::floor(float(width) * scale * f));
    height = int(std::floor(float(height) * scale * f));
}

const std::string* Kit_FallbackPaths() {
    // The order here is the order in which fallbacks are listed in a font specification. The count
    // of 5 must match the loop in Kit_GetFontWithFallbacks.
    static const std::string paths[5] = {
        GetFontPathFromFontName("Helvetica"),       GetFontPathFromFontName("HiraKakuProN-W3"),
        GetFontPathFromFontName("HiraMinProN-W3"),  GetFontPathFromFontName("STHeitiSC-Light"),
        GetFontPathFromFontName("AppleGothic"),
    };
    return paths;
}

void Kit_GetFontWithFallbacks(char* buffer, unsigned long size, const char* baseFont, bool boldFallbacks,
                              bool boldBase) {
    if (!buffer || size == 0) return;
    // Emptied first, so that the early return below leaves a valid empty string.
    buffer[0] = '\0';
    const char* a = boldFallbacks ? " Bold" : "";
    const char* b = boldBase ? " Bold" : "";
    const std::string* fallbacks = Kit_FallbackPaths();
    std::string text = std::string(baseFont ? baseFont : "") + b + ";";
    // The comparison is >= because the terminating null needs a byte too: "A Bold;" has 7
    // characters and needs a buffer of 8.
    if (text.size() >= size) return;  // not even the base font fits whole
    for (int i = 0; i < 5; ++i) {
        const std::string entry = " " + fallbacks[i] + a + ";";
        // Stops at the first entry that does not fit, even if a later, shorter one would, so the
        // list is always an unbroken run from the first fallback.
        if (text.size() + entry.size() >= size) break;
        text += entry;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

// Measures at the scaled size and divides the scale out again, so the result is in points despite
// the name. Scale must not be 0.
float Kit_GetStringPixelWidth(const char* text, const char* font, float size, float scale) {
    Kit::DrawArea area;
    const Kit::TTFText* t = area.text3(text ? text : "", font ? font : "", double(size) * double(scale));
    return float(t->getWidth()) / scale;
}

float Kit_GetMaxLabelWidth(const void* labels, const char* font, float size, float scale) {
    // The pointer must really be a Kit::StringArray, as the cast checks nothing. A null or empty
    // array gives 0, and a null label is measured as empty text.
    const auto* array = static_cast<const Kit::StringArray*>(labels);
    if (!array || !array->data || array->len <= 0) return 0;
    Kit::DrawArea area;
    float widest = 0;
    for (int i = 0; i < array->len; ++i) {
        const Kit::TTFText* t = area.text3(array->data[i] ? array->data[i] : "", font ? font : "",
                                           double(size) * double(scale));
        widest = std::max(widest, float(t->getWidth()) / scale);
    }
    return widest;
}

int Kit_Render_GetMaximumMagnitudeValueDigits(const Kit::DoubleArray* const* series, int count) {
    // Stays INT_MIN when there is no series at all, so callers must be ready for a negative
    // result.
    int longest = INT_MIN;
    for (int s = 0; series && s < count; ++s) {
        double lo = FLT_MAX, hi = -FLT_MAX;
        if (series[s])
            for (int i = 0; series[s]->data && i < series[s]->len; ++i) {
                const double v = series[s]->data[i];
                if (!std::isfinite(v)) continue;  // missing
                lo = std::min(lo, v), hi = std::max(hi, v);
            }
        // Only the smallest and largest value of a series are printed, and the sign and decimal
        // point count as characters. For -5 and 12.5 the texts are "-5" and "12.5", giving 4.
        for (double v : {lo, hi}) {
            char text[1024];
            // The range test must come before int(v), because converting a double outside the
            // range of int is undefined.
            const bool whole = std::fabs(v) < 2147483648.0 && v == double(int(v));
            const int n = whole ? std::snprintf(text, sizeof text, "%d", int(v)) : std::snprintf(text, sizeof text, "%.1f", v);
            longest = std::max(longest, std::min(n, int(sizeof text) - 1));
        }
    }
    return longest;
}

// Solid gives colour1 and gradients blend colour1 into colour2. The coordinates are absolute chart
// pixels, so an area must be in its final position before its colour is made.
int Kit_GetBackgroundColour(Kit::BaseChart* chart, float x, float y, float width, float height, int colour1,
                            int colour2, const Kit_FillSettings& fill) {
    if (fill.colourStyle == 0) return colour1;
    if (fill.colourStyle != 1) return Kit::kTransparent;
    // The gradient ends slightly right of the area and slightly above its bottom: an area 200 wide
    // and 100 high at the origin gives R = 210 and B = 95.
    const float R = x + 1.05f * width, B = y + 0.95f * height;
    // Bounded before the conversion, since a float too large for int would make it undefined.
    auto i = [](float v) { return int(std::clamp(std::trunc(double(v)), -1e9, 1e9)); };
    if (fill.gradientType == 0) {
        // With y growing downward, 1 runs from bottom left to top right, 2 from top to bottom, 3
        // from left to right, and other values from top left to bottom right.
        switch (fill.linear) {
        case 1: return chart->linearGradientColor(i(x), i(B), i(R), i(y), colour1, colour2, false);
        case 2: return chart->linearGradientColor(i(x), i(y), i(x), i(B), colour1, colour2, false);
        case 3: return chart->linearGradientColor(i(x), i(y), i(R), i(y), colour1, colour2, false);
        default: return chart->linearGradientColor(i(x), i(y), i(R), i(B), colour1, colour2, false);
        }
    }
    if (fill.gradientType == 1) {
        const int rx = i(std::fabs(R - x)), ry = i(std::fabs(B - y));
        // The setting picks the corner that holds the centre: 0 bottom left, 1 bottom right, 3 top
        // right, otherwise top left. The radii span the whole area, so the blend reaches the
        // opposite edges.
        switch (fill.radial) {
        case 0: return chart->radialGradientColor(i(x), i(B), rx, ry, colour1, colour2, false);
        case 1: return chart->radialGradientColor(i(R), i(B), rx, ry, colour1, colour2, false);
        case 3: return chart->radialGradientColor(i(R), i(y), rx, ry, colour1, colour2, false);
        default: return chart->radialGradientColor(i(x), i(y), rx, ry, colour1, colour2, false);
        }
    }
    return Kit::kTransparent;
}

void Kit_SetBackgroundColour(Kit::BaseChart* chart, float x, float y, float width, float height, int colour1,
                             int colour2, const Kit_FillSettings& fill) {
    const int colour = Kit_GetBackgroundColour(chart, x, y, width, height, colour1, colour2, fill);
    chart->setBackground(colour, Kit::kTransparent, 0);
    // Tests the resulting colour and not the style, so a solid colour1 equal to kTransparent takes
    // this path as well.
    if (colour == Kit::kTransparent) chart->getDrawArea()->setTransparentColor(int(0xFFFFFFFFu));
}

// Takes x and y in pixels but returns the legend's bottom edge in points, ready for the layout
// functions. With style 0 nothing is added and y itself comes back in points.
float Kit_Render_Legend(Kit::BaseChart* chart, int x, int y, bool vertical, const char* font, float size,
                        int textColour, int legendStyle, int borderStyle, const Kit_FillSettings& fill, int colour1,
                        int colour2, float scale, int borderColour) {
    if (legendStyle == 0) return float(y) / scale;
    Kit::LegendBox* legend = chart->addLegend(x, y, vertical, font, size);
    legend->setFontStyle(font, 0);
    legend->setFontSize(size);
    legend->setFontColor(textColour);
    // Must follow the font settings and precede the size queries, because the legend's width and
    // height depend on its text.
    chart->layoutLegend();
    const int width = legend->getWidth(), height = legend->getHeight();
    int left = legend->getLeftX();
    const int top = legend->getTopY();
    if (!vertical) {
        // A horizontal legend is centred on the chart whatever x was passed; only a vertical one
        // keeps x.
        left = int((float(chart->getWidth()) - float(width)) * 0.5f);
        legend->setPos(left, top);
    }
    const int fillColour =
        Kit_GetBackgroundColour(chart, float(left), float(top), float(width), float(height), colour1, colour2, fill);
    // Without a border style the border takes the fill colour, so no outline stands out.
    int border = fillColour;
    if (borderStyle == 1) {
        legend->setRoundedCorners(0, -1, -1, -1);
        border = borderColour;
    } else if (borderStyle == 2) {
        legend->setRoundedCorners(Kit_Px(10, scale), -1, -1, -1);
        border = borderColour;
    } else {
        legend->setRoundedCorners(0, -1, -1, -1);
    }
    legend->setBackground(fillColour, border, 0);
    return float(top + height) / scale;
}

float Kit_Render_VertChart_GetLegendTop(float titleSize) { return 2 * titleSize; }
float Kit_Render_PieChart_GetLegendTop(float titleSize) { return 2 * titleSize; }
float Kit_Render_HorzBarChart_GetLegendTop(float titleSize) { return 2 * titleSize; }

void Kit_Render_VertChart_GetHorzLayout(float& left, float& width, float& right, float YT, float YL, float W,
                                        bool is3D) {
    left = 0.1f * (YT + YL) + 1.65f * YT + 7.9f * YL;
    // The 3D allowance is 0.078 of the final plot width, since 1 / 0.078 + 1 = 13.820513. With 320
    // points left between the margins, e is about 23.15 and the width about 296.85.
    const float e = is3D && left + 7.9f * YL < W ? std::max(0.0f, (W - left - 7.9f * YL) / 13.820513f) : 0.0f;
    right = 7.9f * YL + e;
    width = NotNegative(W - left - right);
}

void Kit_Render_VertBarChart_GetHorzLayout(float& left, float& width, float& right, float& depth, float YT, float YL,
                                           int D, float W, int S, int N, bool is3D) {
    // Room for at least 5 and at most 35 characters of 1.37 × YL each: with YL = 10, a D of 3
    // still reserves 68.5. The same room is kept on the right.
    const float label = 1.37f * YL * float(std::clamp(D, 5, 35));
    left = label + 0.1f * (YT + YL) + 1.65f * YT;
    // Depth is taken from the space between the label margins and then added to the right margin,
    // which leaves the plot exactly N slot units wide.
    depth = BarDepth(W - left - label, S, N, is3D);
    right = label + depth;
    width = NotNegative(W - left - right);
}

void Kit_Render_HorzChart_GetHorzLayout(float& left, float& width, float& right, float XT, float XL, int, float widest,
                                        float YL, float depth, float W, bool is3D) {
    left = WidestLabel(widest, XL) + 1.5f * 1.37f * XL + 0.1f * (XT + XL) + 1.65f * XT;
    right = 2 * YL + (is3D ? std::max(0.0f, depth) : 0.0f);
    width = NotNegative(W - left - right);
}

void Kit_Render_VertChart_GetVertLayoutBaseMargins(float& top, float& bottom, float L, float, float LG, float XT,
                                                   float XL, float A, int, float widest, int, bool legendShown,
                                                   float scale) {
    // Both factors shrink as the scale grows: at 0.25 or below a is 2 and b is 2.2, and from scale
    // 1 on they rest at about 0.1 and 1.8.
    const float a = Clamp(2.0f - 2.5333333f * (scale - 0.25f), 0.1f, 2.0f);
    const float b = Clamp(2.2f - 0.5333335f * (scale - 0.25f), 1.8f, 2.2f);
    top = L + (legendShown ? 1.5f * LG : 0.0f);
    // A is the label angle in degrees, and the sine turns the label's length into the height it
    // takes when slanted. At 0 the label adds nothing beyond the fixed parts, at 90 its full
    // clamped length.
    bottom = 2.2f * XL + (WidestLabel(widest, XL) + 0.05f * 1.37f * XL) * std::sin(A * 0.017453292f) + a * (XL + XT) +
             b * XT;
}

void Kit_Render_BarChart_GetVertLayout(float& top, float& height, float& bottom, float L, float T, float LG, float XT,
                                       float XL, float A, int longest, float widest, int S, float depth, float H,
                                       bool legendShown, bool is3D, float scale) {
    Kit_Render_VertChart_GetVertLayoutBaseMargins(top, bottom, L, T, LG, XT, XL, A, longest, widest, S, legendShown,
                                                  scale);
    top += is3D ? std::max(0.0f, depth) : 0.0f;
    height = NotNegative(H - top - bottom);
}

void Kit_Render_VertChart_GetVertLayout(float& top, float& height, float& bottom, float L, float T, float LG, float XT,
                                        float XL, float A, int longest, float widest, int S, float plotWidth, float H,
                                        bool legendShown, bool is3D, float scale) {
    Kit_Render_VertChart_GetVertLayoutBaseMargins(top, bottom, L, T, LG, XT, XL, A, longest, widest, S, legendShown,
                                                  scale);
    // The 3D allowance follows from the plot's width, so the horizontal layout has to be settled
    // first. A width of 300 adds 25.5 points.
    top += is3D ? std::max(0.0f, 0.085f * plotWidth) : 0.0f;
    height = NotNegative(H - top - bottom);
}

void Kit_Render_HorzBarChart_GetVertLayout(float& top, float& height, float& bottom, float& depth, float L, float T,
                                           float LG, float YT, float YL, float H, int S, int N, bool legendShown,
                                           bool is3D) {
    const float top0 = L + 0.1f * (T + YL) + 1.7f * YL + (legendShown ? 1.5f * LG : 0.0f);
    // The 14 points are fixed and do not grow with the fonts. Bottom and top0 must both be known
    // before the depth, which is solved from the height they leave.
    bottom = 1.7f * YL + 0.25f * (YT + YL) + 14.0f + 1.8f * YT;
    depth = BarDepth(H - bottom - top0, S, N, is3D);
    top = top0 + depth;
    height = NotNegative(H - top - bottom);
}

void Kit_Render_PieChart_GetLayout(float& cx, float& cy, float& areaWidth, float& areaHeight, float& ox, float& oy,
                                   float L, float XL, int, float widest, float W, float H, bool, bool is3D) {
    const float side = WidestLabel(widest, XL) + 1.5f * 1.37f * XL;
    const float v = NotNegative(std::min(W, H - L) * 0.059f) + 4.1f * XL;
    float top = L + v, bottom = H - v;
    if (is3D) {
        // In 3D the area grows by a sixteenth of its height at the top and at the bottom. Each
        // side grows only if the shift is smaller than its margin, which keeps the edge inside the
        // image.
        const float d = (bottom - top) * 0.125f * 0.5f;
        if (d < top) top -= d;
        if (d < v) bottom = H - (v - d);
    }
    cx = W * 0.5f;
    cy = (top + bottom) * 0.5f;
    areaWidth = NotNegative(W - 2 * side);
    areaHeight = NotNegative(bottom - top);
    ox = -0.25f * W;
    oy = 0.25f * H;
}

void Kit_Render3DHorizontalZeroLine(Kit::XYChart* chart, float depth, float scale, int colour) {
    // The layout must be done before the zero position and plot edges are read.
    chart->layout();
    const int y0 = chart->getYCoor(0);
    const Kit::PlotArea* plot = chart->getPlotArea();
    const int left = plot->getLeftX(), right = plot->getLeftX() + plot->getWidth();
    const int k = Kit_Px(depth, scale);
    chart->addLine(left, y0, right, y0, colour, 1);
    // Continues the line along the depth, k pixels right and k up: a depth of 10 at scale 2 gives
    // 20 each way.
    chart->addLine(right, y0, right + k, y0 - k, colour, 1);
}

void Kit_Render3DVerticalZeroLine(Kit::XYChart* chart, float depth, float scale, int colour) {
    chart->layout();
    // The value axis lies horizontally in these charts, so getYCoor gives an x position here.
    const int x0 = chart->getYCoor(0);
    const Kit::PlotArea* plot = chart->getPlotArea();
    const int top = plot->getTopY(), bottom = plot->getTopY() + plot->getHeight();
    const int k = Kit_Px(depth, scale);
    chart->addLine(x0, top, x0, bottom, colour, 1);
    chart->addLine(x0, top, x0 + k, top - k, colour, 1);
}

// The outputs are set only once the PNG has been copied, so a failed image or allocation leaves
// all three as the caller had them. The caller should therefore clear them beforehand to recognise
// failure.
void Kit_Render_OutputChart(void*& bytes, unsigned long& size, ChartTooltipsHandle& tooltips, Kit::BaseChart* chart,
                            int format) {
    if (format != 0) return;
    const Kit::MemBlock png = chart->makeChart(Kit::PNG);
    if (!png.data || png.len <= 0) return;
    void* copy = std::malloc(size_t(png.len));
    if (!copy) return;
    std::memcpy(copy, png.data, size_t(png.len));
    bytes = copy;
    size = static_cast<unsigned long>(png.len);
    // The image map is taken from the chart after it was drawn, so the tooltip areas match the
    // image just produced.
    const std::string map = chart->getHTMLImageMap(kTooltipURL, "", IChartTooltips::GetTooltipExtraAttrValue(), 0, 0);
    ChartTooltipsHandle handle(new KitTooltips);
    handle.ReloadTooltipsInfo(map.c_str());
    tooltips = handle;
}

}  // namespace QXChart
