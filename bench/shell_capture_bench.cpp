// Pictures put into container fields, beside the libraries they are made with:
//  - a 12-megapixel camera JPEG (4000 × 3000) taken at the large photo size: decoded,
//    scaled to 1280 × 960 and stored as its name, size and JPEG in a container value,
//    beside libjpeg-turbo decoding it, cairo scaling it with the good filter and
//    libjpeg-turbo encoding the result at the same quality, called directly;
//  - a signature stroke of 2,000 pointer points on the pad, beside cairo stroking the same
//    curves on a surface of the pad's size.
//
// The signature pad needs a display: run it through tools/shell-test-env.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerMedia.h"
#include "Mobile/QXClient-iPhone/Classes/Input/SignatureView.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/Image/ImageEncoder.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "shell_capture_bench: %s\n", what);
    std::abort();
}

// ---- the camera photo ----

constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;

// A photo-like picture: smooth gradients with fine texture, so that the JPEG is of a
// camera's size (a few megabytes), encoded once by libjpeg at the camera's quality.
const std::string& CameraJPEG() {
    static const std::string bytes = [] {
        std::vector<unsigned char> row(size_t(kPhotoWidth) * 3);
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = kPhotoWidth;
        c.image_height = kPhotoHeight;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 92, TRUE);
        jpeg_start_compress(&c, TRUE);
        uint32_t noise = 12345;
        while (c.next_scanline < c.image_height) {
            const int y = int(c.next_scanline);
            for (int x = 0; x < kPhotoWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = int(noise >> 28);
                row[size_t(x) * 3 + 0] = (unsigned char)std::clamp(x * 255 / kPhotoWidth + n, 0, 255);
                row[size_t(x) * 3 + 1] = (unsigned char)std::clamp(y * 255 / kPhotoHeight + n, 0, 255);
                row[size_t(x) * 3 + 2] = (unsigned char)std::clamp(128 + int(60 * std::sin(x * 0.01 + y * 0.013)) + n, 0, 255);
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&c, rows, 1);
        }
        jpeg_finish_compress(&c);
        std::string result(reinterpret_cast<const char*>(out), size);
        jpeg_destroy_compress(&c);
        std::free(out);
        return result;
    }();
    return bytes;
}

// Ours: the camera's frame decoded, taken at the large size and stored as the field's value.
void BM_CameraPhotoStored(benchmark::State& state) {
    const std::string& jpeg = CameraJPEG();
    const unistring name = GetUnistringValue("Photo");
    size_t stored = 0;
    for (auto _ : state) {
        cairo_surface_t* frame = Platform::Image::Decode(Platform::Image::Format::kJPEG,
                                                         reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(),
                                                         Platform::Image::kMaxPixels);
        if (!frame) Fail("the camera's JPEG did not decode");
        cairo_surface_t* photo =
            ContainerMedia::ProcessCameraPhoto(frame, Platform::Image::Orientation::kUp, ContainerMedia::kLarge);
        cairo_surface_destroy(frame);
        DBData value;
        if (!photo || !ContainerMedia::BuildContainerData(photo, name, true, value)) Fail("the photo was not stored");
        cairo_surface_destroy(photo);
        DBBinaryData* container = value.GetBinaryData(false);
        for (unsigned long i = 0; i < container->CountStreams(); ++i)
            if (container->GetType(int(i)) == QuadChar::kType_JPEG) stored = container->GetSize(int(i));
        benchmark::DoNotOptimize(value);
    }
    state.counters["jpeg_bytes"] = double(stored);
}

// The peer: libjpeg-turbo's decoder into a cairo surface, cairo's good filter, libjpeg-turbo's
// encoder at the same quality.
void BM_CameraPhotoDirect(benchmark::State& state) {
    const std::string& jpeg = CameraJPEG();
    size_t stored = 0;
    for (auto _ : state) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr derr{};
        d.err = jpeg_std_error(&derr);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGRX;  // cairo's ARGB32 in memory on a little-endian machine
        jpeg_start_decompress(&d);
        cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(d.output_width), int(d.output_height));
        unsigned char* pixels = cairo_image_surface_get_data(frame);
        const int stride = cairo_image_surface_get_stride(frame);
        while (d.output_scanline < d.output_height) {
            JSAMPROW rows[1] = {pixels + size_t(d.output_scanline) * size_t(stride)};
            jpeg_read_scanlines(&d, rows, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        cairo_surface_mark_dirty(frame);

        const int w = 1280, h = 960;
        cairo_surface_t* photo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(photo);
        cairo_scale(cr, double(w) / kPhotoWidth, double(h) / kPhotoHeight);
        cairo_set_source_surface(cr, frame, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(frame);
        cairo_surface_flush(photo);

        jpeg_compress_struct c{};
        jpeg_error_mgr cerr{};
        c.err = jpeg_std_error(&cerr);
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = w;
        c.image_height = h;
        c.input_components = 4;
        c.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, ContainerMedia::kJPEGQuality, TRUE);
        jpeg_start_compress(&c, TRUE);
        unsigned char* src = cairo_image_surface_get_data(photo);
        const int srcStride = cairo_image_surface_get_stride(photo);
        while (c.next_scanline < c.image_height) {
            JSAMPROW rows[1] = {src + size_t(c.next_scanline) * size_t(srcStride)};
            jpeg_write_scanlines(&c, rows, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        cairo_surface_destroy(photo);
        stored = size;
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.counters["jpeg_bytes"] = double(stored);
}

// ---- the signature ----

constexpr int kStrokePoints = 2000;
constexpr int kPadWidth = 600, kPadHeight = 420;

// A signature-like stroke: loops drifting across the pad, 2,000 points each far enough
// from the one before to be drawn.
std::vector<SignatureViewController::Point> StrokePoints() {
    std::vector<SignatureViewController::Point> points;
    for (int i = 0; i < kStrokePoints; ++i) {
        const double t = double(i) / kStrokePoints;
        const double a = i * 0.21;
        points.push_back({40 + t * (kPadWidth - 80) + 30 * std::cos(a), kPadHeight * 0.5 + 120 * std::sin(a * 0.5) * std::cos(a * 0.13)});
    }
    return points;
}

// The pad, laid out at its size in a window of its own.
struct PadWindow {
    GtkWidget* window = nullptr;
    std::unique_ptr<SignatureViewController> pad;
    PadWindow() {
        if (!gtk_init_check()) Fail("no display: run the benchmark through tools/shell-test-env");
        pad = std::make_unique<SignatureViewController>(nullptr, false);
        window = gtk_window_new();
        gtk_widget_set_size_request(pad->signatureImageView(), kPadWidth, kPadHeight);
        gtk_window_set_child(GTK_WINDOW(window), pad->view());
        gtk_window_present(GTK_WINDOW(window));
        for (int i = 0; i < 2000 && gtk_widget_get_width(pad->signatureImageView()) < kPadWidth; ++i)
            g_main_context_iteration(nullptr, FALSE);
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (gtk_widget_get_width(pad->signatureImageView()) < kPadWidth) Fail("the pad was not laid out");
    }
    ~PadWindow() {
        gtk_window_set_child(GTK_WINDOW(window), nullptr);
        pad.reset();
        gtk_window_destroy(GTK_WINDOW(window));
    }
};

// Ours: the stroke through the pad's pointer handling, inked as it comes; the ink made
// anew (cleared) before each stroke.
void BM_SignatureStroke(benchmark::State& state) {
    PadWindow shown;
    SignatureViewController& pad = *shown.pad;
    const auto points = StrokePoints();
    for (auto _ : state) {
        state.PauseTiming();
        pad.clear();
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        state.ResumeTiming();
        pad.touchesBegan(points[0]);
        for (size_t i = 1; i < points.size(); ++i) pad.touchesMoved(points[i]);
        pad.touchesEnded();
        cairo_surface_flush(pad.ink());
    }
    if (!pad.cropRectHasPoints()) Fail("the stroke left no ink");
}

// The points the pad draws through: moves shorter than the pen in both directions left
// out, the last point twice more at the end.
std::vector<SignatureViewController::Point> DrawnPoints(const std::vector<SignatureViewController::Point>& points) {
    std::vector<SignatureViewController::Point> drawn{points[0]};
    const double pen = SignatureViewController::kInitialLineWidth;
    for (size_t i = 1; i < points.size(); ++i) {
        const auto last = drawn.back();
        if (std::fabs(std::trunc(points[i].x - last.x)) < pen && std::fabs(std::trunc(points[i].y - last.y)) < pen) continue;
        drawn.push_back(points[i]);
    }
    drawn.push_back(drawn.back());
    drawn.push_back(drawn.back());
    return drawn;
}

// The peer: cairo on a surface of the pad's size, the same segment and curves stroked one
// by one as the points come, their control points computed as the pad computes them.
void BM_SignatureCairo(benchmark::State& state) {
    using Point = SignatureViewController::Point;
    const auto points = DrawnPoints(StrokePoints());
    cairo_surface_t* ink = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPadWidth, kPadHeight);
    cairo_t* cr = cairo_create(ink);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, SignatureViewController::kInitialLineWidth);
    const auto distance = [](Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); };
    for (auto _ : state) {
        state.PauseTiming();
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        state.ResumeTiming();
        cairo_move_to(cr, points[0].x, points[0].y);
        cairo_line_to(cr, points[1].x, points[1].y);
        cairo_stroke(cr);
        for (size_t k = 3; k < points.size(); ++k) {
            const Point p0 = points[k - 3], p1 = points[k - 2], p2 = points[k - 1], p3 = points[k];
            if (p1.x == p2.x && p1.y == p2.y) continue;
            const double t = std::pow(distance(p1, p2), 0.75);
            const double a = std::max(distance(p0, p2), 1.0), b = std::max(distance(p1, p3), 1.0);
            cairo_move_to(cr, p1.x, p1.y);
            cairo_curve_to(cr, p1.x + t * (p2.x - p0.x) / a, p1.y + t * (p2.y - p0.y) / a, p2.x + t * (p1.x - p3.x) / b,
                           p2.y + t * (p1.y - p3.y) / b, p2.x, p2.y);
            cairo_stroke(cr);
        }
        cairo_surface_flush(ink);
    }
    state.counters["curves"] = double(points.size() - 3);
    cairo_destroy(cr);
    cairo_surface_destroy(ink);
}

}  // namespace

BENCHMARK(BM_CameraPhotoStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraPhotoDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignatureStroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignatureCairo)->Unit(benchmark::kMillisecond);
