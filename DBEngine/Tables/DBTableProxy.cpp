#include "DBEngine/Tables/DBTableProxy.h"

#include "DBEngine/ValueLists/DBRecordValueListIter.h"

#include <algorithm>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

using Path = HBKey<HBAbstractKey::kMaxLength>;

namespace {
// DBFileUser::Download's answer for a node the source does not have.
constexpr int kDownloadNodeMissing = 10;
}  // namespace

bool DBTableProxy::IsTempTableId(const HBAbstractKey& table) {
    if (!table.IsValidSerialKey()) return false;
    const uint64_t id = table.GetSerialKeyValue();
    return id >= kFirstTempTableId && id <= kLastTempTableId;
}

bool DBTableProxy::IsOccurrenceId(const HBAbstractKey& table) {
    if (!table.IsValidSerialKey()) return false;
    const uint64_t id = table.GetSerialKeyValue();
    return id >= kFirstOccurrenceId && id < kFirstTempTableId;
}

// ---- construction ----

DBTableProxy::DBTableProxy() : mStatus(DBError::kEmptyResult) {
    mLastVisitedRow = KUnknown;
    mCurrentVisitedRow = KUnknown;
}

DBTableProxy::DBTableProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table) : DBTableProxy() {
    mFileUser = &fileUser;
    mTableKey = table;
    if (IsOccurrenceId(table)) {
        if (const DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog())
            mTableKey = occurrences->GetBaseTable(table);
    }
    const bool temporary = IsTempTableId(mTableKey);
    if (IsReachable()) {
        // The count of processed change batches the last proxy of the table stored.
        HBPosition root;
        if (root.SetAnchorToRoot(fileUser.GetWorkingFile())) {
            Path path{std::in_place, 0};
            path.Concat(KTableCatalog, KItems, mTableKey, KDataModCount);
            unsigned char bytes[5];
            uint32_t size = 0;
            if (root.Get(path, bytes, size, sizeof bytes) == HBPosition::kValue && size == 4)
                mDataModCount = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
        }
        if (!temporary) {
            // A table whose records an external source keeps names that source's file
            // reference; the file user gives the source, or none while sources do not exist.
            if (DBTableAlias::IsBaseTable(mTableKey)) {
                if (DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog()) {
                    HBSerialKey<5> reference{std::in_place, 0}, base{std::in_place, 0};
                    if (DBTableAlias(*occurrences, mTableKey).GetDefinition(reference, base) &&
                        reference != KLocalToFile)
                        mForeignSource = fileUser.GetForeignDataSource(reference, true);
                }
            }
            DBSession* session = fileUser.GetSession();
            mNotifications = std::make_unique<DBRecordNotifications>(
                fileUser, mTableKey, session ? &session->GetTableMgr().GetPendingFlag() : nullptr);
        }
    }
}

DBTableProxy::~DBTableProxy() {
    // Index sets reach back into the proxy when they go: they go while it is whole.
    ClearIndexSets();
    if (!mFileUser) return;  // a scripted proxy
    Flush();
    const DBFile* file = mFileUser->GetDatabaseFile();
    HBFile* storage = mFileUser->GetDatabaseStorage();
    if (!IsTempTableId(mTableKey) && file && !file->IsHosted() && storage && IsReachable()) {
        storage->Flush();
        if (!file->IsReadOnly()) WriteDataModCount();
    }
    mNotifications.reset();
    mMasterList.reset();
    mGlobalRowPos.Disassociate();
}

void DBTableProxy::WriteDataModCount() const {
    HBPosition root, table;
    Path path{std::in_place, 0};
    path.Concat(KTableCatalog, KItems, mTableKey);
    if (!root.SetAnchorToRoot(mFileUser->GetDatabaseStorage()) || !table.GetAnchor(root, path)) return;
    const uint32_t count = mDataModCount.load();
    const unsigned char bytes[4] = {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
    table.Put(KDataModCount, bytes, 4);
}

bool DBTableProxy::IsReachable() const { return mFileUser && mFileUser->IsOpen(); }

bool DBTableProxy::TableInCatalog() const {
    return mFileUser && !(GetTableKey() == KUnknown) && mFileUser->TableExists(GetTableKey());
}

bool DBTableProxy::AnchorTempRoot(HBPosition& root) const {
    HBFile* temp = GetFileUser().GetTempFile();
    return temp && root.SetAnchorToRoot(temp);
}

bool DBTableProxy::IsHeld(const HBSerialKey<9>* rid) const {
    const DBSession* session = GetFileUser().GetSession();
    if (!session || session->GetTransactionCount() == 0) return false;
    Path path{std::in_place, 0};
    if (rid) path.Concat(GetTableKey(), KItems, *rid);
    else path.Concat(GetTableKey(), KItems);
    Path key{std::in_place, 0};
    DBTransaction::MakeAreaKey(GetFileUser(), path, key);
    return DBTransaction::IsHeld(*session, key);
}

int DBTableProxy::GetRowAccessLevel(int selector) const {
    const DBPrivilegesRef privileges = GetFileUser().GetPrivileges();
    if (GetFileUser().HasGlobalAccess() || !privileges) return 1;
    return privileges->GetRowAccessLevel(GetTableKey(), selector);
}

// ---- lazily made members ----

DBFieldCatalog* DBTableProxy::GetFieldCatalog() const {
    if (!mFileUser || (!DBTableAlias::IsBaseTable(mTableKey) && !IsTempTableId(mTableKey))) return nullptr;
    MutexHolder hold(mMutex);
    if (!mFieldCatalog) mFieldCatalog = new DBFieldCatalog(*mFileUser, mTableKey, mForeignSource != nullptr);
    return mFieldCatalog.Get();
}

DBFieldCatalog* DBTableProxy::PeekFieldCatalog() const {
    MutexHolder hold(mMutex);
    return mFieldCatalog.Get();
}

void DBTableProxy::LoadMasterList() const {
    if (mMasterListLoaded.load()) return;
    // A source's first connect resets the proxies of its tables, this one too: it comes
    // before the mutex, and the load below finds the source connected (or failed, told
    // once). A dead source never connects.
    DBForeignDataSource* source = nullptr;
    {
        MutexHolder hold(mMutex);
        source = mForeignSource;
    }
    if (source && source->GetType() != DBForeignDataSource::kDeadSource) (void)source->Connect();
    MutexHolder hold(mMutex);
    if (mMasterList) return;
    if (!mFileUser || mTableKey == KUnknown) {
        mMasterList = std::make_unique<DBRidList>(true);
        mStatus = DBError::kTableMissing;
        mMasterListLoaded = true;
        return;
    }
    Path path{std::in_place, 0};
    path.Concat(mTableKey, KMasterList);
    HBPosition root;
    const bool rooted = AnchorTempRoot(root);
    if (rooted && IsReachable() && !IsTempTableId(mTableKey) && !mForeignSource && TableInCatalog()) {
        // The table's own list is copied in first; a failed copy leaves what the
        // temporary file holds. A hosted table whose list never arrived is not shown as an
        // empty table: the failure becomes its status (a list the host lacks, 10, only
        // once the host is gone).
        const bool cached = root.Get(path) != HBPosition::kNoEntry;
        const DBError error = mFileUser->Download(path, path, root);
        const DBFile* file = mFileUser->GetDatabaseFile();
        if (error != 0 && !cached && file && file->IsHosted()) {
            if (error != kDownloadNodeMissing) mStatus = error;
            else if (!IsReachable()) mStatus = DBError::kFileMissing;
        }
    }
    mMasterList = rooted ? std::make_unique<DBRidList>(root, path, true) : std::make_unique<DBRidList>(true);
    if (mForeignSource) mStatus = mForeignSource->LoadMasterList(mTableKey, *mMasterList);
    mMasterListLoaded = true;
}

const DBAbstractRidList* DBTableProxy::GetMasterRecList() const {
    LoadMasterList();
    return mMasterList.get();
}

long long DBTableProxy::GetRowCount() const {
    const DBAbstractRidList* list = GetMasterRecList();
    return list ? list->GetCount() : 0;
}

DBError DBTableProxy::GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const {
    {
        MutexHolder hold(mMutex);
        set = mMasterSet;
    }
    if (set) return 0;
    if (!mFileUser) return kUnavailable;
    // Made outside the mutex: the new set registers with this proxy's set list.
    DBRecordSetPtr made;
    if (DBError error = made.Reset(*mFileUser, mTableKey, *this); error != 0) return error;
    if (!made) return kUnavailable;
    RefCountedObjPtr<DBRowSet> spare;  // a set another thread made first goes after the mutex
    {
        MutexHolder hold(mMutex);
        if (mMasterSet) spare = made;
        else mMasterSet = made;
        set = mMasterSet;
    }
    return 0;
}

void DBTableProxy::DropMasterSet() const {
    RefCountedObjPtr<DBRowSet> dropped;  // released outside the mutex: its set leaves the list
    MutexHolder hold(mMutex);
    dropped = mMasterSet;
    mMasterSet = nullptr;
}

RefCountedObjPtr<DBAccess> DBTableProxy::GetTableAccess() const {
    const DBFileUser& fileUser = GetFileUser();
    // Full access is the same for every table, unless the thread answers for a guest.
    if (fileUser.HasGlobalAccess() && !fileUser.IsUserSpoofed()) return fileUser.GetFullAccess();
    // A thread acting for a guest answers with that guest's levels, kept for no other call:
    // the cached levels are the file user's own.
    if (fileUser.HasGlobalAccess() || fileUser.IsUserSpoofed())
        return RefCountedObjPtr<DBAccess>(new DBAccess(fileUser, GetTableKey()));
    // Kept while the set it was read of stays in force.
    const uint32_t generation = fileUser.GetAccessGeneration();
    RefCountedObjPtr<DBAccess> released;  // let go outside the mutex
    MutexHolder hold(mMutex);
    if (mCachedAccess && mCachedAccessGeneration != generation) {
        released = mCachedAccess;
        mCachedAccess = nullptr;
    }
    if (!mCachedAccess) {
        mCachedAccess = new DBAccess(fileUser, GetTableKey());
        mCachedAccessGeneration = generation;
    }
    return mCachedAccess;
}

DBError DBTableProxy::GetStatus() const {
    if (!mFileUser) return GetTableKey() == KUnknown ? DBError::kTableMissing : 0;
    DBForeignDataSource* source = nullptr;
    {
        MutexHolder hold(mMutex);
        if (mStatus != DBError::kEmptyResult) return mStatus;
        if (!mForeignSource) {
            if (mTableKey == KUnknown) mStatus = IsReachable() ? DBError::kTableMissing : DBError::kFileMissing;
            else mStatus = 0;
            return mStatus;
        }
        source = mForeignSource;
    }
    // Connecting synchronises the source's tables, which resets their proxies (this one
    // too): the mutex is not held meanwhile.
    DBError status = source->Connect();
    if (status == 0) status = source->LookupTable(mTableKey);
    MutexHolder hold(mMutex);
    mStatus = status;
    return mStatus;
}

DBForeignDataSource* DBTableProxy::GetForeignDataSource() const { return mForeignSource; }

bool DBTableProxy::IsReadOnly() const {
    const DBFile* file = GetFileUser().GetDatabaseFile();
    if (file && !file->IsReadOnly()) return false;
    return GetForeignDataSource() == nullptr;
}

// ---- sets ----

void DBTableProxy::AddRowSet(DBRowSet* set) const { mRowSets.push_back(set); }

void DBTableProxy::RemoveRowSet(DBRowSet* set) const {
    for (size_t i = mRowSets.size(); i-- > 0;) {
        if (mRowSets[i] != set) continue;
        mRowSets[i] = mRowSets.back();
        mRowSets.pop_back();
        return;
    }
}

DBRowSet* DBTableProxy::FindRowSet(const DBFileUser& fileUser, const HBAbstractKey& setKey) const {
    for (DBRowSet* set : mRowSets)
        if (set->GetFileUser() == &fileUser && set->GetSetKey() == setKey) return set;
    return nullptr;
}

void DBTableProxy::AddIndexSet(DBIndexSet* set) const {
    if (!set) return;
    const DBFile* file = GetFileUser().GetDatabaseFile();
    if (file && file->IsHosted()) return;
    MutexHolder hold(mRowSetLock);
    mIndexSets.emplace_back(set);
}

void DBTableProxy::ClearIndexSets() const {
    std::vector<RefCountedObjPtr<DBIndexSet>> released;  // let go after the lock
    MutexHolder hold(mRowSetLock);
    released.swap(mIndexSets);
}

void DBTableProxy::Flush() const {
    ClearIndexSets();
    DropMasterSet();
}

// ---- walks over the sets ----
// A set may leave the list while it is told (its last reference going): the walks step by
// index and check the bounds at each step.

DBError DBTableProxy::ExtendRecordSets(const HBSerialKey<9>& rid, const DBRowSet* skip) const {
    if (!mMasterListLoaded.load()) return 0;
    MutexHolder hold(mRowSetLock);
    mMasterList->Add(rid);
    const DBRow row(rid, 0);
    for (size_t i = 0; i < mRowSets.size(); ++i)
        if (mRowSets[i] != skip) mRowSets[i]->IncludeRow(row);
    return 0;
}

void DBTableProxy::ExtendRecordSets(const DBRidList& rids, DBRidListIter& iter, const DBRowSet* skip) const {
    if (!mMasterListLoaded.load()) return;
    MutexHolder hold(mRowSetLock);
    mMasterList->OrRids(rids);
    for (size_t i = 0; i < mRowSets.size(); ++i)
        if (mRowSets[i] != skip) mRowSets[i]->IncludeRows(rids, iter);
}

DBError DBTableProxy::PruneRecordSets(const HBSerialKey<9>& rid) const {
    MutexHolder hold(mRowSetLock);
    const DBRow row(rid, 0);
    for (size_t i = 0; i < mRowSets.size(); ++i) mRowSets[i]->PruneRow(row);
    if (mMasterListLoaded.load()) {
        if (rid == KAll) mMasterList->Clear();
        else mMasterList->Remove(rid);
    }
    return 0;
}

DBError DBTableProxy::PruneRecordSets(const DBAbstractRidList& rids) const {
    const DBRidList* list = dynamic_cast<const DBRidList*>(&rids);
    if (!list) {
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        while (rids.NextAfter(rid, rid)) PruneRecordSets(rid);
        return 0;
    }
    LoadMasterList();
    MutexHolder hold(mRowSetLock);
    mMasterList->PruneRids(*list);
    for (size_t i = 0; i < mRowSets.size(); ++i) mRowSets[i]->PruneRows(*list);
    return 0;
}

void DBTableProxy::FlushSummaries(const HBSerialKey<9>* rid, const HBSerialKey<5>* field) const {
    MutexHolder hold(mRowSetLock);
    for (size_t i = 0; i < mRowSets.size(); ++i) mRowSets[i]->FlushSummary(rid, field);
}

void DBTableProxy::FlushSummaries(const DBRidList& rids, DBRidListIter& iter) const {
    MutexHolder hold(mRowSetLock);
    for (size_t i = 0; i < mRowSets.size(); ++i) mRowSets[i]->FlushSummaries(rids, iter);
}

void DBTableProxy::FlushSummaries(const HBAbstractKey& field, const HBSerialKey<9>* rid) const {
    HBSerialKey<5> summary{std::in_place, 0};
    const bool named = field.IsValidSerialKey() && field.Length() <= summary.kMaxLength;
    if (named) summary = field;
    FlushSummaries(rid, named ? &summary : nullptr);
}

void DBTableProxy::FlushRecordSetsToDisk() const {
    MutexHolder hold(mRowSetLock);
    for (size_t i = 0; i < mRowSets.size(); ++i) mRowSets[i]->FlushToDisk();
}

void DBTableProxy::ForEachCursorDo(void (DBCursor::*action)() const) const {
    MutexHolder hold(mRowSetLock);
    for (size_t i = 0; i < mRowSets.size(); ++i)
        mRowSets[i]->ForEachCursorDo([action](DBCursor& cursor) { (cursor.*action)(); });
}

void DBTableProxy::FlushAllCursors() const { ForEachCursorDo(&DBCursor::Flush); }

void DBTableProxy::ClearCachedAccess() const {
    RefCountedObjPtr<DBAccess> released;
    {
        MutexHolder hold(mMutex);
        released = mCachedAccess;
        mCachedAccess = nullptr;
    }
    ForEachCursorDo(&DBCursor::ClearCachedAccess);
}

void DBTableProxy::ResetRowSets() const {
    MutexHolder hold(mRowSetLock);
    for (size_t i = 0; i < mRowSets.size();) {
        DBRowSet* set = mRowSets[i];
        const DBFileUser* owner = set->GetFileUser();
        DBTableProxy* now = owner ? owner->GetTableProxy(set->GetTableKey()) : nullptr;
        if (!now || now == this) {
            ++i;
            continue;
        }
        set->ResetTableProxy(*now);
        // The set may have left this list itself; the rest shift down either way.
        if (i < mRowSets.size() && mRowSets[i] == set) mRowSets.erase(mRowSets.begin() + std::ptrdiff_t(i));
    }
}

void DBTableProxy::RebuildRelatedSets(const HBAbstractKey& key) const {
    MutexHolder hold(mRowSetLock);
    for (size_t i = mRowSets.size(); i-- > 0;) {
        if (i >= mRowSets.size()) {
            i = mRowSets.size();
            continue;
        }
        DBRowSet* set = mRowSets[i];
        DBRelatedSet* related = set->AsRelatedSet();
        if (!related || set->GetRefCount() <= 0 || set->GetPosition().IsValid(false) ||
            !set->GetSetKey().Contains(key))
            continue;
        {
            DBRelatedSetPtr hold(related);
            related->Rebuild();
        }
        // The rebuild may have moved sets in the list: go on before the set's place now.
        auto at = std::find(mRowSets.begin(), mRowSets.end(), set);
        if (at != mRowSets.end()) i = size_t(at - mRowSets.begin());
    }
}

// ---- changes and visited records ----

void DBTableProxy::MarkForeignListsDirty() const {
    // Before the overridable hook, so that no file user can skip it.
    if (GetForeignDataSource()) DBRecordValueListIter::MarkForeignListsDirty(&GetFileUser(), GetTableKey());
}

void DBTableProxy::NotifyDataChange(int kind, const HBSerialKey<9>* rid, const DBFieldSpec* spec) const {
    const unsigned long change = static_cast<unsigned>(kind);
    MarkForeignListsDirty();
    GetFileUser().OnDataChange(change, *this, rid, spec);
}

void DBTableProxy::NotifyDataChange(unsigned long kind, const DBRidList& rids, DBRidListIter& iter,
                                    const DBFieldSpec* spec) const {
    MarkForeignListsDirty();
    GetFileUser().OnDataChange(kind, *this, rids, iter, spec);
}

bool DBTableProxy::SetNextVisitedRow(const HBSerialKey<9>& rid, HBSerialKey<9>& previous) const {
    MutexHolder hold(mMutex);
    if (rid != mCurrentVisitedRow) {
        mLastVisitedRow = mCurrentVisitedRow;
        if (!(rid == KUnknown) && !(rid == KEnd)) mCurrentVisitedRow = rid;
    }
    previous = mLastVisitedRow;
    return !(mLastVisitedRow == KUnknown) && !(mLastVisitedRow == KEnd);
}

HBSerialKey<9> DBTableProxy::GetLastVisitedRow() const {
    MutexHolder hold(mMutex);
    return mLastVisitedRow;
}

HBSerialKey<9> DBTableProxy::GetCurrentVisitedRow() const {
    MutexHolder hold(mMutex);
    return mCurrentVisitedRow;
}

// ---- references ----

void DBTableProxy::TableReferenceList::Add(const HBSerialKey<5>& occurrence, const void* owner, unsigned long value) {
    WriteGuard hold(*this);
    for (const Entry& entry : mEntries)
        if (entry.mOwner == owner && entry.mOccurrence == occurrence) return;
    Entry entry;
    entry.mOccurrence = occurrence;
    entry.mOwner = owner;
    entry.mValue = uint32_t(value);
    mEntries.push_back(entry);
    Changed();
}

void DBTableProxy::TableReferenceList::RemoveAll(const void* owner) {
    WriteGuard hold(*this);
    if (std::erase_if(mEntries, [owner](const Entry& entry) { return entry.mOwner == owner; }) != 0) Changed();
}

std::vector<DBTableProxy::TableReferenceList::Entry> DBTableProxy::TableReferenceList::Copy() const {
    ReadGuard hold(*this);
    return hold.Entries();
}

DBTableProxy::TableReferenceList::Shared DBTableProxy::TableReferenceList::Share() const {
    static const std::shared_ptr<const std::vector<Entry>> kNone = std::make_shared<const std::vector<Entry>>();
    ReadGuard hold(*this);
    return {mShared ? mShared : kNone, mChanges.load(std::memory_order_relaxed)};
}

void DBTableProxy::TableReferenceList::Changed() {
    mShared = mEntries.empty() ? nullptr : std::make_shared<const std::vector<Entry>>(mEntries);
    mChanges.fetch_add(1, std::memory_order_release);
}

}  // namespace Quarn
