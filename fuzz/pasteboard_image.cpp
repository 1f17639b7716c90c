// Pictures taken from the clipboard: any bytes either decode within the bounds or are
// refused, and a picture that decodes re-encodes to bytes that decode to the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/UI/Clipboard.h"

using namespace Quarn::Platform::UI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* format : {"png", "jpeg"}) {
        const auto image = ReencodeImage(bytes, format, 80);
        if (!image) continue;
        if (image->width <= 0 || image->height <= 0 || image->width > kMaxClipboardImageSide ||
            image->height > kMaxClipboardImageSide)
            std::abort();
        const auto again = ReencodeImage(image->bytes, "png");
        if (!again || again->width != image->width || again->height != image->height) std::abort();
    }
    return 0;
}
