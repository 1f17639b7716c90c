#pragma once
// Puts the focused object's views on screen and keeps them in step with the engine: the
// text view over the field, and the input panel (a value-list picker or a date picker)
// that slides up over the bottom of the window in place of the keyboard and down again.
// The active object records its requests in its input-flags word; the controller consumes
// them at the main thread's half of each tick (or synchronously while a script runs).
//
// The panel is a revealer at the bottom of the window view controller's overlay; its
// child, the smoked glass, is the translucent ground the installed panel view sits on.
//
// Threads: main thread only; engine objects are read while the engine thread waits.

#include <gtk/gtk.h>

namespace Quarn {

class ActiveObject;
class ClientViewController;
class ClientWindow;

class ActiveInputController {
public:
    explicit ActiveInputController(ClientViewController& owner);
    ~ActiveInputController();
    ActiveInputController(const ActiveInputController&) = delete;
    ActiveInputController& operator=(const ActiveInputController&) = delete;

    // Builds the views; the revealer is added to the overlay given, hidden.
    void loadView(GtkWidget* overlay);
    GtkWidget* view() const { return mRevealer; }
    bool isViewLoaded() const { return mRevealer != nullptr; }

    // Binding another window drops what the previous one had on screen.
    void setClientWindow(ClientWindow* window);
    ClientWindow* clientWindow() const { return mWindow; }

    void syncActiveView();
    GtkWidget* syncInputPanelView();
    void showInputPanel();
    void hideInputPanel();
    void setupViewFrame();
    void willRotate();
    void didRotate();

    bool inputPanelShown() const { return mInputPanelShown; }
    GtkWidget* installedInputView() const { return mInstalledInputView; }
    // The panel's height now (0 while down).
    int panelHeight() const;
    // How many times the panel came up and went down since start (for the control socket).
    int upCount() const { return mUpCount; }
    int downCount() const { return mDownCount; }

    // The smoked glass of a w-by-h panel, drawn at the context's origin.
    static void DrawSmokedGlass(cairo_t* cr, double w, double h);

private:
    ActiveObject* Active() const;
    // The active view (the text view) takes or gives up the keyboard.
    void BecomeFirstResponder();
    void ResignFirstResponder();
    bool ActiveViewIsFirstResponder() const;

    ClientViewController& mOwner;
    ClientWindow* mWindow = nullptr;
    GtkWidget* mRevealer = nullptr;
    GtkWidget* mPanel = nullptr;  // the smoked glass: an overlay over its drawing
    GtkWidget* mInstalledInputView = nullptr;
    bool mInputPanelShown = false;
    int mUpCount = 0, mDownCount = 0;
};

}  // namespace Quarn
