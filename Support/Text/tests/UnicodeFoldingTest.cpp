/*
 * Pins the folding and width conversions of single characters with tables of input units and
 * expected output. Several converters also take the unit that follows, because a halfwidth kana
 * can be followed by a separate voiced or semi-voiced mark, and they report whether or how far
 * that second unit was used. The expected values are literals except in the halfwidth round trip,
 * which checks one converter against its reverse. The tests share no state and can run in any
 * order.
 */
#include "Support/Text/UnicodeFolding.h"

#include <gtest/gtest.h>

#include "Support/Text/unistring.h"

using namespace Quarn;

// The return value tells whether next was merged into out. 0xFF76 before 0xFF9E gives 0x30AC and
// true; before 'x' it gives 0x30AB and false, and 'x' still has to be folded by itself. Locale 43
// changes 'I': it folds to dotless 0x0131 there and to 'i' under 0.
TEST(UnicodeFolding, FoldAllFoldsWidthKanaAndCase) {
    struct Case { unsigned short ch, next; int loc; unsigned short out; bool combined; };
    const Case cases[] = {
        {0xFF76, 0xFF9E, 0, 0x30AC, true},   // halfwidth KA + voiced mark: GA
        {0xFF8A, 0xFF9F, 0, 0x30D1, true},   // HA + semi-voiced mark: PA
        {0xFF85, 0xFF9E, 0, 0x30CA, false},  // NA has no voiced form
        {0xFF76, 'x', 0, 0x30AB, false},
        {0xFF21, 0, 0, 'a', false},
        {'I', 0, 43, 0x0131, false},
        {'I', 0, 0, 'i', false},
        {0x3000, 0, 0, ' ', false},
        {0xFFE5, 0, 0, 0x00A5, false},
        {0x300A, 0, 0, 0x00AB, false},
        {0x3042, 0, 0, 0x3042, false},
        {0x0130, 0, 43, 'i', false},
    };
    for (const Case& c : cases) {
        // Starts at 0 for each case, so a result left unwritten can't pass on the value of the
        // case before.
        unsigned short out = 0;
        EXPECT_EQ(Unicode::FoldAll(c.ch, c.next, out, c.loc), c.combined) << std::hex << c.ch;
        EXPECT_EQ(out, c.out) << std::hex << c.ch;
    }
}

// The result is not confined to ASCII: 0x009F, 0x2014, 0xFE58 and 0x00E9 come back unchanged, so a
// caller can't take the answer to be below 0x80.
TEST(UnicodeFolding, ConvertToASCII) {
    const std::pair<unsigned short, unsigned short> cases[] = {
        {'a', 'a'}, {0x009F, 0x009F}, {0xFF01, '!'}, {0x2007, ' '}, {0x3000, ' '},
        {0x00A0, ' '}, {0x2011, '-'}, {0x2019, '\''}, {0x201E, '"'}, {0x301C, '~'},
        {0x3001, ','}, {0xFF61, '.'}, {0x2329, '<'}, {0xFE6B, '@'}, {0xFE68, '\\'},
        {0x2014, 0x2014}, {0xFE58, 0xFE58}, {0x00E9, 0x00E9}};
    for (auto [ch, out] : cases) EXPECT_EQ(Unicode::ConvertToASCII(ch), out) << std::hex << ch;
}

// The return value counts the units taken: 2 when the mark was merged, 1 for the kana alone, 0
// when there is nothing to convert.
TEST(UnicodeFolding, HalfwidthKanaToFullwidth) {
    unsigned short out = 0;
    EXPECT_EQ(Unicode::GetAsKanaZenkaku(0xFF76, 0xFF9E, out), 2);
    EXPECT_EQ(out, 0x30AC);
    EXPECT_EQ(Unicode::GetAsKanaZenkaku(0xFF85, 0xFF9E, out), 1);
    EXPECT_EQ(out, 0x30CA);
    EXPECT_EQ(Unicode::GetAsKanaZenkaku(0xFF65, 0, out), 1);
    EXPECT_EQ(out, 0x30FB);
    EXPECT_EQ(Unicode::GetAsKanaZenkaku(0xFF70, 0, out), 1);
    EXPECT_EQ(out, 0x30FC);
    EXPECT_EQ(Unicode::GetAsKanaZenkaku(0xFF9D, 0, out), 1);
    EXPECT_EQ(out, 0x30F3);
    EXPECT_EQ(Unicode::GetAsKanaZenkaku(0xFF9C, 0xFF9E, out), 2);
    EXPECT_EQ(out, 0x30F7);
    // A mark with no kana before it is refused, and the 7 shows that out is then left untouched.
    out = 7;
    EXPECT_EQ(Unicode::GetAsKanaZenkaku(0xFF9E, 0, out), 0);
    EXPECT_EQ(out, 7);
}

// Where the table has no hiragana to offer, the result stays katakana: 0xFF9C with 0xFF9E gives
// 0x30F7. The middle dot 0xFF65 even keeps its halfwidth form, yet counts as one unit taken.
TEST(UnicodeFolding, Hiragana) {
    struct Case { unsigned short ch, next; int used; unsigned short out; };
    const Case cases[] = {
        {0xFF71, 0, 1, 0x3042}, {0xFF76, 0xFF9E, 2, 0x304C}, {0xFF8A, 0xFF9F, 2, 0x3071},
        {0xFF66, 0, 1, 0x3092}, {0xFF66, 0xFF9E, 2, 0x30FA}, {0xFF73, 0xFF9E, 2, 0x30F4},
        {0xFF9C, 0xFF9E, 2, 0x30F7}, {0xFF65, 0, 1, 0xFF65}, {0xFF70, 0, 1, 0x30FC},
        {0x30A2, 0, 1, 0x3042}, {0x30F4, 0, 1, 0x3094}, {0x30FD, 0, 1, 0x309D}};
    for (const Case& c : cases) {
        unsigned short out = 0;
        EXPECT_EQ(Unicode::GetAsHiragana(c.ch, c.next, out), c.used) << std::hex << c.ch;
        EXPECT_EQ(out, c.out) << std::hex << c.ch;
    }
    unsigned short out = 0;
    // 0x30F5 is refused with 0 and not passed through, although its neighbour 0x30F4 converts.
    EXPECT_EQ(Unicode::GetAsHiragana(0x30F5, 0, out), 0);
    EXPECT_TRUE(Unicode::GetAsKatakana(0x3094, out));
    EXPECT_EQ(out, 0x30F4);
    EXPECT_FALSE(Unicode::GetAsKatakana(0x3095, out));
    EXPECT_TRUE(Unicode::GetAsKatakana(0x309E, out));
    EXPECT_EQ(out, 0x30FE);
}

TEST(UnicodeFolding, FullwidthKanaToHalfwidth) {
    struct Case { unsigned short ch; std::vector<unsigned short> out; };
    const Case cases[] = {
        {0x30D1, {0xFF8A, 0xFF9F}}, {0x30AC, {0xFF76, 0xFF9E}}, {0x30F4, {0xFF73, 0xFF9E}},
        {0x30F7, {0xFF9C, 0xFF9E}}, {0x30FA, {0xFF66, 0xFF9E}}, {0x30FB, {0xFF65}},
        {0x30FC, {0xFF70}}, {0x30A1, {0xFF67}}, {0x30F3, {0xFF9D}}, {0x30F0, {}},
        {0x30EE, {}}, {0x30F5, {}}, {0x30FE, {}}, {0x3042, {}}};
    for (const Case& c : cases) {
        unistring out;
        // Text left in the string shows that the output is replaced, and that it ends up empty
        // when no halfwidth form exists.
        out.push_back('x');
        EXPECT_EQ(Unicode::GetAsKanaHankaku(c.ch, out), static_cast<int>(c.out.size())) << std::hex << c.ch;
        EXPECT_EQ(std::vector<unsigned short>(out.begin(), out.end()), c.out) << std::hex << c.ch;
    }
    // Every halfwidth form goes back to the fullwidth katakana it came from.
    for (unsigned short ch = 0x30A1; ch <= 0x30FE; ++ch) {
        unistring half;
        if (Unicode::GetAsKanaHankaku(ch, half) == 0) continue;
        unsigned short back = 0;
        // The count has to match as well as the unit: 0x30AC splits into 0xFF76 and 0xFF9E, and
        // both must be taken again. A lone half is passed with 0 as its next unit.
        EXPECT_EQ(Unicode::GetAsKanaZenkaku(half[0], half.size() > 1 ? half[1] : 0, back),
                  static_cast<int>(half.size()));
        EXPECT_EQ(back, ch) << std::hex << ch;
    }
}

TEST(UnicodeFolding, RomanWidth) {
    unsigned short out = 0;
    // '<' moves up by 0xFEE0 to 0xFF1C, but the space and 0x2033 have targets of their own, so an
    // offset alone would not do.
    EXPECT_TRUE(Unicode::GetAsRomanZenkaku('<', out));
    EXPECT_EQ(out, 0xFF1C);
    EXPECT_TRUE(Unicode::GetAsRomanZenkaku(' ', out));
    EXPECT_EQ(out, 0x3000);
    EXPECT_TRUE(Unicode::GetAsRomanZenkaku(0x2033, out));
    EXPECT_EQ(out, 0x3003);
    EXPECT_FALSE(Unicode::GetAsRomanZenkaku(0x00E9, out));
    // The two directions are not inverses: 0x3008 narrows to '<', which widens to 0xFF1C.
    EXPECT_TRUE(Unicode::GetAsRomanHankaku(0x3008, out));
    EXPECT_EQ(out, '<');
    EXPECT_TRUE(Unicode::GetAsRomanHankaku(0xFFE6, out));
    EXPECT_EQ(out, 0x20A9);
    EXPECT_TRUE(Unicode::GetAsRomanHankaku(0xFF5E, out));
    EXPECT_EQ(out, '~');
    EXPECT_FALSE(Unicode::GetAsRomanHankaku(0xFF5F, out));
}

TEST(UnicodeFolding, KanjiNumerals) {
    unsigned short out = 0;
    // The two numeral functions accept different input: the old form refuses the fullwidth digit
    // that the ordinary form turns into 0x4E00.
    EXPECT_FALSE(Unicode::GetAsOldKanjiNumeral(0xFF11, out));
    EXPECT_TRUE(Unicode::GetAsKanjiNumeral(0xFF11, out));
    EXPECT_EQ(out, 0x4E00);
    EXPECT_TRUE(Unicode::GetAsOldKanjiNumeral('2', out));
    EXPECT_EQ(out, 0x5F10);
    EXPECT_TRUE(Unicode::GetAsKanjiNumeral('0', out));
    EXPECT_EQ(out, 0x3007);
    EXPECT_FALSE(Unicode::GetAsKanjiNumeral('a', out));
}
