// The passes of a record transaction: validation with the interactive error handler,
// commit, revert, relocking and unlocking, each run over the files of the area and the
// tables of each file, with the record cursor finishing each row.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBRemoteLock.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Locks/DBTransactionGuard.h"
#include "DBEngine/Locks/RCCommitRecords.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

constexpr long kCommitTask = 141;
constexpr long kAbortTask = 142;
constexpr uint8_t kCommitSynchronous = 0x01;
constexpr uint8_t kCommitFullAccess = 0x08;
constexpr short kAllAccess = 0xF0;

bool IsForeignTable(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    const DBTableProxy* proxy = fileUser.GetTableProxy(table);
    return proxy && proxy->GetForeignDataSource() != nullptr;
}

// The child keys of a node whose entries are nodes, in key order.
template <class Key>
std::vector<Key> ChildNodes(const HBPosition& parent) {
    std::vector<Key> keys;
    HBPosition walk(parent);
    Key key{std::in_place, 0};
    NullBlobProxy nothing;
    walk.GetBegin();
    for (int found; (found = walk.GetNext(key, nothing)) != HBPosition::kNoEntry;)
        if (found == HBPosition::kNode) keys.push_back(key);
    return keys;
}

// The file ids of the area, in key order; entries that are no file id are left out.
std::vector<uint32_t> FileIds(const HBPosition& area) {
    std::vector<uint32_t> ids;
    for (const HBKey<8>& key : ChildNodes<HBKey<8>>(area)) {
        if (key.Length() != 5 || key.Bytes()[1] != 4) continue;
        const unsigned char* b = key.Bytes() + 2;
        ids.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    return ids;
}

uint64_t CountRowsAt(const HBPosition& fileNode, const Path& path) {
    HBPosition rows;
    if (!rows.GetAnchor(fileNode, path)) return 0;
    uint64_t count = 0;
    HBSerialKey<9> rid{std::in_place, 0};
    DBTransaction::RowState state;
    rows.GetBegin();
    while (DBTransaction::GetNextRow(rows, rid, state)) ++count;
    return count;
}

bool IsHostedFile(const DBFileUser& fileUser) {
    const DBFile* file = fileUser.GetDatabaseFile();
    return file && file->IsHosted();
}

// Which of the records at ids[at] for at in which (ascending ids) have a copy below
// copies, put in present; answers whether the copies are of those records alone. One walk
// over the copies beside the ids, both in key order, while the copies are of the ids; from
// the first copy of another record on, the ids left are each looked up, so that the cost
// follows the ids and not the copies the temporary file holds besides.
// The walk goes under one hold of the temporary file where it can, stepping over the
// copies without reading them.
bool CopiesAmong(HBPosition& copies, const std::vector<HBSerialKey<9>>& ids, const std::vector<size_t>& which,
                 std::vector<size_t>& present) {
    present.clear();
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    NullBlobProxy nothing;
    copies.GetBegin();
    HBBulkPosition reader;
    bool bound = reader.Grab(copies);
    auto step = [&] { return bound ? reader.StepOver(key) : copies.GetNext(key, nothing) != HBPosition::kNoEntry; };
    auto release = [&] {
        if (bound) reader.Release();
        bound = false;
    };
    size_t next = 0;
    while (next < which.size()) {
        if (!step()) {
            release();
            return true;  // the ids left have none
        }
        while (next < which.size() && ids[which[next]] < key) ++next;  // ids without a copy
        if (next < which.size() && ids[which[next]] == key) {
            present.push_back(which[next++]);
            continue;
        }
        // A copy of another record.
        release();
        for (; next < which.size(); ++next)
            if (copies.Get(ids[which[next]]) != HBPosition::kNoEntry) present.push_back(which[next]);
        return false;
    }
    const bool ended = !step();
    release();
    return ended;
}

// Copies kept by earlier commits because a position rested in them go once none does,
// unless a transaction has taken the record up again (the copy is its working copy then).
void DropStrandedCopies(const DBFileUser& fileUser, HBPosition& tempRoot) {
    const DBSession* session = fileUser.GetSession();
    for (const std::basic_string<unsigned char>& bytes : fileUser.TakeStrandedCopies()) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        if (bytes.empty() || bytes.size() > size_t(HBAbstractKey::kMaxLength)) continue;
        std::memcpy(path.Bytes(), bytes.data(), bytes.size());
        if (tempRoot.Get(path) == HBPosition::kNoEntry) continue;
        HBKey<HBAbstractKey::kMaxLength> held{std::in_place, 0};
        DBTransaction::MakeAreaKey(fileUser, path, held);
        if (session && DBTransaction::IsHeld(*session, held)) continue;
        if (!tempRoot.SafeDelete(path)) fileUser.KeepStrandedCopy(path);
    }
}

// A local file's committed records are in the file now: their edited copies leave the
// temporary file, so that the next edit of a record starts from the file's record and not
// from a copy that a change written straight into the file (a table update's) left stale.
// Temporary tables live only there, and external sources finish their own rows. A copy a
// position rests in stays, as the proxy's flush leaves it, until a later commit finds it
// free.
void DropCommittedCopies(const DBFileUser& fileUser, const HBPosition& fileNode) {
    HBFile* temp = fileUser.GetTempFile();
    HBPosition tempRoot;
    if (!temp || !tempRoot.SetAnchorToRoot(temp)) return;
    DropStrandedCopies(fileUser, tempRoot);
    for (const HBSerialKey<5>& table : ChildNodes<HBSerialKey<5>>(fileNode)) {
        if (!table.IsValidSerialKey() || DBTableAlias::IsTemporaryTable(table) || IsForeignTable(fileUser, table))
            continue;
        Path items{std::in_place, 0};
        items.Concat(table, KItems);
        HBPosition rows, copies;
        if (!rows.GetAnchor(fileNode, items) || !copies.GetAnchor(tempRoot, items)) continue;
        std::vector<HBSerialKey<9>> committed;
        HBSerialKey<9> rid{std::in_place, 0};
        DBTransaction::RowState state = DBTransaction::kRowStateNone;
        rows.GetBegin();
        {
            // The rows are listed under one hold of the area where they can be.
            HBBulkPosition area;
            const bool bound = area.Grab(rows);
            while (bound ? DBTransaction::GetNextRow(area, rid, state) : DBTransaction::GetNextRow(rows, rid, state))
                if (state == DBTransaction::kRowStateOpen || state == DBTransaction::kRowStateNew)
                    committed.push_back(rid);
            if (bound) area.Release();
        }
        // Copies of the committed records alone go with the node that holds them, in one
        // deletion of whole pages; a position resting in one of them keeps the node, and
        // then the copies go together in key order, but for the one a position rests in.
        std::vector<size_t> all(committed.size()), present;
        for (size_t at = 0; at < all.size(); ++at) all[at] = at;
        if (CopiesAmong(copies, committed, all, present)) {
            copies.Disassociate();
            rows.Disassociate();
            if (tempRoot.SafeDelete(items)) continue;
            if (!copies.GetAnchor(tempRoot, items)) continue;
        }
        std::vector<const unsigned char*> keys;
        keys.reserve(present.size());
        for (size_t at : present) keys.push_back(committed[at].Bytes());
        // Where the run stopped, the rest go one by one; those a position rests in stay
        // and are noted for the next commit.
        for (size_t at = copies.SafeDeleteEach(keys.data(), keys.size()); at < present.size(); ++at) {
            const HBSerialKey<9>& id = committed[present[at]];
            if (copies.Get(id) != HBPosition::kNoEntry) (void)copies.SafeDelete(id);
        }
        std::vector<size_t> left;
        (void)CopiesAmong(copies, committed, present, left);
        for (size_t at : left) {
            Path kept{std::in_place, 0};
            kept.Concat(table, KItems, committed[at]);
            fileUser.KeepStrandedCopy(kept);
        }
    }
}

}  // namespace

// ---- walking files and tables ----

const DBFileUser* DBTransaction::FindFileUser(uint32_t fileId) const {
    const DBFileUser* found = nullptr;
    if (mCachedFileUser && GetFileId(*mCachedFileUser) == fileId) found = mCachedFileUser;
    if (!found && mSession) found = mSession->GetFileUserFromID(fileId);
    if (!found)
        for (const DBFileUser* fileUser : mFileUsers)
            if (GetFileId(*fileUser) == fileId) found = fileUser;
    return found && found->IsOpen() ? found : nullptr;
}

uint64_t DBTransaction::CountRows(const HBPosition& fileNode) {
    uint64_t count = 0;
    for (const HBSerialKey<5>& table : ChildNodes<HBSerialKey<5>>(fileNode)) {
        Path items{std::in_place, 0};
        items.Concat(table, KItems);
        count += CountRowsAt(fileNode, items);
        Path lists{std::in_place, 0};
        lists.Concat(table, KList);
        HBPosition listNode;
        if (!listNode.GetAnchor(fileNode, lists)) continue;
        for (const HBSerialKey<5>& serial : ChildNodes<HBSerialKey<5>>(listNode)) {
            Path held{std::in_place, 0};
            held.Concat(table, KList, serial, KRequests);
            count += CountRowsAt(fileNode, held);
        }
    }
    return count;
}

DBError DBTransaction::ProcessFiles(FilePass first, FilePass second) {
    {
        Guard hold(*this);
        WritePendingMarks();
    }
    if (!mSession) return 0;
    // The passes read the marks as they go: what they mark is written at once.
    struct Passing {
        int& mPasses;
        explicit Passing(int& passes) : mPasses(passes) { ++mPasses; }
        ~Passing() { --mPasses; }
    } passing(mPasses);
    DBError result = 0;
    DBError gone = 0;
    for (uint32_t id : FileIds(*mArea)) {
        const HBInt32Key fileKey(id);
        const DBFileUser* fileUser = FindFileUser(id);
        if (!fileUser) {
            // The file is no longer open: its rows go, and the caller hears of it.
            Guard hold(*this);
            hold.Sync();
            HBPosition fileNode;
            const uint64_t rows = fileNode.GetAnchor(*mArea, fileKey) ? CountRows(fileNode) : 0;
            fileNode.Disassociate();
            mArea->Delete(fileKey);
            mRowCount = rows < mRowCount ? mRowCount - rows : 0;
            ClearCache();
            gone = kFileGone;
            continue;
        }
        HBPosition fileNode;
        if (!fileNode.GetAnchor(*mArea, fileKey)) continue;
        result = (this->*first)(*fileUser, fileNode);
        if (second && result == 0) result = (this->*second)(*fileUser, fileNode);
        if (result != 0) return result;
    }
    // A file that went away is reported even when the others went through.
    return result != 0 ? result : gone;
}

std::vector<DBForeignDataSource*> DBTransaction::ForeignSources(const DBFileUser& fileUser, HBPosition& fileNode) {
    std::vector<DBForeignDataSource*> sources;
    if (!mHasForeign) return sources;
    for (const HBSerialKey<5>& table : ChildNodes<HBSerialKey<5>>(fileNode)) {
        if (!table.IsValidSerialKey()) continue;
        const DBTableProxy* proxy = fileUser.GetTableProxy(table);
        DBForeignDataSource* source = proxy ? proxy->GetForeignDataSource() : nullptr;
        if (source && std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
    }
    return sources;
}

DBError DBTransaction::ProcessTables(const DBFileUser& fileUser, HBPosition& fileNode, RowPass pass, bool& flag) {
    const std::vector<HBSerialKey<5>> tables = ChildNodes<HBSerialKey<5>>(fileNode);
    // Tables of external sources come after the others.
    for (int sweep = 0; sweep < (mHasForeign ? 2 : 1); ++sweep) {
        for (const HBSerialKey<5>& table : tables) {
            if (!table.IsValidSerialKey()) continue;
            const bool foreign = IsForeignTable(fileUser, table);
            if (mHasForeign && foreign != (sweep == 1)) continue;
            Path items{std::in_place, 0};
            items.Concat(table, KItems);
            HBPosition rows;
            if (!rows.GetAnchor(fileNode, items)) continue;
            DBRecordCursor cursor(fileUser, table, DBRow::MakeKey(KBegin));
            cursor.SetAccessFlags(mAccessFlags);
            const DBError error = (this->*pass)(fileUser, table, rows, cursor, flag);
            rows.Disassociate();
            if (error != 0) return error;
        }
    }
    // Find requests held below table + KList + set serial + KRequests are finished by a
    // request cursor on their reopened set.
    for (const HBSerialKey<5>& table : tables) {
        if (!table.IsValidSerialKey()) continue;
        Path lists{std::in_place, 0};
        lists.Concat(table, KList);
        HBPosition listNode;
        if (!listNode.GetAnchor(fileNode, lists)) continue;
        const std::vector<HBSerialKey<5>> serials = ChildNodes<HBSerialKey<5>>(listNode);
        listNode.Disassociate();
        for (const HBSerialKey<5>& serial : serials) {
            if (!serial.IsValidSerialKey()) continue;
            Path held{std::in_place, 0};
            held.Concat(table, KList, serial, KRequests);
            HBPosition rows;
            if (!rows.GetAnchor(fileNode, held)) continue;
            DBRequestSetPtr set;
            if (set.Reset(fileUser, table, serial) != 0 || !set) continue;
            // A set no window holds any more is not deleted under the pass.
            const bool kept = set->GetKeepStored();
            set->SetKeepStored(true);
            DBError error = 0;
            {
                DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
                cursor.SetAccessFlags(mAccessFlags);
                error = (this->*pass)(fileUser, table, rows, cursor, flag);
            }
            rows.Disassociate();
            set->SetKeepStored(kept);
            if (error != 0) return error;
        }
    }
    return 0;
}

// ---- commit ----

DBError DBTransaction::Commit(InteractiveErrorHandler* handler, bool validateAll, bool skipInvalid) {
    // The rows are checked and written whole, their calculations entered.
    PendingCalculations::BringCurrent(*this);
    DBError result = 0;
    mDroppedRows = 0;
    if (mLocksLost) return kLocksLost;
    if (mRowCount == 0) return 0;
    // Rows counted without an area that holds them cannot be committed: say so, drop nothing.
    if (!mArea->IsValid()) return DBError::kFileIOError;

    mTask = std::make_unique<Task>(kCommitTask, 2, 0, int64_t(mRowCount) * 2);
    mTask->Begin();
    mSkipInvalid = skipInvalid;
    mValidateAll = validateAll;
    mErrorHandler = handler;
    mForeignValidated = false;
    mHandledErrors = uint32_t(mFieldErrors.size());
    const bool overrideAccepted = mOverrideAccepted;

    do {
        result = ProcessFiles(&DBTransaction::ValidateFile);
    } while (ExecuteErrorHandlers(result));

    bool committed = false, commitFailed = false;
    mReleased.clear();
    mReleasedFiles.clear();
    mCommittedFiles.clear();
    if (result == 0 && mRowCount != 0) {
        result = ProcessFiles(&DBTransaction::CommitFile);
        committed = result == 0;
        commitFailed = result != 0;
    }
    DropIndexLocks();
    if (committed) {
        // The file's commit gave every record lock back, each with its change.
        DBRecordCursor::ForgetRowLocks(*this);
    } else if (commitFailed) {
        // The files committed before the failing one are done: their rows leave, so that
        // another try does not write them again and an abort does not undo them.
        DropCommittedFiles();
        // The rows left stay for another try, which needs each record locked as it was left.
        if (!RelockReleased()) mLocksLost = true;
    }
    mReleased.clear();
    mReleasedFiles.clear();
    // Only a commit that went through forgets the rows; skip-invalid dropped the failing
    // ones already.
    Reset(result == 0);

    if (mTask) mTask->End();
    mTask.reset();
    mErrorHandler = nullptr;
    mOverrideAccepted = overrideAccepted;
    return result;
}

DBError DBTransaction::CommitFile(const DBFileUser& fileUser, HBPosition& fileNode) {
    bool committed = false;
    if (DBError error = ProcessTables(fileUser, fileNode, &DBTransaction::CommitRows, committed); error != 0)
        return error;
    // The external sources commit what the validation wrote; one that cannot fails the commit.
    for (DBForeignDataSource* source : ForeignSources(fileUser, fileNode))
        if (DBError error = source->FinishTransaction(*this, false); error != 0) {
            ForgetForeignRows(fileUser, fileNode);
            return error;
        }
    if (!committed) {
        // Nothing of the file's own records to write (rows of temporary tables, external
        // sources, or none left): the file is done all the same.
        mCommittedFiles.push_back(&fileUser);
        return 0;
    }
    const uint8_t flags =
        (mAccessFlags & kAllAccess) == kAllAccess ? uint8_t(kCommitSynchronous | kCommitFullAccess) : kCommitSynchronous;
    bool hosted = false;
    const DBError result = RCCommitRecords::Call(fileUser, mTransactionId, fileNode, flags, &mReleased, &hosted);
    if (result != 0) {
        if (hosted) mReleasedFiles.push_back(&fileUser);
        return result;
    }
    mCommittedFiles.push_back(&fileUser);
    // A commit that went through leaves no lock of the transaction behind.
    KillAllLocks(fileUser);
    if (!hosted) DropCommittedCopies(fileUser, fileNode);
    return result;
}

void DBTransaction::ForgetForeignRows(const DBFileUser& fileUser, HBPosition& fileNode) {
    // What the temporary file holds of the transaction's external records is dropped and
    // announced changed: their next read shows the rows the server kept.
    HBFile* temp = fileUser.GetTempFile();
    HBPosition tempRoot;
    if (!temp || !tempRoot.SetAnchorToRoot(temp)) return;
    for (const HBSerialKey<5>& table : ChildNodes<HBSerialKey<5>>(fileNode)) {
        if (!table.IsValidSerialKey() || !IsForeignTable(fileUser, table)) continue;
        Path items{std::in_place, 0};
        items.Concat(table, KItems);
        HBPosition rows;
        if (!rows.GetAnchor(fileNode, items)) continue;
        const DBTableProxy* proxy = fileUser.GetTableProxy(table);
        HBSerialKey<9> rid{std::in_place, 0};
        RowState state = kRowStateNone;
        rows.GetBegin();
        while (GetNextRow(rows, rid, state)) {
            Path path{std::in_place, 0};
            path.Concat(table, KItems, rid);
            if (tempRoot.Get(path) != HBPosition::kNoEntry) (void)tempRoot.Delete(path);
            if (DBRecordNotifications* notes = proxy ? proxy->GetNotifications() : nullptr)
                notes->AddNotification(rid, 0x1201);
        }
        rows.Disassociate();
        if (proxy) proxy->IncrementRowGeneration();
    }
}

bool DBTransaction::HasCommitted(const DBFileUser& fileUser) const {
    return std::find(mCommittedFiles.begin(), mCommittedFiles.end(), &fileUser) != mCommittedFiles.end();
}

void DBTransaction::DropCommittedFiles() {
    if (mCommittedFiles.empty()) return;
    {
        Guard hold(*this);
        hold.Sync();
        WritePendingMarks();
        for (const DBFileUser* fileUser : mCommittedFiles) {
            const HBInt32Key fileKey(GetFileId(*fileUser));
            HBPosition fileNode;
            if (!fileNode.GetAnchor(*mArea, fileKey)) continue;
            const uint64_t rows = CountRows(fileNode);
            fileNode.Disassociate();
            mArea->Delete(fileKey);
            mRowCount = rows < mRowCount ? mRowCount - rows : 0;
            // The commit gave the locks back itself; their handles go without an unlock.
            DBRecordCursor::ForgetRowLocks(*this, *fileUser);
        }
        ClearCache();
    }
    // Records of these files that the commit released are not locked again.
    mReleased.erase(std::remove_if(mReleased.begin(), mReleased.end(),
                                   [this](const DBReleasedRecord& record) { return HasCommitted(*record.mFileUser); }),
                    mReleased.end());
}

bool DBTransaction::RelockReleased() {
    bool sound = true;
    for (const DBReleasedRecord& released : mReleased) {
        const DBFileUser* fileUser = released.mFileUser;
        Path path{std::in_place, 0};
        path.Concat(released.mTable, KItems, released.mRid);
        DBRecordCursor::ForgetRowLock(*this, *fileUser, path);
        // The record must still be as this transaction wrote or left it.
        DBRecordCursor cursor(*fileUser, released.mTable, released.mRid);
        cursor.SetAccessFlags(mAccessFlags);
        HBKey<HBAbstractKey::kMaxLength> reported{std::in_place, 0};
        std::unique_ptr<DBLock> lock;
        DBError error = DBLockManager::Get().LockWithCount(DBLockManager::kSharedEdit,
                                                           DBLockUser(*fileUser, mTransactionId), path,
                                                           DBLockManager::kWaitForever, &reported, lock);
        if (error == 0 && !lock) error = DBLockManager::kStopped;
        if (error != 0) {
            sound = false;
            continue;
        }
        HBSerialKey<9> now{std::in_place, 0};
        if (reported.Length() > 0) {
            now = reported;
        } else {
            HBPosition root, record;
            HBFile* storage = fileUser->GetDatabaseStorage();
            if (storage && root.SetAnchorToRoot(storage) && record.GetAnchor(root, path) &&
                record.Get(KModCount, now, 10) == HBPosition::kNoEntry)
                now = DBRow::MakeKey(KBegin);
        }
        const RowState state = GetRowState(cursor);
        if (state == kRowStateOpen && !(now == cursor.GetModCount())) sound = false;
        DBRecordCursor::KeepRowLock(*this, *fileUser, path, std::move(lock));
    }
    // A host names no records: every row of its file is locked again, and only of its
    // file, since the other files' rows keep the locks they hold.
    for (const DBFileUser* fileUser : mReleasedFiles) {
        HBPosition fileNode;
        if (!fileNode.GetAnchor(*mArea, HBInt32Key(GetFileId(*fileUser)))) continue;
        DBRecordCursor::ReleaseRowLocks(*this, *fileUser, 0);
        if (LockFile(*fileUser, fileNode) != 0) sound = false;
    }
    return sound;
}

namespace {

std::atomic<bool> sDeletedRowsTogether{true};

// Appends the deleted rows that follow rid in the area to rids, up to a run's length, under
// one hold of the area. True with the first row of another state in rid and state; false
// when the rows ended (ended set) or the run is full.
bool ListDeletedRows(HBPosition& rows, HBSerialKey<9>& rid, DBTransaction::RowState& state,
                     std::vector<HBSerialKey<9>>& rids, bool& ended) {
    constexpr size_t kRun = 1024;
    HBBulkPosition area;
    const bool bound = area.Grab(rows);
    bool held = false;
    while (rids.size() < kRun) {
        if (!(bound ? DBTransaction::GetNextRow(area, rid, state) : DBTransaction::GetNextRow(rows, rid, state))) {
            ended = true;
            break;
        }
        if (state != DBTransaction::kRowStateDeleted) {
            held = true;
            break;
        }
        rids.push_back(rid);
    }
    if (bound) area.Release();
    return held;
}

}  // namespace

void DBTransaction::CommitDeletedRowsTogether(bool together) {
    sDeletedRowsTogether.store(together, std::memory_order_relaxed);
}

DBError DBTransaction::CommitRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows,
                                  DBCursor& cursor, bool& flag) {
    if (mDeferredDependencies) cursor.SetAutoEntryEnabled(false);
    HBPosition tempRoot, working;
    Path items{std::in_place, 0};
    items.Concat(table, KItems);
    if (HBFile* temp = fileUser.GetTempFile(); temp && tempRoot.SetAnchorToRoot(temp)) working.GetAnchor(tempRoot, items);

    DBError result = 0;
    bool any = false;
    HBSerialKey<9> rid{std::in_place, 0};
    RowState state = kRowStateNone;
    // The last opened row's node: the next one's (rows come in key order, so mostly its
    // sibling) is stepped to from there.
    HBPosition touched;
    // Whether the table's records get values at modification, which mark their fields on
    // the row's node: asked at the first opened record committed, as its commit asks it.
    int entersAtModification = -1;
    const bool together = sDeletedRowsTogether.load(std::memory_order_relaxed);
    // held: a run of deleted rows left the row that followed it in rid and state.
    bool held = false, ended = false;
    std::vector<HBSerialKey<9>> deleted;
    rows.GetBegin();
    while (held || (!ended && GetNextRow(rows, rid, state))) {
        held = false;
        if (mTask) (void)mTask->Continue(mTask->mCurrent.load() + 1);
        if (state == kRowStateDeleted && together) {
            // A run of deleted rows is listed under one hold of the area and finished
            // together: a deleted row touches nothing of the area.
            deleted.assign(1, rid);
            held = ListDeletedRows(rows, rid, state, deleted, ended);
            if (mTask) (void)mTask->Continue(mTask->mCurrent.load() + int64_t(deleted.size() - 1));
            const DBError error = cursor.CommitDeletedRows(*this, rows, working, deleted);
            if (result == 0) result = error;
            any = true;
            continue;
        }
        cursor.Set(rid);
        if (state == kRowStateOpen && !cursor.IsFindRequest() && !mDeferredDependencies) {
            // An opened record that no field touched has nothing to commit.
            HBKey<255> key{std::in_place, 0};
            NullBlobProxy nothing;
            bool empty = true;
            // The anchoring leaves the place before the row's first entry.
            const int stepped = touched.StepAnchor(rid);
            if (stepped > 0 || (stepped < 0 && touched.GetAnchor(rows, rid)))
                empty = touched.GetNext(key, nothing) == HBPosition::kNoEntry;
            if (empty) {
                touched.Disassociate();
                (void)RemoveRow(cursor, false);
                continue;
            }
            if (entersAtModification < 0) {
                const RefCountedObjPtr<DBFieldCatalog> catalog = fileUser.GetFieldCatalog(table);
                entersAtModification = catalog && catalog->Test(DBFieldCatalog::kHasModificationList) ? 1 : 0;
            }
            if (entersAtModification == 1) CacheOpenRow(cursor, touched);
        }
        const DBError error = cursor.CommitRow(*this, rows, working, state);
        if (result == 0) result = error;
        any = true;
    }
    if (!any || cursor.IsFindRequest()) return result;
    const DBTableProxy* proxy = fileUser.GetTableProxy(table);
    const bool foreign = proxy && proxy->GetForeignDataSource();
    if (!foreign && !DBTableAlias::IsTemporaryTable(table)) {
        if (IsHostedFile(fileUser) && result == 0) result = RCCommitRecords::UploadRecords(fileUser, table, rows);
        flag = true;
    }
    if (proxy) proxy->IncrementDataModCount();
    return result;
}

// ---- abort and revert ----

void DBTransaction::Abort() {
    PendingCalculations::Forget(*this);
    if (mRowCount == 0) return;
    mTask = std::make_unique<Task>(kAbortTask, 0, 0, int64_t(mRowCount));
    mTask->Begin();
    mDroppedRows = int64_t(mRowCount);
    (void)ProcessFiles(&DBTransaction::RevertFile);
    // Whatever lock a handle still names goes back too.
    DBRecordCursor::ReleaseRowLocks(*this, 0);
    Reset(true);
    mTask->End();
    mTask.reset();
}

DBError DBTransaction::RevertFile(const DBFileUser& fileUser, HBPosition& fileNode) {
    // External sources roll back what the transaction wrote before its rows are reverted.
    for (DBForeignDataSource* source : ForeignSources(fileUser, fileNode)) (void)source->FinishTransaction(*this, true);
    bool reverted = false;
    (void)ProcessTables(fileUser, fileNode, &DBTransaction::RevertRows, reverted);
    if (reverted) {
        DBRecordCursor::ReleaseRowLocks(*this, 0);
        KillAllLocks(fileUser);
    }
    return 0;
}

DBError DBTransaction::RevertRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows,
                                  DBCursor& cursor, bool& flag) {
    HBSerialKey<9> rid{std::in_place, 0};
    RowState state = kRowStateNone;
    rows.GetBegin();
    while (GetNextRow(rows, rid, state)) {
        cursor.Set(rid);
        (void)cursor.RevertRow(*this, rows, state);
        if (mTask) (void)mTask->Continue(mTask->mCurrent.load() + 1);
    }
    if (!cursor.IsFindRequest()) {
        flag = true;
        if (const DBTableProxy* proxy = fileUser.GetTableProxy(table)) {
            proxy->IncrementDataModCount();
            // Cursors resting on the copies just dropped read the records again.
            proxy->IncrementRowGeneration();
        }
    }
    return 0;
}

void DBTransaction::KillAllLocks(const DBFileUser& fileUser) {
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    const RefCountedObjPtr<DBLockPathObj> path = DBLockPathObj::Make(fileUser, KNull);
    if (!manager || !path) return;
    const DBLockUser holder(fileUser, mTransactionId);
    if (const DBFile* file = fileUser.GetDatabaseFile(); file && file->IsHosted()) {
        RCConnection* connection = file->GetStorageFile() ? file->GetStorageFile()->mConnection : nullptr;
        if (connection) {
            const DBRemoteTarget target{holder.mSession, mTransactionId,
                                        file->GetStorageFile()->GetRemoteMainFileId(), &path->mKeyPath};
            DBRemoteKillAllLocks::DoKillAllCall(*connection, target, false);
        }
        return;
    }
    manager->LocalKillAllLocks(holder, path->mFileId, false);
}

// ---- relocking ----

DBError DBTransaction::RelockRecords() {
    const DBError result = ProcessFiles(&DBTransaction::LockFile);
    mLocksLost = result != 0;
    if (result != 0) (void)ProcessFiles(&DBTransaction::UnlockFile);
    return result;
}

DBError DBTransaction::LockFile(const DBFileUser& fileUser, HBPosition& fileNode) {
    bool locked = true;
    const DBError error = ProcessTables(fileUser, fileNode, &DBTransaction::LockRows, locked);
    if (error != 0) return error;
    return locked ? DBError(0) : DBError(kLocksLost);
}

DBError DBTransaction::LockRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows,
                                DBCursor& cursor, bool& flag) {
    if (IsForeignTable(fileUser, table) || cursor.IsFindRequest()) return 0;
    const bool local = !IsHostedFile(fileUser);
    HBSerialKey<9> rid{std::in_place, 0};
    RowState state = kRowStateNone;
    rows.GetBegin();
    while (flag && GetNextRow(rows, rid, state)) {
        cursor.Set(rid);
        Path path{std::in_place, 0};
        path.Concat(table, KItems, rid);
        HBKey<HBAbstractKey::kMaxLength> reported{std::in_place, 0};
        std::unique_ptr<DBLock> lock;
        DBError error = DBLockManager::Get().LockWithCount(DBLockManager::kSharedEdit,
                                                           DBLockUser(fileUser, mTransactionId), path,
                                                           DBLockManager::kWaitForever, &reported, lock);
        if (error == 0 && !lock) error = DBLockManager::kStopped;
        bool failed = error != 0;
        bool gone = false;
        if (!failed && state != kRowStateNew) {
            // The record must be as it was when it was opened. A lock manager that does not
            // report the count leaves a local file's record to tell it.
            HBSerialKey<9> now{std::in_place, 0};
            if (reported.Length() > 0) {
                now = reported;
            } else if (local) {
                HBPosition root, record;
                HBFile* storage = fileUser.GetDatabaseStorage();
                if (storage && root.SetAnchorToRoot(storage) && record.GetAnchor(root, path)) {
                    if (record.Get(KModCount, now, 10) == HBPosition::kNoEntry) now = DBRow::MakeKey(KBegin);
                } else {
                    now = KNull;
                }
            }
            gone = now.IsEmpty() || now == KNull;
            // A deleted row only needs its lock: the record goes either way.
            if (state == kRowStateOpen && (gone || !(now == cursor.GetModCount()))) failed = true;
        }
        if (failed) {
            if (lock) DBLockManager::Get().Unlock(*lock, 0);
            flag = false;
            // A record that no longer exists can only come back as a new one.
            if (state == kRowStateOpen && gone) {
                Guard hold(*this);
                rows.Delete(rid);
                const unsigned char byte = kRowStateNew;
                rows.Put(rid, &byte, 1);
                ClearCache();
            }
            break;
        }
        DBRecordCursor::KeepRowLock(*this, fileUser, path, std::move(lock));
    }
    return 0;
}

DBError DBTransaction::UnlockFile(const DBFileUser& fileUser, HBPosition& fileNode) {
    bool unused = false;
    (void)ProcessTables(fileUser, fileNode, &DBTransaction::UnlockRows, unused);
    DBRecordCursor::ReleaseRowLocks(*this, 0);
    KillAllLocks(fileUser);
    return 0;
}

DBError DBTransaction::UnlockRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows,
                                  DBCursor&, bool&) {
    // The ids the transaction held, for whoever picks the saved state up again.
    HBFile* temp = fileUser.GetTempFile();
    HBPosition root;
    if (!temp || !root.SetAnchorToRoot(temp)) return 0;
    Path addedKey{std::in_place, 0}, deletedKey{std::in_place, 0};
    addedKey.Concat(KState, table, KnAdded);
    deletedKey.Concat(KState, table, KnDeleted);
    DBRidList added(root, addedKey, false), deleted(root, deletedKey, false);
    HBSerialKey<9> rid{std::in_place, 0};
    RowState state = kRowStateNone;
    rows.GetBegin();
    while (GetNextRow(rows, rid, state)) {
        if (state == kRowStateDeleted) (void)deleted.Add(rid);
        else (void)added.Add(rid);
    }
    return 0;
}

// ---- validation ----

DBError DBTransaction::ValidateFile(const DBFileUser& fileUser, HBPosition& fileNode) {
    bool unused = false;
    // The deleted rows of external tables are read first, so that each has its key to be
    // deleted by.
    if (mHasForeign) {
        for (const HBSerialKey<5>& table : ChildNodes<HBSerialKey<5>>(fileNode)) {
            if (!table.IsValidSerialKey() || !IsForeignTable(fileUser, table)) continue;
            Path items{std::in_place, 0};
            items.Concat(table, KItems);
            HBPosition rows;
            if (!rows.GetAnchor(fileNode, items)) continue;
            DBTempRidList deleted(fileUser);
            HBSerialKey<9> rid{std::in_place, 0};
            RowState state = kRowStateNone;
            rows.GetBegin();
            while (GetNextRow(rows, rid, state))
                if (state == kRowStateDeleted) (void)deleted.Add(rid);
            rows.Disassociate();
            if (deleted.IsClear()) continue;
            const DBTableProxy* proxy = fileUser.GetTableProxy(table);
            if (DBForeignDataSource* source = proxy ? proxy->GetForeignDataSource() : nullptr)
                (void)source->TouchRows(table, deleted);
        }
    }
    DBError result = ProcessTables(fileUser, fileNode, &DBTransaction::ValidateRows, unused);
    // Each external source ends its part of the pass; a failed pass undoes what it wrote.
    for (DBForeignDataSource* source : ForeignSources(fileUser, fileNode)) result = source->FinishValidates(*this, result);
    return result;
}

DBError DBTransaction::ValidateRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows,
                                    DBCursor& cursor, bool&) {
    RefCountedObjPtr<DBFieldCatalog> catalog = fileUser.GetFieldCatalog(table);
    if (!catalog) return 0;
    // Every row of an external table is written in this pass, checked or not.
    const bool foreign = IsForeignTable(fileUser, table) && !cursor.IsFindRequest();
    const bool validated = catalog->Test(DBFieldCatalog::kHasRequiredBeginList) ||
                           (mValidateAll && catalog->Test(DBFieldCatalog::kHasRequiredList));
    if (!validated && !foreign) return 0;
    HBPosition required;
    Path listKey{std::in_place, 0};
    if (mValidateAll) listKey = KRequired;
    else listKey.Concat(KRequired, KBegin);
    if (validated && !catalog->GetDependencyListPos(required, listKey)) {
        if (!foreign) return 0;
        required.Invalidate();
    }
    if (foreign) mForeignValidated = true;

    HBSerialKey<9> rid{std::in_place, 0};
    RowState state = kRowStateNone;
    rows.GetBegin();
    while (GetNextRow(rows, rid, state)) {
        if (mTask) (void)mTask->Continue(mTask->mCurrent.load());
        cursor.Set(rid);
        DBError error = cursor.ValidateRow(*this, rows, required, state);
        if (error == 0) continue;
        if (!mSkipInvalid) return error;
        // The failing row goes; the others are committed.
        (void)RemoveRow(cursor, true);
        ++mDroppedRows;
    }
    return 0;
}

bool DBTransaction::ExecuteErrorHandlers(DBError& result) {
    if (mFieldErrors.size() <= mHandledErrors) return false;
    if (!mErrorHandler) {
        const bool again = result == 0 && mDroppedRows > 0 && !mIndexLocks.empty();
        mHandledErrors = uint32_t(mFieldErrors.size());
        return again;
    }
    if (mTask) mTask->End();
    bool again = DropIndexLocks() ? true : mForeignValidated;
    for (size_t i = mHandledErrors; i < mFieldErrors.size(); ++i) {
        ErrorsRecord record = mFieldErrors[i];
        const DBFileUser* fileUser = FindFileUser(record.mFileId);
        if (!fileUser) {
            result = kFileGone;
            again = false;
            break;
        }
        if (record.mError == kOverridable && mOverrideAccepted) record.mError = 0;
        result = record.mError;
        if (result != 0) ProcessFieldError(*fileUser, record.mFieldSpec, mErrorHandler, result);
        if (result != 0) {
            if (!mSkipInvalid) {
                again = false;
                break;
            }
            // The record's row goes, undone.
            DBRecordCursor cursor(*fileUser, record.mFieldSpec.GetTableKey(), record.mRecordId);
            cursor.SetAccessFlags(mAccessFlags);
            if (RemoveRow(cursor, true) == 0) ++mDroppedRows;
            result = 0;
        } else if (record.mError == kOverridable) {
            mOverrideAccepted = true;
        }
    }
    if (mTask) mTask->Begin();
    mHandledErrors = uint32_t(mFieldErrors.size());
    return again;
}

}  // namespace Quarn
