#pragma once
// A fixed local clock for the tests: 15 July of the given year, 13:45:30.123456, one hour
// east of GMT. Restores the previous clock when it goes.

#include <string>

#include "Support/Numbers/DateTime.h"

namespace Quarn {

class FixedClock {
public:
    explicit FixedClock(int year) {
        sYear = year;
        mPrevious = DateTime::SetLocalClock(&Read);
    }
    ~FixedClock() { DateTime::SetLocalClock(mPrevious); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

private:
    static bool Read(DateTime::LocalClockReading& r) {
        r.year = sYear;
        r.month = 7;
        r.day = 15;
        r.hour = 13;
        r.minute = 45;
        r.second = 30;
        r.microsecond = 123456;
        r.gmtOffsetSeconds = 3600;
        return true;
    }
    static inline int sYear = 2026;
    DateTime::LocalClock mPrevious;
};

}  // namespace Quarn

#include "Support/Locale/International.h"
#include "Support/Text/unistring.h"

namespace Quarn {

// The base conventions: month-day-year, "/" and ":", 12-hour clock with " AM" and " PM".
class BaseTestInternational : public International {
public:
    BaseTestInternational() : International(false) {}
    Locale::Type GetCountryCode() const override { return Locale::kEnglish; }
};

// A 24-hour day-month-year language with "." dates and an empty 24-hour marker.
class DayFirst24TestInternational : public BaseTestInternational {
public:
    int GetDateOrder() const override { return kDayMonthYear; }
    bool AMPMFormat() const override { return false; }
    unsigned short GetDateSeparator() const override { return u'.'; }
    unsigned short GetDecimalPoint() const override { return u','; }
};

// The language-neutral conventions: year-month-day with "-" insisted on, seconds always,
// 24-hour clock.
class RawTestInternational : public BaseTestInternational {
public:
    Locale::Type GetCountryCode() const override { return Locale::kUnicodeRaw; }
    int GetDateOrder() const override { return kYearMonthDay; }
    bool MustUseDateSeparator() const override { return true; }
    unsigned short GetDateSeparator() const override { return u'-'; }
    bool MustUseSeconds() const override { return true; }
    bool AMPMFormat() const override { return false; }
};

// UTF-8 (up to three bytes a character) to UTF-16.
inline unistring U(const char* s) {
    unistring out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        unsigned c = *p++;
        if (c >= 0xE0) {
            c = (c & 0x0F) << 12;
            c |= (*p++ & 0x3F) << 6;
            c |= *p++ & 0x3F;
        } else if (c >= 0xC0) {
            c = (c & 0x1F) << 6;
            c |= *p++ & 0x3F;
        }
        out += static_cast<unsigned short>(c);
    }
    return out;
}

inline std::string Narrow(const unistring& s) {
    std::string out;
    for (unsigned short c : s) out += c < 128 ? static_cast<char>(c) : '#';
    return out;
}

}  // namespace Quarn
