// The chart kit beside the libraries it draws with: a 10,000-point line layer drawn and
// encoded as PNG, against cairo stroking the same polyline on an equal surface and
// writing the PNG; and 1,000 labels measured, against HarfBuzz shaping them alone.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <hb.h>

#include <cmath>
#include <string>
#include <vector>

#include "Charting/Kit/Kit.h"

namespace {

// Times two pairs of benchmarks, each pair giving the kit and a plain library the same input. Both
// line benchmarks read one table of values and end with an encoded PNG in memory; both label
// benchmarks build their strings before the timed loop and add up the widths. Chart, surface, draw
// area and font are made anew inside the loops, so setup and teardown count on both sides. The
// line pair shares the sizes below and the label pair the font file, so a change there reaches
// both sides at once.
constexpr int kWidth = 1600, kHeight = 1200, kPoints = 10000;
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The table is built at the first call and then shared. The two waves add up to at most 45 either
// side of 50, so the values stay within 5 and 95 and the line is not clipped on a 0 to 100 scale.
const std::vector<double>& Values() {
    static const std::vector<double> values = [] {
        std::vector<double> v(kPoints);
        for (int i = 0; i < kPoints; ++i) v[size_t(i)] = 50 + 40 * std::sin(i * 0.01) + 5 * std::sin(i * 0.37);
        return v;
    }();
    return values;
}

void KitLine(benchmark::State& state) {
    for (auto _ : state) {
        QXChart::Kit::XYChart chart(kWidth, kHeight, 0xFFFFFF);
        // The plot area fills the whole chart and is transparent, as are both axes below, which
        // leaves the line as the thing to draw, as in CairoLine.
        chart.setPlotArea(0, 0, kWidth, kHeight, QXChart::Kit::kTransparent, -1, QXChart::Kit::kTransparent,
                          QXChart::Kit::kTransparent);
        // Must agree with the division by 100 in CairoLine, or the two lines would have different
        // heights.
        chart.yAxis()->setLinearScale(0, 100);
        chart.yAxis()->setColors(QXChart::Kit::kTransparent, QXChart::Kit::kTransparent);
        chart.xAxis()->setColors(QXChart::Kit::kTransparent, QXChart::Kit::kTransparent);
        chart.addLineLayer(QXChart::Kit::DoubleArray(Values().data(), kPoints), 0x3366CC);
        const QXChart::Kit::MemBlock png = chart.makeChart();
        benchmark::DoNotOptimize(png.len);
    }
}
BENCHMARK(KitLine)->Unit(benchmark::kMillisecond);

void CairoLine(benchmark::State& state) {
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        const double step = double(kWidth) / kPoints;
        for (int i = 0; i < kPoints; ++i) {
            // The half step centres a point in its slot: a step is 1600 / 10000 = 0.16, so x runs
            // from 0.08 to 1599.92. Cairo's y grows downwards, hence the subtraction: a value of
            // 95 lands at y = 60.
            const double x = (i + 0.5) * step, y = kHeight - Values()[size_t(i)] / 100 * kHeight;
            i == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
        }
        // The same colour as 0x3366CC in KitLine: 51, 102 and 204 out of 255.
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
        cairo_destroy(cr);
        std::string png;
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* data, unsigned int length) {
                // Cairo hands over the PNG in pieces, so each is appended; a lambda used as a C
                // callback cannot capture, so the string arrives through the closure.
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        benchmark::DoNotOptimize(png.size());
    }
}
BENCHMARK(CairoLine)->Unit(benchmark::kMillisecond);

std::vector<std::string> Labels() {
    std::vector<std::string> labels;
    for (int i = 0; i < 1000; ++i) labels.push_back("Label " + std::to_string(i * 7919) + " sales");
    return labels;
}

void KitLabels(benchmark::State& state) {
    const std::vector<std::string> labels = Labels();
    for (auto _ : state) {
        QXChart::Kit::DrawArea area;
        double total = 0;
        for (const std::string& label : labels) total += area.text3(label.c_str(), kFont, 12)->getExactWidth();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(KitLabels)->Unit(benchmark::kMillisecond);

void HarfBuzzLabels(benchmark::State& state) {
    const std::vector<std::string> labels = Labels();
    for (auto _ : state) {
        hb_blob_t* blob = hb_blob_create_from_file(kFont);
        hb_face_t* face = hb_face_create(blob, 0);
        hb_font_t* font = hb_font_create(face);
        // Positions come out in 64ths of a unit at size 12, which is why the advances are divided
        // by 64 below: 480 means 7.5.
        hb_font_set_scale(font, 12 * 64, 12 * 64);
        hb_buffer_t* buffer = hb_buffer_create();
        double total = 0;
        for (const std::string& label : labels) {
            hb_buffer_clear_contents(buffer);
            hb_buffer_add_utf8(buffer, label.c_str(), int(label.size()), 0, -1);
            // Clearing the buffer also drops its direction and script, and shaping needs a
            // direction, so they are set again for each label.
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(font, buffer, nullptr, 0);
            unsigned n = 0;
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
            for (unsigned g = 0; g < n; ++g) total += pos[g].x_advance / 64.0;
        }
        hb_buffer_destroy(buffer);
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(HarfBuzzLabels)->Unit(benchmark::kMillisecond);

}  // namespace
