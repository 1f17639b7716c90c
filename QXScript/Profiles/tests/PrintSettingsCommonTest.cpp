/*
 * Checks the chunked storage of print settings and page formats by comparing written bytes with
 * fixed ones and by reading hand-built bytes back. Chunk and Words build the input: a
 * four-character tag, a body length and the body, with numbers high byte first, so a test can
 * place chunks in an order or with lengths that Write would not give. Reading must fill the
 * fields, keep the common body as the mod key and clear the modified flag. When no usable common
 * chunk is found, Read fails.
 */
#include "QXScript/Profiles/PrintSettingsCommon.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

unistring U(const char* ascii) {
    unistring out;
    for (; *ascii; ++ascii) out.push_back(static_cast<unsigned short>(*ascii));
    return out;
}

// The length counts the body without tag or length field, and no padding follows an odd body. A
// reader therefore steps over exactly 8 + length bytes to reach the next tag.
std::string Chunk(const char* tag, const std::string& body) {
    StringSwapStream s;
    s.PutBytes(tag, 4);
    s.PutSwapped(uint32_t(body.size()));
    s.PutBytes(body.data(), body.size());
    return s.str();
}

std::string Words(std::initializer_list<uint32_t> words) {
    StringSwapStream s;
    for (uint32_t w : words) s.PutSwapped(w);
    return s.str();
}

TEST(PrintSettingsCommon, NewSettingsWriteTheCommonChunkAndNamesWithRisingWriteNumber) {
    PrintSettingsCommon settings;
    StringSwapStream out;
    ASSERT_TRUE(settings.Write(out));
    // The 11-byte body is four 16-bit numbers and three flag bytes: page offset 0, first page 1,
    // last page 0x270F = 9999, one copy, then print all 1, print to file 0, collate 1. With no
    // printer name, no PrNm chunk follows.
    EXPECT_EQ(Hex(out.str()), "436F6D6D0000000B" "00000001270F0001010001");

    settings.GetPrinterNames().mPrinterName = U("Lab");
    StringSwapStream named;
    ASSERT_TRUE(settings.Write(named));
    // 19 skips the common chunk, 8 bytes of header and 11 of body. The names body is a count of 2,
    // then count + 1 = 3 platform words, the name length and one 32-bit word per character.
    EXPECT_EQ(named.str().substr(19), Chunk("PrNm", Words({2, 1, 1, 0, 3, 'L', 'a', 'b'})));

    // With platform words the first word rises at every write.
    auto& names = settings.GetPrinterNames();
    names.mPlatformCount = 3;
    // The array needs one element more than mPlatformCount, because count + 1 words are written.
    // Both leading words go from 7 to 8 and then 9, so Write changes the stored words of the
    // settings it is called on.
    names.mPlatforms.reset(new uint32_t[4]{7, 7, 20, 30});
    StringSwapStream first, second;
    settings.Write(first);
    settings.Write(second);
    EXPECT_EQ(first.str().substr(19), Chunk("PrNm", Words({3, 8, 8, 20, 30, 3, 'L', 'a', 'b'})));
    EXPECT_EQ(second.str().substr(19), Chunk("PrNm", Words({3, 9, 9, 20, 30, 3, 'L', 'a', 'b'})));
}

TEST(PrintSettingsCommon, ReadsChunksInAnyOrderPastUnknownOnes) {
    // The explicit length keeps the zero bytes in the string. The values are -2, 3, 9 and 2, then
    // the flags 0, 1, 0, each different from a new object's value, so a field left unread shows.
    const std::string comm = std::string("\xFF\xFE\x00\x03\x00\x09\x00\x02\x00\x01\x00", 11);
    StringSwapStream in;
    // The character word 0x10041 is cut to its low 16 bits, 0x0041, which is why the name reads as
    // "Az".
    const std::string bytes = Chunk("PrNm", Words({2, 5, 5, 0, 2, 0x10041, 'z'})) + Chunk("Xtra", "abc") +
                              Chunk("Comm", comm);
    in.PutBytes(bytes.data(), bytes.size());
    PrintSettingsCommon settings;
    settings.SetFirstPage(2);
    ASSERT_TRUE(settings.IsModified());
    ASSERT_TRUE(settings.Read(in));
    EXPECT_EQ(settings.GetPageNumberingOffset(), -2);
    EXPECT_EQ(settings.GetFirstPage(), 3);
    EXPECT_EQ(settings.GetLastPage(), 9);
    EXPECT_EQ(settings.GetCopies(), 2);
    EXPECT_FALSE(settings.GetPrintAllPages());
    EXPECT_TRUE(settings.GetPrintFile());
    EXPECT_FALSE(settings.GetCollate());
    EXPECT_FALSE(settings.IsModified());
    ASSERT_EQ(settings.GetModKey().mKeySize, 11u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings.GetModKey().mModKeyData.get()), 11), comm);
    EXPECT_EQ(settings.GetPrinterNames().mPrinterName, U("Az"));
    EXPECT_EQ(settings.GetPrinterNames().mPlatformCount, 2u);

    // An equal value changes nothing.
    settings.SetFirstPage(3);
    EXPECT_FALSE(settings.IsModified());
    settings.SetCollate(true);
    EXPECT_TRUE(settings.IsModified());
    EXPECT_TRUE(settings.KeyNeedsRecalc());
}

TEST(PrintSettingsCommon, HostileNameChunksAndMissingCommon) {
    // Counts beyond the body (a word count that wraps when one is added, a name longer than
    // its words) give zero words and an empty name; a body length beyond the stream ends
    // the search.
    const std::string cases[] = {
        Chunk("PrNm", Words({0xFFFFFFFF, 1})),
        Chunk("PrNm", Words({2, 1, 1, 0, 0x40000000, 'x'})),
        Chunk("PrNm", Words({1000, 1})),
    };
    // In the second case the three platform words are well formed, but 0x40000000 characters of 4
    // bytes come to 2^32, which is 0 in 32 bits. The words must still read as zero: one bad length
    // drops the whole chunk's content.
    for (const std::string& bytes : cases) {
        StringSwapStream in;
        in.PutBytes(bytes.data(), bytes.size());
        PrintSettingsCommon settings;
        settings.GetPrinterNames().mPrinterName = U("old");
        // Read fails for want of a common chunk, yet the names chunk has been handled by then, so
        // the old name is gone.
        EXPECT_FALSE(settings.Read(in));
        EXPECT_TRUE(settings.IsModified());
        EXPECT_TRUE(settings.GetPrinterNames().mPrinterName.empty());
        const auto& names = settings.GetPrinterNames();
        for (uint32_t i = 0; i <= names.mPlatformCount && names.mPlatforms; ++i) EXPECT_EQ(names.mPlatforms[i], 0u);
    }
    StringSwapStream truncated;
    // Eleven zero bytes would make a full common body with last page 0. The claimed length of
    // 0x7FFFFFFF must stop the read before them, leaving the default 9999.
    const std::string head = std::string("Comm\x7F\xFF\xFF\xFF", 8) + std::string(11, '\0');
    truncated.PutBytes(head.data(), head.size());
    PrintSettingsCommon settings;
    EXPECT_FALSE(settings.Read(truncated));
    EXPECT_EQ(settings.GetLastPage(), 9999);
}

TEST(PageFormatCommon, GoldenBodyRoundTripAndCornerOrder) {
    PageFormatCommon format;
    StringSwapStream out;
    ASSERT_TRUE(format.Write(out));
    // The 29 bytes are one orientation byte and seven floats: scaling 1, the paper corners (-36,
    // -36) and (576, 756), then 540 and 720.
    EXPECT_EQ(Hex(out.str()), Hex(std::string("Comm\x00\x00\x00\x1D", 8)) +
                                  "003F800000C2100000C2100000441000004"
                                  "43D00004407000044340000");

    // Corners stored right before left and bottom before top read as the same rectangle.
    StringSwapStream swapped;
    swapped.PutBytes("Comm\x00\x00\x00\x1D\x02", 9);
    for (float v : {1.0f, 576.0f, 756.0f, -36.0f, -36.0f, 540.0f, 720.0f}) swapped.PutSwapped(v);
    PageFormatCommon back;
    ASSERT_TRUE(back.Read(swapped));
    EXPECT_EQ(back.GetPageOrientation(), 2);
    EXPECT_EQ(back.GetUnadjustedPaperRect().Left(), -36.0f);
    EXPECT_EQ(back.GetUnadjustedPaperRect().Width(), 612.0f);
    EXPECT_EQ(back.GetUnadjustedPaperRect().Height(), 792.0f);
    EXPECT_EQ(back.GetModKey().mKeySize, 29u);
    EXPECT_FALSE(back.IsModified());

    StringSwapStream empty;
    EXPECT_FALSE(back.Read(empty));
    EXPECT_TRUE(back.IsModified());
}

TEST(PageFormatCommon, AdjustedPaperRectTurnsAndScales) {
    PageFormatCommon format;
    format.SetUnadjustedPaperRect(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(612.0f, 792.0f)));
    format.SetScaling(0.5f);
    format.SetPageOrientation(2);
    // Scaling divides: 612 / 0.5 = 1224 and 792 / 0.5 = 1584. Orientation 2 then swaps the two
    // sides.
    CoordRect turned = format.GetAdjustedPaperRect();
    EXPECT_EQ(turned.Width(), 1584.0f);
    EXPECT_EQ(turned.Height(), 1224.0f);

    format.SetUnadjustedPaperRect(CoordRect(CoordPoint(-10.0f, -20.0f), CoordSize(100.0f, 200.0f)));
    format.SetScaling(1.0f);
    format.SetPageOrientation(3);
    CoordRect other = format.GetAdjustedPaperRect();
    EXPECT_EQ(other.Width(), 200.0f);
    EXPECT_EQ(other.Height(), 100.0f);
    EXPECT_EQ(other.Top(), -20.0f);
    // This comes to 360. The side that starts at -20 and is 200 long ends at 180, and 540 - 180 =
    // 360; 540 is the sixth float a new format writes.
    EXPECT_EQ(other.Left(), 540.0f - 200.0f + 20.0f);

    PageFormatCommon unchanged;
    unchanged.SetScaling(1.0f);
    EXPECT_FALSE(unchanged.IsModified());
}

}  // namespace
}  // namespace Quarn
