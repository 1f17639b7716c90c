#include "QXUserModel/Windows/QXSession.h"

#include <algorithm>
#include <atomic>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBPlugIn.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "HBAM/Cache/HBEngine.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/TriggerActions.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/DesignFunctions.h"
#include "QXUserModel/Windows/DeveloperSettings.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// One walk of CloseUnreferencedFiles at a time in the process.
std::atomic<bool> gClosingUnreferenced{false};

bool FileIsConnected(const DBFileUser& fileUser) {
    DBFile* file = fileUser.GetDatabaseFile();
    if (!file || !file->GetStorageFile() || !file->GetStorageFile()->IsOpen()) return false;
    return !file->IsHosted() || file->IsConnected();
}

QXFileUser* AsQX(DBFileUser* fileUser) { return dynamic_cast<QXFileUser*>(fileUser); }

// Marks the file user and every file its table occurrences reach; a file already marked
// ends the walk, so that files referring to each other do not loop.
void MarkAliasedFiles(QXFileUser& fileUser) {
    if (fileUser.HasFlag(QXFileUser::kFileReferenced)) return;
    fileUser.SetFlag(QXFileUser::kFileReferenced, true);
    DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog();
    if (!occurrences) return;
    DBFileUser& nullUser = fileUser.GetSession()->GetNullFileUser();
    for (const HBSerialKey<5>& key : occurrences->GetOccurrenceKeys()) {
        HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
        if (!DBTableAlias(fileUser, key).GetDefinition(file, table) || file == KLocalToFile) continue;
        DBFileUser::AliasInfo info;
        if (!fileUser.GetAlias(file, info) || !info.mFileUser || info.mFileUser.Get() == &nullUser) continue;
        if (QXFileUser* referenced = AsQX(info.mFileUser.Get())) MarkAliasedFiles(*referenced);
    }
}

// Every file user of the list, each held for the walk.
std::vector<RefCountedObjPtr<DBFileUser>> CopyList(const LockableList<DBFileUser>& list) {
    std::vector<RefCountedObjPtr<DBFileUser>> copy;
    for (unsigned i = 0;; ++i) {
        DBFileUser* item = list.AtomicNthItem(i);
        if (!item) break;
        copy.emplace_back(item);
    }
    return copy;
}

class KillTransactions : public WindowForEachFunctor {
public:
    void operator()(QXWindowModel* window) override { (void)window->GetDataEntryModel().Abort(false); }
};

class RelockTransactions : public WindowForEachFunctor {
public:
    void operator()(QXWindowModel* window) override {
        const DBError error = window->GetTransaction().RelockRecords();
        if (mError == 0) mError = error;
        window->OnViewChange();
    }
    DBError mError = 0;
};

}  // namespace

bool WindowMatchName::operator()(QXWindowModel* window) { return window->GetWindowName().CaseInsensitiveEqual(mName); }

bool WindowMatchByID::operator()(QXWindowModel* window) { return window->GetWindowID() == mID; }

QXSession::QXSession(const DBAuthenticationInfo& login) : DBSession(login) { InstallDesignFunction(); }

QXSession::~QXSession() {
    UninstallDesignFunction();
    ScriptRuntimeBase& runtime = GetScriptRuntime();
    runtime.SetTriggersAllowed(false);
    KillTransactions kill;
    ForEachWindowDo(kill);
    (void)CloseAllFileUsers();
    CloseAllDeadFileUsers();
    // Windows a failed close left open go with the session: they hold their file users.
    for (;;) {
        QXWindowModel* window = GetWindowByIndex(0);
        if (!window) break;
        runtime.OnCloseWindow(*window);
        RemoveWindow(*window);
        delete window;
    }
    {
        MutexHolder hold(mHeldMutex);
        mHeld.clear();
    }
    mScriptRuntime.reset();
    mScrap.reset();
}

// ---- factories ----

RefCountedObjPtr<DBFileUser> QXSession::CreateFileUserObject(DBFile* file, HBFile* cacheFile) {
    // The placeholder of a missing file stays the engine's: it outlives this layer's members.
    if (!file && !cacheFile) return DBSession::CreateFileUserObject(file, cacheFile);
    return RefCountedObjPtr<DBFileUser>(new QXFileUser(*this, file, cacheFile));
}

DBError QXSession::FinishFileUserObject(DBFileUser& fileUser, bool newFile) {
    if (QXFileUser* file = AsQX(&fileUser)) {
        QXDevToolNode settings(&fileUser);
        if (settings.Read() != QXDevToolNode::kNotRead && settings.HasValidChecksum())
            file->SetKioskMode(settings.IsKioskModeOn());
    }
    const DBError error = DBSession::FinishFileUserObject(fileUser, newFile);
    if (error == 0)
        if (QXFileUser* file = AsQX(&fileUser)) Hold(*file);
    return error;
}

void QXSession::Hold(QXFileUser& fileUser) {
    MutexHolder hold(mHeldMutex);
    for (const auto& held : mHeld)
        if (held.Get() == &fileUser) return;
    mHeld.emplace_back(&fileUser);
}

void QXSession::Release(const DBFileUser& fileUser) {
    RefCountedObjPtr<QXFileUser> last;  // dropped once the mutex is free
    MutexHolder hold(mHeldMutex);
    for (auto it = mHeld.begin(); it != mHeld.end(); ++it)
        if (it->Get() == &fileUser) {
            last = *it;
            mHeld.erase(it);
            break;
        }
}

std::vector<RefCountedObjPtr<QXFileUser>> QXSession::GetQXFileUsers() const {
    MutexHolder hold(mHeldMutex);
    return mHeld;
}

QXWindowModel* QXSession::CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout,
                                             const unistring* name, const XRect* rect) const {
    return new QXWindowModel(fileUser, layout, name, rect);
}

QXWindowModel* QXSession::CreateWindowObject(const QXWindowModel& source, const HBAbstractKey& layout,
                                             const unistring* name, const XRect* rect) const {
    return new QXWindowModel(source, layout, name, rect);
}

ScriptRuntimeBase* QXSession::CreateScriptRuntime() const {
    return new ScriptRuntimeBase(const_cast<QXSession&>(*this));
}

ScriptRuntimeBase& QXSession::GetScriptRuntime() const {
    if (!mScriptRuntime) mScriptRuntime.reset(CreateScriptRuntime());
    return *mScriptRuntime;
}

// ---- window lists ----

void QXSession::AddWindow(QXWindowModel& window) const {
    {
        SharingLockHolder hold(mWindowsLock, true);
        if (window.GetDisplayState() == QXWindowModel::kMinimized) {
            mWindows.push_back(&window);
            ++mMinimizedCount;
        } else if (window.IsHidden()) {
            mHiddenWindows.push_back(&window);
        } else {
            mWindows.push_front(&window);
        }
    }
    window.GetFileUser().AddWindow(window);
}

bool QXSession::RemoveWindow(QXWindowModel& window) const {
    {
        SharingLockHolder hold(mWindowsLock, true);
        auto it = std::find(mWindows.begin(), mWindows.end(), &window);
        if (it != mWindows.end()) {
            mWindows.erase(it);
            if (window.GetDisplayState() == QXWindowModel::kMinimized) --mMinimizedCount;
        } else {
            auto hidden = std::find(mHiddenWindows.begin(), mHiddenWindows.end(), &window);
            if (hidden == mHiddenWindows.end()) return false;
            mHiddenWindows.erase(hidden);
        }
    }
    window.GetFileUser().RemoveWindow(window);
    return true;
}

size_t QXSession::GetWindowCount() const {
    // Under the shared lock like the other queries: the main thread reads it while the
    // engine thread changes the lists.
    SharingLockHolder hold(mWindowsLock, false);
    return mWindows.size() + mHiddenWindows.size();
}

size_t QXSession::GetMinimizedCount() const {
    SharingLockHolder hold(mWindowsLock, false);
    return mMinimizedCount;
}

QXWindowModel* QXSession::GetWindowByIndex(unsigned short index) const {
    SharingLockHolder hold(mWindowsLock, false);
    if (index < mWindows.size()) return mWindows[index];
    const size_t hidden = index - mWindows.size();
    return hidden < mHiddenWindows.size() ? mHiddenWindows[hidden] : nullptr;
}

void QXSession::ForEachWindowDo(WindowForEachFunctor& functor) const {
    SharingLockHolder hold(mWindowsLock, false);
    for (QXWindowModel* window : mWindows) functor(window);
    for (QXWindowModel* window : mHiddenWindows) functor(window);
}

QXWindowModel* QXSession::FindWindowIf(WindowFindIfFunctor& functor) const {
    SharingLockHolder hold(mWindowsLock, false);
    for (QXWindowModel* window : mWindows)
        if (functor(window)) return window;
    for (QXWindowModel* window : mHiddenWindows)
        if (functor(window)) return window;
    return nullptr;
}

QXWindowModel* QXSession::GetWindowByName(const unistring& name) const {
    WindowMatchName match(name);
    return FindWindowIf(match);
}

QXWindowModel* QXSession::FindWindowByID(long id) const {
    WindowMatchByID match{uint32_t(id)};
    return FindWindowIf(match);
}

// ---- opening and closing windows ----

QXWindowModel* QXSession::OpenWindow(const QXFileUser& fileUser, const QXWindowModel* source, const unistring* name,
                                     const XRect* rect, bool hidden, bool runOpenScript, const HBAbstractKey* layout) {
    HBSerialKey<7> layoutKey{std::in_place, 0};
    if (layout)
        layoutKey = *layout;
    else if (source)
        layoutKey = source->GetLayoutKey();
    else
        layoutKey = fileUser.GetDocumentPrefs().mOpenLayout;
    QXWindowModel* window =
        source ? CreateWindowObject(*source, layoutKey, name, rect) : CreateWindowObject(fileUser, layoutKey, name, rect);
    if (!window) return nullptr;
    window->SetActiveObject(window->CreateActiveObject());

    QXFileUser& file = window->GetFileUser();
    if (file.HasFlag(QXFileUser::kOpenScriptPending)) {
        file.SetFlag(QXFileUser::kOpenScriptPending, false);
        const HBSerialKey<5>& script = file.GetDocumentPrefs().mOpenScript;
        ScriptRuntimeBase& runtime = GetScriptRuntime();
        if (runOpenScript && !script.IsEmpty() && runtime.AllowTriggers(&file, true)) {
            TriggerState* state = new TriggerState(*window, kOpenFileEvent, 0);
            const DBError error = runtime.CallTriggerScript(*window, script, state);
            if (error == 0) state->Init(*window);
            HandleError(error);
        }
    }
    window->Init();
    window->SetInitialized();
    AddWindow(*window);
    if (hidden)
        OnWindowListChange();
    else
        window->ShowWindow();
    return window;
}

QXWindowModel* QXSession::OpenWindow(const QXFileUser& fileUser, bool hidden, bool runOpenScript) {
    if (QXWindowModel* window = fileUser.GetDefaultWindow()) {
        if (!hidden) window->ShowWindow();
        return window;
    }
    return OpenWindow(fileUser, nullptr, nullptr, nullptr, hidden, runOpenScript, nullptr);
}

QXWindowModel* QXSession::OpenWindow(const DBFileReference& reference, bool hidden, bool runOpenScript,
                                     QXWindowModel* current) {
    RefCountedObjPtr<DBFileUser> target;
    if (reference.GetReferencedFileUser(target, true, true) != 0 || !target) return nullptr;
    QXFileUser* file = AsQX(target.Get());
    if (!file || !file->IsConnected() || !FileIsConnected(*file)) return nullptr;
    if (current && &current->GetFileUser() == file) return current;
    return OpenWindow(*file, hidden, runOpenScript);
}

bool QXSession::IsOpenFileUser(const DBFileUser& fileUser) const {
    return GetFileUserList().AtomicExists(const_cast<DBFileUser*>(&fileUser));
}

DBError QXSession::CaptureClose(int kind, QXWindowModel*, bool last) {
    TriggerAction* action = nullptr;
    if (kind == 0)
        action = new CloseWindowTrigger(last);
    else if (kind == 1)
        action = new CloseFileTrigger;
    else
        action = new CloseAllFilesTrigger(*this);
    GetScriptRuntime().CaptureTriggerAction(action, nullptr, true);
    return DBError(kHeldForTrigger);
}

DBError QXSession::CloseWindow(QXWindowModel& window, bool closeFile) {
    QXFileUser& file = window.GetFileUser();
    DBError result = window.OnCloseWindow();
    const bool last = file.GetWindowCount() == 1;
    if (result == 0 && last) {
        if (file.IsSharer()) {
            MarkReferencedFiles(&window);
            if (!file.HasFlag(QXFileUser::kFileReferenced)) result = DBError(file.SetShareable(false));
        }
        if (result == 0) result = PerformOnCloseScript(window);
    }
    if (result != 0) {
        if (result == kHeldForTrigger) return CaptureClose(0, &window, last);
        file.SetFlag(QXFileUser::kFileDisconnected, false);
        return result;
    }
    if (!IsOpenFileUser(file) && !mDisconnectedFiles.AtomicExists(&file)) return 0;

    RefCountedObjPtr<DBFileUser> held(&file);
    GetScriptRuntime().OnCloseWindow(window);
    if (RemoveWindow(window)) delete &window;
    OnWindowListChange();
    if (closeFile && file.GetWindowCount() == 0) {
        result = CloseFileUser(held);
        held = nullptr;
        if (result != kHeldForTrigger) return result;
        return CaptureClose(0, nullptr, last);
    }
    return result;
}

DBError QXSession::PerformOnCloseScript(QXWindowModel& window) {
    QXFileUser& file = window.GetFileUser();
    if (!file.IsConnected() || !FileIsConnected(file)) return 0;
    if (!file.HasFlag(QXFileUser::kCloseScriptPending)) return 0;
    file.SetFlag(QXFileUser::kCloseScriptPending, false);
    const HBSerialKey<5>& script = file.GetDocumentPrefs().mCloseScript;
    ScriptRuntimeBase& runtime = GetScriptRuntime();
    if (script.IsEmpty() || !runtime.AllowTriggers(&file, true)) return 0;
    TriggerState* state = new TriggerState(window, kCloseFileEvent, 0x1000);
    const DBError error = runtime.CallTriggerScript(window, script, state);
    if (error == 0) {
        state->Init(window);
        return DBError(kHeldForTrigger);
    }
    HandleError(error);
    return 0;
}

// ---- file users ----

DBError QXSession::CloseFileUser(RefCountedObjPtr<DBFileUser>& fileUser) {
    QXFileUser* file = fileUser ? AsQX(fileUser.Get()) : nullptr;
    if (!file) return DBSession::CloseFileUser(fileUser);
    DBError result = file->CloseAllWindows();
    if (result != 0) {
        if (result == kHeldForTrigger) CaptureClose(1, nullptr, false);
        return result;
    }
    if (file->GetWindowCount() != 0) return 0;
    DBAuthenticationInfo login = file->GetAuthenticationInfo();
    login.SetToPredefined(DBAuthenticationInfo::AuthTypes(0));
    file->SetAuthenticationInfo(login);
    file->SetFlag(QXFileUser::kOpenScriptPending, true);
    file->SetFlag(QXFileUser::kFileDisconnected, false);
    GetScriptRuntime().OnCloseFile(*file);
    MarkReferencedFiles(nullptr);
    if (file->HasFlag(QXFileUser::kFileReferenced)) return DBError(kStillReferenced);
    file->SaveState();
    // A clipboard text of the file keeps no pointer to it: it is pasted in the system
    // locale from now on, as a text whose file has closed is.
    if (mScrap && (mScrap->GetFileUser() == file || mScrap->GetFontFileUser() == file))
        mScrap->SetLocale(Locale(Locale::kSystem));
    Release(*file);
    mDisconnectedFiles.AtomicRemoveItem(file);
    result = DBSession::CloseFileUser(fileUser);
    CloseUnreferencedFiles();
    if (result == kHeldForTrigger) CaptureClose(1, nullptr, false);
    return result;
}

DBError QXSession::CloseAllFileUsers() {
    CloseAllDeadFileUsers();
    DBError result = 0;
    // Each file user held by the session is closed through the virtual close; a round that
    // closes nothing more ends it.
    for (size_t previous = SIZE_MAX;;) {
        std::vector<RefCountedObjPtr<QXFileUser>> files = GetQXFileUsers();
        if (files.empty() || files.size() == previous) break;
        previous = files.size();
        for (RefCountedObjPtr<QXFileUser>& file : files) {
            RefCountedObjPtr<DBFileUser> handle(file.Get());
            file = nullptr;
            const DBError error = CloseFileUser(handle);
            if (error == kHeldForTrigger) return CaptureClose(2, nullptr, false);
            if (error != 0 && error != kStillReferenced) return error;
        }
    }
    if (!GetQXFileUsers().empty()) result = DBError(kStillReferenced);
    if (result == 0 && mDisconnectedFiles.AtomicCountOfItems() != 0) result = DBError(kStillReferenced);
    return result;
}

void QXSession::CloseAllDeadFileUsers() {
    unsigned count = mDisconnectedFiles.AtomicCountOfItems();
    unsigned previous = ~0u;
    while (count != 0 && count != previous) {
        for (unsigned i = 0; i < count; ++i) {
            RefCountedObjPtr<DBFileUser> item(mDisconnectedFiles.AtomicNthItem(i));
            if (item) (void)CloseFileUser(item);
        }
        previous = count;
        count = mDisconnectedFiles.AtomicCountOfItems();
    }
}

void QXSession::MarkReferencedFiles(const QXWindowModel* ignore) {
    std::vector<RefCountedObjPtr<DBFileUser>> open = GetHeldFileUserListCopy();
    std::vector<RefCountedObjPtr<DBFileUser>> dead = CopyList(mDisconnectedFiles);
    for (auto* list : {&open, &dead})
        for (auto& item : *list)
            if (QXFileUser* file = AsQX(item.Get())) file->SetFlag(QXFileUser::kFileReferenced, false);
    for (auto* list : {&open, &dead})
        for (auto& item : *list) {
            QXFileUser* file = AsQX(item.Get());
            if (!file) continue;
            const size_t windows = file->GetWindowCount();
            if (windows >= 2 || (windows == 1 && file->GetWindowByIndex(0) != ignore)) MarkAliasedFiles(*file);
        }
}

void QXSession::CloseUnreferencedFiles() {
    bool expected = false;
    if (!gClosingUnreferenced.compare_exchange_strong(expected, true)) return;
    ScriptRuntimeBase& runtime = GetScriptRuntime();
    for (auto& item : GetHeldFileUserListCopy()) {
        QXFileUser* file = AsQX(item.Get());
        if (file && !file->HasFlag(QXFileUser::kFileReferenced) && !runtime.IsFileInRuntimeStack(*file))
            file->SetFlag(QXFileUser::kFileDisconnected, true);
    }
    for (;;) {
        RefCountedObjPtr<DBFileUser> pick;
        for (auto& item : CopyList(mDisconnectedFiles)) {
            QXFileUser* file = AsQX(item.Get());
            if (file && !file->HasFlag(QXFileUser::kFileReferenced)) {
                file->SetFlag(QXFileUser::kFileReferenced, true);
                pick = item;
                break;
            }
        }
        if (!pick) break;
        Release(*pick);
        mDisconnectedFiles.AtomicRemoveItem(pick.Get());
        (void)DBSession::CloseFileUser(pick);
    }
    gClosingUnreferenced.store(false);
}

// ---- idle, errors and questions ----

void QXSession::OnIdle(bool inModalState) {
    if (!inModalState) {
        OnIdleFiles();
        GetScriptRuntime().OnIdle();
        OnIdlePlugIns();
    }
    if (mIdleWindowIndex != 0)
        if (QXWindowModel* front = GetWindowByIndex(0)) front->OnIdle(inModalState);
    if (QXWindowModel* window = GetWindowByIndex(uint16_t(std::min<uint32_t>(mIdleWindowIndex, 0xFFFF)))) {
        window->OnIdle(inModalState);
        ++mIdleWindowIndex;
        return;
    }
    const bool none = mIdleWindowIndex == 0;
    mIdleWindowIndex = 0;
    if (none && !inModalState && mDisconnectedFiles.AtomicCountOfItems() != 0) {
        MarkReferencedFiles(nullptr);
        CloseUnreferencedFiles();
    }
}

void QXSession::OnIdleFiles() {
    std::vector<RefCountedObjPtr<QXFileUser>> files = GetQXFileUsers();
    for (auto it = files.rbegin(); it != files.rend(); ++it) (*it)->OnIdle();
    files.clear();
    HandlePostedError();
    HandleError(ReconnectDeadFiles());
    CloseAllDeadFileUsers();
}

int QXSession::GetPlugInIdleLevel() const {
    const ScriptRuntimeBase& runtime = GetScriptRuntime();
    if (runtime.IsRunning() || runtime.IsStartPending()) return 3;
    if (runtime.IsPaused()) return 2;
    return HBEngine::sEngine && HBEngine::sEngine->SecondsIdle() <= 30 ? 1 : 0;
}

void QXSession::OnIdlePlugIns() { DBPlugIn::IdleAll((unsigned char)GetPlugInIdleLevel(), GetID()); }

DBError QXSession::SaveForHibernation() {
    GetScriptRuntime().SetTriggersAllowed(false);
    return DBSession::SaveForHibernation();
}

DBError QXSession::RestoreFromHibernation() {
    ScriptRuntimeBase& runtime = GetScriptRuntime();
    const bool allowed = runtime.GetTriggersAllowed();
    runtime.SetTriggersAllowed(false);
    const DBError error = DBSession::RestoreFromHibernation();
    // The file that had the front window brings it to the front again.
    for (const auto& file : GetQXFileUsers())
        if (file->HadFrontWindow())
            if (QXWindowModel* front = file->GetWindowByIndex(0)) front->ShowWindow();
    OnWindowListChange();
    runtime.SetTriggersAllowed(allowed);
    return error;
}

void QXSession::HandlePostedError() {
    const DBError posted = GetLastError();
    if (posted == 0) return;
    HandleError(posted);
    SetLastError(DBError(0));
}

void QXSession::HandleError(const DBError& error) const {
    if (error != 0) GetScriptRuntime().SetLastError(error);
}

bool QXSession::ConfirmAction(const DBError&) const { return true; }

bool QXSession::FilesCanReconnect(LockableList<DBFileUser>& files) {
    for (auto& item : CopyList(files)) {
        QXFileUser* file = AsQX(item.Get());
        if (file && !file->HasFlag(QXFileUser::kNoReconnect)) return true;
    }
    return false;
}

void QXSession::SetFilesCanReconnect(LockableList<DBFileUser>& files, bool can) {
    for (auto& item : CopyList(files))
        if (QXFileUser* file = AsQX(item.Get())) file->SetFlag(QXFileUser::kNoReconnect, !can);
}

DBError QXSession::ReconnectDeadFiles() {
    DBError result = 0;
    if (!(mReconnectEnabled && mDisconnectedFiles.AtomicCountOfItems() != 0 && FilesCanReconnect(mDisconnectedFiles) &&
          ConfirmAction(DBError(kReconnect)))) {
        SetFilesCanReconnect(mDisconnectedFiles, false);
        return 0;
    }
    std::vector<RefCountedObjPtr<QXFileUser>> reconnected;
    while (result == 0) {
        RefCountedObjPtr<DBFileUser> item(mDisconnectedFiles.AtomicAnyItem());
        if (!item) break;
        QXFileUser* file = AsQX(item.Get());
        result = ReconnectFile(*item);
        if (result == 0 && file) {
            mDisconnectedFiles.AtomicRemoveItem(file);
            file->SetFlag(QXFileUser::kFileDisconnected, false);
            reconnected.emplace_back(file);
        } else if (result == 0) {
            mDisconnectedFiles.AtomicRemoveItem(item.Get());
        } else {
            for (auto& again : reconnected) again->Disconnect(true, unistring(), false);
            reconnected.clear();
        }
    }
    for (auto& file : reconnected) {
        RelockTransactions relock;
        file->ForEachWindowDo(relock);
        if (result == 0) result = relock.mError;
        file->ResyncTempFile();
    }
    return result;
}

// ---- clipboard ----

DBData* QXSession::GetScrap() {
    if (!mScrap) mScrap = std::make_unique<DBData>();
    return mScrap.get();
}

bool QXSession::PutTextToScrap(const Text& text, const DBFileUser* source, int) {
    return GetScrap()->SetAsText(text, source, kDBText) == 0;
}

bool QXSession::GetTextFromScrap(Text& text, bool styled, const DBFileUser* destination, int) {
    DBData& scrap = *GetScrap();
    if (!styled) return text.Set(scrap.GetAsText().GetTextBuffer()) == 0;
    if (const DBFileUser* source = scrap.GetFileUser()) {
        if (!IsOpenFileUser(*source))
            scrap.SetLocale(Locale(Locale::kSystem));
        else if (destination)
            scrap.TranslateFonts(*destination);
    }
    return text.Set(scrap.GetAsText()) == 0;
}

}  // namespace Quarn
