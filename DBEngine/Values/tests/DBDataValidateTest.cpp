#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Numbers/tests/DateTimeTestSupport.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "Support/Text/unistring.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using ValueTest::Chars;
using ValueTest::U;

std::string Shown(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 128) {
            out += char(c);
        } else {
            char hex[10];
            std::snprintf(hex, sizeof hex, "<%04X>", unsigned(c));
            out += hex;
        }
    }
    return out;
}

constexpr int kDate = 500, kTime = 501, kNumber = 502;
constexpr Locale::Type kEn = Locale::kEnglish, kDe = Locale::kGerman, kJa = Locale::kJapanese;

struct Case {
    Locale::Type locale;
    DBDataType type;
    const char16_t* text;
    bool strict, trim;
    int expected;
    const char16_t* after;  // the text after the check; null: as typed
};

// A table of typed entries, checked on a text alone and through a value holding it.
const std::vector<Case> kCases = {
    // Numbers: nothing typed is no number; irregular readings pass unless strict.
    {kEn, kDBNumber, u"", false, false, kNumber, nullptr},
    {kEn, kDBNumber, u"  ", false, true, kNumber, nullptr},
    {kEn, kDBNumber, u"1,234.5", true, false, 0, nullptr},
    {kEn, kDBNumber, u"12a", false, false, 0, nullptr},
    {kEn, kDBNumber, u"12a", true, false, kNumber, nullptr},
    {kEn, kDBNumber, u"abc", false, false, kNumber, nullptr},
    {kEn, kDBNumber, u"-", false, false, kNumber, nullptr},
    {kEn, kDBNumber, u"1e5", true, false, 0, nullptr},
    // An exponent may not build more whole digits than can be typed, or the number could
    // not be entered again as it is written.
    {kEn, kDBNumber, u"1e799", true, false, 0, nullptr},
    {kEn, kDBNumber, u"12e799", false, false, kNumber, nullptr},
    {kEn, kDBNumber, u"0.12e799", true, false, 0, nullptr},
    {kEn, kDBNumber, u"000123e797", true, false, 0, nullptr},
    {kEn, kDBNumber, u"1e-800", true, false, 0, nullptr},
    {kEn, kDBNumber, u"1e-801", true, false, kNumber, nullptr},
    // Full-width digits and punctuation become ASCII before the number is read; blanks stay.
    {kEn, kDBNumber, u"\uFF11\uFF0C\uFF12\uFF13\uFF14\uFF0E\uFF15", true, false, 0, u"1,234.5"},
    {kEn, kDBNumber, u" \uFF11\uFF12 ", false, false, 0, u" 12 "},
    {kEn, kDBNumber, u"\uFF11\u3002\uFF15", true, false, 0, u"1.5"},
    {kDe, kDBNumber, u"1.234,5", true, false, 0, nullptr},
    {kDe, kDBNumber, u"1,234.5", false, false, 0, nullptr},
    {kDe, kDBNumber, u"1,234.5", true, false, kNumber, nullptr},
    {kJa, kDBNumber, u"\uFF11\uFF12\uFF13\uFF14\uFF15", true, false, 0, u"12345"},
    {kJa, kDBNumber, u"\uFF41\uFF42", false, false, kNumber, u"ab"},

    // Dates: empty passes; a time part passes only trimmed away; completed dates are
    // written in full unless strict.
    {kEn, kDBDate, u"", true, false, 0, nullptr},
    {kEn, kDBDate, u" \u3000 ", true, false, 0, u""},
    {kEn, kDBDate, u"12/25/2024", true, false, 0, nullptr},
    {kEn, kDBDate, u" 12/25/2024 ", true, false, 0, u"12/25/2024"},
    {kEn, kDBDate, u"\uFF11\uFF12/\uFF12\uFF15/\uFF12\uFF10\uFF12\uFF14", true, false, 0, u"12/25/2024"},
    {kEn, kDBDate, u"12/25/2024 10:30", false, false, kDate, nullptr},
    {kEn, kDBDate, u"12/25/2024 10:30", true, true, 0, u"12/25/2024"},
    {kEn, kDBDate, u"3/4", false, false, 0, u"03/04/2026"},
    {kEn, kDBDate, u"3/4", true, false, kDate, nullptr},
    {kEn, kDBDate, u"12/25/24", false, false, 0, u"12/25/2024"},
    // A date written in full after reading keeps no full-width separator it was typed with.
    {kEn, kDBDate, u"\uFF11\uFF0C\uFF12", false, false, 0, u"01,02,2026"},
    {kJa, kDBTimeStamp, u"\uFF12\uFF14\uFF0E\uFF11\uFF12\uFF0E\uFF12\uFF15 10:30:15", false, false, 0, u"2024.12.25 10:30:15"},
    {kEn, kDBDate, u"10:30", false, true, kDate, nullptr},
    {kEn, kDBDate, u"2/30/2024", false, true, kDate, nullptr},
    {kEn, kDBDate, u"abc", false, false, kDate, nullptr},
    {kEn, kDBDate, u"25.12.2024", false, false, kDate, nullptr},
    {kDe, kDBDate, u"25.12.2024", true, false, 0, nullptr},
    {kDe, kDBDate, u"25.12.2024 10:30:15", false, false, kDate, nullptr},
    {kDe, kDBDate, u"25.12.2024 10:30:15", false, true, 0, u"25.12.2024"},
    {kDe, kDBDate, u"12/25/2024", false, true, kDate, nullptr},
    {kJa, kDBDate, u"2024/12/25", true, false, 0, nullptr},
    {kJa, kDBDate, u"\uFF12\uFF10\uFF12\uFF14/\uFF11\uFF12/\uFF12\uFF15", true, false, 0, u"2024/12/25"},
    {kJa, kDBDate, u"3/4", false, false, 0, u"2026/03/04"},
    {kJa, kDBDate, u"2024/12/25 10:30:15", true, true, 0, u"2024/12/25"},

    // Times: strict wants a time of day, not an hour alone or an elapsed time; a date
    // part passes only trimmed away.
    {kEn, kDBTime, u"", true, false, 0, nullptr},
    {kEn, kDBTime, u"10:30:15", true, false, 0, nullptr},
    {kEn, kDBTime, u"10:30:15 PM", true, false, 0, nullptr},
    {kEn, kDBTime, u"10", false, false, 0, nullptr},
    {kEn, kDBTime, u"10", true, false, kTime, nullptr},
    {kEn, kDBTime, u"10 PM", true, false, kTime, nullptr},
    {kEn, kDBTime, u"25:00:00", false, false, 0, nullptr},
    {kEn, kDBTime, u"25:00:00", true, false, kTime, nullptr},
    {kEn, kDBTime, u"\uFF11\uFF10\uFF1A\uFF13\uFF10\uFF1A\uFF11\uFF15", true, false, 0, u"10:30:15"},
    {kEn, kDBTime, u"12/25/2024 10:30:15", false, false, kTime, nullptr},
    {kEn, kDBTime, u"12/25/2024 10:30:15", true, true, 0, u"10:30:15 AM"},
    {kEn, kDBTime, u"12/25/2024", false, true, kTime, nullptr},
    {kEn, kDBTime, u"10:30 x", false, false, kTime, nullptr},
    {kDe, kDBTime, u"10:30:15", true, false, 0, nullptr},
    {kDe, kDBTime, u"25.12.2024 10:30:15", false, true, 0, u"10:30:15"},
    {kDe, kDBTime, u"10:30:15 PM", false, false, kTime, nullptr},
    {kJa, kDBTime, u"2024/12/25 10:30:15", false, false, kTime, nullptr},
    {kJa, kDBTime, u"2024/12/25 10:30:15", false, true, 0, u"10:30:15"},

    // Timestamps: both parts, a full time of day, a real day.
    {kEn, kDBTimeStamp, u"", true, false, 0, nullptr},
    {kEn, kDBTimeStamp, u"12/25/2024 10:30:15", true, false, 0, nullptr},
    {kEn, kDBTimeStamp, u"10:30:15", false, false, kDate, nullptr},
    {kEn, kDBTimeStamp, u"12/25/2024", false, false, kTime, nullptr},
    {kEn, kDBTimeStamp, u"12/25/24 10:30:15", true, false, kDate, nullptr},
    {kEn, kDBTimeStamp, u"12/25/24 10:30:15", false, false, 0, u"12/25/2024 10:30:15 AM"},
    {kEn, kDBTimeStamp, u"2/30/2024 10:00:00", false, false, kTime, nullptr},
    {kEn, kDBTimeStamp, u"abc", false, false, kDate, nullptr},
    {kDe, kDBTimeStamp, u"25.12.2024 10:30:15", true, false, 0, nullptr},
    {kDe, kDBTimeStamp, u" 25.12.2024\u3000\uFF11\uFF10:30:15", true, false, 0, u"25.12.2024\u300010:30:15"},
    {kJa, kDBTimeStamp, u"2024/12/25 10:30:15", true, false, 0, nullptr},
    {kJa, kDBTimeStamp, u"12/25/2024 10:30:15", false, false, kTime, nullptr},

    // Texts, containers and other types take anything as it stands.
    {kEn, kDBText, u"\uFF11 abc ", true, true, 0, nullptr},
    {kEn, kDBContainer, u" x ", true, true, 0, nullptr},
    {kEn, kDBNumber7, u"abc", true, true, 0, nullptr},
    {kEn, kDBNone, u"abc", true, true, 0, nullptr},
};

std::string Describe(const Case& c) {
    return "locale " + std::to_string(int(c.locale)) + " type " + std::to_string(int(c.type)) + " [" +
           Shown(c.text) + "] strict " + std::to_string(c.strict) + " trim " + std::to_string(c.trim);
}

class DBDataValidate : public ::testing::Test {
protected:
    // Two-digit and missing years are completed from the clock.
    FixedClock mClock{2026};
};

TEST_F(DBDataValidate, TextsAreJudgedAndTidiedByTheTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Describe(c));
        Text text(U(c.text));
        EXPECT_EQ(DBData::Validate(text, Locale(c.locale), c.type, c.strict, c.trim).Code(), c.expected);
        EXPECT_EQ(Shown(Chars(text)), Shown(c.after ? c.after : c.text));
    }
}

TEST_F(DBDataValidate, AValueTypedAsTextIsJudgedAsItsTextAndKeepsTheTidiedText) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Describe(c));
        DBData value;
        ASSERT_EQ(value.SetAsText(U(c.text), Locale(c.locale), c.type), 0);
        EXPECT_EQ(value.Validate(c.type, c.strict, c.trim).Code(), c.expected);
        EXPECT_EQ(Shown(Chars(value.GetAsText())), Shown(c.after ? c.after : c.text));
        EXPECT_EQ(value.GetCurrentType(), kDBText);
        // The native form is read again from the tidied text.
        EXPECT_EQ(value.IsNativeValid(), c.type == kDBText);
    }
}

TEST_F(DBDataValidate, AnAcceptedEntryReadsAsTheTidiedValue) {
    const Locale english(kEn);
    DBData date;
    ASSERT_EQ(date.SetAsText(U(u"12/25/2024 10:30"), english, kDBDate), 0);
    ASSERT_EQ(date.Validate(kDBDate, false, true), 0);
    const DateTime& day = date.GetAsDate();
    EXPECT_EQ(day.mYear * 10000 + day.mMonth * 100 + day.mDay, 20241225);

    DBData number;
    ASSERT_EQ(number.SetAsText(U(u"\uFF14\uFF12"), english, kDBNumber), 0);
    ASSERT_EQ(number.Validate(kDBNumber, true, false), 0);
    EXPECT_TRUE(number.GetAsNumber() == FixPt(42LL, FixPt::kMinPrecision));
}

// A day is accepted exactly when the calendar has it: every month's last days in common,
// leap and century years at both ends of the calendar, in each locale's order.
TEST_F(DBDataValidate, DatesAreAcceptedExactlyOnTheCalendarsDays) {
    using namespace std::chrono;
    const Locale english(kEn), german(kDe), japanese(kJa);
    for (int y : {1, 1900, 2000, 2023, 2024, 2100, 4000}) {
        for (unsigned m = 1; m <= 12; ++m) {
            for (unsigned d = 27; d <= 32; ++d) {
                const bool real = year_month_day{year{y}, month{m}, day{d}}.ok();
                const std::string ys = std::to_string(y), ms = std::to_string(m), ds = std::to_string(d);
                const std::string forms[] = {ms + "/" + ds + "/" + ys, ds + "." + ms + "." + ys, ys + "/" + ms + "/" + ds};
                const Locale* locales[] = {&english, &german, &japanese};
                for (int i = 0; i < 3; ++i) {
                    SCOPED_TRACE(forms[i]);
                    // Four digits keep the year as typed: years below 1000 are written padded.
                    std::string typed = forms[i];
                    if (y < 1000) {
                        const std::string padded = std::string(4 - ys.size(), '0') + ys;
                        typed.replace(typed.find(ys, i == 2 ? 0 : typed.size() - ys.size()), ys.size(), padded);
                    }
                    Text text(unistring(typed.begin(), typed.end()));
                    EXPECT_EQ(DBData::Validate(text, *locales[i], kDBDate, true, false).Code(), real ? 0 : kDate);
                    const std::string withTime = typed + " 10:30:15";
                    Text stamp(unistring(withTime.begin(), withTime.end()));
                    EXPECT_EQ(DBData::Validate(stamp, *locales[i], kDBTimeStamp, true, false).Code(), real ? 0 : kTime);
                }
            }
        }
    }
}

TEST_F(DBDataValidate, ANumberIsJudgedByItsReadingResult) {
    struct Row {
        int result;
        int loose, strict;
    };
    const Row rows[] = {{FixPt::kParseEmpty, kNumber, kNumber},
                        {FixPt::kParseValid, 0, 0},
                        {FixPt::kParseLoose, 0, kNumber},
                        {FixPt::kParseNoNumber, kNumber, kNumber},
                        {FixPt::kParseNaN, kNumber, kNumber}};
    const Locale english(kEn);
    const char16_t* texts[] = {u"", u"12", u"12a", u"-", nullptr};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        FixPt number;
        if (const char16_t* t = texts[row.result]) {
            ASSERT_EQ(number.Set(U(t), english), row.result);
        } else {
            number.SetNaN();
        }
        EXPECT_EQ(DBData::ValidateNumber(number, false).Code(), row.loose);
        EXPECT_EQ(DBData::ValidateNumber(number, true).Code(), row.strict);
    }
}

TEST_F(DBDataValidate, ValidateAsNumberReadsTheBufferAsTyped) {
    // No tidying here: the reader alone decides, and the buffer is left alone.
    const Locale english(kEn), german(kDe);
    const Text plain(U(u"1,234.5")), wide(U(u"\uFF11\uFF12")), loose(U(u"12a")), empty(U(u""));
    EXPECT_EQ(DBData::ValidateAsNumber(plain.GetTextBuffer(), english, true), 0);
    EXPECT_EQ(DBData::ValidateAsNumber(plain.GetTextBuffer(), german, true), kNumber);
    EXPECT_EQ(DBData::ValidateAsNumber(plain.GetTextBuffer(), german, false), 0);
    EXPECT_EQ(DBData::ValidateAsNumber(loose.GetTextBuffer(), english, false), 0);
    EXPECT_EQ(DBData::ValidateAsNumber(empty.GetTextBuffer(), english, false), kNumber);
    Text typed(wide);
    DBData::ValidateAsNumber(typed.GetTextBuffer(), english, true);
    EXPECT_EQ(Chars(typed), Chars(wide));
}

// A text that records the edits announced to it.
class WatchedText : public Text {
public:
    using Text::Text;
    void Replace_Begin(unsigned long p, unsigned long r, unsigned long n) override {
        mCalls.push_back("Replace_Begin " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(n));
    }
    void Replace_End(unsigned long p, unsigned long r, unsigned long n) override {
        mCalls.push_back("Replace_End " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(n));
    }
    std::vector<std::string> mCalls;
};

CharacterStyle Bold() {
    CharacterStyle s;
    s.mFace = CharacterStyle::kFaceBold;
    s.mMask.mBits = CharacterStyle::kMaskBold;
    return s;
}

TEST_F(DBDataValidate, TidyingAnnouncesOneReplacementOfTheWholeText) {
    const Locale english(kEn);
    using Calls = std::vector<std::string>;
    WatchedText wide(U(u"\uFF11\uFF12\uFF13"));
    EXPECT_EQ(DBData::Validate(wide, english, kDBNumber, true, false), 0);
    EXPECT_EQ(wide.mCalls, (Calls{"Replace_Begin 0 3 3", "Replace_End 0 3 3"}));

    WatchedText clean(U(u"123"));
    EXPECT_EQ(DBData::Validate(clean, english, kDBNumber, true, false), 0);
    EXPECT_TRUE(clean.mCalls.empty());

    // Blanks around a date go: the replacement names the length left.
    WatchedText blanks(U(u"  12/25/2024 "));
    EXPECT_EQ(DBData::Validate(blanks, english, kDBDate, true, false), 0);
    EXPECT_EQ(blanks.mCalls, (Calls{"Replace_Begin 0 13 10", "Replace_End 0 13 10"}));
}

TEST_F(DBDataValidate, TidyingKeepsStylesOnTheirCharacters) {
    // "  12/25/2024 " with the month bold: once the blanks go, the month is still bold.
    Text text(U(u"  \uFF11\uFF12/25/2024 "));
    text.SetStyle(Bold(), 0, 2, 2);
    ASSERT_EQ(DBData::Validate(text, Locale(kEn), kDBDate, true, false), 0);
    ASSERT_EQ(Chars(text), u"12/25/2024");
    for (unsigned long i = 0; i < text.GetLength(); ++i) {
        SCOPED_TRACE(i);
        CharacterStyle style;
        text.GetStyle(style, i);
        EXPECT_EQ(style == Bold(), i < 2);
    }
}

TEST_F(DBDataValidate, AValueHoldingItsTypeIsJudgedByTheSlotItHolds) {
    const Locale english(kEn);
    // The number read from "12a" passes only loosely; its text, mended behind the value's
    // back, is not read again.
    DBData number;
    ASSERT_EQ(number.SetAsText(U(u"12a"), english, kDBNumber), 0);
    number.GetAsNumber();
    ASSERT_EQ(number.GetCurrentType(), kDBNumber);
    const unistring mended = U(u"12");
    number.mText->Set(mended.data(), mended.size());
    EXPECT_EQ(number.Validate(kDBNumber, true, false), kNumber);
    EXPECT_EQ(number.GetCurrentType(), kDBText);
    EXPECT_FALSE(number.IsNativeValid());

    // A number, date, time or timestamp set as such is accepted strictly, and its text made.
    DBData set;
    set.SetAsNumber(FixPt(7LL, FixPt::kMinPrecision), kDBNumber);
    EXPECT_EQ(set.Validate(kDBNumber, true, false), 0);
    EXPECT_EQ(Chars(set.GetAsText()), u"7");
    // Each slot holds its own parts only, as the conversions leave it.
    DateTime day, time, moment;
    day.SetDate(12, 25, 2024, true);
    day.mDateStyle = 1;
    time.SetTime(10, 30, 15, 0, true);
    time.mTimeStyle = 4;
    moment = day;
    moment.SetTime(10, 30, 15, 0, true);
    moment.mTimeStyle = 3;
    const struct {
        DBDataType type;
        const DateTime* slot;
        const char16_t* text;
    } slots[] = {{kDBDate, &day, u"12/25/2024"}, {kDBTime, &time, u"10:30:15"},
                 {kDBTimeStamp, &moment, u"12/25/2024 10:30:15 AM"}};
    for (const auto& s : slots) {
        SCOPED_TRACE(int(s.type));
        DBData value;
        value.SetLocale(english);
        value.SetDateTime(*s.slot, s.type, s.type);
        EXPECT_EQ(value.Validate(s.type, true, false), 0);
        EXPECT_EQ(Chars(value.GetAsText()), s.text);
        // With its time part, a date slot is no date; with a date part, a time slot no time.
        DateTime both(moment);
        value.SetDateTime(both, s.type, s.type);
        EXPECT_EQ(value.Validate(s.type, true, false), s.type == kDBTime ? kTime : s.type == kDBDate ? kDate : 0);
    }

    // A value holding a text or container as that type is not touched.
    DBData text;
    ASSERT_EQ(text.SetAsText(U(u" \uFF11 "), english, kDBText), 0);
    EXPECT_EQ(text.Validate(kDBText, true, true), 0);
    EXPECT_EQ(Chars(text.GetAsText()), u" \uFF11 ");
    EXPECT_TRUE(text.IsNativeValid());

    // A value that never had a text judges the empty text it is given.
    DBData none;
    EXPECT_EQ(none.Validate(kDBDate, true, false), 0);
    DBData nothing;
    EXPECT_EQ(nothing.Validate(kDBNumber, false, false), kNumber);
}

// Texts of ASCII units alone are seen clean from their units; each text, of those and of
// every other kind, is judged and tidied as the general cleaner does, typed or held as its
// type's slot.
TEST_F(DBDataValidate, QuickAsciiTextsAreJudgedAndTidiedAsTheGeneralWay) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::u16string alphabets[] = {u"0123456789", u"0123456789.,-+ /:", u"12/25/2024 10:30 AMP",
                                        u"abc xyz\t\r\n\x7F", u"\uFF11\uFF0E\u3002\u00A0\u3000\u2014 1"};
    const Locale::Type locales[] = {kEn, kDe, kJa};
    const DBDataType types[] = {kDBNumber, kDBDate, kDBTime, kDBTimeStamp};
    struct Outcome {
        int code;
        std::u16string text;
        bool operator==(const Outcome&) const = default;
    };
    const auto judge = [](bool quick, const std::u16string& chars, const Locale& locale, DBDataType type,
                          bool strict, bool trim, bool slot) {
        QuickAsciiTexts(quick);
        Outcome out;
        if (slot) {
            // What the typed text reads as, set into the type's slot, as a calculation
            // leaves its result.
            DBData typed, value;
            EXPECT_EQ(typed.SetAsText(U(chars), locale, type), 0);
            value.SetLocale(locale);
            if (type == kDBNumber) value.SetAsNumber(typed.GetAsNumber(), kDBNumber);
            else value.SetDateTime(typed.GetAsDateType(type), type, type);
            out.code = value.Validate(type, strict, trim).Code();
            out.text = Chars(value.GetAsText());
        } else {
            Text text(U(chars));
            out.code = DBData::Validate(text, locale, type, strict, trim).Code();
            out.text = Chars(text);
        }
        QuickAsciiTexts(true);
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::u16string& alphabet = alphabets[random() % std::size(alphabets)];
        std::u16string chars;
        for (size_t n = random() % 14; n > 0; --n) chars += alphabet[random() % alphabet.size()];
        // Blanks at either end, which a date or time loses.
        if (random() % 4 == 0) chars.insert(chars.begin(), u' ');
        if (random() % 4 == 0) chars += u' ';
        const Locale locale(locales[random() % std::size(locales)]);
        const DBDataType type = types[random() % std::size(types)];
        const bool strict = random() % 2, trim = random() % 2, slot = random() % 2;
        SCOPED_TRACE("[" + Shown(chars) + "] type " + std::to_string(int(type)) + " slot " + std::to_string(slot));
        EXPECT_EQ(judge(true, chars, locale, type, strict, trim, slot),
                  judge(false, chars, locale, type, strict, trim, slot));
    }
}

}  // namespace
}  // namespace Quarn
