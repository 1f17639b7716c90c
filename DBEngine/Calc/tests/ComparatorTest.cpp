#include "DBEngine/Calc/Comparator.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/coll.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {
namespace {

using ValueTest::U;
using Key = std::vector<unsigned char>;

const Locale& English() {
    static const Locale locale(Locale::kEnglish);
    return locale;
}

bool Equal(const std::u16string& a, const std::u16string& b) {
    Text x(U(a)), y(U(b));
    return EqualityComparator(x, y, English()).Run();
}

bool Less(const std::u16string& a, const std::u16string& b) {
    Text x(U(a)), y(U(b));
    return LessThanComparator(x, y, English()).Run();
}

// The order of one walk against the less-than and equality walks: -1 exactly where the
// first is less, 0 where it is equal and not less.
void ExpectOrderAsLessAndEqual(const Text& x, const Text& y, const Locale& locale, const std::string& what) {
    const bool less = LessThanComparator(x, y, locale).Run();
    const bool equal = EqualityComparator(x, y, locale).Run();
    OrderComparator order(x, y, locale);
    EXPECT_EQ(order.Order(), less ? -1 : equal ? 0 : 1) << what;
    EXPECT_EQ(order.mResult, less) << what;
}

// The model: the text cut into grapheme clusters by ICU, each cluster keyed at one level
// as the comparators key it.
std::vector<Key> ClusterKeys(const std::u16string& text, const Locale& locale = English()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    icu::UnicodeString unicode(text.data(), int32_t(text.size()));
    clusters->setText(unicode);
    std::vector<Key> keys;
    const unistring units = U(text);
    for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
         start = end, end = clusters->next()) {
        unsigned char bytes[31];
        unsigned char length = 30;
        locale.GetInternational()->MakeKey(bytes, length, units.data() + start, end - start, false, 1);
        keys.emplace_back(bytes, bytes + std::min<int>(length, 30));
    }
    return keys;
}

std::u16string RandomText(std::mt19937& rng) {
    std::u16string text;
    const int clusters = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < clusters; ++i) {
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0: text += char16_t(std::uniform_int_distribution<int>('a', 'e')(rng)); break;
        case 1: text += char16_t(std::uniform_int_distribution<int>('A', 'E')(rng)); break;
        case 2:  // Latin-1 letters
            text += char16_t(std::uniform_int_distribution<int>(0xC0, 0xFF)(rng));
            break;
        case 3:  // a base letter with one or two combining marks
            text += char16_t(std::uniform_int_distribution<int>('a', 'e')(rng));
            for (int m = std::uniform_int_distribution<int>(1, 2)(rng); m > 0; --m)
                text += char16_t(std::uniform_int_distribution<int>(0x300, 0x30C)(rng));
            break;
        case 4: text += char16_t(std::uniform_int_distribution<int>(0x4E00, 0x4E10)(rng)); break;
        default: {  // a surrogate pair
            const char32_t c = std::uniform_int_distribution<int>(0, 1)(rng) ? U'\U0001F600' : U'\U00020000';
            const char32_t v = c + std::uniform_int_distribution<int>(0, 3)(rng) - 0x10000;
            text += char16_t(0xD800 + (v >> 10));
            text += char16_t(0xDC00 + (v & 0x3FF));
        }
        }
    }
    return text;
}

TEST(Comparator, AgreesWithPerClusterKeysOnRandomTexts) {
    const unsigned seed = 7921;
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
        std::u16string a = RandomText(rng);
        std::u16string b = a;
        switch (i % 4) {  // mostly texts that share a prefix, where the walk goes deep
        case 0: b = RandomText(rng); break;
        case 1: b += RandomText(rng); break;
        case 2: b = b.substr(0, b.size() / 2) + RandomText(rng); break;
        default: break;  // equal
        }
        if (i % 2) std::swap(a, b);
        const std::vector<Key> ka = ClusterKeys(a), kb = ClusterKeys(b);
        const bool less = std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
        EXPECT_EQ(Equal(a, b), ka == kb) << "case " << i << " (seed " << seed << ")";
        EXPECT_EQ(Less(a, b), less) << "case " << i << " (seed " << seed << ")";
        EXPECT_FALSE(Less(a, b) && Less(b, a)) << "case " << i;
        ExpectOrderAsLessAndEqual(Text(U(a)), Text(U(b)), English(), "case " + std::to_string(i));
    }
}

// Collations that order Latin letters differently, more than a thread keeps one-unit keys
// for, taken in turn so each comparison may meet the keys another collation left behind.
const Locale::Type kCollations[] = {Locale::kEnglish, Locale::kSwedish, Locale::kGerman,   Locale::kDanish,
                                    Locale::kSpanish, Locale::kCzech,   Locale::kTurkish,  Locale::kIcelandic};

std::u16string LatinText(std::mt19937& rng) {
    static const char16_t letters[] = u"aAcChHiIlLoOsSyYzZ\u00E4\u00C4\u00E5\u00C5\u00F6\u00D6\u00F8\u00E6\u00FC\u00DF\u00F0\u00FE\u00E7\u00F1 -1";
    std::u16string text;
    for (int i = std::uniform_int_distribution<int>(0, 6)(rng); i > 0; --i)
        text += letters[std::uniform_int_distribution<size_t>(0, std::size(letters) - 2)(rng)];
    if (std::uniform_int_distribution<int>(0, 7)(rng) == 0) text += u"\u0308";  // a mark joins the last letter
    return text;
}

// Runs `count` comparisons of random texts, each in the next collation of the list, and
// counts those that differ from the keys built afresh for every cluster.
int DifferencesFromFreshKeys(unsigned seed, int count) {
    std::mt19937 rng(seed);
    int differences = 0;
    for (int i = 0; i < count; ++i) {
        const Locale locale(kCollations[(i + seed) % std::size(kCollations)]);
        std::u16string a = LatinText(rng);
        std::u16string b = i % 3 == 0 ? a.substr(0, a.size() / 2) + LatinText(rng) : LatinText(rng);
        const std::vector<Key> ka = ClusterKeys(a, locale), kb = ClusterKeys(b, locale);
        Text x(U(a)), y(U(b));
        const bool equal = EqualityComparator(x, y, locale).Run();
        const bool less = LessThanComparator(x, y, locale).Run();
        if (equal != (ka == kb) || less != std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end()))
            ++differences;
    }
    return differences;
}

TEST(Comparator, KeptLetterKeysAnswerAsFreshKeysInEveryCollation) {
    EXPECT_EQ(DifferencesFromFreshKeys(4513, 6000), 0);
    // The same letter orders differently by collation: kept keys do not leak between them.
    Text ae(U(u"\u00E4")), z(U(u"z"));
    EXPECT_TRUE(LessThanComparator(ae, z, Locale(Locale::kGerman)).Run());
    EXPECT_FALSE(LessThanComparator(ae, z, Locale(Locale::kSwedish)).Run());
    EXPECT_TRUE(LessThanComparator(ae, z, Locale(Locale::kGerman)).Run());
}

TEST(Comparator, ThreadsComparingInTheirOwnCollationsAgreeWithFreshKeys) {
    int differences[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &differences] { differences[t] = DifferencesFromFreshKeys(100 + t, 1500); });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(differences[t], 0) << "thread " << t;
}

std::string UnitsInHex(const std::u16string& text) {
    std::string out;
    char unit[8];
    for (const char16_t c : text) {
        std::snprintf(unit, sizeof unit, "%04X ", unsigned(c));
        out += unit;
    }
    return "[" + out + "]";
}

// Every language number the engine collates by.
std::vector<Locale::Type> AllCollations() {
    std::vector<Locale::Type> types = {Locale::kSystem, Locale::kUnicodeRaw, Locale::kUnicodeStandard,
                                       Locale::kCatalog, Locale::kPanjabi};
    for (int32_t t = Locale::kCatalan; t <= Locale::kMalayalam; ++t) types.push_back(Locale::Type(t));
    return types;
}

// Texts mostly of plain letters and digits, where the walk compares units by rank, broken
// by what ends such a run: a combining mark joining the unit before, a carriage return and
// line feed, units above U+00FF, ignorable and control units, case and accent pairs.
std::u16string RunText(std::mt19937& rng) {
    static const char16_t plain[] = u"aAbBcCdDeEhHiIlLnNoOsStTuUyYzZ0123456789 .-\u00E0\u00C0\u00E4\u00C4\u00E5\u00E9\u00C9\u00F1\u00F6\u00F8\u00FC\u00DF\u00E6\u00FE\u00F0";
    static const char16_t* const breaks[] = {u"\u0301", u"\u0308", u"\u0327", u"\r\n", u"\r", u"\n",
                                             u"\u00AD", u"\u0001", u"\u200B", u"\u0141", u"\u03B1",
                                             u"\u4E00", u"\uFFFD", u"\t", u"\u00A0"};
    std::u16string text;
    for (int i = std::uniform_int_distribution<int>(0, 12)(rng); i > 0; --i) {
        if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
            text += breaks[std::uniform_int_distribution<size_t>(0, std::size(breaks) - 1)(rng)];
        else
            text += plain[std::uniform_int_distribution<size_t>(0, std::size(plain) - 2)(rng)];
    }
    return text;
}

// A second text near the first: equal, a prefix, one longer, one unit changed (often to its
// other case or accent), a mark added after a unit, or another text.
std::u16string Near(const std::u16string& a, std::mt19937& rng) {
    std::u16string b = a;
    const size_t at = a.empty() ? 0 : std::uniform_int_distribution<size_t>(0, a.size() - 1)(rng);
    switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
    case 0: break;
    case 1: b.resize(at); break;
    case 2: b += RunText(rng); break;
    case 3:
        if (!b.empty()) b[at] = char16_t(b[at] ^ 0x20);  // a case pair among the letters
        break;
    case 4: b.insert(b.begin() + long(std::min(at + 1, b.size())), u'\u0301'); break;
    case 5: b = b.substr(0, at) + RunText(rng); break;
    default: b = RunText(rng); break;
    }
    return b;
}

// The model of the walk: the text cut into clusters by the text's own rules (which differ
// from ICU's for a mark after a control, format or no-break space unit), each cluster keyed
// afresh.
std::vector<Key> OwnClusterKeys(const std::u16string& text, const Locale& locale) {
    const Text t(U(text));
    const TextBuffer& buffer = t.GetTextBuffer();
    std::vector<Key> keys;
    for (unsigned long p = 0, next; (next = buffer.NextGrapheme(p)) != TextBuffer::kNoPosition; p = next) {
        unsigned char bytes[31];
        unsigned char length = 30;
        const unistring units = U(text.substr(p, next - p));
        locale.GetInternational()->MakeKey(bytes, length, units.data(), units.size(), false, 1);
        keys.emplace_back(bytes, bytes + std::min<int>(length, 30));
    }
    return keys;
}

TEST(Comparator, RunsComparedByRankAnswerAsFreshKeysInEveryCollation) {
    const unsigned seed = 20261230;
    std::mt19937 rng(seed);
    for (const Locale::Type type : AllCollations()) {
        const Locale locale(type);
        int differences = 0;
        for (int i = 0; i < 400; ++i) {
            std::u16string a = RunText(rng);
            std::u16string b = Near(a, rng);
            if (i % 2) std::swap(a, b);
            const std::vector<Key> ka = OwnClusterKeys(a, locale), kb = OwnClusterKeys(b, locale);
            Text x(U(a)), y(U(b));
            const bool equal = EqualityComparator(x, y, locale).Run();
            const bool less = LessThanComparator(x, y, locale).Run();
            const bool modelLess = std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
            ExpectOrderAsLessAndEqual(x, y, locale, "language " + std::to_string(int(type)) + " case " + std::to_string(i));
            if (equal != (ka == kb) || less != modelLess) {
                if (++differences <= 3)
                    ADD_FAILURE() << "language " << int(type) << " case " << i << " (seed " << seed
                                  << "): equal " << equal << " less " << less << ", fresh keys say "
                                  << (ka == kb) << " " << modelLess << " for " << UnitsInHex(a) << " and " << UnitsInHex(b);
            }
        }
        EXPECT_EQ(differences, 0) << "language " << int(type);
    }
}

// Most comparisons are decided at the texts' first units: every pairing of first units
// (letters in both cases, accented and collation-specific letters, digits, space and
// punctuation, an ignorable soft hyphen, a carriage return, units above U+00FF) followed by
// what may or may not end a cluster there (nothing, a letter, a line feed, a combining mark, a
// wide unit, a surrogate pair, a carriage return) answers in every collation as the keys of
// each cluster do, and in English as ICU's collator at primary strength does for letters.
TEST(Comparator, FirstUnitsAnswerAsKeysOfEachClusterInEveryCollation) {
    const std::u16string firsts[] = {u"a", u"A", u"b", u"z", u"Z", u"\u00E9", u"\u00C9", u"\u00E5", u"\u00F8",
                                     u"\u00E4", u"\u00DF", u"\u00FF", u"c", u"o", u"1", u"9", u" ", u"-",
                                     u"\u00AD", u"\r", u"\u0131", u"\u4E00"};
    const std::u16string followers[] = {u"", u"b", u"\n", u"\u0301", u"\u4E00", u"\U0001F600", u"\r", u"h"};
    std::vector<std::u16string> texts;
    for (const auto& first : firsts)
        for (const auto& follower : followers) texts.push_back(first + follower);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en"), status));
    ASSERT_TRUE(U_SUCCESS(status));
    collator->setStrength(icu::Collator::PRIMARY);
    const auto letters = [](const std::u16string& text) {
        for (const char16_t unit : text)
            if (!((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xFF) ||
                  unit == 0x301))
                return false;
        return true;
    };
    for (const Locale::Type type : AllCollations()) {
        const Locale locale(type);
        std::vector<std::vector<Key>> keys;
        for (const auto& text : texts) keys.push_back(OwnClusterKeys(text, locale));
        int differences = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            for (size_t j = 0; j < texts.size(); ++j) {
                const Text x(U(texts[i])), y(U(texts[j]));
                const bool less = LessThanComparator(x, y, locale).Run();
                const bool equal = EqualityComparator(x, y, locale).Run();
                const int order = OrderComparator(x, y, locale).Order();
                const bool modelLess = std::lexicographical_compare(keys[i].begin(), keys[i].end(), keys[j].begin(),
                                                                    keys[j].end());
                const bool modelEqual = keys[i] == keys[j];
                if (less != modelLess || equal != modelEqual || order != (modelLess ? -1 : modelEqual ? 0 : 1)) {
                    if (++differences <= 3)
                        ADD_FAILURE() << "language " << int(type) << ": less " << less << " equal " << equal
                                      << " order " << order << ", keys say " << modelLess << " " << modelEqual
                                      << " for " << UnitsInHex(texts[i]) << " and " << UnitsInHex(texts[j]);
                }
                if (type == Locale::kEnglish && letters(texts[i]) && letters(texts[j])) {
                    const UCollationResult icu =
                        collator->compare(icu::UnicodeString(texts[i].data(), int32_t(texts[i].size())),
                                          icu::UnicodeString(texts[j].data(), int32_t(texts[j].size())), status);
                    EXPECT_EQ(less, icu == UCOL_LESS) << UnitsInHex(texts[i]) << " and " << UnitsInHex(texts[j]);
                    EXPECT_EQ(equal, icu == UCOL_EQUAL) << UnitsInHex(texts[i]) << " and " << UnitsInHex(texts[j]);
                }
            }
        }
        EXPECT_EQ(differences, 0) << "language " << int(type);
    }
}

// Texts the engine holds as one-unit clusters only, and texts holding longer clusters
// elsewhere, answer alike for the same plain run.
TEST(Comparator, RunsAnswerAlikeWhateverTheRestOfTheTextHolds) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool less, equal;
    } cases[] = {
        {u"", u"", false, true},
        {u"", u"a", true, false},
        {u"a", u"", false, false},
        {u"abc", u"ABC", false, true},
        {u"abc", u"abd", true, false},
        {u"Abd", u"abc", false, false},
        {u"abc", u"abcd", true, false},
        {u"10", u"9", true, false},
        {u"a1", u"ab", true, false},
        {u"r\u00E9sum\u00E9", u"resume", false, true},
        {u"resume\u0301", u"resume", false, true},  // the mark joins the last unit
        {u"resume", u"resume\u0301", false, true},
        {u"resu\u0301me", u"resume", false, true},
        {u"\u00E9", u"e\u0301", false, true},
        {u"ab\r\nc", u"ab\r\nc", false, true},
        {u"ab\rc", u"ab\r\nc", true, false},
        {u"ab\u00ADc", u"abc", true, false},
        {u"abc\u4E00", u"abc\u4E01", true, false},
        {u"abc\u4E01", u"abc\u4E00", false, false},
    };
    for (const auto& c : cases) {
        ExpectOrderAsLessAndEqual(Text(U(c.a)), Text(U(c.b)), English(), "case " + std::to_string(&c - cases));
        EXPECT_EQ(Less(c.a, c.b), c.less) << "case " << &c - cases;
        EXPECT_EQ(Equal(c.a, c.b), c.equal) << "case " << &c - cases;
        const std::vector<Key> ka = ClusterKeys(c.a), kb = ClusterKeys(c.b);
        EXPECT_EQ(Less(c.a, c.b), std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end()))
            << "case " << &c - cases;
        EXPECT_EQ(Equal(c.a, c.b), ka == kb) << "case " << &c - cases;
    }
}

// The same text made with an edit gap between its units (a unit inserted back where it was
// taken out) and whole: the walk reads the one through the buffer's general reads and the
// other straight from its units, and every pairing of the two forms answers as the keys of
// each cluster (cut by the text's own rules) do, for texts sharing prefixes, with marks,
// line breaks and wide units.
TEST(Comparator, TextsWithAnEditGapInsideAnswerAsWholeOnes) {
    const unsigned seed = 27182;
    std::mt19937 rng(seed);
    const auto gapped = [](const std::u16string& s, size_t at) {
        auto text = std::make_unique<Text>(U(s.substr(0, at) + s.substr(at + 1)));
        const unistring unit = U(s.substr(at, 1));
        EXPECT_EQ(0, int(text->Insert(unit.data(), at, 1)));
        return text;
    };
    int apart = 0;
    for (int i = 0; i < 3000; ++i) {
        std::u16string a = i % 5 == 0 ? RandomText(rng) + LatinText(rng) : RunText(rng);
        std::u16string b = i % 3 == 0 ? Near(a, rng) : i % 3 == 1 ? a + LatinText(rng) : LatinText(rng);
        if (i % 7 == 0) (i % 2 ? a : b) += u"\r\nz";
        if (i % 2) std::swap(a, b);
        const std::vector<Key> ka = OwnClusterKeys(a, English()), kb = OwnClusterKeys(b, English());
        const bool less = std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
        const bool equal = ka == kb;
        const Text wholeA(U(a)), wholeB(U(b));
        std::unique_ptr<Text> apartA, apartB;
        if (a.size() > 1) apartA = gapped(a, std::uniform_int_distribution<size_t>(0, a.size() - 2)(rng));
        if (b.size() > 1) apartB = gapped(b, std::uniform_int_distribution<size_t>(0, b.size() - 2)(rng));
        for (const Text* x : {&wholeA, static_cast<const Text*>(apartA.get())}) {
            for (const Text* y : {&wholeB, static_cast<const Text*>(apartB.get())}) {
                if (!x || !y) continue;
                apart += !x->GetTextBuffer().UnitsInPlace() || !y->GetTextBuffer().UnitsInPlace();
                const std::string what = "case " + std::to_string(i) + " (seed " + std::to_string(seed) + ")";
                EXPECT_EQ(LessThanComparator(*x, *y, English()).Run(), less) << what;
                EXPECT_EQ(EqualityComparator(*x, *y, English()).Run(), equal) << what;
                ExpectOrderAsLessAndEqual(*x, *y, English(), what);
            }
        }
        // Read last: a read across the gap closes it.
        if (apartA) {
            EXPECT_EQ(ValueTest::Chars(*apartA), a);
        }
        if (apartB) {
            EXPECT_EQ(ValueTest::Chars(*apartB), b);
        }
    }
    // Most pairings hold a text whose units lie apart, walked the general way.
    EXPECT_GT(apart, 3000);
}

TEST(Comparator, EmptyPrefixAndEqualKeyCases) {
    EXPECT_TRUE(Equal(u"", u""));
    EXPECT_TRUE(Less(u"", u"a"));
    EXPECT_FALSE(Less(u"a", u""));
    EXPECT_FALSE(Less(u"", u""));
    EXPECT_TRUE(Less(u"abc", u"abcd"));
    EXPECT_FALSE(Less(u"abcd", u"abc"));
    EXPECT_FALSE(Equal(u"abc", u"abcd"));
    EXPECT_FALSE(Equal(u"abcd", u"abc"));
    EXPECT_FALSE(Less(u"abc", u"abc"));
    // A base letter with its marks is one unit: composed and decomposed forms key alike.
    EXPECT_TRUE(Equal(u"r\u00E9sum\u00E9", u"re\u0301sume\u0301"));
}

// At the one level compared, case and accents do not count, as at ICU's primary strength.
TEST(Comparator, FirstLevelAgreesWithIcuPrimaryStrength) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en"), status));
    ASSERT_TRUE(U_SUCCESS(status));
    collator->setStrength(icu::Collator::PRIMARY);
    const std::u16string words[] = {u"abc", u"ABC", u"Abd", u"r\u00E9sum\u00E9", u"resume", u"RESUMES", u"zebra", u""};
    for (const auto& a : words) {
        for (const auto& b : words) {
            const UCollationResult icu = collator->compare(icu::UnicodeString(a.data(), int32_t(a.size())),
                                                           icu::UnicodeString(b.data(), int32_t(b.size())), status);
            EXPECT_EQ(Equal(a, b), icu == UCOL_EQUAL);
            EXPECT_EQ(Less(a, b), icu == UCOL_LESS);
        }
    }
}

}  // namespace
}  // namespace Quarn
