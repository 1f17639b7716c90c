#include "Support/Locale/CollationKey.h"
#include "Support/Locale/International.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace Quarn {
namespace {

const International& English() { return *Locale::FixedInternationals(Locale::kEnglish); }

// A language that only names its first day, to see the base rules answer from it.
class NamedWeek : public International {
public:
    explicit NamedWeek(const wchar_t* sunday) : International(true), mSunday(sunday) {}
    Locale::Type GetCountryCode() const override { return Locale::Type(66); }
    unistring GetDayName(int day) const override {
        return day == 1 ? mSunday : International::GetDayName(day);
    }

private:
    unistring mSunday;
};

TEST(International, BaseAnswersUsEnglish) {
    RefCountedObjPtr<International> intl(new NamedWeek(L"Sunday"));
    EXPECT_EQ(intl->GetDateOrder(), International::kMonthDayYear);
    EXPECT_EQ(intl->GetDateElement(0), International::kWeekdayName);
    EXPECT_EQ(intl->GetDateElement(1), International::kMonthName);
    EXPECT_EQ(intl->GetDateElement(2), International::kDayNumber);
    EXPECT_EQ(intl->GetDateElement(3), International::kYear);
    EXPECT_EQ(intl->GetAMString(), unistring(L" AM"));
    EXPECT_EQ(intl->GetPMString(), unistring(L" PM"));
    EXPECT_TRUE(intl->Get24HrString().empty());
    EXPECT_EQ(intl->GetDayName(4), unistring(L"Wednesday"));
    EXPECT_EQ(intl->GetAbbreviatedMonthName(9), unistring(L"Sep"));
    EXPECT_EQ(intl->GetQuarterName(2), unistring(L"2nd Quarter"));
    EXPECT_EQ(intl->GetAbbreviatedQuarterName(3), unistring(L"Q3"));
    EXPECT_EQ(intl->GetDateElementSeparator(3), unistring(L", "));
    EXPECT_EQ(intl->GetCurrencySymbol(), unistring(L"$"));
    EXPECT_EQ(intl->GetRelaxedCharacter(u'a'), u'a');
    unsigned short prolonged = 7;
    EXPECT_FALSE(intl->CanProlong(0x30AB, prolonged, false));
    EXPECT_EQ(prolonged, 7);
}

TEST(International, FirstDayOfWeekFollowsTheNameOfDayOne) {
    const struct {
        const wchar_t* sunday;
        int first;
    } cases[] = {{L"Sunday", 1}, {L"日曜日", 1}, {L"Sonntag", 2}, {L"sunday", 2}, {L"", 2}};
    for (const auto& c : cases) {
        RefCountedObjPtr<International> intl(new NamedWeek(c.sunday));
        EXPECT_EQ(intl->GetFirstDayOfWeek(), c.first);
    }
}

TEST(International, LevelMasks) {
    const struct {
        bool primaryOnly;
        int levels;
        int mask;
    } cases[] = {{true, 0, 1}, {false, 0, 3}, {true, 4, 15}, {false, 1, 1}, {false, 31, 0x7FFFFFFF},
                 {false, 32, -1}, {false, 40, -1}};
    for (const auto& c : cases) {
        int mask = 99, reversal = 99;
        English().LevelCountAndReversal(c.primaryOnly, c.levels, mask, reversal);
        EXPECT_EQ(mask, c.mask) << c.levels;
        EXPECT_EQ(reversal, 0);
    }
}

// Word beginnings and ends of a text, as the base rules find them.
struct Words {
    std::vector<unsigned long> begins;
    std::vector<unsigned long> ends;
};

Words FindWords(const International& intl, const unistring& text) {
    Words words;
    for (unsigned long p = 0; p < text.size(); ++p) {
        if (intl.IsWordBegin(text.data(), text.size(), p)) words.begins.push_back(p);
        if (intl.IsWordEnd(text.data(), text.size(), p)) words.ends.push_back(p);
    }
    return words;
}

TEST(International, WordBoundaries) {
    using V = std::vector<unsigned long>;
    const struct {
        const wchar_t* text;
        V begins;
        V ends;
    } cases[] = {
        {L"3.14", {0}, {3}},
        {L"12:30", {0}, {4}},
        {L"1,000", {0}, {4}},
        {L"2001-05-06", {0}, {9}},
        {L"a.b", {0}, {2}},
        {L"don't", {0}, {4}},
        {L"don\x2019t", {0}, {4}},
        {L"a. b", {0, 3}, {0, 3}},
        {L"3.", {0}, {0}},
        {L"word, word", {0, 6}, {3, 9}},
        {L"1\x3001" L"2", {0, 2}, {0, 2}},          // the ideographic comma breaks numbers
        {L"\x30AB\x30FC", {0}, {1}},                // kana prolonged: one word
        {L"\x30AB\x30FC\x30FC\x30AB", {0}, {3}},
        {L"\x304B\x30FC\x304B", {0}, {2}},          // hiragana through the mark
        {L"a\x30FC", {0, 1}, {0, 1}},               // the mark after a letter starts a word
        {L"1\x30FC", {0, 1}, {0, 1}},
        {L"\x65E5\x672C" L"2", {0, 2}, {1, 2}},     // a number after ideographs
        {L"\x30AB\x30BF\x304B\x306A", {0, 2}, {1, 3}},
        {L"a1", {0}, {1}},                          // digits then letters stay one word
        {L"1a", {0}, {1}},
        {L"e\x0301.x", {0}, {3}},                   // a mark takes its base's class
        {L" x ", {1}, {1}},
    };
    for (const auto& c : cases) {
        const unistring text(c.text);
        SCOPED_TRACE(text.ConvertToPlatformString());
        const Words words = FindWords(English(), text);
        EXPECT_EQ(words.begins, c.begins);
        EXPECT_EQ(words.ends, c.ends);
    }
}

TEST(International, LanguagesWithTheirOwnWordRules) {
    using V = std::vector<unsigned long>;
    const struct {
        Locale::Type type;
        const wchar_t* text;
        V begins;
        V ends;
    } cases[] = {
        // The language-neutral form breaks at spaces and line and paragraph separators only.
        {Locale::kUnicodeRaw, L"a,b-c", {0}, {4}},
        {Locale::kEnglish, L"a,b-c", {0, 2, 4}, {0, 2, 4}},
        {Locale::kUnicodeRaw, L"a b\x2028" L"c\x2029" L"d\x3000" L"e\nf", {0, 2, 4, 6, 8, 10}, {0, 2, 4, 6, 8, 10}},
        {Locale::kUnicodeRaw, L" 3.14, ", {1}, {5}},
        {Locale::kUnicodeRaw, L"\t\x00A0x", {0}, {2}},
        // Italian and French keep the elided article apart; full stops still join.
        {Locale::kEnglish, L"l'amico", {0}, {6}},
        {Locale::kItalian, L"l'amico", {0, 2}, {0, 6}},
        {Locale::kItalian, L"l\x2019" L"amico", {0, 2}, {0, 6}},
        {Locale::kFrench, L"l'ami", {0, 2}, {0, 4}},
        {Locale::kCatalan, L"l'amic", {0, 2}, {0, 5}},
        {Locale::kItalian, L"a.b", {0}, {2}},
        // Catalan's geminated l is one word.
        {Locale::kCatalan, L"col\x00B7legi", {0}, {7}},
        {Locale::kItalian, L"col\x00B7legi", {0, 4}, {2, 7}},
        {Locale::kEnglish, L"col\x00B7legi", {0, 4}, {2, 7}},
    };
    for (const auto& c : cases) {
        const unistring text(c.text);
        SCOPED_TRACE(testing::Message() << c.type << " " << text.ConvertToPlatformString());
        const Words words = FindWords(*Locale::FixedInternationals(c.type), text);
        EXPECT_EQ(words.begins, c.begins);
        EXPECT_EQ(words.ends, c.ends);
    }
    const International& raw = *Locale::FixedInternationals(Locale::kUnicodeRaw);
    const unistring text(L"a b");
    EXPECT_TRUE(raw.IsWordBreak(text.data(), text.size(), 1));
    EXPECT_FALSE(raw.IsWordBreak(text.data(), text.size(), 3));
    EXPECT_FALSE(raw.IsWordBegin(nullptr, 0, 0));
    EXPECT_FALSE(raw.IsWordEnd(text.data(), text.size(), 3));
}

TEST(International, WordBreaksAtTheEdges) {
    const unistring dot(L".x");
    EXPECT_TRUE(English().IsWordBreak(dot.data(), dot.size(), 0));
    EXPECT_FALSE(English().IsWordBreak(dot.data(), dot.size(), 1));
    // A joining punctuation mark at the last position still breaks.
    const unistring number(L"12.");
    EXPECT_TRUE(English().IsWordBreak(number.data(), number.size(), 2));
    // Positions outside the window and a missing window answer false.
    EXPECT_FALSE(English().IsWordBreak(number.data(), number.size(), 3));
    EXPECT_FALSE(English().IsWordBegin(number.data(), number.size(), 3));
    EXPECT_FALSE(English().IsWordEnd(nullptr, 0, 0));
}

TEST(International, NumericExceptionsFollowTheLanguagesSeparators) {
    const International& german = *Locale::FixedInternationals(Locale::kGerman);
    const unistring number(L"1.000,5");
    EXPECT_EQ(FindWords(german, number).begins, std::vector<unsigned long>{0});
    EXPECT_EQ(FindWords(german, number).ends, std::vector<unsigned long>{6});
    // The slash is a date separator in English, not in German.
    const unistring fraction(L"1/2");
    EXPECT_EQ(FindWords(English(), fraction).begins, std::vector<unsigned long>{0});
    EXPECT_EQ(FindWords(german, fraction).begins, (std::vector<unsigned long>{0, 2}));
    // Fullwidth forms fold to their ASCII separators; the ideographic commas never join.
    EXPECT_TRUE(English().IsNumericWordBreakException(0xFF0E));
    for (unsigned short comma : {0x3001, 0xFE51, 0xFF64}) EXPECT_FALSE(English().IsNumericWordBreakException(comma));
    EXPECT_TRUE(English().IsNumericWordBreakException(u'-'));
    EXPECT_FALSE(English().IsNumericWordBreakException(u'+'));
}

TEST(International, FindsWordsForwardAndBack) {
    const unistring text(L"ab, cd");  // words at 0-1 and 4-5
    const unsigned short* units = text.data();
    const unsigned long n = text.size();
    unsigned long found = 99;
    EXPECT_TRUE(English().FindNextWordBegin(units, n, 1, found));
    EXPECT_EQ(found, 4u);
    EXPECT_TRUE(English().FindNextWordEnd(units, n, 2, found));
    EXPECT_EQ(found, 5u);
    EXPECT_TRUE(English().FindPrevWordBegin(units, n, 3, found));
    EXPECT_EQ(found, 0u);
    EXPECT_TRUE(English().FindPrevWordEnd(units, n, 3, found));
    EXPECT_EQ(found, 1u);
    EXPECT_TRUE(English().FindPrevWordBegin(units, n, 4, found));  // the position itself counts
    EXPECT_EQ(found, 4u);
    found = 99;
    EXPECT_FALSE(English().FindNextWordBegin(units, n, 5, found));
    EXPECT_FALSE(English().FindNextWordBegin(units, n, n, found));
    EXPECT_FALSE(English().FindNextWordBegin(units, n, 1000, found));
    EXPECT_EQ(found, 99u);
    // From position 0 only position 0 is looked at.
    const unistring spaced(L" a");
    EXPECT_FALSE(English().FindPrevWordBegin(spaced.data(), spaced.size(), 0, found));
    EXPECT_TRUE(English().FindPrevWordBegin(spaced.data(), spaced.size(), 1, found));
    EXPECT_EQ(found, 1u);
    // A position beyond the window is taken as its last unit; an empty window has nothing.
    EXPECT_TRUE(English().FindPrevWordEnd(units, n, 1000, found));
    EXPECT_EQ(found, 5u);
    EXPECT_FALSE(English().FindPrevWordEnd(units, 0, 0, found));
}

TEST(International, EquivalenceStringHoldsTheNumberAndTimeConventions) {
    const struct {
        int type;
        const wchar_t* expected;
    } cases[] = {
        {Locale::kEnglish, L",.:0 am pm"},
        {Locale::kFrench, L" ,:1"},           // the no-break space is taken as a space
        {Locale::kItalian, L".,.1"},
        {Locale::kCzech, L" ,:1 dop. odp."},
        {Locale::kJapanese, L",.:2 \x5348\x524D \x5348\x5F8C"},
        {Locale::kGreek, L".,:1 \x03C0\x03BC \x03BC\x03BC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Locale::FixedInternationals(Locale::Type(c.type))->GetEquivalenceString(), unistring(c.expected));
    }
    // The language-neutral form has no thousands separator: its unit 0 stands first.
    unistring raw(1, 0);
    raw += L".:2 am pm";
    EXPECT_EQ(Locale::FixedInternationals(Locale::kUnicodeRaw)->GetEquivalenceString(), raw);
}

TEST(International, EquivalenceStringIsFilledOnceUnderConcurrency) {
    RefCountedObjPtr<International> intl(new NamedWeek(L"Sunday"));
    std::vector<std::thread> threads;
    std::vector<const unistring*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &intl->GetEquivalenceString(); });
    for (std::thread& t : threads) t.join();
    for (const unistring* s : seen) {
        EXPECT_EQ(s, seen[0]);
        EXPECT_EQ(*s, unistring(L",.:0 am pm"));
    }
}

TEST(International, KeysAndComparisonsFollowTheLanguage) {
    // The International builds its keys in its own language.
    unsigned char key[255], direct[255];
    unsigned char length = sizeof key, directLength = sizeof direct;
    const unistring text(L"R\u00E9sum\u00E9");
    ASSERT_TRUE(English().MakeKey(key, length, text.data(), text.size(), false, 0));
    ASSERT_TRUE(BuildCollationKey(Locale::kEnglish, direct, directLength, text.data(), text.size(), false, 0));
    EXPECT_EQ(std::vector<unsigned char>(key, key + length), std::vector<unsigned char>(direct, direct + directLength));
    EXPECT_GT(length, 0);

    const International& german = *Locale::FixedInternationals(Locale::kGerman);
    const International& swedish = *Locale::FixedInternationals(Locale::kSwedish);
    EXPECT_LT(English().Compare(unistring(L"apple"), unistring(L"Banana")), 0);
    EXPECT_LT(german.Compare(unistring(L"\u00E4"), unistring(L"b")), 0);    // a with umlaut beside a
    EXPECT_GT(swedish.Compare(unistring(L"\u00E4"), unistring(L"z")), 0);   // after z in Swedish
}

}  // namespace
}  // namespace Quarn
