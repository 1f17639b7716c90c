/*
 * Writes a DateTime as text in the conventions of an International, and translates typed dates
 * between locales. GetText clears the output, returns early for an empty value and otherwise hands
 * over to AppendTo, which writes the date, then the time in the shape its style asks for. The
 * appenders are templates over the output type and reach it through the small overloads at the
 * top. Styled text takes a detour through TextRun, a buffer that passes its units on when it is
 * full or destroyed. Translate reads a value with one locale and writes it with the other.
 */
#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/DateTimeAppenders.h"
#include "Support/Numbers/DateTimeParsers.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// One set of overloads for each output type; the templates below call them by name and the type of
// out picks the version.
void AppendUnit(unistring& out, unsigned short unit) { out += unit; }
void AppendString(unistring& out, const unistring& s) { out += s; }
void AppendUnit(Text& out, unsigned short unit) { out.Append(&unit, 1); }
void AppendUnits(unistring& out, const unsigned short* units, size_t count) { out.append(units, count); }
void AppendUnits(Text& out, const unsigned short* units, size_t count) { out.Append(units, count); }
void AppendString(Text& out, const unistring& s) {
    if (!s.empty()) out.Append(s.data(), s.size());
}

// A text's units gathered and appended in runs: a text's append costs far more per call
// than per unit, and a value is written in a handful of pieces.
class TextRun {
public:
    // Holds a reference, so the text must outlive the run.
    explicit TextRun(Text& text) : mText(text) {}
    // A copy would hold the same pending units and append them a second time when destroyed.
    TextRun(const TextRun&) = delete;
    TextRun& operator=(const TextRun&) = delete;
    ~TextRun() { Flush(); }
    void Add(const unsigned short* units, size_t count) {
        // Pending units go out first so that the order is kept. With 60 held, 10 more flush the 60
        // and stay in the buffer, while a piece longer than the buffer goes straight to the text.
        if (mCount + count > kSize) {
            Flush();
            if (count > kSize) {
                mText.Append(units, count);
                return;
            }
        }
        for (size_t i = 0; i < count; ++i) mUnits[mCount + i] = units[i];
        mCount += count;
    }
    void Flush() {
        if (mCount != 0) mText.Append(mUnits, mCount);
        // Resetting the count makes a second flush harmless, such as the destructor's after an
        // explicit one.
        mCount = 0;
    }

private:
    static constexpr size_t kSize = 64;
    Text& mText;
    unsigned short mUnits[kSize];
    size_t mCount = 0;
};

void AppendUnit(TextRun& out, unsigned short unit) { out.Add(&unit, 1); }
void AppendUnits(TextRun& out, const unsigned short* units, size_t count) { out.Add(units, count); }
void AppendString(TextRun& out, const unistring& s) { out.Add(s.data(), s.size()); }

// The stored date is one that can be written.
bool DateIsWritable(const DateTime& v) {
    if (v.mYear == 0 || v.mHour > 24) return false;
    // 86399 is the last second of a day, so a dated 24:00:00 is not written as a date.
    if (static_cast<long long>(v.mHour) * 3600 + v.mMinute * 60 + v.mSec > 86399) return false;
    if (v.mYear < 1 || v.mYear > 4000) return false;
    return v.mDay >= 1 && v.mDay <= Calendar::DaysInMonth(v.mYear, v.mMonth);
}

// Time components as written: normalised when their signs are mixed.
struct TimeParts {
    // Wide, so that negating the lowest 32-bit hour cannot overflow.
    long long hour;
    int minute, second, micro;
};

}  // namespace

template <class O>
void DateTimeAppenders<O>::AppendDateTimeNumber(O& out, long value, int minDigits, unsigned short suffix) const {
    // Zeros to the width, the digits and the suffix, appended in one run: a text's append
    // costs far more per call than per unit.
    unsigned short digits[10];
    int n = 0;
    unsigned long v = value > 0 ? static_cast<unsigned long>(value) : 0;
    // The loop body runs at least once so that 0 yields a digit. Ten digits hold the largest
    // magnitude of a 32-bit hour, 2147483648.
    do {
        digits[n++] = static_cast<unsigned short>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 10);
    unsigned short units[32];
    size_t count = 0;
    for (int i = n; i < minDigits; ++i) {
        if (count == sizeof units / sizeof units[0]) {
            AppendUnits(out, units, count);
            count = 0;
        }
        units[count++] = '0';
    }
    // Makes room for up to ten digits and the suffix after a long run of zeros. In the usual case
    // nothing is flushed: 7 with width 2 and suffix ':' goes out as "07:" in one append.
    if (count != 0 && count + size_t(n) + 1 > sizeof units / sizeof units[0]) {
        AppendUnits(out, units, count);
        count = 0;
    }
    while (n > 0) units[count++] = digits[--n];
    if (suffix != 0) units[count++] = suffix;
    AppendUnits(out, units, count);
}

template <class O>
void DateTimeAppenders<O>::AppendGMTOffset(O& out, long minutes) const {
    AppendUnit(out, ' ');
    AppendUnit(out, minutes < 0 ? '-' : '+');
    // Negating in unsigned arithmetic is defined even for the lowest long. 330 is written as "
    // +0530" and -90 as " -0130".
    unsigned long m = minutes < 0 ? 0UL - static_cast<unsigned long>(minutes) : static_cast<unsigned long>(minutes);
    AppendDateTimeNumber(out, static_cast<long>(m / 60 % 100), 2, 0);
    AppendDateTimeNumber(out, static_cast<long>(m % 60), 2, 0);
}

template <class O>
void DateTimeAppenders<O>::AppendUSecNumber(O& out, long microseconds, int d) const {
    unsigned long u = static_cast<unsigned long>(std::labs(microseconds)) % 1000000UL;
    unsigned short six[6];
    for (int i = 5; i >= 0; --i) {
        six[i] = static_cast<unsigned short>('0' + u % 10);
        u /= 10;
    }
    // A positive setting asks for exactly that many digits, a negative one for at most that many
    // without trailing zeros; six is the limit. 500000 gives "500" with 3 and "5" with -6. Digits
    // are cut, not rounded, so 999999 gives "99" with 2.
    int count = d > 0 ? (d < 6 ? d : 6) : (-d < 6 ? -d : 6);
    if (d < 0)
        while (count > 1 && six[count - 1] == '0') --count;
    for (int i = 0; i < count; ++i) AppendUnit(out, six[i]);
}

template <class O>
void DateTimeAppenders<O>::AppendSeconds(O& out, int seconds, int micro, unsigned short decimalPoint) const {
    int d = mDateTime->mOutputMicroSecDigits;
    AppendDateTimeNumber(out, seconds, 2, 0);
    // A setting of 0 suppresses the fraction, and a negative one drops it when it is zero. A
    // positive setting writes it regardless: 5 seconds with 3 become "05.000".
    if (d == 0 || (micro == 0 && d < 0)) return;
    AppendUnit(out, decimalPoint);
    AppendUSecNumber(out, micro, d);
}

template <class O>
void DateTimeAppenders<O>::AppendTo(O& out, const International& intl) const {
    if constexpr (std::is_same_v<O, Text>) {
        // A text is written through a run of its units, appended in one piece.
        TextRun run(out);
        // The run is flushed by its destructor at the return, so the last units reach the text
        // only then.
        DateTimeAppenders<TextRun>(*mDateTime).AppendTo(run, intl);
        return;
    }
    const DateTime& v = *mDateTime;
    if (v.mIsEmpty) return;
    // Both refusals come before the first unit of the value is written, so the question mark
    // stands alone.
    if (v.mDateStyle != 0 && !DateIsWritable(v)) {
        AppendUnit(out, '?');
        return;
    }
    if ((v.mDateStyle == 0 && v.mTimeStyle == 0) || (v.mTimeStyle != 0 && v.mLastParsingResults == DateTime::kInvalid)) {
        AppendUnit(out, '?');
        return;
    }

    if (v.mDateStyle != 0) {
        // The separator the user typed is kept unless the locale insists on its own or none was
        // remembered.
        unsigned short sep = (v.mSepChar == 0 || intl.MustUseDateSeparator()) ? intl.GetDateSeparator() : v.mSepChar;
        const int monthDigits = intl.MonthLeadingZero() ? 2 : 1;
        const int dayDigits = intl.DayLeadingZero() ? 2 : 1;
        // The helpers take the unit that follows the number; the last component passes 0 and so
        // leaves no trailing separator.
        auto month = [&](unsigned short after) { AppendDateTimeNumber(out, v.mMonth, monthDigits, after); };
        auto day = [&](unsigned short after) { AppendDateTimeNumber(out, v.mDay, dayDigits, after); };
        auto year = [&](unsigned short after) { AppendDateTimeNumber(out, v.mYear, 4, after); };
        // With order 2, leading zeros and '-', 5 March 2024 becomes "2024-03-05". Values without a
        // case of their own are written as month, day, year.
        switch (intl.GetDateOrder()) {
            case 1: day(sep); month(sep); year(0); break;
            case 2: year(sep); month(sep); day(0); break;
            case 3: month(sep); year(sep); day(0); break;
            case 4: day(sep); year(sep); month(0); break;
            case 5: year(sep); day(sep); month(0); break;
            default: month(sep); day(sep); year(0); break;
        }
        if (v.mTimeStyle == 0) return;
        AppendUnit(out, ' ');
    }

    const unsigned short timeSep = intl.GetTimeSeparator();
    const unsigned short decimalPoint = intl.GetDecimalPoint();
    const int hourDigits = intl.HourLeadingZero() ? 2 : 1;
    const bool negative = v.IsNegative();
    TimeParts t{v.GetHour(), v.GetMinute(), v.GetSec(), v.GetUSec()};

    int style = v.mTimeStyle;
    if (intl.GetCountryCode() == Locale::kUnicodeRaw && style != 3) {
        // The raw locale writes every time of day on its 24-hour clock. A negative duration
        // is no time of day, whatever its hour.
        bool clock = !negative && ((t.hour < 24 && t.minute <= 59 && t.second <= 59) ||
                                   (t.hour == 24 && t.minute == 0 && t.second == 0 && t.micro == 0));
        style = clock ? 3 : 1;
    }

    // Styles 2 and 3 are clock times with a marker; the others are written as hours, minutes and
    // seconds without one.
    if (style != 2 && style != 3) {
        if (negative) {
            AppendUnit(out, '-');
            // Written from the magnitude. Components whose signs still differ are split
            // again from the total so that the text says the value.
            if (t.hour > 0 || t.minute > 0 || t.second > 0 || t.micro > 0) {
                // 0:-1:30 cannot be negated part by part; its total of -30000000 microseconds is
                // split again into 0:00:30 after the minus sign. The product fits 64 bits even for
                // the largest 32-bit hour.
                long long total = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000000LL + t.micro;
                total = -total;
                t.micro = static_cast<int>(total % 1000000);
                total /= 1000000;
                t.second = static_cast<int>(total % 60);
                total /= 60;
                t.minute = static_cast<int>(total % 60);
                t.hour = total / 60;
            } else {
                t.hour = -t.hour;
                t.minute = -t.minute;
                t.second = -t.second;
                t.micro = -t.micro;
            }
        }
        AppendDateTimeNumber(out, static_cast<long>(t.hour), hourDigits, timeSep);
        AppendDateTimeNumber(out, t.minute, 2, timeSep);
        AppendSeconds(out, t.second, t.micro, decimalPoint);
        return;
    }

    const bool ampm = intl.AMPMFormat();
    // The clock hour is a separate copy because the AM or PM choice at the end needs the 24-hour
    // value. 13 becomes 1, and 0 becomes 12.
    long long h = t.hour;
    if (ampm) {
        if (h > 12) h -= 12;
        else if (h == 0) h = 12;
    }
    if (style == 3) {
        AppendDateTimeNumber(out, static_cast<long>(h), hourDigits, timeSep);
        // Zero seconds are left out unless the locale requires them or there is a fraction to
        // show. 10:30:00 becomes "10:30", and with 500000 microseconds and setting -6 it becomes
        // "10:30:00.5".
        if (t.second != 0 || intl.MustUseSeconds()) {
            AppendDateTimeNumber(out, t.minute, 2, timeSep);
            AppendSeconds(out, t.second, t.micro, decimalPoint);
        } else if (t.micro != 0 && v.mOutputMicroSecDigits != 0) {
            AppendDateTimeNumber(out, t.minute, 2, timeSep);
            AppendDateTimeNumber(out, t.second, 2, decimalPoint);
            AppendUSecNumber(out, t.micro, v.mOutputMicroSecDigits);
        } else {
            AppendDateTimeNumber(out, t.minute, 2, 0);
        }
        if (v.mGMTOffset != DateTime::kNoGMTOffset && v.mOutputGMTOffset) {
            AppendGMTOffset(out, v.mGMTOffset);
            // An offset takes the place of the clock marker, so neither the AM or PM string nor
            // the 24-hour string follows it.
            return;
        }
    } else {
        // Style 2 has the hour alone: 15 on a 12-hour clock is written as 3 and the PM string.
        AppendDateTimeNumber(out, static_cast<long>(h), hourDigits, 0);
    }
    // Hour 24 is midnight at the end of the day and takes the AM string.
    if (ampm) AppendString(out, t.hour >= 12 && t.hour <= 23 ? intl.GetPMString() : intl.GetAMString());
    else AppendString(out, intl.Get24HrString());
}

// These match the extern declarations in the header, so other files link to the code generated
// here. They have to follow the member definitions.
template class DateTimeAppenders<unistring>;
template class DateTimeAppenders<Text>;

// ---- Entry points --------------------------------------------------------------------

void DateTime::GetText(unistring& text, const International& international) const {
    text.clear();
    if (mIsEmpty) return;
    DateTimeAppenders<unistring>(*this).AppendTo(text, international);
}

void DateTime::GetText(unistring& text, const Locale& locale) const {
    text.clear();
    if (mIsEmpty) return;
    // The check must come before *locale is used as the International below.
    if (locale.GetInternational() == nullptr) {
        // No conventions to write with.
        text += static_cast<unsigned short>('?');
        return;
    }
    GetText(text, *locale);
}

void DateTime::Translate(const unistring& in, unistring& out, const Locale& from, const Locale& to) {
    DateTime value;
    // The input is read completely before the output is touched, so in and out may be the same
    // string.
    int result = value.Set(in, from, kNoConversion);
    if (result == kInvalid) {
        out = in;
        return;
    }
    out.clear();
    if (!value.mIsEmpty) value.GetText(out, to);
}

void DateTime::GetText(Text& text, const Locale& locale) const {
    text.Reset(nullptr);
    if (mIsEmpty) return;
    if (locale.GetInternational() == nullptr) {
        // No conventions to write with.
        const unsigned short unknown = '?';
        text.Append(&unknown, 1);
        return;
    }
    DateTimeAppenders<Text>(*this).AppendTo(text, *locale);
}

void DateTime::Translate(const Text& in, Text& out, const Locale& from, const Locale& to) {
    DateTime value;
    int result = value.Set(in, from);
    if (result == kInvalid) {
        // Text that was not understood is left alone when both arguments are the same object.
        if (&in != &out) out.Set(in);
        return;
    }
    // Needed for blank input, where GetText is not called and old contents would otherwise remain.
    out.Reset(nullptr);
    if (!value.mIsEmpty) value.GetText(out, to);
}

}  // namespace Quarn
