#pragma once
// Stored records of chart models as bytes: typed as hexadecimal, shown as hexadecimal,
// written by a model and read into one.
#include <cstdint>
#include <string>
#include <vector>

#include "Charting/Model/IModel.h"
#include "Support/Runtime/SwapStreams.h"

namespace QXChart::RecordTest {

using Bytes = std::vector<uint8_t>;

// Spaces are for the reader only.
inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

inline Bytes Written(const IModel& model) {
    Quarn::StringSwapStream stream;
    model.Write(static_cast<Quarn::SwapOStream&>(stream));
    const std::string text = stream.str();
    return Bytes(text.begin(), text.end());
}

// Reads the bytes into the model; answers how many the model took.
inline size_t ReadFrom(IModel& model, const Bytes& bytes) {
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    Quarn::BufferSwapIStream stream(begin, begin + bytes.size());
    model.Read(static_cast<Quarn::SwapIStream&>(stream));
    stream.clear();
    return size_t(stream.tellg());
}

}  // namespace QXChart::RecordTest
