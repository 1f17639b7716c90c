#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

// Control steps.
// Each handler answers 4 (step not handled here) until it is built.

DBError EngineScriptRuntime::DoIfStep() { return kNotHandled; }

}  // namespace Quarn
