#pragma once
// The undo manager a text view reports to: whether the window can undo or redo, the names
// of the next undo and redo, and undo and redo as the window's commands. The window's own
// record of the last operation decides; the text view keeps no undo chain of its own.
// Asked on the engine thread, as the commands are.

#include <string>

namespace Quarn {

class QXWindowModel;

class QXUndoManager {
public:
    explicit QXUndoManager(QXWindowModel* window) : mWindow(window) {}
    void resetClientWindow(QXWindowModel* window) { mWindow = window; }
    QXWindowModel* clientWindow() const { return mWindow; }
    bool settingUp() const { return mSettingUp; }
    void setSettingUp(bool on) { mSettingUp = on; }

    // The localized name of an undo operation of the window: typing, cut, paste, delete,
    // edit; empty for any other.
    static std::string operationToName(int operation);
    std::string undoActionName() const;
    std::string redoActionName() const;
    bool canUndo() const;
    bool canRedo() const;
    // Dispatch 0xC0A8 (0xC0A9) when enabled, else the generic 0xE12B.
    void undo();
    void redo();

private:
    QXWindowModel* mWindow = nullptr;
    bool mSettingUp = false;
};

}  // namespace Quarn
