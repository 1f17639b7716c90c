#pragma once
// A record transaction: the unit of record editing of a window or a script. Every record
// (and find request) opened for editing, created or deleted joins it as a row; the record
// cursor edits the record's data and tells the transaction which fields it touched.
//
// The rows live in an area of the engine's temporary file, not in memory, so a
// transaction holds any number of records; only the last row looked up is cached. The
// area's tree: file id (HBInt32Key) / table key / KItems / record id, or file id / table
// key / KList / list key / KRequests / request id. A row of state 1 or 3 is a leaf holding
// the state byte; an open row (state 2) is a node with one child per touched field: the
// field's stored data before its first change, or an empty marker.
//
// While it holds rows the transaction is listed in its session, where IsHeld and the
// table proxies consult it. Record and index locks are held under the holder (file user,
// transaction id), so that one KillAllLocks gives all of them back.
//
// Transactions are used on the engine thread; mMutex guards the area and the cached row
// against the readers that IsHeld runs from other threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBRidList;
class HBBulkPosition;
class DBCursor;
class DBForeignDataSource;
class DBField;
class DBFileUser;
class DBSession;
class DBTableProxy;
class InteractiveErrorHandler;
class SwapIStream;
class SwapOStream;
class Task;

// A record whose lock a commit in this process gave back: its file user, table and id (the
// lock's path is table / KItems / id). Kept small: a commit may release millions.
struct DBReleasedRecord {
    const DBFileUser* mFileUser = nullptr;
    HBSerialKey<5> mTable{std::in_place, 0};
    HBSerialKey<9> mRid{std::in_place, 0};
};

class DBTransaction {
public:
    // Stored as one signed byte in the area.
    enum RowState : int8_t {
        kRowStateNone = 0,     // not in the transaction; skipped by every walk
        kRowStateNew = 1,      // created in the transaction
        kRowStateOpen = 2,     // opened for editing; a node of touched fields
        kRowStateDeleted = 3,  // deleted in the transaction
    };

    // Refused: an external source's passes, which its subsystem supplies.
    static constexpr int kUnavailable = 3;
    static constexpr int kFileGone = 100;
    static constexpr int kRowNotHeld = 101;
    static constexpr int kLocksLost = 307;
    static constexpr int kOverridable = 512;
    // The access flags every cursor of the passes takes.
    static constexpr short kPassAccessFlags = 48;

    // A validation error met while editing, reported at commit time.
    struct ErrorsRecord {
        uint32_t mFileId = 0;
        DBFieldSpec mFieldSpec;
        HBSerialKey<9> mRecordId;
        DBError mError;
        bool operator==(const ErrorsRecord& other) const;
    };

    // An index lock a uniqueness check took; given back when the commit ends.
    struct IndexLockRecord {
        const DBFileUser* mFileUser = nullptr;
        HBKey<HBAbstractKey::kMaxLength> mPath{std::in_place, 0};
    };

    // defer: change notices are held back while set (one notice per table at the end).
    explicit DBTransaction(bool defer = false);
    DBTransaction(const DBTransaction&) = delete;
    DBTransaction& operator=(const DBTransaction&) = delete;
    virtual ~DBTransaction();

    uint32_t GetId() const { return mTransactionId; }
    // The commit drops rows that fail validation (imports).
    bool IsSkippingInvalidRows() const { return mSkipInvalid; }
    // The user accepted a 512: rows changed elsewhere are written over.
    bool IsOverrideAccepted() const { return mOverrideAccepted; }
    // Field errors saved that the error handling has not seen yet.
    bool HasUnhandledFieldErrors() const { return mFieldErrors.size() > mHandledErrors; }
    DBSession* GetSession() const { return mSession; }
    uint64_t GetRowCount() const { return mRowCount; }
    bool IsEmpty() const { return mRowCount == 0; }

    // The cursor's OpenRow with this transaction.
    DBError Add(const DBCursor& cursor);
    // Adds or changes the cursor's row; count: the row counts towards the row count.
    // fresh: a new row whose record id was issued a moment ago, which no row of the
    // transaction can name yet, so that its state goes in without a look for one.
    void AddRow(const DBCursor& cursor, RowState state, bool count, bool fresh = false);
    // Whether a fresh row goes in without that look (on; a test turns it off to compare).
    static void TrustFreshRows(bool trust);
    // Whether an opened row's node is made beside the one opened before where that one's
    // page allows (on; a test turns it off to compare with the search).
    static void StepBesideRows(bool step);
    // Whether the commit lists a run of deleted rows under one hold of the area and has the
    // cursor finish them together (on; a test turns it off to finish each as it is met).
    static void CommitDeletedRowsTogether(bool together);
    // Whether the fields marked on a freshly opened row are written together, once the
    // transaction turns to anything else, rather than each as it is marked (on; a test
    // turns it off to compare).
    static void WriteMarksTogether(bool together);
    // Whether the marks written together go onto the row's node as one run in key order
    // rather than each by its own put in the order they were marked (on; a test turns it
    // off to compare).
    static void WriteMarksAsRun(bool run);
    // AddRow with kRowStateDeleted, counted, for each record of the cursor's table at the
    // ids (ascending), the cursor moving onto each held row: the rows the transaction does
    // not hold yet are written in one pass.
    void AddDeletedRows(DBCursor& cursor, const std::vector<HBSerialKey<9>>& rids);
    // Notes a touched field of an open row: copy keeps the field's data before its first
    // change (a container's old value, whose library reference is settled at commit);
    // otherwise an empty marker. Answers whether the data was copied.
    bool ModifyRow(const DBCursor& cursor, HBPosition& rowPos, const HBAbstractKey& fieldKey, bool copy);
    // Takes the row out; with revert the record is reverted first. 101 when the row is
    // not in the transaction.
    DBError RemoveRow(const DBCursor& cursor, bool revert);
    // 0 when the row is not held (or the transaction is empty).
    RowState GetRowState(const DBCursor& cursor) const;
    // Anchors position at the area node that holds the cursor's row (the table's KItems,
    // or a request list's KRequests); invalid when there is none. Answers the row's state.
    RowState GetTransactionPos(const DBCursor& cursor, HBPosition& position) const;
    // The next row after key below position with a state other than 0; false at the end.
    template <unsigned N>
    static bool GetNextRow(HBPosition& position, HBKeyStorage<N>& key, RowState& state) {
        for (;;) {
            unsigned char byte = 0;
            uint32_t size = 0;
            const int found = position.GetNext(key, &byte, size, 1);
            if (found == HBPosition::kNoEntry) return false;
            const RowState read = found == HBPosition::kNode ? kRowStateOpen : StateOf(byte, size);
            if (read != kRowStateNone) {
                state = read;
                return true;
            }
        }
    }
    // The same through a reader bound to the position, under its hold.
    static bool GetNextRow(HBBulkPosition& reader, HBSerialKey<9>& key, RowState& state);
    // The state a leaf entry's bytes name; a byte that names no state counts as 0.
    static RowState StateOf(unsigned char byte, uint32_t size);
    // The rows a file's node of the area holds: records under each table's items and
    // find requests under each request set the table lists.
    static uint64_t CountRows(const HBPosition& fileNode);

    // Any transaction of the session with rows has an entry at the key (the area's form:
    // file id, then the cursor's key path).
    static bool IsHeld(const DBSession& session, const HBAbstractKey& key);
    // The file user's key in the area's form.
    static void MakeAreaKey(const DBFileUser& fileUser, const HBAbstractKey& keyPath, HBAbstractKey& key);
    // This transaction holds rows of the table.
    bool IsHeld(const DBFileUser& fileUser, const HBSerialKey<5>& table) const;
    // Editing through the cursor takes record locks in this transaction.
    bool IsLocking(const DBCursor& cursor) const;

    // Validates every row (again while the handler asks for it), commits the files and
    // resets. A failed validation without skipInvalid keeps every row for another try and
    // answers its error; so does a failed commit pass. 307 while the locks are lost.
    DBError Commit(InteractiveErrorHandler* handler, bool validateAll, bool skipInvalid);
    // Reverts every row and gives its locks back; errors are not reported.
    void Abort();
    // all: forgets the rows and takes a new id; always: clears the cache and field errors.
    void Reset(bool all);
    // Takes the record locks of every row again (after a restore): 307 when a row cannot
    // be locked or its record changed since it was opened; nothing stays locked then.
    DBError RelockRecords();
    // Writes the saved-session record, keeps the rows in the file user's temporary file and
    // gives the locks back; the transaction is empty afterwards.
    void SaveForHibernation(const DBFileUser& fileUser, SwapOStream& stream);
    // Reads the record back, takes the rows and the id again and relocks.
    DBError RestoreFromHibernation(const DBFileUser& fileUser, SwapIStream& stream);
    // Rows dropped by the last commit for failing validation (all of them by an abort).
    int64_t GetDroppedRows() const { return mDroppedRows; }

    // Hands a change notice to the table's proxy (and so to its file user's hooks), or
    // gathers its kind while notices are deferred.
    void NotifyDataChange(const DBTableProxy& proxy, unsigned long kind, const HBSerialKey<9>* rid,
                          const DBFieldSpec* spec);
    void NotifyDataChange(const DBTableProxy& proxy, unsigned long kind, const DBRidList& rids);
    // Turning deferral off delivers one notice per touched table with the gathered kinds.
    void DeferLocalNotifications(bool defer);
    bool IsDeferringNotifications() const { return mDeferLocalNotifications; }
    unsigned long GetDeferredKinds() const { return mDeferredKinds; }
    // The files whose rows the last commit finished. After a commit that failed part way
    // these rows have left the transaction; the rows of the other files stay for another try.
    const std::vector<const DBFileUser*>& GetCommittedFiles() const { return mCommittedFiles; }

    // Set by the record cursor when it defers dependent-field evaluation to commit time.
    bool HasDeferredDependencies() const { return mDeferredDependencies; }
    void SetDeferredDependencies(bool deferred) { mDeferredDependencies = deferred; }
    // Some field's earlier data was copied (ModifyRow with copy).
    bool HasSavedPriorData() const { return mSavedPriorData; }
    bool HasForeign() const { return mHasForeign; }
    bool AreLocksLost() const { return mLocksLost; }
    short GetAccessFlags() const { return mAccessFlags; }
    InteractiveErrorHandler* GetErrorHandler() const { return mErrorHandler; }

    // ---- field errors ----
    // Keeps a non-zero error unless an equal record is present.
    void SaveFieldError(const DBField& field, const DBFieldSpec& spec, const HBSerialKey<9>& rid, DBError error);
    // Keeps the error; during a commit with a handler clears it (it is shown later);
    // otherwise leaves it for the caller to report.
    void HandleFieldError(const DBField& field, const DBFieldSpec& spec, const HBSerialKey<9>& rid,
                          DBError& error);
    // Forgets every record of the field spec's table, field and repetition and record.
    void RemoveFieldError(const DBField& field, const DBFieldSpec& spec, const HBSerialKey<9>& rid);
    const std::vector<ErrorsRecord>& GetFieldErrors() const { return mFieldErrors; }
    // Field errors are kept per file id; the file user's field errors are named with it.
    static uint32_t GetFileId(const DBFileUser& fileUser);

    // ---- index locks ----
    void AddIndexLock(const DBFileUser& fileUser, const HBAbstractKey& path);
    const std::vector<IndexLockRecord>& GetIndexLocks() const { return mIndexLocks; }
    bool HoldsIndexLock(const DBFileUser& fileUser, const HBAbstractKey& path) const;
    // Gives every index lock back; answers whether any unlock succeeded.
    bool DropIndexLocks();

    // Walks the transaction's error records from mHandledErrors on with the handler;
    // answers whether validation is to run again.
    bool ExecuteErrorHandlers(DBError& result);

private:
    class Guard;
    friend class Guard;

    // ---- passes ----
    using FilePass = DBError (DBTransaction::*)(const DBFileUser& fileUser, HBPosition& fileNode);
    using RowPass = DBError (DBTransaction::*)(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                               HBPosition& rows, DBCursor& cursor, bool& flag);
    // Runs first (and second when first answered 0) on each file of the area.
    DBError ProcessFiles(FilePass first, FilePass second = nullptr);
    // Runs the row pass on each table's rows; answers the first error.
    DBError ProcessTables(const DBFileUser& fileUser, HBPosition& fileNode, RowPass rows, bool& flag);
    const DBFileUser* FindFileUser(uint32_t fileId) const;
    DBError ValidateFile(const DBFileUser& fileUser, HBPosition& fileNode);
    DBError CommitFile(const DBFileUser& fileUser, HBPosition& fileNode);
    DBError RevertFile(const DBFileUser& fileUser, HBPosition& fileNode);
    DBError LockFile(const DBFileUser& fileUser, HBPosition& fileNode);
    DBError UnlockFile(const DBFileUser& fileUser, HBPosition& fileNode);
    DBError NotifyFile(const DBFileUser& fileUser, HBPosition& fileNode);
    DBError ForeignFile(const DBFileUser& fileUser, HBPosition& fileNode);
    // The external sources of the file's tables in the transaction, each once.
    std::vector<DBForeignDataSource*> ForeignSources(const DBFileUser& fileUser, HBPosition& fileNode);
    // After an external source failed to commit: its records' copies go, announced changed.
    void ForgetForeignRows(const DBFileUser& fileUser, HBPosition& fileNode);
    DBError ValidateRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows,
                         DBCursor& cursor, bool& flag);
    DBError CommitRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows, DBCursor& cursor,
                       bool& flag);
    DBError RevertRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows, DBCursor& cursor,
                       bool& flag);
    DBError LockRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows, DBCursor& cursor,
                     bool& flag);
    DBError UnlockRows(const DBFileUser& fileUser, const HBSerialKey<5>& table, HBPosition& rows, DBCursor& cursor,
                       bool& flag);
    // Every lock of the transaction's holder on the file goes.
    void KillAllLocks(const DBFileUser& fileUser);
    // After a failed commit pass: the records whose locks it gave back are locked again,
    // each still as the transaction left it; false when one cannot be.
    bool RelockReleased();
    // The area's row counts after rows were taken out behind the count (skip-invalid).
    void DropRow(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<9>& rid);

    // The row state of the cursor's row; mMutex held.
    RowState LoadRow(const DBCursor& cursor) const;
    // Caches the cursor's row as the open row whose node in the area node stands at, as
    // LoadRow would find it: a pass that stands on the row's node answers the cursor's
    // next questions about the row without a search of the area.
    void CacheOpenRow(const DBCursor& cursor, const HBPosition& node) const;
    // The cursor's row key in the area's form; false when it cannot be named.
    static bool RowKey(const DBCursor& cursor, HBAbstractKey& key);
    static const DBFileUser* FileUserOf(const DBCursor& cursor);
    void ClearCache() const;
    // Writes the marks held back on the cached row; mMutex held.
    void WritePendingMarks() const;
    // Joins or leaves the session's list as the row count says; mMutex not held.
    void SyncSession();
    // Drops the row's entry and the cache; mMutex held.
    void DeleteRowEntry(const HBAbstractKey& key);
    // Writes a leaf state byte at the key, replacing a node; mMutex held.
    bool PutState(const HBAbstractKey& key, RowState state);
    // Makes the node of the cached row, which the area was seen not to hold, and anchors
    // mCachedPos there: true when made.
    bool MakeAbsentNode(const HBAbstractKey& key) const;
    // Anchors position at the node holding the row at key; mMutex held.
    bool AnchorParent(const HBAbstractKey& key, HBPosition& position) const;
    void KeepFileUser(const DBFileUser& fileUser);
    static RowState ReadState(HBPosition& area, const HBAbstractKey& key);
    static bool HoldsKey(const DBTransaction& transaction, const void* key);
    // Gathers a held-back notice's kind and table.
    void Defer(const DBTableProxy& proxy, unsigned long kind);
    void DeliverDeferred();
    // Takes the rows of files whose commit went through out of the area after a commit
    // that failed on a later file; their locks went back with the commit.
    void DropCommittedFiles();
    bool HasCommitted(const DBFileUser& fileUser) const;

    uint32_t mTransactionId;
    DBSession* mSession = nullptr;
    DBSession* mListedIn = nullptr;  // the session whose list holds the transaction
    std::unique_ptr<HBTempPosition> mArea;
    uint64_t mRowCount = 0;
    // Reentrant: the cursor's revert and release, called under it, may ask the state.
    mutable ReentrantMutex mMutex;
    mutable int mDepth = 0;  // guarded by mMutex: nesting of Guard
    mutable const DBFileUser* mCachedFileUser = nullptr;
    mutable HBKey<HBAbstractKey::kMaxLength> mCachedKey{std::in_place, 0};  // area form; empty: none
    mutable RowState mCachedState = kRowStateNone;
    // The area was read at the cached key and had no entry there, and nothing was written
    // there since: opening the row puts its node without looking again.
    mutable bool mCachedAbsent = false;
    mutable HBPosition mCachedPos;
    // With mCachedAbsent: mCachedPos still stands on the node of the row opened before, a
    // sibling of the cached row's (rows come mostly in key order), from which the cached
    // row's node is made beside it rather than searched for.
    mutable bool mCachedBeside = false;
    // While the cached row is one this transaction opened as an empty node, the fields
    // marked on it since are all it holds: a mark is then looked for here, not in the area.
    mutable bool mFreshRow = false;
    mutable std::vector<std::string> mFreshMarks;
    // The last of mFreshMarks, not written yet: held back while the row stays cached
    // outside the passes, and written together before anything else reads or changes the
    // area.
    mutable size_t mPendingMarks = 0;
    // Nesting of the passes, which read the marks as they go.
    int mPasses = 0;
    InteractiveErrorHandler* mErrorHandler = nullptr;
    std::vector<ErrorsRecord> mFieldErrors;
    uint32_t mHandledErrors = 0;
    short mAccessFlags = kPassAccessFlags;
    unsigned long mDeferredKinds = 0;
    bool mDeferredDependencies = false;
    bool mDeferLocalNotifications;
    bool mOverrideAccepted = false;
    bool mValidateAll = false;
    bool mSavedPriorData = false;
    bool mForeignValidated = false;
    bool mSkipInvalid = false;
    bool mHasForeign = false;
    bool mLocksLost = false;
    int64_t mDroppedRows = 0;
    std::vector<IndexLockRecord> mIndexLocks;
    // The file users the area names (by GetFileId). File users are not counted here: a
    // session closes its file users only after its transactions are gone.
    std::vector<const DBFileUser*> mFileUsers;
    // Tables whose notices were held back, for one notice each when deferral ends: the
    // proxy is asked of the file user then, since proxies may be made anew meanwhile.
    struct DeferredTable {
        const DBFileUser* mFileUser;
        HBSerialKey<5> mTable;
    };
    std::vector<DeferredTable> mDeferredTables;
    std::vector<const DBFileUser*> mCommittedFiles;
    std::unique_ptr<Task> mTask;  // of the running commit or abort
    // Records whose locks a failed commit pass gave back (written or found missing), to
    // be locked again for the next try; a hosted file names none, so all of its rows are.
    std::vector<DBReleasedRecord> mReleased;
    std::vector<const DBFileUser*> mReleasedFiles;
    // The table being validated while the pass runs (for skip-invalid).
    HBSerialKey<5> mPassTable{std::in_place, 0};
    const DBFileUser* mPassFileUser = nullptr;
};

}  // namespace Quarn
