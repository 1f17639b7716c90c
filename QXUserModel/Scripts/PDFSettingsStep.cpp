// The save-as-PDF settings of the step the engine's script runtime is running.

#include "QXScript/Profiles/PDFSettings.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

bool PDFSettings::LoadFromCurrentScriptStep(ScriptRuntimeBase& base) {
    EngineScriptRuntime* runtime = dynamic_cast<EngineScriptRuntime*>(&base);
    if (!runtime) return false;
    return LoadFromScriptStep(runtime->GetCurrentStepCopy(), runtime->GetCurrentListPtr(),
                              [runtime](DBData& value, short index) {
                                  return runtime->SolveCalculation(value, uint16_t(index), 1, false, nullptr, nullptr);
                              });
}

}  // namespace Quarn
