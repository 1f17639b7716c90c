#pragma once
// The shell's object in use. Until the input panels arrive it is the engine's, with the
// two calls the window's tick makes of it and the dirty bits its focus changes set.

#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"

namespace Quarn {

class ClientWindow;

class ActiveObject : public ActiveObjectBase {
public:
    explicit ActiveObject(ClientWindow& window);

    // Scrolls the focused object's frame into view; clears the scroll-to-object bit.
    void ScrollIntoView(bool animate);
    // Refreshes the undo state unless the custom menus are still to be loaded; clears the
    // undo bit.
    void RefreshActiveUndo();

    void OnEnterField(bool notify, const void* context) override;
    void OnExitField() override;
    void OnEnterExternal(const void* context) override;
    void OnEnterRow() override;
    void OnExitRow(bool notify) override;
    void OnSwitchTabPanel(short panel, bool notify) override;
    void EndModify(bool changed) override;
    DBError Exit() override;

private:
    ClientWindow& mClientWindow;
};

}  // namespace Quarn
