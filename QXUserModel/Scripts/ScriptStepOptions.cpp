/*
 * Answers whether a script runtime is at this moment performing step 75 with the given option bit
 * set; a runtime that is not an EngineScriptRuntime, or is not running, gets false, and a negative
 * step id counts as its positive one.
 */
#include "QXUserModel/Scripts/ScriptStepOptions.h"

#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

namespace {

constexpr short kCommitRecordsStep = 75;

}  // namespace

bool CommitStepOption(const ScriptRuntimeBase& runtime, uint16_t bit) {
    const auto* engine = dynamic_cast<const EngineScriptRuntime*>(&runtime);
    if (!engine || !engine->IsRunning()) return false;
    const ScriptStep& step = engine->GetCurrentStepCopy();
    const short id = step.GetStepID() < 0 ? short(-step.GetStepID()) : step.GetStepID();
    return id == kCommitRecordsStep && (step.GetOption() & bit);
}

}  // namespace Quarn
