#include "DBEngine/Calc/Comparator.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/coll.h>

#include <memory>
#include <random>
#include <string>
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
std::vector<Key> ClusterKeys(const std::u16string& text) {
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
        English().GetInternational()->MakeKey(bytes, length, units.data() + start, end - start, false, 1);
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
