/*
 * Turns cairo image surfaces into JPEG or PNG bytes through libjpeg and libpng, and redraws a
 * surface at another size or orientation. The three entry points first ask Readable, which admits
 * only non-empty ARGB32 and RGB24 image surfaces, so the pixel code can count on 32-bit words. The
 * encoders flush the surface before touching its memory, and Row turns cairo's premultiplied words
 * into plain bytes where the library cannot take them as they lie. Encoded bytes land in the
 * caller's string, which is emptied first and stays empty on failure; Redraw returns a new surface
 * that the caller destroys.
 */
#include "Platform/Image/ImageEncoder.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Platform/Image/ImageDecoder.h"

namespace Quarn::Platform::Image {

namespace {

// mgr must stay the first member: JpegErrorExit casts the jpeg_error_mgr pointer in cinfo->err
// back to the whole JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, so this jumps back to the setjmp in EncodeJPEG; the
// value 1 makes that branch run.
void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegSilent(j_common_ptr, int) {}

bool Readable(cairo_surface_t* surface) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    // Formats with other pixel sizes, such as A8 with one byte each, would be misread as 32-bit
    // words.
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    return (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24) && cairo_image_surface_get_width(surface) > 0 &&
           cairo_image_surface_get_height(surface) > 0;
}

// One row of the surface as straight RGB(A) bytes; with alpha false, composited on white.
void Row(const unsigned char* source, int width, bool hasAlpha, bool keepAlpha, unsigned char* out) {
    const auto* pixels = reinterpret_cast<const uint32_t*>(source);
    for (int x = 0; x < width; ++x) {
        const uint32_t p = pixels[x];
        // The top byte of an RGB24 pixel is undefined in cairo, so it is replaced by 255 rather
        // than read.
        unsigned a = hasAlpha ? (p >> 24) & 0xFF : 255;
        unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (keepAlpha) {
            if (a != 0 && a != 255) {
                // Undoes the premultiplication; a / 2 rounds to nearest. Alpha 128 with stored red
                // 128 gives (32640 + 64) / 128 = 255. The min catches a colour stored larger than
                // its alpha, which would not fit a byte.
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            } else if (a == 0) {
                // Alpha 0 leaves no colour to recover and would divide by zero above.
                r = g = b = 0;
            }
            *out++ = uint8_t(r), *out++ = uint8_t(g), *out++ = uint8_t(b), *out++ = uint8_t(a);
        } else {
            // Premultiplied over white: c + (255 − a).
            *out++ = uint8_t(std::min(255u, r + 255 - a));
            *out++ = uint8_t(std::min(255u, g + 255 - a));
            *out++ = uint8_t(std::min(255u, b + 255 - a));
        }
    }
}

// Whether every pixel of the surface is opaque (an RGB24 surface's always are).
// Kept out of EncodeJPEG, whose setjmp would otherwise hold its locals.
[[gnu::noinline]] bool Opaque(const unsigned char* data, int width, int height, int stride, bool hasAlpha) {
    if (!hasAlpha) return true;
    for (int y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        // ANDing a row together keeps 0xFF on top only if each alpha in it is 255; one pixel of
        // alpha 0x80 leaves 0x80000000. Starting from this mask drops the colour bits. The scan
        // ends at the first row with transparency.
        uint32_t all = 0xFF000000u;
        for (int x = 0; x < width; ++x) all &= pixels[x];
        if (all != 0xFF000000u) return false;
    }
    return true;
}

}  // namespace

bool EncodeJPEG(cairo_surface_t* surface, int quality, std::string& out) {
    out.clear();
    if (!Readable(surface)) return false;
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    // An opaque picture's pixels go to the encoder as they lie; others are put over white
    // a row at a time first.
    const bool opaque = Opaque(data, width, height, stride, alpha);
    // Built before setjmp, so a longjmp skips no constructor or destructor and the row is released
    // on either return.
    std::vector<unsigned char> row(opaque ? 0 : size_t(width) * 3);
    JpegError error{};
    jpeg_compress_struct cinfo{};
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpegErrorExit;
    error.mgr.emit_message = JpegSilent;
    // An error in one of the libjpeg calls below lands here. cinfo was zeroed above, so destroying
    // it works even when creation itself failed.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        out.clear();
        return false;
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows the output with malloc, but the caller owns it: both exits must
    // free it.
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    // A pixel is a native-endian word of alpha, red, green, blue.
    cinfo.input_components = opaque ? 4 : 3;
    // On a little-endian machine the word 0xAARRGGBB lies in memory as blue, green, red, alpha,
    // hence BGRX; the X byte is skipped, so RGB24's undefined byte does no harm.
    cinfo.in_color_space = !opaque ? JCS_RGB : std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    // Reads in_color_space, so it comes after that is set, and before the quality, whose tables it
    // would otherwise reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, so the loop keeps no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned char* line = data + size_t(cinfo.next_scanline) * size_t(stride);
        // Half-transparent red, 0x80800000, becomes (128 + 127, 0 + 127, 0 + 127) = (255, 127,
        // 127).
        if (!opaque) Row(line, width, alpha, false, row.data());
        // The encoder only reads its rows.
        JSAMPROW rows[1] = {opaque ? const_cast<unsigned char*>(line) : row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and length are final only after jpeg_finish_compress, and must be copied before the
    // free.
    out.assign(reinterpret_cast<const char*>(buffer), length);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return !out.empty();
}

bool EncodePNG(cairo_surface_t* surface, std::string& out) {
    out.clear();
    if (!Readable(surface)) return false;
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    // libpng's simplified writer takes the whole picture at once; the size_t casts keep the
    // product from overflowing int.
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        Row(data + size_t(y) * size_t(stride), width, alpha, true, pixels.data() + size_t(y) * size_t(width) * 4);
    // The first call, with no memory given, only finds the size; the second writes. Row stride 0
    // means tightly packed rows.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) || size == 0) {
        png_image_free(&image);
        return false;
    }
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        out.clear();
        return false;
    }
    out.resize(size);
    return true;
}

cairo_surface_t* Redraw(cairo_surface_t* picture, Orientation orientation, int width, int height) {
    if (!Readable(picture) || width < 1 || height < 1 || uint32_t(width) > kMaxSide || uint32_t(height) > kMaxSide ||
        uint64_t(width) * uint64_t(height) > kMaxPixels)
        return nullptr;
    cairo_surface_t* result = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // cairo reports failure through an error surface, not null.
    if (cairo_surface_status(result) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(result);
        return nullptr;
    }
    const double pw = cairo_image_surface_get_width(picture), ph = cairo_image_surface_get_height(picture);
    const double w = width, h = height;
    cairo_t* cr = cairo_create(result);
    // The picture's own frame: (0, 0, w, h), or (0, 0, h, w) when it lies on its side.
    double fw = w, fh = h;
    switch (orientation) {
        case Orientation::kUp: break;
        case Orientation::kDown:
            // A half turn about the origin puts the picture at negative coordinates; the shift
            // brings it back, with its top left corner at (w, h).
            cairo_translate(cr, w, h);
            cairo_rotate(cr, M_PI);
            break;
        case Orientation::kLeft:
            // Its pixels stand up once turned a quarter counterclockwise.
            cairo_translate(cr, 0, h);
            // A point (x, y) of the frame lands at (y, h − x): the top left corner goes to the
            // bottom left.
            cairo_rotate(cr, -M_PI / 2);
            fw = h, fh = w;
            break;
        case Orientation::kRight:
            // ... and a quarter clockwise.
            cairo_translate(cr, w, 0);
            // A point (x, y) of the frame lands at (w − y, x): the top left corner goes to the top
            // right.
            cairo_rotate(cr, M_PI / 2);
            fw = h, fh = w;
            break;
    }
    // Added last, so it acts first on the picture's coordinates. A 40 × 24 picture turned into 24
    // × 40 has fw = 40 and fh = 24, hence scale 1.
    cairo_scale(cr, fw / pw, fh / ph);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Repeats the edge pixels outward, so the filter does not mix transparency into the borders.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // The new surface is empty and the picture covers it whole: copied, not blended.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, 0, 0, pw, ph);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(result);
    return result;
}

}  // namespace Quarn::Platform::Image
