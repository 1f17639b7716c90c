#pragma once
// The calculation functions that describe the design of the open files (their names,
// layouts, scripts, value lists, table occurrences, fields and relationships), registered
// with the formula scanner while at least one session lives.

namespace Quarn {

// Counts one more session; the first registers the functions under the names the
// engine's texts give them.
void InstallDesignFunction();
// Counts one session less; the last one's end removes the functions.
void UninstallDesignFunction();

}  // namespace Quarn
