// The mode change's flip, frame by frame: a look of a red left half and a blue right half
// turns away, a green one turns in, drawn with cairo and read back by pixel.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform/UI/Animation.h"

namespace Quarn::ClientTest {
namespace {

constexpr int kWidth = 320, kHeight = 480;
constexpr int kMargin = 120;  // above and below the area, for an edge nearer than the area

cairo_surface_t* Look(uint32_t left, uint32_t right) {
    cairo_surface_t* look = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(look);
    for (const auto& [x, colour] : {std::pair{0, left}, std::pair{kWidth / 2, right}}) {
        cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
        cairo_rectangle(cr, x, 0, kWidth / 2, kHeight);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(look);
    return look;
}

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

struct Frame {
    int width = kWidth, height = kHeight + 2 * kMargin;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y + kMargin) * width + x]; }
    bool Ground(int x, int y) const { return (At(x, y) & 0xFFFFFF) == 0; }
    // The leftmost and rightmost columns the turned look covers at the middle row.
    int First() const {
        for (int x = 0; x < width; ++x)
            if (!Ground(x, kHeight / 2)) return x;
        return -1;
    }
    int Last() const {
        for (int x = width; x-- > 0;)
            if (!Ground(x, kHeight / 2)) return x;
        return -1;
    }
    // The height the look covers in the column.
    int Covered(int x) const {
        int n = 0;
        for (int y = -kMargin; y < kHeight + kMargin; ++y) n += Ground(x, y) ? 0 : 1;
        return n;
    }
};

Frame Draw(cairo_surface_t* before, cairo_surface_t* after, double t, bool fromLeft) {
    Frame frame;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frame.width, frame.height);
    cairo_t* cr = cairo_create(image);
    cairo_translate(cr, 0, kMargin);
    Platform::UI::DrawFlip(cr, before, after, kWidth, kHeight, t, fromLeft);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    frame.pixels.resize(size_t(frame.width) * frame.height);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(&frame.pixels[size_t(y) * frame.width], data + size_t(y) * stride, size_t(frame.width) * 4);
    cairo_surface_destroy(image);
    return frame;
}

TEST(ClientViewModeFlip, TheOldLookTurnsAwayAndTheNewTurnsInTheWayTheFlipGoes) {
    cairo_surface_t* before = Look(kRed, kBlue);
    cairo_surface_t* after = Look(kGreen, kGreen);

    for (bool fromLeft : {true, false}) {
        SCOPED_TRACE(fromLeft ? "from the left" : "from the right");
        // At the start the old look as it is, at the end the new.
        Frame start = Draw(before, after, 0, fromLeft);
        EXPECT_EQ(start.At(5, 5), kRed);
        EXPECT_EQ(start.At(kWidth - 5, kHeight - 5), kBlue);
        EXPECT_TRUE(start.Ground(5, -5));
        Frame end = Draw(before, after, 1, fromLeft);
        EXPECT_EQ(end.At(5, 5), kGreen);
        EXPECT_EQ(end.At(kWidth - 5, kHeight - 5), kGreen);

        // A quarter in, the old look turned 45 degrees: narrower, upright (red still on the
        // left), its leading edge nearer and so taller than the area, the other shorter.
        Frame quarter = Draw(before, after, 0.25, fromLeft);
        const int first = quarter.First(), last = quarter.Last();
        ASSERT_GT(first, 10);
        ASSERT_LT(last, kWidth - 10);
        EXPECT_EQ(quarter.At(first + 3, kHeight / 2), kRed);
        EXPECT_EQ(quarter.At(last - 3, kHeight / 2), kBlue);
        const int leftHeight = quarter.Covered(first + 3), rightHeight = quarter.Covered(last - 3);
        if (fromLeft) {
            EXPECT_GT(leftHeight, kHeight);
            EXPECT_LT(rightHeight, kHeight);
        } else {
            EXPECT_LT(leftHeight, kHeight);
            EXPECT_GT(rightHeight, kHeight);
        }

        // Three quarters in, the new look 45 degrees short of flat, on the turning side's
        // far half: the edge that came towards the viewer has crossed over.
        Frame three = Draw(before, after, 0.75, fromLeft);
        const int a = three.First(), b = three.Last();
        ASSERT_GT(a, 10);
        ASSERT_LT(b, kWidth - 10);
        EXPECT_EQ(three.At((a + b) / 2, kHeight / 2), kGreen);
        if (fromLeft) EXPECT_GT(three.Covered(b - 3), three.Covered(a + 3));
        else EXPECT_GT(three.Covered(a + 3), three.Covered(b - 3));

        // Edge on at the middle: nearly nothing but the ground.
        Frame middle = Draw(before, after, 0.5, fromLeft);
        EXPECT_LE(middle.Last() - middle.First(), 4);
    }
    cairo_surface_destroy(before);
    cairo_surface_destroy(after);
}

}  // namespace
}  // namespace Quarn::ClientTest
