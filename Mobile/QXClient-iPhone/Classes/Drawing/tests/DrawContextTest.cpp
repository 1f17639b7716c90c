// Pixels of layouts drawn through the drawing context onto cairo image surfaces: parts,
// rows and the shapes' frames, probed at points the drawing rules fix.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "DBEngine/Sessions/DBResource.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/tests/DrawFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kGrey = 0x808080;

struct Surface {
    Surface(int w, int h, double scale = 1.0)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(w * scale)), int(std::ceil(h * scale)))),
          cr(cairo_create(surface)), scale(scale) {
        cairo_scale(cr, scale, scale);
    }
    ~Surface() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The pixel at device x, y.
    uint32_t At(int x, int y) {
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
    }
    int Channel(int x, int y, int shift) { return int((At(x, y) >> shift) & 0xFF); }
    cairo_surface_t* surface;
    cairo_t* cr;
    double scale;
};

class DrawContextTest : public DrawFiles {
protected:
    void SetUp() override {
        DrawFiles::SetUp();
        MakeAndOpen("Draw.qx7");
    }

    void DrawForm(Surface& s, CoordRect area) {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), s.cr, area);
        context.DrawFormView();
        EXPECT_EQ(cairo_status(s.cr), CAIRO_STATUS_SUCCESS);
    }
};

TEST_F(DrawContextTest, FormViewPaintsBackgroundsFirstAndFillsDownWithTheLastPart) {
    SetParts({{LayoutPart::kHeader, 30, kRed}, {LayoutPart::kBody, 40, kGreen}});
    // A box of the header reaching 20 points into the body.
    AddShape(0, LayoutObject::kRectangle, CoordRect(10, 10, 50, 50), Style(kPatternNone, 0, 0, kPatternSolid, 0, kBlue));
    Surface s(100, 200);
    DrawForm(s, CoordRect(0, 0, 100, 200));
    EXPECT_EQ(s.At(80, 15), PixelOf(kRed));
    EXPECT_EQ(s.At(30, 40), PixelOf(kBlue));  // in the body's band, still visible
    EXPECT_EQ(s.At(80, 50), PixelOf(kGreen));
    EXPECT_EQ(s.At(80, 190), PixelOf(kGreen));  // the body fills down to the bottom
}

TEST_F(DrawContextTest, PartsJoinWithoutSeamAtEveryScale) {
    SetParts({{LayoutPart::kHeader, 33, kRed}, {LayoutPart::kBody, 17, kGreen}, {LayoutPart::kFooter, 21, kBlue}});
    for (double scale : {1.0, 1.5, 2.0, 3.0}) {
        mWindow->SetScaleFactor(float(scale));
        Surface s(60, 71, scale);
        DrawForm(s, CoordRect(0, 0, 60, 71));
        const int rows = cairo_image_surface_get_height(s.surface);
        for (int y = 0; y < rows; ++y) {
            // The surface starts transparent: a seam would let it show through.
            EXPECT_EQ(s.At(30, y) >> 24, 0xFFu) << "scale " << scale << " row " << y;
        }
    }
}

TEST_F(DrawContextTest, AccessDeniedAndNoPartsAndPageNumbers) {
    SetParts({});
    Surface s(40, 40);
    cairo_set_source_rgb(s.cr, 0, 1, 0);
    cairo_paint(s.cr);
    DrawForm(s, CoordRect(0, 0, 40, 40));
    EXPECT_EQ(s.At(20, 20), PixelOf(kGreen));  // a layout without parts draws nothing
    DrawContext context(0, *mWindow, *mWindow->GetCursor(), s.cr, CoordRect(0, 0, 40, 40));
    context.DrawPage(3);
    EXPECT_EQ(context.mPageNumber, 3);
    EXPECT_EQ(context.GetDisplayPageNumber(), 0);  // only printed pages show it
    EXPECT_FALSE(context.HasPrintJob());
    context.DrawAccessDenied();
    EXPECT_EQ(s.At(20, 20), PixelOf(0));
    // The message, from the engine's texts beside the program, lies in the band from y 50
    // to y 110, nowhere else.
    ASSERT_TRUE(DBResource::OpenResource());
    Surface big(480, 160);
    DrawContext(0, *mWindow, *mWindow->GetCursor(), big.cr, CoordRect(0, 0, 480, 160)).DrawAccessDenied();
    DBResource::CloseResource();
    int inBand = 0, outside = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 480; ++x)
            if (big.At(x, y) != PixelOf(0)) ++(y >= 50 && y < 110 ? inBand : outside);
    EXPECT_GT(inBand, 0);
    EXPECT_EQ(outside, 0) << inBand;
}

TEST_F(DrawContextTest, PrintedPartsDrawAtTheirPlaceAndNotWhileMeasuring) {
    SetParts({{LayoutPart::kHeader, 20, kRed}, {LayoutPart::kBody, 30, kGreen}});
    // A box of the body, kept off paper: drawn on screen only.
    AddShape(1, LayoutObject::kRectangle, CoordRect(0, 20, 10, 30), Style(kPatternNone, 0, 0, kPatternSolid, 0, kBlue));
    Objects().GetObjPtr(0)->flags |= 0x200;
    Surface s(100, 100);
    {
        DrawContext measuring(kDrawPrinting | kDrawRememberShrinkage, *mWindow, *mWindow->GetCursor(), s.cr,
                              CoordRect(0, 0, 100, 100));
        EXPECT_EQ(measuring.DrawPart(1, 0, 0, CoordRect(0, 0, 100, 100), 2).mValue, 0.0f);
        EXPECT_EQ(measuring.GetDisplayPageNumber(), 2);
        EXPECT_EQ(measuring.DrawPart(5, 0, 0, CoordRect(0, 0, 100, 100), 3).mValue, 0.0f);  // no such part
    }
    EXPECT_EQ(s.At(50, 10), 0u);  // measuring draws no background
    {
        DrawContext drawing(kDrawPrinting | kDrawApplySliding, *mWindow, *mWindow->GetCursor(), s.cr,
                            CoordRect(0, 0, 100, 100));
        // The body at y 40, clipped from y 45 on.
        drawing.DrawPart(1, 0, 40, CoordRect(0, 45, 100, 100), 1);
    }
    EXPECT_EQ(s.At(50, 42), 0u);
    EXPECT_EQ(s.At(50, 50), PixelOf(kGreen));
    EXPECT_EQ(s.At(5, 65), PixelOf(kGreen));  // the not-printed box is left out
    EXPECT_EQ(s.At(50, 68), PixelOf(kGreen));
    EXPECT_EQ(s.At(50, 75), 0u);  // the part is 30 high; the last part does not fill down on paper
    Surface screen(100, 100);
    DrawForm(screen, CoordRect(0, 0, 100, 100));
    EXPECT_EQ(screen.At(5, 25), PixelOf(kBlue));
}

// The frames of shapes: shadow, emboss and engrave halves, hairlines, rotation.
TEST_F(DrawContextTest, FramesFollowTheirEffects) {
    SetParts({{LayoutPart::kBody, 200, 0xFFFFFF}});
    const uint32_t fill = 0x6496C8;  // 200, 150, 100 as red, green, blue
    // Shadow: offset max(w, 1) = 4 in the fill at 72 %.
    AddShape(0, LayoutObject::kRectangle, CoordRect(10, 10, 50, 50), Style(kPatternSolid, 4, 0, kPatternSolid, 4, fill));
    // Embossed and engraved, 2-point black pen.
    AddShape(0, LayoutObject::kRectangle, CoordRect(70, 10, 130, 70), Style(kPatternSolid, 2, 0, kPatternSolid, 1, fill));
    AddShape(0, LayoutObject::kRectangle, CoordRect(140, 10, 200, 70), Style(kPatternSolid, 2, 0, kPatternSolid, 2, fill));
    // A transparent box with a shadow effect draws no shadow.
    AddShape(0, LayoutObject::kRectangle, CoordRect(10, 100, 50, 140), Style(kPatternSolid, 1, 0, kPatternNone, 4, fill));
    // A box with a shadow turned a quarter turn: its unrotated frame is drawn turned, so the
    // shadow, right and below in that frame, shows right and above; 45 degrees draws unturned.
    AddShape(0, LayoutObject::kRectangle, CoordRect(80, 115, 120, 125), Style(kPatternNone, 4, 0, kPatternSolid, 4, kRed), 900);
    AddShape(0, LayoutObject::kRectangle, CoordRect(140, 115, 180, 125), Style(kPatternNone, 4, 0, kPatternSolid, 4, kRed), 450);
    Surface s(210, 200);
    DrawForm(s, CoordRect(0, 0, 210, 200));
    // The shadow shows in the 4 points right of and below the box, in the fill at 72 %.
    const uint32_t shadow = s.At(48, 30);
    EXPECT_NEAR(int((shadow >> 16) & 0xFF), int(std::lround(200 * 0.72)), 1);
    EXPECT_NEAR(int((shadow >> 8) & 0xFF), int(std::lround(150 * 0.72)), 1);
    EXPECT_NEAR(int(shadow & 0xFF), int(std::lround(100 * 0.72)), 1);
    EXPECT_EQ(s.At(30, 30), PixelOf(fill));
    // Embossed: the top-left edge lighter than the fill, the bottom-right darker.
    EXPECT_GT(s.Channel(73, 40, 8), 150);
    EXPECT_LT(s.Channel(127, 40, 8), 150);
    EXPECT_GT(s.Channel(100, 13, 8), 150);
    EXPECT_LT(s.Channel(100, 67, 8), 150);
    // Engraved: the reverse.
    EXPECT_LT(s.Channel(141, 40, 8), 150);
    EXPECT_GT(s.Channel(199, 40, 8), 150);
    EXPECT_EQ(s.At(51, 141), PixelOf(0xFFFFFF));
    const uint32_t redShadow = PixelOf(uint32_t(std::lround(255 * 0.72)));
    EXPECT_EQ(s.At(110, 122), PixelOf(kRed));
    EXPECT_EQ(s.At(110, 116), redShadow);
    EXPECT_EQ(s.At(110, 126), PixelOf(0xFFFFFF));
    EXPECT_EQ(s.At(82, 116), PixelOf(0xFFFFFF));
    EXPECT_EQ(s.At(170, 123), redShadow);
    EXPECT_EQ(s.At(170, 113), PixelOf(0xFFFFFF));
}

TEST_F(DrawContextTest, OddCoordinatesAreSkippedAndLeaveTheContextSound) {
    SetParts({{LayoutPart::kBody, 100, 0xFFFFFF}});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const DrawStyle style = Style(kPatternSolid, 127, kGrey, kPatternSolid, 4, kRed);
    AddShape(0, LayoutObject::kOval, CoordRect(nan, 0, 50, 50), style);
    AddShape(0, LayoutObject::kRectangle, CoordRect(0, 0, inf, 50), style);
    AddShape(0, LayoutObject::kRoundRect, CoordRect(-2e6f, -2e6f, 2e6f, 2e6f), style);
    AddShape(0, LayoutObject::kLine, CoordRect(0, 0, 100, 100), Style(kPatternSolid, -1, 0, kPatternNone, 0, 0));
    // A box after them is still drawn.
    AddShape(0, LayoutObject::kRectangle, CoordRect(60, 10, 90, 40), Style(kPatternNone, 0, 0, kPatternSolid, 0, kBlue));
    Surface s(100, 100);
    DrawForm(s, CoordRect(0, 0, 100, 100));
    EXPECT_EQ(s.At(75, 25), PixelOf(kBlue));
    EXPECT_EQ(s.At(20, 80), PixelOf(0xFFFFFF));
}

// Random objects of every kind, with random flags, rotations, styles and rectangles (NaN,
// infinite and huge among them), drawn at scales 1 and 2 on screen and in both printing
// passes: the context stays sound, and on screen a box drawn last still shows.
TEST_F(DrawContextTest, RandomObjectsLeaveTheContextSound) {
    SetParts({{LayoutPart::kHeader, 40, kRed}, {LayoutPart::kBody, 200, 0xFFFFFF}});
    const uint32_t seed = 154;
    std::mt19937 random(seed);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float odd[] = {nan, inf, -inf, 1e7f, -1e7f, 1e-30f, 0.0f, -3.5f, 999999.0f};
    auto coordinate = [&] {
        return random() % 8 == 0 ? odd[random() % std::size(odd)] : float(int(random() % 300) - 20) + 0.25f * float(random() % 4);
    };
    const uint8_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 255};
    for (int i = 0; i < 300; ++i) {
        const float l = coordinate(), t = coordinate();
        LayoutObject object(kinds[random() % std::size(kinds)]);
        object.mBoundsRect = CoordRect(l, t, l + coordinate(), t + coordinate());
        object.mDisplayRect = CoordRect(t, l, coordinate(), coordinate());
        object.volatileFlags = uint16_t(random() % 2);
        object.flags = uint32_t(random());
        const int16_t rotations[] = {0, 900, 1800, 2700, 450, -900, 32767};
        object.rotation = rotations[random() % std::size(rotations)];
        object.SetDrawStyle(Style(int8_t(random()), int8_t(random()), uint32_t(random()), int8_t(random()),
                                  int8_t(random() % 6), uint32_t(random())));
        const short index = Objects().Add(object, nullptr);
        ASSERT_GE(index, 0);
        Parts().GetPart(short(random() % 2))->mPartObjects.mIndexes.push_back(index);
    }
    const short last = AddShape(1, LayoutObject::kRectangle, CoordRect(200, 200, 240, 230),
                                Style(kPatternNone, 0, 0, kPatternSolid, 0, kBlue));
    ASSERT_GE(last, 0);
    for (long params : {0L, long(kDrawPrinting | kDrawRememberShrinkage), long(kDrawPrinting | kDrawApplySliding)}) {
        for (double scale : {1.0, 2.0}) {
            Surface s(256, 256, scale);
            DrawContext context(params, *mWindow, *mWindow->GetCursor(), s.cr, CoordRect(0, 0, 256, 256));
            if (params & kDrawPrinting) {
                context.DrawPart(0, 0, 0, CoordRect(0, 0, 256, 256), 1);
                context.DrawPart(1, 0, 40, CoordRect(0, 0, 256, 256), 1);
            } else {
                context.DrawFormView();
            }
            EXPECT_EQ(cairo_status(s.cr), CAIRO_STATUS_SUCCESS) << "seed " << seed << " flags " << params;
            if (params == 0) {
                EXPECT_EQ(s.At(int(220 * scale), int(215 * scale)), PixelOf(kBlue)) << "seed " << seed;
            }
        }
    }
}

// A renderer that draws its object as a vertical scroll bar, as portal frames do.
class ScrollbarRenderer : public LayoutObjectRenderer {
public:
    using LayoutObjectRenderer::LayoutObjectRenderer;

protected:
    void DoDrawObject() override { DrawScrollbar(mBounds); }
};

TEST_F(DrawContextTest, ScrollBarsShowTheirPiecesByTheirHeight) {
    SetParts({{LayoutPart::kBody, 200, 0xFFFFFF}});
    Surface s(60, 120);
    DrawContext context(0, *mWindow, *mWindow->GetCursor(), s.cr, CoordRect(0, 0, 60, 120));
    context.mObject = LayoutObject(LayoutObject::kPortal);
    context.mObject.SetDrawStyle(Style(kPatternSolid, 1, 0x404040, kPatternSolid, 0, 0xFFFFFF));
    struct Case {
        float height;
        bool buttons, thumb;
        float travel;
    } cases[] = {{100, true, true, 52.5f}, {39, true, true, 4.5f}, {30, true, false, 0}, {20, false, false, 0}};
    for (const Case& c : cases) {
        ScrollbarRenderer renderer(s.cr, context);
        CoordRect up, down, thumb;
        float travel = -1;
        renderer.CalcScrollbarRects(CoordRect(0, 0, 13, c.height), up, down, thumb, travel, false);
        EXPECT_EQ(up.Width().mValue > 0, c.buttons) << c.height;
        EXPECT_EQ(thumb.Height().mValue > 0, c.thumb) << c.height;
        if (c.thumb) {
            EXPECT_FLOAT_EQ(travel, c.travel) << c.height;
        }
        if (c.buttons) {
            EXPECT_FLOAT_EQ(up.Top().mValue, 1.0f);
            EXPECT_FLOAT_EQ(down.Bottom().mValue, c.height - 1.0f) << c.height;
        }
    }
    // Drawn: a narrow bar shows its two arrows, lighter than its line colour, in its track.
    context.mObject.mBoundsRect = CoordRect(20, 10, 40, 40);
    ScrollbarRenderer(s.cr, context).DrawObject();
    EXPECT_EQ(cairo_status(s.cr), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(s.At(21, 11), PixelOf(0x404040));
    EXPECT_EQ(s.Channel(30, 19, 8), int(std::lround(64 + (255 - 64) * 0.3)));
    EXPECT_EQ(s.Channel(30, 31, 8), int(std::lround(64 + (255 - 64) * 0.3)));
}

TEST(LayoutObjectRenderer, FocusRingIsBlackWhiteAndWideBlackInside) {
    Surface s(50, 50);
    cairo_set_source_rgb(s.cr, 0, 1, 0);
    cairo_paint(s.cr);
    DrawFocusRing(s.cr, CoordRect(10, 10, 40, 40));
    EXPECT_EQ(cairo_status(s.cr), CAIRO_STATUS_SUCCESS);
    const uint32_t black = PixelOf(0), white = PixelOf(0xFFFFFF), green = PixelOf(kGreen);
    const uint32_t across[] = {green, black, white, black, black, green};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.At(9 + i, 25), across[i]) << "left, " << i;
        EXPECT_EQ(s.At(40 - i, 25), across[i]) << "right, " << i;
        EXPECT_EQ(s.At(25, 9 + i), across[i]) << "top, " << i;
    }
}

TEST(LayoutObjectRenderer, AdjustsColourChannelsByTheFirstBit) {
    struct Case {
        int flags;
        float in, out;
    } cases[] = {{0, 0.5f, 0.5f},  {0x04, 1.0f, 0.91f}, {0x08, 0.0f, 0.3f},  {0x10, 1.0f, 0.72f},
                 {0x20, 0.0f, 0.5f}, {0x14, 1.0f, 0.91f}, {0x30, 1.0f, 0.72f}, {0x40, 0.25f, 0.25f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(LayoutObjectRenderer::AdjustColorChannel(c.flags, c.in), c.out) << c.flags;
}

}  // namespace
}  // namespace Quarn::UserModelTest
