#pragma once
// Cairo helpers shared by the kit's sources; kit colours must be resolved before.

#include <cairo.h>

namespace QXChart::Kit {

inline bool IsInvisible(int colour) { return (unsigned(colour) >> 24) == 0xFF; }

inline void SetSourceColor(cairo_t* cr, int colour) {
    const unsigned u = unsigned(colour);
    cairo_set_source_rgba(cr, ((u >> 16) & 0xFF) / 255.0, ((u >> 8) & 0xFF) / 255.0, (u & 0xFF) / 255.0,
                          (255 - (u >> 24)) / 255.0);
}

inline void AddColorStop(cairo_pattern_t* p, double offset, int colour) {
    const unsigned u = unsigned(colour);
    cairo_pattern_add_color_stop_rgba(p, offset, ((u >> 16) & 0xFF) / 255.0, ((u >> 8) & 0xFF) / 255.0,
                                      (u & 0xFF) / 255.0, (255 - (u >> 24)) / 255.0);
}

}  // namespace QXChart::Kit
