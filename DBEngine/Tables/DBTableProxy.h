#pragma once
// The run-time proxy of a base table for a file user. Every set of the table registers
// with it; it owns the table's master record list (the ids of all records), the record set
// of all records, the table's field catalog and cached access, the cached position of the
// global-fields record, the link to an external data source for a foreign table, and the
// collector of record changes that other windows, users and sources leave for the table.
// It turns those changes into changes of every set and into the file user's change hooks,
// and keeps the table's cached record copies in the file user's temporary file.
//
// All work runs on the engine thread, except that changes are collected from any thread.
// mMutex guards only the lazily made members and is never held while calling into sets;
// mRowSetLock (recursive) guards the set lists.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBAbstractRidList;
class DBAccess;
class DBCursor;
class DBData;
class DBFieldCatalog;
class DBFieldSpec;
class DBFile;
class DBFileUser;
class DBForeignDataSource;
class DBIndexSet;
class DBLibrary;
class DBRecordNotifications;
class DBRidList;
class DBRidListIter;
class DBRowSet;
class DBTransaction;
class Task;

class DBTableProxy {
public:
    // What the proxy cannot answer before the service behind it exists.
    static constexpr int kUnavailable = 3;
    // The external source of a foreign table is not connected.
    static constexpr int kSourceNotConnected = 117;

    // Change kinds handed to the file user's hooks.
    static constexpr unsigned long kAttnRecord = 0x1;
    static constexpr unsigned long kAttnAdd = 0x100;
    static constexpr unsigned long kAttnModify = 0x200;
    static constexpr unsigned long kAttnDelete = 0x400;
    // Instead of kAttnRecord: found by resynchronisation, reported by an external source,
    // or a temporary table emptied.
    static constexpr unsigned long kAttnResync = 0x1000;

    // The table occurrences that refer to this table: of windows (owner: the window model)
    // or of other files (owner: the referring file user, value: whether the occurrence
    // deletes in cascade). Readers share the lock and writers hold it alone, each through
    // a guard that knows which side it took.
    class TableReferenceList {
    public:
        struct Entry {
            HBSerialKey<5> mOccurrence{std::in_place, 0};
            const void* mOwner = nullptr;  // not owned
            uint32_t mValue = 0;
        };
        static constexpr uint32_t kHasCascade = 1;

        // The entries, read under the shared side for as long as the guard lives. A walk
        // may take further readers of the same list; it must not change it.
        class ReadGuard {
        public:
            explicit ReadGuard(const TableReferenceList& list) : mList(list) { mList.mLock.ReaderGrab(); }
            ~ReadGuard() { mList.mLock.ReaderRelease(); }
            ReadGuard(const ReadGuard&) = delete;
            ReadGuard& operator=(const ReadGuard&) = delete;
            const std::vector<Entry>& Entries() const { return mList.mEntries; }

        private:
            const TableReferenceList& mList;
        };

        // Appends an entry unless one of the same owner and occurrence is there (its value
        // then stays).
        void Add(const HBSerialKey<5>& occurrence, const void* owner, unsigned long value);
        // Removes every entry of the owner, keeping the order of the rest.
        void RemoveAll(const void* owner);
        // A copy of the entries, so that work on them may change the list.
        std::vector<Entry> Copy() const;

        // The entries as they stood, shared rather than copied (made afresh by each change
        // of the list, which leaves the shared ones as they were), with the count of the
        // list's changes they stand for: while Changes() still answers that count, the
        // list holds those entries, in that order. Work on them may change the list.
        struct Shared {
            std::shared_ptr<const std::vector<Entry>> mEntries;
            uint64_t mChanges = 0;
        };
        Shared Share() const;
        // How many times the list has changed; read without the lock, it answers for
        // every change made before it is read.
        uint64_t Changes() const { return mChanges.load(std::memory_order_acquire); }

    private:
        class WriteGuard {
        public:
            explicit WriteGuard(TableReferenceList& list) : mList(list) { mList.mLock.WriterGrab(); }
            ~WriteGuard() { mList.mLock.WriterRelease(); }
            WriteGuard(const WriteGuard&) = delete;
            WriteGuard& operator=(const WriteGuard&) = delete;

        private:
            TableReferenceList& mList;
        };

        // Under the writer's side: the change counted, and the shared entries made again.
        void Changed();

        mutable SharingLock mLock;
        std::vector<Entry> mEntries;                        // guarded by mLock
        std::shared_ptr<const std::vector<Entry>> mShared;  // guarded by mLock; none while empty
        std::atomic<uint64_t> mChanges{0};
    };

    // Kinds of table id by serial value: the four-byte serial keys are temporary tables,
    // the range below them table occurrences, any other value a base table.
    static constexpr uint64_t kFirstOccurrenceId = 0x104080;
    static constexpr uint64_t kFirstTempTableId = 0x204080;
    static constexpr uint64_t kLastTempTableId = 0x1020407F;
    static bool IsTempTableId(const HBAbstractKey& table);
    static bool IsOccurrenceId(const HBAbstractKey& table);

    // The proxy of a table (an occurrence id stands for its base table) for a file user.
    // One made through DBFileUser::CreateTableProxy belongs to the file user; one made
    // directly, to its maker.
    DBTableProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    // Drops the index sets and the master record set and, for a table of a local file
    // open for writing, stores the data modification count.
    virtual ~DBTableProxy();
    DBTableProxy(const DBTableProxy&) = delete;
    DBTableProxy& operator=(const DBTableProxy&) = delete;

    virtual const DBFileUser& GetFileUser() const { return *mFileUser; }
    // KUnknown when the table does not exist.
    virtual const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    bool IsTempTable() const { return IsTempTableId(GetTableKey()); }
    // The record access level for a selector (0 create, 1 view, 2 edit, 3 delete): 0 none,
    // 1 all records, 2 limited by calculation.
    virtual int GetRowAccessLevel(int selector) const;

    // ---- lazily made members ----
    // The table's field catalog, made on first use; null for a missing table.
    DBFieldCatalog* GetFieldCatalog() const;
    // The field catalog when it has been made, else null.
    virtual DBFieldCatalog* PeekFieldCatalog() const;
    // Every record id of the table, loaded on first use (downloaded first for a hosted
    // file); empty for a missing table.
    virtual const DBAbstractRidList* GetMasterRecList() const;
    long long GetRowCount() const;
    // The set of all records of the table, made on first use; the set service's answer
    // when it cannot be made.
    virtual DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const;
    // The file user's record access to the table.
    virtual RefCountedObjPtr<DBAccess> GetTableAccess() const;
    // 0 when the table is usable, else why not: 106 missing, 100 file unreachable, the
    // source's error for a foreign table.
    virtual DBError GetStatus() const;
    // The external data source the table's records come from; null for a stored table.
    virtual DBForeignDataSource* GetForeignDataSource() const;
    // False when the file was opened for writing, and always for a foreign table.
    virtual bool IsReadOnly() const;

    // ---- the table's sets ----
    // Guards the set list: callers of AddRowSet, RemoveRowSet and FindRowSet hold it, the
    // walks over the sets take it themselves. The list holds no references.
    ReentrantMutex& GetRowSetLock() const { return mRowSetLock; }
    void AddRowSet(DBRowSet* set) const;
    // Order is not kept: the last set takes the freed place.
    void RemoveRowSet(DBRowSet* set) const;
    // The first set of the file user under the set key, or null.
    DBRowSet* FindRowSet(const DBFileUser& fileUser, const HBAbstractKey& setKey) const;
    // Index sets hold one reference each; those of a hosted file are not kept.
    void AddIndexSet(DBIndexSet* set) const;
    void ClearIndexSets() const;
    // Drops the index sets and the master record set.
    void Flush() const;

    // Counts processed change batches: a stored set compares it to tell whether the
    // table's data changed since it was written.
    uint32_t GetDataModCount() const { return mDataModCount.load(); }
    // A transaction committed or reverted records of the table.
    void IncrementDataModCount() const { ++mDataModCount; }
    // Raised each time a record transaction takes up a record of the table or an abort
    // takes its copies back; a record cursor trusts the position it rests on (in the
    // database file or in a transaction's copy) only while this stays the same.
    virtual uint32_t GetChangeCount() const { return mRowGeneration.load(); }
    void IncrementRowGeneration() const { ++mRowGeneration; }

    // ---- walks over the sets ----
    // New records for every set but skip (may be null); nothing at all happens while the
    // master record list was never loaded.
    virtual DBError ExtendRecordSets(const HBSerialKey<9>& rid, const DBRowSet* skip) const;
    void ExtendRecordSets(const DBRidList& rids, DBRidListIter& iter, const DBRowSet* skip) const;
    // Deleted records (KAll: every record) out of every set, then out of the master list.
    virtual DBError PruneRecordSets(const HBSerialKey<9>& rid) const;
    // The list form loads the master list first. A list that is not a stored DBRidList is
    // pruned record by record.
    virtual DBError PruneRecordSets(const DBAbstractRidList& rids) const;
    // Summary values of a summary field (all when field is null) of a record (all when
    // rid is null), or of the listed records, no longer hold.
    void FlushSummaries(const HBSerialKey<9>* rid, const HBSerialKey<5>* field) const;
    void FlushSummaries(const DBRidList& rids, DBRidListIter& iter) const;
    virtual void FlushSummaries(const HBAbstractKey& field, const HBSerialKey<9>* rid) const;
    void FlushRecordSetsToDisk() const;
    void ForEachCursorDo(void (DBCursor::*action)() const) const;
    // Drops the cached access and makes every cursor of every set forget its own.
    void ClearCachedAccess() const;
    // Moves each set whose file user now has another proxy for its table to that proxy.
    void ResetRowSets() const;
    // Builds again each live related set whose stored form went from under the key.
    void RebuildRelatedSets(const HBAbstractKey& key) const;

    // ---- changes and visited records ----
    // Passes a change (kind, one record or none, a field or none) to the file user's
    // OnDataChange with this proxy as the table; the cached value lists that read a table
    // of an external source are marked out of date first.
    virtual void NotifyDataChange(int kind, const HBSerialKey<9>* rid, const DBFieldSpec* spec) const;
    void NotifyDataChange(unsigned long kind, const DBRidList& rids, DBRidListIter& iter,
                          const DBFieldSpec* spec) const;
    // Notes the record as the current visited one (KUnknown and KEnd only move the current
    // one to the last) and answers the one visited before it; false when none is known.
    virtual bool SetNextVisitedRow(const HBSerialKey<9>& rid, HBSerialKey<9>& previous) const;
    HBSerialKey<9> GetLastVisitedRow() const;
    HBSerialKey<9> GetCurrentVisitedRow() const;
    // The collector of the table's record changes; null for a temporary table.
    DBRecordNotifications* GetNotifications() const { return mNotifications.get(); }

    // ---- references ----
    // Occurrences of other files whose table is this one; null while none are kept.
    virtual const TableReferenceList* GetTableReferenceList() const { return &mFileRefs; }
    TableReferenceList& GetFileReferences() const { return mFileRefs; }
    TableReferenceList& GetWindowReferences() const { return mWindowRefs; }

    // ---- change notices and cached records ----
    // Applies the batch of changes collected so far to the sets, the cached records and
    // the file user's hooks; the table manager's pass calls it holding its semaphore.
    void ProcessNotifications(DBRidListIter& iter) const;
    // The same, taking the session table manager's semaphore first.
    virtual void ProcessNotifications() const;
    // Deletes the cached copies of the iterator's records below items (the table's
    // KItems node of the temporary file), leaving those a transaction of the session holds.
    void PurgeRecords(HBPosition& items, DBRidListIter& iter) const;
    // Drops every cached record of the table; a record that cannot go is left, and with a
    // kind other than 0 noted for a later pass. A stopped task ends the walk.
    void FlushRecords(Task& task, unsigned long kind) const;
    // Empties a temporary table (nothing for any other), telling the file user when asked.
    void DeleteAllRows(bool notify) const;
    // Compares a hosted table's loaded master list with the host's and notes what the host
    // added, deleted or (hosts of version 14 and older) may have modified; otherwise
    // gathers the cached records' modification counts below counts. A failed download of
    // the host's list ends the table's resynchronisation with that error.
    DBError ResyncTempFile(HBPosition& counts) const;
    // Moves a foreign table to another source and refreshes everything taken from the old
    // one; with reload the master list is loaded again.
    void ResetForeignDataSource(Task& task, DBForeignDataSource* source, bool reload) const;

    // ---- global-fields record and library ----
    // Anchors the position at the table's global-fields record in the temporary file,
    // downloading it first when missing.
    virtual DBError GetGlobalRowPos(HBPosition& position) const;
    // Set by record cursors when a global field is written.
    void SetGlobalChanged() const { mGlobalChanged = true; }
    // Sends a changed global-fields record to the database file; 0 when there is nothing
    // to send. The record stays marked changed until a copy succeeds, and the stored
    // record keeps its values until the new ones are written.
    DBError UploadGlobalRecord() const;
    // Lets go of the field catalog (and of the library references the cached global
    // record holds) before the file user goes.
    void Shutdown() const;
    // Changes by delta the library reference count of each container value of a record:
    // the record's entries are walked below rowPosition, and those of container fields
    // read from valuePosition (the same record, or the copies a transaction kept of it)
    // into buffer. Nothing without an open, writable file or without container fields.
    // Answers the first failed read or count change; the walk goes on after one.
    DBError UpdateLibraryRefs(DBLibrary& library, const HBPosition& valuePosition, HBPosition& rowPosition,
                              int delta, DBData& buffer) const;
    // The same in the table's library; a transaction commits, reverts and copies records
    // with it.
    virtual DBError UpdateLibraryRefs(const DBTransaction& transaction, const HBPosition& valuePosition,
                                      HBPosition& rowPosition, int delta, DBData& buffer) const;


protected:
    // For proxies whose answers are scripted: no file user, no table.
    DBTableProxy();

    mutable std::atomic<uint32_t> mDataModCount{0};
    mutable std::vector<DBRowSet*> mRowSets;  // guarded by mRowSetLock
    mutable ReentrantMutex mRowSetLock;

private:
    // Marks the cached value lists that read this table out of date, for a foreign table.
    void MarkForeignListsDirty() const;
    // The file user is connected and its file reachable.
    bool IsReachable() const;
    // The table's record in the file user's table catalog.
    bool TableInCatalog() const;
    // Anchors root at the temporary file's root; false when there is none.
    bool AnchorTempRoot(HBPosition& root) const;
    // Whether a transaction of the session holds the record (rid null: any of the table).
    bool IsHeld(const HBSerialKey<9>* rid) const;
    // UploadGlobalRecord's copy of the cached global record into the file; copied tells
    // whether the values reached it (or there was nothing to send).
    DBError CopyGlobalRecord(const DBFile& file, bool& copied) const;
    void LoadMasterList() const;
    void DropMasterSet() const;
    void FlushAllCursors() const;
    void WriteDataModCount() const;

    mutable Mutex mMutex;
    const DBFileUser* mFileUser = nullptr;
    HBSerialKey<5> mTableKey{std::in_place, 0};
    mutable RefCountedObjPtr<DBAccess> mCachedAccess;  // guarded by mMutex
    mutable uint32_t mCachedAccessGeneration = 0;      // guarded by mMutex: the file user's access generation it was read under
    mutable DBError mStatus;                           // guarded by mMutex
    mutable DBForeignDataSource* mForeignSource = nullptr;  // the file user's; not owned
    mutable RefCountedObjPtr<DBFieldCatalog> mFieldCatalog;  // guarded by mMutex
    mutable std::unique_ptr<DBRidList> mMasterList;          // made under mMutex, then kept
    mutable std::atomic<bool> mMasterListLoaded{false};
    mutable RefCountedObjPtr<DBRowSet> mMasterSet;  // guarded by mMutex
    mutable std::atomic<uint32_t> mRowGeneration{0};
    mutable HBSerialKey<9> mLastVisitedRow;     // guarded by mMutex
    mutable HBSerialKey<9> mCurrentVisitedRow;  // guarded by mMutex
    mutable HBPosition mGlobalRowPos;           // guarded by mMutex
    mutable std::atomic<bool> mGlobalChanged{false};
    mutable TableReferenceList mWindowRefs;
    mutable TableReferenceList mFileRefs;
    mutable std::vector<RefCountedObjPtr<DBIndexSet>> mIndexSets;  // guarded by mRowSetLock
    std::unique_ptr<DBRecordNotifications> mNotifications;
};

}  // namespace Quarn
