#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"

#include <glib.h>

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/App/QXClientAppDelegate.h"
#include "Mobile/QXClient-iPhone/Classes/App/WrapperObjects.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "QXScript/Menus/MenuCommandTable.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

bool IsCommandEnabled(QXWindowModel* window, int commandID) {
    if (window) return window->IsCommandEnabled(commandID, true);
    // With no window only the application's own commands make sense: settings, opening
    // files, help and the window list's.
    switch (commandID) {
    case 0xC001: case 0xC046: case 0xC047: case 0xE100: case 0xE101: case 0xE140: case 0xE141: case 0xE146:
        return true;
    default:
        return false;
    }
}

bool IsCommandOverridden(QXWindowModel*, int) { return false; }

// The file's own menus are not read yet: there is nothing to load, so the window no longer
// waits for them (its undo refresh holds off while they are pending).
void LoadCustomMenuCommands(QXWindowModel* window) {
    if (auto* client = dynamic_cast<ClientWindow*>(window)) client->ClearDirty(ClientWindow::kDirtyCustomMenus);
}

void DispatchCommand(QXWindowModel* window, int commandID, const HBAbstractKey* key) {
    if (!IsCommandEnabled(window, commandID)) return;
    std::unique_ptr<ScriptStep> step = CreateScriptStepForCommandID(commandID, key);
    if (!step) return;
    auto* object = new std::shared_ptr<ScriptStepObject>(std::make_shared<ScriptStepObject>(std::move(step), window));
    // After a zero delay: the interface's own handling of the event finishes first.
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer d) -> gboolean {
        auto* held = static_cast<std::shared_ptr<ScriptStepObject>*>(d);
        if (gAppDelegate) gAppDelegate->performScriptStep(*held);
        delete held;
        return G_SOURCE_REMOVE;
    }, object, nullptr);
}

}  // namespace Quarn
