#include "Support/Runtime/SwapStreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string StringOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

class ExpandToU16 : public SCSUExpand {
public:
    void ResetBuffer() override { mText.clear(); }
    void AppendUnichar(uint16_t unit) override { mText.push_back(char16_t(unit)); }
    void SetSizeExpected(uint32_t n) override { mExpected = n; }
    std::u16string mText;
    uint32_t mExpected = 0;
};

Bytes Masked(std::initializer_list<uint8_t> raw) {
    Bytes b;
    for (uint8_t x : raw) b.push_back(x ^ kSCSUStorageMask);
    return b;
}

}  // namespace

TEST(SwapStreams, IntegersAndFloatsAreWrittenMostSignificantByteFirst) {
    StringSwapStream s;
    s.PutSwapped(int8_t(-1));
    s.PutSwapped(uint16_t(0x1234));
    s.PutSwapped(int16_t(-2));
    s.PutSwapped(int32_t(-2));
    s.PutSwapped(uint32_t(0xA1B2C3D4));
    s.PutSwapped(0x0102030405060708LL);
    s.PutSwapped(1.0f);
    s.PutSwapped(-0.0f);
    const Bytes expected = {0xFF, 0x12, 0x34, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0xA1, 0xB2, 0xC3,
                            0xD4, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x3F, 0x80, 0x00,
                            0x00, 0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(BytesOf(s.str()), expected);

    int8_t a = 0;
    uint16_t b = 0;
    int16_t c = 0;
    int32_t d = 0;
    uint32_t e = 0;
    long long f = 0;
    float g = 0, h = 1;
    s.GetSwapped(a);
    s.GetSwapped(b);
    s.GetSwapped(c);
    s.GetSwapped(d);
    s.GetSwapped(e);
    s.GetSwapped(f);
    s.GetSwapped(g);
    s.GetSwapped(h);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, -2);
    EXPECT_EQ(e, 0xA1B2C3D4u);
    EXPECT_EQ(f, 0x0102030405060708);
    EXPECT_EQ(g, 1.0f);
    EXPECT_TRUE(std::signbit(h) && h == 0.0f);
}

// `long` is 8 bytes here but 4 in the stored records it once wrote: refused at compile
// time, as is its unsigned form, while every fixed width still goes through.
template <class T>
constexpr bool kPuttable = requires(SwapOStream& out, T value) { out.PutSwapped(value); };
template <class T>
constexpr bool kGettable = requires(SwapIStream& in, T& value) { in.GetSwapped(value); };

TEST(SwapStreams, LongIsRefusedForItsWidth) {
    static_assert(!kPuttable<long> && !kPuttable<unsigned long>);
    static_assert(!kGettable<long> && !kGettable<unsigned long>);
    static_assert(kPuttable<int32_t> && kPuttable<uint32_t> && kPuttable<long long> && kPuttable<unsigned long long>);
    static_assert(kGettable<int32_t> && kGettable<uint32_t> && kGettable<long long> && kGettable<unsigned long long>);
    StringSwapStream s;
    s.PutSwapped(int32_t(-2));
    s.PutSwapped(-2LL);
    EXPECT_EQ(s.str().size(), 12u);
}

TEST(SwapStreams, ShortReadKeepsTheBytesReadOverThePreviousValue) {
    StringSwapStream s;
    s.str(std::string("\xAB\xCD", 2));
    uint32_t v = 0x11223344;
    s.GetSwapped(v);
    EXPECT_FALSE(s.good());
    EXPECT_EQ(v, 0xABCD3344u);
}

TEST(SwapStreams, GeometryIsStoredAsRawFloats) {
    StringSwapStream s;
    s.Put(CoordPoint(1.5f, -2.0f));
    s.Put(CoordSize(0.25f, 3.0f));
    s.Put(CoordRect(CoordPoint(10, 20), CoordSize(30, 40)));
    const Bytes expected = {0x3F, 0xC0, 0, 0, 0xC0, 0x00, 0, 0, 0x3E, 0x80, 0, 0, 0x40, 0x40, 0, 0,
                            0x41, 0x20, 0, 0, 0x41, 0xA0, 0, 0, 0x42, 0x20, 0, 0, 0x42, 0x70, 0, 0};
    EXPECT_EQ(BytesOf(s.str()), expected);
    CoordPoint p;
    CoordSize z;
    CoordRect r;
    s.Get(p);
    s.Get(z);
    s.Get(r);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(p, CoordPoint(1.5f, -2.0f));
    EXPECT_EQ(z, CoordSize(0.25f, 3.0f));
    EXPECT_EQ(r, CoordRect(CoordPoint(10, 20), CoordSize(30, 40)));
}

TEST(SwapStreams, RectanglesReadWithSwappedCornersAreNormalised) {
    StringSwapStream w;
    w.Put(Coord(40));
    w.Put(Coord(60));
    w.Put(Coord(10));
    w.Put(Coord(20));
    CoordRect r;
    w.Get(r);
    EXPECT_EQ(r, CoordRect(CoordPoint(10, 20), CoordSize(30, 40)));
}

TEST(SwapStreams, QuadCharsAreStoredInReadingOrder) {
    StringSwapStream s;
    s.Put(QuadChar("TEXT"));
    EXPECT_EQ(s.str(), "TEXT");
    QuadChar q;
    s.Get(q);
    EXPECT_EQ(q, QuadChar("TEXT"));
}

TEST(SwapStreams, StringCountPrefixesAtTheirBorders) {
    struct Case {
        uint32_t n;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x80}},
        {16383, {0xBF, 0xFF}},
        {16384, {0xC2, 0x40, 0x00}},
        {65535, {0xC2, 0xFF, 0xFF}},
        {65536, {0xC4, 0x00, 0x01, 0x00, 0x00}},
        {100000, {0xC4, 0x00, 0x01, 0x86, 0xA0}},
    };
    for (const Case& c : cases) {
        std::u16string text(c.n, u'q');
        SCSUCompressFromUnicharString comp(text.data(), c.n);
        StringSwapStream s;
        s.Put(comp);
        Bytes stored = BytesOf(s.str());
        ASSERT_EQ(stored.size(), c.prefix.size() + c.n) << c.n;
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + std::ptrdiff_t(c.prefix.size())), c.prefix) << c.n;
        if (c.n) {
            EXPECT_EQ(stored.back(), uint8_t('q' ^ kSCSUStorageMask));
        }

        ExpandToU16 e;
        s.Get(e);
        EXPECT_TRUE(s.good()) << c.n;
        EXPECT_EQ(e.mText, text) << c.n;
        EXPECT_LE(e.mExpected, c.n);  // a hint, bounded by the bytes at hand
        EXPECT_EQ(s.peek(), std::char_traits<char>::eof());
    }
}

TEST(SwapStreams, StringsOfEveryKindRoundTripAmongOtherFields) {
    const std::u16string texts[] = {u"", u"Hello", u"Gr\u00FC\u00DFe", u"\u041F\u0440\u0438\u0432\u0435\u0442",
                                    u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8", u"\U0001F600 ok",
                                    u"\xDC00 lone"};
    StringSwapStream s;
    for (const auto& t : texts) {
        SCSUCompressFromUnicharString comp(t.data(), uint32_t(t.size()));
        s.Put(comp);
        s.PutSwapped(uint16_t(0xBEEF));
    }
    for (const auto& t : texts) {
        ExpandToU16 e;
        s.Get(e);
        uint16_t marker = 0;
        s.GetSwapped(marker);
        ASSERT_TRUE(s.good());
        EXPECT_EQ(e.mText, t);
        EXPECT_EQ(marker, 0xBEEF);
    }
}

TEST(SwapStreams, StringReaderAcceptsLongCountFormsAndRejectsUnknownLeads) {
    {
        Bytes stored = {0xC2, 0x00, 0x05};
        for (uint8_t b : Masked({'a', 'b', 'c', 'd', 'e'})) stored.push_back(b);
        StringSwapStream s;
        s.str(StringOf(stored));
        ExpandToU16 e;
        s.Get(e);
        EXPECT_TRUE(s.good());
        EXPECT_EQ(e.mText, u"abcde");
    }
    for (uint8_t lead : {0xC0, 0xC1, 0xC3, 0xC5, 0xFF}) {
        StringSwapStream s;
        s.str(StringOf({lead, 0x00, 0x01, 0x00, 0x00, 0x41}));
        ExpandToU16 e;
        s.Get(e);
        EXPECT_TRUE(s.fail()) << int(lead);
        EXPECT_EQ(s.rdbuf()->in_avail(), 5) << "nothing more is read";
    }
    for (const Bytes& truncated : {Bytes{}, Bytes{0x81}, Bytes{0xC2, 0x01}, Bytes{0xC4, 0, 0, 1}}) {
        StringSwapStream s;
        s.str(StringOf(truncated));
        ExpandToU16 e;
        s.Get(e);
        EXPECT_TRUE(s.fail());
    }
}

TEST(SwapStreams, DamagedStringsFailTheStreamAndKeepWhatWasDelivered) {
    struct Case {
        Bytes stored;
        std::u16string delivered;
    };
    std::vector<Case> cases;
    auto add = [&](Bytes prefix, std::initializer_list<uint8_t> raw, std::u16string delivered) {
        for (uint8_t b : Masked(raw)) prefix.push_back(b);
        cases.push_back({prefix, delivered});
    };
    add({0x05}, {'a', 'b', 'c'}, u"abc");                      // ends before five units
    add({0x03}, {'a', 0x0C, 'b'}, u"a");                       // reserved tag
    add({0x01}, {0x0B, 0x61, 0xEC, 0x80}, u"\U0001F600");      // a pair straddles the count
    add({0x02}, {'x', 0x0E, 0x4E}, u"x");                      // ends inside a quoted unit
    // A count of four thousand million announced over four bytes.
    add({0xC4, 0xFF, 0xFF, 0xFF, 0xFF}, {'a', 'b', 'c', 'd'}, u"abcd");
    for (const Case& c : cases) {
        StringSwapStream s;
        s.str(StringOf(c.stored));
        ExpandToU16 e;
        s.Get(e);
        EXPECT_TRUE(s.fail());
        EXPECT_EQ(e.mText, c.delivered);
        EXPECT_LE(e.mExpected, 2 * c.stored.size()) << "reservation bounded by the input";
    }
}

TEST(SwapStreams, PlainExpanderSkipsAString) {
    std::u16string t = u"skip \u4E00\u4E01 me";
    SCSUCompressFromUnicharString comp(t.data(), uint32_t(t.size()));
    StringSwapStream s;
    s.Put(comp);
    s.PutSwapped(int32_t(7));
    SCSUExpand skip;
    s.Get(skip);
    int32_t after = 0;
    s.GetSwapped(after);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(after, 7);
}

TEST(SwapStreams, LengthPrefixedByteStringsAreCutToTheBuffer) {
    for (int stored : {0, 31, 40}) {
        std::string bytes(1, char(stored));
        for (int i = 0; i < stored; ++i) bytes.push_back(char('A' + i % 26));
        bytes += "Z";
        BufferSwapIStream s(bytes.data(), bytes.data() + bytes.size());
        unsigned char buffer[32];
        s.Get(buffer, sizeof buffer);
        int kept = std::min(stored, 31);
        EXPECT_EQ(buffer[0], kept);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), size_t(kept)), bytes.substr(1, size_t(kept)));
        EXPECT_EQ(s.fail(), stored > 31) << stored;
        s.clear();
        EXPECT_EQ(s.get(), 'Z') << "the rest of the stored string was skipped";
    }
    // A string cut short by the end of the input reports only what was read.
    std::string bytes = "\x05" "ab";
    BufferSwapIStream s(bytes.data(), bytes.data() + bytes.size());
    unsigned char buffer[32];
    s.Get(buffer, sizeof buffer);
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(buffer[0], 2);
}

TEST(SwapStreams, BufferStreamSeeksWithinItsRangeOnly) {
    const char data[] = "0123456789";
    BufferSwapIStream s(data, data + 10);
    EXPECT_EQ(s.get(), '0');
    s.seekg(10);  // exactly the end
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.tellg(), 10);
    EXPECT_EQ(s.get(), EOF);
    s.clear();
    s.seekg(4);
    s.seekg(11);  // one further: refused, position kept
    EXPECT_TRUE(s.fail());
    s.clear();
    EXPECT_EQ(s.tellg(), 4);
    s.seekg(-2, std::ios_base::end);
    EXPECT_EQ(s.get(), '8');
    s.seekg(-10, std::ios_base::cur);
    EXPECT_TRUE(s.fail());
    s.clear();
    EXPECT_EQ(s.get(), '9');
    EXPECT_EQ(s.rdbuf()->pubseekoff(0, std::ios_base::beg, std::ios_base::out), std::streampos(-1));
}

namespace {
// A stream buffer that cannot seek.
class Unseekable : public std::streambuf {};
}  // namespace

TEST(SwapStreams, ShimSizeOfSeeksBackToTheStart) {
    std::stringbuf data(std::string(1000, 'x'));
    ICharStreamShim shim(&data);
    shim.seekg(300);
    EXPECT_EQ(shim.SizeOf(), 1000u);
    EXPECT_EQ(shim.tellg(), 0);
    EXPECT_TRUE(shim.good());

    Unseekable none;
    ICharStreamShim dead(&none);
    EXPECT_EQ(dead.SizeOf(), 0u);

    shim.ForceFailure();
    EXPECT_TRUE(shim.fail());
    EXPECT_EQ(shim.get(), EOF);

    std::basic_stringbuf<char16_t, UTF16UnitTraits> units(u"\u00E9t\u00E9");
    IUnicodeStreamShim ushim(&units);
    EXPECT_EQ(ushim.SizeOf(), 3u);
    EXPECT_EQ(ushim.get(), u'\u00E9');
    ushim.ForceFailure();
    EXPECT_FALSE(ushim.good());
}

TEST(SwapStreams, RawBytesPassUnchanged) {
    StringSwapStream s;
    const char raw[] = {'\0', '\xFF', '\x80'};
    s.PutBytes(raw, 3);
    char back[3] = {};
    s.GetBytes(back, 3);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(std::string(back, 3), std::string(raw, 3));
    s.GetBytes(back, 1);
    EXPECT_TRUE(s.fail());
}

// Readers of outside bytes: any input gives strings or a failed stream, never a crash, an
// exception or a reservation beyond what the input could hold.
TEST(SwapStreams, StringReaderSurvivesRandomInput) {
    const unsigned seed = 2109;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(rng() % 48, '\0');
        for (char& c : bytes) c = char(rng());
        BufferSwapIStream s(bytes.data(), bytes.data() + bytes.size());
        for (int k = 0; k < 4 && s.good(); ++k) {
            ExpandToU16 e;
            ASSERT_NO_THROW(s.Get(e));
            ASSERT_LE(e.mExpected, std::max<size_t>(2 * bytes.size(), 256));
            if (s.good()) {
                ASSERT_TRUE(e.Finish());
            }
        }
    }
}

TEST(SwapStreams, UnistringsAreStoredAsCountedStrings) {
    unistring text(reinterpret_cast<const unsigned short*>(u"Stra\u00DFe \u65E5\u672C"), 9);
    StringSwapStream s;
    SCSUCompressFromUnistring comp(text);
    s.Put(comp);
    const Bytes expected = Masked({'S', 't', 'r', 'a', 0xDF, 'e', ' ', 0x0F, 0x65, 0xE5, 0x67, 0x2C});
    Bytes stored = BytesOf(s.str());
    ASSERT_EQ(stored.size(), 1 + expected.size());
    EXPECT_EQ(stored[0], 9);
    EXPECT_EQ(Bytes(stored.begin() + 1, stored.end()), expected);
    unistring back;
    SCSUExpandToUnistring e(back);
    s.Get(e);
    EXPECT_TRUE(s.good());
    EXPECT_TRUE(back == text);
}

// ---- stored texts

namespace {
Bytes StoredText(const TextBuffer& text) {
    StringSwapStream s;
    s.Put(text);
    return BytesOf(s.str());
}

std::u16string UnitsOf(const TextBuffer& text) {
    std::u16string out;
    for (unsigned short u : text) out.push_back(char16_t(u));
    return out;
}
}  // namespace

TEST(SwapStreams, StoredEmptyTextIsACountAndAFlagsByte) {
    TextBuffer empty;
    EXPECT_EQ(StoredText(empty), (Bytes{0x00, 0x00}));
}

TEST(SwapStreams, StoredTextsRoundTripThroughTextBuffers) {
    const std::u16string samples[] = {u"", u"plain", u"Grüße, 東京 \U0001F600", std::u16string(3000, u'x') + u"\u0410"};
    for (const auto& sample : samples) {
        TextBuffer text;
        ASSERT_EQ(text.Set(reinterpret_cast<const unsigned short*>(sample.data()), sample.size()), 0);
        StringSwapStream s;
        s.Put(text);
        s.PutSwapped(uint16_t(0xBEEF));
        // The characters are the ordinary stored string, followed by the flags byte 0.
        unistring viaString;
        SCSUExpandToUnistring expand(viaString);
        StringSwapStream copy;
        copy.str(s.str());
        copy.Get(expand);
        EXPECT_EQ(viaString.size(), sample.size());

        TextBuffer back;
        back.Set(reinterpret_cast<const unsigned short*>(u"old"), 3);
        s.Get(back);
        ASSERT_TRUE(s.good());
        EXPECT_EQ(UnitsOf(back), sample);
        bool simple = true;  // every unit a grapheme by itself
        for (char16_t u : sample) simple = simple && u < 0x1AA;
        EXPECT_EQ(back.OneCharGraphemesOnly(), simple);
        uint16_t marker = 0;
        s.GetSwapped(marker);
        EXPECT_EQ(marker, 0xBEEF);
    }
}

TEST(SwapStreams, StyleBlocksAreSkippedByTextReaders) {
    // "ab", flags 3, a block of 5 bytes, then a marker; then the same text with flags 0.
    const Bytes bytes = {0x02, 0x61 ^ kSCSUStorageMask, 0x62 ^ kSCSUStorageMask, 0x03, 0, 0, 0, 5, 1, 2, 3, 4, 5,
                         0x7E, 0x02, 0x61 ^ kSCSUStorageMask, 0x62 ^ kSCSUStorageMask, 0x00, 0x7F};
    {
        BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()),
                             reinterpret_cast<const char*>(bytes.data() + bytes.size()));
        TextBuffer text;
        in.Get(text);
        EXPECT_EQ(UnitsOf(text), u"ab");
        uint8_t marker = 0;
        in.GetSwapped(marker);
        EXPECT_EQ(marker, 0x7E);
        in.SkipText();
        in.GetSwapped(marker);
        EXPECT_TRUE(in.GetIStream().good());
        EXPECT_EQ(marker, 0x7F);
    }
    {
        BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()),
                             reinterpret_cast<const char*>(bytes.data() + bytes.size()));
        in.SkipText();
        uint8_t marker = 0;
        in.GetSwapped(marker);
        EXPECT_EQ(marker, 0x7E);
    }
}

TEST(SwapStreams, DamagedStoredTextsFailTheStream) {
    const Bytes cases[] = {
        {0x02, 0x61 ^ kSCSUStorageMask},                               // string ends early
        {0x01, 0x61 ^ kSCSUStorageMask, 0x01, 0, 0, 0, 9, 1, 2},       // block ends early
        {0x01, 0x61 ^ kSCSUStorageMask, 0x02, 0, 0},                   // block length cut
        {0xC3, 0x00},                                                  // unknown count form
    };
    for (const Bytes& bytes : cases) {
        for (bool skip : {false, true}) {
            BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()),
                                 reinterpret_cast<const char*>(bytes.data() + bytes.size()));
            TextBuffer text;
            if (skip)
                in.SkipText();
            else
                in.Get(text);
            EXPECT_TRUE(in.GetIStream().fail()) << bytes.size() << " " << skip;
        }
    }
}
