// A web viewer's photograph as read back from the disk cache: whatever bytes the cache file
// holds now. A picture decodes only when its header names a size a viewer is photographed
// at, the decoded picture has that size, and painting it into a viewer's frame stays in it.
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"

using Quarn::WebViewController;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string png(reinterpret_cast<const char*>(data), size);
    const bool fits = WebViewController::SnapshotHeaderFits(png);
    cairo_surface_t* image = WebViewController::SnapshotSurface(png);
    if (!image) return 0;
    if (!fits) std::abort();  // decoded what the header check refused
    const auto word = [&](size_t at) {
        return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) |
               uint32_t(data[at + 3]);
    };
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    if (uint32_t(width) != word(16) || uint32_t(height) != word(20)) std::abort();
    // Painted scaled into a frame as the viewer draws it into another context.
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 12);
    cairo_t* cr = cairo_create(frame);
    cairo_rectangle(cr, 2, 2, 12, 8);
    cairo_clip(cr);
    cairo_translate(cr, 2, 2);
    cairo_scale(cr, 12.0 / width, 8.0 / height);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(frame);
    cairo_surface_destroy(image);
    return 0;
}
