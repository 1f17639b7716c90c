#include "Mobile/QXClient-iPhone/Classes/Input/ActiveObject.h"

#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"

namespace Quarn {

ActiveObject::ActiveObject(ClientWindow& window) : ActiveObjectBase(window), mClientWindow(window) {}

void ActiveObject::ScrollIntoView(bool animate) {
    mClientWindow.ClearDirty(ClientWindow::kDirtyScrollActive);
    if (GetObjIndex() < 0) return;
    const int part = mClientWindow.FindOwningViewPartType(GetObjIndex());
    mClientWindow.ScrollToRect(mFrame, part == 9 ? ClientWindow::kBodyPart : part, animate);
}

void ActiveObject::RefreshActiveUndo() {
    if (mClientWindow.IsDirty(ClientWindow::kDirtyCustomMenus)) return;
    mClientWindow.ClearDirty(ClientWindow::kDirtyUndo);
}

void ActiveObject::OnEnterField(bool notify, const void* context) {
    ActiveObjectBase::OnEnterField(notify, context);
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyScrollActive);
}

void ActiveObject::OnExitField() {
    ActiveObjectBase::OnExitField();
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyContentSize);
}

void ActiveObject::OnEnterExternal(const void* context) {
    ActiveObjectBase::OnEnterExternal(context);
    mClientWindow.SetDirty(ClientWindow::kDirtyScrollActive);
}

void ActiveObject::OnEnterRow() {
    ActiveObjectBase::OnEnterRow();
    mClientWindow.SetDirty(ClientWindow::kDirtyDataViews);
}

void ActiveObject::OnExitRow(bool notify) {
    ActiveObjectBase::OnExitRow(notify);
    mClientWindow.SetDirty(ClientWindow::kDirtyToolbar | ClientWindow::kDirtyWindowStatus |
                           ClientWindow::kDirtyDataViews);
}

void ActiveObject::OnSwitchTabPanel(short panel, bool notify) {
    ActiveObjectBase::OnSwitchTabPanel(panel, notify);
    mClientWindow.SetDirty(ClientWindow::kDirtyDataViews);
}

void ActiveObject::EndModify(bool changed) {
    ActiveObjectBase::EndModify(changed);
    mClientWindow.SetDirty(ClientWindow::kDirtyUndo);
}

DBError ActiveObject::Exit() {
    const DBError error = ActiveObjectBase::Exit();
    mClientWindow.SetDirty(ClientWindow::kDirtyUndo);
    return error;
}

}  // namespace Quarn
