// The date and time functions of the formula language: dates, times and timestamps built
// from numbers, and dates and times taken apart.

#include "DBEngine/Calc/CalcLocale.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Each function here works on the value node it is called on: that node is an operand, and the
// answer is stored over it. The builders combine it with the operands passed in and let DateTime
// carry overflowing parts, while the functions that take a value apart first go through DatePart
// or TimePart. Those two return true only when there is a part to store, and otherwise have
// already settled the node's value and the error code. A code of 500 or 501 is returned for a date
// or time that cannot be normalized.
constexpr int kBadDate = 500;
constexpr int kBadTime = 501;

FixPt Whole(long long value) { return FixPt(value, FixPt::kMinPrecision); }

// The first day of the week of WeekOfYearFiscal: 1 Sunday to 7 Saturday. A negative
// number counts as 0; the whole part is taken as a 16-bit value, then held to 1..7.
short FirstDayOfWeek(const FixPt& number) {
    // A missing or negative day gives 1, the same day a 0 would be held to.
    if (number.IsEmpty() || number.IsNaN() || number.IsNegative()) return 1;
    FixPt whole(number);
    whole.Truncate(0);
    // The low 16 bits of a number of any size: its remainder by 65536 (past a 64-bit one).
    long long low;
    if (whole < Whole(1LL << 62)) {
        low = whole.AsLongLong();
    } else {
        // Taking off a multiple of 65536 leaves the low 16 bits as they were, and the remainder
        // fits a 64-bit integer whatever the size of the number.
        FixPt remainder(FixPt::kMinPrecision);
        whole.Mod(Whole(65536), remainder);
        low = remainder.AsLongLong();
    }
    // The bits are read as signed before they are held to the range. So 2.9 gives 2, 9 gives 7,
    // 65538 wraps to 2, and 40000 becomes -25536 and gives 1.
    const auto day = static_cast<int16_t>(static_cast<uint16_t>(low));
    return day < 1 ? 1 : day > 7 ? 7 : day;
}

// The settings of the value's own locale win, and the system's serve only when that locale has
// none. The reference may lead into the value's locale, so use it before the value is replaced.
const International& InternationalOf(const DBData& value) {
    if (const International* own = value.GetLocale().GetInternational()) return *own;
    return *SystemLocaleValue();
}

}  // namespace

// ---- Building ----------------------------------------------------------------------------

DBError DBDataArg::Date(const DBDataArg& day, const DBDataArg& year) {
    // The receiver is the month, passed between the year and the day. The date is built apart from
    // it, because storing the result overwrites that operand. A result in year 0 is refused even
    // when normalizing reports no error.
    DateTime date;
    const Error code = date.SetNormalizedDate(year.mData->GetAsNumber(), mData->GetAsNumber(), day.mData->GetAsNumber());
    if (date.mYear != 0 && code == 0) {
        StoreDateTime(date, kDBDate);
        return 0;
    }
    SetToQuestion();
    return kBadDate;
}

DBError DBDataArg::Time(const DBDataArg& minutes, const DBDataArg& seconds) {
    // The receiver holds the hours. Unlike Date, the error code alone decides here.
    DateTime time;
    const Error code =
        time.SetNormalizedTime(mData->GetAsNumber(), minutes.mData->GetAsNumber(), seconds.mData->GetAsNumber());
    if (code == 0) {
        StoreDateTime(time, kDBTime);
        return 0;
    }
    SetToQuestion();
    return kBadTime;
}

DBError DBDataArg::Timestamp(const DBDataArg& timeOperand) {
    if (mData->GetAsNumber().IsNaN()) return 0;
    if (timeOperand.mData->GetAsNumber().IsNaN()) return 0;
    // With both operands empty the receiver stays empty and no error is reported. With only one
    // empty the stamp is still built.
    if (mData->IsEmpty() && timeOperand.mData->IsEmpty()) return 0;
    // The date is a copy, since the stamp is stored over the value it came from.
    const DateTime date = mData->GetAsDate();
    const DateTime& time = timeOperand.mData->GetAsTime();
    DateTime stamp;
    stamp.SetDate(date.mMonth, date.mDay, date.mYear, true);
    stamp.SetTime(time.mHour, time.mMinute, time.mSec, time.mMicroSec, true);
    // An invalid time invalidates the stamp; an empty one stands for midnight, so that the
    // date is kept.
    if (time.IsInvalid()) stamp.mLastParsingResults = time.mLastParsingResults;
    stamp.mTimeStyle = 3;
    // An out-of-range stamp is still stored, with 500 returned beside it, where Date would store a
    // question mark instead.
    const DBError error = stamp.NormalizeAsDate() == DateTime::kOutOfRange ? kBadDate : 0;
    StoreDateTime(stamp, kDBTimeStamp);
    return error;
}

// ---- Taking dates apart ------------------------------------------------------------------

bool DBDataArg::DatePart(DateTime& date, DBError& error) {
    // Callers pass in an error they have not set, so it must get a value before the first return.
    error = 0;
    // An empty value or a plain time has no date in it: the answer is empty text and no error.
    if (mData->IsEmpty() || mData->GetDataType() == kDBTime) {
        StoreEmptyText();
        return false;
    }
    date = mData->GetAsDate();
    if (date.NormalizeAsDate() != 0) {
        SetToQuestion();
        error = kBadDate;
        return false;
    }
    // For year 0 this returns false with error 0 and nothing stored, so the receiver keeps the
    // value it had.
    return date.mYear != 0;
}

DBError DBDataArg::Year() {
    DateTime date;
    DBError error;
    if (DatePart(date, error)) StoreNumber(Whole(date.mYear));
    return error;
}

DBError DBDataArg::Month() {
    DateTime date;
    DBError error;
    if (DatePart(date, error)) StoreNumber(Whole(date.mMonth));
    return error;
}

DBError DBDataArg::Day() {
    DateTime date;
    DBError error;
    if (DatePart(date, error)) StoreNumber(Whole(date.mDay));
    return error;
}

DBError DBDataArg::DayOfWeek() {
    DateTime date;
    DBError error;
    if (DatePart(date, error)) StoreNumber(Whole(date.DayOfWeek()));
    return error;
}

DBError DBDataArg::DayOfYear() {
    DateTime date;
    DBError error;
    if (DatePart(date, error)) StoreNumber(Whole(date.DayOfYear()));
    return error;
}

DBError DBDataArg::WeekOfYear() {
    DateTime date;
    DBError error;
    if (DatePart(date, error)) StoreNumber(Whole(date.WeekOfYear()));
    return error;
}

DBError DBDataArg::WeekOfYearFiscal(const DBDataArg& firstDay) {
    DateTime date;
    DBError error;
    // The first day is read only once the date is known to be good, and it can never cause an
    // error, since FirstDayOfWeek turns whatever it is given into 1 to 7.
    if (DatePart(date, error))
        StoreNumber(Whole(date.WeekOfYearFiscal(FirstDayOfWeek(firstDay.mData->GetAsNumber()))));
    return error;
}

DBError DBDataArg::DayName() {
    DateTime date;
    DBError error;
    if (DatePart(date, error)) {
        // The name is held in a local because SetValue replaces the very value whose locale
        // supplied it.
        const unistring name = InternationalOf(*mData).GetDayName(date.DayOfWeek());
        SetValue(name, mData->GetFileUser());
    }
    return error;
}

DBError DBDataArg::MonthName() {
    DateTime date;
    DBError error;
    if (DatePart(date, error)) {
        const unistring name = InternationalOf(*mData).GetMonthName(date.mMonth);
        SetValue(name, mData->GetFileUser());
    }
    return error;
}

// ---- Taking times apart ------------------------------------------------------------------

bool DBDataArg::TimePart(DateTime& time, DBError& error) {
    error = 0;
    // The node is left empty and counts as no error, so an empty time gives an empty hour, minute
    // or second.
    if (mData->IsEmpty()) return false;
    time = mData->GetAsTime();
    if (time.NormalizeAsElaspedTime() != 0) {
        SetToQuestion();
        error = kBadTime;
        return false;
    }
    return true;
}

DBError DBDataArg::Hour() {
    DateTime time;
    DBError error;
    if (TimePart(time, error)) StoreNumber(Whole(time.GetHour()));
    return error;
}

DBError DBDataArg::Minute() {
    DateTime time;
    DBError error;
    if (TimePart(time, error)) StoreNumber(Whole(time.GetMinute()));
    return error;
}

DBError DBDataArg::Seconds() {
    DateTime time;
    DBError error;
    // The seconds are stored as GetSeconds gives them. Whole takes an integer and could not carry
    // a fraction of a second.
    if (TimePart(time, error)) StoreNumber(time.GetSeconds());
    return error;
}

}  // namespace Quarn
