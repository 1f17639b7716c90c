/*
 * Converts between strings of 16-bit units and byte strings in several encodings, and checks how
 * each direction treats short buffers, embedded zeros and malformed input. U and S carry test text
 * across by reinterpreting char16_t units as unsigned short and back, with explicit lengths so
 * that zero units survive. The encoding table is set up once by a global test environment, ahead
 * of all tests. The last test works on the character and number facets of the global locale
 * instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <sstream>

#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistream.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

unistring U(const std::u16string& s) { return unistring(reinterpret_cast<const unsigned short*>(s.data()), s.size()); }

std::u16string S(const unistring& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size()); }

struct Setup : ::testing::Environment {
    void SetUp() override { unistring::SetupEncodingTable(); }
};
// Registration happens during static initialization, so SetUp runs before the first test. The
// framework takes ownership of the object and deletes it; nothing here may.
const auto* const kSetup = ::testing::AddGlobalTestEnvironment(new Setup);

}  // namespace

TEST(unistringConvert, CStringShortensAtUnitBoundaries) {
    char buf[16];
    // The filler shows whether a refused call wrote to the buffer: with a capacity of 0 there is
    // no room even for the terminator, and the x stays.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_FALSE(U(u"abc").ConvertToCString(buf, 0, Unicode::kEncoding_UTF8));
    EXPECT_EQ(buf[0], 'x');
    EXPECT_TRUE(U(u"abc").ConvertToCString(buf, 1, Unicode::kEncoding_UTF8));
    EXPECT_STREQ(buf, "");
    // The capacity includes the terminator, so 6 bytes hold five digits. Shortening still counts
    // as success.
    EXPECT_TRUE(U(u"0123456789").ConvertToCString(buf, 6, Unicode::kEncoding_UTF8));
    EXPECT_STREQ(buf, "01234");
    // Two-byte characters: four bytes of room take two of them, five still only two.
    EXPECT_TRUE(U(u"\u00E9\u00E9\u00E9").ConvertToCString(buf, 6, Unicode::kEncoding_UTF8));
    EXPECT_STREQ(buf, "\xC3\xA9\xC3\xA9");
    // A surrogate pair that does not fit whole is dropped whole.
    EXPECT_TRUE(U(u"ab\U0001F600").ConvertToCString(buf, 5, Unicode::kEncoding_UTF8));
    EXPECT_STREQ(buf, "ab");
    EXPECT_TRUE(U(u"ab\U0001F600").ConvertToCString(buf, 7, Unicode::kEncoding_UTF8));
    EXPECT_STREQ(buf, "ab\xF0\x9F\x98\x80");
}

TEST(unistringConvert, PascalStringAndNonUnichars) {
    unsigned char p[300];
    std::memset(p, 0xAA, sizeof p);
    // A Pascal string has one length byte and at most 255 text bytes, so a capacity of 257 is
    // refused before anything is written, while 256 is accepted.
    EXPECT_FALSE(U(u"abc").ConvertToPascalString(p, 257, Unicode::kEncoding_ISOLatin1));
    EXPECT_EQ(p[0], 0xAA);
    EXPECT_TRUE(U(u"caf\u00E9").ConvertToPascalString(p, 256, Unicode::kEncoding_ISOLatin1));
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(std::memcmp(p + 1, "caf\xE9", 4), 0);
    EXPECT_TRUE(U(u"abcdef").ConvertToPascalString(p, 4, Unicode::kEncoding_ISOLatin1));
    EXPECT_EQ(p[0], 3);
    EXPECT_TRUE(unistring().ConvertToPascalString(p, 4, Unicode::kEncoding_ISOLatin1));
    EXPECT_EQ(p[0], 0);

    char raw[8];
    // The length goes in as the room available and comes out as the bytes written. No terminator
    // is involved, so all three bytes carry text.
    unistring::size_type length = 3;
    EXPECT_TRUE(U(u"abcdef").ConvertToNonUnichars(raw, &length, Unicode::kEncoding_UTF8));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(raw, "abc", 3), 0);
    length = 8;
    EXPECT_TRUE(unistring().ConvertToNonUnichars(raw, &length, Unicode::kEncoding_UTF8));
    EXPECT_EQ(length, 0u);
}

TEST(unistringConvert, StdStringsBothWays) {
    std::string out = "stale";
    EXPECT_TRUE(U(u"\u4E00x").ConvertToStdString(out, Unicode::kEncoding_GB18030));
    EXPECT_EQ(out, "\xD2\xBBx");
    EXPECT_TRUE(U(std::u16string(u"a\0b", 3)).ConvertToStdString(out, Unicode::kEncoding_UTF8));
    EXPECT_EQ(out, "a");  // up to the first 0 byte

    unistring s = U(u"old");
    // The explicit count of 10 puts the zero and the tail into the std::string; the conversion
    // still stops at the zero.
    EXPECT_TRUE(s.ConvertFromStdString(std::string("caf\xC3\xA9\0tail", 10), Unicode::kEncoding_UTF8));
    EXPECT_EQ(S(s), u"caf\u00E9");
    // The lone lead byte lacks its continuation byte. The failed conversion leaves the string
    // empty rather than keeping the earlier text.
    EXPECT_FALSE(s.ConvertFromCString("bad \xC3", Unicode::kEncoding_UTF8));
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.ConvertFromNonUnichars("\x8E", 1, Unicode::kEncoding_MacRoman));
    EXPECT_EQ(S(s), u"\u00E9");
    EXPECT_TRUE(s.ConvertFromCString("", Unicode::kEncoding_UTF8));
    EXPECT_TRUE(s.empty());
}

TEST(unistringConvert, PlatformStringsAreComposed) {
    unistring s;
    s.ConvertFromPlatformString("e\xCC\x81");  // e + combining acute
    EXPECT_EQ(S(s), u"\u00E9");
    EXPECT_EQ(s.ConvertToPlatformString(), "\xC3\xA9");
    s.ConvertFromPlatformString("\xFF");
    EXPECT_TRUE(s.empty());
}

TEST(unistringConvert, StreamOutputIsUtf8AndLongTextsGoToTheHeap) {
    std::ostringstream out;
    out << U(u"caf\u00E9");
    EXPECT_EQ(out.str(), "caf\xC3\xA9");
    // Each of these characters takes two bytes in UTF-8, so 300 units become 600 bytes.
    std::u16string longText(300, u'\u00E9');
    std::ostringstream big;
    big << U(longText);
    EXPECT_EQ(big.str().size(), 600u);
    std::ostringstream cut;
    cut << U(std::u16string(u"ab\0cd", 5));
    EXPECT_EQ(cut.str(), "ab");
}

TEST(unistringConvert, GlobalFacetsClassifyByCategoryAndReadNumbers) {
    // A default-constructed locale copies the global one, so the unsigned short facets must be
    // installed there by now; otherwise use_facet throws bad_cast.
    const std::locale loc;
    const auto& ct = std::use_facet<std::ctype<unsigned short>>(loc);
    using B = std::ctype_base;
    EXPECT_TRUE(ct.is(B::alpha, 0x00E9));
    EXPECT_TRUE(ct.is(B::upper, 'A'));
    EXPECT_TRUE(ct.is(B::digit, 0x0663));  // ARABIC-INDIC DIGIT THREE
    EXPECT_TRUE(ct.is(B::punct, '!'));
    EXPECT_TRUE(ct.is(B::graph, '+'));       // symbols are the graphic class
    EXPECT_FALSE(ct.is(B::graph, 'a'));
    EXPECT_TRUE(ct.is(B::space, 0x2028));
    EXPECT_TRUE(ct.is(B::space, '\t'));
    EXPECT_FALSE(ct.is(B::print, ' '));
    EXPECT_TRUE(ct.is(B::print, 'a'));
    EXPECT_TRUE(ct.is(B::xdigit, 'f'));
    EXPECT_FALSE(ct.is(B::alpha | B::punct, 'a'));  // not one of the classes
    // Narrowing keeps the low byte, 0x41 of 0x0141, and does not fall back to the question mark.
    EXPECT_EQ(ct.narrow(0x0141, '?'), char(0x41));
    EXPECT_EQ(ct.toupper('a'), 'A');

    std::basic_istringstream<unsigned short, UniCharTraits> in(unistring::std_string(U(u"42 3.5")));
    int i = 0;
    double d = 0;
    in >> i >> d;
    EXPECT_EQ(i, 42);
    EXPECT_EQ(d, 3.5);
}
