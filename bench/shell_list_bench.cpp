// 100 container pictures (160 × 120 thumbnails, half PNG and half JPEG, kept in the file's
// container library) drawn by graphic objects of 80 × 60 through the drawing context and
// the picture renderer, shrunk to fit, onto a cairo image surface.
//
// The peer decodes the same bytes directly, PNG through libpng's simplified reader and
// JPEG through libjpeg-turbo from memory, and paints each decoded picture scaled into the
// same frame with cairo.

#include "bench/usermodel_bench_fixture.h"

#include <cairo.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

constexpr int kPictures = 100;
constexpr int kPictureW = 160, kPictureH = 120;
constexpr int kFrameW = 80, kFrameH = 60;
constexpr int kWidth = 10 * kFrameW, kHeight = 10 * kFrameH;

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "shell_list_bench: %s\n", why);
    std::abort();
}

// A thumbnail of gradients and stripes that differs from picture to picture.
cairo_surface_t* MakeThumbnail(int n) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureW, kPictureH);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, kPictureW, kPictureH);
    cairo_pattern_add_color_stop_rgb(g, 0, (n % 7) / 7.0, 0.3, 0.8);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.9, (n % 5) / 5.0, 0.2);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgb(cr, 1, 1, 1);
    for (int i = 0; i < 8; ++i) cairo_rectangle(cr, i * 20 + n % 10, 10 + i * 12, 8, 30);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

std::vector<uint8_t> EncodePng(cairo_surface_t* s) {
    std::vector<uint8_t> out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
            bytes->insert(bytes->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    return out;
}

std::vector<uint8_t> EncodeJpeg(cairo_surface_t* s) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kPictureW;
    cinfo.image_height = kPictureH;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(data + size_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

struct Picture {
    bool png;
    std::vector<uint8_t> bytes;
    CoordRect frame;
};

struct Fixture : UMBench::Workspace {
    QXWindowModel* window = nullptr;
    std::vector<Picture> pictures;

    Fixture() : Workspace("qxshelllistbenchXXXXXX", 64 * 1024) {
        DBLibrary::InstallContainerLibrary();
        for (int i = 0; i < kPictures; ++i) {
            cairo_surface_t* thumbnail = MakeThumbnail(i);
            const float x = float((i % 10) * kFrameW), y = float((i / 10) * kFrameH);
            const bool png = i % 2 == 0;
            pictures.push_back({png, png ? EncodePng(thumbnail) : EncodeJpeg(thumbnail),
                                CoordRect(x, y, x + kFrameW, y + kFrameH)});
            cairo_surface_destroy(thumbnail);
        }
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            LayoutPart body(LayoutPart::kBody, Coord(float(kHeight)));
            // No background: the peer paints only the pictures.
            body.mDef.mFill = FillStyle{kPatternNone, 0, kColorWhite};
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            for (const Picture& p : pictures) {
                LayoutObject object(LayoutObject::kGraphic);
                object.mBoundsRect = p.frame;
                object.SetPictFormat(0x1 | 0x4);  // shrink, keeping proportions
                DrawStyle none;
                none.linePat = kPatternNone, none.lineWidth = 0, none.fillPat = kPatternNone;
                object.SetDrawStyle(none);
                const short index = list.GetList()->Add(object, nullptr);
                if (index < 0) Fail("a picture could not be added");
                DBData value;
                DBBinaryData* container = value.GetBinaryData(true);
                const uint8_t size[4] = {uint8_t(kPictureW >> 8), uint8_t(kPictureW), uint8_t(kPictureH >> 8),
                                         uint8_t(kPictureH)};
                if (container->Add(QuadChar::kType_SIZE, 4, size) != 0 ||
                    container->Add(p.png ? QuadChar::kType_PNG : QuadChar::kType_JPEG, p.bytes.size(), p.bytes.data()) != 0)
                    Fail("a container could not be made");
                if (list.GetList()->GetObjPtr(index)->SaveData(list, value) != 0) Fail("a picture could not be stored");
            }
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        session->AddWindow(*window);
        LayoutPartListIter parts = window->GetLayout().GetPartList();
        if (!parts.GetList() || parts.GetList()->GetPartCount() != 1) Fail("the window's layout has no body");
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

struct Surface {
    Surface() : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)), cr(cairo_create(surface)) {}
    ~Surface() {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) Fail(cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // A pixel at the centre of each frame, so that both sides are seen to paint.
    void CheckPainted() {
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int i = 0; i < kPictures; ++i) {
            const int x = (i % 10) * kFrameW + kFrameW / 2, y = (i / 10) * kFrameH + kFrameH / 2;
            if ((reinterpret_cast<const uint32_t*>(data + size_t(y) * stride)[x] >> 24) != 0xFF) Fail("a picture was not drawn");
        }
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_ContainerPicturesThroughTheRenderers(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    DBRecordCursor cursor;
    for (auto _ : state) {
        cairo_set_operator(s.cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(s.cr);
        cairo_set_operator(s.cr, CAIRO_OPERATOR_OVER);
        DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, cursor, s.cr,
                            CoordRect(0, 0, kWidth, kHeight));
        context.DrawFormView();
        cairo_surface_flush(s.surface);
    }
    s.CheckPainted();
    state.SetItemsProcessed(state.iterations() * kPictures);
}

cairo_surface_t* DecodePng(const std::vector<uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) Fail("libpng refused a picture");
    image.format = PNG_FORMAT_BGRA;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image.width), int(image.height));
    cairo_surface_flush(s);
    if (!png_image_finish_read(&image, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s),
                               nullptr))
        Fail("libpng could not decode a picture");
    cairo_surface_mark_dirty(s);
    return s;
}

cairo_surface_t* DecodeJpeg(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(cinfo.output_width), int(cinfo.output_height));
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = data + size_t(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    cairo_surface_mark_dirty(s);
    return s;
}

void BM_ContainerPicturesDecodedAndPaintedDirectly(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    for (auto _ : state) {
        cairo_set_operator(s.cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(s.cr);
        cairo_set_operator(s.cr, CAIRO_OPERATOR_OVER);
        for (const Picture& p : f.pictures) {
            cairo_surface_t* image = p.png ? DecodePng(p.bytes) : DecodeJpeg(p.bytes);
            // Shrunk keeping proportions into the frame, as the object's format asks.
            const double scale = std::min(double(kFrameW) / kPictureW, double(kFrameH) / kPictureH);
            cairo_save(s.cr);
            cairo_translate(s.cr, p.frame.Left().mValue, p.frame.Top().mValue);
            cairo_scale(s.cr, scale, scale);
            cairo_set_source_surface(s.cr, image, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(s.cr), CAIRO_FILTER_GOOD);
            cairo_paint(s.cr);
            cairo_restore(s.cr);
            cairo_surface_destroy(image);
        }
        cairo_surface_flush(s.surface);
    }
    s.CheckPainted();
    state.SetItemsProcessed(state.iterations() * kPictures);
}

BENCHMARK(BM_ContainerPicturesThroughTheRenderers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerPicturesDecodedAndPaintedDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
