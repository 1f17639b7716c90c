#pragma once
// The engine's one value type for dates, times of day, timestamps and elapsed times: a
// broken-down proleptic Gregorian date (years 1 to 4000, day 1 is 0001-01-01) and a time
// whose hour may pass 23 or go negative for durations. The value also remembers how it was
// typed (date and time style, date separator, last parse result) so that formatting gives
// back the same shape.

#include <cstdint>

#include "Support/Runtime/Errors.h"

namespace Quarn {

class FixPt;
class International;
class Locale;
class Text;
class TextIterator;
class unistring;

class DateTime {
public:
    // Components for GetComponentValue; 5 and other values give 0.
    enum DateComponent : int {
        kYear = 1,
        kMonth = 2,
        kDay = 3,
        kHour = 4,
        kMinute = 6,
        kSecond = 7,
        kMicroSecond = 8,
    };

    // Parse result codes (mLastParsingResults).
    enum ParsingResults : int { kExact = 0, kCompleted = 1, kEmpty = 2, kInvalid = 3 };

    // Text conversion modes: 0 normal; 1 and 2 read text written by older versions leniently.
    enum Pre7Conversion : int { kNoConversion = 0, kPre7Dates = 1, kPre7Times = 2 };

    static constexpr int16_t kNoGMTOffset = 0x7FFF;
    static constexpr int kOutOfRange = 14;

    // One reading of the local wall clock.
    struct LocalClockReading {
        int year = 0;         // e.g. 2026
        int month = 0;        // 1 to 12
        int day = 0;          // 1 to 31
        int hour = 0;
        int minute = 0;
        int second = 0;
        int microsecond = 0;
        long gmtOffsetSeconds = 0;  // east positive
    };
    // Fills the reading; false when the clock could not be read.
    using LocalClock = bool (*)(LocalClockReading&);
    // Replaces the clock behind Now, NowMicroSec and the completion of two-digit and missing
    // years; null restores the system clock. Returns the clock replaced.
    static LocalClock SetLocalClock(LocalClock clock);
    // The system's local wall clock.
    static bool SystemLocalClock(LocalClockReading& reading);

    DateTime() = default;

    // Setting.
    void SetDate(short month, short day, short year, bool clearState);
    void SetTime(long long hour, long minute, long second, long microsecond, bool clearState);
    void Invalidate();
    void SetMSecOnly();
    void Now();
    void NowMicroSec();
    void SetDaysSinceEpoch(long long days);
    void SetSecsSinceMidnight(const FixPt& seconds);
    void SetSecondsSinceEpoch(const FixPt& seconds);
    Error SetNormalizedDate(const FixPt& year, const FixPt& month, const FixPt& day);
    Error SetNormalizedTime(const FixPt& hours, const FixPt& minutes, const FixPt& seconds);

    // Reading. The time getters normalise a copy when the components' signs are mixed.
    int GetHour() const;
    int GetMinute() const;
    int GetSec() const;
    int GetUSec() const;
    int GetComponentValue(DateComponent component) const;
    long long GetDaysSinceEpoch() const;
    FixPt GetSecsSinceMidnight() const;
    FixPt GetSecondsSinceEpoch() const;
    FixPt GetSeconds() const;
    int DayOfYear() const;
    // 1 Sunday to 7 Saturday.
    int DayOfWeek() const;
    // Weeks begin on Sunday; week 1 holds 1 January.
    int WeekOfYear() const;
    // Week 1 is the first week with four days in the year; firstDay 1 Sunday to 7 Saturday
    // (2 gives ISO 8601 weeks).
    int WeekOfYearFiscal(short firstDay) const;
    bool IsNegative() const;
    bool IsValidDate() const;
    bool IsValidTime() const;
    bool IsValidTimeStamp() const;
    bool IsMonthDayCombinationValid() const;
    bool IsEmpty() const { return mIsEmpty; }
    bool IsInvalid() const { return !mIsEmpty && mLastParsingResults == kInvalid; }

    bool operator==(const DateTime& other) const;
    bool operator<(const DateTime& other) const;

    // Normalising: result 0, or 14 when the value is invalid or leaves its range.
    Error NormalizeAsElaspedTime();
    Error NormalizeAsDate();
    // Moves a partly given value to the last moment it stands for.
    void AdjustForEndOfRange();

    static void AdjustTwoDigitYear(int& year);
    // era: the lower-case era letter, or any other unit for none; digits: how many digits
    // the year was written with.
    static void AdjustEmperorYear(int& year, unsigned short era, int digits);
    // The current local year.
    static int CurrentYear();

    // Text. Set resets the value, then reads the text; the result code is returned.
    int Set(const unistring& text, const Locale& locale, Pre7Conversion mode = kNoConversion);
    int Set(const unistring& text, const International& international,
            Pre7Conversion mode = kNoConversion);
    // The characters of a styled text, read normally.
    int Set(const Text& text, const Locale& locale);
    // The iterator's current word, or its current value when no word is current (the whole
    // text before the first value), read with the iterator's International.
    int Set(const TextIterator& iterator);
    // The value written with the locale's conventions; empty for an empty value.
    void GetText(unistring& text, const Locale& locale) const;
    void GetText(unistring& text, const International& international) const;
    void GetText(Text& text, const Locale& locale) const;
    // Rewrites a date or time typed in one locale's conventions in another's; text that does
    // not read as a date or time comes back unchanged, blank text gives empty text.
    static void Translate(const unistring& in, unistring& out, const Locale& from, const Locale& to);
    // The same for styled text; text that does not read comes back with its styles.
    static void Translate(const Text& in, Text& out, const Locale& from, const Locale& to);

    // The empty value of a fresh DateTime.
    void Reset() { *this = DateTime(); }

    int16_t mYear = 0;
    int16_t mMonth = 0;
    int16_t mDay = 0;
    int16_t mGMTOffset = kNoGMTOffset;
    int32_t mHour = 0;
    int16_t mMinute = 0;
    int16_t mSec = 0;
    int32_t mMicroSec = 0;
    bool mIsEmpty = true;
    bool mOutputGMTOffset = false;
    int mOutputMicroSecDigits = -6;
    int mDateStyle = 0;
    int mTimeStyle = 0;
    unsigned short mSepChar = 0;
    int mLastParsingResults = kEmpty;

private:
    struct Wide;
    Error NormalizeElapsed(Wide& w, int depth) const;
    bool HasMixedSigns() const;
    DateTime NormalizedCopy() const;
};

// Calendar helpers shared by the parser and the formatter.
namespace Calendar {
bool IsLeapYear(long long year);
// Days of the month in the year; 0 for a month outside 1 to 12.
int DaysInMonth(long long year, int month);
}  // namespace Calendar

}  // namespace Quarn
