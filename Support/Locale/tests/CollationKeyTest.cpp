#include "Support/Locale/CollationKey.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Support/Text/TextBuffer.h"
#include "Support/Text/UnicodeTables.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<unsigned char>;

struct Key {
    Bytes bytes;
    bool complete;
};

Key MakeKey(int type, const std::u16string& text, int capacity = 255, bool primaryOnly = false, int levels = 0) {
    unsigned char buffer[255];
    unsigned char length = static_cast<unsigned char>(capacity);
    const bool complete = BuildCollationKey(type, buffer, length, reinterpret_cast<const unsigned short*>(text.data()),
                                            text.size(), primaryOnly, levels);
    EXPECT_LE(length, capacity);
    return {Bytes(buffer, buffer + length), complete};
}

int Compare(int type, const std::u16string& a, const std::u16string& b) {
    return CompareByCollationKey(type, reinterpret_cast<const unsigned short*>(a.data()), a.size(),
                                 reinterpret_cast<const unsigned short*>(b.data()), b.size());
}

const Unicode::CollationElement& W(unsigned short ch) { return Unicode::gBaseCollationTable[ch >> 8][ch & 0xFF]; }

Bytes P(unsigned short ch) { return {static_cast<unsigned char>(W(ch).mPrimary >> 8), static_cast<unsigned char>(W(ch).mPrimary)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Hex(const std::u16string& s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        snprintf(buf, sizeof buf, "%04X ", unsigned(c));
        out += buf;
    }
    return out;
}

constexpr int kEnglish = 21;

}  // namespace

TEST(CollationKey, ExactKeys) {
    const unsigned char accent = static_cast<unsigned char>(W(0x0301).mSecondary - 31);
    struct Case { const char* name; std::u16string text; int capacity; Bytes key; bool complete; };
    const Case cases[] = {
        {"empty", u"", 255, {0, 0, 0}, true},
        {"lower-case letter", u"a", 255, Cat({P('a'), {0, 0, 0}}), true},
        {"upper-case letter keeps its tertiary", u"A", 255, Cat({P('a'), {0, 0, 0, 7}}), true},
        {"letter and accent", u"a\u0301", 255, Cat({P('a'), {0, 0, 1, accent, 0}}), true},
        {"precomposed letter decomposes", u"\u00E1", 255, Cat({P('a'), {0, 0, 1, accent, 0}}), true},
        {"ideograph weighs by code point", u"\u4E00", 255, {0x4E, 0x00, 0, 0, 0}, true},
        {"Hangul syllable weighs by code point", u"\uAC00", 255, {0xAC, 0x00, 0, 0, 0}, true},
        {"unweighted character", u"\uE000", 255, {0xFF, 0xE0, 0xE0, 0x00, 0, 0, 0}, true},
        {"character above U+FFFF", u"\U0001F600", 255, {0xFF, 0xE1, 0xF6, 0x00, 0, 0, 0}, true},
        {"U+FFFE gives nothing", u"\uFFFE", 255, {0, 0, 0}, true},
        {"U+FFFF gives nothing", u"\uFFFF", 255, {0, 0, 0}, true},
        {"lone high surrogate", std::u16string(1, char16_t(0xD800)), 255, {0, 0, 0}, true},
        {"lone low surrogate", std::u16string(1, char16_t(0xDC00)) + u"a", 255, Cat({P('a'), {0, 0, 0}}), true},
        {"capacity 4 holds two primaries", u"abc", 4, Cat({P('a'), P('b')}), false},
        {"capacity 5 holds two primaries", u"abc", 5, Cat({P('a'), P('b')}), false},
        {"capacity 5 keeps one separator", u"ab", 5, Cat({P('a'), P('b'), {0}}), false},
        {"key ending at the capacity is incomplete", u"a", 5, Cat({P('a'), {0, 0, 0}}), false},
        {"one more byte makes it complete", u"a", 6, Cat({P('a'), {0, 0, 0}}), true},
        {"empty buffer", u"a", 0, {}, false},
    };
    for (const Case& c : cases) {
        const Key k = MakeKey(kEnglish, c.text, c.capacity);
        EXPECT_EQ(k.bytes, c.key) << c.name;
        EXPECT_EQ(k.complete, c.complete) << c.name;
    }
    EXPECT_EQ(MakeKey(kEnglish, u"", 255, true).bytes, Bytes{});
    EXPECT_EQ(MakeKey(kEnglish, u"Ab", 255, true).bytes, Cat({P('a'), P('b')}));
}

TEST(CollationKey, SharpSExpandsAsTheEraGivesIt) {
    EXPECT_EQ(W('s').mPrimary, 2141);
    EXPECT_EQ(W(0x3042).mPrimary, 4006);
    EXPECT_EQ(MakeKey(kEnglish, u"\u00DF").bytes, Cat({P('s'), P('s'), {0, 0, 221, 1, 0, 3, 3}}));
}

TEST(CollationKey, TailoredLettersFitBetweenBaseLetters) {
    // Tailorings sort letters at a letter's primary plus or minus up to 4.
    for (unsigned short c = 'b'; c <= 'z'; ++c) {
        const unsigned short p = W(c).mPrimary;
        for (unsigned x = 0; x <= 0xFFFF; ++x) {
            const unsigned short q = W(static_cast<unsigned short>(x)).mPrimary;
            if (q != 0xFFFF && q != p) {
                ASSERT_FALSE(q + 4 >= p && q <= p + 4) << std::hex << c << " " << x;
            }
        }
    }
}

TEST(CollationKey, LongKeysAndExtraLevelsKeepTheLowerLevels) {
    // A further level of plain zeros adds only its separator, past 128 elements too.
    std::u16string accented;
    for (int i = 0; i < 70; ++i) accented += u"e\u0301";
    accented += u"Zz";
    for (const std::u16string& text : {std::u16string(u"Mueller"), std::u16string(150, u'a') + u"\u00E9",
                                       accented, std::u16string(300, u'x')}) {
        const Key inline3 = MakeKey(kEnglish, text, 255, false, 3);
        const Key heap4 = MakeKey(kEnglish, text, 255, false, 4);
        Bytes expected = inline3.bytes;
        if (inline3.complete) expected.push_back(0);
        EXPECT_EQ(Bytes(heap4.bytes.begin(), heap4.bytes.begin() + expected.size()), expected);
    }
    // Past 128 elements the inline weights move into the heap block intact.
    const Key k = MakeKey(kEnglish, accented);
    const unsigned char accent = static_cast<unsigned char>(W(0x0301).mSecondary - 31);
    ASSERT_GT(k.bytes.size(), 144u + 2u + 100u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(k.bytes[146 + 2 * i], 1) << i;
        EXPECT_EQ(k.bytes[147 + 2 * i], accent) << i;
    }
    EXPECT_FALSE(k.complete);
}

TEST(CollationKey, KeyThatLostAWeightIsNotComplete) {
    // Ideographs have no accent weights, yet each counts against the room of the accent
    // level, so at capacity 14 the accent of é is never reached. The bytes stay as they
    // are, but such a key must not pass for the key of 一一一e.
    const std::u16string accented = u"\u4E00\u4E00\u4E00e\u0301";
    const Key cut = MakeKey(kEnglish, accented, 14);
    EXPECT_EQ(cut.bytes, MakeKey(kEnglish, u"\u4E00\u4E00\u4E00e", 14).bytes);
    EXPECT_EQ(cut.bytes.size(), 11u);
    EXPECT_FALSE(cut.complete);
    EXPECT_TRUE(MakeKey(kEnglish, u"\u4E00\u4E00\u4E00e", 14).complete);
    // With room for every entry the key is whole.
    const Key whole = MakeKey(kEnglish, accented, 15);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.bytes, MakeKey(kEnglish, accented).bytes);
}

TEST(CollationKey, ReaderSourceMatchesArraySource) {
    const std::u16string text = u"x\u00C5ngstr\u00F6m chata";
    auto reader = [](const void* context, unsigned long index) -> unsigned short {
        return static_cast<const std::u16string*>(context)->at(index);
    };
    unsigned char key[255];
    unsigned char length = 255;
    EXPECT_TRUE(BuildCollationKey(18, key, length, reader, &text, 1, text.size(), false, 0));
    EXPECT_EQ(Bytes(key, key + length), MakeKey(18, text.substr(1)).bytes);
}

TEST(CollationKey, TextBufferRangeIsClippedToTheText) {
    const std::u16string text = u"Gr\u00FC\u00DFe chata";
    TextBuffer buffer;
    ASSERT_TRUE(buffer.Append(reinterpret_cast<const unsigned short*>(text.data()), text.size()).Code() == 0);
    unsigned char key[255];
    unsigned char length = 255;
    EXPECT_TRUE(BuildCollationKey(18, key, length, buffer, 6, 1000, false, 0));
    EXPECT_EQ(Bytes(key, key + length), MakeKey(18, u"chata").bytes);
    length = 255;
    EXPECT_TRUE(BuildCollationKey(18, key, length, buffer, 2, 3, true, 0));
    EXPECT_EQ(Bytes(key, key + length), MakeKey(18, u"\u00FC\u00DFe", 255, true).bytes);
    length = 255;
    EXPECT_TRUE(BuildCollationKey(18, key, length, buffer, 50, 3, false, 0));
    EXPECT_EQ(Bytes(key, key + length), (Bytes{0, 0, 0}));
}

namespace {

// A buffer holding text with its edit gap at gapAt: the rest appended, then the text before
// the gap inserted at the front.
void FillWithGap(TextBuffer& buffer, const std::u16string& text, size_t gapAt) {
    const auto units = [](const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.data()); };
    const std::u16string tail = text.substr(gapAt), head = text.substr(0, gapAt);
    ASSERT_EQ(0, buffer.Append(units(tail), tail.size()).Code());
    ASSERT_EQ(0, buffer.Insert(units(head), head.size(), 0).Code());
}

std::u16string Contents(const TextBuffer& buffer) {
    unistring out;
    buffer.Get(out, 0, buffer.GetLength());
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), out.size());
}

}  // namespace

// The key of a range of a text buffer, on either side of the buffer's edit gap or across
// it, is the key of the same units as an array, in many languages, at every level choice
// and at short capacities; the buffer holds the same text after.
TEST(CollationKey, TextBufferRangesGiveTheKeysOfTheirUnits) {
    const unsigned seed = 1623;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::u16string alphabet =
        u"aAbBcCeE\u00E9\u0301 -.\u00AD\u200B09\u30AB\u304B\u00DF\u00C5\u4E00\uAC00\U0001F600chllxz";
    const int types[] = {kEnglish, 2, 3, 4, 18, 24, 31, 39};
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        const size_t length = random() % 40;
        for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        TextBuffer buffer;
        FillWithGap(buffer, text, length ? random() % (length + 1) : 0);
        ASSERT_EQ(Contents(buffer), text);
        for (int range = 0; range < 6; ++range) {
            const unsigned long start = random() % (length + 3), count = random() % (length + 4);
            const size_t from = std::min<size_t>(start, length);
            const std::u16string units = text.substr(from, std::min<size_t>(count, length - from));
            for (const int type : types)
                for (const bool primaryOnly : {false, true})
                    for (const int levels : {0, 2})
                        for (const int capacity : {255, 9}) {
                            SCOPED_TRACE(Hex(text) + "from " + std::to_string(start) + " count " +
                                         std::to_string(count) + " type " + std::to_string(type));
                            unsigned char key[255];
                            unsigned char keyLength = static_cast<unsigned char>(capacity);
                            const bool complete = BuildCollationKey(type, key, keyLength, buffer, start, count,
                                                                    primaryOnly, levels);
                            unsigned char expected[255];
                            unsigned char expectedLength = static_cast<unsigned char>(capacity);
                            const bool expectedComplete = BuildCollationKey(
                                type, expected, expectedLength, reinterpret_cast<const unsigned short*>(units.data()),
                                units.size(), primaryOnly, levels);
                            ASSERT_EQ(Bytes(key, key + keyLength), Bytes(expected, expected + expectedLength));
                            ASSERT_EQ(complete, expectedComplete);
                        }
        }
        ASSERT_EQ(Contents(buffer), text);
    }
}

// Two threads keying ranges of one buffer side by side, the ranges on either side of its
// gap and across it, each get the keys the buffer gives alone, and leave it as it was.
TEST(CollationKey, TwoThreadsKeyOneBufferSideBySide) {
    const std::u16string text = u"Gr\u00FC\u00DFe chata \u00C5ngstr\u00F6m coop x\u00ADy";
    TextBuffer buffer;
    FillWithGap(buffer, text, 9);
    struct Range {
        unsigned long start, count;
    };
    const Range ranges[] = {{0, 5}, {2, 12}, {10, 8}, {0, 1000}, {20, 3}};
    std::vector<Bytes> expected;
    for (const Range& r : ranges) {
        unsigned char key[255];
        unsigned char length = 255;
        BuildCollationKey(kEnglish, key, length, buffer, r.start, r.count, false, 0);
        expected.emplace_back(key, key + length);
    }
    const TextBuffer& shared = buffer;
    auto work = [&](int offset, int& mismatches) {
        for (int n = 0; n < 2000; ++n) {
            const size_t i = size_t(n + offset) % (sizeof ranges / sizeof *ranges);
            unsigned char key[255];
            unsigned char length = 255;
            BuildCollationKey(kEnglish, key, length, shared, ranges[i].start, ranges[i].count, false, 0);
            if (Bytes(key, key + length) != expected[i]) ++mismatches;
        }
    };
    int first = 0, second = 0;
    std::thread other(work, 1, std::ref(second));
    work(0, first);
    other.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(Contents(buffer), text);
}

TEST(CollationKey, CompareOrdersByKey) {
    EXPECT_LT(Compare(kEnglish, u"abc", u"abcd"), 0);
    EXPECT_GT(Compare(kEnglish, u"abcd", u"abc"), 0);
    EXPECT_LT(Compare(kEnglish, u"abc", u"Abc"), 0);
    EXPECT_LT(Compare(kEnglish, u"Abc", u"abd"), 0);
    EXPECT_EQ(Compare(kEnglish, u"\u00E9", u"e\u0301"), 0);
}

TEST(CollationKey, LevelChoiceByLanguage) {
    struct Case { int type; bool primaryOnly; int count, mask, reversal; };
    const Case cases[] = {{21, true, 0, 1, 0},  {21, false, 0, 3, 0}, {21, false, 4, 15, 0}, {4, false, 0, 7, 0},
                          {4, true, 0, 1, 0},   {24, false, 0, 3, 2}, {24, true, 2, 3, 2},   {31, false, 0, 63, 0},
                          {31, true, 0, 1, 0},  {3, true, 0, 3, 0},   {45, true, 0, 3, 0},   {46, true, 0, 3, 0},
                          {2, false, 0, 0, 0},  {2, false, 3, 0, 0},  {99, true, 0, 3, 0},   {21, false, 40, -1, 0}};
    for (const Case& c : cases) {
        int mask = 0, reversal = 0;
        CollationLevels(c.type, c.primaryOnly, c.count, mask, reversal);
        EXPECT_EQ(mask, c.mask) << c.type;
        EXPECT_EQ(reversal, c.reversal) << c.type;
    }
}

TEST(CollationKey, FrenchOrdersAccentsFromTheEnd) {
    const std::u16string words[] = {u"cote", u"c\u00F4te", u"cot\u00E9", u"c\u00F4t\u00E9"};
    EXPECT_LT(Compare(24, words[0], words[1]), 0);
    EXPECT_LT(Compare(24, words[1], words[2]), 0);
    EXPECT_LT(Compare(24, words[2], words[3]), 0);
    EXPECT_LT(Compare(kEnglish, words[2], words[1]), 0);
}

TEST(CollationKey, UnicodeRawOrdersByCodeUnit) {
    EXPECT_EQ(MakeKey(2, u"Ba").bytes, (Bytes{0x00, 0x42, 0x00, 0x61}));
    EXPECT_LT(Compare(2, u"Z", u"a"), 0);
}

TEST(CollationTailoring, LanguagesOrderTheirLetters) {
    struct Case { int type; std::u16string before, after; };
    const Case cases[] = {
        {18, u"hrad", u"chata"},            // Czech ch follows h
        {18, u"cz", u"\u010Das"},           // č follows c
        {18, u"chata", u"ida"},
        {18, u"cHata", u"chata"},           // cH is not the letter ch
        {37, u"az", u"\u00E4"},             // Slovak ä
        {38, u"sz", u"\u0161"},             // Slovenian š
        {17, u"cz", u"\u010D"}, {17, u"\u010Dz", u"\u0107"}, {17, u"nz", u"nja"},
        {39, u"nz", u"\u00F1a"}, {39, u"\u00F1z", u"oa"},   // Spanish ñ
        {40, u"cz", u"cha"}, {40, u"lz", u"lla"},           // traditional ch and ll
        {39, u"cha", u"cz"},
        {25, u"M\u00FCller", u"Mueller"}, {25, u"Mueller", u"Muller"},   // German ä as ae
        {26, u"Mueller", u"M\u00FCller"},                                // dictionary order
        {41, u"z", u"\u00E5"}, {41, u"\u00E5", u"\u00E4"}, {41, u"\u00E4", u"\u00F6"},   // Swedish
        {42, u"z", u"\u00E5"}, {22, u"\u00E5", u"\u00E4"},
        {41, u"wa", u"vb"}, {22, u"wa", u"vb"}, {42, u"vb", u"wa"}, {23, u"vb", u"wa"},
        {19, u"Zebra", u"aalborg"}, {19, u"Aalborg", u"Zebra"}, {19, u"Aab", u"Abe"}, {19, u"z", u"\u00E6"},        // Danish
        {19, u"\u00E6", u"\u00E4"}, {19, u"\u00E4", u"\u00F8"}, {19, u"\u00F8", u"\u00F6"}, {19, u"\u00F6", u"\u00E5"},
        {32, u"z", u"\u00F8"},
        {28, u"dz", u"dzs"}, {28, u"dzz", u"dzs"}, {28, u"d", u"dz"}, {28, u"Csz", u"CSa"}, {28, u"cza", u"csa"},
        {28, u"oz", u"\u00F6"},
        {43, u"hz", u"Ia"}, {43, u"Ia", u"ia"}, {43, u"\u0131z", u"i"}, {43, u"hz", u"\u0131"},
        {33, u"az", u"\u0105"}, {33, u"z", u"\u017A"}, {33, u"\u017A", u"\u017C"},        // Polish
        {35, u"az", u"\u0103"},                                                             // Romanian
        {29, u"az", u"\u00E1"}, {29, u"\u00FE", u"\u00E6"}, {29, u"\u00E6", u"\u00F6"},    // Icelandic
        {44, u"\u044F", u"\u044C"},                                                         // Ukrainian
        {16, u"lla", u"l\u00B7la"}, {16, u"l\u00B7la", u"llb"},                                                          // Catalan
        {50, u"s", u"\u0161"}, {50, u"\u0161", u"z"}, {50, u"z", u"\u017E"}, {50, u"\u017E", u"t"},   // Estonian
        {50, u"w", u"\u00F5"}, {50, u"\u00F5", u"\u00E4"}, {50, u"\u00FC", u"x"},
        {51, u"i", u"y"}, {51, u"y", u"j"}, {51, u"c", u"\u010D"}, {51, u"\u010D", u"d"},   // Lithuanian
        {52, u"g", u"\u0123"}, {52, u"\u0123", u"h"},                                       // Latvian
        {56, u"az", u"\u0103"}, {56, u"\u0103z", u"\u00E2"}, {56, u"\u00E2z", u"b"},        // Vietnamese
        {56, u"a\u0300", u"a\u0309"}, {56, u"a\u0303", u"a\u0301"},
        {56, u"dz", u"\u0111"}, {56, u"\u0111z", u"e"}, {56, u"Dz", u"\u0110"}, {56, u"\u0110z", u"E"},
        {56, u"d\u0301z", u"\u0111a"}, {56, u"\u0111\u00F4", u"\u0110\u01A1"},
        {58, u"\u03B2", u"b"}, {58, u"b", u"\u03B3"},                                       // Greek with Latin
        {45, u"\u4E09", u"\u4E00"}, {46, u"\u4E00", u"\u4E09"}, {46, u"\u4E01", u"\u4E09"}, // Chinese
        {31, u"\u304B", u"\u304C"}, {31, u"\u304C", u"\u304D"}, {31, u"\u3042", u"\u30A2"}, // Japanese
        {54, u"\u064E", u"\u0650"}, {54, u"\u0627", u"\u0622"},                          // Persian
        {49, u"\u062A", u"\u0629"}, {49, u"\u0629", u"\u062B"},                          // Arabic
        {4, u"_", u"\u00B4"}, {4, u"az", u"B"},                                             // Catalog
        {31, u"\u3042", u"\u3041"}, {31, u"\u30F3", u"\u4E9C"}, {31, u"\u4E9C", u"\u5516"},
    };
    for (const Case& c : cases) {
        EXPECT_LT(Compare(c.type, c.before, c.after), 0) << c.type << " " << Hex(c.before) << " " << Hex(c.after);
        EXPECT_GT(Compare(c.type, c.after, c.before), 0) << c.type << " " << Hex(c.before) << " " << Hex(c.after);
    }
}

TEST(CollationTailoring, CatalogIgnoresCaseAndWidth) {
    EXPECT_EQ(Compare(4, u"abc", u"ABC"), 0);
    EXPECT_EQ(Compare(4, u"abc", u"\uFF21\uFF42c"), 0);
    EXPECT_NE(Compare(kEnglish, u"abc", u"ABC"), 0);
}

// The ideograph codes are stored inside keys, so they must not move. (tools/collationgen
// says where the reading codes of 一 and 丁 differ from those of earlier keys.)
TEST(CollationTailoring, ChineseCodesOfTheFirstIdeographs) {
    const struct {
        int type;
        char16_t ch;
        unsigned code;
    } cases[] = {
        {46, u'\u4E00', 1},     {46, u'\u4E01', 11},    {46, u'\u4E09', 57},
        {45, u'\u4E00', 17866}, {45, u'\u4E01', 3064},  {45, u'\u4E09', 13160},
    };
    for (const auto& c : cases) {
        const Bytes expected{static_cast<unsigned char>(0x20), static_cast<unsigned char>(c.code >> 12),
                             static_cast<unsigned char>(0x30 + ((c.code >> 8) & 0xF)),
                             static_cast<unsigned char>(c.code & 0xFF), 0, 0, 0};
        EXPECT_EQ(MakeKey(c.type, std::u16string(1, c.ch)).bytes, expected) << c.type << " " << unsigned(c.ch);
    }
}

TEST(CollationTailoring, VietnameseBarredDSortsBetweenDAndE) {
    // đ has no decomposition: it is weighed whole, as d with the second variant weight.
    const unsigned short pd = Unicode::gBaseCollationTable[0][u'd'].mPrimary;
    const Bytes d{static_cast<unsigned char>(pd >> 8), static_cast<unsigned char>(pd), 0, 1, 0, 0, 0};
    Bytes barred = d;
    barred[3] = 2;
    EXPECT_EQ(MakeKey(56, u"d").bytes, d);
    EXPECT_EQ(MakeKey(56, u"\u0111").bytes, barred);
    EXPECT_EQ(MakeKey(56, u"\u0111").bytes, MakeKey(56, u"d\u0335").bytes);
    EXPECT_EQ(MakeKey(56, u"\u0110", 255, true).bytes, MakeKey(56, u"\u0111", 255, true).bytes);
    // Elsewhere đ keeps the table's weights of d.
    EXPECT_EQ(MakeKey(kEnglish, u"\u0111", 255, true).bytes, MakeKey(kEnglish, u"d", 255, true).bytes);
}

TEST(CollationTailoring, ChinesePrimaryOnlyKeysFallBackToCodePoints) {
    for (int type : {45, 46}) {
        EXPECT_EQ(MakeKey(type, u"\u4E09", 255, true).bytes, (Bytes{0x4E, 0x09, 0, 0, 0}));
        EXPECT_EQ(MakeKey(type, u"\u4E00", 255, false, 1).bytes.size(), 4u) << type;
    }
}

TEST(CollationTailoring, ThaiPunctuationWeighsOnTheThirdLevel) {
    const Bytes plain = MakeKey(57, u"ab", 255, true).bytes;
    EXPECT_EQ(MakeKey(57, u"a...b", 255, true).bytes, plain);
    EXPECT_EQ(MakeKey(57, u"a.b", 255, true).bytes, plain);
    EXPECT_NE(MakeKey(57, u"a..b", 255, true).bytes, plain);
    EXPECT_NE(MakeKey(57, u"a...b").bytes, MakeKey(57, u"a.b").bytes);
    // ฤ standing alone carries its tailored weights before its default ones.
    EXPECT_EQ(MakeKey(57, u"\u0E24", 255, true).bytes.size(), 6u);
    EXPECT_EQ(MakeKey(57, u"\u0E24\u0E45", 255, true).bytes.size(), 4u);
}

TEST(CollationTailoring, JapaneseMarksRepeatWhatPrecedes) {
    // A level count of 2 keeps the levels 1 to 3 (the mask's lowest bit is level 2).
    // かー sorts as かぁ on the first three levels and apart on the fourth.
    EXPECT_EQ(MakeKey(31, u"\u304B\u30FC", 255, false, 2).bytes, MakeKey(31, u"\u304B\u3041", 255, false, 2).bytes);
    EXPECT_NE(MakeKey(31, u"\u304B\u30FC").bytes, MakeKey(31, u"\u304B\u3041").bytes);
    // After a voiced kana the mark repeats the base of the syllable.
    EXPECT_EQ(MakeKey(31, u"\u304C\u30FC", 255, false, 2).bytes, MakeKey(31, u"\u304C\u3041", 255, false, 2).bytes);
    // 漢々 sorts as 漢漢 on the first level.
    EXPECT_EQ(MakeKey(31, u"\u6F22\u3005", 255, false, 1).bytes, MakeKey(31, u"\u6F22\u6F22", 255, false, 1).bytes);
    // がゝ repeats the voiced syllable; what follows the ゝ is swallowed.
    EXPECT_EQ(MakeKey(31, u"\u304C\u309D", 255, false, 2).bytes, MakeKey(31, u"\u304C\u304C", 255, false, 2).bytes);
    EXPECT_EQ(MakeKey(31, u"\u304C\u309Dx", 255, false, 2).bytes, MakeKey(31, u"\u304C\u309D", 255, false, 2).bytes);
    // ゞ after a plain kana repeats it voiced.
    EXPECT_EQ(MakeKey(31, u"\u304B\u309E", 255, false, 2).bytes, MakeKey(31, u"\u304B\u304C", 255, false, 2).bytes);
    // Half-width prolonged mark.
    EXPECT_EQ(MakeKey(31, u"\uFF76\uFF70", 255, false, 2).bytes, MakeKey(31, u"\uFF76\uFF67", 255, false, 2).bytes);
    // Katakana follow hiragana only on the fifth level; half width on the sixth.
    EXPECT_EQ(MakeKey(31, u"\u30AB", 255, false, 3).bytes, MakeKey(31, u"\u304B", 255, false, 3).bytes);
    EXPECT_LT(Compare(31, u"\u304B", u"\u30AB"), 0);
    EXPECT_LT(Compare(31, u"\uFF76", u"\u30AB"), 0);
}

TEST(CollationTailoring, JapaneseRelaxedCharactersAndProlongation) {
    struct Case { unsigned short in, out; };
    const Case relaxed[] = {{0x30AB, 0x304B}, {0x30AC, 0x304B}, {0xFF76, 0x304B}, {0x30A2, 0x3041}, {0x3042, 0x3041},
                            {0x30C4, 0x3063}, {0x30D1, 0x306F}, {0x30F4, 0x3075}, {0x30F2, 0x3049}, {0x30F5, 0x304B},
                            {0x30F7, 0x306F}, {0x30FE, 0x309D}, {0xFF70, 0x30FC}, {0xFF61, 0x3002}, {0xFF9E, 0x309B},
                            {0xFF60, 0x3000}, {0x3099, 0x3099}, {'A', 'A'}, {0x304B, 0x304B}};
    for (const Case& c : relaxed) EXPECT_EQ(RelaxedCollationCharacter(31, c.in), c.out) << std::hex << c.in;
    EXPECT_EQ(RelaxedCollationCharacter(21, 0x30AB), 0x30AB);

    struct Prolong { unsigned short ch; bool small; bool ok; unsigned short vowel; };
    const Prolong cases[] = {{0x304B, false, true, 0x3042}, {0x304B, true, true, 0x3041}, {0x3063, false, true, 0x3046},
                             {0x3092, true, true, 0x3049},  {0x3093, true, true, 0x3093}, {0x30AD, false, true, 0x30A4},
                             {0x30F3, false, true, 0x30F3}, {0x30F4, true, true, 0x30A5}, {0x30FA, false, true, 0x30AA},
                             {0x30FC, false, false, 0},     {0x30F5, false, false, 0},   {0x3095, false, false, 0},
                             {'a', false, false, 0}};
    for (const Prolong& c : cases) {
        unsigned short vowel = 0;
        EXPECT_EQ(CanProlongCharacter(31, c.ch, vowel, c.small), c.ok) << std::hex << c.ch;
        if (c.ok) {
            EXPECT_EQ(vowel, c.vowel) << std::hex << c.ch;
        }
    }
}

TEST(CollationTailoring, PrimaryOnlyKeyOfAPrefixIsAPrefix) {
    const int types[] = {3, 16, 17, 18, 21, 28, 31, 40, 44, 45, 46};
    const std::u16string words[] = {u"chata", u"llama", u"csak", u"dzsungel", u"njega", u"l\u00B7lull",
                                    u"\u044C\u044F", u"Mueller", u"\u304B\u30FC\u3068", u"\u4E00\u4E09"};
    for (int type : types)
        for (const std::u16string& word : words) {
            const Bytes whole = MakeKey(type, word, 255, true).bytes;
            for (size_t n = 0; n < word.size(); ++n) {
                const Bytes part = MakeKey(type, word.substr(0, n), 255, true).bytes;
                if (type == 3 || type == 45 || type == 46) continue;  // keys of two levels
                ASSERT_LE(part.size(), whole.size()) << type;
                EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << type << " " << n;
            }
        }
}

// Where the languages' rules agree with ICU's, word lists sort alike. (German umlauts sort
// before their spelled-out forms on the second level here, after them in ICU's phone book.)
TEST(CollationTailoring, WordOrdersAgreeWithIcu) {
    struct Case { int type; const char* icuLocale; std::vector<std::u16string> words; };
    const Case cases[] = {
        {kEnglish, "en", {u"apple", u"Apple", u"apples", u"banana", u"band", u"bandana", u"Zulu", u"zebra",
                          u"\u00E9clair", u"eclair", u"ecliptic", u"resume", u"r\u00E9sum\u00E9", u"Resume"}},
        {18, "cs", {u"cena", u"\u010Das", u"chata", u"hrad", u"ihned", u"cukr", u"\u010Cech", u"cibule",
                    u"\u0159eka", u"rada", u"sova", u"\u0161ance", u"zima", u"\u017Eena", u"Chrudim"}},
        {42, "sv", {u"apa", u"\u00E4ra", u"\u00E5ka", u"\u00F6ga", u"zebra", u"yxa", u"vinter", u"wagon",
                    u"\u00F6vrigt", u"\u00F6dla", u"\u00C5sa", u"Zorro"}},
        {39, "es", {u"nube", u"\u00F1and\u00FA", u"oso", u"nana", u"llama", u"luz", u"chico", u"cuna", u"dedo",
                    u"\u00D1u", u"Nu"}},
        {56, "vi", {u"dao", u"dz", u"\u0111a", u"\u0111\u00F4ng", u"\u0111z", u"e", u"\u00EAm", u"an", u"\u0103n",
                    u"\u00E2n", u"b\u00F2", u"d\u1EA7u", u"\u0111\u1EA7u", u"\u0111o"}},
        {25, "de@collation=phonebook", {u"M\u00FCller", u"Muller", u"Mull", u"M\u00FClheim", u"Mukden", u"Mutter",
                                        u"\u00C4rger", u"Abend", u"Azur", u"\u00D6l"}},
    };
    for (const Case& c : cases) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(c.icuLocale), status));
        ASSERT_TRUE(U_SUCCESS(status)) << c.icuLocale;
        std::vector<std::u16string> ours = c.words, theirs = c.words;
        std::stable_sort(ours.begin(), ours.end(),
                         [&](const std::u16string& a, const std::u16string& b) { return Compare(c.type, a, b) < 0; });
        std::stable_sort(theirs.begin(), theirs.end(), [&](const std::u16string& a, const std::u16string& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compare(icu::UnicodeString(a.data(), int32_t(a.size())),
                                     icu::UnicodeString(b.data(), int32_t(b.size())), s) == UCOL_LESS;
        });
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(Hex(ours[i]), Hex(theirs[i])) << c.icuLocale << " at " << i;
    }
}

namespace {

// Builds a key from an array (or through a reader) character by character or from the
// weight tables; the bytes past the key's length are kept too, as callers may copy them.
struct Built {
    Bytes bytes;
    unsigned char length;
    bool complete;
    bool operator==(const Built&) const = default;
};

Built BuildWith(bool byCharacter, bool reader, int type, const std::u16string& text, int capacity, bool primaryOnly,
                int levels) {
    KeyBuilder::sByCharacter = byCharacter;
    unsigned char buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), 0xA5);
    unsigned char length = static_cast<unsigned char>(capacity);
    bool complete;
    if (reader) {
        auto unitAt = [](const void* context, unsigned long index) -> unsigned short {
            return static_cast<const std::u16string*>(context)->at(index);
        };
        complete = BuildCollationKey(type, buffer, length, unitAt, &text, 0, text.size(), primaryOnly, levels);
    } else {
        complete = BuildCollationKey(type, buffer, length, reinterpret_cast<const unsigned short*>(text.data()),
                                     text.size(), primaryOnly, levels);
    }
    KeyBuilder::sByCharacter = false;
    return {Bytes(std::begin(buffer), std::end(buffer)), length, complete};
}

// Units of many kinds: letters with and without decompositions, combining marks, scripts
// of several languages, ligatures and other expansions, ideographs and syllables weighed
// by their code, unassigned units, noncharacters, surrogates alone and in pairs, and 0.
std::u16string RandomText(std::mt19937& rng) {
    static const char16_t kUnits[] = {
        u'a', u'Z', u' ', u'1', u'-', u'\'', u'.', 0x00E4, 0x00C9, 0x00DF, 0x00C5, 0x0308, 0x0301, 0x0327, 0x0149,
        0x01F0, 0x0390, 0x1E9B, 0x1EA0, 0x1EF9, 0x0110, 0x0111, 0x0130, 0x0131, 0x0391, 0x03B1, 0x03C2, 0x0410,
        0x044F, 0x0451, 0x05D0, 0x0627, 0x0644, 0x0905, 0x093F, 0x0E01, 0x0E40, 0x0E48, 0x1100, 0x1161, 0x11A8,
        0xAC00, 0xD7A3, 0x4E00, 0x4E8C, 0x9FA5, 0x3042, 0x3099, 0x30AB, 0x30FC, 0xFF76, 0xFF9E, 0xFB01, 0xFDFA,
        0x2126, 0x212B, 0x2460, 0x00BD, 0x0378, 0xE000, 0x200B, 0xFFFE, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0};
    std::u16string text;
    for (size_t n = rng() % 40; n > 0; --n) {
        switch (rng() % 5) {
        case 0: text += static_cast<char16_t>(rng() % 0x10000); break;
        case 1: text += static_cast<char16_t>(0xC0 + rng() % 0x250); break;
        case 2: text += static_cast<char16_t>(u'a' + rng() % 26); break;
        case 3: text += {static_cast<char16_t>(0xD800 + rng() % 0x400), static_cast<char16_t>(0xDC00 + rng() % 0x400)};
            break;
        default: text += kUnits[rng() % (sizeof kUnits / sizeof kUnits[0])]; break;
        }
    }
    return text;
}

}  // namespace

// Keys built from the weight tables are the keys built character by character, byte for
// byte past their length as well, in every language (with rules of its own or not), at
// every capacity and choice of levels, from an array or a reader.
TEST(CollationKey, TableKeysAreTheKeysBuiltCharacterByCharacter) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 20000; ++i) {
        const std::u16string text = RandomText(rng);
        const int type = rng() % 8 == 0 ? int(rng() % 200) - 20 : int(rng() % 70);
        const bool primaryOnly = rng() % 2 == 0;
        const int levels = rng() % 4 == 0 ? int(rng() % 8) : rng() % 20 == 0 ? 32 : 0;
        const int capacity = rng() % 3 == 0 ? int(rng() % 256) : 255;
        const bool reader = rng() % 4 == 0;
        const Built general = BuildWith(true, reader, type, text, capacity, primaryOnly, levels);
        const Built tables = BuildWith(false, reader, type, text, capacity, primaryOnly, levels);
        ASSERT_TRUE(tables == general) << "type " << type << " capacity " << capacity << " levels " << levels
                                       << (primaryOnly ? " primary only " : " ") << Hex(text);
    }
}

// Threads that build keys of units from every page of the tables at once, each page made
// as it is first needed, build the keys made character by character.
TEST(CollationKey, TableKeysBuiltOnSeveralThreadsAgree) {
    std::vector<std::u16string> texts;
    for (unsigned high = 0; high < 256; ++high) {
        std::u16string text;
        for (unsigned low = 1; low < 256; low += 37) text += static_cast<char16_t>(high << 8 | low);
        texts.push_back(text);
    }
    std::vector<Built> expected;
    for (const std::u16string& text : texts) expected.push_back(BuildWith(true, false, kEnglish, text, 255, false, 0));
    auto build = [&](bool backwards, std::vector<Built>& out) {
        out.resize(texts.size());
        for (size_t n = 0; n < texts.size(); ++n) {
            const size_t i = backwards ? texts.size() - 1 - n : n;
            unsigned char buffer[256];
            std::fill(std::begin(buffer), std::end(buffer), 0xA5);
            unsigned char length = 255;
            const bool complete = BuildCollationKey(kEnglish, buffer, length,
                                                    reinterpret_cast<const unsigned short*>(texts[i].data()),
                                                    texts[i].size(), false, 0);
            out[i] = {Bytes(std::begin(buffer), std::end(buffer)), length, complete};
        }
    };
    std::vector<Built> first, second;
    std::thread other([&] { build(true, second); });
    build(false, first);
    other.join();
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(first[i] == expected[i]) << Hex(texts[i]);
        EXPECT_TRUE(second[i] == expected[i]) << Hex(texts[i]);
    }
}

namespace {

// Texts mostly of units below 0x100 (those the matcher weighs), short and long, with a
// unit from anywhere now and then.
std::u16string RandomLatinText(std::mt19937& rng) {
    static const char16_t kUnits[] = {u'a', u'Z', u'w', u'0', u'9', u' ', u'-', u'.', 0x00, 0x01, 0x09, 0x0A,
                                      0x0D, 0x1F, 0x7F, 0xA0, 0xAD, 0xC5, 0xC6, 0xDF, 0xE4, 0xE9, 0xF8, 0xFF};
    std::u16string text;
    const size_t n = rng() % 8 == 0 ? rng() % 140 : rng() % 16;
    for (size_t i = 0; i < n; ++i) {
        switch (rng() % 8) {
        case 0: text += static_cast<char16_t>(rng() % 0x100); break;
        case 1: text += kUnits[rng() % (sizeof kUnits / sizeof kUnits[0])]; break;
        case 2: text += static_cast<char16_t>(u'A' + rng() % 26); break;
        case 3:
            if (rng() % 16 == 0) {
                text += static_cast<char16_t>(rng() % 0x10000);
                break;
            }
            [[fallthrough]];
        default: text += static_cast<char16_t>(u'a' + rng() % 26); break;
        }
    }
    return text;
}

// The matcher's answer for text against bytes; checked against the built key's where it
// tells one.
int Matches(const PrimaryKeyMatcher& matcher, const std::u16string& text, const Bytes& bytes) {
    return matcher.Match(reinterpret_cast<const unsigned short*>(text.data()), text.size(), bytes.data(),
                         bytes.size());
}

}  // namespace

// Wherever the matcher tells whether a text's primary-only key is some bytes, it tells what
// the built key says, in every language and at every capacity: for the text's own key,
// another text's, and its own changed by a byte or cut short.
TEST(CollationKey, PrimaryKeyMatcherTellsWhatTheBuiltKeyTells) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int told = 0;
    for (int i = 0; i < 40000; ++i) {
        const int type = rng() % 8 == 0 ? int(rng() % 200) - 20 : int(rng() % 70);
        const int capacity = rng() % 4 == 0 ? int(rng() % 300) - 20 : 218;
        const PrimaryKeyMatcher matcher(type, capacity);
        const std::u16string text = RandomLatinText(rng), other = RandomLatinText(rng);
        const int built = capacity < 0 ? 0 : std::min(capacity, 255);
        const Key own = MakeKey(type, text, built, true), theirs = MakeKey(type, other, built, true);
        Bytes changed = own.bytes, cut = own.bytes;
        if (!changed.empty()) changed[rng() % changed.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
        if (!cut.empty()) cut.resize(rng() % cut.size());
        const struct {
            const Bytes& bytes;
            const char* what;
        } cases[] = {{own.bytes, "own"}, {theirs.bytes, "other"}, {changed, "changed"}, {cut, "cut"}};
        for (const auto& c : cases) {
            const int answer = Matches(matcher, text, c.bytes);
            if (answer < 0) continue;
            ++told;
            // A told key is a whole one, with primaries.
            ASSERT_TRUE(own.complete && !own.bytes.empty()) << "type " << type << " " << Hex(text);
            ASSERT_EQ(answer, c.bytes == own.bytes ? 1 : 0)
                << c.what << " type " << type << " capacity " << capacity << " " << Hex(text) << " / " << Hex(other);
        }
    }
    EXPECT_GT(told, 1000);
}

// The languages that keep the default weights and key the primary level alone are told for
// plain Latin texts; those with rules or more levels are left to the built key.
TEST(CollationKey, PrimaryKeyMatcherServesUntailoredPrimaryLanguages) {
    const std::u16string text = u"w0012345 Quick";
    const Bytes key = MakeKey(kEnglish, text, 218, true).bytes;
    EXPECT_EQ(Matches(PrimaryKeyMatcher(kEnglish, 218), text, key), 1);
    EXPECT_EQ(Matches(PrimaryKeyMatcher(kEnglish, 218), u"w0012345 Quicker", key), 0);
    EXPECT_EQ(Matches(PrimaryKeyMatcher(kEnglish, 218), u"W0012345 QUICK", key), 1);  // case is no primary
    EXPECT_EQ(Matches(PrimaryKeyMatcher(kEnglish, 218), u"", key), -1);
    EXPECT_EQ(Matches(PrimaryKeyMatcher(kEnglish, 218), u"w\u0100", key), -1);
    EXPECT_EQ(Matches(PrimaryKeyMatcher(kEnglish, 20), text, key), -1);  // may not fit
    for (const int type : {2, 3, 4, 18, 25})  // raw, more levels, rules of their own
        EXPECT_EQ(Matches(PrimaryKeyMatcher(type, 218), text, MakeKey(type, text, 218, true).bytes), -1) << type;
}
