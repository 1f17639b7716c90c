#include "QXUserModel/Windows/QXFileUser.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Windows/WindowFunctors.h"

namespace Quarn {

namespace {

std::atomic<bool> sTrustUnchangedList{true};

// The runtime table proxy of the user model.
class QXTableProxy : public DBTableProxy {
public:
    using DBTableProxy::DBTableProxy;
    ~QXTableProxy() override = default;
};

class BuildWindowList : public WindowForEachFunctor {
public:
    BuildWindowList(const QXFileUser& fileUser, std::deque<QXWindowModel*>& list) : mFileUser(fileUser), mList(list) {}
    void operator()(QXWindowModel* window) override {
        if (&window->GetFileUser() == &mFileUser) mList.push_back(window);
    }

private:
    const QXFileUser& mFileUser;
    std::deque<QXWindowModel*>& mList;
};

// A window to commit before the file is used whole: one of this file with an object in
// focus (or, asked, a layout held for change), or one of another file whose transaction
// holds records of this file.
class FindWindowNeedingCommit : public WindowFindIfFunctor {
public:
    FindWindowNeedingCommit(const QXFileUser& fileUser, bool withLayouts) : mFileUser(fileUser), mWithLayouts(withLayouts) {}
    bool operator()(QXWindowModel* window) override {
        if (&window->GetFileUser() == &mFileUser) {
            const ActiveObjectBase* focus = window->GetActiveObject();
            if (focus && focus->GetKind() != ActiveObjectBase::kNone) return true;
            return mWithLayouts && window->GetLayout().IsOpen();
        }
        // The transaction answers per table: any table of this file.
        DBTransaction& transaction = window->GetTransaction();
        if (transaction.IsEmpty()) return false;
        for (const HBSerialKey<5>& table : mFileUser.GetTableKeys())
            if (transaction.IsHeld(mFileUser, table)) return true;
        return false;
    }

private:
    const QXFileUser& mFileUser;
    bool mWithLayouts;
};

}  // namespace

DBVarMap& QXFileUser::GetScopedVars() const {
    if (const ScriptRuntimeBase* runtime = mQXSession.PeekScriptRuntime())
        if (DBVarMap* locals = runtime->GetLocalVariables(*this)) return *locals;
    return DBFileUser::GetScopedVars();
}

QXFileUser::QXFileUser(QXSession& session, DBFile* file, HBFile* cacheFile)
    : DBFileUser(&session, file, cacheFile), mQXSession(session) {
    mCurrentMenuSetKey = KUnknown;
    ResetHasForeignFormat();
}

QXFileUser::~QXFileUser() {
    mQXSession.GetDisconnectedFiles().AtomicRemoveItem(this);
    mLayoutCatalog.reset();
    mScriptCatalog.reset();
    // The sets hold menus of the menu catalog: they go first.
    mMenuSetCatalog.reset();
    mMenuCatalog.reset();
}

void QXFileUser::SetFlag(uint32_t bit, bool on) {
    if (on)
        mFlags.fetch_or(bit);
    else
        mFlags.fetch_and(~bit);
}

// ---- windows ----

void QXFileUser::AddWindow(QXWindowModel& window) {
    if (window.IsHidden()) {
        RebuildWindowList();
        return;
    }
    SharingLockHolder hold(mWindowListLock, true);
    mWindowList.push_front(&window);
}

void QXFileUser::RemoveWindow(QXWindowModel& window) {
    SharingLockHolder hold(mWindowListLock, true);
    auto it = std::find(mWindowList.begin(), mWindowList.end(), &window);
    if (it != mWindowList.end()) mWindowList.erase(it);
}

void QXFileUser::RebuildWindowList() {
    SharingLockHolder hold(mWindowListLock, true);
    mWindowList.clear();
    BuildWindowList build(*this, mWindowList);
    mQXSession.ForEachWindowDo(build);
}

size_t QXFileUser::GetWindowCount() const {
    SharingLockHolder hold(mWindowListLock, false);
    return mWindowList.size();
}

QXWindowModel* QXFileUser::GetWindowByIndex(unsigned short index) const {
    SharingLockHolder hold(mWindowListLock, false);
    return index < mWindowList.size() ? mWindowList[index] : nullptr;
}

QXWindowModel* QXFileUser::GetWindowByName(const unistring& name) const {
    SharingLockHolder hold(mWindowListLock, false);
    WindowMatchName match(name);
    for (QXWindowModel* window : mWindowList)
        if (match(window)) return window;
    return nullptr;
}

void QXFileUser::ForEachWindowDo(WindowForEachFunctor& functor) const {
    SharingLockHolder hold(mWindowListLock, false);
    for (QXWindowModel* window : mWindowList) functor(window);
}

QXWindowModel* QXFileUser::GetDefaultWindow() const {
    QXWindowModel* context = mQXSession.mContextWindow;
    if (context && &context->GetFileUser() == this) return context;
    return GetWindowByIndex(0);
}

QXWindowModel* QXFileUser::GetContextWindow() const {
    if (QXWindowModel* context = mQXSession.mContextWindow) return context;
    return GetWindowByIndex(0);
}

DBError QXFileUser::CloseAllWindows() {
    // Held, so that closing the last window cannot delete this file user under the loop.
    RefCountedObjPtr<QXFileUser> self(this);
    for (;;) {
        QXWindowModel* window = GetWindowByIndex(0);
        if (!window) return 0;
        const DBError error = mQXSession.CloseWindow(*window, false);
        if (error != 0) return error;
        if (!mQXSession.IsOpenFileUser(*this) && !mQXSession.GetDisconnectedFiles().AtomicExists(this)) return 0;
    }
}

DBError QXFileUser::CommitAllWindows(bool saveLayouts) {
    for (;;) {
        FindWindowNeedingCommit find(*this, saveLayouts);
        QXWindowModel* window = mQXSession.FindWindowIf(find);
        if (!window) return 0;
        DBError error = window->GetActiveObject() ? window->GetActiveObject()->Exit() : DBError(0);
        if (error == 0 && saveLayouts) error = window->SaveLayout();
        if (error != 0) return error;
    }
}

// ---- catalogs ----

QXLayoutCatalog& QXFileUser::GetLayoutCatalog() const {
    if (!mLayoutCatalog) mLayoutCatalog = std::make_unique<QXLayoutCatalog>(*this);
    return *mLayoutCatalog;
}

QXScriptCatalog& QXFileUser::GetScriptCatalog() const {
    if (!mScriptCatalog) mScriptCatalog = std::make_unique<QXScriptCatalog>(*this);
    return *mScriptCatalog;
}

QXCustomMenuCatalog& QXFileUser::GetMenuCatalog() const {
    if (!mMenuCatalog) mMenuCatalog = std::make_unique<QXCustomMenuCatalog>(*this);
    return *mMenuCatalog;
}

QXCustomMenuSetCatalog& QXFileUser::GetMenuSetCatalog() const {
    if (!mMenuSetCatalog) {
        mMenuSetCatalog = std::make_unique<QXCustomMenuSetCatalog>(*this);
        mMenuSetCatalog->SetMenuCatalog(&GetMenuCatalog());
    }
    return *mMenuSetCatalog;
}

HBSerialKey<5> QXFileUser::GetDefaultMenuSetKey() const {
    if (mCurrentMenuSetKey != KUnknown) return mCurrentMenuSetKey;
    HBSerialKey<5> key;
    key = GetMenuSetCatalog().GetDefaultMenuSetKey();
    return key;
}

ScriptRuntimeBase& QXFileUser::GetScriptRuntime() const { return mQXSession.GetScriptRuntime(); }

// ---- table proxies and references ----

DBTableProxy* QXFileUser::CreateTableProxy(const HBSerialKey<5>& table) const {
    // Listed as the engine lists its own, so that this file user owns it.
    auto* proxy = new QXTableProxy(*this, table);
    if (!DBTableProxy::IsTempTableId(proxy->GetTableKey())) AddTableProxy(proxy);
    return proxy;
}

void QXFileUser::AddTableReference(QXWindowModel& window, const HBSerialKey<5>& occurrence) const {
    if (DBTableProxy* proxy = GetTableProxy(occurrence)) proxy->GetWindowReferences().Add(occurrence, &window, 0);
}

void QXFileUser::RemoveAllTableReferences(QXWindowModel& window) {
    for (const RefCountedObjPtr<DBFileUser>& fileUser : window.GetSession().GetHeldFileUserListCopy())
        fileUser->ForEachTableProxy(
            [](const DBTableProxy& proxy, void* owner) { proxy.GetWindowReferences().RemoveAll(owner); }, &window);
}

void QXFileUser::TrustUnchangedReferences(bool trust) { sTrustUnchangedList.store(trust, std::memory_order_relaxed); }

template <class Tell>
void QXFileUser::TellWindows(const DBTableProxy& table, Tell tell) const {
    // A window told of the change may close windows or register occurrences again: the
    // walk takes the entries as they stood and holds no lock while a window runs, and
    // skips an entry whose window left the list meanwhile.
    DBTableProxy::TableReferenceList& references = table.GetWindowReferences();
    const DBTableProxy::TableReferenceList::Shared shared = references.Share();
    const std::vector<DBTableProxy::TableReferenceList::Entry>& entries = *shared.mEntries;
    const bool trustUnchanged = sTrustUnchangedList.load(std::memory_order_relaxed);
    for (size_t at = 0; at < entries.size(); ++at) {
        const DBTableProxy::TableReferenceList::Entry& entry = entries[at];
        auto same = [&entry](const DBTableProxy::TableReferenceList::Entry& current) {
            return current.mOwner == entry.mOwner && current.mOccurrence == entry.mOccurrence;
        };
        // A list that has not changed since it was shared holds every entry: no look.
        bool listed = trustUnchanged && references.Changes() == shared.mChanges;
        if (!listed) {
            DBTableProxy::TableReferenceList::ReadGuard read(references);
            const auto& current = read.Entries();
            // The list keeps its order: an entry mostly stands where the copy had it, and
            // is looked for elsewhere only when it does not.
            listed = at < current.size() && same(current[at]);
            if (!listed) listed = std::any_of(current.begin(), current.end(), same);
        }
        if (!listed) continue;
        tell(*static_cast<QXWindowModel*>(const_cast<void*>(entry.mOwner)), entry.mOccurrence);
    }
}

void QXFileUser::OnDataChange(const unsigned long& kind, const DBTableProxy& table, const HBSerialKey<9>* rid,
                              const DBFieldSpec* spec) const {
    DBFileUser::OnDataChange(kind, table, rid, spec);
    TellWindows(table, [&](QXWindowModel& window, const HBSerialKey<5>& occurrence) {
        DBRowSet* found = window.GetResultSet();
        if (!found) return;
        found->AdjustOrder(uint32_t(kind), occurrence, rid, nullptr, spec);
        if (window.GetUserMode() == QXWindowModel::kBrowseMode || !rid) window.OnDataChange(kind, occurrence, rid, spec);
    });
}

void QXFileUser::OnDataChange(const unsigned long& kind, const DBTableProxy& table, const DBRidList& rids,
                              DBRidListIter& iter, const DBFieldSpec* spec) const {
    DBFileUser::OnDataChange(kind, table, rids, iter, spec);
    TellWindows(table, [&](QXWindowModel& window, const HBSerialKey<5>& occurrence) {
        DBRowSet* found = window.GetResultSet();
        if (!found) return;
        found->AdjustOrder(uint32_t(kind), occurrence, nullptr, &rids, spec);
        if (window.GetUserMode() == QXWindowModel::kBrowseMode) window.OnDataChange(kind, occurrence, rids, iter, spec);
    });
}

void QXFileUser::OnFindRequestChange(unsigned long kind, const DBTableProxy& table, const DBRequestSet& requests,
                                     const HBSerialKey<9>* rid, const DBFieldSpec* spec) const {
    TellWindows(table, [&](QXWindowModel& window, const HBSerialKey<5>& occurrence) {
        if (window.GetUserMode() != QXWindowModel::kFindMode || window.GetRequestSet() != &requests) return;
        window.OnDataChange(kind, spec ? spec->GetTableKey() : occurrence, rid, spec);
    });
}

void QXFileUser::OnRelationChange(const HBSerialKey<5>& from, const HBSerialKey<5>& to, const HBSerialKey<9>* rid,
                                  const HBAbstractKey* requestSet) const {
    std::vector<QXWindowModel*> windows;
    {
        SharingLockHolder hold(mWindowListLock, false);
        windows.assign(mWindowList.begin(), mWindowList.end());
    }
    for (QXWindowModel* window : windows) {
        // A window closed by an earlier one's notice is gone from the file's list.
        bool listed = false;
        {
            SharingLockHolder hold(mWindowListLock, false);
            listed = std::find(mWindowList.begin(), mWindowList.end(), window) != mWindowList.end();
        }
        if (!listed) continue;
        DBRowSet* found = window->GetResultSet();
        if (!found) continue;
        const DBRequestSet* requests = window->GetRequestSet();
        const bool concerned =
            requestSet ? window->GetUserMode() == QXWindowModel::kFindMode && requests && requests->GetSetKey() == *requestSet
                       : window->GetUserMode() == QXWindowModel::kBrowseMode;
        const bool onRecord = !rid || (window->GetTableOccurrence() == from && window->GetCurrentRow() == *rid);
        if (concerned && onRecord) {
            window->OnDataChange(DBTableProxy::kAttnModify, to, nullptr, nullptr);
            if (found->IsSorted() && found->GetSortSpec().HasTable(to))
                found->AdjustOrder(uint32_t(DBTableProxy::kAttnModify), from, rid, nullptr, nullptr);
        }
        if (ActiveObjectBase* focus = window->GetActiveObject()) focus->OnRelationChange(from, to);
    }
}

void QXFileUser::OnCatalogChange(const HBAbstractKey& key, const HBAbstractKey& member) const {
    DBFileUser::OnCatalogChange(key, member);
    // Copied: a window told of the change may reload and so touch the list.
    std::vector<QXWindowModel*> windows;
    {
        SharingLockHolder hold(mWindowListLock, false);
        windows.assign(mWindowList.begin(), mWindowList.end());
    }
    if (GetLayoutCatalog().IsTouched(key)) {
        const bool listChanged = member == KNull;
        for (QXWindowModel* window : windows) {
            if (listChanged) window->OnLayoutListChange();
            if (window->GetLayout().IsTouched(key)) window->SetLayoutReload(true, true);
        }
    }
    // A changed menu or menu set: the answers the windows keep for commands are stale.
    if (!GetMenuSetCatalog().IsTouched(key) && !GetMenuCatalog().IsTouched(key)) return;
    bool cleared = false;
    for (QXWindowModel* window : windows) cleared |= window->ClearCachedCommands();
    if (cleared) {
        GetMenuSetCatalog().ClearCachedData();
        GetMenuCatalog().ClearCachedData();
    }
}

DBError QXFileUser::OnDataRequest(const DBCursor& cursor, const DBField& field, short repetition,
                                  DBData& value) const {
    // Only a calculation asked for inside a data-access scope sees the text being typed.
    QXWindowModel* context = mQXSession.mContextWindow;
    if (!mQXSession.mDataAccessFlag || !context) return DBError(kNotHandled);
    ActiveObjectBase* active = context->GetActiveObject();
    if (!active || !active->IsActiveField(cursor, field, repetition)) return DBError(kNotHandled);
    const DBData* typed = active->GetData();
    if (!typed) return DBError(kNotHandled);
    value = *typed;
    return 0;
}

// ---- other operations ----

void QXFileUser::SetOverrideFullAccess(const QXScript& script, bool on) {
    if (!(script.GetScriptDef() & QXScript::kRunWithFullAccess)) return;
    if (on) {
        if (HasFlag(kFullAccessOverride)) return;
        SetPrivileges(GetUserAccountKey(), true);
        SetFlag(kFullAccessOverride, true);
    } else if (HasFlag(kFullAccessOverride)) {
        SetPrivileges(GetUserAccountKey(), false);
        SetFlag(kFullAccessOverride, false);
    }
}

void QXFileUser::Disconnect(bool disassociate, const unistring& message, bool wait) {
    GetScriptRuntime().OnCloseFile(*this);
    DBFileUser::Disconnect(disassociate, message, wait);
    LockableList<DBFileUser>& disconnected = mQXSession.GetDisconnectedFiles();
    if (!disconnected.AtomicExists(this)) disconnected.AtomicAddItem(this);
    SetFlag(kFileDisconnected, true);
}

void QXFileUser::ResetHasForeignFormat() {
    SetFlag(kForeignFormat, !GetLocale().Equivalent(Locale(Locale::kSystem)));
}

void QXFileUser::OnIdle() {
    if (HasFlag(kFileDisconnected)) {
        if (GetWindowCount() != 0 && GetScriptRuntime().HasPendingTriggerFrames()) return;
        RefCountedObjPtr<DBFileUser> self(this);
        (void)mQXSession.CloseFileUser(self);
        return;
    }
    DBFile* file = GetDatabaseFile();
    // A hosted file's link is lost once its connection is down (its keep-alive found the
    // host gone), even while the connection object is still held.
    const HBFile* link = file ? file->GetStorageFile() : nullptr;
    if (file && file->IsHosted() &&
        (!file->IsConnected() || !link->mConnection || !link->mConnection->IsConnected())) {
        Disconnect(true, unistring(), false);
        mQXSession.SetLastError(DBError(kHostLost));
        return;
    }
    HBFile* storage = GetCacheFile();
    const bool fileLost = file && !(file->GetStorageFile() && file->GetStorageFile()->IsOpen());
    if (fileLost || (storage && !storage->IsOpen())) {
        unistring path;
        if (file && file->GetStorageFile()) path = file->GetStorageFile()->GetUniversalPath().GetCommandLineFormat();
        DBError error(kFileLost);
        error.Set(DBFileError(kFileLost, Error(), path, path, unistring()));
        mQXSession.HandleError(error);
        Disconnect(false, unistring(), false);
    }
}

// ---- data-access scope ----

DataAccessFilter::DataAccessFilter(QXWindowModel& window, bool dataAccess)
    : mSession(window.GetSession()), mSavedWindow(mSession.mContextWindow), mSavedFlag(mSession.mDataAccessFlag) {
    mSession.mContextWindow = &window;
    mSession.mDataAccessFlag = dataAccess;
}

DataAccessFilter::~DataAccessFilter() {
    mSession.mContextWindow = mSavedWindow;
    mSession.mDataAccessFlag = mSavedFlag;
}

}  // namespace Quarn
