/*
 * Checks TextBuffer's searching, comparing, breaking and rewriting operations, and the collation
 * helpers that keep keys between calls. Most tests follow one pattern: build a text from a table
 * or a seeded generator, work out the answer independently with a plain string search, a small
 * model, ICU or the International over the whole text, and demand the same answer from the buffer.
 * Texts holds one string both in memory and streamed, so the same question can be put to both
 * forms. The seed and round in the traces are enough to repeat a failing random case.
 */
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/CollationMatch.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/tests/TextTestStream.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

using TextTest::TestStream;
// Serves both as the "not found" result and, where a count is expected, as "up to the end of the
// text".
constexpr unsigned long kNo = TextBuffer::kNoPosition;

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }
// The pointer is valid only while the string lives. A temporary lasts until the end of the full
// expression, which is enough for a call that uses the units before it returns.
const unsigned short* U(const std::u16string& s) { return U(s.c_str()); }

std::u16string Contents(const TextBuffer& buffer) {
    unistring out;
    buffer.Get(out, 0, buffer.GetLength());
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), out.size());
}

TextBuffer Make(const std::u16string& text) {
    TextBuffer buffer;
    buffer.Set(U(text), text.size());
    return buffer;
}

// Buffers over the same text: held in memory with the gap inside it, and streamed.
struct Texts {
    explicit Texts(const std::u16string& text) : mText(text) {
        mLoaded.Set(U(text), text.size());
        mLoaded.Insert(U(u""), 0, text.size() / 3);  // moves the gap into the text
        mStreamed.Reset(new TestStream(text));
    }
    std::u16string mText;
    TextBuffer mLoaded;
    TextBuffer mStreamed;
};

// The alphabet must not be empty, since its size is the divisor. A unit that is repeated in the
// alphabet comes up more often.
std::u16string RandomText(std::mt19937& rng, size_t length, const std::u16string& alphabet) {
    std::u16string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    return text;
}

// Folds unit by unit, so the length stays the same and a position found in the lowered copy is
// also the position in the original text.
std::u16string Lowered(std::u16string s) {
    for (char16_t& c : s) c = char16_t(Unicode::FoldCase(c, Unicode::kLowerCase, 0));
    return s;
}

unsigned long Brute(const std::u16string& text, const std::u16string& pattern, unsigned long from) {
    // The size is compared first because the subtraction is unsigned: with 5 units of text and a
    // pattern of 6 it would wrap to a huge number and let the search go on. The second test
    // rejects a start from which the pattern can no longer fit.
    if (pattern.size() > text.size() || from > text.size() - pattern.size()) return kNo;
    const size_t found = text.find(pattern, from);
    return found == std::u16string::npos ? kNo : found;
}

// Patterns taken from the text around the window edges of a streamed buffer (4096 units)
// and random ones, against a search over the whole text as one string.
TEST(TextSearch, FindsAcrossWindowEdgesAsBruteForce) {
    const unsigned seed = 11;
    std::mt19937 rng(seed);
    Texts texts(RandomText(rng, 10000, u"abAB"));
    const std::u16string& text = texts.mText;
    const std::u16string lowered = Lowered(text);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        // Each tenth round asks for up to 5000 units, more than one 4096-unit window holds; the
        // others use 1 to 12.
        const unsigned long length = 1 + rng() % (round % 10 == 0 ? 5000 : 12);
        const unsigned long edge = 4096ul * (1 + rng() % 2);
        // Odd rounds start the pattern 0 to length - 1 units before 4096 or 8192, so the match
        // includes the unit at the edge. With edge 4096 and length 12 the start lies between 4085
        // and 4096. Lengths in odd rounds are at most 12, which keeps the subtraction from
        // wrapping.
        unsigned long at = round % 2 ? edge - rng() % length : rng() % (text.size() - length);
        at = std::min<unsigned long>(at, text.size() - length);
        std::u16string pattern = text.substr(at, length);
        // Rounds divisible by 5, among them those with the long lengths, search for random
        // lower-case letters instead, so the pattern may well be absent and kNo the expected
        // answer.
        if (round % 5 == 0) pattern = RandomText(rng, length, u"ab");
        // Runs from 0 to 10000 inclusive, so the position just behind the last unit is tried too.
        const unsigned long from = rng() % 10001;
        const unsigned long expected = Brute(text, pattern, from);
        for (TextBuffer* buffer : {&texts.mLoaded, &texts.mStreamed}) {
            ASSERT_EQ(buffer->FindLiteral(U(pattern), from, pattern.size()), expected);
            const TextBuffer p = Make(pattern);
            const unsigned long folded = Brute(lowered, Lowered(pattern), from);
            ASSERT_EQ(buffer->FindFoldingCase(p, from, 0), folded);
            // Backward: the last match at or before from.
            size_t last = from >= text.size() ? std::u16string::npos : from;
            // A match cannot start later than size - pattern size. From 10000 with a pattern of 12
            // the start is first npos and then cut to 9988, the last place where it fits.
            if (pattern.size() <= text.size()) last = std::min<size_t>(last, text.size() - pattern.size());
            const size_t back = lowered.rfind(Lowered(pattern), last);
            ASSERT_EQ(buffer->FindPrevLiteralFoldingCase(U(pattern), from, pattern.size(), 0),
                      back == std::u16string::npos ? kNo : back);
            // Searching may rearrange what a buffer holds, so its inner state is checked after
            // each round and the streamed content is compared in full after the loop.
            ASSERT_TRUE(buffer->IsConsistent());
        }
    }
    EXPECT_EQ(Contents(texts.mStreamed), text);
}

TEST(TextSearch, ExactSearchEdgeCases) {
    const TextBuffer text = Make(u"abcab");
    // An empty pattern is found where the search starts, even at 99 in a text of 5 units.
    EXPECT_EQ(text.FindLiteral(U(u""), 99, 0), 99ul);
    EXPECT_EQ(text.FindLiteral(U(u"abcabc"), 0, 6), kNo);
    EXPECT_EQ(text.FindLiteral(U(u"ab"), 1, 2), 3ul);
    // Only one unit is left from 4, so the two-unit pattern cannot fit, although "a" and "b" both
    // occur earlier.
    EXPECT_EQ(text.FindLiteral(U(u"ab"), 4, 2), kNo);
    EXPECT_TRUE(text.IsMatch(U(u"cab"), 2, 3));
    EXPECT_FALSE(text.IsMatch(U(u"cabx"), 2, 4));
    EXPECT_TRUE(text.IsEqual(U(u"abcab"), 5));
    // IsEqual compares whole texts: a matching prefix of 4 units is not equal to a text of 5.
    EXPECT_FALSE(text.IsEqual(U(u"abca"), 4));
    EXPECT_TRUE(text == Make(u"abcab"));
    EXPECT_FALSE(text == Make(u"abcaB"));

    // A match has to end on a grapheme boundary. The "e" followed by U+0301 is only part of a
    // grapheme, so the search skips it and finds the plain "e" at 2 in the third text. An empty
    // pattern asked for at 1, inside the first grapheme, moves on to the boundary at 2.
    EXPECT_EQ(Make(u"e\u0301").FindGrapheme(U(u"e"), 0, 1), kNo);
    EXPECT_EQ(Make(u"ex").FindGrapheme(U(u"e"), 0, 1), 0ul);
    EXPECT_EQ(Make(u"e\u0301e").FindGrapheme(U(u"e"), 0, 1), 2ul);
    EXPECT_EQ(Make(u"e\u0301x").FindGrapheme(U(u""), 1, 0), 2ul);
}

TEST(TextSearch, CaseFoldingFollowsTheLocaleType) {
    const TextBuffer text = Make(u"xx\u0130STANBUL");
    // The dotted capital U+0130 at 2 matches "i" under the Turkish locale type, so the whole word
    // is found there.
    EXPECT_EQ(text.FindFoldingCase(Make(u"istanbul"), 0, Unicode::kTurkishLocale), 2ul);
    // The numbers are start and count, first in the text and then in the pattern: "STA" at 3
    // against "sta" at 2. Different counts never match (3 against 2), nor does a range that runs
    // over the end (9 + 3 in 10 units).
    EXPECT_TRUE(TextBuffer::IsMatchFoldingCase(text, 3, 3, Make(u"--sta"), 2, 3, 0));
    EXPECT_FALSE(TextBuffer::IsMatchFoldingCase(text, 3, 3, Make(u"sta"), 0, 2, 0));
    EXPECT_FALSE(TextBuffer::IsMatchFoldingCase(text, 9, 3, Make(u"sta"), 0, 3, 0));
    EXPECT_TRUE(text.IsMatchFoldingCase(Make(u"Bul"), 7, 0));
    EXPECT_FALSE(text.IsMatchFoldingCase(Make(u"Bulx"), 7, 0));
    // Going backward, kNo as the start finds nothing, while a real position past the end, such as
    // 100, is brought back to the text and finds the "x" at 1.
    EXPECT_EQ(text.FindPrevLiteralFoldingCase(U(u"x"), kNo, 1, 0), kNo);
    EXPECT_EQ(text.FindPrevLiteralFoldingCase(U(u"x"), 100, 1, 0), 1ul);
    EXPECT_EQ(text.FindPrevLiteralFoldingCase(U(u""), 5, 0, 0), 5ul);
    // Every ASCII unit folds as the case tables say (they pair it with its other case).
    for (const int type : {0, Unicode::kTurkishLocale}) {
        for (char16_t u = 0; u < 0x80; ++u) {
            const TextBuffer unit = Make(std::u16string(1, u));
            char16_t other = char16_t(Unicode::FoldCase(u, Unicode::kLowerCase, type));
            // A unit that lower-casing leaves alone is paired with its upper case instead. One
            // without any case, such as "1", stays itself and is compared with itself.
            if (other == u) other = char16_t(Unicode::FoldCase(u, Unicode::kUpperCase, type));
            const TextBuffer pattern = Make(std::u16string(1, other));
            ASSERT_EQ(unit.FindFoldingCase(pattern, 0, type), 0ul) << "unit " << int(u) << " type " << type;
        }
    }
}

TEST(TextSearch, WidthAndKanaFoldingCountsTheTextsUnits) {
    // Halfwidth KA with the halfwidth voiced mark against fullwidth GA, both ways.
    const TextBuffer halfwidth = Make(u"x\uFF76\uFF9Ey");
    const TextBuffer fullwidth = Make(u"\u30AC");
    // Starts at a value that no result here can have, so a call that fails to write it shows up.
    unsigned long matched = 99;
    // The count is in units of the text and not of the pattern: the half-width pair covers 2
    // units, and the other way round the single U+30AC covers 1.
    EXPECT_TRUE(halfwidth.IsMatchFoldingAll(fullwidth, 1, matched, 0));
    EXPECT_EQ(matched, 2ul);
    EXPECT_TRUE(Make(u"\u30ACy").IsMatchFoldingAll(Make(u"\uFF76\uFF9E"), 0, matched, 0));
    EXPECT_EQ(matched, 1ul);
    // Plain KA must not match a half-width KA that carries a voiced mark, and a failed match sets
    // the count to 0.
    EXPECT_FALSE(halfwidth.IsMatchFoldingAll(Make(u"\u30AB"), 1, matched, 0));
    EXPECT_EQ(matched, 0ul);
    EXPECT_EQ(halfwidth.FindFoldingAll(fullwidth, 0, 0), 1ul);
    // Halfwidth katakana, fullwidth Latin and case fold together.
    const TextBuffer mixed = Make(u"ab\uFF21\uFF22\uFF76c");
    // The full-width letters at 2 and 3 and the half-width KA at 4 match "ab" and U+30AB. The
    // plain "ab" at 0 lies before the start.
    EXPECT_EQ(mixed.FindLiteralFoldingAll(U(u"ab\u30AB"), 1, 3, 0), 2ul);
    EXPECT_EQ(mixed.FindLiteralFoldingAll(U(u"ab"), 5, 2, 0), kNo);
    EXPECT_EQ(mixed.FindLiteralFoldingAll(U(u""), 50, 0, 0), 50ul);
    // The pattern never matches past the text's end.
    EXPECT_FALSE(mixed.IsMatchFoldingAll(U(u"c\0"), 5, 2, 0));
}

// Words found through 64-unit windows agree with the International over the whole text.
TEST(TextSearch, WordSearchesAcrossWindowsMatchTheWholeText) {
    const Locale locale(Locale::kEnglish);
    const International& international = *locale.GetInternational();
    const unsigned seed = 5;
    std::mt19937 rng(seed);
    std::u16string text;
    while (text.size() < 3000) {
        // Kind 0 makes words of up to 150 units, longer than a 64-unit window, so a word's edge
        // can lie several windows away. Kind 1 makes numbers, the other kinds short words; one to
        // three separators follow each.
        const int kind = int(rng() % 4);
        const size_t length = 1 + rng() % (kind == 0 ? 150 : 8);
        text += RandomText(rng, length, kind == 1 ? u"0123" : u"abcdxyz\u00E9");
        text += RandomText(rng, 1 + rng() % 3, u" ,.-\n");
    }
    Texts texts(text);
    // Points into the local string, which must not change from here on. The buffers work on their
    // own copies.
    const unsigned short* whole = U(text);
    // The positions run up to one past the text's length, in random steps of 1 to 7.
    for (unsigned long p = 0; p < text.size() + 2; p += 1 + rng() % 7) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " position " << p);
        for (TextBuffer* buffer : {&texts.mLoaded, &texts.mStreamed}) {
            unsigned long mine = kNo, theirs = kNo;
            // At or past the end the forward searches must fail, so the International is not asked
            // there at all. The backward searches are asked at every position tried, past the end
            // as well.
            const bool inText = p < text.size();
            bool found = inText && international.FindNextWordBegin(whole, text.size(), p, theirs);
            // The found position is compared only after a success, since nothing is expected of it
            // when the search fails.
            ASSERT_EQ(buffer->FindNextWordBegin(p, mine, international), found);
            if (found) { ASSERT_EQ(mine, theirs); }
            found = inText && international.FindNextWordEnd(whole, text.size(), p, theirs);
            ASSERT_EQ(buffer->FindNextWordEnd(p, mine, international), found);
            if (found) { ASSERT_EQ(mine, theirs); }
            found = international.FindPrevWordBegin(whole, text.size(), p, theirs);
            ASSERT_EQ(buffer->FindPrevWordBegin(p, mine, international), found);
            if (found) { ASSERT_EQ(mine, theirs); }
            found = international.FindPrevWordEnd(whole, text.size(), p, theirs);
            ASSERT_EQ(buffer->FindPrevWordEnd(p, mine, international), found);
            if (found) { ASSERT_EQ(mine, theirs); }
        }
    }
    unsigned long result;
    EXPECT_FALSE(Make(u"").FindNextWordBegin(0, result, international));
    EXPECT_FALSE(Make(u"").FindPrevWordBegin(0, result, international));
    // Position 3 is the "c" that begins a word and 4 lies inside it. Position 2, just behind "ab",
    // is a word break without being a word's beginning. An empty text has no break, not even at 0.
    EXPECT_TRUE(Make(u"ab cd").IsWordBegin(3, locale));
    EXPECT_FALSE(Make(u"ab cd").IsWordBegin(4, locale));
    EXPECT_TRUE(Make(u"ab cd").IsWordBreak(2, locale));
    EXPECT_FALSE(Make(u"").IsWordBreak(0, locale));
}

TEST(TextSearch, CollationMatchingOfEmptyPatternsAndUnsetLocales) {
    const TextBuffer text = Make(u"abc");
    const Locale english(Locale::kEnglish);
    unsigned long matched = 9;
    // An empty pattern matches at once and covers 0 units. With an unset Locale there is nothing
    // to collate by, so any other pattern fails, even "a" at the start of "abc".
    EXPECT_TRUE(text.IsMatchWithLocale(TextBuffer(), 1, matched, english, true));
    EXPECT_EQ(matched, 0ul);
    EXPECT_EQ(text.FindWithLocale(TextBuffer(), 2, english), 2ul);
    EXPECT_FALSE(text.IsMatchWithLocale(Make(u"a"), 0, matched, Locale(), true));
    EXPECT_EQ(text.FindWithLocale(Make(u"a"), 0, Locale()), kNo);
    EXPECT_EQ(text.SortCompare(text, *english.GetInternational(), 3), 0);
    // An empty text sorts before any other text, and two equal texts give 0.
    EXPECT_EQ(TextBuffer().SortCompare(text, *english.GetInternational(), 3), -1);
    EXPECT_EQ(text.SortCompare(TextBuffer(), *english.GetInternational(), 3), 1);
}

TEST(TextSearch, CollationMatchingIgnoresCaseAndAccentsOnThePrimaryLevel) {
    const Locale english(Locale::kEnglish);
    const TextBuffer text = Make(u"Un caf\u00E9 au R\u00C9SUM\u00C9 ici");
    unsigned long matched = 0;
    // Case and accents are ignored, so "resume" matches the accented capitals at 11. "cafes" finds
    // nothing, because its "s" has no partner in the text.
    EXPECT_EQ(text.FindWithLocale(Make(u"resume"), 0, english), 11ul);
    EXPECT_EQ(text.FindWithLocale(Make(u"CAFE"), 0, english), 3ul);
    EXPECT_EQ(text.FindWithLocale(Make(u"cafes"), 0, english), kNo);
    EXPECT_TRUE(text.IsMatchWithLocale(Make(u"cafe"), 3, matched, english, true));
    EXPECT_EQ(matched, 4ul);
    EXPECT_FALSE(text.IsMatchWithLocale(Make(u"cafe"), 4, matched, english, true));

    const International& international = *english.GetInternational();
    // The order is the language's and not that of the code units: "B" is 0x42 and "a" is 0x61, yet
    // "apple" comes first; U+00E1 is far above "b" and still sorts before it.
    EXPECT_LT(Make(u"apple").SortCompare(Make(u"Banana"), international, 3), 0);
    EXPECT_GT(Make(u"b").SortCompare(Make(u"\u00E1"), international, 3), 0);
}

// The grapheme-by-grapheme order as first written: each grapheme (with a half-width voiced
// mark after it) copied out and given its own key.
int ReferenceSortCompare(const TextBuffer& x, const TextBuffer& y, const International& international, int levels) {
    // Makes the key of the grapheme at position and moves position behind it. The length goes into
    // MakeKey as the room available, 32 bytes, and comes back as the size of the key, so it must
    // be set again before each call.
    auto key = [&](const TextBuffer& text, unsigned long& position, unsigned char* bytes, unsigned char& length) {
        unsigned long next = text.NextGrapheme(position);
        if (next < text.GetLength() && (text.GetChar(next) == 0xFF9E || text.GetChar(next) == 0xFF9F)) ++next;
        unistring grapheme;
        text.Get(grapheme, position, next - position);
        length = 32;
        international.MakeKey(bytes, length, grapheme.data(), grapheme.size(), false, levels);
        position = next;
    };
    unsigned long mine = 0, theirs = 0;
    for (;;) {
        const bool mineEnded = mine >= x.GetLength(), theirsEnded = theirs >= y.GetLength();
        // When both texts end together they are equal; a text that ends first sorts first, so "ab"
        // comes before "abc".
        if (mineEnded) return theirsEnded ? 0 : -1;
        if (theirsEnded) return 1;
        unsigned char a[32], b[32], aLength = 0, bLength = 0;
        key(x, mine, a, aLength);
        key(y, theirs, b, bLength);
        // The keys are compared over their common length first, and only then does the shorter one
        // count as smaller. The result is reduced to -1 or 1, because the test compares values and
        // not just signs.
        const int order = std::memcmp(a, b, std::min(aLength, bLength));
        if (order != 0) return order < 0 ? -1 : 1;
        if (aLength != bLength) return aLength < bLength ? -1 : 1;
    }
}

// Random pairs of texts (mostly one a variation of the other, so that comparisons run deep)
// over mixed scripts, combining marks, ignorables, half-width kana with their voiced marks,
// surrogates and case variants, held in memory (with the gap inside) and streamed, in
// several languages and levels: the order is the reference's, value for value.
TEST(TextSearch, SortCompareAgreesWithGraphemeByGraphemeKeys) {
    static const char16_t kPool[] =
        u"aAbBcCdDhHlLsSzZyY019 -.'"                  // ASCII, with the pieces of contractions
        u"\u00E9\u00C9\u00E8\u00E0\u00FC\u00DC\u00F6\u00DF\u00F1\u00E6\u00F8\u00E5\u00C5"
        u"\u0130\u0131\u010D\u010C\u0161\u0142"      // Turkish dotted and dotless i, carons
        u"\u0301\u0308\u0327\u030C\u0300\u20DD"      // combining marks
        u"\u00AD\u200B\u200D\uFEFF\u0000\n\r"        // ignorables, controls, line breaks
        u"\uFF76\uFF8A\uFF73\uFF9E\uFF9F\u30FC"      // half-width kana, voiced marks, long sound
        u"\u304B\u304C\u30AB\u30AC\u3099\u309A\u3041"  // kana and combining voiced marks
        u"\u03A3\u03C3\u03C2\u0416\u0436\u05D0\u05B0\u0628\u064E"
        u"\u0915\u094D\u0937\u0E01\u0E31\u1100\u1161\uAC00\u4E00\u9FA5\uF900"
        u"\U0001F600\U00010000\uFFFD\uFFFE\uFFFF";
    std::u16string pool(kPool, std::size(kPool) - 1);  // the 0 unit included
    pool += {char16_t(0xD83D), char16_t(0xDC00)};      // surrogates alone
    const Locale::Type languages[] = {Locale::kEnglish, Locale::kJapanese, Locale::kFrench,
                                      Locale::kGerman,  Locale::kCzech,    Locale::kSpanishTraditional,
                                      Locale::kTurkish, Locale::kUnicodeRaw, Locale::kUnicodeStandard,
                                      Locale::kChinese, Locale::kHungarian, Locale::kHindi};
    const int levelCounts[] = {0, 1, 2, 3, 6, 32};
    const unsigned seed = 20260;
    std::mt19937 rng(seed);
    // Takes its string by value, so the text it starts from stays unchanged. An empty string
    // cannot have a unit changed and comes back as it is.
    auto variant = [&](std::u16string s) {
        switch (rng() % 5) {
            case 0: return s;
            case 1:  // one unit changed
                if (!s.empty()) s[rng() % s.size()] = pool[rng() % pool.size()];
                return s;
            case 2:  // case flipped
                for (char16_t& c : s)
                    if (rng() % 3 == 0) c = char16_t(Unicode::FoldCase(c, rng() % 2 ? Unicode::kUpperCase : Unicode::kLowerCase, 0));
                return s;
            case 3:  // a unit inserted
                // The insert position may equal the size, which appends, so an empty string can be
                // varied here too.
                s.insert(rng() % (s.size() + 1), 1, pool[rng() % pool.size()]);
                return s;
            default:  // a shared prefix and a new tail
                // The cut lies anywhere from 0 to the full size, and 0 to 3 new units follow.
                // Keeping everything and adding nothing gives two equal texts.
                return s.substr(0, rng() % (s.size() + 1)) + RandomText(rng, rng() % 4, pool);
        }
    };
    for (int round = 0; round < 6000; ++round) {
        const Locale locale(languages[rng() % std::size(languages)]);
        const International& international = *locale.GetInternational();
        const int levels = levelCounts[rng() % std::size(levelCounts)];
        // Now and then long enough for the streamed buffers to move their window.
        const std::u16string prefix = round % 200 == 0 ? RandomText(rng, 5000, u"abAB\u00E9\u0301") : u"";
        const std::u16string a = prefix + RandomText(rng, rng() % 12, pool);
        // Three times out of four the second text is a variation of the first; otherwise it is an
        // independent one behind the same prefix.
        const std::u16string b = rng() % 4 ? variant(a) : prefix + RandomText(rng, rng() % 12, pool);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round << " language "
                                        << international.GetCountryCode() << " levels " << levels);
        Texts x(a), y(b);
        const TextBuffer plainX = Make(a), plainY = Make(b);
        const int expected = ReferenceSortCompare(plainX, plainY, international, levels);
        ASSERT_EQ(plainX.SortCompare(plainY, international, levels), expected);
        // Memory against stream and stream against memory, so each side of the comparison is read
        // in both forms.
        ASSERT_EQ(x.mLoaded.SortCompare(y.mStreamed, international, levels), expected);
        ASSERT_EQ(x.mStreamed.SortCompare(y.mLoaded, international, levels), expected);
        // The reversed order is checked against the reference run with its sides swapped, not
        // against the negated first answer.
        ASSERT_EQ(plainY.SortCompare(plainX, international, levels),
                  ReferenceSortCompare(plainY, plainX, international, levels));
        ASSERT_EQ(plainX.SortCompare(plainX, international, levels), 0);
    }
}

// Grapheme navigation against the ICU library's clusters, on text where the rules agree.
TEST(TextSearch, GraphemesMatchIcuClusters) {
    const char16_t pool[] = u"abZ\u00E9\u03B1\u0430\r\n\u0300\u0301\u0327\u05B0\u3099# .";
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    const unsigned seed = 3;
    std::mt19937 rng(seed);
    std::u16string text;
    for (int i = 0; i < 6000; ++i) {
        // The terminating zero of the literal is counted by std::size and therefore left out of
        // the draw.
        char16_t u = pool[rng() % (std::size(pool) - 1)];
        // "#" stands in for a character beyond 16 bits: it becomes the pair D83D DE00, which has
        // to be kept together as one grapheme.
        if (u == u'#') {
            text += char16_t(0xD83D);
            u = 0xDE00;
        }
        text += u;
    }
    icu::UnicodeString s(text.data(), int32_t(text.size()));
    it->setText(s);
    std::vector<unsigned long> theirs;
    // The boundaries include 0 and the end of the text, so there is one more of them than there
    // are graphemes. Cluster i runs from entry i to entry i + 1.
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) theirs.push_back(p);
    Texts texts(text);
    for (TextBuffer* buffer : {&texts.mLoaded, &texts.mStreamed}) {
        ASSERT_EQ(buffer->CountGraphemes(), theirs.size() - 1);
        for (size_t i = 0; i + 1 < theirs.size(); i += 1 + rng() % 13) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " grapheme " << i);
            ASSERT_EQ(buffer->NextGrapheme(theirs[i]), theirs[i + 1]);
            ASSERT_EQ(buffer->PreviousGrapheme(theirs[i + 1]), theirs[i]);
            unistring grapheme;
            // Asked at the last unit of a cluster, GetGrapheme must go back to the cluster's
            // start, copy all of it and return its end.
            ASSERT_EQ(buffer->GetGrapheme(grapheme, theirs[i + 1] - 1), theirs[i + 1]);
            ASSERT_EQ(grapheme.size(), theirs[i + 1] - theirs[i]);
            // Three steps on are checked only where three more boundaries exist in the list.
            if (i + 3 < theirs.size()) { ASSERT_EQ(buffer->NextGraphemes(theirs[i], 3), theirs[i + 3]); }
        }
    }
}

TEST(TextSearch, GraphemeShortcutsAtTheEnds) {
    TextBuffer ascii;
    ascii.Append(U(u"abc"), 3);
    // The expectations on this buffer are about texts whose graphemes are single units, so this
    // has to hold before they mean anything.
    ASSERT_TRUE(ascii.OneCharGraphemesOnly());
    EXPECT_EQ(ascii.NextGraphemes(1, 2), kNo);  // position + n equal to the length
    EXPECT_EQ(ascii.NextGraphemes(0, 2), 2ul);
    EXPECT_EQ(ascii.NextGrapheme(2), 3ul);
    EXPECT_EQ(ascii.NextGrapheme(3), kNo);
    EXPECT_EQ(ascii.PreviousGrapheme(0), kNo);
    // Asking for more graphemes than there are before the position stops at 0, whereas a single
    // step back from 0 gives kNo.
    EXPECT_EQ(ascii.PreviousGraphemes(2, 5), 0ul);
    EXPECT_EQ(ascii.CountGraphemes(), 3ul);
    const TextBuffer combined = Make(u"ae\u0301");
    // The "e" and its mark form one grapheme from 1 to 3. Going back from 99 starts at the end of
    // the text and therefore lands on 1.
    EXPECT_EQ(combined.NextGrapheme(1), 3ul);
    EXPECT_EQ(combined.PreviousGrapheme(99), 1ul);
    EXPECT_EQ(combined.PreviousGraphemes(3, 5), 0ul);
    EXPECT_EQ(combined.CountGraphemes(), 2ul);
    EXPECT_EQ(Make(u"").CountGraphemes(), 0ul);
    EXPECT_EQ(Make(u"").PreviousGrapheme(3), kNo);
}

TEST(TextSearch, LineAndValueBreaks) {
    const TextBuffer text = Make(u"a\rb");
    unsigned long position = 0;
    // The call moves position and returns 0 when it stopped at a break, or 14 when it ran to the
    // end of the text. The second call starts on the break at 1 and must not report it again, so
    // it goes on to 3.
    EXPECT_EQ(text.NextValueBreak(position), 0);
    EXPECT_EQ(position, 1ul);
    EXPECT_EQ(text.NextValueBreak(position), 14);
    EXPECT_EQ(position, 3ul);
    position = 2;
    EXPECT_EQ(text.NextValueBreak(position), 14);
    EXPECT_EQ(position, 3ul);
    position = 99;
    // Backward from 99 the search begins at the text's end, stops on the break at 1, and from
    // there reaches 0 with the value for "no more breaks".
    EXPECT_EQ(text.PreviousValueBreak(position), 0);
    EXPECT_EQ(position, 1ul);
    EXPECT_EQ(text.PreviousValueBreak(position), 14);
    EXPECT_EQ(position, 0ul);
    // Searching forward, a break at the start position would count; FindPrevLinebreak looks only
    // before its position. That is why 5000 gives 77 and 77 gives kNo further down.
    EXPECT_EQ(text.FindLinebreak(0), 1ul);
    EXPECT_EQ(text.FindLinebreak(2), kNo);
    EXPECT_EQ(Make(u"a\u2029b\u2028").FindLinebreak(2), 3ul);

    // Backward over a long streamed text, in pieces.
    std::u16string longText(9000, u'x');
    // One break lies inside the first 4096 units and the other behind them, so the backward search
    // over the stream has to cross a window edge.
    longText[77] = u'\n';
    longText[5000] = u'\r';
    Texts texts(longText);
    for (TextBuffer* buffer : {&texts.mLoaded, &texts.mStreamed}) {
        EXPECT_EQ(buffer->FindPrevLinebreak(9000), 5000ul);
        EXPECT_EQ(buffer->FindPrevLinebreak(5000), 77ul);
        EXPECT_EQ(buffer->FindPrevLinebreak(77), kNo);
        EXPECT_EQ(buffer->FindLinebreak(78), 5000ul);
    }
}

TEST(TextSearch, WhiteSpaceInBothDirections) {
    const TextBuffer text = Make(u"ab \t\u2003cd");
    // When no white space is left the answer is the text's length, here 7, and a start past the
    // end comes back unchanged.
    EXPECT_EQ(text.NextWhitespace(0), 2ul);
    EXPECT_EQ(text.NextWhitespace(5), 7ul);
    EXPECT_EQ(text.NextWhitespace(9), 9ul);
    EXPECT_EQ(text.SkipWhitespace(2), 5ul);
    EXPECT_EQ(text.SkipWhitespace(7), 7ul);
    // The backward calls give the position of a unit and not a boundary: the U+2003 at 4, then "b"
    // at 1 as the last unit before the blanks. If nothing is found they stop at 0, even where unit
    // 0 is white space itself.
    EXPECT_EQ(text.NextWhitespaceBackward(6), 4ul);
    EXPECT_EQ(text.NextWhitespaceBackward(1), 0ul);
    EXPECT_EQ(text.SkipWhitespaceBackward(4), 1ul);
    EXPECT_EQ(Make(u" \n").SkipWhitespaceBackward(1), 0ul);
}

TEST(TextSearch, CaseRewrites) {
    TextBuffer text = Make(u"hello WORLD  t\u00E9st");
    // The last two arguments are start and count. Title case also lowers the rest of a word, so
    // "WORLD" becomes "World"; with 6 and 3 only "Wor" is raised, and with 0 and 1 only the "H" is
    // lowered.
    text.FoldCase(Unicode::kTitleCase, 0, 0, kNo);
    EXPECT_EQ(Contents(text), u"Hello World  T\u00E9st");
    text.FoldCase(Unicode::kUpperCase, 0, 6, 3);
    EXPECT_EQ(Contents(text), u"Hello WORld  T\u00E9st");
    text.FoldCase(Unicode::kLowerCase, Unicode::kTurkishLocale, 0, 1);
    EXPECT_EQ(Contents(text), u"hello WORld  T\u00E9st");

    const Locale english(Locale::kEnglish);
    TextBuffer proper = Make(u"hello WORLD, it's x");
    proper.ProperCase(english);
    // The letter after the apostrophe stays small, since "it's" is one word.
    EXPECT_EQ(Contents(proper), u"Hello World, It's X");
}

TEST(TextSearch, RelaxedFormWithTheBaseRulesDropsOnlySoundMarks) {
    const Locale english(Locale::kEnglish);
    TextBuffer text = Make(u"ka\u30FCk\uFF9Ex");
    // The long sound mark and the half-width voiced mark vanish here, but the iteration mark in
    // the second text is replaced by the kana it repeats.
    text.RelaxText(*english.GetInternational());
    EXPECT_EQ(Contents(text), u"kakx");
    TextBuffer iteration = Make(u"\u304B\u309D");
    iteration.RelaxText(*english.GetInternational());
    EXPECT_EQ(Contents(iteration), u"\u304B\u304B");
}

TEST(TextSearch, CleansTextBeforeParsing) {
    struct Case {
        std::u16string mText;
        bool mKeepWhitespace;
        std::u16string mExpected;
    };
    // Width and punctuation are mapped in both modes. Without keeping white space, blanks at both
    // ends go and a line break between contents becomes one space: "1\r2 3" turns into "1 2 3".
    // With it, even the \r stays.
    const Case cases[] = {
        {u"  \uFF11\uFF12\r ", false, u"12"},
        {u"  \uFF11\uFF12\r ", true, u"  12\r "},
        {u"1\u30022\u30013\u30FC4", false, u"1.2,3-4"},
        {u"1\r2 3\u2029", false, u"1 2 3"},
        {u"\t\n 7", false, u"7"},
    };
    for (const Case& c : cases) {
        TextBuffer text = Make(c.mText);
        // The result says whether the text was changed, so it is true exactly where the expected
        // text differs from the input.
        EXPECT_EQ(text.NumberDateTimeCleaner(c.mKeepWhitespace, 0, kNo), c.mText != c.mExpected);
        EXPECT_EQ(Contents(text), c.mExpected);
    }
    TextBuffer part = Make(u"a \uFF11 b");
    // Only the range from 1 with 3 units is cleaned: the blank, the full-width digit and the
    // second blank shrink to "1", which joins "a" and "b".
    EXPECT_TRUE(part.NumberDateTimeCleaner(false, 1, 3));
    EXPECT_EQ(Contents(part), u"a1b");
    TextBuffer past = Make(u"a 1 ");
    // A range past the end keeps its trailing white space: the missing units count as content.
    EXPECT_TRUE(past.NumberDateTimeCleaner(false, 1, 10));
    EXPECT_EQ(Contents(past), u"a1 ");
}

// The cleaning as a plain model: each unit looked at once, the result built anew.
std::u16string CleanedModel(const std::u16string& range, bool keepWhitespace, bool pastEnd) {
    std::u16string cleaned;
    bool seenContent = false;
    size_t lastContent = 0;
    for (char16_t unit : range) {
        char16_t mapped = 0;
        // Full-width forms lie 0xFEE0 above their ASCII partners: 0xFF11 - 0xFEE0 is 0x31, the
        // digit "1".
        if (unit >= 0xFF01 && unit <= 0xFF5E) mapped = char16_t(unit - 0xFEE0);
        else if (unit == 0x3002 || unit == 0xFF61) mapped = u'.';
        else if (unit == 0x3001 || unit == 0xFF64) mapped = u',';
        else if (unit == 0x2014 || unit == 0x30FC) mapped = u'-';
        // A unit counts as content unless it is a blank or line break met while white space is not
        // kept. With keepWhitespace it stays true for every unit, so nothing is cut at the end.
        bool content = true;
        if (mapped != 0) cleaned.push_back(mapped);
        else if (keepWhitespace) cleaned.push_back(unit);
        else if (TextBuffer::IsWhitespace(unit) && !seenContent) continue;
        else if (TextBuffer::IsLineBreak(unit)) cleaned.push_back(u' '), content = false;
        else if (Unicode::GetCategory(unit) == Unicode::kSeparatorSpace) cleaned.push_back(unit), content = false;
        else cleaned.push_back(unit);
        if (content) seenContent = true, lastContent = cleaned.size();
    }
    // For " 1 \r" the first blank is skipped, "1" sets lastContent to 1, and two spaces follow;
    // the cut leaves "1". When the range runs past the end, those trailing spaces remain.
    if (!pastEnd) cleaned.resize(lastContent);
    return cleaned;
}

// Random texts of the units the cleaning treats apart, in random ranges (past the end and
// to the end among them), with the edit gap anywhere: the cleaner and its look without a
// change agree with the model.
TEST(TextSearch, CleaningAgreesWithItsModelOnRandomTexts) {
    const char16_t alphabet[] = {u'1', u'2', u'/', u'a', u' ', u'\t', u'\r', u'\n', 0x00A0, 0x2028, 0x2029,
                                 0x3000, 0xFF11, 0xFF0F, 0x3002, 0xFF61, 0x3001, 0xFF64, 0x2014, 0x30FC,
                                 0x0301, 0x0410, 0x001F, 0xFF5E, 0xFF5F};
    const unsigned seed = 1180;
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        std::u16string text;
        const size_t length = random() % (round % 50 == 0 ? 300 : 12);
        for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % std::size(alphabet)]);
        const bool keep = random() % 3 == 0;
        const unsigned long from = text.empty() ? 0 : random() % (text.size() + 1);
        unsigned long count = kNo;
        // The count can reach two past the text's size, so ranges past the end do occur; about a
        // third of the rounds keep kNo, meaning to the end.
        if (random() % 3 != 0) count = random() % (text.size() + 3);
        TextBuffer buffer = Make(text.substr(0, text.size() / 2));
        // The rest inserted at the end, then a unit in the middle: the gap stands inside.
        buffer.Insert(U(text.substr(text.size() / 2)), text.size() - text.size() / 2, buffer.GetLength());
        // Inserting a unit and deleting it again leaves the text as it was but moves the gap to
        // that place. The assertion that follows makes sure of the content.
        if (!text.empty()) {
            buffer.Insert(U(u"x"), 1, text.size() / 3);
            buffer.Delete(text.size() / 3, 1);
        }
        ASSERT_EQ(Contents(buffer), text);

        const bool inside = from < text.size();
        // kNo is excluded because it means "to the end", where trailing white space goes. The
        // subtraction is reached only with from inside the text, so it cannot wrap.
        const bool pastEnd = count != kNo && inside && count > text.size() - from;
        const unsigned long end = count == kNo || pastEnd ? text.size() : from + count;
        const std::u16string range = inside ? text.substr(from, end - from) : std::u16string();
        const std::u16string cleaned = CleanedModel(range, keep, pastEnd);
        const bool changes = inside && cleaned != range;
        const std::u16string expected = inside ? text.substr(0, from) + cleaned + text.substr(end) : text;

        unistring looked;
        unsigned long skipped = 99;
        // Only a look: it reports whether cleaning would change the range and hands out the
        // cleaned units, while the buffer must keep its content.
        EXPECT_EQ(buffer.NumberDateTimeCleaned(keep, from, count, &looked, &skipped), changes);
        EXPECT_EQ(Contents(buffer), text);
        if (changes) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(looked.data()), looked.size()), cleaned);
            // The skipped count is the number of leading white units that were dropped, and 0 when
            // white space is kept.
            size_t lead = 0;
            while (!keep && lead < range.size() && TextBuffer::IsWhitespace(range[lead])) ++lead;
            EXPECT_EQ(skipped, lead);
        }
        // Has to be read before the cleaner runs. Afterwards the flag may hold only if it held
        // before and each unit put in lies below 0x01AA; cleaning wide units away does not bring
        // it back.
        const bool before = buffer.OneCharGraphemesOnly();
        EXPECT_EQ(buffer.NumberDateTimeCleaner(keep, from, count), changes);
        EXPECT_EQ(Contents(buffer), expected);
        if (changes) {
            EXPECT_EQ(buffer.OneCharGraphemesOnly(),
                      before && std::all_of(cleaned.begin(), cleaned.end(), [](char16_t u) { return u < 0x01AA; }));
        }
        EXPECT_TRUE(buffer.IsConsistent());
    }
}

TEST(TextSearch, HTMLEncodesByTheEntityTable) {
    struct Case {
        std::u16string mText;
        std::u16string mExpected;
    };
    // A named entity is used where the table has one, otherwise the decimal code: U+0101 is
    // &#257;. A surrogate pair is encoded as one character, 128512, and both \r and \n become
    // <BR>.
    const Case cases[] = {
        {u"a<b", u"a&lt;b"},
        {u"\u00E9", u"&eacute;"},
        {u"\t", u"&#9;"},
        {u"\r", u"<BR>"},
        {u"x\ny", u"x<BR>y"},
        {u"\"&>", u"&quot;&amp;&gt;"},
        {u"\u00A0\u2014\u20AC\u2666\u03A9", u"&nbsp;&mdash;&euro;&diams;&Omega;"},
        {u"\u007F\u0101", u"&#127;&#257;"},
        {u"e\u0301", u"e&#769;"},
        {u"\U0001F600", u"&#128512;"},
    };
    for (const Case& c : cases) {
        TextBuffer text = Make(c.mText);
        EXPECT_EQ(text.HTMLEncode(0, kNo), 0);
        EXPECT_EQ(Contents(text), c.mExpected);
    }
    TextBuffer part = Make(u"<<<");
    // Start 1 and count 1: only the middle sign is encoded, its neighbours stay.
    part.HTMLEncode(1, 1);
    EXPECT_EQ(Contents(part), u"<&lt;<");
}

TEST(TextSearch, CalculationLiteralEscapes) {
    struct Case {
        std::u16string mText;
        std::u16string mExpected;
    };
    // A \r is written as the paragraph sign, so a real paragraph sign gets a backslash to keep the
    // two apart. A backslash is doubled only at the end or before a unit that is itself rewritten,
    // which is why "a\b" passes unchanged.
    const Case cases[] = {
        {u"say \"hi\"", u"say \\\"hi\\\""},
        {u"end\\", u"end\\\\"},
        {u"a\rb", u"a\u00B6b"},
        {u"\uE004", u"\r"},
        {u"\u00B6", u"\\\u00B6"},
        {u"a\\b", u"a\\b"},
        {u"\\\"", u"\\\\\\\""},
        {u"\\\r", u"\\\\\u00B6"},
        {u"\uFF02", u"\\\uFF02"},
    };
    for (const Case& c : cases) {
        unistring out;
        Make(c.mText).GetLiteral(out);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data()), out.size()), c.mExpected);
    }
}

// The string's npos and the buffers' no-position value are one "no position": a count of
// either runs to the end, and neither is taken as a real position.
TEST(TextSearch, NposAndNoPositionAgree) {
    for (const unsigned long none : {kNo, static_cast<unsigned long>(unistring::npos)}) {
        SCOPED_TRACE(none);
        TextBuffer cleaned = Make(u"a 1 ");
        EXPECT_TRUE(cleaned.NumberDateTimeCleaner(false, 1, none));
        EXPECT_EQ(Contents(cleaned), u"a1");  // to the end: trailing white space goes

        TextBuffer folded = Make(u"abc");
        EXPECT_EQ(folded.FoldCase(Unicode::kUpperCase, 0, 1, none), 0);
        EXPECT_EQ(Contents(folded), u"aBC");

        const TextBuffer text = Make(u"xax\rx");
        // "x" does occur in the text, yet a start of "no position" must give "no position" back
        // rather than the last match.
        EXPECT_EQ(text.FindPrevLiteralFoldingCase(U(u"x"), none, 1, 0), none);
        unsigned long position = none;
        EXPECT_EQ(text.NextValueBreak(position), 14);
        EXPECT_NE(position, 3ul);  // never wraps round to the break at the start
    }
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// Keys made once (CollationText, CollationPattern) answer as the TextBuffer calls that make
// them at every try: at every position of random texts over a pool of ignorables, marks,
// half-width voiced marks, surrogates and contractions' pieces, in several languages, with
// one CollationText reused from text to text (a longer text before a shorter one leaves
// nothing behind), on buffers in memory and streamed, and on a text too long to keep keys.
TEST(TextSearch, CollationKeysMadeOnceAnswerAsTheTextBufferCalls) {
    static const char16_t kPool[] =
        u"aAbBcCdDhHlLsS19 -.'"
        u"\u00E9\u00C9\u00E8\u00FC\u00DF\u00E6\u00E5\u0130\u0131\u010D"
        u"\u0301\u0308\u0327\u030C"
        u"\u00AD\u200B\u200D\uFEFF\u0000\r\n\r"
        u"\uFF76\uFF8A\uFF73\uFF9E\uFF9F\u30FC\u304B\u304C\u30AB\u3099"
        u"\u03C3\u03C2\u0915\u094D\u1100\u1161\uAC00\u4E00\U0001F600";
    std::u16string pool(kPool, std::size(kPool) - 1);
    pool += char16_t(0xDC00);
    const Locale::Type languages[] = {Locale::kEnglish, Locale::kJapanese, Locale::kGerman,
                                      Locale::kCzech,   Locale::kSpanishTraditional, Locale::kTurkish,
                                      Locale::kUnicodeRaw};
    const unsigned seed = 20261229;
    std::mt19937 rng(seed);
    // Both objects live across all rounds, so anything left over from an earlier text, pattern or
    // language would show as a wrong answer later.
    CollationText keyed;
    CollationPattern keys;
    for (int round = 0; round < 4000; ++round) {
        const Locale locale(languages[rng() % std::size(languages)]);
        const International* international = locale.GetInternational();
        const std::u16string text = RandomText(rng, rng() % 14, pool);
        std::u16string pattern = RandomText(rng, rng() % 4, pool);
        // Often a piece of the text, so that matches are found.
        if (rng() % 2 && !text.empty()) {
            const size_t from = rng() % text.size();
            // substr cuts the piece at the end of the text, so it may be shorter than drawn but
            // never empty.
            pattern = text.substr(from, 1 + rng() % 3);
        }
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        Texts buffers(text);
        const TextBuffer patternBuffer = Make(pattern);
        // The pattern's keys and the text's are made with the same International; both have to be
        // made again when the language changes.
        keys.Make(patternBuffer, international);
        for (const TextBuffer* buffer : {&buffers.mLoaded, &buffers.mStreamed}) {
            keyed.Reset(*buffer, international);
            // The position behind the last unit is included, where only a pattern that needs no
            // units can match.
            for (unsigned long p = 0; p <= text.size(); ++p) {
                // The two counts start with different values, so they can agree only if the calls
                // write them, on a failed match too.
                unsigned long expectedCovered = 7, covered = 9;
                const bool expected = buffer->IsMatchWithLocale(patternBuffer, p, expectedCovered, locale, true);
                ASSERT_EQ(keyed.IsMatch(keys, p, covered), expected) << "at " << p;
                ASSERT_EQ(covered, expectedCovered) << "at " << p;
                ASSERT_EQ(keyed.Find(keys, p), buffer->FindWithLocale(patternBuffer, p, locale)) << "from " << p;
            }
        }
    }
    // Without a language only the empty pattern matches.
    const TextBuffer abc = Make(u"abc");
    // The pattern buffer is a temporary that is gone before the keys are used, so CollationPattern
    // must keep what it needs by itself.
    keys.Make(Make(u"a"), nullptr);
    keyed.Reset(abc, nullptr);
    unsigned long covered = 0;
    EXPECT_FALSE(keyed.IsMatch(keys, 0, covered));
    EXPECT_EQ(keyed.Find(keys, 0), kNo);
    keys.Make(TextBuffer(), nullptr);
    EXPECT_TRUE(keyed.IsMatch(keys, 1, covered));
    EXPECT_EQ(keyed.Find(keys, 2), 2ul);

    // A text longer than the keys kept: keyed position by position, with the same answers.
    const Locale english(Locale::kEnglish);
    // The accented letter stands at kMaxKeptLength + 10 behind a run of "a", so a search from 0
    // has to pass the whole limit. "eb" then covers 3 units: U+00C9, the extra mark U+0301 that
    // adds nothing on this level, and "b".
    std::u16string longText(CollationText::kMaxKeptLength + 10, u'a');
    longText += u"\u00C9\u0301b";
    const TextBuffer longBuffer = Make(longText);
    keys.Make(Make(u"eb"), english.GetInternational());
    keyed.Reset(longBuffer, english.GetInternational());
    EXPECT_EQ(keyed.Find(keys, 0), longBuffer.FindWithLocale(Make(u"eb"), 0, english));
    EXPECT_EQ(keyed.Find(keys, 0), CollationText::kMaxKeptLength + 10);
    EXPECT_TRUE(keyed.IsMatch(keys, CollationText::kMaxKeptLength + 10, covered));
    EXPECT_EQ(covered, 3ul);
}

}  // namespace
}  // namespace Quarn
