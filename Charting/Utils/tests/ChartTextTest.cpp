/*
 * Checks the colour tables against a separate listing, and the UTF-8 decoder and East Asian test
 * against worked cases and ICU. The decoder cases compare both the code and how far the pointer
 * moved. The random test compares the scan with a model that uses ICU for well-formed sequences
 * but falls back on the decoder itself for malformed ones, so the rules for malformed bytes are
 * really pinned by the table of cases.
 */
#include "Charting/Utils/ChartText.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Charting/Utils/ChartColourSchemes.h"

namespace QXChart {
namespace {

// The colour list of each scheme as "RRGGBB" words.
const std::vector<std::vector<const char*>> kSchemes = {
    {"3E769B", "BBD0DF", "A5AC74", "D49147", "797BAA", "E4C881", "C35B25", "95B9C4", "C5B281", "F7D775"},
    {"DB6319", "01A8AA", "6E125A", "0071BD", "616F03", "02446F", "AF1501", "006837", "D4205A", "F6931D"},
    {"3979AA", "FDB912", "00A652", "F68B1F", "662D91", "84BAD2", "ED2125", "CBDB29", "B82568", "6DC8BF"},
    {"909A3F", "BD9D7D", "4E7E99", "CAA465", "8E8E8E", "7A7841", "DAC582", "4D7D98", "646567", "60ABB3"},
    {"224295", "108249", "C1272D", "6B3D98", "29ABE2", "8CC63F", "8D4F1E", "F15A24", "E15F89", "FBB03B"},
    {"A5BAA0", "F3DF9A", "79A2C6", "BF9CC3", "FAA352", "9DC7D2", "E4AEBC", "84C4BC", "CD7A67", "C7DD6E"},
    {"77A76E", "FFCA5F", "465137", "989F83", "EED09D", "A35C35", "71726C", "BB882D", "792B1A", "D87F27"},
    {"191919", "9B9B9B", "505050", "CDCDCD", "828282", "323232", "AFAFAF", "E1E1E1", "696969"},
    {"A58B5C", "6A4C32", "C5A764", "89472B", "9B6B17", "9C824B", "4F402C", "805D33", "B78F67", "C7B29C"},
    {"F54C2B", "A6080A", "F97D55", "CE4F3D", "E8161C", "F55434", "891F15", "CA0D00", "F2524F", "F49D9B"},
    {"FFB730", "B75900", "FFD65F", "E1A038", "FF7D0B", "FFB612", "F1E000", "D47700", "FFAB52", "FFD4A5"},
    {"B87FD2", "890075", "8922B4", "5A0062", "E1A2DB", "C000A0", "735BBA", "D2BEE4", "F60EE1", "4C1594"},
    {"005CA9", "9CCCF0", "00AFEF", "103284", "3E92DE", "343BB6", "A2E4F9", "2A79B5", "67D2FF", "183D99"},
    {"44CD7F", "297F29", "A5E6A5", "49A549", "50662E", "39E239", "D9ED9F", "7EA248", "73FFBD", "275F27"},
    {"D40019", "EB6D00", "F1CB00", "CDEA07", "82C900", "18B100", "00A7A6", "0073A7", "3D49A4", "7E4BB2"},
    {"97621E", "E29235", "CCDF19", "82B071", "669073", "4AC7E1", "84BEDC", "BACCE1", "4A71A7"},
    {"EE4699", "C9198E", "932F82", "5D3484", "564D8F", "125896", "0082B2", "00A5CD", "59C9E1", "90E5F2"},
    {"B0E44F", "A3BE23", "8C8C34", "704732", "8B5152", "7F1760", "A70A96", "C41ABC", "D860D5", "E895EB"},
    {"E8B974", "DEA43D", "BB7A00", "A27400", "988A00", "5C8B3D", "307830", "1D9280", "00CDA0", "3ADED6"},
    {"006699", "0C7FA1", "409187", "58976F", "6DA04F", "96B05F", "B8BA44", "E4C82D", "FFDB59", "FFE494"},
};

TEST(ChartColourSchemes, EverySchemeHasItsListedColours) {
    // Fatal, because the loop below indexes twenty lists.
    ASSERT_EQ(kSchemes.size(), 20u);
    for (int s = 0; s < 20; ++s) {
        int count = -1;
        const unsigned int *reds = nullptr, *greens = nullptr, *blues = nullptr;
        GetColourSchemeColours(ColorScheme(s), count, reds, greens, blues);
        // Fatal as well, since count bounds the reads from both the listing and the three arrays.
        ASSERT_EQ(count, int(kSchemes[s].size())) << "scheme " << s;
        // Guards the listing itself: schemes 7 and 15 have nine colours, the others ten.
        EXPECT_EQ(count, s == 7 || s == 15 ? 9 : 10);
        for (int i = 0; i < count; ++i) {
            // "3E769B" parses to one number whose bytes are red 62, green 118 and blue 155.
            const unsigned long word = std::stoul(kSchemes[s][i], nullptr, 16);
            EXPECT_EQ(reds[i], (word >> 16) & 0xFF) << s << "/" << i;
            EXPECT_EQ(greens[i], (word >> 8) & 0xFF) << s << "/" << i;
            EXPECT_EQ(blues[i], word & 0xFF) << s << "/" << i;
        }
    }
}

TEST(ChartColourSchemes, ASchemeOutsideTheTablesAnswersTheFirst) {
    int first = 0, other = 0;
    const unsigned int *r0, *g0, *b0, *r, *g, *b;
    GetColourSchemeColours(ColorScheme(0), first, r0, g0, b0);
    // 20 is the first value past the tables; the negative ones catch a range check that tests only
    // the upper end.
    for (int s : {20, -1, 0x7FFFFFFF, int(0x80000000u)}) {
        GetColourSchemeColours(ColorScheme(s), other, r, g, b);
        EXPECT_EQ(other, first);
        // Pointers are compared, not contents: the fallback must hand out the very arrays of
        // scheme 0.
        EXPECT_EQ(r, r0);
        EXPECT_EQ(g, g0);
        EXPECT_EQ(b, b0);
    }
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    int resync;
    unsigned int code;
    // How far the pointer moves from the start, skipped bad bytes included.
    size_t consumed;
};

TEST(ChartText, DecodesLeniently) {
    // Literals are split before "A" because a hex escape would take it as a further digit. In "cut
    // short resync" the lead E3 wants two more bytes, takes 81 and is cut by "A"; decoding
    // restarts there, giving 0x41 with three bytes consumed. The overlong case encodes 1, not 0,
    // so its answer differs from that for malformed input.
    const DecodeCase cases[] = {
        {"ascii", "A", 0, 0x41, 1},
        {"two bytes", "\xC3\xA9", 0, 0xE9, 2},
        {"three bytes", "\xE3\x81\x82", 0, 0x3042, 3},
        {"four bytes", "\xF0\xA0\x80\x80", 0, 0x20000, 4},
        {"five bytes", "\xF8\x88\x80\x80\x80", 0, 0x200000, 5},
        {"six bytes", "\xFD\xBF\xBF\xBF\xBF\xBF", 0, 0x7FFFFFFF, 6},
        {"overlong", "\xC0\x81", 0, 0x01, 2},
        {"surrogate", "\xED\xA0\x80", 0, 0xD800, 3},
        {"bad lead", "\x80" "A", 0, 0, 1},
        {"bad lead resync", "\x80" "A", 1, 0x41, 2},
        {"0xFF resync", "\xFF\xE3\x82\xA2", 1, 0x30A2, 4},
        {"cut short", "\xE3\x81" "A", 0, 0, 2},
        {"cut short resync", "\xE3\x81" "A", 1, 0x41, 3},
        {"cut by NUL", "\xE3", 1, 0, 1},
        {"NUL", "", 1, 0, 0},
    };
    for (const DecodeCase& c : cases) {
        // The terminator of c_str() matters: it is what cuts the lone E3 in "cut by NUL" and what
        // the empty case reads.
        const char* p = c.bytes.c_str();
        EXPECT_EQ(UTF8STR_DecodeNextChar(&p, c.resync), c.code) << c.name;
        EXPECT_EQ(size_t(p - c.bytes.c_str()), c.consumed) << c.name;
    }
}

TEST(ChartText, FindsEastAsianCharacters) {
    EXPECT_FALSE(StringHasAsianCharacters("abc"));
    EXPECT_TRUE(StringHasAsianCharacters("a\xE3\x81\x82"));   // U+3042
    EXPECT_TRUE(StringHasAsianCharacters("\xEA\xB0\x80"));    // U+AC00
    EXPECT_FALSE(StringHasAsianCharacters("\xE9\xBF\x90"));   // U+9FD0, past the ideographs taken
    EXPECT_TRUE(StringHasAsianCharacters("\xFF\xE3\x82\xA2"));  // a bad byte before Katakana
    EXPECT_FALSE(StringHasAsianCharacters(nullptr));
}

// The ICU model: U8_NEXT decodes the well-formed sequences; where it stops at a malformed
// one, the lenient decoder's own rule says where decoding goes on, so both walk alike.
bool IcuModelHasAsian(const std::string& bytes) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes.c_str());
    const int32_t length = int32_t(bytes.size());
    int32_t i = 0;
    // Stops at a NUL inside the string too, as the scan under test sees only a C string.
    while (i < length && s[i] != 0) {
        // U8_NEXT moves i even over a malformed sequence, so the start is kept for the second
        // reading.
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT reports a malformed sequence as a negative value.
        if (c >= 0) {
            if (IsAsianCodePoint(unsigned(c))) return true;
            continue;
        }
        // Not a well-formed sequence: the lenient reading of the bytes at start.
        const char* p = bytes.c_str() + start;
        const char* q = p;
        // ICU refuses forms the decoder takes, such as the surrogate ED A0 80. With resync on, one
        // call may also skip several bad bytes and return the good character after them, so its
        // code has to be tested here before i moves past it.
        const unsigned int code = UTF8STR_DecodeNextChar(&q, 1);
        if (code == 0) return false;
        if (IsAsianCodePoint(code)) return true;
        i = int32_t(q - bytes.c_str());
    }
    return false;
}

TEST(ChartText, AgreesWithIcuOnRandomText) {
    // Differs on each run; the failure message prints it, so a failing text can be reproduced by
    // fixing the seed.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Many samples sit on the edges of the ranges, such as 0x9FCF inside and 0x9FD0 just outside,
    // mixed with characters of no listed range.
    const unsigned int samples[] = {0x41, 0x416, 0x3042, 0x30A2, 0x4E00, 0x9FCF, 0x9FD0, 0xAC00, 0xD7AF, 0xD7B0,
                                    0x20000, 0x2B73F, 0x1F600, 0xA980, 0xA4CF, 0x10FFFF, 0xE9};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Zero to seven pieces, so the empty text is tried too.
        const int pieces = int(random() % 8);
        for (int k = 0; k < pieces; ++k) {
            // One piece in four is a stray byte, one any code point, one a sample cut short and
            // one a whole sample.
            const unsigned int pick = random() % 4;
            if (pick == 0) {
                text.push_back(char(0x80 + random() % 0x80));  // a stray byte
            } else {
                UChar32 c = UChar32(samples[random() % std::size(samples)]);
                if (pick == 1) c = UChar32(random() % 0x110000);
                // Surrogates have no well-formed UTF-8 form, and a zero would end the C string
                // early, so both become "A".
                if (U_IS_SURROGATE(c) || c == 0) c = 0x41;
                uint8_t buffer[4];
                int32_t n = 0;
                UBool error = false;
                U8_APPEND(buffer, n, 4, c, error);
                (void)error;
                // Drops the last byte but never the only one. The next piece then either cuts the
                // sequence short or, if it is a stray continuation byte, completes it to a
                // possibly different character.
                if (pick == 2 && n > 1) --n;  // cut short
                text.append(reinterpret_cast<char*>(buffer), size_t(n));
            }
        }
        // Compares only the yes or no of each text; the seed and round identify the one that
        // differs.
        EXPECT_EQ(StringHasAsianCharacters(text.c_str()), IcuModelHasAsian(text)) << "seed " << seed << " round "
                                                                                  << round;
    }
}

}  // namespace
}  // namespace QXChart
