#pragma once
// The edit box being edited, shown by a GTK text view laid over the field. The engine keeps
// the text: the view applies no edit of its own. Each keystroke is refused in the view and
// handed to the engine thread, which decides (keystroke triggers, interception, write
// access) and sends the text and selection back; selection moves go the same way.
//
// Threads: the view is the main thread's; SetText and SetSelection are called there (the
// engine thread sends them over). The engine's text is UTF-16, the view's buffer counts
// code points: the two helpers below convert positions both ways.

#include <functional>
#include <string>

#include "Support/Numbers/Coordinate.h"
#include "Support/Text/unistring.h"

typedef struct _GtkWidget GtkWidget;

namespace Quarn {

class TextFieldView {
public:
    // Receives what the user typed: the text of the key, "\b" for Backspace, or a selection
    // move (start, end in UTF-16 units of the engine's text).
    struct Delegate {
        std::function<void(const unistring& keystroke)> typed;
        std::function<void(unsigned long start, unsigned long end)> selected;
        std::function<void()> selectAll;
    };

    // The one view of the program (main thread); made on first use.
    static TextFieldView& Shared();

    // Shows the view over the frame (layout points of the body) with the text and
    // selection, and gives it the keyboard focus.
    void Show(const CoordRect& frame, const unistring& text, unsigned long start, unsigned long end,
              Delegate delegate);
    void Hide();
    bool IsShown() const { return mShown; }
    // From the engine: the view's text and selection, sent back to no one.
    void SetText(const unistring& text, unsigned long start, unsigned long end);
    std::string GetTextUtf8() const;
    GtkWidget* widget() const { return mView; }

    // Positions between the engine's UTF-16 units and the view's code points; a position
    // inside a surrogate pair counts as after it.
    static unsigned long CodePointsForUnits(const unistring& text, unsigned long units);
    static unsigned long UnitsForCodePoints(const unistring& text, unsigned long points);

private:
    TextFieldView() = default;
    void Make();
    void ApplySelection(unsigned long start, unsigned long end);
    static void OnInsert(void* buffer, void* where, const char* text, int length, void* self);
    static void OnDelete(void* buffer, void* start, void* end, void* self);
    static void OnBackspace(void* view, void* self);
    static void OnSelectAll(void* view, int select, void* self);
    static void OnMarkSet(void* buffer, void* where, void* mark, void* self);
    void Type(const unistring& keystroke);
    // Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y: the window's undo or redo, on the engine thread.
    static void UndoOrRedo(bool redo);

    GtkWidget* mView = nullptr;
    Delegate mDelegate;
    unistring mText;  // what the engine last sent
    bool mShown = false;
    int mQuiet = 0;  // set while the engine's text goes in: nothing is sent back
};

}  // namespace Quarn
