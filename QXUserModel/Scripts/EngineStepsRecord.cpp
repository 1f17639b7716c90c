#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

// Record, field and navigation steps.
// Each handler answers 4 (step not handled here) until it is built.

DBError EngineScriptRuntime::SolveFieldSpec(DBFieldSpec&, const DBCursor*) { return kNotHandled; }
DBError EngineScriptRuntime::DoSetField(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoSetVariable() { return kNotHandled; }
DBError EngineScriptRuntime::DoGoToField(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoSetNextSerialValue(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::GetGotoValue(const long long&, const long long&, const long long&, long long&, bool&) {
    return kNotHandled;
}
DBError EngineScriptRuntime::DoGoToRecord(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoGoToPortalRow(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoGoToRelatedRecord(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoCopyRecord(bool) { return kNotHandled; }
DBError EngineScriptRuntime::DoPasteData(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoQuickFind(QXWindowModel&) { return kNotHandled; }
void EngineScriptRuntime::DoPauseResume() {}

}  // namespace Quarn
