/*
 * Does the date and time arithmetic behind DateTime: conversion between calendar fields and
 * running day or second counts, carrying of overflowing fields, week numbers, comparison, and the
 * century or era of a short year. Setters store fields together with the style and parse state
 * that later steer comparison. Carrying works on a wide copy: NormalizeElapsed settles the time,
 * NormalizeAsDate then settles month and day, and the result is written back if it fits. The one
 * piece of shared state is the atomic clock pointer. Set the date before the time, because SetTime
 * picks the time style from the year.
 */
#include "Support/Numbers/DateTime.h"

#include <atomic>
#include <cstdint>
#include <limits>

#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {

const int16_t sDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before each month in a common year; DayOfYearOf adds the leap day from March on, so 1 March
// of a leap year is 59 + 1 + 1 = 61.
const int16_t sPastDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Weekday of 1 January (0 Sunday) over the 28-year cycle of the Julian pattern, corrected
// per century by the callers.
const int sStartDay[28] = {6, 1, 2, 3, 4, 6, 0, 1, 2, 4, 5, 6, 0, 2,
                           3, 4, 5, 0, 1, 2, 3, 5, 6, 0, 1, 3, 4, 5};

// Kept as long long so that limits such as (kInt32Max + 1) * 3600 are computed in 64 bits and do
// not overflow.
constexpr long long kInt32Min = std::numeric_limits<int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<int32_t>::max();

// Null stands for the system clock, which ReadClock puts in at the moment of use.
std::atomic<DateTime::LocalClock> sLocalClock{nullptr};

bool FitsInt16(long long v) { return v >= -32768 && v <= 32767; }
bool FitsInt32(long long v) { return v >= kInt32Min && v <= kInt32Max; }

// Floor division and the matching non-negative remainder.
long long FloorDiv(long long a, long long b) {
    long long q = a / b;
    // C++ division truncates toward zero, so an inexact quotient of operands with different signs
    // is one too high. FloorDiv(-1, 60) goes from 0 to -1, and FloorMod then gives 59.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
long long FloorMod(long long a, long long b) { return a - FloorDiv(a, b) * b; }

// Weekday of 1 January, 0 Sunday to 6 Saturday.
int StartDayOfYear(int y) {
    // Each dropped leap day moves the weekday back by one, which equals 12 steps back in the
    // 28-year table. In a century year that is not leap, the dropped day comes after 1 January, so
    // one weekday is added back. For 1900 the index is 24 + 5600 - 180 = 5444, which is 12 modulo
    // 28; the entry 0 plus 1 gives Monday.
    if (y % 100 == 0 && y % 400 != 0) {
        int i = y % 28 + 5600 - 12 * (y / 100 - y / 400);
        return (sStartDay[i % 28] + 1) % 7;
    }
    // 5600 is a multiple of 28, so it leaves the table entry unchanged while keeping the index
    // from going negative for a 16-bit year.
    int i = y % 28 + 5600 - 12 * (y / 100) + 12 * (y / 400);
    return sStartDay[i % 28];
}

int DayOfYearOf(long long year, int month, int day) {
    // The 0 for a bad month also protects the table index. The day itself is not checked, so a day
    // past the month's end simply counts on.
    if (month < 1 || month > 12) return 0;
    int n = sPastDays[month - 1] + day;
    if (month > 2 && Calendar::IsLeapYear(year)) ++n;
    return n;
}

int WeekOfFiscalYear(int year, int firstDay, int dayOfYear) {
    for (int guard = 0; guard < 4; ++guard) {
        // x is the number of days, 1 to 7, from 1 January to the end of its week. Multiplying by 6
        // is the same as subtracting modulo 7, without a negative operand. For 2021, which starts
        // on a Friday, and firstDay 2, x is 37 % 7 + 1 = 3.
        int x = ((StartDayOfYear(year) + 1) * 6 + firstDay - 1) % 7 + 1;
        if (dayOfYear <= x) {
            if (x > 3) return 1;
            // A first week of three days or fewer belongs to the year before, so the day is
            // counted on from there. 1 January 2021 becomes day 367 of 2020, where x is 5 and w is
            // 361 / 7 + 2 = 53.
            --year;
            dayOfYear += Calendar::IsLeapYear(year) ? 366 : 365;
            continue;
        }
        int w = (dayOfYear - x - 1) / 7 + 1 + (x > 3 ? 1 : 0);
        if (w == 53) {
            // Week 53 stands only if next year's first week is too short to claim these days. For
            // 2020 the next x is 3, so 53 stays; with 4 or more, the days are in week 1.
            int next = ((StartDayOfYear(year + 1) + 1) * 6 + firstDay - 1) % 7 + 1;
            return next < 4 ? 53 : 1;
        }
        return w;
    }
    return 1;
}

// The largest day number whose year still fits the 16-bit year field.
constexpr long long kMaxDayNumber = 365LL * 32766 + 32766 / 4 - 32766 / 100 + 32766 / 400 + 365;

bool ReadClock(DateTime::LocalClockReading& reading) {
    DateTime::LocalClock clock = sLocalClock.load(std::memory_order_acquire);
    if (clock == nullptr) clock = &DateTime::SystemLocalClock;
    return clock(reading);
}

FixPt FixPtOf(long long v) { return FixPt(v, FixPt::kMinPrecision); }

// A FixPt argument as a plain number: empty counts as 0.
FixPt Operand(const FixPt& x) {
    if (x.IsEmpty()) return FixPtOf(0);
    return x;
}

// The first six fraction digits of a number, truncated, without sign.
long FractionMicroseconds(const FixPt& x) { return static_cast<long>(x.GetDigit(-1) / 1000); }

}  // namespace

// ---- Calendar ------------------------------------------------------------------------

bool Calendar::IsLeapYear(long long year) {
    if (year < 0) year = 1 - year;
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int Calendar::DaysInMonth(long long year, int month) {
    // Validity checks lean on this 0: with month 13, the test day <= 0 fails for a day of 1 or
    // more.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && IsLeapYear(year)) return 29;
    return sDaysPerMonth[month - 1];
}

// ---- Clock ---------------------------------------------------------------------------

DateTime::LocalClock DateTime::SetLocalClock(LocalClock clock) {
    // The returned pointer may be null, meaning the system clock was in use; handing it back to
    // this method restores that state.
    return sLocalClock.exchange(clock, std::memory_order_acq_rel);
}

void DateTime::NowMicroSec() {
    LocalClockReading r;
    if (!ReadClock(r)) {
        // Without a clock there is no moment to give; the value says so rather than lying.
        Invalidate();
        return;
    }
    mYear = static_cast<int16_t>(r.year);
    mMonth = static_cast<int16_t>(r.month);
    mDay = static_cast<int16_t>(r.day);
    mHour = r.hour;
    mMinute = static_cast<int16_t>(r.minute);
    mSec = static_cast<int16_t>(r.second);
    mMicroSec = r.microsecond;
    long offset = r.gmtOffsetSeconds / 60;
    // The offset is kept in minutes, so 19800 seconds become 330. An offset too large for the
    // field is stored as none.
    mGMTOffset = FitsInt16(offset) && offset != kNoGMTOffset ? static_cast<int16_t>(offset) : kNoGMTOffset;
    mIsEmpty = false;
    mLastParsingResults = kExact;
    mDateStyle = 1;
    mTimeStyle = 3;
}

void DateTime::Now() {
    NowMicroSec();
    // After a failed clock reading the value is already invalid with 0 microseconds, so this
    // changes nothing then.
    mMicroSec = 0;
}

// Gives 0 when the clock cannot be read, because Invalidate clears the year.
int DateTime::CurrentYear() {
    DateTime now;
    now.NowMicroSec();
    return now.mYear;
}

// ---- Setting -------------------------------------------------------------------------

void DateTime::SetDate(short month, short day, short year, bool clearState) {
    // The fields are stored without a range check; NormalizeAsDate or IsValidDate deals with a day
    // such as 31 February. With clearState false, the empty flag and parse result stay for the
    // caller to settle.
    mMonth = month;
    mDay = day;
    mYear = year;
    // A year of 0 or below counts as having no date, which also makes a following SetTime treat
    // the value as undated.
    mDateStyle = year > 0 ? 1 : 0;
    mSepChar = 0;
    if (clearState) {
        mIsEmpty = false;
        mLastParsingResults = kExact;
    }
}

void DateTime::SetTime(long long hour, long minute, long second, long microsecond, bool clearState) {
    // The carried hour must fit its 32-bit field and the microseconds theirs; a time that
    // cannot be held becomes 0:00:00 rather than a wrapped value.
    __int128 m = static_cast<__int128>(minute) + second / 60;
    // Whole minutes and hours are carried upward while microseconds are not. 1:59:60 gives m = 60
    // and h = 2, stored as 2:00:00. The 128-bit sums cannot overflow, whatever the arguments.
    __int128 h = static_cast<__int128>(hour) + m / 60;
    if (!FitsInt32(hour) || h < kInt32Min || h > kInt32Max || !FitsInt32(microsecond)) {
        hour = 0;
        minute = second = microsecond = 0;
        m = 0;
        h = 0;
    }
    int oldStyle = mTimeStyle;
    mSec = static_cast<int16_t>(second % 60);
    mHour = static_cast<int32_t>(h);
    mMinute = static_cast<int16_t>(m % 60);
    mMicroSec = static_cast<int32_t>(microsecond);
    // The style depends on what the value held before: with a year it is 3. An undated value gets
    // 4 for a time of day and 1 for a duration, so a fresh value set to 10:30 gets 4 and one set
    // to 25:00 gets 1. The empty flag and parse result are read here, so they must not be cleared
    // until afterwards.
    if (mYear > 0) {
        mTimeStyle = 3;
    } else if (mIsEmpty || (mLastParsingResults != kInvalid && oldStyle != 0)) {
        bool timeOfDay = mHour >= 0 && mHour <= 23 && mMinute >= 0 && mMinute <= 59 && mSec >= 0 &&
                         mSec <= 59 && mMicroSec >= 0 && mMicroSec <= 999999;
        mTimeStyle = (oldStyle == 3 || oldStyle == 4 || timeOfDay) ? 4 : 1;
    } else {
        mTimeStyle = 1;
    }
    if (clearState) {
        mIsEmpty = false;
        mLastParsingResults = kExact;
    }
}

void DateTime::Invalidate() {
    // An invalid value is not empty; IsInvalid needs both facts. The styles are left alone, since
    // the zero year or the invalid result is enough to have the value written as a question mark.
    mIsEmpty = false;
    mYear = mMonth = mDay = 0;
    mHour = 0;
    mMinute = mSec = 0;
    mMicroSec = 0;
    mLastParsingResults = kInvalid;
    mGMTOffset = kNoGMTOffset;
}

// Division truncates toward zero, so 123456 becomes 123000 and -1234 becomes -1000.
void DateTime::SetMSecOnly() { mMicroSec = mMicroSec / 1000 * 1000; }

void DateTime::SetDaysSinceEpoch(long long n) {
    // A count of 0 or less means no date, not an error: the value ends up exact, not empty, and
    // without a date style. The time fields are untouched.
    if (n <= 0) {
        mYear = mMonth = mDay = 0;
        mDateStyle = 0;
    } else if (n > kMaxDayNumber) {
        // The year would not fit its field.
        Invalidate();
        return;
    } else {
        // From a zero-based day, whole cycles of 400, 100, 4 and 1 years are taken off in turn,
        // with 146097, 36524, 1461 and 365 days.
        long long d = n - 1;
        long long q400 = d / 146097;
        d -= q400 * 146097;
        long long q100 = d / 36524;
        // The longer cycle has one day more than its four parts, so its last day would open a
        // fifth part. Day 146097 gives q100 = 4, cut to 3, and later q1 = 4, cut to 3; the year is
        // 300 + 96 + 3 + 1 = 400 and the day 366, which is 31 December.
        if (q100 == 4) q100 = 3;
        d -= q100 * 36524;
        long long q4 = d / 1461;
        if (q4 == 25) q4 = 24;
        d -= q4 * 1461;
        long long q1 = d / 365;
        if (q1 == 4) q1 = 3;
        d -= q1 * 365;
        long long year = 400 * q400 + 100 * q100 + 4 * q4 + q1 + 1;
        int day = static_cast<int>(d) + 1;
        int month = 1;
        while (month < 12 && day > Calendar::DaysInMonth(year, month)) {
            day -= Calendar::DaysInMonth(year, month);
            ++month;
        }
        mYear = static_cast<int16_t>(year);
        mMonth = static_cast<int16_t>(month);
        mDay = static_cast<int16_t>(day);
        mDateStyle = 1;
    }
    mIsEmpty = false;
    mLastParsingResults = kExact;
    mSepChar = 0;
}

void DateTime::SetSecsSinceMidnight(const FixPt& s) {
    if (!s.IsEmpty() && s.GetLastParsingResults() > 2) {
        mLastParsingResults = kInvalid;
        return;
    }
    FixPt v = Operand(s);
    bool negative = v.IsNegative();
    // The split is done on the magnitude and the sign is put back on each field below, so the
    // stored components agree in sign. -5400.5 becomes -1 hour, -30 minutes, 0 seconds and -500000
    // microseconds. SetTime therefore chooses the style from the magnitude.
    if (negative) v.Negate();
    // Hours of 2^31 or more cannot be held.
    if (!(v < FixPtOf((kInt32Max + 1) * 3600))) {
        mLastParsingResults = kInvalid;
        return;
    }
    // The fraction is taken before the copy is truncated to whole seconds.
    long micro = FractionMicroseconds(v);
    FixPt whole(v);
    whole.Truncate(0);
    long long w = whole.AsLongLong();
    long long h = w / 3600, r = w % 3600;
    long minutes = static_cast<long>(r / 60), seconds = static_cast<long>(r % 60);
    SetTime(h, minutes, seconds, micro, true);
    if (negative) {
        mHour = -mHour;
        mMinute = static_cast<int16_t>(-mMinute);
        mSec = static_cast<int16_t>(-mSec);
        mMicroSec = -mMicroSec;
    }
}

void DateTime::SetSecondsSinceEpoch(const FixPt& s) {
    if ((!s.IsEmpty() && s.GetLastParsingResults() > 2) || (!s.IsEmpty() && s.IsNegative()) ||
        !(Operand(s) < FixPtOf((kMaxDayNumber) * 86400))) {
        Invalidate();
        return;
    }
    FixPt v = Operand(s);
    long micro = FractionMicroseconds(v);
    FixPt whole(v);
    whole.Truncate(0);
    long long w = whole.AsLongLong();
    // Second 0 is midnight at the start of day 1, hence the + 1; GetSecondsSinceEpoch takes it off
    // again. 90061.5 gives day 2 at 1:01:01 and 500000 microseconds.
    SetDaysSinceEpoch(w / 86400 + 1);
    long long r = w % 86400;
    SetTime(r / 3600, static_cast<long>(r % 3600 / 60), static_cast<long>(r % 60), 0, true);
    mTimeStyle = 3;
    mMicroSec = static_cast<int32_t>(micro);
}

Error DateTime::SetNormalizedDate(const FixPt& year, const FixPt& month, const FixPt& day) {
    const FixPt lo = FixPtOf(-32768), hi = FixPtOf(32767);
    auto inRange = [&](const FixPt& x) {
        FixPt v = Operand(x);
        return !v.IsNaN() && !(v < lo) && !(hi < v);
    };
    // The ranges are tested before a field is stored, so a refused argument leaves the old date in
    // place and only marks the value invalid.
    if (!inRange(year) || !inRange(month) || !inRange(day)) {
        mLastParsingResults = kInvalid;
        return kOutOfRange;
    }
    mYear = static_cast<int16_t>(Operand(year).AsLongLong());
    mMonth = static_cast<int16_t>(Operand(month).AsLongLong());
    mDay = static_cast<int16_t>(Operand(day).AsLongLong());
    mDateStyle = mYear > 0 ? 1 : 0;
    mIsEmpty = false;
    mLastParsingResults = kExact;
    mSepChar = 0;
    // The stored parts may still overflow and are carried here: 2023, 14, 31 becomes February
    // 2024, day 31, and then 2 March 2024. An existing time takes part too, so an hour of 25 adds
    // a day.
    return NormalizeAsDate();
}

Error DateTime::SetNormalizedTime(const FixPt& hours, const FixPt& minutes, const FixPt& seconds) {
    FixPt h = Operand(hours), m = Operand(minutes), s = Operand(seconds);
    if (h.IsNaN() || m.IsNaN() || s.IsNaN()) {
        mLastParsingResults = kInvalid;
        return kOutOfRange;
    }
    // Hours, minutes and whole seconds are summed as seconds so that fractional hours and mixed
    // signs resolve: 1.5 hours become 5400 seconds. The fraction of the seconds argument is kept
    // apart and added as microseconds.
    FixPt t(s);
    t.Truncate(0);
    m *= FixPtOf(60);
    h *= FixPtOf(3600);
    t += m;
    t += h;
    bool negative = t.IsNegative();
    FixPt magnitude(t);
    if (negative) magnitude.Negate();
    if (magnitude.IsNaN() || !(magnitude < FixPtOf((kInt32Max + 1) * 3600))) {
        mLastParsingResults = kInvalid;
        return kOutOfRange;
    }
    magnitude.Truncate(0);
    long long total = magnitude.AsLongLong();
    long long hh = total / 3600, mm = total % 3600 / 60, ss = total % 60;
    if (negative) {
        hh = -hh;
        mm = -mm;
        ss = -ss;
    }
    long micro = FractionMicroseconds(s);
    // The microseconds follow the sign of the seconds argument, which may differ from that of the
    // total. For 1 hour and -0.5 seconds, SetTime stores 1:00:00 with -500000, and the normalising
    // call turns it into 0:59:59.5.
    if (s.IsNegative()) micro = -micro;
    SetTime(hh, static_cast<long>(mm), static_cast<long>(ss), micro, true);
    return NormalizeAsElaspedTime();
}

// ---- Reading -------------------------------------------------------------------------

bool DateTime::HasMixedSigns() const {
    // Zero agrees with either sign, so 0:-5:0 is not mixed.
    bool allNonNegative = mHour >= 0 && mMinute >= 0 && mSec >= 0 && mMicroSec >= 0;
    bool allNonPositive = mHour <= 0 && mMinute <= 0 && mSec <= 0 && mMicroSec <= 0;
    return !allNonNegative && !allNonPositive;
}

DateTime DateTime::NormalizedCopy() const {
    DateTime copy(*this);
    copy.NormalizeAsElaspedTime();
    return copy;
}

// These getters may differ from the raw fields: -1:30:00 reads as hour 0 and minute -30. The
// stored value is not changed.
int DateTime::GetHour() const { return HasMixedSigns() ? NormalizedCopy().mHour : mHour; }
int DateTime::GetMinute() const { return HasMixedSigns() ? NormalizedCopy().mMinute : mMinute; }
int DateTime::GetSec() const { return HasMixedSigns() ? NormalizedCopy().mSec : mSec; }
int DateTime::GetUSec() const { return HasMixedSigns() ? NormalizedCopy().mMicroSec : mMicroSec; }

int DateTime::GetComponentValue(DateComponent component) const {
    switch (component) {
        case kYear: return mYear;
        case kMonth: return mMonth;
        case kDay: return mDay;
        case kHour: return GetHour();
        case kMinute: return GetMinute();
        case kSecond: return GetSec();
        case kMicroSecond: return GetUSec();
    }
    return 0;
}

long long DateTime::GetDaysSinceEpoch() const {
    // A month outside 1 to 12 (possible in values read from outside) gives no day number.
    if (mYear < 1 || mMonth < 1 || mMonth > 12) return 0;
    // Whole years before this one, their leap days, then the day within the year. 1 January 2000
    // gives 729635 + 499 - 19 + 4 + 1 = 730120, the inverse of SetDaysSinceEpoch.
    long long y = mYear - 1;
    return 365 * y + y / 4 - y / 100 + y / 400 + DayOfYear();
}

FixPt DateTime::GetSecsSinceMidnight() const {
    // The raw fields are summed, so mixed signs cancel out without normalising.
    FixPt t = FixPtOf(static_cast<long long>(mHour) * 3600 + mMinute * 60LL + mSec);
    FixPt u = FixPtOf(mMicroSec);
    u.Div10(6);
    t += u;
    return t;
}

FixPt DateTime::GetSecondsSinceEpoch() const {
    FixPt t = FixPtOf((GetDaysSinceEpoch() - 1) * 86400);
    t += GetSecsSinceMidnight();
    // An undated value has day count 0 and starts at -86400, so noon alone sums to -43200 and
    // gives NaN.
    if (t.IsNegative()) t.SetNaN();
    return t;
}

FixPt DateTime::GetSeconds() const {
    FixPt u = FixPtOf(GetUSec());
    u.Div10(6);
    u += GetSec();
    return u;
}

int DateTime::DayOfYear() const { return DayOfYearOf(mYear, mMonth, mDay); }

int DateTime::DayOfWeek() const {
    // The + 7 keeps the sum from going negative when the day of the year is negative. 1 January
    // 2024 starts on weekday 1, so (0 + 1 + 7) % 7 + 1 = 2, Monday.
    return (StartDayOfYear(mYear) - 1 + DayOfYear() % 7 + 7) % 7 + 1;
}

int DateTime::WeekOfYear() const { return (StartDayOfYear(mYear) + DayOfYear() - 1) / 7 + 1; }

int DateTime::WeekOfYearFiscal(short firstDay) const {
    return WeekOfFiscalYear(mYear, firstDay, DayOfYear());
}

bool DateTime::IsNegative() const {
    if (mHour >= 0 && mMinute >= 0 && mSec >= 0 && mMicroSec >= 0) return false;
    if (mHour <= 0 && mMinute <= 0 && mSec <= 0 && mMicroSec <= 0) return true;
    // Components may still differ in sign after normalising, as in 0:-1:30, which is -30 seconds;
    // a negative component left over therefore decides.
    DateTime c = NormalizedCopy();
    return c.mHour < 0 || c.mMinute < 0 || c.mSec < 0 || c.mMicroSec < 0;
}

bool DateTime::IsMonthDayCombinationValid() const {
    if (mMonth < 1 || mMonth > 12 || mDay < 1 || mDay > 31) return false;
    // There is no year to judge by here, so 29 February is accepted.
    return mDay <= sDaysPerMonth[mMonth - 1] || (mMonth == 2 && mDay == 29);
}

bool DateTime::IsValidTime() const {
    if (mIsEmpty) return true;
    if (mLastParsingResults == kInvalid) return false;
    return mTimeStyle != 0;
}

bool DateTime::IsValidDate() const {
    if (mIsEmpty) return true;
    if (mLastParsingResults == kInvalid || mDateStyle == 0 || mYear == 0) return false;
    if (mHour > 24 || static_cast<long long>(mHour) * 3600 + mMinute * 60 + mSec >= 86400) return false;
    if (mYear < 1 || mYear > 4000) return false;
    return mDay >= 1 && mDay <= Calendar::DaysInMonth(mYear, mMonth);
}

bool DateTime::IsValidTimeStamp() const { return IsValidDate() && mTimeStyle != 0; }

bool DateTime::operator==(const DateTime& o) const {
    // Empty values equal one another and nothing else, and invalid values behave likewise. The
    // offset from GMT and the typed separator play no part.
    if (mIsEmpty || o.mIsEmpty) return mIsEmpty == o.mIsEmpty;
    bool invalid = mLastParsingResults == kInvalid, oInvalid = o.mLastParsingResults == kInvalid;
    if (invalid || oInvalid) return invalid == oInvalid;
    if (mDateStyle != o.mDateStyle) return false;
    // Style 4, which SetTime gives an undated time of day, can match another time style; other
    // differing styles make values unequal even when their fields agree.
    if (mTimeStyle != o.mTimeStyle && mTimeStyle != 4 && o.mTimeStyle != 4) return false;
    if (mDateStyle == 1 && (mYear != o.mYear || mMonth != o.mMonth || mDay != o.mDay)) return false;
    // A value without a time matches any time it may be compared with, whichever side it is on.
    if (mTimeStyle == 0 || o.mTimeStyle == 0) return true;
    return mHour == o.mHour && mMinute == o.mMinute && mSec == o.mSec && mMicroSec == o.mMicroSec;
}

bool DateTime::operator<(const DateTime& o) const {
    // An empty value sorts before a non-empty one. Undated values count as day 0 and so come
    // before dated ones; styles do not affect the order.
    if (o.mIsEmpty) return false;
    if (mIsEmpty) return true;
    long long a = GetDaysSinceEpoch(), b = o.GetDaysSinceEpoch();
    if (a != b) return a < b;
    return GetSecsSinceMidnight() < o.GetSecsSinceMidnight();
}

// ---- Normalising ---------------------------------------------------------------------

// The fields in wide integers, so that carries can never wrap a field.
struct DateTime::Wide {
    long long year, month, day, hour, minute, second, micro;
    int dateStyle;
};

Error DateTime::NormalizeElapsed(Wide& w, int depth) const {
    Error result = mLastParsingResults == kInvalid ? kOutOfRange : 0;
    // Carries a component into the next larger one; a negative component borrows only
    // when allowed, so an undated duration keeps its sign.
    auto settle = [](long long& small, long long& large, long long base, bool borrow) {
        if (small >= base) {
            large += small / base;
            small %= base;
        } else if (small < 0 && borrow) {
            large += FloorDiv(small, base);
            small = FloorMod(small, base);
        }
    };
    bool dated = w.dateStyle == 1;
    // The smallest unit goes first because its carry can overflow the next. An undated 0:01:00
    // with -500000 microseconds borrows a second, then a minute, and ends as 0:00:59.5.
    settle(w.micro, w.second, 1000000, dated || w.second > 0 || w.minute > 0 || w.hour > 0);
    settle(w.second, w.minute, 60, dated || w.minute > 0 || w.hour > 0);
    settle(w.minute, w.hour, 60, dated || w.hour > 0);
    // With a year, hours move into days in both directions: hour 25 adds a day and leaves 1, hour
    // -1 takes a day and leaves 23. Without one, the hour may grow freely.
    if (w.year != 0) {
        w.day += FloorDiv(w.hour, 24);
        w.hour = FloorMod(w.hour, 24);
        return result;
    }
    bool allNonNegative = w.hour >= 0 && w.minute >= 0 && w.second >= 0 && w.micro >= 0;
    bool allNonPositive = w.hour <= 0 && w.minute <= 0 && w.second <= 0 && w.micro <= 0;
    if (allNonNegative || allNonPositive || w.hour >= 0 || depth > 4) return result;
    // A negative hour with positive smaller parts is settled by flipping the signs, so the
    // borrowing above applies. -1:30 becomes 1:-30, settles to 0:30 and flips back to 0:-30.
    w.hour = -w.hour, w.minute = -w.minute, w.second = -w.second, w.micro = -w.micro;
    result = NormalizeElapsed(w, depth + 1);
    w.hour = -w.hour, w.minute = -w.minute, w.second = -w.second, w.micro = -w.micro;
    return result;
}

// With a year set, the day may pass the end of its month here, as 31 January 25:00 becoming day
// 32; NormalizeAsDate carries that on.
Error DateTime::NormalizeAsElaspedTime() {
    Wide w{mYear, mMonth, mDay, mHour, mMinute, mSec, mMicroSec, mDateStyle};
    Error result = NormalizeElapsed(w, 0);
    // Fields that would not fit are left as they were.
    if (!FitsInt16(w.day) || !FitsInt32(w.hour)) return kOutOfRange;
    mDay = static_cast<int16_t>(w.day);
    mHour = static_cast<int32_t>(w.hour);
    mMinute = static_cast<int16_t>(w.minute);
    mSec = static_cast<int16_t>(w.second);
    mMicroSec = static_cast<int32_t>(w.micro);
    return result;
}

Error DateTime::NormalizeAsDate() {
    if (mYear == 0 && mMonth == 0 && mDay == 0) return kOutOfRange;
    Wide w{mYear, mMonth, mDay, mHour, mMinute, mSec, mMicroSec, mDateStyle};
    Error result = NormalizeElapsed(w, 0);
    if (w.year != 0) {
        if (w.month > 12) {
            // Subtracting 1 first keeps December in its own year: month 24 adds 23 / 12 = 1 year
            // and stays month 12.
            w.year += (w.month - 1) / 12;
            w.month = (w.month - 1) % 12 + 1;
        } else if (w.month < 1) {
            // Month 0 is December of the year before, and month -13 goes back two years to month
            // 11.
            w.year += w.month / 12 - 1;
            w.month = w.month + (-w.month / 12) * 12 + 12;
        }
        // Whole 400-year cycles first while every year they span is positive (the cycle
        // repeats exactly there), then month by month.
        while (w.day > 146097 && w.year >= 1 && w.year < 100000) {
            w.day -= 146097;
            w.year += 400;
        }
        while (w.day < -146097 && w.year > 401) {
            w.day += 146097;
            w.year -= 400;
        }
        while (w.day < 1 && w.year > -100000) {
            // Day 0 is the last day of the month before: day 0 of March 2024 steps to February and
            // becomes 29.
            --w.month;
            if (w.month < 1) {
                w.month = 12;
                --w.year;
            }
            w.day += Calendar::DaysInMonth(w.year, static_cast<int>(w.month));
        }
        while (w.day > Calendar::DaysInMonth(w.year, static_cast<int>(w.month)) && w.year < 100000) {
            w.day -= Calendar::DaysInMonth(w.year, static_cast<int>(w.month));
            if (++w.month > 12) {
                w.month = 1;
                ++w.year;
            }
        }
        // Years outside 1 to 4000 are reported, yet the carried fields are still stored when they
        // fit; the caller must look at the result.
        if (w.year < 1 || w.year > 4000) result = kOutOfRange;
    }
    if (!FitsInt16(w.year) || !FitsInt16(w.day) || !FitsInt32(w.hour)) return kOutOfRange;
    mYear = static_cast<int16_t>(w.year);
    mMonth = static_cast<int16_t>(w.month);
    mDay = static_cast<int16_t>(w.day);
    mHour = static_cast<int32_t>(w.hour);
    mMinute = static_cast<int16_t>(w.minute);
    mSec = static_cast<int16_t>(w.second);
    mMicroSec = static_cast<int32_t>(w.micro);
    return result;
}

void DateTime::AdjustForEndOfRange() {
    if (mTimeStyle != 0 && mDateStyle == 0) return;
    if (mTimeStyle != 0 && mDateStyle != 0) {
        if (mHour > 23) mHour = 23;
        if (mMinute > 59) mMinute = 59;
        if (mSec > 59) mSec = 59;
        if (mMicroSec > 999999) mMicroSec = 999999;
    }
    if (mDateStyle != 0) {
        if (mMonth > 11) mMonth = 12;
        // The length is 0 for a month below 1, and the day is then left alone. Day 31 of February
        // 2023 becomes 28.
        int length = Calendar::DaysInMonth(mYear, mMonth);
        if (length != 0 && mDay > length) mDay = static_cast<int16_t>(length);
    }
}

void DateTime::AdjustTwoDigitYear(int& year) {
    int current = CurrentYear();
    int yy = current % 100, k = current - yy;
    // The century is chosen around the current year. In 2026, yy is 26 and k is 2000, so 56
    // becomes 2056 and 57 becomes 1957; in 2080, 9 becomes 2109 and 10 becomes 2010.
    if (yy <= 69) year = year > yy + 30 ? year - 100 + k : year + k;
    else year = year < yy - 70 ? year + 100 + k : year + k;
}

void DateTime::AdjustEmperorYear(int& year, unsigned short era, int digits) {
    switch (era) {
        // Each offset is the year before the era's first, so year 1 with 'r' gives 2019.
        case 'r': year += 2018; return;
        case 'h': year += 1988; return;
        case 's': year += 1925; return;
        case 't': year += 1911; return;
        case 'm': year += 1867; return;
        default: break;
    }
    if (digits > 2) return;
    // An unmarked year belongs to the latest era that has reached it: the present era
    // (from 2019) up to its current year, then the eras before it.
    unsigned u = static_cast<unsigned>(year);
    // With a current year of 2026 this is 8, so an unmarked 8 gives 2026, 9 gives 1997, 26 gives
    // 1951 and 65 gives 1965.
    const int reiwa = CurrentYear() - 2018;
    if (u >= 1 && static_cast<int>(u) <= reiwa) year += 2018;
    else if (u <= 25) year += 1988;
    else if (u <= 64) year += 1925;
    else year += 1900;
}

}  // namespace Quarn
