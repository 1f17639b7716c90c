/*
 * Checks how typed text becomes a DateTime: the result code, the fields it sets and what a failed
 * reading leaves behind. Tables run through CheckTable under month-first, day-first and year-first
 * conventions, and a FixedClock supplies the present year for missing and short years. Further
 * tests feed the same characters as a string, a styled text and a TextIterator and expect equal
 * values. The last test holds DateTime::Set against DateTimeParsers used directly, with fixed and
 * random texts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/DateTimeParsers.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/tests/DateTimeTestSupport.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

using namespace Quarn;

namespace {

// Gives the form of the expected strings: year-month-day, time, then d for the date style, t for
// the time style and the separator, with '0' for none. Microseconds are a plain number, so a
// quarter of a second shows as .250000 but 5 microseconds would show as .5.
std::string Describe(const DateTime& v) {
    char buf[128];
    snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d.%d d%d t%d '%c'", v.mYear, v.mMonth, v.mDay, v.mHour, v.mMinute,
             v.mSec, v.mMicroSec, v.mDateStyle, v.mTimeStyle, v.mSepChar == 0 ? '0' : static_cast<char>(v.mSepChar));
    return buf;
}

struct ParseCase {
    const char* text;
    // 0 is a plain reading, 1 a reading in which something had to be completed or interpreted,
    // such as a short year, 2 blank text and 3 text that does not read.
    int result;
    const char* fields;  // null: not looked at
};

void CheckTable(const International& intl, const ParseCase* cases, size_t n,
                DateTime::Pre7Conversion mode = DateTime::kNoConversion) {
    for (size_t i = 0; i < n; ++i) {
        const ParseCase& c = cases[i];
        // A fresh value for each row, so no field can come from the row before.
        DateTime v;
        int result = v.Set(U(c.text), intl, mode);
        EXPECT_EQ(result, c.result) << '"' << c.text << "\" gave " << Describe(v);
        EXPECT_EQ(v.mLastParsingResults, c.result) << c.text;
        if (c.fields != nullptr) {
            EXPECT_EQ(Describe(v), c.fields) << '"' << c.text << '"';
        }
        // A failed reading must not look like blank text, which also leaves the date and time
        // fields at zero.
        if (c.result == 3) {
            EXPECT_FALSE(v.mIsEmpty) << c.text;
        }
    }
}

}  // namespace

TEST(DateTimeParse, EdgeTableWithBaseConventionsIn2026) {
    FixedClock clock(2026);
    BaseTestInternational intl;
    // A two-digit year is placed near the clock's year: 10 becomes 2010 and 57 becomes 1957. Era
    // years count from their era: H12 is 1988 + 12 = 2000 and R8 is 2018 + 8 = 2026. "9+5+1" would
    // be 2027 in the present era, past the clock, so it falls back to 1988 + 9 = 1997. A lone "10"
    // means hours, but with a fraction the last number is seconds, so "90.5" is 1 minute 30.5
    // seconds. 24:00 after a date moves to the next day.
    const ParseCase cases[] = {
        {"", 2, "0-0-0 0:0:0.0 d0 t0 '0'"},
        {" \t\u3000\u2003", 2, nullptr},
        {"3/4/2010", 0, "2010-3-4 0:0:0.0 d1 t0 '/'"},
        {"3/4/10", 1, "2010-3-4 0:0:0.0 d1 t0 '/'"},
        {"3/4/57", 1, "1957-3-4 0:0:0.0 d1 t0 '/'"},
        {"3/4", 1, "2026-3-4 0:0:0.0 d1 t0 '/'"},
        {"3/4/210", 1, "210-3-4 0:0:0.0 d1 t0 '/'"},
        {"3-4-2010", 0, "2010-3-4 0:0:0.0 d1 t0 '-'"},
        {"2010-03-04", 3, nullptr},
        {"H12/3/4", 1, "2000-3-4 0:0:0.0 d1 t0 '/'"},
        {"r8/5/1", 1, "2026-5-1 0:0:0.0 d1 t0 '/'"},
        {"R1/5/1", 1, "2019-5-1 0:0:0.0 d1 t0 '/'"},
        // Without a letter the "+" marks an era year too: the present era up to its year.
        {"R7/5/1", 1, "2025-5-1 0:0:0.0 d1 t0 '/'"},
        {"7+5+1", 1, "2025-5-1 0:0:0.0 d1 t0 '0'"},
        {"9+5+1", 1, "1997-5-1 0:0:0.0 d1 t0 '0'"},
        {"3/4/2010 10:30 PM", 0, "2010-3-4 22:30:0.0 d1 t3 '/'"},
        {"3/4/2010 10:30", 0, "2010-3-4 10:30:0.0 d1 t3 '/'"},
        {"3/4/2010 10 PM", 3, nullptr},
        {"3/4/2010 24:00", 0, "2010-3-5 0:0:0.0 d1 t3 '/'"},
        {"3/4/2010 25:00", 3, nullptr},
        {"10:30", 0, "0-0-0 10:30:0.0 d0 t4 '0'"},
        {"10:30:15.25", 0, "0-0-0 10:30:15.250000 d0 t4 '0'"},
        {"10 PM", 0, "0-0-0 22:0:0.0 d0 t2 '0'"},
        {"10pm", 0, "0-0-0 22:0:0.0 d0 t2 '0'"},
        {"12 AM", 0, "0-0-0 0:0:0.0 d0 t2 '0'"},
        {"12 PM", 0, "0-0-0 12:0:0.0 d0 t2 '0'"},
        {"10", 0, "0-0-0 10:0:0.0 d0 t1 '0'"},
        {"25:00", 0, "0-0-0 25:0:0.0 d0 t1 '0'"},
        {"-1:30", 0, "0-0-0 -1:-30:0.0 d0 t1 '0'"},
        {".5", 0, "0-0-0 0:0:0.500000 d0 t1 '0'"},
        {"90.5", 0, "0-0-0 0:1:30.500000 d0 t1 '0'"},
        {"5:30.5", 0, "0-0-0 0:5:30.500000 d0 t1 '0'"},
        {"10:30:15.1234567", 0, "0-0-0 10:30:15.123456 d0 t4 '0'"},
        {"10:30 XM", 3, nullptr},
        {"-10:30 PM", 3, nullptr},
        {"1:2:3:", 0, "0-0-0 1:2:3.0 d0 t4 '0'"},
        {"10.5", 0, "0-0-0 0:0:10.500000 d0 t1 '0'"},
        {"1.2.2010", 0, "2010-1-2 0:0:0.0 d1 t0 '.'"},
        {"12345678901", 3, nullptr},
        {"2147483648", 3, nullptr},
        {"2147483647", 0, "0-0-0 2147483647:0:0.0 d0 t1 '0'"},
        {"1:2147483648", 3, nullptr},
        {"3/2147483648/2010", 3, nullptr},
        {"65537/4/2010", 3, nullptr},
        {"10:", 3, nullptr},
        {"3/4/", 3, nullptr},
        {"3/4/2010x", 3, nullptr},
        {"3/4/2010   ", 0, "2010-3-4 0:0:0.0 d1 t0 '/'"},
        {"10:30 3/4/2010", 3, nullptr},
        {"2/29/2100", 3, nullptr},
        {"2/29/2000", 0, nullptr},
        {"13/1/2010", 3, nullptr},
        {"12/31/4000 24:00", 3, nullptr},
        {"3/4/12345", 3, nullptr},
        {"3/4/2010 -1:00", 3, nullptr},
        {"3/4/2010 .5", 3, nullptr},
        {"2147483647:2147483647", 3, nullptr},
        {"2147483647 PM", 3, nullptr},
        {"2147483636 pm", 3, nullptr},
        {"\uff13/\uff14/\uff12\uff10\uff11\uff10", 0, nullptr},
    };
    // Many rows sit on number limits. 2147483647 hours read and one more does not; "2147483636 pm"
    // fails because adding 12 passes the 32-bit limit. 65537 must be refused as a month before it
    // is cut to 16 bits, where it would turn into 1. 12/31/4000 24:00 fails, as its next day would
    // lie in the year 4001. Of the two 29 Februaries, 2000 is a leap year and 2100 is not. A
    // seventh fraction digit is cut, not rounded.
    CheckTable(intl, cases, std::size(cases));
}

TEST(DateTimeParse, FullwidthDigitsAndBlanksRead) {
    FixedClock clock(2026);
    BaseTestInternational intl;
    // The digits, the blank and the colon are fullwidth forms and have to act like their ASCII
    // counterparts, down to the plain result 0.
    unistring text = U("３/４/２０１０　１０：３０");
    DateTime v;
    EXPECT_EQ(v.Set(text, intl), 0);
    EXPECT_EQ(Describe(v), "2010-3-4 10:30:0.0 d1 t3 '/'");
}

TEST(DateTimeParse, YearWindowFollowsTheClock) {
    BaseTestInternational intl;
    // In 1985 the year 14 may lie 29 years ahead and gives 2014, while 15 would lie 30 ahead and
    // gives 1915. With the 2026 clock of the other tests both would come out in this century.
    FixedClock clock(1985);
    DateTime v;
    EXPECT_EQ(v.Set(U("3/4/14"), intl), 1);
    EXPECT_EQ(v.mYear, 2014);
    EXPECT_EQ(v.Set(U("3/4/15"), intl), 1);
    EXPECT_EQ(v.mYear, 1915);
    // Without a year the clock's year is taken, and the result is 1 because something was filled
    // in.
    EXPECT_EQ(v.Set(U("3/4"), intl), 1);
    EXPECT_EQ(v.mYear, 1985);
}

TEST(DateTimeParse, OtherOrdersAndMarkers) {
    FixedClock clock(2026);
    DayFirst24TestInternational german;
    // The comma is the decimal sign here, so "10,5" is ten and a half seconds, while "4.3" is a
    // date, which under the base conventions would be seconds. A separator at the end, as in
    // "4.3.", is refused. PM is understood although this language writes a 24-hour clock. With "+"
    // the year comes first: 2018 + 22 would lie after 2026, so 22 is 1988 + 22 = 2010.
    const ParseCase cases[] = {
        {"4.3.2010", 0, "2010-3-4 0:0:0.0 d1 t0 '.'"},
        {"4.3.", 3, nullptr},
        {"4.3", 1, "2026-3-4 0:0:0.0 d1 t0 '.'"},
        {"4.3.2010 22:30", 0, "2010-3-4 22:30:0.0 d1 t3 '.'"},
        {"10:30:15,5", 0, "0-0-0 10:30:15.500000 d0 t4 '0'"},
        {"10,5", 0, "0-0-0 0:0:10.500000 d0 t1 '0'"},
        {"10 PM", 0, "0-0-0 22:0:0.0 d0 t2 '0'"},
        {"2010+3+4", 1, "2010-3-4 0:0:0.0 d1 t0 '0'"},
        {"22+3+4", 1, "2010-3-4 0:0:0.0 d1 t0 '0'"},
    };
    CheckTable(german, cases, std::size(cases));

    RawTestInternational raw;
    // The year comes first, and with only two numbers they are month and day, in that order.
    const ParseCase rawCases[] = {
        {"2010-03-04", 0, "2010-3-4 0:0:0.0 d1 t0 '-'"},
        {"2010-03-04 22:30:00", 0, "2010-3-4 22:30:0.0 d1 t3 '-'"},
        {"03-04", 1, "2026-3-4 0:0:0.0 d1 t0 '-'"},
    };
    CheckTable(raw, rawCases, std::size(rawCases));
}

TEST(DateTimeParse, LenientModes) {
    FixedClock clock(2026);
    BaseTestInternational intl;
    // This mode reads as dates what is otherwise a time: "10:30" becomes 30 October and "10.5"
    // becomes 5 October, both in the clock's year. A two-digit year is taken as 19xx, so 10 gives
    // 1910 and not 2010. The plus sign separates in the language's own order here, without marking
    // an era year.
    const ParseCase dates[] = {
        {"3/4/10", 1, "1910-3-4 0:0:0.0 d1 t0 '/'"},
        {"10:30", 1, "2026-10-30 0:0:0.0 d1 t0 '0'"},
        {"3+4+2010", 1, "2010-3-4 0:0:0.0 d1 t0 '0'"},
        {"10.5", 1, "2026-10-5 0:0:0.0 d1 t0 '.'"},
    };
    CheckTable(intl, dates, std::size(dates), DateTime::kPre7Dates);
    // This mode accepts an hour without minutes after a date, which the normal mode refuses, and
    // reports it with 1. A time on its own reads as before.
    const ParseCase times[] = {
        {"3/4/2010 25:00", 3, nullptr},  // elapsed, but no longer a valid timestamp
        {"3/4/2010 10 PM", 1, nullptr},
        {"10:30", 0, "0-0-0 10:30:0.0 d0 t4 '0'"},
    };
    CheckTable(intl, times, std::size(times), DateTime::kPre7Times);
}

TEST(DateTimeParse, FailedParseLeavesNothingOfAnOlderValue) {
    FixedClock clock(2026);
    BaseTestInternational intl;
    DateTime v;
    ASSERT_EQ(v.Set(U("3/4/2010 10:30:15.5 PM"), intl), 0);
    // Output settings that the text cannot supply are changed by hand, so the checks below show
    // that Set resets them as well.
    v.mOutputGMTOffset = true;
    v.mOutputMicroSecDigits = 3;
    v.mGMTOffset = 60;
    EXPECT_EQ(v.Set(U("10:30 XM"), intl), 3);
    EXPECT_EQ(Describe(v), "0-0-0 0:0:0.0 d0 t0 '0'");
    EXPECT_FALSE(v.mOutputGMTOffset);
    // -6 and 0x7FFF are the values of a reset DateTime; neither 0 nor the older 3 and 60 may be
    // left here.
    EXPECT_EQ(v.mOutputMicroSecDigits, -6);
    EXPECT_EQ(v.mGMTOffset, 0x7FFF);
    EXPECT_FALSE(v.mIsEmpty);
    // A date read before a bad time stays; nothing older does.
    EXPECT_EQ(v.Set(U("3/5/2011 10:30 XM"), intl), 3);
    EXPECT_EQ(v.mYear, 2011);
    EXPECT_EQ(v.mMicroSec, 0);
    // Blank text also wipes the date that the failed reading before it had left.
    EXPECT_EQ(v.Set(U("   "), intl), 2);
    EXPECT_TRUE(v.mIsEmpty);
    EXPECT_EQ(v.mYear, 0);
}

TEST(DateTimeParse, ParserPieces) {
    FixedClock clock(2026);
    BaseTestInternational intl;
    DateTime v;
    // The parser writes into v and walks over a pair of pointers, so the checks below can start in
    // the middle of a string.
    DateTimeParsers<const unsigned short*> p(v, DateTime::kNoConversion);
    unistring pm = U("  pm  ");
    // Starting at + 2 passes the leading blanks. The blank in the suffix " PM" is skipped, case
    // does not matter, and blanks after the match are allowed.
    EXPECT_TRUE(p.SuffixMatch(pm.data() + 2, pm.data() + pm.size(), U(" PM")));
    EXPECT_FALSE(p.SuffixMatch(pm.data(), pm.data() + pm.size(), U(" PM")));  // blanks of the text first
    unistring blank = U("   ");
    // An empty suffix matches when nothing but blanks remains.
    EXPECT_TRUE(p.SuffixMatch(blank.data(), blank.data() + blank.size(), unistring()));
    unistring spaced = U("P M");
    // Blanks inside the text's marker are not skipped, so "P M" is no match for "PM".
    EXPECT_FALSE(p.SuffixMatch(spaced.data(), spaced.data() + spaced.size(), U("PM")));

    unistring text = U("12 AM");
    // Points at "AM", just after "12 ". The call has to turn hour 12 into 0 and move the pointer
    // past the marker, which is checked by comparing it with the end.
    const unsigned short* it = text.data() + 3;
    EXPECT_EQ(p.AdjustHourForSuffix(it, text.data() + text.size(), 12, intl), 0);
    EXPECT_EQ(it, text.data() + text.size());

    unistring scan = U("3/4/2010 5/6");
    // Only the two slashes before the blank count; the one in "5/6" belongs to what follows the
    // date.
    EXPECT_EQ(p.ScanForDateSepChar(scan.data(), scan.data() + scan.size(), ':', '.'), 2);
    unistring kanji = U("2010年3月4日");
    // Here the three signs all differ, so none repeats and the answer is 1.
    EXPECT_EQ(p.ScanForDateSepChar(kanji.data(), kanji.data() + kanji.size(), ':', '.'), 1);
}

TEST(DateTimeParse, StyledTextAndIteratorReadAsTheString) {
    FixedClock clock(2026);
    Locale english(Locale::kEnglish);
    for (const char* typed : {"3/4/2010", " 3/4/2010 10:30:15.25 PM ", "22:30", "-5:30:00", "3-4", "",
                              "   ", "not a date", "3/4/2010 10:30 XM", "2010年3月4日"}) {
        DateTime expected;
        const unistring u = U(typed);
        // The reading of the plain string is the yardstick for the styled text, the text built in
        // two pieces and the iterator, failures and blanks included.
        const int result = expected.Set(u, english);
        Quarn::Text text;
        text.Set(u.data(), u.size());
        DateTime fromText;
        EXPECT_EQ(fromText.Set(text, english), result) << typed;
        EXPECT_EQ(Describe(fromText), Describe(expected)) << typed;
        EXPECT_EQ(fromText.mIsEmpty, expected.mIsEmpty) << typed;
        EXPECT_EQ(fromText.mLastParsingResults, result) << typed;
        // Typed in two pieces, the second before the first: the characters lie on both
        // sides of the buffer's gap.
        Quarn::Text pieces;
        // For the empty text half is 0, so both calls get a length of zero. For "3-4" the text is
        // first set to "-4" and then gets "3" in front.
        const size_t half = u.size() / 2;
        pieces.Set(u.data() + half, u.size() - half);
        pieces.Insert(u.data(), 0, half);
        DateTime fromPieces;
        EXPECT_EQ(fromPieces.Set(pieces, english), result) << typed;
        EXPECT_EQ(Describe(fromPieces), Describe(expected)) << typed;
        // Before the first value the iterator stands for the whole text.
        TextIterator it(text, english);
        DateTime fromIterator;
        EXPECT_EQ(fromIterator.Set(it), result) << typed;
        EXPECT_EQ(Describe(fromIterator), Describe(expected)) << typed;
    }
}

TEST(DateTimeParse, IteratorReadsItsCurrentValueOrWord) {
    FixedClock clock(2026);
    Locale english(Locale::kEnglish);
    const unistring u = U("first\n3/4/2010 10:30 PM\n22:15 tail");
    Quarn::Text text;
    text.Set(u.data(), u.size());
    TextIterator it(text, english);
    // Values are separated by line breaks here, so the second step lands on the line with the date
    // and time. Reading it with Set does not use it up: the next GetNextValue goes on to the third
    // line.
    ASSERT_TRUE(it.GetNextValue());
    ASSERT_TRUE(it.GetNextValue());
    DateTime v;
    EXPECT_EQ(v.Set(it), 0);
    EXPECT_EQ(Describe(v), "2010-3-4 22:30:0.0 d1 t3 '/'");
    ASSERT_TRUE(it.GetNextValue());
    // The third line as a whole, "22:15 tail", is not a time. Splitting at blanks gives "22:15",
    // which reads, and then "tail", which gives 3.
    it.mSplitOnWhitespace = true;
    ASSERT_TRUE(it.GetNextWord());
    EXPECT_EQ(v.Set(it), 0);
    EXPECT_EQ(v.mHour, 22);
    EXPECT_EQ(v.mMinute, 15);
    ASSERT_TRUE(it.GetNextWord());
    EXPECT_EQ(v.Set(it), 3);
}

namespace {

// Every field a parse leaves, so that two parses can be compared whole.
std::string AllFields(const DateTime& v, int result) {
    // The separator is printed as a number, so separators beyond ASCII stay distinct. As
    // mLastParsingResults is part of the string, Parse itself has to store its result there for
    // the comparison to hold.
    char buf[192];
    snprintf(buf, sizeof buf, "r%d %d-%d-%d g%d %d:%d:%d.%d e%d o%d m%d d%d t%d s%u l%d", result, v.mYear, v.mMonth,
             v.mDay, v.mGMTOffset, v.mHour, v.mMinute, v.mSec, v.mMicroSec, v.mIsEmpty, v.mOutputGMTOffset,
             v.mOutputMicroSecDigits, v.mDateStyle, v.mTimeStyle, unsigned(v.mSepChar), v.mLastParsingResults);
    return buf;
}

// The general parser alone, from a reset value, as the reference.
std::string ReferenceParse(const unistring& text, const International& intl) {
    // Parse is called without going through Set, so the value has to be fresh for nothing old to
    // enter the comparison.
    DateTime v;
    DateTimeParsers<const unsigned short*> parser(v, DateTime::kNoConversion);
    const unsigned short* it = text.data();
    const int result = parser.Parse(it, text.data() + text.size(), intl);
    return AllFields(v, result);
}

}  // namespace

// The quick reading of the usual stored dates gives what the general parser gives, for texts
// of that shape and texts that just miss it, in both orders it takes and an order it leaves.
TEST(DateTimeParse, QuickDatesReadAsTheGeneralParser) {
    FixedClock clock(2026);
    BaseTestInternational monthFirst;
    DayFirst24TestInternational dayFirst;
    RawTestInternational yearFirst;
    const International* languages[] = {&monthFirst, &dayFirst, &yearFirst};
    // Texts at the borders of the quick shape: "29/2/2024" is a date only when the day comes
    // first, 2/29 exists in 2024 but not in 2023, and the years 0000, 4000 and 4001 lie around the
    // limits. Mixed separators, extra digits and a blank or sign too many must give the general
    // parser's answer, whatever that is.
    const char* fixed[] = {"1/2/2010", "12/31/1999", "2/29/2024", "2/29/2023", "29/2/2024", "0/5/2010",
                           "13/1/2010", "1/0/2010", "1/32/2010", "1/1/0000", "1/1/4000", "12/31/4001",
                           "01/02/0001", "1-2-2010", "1.2.2010", "1,2,2010", "1:2:2010", "1+2+2010",
                           "1/2-2010", "1/2/20100", "1/2/201", "123/1/2010", "1/123/2010", "1//2010",
                           "/1/2/2010", "1/2/2010 ", " 1/2/2010", "1/2/2010/", "1a2a2010", "1 2 2010",
                           "1_2_2010", "9$9$9999", "31.12.1999", "1/2/2010 3:04"};
    std::mt19937 random(2077);
    std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
    // Slash and dash stand twice and so are drawn twice as often, which makes more of the random
    // texts resemble dates.
    const char alphabet[] = "0123456789//--.:+ a,";
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        if (i % 2 == 0) {
            // Near the quick shape: numbers of 0 to 3 digits, a year of 2 to 5, one separator.
            const char seps[] = "/-.:,+$";
            // The - 1 leaves out the terminating zero of the array; the same holds for the
            // alphabet below.
            const char sep = seps[random() % (sizeof seps - 1)];
            // Captures random by reference, so each call moves the one generator on. A count of 0
            // gives an empty part and with it doubled or leading separators.
            auto digits = [&](int count) {
                std::string d;
                for (int k = 0; k < count; ++k) d += char('0' + random() % 10);
                return d;
            };
            text = digits(int(random() % 4)) + sep + digits(int(random() % 4)) + sep + digits(2 + int(random() % 4));
            // One text in eight gets a single character overwritten, for near misses. The text has
            // at least two separators and two year digits, so the remainder is never taken by
            // zero.
            if (random() % 8 == 0) text[random() % text.size()] = alphabet[random() % (sizeof alphabet - 1)];
        } else {
            // Lengths of 6 to 11 characters, around the 8 to 10 of a date with a four-digit year.
            const size_t length = 6 + random() % 6;
            for (size_t k = 0; k < length; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
        }
        texts.push_back(text);
    }
    Locale english(Locale::kEnglish);
    for (const std::string& t : texts) {
        const unistring text = U(t.c_str());
        Quarn::Text styled;
        styled.Set(text.data(), text.size());
        DateTime viaText;
        const int textResult = viaText.Set(styled, english);
        // The styled text goes in through the English locale, so its reference has to use the same
        // locale's conventions, not one of the three test languages.
        EXPECT_EQ(AllFields(viaText, textResult), ReferenceParse(text, *english)) << '"' << t << "\" (seed 2077)";
        // Each text goes through all three orders, since the same digits can be a date in one and
        // an impossible month in another.
        for (const International* intl : languages) {
            DateTime viaString;
            const int result = viaString.Set(text, *intl);
            EXPECT_EQ(AllFields(viaString, result), ReferenceParse(text, *intl))
                << '"' << t << "\" order " << intl->GetDateOrder() << " (seed 2077)";
        }
    }
}
