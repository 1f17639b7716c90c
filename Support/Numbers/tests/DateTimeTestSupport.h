#pragma once
// A fixed local clock for the tests: 15 July of the given year, 13:45:30.123456, one hour
// east of GMT. Restores the previous clock when it goes.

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
