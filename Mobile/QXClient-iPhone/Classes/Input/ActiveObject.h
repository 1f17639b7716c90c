#pragma once
// The shell's object in use: the engine's, with the calls the window's tick makes of it,
// the dirty bits its focus changes set, the text view laid over a focused edit box (its
// frame, font and colours), the typing that reaches it from that view, the requests for an
// input panel and the panel that replaces the keyboard for some fields (a value-list picker
// or a date picker, with the list titles the picker shows), the redrawing of what lies
// behind the view, and its validation alert.

#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "Support/Text/unistring.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

#include "Mobile/QXClient-iPhone/Classes/Input/TextFieldView.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class ActiveObjectDelegate;
class ClientWindow;
class FieldValidationHandler;
class RecordDataView;
class ScriptRuntimeBase;
class WebViewerELO;

class ActiveObject : public ActiveObjectBase {
public:
    // Bits of a field object's flags: Tab, and Return, go to the next object.
    static constexpr uint16_t kFieldTabMovesOn = 0x20;
    static constexpr uint16_t kFieldReturnMovesOn = 0x40;
    // The text view keeps the field's height instead of growing to fit the text.
    static constexpr uint16_t kFieldKeepsHeight = 0x100;
    // Bit of the object's flags: it wants a pop-up input panel.
    static constexpr uint32_t kFlagPopupPanel = 0x80;
    // Bits of mInputFlags, shared with the input panel controller: the two requests it
    // consumes, the panel it keeps shown, and the text the engine changed since the view
    // was brought up to date.
    static constexpr uint32_t kShowPanelRequested = 0x1;
    static constexpr uint32_t kHidePanelRequested = 0x2;
    static constexpr uint32_t kPanelShown = 0x4;
    static constexpr uint32_t kTextChanged = 0x10;
    // The most square points the scaled text view may cover.
    static constexpr float kMaxTextViewArea = 7000000.0f;

    explicit ActiveObject(ClientWindow& window);
    ~ActiveObject() override;

    // Scrolls the focused object's frame into view; clears the scroll-to-object bit.
    void ScrollIntoView(bool animate);
    // Refreshes the undo state unless the custom menus are still to be loaded; clears the
    // undo bit.
    void RefreshActiveUndo();

    // ---- the input panel (engine thread) ----
    std::atomic<uint32_t> mInputFlags{0};
    // Records a request to show or hide the panel, as the step the script runtime is
    // executing allows it; the input panel controller performs it at its next sync.
    void SetShowInputPanel(bool show);
    // The flags after a request: what the table of steps makes of it (no other effect).
    static uint32_t InputFlagsForRequest(uint32_t flags, Kind kind, bool show, const ScriptRuntimeBase& runtime);
    // Whether the focused object takes a pop-up panel in place of the keyboard.
    bool HasPopupInputPanel() const;
    static bool HasPopupInputPanel(Kind kind, int dataType, uint32_t objectFlags, int displayType);

    // ---- the text view's frame ----
    // Where the text view over a field goes: the rectangle r in layout points (the field
    // grown to fit the text unless it keeps its height, within the owning view, and cut so
    // that s times r covers at most kMaxTextViewArea), and the view's margins at scale s.
    struct TextViewGeometry {
        CoordRect rect;
        float scale = 1;
        float insetTop = 0, insetLeft = 0;
    };
    static TextViewGeometry ComputeTextViewGeometry(const CoordRect& field, const CoordRect& text, float scale,
                                                    float fontSize, float textHeight, bool keepHeight,
                                                    const CoordRect& owningBounds);
    // The field's frame, or the text view's when it is shown (it may be taller).
    CoordRect GetExpandedFrame() const;
    // The part's data view marks the focused object's frame to be drawn again (the tiles
    // behind the text view leave the edited text out while it is shown).
    void InvalidateActiveObjectInLayout() const;
    // With the layout's flag 0x20, the object's frame is drawn again.
    void InvalidateFrame() const;
    void Invalidate() const override;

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
    void MarkTextChanged() {
        mViewStale.store(true);
        mInputFlags.fetch_or(kTextChanged);
    }
    std::unique_ptr<Text> CreateTextObject() override;
    // The one validation alert of this object, made on first use and reset on each request.
    DataEntryValidationHandler* GetValidationHandler(bool rejectSilently, bool recordLevel) const override;

    // The text view over the focused text field, shown, refreshed or hidden (main thread,
    // in the window's tick while the engine thread waits).
    void SyncTextView();
    // Takes the text view off the field (main thread).
    void ReleaseActiveView();
    // Whether the text view holds text an input method is still composing; FinishInput
    // ends the composing.
    bool IsIMETyping() override;
    void FinishInput() override;

    // The field's frames are computed as it is set up, for the text view laid over it.
    void OnSetupField(bool notify, const void* context) override;
    void OnEnterField(bool notify, const void* context) override;
    void OnExitField() override;
    void OnEnterExternal(const void* context) override;
    void OnExitExternal() override;
    void OnEnterRow() override;
    void OnExitRow(bool notify) override;
    void OnSwitchTabPanel(short panel, bool notify) override;
    void OnRefocusObject(const void* context) override;
    void OnEnterButton(bool notify, const void* context) override;
    void OnExitButton() override;
    void ScrollPortal(Coord delta, bool animate) override;
    bool ResizeToWindow() override;
    void CalcFrames(const DBCursor& cursor, const LayoutObjectListIter& objects, const LayoutObject& object,
                    long long row, short repetition, CoordRect& bounds, CoordRect& frame, int reference) const override;
    void EndModify(bool changed) override;
    // A reloaded field shows its value in the pop-up panel too.
    void OnLoadField() override;
    DBError Exit() override;
    DBError DeleteSelection(UndoOperations op, bool all) override;
    DBError DoCut(int encoding) override;
    DBError DoCopy(int encoding) override;
    DBError DoPaste(bool plainText, Text* text) override;

    // ---- the focused portal: its rows scroll in the controller's portal view ----
    bool HasScrollablePortal() const;
    // An object in a row of a scrolling portal is placed in the portal view's points (from
    // the top of its first row); any other as the engine places it.
    void SetupBounds() override;
    // The view that shows the focused object (main thread): the portal view for an object
    // of a scrolling portal unless owner is set, else the record view of its part.
    RecordDataView* GetOwningView(bool owner) const;
    // A rectangle of the portal view's points in the terms of the record view showing the
    // portal, at the portal's scroll position.
    CoordRect PortalToOwner(const CoordRect& r) const;
    void OnEnterPortal(bool notify, const void* context) override;
    void OnExitPortal() override;

    // ---- the input panel's view (the flags and requests are above) ----
    bool WantsPopupPanel() const { return (mFlags & kFlagPopupPanel) != 0; }
    void SetWantsPopupPanel(bool on) { mFlags = on ? (mFlags | kFlagPopupPanel) : (mFlags & ~kFlagPopupPanel); }
    // The panel view to install (main thread, in a tick): a value-list picker or a date
    // picker, made on first use; null for none.
    GtkWidget* SetupInputPanelView();
    // Drops the panel view (main thread).
    void ReleaseInputPanelView();
    // A container field's actions panel placed again; true when it offers an action (main
    // thread, in a tick). False for other panels.
    bool RelayoutInputArea();
    // Enables or disables a container field's action buttons (engine thread).
    void SetInputPanelEnabled(bool enabled);
    // Shows the field's value in the panel (engine thread, or main in a tick).
    void ResetInputPanelSelection(bool scroll);
    ActiveObjectDelegate& Delegate() const { return *mDelegate; }
    // The panel view made, if any (main thread).
    GtkWidget* InputPanelView() const { return mInputPanelView; }

    // ---- the picker's rows (main thread unless said) ----
    long GetValueListItemCount() const;
    // The title of a row, or none while not fetched; the Other and Edit rows' own texts.
    std::optional<std::string> GetCachedValueListItem(long row, bool& other, bool& edit) const;
    // Engine thread: stores a fetched title (nothing after a flush until a row asks again).
    void AddCachedValueListItem(long row, const std::string& title) const;
    void FlushCachedValueListItems() const;
    bool HasValueListItem(long row, bool refresh) const;
    // Applies the row's choice on the engine thread.
    void SelectValueListItem(long row);
    // The display type and field flags of the focused field's layout object (0 without).
    uint8_t FieldDisplayType() const;
    uint16_t FieldObjectFlags() const;
    // The field's data type (kDBText without a field).
    int FieldDataType() const;

private:
    // The instance of the focused web viewer for the current record, if any.
    WebViewerELO* FocusedWebViewer() const;
    ClientWindow& mClientWindow;
    mutable std::unique_ptr<FieldValidationHandler> mValidationHandler;
    // An edit of the clipboard or a deletion: a show request and a changed text.
    void AfterClipboardEdit();
    // The edit menu a second tap showed goes with the object.
    void HideEditMenu();
    // Lays the text view out at the render scale: its rectangle, and the look it takes.
    CoordRect LayOutTextView(float scale, TextFieldView::Look& look);
    // The view the text view was shown over marks a rectangle of it (main thread).
    void RedrawBehindTextView(const CoordRect& r) const;
    int mShownPart = 4;                // the part whose data view lies behind the view
    bool mShownInPortal = false;       // the view lies in the portal view's rows
    short mShownIndex = -1;            // the object the text view shows, -1: none
    float mShownScale = 0;             // the render scale the view was laid out for
    CoordRect mShownRect;              // the view's rectangle in layout points
    bool mContextMenuShown = false;
    std::atomic<bool> mViewStale{true};  // the engine's text or selection changed since shown
    std::unique_ptr<ActiveObjectDelegate> mDelegate;
    GtkWidget* mInputPanelView = nullptr;  // the panel's view; main thread
    std::shared_ptr<void> mInputPanelOwner;  // the panel (a picker), made and ended on the main thread
    // Rows the field's text selects; written by the engine thread or in a tick.
    mutable std::vector<long long> mValueListSelection;
    // Fetched picker titles by row (grown to the last row fetched), under the mutex; none
    // after a flush.
    mutable std::unique_ptr<std::vector<std::optional<std::string>>> mValueListTitles;
    mutable std::mutex mValueListTitlesMutex;
};

}  // namespace Quarn
