// The table proxy on the engine thread: the record changes collected for the table turned
// into changes of every set and into the file user's change hooks, and the cached record
// copies in the file user's temporary file purged, flushed and resynchronised with a host.
#include <algorithm>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

// The newest host version that cannot report modification counts.
constexpr uint32_t kLastHostWithoutModCounts = 14;

// The record ids below a node, in key order.
std::vector<HBSerialKey<9>> RecordIds(HBPosition& node) {
    std::vector<HBSerialKey<9>> ids;
    Path key{std::in_place, 0};
    NullBlobProxy nothing;
    node.GetBegin();
    while (node.GetNext(key, nothing) != HBPosition::kNoEntry) {
        if (!key.IsValidSerialKey() || key.Length() > HBSerialKey<9>::kMaxLength) continue;
        HBSerialKey<9> rid;
        rid = key;
        ids.push_back(rid);
    }
    return ids;
}

bool IsEmpty(const std::unique_ptr<DBRidList>& list) { return !list || list->IsClear(); }

}  // namespace

// ---- change notices ----

void DBTableProxy::ProcessNotifications() const {
    DBRidListIter iter(nullptr, true, true);
    DBSession* session = mFileUser ? mFileUser->GetSession() : nullptr;
    if (!session) {
        ProcessNotifications(iter);
        return;
    }
    Semaphore& pass = session->GetTableMgr().GetSemaphore();
    pass.P();
    ProcessNotifications(iter);
    pass.V();
}

void DBTableProxy::ProcessNotifications(DBRidListIter& iter) const {
    if (!mNotifications || !mNotifications->HasNotifications()) return;
    // The batch gathered so far; changes arriving from now on wait for the next pass.
    DBNotifyLists& batch = mNotifications->SwapLists();
    const bool allModified = batch.mAllModified;
    const bool allDeleted = batch.mAllDeleted;
    const HBSerialKey<5>& table = GetTableKey();

    // The cached copies go first, so that the hooks read the records again.
    HBPosition root;
    if (allDeleted) {
        FlushAllCursors();
        if (AnchorTempRoot(root)) {
            root.Delete(table);
            // The loaded master list had its node below the table's: it keeps a node of its
            // own, emptied by the pruning below.
            if (mMasterListLoaded.load()) {
                Path path{std::in_place, 0};
                path.Concat(table, KMasterList);
                mMasterList->Initialize(root, path, true);
            }
        }
    } else if (!IsEmpty(batch.mModified) || !IsEmpty(batch.mDeleted) || allModified) {
        HBPosition items;
        Path path{std::in_place, 0};
        path.Concat(table, KItems);
        if (allModified) {
            Task task(0, 0, 0, 0);
            task.Begin();
            FlushRecords(task, kAttnRecord | kAttnModify);
            task.End();
        }
        if (AnchorTempRoot(root) && items.GetAnchor(root, path)) {
            if (!allModified && !IsEmpty(batch.mModified)) {
                iter.Associate(batch.mModified.get(), true, true);
                PurgeRecords(items, iter);
            }
            if (!IsEmpty(batch.mDeleted)) {
                iter.Associate(batch.mDeleted.get(), true, true);
                PurgeRecords(items, iter);
            }
        }
    }
    ++mDataModCount;

    // Additions are told before deletions: a record added and deleted in one batch
    // enters the sets and leaves them again.
    if (!IsEmpty(batch.mAdded)) {
        iter.Associate(batch.mAdded.get(), true, true);
        ExtendRecordSets(*batch.mAdded, iter, nullptr);
        iter.Associate(batch.mAdded.get(), true, true);
        NotifyDataChange(kAttnRecord | kAttnAdd, *batch.mAdded, iter, nullptr);
    }
    if (allModified) {
        FlushSummaries(nullptr, nullptr);
        NotifyDataChange(int(kAttnRecord | kAttnAdd | kAttnModify | kAttnDelete), nullptr, nullptr);
    } else if (!IsEmpty(batch.mModified)) {
        iter.Associate(batch.mModified.get(), true, true);
        FlushSummaries(*batch.mModified, iter);
        iter.Associate(batch.mModified.get(), true, true);
        NotifyDataChange(kAttnRecord | kAttnModify, *batch.mModified, iter, nullptr);
    }
    if (allDeleted) {
        PruneRecordSets(DBRow::MakeKey(KAll));
        NotifyDataChange(int(kAttnRecord | kAttnDelete), nullptr, nullptr);
    } else if (!IsEmpty(batch.mDeleted)) {
        PruneRecordSets(static_cast<const DBAbstractRidList&>(*batch.mDeleted));
        iter.Associate(batch.mDeleted.get(), true, true);
        NotifyDataChange(kAttnRecord | kAttnDelete, *batch.mDeleted, iter, nullptr);
    }
    if (!IsEmpty(batch.mOther)) {
        iter.Associate(batch.mOther.get(), true, true);
        NotifyDataChange(kAttnRecord, *batch.mOther, iter, nullptr);
    }
    iter.Disassociate();
}

// ---- cached records ----

void DBTableProxy::PurgeRecords(HBPosition& items, DBRidListIter& iter) const {
    // The cached records and the listed ids are walked together: the iterator jumps to
    // each cached record, so that listed ids without a copy cost nothing. The copies go
    // after the walk, which deleting would disturb.
    std::vector<HBSerialKey<9>> doomed;
    HBSerialKey<9> rid;
    iter.GetBegin();
    bool listed = iter.NextRid(rid);
    for (const HBSerialKey<9>& cached : RecordIds(items)) {
        if (!listed) break;
        const uint64_t id = cached.GetSerialKeyValue();
        if (rid.GetSerialKeyValue() < id) {
            HBSerialKey<9> before;
            iter.GotoRid(cached);
            iter.PrevRid(before);
            listed = iter.NextRid(rid);
            if (!listed) break;
        }
        if (rid.GetSerialKeyValue() != id) continue;
        if (!IsHeld(&rid)) doomed.push_back(rid);
        listed = iter.NextRid(rid);
    }
    for (const HBSerialKey<9>& gone : doomed) items.Delete(gone);
}

void DBTableProxy::FlushRecords(Task& task, unsigned long kind) const {
    FlushAllCursors();
    HBPosition root, table, items;
    if (!AnchorTempRoot(root) || !table.GetAnchor(root, GetTableKey())) return;
    if (table.Get(KItems) == HBPosition::kNoEntry) return;
    if (!IsHeld(nullptr) && table.SafeDelete(KItems)) return;
    if (!items.GetAnchor(table, KItems)) return;
    for (const HBSerialKey<9>& rid : RecordIds(items)) {
        if (!task.Continue(task.mCurrent.load())) break;
        if (IsHeld(&rid)) continue;
        // A record a position rests in stays; a later pass deals with it.
        if (!items.SafeDelete(rid) && kind != 0 && mNotifications) mNotifications->AddNotification(rid, uint32_t(kind));
    }
}

void DBTableProxy::DeleteAllRows(bool notify) const {
    if (!IsTempTable()) return;
    FlushAllCursors();
    DropMasterSet();
    HBPosition root, table;
    if (AnchorTempRoot(root) && table.GetAnchor(root, GetTableKey())) {
        for (const HBAbstractKey* node : {static_cast<const HBAbstractKey*>(&KSerNum), static_cast<const HBAbstractKey*>(&KItems),
                                          static_cast<const HBAbstractKey*>(&KGlobal), static_cast<const HBAbstractKey*>(&KLibrary),
                                          static_cast<const HBAbstractKey*>(&KAccess), static_cast<const HBAbstractKey*>(&KIndex)})
            table.Delete(*node);
    }
    // The stored list is loaded so that it is emptied too: left alone it would bring the
    // deleted records back at its first use.
    LoadMasterList();
    PruneRecordSets(DBRow::MakeKey(KAll));
    if (notify) NotifyDataChange(int(kAttnResync | kAttnDelete), nullptr, nullptr);
}

DBError DBTableProxy::ResyncTempFile(HBPosition& counts) const {
    const HBSerialKey<5>& table = GetTableKey();
    if (table == KUnknown || !IsReachable() || IsTempTable() || GetForeignDataSource() || !TableInCatalog()) return 0;
    HBPosition root;
    if (!AnchorTempRoot(root)) return DBError::kFileMissing;
    const DBFile* file = GetFileUser().GetDatabaseFile();
    const bool oldHost = file && file->IsHosted() && file->GetRemoteHostVersion() <= kLastHostWithoutModCounts;
    Path listPath{std::in_place, 0}, itemsPath{std::in_place, 0};
    listPath.Concat(table, KMasterList);
    itemsPath.Concat(table, KItems);
    bool gather = false;

    if (root.Get(listPath) != HBPosition::kNoEntry) {
        // The sets are made first, so that the notices found here reach them.
        const DBAbstractRidList* master = GetMasterRecList();
        RefCountedObjPtr<DBRowSet> masterSet;
        GetMasterRecordSet(masterSet);
        // The host's list, read from a node of its own. Without it nothing can be told
        // apart: the table's resynchronisation ends with the error rather than taking every
        // record for deleted on the host.
        HBTempPosition scratch(GetFileUser().GetTempFile());
        if (const DBError error = GetFileUser().Download(listPath, KMasterList, scratch); error != 0) return error;
        DBRidList host(false);
        if (!host.Initialize(scratch, KMasterList, false)) return DBError::kFileMissing;

        auto stored = [&](const HBAbstractKey& kind, DBRidList& list) {
            Path path{std::in_place, 0};
            path.Concat(KState, table, kind);
            list.Initialize(root, path, false);
        };
        DBTempRidList changed(GetFileUser());
        DBRidList mine(false);
        stored(KnAdded, mine);
        changed.DiffRids(*master, host);
        changed.PruneRids(mine);
        if (!changed.IsClear() && mNotifications) mNotifications->AddNotification(changed, uint32_t(kAttnResync | kAttnDelete));
        DBRidList gone(false);
        stored(KnDeleted, gone);
        changed.DiffRids(host, *master);
        changed.PruneRids(gone);
        if (!changed.IsClear() && mNotifications) mNotifications->AddNotification(changed, uint32_t(kAttnResync | kAttnAdd));
        if (oldHost) {
            changed.AndRids(host, *master);
            if (!changed.IsClear() && mNotifications)
                mNotifications->AddNotification(changed, uint32_t(kAttnResync | kAttnModify));
        } else {
            gather = true;
        }
        mine.Disassociate();
        gone.Disassociate();
        host.Disassociate();
    } else if (root.Get(itemsPath) != HBPosition::kNoEntry) {
        if (oldHost) {
            HBPosition items;
            if (items.GetAnchor(root, itemsPath) && mNotifications)
                for (const HBSerialKey<9>& rid : RecordIds(items))
                    mNotifications->AddNotification(rid, uint32_t(kAttnResync | kAttnModify));
        } else {
            gather = true;
        }
    }
    if (!gather) return 0;

    // Each cached record's modification count, for the host to compare.
    HBPosition items;
    if (!items.GetAnchor(root, itemsPath)) return 0;
    for (const HBSerialKey<9>& rid : RecordIds(items)) {
        HBPosition record;
        HBKey<10> count{std::in_place, 0};
        if (!record.GetAnchor(items, rid) || record.Get(KModCount, count, 10) == HBPosition::kNoEntry || !count.IsValid())
            count = KNull;
        Path path{std::in_place, 0};
        path.Concat(table, KItems, rid);
        counts.Put(path, count);
    }
    return 0;
}

void DBTableProxy::ResetForeignDataSource(Task& task, DBForeignDataSource* source, bool reload) const {
    if (!source || !mForeignSource) return;
    const bool replaced = source != mForeignSource;
    if (replaced) {
        MutexHolder hold(mMutex);
        mForeignSource = source;
    }
    const HBSerialKey<5>& table = GetTableKey();
    DBRecordValueListIter::MarkForeignListsDirty(&GetFileUser(), table);
    source->EnableDataFetch(table, true);
    FlushRecords(task, kAttnRecord | kAttnModify);
    FlushSummaries(nullptr, nullptr);
    ClearCachedAccess();
    if (!reload || !mMasterListLoaded.load()) return;
    // What the record sets are told: the load's result, or 117 when the source is down.
    DBError setError = 0;
    if (source->IsConnected()) {
        const DBError loaded = source->LoadMasterList(table, *mMasterList);
        setError = loaded;
        MutexHolder hold(mMutex);
        mStatus = loaded;
    } else {
        setError = kSourceNotConnected;
        {
            MutexHolder hold(mMutex);
            mStatus = DBError::kEmptyResult;  // worked out again at the next GetStatus
        }
        mMasterList->Clear();
    }
    ++mDataModCount;
    {
        // Each record set takes the error and drops the records the source no longer has;
        // filtering may move the list, so the set's place is looked up again after it.
        MutexHolder hold(mRowSetLock);
        for (size_t i = 0; i < mRowSets.size();) {
            DBRowSet* set = mRowSets[i];
            if (dynamic_cast<DBRecordSet*>(set)) {
                set->SetError(setError);
                set->FilterRows();
                const auto at = std::find(mRowSets.begin(), mRowSets.end(), set);
                if (at == mRowSets.end()) continue;  // gone: another set now stands at i
                i = size_t(at - mRowSets.begin());
            }
            ++i;
        }
    }
    if ((replaced || !source->HandlesNotifications()) && mNotifications) {
        mNotifications->Clear();
        mNotifications->AddNotification(uint32_t(kAttnModify));
    }
}

// ---- global-fields record ----

DBError DBTableProxy::GetGlobalRowPos(HBPosition& position) const {
    if (!mFileUser) return kUnavailable;
    DBError error = 0;
    bool fresh = false;
    {
        MutexHolder hold(mMutex);
        if (!mGlobalRowPos.IsValid(true)) {
            HBPosition root;
            if (!IsReachable()) {
                error = DBError::kFileMissing;
            } else if (mTableKey == KUnknown) {
                error = DBError::kTableMissing;
            } else if (!AnchorTempRoot(root)) {
                error = DBError::kFileMissing;
            } else {
                Path path{std::in_place, 0};
                path.Concat(mTableKey, KGlobal);
                if (!mGlobalRowPos.GetAnchor(root, path)) {
                    fresh = mFileUser->Download(path, path, root) == 0;
                    mGlobalRowPos.SetAnchor(root, path);
                }
            }
        }
        if (error == 0) position = mGlobalRowPos;
    }
    if (fresh) {
        // The downloaded copy's container values hold library references of their own.
        const DBFieldCatalog* catalog = GetFieldCatalog();
        if (catalog && catalog->Test(DBFieldCatalog::kHasContainerList)) {
            DBLibrary library(*mFileUser, mTableKey);
            DBData buffer;
            (void)UpdateLibraryRefs(library, position, position, +1, buffer);
        }
    }
    return error;
}

DBError DBTableProxy::UploadGlobalRecord() const {
    const DBFile* file = mFileUser ? mFileUser->GetDatabaseFile() : nullptr;
    if (!file || file->IsReadOnly()) return 0;
    // Taken, not only read: a value written while the copy runs marks the record again. A
    // copy that fails marks it again too, so that the change goes with the next upload.
    if (!mGlobalChanged.exchange(false)) return 0;
    bool copied = false;
    const DBError error = CopyGlobalRecord(*file, copied);
    if (!copied) mGlobalChanged = true;
    return error;
}

DBError DBTableProxy::CopyGlobalRecord(const DBFile& file, bool& copied) const {
    copied = false;
    HBPosition root, cached;
    Path path{std::in_place, 0};
    path.Concat(mTableKey, KGlobal);
    if (!AnchorTempRoot(root) || !cached.GetAnchor(root, path)) {
        copied = true;  // nothing cached: nothing to send
        return 0;
    }
    HBPosition target;
    if (!target.SetAnchorToRoot(mFileUser->GetDatabaseStorage())) return DBError::kFileMissing;
    const DBFieldCatalog* catalog = GetFieldCatalog();
    const bool containers = catalog && catalog->Test(DBFieldCatalog::kHasContainerList);
    // The new values take their references before the old ones give theirs up; a copy
    // that fails gives both back, so that the counts stay those of the values stored.
    auto adjust = [&](int delta) {
        if (!containers) return;
        DBLibrary library(*mFileUser, mTableKey);
        DBData buffer;
        (void)UpdateLibraryRefs(library, cached, cached, delta, buffer);
        HBPosition current;
        if (current.GetAnchor(target, path)) (void)UpdateLibraryRefs(library, current, current, -delta, buffer);
    };
    adjust(+1);
    cached.Disassociate();  // nothing rests in the node while it is copied
    if (target.CopyFrom(root, path, path, 0, nullptr) == 0) {
        if (cached.GetAnchor(root, path)) adjust(-1);
        return DBError::kFileIOError;
    }
    // Stored, with the references counted: a stale value left below is reported, but the
    // record is not sent (and counted) again for it.
    copied = true;
    if (file.IsHosted()) return 0;
    // The copy merges into the stored record: the values the session cleared go now, once
    // the new ones are safely stored, never before.
    HBPosition stored;
    if (!cached.GetAnchor(root, path) || !stored.GetAnchor(target, path)) return DBError::kFileIOError;
    std::vector<HBKey<HBAbstractKey::kMaxLength>> stale;
    HBKey<HBAbstractKey::kMaxLength> key;
    NullBlobProxy none;
    stored.GetBegin();
    while (stored.GetNext(key, none) != HBPosition::kNoEntry)
        if (cached.Get(key) == HBPosition::kNoEntry) stale.push_back(key);
    for (const auto& gone : stale)
        if (stored.Get(gone) != HBPosition::kNoEntry && !stored.Delete(gone)) return DBError::kFileIOError;
    return 0;
}

void DBTableProxy::Shutdown() const {
    DBFieldCatalog* catalog = PeekFieldCatalog();
    if (!catalog) return;
    HBPosition root, global;
    Path path{std::in_place, 0};
    path.Concat(GetTableKey(), KGlobal);
    if (catalog->Test(DBFieldCatalog::kHasContainerList) && AnchorTempRoot(root) && global.GetAnchor(root, path)) {
        DBLibrary library(GetFileUser(), GetTableKey());
        DBData buffer;
        (void)UpdateLibraryRefs(library, global, global, -1, buffer);
    }
    RefCountedObjPtr<DBFieldCatalog> released;  // let go after the mutex
    MutexHolder hold(mMutex);
    released = mFieldCatalog;
    mFieldCatalog = nullptr;
}

}  // namespace Quarn
