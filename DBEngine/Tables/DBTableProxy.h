#pragma once
// The run-time proxy of a base table for a file user: the table's key (KUnknown once the
// table is gone), its record access, its pending notifications, and what cursors ask of
// it: the change counter, the master record list and set, the status, the global-fields
// record and the library counts of container values. The table manager makes them; until
// it does, the answers it alone can give are refusals, never made-up successes.

#include <atomic>
#include <cstdint>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBAbstractRidList;
class DBAccess;
class DBData;
class DBFieldCatalog;
class DBFieldSpec;
class DBFileUser;
class DBForeignDataSource;
class DBLibrary;
class DBRidList;
class DBRidListIter;
class DBRecordNotifications;
class DBRowSet;
class DBTransaction;
class HBPosition;

class DBTableProxy {
public:
    // What the proxy cannot answer before the table manager exists.
    static constexpr int kUnavailable = 3;

    // The table occurrences, in every open file of the session, whose base table is this
    // table. Shared with other sessions' threads: entries are read under the lock as a
    // reader and changed under it as the writer.
    class TableReferenceList {
    public:
        struct Entry {
            HBSerialKey<5> mOccurrence{std::in_place, 0};
            const DBFileUser* mFileUser = nullptr;  // the occurrence's file; not owned
            uint32_t mCount = 0;  // bit 0: the occurrence has a relationship that deletes in cascade
        };
        static constexpr uint32_t kHasCascade = 1;

        // A copy of the entries taken under the lock, so that no entry is missed or seen
        // twice while the list changes during the work on them.
        std::vector<Entry> Copy() const;
        void Set(std::vector<Entry> entries);

    private:
        mutable SharingLock mLock;
        std::vector<Entry> mEntries;  // guarded by mLock
    };

    // Kinds of table id by serial value: the four-byte serial keys are temporary tables,
    // the range below them table occurrences, any other value a base table.
    static constexpr uint64_t kFirstOccurrenceId = 0x104080;
    static constexpr uint64_t kFirstTempTableId = 0x204080;
    static constexpr uint64_t kLastTempTableId = 0x1020407F;
    static bool IsTempTableId(const HBAbstractKey& table);
    static bool IsOccurrenceId(const HBAbstractKey& table);

    // The proxy of a table (an occurrence id stands for its base table) for a file user.
    DBTableProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    virtual ~DBTableProxy();
    DBTableProxy(const DBTableProxy&) = delete;
    DBTableProxy& operator=(const DBTableProxy&) = delete;

    virtual const DBFileUser& GetFileUser() const { return *mFileUser; }
    // KUnknown when the table no longer exists.
    virtual const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    // The record access level for a selector (0 create, 1 view, 2 edit, 3 delete): 0 none,
    // 1 all records, 2 limited by calculation.
    virtual int GetRowAccessLevel(int selector) const;
    // Applies the record changes left for the table, holding the session's notice pass.
    virtual void ProcessNotifications() const;
    // The proxy's field catalog when it has made one, else null.
    virtual DBFieldCatalog* PeekFieldCatalog() const;

    // ---- the table's sets ----
    // Guards the set list: callers of AddRowSet, RemoveRowSet and FindRowSet hold it, the
    // walks over the sets take it themselves. The list holds no references.
    ReentrantMutex& GetRowSetLock() const { return mRowSetLock; }
    void AddRowSet(DBRowSet* set) const;
    // Order is not kept: the last set takes the freed place.
    void RemoveRowSet(DBRowSet* set) const;
    // The first set of the file user under the set key, or null.
    DBRowSet* FindRowSet(const DBFileUser& fileUser, const HBAbstractKey& setKey) const;
    // Counts processed change batches: a stored set compares it to tell whether the
    // table's data changed since it was written.
    uint32_t GetDataModCount() const { return mDataModCount.load(); }

    // Raised whenever the table's records change; a position anchored straight in the
    // database file holds only while it stays the same.
    virtual uint32_t GetChangeCount() const { return 0; }
    // Every record id of the table; null while unknown.
    virtual const DBAbstractRidList* GetMasterRecList() const { return nullptr; }
    // The set of all records of the table; kUnavailable by default.
    virtual DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const;
    // The file user's record access to the table.
    virtual RefCountedObjPtr<DBAccess> GetTableAccess() const;
    // 0 when the table is usable, else why not (106 once the table is gone).
    virtual DBError GetStatus() const;
    // Anchors the position at the table's global-fields record; kUnavailable by default.
    virtual DBError GetGlobalRowPos(HBPosition& position) const;
    // The external data source the table's records come from; null for a stored table.
    virtual DBForeignDataSource* GetForeignDataSource() const { return nullptr; }
    virtual bool IsReadOnly() const { return false; }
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
    // Puts a record back into the table's record list and its record sets (skip: a set
    // left out); kUnavailable until the table manager keeps the sets.
    virtual DBError ExtendRecordSets(const HBSerialKey<9>& rid, const DBRowSet* skip) const;
    // Takes a record out of the table's record sets; kUnavailable until then.
    virtual DBError PruneRecordSets(const HBSerialKey<9>& rid) const;
    // Takes the records out of the table's record sets; by default one by one, answering
    // the first error.
    virtual DBError PruneRecordSets(const DBAbstractRidList& rids) const;
    // The table's occurrences in the session's files; null while the table manager keeps
    // none.
    virtual const TableReferenceList* GetTableReferenceList() const { return nullptr; }
    // Announces a change of a kind (0x1200 field data) for one record, or all records when
    // rid is null, of the field the field spec names. Notices are the notification service's;
    // until it exists nothing listens.
    virtual void NotifyDataChange(int kind, const HBSerialKey<9>* rid, const DBFieldSpec* spec) const;
    // Drops the cached values of a summary field for a record, or all records when rid is
    // null. No summary values are cached before the summary service exists.
    virtual void FlushSummaries(const HBAbstractKey& field, const HBSerialKey<9>* rid) const;
    // Notes the record as the one visited last and answers the one visited before it;
    // false when none is known (no record was visited yet, or visits are not kept).
    virtual bool SetNextVisitedRow(const HBSerialKey<9>& rid, HBSerialKey<9>& previous) const;

    // ---- what the table manager asks of a proxy ----
    // The table's pending record changes; null while the proxy collects none.
    DBRecordNotifications* GetNotifications() const { return nullptr; }
    // Applies the batch of record changes taken from the collector (the manager's pass,
    // which holds its semaphore); nothing while the proxy collects none.
    void ProcessNotifications(DBRidListIter& iterator) const;
    // Lets go of what the proxy made of the table before its file user goes.
    void Shutdown() const;
    // Empties a temporary table's records and sets (notify: tell the file user).
    void DeleteAllRows(bool notify) const;
    // Releases the table's index sets.
    void ClearIndexSets() const;

protected:
    // For proxies whose answers are scripted: no file user, no table.
    DBTableProxy() = default;

    const DBFileUser* mFileUser = nullptr;
    HBSerialKey<5> mTableKey{std::in_place, 0};
    std::atomic<uint32_t> mDataModCount{0};
    mutable ReentrantMutex mRowSetLock;
    mutable std::vector<DBRowSet*> mRowSets;  // guarded by mRowSetLock
};

}  // namespace Quarn
