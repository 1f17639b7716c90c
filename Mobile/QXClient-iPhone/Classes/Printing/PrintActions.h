#pragma once
// Print Setup and Print: the two-stage print of a script (the step's options applied, the
// print options posted, the step waiting) and the print from the menus, which shows the
// system print panel; its end ends a waiting step. A print held back by a commit trigger
// is done later by a trigger action, without the options shown again. Engine thread,
// except the panel, which runs on the main thread.

#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"

namespace Quarn {

class ClientWindow;
class QXPrintController;
class ScriptStep;

// Print Setup: 3 nothing to print, 9 layout access 1; else the commit's error, then the
// step's options taken by the window's print controller.
DBError DoPageSetup(ClientWindow* window, const ScriptStep* step);

// Print. menus: the serial of the print options that finished (the panel stage), else 0 (the
// script stage, which posts the options and answers 3001); options of the serial still shown
// when the print ends or fails are taken down. fromTrigger: called by the trigger action,
// which prints without showing the options.
DBError DoPrint(ClientWindow* window, uint64_t menus, const ScriptStep* step, bool fromTrigger);

// Shows the system print panel for the window's pages (posted to the main thread); 0.
DBError DoSystemPrint(ClientWindow* window, std::shared_ptr<QXPrintController> controller, uint64_t menus);

// The waiting print or PDF step ends with the result, and the script's print flags go
// (engine thread; nothing when no step waits).
void EndWaitingPrintStep(DBError result);

// A print held back by a commit trigger, performed after its script.
class DoPrintTriggerAction : public TriggerAction {
public:
    DoPrintTriggerAction(ClientWindow* window, const ScriptStep* step);
    ~DoPrintTriggerAction() override;
    DBError PerformAction(QXWindowModel& window) override;

private:
    ClientWindow* mWindow;
    std::unique_ptr<ScriptStep> mStep;
    std::shared_ptr<QXPrintController> mController;
};

}  // namespace Quarn
