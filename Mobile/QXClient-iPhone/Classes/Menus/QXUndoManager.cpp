/*
 * Answers what the window can undo or redo and under what name, and turns both actions into window
 * commands. Nothing is cached: each call asks mWindow afresh, so results follow a window swapped
 * in through resetClientWindow.
 */
#include "Mobile/QXClient-iPhone/Classes/Menus/QXUndoManager.h"

#include "Mobile/QXClient-iPhone/Classes/Menus/CommandDispatch.h"
#include "Platform/UI/Texts.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

std::string QXUndoManager::operationToName(int operation) {
    switch (operation) {
    case 1: return Platform::UI::LocalizedString("UndoRedoTyping");
    case 6: return Platform::UI::LocalizedString("UndoRedoCut");
    case 7: return Platform::UI::LocalizedString("UndoRedoPaste");
    case 8: return Platform::UI::LocalizedString("UndoRedoDelete");
    case 19: return Platform::UI::LocalizedString("UndoRedoEdit");
    // Also takes the 0 that the callers pass when there is no window, so the name is then empty.
    default: return {};
    }
}

std::string QXUndoManager::undoActionName() const {
    return operationToName(mWindow ? int(mWindow->GetUndoOperation()) : 0);
}

std::string QXUndoManager::redoActionName() const {
    return operationToName(mWindow ? mWindow->GetRedoOperation() : 0);
}

bool QXUndoManager::canUndo() const {
    if (IsCommandEnabled(mWindow, kCommandUndo)) return true;
    // The combined command serves both directions, so its being enabled does not tell which one is
    // possible; the window's own CanUndo settles it.
    return IsCommandEnabled(mWindow, kCommandUndoOrRedo) && mWindow->CanUndo();
}

bool QXUndoManager::canRedo() const {
    if (IsCommandEnabled(mWindow, kCommandRedo)) return true;
    return IsCommandEnabled(mWindow, kCommandUndoOrRedo) && mWindow->CanRedo();
}

void QXUndoManager::undo() {
    DispatchCommand(mWindow, IsCommandEnabled(mWindow, kCommandUndo) ? kCommandUndo : kCommandUndoOrRedo, nullptr);
}

void QXUndoManager::redo() {
    DispatchCommand(mWindow, IsCommandEnabled(mWindow, kCommandRedo) ? kCommandRedo : kCommandUndoOrRedo, nullptr);
}

}  // namespace Quarn
