#include "QXUserModel/Scripts/EngineScriptRuntime.h"

namespace Quarn {

// Account and login steps.
// Each handler answers 4 (step not handled here) until it is built.

DBError EngineScriptRuntime::OpenUserAccount(DBUserAccount&) { return kNotHandled; }
DBError EngineScriptRuntime::DoAddAccount() { return kNotHandled; }
DBError EngineScriptRuntime::DoDeleteAccount() { return kNotHandled; }
DBError EngineScriptRuntime::DoResetAccount() { return kNotHandled; }
DBError EngineScriptRuntime::DoEnableAccount() { return kNotHandled; }
DBError EngineScriptRuntime::DoChangePassword() { return kNotHandled; }
DBError EngineScriptRuntime::DoRelogin() { return kNotHandled; }
// The shell asks the user; headless there is no one to ask.
DBError EngineScriptRuntime::DoChangePasswordUI(unistring&, unistring&) { return 3; }

}  // namespace Quarn
