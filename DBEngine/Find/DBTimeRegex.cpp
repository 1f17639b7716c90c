// Date and time patterns: testing a value, skipping to the next value worth trying, the
// day-of-week table, the stored form and the finders a criterion makes.

#include "DBEngine/Find/DBTimeRegex.h"

#include <climits>
#include <istream>
#include <memory>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

// Tests values against date and time patterns, finds the next value worth trying, stores patterns
// and turns criteria into finders. ConvertToRanges first fills the open components of both bounds,
// and matching, skipping and key building all rely on those bounds. IsMatch names the most
// significant component that failed and on which side, and SkipAhead uses both to move the value
// on. Weekday criteria bypass the bounds: a table gives the days from each weekday to the next
// match. AddFinder prefers key lookups and falls back on testing values one by one.
constexpr int kYear = 1, kMonth = 2, kDay = 3, kHour = 4, kHalf = 5, kMinute = 6, kSecond = 7, kFraction = 8;
// More steps than any sound pattern needs before it settles.
constexpr int kMostSkipSteps = 64;


bool HasDate(DBDataType type) { return type == kDBDate || type == kDBTimeStamp; }


bool HasTime(DBDataType type) { return type == kDBTime || type == kDBTimeStamp; }

}  // namespace

// ---- patterns ----

uint32_t DBTimePattern::GetAnyFlag(int c) {
    // Indexed by component number. The half of the day takes two bits, the others one, and an
    // unknown component gives 0, which changes nothing when set or cleared.
    static const uint32_t flags[9] = {0, 0x1, 0x2, 0x4, 0x100, 0x60000, 0x200, 0x400, 0x800};
    return c >= 1 && c <= 8 ? flags[c] : 0;
}
uint32_t DBTimePattern::GetRangeFlag(int c) {
    static const uint32_t flags[9] = {0, 0x10, 0x20, 0x40, 0x1000, 0, 0x2000, 0x4000, 0x8000};
    return c >= 1 && c <= 8 ? flags[c] : 0;
}
uint16_t DBTimePattern::GetNoMinFlag(int c) {
    // mOpenEnds holds a pair of neighbouring bits for each component, no minimum first and no
    // maximum next. The half of the day has no ends, so its entry is 0.
    static const uint16_t flags[9] = {0, 0x1, 0x4, 0x10, 0x40, 0, 0x100, 0x400, 0x1000};
    return c >= 1 && c <= 8 ? flags[c] : 0;
}
uint16_t DBTimePattern::GetNoMaxFlag(int c) {
    static const uint16_t flags[9] = {0, 0x2, 0x8, 0x20, 0x80, 0, 0x200, 0x800, 0x2000};
    return c >= 1 && c <= 8 ? flags[c] : 0;
}

void DBTimePattern::Reset() {
    // Year, month and day (0x7) and hour, minute, second and fraction (0xF00) all start as any, so
    // a component never given afterwards puts no limit on the value.
    mFlags = 0x10F07;
    mOpenEnds = 0;
    mTyped = 0;
    mDayOfWeek = 0;
    for (DateTime* bound : {&mMin, &mMax}) {
        *bound = DateTime();
        bound->SetDate(0, 0, 0, true);
        bound->SetTime(0, 0, 0, 0, true);
    }
}

// Gives each open component its lowest value, so that mMin can serve as a key: year 2020 with the
// rest any becomes 1 January 2020, 0:00:00. The any flags stay set, because IsMatch, IsExact and
// IsContiguous still read them.
void DBTimePattern::ConvertToMinimum(DBDataType type) {
    const bool elapsed = (mFlags & kElapsed) != 0;
    auto open = [&](int c) { return Any(c) || NoMin(c); };
    if (open(kYear)) mMin.mYear = 1;
    if (open(kMonth)) mMin.mMonth = 1;
    if (open(kDay)) mMin.mDay = 1;
    if (open(kHour)) mMin.mHour = elapsed ? INT32_MIN : 0;
    // Has to follow the hour: an open elapsed hour has just become INT32_MIN, which makes the time
    // negative, and the lowest minute is then -59 rather than 0.
    const bool neg = (mFlags & kNegative) != 0 || mMin.mHour < 0;
    if (open(kMinute)) mMin.mMinute = neg && elapsed ? -59 : 0;
    if (open(kSecond)) mMin.mSec = neg && elapsed ? -59 : 0;
    if (open(kFraction)) mMin.mMicroSec = neg && elapsed ? -999999 : 0;
    // A pure time gets its date cleared again, undoing the 1s filled in above.
    if (type == kDBTime) mMin.SetDate(0, 0, 0, true);
    else mMin.SetDate(mMin.mMonth, mMin.mDay, mMin.mYear, true);
    if (type == kDBDate) mMin.mTimeStyle = 0;
}

// The counterpart for the upper bound: year 2020 with the rest any ends on 31 December at
// 23:59:59.999999. Day 31 is used whatever the month. In a negative elapsed pattern the open time
// components end at 0, since their magnitudes run downwards from there.
void DBTimePattern::ConvertToMaximum(DBDataType type) {
    const bool elapsed = (mFlags & kElapsed) != 0;
    const bool negative = (mFlags & kNegative) != 0;
    auto open = [&](int c) { return Any(c) || NoMax(c); };
    if (open(kYear)) mMax.mYear = 4000;
    if (open(kMonth)) mMax.mMonth = 12;
    if (open(kDay)) mMax.mDay = 31;
    if (open(kHour)) mMax.mHour = negative ? 0 : 23;
    const bool neg = negative || mMax.mHour < 0;
    if (open(kMinute)) mMax.mMinute = neg && elapsed ? 0 : 59;
    if (open(kSecond)) mMax.mSec = neg && elapsed ? 0 : 59;
    if (open(kFraction)) mMax.mMicroSec = neg && elapsed ? 0 : 999999;
    if (type == kDBTime) mMax.SetDate(0, 0, 0, true);
    else mMax.SetDate(mMax.mMonth, mMax.mDay, mMax.mYear, true);
    if (type == kDBDate) mMax.mTimeStyle = 0;
}

// Returns 0 for a match, -1 when the value lies below the pattern and 1 when it lies above.
// Components are tested from the largest down, so failed names the most significant mismatch,
// which SkipAhead depends on.
int DBTimePattern::IsMatch(const DateTime& value, DBDataType type, int& failed) const {
    failed = 0;
    if (HasDate(type)) {
        for (int c : {kYear, kMonth, kDay}) {
            if (Any(c)) continue;
            const int v = TimeComponent(value, c), lo = TimeComponent(mMin, c), hi = TimeComponent(mMax, c);
            // A date bound of 0 means no limit, as no real year, month or day is 0. The comma sets
            // failed before the result is returned.
            if (lo != 0 && v < lo) return failed = c, -1;
            if (hi != 0 && v > hi) return failed = c, 1;
        }
    }
    if (!HasTime(type)) return 0;
    if (!Any(kHour)) {
        // 64-bit copies keep the twelve hours added below from overflowing a large elapsed hour.
        const long long h = value.mHour, lo = mMin.mHour, hi = mMax.mHour;
        // With both halves allowed, hours 9 to 11 accept 9 to 11 and 21 to 23. An hour of 15 falls
        // between the two stretches and is reported as kHalf, so that SkipAhead moves to the
        // evening.
        if ((mFlags & (kAM | kPM)) == (kAM | kPM)) {
            const bool inMorning = h >= lo && h <= hi, inEvening = h >= lo + 12 && h <= hi + 12;
            if (!inMorning && !inEvening) {
                if (h < lo) return failed = kHour, -1;
                if (h > hi + 12) return failed = kHour, 1;
                return failed = kHalf, -1;
            }
        } else {
            if (h < lo && !NoMin(kHour)) return failed = kHour, -1;
            if (h > hi && !NoMax(kHour)) return failed = kHour, 1;
        }
    }
    const bool negativePattern = (mFlags & kNegative) != 0;
    // A negative value tested against a pattern without a minus has its smaller components
    // compared by magnitude, with the bounds mirrored: minute -30 of the value -1:-30 meets a
    // pattern minute of 30.
    bool neg = value.mHour < 0 && !negativePattern;
    for (int c : {kMinute, kSecond, kFraction}) {
        const long long v = TimeComponent(value, c);
        if (!Any(c)) {
            const long long lo = TimeComponent(mMin, c), hi = TimeComponent(mMax, c);
            if (!neg) {
                if (!NoMin(c) && v < lo) return failed = c, -1;
                if (!NoMax(c) && v > hi) return failed = c, 1;
            } else {
                if (!NoMax(c) && v < -hi) return failed = c, -1;
                if (!NoMin(c) && v > -lo) return failed = c, 1;
            }
        }
        // With an hour of 0 the sign first shows in the minute or second, and the components after
        // it are mirrored from there on.
        if (c != kFraction && v < 0 && !negativePattern) neg = true;
    }
    return 0;
}

// The order and widths must stay in step with Read. Hour and microseconds need 32 bits; the 16-bit
// fields keep their sign, as Read takes them back as signed. mTyped is not stored.
void DBTimePattern::Write(SwapOStream& stream) const {
    stream.PutSwapped(mFlags);
    stream.PutSwapped(mOpenEnds);
    stream.PutSwapped(mDayOfWeek);
    for (const DateTime* bound : {&mMin, &mMax}) {
        stream.PutSwapped(uint16_t(bound->mYear));
        stream.PutSwapped(uint16_t(bound->mMonth));
        stream.PutSwapped(uint16_t(bound->mDay));
        stream.PutSwapped(int32_t(bound->mHour));
        stream.PutSwapped(uint16_t(bound->mMinute));
        stream.PutSwapped(uint16_t(bound->mSec));
        stream.PutSwapped(int32_t(bound->mMicroSec));
    }
}

// Every field is read even after an unsound one, so the stream still stands at the start of the
// next item. The caller checks the stream itself.
bool DBTimePattern::Read(SwapIStream& stream) {
    bool sound = true;
    stream.GetSwapped(mFlags);
    stream.GetSwapped(mOpenEnds);
    stream.GetSwapped(mDayOfWeek);
    mTyped = 0;
    sound = mDayOfWeek >= 0 && mDayOfWeek <= 7;
    for (DateTime* bound : {&mMin, &mMax}) {
        int16_t year = 0, month = 0, day = 0, minute = 0, second = 0;
        int32_t hour = 0, micro = 0;
        stream.GetSwapped(year);
        stream.GetSwapped(month);
        stream.GetSwapped(day);
        stream.GetSwapped(hour);
        stream.GetSwapped(minute);
        stream.GetSwapped(second);
        stream.GetSwapped(micro);
        // The hour has no limit here because elapsed times may hold large or negative hours;
        // minutes, seconds and microseconds may be negative for the same reason.
        sound = sound && year >= 0 && year <= 4000 && month >= 0 && month <= 12 && day >= 0 && day <= 31 &&
                minute >= -59 && minute <= 59 && second >= -59 && second <= 59 && micro >= -999999 &&
                micro <= 999999;
        bound->mYear = year;
        bound->mMonth = month;
        bound->mDay = day;
        bound->mHour = hour;
        bound->mMinute = minute;
        bound->mSec = second;
        bound->mMicroSec = micro;
    }
    return sound;
}

// ---- regexes ----

void DBTimeRegex::ConvertToRanges(DBDataType type) {
    // Call this once the operator, the patterns and the first day of the week are set: the jump
    // table is computed from all of them and does not follow later changes.
    for (DBTimePattern* p : {&mStart, &mPattern}) {
        p->ConvertToMinimum(type);
        p->ConvertToMaximum(type);
    }
    if (((mStart.mFlags | mPattern.mFlags) & DBTimePattern::kWeekday) != 0) {
        mIsWeekday = true;
        InitializeJumpTable();
    }
}

// Each entry is the number of days from that weekday to the next match: 0 is a match, 7 means that
// no day can match. Days are compared by their position in a week starting at mFirstDayOfWeek,
// which gives "less" and "greater" their meaning.
void DBTimeRegex::InitializeJumpTable() {
    for (int32_t& entry : mJumpTable) entry = 7;
    const int first = mFirstDayOfWeek >= 1 && mFirstDayOfWeek <= 7 ? mFirstDayOfWeek : 1;
    auto position = [&](int day) { return (day - first + 7) % 7; };
    int end = mPattern.mDayOfWeek;
    if (end == 0) end = first == 1 ? 7 : 1;
    const int e = position(end);
    for (int day = 1; day <= 7; ++day) {
        const int p = position(day);
        int32_t& entry = mJumpTable[day - 1];
        switch (mOpcode) {
        // With the week starting on day 1 and day 4 wanted, day 6 gives (3 - 5 + 7) % 7 = 5, and
        // five days on is day 4 of the next week.
        case kEqual: entry = (e - p + 7) % 7; break;
        case kLess:
            // Nothing comes before the first day of the week, so the entries then stay 7.
            // Otherwise a day past the end waits for the next week to begin. kGreater treats the
            // last day in the same way.
            if (e != 0) entry = p < e ? 0 : 7 - p;
            break;
        case kLessOrEqual: entry = p <= e ? 0 : 7 - p; break;
        case kGreater:
            if (e != 6) entry = p > e ? 0 : e + 1 - p;
            break;
        case kGreaterOrEqual: entry = p >= e ? 0 : e - p; break;
        case kRange: {
            const int start = mStart.mDayOfWeek != 0 ? mStart.mDayOfWeek : first;
            const int s = position(start);
            // For positions 1 to 3, position 5 waits 1 + 7 - 5 = 3 days. A range whose start lies
            // after its end wraps over the end of the week, and only the gap between them has to
            // wait for the start.
            if (s <= e) entry = p >= s && p <= e ? 0 : p < s ? s - p : s + 7 - p;
            else entry = p <= e || p >= s ? 0 : s - p;
            break;
        }
        default: break;
        }
    }
}

// For weekdays the result is the number of days to skip and failed is left untouched; SkipAhead
// takes that number as its direction. Otherwise only mPattern is tested and the operator plays no
// part, which suffices because AddFinder makes pattern finders only for equality and weekdays.
int DBTimeRegex::IsMatch(const DateTime& value, DBDataType type, int& failed) const {
    if (mIsWeekday) {
        const int day = value.DayOfWeek();
        return day >= 1 && day <= 7 ? mJumpTable[day - 1] : 7;
    }
    return mPattern.IsMatch(value, type, failed);
}

// Moves a value that failed IsMatch forward to the next candidate, or returns false when none can
// follow. direction and failed are that call's results. The candidate need not match and has to be
// tested again: a carry into the year, for instance, is checked against 4000 but not against the
// pattern's last year.
bool DBTimeRegex::SkipAhead(DateTime& value, DBDataType type, int direction, int failed) const {
    if (mIsWeekday) {
        if (direction >= 7 || direction <= 0) return false;
        // A later day starts at midnight, or timestamps early on that day would be passed over.
        if (type == kDBTimeStamp) value.SetTime(0, 0, 0, 0, false);
        value.mDay = int16_t(value.mDay + direction);
        return value.NormalizeAsDate() == 0;
    }
    const DBTimePattern& p = mPattern;
    // Kept from before the loop, since value.mHour is overwritten on the way and the kHour case
    // must know in which half the search began.
    const int startHour = value.mHour;
    const bool bothHalves = (p.mFlags & (DBTimePattern::kAM | DBTimePattern::kPM)) ==
                            (DBTimePattern::kAM | DBTimePattern::kPM);
    for (int step = 0; step < kMostSkipSteps; ++step) {
        const bool neg = value.IsNegative() && (p.mFlags & DBTimePattern::kNegative) == 0;
        // The failed component and all smaller ones return to their lowest allowed values, while
        // larger ones stay. This runs again after each carry, because the component carried out of
        // has to start over as well.
        if (failed >= kYear && failed <= kHalf) {
            for (int c = std::max(failed, int(kYear)); c <= kDay; ++c) SetTimeComponent(value, c, TimeComponent(p.mMin, c));
            value.mHour = p.mMin.mHour;
        }
        if (failed >= kYear && failed <= kFraction) {
            const int from = failed <= kMinute ? kMinute : failed;
            for (int c = from; c <= kFraction; ++c)
                SetTimeComponent(value, c, neg ? -(long long)TimeComponent(p.mMax, c) : TimeComponent(p.mMin, c));
        }
        switch (failed) {
        // Below the minimum, the reset above is already the answer. Above the maximum, the next
        // larger component must grow, and for the year there is none.
        case kYear: return direction < 1;
        case kMonth:
            if (direction < 1) return true;
            value.mYear = int16_t(value.mYear + 1);
            return value.mYear <= 4000;
        case kDay:
            if (direction < 1) return true;
            if (++value.mMonth <= 12) return true;
            failed = kMonth;
            continue;
        case kHour:
            if (direction < 1) return true;
            // Before moving to the next day, a morning start tries the evening. With hours 9 to 10
            // in both halves and minute 30, 10:50 carries to hour 11, fails, and comes here to end
            // at 21:30.
            if (bothHalves && startHour < 12) {
                failed = kHalf;
                direction = -1;
                continue;
            }
            // A pure time has no next day to carry into, so the search ends.
            if (type == kDBTime) return false;
            if (++value.mDay <= 31) return true;
            failed = kDay;
            continue;
        case kHalf:
            value.mHour += 12;
            failed = kHour;
            direction = 1;
            if (value.mHour <= 23) return true;
            continue;
        case kMinute: {
            if (direction < 1) return true;
            // In the second half of a day whose halves both count, the hours run to the
            // high bound twelve hours on.
            ++value.mHour;
            const long long top =
                bothHalves && value.mHour >= p.mMin.mHour + 12 ? p.mMax.mHour + 12LL : p.mMax.mHour;
            if (value.mHour <= top) return true;
            failed = kHour;
            continue;
        }
        case kSecond:
            if (direction < 1) return true;
            // The carry is checked against the pattern's top minute; beyond it, the minute fails
            // in turn and the next pass carries into the hour.
            if (++value.mMinute <= p.mMax.mMinute) return true;
            failed = kMinute;
            continue;
        case kFraction:
            if (direction < 1) return true;
            if (++value.mSec <= p.mMax.mSec) return true;
            failed = kSecond;
            continue;
        default: return false;
        }
    }
    // A pattern no sound parse makes: nothing further is tried.
    return false;
}

// Decides a weekday criterion from the key alone, using the same jump table as IsMatch. Other
// patterns, and keys that do not read as a midnight date, stay undecided. next is written only
// together with kKeySkip.
DBTimeRegex::KeyVerdict DBTimeRegex::JudgeDateKey(const HBAbstractKey& key, DBDateTimeKey& next) const {
    int year = 0, month = 0, day = 0;
    if (!mIsWeekday || !DBDateTimeKey::GetMidnightDate(key, year, month, day)) return kKeyUndecided;
    static const int16_t kPast[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // Day 1, 1 January of year 1, is a Monday (2); year is 1 to 4000.
    const int y = year - 1;
    // Counts days from the start of year 1, with leap days of the years gone by and this year's
    // own once February is past. 1 January 2000 gives 729635 + 499 - 19 + 4 + 1 = 730120,
    // remainder 6, the entry of day 7, a Saturday.
    const int dayNumber = 365 * y + y / 4 - y / 100 + y / 400 + kPast[month - 1] + (leap && month > 2) + day;
    const int jump = mJumpTable[dayNumber % 7];
    if (jump == 0) return kKeyMatch;
    if (jump < 0 || jump >= 7) return kKeyEnd;
    // Less than a month on: at most one carry into the next month and year.
    day += jump;
    const int days = kDays[month - 1] + (leap && month == 2);
    // 30 December plus 4 days gives day 34, which becomes 3 January of the next year. Past year
    // 4000 there is no later date to offer.
    if (day > days) {
        day -= days;
        if (++month > 12) {
            month = 1;
            if (++year > 4000) return kKeyEnd;
        }
    }
    next.SetMidnightDate(year, month, day);
    return kKeySkip;
}

// The jump table is not stored; Read rebuilds it from the fields written here.
void DBTimeRegex::Write(SwapOStream& stream) const {
    stream.PutSwapped(uint8_t(mOpcode));
    mStart.Write(stream);
    mPattern.Write(stream);
    stream.PutSwapped(mFirstDayOfWeek);
}

bool DBTimeRegex::Read(SwapIStream& stream) {
    int8_t opcode = 0;
    stream.GetSwapped(opcode);
    mOpcode = opcode;
    // Both results go into variables before they are combined, as joining the calls with && would
    // leave the second pattern unread after an unsound first one.
    const bool start = mStart.Read(stream);
    const bool pattern = mPattern.Read(stream);
    stream.GetSwapped(mFirstDayOfWeek);
    std::istream& in = stream.GetIStream();
    mIsWeekday = ((mStart.mFlags | mPattern.mFlags) & DBTimePattern::kWeekday) != 0;
    if (mIsWeekday) InitializeJumpTable();
    return in.good() && start && pattern && opcode >= 0 && opcode <= 19 && mFirstDayOfWeek >= 1 &&
           mFirstDayOfWeek <= 7;
}

// True when no component in the type is any or a range and no half of the day is set, so one key
// describes the criterion. The masks gather those bits: 0xF7 for the date, 0x6FF00 for the time,
// and their union for a timestamp.
bool DBTimeRegex::IsExact(DBDataType type) const {
    const uint32_t f = mPattern.mFlags;
    if (type == kDBDate) return (f & 0xF7) == 0;
    if (type == kDBTime) return (f & 0x6FF00) == 0;
    return (f & 0x6FFF7) == 0;
}

// Tells whether the matching values form one unbroken stretch, so that a key range can find them.
// That holds when everything below the first open component is any: months 3 to 5 of 2020 with any
// day do, day 5 of any month does not.
bool DBTimeRegex::IsContiguous(DBDataType type) const {
    const DBTimePattern& p = mPattern;
    const bool halves = (p.mFlags & (DBTimePattern::kAM | DBTimePattern::kPM)) != 0;
    auto open = [&](int c) { return p.Any(c) || p.Range(c); };
    auto allAny = [&](std::initializer_list<int> cs) {
        for (int c : cs)
            if (!p.Any(c)) return false;
        return true;
    };
    // The time components are required to be any even for a pure date, which is how Reset leaves
    // them. A half of the day breaks the stretch, since the mornings of several days are not
    // adjacent.
    if (HasDate(type)) {
        if (open(kYear)) return allAny({kMonth, kDay, kHour, kMinute, kSecond, kFraction}) && !halves;
        if (open(kMonth)) return allAny({kDay, kHour, kMinute, kSecond, kFraction}) && !halves;
        if (open(kDay)) return allAny({kHour, kMinute, kSecond, kFraction}) && !halves;
        if (type == kDBDate) return true;
    }
    // The same hours in both halves make two stretches, unless the hour and all below it are any.
    if ((p.mFlags & (DBTimePattern::kAM | DBTimePattern::kPM)) == (DBTimePattern::kAM | DBTimePattern::kPM))
        return allAny({kHour, kMinute, kSecond, kFraction});
    if (open(kHour)) return allAny({kMinute, kSecond, kFraction});
    if (open(kMinute)) return allAny({kSecond, kFraction});
    if (open(kSecond)) return allAny({kFraction});
    return true;
}

// Needs ConvertToRanges to have run, since the keys are built straight from mMin and mMax.
void DBTimeRegex::AddFinder(DBDataType type, const DBFieldSpec& spec, DBFindRow& row) const {
    auto make = [&](DBFinder::FindKind kind) {
        auto f = std::make_unique<DBFinder>(spec, kind);
        f->mScope = DBFinder::kValueScope;
        return f;
    };
    auto keyOf = [](const DateTime& bound) {
        DBDateTimeKey key;
        key.Set(bound, false);
        return key;
    };
    auto pattern = [&] {
        auto f = make(DBFinder::kTimePattern);
        // The finder owns a copy, so it does not depend on the lifetime of this regex.
        f->mTimeRegex = std::make_unique<DBTimeRegex>(*this);
        row.OnlyAdd(std::move(f));
    };
    auto range = [&](const HBAbstractKey& begin, const HBAbstractKey& end, uint8_t flags) {
        auto f = make(DBFinder::kKeyRange);
        f->mBeginKey = begin;
        f->mEndKey = end;
        f->mFlags = flags;
        row.OnlyAdd(std::move(f));
    };
    auto match = [&](DBFinder::FindKind kind, const HBAbstractKey& key) {
        auto f = make(kind);
        f->mBeginKey = key;
        row.OnlyAdd(std::move(f));
    };
    if (mIsWeekday) return pattern();
    switch (mOpcode) {
    case kEqual:
        // Cheapest first: a single key, then one key range, and only for scattered matches a test
        // of each value.
        if (IsExact(type)) return match(DBFinder::kKeyMatch, keyOf(mPattern.mMin));
        if (IsContiguous(type))
            return range(keyOf(mPattern.mMin), keyOf(mPattern.mMax), DBFinder::kIncludeBegin | DBFinder::kIncludeEnd);
        return pattern();
    // Operators use the bound on their own side: "<2020" ends before the first moment of 2020,
    // "<=2020" runs through its last. With no flag for that end, the null and invalid entries
    // limit the range without being found.
    case kLess: return range(DBMetaTree::KNullEntry, keyOf(mPattern.mMin), 0);
    case kLessOrEqual: return range(DBMetaTree::KNullEntry, keyOf(mPattern.mMax), DBFinder::kIncludeEnd);
    case kGreater: return range(keyOf(mPattern.mMax), DBMetaTree::KInvalidEntry, 0);
    case kGreaterOrEqual: return range(keyOf(mPattern.mMin), DBMetaTree::KInvalidEntry, DBFinder::kIncludeBegin);
    case kRange: {
        // An empty pattern leaves its side open: the null or invalid entry stays as the limit,
        // without its include flag.
        HBKey<255> begin{std::in_place, 0}, end{std::in_place, 0};
        begin = DBMetaTree::KNullEntry;
        end = DBMetaTree::KInvalidEntry;
        uint8_t flags = 0;
        if ((mStart.mFlags & DBTimePattern::kEmptyPattern) == 0) {
            begin = keyOf(mStart.mMin);
            flags |= DBFinder::kIncludeBegin;
        }
        if ((mPattern.mFlags & DBTimePattern::kEmptyPattern) == 0) {
            end = keyOf(mPattern.mMax);
            flags |= DBFinder::kIncludeEnd;
        }
        return range(begin, end, flags);
    }
    case kDuplicates: return row.OnlyAdd(make(DBFinder::kDuplicates));
    case kDuplicatesAfterFirst: return row.OnlyAdd(make(DBFinder::kDuplicatesAfterFirst));
    case kEmptyOnly:
    case kEmptyExact: return match(DBFinder::kKeyMatch, DBMetaTree::KNullEntry);
    // Anything but the null entry counts as a value.
    case kAnyValue: return match(DBFinder::kKeyNotMatch, DBMetaTree::KNullEntry);
    case kInvalidValue: return match(DBFinder::kKeyMatch, DBMetaTree::KInvalidEntry);
    default: return;
    }
}

// The half of the day has no field of its own, so it reads as 0 here and is ignored by
// SetTimeComponent.
int TimeComponent(const DateTime& t, int c) {
    switch (c) {
    case kYear: return t.mYear;
    case kMonth: return t.mMonth;
    case kDay: return t.mDay;
    case kHour: return t.mHour;
    case kMinute: return t.mMinute;
    case kSecond: return t.mSec;
    case kFraction: return t.mMicroSec;
    default: return 0;
    }
}

// The value is narrowed to the field's width, so callers must pass one that fits: 16 bits, or 32
// for hours and microseconds.
void SetTimeComponent(DateTime& t, int c, long long v) {
    switch (c) {
    case kYear: t.mYear = int16_t(v); break;
    case kMonth: t.mMonth = int16_t(v); break;
    case kDay: t.mDay = int16_t(v); break;
    case kHour: t.mHour = int32_t(v); break;
    case kMinute: t.mMinute = int16_t(v); break;
    case kSecond: t.mSec = int16_t(v); break;
    case kFraction: t.mMicroSec = int32_t(v); break;
    default: break;
    }
}

}  // namespace Quarn
