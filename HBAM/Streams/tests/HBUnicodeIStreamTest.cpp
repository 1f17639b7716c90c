#include "HBAM/Streams/HBUnicodeIStream.h"

#include <random>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "HBAM/Streams/tests/StreamTestSupport.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn::StreamTest {
namespace {

// ICU's UTF-16 form of UTF-8 text.
std::u16string Utf16(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, utf8.data(), int32_t(utf8.size()), &status);
    status = U_ZERO_ERROR;
    std::u16string out(size_t(length), u'\0');
    u_strFromUTF8(out.data(), length, nullptr, utf8.data(), int32_t(utf8.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return out;
}

// ICU's compressed form of a text, masked as it is stored.
std::string IcuStoredBytes(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("SCSU", &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::string out(text.size() * 4 + 16, '\0');
    const int32_t n =
        ucnv_fromUChars(converter, out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(size_t(n));
    for (char& c : out) c = static_cast<char>(c ^ kSCSUStorageMask);
    return out;
}

unistring ToUnistring(const std::u16string& text) {
    return unistring(reinterpret_cast<const unsigned short*>(text.data()), text.size());
}

std::u16string ReadUnits(IUnicodeStreamShim& in) {
    std::u16string out;
    for (auto c = in.get(); c != UTF16UnitTraits::eof(); c = in.get()) out.push_back(char16_t(c));
    return out;
}

class HBUnicodeIStreamTest : public StreamFileTest {
protected:
    // A multilingual text long enough for several chunks, with characters above U+FFFF
    // among alphabetic, Cyrillic, Greek and CJK runs.
    static std::u16string Multilingual(int repeats) {
        std::string utf8;
        for (int i = 0; i < repeats; ++i) {
            utf8 += "Gr\xC3\xBC\xC3\x9F" "e ";                       // Grüße
            utf8 += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";  // Привет
            utf8 += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";           // 日本語
            utf8 += "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89";               // 😀🎉
            utf8 += "\xCE\xB1\xCE\xB2\xCE\xB3 ";                      // αβγ
            utf8 += "\xF0\x90\x90\x80\xF0\x90\x90\x81\xF0\x90\x90\x82";  // 𐐀𐐁𐐂
            utf8 += std::to_string(i) + "\n";
        }
        return Utf16(utf8);
    }
    // Whether a chunk border falls between the two units of a character above U+FFFF or
    // inside its bytes: the bytes before the border then decode to a lone high surrogate
    // or stop inside a sequence before one.
    bool SplitsASurrogatePair(const std::string& stored, const std::u16string& text) const {
        for (size_t border = mQ; border < stored.size(); border += mQ) {
            unistring prefix;
            SCSUExpandToUnistring expand(prefix);
            expand.ReStart();
            expand.NextBytes(stored.data(), border);
            const bool whole = expand.Finish();
            const size_t n = prefix.size();
            if (n > 0 && prefix[uint32_t(n - 1)] >= 0xD800 && prefix[uint32_t(n - 1)] < 0xDC00) return true;
            if (!whole && n < text.size() && text[n] >= 0xD800 && text[n] < 0xDC00) return true;
        }
        return false;
    }
};

// Texts compressed by ICU and by our compressor, stored over several chunks, read back
// unit for unit as ICU's UTF-16.
TEST_F(HBUnicodeIStreamTest, MultilingualTextsRoundTripAcrossChunks) {
    HBPosition root(mFile.get(), KNull);
    const std::u16string base = Multilingual(120);
    for (bool icu : {true, false}) {
        SCOPED_TRACE(icu ? "ICU's bytes with the unit count stored" : "our bytes without a unit count");
        const HBKey<255> key = Key({icu ? "icu" : "ours"});
        // A lead of ASCII shifts the bytes until a chunk border falls inside a character
        // above U+FFFF.
        std::u16string text;
        bool split = false;
        for (size_t lead = 0; lead < 64 && !split; ++lead) {
            text = std::u16string(lead, u'.') + base;
            std::string stored;
            if (icu) {
                stored = IcuStoredBytes(text);
                HBCharOStream out(root, key);
                out.SetItemCount(uint32_t(text.size()));
                out.write(stored.data(), std::streamsize(stored.size()));
            } else {
                ASSERT_TRUE(root.Put(key, ToUnistring(text)));
                stored = Get(root, key);
            }
            ASSERT_GT(stored.size(), 3 * mQ);
            split = SplitsASurrogatePair(stored, text);
        }
        ASSERT_TRUE(split);
        HBUnicodeIStream in(root, key);
        EXPECT_EQ(in.SizeOf(), text.size());
        EXPECT_EQ(ReadUnits(in), text);
        in.clear();
        EXPECT_TRUE(in.CheckStream());
        EXPECT_EQ(in.GetError(), 0);
    }
}

// A text whose characters above U+FFFF take one byte each holds more units than bytes; a
// stored form without a unit count still reads to its end.
TEST_F(HBUnicodeIStreamTest, ATextWithMoreUnitsThanBytesIsNotCutShort) {
    HBPosition root(mFile.get(), KNull);
    std::string utf8;
    for (int i = 0; i < 60; ++i) utf8 += "\xF0\x90\x90\x80\xF0\x90\x90\x81";  // Deseret
    const std::u16string text = Utf16(utf8);
    const std::string icu = IcuStoredBytes(text);
    ASSERT_LT(icu.size(), text.size());
    ASSERT_TRUE(root.Put(Key({"t"}), icu.data(), uint32_t(icu.size())));
    HBUnicodeIStream in(root, Key({"t"}));
    EXPECT_EQ(in.SizeOf(), text.size());
    EXPECT_EQ(ReadUnits(in), text);
}

// U+FFFF is a unit like any other: the stream's end is no unit at all.
TEST_F(HBUnicodeIStreamTest, UPlusFFFFReadsAsAUnitAndTheTextGoesOn) {
    HBPosition root(mFile.get(), KNull);
    std::u16string text = u"\uFFFF";
    while (text.size() < 4 * mQ) text += u"a\uFFFFb\uFFFF\uFFFF\u65E5 ";
    ASSERT_TRUE(root.Put(Key({"f"}), ToUnistring(text)));
    HBUnicodeIStream in(root, Key({"f"}));
    EXPECT_EQ(in.SizeOf(), text.size());
    EXPECT_EQ(ReadUnits(in), text);
    std::u16string block(text.size(), u'\0');
    in.clear();
    in.seekg(0);
    in.read(block.data(), std::streamsize(block.size()));
    EXPECT_EQ(size_t(in.gcount()), text.size());
    EXPECT_EQ(block, text);
}

TEST_F(HBUnicodeIStreamTest, SeeksInUnitsMatchTheText) {
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const std::u16string text = Multilingual(60);
    ASSERT_TRUE(root.Put(Key({"t"}), ToUnistring(text)));
    HBUnicodeIStream in(root, Key({"t"}));
    for (int step = 0; step < 200; ++step) {
        const int64_t target = int64_t(random() % text.size());
        if (random() % 2) in.seekg(target);
        else in.seekg(target - int64_t(text.size()), std::ios_base::end);
        ASSERT_EQ(int64_t(in.tellg()), target) << step;
        const size_t count = 1 + random() % 40;
        for (size_t i = 0; i < count && size_t(target) + i < text.size(); ++i)
            ASSERT_EQ(in.get(), text[size_t(target) + i]) << step << " " << i;
        // One back re-offers the unit just read.
        in.seekg(-1, std::ios_base::cur);
        ASSERT_EQ(in.get(), text[size_t(target) + std::min(count, text.size() - size_t(target)) - 1]);
    }
    in.seekg(-1, std::ios_base::end);
    EXPECT_EQ(in.get(), text.back());
    in.seekg(int64_t(text.size()) + 1);
    EXPECT_TRUE(in.fail());
}

TEST_F(HBUnicodeIStreamTest, CheckStreamTellsWholeTextsFromCutOnes) {
    HBPosition root(mFile.get(), KNull);
    const auto masked = [](std::initializer_list<int> bytes) {
        std::string out;
        for (int b : bytes) out.push_back(static_cast<char>(b ^ kSCSUStorageMask));
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool whole;
    };
    const Case cases[] = {
        {"ascii", masked({'a', 'b'}), true},
        {"ends in Unicode mode", masked({0x0F, 0x65, 0xE5, 0x67, 0x2C}), true},
        {"cut inside a Unicode-mode unit", masked({0x0F, 0x65, 0xE5, 0x67}), false},
        {"quote without its unit", masked({'a', 0x0E, 0x00}), false},
        {"quote without its unit after whole ones", masked({'a', 'b', 'c', 0x0E, 0x00}), false},
        {"window definition without offset", masked({'a', 0x18}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(root.Put(Key({c.name}), c.bytes.data(), uint32_t(c.bytes.size())));
        HBUnicodeIStream in(root, Key({c.name}));
        EXPECT_EQ(in.CheckStream(), c.whole);
    }
    HBUnicodeIStream missing(root, Key({"none"}));
    EXPECT_TRUE(missing.fail());
    EXPECT_EQ(missing.SizeOf(), 0u);
    EXPECT_FALSE(missing.CheckStream());
}

TEST_F(HBUnicodeIStreamTest, ADamagedTextFails) {
    HBPosition root(mFile.get(), KNull);
    const std::u16string text = Multilingual(40);
    ASSERT_TRUE(root.Put(Key({"t"}), ToUnistring(text)));
    {
        HBPosition node;
        ASSERT_TRUE(node.GetAnchor(root, Key({"t"})));
        ASSERT_TRUE(node.Delete(HBSerialKey<11>(2)));
    }
    HBUnicodeIStream in(root, Key({"t"}));
    const std::u16string read = ReadUnits(in);
    EXPECT_LT(read.size(), text.size());
    EXPECT_EQ(in.GetError(), 805);
    in.clear();
    EXPECT_FALSE(in.CheckStream());
}


TEST_F(HBUnicodeIStreamTest, TextsReadIntoATextBufferAsTheyWereStored) {
    HBPosition root(mFile.get(), KNull);
    struct Case {
        const char* name;
        std::u16string text;
        int found;  // a text kept in the big form (its count of units beside it, or chunks): 2
    };
    const Case cases[] = {
        {"empty", u"", HBPosition::kValue},
        {"one chunk, bytes and units alike", Utf16("plain text"), HBPosition::kValue},
        {"one chunk, fewer units than bytes", Utf16("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"),
         HBPosition::kNode},
        {"several chunks", Multilingual(40), HBPosition::kNode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(root.Put(Key({"t"}), ToUnistring(c.text)));
        TextBuffer buffer;
        ASSERT_EQ(root.Get(Key({"t"}), buffer), c.found);
        const unsigned short* units = buffer.GetPointer(0, buffer.GetLength());
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units), buffer.GetLength()), c.text);
        unistring again;
        ASSERT_EQ(root.Get(Key({"t"}), again), c.found);
        EXPECT_EQ(again, ToUnistring(c.text));
    }
    // A missing key leaves the text alone; bytes that are no compressed text empty it.
    TextBuffer buffer;
    const std::u16string kept = u"kept";
    ASSERT_EQ(buffer.Append(reinterpret_cast<const unsigned short*>(kept.data()), kept.size()), 0);
    EXPECT_EQ(root.Get(Key({"missing"}), buffer), HBPosition::kNoEntry);
    EXPECT_EQ(buffer.GetLength(), kept.size());
    const std::string bad(1, static_cast<char>(0x0E ^ kSCSUStorageMask));  // a tag with its argument missing
    ASSERT_TRUE(Put(root, Key({"bad"}), bad));
    EXPECT_EQ(root.Get(Key({"bad"}), buffer), HBPosition::kNoEntry);
    EXPECT_EQ(buffer.GetLength(), 0u);
    ExpectSoundTree();
}

}  // namespace
}  // namespace Quarn::StreamTest
