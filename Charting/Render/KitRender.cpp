/*
 * Draws five kinds of chart through the chart kit and hands each out as bytes with a tooltip map.
 * Bar, horizontal bar, line and area charts share RenderXY, which branches on a family value,
 * while pies have their own function. Both paths wrap the caller's arguments in Inputs, add the
 * data, place the legend, compute the layout from the legend's result, set the final geometry and
 * end in Kit_Render_OutputChart. Sizes stay in points until Kit_Px or the scale factor turns them
 * into pixels. The drawing functions return 1 even when nothing was drawn, so success shows only
 * in the bytes.
 */
#include "Charting/Render/KitRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Kit/Kit.h"
#include "Charting/Render/KitLayout.h"

namespace QXChart {

namespace {

using Kit::kTransparent;

// The casts keep all 32 bits of values too large for a signed int, the type in which colours are
// passed to the kit.
constexpr int kPlotEdge = int(0xF0000033u);
constexpr int kGrid = int(0xE0000033u);
constexpr int kLabelColour = int(0xFFFF0002u);
constexpr double kAxisZeroAffinity = 0.0;

enum Family { kBar, kHBar, kLine, kArea };

// The arguments with the safe forms of bad input applied.
struct Inputs {
    // Held by reference, so the arguments have to outlive this object.
    const Kit_ChartArguments& a;
    float s;
    int S = 0, N = 0;
    std::vector<std::vector<double>> values;  // non-finite values stay, the kit skips them
    explicit Inputs(const Kit_ChartArguments& args) : a(args) {
        // NaN, infinity, zero, negative scales and those above 16 all become 1: a scale of 20
        // draws at 1, not at 16.
        s = std::isfinite(args.scale) && args.scale > 0 && args.scale <= 16 ? args.scale : 1.0f;
        // Counts up to the null that ends the table, or to 1024 series. N comes from the first
        // series alone, so the layouts work with its length even when another series is longer.
        for (int i = 0; args.series && args.series[i] && i < 1024; ++i) ++S;
        N = S > 0 && args.series[0]->data ? std::max(0, args.series[0]->len) : 0;
    }
    bool Drawable() const { return a.width >= 1 && a.height >= 1; }
    // The index wraps round: with 3 palette colours, series 3 gets colour 0 again. Without a
    // usable palette the index is added to the kit's own base value for data colours.
    int P(int i) const {
        if (!a.palette || !*a.palette || !a.paletteSize || *a.paletteSize <= 0) return Kit::kDataColor + i;
        return (*a.palette)[i % *a.paletteSize];
    }
    const char* Title(int i) const {
        return a.seriesTitles && a.seriesTitles[i] ? a.seriesTitles[i] : "";
    }
    // A missing or empty series becomes an empty array instead of being dropped, so colours and
    // titles keep matching their series by index.
    Kit::DoubleArray Series(int i) const {
        const Kit::DoubleArray* d = a.series[i];
        return d && d->data && d->len > 0 ? *d : Kit::DoubleArray();
    }
    int Px(float v) const { return Kit_Px(v, s); }
    Kit_FillSettings Background() const { return {a.bgColourStyle, a.bgGradientType, a.bgLinear, a.bgRadial}; }
    Kit_FillSettings LegendFill() const {
        return {a.legendColourStyle, a.legendGradientType, a.legendLinear, a.legendRadial};
    }
};

const char* Text(const char* t) { return t ? t : ""; }

// The chart's size in pixels, snapped so that neither side exceeds 12,288.
void ChartSize(const Inputs& in, int& w, int& h) {
    // Local copies, because the snap function changes its arguments. The lower bound of 1 below
    // covers sizes that a small scale would shrink to no pixel at all.
    int width = in.a.width, height = in.a.height;
    Kit_Render_SnapChartSize(width, height, in.s);
    w = std::max(1, Kit_Px(float(width), in.s));
    h = std::max(1, Kit_Px(float(height), in.s));
}

// Puts the legend two title sizes below the top. The returned value is an input of the vertical
// layouts and of the pie layout, so this has to run before the plot area or the pie gets its final
// place.
float Legend(Kit::BaseChart& chart, const Inputs& in) {
    const Kit_ChartArguments& a = in.a;
    return Kit_Render_Legend(&chart, 0, in.Px(2 * a.titleSize), false, Text(a.legendFont), a.legendSize * in.s,
                             a.legendColour, a.legendStyle, a.borderStyle, in.LegendFill(), a.legendColour1,
                             a.legendColour2, in.s, a.legendBorderColour);
}

int RenderXY(Family family, const Kit_ChartArguments& args, void*& bytes, unsigned long& size,
             ChartTooltipsHandle& tooltips) {
    const Inputs in(args);
    if (!in.Drawable()) return 1;
    const Kit_ChartArguments& a = in.a;
    const float s = in.s, W = float(a.width), H = float(a.height);
    // Line charts stay flat whatever the appearance says. The zero line needs depth and data on
    // both sides of 0: a range of -5 to 10 gets one, 0 to 10 does not.
    const bool is3D = family != kLine && a.appearance == 1;
    const bool zeroLine = is3D && family != kLine && a.smallest < 0 && a.largest > 0;
    const int S = in.S, N = in.N;
    int pw, ph;
    ChartSize(in, pw, ph);
    float left = 0, plotWidth = 0, right = 0, depth = 0;
    // Line and area charts get their widths this early because the area depth below is a share of
    // plotWidth. Vertical bars need the digits of their data first, and horizontal bars need their
    // depth first.
    if (family == kLine || family == kArea)
        Kit_Render_VertChart_GetHorzLayout(left, plotWidth, right, a.yTitleSize, a.yLabelSize, W, is3D);

    Kit::XYChart chart(pw, ph, Kit::kBackgroundColor, kTransparent, 0);
    // A provisional plot area over the whole bitmap. The second setPlotArea call replaces it once
    // the legend has been placed and the layout is known.
    chart.setPlotArea(0, 0, pw, ph, kTransparent, -1, kPlotEdge, kGrid, kTransparent);
    chart.setClipping(0);
    chart.addTitle(Text(a.title), Text(a.titleFont), a.titleSize * s, a.titleColour, kTransparent, kTransparent);

    if (family == kBar) {
        std::vector<Kit::DoubleArray> series;
        for (int i = 0; i < S; ++i) series.push_back(in.Series(i));
        // The pointers are taken only after series is full, since push_back may move the elements
        // and leave earlier pointers dangling.
        std::vector<const Kit::DoubleArray*> table;
        for (auto& d : series) table.push_back(&d);
        const int D = Kit_Render_GetMaximumMagnitudeValueDigits(table.data(), S);
        Kit_Render_VertBarChart_GetHorzLayout(left, plotWidth, right, depth, a.yTitleSize, a.yLabelSize, D, W, S, N,
                                              is3D);
    }
    const int lighting = a.chartStyle == 1 ? chart.softLighting(2, 4) : 0;
    Kit::BarLayer* bars = nullptr;
    // Declared outside the branch that fills it, so the pointer given to the bar layer stays valid
    // through layout and output.
    std::vector<int> paletteColours;
    if (S >= 1 && (family == kBar || family == kHBar)) {
        // Vertical bars already have their depth from the layout. Horizontal bars learn theirs
        // only from the vertical layout, which needs the legend, so they start with W / N (600
        // points and 12 values give 50) and set3D puts in the real depth later. The test on N
        // prevents a division by zero.
        const int layerDepth = family == kBar ? in.Px(depth) : (is3D && N > 0 ? in.Px(W / float(N)) : 0);
        // Several series stand side by side, one colour for each series. A single series is given
        // the whole palette instead; with no palette that is a null pointer and a count of 0.
        if (S >= 2) {
            bars = chart.addBarLayer2(Kit::Side, layerDepth);
            for (int i = 0; i < S; ++i) bars->addDataSet(in.Series(i), in.P(i), in.Title(i));
        } else {
            const int count = a.paletteSize && a.palette && *a.palette ? std::max(0, *a.paletteSize) : 0;
            for (int i = 0; i < count; ++i) paletteColours.push_back(in.P(i));
            const char* names[] = {in.Title(0)};
            bars = chart.addBarLayer3(in.Series(0), paletteColours.empty() ? nullptr : paletteColours.data(),
                                      int(paletteColours.size()), Kit::StringArray(names, 1), layerDepth);
        }
        bars->setBarShape(Kit::SquareShape, -1, -1);
        if (a.chartStyle == 1) bars->setBorderColor(kTransparent, lighting);
    }
    if (family == kLine) {
        for (int i = 0; i < S; ++i) {
            if (a.chartStyle == 1) chart.addSplineLayer(in.Series(i), in.P(i), in.Title(i));
            else chart.addLineLayer(in.Series(i), in.P(i), in.Title(i), 0);
        }
    }
    if (family == kArea) {
        // The layers share the depth: a 3D plot 350 points wide has 350 / 7 * 0.245 = 12.25
        // points, so two series get 6.125 each before conversion to pixels. Flat charts come to 0.
        const int areaDepth = S > 0 ? in.Px((plotWidth / 7) * (is3D ? 0.245f : 0.0f) / float(S)) : 0;
        for (int i = 0; i < S; ++i) {
            int colour = in.P(i);
            // Replaces the top byte and keeps the other three: 0x00336699 becomes 0x88336699 for
            // one series and 0x68336699 for each of several.
            if (a.chartStyle != 0) colour = int((unsigned(colour) & 0x00FFFFFFu) | (S <= 1 ? 0x88000000u : 0x68000000u));
            chart.addAreaLayer(in.Series(i), colour, in.Title(i), areaDepth);
        }
    }

    const float L = Legend(chart, in);
    const bool legendShown = a.legendStyle != 0;
    float top = 0, plotHeight = 0, bottom = 0;
    if (family == kBar) {
        Kit_Render_BarChart_GetVertLayout(top, plotHeight, bottom, L, a.titleSize, a.legendSize, a.xTitleSize,
                                          a.xLabelSize, a.xLabelAngle, a.longestLabel, a.widestXLabel, S, depth, H,
                                          legendShown, is3D, s);
    } else if (family == kHBar) {
        // The two calls can't change places: depth is still 0 before the vertical layout, and the
        // horizontal layout takes it as an input.
        Kit_Render_HorzBarChart_GetVertLayout(top, plotHeight, bottom, depth, L, a.titleSize, a.legendSize,
                                              a.yTitleSize, a.yLabelSize, H, S, N, legendShown, is3D);
        Kit_Render_HorzChart_GetHorzLayout(left, plotWidth, right, a.xTitleSize, a.xLabelSize, a.longestLabel,
                                           a.widestXLabel, a.yLabelSize, depth, W, is3D);
    } else {
        Kit_Render_VertChart_GetVertLayout(top, plotHeight, bottom, L, a.titleSize, a.legendSize, a.xTitleSize,
                                           a.xLabelSize, a.xLabelAngle, a.longestLabel, a.widestXLabel, S, plotWidth, H,
                                           legendShown, family == kArea && is3D, s);
    }
    chart.setPlotArea(in.Px(left), in.Px(top), in.Px(plotWidth), in.Px(plotHeight), kTransparent, -1, kPlotEdge, kGrid,
                      kTransparent);
    if (family == kHBar && bars) bars->set3D(in.Px(depth), 0);
    chart.setAntiAlias(true, 1);
    Kit_SetBackgroundColour(&chart, 0, 0, W * s, H * s, a.bgColour1, a.bgColour2, in.Background());
    if (a.xLabels) chart.xAxis()->setLabels(*static_cast<const Kit::StringArray*>(a.xLabels));
    // A minimum above the maximum, such as 1 and 0, leaves the scale to the kit. Equal bounds
    // still count as a fixed scale.
    if (!(a.yMinimum > a.yMaximum)) {
        chart.yAxis()->setLinearScale(a.yMinimum, a.yMaximum, 0, 0);
        chart.yAxis()->setAutoScale(0, 0, kAxisZeroAffinity);
        chart.yAxis()->setMargin(0, 0);
    }
    chart.syncYAxis(1.0, 0.0);
    chart.yAxis()->setTickDensity(in.Px(25), -1);
    // Has to come before the two setColors calls below: it passes -1 for the title colour on all
    // three axes, which would undo the colours they set.
    for (Kit::Axis* axis : {chart.xAxis(), chart.yAxis(), chart.yAxis2()}) axis->setColors(kTransparent, kLabelColour, -1, -1);
    chart.yAxis()->setTitle(Text(a.yTitle), Text(a.yTitleFont), a.yTitleSize * s, a.yTitleColour);
    chart.xAxis()->setTitle(Text(a.xTitle), Text(a.xTitleFont), a.xTitleSize * s);
    chart.xAxis()->setColors(kTransparent, kLabelColour, a.xTitleColour, -1);
    chart.yAxis()->setColors(kTransparent, kLabelColour, a.yTitleColour, -1);
    chart.xAxis()->setLabelStyle(Text(a.xLabelFont), a.xLabelSize * s, a.xLabelColour, family == kHBar ? 0 : a.xLabelAngle);
    chart.yAxis()->setLabelStyle(Text(a.yLabelFont), a.yLabelSize * s, a.yLabelColour, 0);
    chart.yAxis2()->setLabelStyle(Text(a.yLabelFont), a.yLabelSize * s, a.yLabelColour, 0);
    chart.yAxis()->setLabelFormat("{value|@}");
    chart.yAxis2()->setLabelFormat("{value|@}");
    chart.setNumberFormat('~', a.decimalPoint, '-');
    // Up to here the x axis is the one with the labels and the y axis the one with the values, for
    // horizontal bars too. That is why their vertical layout takes the y title and label sizes and
    // their horizontal layout the x sizes.
    if (family == kHBar) chart.swapXY(true);
    // For areas the line spans the depth of all layers together, so the share is not divided by
    // the number of series here.
    if (zeroLine) {
        if (family == kHBar) Kit_Render3DVerticalZeroLine(&chart, depth, s, kGrid);
        else if (family == kArea) Kit_Render3DHorizontalZeroLine(&chart, (plotWidth / 7) * 0.245f, s, kGrid);
        else Kit_Render3DHorizontalZeroLine(&chart, depth, s, kGrid);
    }
    chart.layout();
    Kit_Render_OutputChart(bytes, size, tooltips, &chart, a.format);
    return 1;
}

}  // namespace

// Null counts as empty. The text "\-5" becomes "-5", while a plain "-5" is copied as it is. The
// result is always a fresh array, even when nothing changed, so every call needs its own delete[].
char* CreateCleansedPieChartLabel(const char* label) {
    const char* from = label ? label : "";
    if (!*from) from = " ";
    else if (from[0] == '\\' && from[1] == '-') ++from;
    const std::string text(from);
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

int Kit_RenderBarChart(const Kit_ChartArguments& a, void*& b, unsigned long& n, ChartTooltipsHandle& t) {
    return RenderXY(kBar, a, b, n, t);
}
int Kit_RenderHBarChart(const Kit_ChartArguments& a, void*& b, unsigned long& n, ChartTooltipsHandle& t) {
    return RenderXY(kHBar, a, b, n, t);
}
int Kit_RenderLineChart(const Kit_ChartArguments& a, void*& b, unsigned long& n, ChartTooltipsHandle& t) {
    return RenderXY(kLine, a, b, n, t);
}
int Kit_RenderAreaChart(const Kit_ChartArguments& a, void*& b, unsigned long& n, ChartTooltipsHandle& t) {
    return RenderXY(kArea, a, b, n, t);
}

// Draws the first series only, and only when a label array is given: without one no data is set
// and the pie has no slices. As in RenderXY, a size below 1 returns early and leaves the output
// arguments untouched.
int Kit_RenderPieChart(const Kit_ChartArguments& args, void*& bytes, unsigned long& size, ChartTooltipsHandle& tooltips) {
    const Inputs in(args);
    if (!in.Drawable()) return 1;
    const Kit_ChartArguments& a = in.a;
    const float s = in.s, W = float(a.width), H = float(a.height);
    const bool is3D = a.appearance == 1;
    std::vector<double> values;
    std::vector<std::unique_ptr<char[]>> labels;
    std::vector<const char*> labelPointers;
    const auto* xLabels = static_cast<const Kit::StringArray*>(a.xLabels);
    if (in.S > 0 && xLabels) {
        const Kit::DoubleArray first = in.Series(0);
        for (int i = 0; i < first.len; ++i) {
            values.push_back(first.data[i]);
            // Values beyond the end of the label array still get a slice: with 5 values and 3
            // labels, the last two are labelled " ".
            const char* label = i < xLabels->len && xLabels->data && xLabels->data[i] ? xLabels->data[i] : "";
            // The unique_ptr of an array type supplies the delete[] the label needs. The raw
            // pointers stay good while the vector grows, because only the owners move, not the
            // characters.
            labels.emplace_back(CreateCleansedPieChartLabel(label));
            labelPointers.push_back(labels.back().get());
        }
    }
    int pw, ph;
    ChartSize(in, pw, ph);
    Kit::PieChart chart(pw, ph, Kit::kBackgroundColor, kTransparent, 0);
    chart.setAntiAlias(true, 1);
    Kit_SetBackgroundColour(&chart, 0, 0, W * s, H * s, a.bgColour1, a.bgColour2, in.Background());
    // A placeholder size; the real centre and radius follow once the legend's result has gone into
    // the layout.
    chart.setPieSize(0, 0, std::min(a.width / 2, a.height / 2));
    chart.addTitle(Text(a.title), Text(a.titleFont), a.titleSize * s, a.titleColour, kTransparent, kTransparent);
    chart.setStartAngle(0.0, true);
    chart.setLabelStyle(Text(a.xLabelFont), a.xLabelSize * s, a.xLabelColour);
    chart.setNumberFormat('~', a.decimalPoint, '-');
    if (is3D) chart.set3D(-1, 0.0, false);
    if (!values.empty())
        chart.setData(Kit::DoubleArray(values.data(), int(values.size())),
                      Kit::StringArray(labelPointers.data(), int(labelPointers.size())));
    const float L = Legend(chart, in);
    float cx, cy, aw, ah, ox, oy;
    Kit_Render_PieChart_GetLayout(cx, cy, aw, ah, ox, oy, L, a.xLabelSize, a.longestLabel, a.widestXLabel, W, H,
                                  a.legendStyle != 0, is3D);
    // The smaller side decides, so the pie stays a circle inside its area: 300 by 200 points gives
    // a radius of 100.
    const float radius = std::min(aw, ah) * 0.5f;
    chart.setPieSize(in.Px(cx), in.Px(cy), in.Px(radius));
    chart.layout();
    // Reads at most Kit::kPaletteSize colours. A missing palette or a negative size gives 0, and
    // then setColors is skipped and the kit's own colours stay.
    const int count = a.palette && *a.palette && a.paletteSize ? std::clamp(*a.paletteSize, 0, Kit::kPaletteSize) : 0;
    std::vector<int> colours;
    for (int i = 0; i < count; ++i) {
        const int p = (*a.palette)[i];
        // In this style each slice colour becomes a gradient between its half colour and itself.
        // The gradient is placed with the same scaled layout values as the pie, so it has to
        // follow the radius and centre computed above.
        if (a.chartStyle == 1)
            colours.push_back(chart.radialGradientColor(Kit_Px(cx + ox, s), Kit_Px(cy + oy, s), in.Px(radius),
                                                        Kit_Px(radius * 1.7f, s), chart.halfColor(p), p, false));
        else
            colours.push_back(p);
    }
    if (!colours.empty()) chart.setColors(8, colours.data(), int(colours.size()));
    Kit_Render_OutputChart(bytes, size, tooltips, &chart, a.format);
    return 1;
}

}  // namespace QXChart
