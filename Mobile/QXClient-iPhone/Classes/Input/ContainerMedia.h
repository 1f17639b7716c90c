#pragma once
// Pictures put into container fields: a camera photo's size by the chosen photo size, and
// the container data written for a photo or a signature — its name as a one-path list,
// its size, a PNG and a JPEG.

#include <cairo.h>

#include <cstdint>
#include <string>

#include "Platform/Image/ImageEncoder.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBData;

namespace ContainerMedia {

// The camera's photo sizes: the longer side at most 1280, 640 or 320 points; full keeps it.
enum Quality : unsigned { kFull = 0, kLarge = 1, kMedium = 2, kSmall = 3 };
// The JPEG stream's quality.
inline constexpr int kJPEGQuality = 80;

struct Size {
    double width = 0;
    double height = 0;
};
// The size a camera photo of w × h is stored at: limited on its longer side by the
// quality, never enlarged.
Size ScaledPhotoSize(double w, double h, unsigned quality);

// The camera's photo as stored: redrawn at the quality's size when that changes its width
// or it is not upright, else the picture itself; a new reference either way (null for a
// picture that cannot be redrawn).
cairo_surface_t* ProcessCameraPhoto(cairo_surface_t* photo, Platform::Image::Orientation orientation,
                                    unsigned quality);

// The container data of the picture named name, streams "FNAM", "SIZE", "PNG " (not with
// jpegOnly) and "JPEG". False, out untouched, when the picture is not a readable image.
bool BuildContainerData(cairo_surface_t* picture, const unistring& name, bool jpegOnly, DBData& out);

// The four bytes of "SIZE": width then height, unsigned 16-bit big-endian.
std::string SizeStream(double width, double height);

}  // namespace ContainerMedia
}  // namespace Quarn
