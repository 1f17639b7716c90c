/*
 * Checks DateTime's calendar arithmetic, carrying, validity, comparison and clock-dependent year
 * completion. One local builder goes through SetDate and the other writes the fields directly, so
 * that out-of-range parts reach the code under test unchanged. Long sweeps take their expected
 * days and weeks from std::chrono, while the tables compare the raw fields as one string. A test
 * whose answer depends on the current year puts a FixedClock in scope before it calls DateTime,
 * and leaving the scope puts the former clock back.
 */
#include "Support/Numbers/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Support/Numbers/FixPt.h"
#include "Support/Numbers/tests/DateTimeTestSupport.h"

using namespace Quarn;
namespace chr = std::chrono;

namespace {

// Takes year, month, day but hands them on as month, day, year, the order SetDate wants. Parts out
// of range, such as month 13 or day 400, must survive this call, because the normalising and
// clipping tests start from them.
DateTime MakeDate(int y, int m, int d) {
    DateTime v;
    v.SetDate(static_cast<short>(m), static_cast<short>(d), static_cast<short>(y), true);
    return v;
}

// Writes the fields directly because SetTime would already carry 70 minutes into an hour, which
// would hide what the normalising code does. The empty flag and the parsing result need setting by
// hand, since a default value starts as empty with result 2. Style 1 is the one SetTime gives a
// fresh value of 25 hours.
DateTime MakeElapsed(long long h, long m, long s, long u) {
    DateTime v;
    v.mIsEmpty = false;
    v.mLastParsingResults = 0;
    v.mHour = static_cast<int32_t>(h);
    v.mMinute = static_cast<int16_t>(m);
    v.mSec = static_cast<int16_t>(s);
    v.mMicroSec = static_cast<int32_t>(u);
    v.mTimeStyle = 1;
    return v;
}

// Day number 1 is 1 January of year 1, so day n is this date plus n - 1, and a difference from it
// needs 1 added to become a day number.
const chr::sys_days kDayOne = chr::sys_days(chr::year(1) / chr::January / 1);

// ISO 8601 week of a day, or more generally the week whose first day is firstDay (1 Sunday
// to 7 Saturday) and whose week 1 holds four days of the year.
int OracleWeek(chr::sys_days d, int firstDay) {
    int weekday = static_cast<int>(chr::weekday(d).c_encoding());  // 0 Sunday
    // Days since the week began, 0 to 6. The 7 added keeps the remainder from going negative: with
    // Monday first (2), a Sunday gives (0 - 1 + 7) % 7 = 6.
    int intoWeek = (weekday - (firstDay - 1) + 7) % 7;
    // The week belongs to the year that holds its fourth day. For Saturday 1 January 2005 with
    // Monday first, intoWeek is 5 and the fourth day is 30 December 2004, which lies 364 days into
    // its year: 364 / 7 + 1 = 53.
    chr::sys_days fourth = d - chr::days(intoWeek) + chr::days(3);
    chr::year y = chr::year_month_day(fourth).year();
    return static_cast<int>((fourth - chr::sys_days(y / chr::January / 1)).count() / 7 + 1);
}

// Prints the stored fields and not the getters' answers, since the getters settle mixed signs
// first. Each field carries its own sign and nothing is padded, so minus 90.5 seconds split into
// fields reads 0:-1:-30.-500000.
std::string Fields(const DateTime& v) {
    char buf[96];
    snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d.%d", v.mYear, v.mMonth, v.mDay, v.mHour, v.mMinute, v.mSec,
             v.mMicroSec);
    return buf;
}

}  // namespace

TEST(DateTime, DefaultValueIsEmpty) {
    DateTime v;
    EXPECT_TRUE(v.mIsEmpty);
    // 0x7FFF stands for an offset that has not been set; reading a clock replaces it.
    EXPECT_EQ(v.mGMTOffset, 0x7FFF);
    EXPECT_EQ(v.mOutputMicroSecDigits, -6);
    EXPECT_EQ(v.mLastParsingResults, 2);
    // An empty value passes as a date and as a time, yet not as a time stamp, so validity alone
    // does not show that a value holds anything.
    EXPECT_TRUE(v.IsValidDate());
    EXPECT_TRUE(v.IsValidTime());
    EXPECT_FALSE(v.IsValidTimeStamp());  // no time style
}

TEST(DateTime, DayNumbersRoundTripOverWholeRangeAgainstChrono) {
    DateTime last = MakeDate(4000, 12, 31);
    long long lastDay = last.GetDaysSinceEpoch();
    ASSERT_EQ(lastDay, (chr::sys_days(chr::year(4000) / 12 / 31) - kDayOne).count() + 1);
    // ASSERT stops at the first wrong day, which keeps one broken conversion from reporting well
    // over a million failures.
    for (long long n = 1; n <= lastDay; ++n) {
        chr::year_month_day ymd(kDayOne + chr::days(n - 1));
        DateTime v;
        v.SetDaysSinceEpoch(n);
        ASSERT_EQ(v.mYear, static_cast<int>(ymd.year())) << n;
        ASSERT_EQ(v.mMonth, static_cast<int>(static_cast<unsigned>(ymd.month()))) << n;
        ASSERT_EQ(v.mDay, static_cast<int>(static_cast<unsigned>(ymd.day()))) << n;
        ASSERT_EQ(v.GetDaysSinceEpoch(), n);
    }
    EXPECT_EQ(MakeDate(1, 12, 31).GetDaysSinceEpoch(), 365);
    // 1999 full years give 1999 * 365 + 484 leap days = 730119. January and February of the leap
    // year 2000 add 60, and 1 March itself is one more: 730180.
    EXPECT_EQ(MakeDate(2000, 3, 1).GetDaysSinceEpoch(), 730180);
}

TEST(DateTime, DayOfWeekAndIsoWeekMatchChronoForEveryDayOfYearsOneTo4000) {
    for (int y = 1; y <= 4000; ++y) {
        DateTime jan1 = MakeDate(y, 1, 1);
        // WeekOfYear counts from 1 January whatever its weekday, unlike WeekOfYearFiscal, which
        // can put the same day into week 53 of the year before.
        ASSERT_EQ(jan1.WeekOfYear(), 1) << y;
        chr::sys_days d = chr::sys_days(chr::year(y) / chr::January / 1);
        chr::sys_days end = chr::sys_days(chr::year(y + 1) / chr::January / 1);
        for (; d < end; d += chr::days(1)) {
            chr::year_month_day ymd(d);
            DateTime v = MakeDate(y, static_cast<int>(static_cast<unsigned>(ymd.month())),
                                  static_cast<int>(static_cast<unsigned>(ymd.day())));
            // DateTime numbers Sunday as 1, chrono as 0, hence the 1 added.
            ASSERT_EQ(v.DayOfWeek(), static_cast<int>(chr::weekday(d).c_encoding()) + 1) << Fields(v);
            ASSERT_EQ(v.WeekOfYearFiscal(2), OracleWeek(d, 2)) << Fields(v);
        }
    }
}

TEST(DateTime, FiscalWeeksForEveryFirstDayAroundYearEnds) {
    for (int y = 1; y < 4000; ++y) {
        chr::sys_days from = chr::sys_days(chr::year(y) / chr::December / 20);
        // Twenty-two days from 20 December reach 10 January, so the last and first weeks of both
        // years are covered for each starting day. The outer loop ends before 4000 because the
        // window would otherwise run into 4001, which is not a valid year.
        for (chr::sys_days d = from; d < from + chr::days(22); d += chr::days(1)) {
            chr::year_month_day ymd(d);
            DateTime v = MakeDate(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                                  static_cast<int>(static_cast<unsigned>(ymd.day())));
            for (int first = 1; first <= 7; ++first)
                ASSERT_EQ(v.WeekOfYearFiscal(static_cast<short>(first)), OracleWeek(d, first))
                    << Fields(v) << " first day " << first;
        }
    }
    EXPECT_EQ(MakeDate(2005, 1, 1).WeekOfYearFiscal(2), 53);
    // 29 December 2008 is a Monday. The fourth day of its week is 1 January 2009, so it already
    // counts as week 1.
    EXPECT_EQ(MakeDate(2008, 12, 29).WeekOfYearFiscal(2), 1);
}

TEST(DateTime, MonthOutsideRangeIsNeverUsedAsTableIndex) {
    for (int month : {0, 13, -1, 32767, -32768}) {
        DateTime v = MakeDate(2010, 1, 1);
        // Written over a good date, so the value looks like a date in every other respect and only
        // the month is wrong.
        v.mMonth = static_cast<int16_t>(month);
        EXPECT_EQ(v.GetDaysSinceEpoch(), 0) << month;
        EXPECT_EQ(v.DayOfYear(), 0) << month;
        EXPECT_FALSE(v.IsValidDate()) << month;
        EXPECT_FALSE(v.IsMonthDayCombinationValid()) << month;
        // The results of these four calls are not compared. They run so that each method which
        // might look up a month meets the bad values too.
        v.DayOfWeek();
        v.WeekOfYear();
        v.WeekOfYearFiscal(2);
        v.AdjustForEndOfRange();
    }
}

TEST(DateTime, SetDaysSinceEpochEdges) {
    DateTime v = MakeDate(2010, 3, 4);
    v.SetDaysSinceEpoch(0);
    EXPECT_EQ(v.mYear, 0);
    EXPECT_EQ(v.mDateStyle, 0);
    v.SetDaysSinceEpoch(1);
    EXPECT_EQ(Fields(v), "1-1-1 0:0:0.0");
    // A day number whose year cannot be held gives an invalid value, not a wrapped year.
    v.SetDaysSinceEpoch(50000000);
    EXPECT_TRUE(v.IsInvalid());
}

TEST(DateTime, SetTimeCarriesTowardZero) {
    struct Case { long long h; long m, s, u; const char* fields; };
    const Case cases[] = {
        {1, 70, 130, 0, "0-0-0 2:12:10.0"},
        {2147483648LL, 5, 5, 5, "0-0-0 0:0:0.0"},
        {0, -70, -5, 0, "0-0-0 -1:-10:-5.0"},
        {2147483647LL, 60, 0, 0, "0-0-0 0:0:0.0"},   // the carry would pass 32 bits
        {0, 0, 0, 5000000000L, "0-0-0 0:0:0.0"},     // microseconds beyond their field
    };
    // Row one: 130 seconds are 2 minutes 10, the 72 minutes are 1 hour 12, giving 2:12:10. With
    // -70 minutes the carry cuts toward zero, so hour, minute and second all stay negative. A part
    // too large for its field clears the whole time to zero, but the value still counts as not
    // empty.
    for (const Case& c : cases) {
        DateTime v;
        v.SetTime(c.h, c.m, c.s, c.u, true);
        EXPECT_EQ(Fields(v), c.fields) << c.h << " " << c.m << " " << c.s;
        EXPECT_FALSE(v.mIsEmpty);
    }
}

// The style depends on what the value held before as well as on the hour: a fresh value gets 4 for
// 10:30 but 1 for 25 hours, and a value with a date gets 3.
TEST(DateTime, SetTimeChoosesStyle) {
    DateTime v;
    v.SetTime(10, 30, 0, 0, true);
    EXPECT_EQ(v.mTimeStyle, 4);
    v.SetTime(25, 0, 0, 0, true);
    EXPECT_EQ(v.mTimeStyle, 4);  // an earlier time of day keeps its style
    DateTime e;
    e.SetTime(25, 0, 0, 0, true);
    EXPECT_EQ(e.mTimeStyle, 1);
    DateTime d = MakeDate(2010, 3, 4);
    d.SetTime(1, 0, 0, 0, true);
    EXPECT_EQ(d.mTimeStyle, 3);
}

TEST(DateTime, NormalizeAsElapsedTimeTable) {
    struct Case { long long h; long m, s, u; const char* fields; };
    const Case cases[] = {
        {1, 0, 0, -1000000, "0-0-0 0:59:59.0"},
        {0, 30, -15, 0, "0-0-0 0:29:45.0"},
        {-1, 30, 0, 0, "0-0-0 0:-30:0.0"},
        {0, 0, 0, 2500000, "0-0-0 0:0:2.500000"},
        {0, 0, -5, 0, "0-0-0 0:0:-5.0"},             // nothing to borrow from
        {1, -120, 5, 0, "0-0-0 0:-59:-55.0"},        // borrowing turns the sign twice
        {0, 5, -30, 0, "0-0-0 0:4:30.0"},
        {25, 0, 0, 0, "0-0-0 25:0:0.0"},             // undated: hours stay
    };
    // The fields must come out with one common sign. For 1 hour, -120 minutes and 5 seconds the
    // total is -60 minutes plus 5 seconds, which is -59 minutes -55 seconds.
    for (const Case& c : cases) {
        DateTime v = MakeElapsed(c.h, c.m, c.s, c.u);
        EXPECT_EQ(v.NormalizeAsElaspedTime(), 0);
        EXPECT_EQ(Fields(v), c.fields) << c.h << " " << c.m << " " << c.s << " " << c.u;
    }
    DateTime bad;
    bad.Invalidate();
    // 14 is the code for a value that cannot be normalised; 0 is success.
    EXPECT_EQ(bad.NormalizeAsElaspedTime(), 14);
}

TEST(DateTime, NormalizeAsDateTable) {
    struct Case { int y, m, d; long long h; int result; const char* fields; };
    const Case cases[] = {
        {2010, 13, 1, 0, 0, "2011-1-1 0:0:0.0"},
        {2010, 3, 0, 0, 0, "2010-2-28 0:0:0.0"},
        {2012, 3, 0, 0, 0, "2012-2-29 0:0:0.0"},
        {2010, 1, 1, 24, 0, "2010-1-2 0:0:0.0"},
        {2010, 0, 1, 0, 0, "2009-12-1 0:0:0.0"},
        {2010, -12, 1, 0, 0, "2008-12-1 0:0:0.0"},
        {2010, 1, 1, -1, 0, "2009-12-31 23:0:0.0"},
        {2010, 1, 400, 0, 0, "2011-2-4 0:0:0.0"},
        {2000, 1, 32767, 0, 0, "2089-9-16 0:0:0.0"},
        {2000, 1, 1, 24 * 366 + 5, 0, "2001-1-1 5:0:0.0"},
        {2000, 1, 1, 2147483647LL, 14, "2000-1-1 2147483647:0:0.0"},  // far beyond 16-bit years: kept
        {4000, 12, 32, 0, 14, "4001-1-1 0:0:0.0"},
        {1, 1, 0, 0, 14, "0-12-31 0:0:0.0"},
    };
    // Months carry before days: month 0 is December of the year before and month -12 the December
    // before that. Day 400 of 2010 is 365 + 35, hence 4 February 2011. Code 14 does not mean the
    // fields are untouched: years 4001 and 0 are still written out, while the hour count too large
    // to carry leaves them as they were.
    for (const Case& c : cases) {
        DateTime v = MakeDate(c.y, c.m, c.d);
        v.mHour = static_cast<int32_t>(c.h);
        // MakeDate leaves the value without a time, so the style of a dated time is set by hand to
        // make the hour count.
        v.mTimeStyle = 3;
        EXPECT_EQ(v.NormalizeAsDate(), c.result) << c.fields;
        EXPECT_EQ(Fields(v), c.fields);
    }
    // Confirms the table's 2089-9-16 independently. Day 32767 lies 32766 days after 1 January.
    chr::sys_days oracle = chr::sys_days(chr::year(2000) / 1 / 1) + chr::days(32766);
    chr::year_month_day ymd(oracle);
    EXPECT_EQ(static_cast<int>(ymd.year()), 2089);
    EXPECT_EQ(static_cast<unsigned>(ymd.day()), 16u);
    DateTime none;
    none.mIsEmpty = false;
    EXPECT_EQ(none.NormalizeAsDate(), 14);
}

TEST(DateTime, SetNormalizedDateAndTime) {
    DateTime v;
    // Month 14 of 2010 is February 2011, and its day 35 is 7 days past the 28, so 7 March.
    EXPECT_EQ(v.SetNormalizedDate(FixPt(2010, 16), FixPt(14, 16), FixPt(35, 16)), 0);
    EXPECT_EQ(Fields(v), "2011-3-7 0:0:0.0");
    DateTime w = MakeDate(2010, 3, 4);
    // A year that does not fit is refused with the value unchanged: the date is still 4 March
    // 2010, and only the parsing result turns to 3.
    EXPECT_EQ(w.SetNormalizedDate(FixPt(40000, 16), FixPt(1, 16), FixPt(1, 16)), 14);
    EXPECT_EQ(w.mLastParsingResults, 3);
    EXPECT_EQ(Fields(w), "2010-3-4 0:0:0.0");
    EXPECT_EQ(w.SetNormalizedDate(FixPt::kNaN, FixPt(1, 16), FixPt(1, 16)), 14);

    DateTime t;
    // 1.5 hours and 90 minutes are 180 minutes; 61.25 seconds add 1 minute and 1.25 seconds.
    EXPECT_EQ(t.SetNormalizedTime(FixPt(1.5, 16), FixPt(90, 16), FixPt(61.25, 16)), 0);
    EXPECT_EQ(Fields(t), "0-0-0 3:1:1.250000");
    EXPECT_EQ(t.SetNormalizedTime(FixPt(0, 16), FixPt(0, 16), FixPt(-90.5, 16)), 0);
    EXPECT_EQ(Fields(t), "0-0-0 0:-1:-30.-500000");
    EXPECT_EQ(t.SetNormalizedTime(FixPt(3000000000LL, 16), FixPt(0, 16), FixPt(0, 16)), 14);
    EXPECT_EQ(t.mLastParsingResults, 3);
}

TEST(DateTime, SecondsConversions) {
    DateTime v = MakeDate(1, 1, 1);
    v.SetTime(0, 0, 1, 0, true);
    // Seconds count from the midnight that starts day 1, so that midnight is 0 although its day
    // number is 1.
    EXPECT_EQ(v.GetSecondsSinceEpoch().AsLongLong(), 1);
    DateTime t;
    t.SetTime(10, 0, 0, 0, true);
    EXPECT_TRUE(t.GetSecondsSinceEpoch().IsNaN());

    DateTime s;
    // 739251 whole days of 86400 seconds, which puts the date on day number 739252.
    FixPt secs(63871286400LL, 16);  // 2025-01-01 00:00:00 counted from day 1
    FixPt part(45296789LL, 16);
    // Shifting a whole number by three places gives exactly 45296.789, where a double would bring
    // its binary error along. 45296 seconds are 12 * 3600 + 34 * 60 + 56.
    part.Div10(3);
    secs += part;
    s.SetSecondsSinceEpoch(secs);
    EXPECT_EQ(Fields(s), "2025-1-1 12:34:56.789000");
    EXPECT_EQ(s.mTimeStyle, 3);
    EXPECT_TRUE(s.GetSecondsSinceEpoch() == secs);
    EXPECT_EQ(MakeDate(2025, 1, 1).GetDaysSinceEpoch(),
              (chr::sys_days(chr::year(2025) / 1 / 1) - kDayOne).count() + 1);

    DateTime neg = MakeDate(2010, 3, 4);
    neg.SetSecondsSinceEpoch(FixPt(-1, 16));
    EXPECT_TRUE(neg.IsInvalid());
    DateTime nan = MakeDate(2010, 3, 4);
    nan.SetSecondsSinceEpoch(FixPt::kNaN);
    EXPECT_TRUE(nan.IsInvalid());
    DateTime huge;
    huge.SetSecondsSinceEpoch(FixPt(1e30, 16));
    EXPECT_TRUE(huge.IsInvalid());

    DateTime m;
    m.SetSecsSinceMidnight(FixPt(-5400.5, 16));
    EXPECT_EQ(Fields(m), "0-0-0 -1:-30:0.-500000");
    EXPECT_TRUE(m.GetSecsSinceMidnight() == FixPt(-5400.5, 16));
    m.SetSecsSinceMidnight(FixPt::kNaN);
    EXPECT_EQ(m.mLastParsingResults, 3);
    // The hour left by the call before is still there: not-a-number sets the result code and
    // leaves the time alone.
    EXPECT_EQ(m.mHour, -1);
    DateTime big;
    // 1e13 seconds are about 2.8 thousand million hours, more than the 32-bit hour field can hold.
    big.SetSecsSinceMidnight(FixPt(1e13, 16));
    EXPECT_EQ(big.mLastParsingResults, 3);

    DateTime g = MakeElapsed(1, -30, 0, 0);
    EXPECT_TRUE(g.GetSeconds() == FixPt(0, 16));
    EXPECT_EQ(g.GetMinute(), 30);
}

TEST(DateTime, YearCompletionFollowsTheClock) {
    {
        FixedClock clock(2026);
        struct Case { int in, out; };
        // The cut does not lie at one fixed distance from the clock: 30 years ahead still counts
        // in 2026 (56 is 2056), but in 1985 and 2075 only 29 do. Each clock year therefore needs
        // its own pair at the boundary.
        for (Case c : {Case{56, 2056}, Case{57, 1957}, Case{0, 2000}, Case{99, 1999}}) {
            int y = c.in;
            DateTime::AdjustTwoDigitYear(y);
            EXPECT_EQ(y, c.out) << c.in;
        }
        EXPECT_EQ(DateTime::CurrentYear(), 2026);
    }
    {
        FixedClock clock(1985);
        for (auto [in, out] : {std::pair{14, 2014}, std::pair{15, 1915}}) {
            int y = in;
            DateTime::AdjustTwoDigitYear(y);
            EXPECT_EQ(y, out) << in;
        }
    }
    {
        FixedClock clock(2075);
        int y = 4;
        DateTime::AdjustTwoDigitYear(y);
        EXPECT_EQ(y, 2104);
        y = 5;
        DateTime::AdjustTwoDigitYear(y);
        EXPECT_EQ(y, 2005);
    }
}

TEST(DateTime, EmperorYears) {
    // An unmarked year is the present era's up to its current year (8 in 2026), then the
    // earlier eras'.
    struct Case { int clockYear; int year; unsigned short era; int digits; int out; };
    const Case cases[] = {
        {2026, 5, 'h', 1, 1993}, {2026, 1, 'r', 1, 2019}, {2026, 8, 'r', 1, 2026}, {2026, 30, 0, 2, 1955},
        {2026, 20, 0, 2, 2008},  {2026, 70, 0, 2, 1970},  {2026, 123, 0, 3, 123},  {2026, 45, 's', 2, 1970},
        {2026, 10, 't', 2, 1921}, {2026, 40, 'm', 2, 1907}, {2026, 1, 0, 1, 2019},  {2026, 7, 0, 1, 2025},
        {2026, 8, 0, 1, 2026},   {2026, 9, 0, 1, 1997},   {2026, 0, 0, 1, 1988},   {2040, 20, 0, 2, 2038},
        {2040, 23, 0, 2, 2011},  {2018, 1, 0, 1, 1989},
    };
    // A marked year adds to its era's base: h 5 is 1988 + 5, s 45 is 1925 + 45. Unmarked, 9 in
    // 2026 is past the present era's 8 and falls to 1997. No era reaches 70, so that becomes 1970,
    // and a year typed with three digits stays as it is.
    for (const Case& c : cases) {
        FixedClock clock(c.clockYear);
        int y = c.year;
        DateTime::AdjustEmperorYear(y, c.era, c.digits);
        EXPECT_EQ(y, c.out) << c.year << " " << char(c.era) << " in " << c.clockYear;
    }
}

TEST(DateTime, NowReadsTheInjectedClock) {
    FixedClock clock(2026);
    DateTime v;
    v.NowMicroSec();
    EXPECT_EQ(Fields(v), "2026-7-15 13:45:30.123456");
    // The clock reports its offset in seconds, 3600, and DateTime keeps minutes.
    EXPECT_EQ(v.mGMTOffset, 60);
    EXPECT_EQ(v.mTimeStyle, 3);
    EXPECT_FALSE(v.mIsEmpty);
    v.Now();
    EXPECT_EQ(v.mMicroSec, 0);
}

TEST(DateTime, SystemClockGivesAPlausibleLocalTime) {
    DateTime v;
    v.NowMicroSec();
    EXPECT_TRUE(v.IsValidTimeStamp());
    EXPECT_GE(v.mYear, 2020);
    EXPECT_NE(v.mGMTOffset, 0x7FFF);
}

TEST(DateTime, Validity) {
    DateTime d = MakeDate(2010, 3, 4);
    EXPECT_TRUE(d.IsValidDate());
    EXPECT_FALSE(d.IsValidTimeStamp());
    d.mHour = 24;
    // Without a time style a stray hour of 24 still spoils the date, whereas microseconds out of
    // range, below, do not.
    EXPECT_FALSE(d.IsValidDate());
    d.mHour = 25;
    EXPECT_FALSE(d.IsValidDate());
    d.mHour = 0;
    d.mMicroSec = 5000000;
    EXPECT_TRUE(d.IsValidDate());
    EXPECT_FALSE(MakeDate(2100, 2, 29).IsValidDate());
    EXPECT_TRUE(MakeDate(2000, 2, 29).IsValidDate());
    EXPECT_FALSE(MakeDate(4001, 1, 1).IsValidDate());
    // This check does not look at the year: it lets 29 February through in 2100, where IsValidDate
    // refuses it.
    EXPECT_TRUE(MakeDate(2100, 2, 29).IsMonthDayCombinationValid());
    EXPECT_FALSE(MakeDate(2100, 4, 31).IsMonthDayCombinationValid());
    DateTime bad;
    bad.Invalidate();
    EXPECT_FALSE(bad.IsValidDate());
    EXPECT_FALSE(bad.IsValidTime());
}

TEST(DateTime, ComparisonRules) {
    DateTime a, b;
    a.Invalidate();
    b.Invalidate();
    EXPECT_TRUE(a == b);
    DateTime empty;
    EXPECT_FALSE(empty == a);
    EXPECT_TRUE(empty == DateTime());
    EXPECT_TRUE(empty < MakeDate(1, 1, 1));
    EXPECT_FALSE(MakeDate(1, 1, 1) < empty);
    EXPECT_FALSE(empty < empty);

    DateTime tod;
    tod.SetTime(10, 30, 0, 0, true);
    // Equality is not transitive across styles. The time of day equals both the elapsed value and
    // the one of style 2, yet those two differ from each other, so == cannot serve to group mixed
    // values.
    DateTime el = MakeElapsed(10, 30, 0, 0);
    EXPECT_EQ(tod.mTimeStyle, 4);
    EXPECT_TRUE(tod == el);
    el.mTimeStyle = 2;
    EXPECT_TRUE(tod == el);
    DateTime el2 = MakeElapsed(10, 30, 0, 0);
    DateTime st2 = el2;
    st2.mTimeStyle = 2;
    EXPECT_FALSE(el2 == st2);

    // A value without a time against a time of day: the same answer from either side.
    DateTime noTime;
    noTime.SetTime(0, 0, 0, 0, true);
    noTime.mTimeStyle = 0;
    EXPECT_TRUE(noTime == tod);
    EXPECT_TRUE(tod == noTime);

    DateTime x = MakeDate(2010, 3, 4), y = MakeDate(2010, 3, 5);
    EXPECT_TRUE(x < y);
    // An hour of 30 would carry past 5 March if it counted. Without a time style it is left out,
    // and so is the GMT offset below.
    x.mHour = 30;
    EXPECT_TRUE(x < y);
    y.mGMTOffset = 60;
    EXPECT_TRUE(MakeDate(2010, 3, 5) == y);
}

TEST(DateTime, AdjustForEndOfRange) {
    DateTime d = MakeDate(2012, 14, 31);
    d.AdjustForEndOfRange();
    EXPECT_EQ(Fields(d), "2012-12-31 0:0:0.0");
    DateTime f = MakeDate(2012, 2, 31);
    f.AdjustForEndOfRange();
    EXPECT_EQ(f.mDay, 29);
    DateTime ts = MakeDate(2011, 2, 30);
    ts.SetTime(0, 0, 0, 0, true);
    // Set after SetTime, which would have carried 99 minutes into the hour. A dated time is
    // clipped to 23:59, while the elapsed time further down keeps its 99 hours.
    ts.mHour = 99;
    ts.mMinute = 99;
    ts.AdjustForEndOfRange();
    EXPECT_EQ(Fields(ts), "2011-2-28 23:59:0.0");
    DateTime t = MakeElapsed(99, 99, 0, 0);
    t.AdjustForEndOfRange();
    EXPECT_EQ(t.mHour, 99);
}

TEST(DateTime, GettersNormaliseMixedSigns) {
    DateTime v = MakeElapsed(-1, 30, 0, 0);
    // -1 hour and 30 minutes are -30 minutes in all, so the hour reads 0 and the minute carries
    // the sign.
    EXPECT_EQ(v.GetHour(), 0);
    EXPECT_EQ(v.GetMinute(), -30);
    EXPECT_TRUE(v.IsNegative());
    EXPECT_EQ(v.GetComponentValue(DateTime::kMinute), -30);
    // A component number outside the known ones gives 0.
    EXPECT_EQ(v.GetComponentValue(DateTime::DateComponent(5)), 0);
    EXPECT_FALSE(MakeElapsed(1, -30, 0, 0).IsNegative());
    EXPECT_TRUE(MakeElapsed(0, 0, -1, 0).IsNegative());
    DateTime ms = MakeElapsed(0, 0, 0, 123456);
    ms.SetMSecOnly();
    EXPECT_EQ(ms.mMicroSec, 123000);
}
