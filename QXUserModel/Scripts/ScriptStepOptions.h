#pragma once
// What the script step being performed asks of data entry: the commit step's options
// switch off the commit question (0x80) and the validation of what it saves (0x100).

#include <cstdint>

namespace Quarn {

class ScriptRuntimeBase;

// Whether the runtime is performing the commit-records step with an option bit set.
bool CommitStepOption(const ScriptRuntimeBase& runtime, uint16_t bit);

inline constexpr uint16_t kCommitStepNoDialog = 0x80;
inline constexpr uint16_t kCommitStepSkipValidation = 0x100;

}  // namespace Quarn
