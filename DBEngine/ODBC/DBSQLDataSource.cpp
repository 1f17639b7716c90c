/*
 * Turns a find request into parts of an SQL condition: a LIKE pattern for text, and the two ends
 * of a range for dates, times and timestamps. The pattern is built element by element, with
 * literals quoted for the server in use. Each range end is decoded from the finder's key, reduced
 * to the column's type, tested against the server's limits and given a comparison operator. A
 * false result means that no value can match, while unbounded means that this end sets no limit.
 */
#include "DBEngine/ODBC/DBSQLDataSource.h"

#include <tuple>

#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBMetaTree.h"

namespace Quarn {

// Replaces the text with a form that LIKE matches literally, using "/" as the escape character, so
// 50%_a becomes 50/%/_a and a/b becomes a//b. The statement has to name "/" in its ESCAPE clause
// for this to work. The enclosing quotes are not added here.
void DBSQLDataSource::QuoteLikeLiteral(int32_t dbmsType, unistring& text) {
    const bool sqlServer = dbmsType == QXODBC::ODBCConnection::kSQLServer;
    const bool mysql = dbmsType == QXODBC::ODBCConnection::kMySQL;
    unistring out;
    out.reserve(text.size() + text.size() / 4 + 4);
    for (const unsigned short unit : text) {
        if (unit == '%' || unit == '_' || unit == '/' || (unit == '[' && sqlServer)) {
            out.push_back('/');
            out.push_back(unit);
        } else if (unit == '\\' && mysql) {
            // A backslash also escapes inside a MySQL string literal: written alone after
            // the "/" it would escape what follows, the closing quote included.
            out.AppendAscii("/\\\\");
        } else if (unit == 0 && mysql) {
            // The driver would end the statement at a NUL.
            out.AppendAscii("\\0");
        } else if (unit == '\'') {
            // Doubling keeps an apostrophe inside the SQL string literal: O'Neil becomes O''Neil.
            out.AppendAscii("''");
        } else {
            out.push_back(unit);
        }
    }
    text = out;
}

// Appends to the pattern without clearing it. A literal ab, any characters and a literal c give
// ab%c%. The star flag records that the last character added was "%", so that a run of wildcards
// adds just one.
void DBSQLDataSource::BuildSQLLikePattern(const DBFinder& finder, int32_t dbmsType, unistring& pattern) {
    bool star = false;
    size_t literal = 0;
    for (const DBRegexType element : finder.mRegexTypes) {
        switch (element) {
        case kRegexLiteral: {
            unistring text;
            if (literal < finder.mOperands.size() && finder.mOperands[literal]) {
                const DBFindOperand& operand = *finder.mOperands[literal];
                const unsigned long length = operand.GetLength();
                if (length) text.assign(operand.GetPointer(0, length), length);
            }
            // Advances even when the operand is missing or empty, because operands are matched to
            // literal elements by position.
            ++literal;
            QuoteLikeLiteral(dbmsType, text);
            pattern += text;
            star = false;
            break;
        }
        case kRegexAnyChars:
            if (!star) pattern.push_back('%');
            star = true;
            break;
        case kRegexOptionalChar:
            // Zero characters or one: only "%" also lets the value have none there (the
            // pattern is tested here afterwards).
            if (!star) pattern.push_back('%');
            star = true;
            break;
        // LIKE has no portable sign for a digit or a word character, so "_" accepts any single
        // character here and the pattern matches more than the finder asks for.
        case kRegexOneChar:
        case kRegexDigit:
        case kRegexWordChar:
            pattern.push_back('_');
            star = false;
            break;
        default:
            break;
        }
    }
    // The closing "%" lets a value go on after the last element, so a lone literal ab finds values
    // that begin with ab. A finder without elements gives "%".
    if (!star) pattern.push_back('%');
}

namespace {

DateTime Stamp(short year, short month, short day, int hour, int minute, int second) {
    DateTime value;
    // SetDate takes month, day, year, while Stamp takes the year first.
    value.SetDate(month, day, year, true);
    value.SetTime(hour, minute, second, 0, false);
    return value;
}

// The components of a value in order, for comparing values whatever way they were typed.
struct Moment {
    long long mDate, mHour;
    int mMinute, mSecond, mMicro;
    // The date becomes one number, 2024-03-05 giving 20240305, so that comparing numbers compares
    // dates. A value without a date style counts as 0, whatever its year, month and day hold.
    explicit Moment(const DateTime& value)
        : mDate(value.mDateStyle ? (long long)value.mYear * 10000 + value.mMonth * 100 + value.mDay : 0),
          mHour(value.mHour),
          mMinute(value.mMinute),
          mSecond(value.mSec),
          mMicro(value.mMicroSec) {}
    auto Tuple() const { return std::tuple(mDate, mHour, mMinute, mSecond, mMicro); }
    bool operator<(const Moment& other) const { return Tuple() < other.Tuple(); }
    bool operator==(const Moment& other) const { return Tuple() == other.Tuple(); }
};

bool Before(const DateTime& a, const DateTime& b) { return Moment(a) < Moment(b); }

bool IsDate(const DateTime& value, int year, int month, int day) {
    return value.mDateStyle != 0 && value.mYear == year && value.mMonth == month && value.mDay == day;
}
bool IsTime(const DateTime& value, long long hour, int minute, int second, int micro) {
    return value.mHour == hour && value.mMinute == minute && value.mSec == second && value.mMicroSec == micro;
}

// Whether the bound keeps its fractions below a millisecond: Oracle 10 and later, and SQL
// Server 10 and later on its high-precision kinds and its time columns.
bool KeepsMicroseconds(DBDataType type, uint32_t flags, int32_t dbms, bool version10) {
    if (dbms == QXODBC::ODBCConnection::kOracle && version10) return true;
    return dbms == QXODBC::ODBCConnection::kSQLServer && version10 &&
           ((flags & 0x600) != 0 || (type == kDBTime && (flags & 0x100) == 0));
}

// SQL Server rounds a date-time literal: the operator follows where the rounding takes it.
bool RoundsLiteral(DBDataType type, uint32_t flags) {
    return (flags & 0x600) == 0 && (type == kDBTimeStamp || (type == kDBTime && (flags & 0x100) != 0));
}
// A small date-time literal is rounded up to the next minute.
bool RoundsUpToMinute(const DateTime& value) {
    // The limit lies at 29.999 seconds: 12:00:29.998 goes down to 12:00 and 12:00:29.999 goes up
    // to 12:01.
    return value.mSec > 29 || (value.mSec == 29 && value.mMicroSec > 998999);
}

// The greatest time a column of the server holds.
struct GreatestTime {
    long long mHour;
    int mMicro;
};
GreatestTime Greatest(int32_t dbms) {
    // MySQL's TIME type reaches 838:59:59, so hours above 23 are ordinary values there. Callers
    // supply the 59 minutes and 59 seconds themselves.
    if (dbms == QXODBC::ODBCConnection::kMySQL) return {838, 0};
    return {23, 999000};
}

// Bit 0x20 selects the small date-time range. The pointers refer to the static limits, so the
// caller owns nothing.
void SmallOrFullLimits(uint32_t flags, const DateTime*& least, const DateTime*& greatest) {
    if (flags & 0x20) {
        least = &DBSQLDataSource::mSQLServerSmallDatetimeMin;
        greatest = &DBSQLDataSource::mSQLServerSmallDatetimeMax;
    } else {
        least = &DBSQLDataSource::mSQLServerDatetimeMin;
        greatest = &DBSQLDataSource::mSQLServerDatetimeMax;
    }
}

// Decodes a finder's date-time key; false for bytes that are none.
bool Decode(const HBAbstractKey& key, DateTime& value) {
    // The length is tested before the key is copied into dateKey. Only an exact result counts as a
    // date-time value.
    if (key.Length() >= 32) return false;
    DBDateTimeKey dateKey;
    dateKey = key;
    return dateKey.Get(value) == DateTime::kExact;
}

// Clears the half that the column type doesn't have, its style included. A time bound thus has no
// date style, which makes both range functions skip the date limits for it. Timestamps stay whole.
void KeepPart(DBDataType type, DateTime& value) {
    if (type == kDBDate) {
        value.mTimeStyle = 0;
        value.mHour = 0;
        value.mMinute = value.mSec = 0;
        value.mMicroSec = 0;
    } else if (type == kDBTime) {
        value.mDateStyle = 0;
        value.mYear = value.mMonth = value.mDay = 0;
    }
}

}  // namespace

// These are set by a function call at start-up, so static initializers in other source files can't
// rely on them being ready.
const DateTime DBSQLDataSource::mSQLServerSmallDatetimeMin = Stamp(1900, 1, 1, 0, 0, 0);
const DateTime DBSQLDataSource::mSQLServerSmallDatetimeMax = Stamp(2079, 6, 6, 23, 59, 59);
const DateTime DBSQLDataSource::mSQLServerDatetimeMin = Stamp(1753, 1, 1, 0, 0, 0);
const DateTime DBSQLDataSource::mSQLServerDatetimeMax = Stamp(9999, 12, 31, 23, 59, 59);

// Works out the lower end. With a true result and unbounded false, value and comparison together
// form the condition. A null begin key returns early with value untouched.
bool DBSQLDataSource::SetupBeginDateTime(const DBFinder& finder, DBDataType type, uint32_t flags, int32_t dbms,
                                         bool version10, DateTime& value, bool& unbounded, Comparison& comparison) {
    unbounded = false;
    comparison = kGreater;
    const bool micro = KeepsMicroseconds(type, flags, dbms, version10);
    if (finder.mBeginKey == DBMetaTree::KNullEntry) {
        unbounded = true;
        return true;
    }
    const bool inclusive = (finder.mFlags & 0x01) != 0;
    if (inclusive) comparison = kGreaterOrEqual;
    // A start that is no date-time value can be met by no value.
    if (!Decode(finder.mBeginKey, value)) return false;
    value.AdjustForEndOfRange();
    bool canMatch = true;
    switch (type) {
    case kDBDate:
        KeepPart(type, value);
        // An inclusive start at the lowest date excludes nothing. An exclusive one still has to
        // keep out that day, so it stays a real bound.
        unbounded = inclusive && IsDate(value, 1, 1, 1);
        break;
    case kDBTime: {
        KeepPart(type, value);
        unbounded = inclusive && IsTime(value, 0, 0, 0, 0);
        const GreatestTime greatest = Greatest(dbms);
        // Nothing lies above the greatest time: with a limit of 23:59:59.999, a start of 24:00:00
        // or an exclusive start at the limit itself can't match.
        if (value.mHour > greatest.mHour || (!inclusive && IsTime(value, greatest.mHour, 59, 59, greatest.mMicro)))
            canMatch = false;
        break;
    }
    default: unbounded = inclusive && IsDate(value, 1, 1, 1) && IsTime(value, 0, 0, 0, 0); break;
    }
    if (dbms == QXODBC::ODBCConnection::kSQLServer && value.mDateStyle != 0) {
        const DateTime *least, *greatest;
        SmallOrFullLimits(flags, least, greatest);
        // A start below the range is moved to its lower limit and dropped as a bound: with the
        // full range, 1600-01-01 becomes 1753-01-01. A start above the range can't be met.
        if (Before(value, *least)) {
            value = *least;
            unbounded = true;
            comparison = kGreaterOrEqual;
        } else if (Before(*greatest, value)) {
            canMatch = false;
        }
    }
    if (!micro) value.SetMSecOnly();
    // The value stays as it is and only the operator changes, to make up for the server's own
    // rounding. For small date-times, from 12:00:20 on is compared with 12:00, which must not
    // match, so >= becomes >. After 12:00:40 is compared with 12:01, which must match, so >
    // becomes >=.
    if (dbms == QXODBC::ODBCConnection::kSQLServer && !unbounded && RoundsLiteral(type, flags)) {
        if (flags & 0x20) {
            if (RoundsUpToMinute(value)) {
                if (comparison == kGreater) comparison = kGreaterOrEqual;
            } else if (value.mSec != 0 || value.mMicroSec != 0) {
                if (comparison == kGreaterOrEqual) comparison = kGreater;
            }
        } else {
            // The full kind stores milliseconds ending in 0, 3 or 7. Endings 1, 4 and 8 round
            // down: >= .001 would be read as >= .000 and let .000 in, so it becomes >. Endings 2,
            // 5, 6 and 9 round up: > .002 would be read as > .003 and lose .003, so it becomes >=.
            switch (value.mMicroSec / 1000 % 10) {
            case 1: case 4: case 8:
                if (comparison == kGreaterOrEqual) comparison = kGreater;
                break;
            case 2: case 5: case 6: case 9:
                if (comparison == kGreater) comparison = kGreaterOrEqual;
                break;
            default: break;
            }
        }
    }
    return canMatch;
}

// Works out the upper end by the same contract as the lower one. The begin pointer may be null and
// serves only to repair an end date that doesn't exist.
bool DBSQLDataSource::SetupEndDateTime(const DBFinder& finder, DBDataType type, uint32_t flags, int32_t dbms,
                                       bool version10, const DateTime* begin, DateTime& value, bool& unbounded,
                                       Comparison& comparison) {
    unbounded = false;
    comparison = (finder.mFlags & 0x02) != 0 ? kLessOrEqual : kLess;
    const bool micro = KeepsMicroseconds(type, flags, dbms, version10);
    if (!Decode(finder.mEndKey, value)) return false;
    KeepPart(type, value);
    if (!micro) value.SetMSecOnly();
    value.AdjustForEndOfRange();
    // Handles a whole month written as days 1 to 31 when the month is shorter. With a begin of
    // 2024-04-01 and an end of April 31, the end becomes 2024-05-01 and the operator <, which
    // takes in all of April 30.
    if (type != kDBTime && !value.IsValidDate() && begin && value.mMonth == begin->mMonth && value.mDay == 31 &&
        begin->mDay == 1) {
        value = *begin;
        if (++value.mMonth > 12) {
            value.mMonth = 1;
            ++value.mYear;
        }
        comparison = kLess;
    }
    bool canMatch = true;
    switch (type) {
    case kDBDate: unbounded = comparison == kLessOrEqual && IsDate(value, 4000, 12, 31); break;
    case kDBTime: {
        const GreatestTime greatest = Greatest(dbms);
        // An end beyond the greatest time excludes nothing, whatever the operator. At the greatest
        // time itself only an inclusive end does so, since an exclusive one still keeps that value
        // out.
        unbounded = value.mHour > greatest.mHour ||
                    (comparison == kLessOrEqual && value.mHour == greatest.mHour && value.mMinute == 59 &&
                     value.mSec == 59 && value.mMicroSec >= greatest.mMicro);
        break;
    }
    default:
        unbounded = comparison == kLessOrEqual && IsDate(value, 4000, 12, 31) && IsTime(value, 23, 59, 59, 999000);
        break;
    }
    if (dbms == QXODBC::ODBCConnection::kSQLServer && value.mDateStyle != 0) {
        const DateTime *least, *greatest;
        SmallOrFullLimits(flags, least, greatest);
        // Mirrors the lower end: an end above the range is dropped as a bound, and one below it
        // can't be met. With the small range, an end in 2100 becomes 2079-06-06 23:59:59.
        if (Before(*greatest, value)) {
            value = *greatest;
            unbounded = true;
            comparison = kLessOrEqual;
        } else if (Before(value, *least)) {
            canMatch = false;
        }
    }
    // The changes run opposite to those for the start. Before 12:00:20 is compared with 12:00,
    // which must match, so < becomes <=. Up to 12:00:40 is compared with 12:01, which must not
    // match, so <= becomes <.
    if (dbms == QXODBC::ODBCConnection::kSQLServer && !unbounded && RoundsLiteral(type, flags)) {
        if (flags & 0x20) {
            if (RoundsUpToMinute(value)) {
                if (comparison == kLessOrEqual) comparison = kLess;
            } else if (value.mSec != 0 || value.mMicroSec != 0) {
                if (comparison == kLess) comparison = kLessOrEqual;
            }
        } else {
            // An end of < .001 is rounded down to .000, which belongs in the range, so it becomes
            // <=. An end of <= .002 is rounded up to .003, which doesn't, so it becomes <. Endings
            // 0, 3 and 7 are stored exactly and keep their operator.
            switch (value.mMicroSec / 1000 % 10) {
            case 1: case 4: case 8:
                if (comparison == kLess) comparison = kLessOrEqual;
                break;
            case 2: case 5: case 6: case 9:
                if (comparison == kLessOrEqual) comparison = kLess;
                break;
            default: break;
            }
        }
    }
    return canMatch;
}

}  // namespace Quarn
