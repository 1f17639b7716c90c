/*
 * Decodes UTF-8 one code point at a time and looks for the first that falls in a table of ranges.
 * StringHasAsianCharacters drives the work: it calls the decoder with resync on, so malformed
 * bytes are skipped, and passes each code to IsAsianCodePoint until one matches or the decoder
 * answers 0. The caller's text pointer is the only state carried between calls.
 */
#include "Charting/Utils/ChartText.h"

namespace QXChart {
namespace {

struct CodeRange {
    unsigned int first;
    unsigned int last;
};

// Inclusive; the main ideograph block is taken only up to U+9FCF.
constexpr CodeRange a_asianUnicodeRanges[] = {
    {0xA980, 0xA9DF},   {0xA000, 0xA48F},   {0xA490, 0xA4CF}, {0x4E00, 0x9FCF}, {0x3300, 0x33FF}, {0x3400, 0x4DBF},
    {0x20000, 0x2A6DF}, {0x2A700, 0x2B73F}, {0xF900, 0xFAFF}, {0x2F00, 0x2FDF}, {0x2F800, 0x2FA1F},
    {0x2E80, 0x2EFF},   {0x31C0, 0x31EF},   {0x2FF0, 0x2FFF}, {0x1100, 0x11FF}, {0xA960, 0xA97F}, {0xD7B0, 0xD7FF},
    {0x3130, 0x318F},   {0xAC00, 0xD7AF},   {0x3040, 0x309F}, {0x30A0, 0x30FF}, {0x3100, 0x312F}, {0x31F0, 0x31FF},
    {0x3190, 0x319F},
};

}  // namespace

unsigned int UTF8STR_DecodeNextChar(char const** text, int resync) {
    // Read as unsigned, since a signed char of 0x80 or more would be negative and pass the ASCII
    // test below.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*text);
    for (;;) {
        const unsigned char lead = *p;
        if (lead == 0) {
            *text = reinterpret_cast<const char*>(p);
            return 0;
        }
        if (lead < 0x80) {
            *text = reinterpret_cast<const char*>(p + 1);
            return lead;
        }
        int more;
        unsigned int code;
        // The leading one bits of the lead byte give the length, and the mask keeps its payload.
        // E3 81 82 starts with 3, becomes 0xC1 after 81 and 0x3042 after 82.
        if ((lead & 0xE0) == 0xC0) {
            more = 1, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, code = lead & 0x07;
        } else if ((lead & 0xFC) == 0xF8) {
            more = 4, code = lead & 0x03;
        } else if ((lead & 0xFE) == 0xFC) {
            more = 5, code = lead & 0x01;
        } else {
            // A continuation byte or 0xFE and above: nothing starts here.
            ++p;
            // This answers 0 as the end of the text does, but here *text has moved, while at NUL
            // it stays.
            if (!resync) {
                *text = reinterpret_cast<const char*>(p);
                return 0;
            }
            continue;
        }
        const unsigned char* q = p + 1;
        bool cut = false;
        for (int i = 0; i < more; ++i, ++q) {
            if ((*q & 0xC0) != 0x80) {  // NUL included: the sequence stops before it
                cut = true;
                break;
            }
            code = (code << 6) | (*q & 0x3Fu);
        }
        if (!cut) {
            *text = reinterpret_cast<const char*>(q);
            return code;
        }
        // q is at least one byte past the lead, so every retry makes progress; for E3 81 41
        // decoding restarts at 41.
        p = q;  // decode again from the byte that cut the sequence short
        if (!resync) {
            *text = reinterpret_cast<const char*>(p);
            return 0;
        }
    }
}

bool IsAsianCodePoint(unsigned int codePoint) {
    // The table is unsorted and searched in full, so a range may be added anywhere, but one
    // starting below 0x1100 needs this bound lowered too.
    if (codePoint < 0x1100) return false;  // below every range: Latin, Greek, Cyrillic and the like
    for (const CodeRange& range : a_asianUnicodeRanges)
        if (codePoint >= range.first && codePoint <= range.last) return true;
    return false;
}

bool StringHasAsianCharacters(char const* text) {
    if (!text) return false;
    for (;;) {
        const unsigned int code = UTF8STR_DecodeNextChar(&text, 1);
        // Besides the terminator, an overlong zero such as C0 80 also decodes as 0 and ends the
        // scan.
        if (code == 0) return false;
        if (IsAsianCodePoint(code)) return true;
    }
}

}  // namespace QXChart
