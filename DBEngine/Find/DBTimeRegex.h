#pragma once
// A date or time criterion: a find operator over one or two patterns, each saying per
// component (year, month, day, hour, half of the day, minute, second, fraction) whether it
// is fixed, any value or a range, with a low and a high bound; or a day of the week.
// A pattern tests a broken-down value component by component; skipping ahead moves a
// value that failed to the smallest one worth trying next, so that a walk over a date
// index jumps over whole stretches of keys. Stored patterns come from other processes and
// are checked field by field.

#include <cstdint>

#include "Support/Numbers/DateTime.h"

namespace Quarn {

class DBDateTimeKey;
class DBFieldSpec;
class DBFindRow;
class HBAbstractKey;
class Locale;
class Text;
class SwapIStream;
class SwapOStream;
enum DBDataType : int32_t;

// A date and time's component by its pattern field number (1 year, 2 month, 3 day, 4 hour,
// 6 minute, 7 second, 8 fraction); other numbers read 0 and set nothing.
int TimeComponent(const DateTime& t, int field);
void SetTimeComponent(DateTime& t, int field, long long value);

class DBTimePattern {
public:
    enum Flags : uint32_t {
        kToday = 0x80,
        kNoAmPm = 0x10000,
        kAM = 0x20000,
        kPM = 0x40000,
        kHoursConverted = 0x80000,
        kEmptyPattern = 0x100000,
        kNegative = 0x200000,
        kElapsed = 0x400000,
        kWeekday = 0x800000,
    };
    static constexpr int kHalfOfDay = 5;

    static uint32_t GetAnyFlag(int component);
    static uint32_t GetRangeFlag(int component);
    static uint16_t GetNoMinFlag(int component);
    static uint16_t GetNoMaxFlag(int component);

    DBTimePattern() { Reset(); }
    void Reset();
    // -1 below the pattern, 0 a match, +1 above; failed names the deciding component.
    int IsMatch(const DateTime& value, DBDataType type, int& failed) const;
    void ConvertToMinimum(DBDataType type);
    void ConvertToMaximum(DBDataType type);
    void Write(SwapOStream& stream) const;
    // False for a field out of its range (the stream is not failed by it).
    bool Read(SwapIStream& stream);

    // What typed hours, minutes and seconds mean: elapsed times tested and negative ones
    // made consistent; 12-hour values and bare hours given their half of the day. forText
    // keeps the values as typed (errors are still reported). 0 or 501.
    Error AdjustForElapsedTime(DBDataType type, bool forText);
    Error AdjustForAmPmUsage(bool twelveHourClock, bool forText, int opcode);
    // The pattern as criterion text in the locale's conventions.
    void AppendAsText(Text& out, DBDataType type, const Locale& locale) const;
    void AppendYearAsText(Text& out, const Locale& locale) const;
    void AppendMonthAsText(Text& out, const Locale& locale) const;
    void AppendDayAsText(Text& out, const Locale& locale) const;
    bool AppendHourAsText(Text& out, const Locale& locale, bool force) const;
    bool AppendMinuteAsText(Text& out, const Locale& locale, bool force) const;
    bool AppendSecAsText(Text& out, const Locale& locale, bool force) const;
    void AppendUSecAsText(Text& out, const Locale& locale) const;
    static void AppendDateTimeNumber(Text& out, long value, int minDigits);

    bool Any(int component) const { return (mFlags & GetAnyFlag(component)) != 0; }
    bool Range(int component) const { return (mFlags & GetRangeFlag(component)) != 0; }
    bool NoMin(int component) const { return (mOpenEnds & GetNoMinFlag(component)) != 0; }
    bool NoMax(int component) const { return (mOpenEnds & GetNoMaxFlag(component)) != 0; }

    uint32_t mFlags = 0;
    uint16_t mOpenEnds = 0;
    uint16_t mTyped = 0;
    int16_t mDayOfWeek = 0;
    DateTime mMin;
    DateTime mMax;
};

class DBTimeRegex {
public:
    // The operators a criterion may carry.
    enum Opcode : int32_t {
        kEqual = 1,
        kLess = 3,
        kLessOrEqual = 4,
        kGreater = 5,
        kGreaterOrEqual = 6,
        kRange = 7,
        kDuplicates = 12,
        kDuplicatesAfterFirst = 13,
        kEmptyOnly = 14,
        kAnyValue = 15,
        kInvalidValue = 16,
        kEmptyExact = 19,
    };
    // The size of the stored form.
    static constexpr unsigned kStoredSize = 91;

    void ConvertToRanges(DBDataType type);
    void InitializeJumpTable();
    int IsMatch(const DateTime& value, DBDataType type, int& failed) const;
    // Moves value past what cannot match; false when no later value can.
    bool SkipAhead(DateTime& value, DBDataType type, int direction, int failed) const;
    // What a weekday criterion makes of an index entry's key where the key is a date at
    // midnight (every key of a date field), read from the key's date word alone: a match; a
    // skip, with the key of the next date worth trying (after this one) in next; or the end,
    // no later date matching. Undecided for every other key and criterion, which the value
    // read from the key then decides. The verdicts IsMatch and SkipAhead give the value.
    enum KeyVerdict { kKeyUndecided, kKeyMatch, kKeySkip, kKeyEnd };
    KeyVerdict JudgeDateKey(const HBAbstractKey& key, DBDateTimeKey& next) const;
    void Write(SwapOStream& stream) const;
    // False when the stream failed or a field is out of range.
    bool Read(SwapIStream& stream);
    // Files the finders the criterion makes on the field into the row.
    void AddFinder(DBDataType type, const DBFieldSpec& spec, DBFindRow& row) const;
    // The operator and pattern(s) as criterion text.
    void AppendAsText(Text& out, DBDataType type, const Locale& locale) const;

    int32_t mOpcode = 0;
    bool mIsWeekday = false;
    uint16_t mFirstDayOfWeek = 1;
    DBTimePattern mStart;
    DBTimePattern mPattern;
    int32_t mJumpTable[7] = {7, 7, 7, 7, 7, 7, 7};

private:
    bool IsExact(DBDataType type) const;
    bool IsContiguous(DBDataType type) const;
};

}  // namespace Quarn
