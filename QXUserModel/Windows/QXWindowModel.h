#pragma once
// One window on one open file: its mode, layout, name, rectangle and display state, the
// object in focus, the found set and find requests of the layout's table occurrence with
// the occurrences it registered for change notices, and its record transaction. The
// session makes windows through its virtual factories; the shell derives its window.

#include <cstdint>
#include <map>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "QXUserModel/DataEntry/DataEntryView.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowState.h"
#include "QXUserModel/DataEntry/UndoManager.h"
#include "QXUserModel/Drawing/XRect.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ActiveObjectBase;
struct CoordPoint;
class DBCalcFormula;
class DBCursor;
class DBBinaryData;
class DBData;
class DBFieldSpec;
class DataEntryModel;
class DBRequestSet;
class DBRidList;
class DBRowSet;
class DBTransaction;
class QXCustomMenuSet;
class ELOManager;
class ELO_Instance;
class QXSession;
class ScriptTrigger;
class TriggerState;
class SwapIStream;
class SwapOStream;
struct CoordRect;
struct TPagePartRec;

class QXWindowModel : public DataEntryView {
public:
    enum UserMode : int { kBrowseMode = 0, kFindMode = 1, kLayoutMode = 2, kPreviewMode = 3, kQuietMode = 4 };
    enum DisplayState : int { kShown = 0, kMinimized = 1, kHidden = 2 };
    // Bits of the state flag word.
    enum : uint32_t {
        kStatusArea = 0x80,
        kSystemFormats = 0x40000,
        kAskSystemFormats = 0x2000000,
        kStatusLocked = 0x4000000,
        kZoomLocked = 0x8000000,
    };
    static constexpr uint32_t kDefaultStateFlags = 0x2014282;
    // Trigger events and flags of leaving a mode and a layout.
    enum : unsigned short { kModeExitEvent = 107, kLayoutExitEvent = 109 };

    QXWindowModel(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name, const XRect* rect);
    QXWindowModel(const QXWindowModel& source, const HBAbstractKey& layout, const unistring* name, const XRect* rect);
    QXWindowModel& operator=(const QXWindowModel&) = delete;
    ~QXWindowModel() override;

    // The ids of the next window made; never reused.
    static uint32_t PeekNextWindowID();

    QXFileUser& GetFileUser() const { return *mFileUser; }
    QXSession& GetSession() const;
    uint32_t GetWindowID() const { return mWindowID; }
    const unistring& GetWindowName() const { return mWindowName; }
    const unistring& GetWindowTitle() const { return mWindowTitle; }
    void SetWindowName(const unistring& name);
    UserMode GetUserMode() const { return mUserMode; }
    int GetDisplayState() const { return mDisplayState; }
    const XRect& GetWindowRect() const { return mWindowRect; }
    void GetWindowRects(XRect& rect, XRect& alternate, bool always) const;
    uint32_t GetStateFlags() const { return mStateFlags; }
    void SetFlag(uint32_t bits, bool on);
    bool IsInitialized() const { return mInitialized; }
    void SetInitialized() { mInitialized = true; }
    uint32_t GetTriggerMask() const { return mTriggerMask; }
    void AddTriggerMask(uint32_t bits) { mTriggerMask |= bits; }
    void ClearTriggerMask(uint32_t bits) { mTriggerMask &= ~bits; }

    // ---- the object in focus ----
    virtual ActiveObjectBase* CreateActiveObject();
    void SetActiveObject(ActiveObjectBase* object);
    ActiveObjectBase* GetActiveObject() const { return mActiveObject.get(); }

    // ---- sets and transaction ----
    // Which stored sets the window uses for an occurrence it has shown.
    struct DataAccessCache {
        HBSerialKey<5> mResultSetKey{std::in_place, 0};
        HBSerialKey<5> mRequestSetKey{std::in_place, 0};
    };
    DBRowSet* GetResultSet() const { return mResultSet.Get(); }
    // Stands in a set the window did not make (tests and tools).
    void SetResultSet(DBRowSet* set);
    DBRequestSet* GetRequestSet() const;
    // Takes up the found set and request set of the occurrence, remembering where the
    // window stood in the sets it leaves; false when the occurrence is already in use.
    bool SetupDataAccess(const HBSerialKey<5>& occurrence);
    DataAccessCache& GetTableCache(const HBSerialKey<5>& occurrence) const;
    // The found set of an occurrence, made for one the window never showed.
    RefCountedObjPtr<DBRowSet> GetResultSet(const HBSerialKey<5>& occurrence, HBSerialKey<9>* row);
    // Takes over the sets the database file keeps from an earlier use: the occurrence
    // nodes are copied into the file user's storage file, and an occurrence with stored
    // sets gets them in its cache entry.
    void RestoreRowSets();
    // ---- the records ----
    DataEntryModel& GetDataEntryModel() const { return *mDataEntryModel; }
    // The current cursor (the request cursor in find mode), the two cursors and the
    // current cursor's set.
    DBCursor* GetCursor() const;
    DBCursor* GetRecordCursor() const;
    DBCursor* GetRequestCursor() const;
    DBRowSet* GetRowSet() const;
    // The current record and request: where the data-entry model's cursors stand.
    HBSerialKey<9> GetCurrentRow() const;
    void SetCurrentRow(const HBSerialKey<9>& row);
    HBSerialKey<9> GetCurrentRequest() const;
    void SetCurrentRequest(const HBSerialKey<9>& row);
    // A cursor on the first record of a list or table view, made when first asked for and
    // dropped when the found set or the mode changes.
    DBCursor* GetTopCursor();
    void ClearTopCursor();
    // The window leaves a record that left its set (deleted elsewhere, say) for the
    // nearest one.
    void OnRowSetChange(DBRowSet* set, bool, bool) override;
    void OnRowCountChange(DBRowSet* set) override;
    void SetUserModeQuietly(UserMode mode);
    DBTransaction& GetTransaction();
    // The occurrences whose change notices the window takes: the layout's.
    void SetupTableReferences();
    const HBSerialKey<5>& GetTableOccurrence() const { return mOccurrence; }

    // ---- lifecycle ----
    virtual void Init();
    // Find mode, entered or left, has its request set set up: a window in find mode always
    // has a request to type into.
    virtual void EnterMode();
    virtual DBError ExitMode();
    virtual DBError OnCloseWindow();
    DBError CloseWindow();
    // Runs a trigger of the layout (events from 100 on) or of the focused object; true
    // when it started a script.
    virtual bool RunTrigger(unsigned short event, uint32_t flag);

    // ---- script triggers ----
    // The stored trigger of the layout (object -1) or of a layout object for the event,
    // when it fires in the window's mode and the runtime allows triggers; else null.
    ScriptTrigger* GetScriptTrigger(short object, unsigned short event) const;
    // Starts the trigger's script unless the flag is masked; true when it was started.
    bool CallScriptTrigger(unsigned short event, uint32_t flag, short object);
    // The trigger a typed key runs (the shell runs it): kind 1 the focused object's, 2 the
    // layout's; null when none may run.
    ScriptTrigger* GetKeystrokeScriptTrigger(int& kind) const;
    // The runtime's active trigger state when it belongs to this window.
    TriggerState* GetActiveTriggerState() const;
    // The on-timer script: runs at the window's idle steps every interval seconds
    // (counted from its last start); an interval of 0 or less stops it. The window takes
    // the parameter calculation.
    void SetOnTimer(const HBSerialKey<5>& file, const HBSerialKey<5>& script, DBCalcFormula* parameter,
                    double interval);
    bool HasOnTimer() const;
    double GetTimerInterval() const { return mTimerInterval; }
    const HBSerialKey<5>& GetTimerScriptKey() const { return mTimerScriptKey; }
    // Starts the on-timer script when it is due and nothing else runs.
    void DoOnTimer(bool busy);
    enum : unsigned short { kTimerEvent = 203 };
    enum : uint32_t { kTimerFlag = 0x80 };
    enum : int { kTimerScriptFailed = 8404 };

    // ---- modes ----
    // Changes the mode with its triggers (enterTriggers: the mode-enter and record-load
    // triggers run); halt stops a paused script. 3000 when an exit trigger holds the
    // change back (it is repeated after the script).
    virtual DBError SetUserMode(UserMode mode, bool halt, bool enterTriggers);
    UserMode GetPreviousMode() const { return mPreviousMode; }
    UserMode GetEnteredMode() const { return mEnteredMode; }
    // Find mode, with a fresh empty request when newRequests is set.
    DBError EnterFindMode(bool newRequests);
    // Empties every find request set the window has used, and its own.
    void ClearAllRequestSets();
    // Printing starts and ends with these.
    void Preview_Enter();
    void Preview_Exit();

    // ---- command enabling ----
    // Whether a menu or toolbar command may run now; applyMenuAccess makes the commands
    // that need the normal menus respect the account's menu restriction. Window commands
    // are decided here, the rest by the edit or data-entry rules.
    virtual bool IsCommandEnabled(int command, bool applyMenuAccess);
    // Commands on the focused field: clipboard, selection, export and undo.
    virtual bool IsEditCommandEnabled(int command, bool applyMenuAccess);
    // Record, find-request and found-set commands.
    virtual bool IsDataEntryCommandEnabled(int command, bool applyMenuAccess);
    // The stream of a container value an export writes: the first of a kind exported as it
    // stands, else the best picture stream; -1 when there is none.
    static int GetMasterStreamIndexToExport(const DBBinaryData& data);

    // ---- undo of the window's last operation ----
    bool CanUndo() const;
    bool CanRedo() const;
    virtual void DoUndo();
    void DoRedo();
    virtual void ResetUndo(int operation);
    int GetRedoOperation() const;

    // ---- display ----
    bool IsHidden() const { return mDisplayState == kHidden; }
    virtual void ShowWindow();
    virtual void HideWindow();
    virtual void MinimizeWindow();

    // ---- idle and notifications ----
    virtual void OnIdle(bool busy);
    // A committed change of the focused field's record, another user's too, is loaded
    // into it unless the user is editing the record.
    void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                      const DBFieldSpec* spec) override;
    void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const DBRidList& rids,
                      DBRidListIter& iter, const DBFieldSpec* spec) override;
    virtual void OnLayoutListChange() {}
    // Reloads the focused field when the change reaches the window's record or the
    // focused object's own (a related or portal record).
    void ReloadChangedField(const HBSerialKey<5>& occurrence, const DBFieldSpec* spec, const HBSerialKey<9>* rid,
                            const DBRidList* rids);
    // Hooks of the shell; nothing to do here.
    virtual void OnPreferencesChange() {}
    virtual void OnWindowDeactivate() {}
    virtual void ConvertToDesktopPt(CoordPoint&) const {}
    // The shell's chart renderer; none here.
    virtual void* GetChartRenderer() const { return nullptr; }
    // Asks for the layout to be loaded again at the next idle step with nothing focused.
    void SetLayoutReload(bool pending, bool arg) {
        mLayoutReloadPending = pending;
        mLayoutReloadArg = arg;
    }
    bool IsLayoutReloadPending() const { return mLayoutReloadPending; }
    // ---- layouts ----
    enum : int { kLayoutMissing = 105, kConfirmLayoutChange = 3311 };
    // Loads the layout (force: entered as new even when it is the current one); a layout
    // gone from the catalog gives the first one the user may see. Clears a pending reload.
    virtual DBError LoadLayout(const HBAbstractKey& layout, bool force, bool arg, bool runTriggers);
    DBError GotoLayout(const HBAbstractKey& layout, bool runTriggers);
    // Opens the layout for change when allowed (else read-only); false on an error.
    bool OpenLayout(bool force, bool confirm, bool reopen);
    DBError SetViewStyle(ViewStyle style, bool store);
    virtual DBError SetLayoutFlag(uint32_t flag, bool toggle, bool on);
    // Shows or hides the status area (toggle: the opposite of now); the view is told only
    // when it changes.
    void SetStatusArea(bool toggle, bool show);
    virtual DBError SaveLayout();
    virtual void OnViewAboutToChange() {}
    virtual void SetRowSelectionInView() {}
    // The view style and zoom factor last used for each layout in this window.
    struct ViewCacheData {
        ViewStyle mViewStyle = kFormView;
        float mScaleFactor = 0;
    };
    void RetainScaleFactor(float factor) override;
    float SavedLayoutScaleFactor() const;
    const ViewCacheData* FindViewCache(const HBAbstractKey& layout) const;
    virtual void OnWindowNameChange() {}

    // ---- values of the current record ----
    // The file whose formats and locale values are shown in: the file user, or none (the
    // system's) when the window uses the system's formats.
    // The system's locale when the window uses the system's formats, else the file's.
    Locale GetLocale() const;
    const DBFileUser* GetDataDest() const;
    // Reads the field for the current record with the window as the calculations'
    // context; translated for showing on request. The cursor's error.
    DBError GetData(DBData& value, const DBFieldSpec& field, bool translate) const;
    // Solves the formula for the record (the cursor given, else the current one) with the
    // window as the context; the option goes to every field read. The solver's error; no
    // formula gives an empty result and no error.
    DBError SolveCalculation(DBData& result, const DBCalcFormula* formula, uint16_t option, bool translate,
                             const DBCursor* cursor = nullptr) const;

    // ---- custom menu set ----
    // The set in force: the window's choice, else its layout's, else the file's.
    HBSerialKey<5> GetMenuSetKey() const;
    // Chooses a set for this window, or (forFile) for every window of the file; KUnknown
    // follows the file's. 115 when the catalog has no such set. Loads nothing: the shell
    // calls RefreshCustomMenuSet afterwards.
    DBError SetCustomMenuSet(const HBSerialKey<5>& key, bool forFile);
    // Loads the set in force, keeps it when already loaded (its command answers emptied),
    // or drops it for the standard menus.
    void RefreshCustomMenuSet();
    const QXCustomMenuSet* GetCustomMenuSet() const { return mCustomMenuSet.get(); }
    // Empties the loaded set's command answers; whether there was a set.
    bool ClearCachedCommands();
    // The shell calls it when the window comes to the front; its override calls this.
    virtual void OnWindowActivate();

    // ---- external objects ----
    // The instances of web viewers and charts the window shows, made on first use.
    ELOManager& GetELOManager();
    // The platform view an external object at the index is placed in; the shell's.
    virtual void* FindViewControllerForObjIndex(short) const { return nullptr; }
    // The shell makes the platform half of an instance; the base has none (-1).
    virtual DBError CreateELOInstance(const DBCursor& cursor, short index, const CoordRect& frame,
                                      const CoordRect& clip, ELO_Instance*& instance);
    // Makes the instance for the record and object, registers it and gives it its source:
    // the object's calculation solved for the record. The shell's error leaves no instance.
    DBError CreateELOAndAddToManager(const DBCursor& cursor, short index, const CoordRect& frame,
                                     const CoordRect& clip, ELO_Instance*& instance);
    // The instance for the record and object, made when there is none (null on an error).
    ELO_Instance* GetELOInstance(const DBCursor& cursor, short index, DBError& error);
    bool HasAnyELOInstances() const;
    // The view's and the external objects' handling of a changed mode, layout and record.
    virtual void OnModeChange(UserMode previous);
    void OnLayoutChange(bool changed) override;
    void OnRowSelectionChange(bool entered, bool last) override;
    // Drops the file user's cached related sets (flush); the shell overrides it and calls
    // this first. External sources are not reset here.
    virtual void RefreshWindow(bool flush, bool resetExternal, bool);

    // ---- typing undo ----
    // The focused text's undo chain, and the window's own last operation for objects that
    // keep none; whether the window's own undo applies.
    UndoManager& GetUndoManager() { return mUndoManager; }
    const UndoManager& GetUndoManager() const { return mUndoManager; }
    UndoOperations GetUndoOperation() const;
    void SetUndoOperation(UndoOperations operation);
    bool IsUndoAllowed() const { return mUndoAllowed; }
    void SetUndoAllowed(bool allowed) { mUndoAllowed = allowed; }

    // ---- preview pages ----
    // The composed page parts, kept per window in the file user's storage file.
    enum : uint8_t { kPreviewNoExtraPage = 0x1, kPreviewRecount = 0x4 };
    virtual void Preview_Reset();
    virtual void Preview_Reset_Pict() {}
    // Stores one part of a page; the storage error when it could not be kept (a full
    // disk, say), so that composing stops rather than leave a blank page counted.
    virtual DBError Preview_PutPage(int32_t page, int16_t part, TPagePartRec& record);
    int32_t Preview_GetLastPage(bool counting);
    // Leaving preview: the window's pages go.
    void Preview_DeletePages();
    uint8_t GetPreviewFlags() const { return mPreviewFlags; }
    void SetPreviewFlags(uint8_t flags) { mPreviewFlags = flags; }
    // The page number drawn pages show (preview), and the printed page number the
    // page-number calculation reports while pages are composed.
    int32_t GetPreviewPageNumber() const { return mPreviewPageNumber; }
    void SetPreviewPageNumber(int32_t page) { mPreviewPageNumber = page; }
    int32_t GetPreviewPageIndex() const { return mPreviewPageIndex; }
    void SetPreviewPageIndex(int32_t page) { mPreviewPageIndex = page; }
    int32_t GetPreviewPageCount() const { return mPreviewPageCount; }

    // ---- saved state ----
    // Writes the window's claims on its occurrences' stored sets, the file's default layout
    // (unless the preferences fix it) and the window state into the file user's storage
    // file, first cleaning up the claims of windows gone; false when nothing was written
    // (a hosted or read-only file, another header type, or once saved for the session).
    virtual bool SaveState() const;
    // The state read when the window was made; its flags and rectangles are the window's
    // own members, which SaveState writes in their place.
    const WindowState& GetWindowState() const { return mWindowState; }

    // ---- the saved session ----
    // Writes the window's part of the saved session: title, view and data-access caches,
    // flags, mode, zoom, menu set, tab panels, timer, the record transaction and the
    // focused object with its unsaved value.
    virtual void SaveForHibernation(SwapOStream& stream);
    // Reads it back into a window the session made on the saved layout and name; each
    // field applies only when it was read whole and makes sense, and no trigger runs. The
    // transaction's error, else the focused object's.
    virtual DBError RestoreFromHibernation(SwapIStream& stream);

private:
    // Whether the confirmation of a layout change is asked: a hosted file or one with guests.
    bool ConfirmLayoutChange() const;
    void SetupWindowName(const unistring* name, const unistring* sourceName);
    void SetDisplayState(int state);
    void DropStoredSets();

    QXFileUserPtr mFileUser;
    UserMode mUserMode = kBrowseMode;
    UserMode mEnteredMode = kBrowseMode;
    UserMode mPreviousMode = kBrowseMode;
    uint32_t mStateFlags = kDefaultStateFlags;
    WindowState mWindowState;
    unistring mWindowName;
    unistring mWindowTitle;
    XRect mWindowRect{0, 0, 480, 640};
    int mDisplayState = kHidden;
    std::unique_ptr<ActiveObjectBase> mActiveObject;
    uint32_t mWindowID;
    RefCountedObjPtr<DBRowSet> mResultSet;
    RefCountedObjPtr<DBRowSet> mRequestSet;
    mutable std::map<HBSerialKey<5>, DataAccessCache> mDataAccessCache;
    std::map<HBSerialKey<7>, ViewCacheData> mViewCache;
    HBSerialKey<5> mMenuSetKey{std::in_place, 0};
    std::unique_ptr<QXCustomMenuSet> mCustomMenuSet;
    std::unique_ptr<DataEntryModel> mDataEntryModel;
    std::unique_ptr<DBCursor> mTopCursor;
    std::unique_ptr<DBTransaction> mTransaction;
    HBSerialKey<5> mOccurrence{std::in_place, 0};
    bool mLayoutReloadPending = false;
    bool mLayoutReloadArg = false;
    uint32_t mTriggerMask = 0;
    bool mInitialized = false;
    std::unique_ptr<ELOManager> mELOManager;
    uint8_t mPreviewFlags = 0;
    int32_t mPreviewPageIndex = 0;
    int32_t mPreviewPageNumber = 1;
    int32_t mPreviewLastPage = 0;
    int32_t mPreviewPageCount = 0;

    UndoManager mUndoManager{100};
    UndoOperations mUndoOperation = kUndoNone;
    // The on-timer script (mTimerFileKey KUnknown: none) and its last start (ms tick).
    HBSerialKey<5> mTimerFileKey{std::in_place, 0};
    HBSerialKey<5> mTimerScriptKey{std::in_place, 0};
    RefCountedObjPtr<DBCalcFormula> mTimerParameter;
    double mTimerInterval = 0;
    uint32_t mTimerStart = 0;
    bool mUndoAllowed = false;

    static inline uint32_t sNextWindowID = 1;
};

}  // namespace Quarn
