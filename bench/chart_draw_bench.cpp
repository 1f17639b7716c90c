// The chart drawing functions at 800 x 600 points and scale 2, beside cairo alone: a
// five-series bar chart of 1,024 bars against cairo filling the same rectangles and
// writing the PNG, and a pie of 1,024 slices against cairo filling the same arcs.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Charting/Kit/Kit.h"
#include "Charting/Render/KitRender.h"

namespace {

using QXChart::Kit::DoubleArray;
using QXChart::Kit::StringArray;

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// 1024 / 5 + 1 is 205 bars in each series, 1,025 in all.
constexpr int kSeries = 5, kBarsPerSeries = 1024 / kSeries + 1;
const int kPalette[] = {0x3366CC, 0xDC3912, 0xFF9900, 0x109618, 0x990099, 0x0099C6, 0xDD4477, 0x66AA00};
// The chart arguments take the addresses of the palette pointer and of its size, so both need
// storage that outlasts the drawing.
const int* const kPalettePointer = kPalette;
const int kPaletteSize = 8;

// Owns the data that args points into. Pass it by reference: the args of a copy would still point
// into the vectors of the chart it was copied from.
struct Chart {
    std::vector<std::vector<double>> values;
    std::vector<DoubleArray> arrays;
    std::vector<const DoubleArray*> table;
    std::vector<const char*> titles;
    QXChart::Kit_ChartArguments args;
    Chart(int series, int count) {
        for (int s = 0; s < series; ++s) {
            values.emplace_back();
            // Values run from 5 to 94, the bounds given below as smallest and largest. Series 1,
            // bar 2 is 5 + (74 + 11) % 90 = 90.
            for (int i = 0; i < count; ++i) values.back().push_back(5 + (i * 37 + s * 11) % 90);
        }
        // Each vector is filled completely before the next one takes addresses from it, because
        // growth would move the elements and leave those pointers dangling.
        for (auto& v : values) arrays.emplace_back(v.data(), int(v.size()));
        for (auto& a : arrays) table.push_back(&a);
        // A null pointer closes the list of series.
        table.push_back(nullptr);
        titles.assign(size_t(series), "series");
        QXChart::Kit_ChartArguments& a = args;
        // 800 x 600 at scale 2 matches the 1600 x 1200 pixels of the cairo surfaces.
        a.width = 800, a.height = 600, a.scale = 2;
        a.title = "Chart", a.titleFont = a.xTitleFont = a.yTitleFont = a.xLabelFont = a.yLabelFont = a.legendFont = kFont;
        a.titleSize = 12, a.xLabelSize = a.yLabelSize = a.legendSize = a.xTitleSize = a.yTitleSize = 8;
        a.yMinimum = 1, a.yMaximum = 0;
        a.palette = &kPalettePointer, a.paletteSize = &kPaletteSize;
        a.series = table.data(), a.seriesTitles = titles.data();
        a.smallest = 5, a.largest = 94;
        a.bgColour1 = 0xFFFFFF;
    }
};

// Cairo hands over the PNG in pieces, and the callback appends each to the string passed as
// closure. The surface stays the caller's to destroy.
std::string WritePng(cairo_surface_t* surface) {
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    return png;
}

// The bytes of each drawing are released with free before the next one, so memory does not build
// up over the iterations.
void Run(benchmark::State& state, const Chart& chart,
         int (*draw)(const QXChart::Kit_ChartArguments&, void*&, unsigned long&, QXChart::ChartTooltipsHandle&)) {
    for (auto _ : state) {
        void* bytes = nullptr;
        unsigned long size = 0;
        QXChart::ChartTooltipsHandle tips;
        draw(chart.args, bytes, size, tips);
        benchmark::DoNotOptimize(size);
        std::free(bytes);
    }
}

// The temporary chart lives until Run returns, so the pointers in its args hold for every
// iteration.
void KitBars(benchmark::State& state) { Run(state, Chart(kSeries, kBarsPerSeries), QXChart::Kit_RenderBarChart); }
BENCHMARK(KitBars)->Unit(benchmark::kMillisecond);

void CairoBars(benchmark::State& state) {
    const Chart chart(kSeries, kBarsPerSeries);
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1600, 1200);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // Each group of five bars fills 80% of its slot: 1500 / 205 is about 7.3 pixels, which
        // leaves about 1.17 for a bar, rounded to 1 when drawn.
        const double slot = 1500.0 / kBarsPerSeries, bar = slot * 0.8 / kSeries;
        for (int i = 0; i < kBarsPerSeries; ++i)
            for (int s = 0; s < kSeries; ++s) {
                // Ten pixels to a unit: the largest value, 94, is 940 high and reaches from the
                // base line at 1100 up to 160.
                const double h = chart.values[size_t(s)][size_t(i)] * 10;
                cairo_rectangle(cr, std::round(50 + i * slot + s * bar), std::round(1100 - h), std::round(bar), std::round(h));
                const int c = kPalette[s];
                // Palette entries hold red, green and blue from the high byte down: 0x3366CC
                // becomes 0.2, 0.4, 0.8.
                cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
                cairo_fill(cr);
            }
        cairo_destroy(cr);
        benchmark::DoNotOptimize(WritePng(surface).size());
        cairo_surface_destroy(surface);
    }
}
BENCHMARK(CairoBars)->Unit(benchmark::kMillisecond);

void KitPie(benchmark::State& state) {
    Chart chart(1, 1024);
    std::vector<const char*> labels(1024, "slice");
    const StringArray array(labels.data(), 1024);
    // The args keep only the address of array, which is declared here so that it outlasts Run.
    chart.args.xLabels = &array;
    Run(state, chart, QXChart::Kit_RenderPieChart);
}
BENCHMARK(KitPie)->Unit(benchmark::kMillisecond);

void CairoPie(benchmark::State& state) {
    const Chart chart(1, 1024);
    double total = 0;
    for (double v : chart.values[0]) total += v;
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1600, 1200);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // Starts at twelve o'clock; cairo's y axis points down, so growing angles run clockwise.
        double at = -M_PI / 2;
        for (size_t i = 0; i < 1024; ++i) {
            const double sweep = chart.values[0][i] / total * 2 * M_PI;
            // Starting at the centre makes the arc join it with a straight line, and closing the
            // path adds the other edge. Without this only the piece between arc and chord would be
            // filled.
            cairo_move_to(cr, 800, 600);
            cairo_arc(cr, 800, 600, 400, at, at + sweep);
            cairo_close_path(cr);
            const int c = kPalette[i % 8];
            cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
            cairo_fill(cr);
            // Each slice begins where the last one ended, and the sweeps add up to a full turn.
            at += sweep;
        }
        cairo_destroy(cr);
        benchmark::DoNotOptimize(WritePng(surface).size());
        cairo_surface_destroy(surface);
    }
}
BENCHMARK(CairoPie)->Unit(benchmark::kMillisecond);

}  // namespace
