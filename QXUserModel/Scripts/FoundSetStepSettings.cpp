// The find requests and the sort order a found-set step stores with itself, read for the
// window operations the step runs; and the trigger flags of the runtime's stack.

#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Scripts/ScriptStackElement.h"

namespace Quarn {

bool EngineScriptRuntime::LoadStepFindRequests(DBRequestSet& set) {
    const DBCatalogItemList* items = GetCurrentListPtr();
    if (!items || !mCurrentStep.HasFlag(ScriptStep::kUseSettings)) return false;
    mCurrentStep.GetFindRequestSet(*items, DBRequestSetPtr(&set));
    return true;
}

bool EngineScriptRuntime::LoadStepSortSpec(DBSortSpec& spec) {
    const DBCatalogItemList* items = GetCurrentListPtr();
    if (!items || !mCurrentStep.HasFlag(ScriptStep::kUseSettings)) return false;
    DBSortSpec stored;
    mCurrentStep.GetSortSpec(*items, stored);
    spec = stored;
    return true;
}

void EngineScriptRuntime::ClearTriggerFlags(QXWindowModel& window, int bits) const {
    ScriptRuntimeBase::ClearTriggerFlags(window, bits);
    const auto clear = [&](TriggerState* chain) {
        for (TriggerState* state = chain; state; state = state->mNextState)
            if (state->mWindowID == window.GetWindowID()) state->mFlags &= ~bits;
    };
    for (const auto& frame : mStack)
        if (frame) clear(frame->GetTriggerState());
    clear(mActiveTriggerState);
}

}  // namespace Quarn
