// Arbitrary bytes as a font collection file: the face search reads only inside the file,
// and a face it reports is one whose offset table the header lists.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Charting/Fonts/FcFontServices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte's length of name, then the file.
    const size_t nameLength = std::min<size_t>(data[0] % 32, size - 1);
    const std::string name(reinterpret_cast<const char*>(data) + 1, nameLength);
    const uint8_t* file = data + 1 + nameLength;
    const size_t fileSize = size - 1 - nameLength;
    const QXChart::FontFileReader read = [file, fileSize](uint64_t offset, void* out, size_t length) {
        if (offset > fileSize || length > fileSize - offset) std::abort();  // the search checks first
        std::memcpy(out, file + offset, length);
        return true;
    };
    const int index = QXChart::GetFontIndexFromTTC(read, fileSize, name);
    if (index < -1) std::abort();
    if (index >= 0) {
        if (fileSize < 12) std::abort();
        const uint32_t count = uint32_t(file[8]) << 24 | uint32_t(file[9]) << 16 | uint32_t(file[10]) << 8 | file[11];
        if (uint32_t(index) >= count) std::abort();
    }
    return 0;
}
