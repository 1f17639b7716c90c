// The date and time functions: the date parts of every day of the calendar against
// std::chrono, the fiscal week against a model of its rule, times and timestamps as tables,
// day and month names in two languages.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

namespace chr = std::chrono;

// The locale is built on the first call and lives until the program ends, so its reference can
// serve as a default argument and its address can sit in the rows of a test.
const Locale& English() {
    static const Locale locale(Locale::kEnglish);
    return locale;
}

// Takes year, month, day, but SetDate wants month, day, year, so the arguments change places
// below. The locale goes with the value because DayName and MonthName choose their language by it.
DBData DateValue(int year, int month, int day, const Locale& locale = English()) {
    DBData value(nullptr, nullptr, kDBDate);
    value.SetLocale(locale);
    DateTime date;
    date.SetDate(static_cast<short>(month), static_cast<short>(day), static_cast<short>(year), true);
    date.mDateStyle = 1;
    value.SetDateTime(date, kDBDate, kDBDate);
    return value;
}

// Three kinds of input: "?" gives a number value holding NaN, an empty string sets no number and
// so leaves the value empty, and other text is parsed by the English rules. The tables below rely
// on all three.
DBData NumberValue(const std::string& text) {
    DBData value(nullptr, nullptr, kDBNumber);
    value.SetLocale(English());
    if (text == "?") {
        value.SetAsNumber(FixPt::kNaN, kDBNumber);
    } else if (!text.empty()) {
        FixPt number(16);
        number.Set(text.data(), text.size(), English());
        value.SetAsNumber(number, kDBNumber);
    }
    return value;
}

// Narrows each text unit to a char, which is enough for the digits, sign and decimal point of an
// English number but not for general text.
std::string NumberText(const DBDataArg& node) {
    unistring text;
    node.Value().GetAsNumber().GetText(text, English());
    return std::string(text.begin(), text.end());
}

// Runs one function on a node of its own, since the function replaces the node's value with its
// result. The error is checked with EXPECT because gtest's ASSERT macros can't be used in a
// function that returns a value.
long long Answer(DBError (DBDataArg::*function)(), const DBData& value) {
    DBConstantArg node(value);
    EXPECT_EQ((node.*function)(), 0);
    return node.Value().GetAsNumber().AsLongLong();
}

// The fiscal week by its definition: weeks begin on the first day (1 Sunday .. 7 Saturday),
// and week 1 of a year is the week that holds its 4 January.
int FiscalWeek(chr::sys_days day, int firstDay) {
    const auto weekStart = [firstDay](chr::sys_days d) {
        const int weekday = static_cast<int>(chr::weekday(d).c_encoding()) + 1;  // 1 Sunday
        // Adding 7 keeps the left side of the remainder from going negative. With first day 2, a
        // Sunday gives (1 - 2 + 7) % 7 = 6, so its week began six days earlier, on Monday.
        return d - chr::days((weekday - firstDay + 7) % 7);
    };
    const chr::sys_days start = weekStart(day);
    // The week belongs to the year of its fourth day.
    const chr::year_month_day fourth(start + chr::days(3));
    // For 1 January 2023 and first day 2, the week starts on 26 December 2022 and its fourth day
    // is 29 December, so the year is 2022. The week of 4 January 2022 starts on 3 January; the
    // starts are 357 days apart, and 357 / 7 + 1 = 52.
    const chr::sys_days first = weekStart(chr::sys_days(fourth.year() / chr::January / 4));
    return static_cast<int>((start - first).count() / 7) + 1;
}

TEST(DBCalcDateFunctions, DatePartsOfEveryDayMatchChrono) {
    const chr::sys_days begin = chr::sys_days(chr::year(1) / chr::January / 1);
    const chr::sys_days end = chr::sys_days(chr::year(4000) / chr::December / 31);
    int checked = 0;
    for (chr::sys_days day = begin; day <= end; day += chr::days(1)) {
        const chr::year_month_day ymd(day);
        const int year = int(ymd.year()), month = int(unsigned(ymd.month())), dayOfMonth = int(unsigned(ymd.day()));
        DateTime date;
        date.SetDate(short(month), short(dayOfMonth), short(year), true);
        const int weekday = int(chr::weekday(day).c_encoding()) + 1;
        const int dayOfYear = int((day - chr::sys_days(ymd.year() / chr::January / 1)).count()) + 1;
        const int januaryFirst = int(chr::weekday(chr::sys_days(ymd.year() / chr::January / 1)).c_encoding()) + 1;
        // ASSERT ends the test at the first wrong day; EXPECT could report over a million failures
        // for a single mistake.
        ASSERT_EQ(date.DayOfWeek(), weekday) << year << "-" << month << "-" << dayOfMonth;
        ASSERT_EQ(date.DayOfYear(), dayOfYear) << year << "-" << month << "-" << dayOfMonth;
        // Here weeks begin on Sunday and week 1 holds 1 January, however short it is. The year
        // 2000 began on a Saturday (7), so 2 January is (6 + 1) / 7 + 1 = 2 and 31 December, day
        // 366, reaches week 54.
        ASSERT_EQ(date.WeekOfYear(), (januaryFirst - 1 + dayOfYear - 1) / 7 + 1) << year << "-" << month;
        // Every first day near the turn of each year, where weeks move between years; a
        // stride of the days between.
        if (dayOfYear <= 10 || dayOfYear >= 355 || dayOfYear % 13 == 0) {
            for (short first = 1; first <= 7; ++first) {
                ASSERT_EQ(date.WeekOfYearFiscal(first), FiscalWeek(day, first))
                    << year << "-" << month << "-" << dayOfMonth << " first day " << first;
            }
        }
        // The value node's functions over a stride of the days.
        if (++checked % 61 == 0) {
            const DBData value = DateValue(year, month, dayOfMonth);
            ASSERT_EQ(Answer(&DBDataArg::Year, value), year);
            ASSERT_EQ(Answer(&DBDataArg::Month, value), month);
            ASSERT_EQ(Answer(&DBDataArg::Day, value), dayOfMonth);
            ASSERT_EQ(Answer(&DBDataArg::DayOfWeek, value), weekday);
            ASSERT_EQ(Answer(&DBDataArg::DayOfYear, value), dayOfYear);
            ASSERT_EQ(Answer(&DBDataArg::WeekOfYear, value), date.WeekOfYear());
        }
    }
    // 4000 years of 365 days plus 970 leap days (1000 - 40 + 10). A loop with wrong bounds would
    // fail here even if each day it visited was right.
    EXPECT_EQ(checked, 1460970);
}

TEST(DBCalcDateFunctions, WeekOfYearFiscalTakesItsFirstDayAsTheRuleSays) {
    struct Row {
        int year, month, day;
        const char* firstDay;
        short taken;  // the first day it stands for
        int week;     // -1: as the model says
    };
    // A first day outside 1 to 7 goes to the nearer end, a fraction is dropped and an empty one
    // counts as 1. The large numbers stand for their low 16 bits: 65538 is 65536 + 2 and the
    // longest is 2^64 + 2, so both mean 2. Limiting them to 7 before that cut would give another
    // week.
    const Row rows[] = {
        {2023, 1, 1, "2", 2, 52}, {2021, 1, 1, "2", 2, 53},      {2023, 1, 2, "2", 2, 1},
        {2023, 1, 1, "0", 1, -1}, {2023, 1, 1, "-5", 1, -1},     {2023, 1, 1, "9", 7, -1},
        {2023, 1, 1, "2.9", 2, 52}, {2021, 1, 1, "65538", 2, 53}, {2021, 1, 1, "", 1, -1},
        {2021, 1, 1, "18446744073709551618", 2, 53},
        {2020, 12, 31, "5", 5, -1}, {2026, 12, 31, "7", 7, -1},
    };
    for (const Row& row : rows) {
        DBConstantArg node(DateValue(row.year, row.month, row.day));
        DBConstantArg first(NumberValue(row.firstDay));
        ASSERT_EQ(node.WeekOfYearFiscal(first), 0);
        const chr::sys_days day = chr::sys_days(chr::year(row.year) / row.month / row.day);
        const long long week = node.Value().GetAsNumber().AsLongLong();
        EXPECT_EQ(week, FiscalWeek(day, row.taken)) << row.year << " " << row.firstDay;
        // Weeks written out by hand guard against the model and the engine sharing the same
        // mistake; rows with -1 rely on the model alone.
        if (row.week > 0) {
            EXPECT_EQ(week, row.week) << row.year << " " << row.firstDay;
        }
        DateTime date;
        date.SetDate(short(row.month), short(row.day), short(row.year), true);
        // DateTime gets the first day already converted, so a difference here points to how the
        // node reads its argument, not to the week calculation.
        EXPECT_EQ(week, date.WeekOfYearFiscal(row.taken)) << row.year << " " << row.firstDay;
    }
    // The year before begins the ISO weeks of first day 2.
    EXPECT_EQ(FiscalWeek(chr::sys_days(chr::year(2023) / 1 / 1), 2), 52);
}

TEST(DBCalcDateFunctions, DatePartsOfEmptyAndTimeValuesAreEmpty) {
    DBData time(nullptr, nullptr, kDBTime);
    DateTime t;
    t.SetTime(10, 0, 0, 0, true);
    t.mTimeStyle = 1;
    time.SetDateTime(t, kDBTime, kDBTime);
    for (auto function : {&DBDataArg::Year, &DBDataArg::Month, &DBDataArg::Day, &DBDataArg::DayOfWeek,
                          &DBDataArg::DayOfYear, &DBDataArg::WeekOfYear, &DBDataArg::DayName, &DBDataArg::MonthName}) {
        // Two ways to have no date: a number value that was never set, and a time that is set but
        // has no day.
        for (const DBData& value : {NumberValue(""), time}) {
            DBConstantArg node(value);
            EXPECT_EQ((node.*function)(), 0);
            EXPECT_TRUE(node.Value().IsEmpty());
            // The empty result is typed as text even for parts that are otherwise numbers, such as
            // Year.
            EXPECT_EQ(node.Value().GetDataType(), kDBText);
        }
    }
    // A number that is no date gives 500 and "?".
    DBConstantArg bad(NumberValue("-5"));
    EXPECT_EQ(bad.Year(), 500);
    EXPECT_TRUE(bad.Value().GetAsNumber().IsNaN());
}

TEST(DBCalcDateFunctions, NamesFollowTheValuesLanguage) {
    // Must outlive the rows, which keep only its address.
    const Locale japanese(Locale::kJapanese);
    struct Row {
        const Locale* locale;
        int year, month, day;
        std::u16string dayName, monthName;
    };
    const Row rows[] = {
        {&English(), 2000, 1, 1, u"Saturday", u"January"},
        {&English(), 2023, 12, 31, u"Sunday", u"December"},
        {&japanese, 2000, 1, 1, u"土曜日", u"1月"},
        {&japanese, 2023, 10, 4, u"水曜日", u"10月"},
    };
    for (const Row& row : rows) {
        // Two nodes from the same date, because DayName replaces the date with text and leaves
        // nothing for MonthName to read.
        DBConstantArg day(DateValue(row.year, row.month, row.day, *row.locale));
        DBConstantArg month(DateValue(row.year, row.month, row.day, *row.locale));
        ASSERT_EQ(day.DayName(), 0);
        ASSERT_EQ(month.MonthName(), 0);
        EXPECT_EQ(day.GetOpcode(), DBDataArg::kTextOp);
        unistring units;
        day.Value().GetAsText().GetTextBuffer().Get(units, 0, day.Value().GetAsText().GetLength());
        EXPECT_EQ(std::u16string(units.begin(), units.end()), row.dayName);
        // Emptied so that nothing of the day name can end up in the month name.
        units.clear();
        month.Value().GetAsText().GetTextBuffer().Get(units, 0, month.Value().GetAsText().GetLength());
        EXPECT_EQ(std::u16string(units.begin(), units.end()), row.monthName);
    }
}

TEST(DBCalcDateFunctions, TimesAndTheirPartsAsTheRulesSay) {
    struct Row {
        const char *hours, *minutes, *seconds;
        int error;
        long long hour, minute;
        // Kept as text because seconds may have a fraction, which AsLongLong can't show. It is
        // null in the error rows, which leave the loop before it is read.
        const char* secondsText;
    };
    // Minutes over 59 carry into hours and a fraction of an hour becomes minutes, so 90 minutes
    // and 1.5 hours both read 1:30. Hours don't wrap at 24, a negative time has negative parts,
    // and empty arguments count as zero. The largest hour is 2147483647; one more, or a NaN, gives
    // 501.
    const Row rows[] = {
        {"25", "0", "0", 0, 25, 0, "0"},
        {"0", "90", "0", 0, 1, 30, "0"},
        {"0", "0", "1.5", 0, 0, 0, "1.5"},
        {"1.5", "0", "0", 0, 1, 30, "0"},
        {"", "", "59.25", 0, 0, 0, "59.25"},
        {"-1", "-30", "0", 0, -1, -30, "0"},
        {"2147483647", "0", "0", 0, 2147483647, 0, "0"},
        {"2147483648", "0", "0", 501, 0, 0, nullptr},
        {"?", "0", "0", 501, 0, 0, nullptr},
        {"0", "0", "?", 501, 0, 0, nullptr},
    };
    for (const Row& row : rows) {
        DBConstantArg node(NumberValue(row.hours));
        DBConstantArg minutes(NumberValue(row.minutes)), seconds(NumberValue(row.seconds));
        ASSERT_EQ(int(node.Time(minutes, seconds)), row.error) << row.hours;
        if (row.error != 0) {
            EXPECT_TRUE(node.Value().GetAsNumber().IsNaN()) << row.hours;
            continue;
        }
        EXPECT_EQ(node.GetOpcode(), DBDataArg::kDateTimeOp);
        EXPECT_EQ(node.Value().GetDataType(), kDBTime);
        // Each part is taken from its own copy of the time, since Hour, Minute and Seconds
        // overwrite the node they run on.
        DBConstantArg hour(node.Value()), minute(node.Value()), second(node.Value());
        ASSERT_EQ(hour.Hour(), 0);
        ASSERT_EQ(minute.Minute(), 0);
        ASSERT_EQ(second.Seconds(), 0);
        EXPECT_EQ(hour.Value().GetAsNumber().AsLongLong(), row.hour) << row.hours;
        EXPECT_EQ(minute.Value().GetAsNumber().AsLongLong(), row.minute) << row.hours;
        EXPECT_EQ(NumberText(second), row.secondsText) << row.hours;
    }
    // The time parts of an empty value leave it empty; those of a number read it as seconds.
    DBConstantArg empty(NumberValue(""));
    EXPECT_EQ(empty.Hour(), 0);
    EXPECT_TRUE(empty.Value().IsEmpty());
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds.
    DBConstantArg seconds(NumberValue("3725"));
    EXPECT_EQ(seconds.Minute(), 0);
    EXPECT_EQ(NumberText(seconds), "2");
}

TEST(DBCalcDateFunctions, TimestampJoinsADateAndATime) {
    // Both empty: unchanged.
    DBConstantArg bothEmpty(NumberValue(""));
    DBConstantArg emptyTime(NumberValue(""));
    EXPECT_EQ(bothEmpty.Timestamp(emptyTime), 0);
    EXPECT_TRUE(bothEmpty.Value().IsEmpty());
    // An invalid date stays invalid; an invalid time leaves the date.
    DBConstantArg invalid(NumberValue("?"));
    DBConstantArg time(NumberValue("3600"));
    // Timestamp returns 0 even for an invalid operand; only the value left in the node shows what
    // happened.
    EXPECT_EQ(invalid.Timestamp(time), 0);
    EXPECT_TRUE(invalid.Value().GetAsNumber().IsNaN());
    DBConstantArg date(DateValue(2024, 2, 29));
    DBConstantArg badTime(NumberValue("?"));
    EXPECT_EQ(date.Timestamp(badTime), 0);
    // The type shows that no join took place: the value is still a date, not a timestamp.
    EXPECT_EQ(date.Value().GetDataType(), kDBDate);
    // A date with 25 hours: joined as they are, they read back as the moment they make.
    DBConstantArg stamp(DateValue(2024, 2, 29));
    DBData hours(nullptr, nullptr, kDBTime);
    DateTime t;
    // The 25 hours carry one day past 29 February 2024, so the moment is 1 March at 1:30. This
    // crosses both the leap day and the end of the month.
    t.SetTime(25, 30, 0, 0, true);
    t.mTimeStyle = 1;
    hours.SetDateTime(t, kDBTime, kDBTime);
    DBConstantArg late(hours);
    EXPECT_EQ(stamp.Timestamp(late), 0);
    EXPECT_EQ(stamp.GetOpcode(), DBDataArg::kDateTimeOp);
    EXPECT_EQ(stamp.Value().GetDataType(), kDBTimeStamp);
    const DateTime& joined = stamp.Value().GetAsTimeStamp();
    EXPECT_EQ(joined.mMonth, 3);
    EXPECT_EQ(joined.mDay, 1);
    EXPECT_EQ(joined.mHour, 1);
    EXPECT_EQ(joined.mMinute, 30);
    // A date with an empty time keeps its date at midnight.
    DBConstantArg midnight(DateValue(2024, 3, 1));
    DBConstantArg none(NumberValue(""));
    EXPECT_EQ(midnight.Timestamp(none), 0);
    EXPECT_EQ(midnight.Value().GetAsTimeStamp().mDay, 1);
    EXPECT_FALSE(midnight.Value().IsEmpty());
}

}  // namespace
}  // namespace Quarn
