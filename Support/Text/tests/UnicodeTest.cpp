/*
 * Pins the character tables and the text operations built on them: categories, combining classes,
 * case, decomposition, clusters, word classes, stripping and collation weights. Expected values
 * are literals where the tables follow older character data than today's, and come from ICU where
 * the two agree; other tests check rules that the output must obey, such as decomposition being
 * stable. Random tests use fixed seeds, but two of them draw from pools built out of the tables
 * under test, so a change to a table can also change the text they generate.
 */
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Support/Text/UnicodeTables.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

// The length is passed along, so a zero unit would not end the text. The vector lives only until
// the end of the return statement, so the string must not go on pointing into it.
unistring U(std::initializer_list<unsigned short> units) {
    return unistring(std::vector<unsigned short>(units).data(), units.size());
}

unistring A(const char* ascii) {
    unistring s;
    s.AppendAscii(ascii);
    return s;
}

// GoogleTest prints a vector element by element when a comparison fails, which shows the units
// that differ.
std::vector<unsigned short> Units(const unistring& s) { return {s.begin(), s.end()}; }

}  // namespace

// Counts all 65536 units by category, so a unit that moves from one category to another changes
// two of the numbers. The expected counts add up to 65536.
TEST(UnicodeTables, CategoryCountsMatchTheEra) {
    std::map<int, int> counts;
    // The counter is wider than a unit on purpose of the bound: an unsigned short would wrap from
    // 0xFFFF to 0 and the loop would not end.
    for (unsigned c = 0; c <= 0xFFFF; ++c) ++counts[Unicode::GetCategory(static_cast<unsigned short>(c))];
    const std::map<int, int> expected = {
        {0, 58960}, {1, 355}, {2, 85}, {3, 6}, {4, 159}, {5, 45}, {6, 170}, {7, 17}, {8, 1},
        {9, 3}, {10, 60}, {11, 18}, {15, 693}, {16, 809}, {17, 4}, {18, 46}, {19, 2194},
        {20, 9}, {21, 14}, {22, 43}, {23, 40}, {24, 132}, {25, 289}, {26, 27}, {27, 60},
        {28, 1297}};
    EXPECT_EQ(counts, expected);
}

// Category 0 does not mean that a unit is unused: ideographs, Hangul syllables, surrogates and
// private use units have it too. CR and LF share 9 with the paragraph separator 0x2029, while tab,
// 0x000B and 0x000C are in 7. The no-break space and the no-break hyphen share 11 with the joiner
// 0x200D, which later affects title casing.
TEST(UnicodeTables, CategoryDeviations) {
    const std::pair<unsigned short, int> cases[] = {
        {0x0009, 7}, {0x000B, 7}, {0x000C, 7}, {0x000A, 9}, {0x000D, 9}, {0x00A0, 11},
        {0x2011, 11}, {0x00AB, 22}, {0x2018, 22}, {0x00BB, 23}, {0x2019, 23},
        {0x3400, 0}, {0x4E00, 0}, {0xAC00, 0}, {0xD800, 0}, {0xE000, 0}, {0xF900, 0},
        {0x0041, 15}, {0x0061, 16}, {0x01C5, 17}, {0x0030, 4}, {0x0300, 1}, {0x200D, 11},
        {0x2028, 8}, {0x2029, 9}, {0x0024, 26}, {0x20AC, 26}, {0x1F88, 15}};
    for (auto [ch, category] : cases) EXPECT_EQ(Unicode::GetCategory(ch), category) << std::hex << ch;
}

// Decomposition sorts marks by these numbers, so a changed class changes its output. 0x0F71 has
// 145, for example, and is therefore expected after the vowel sign 0x0F72 in the ordering tests
// below.
TEST(UnicodeTables, CombiningClassesOfTheEra) {
    const std::pair<unsigned short, int> cases[] = {
        {0x0300, 230}, {0x0314, 230}, {0x0316, 220}, {0x0327, 202}, {0x0334, 1},
        {0x093C, 7}, {0x094D, 9}, {0x05B0, 10}, {0x3099, 8}, {0x0F71, 145}, {0x0041, 0},
        // Marks the current database leaves at 0 attach to their base in the era.
        {0x0941, 220}, {0x0901, 230}, {0x0C46, 84}, {0x0E34, 107}, {0x0E4D, 107},
        {0x0E33, 107}, {0x0EBC, 118}, {0x0F90, 129}, {0x0F73, 130}, {0x0903, 0}};
    for (auto [ch, cls] : cases) EXPECT_EQ(Unicode::GetCombiningClass(ch), cls) << std::hex << ch;
}

TEST(UnicodeTables, EveryNonSpacingMarkHasAClass) {
    int nonZero = 0;
    for (unsigned c = 0; c <= 0xFFFF; ++c) {
        const unsigned short u = static_cast<unsigned short>(c);
        if (Unicode::GetCombiningClass(u) != 0) ++nonZero;
        // Category 1 holds the non-spacing marks. With class 0 such a mark would count as a base,
        // and marks could not be sorted across it.
        if (Unicode::GetCategory(u) == 1) {
            EXPECT_NE(Unicode::GetCombiningClass(u), 0) << std::hex << c;
        }
    }
    // One more than the 355 units of category 1, so exactly one unit of another category has a
    // class as well.
    EXPECT_EQ(nonZero, 356);
}

// Title case is a direction of its own: 0x01C6 becomes 0x01C5 in title case but 0x01C4 in upper
// case, and 0x03D0 changes only in upper case. Under locale 43 'i' and 'I' pair with the dotted
// 0x0130 and the dotless 0x0131. A unit with no mapping comes back unchanged, as 0x00B5, 0x212A
// and 0x0180 do here.
TEST(UnicodeCase, FoldsSingleUnitsWithTheTurkishRule) {
    struct Case { unsigned short ch; Unicode::CaseDirection dir; int loc; unsigned short out; };
    const Case cases[] = {
        {'i', Unicode::kUpperCase, 43, 0x0130}, {'i', Unicode::kTitleCase, 43, 0x0130},
        {'I', Unicode::kLowerCase, 43, 0x0131}, {'I', Unicode::kLowerCase, 0, 'i'},
        {'i', Unicode::kUpperCase, 0, 'I'}, {0x01C6, Unicode::kTitleCase, 0, 0x01C5},
        {0x01C4, Unicode::kTitleCase, 0, 0x01C5}, {0x01C6, Unicode::kUpperCase, 0, 0x01C4},
        {0x0130, Unicode::kLowerCase, 43, 'i'}, {0x0131, Unicode::kUpperCase, 0, 'I'},
        {0x03C2, Unicode::kUpperCase, 0, 0x03A3}, {0x017F, Unicode::kUpperCase, 0, 'S'},
        {0x03D0, Unicode::kUpperCase, 0, 0x0392}, {0x03D0, Unicode::kTitleCase, 0, 0x03D0},
        {0x2160, Unicode::kLowerCase, 0, 0x2170}, {0x24B6, Unicode::kLowerCase, 0, 0x24D0},
        {0xFF21, Unicode::kLowerCase, 0, 0xFF41}, {0x10A0, Unicode::kLowerCase, 0, 0x10D0},
        {0x10D0, Unicode::kUpperCase, 0, 0x10D0}, {0x00B5, Unicode::kUpperCase, 0, 0x00B5},
        {0x212A, Unicode::kLowerCase, 0, 0x212A}, {0x0180, Unicode::kUpperCase, 0, 0x0180}};
    for (const Case& c : cases)
        EXPECT_EQ(Unicode::FoldCase(c.ch, c.dir, c.loc), c.out) << std::hex << c.ch << " " << c.dir;
}

TEST(UnicodeCase, TitleCasesWordsAfterSeparatorsOnly) {
    // The rest of each word is lowered too, so wORLD becomes World and not WORLD.
    unistring s = A("hello wORLD");
    Unicode::FoldCase(s, Unicode::kTitleCase, 0);
    EXPECT_EQ(s, A("Hello World"));
    unistring tab = A("ab\tcd");
    Unicode::FoldCase(tab, Unicode::kTitleCase, 0);
    EXPECT_EQ(tab, A("Ab\tCd"));
    unistring nbsp = U({'a', 0x00A0, 'b'});  // U+00A0 is a format character here
    unistring out;
    // This form writes to a separate string and must leave its source alone, which the last check
    // confirms.
    Unicode::FoldCase(out, nbsp, Unicode::kTitleCase, 0);
    EXPECT_EQ(out, U({'A', 0x00A0, 'b'}));
    EXPECT_EQ(nbsp, U({'a', 0x00A0, 'b'}));
}

TEST(UnicodeUnits, ScalarNumericAndHexValues) {
    // The pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Without a proper pair the
    // first unit is returned by itself, even when the second is a low surrogate.
    EXPECT_EQ(Unicode::ScalarValue(0xD83D, 0xDE00), 0x1F600u);
    EXPECT_EQ(Unicode::ScalarValue(0xD83D, 'A'), 0xD83Du);
    EXPECT_EQ(Unicode::ScalarValue('A', 0xDE00), static_cast<unsigned long>('A'));
    EXPECT_EQ(Unicode::GetNumericValue('7'), 7);
    EXPECT_EQ(Unicode::GetNumericValue(0xFF19), 9);
    // The Arabic-Indic zero is a digit in Unicode but has no value here; -1 is the answer for
    // that, since 0 is a real value.
    EXPECT_EQ(Unicode::GetNumericValue(0x0660), -1);
    EXPECT_EQ(Unicode::NormalizeASCIIAlpha(0xFF41), 'A');
    EXPECT_EQ(Unicode::NormalizeASCIIAlpha(0xFF21), 'A');
    EXPECT_EQ(Unicode::NormalizeASCIIAlpha('z'), 'Z');
    EXPECT_EQ(Unicode::NormalizeASCIIAlpha('1'), '1');
    // The high four bits are ignored: 0xAB gives the digit for 0xB.
    EXPECT_EQ(Unicode::NybbleToHex(0xAB), 'B');
    EXPECT_EQ(Unicode::NybbleToHex(0x05), '5');
    int value = 0;
    EXPECT_TRUE(Unicode::DecodeHexNybble('f', value));
    EXPECT_EQ(value, 15);
    EXPECT_FALSE(Unicode::DecodeHexNybble('g', value));
    // A refused digit overwrites the 15 from the call before with -1, so the old value does not
    // survive a failure.
    EXPECT_EQ(value, -1);
}

TEST(UnicodeArrays, CopyAndCompare) {
    const unsigned short abc[] = {'a', 'b', 'c', 0};
    const unsigned short ab[] = {'a', 'b', 0};
    // Filled with 9 so that units written can be told from units left alone.
    unsigned short dst[6] = {9, 9, 9, 9, 9, 9};
    Unicode::StringCopy(dst, abc, 2);
    EXPECT_EQ(dst[0], 'a');
    EXPECT_EQ(dst[1], 'b');
    EXPECT_EQ(dst[2], 9);  // no terminator when n units were copied
    // Copying stops after the terminator and does not pad up to n as strncpy does: the limit is 5,
    // but three units are written and dst[3] keeps its 9.
    Unicode::StringCopy(dst, ab, 5);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(dst[3], 9);
    EXPECT_EQ(Unicode::StringLength(abc), 3u);
    EXPECT_EQ(Unicode::StringCompare(abc, ab), 1);
    EXPECT_EQ(Unicode::StringCompare(ab, abc), -1);
    // The limit ends the comparison before the third unit, where the two texts differ.
    EXPECT_EQ(Unicode::StringCompare(abc, ab, 2), 0);
    const unsigned short upper[] = {'A', 'B', 0xFFFF, 0};
    const unsigned short lower[] = {'a', 'b', 0x0001, 0};
    EXPECT_EQ(Unicode::StringCaseCompare(upper, lower, 2), 0);
    // Read as signed, 0xFFFF would be -1 and sort below 0x0001, giving the opposite sign.
    EXPECT_EQ(Unicode::StringCaseCompare(upper, lower), 1);  // units compare unsigned
}

// The function sees just the two units on either side of a position. The virama 0x094D joins both
// to the letter before it and to the one after it, so two consonants with a virama between them
// form one cluster. Jamo join in the order leading, vowel, trailing: 0x1100 0x1161 and 0x1161
// 0x11A8 stay together, while a trailing one before a leading one breaks.
TEST(UnicodeGraphemes, TrickyPairs) {
    struct Case { unsigned short before, after; bool brk; };
    const Case cases[] = {
        {0x000D, 0x000A, false}, {0xD83D, 0xDE00, false}, {'e', 0x0301, false},
        {0x0915, 0x094D, false}, {0x094D, 0x0915, false}, {0x000A, 'a', true},
        {'a', 0x0915, true}, {'a', 0x00A0, true}, {0x00A0, 'a', true}, {'a', 0x200D, true},
        {0x200D, 'a', true}, {'a', 0x000D, true}, {0x000D, 'a', true}, {'a', 0x000A, true},
        {0x1100, 0x1161, false}, {0x1100, 0x1100, false}, {0x1161, 0x11A8, false},
        {0x11A8, 0x1100, true}, {0x1100, 0x0301, true}, {'a', 0x1161, true},
        {'a', 0x0903, true},  // a spacing mark of class 0 starts a cluster
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unicode::IsComplexGraphemeBreak(c.before, c.after), c.brk)
            << std::hex << c.before << " " << c.after;
}

// Hiragana, katakana, ideographs and Latin letters have different classes, so a change of script
// can be seen from the class alone. The long sound mark 0x30FC and its halfwidth form are not with
// the katakana but in class 6. Width makes no difference: 0xFF71 has the class of 0x30A2, and
// 0xFF41 that of 'a'.
TEST(UnicodeWords, BreakClasses) {
    const std::pair<unsigned short, int> cases[] = {
        {'a', 7}, {'5', 2}, {0x3042, 4}, {0x30A2, 5}, {0x30FC, 6}, {0xFF70, 6}, {0x4E00, 3},
        {0x3001, 0}, {0x0301, 1}, {' ', 0}, {0xAC00, 3}, {0xFF71, 5}, {0xFF41, 7},
        {0x3105, 7}, {0x0009, 0}, {0x0000, 1}};
    for (auto [ch, cls] : cases) EXPECT_EQ(Unicode::GetWordBreakClass(ch), cls) << std::hex << ch;
}

TEST(UnicodeDecompose, ExpandsAndReorders) {
    unistring out;
    // Expansion goes all the way down: 0x1E08 gives 'C' and two marks, not the cedilla letter
    // 0x00C7 and an acute.
    EXPECT_EQ(Units(Unicode::Decompose(out, 0x1E08)), Units(U({'C', 0x0327, 0x0301})));
    // Decompose adds to what out already holds when there is input, so the string is cleared
    // between cases.
    out.clear();
    EXPECT_EQ(Units(Unicode::Decompose(out, U({'a', 0x0301, 0x0327}))), Units(U({'a', 0x0327, 0x0301})));
    out.clear();
    // A text that starts with a mark gets a space in front, so that the mark has a base to stand
    // on.
    EXPECT_EQ(Units(Unicode::Decompose(out, U({0x0301}))), Units(U({' ', 0x0301})));
    out.clear();
    // Hangul syllables stay whole, where Normalization Form D would split them into jamo.
    EXPECT_EQ(Units(Unicode::Decompose(out, U({0xAC00}))), Units(U({0xAC00})));
    out.clear();
    // 0x0F73 splits into 0x0F71 and 0x0F72, and sorting by class then puts 0x0F71 last.
    EXPECT_EQ(Units(Unicode::Decompose(out, U({0x0F40, 0x0F73}))), Units(U({0x0F40, 0x0F72, 0x0F71})));
    out.clear();
    EXPECT_EQ(Units(Unicode::Decompose(out, U({0x01E0}))), Units(U({'A', 0x0307, 0x0304})));
    out.clear();
    // Equal classes keep their order.
    EXPECT_EQ(Units(Unicode::Decompose(out, U({'a', 0x0301, 0x0300}))), Units(U({'a', 0x0301, 0x0300})));
    // Empty input is a case of its own: the old text does not stay in front of an empty result, it
    // is removed.
    out = A("xy");
    Unicode::Decompose(out, unistring());
    EXPECT_TRUE(out.empty());
    // In place, appending to itself.
    unistring self = U({0x00C0});
    // Source and destination are one object, so the units added must not be read as further input.
    // The original 0x00C0 stays and its decomposition follows.
    Unicode::Decompose(self, self);
    EXPECT_EQ(Units(self), Units(U({0x00C0, 'A', 0x0300})));
}

// Canonical ordering of two marks of different classes, where the era's classes are
// today's, against ICU's Normalization Form D.
TEST(UnicodeDecompose, OrdersMarksAsIcuDoes) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    // In the first row classes 230 and 220 have to change places; the second holds the same marks
    // already in order and must stay as it is. Each row starts with a base, so no leading space is
    // added that ICU would not produce.
    const std::vector<unsigned short> cases[] = {
        {'a', 0x0301, 0x0316}, {'a', 0x0316, 0x0301}, {'a', 0x0301, 0x0327, 0x0334},
        {0x0915, 0x094D, 0x093C},   // virama (9) after nukta (7)
        {0x0E01, 0x0E48, 0x0E38},   // Thai vowel below (103) before the tone mark (107)
        {0x0E81, 0x0EC8, 0x0EB8},   // Lao likewise (118, 122)
        {0x05D0, 0x05B8, 0x05B0},   // Hebrew points 18 and 10
        {0x0F40, 0x0F74, 0x0F72},   // Tibetan vowel signs 132 and 130
        {0x304B, 0x0301, 0x3099},   // voicing mark 8 before an accent
    };
    for (const auto& in : cases) {
        unistring ours;
        Unicode::Decompose(ours, unistring(in.data(), in.size()));
        icu::UnicodeString theirs = nfd->normalize(
            icu::UnicodeString(reinterpret_cast<const char16_t*>(in.data()), static_cast<int32_t>(in.size())), status);
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(Units(ours), std::vector<unsigned short>(theirs.getBuffer(), theirs.getBuffer() + theirs.length()))
            << std::hex << in[0] << " " << in[1] << " " << in[2];
    }
}

// Where the era's classes differ from today's, the order follows them: marks below before
// marks above, Tibetan subjoined letters before vowel signs and the vowel sign AA last,
// while each script's usual written order (vowel, then tone mark, then the NIKHAHIT of
// SARA AM) and the era's decompositions stay as they are.
TEST(UnicodeDecompose, OrdersMarksByTheEraClasses) {
    // Each entry pairs an input with its expected output. In the first, 0x0901 has class 230 and
    // 0x0941 has 220, so the vowel sign moves forward; with today's class of 0 for both, neither
    // would move. In the Thai row 0x0E33 expands to 0x0E4D and 0x0E32, and 0x0E4D stays behind the
    // tone mark because the two have equal classes.
    const std::pair<std::vector<unsigned short>, std::vector<unsigned short>> cases[] = {
        {{0x0915, 0x0901, 0x0941}, {0x0915, 0x0941, 0x0901}},
        {{0x0915, 0x0941, 0x093C}, {0x0915, 0x093C, 0x0941}},
        {{0x0F40, 0x0F72, 0x0FB1}, {0x0F40, 0x0FB1, 0x0F72}},
        {{0x0F40, 0x0F71, 0x0F72}, {0x0F40, 0x0F72, 0x0F71}},
        {{0x0F40, 0x0F77}, {0x0F40, 0x0FB2, 0x0F80, 0x0F71}},
        {{0x0E19, 0x0E49, 0x0E33}, {0x0E19, 0x0E49, 0x0E4D, 0x0E32}},
        {{0x0E01, 0x0E34, 0x0E48}, {0x0E01, 0x0E34, 0x0E48}},
        {{0x0E81, 0x0EBC, 0x0EB8, 0x0EC8}, {0x0E81, 0x0EBC, 0x0EB8, 0x0EC8}},
        {{0x0C15, 0x0C48}, {0x0C15, 0x0C46, 0x0C56}},
        {{0x0CC0}, {0x0CBF, 0x0CD5}},
        {{0x1E1C}, {'E', 0x0327, 0x0306}},
    };
    for (const auto& [in, expected] : cases) {
        unistring out;
        Unicode::Decompose(out, unistring(in.data(), in.size()));
        EXPECT_EQ(Units(out), expected) << std::hex << in[0] << " " << in[1];
    }
}

// On any text of the era's repertoire, marks of the era's own classes included, the
// decomposed form holds no decomposable unit, is in canonical order, and decomposes to
// itself.
TEST(UnicodeDecompose, IsCanonicallyOrderedAndStableOnRandomText) {
    // The pool takes units that have a category, and marks those among them with a class, so the
    // input follows the tables under test.
    std::vector<unsigned short> pool, marks;
    for (unsigned c = 0x20; c <= 0xFFFD; ++c) {
        const unsigned short u = static_cast<unsigned short>(c);
        if (Unicode::GetCategory(u) == 0) continue;
        pool.push_back(u);
        if (Unicode::GetCombiningClass(u) != 0) marks.push_back(u);
    }
    const unsigned seed = 356;
    // The standard fixes the sequence of mt19937 for a given seed, and the draws use a plain
    // remainder, so the seed and round in a failure message are enough to repeat it.
    std::mt19937 random(seed);
    for (int round = 0; round < 5000; ++round) {
        // A base comes first, so the space put before a leading mark plays no part here.
        unistring in(static_cast<unsigned short>('a'));
        const int length = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) {
            // Two draws in three take a mark, which makes runs of marks that need sorting common.
            const auto& from = random() % 3 ? marks : pool;
            in.push_back(from[random() % from.size()]);
        }
        unistring out;
        Unicode::Decompose(out, in);
        for (size_t i = 0; i < out.size(); ++i) {
            // A first unit of 0 means the character has no decomposition, so nothing in the output
            // may still expand.
            ASSERT_EQ(Unicode::CompositeOf(out[i]).mUnits[0], 0) << "seed " << seed << " round " << round;
            if (i == 0) continue;
            const int before = Unicode::GetCombiningClass(out[i - 1]), after = Unicode::GetCombiningClass(out[i]);
            // A base may follow anything, but a mark may not follow a unit of a higher class: 230
            // then 220 fails, while 0 then 220 passes.
            ASSERT_TRUE(after == 0 || before <= after) << "seed " << seed << " round " << round << " at " << i;
        }
        unistring again;
        Unicode::Decompose(again, out);
        ASSERT_EQ(Units(again), Units(out)) << "seed " << seed << " round " << round;
    }
}

// Normalization Form D of the ICU library on random text of the era's repertoire, outside
// the few places where the era's data differs from today's (Tibetan vowel order, Thai and
// Lao composites, Arabic hamza letters, Hangul syllables, compatibility ideographs).
TEST(UnicodeDecompose, MatchesIcuNfdOnRandomText) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::vector<unsigned short> pool;
    // Stops where the ideographs begin. The second loop resumes at 0xFB00, beyond the Hangul
    // syllables, surrogates, private use units and compatibility ideographs.
    for (unsigned c = 0x20; c < 0x3400; ++c) {
        const unsigned short u = static_cast<unsigned short>(c);
        if (Unicode::GetCategory(u) == 0 || (c >= 0x0E00 && c <= 0x0FFF)) continue;
        // ICU splits these Arabic letters into a base and a mark above or below, and the tables
        // here do not.
        if ((c >= 0x0622 && c <= 0x0626) || c == 0x06C0 || c == 0x06C2 || c == 0x06D3) continue;
        // A mark whose class differs from ICU's would be sorted to another place and fail the
        // comparison: 0x0941 has 220 here and 0 in ICU.
        if (Unicode::GetCombiningClass(u) != nfd->getCombiningClass(c)) continue;  // the era's marks
        pool.push_back(u);
    }
    for (unsigned c = 0xFB00; c < 0xFFFE; ++c)
        if (Unicode::GetCategory(static_cast<unsigned short>(c)) != 0) pool.push_back(static_cast<unsigned short>(c));
    // Marks often, so that reordering is exercised.
    std::vector<unsigned short> marks;
    for (unsigned short u : pool)
        if (Unicode::GetCombiningClass(u) != 0) marks.push_back(u);
    const unsigned seed = 20241216;
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        unistring in;
        const int length = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) {
            // Half the draws take a mark; the others come from the whole pool and can be marks as
            // well.
            const auto& from = random() % 2 ? marks : pool;
            in.push_back(from[random() % from.size()]);
        }
        unistring ours;
        Unicode::Decompose(ours, in);
        // Decompose puts a space before a leading mark and ICU does not, so the ICU side is given
        // the same space beforehand. The length is at least 1, so in[0] exists.
        unistring base = Unicode::GetCombiningClass(in[0]) ? unistring(static_cast<unsigned short>(' ')) + in : in;
        icu::UnicodeString icuIn(reinterpret_cast<const char16_t*>(base.c_str()), static_cast<int32_t>(base.size()));
        icu::UnicodeString icuOut = nfd->normalize(icuIn, status);
        ASSERT_TRUE(U_SUCCESS(status));
        unistring theirs(reinterpret_cast<const unsigned short*>(icuOut.getBuffer()), static_cast<unsigned long>(icuOut.length()));
        ASSERT_EQ(Units(ours), Units(theirs)) << "seed " << seed << " round " << round;
    }
}

// Grapheme clusters of the ICU library on random text of letters, combining marks of
// non-zero class and line ends, where the two rule sets agree (TAB is a space here, so a
// mark after it does not start a cluster, unlike in the current rules).
TEST(UnicodeGraphemes, MatchesIcuClustersOnRandomText) {
    // The two halves of the emoji are drawn as separate units, and the loop below repairs the text
    // so that they occur only as a pair.
    const unsigned short pool[] = {'a', 'b', 'Z', 0x00E9, 0x03B1, 0x0430, 0x05D0, 0x000D,
                                   0x000A, 0x0300, 0x0301, 0x0327, 0x0316, 0x05B0,
                                   0x064B, 0x3099, 0x20D0, 0xD83D, 0xDE00, ' ', '.'};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    const unsigned seed = 7;
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        std::vector<unsigned short> text;
        const int length = 2 + static_cast<int>(random() % 10);
        for (int i = 0; i < length; ++i) {
            unsigned short u = pool[random() % std::size(pool)];
            // A low half without its high half becomes 'a', and a high half followed by something
            // else becomes 'b'. Drawing 0xD83D and then 'Z' thus gives "bZ".
            if (u == 0xDE00 && (text.empty() || text.back() != 0xD83D)) u = 'a';
            if (!text.empty() && text.back() == 0xD83D && u != 0xDE00) text.back() = 'b';
            text.push_back(u);
        }
        // The loop repairs a high half when the next unit arrives, so one left at the end has to
        // be replaced here.
        if (text.back() == 0xD83D) text.back() = 'b';
        icu::UnicodeString s(reinterpret_cast<const char16_t*>(text.data()), static_cast<int32_t>(text.size()));
        it->setText(s);
        // One entry more than there are units, because ICU also reports the end of the text as a
        // boundary.
        std::vector<bool> theirs(text.size() + 1, false);
        for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) theirs[static_cast<size_t>(p)] = true;
        // Only positions with a unit on both sides are compared; the two ends have no pair to ask
        // about.
        for (size_t i = 1; i < text.size(); ++i)
            ASSERT_EQ(Unicode::IsComplexGraphemeBreak(text[i - 1], text[i]), theirs[i])
                << "seed " << seed << " round " << round << " at " << i;
    }
}

namespace {
// Cluster boundaries as the text buffer finds them: before every unit below U+01AA other
// than LF, and wherever the pair rules say so.
std::vector<size_t> OurBoundaries(const std::vector<unsigned short>& text) {
    // Both ends are listed, as ICU lists them. An empty text would give 0 twice, but the cases
    // passed in have units.
    std::vector<size_t> out{0};
    // The comparison with 0x01AA spares the pair rules for units that begin a cluster anyway,
    // since the combining marks start at 0x0300. LF is kept out of this shortcut because it joins
    // a CR before it.
    for (size_t i = 1; i < text.size(); ++i)
        if ((text[i] < 0x01AA && text[i] != 0x000A) || Unicode::IsComplexGraphemeBreak(text[i - 1], text[i]))
            out.push_back(i);
    out.push_back(text.size());
    return out;
}

// For a text with units the list starts with 0 and ends with the length, so it has one entry more
// than there are clusters.
std::vector<size_t> IcuBoundaries(const std::vector<unsigned short>& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString s(reinterpret_cast<const char16_t*>(text.data()), static_cast<int32_t>(text.size()));
    it->setText(s);
    std::vector<size_t> out;
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) out.push_back(static_cast<size_t>(p));
    return out;
}
}  // namespace

// Vowel signs, nasal signs, tone marks and subjoined letters stay with their base, as ICU
// finds them (spacing vowel signs of class 0, which ICU also joins, are left out).
TEST(UnicodeGraphemes, IndicThaiAndTibetanClustersAgreeWithIcu) {
    // The second row, for example, has boundaries 0, 3 and 5: KA with two signs, then KHA with
    // one. The last row checks that marks of other scripts join a Latin letter too, which leaves a
    // single cluster.
    const std::vector<unsigned short> cases[] = {
        {0x0915, 0x0941},                          // Devanagari KA + U
        {0x0915, 0x0941, 0x0901, 0x0916, 0x0947},  // KA + U + CANDRABINDU, KHA + E
        {0x0915, 0x093C, 0x0902},                  // KA + NUKTA + ANUSVARA
        {0x0995, 0x09C1, 0x0A15, 0x0A48, 0x0A95, 0x0AC7, 0x0B15, 0x0B3F},
        {0x0B95, 0x0BC0, 0x0C15, 0x0C46, 0x0C95, 0x0CC6, 0x0D15, 0x0D41},
        {0x0E01, 0x0E34, 0x0E48, 0x0E32},          // Thai KO KAI + SARA I + MAI EK, SARA AA
        {0x0E19, 0x0E49, 0x0E33},                  // Thai NO NU + MAI THO + SARA AM
        {0x0E01, 0x0E31, 0x0E19, 0x0E4C},
        {0x0E81, 0x0EB4, 0x0EC8, 0x0EAB, 0x0EBC},  // Lao
        {0x0F40, 0x0FB1, 0x0F72, 0x0F66, 0x0F90, 0x0FB2, 0x0F74, 0x0F7E},  // Tibetan stacks
        {'a', 0x0941, 0x0E34},
    };
    for (const auto& text : cases) EXPECT_EQ(OurBoundaries(text), IcuBoundaries(text)) << std::hex << text[0] << " " << text[1];
}

TEST(UnicodeGraphemes, TruncatesIndicAndThaiByClusters) {
    unistring out;
    const unistring ku = U({0x0915, 0x0941, 0x0916});
    // The limit counts clusters: with 1, the letter and its vowel sign both stay and the cut falls
    // before 0x0916.
    EXPECT_TRUE(Unicode::TruncateGraphemes(out, ku, 1, Unicode::kTruncateOnly));
    EXPECT_EQ(out, U({0x0915, 0x0941}));
    const unistring thai = U({0x0E01, 0x0E34, 0x0E48, 0x0E02, 0x0E03});
    // The ellipsis takes one of the two places, so only the first cluster, three units long, is
    // left of the text.
    EXPECT_TRUE(Unicode::TruncateGraphemes(out, thai, 2, Unicode::kTruncateWithEllipsis));
    EXPECT_EQ(out, U({0x0E01, 0x0E34, 0x0E48, 0x2026}));
    // The whole Tibetan stack is one cluster and fits, so nothing is cut and the answer is false.
    EXPECT_FALSE(Unicode::TruncateGraphemes(out, U({0x0F40, 0x0FB1, 0x0F72}), 1, Unicode::kTruncateOnly));
}

// Two regional indicators make one flag; a run of them is read in pairs from its start, and
// a mark between two ends the run. Every cut falls where ICU's character iterator finds a
// boundary.
TEST(UnicodeGraphemes, CutsKeepFlagsWholeAsIcuFindsThem) {
    const unsigned short J = 0xDDEF, P = 0xDDF5, F = 0xDDEB, R = 0xDDF7;  // the low halves
    const std::vector<unsigned short> cases[] = {
        {0xD83C, J, 0xD83C, P},                                    // one flag
        {0xD83C, J, 0xD83C, P, 0xD83C, F, 0xD83C, R},              // two
        {0xD83C, J, 0xD83C, P, 0xD83C, F},                         // a flag and a lone indicator
        {'a', 0xD83C, J, 0xD83C, P, 'b', 0xD83C, F, 0xD83C, R},    // between letters
        {'a', 0xD83C, J, 0xD83C, P, 0xD83C, F, 0xD83C, R, 0xD83C, J, 'z'},
        {0xD83C, J, 0x0301, 0xD83C, P, 0xD83C, F},                 // a mark ends the run
        {0xD83C, J, 0xD83C, P, 0x0301, 0xD83C, F, 0xD83C, R},      // a flag with a mark
        {0x000D, 0x000A, 0xD83C, J, 0xD83C, P, 0x000D, 0x000A},
    };
    for (const auto& text : cases) {
        const std::vector<size_t> icu = IcuBoundaries(text);
        const unistring whole(text.data(), text.size());
        // Runs past the number of clusters up to the number of units, so limits that cut nothing
        // are tried as well.
        for (size_t n = 0; n <= text.size(); ++n) {
            unistring out;
            const bool cut = Unicode::TruncateGraphemes(out, whole, n, Unicode::kTruncateOnly);
            const size_t clusters = icu.size() - 1;
            // icu[n] is where cluster n begins, and so the length of the first n clusters. Two
            // flags have eight units and boundaries 0, 4 and 8: a limit of 1 expects 4 units, and
            // a limit of 2 expects all 8.
            const size_t expected = n >= text.size() || clusters <= n ? text.size() : icu[n];
            EXPECT_EQ(out.size(), expected) << "case of " << text.size() << " units, n " << n;
            EXPECT_EQ(cut, expected < text.size()) << "case of " << text.size() << " units, n " << n;
        }
    }
    unistring out;
    const unistring flags = U({0xD83C, J, 0xD83C, P, 0xD83C, F, 0xD83C, R, 'x'});
    // Of the three clusters one is kept, because the ellipsis counts towards the limit; the flag
    // keeps all four of its units.
    EXPECT_TRUE(Unicode::TruncateGraphemes(out, flags, 2, Unicode::kTruncateWithEllipsis));
    EXPECT_EQ(out, U({0xD83C, J, 0xD83C, P, 0x2026}));
}

TEST(UnicodeGraphemes, TruncatesByClusters) {
    const unistring abcdef = A("abcdef");
    unistring out;
    // The ellipsis counts as a cluster, so a limit of 3 leaves two letters. A text that fits gets
    // no ellipsis and returns false, as "abc" does below.
    EXPECT_TRUE(Unicode::TruncateGraphemes(out, abcdef, 3, Unicode::kTruncateWithEllipsis));
    EXPECT_EQ(out, A("ab") + static_cast<unsigned short>(0x2026));
    EXPECT_TRUE(Unicode::TruncateGraphemes(out, abcdef, 3, Unicode::kTruncateOnly));
    EXPECT_EQ(out, A("abc"));
    EXPECT_FALSE(Unicode::TruncateGraphemes(out, A("abc"), 3, Unicode::kTruncateWithEllipsis));
    EXPECT_EQ(out, A("abc"));
    const unistring accented = U({'e', 0x0301, 'x'});
    // Three units but two clusters: counting units would have cut off the 'x'.
    EXPECT_FALSE(Unicode::TruncateGraphemes(out, accented, 2, Unicode::kTruncateOnly));
    EXPECT_EQ(out, accented);
    EXPECT_TRUE(Unicode::TruncateGraphemes(out, U({'e', 0x0301, 'x', 'y'}), 2, Unicode::kTruncateOnly));
    EXPECT_EQ(out, accented);
    // The ellipsis uses up the only place, so no text is left beside it.
    EXPECT_TRUE(Unicode::TruncateGraphemes(out, abcdef, 1, Unicode::kTruncateWithEllipsis));
    EXPECT_EQ(out, U({0x2026}));
    EXPECT_TRUE(Unicode::TruncateGraphemes(out, abcdef, 0, Unicode::kTruncateOnly));
    EXPECT_TRUE(out.empty());
    unistring self = abcdef;
    // Source and destination may be the same string.
    EXPECT_TRUE(Unicode::TruncateGraphemes(self, self, 2, Unicode::kTruncateOnly));
    EXPECT_EQ(self, A("ab"));
}

TEST(UnicodeStrings, SpacesAndStripping) {
    // The flag picks the end to look at: false for the first unit, true for the last. 0x00A0
    // counts as a space here although its category is 11, so the category alone does not decide
    // this.
    EXPECT_TRUE(Unicode::IsLeadingTrailingSpace(U({0x3000, 'a'}), false));
    EXPECT_FALSE(Unicode::IsLeadingTrailingSpace(U({0x3000, 'a'}), true));
    EXPECT_TRUE(Unicode::IsLeadingTrailingSpace(U({'a', 0x00A0}), true));
    EXPECT_FALSE(Unicode::IsLeadingTrailingSpace(unistring(), true));
    unistring s = U({' ', 0x00A0, 'a', ' ', 'b', 0x3000, ' '});
    Unicode::StripLeadingSpaces(s);
    EXPECT_EQ(s, U({'a', ' ', 'b', 0x3000, ' '}));
    Unicode::StripTrailingSpaces(s);
    EXPECT_EQ(s, A("a b"));
    // Removes the unit wherever it stands, and not just at the ends.
    Unicode::StripCharacter(s, ' ');
    EXPECT_EQ(s, A("ab"));
    // With nothing but spaces, the search from the end has to stop at the start of the text.
    unistring spaces = A("   ");
    Unicode::StripTrailingSpaces(spaces);
    EXPECT_TRUE(spaces.empty());
    EXPECT_TRUE(Unicode::kEmptyString.empty());
}

namespace {
// The table is split into pages by the high byte: 0x3042 is entry 0x42 of page 0x30.
const Unicode::CollationElement& Element(unsigned short ch) {
    return Unicode::gBaseCollationTable[ch >> 8][ch & 0xFF];
}
}  // namespace

// The weights separate three kinds of difference. 'A' and 'a' share the primary 0x06CF and differ
// in the tertiary, 8 against 2. 0x00C0 keeps that primary but has the secondary 0x0035, the same
// one the grave accent 0x0300 has by itself. Fullwidth letters differ from the ordinary ones only
// in the tertiary.
TEST(UnicodeCollation, ElementsOfTheEra) {
    struct Case { unsigned short ch, variable, primary, secondary, tertiary; };
    const Case cases[] = {
        {0x0020, 1, 0x0109, 0x0020, 0x0002}, {'0', 0, 0x06C5, 0x0020, 0x0002},
        {'A', 0, 0x06CF, 0x0020, 0x0008}, {'a', 0, 0x06CF, 0x0020, 0x0002},
        {0x00C0, 0, 0x06CF, 0x0035, 0x0008}, {0x0300, 0, 0x0000, 0x0035, 0x0002},
        {0xFF21, 0, 0x06CF, 0x0020, 0x0009}, {0xFF41, 0, 0x06CF, 0x0020, 0x0003}};
    for (const Case& c : cases) {
        const Unicode::CollationElement& e = Element(c.ch);
        EXPECT_EQ(e.mVariable, c.variable) << std::hex << c.ch;
        EXPECT_EQ(e.mPrimary, c.primary) << std::hex << c.ch;
        EXPECT_EQ(e.mSecondary, c.secondary) << std::hex << c.ch;
        EXPECT_EQ(e.mTertiary, c.tertiary) << std::hex << c.ch;
    }
    EXPECT_EQ(Element('$').mVariable, 0);
    EXPECT_EQ(Element(0x3042).mTertiary, 0x000E);
    EXPECT_EQ(Element(0x30A2).mTertiary, 0x0011);
    // 0xFFFF is a marker and not a weight, so it has to be ruled out before primaries are
    // compared.
    EXPECT_EQ(Element(0x4E00).mPrimary, 0xFFFF);  // ideographs have no table element
    EXPECT_EQ(Element(0x00C6).mPrimary, 0xFFFF);  // expanded instead
}

TEST(UnicodeCollation, ExpansionsNameTheCharactersTheyStandFor) {
    const std::pair<unsigned short, std::vector<unsigned short>> cases[] = {
        {0x00C6, {'A', 'E'}}, {0x00DF, {'s', 's'}}, {0xFB01, {'f', 'i'}}};
    for (const auto& [ch, stands] : cases) {
        // The table gives a start and a count, and the records themselves lie in one shared array:
        // 0x00C6 has a count of 2, and its records stand for 'A' and 'E'.
        const Unicode::CollationExpansion& x = Unicode::gCompCollationTable[ch >> 8][ch & 0xFF];
        // Stops here on a wrong count, because the loop below indexes the data by the expected
        // number of records.
        ASSERT_EQ(x.mCount, stands.size());
        for (size_t i = 0; i < stands.size(); ++i) {
            const Unicode::CollationRecord& r = Unicode::gCompCollationData[x.mFirst + i];
            EXPECT_EQ(r.mCharacter, stands[i]);
            EXPECT_EQ(r.mPrimary, Element(stands[i]).mPrimary);
            if (ch != 0x00DF) EXPECT_EQ(r.mTertiary, Element(stands[i]).mTertiary);
            else EXPECT_EQ(r.mTertiary, 4);  // the sharp s keeps its own case weight
        }
    }
    // A count of 0 means that the unit has no expansion, as with 'A'.
    EXPECT_EQ(Unicode::gCompCollationTable[0][0x41].mCount, 0);
    for (unsigned c = 0; c <= 0xFFFF; ++c) {  // every expansion lies inside the data
        const Unicode::CollationExpansion& x = Unicode::gCompCollationTable[c >> 8][c & 0xFF];
        if (x.mCount) {
            // The sum may equal the data count, since the last record used is at mFirst + mCount -
            // 1.
            ASSERT_LE(static_cast<unsigned long>(x.mFirst) + x.mCount, Unicode::gCompCollationDataCount);
        }
    }
}

// Controls, spaces, punctuation and most symbols are variable, currency symbols not; a
// unit with an expansion counts by its first element.
TEST(UnicodeCollation, VariableUnitsOfTheEra) {
    int variable = 0;
    for (unsigned c = 0; c <= 0xFFFF; ++c) {
        // The expansion is looked up first because the unit's own element may hold just the 0xFFFF
        // marker, as it does for 0x00C6.
        const Unicode::CollationExpansion& x = Unicode::gCompCollationTable[c >> 8][c & 0xFF];
        const bool v = x.mCount ? Unicode::gCompCollationData[x.mFirst].mVariable != 0
                                : Element(static_cast<unsigned short>(c)).mVariable != 0;
        if (v) ++variable;
    }
    EXPECT_EQ(variable, 1519);
    const std::pair<unsigned short, int> cases[] = {
        {0x0009, 1}, {' ', 1}, {'.', 1}, {'+', 1}, {0x00A9, 1}, {'$', 0}, {0x20AC, 0},
        {'a', 0}, {'0', 0}, {0x200B, 1}, {0x00AD, 1}, {0x200E, 1}, {0xFEFF, 1}, {0x0301, 0}};
    for (auto [ch, v] : cases) EXPECT_EQ(Element(ch).mVariable, v) << std::hex << ch;
}

// The compatibility ideographs weigh as the ideograph they are canonically equivalent to
// (ICU's decomposition), which the key builder weighs with its code point alone; the
// unified ones among them weigh with their own code point.
TEST(UnicodeCollation, CompatibilityIdeographsWeighAsTheirIdeographs) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    int checked = 0;
    for (unsigned c = 0xF900; c <= 0xFA2D; ++c) {
        icu::UnicodeString d = nfd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
        ASSERT_TRUE(U_SUCCESS(status));
        // charAt(0) below is the whole character only if the result is a single unit.
        ASSERT_EQ(d.length(), 1);
        const Unicode::CollationElement& e = Element(static_cast<unsigned short>(c));
        // For 0xF900 ICU gives 0x8C48, and the primary must be that code point. A unified one such
        // as 0xFA0E has no decomposition, so it is compared with itself.
        EXPECT_EQ(e.mPrimary, d.charAt(0)) << std::hex << c;
        EXPECT_EQ(e.mSecondary, 0) << std::hex << c;
        EXPECT_EQ(e.mTertiary, 0) << std::hex << c;
        ++checked;
    }
    EXPECT_EQ(checked, 0xFA2D - 0xF900 + 1);
    // Circled and annotation forms keep their variant's tertiary weight.
    EXPECT_EQ(Element(0x3280).mPrimary, 0x4E00);
    // 0x3280 and 0x3192 share a primary with each other and with the plain ideograph; the tertiary
    // is what tells the two apart.
    EXPECT_EQ(Element(0x3280).mTertiary, 0x0006);
    EXPECT_EQ(Element(0x3192).mPrimary, 0x4E00);
    EXPECT_EQ(Element(0x3192).mTertiary, 0x0014);
}

// Every record of an expansion names the character it stands for, with that character's
// primary; an ideograph stands for itself.
TEST(UnicodeCollation, EveryExpansionRecordNamesItsCharacter) {
    EXPECT_EQ(Unicode::gCompCollationDataCount, 2564ul);
    for (unsigned long i = 0; i < Unicode::gCompCollationDataCount; ++i) {
        const Unicode::CollationRecord& r = Unicode::gCompCollationData[i];
        ASSERT_NE(r.mCharacter, 0) << i;
        // The table element of an ideograph holds the 0xFFFF marker, so its record is checked
        // against the code point instead.
        if (r.mCharacter >= 0x4E00 && r.mCharacter <= 0x9FA5) {
            EXPECT_EQ(r.mPrimary, r.mCharacter) << i;
        } else {
            EXPECT_EQ(r.mPrimary, Element(r.mCharacter).mPrimary) << i << " " << std::hex << r.mCharacter;
        }
    }
}

// The primary order of letters and digits agrees with ICU's root collation.
TEST(UnicodeCollation, PrimaryOrderAgreesWithIcu) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    // At primary strength ICU ignores accents and case, as a comparison of mPrimary alone does:
    // 'a' and 'A' are equal on both sides.
    collator->setStrength(icu::Collator::PRIMARY);
    std::vector<unsigned short> pool;
    for (unsigned c = 0x30; c < 0x500; ++c) {
        const unsigned char category = Unicode::GetCategory(static_cast<unsigned short>(c));
        // Categories 4, 15 and 16 are those of '0', 'A' and 'a'. Units with the 0xFFFF marker are
        // left out because their order does not come from this element.
        if ((category == 4 || category == 15 || category == 16) && Element(static_cast<unsigned short>(c)).mPrimary != 0xFFFF)
            pool.push_back(static_cast<unsigned short>(c));
    }
    // The inner step of 7 keeps the number of pairs down; since j starts at i + 1, the partners
    // tried shift along with i.
    for (size_t i = 0; i < pool.size(); ++i)
        for (size_t j = i + 1; j < pool.size(); j += 7) {
            const char16_t a = pool[i], b = pool[j];
            const int ours = Element(pool[i]).mPrimary < Element(pool[j]).mPrimary ? -1
                           : Element(pool[i]).mPrimary > Element(pool[j]).mPrimary ? 1 : 0;
            // ICU answers with -1, 0 or 1, so the two results can be compared directly.
            const int theirs = collator->compare(icu::UnicodeString(a), icu::UnicodeString(b), status);
            ASSERT_EQ(ours, theirs) << std::hex << pool[i] << " " << pool[j];
        }
}
