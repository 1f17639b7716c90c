// Arbitrary bytes as chart text: the lenient UTF-8 decoder must stay inside the text and
// move on at every step, and the East Asian test must agree with a walk that decodes the
// well-formed sequences with ICU and reads the malformed ones leniently.
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Charting/Utils/ChartText.h"

using namespace QXChart;

namespace {

bool IcuModel(const std::string& bytes) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes.c_str());
    const int32_t length = int32_t(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0) {
            if (IsAsianCodePoint(unsigned(c))) return true;
            continue;
        }
        const char* q = bytes.c_str() + start;
        const unsigned int code = UTF8STR_DecodeNextChar(&q, 1);
        if (code == 0) return false;
        if (IsAsianCodePoint(code)) return true;
        i = int32_t(q - bytes.c_str());
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));  // the text ends at its first NUL
    const char* end = text.c_str() + text.size();
    for (int resync = 0; resync <= 1; ++resync) {
        const char* p = text.c_str();
        while (p < end) {
            const char* before = p;
            (void)UTF8STR_DecodeNextChar(&p, resync);
            if (p <= before || p > end) std::abort();
        }
    }
    if (StringHasAsianCharacters(text.c_str()) != IcuModel(text)) std::abort();
    return 0;
}
