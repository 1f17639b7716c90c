// Container values drawn by graphic objects stored in a real file: pictures written by
// Python's imaging library land where the picture frame arithmetic puts them, the memory
// budget picks the picture, the JPEG or the warning, and files and sounds show their icon.
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"
#include "Platform/Image/tests/PictureFixtures.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Formatting/ApplyFormat.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn::UserModelTest {
namespace {

using namespace PictureFixtures;

struct Canvas {
    Canvas(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {}
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The straight colour of the pixel (red high), 0 where nothing was drawn.
    uint32_t At(int x, int y) const {
        cairo_surface_flush(surface);
        const unsigned char* row = cairo_image_surface_get_data(surface) + size_t(y) * cairo_image_surface_get_stride(surface);
        const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        return (p >> 24) == 0xFF ? (p & 0xFFFFFF) : (p >> 24) == 0 ? 0 : 0xFF000000u;
    }
    // The box of the pixels near the colour: left, top, right, bottom (inclusive); left -1 when none.
    std::array<int, 4> Box(uint32_t colour, int tolerance) const {
        std::array<int, 4> box{-1, -1, -1, -1};
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t p = At(x, y);
                if (p == 0 || p == 0xFF000000u) continue;
                bool near = true;
                for (int shift : {0, 8, 16})
                    near = near && std::abs(int((p >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) <= tolerance;
                if (!near) continue;
                if (box[0] < 0) box = {x, y, x, y};
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
            }
        return box;
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

std::vector<uint8_t> SizeStream(int w, int h) {
    return {uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)};
}

// A one-colour picture.
std::vector<uint8_t> Plain(const char* format, int w, int h, const char* rgb) {
    return MakePicture(format, w, h, 1, "", std::string("im = Image.new(im.mode, im.size, ") + rgb + ")");
}

class ContainerDrawing : public UserModelFiles {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        DBLibrary::InstallContainerLibrary();
        FileSpec spec;
        spec.records = {1};
        Make("Pictures.qx7", spec);
        mFile = Open("Pictures.qx7");
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    void TearDown() override {
        LayoutObjectRenderer::SetPhysicalMemoryForTesting(0);
        mWindow = nullptr;
        mFile = nullptr;
        UserModelFiles::TearDown();
    }

    // A graphic object without border or fill holding the container, saved in the file.
    short AddGraphic(const CoordRect& rect, uint16_t pictFormat, DBData& value) {
        LayoutObject object(LayoutObject::kGraphic);
        object.mBoundsRect = rect;
        object.SetPictFormat(pictFormat);
        DrawStyle none;
        none.linePat = kPatternNone, none.lineWidth = 0, none.fillPat = kPatternNone;
        object.SetDrawStyle(none);
        LayoutObjectList& list = *mWindow->GetLayout().GetObjectList(false).GetList();
        const short index = list.Add(object, nullptr);
        EXPECT_EQ(list.GetObjPtr(index)->SaveData(mWindow->GetLayout().GetObjectList(false), value).mErrorCode, 0);
        return index;
    }
    void Draw(Canvas& canvas, short index) {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), canvas.cr,
                            CoordRect(0, 0, 400, 400));
        context.LoadLayoutObject(index);
        LayoutImageRenderer(canvas.cr, context).DrawObject();
        EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
    }
    static void Add(DBData& value, QuadChar type, const std::vector<uint8_t>& bytes) {
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(value.GetBinaryData(true)->Add(type, bytes.size(), bytes.data()), 0);
    }
    static void AddFileName(DBData& value, const char* path) {
        UniversalPath p;
        ASSERT_TRUE(p.SetUserEntryFormat(GetUnistringValue(path)));
        ByteBuffer buffer;
        UniversalPathListToByteBuffer(UniversalPathList{p}, buffer);
        std::vector<uint8_t> bytes(buffer.GetLength());
        ASSERT_EQ(buffer.Get(reinterpret_cast<char*>(bytes.data()), 0, buffer.GetLength()).Code(), 0);
        Add(value, QuadChar::kType_FNAM, bytes);
    }
    std::string Golden(const char* name) {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/" + name;
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

TEST_F(ContainerDrawing, CornerMarksLandWherePictureFramesPutThem) {
    struct Format {
        const char* name;
        QuadChar stream;
        int mark, tolerance;
    };
    const Format formats[] = {{"PNG", QuadChar("PNGf"), 2, 0},  {"GIF", QuadChar("GIFf"), 2, 0},
                              {"TIFF", QuadChar("TIFF"), 2, 0}, {"BMP", QuadChar("BMPf"), 2, 0},
                              {"JPEG", QuadChar::kType_JPEG, 8, 40}};
    // Centred; left and top; right and bottom; shrunk keeping proportions; enlarged.
    const struct {
        uint16_t bits;
        int w, h;
    } placements[] = {{0x00, 40, 30}, {0x08 | 0x10, 40, 30}, {0x20 | 0x80, 40, 30}, {0x01 | 0x04, 240, 90}, {0x02 | 0x04, 20, 10}};
    const CoordRect frame(50, 40, 170, 140);  // 120 × 100
    for (const Format& f : formats)
        for (const auto& p : placements) {
            SCOPED_TRACE(std::string(f.name) + " bits " + std::to_string(p.bits));
            DBData value;
            Add(value, QuadChar::kType_SIZE, SizeStream(p.w, p.h));
            Add(value, f.stream, MakePicture(f.name, p.w, p.h, f.mark));
            const short index = AddGraphic(frame, p.bits, value);
            Canvas canvas(220, 200);
            Draw(canvas, index);
            CoordRect expected;
            ApplyFormat::CalcPictFrame(CoordRect(0, 0, float(p.w), float(p.h)), frame, p.bits, expected);
            const float l = std::round(expected.Left().mValue), t = std::round(expected.Top().mValue);
            const float r = l + expected.Width().mValue, b = t + expected.Height().mValue;
            const auto red = canvas.Box(kRed, f.tolerance + 30), blue = canvas.Box(kBlue, f.tolerance + 30);
            const auto green = canvas.Box(kGreen, f.tolerance + 30);
            // Each mark's outer edge at the frame's corner, within a pixel; clipped to the object.
            EXPECT_NEAR(red[0], std::max(l, 50.0f), 1);
            EXPECT_NEAR(red[1], std::max(t, 40.0f), 1);
            EXPECT_NEAR(green[2] + 1, std::min(r, 170.0f), 1);
            EXPECT_NEAR(blue[3] + 1, std::min(b, 140.0f), 1);
            EXPECT_EQ(canvas.At(10, 10), 0u);  // nothing outside the object
        }
}

TEST_F(ContainerDrawing, BudgetGrowsWithMemoryUpToItsCap) {
    EXPECT_EQ(LayoutObjectRenderer::PictureBudget(0), 16777216u);
    EXPECT_EQ(LayoutObjectRenderer::PictureBudget(160), 176u << 20);
    EXPECT_EQ(LayoutObjectRenderer::PictureBudget(4096), uint64_t(4112) << 20);
    // A 64 GB host counts as 4 GB: a declared 30,000 × 30,000 picture stays out of reach.
    EXPECT_EQ(LayoutObjectRenderer::PictureBudget(65536), uint64_t(4112) << 20);
}

TEST_F(ContainerDrawing, MemoryRulesChoosePictureJpegOrWarning) {
    // A red PNG and a blue JPEG under a declared size; the object's centre shows which won.
    const std::vector<uint8_t> png = Plain("PNG", 16, 16, "(255, 0, 0, 255)");
    const std::vector<uint8_t> jpeg = Plain("JPEG", 16, 16, "(0, 0, 255)");
    const struct {
        uint32_t mib;
        int w, h;
        uint32_t centre;  // 0: the warning (no picture colour at the centre)
    } cases[] = {
        {4096, 4000, 3000, kRed},   // plenty: the PNG
        {161, 4000, 3000, kBlue},   // × 32 over the budget, × 8 within: the JPEG
        {160, 4000, 3000, 0},       // a small device: × 16 over the budget
        {160, 3000, 3000, kBlue},   // × 32 over, × 16 within on the small device
        {161, 30000, 1000, 0},      // × 8 over the budget on any device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mib) + " MiB, " + std::to_string(c.w) + " x " + std::to_string(c.h));
        LayoutObjectRenderer::SetPhysicalMemoryForTesting(c.mib);
        DBData value;
        Add(value, QuadChar::kType_SIZE, SizeStream(c.w, c.h));
        Add(value, QuadChar("PNGf"), png);
        Add(value, QuadChar::kType_JPEG, jpeg);
        AddFileName(value, "file:/tmp/Holiday.jpg");
        const short index = AddGraphic(CoordRect(0, 0, 300, 200), 0, value);
        Canvas canvas(300, 200);
        Draw(canvas, index);
        if (c.centre) {
            EXPECT_EQ(canvas.Box(c.centre, 40)[0], 0);  // the picture fills the object
        } else {
            EXPECT_EQ(canvas.Box(kRed, 40)[0], -1);
            EXPECT_EQ(canvas.Box(kBlue, 40)[0], -1);
            EXPECT_NE(canvas.At(150, 90), 0u);  // the icon block
        }
    }
}

TEST_F(ContainerDrawing, PngOfTwoMebibytesFallsBackToJpeg) {
    std::vector<uint8_t> png = Plain("PNG", 16, 16, "(255, 0, 0, 255)");
    const std::vector<uint8_t> jpeg = Plain("JPEG", 16, 16, "(0, 0, 255)");
    // Bytes after the end chunk are ignored by PNG readers: only the stream's size changes.
    for (auto [size, colour] : {std::pair<size_t, uint32_t>{2097151, kRed}, {2097152, kBlue}}) {
        SCOPED_TRACE(size);
        png.resize(size, 0);
        DBData value;
        Add(value, QuadChar::kType_SIZE, SizeStream(16, 16));
        Add(value, QuadChar("PNGf"), png);
        Add(value, QuadChar::kType_JPEG, jpeg);
        Canvas canvas(100, 100);
        Draw(canvas, AddGraphic(CoordRect(0, 0, 100, 100), 0x02, value));
        EXPECT_PRED3([](uint32_t a, uint32_t b, int t) {
            for (int s : {0, 8, 16}) if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > t) return false;
            return true; }, canvas.At(50, 50), colour, 40);
    }
}

TEST_F(ContainerDrawing, WithoutASizeNothingIsDrawnAndTheObjectIsTheSize) {
    struct Probe : LayoutImageRenderer {
        using LayoutImageRenderer::LayoutImageRenderer;
        CoordSize Measure(const DBData& value) {
            InitMembers();
            const CoordSize s = ContainerActualSize(value);
            PopLineWidth();
            return s;
        }
    };
    for (int sides : {-1, 0, 1}) {
        SCOPED_TRACE(sides);
        DBData value;
        if (sides >= 0) Add(value, QuadChar::kType_SIZE, SizeStream(sides ? 60 : 0, sides ? 20 : 40));
        Add(value, QuadChar("PNGf"), MakePicture("PNG", 60, 20, 2));
        const short index = AddGraphic(CoordRect(10, 10, 130, 110), 0x08 | 0x10, value);
        Canvas canvas(150, 150);
        Draw(canvas, index);
        DrawContext context(DrawContextBase::GetInitialDrawParams(*mWindow), *mWindow, *mWindow->GetCursor(), canvas.cr,
                            CoordRect(0, 0, 150, 150));
        context.LoadLayoutObject(index);
        const CoordSize size = Probe(canvas.cr, context).Measure(value);
        if (sides == 1) {
            EXPECT_EQ(canvas.Box(kRed, 0)[0], 10);
            EXPECT_EQ(size.mWidth.mValue, 60);
            EXPECT_EQ(size.mHeight.mValue, 20);
        } else {
            // No size, or a side of 0: no picture, and the object's own size.
            EXPECT_EQ(canvas.Box(kRed, 0)[0], -1);
            EXPECT_EQ(size.mWidth.mValue, 120);
            EXPECT_EQ(size.mHeight.mValue, 100);
        }
    }
}

TEST_F(ContainerDrawing, FilesAndSoundsShowTheirIconsAsKept) {
    // Top row: a PDF with its warning (a picture too large), a sound, a file of no icon of
    // its own aligned right and bottom; each in a 150 × 90 object.
    LayoutObjectRenderer::SetPhysicalMemoryForTesting(160);
    DBData pdf, sound, other;
    Add(pdf, QuadChar::kType_SIZE, SizeStream(30000, 30000));
    AddFileName(pdf, "file:/tmp/Report.pdf");
    Add(sound, QuadChar("snd "), {1, 2, 3, 4});
    AddFileName(other, "file:/tmp/notes.xyz");
    const short a = AddGraphic(CoordRect(0, 0, 300, 90), 0, pdf);
    const short b = AddGraphic(CoordRect(0, 90, 150, 180), 0x08 | 0x10, sound);
    const short c = AddGraphic(CoordRect(150, 90, 300, 180), 0x20 | 0x80, other);
    Canvas canvas(300, 180);
    cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    cairo_paint(canvas.cr);
    for (short i : {a, b, c}) Draw(canvas, i);
    // The sound's icon sits at the top left, the other file's at the bottom right.
    EXPECT_NE(canvas.At(10, 100), 0xFFFFFFu);
    EXPECT_NE(canvas.At(290, 150), 0xFFFFFFu);
    EXPECT_EQ(Platform::UI::CompareWithGolden(canvas.surface, Golden("container_icons.png")), "");
}

}  // namespace
}  // namespace Quarn::UserModelTest
