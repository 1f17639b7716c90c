#pragma once
// The shell's object in use: the engine's, with the calls the window's tick makes of it,
// the dirty bits its focus changes set, the typing that reaches it from the text view laid
// over a focused edit box, and its validation alert. Input panels are still to come.

#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "Support/Text/unistring.h"

#include <atomic>
#include <memory>

namespace Quarn {

class ClientWindow;
class FieldValidationHandler;
class WebViewerELO;

class ActiveObject : public ActiveObjectBase {
public:
    // Bits of a field object's flags: Tab, and Return, go to the next object.
    static constexpr uint16_t kFieldTabMovesOn = 0x20;
    static constexpr uint16_t kFieldReturnMovesOn = 0x40;

    explicit ActiveObject(ClientWindow& window);
    ~ActiveObject() override;

    // Scrolls the focused object's frame into view; clears the scroll-to-object bit.
    void ScrollIntoView(bool animate);
    // Refreshes the undo state unless the custom menus are still to be loaded; clears the
    // undo bit.
    void RefreshActiveUndo();

    // ---- typing (engine thread) ----
    // A keystroke from the text view: refused with a beep while a script is queued or
    // running; else handed to a keystroke trigger, intercepted, or typed. The view is told
    // the outcome at the next tick. An empty text or U+0008 is Backspace.
    void TypeFromView(const unistring& keystroke);
    // True when the keystroke was consumed: a command, a deletion, or refused for want of
    // write access.
    bool InterceptTextInput(const unistring& keystroke);
    // True when a keystroke trigger exists and the keystroke was handed to it.
    bool HandleKeystrokeTriggers(const unistring& keystroke);
    // Applies a keystroke by kind; true when it was taken.
    bool HandleTextInput(const unistring& keystroke);
    void DoTextFieldInput(const unistring& keystroke);
    // Select All from the view: all of a text the view shows whole, else error 4601.
    void SelectAllFromView();
    // The view's selection, in the text's units.
    void AdjustSelection(unsigned long start, unsigned long end);

    // The engine changed the text or its selection: the view is told at the next tick.
    void MarkTextChanged() { mViewStale.store(true); }
    std::unique_ptr<Text> CreateTextObject() override;
    // The one validation alert of this object, made on first use and reset on each request.
    DataEntryValidationHandler* GetValidationHandler(bool rejectSilently, bool recordLevel) const override;

    // The text view over the focused text field, shown, refreshed or hidden (main thread,
    // in the window's tick while the engine thread waits).
    void SyncTextView();

    // The field's frames are computed as it is set up, for the text view laid over it.
    void OnSetupField(bool notify, const void* context) override;
    void OnEnterField(bool notify, const void* context) override;
    void OnExitField() override;
    void OnEnterExternal(const void* context) override;
    void OnExitExternal() override;
    void OnEnterRow() override;
    void OnExitRow(bool notify) override;
    void OnSwitchTabPanel(short panel, bool notify) override;
    void EndModify(bool changed) override;
    DBError Exit() override;

private:
    // The instance of the focused web viewer for the current record, if any.
    WebViewerELO* FocusedWebViewer() const;
    ClientWindow& mClientWindow;
    mutable std::unique_ptr<FieldValidationHandler> mValidationHandler;
    short mShownIndex = -1;            // the object the text view shows, -1: none
    std::atomic<bool> mViewStale{true};  // the engine's text or selection changed since shown
};

}  // namespace Quarn
