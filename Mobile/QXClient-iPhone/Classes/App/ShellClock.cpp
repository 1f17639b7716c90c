#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"

#include <atomic>

#include <time.h>

namespace Quarn {

namespace {
// The coarse monotonic clock: a few milliseconds fine, read for a fraction of the cost of
// the precise one, as often as progress is reported.
uint32_t Milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}
std::atomic<uint32_t> gClockOffset{0};
std::atomic<bool> gStepped{false};
std::atomic<uint32_t> gSteppedAt{0};
}  // namespace

uint32_t ShellTickCount() {
    const uint32_t base = gStepped.load(std::memory_order_acquire) ? gSteppedAt.load(std::memory_order_relaxed) : Milliseconds();
    return base + gClockOffset.load(std::memory_order_relaxed);
}

void StepShellClock() {
    if (gStepped.load()) return;
    gSteppedAt.store(Milliseconds(), std::memory_order_relaxed);
    gStepped.store(true, std::memory_order_release);
}

bool ShellClockIsStepped() { return gStepped.load(std::memory_order_relaxed); }

void AdvanceShellClock(uint32_t milliseconds) { gClockOffset.fetch_add(milliseconds, std::memory_order_relaxed); }

}  // namespace Quarn
