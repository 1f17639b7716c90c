/*
 * Turns PNG, JPEG, GIF, TIFF and BMP bytes into premultiplied ARGB32 cairo surfaces, or reads just
 * their size. ReadPixelSize and Decode both go through Run, which picks the decoder; a non-null
 * sizeOnly makes a decoder store the size and return null before it allocates pixels. A full
 * decode checks the size with Allowed, gets its surface from NewSurface and returns null on
 * failure. Reader is the read position shared with the PNG, GIF and TIFF callbacks, and gHook is
 * the one piece of state that outlives a call.
 */
#include "Platform/Image/ImageDecoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Quarn::Platform::Image {

namespace {

std::atomic<AllocationHook> gHook{nullptr};

// The sides arrive as 64-bit values, so the product of two 32-bit sizes cannot wrap: 65536 × 65536
// would be 0 in 32 bits. A maxPixels of 0 refuses every picture.
bool Allowed(uint64_t w, uint64_t h, uint64_t maxPixels) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels && w * h <= maxPixels;
}

// A cleared ARGB32 surface of w × h, or null.
cairo_surface_t* NewSurface(uint32_t w, uint32_t h) {
    // The hook hears of the bytes before they are allocated. It is loaded once, so a concurrent
    // SetAllocationHook cannot turn it null between the test and the call.
    if (AllocationHook hook = gHook.load()) hook(uint64_t(w) * h * 4);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    // On failure cairo returns a surface in an error state rather than null; it is turned into
    // null here for the decoders to test.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    return s;
}

// Rounds to the nearest value: a colour of 255 at alpha 128 gives (32640 + 127) / 255 = 128.
uint8_t Premultiply(uint8_t c, uint8_t a) { return uint8_t((unsigned(c) * a + 127) / 255); }

// Rows of B, G, R, A bytes (cairo's ARGB32 in memory on a little-endian machine) with
// straight alpha, premultiplied in place.
void PremultiplyRows(cairo_surface_t* s) {
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    for (int y = 0; y < h; ++y) {
        unsigned char* p = data + size_t(y) * stride;
        for (int x = 0; x < w; ++x, p += 4) {
            const uint8_t a = p[3];
            // Opaque pixels would come out unchanged.
            if (a == 255) continue;
            p[0] = Premultiply(p[0], a), p[1] = Premultiply(p[1], a), p[2] = Premultiply(p[2], a);
        }
    }
}

// Takes straight colours and builds the pixel as a native 32-bit value with alpha on top, which is
// cairo's ARGB32 on either byte order.
uint32_t PackPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t(a) << 24 | uint32_t(Premultiply(r, a)) << 16 | uint32_t(Premultiply(g, a)) << 8 | Premultiply(b, a);
}

// A borrowed byte range with a read position. The callbacks keep pos at or below size, so size -
// pos never wraps.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// ---- PNG ----

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // Comparing with the remainder avoids an overflowing pos + n. libpng expects exactly n bytes,
    // so a short read is an error, and png_error does not return.
    if (n > r->size - r->pos) png_error(png, "truncated");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}
// libpng's error handler must not return. The jump lands in DecodePng's setjmp branch, and the
// message is dropped.
[[noreturn]] void PngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Decodes, or with sizeOnly reads the header into it and returns null.
cairo_surface_t* DecodePng(const uint8_t* data, size_t size, uint64_t maxPixels, PixelSize* sizeOnly) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    Reader reader{data, size};
    // Both are changed after setjmp, so without volatile their values would be indeterminate in
    // the branch that frees them.
    cairo_surface_t* volatile surface = nullptr;
    png_bytep* volatile rows = nullptr;
    // The one cleanup path for every png_error below, whether raised by libpng or by this
    // function. Null rows and a null surface are allowed, as the error may come before either
    // exists.
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        if (surface) cairo_surface_destroy(surface);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, &reader, PngRead);
    // The limits must be set before png_read_info, which already parses the header and the chunks
    // ahead of the pixels. The second one caps a single chunk at 8 MiB.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (sizeOnly) {
        *sizeOnly = PixelSize{w, h};
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    if (!Allowed(w, h, maxPixels)) png_error(png, "too large");
    // Only pictures with transparency need their colours premultiplied.
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    // These steps bring every PNG kind to 8-bit B, G, R, A: palettes and low-depth greys are
    // expanded, tRNS becomes alpha, 16-bit samples are cut to 8, and pictures without alpha get
    // 0xFF. A 1-bit grey picture 10 pixels wide thus yields rows of 40 bytes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // libpng writes whole rows straight into the surface, so any other row length would not fit
    // the pixels there.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "layout");
    surface = NewSurface(w, h);
    if (!surface) png_error(png, "memory");
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    if (!rows) png_error(png, "memory");
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The row pointers follow cairo's stride, so no second pixel buffer is needed.
    for (uint32_t y = 0; y < h; ++y) rows[y] = pixels + size_t(y) * stride;
    png_read_image(png, rows);
    std::free(rows);
    // Cleared after the free, so the cleanup branch could not free it twice.
    rows = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    if (alpha) PremultiplyRows(surface);
    // cairo must be told that its pixels were changed behind its back.
    cairo_surface_mark_dirty(surface);
    return surface;
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: JpegErrorExit casts libjpeg's pointer to mgr back to the whole
    // JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// Serves as libjpeg's error_exit and is also called directly by DecodeJpeg for its own failures;
// both end in the setjmp branch there.
[[noreturn]] void JpegErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void JpegMessage(j_common_ptr) {}

cairo_surface_t* DecodeJpeg(const uint8_t* data, size_t size, uint64_t maxPixels, PixelSize* sizeOnly) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) return nullptr;
    jpeg_decompress_struct cinfo;
    JpegError error;
    // jpeg_std_error fills in all handlers, so the two replacements have to follow it. The manager
    // is in place before jpeg_create_decompress, which can itself report an error.
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpegErrorExit;
    error.mgr.output_message = JpegMessage;
    cairo_surface_t* volatile surface = nullptr;
    unsigned char* volatile line = nullptr;
    if (setjmp(error.jump)) {
        std::free(line);
        if (surface) cairo_surface_destroy(surface);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    // Read straight from the caller's bytes: the stream is not copied.
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    const uint32_t w = cinfo.image_width, h = cinfo.image_height;
    if (sizeOnly) {
        *sizeOnly = PixelSize{w, h};
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    if (!Allowed(w, h, maxPixels)) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so those two kinds are converted by hand
    // below. Other pictures are written directly as B, G, R and an opaque alpha byte.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    // The decoder's own work memory (coefficients of progressive pictures) stays within
    // a few times the picture.
    cinfo.mem->max_memory_to_use = long(uint64_t(w) * h * 16 + (8u << 20));
    // The output colour space and memory limit have to be set by now, since this call fixes the
    // output layout and allocates the work buffers.
    jpeg_start_decompress(&cinfo);
    // The rows below are written as w pixels of 4 bytes, so a decoder output of any other shape is
    // refused before the surface exists.
    if (cinfo.output_width != w || cinfo.output_height != h || cinfo.output_components != 4)
        JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    surface = NewSurface(w, h);
    if (!surface) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (cmyk) {
        // CMYK rows are decoded into this buffer first and then converted into the surface.
        line = static_cast<unsigned char*>(std::malloc(size_t(w) * 4));
        if (!line) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    // Adobe's CMYK pictures store the inks inverted.
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < h) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        unsigned char* row = pixels + size_t(cinfo.output_scanline) * stride;
        JSAMPROW target = cmyk ? line : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) JpegErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
        if (cmyk) {
            auto* out = reinterpret_cast<uint32_t*>(row);
            for (uint32_t x = 0; x < w; ++x) {
                unsigned c = line[4 * x], m = line[4 * x + 1], y = line[4 * x + 2], k = line[4 * x + 3];
                // After this, 255 means no ink in either storage form, so each product below is a
                // light value. Plain inks 0, 255, 255, 0 become 255, 0, 0, 255 and give red 255,
                // green 0, blue 0.
                if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
                out[x] = PackPixel(uint8_t(c * k / 255), uint8_t(m * k / 255), uint8_t(y * k / 255), 255);
            }
        }
    }
    std::free(line);
    // jpeg_finish_decompress can still fail and jump to the cleanup branch, which would free the
    // buffer a second time if it were not cleared.
    line = nullptr;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    cairo_surface_mark_dirty(surface);
    return surface;
}

// ---- GIF ----

int GifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    if (n < 0) return 0;
    // At the end of the data fewer bytes than asked are returned, and giflib takes the short count
    // as a failed read.
    const size_t count = std::min(size_t(n), r->size - r->pos);
    std::memcpy(out, r->data + r->pos, count);
    r->pos += count;
    return int(count);
}

// Closes the GIF on each of DecodeGif's many returns. It is declared after the Reader there, so
// the handle goes first and its UserData stays valid until then.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

cairo_surface_t* DecodeGif(const uint8_t* data, size_t size, uint64_t maxPixels, PixelSize* sizeOnly) {
    if (size < 6 || std::memcmp(data, "GIF8", 4) != 0) return nullptr;
    Reader reader{data, size};
    int error = 0;
    GifCloser closer{DGifOpen(&reader, GifRead, &error)};
    GifFileType* gif = closer.gif;
    if (!gif) return nullptr;
    // No pixel index is negative, so -1 means that no colour is transparent.
    int transparent = -1;
    // Walks the records up to the first picture and returns from inside the loop: later frames of
    // an animation are not read.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return nullptr;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return nullptr;
            // ext[0] is the block's length, bit 0 of ext[1] says whether a transparent colour is
            // given, and ext[4] is its index. The length is checked before index 4 is read.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
            // The remaining sub-blocks have to be read out before the next record type can be
            // asked for.
            while (ext)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return nullptr;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return nullptr;  // the end before any picture
        if (DGifGetImageDesc(gif) == GIF_ERROR) return nullptr;
        const GifImageDesc& desc = gif->Image;
        // Non-negative offsets keep the row and column computed below from falling before the
        // surface.
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return nullptr;
        // A screen of no size is the first frame's.
        const uint32_t w = gif->SWidth > 0 ? uint32_t(gif->SWidth) : uint32_t(desc.Width);
        const uint32_t h = gif->SHeight > 0 ? uint32_t(gif->SHeight) : uint32_t(desc.Height);
        // The size reported is the whole screen's, which a frame may cover only in part.
        if (sizeOnly) {
            *sizeOnly = PixelSize{w, h};
            return nullptr;
        }
        // The frame can be larger than the screen, so its own sides are bounded as well: the line
        // buffer is as wide as the frame.
        if (!Allowed(w, h, maxPixels) || uint32_t(desc.Width) > kMaxSide || uint32_t(desc.Height) > kMaxSide)
            return nullptr;
        // A frame's own colour table takes precedence over the screen's.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || !map->Colors || map->ColorCount <= 0) return nullptr;
        cairo_surface_t* surface = NewSurface(w, h);
        if (!surface) return nullptr;
        unsigned char* pixels = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::vector<GifPixelType> line(size_t(desc.Width));
        // Interlaced pictures come in four passes of rows.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
            // An interlaced frame of 10 rows arrives as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7,
            // 9.
            for (int y = start; y < desc.Height; y += step) {
                // Each row is decoded even if it lies below the screen, because the compressed
                // data can only be read in sequence; the row test therefore comes after it.
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
                    cairo_surface_destroy(surface);
                    return nullptr;
                }
                const int64_t row = int64_t(desc.Top) + y;
                if (row >= int64_t(h)) continue;
                auto* out = reinterpret_cast<uint32_t*>(pixels + size_t(row) * stride);
                for (int x = 0; x < desc.Width; ++x) {
                    const int64_t col = int64_t(desc.Left) + x;
                    const int index = line[size_t(x)];
                    // Pixels beyond the screen's right edge, transparent ones and indices outside
                    // the colour table are skipped, so the cleared surface shows through there.
                    if (col >= int64_t(w) || index == transparent || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    out[col] = PackPixel(c.Red, c.Green, c.Blue, 255);
                }
            }
        }
        cairo_surface_mark_dirty(surface);
        return surface;
    }
}

// ---- TIFF ----

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t n) {
    auto* r = static_cast<Reader*>(handle);
    if (n < 0) return 0;
    // A read at the end gives a short count, which libtiff judges for itself.
    const size_t count = std::min(size_t(n), r->size - r->pos);
    std::memcpy(out, r->data + r->pos, count);
    r->pos += count;
    return tmsize_t(count);
}
// The picture is opened for reading, so nothing is ever written.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* r = static_cast<Reader*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = r->pos;
    else if (whence == SEEK_END) base = r->size;
    // A sum that wraps past 64 bits comes out below base and is refused. Seeking to the very end
    // is allowed but not beyond, which keeps pos within size for TiffRead.
    const uint64_t to = base + offset;
    if (to < base || to > r->size) return toff_t(-1);
    r->pos = size_t(to);
    return to;
}
// There is nothing to close: the bytes belong to the caller and the Reader to DecodeTiff.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<Reader*>(handle)->size; }
// Declines memory mapping, so libtiff goes through TiffRead and TiffSeek.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
// Returning 1 marks the message as handled, so it does not reach libtiff's global handlers.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

cairo_surface_t* DecodeTiff(const uint8_t* data, size_t size, uint64_t maxPixels, PixelSize* sizeOnly) {
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) return nullptr;
    Reader reader{data, size};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    // The handlers are passed as open options because reading the header during the open can
    // already report errors.
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
    // No single buffer of the library beyond what the largest allowed picture needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min(maxPixels, kMaxPixels) * 4 + (1u << 20)));
    // In the mode, "r" is for reading and "m" turns memory mapping off. "container" is just the
    // name libtiff uses in messages.
    TIFF* tif = TIFFClientOpenExt("container", "rm", &reader, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                  TiffMap, TiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return nullptr;
    uint32_t w = 0, h = 0;
    cairo_surface_t* surface = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1) {
        char message[1024];
        if (sizeOnly) {
            *sizeOnly = PixelSize{w, h};
        } else if (Allowed(w, h, maxPixels) && TIFFRGBAImageOK(tif, message)) {
            surface = NewSurface(w, h);
            if (surface) {
                // cairo's rows of a width are exactly 4 × width bytes, as the raster's.
                auto* raster = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
                // The surface doubles as libtiff's raster, which has no gaps between rows; hence
                // the stride test. The final 0 lets libtiff carry on past a decoding error in part
                // of the picture.
                if (cairo_image_surface_get_stride(surface) == int(w * 4) &&
                    TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_TOPLEFT, 0) == 1) {
                    // Red in the low byte, alpha associated: swap red and blue for cairo.
                    for (uint64_t i = 0, n = uint64_t(w) * h; i < n; ++i) {
                        const uint32_t p = raster[i];
                        // Alpha and green stay in place: 0xFF112233, with red 0x33 and blue 0x11,
                        // becomes 0xFF332211.
                        raster[i] = (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
                    }
                    cairo_surface_mark_dirty(surface);
                } else {
                    cairo_surface_destroy(surface);
                    surface = nullptr;
                }
            }
        }
    }
    TIFFClose(tif);
    return surface;
}

// ---- BMP ----

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Built byte by byte, so neither the alignment of p nor the machine's byte order matters: 0x18,
// 0x00 gives 24.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The size from the file and information headers, before the loader sees a byte.
bool BmpHeaderSize(const uint8_t* data, size_t size, PixelSize& result) {
    // 26 bytes are the 14-byte file header plus the smallest information header of 12, enough for
    // the fixed reads up to the sides.
    if (size < 26 || data[0] != 'B' || data[1] != 'M') return false;
    // Only the information header sizes of the format's versions: the loader would
    // otherwise buffer whatever size a header claims.
    const uint32_t info = Le32(data + 14);
    static constexpr uint32_t kInfoSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kInfoSizes), std::end(kInfoSizes), info) == std::end(kInfoSizes)) return false;
    // With the whole header present, the fixed offsets below stay in range: a 40-byte header needs
    // 54 bytes, and the last field read ends at byte 50.
    if (uint64_t(14) + info > size) return false;
    // The pixels start after the headers and within the bytes: the loader would also
    // buffer up to whatever offset a header claims.
    const uint32_t pixels = Le32(data + 10);
    // The sum cannot overflow, since info is at most 124 after the table check.
    if (pixels < 14 + info || pixels > size) return false;
    // The 12-byte header stores its sides as unsigned 16-bit values; the larger ones use signed
    // 32-bit values.
    if (info == 12) {
        result = PixelSize{Le16(data + 18), Le16(data + 20)};
    } else if (info >= 16 && size >= 26) {
        const int32_t w = int32_t(Le32(data + 18)), h = int32_t(Le32(data + 22));
        // A negative height marks rows stored from the top down, so -600 is reported as 600 below.
        // INT32_MIN is refused because it cannot be negated.
        if (w <= 0 || h == 0 || h == INT32_MIN) return false;
        // A colour table of more entries than the depth can index would be allocated whole.
        if (info >= 40) {
            const uint16_t depth = Le16(data + 28);
            const uint32_t colours = Le32(data + 46);
            if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return false;
            // A depth of 4 can index 16 colours, so 17 are refused. A count of 0 passes, as the
            // format uses it for the depth's default.
            if (colours > 256 || (depth <= 8 && colours > (1u << depth))) return false;
        }
        result = PixelSize{uint32_t(w), uint32_t(h < 0 ? -h : h)};
    } else {
        return false;
    }
    return result.width > 0 && result.height > 0;
}

// Carries the size from the header check into the loader's signal handler and the verdict back to
// DecodeBmp.
struct BmpCheck {
    PixelSize expected;
    bool mismatch = false;
};

void BmpSizePrepared(GdkPixbufLoader* loader, int w, int h, gpointer user) {
    auto* check = static_cast<BmpCheck*>(user);
    if (uint32_t(w) != check->expected.width || uint32_t(h) != check->expected.height) {
        // The flag makes DecodeBmp drop whatever the loader produces.
        check->mismatch = true;
        // Keeps the loader from allocating for a size the header check did not pass.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

cairo_surface_t* DecodeBmp(const uint8_t* data, size_t size, uint64_t maxPixels, PixelSize* sizeOnly) {
    PixelSize header;
    // Runs before the loader is created, so bytes that fail the header check never reach
    // gdk-pixbuf.
    if (!BmpHeaderSize(data, size, header)) return nullptr;
    if (sizeOnly) {
        *sizeOnly = header;
        return nullptr;
    }
    if (!Allowed(header.width, header.height, maxPixels)) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
    if (!loader) return nullptr;
    // Lives on the stack, which suffices because the loader is written, closed and released within
    // this function.
    BmpCheck check{header};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(BmpSizePrepared), &check);
    // Announces the loader's own pixel buffer; NewSurface reports the surface separately, so a
    // decoded BMP calls the hook twice.
    if (AllocationHook hook = gHook.load()) hook(uint64_t(header.width) * header.height * 4);
    bool ok = gdk_pixbuf_loader_write(loader, data, size, nullptr);
    // The loader has to be closed even after a failed write, so the call stands before ok in the
    // condition and is not short-circuited.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    // The pixbuf is borrowed from the loader, so its pixels are copied before the loader is
    // released at the end.
    GdkPixbuf* pixbuf = ok && !check.mismatch ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    cairo_surface_t* surface = nullptr;
    if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && uint32_t(gdk_pixbuf_get_width(pixbuf)) == header.width &&
        uint32_t(gdk_pixbuf_get_height(pixbuf)) == header.height) {
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        // Only RGB and RGBA layouts are accepted, which is what the copy loop reads; any other
        // leaves the surface null.
        if ((channels == 4 && alpha) || (channels == 3 && !alpha)) surface = NewSurface(header.width, header.height);
        if (surface) {
            const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
            const int inStride = gdk_pixbuf_get_rowstride(pixbuf);
            unsigned char* out = cairo_image_surface_get_data(surface);
            const int outStride = cairo_image_surface_get_stride(surface);
            for (uint32_t y = 0; y < header.height; ++y) {
                // Both buffers may pad their rows, so each row start is computed from its own
                // stride.
                const guchar* p = in + size_t(y) * inStride;
                auto* q = reinterpret_cast<uint32_t*>(out + size_t(y) * outStride);
                for (uint32_t x = 0; x < header.width; ++x, p += channels)
                    q[x] = PackPixel(p[0], p[1], p[2], alpha ? p[3] : 255);
            }
            cairo_surface_mark_dirty(surface);
        }
    }
    g_object_unref(loader);
    return surface;
}

// A null surface is the normal result when sizeOnly is set, so callers asking for a size must look
// at that instead. Null data or an unknown format leaves sizeOnly untouched.
cairo_surface_t* Run(Format format, const uint8_t* data, size_t size, uint64_t maxPixels, PixelSize* sizeOnly) {
    if (!data) return nullptr;
    switch (format) {
        case Format::kPNG: return DecodePng(data, size, maxPixels, sizeOnly);
        case Format::kJPEG: return DecodeJpeg(data, size, maxPixels, sizeOnly);
        case Format::kGIF: return DecodeGif(data, size, maxPixels, sizeOnly);
        case Format::kTIFF: return DecodeTiff(data, size, maxPixels, sizeOnly);
        case Format::kBMP: return DecodeBmp(data, size, maxPixels, sizeOnly);
    }
    return nullptr;
}

}  // namespace

bool ReadPixelSize(Format format, const uint8_t* data, size_t size, PixelSize& result) {
    PixelSize found;
    // The pixel limit of 0 does no harm: the decoders store the size and return before they test
    // it.
    Run(format, data, size, 0, &found);
    // Pictures with a zero side count as unreadable, and result keeps its old value then.
    if (found.width == 0 || found.height == 0) return false;
    result = found;
    return true;
}

// The caller owns the returned surface and releases it with cairo_surface_destroy.
cairo_surface_t* Decode(Format format, const uint8_t* data, size_t size, uint64_t maxPixels) {
    return Run(format, data, size, maxPixels, nullptr);
}

// Replaces the hook for all threads; null turns it off.
void SetAllocationHook(AllocationHook hook) { gHook.store(hook); }

}  // namespace Quarn::Platform::Image
