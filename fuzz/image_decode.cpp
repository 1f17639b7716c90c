// The container picture decoders on any bytes: no crash, no undefined behaviour, the
// header's size agrees with the picture decoded, and no pixel buffer beyond the limit.
//
// Input: byte 0 the format (mod 5: PNG, JPEG, GIF, TIFF, BMP), then the picture's bytes.
#include <cstdint>
#include <cstdlib>

#include "Platform/Image/ImageDecoder.h"

using namespace Quarn::Platform::Image;

namespace {

// Small enough that a lying header is caught at once, large enough for the seeds.
constexpr uint64_t kLimit = uint64_t(1) << 20;

void CheckAllocation(uint64_t bytes) {
    if (bytes > kLimit * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SetAllocationHook(CheckAllocation);
    const Format format = static_cast<Format>(data[0] % 5);
    PixelSize header;
    const bool known = ReadPixelSize(format, data + 1, size - 1, header);
    if (cairo_surface_t* s = Decode(format, data + 1, size - 1, kLimit)) {
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        if (!known || uint32_t(w) != header.width || uint32_t(h) != header.height) std::abort();
        if (uint64_t(w) * uint64_t(h) > kLimit) std::abort();
        cairo_surface_destroy(s);
    }
    SetAllocationHook(nullptr);
    return 0;
}
