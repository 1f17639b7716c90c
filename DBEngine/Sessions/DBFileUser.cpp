#include "DBEngine/Sessions/DBFileUser.h"

#include <algorithm>

#include "DBEngine/Sessions/DBSession.h"

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

namespace {

// The file in the slot, made first in the private temporary folder; null when it cannot
// be made.
HBFile* MakeTempFile(std::unique_ptr<HBFile>& slot) {
    if (!slot) {
        auto file = std::make_unique<HBFile>();
        if (!file->CreateOpen(nullptr)) return nullptr;
        slot = std::move(file);
    }
    return slot.get();
}

}  // namespace

DBFileUser::DBFileUser(const Locale& locale) : DBFileUser(locale, nullptr, nullptr) {}

DBFileUser::DBFileUser(const Locale& locale, DBSession* session, DBFile* file)
    : mLocale(locale), mSession(session), mFile(file), mCatalogs(std::make_unique<DBLockableCatalogList>()) {}

DBFileUser::~DBFileUser() {
    // The proxies go first: their sets and caches work on the catalogs and files below.
    // The session's table manager forgets them, also the mappings of other files'
    // occurrences to them, while no notice pass runs.
    std::vector<DBTableProxy*> proxies;
    {
        MutexHolder hold(mProxyMutex);
        proxies.swap(mProxies);
    }
    DBTableMgr* tableMgr = mSession ? &mSession->GetTableMgr() : nullptr;
    if (tableMgr) tableMgr->GetSemaphore().P();
    for (DBTableProxy* proxy : proxies) proxy->Shutdown();
    if (tableMgr) tableMgr->ClearProxies(*this, true);
    for (DBTableProxy* proxy : proxies) delete proxy;
    if (tableMgr) tableMgr->GetSemaphore().V();

    ClearAliasCache();
    // The catalogs go first: they leave the catalog list and may hold positions on the
    // files closed below.
    {
        std::map<std::basic_string<unsigned char>, RefCountedObjPtr<DBFieldCatalog>> fieldCatalogs;
        RefCountedObjPtr<DBTableAliasCatalog> occurrences;
        RefCountedObjPtr<DBTableCatalog> tables;
        RefCountedObjPtr<DBFileRefCatalog> references;
        {
            MutexHolder hold(mSchemaMutex);
            fieldCatalogs.swap(mFieldCatalogs);
            occurrences = mTableAliasCatalog;
            mTableAliasCatalog = nullptr;
            tables = mTableCatalog;
            mTableCatalog = nullptr;
            references = mFileRefCatalog;
            mFileRefCatalog = nullptr;
        }
    }
    MutexHolder hold(mTempFileMutex);
    for (auto* file : {mTempFile.get(), mHostCache.get()})
        if (file && file->IsOpen()) file->Close();
}

std::unique_ptr<StyleTranslator> DBFileUser::MakeFontTranslator(const DBFileUser&) const { return nullptr; }

bool DBFileUser::IsOpen() const {
    HBFile* storage = GetDatabaseStorage();
    if (!storage || !storage->IsOpen()) return false;
    return !mFile->IsHosted() || mFile->IsConnected();
}

bool DBFileUser::IsAvailable() const {
    return IsOpen() && (mFile->GetStatusFlags() & DBFile::kStatusUnavailable) == 0;
}

bool DBFileUser::HasRecordHoldingTransactions() const { return mSession && mSession->GetTransactionCount() != 0; }

RefCountedObjPtr<DBFieldCatalog> DBFileUser::GetFieldCatalog(const HBSerialKey<5>& table) const {
    HBSerialKey<5> base{std::in_place, 0};
    if (DBTableAlias::IsBaseTable(table)) {
        base = table;
    } else if (DBTableAlias::IsTableAlias(table)) {
        if (const DBTableAliasCatalog* occurrences = GetTableAliasCatalog()) base = occurrences->GetBaseTable(table);
    }
    if (!DBTableAlias::IsBaseTable(base)) return nullptr;
    const std::basic_string<unsigned char> id(base.Bytes(), base.Length() + 1u);
    {
        MutexHolder hold(mSchemaMutex);
        auto found = mFieldCatalogs.find(id);
        if (found != mFieldCatalogs.end()) return found->second;
    }
    // Whether the table exists: its proxy knows; without one, the file tells.
    if (const DBTableProxy* proxy = GetTableProxy(base)) {
        if (!DBTableAlias::IsBaseTable(proxy->GetTableKey())) return nullptr;
    } else if (!TableExists(base)) {
        return nullptr;
    }
    MutexHolder hold(mSchemaMutex);
    RefCountedObjPtr<DBFieldCatalog>& slot = mFieldCatalogs[id];
    if (!slot) slot = new DBFieldCatalog(*this, base, false);
    return slot;
}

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

DBTableProxy* DBFileUser::GetTableProxy(const HBSerialKey<5>& table) const {
    return mSession ? mSession->GetTableMgr().GetProxy(*this, table) : nullptr;
}

DBTableProxy* DBFileUser::CreateTableProxy(const HBSerialKey<5>& table) const {
    auto* proxy = new DBTableProxy(*this, table);
    if (!DBTableProxy::IsTempTableId(proxy->GetTableKey())) AddTableProxy(proxy);
    return proxy;
}

bool DBFileUser::TableExists(const HBSerialKey<5>& table) const {
    if (DBTableProxy::IsTempTableId(table)) return DBTempTableMgr::TableExists(*this, table);
    if (!DBTableAlias::IsBaseTable(table)) return false;
    HBFile* storage = GetDatabaseStorage();
    HBPosition root;
    if (!storage || !root.SetAnchorToRoot(storage)) return false;
    HBKey<HBAbstractKey::kMaxLength> member, fields;
    member.Concat(KTableCatalog, KItems, table);
    fields.Concat(table, KCatalog);
    const bool exists = root.Get(member) != HBPosition::kNoEntry || root.Get(fields) != HBPosition::kNoEntry;
    root.Disassociate();
    return exists;
}

void DBFileUser::AddTableProxy(DBTableProxy* proxy) const {
    MutexHolder hold(mProxyMutex);
    if (std::find(mProxies.begin(), mProxies.end(), proxy) == mProxies.end()) mProxies.push_back(proxy);
}

DBFileRefCatalog* DBFileUser::GetFileRefCatalog() const {
    MutexHolder hold(mSchemaMutex);
    if (!mFileRefCatalog) mFileRefCatalog = new DBFileRefCatalog(*this);
    return mFileRefCatalog.Get();
}

DBForeignDataSource* DBFileUser::GetForeignDataSource(const HBSerialKey<5>&, bool) const { return nullptr; }

namespace {
std::basic_string<unsigned char> AliasId(const HBAbstractKey& reference) {
    return std::basic_string<unsigned char>(reference.Bytes(), reference.Length() + 1u);
}
}  // namespace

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
    auto [at, inserted] = mAliases.try_emplace(AliasId(reference), info);
    if (!inserted && replace) {
        replaced = at->second;
        at->second = info;
    }
}

void DBFileUser::DropAlias(const HBAbstractKey& reference, const HBAbstractKey* modCount) const {
    AliasInfo dropped;  // released after the mutex
    MutexHolder hold(mAliasMutex);
    auto found = mAliases.find(AliasId(reference));
    if (found == mAliases.end() || (modCount && found->second.mModCount != *modCount)) return;
    dropped = found->second;
    mAliases.erase(found);
}

std::vector<std::pair<HBKey<11>, HBKey<11>>> DBFileUser::GetAliasKeys() const {
    std::vector<std::pair<HBKey<11>, HBKey<11>>> keys;
    MutexHolder hold(mAliasMutex);
    for (const auto& [id, info] : mAliases) {
        HBKey<11> key{std::in_place, 0};
        if (id.size() > 11) continue;  // no reference key is this long
        key = id.data();
        keys.emplace_back(key, info.mModCount);
    }
    return keys;
}

void DBFileUser::ClearAliasCache() const {
    std::map<std::basic_string<unsigned char>, AliasInfo> dropped;  // released after the mutex
    MutexHolder hold(mAliasMutex);
    dropped.swap(mAliases);
}

HBFile* DBFileUser::GetDatabaseStorage() const { return mFile ? mFile->GetStorageFile() : nullptr; }

HBFile* DBFileUser::GetWorkingFile() const {
    if (!mFile) return nullptr;
    if (!mFile->IsHosted()) return mFile->GetStorageFile();
    MutexHolder hold(mTempFileMutex);
    return MakeTempFile(mHostCache);
}

HBFile* DBFileUser::GetTempFile() const {
    MutexHolder hold(mTempFileMutex);
    return MakeTempFile(mTempFile);
}

void DBFileUser::NotifyCatalogChange(const HBAbstractKey& key, bool) const {
    HBKey<HBAbstractKey::kMaxLength> memberKey;
    memberKey = KNull;
    mCatalogs->ClearCachedData(*this, key, memberKey);
}

DBError DBFileUser::Download(const HBAbstractKey& key, const HBAbstractKey& key2, HBPosition& target) const {
    if (!target.GetFilePtr()) return 100;
    HBFile* storage = GetDatabaseStorage();
    if (!storage) return 10;
    HBPosition source;
    if (!source.SetAnchorToRoot(storage)) return 10;
    std::unique_ptr<DBLock> lock;
    if (!mFile->IsHosted()) {
        // A local copy is taken under a download lock so that no commit lands half-way.
        DBError error = DBLockManager::Get().Lock(DBLockManager::kDownloadLock, *this, key, 0, nullptr, lock);
        if (error != 0) return error;
    }
    const bool copied = source.Get(key) != HBPosition::kNoEntry && target.CopyFrom(source, key, key2, 0, nullptr) != 0;
    if (lock) DBLockManager::Get().Unlock(*lock, 0);
    source.Disassociate();
    return copied ? 0 : 10;
}

}  // namespace Quarn
