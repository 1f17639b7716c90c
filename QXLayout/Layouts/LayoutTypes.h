#pragma once
// The line and fill of a layout object, and the remembered scroll position a window keeps
// for one. A colour is a 32-bit value with red in bits 0-7, green in 8-15 and blue in
// 16-23; stored records hold a style "as held", which on every host means each colour as
// the bytes red, green, blue, 0.

#include <cstdint>
#include <cstring>

namespace Quarn {

class SwapIStream;
class SwapOStream;

namespace LayoutBytes {
// Little-endian helpers for the held forms: the byte order of a held colour.
inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
}  // namespace LayoutBytes

// Pattern 1 draws nothing, 2 solid, 3 and above a dash of one point on and one off.
inline constexpr int8_t kPatternNone = 1;
inline constexpr int8_t kPatternSolid = 2;
inline constexpr uint32_t kColorBlack = 0x00000000;
inline constexpr uint32_t kColorWhite = 0x00FFFFFF;

struct LineStyle {
    static constexpr size_t kHeldSize = 6;
    int8_t linePat = 0;
    int8_t lineWidth = 0;  // negative: a hairline
    uint32_t lineColor = 0;

    bool operator==(const LineStyle&) const = default;
    void ToHeld(unsigned char* out) const;
    void FromHeld(const unsigned char* in);
};

struct FillStyle {
    static constexpr size_t kHeldSize = 6;
    int8_t fillPat = 0;
    int8_t fillEffect = 0;
    uint32_t fillColor = 0;

    bool operator==(const FillStyle&) const = default;
    void ToHeld(unsigned char* out) const;
    void FromHeld(const unsigned char* in);
};

struct DrawStyle {
    static constexpr size_t kHeldSize = 12;
    int8_t linePat = 0;
    int8_t lineWidth = 0;
    uint32_t lineColor = 0;
    int8_t fillPat = 0;
    int8_t fillEffect = 0;
    uint32_t fillColor = 0;

    bool operator==(const DrawStyle&) const = default;
    void ToHeld(unsigned char* out) const;
    void FromHeld(const unsigned char* in);
    // The held bytes on a swap stream; Read is true when the stream is good afterwards.
    void Write(SwapOStream& stream) const;
    bool Read(SwapIStream& stream);
};

// A window's remembered scroll position of an object: three words the window model sets.
struct IndexedCoord {
    uint32_t mWords[3] = {0, 0, 0};
    bool operator==(const IndexedCoord&) const = default;
};

}  // namespace Quarn
