#pragma once
// The object in focus of a window, and a saved focus state. A record row is entered for
// editing (its record locked on the first change through GrabWriteAccess) and left with a
// commit or a revert of the window's transaction. Inside the row one layout object may
// have the focus: a field, a button, a tab control, a web viewer or chart, or a portal row.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Numbers/Coordinate.h"
#include "QXUserModel/DataEntry/UndoManager.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBCalcFormula;
class DBSortSpec;
class LayoutObject;
class LayoutObjectListIter;
struct DrawStyle;
class DBCursor;
class DBData;
class DBField;
class DBFieldSpec;
class DataEntryValidationHandler;
class DBValueList;
class DBValueListIterPtr;
class LayoutObject;
class QXWindowModel;
class SwapIStream;
class SwapOStream;
class Text;

class ActiveObjectBase {
public:
    enum Kind : int {
        kNone = 0,
        kTextField = 1,
        kContainerField = 2,
        kCheckField = 3,
        kPopupField = 4,
        kPortalRow = 6,
        kRow = 7,
        kButton = 8,
        kTabControl = 9,
        kExternal = 10,
        kField = kTextField,
    };
    // Bits of mFlags.
    static constexpr uint32_t kFlagReadOnly = 0x1;
    static constexpr uint32_t kFlagWriteAccess = 0x2;
    static constexpr uint32_t kFlagSingleRepetition = 0x4;
    static constexpr uint32_t kFlagNotText = 0x8;
    static constexpr uint32_t kFlagNoWriteAccess = 0x10;
    static constexpr uint32_t kFlagCanCreateRelated = 0x20;
    static constexpr uint32_t kFlagSkipReload = 0x20000;
    static constexpr uint32_t kFlagMultiLine = 0x40000;

    explicit ActiveObjectBase(QXWindowModel& window);
    ActiveObjectBase(const ActiveObjectBase&) = delete;
    ActiveObjectBase& operator=(const ActiveObjectBase&) = delete;
    virtual ~ActiveObjectBase();

    QXWindowModel& GetWindow() const { return mWindow; }
    Kind GetKind() const { return mKind; }
    // Leaves the object and the entered row, committing the record.
    virtual DBError Exit();
    // Leaves the focused object, saving its value when save is set; the row stays entered.
    // 3000 when the object's exit trigger started a script (the object stays focused).
    virtual DBError ExitObject(bool save);

    // ---- the focused object ----
    enum : unsigned short { kEnterObjectEvent = 1, kExitObjectEvent = 2, kSwitchPanelEvent = 3 };
    // Gives the focus to an object of the window's layout (-1: only leaves the current
    // one) at a field repetition and, for an object in a portal, a 1-based portal row.
    DBError EnterObject(short objIndex, short repetition, long long portalRow, bool notify, const void* context);
    // Whether a tap on web viewer or chart objIndex in record row of the window may give it
    // the focus.
    static bool IsOKToEnterWebViewer(QXWindowModel& window, long long row, short objIndex);
    // Leaves the focused object only when no row is entered.
    DBError ExitNonDataEntry(bool save);
    // Brings to front, in every tab control around the object, the panel that holds it.
    void SwitchTabPanelsAsNeededToShowObj(short objIndex, bool notify);
    // Drops the focused object; kNone drops the entered row too. With a portal row active
    // the portal row becomes the focus again.
    void ResetState(Kind kind);
    // The name of the focused object (of the front panel for a tab control); empty when
    // nothing is focused.
    unistring GetLayoutObjName() const;
    // Runs the object-enter trigger for the object that already has the focus.
    virtual void OnBelatedEnterObject();
    short GetObjIndex() const { return mObjIndex; }
    short GetRepetition() const { return mRepetition; }
    short GetPortalIndex() const { return mPortalIndex; }
    long long GetPortalRow() const { return mPortalRow; }
    bool IsFieldKind() const { return mKind >= kTextField && mKind <= kPopupField; }
    bool HasActiveText() const { return mKind == kTextField || mKind == kCheckField || mKind == kPopupField; }
    bool UseUndoManager() const { return HasActiveText(); }
    // Hooks for the shell; context is what the caller of EnterObject handed through.
    virtual void OnRefocusObject(const void* /*context*/) {}
    virtual void OnEnterField(bool /*notify*/, const void* /*context*/) {}
    virtual void OnExitField() {}
    virtual void OnEnterButton(bool /*notify*/, const void* /*context*/) {}
    virtual void OnExitButton() {}
    virtual void OnEnterTabControl(short /*panel*/, bool /*notify*/) {}
    virtual void OnExitTabControl() {}
    virtual void OnSwitchTabPanel(short /*panel*/, bool /*notify*/) {}
    virtual void OnEnterExternal(const void* /*context*/) {}
    virtual void OnExitExternal() {}
    virtual void Invalidate() const {}

    // ---- the focused field ----
    enum : unsigned short { kSaveFieldEvent = 4, kPreSaveFieldEvent = 6 };
    // Makes the field object mObjIndex the focused field at the repetition and loads its
    // value; a failure leaves the row entered with nothing focused.
    DBError SetupField(short repetition, bool notify, const void* context);
    // Loads the focused field's value of the entered record into the value and the text.
    virtual DBError LoadField(bool notify);
    // Writes an edited value into the record in the window's transaction, with the
    // engine's validation; a refusal keeps the typed text and answers 1 (the validation
    // code attached).
    virtual DBError SaveField();
    // The focused field's value, bound to the text.
    DBData* GetData();
    Text* GetText() const { return mText.get(); }
    const DBField* GetField() const { return mField.get(); }
    const DBFieldSpec* GetFieldSpec() const { return mFieldSpec.get(); }
    bool IsFieldEmpty() const { return mFieldEmpty; }
    // Whether the focused field's text was typed into since it was loaded or saved.
    bool IsFieldModified() const { return mFieldModified; }
    // Whether the focused field is the field and repetition of the cursor's record (any
    // record for a global field): its typed text stands for the stored value.
    bool IsActiveField(const DBCursor& cursor, const DBField& field, short repetition) const;
    // Whether the focused field is a criterion of a find request (find mode, not global).
    bool IsFindRequestField() const;
    // Hooks for the shell.
    virtual void OnSetupField(bool /*notify*/, const void* /*context*/) {}
    virtual void OnLoadField() {}
    virtual void OnSaveField() {}
    // Makes the text the field is edited in; the shell's text view derives from Text.
    virtual std::unique_ptr<Text> CreateTextObject();
    // The handler that shows validation failures of a field save (recordLevel false) or of
    // a record commit, reset for that use; null: failures are not shown. The shell's.
    virtual DataEntryValidationHandler* GetValidationHandler(bool rejectSilently, bool recordLevel) const;

    // ---- the focused field's value list ----
    // Bits of a field object's flags: an Other item after the list's items, an Edit item
    // for a custom list.
    static constexpr uint16_t kValueListOther = 0x1;
    static constexpr uint16_t kValueListEdit = 0x8;
    // The value list the focused object's layout object names, made on first use (null
    // without a layout object).
    DBValueList* GetValueList() const;
    // The holder of the list's iterator, made empty on first use.
    DBValueListIterPtr* GetValueListIter() const;
    // Sets the iterator up for the current record and keeps its item count.
    void ResetValueListIter() const;
    bool HasValueListIter() const;
    // The item positions the field's values select, in the text's order; the Other item
    // once when some value is not in the list and the field offers it.
    bool FindValueListSelection(std::vector<long long>& positions) const;
    // Whether the position past the list's items is the Other or the Edit item.
    bool TestValueListOtherItems(long index, bool& isOther, bool& isEdit) const;
    // The item at the position (its primary or its display value); the value is left
    // alone for the Other and Edit items.
    bool GetValueListItem(long index, DBData& value, bool& isOther, bool& isEdit, bool primary) const;
    // Replaces the text by the value, puts it in as a line of its own (appended, or at the
    // selection with insert), or with none of the three takes it out of the text.
    void PutValueListEntry(const DBData& value, bool replace, bool append, bool insert);
    static bool CanEditValueList(const LayoutObject& object, const DBValueList& list);
    // The focused object's record of a saved session; an unsaved value goes into the file
    // user's storage.
    void SaveForHibernation(SwapOStream& stream);
    // Reads one record and, with enter, enters the object again with its selection and
    // unsaved value; the error of entering it (the row is entered then).
    DBError RestoreFromHibernation(bool enter, SwapIStream& stream);
    struct ValueListDeleter {
        void operator()(DBValueList* list) const;
        void operator()(DBValueListIterPtr* iterator) const;
    };
    mutable std::unique_ptr<DBValueList, ValueListDeleter> mValueList;
    mutable std::unique_ptr<DBValueListIterPtr, ValueListDeleter> mValueListIter;

    // ---- the entered row ----
    enum : int { kRowEntered = 1 };
    enum : int { kConfirmCommit = 3310 };
    // Trigger events of changing, committing and reverting a row.
    enum : unsigned short { kModifyEvent = 3, kCommitEvent = 104, kRevertEvent = 105 };
    // Enters a record of the occurrence for editing: the window's current record (the
    // layout's occurrence; related rows come with portals).
    virtual DBError EnterRow(const HBSerialKey<5>& occurrence, long long row, bool notify);
    // Locks the entered row's record for a change, in the window's transaction; a record
    // changed by another user since it was shown is noted as such (reload).
    DBError GrabWriteAccess(bool forGlobal, bool runTrigger);
    // 3 without an entered row; else 0 (read-only fields come with fields).
    DBError GetWriteAccessError() const;
    // Leaves the entered row, committing its changes (commit set) or reverting them; then
    // the window goes to the nearest record. 3000 when a record trigger runs first.
    DBError ExitRow(bool commit, bool notify);
    DBError CommitRows(bool notify, bool& commit);
    // Builds the related set of an entered related row that is not yet a record again
    // and puts the row's cursor back on its row.
    void RefreshRelated(bool notify);
    // Asks whether to save the row's changes, once per row, where the layout asks it.
    DBError ConfirmCommit(bool& commit);
    // Forgets the entered row and the focused object.
    void ResetState();
    // ResetState(kind) without its notices and trigger flags.
    void ResetFocusState(Kind kind);
    bool HasEnteredRow() const { return mRowState == kRowEntered; }
    // The cursor of the entered row: the window's current cursor.
    DBCursor* GetRowCursor() const { return mCursor; }
    // Hooks for the shell.
    virtual void OnEnterRow() {}
    virtual void OnExitRow(bool /*notify*/) {}
    // Records related through a pair of occurrences changed.
    // Records related through a pair of occurrences changed: the layout notes it, and the
    // active portal's rows are built again.
    virtual void OnRelationChange(const HBSerialKey<5>& from, const HBSerialKey<5>& to);

    // ---- the active portal and the focused object's geometry ----
    // Makes a portal active and enters one of its rows (1-based; the row count plus one
    // is the empty row of a portal that can create related records). Row 0 asks for the
    // current row, or for an object inside the portal its first shown row, and is set to
    // the row chosen. enterPortal: the portal itself takes the focus. 101 (portal left)
    // for a row outside the portal's rows; 3000 when the row's exit trigger runs first.
    DBError SetupPortal(short portalIndex, long long& portalRow, bool enterPortal);
    // Leaves the active portal; its cursor stays for the next one.
    DBError ExitPortal();
    // The row now entered, following the related records: the cursor's offset, or the
    // row count plus one on the empty row; 0 without an entered portal row.
    long long GetCurrentPortalRow() const;
    long long GetPortalRowCount() const;
    DBCursor* GetPortalCursor() const;
    // The active portal's object in the layout's list, else its copy (null: none).
    const LayoutObject* GetPortalObjOriginal() const;
    bool GetPortalSpecs(const DBSortSpec*& sort, const DBCalcFormula*& filter) const;
    // The cursor that serves a table occurrence: the portal row's or the window's record.
    const DBCursor* GetCursor(const HBSerialKey<5>& occurrence) const;
    // The portal geometry members for a scale.
    virtual void OnSetupPortal(float scale);
    // Scrolls the active portal so that its entered row shows.
    virtual void SetPortalRowInView();
    // Moves the portal's remembered scroll position by delta (offset is updated).
    virtual void SetPortalScrollOffset(Coord& offset, Coord delta);
    // The frame and bounds of an object (a field at a repetition) placed at origin; with
    // unrotated, a rotated object's frame before its rotation.
    static void AdjustBounds(const LayoutObjectListIter& objects, const LayoutObject& object, short repetition,
                             CoordPoint origin, CoordRect& bounds, CoordRect& frame, CoordRect* unrotated);
    // The focused object's bounds in the view.
    virtual void SetupBounds();
    // After the window's size changed: whether the focused object's geometry did.
    virtual bool ResizeToWindow();
    virtual void CalcFrames(const DBCursor& cursor, const LayoutObjectListIter& objects, const LayoutObject& object,
                            long long row, short repetition, CoordRect& bounds, CoordRect& frame, int reference) const;
    // Fills a style without a fill of its own from the portal row, the part, or white.
    void SetupBackgroundFill(DrawStyle& style) const;
    short GetOwningViewPartType() const;
    // Hooks for the shell.
    virtual void ScrollPortal(Coord /*distance*/, bool /*animate*/) {}
    virtual void OnEnterPortal(bool /*notify*/, const void* /*context*/) {}
    virtual void OnExitPortal() {}
    // Bits of a portal's flags read here.
    static constexpr uint16_t kPortalAlternateRows = 0x2;
    static constexpr uint16_t kPortalDeletableRows = 0x4;
    // Trigger flag of a portal row's exit.
    static constexpr uint32_t kPortalRowTriggerFlag = 0x40;

    std::unique_ptr<DBCursor> mPortalCursor;
    // The cursor of a related field outside portals (mCursor while it is entered).
    std::unique_ptr<DBCursor> mRelatedCursor;
    std::unique_ptr<LayoutObject> mPortalObject;
    bool mPortalRowSelected = false;
    Coord mPortalRowHeight;
    Coord mPortalOffset;
    CoordRect mPortalRowsRect;
    CoordRect mPortalRowFrame;
    CoordRect mPortalScrollBarRect;
    short mPartType = 9;
    Coord mObjectOffset;
    CoordRect mBounds;
    CoordRect mFrame;
    CoordRect mUnrotatedFrame;

    // ---- editing, typing undo and the clipboard ----
    enum : int { kWrongData = 408 };
    // The editable text, made through CreateTextObject on first use.
    Text* GetTextObj();
    // The modification bracket around every change of the focused field: write access,
    // a typing-undo state on the outermost Begin; the outermost End saves pick-list and
    // container fields at once, or (changed false) puts the text back as it was.
    virtual DBError BeginModify(UndoOperations op);
    virtual void EndModify(bool changed);
    // Replaces the selection (all of the text with replaceAll) by the data: 408 for data
    // the focused object cannot take, 102 with nothing focused.
    virtual DBError InsertData(UndoOperations op, DBData& data, bool replaceAll);
    // Erases the selection (all of it with all); a refused write access goes to the
    // session's HandleError and is also answered.
    virtual DBError DeleteSelection(UndoOperations op, bool all);
    virtual DBError DoSelectAll();
    // The selection, cut to the text; the next typing starts a new undo state.
    virtual void DoSetSelection(long start, long end);
    void DoUndo(UndoManager::UndoDirection direction, bool changed);
    void ResetUndo(UndoOperations op);
    bool CanUndo(UndoManager::UndoDirection direction) const;
    virtual DBError DoCut(int encoding);
    virtual DBError DoCopy(int encoding);
    // Pastes the given text, else the clipboard's; plainText drops its styles.
    virtual DBError DoPaste(bool plainText, Text* text);
    // Hooks of the shell's text view: composing input is finished before a snapshot.
    virtual void FinishInput() {}
    virtual bool IsIMETyping() { return false; }
    virtual bool IsUndoingIMETyping() { return mUndoingIMETyping; }

    // A container's single undo snapshot: its text form, and the library member it was
    // stored in, held by one extra reference while mContainerUndoHeld.
    std::unique_ptr<Text> mContainerUndoText;
    HBSerialKey<5> mContainerUndoKey{std::in_place, 0};
    HBSerialKey<5> mContainerUndoTable{std::in_place, 0};
    bool mContainerUndoHeld = false;
    bool mHasUndoState = false;
    bool mUndoingIMETyping = false;
    int16_t mModifyDepth = 0;

    Kind mKind = kNone;
    uint32_t mFlags = 0;
    bool mRelationChanged = false;
    int mRowState = 0;
    bool mCommitConfirmed = false;
    // The entered record's modification count when write access was taken, and whether
    // it had changed since it was shown (another user's commit): then it is shown anew.
    uint64_t mModCount = 0;
    bool mReloaded = false;
    DBCursor* mCursor = nullptr;
    // The focused object (-1 none) and its field repetition; the active portal (-1 none)
    // and its entered row (0 none).
    short mObjIndex = -1;
    short mRepetition = 1;
    short mPortalIndex = -1;
    long long mPortalRow = 0;
    // A panel chosen inside the focused tab control (-1: the one in front).
    short mTabPanelIndex = -1;
    bool mFieldModified = false;
    bool mFieldEmpty = false;
    std::unique_ptr<DBFieldSpec> mFieldSpec;
    std::unique_ptr<DBField> mField;
    std::unique_ptr<Text> mText;
    std::unique_ptr<DBData> mData;

private:
    QXWindowModel& mWindow;
};

// A saved focus state: the layout, the kind of a focused row (else 0), the object (-1
// none) and the portal row.
class ActiveObjectState {
public:
    ActiveObjectState() = default;
    // The window's focus: the one its active trigger state saved, else its focused object's.
    explicit ActiveObjectState(const QXWindowModel& window);
    HBSerialKey<5> mLayoutKey{std::in_place, 0};
    int mKind = 0;
    int16_t mObjIndex = -1;
    int16_t mRepetition = 1;
    int32_t mPortalRow = 0;
    bool HasActiveRow() const { return mKind != 0; }
    // Takes the focus of the object: its window's layout, its entered row and object.
    void Reset(const ActiveObjectBase& active);
    // Gives the saved object the focus again; 3 when the window shows another layout.
    DBError GotoObject(QXWindowModel& window) const;
};

}  // namespace Quarn
