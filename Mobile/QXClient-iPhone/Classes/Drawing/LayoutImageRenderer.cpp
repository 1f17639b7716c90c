// Graphic objects, and the drawing of container values every renderer shares: the picture
// when the device can afford it, else the icon and name of a stored file or sound.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/UI/Resources.h"
#include "Platform/UI/Texts.h"
#include "QXLayout/Formatting/ApplyFormat.h"
#include "QXUserModel/Drawing/DrawContextBase.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Machines.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

using Platform::Image::Format;

// Zero means no test value is set, and PhysicalMemoryMiB then asks the machine.
std::atomic<uint32_t> gTestPhysicalMemory{0};

// Pairs the type of a container stream with the format the decoder is told to expect.
struct PictureStream {
    QuadChar type;
    Format format;
};
// In the order they are looked for; JPEG comes after, with budget rules of its own.
const PictureStream kPictureStreams[] = {
    {QuadChar("PNGf"), Format::kPNG},
    {QuadChar("GIFf"), Format::kGIF},
    {QuadChar("TIFF"), Format::kTIFF},
    {QuadChar("BMPf"), Format::kBMP},
};
const QuadChar kSoundStream("snd ");
// Streams of other formats this large are never loaded.
constexpr uint32_t kMaxLoadedStream = 2097152;
// At most this much memory counts towards the budget, however much the machine has.
constexpr uint32_t kMaxCountedMiB = 4096;
// At or below this much memory a JPEG has to fit at 16 bytes a pixel instead of 8.
constexpr uint32_t kSmallDeviceMiB = 160;

// The whole of a buffer's bytes, contiguous (a stream-backed buffer is loaded), or null.
const uint8_t* WholeBytes(ByteBuffer& buffer, uint32_t& size) {
    size = buffer.GetLength();
    if (size == 0) return nullptr;
    // A buffer that is stream-backed, starts past 0 or is partly loaded has to be loaded first,
    // since a pointer into it would not cover the whole content.
    if ((buffer.HasStream() || buffer.GetStartPosition() != 0 || buffer.GetLoadedSize() != size) &&
        buffer.LoadFromStream().Code() != 0)
        return nullptr;
    // The count goes in as the length wanted and comes back as the length the pointer covers; a
    // shorter run is refused, so callers may read size bytes. The pointer stays the buffer's
    // property.
    uint32_t count = size;
    const unsigned char* bytes = buffer.GetUnitPointerInternal(0, &count);
    return bytes && count >= size ? bytes : nullptr;
}

// The "SIZE" stream's width and height; a side of 0 or less counts as no size.
bool ReadPictureSize(const DBBinaryData& container, int& w, int& h) {
    const int index = container.GetIndex(QuadChar::kType_SIZE);
    if (index < 0 || container.GetSize(index) < 4) return false;
    ByteBuffer* buffer = nullptr;
    unsigned char b[4] = {};
    if (container.GetData(index, buffer).mErrorCode != 0 || !buffer || buffer->GetLength() < 4 ||
        buffer->Get(reinterpret_cast<char*>(b), 0, 4).Code() != 0)
        return false;
    // Both sides are big-endian signed 16-bit numbers: the bytes 01 40 00 F0 give 320 by 240,
    // while FF FF gives -1 and is refused. The arguments may already be overwritten when the
    // result is false.
    w = int16_t(uint16_t(b[0] << 8 | b[1]));
    h = int16_t(uint16_t(b[2] << 8 | b[3]));
    return w > 0 && h > 0;
}

// The picture goes in at the origin in its own pixels; the format flags decide how it is scaled
// and aligned in the frame.
CoordRect PlacePicture(int w, int h, const CoordRect& frame, uint16_t flags) {
    CoordRect placed;
    ApplyFormat::CalcPictFrame(CoordRect(0, 0, float(w), float(h)), frame, flags, placed);
    return placed;
}

float Rounded(Coord c) { return c.RoundToInt().mValue; }

}  // namespace

// The picture format flags that placing and icon alignment work from; virtual, because fields take
// them from elsewhere.
uint16_t LayoutObjectRenderer::GetGraphicStyle() { return mObject.GetPictFormat(); }

uint32_t LayoutObjectRenderer::PhysicalMemoryMiB() {
    const uint32_t test = gTestPhysicalMemory.load();
    return test ? test : Machine::GetPhysicalMemorySize();
}

void LayoutObjectRenderer::SetPhysicalMemoryForTesting(uint32_t mib) { gTestPhysicalMemory.store(mib); }

// Bytes a picture may cost: the counted memory plus 16 MiB. With 160 MiB that is 176 MiB or
// 184549376 bytes, which allows 5767168 pixels at 32 bytes each. The cast comes before the
// multiplication because 4096 MiB does not fit in 32 bits.
uint64_t LayoutObjectRenderer::PictureBudget(uint32_t physicalMiB) {
    return uint64_t(std::min(physicalMiB, kMaxCountedMiB)) * 1048576 + 16777216;
}

// The size DrawImage would give the picture in the current bounds, found from the stored size
// without decoding. Without a usable stored size the answer is the whole of the bounds.
CoordSize LayoutObjectRenderer::ContainerActualSize(const DBData& value) {
    const DBBinaryData* container = value.GetBinaryData();
    int w = 0, h = 0;
    if (!container || !ReadPictureSize(*container, w, h)) return CoordSize(mBounds.Width(), mBounds.Height());
    const CoordRect placed = PlacePicture(w, h, mBounds, GetGraphicStyle());
    return CoordSize(placed.Width(), placed.Height());
}

// Stretches the image to fill r exactly, so keeping the proportions is up to the caller: 200 by
// 100 pixels in a 50 by 50 box are scaled by 0.25 and 0.5. The surface stays the caller's to
// destroy.
void LayoutObjectRenderer::DrawCGImage(const CoordRect& r, cairo_surface_t* image) {
    const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    const double w = r.Width().mValue, h = r.Height().mValue;
    // A zero side would give a scale cairo cannot invert and leave the context in an error state;
    // the negated tests also catch NaN.
    if (iw <= 0 || ih <= 0 || !(w > 0) || !(h > 0)) return;
    cairo_save(mContext);
    cairo_translate(mContext, r.Left().mValue, r.Top().mValue);
    cairo_scale(mContext, w / iw, h / ih);
    cairo_set_source_surface(mContext, image, 0, 0);
    // This pattern is borrowed from the context and must not be destroyed. It was made by the call
    // above, so filter and extend have to be set after it.
    cairo_pattern_t* pattern = cairo_get_source(mContext);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    // Edges scaled from the picture's own pixels, not faded into transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_rectangle(mContext, 0, 0, iw, ih);
    cairo_fill(mContext);
    cairo_restore(mContext);
}

// False means nothing was drawn, which lets DrawFileIcon fall back to the generic icon.
bool LayoutObjectRenderer::DrawPNGImageFromResourceFolder(const CoordRect& r, const std::string& name) {
    // Only plain names inside the bundle.
    if (name.empty() || name.find("..") != std::string::npos) return false;
    if (!Platform::UI::HasResource(name)) return false;
    GBytes* bytes = Platform::UI::ResourceData(name);
    if (!bytes) return false;
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
    cairo_surface_t* image = Platform::Image::Decode(Format::kPNG, data, size, Platform::Image::kMaxPixels);
    g_bytes_unref(bytes);
    if (!image) return false;
    DrawCGImage(r, image);
    cairo_surface_destroy(image);
    return true;
}

// Tries the first picture stream present, then the JPEG, then the file icon. Each step is held to
// the memory budget twice: by the stored size before a stream is loaded, and by the picture's own
// header when decoding.
void LayoutObjectRenderer::DrawImage(const DBData& value) {
    DBBinaryData* container = value.GetBinaryData();
    if (!container) return;
    // The placed picture can be larger than the bounds, so everything below, the icon and its text
    // included, is clipped to them. The early return stands before this save, which keeps save and
    // restore paired.
    cairo_save(mContext);
    cairo_rectangle(mContext, mBounds.Left().mValue, mBounds.Top().mValue, mBounds.Width().mValue,
                    mBounds.Height().mValue);
    cairo_clip(mContext);
    container->SetSpooling(true);
    bool drawn = false, notShown = false;
    const uint32_t mib = PhysicalMemoryMiB();
    const uint64_t budget = PictureBudget(mib);
    const bool smallDevice = mib <= kSmallDeviceMiB;

    int w = 0, h = 0;
    // Without a usable size no picture is tried and notShown stays false, so the icon appears
    // without the warning text.
    if (ReadPictureSize(*container, w, h)) {
        CoordRect frame = PlacePicture(w, h, mBounds, GetGraphicStyle());
        // Only the corner is rounded to whole units; the size stays as placed.
        frame = CoordRect(CoordPoint{Rounded(frame.Left()), Rounded(frame.Top())},
                          CoordSize(frame.Width(), frame.Height()));
        // Two sides of up to 32767 make about a thousand million pixels, and the factors below
        // push that past 32 bits.
        const uint64_t pixels = uint64_t(w) * uint64_t(h);
        for (const PictureStream& kind : kPictureStreams) {
            const int index = container->GetIndex(kind.type);
            if (index < 0) continue;
            ByteBuffer* buffer = nullptr;
            uint32_t size = 0;
            const uint8_t* bytes = nullptr;
            // With 160 MiB, a 3000 by 2000 picture needs 192000000 bytes at 32 a pixel, which is
            // over the budget, so its PNG is not even loaded. At the JPEG's 16 bytes it needs
            // 96000000 and may still be drawn.
            if (pixels * 32 <= budget && container->GetSize(index) < kMaxLoadedStream &&
                container->GetData(index, buffer).mErrorCode == 0 && buffer)
                bytes = WholeBytes(*buffer, size);
            // The decoder reads the header's pixel size first and refuses more than the
            // budget allows (32 bytes a pixel) before decoding any pixel.
            if (bytes && size < kMaxLoadedStream) {
                if (cairo_surface_t* image = Platform::Image::Decode(kind.format, bytes, size, budget / 32)) {
                    DrawCGImage(frame, image);
                    cairo_surface_destroy(image);
                    drawn = true;
                }
            }
            // A PNG that is too large or fails to decode thus keeps a GIF beside it from being
            // tried, but not the JPEG.
            break;  // only the first picture stream present is tried
        }
        if (!drawn) {
            // The same limits the JPEG decoder gets below, applied to the stored size so that a
            // hopeless stream is not loaded.
            if (pixels * 8 > budget || (smallDevice && pixels * 16 > budget)) {
                notShown = true;
            } else {
                const int index = container->GetIndex(QuadChar::kType_JPEG);
                ByteBuffer* buffer = nullptr;
                uint32_t size = 0;
                const uint8_t* bytes = nullptr;
                if (index >= 0 && container->GetData(index, buffer).mErrorCode == 0 && buffer)
                    bytes = WholeBytes(*buffer, size);
                // 8 bytes a pixel, 16 on a small device; checked on the header before decoding.
                const uint64_t limit = smallDevice ? budget / 16 : budget / 8;
                if (bytes) {
                    if (cairo_surface_t* image = Platform::Image::Decode(Format::kJPEG, bytes, size, limit)) {
                        DrawCGImage(frame, image);
                        cairo_surface_destroy(image);
                        drawn = true;
                    }
                }
                // Reached for a missing JPEG as well as for one that fails: the container claims a
                // picture size, yet no picture could be shown.
                if (!drawn) notShown = true;
            }
        }
    }
    if (!drawn) DrawFileIcon(*container, notShown);
    cairo_restore(mContext);
}

// Draws a column of a 32-point icon, the name under it and, with notShown, the warning under that.
// A container with neither a sound nor a readable file name draws nothing, not even the warning.
void LayoutObjectRenderer::DrawFileIcon(const DBBinaryData& container, bool notShown) {
    unistring name, extension;
    // A sound takes precedence over a stored file name and gets a fixed name of its own.
    if (container.GetIndex(kSoundStream) >= 0) {
        name = GetUnistringValue("snd.wav");
        extension = GetUnistringValue(".wav");
    } else {
        const int index = container.GetIndex(QuadChar::kType_FNAM);
        ByteBuffer* buffer = nullptr;
        if (index < 0 || container.GetData(index, buffer).mErrorCode != 0 || !buffer) return;
        UniversalPathList paths;
        ByteBufferToUniversalPathList(*buffer, paths);
        if (paths.empty()) return;
        extension = paths.front().GetExtension();
        name = paths.front().GetBasename() + extension;
    }
    const Locale locale = mDrawContext.mWindow->GetLocale();
    // Grabbed after the last early return, so that both buffers reach their release at the end.
    DBData* nameText = DBData::GrabTempBuffer();
    DBData* warningText = DBData::GrabTempBuffer();
    nameText->SetAsText(name, locale, kDBText);
    const std::string icon = StringWithUnistring(DocumentIconFileNameForExtension(extension));
    const CoordSize nameSize = MeasureText(*nameText, Coord::kMaximum);
    // The column is as wide as its widest part, and at least as wide as the icon.
    float columnWidth = std::max(32.0f, nameSize.mWidth.mValue);
    const float nameHeight = nameSize.mHeight.mValue;
    CoordSize warningSize(0, 0);
    if (notShown) {
        warningText->SetAsText(Platform::UI::LocalizedString("FileSizeWarningMessage"), locale, kDBText);
        warningSize = MeasureText(*warningText, Coord::kMaximum);
        columnWidth = std::max(columnWidth, warningSize.mWidth.mValue);
    }
    // The block is aligned as the picture would be, never scaled.
    const uint16_t format = GetGraphicStyle() & 0xB8;
    CoordRect placed;
    ApplyFormat::CalcPictFrame(CoordRect(0, 0, columnWidth, nameHeight + 32 + warningSize.mHeight.mValue), mBounds,
                               format, placed);
    const float left = placed.Left().mValue, top = placed.Top().mValue;
    // The icon follows the alignment inside the column: in a column 120 wide it starts at 88 for
    // right, 0 for left and 44 for centred. The text lines are centred whatever the alignment.
    const float d = (format & 0x20) ? columnWidth - 32 : (format & 0x08) ? 0.0f : (columnWidth - 32) / 2;
    const CoordRect iconRect(CoordPoint{left + d, top}, CoordSize(32, 32));
    if (!DrawPNGImageFromResourceFolder(iconRect, icon)) DrawPNGImageFromResourceFolder(iconRect, "icons/generic.png");
    // DrawText lays text out in mBounds, so the bounds are lent to each line in turn and put back
    // for the caller.
    const CoordRect saved = mBounds;
    mBounds = CoordRect(CoordPoint{left + (columnWidth - nameSize.mWidth.mValue) / 2, top + 32}, nameSize);
    DrawText(*nameText, 0, nullptr);
    if (notShown) {
        mBounds = CoordRect(CoordPoint{left + (columnWidth - warningSize.mWidth.mValue) / 2, top + 32 + nameHeight},
                            warningSize);
        DrawText(*warningText, 0, nullptr);
    }
    mBounds = saved;
    DBData::ReleaseTempBuffer(warningText);
    DBData::ReleaseTempBuffer(nameText);
}

// The order matters: the effects are settled first, the rotation changes both context and bounds,
// and DrawGeometrics then shrinks the bounds to the inside of the border, where the content goes.
// If loading fails, the frame alone is drawn.
void LayoutImageRenderer::DoDrawObject() {
    ClearEffectsIfNoFill();
    DoRotation();
    DrawGeometrics(0);
    DBData* value = DBData::GrabTempBuffer();
    if (mObject.LoadData(mDrawContext.mObjectList, *value).mErrorCode == 0) {
        const DBBinaryData* container = value->GetBinaryData();
        // A container without streams has no picture or icon to offer and is shown as text when it
        // is not empty.
        if (container && container->CountStreams() > 0)
            DrawImage(*value);
        else if (!value->IsEmpty())
            DrawText(*value, 0, nullptr);
    }
    DBData::ReleaseTempBuffer(value);
}

}  // namespace Quarn
