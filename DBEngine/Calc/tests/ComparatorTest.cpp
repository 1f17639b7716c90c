#include "DBEngine/Calc/Comparator.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/coll.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"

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
