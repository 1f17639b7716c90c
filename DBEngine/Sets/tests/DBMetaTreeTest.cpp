#include "DBEngine/Sets/DBMetaTree.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Sets/tests/KeyTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {
namespace {

using KeyTest::Hex;
using KeyTest::Sign;

const International& Rules(Locale::Type type) { return *Locale::FixedInternationals(type); }

TextBuffer Buffer(const std::u16string& text) {
    TextBuffer buffer;
    buffer.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size());
    return buffer;
}

struct Made {
    HBKey<255> key;
    bool complete;
};

// The key of the first value of the text (for the word forms, of its first word); the null
// entry, inverted when descending, when there is none.
Made KeyOf(const std::u16string& text, DBDataType type, DBMetaTree::MakeKeyType form, bool descending, int levels = 0,
           Locale::Type language = Locale::kEnglish) {
    const TextBuffer buffer = Buffer(text);
    TextIterator it(buffer, Rules(language));
    Made made;
    made.key = DBMetaTree::KNullEntry;
    made.complete = true;
    if (it.GetNextValue() && (form == DBMetaTree::kValueKey || it.GetNextWord()))
        made.complete = DBMetaTree::MakeSortIndexKey(made.key, it, type, &Rules(language), form, descending, levels);
    else if (descending)
        made.key.Invert();
    return made;
}

std::string HexOf(const std::u16string& text, DBDataType type, bool descending = false) {
    return Hex(KeyOf(text, type, DBMetaTree::kValueKey, descending).key);
}

TEST(DBMetaTree, SpecialEntriesAndTheirInversions) {
    EXPECT_EQ(Hex(DBMetaTree::KNullEntry), "02 01 01");
    EXPECT_EQ(Hex(DBMetaTree::KInvalidEntry), "03 02 FE FF");
    EXPECT_EQ(Hex(DBMetaTree::KTooLongEntry), "03 02 FF 80");
    EXPECT_LT(DBMetaTree::KNullEntry, DBMetaTree::KInvalidEntry);
    EXPECT_LT(DBMetaTree::KInvalidEntry, DBMetaTree::KTooLongEntry);
    EXPECT_EQ(HexOf(u"", kDBText, true), "04 03 FE FF FF");
    EXPECT_EQ(HexOf(u"abc", kDBNumber, true), "05 04 01 00 FF FF");
}

// What each data type makes of a typed value, ascending.
TEST(DBMetaTree, KeysByDataType) {
    struct Case { std::u16string text; DBDataType type; const char* key; bool complete; };
    const Case cases[] = {
        {u"", kDBText, "02 01 01", true},
        {u"", kDBNumber, "02 01 01", true},
        {u"", kDBDate, "02 01 01", true},
        {u"12", kDBNumber, "04 03 80 02 23", true},
        {u"-0.05", kDBNumber, "05 04 7F FF E9 FF", true},
        {u"abc", kDBNumber, "03 02 FE FF", true},
        {u"3/15/2024", kDBDate, "06 05 9F A0 CF 80 00", true},
        {u"12:30:45", kDBTime, "09 08 80 00 00 80 05 56 15 60", true},
        {u"3/15/2024 12:30:45", kDBTimeStamp, "09 08 9F A0 CF 80 05 56 15 60", true},
        {u"12:30:45", kDBDate, "03 02 FE FF", true},   // a time in a date field
        {u"3/15/2024", kDBTime, "03 02 FE FF", true},  // a date in a time field
        {u"12:30:45", kDBTimeStamp, "09 08 80 04 41 80 05 56 15 60", false},  // 0001-01-01
        {u"3/15/2024", kDBTimeStamp, "06 05 9F A0 CF 80 00", false},
        {u"nonsense", kDBDate, "03 02 FE FF", true},
        {u"12", kDBNone, "03 02 FE FF", true},
        {u"12", kDBContainer, "03 02 FE FF", true},
        {u"12", kDBNumber7, "03 02 FE FF", true},
    };
    for (const Case& c : cases) {
        const Made made = KeyOf(c.text, c.type, DBMetaTree::kValueKey, false);
        EXPECT_EQ(Hex(made.key), c.key) << c.type;
        EXPECT_EQ(made.complete, c.complete) << c.type << " " << c.key;
    }
}

// In a descending key every unreadable value takes the inverted invalid entry, so that
// all of them sort first, a value of the wrong kind as much as text that is no value.
TEST(DBMetaTree, DescendingInvalidValuesAllSortFirst) {
    const std::string inverted = "05 04 01 00 FF FF";
    EXPECT_EQ(HexOf(u"12:30:45", kDBDate, true), inverted);
    EXPECT_EQ(HexOf(u"3/15/2024", kDBTime, true), inverted);
    EXPECT_EQ(HexOf(u"nonsense", kDBDate, true), inverted);
    EXPECT_EQ(HexOf(u"abc", kDBNumber, true), inverted);
    EXPECT_EQ(HexOf(u"3/15/2024", kDBDate, true), "06 05 60 5F 30 80 00");
}

TEST(DBMetaTree, TextKeysCarryTheMarkerAndCollationBytes) {
    const Made made = KeyOf(u"abc", kDBText, DBMetaTree::kValueKey, false);
    EXPECT_TRUE(made.complete);
    unsigned char collation[255];
    unsigned char length = 218;
    const std::u16string abc = u"abc";
    Rules(Locale::kEnglish).MakeKey(collation, length, reinterpret_cast<const unsigned short*>(abc.data()), 3, true, 0);
    ASSERT_GT(length, 0);
    ASSERT_EQ(made.key.mKeyString[0], length + 2);
    ASSERT_EQ(made.key.mKeyString[1], length + 1);
    EXPECT_EQ(made.key.mKeyString[2], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(made.key.mKeyString + 3), length),
              std::string(reinterpret_cast<const char*>(collation), length));
    // Characters without any collation weight leave nothing to key.
    EXPECT_EQ(HexOf(u"\uFFFF\uFFFE", kDBText), "03 02 FE FF");
}

TEST(DBMetaTree, TextFormsTakeTheirPartOfTheText) {
    const std::u16string text = u"alpha beta\ngamma";
    auto collation = [](const std::u16string& part, bool primaryOnly) {
        const Made made = KeyOf(part, kDBText, primaryOnly ? DBMetaTree::kValueKey : DBMetaTree::kSortKey,
                                false);
        return Hex(made.key);
    };
    const TextBuffer buffer = Buffer(text);
    TextIterator it(buffer, Rules(Locale::kEnglish));
    ASSERT_TRUE(it.GetNextValue());
    ASSERT_TRUE(it.GetNextWord());
    ASSERT_TRUE(it.GetNextWord());  // on "beta"
    HBKey<255> key;
    DBMetaTree::MakeSortIndexKey(key, it, kDBText, nullptr, DBMetaTree::kWordKey, false, 0);
    EXPECT_EQ(Hex(key), collation(u"beta", true));
    DBMetaTree::MakeSortIndexKey(key, it, kDBText, nullptr, DBMetaTree::kValueKey, false, 0);
    EXPECT_EQ(Hex(key), collation(u"alpha beta", true));
    DBMetaTree::MakeSortIndexKey(key, it, kDBText, nullptr, DBMetaTree::kSortKey, false, 0);
    EXPECT_EQ(Hex(key), collation(u"beta\ngamma", false));
    DBMetaTree::MakeSortIndexKey(key, it, kDBText, nullptr, DBMetaTree::MakeKeyType(3), true, 0);
    EXPECT_EQ(Hex(key), "04 03 FE FF FF");
}

// A collation key longer than the form's room is cut at exactly that many bytes and the
// key says it is not whole.
TEST(DBMetaTree, LongTextKeysAreCutAtTheirCapacity) {
    const std::u16string text(300, u'x');
    struct Case { DBMetaTree::MakeKeyType form; unsigned capacity; };
    for (const Case c : {Case{DBMetaTree::kValueKey, 218}, Case{DBMetaTree::kWordKey, 218},
                         Case{DBMetaTree::kSortKey, 200}}) {
        const Made up = KeyOf(text, kDBText, c.form, false);
        EXPECT_FALSE(up.complete) << c.form;
        EXPECT_EQ(up.key.mKeyString[0], c.capacity + 2) << c.form;
        EXPECT_EQ(up.key.mKeyString[1], c.capacity + 1) << c.form;
        const Made down = KeyOf(text, kDBText, c.form, true);
        EXPECT_FALSE(down.complete);
        EXPECT_EQ(down.key.mKeyString[0], c.capacity + 4) << c.form;
    }
    EXPECT_TRUE(KeyOf(std::u16string(100, u'x'), kDBText, DBMetaTree::kValueKey, false).complete);
}

std::u16string RandomWord(std::mt19937& rng) {
    static const std::u16string letters = u"aAbBcCdeEfoOr\u00E9\u00C9\u00E8\u00F6\u00D6\u00FC";
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1), len(1, 6);
    std::u16string word;
    for (size_t n = len(rng); n > 0; --n) word += letters[pick(rng)];
    return word;
}

int IcuCompare(icu::Collator& collator, const std::u16string& a, const std::u16string& b) {
    UErrorCode status = U_ZERO_ERROR;
    return Sign(collator.compare(icu::UnicodeString(a.data(), int32_t(a.size())),
                                 icu::UnicodeString(b.data(), int32_t(b.size())), status));
}

// Text keys sort as ICU's collator does: index keys of the primary level as its primary
// strength, sort keys of the default levels (accents, then case) as its tertiary strength;
// descending keys sort the other way.
TEST(DBMetaTree, TextKeyOrderAgreesWithIcu) {
    struct Level { DBMetaTree::MakeKeyType form; int levels; icu::Collator::ECollationStrength strength; };
    const Level levelsToTry[] = {{DBMetaTree::kValueKey, 1, icu::Collator::PRIMARY},
                                 {DBMetaTree::kSortKey, 0, icu::Collator::TERTIARY}};
    const unsigned seed = 1107;
    std::mt19937 rng(seed);
    std::vector<std::u16string> words;
    for (int i = 0; i < 250; ++i) words.push_back(RandomWord(rng));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en"), status));
    ASSERT_TRUE(U_SUCCESS(status));
    for (const Level& level : levelsToTry) {
        collator->setStrength(level.strength);
        std::vector<HBKey<255>> up, down;
        for (const std::u16string& w : words) {
            up.push_back(KeyOf(w, kDBText, level.form, false, level.levels).key);
            down.push_back(KeyOf(w, kDBText, level.form, true, level.levels).key);
        }
        EXPECT_TRUE(KeyTest::KeysFollow(up, down, [&](size_t i, size_t j) {
            return IcuCompare(*collator, words[i], words[j]);
        })) << "seed " << seed << " form " << level.form;
    }
}

TEST(DBMetaTree, IndexKeyOfAWholeText) {
    struct Case { std::u16string text; DBDataType type; std::string key; };
    const Case cases[] = {
        {u"", kDBNumber, "02 01 01"},
        {u"12\n99", kDBNumber, "04 03 80 02 23"},
        {u"\n12", kDBNumber, "02 01 01"},
        {u"abc\nxyz", kDBText, HexOf(u"abc", kDBText)},
    };
    for (const Case& c : cases) {
        HBKey<255> key;
        EXPECT_TRUE(DBMetaTree::MakeIndexKey(key, Buffer(c.text), Locale(Locale::kEnglish), c.type, nullptr));
        EXPECT_EQ(Hex(key), c.key);
    }
}

// A value is keyed from its text in its own locale: a comma-decimal number, a date held as
// a date, and an empty value.
TEST(DBMetaTree, IndexKeyOfAValue) {
    DBData number;
    ASSERT_EQ(number.SetAsText(std::string("1,5"), Locale(Locale::kGerman), kDBNumber), 0);
    HBKey<255> key;
    EXPECT_TRUE(DBMetaTree::MakeIndexKey(key, number, kDBNumber, nullptr));
    EXPECT_EQ(Hex(key), "04 03 80 01 26");

    DBData date;
    date.SetLocale(Locale(Locale::kJapanese));
    DateTime day;
    day.SetDate(3, 15, 2024, true);
    date.SetDateTime(day, kDBDate, kDBDate);
    EXPECT_TRUE(DBMetaTree::MakeIndexKey(key, date, kDBDate, nullptr));
    EXPECT_EQ(Hex(key), "06 05 9F A0 CF 80 00");

    DBData empty;
    EXPECT_TRUE(DBMetaTree::MakeIndexKey(key, empty, kDBText, nullptr));
    EXPECT_EQ(Hex(key), "02 01 01");
}

// A text of punctuation or spaces alone holds no weight of a word, or no key at all; one
// digit or letter holds one, in each language's tailoring; ICU's character categories
// are the reference.
TEST(DBMetaTree, TextWithoutWordsIsToldByItsWeights) {
    for (const Locale::Type language : {Locale::kUnicodeStandard, Locale::kEnglish, Locale::kGerman, Locale::kSwedish, Locale::kRussian, Locale::kJapanese, Locale::kChinese, Locale::kThai, Locale::kArabic, Locale::kHindi, Locale::kVietnamese}) {
        const International& rules = Rules(language);
        const uint16_t first = DBMetaTree::FirstWordWeight(rules);
        ASSERT_NE(first, 0);
        int checked = 0;
        std::string wrong;
        for (char32_t c = 0x20; c < 0xFFFE; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const int8_t category = u_charType(UChar32(c));
            const bool punctuation = (category >= U_DASH_PUNCTUATION && category <= U_OTHER_PUNCTUATION) ||
                                     category == U_INITIAL_PUNCTUATION || category == U_FINAL_PUNCTUATION ||
                                     category == U_SPACE_SEPARATOR;
            const bool word = category == U_DECIMAL_DIGIT_NUMBER || category == U_UPPERCASE_LETTER ||
                              category == U_LOWERCASE_LETTER || category == U_OTHER_LETTER;
            UVersionInfo age;
            u_charAge(UChar32(c), age);
            // The engine's tables hold the characters of Unicode 2.1; a compatibility form
            // (a presentation form of a space and a mark, say) sorts as what it stands for.
            if ((!punctuation && !word) || age[0] > 2 || (age[0] == 2 && age[1] > 1) ||
                u_getIntPropertyValue(UChar32(c), UCHAR_DECOMPOSITION_TYPE) > U_DT_CANONICAL)
                continue;
            const std::u16string text(1, char16_t(c));
            const HBKey<255> key = KeyOf(text, kDBText, DBMetaTree::kValueKey, false, 0, language).key;
            if (key == DBMetaTree::KNullEntry) continue;
            ++checked;
            // A language may make a mark ignorable (Thai its space, hyphen and full stop, and
            // the abbreviation sign): its text has no key at all.
            const bool wrongly = punctuation ? key != DBMetaTree::KInvalidEntry && !DBMetaTree::IsWordlessText(key, first)
                                             : DBMetaTree::IsWordlessText(key, first);
            if (wrongly && wrong.size() < 400) {
                char hex[16];
                std::snprintf(hex, sizeof hex, " U+%04X", unsigned(c));
                wrong += hex;
            }
        }
        EXPECT_EQ(wrong, "") << "language " << int(language);
        EXPECT_GT(checked, 10000);
    }
    const uint16_t first = DBMetaTree::FirstWordWeight(Rules(Locale::kEnglish));
    for (const char16_t* text : {u"...", u"- - -", u"#$%", u"!?"})
        EXPECT_TRUE(DBMetaTree::IsWordlessText(KeyOf(text, kDBText, DBMetaTree::kValueKey, false).key, first));
    for (const char16_t* text : {u"a.b", u"... 7", u"-x-"})
        EXPECT_FALSE(DBMetaTree::IsWordlessText(KeyOf(text, kDBText, DBMetaTree::kValueKey, false).key, first));
    // Keys of the raw rules are the text's own units, which tell nothing of words.
    EXPECT_FALSE(DBMetaTree::IsWordlessText(KeyOf(u"...", kDBText, DBMetaTree::kValueKey, false, 0, Locale::kUnicodeRaw).key,
                                            DBMetaTree::FirstWordWeight(Rules(Locale::kUnicodeRaw))));
    for (const HBAbstractKey* special : {static_cast<const HBAbstractKey*>(&DBMetaTree::KNullEntry),
                                         static_cast<const HBAbstractKey*>(&DBMetaTree::KInvalidEntry),
                                         static_cast<const HBAbstractKey*>(&DBMetaTree::KTooLongEntry)})
        EXPECT_FALSE(DBMetaTree::IsWordlessText(*special, first));
}

TEST(DBMetaTree, IndexKeyFragmentsKeepTheFirstLevel) {
    struct Case { std::vector<unsigned char> in; const char* out; };
    const Case cases[] = {
        {{7, 6, 0x01, 0x12, 0x34, 0x00, 0x00, 0x05}, "03 02 12 34"},       // cut at the level separator
        {{7, 6, 0x01, 0x12, 0x00, 0x00, 0x34, 0x05}, "06 05 12 00 00 34 05"},  // a 00 00 at an odd offset stays
        {{7, 6, 0x01, 0x00, 0x00, 0x07, 0x00, 0x02}, "02 01 07"},          // no primaries: the next level
        {{5, 4, 0x01, 0x00, 0x00, 0x00}, "01 00"},
        {{3, 2, 0x01, 0x00}, "02 01 00"},
        {{5, 4, 0x01, 0x41, 0x42, 0x43}, "04 03 41 42 43"},                // no separator: all of it
        {{2, 1, 0x01}, "01 00"},
    };
    for (const Case& c : cases) {
        HBKey<255> key;
        key = c.in.data();
        DBMetaTree::ConvertToIndexKeyFragment(key);
        EXPECT_EQ(Hex(key), c.out) << Hex(key);
    }
    // A real key of two levels loses its second level and its marker.
    HBKey<255> full = KeyOf(u"R\u00E9sum\u00E9", kDBText, DBMetaTree::kSortKey, false).key;
    DBMetaTree::ConvertToIndexKeyFragment(full);
    const Made primary = KeyOf(u"resume", kDBText, DBMetaTree::kValueKey, false, 1);
    HBKey<255> expected;
    expected.Set(primary.key.mKeyString + 3, primary.key.mKeyString[1] - 1);
    EXPECT_EQ(Hex(full), Hex(expected));
}

}  // namespace
}  // namespace Quarn
