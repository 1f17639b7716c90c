#pragma once
// The shell's millisecond clock for the waits of long operations (when a progress panel
// appears, how often it is refreshed, how long a location request may run): a monotonic
// count plus an offset that the tests step, so that no test waits out a delay.

#include <cstdint>

namespace Quarn {

uint32_t ShellTickCount();
// Moves the clock on by the milliseconds (any thread).
void AdvanceShellClock(uint32_t milliseconds);
// From now on the clock moves only when advanced (the tests).
void StepShellClock();
// Whether the clock moves only when advanced: then every reading may differ from the last.
bool ShellClockIsStepped();

}  // namespace Quarn
