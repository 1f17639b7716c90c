#include <memory>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Values/DBData.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

// Control steps: conditions, loops, halt and exit, the two script settings, and the
// steps of other groups that the runtime runs without the dispatchers.

namespace {

enum : short {
    kEmptyStep = 0,
    kIfStep = 68,
    kElseStep = 69,
    kEndIfStep = 70,
    kLoopStep = 71,
    kExitLoopIfStep = 72,
    kEndLoopStep = 73,
    kLeaveFieldStep = 75,
    kAllowAbortStep = 85,
    kErrorCaptureStep = 86,
    kCommentStep = 89,
    kHaltStep = 90,
    kExitScriptStep = 103,
    kElseIfStep = 125,
    kAddAccountStep = 134,
    kDeleteAccountStep = 135,
    kResetAccountStep = 136,
    kEnableAccountStep = 137,
    kSetVariableStep = 141,
    kGoToObjectStep = 145,
    kSetWebViewerStep = 146,
};

// The on/off switch of the allow-user-abort and error-capture steps.
constexpr int32_t kSettingOn = 0x20000;

// The last index a jump may name and still run a step after it; beyond, the script ends.
constexpr int64_t kLastJumpIndex = 32766;

}  // namespace

void EngineScriptRuntime::JumpAfterIndex(int64_t index) {
    if (!mCurrentFrame || !mCurrentFrame->IsScript()) return;
    // A stored position that no script can have (a damaged file) ends the script rather
    // than wrap into it.
    if (index < -1 || index > kLastJumpIndex) index = kLastJumpIndex;
    static_cast<ScriptStackElementScript*>(mCurrentFrame.Get())->SetCurrentIndex(short(index));
}

DBError EngineScriptRuntime::DoIfStep() {
    if (!mCalcResult) mCalcResult = std::make_unique<DBData>();
    // An evaluation error leaves the value as it came out; without a window to evaluate
    // in, the condition is false.
    mCalcResult->Clear();
    (void)SolveCalculation(*mCalcResult, 0, 1, false, nullptr, nullptr);
    mIfConditionMet = mCalcResult->GetAsBoolean();
    if (!mIfConditionMet) JumpAfterIndex(int64_t(mCurrentStep.GetOption()) - 1);
    return 0;
}

DBError EngineScriptRuntime::DoLeaveField() {
    QXWindowModel* window = GetWindow(true);
    ActiveObjectBase* focus = window ? window->GetActiveObject() : nullptr;
    if (!focus) return 0;
    DBError error = focus->Exit();
    // A cancel that carries the reason gives the reason's code.
    const ExtendedError* info = int(error) == 1 ? error.GetExtendedError() : nullptr;
    if (info) {
        DBError reason(info->mCode);
        reason.SetErrorIndexInternal(error.Index());
        error = reason;
    }
    return error;
}

void EngineScriptRuntime::DoHaltStep() {
    // A close that the host asked for and a trigger script was deciding is not retried.
    for (const auto& frame : mStack) {
        const TriggerState* state = frame->GetTriggerState();
        if (!state) continue;
        if (QXWindowModel* window = state->GetTriggerWindow(mSession))
            window->GetFileUser().SetFlag(QXFileUser::kFileDisconnected, false);
    }
    HaltScript();
}

bool EngineScriptRuntime::DoOwnStep(short id, DBError& error) {
    switch (id) {
        case kEmptyStep:
            error = -1;
            return true;
        case kIfStep:
            error = DoIfStep();
            return true;
        case kElseStep:
            if (!((mLastStepID == kIfStep || mLastStepID == kElseIfStep) && !mIfConditionMet))
                JumpAfterIndex(int64_t(mCurrentStep.GetOption()) - 1);
            error = 0;
            return true;
        case kEndIfStep:
            mIfConditionMet = false;
            error = 0;
            return true;
        case kLoopStep:
            error = 0;
            return true;
        case kExitLoopIfStep:
            if (!mCalcResult) mCalcResult = std::make_unique<DBData>();
            mCalcResult->Clear();
            (void)SolveCalculation(*mCalcResult, 0, 1, false, nullptr, nullptr);
            if (mCalcResult->GetAsBoolean()) JumpAfterIndex(mCurrentStep.GetOption());
            error = 0;
            return true;
        case kEndLoopStep:
            JumpAfterIndex(mCurrentStep.GetOption());
            error = 0;
            return true;
        case kLeaveFieldStep:
            error = DoLeaveField();
            return true;
        case kAllowAbortStep:
            mAllowAbort = mCurrentStep.HasFlag(kSettingOn);
            OnAbortStateChange();
            error = 0;
            return true;
        case kErrorCaptureStep:
            mErrorCapture = mCurrentStep.HasFlag(kSettingOn);
            error = 0;
            return true;
        case kCommentStep:
            error = 0;
            return true;
        case kHaltStep:
            DoHaltStep();
            error = 0;
            return true;
        case kExitScriptStep:
            ExitScript(false, true);
            error = 0;
            return true;
        case kElseIfStep:
            if ((mLastStepID == kIfStep || mLastStepID == kElseIfStep) && !mIfConditionMet)
                error = DoIfStep();
            else {
                JumpAfterIndex(int64_t(ReadExitTarget(mCurrentStep, GetCurrentListPtr())) - 1);
                error = 0;
            }
            return true;
        case kAddAccountStep: error = DoAddAccount(); return true;
        case kDeleteAccountStep: error = DoDeleteAccount(); return true;
        case kResetAccountStep: error = DoResetAccount(); return true;
        case kEnableAccountStep: error = DoEnableAccount(); return true;
        case kSetVariableStep: error = DoSetVariable(); return true;
        case kGoToObjectStep: error = DoGoToObject(); return true;
        case kSetWebViewerStep: error = DoSetWebViewer(); return true;
        default:
            return false;
    }
}

}  // namespace Quarn
