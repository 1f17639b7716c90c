#pragma once
// Pictures of containers decoded from bytes held in memory: PNG, JPEG, GIF (its first
// frame), TIFF (its first directory, oriented) and BMP. Every decoder reads its header's
// pixel size first and refuses a picture over the caller's pixel limit before any pixel
// is decoded, so an oversized or lying header never costs more than its header.

#include <cairo.h>

#include <cstddef>
#include <cstdint>

namespace Quarn::Platform::Image {

enum class Format { kPNG, kJPEG, kGIF, kTIFF, kBMP };

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// cairo cannot hold an image wider or taller than this.
inline constexpr uint32_t kMaxSide = 32767;
// Never more pixels than this in one picture, whatever the memory.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// The pixel size the header declares; false when the bytes do not start a picture of the
// format or the header cannot be read.
bool ReadPixelSize(Format format, const uint8_t* data, size_t size, PixelSize& result);

// The first picture as a new ARGB32 surface (the caller destroys it), or null: for bytes
// that are not a whole picture of the format, for a picture of more than maxPixels pixels,
// more than kMaxPixels or a side over kMaxSide.
cairo_surface_t* Decode(Format format, const uint8_t* data, size_t size, uint64_t maxPixels);

// Told the byte count of every pixel buffer before a decoder allocates it; for tests and
// fuzzing, which check that no allocation exceeds what the limits allow. Null: none.
using AllocationHook = void (*)(uint64_t bytes);
void SetAllocationHook(AllocationHook hook);

}  // namespace Quarn::Platform::Image
