// Criteria translated between locales and validated as they are stored: numbers between
// decimal commas and points and with space thousands, dates through their text form in
// every pair of a few languages, strict and lenient checking, and the error override.

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Find/DBRequestValidator.h"
#include "DBEngine/Find/DBTimeParser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

// The reading is constant, 15 June 2026 at 10:20:30, so a year typed with two digits, such as
// "3/15/20" below, is completed the same way whenever the tests run. The fixture installs it and
// takes it away again.
bool FixedClock(DateTime::LocalClockReading& r) {
    r.year = 2026, r.month = 6, r.day = 15, r.hour = 10, r.minute = 20, r.second = 30;
    return true;
}

// Copies the text one UTF-16 unit at a time into a standard string, so that results can be
// compared and searched with the ordinary string operations.
std::u16string U16(const Text& t) {
    std::u16string s;
    for (unsigned long i = 0; i < t.GetLength(); ++i) s += char16_t(t.GetTextBuffer().GetChar(i));
    return s;
}

// The cast relies on char16_t and unsigned short having the same width. The length is passed
// along, so no terminating zero is needed.
unistring U(const std::u16string& s) { return unistring(reinterpret_cast<const unsigned short*>(s.data()), s.size()); }

// Meant for failure messages alone: a unit outside ASCII becomes '?', so two different strings may
// print alike. Comparisons go through U16 instead.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

class RequestTest : public ::testing::Test {
protected:
    // SetLocalClock returns the clock that was in place before. It is kept in mOld so that
    // TearDown can put it back and tests without this fixture don't run at the fixed time.
    void SetUp() override { mOld = DateTime::SetLocalClock(&FixedClock); }
    void TearDown() override { DateTime::SetLocalClock(mOld); }
    DateTime::LocalClock mOld = nullptr;
};

TEST_F(RequestTest, TranslatesNumberCriteriaKeepingOperators) {
    const Locale english(Locale::kEnglish), german(Locale::kGerman), french(Locale::kFrench);
    // The German rows below mean something else if the comma is not the decimal sign, so the test
    // stops here rather than fail row by row.
    ASSERT_EQ(german->GetDecimalPoint(), ',');
    // "1.5...2.5" is the delicate row: the decimal point and the range operator use the same
    // character, and only the single points may become commas, giving "1,5...2,5". The text row
    // keeps its comma because "1,5" is no number there, and a lone "=" has no operand to convert.
    struct {
        const Locale* from;
        const Locale* to;
        DBDataType type;
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {&german, &english, kDBNumber, u"<1,5", u"<1.5"},
        {&english, &german, kDBNumber, u">=2.25 <10.5", u">=2,25 <10,5"},
        {&english, &german, kDBNumber, u"1.5...2.5", u"1,5...2,5"},
        {&german, &english, kDBText, u"<1,5", u"<1,5"},
        {&english, &german, kDBNumber, u"=", u"="},
    };
    for (const auto& c : cases) {
        Text text(U(c.in));
        // The translator rewrites the text it was given, so the result is read from that same
        // variable after Translate.
        DBRequestTranslator translator(text, *c.from, c.type, *c.to);
        translator.Translate();
        EXPECT_EQ(U16(text), std::u16string(c.out)) << Narrow(c.in);
    }
    // Space thousands stay one operand and are translated whole.
    if (french->GetThousandsSeparator() == ' ') {
        // A translator that split at the space would see two operands, "<1" and "234,5". The
        // checks ask just that "<" stays in front and that no space is left, so they don't fix how
        // the thousands are written in the result. The branch is skipped where the locale data
        // uses another separator than a plain space.
        Text text(U(u"<1 234,5"));
        DBRequestTranslator(text, french, kDBNumber, english).Translate();
        EXPECT_EQ(U16(text).substr(0, 1), u"<");
        EXPECT_EQ(U16(text).find(u' '), std::u16string::npos) << Narrow(U16(text));
    }
}

TEST_F(RequestTest, RegisteredTranslatorRewritesFindRequestValues) {
    const Locale english(Locale::kEnglish), german(Locale::kGerman);
    // Registration comes first because the test never builds a translator itself: the value's own
    // Translate has to reach the registered one.
    DBRequestTranslator::Register();
    DBData criterion;
    ASSERT_EQ(int(criterion.SetAsText(U(u"<1,5"), german, kDBNumber)), 0);
    criterion.SetIsFindRequest(true);
    criterion.Translate(nullptr, kDBNumber, english);
    Text shown(criterion.GetAsText());
    EXPECT_EQ(U16(shown), u"<1.5");
}

// Dates, times and timestamps written in each locale, translated to each other one and back:
// the criteria read the same all the way.
TEST_F(RequestTest, TranslatesDateCriteriaBetweenEveryPairOfLocales) {
    // Each of the eight languages is paired with each, itself included, so every criterion below
    // goes through 64 pairs.
    const Locale::Type types[] = {Locale::kEnglish, Locale::kGerman, Locale::kFrench, Locale::kJapanese,
                                  Locale::kSwedish, Locale::kHungarian, Locale::kChinese, Locale::kRussian};
    struct {
        DBDataType type;
        const char16_t* english;
    } criteria[] = {
        {kDBDate, u"3/15/2020"},
        {kDBDate, u"<=12/31/1999 1/1/2001...2/{1..15}/2001"},
        {kDBDate, u"3/*/2020"},
        {kDBTime, u"5:30:15.25"},
        {kDBTime, u"{1..5}:30"},
        {kDBTimeStamp, u"3/15/2020 17:30:00"},
    };
    const Locale english(Locale::kEnglish);
    for (const auto& c : criteria) {
        // The English reading is the yardstick. Later readings are compared with its patterns and
        // not with its text, since the same date is written differently in each locale.
        DBTimeParser reference(english, false, false);
        TextBuffer source;
        const unistring typed = U(c.english);
        source.Set(typed.data(), typed.size());
        ASSERT_EQ(int(reference.Parse(source, c.type, false)), 0) << Narrow(c.english);
        for (Locale::Type a : types) {
            for (Locale::Type b : types) {
                const Locale from(a), to(b);
                Text text(typed);
                // Two hops: the English criterion is first put into the source language, then from
                // there into the target. The text in between is kept in inFrom to show which hop
                // went wrong.
                DBRequestTranslator(text, english, c.type, from).Translate();
                const std::u16string inFrom = U16(text);
                DBRequestTranslator(text, from, c.type, to).Translate();
                DBTimeParser parser(to, false, false);
                ASSERT_EQ(int(parser.Parse(text.GetTextBuffer(), c.type, false)), 0)
                    << Narrow(c.english) << " " << a << "->" << b << " " << Narrow(inFrom) << " " << Narrow(U16(text));
                // Equal sizes must hold before the loop, which uses one index for both lists.
                ASSERT_EQ(parser.GetRegexes().size(), reference.GetRegexes().size());
                for (size_t i = 0; i < parser.GetRegexes().size(); ++i) {
                    const DBTimeRegex& x = parser.GetRegexes()[i];
                    const DBTimeRegex& y = reference.GetRegexes()[i];
                    EXPECT_EQ(x.mOpcode, y.mOpcode);
                    // Both ends of a range are compared. The address of the member tells which one
                    // is at hand, so that x.mPattern meets y.mPattern and x.mStart meets y.mStart.
                    for (const auto* pair : {&x.mPattern, &x.mStart}) {
                        const DBTimePattern& q = pair == &x.mPattern ? y.mPattern : y.mStart;
                        EXPECT_TRUE(pair->mMin == q.mMin && pair->mMax == q.mMax)
                            << Narrow(c.english) << " " << a << "->" << b << " as " << Narrow(U16(text));
                    }
                }
            }
        }
    }
}

TEST_F(RequestTest, ValidatesStrictlyOrLeniently) {
    const Locale english(Locale::kEnglish);
    // The codes follow the kind of mistake: 500 for a date, 501 for a time, 502 for a number and
    // 508 for an operator with nothing after it. Accepted dates are stored padded and with ASCII
    // digits, so fullwidth 3/15/2020 becomes "03/15/2020". Strict checking also refuses the
    // two-digit year and "12abc", which lenient checking lets through.
    struct {
        DBDataType type;
        bool strict;
        const char16_t* in;
        int error;
        const char16_t* out;  // nullptr: unchecked
    } cases[] = {
        {kDBDate, false, u"\uFF13/\uFF11\uFF15/\uFF12\uFF10\uFF12\uFF10", 0, u"03/15/2020"},
        {kDBDate, false, u"3/15/20", 0, u"03/15/2020"},
        {kDBDate, true, u"3/15/20", 500, nullptr},
        {kDBDate, true, u"3/15/2020", 0, u"03/15/2020"},
        {kDBDate, false, u"2/30/2020", 500, nullptr},
        {kDBTime, false, u"25:61", 501, nullptr},
        {kDBDate, false, u"3/15/2020 <", 508, nullptr},
        {kDBNumber, false, u"12abc", 0, u"12abc"},
        {kDBNumber, true, u"12abc", 502, nullptr},
        {kDBNumber, true, u"abc", 502, nullptr},
        {kDBNumber, true, u"<12.5", 0, u"<12.5"},
        {kDBNumber, true, u"=", 0, u"="},
        {kDBText, true, u"<abc", 0, u"<abc"},
    };
    for (const auto& c : cases) {
        Text text(U(c.in));
        // The last flag is the opposite of strict, so two of the four combinations are covered.
        // Validate stores the normalized form back into the text, which is why the text is
        // compared afterwards.
        DBRequestValidator validator(text, english, c.type, c.strict, !c.strict);
        EXPECT_EQ(int(validator.Validate()), c.error) << Narrow(c.in) << " strict " << c.strict;
        if (c.out) {
            EXPECT_EQ(U16(text), std::u16string(c.out)) << Narrow(c.in);
        }
    }
}

TEST(OverrideValidationErrors, ClearsOnlyInvalidCriteria) {
    OverrideValidationErrors handler;
    // The first entry names std::pair because the element type of the list is deduced from it; the
    // bare braces after it have no type of their own.
    for (const auto& [code, after] : {std::pair{500, 0}, {501, 0}, {502, 0}, {508, 0}, {503, 503}, {507, 507},
                                      {401, 401}, {0, 0}}) {
        // Process changes the error in place: the codes 500, 501, 502 and 508 become 0, while
        // others such as 503 and 401 must come out as they went in.
        Error error(code);
        handler.Process(error);
        EXPECT_EQ(int(error.Code()), after) << code;
    }
}

}  // namespace
}  // namespace Quarn
