#include "DBEngine/Locks/HostTableCommit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/NetGuestAccess.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBBulkWriter.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;
using EntryKey = HBKey<255>;

constexpr long kCommitTaskId = 141;
constexpr DBLockType kRecordLock = DBLockManager::kSharedEdit;
constexpr DBLockType kWriteLock = DBLockManager::kExclusiveEdit;
// Index changes gathered past this many bytes are applied before the commit goes on.
constexpr size_t kChangesLimit = size_t(8) << 20;
// Deleted records gathered before they go in one deletion.
constexpr size_t kDeleteBatch = 1024;

std::atomic<bool> sCopyInPlace{true};
std::atomic<bool> sMakeTogether{true};
std::atomic<bool> sOpenedInPlace{true};
std::atomic<bool> sSpentTogether{true};
std::atomic<bool> sMarksInOnePass{true};
std::atomic<bool> sCopyReadWhereStepped{true};
std::atomic<bool> sRepeatRemovals{true};
// New rows gathered before their records are made together.
constexpr size_t kNewBatch = 256;
// Opened rows gathered before their records are read and written together.
constexpr size_t kOpenBatch = 256;

bool IsNode(HBPosition& records, const HBSerialKey<9>& rid) {
    return records.IsValid() && records.Get(rid) == HBPosition::kNode;
}

// Anchors record at the record rid below records: a step from the record it stands on
// (rows come in key order, so the next one is mostly beside it) rather than a search from
// records' node. False when there is no such record.
bool StepToRecord(HBPosition& records, const HBSerialKey<9>& rid, HBPosition& record) {
    const int stepped = record.StepAnchor(rid);
    if (stepped >= 0) return stepped == 1;
    return records.IsValid() && record.GetAnchor(records, rid);
}

// Deletes the entries at count ids (ascending) below node with everything below them: in
// key order under one hold of the storage lock, those side by side in a page together, or
// one by one for a position of another kind. How many of the first went before one could
// not be deleted.
size_t DeleteInKeyOrder(HBPosition& node, const HBSerialKey<9>* rids, size_t count) {
    if (count == 0) return 0;
    HBAMSlot* slot =
        node.mHBType == kHBLocal && !node.mRemoteFile && node.IsValid() ? HBAM::SlotOf(node.mLocalId) : nullptr;
    if (!slot) {
        size_t deleted = 0;
        while (deleted < count && node.Delete(rids[deleted])) ++deleted;
        return deleted;
    }
    std::vector<const unsigned char*> keys(count);
    for (size_t i = 0; i < count; ++i) keys[i] = rids[i].Bytes();
    return slot->S_DeleteEach(keys.data(), count, false);
}

// Deletes the entries at the ids (ascending) below node, going on past one that cannot be
// deleted, and empties the list.
void DeleteEachOf(HBPosition& node, std::vector<HBSerialKey<9>>& rids) {
    for (size_t from = 0; from < rids.size();)
        from += DeleteInKeyOrder(node, rids.data() + from, rids.size() - from) + 1;
    rids.clear();
}

// Whether the entries right below the scanned node are the ids, in their order, and no others.
class SameEntries : public HBEntrySink {
public:
    explicit SameEntries(const std::vector<HBSerialKey<9>>& rids) : mRids(rids) {}
    bool Entry(const unsigned char* subkey, const unsigned char*, unsigned, bool, bool) override {
        if (mSeen >= mRids.size()) return mSame = false;
        // An id of one sub-key: its key bytes after the length are the sub-key.
        const unsigned char* id = mRids[mSeen].Bytes();
        if (id[0] != subkey[0] + 1u || std::memcmp(id + 1, subkey, id[0]) != 0) return mSame = false;
        ++mSeen;
        return true;
    }
    bool Same() const { return mSame && mSeen == mRids.size(); }

private:
    const std::vector<HBSerialKey<9>>& mRids;
    size_t mSeen = 0;
    bool mSame = true;
};

// DeleteEachOf for the spent copies of a table's rows, which mostly are all that the node
// holds: then everything below it goes in one deletion of its pages, rather than entry by
// entry with the pages merged as they empty. The node itself stays either way.
void DeleteSpent(HBPosition& node, std::vector<HBSerialKey<9>>& rids) {
    HBAMSlot* slot = !rids.empty() && node.mHBType == kHBLocal && !node.mRemoteFile && node.IsValid()
                         ? HBAM::SlotOf(node.mLocalId)
                         : nullptr;
    if (slot && slot->mFile && !HBAMSlot::FailsDeletionIn(slot->mFile) &&
        sSpentTogether.load(std::memory_order_relaxed)) {
        HBEngine::StorageLock lock(slot->mFile);
        SameEntries same(rids);
        if (slot->S_Scan(same, true, true) == 1 && same.Same() && slot->S_DeleteBelow(true)) {
            rids.clear();
            return;
        }
    }
    DeleteEachOf(node, rids);
}

// The copy's merge of a record's two levels: the stored entries the edited copy lacks are
// deleted, its entries that differ from the stored ones (or are new) put, in key order;
// stops at the first of either that fails.
template <class Delete, class Put>
bool MergeChanges(const DBRecordEntries& stored, const DBRecordEntries& edited, const Delete& remove, const Put& put) {
    const std::vector<DBRecordEntries::Entry>& from = edited.Entries();
    const std::vector<DBRecordEntries::Entry>& to = stored.Entries();
    for (size_t f = 0, t = 0; f < from.size() || t < to.size();) {
        const int order = t == to.size()     ? -1
                          : f == from.size() ? 1
                                             : HBAbstractKey::CompareRaw(edited.Key(from[f]), stored.Key(to[t]));
        if (order > 0) {
            if (!remove(stored.Key(to[t++]))) return false;
            continue;
        }
        const DBRecordEntries::Entry& entry = from[f++];
        if (order == 0) {
            const DBRecordEntries::Entry& held = to[t++];
            if (held.mSize == entry.mSize && std::memcmp(stored.Value(held), edited.Value(entry), entry.mSize) == 0)
                continue;
        }
        if (!put(entry)) return false;
    }
    return true;
}

}  // namespace

std::atomic<bool> HostTableCommit::sCopyReadRecords{false};
void HostTableCommit::CopyNewRecordsInPlace(bool inPlace) { sCopyInPlace.store(inPlace, std::memory_order_relaxed); }
void HostTableCommit::MakeNewRecordsTogether(bool together) { sMakeTogether.store(together, std::memory_order_relaxed); }
void HostTableCommit::DeleteSpentCopiesTogether(bool together) {
    sSpentTogether.store(together, std::memory_order_relaxed);
}
void HostTableCommit::ReadCopiesWhereStepped(bool where) {
    sCopyReadWhereStepped.store(where, std::memory_order_relaxed);
}
void HostTableCommit::ReadMarksInOnePass(bool onePass) {
    sMarksInOnePass.store(onePass, std::memory_order_relaxed);
}
void HostTableCommit::RepeatLikeRemovals(bool repeat) { sRepeatRemovals.store(repeat, std::memory_order_relaxed); }
std::atomic<unsigned long> HostTableCommit::sRemovalsRepeated{0};
void HostTableCommit::WriteOpenedRecordsWhereChecked(bool inPlace) {
    sOpenedInPlace.store(inPlace, std::memory_order_relaxed);
}

HostTableCommit::HostTableCommit(const DBFileUser& fileUser, uint32_t session, uint32_t transaction,
                                 RCConnection* connection, uint8_t flags, NetGuestFile* guest)
    : mFileUser(fileUser),
      mLockUser(fileUser, transaction),
      mGuest(guest),
      mTask(kCommitTaskId, 2, 0, 0),
      mFullAccess((flags & kFullAccess) != 0) {
    mLockUser.mSession = session;
    mLockUser.mConnection = connection;
    // In this process the cursor keeps the edited records in the file user's temporary
    // file; on a host the guest uploaded them into its area there.
    if (mGuest) {
        if (mGuest->GetRecordId() != HBAM::kNoSlot) mSource = HBPosition(mGuest->GetRecordId());
        if (!mSource.IsValid()) mSource.Invalidate();
    } else {
        HBFile* temp = fileUser.GetTempFile();
        if (!temp || !mSource.SetAnchorToRoot(temp)) mSource.Invalidate();
    }
}

HostTableCommit::~HostTableCommit() {
    DropMasterRecordList();
    mIndexSets.clear();
    mSource.Disassociate();
}

void HostTableCommit::Fail(const DBError& error) {
    if (error == 0) return;
    if (mErrorCode == 0) mErrorCode = error.Code();
    if (mErrorCount < 0xFFFF) ++mErrorCount;
}

bool HostTableCommit::StillGoing() const {
    if (!mFileUser.IsOpen() || !mFileUser.GetDatabaseStorage()) return false;
    const DBFile* file = mFileUser.GetDatabaseFile();
    if (!file || !mFileUser.IsConnected()) return false;
    return !mGuest || mGuest->IsLoggedIn();
}

DBError HostTableCommit::ProcessAll(const HBPosition& fileNode) {
    mTask.Begin();
    HBPosition tables(fileNode);
    HBSerialKey<5> table{std::in_place, 0};
    NullBlobProxy nothing;
    tables.GetBegin();
    int found;
    bool wrote = false;
    while ((found = tables.GetNext(table, nothing)) != HBPosition::kNoEntry) {
        if (!StillGoing()) {
            Fail(DBError::kFileMissing);
            break;
        }
        // Records of temporary tables live in the temporary file only.
        if (found != HBPosition::kNode || !table.IsValidSerialKey() || DBTableAlias::IsTemporaryTable(table)) continue;
        HBPosition tableNode;
        if (!tableNode.GetAnchor(fileNode, table) || tableNode.Get(KItems) != HBPosition::kNode) continue;
        Path indexPath{std::in_place, 0};
        indexPath.Concat(table, KIndex);
        std::unique_ptr<DBLock> tableLock;
        const DBError locked =
            DBLockManager::Get().Lock(kWriteLock, mLockUser, indexPath, DBLockManager::kWaitForever, 0, tableLock);
        if (locked != 0 || !tableLock) {
            // The table is not written; its records keep their locks for another try.
            Fail(locked != 0 ? locked : DBError(DBLockManager::kStopped));
            continue;
        }
        Fail(CommitTable(table, tableNode));
        DBLockManager::Get().Unlock(*tableLock, 0, false);
        wrote = true;
    }
    // The commit answers only once it is on the medium, with the record ids it used (the
    // counters live in the same file). Commits at the same time share the flush.
    if (wrote) {
        HBFile* storage = mFileUser.GetDatabaseStorage();
        if (storage && storage->IsLocal() && !storage->Flush()) Fail(DBError::kFileIOError);
    }
    mTask.End();
    return DBError(mErrorCode);
}

DBError HostTableCommit::CommitTable(const HBSerialKey<5>& table, HBPosition& tableNode) {
    mTable = table;
    mRowPath.Concat(table, KItems);
    mItemsLength = mRowPath.Length();
    HBPosition fileRoot;
    HBFile* storage = mFileUser.GetDatabaseStorage();
    if (!storage || !fileRoot.SetAnchorToRoot(storage)) return DBError::kFileMissing;
    Path itemsPath{std::in_place, 0};
    itemsPath.Concat(table, KItems);
    HBPosition rows(tableNode, KItems);
    HBPosition fileRecords;
    fileRecords.GetAnchor(fileRoot, itemsPath);
    HBPosition sourceRecords;
    if (mSource.IsValid()) sourceRecords.GetAnchor(mSource, itemsPath);

    // Where the new and the old records are: with full access the caller wrote the file's
    // records already and the committed rows keep the earlier values.
    HBPosition& newRecords = mFullAccess ? fileRecords : sourceRecords;
    HBPosition& oldRecords = mFullAccess ? rows : fileRecords;

    mCatalog = mFileUser.GetFieldCatalog(table);
    mIndexedFields = mCatalog ? mCatalog->GrabIndexedFieldsList() : nullptr;
    if (mIndexedFields) {
        mOldForms.SetFields(*mIndexedFields);
        mNewForms.SetFields(*mIndexedFields);
    }
    mIndexSets.clear();
    mLastRemovals.clear();
    mIndexSetTried.clear();

    // The master list first: a table whose list cannot be locked is not written at all,
    // since its records would go in while the list's changes were thrown away.
    const DBError listed = GrabMasterRecordList();

    HBSerialKey<9> rid{std::in_place, 0};
    DBTransaction::RowState state = DBTransaction::kRowStateNone;
    long long done = 0;
    rows.GetBegin();
    // held: the deletions left the row that followed them in rid and state.
    bool held = false, ended = false;
    // On a host: the ids of the guest's uploaded copies whose rows are done.
    std::vector<HBSerialKey<9>> spentCopies;
    // The rows' locks go back one by one as they are written; the notices of those given
    // back by their records' words (which wake nobody) leave together, before the thread's
    // next request or release that could wake somebody, and at the latest with the table.
    DBLockMgr::NoticeRun notices;
    // An opened record's stored record and edited copy, anchored where its row's check
    // found them (this process's own commit), for the write; each row's are stepped to
    // from the last one's (rows come in key order, so they are mostly beside them).
    HBPosition storedRecord, editedRecord;
    // An opened row's touched fields, kept from one row to the next.
    std::vector<HBSerialKey<5>> touched;
    // An opened row's edited copy as it was stepped to: its entries read into
    // mEditedEntries (1), tried and not read (0), not tried (-1).
    int copyRead = -1;
    // Where the index changes stood as each row began, kept from one row to the next.
    std::vector<size_t> marks;
    while (held || (!ended && DBTransaction::GetNextRow(rows, rid, state))) {
        held = false;
        if (!StillGoing()) {
            Fail(DBError::kFileMissing);
            break;
        }
        if (state == DBTransaction::kRowStateDeleted && listed == 0 && !mFullAccess) {
            held = CommitDeletedRows(rows, fileRecords, rid, state, done, ended);
            continue;
        }
        // This process's own opened rows of a table without indexes go a batch at a time.
        if (state == DBTransaction::kRowStateOpen && listed == 0 && !mFullAccess && !mGuest &&
            sOpenedInPlace.load(std::memory_order_relaxed) && !sCopyReadRecords.load(std::memory_order_relaxed) &&
            (!mIndexedFields || mIndexedFields->empty()) && sourceRecords.IsValid(true) && fileRecords.IsValid(true)) {
            held = CommitOpenedRows(rows, fileRecords, sourceRecords, rid, state, done, ended);
            continue;
        }
        if (state == DBTransaction::kRowStateNew && listed == 0 && !mFullAccess &&
            sCopyInPlace.load(std::memory_order_relaxed) && sMakeTogether.load(std::memory_order_relaxed) &&
            sourceRecords.IsValid(true)) {
            held = CommitNewRows(rows, fileRoot, itemsPath, fileRecords, sourceRecords, rid, state, done, ended,
                                 spentCopies);
            continue;
        }
        DBError rowError = 0;
        // On a host the guest must hold the record's lock and may change it.
        const DBError allowed = mGuest ? GuestMayWrite(rid, state) : DBError(0);
        if (allowed != 0) {
            Fail(allowed);
            (void)mTask.Continue(++done);
            continue;
        }
        // Whether there is something to write: an opened record needs its edited copy
        // (copying nothing over it would delete it), a new one its copy, a deleted one the
        // record itself. A new record's copy stays anchored where it was found, for the write.
        bool found = false;
        HBPosition newRecord;
        bool anchored = false;
        // An opened row's touched fields, read for a table with indexes.
        touched.clear();
        bool readTouched = false;
        copyRead = -1;
        const bool inPlace = !mFullAccess && sCopyInPlace.load(std::memory_order_relaxed);
        if (listed == 0) {
            switch (state) {
                case DBTransaction::kRowStateOpen:
                    // A row that changes an indexed field has both records read for
                    // the index upkeep and merged where they are read: an anchoring finds
                    // nodes alone, so it answers what the look for a node would, and
                    // leaves both in place for the reads of the write. Any other row is
                    // copied whole, from where the look leaves both.
                    if (!mFullAccess && !mGuest && sOpenedInPlace.load(std::memory_order_relaxed) &&
                        mIndexedFields && !mIndexedFields->empty()) {
                        TouchedFields(rows, rid, touched, &mRowNode, &mReader);
                        readTouched = true;
                        anchored = TouchesIndexedField(touched);
                    }
                    if (anchored || (!mFullAccess && !mGuest && sOpenedInPlace.load(std::memory_order_relaxed))) {
                        // Any other row of this process's own commit is anchored too, for
                        // its copy to go between the two records where the look left them.
                        // A row that changes an indexed field reads its copy as the step
                        // finds it: the write reads both records whatever they hold.
                        const bool indexedRow = anchored;
                        found = StepToRecord(oldRecords, rid, storedRecord) &&
                                (indexedRow ? StepToCopy(newRecords, rid, editedRecord, copyRead)
                                            : StepToRecord(newRecords, rid, editedRecord));
                        anchored = found;
                    } else {
                        found = (mFullAccess ? rows.Get(rid) == HBPosition::kNode : IsNode(oldRecords, rid)) &&
                                IsNode(newRecords, rid);
                    }
                    if (!found) rowError = DBError::kRecordMissing;
                    break;
                case DBTransaction::kRowStateDeleted:
                    found = mFullAccess || IsNode(fileRecords, rid);
                    break;
                case DBTransaction::kRowStateNew:
                    found = inPlace ? newRecords.IsValid(true) && newRecord.GetAnchor(newRecords, rid)
                                    : IsNode(newRecords, rid);
                    if (!found) rowError = DBError::kRecordMissing;
                    break;
                default:
                    break;
            }
        }
        DBLock handle(mFileUser, RowPath(rid), kRecordLock, mLockUser);
        MarkChanges(marks);
        // A record of the file that was not written for a failure keeps its lock; one
        // written or missing, or new and not written, gives it back. A deleted row whose record is not in the file holds no
        // lock of its own (a record created and deleted in the transaction gave it back
        // then); the transaction's end takes whatever else its holder kept.
        bool release = listed == 0 && (found || rowError == DBError::kRecordMissing);
        if (found && !mFullAccess) {
            // The record's own lock first: a refused upgrade changes nothing at all.
            const DBError upgraded = DBLockManager::Get().Upgrade(handle, kWriteLock, DBLockManager::kWaitForever);
            if (upgraded != 0) {
                rowError = upgraded;
                found = false;
                release = false;
            }
        }
        if (found && mGuest && state == DBTransaction::kRowStateOpen) {
            // The guest's copy holds what it may see: the rest is taken from the stored
            // record, and a change to a field it may not change refuses the row.
            if (const DBError refused = MergeGuestEdit(fileRecords, sourceRecords, rid); refused != 0) {
                rowError = refused;
                found = false;
                release = false;
                KeepLock(rid, handle.mType);
            }
        }
        unsigned long kind = 0;
        if (found && mFullAccess) {
            // The caller wrote the file's records already: only the indexes and the master
            // list follow.
            UpdateListAndIndexes(state, rows, oldRecords, newRecords, rid);
        } else if (found) {
            // The record is written first and the indexes and master list follow only a
            // write that went through, so that a failed one leaves them as they were.
            if (WriteRecord(state, rows, fileRoot, itemsPath, fileRecords, sourceRecords, rid,
                            anchored                            ? &editedRecord
                            : inPlace && newRecord.IsValid(true) ? &newRecord
                                                                 : nullptr,
                            anchored ? &storedRecord : nullptr, readTouched ? &touched : nullptr,
                            anchored ? copyRead : -1)) {
                kind = state == DBTransaction::kRowStateOpen      ? (unsigned long)kKindModified
                       : state == DBTransaction::kRowStateDeleted ? (unsigned long)kKindDeleted
                       : state == DBTransaction::kRowStateNew     ? (unsigned long)kKindAdded
                                                                  : 0UL;
            } else {
                rowError = DBError::kFileIOError;
                // An opened record is put back as it was and keeps its lock for another
                // try; a new one never reached the file, and its lock goes back.
                if (state != DBTransaction::kRowStateNew) {
                    release = false;
                    KeepLock(rid, handle.mType);
                }
                // The guest's copy, which stays for the other try, loses again what the
                // merge brought it of the fields the guest may not view.
                if (mGuest && state == DBTransaction::kRowStateOpen) {
                    HBPosition copy;
                    if (copy.GetAnchor(sourceRecords, rid))
                        (void)NetGuestAccess::ScrubUnviewable(*mGuest, copy, RowPath(rid));
                    copy.Disassociate();
                }
            }
        }

        if (!mFullAccess) {
            // On a host the guest's uploaded copy has done its work; the spent copies go
            // together (rows come in key order).
            if (mGuest && state != DBTransaction::kRowStateDeleted && sourceRecords.IsValid() &&
                sourceRecords.Get(rid) != HBPosition::kNoEntry) {
                spentCopies.push_back(rid);
                if (spentCopies.size() >= kDeleteBatch) DeleteEachOf(sourceRecords, spentCopies);
            }
            // A record that brought the indexes no change waits for nothing, unless an
            // earlier one waits (the locks go back in order).
            if (release && mPending.empty() && !ChangedSince(marks))
                Release(rid, handle.mType, kind);
            else if (release)
                mPending.push_back({rid, handle.mType, kind});
        }
        Fail(rowError);
        (void)mTask.Continue(++done);
        if (GatheredBytes() > kChangesLimit) ApplyChanges();
    }
    storedRecord.Disassociate();
    editedRecord.Disassociate();
    mRowNode.Disassociate();
    DeleteSpent(sourceRecords, spentCopies);
    ApplyChanges();

    DropMasterRecordList();
    if (mIndexedFields && mCatalog) mCatalog->ReleaseIndexedFieldsList();
    mIndexedFields = nullptr;
    mCatalog = nullptr;
    mIndexSets.clear();
    mIndexSetTried.clear();
    mChanges.clear();
    mLastRemovals.clear();
    if (mRemovalsRepeated != 0) sRemovalsRepeated.fetch_add(mRemovalsRepeated, std::memory_order_relaxed);
    mRemovalsRepeated = 0;
    mEarlier.reset();
    return listed;
}

void HostTableCommit::UpdateListAndIndexes(int state, HBPosition& rows, HBPosition& oldRecords,
                                           HBPosition& newRecords, const HBSerialKey<9>& rid) {
    switch (state) {
        case DBTransaction::kRowStateOpen: {
            HBPosition oldRecord(oldRecords, rid), newRecord(newRecords, rid);
            std::vector<HBSerialKey<5>> touched;
            TouchedFields(rows, rid, touched);
            UpdateIndexModify(touched, oldRecord, newRecord, rid);
            break;
        }
        case DBTransaction::kRowStateDeleted:
            if (mMasterList) mMasterList->Remove(rid);
            if (IsNode(oldRecords, rid)) {
                HBPosition oldRecord(oldRecords, rid);
                UpdateIndex(oldRecord, rid, false);
            }
            break;
        case DBTransaction::kRowStateNew: {
            if (mMasterList) mMasterList->Add(rid);
            HBPosition newRecord(newRecords, rid);
            UpdateIndex(newRecord, rid, true);
            break;
        }
        default:
            break;
    }
}

void HostTableCommit::TouchedFields(const HBPosition& rows, const HBSerialKey<9>& rid,
                                    std::vector<HBSerialKey<5>>& touched, HBPosition* kept, HBBulkPosition* bound) {
    touched.clear();
    HBPosition own;
    HBPosition& rowNode = kept ? *kept : own;
    std::optional<HBBulkPosition> ownReader;
    HBBulkPosition& reader = bound ? *bound : ownReader.emplace();
    // The row the walk of the rows stands on is anchored where that step left it, under
    // the hold that reads its marks, the rows' own place left as it is.
    if (kept && sMarksInOnePass.load(std::memory_order_relaxed) && reader.GrabPlace(rows)) {
        const bool anchored = reader.AnchorStepped(rid);
        if (anchored) ReadMarks(reader, touched);
        reader.Release();
        if (anchored) return;
    }
    const int stepped = kept ? rowNode.StepAnchor(rid) : -1;
    if (stepped == 0 || (stepped < 0 && !rowNode.GetAnchor(rows, rid))) return;
    // The row's keys are read under one hold of its file where it can be, from before its
    // first entry, where anchoring leaves the place.
    if (reader.Grab(rowNode)) {
        ReadMarks(reader, touched);
        reader.Release();
        return;
    }
    EntryKey key{std::in_place, 0};
    NullBlobProxy nothing;
    rowNode.GetBegin();
    while (rowNode.GetNext(key, nothing) != HBPosition::kNoEntry) TakeTouched(key, touched);
}

void HostTableCommit::TakeTouched(const HBAbstractKey& key, std::vector<HBSerialKey<5>>& touched) {
    HBSerialKey<5> field{std::in_place, 0};
    if (NetGuestAccess::FieldOf(key, field) && std::find(touched.begin(), touched.end(), field) == touched.end())
        touched.push_back(field);
}

void HostTableCommit::ReadMarks(HBBulkPosition& reader, std::vector<HBSerialKey<5>>& touched) {
    EntryKey key{std::in_place, 0};
    // Marks that lie whole on the reader's page, each a value, are taken off it in one
    // pass, in the order the steps would give them.
    constexpr unsigned kViewRoom = 32;
    HBBulkPosition::ChildValue views[kViewRoom];
    const bool onePass = sMarksInOnePass.load(std::memory_order_relaxed);
    if (const int viewed = onePass ? reader.ViewChildValues(views, kViewRoom) : -1; viewed >= 0) {
        unsigned char* k = key.Bytes();
        for (int i = 0; i < viewed; ++i) {
            const unsigned length = views[i].mKeyLength;
            if (length == 0 || length + 1 > HBAbstractKey::kMaxLength) continue;
            k[0] = static_cast<unsigned char>(length + 1);
            k[1] = static_cast<unsigned char>(length);
            std::memcpy(k + 2, views[i].mKey, length);
            TakeTouched(key, touched);
        }
        return;
    }
    unsigned char unused[1];
    uint32_t size = 0;
    while (reader.GetNext(key, unused, size, sizeof unused)) TakeTouched(key, touched);
}

bool HostTableCommit::TouchesIndexedField(const std::vector<HBSerialKey<5>>& touched) const {
    if (!mIndexedFields) return false;
    for (const HBSerialKey<5>& field : touched)
        if (std::find(mIndexedFields->begin(), mIndexedFields->end(), field) != mIndexedFields->end()) return true;
    return false;
}

bool HostTableCommit::WriteRecord(int state, HBPosition& rows, HBPosition& fileRoot, const HBAbstractKey& itemsPath,
                                  HBPosition& fileRecords, HBPosition& sourceRecords, const HBSerialKey<9>& rid,
                                  HBPosition* newRecord, HBPosition* storedRecord,
                                  const std::vector<HBSerialKey<5>>* touchedFields, int copyRead) {
    switch (state) {
        case DBTransaction::kRowStateOpen: {
            std::vector<HBSerialKey<5>> own;
            const std::vector<HBSerialKey<5>>& touched = touchedFields ? *touchedFields : own;
            if (!touchedFields && mIndexedFields && !mIndexedFields->empty()) TouchedFields(rows, rid, own, &mRowNode, &mReader);
            if (!TouchesIndexedField(touched)) {
                if (!storedRecord || !newRecord) return ReplaceRecord(fileRecords, sourceRecords, rid);
                // Two records of short values are each read in one walk, and the stored one
                // takes only the values that differ under one hold of the file, as the copy
                // leaves it; anything else (a node, a long value) is copied whole. A write
                // that fails puts the stored values back.
                const bool kept = !sCopyReadRecords.load(std::memory_order_relaxed) &&
                                  ReadEntries(*storedRecord, mKeptEntries, true);
                const bool written = kept && ReadEntries(*newRecord, mEditedEntries)
                                         ? ReplaceRead(*storedRecord, *newRecord, mKeptEntries, mEditedEntries, mWriter)
                                         : ReplaceFound(fileRecords, sourceRecords, rid, *storedRecord, *newRecord, true);
                if (!written && kept) (void)mKeptEntries.Restore(fileRecords, rid);
                return written;
            }
            // The indexes are brought from the record's earlier values, read where they are
            // stored, to the edited ones, and follow only a write that went through; a write
            // that fails puts the earlier values back. They are kept in memory when every
            // entry of the record is a short value; else in one private node of the table's
            // commit, where they stay until the table is done and go with the node.
            // The entries are read into the commit's own, kept from one record to the next.
            DBRecordEntries& kept = mKeptEntries;
            DBRecordEntries& edited = mEditedEntries;
            // The reads leave both records anchored for the index upkeep and the copy; those
            // the row's check anchored are read where they stand.
            const bool anchored = storedRecord && newRecord;
            HBPosition ownOld, ownNew;
            HBPosition& oldRecord = anchored ? *storedRecord : ownOld;
            HBPosition& editedRecord = anchored ? *newRecord : ownNew;
            HBTempPosition* earlier = nullptr;
            if (!(anchored ? ReadEntries(oldRecord, kept, true) : kept.Read(fileRecords, rid, oldRecord))) {
                if (!mEarlier) mEarlier = std::make_unique<HBTempPosition>();
                earlier = mEarlier.get();
                // Nothing is written when the record could not be put back.
                if (!earlier->IsValid() || earlier->CopyFrom(fileRecords, rid, rid, 0, nullptr) == 0) {
                    if (earlier->IsValid()) (void)earlier->Delete(rid);
                    return false;
                }
            }
            std::vector<size_t>& marks = mWriteMarks;
            MarkChanges(marks);
            // Both records' values are parsed from the entries read in one walk each.
            const bool read =
                !earlier && (!anchored       ? edited.Read(sourceRecords, rid, editedRecord)
                             : copyRead >= 0 ? copyRead == 1
                                             : ReadEntries(editedRecord, edited));
            if (earlier) (void)oldRecord.GetAnchor(fileRecords, rid);
            if (!read) (void)editedRecord.GetAnchor(sourceRecords, rid);
            UpdateIndexModify(touched, oldRecord, editedRecord, rid, read ? &kept : nullptr, read ? &edited : nullptr);
            // A record of values only is merged from anchor to anchor, without finding
            // either again.
            const bool written = earlier ? ReplaceRecord(fileRecords, sourceRecords, rid, true)
                                 : read && !sCopyReadRecords.load(std::memory_order_relaxed)
                                     ? ReplaceRead(oldRecord, editedRecord, kept, edited, mWriter)
                                     : ReplaceAnchored(oldRecord, editedRecord);
            // The caller's anchors stay, to step to the next record from.
            if (!anchored) {
                oldRecord.Disassociate();
                editedRecord.Disassociate();
            }
            if (written) return true;
            DropChanges(marks);
            if (earlier)
                (void)ReplaceRecord(fileRecords, *earlier, rid);
            else
                (void)kept.Restore(fileRecords, rid);
            return false;
        }
        case DBTransaction::kRowStateDeleted:
            return DeleteRecord(fileRecords, rid);
        case DBTransaction::kRowStateNew:
            if (!CopyNewRecord(fileRoot, itemsPath, fileRecords, sourceRecords, rid, newRecord)) return false;
            AddWritten(fileRecords, rid);
            return true;
        default:
            return true;
    }
}

bool HostTableCommit::CopyNewRecord(HBPosition& fileRoot, const HBAbstractKey& itemsPath, HBPosition& fileRecords,
                                    HBPosition& sourceRecords, const HBSerialKey<9>& rid, HBPosition* newRecord) {
    // The table's records were anchored when the table's commit began, or by the first
    // new record of a table without any; every write since went through that position,
    // which finds its place again itself.
    const bool inPlace = sCopyInPlace.load(std::memory_order_relaxed);
    if (!(inPlace ? fileRecords.IsValid(true) : fileRecords.IsValid())) fileRecords.SetAnchor(fileRoot, itemsPath);
    const bool there = fileRecords.Get(rid) != HBPosition::kNoEntry;
    // The copy found by the row's check is copied from where it stands.
    const int copied = newRecord ? fileRecords.CopyFrom(*newRecord, KNull, rid, 0, nullptr)
                                 : fileRecords.CopyFrom(sourceRecords, rid, rid, 0, nullptr);
    if (copied != 0) return true;
    // What part of the copy landed goes again: no half-written record stays.
    if (!there && fileRecords.Get(rid) != HBPosition::kNoEntry) (void)fileRecords.Delete(rid);
    return false;
}

void HostTableCommit::AddWritten(HBPosition& fileRecords, const HBSerialKey<9>& rid) {
    if (mMasterList) mMasterList->Add(rid);
    // A table without indexes has nothing to read back of the record it wrote; one with
    // indexes reads it in one walk, its entries serving every index.
    if (mIndexedFields && !mIndexedFields->empty()) {
        DBRecordEntries written;
        HBPosition newRecord;
        const bool read = written.Read(fileRecords, rid, newRecord);
        if (!read && !newRecord.IsValid()) newRecord.SetAnchor(fileRecords, rid);
        UpdateIndex(newRecord, rid, true, read ? &written : nullptr);
    }
}

bool HostTableCommit::DeleteRecord(HBPosition& fileRecords, const HBSerialKey<9>& rid) {
    if (fileRecords.Get(rid) == HBPosition::kNoEntry) return true;
    // The index entries name the record's values: they are read while the record is
    // there, and dropped again when it cannot be deleted.
    const std::vector<size_t> marks = MarkChanges();
    {
        HBPosition oldRecord(fileRecords, rid);
        UpdateIndex(oldRecord, rid, false);
    }
    if (!fileRecords.Delete(rid)) {
        DropChanges(marks);
        return false;
    }
    if (mMasterList) mMasterList->Remove(rid);
    return true;
}

bool HostTableCommit::ListRows(HBPosition& rows, HBSerialKey<9>& rid, DBTransaction::RowState& state,
                               DBTransaction::RowState wanted, size_t limit, std::vector<HBSerialKey<9>>& rids,
                               bool& ended) {
    HBBulkPosition area;
    const bool bound = area.Grab(rows);
    bool held = false;
    while (rids.size() < limit) {
        if (!(bound ? DBTransaction::GetNextRow(area, rid, state) : DBTransaction::GetNextRow(rows, rid, state))) {
            ended = true;
            break;
        }
        if (state != wanted) {
            held = true;
            break;
        }
        rids.push_back(rid);
    }
    if (bound) area.Release();
    return held;
}

bool HostTableCommit::CommitDeletedRows(HBPosition& rows, HBPosition& fileRecords, HBSerialKey<9>& rid,
                                        DBTransaction::RowState& state, long long& done, bool& ended) {
    // A batch at a time: the batch's rows listed from the transaction under one hold of its
    // area and their records read under one hold of the file; then each row as the general
    // loop takes it (allowed, found, its lock upgraded, its index entries gathered from its
    // values). The records then go in one deletion in key order, and each one deleted has
    // its master-list place and its lock dealt with as a single deletion would.
    // The upgrades of the rows that need one go ahead in runs of rows one after the other,
    // those granted at once; rows upgraded ahead of a stop get their edit locks back.
    const bool indexed = mIndexedFields && !mIndexedFields->empty();
    std::vector<HBSerialKey<9>> rids{rid};
    std::vector<Doomed> batch;
    std::vector<DBError> upgrades;
    bool held = false, first = true;
    while (!rids.empty()) {
        held = ListRows(rows, rid, state, DBTransaction::kRowStateDeleted, kDeleteBatch, rids, ended);
        ReadDoomed(fileRecords, rids, indexed, DBTransaction::kRowStateDeleted);
        upgrades.assign(rids.size(), DBError(0));
        size_t tried = 0;  // rows before it had their upgrade tried
        for (size_t i = 0; i < rids.size(); ++i) {
            if (!first && !StillGoing()) {
                for (size_t k = i; k < tried; ++k)
                    if (upgrades[k] == 0 && mReadings[k].mAllowed == 0 && mReadings[k].mThere)
                        KeepLock(rids[k], kWriteLock);
                Fail(DBError::kFileMissing);
                ended = true;
                held = false;
                break;
            }
            first = false;
            const Reading& reading = mReadings[i];
            if (reading.mAllowed != 0) {
                Fail(reading.mAllowed);
            } else if (reading.mThere) {
                // The record's own lock first: a refused upgrade changes nothing at all.
                if (i >= tried) tried = UpgradeRun(rids, i, upgrades);
                const DBError upgraded = upgrades[i];
                if (upgraded != 0) {
                    Fail(upgraded);
                } else {
                    batch.push_back(MarkDoomed(rids[i], kWriteLock));
                    if (indexed) GatherRemoval(fileRecords, rids[i], reading.mRead ? &mEntries[i] : nullptr);
                }
            }
            // A deleted row whose record is not in the file holds no lock of its own.
            (void)mTask.Continue(++done);
            if (GatheredBytes() > kChangesLimit) {
                DeleteBatch(fileRecords, batch);
                ApplyChanges();
            }
        }
        DeleteBatch(fileRecords, batch);
        if (GatheredBytes() > kChangesLimit) ApplyChanges();
        rids.clear();
        if (held || ended) break;
    }
    return held;
}

bool HostTableCommit::CommitOpenedRows(HBPosition& rows, HBPosition& fileRecords, HBPosition& sourceRecords,
                                       HBSerialKey<9>& rid, DBTransaction::RowState& state, long long& done,
                                       bool& ended) {
    std::vector<HBSerialKey<9>> rids{rid};
    bool held = ListRows(rows, rid, state, DBTransaction::kRowStateOpen, kOpenBatch, rids, ended);
    // The copies first, then the records; a row is written where both are there, as the
    // general loop finds them.
    ReadDoomed(sourceRecords, rids, true, DBTransaction::kRowStateOpen);
    mCopyReadings.swap(mReadings);
    mCopyEntries.swap(mEntries);
    ReadDoomed(fileRecords, rids, true, DBTransaction::kRowStateOpen);
    for (size_t i = 0; i < rids.size(); ++i) mReadings[i].mThere = mReadings[i].mThere && mCopyReadings[i].mThere;

    // What befalls each row of a run, dealt with once the run is written.
    enum Outcome : uint8_t { kMissing, kRefused, kWritten, kFailed };
    std::vector<Outcome> outcomes(rids.size(), kMissing);
    std::vector<DBError> upgrades(rids.size(), DBError(0));
    std::vector<HBSerialKey<9>> run;  // written rows whose locks go back together
    auto giveBack = [&] {
        ReleaseEach(run, kWriteLock, kKindModified);
        run.clear();
    };
    auto finish = [&](size_t i) {
        const HBSerialKey<9>& id = rids[i];
        switch (outcomes[i]) {
            case kWritten:
                if (mPending.empty())
                    run.push_back(id);
                else
                    mPending.push_back({id, kWriteLock, kKindModified});
                break;
            case kMissing:
                // Not written: its lock goes back without a change.
                giveBack();
                if (mPending.empty())
                    Release(id, kRecordLock, 0);
                else
                    mPending.push_back({id, kRecordLock, 0});
                Fail(DBError::kRecordMissing);
                break;
            case kRefused:
                giveBack();
                Fail(upgrades[i]);
                break;
            case kFailed:
                // The record was put back as it was and keeps its lock for another try.
                giveBack();
                KeepLock(id, kWriteLock);
                Fail(DBError::kFileIOError);
                break;
        }
        (void)mTask.Continue(++done);
    };
    size_t i = 0;
    while (i < rids.size()) {
        if (i > 0 && !StillGoing()) {
            Fail(DBError::kFileMissing);
            ended = true;
            held = false;
            break;
        }
        if (!mReadings[i].mThere) {
            finish(i++);
            continue;
        }
        // The run's locks upgraded ahead, those granted at once; a row that would wait
        // waits alone, after the rows before it have given back theirs.
        giveBack();
        const size_t end = UpgradeRun(rids, i, upgrades);
        bool bound = false;
        size_t stop = end;  // where the file user or its file went
        for (size_t k = i; k < end; ++k) {
            if (k > i && !StillGoing()) {
                stop = k;
                break;
            }
            if (upgrades[k] != 0) {
                outcomes[k] = kRefused;
                continue;
            }
            bool written;
            if (mReadings[k].mRead && mCopyReadings[k].mRead) {
                if (!bound && (bound = mWriter.Grab(fileRecords))) mWriter.SplitAsPositions();
                written = bound ? ReplaceReadBelow(mWriter, rids[k], mEntries[k], mCopyEntries[k])
                                : ReplaceRecord(fileRecords, sourceRecords, rids[k]);
            } else {
                // A node or a long value: copied whole, as the general loop copies it.
                if (bound) mWriter.Release();
                bound = false;
                written = ReplaceRecord(fileRecords, sourceRecords, rids[k]);
            }
            if (!written) {
                if (bound) mWriter.Release();
                bound = false;
                if (mReadings[k].mRead) (void)mEntries[k].Restore(fileRecords, rids[k]);
            }
            outcomes[k] = written ? kWritten : kFailed;
        }
        if (bound) mWriter.Release();
        for (; i < stop; ++i) finish(i);
        if (stop < end) {
            // The rows upgraded ahead and not written get their edit locks back.
            giveBack();
            for (size_t k = stop; k < end; ++k)
                if (upgrades[k] == 0) KeepLock(rids[k], kWriteLock);
            Fail(DBError::kFileMissing);
            ended = true;
            held = false;
            break;
        }
    }
    giveBack();
    return held;
}

bool HostTableCommit::ReplaceReadBelow(HBBulkWriter& writer, const HBSerialKey<9>& rid, const DBRecordEntries& stored,
                                       const DBRecordEntries& edited) {
    Path key{std::in_place, 0};
    // The entry's key below the records: the record's id, then the entry's own.
    auto below = [&](const unsigned char* raw) {
        const unsigned length = rid.Length() + raw[0];
        if (length > HBAbstractKey::kMaxLength) return false;
        unsigned char* k = key.Bytes();
        std::memcpy(k + 1, rid.Bytes() + 1, rid.Length());
        std::memcpy(k + 1 + rid.Length(), raw + 1, raw[0]);
        k[0] = static_cast<unsigned char>(length);
        return true;
    };
    // The copy's merge of the two levels, as ReplaceRead merges them.
    return MergeChanges(
        stored, edited, [&](const unsigned char* raw) { return below(raw) && writer.Delete(key); },
        [&](const DBRecordEntries::Entry& entry) {
            return below(edited.Key(entry)) && writer.Put(key, edited.Value(entry), entry.mSize);
        });
}

size_t HostTableCommit::UpgradeRun(const std::vector<HBSerialKey<9>>& rids, size_t from,
                                   std::vector<DBError>& upgrades) {
    size_t end = from;
    while (end < rids.size() && mReadings[end].mAllowed == 0 && mReadings[end].mThere) ++end;
    Path items{std::in_place, 0};
    items.Concat(mTable, KItems);
    // Ahead of their turns only what is granted at once: a row that would wait waits at its
    // own turn, after the rows before it have given back what they give back by then.
    size_t upgraded = 0;
    const DBError error = DBLockManager::Get().UpgradeEach(mFileUser, mLockUser, items, rids.data() + from,
                                                           end - from, kRecordLock, kWriteLock, 0, upgraded);
    if (error == 0) return end;
    if (upgraded > 0) return from + upgraded;
    DBLock handle(mFileUser, RowPath(rids[from]), kRecordLock, mLockUser);
    upgrades[from] = DBLockManager::Get().Upgrade(handle, kWriteLock, DBLockManager::kWaitForever);
    return from + 1;
}

bool HostTableCommit::CommitNewRows(HBPosition& rows, HBPosition& fileRoot, const HBAbstractKey& itemsPath,
                                    HBPosition& fileRecords, HBPosition& sourceRecords, HBSerialKey<9>& rid,
                                    DBTransaction::RowState& state, long long& done, bool& ended,
                                    std::vector<HBSerialKey<9>>& spentCopies) {
    // The batch's rows listed from the transaction under one hold of its area.
    std::vector<HBSerialKey<9>> rids{rid};
    bool held = ListRows(rows, rid, state, DBTransaction::kRowStateNew, kNewBatch, rids, ended);
    // The copies read in key order under one hold of the source, their entries with them;
    // on a host each row's right to create checked first, as the general loop checks it.
    ReadDoomed(sourceRecords, rids, true, DBTransaction::kRowStateNew);

    // Each row as the general loop takes it: allowed, its copy there, its lock upgraded (a
    // refused upgrade changes nothing). What befalls each row is counted and its lock dealt
    // with once the batch is written, in the rows' order. A row the guest may not create
    // is left as it is: its lock and its uploaded copy stay.
    enum Outcome : uint8_t { kMissing, kRefused, kWrite, kWritten, kDenied };
    struct NewRow {
        Outcome mOutcome = kMissing;
        DBLockType mType = kRecordLock;
        DBError mError = 0;
    };
    std::vector<NewRow> batch(rids.size());
    size_t taken = 0;
    bool stopped = false;
    for (; taken < rids.size(); ++taken) {
        if (taken > 0 && !StillGoing()) {
            stopped = true;
            break;
        }
        NewRow& row = batch[taken];
        if (mReadings[taken].mAllowed != 0) {
            row.mOutcome = kDenied;
            row.mError = mReadings[taken].mAllowed;
            continue;
        }
        if (!mReadings[taken].mThere) {
            row.mError = DBError::kRecordMissing;
            continue;
        }
        DBLock handle(mFileUser, RowPath(rids[taken]), kRecordLock, mLockUser);
        const DBError upgraded = DBLockManager::Get().Upgrade(handle, kWriteLock, DBLockManager::kWaitForever);
        row.mType = handle.mType;
        if (upgraded != 0) {
            row.mOutcome = kRefused;
            row.mError = upgraded;
        } else {
            row.mOutcome = kWrite;
        }
    }

    // The records of short values only are made as edits of the table's record node: those
    // that fall on one page together; any other record, or one the page does not take as it
    // is, is copied as WriteRecord copies it.
    // A table without records gets its record node with the first one written.
    if (!fileRecords.IsValid(true) &&
        std::any_of(batch.begin(), batch.begin() + long(taken), [](const NewRow& row) { return row.mOutcome == kWrite; }))
        fileRecords.SetAnchor(fileRoot, itemsPath);
    std::vector<size_t> editRows;
    std::vector<HNodeEdit> edits;
    std::vector<HLeafEdit> leaves;
    auto copyOne = [&](size_t i) {
        HBPosition copy;
        const bool anchored = copy.GetAnchor(sourceRecords, rids[i]);
        batch[i].mOutcome = CopyNewRecord(fileRoot, itemsPath, fileRecords, sourceRecords, rids[i],
                                          anchored ? &copy : nullptr)
                                ? kWritten
                                : kMissing;
        if (batch[i].mOutcome == kMissing) batch[i].mError = DBError::kFileIOError;
        copy.Disassociate();
    };
    auto makeTogether = [&] {
        for (size_t e = 0; e < edits.size();) {
            size_t made = 0;
            HBBulkWriter writer;
            if (fileRecords.IsValid(true) && writer.Grab(fileRecords)) {
                made = writer.EditNodes(KNull, edits.data() + e, edits.size() - e);
                writer.Release();
            }
            for (size_t k = 0; k < made; ++k) batch[editRows[e + k]].mOutcome = kWritten;
            if (made == 0) {
                copyOne(editRows[e]);
                made = 1;
            }
            e += made;
        }
        edits.clear();
        editRows.clear();
        leaves.clear();
    };
    // The leaves are listed first and the edits point into them once they are all there.
    std::vector<std::pair<size_t, size_t>> spans;
    auto flush = [&] {
        for (size_t k = 0; k < editRows.size(); ++k)
            edits.push_back({rids[editRows[k]].Bytes() + 1, HNodeEdit::kMake, leaves.data() + spans[k].first,
                             spans[k].second});
        spans.clear();
        makeTogether();
    };
    for (size_t i = 0; i < taken; ++i) {
        if (batch[i].mOutcome != kWrite) continue;
        const DBRecordEntries& entries = mEntries[i];
        const unsigned char* ridBytes = rids[i].Bytes();
        // An id of one sub-key, and a copy of one or more values each right below it.
        bool plain = mReadings[i].mRead && !entries.Entries().empty() && ridBytes[0] == ridBytes[1] + 1u;
        for (size_t k = 0; plain && k < entries.Entries().size(); ++k) {
            const unsigned char* key = entries.Key(entries.Entries()[k]);
            plain = key[0] >= 2 && key[0] == key[1] + 1u;
        }
        if (!plain) {
            flush();
            copyOne(i);
            continue;
        }
        spans.emplace_back(leaves.size(), entries.Entries().size());
        for (const DBRecordEntries::Entry& entry : entries.Entries())
            leaves.push_back({entries.Key(entry) + 1, entries.Value(entry), entry.mSize, false});
        editRows.push_back(i);
    }
    flush();

    // On a host the guest's uploaded copies of the rows it may create have done their work
    // (written or not); they go with the table's other spent copies, in key order.
    if (mGuest)
        for (size_t i = 0; i < taken; ++i) {
            if (batch[i].mOutcome == kDenied) continue;
            if (mReadings[i].mThere || sourceRecords.Get(rids[i]) != HBPosition::kNoEntry)
                spentCopies.push_back(rids[i]);
            if (spentCopies.size() >= kDeleteBatch) DeleteEachOf(sourceRecords, spentCopies);
        }

    // Then each row in turn: its master-list place and indexes, its failure counted, its
    // lock given back (or kept waiting for the indexes) in order.
    for (size_t i = 0; i < taken; ++i) {
        NewRow& row = batch[i];
        const std::vector<size_t> marks = MarkChanges();
        unsigned long kind = 0;
        if (row.mOutcome == kWritten) {
            AddWritten(fileRecords, rids[i]);
            kind = kKindAdded;
        }
        // A new record not written never reached the file, and its lock goes back; one
        // whose upgrade was refused keeps it, and so does one the guest may not create.
        if (row.mOutcome != kRefused && row.mOutcome != kDenied) {
            if (mPending.empty() && MarkChanges() == marks)
                Release(rids[i], row.mType, kind);
            else
                mPending.push_back({rids[i], row.mType, kind});
        }
        Fail(row.mError);
        (void)mTask.Continue(++done);
        if (GatheredBytes() > kChangesLimit) ApplyChanges();
    }
    if (stopped) {
        Fail(DBError::kFileMissing);
        ended = true;
        held = false;
    }
    return held;
}

void HostTableCommit::ReadDoomed(HBPosition& fileRecords, const std::vector<HBSerialKey<9>>& rids, bool indexed,
                                 int state) {
    mReadings.assign(rids.size(), Reading{});
    if (mEntries.size() < rids.size()) mEntries.resize(rids.size());
    // On the record last reached; a reader bound to it steps from record to record.
    HBPosition record;
    HBBulkPosition reader;
    bool bound = false;
    // The guest's access first: a calculation that decides it reads records of its own,
    // which it must not do while the reader holds the file.
    if (mGuest)
        for (size_t i = 0; i < rids.size(); ++i)
            mReadings[i].mAllowed = GuestMayWrite(rids[i], state);
    for (size_t i = 0; i < rids.size(); ++i) {
        Reading& reading = mReadings[i];
        if (reading.mAllowed != 0) continue;
        const int stepped = bound ? reader.StepAnchor(rids[i]) : -1;
        if (stepped < 0) {
            if (bound) reader.Release();
            reading.mThere = StepToRecord(fileRecords, rids[i], record);
            bound = reading.mThere && reader.Grab(record);
        } else {
            reading.mThere = stepped == 1;
        }
        // An indexed table's record is read in one walk, its entries serving every index.
        if (reading.mThere && indexed)
            reading.mRead = bound ? mEntries[i].ReadBelow(reader) : mEntries[i].ReadBelow(record);
        if (stepped == 0) {
            // The reader has no place to step from now.
            reader.Release();
            bound = false;
        }
    }
    if (bound) reader.Release();
}

void HostTableCommit::GatherRemoval(HBPosition& fileRecords, const HBSerialKey<9>& rid,
                                    const DBRecordEntries* entries) {
    uint64_t id = 0;
    if (entries && !DBIndexTree::sGatherAfresh.load(std::memory_order_relaxed) && DBBitmap::RidValue(rid, id)) {
        // Index by index: the changes of the last removal again where the record holds the
        // same value, under the same kinds; else gathered as below, the record found when
        // the first index that reads through it comes.
        const bool repeat = sRepeatRemovals.load(std::memory_order_relaxed);
        if (mLastRemovals.size() < mIndexedFields->size()) mLastRemovals.resize(mIndexedFields->size());
        HBPosition record;
        bool anchored = false, formed = false;
        for (size_t i = 0; i < mIndexedFields->size(); ++i) {
            DBIndexSet* set = GetIndexSet(i, (*mIndexedFields)[i]);
            DBIndexTree* tree = set ? set->GetIndexTree() : nullptr;
            if (!tree) continue;
            if (!formed) {
                mNewForms.Make(*entries);
                formed = true;
            }
            const std::string* form = mNewForms.Form(i);
            DBIndexChanges& changes = ChangesOf(i);
            LastRemoval& last = mLastRemovals[i];
            const bool needs = set->NeedsRecord(entries);
            bool kinds[DBIndexTree::kKinds];
            const bool keyed = form && !needs;
            if (keyed) tree->PresentKinds(kinds);
            if (keyed && last.mKept && last.mForm == *form &&
                std::equal(kinds, kinds + DBIndexTree::kKinds, last.mKinds)) {
                changes.Repeat(last.mFrom, last.mTo, id);
                ++mRemovalsRepeated;
                continue;
            }
            if (needs && !anchored) {
                (void)record.GetAnchor(fileRecords, rid);
                anchored = true;
            }
            const size_t from = changes.Mark();
            set->GatherAddOrRemove(record, rid, false, changes, entries, &form);
            last.mKept = false;
            if (!keyed || !repeat) continue;
            // Kinds that came or went meanwhile may have given keys of other kinds: not kept.
            bool after[DBIndexTree::kKinds];
            tree->PresentKinds(after);
            if (!std::equal(kinds, kinds + DBIndexTree::kKinds, after)) continue;
            last.mForm = *form;
            last.mFrom = from;
            last.mTo = changes.Mark();
            std::copy(kinds, kinds + DBIndexTree::kKinds, last.mKinds);
            last.mKept = true;
        }
        return;
    }
    bool needsRecord = !entries;
    for (size_t i = 0; !needsRecord && i < mIndexedFields->size(); ++i)
        if (DBIndexSet* set = GetIndexSet(i, (*mIndexedFields)[i])) needsRecord = set->NeedsRecord(entries);
    // What the entries leave out is read through the record.
    HBPosition record;
    if (needsRecord) (void)record.GetAnchor(fileRecords, rid);
    UpdateIndex(record, rid, false, entries);
}

void HostTableCommit::DeleteBatch(HBPosition& fileRecords, std::vector<Doomed>& batch) {
    if (batch.empty()) return;
    std::vector<HBSerialKey<9>> rids;
    rids.reserve(batch.size());
    for (const Doomed& doomed : batch) rids.push_back(doomed.mRid);
    const size_t deleted = DeleteInKeyOrder(fileRecords, rids.data(), rids.size());
    // Where each deleted record's index changes end: where the next one's begin.
    const Doomed last = MarkDoomed(batch.back().mRid, kWriteLock);
    // Where the deletion stopped, the record that failed and those after it: the index
    // changes of all of them go, and those after it are deleted one by one.
    if (deleted < batch.size()) DropChanges(mDoomedMarks.data() + batch[deleted].mMarkAt, batch[deleted].mMarkCount);
    for (size_t i = 0; i < batch.size(); ++i) {
        const Doomed& doomed = batch[i];
        bool written = false, changed = false;
        if (i < deleted) {
            if (mMasterList) mMasterList->Remove(doomed.mRid);
            written = true;
            changed = !SameMarks(i + 1 < batch.size() ? batch[i + 1] : last, doomed);
        } else if (i > deleted) {
            const std::vector<size_t> marks = MarkChanges();
            written = DeleteRecord(fileRecords, doomed.mRid);
            changed = MarkChanges() != marks;
        }
        if (!written) {
            // The record is still there, and so is its lock, for another try.
            Fail(DBError::kFileIOError);
            KeepLock(doomed.mRid, doomed.mType);
            continue;
        }
        // A record that brought the indexes no change waits for nothing, unless an
        // earlier one waits (the locks go back in order).
        if (mPending.empty() && !changed)
            Release(doomed.mRid, doomed.mType, kKindDeleted);
        else
            mPending.push_back({doomed.mRid, doomed.mType, kKindDeleted});
    }
    batch.clear();
    mDoomedMarks.clear();
}

HostTableCommit::Doomed HostTableCommit::MarkDoomed(const HBSerialKey<9>& rid, DBLockType type) {
    const Doomed doomed{rid, type, mDoomedMarks.size(), mChanges.size()};
    for (const DBIndexChanges& changes : mChanges) mDoomedMarks.push_back(changes.Mark());
    return doomed;
}

bool HostTableCommit::SameMarks(const Doomed& one, const Doomed& other) const {
    const size_t* marks = mDoomedMarks.data();
    return one.mMarkCount == other.mMarkCount &&
           std::equal(marks + one.mMarkAt, marks + one.mMarkAt + one.mMarkCount, marks + other.mMarkAt);
}

size_t HostTableCommit::GatheredBytes() const {
    size_t gathered = 0;
    for (const DBIndexChanges& changes : mChanges) gathered += changes.Size();
    return gathered;
}

bool HostTableCommit::ReplaceRecord(HBPosition& oldRecords, HBPosition& newRecords, const HBSerialKey<9>& rid,
                                    bool mayHoldNodes) {
    HBPosition oldRecord, newRecord;
    if (!oldRecord.GetAnchor(oldRecords, rid) || !newRecord.GetAnchor(newRecords, rid)) return false;
    return ReplaceFound(oldRecords, newRecords, rid, oldRecord, newRecord, mayHoldNodes);
}

bool HostTableCommit::ReplaceFound(HBPosition& oldRecords, HBPosition& newRecords, const HBSerialKey<9>& rid,
                                   HBPosition& oldRecord, HBPosition& newRecord, bool mayHoldNodes) {
    // A copy merges into the node it lands on, dropping the values the edited record no
    // longer holds as it goes; nodes are replaced whole, so they go first.
    std::vector<EntryKey> stale;
    EntryKey key{std::in_place, 0};
    NullBlobProxy nothing;
    oldRecord.GetBegin();
    for (int found; mayHoldNodes && (found = oldRecord.GetNext(key, nothing)) != HBPosition::kNoEntry;)
        if (found == HBPosition::kNode) stale.push_back(key);
    // Without nodes to drop first, the copy goes between the two anchors just found rather
    // than finding both records again from their lists.
    if (stale.empty()) return ReplaceAnchored(oldRecord, newRecord);
    bool sound = true;
    for (const EntryKey& entry : stale) sound = oldRecord.Delete(entry) && sound;
    oldRecord.Disassociate();
    newRecord.Disassociate();
    // A new record that went with the old one's nodes (it lay inside them) is no write:
    // copying nothing over the record would delete it.
    if (!stale.empty() && !IsNode(newRecords, rid)) return false;
    return oldRecords.CopyFrom(newRecords, rid, rid, 0, nullptr) != 0 && sound;
}

bool HostTableCommit::ReplaceAnchored(HBPosition& oldRecord, HBPosition& newRecord) {
    if (!oldRecord.IsValid() || !newRecord.IsValid()) return false;
    return oldRecord.CopyFrom(newRecord, KNull, KNull, 0, nullptr) != 0;
}

bool HostTableCommit::StepToCopy(HBPosition& records, const HBSerialKey<9>& rid, HBPosition& record, int& read) {
    read = -1;
    if (sCopyReadWhereStepped.load(std::memory_order_relaxed) && mReader.Grab(record)) {
        const int stepped = mReader.StepAnchor(rid);
        if (stepped == 1) read = mEditedEntries.ReadBelow(mReader) ? 1 : 0;
        mReader.Release();
        if (stepped >= 0) return stepped == 1;
    }
    return StepToRecord(records, rid, record);
}

bool HostTableCommit::ReadEntries(HBPosition& record, DBRecordEntries& entries, bool keepPlace) {
    if (!(keepPlace ? mReader.GrabPlace(record) : mReader.Grab(record))) return entries.ReadBelow(record);
    const bool sound = entries.ReadBelow(mReader);
    mReader.Release();
    return sound;
}

bool HostTableCommit::ReplaceRead(HBPosition& oldRecord, HBPosition& newRecord, const DBRecordEntries& stored,
                                  const DBRecordEntries& edited, HBBulkWriter& writer) {
    // The edited entries are read already: the copy needs nothing more of its record. The
    // writer binds the stored one where it can be restored; anything else is left to the
    // whole copy, which finds out for itself whether both are there.
    if (!newRecord.IsValid(true) || !writer.Grab(oldRecord)) return ReplaceAnchored(oldRecord, newRecord);
    // A page the values fill is cut where the copy's merge would cut it: both leave the
    // same pages.
    writer.SplitAsPositions();
    // The merge's changes in key order, found in one pass: an entry of the stored record
    // to delete (mPut null) or an edited one to put.
    mRecordChanges.clear();
    unsigned puts = 0;
    (void)MergeChanges(
        stored, edited,
        [&](const unsigned char* raw) {
            mRecordChanges.push_back({raw, nullptr});
            return true;
        },
        [&](const DBRecordEntries::Entry& entry) {
            mRecordChanges.push_back({nullptr, &entry});
            return ++puts, true;
        });
    // A record's few changed values mostly lie on its first one's page: each is put from
    // the place, without a descent that learns the page's bound.
    constexpr unsigned kFewPuts = 8;
    if (puts <= kFewPuts) writer.PutFromPlace(puts);
    // The merge itself, stopping at the first write that fails.
    EntryKey key{std::in_place, 0};
    bool sound = true;
    for (const RecordChange& change : mRecordChanges) {
        if (change.mPut) {
            key = edited.Key(*change.mPut);
            sound = writer.Put(key, edited.Value(*change.mPut), change.mPut->mSize);
        } else {
            key = change.mDelete;
            sound = writer.Delete(key);
        }
        if (!sound) break;
    }
    writer.Release();
    return sound;
}

const HostTableCommit::Path& HostTableCommit::RowPath(const HBSerialKey<9>& rid) const {
    unsigned char* k = mRowPath.Bytes();
    std::memcpy(k + 1 + mItemsLength, rid.Bytes() + 1, rid.Length());
    k[0] = static_cast<unsigned char>(mItemsLength + rid.Length());
    return mRowPath;
}

DBError HostTableCommit::GuestMayWrite(const HBSerialKey<9>& rid, int state) const {
    if (mFullAccess) return 0;
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    DBLockPathObj::Remake(mRowTarget, mGuest->GetFileSerialNumber(), RowPath(rid), 0);
    // An upgrade would grant a 10 to a holder that never took the record's 9.
    if (!manager || !mRowTarget || !manager->Holds(mLockUser, *mRowTarget, kRecordLock)) return kNotHeld;
    const int selector = state == DBTransaction::kRowStateNew       ? DBAccess::kCreate
                         : state == DBTransaction::kRowStateDeleted ? DBAccess::kDelete
                                                                    : DBAccess::kEdit;
    // A record that is there is judged as it is stored; a new one by the table's access.
    return NetGuestAccess::MayChangeRecord(*mGuest, mTable, rid, selector);
}

DBError HostTableCommit::MergeGuestEdit(HBPosition& fileRecords, HBPosition& sourceRecords,
                                        const HBSerialKey<9>& rid) const {
    if (!mGuest || mFullAccess) return 0;
    HBPosition stored, edited;
    DBError merged = DBError::kRecordMissing;
    if (stored.GetAnchor(fileRecords, rid) && edited.GetAnchor(sourceRecords, rid))
        merged = NetGuestAccess::MergeEdit(*mGuest, mTable, stored, edited);
    stored.Disassociate();
    edited.Disassociate();
    return merged;
}

DBIndexSet* HostTableCommit::GetIndexSet(size_t index, const HBSerialKey<5>& field) {
    if (mIndexSets.size() <= index) {
        mIndexSets.resize(index + 1);
        mIndexSetTried.resize(index + 1, false);
    }
    if (!mIndexSetTried[index]) {
        mIndexSetTried[index] = true;
        if (mIndexSets[index].Reset(mFileUser, mTable, field) != 0) mIndexSets[index] = DBIndexSetPtr();
    }
    return mIndexSets[index].Get();
}

void HostTableCommit::UpdateIndex(HBPosition& record, const HBSerialKey<9>& rid, bool add,
                                  const DBRecordEntries* entries) {
    if (!mIndexedFields) return;
    // Entries read give every index its field's stored form, made at the first index.
    const bool formable = entries && !DBIndexTree::sGatherAfresh.load(std::memory_order_relaxed);
    bool formed = false;
    for (size_t i = 0; i < mIndexedFields->size(); ++i) {
        DBIndexSet* set = GetIndexSet(i, (*mIndexedFields)[i]);
        if (!set) continue;
        if (formable && !formed) {
            mNewForms.Make(*entries);
            formed = true;
        }
        const std::string* form = formed ? mNewForms.Form(i) : nullptr;
        set->GatherAddOrRemove(record, rid, add, ChangesOf(i), entries, formed ? &form : nullptr);
    }
}

void HostTableCommit::UpdateIndexModify(const std::vector<HBSerialKey<5>>& touched, HBPosition& oldRecord,
                                        HBPosition& newRecord, const HBSerialKey<9>& rid,
                                        const DBRecordEntries* oldEntries, const DBRecordEntries* newEntries) {
    if (!mIndexedFields || mIndexedFields->empty()) return;
    // Entries read on both sides give every index its field's stored forms, made at the
    // first index the row touches.
    const bool formable = oldEntries && newEntries && !DBIndexTree::sGatherAfresh.load(std::memory_order_relaxed);
    bool formed = false;
    for (size_t i = 0; i < mIndexedFields->size(); ++i) {
        const HBSerialKey<5>& field = (*mIndexedFields)[i];
        if (std::find(touched.begin(), touched.end(), field) == touched.end()) continue;
        DBIndexSet* set = GetIndexSet(i, field);
        if (!set) continue;
        if (formable && !formed) {
            mOldForms.Make(*oldEntries);
            mNewForms.Make(*newEntries);
            formed = true;
        }
        const DBStoredFormPair forms{formed ? mOldForms.Form(i) : nullptr, formed ? mNewForms.Form(i) : nullptr};
        set->GatherUpdate(oldRecord, newRecord, rid, ChangesOf(i), oldEntries, newEntries, formed ? &forms : nullptr);
    }
}

DBIndexChanges& HostTableCommit::ChangesOf(size_t index) {
    if (mChanges.size() <= index) mChanges.resize(index + 1);
    return mChanges[index];
}

std::vector<size_t> HostTableCommit::MarkChanges() const {
    std::vector<size_t> marks;
    marks.reserve(mChanges.size());
    for (const DBIndexChanges& changes : mChanges) marks.push_back(changes.Mark());
    return marks;
}

void HostTableCommit::MarkChanges(std::vector<size_t>& marks) const {
    marks.resize(mChanges.size());
    for (size_t i = 0; i < mChanges.size(); ++i) marks[i] = mChanges[i].Mark();
}

bool HostTableCommit::ChangedSince(const std::vector<size_t>& marks) const {
    if (marks.size() != mChanges.size()) return true;
    for (size_t i = 0; i < mChanges.size(); ++i)
        if (mChanges[i].Mark() != marks[i]) return true;
    return false;
}

void HostTableCommit::DropChanges(const std::vector<size_t>& marks) { DropChanges(marks.data(), marks.size()); }

void HostTableCommit::DropChanges(const size_t* marks, size_t count) {
    ForgetRemovals();
    for (size_t i = 0; i < mChanges.size(); ++i) mChanges[i].DropFrom(i < count ? marks[i] : 0);
}

void HostTableCommit::ForgetRemovals() {
    for (LastRemoval& last : mLastRemovals) last.mKept = false;
}

void HostTableCommit::ApplyChanges() {
    ForgetRemovals();
    for (size_t i = 0; i < mChanges.size(); ++i) {
        if (mChanges[i].IsEmpty()) continue;
        if (DBIndexSet* set = i < mIndexSets.size() ? mIndexSets[i].Get() : nullptr)
            set->ApplyChanges(mChanges[i], mLockUser);
        mChanges[i].Clear();
    }
    {
        // The held-back locks go back together: their notices leave as one hand-over.
        DBLockMgr::NoticeRun run;
        // Runs of the same kind go back together, in order.
        std::vector<HBSerialKey<9>> rids;
        for (size_t i = 0; i < mPending.size();) {
            const Pending& first = mPending[i];
            size_t end = i + 1;
            while (end < mPending.size() && mPending[end].mType == first.mType && mPending[end].mKind == first.mKind)
                ++end;
            rids.clear();
            for (size_t k = i; k < end; ++k) rids.push_back(mPending[k].mRid);
            ReleaseEach(rids, first.mType, first.mKind);
            i = end;
        }
    }
    mPending.clear();
}

void HostTableCommit::KeepLock(const HBSerialKey<9>& rid, DBLockType type) {
    if (type == kRecordLock) return;
    const Path recordPath = RowPath(rid);
    // The edit lock again beside the write lock, then the write lock goes: the holder has
    // the record locked throughout. Without the edit lock the write lock stays.
    std::unique_ptr<DBLock> edit;
    if (DBLockManager::Get().Lock(kRecordLock, mLockUser, recordPath, 0, 0, edit) != 0 || !edit) return;
    DBLock handle(mFileUser, recordPath, kRecordLock, mLockUser);
    handle.mType = type;
    DBLockManager::Get().Unlock(handle, 0, false);
}

void HostTableCommit::ReleaseEach(const std::vector<HBSerialKey<9>>& rids, DBLockType type, unsigned long kind) {
    if (rids.empty()) return;
    Path items{std::in_place, 0};
    items.Concat(mTable, KItems);
    DBLockManager::Get().UnlockEach(mFileUser, mLockUser, items, rids.data(), rids.size(), type, kind);
    if (mReleased)
        for (const HBSerialKey<9>& rid : rids) mReleased->push_back({&mFileUser, mTable, rid});
}

void HostTableCommit::Release(const HBSerialKey<9>& rid, DBLockType type, unsigned long kind) {
    DBLock handle(mFileUser, RowPath(rid), kRecordLock, mLockUser);
    handle.mType = type;
    DBLockManager::Get().Unlock(handle, kind, false);
    if (mReleased) mReleased->push_back({&mFileUser, mTable, rid});
}

DBError HostTableCommit::GrabMasterRecordList() {
    DropMasterRecordList();
    Path path{std::in_place, 0};
    path.Concat(mTable, KMasterList);
    const DBError error =
        DBLockManager::Get().Lock(kWriteLock, mLockUser, path, DBLockManager::kWaitForever, 0, mMasterLock);
    if (error != 0 || !mMasterLock) {
        mMasterLock.reset();
        return error != 0 ? error : DBError(DBLockManager::kStopped);
    }
    HBPosition root;
    HBFile* storage = mFileUser.GetDatabaseStorage();
    if (!storage || !root.SetAnchorToRoot(storage)) return DBError::kFileMissing;
    mMasterList = std::make_unique<DBRidList>(root, path, false);
    return 0;
}

void HostTableCommit::DropMasterRecordList() {
    mMasterList.reset();
    if (mMasterLock) DBLockManager::Get().Unlock(*mMasterLock, 0, false);
    mMasterLock.reset();
}

}  // namespace Quarn
