#pragma once
// The edit box being edited, shown by a GTK text view laid over the field. The engine keeps
// the text: the view applies no edit of its own. Each keystroke is refused in the view and
// handed to the engine thread, which decides (keystroke triggers, interception, write
// access) and sends the text and selection back; selection moves go the same way.
//
// Threads: the view is the main thread's; SetText and SetSelection are called there (the
// engine thread sends them over). The engine's text is UTF-16, the view's buffer counts
// code points: the two helpers below convert positions both ways.

#include <cstdint>
#include <functional>
#include <string>

#include "Support/Numbers/Coordinate.h"
#include "Support/Text/unistring.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;

namespace Quarn {

class TextFieldView {
public:
    // Receives what the user typed: the text of the key, "\b" for Backspace, or a selection
    // move (start, end in UTF-16 units of the engine's text).
    struct Delegate {
        std::function<void(const unistring& keystroke)> typed;
        std::function<void(unsigned long start, unsigned long end)> selected;
        std::function<void()> selectAll;
        // The edit menu's and the keys' undo and redo (the view keeps no history).
        std::function<void(bool redo)> undo;
        // Cut, copy, paste and delete, from the keys or the edit menu: the engine's commands.
        std::function<void(int command)> command;
    };

    // How the field looks: its font (at the view's scale), colours, alignment and the
    // margins from the field's edge to its text.
    struct Look {
        std::string fontFamily = "Sans";
        float fontPixels = 12;
        bool bold = false, italic = false;
        uint32_t textRGBA = 0x000000FF;        // red in the top byte
        uint32_t backgroundRGBA = 0xFFFFFFFF;
        int alignment = 0;                     // 0 left, 1 centred, 2 right
        float insetTop = 0, insetLeft = 0;
        bool numeric = false;                  // the field is not a text field
        bool spellCheck = true;
        float scale = 1;                       // the render scale the view is laid out at
        // The field lies in a row of the scrolling portal: the frame is in the portal
        // view's points and the view scrolls with the rows.
        bool inPortal = false;
    };

    // The one view of the program (main thread); made on first use.
    static TextFieldView& Shared();

    // Shows the view over the frame (layout points of the body, or of the portal view) with the text and
    // selection, and gives it the keyboard focus.
    void Show(const CoordRect& frame, const Look& look, const unistring& text, unsigned long start,
              unsigned long end, Delegate delegate);
    // Moves the shown view to another frame and look (a zoom, a taller text).
    void Relayout(const CoordRect& frame, const Look& look);
    void Hide();
    bool IsShown() const { return mShown; }
    const CoordRect& frame() const { return mFrame; }
    const Look& look() const { return mLook; }
    // Enables the view's undo and redo as the window's undo state allows them.
    void SyncUndo(bool canUndo, bool canRedo);
    bool CanUndo() const { return mCanUndo; }
    bool CanRedo() const { return mCanRedo; }
    // The text an input method is composing, not yet typed; reset ends it.
    bool IsComposing() const { return !mPreedit.empty(); }
    void FinishComposing();
    // The undo or redo of the edit menu or the keys, when enabled.
    void UndoAction(bool redo);
    // An edit command of the keys or the context menu (cut, copy, paste, delete, select
    // all), handed to the engine.
    void EditCommand(int command);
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
    void ApplyLook();
    static void OnPreedit(void* view, const char* preedit, void* self);
    static void OnClipboard(void* view, void* self);
    void ApplySelection(unsigned long start, unsigned long end);
    // Positions in the text last given: the same numbers when it holds no surrogate pair.
    unsigned long PointsOf(unsigned long units) const;
    unsigned long UnitsOf(unsigned long points) const;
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
    bool mHasPairs = false;  // it holds surrogates
    bool mShown = false;
    bool mCanUndo = false, mCanRedo = false;
    CoordRect mFrame;
    Look mLook;
    std::string mPreedit;
    GtkCssProvider* mCss = nullptr;
    int mQuiet = 0;  // set while the engine's text goes in: nothing is sent back
};

}  // namespace Quarn
