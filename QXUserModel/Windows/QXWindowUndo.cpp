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

int QXWindowModel::GetRedoOperation() const {
    if (FocusUsesUndoManager(*this)) return int(mUndoManager.GetOperation(UndoManager::kRedo));
    return int(mUndoOperation);
}

bool QXWindowModel::CanUndo() const {
    if (FocusUsesUndoManager(*this)) return GetActiveObject()->CanUndo(UndoManager::kUndo);
    return mUndoAllowed && mUndoOperation != kUndoNone;
}

bool QXWindowModel::CanRedo() const {
    if (FocusUsesUndoManager(*this)) return mUndoManager.CanUndo(UndoManager::kRedo);
    return mUndoAllowed && mUndoOperation != kUndoNone;
}

// The focused object undoes and redoes its own edits; with nothing focused there is
// nothing to undo.
void QXWindowModel::DoUndo() {
    if (ActiveObjectBase* focus = GetActiveObject(); focus && focus->GetKind() != ActiveObjectBase::kNone)
        focus->DoUndo(UndoManager::kUndo, true);
}

void QXWindowModel::DoRedo() {
    if (ActiveObjectBase* focus = GetActiveObject(); focus && focus->GetKind() != ActiveObjectBase::kNone)
        focus->DoUndo(UndoManager::kRedo, true);
}

void QXWindowModel::SetUndoOperation(UndoOperations operation) {
    if (FocusUsesUndoManager(*this))
        mUndoManager.SetOperation(operation);
    else
        mUndoOperation = operation;
}

}  // namespace Quarn
