/*
 * Checks the layout arithmetic and the five drawing functions of the chart kit. The layout tests
 * compare returned numbers with worked cases and with the same formulas in double precision. The
 * chart tests fill one argument structure through Series and Labels, draw with Run and decode the
 * PNG. They find bars, points and slices by scanning the tooltip hot spots, so pixel positions are
 * not written into the tests. The last test compares images and maps with stored golden ones.
 */
#include "Charting/Render/KitRender.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>

#include "Charting/Kit/Kit.h"
#include "Charting/Kit/KitTooltips.h"
#include "Charting/Kit/tests/KitFonts.h"
#include "Charting/Render/KitLayout.h"

namespace QXChart::KitTest {
namespace {

using Kit::DoubleArray;
using Kit::StringArray;

// ---- layouts ----

TEST(ChartLayouts, ThePartsOwnCases) {
    int w = 1000, h = 500;
    Kit_Render_SnapChartSize(w, h, 2.0f);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 500);
    // Both sides shrink by the same factor, 0.768: 8000 becomes 6144 and 2000 becomes 1536, so the
    // proportions stay.
    w = 8000, h = 2000;
    Kit_Render_SnapChartSize(w, h, 2.0f);
    EXPECT_EQ(w, 6144);
    EXPECT_EQ(h, 1536);
    // Sizes that draw nothing and scales that are none stay as they are.
    const int kept[][2] = {{-5, 100000}, {0, 2147483647}, {100000, -1}};
    for (const auto& k : kept) {
        w = k[0], h = k[1];
        Kit_Render_SnapChartSize(w, h, 2.0f);
        EXPECT_EQ(w, k[0]);
        EXPECT_EQ(h, k[1]);
    }
    // A scale that is not a number leaves even a very wide size alone.
    w = 100000, h = 10;
    Kit_Render_SnapChartSize(w, h, float(NAN));
    EXPECT_EQ(w, 100000);

    // The second array gives 4 although -2.5 and 10 have two digits each, so more than plain
    // digits goes into the count.
    const double a[] = {3, 1200}, b[] = {-2.5, 10}, c[] = {NAN, 7};
    const DoubleArray sa(a, 2), sb(b, 2), sc(c, 2);
    const DoubleArray* one[] = {&sa};
    const DoubleArray* two[] = {&sb};
    const DoubleArray* both[] = {&sa, &sb};
    const DoubleArray* missing[] = {&sc};
    EXPECT_EQ(Kit_Render_GetMaximumMagnitudeValueDigits(one, 1), 4);
    EXPECT_EQ(Kit_Render_GetMaximumMagnitudeValueDigits(two, 1), 4);
    EXPECT_EQ(Kit_Render_GetMaximumMagnitudeValueDigits(both, 2), 4);
    EXPECT_EQ(Kit_Render_GetMaximumMagnitudeValueDigits(missing, 1), 1);  // a missing value is no value
    // With no series there is no maximum, and INT_MIN comes back. A layout further down is given
    // that value to show it can take it.
    EXPECT_EQ(Kit_Render_GetMaximumMagnitudeValueDigits(nullptr, 0), INT_MIN);
    // Digits are clamped to 5: 4 digits and 5 give the same layout.
    float l4, w4, r4, d4, l5, w5, r5, d5;
    // At a label size of 8 the label width is 5 × 1.37 × 8 = 54.8 for both calls.
    Kit_Render_VertBarChart_GetHorzLayout(l4, w4, r4, d4, 10, 8, 4, 600, 2, 5, true);
    Kit_Render_VertBarChart_GetHorzLayout(l5, w5, r5, d5, 10, 8, 5, 600, 2, 5, true);
    EXPECT_EQ(l4, l5);
    EXPECT_EQ(w4, w5);

    // An angle of 90 adds the clamped widest label plus 0.0685 XL.
    for (float widest : {0.0f, 30.0f, 1000.0f}) {
        // With XL = 8 the limits are 5 × 1.37 × 8 = 54.8 and 35 × 1.37 × 8 = 383.6. Widths 0 and
        // 30 are both raised to 54.8, and 1000 is cut to 383.6.
        float t0, b0, t90, b90;
        const float XL = 8;
        Kit_Render_VertChart_GetVertLayoutBaseMargins(t0, b0, 20, 12, 9, 10, XL, 0, 6, widest, 1, true, 2);
        Kit_Render_VertChart_GetVertLayoutBaseMargins(t90, b90, 20, 12, 9, 10, XL, 90, 6, widest, 1, true, 2);
        const float clamped = std::min(std::max(widest, 5 * 1.37f * XL), 35 * 1.37f * XL);
        EXPECT_NEAR(b90 - b0, clamped + 0.0685f * XL, 1e-3) << widest;
        EXPECT_EQ(t0, 20 + 1.5f * 9);
    }

    // No series or no values: the depth stays finite (0).
    float l, wd, r, d;
    // The series and value counts are divisors in the depth formula, so zeros here would otherwise
    // give a depth that is not finite.
    Kit_Render_VertBarChart_GetHorzLayout(l, wd, r, d, 10, 8, INT_MIN, 600, 0, 0, true);
    EXPECT_EQ(d, 0);
    // The left margin is 54.8 + 1.8 + 16.5 = 73.1 and the right one 54.8, far more than the
    // chart's width of 20.
    Kit_Render_VertBarChart_GetHorzLayout(l, wd, r, d, 10, 8, 5, 20, 1, 3, false);
    EXPECT_EQ(wd, 0);  // a negative plot width becomes 0
}

TEST(ChartLayouts, AGradientAndALegendOfStyleNone) {
    ASSERT_TRUE(Fonts::Get().ok);
    Kit::XYChart chart(200, 50);
    // The plot area is transparent, so the pixels read below show the gradient alone.
    chart.setPlotArea(0, 0, 200, 50, Kit::kTransparent, -1, Kit::kTransparent, Kit::kTransparent);
    Kit_SetBackgroundColour(&chart, 0, 0, 100, 50, 0x000000, 0xFFFFFF, {1, 0, 3, 0});
    // With legend style 0 the position comes back divided by the scale: 48 / 2 = 24.
    EXPECT_FLOAT_EQ(Kit_Render_Legend(&chart, 0, 48, false, "", 10, 0, 0, 0, {}, 0, 0, 2.0f, 0), 24.0f);
    const Kit::MemBlock png = chart.makeChart();
    Image image;
    ASSERT_TRUE(image.Decode(png.data, size_t(png.len)));
    // Left to right from (0, 0) to (105, 0): black at 0, half way at 52.5, white from 105.
    auto grey = [&](int x) { return int(image.Pixel(x, 25) & 0xFF); };
    // At x = 52 the grey is about 255 × 52 / 105 = 126. Beyond the gradient's end, as at x = 150,
    // the end colour goes on.
    EXPECT_LE(grey(0), 3);
    EXPECT_NEAR(grey(52), 126, 4);
    EXPECT_GE(grey(105), 252);
    EXPECT_GE(grey(150), 252);
}

// The layouts in double precision, as written, agree with ours within float rounding.
TEST(ChartLayouts, RandomInputsAgreeWithADoublePrecisionTranscription) {
    // The seed is fixed, so a failing case number names the same inputs on the next run.
    std::mt19937 random(20261229);
    std::uniform_real_distribution<double> size(1, 40), extent(50, 3000);
    for (int k = 0; k < 500; ++k) {
        const double YT = size(random), YL = size(random), W = extent(random), H = extent(random);
        // D runs from 0 to 49 and so falls below, inside and above the clamp of 5 to 35.
        const int S = int(random() % 6) + 1, N = int(random() % 40) + 1, D = int(random() % 50);
        const bool is3D = random() % 2;
        SCOPED_TRACE("seed 20261229 case " + std::to_string(k));
        // Bars, horizontally.
        const double label = 1.37 * YL * std::clamp(D, 5, 35);
        const double left = label + 0.1 * (YT + YL) + 1.65 * YT;
        // Solves W - left - label = N × unit + depth, where the depth is itself a share of the
        // unit. With N = 1 and S = 2 the depth is 0.265 / 2 = 0.1325 of a unit.
        const double unit = (W - left - label) / (N + (0.265 / S) * (1 - 0.1 * (N - 1) / double(N)));
        const double depth = is3D ? 0.265 * (unit - 0.1 * unit * (N - 1) / double(N)) / S : 0;
        const double width = std::max(0.0, W - left - (label + depth));
        float l, w, r, d;
        Kit_Render_VertBarChart_GetHorzLayout(l, w, r, d, float(YT), float(YL), D, float(W), S, N, is3D);
        // The allowed differences grow with the value, since float rounding does; the fixed part
        // covers values near 0.
        EXPECT_NEAR(l, left, 1e-4 * left);
        EXPECT_NEAR(d, depth, 1e-3 + 1e-4 * std::fabs(depth));
        EXPECT_NEAR(w, width, 1e-2 + 1e-4 * width);
        // Pies.
        const double L = size(random) * 3, XL = size(random), widest = extent(random) / 10;
        const double wl = std::clamp(widest, 5 * 1.37 * XL, 35 * 1.37 * XL);
        const double side = wl + 1.5 * 1.37 * XL;
        // The same margin v is kept above and below the pie; the title height L is added at the
        // top only.
        const double v = std::max(0.0, std::min(W, H - L) * 0.059) + 4.1 * XL;
        double top = L + v, bottom = H - v;
        if (is3D) {
            // In depth the pie grows by a sixteenth of its height at the top and again at the
            // bottom, each only where the margin has room for it. The lower edge H - (v - dd) is
            // the old one moved down by dd.
            const double dd = (bottom - top) * 0.125 * 0.5;
            if (dd < top) top -= dd;
            if (dd < v) bottom = H - (v - dd);
        }
        float cx, cy, aw, ah, ox, oy;
        Kit_Render_PieChart_GetLayout(cx, cy, aw, ah, ox, oy, float(L), float(XL), 3, float(widest), float(W), float(H),
                                      true, is3D);
        EXPECT_NEAR(cx, W / 2, 1e-3);
        EXPECT_NEAR(cy, (top + bottom) / 2, 1e-2);
        EXPECT_NEAR(aw, std::max(0.0, W - 2 * side), 1e-2);
        EXPECT_NEAR(ah, std::max(0.0, bottom - top), 1e-2);
        EXPECT_NEAR(ox, -0.25 * W, 1e-3);
        EXPECT_NEAR(oy, 0.25 * H, 1e-3);
    }
}

TEST(ChartLayouts, FontSpecificationsEndAfterTheirLastWholeEntry) {
    ASSERT_TRUE(Fonts::Get().ok);
    char buffer[1024];
    // The two flags are separate: the first adds Bold to the fallback fonts, the second to the
    // base font. Entries are joined by a semicolon and a space, and the last one keeps its
    // semicolon.
    Kit_GetFontWithFallbacks(buffer, sizeof buffer, "/a.ttf", true, false);
    const std::string* f = Kit_FallbackPaths();
    std::string want = "/a.ttf;";
    for (int i = 0; i < 5; ++i) want += " " + f[i] + " Bold;";
    EXPECT_EQ(std::string(buffer), want);
    Kit_GetFontWithFallbacks(buffer, sizeof buffer, "/a.ttf", false, true);
    EXPECT_EQ(std::string(buffer).substr(0, 12), "/a.ttf Bold;");
    // Cut: only whole entries.
    const size_t first = std::string("/a.ttf; " + f[0] + ";").size();
    Kit_GetFontWithFallbacks(buffer, first + 3, "/a.ttf", false, false);
    EXPECT_EQ(std::string(buffer), "/a.ttf; " + f[0] + ";");
    // A base path longer than the buffer leaves an empty text; no fallback takes its place.
    const std::string longBase(2000, 'x');
    Kit_GetFontWithFallbacks(buffer, sizeof buffer, longBase.c_str(), false, false);
    EXPECT_EQ(std::string(buffer), "");
}

TEST(ChartLayouts, PieLabelsAreCleansed) {
    // Only a backslash directly before a hyphen is removed. A backslash alone or before another
    // character stays, and an empty label becomes one space.
    const std::pair<const char*, const char*> cases[] = {
        {"", " "}, {"\\-1", "-1"}, {"-1", "-1"}, {"a", "a"}, {"\\", "\\"}, {"\\x", "\\x"}, {"\\-", "-"}};
    for (const auto& [in, out] : cases) {
        // The label is a new array that the caller owns and has to release with delete[].
        std::unique_ptr<char[]> text(CreateCleansedPieChartLabel(in));
        EXPECT_STREQ(text.get(), out) << in;
    }
}

// ---- charts ----

const int kPalette[] = {0x3366CC, 0xDC3912, 0xFF9900, 0x109618, 0x990099, 0x0099C6};
// The arguments take the address of the palette pointer and of its size, so both have to be
// objects that outlive the drawing.
const int* const kPalettePointer = kPalette;
const int kPaletteSize = 6;

// The arguments hold plain pointers into the fixture's members. They are valid until the next call
// of Series or Labels, which replaces the storage behind them.
class KitRendering : public ::testing::Test {
protected:
    // gtest runs this on a new fixture for each test, so what one test changes in the arguments
    // does not reach the next.
    void SetUp() override {
        ASSERT_TRUE(Fonts::Get().ok);
        font = Fonts::Get().dejavu;
        a.width = 400, a.height = 300;
        a.title = "Chart", a.titleFont = font.c_str(), a.titleSize = 10;
        a.xTitleFont = a.xLabelFont = a.yTitleFont = a.yLabelFont = a.legendFont = font.c_str();
        a.xTitleSize = a.xLabelSize = a.yTitleSize = a.yLabelSize = a.legendSize = 7;
        // A minimum above the maximum stands for no fixed scale.
        a.yMinimum = 1, a.yMaximum = 0;  // automatic
        a.palette = &kPalettePointer;
        a.paletteSize = &kPaletteSize;
        a.bgColour1 = 0xFFFFFF;
        a.scale = 1;
    }
    // Builds three layers, each pointing into the one before: the values, the arrays over them and
    // the null-ended table of arrays. The table is filled only once mArrays is complete, since a
    // growing vector moves its elements and would leave earlier pointers dangling.
    void Series(std::vector<std::vector<double>> series) {
        mValues = std::move(series);
        mArrays.clear();
        for (const auto& v : mValues) mArrays.emplace_back(v.data(), int(v.size()));
        mTable.clear();
        for (const auto& d : mArrays) mTable.push_back(&d);
        mTable.push_back(nullptr);
        a.series = mTable.data();
        mTitles.assign(mValues.size(), "s");
        a.seriesTitles = mTitles.data();
        // The limits start reversed, so the first finite value sets both. NaN and infinity are
        // skipped; without a finite value the limits stay reversed.
        a.smallest = 1e300, a.largest = -1e300;
        for (const auto& v : mValues)
            for (double x : v)
                if (std::isfinite(x)) a.smallest = std::min(a.smallest, x), a.largest = std::max(a.largest, x);
    }
    void Labels(std::vector<const char*> labels) {
        // The texts move into the fixture first, because mLabels refers to the vector's storage
        // and not to the parameter.
        mLabelTexts = std::move(labels);
        mLabels = StringArray(mLabelTexts.data(), int(mLabelTexts.size()));
        a.xLabels = &mLabels;
    }
    struct Drawn {
        Image image;
        std::string png;
        ChartTooltipsHandle tips;
        size_t areas = 0;
        bool made = false;
    };
    using Draw = int (*)(const Kit_ChartArguments&, void*&, unsigned long&, ChartTooltipsHandle&);
    // Draws with the current arguments and expects the return value 1. The bytes come from the C
    // heap and belong to the caller, so they are copied and then freed. Without bytes, made stays
    // false and the image empty.
    Drawn Run(Draw draw) {
        Drawn d;
        void* bytes = nullptr;
        unsigned long size = 0;
        EXPECT_EQ(draw(a, bytes, size, d.tips), 1);
        if (bytes) {
            d.made = true;
            d.png.assign(static_cast<const char*>(bytes), size);
            std::free(bytes);
            EXPECT_TRUE(d.image.Decode(d.png.data(), d.png.size()));
        }
        if (const auto* tips = dynamic_cast<const KitTooltips*>(d.tips.Get())) d.areas = tips->AreaCount();
        return d;
    }
    // The centre of each hot spot found by scanning the image's pixels.
    std::vector<std::pair<int, int>> SpotCentres(const Drawn& d) {
        // Hot spots count from 1 and 0 means none, so element 0 stays unused and the result for
        // spot i is at index i - 1. A spot without a pixel gives -1, -1.
        std::vector<long> sx(d.areas + 1), sy(d.areas + 1), n(d.areas + 1);
        for (int y = 0; y < d.image.height; ++y)
            for (int x = 0; x < d.image.width; ++x) {
                const int spot = d.tips.GetHotSpot(float(x), float(y));
                if (spot > 0) sx[size_t(spot)] += x, sy[size_t(spot)] += y, ++n[size_t(spot)];
            }
        std::vector<std::pair<int, int>> out;
        for (size_t i = 1; i <= d.areas; ++i) out.emplace_back(n[i] ? int(sx[i] / n[i]) : -1, n[i] ? int(sy[i] / n[i]) : -1);
        return out;
    }
    Kit_ChartArguments a;
    std::string font;
    std::vector<std::vector<double>> mValues;
    std::vector<DoubleArray> mArrays;
    std::vector<const DoubleArray*> mTable;
    std::vector<const char*> mTitles, mLabelTexts;
    StringArray mLabels;
};

// The palette has no alpha, while a decoded pixel carries it in its top byte.
unsigned Opaque(int c) { return 0xFF000000u | unsigned(c); }

TEST_F(KitRendering, BarsTakeAPaletteColourPerBarOrPerSeries) {
    Series({{12, 30, 22, 41, 8}});
    Labels({"a", "b", "c", "d", "e"});
    Drawn one = Run(Kit_RenderBarChart);
    ASSERT_TRUE(one.made);
    EXPECT_EQ(one.image.width, 400);
    EXPECT_EQ(one.image.height, 300);
    ASSERT_EQ(one.areas, 5u);
    const auto centres = SpotCentres(one);
    // With a single series each bar takes its own palette colour.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(one.image.Pixel(centres[i].first, centres[i].second), Opaque(kPalette[i]));
    Series({{12, 30, 22}, {5, 9, 14}});
    Drawn two = Run(Kit_RenderBarChart);
    ASSERT_EQ(two.areas, 6u);
    const auto pairs = SpotCentres(two);
    // With two series the spots come category by category, so i % 2 is the series and each pair of
    // spots is one group of bars.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(two.image.Pixel(pairs[i].first, pairs[i].second), Opaque(kPalette[i % 2]));
    for (size_t i = 0; i < 6; i += 2) EXPECT_LT(pairs[i].first, pairs[i + 1].first);  // side by side
    // Missing values get no area.
    Series({{1, NAN, 3, INFINITY}});
    // The NaN and the infinite value are missing, which leaves areas for 1 and 3.
    EXPECT_EQ(Run(Kit_RenderBarChart).areas, 2u);
    Series({});
    // A chart without series is still drawn, with no hot spots.
    Drawn none = Run(Kit_RenderBarChart);
    EXPECT_TRUE(none.made);
    EXPECT_EQ(none.areas, 0u);
}

TEST_F(KitRendering, TheZeroLineIsDrawnExactlyInDepthAcrossZero) {
    Series({{-5, 3, 10}});
    a.appearance = 1;
    const std::string across = Run(Kit_RenderBarChart).png;
    // Only the reported minimum changes and the bars keep their values, so a difference between
    // the two images comes from the zero line.
    a.smallest = 1;  // the same bars, told their values do not cross zero
    const std::string above = Run(Kit_RenderBarChart).png;
    EXPECT_NE(across, above);
    a.appearance = 0;
    const std::string flatAbove = Run(Kit_RenderBarChart).png;
    a.smallest = -5;
    // In the flat appearance the reported minimum makes no difference.
    EXPECT_EQ(Run(Kit_RenderBarChart).png, flatAbove);
    // The line is 0xE0000033 along value 0: the chart with it is darker there only.
    Image withLine, without;
    ASSERT_TRUE(withLine.Decode(across.data(), across.size()));
    ASSERT_TRUE(without.Decode(above.data(), above.size()));
    int differing = 0;
    for (size_t i = 0; i < withLine.rgba.size(); ++i) differing += withLine.rgba[i] != without.rgba[i];
    EXPECT_GT(differing, 0);
}

TEST_F(KitRendering, FixedAndAutomaticScales) {
    Series({{40, 10}});
    // Measures the first bar, value 40, by walking down the pixel column through its centre and
    // noting where its hot spot begins and ends.
    auto height = [&](float lo, float hi) {
        a.yMinimum = lo, a.yMaximum = hi;
        Drawn d = Run(Kit_RenderBarChart);
        int top = INT_MAX, bottom = -1;
        const auto c = SpotCentres(d);
        for (int y = 0; y < d.image.height; ++y)
            if (d.tips.GetHotSpot(float(c[0].first), float(y)) == 1) top = std::min(top, y), bottom = std::max(bottom, y);
        return bottom - top;
    };
    const int fixed100 = height(0, 100), fixed50 = height(0, 50), automatic = height(1, 0);
    // On a scale to 100 the bar fills 0.4 of the plot and on one to 50 it fills 0.8, so it is
    // twice as high. The tolerance of 2 is for whole pixels.
    EXPECT_NEAR(fixed50, 2 * fixed100, 2);
    EXPECT_NE(automatic, fixed100);
}

TEST_F(KitRendering, LinesAreFlatInAnyAppearance) {
    Series({{3, 7, 5, 9}, {1, 2, 6, 4}});
    const std::string flat = Run(Kit_RenderLineChart).png;
    a.appearance = 1;
    // These two settings bring out the zero line in a bar chart; a line chart has to ignore them.
    a.smallest = -1;
    EXPECT_EQ(Run(Kit_RenderLineChart).png, flat);
    // Two series of four points give eight areas.
    EXPECT_EQ(Run(Kit_RenderLineChart).areas, 8u);
    a.chartStyle = 1;  // curve fitting
    EXPECT_NE(Run(Kit_RenderLineChart).png, flat);
}

TEST_F(KitRendering, AreasAreTranslucentOverTheBackground) {
    a.chartStyle = 1;
    struct Case {
        std::vector<std::vector<double>> series;
        double opacity;
    };
    // The opacity depends on the number of series: about 0.47 for one and 0.59 for three. The
    // first two of the three series are 0 throughout and lie on the base line, so they don't
    // colour the pixel that is read.
    const Case cases[] = {{{{20, 20, 20}}, 1 - 0x88 / 255.0}, {{{0, 0, 0}, {0, 0, 0}, {20, 20, 20}}, 1 - 0x68 / 255.0}};
    for (const Case& c : cases) {
        Series(c.series);
        Drawn d = Run(Kit_RenderAreaChart);
        const auto centres = SpotCentres(d);
        const size_t last = centres.size() - 2;  // the middle point of the last series
        // Twenty pixels below the point is inside the filled area, away from its upper edge.
        const unsigned px = d.image.Pixel(centres[last].first, centres[last].second + 20);
        const int colour = kPalette[c.series.size() - 1];
        for (int shift : {16, 8, 0}) {
            // Mixes the series colour with the white background. For the red part 0x33 = 51 at
            // opacity 0.467 that is 255 × 0.533 + 51 × 0.467, about 160.
            const double want = 255 * (1 - c.opacity) + ((colour >> shift) & 0xFF) * c.opacity;
            EXPECT_NEAR(double((px >> shift) & 0xFF), want, 2) << c.series.size() << " series";
        }
    }
}

TEST_F(KitRendering, HorizontalBarsRunHorizontally) {
    Series({{12, 30, 22}});
    Labels({"a", "b", "c"});
    Drawn d = Run(Kit_RenderHBarChart);
    ASSERT_EQ(d.areas, 3u);
    const auto c = SpotCentres(d);
    EXPECT_LT(c[0].second, c[1].second);  // categories go down
    EXPECT_LT(c[0].first, c[1].first);    // longer bars reach further right from one base
    // A negative reported minimum in depth makes the values seem to cross zero; here the chart
    // only has to be drawn.
    a.appearance = 1;
    a.smallest = -3;
    EXPECT_TRUE(Run(Kit_RenderHBarChart).made);
}

TEST_F(KitRendering, PieSlicesRunClockwiseFromTheTopInPaletteOrder) {
    Series({{10, 20, 30, 40}, {99, 99}});  // only the first series is drawn
    // The last two labels are ones that the cleansing changes: a hyphen after a backslash and an
    // empty text.
    Labels({"a", "b", "\\-1", ""});
    Drawn d = Run(Kit_RenderPieChart);
    ASSERT_EQ(d.areas, 4u);
    const auto c = SpotCentres(d);
    // The slice centres go round clockwise from 12 o'clock: angles increase.
    double previous = -1;
    // The middle of the pie is estimated as the mean of the four slice centres, which is close
    // enough for comparing the order of angles.
    int cx = 0, cy = 0;
    for (const auto& p : c) cx += p.first, cy += p.second;
    cx /= 4, cy /= 4;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.image.Pixel(c[i].first, c[i].second), Opaque(kPalette[i])) << i;
        // With x first and y pointing up, atan2 measures clockwise from 12 o'clock. The left half
        // comes out negative and is moved up by a full turn. The shares 10, 20, 30 and 40 have
        // their middles at 18, 72, 162 and 288 degrees.
        double angle = std::atan2(double(c[i].first - cx), double(cy - c[i].second));
        if (angle < 0) angle += 2 * M_PI;
        EXPECT_GT(angle, previous);
        previous = angle;
    }
    // Shaded: each slice lies between its half-bright colour and its colour.
    a.chartStyle = 1;
    Drawn shaded = Run(Kit_RenderPieChart);
    for (size_t i = 0; i < 4; ++i) {
        const unsigned px = shaded.image.Pixel(c[i].first, c[i].second);
        for (int shift : {16, 8, 0}) {
            // For a colour part of 51 the half is 25, so with the tolerance of 2 values from 23 to
            // 53 pass.
            const int full = (kPalette[i] >> shift) & 0xFF, half = full / 2, got = int((px >> shift) & 0xFF);
            EXPECT_GE(got, half - 2) << i;
            EXPECT_LE(got, full + 2) << i;
        }
    }
    // Values of 0 or less get no slice.
    Series({{5, 0, -3, 5}});
    EXPECT_EQ(Run(Kit_RenderPieChart).areas, 2u);
}

TEST_F(KitRendering, MapValuesUseTheDecimalPoint) {
    Series({{2.5, 4}});
    a.decimalPoint = ',';
    Drawn d = Run(Kit_RenderBarChart);
    const auto c = SpotCentres(d);
    ASSERT_EQ(d.tips.GetHotSpot(float(c[0].first), float(c[0].second)), 1);
    const std::string tip = d.tips.GetTooltipsFromHotSpot(1);
    // Only the end of the tooltip is compared, as the text before the value can differ between
    // runs.
    EXPECT_EQ(tip.substr(tip.size() - 5), ": 2,5");
}

TEST_F(KitRendering, BadArgumentsDrawNothingOrDrawSafely) {
    Series({{1, 2}});
    // A real handle goes in, so the test can see that a refused drawing leaves the caller's
    // tooltips in place.
    ChartTooltipsHandle before(new KitTooltips);
    auto untouched = [&](Draw draw) {
        void* bytes = nullptr;
        unsigned long size = 0;
        ChartTooltipsHandle tips = before;
        draw(a, bytes, size, tips);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(tips.Get(), before.Get());
    };
    for (Draw draw : {Kit_RenderBarChart, Kit_RenderHBarChart, Kit_RenderLineChart, Kit_RenderAreaChart,
                      Kit_RenderPieChart}) {
        // An unsupported format and a width of 0 are tried one at a time, and each is put back
        // before the next.
        a.format = 1;
        untouched(draw);
        a.format = 0;
        a.width = 0;
        untouched(draw);
        a.width = 400;
        // A scale that is not a number, not positive, infinite or as large as 17 is replaced by 1,
        // so the image keeps its width of 400.
        for (float scale : {float(NAN), -1.0f, 0.0f, 17.0f, float(INFINITY)}) {
            a.scale = scale;
            Drawn d = Run(draw);
            EXPECT_EQ(d.image.width, 400);  // drawn at 1.0
        }
        a.scale = 1;
    }
}

// Golden images and maps over type, appearance and style, with 0, 1, 2 and 5 series and
// each legend and border style.
TEST_F(KitRendering, GoldenChartsOfEachKind) {
    const char* const names[] = {"bar", "hbar", "line", "area", "pie"};
    const Draw draws[] = {Kit_RenderBarChart, Kit_RenderHBarChart, Kit_RenderLineChart, Kit_RenderAreaChart,
                          Kit_RenderPieChart};
    // Indexed by k below, so each pairing of appearance and style has its own number of series.
    // Five chart types with four pairings make 20 golden charts.
    const int counts[] = {0, 1, 2, 5};
    a.width = 320, a.height = 240;
    a.xTitle = "Quarter", a.yTitle = "Sales";
    a.legendColour1 = 0xFFFFEE, a.legendBorderColour = 0x333333;
    Labels({"Q1", "Q2", "Q3", "Q4", "Q5", "Q6"});
    for (int type = 0; type < 5; ++type)
        for (int appearance = 0; appearance < 2; ++appearance)
            for (int style = 0; style < 2; ++style) {
                const int k = appearance * 2 + style;
                std::vector<std::vector<double>> series;
                for (int s = 0; s < counts[k]; ++s) {
                    series.emplace_back();
                    // The remainders lie between 0 and 10. Bars are lowered by 3 so that they
                    // cross zero: the first series becomes -3, 4, 0, 7, 3, -1.
                    for (int i = 0; i < 6; ++i) series.back().push_back(double((i * 7 + s * 5) % 11) - (type == 0 ? 3 : 0));
                }
                Series(series);
                a.appearance = appearance, a.chartStyle = style;
                // The chart without series has no legend. The border styles run 0, 1, 2 and 0
                // again over the four pairings.
                a.legendStyle = k == 0 ? 0 : 1;
                a.borderStyle = k % 3;
                a.bgColourStyle = style, a.bgGradientType = appearance, a.bgColour2 = 0xCCDDFF;
                // The name identifies the stored golden, for example chart-bar-11-5 for bars in
                // depth, style 1 and five series. Changing how it is built, or the order of
                // counts, calls for new goldens.
                const std::string name = std::string("chart-") + names[type] + "-" + std::to_string(appearance) +
                                         std::to_string(style) + "-" + std::to_string(counts[k]);
                SCOPED_TRACE(name);
                Drawn d = Run(draws[type]);
                ASSERT_TRUE(d.made);
                const auto* tips = dynamic_cast<const KitTooltips*>(d.tips.Get());
                ASSERT_NE(tips, nullptr);
                // The engine text before each value depends on whether the engine's texts
                // were open when the attribute was made; the goldens hold a placeholder.
                const std::string map =
                    std::regex_replace(tips->ImageMap(), std::regex("title='[^':]*: "), "title='TEXT: ");
                ExpectGolden(d.png, map, name);
            }
}

}  // namespace
}  // namespace QXChart::KitTest
