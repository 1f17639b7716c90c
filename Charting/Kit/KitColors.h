#pragma once
// The chart kit's colour values. A colour is 0xAARRGGBB with AA the transparency (0 opaque,
// 0xFF invisible); a few high values are not colours but references the kit resolves.

#include <cstdint>

namespace QXChart::Kit {

constexpr int kTransparent = int(0xFF000000u);
// Palette entry n is 0xFFFF0000 + n: 0 background, 1 lines and edges, 2 text; the data
// colours start at entry 8.
constexpr int kPaletteBase = int(0xFFFF0000u);
constexpr int kBackgroundColor = kPaletteBase + 0;
constexpr int kLineColor = kPaletteBase + 1;
constexpr int kTextColor = kPaletteBase + 2;
constexpr int kDataColor = kPaletteBase + 8;
constexpr int kPaletteSize = 1024;
// Gradients and lighting effects made by a chart are 0xFFFE0000 + their number.
constexpr int kPatternBase = int(0xFFFE0000u);
constexpr int kPatternLimit = 0x10000;

inline bool IsPaletteRef(int c) { return (uint32_t(c) & 0xFFFF0000u) == 0xFFFF0000u; }
inline bool IsPatternRef(int c) { return (uint32_t(c) & 0xFFFF0000u) == 0xFFFE0000u; }
inline int RefIndex(int c) { return int(uint32_t(c) & 0xFFFFu); }

// Halfway to black, transparency kept.
inline int HalfColor(int c) {
    const uint32_t u = uint32_t(c);
    return int((u & 0xFF000000u) | ((u >> 1) & 0x007F7F7Fu));
}

}  // namespace QXChart::Kit
