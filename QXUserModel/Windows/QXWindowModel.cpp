#include "QXUserModel/Windows/QXWindowModel.h"

#include <algorithm>
#include <set>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Layouts/LayoutReferenceList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXUserModel/DataEntry/TriggerActions.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/External/ELOInstance.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

unistring Text16(const char* text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

}  // namespace

QXWindowModel::QXWindowModel(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                             const XRect* rect)
    : DataEntryView(fileUser, layout),
      mFileUser(const_cast<QXFileUser*>(&fileUser)),
      mWindowID(sNextWindowID++),
      mDataEntryModel(std::make_unique<DataEntryModel>(*this)) {
    if (rect) mWindowRect = *rect;
    // The state the file's last window left: its flags, ruler, grid and T-square.
    if (HBPosition root; mFileUser->AnchorAtCacheRoot(root)) {
        HBKey<8> key{std::in_place, 0};
        key.Concat(KStatus, KState);
        (void)mWindowState.Read(root, key);
        root.Disassociate();
    }
    mStateFlags = mWindowState.Flags | kAskSystemFormats;
    SetFlag(kSystemFormats, (fileUser.GetDocumentPrefs().mFlags & 0x400) != 0);
    SetupWindowName(name, nullptr);
    mFileUser->SetStateWindow(this);
    mViewCache[mLayoutKey] = ViewCacheData{mViewStyle, 0};
    DBFile* file = mFileUser->GetDatabaseFile();
    const int32_t type = file ? file->GetHeaderType() : 0;
    if ((type == 4 || type == 5) && !(file->GetStatusFlags() & 0x8) && mFileUser->GetWindowCount() == 0)
        RestoreRowSets();
}

QXWindowModel::QXWindowModel(const QXWindowModel& source, const HBAbstractKey& layout, const unistring* name,
                             const XRect* rect)
    : DataEntryView(source, layout),
      mFileUser(source.mFileUser),
      mUserMode(source.mUserMode),
      mEnteredMode(source.mEnteredMode),
      mPreviousMode(source.mPreviousMode),
      mStateFlags(source.mStateFlags),
      mWindowState(source.mWindowState),
      mWindowRect(rect ? *rect : source.mWindowRect),
      mDisplayState(source.mDisplayState),
      mWindowID(sNextWindowID++),
      mDataEntryModel(std::make_unique<DataEntryModel>(*this)) {
    SetupWindowName(name, &source.mWindowName);
    mDataEntryModel->SetFindMode(mUserMode == kFindMode);
    // The source's found set, requests and records, copied into sets of the copy's own.
    const HBSerialKey<5> occurrence = source.mOccurrence;
    if (!occurrence.IsEmpty() && occurrence != KUnknown) {
        SetupDataAccess(occurrence);
        if (auto* found = dynamic_cast<DBResultSet*>(mResultSet.Get()); found && source.mResultSet)
            found->Copy(DBRecordSetPtr(source.mResultSet.Get()));
        if (DBRequestSet* requests = GetRequestSet(); requests && source.GetRequestSet())
            requests->Copy(DBRequestSetPtr(source.GetRequestSet()));
        mDataEntryModel->Reset(mResultSet.Get(), source.GetCurrentRow(), mRequestSet.Get(), source.GetCurrentRequest());
    }
    mFileUser->SetStateWindow(this);
    mViewCache = source.mViewCache;
    mMenuSetKey = source.mMenuSetKey;
    const ViewCacheData* remembered = source.FindViewCache(source.mLayoutKey);
    mViewCache[mLayoutKey] = ViewCacheData{mViewStyle, remembered ? remembered->mScaleFactor : 0};
}

ELOManager& QXWindowModel::GetELOManager() {
    if (!mELOManager) mELOManager = std::make_unique<ELOManager>(*this);
    return *mELOManager;
}

QXWindowModel::~QXWindowModel() {
    // The window whose state the file keeps leaves it behind, and the file user no longer
    // writes its window state through a window that is gone.
    if (mFileUser->GetStateWindow() == this) {
        (void)SaveState();
        mFileUser->SetStateWindow(nullptr);
    }
    // The layout goes while the file user, which owns its catalog, is surely there; the
    // cursors before the sets they stand in; external objects first, as the shell's
    // instances may still ask the window.
    mELOManager.reset();
    mLayout.reset();
    mCustomMenuSet.reset();
    ClearTopCursor();
    mDataEntryModel.reset();
    if (mFileUser->GetStateWindow() == this) mFileUser->SetStateWindow(nullptr);
    QXFileUser::RemoveAllTableReferences(*this);
    mActiveObject.reset();
    mTransaction.reset();
    mResultSet = nullptr;
    mRequestSet = nullptr;
    DropStoredSets();
}

void QXWindowModel::DropStoredSets() {
    // The saved session names them: they are taken up again at the next launch.
    if (mFileUser->HasFlag(QXFileUser::kSavedForHibernation)) return;
    // The window's claims on its occurrences' state go: the next saved state cleans up
    // what they named. When no other window of the file is left, the sets a claim names
    // stay until then, so that the file's own saved state, as the file closes, still finds
    // the found set and the requests its last window left.
    bool last = true;
    for (unsigned short i = 0; QXWindowModel* other = mFileUser->GetWindowByIndex(i); ++i)
        if (other != this) last = false;
    std::map<HBSerialKey<5>, std::vector<HBSerialKey<5>>> claimed;
    if (HBPosition state; mFileUser->AnchorAtCacheRoot(state)) {
        for (const auto& [occurrence, entry] : mDataAccessCache) {
            for (const HBAbstractKey* which : {static_cast<const HBAbstractKey*>(&KList),
                                               static_cast<const HBAbstractKey*>(&KRequests)}) {
                HBKey<HBAbstractKey::kMaxLength> named{std::in_place, 0};
                named.Concat(occurrence, KState, *which);
                HBSerialKey<5> set{std::in_place, 0};
                if (last && state.Get(named, set, sizeof set) == HBPosition::kValue && !set.IsEmpty())
                    claimed[occurrence].push_back(set);
            }
            HBKey<HBAbstractKey::kMaxLength> begin{std::in_place, 0};
            begin.Concat(occurrence, KState, KBegin);
            (void)state.Delete(begin);
        }
        state.Disassociate();
    }
    // What else the window kept for the occurrences it showed goes with it: the sets stored
    // in the file user's temporary file, unless someone still holds one of them.
    if (!mFileUser->IsOpen()) return;
    HBFile* temp = mFileUser->GetTempFile();
    HBPosition root;
    if (!temp || !root.SetAnchorToRoot(temp)) return;
    for (const auto& [occurrence, entry] : mDataAccessCache) {
        DBTableProxy* proxy = mFileUser->GetTableProxy(occurrence);
        if (!proxy) continue;
        const std::vector<HBSerialKey<5>>& kept = claimed[occurrence];
        for (const HBSerialKey<5>* key : {&entry.mResultSetKey, &entry.mRequestSetKey}) {
            if (key->IsEmpty()) continue;
            if (std::find(kept.begin(), kept.end(), *key) != kept.end()) continue;
            HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
            path.Concat(occurrence, KList, *key);
            MutexHolder hold(proxy->GetRowSetLock());
            if (!proxy->FindRowSet(*mFileUser, path)) (void)root.Delete(path);
        }
    }
    root.Disassociate();
}

uint32_t QXWindowModel::PeekNextWindowID() { return sNextWindowID; }

QXSession& QXWindowModel::GetSession() const { return mFileUser->GetQXSession(); }

void QXWindowModel::SetupWindowName(const unistring* name, const unistring* sourceName) {
    if (name && !name->empty()) {
        mWindowName = *name;
        mWindowTitle = *name;
        return;
    }
    const unistring separator = Text16(" - ");
    unistring base;
    if (sourceName) {
        base = *sourceName;
        // A copy of Orders - 2 is named from Orders again.
        unistring::size_type at = unistring::npos;
        for (unistring::size_type next = base.find(separator); next != unistring::npos;
             next = base.find(separator, next + 1))
            at = next;
        if (at != unistring::npos && at + separator.size() < base.size()) {
            bool digits = true;
            unsigned long value = 0;
            for (unistring::size_type i = at + separator.size(); i < base.size() && digits; ++i) {
                const unsigned short c = base[i];
                digits = c >= '0' && c <= '9';
                if (digits && value < 1000000000) value = value * 10 + (c - '0');
            }
            if (digits && value > 0) base.erase(at);
        }
    } else if (DBFile* file = mFileUser->GetDatabaseFile(); file && file->GetStorageFile()) {
        base = file->GetStorageFile()->GetUniversalPath().GetBasename();
    }
    // One walk over the windows notes which of "base", "base - 2", "base - 3" … are
    // taken (case ignored); the first free one is the name.
    struct TakenNumbers : WindowForEachFunctor {
        const unistring& mBase;
        const unistring& mSeparator;
        std::set<unsigned long> mTaken;  // 1 stands for the base itself
        TakenNumbers(const unistring& base, const unistring& separator) : mBase(base), mSeparator(separator) {}
        void operator()(QXWindowModel* window) override {
            const unistring& name = window->GetWindowName();
            if (name.CaseInsensitiveEqual(mBase)) {
                mTaken.insert(1);
                return;
            }
            const unistring::size_type at = name.rfind(mSeparator);
            if (at == unistring::npos) return;
            const unistring::size_type first = at + mSeparator.size();
            // The numbers written carry no leading zero and fit the counter.
            if (first >= name.size() || name[first] == '0' || name.size() - first > 9) return;
            unsigned long value = 0;
            for (unistring::size_type i = first; i < name.size(); ++i) {
                const unsigned short c = name[i];
                if (c < '0' || c > '9') return;
                value = value * 10 + (c - '0');
            }
            if (value >= 2 && unistring(name, 0, at).CaseInsensitiveEqual(mBase)) mTaken.insert(value);
        }
    } taken(base, separator);
    GetSession().ForEachWindowDo(taken);
    unistring candidate = base;
    if (taken.mTaken.count(1)) {
        long n = 2;
        while (taken.mTaken.count((unsigned long)n)) ++n;
        unistring number;
        number.NumToString(n);
        candidate.append(separator);
        candidate.append(number);
    }
    mWindowName = candidate;
    mWindowTitle = candidate;
    // A hosted file's title names the host serving it; scripts still find the window by
    // its name alone. No parentheses while the host's name is not known.
    if (DBFile* file = mFileUser->GetDatabaseFile(); file && file->GetHeaderType() == 3) {
        const HBFile* link = file->GetStorageFile();
        if (link && link->mConnection && !link->mConnection->mPeerHostName.empty()) {
            mWindowTitle.append(Text16(" ("));
            mWindowTitle.append(link->mConnection->mPeerHostName);
            mWindowTitle.append(Text16(")"));
        }
    }
}

void QXWindowModel::SetWindowName(const unistring& name) {
    mWindowName = name;
    mWindowTitle = name;
    OnWindowNameChange();
}

void QXWindowModel::GetWindowRects(XRect& rect, XRect& alternate, bool always) const {
    rect = mWindowRect;
    if (!always && mDisplayState == kMinimized) rect = XRect{};
    alternate = rect;
}

void QXWindowModel::SetStatusArea(bool toggle, bool show) {
    const bool shown = (mStateFlags & kStatusArea) != 0;
    if (toggle) show = !shown;
    if (show == shown) return;
    SetFlag(kStatusArea, show);
    OnViewChange();
}

void QXWindowModel::SetFlag(uint32_t bits, bool on) {
    if (on)
        mStateFlags |= bits;
    else
        mStateFlags &= ~bits;
}

ActiveObjectBase* QXWindowModel::CreateActiveObject() { return new ActiveObjectBase(*this); }

void QXWindowModel::SetActiveObject(ActiveObjectBase* object) { mActiveObject.reset(object); }

void QXWindowModel::SetResultSet(DBRowSet* set) {
    ClearTopCursor();
    mResultSet = set;
    mDataEntryModel->Reset(set, DBRow::MakeKey(KUnknown), mRequestSet.Get(), GetCurrentRequest());
}

DBCursor* QXWindowModel::GetCursor() const { return mDataEntryModel->GetCursor(); }
DBCursor* QXWindowModel::GetRecordCursor() const { return mDataEntryModel->GetRecordCursor(); }
DBCursor* QXWindowModel::GetRequestCursor() const { return mDataEntryModel->GetRequestCursor(); }
DBRowSet* QXWindowModel::GetRowSet() const { return mDataEntryModel->GetRowSet(); }
HBSerialKey<9> QXWindowModel::GetCurrentRow() const { return mDataEntryModel->GetCurrentRow(); }
void QXWindowModel::SetCurrentRow(const HBSerialKey<9>& row) { mDataEntryModel->GotoRow(row); }
HBSerialKey<9> QXWindowModel::GetCurrentRequest() const { return mDataEntryModel->GetCurrentRequest(); }
void QXWindowModel::SetCurrentRequest(const HBSerialKey<9>& row) { mDataEntryModel->GotoRequest(row); }

void QXWindowModel::SetUserModeQuietly(UserMode mode) {
    mUserMode = mode;
    mDataEntryModel->SetFindMode(mode == kFindMode);
    ClearTopCursor();
    // The menu answers depend on the mode.
    ClearCachedCommands();
}

DBCursor* QXWindowModel::GetTopCursor() {
    if (mTopCursor) return mTopCursor.get();
    const DBCursor* current = GetCursor();
    if (!current) return nullptr;
    mTopCursor = current->MakeCursor();
    if (mTopCursor && !mTopCursor->Get(1)) mTopCursor->Set(DBRow::MakeKey(KBegin));
    return mTopCursor.get();
}

void QXWindowModel::ClearTopCursor() { mTopCursor.reset(); }

void QXWindowModel::OnRowSetChange(DBRowSet* set, bool, bool) {
    if (set && set == GetRowSet()) ClearTopCursor();
    if (mDataEntryModel) mDataEntryModel->GotoNearestRow(set && set == mRequestSet.Get());
}

void QXWindowModel::OnRowCountChange(DBRowSet* set) {
    if (mDataEntryModel) mDataEntryModel->GotoNearestRow(set && set == mRequestSet.Get());
}

DBRequestSet* QXWindowModel::GetRequestSet() const { return static_cast<DBRequestSet*>(mRequestSet.Get()); }

QXWindowModel::DataAccessCache& QXWindowModel::GetTableCache(const HBSerialKey<5>& occurrence) const {
    return mDataAccessCache[occurrence];
}

namespace {

// The found set kept under the entry's key (a new one for KNull), marked to be written when
// released, its key stored back; its errors are dropped, the set the pointer holds is taken.
DBResultSetPtr TakeResultSet(const QXFileUser& fileUser, const HBSerialKey<5>& occurrence,
                             QXWindowModel::DataAccessCache& entry) {
    DBResultSetPtr set;
    (void)set.Reset(fileUser, occurrence, entry.mResultSetKey, nullptr, true);
    if (set) {
        set->SetKeepStored(true);
        entry.mResultSetKey = set->GetListKey();
    }
    return set;
}

}  // namespace

bool QXWindowModel::SetupDataAccess(const HBSerialKey<5>& occurrence) {
    DBTableProxy* proxy = mFileUser->GetTableProxy(occurrence);
    if (mResultSet && mResultSet->GetTableKey() == occurrence && mResultSet->GetTableProxy() == proxy) return false;
    if (mResultSet && mResultSet->GetTableProxy() && mResultSet->GetTableProxy()->GetTableKey() != KUnknown) {
        DataAccessCache& old = GetTableCache(mResultSet->GetTableKey());
        if (auto* found = dynamic_cast<DBResultSet*>(mResultSet.Get())) old.mResultSetKey = found->GetListKey();
        if (DBRequestSet* requests = GetRequestSet()) old.mRequestSetKey = requests->GetSetSerial();
        mResultSet->SetDefaultRowKey(GetCurrentRow());
        if (mRequestSet) mRequestSet->SetDefaultRowKey(GetCurrentRequest());
    }
    DataAccessCache& entry = GetTableCache(occurrence);
    DBResultSetPtr found = TakeResultSet(*mFileUser, occurrence, entry);
    mResultSet = found.Get();
    HBSerialKey<9> row{std::in_place, 0}, request{std::in_place, 0};
    row = KUnknown;
    request = KUnknown;
    if (mResultSet) mResultSet->GetDefaultRowKey(row);
    DBRequestSetPtr requests;
    (void)requests.Reset(*mFileUser, occurrence, entry.mRequestSetKey);
    mRequestSet = requests.Get();
    if (requests) {
        requests->SetKeepStored(true);
        entry.mRequestSetKey = requests->GetSetSerial();
        requests->GetDefaultRowKey(request);
    }
    ClearTopCursor();
    mDataEntryModel->Reset(mResultSet.Get(), row, mRequestSet.Get(), request);
    return true;
}

void QXWindowModel::RestoreRowSets() {
    DBFile* file = mFileUser->GetDatabaseFile();
    HBPosition source, destination;
    if (!file || !file->GetStorageFile() || !source.SetAnchorToRoot(file->GetStorageFile()) ||
        !mFileUser->AnchorAtCacheRoot(destination))
        return;
    // The occurrence keys follow the base tables: from the first key past the last base
    // table id to the first key that is no occurrence key.
    const HBSerialKey<5> start(0x104080);
    std::vector<HBSerialKey<5>> occurrences;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    NullBlobProxy nothing;
    source.GetBegin();
    while (source.GetNext(key, nothing) != HBPosition::kNoEntry) {
        if (key <= start) continue;
        if (key.Length() < 2 || (key.Bytes()[2] >> 4) != 0xD || key.Length() > 6) break;
        HBSerialKey<5> occurrence{std::in_place, 0};
        occurrence = key;
        occurrences.push_back(occurrence);
    }
    for (const HBSerialKey<5>& occurrence : occurrences) {
        if (!destination.CopyFrom(source, occurrence, occurrence, 0, nullptr)) continue;
        HBKey<HBAbstractKey::kMaxLength> list{std::in_place, 0}, index{std::in_place, 0}, status{std::in_place, 0};
        list.Concat(occurrence, KList);
        if (destination.Get(list) != HBPosition::kNode) continue;
        DataAccessCache& entry = GetTableCache(occurrence);
        index.Concat(occurrence, KList, KIndex);
        status.Concat(occurrence, KList, KStatus);
        if (destination.Get(index) != HBPosition::kNoEntry) entry.mResultSetKey = KIndex;
        if (destination.Get(status) != HBPosition::kNoEntry) entry.mRequestSetKey = KStatus;
    }
    source.Disassociate();
    destination.Disassociate();
}

RefCountedObjPtr<DBRowSet> QXWindowModel::GetResultSet(const HBSerialKey<5>& occurrence, HBSerialKey<9>* row) {
    if (mResultSet && mResultSet->GetTableKey() == occurrence) {
        if (row) *row = GetCurrentRow();
        return mResultSet;
    }
    DBResultSetPtr set = TakeResultSet(*mFileUser, occurrence, GetTableCache(occurrence));
    if (row && set) set->GetDefaultRowKey(*row);
    return RefCountedObjPtr<DBRowSet>(set.Get());
}

DBTransaction& QXWindowModel::GetTransaction() {
    if (!mTransaction) mTransaction = std::make_unique<DBTransaction>(false);
    return *mTransaction;
}

void QXWindowModel::SetupTableReferences() {
    QXFileUser::RemoveAllTableReferences(*this);
    const QXLayout::LayoutDef& def = mFileUser->GetLayoutCatalog().GetLayoutDef(mLayoutKey);
    mOccurrence = def.mTableAliasKey;
    // Only a table whose file is there: an occurrence of a file that failed to open shows
    // nothing to be told of.
    auto add = [this](const HBSerialKey<5>& occurrence) {
        if (occurrence == KUnknown || occurrence.IsEmpty()) return;
        const DBFileUser* base = DBTableAlias(*mFileUser, occurrence).GetBaseTableFile();
        if (base && base->IsOpen() && base != &mFileUser->GetSession()->GetNullFileUser())
            mFileUser->AddTableReference(*this, occurrence);
    };
    add(mOccurrence);
    // The further occurrences the layout's objects show (fields, portals, merge fields).
    if (!mLayout || mLayout->GetKey() != mLayoutKey) return;
    LayoutReferenceList references(mLayout.get());
    HBSerialKey<5> occurrence{std::in_place, 0};
    while (references.GetNextTable(occurrence))
        if (occurrence != mOccurrence) add(occurrence);
}

// ---- lifecycle ----


void QXWindowModel::Init() {
    (void)LoadLayout(mLayoutKey, true, true, true);
    EnterMode();
    mFileUser->SetFlag(QXFileUser::kCloseScriptPending, true);
}

DBError QXWindowModel::OnCloseWindow() {
    // A window closed because the session was saved leaves its edit as it was: the saved
    // session carries it uncommitted, and the file keeps what was last committed.
    if (mFileUser->HasFlag(QXFileUser::kSavedForHibernation)) return 0;
    if (mActiveObject) {
        const DBError error = mActiveObject->Exit();
        if (error != 0) return error;
    }
    if (!mFileUser->GetDocumentPrefs().mCloseScript.IsEmpty() && mFileUser->GetWindowCount() == 1 &&
        !GetSession().GetScriptRuntime().CorrectUserMode(*this))
        return DBError(1);
    if (RunTrigger(kModeExitEvent, 0x200)) return DBError(QXSession::kHeldForTrigger);
    const DBError error = ExitMode();
    if (error != 0) return error;
    if (RunTrigger(kLayoutExitEvent, 0x8000)) return DBError(QXSession::kHeldForTrigger);
    return 0;
}

DBError QXWindowModel::CloseWindow() { return GetSession().CloseWindow(*this, true); }

// ---- display ----

void QXWindowModel::SetDisplayState(int state) {
    QXSession& session = GetSession();
    const bool listed = session.RemoveWindow(*this);
    mDisplayState = state;
    if (listed) {
        session.AddWindow(*this);
        session.OnWindowListChange();
    }
}

void QXWindowModel::ShowWindow() { SetDisplayState(kShown); }

void QXWindowModel::HideWindow() {
    if (mDisplayState != kHidden) SetDisplayState(kHidden);
}

void QXWindowModel::MinimizeWindow() {
    if (mDisplayState != kMinimized) SetDisplayState(kMinimized);
}

// ---- idle and notifications ----

void QXWindowModel::OnIdle(bool busy) {
    const bool nothingFocused = !mActiveObject || mActiveObject->GetKind() == ActiveObjectBase::kNone;
    if (mLayoutReloadPending && nothingFocused && !busy) (void)LoadLayout(mLayoutKey, false, mLayoutReloadArg, true);
    ScriptRuntimeBase& runtime = GetSession().GetScriptRuntime();
    if (!busy && !runtime.IsRunning() && !runtime.IsScriptQueued() && !runtime.IsPaused() && mResultSet &&
        GetTransaction().IsEmpty() && mResultSet->UpdateOrder())
        OnRowSetChange(mResultSet.Get(), false, false);
    if (mELOManager) mELOManager->DoOnIdle();
    DoOnTimer(busy);
}

namespace {

// Loads the focused field again after a change of its record: the named field alone (and
// repetition, where one is named), or, for a change of the whole record, whatever the
// field shows unless the user holds the record for editing. Errors are dropped.
void ReloadActiveObject(ActiveObjectBase& focus, const HBSerialKey<5>& occurrence, const DBFieldSpec* spec) {
    if (spec) {
        const DBFieldSpec* focused = focus.GetFieldSpec();
        if (!focused || focused->GetTableKey() != occurrence || focused->GetFieldKey() != spec->GetFieldKey())
            return;
        if (spec->GetRepetition() != 0 && spec->GetRepetition() != focus.GetRepetition()) return;
        (void)focus.LoadField(true);
        return;
    }
    if (focus.mFlags & ActiveObjectBase::kFlagWriteAccess) return;
    focus.RefreshRelated(false);
    (void)focus.LoadField(true);
}

// Whether the change reaches the cursor: its table, and its record (one named, or one the
// list holds) or every record.
bool ReachesCursor(const DBCursor* cursor, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                   const DBRidList* rids) {
    if (!cursor || cursor->GetTableAliasKey() != occurrence) return false;
    if (rids) return rids->IsSet(cursor->GetRowKey());
    return !rid || *rid == cursor->GetRowKey();
}

}  // namespace

void QXWindowModel::ReloadChangedField(const HBSerialKey<5>& occurrence, const DBFieldSpec* spec,
                                       const HBSerialKey<9>* rid, const DBRidList* rids) {
    if (!mActiveObject || !mActiveObject->GetField()) return;
    const DBCursor* window = GetCursor();
    const DBCursor* own = mActiveObject->GetRowCursor();
    if (ReachesCursor(window, occurrence, rid, rids) || (own != window && ReachesCursor(own, occurrence, rid, rids)))
        ReloadActiveObject(*mActiveObject, occurrence, spec);
}

void QXWindowModel::OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                                 const DBFieldSpec* spec) {
    if (occurrence == mOccurrence && (kind & 0x500)) {
        OnRowCountChange(mResultSet.Get());
    } else if (occurrence != mOccurrence && (kind & 0x1100) == 0x1100 && mActiveObject) {
        mActiveObject->mRelationChanged = true;
    }
    ReloadChangedField(occurrence, spec, rid, nullptr);
}

void QXWindowModel::OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const DBRidList& rids,
                                 DBRidListIter&, const DBFieldSpec* spec) {
    if (occurrence == mOccurrence && (kind & 0x500)) OnRowCountChange(mResultSet.Get());
    ReloadChangedField(occurrence, spec, nullptr, &rids);
}

}  // namespace Quarn
