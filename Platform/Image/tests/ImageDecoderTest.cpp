// The container picture decoders against pictures written by Python's imaging library.
#include "Platform/Image/ImageDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Image/tests/PictureFixtures.h"

namespace Quarn::Platform::Image {
namespace {

using namespace PictureFixtures;

// One format under test. name goes to MakePicture, so it must be the imaging library's own name
// for the format.
struct Case {
    const char* name;
    Format format;
    int tolerance;  // per channel: JPEG is lossy
    // Side of each corner mark in pixels. JPEG gets 8, the side of one of its blocks, so that a
    // mark's centre keeps its colour through the compression.
    int mark;
};
const Case kCases[] = {
    {"PNG", Format::kPNG, 0, 1},   {"GIF", Format::kGIF, 0, 1}, {"TIFF", Format::kTIFF, 0, 1},
    {"BMP", Format::kBMP, 0, 1},   {"JPEG", Format::kJPEG, 24, 8},
};

// The straight colour at x, y of an opaque pixel, red in the high byte as written.
uint32_t ColourAt(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + size_t(y) * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

// Compares channel by channel, since a difference of the whole words would weigh red far above
// blue. With tolerance 24, 0xFF0000 and 0xE80000 are near: their reds differ by 23.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Four different marks on a picture that is not square show up flipped rows, mirrored columns,
// swapped sides and exchanged channels alike.
TEST(ImageDecoder, EveryFormatPutsEachCornerMarkInItsCorner) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Samples are taken at the middle of a mark: for m = 8, in is 4 and the right-hand marks,
        // columns 32 to 39, are read at 40 − 1 − 4 = 35. For m = 1 it is the corner pixel itself.
        const int w = 40, h = 24, m = c.mark, in = m / 2;
        const std::vector<uint8_t> bytes = MakePicture(c.name, w, h, m);
        // Empty bytes mean that the Python writer failed, not the decoder.
        ASSERT_FALSE(bytes.empty());
        PixelSize size;
        ASSERT_TRUE(ReadPixelSize(c.format, bytes.data(), bytes.size(), size));
        EXPECT_EQ(size.width, uint32_t(w));
        EXPECT_EQ(size.height, uint32_t(h));
        cairo_surface_t* s = Decode(c.format, bytes.data(), bytes.size(), kMaxPixels);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(s), w);
        EXPECT_EQ(cairo_image_surface_get_height(s), h);
        EXPECT_PRED3(Near, ColourAt(s, in, in), kRed, c.tolerance);
        EXPECT_PRED3(Near, ColourAt(s, w - 1 - in, in), kGreen, c.tolerance);
        EXPECT_PRED3(Near, ColourAt(s, in, h - 1 - in), kBlue, c.tolerance);
        EXPECT_PRED3(Near, ColourAt(s, w - 1 - in, h - 1 - in), kWhite, c.tolerance);
        EXPECT_PRED3(Near, ColourAt(s, w / 2, h / 2), kGrey, c.tolerance);
        cairo_surface_destroy(s);
    }
}

TEST(ImageDecoder, TruncatedOrForeignBytesDecodeToNothing) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = MakePicture(c.name, 64, 64, 1);
        ASSERT_FALSE(bytes.empty());
        // Nothing, part of a signature, and a third of the file. Only the first two, both under 8
        // bytes, must give null; the last may go either way.
        for (size_t keep : {size_t(0), size_t(5), bytes.size() / 3}) {
            cairo_surface_t* s = Decode(c.format, bytes.data(), keep, kMaxPixels);
            // A truncated GIF or JPEG may still yield its top rows; it must never be read past its end.
            if (s) cairo_surface_destroy(s);
            if (keep < 8) {
                EXPECT_EQ(s, nullptr);
            }
        }
        // Another format's bytes are refused by this format's reader.
        const std::vector<uint8_t> other = MakePicture(c.format == Format::kPNG ? "GIF" : "PNG", 8, 8);
        PixelSize size;
        // PNG's reader is handed a GIF, the other formats' readers a PNG.
        EXPECT_FALSE(ReadPixelSize(c.format, other.data(), other.size(), size));
        EXPECT_EQ(Decode(c.format, other.data(), other.size(), kMaxPixels), nullptr);
    }
}

// The largest buffer reported since the last reset. The hook is a plain function pointer without a
// context argument, so its result has to live in a global; each check sets it to 0 first.
uint64_t gLargest = 0;
void Record(uint64_t bytes) { gLargest = std::max(gLargest, bytes); }

TEST(ImageDecoder, PicturesOverTheLimitAreRefusedBeforeAnyPixelBuffer) {
    SetAllocationHook(Record);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = MakePicture(c.name, 100, 50, c.mark);
        gLargest = 0;
        // The picture has 5,000 pixels: a limit of 4,999 refuses it with no buffer reported, and
        // the limit of exactly 5,000 below lets it through.
        EXPECT_EQ(Decode(c.format, bytes.data(), bytes.size(), 100 * 50 - 1), nullptr);
        EXPECT_EQ(gLargest, 0u);
        cairo_surface_t* s = Decode(c.format, bytes.data(), bytes.size(), 100 * 50);
        EXPECT_NE(s, nullptr);
        // 20,000 bytes is the ARGB32 picture itself, so no decoder may report a larger working
        // buffer on the way.
        EXPECT_EQ(gLargest, uint64_t(100 * 50 * 4));
        if (s) cairo_surface_destroy(s);
    }
    // The hook outlives the test unless it is taken out again.
    SetAllocationHook(nullptr);
}

TEST(ImageDecoder, HeadersDeclaringHugeSidesAreNeverDecoded) {
    // A PNG whose header says 30,000 × 30,000 (its checksum made right by zlib), a BMP
    // whose header says 40,000 wide: sizes are read, nothing is allocated.
    const std::vector<uint8_t> png = MakePicture(
        "PNG", 4, 4, 1, "",
        "import io, struct, zlib\n"
        "buf = io.BytesIO(); im.save(buf, 'PNG'); b = bytearray(buf.getvalue())\n"
        "b[16:24] = struct.pack('>II', 30000, 30000)\n"
        "b[29:33] = struct.pack('>I', zlib.crc32(bytes(b[12:29])))\n"
        "open(sys.argv[1], 'wb').write(b); sys.exit(0)\n");
    // In both scripts the extra Python writes the patched file and exits with 0, so MakePicture's
    // own save is never reached. Bytes 18 to 21 of a BMP hold its width.
    const std::vector<uint8_t> bmp = MakePicture(
        "BMP", 4, 4, 1, "",
        "import io, struct\n"
        "buf = io.BytesIO(); im.save(buf, 'BMP'); b = bytearray(buf.getvalue())\n"
        "b[18:22] = struct.pack('<i', 40000)\n"
        "open(sys.argv[1], 'wb').write(b); sys.exit(0)\n");
    SetAllocationHook(Record);
    gLargest = 0;
    PixelSize size;
    ASSERT_TRUE(ReadPixelSize(Format::kPNG, png.data(), png.size(), size));
    EXPECT_EQ(size.width, 30000u);
    // The caller's limit is as high as it goes, so only the built-in ones can refuse. Both sides
    // are under kMaxSide, but 900,000,000 pixels are more than kMaxPixels, 67,108,864.
    EXPECT_EQ(Decode(Format::kPNG, png.data(), png.size(), ~uint64_t(0)), nullptr);
    ASSERT_TRUE(ReadPixelSize(Format::kBMP, bmp.data(), bmp.size(), size));
    EXPECT_EQ(size.width, 40000u);
    // Here the pixel count, 40,000 × 4 = 160,000, would pass; it is the width over kMaxSide that
    // refuses the picture.
    EXPECT_EQ(Decode(Format::kBMP, bmp.data(), bmp.size(), ~uint64_t(0)), nullptr);
    EXPECT_EQ(gLargest, 0u);
    SetAllocationHook(nullptr);
}

TEST(ImageDecoder, TiffOrientationAndPngAlphaComeOutAsCairoExpects) {
    // Orientation 3: the stored rows are turned half round, so the red mark shows bottom right.
    const std::vector<uint8_t> tiff = MakePicture("TIFF", 10, 6, 1, "tiffinfo={274: 3}");
    cairo_surface_t* s = Decode(Format::kTIFF, tiff.data(), tiff.size(), kMaxPixels);
    ASSERT_NE(s, nullptr);
    // The half turn exchanges opposite corners of the 10 × 6 picture: red from (0, 0) to (9, 5),
    // white the other way.
    EXPECT_EQ(ColourAt(s, 9, 5), kRed);
    EXPECT_EQ(ColourAt(s, 0, 0), kWhite);
    cairo_surface_destroy(s);
    // Half-transparent red is stored premultiplied.
    const std::vector<uint8_t> png = MakePicture("PNG", 4, 4, 1, "", "im.putpixel((1, 1), (255, 0, 0, 128))");
    s = Decode(Format::kPNG, png.data(), png.size(), kMaxPixels);
    ASSERT_NE(s, nullptr);
    cairo_surface_flush(s);
    // One stride past the start is row 1, and index 1 its second pixel: the (1, 1) that the script
    // painted.
    const uint32_t p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                         cairo_image_surface_get_stride(s))[1];
    // Alpha 128 is 0x80, and red is 255 × 128 / 255 = 128, also 0x80.
    EXPECT_EQ(p, 0x80800000u);
    cairo_surface_destroy(s);
}

}  // namespace
}  // namespace Quarn::Platform::Image
