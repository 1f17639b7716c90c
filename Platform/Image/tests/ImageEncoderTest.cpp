// The encoders' output read by PIL: straight alpha in PNG, transparency over white in JPEG,
// and surfaces that are no readable picture refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Image/ImageEncoder.h"

namespace Quarn::Platform::Image {
namespace {

// Has Python open the bytes and print the format, the size and the pixel at (1, 1) converted to
// mode. If Python fails, the text comes back empty or short and the caller's comparison fails. The
// process id in the file name keeps test processes running side by side apart.
std::string Pil(const std::string& bytes, const char* mode) {
    const std::string path = std::filesystem::temp_directory_path() / ("qx-encoder-" + std::to_string(::getpid()) + ".bin");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    // The shell gets the script in single quotes, so the script itself may use only double ones.
    const std::string command = "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                "print(im.format, im.size, im.convert(sys.argv[2]).getpixel((1, 1)), end=\"\")' " +
                                path + " " + mode;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[512];
        // fread adds no terminator, so exactly n bytes are appended.
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return out;
}

// One surface goes through both encoders, since they treat alpha in opposite ways: PNG divides it
// out of the colour and keeps it, JPEG has no alpha and blends with white.
TEST(ImageEncoder, HalfTransparentRedIsStraightInPngAndOverWhiteInJpeg) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 3);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png, jpeg;
    ASSERT_TRUE(EncodePNG(s, png));
    ASSERT_TRUE(EncodeJPEG(s, 80, jpeg));
    EXPECT_EQ(Pil(png, "RGBA"), "PNG (4, 3) (255, 0, 0, 128)");
    // (255, 127, 127) give or take the JPEG's rounding.
    const std::string j = Pil(jpeg, "RGB");
    int r = 0, g = 0, b = 0;
    // The literal text in the pattern checks the format and the size too: with another of either,
    // fewer than three numbers are read.
    ASSERT_EQ(std::sscanf(j.c_str(), "JPEG (4, 3) (%d, %d, %d)", &r, &g, &b), 3) << j;
    // Red can only err downwards from 255, so one bound is enough.
    EXPECT_GE(r, 245);
    EXPECT_NEAR(g, 127, 8);
    EXPECT_NEAR(b, 127, 8);
    cairo_surface_destroy(s);
}

// The colours PIL reads at the centres of the four 16 × 16 quarters of a 32 × 32 picture.
std::string PilQuarters(const std::string& bytes) {
    // The name differs from the one in Pil, so the two helpers never share a file.
    const std::string path = std::filesystem::temp_directory_path() / ("qx-quarters-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string command = "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert(\"RGB\")\n"
                                "print(*[\"%d,%d,%d\" % im.getpixel(p) for p in "
                                "((8, 8), (24, 8), (8, 24), (24, 24))], end=\"\")' " + path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return out;
}

// An opaque picture, with alpha or without (whatever its unused byte holds), keeps its
// colours in the JPEG: red, green and blue in their places, not exchanged.
TEST(ImageEncoder, OpaquePicturesKeepTheirColoursInJpeg) {
    // In reading order of the quarters. The last colour, (40, 120, 200), has three unequal
    // channels, so any exchange of two of them shows.
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x2878C8};
    // The ARGB32 case is opaque through its alpha of 0xFF. The RGB24 cases put two different
    // values in the unused byte, neither of which may reach the picture.
    struct Case {
        cairo_format_t format;
        uint32_t top;  // the pixel's top byte
    } cases[] = {{CAIRO_FORMAT_ARGB32, 0xFF}, {CAIRO_FORMAT_RGB24, 0x00}, {CAIRO_FORMAT_RGB24, 0x5A}};
    for (const Case& c : cases) {
        cairo_surface_t* s = cairo_image_surface_create(c.format, 32, 32);
        // Writing to the pixels directly needs a flush before and cairo_surface_mark_dirty after,
        // so that cairo does not work from stale contents.
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        // (y / 16) * 2 + x / 16 picks the quarter: x = 20, y = 3 gives 1, green; x = 3, y = 20
        // gives 2, blue.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                reinterpret_cast<uint32_t*>(data + y * stride)[x] = c.top << 24 | colours[(y / 16) * 2 + x / 16];
        cairo_surface_mark_dirty(s);
        std::string jpeg;
        ASSERT_TRUE(EncodeJPEG(s, 90, jpeg));
        cairo_surface_destroy(s);
        // Each colour is printed without spaces inside, so one extraction yields one quarter, in
        // the same order as colours.
        std::istringstream in(PilQuarters(jpeg));
        for (uint32_t expected : colours) {
            std::string word;
            int r = -1, g = -1, b = -1;
            ASSERT_TRUE(bool(in >> word)) << c.format;
            ASSERT_EQ(std::sscanf(word.c_str(), "%d,%d,%d", &r, &g, &b), 3) << word;
            EXPECT_NEAR(r, int(expected >> 16 & 0xFF), 10) << c.format << " " << word;
            EXPECT_NEAR(g, int(expected >> 8 & 0xFF), 10) << c.format << " " << word;
            EXPECT_NEAR(b, int(expected & 0xFF), 10) << c.format << " " << word;
        }
    }
}

TEST(ImageEncoder, SurfacesThatAreNoPictureAreRefused) {
    // Starts non-empty, so that the check below proves a refused call empties it.
    std::string out = "left";
    EXPECT_FALSE(EncodePNG(nullptr, out));
    EXPECT_TRUE(out.empty());
    cairo_surface_t* broken = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    EXPECT_FALSE(EncodeJPEG(broken, 80, out));
    EXPECT_FALSE(EncodePNG(broken, out));
    cairo_surface_destroy(broken);
    // A valid surface with pixels, but of one byte each: here the format alone is the reason to
    // refuse.
    cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
    EXPECT_FALSE(EncodeJPEG(a8, 80, out));
    EXPECT_EQ(Redraw(a8, Orientation::kUp, 4, 4), nullptr);
    cairo_surface_destroy(a8);
    cairo_surface_t* fine = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
    EXPECT_EQ(Redraw(fine, Orientation::kUp, 0, 4), nullptr);
    // 40,000 × 4 is few pixels, so this reaches the limit on the side, 32,767, and not the one on
    // the area.
    EXPECT_EQ(Redraw(fine, Orientation::kUp, 40000, 4), nullptr);
    cairo_surface_destroy(fine);
}

}  // namespace
}  // namespace Quarn::Platform::Image
