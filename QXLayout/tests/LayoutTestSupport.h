#pragma once
// Byte helpers for the layout record tests: hexadecimal spelling of stored records and
// records written to memory.

#include <cctype>
#include <string>

#include "QXLayout/Objects/LayoutObject.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::LayoutTest {

// "41A00000 FF" -> the bytes; spaces are ignored.
inline std::string Hex(const std::string& text) {
    std::string bytes;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return bytes;
}

inline std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline std::string Written(const LayoutObject& object) {
    StringSwapStream out;
    EXPECT_TRUE(object.Write(out));
    return out.str();
}

// Reads a stored record into a freshly initialised record of the given kind, as the object
// list does; consumed tells whether every byte was read.
inline bool ReadRecord(const std::string& bytes, LayoutObject& object, bool reset, bool* consumed = nullptr) {
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    const bool good = object.Read(in, reset);
    if (consumed) *consumed = in.GetIStream().peek() == std::char_traits<char>::eof();
    return good;
}

}  // namespace Quarn::LayoutTest
