/*
 * Checks conversion between UTF-16 units and the bytes of the numbered encodings in both
 * directions, against literal bytes and units. One conversion each way runs during static
 * initialization, before a registered environment calls SetupEncodings; its outcome is stored and
 * examined later by a test. In the conversions checked here, status 0 is success, -1 means bytes
 * that are not valid in the encoding, and 20201 means a buffer that is too small. The length
 * argument carries the capacity in and the length of the result out.
 */
#include "Support/Text/UnicodeSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Quarn;
using namespace Quarn::Unicode;

namespace {

// Conversions made while the program starts, before the test environment sets up the
// encodings: they give the right text, not UTF-8 read as another character set.
struct BeforeSetup {
    // -2 is none of the statuses these tests expect, so a conversion that never ran can't look
    // like a result.
    int toBytes = -2, toUnits = -2;
    std::string bytes;
    std::u16string units;
    std::string charset;
};
// The lambda makes no assertions, since no test is running yet; it only records. Moving this work
// into a test body would run it after SetupEncodings and lose the case it covers.
const BeforeSetup kBeforeSetup = [] {
    BeforeSetup result;
    const unsigned short eAcute[] = {0xE9};
    char bytes[8];
    unsigned long room = sizeof bytes;
    result.toBytes = ConvertFromUTF16(bytes, &room, eAcute, 1, kEncoding_UTF8);
    // room now holds the bytes written, so the text is taken by length and needs no terminator.
    if (result.toBytes == 0) result.bytes.assign(bytes, room);
    unsigned short units[8];
    // From here room counts 16-bit units and not bytes: the two bytes C3 A9 become one unit.
    room = 8;
    result.toUnits = ConvertToUTF16(units, &room, "\xC3\xA9", 2, kEncoding_UTF8, kComposed);
    if (result.toUnits == 0) result.units.assign(units, units + room);
    const char* charset = EncodingCharset(kEncoding_UTF8);
    // Assigning a null pointer to a std::string is undefined, so a missing name becomes a text
    // that fails the later comparison.
    result.charset = charset ? charset : "<none>";
    return result;
}();

struct Setup : ::testing::Environment {
    void SetUp() override { SetupEncodings(); }
};
// GoogleTest takes ownership of the environment and deletes it. The variable is there so that the
// registration happens during static initialization, ahead of the test run.
const auto* const kSetup = ::testing::AddGlobalTestEnvironment(new Setup);

// Converts in two passes: a null buffer makes the first call store the needed byte count in room,
// and the second fills a string of that size. A failure in the first pass returns a marker text
// instead of bytes; status, if given, receives the result of the last call made.
std::string Encode(const std::u16string& text, int encoding, int* status = nullptr) {
    unsigned long room = 0;
    const auto* units = reinterpret_cast<const unsigned short*>(text.data());
    int s = ConvertFromUTF16(nullptr, &room, units, text.size(), encoding);
    if (status) *status = s;
    if (s != 0) return "<error>";
    std::string out(room, '\0');
    s = ConvertFromUTF16(out.data(), &room, units, text.size(), encoding);
    if (status) *status = s;
    // Cuts the string to the length the second pass reports, should it differ from the size asked
    // for.
    out.resize(room);
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type matters for bytes above 0x7F: 0xE9 has to shift to 14, where a signed char
    // could give a negative index.
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

}  // namespace

// The rows name encodings by number, so they hold only while the numbering stays as it is.
// Encoding 6, for example, lacks U+00E9 and writes 20, but writes U+4E00 as 88 EA.
TEST(UnicodeSupport, EachEncodingWritesEAcuteAndCjkOrASpace) {
    // U+00E9 and U+4E00 in every encoding; a character the encoding lacks becomes 0x20.
    struct Case { int encoding; const char* eAcute; const char* cjk; };
    const Case cases[] = {
        {0, "C3A9", "E4B880"}, {1, "C3A9", "E4B880"}, {2, "82", "20"},     {3, "E9", "20"},
        {4, "8E", "20"},       {5, "E9", "20"},       {6, "20", "88EA"},   {7, "20", "88EA"},
        {8, "20", "ECE9"},     {9, "20", "ECE9"},     {10, "20", "F179"},  {11, "20", "A440"},
        {12, "20", "A440"},    {13, "A8A6", "D2BB"},  {14, "A8A6", "D2BB"}, {15, "20", "20"},
        {16, "20", "20"},      {17, "20", "20"},      {18, "8E", "20"},    {19, "E9", "20"},
        {20, "E9", "20"},      {21, "8E", "20"},      {22, "E9", "20"},    {23, "E9", "20"},
        {24, "E9", "20"},      {25, "E9", "20"},      {26, "E9", "20"},    {27, "E9", "20"},
        {28, "E9", "20"},      {29, "20", "20"},      {30, "8E", "20"},    {31, "20", "20"},
        {32, "20", "20"},      {33, "20", "20"},      {34, "20", "20"},    {35, "20", "20"},
        {36, "E9", "20"},      {37, "C3A9", "E4B880"}, {38, "C3A9", "E4B880"}, {39, "8E", "20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Encode(u"\u00E9", c.encoding)), c.eAcute) << "encoding " << c.encoding;
        EXPECT_EQ(Hex(Encode(u"\u4E00", c.encoding)), c.cjk) << "encoding " << c.encoding;
    }
}

TEST(UnicodeSupport, ConversionBeforeSetupGivesTheRightText) {
    EXPECT_EQ(kBeforeSetup.toBytes, 0);
    EXPECT_EQ(kBeforeSetup.bytes, "\xC3\xA9");
    EXPECT_EQ(kBeforeSetup.toUnits, 0);
    EXPECT_EQ(kBeforeSetup.units, u"\u00E9");
    EXPECT_EQ(kBeforeSetup.charset, "UTF-8");
}

TEST(UnicodeSupport, EveryEncodingRoundTripsAscii) {
    const std::u16string ascii = u"Hello, World 0123 ~!";
    // Bounded by the count and not by a table, so an encoding added at the end is covered without
    // a change here.
    for (int e = 0; e < kEncodingCount; ++e) {
        std::string bytes = Encode(ascii, e);
        ASSERT_EQ(bytes, "Hello, World 0123 ~!") << "encoding " << e;
        unsigned short back[64];
        unsigned long room = 64;
        ASSERT_EQ(ConvertToUTF16(back, &room, bytes.data(), bytes.size(), e, kComposed), 0) << e;
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(back), room), ascii) << "encoding " << e;
    }
}

// A capacity of 3 for a result of four bytes gives 20201 and leaves room at 3. With a null buffer
// the same 3 is not read as a limit: it is replaced by the needed 4.
TEST(UnicodeSupport, SizeQueryAndTooSmallBuffer) {
    const unsigned short units[] = {0x00E9, 0x00E9};  // four bytes in UTF-8
    char buf[8] = {'x', 'x', 'x', 'x'};
    unsigned long room = 3;
    EXPECT_EQ(ConvertFromUTF16(buf, &room, units, 2, kEncoding_UTF8), 20201);
    EXPECT_EQ(room, 3u);
    room = 3;
    EXPECT_EQ(ConvertFromUTF16(nullptr, &room, units, 2, kEncoding_UTF8), 0);
    EXPECT_EQ(room, 4u);
    room = 8;
    EXPECT_EQ(ConvertFromUTF16(buf, &room, units, 2, kEncoding_UTF8), 0);
    EXPECT_EQ(room, 4u);

    unsigned short out[4];
    unsigned long units16 = 1;
    EXPECT_EQ(ConvertToUTF16(out, &units16, "abc", 3, kEncoding_UTF8, kComposed), 20201);
    units16 = 0;
    unsigned long consumed = 0;
    // A size query through the form with consumed reports all three bytes as taken, although
    // nothing is written.
    EXPECT_EQ(ConvertToUTF16(nullptr, &units16, "abc", 3, &consumed, kEncoding_UTF8, kComposed), 0);
    EXPECT_EQ(units16, 3u);
    EXPECT_EQ(consumed, 3u);
}

TEST(UnicodeSupport, BlockReadsLeaveACutCharacterForTheNextBlock) {
    // With consumed, a character cut off by the end of the bytes is not taken; the whole
    // form still refuses it, and bytes invalid anywhere fail either way.
    struct Case {
        const char* bytes;
        unsigned long length;
        int encoding;
        unsigned long consumed;
        unsigned long units;
    };
    const Case cases[] = {
        {"a\xE2\x82", 3, kEncoding_UTF8, 1, 1},            // euro sign cut after two bytes
        {"a\xF0\x9F\x98", 4, kEncoding_UTF8, 1, 1},        // emoji cut after three
        {"a\xE2\x82\xAC", 4, kEncoding_UTF8, 4, 2},        // whole
        {"x\x93", 2, kEncoding_ShiftJIS, 1, 1},             // a lead byte alone
        {"x\x81\x30\x81", 4, kEncoding_GB18030, 1, 1},     // three of four bytes
        {"x\xA4", 2, kEncoding_Big5, 1, 1},
        {"x\xE9", 2, kEncoding_WindowsLatin1, 2, 2},        // 8-bit: every byte whole
    };
    for (const Case& c : cases) {
        unsigned short out[8];
        unsigned long room = 8;
        // No row expects 99, so a count left unwritten shows up.
        unsigned long consumed = 99;
        EXPECT_EQ(ConvertToUTF16(out, &room, c.bytes, c.length, &consumed, c.encoding, kComposed), 0) << c.bytes;
        EXPECT_EQ(consumed, c.consumed) << c.bytes;
        EXPECT_EQ(room, c.units) << c.bytes;
        // The call above replaced room with the length of its result, so the capacity has to be
        // set again.
        room = 8;
        if (c.consumed < c.length) {
            EXPECT_EQ(ConvertToUTF16(out, &room, c.bytes, c.length, c.encoding, kComposed), -1) << c.bytes;
        }
    }
    unsigned short out[8];
    unsigned long room = 8;
    unsigned long consumed = 0;
    // 0xFF can't occur in UTF-8, so later bytes could not complete it and the call fails instead
    // of stopping before it. The literal is split because \xFFb would be read as a single escape.
    EXPECT_EQ(ConvertToUTF16(out, &room, "a\xFF" "b", 3, &consumed, kEncoding_UTF8, kComposed), -1);
}

TEST(UnicodeSupport, InvalidBytesFailAndBomIsKept) {
    unsigned short out[8];
    struct Case { const char* bytes; size_t length; int status; };
    const Case cases[] = {
        {"\xC3", 1, -1},              // truncated sequence
        {"\xC0\xAF", 2, -1},          // overlong form
        {"\xED\xA0\x80", 3, -1},      // encoded surrogate
        {"\xFF", 1, -1},
        {"\xEF\xBB\xBF" "a", 4, 0},   // a byte-order mark is a character, not interpreted
    };
    for (const Case& c : cases) {
        unsigned long room = 8;
        EXPECT_EQ(ConvertToUTF16(out, &room, c.bytes, c.length, kEncoding_UTF8, kComposed), c.status) << Hex(c.bytes);
    }
    unsigned long room = 8;
    // Converted again to look at the units: the three bytes of the mark give the single unit
    // 0xFEFF ahead of 'a'.
    ASSERT_EQ(ConvertToUTF16(out, &room, "\xEF\xBB\xBF" "a", 4, kEncoding_UTF8, kComposed), 0);
    EXPECT_EQ(room, 2u);
    EXPECT_EQ(out[0], 0xFEFF);
}

TEST(UnicodeSupport, UnpairedSurrogateBecomesASpace) {
    // Half a pair is no character by itself and gets the same 0x20 as a character the encoding
    // lacks; a whole pair becomes one sequence of four bytes.
    EXPECT_EQ(Encode(u"a\xD800" "b", kEncoding_UTF8), "a b");
    EXPECT_EQ(Hex(Encode(u"\U0001F600", kEncoding_UTF8)), "F09F9880");
}

TEST(UnicodeSupport, GetCStringRunsToTheTerminatorAndGrowsForMultibyte) {
    const unsigned short empty[] = {0};
    // The text comes back as an array that the caller must delete, hence the char[] form of the
    // pointer.
    std::unique_ptr<char[]> text(GetCString(empty, 0, kEncoding_UTF8));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "");

    const unsigned short word[] = {'c', 'a', 'f', 0x00E9, 0, 'x'};
    // A length of 0 means up to the terminator, so the 'x' behind it is not reached. The four
    // units need five bytes in UTF-8 plus the terminator, more than a buffer sized by units would
    // hold.
    text.reset(GetCString(word, 0, kEncoding_UTF8));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "caf\xC3\xA9");
    // With a length of 4 the terminator is not needed to find the end, and the accented letter
    // takes one byte.
    text.reset(GetCString(word, 4, kEncoding_ISOLatin1));
    EXPECT_STREQ(text.get(), "caf\xE9");
}
