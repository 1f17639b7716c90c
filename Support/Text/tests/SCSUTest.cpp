#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& b) {
    std::string s;
    char tmp[4];
    for (uint8_t x : b) {
        snprintf(tmp, sizeof tmp, "%02X ", x);
        s += tmp;
    }
    return s;
}
std::string Hex(const std::u16string& u) {
    std::string s;
    char tmp[6];
    for (char16_t x : u) {
        snprintf(tmp, sizeof tmp, "%04X ", unsigned(x));
        s += tmp;
    }
    return s;
}

// The coder's bytes before masking.
Bytes Compress(const std::u16string& text) {
    SCSUCompressFromUnicharString c(text.data(), uint32_t(text.size()));
    Bytes out;
    char b;
    while (c.NextByte(b)) out.push_back(uint8_t(b) ^ kSCSUStorageMask);
    EXPECT_FALSE(c.HasError());
    EXPECT_EQ(c.GetBytesProduced(), out.size());
    return out;
}

class ExpandToU16 : public SCSUExpand {
public:
    void ResetBuffer() override { mText.clear(); }
    void AppendUnichar(uint16_t unit) override { mText.push_back(char16_t(unit)); }
    std::u16string mText;
};

struct Expanded {
    bool ok;
    std::u16string text;
    uint32_t units;
};

// Decodes unmasked bytes.
Expanded Expand(const Bytes& raw) {
    ExpandToU16 e;
    std::string masked;
    for (uint8_t b : raw) masked.push_back(char(b ^ kSCSUStorageMask));
    bool ok = e.NextBytes(masked.data(), masked.size()) && e.Finish();
    return {ok, e.mText, e.GetUnitsProduced()};
}

// ICU's converter as the outside reference for the unmasked byte form.
struct IcuScsu {
    IcuScsu() {
        UErrorCode status = U_ZERO_ERROR;
        mConverter = ucnv_open("SCSU", &status);
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    }
    ~IcuScsu() { ucnv_close(mConverter); }
    std::u16string Decode(const Bytes& raw) {
        ucnv_reset(mConverter);
        std::u16string out(raw.size() * 2 + 2, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(mConverter, out.data(), int32_t(out.size()),
                                  reinterpret_cast<const char*>(raw.data()), int32_t(raw.size()), &status);
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        out.resize(size_t(n));
        return out;
    }
    Bytes Encode(const std::u16string& text) {
        ucnv_reset(mConverter);
        std::string out(text.size() * 4 + 16, '\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(mConverter, out.data(), int32_t(out.size()), text.data(), int32_t(text.size()),
                                    &status);
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        return Bytes(out.begin(), out.begin() + n);
    }
    UConverter* mConverter = nullptr;
};

}  // namespace

TEST(SCSU, CompressesToTheStandardBytes) {
    struct Case {
        std::u16string text;
        Bytes bytes;
    };
    const Case cases[] = {
        {u"", {}},
        {u"Hello", {0x48, 0x65, 0x6C, 0x6C, 0x6F}},
        {u"\u00C4", {0xC4}},                                          // window 0 at U+0080
        {u"\u3042\u3044", {0x15, 0x82, 0x84}},                        // SC5: window 5 at U+3040
        {u"\u4E00", {0x0E, 0x4E, 0x00}},                              // SQU for a last ideograph
        {u"\u4E00\u4E8C\u4E09", {0x0F, 0x4E, 0x00, 0x4E, 0x8C, 0x4E, 0x09}},  // SCU, Unicode mode
        {u"\u4E00ab", {0x0E, 0x4E, 0x00, 0x61, 0x62}},                 // quoted among ASCII
        {u"\u4E00a", {0x0F, 0x4E, 0x00, 0x00, 0x61}},                  // one unit left: Unicode mode
        {u"\u0001", {0x01, 0x01}},                                    // SQ0 for a control
        {u"\t\n\r", {0x09, 0x0A, 0x0D}},
        {std::u16string(1, u'\0'), {0x00}},
        {u"\U0001F600", {0x0B, 0x61, 0xEC, 0x80}},  // SDX: window 3 at U+1F600
        {u"\u0100", {0x11, 0xC0}},                  // SC1: window 1 at U+00C0
        {u"\u0150", {0x03, 0x50}},                  // SQ2: static window 2 at U+0100
        {u"\u0250", {0x1B, 0xFA, 0x80}},            // SD3 with a fixed offset
        {u"\u0E01", {0x1B, 0x1C, 0x81}},            // SD3 at U+0E00
        // After each definition the next window is 4 (then 5).
        {u"\u0250\u0E01", {0x1B, 0xFA, 0x80, 0x1C, 0x1C, 0x81}},
        {u"\u0E01\U0001F600\u0250", {0x1B, 0x1C, 0x81, 0x0B, 0x81, 0xEC, 0x80, 0x1D, 0xFA, 0x80}},
        // A window character followed by one of the active window is quoted (SQ5), not switched to.
        {u"\u00E4\u3042\u00E4", {0xE4, 0x06, 0x82, 0xE4}},
        // U+E000 and above get a window by the second offset range.
        {u"\uE005", {0x1B, 0x68, 0x85}},
        // In Unicode mode, units whose high byte reads as a tag are quoted (UQU).
        {u"\u4E00\uE001\u4E01", {0x0F, 0x4E, 0x00, 0xF0, 0xE0, 0x01, 0x4E, 0x01}},
        // Leaving Unicode mode: to a dynamic window holding what follows the ASCII (UC0)...
        {u"\u4E00\u4E01ab\u00E4", {0x0F, 0x4E, 0x00, 0x4E, 0x01, 0xE0, 0x61, 0x62, 0xE4}},
        // ...by defining one (UD3 at U+0E00)...
        {u"\u4E00\u4E01a\u0E01", {0x0F, 0x4E, 0x00, 0x4E, 0x01, 0xEB, 0x1C, 0x61, 0x81}},
        // ...or, with only ASCII up to the end, in the active window.
        {u"\u4E00\u4E01ab", {0x0F, 0x4E, 0x00, 0x4E, 0x01, 0xE0, 0x61, 0x62}},
        // A surrogate without its partner is quoted as a unit, in either mode.
        {u"\xDC00", {0x0E, 0xDC, 0x00}},
        {u"a\xD800", {0x61, 0x0E, 0xD8, 0x00}},
        {u"\xD800" u"b", {0x0E, 0xD8, 0x00, 0x62}},
        {u"\u4E00\xD800\u4E01", {0x0F, 0x4E, 0x00, 0xD8, 0x00, 0x4E, 0x01}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Compress(c.text)), Hex(c.bytes)) << "text " << Hex(c.text);
        Expanded back = Expand(c.bytes);
        EXPECT_TRUE(back.ok) << Hex(c.bytes);
        EXPECT_EQ(Hex(back.text), Hex(c.text)) << Hex(c.bytes);
        EXPECT_EQ(back.units, c.text.size());
    }
}

TEST(SCSU, ComplexFlagMarksSurrogatesAndCharactersFromU01AA) {
    struct Case {
        std::u16string text;
        bool complex;
    };
    const Case cases[] = {{u"plain", false}, {u"\u00E9\u01A9", false}, {u"\u01AA", true},
                          {u"\U0001F600", true}, {u"\xDC00", true}, {u"\u4E00", true}};
    for (const Case& c : cases) {
        SCSUCompressFromUnicharString comp(c.text.data(), uint32_t(c.text.size()));
        char b;
        while (comp.NextByte(b)) {
        }
        EXPECT_EQ(comp.IsComplex(), c.complex) << Hex(c.text);
    }
}

TEST(SCSU, ExpandsWhatTheCompressorNeverWrites) {
    struct Case {
        Bytes bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {{0x0B, 0x61, 0xEC, 0x80, 0x81}, u"\U0001F600\U0001F601"},
        {{0x0F, 0xF1, 0x61, 0xEC, 0x80}, u"\U0001F600"},   // UDX from Unicode mode
        {{0x0F, 0xE9, 0x03, 0x80}, u"\u0180"},             // UD1 at U+0180
        {{0x1F, 0xFF, 0x85}, u"\uFF65"},                   // SD7 at the fixed U+FF60
        {{0x05, 0x41}, u"\u2041"},                         // SQ4 below 0x80: static window
        {{0x05, 0xC1}, u"\u0941"},                         // SQ4 from 0x80: dynamic window 4
        {{0x14, 0x81, 0x0E, 0x00, 0x41}, u"\u0901A"},      // SC4, then SQU
        {{0x0F, 0x00, 0x41, 0xE5, 0x82}, u"A\u3042"},      // a Unicode-mode unit, then UC5
    };
    for (const Case& c : cases) {
        Expanded back = Expand(c.bytes);
        EXPECT_TRUE(back.ok) << Hex(c.bytes);
        EXPECT_EQ(Hex(back.text), Hex(c.text)) << Hex(c.bytes);
    }
}

TEST(SCSU, ExpanderRejectsReservedBytesAndUnfinishedSequences) {
    struct Case {
        Bytes bytes;
        bool acceptsBytes;  // every byte taken, but Finish fails
        std::u16string delivered;
    };
    const Case cases[] = {
        {{0x61, 0x0C, 0x62}, false, u"a"},  // reserved tag in single-byte mode
        {{0x0F, 0xF2}, false, u""},         // reserved tag in Unicode mode
        {{0x18, 0x00}, false, u""},         // reserved window offsets
        {{0x18, 0xA8}, false, u""},
        {{0x0F, 0xE8, 0xF8}, false, u""},
        {{0x0E}, true, u""},  // SQU without its unit
        {{0x0E, 0x4E}, true, u""},
        {{0x01}, true, u""},
        {{0x1B}, true, u""},
        {{0x0B, 0x61}, true, u""},
        {{0x0F, 0x4E}, true, u""},
        {{0x0F, 0xF0, 0xE0}, true, u""},
    };
    for (const Case& c : cases) {
        ExpandToU16 e;
        std::string masked;
        for (uint8_t b : c.bytes) masked.push_back(char(b ^ kSCSUStorageMask));
        EXPECT_EQ(e.NextBytes(masked.data(), masked.size()), c.acceptsBytes) << Hex(c.bytes);
        EXPECT_FALSE(e.Finish()) << Hex(c.bytes);
        EXPECT_TRUE(e.HasError());
        EXPECT_EQ(Hex(e.mText), Hex(c.delivered));
        // Prepared for the next string, the expander works again from the initial state.
        e.ReStart();
        EXPECT_FALSE(e.HasError());
        char hi = char(0x10 ^ kSCSUStorageMask);  // SC0
        char ch = char(0xC4 ^ kSCSUStorageMask);
        EXPECT_TRUE(e.NextByte(hi) && e.NextByte(ch) && e.Finish());
        EXPECT_EQ(e.mText, u"\u00C4");
    }
}

TEST(SCSU, ExpandToStreamYieldsUnitsAsTheBytesArrive) {
    std::u16string text = u"a\U0001F600\u4E00\u00C4";
    SCSUCompressFromUnicharString comp(text.data(), uint32_t(text.size()));
    SCSUExpandToStream e;
    std::u16string got;
    char b;
    while (comp.NextByte(b)) {
        ASSERT_TRUE(e.NextByte(b));
        int yielded = 0;
        for (uint16_t u; e.GetUnichar(u); ++yielded) got.push_back(char16_t(u));
        EXPECT_LE(yielded, 2);
    }
    EXPECT_TRUE(e.Finish());
    EXPECT_EQ(Hex(got), Hex(text));
    uint16_t u;
    EXPECT_FALSE(e.GetUnichar(u));
}

TEST(SCSU, NextBytesFillsBuffersAndReportsTheEnd) {
    std::u16string text = u"\u4E00\u4E8C\u4E09";  // seven bytes
    SCSUCompressFromUnicharString comp(text.data(), uint32_t(text.size()));
    char buf[4];
    size_t written = 99;
    EXPECT_FALSE(comp.NextBytes(buf, 0, written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(comp.NextBytes(buf, 4, written));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(uint8_t(buf[0] ^ kSCSUStorageMask), 0x0F);
    EXPECT_FALSE(comp.NextBytes(buf, 4, written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(uint8_t(buf[2] ^ kSCSUStorageMask), 0x09);
    EXPECT_FALSE(comp.NextBytes(buf, 4, written));
    EXPECT_EQ(written, 0u);
}

TEST(SCSU, StoredBytesAreMasked) {
    std::u16string text = u"A";
    SCSUCompressFromUnicharString comp(text.data(), 1);
    char b;
    ASSERT_TRUE(comp.NextByte(b));
    EXPECT_EQ(uint8_t(b), 0x41 ^ kSCSUStorageMask);
    EXPECT_NE(kSCSUStorageMask, 0);
}

namespace {

// Random multilingual text: runs from a handful of scripts, with ASCII, controls and
// characters outside the Basic Multilingual Plane mixed in.
std::u16string RandomText(std::mt19937& rng, size_t length, bool unpaired) {
    static const std::pair<uint32_t, uint32_t> kRanges[] = {
        {0x20, 0x7E},       {0x00, 0x1F},       {0xA0, 0x17F},     {0x370, 0x3FF},     {0x400, 0x4FF},
        {0x590, 0x5FF},     {0x900, 0x97F},     {0xE00, 0xE7F},    {0x3040, 0x30FF},   {0x4E00, 0x9FFF},
        {0xAC00, 0xD7A3},   {0xE000, 0xF8FF},   {0xFF00, 0xFFEF},  {0x2000, 0x21FF},   {0x1F300, 0x1F6FF},
        {0x10000, 0x10FFFF}, {0x0250, 0x02AF}, {0x3400, 0x4DBF},
    };
    std::u16string s;
    while (s.size() < length) {
        const auto& r = kRanges[rng() % std::size(kRanges)];
        size_t run = 1 + rng() % 12;
        for (size_t i = 0; i < run && s.size() < length; ++i) {
            uint32_t cp = r.first + rng() % (r.second - r.first + 1);
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x41;
            if (cp >= 0x10000) {
                s.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
                s.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                s.push_back(char16_t(cp));
            }
        }
        if (unpaired && rng() % 8 == 0) s.push_back(char16_t(0xD800 + rng() % 0x800));
    }
    return s;
}

}  // namespace

TEST(SCSU, RandomTextRoundTripsAndIcuReadsOurBytes) {
    const unsigned seed = 6105;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    IcuScsu icu;
    for (int i = 0; i < 3000; ++i) {
        std::u16string text = RandomText(rng, rng() % 64, false);
        Bytes bytes = Compress(text);
        Expanded back = Expand(bytes);
        ASSERT_TRUE(back.ok) << "case " << i << ": " << Hex(text);
        ASSERT_EQ(Hex(back.text), Hex(text)) << "case " << i << " bytes " << Hex(bytes);
        ASSERT_EQ(Hex(icu.Decode(bytes)), Hex(text)) << "case " << i << " bytes " << Hex(bytes);
    }
}

TEST(SCSU, RandomUnitsWithUnpairedSurrogatesRoundTrip) {
    const unsigned seed = 6106;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
        std::u16string text;
        if (i % 2) {
            text = RandomText(rng, rng() % 64, true);
        } else {
            // Any units at all, surrogates dense.
            size_t n = rng() % 40;
            for (size_t k = 0; k < n; ++k)
                text.push_back(char16_t(rng() % 3 == 0 ? 0xD800 + rng() % 0x800 : rng() % 0x10000));
        }
        Bytes bytes = Compress(text);
        Expanded back = Expand(bytes);
        ASSERT_TRUE(back.ok) << "case " << i << ": " << Hex(text);
        ASSERT_EQ(Hex(back.text), Hex(text)) << "case " << i << " bytes " << Hex(bytes);
        ASSERT_EQ(back.units, text.size());
    }
}

TEST(SCSU, ExpandsIcusBytes) {
    const unsigned seed = 6107;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    IcuScsu icu;
    for (int i = 0; i < 2000; ++i) {
        std::u16string text = RandomText(rng, rng() % 80, false);
        Bytes bytes = icu.Encode(text);
        Expanded back = Expand(bytes);
        ASSERT_TRUE(back.ok) << "case " << i << " bytes " << Hex(bytes);
        ASSERT_EQ(Hex(back.text), Hex(text)) << "case " << i << " bytes " << Hex(bytes);
    }
}

// Buffer-wise coding takes faster paths; it must give the very bytes and units that
// byte-wise coding gives, whatever the buffer sizes.
TEST(SCSU, BufferWiseCodingMatchesByteWiseCoding) {
    const unsigned seed = 6108;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 2000; ++i) {
        std::u16string text = RandomText(rng, rng() % 100, i % 3 == 0);
        Bytes byteWise = Compress(text);
        SCSUCompressFromUnicharString comp(text.data(), uint32_t(text.size()));
        Bytes bufferWise;
        char buffer[7];
        size_t written = 0;
        bool more = true;
        while (more) {
            size_t size = 1 + rng() % sizeof buffer;
            more = comp.NextBytes(buffer, size, written);
            ASSERT_EQ(more, written == size);
            for (size_t k = 0; k < written; ++k) bufferWise.push_back(uint8_t(buffer[k]) ^ kSCSUStorageMask);
        }
        ASSERT_EQ(Hex(bufferWise), Hex(byteWise)) << "case " << i << ": " << Hex(text);

        SCSUCompressFromUnicharString flags(text.data(), uint32_t(text.size()));
        char b;
        while (flags.NextByte(b)) {
        }
        EXPECT_EQ(comp.IsComplex(), flags.IsComplex());
        EXPECT_EQ(comp.GetBytesProduced(), flags.GetBytesProduced());

        // Expanding in runs of random length gives what expanding byte by byte gives.
        std::string masked;
        for (uint8_t x : byteWise) masked.push_back(char(x ^ kSCSUStorageMask));
        ExpandToU16 runs, single;
        for (size_t at = 0; at < masked.size();) {
            size_t n = std::min<size_t>(1 + rng() % 9, masked.size() - at);
            ASSERT_TRUE(runs.NextBytes(masked.data() + at, n));
            at += n;
        }
        for (char x : masked) ASSERT_TRUE(single.NextByte(x));
        ASSERT_TRUE(runs.Finish() && single.Finish());
        ASSERT_EQ(Hex(runs.mText), Hex(text));
        ASSERT_EQ(Hex(single.mText), Hex(text));
        ASSERT_EQ(runs.GetUnitsProduced(), text.size());
    }
}

// Whatever bytes arrive, the expander answers and never reads or writes out of bounds.
TEST(SCSU, ExpanderSurvivesRandomBytes) {
    const unsigned seed = 6109;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 5000; ++i) {
        std::string bytes(rng() % 40, '\0');
        for (char& c : bytes) c = char(rng());
        ExpandToU16 runs, single;
        bool a = runs.NextBytes(bytes.data(), bytes.size());
        bool b = true;
        for (char c : bytes)
            if (!(b = single.NextByte(c))) break;
        ASSERT_EQ(a, b) << "case " << i;
        ASSERT_EQ(Hex(runs.mText), Hex(single.mText)) << "case " << i;
        ASSERT_EQ(runs.GetUnitsProduced(), runs.mText.size());
        if (a) {
            ASSERT_EQ(runs.Finish(), single.Finish());
        }
    }
}

TEST(SCSU, UnistringsRoundTripThroughTheCoder) {
    const std::u16string texts[] = {u"", u"Hello", u"\u3042\u3044", u"\U0001F600 and \u4E00\u4E8C", u"\xDC00x"};
    for (const auto& t : texts) {
        unistring source(reinterpret_cast<const unsigned short*>(t.data()), t.size());
        SCSUCompressFromUnistring comp(source);
        EXPECT_EQ(comp.GetLength(), t.size());
        std::string masked;
        char b;
        while (comp.NextByte(b)) masked.push_back(b);
        Bytes raw;
        for (char x : masked) raw.push_back(uint8_t(x) ^ kSCSUStorageMask);
        EXPECT_EQ(Hex(raw), Hex(Compress(t)));

        unistring target(reinterpret_cast<const unsigned short*>(u"old"), 3);
        SCSUExpandToUnistring e(target);
        EXPECT_TRUE(target.empty()) << "the target is emptied first";
        e.SetSizeExpected(uint32_t(t.size()));
        ASSERT_TRUE(e.NextBytes(masked.data(), masked.size()) && e.Finish());
        EXPECT_TRUE(target == source);
        e.ReStart();
        EXPECT_TRUE(target.empty());
    }
}

// Texts longer than the expander's internal run, decoded one after another into the same
// string: each comes out whole and as ICU reads it, and a copy taken of an earlier result
// keeps its units while the target is refilled.
TEST(SCSU, LongTextsExpandWholeIntoAReusedTarget) {
    const unsigned seed = 6110;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    IcuScsu icu;
    unistring target;
    SCSUExpandToUnistring e(target);
    unistring kept;
    std::u16string keptText;
    for (int i = 0; i < 300; ++i) {
        const bool unpaired = i % 4 == 0;
        std::u16string text = RandomText(rng, rng() % 3000, unpaired);
        if (i % 5 == 1) text.assign(rng() % 1200, u'a');  // one long single-byte run
        if (i % 5 == 2) {  // one long run in a window above U+FFFF
            text.clear();
            for (size_t k = rng() % 700; k > 0; --k) text += (k % 7 ? u"😀" : u"x");
        }
        Bytes bytes = Compress(text);
        std::string masked;
        for (uint8_t x : bytes) masked.push_back(char(x ^ kSCSUStorageMask));
        e.ReStart();
        EXPECT_TRUE(target.empty());
        if (i % 2) e.SetSizeExpected(uint32_t(text.size()));
        ASSERT_TRUE(e.NextBytes(masked.data(), masked.size()) && e.Finish()) << "case " << i;
        ASSERT_EQ(e.GetUnitsProduced(), text.size()) << "case " << i;
        const std::u16string got(reinterpret_cast<const char16_t*>(target.c_str()), target.size());
        ASSERT_EQ(Hex(got), Hex(text)) << "case " << i;
        if (!unpaired) {
            ASSERT_EQ(Hex(icu.Decode(bytes)), Hex(text)) << "case " << i;
        }
        ASSERT_EQ(Hex(std::u16string(reinterpret_cast<const char16_t*>(kept.c_str()), kept.size())), Hex(keptText))
            << "case " << i;
        if (i % 3 == 0) {
            kept = target;
            keptText = text;
        }
    }
}

// Long texts compressed into buffers of any size give the bytes, size and flags that
// byte-wise compression gives, whatever mix of scripts and runs they hold.
TEST(SCSU, LongTextsCompressBufferWiseAsByteWise) {
    const unsigned seed = 6111;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; ++i) {
        std::u16string text;
        switch (i % 5) {
        case 0: text = RandomText(rng, rng() % 3000, i % 2 == 0); break;
        case 1:  // one script's words and spaces, now and then a character from another
            for (size_t k = rng() % 2000; k > 0; --k) {
                const uint32_t r = rng() % 40;
                text.push_back(char16_t(r == 0 ? 0x20 : r == 1 ? 0x3042 : r == 2 ? 0x01AA + rng() % 4 : 0x410 + r));
            }
            break;
        case 2:  // ideographs with now and then punctuation
            for (size_t k = rng() % 2000; k > 0; --k)
                text.push_back(char16_t(rng() % 30 == 0 ? 0x3002 : rng() % 40 == 0 ? 0xE000 + rng() % 0x1300
                                                                                    : 0x4E00 + rng() % 0x5000));
            break;
        case 3: text.assign(rng() % 1500, char16_t(0x20 + rng() % 0x5F)); break;
        default:  // Latin with accents in the window at U+0080, controls now and then
            for (size_t k = rng() % 2000; k > 0; --k)
                text.push_back(char16_t(rng() % 50 == 0 ? rng() % 0x20 : 0x20 + rng() % 0xE0));
            break;
        }
        SCSUCompressFromUnicharString single(text.data(), uint32_t(text.size()));
        std::string byteWise;
        char b;
        while (single.NextByte(b)) byteWise.push_back(b);

        SCSUCompressFromUnicharString runs(text.data(), uint32_t(text.size()));
        std::string bufferWise;
        char buffer[300];
        size_t written = 0;
        bool more = true;
        while (more) {
            const size_t size = 1 + rng() % sizeof buffer;
            more = runs.NextBytes(buffer, size, written);
            ASSERT_EQ(more, written == size);
            bufferWise.append(buffer, written);
        }
        ASSERT_EQ(bufferWise, byteWise) << "case " << i;
        EXPECT_EQ(runs.IsComplex(), single.IsComplex()) << "case " << i;
        EXPECT_EQ(runs.GetBytesProduced(), byteWise.size()) << "case " << i;

        // And the expander, fed in runs of any length, reads the text back.
        ExpandToU16 back;
        for (size_t at = 0; at < byteWise.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 400, byteWise.size() - at);
            ASSERT_TRUE(back.NextBytes(byteWise.data() + at, n)) << "case " << i;
            at += n;
        }
        ASSERT_TRUE(back.Finish());
        ASSERT_EQ(Hex(back.mText), Hex(text)) << "case " << i;
    }
}

// A text buffer is read unit by unit rather than as an array: its runs, window changes and
// quotes take other paths, which must write the same bytes.
TEST(SCSU, TextBuffersCompressBufferWiseAsArrays) {
    const unsigned seed = 6112;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 400; ++i) {
        const std::u16string text = RandomText(rng, rng() % (i % 4 == 0 ? 2000 : 100), i % 3 == 0);
        SCSUCompressFromUnicharString array(text.data(), uint32_t(text.size()));
        std::string byteWise;
        char b;
        while (array.NextByte(b)) byteWise.push_back(b);

        TextBuffer buffer;
        ASSERT_EQ(buffer.Append(reinterpret_cast<const unsigned short*>(text.data()), text.size()), 0);
        SCSUCompressFromText source(buffer);
        ASSERT_EQ(source.GetLength(), text.size());
        std::string bufferWise;
        char out[300];
        bool more = true;
        while (more) {
            const size_t size = 1 + rng() % sizeof out;
            size_t written = 0;
            more = source.NextBytes(out, size, written);
            ASSERT_EQ(more, written == size);
            bufferWise.append(out, written);
        }
        ASSERT_EQ(bufferWise, byteWise) << "case " << i << ": " << Hex(text);
        EXPECT_EQ(source.IsComplex(), array.IsComplex()) << "case " << i;
        EXPECT_EQ(source.GetBytesProduced(), byteWise.size()) << "case " << i;
    }
}

namespace {

// A source that hands its bytes out a few at a time, so that a reader meets the end of the
// buffered bytes inside tags, their arguments and the units of Unicode mode.
class TrickleBuffer : public std::streambuf {
public:
    TrickleBuffer(std::string bytes, size_t step) : mBytes(std::move(bytes)), mStep(step) {
        setg(mBytes.data(), mBytes.data(), mBytes.data());
    }

protected:
    int_type underflow() override {
        char* const end = mBytes.data() + mBytes.size();
        if (egptr() == end) return traits_type::eof();
        setg(eback(), egptr(), std::min(egptr() + mStep, end));
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string mBytes;
    size_t mStep;
};

// The stored form of a string: its unit count, then the bytes masked.
std::string Stored(const std::u16string& text, const Bytes& raw) {
    unsigned char prefix[5];
    std::string s(reinterpret_cast<const char*>(prefix),
                  SwapOStream::EncodeStringCount(uint32_t(text.size()), prefix));
    for (uint8_t b : raw) s.push_back(char(b ^ kSCSUStorageMask));
    return s;
}

}  // namespace

// The stream reader hands the expander whole buffers: each string read from ICU's bytes
// must come out whole, and the stream must stand just past it, however the source cuts
// its bytes.
TEST(SCSU, StreamReaderTakesStringsInBuffersAndStopsAtTheirEnd) {
    const std::u16string texts[] = {
        u"",
        u"plain ASCII words",
        u"\u3044\u308D\u306F \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3092\u4FDD\u5B58\u3059\u308B\u3002",
        u"\u6211\u4EEC\u7684\u6570\u636E\u5E93\uFF0C\u6BCF\u5929\u66F4\u65B0\u3002",
        u"Party \U0001F389 tonight \U0001F600\U0001F600 see you \U0001F44D",
        u"\U0001F600\U0001F600\U0001F600\U0001F600",  // two units a byte to the last byte
        u"\u039E\u03B5\u03C3\u03BA\u0416\u0418\u00E4\u00DF\uE000\uF200\uFFFD",
    };
    const unsigned seed = 4021;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    IcuScsu icu;
    std::vector<std::u16string> all(std::begin(texts), std::end(texts));
    for (int i = 0; i < 40; ++i) all.push_back(RandomText(rng, rng() % 300, false));
    std::string stream;
    for (const auto& t : all) stream += Stored(t, icu.Encode(t)) + '\x7E';
    for (size_t step : {1, 2, 3, 5, 7, 64, 4096}) {
        SCOPED_TRACE("step " + std::to_string(step));
        TrickleBuffer source(stream, step);
        std::istream in(&source);
        SwapIStream swap(in);
        for (size_t i = 0; i < all.size(); ++i) {
            unistring got;
            SCSUExpandToUnistring expand(got);
            ASSERT_TRUE(swap.Get(expand)) << "string " << i;
            ASSERT_EQ(Hex(std::u16string(reinterpret_cast<const char16_t*>(got.c_str()), got.size())), Hex(all[i]))
                << "string " << i;
            uint8_t marker = 0;
            swap.GetSwapped(marker);
            ASSERT_EQ(marker, 0x7E) << "string " << i;
        }
    }
}

// A refused byte fails the read and leaves the stream just past that byte, as a reader
// taking one byte at a time would.
TEST(SCSU, StreamReaderStopsAtARefusedByte) {
    // Twenty units announced; SRS (reserved) after the second, then bytes that are not read.
    const Bytes raw = {'a', 'b', SCSU::kSRS, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
    const std::string stored = Stored(u"abcdefghijklmnopqrst", raw) + "tail";
    std::string expectedRest;
    for (size_t i = 3; i < raw.size(); ++i) expectedRest.push_back(char(raw[i] ^ kSCSUStorageMask));
    expectedRest += "tail";
    for (size_t step : {1, 3, 4096}) {
        TrickleBuffer source(stored, step);
        std::istream in(&source);
        SwapIStream swap(in);
        unistring got;
        SCSUExpandToUnistring expand(got);
        EXPECT_FALSE(swap.Get(expand));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(got.c_str()), got.size()), u"ab");
        in.clear();
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, expectedRest) << "step " << step;
    }
}
