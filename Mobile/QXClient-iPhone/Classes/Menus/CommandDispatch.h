#pragma once
// The interface's menu and toolbar commands, turned into steps the engine thread runs.
// Custom menu sets do not take commands over yet: every command runs the command table's
// step, and a window's custom menu commands load nothing.

namespace Quarn {

class HBAbstractKey;
class QXWindowModel;

// Whether the command is enabled for the window; with no window, whether it is one of the
// few that need none (settings, opening files, help, the window list's).
bool IsCommandEnabled(QXWindowModel* window, int commandID);
// Whether the window's custom menu set takes the command over: never yet.
bool IsCommandOverridden(QXWindowModel* window, int commandID);
void LoadCustomMenuCommands(QXWindowModel* window);
// When enabled, the command's step (with the key, if any) is performed on the engine
// thread from the main loop's next pass; a disabled command does nothing.
void DispatchCommand(QXWindowModel* window, int commandID, const HBAbstractKey* key);

}  // namespace Quarn
