#pragma once
// The interface's menu, toolbar and edit commands: whether each is enabled or checked, the
// title it shows, whether the window's custom menu set takes it over, and the step the
// engine thread runs for it. The window may be null (no window open).
//
// Everything here reads the window and its custom menu set, so it runs on the engine
// thread; the menus gather what they show in one engine call and build from that copy.

#include <memory>
#include <string>

#include "QXScript/Menus/QXCustomMenuSet.h"

namespace Quarn {

struct CoordRect;
class HBAbstractKey;
class RecordDataView;
class QXWindowModel;
class ScriptStepObject;

// Command ids the interface names.
enum : int {
    kCommandUndo = 0xC0A8,
    kCommandRedo = 0xC0A9,
    kCommandUndoOrRedo = 0xE12B,
    kCommandEnterFindMode = 0xC006,
    kCommandEnterFindModeFromFoundSet = 0xDA08,
    kCommandOmitRequest = 0xC3F6,
    kCommandMatchRequest = 0xDA0C,
};

// The id of an edit action of a text view ("clipboard.cut", "clipboard.copy",
// "clipboard.paste", "selection.select-all", "selection.delete"); 0 for any other.
int GetCommandIDForSelector(const std::string& action);

// The custom menu set's answer for the command: the default answer (enabled, not taken
// over, no title) without a window or a set. 0xDA08 is answered as 0xC006.
const QXCustomMenuSet::CommandMenuInfo& GetCommandInfo(QXWindowModel* window, int commandID);
bool IsCommandEnabled(QXWindowModel* window, int commandID);
bool IsCommandChecked(QXWindowModel* window, int commandID);
bool IsCommandOverridden(QXWindowModel* window, int commandID);
// Taken over by a step that does something (a step id other than 0).
bool DoesCommandPerformScript(QXWindowModel* window, int commandID);
// The custom title without its "&" marks while the command is offered and has one, else
// the default title.
std::string GetCommandTitle(QXWindowModel* window, int commandID);
std::string GetDefaultCommandTitle(int commandID);
// Whether the window can print; printing is not built yet, so never.
bool IsPrintAvailable(QXWindowModel* window);

// On the engine thread's idle tick: reloads the window's set when its menus changed
// (the window's dirty bit 0x8) and asks the set once for each command the menus show, so
// that later questions are answered from its cache.
void LoadCustomMenuCommands(QXWindowModel* window);
// The commands the warm-up asks for, in order.
const int* CommandsToCache(size_t& count);

// When enabled, the command's step (the set's own, else the one made for the id with the
// key, if any) goes to the application delegate after the current event, which hands it
// to the engine thread; enabling is checked again there. A disabled command, or one for
// which no step can be made, posts nothing.
void DispatchCommand(QXWindowModel* window, int commandID, const HBAbstractKey* key);
// The edit menu over a rectangle of a record view's points (the window's titles of cut,
// copy, paste and delete), or hidden; callable from any thread, done on the main thread,
// waiting. Nothing is shown while the engine thread is busy or a modal call runs.
void ShowContextMenu(QXWindowModel* window, RecordDataView* view, const CoordRect& rect);
void HideContextMenu(RecordDataView* view);

// The step DispatchCommand posts, or null when it posts nothing.
std::shared_ptr<ScriptStepObject> MakeCommandStep(QXWindowModel* window, int commandID, const HBAbstractKey* key);

}  // namespace Quarn
