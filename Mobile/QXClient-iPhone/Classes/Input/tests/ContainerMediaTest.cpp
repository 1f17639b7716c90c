// The container actions' placement, the camera photo's stored size and upright redraw, and
// the container data written for a picture, its JPEG and PNG read back by PIL.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerActions.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerMedia.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using Frame = ContainerActions::Frame;

void ExpectFrame(const Frame& f, double x, double y, double w, double h, bool hidden, const std::string& what) {
    EXPECT_DOUBLE_EQ(f.x, x) << what;
    EXPECT_DOUBLE_EQ(f.y, y) << what;
    EXPECT_DOUBLE_EQ(f.width, w) << what;
    EXPECT_DOUBLE_EQ(f.height, h) << what;
    EXPECT_EQ(f.hidden, hidden) << what;
}

TEST(ContainerActionsLayout, OneColumnPlacesOnlyTheOfferedButtonsInOrder) {
    // W 320, buttons 280 × 40: x 20, a pitch of 46 from y 6.
    ContainerActions::Offer all{true, true, true, true};
    ContainerActions::Layout layout = ContainerActions::Compute(all, 320, 1, 280, 40);
    EXPECT_EQ(layout.offered, 5);
    for (int i = 0; i < 5; ++i) ExpectFrame(layout.frames[i], 20, 6 + 46 * i, 280, 40, false, "all " + std::to_string(i));
    // No camera, no export: choose and signature only, the others hidden.
    ContainerActions::Offer some{true, false, true, false};
    layout = ContainerActions::Compute(some, 320, 1, 280, 40);
    EXPECT_EQ(layout.offered, 2);
    ExpectFrame(layout.frames[ContainerActions::kChooseExisting], 20, 6, 280, 40, false, "choose");
    ExpectFrame(layout.frames[ContainerActions::kSignature], 20, 52, 280, 40, false, "signature");
    EXPECT_TRUE(layout.frames[ContainerActions::kCamera].hidden);
    EXPECT_TRUE(layout.frames[ContainerActions::kOpen].hidden);
    EXPECT_TRUE(layout.frames[ContainerActions::kEmail].hidden);
    // Export alone counts two; nothing offered is no panel.
    EXPECT_EQ(ContainerActions::Compute({false, false, false, true}, 320, 1, 280, 40).offered, 2);
    EXPECT_EQ(ContainerActions::Compute({}, 320, 1, 280, 40).offered, 0);
}

TEST(ContainerActionsLayout, LandscapeWithMoreThanThreeActionsHasTwoColumnsFromY20) {
    // W 480: q = (480 − 18) / 2 = 231, x0 = (480 − 468) / 2 = 6.
    for (int orientation : {3, 4}) {
        const ContainerActions::Layout layout = ContainerActions::Compute({true, true, true, true}, 480, orientation, 280, 40);
        const std::string o = "orientation " + std::to_string(orientation);
        ExpectFrame(layout.frames[ContainerActions::kChooseExisting], 6, 20, 231, 40, false, o);
        ExpectFrame(layout.frames[ContainerActions::kSignature], 6, 66, 231, 40, false, o);
        ExpectFrame(layout.frames[ContainerActions::kCamera], 6, 112, 231, 40, false, o);
        ExpectFrame(layout.frames[ContainerActions::kOpen], 243, 20, 231, 40, false, o);
        ExpectFrame(layout.frames[ContainerActions::kEmail], 243, 66, 231, 40, false, o);
    }
    // Four without a camera: still two columns, the camera's frame set but hidden.
    const ContainerActions::Layout four = ContainerActions::Compute({true, false, true, true}, 480, 3, 280, 40);
    ExpectFrame(four.frames[ContainerActions::kCamera], 6, 112, 231, 40, true, "four");
    // Three in landscape, or five in portrait: one column.
    const ContainerActions::Layout three = ContainerActions::Compute({true, true, true, false}, 480, 3, 280, 40);
    ExpectFrame(three.frames[ContainerActions::kCamera], 100, 98, 280, 40, false, "three");
    const ContainerActions::Layout portrait = ContainerActions::Compute({true, true, true, true}, 480, 2, 280, 40);
    ExpectFrame(portrait.frames[ContainerActions::kEmail], 100, 190, 280, 40, false, "portrait");
}

TEST(ContainerMediaSize, TheCameraQualityLimitsTheLongerSideAndNeverEnlarges) {
    struct Case {
        double w, h;
        unsigned quality;
        double ew, eh;
    } cases[] = {
        {2448, 3264, ContainerMedia::kMedium, 480, 640},  {2448, 3264, ContainerMedia::kLarge, 960, 1280},
        {2448, 3264, ContainerMedia::kSmall, 240, 320},   {2448, 3264, ContainerMedia::kFull, 2448, 3264},
        {3264, 2448, ContainerMedia::kMedium, 640, 480},  {200, 100, ContainerMedia::kLarge, 200, 100},
        {640, 640, ContainerMedia::kMedium, 640, 640},    {1000, 1000, ContainerMedia::kSmall, 320, 320},
        {2448, 3264, 7, 2448, 3264},
    };
    for (const Case& c : cases) {
        const ContainerMedia::Size s = ContainerMedia::ScaledPhotoSize(c.w, c.h, c.quality);
        EXPECT_DOUBLE_EQ(s.width, c.ew) << c.w << "x" << c.h << " q" << c.quality;
        EXPECT_DOUBLE_EQ(s.height, c.eh) << c.w << "x" << c.h << " q" << c.quality;
    }
}

// w × h, white with a red block over the top-left quarter.
cairo_surface_t* Asymmetric(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, w / 2.0, h / 2.0);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

bool RedAt(cairo_surface_t* s, int x, int y) {
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    const uint32_t p = row[x];
    return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 60;
}

// Which corner the red block is in: "tl", "tr", "bl" or "br" ("?" when not one alone).
std::string RedCorner(cairo_surface_t* s) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const bool tl = RedAt(s, 2, 2), tr = RedAt(s, w - 3, 2), bl = RedAt(s, 2, h - 3), br = RedAt(s, w - 3, h - 3);
    if (tl + tr + bl + br != 1) return "?";
    return tl ? "tl" : tr ? "tr" : bl ? "bl" : "br";
}

TEST(ContainerMediaCamera, PhotosAreScaledByQualityAndRedrawnUpright) {
    using Platform::Image::Orientation;
    cairo_surface_t* photo = Asymmetric(240, 320);
    // Upright at full size: the picture itself.
    cairo_surface_t* kept = ContainerMedia::ProcessCameraPhoto(photo, Orientation::kUp, ContainerMedia::kFull);
    EXPECT_EQ(kept, photo);
    cairo_surface_destroy(kept);
    struct Case {
        Orientation orientation;
        unsigned quality;
        int w, h;
        const char* corner;
    } cases[] = {
        {Orientation::kUp, ContainerMedia::kSmall, 240, 320, "tl"},     // smaller than the limit: kept
        {Orientation::kUp, 4, 240, 320, "tl"},
        {Orientation::kDown, ContainerMedia::kFull, 240, 320, "br"},    // redrawn only to turn it
        {Orientation::kLeft, ContainerMedia::kFull, 320, 240, "bl"},    // a quarter counterclockwise
        {Orientation::kRight, ContainerMedia::kFull, 320, 240, "tr"},   // a quarter clockwise
        {Orientation::kRight, ContainerMedia::kSmall, 320, 240, "tr"},
    };
    for (const Case& c : cases) {
        cairo_surface_t* out = ContainerMedia::ProcessCameraPhoto(photo, c.orientation, c.quality);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(out), c.w) << int(c.orientation);
        EXPECT_EQ(cairo_image_surface_get_height(out), c.h) << int(c.orientation);
        EXPECT_EQ(RedCorner(out), c.corner) << int(c.orientation);
        cairo_surface_destroy(out);
    }
    cairo_surface_destroy(photo);
    // A large portrait photo at medium: 480 × 640, still red at the top left.
    cairo_surface_t* large = Asymmetric(2448, 3264);
    cairo_surface_t* medium = ContainerMedia::ProcessCameraPhoto(large, Orientation::kUp, ContainerMedia::kMedium);
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(medium), 480);
    EXPECT_EQ(cairo_image_surface_get_height(medium), 640);
    EXPECT_EQ(RedCorner(medium), "tl");
    cairo_surface_destroy(medium);
    cairo_surface_destroy(large);
}

using Streams = std::map<std::string, std::string>;

Streams StreamsOf(DBData& value) {
    Streams streams;
    const DBBinaryData* container = value.GetBinaryData(false);
    if (!container) return streams;
    for (unsigned long i = 0; i < container->CountStreams(); ++i) {
        std::string bytes(container->GetSize(int(i)), '\0');
        if (!bytes.empty()) {
            EXPECT_EQ(container->GetData(int(i), 0, bytes.size(), bytes.data()), 0);
        }
        streams[container->GetType(int(i)).AsString()] = bytes;
    }
    return streams;
}

// The format and size PIL reads from the bytes, and the colour of the pixel at (2, 2).
std::string Pil(const std::string& bytes) {
    const std::string path = std::filesystem::temp_directory_path() / ("qx-container-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string out = ClientTest::RunCommand(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert(\"RGB\")\n"
         "r, g, b = im.getpixel((2, 2))\nprint(Image.open(sys.argv[1]).format, im.size[0], im.size[1], "
         "\"red\" if r > 200 and g < 60 else \"other\", end=\"\")\n",
         path});
    std::filesystem::remove(path);
    return out;
}

TEST(ContainerMediaData, ASignatureHasNameSizePngAndJpegAPhotoNoPng) {
    cairo_surface_t* picture = Asymmetric(300, 120);
    DBData signature;
    ASSERT_TRUE(ContainerMedia::BuildContainerData(picture, GetUnistringValue("Signature"), false, signature));
    Streams streams = StreamsOf(signature);
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(streams["SIZE"], std::string("\x01\x2C\x00\x78", 4));
    EXPECT_EQ(Pil(streams["PNG "]), "PNG 300 120 red");
    EXPECT_EQ(Pil(streams["JPEG"]), "JPEG 300 120 red");
    {
        ByteBuffer buffer;
        buffer.Set(streams["FNAM"].data(), uint32_t(streams["FNAM"].size()));
        UniversalPathList names;
        ByteBufferToUniversalPathList(buffer, names);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(StringWithUnistring(names.front().GetBasename() + names.front().GetExtension()), "Signature");
        EXPECT_TRUE(names.front().mType.empty());
    }
    DBData photo;
    ASSERT_TRUE(ContainerMedia::BuildContainerData(picture, GetUnistringValue("Photo"), true, photo));
    streams = StreamsOf(photo);
    EXPECT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams.count("PNG "), 0u);
    EXPECT_EQ(Pil(streams["JPEG"]), "JPEG 300 120 red");
    cairo_surface_destroy(picture);
    // Not a picture: nothing built, the value untouched.
    DBData untouched;
    EXPECT_FALSE(ContainerMedia::BuildContainerData(nullptr, GetUnistringValue("x"), false, untouched));
    cairo_surface_t* broken = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, 5);
    EXPECT_FALSE(ContainerMedia::BuildContainerData(broken, GetUnistringValue("x"), false, untouched));
    cairo_surface_destroy(broken);
    EXPECT_TRUE(StreamsOf(untouched).empty());
}

TEST(ContainerMediaData, SizeIsBigEndianUnsignedAndTruncated) {
    EXPECT_EQ(ContainerMedia::SizeStream(480.9, 640.2), std::string("\x01\xE0\x02\x80", 4));
    EXPECT_EQ(ContainerMedia::SizeStream(32767, 1), std::string("\x7F\xFF\x00\x01", 4));
    EXPECT_EQ(ContainerMedia::SizeStream(0, 0), std::string(4, '\0'));
}

}  // namespace
}  // namespace Quarn
