#include "Support/Text/UnicodeSupport.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Platform/Text/CharsetConverter.h"

namespace Quarn::Unicode {

namespace {

// The character set behind each encoding number. The older vendor encodings that no
// converter here carries are read and written through the nearest standard superset of
// their repertoire; the symbol and dingbat fonts have none and take the system encoding.
const char* const kCharsets[kEncodingCount] = {
    "UTF-8",                  // 0 system encoding
    "UTF-8",                  // 1
    "ibm-850",                // 2
    "windows-1252",           // 3
    "macintosh",              // 4
    "ISO-8859-1",             // 5
    "windows-932",            // 6 Mac Japanese: Shift JIS (code page 932)
    "windows-932",            // 7
    "windows-949",            // 8 Mac Korean: code page 949
    "windows-949",            // 9
    "JOHAB",                  // 10
    "windows-950",            // 11 Mac traditional Chinese: Big5 (code page 950)
    "windows-950",            // 12
    "gb18030",                // 13
    "gb18030",                // 14
    "x-mac-cyrillic",         // 15
    "windows-1251",           // 16
    "ISO-8859-5",             // 17
    "x-mac-centraleurroman",  // 18
    "windows-1250",           // 19
    "ISO-8859-2",             // 20
    "x-mac-turkish",          // 21
    "windows-1254",           // 22
    "ISO-8859-3",             // 23
    "ISO-8859-9",             // 24
    "windows-1257",           // 25
    "ISO-8859-4",             // 26
    "windows-1256",           // 27 Mac Arabic: code page 1256
    "windows-1256",           // 28
    "ISO-8859-6",             // 29
    "x-mac-greek",            // 30
    "windows-1253",           // 31
    "ISO-8859-7",             // 32
    "windows-1255",           // 33 Mac Hebrew: code page 1255
    "windows-1255",           // 34
    "ISO-8859-8",             // 35
    "ISO-8859-15",            // 36
    nullptr,                  // 37 Mac Symbol: the system encoding
    nullptr,                  // 38 Mac Dingbats: the system encoding
    "macintosh",              // 39 (never assigned: the table's initial Mac Roman)
};

// The character set of each encoding, filled once, by SetupEncodings or by the first
// conversion made before it (one made while the program starts, say): no conversion ever
// reads an encoding as one it is not.
std::atomic<const char*> sMacEncodings[kEncodingCount];
std::once_flag sEncodingsFilled;

void FillEncodings() {
    for (int e = 0; e < kEncodingCount; ++e) {
        const char* charset = kCharsets[e];
        if (e != 0 && (!charset || !Platform::IsCharsetAvailable(charset))) charset = kCharsets[0];
        sMacEncodings[e].store(charset, std::memory_order_relaxed);
    }
}

const char* Charset(int encoding) {
    std::call_once(sEncodingsFilled, FillEncodings);
    if (encoding < 0 || encoding >= kEncodingCount) encoding = kEncoding_System;
    return sMacEncodings[encoding].load(std::memory_order_relaxed);
}

}  // namespace

void SetupEncodings() { std::call_once(sEncodingsFilled, FillEncodings); }

const char* EncodingCharset(int encoding) { return Charset(encoding); }

int ConvertFromUTF16(char* buffer, unsigned long* room, const unsigned short* units, unsigned long count,
                     int encoding) {
    if (!room || (!units && count != 0)) return -1;
    std::string bytes;
    if (!Platform::EncodeFromUTF16(Charset(encoding), units, count, bytes)) return -1;
    if (*room >= bytes.size()) {
        if (buffer) std::memcpy(buffer, bytes.data(), bytes.size());
        *room = bytes.size();
        return 0;
    }
    if (!buffer) {
        *room = bytes.size();
        return 0;
    }
    return 20201;
}

int ConvertToUTF16(unsigned short* buffer, unsigned long* room, const char* bytes, unsigned long count,
                   unsigned long* consumed, int encoding, int /*composition*/) {
    if (!room || (!bytes && count != 0)) return -1;
    std::u16string units;
    if (consumed) {
        // A caller that reads a stream block by block learns where a character cut off by
        // the block's end begins, and starts its next block there.
        size_t taken = 0;
        if (!Platform::DecodeToUTF16Partial(Charset(encoding), bytes, count, units, taken)) return -1;
        *consumed = taken;
    } else if (!Platform::DecodeToUTF16(Charset(encoding), bytes, count, units)) {
        return -1;
    }
    if (!buffer) {
        *room = units.size();
        return 0;
    }
    if (*room < units.size()) return 20201;
    std::memcpy(buffer, units.data(), units.size() * sizeof(unsigned short));
    *room = units.size();
    return 0;
}

int ConvertToUTF16(unsigned short* buffer, unsigned long* room, const char* bytes, unsigned long count,
                   int encoding, int composition) {
    return ConvertToUTF16(buffer, room, bytes, count, nullptr, encoding, composition);
}

char* GetCString(const unsigned short* units, unsigned long count, int encoding) {
    if (!units) return nullptr;
    if (count == 0) {
        while (units[count] != 0) ++count;
        if (count == 0) {
            char* empty = new (std::nothrow) char[1];
            if (empty) empty[0] = 0;
            return empty;
        }
    }
    unsigned long room = count;
    char* text = new (std::nothrow) char[count + 1];
    if (!text) return nullptr;
    int status = ConvertFromUTF16(text, &room, units, count, encoding);
    if (status == 20201) {
        delete[] text;
        room = 0;
        if (ConvertFromUTF16(nullptr, &room, units, count, encoding) != 0) return nullptr;
        text = new (std::nothrow) char[room + 1];
        if (!text) return nullptr;
        status = ConvertFromUTF16(text, &room, units, count, encoding);
    }
    if (status != 0) {
        delete[] text;
        return nullptr;
    }
    text[room] = 0;
    return text;
}

}  // namespace Quarn::Unicode
