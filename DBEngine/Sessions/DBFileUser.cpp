/*
 * Ties one session to one open database file, and keeps for that pair the schema catalogs, the
 * table proxies, the login's privilege set, the idle calculation solvers, the aliases to other
 * files and the temporary files. Catalogs and solvers are made on first request and kept, each
 * group under its own mutex or atomic slot. Construction registers the object with its DBFile and
 * asks for a watcher on the file's root; SetPrivileges puts a privilege set in force, which the
 * access checks consult. Disconnect ends the use of the file while the object lives on. The
 * destructor takes everything down in a fixed order, and the last user of a file the engine opened
 * closes and deletes it.
 */
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBForeignDataSource.h"

#include <utility>
#include <algorithm>
#include <thread>

#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostSession.h"

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Schema/DBFontStyleTranslator.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

namespace {

// The file in the slot, made first in the private temporary folder; null when it cannot
// be made.
HBFile* MakeTempFile(std::unique_ptr<HBFile>& slot) {
    // Callers hold mTempFileMutex, so two threads cannot both fill the slot. The slot is set after
    // CreateOpen has succeeded: a failed attempt leaves it null and the next call tries again.
    if (!slot) {
        auto file = std::make_unique<HBFile>();
        if (!file->CreateOpen(nullptr)) return nullptr;
        slot = std::move(file);
    }
    return slot.get();
}

// The locale of a file user without a file.
const Locale& SystemLocale() {
    // Allocated once and not deleted, so a file user that goes during process exit can still refer
    // to it. The language makes the first initialisation of a local static thread-safe.
    static const Locale* locale = new Locale(Locale::kSystem);
    return *locale;
}

}  // namespace

DBFileUser::DBFileUser(const Locale& locale) : DBFileUser(locale, nullptr, nullptr) {}

// The other two constructors delegate here. Without a file the object is registered nowhere and
// gets no watcher, but it still has an access object and an empty catalog list.
DBFileUser::DBFileUser(const Locale& locale, DBSession* session, DBFile* file)
    : mLocale(locale),
      mSession(session),
      mFile(file),
      mCatalogs(std::make_unique<DBLockableCatalogList>()),
      mHostPosition(std::make_unique<HBPosition>()) {
    // KNull stands for "no account": FileUserAccountContext answers false for it until
    // SetPrivileges stores a real key.
    mUserAccountKey = KNull;
    HBSerialKey<5> everything{std::in_place, 0};
    everything = KUnknown;
    mAccess = new DBAccess(*this, everything);
    if (!mFile) return;
    mFile->AddFileUser(this);
    RequestNotificationLock();
}

// May be called again at any time: it does nothing while a lock is held or while the file, the
// session's notifications or a running lock manager is lacking. A refused request leaves
// mNotificationLock empty, so a later call can still succeed.
void DBFileUser::RequestNotificationLock() {
    // The session hears of changes of the file through a watcher on the file's root.
    DBNotifications* notifications = mSession ? mSession->GetNotifications() : nullptr;
    DBLockMgr* lockMgr = DBLockMgr::GetLockMgr();
    if (!mFile || mNotificationLock || !notifications || !lockMgr || !lockMgr->IsRunning()) return;
    std::unique_ptr<DBLock> lock;
    if (lockMgr->RequestNotification(lock, DBLockUser(*this, 0), KNull, *notifications, 0xFFFFFFFF) == 0)
        mNotificationLock = std::move(lock);
}

// The lock object is dropped even when the lock manager is already gone; there is then nothing
// left to unlock it with.
void DBFileUser::ReleaseNotificationLock() {
    if (!mNotificationLock) return;
    if (DBLockMgr* lockMgr = DBLockMgr::GetLockMgr()) lockMgr->Unlock(*mNotificationLock, 0);
    mNotificationLock.reset();
}

// Takes ownership of cacheFile through mTempFile, while mCacheFile points at the same object.
// GetTempFile therefore answers this file instead of making another. With a file a login is
// required, so HasGlobalAccess answers false until SetPrivileges has run; without one it answers
// true.
DBFileUser::DBFileUser(DBSession* session, DBFile* file, HBFile* cacheFile)
    : DBFileUser(file ? file->mLocale : SystemLocale(), session, file) {
    mTempFile.reset(cacheFile);
    mCacheFile = cacheFile;
    mLoginRequired = file != nullptr;
}

// The order runs from users to what they use: solvers, proxies, foreign data sources, aliases, the
// privilege set, catalogs, the connection, and last the file with the temporary files. Moving a
// step down past something it relies on would leave it working on freed objects.
DBFileUser::~DBFileUser() {
    DBQuery::FileUserEnded();
    // Cached value-list tables of a file user that nobody counted go while it is whole.
    DBRecordValueListIter::RemoveEntriesForFileUser(this);
    ReleaseNotificationLock();
    // A caller still evaluating with the pooled solver gives it back first.
    while (!TakePooledSolver()) std::this_thread::yield();
    // Deleted while the pool's single place is taken, so GetCalcSolver cannot be handing the same
    // solver out in another thread.
    mSolver.reset();
    GiveBackPooledSolver();
    DropSpareCalcSolvers();

    // The proxies go first: their sets and caches work on the catalogs and files below.
    // The session's table manager forgets them, also the mappings of other files'
    // occurrences to them, while no notice pass runs.
    std::vector<DBTableProxy*> proxies;
    {
        // The list is emptied under the mutex and worked through outside it. ForEachTableProxy
        // sees either the full list or an empty one, and not a proxy that is half gone.
        MutexHolder hold(mProxyMutex);
        proxies.swap(mProxies);
    }
    DBTableMgr* tableMgr = mSession ? &mSession->GetTableMgr() : nullptr;
    if (tableMgr) tableMgr->GetSemaphore().P();
    // Shutdown, clearing and deletion are separate passes. Each proxy is still an object when
    // RemoveTableReferences and ClearProxies run, and is deleted once the table manager has let go
    // of it.
    for (DBTableProxy* proxy : proxies) proxy->Shutdown();
    // The proxies of the session's other files forget this file user's occurrences: a
    // deletion cascading through them would reach a file user that is gone.
    if (mSession) mSession->RemoveTableReferences(*this);
    if (tableMgr) tableMgr->ClearProxies(*this, true);
    for (DBTableProxy* proxy : proxies) delete proxy;
    if (tableMgr) tableMgr->GetSemaphore().V();
    // The sources go once no proxy points at them.
    {
        // Declared outside the block that holds mSourceMutex, so the references are released when
        // the mutex is free again.
        std::map<std::basic_string<unsigned char>, RefCountedObjPtr<DBForeignDataSource>> sources;
        {
            MutexHolder hold(mSourceMutex);
            sources.swap(mSources);
        }
    }

    ClearAliasCache();
    // The catalogs go first: they leave the catalog list and may hold positions on the
    // files closed below. The privilege set goes before its catalog.
    mPrivileges.reset();
    {
        // These locals take over the references under mSchemaMutex and release them after it is
        // given up, so a catalog's destructor does not run with the mutex held. They go in reverse
        // order of declaration, from the value lists back to the field catalogs. A catalog that
        // someone else still counts lives on past this point.
        std::map<std::basic_string<unsigned char>, RefCountedObjPtr<DBFieldCatalog>> fieldCatalogs;
        RefCountedObjPtr<DBTableAliasCatalog> occurrences;
        RefCountedObjPtr<DBTableCatalog> tables;
        RefCountedObjPtr<DBFileRefCatalog> references;
        RefCountedObjPtr<DBRelationCatalog> relations;
        RefCountedObjPtr<DBUserAccountCatalog> accounts;
        RefCountedObjPtr<DBPrivilegesCatalog> privilegeSets;
        RefCountedObjPtr<DBPrivilegeExtensionsCatalog> extensions;
        RefCountedObjPtr<DBAuthFileCatalog> authorised;
        RefCountedObjPtr<DBFontCatalog> fonts;
        RefCountedObjPtr<DBFunctionCatalog> functions;
        RefCountedObjPtr<DBValueListCatalog> valueLists;
        {
            MutexHolder hold(mSchemaMutex);
            fieldCatalogs.swap(mFieldCatalogs);
            occurrences = mTableAliasCatalog;
            mTableAliasCatalog = nullptr;
            tables = mTableCatalog;
            mTableCatalog = nullptr;
            references = mFileRefCatalog;
            mFileRefCatalog = nullptr;
            relations = mRelationCatalog;
            mRelationCatalog = nullptr;
            accounts = mUserAccountCatalog;
            mUserAccountCatalog = nullptr;
            privilegeSets = mPrivilegesCatalog;
            mPrivilegesCatalog = nullptr;
            extensions = mPrivilegeExtensionsCatalog;
            mPrivilegeExtensionsCatalog = nullptr;
            authorised = mAuthFileCatalog;
            mAuthFileCatalog = nullptr;
            fonts = mFontCatalog;
            mFontCatalog = nullptr;
            functions = mFunctionCatalog;
            mFunctionCatalog = nullptr;
            valueLists = mValueListCatalog;
            mValueListCatalog = nullptr;
        }
    }
    // Comes before mFile is cleared, because the logout finds the host through the file's storage.
    // The reference count may be 0 by now, a case in which Disconnect takes no reference to this
    // object.
    Disconnect(false, unistring(), false);

    if (mFile) {
        if (!mFile->IsHosted()) {
            DBLockMgr* lockMgr = DBLockMgr::GetLockMgr();
            if (lockMgr && lockMgr->IsRunning()) lockMgr->KillAllLocks(*this);
        }
        // The last user of a file the engine opened closes and deletes it; a file someone
        // else made stays theirs.
        MutexHolder hold(DBSession::sDBFileListChangeMutex);
        // Counting and unlisting happen under one hold of the list mutex, so two users leaving
        // together cannot both take themselves for the last. With two users, the first counts 2
        // and just removes itself; the second counts 1, takes the file off the list, closes and
        // deletes it. A file that was not on the list takes the else branch, even for its last
        // user.
        if (mFile->CountFileUsers() <= 1 && DBSession::sDBFileList.AtomicRemoveItem(mFile)) {
            mFile->RemoveFileUser(this);
            mFile->Close();
            delete mFile;
            ++sCloseCount;
        } else {
            mFile->RemoveFileUser(this);
        }
        mFile = nullptr;
    }
    // Closed here by hand, after the catalogs and proxies that may have positions on them. The
    // unique_ptr members delete the objects once this body has ended and the mutex is released.
    MutexHolder hold(mTempFileMutex);
    for (auto* file : {mTempFile.get(), mHostCache.get()})
        if (file && file->IsOpen()) file->Close();
}

// Null when either side has no file or both use the same DBFile. The comparison is by DBFile, so
// two sessions on one file need no translator between them.
std::unique_ptr<StyleTranslator> DBFileUser::MakeFontTranslator(const DBFileUser& target) const {
    if (!mFile || !target.mFile || mFile == target.mFile) return nullptr;
    return std::make_unique<DBFontStyleTranslator>(*this, target);
}

// For a file on the device an open storage file is enough; a hosted one also needs its link to the
// host. mFile can be used without a check in the last line, since a storage file was found through
// it.
bool DBFileUser::IsFileConnected() const {
    HBFile* storage = GetDatabaseStorage();
    if (!storage || !storage->IsOpen()) return false;
    return !mFile->IsHosted() || mFile->IsConnected();
}

// mConnected belongs to this file user and the rest to the shared file. After Disconnect this
// answers false even while other users keep the same file open.
bool DBFileUser::IsOpen() const { return mConnected.load() && IsFileConnected(); }

bool DBFileUser::IsAvailable() const {
    return IsOpen() && (mFile->GetStatusFlags() & DBFile::kStatusUnavailable) == 0;
}

bool DBFileUser::HasRecordHoldingTransactions() const { return mSession && mSession->GetTransactionCount() != 0; }

void DBFileUser::ForgetFieldCatalog(const HBSerialKey<5>& table) const {
    RefCountedObjPtr<DBFieldCatalog> dropped;  // released after the mutex
    MutexHolder hold(mSchemaMutex);
    // The id has to be built just as GetFieldCatalog builds it, Length() + 1 bytes of the key, or
    // the entry would not be found.
    const auto found = mFieldCatalogs.find(std::basic_string<unsigned char>(table.Bytes(), table.Length() + 1u));
    if (found == mFieldCatalogs.end()) return;
    dropped = found->second;
    mFieldCatalogs.erase(found);
}

// Answers one catalog per stored table: the key of an occurrence is first turned into that of its
// base table, so two occurrences of one table share a catalog. Null means that the table does not
// exist or the key leads to no base table. The answer carries its own reference and stays valid
// after ForgetFieldCatalog.
RefCountedObjPtr<DBFieldCatalog> DBFileUser::GetFieldCatalog(const HBSerialKey<5>& table) const {
    HBSerialKey<5> base{std::in_place, 0};
    // A temporary table's catalog lives in the temporary file; it is kept until the table
    // goes (ForgetFieldCatalog).
    if (DBTableAlias::IsTemporaryTable(table)) {
        const std::basic_string<unsigned char> id(table.Bytes(), table.Length() + 1u);
        {
            MutexHolder hold(mSchemaMutex);
            auto found = mFieldCatalogs.find(id);
            if (found != mFieldCatalogs.end()) return found->second;
        }
        // Asked without holding mSchemaMutex, since it reads from a file. Another thread may make
        // the catalog in the meantime, which is why the slot is looked at again below before one
        // is made.
        if (!TableExists(table)) return nullptr;
        MutexHolder hold(mSchemaMutex);
        RefCountedObjPtr<DBFieldCatalog>& slot = mFieldCatalogs[id];
        if (!slot) slot = new DBFieldCatalog(*this, table, false);
        return slot;
    }
    if (DBTableAlias::IsBaseTable(table)) {
        base = table;
    } else if (DBTableAlias::IsTableAlias(table)) {
        if (const DBTableAliasCatalog* occurrences = GetTableAliasCatalog()) base = occurrences->GetBaseTable(table);
    }
    // Also catches an occurrence the catalog could not resolve and a key of some other kind, for
    // which base has not become a base table.
    if (!DBTableAlias::IsBaseTable(base)) return nullptr;
    const std::basic_string<unsigned char> id(base.Bytes(), base.Length() + 1u);
    {
        MutexHolder hold(mSchemaMutex);
        auto found = mFieldCatalogs.find(id);
        if (found != mFieldCatalogs.end()) return found->second;
    }
    // Whether the table exists: its proxy knows; without one, the file tells.
    if (const DBTableProxy* proxy = GetTableProxy(base)) {
        // A proxy that no longer carries a base table's key counts as a table that does not exist.
        if (!DBTableAlias::IsBaseTable(proxy->GetTableKey())) return nullptr;
    } else if (!TableExists(base)) {
        return nullptr;
    }
    // The fields of a table an external source keeps are shadows of its columns.
    HBSerialKey<5> reference{std::in_place, 0};
    // A table whose reference is KLocalToFile keeps its records in this file. With another
    // reference the catalog is made as a shadow one.
    DBTable(*this, base).GetFileRefKey(reference);
    const bool shadow = reference != KLocalToFile;
    MutexHolder hold(mSchemaMutex);
    // Second look under the mutex: a catalog made by another thread since the first look is used,
    // so that all callers share one object.
    RefCountedObjPtr<DBFieldCatalog>& slot = mFieldCatalogs[id];
    if (!slot) slot = new DBFieldCatalog(*this, base, shadow);
    return slot;
}

// Like the catalog getters below, makes the object on the first call, under mSchemaMutex, so that
// threads asking together get the same one. The plain pointer adds no reference: the catalog is
// held by the member, which the destructor clears.
DBTableAliasCatalog* DBFileUser::GetTableAliasCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mTableAliasCatalog) mTableAliasCatalog = new DBTableAliasCatalog(*this, nullptr);
    return mTableAliasCatalog.Get();
}

DBTableCatalog* DBFileUser::GetTableCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mTableCatalog) mTableCatalog = new DBTableCatalog(*this, nullptr);
    return mTableCatalog.Get();
}

// Null without a session, as the proxies are found through the session's table manager.
// GetFieldCatalog then looks in the file itself.
DBTableProxy* DBFileUser::GetTableProxy(const HBSerialKey<5>& table) const {
    return mSession ? mSession->GetTableMgr().GetProxy(*this, table) : nullptr;
}

// A listed proxy belongs to this file user, whose destructor deletes it. A temporary table's proxy
// is not listed, so that deletion does not reach it. The test uses the key the proxy ended up
// with, not the one passed in.
DBTableProxy* DBFileUser::CreateTableProxy(const HBSerialKey<5>& table) const {
    auto* proxy = new DBTableProxy(*this, table);
    if (!DBTableProxy::IsTempTableId(proxy->GetTableKey())) AddTableProxy(proxy);
    return proxy;
}

// A temporary table is looked up by the temporary table manager, a base table in the file; a key
// of another kind answers false, as does a file user without storage.
bool DBFileUser::TableExists(const HBSerialKey<5>& table) const {
    if (DBTableProxy::IsTempTableId(table)) return DBTempTableMgr::TableExists(*this, table);
    if (!DBTableAlias::IsBaseTable(table)) return false;
    HBFile* storage = GetDatabaseStorage();
    HBPosition root;
    if (!storage || !root.SetAnchorToRoot(storage)) return false;
    HBKey<HBAbstractKey::kMaxLength> member, fields;
    member.Concat(KTableCatalog, KItems, table);
    fields.Concat(table, KCatalog);
    // Either entry is enough: the table's place in the table catalog, or the catalog under the
    // table's own key. The second is read when the first is missing.
    const bool exists = root.Get(member) != HBPosition::kNoEntry || root.Get(fields) != HBPosition::kNoEntry;
    root.Disassociate();
    return exists;
}

// A proxy added twice is listed once; a double entry would be deleted twice by the destructor.
void DBFileUser::AddTableProxy(DBTableProxy* proxy) const {
    MutexHolder hold(mProxyMutex);
    if (std::find(mProxies.begin(), mProxies.end(), proxy) == mProxies.end()) mProxies.push_back(proxy);
}

// The visits run under mProxyMutex, which keeps the destructor from taking the list away
// meanwhile. A visit must not create or add a proxy: the vector could move under the loop.
void DBFileUser::ForEachTableProxy(void (*visit)(const DBTableProxy&, void*), void* context) const {
    MutexHolder hold(mProxyMutex);
    for (const DBTableProxy* proxy : mProxies) visit(*proxy, context);
}

DBFileRefCatalog* DBFileUser::GetFileRefCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mFileRefCatalog) mFileRefCatalog = new DBFileRefCatalog(*this);
    return mFileRefCatalog.Get();
}

// Unlike the getters around it, answers null without a file, so callers have to check.
DBRelationCatalog* DBFileUser::GetRelationCatalog() const {
    if (!mFile) return nullptr;
    MutexHolder hold(mSchemaMutex);
    if (!mRelationCatalog) mRelationCatalog = new DBRelationCatalog(*this, nullptr);
    return mRelationCatalog.Get();
}

const DBRelationshipGraph* DBFileUser::GetRelationshipGraph() const { return GetRelationCatalog(); }

namespace {

// The account catalog's questions answered by its file user: the account it logged in
// with, the file's identity that seeds the account checksums, and the privilege-set and
// extended-privilege catalogs a new file's accounts need.
class FileUserAccountContext final : public DBAccountContext {
public:
    explicit FileUserAccountContext(const DBFileUser& user) : mUser(user) {}

    // False both when the file is not connected and when no account is logged in; the caller's key
    // is then left as it was.
    bool GetUserAccountKey(HBAbstractKey& key) const override {
        HBSerialKey<9> own{std::in_place, 0};
        if (mUser.GetUserAccountKey(own) != 0 || own == KNull) return false;
        key = own;
        return true;
    }

    void InitSecureCRC(CRCContext& context) const override { mUser.InitSecureCRC(context); }

    // Makes just the catalogs that are missing, so calling it again does no harm to existing ones.
    // The first error ends it: if the extensions fail, privilege sets committed before them stay.
    DBError CreateSecurityCatalogs(const DBFileUser&) const override {
        if (DBPrivilegesCatalog* sets = mUser.GetPrivilegesCatalogObject(); sets && !sets->Exists()) {
            DBError error = sets->Create(nullptr);
            if (error == 0) error = sets->Commit(true, nullptr);
            if (error != 0) return error;
        }
        if (DBPrivilegeExtensionsCatalog* extensions = mUser.GetPrivilegeExtensionsCatalog();
            extensions && !extensions->Exists()) {
            DBError error = extensions->Create(nullptr);
            if (error == 0) error = extensions->Commit(true, nullptr);
            if (error != 0) return error;
        }
        return 0;
    }

private:
    // A plain reference is enough: the file user owns this context through mAccountContext.
    const DBFileUser& mUser;
};

}  // namespace

DBUserAccountCatalog* DBFileUser::GetUserAccountCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mUserAccountCatalog) {
        // The catalog is given a plain pointer to the context, which must therefore last longer.
        // It does for the file user's own reference: the destructor lets go of the catalog in its
        // body, before the members are destroyed.
        if (!mAccountContext) mAccountContext = std::make_unique<FileUserAccountContext>(*this);
        mUserAccountCatalog = new DBUserAccountCatalog(*this, mAccountContext.get());
    }
    return mUserAccountCatalog.Get();
}

DBPrivilegesCatalog* DBFileUser::GetPrivilegesCatalogObject() const {
    MutexHolder hold(mSchemaMutex);
    if (!mPrivilegesCatalog) mPrivilegesCatalog = new DBPrivilegesCatalog(*this);
    return mPrivilegesCatalog.Get();
}

const DBPrivilegesCatalogAccess* DBFileUser::GetPrivilegesCatalog() const { return GetPrivilegesCatalogObject(); }

DBPrivilegeExtensionsCatalog* DBFileUser::GetPrivilegeExtensionsCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mPrivilegeExtensionsCatalog) mPrivilegeExtensionsCatalog = new DBPrivilegeExtensionsCatalog(*this);
    return mPrivilegeExtensionsCatalog.Get();
}

DBAuthFileCatalog* DBFileUser::GetAuthFileCatalogObject() const {
    MutexHolder hold(mSchemaMutex);
    if (!mAuthFileCatalog) mAuthFileCatalog = new DBAuthFileCatalog(*this);
    return mAuthFileCatalog.Get();
}

DBFontCatalog* DBFileUser::GetFontCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mFontCatalog) mFontCatalog = new DBFontCatalog(*this);
    return mFontCatalog.Get();
}

DBFunctionCatalog* DBFileUser::GetFunctionCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mFunctionCatalog) mFunctionCatalog = new DBFunctionCatalog(*this, mLocale);
    return mFunctionCatalog.Get();
}

DBValueListCatalog* DBFileUser::GetValueListCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mValueListCatalog) mValueListCatalog = new DBValueListCatalog(*this);
    return mValueListCatalog.Get();
}

const DBAuthFileCatalogAccess* DBFileUser::GetAuthFileCatalog() const { return GetAuthFileCatalogObject(); }

HBFile* DBFileUser::GetCacheFile() const { return mCacheFile; }

// The file user's own cache file if it has one, otherwise the engine's temporary file, which all
// such file users share. False when there is no engine or the position cannot be anchored.
bool DBFileUser::AnchorAtCacheRoot(HBPosition& root) const {
    if (mCacheFile) return root.SetAnchorToRoot(mCacheFile);
    return HBEngine::sEngine && root.SetAnchorToRoot(HBEngine::sEngine->mTempFile.get());
}

// Copies the keys out in key order, so the caller can work on each table with no iterator open;
// Recover rebuilds indexes from this list.
std::vector<HBSerialKey<5>> DBFileUser::GetTableKeys() const {
    std::vector<HBSerialKey<5>> tables;
    DBTableCatalog* catalog = GetTableCatalog();
    if (!catalog) return tables;
    std::unique_ptr<DBMemberTypedIterator<DBTable>> walk(catalog->MakeTableIterator(DBCatalog::kKeyOrder, KNull));
    while (walk && walk->Next(1)) {
        HBSerialKey<5> key{std::in_place, 0};
        key = walk->Current()->GetKey();
        tables.push_back(key);
    }
    return tables;
}

// ---- login and privileges ----

DBPrivilegesRef DBFileUser::GetPrivileges() const { return mPrivileges.get(); }

bool DBFileUser::HasGlobalAccess() const {
    // The set in force, which a host's file user answers for the guest it acts for.
    const DBPrivilegesRef privileges = GetPrivileges();
    // With no set in force the answer depends on whether a login is due: a file user without a
    // file passes, one still waiting for its login does not.
    if (!privileges) return !mLoginRequired;
    return privileges->IsFullAccessSet();
}

bool DBFileUser::HasAccess(unsigned short options) const {
    if (HasGlobalAccess()) return true;
    const DBPrivilegesRef privileges = GetPrivileges();
    const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get());
    // One matching bit is enough. Asked for 0x3, a set whose file options hold 0x1 passes;
    // HasNormalMenuAccess, by contrast, wants all bits of its mask present.
    return set && (set->GetFileOptions() & options) != 0;
}

bool DBFileUser::HasNormalMenuAccess() const {
    if (HasGlobalAccess()) return true;
    const DBPrivilegesRef privileges = GetPrivileges();
    const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get());
    return set && (set->GetFileOptions() & DBPrivilegeSet::kOptionNormalMenus) == DBPrivilegeSet::kOptionNormalMenus;
}

// Puts an account's privilege set in force, or under fullAccess the set keyed KIndex. The account
// key is stored in both cases, so a script running with full access still counts as the user who
// logged in.
void DBFileUser::SetPrivileges(const HBAbstractKey& accountKey, bool fullAccess) {
    mUserAccountKey = accountKey;
    HBSerialKey<7> setKey{std::in_place, 0};
    if (fullAccess) {
        setKey = KIndex;
    } else {
        DBUserAccount account(*GetUserAccountCatalog(), accountKey);
        account.GetPrivilegesKey(setKey);
    }
    // An existing set is given the new key in place. Its address stays the same, so what
    // GetPrivileges handed out earlier goes on referring to the set in force.
    if (mPrivileges)
        mPrivileges->SetKey(setKey);
    else
        mPrivileges = std::make_unique<DBPrivilegeSet>(*GetPrivilegesCatalogObject(), setKey);
    // Under full access no access answer is kept: the answers kept under a limited set
    // stand again once that same set is back (a script's or an access calculation's full
    // access switched on and off), and every one is asked again once another comes in force.
    if (!(setKey == KIndex) && !(mLimitedSetSeen && mLimitedSetKey == setKey)) {
        // Take limited sets A and B and a count of 0. Setting A gives 1; full access and A again
        // leave it at 1; B gives 2. Going back to A gives 3, since just the last limited set is
        // remembered. The key is stored before the count goes up.
        mLimitedSetKey = setKey;
        mLimitedSetSeen = true;
        mPrivilegesChangeCount.fetch_add(1, std::memory_order_acq_rel);
    }
}

// The key can still be KNull on success, when the file is connected but no account has been set;
// FileUserAccountContext tests for both.
DBError DBFileUser::GetUserAccountKey(HBSerialKey<9>& out) const {
    if (!mConnected.load() || !IsFileConnected()) return DBError::kFileMissing;
    out = GetUserAccountKey();
    return 0;
}

unistring DBFileUser::GetPrivilegeSetNameNonLocalized() const {
    if (!mConnected.load() || !IsFileConnected() || !mPrivileges) return unistring();
    return mPrivileges->GetNameNonLocalized();
}

// ---- the calculation solver pool ----

DBCalcSolver* DBFileUser::GetCalcSolver() const {
    // Null means the pooled solver is in use, and the caller has to do without it. mSolver is made
    // and read here with the place taken, so it needs no mutex. A solver received from here goes
    // back through ReleaseCalcSolver, or the destructor would wait for it without end.
    if (!TakePooledSolver()) return nullptr;
    if (!mSolver) mSolver = std::make_unique<DBCalcSolver>(this);
    return mSolver.get();
}

void DBFileUser::ReleaseCalcSolver(DBCalcSolver* solver) const {
    // Only the pooled solver goes back; a caller's own is the caller's to delete.
    if (!solver || solver != mSolver.get()) return;
    // Cleared before the place is given back: from that moment another thread may take the solver
    // and start using it.
    solver->Clear();
    GiveBackPooledSolver();
}

// Tries the single atomic slot first, then the list under its mutex, and makes a new solver when
// both are empty, so the answer is not null. The exchange empties the slot in one step: two
// threads cannot get the same solver.
std::unique_ptr<DBCalcSolver> DBFileUser::TakeSpareCalcSolver() const {
    // The acquire pairs with the release of the thread that gave it back, cleared.
    if (DBCalcSolver* last = mLastSpareSolver.exchange(nullptr, std::memory_order_acquire))
        return std::unique_ptr<DBCalcSolver>(last);
    {
        MutexHolder hold(mSpareSolverMutex);
        if (!mSpareSolvers.empty()) {
            std::unique_ptr<DBCalcSolver> solver = std::move(mSpareSolvers.back());
            mSpareSolvers.pop_back();
            return solver;
        }
    }
    return std::make_unique<DBCalcSolver>(this);
}

void DBFileUser::ReturnSpareCalcSolver(std::unique_ptr<DBCalcSolver> solver) const {
    // As many stay idle as threads are likely to evaluate at once; the rest go.
    constexpr size_t kMaxIdle = 16;
    if (!solver) return;
    solver->Clear();
    // The exchange succeeds when the slot is empty. Otherwise the solver stays with the unique_ptr
    // and goes on to the list; the value found in the slot is not used, so relaxed order is enough
    // for that case.
    DBCalcSolver* empty = nullptr;
    if (mLastSpareSolver.compare_exchange_strong(empty, solver.get(), std::memory_order_release,
                                                 std::memory_order_relaxed)) {
        // Another thread may own the solver already. release() just forgets the pointer and does
        // not touch the object.
        solver.release();
        return;
    }
    MutexHolder hold(mSpareSolverMutex);
    // Up to 16 wait in the list and one more in the slot, so 17 can be idle. A further one stays
    // in the parameter and is deleted as the call ends, after the mutex is released.
    if (mSpareSolvers.size() < kMaxIdle) mSpareSolvers.push_back(std::move(solver));
}

// The holder is declared last and so goes first: the solvers are deleted with the mutex free.
// Solvers that are out with callers at this moment are not reached.
void DBFileUser::DropSpareCalcSolvers() const {
    std::unique_ptr<DBCalcSolver> last(mLastSpareSolver.exchange(nullptr, std::memory_order_acquire));
    std::vector<std::unique_ptr<DBCalcSolver>> idle;
    MutexHolder hold(mSpareSolverMutex);
    idle.swap(mSpareSolvers);
}

// ---- closing ----

void DBFileUser::FlushCachedMembers() {
    // Flushes from a copy of the list, so the mutex is not held during a flush and a proxy added
    // meanwhile does not disturb the loop.
    std::vector<DBTableProxy*> proxies;
    {
        MutexHolder hold(mProxyMutex);
        proxies = mProxies;
    }
    for (DBTableProxy* proxy : proxies) proxy->Flush();
    // The cached value-list tables hold the file user: they go with its cached members,
    // and the file user stays until the end of the flush even when they held it last.
    RefCountedObjPtr<DBFileUser> self;
    // With a count of 0 nobody counts this object, or it is being destroyed. Taking a reference
    // then and letting it go would delete it on return.
    if (GetRefCount() > 0) self = this;
    DBRecordValueListIter::RemoveEntriesForFileUser(this);
    ClearAliasCache();
    // The session's file users (this one too) drop the references that led to it.
    if (GetRefCount() != 0 && mSession) {
        for (LockableListLoop<DBFileUser> loop(mSession->GetFileUserList()); !loop.Done(); loop.Advance())
            loop.Current()->DropAliasesTo(*this);
    }
}

// Dropping an alias may release the last reference to the file user it names and run that one's
// whole destructor. The copies in dropped put this off until mAliasMutex is free.
void DBFileUser::DropAliasesTo(const DBFileUser& target) const {
    std::vector<AliasInfo> dropped;  // released after the mutex
    MutexHolder hold(mAliasMutex);
    for (auto it = mAliases.begin(); it != mAliases.end();) {
        // Compared by address, as several references can lead to the same file user and all of
        // them have to go. erase answers the next entry, so the loop steps on by hand in the other
        // branch alone.
        if (it->second.mFileUser.Get() == &target) {
            dropped.push_back(it->second);
            it = mAliases.erase(it);
        } else {
            ++it;
        }
    }
}

void DBFileUser::Disconnect(bool, const unistring& message, bool wait) {
    // Cleared first, so that IsOpen and the account queries already answer no while the steps
    // below run.
    mConnected.store(false);
    RefCountedObjPtr<DBFileUser> self;
    // The steps below take this file user out of the session, which may release the last reference
    // from outside. This one keeps the object alive to the end of the call.
    if (GetRefCount() > 0) self = this;
    DBRecordValueListIter::RemoveEntriesForFileUser(this);
    // The sharer of a served file tells its guests first; the guests are gone either way.
    if (const std::shared_ptr<NetHostSession> host = NetHostSession::Hold())
        (void)host->SendDisconnect(*this, message, wait);
    // The guests of a shared file come with sharing.
    if (mSession) mSession->RemoveFileUser(*this);
    mHostPosition->CreateRemotePosition(1, nullptr);
    // The host hears of the logout while it can still be reached.
    const HBFile* storage = GetDatabaseStorage();
    // Skipped for a file on the device and for a connection that is already down, where the call
    // could not reach the host.
    if (mFile && mFile->IsHosted() && storage && storage->mConnection && storage->mConnection->IsConnected())
        RCLogout::Call(*this);
}

// A notice about the file ends just this file user; a notice about the connection ends the
// session's connected file users on it. OnDisconnect hears of the notice afterwards in either
// case, and also for other ids.
void DBFileUser::NotifyDisconnect(const unsigned long& id, const DBNotifyPkg& package) {
    if (id == kDisconnectFile) {
        Disconnect(true, unistring(), false);
    } else if (id == kDisconnectConnection && mSession) {
        // Every connected file user of the session on the same connection goes, also of
        // other files of the host. Only a hosted file has a connection: a local file's
        // notice disconnects nobody else.
        HBFile* storage = GetDatabaseStorage();
        RCConnection* connection = storage ? storage->mConnection : nullptr;
        if (connection) {
            // Ids are gathered first because Disconnect takes file users out of the very list
            // being walked. Each is looked up again by id afterwards, so one that went along with
            // an earlier one is skipped and no stale pointer is used.
            std::vector<uint32_t> ids;
            for (LockableListLoop<DBFileUser> loop(mSession->GetFileUserList()); !loop.Done(); loop.Advance()) {
                const DBFileUser& other = *loop.Current();
                const HBFile* otherStorage = other.GetDatabaseStorage();
                if (otherStorage && otherStorage->mConnection == connection && other.IsConnected() &&
                    other.IsFileConnected())
                    ids.push_back(DBTransaction::GetFileId(other));
            }
            for (uint32_t fileId : ids)
                if (DBFileUser* other = mSession->GetFileUserFromID(fileId)) other->Disconnect(true, unistring(), false);
            // Last, because each Disconnect above sends its logout over this connection while it
            // is still up.
            connection->Disconnect();
        }
    }
    OnDisconnect(id, package);
}

// ---- names, statistics, copies, recovery ----

unistring DBFileUser::GetDisplayName() const {
    // The name without its folder. For a hosted file with a connection the host's address follows
    // in parentheses, which tells files of the same name on two hosts apart. Without a file the
    // base name of an empty path is answered.
    const HBFile* storage = GetDatabaseStorage();
    if (!storage) return UniversalPath().GetBasename();
    unistring name = storage->GetUniversalPath().GetBasename();
    if (mFile->IsHosted() && storage->mConnection) {
        name += unistring(L" (");
        name += storage->mConnection->mNetAddress.GetAddressString();
        name += unistring(L")");
    }
    return name;
}

// All first names are compared before any second name. If a text is the second name of id 3 and
// the first name of id 7, the answer is 7. Case does not matter, and -1 means no match.
int32_t DBFileUser::FindAttribute(const unistring& name) {
    for (unsigned long sub = 1; sub <= 2; ++sub)
        for (int32_t id = 0; id < kAttributeCount; ++id)
            if (DBResource::GetResourceString(kAttributeNameGroup, (unsigned long long)id, sub).CaseInsensitiveEqual(name))
                return id;
    return -1;
}

DBError DBFileUser::GetLayoutObjectAttribute(const DBCursor*, const unistring&, int32_t, long long, short,
                                             DBData& value) const {
    // Leaves an empty text, so a caller that reads the value in spite of the error finds nothing
    // left over from before.
    value.Clear(kDBText);
    return 1223;
}

bool DBFileUser::SetStatsGathering(bool gather) {
    if (!mFile) return false;
    // The switch and its counters belong to the shared DBFile: turning it on or off clears the
    // counters for the other users of the file as well.
    mFile->SetStatsGathering(gather);
    return true;
}

Error DBFileUser::Copy(const UniversalPath& destination) const {
    // The right is tested first: a user without it gets that answer whether or not there is a file
    // to copy.
    if (!HasAccess(DBPrivilegeSet::kOptionExport)) return kNoExportAccess;
    if (!mFile) return kNoFileToCopy;
    if (mFile->IsHosted()) return kCannotCopyHosted;
    return mFile->Copy(destination, this);
}

Error DBFileUser::CopyCompressed(const UniversalPath& destination, bool clone) const {
    if (!HasAccess(DBPrivilegeSet::kOptionExport)) return kNoExportAccess;
    if (!mFile) return kNoFileToCopy;
    return mFile->CopyCompressed(destination, this, clone);
}

namespace {

// The option bits of the recovery steps.
enum : uint32_t {
    // Two bits, either of which turns the schema step on. Options of 0x12, for example, run the
    // schema step (0x2) and the indexes (0x10), while the security, file reference and value list
    // steps are logged as skipped.
    kRecoverSchema = 0x1 | 0x2,
    kRecoverSecurity = 0x8,
    kRecoverIndexes = 0x10,
    kRecoverFileReferences = 0x200,
    kRecoverValueLists = 0x400,
};

// The log lines of the recovery steps (group 151).
enum : unsigned long {
    kLogIndexes = 56,
    kLogSchema = 57,
    kLogSchemaSkipped = 59,
    kLogIndexesSkipped = 60,
    kLogCatalogSkipped = 61,
};

// The names of the catalogs (group 129) the recovery steps work on.
constexpr unsigned long kCatalogNameGroup = 129;
// Each number serves twice: it picks the catalog's name for the log line of a skipped step and is
// passed to the catalog's Recover.
enum : int {
    kNameAccounts = 26,
    kNamePrivilegeSets = 27,
    kNameExtensions = 28,
    kNameAuthFiles = 29,
    kNameFileReferences = 30,
    kNameValueLists = 31,
};

}  // namespace

// Runs the steps chosen in the options: schema, indexes, then the single catalogs. False means
// that the task was cancelled or the schema could not be recovered. Trouble with one table's
// indexes or one catalog does not change the answer, and steps already done stay done.
bool DBFileUser::Recover(Task& task, RecoverInfo& info) {
    const uint32_t options = info.mOptions;
    // What recovery rebuilds is the file's own maintenance, done past the users' access checks.
    struct Recovering {
        // A guard object, so that the flag is cleared on each of the early returns below. A file
        // user without a file passes null and sets nothing.
        DBFile* file;
        explicit Recovering(DBFile* f) : file(f) { if (file) file->SetRecovering(true); }
        ~Recovering() { if (file) file->SetRecovering(false); }
    } recovering(mFile);
    // Fonts and custom functions are recovered once their catalogs exist.
    if (!task.Continue(task.mCurrent)) return false;
    if (options & kRecoverSchema) {
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogSchema, 0, unistring());
        DBSchema schema(*this);
        // A failed schema ends the recovery here, as the index step below takes its tables from
        // the table catalog.
        if (!schema.Recover(task, info)) return false;
    } else {
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogSchemaSkipped, 0, unistring());
    }
    if (!task.Continue(task.mCurrent)) return false;
    if (options & kRecoverIndexes) {
        // Read after the schema step, so the list shows the tables as that step left them.
        const std::vector<HBSerialKey<5>> tables = GetTableKeys();
        for (const HBSerialKey<5>& table : tables) {
            if (!task.Continue(task.mCurrent)) return false;
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogIndexes, 0, DBTable(*GetTableCatalog(), table).GetName());
            // A table whose indexes cannot be rebuilt keeps its place in the log; the
            // steps after it still run.
            if (RefCountedObjPtr<DBFieldCatalog> fields = GetFieldCatalog(table)) (void)fields->RebuildAllIndexes(info);
        }
    } else {
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogIndexesSkipped, 0, unistring());
    }

    struct Step {
        uint32_t bit;
        int name;
        DBCatalog* catalog;
    };
    // The getters run while the array is built, so the catalog objects exist even for steps that
    // are then skipped. The order here is the order of recovery, accounts first.
    const Step steps[] = {
        {kRecoverSecurity, kNameAccounts, GetUserAccountCatalog()},
        {kRecoverSecurity, kNamePrivilegeSets, GetPrivilegesCatalogObject()},
        {kRecoverSecurity, kNameExtensions, GetPrivilegeExtensionsCatalog()},
        {kRecoverSecurity, kNameAuthFiles, GetAuthFileCatalogObject()},
        {kRecoverFileReferences, kNameFileReferences, GetFileRefCatalog()},
        {kRecoverValueLists, kNameValueLists, GetValueListCatalog()},
    };
    for (const Step& step : steps) {
        if (!task.Continue(task.mCurrent)) return false;
        // A step that was not asked for and one without a catalog end in the same log line.
        if ((options & step.bit) && step.catalog)
            step.catalog->Recover(task, step.name, info);
        else
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogCatalogSkipped, 0,
                          DBResource::GetResourceString(kCatalogNameGroup, (unsigned long long)step.name, 1));
    }
    // Asked once more, so a cancel during the last step is answered with false too.
    return task.Continue(task.mCurrent);
}


namespace {
// The byte beyond Length() is part of the stored form: GetAliasKeys turns an id back into a key
// from its bytes alone, with no length given. The length passed here also keeps zero bytes within
// a key.
std::basic_string<unsigned char> AliasId(const HBAbstractKey& reference) {
    return std::basic_string<unsigned char>(reference.Bytes(), reference.Length() + 1u);
}
}  // namespace

// Answers a copy made under the mutex. Its reference keeps the file user it names alive, even if
// the alias is dropped right afterwards. On false, info is left as it was.
bool DBFileUser::GetAlias(const HBAbstractKey& reference, AliasInfo& info) const {
    MutexHolder hold(mAliasMutex);
    auto found = mAliases.find(AliasId(reference));
    if (found == mAliases.end()) return false;
    info = found->second;
    return true;
}

void DBFileUser::SetAlias(const HBAbstractKey& reference, const AliasInfo& info, bool replace) const {
    AliasInfo replaced;  // released after the mutex
    MutexHolder hold(mAliasMutex);
    // try_emplace leaves an existing entry alone. Without replace the first alias stored therefore
    // wins, which suits two threads that resolved the same reference at once.
    auto [at, inserted] = mAliases.try_emplace(AliasId(reference), info);
    if (!inserted && replace) {
        replaced = at->second;
        at->second = info;
    }
}

// With a modCount the alias goes only if it still carries that count. If a caller saw count 4 and
// another thread has since stored an alias with count 5, the newer one stays. Without a modCount
// it goes in any case.
void DBFileUser::DropAlias(const HBAbstractKey& reference, const HBAbstractKey* modCount) const {
    AliasInfo dropped;  // released after the mutex
    MutexHolder hold(mAliasMutex);
    auto found = mAliases.find(AliasId(reference));
    if (found == mAliases.end() || (modCount && found->second.mModCount != *modCount)) return;
    dropped = found->second;
    mAliases.erase(found);
}

// A snapshot of reference keys with the modification counts they were stored under, the pair
// DropAlias takes. The caller can check each reference without holding the mutex.
std::vector<std::pair<HBKey<11>, HBKey<11>>> DBFileUser::GetAliasKeys() const {
    std::vector<std::pair<HBKey<11>, HBKey<11>>> keys;
    MutexHolder hold(mAliasMutex);
    for (const auto& [id, info] : mAliases) {
        HBKey<11> key{std::in_place, 0};
        // The size includes the byte beyond the key's length. A longer id is passed over rather
        // than put into a key of this size.
        if (id.size() > 11) continue;  // no reference key is this long
        key = id.data();
        keys.emplace_back(key, info.mModCount);
    }
    return keys;
}

void DBFileUser::ClearAliasCache() const {
    std::map<std::basic_string<unsigned char>, AliasInfo> dropped;  // released after the mutex
    MutexHolder hold(mAliasMutex);
    // Swapped out in one step, so the references are released after the mutex; file users that end
    // as a result do not run their destructors under it.
    dropped.swap(mAliases);
}

HBFile* DBFileUser::GetDatabaseStorage() const { return mFile ? mFile->GetStorageFile() : nullptr; }

HBFile* DBFileUser::GetWorkingFile() const {
    if (!mFile) return nullptr;
    // A file on the device is worked on directly. For a hosted one a private temporary file stands
    // in, made on the first call and the same for later ones; null when it cannot be made.
    if (!mFile->IsHosted()) return mFile->GetStorageFile();
    MutexHolder hold(mTempFileMutex);
    return MakeTempFile(mHostCache);
}

HBFile* DBFileUser::GetTempFile() const {
    MutexHolder hold(mTempFileMutex);
    return MakeTempFile(mTempFile);
}

void DBFileUser::KeepStrandedCopy(const HBAbstractKey& path) const {
    MutexHolder hold(mTempFileMutex);
    // Kept as plain bytes in the stored form, including the byte beyond Length(), so the path no
    // longer depends on the caller's key.
    mStrandedCopies.emplace_back(path.Bytes(), size_t(path.Length()) + 1);
}

std::vector<std::basic_string<unsigned char>> DBFileUser::TakeStrandedCopies() const {
    MutexHolder hold(mTempFileMutex);
    // Hands the list over and leaves an empty one in a single step under the mutex, so each path
    // goes to one caller, who then has to deal with it.
    return std::exchange(mStrandedCopies, {});
}

}  // namespace Quarn
