/*
 * Keeps a field index usable as a record set: it finds or makes the set, feeds record changes to
 * its tree, builds its kinds and reads entries back. DBIndexSetPtr::Reset is the way in; it takes
 * a set from the table proxy or constructs one, which anchors a local file's index or downloads a
 * hosted one. The set then owns a DBIndexTree as its order, and maintenance, queries and
 * DBIndexCursor all go through that tree and cope with its absence. Changes are written directly,
 * or gathered first and written by ApplyChanges, under a DBIndexLock on the index node key where
 * one is needed.
 */
#include "DBEngine/Sets/DBIndexSet.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

namespace {

constexpr int kKinds = DBIndexTree::kKinds;

// The kinds the options' index bits ask for.
void KindsOf(unsigned long options, bool (&kinds)[kKinds]) {
    for (int k = 0; k < kKinds; ++k) kinds[k] = (options & DBIndexTree::KindOption(k)) != 0;
}

// The path of an index node: table key, KIndex, field key. When the parts cannot be joined in the
// key, it becomes KNull instead of a partial path.
HBKey<31> IndexKey(const HBAbstractKey& table, const HBAbstractKey& field) {
    HBKey<31> key{std::in_place, 0};
    if (!key.Concat(table, KIndex, field)) key = KNull;
    return key;
}

// True only for a value of exactly four bytes, read big-endian: 00 00 01 02 gives 258. The buffer
// has a fifth byte so that a longer value is not mistaken for a stamp.
bool ReadStamp(HBPosition& node, uint32_t& stamp) {
    unsigned char bytes[5];
    uint32_t size = 0;
    if (node.Get(KModified, bytes, size, sizeof bytes) != HBPosition::kValue || size != 4) return false;
    stamp = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return true;
}

}  // namespace

// ---- the set ----

DBIndexSet::DBIndexSet(const DBFileUser& fileUser, const DBTableProxy& proxy, const HBAbstractKey& indexKey,
                       const HBSerialKey<5>& field)
    : DBRecordSet(fileUser, proxy.GetTableKey(), proxy, indexKey, false, false) {
    // Set ahead of the error check and of the branches below, since SetupIndexTree hands it to the
    // tree.
    mFieldKey = field;
    if (mError != 0) return;
    // The record set anchored its storage in the temporary file; a local index lives in
    // the database file instead, and a hosted one in the temporary file at the same key.
    HBPosition temp(mPosition);
    if (IsLocal()) {
        // The node left in the temporary file goes only when nothing lies below it. The copied
        // position moves up to the parent first, because the node is deleted from there by its
        // last sub-key, the field.
        if (temp.IsValid() && temp.HoistAnchor()) {
            HBPosition walk(mPosition);
            walk.GetBegin();
            HBKey<255> key{std::in_place, 0};
            unsigned char unused[1];
            uint32_t size = 0;
            if (walk.GetNext(key, unused, size, 1) == HBPosition::kNoEntry) temp.Delete(field);
        }
        // GetAnchor only looks for the node here, so a field without an index ends in kNoIndex.
        // SetupIndexTree is what makes a missing node, once a build asks for it.
        HBPosition root;
        HBFile* storage = fileUser.GetDatabaseStorage();
        mPosition.Invalidate();
        if (storage && root.SetAnchorToRoot(storage) && mPosition.GetAnchor(root, mSetKey)) {
            SetupIndexTree();
        } else {
            mPosition.Invalidate();
            mError = kNoIndex;
        }
        return;
    }
    // Hosted: the cached copy while its stamp is the table's data modification count.
    const uint32_t modCount = proxy.GetDataModCount();
    uint32_t stamp = 0;
    if (mPosition.IsValid() && ReadStamp(mPosition, stamp) && stamp == modCount) {
        SetupIndexTree();
        return;
    }
    HBPosition cacheRoot;
    HBFile* cache = fileUser.GetTempFile();
    if (!cache || !cacheRoot.SetAnchorToRoot(cache)) {
        mError = kNoIndex;
        return;
    }
    // The outdated copy goes before the download, so none of its entries can remain among the new
    // ones. Whether the node exists afterwards decides between a tree and kNoIndex.
    mPosition.Invalidate();
    cacheRoot.Delete(mSetKey);
    (void)fileUser.Download(mSetKey, mSetKey, cacheRoot);
    if (mPosition.GetAnchor(cacheRoot, mSetKey)) {
        // The count was read before the download began. If the table changes meanwhile, the stamp
        // is already behind the new count, and the next set made downloads again.
        const unsigned char bytes[4] = {static_cast<unsigned char>(modCount >> 24),
                                        static_cast<unsigned char>(modCount >> 16),
                                        static_cast<unsigned char>(modCount >> 8), static_cast<unsigned char>(modCount)};
        mPosition.Put(KModified, bytes, 4);
        SetupIndexTree();
    } else {
        mPosition.Invalidate();
        mError = kNoIndex;
    }
}

// The tree refers to this set and was made from its field key, so it must go while both are still
// whole, not later in the base class's destructor.
DBIndexSet::~DBIndexSet() { mOrder.reset(); }

// False also without a file user or an open storage, so the operations that need a local file
// refuse in those cases too.
bool DBIndexSet::IsLocal() const {
    const DBFile* file = mFileUser ? mFileUser->GetDatabaseFile() : nullptr;
    const HBFile* storage = mFileUser ? mFileUser->GetDatabaseStorage() : nullptr;
    return file && storage && !file->IsHosted();
}

// The unchecked cast relies on an index set's order being the DBIndexTree that SetupIndexTree
// makes; no other kind of order may be put there.
DBIndexTree* DBIndexSet::GetIndexTree() const { return static_cast<DBIndexTree*>(mOrder.get()); }

// Does nothing when there is a tree, so callers may call it freely. It can also end without a
// tree, as for a hosted set with no position, so they must test GetIndexTree afterwards.
void DBIndexSet::SetupIndexTree() {
    if (mOrder) return;
    if (!mPosition.IsValid()) {
        if (!IsLocal()) return;
        HBPosition root;
        HBFile* storage = mFileUser ? mFileUser->GetDatabaseStorage() : nullptr;
        if (!storage || !root.SetAnchorToRoot(storage)) return;
        mPosition.SetAnchor(root, mSetKey);
        if (!mPosition.IsValid()) return;
    }
    mOrder = std::make_unique<DBIndexTree>(mPosition, *this, mFieldKey);
}

// Only the stamp is deleted; the copied entries stay, and a set that already has its tree goes on
// using it. The next set constructed fails in ReadStamp and downloads the index.
void DBIndexSet::Invalidate(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field) {
    HBFile* temp = fileUser.GetTempFile();
    HBPosition root;
    HBKey<31> stamp{std::in_place, 0};
    if (temp && root.SetAnchorToRoot(temp) && stamp.Concat(table, KIndex, field, KModified)) root.Delete(stamp);
}

void DBIndexSet::ResetTableProxy(DBTableProxy&) {
    const DBFileUser* user = mFileUser;
    HBSerialKey<5> unknown{std::in_place, 0};
    unknown = KUnknown;
    DBTableProxy* proxy = user ? user->GetTableProxy(unknown) : nullptr;
    if (!proxy) return;
    // Re-bound as any row set is, but the order stays: it is the index itself, and the
    // row set's own keys (its order state, default record) would land on the index's
    // kind sub-trees, whose keys they share.
    mTableProxy = proxy;
    HoldProxyFileUser(*proxy);
    // An error the set already has, such as kNoIndex, is not replaced by the proxy's status.
    if (mError == 0) mError = proxy->GetStatus();
    {
        MutexHolder hold(proxy->GetRowSetLock());
        proxy->AddRowSet(this);
    }
    ForEachCursorDo([](DBCursor& cursor) { cursor.Reset(); });
}

// The cursor holds a counted pointer to a non-const set, hence the cast.
std::unique_ptr<DBCursor> DBIndexSet::MakeCursor() const {
    return std::make_unique<DBIndexCursor>(DBIndexSetPtr(const_cast<DBIndexSet*>(this)));
}

// ---- maintenance ----

void DBIndexSet::IndexUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBSerialKey<9>& rid,
                             const DBLockUser* holder) {
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return;
    // The tree's methods take a lock object in any case; this one, made without holder or path, is
    // passed when no index lock is wanted.
    DBIndexLock none;
    std::unique_ptr<DBIndexLock> held;
    if (holder) held = std::make_unique<DBIndexLock>(*holder, IndexPath());
    DBIndexLock& lock = held ? *held : none;
    // StartRebuildIndex emptied the tree, so the old record has no entries to take out.
    if (mRebuilding)
        tree->IndexAddOrRemove(newRecord, rid, lock, true);
    else
        tree->IndexUpdate(oldRecord, newRecord, rid, lock);
}

void DBIndexSet::IndexAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, const DBLockUser& holder, bool add) {
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return;
    // The index lock is left out only when an engine exists and says that it is not
    // multi-threaded; without an engine, concurrency is assumed.
    const bool concurrent = HBEngine::sEngine == nullptr || HBEngine::sEngine->mMultiThreaded.load();
    DBIndexLock none;
    std::unique_ptr<DBIndexLock> held;
    if (concurrent) held = std::make_unique<DBIndexLock>(holder, IndexPath());
    tree->IndexAddOrRemove(record, rid, held ? *held : none, add);
}

// Writes nothing to the tree: the changes collect in the caller's object until ApplyChanges.
void DBIndexSet::GatherUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBSerialKey<9>& rid,
                              DBIndexChanges& changes, const DBRecordEntries* oldEntries,
                              const DBRecordEntries* newEntries, const DBStoredFormPair* forms) {
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return;
    if (mRebuilding)
        tree->GatherAddOrRemove(newRecord, rid, true, changes);
    else
        tree->GatherUpdate(oldRecord, newRecord, rid, changes, oldEntries, newEntries, forms);
}

void DBIndexSet::GatherAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, bool add,
                                   DBIndexChanges& changes, const DBRecordEntries* entries,
                                   const std::string* const* form) {
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return;
    // Makes NeedsLock true for the whole batch, so ApplyChanges takes the index lock if the engine
    // may be concurrent.
    changes.RequireLock();
    tree->GatherAddOrRemove(record, rid, add, changes, entries, form);
}

// Without a tree nothing is known about the entries, so the answer is that the record is needed.
bool DBIndexSet::NeedsRecord(const DBRecordEntries* entries) {
    const DBIndexTree* tree = GetIndexTree();
    return !tree || tree->NeedsRecord(entries);
}

void DBIndexSet::ApplyChanges(DBIndexChanges& changes, const DBLockUser& holder) {
    DBIndexTree* tree = GetIndexTree();
    if (!tree) {
        // With no index to write to, the gathered changes are dropped, so they are not left for a
        // later call.
        changes.Clear();
        return;
    }
    const bool concurrent = HBEngine::sEngine == nullptr || HBEngine::sEngine->mMultiThreaded.load();
    DBIndexLock none;
    std::unique_ptr<DBIndexLock> held;
    if (concurrent && changes.NeedsLock()) held = std::make_unique<DBIndexLock>(holder, IndexPath());
    tree->ApplyChanges(changes, held ? *held : none);
}

// ---- the whole index ----

void DBIndexSet::DeleteIndex() {
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return;
    tree->Clear();
    ResetCursorOffsets(true);
    // The tree object stays, but this error makes HasIndex count no kinds until a successful build
    // or a rebuild resets it.
    mError = kNoIndex;
}

void DBIndexSet::StartRebuildIndex() {
    if (!IsLocal()) return;
    SetupIndexTree();
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return;
    tree->Clear();
    const unsigned long options = tree->GetField().GetOptions();
    for (int k = 0; k < kKinds; ++k)
        if (options & DBIndexTree::KindOption(k)) tree->SetIndexFlavor(k, true);
    ResetCursorOffsets(true);
    // From here to FinishRebuildIndex, IndexUpdate and GatherUpdate only add. The error is cleared
    // at once, so HasIndex reports the kinds while the index is still being filled.
    mRebuilding = true;
    mError = 0;
}

DBError DBIndexSet::FinishRebuildIndex() {
    if (!IsLocal()) return kNeedsLocalFile;
    mRebuilding = false;
    if (DBIndexTree* tree = GetIndexTree()) {
        // A rebuilt index stays, even one over no records.
        tree->KeepNode();
        tree->FlushCounts(false);
    }
    return 0;
}

// Replaces the whole index and takes no index lock itself. Unlike AddFlavor it has nothing to fall
// back on: the old entries are cleared first, and a failed build leaves its error on the set.
DBError DBIndexSet::IndexAll(unsigned long options) {
    if (!IsLocal()) return kNeedsLocalFile;
    SetupIndexTree();
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return kNoIndex;
    tree->Clear();
    bool kinds[kKinds];
    KindsOf(options, kinds);
    for (int k = 0; k < kKinds; ++k)
        if (kinds[k]) tree->SetIndexFlavor(k, true);
    const unistring name = tree->GetField().GetName();
    const DBError result = tree->AddAll(kBuildTaskId, &name);
    mError = result;
    ResetCursorOffsets(true);
    return result;
}

// Adds one kind beside the others. With kind 0 present and kind 1 wanted, only 1 is marked during
// the walk; success ends with both, failure with 0 alone and its saved counts.
DBError DBIndexSet::BuildKind(int kind) {
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return kNoIndex;
    // The flags and counts must be saved before the loop below changes the flags, since
    // RestoreKinds puts them back from here.
    bool before[kKinds];
    long long postings[kKinds], entries[kKinds];
    for (int k = 0; k < kKinds; ++k) {
        before[k] = tree->HasIndexFlavor(k);
        tree->GetCounts(static_cast<unsigned char>(k), postings[k], entries[k]);
    }
    // Only the kind being built is present while the records are walked, and a stop
    // clears only that kind.
    for (int k = 0; k < kKinds; ++k) tree->SetIndexFlavor(k, k == kind);
    tree->LimitClearToKind(kind);
    const unistring name = tree->GetField().GetName();
    const DBError result = tree->AddAll(kBuildTaskId, &name);
    // Clear has to run while the limit to this kind still holds; lifting the limit first would
    // delete the entries of the other kinds as well.
    if (result != 0) {
        // What was built of the kind goes; the kinds that were there stay, whole.
        tree->Clear();
        tree->LimitClearToKind(-1);
        tree->RestoreKinds(before, postings, entries);
    } else {
        tree->LimitClearToKind(-1);
        tree->RestoreKinds(before, postings, entries, kind);
    }
    // When a failed build leaves no kind at all, the node is not marked to be kept.
    bool any = false;
    for (int k = 0; k < kKinds; ++k) any = any || tree->HasIndexFlavor(k);
    if (any) tree->KeepNode();
    tree->FlushCounts(true);
    return result;
}

DBError DBIndexSet::AddFlavor(unsigned long options, const DBLockUser& holder) {
    // Taken before looking at the kinds and held through the builds. A second caller asking for
    // the same kind waits here and then finds it present.
    DBIndexLock lock(holder, IndexPath());
    if (const DBError error = lock.Take(); error != 0) return error;
    if (HasIndex(options)) return 0;
    if (!IsLocal()) return kNeedsLocalFile;
    SetupIndexTree();
    DBIndexTree* tree = GetIndexTree();
    if (!tree) return kNoIndex;
    bool wanted[kKinds];
    KindsOf(options, wanted);
    bool any = false;
    for (int k = 0; k < kKinds; ++k) any = any || wanted[k];
    // Options without index bits ask for the value kind.
    if (!any) wanted[DBIndexTree::kValueIndex] = true;
    // Stops at the first failure; kinds finished earlier in the loop remain.
    DBError result = 0;
    for (int k = 0; k < kKinds && result == 0; ++k)
        if (wanted[k] && !tree->HasIndexFlavor(k)) result = BuildKind(k);
    // A build that failed left the kinds that were there as they were, and with them the
    // set's standing: only a build that succeeded changes it.
    if (result == 0) mError = 0;
    ResetCursorOffsets(true);
    return result;
}

// ---- queries ----

bool DBIndexSet::HasIndex(unsigned long options) const {
    // A set in error counts as having no kinds, whatever its tree holds.
    unsigned long present = 0;
    if (const DBIndexTree* tree = GetIndexTree(); tree && mError == 0)
        for (int k = 0; k < kKinds; ++k)
            if (tree->HasIndexFlavor(k)) present |= DBIndexTree::KindOption(k);
    // The match is exact, not a subset: an index with two kinds does not match options that name
    // one of them.
    return present == (options & DBField::kIndexFlags);
}

DBError DBIndexSet::GetEntryKeyOffset(int kind, const HBAbstractKey& entry, long long& offset) const {
    offset = 0;
    const DBIndexTree* tree = GetIndexTree();
    if (!tree) return kNoIndex;
    return tree->GetEntryKeyOffset(kind, entry, offset);
}

// ---- the pointer ----

DBError DBIndexSetPtr::Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field) {
    // Cleared first, so each early return leaves the pointer null.
    Set(nullptr);
    if (!fileUser.IsOpen()) return 100;
    DBTableProxy* proxy = fileUser.GetTableProxy(table);
    if (!proxy) return DBError::kTableMissing;
    const HBKey<31> key = IndexKey(proxy->GetTableKey(), field);
    // Held from the search to the registration, so that two threads asking for the same field
    // cannot each make a set.
    MutexHolder hold(proxy->GetRowSetLock());
    DBRowSet* found = proxy->FindRowSet(fileUser, key);
    DBIndexSet* set = found ? found->AsIndexSet() : nullptr;
    if (!set) {
        set = new DBIndexSet(fileUser, *proxy, key, field);
        proxy->AddRowSet(set);
        proxy->AddIndexSet(set);
    }
    // A set in error is still registered and pointed at, so that a caller can build the missing
    // index through it.
    Set(set);
    return set->GetError();
}

// ---- the cursor ----

DBIndexCursor::DBIndexCursor(const DBIndexSetPtr& set) : DBRecordCursor(DBRecordSetPtr(set.Get()), DBRow::MakeKey(KBegin)) {}

DBIndexCursor::~DBIndexCursor() = default;

std::unique_ptr<DBCursor> DBIndexCursor::MakeCursor() const { return std::make_unique<DBIndexCursor>(*this); }

// Null when the row set is no index set or has no tree; the cursor's methods each turn that into
// their own answer.
DBIndexTree* DBIndexCursor::Tree() const {
    const DBIndexSet* set = dynamic_cast<const DBIndexSet*>(GetRowSet().Get());
    return set ? set->GetIndexTree() : nullptr;
}

DBError DBIndexCursor::GetByEntryKey(const HBAbstractKey& entry, bool forward) {
    const DBIndexTree* tree = Tree();
    if (!tree) return DBIndexSet::kNoIndex;
    // The row may have moved even when the entry was not found, so the cursor's state is reset for
    // either result.
    const DBError result = tree->GetRowKeyByEntryKey(entry, forward, mRow);
    ResetState();
    return result;
}

bool DBIndexCursor::HasEntry(const HBAbstractKey& entry, const HBPosition& excluded) const {
    const DBIndexTree* tree = Tree();
    return tree && tree->HasEntry(mRow.mFlavor, entry, excluded);
}

int DBIndexCursor::ReadEntryIds(const HBAbstractKey& entry, size_t most, std::vector<uint64_t>& ids,
                                DBEntryProbe* probe) const {
    ids.clear();
    const DBIndexTree* tree = Tree();
    return tree ? tree->ReadEntryIds(mRow.mFlavor, entry, most, ids, probe) : -1;
}

bool DBIndexCursor::FirstIdPastEntry(const HBAbstractKey& entry, bool forward,
                                     const std::function<bool(const HBAbstractKey&)>& wanted,
                                     const std::function<bool()>& keepGoing, uint64_t& first) const {
    const DBIndexTree* tree = Tree();
    return tree && tree->FirstIdPastEntry(mRow.mFlavor, entry, forward, wanted, keepGoing, first);
}

DBError DBIndexCursor::GetEntryAsKey(HBAbstractKey& key) const {
    // The row's path is looked up on first need and stays in the row, so further calls skip the
    // search.
    if (!mRow.mPath.HasPath()) {
        const DBIndexTree* tree = Tree();
        if (!tree) return DBIndexSet::kNoIndex;
        tree->FindRow(mRow);
        if (!mRow.mPath.HasPath()) return DBIndexSet::kNoEntry;
    }
    HBKey<255> path{std::in_place, 0};
    // The path at entry level has exactly two sub-keys, the last being the entry's key. Any other
    // count means that the row stands on no entry.
    GetBinPath(1, path);
    if (path.SubKeyCount() != 2) return DBIndexSet::kNoEntry;
    path.ExtractLast(key);
    return 0;
}

// Without a tree this gives the empty list and takes no mutex, and ReleaseEntryRidList does
// nothing. Both look the tree up anew, so the set must keep the same tree between the two calls.
const DBAbstractRidList& DBIndexCursor::GetEntryRidList() const {
    const DBIndexTree* tree = Tree();
    return tree ? tree->GetEntryRidList(mRow) : NoRidList();
}

void DBIndexCursor::ReleaseEntryRidList() const {
    if (const DBIndexTree* tree = Tree()) tree->ReleaseEntryRidList();
}

// ---- index changes announced by a host ----

void DBHandleIndexChange(const DBFileUser& fileUser, const HBAbstractKey& fieldPath) {
    // The path must hold at least a table and a field; they are taken as its first and last
    // sub-keys, as in table, KIndex, field.
    if (fieldPath.SubKeyCount() < 2) return;
    HBSerialKey<5> table{std::in_place, 0}, field{std::in_place, 0};
    HBKey<255> part{std::in_place, 0};
    fieldPath.Extract(part, 1);
    table = part;
    fieldPath.ExtractLast(part);
    field = part;
    // The proxy's sets go first: DBIndexSetPtr::Reset would otherwise find a registered set again
    // and return it without comparing stamps.
    if (DBTableProxy* proxy = fileUser.GetTableProxy(table)) proxy->ClearIndexSets();
    DBIndexSet::Invalidate(fileUser, table, field);
    // A copy of the field's node in the temporary file is fetched again from the host.
    HBPosition root;
    // Only a field node already copied is fetched again; one never copied is left alone. The
    // catalog notice comes last, after the copy has been renewed.
    HBFile* temp = fileUser.GetTempFile();
    if (temp && root.SetAnchorToRoot(temp) && root.Get(fieldPath) != HBPosition::kNoEntry)
        (void)fileUser.Download(fieldPath, fieldPath, root);
    fileUser.NotifyCatalogChange(fieldPath, false);
}

}  // namespace Quarn
