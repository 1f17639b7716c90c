// Date and time patterns against brute force over std::chrono: every day of 1900-2100 and
// every second of a day tested directly, and walked the way a date index is walked
// (skipping ahead after each miss) without losing a match; the day-of-week tables; the
// stored form; the finders a criterion makes; and an index walk over a table answering
// what the record scan answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/Find/tests/FindOracle.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using namespace std::chrono;

// The numbers are the ones GetAnyFlag and GetRangeFlag take and the ones IsMatch reports in
// failed, so they can't be renumbered here alone. The gap at 5 is the half of the day:
// SkippingEdges expects failed to be 5 when 9:00 misses an hour by its half.
constexpr int kYear = 1, kMonth = 2, kDay = 3, kHour = 4, kMinute = 6, kSecond = 7;

// For kind 0 both bounds are ignored, and for kind 1 hi is ignored even when it differs from lo.
// Apply and Within both follow this reading, and must go on agreeing for the brute force to
// describe the same pattern as the regex.
struct Choice {
    int kind;  // 0 any, 1 fixed, 2 range
    int lo, hi;
};

// SetDate takes month, day, year, while this takes year first. A part may be 0, as in Date(2020,
// 3, 0), where the pattern leaves the day open.
DateTime Date(int y, int m, int d) {
    DateTime t;
    t.SetDate(short(m), short(d), short(y), true);
    return t;
}
// The date is zeroed first so that times made here differ in nothing but their time of day.
DateTime Time(int h, int m, int s) {
    DateTime t;
    t.SetDate(0, 0, 0, true);
    t.SetTime(h, m, s, 0, true);
    return t;
}

// Puts one component's choice into the pattern. The any flag is cleared and set again as needed,
// but a range flag is never cleared, so a component should be applied once to a fresh pattern. It
// has to run before ConvertToRanges, which works from these flags and bounds.
void Apply(DBTimePattern& p, int component, const Choice& c, DateTime& lo, DateTime& hi) {
    p.mFlags &= ~DBTimePattern::GetAnyFlag(component);
    if (c.kind == 0) p.mFlags |= DBTimePattern::GetAnyFlag(component);
    if (c.kind == 2) p.mFlags |= DBTimePattern::GetRangeFlag(component);
    auto set = [&](DateTime& t, int v) {
        if (component == kYear) t.mYear = int16_t(v);
        if (component == kMonth) t.mMonth = int16_t(v);
        if (component == kDay) t.mDay = int16_t(v);
        if (component == kHour) t.mHour = v;
        if (component == kMinute) t.mMinute = int16_t(v);
        if (component == kSecond) t.mSec = int16_t(v);
    };
    // A fixed value goes into both bounds: {1, 15, 15} on the day makes both days 15. For kind 0
    // the bounds are left as they were and the any flag alone speaks.
    if (c.kind != 0) {
        set(lo, c.lo);
        set(hi, c.kind == 1 ? c.lo : c.hi);
    }
}

// With lo 5 and hi 9, kind 1 accepts 5 alone, kind 2 accepts 5 to 9, and kind 0 accepts any value.
bool Within(const Choice& c, int v) { return c.kind == 0 || (v >= c.lo && v <= (c.kind == 1 ? c.lo : c.hi)); }

// The index walk over sorted values: a miss skips ahead to the first value at or after
// the one SkipAhead names, never back.
template <class Value, class ToDateTime, class Less>
std::vector<size_t> Walk(const std::vector<Value>& values, const DBTimeRegex& regex, DBDataType type,
                         ToDateTime toDateTime, Less less, const DateTime& start, uint64_t& visits) {
    std::vector<size_t> matched;
    // The walk begins at the pattern's low bound, so values below it are never looked at. This
    // needs values sorted in the order less gives, and callers pass mMin after ConvertToRanges has
    // run.
    size_t i = size_t(std::lower_bound(values.begin(), values.end(), start,
                                       [&](const Value& v, const DateTime& t) { return less(toDateTime(v), t); }) -
                      values.begin());
    visits = 0;
    while (i < values.size()) {
        ++visits;
        DateTime value = toDateTime(values[i]);
        int failed = 0;
        // Zero is a match. Any other verdict goes on to SkipAhead together with failed, since the
        // two describe one miss and the skip is worked out from both.
        const int verdict = regex.IsMatch(value, type, failed);
        if (verdict == 0) {
            matched.push_back(i++);
            continue;
        }
        // SkipAhead rewrites value in place to the next candidate. False means nothing later can
        // match, which ends the walk; a false returned too early would show up as matches missing
        // from the end of the result.
        if (!regex.SkipAhead(value, type, verdict, failed)) break;
        const size_t next = size_t(std::lower_bound(values.begin(), values.end(), value,
                                                    [&](const Value& v, const DateTime& t) {
                                                        return less(toDateTime(v), t);
                                                    }) -
                                   values.begin());
        // The walk always moves on by at least one entry. If the skip lands at or before the
        // current entry, lower_bound gives next <= i, and without the i + 1 the loop would visit
        // the same value forever.
        i = next > i ? next : i + 1;
    }
    return matched;
}

// Compares year, then month, then day, and leaves the time out, so it suits lists of plain dates.
bool DateLess(const DateTime& a, const DateTime& b) {
    return std::tie(a.mYear, a.mMonth, a.mDay) < std::tie(b.mYear, b.mMonth, b.mDay);
}
// The counterpart for times: the date is left out, which is right for values from Time, whose
// dates are all zero.
bool TimeLess(const DateTime& a, const DateTime& b) {
    return std::tie(a.mHour, a.mMinute, a.mSec) < std::tie(b.mHour, b.mMinute, b.mSec);
}

// Each round draws a random pattern and tests it twice: first IsMatch against plain comparisons on
// every day, then the walk against the days so found. Since the direct test comes first, a failure
// in the walk alone points at SkipAhead or at the starting bound.
TEST(DBTimeRegex, DatePatternsMatchAndWalkEveryDayLikeBruteForce) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    // The trace is attached to every failure in this scope, so a failed run prints the seed needed
    // to repeat it.
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    std::vector<year_month_day> calendar;
    // Both ends are included, giving 201 years with 49 leap days, or 73414 entries. 1900 and 2100
    // have no 29 February and 2000 has one, so both century rules are covered.
    for (sys_days d = sys_days(year(1900) / 1 / 1); d <= sys_days(year(2100) / 12 / 31); d += std::chrono::days(1))
        calendar.emplace_back(d);
    auto toDate = [](const year_month_day& d) {
        return Date(int(d.year()), int(unsigned(d.month())), int(unsigned(d.day())));
    };
    for (int round = 0; round < 40; ++round) {
        auto pick = [&](int lo, int hi) {
            const int kind = int(random() % 3);
            // Both values are drawn even when the kind needs one or none, so every pick uses three
            // random numbers. The swap below keeps lo <= hi, which a range needs.
            int a = lo + int(random() % unsigned(hi - lo + 1)), b = lo + int(random() % unsigned(hi - lo + 1));
            if (a > b) std::swap(a, b);
            return Choice{kind, a, b};
        };
        // Years reach ten beyond the calendar at each end, so some patterns lie partly or wholly
        // outside it: a fixed 1895 has to give an empty result. Day 31 likewise meets months that
        // don't have it.
        const Choice y = pick(1890, 2110), m = pick(1, 12), d = pick(1, 31);
        DBTimeRegex regex;
        regex.mOpcode = DBTimeRegex::kEqual;
        Apply(regex.mPattern, kYear, y, regex.mPattern.mMin, regex.mPattern.mMax);
        Apply(regex.mPattern, kMonth, m, regex.mPattern.mMin, regex.mPattern.mMax);
        Apply(regex.mPattern, kDay, d, regex.mPattern.mMin, regex.mPattern.mMax);
        // Must follow the Apply calls and come before IsMatch, SkipAhead and the reading of mMin
        // as the start of the walk.
        regex.ConvertToRanges(kDBDate);
        std::vector<size_t> expected;
        for (size_t i = 0; i < calendar.size(); ++i) {
            const year_month_day& day = calendar[i];
            // The components are tested independently, because a pattern is not one span from a
            // first to a last date. Years 2019-2020, months 3-5 and days 10-12 take 2020-04-11 but
            // not 2020-04-13, though that day lies between the outer bounds.
            const bool match = Within(y, int(day.year())) && Within(m, int(unsigned(day.month()))) &&
                               Within(d, int(unsigned(day.day())));
            int failed = 0;
            ASSERT_EQ(match, regex.IsMatch(toDate(day), kDBDate, failed) == 0) << round << " day " << i;
            if (match) expected.push_back(i);
        }
        uint64_t visits = 0;
        const std::vector<size_t> walked =
            Walk(calendar, regex, kDBDate, toDate, DateLess, regex.mPattern.mMin, visits);
        ASSERT_EQ(expected, walked) << "round " << round;
        // Skipping visits no more days than it keeps plus the stretches between them.
        if (!expected.empty() && d.kind == 1) {
            // Comparing results alone would let a walk pass that steps one day at a time. Day 15
            // of every month matches 2412 times, and with about one miss after each match that is
            // near 4800 visits, far below the limit of 36707.
            EXPECT_LT(visits, calendar.size() / 2) << round;
        }
    }
}

// The same two-stage check as for dates, with hour, minute and second, and with patterns whose
// hours apply to both halves of the day.
TEST(DBTimeRegex, TimePatternsMatchAndWalkEverySecondLikeBruteForce) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    std::vector<DateTime> seconds;
    // The index of an entry is its second of the day: 3725 gives 1:02:05. The failure message
    // below relies on this when it prints an index as a second.
    for (int s = 0; s < 86400; ++s) seconds.push_back(Time(s / 3600, s / 60 % 60, s % 60));
    auto same = [](const DateTime& t) { return t; };
    for (int round = 0; round < 30; ++round) {
        auto pick = [&](int lo, int hi) {
            const int kind = int(random() % 3);
            int a = lo + int(random() % unsigned(hi - lo + 1)), b = lo + int(random() % unsigned(hi - lo + 1));
            if (a > b) std::swap(a, b);
            return Choice{kind, a, b};
        };
        // About a quarter of the rounds use both halves. Their hours are drawn with lo in 0 to 5
        // and hi in 6 to 11, so they need no swap and stay within one half, and the kind is never
        // 0. Braces evaluate their parts left to right, so a seed replays the same draws.
        const bool bothHalves = random() % 4 == 0;
        const Choice h = bothHalves ? Choice{1 + int(random() % 2), int(random() % 6), int(random() % 6) + 6}
                                    : pick(0, 23);
        const Choice mi = pick(0, 59), se = pick(0, 59);
        DBTimeRegex regex;
        regex.mOpcode = DBTimeRegex::kEqual;
        DBTimePattern& p = regex.mPattern;
        Apply(p, kHour, h, p.mMin, p.mMax);
        Apply(p, kMinute, mi, p.mMin, p.mMax);
        Apply(p, kSecond, se, p.mMin, p.mMax);
        // kNoAmPm has to go when the two halves are set. With AM and PM both set, the hour is
        // taken within each half, and this must be done before ConvertToRanges.
        if (bothHalves) p.mFlags = (p.mFlags & ~DBTimePattern::kNoAmPm) | DBTimePattern::kAM | DBTimePattern::kPM;
        regex.ConvertToRanges(kDBTime);
        std::vector<size_t> expected;
        for (size_t i = 0; i < seconds.size(); ++i) {
            const DateTime& t = seconds[i];
            // Hours 2 to 7 take 15:00, since 15 - 12 is 3. They refuse 9:00, as neither 9 nor -3
            // is in the range.
            const bool hourOk = bothHalves ? Within(h, t.mHour) || Within(h, t.mHour - 12) : Within(h, t.mHour);
            const bool match = hourOk && Within(mi, t.mMinute) && Within(se, t.mSec);
            int failed = 0;
            ASSERT_EQ(match, regex.IsMatch(t, kDBTime, failed) == 0) << round << " second " << i;
            if (match) expected.push_back(i);
        }
        uint64_t visits = 0;
        const std::vector<size_t> walked = Walk(seconds, regex, kDBTime, same, TimeLess, p.mMin, visits);
        // Counts how far the two lists agree, just for the message. If the walk merely found extra
        // entries at the end, first reaches expected.size() and the message prints 0.
        size_t first = 0;
        while (first < expected.size() && first < walked.size() && expected[first] == walked[first]) ++first;
        ASSERT_EQ(expected, walked) << "round " << round << " hour " << h.kind << ":" << h.lo << "-" << h.hi
                                    << (bothHalves ? " both halves" : "") << " minute " << mi.kind << ":" << mi.lo
                                    << "-" << mi.hi << " second " << se.kind << ":" << se.lo << "-" << se.hi
                                    << " first difference at second "
                                    << (first < expected.size() ? expected[first] : size_t(0));
    }
}

// Days are numbered from 1 for Sunday to 7 for Saturday, while the jump table is indexed from 0.
// An entry is the number of days to the next match, 0 for a match, and 7 where no day of the week
// matches.
TEST(DBTimeRegex, WeekdayTables) {
    struct Case {
        int opcode, start, end;
        std::vector<int> table;  // Sunday first
    };
    // For Monday, Sunday's entry is 1, Monday's 0 and Tuesday's 6. Nothing is less than 1 or
    // greater than 7, so those tables are all 7. The range 6 to 2 wraps over the week's end and
    // takes Friday to Monday, leaving Tuesday 3 days from the next match.
    const Case cases[] = {
        {DBTimeRegex::kEqual, 0, 2, {1, 0, 6, 5, 4, 3, 2}},
        {DBTimeRegex::kLess, 0, 1, {7, 7, 7, 7, 7, 7, 7}},
        {DBTimeRegex::kGreater, 0, 7, {7, 7, 7, 7, 7, 7, 7}},
        {DBTimeRegex::kRange, 6, 2, {0, 0, 3, 2, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        DBTimeRegex regex;
        regex.mOpcode = c.opcode;
        // The start of a range is held in mStart and its end in mPattern. The other operators are
        // given their day in mPattern, with a start of 0.
        regex.mStart.mDayOfWeek = int16_t(c.start);
        regex.mPattern.mDayOfWeek = int16_t(c.end);
        regex.mPattern.mFlags |= DBTimePattern::kWeekday;
        regex.ConvertToRanges(kDBDate);
        EXPECT_EQ(c.table, std::vector<int>(regex.mJumpTable, regex.mJumpTable + 7)) << c.opcode;
    }
    // Every day of 1900-2100 against chrono's weekday, and skipping a timestamp lands at
    // midnight of the next matching day.
    for (int weekday = 1; weekday <= 7; ++weekday) {
        DBTimeRegex regex;
        regex.mOpcode = DBTimeRegex::kEqual;
        regex.mPattern.mDayOfWeek = int16_t(weekday);
        regex.mPattern.mFlags |= DBTimePattern::kWeekday;
        regex.ConvertToRanges(kDBDate);
        for (sys_days d = sys_days(year(1900) / 1 / 1); d <= sys_days(year(2100) / 12 / 31); d += std::chrono::days(1)) {
            const year_month_day ymd(d);
            const DateTime t = Date(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())));
            int failed = 0;
            // c_encoding counts from 0 for Sunday, hence the weekday - 1.
            ASSERT_EQ(int(std::chrono::weekday{d}.c_encoding()) == weekday - 1, regex.IsMatch(t, kDBDate, failed) == 0)
                << int(ymd.year()) << "-" << unsigned(ymd.month()) << "-" << unsigned(ymd.day());
        }
        DateTime stamp = Date(2026, 12, 19);  // a Saturday
        stamp.SetTime(15, 30, 0, 0, true);
        int failed = 0;
        // For a weekday criterion the verdict is the table's jump in days, not just a sign, and
        // SkipAhead needs that number to find the day.
        const int jump = regex.IsMatch(stamp, kDBTimeStamp, failed);
        if (weekday == 7) {
            EXPECT_EQ(0, jump);
            continue;
        }
        ASSERT_TRUE(regex.SkipAhead(stamp, kDBTimeStamp, jump, failed));
        // The time must fall back to midnight. If 15:30 were kept, timestamps earlier on the day
        // landed on would be passed over and lost.
        EXPECT_EQ(0, stamp.mHour);
        EXPECT_EQ(0, stamp.mMinute);
        // From Saturday the 19th, Sunday (1) lands on the 20th, Monday (2) on the 21st and Friday
        // (6) on the 25th.
        EXPECT_EQ(20 + weekday - 1, stamp.mDay);
    }
}

// The verdict on an index key as the value read from it gives it: the key read into a
// date, matched, skipped ahead and keyed again, a skip that lands at or before the key
// passing it.
DBTimeRegex::KeyVerdict ValueVerdict(const DBTimeRegex& regex, const HBAbstractKey& at, DBDataType type,
                                     DBDateTimeKey& next) {
    DBDateTimeKey stored;
    stored = at;
    DateTime value;
    stored.Get(value);
    int failed = 0;
    const int verdict = regex.IsMatch(value, type, failed);
    if (verdict == 0) return DBTimeRegex::kKeyMatch;
    if (!regex.SkipAhead(value, type, verdict, failed)) return DBTimeRegex::kKeyEnd;
    // next is written just on this path, so a caller may compare it only when the verdict is a
    // skip.
    next.Set(value, false);
    return next > at ? DBTimeRegex::kKeySkip : DBTimeRegex::kKeyUndecided;  // undecided: passed
}

// A date key at midnight with the date word as given, whatever the word holds.
DBDateTimeKey KeyOfWord(uint32_t word) {
    // Starting from the key of a real date gives correct length bytes; then the three bytes of the
    // date word are overwritten, high byte first. 2024-02-29 is the word 0x9FA09D, stored as 9F A0
    // 9D.
    DBDateTimeKey key;
    key.Set(Date(2000, 1, 1), false);
    key.Bytes()[2] = static_cast<unsigned char>(word >> 16);
    key.Bytes()[3] = static_cast<unsigned char>(word >> 8);
    key.Bytes()[4] = static_cast<unsigned char>(word);
    return key;
}

// A weekday criterion decided from an index key's date word against the same key read into
// a value and decided there: every word a key can hold for one criterion (years 0 to 8191,
// months and days 0 to 63 whether real or not: leap days, century years, the years past
// 4000 and those a negative year's key would carry), and every criterion the day tables
// make over the years at the edges; a key the word cannot decide (a time of day, the null
// and invalid entries, broken lengths) is left to the value.
TEST(DBTimeRegex, WeekdayKeysDecideFromTheirDateWordAsTheirValues) {
    auto weekday = [](int opcode, int start, int end, uint16_t first) {
        DBTimeRegex regex;
        regex.mOpcode = opcode;
        regex.mFirstDayOfWeek = first;
        regex.mStart.mDayOfWeek = int16_t(start);
        regex.mPattern.mDayOfWeek = int16_t(end);
        regex.mPattern.mFlags |= DBTimePattern::kWeekday;
        regex.ConvertToRanges(kDBDate);
        return regex;
    };
    // Counts the words that hold a real date, so that the total can prove the comparison was
    // actually reached.
    long decided = 0;
    auto check = [&](const DBTimeRegex& regex, uint32_t word, DBDataType type) {
        const DBDateTimeKey key = KeyOfWord(word);
        DBDateTimeKey fast, slow;
        const DBTimeRegex::KeyVerdict verdict = regex.JudgeDateKey(key, fast);
        // The word holds 13 bits of year, 4 of month and 6 of day below its top bit: 0x9FA09D
        // gives 2024, 2 and 29.
        const int year = int((word >> 10) & 0x1FFF), month = int((word >> 6) & 0xF), day = int(word & 0x3F);
        // The month is checked before DaysInMonth is called, so that call never sees a month
        // outside 1 to 12.
        const bool real = year >= 1 && year <= 4000 && month >= 1 && month <= 12 && day >= 1 &&
                          day <= Calendar::DaysInMonth(year, month);
        // A word that is no real date has to be left undecided, whatever the slow path would make
        // of it, and isn't counted.
        if (!real) return verdict == DBTimeRegex::kKeyUndecided;
        ++decided;
        if (verdict != ValueVerdict(regex, key, type, slow)) return false;
        // Equal verdicts are not enough for a skip: both paths must also name the same key to go
        // on from.
        return verdict != DBTimeRegex::kKeySkip || fast == slow;
    };
    // Every word, for a criterion whose table holds every jump.
    const DBTimeRegex monday = weekday(DBTimeRegex::kEqual, 0, 2, 1);
    for (uint32_t word = 0x800000; word <= 0xFFFFFF; ++word)
        ASSERT_TRUE(check(monday, word, kDBDate)) << std::hex << word;
    // 4000 * 365 is 1460000, and the leap years add 1000 - 40 + 10 = 970. A different total would
    // mean the bits were taken apart wrongly.
    EXPECT_EQ(decided, 1460970);  // the days of years 1 to 4000
    // Every table, dates and timestamps, over the years at the edges.
    std::vector<DBTimeRegex> regexes;
    // Three first days of the week, eight day numbers and six operators make 144 criteria. The
    // range starts at (day + 3) % 8, so day 0 to 4 give a start above the end (3 to 0, 7 to 4) and
    // day 5 to 7 a start below it (0 to 5, 2 to 7).
    for (uint16_t first : {uint16_t(1), uint16_t(2), uint16_t(7)})
        for (int day = 0; day <= 7; ++day) {
            for (int opcode : {DBTimeRegex::kEqual, DBTimeRegex::kLess, DBTimeRegex::kLessOrEqual,
                               DBTimeRegex::kGreater, DBTimeRegex::kGreaterOrEqual})
                regexes.push_back(weekday(opcode, 0, day, first));
            regexes.push_back(weekday(DBTimeRegex::kRange, (day + 3) % 8, day, first));
        }
    for (const DBTimeRegex& regex : regexes)
        for (uint32_t year : {0u, 1u, 2u, 3u, 4u, 99u, 100u, 400u, 1600u, 1900u, 2000u, 2024u, 2100u, 3999u, 4000u,
                              4001u, 8191u})
            for (uint32_t monthDay = 0; monthDay < 1024; ++monthDay)
                for (DBDataType type : {kDBDate, kDBTimeStamp})
                    ASSERT_TRUE(check(regex, 0x800000 | year << 10 | monthDay, type))
                        << regex.mOpcode << " " << regex.mPattern.mDayOfWeek << " " << year << " " << monthDay;
    // Keys the word cannot decide.
    DBDateTimeKey afternoon, empty, next;
    // The date is a real one that the word could decide at midnight, so it is the time of day that
    // makes this key undecided.
    DateTime stamp = Date(2024, 2, 29);
    stamp.SetTime(13, 45, 10, 0, true);
    afternoon.Set(stamp, false);
    EXPECT_EQ(monday.JudgeDateKey(afternoon, next), DBTimeRegex::kKeyUndecided);
    EXPECT_EQ(monday.JudgeDateKey(DBMetaTree::KNullEntry, next), DBTimeRegex::kKeyUndecided);
    EXPECT_EQ(monday.JudgeDateKey(DBMetaTree::KInvalidEntry, next), DBTimeRegex::kKeyUndecided);
    EXPECT_EQ(monday.JudgeDateKey(DBMetaTree::KTooLongEntry, next), DBTimeRegex::kKeyUndecided);
    EXPECT_EQ(monday.JudgeDateKey(empty, next), DBTimeRegex::kKeyUndecided);
    // Again a real date, so that the altered length byte is the one thing that can make the key
    // undecided.
    DBDateTimeKey cut = KeyOfWord(0x800000 | 2024u << 10 | 2u << 6 | 29u);
    cut.Bytes()[1] = static_cast<unsigned char>(cut.Bytes()[1] - 1);  // a sub-key shorter than the key
    EXPECT_EQ(monday.JudgeDateKey(cut, next), DBTimeRegex::kKeyUndecided);
    // A criterion on anything but the weekday is the value's to decide.
    DBTimeRegex day15;
    day15.mOpcode = DBTimeRegex::kEqual;
    Apply(day15.mPattern, kDay, {1, 15, 15}, day15.mPattern.mMin, day15.mPattern.mMax);
    day15.ConvertToRanges(kDBDate);
    // The same word is decided for a weekday criterion in the loops above; here the criterion, not
    // the key, leaves it to the value.
    EXPECT_EQ(day15.JudgeDateKey(KeyOfWord(0x800000 | 2024u << 10 | 2u << 6 | 29u), next),
              DBTimeRegex::kKeyUndecided);
}

// A date's key at midnight made from its parts is the key made from the date.
TEST(DBTimeRegex, MidnightDateKeysAreTheDatesKeys) {
    // Goes through every real date of years 1 to 4000 in both directions: parts to key, compared
    // with the key Set makes, and that key back to its parts. JudgeDateKey's skips can be compared
    // with the slow path's just because the two forms agree.
    for (int year = 1; year <= 4000; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= Calendar::DaysInMonth(year, month); ++day) {
                DBDateTimeKey parts, whole;
                parts.SetMidnightDate(year, month, day);
                whole.Set(Date(year, month, day), false);
                ASSERT_TRUE(parts == whole && parts.Length() == whole.Length()) << year << "-" << month << "-" << day;
                // Zero is no valid year, month or day here, so a read that left a part unset would
                // fail the comparison.
                int y = 0, m = 0, d = 0;
                ASSERT_TRUE(DBDateTimeKey::GetMidnightDate(whole, y, m, d));
                ASSERT_EQ(std::tie(y, m, d), std::tie(year, month, day));
            }
}

TEST(DBTimeRegex, SkippingEdges) {
    DBTimeRegex regex;
    regex.mOpcode = DBTimeRegex::kEqual;
    DBTimePattern& p = regex.mPattern;
    Apply(p, kYear, {1, 2020, 2020}, p.mMin, p.mMax);
    Apply(p, kMonth, {0, 0, 0}, p.mMin, p.mMax);
    Apply(p, kDay, {1, 15, 15}, p.mMin, p.mMax);
    regex.ConvertToRanges(kDBDate);
    // One day past the 15th: the day is above its bound, so the verdict is 1 and the skip has to
    // carry into the next month. The month is open, so it lands on 15 March of the same year.
    DateTime t = Date(2020, 2, 16);
    int failed = 0;
    const int verdict = regex.IsMatch(t, kDBDate, failed);
    EXPECT_EQ(1, verdict);
    EXPECT_EQ(kDay, failed);
    ASSERT_TRUE(regex.SkipAhead(t, kDBDate, verdict, failed));
    EXPECT_EQ(2020, t.mYear);
    EXPECT_EQ(3, t.mMonth);
    EXPECT_EQ(15, t.mDay);
    // Past the year 4000 nothing more can match.
    DateTime late = Date(4000, 5, 1);
    // A month that is too high can be mended only by going to the next year, which would be 4001.
    EXPECT_FALSE(regex.SkipAhead(late, kDBDate, 1, kMonth));
    // Both halves of the day, hours 5 to 5: 9:00 is below by the half of the day, and
    // skipping lands at 17:00.
    DBTimeRegex hours;
    hours.mOpcode = DBTimeRegex::kEqual;
    DBTimePattern& h = hours.mPattern;
    // Minute and second are left open, so the whole hour matches, as 17:42:01 shows at the end.
    Apply(h, kHour, {1, 5, 5}, h.mMin, h.mMax);
    h.mFlags = (h.mFlags & ~DBTimePattern::kNoAmPm) | DBTimePattern::kAM | DBTimePattern::kPM;
    hours.ConvertToRanges(kDBTime);
    DateTime nine = Time(9, 0, 0);
    // The verdict is below, not above, although 9 is more than 5: the match at 17:00 is still to
    // come on the same day.
    EXPECT_EQ(-1, hours.IsMatch(nine, kDBTime, failed));
    EXPECT_EQ(5, failed);
    ASSERT_TRUE(hours.SkipAhead(nine, kDBTime, -1, failed));
    EXPECT_EQ(17, nine.mHour);
    EXPECT_EQ(0, hours.IsMatch(Time(17, 42, 1), kDBTime, failed));
}

// Pins the stored layout byte by byte, then reads it back. Byte 0 is the opcode, mStart begins at
// 1, mPattern at 45 and the first day of the week at 89; numbers are stored high byte first. A
// change that fails here would also misread forms already stored.
TEST(DBTimeRegex, StoredForm) {
    DBTimeRegex regex;
    regex.mOpcode = DBTimeRegex::kRange;
    regex.mFirstDayOfWeek = 2;
    regex.mStart.mMin = Date(2020, 3, 1);
    regex.mPattern.mMax = Date(2021, 12, 31);
    regex.mPattern.mMax.mHour = 23;
    StringSwapStream out;
    regex.Write(out);
    const std::string bytes = out.str();
    ASSERT_EQ(DBTimeRegex::kStoredSize, bytes.size());
    // The cast keeps bytes of 0x80 and up positive; 0xE4 would compare as a negative number where
    // char is signed.
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    EXPECT_EQ(7, at(0));
    // mStart: the neutral flags 0x00010F07, then its low bound's year 2020 at offset 1 + 8.
    EXPECT_EQ(0x00, at(1));
    EXPECT_EQ(0x01, at(2));
    EXPECT_EQ(0x0F, at(3));
    EXPECT_EQ(0x07, at(4));
    // 2020 is 0x07E4, so the year's two bytes are 07 and E4. The month follows at 11 and 12, with
    // its low byte at 12.
    EXPECT_EQ(0x07, at(9));
    EXPECT_EQ(0xE4, at(10));
    EXPECT_EQ(3, at(12));
    // mPattern's high bound: year 2021 at 45 + 26, hour 23 at 45 + 32.
    EXPECT_EQ(0x07, at(71));
    EXPECT_EQ(0xE5, at(72));
    // Year, month and day take two bytes each and the hour four, so the hour fills 77 to 80 and
    // its value shows in the last.
    EXPECT_EQ(23, at(80));
    EXPECT_EQ(0x00, at(89));
    EXPECT_EQ(0x02, at(90));

    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    DBTimeRegex back;
    EXPECT_TRUE(back.Read(in));
    EXPECT_EQ(regex.mOpcode, back.mOpcode);
    EXPECT_EQ(2, back.mFirstDayOfWeek);
    EXPECT_EQ(2021, back.mPattern.mMax.mYear);
    EXPECT_EQ(0, back.mPattern.mTyped);

    // Cut short, or out of range: refused.
    BufferSwapIStream shortIn(bytes.data(), bytes.data() + 50);
    EXPECT_FALSE(DBTimeRegex().Read(shortIn));
    for (size_t offset : {size_t(0), size_t(45 + 6), size_t(45 + 10), size_t(89)}) {
        std::string bad = bytes;
        bad[offset] = char(0x7F);
        // For the two offsets inside mPattern both bytes of the number are replaced, making it
        // 0x7F7F, or 32639. At 89 the high byte alone is enough, giving 0x7F02.
        if (offset == 45 + 6 || offset == 45 + 10) bad[offset + 1] = char(0x7F);
        BufferSwapIStream badIn(bad.data(), bad.data() + bad.size());
        EXPECT_FALSE(DBTimeRegex().Read(badIn)) << offset;
    }
}

}  // namespace

namespace FindTest {
namespace {

using TransactionTest::IdsOf;

// A date field and its never-indexed copy: a time pattern through the index walk and
// through the record scan finds the same records, which are brute force's.
class TimeFinds : public FindFile {};

TEST_F(TimeFinds, IndexWalkFindsWhatTheRecordScanFinds) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    // One slot more than there are records, so a record's id is its index.
    std::vector<year_month_day> dates(61);
    for (uint64_t id = 1; id <= 60; ++id) {
        // 1500 days from 2018-01-01 reach into February 2022, so the years 2019 and 2020 used
        // below have dates on both sides of them.
        const sys_days d = sys_days(year(2018) / 1 / 1) + std::chrono::days(int(random() % 1500));
        dates[id] = year_month_day(d);
        const std::string text = std::to_string(unsigned(dates[id].month())) + "/" +
                                 std::to_string(unsigned(dates[id].day())) + "/" + std::to_string(int(dates[id].year()));
        // Records 13, 26, 39 and 52 get no date. No pattern here may find them, and the brute
        // force below leaves them out in the same way.
        if (id % 13 == 0) Seed(kTableA, id, {});
        else Seed(kTableA, id, {{kDate, text}, {kPlainDate, text}});
    }
    Relate3();
    for (int round = 0; round < 12; ++round) {
        const int day = 1 + int(random() % 28), month = 1 + int(random() % 12);
        const int kind = round % 3;  // day of every month; month of every year; a weekday
        DBTimeRegex regex;
        regex.mOpcode = DBTimeRegex::kEqual;
        DBTimePattern& p = regex.mPattern;
        if (kind == 0) {
            // Just the day's any flag is cleared; year and month stay open, as a fresh pattern has
            // them.
            p.mFlags &= ~DBTimePattern::GetAnyFlag(3);
            p.mMin.mDay = p.mMax.mDay = int16_t(day);
        } else if (kind == 1) {
            p.mFlags &= ~(DBTimePattern::GetAnyFlag(2) | DBTimePattern::GetAnyFlag(1));
            p.mFlags |= DBTimePattern::GetRangeFlag(1);
            p.mMin.mYear = 2019;
            p.mMax.mYear = 2020;
            p.mMin.mMonth = p.mMax.mMonth = int16_t(month);
        } else {
            p.mFlags |= DBTimePattern::kWeekday;
            // Gives 1 to 7 with Sunday as 1: day 9 becomes 3, a Tuesday. The brute force adds 1 to
            // c_encoding to reach the same numbering.
            p.mDayOfWeek = int16_t(1 + day % 7);
        }
        regex.ConvertToRanges(kDBDate);
        Ids expected;
        for (uint64_t id = 1; id <= 60; ++id) {
            if (id % 13 == 0) continue;
            const year_month_day& d = dates[id];
            bool match = false;
            if (kind == 0) match = int(unsigned(d.day())) == day;
            if (kind == 1) match = int(unsigned(d.month())) == month && (int(d.year()) == 2019 || int(d.year()) == 2020);
            if (kind == 2) match = int(std::chrono::weekday(sys_days(d)).c_encoding()) + 1 == 1 + day % 7;
            if (match) expected.insert(id);
        }
        // The same criterion runs on the indexed field and on its copy without an index. Both are
        // held against brute force, so an error shared by the two paths is still caught.
        for (uint64_t field : {kDate, kPlainDate}) {
            DBFind find(*mUser, mParents);
            auto row = std::make_unique<DBFindRow>(find, false);
            // The finder must be added before the row is moved into the find, since the pointer is
            // null afterwards.
            regex.AddFinder(kDBDate, DBFieldSpec(mParents, Key5(field), 1), *row);
            find.AppendRow(std::move(row));
            DBTempRidList found(*mUser);
            const DBError error = find.Find(found);
            // Finding nothing is reported as kNothingFound rather than 0, so a pattern without
            // matches expects that code together with an empty list.
            EXPECT_EQ(expected.empty() ? DBFind::kNothingFound : 0, int(error)) << round << " " << field;
            EXPECT_EQ(Show(expected), Show(IdsOf(&found))) << "round " << round << " kind " << kind << " field "
                                                           << field;
        }
    }
}

// Many records a day and a day of many records (its list over pages): the index walk
// steps over the few entries of a weekday's skip, leaves the walk for a search where a
// skip passes many (a day of every month, a month of two years), and finds what the
// record scan and brute force find.
TEST_F(TimeFinds, IndexWalksOverNearAndFarSkipsFindWhatTheRecordScanFinds) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261231u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint64_t kRecords = 2400;
    std::vector<year_month_day> dates(kRecords + 1);
    // A Monday and the 3rd of June 2019. The first round of each kind below is chosen to match it.
    const sys_days busy = sys_days(year(2019) / 6 / 3);
    for (uint64_t id = 1; id <= kRecords; ++id) {
        // Every fourth record falls on the busy day; the other 1800 spread over 800 days, to 8
        // January 2021, at a little over two a day. Random numbers are drawn for the spread ones
        // alone, which a replay repeats.
        const sys_days d = id % 4 == 0 ? busy : sys_days(year(2018) / 11 / 1) + std::chrono::days(int(random() % 800));
        dates[id] = year_month_day(d);
        const std::string text = std::to_string(unsigned(dates[id].month())) + "/" +
                                 std::to_string(unsigned(dates[id].day())) + "/" + std::to_string(int(dates[id].year()));
        if (id % 97 == 0) Seed(kTableA, id, {});
        else Seed(kTableA, id, {{kDate, text}, {kPlainDate, text}});
    }
    Relate3();
    for (int round = 0; round < 9; ++round) {
        const int day = 1 + int(random() % 28), month = 1 + int(random() % 12);
        const int kind = round % 3;  // a weekday; day of every month; month of two years
        DBTimeRegex regex;
        regex.mOpcode = DBTimeRegex::kEqual;
        DBTimePattern& p = regex.mPattern;
        if (kind == 0) {
            p.mFlags |= DBTimePattern::kWeekday;
            // Rounds 0, 3 and 6 give 2, 5 and 1: Monday, which takes in the busy day, then
            // Thursday and Sunday.
            p.mDayOfWeek = int16_t(1 + (round + 1) % 7);
        } else if (kind == 1) {
            p.mFlags &= ~DBTimePattern::GetAnyFlag(3);
            // Round 1 is fixed to the 3rd so that the busy day's long list is among the matches;
            // later rounds use the random day.
            p.mMin.mDay = p.mMax.mDay = int16_t(round == 1 ? 3 : day);
        } else {
            p.mFlags &= ~(DBTimePattern::GetAnyFlag(2) | DBTimePattern::GetAnyFlag(1));
            p.mFlags |= DBTimePattern::GetRangeFlag(1);
            p.mMin.mYear = 2019;
            p.mMax.mYear = 2020;
            // Round 2 is fixed to June for the same reason. The choices for rounds 1 and 2 are
            // repeated in the brute force below and must be changed in both places.
            p.mMin.mMonth = p.mMax.mMonth = int16_t(round == 2 ? 6 : month);
        }
        regex.ConvertToRanges(kDBDate);
        Ids expected;
        for (uint64_t id = 1; id <= kRecords; ++id) {
            if (id % 97 == 0) continue;
            const year_month_day& d = dates[id];
            bool match = false;
            if (kind == 0) match = int(weekday(sys_days(d)).c_encoding()) + 1 == 1 + (round + 1) % 7;
            if (kind == 1) match = int(unsigned(d.day())) == (round == 1 ? 3 : day);
            if (kind == 2)
                match = int(unsigned(d.month())) == (round == 2 ? 6 : month) &&
                        (int(d.year()) == 2019 || int(d.year()) == 2020);
            if (match) expected.insert(id);
        }
        for (uint64_t field : {kDate, kPlainDate}) {
            DBFind find(*mUser, mParents);
            auto row = std::make_unique<DBFindRow>(find, false);
            regex.AddFinder(kDBDate, DBFieldSpec(mParents, Key5(field), 1), *row);
            find.AppendRow(std::move(row));
            DBTempRidList found(*mUser);
            const DBError error = find.Find(found);
            EXPECT_EQ(expected.empty() ? DBFind::kNothingFound : 0, int(error)) << round << " " << field;
            EXPECT_EQ(Show(expected), Show(IdsOf(&found))) << "round " << round << " kind " << kind << " field "
                                                           << field;
        }
    }
}

TEST_F(TimeFinds, CriteriaBecomeKeyFindersWhereTheyAreContiguous) {
    DBFind find(*mUser, mParents);
    // Builds a row for one criterion and returns the kinds of the finders AddFinder put there. No
    // search is run, so this tests the choice of finder and not its results.
    auto kinds = [&](const DBTimeRegex& regex) {
        DBFindRow row(find, false);
        regex.AddFinder(kDBDate, DBFieldSpec(mParents, Key5(kDate), 1), row);
        std::vector<int> out;
        for (const DBFinder* f : row.mTableFinders.mFinders) out.push_back(f->mKind);
        return out;
    };
    DBTimeRegex march;
    march.mOpcode = DBTimeRegex::kEqual;
    march.mPattern.mFlags &= ~(DBTimePattern::GetAnyFlag(1) | DBTimePattern::GetAnyFlag(2));
    // Year and month are fixed and the day is open, so the matches are one unbroken run of keys, 1
    // to 31 March, which a key range covers. The day 0 is no criterion, as its any flag is still
    // set.
    march.mPattern.mMin = march.mPattern.mMax = Date(2020, 3, 0);
    march.ConvertToRanges(kDBDate);
    EXPECT_EQ(std::vector<int>{DBFinder::kKeyRange}, kinds(march));
    DBTimeRegex fifteenth;
    fifteenth.mOpcode = DBTimeRegex::kEqual;
    fifteenth.mPattern.mFlags &= ~(DBTimePattern::GetAnyFlag(1) | DBTimePattern::GetAnyFlag(3));
    // The 15th of each month of 2020 is twelve separate days with other dates between them, so no
    // single range fits and the pattern has to be walked.
    fifteenth.mPattern.mMin = fifteenth.mPattern.mMax = Date(2020, 0, 15);
    fifteenth.ConvertToRanges(kDBDate);
    EXPECT_EQ(std::vector<int>{DBFinder::kTimePattern}, kinds(fifteenth));
    DBTimeRegex day;
    day.mOpcode = DBTimeRegex::kEqual;
    // The mask clears the any flags of year, month and day together. With all three fixed there is
    // a single date, and so a single key to look up.
    day.mPattern.mFlags &= ~0x7u;
    day.mPattern.mMin = day.mPattern.mMax = Date(2020, 3, 4);
    day.ConvertToRanges(kDBDate);
    EXPECT_EQ(std::vector<int>{DBFinder::kKeyMatch}, kinds(day));
    DBTimeRegex empty;
    // ConvertToRanges isn't called here: the opcode alone decides, and the finder is a match on
    // one key.
    empty.mOpcode = DBTimeRegex::kEmptyOnly;
    EXPECT_EQ(std::vector<int>{DBFinder::kKeyMatch}, kinds(empty));
}

}  // namespace
}  // namespace FindTest
}  // namespace Quarn
