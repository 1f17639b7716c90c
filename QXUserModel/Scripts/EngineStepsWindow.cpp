#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

// Window, layout, object and web-viewer steps.
// Each handler answers 4 (step not handled here) until it is built.

QXWindowModel* EngineScriptRuntime::GetLimitWindow(uint16_t) { return nullptr; }
DBError EngineScriptRuntime::DoSelectWindow() { return kNotHandled; }
DBError EngineScriptRuntime::DoCloseWindow() { return kNotHandled; }
DBError EngineScriptRuntime::DoSetWindowTitle() { return kNotHandled; }
QXWindowModel* EngineScriptRuntime::DoCreateWindow(const QXFileUser*, bool) { return nullptr; }
DBError EngineScriptRuntime::GetSpecifiedWindowRect(XRect&, bool& specified) {
    specified = false;
    return kNotHandled;
}
DBError EngineScriptRuntime::DoToggleViews(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::GetTargetLayout(QXWindowModel&, QXWindowModel&, HBSerialKey<5>&) { return kNotHandled; }
DBError EngineScriptRuntime::DoGoToLayout(QXWindowModel&, QXWindowModel&, bool) { return kNotHandled; }
DBError EngineScriptRuntime::DoGoToObject() { return kNotHandled; }
DBError EngineScriptRuntime::DoSetWebViewer() { return kNotHandled; }
DBError EngineScriptRuntime::DoSetSelection(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoStatusAreaStep(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoLayoutFlagStep(QXWindowModel&) { return kNotHandled; }
DBError EngineScriptRuntime::DoZoomStep(QXWindowModel&) { return kNotHandled; }

}  // namespace Quarn
