// The Japanese functions of the value node: width conversions against ICU's NFKC, kana
// against ICU's kana transliterators, the rest by their tables; numbers in Japanese units;
// era names on both sides of every era's first day.

#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <sstream>
#include <string>

#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using ValueTest::Chars;
using ValueTest::U;

// Builds a node that holds a text. The functions under test overwrite the node they are called on,
// so a case that needs its input again has to build a new one.
std::unique_ptr<DBConstantArg> T(const std::u16string& text) {
    return std::make_unique<DBConstantArg>(nullptr, U(text));
}
std::unique_ptr<DBConstantArg> N(long long value) {
    return std::make_unique<DBConstantArg>(nullptr, FixPt(value, FixPt::kMinPrecision));
}
// Reads the number from decimal text because the longest cases have 51 digits, far beyond long
// long. The English locale makes "." the decimal point in cases such as "1234.5".
std::unique_ptr<DBConstantArg> Num(const std::string& text) {
    FixPt number(FixPt::kMinPrecision);
    number.Set(text.data(), text.size(), Locale(Locale::kEnglish));
    return std::make_unique<DBConstantArg>(nullptr, number);
}
// SetDate takes month, day, year while this helper takes year, month, day: Day(2024, 3, 10) calls
// SetDate(3, 10, 2024).
std::unique_ptr<DBConstantArg> Day(int year, int month, int day) {
    DateTime date;
    date.SetDate(short(month), short(day), short(year), true);
    DBData value;
    value.SetDateTime(date, kDBDate, kDBDate);
    return std::make_unique<DBConstantArg>(value);
}
std::u16string Out(const DBDataArg& node) { return Chars(node.Value().GetAsText()); }

// Half-width and full-width forms are hard to tell apart in a failure message, so the UTF-16 units
// are printed as hex numbers.
std::string Hex(const std::u16string& text) {
    std::ostringstream out;
    for (char16_t c : text) out << std::hex << int(c) << ' ';
    return out.str();
}

// ICU does not promise a terminating zero behind getBuffer(), so the length is passed along. The
// units are copied, which lets the result outlive a temporary UnicodeString.
std::u16string Icu(const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), size_t(s.length())); }

using Conversion = DBError (DBDataArg::*)();

// Runs one conversion, given as a pointer to member, on a fresh node and returns the text it
// leaves there. The error is checked with EXPECT, so the caller still compares the text when the
// conversion reports one.
std::u16string Convert(Conversion conversion, const std::u16string& text) {
    auto x = T(text);
    EXPECT_EQ(((*x).*conversion)(), 0);
    return Out(*x);
}

TEST(DBCalcJapaneseFunctions, WidthConversionsAgreeWithNFKC) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted here.
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Takes its own error code for each call: ICU functions return without working when handed a
    // code that already holds a failure, so one bad input would spoil the ones after it.
    const auto normalized = [&](const std::u16string& text) {
        UErrorCode error = U_ZERO_ERROR;
        const icu::UnicodeString out = nfkc->normalize(icu::UnicodeString(text.data(), int32_t(text.size())), error);
        EXPECT_TRUE(U_SUCCESS(error));
        return Icu(out);
    };
    // The full-width forms of the printable ASCII characters lie 0xFEE0 above them: U+FF21 less
    // 0xFEE0 is U+0041, "A".
    for (char16_t c = 0xFF01; c <= 0xFF5E; ++c) {
        const std::u16string one(1, c);
        EXPECT_EQ(Convert(&DBDataArg::RomanHankaku, one), normalized(one)) << Hex(one);
    }
    // The range stops before the voicing marks U+FF9E and U+FF9F. They are tried below as the
    // second character of a pair, where NFKC and the conversion can differ.
    for (char16_t c = 0xFF65; c <= 0xFF9D; ++c) {
        const std::u16string one(1, c);
        EXPECT_EQ(Convert(&DBDataArg::KanaZenkaku, one), normalized(one)) << Hex(one);
        // With a voicing mark: one letter where a combined one exists, else the mark stays.
        for (char16_t mark : {char16_t(0xFF9E), char16_t(0xFF9F)}) {
            const std::u16string pair{c, mark};
            // U+FF76 U+FF9E composes to the single U+30AC, which is then the expected text. U+FF71
            // U+FF9E has no combined letter: NFKC gives U+30A2 with the combining mark U+3099, two
            // units, so the expected text becomes U+30A2 followed by the original half-width
            // U+FF9E.
            const std::u16string composed = normalized(pair);
            const std::u16string expected = composed.size() == 1 ? composed : normalized(one) + mark;
            EXPECT_EQ(Convert(&DBDataArg::KanaZenkaku, pair), expected) << Hex(pair);
        }
    }
}

TEST(DBCalcJapaneseFunctions, KanaConversionsAgreeWithTheTransliterators) {
    UErrorCode status = U_ZERO_ERROR;
    // createInstance hands ownership to the caller. One status serves both calls, since the second
    // does nothing after a failure of the first, and the single check below covers them.
    std::unique_ptr<icu::Transliterator> toHiragana(
        icu::Transliterator::createInstance("Katakana-Hiragana", UTRANS_FORWARD, status));
    std::unique_ptr<icu::Transliterator> toKatakana(
        icu::Transliterator::createInstance("Hiragana-Katakana", UTRANS_FORWARD, status));
    ASSERT_TRUE(U_SUCCESS(status));
    const auto through = [](icu::Transliterator& t, char16_t c) {
        icu::UnicodeString s(c);
        t.transliterate(s);
        return Icu(s);
    };
    // Katakana lie 0x60 above their hiragana: U+30A1 goes to U+3041 and U+30F4 to U+3094. The
    // letters just past both ranges, U+30F5 and U+3095, are pinned as unchanged in the table test.
    for (char16_t c = 0x30A1; c <= 0x30F4; ++c)
        EXPECT_EQ(Convert(&DBDataArg::Hiragana, std::u16string(1, c)), through(*toHiragana, c)) << Hex({c});
    for (char16_t c = 0x3041; c <= 0x3094; ++c)
        EXPECT_EQ(Convert(&DBDataArg::Katakana, std::u16string(1, c)), through(*toKatakana, c)) << Hex({c});
}

TEST(DBCalcJapaneseFunctions, ConversionsByTheirTables) {
    // The conversions are not inverses of each other, nor stable when repeated. Hiragana turns
    // half-width U+FF73 U+FF9E into U+30F4, and U+30F4 itself into U+3094. RomanHankaku turns
    // U+FFE5 into U+00A5, which RomanZenkaku leaves as it is. The numeral functions differ in the
    // digits they accept: GetAsOldKanjiNumeral leaves the full-width U+FF15, KanjiNumeral converts
    // the full-width U+FF13 but not the Arabic-Indic U+0663.
    const struct {
        Conversion conversion;
        std::u16string text, result;
    } rows[] = {
        {&DBDataArg::Hiragana, u"\uff76\uff9e", u"\u304c"},   // ｶﾞ → が, the mark gone
        {&DBDataArg::Hiragana, u"\uff73\uff9e", u"\u30f4"},   // ｳﾞ → ヴ, a katakana
        {&DBDataArg::Hiragana, u"\u30f4", u"\u3094"},         // ヴ → ゔ
        {&DBDataArg::Hiragana, u"\u30f5\u30fb\u30fc", u"\u30f5\u30fb\u30fc"},
        {&DBDataArg::Hiragana, u"\uff65\uff70\uff66\uff9e", u"\uff65\u30fc\u30fa"},
        {&DBDataArg::Hiragana, u"\uff8a\uff9f\u30fd", u"\u3071\u309d"},
        {&DBDataArg::Katakana, u"\u309d\u309e\u3095", u"\u30fd\u30fe\u3095"},
        {&DBDataArg::KanaZenkaku, u"\uff8a\uff9f", u"\u30d1"},  // ﾊﾟ → パ
        {&DBDataArg::KanaZenkaku, u"\uff8ax", u"\u30cfx"},
        {&DBDataArg::KanaHankaku, u"\u30ac", u"\uff76\uff9e"},  // ガ → ｶﾞ
        {&DBDataArg::KanaHankaku, u"\u30d1\u30f4\u30f7\u30fa\u30fb\u30fc", u"\uff8a\uff9f\uff73\uff9e\uff9c\uff9e\uff66\uff9e\uff65\uff70"},
        {&DBDataArg::KanaHankaku, u"\u30f6\u30ee\u30fd", u"\u30f6\u30ee\u30fd"},
        {&DBDataArg::RomanHankaku, u"\uff21\u3000\u3003\u3008\u3009\u300a\u300b\u301d\u301e",
         u"A \u2033<>\u00ab\u00bb\u201c\u201d"},
        {&DBDataArg::RomanHankaku, u"\uffe0\uffe1\uffe2\uffe3\uffe4\uffe5\uffe6", u"\u00a2\u00a3\u00ac\u00af\u00a6\u00a5\u20a9"},
        {&DBDataArg::RomanZenkaku, u"A ~\u00ab\u00bb\u201c\u201d\u2033\u00a5",
         u"\uff21\u3000\uff5e\u300a\u300b\u301d\u301e\u3003\u00a5"},
        {&DBDataArg::KanjiNumeral, u"2011", u"\u4e8c\u3007\u4e00\u4e00"},
        {&DBDataArg::KanjiNumeral, u"\uff13x\u0663", u"\u4e09x\u0663"},
        {&DBDataArg::GetAsOldKanjiNumeral, u"123\uff15", u"\u58f1\u5f10\u53c2\uff15"},
        {&DBDataArg::GetAsKanjiNumeral, u"9\uff10", u"\u4e5d\u3007"},
    };
    for (const auto& row : rows) EXPECT_EQ(Convert(row.conversion, row.text), row.result) << Hex(row.text);
}

TEST(DBCalcJapaneseFunctions, NumbersInJapaneseUnits) {
    // Separator 1 puts a comma between groups of three, 2 writes a unit after groups of four, 3
    // also writes tens, hundreds and thousands. Type picks the digits: 0 ASCII, 1 full-width (the
    // comma too), 2 kanji, 3 old kanji. Zeros inside a group drop out once units are written:
    // 10005 with separator 2 is 1, the ten-thousand sign, 5. A leading one before ten is left out
    // in type 2 but written in type 3, and decimals stay plain digits.
    const struct {
        std::string number;
        int separator, type;
        std::u16string result;
    } rows[] = {
        {"1234567", 1, 0, u"1,234,567"},
        {"-123", 1, 0, u"-123"},
        {"-1234", 1, 0, u"-1,234"},
        {"1234.5", 1, 0, u"1,234.5"},
        {"1234.5", 0, 0, u"1234.5"},
        {"12345", 2, 0, u"1\u4e072345"},
        {"100000", 2, 0, u"10\u4e07"},
        {"10005", 2, 0, u"1\u4e075"},
        {"1005", 2, 0, u"1005"},
        {"100010000", 2, 0, u"1\u51041\u4e07"},
        {"12345", 3, 2, u"\u4e00\u4e07\u4e8c\u5343\u4e09\u767e\u56db\u5341\u4e94"},
        {"10", 3, 2, u"\u5341"},
        {"1000", 3, 2, u"\u5343"},
        {"10", 3, 3, u"\u58f1\u62fe"},
        {"10000", 3, 3, u"\u58f1\u842c"},
        {"0", 2, 0, u"0"},
        {"0", 3, 2, u"\u3007"},
        {"-25.5", 3, 0, u"-2\u53415.5"},
        {"1234", 1, 1, u"\uff11\uff0c\uff12\uff13\uff14"},
    };
    for (const auto& row : rows) {
        auto x = Num(row.number);
        ASSERT_EQ(x->NumToJText(*N(row.separator), *N(row.type)), 0);
        EXPECT_EQ(Out(*x), row.result) << row.number << " " << row.separator << " " << row.type;
    }
    // Forty-nine digits reach the largest unit; digits above it are written plainly.
    const std::string fortyNine = "1" + std::string(48, '0');
    auto x = Num(fortyNine);
    ASSERT_EQ(x->NumToJText(*N(3), *N(0)), 0);
    EXPECT_EQ(Out(*x), u"1\u6975");
    // A zero among the plain digits stays: 1.03 * 10^50 is not 1.3 * 10^49.
    x = Num("103" + std::string(48, '0'));
    ASSERT_EQ(x->NumToJText(*N(3), *N(0)), 0);
    EXPECT_EQ(Out(*x), u"103\u6975");
    x = Num(std::string(50, '9'));
    ASSERT_EQ(x->NumToJText(*N(3), *N(0)), 0);
    // Eleven units from 10^4 to 10^44, so large[k - 1] stands for 10^(4k).
    const char16_t large[] = u"\u4e07\u5104\u5146\u4eac\u5793\u3057\u7a70\u6e9d\u6f97\u6b63\u8f09";
    std::u16string nines = u"99\u6975";
    for (int k = 11; k >= 0; --k) {
        nines += u"9\u53439\u767e9\u53419";
        if (k > 0) nines += large[k - 1];
    }
    EXPECT_EQ(Out(*x), nines);
    // Text that is no number is left as it is; an empty value stays empty.
    x = T(u"abc");
    EXPECT_EQ(x->NumToJText(*N(2), *N(0)), 0);
    EXPECT_EQ(Out(*x), u"abc");
    x = T(u"");
    EXPECT_EQ(x->NumToJText(*N(2), *N(0)), 0);
    EXPECT_EQ(Out(*x), u"");
}

TEST(DBCalcJapaneseFunctions, EraNamesOnBothSidesOfEveryEra) {
    // The names are indexed by format: full era name, bracketed first character, Latin letter.
    // Format 0 writes the first year with its own character, the others write 1. Era years turn on
    // January 1, not on the era's anniversary: 1989-1-7 is 1989 - 1925 = year 64, and 2019-4-30 is
    // 2019 - 1988 = year 31. The day before the first era falls back to the common year.
    const struct {
        int year, month, day;
        std::u16string names[3];
    } rows[] = {
        {1868, 9, 7, {u"\u897f\u66a61868", u"(\u897f)1868", u"A.D.1868"}},
        {1868, 9, 8, {u"\u660e\u6cbb\u5143", u"(\u660e)1", u"M1"}},
        {1912, 7, 29, {u"\u660e\u6cbb45", u"(\u660e)45", u"M45"}},
        {1912, 7, 30, {u"\u5927\u6b63\u5143", u"(\u5927)1", u"T1"}},
        {1926, 12, 24, {u"\u5927\u6b6315", u"(\u5927)15", u"T15"}},
        {1926, 12, 25, {u"\u662d\u548c\u5143", u"(\u662d)1", u"S1"}},
        {1989, 1, 7, {u"\u662d\u548c64", u"(\u662d)64", u"S64"}},
        {1989, 1, 8, {u"\u5e73\u6210\u5143", u"(\u5e73)1", u"H1"}},
        {2019, 4, 30, {u"\u5e73\u621031", u"(\u5e73)31", u"H31"}},
        {2019, 5, 1, {u"\u4ee4\u548c\u5143", u"(\u4ee4)1", u"R1"}},
        {2026, 12, 19, {u"\u4ee4\u548c8", u"(\u4ee4)8", u"R8"}},
    };
    for (const auto& row : rows)
        for (int format : {0, 1, 2}) {
            // YearName replaces the date with its text, so each format needs a new date.
            auto x = Day(row.year, row.month, row.day);
            ASSERT_EQ(x->YearName(*N(format)), 0);
            EXPECT_EQ(Out(*x), row.names[format]) << row.year << "-" << row.month << "-" << row.day << " " << format;
        }
    // Formats past 2, and below 0, count as 0.
    for (long format : {3L, -1L, 70000L}) {
        auto x = Day(1989, 1, 8);
        ASSERT_EQ(x->YearName(*N(format)), 0);
        EXPECT_EQ(Out(*x), u"\u5e73\u6210\u5143") << format;
    }
    auto x = T(u"");
    EXPECT_EQ(x->YearName(*N(0)), 0);
    EXPECT_EQ(Out(*x), u"");
}

TEST(DBCalcJapaneseFunctions, MonthAndDayNamesAndTheCalendarsNotBuilt) {
    auto x = Day(2024, 3, 10);  // a Sunday
    ASSERT_EQ(x->MonthNameJ(), 0);
    EXPECT_EQ(Out(*x), u"3\u6708");
    // The node now holds the month's text, so the date is built again before asking for the day.
    x = Day(2024, 3, 10);
    ASSERT_EQ(x->DayNameJ(), 0);
    EXPECT_EQ(Out(*x), u"\u65e5\u66dc\u65e5");
    // Sunday above and Saturday here are the two ends of the week, where an index off by one would
    // show.
    x = Day(2024, 3, 16);
    ASSERT_EQ(x->DayNameJ(), 0);
    EXPECT_EQ(Out(*x), u"\u571f\u66dc\u65e5");
    x = T(u"");
    EXPECT_EQ(x->MonthNameJ(), 0);
    EXPECT_EQ(Out(*x), u"");
    x = Day(2024, 3, 10);
    // The error code is what is pinned for both calendar calls; the node's value is not looked at
    // afterwards.
    EXPECT_EQ(x->SolarDate(*N(1)), 1223);
    EXPECT_EQ(x->LunarDate(), 1223);
}

}  // namespace
}  // namespace Quarn
