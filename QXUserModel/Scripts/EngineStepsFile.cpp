#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

// File and mail steps.
// Each handler answers 4 (step not handled here) until it is built.

DBError EngineScriptRuntime::DoOpenFile(bool&) { return kNotHandled; }
DBError EngineScriptRuntime::DoCloseFile() { return kNotHandled; }
DBError EngineScriptRuntime::InstallOnTimerScript() { return kNotHandled; }
DBError EngineScriptRuntime::DoSendMail() { return kNotHandled; }
bool EngineScriptRuntime::FileIsServerReadable(const UniversalPath&, void*, bool) { return false; }
bool EngineScriptRuntime::NetFileExist(const UniversalPath&, void*, bool) { return false; }

}  // namespace Quarn
