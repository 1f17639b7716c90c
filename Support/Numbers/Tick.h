#pragma once
// The engine's millisecond clock for time-outs and durations.

#include <cstdint>

namespace Quarn {

// Milliseconds since the first call in the process (which answers 0), from a monotonic
// clock so that changes of the wall clock do not move it; wraps after 2^32 ms.
uint32_t GetPosixTickCount();

// A moment of GetPosixTickCount.
struct Tick {
    uint32_t mTicks = 0;

    // a - b in wrapping 32-bit arithmetic, so differences stay right across the wrap.
    static Tick Diff(const Tick& a, const Tick& b) { return Tick{a.mTicks - b.mTicks}; }
    // Whole seconds, rounded down.
    uint32_t AsSec() const { return mTicks / 1000; }
};

}  // namespace Quarn
