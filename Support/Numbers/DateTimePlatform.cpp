// The system half of DateTime's clock: the local wall-clock time and its offset from GMT.

#include <sys/time.h>
#include <time.h>

#include "Support/Numbers/DateTime.h"

namespace Quarn {

bool DateTime::SystemLocalClock(LocalClockReading& reading) {
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) return false;
    time_t seconds = tv.tv_sec;
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return false;
    reading.year = local.tm_year + 1900;
    reading.month = local.tm_mon + 1;
    reading.day = local.tm_mday;
    reading.hour = local.tm_hour;
    reading.minute = local.tm_min;
    // A leap second reads as the last ordinary second of its minute.
    reading.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    reading.microsecond = static_cast<int>(tv.tv_usec);
    reading.gmtOffsetSeconds = local.tm_gmtoff;
    return true;
}

}  // namespace Quarn
