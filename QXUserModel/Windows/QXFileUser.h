#pragma once
// The user model's handle on one open file in one session: the engine's file user with
// the file's windows, the catalogs only the user model uses (layouts, scripts, custom
// menus), the current custom menu set, the change hooks that pass record changes on to
// the windows showing them, and the idle step that disconnects and closes the file when
// its host or its storage file is lost.

#include <cstdint>
#include <deque>
#include <memory>

#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBTableAlias;
class LayoutObject;
class LayoutObjectListIter;
class QXCustomMenuCatalog;
class QXCustomMenuSetCatalog;
class QXLayoutCatalog;
class QXScript;
class QXScriptCatalog;
class QXSession;
class QXWindowModel;
class ScriptRuntimeBase;
class WindowForEachFunctor;

class DBLibraryRecoverer;

class QXFileUser : public DBFileUser {
public:
    // Bits of mFlags.
    enum : uint32_t {
        kFileDisconnected = 0x001,
        kFileReferenced = 0x008,
        kForeignFormat = 0x010,
        kOpenScriptPending = 0x040,
        kCloseScriptPending = 0x080,
        kFullAccessOverride = 0x100,
        kSavedForHibernation = 0x400,
        kNoReconnect = 0x800,
    };
    // Errors of the idle step: the file is damaged or gone, the host connection is lost.
    enum : int { kFileLost = 805, kHostLost = 20610 };

    QXFileUser(QXSession& session, DBFile* file, HBFile* cacheFile);
    ~QXFileUser() override;

    QXSession& GetQXSession() const { return mQXSession; }
    uint32_t GetFlags() const { return mFlags.load(); }
    bool HasFlag(uint32_t bit) const { return (mFlags.load() & bit) != 0; }
    void SetFlag(uint32_t bit, bool on);

    // ---- windows ----
    // A shown window goes to the front; a hidden one makes the list follow the session's order.
    void AddWindow(QXWindowModel& window);
    void RemoveWindow(QXWindowModel& window);
    void RebuildWindowList();
    size_t GetWindowCount() const;
    QXWindowModel* GetWindowByIndex(unsigned short index) const;
    QXWindowModel* GetWindowByName(const unistring& name) const;
    void ForEachWindowDo(WindowForEachFunctor& functor) const;
    // The session's context window when it is this file's, else the front window.
    QXWindowModel* GetDefaultWindow() const;
    // The session's context window whatever its file, else the front window.
    QXWindowModel* GetContextWindow() const;
    // Closes the front window until none is left, the first error stopping it, or the
    // file itself was closed with its last window.
    DBError CloseAllWindows();
    // Leaves the object in focus of every window that has one (of this file, or of another
    // whose transaction holds records of this file), and with saveLayouts commits the
    // layouts held for change; the first error stops it.
    DBError CommitAllWindows(bool saveLayouts);
    QXWindowModel* GetStateWindow() const { return mStateWindow; }
    void SetStateWindow(QXWindowModel* window) { mStateWindow = window; }

    // ---- catalogs, made on first use ----
    QXLayoutCatalog& GetLayoutCatalog() const;
    QXScriptCatalog& GetScriptCatalog() const;
    QXCustomMenuCatalog& GetMenuCatalog() const;
    // Its sets' menus come from this file user's menu catalog.
    QXCustomMenuSetCatalog& GetMenuSetCatalog() const;
    // The current custom menu set: the one chosen for the file, else the file's default
    // set (the standard set when the file names none).
    HBSerialKey<5> GetDefaultMenuSetKey() const;
    void SetCurrentMenuSetKey(const HBSerialKey<5>& key) { mCurrentMenuSetKey = key; }

    // ---- session services ----
    ScriptRuntimeBase& GetScriptRuntime() const;

    // ---- table proxies and references ----
    DBTableProxy* CreateTableProxy(const HBSerialKey<5>& table) const override;
    // Registers the window as showing the occurrence with the occurrence's table proxy.
    void AddTableReference(QXWindowModel& window, const HBSerialKey<5>& occurrence) const;
    // Takes the window off every proxy of every open file user of its session.
    static void RemoveAllTableReferences(QXWindowModel& window);
    // Tests: off, a change notice looks for each window in the reference list before it
    // tells it, though the list has not changed since the notice began.
    static void TrustUnchangedReferences(bool trust);

    // ---- change hooks ----
    void OnDataChange(const unsigned long& kind, const DBTableProxy& table, const HBSerialKey<9>* rid,
                      const DBFieldSpec* spec) const override;
    void OnDataChange(const unsigned long& kind, const DBTableProxy& table, const DBRidList& rids,
                      DBRidListIter& iter, const DBFieldSpec* spec) const override;
    void OnFindRequestChange(unsigned long kind, const DBTableProxy& table, const DBRequestSet& requests,
                             const HBSerialKey<9>* rid, const DBFieldSpec* spec) const override;
    void OnRelationChange(const HBSerialKey<5>& from, const HBSerialKey<5>& to, const HBSerialKey<9>* rid,
                          const HBAbstractKey* requestSet) const override;
    void OnCatalogChange(const HBAbstractKey& key, const HBAbstractKey& member) const override;
    // The value being typed, inside a data-access scope; kNotHandled otherwise.
    DBError OnDataRequest(const DBCursor& cursor, const DBField& field, short repetition,
                          DBData& value) const override;

    // ---- other operations ----
    // Grants or withdraws full access for a script that asks for it.
    void SetOverrideFullAccess(const QXScript& script, bool on);
    void Disconnect(bool disassociate, const unistring& message, bool wait) override;
    void ResetHasForeignFormat();
    virtual void OnIdle();
    // The local variables of the script running in this file, else the file user's own.
    DBVarMap& GetScopedVars() const override;
    // The values that need the calculation's window (the context window, else this file's
    // front one), its layout, focus or the script runtime; every other selector goes to the
    // engine's file user.
    DBError GetValue(const unsigned short& selector, const DBCursor* cursor, short repetition,
                     DBData& value) const override;
    // An attribute of a named object of the context window's layout for a record, portal
    // row and repetition. Never an error: whatever cannot be answered leaves the value.
    DBError GetLayoutObjectAttribute(const DBCursor* cursor, const unistring& object, int32_t attribute,
                                     long long portalRow, short repetition, DBData& value) const override;
    // Appends the coordinate text an attribute asks of an object placed in rect: whole
    // numbers rounded half away from zero, separated by single blanks.
    static void GetLayoutObjectCoords(int32_t attribute, const LayoutObject& object, CoordRect rect, DBData& value);
    // Appends the names of the objects inside the container at index (-1: the whole
    // layout), one a line; a named nested container is followed by lines "<", its
    // contents and ">". separatorFirst puts a line break before the first name.
    static void GetContainedObjectNames(short index, LayoutObjectListIter& list, DBData& value, bool separatorFirst);
    // Copies the file's user-level state (page setup, print settings, preferences, window
    // state, spelling options, profile, and per table its saved sets, import and export
    // orders and mail options) from the working storage file into the database file, under
    // the lock on the file's status node. Reports nothing: a lock not had skips the copy.
    virtual void SaveState();
    // ---- the saved session ----
    // The file's part of the saved session: whether it had the session's front window, the
    // engine's part, the menu set and each window front to back, ending at KUnknown.
    bool SaveForHibernation(SwapOStream& stream) override;
    // Reopens the windows with no script or trigger run; the last error met, -1 when a
    // window's name could not be read (nothing after it is read).
    Error RestoreFromHibernation(SwapIStream& stream) override;
    // Whether the session's front window was this file's when the session was saved.
    bool HadFrontWindow() const { return mHadFrontWindow; }

    // ---- recovery ----
    // After the engine's own repair: the layout, script and custom-menu catalogs as the
    // options ask (each one not asked for is logged), and the client status data removed
    // on request; a stop ends it at the next step.
    bool Recover(Task& task, RecoverInfo& info) override;
    // Makes the table that takes the library objects a layout recovery found no layout
    // referencing, with its container and source-name fields, and stores their keys in
    // the recover info; false (the error logged, nothing left half made) on failure.
    bool RecoverCreateStrandedTable(RecoverInfo& info);
    // Moves each such object into a record of that table.
    DBError MoveStrandedObjects(DBLibraryRecoverer& library, RecoverInfo& info);
    // The engine's counts, then those of the user model's catalogs and the library.
    void GatherModCounts(HBPosition& counts) override;

    // Kiosk mode, as the file's developer settings ask it when their integrity value holds.
    bool IsKioskMode() const { return mKioskMode; }
    void SetKioskMode(bool on) { mKioskMode = on; }

private:
    // The windows in the reference list of the proxy, as the list stood, so that no lock
    // is held while they are told.
    template <class Tell>
    void TellWindows(const DBTableProxy& table, Tell tell) const;

    QXSession& mQXSession;
    HBSerialKey<5> mCurrentMenuSetKey{std::in_place, 0};
    mutable std::unique_ptr<QXLayoutCatalog> mLayoutCatalog;
    mutable std::unique_ptr<QXScriptCatalog> mScriptCatalog;
    mutable std::unique_ptr<QXCustomMenuCatalog> mMenuCatalog;
    mutable std::unique_ptr<QXCustomMenuSetCatalog> mMenuSetCatalog;
    QXWindowModel* mStateWindow = nullptr;
    std::deque<QXWindowModel*> mWindowList;  // guarded by mWindowListLock
    mutable SharingLock mWindowListLock;
    std::atomic<uint32_t> mFlags{kOpenScriptPending};
    bool mKioskMode = false;
    bool mHadFrontWindow = false;
};

using QXFileUserPtr = RefCountedObjPtr<QXFileUser>;

// The scope that makes a window the context of every calculation: sets the session's
// context window and data-access flag, and puts both back when it ends.
class DataAccessFilter {
public:
    DataAccessFilter(QXWindowModel& window, bool dataAccess);
    DataAccessFilter(const DataAccessFilter&) = delete;
    DataAccessFilter& operator=(const DataAccessFilter&) = delete;
    ~DataAccessFilter();

private:
    QXSession& mSession;
    QXWindowModel* mSavedWindow;
    bool mSavedFlag;
};

}  // namespace Quarn
