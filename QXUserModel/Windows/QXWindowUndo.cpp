// The window's last undoable operation: kept in the undo chain while the focused object
// holds text with typing undo, else by the window itself.
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

bool FocusUsesUndoManager(const QXWindowModel& window) {
    const ActiveObjectBase* focus = window.GetActiveObject();
    return focus && focus->UseUndoManager();
}

}  // namespace

UndoOperations QXWindowModel::GetUndoOperation() const {
    if (FocusUsesUndoManager(*this)) return mUndoManager.GetOperation(UndoManager::kUndo);
    return mUndoOperation;
}

void QXWindowModel::SetUndoOperation(UndoOperations operation) {
    if (FocusUsesUndoManager(*this))
        mUndoManager.SetOperation(operation);
    else
        mUndoOperation = operation;
}

}  // namespace Quarn
