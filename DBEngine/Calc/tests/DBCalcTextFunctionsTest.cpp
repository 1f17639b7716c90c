// The text functions of the value node: grapheme slices and searches against ICU's
// character break iterator, case against ICU's simple mappings, searching, substitution
// and filters against brute-force models, value and word slices, URL encoding against
// Python, codes, trimming and serial numbers by their tables, and the text limit.

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using ValueTest::Chars;
using ValueTest::U;

// ---- nodes -------------------------------------------------------------------------------

std::unique_ptr<DBConstantArg> T(const std::u16string& text) {
    // The text functions write their result into the node they are called on. A test therefore
    // builds a new node before each independent call and reads the answer back from that same node
    // with Out or Number.
    return std::make_unique<DBConstantArg>(nullptr, U(text));
}
std::unique_ptr<DBConstantArg> N(long long value) {
    return std::make_unique<DBConstantArg>(nullptr, FixPt(value, FixPt::kMinPrecision));
}
std::unique_ptr<DBConstantArg> Num(const char* text) {
    FixPt number(FixPt::kMinPrecision);
    // The digits are parsed in the English locale, so the point in "2.5" or "6500065.7" is a
    // decimal separator whatever locale the machine runs in.
    number.Set(text, std::char_traits<char>::length(text), Locale(Locale::kEnglish));
    return std::make_unique<DBConstantArg>(nullptr, number);
}
// The cast selects the constructor that takes a 16-bit code rather than one for text or numbers.
// PositionExamples below shows such a node behaving as the empty text when all four operands are
// built this way.
std::unique_ptr<DBConstantArg> Empty() { return std::make_unique<DBConstantArg>(nullptr, uint16_t(19)); }
std::u16string Out(const DBDataArg& node) { return Chars(node.Value().GetAsText()); }
long long Number(const DBDataArg& node) { return node.Value().GetAsNumber().AsLongLong(); }

std::string Show(const std::u16string& text) {
    std::ostringstream out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F)
            out << char(c);
        else
            out << "\\u" << std::hex << int(c) << std::dec;
    }
    return out.str();
}

// ---- ICU's graphemes ---------------------------------------------------------------------

std::vector<int32_t> Boundaries(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    // This constructor aliases the caller's buffer instead of copying it, and false says the
    // buffer is not promised to be null-terminated. Both the text and this string must stay alive
    // while the iterator walks.
    const icu::UnicodeString string(false, text.data(), int32_t(text.size()));
    it->setText(string);
    std::vector<int32_t> bounds;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) bounds.push_back(b);
    return bounds;
}

// Random texts over ASCII, Latin-1, combining marks, CJK and surrogate pairs.
std::u16string RandomText(std::mt19937& random, size_t maxLength) {
    // The length drawn is a target, not a strict limit: a surrogate pair added when one unit is
    // missing makes the text one unit longer. A mark may also come first or follow a character of
    // another script, so graphemes of one, two or more units turn up in odd places.
    std::u16string text;
    const size_t length = random() % (maxLength + 1);
    while (text.size() < length) {
        switch (random() % 6) {
        case 0:
        case 1: text.push_back(char16_t(0x61 + random() % 3 - (random() % 2 ? 0x20 : 0))); break;  // aAbBcC
        case 2: text.push_back(char16_t(0xC0 + random() % 0x40)); break;
        case 3: text.push_back(char16_t(0x300 + random() % 0x30)); break;
        case 4: text.push_back(char16_t(0x4E00 + random() % 4)); break;
        default:
            // This high surrogate with a low one from 0xDC00 to 0xDC02 makes U+20000 to U+20002.
            // The three share their first unit, so a search that matches half a pair is likely to
            // occur.
            text.push_back(char16_t(0xD840));
            text.push_back(char16_t(0xDC00 + random() % 3));
            break;
        }
    }
    return text;
}

// Maps one unit to one unit, and surrogates map to themselves. Folding with it therefore keeps the
// length, and an offset found in a folded text is valid in the original.
char16_t Lower(char16_t c) { return char16_t(u_tolower(c)); }

TEST(DBCalcTextFunctions, GraphemeSlicesAndSearchesAgreeWithICU) {
    const unsigned seed = TestSeed();
    // The seed appears in each failure message, so a failing run can be repeated with the same
    // texts.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 400; ++round) {
        const std::u16string text = RandomText(random, 14);
        SCOPED_TRACE(Show(text));
        const std::vector<int32_t> b = Boundaries(text);
        const long g = long(b.size()) - 1;  // graphemes
        const long L = long(text.size());
        // Turns a grapheme count into a code-unit offset and clamps it first, so the expectations
        // below can ask past either end: at(-2) is 0 and at(g + 5) is L.
        const auto at = [&](long n) { return size_t(b[size_t(std::clamp(n, 0L, g))]); };

        auto x = T(text);
        ASSERT_EQ(x->Length(), 0);
        EXPECT_EQ(Number(*x), g);

        // Runs from -1 to 6, so negative, zero and, for short texts, oversized counts are all
        // tried.
        const long n = long(random() % 8) - 1;
        x = T(text);
        ASSERT_EQ(x->Left(*N(n)), 0);
        EXPECT_EQ(Out(*x), text.substr(0, n <= 0 ? 0 : at(n))) << "Left " << n;
        x = T(text);
        ASSERT_EQ(x->Right(*N(n)), 0);
        // A count above g makes g - n negative, which at clamps to 0, so Right then returns the
        // whole text.
        EXPECT_EQ(Out(*x), n <= 0 ? u"" : text.substr(at(g - n))) << "Right " << n;

        const long start = long(random() % 9) - 1, count = long(random() % 6) - 1;
        x = T(text);
        ASSERT_EQ(x->Middle(*N(start), *N(count)), 0);
        {
            // A start below 1 counts as 1 and does not shorten the slice: start 0 with count 2 on
            // "abcdef" gives "ab", not "a".
            const long s = std::max(start, 1L) - 1;
            const std::u16string want = count <= 0 || s >= g ? u"" : text.substr(at(s), at(s + count) - at(s));
            EXPECT_EQ(Out(*x), want) << "Middle " << start << " " << count;
        }

        // Replace by code-unit clamps, then graphemes.
        x = T(text);
        ASSERT_EQ(x->Replace(*N(start), *N(count), *T(u"#")), 0);
        {
            // The start and count are limited in code units but then used as grapheme counts. For
            // "abc" with start 2 and count 2, s is 1 and c is 2, so the cut runs from offset 1 to
            // 3 and the result is "a#".
            const long s = std::clamp(start - 1, 0L, L);
            long c = std::max(std::min(std::max(count, 0L), L - s), 0L);
            size_t p1, p2;
            if (s > g) {
                p1 = size_t(L);
                c = 0;
            } else {
                p1 = at(s);
            }
            p2 = s > g ? size_t(L) : at(s + c);
            EXPECT_EQ(Out(*x), text.substr(0, p1) + u"#" + text.substr(p2)) << "Replace " << start << " " << count;
        }

        // Position: a piece of the text (any code units) sought ignoring case.
        if (L == 0) continue;
        // The empty text has been skipped by now, because taking a remainder by L needs L above
        // zero.
        const size_t from = random() % size_t(L);
        // The piece has one to three units, fewer when it meets the end of the text. It may start
        // or stop inside a surrogate pair or a grapheme, which tests that matching goes by code
        // units.
        const std::u16string sought = text.substr(from, 1 + random() % 3);
        const long occurrence = long(random() % 7) - 3;
        x = T(text);
        ASSERT_EQ(x->Position(*T(sought), *N(start), *N(occurrence)), 0);
        {
            std::u16string folded = text, key = sought;
            std::transform(folded.begin(), folded.end(), folded.begin(), Lower);
            std::transform(key.begin(), key.end(), key.begin(), Lower);
            const long k = long(key.size());
            // The start is given in graphemes, while the search runs over code units. A start of 1
            // or less means offset 0, one past the last grapheme means L, and anything between is
            // the first unit of that grapheme.
            long p = start <= 1 ? 0 : (start - 1 >= g ? L : long(at(start - 1)));
            // A backward search that starts past the end begins at the last unit instead. A
            // forward search from there keeps p at L and finds nothing.
            if (p >= L && occurrence < 0) p = L - 1;
            long found = -1;
            if (p < L && occurrence != 0) {
                int seen = 0;
                if (occurrence > 0) {
                    for (long q = p; q + k <= L; ++q)
                        if (folded.compare(size_t(q), size_t(k), key) == 0) {
                            if (++seen == occurrence) {
                                found = q;
                                break;
                            }
                            // Together with the loop's own increment this moves on by k units, so
                            // matches do not overlap: "aa" in "aaaa" is found at 0 and 2, not at
                            // 1.
                            q += k - 1;
                        }
                } else {
                    // A backward match has to begin at or before p but may extend beyond it.
                    // Starting no later than L - k keeps the comparison inside the text.
                    for (long q = std::min(p, L - k); q >= 0; --q)
                        if (folded.compare(size_t(q), size_t(k), key) == 0) {
                            if (++seen == -occurrence) {
                                found = q;
                                break;
                            }
                            // The backward walk skips overlaps in the same way: with the loop's
                            // decrement, the next candidate starts k units before the match just
                            // counted.
                            q -= k - 1;
                        }
                }
            }
            // The grapheme that holds the match's first unit, counted from 1.
            long index = 0;
            // The number of boundaries at or before the match is its grapheme's index from 1. With
            // boundaries 0, 2, 3, a match at unit 1 lies inside the first grapheme and gives 1,
            // while one at unit 2 gives 2. No match leaves 0.
            if (found >= 0) index = long(std::upper_bound(b.begin(), b.end(), int32_t(found)) - b.begin());
            EXPECT_EQ(Number(*x), index) << "Position " << Show(sought) << " " << start << " " << occurrence;
        }
    }
}

TEST(DBCalcTextFunctions, SlicesAndPositionOnTheirExamples) {
    auto x = T(u"abcdef");
    x->Middle(*N(0), *N(2));
    EXPECT_EQ(Out(*x), u"ab");
    x = T(u"abcdef");
    x->Left(*N(-1));
    EXPECT_EQ(Out(*x), u"");
    x = T(u"e\u0301t\u00e9");  // a base letter and its mark count as one
    x->Left(*N(1));
    EXPECT_EQ(Out(*x), u"e\u0301");

    // The rows search "abcabc". From 5 backwards "b" is found at 5 itself, but from 4 it is found
    // at 2. From 6 the second "abc" backwards is at 1, while from 1 there is only one, so the
    // answer is 0. A start of -4 counts as 1, and an occurrence of 0 or an empty search gives 0.
    struct Row {
        const char16_t* search;
        long start, occurrence, result;
    } rows[] = {{u"B", 1, 2, 5}, {u"b", 99, -1, 5}, {u"b", 1, 0, 0}, {u"", 1, 1, 0}, {u"c", -4, 1, 3}, {u"b", 5, -1, 5},
                {u"b", 4, -1, 2}, {u"abc", 6, -2, 1}, {u"abc", 1, -2, 0}};
    for (const Row& row : rows) {
        x = T(u"abcabc");
        EXPECT_EQ(x->Position(*T(row.search), *N(row.start), *N(row.occurrence)), 0);
        EXPECT_EQ(Number(*x), row.result) << Show(row.search) << " " << row.start << " " << row.occurrence;
        // Failed searches have to turn the node into a number as well, so that 0 is a real answer
        // and not a leftover text.
        EXPECT_EQ(x->GetOpcode(), DBDataArg::kNumberOp);
    }
    // Four empty arguments give the empty text, not a number.
    x = Empty();
    EXPECT_EQ(x->Position(*Empty(), *Empty(), *Empty()), 0);
    EXPECT_EQ(x->GetOpcode(), DBDataArg::kTextOp);
    EXPECT_EQ(Out(*x), u"");

    x = T(u"abc");
    // A start past the end appends, and in the next case a count of zero inserts before the given
    // character without removing any.
    x->Replace(*N(10), *N(2), *T(u"x"));
    EXPECT_EQ(Out(*x), u"abcx");
    x = T(u"abc");
    x->Replace(*N(2), *N(0), *T(u"x"));
    EXPECT_EQ(Out(*x), u"axbc");
}

// ---- case --------------------------------------------------------------------------------

// The simple case mappings the text layer keeps from its own era: every character of
// Unicode 2.1 age whose mapping the era table does not change. The layer's tables leave out
// the one-way mappings of the micro, ohm, kelvin and angstrom signs and of the iota forms.
std::set<char16_t> EraChangedMappings() {
    // Returns the characters to leave out of the comparison with ICU. The set begins with fixed
    // exceptions and grows by each range listed in the era table.
    std::set<char16_t> changed = {0x00B5, 0x0345, 0x1FBE, 0x2126, 0x212A, 0x212B};
    const char* root = std::getenv("QX_SOURCE_DIR");
    // The path is relative to the source directory from the environment, or to the working
    // directory when that is not set. A file that cannot be opened records a failure, but the
    // function still returns the fixed exceptions.
    std::ifstream in(std::string(root ? root : ".") + "/tools/unicodegen/era21.txt");
    EXPECT_TRUE(in.good()) << "era21.txt";
    std::string kind, range;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        // Lines with fewer than two fields and kinds other than these three are skipped, which
        // also passes over blank lines.
        if (!(fields >> kind >> range) || (kind != "upper" && kind != "lower" && kind != "cat")) continue;
        const size_t dots = range.find("..");
        // A range is written in hex as first..last with both ends included, or as one code point
        // that stands for itself.
        const unsigned first = unsigned(std::stoul(range.substr(0, dots), nullptr, 16));
        const unsigned last = dots == std::string::npos ? first : unsigned(std::stoul(range.substr(dots + 2), nullptr, 16));
        // The set holds 16-bit units, so a range is cut at 0xFFFF; without the cut, higher code
        // points would wrap onto unrelated characters.
        for (unsigned c = first; c <= last && c <= 0xFFFF; ++c) changed.insert(char16_t(c));
    }
    return changed;
}

TEST(DBCalcTextFunctions, UpperAndLowerAgreeWithICUsSimpleMappingsOfTheirEra) {
    const std::set<char16_t> changed = EraChangedMappings();
    std::u16string text;
    for (UChar32 c = 1; c < 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UVersionInfo age;
        u_charAge(c, age);
        // An age with major number 0 means the code point is unassigned. The rest keeps ages up to
        // 2.1.
        if (age[0] == 0 || age[0] > 2 || (age[0] == 2 && age[1] > 1)) continue;
        // The targets are checked too: a character the table leaves alone may still map to one
        // that it changes, and the two sides could then differ for a good reason.
        if (changed.count(char16_t(c)) || changed.count(char16_t(u_toupper(c))) || changed.count(char16_t(u_tolower(c))))
            continue;
        // Mappings into a later age are not the era's.
        u_charAge(u_toupper(c), age);
        if (age[0] > 2 || (age[0] == 2 && age[1] > 1)) continue;
        u_charAge(u_tolower(c), age);
        if (age[0] > 2 || (age[0] == 2 && age[1] > 1)) continue;
        text.push_back(char16_t(c));
    }
    // Guards against the filters above dropping nearly everything, which would let the comparison
    // pass with little tested.
    ASSERT_GT(text.size(), 30000u);
    auto upper = T(text), lower = T(text);
    ASSERT_EQ(upper->Upper(), 0);
    ASSERT_EQ(lower->Lower(), 0);
    const std::u16string up = Out(*upper), down = Out(*lower);
    // All the characters go through in a single call, so results can be compared by index only if
    // each one maps to exactly one unit. The two size checks establish that before the loop reads
    // up and down.
    ASSERT_EQ(up.size(), text.size());
    ASSERT_EQ(down.size(), text.size());
    int mismatches = 0;
    // Stops soon after ten mismatches, so a broken table does not flood the log with thousands of
    // failures.
    for (size_t i = 0; i < text.size() && mismatches < 10; ++i) {
        if (up[i] != char16_t(u_toupper(text[i]))) {
            ++mismatches;
            ADD_FAILURE() << "Upper U+" << std::hex << int(text[i]) << " gives U+" << int(up[i]);
        }
        if (down[i] != char16_t(u_tolower(text[i]))) {
            ++mismatches;
            ADD_FAILURE() << "Lower U+" << std::hex << int(text[i]) << " gives U+" << int(down[i]);
        }
    }
}

TEST(DBCalcTextFunctions, TurkishCaseHasTheDottedAndDotlessI) {
    const std::u16string text = u"Iiİı";
    const auto icu = [&](bool upper) {
        // ICU's Turkish mapping gives the expected text: the four letters become "IİİI" in upper
        // case and "ıiiı" in lower case.
        UChar out[16];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = upper ? u_strToUpper(out, 16, text.data(), int32_t(text.size()), "tr", &status)
                                : u_strToLower(out, 16, text.data(), int32_t(text.size()), "tr", &status);
        EXPECT_TRUE(U_SUCCESS(status));
        return std::u16string(out, size_t(n));
    };
    for (bool upper : {true, false}) {
        auto x = T(text);
        // The locale is carried by the node's value, so it has to be set before Upper or Lower
        // runs.
        x->Value().SetLocale(Locale(Locale::kTurkish));
        ASSERT_EQ(upper ? x->Upper() : x->Lower(), 0);
        EXPECT_EQ(Out(*x), icu(upper)) << (upper ? "Upper" : "Lower");
    }
}

// ---- searching, substitution and filters against models ----------------------------------

std::u16string Draw(std::mt19937& random, const char16_t* alphabet, size_t maxLength) {
    // Draws up to maxLength characters, possibly none. A letter repeated in the alphabet comes up
    // more often, and a small alphabet makes matches and neighbouring breaks frequent.
    const std::u16string letters(alphabet);
    std::u16string text(random() % (maxLength + 1), u' ');
    for (char16_t& c : text) c = letters[random() % letters.size()];
    return text;
}

std::u16string ModelSubstitute(const std::u16string& text, const std::u16string& search, const std::u16string& with) {
    // An empty search returns the text unchanged. Without this the loop below would never end,
    // since an empty match moves p by nothing.
    if (text.empty() || search.empty() || search.size() > text.size()) return text;
    std::u16string out;
    size_t p = 0;
    // Scans from left to right and goes on after the match in the source text, so inserted text is
    // not searched again: "aaa" with "a" replaced by "aa" gives six letters, not an endless
    // growth.
    for (size_t m; (m = text.find(search, p)) != std::u16string::npos; p = m + search.size())
        out += text.substr(p, m - p) + with;
    return out + text.substr(p);
}

std::vector<std::u16string> ModelValues(const std::u16string& text) {
    std::vector<std::u16string> values;
    if (text.empty()) return values;
    std::u16string current;
    for (char16_t c : text) {
        // Each of the four characters ends a value by itself, so a return followed by a line feed
        // ends two values, the second of them empty.
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029) {
            values.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // A break at the end closes the last value and does not open another. "a\r" has one value,
    // "\r" has one empty value, and "a\r\rb" has three.
    const char16_t last = text.back();
    if (!(last == u'\n' || last == u'\r' || last == 0x2028 || last == 0x2029)) values.push_back(current);
    return values;
}

std::u16string Fold(std::u16string text) {
    std::transform(text.begin(), text.end(), text.begin(), Lower);
    return text;
}

TEST(DBCalcTextFunctions, SearchesSubstitutionAndFiltersAgreeWithModels) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    DBCalcSolver solver(nullptr);
    for (int round = 0; round < 300; ++round) {
        const std::u16string text = Draw(random, u"abAB\r", 12);
        const std::u16string search = Draw(random, u"abA", 3), with = Draw(random, u"xab", 3);
        SCOPED_TRACE(Show(text) + " / " + Show(search) + " / " + Show(with));

        // PatternCount: non-overlapping matches ignoring case.
        auto x = T(text);
        ASSERT_EQ(x->PatternCount(*T(search)), 0);
        long count = 0;
        // An empty search counts as no match; letting it into the loop would find a match at p for
        // ever.
        if (!text.empty() && !search.empty() && search.size() <= text.size()) {
            const std::u16string t = Fold(text), s = Fold(search);
            for (size_t p = 0, m; (m = t.find(s, p)) != std::u16string::npos; p = m + s.size()) ++count;
        }
        EXPECT_EQ(Number(*x), count);

        // Substitute, single and paired forms.
        x = T(text);
        auto y = T(search), z = T(with);
        // The node being changed is also the first argument in the list, so its text is both the
        // source and the place of the result.
        ASSERT_EQ(x->Substitute(solver, {x.get(), y.get(), z.get()}), 0);
        EXPECT_EQ(Out(*x), ModelSubstitute(text, search, with));
        const std::u16string search2 = Draw(random, u"bx", 2), with2 = Draw(random, u"aB", 2);
        DBListArg first, second;
        first.AddArg(new DBConstantArg(nullptr, U(search)));
        first.AddArg(new DBConstantArg(nullptr, U(with)));
        second.AddArg(new DBConstantArg(nullptr, U(search2)));
        second.AddArg(new DBConstantArg(nullptr, U(with2)));
        x = T(text);
        // The pairs are applied in order, each to the output of the one before, as the nested
        // model calls show. A character put in by the first pair can be replaced by the second.
        ASSERT_EQ(x->Substitute(solver, {x.get(), &first, &second}), 0);
        EXPECT_EQ(Out(*x), ModelSubstitute(ModelSubstitute(text, search, with), search2, with2));

        // Filter keeps the characters that occur in the allowed text.
        const std::u16string allowed = Draw(random, u"aB\r", 3);
        x = T(text);
        ASSERT_EQ(x->Filter(*T(allowed)), 0);
        std::u16string kept;
        // The alphabets here hold no marks or surrogates, so testing single units equals testing
        // whole graphemes. The comparison respects case, unlike the one in FilterValues.
        for (char16_t c : text)
            if (allowed.find(c) != std::u16string::npos) kept.push_back(c);
        EXPECT_EQ(Out(*x), kept);

        // FilterValues keeps whole values found in the list ignoring case, each ended by a return.
        const std::u16string list = Draw(random, u"abA\r", 6);
        x = T(text);
        ASSERT_EQ(x->FilterValues(*T(list)), 0);
        std::vector<std::u16string> allowedValues = ModelValues(list);
        // Both sides are folded for the lookup, but the value that is kept retains its own case. A
        // list of just "\r" holds one empty value and so lets empty values through, while an empty
        // list lets nothing through.
        for (auto& v : allowedValues) v = Fold(v);
        std::u16string filtered;
        const std::vector<std::u16string> values = ModelValues(text);
        // A kept value keeps the break that followed it; the last one gets a return.
        size_t position = 0;
        for (const std::u16string& v : values) {
            // The break after a value sits at end. With text "ab\ra" and list "A", "ab" is dropped
            // and the last "a" has no break after it, so the result is "a\r".
            const size_t end = position + v.size();
            const bool hasBreak = end < text.size();
            if (std::find(allowedValues.begin(), allowedValues.end(), Fold(v)) != allowedValues.end())
                filtered += v + (hasBreak ? text.substr(end, 1) : u"\r");
            position = end + 1;
        }
        EXPECT_EQ(Out(*x), filtered) << Show(list);
    }
}

TEST(DBCalcTextFunctions, SubstitutionExamples) {
    DBCalcSolver solver(nullptr);
    auto x = T(u"aaa");
    auto a = T(u"a"), aa = T(u"aa");
    ASSERT_EQ(x->Substitute(solver, {x.get(), a.get(), aa.get()}), 0);
    EXPECT_EQ(Out(*x), u"aaaaaa");
    DBListArg ab, bc;
    ab.AddArg(new DBConstantArg(nullptr, U(u"a")));
    ab.AddArg(new DBConstantArg(nullptr, U(u"b")));
    bc.AddArg(new DBConstantArg(nullptr, U(u"b")));
    bc.AddArg(new DBConstantArg(nullptr, U(u"c")));
    x = T(u"ab");
    // The first pair turns "ab" into "bb" and the second turns both letters into "c".
    ASSERT_EQ(x->Substitute(solver, {x.get(), &ab, &bc}), 0);
    EXPECT_EQ(Out(*x), u"cc");
    // Case counts here, unlike PatternCount.
    x = T(u"AbAb");
    auto search = T(u"ab"), with = T(u"x");
    ASSERT_EQ(x->Substitute(solver, {x.get(), search.get(), with.get()}), 0);
    EXPECT_EQ(Out(*x), u"AbAb");
    x = T(u"AbAb");
    x->PatternCount(*T(u"ab"));
    EXPECT_EQ(Number(*x), 2);
    x = T(u"aaaa");
    x->PatternCount(*T(u"aa"));
    EXPECT_EQ(Number(*x), 2);
    // A pair whose search is not a value stops without an error, keeping what was done.
    DBListArg broken;
    broken.AddArg(new DBListArg());
    broken.AddArg(new DBConstantArg(nullptr, U(u"z")));
    x = T(u"ab");
    // The pair behind the broken one is not applied either, or the result would be "cc".
    ASSERT_EQ(x->Substitute(solver, {x.get(), &ab, &broken, &bc}), 0);
    EXPECT_EQ(Out(*x), u"bb");
}

TEST(DBCalcTextFunctions, FilterKeepsWholeGraphemesFoundInTheAllowedText) {
    const struct {
        std::u16string text, allowed, result;
    } rows[] = {
        {u"e\u0301xe\u0301e", u"e\u0301", u"e\u0301e\u0301"},
        {u"e\u0301", u"e", u""},
        {u"\u0301a", u"e\u0301", u"\u0301"},
        {u"\U00020000\U00020001", u"\U00020001", u"\U00020001"},
    };
    for (const auto& row : rows) {
        auto x = T(row.text);
        ASSERT_EQ(x->Filter(*T(row.allowed)), 0);
        EXPECT_EQ(Out(*x), row.result) << Show(row.text) << " / " << Show(row.allowed);
    }
}

TEST(DBCalcTextFunctions, ResultsPastTheTextLimitGiveTwoWithoutBeingBuilt) {
    DBCalcSolver solver(nullptr);
    // 2^14 matches of 2^14 units each would be 2^28 units.
    const std::u16string many(1u << 14, u'a');
    auto x = T(many);
    auto a = T(u"a"), big = T(std::u16string(1u << 14, u'b'));
    EXPECT_EQ(x->Substitute(solver, {x.get(), a.get(), big.get()}), 2);
    // Pairs are checked one by one: the first grows the text, the second would pass the limit.
    DBListArg grow, burst;
    grow.AddArg(new DBConstantArg(nullptr, U(u"a")));
    grow.AddArg(new DBConstantArg(nullptr, U(std::u16string(1u << 13, u'b'))));
    burst.AddArg(new DBConstantArg(nullptr, U(u"b")));
    burst.AddArg(new DBConstantArg(nullptr, U(std::u16string(1u << 13, u'c'))));
    // Four matches of 2^13 units give 2^15 units, all "b". The second pair would then have 2^15
    // matches of 2^13 units each, which is 2^28, so its check must use the grown text and not the
    // original four letters.
    x = T(u"aaaa");
    EXPECT_EQ(x->Substitute(solver, {x.get(), &grow}), 0);
    EXPECT_EQ(x->Value().GetAsText().GetLength(), 1ul << 15);
    x = T(u"aaaa");
    EXPECT_EQ(x->Substitute(solver, {x.get(), &grow, &burst}), 2);
}

// ---- values and words --------------------------------------------------------------------

TEST(DBCalcTextFunctions, ValueSlicesAgreeWithAModelOfTheFourBreaks) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto join = [](const std::vector<std::u16string>& values, size_t from, size_t to) {
        std::u16string out;
        for (size_t i = from; i < to; ++i) out += values[i] + u"\r";
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        // Breaks other than U+000D are kept between kept values: the model joins with the
        // text's own breaks, so draw texts whose breaks are all one kind per round.
        const char16_t breaks[] = {u'\n', u'\r', 0x2028, 0x2029};
        const char16_t brk = breaks[random() % 4];
        std::u16string alphabet = u"ab";
        alphabet.push_back(brk);
        const std::u16string text = Draw(random, alphabet.c_str(), 9);
        SCOPED_TRACE(Show(text));
        const std::vector<std::u16string> values = ModelValues(text);
        // Joins the values with returns, then restores the round's own break in all places but the
        // last. The closing break of a slice is a return even when the text uses another: "a\nb"
        // with two values gives "a\nb\r". The values hold just letters, so each return in the
        // joined text is a break.
        const auto rejoin = [&](size_t from, size_t to) {
            std::u16string out = join(values, from, to);
            for (size_t i = 0; i + 1 < out.size(); ++i)
                if (out[i] == u'\r') out[i] = brk;
            return out;
        };
        auto x = T(text);
        ASSERT_EQ(x->ValueCount(), 0);
        EXPECT_EQ(Number(*x), long(values.size()));
        const long n = long(random() % 6) - 1, start = long(random() % 7) - 1;
        // Negative counts take no values and large ones take them all, for both LeftValues and
        // RightValues.
        const size_t k = size_t(std::clamp(n, 0L, long(values.size())));
        x = T(text);
        ASSERT_EQ(x->LeftValues(*N(n)), 0);
        EXPECT_EQ(Out(*x), rejoin(0, k)) << "LeftValues " << n;
        x = T(text);
        ASSERT_EQ(x->RightValues(*N(n)), 0);
        EXPECT_EQ(Out(*x), rejoin(values.size() - k, values.size())) << "RightValues " << n;
        x = T(text);
        ASSERT_EQ(x->MiddleValues(*N(start), *N(n)), 0);
        // As with Middle, a start below 1 counts as 1 without using up any of the count.
        const size_t s = size_t(std::max(start, 1L)) - 1;
        EXPECT_EQ(Out(*x), n <= 0 || s >= values.size() ? u"" : rejoin(s, std::min(values.size(), s + size_t(n))))
            << "MiddleValues " << start << " " << n;
    }
    // The examples.
    auto x = T(u"a\rb\rc");
    x->LeftValues(*N(2));
    EXPECT_EQ(Out(*x), u"a\rb\r");
    for (const auto& [text, count] : std::vector<std::pair<std::u16string, long>>{
             {u"a\r\rb", 3}, {u"a\r", 1}, {u"", 0}, {u"\r", 1}}) {
        x = T(text);
        x->ValueCount();
        EXPECT_EQ(Number(*x), count) << Show(text);
    }
    x = T(u"a\rb");
    x->MiddleValues(*N(3), *N(1));
    EXPECT_EQ(Out(*x), u"");
}

TEST(DBCalcTextFunctions, WordSlicesKeepWhatLiesBetweenTheirWords) {
    // The field b matters for MiddleWords alone. The rows show that separators outside the chosen
    // words are cut off, while those between them stay as they were, including the comma and the
    // return.
    struct Row {
        const char16_t* text;
        int function;  // 0 LeftWords, 1 RightWords, 2 MiddleWords
        long a, b;
        const char16_t* result;
    } rows[] = {
        {u"  one two, three ", 0, 2, 0, u"one two"},
        {u"  one two, three ", 1, 2, 0, u"two, three"},
        {u"  one two, three ", 2, 2, 2, u"two, three"},
        {u"one two", 0, 9, 0, u"one two"},
        {u"one two", 1, 9, 0, u"one two"},
        {u"one two", 2, 3, 1, u""},
        {u"one two", 0, 0, 0, u""},
        {u"first\rsecond value", 0, 2, 0, u"first\rsecond"},
        {u"first\rsecond value", 2, 1, 3, u"first\rsecond value"},
        {u"  ,; ", 0, 1, 0, u""},
    };
    for (const Row& row : rows) {
        auto x = T(row.text);
        DBError error = row.function == 0   ? x->LeftWords(*N(row.a))
                        : row.function == 1 ? x->RightWords(*N(row.a))
                                            : x->MiddleWords(*N(row.a), *N(row.b));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(Out(*x), row.result) << Show(row.text) << " " << row.function << " " << row.a << " " << row.b;
    }
    // The identities, over texts of words, spaces, punctuation and breaks.
    std::mt19937 random(TestSeed());
    for (int round = 0; round < 150; ++round) {
        const std::u16string text = Draw(random, u"ab  ,\r", 16);
        SCOPED_TRACE(Show(text));
        auto count = T(text);
        count->WordCount();
        const long words = Number(*count);
        const long n = long(random() % 5);
        auto left = T(text), middle = T(text);
        left->LeftWords(*N(n));
        middle->MiddleWords(*N(1), *N(n));
        EXPECT_EQ(Out(*left), Out(*middle)) << n;
        auto right = T(text), last = T(text);
        right->RightWords(*N(1));
        last->MiddleWords(*N(words), *N(1));
        // With no words there is no last word to ask for, so the expected result is written as
        // empty instead of being taken from MiddleWords with a start of 0.
        EXPECT_EQ(Out(*right), words == 0 ? u"" : Out(*last));
    }
}

// ---- trimming, codes, quoting, serial numbers --------------------------------------------

TEST(DBCalcTextFunctions, TrimAndTrimAllByTheirTables) {
    // A tab is not trimmed and also shields the space behind it, so only the two characters at the
    // end go. The next case shows that the ideographic, no-break and en spaces are trimmed at
    // either end.
    auto x = T(u"\t a \u3000");
    x->Trim();
    EXPECT_EQ(Out(*x), u"\t a");
    x = T(u"\u3000\u00a0a\u2002");
    x->Trim();
    EXPECT_EQ(Out(*x), u"a");
    // Trimmed in place: a number stays a number.
    x = N(25);
    x->Trim();
    EXPECT_EQ(x->GetOpcode(), DBDataArg::kNumberOp);
    EXPECT_EQ(x->Value().GetDataType(), kDBNumber);
    EXPECT_EQ(Number(*x), 25);

    // With wide 0, U+3000 is kept like any character and the narrow spaces around it go; with 1 it
    // counts as a space. Type 0 leaves one space between narrow characters and none beside a wide
    // one, type 2 removes spaces between two wide characters and leaves one elsewhere, and type 3
    // removes them all.
    struct Row {
        const char16_t* text;
        int wide, type;
        const char16_t* result;
    } rows[] = {
        {u"a  b", 0, 0, u"a b"},
        {u"  a  b  ", 0, 0, u"a b"},
        {u"a  \u6f22", 0, 0, u"a\u6f22"},
        {u"\u6f22  a", 0, 0, u"\u6f22a"},
        {u"a \u3000 b", 0, 0, u"a\u3000b"},
        {u"a \u3000 b", 1, 0, u"a b"},
        {u"\u3000a", 1, 3, u"a"},
        {u"a  b  c ", 0, 3, u"abc"},
        {u"\u6f22 \u6f22 a  b", 0, 2, u"\u6f22\u6f22 a b"},
        {u"\u6f22 a", 0, 2, u"\u6f22 a"},
        // Type 1: narrow and wide runs always meet with one space; others lose theirs.
        {u"ab\u6f22", 0, 1, u"ab \u6f22"},
        {u"\u6f22ab", 0, 1, u"\u6f22 ab"},
        {u"\u6f22  \u6f22", 0, 1, u"\u6f22\u6f22"},
        {u"a   b", 0, 1, u"a b"},
        {u"a \x01", 0, 1, u"a\x01"},
        {u" a \u3000\u6f22 ", 1, 1, u"a \u6f22"},
        {u"", 0, 1, u""},
        {u"   ", 1, 0, u""},
    };
    for (const Row& row : rows) {
        x = T(row.text);
        EXPECT_EQ(x->TrimAll(*N(row.wide), *N(row.type)), 0);
        EXPECT_EQ(Out(*x), row.result) << Show(row.text) << " " << row.wide << " " << row.type;
    }
}

TEST(DBCalcTextFunctions, CodeAndCharRoundTripAndRefuseWhatTheyCannotHold) {
    const DBExpressionEnv env(nullptr);
    auto x = T(u"AB");
    ASSERT_EQ(x->Code(env), 0);
    // Each character takes five decimal digits, the first one in the lowest group: "A" is 65 and
    // "B" is 66, so "AB" becomes 6600065. Char reads the groups from the low end, which brings
    // back the original order.
    EXPECT_EQ(Number(*x), 66 * 100000LL + 65);
    ASSERT_EQ(x->Char(env), 0);
    EXPECT_EQ(Out(*x), u"AB");
    std::mt19937 random(TestSeed());
    for (int round = 0; round < 100; ++round) {
        std::u16string text(1 + random() % 80, u' ');
        // Units run from 1 to 0xFFFF, lone surrogates included. Zero is left out because Char
        // skips a zero group, so it could not come back. Lengths run from 1 to 80, the longest
        // that Code accepts, as the case with 81 shows.
        for (char16_t& c : text) c = char16_t(1 + random() % 0xFFFF);
        x = T(text);
        ASSERT_EQ(x->Code(env), 0);
        ASSERT_EQ(x->Char(env), 0);
        EXPECT_EQ(Out(*x), text);
    }
    x = T(std::u16string(81, u'a'));
    EXPECT_EQ(x->Code(env), 503);
    x = T(u"");
    EXPECT_EQ(x->Code(env), 0);
    EXPECT_EQ(Out(*x), u"");
    // Groups of five digits past 65535 wrap; a zero group is skipped; below one is nothing.
    const struct {
        const char* number;
        std::u16string text;
    } chars[] = {{"65601", u"A"}, {"650000000065", u"AA"}, {"6565000", u"\ufde8A"}, {"0.9", u""}, {"-65", u""}, {"6500065.7", u"AA"}};
    for (const auto& c : chars) {
        x = Num(c.number);
        ASSERT_EQ(x->Char(env), 0);
        EXPECT_EQ(Out(*x), c.text) << c.number;
    }
    x = N(0);
    x->SetToQuestion();
    EXPECT_EQ(x->Char(env), 503);
}

TEST(DBCalcTextFunctions, QuoteEscapesQuotesBackslashesAndReturns) {
    // Backslashes are doubled only where a quote follows, the closing one included. "a\b\" keeps
    // its first backslash single and doubles the last; two backslashes and a quote become five
    // backslashes and a quote. A return turns into a paragraph sign, a paragraph sign already
    // present gets a backslash, and U+E004 comes out as a plain return.
    const struct {
        std::u16string text, quoted;
    } rows[] = {
        {u"a\"b\"\rc", u"\"a\\\"b\\\"\u00b6c\""},
        {u"\u201c\uff02\u00b6", u"\"\\\u201c\\\uff02\\\u00b6\""},
        {u"a\\b\\", u"\"a\\b\\\\\""},
        {u"\\\\\"", u"\"\\\\\\\\\\\"\""},
        {u"x\ue004y", u"\"x\ry\""},
        {u"", u"\"\""},
    };
    for (const auto& row : rows) {
        auto x = T(row.text);
        ASSERT_EQ(x->Quote(), 0);
        EXPECT_EQ(Out(*x), row.quoted) << Show(row.text);
    }
}

TEST(DBCalcTextFunctions, SerialIncrementByItsTable) {
    // The last run of digits is the number that changes. It keeps its leading zeros and its digit
    // form, and grows when needed, as from A9 to A10. A hyphen before it is not a sign, so X-3
    // plus 5 is X-8. The fraction of the increment is dropped when there are digits to add to;
    // without digits the whole increment is appended, as in 2.5.
    const struct {
        std::u16string text;
        const char* increment;
        std::u16string result;
    } rows[] = {
        {u"INV0099", "1", u"INV0100"}, {u"A9", "1", u"A10"},   {u"abc", "5", u"abc5"},
        {u"", "2.5", u"2.5"},          {u"X-3", "5", u"X-8"}, {u"\uff21\uff10\uff19", "1", u"\uff21\uff11\uff10"},
        {u"7 of 9", "-10", u"7 of -1"}, {u"a1b", "1.9", u"a2b"},
    };
    for (const auto& row : rows) {
        auto x = T(row.text);
        ASSERT_EQ(x->SerialIncrement(*Num(row.increment)), 0);
        EXPECT_EQ(Out(*x), row.result) << Show(row.text) << " + " << row.increment;
    }
}

TEST(DBCalcTextFunctions, ExactLengthConcatAndParagraphSign) {
    auto x = T(u"Ab");
    x->Exact(*T(u"Ab"));
    EXPECT_EQ(x->GetOpcode(), DBDataArg::kBooleanOp);
    EXPECT_EQ(Number(*x), 1);
    x = T(u"Ab");
    x->Exact(*T(u"ab"));
    EXPECT_EQ(Number(*x), 0);
    // A number operand is turned into text before joining, so the result is "12a".
    x = N(12);
    x->Concat(*T(u"a"));
    EXPECT_EQ(Out(*x), u"12a");
    // The node's former value plays no part in the result.
    x = N(0);
    x->ParagraphSign();
    EXPECT_EQ(Out(*x), u"\r");
    // The surrogate pair counts as one character, and so does the letter with its mark, which
    // makes two from four units.
    x = T(u"\U00020000e\u0301");
    x->Length();
    EXPECT_EQ(Number(*x), 2);
}

// ---- URL encoding against Python ---------------------------------------------------------

TEST(DBCalcTextFunctions, URLEncodingAgreesWithPythonsQuote) {
    std::mt19937 random(TestSeed());
    std::vector<std::u16string> texts = {u"", u"a b&c=d/e?f", u"-:_.!~*'()", u"\u00e9\u6f22\U0001F600%"};
    for (int i = 0; i < 60; ++i) {
        std::u16string text;
        for (size_t n = random() % 10; n > 0; --n) {
            // The four ranges cover each UTF-8 length: ASCII takes one byte, 0xA0 to 0x79F two,
            // 0x3000 to 0x8FFF three, and a surrogate pair four.
            switch (random() % 4) {
            case 0: text.push_back(char16_t(0x20 + random() % 0x5F)); break;
            case 1: text.push_back(char16_t(0xA0 + random() % 0x700)); break;
            case 2: text.push_back(char16_t(0x3000 + random() % 0x6000)); break;
            default:
                text.push_back(char16_t(0xD800 + random() % 0x400));
                text.push_back(char16_t(0xDC00 + random() % 0x400));
            }
        }
        texts.push_back(text);
    }
    // The texts go to Python as JSON strings, one a line; its answers come back one a line.
    char input[] = "/tmp/qx_urlencode_XXXXXX";
    const int fd = mkstemp(input);
    ASSERT_GE(fd, 0);
    {
        // The inner block ends the stream's life, which flushes and closes the file before Python
        // opens it.
        std::ofstream out(input);
        for (const std::u16string& text : texts) {
            out << '"';
            for (char16_t c : text) {
                char escaped[8];
                // Each unit is escaped, plain ASCII too, so quotes and backslashes need no special
                // case. Six characters and the terminator fit into the eight bytes.
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
                out << escaped;
            }
            out << "\"\n";
        }
    }
    // The script stands in double quotes for the shell, so the quotes around the safe characters
    // are escaped once more. Naming those characters replaces Python's default, which would leave
    // a slash unencoded. JSON decoding joins an escaped surrogate pair into one code point, which
    // is then encoded as four bytes.
    const std::string command = std::string("/usr/bin/python3 -c \"import json,sys,urllib.parse\n"
                                            "for line in open(sys.argv[1]):\n"
                                            "  t = json.loads(line)\n"
                                            "  print(urllib.parse.quote(t.encode('utf-8','surrogatepass'), "
                                            "safe=\\\"-:_.!~*'()\\\"))\" ") +
                                input;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::vector<std::string> answers;
    char line[4096];
    // The longest text has nine pairs, at most 108 characters once encoded, so an answer fits in
    // one read. The empty text yields an empty line, which is still stored and keeps answers and
    // texts in step.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string answer(line);
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        answers.push_back(answer);
    }
    // pclose waits for Python to finish and returns its exit status, so the input file is not
    // removed while it may still be read.
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(input);
    // The loop below indexes answers by text, so a missing or extra line has to stop the test
    // here.
    ASSERT_EQ(answers.size(), texts.size());
    const DBExpressionEnv env(nullptr);
    for (size_t i = 0; i < texts.size(); ++i) {
        auto x = T(texts[i]);
        ASSERT_EQ(x->GetAsURLEncoded(env), 0);
        // Percent-encoded output is pure ASCII, so widening it byte by byte gives the right UTF-16
        // text.
        EXPECT_EQ(Out(*x), std::u16string(answers[i].begin(), answers[i].end())) << Show(texts[i]);
    }
}

}  // namespace
}  // namespace Quarn
