/*
 * Counts milliseconds from the first call, which sets the shared start exactly once even when
 * threads race.
 */
#include "Support/Numbers/Tick.h"

#include <time.h>

#include <mutex>

namespace Quarn {

namespace {

uint32_t MonotonicMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

std::once_flag sStartOnce;
uint32_t sStart = 0;

}  // namespace

uint32_t GetPosixTickCount() {
    std::call_once(sStartOnce, [] { sStart = MonotonicMilliseconds(); });
    // Unsigned subtraction stays right when the 32-bit clock value wraps, about every 49.7 days.
    return MonotonicMilliseconds() - sStart;
}

}  // namespace Quarn
