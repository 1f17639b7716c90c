// Collation keys and word rules of every language on arbitrary text. The first byte picks
// the language, the second the key capacity, the third primary-only and the level count;
// the rest is UTF-16 text. Keys must fit their capacity, a key that reports itself
// complete must be the whole key, the array and the unit-reader sources must agree, and
// the word answers must be consistent with one another.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Support/Locale/CollationKey.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"

using namespace Quarn;

namespace {

struct Key {
    std::vector<unsigned char> bytes;
    bool complete;
};

Key Build(int type, const std::vector<unsigned short>& text, int capacity, bool primaryOnly, int levels) {
    unsigned char buffer[256];
    std::memset(buffer, 0xEE, sizeof buffer);
    unsigned char length = static_cast<unsigned char>(capacity);
    const bool complete = BuildCollationKey(type, buffer, length, text.data(), text.size(), primaryOnly, levels);
    if (length > capacity || buffer[capacity] != 0xEE) std::abort();
    return {std::vector<unsigned char>(buffer, buffer + length), complete};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 3 + 2 * 200) return 0;
    const int type = data[0] % 70;
    const int capacity = data[1] == 0 ? 255 : data[1];
    const bool primaryOnly = data[2] & 1;
    const int levels = (data[2] >> 1) % 8;
    std::vector<unsigned short> text;
    for (size_t i = 3; i + 1 < size; i += 2) text.push_back(static_cast<unsigned short>(data[i] | (data[i + 1] << 8)));

    const Key full = Build(type, text, 255, primaryOnly, levels);
    const Key key = Build(type, text, capacity, primaryOnly, levels);
    // A complete key holds every weight: it is the key that more room gives.
    if (key.complete && key.bytes != full.bytes) std::abort();
    if (capacity == 255 && key.bytes != full.bytes) std::abort();

    // The unit-reader source builds the same key as the array.
    unsigned char buffer[255];
    unsigned char length = static_cast<unsigned char>(capacity);
    auto reader = [](const void* context, unsigned long index) -> unsigned short {
        return static_cast<const unsigned short*>(context)[index];
    };
    const bool complete = BuildCollationKey(type, buffer, length, reader, text.data(), 0, text.size(), primaryOnly,
                                            levels);
    if (complete != key.complete || std::vector<unsigned char>(buffer, buffer + length) != key.bytes) std::abort();

    // Words: a break is never the first or last unit of a word, and in the language-neutral
    // form beginnings and ends alternate, every word ending where the next break is.
    const International* intl = Locale::FixedInternationals(static_cast<Locale::Type>(type));
    if (!intl) return 0;
    const unsigned long n = text.size();
    bool inWord = false;
    for (unsigned long p = 0; p < n; ++p) {
        const bool brk = intl->IsWordBreak(text.data(), n, p);
        const bool begin = intl->IsWordBegin(text.data(), n, p);
        const bool end = intl->IsWordEnd(text.data(), n, p);
        if (brk && (begin || end)) std::abort();
        if (type == Locale::kUnicodeRaw) {
            if (begin == inWord && !brk) std::abort();
            if (begin) inWord = true;
            if (end) {
                if (!inWord) std::abort();
                inWord = false;
            }
            if (brk && inWord) std::abort();
        }
    }
    if (type == Locale::kUnicodeRaw && inWord) std::abort();
    return 0;
}
