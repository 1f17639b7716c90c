// The text pattern matcher against a plain backtracking matcher kept here, which tries the
// choices of stars and optional characters one after another with a stack of retry
// points: both must give the same verdict on every pattern and text, while the matcher
// stays within elements × length steps on patterns that make the backtracking explode.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBFinder.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"

namespace Quarn {
namespace {

TextBuffer Units(const std::u16string& s) {
    TextBuffer b;
    b.Set(reinterpret_cast<const unsigned short*>(s.data()), s.size());
    return b;
}

bool IsNumber(unsigned short ch) {
    const unsigned char c = Unicode::GetCategory(ch);
    return c == Unicode::kNumberDecimalDigit || c == Unicode::kNumberLetter || c == Unicode::kNumberOther;
}

// The matcher as a backtracking search: state (element, operand, position), retry points
// pushed by stars and optional characters and taken most recent first. steps counts the
// elements executed; the search gives up (returns -1) past a budget.
int Backtrack(const DBFinder& f, const TextBuffer& text, const Locale& locale, uint64_t budget) {
    struct Retry {
        size_t i, j;
        unsigned long p;
        bool asOne;
    };
    std::vector<Retry> stack;
    const size_t n = f.mRegexTypes.size();
    const unsigned long length = text.GetLength();
    const unsigned long past = length + 1;
    auto next = [&](unsigned long p) -> unsigned long {
        if (p >= length) return past;
        const unsigned long a = text.NextGrapheme(p);
        return TextBuffer::IsNoPosition(a) || a > length ? length : a;
    };
    size_t i = 0, j = 0;
    unsigned long p = 0;
    bool asOne = false;
    uint64_t steps = 0;
    if (n == 0) return 0;
    while (true) {
        if (++steps > budget) return -1;
        if (i >= n) return p >= length ? 1 : 0;
        bool ok = true;
        const DBRegexType e = asOne ? kRegexOneChar : f.mRegexTypes[i];
        asOne = false;
        switch (e) {
        case kRegexLiteral: {
            if (j >= f.mOperands.size()) return 0;
            const DBFindOperand& o = *f.mOperands[j];
            unsigned long covered = 0;
            ok = p <= length && (o.mFoldAll ? text.IsMatchFoldingAll(o, p, covered, locale.GetType())
                                            : text.IsMatchWithLocale(o, p, covered, locale, true));
            if (ok) p += covered;
            break;
        }
        case kRegexOneChar:
            ok = p < length;
            if (ok) p = next(p);
            break;
        case kRegexDigit:
            ok = p < length && IsNumber(text.GetChar(p));
            if (ok) p = next(p);
            break;
        case kRegexAnyChars: {
            if (i + 1 == n) return 1;
            if (p > length) {
                ok = false;
                break;
            }
            const DBRegexType following = f.mRegexTypes[i + 1];
            if (following == kRegexDigit) {
                ok = p < length;
                while (ok && p < length && !IsNumber(text.GetChar(p))) p = next(p);
                ok = ok && p < length;
            } else if (following == kRegexWordBoundary) {
                ok = p < length;
                while (ok && p < length && !text.IsWordBreak(p, locale) && !text.IsWordBegin(p, locale)) p = next(p);
                ok = ok && p < length;
            } else if (following == kRegexLiteral) {
                if (j >= f.mOperands.size()) return 0;
                const DBFindOperand& o = *f.mOperands[j];
                const unsigned long found =
                    o.mFoldAll ? text.FindFoldingAll(o, p, locale.GetType()) : text.FindWithLocale(o, p, locale);
                ok = !TextBuffer::IsNoPosition(found) && found <= length;
                if (ok) p = found;
            }
            if (ok) stack.push_back({i, j, next(p), false});
            break;
        }
        case kRegexOptionalChar:
            if (p < length) stack.push_back({i, j, p, true});
            break;
        case kRegexWordChar:
            ok = p < length && !text.IsWordBreak(p, locale);
            if (ok && p != 0 && text.IsWordBegin(p, locale)) ok = text.IsWordBreak(p - 1, locale);
            if (ok) p = next(p);
            break;
        case kRegexWordBoundary:
            ok = p >= length || text.IsWordBreak(p, locale) || text.IsWordBegin(p, locale);
            break;
        default: break;
        }
        if (ok) {
            if (f.mRegexTypes[i] == kRegexLiteral) ++j;
            ++i;
            if (p > length && i < n) ok = false;
            if (ok && i >= n && p < length) ok = false;
            if (ok && i >= n) return 1;
        }
        if (!ok) {
            if (stack.empty()) return 0;
            const Retry r = stack.back();
            stack.pop_back();
            i = r.i;
            j = r.j;
            p = r.p;
            asOne = r.asOne;
        }
    }
}

std::unique_ptr<DBFinder> Pattern(const std::vector<DBRegexType>& elements, const std::vector<std::u16string>& operands,
                                  bool foldAll = false) {
    auto f = std::make_unique<DBFinder>(DBFieldSpec(), DBFinder::kPatternMatch);
    size_t k = 0;
    for (DBRegexType e : elements) {
        if (e == kRegexLiteral) {
            f->AddLiteral(Units(operands[k++]), foldAll);
        } else {
            f->mRegexTypes.push_back(e);
        }
    }
    return f;
}

TEST(DBFindMatcher, VerdictsOfTheEdgeCases) {
    const Locale locale(Locale::kEnglish);
    const auto L = kRegexLiteral, One = kRegexOneChar, D = kRegexDigit, Star = kRegexAnyChars,
               Opt = kRegexOptionalChar, B = kRegexWordBoundary;
    struct Case {
        std::vector<DBRegexType> elements;
        std::vector<std::u16string> operands;
        std::u16string text;
        bool match;
    };
    const Case cases[] = {
        {{L}, {u"abc"}, u"abc", true},
        {{L}, {u"abc"}, u"abcd", false},
        {{L, Star}, {u"abc"}, u"abcd", true},
        {{L}, {u"abc"}, u"ABC", true},  // collation ignores case
        {{Star, One, One}, {}, u"a", false},
        {{Opt, L}, {u"b"}, u"b", true},
        {{Opt, L}, {u"b"}, u"ab", true},
        {{Opt, L}, {u"b"}, u"aab", false},
        {{D}, {}, u"7", true},
        {{D}, {}, u"\u00B2", true},  // superscript two
        {{D}, {}, u"\u2160", true},  // Roman numeral one
        {{D}, {}, u"x", false},
        {{Star, B, L, B, Star}, {u"cat"}, u"the cat sat", true},
        {{Star, B, L, B, Star}, {u"cat"}, u"concatenate", false},
        {{Star}, {}, u"", true},
        {{L}, {u"a"}, u"", false},
        {{}, {}, u"", false},
        {{One}, {}, u"e\u0301", true},        // a letter and its combining mark are one character
        {{One}, {}, u"\U0001F600", true},     // a surrogate pair is one character
        {{One, One}, {}, u"\U0001F600", false},
        {{Star, L, Star}, {u"b"}, u"aaab", true},
    };
    for (const Case& c : cases) {
        const auto f = Pattern(c.elements, c.operands);
        const TextBuffer text = Units(c.text);
        EXPECT_EQ(c.match, DBFindMatcher(*f, locale).IsMatch(text))
            << "text " << std::string(c.text.begin(), c.text.end()) << " elements " << c.elements.size();
        EXPECT_EQ(c.match ? 1 : 0, Backtrack(*f, text, locale, 1000000));
    }
}

// Random patterns over a small alphabet with marks, surrogate pairs, digits of several
// categories and word breaks, against random texts over the same alphabet.
TEST(DBFindMatcher, AgreesWithTheBacktrackingMatcherOnRandomPatterns) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const Locale locale(Locale::kEnglish);
    const std::u16string pieces[] = {u"a", u"b", u"A", u"e\u0301", u"\u00E9", u" ", u"-", u"7", u"\u00B2", u"\u2160",
                                     u"\U0001F600", u".", u"ab", u"x"};
    auto piece = [&] { return pieces[random() % std::size(pieces)]; };
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<DBRegexType> elements;
        std::vector<std::u16string> operands;
        const int count = 1 + int(random() % 6);
        for (int k = 0; k < count; ++k) {
            const DBRegexType e = DBRegexType(random() % 7);
            elements.push_back(e);
            if (e == kRegexLiteral) operands.push_back(random() % 3 == 0 ? piece() + piece() : piece());
        }
        const bool fold = random() % 2 == 0;
        const auto f = Pattern(elements, operands, fold);
        std::u16string s;
        const int length = int(random() % 7);
        for (int k = 0; k < length; ++k) s += piece();
        const TextBuffer text = Units(s);
        const int expected = Backtrack(*f, text, locale, 200000);
        if (expected < 0) continue;
        ++compared;
        uint64_t steps = 0;
        ASSERT_EQ(expected == 1, DBFindMatcher(*f, locale).IsMatch(text, &steps))
            << "round " << round << " text length " << s.size() << " elements " << elements.size();
        EXPECT_LE(steps, uint64_t(elements.size()) * (text.GetLength() + 2) * 2);
    }
    EXPECT_GT(compared, 2500);
}

// One matcher asked about many texts in turn, as a find asks it about every record: the keys
// it keeps of the pattern and of the last text must not leak into the next verdict. Texts
// long and short alternate, with ignorable characters and half-width voiced marks, in
// English and Japanese.
TEST(DBFindMatcher, AMatcherReusedOverManyTextsAgreesWithTheBacktrackingMatcher) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261229u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const std::u16string pieces[] = {u"a", u"b", u"A", u"e\u0301", u"\u00E9", u" ", u"7", u"\u00AD", u"\u200B",
                                     u"\uFF76", u"\uFF76\uFF9E", u"\uFF9E", u"\u30AB", u"\u30AC", u"ab"};
    auto piece = [&] { return pieces[random() % std::size(pieces)]; };
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        const Locale locale(round % 2 ? Locale::kJapanese : Locale::kEnglish);
        std::vector<DBRegexType> elements;
        std::vector<std::u16string> operands;
        const int count = 1 + int(random() % 6);
        for (int k = 0; k < count; ++k) {
            const DBRegexType e = random() % 2 ? kRegexLiteral : DBRegexType(random() % 7);
            elements.push_back(e);
            if (e == kRegexLiteral) operands.push_back(random() % 3 == 0 ? piece() + piece() : piece());
        }
        const auto f = Pattern(elements, operands, random() % 4 == 0);
        const DBFindMatcher matcher(*f, locale);
        for (int t = 0; t < 20; ++t) {
            std::u16string s;
            const int length = t % 3 == 0 ? int(random() % 12) : int(random() % 4);
            for (int k = 0; k < length; ++k) s += piece();
            const TextBuffer text = Units(s);
            const int expected = Backtrack(*f, text, locale, 200000);
            if (expected < 0) continue;
            ++compared;
            ASSERT_EQ(expected == 1, matcher.IsMatch(text)) << "round " << round << " text " << t;
        }
    }
    EXPECT_GT(compared, 7000);
}

// Patterns that begin with a star and a literal, as a "contains" find does, with more stars
// and literals after: the matcher first looks whether the text has each literal's first key
// anywhere, so texts lacking one, having it only inside a grapheme, after a half-width voiced
// mark or behind ignorable characters, and literals tied by case or accents, empty or all
// ignorable are all asked, one matcher reused over many texts, in English and Japanese.
TEST(DBFindMatcher, PatternsBeginningWithAStarAgreeWithTheBacktrackingMatcher) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261230u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const std::u16string pieces[] = {u"a", u"b", u"A", u"B", u"e\u0301", u"\u00E9", u"E", u" ", u"\u00AD", u"\u200B",
                                     u"\uFF76", u"\uFF76\uFF9E", u"\uFF9E", u"\u0903", u"\u0915\u0903", u"\u30AC",
                                     u"\U0001F600", u"\u0301", u"ab", u"ba", u"\n"};
    auto piece = [&] { return pieces[random() % std::size(pieces)]; };
    // A voiced mark after a line feed is keyed with it, so that the spacing mark after the
    // voiced mark is keyed inside the grapheme the voiced mark begins.
    for (const Locale& locale : {Locale(Locale::kEnglish), Locale(Locale::kJapanese)}) {
        const auto f = Pattern({kRegexAnyChars, kRegexLiteral, kRegexLiteral}, {u"\n\uFF9E", u"\u0903"});
        for (const std::u16string s : {u"\n\uFF9E\u0903", u"a\n\uFF9E\u0903", u"\n\uFF9E\u0903b"}) {
            const TextBuffer text = Units(s);
            EXPECT_EQ(Backtrack(*f, text, locale, 200000) == 1, DBFindMatcher(*f, locale).IsMatch(text));
        }
    }
    int compared = 0, matches = 0;
    for (int round = 0; round < 300; ++round) {
        const Locale locale(round % 3 == 2 ? Locale::kJapanese : Locale::kEnglish);
        std::vector<DBRegexType> elements = {kRegexAnyChars, kRegexLiteral};
        const int more = int(random() % 6);
        for (int k = 0; k < more; ++k)
            elements.push_back(random() % 3 == 0 ? DBRegexType(random() % 7)
                                                 : random() % 2 ? kRegexAnyChars : kRegexLiteral);
        std::vector<std::u16string> operands;
        for (DBRegexType e : elements) {
            if (e != kRegexLiteral) continue;
            const int kind = int(random() % 10);
            operands.push_back(kind == 0 ? u"" : kind == 1 ? u"\u00AD" : kind < 4 ? piece() + piece() : piece());
        }
        const auto f = Pattern(elements, operands, random() % 8 == 0);
        const DBFindMatcher matcher(*f, locale);
        for (int t = 0; t < 25; ++t) {
            std::u16string s;
            const int length = t % 5 == 0 ? int(random() % 30) : int(random() % 8);
            for (int k = 0; k < length; ++k) s += piece();
            const TextBuffer text = Units(s);
            const int expected = Backtrack(*f, text, locale, 200000);
            if (expected < 0) continue;
            ++compared;
            matches += expected;
            ASSERT_EQ(expected == 1, matcher.IsMatch(text)) << "round " << round << " text " << t;
        }
    }
    EXPECT_GT(compared, 6000);
    EXPECT_GT(matches, 500);
}

// The same look before the walk with texts whose keys are not kept (longer than the limit),
// before and after short ones, where the answers are known by construction.
TEST(DBFindMatcher, AStarPatternOverTextsLongerThanTheKeptKeysAnswersAsBefore) {
    const Locale locale(Locale::kEnglish);
    std::vector<DBRegexType> elements;
    std::vector<std::u16string> operands;
    for (int k = 0; k < 3; ++k) {
        elements.push_back(kRegexAnyChars);
        elements.push_back(kRegexLiteral);
        operands.push_back(u"a");
    }
    elements.push_back(kRegexAnyChars);
    elements.push_back(kRegexLiteral);
    operands.push_back(u"b");
    const auto f = Pattern(elements, operands);
    const DBFindMatcher matcher(*f, locale);
    const std::u16string many(70000, u'a');
    struct Case {
        std::u16string text;
        bool match;
    };
    const Case cases[] = {
        {many, false},
        {many + u"B", true},
        {u"aaab", true},
        {u"b" + many, false},
        {u"aab", false},
        {many.substr(0, 30000) + u"b" + many.substr(0, 40000), false},  // the pattern ends with its b
        {many.substr(0, 40000) + u"\u00AD" + many.substr(0, 30000) + u"b", true},
        {u"A\u00E1a\u200Bb", true},
        {u"aa\u00AD", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.match, matcher.IsMatch(Units(c.text))) << "length " << c.text.size();
}

TEST(DBFindMatcher, PathologicalPatternStaysWithinElementsTimesLength) {
    const Locale locale(Locale::kEnglish);
    std::vector<DBRegexType> elements;
    std::vector<std::u16string> operands;
    for (int k = 0; k < 8; ++k) {
        elements.push_back(kRegexAnyChars);
        elements.push_back(kRegexLiteral);
        operands.push_back(u"a");
    }
    elements.push_back(kRegexAnyChars);
    elements.push_back(kRegexLiteral);
    operands.push_back(u"b");
    // Full folding: the cheaper comparison, so that the count of steps is what is measured.
    const auto f = Pattern(elements, operands, true);
    // The backtracking search gives up on forty units already.
    const TextBuffer forty = Units(std::u16string(40, u'a'));
    EXPECT_EQ(-1, Backtrack(*f, forty, locale, 200000));
    const TextBuffer text = Units(std::u16string(100000, u'a'));
    uint64_t steps = 0;
    EXPECT_FALSE(DBFindMatcher(*f, locale).IsMatch(text, &steps));
    EXPECT_LE(steps, uint64_t(elements.size()) * (text.GetLength() + 2));
    // And it still matches where it should.
    const TextBuffer ending = Units(std::u16string(100000, u'a') + u"b");
    EXPECT_TRUE(DBFindMatcher(*f, locale).IsMatch(ending));
}

TEST(DBFindMatcher, PatternEditing) {
    const auto L = kRegexLiteral, One = kRegexOneChar, Star = kRegexAnyChars, B = kRegexWordBoundary,
               W = kRegexWordChar;
    struct Case {
        std::vector<DBRegexType> before;
        int operation;  // 0 star to front, 1 upgrade from word scope
        std::vector<DBRegexType> after;
    };
    const Case cases[] = {
        {{One, One, L}, 0, {One, One, Star, L}},
        {{One}, 0, {One, Star}},
        {{}, 0, {Star}},
        {{Star, L}, 0, {Star, L}},
        {{L, One, One, Star}, 1, {Star, B, L, W, W, Star}},
        {{}, 1, {Star, B, B, Star}},
    };
    for (const Case& c : cases) {
        DBFinder f(DBFieldSpec(), DBFinder::kPatternMatch);
        f.mRegexTypes = c.before;
        if (c.operation == 0) f.AddStarToFront();
        else f.UpgradeFromWordScope();
        EXPECT_EQ(c.after, f.mRegexTypes);
    }
}

}  // namespace
}  // namespace Quarn
