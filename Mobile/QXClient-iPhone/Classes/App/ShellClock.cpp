#include "Mobile/QXClient-iPhone/Classes/App/ShellClock.h"

#include <atomic>

#include "Support/Numbers/Tick.h"

namespace Quarn {

namespace {
std::atomic<uint32_t> gClockOffset{0};
std::atomic<bool> gStepped{false};
std::atomic<uint32_t> gSteppedAt{0};
}  // namespace

uint32_t ShellTickCount() {
    const uint32_t base = gStepped.load(std::memory_order_acquire) ? gSteppedAt.load(std::memory_order_relaxed) : GetPosixTickCount();
    return base + gClockOffset.load(std::memory_order_relaxed);
}

void StepShellClock() {
    if (gStepped.load()) return;
    gSteppedAt.store(GetPosixTickCount(), std::memory_order_relaxed);
    gStepped.store(true, std::memory_order_release);
}

void AdvanceShellClock(uint32_t milliseconds) { gClockOffset.fetch_add(milliseconds, std::memory_order_relaxed); }

}  // namespace Quarn
