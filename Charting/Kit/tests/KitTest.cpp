/*
 * The chart kit is checked here from several sides: whole images and maps against stored goldens,
 * pixels against the map areas that cover them, and scales, fonts, text widths and number formats
 * against values worked out by hand or by ICU, Pango and Python. Every fixture test needs the
 * private font folder, which is set up once and shared. Charts are built in the same way
 * throughout: size and plot area first, then layers and axes, and last the image, the map or a
 * call to layout() before coordinates are read.
 */
#include "Charting/Kit/Kit.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "Charting/Kit/KitText.h"
#include "Charting/Kit/tests/KitFonts.h"

namespace QXChart::KitTest {
namespace {

using namespace QXChart::Kit;

class KitCharts : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so missing fonts show as one clear
    // failure rather than as many wrong images.
    void SetUp() override { ASSERT_TRUE(Fonts::Get().ok); }
    const std::string& Sans() { return Fonts::Get().dejavu; }
    // The order matters: DejaVu Sans is asked first, and WenQuanYi Micro Hei supplies the
    // characters it lacks.
    std::string Mixed() { return Fonts::Get().dejavu + "; " + Fonts::Get().wqy; }

    void ExpectGolden(BaseChart& chart, const std::string& name) {
        const MemBlock png = chart.makeChart(PNG);
        ASSERT_GT(png.len, 0);
        // The qualified name is needed because this member hides the free function of the same
        // name. The PNG is passed as bytes with its length, since it may contain zeros.
        KitTest::ExpectGolden(std::string(png.data, size_t(png.len)),
                              chart.getHTMLImageMap("path", "", "title='Value: {value|@}'"), name);
    }
};

const double kSales[] = {12, 30.5, 22, 41, 8};
const double kCosts[] = {9, 14, 25.25, 18, 11};
const char* const kQuarters[] = {"Q1", "Q2", "Q3", "Q4", "Q5"};

// The two series stand side by side in each category. A depth of 0 gives flat bars.
std::unique_ptr<XYChart> BarChart(const std::string& font, int depth, bool lighting) {
    auto c = std::make_unique<XYChart>(320, 200, 0xFFFFFF, 0x000000);
    c->setPlotArea(50, 30, 250, 140, 0xF8F8FF, -1, 0xF0000033, 0xE0000033);
    c->addTitle("Sales", font.c_str(), 12);
    BarLayer* bars = c->addBarLayer2(Side, depth);
    bars->addDataSet(DoubleArray(kSales, 5), 0x3366CC, "Sales");
    bars->addDataSet(DoubleArray(kCosts, 5), 0xDC3912, "Costs");
    // softLighting returns a reference into the patterns of this chart, so it has to be called on
    // the chart that will draw the bars.
    if (lighting) bars->setBorderColor(kTransparent, c->softLighting(Top, 1));
    c->xAxis()->setLabels(StringArray(kQuarters, 5));
    c->xAxis()->setLabelStyle(font.c_str(), 8);
    c->yAxis()->setLabelStyle(font.c_str(), 8);
    return c;
}

// Each block has its own trace, so a failure names its picture. The comparison leaves only its own
// helper when it skips or fails, so the later pictures are still made, and one run in update mode
// writes all the goldens.
TEST_F(KitCharts, GoldenImagesOfEachFamily) {
    {
        SCOPED_TRACE("bars flat with a legend");
        auto c = BarChart(Sans(), 0, false);
        c->addLegend(60, 32, false, Sans().c_str(), 8)->setBackground(0xFFFFFF, 0x000000);
        ExpectGolden(*c, "bars-flat");
    }
    {
        SCOPED_TRACE("bars in depth with lighting");
        auto c = BarChart(Sans(), 8, true);
        ExpectGolden(*c, "bars-3d");
    }
    {
        SCOPED_TRACE("lines and splines over a negative automatic scale, second axis synced");
        XYChart c(320, 200);
        c.setPlotArea(50, 20, 220, 150, kTransparent, 0xF4F4F4, 0x000000, 0xCCCCCC, 0xCCCCCC);
        // The values run from -12 to 17, so the automatic scale has to extend to both sides of
        // zero, and the NAN puts a missing point in the middle of the line.
        const double a[] = {-12, 5, 17, NAN, 3, -4};
        const double b[] = {2, 8, -6, 9, 14, 1};
        c.addLineLayer(DoubleArray(a, 6), 0x109618, "a", 0)->setLineWidth(2);
        c.addSplineLayer(DoubleArray(b, 6), 0x990099, "b");
        c.yAxis()->setLabelStyle(Sans().c_str(), 8);
        c.yAxis2()->setLabelStyle(Sans().c_str(), 8);
        c.syncYAxis(2, 100);
        ExpectGolden(c, "lines-scale");
    }
    {
        SCOPED_TRACE("transparent area in depth over a gradient background");
        XYChart c(300, 180);
        c.setBackground(c.linearGradientColor(0, 0, 315, 0, 0xFFFFFF, 0x99CCFF));
        c.setPlotArea(40, 30, 230, 120, kTransparent, -1, 0x000000, 0xE0000033);
        const double v[] = {4, 9, 6, 12, 7};
        c.addAreaLayer(DoubleArray(v, 5), 0x88FF9900, "area", 10);
        c.yAxis()->setLabelStyle(Sans().c_str(), 8);
        ExpectGolden(c, "area-3d-gradient");
    }
    {
        SCOPED_TRACE("horizontal bars over a radial gradient, rounded legend");
        XYChart c(300, 220);
        c.setBackground(c.radialGradientColor(0, 220, 315, 209, 0xFFFFFF, 0xCCCCCC));
        c.setPlotArea(60, 40, 220, 160, kTransparent, -1, 0xF0000033, 0xE0000033);
        c.swapXY();
        BarLayer* bars = c.addBarLayer2(Stack, 0);
        bars->addDataSet(DoubleArray(kSales, 5), -1, "Sales");
        bars->addDataSet(DoubleArray(kCosts, 5), -1, "Costs");
        c.xAxis()->setLabels(StringArray(kQuarters, 5));
        c.xAxis()->setLabelStyle(Sans().c_str(), 8);
        c.yAxis()->setLabelStyle(Sans().c_str(), 8);
        LegendBox* legend = c.addLegend(70, 5, false, Sans().c_str(), 8);
        legend->setBackground(0xFFFFEE, 0x333333);
        legend->setRoundedCorners(8);
        ExpectGolden(c, "hbars-radial");
    }
    {
        SCOPED_TRACE("rotated labels, Latin with CJK");
        XYChart c(320, 220);
        c.setPlotArea(50, 30, 250, 120, 0xFFFFFF, -1, 0x000000, 0xE0000033);
        c.addTitle("Sales \xE5\xA3\xB2\xE4\xB8\x8A 2026", Mixed().c_str(), 12);
        // Each label mixes Latin letters with one CJK character, so a single line changes face
        // part of the way through and is then turned by 45 degrees as a whole.
        const char* const labels[] = {"North \xE5\x8C\x97", "South \xE5\x8D\x97", "East \xE6\x9D\xB1", "West \xE8\xA5\xBF"};
        c.xAxis()->setLabels(StringArray(labels, 4));
        c.xAxis()->setLabelStyle(Mixed().c_str(), 9, 0x000000, 45);
        c.yAxis()->setLabelStyle(Sans().c_str(), 8);
        c.addBarLayer2(Side, 0)->addDataSet(DoubleArray(kSales, 4), 0x3366CC, "Sales");
        ExpectGolden(c, "rotated-cjk");
    }
    {
        SCOPED_TRACE("pies flat and in depth");
        const double v[] = {30, 20, 25, 10, 15};
        // The same data is drawn twice; only the second pass calls set3D, so the two goldens
        // differ by the depth alone.
        for (int depth : {0, 12}) {
            PieChart c(260, 200);
            c.setPieSize(130, 100, 70);
            c.setStartAngle(0, true);
            if (depth) c.set3D(depth);
            c.setData(DoubleArray(v, 5), StringArray(kQuarters, 5));
            c.setLabelStyle(Sans().c_str(), 8);
            ExpectGolden(c, depth ? "pie-3d" : "pie-flat");
        }
    }
}

TEST_F(KitCharts, ImagesHaveTheRequestedPixelSize) {
    // The sizes include the smallest possible image and very narrow or flat ones, where little or
    // no room is left for the pie.
    const int sizes[][2] = {{1, 1}, {17, 333}, {640, 480}, {1200, 90}};
    for (const auto& s : sizes) {
        PieChart c(s[0], s[1]);
        const double v[] = {1, 2};
        c.setData(DoubleArray(v, 2));
        const MemBlock png = c.makeChart(PNG);
        Image image;
        ASSERT_TRUE(image.Decode(png.data, size_t(png.len)));
        EXPECT_EQ(image.width, s[0]);
        EXPECT_EQ(image.height, s[1]);
    }
    XYChart c(10, 10);
    EXPECT_EQ(c.makeChart(1).len, 0);  // only PNG is made
}

// Each area's inner pixel has the colour of its item: the map and the image agree.
TEST_F(KitCharts, EachMapAreaCoversItsItemsColour) {
    const int colours[] = {0x3366CC, 0xDC3912, 0xFF9900, 0x109618, 0x990099};
    XYChart bars(300, 200, 0xFFFFFF);
    // Grid lines are transparent, so none of them can cross the pixel that is sampled inside a
    // bar.
    bars.setPlotArea(40, 20, 240, 160, 0xFFFFFF, -1, kTransparent, kTransparent);
    bars.addBarLayer3(DoubleArray(kSales, 5), colours, 5);
    PieChart pie(300, 300, 0xFFFFFF);
    pie.setPieSize(150, 150, 100);
    pie.setLabelFormat("");
    pie.setColors(kDataColor, colours, 5);
    pie.setData(DoubleArray(kCosts, 5));
    // Both charts must give five areas in item order, since the loop below pairs the nth area with
    // the nth colour.
    for (BaseChart* chart : {static_cast<BaseChart*>(&bars), static_cast<BaseChart*>(&pie)}) {
        const MemBlock png = chart->makeChart(PNG);
        Image image;
        ASSERT_TRUE(image.Decode(png.data, size_t(png.len)));
        ImageMapHandler map(chart->getHTMLImageMap("path").c_str());
        ASSERT_EQ(map.AreaCount(), 5u);
        const std::string html = chart->getHTMLImageMap("path");
        size_t at = 0;
        for (int item = 0; item < 5; ++item) {
            // The searched text coords=" has eight characters, so at ends up on the first number.
            // The next search starts from there and therefore finds the next area.
            at = html.find("coords=\"", at) + 8;
            std::vector<int> c;
            for (size_t p = at; html[p] != '"';) {
                // atoi stops at the comma or quote after the number, and p then moves to that same
                // separator. A comma is stepped over, while a quote ends the loop.
                c.push_back(std::atoi(html.c_str() + p));
                p = html.find_first_of(",\"", p);
                if (html[p] == ',') ++p;
            }
            int x, y;
            // Four numbers are the corners of a bar's rectangle, whose centre is the point to
            // test.
            if (c.size() == 4) {
                x = (c[0] + c[2]) / 2, y = (c[1] + c[3]) / 2;
            } else {
                // A slice: halfway from the centre to the middle of its arc.
                const size_t mid = 2 + ((c.size() - 2) / 2) / 2 * 2;
                // The polygon starts at the pie's centre, followed by points on the arc. With 12
                // numbers there are five arc points and mid is 2 + 5 / 2 * 2 = 6, so c[6] and c[7]
                // are the third of them.
                x = (c[0] + c[mid]) / 2, y = (c[1] + c[mid + 1]) / 2;
            }
            // The kit's colours here have a zero top byte and are drawn opaque, while PNG stores
            // full opacity as FF, hence the added byte.
            EXPECT_EQ(image.Pixel(x, y), 0xFF000000u | unsigned(colours[item])) << "item " << item;
            // Hot spots count from 1 because 0 means none, so item 0 answers as 1.
            EXPECT_EQ(map.getHotSpot(x, y), item + 1);
        }
    }
}

TEST_F(KitCharts, ScaleEndsHitThePlotEdges) {
    struct Case {
        bool fixed;
        double lo, hi;
        std::vector<double> values;
    };
    // One scale is fixed. The automatic ones cover data above zero, on both sides of it, very
    // small, and large and entirely negative, where zero has to become the upper end.
    const Case cases[] = {{true, 0, 100, {10, 20}}, {false, 0, 0, {3, 7, 12}}, {false, 0, 0, {-40, 5, 17.5}},
                          {false, 0, 0, {0.001, 0.0042}}, {false, 0, 0, {-3e9, -1e9}}};
    for (const Case& k : cases) {
        XYChart c(400, 300);
        c.setPlotArea(50, 25, 300, 250);
        c.addLineLayer(DoubleArray(k.values.data(), int(k.values.size())));
        if (k.fixed) c.yAxis()->setLinearScale(k.lo, k.hi);
        // Automatic ends depend on the data, so layout() runs after the layer is added and before
        // the ends are read.
        c.layout();
        const double lo = c.yAxis()->getMinValue(), hi = c.yAxis()->getMaxValue();
        // Pixels grow downwards: the low end is at the plot's bottom, 25 + 250 = 275, and the high
        // end at its top, 25.
        EXPECT_EQ(c.getYCoor(lo), 275);
        EXPECT_EQ(c.getYCoor(hi), 25);
        if (k.fixed) {
            EXPECT_EQ(lo, k.lo);
            EXPECT_EQ(hi, k.hi);
            continue;
        }
        // Automatic scales include 0 and the data, in steps of 1, 2 or 5 x 10^n.
        EXPECT_LE(lo, 0);
        EXPECT_GE(hi, 0);
        for (double v : k.values) EXPECT_TRUE(lo <= v && v <= hi) << v;
        const double step = c.yAxis()->getStep();
        // Dividing by the power of ten leaves the leading factor: a step of 20 gives 20 / 10 = 2.
        // Powers and quotients are rounded, so the comparison needs a small tolerance.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9)
            << step;
        // remainder gives the signed distance to the nearest multiple of the step, so an end
        // slightly below a multiple also comes out near 0, where fmod would give nearly a whole
        // step.
        EXPECT_NEAR(std::remainder(lo, step), 0, step * 1e-9);
        EXPECT_NEAR(std::remainder(hi, step), 0, step * 1e-9);
    }
    // Swapped axes measure the value along x.
    XYChart h(400, 300);
    h.setPlotArea(50, 25, 300, 250);
    h.swapXY();
    h.yAxis()->setLinearScale(0, 10);
    h.layout();
    // With swapped axes the value runs from the plot's left edge, 50, to its right edge, 50 + 300
    // = 350.
    EXPECT_EQ(h.getYCoor(0), 50);
    EXPECT_EQ(h.getYCoor(10), 350);
}

TEST_F(KitCharts, EachCharacterTakesTheFirstFaceWithItsGlyph) {
    const auto fonts = FontSet::Load(Mixed());
    ASSERT_EQ(fonts->FaceCount(), 2u);
    // The literal is split before b because b is a hexadecimal digit and would otherwise be read
    // as part of the escape \x97.
    const TextLayout text = fonts->Shape("A\xE5\xAD\x97" "b", 16);
    EXPECT_EQ(text.CharFaces(), (std::vector<int>{0, 1, 0}));
    // Unloadable files are skipped; with no face, text has width 0.
    EXPECT_EQ(FontSet::Load("/no/such.ttf; " + Fonts::Get().wqy)->FaceCount(), 1u);
    // The list holds a missing file, an empty entry and a folder, none of which gives a face.
    // Shaping must still work and return an empty line.
    const auto none = FontSet::Load("/no/such.ttf;;" + Fonts::Get().dir);
    EXPECT_EQ(none->FaceCount(), 0u);
    EXPECT_EQ(none->Shape("abc", 12).Width(), 0);
    // The second face of a collection by index, and " Bold" accepted after it.
    EXPECT_EQ(FontSet::Load(Fonts::Get().wqy + "|1 Bold")->FaceCount(), 1u);
    // The collection has two faces, so index 7 names none and the entry is skipped like a missing
    // file.
    EXPECT_EQ(FontSet::Load(Fonts::Get().wqy + "|7")->FaceCount(), 0u);
}

// Well-formed UTF-8 decodes as ICU decodes it; every bad sequence becomes U+FFFD and
// takes nothing that follows it.
TEST_F(KitCharts, TextIsDecodedWithReplacementCharacters) {
    // The text has sequences of one, two, three and four bytes, so each length is decoded at least
    // once.
    const std::string good = "Sales \xE5\xA3\xB2 \xF0\x9F\x93\x88 \xC3\xA4";
    std::u32string icu;
    for (int32_t i = 0; i < int32_t(good.size());) {
        UChar32 c;
        // U8_NEXT moves i past the character it reads, which is why the loop has no step of its
        // own.
        U8_NEXT(reinterpret_cast<const uint8_t*>(good.data()), i, int32_t(good.size()), c);
        icu.push_back(char32_t(c));
    }
    EXPECT_EQ(DecodeUtf8(good), icu);
    // A cut sequence gives one replacement, and a character after a broken start is kept. ED A0 80
    // would be a surrogate and F4 90 80 80 would lie above U+10FFFF, so each is replaced once as a
    // whole, whereas two stray continuation bytes give one replacement each.
    const std::pair<std::string, std::u32string> bad[] = {
        {"a\xFF" "b", U"a\uFFFDb"},          {"a\xE5\xA3", U"a\uFFFD"},        {"\xC3(", U"\uFFFD("},
        {"\xED\xA0\x80z", U"\uFFFDz"},  {"\xF4\x90\x80\x80.", U"\uFFFD."}, {"\x80\x80", U"\uFFFD\uFFFD"},
    };
    for (const auto& [in, out] : bad) EXPECT_EQ(DecodeUtf8(in), out);
    // Drawn text of bad bytes still has a width: the replacement character's.
    DrawArea area;
    EXPECT_GT(area.text3("\xFF", Sans().c_str(), 12)->getWidth(), 0);
}

// Palette entries and patterns are the kit's own values.
TEST_F(KitCharts, ColourReferencesAreNumberedFromTheirBases) {
    XYChart c(10, 10);
    // Gradients and lighting draw their numbers from one counter, so the references follow the
    // order of the calls.
    EXPECT_EQ(c.linearGradientColor(0, 0, 1, 1, 0, 0xFFFFFF), kPatternBase);
    EXPECT_EQ(c.radialGradientColor(0, 0, 1, 1, 0, 0xFFFFFF), kPatternBase + 1);
    EXPECT_EQ(c.softLighting(), kPatternBase + 2);
    // Each colour channel is halved and rounded down, FF to 7F, 66 to 33 and 44 to 22, while the
    // top byte stays 80.
    EXPECT_EQ(c.halfColor(0x80FF6644), 0x807F3322);
    const int colours[] = {0x123456};
    c.setColors(kDataColor, colours, 1);
    EXPECT_EQ(c.halfColor(kDataColor), 0x091A2B);
    c.setColors(kDataColor + 1, colours, 1);  // a position given as a palette reference
    // The colour set at kDataColor + 1 is read back through kPaletteBase + 9, so both must name
    // the same palette entry.
    EXPECT_EQ(c.halfColor(kPaletteBase + 9), 0x091A2B);
}

// Text widths agree with pango laying out the same text in the same face.
TEST_F(KitCharts, TextWidthsAgreeWithPango) {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinted metrics would round advances to whole pixels. With that, glyph hinting and position
    // rounding switched off, Pango measures unrounded widths, which is what getExactWidth is
    // compared with.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    pango_context_set_round_glyph_positions(context, FALSE);
    // The texts bring in kerning pairs (AVAWAY), possible ligatures (fi, ffl) and letters outside
    // ASCII, where adding up plain advances could go wrong.
    const char* texts[] = {"Chart", "Quarterly sales 2026", "AVAWAY fi ffl", "\xC3\x84rger \xC3\x9F"};
    for (const char* text : texts) {
        for (double size : {9.0, 20.0}) {
            PangoLayout* layout = pango_layout_new(context);
            // Pango finds the face by family name through fontconfig, while the kit opens the file
            // by path. The private configuration makes both use the same font.
            PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
            // An absolute size is in pixels rather than points, counted in units of 1/PANGO_SCALE;
            // the logical width below comes back in the same units.
            pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
            pango_layout_set_font_description(layout, desc);
            pango_layout_set_text(layout, text, -1);
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            DrawArea area;
            const double ours = area.text3(text, Sans().c_str(), size)->getExactWidth();
            EXPECT_NEAR(ours, double(logical.width) / PANGO_SCALE, 0.5) << text << " at " << size;
            pango_font_description_free(desc);
            g_object_unref(layout);
        }
    }
    cairo_font_options_destroy(options);
    g_object_unref(context);
    g_object_unref(map);
}

TEST_F(KitCharts, NumbersAreTheShortestRoundTripInTheChartsFormat) {
    struct Case {
        double value;
        char thousands, decimal;
        const char* text;
    };
    // A tilde as the thousands character means no grouping. 0.1 + 0.2 is not exactly 0.3 as a
    // double, but with 15 significant digits it prints as 0.3, and 1/3 stops after 15 digits.
    // Negative zero loses its sign and NAN gives empty text.
    const Case cases[] = {
        {0.1 + 0.2, '~', '.', "0.3"},       {1234567, '~', '.', "1234567"}, {1234567, ',', '.', "1,234,567"},
        {-2.5, '~', ',', "-2,5"},           {-1234.5, '.', ',', "-1.234,5"}, {1e20, '~', '.', "1e+20"},
        {123456789012345, '~', '.', "123456789012345"}, {-0.0, '~', '.', "0"}, {NAN, '~', '.', ""},
        {1.0 / 3, '~', '.', "0.333333333333333"},
    };
    for (const Case& k : cases) {
        XYChart c(10, 10);
        c.setNumberFormat(k.thousands, k.decimal);
        EXPECT_EQ(c.FormatNumber(k.value), k.text) << k.value;
    }
    // Against Python's repr for values it writes in 15 digits or fewer.
    std::mt19937_64 random(1729);
    std::string script = "import sys\nfor v in sys.argv[1:]: print(repr(float(v)))\n";
    std::string args;
    std::vector<double> values;
    for (int i = 0; i < 40; ++i) {
        // The remainder is made signed before the subtraction so that negative values can arise.
        // The whole number has at most seven digits and is divided by 1 to 100000, which stays
        // well within 15 significant digits.
        const double v = double(int64_t(random() % 2000000) - 1000000) / std::pow(10.0, double(random() % 6));
        values.push_back(v);
        char buf[40];
        // Seventeen significant digits identify a double exactly, so Python parses the same value.
        // The leading space separates the arguments.
        std::snprintf(buf, sizeof buf, " %.17g", v);
        args += buf;
    }
    // The script has no single quotes and can therefore stand inside them with its line breaks.
    // Python prints one line per argument, in the order of values.
    FILE* p = popen(("/usr/bin/python3 -c '" + script + "'" + args).c_str(), "r");
    ASSERT_NE(p, nullptr);
    XYChart c(10, 10);
    char line[64];
    for (double v : values) {
        ASSERT_NE(fgets(line, sizeof line, p), nullptr);
        std::string want(line);
        want.erase(want.find_last_not_of("\n") + 1);
        // Python writes whole numbers as 5.0 where the kit writes 5, so that ending is cut off
        // before comparing.
        if (want.size() > 2 && want.substr(want.size() - 2) == ".0") want.resize(want.size() - 2);
        EXPECT_EQ(c.FormatNumber(v), want);
    }
    pclose(p);
}

TEST_F(KitCharts, NonFiniteValuesDrawNothing) {
    // Only 1, 3 and 2 are finite, so each layer and the pie should give three areas.
    const double v[] = {1, NAN, 3, INFINITY, -INFINITY, 2};
    XYChart bars(200, 100);
    bars.setPlotArea(10, 10, 180, 80);
    bars.addBarLayer2()->addDataSet(DoubleArray(v, 6), 0x3366CC);
    bars.addLineLayer(DoubleArray(v, 6), 0xDC3912);
    PieChart pie(200, 200);
    pie.setData(DoubleArray(v, 6));
    EXPECT_EQ(ImageMapHandler(bars.getHTMLImageMap("p").c_str()).AreaCount(), 6u);  // 3 bars, 3 points
    EXPECT_EQ(ImageMapHandler(pie.getHTMLImageMap("p").c_str()).AreaCount(), 3u);
    bars.layout();
    EXPECT_EQ(bars.yAxis()->getMinValue(), 0);
    // An infinite value taken into the scale would make its upper end infinite too.
    EXPECT_TRUE(std::isfinite(bars.yAxis()->getMaxValue()));
}

TEST_F(KitCharts, MapValuesAreFilledAndEscaped) {
    XYChart c(200, 100);
    c.setPlotArea(10, 10, 180, 80);
    c.setNumberFormat('~', ',');
    const double v[] = {2.5};
    const char* const labels[] = {"<a&'b\">"};
    c.xAxis()->setLabels(StringArray(labels, 1));
    c.addBarLayer2()->addDataSet(DoubleArray(v, 1), 0x3366CC, "s");
    const std::string map = c.getHTMLImageMap("path", "x={x}", "title='{label}: {value|@}'", 5, 7);
    // {x} is the category's position from 0 and {value|@} follows the chart's decimal comma. The
    // label's markup characters must be escaped, or its quote would end the title attribute early.
    EXPECT_NE(map.find("href=\"path?x=0\" title='&lt;a&amp;&#39;b&quot;&gt;: 2,5'>"), std::string::npos) << map;
    ImageMapHandler handler(map.c_str());
    ASSERT_EQ(handler.AreaCount(), 1u);
    // The offsets move the area: the bar's own centre is now outside it at the far corner.
    c.layout();
    // The single category spans x = 10 to 190, so its bar is centred on 100. The map's offsets of
    // 5 and 7 move the point (100,60) of the bar to (105,67).
    EXPECT_EQ(handler.getHotSpot(100 + 5, 60 + 7), 1);
    EXPECT_STREQ(handler.getValue("title"), "<a&'b\">: 2,5");
}

// Many categories: each label that would overlap the last one drawn is left out, so the
// labels stay readable at every angle instead of running together into a black bar. Every
// fifth label is empty, and an empty label never counts as the last one drawn.
TEST_F(KitCharts, CrowdedCategoryLabelsLeaveOutThoseThatWouldOverlap) {
    std::vector<std::string> names;
    std::vector<double> values;
    for (int i = 0; i < 300; ++i) {
        names.push_back(i % 5 == 4 ? std::string() : "Name " + std::to_string(i + 1));
        // Since 101 is prime, the values jump about between 0 and 100 without repeating for 101
        // items, and they are the same in every run.
        values.push_back(double((i * 37) % 101));
    }
    std::vector<const char*> labels;
    // The pointers refer to the strings inside names, so they are taken only after the vector is
    // complete; further growth could move the strings and leave the pointers dangling.
    for (const std::string& n : names) labels.push_back(n.c_str());
    const struct {
        const char* name;
        double angle;
    } cases[] = {{"crowded-labels-level", 0}, {"crowded-labels-turned", 45}, {"crowded-labels-vertical", 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XYChart chart(480, 260);
        // The plot is 400 pixels wide for 300 categories, about 1.3 pixels each, far less than a
        // label needs at any of the three angles.
        chart.setPlotArea(50, 20, 400, 150, 0xFFFFFF, -1, 0x000000, 0xE0000033);
        chart.addLineLayer(DoubleArray(values.data(), int(values.size())), 0x3366CC, "values", 0);
        chart.xAxis()->setLabels(StringArray(labels.data(), int(labels.size())));
        chart.xAxis()->setLabelStyle(Sans().c_str(), 8, 0x000000, c.angle);
        chart.yAxis()->setLabelStyle(Sans().c_str(), 8);
        ExpectGolden(chart, c.name);
    }
}

}  // namespace
}  // namespace QXChart::KitTest
