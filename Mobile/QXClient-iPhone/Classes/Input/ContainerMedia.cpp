/*
 * Brings camera photos upright and down to size, and writes a picture as the streams of a
 * container field. ProcessCameraPhoto takes its target size from ScaledPhotoSize;
 * BuildContainerData encodes the picture and adds the bytes from SizeStream. The caller keeps its
 * own reference to the surface in both.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/ContainerMedia.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"

namespace Quarn::ContainerMedia {

Size ScaledPhotoSize(double w, double h, unsigned quality) {
    double limit = 0;
    switch (quality) {
        case kLarge: limit = 1280; break;
        case kMedium: limit = 640; break;
        case kSmall: limit = 320; break;
        default: return {w, h};
    }
    // Keeps a zero side from becoming a divisor below.
    if (w <= 0 || h <= 0) return {w, h};
    if (h > w) {
        // A 3000 × 4000 photo at kLarge gives l = 1280 and a width of 1280 * 3000 / 4000 = 960.
        const double l = std::min(limit, h);
        return {l * w / h, l};
    }
    const double l = std::min(limit, w);
    return {l, l * h / w};
}

cairo_surface_t* ProcessCameraPhoto(cairo_surface_t* photo, Platform::Image::Orientation orientation,
                                    unsigned quality) {
    if (!photo || cairo_surface_get_type(photo) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
    // The picture's upright size: a photo on its side has its pixels' sides exchanged.
    double w = cairo_image_surface_get_width(photo), h = cairo_image_surface_get_height(photo);
    const bool sideways =
        orientation == Platform::Image::Orientation::kLeft || orientation == Platform::Image::Orientation::kRight;
    // Exchanged first, so that the size is worked out for the upright picture: 4032 × 3024 pixels
    // on their side count as 3024 × 4032, which kMedium makes 480 × 640.
    if (sideways) std::swap(w, h);
    const Size size = ScaledPhotoSize(w, h, quality);
    if (orientation == Platform::Image::Orientation::kUp && int(size.width) == int(w))
        return cairo_surface_reference(photo);
    return Platform::Image::Redraw(photo, orientation, int(size.width), int(size.height));
}

std::string SizeStream(double width, double height) {
    // Clamped before the cast, because converting a double outside the range of uint16_t is
    // undefined.
    const auto side = [](double v) { return uint16_t(std::clamp(v, 0.0, 65535.0)); };
    const uint16_t w = side(width), h = side(height);
    // 640 × 480 gives the bytes 02 80 01 E0.
    return {char(w >> 8), char(w & 0xFF), char(h >> 8), char(h & 0xFF)};
}

bool BuildContainerData(cairo_surface_t* picture, const unistring& name, bool jpegOnly, DBData& out) {
    if (!picture || cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    // An image surface has no side over 32767 pixels, so "SIZE", read back signed, holds it.
    cairo_surface_t* image = cairo_surface_reference(picture);
    const double w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    std::string png, jpeg;
    // The results are ignored on purpose: an encoding that leaves its string empty only drops that
    // stream below.
    if (!jpegOnly) (void)Platform::Image::EncodePNG(image, png);
    (void)Platform::Image::EncodeJPEG(image, kJPEGQuality, jpeg);
    cairo_surface_destroy(image);

    UniversalPath path;
    {
        const std::string utf8 = StringWithUnistring(name);
        FilePlatformSpec spec(utf8.c_str());
        path = UniversalPath(spec);
        path.mType.clear();
    }
    ByteBuffer buffer;
    UniversalPathListToByteBuffer(UniversalPathList{path}, buffer);
    std::vector<char> names(buffer.GetLength());
    // A failed read writes an empty "FNAM" and does not give up the picture.
    if (!names.empty() && buffer.Get(names.data(), 0, buffer.GetLength()).Code() != 0) names.clear();
    const std::string size = SizeStream(w, h);

    // The streams are all prepared by now, so the checks at the top return before out is changed.
    out.Clear();
    DBBinaryData* container = out.GetBinaryData(true);
    if (!container) return false;
    container->Add(QuadChar::kType_FNAM, names.size(), names.data());
    container->Add(QuadChar::kType_SIZE, size.size(), size.data());
    if (!png.empty()) container->Add(QuadChar("PNG "), png.size(), png.data());
    if (!jpeg.empty()) container->Add(QuadChar::kType_JPEG, jpeg.size(), jpeg.data());
    return true;
}

}  // namespace Quarn::ContainerMedia
