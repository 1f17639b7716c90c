#pragma once
// Remote call bytes as tests and fuzz targets type them: big-endian numbers, runs joined
// in order, and ASCII texts in their wire form.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Quarn::WireBytes {

using Bytes = std::vector<uint8_t>;

inline void Push16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void Push32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes Be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An ASCII text on the wire: its SCSU bytes (plain for ASCII), masked with 0x5A, then their
// count.
inline Bytes Str(const std::string& s) {
    Bytes bytes;
    for (char c : s) bytes.push_back(uint8_t(c) ^ 0x5A);
    return Cat({bytes, Be32(uint32_t(s.size()))});
}

}  // namespace Quarn::WireBytes
