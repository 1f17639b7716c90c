#pragma once
// One commit of one file's part of a record transaction, where the file's records live:
// in this process for a local file, on the host for a hosted one. For each table of the
// committed area it updates the field indexes and the master record list, writes the
// edited records into the file and gives back each record lock with the kind of change,
// which is how every other session watching the file learns of the commit.
//
// The committed area is the file's node of a transaction area: table / KItems / record id,
// a row being a state byte (1 new, 3 deleted) or a node of touched fields (2 open). The
// edited records themselves are read from the source: the root of the file user's
// temporary file here, the guest's temporary area on a host.
//
// Each table is committed under its KIndex lock (type 10), each record under its lock
// upgraded from 9 to 10, the master list under its own type-10 lock. A failure does not
// stop the commit: the record stays as it was and, when it is in the file, keeps its lock
// (of kind 9 again), so that the rows can be committed again, and the first error and the
// number of failures are kept for the caller.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

class DBFieldCatalog;
class DBLockPathObj;
class DBFileUser;
class DBRidList;
struct DBReleasedRecord;
class NetGuestFile;
class RCConnection;

class HostTableCommit {
public:
    // Tests: while set, an opened record's edited copy is copied over the stored one whole,
    // entry by entry from the source, rather than written from what the two records hold.
    static std::atomic<bool> sCopyReadRecords;
    // Bits of the commit flags.
    enum : uint8_t { kSynchronous = 0x01, kFullAccess = 0x08 };
    // Change kinds a committed record's lock is given back with.
    enum : unsigned long { kKindAdded = 0x101, kKindModified = 0x201, kKindDeleted = 0x401 };
    // A guest's record that it holds no lock on.
    static constexpr int kNotHeld = 8000;

    // connection: the guest's on a host, null in this process. guest: the guest's file on
    // a host (its temporary area is the source); null in this process.
    HostTableCommit(const DBFileUser& fileUser, uint32_t session, uint32_t transaction, RCConnection* connection,
                    uint8_t flags, NetGuestFile* guest = nullptr);
    HostTableCommit(const HostTableCommit&) = delete;
    HostTableCommit& operator=(const HostTableCommit&) = delete;
    ~HostTableCommit();

    // The source of the edited records, in place of the default (tests and the host).
    void SetSource(const HBPosition& source) { mSource = source; }
    // Collects the records whose locks the commit gave back (written, or found missing, or
    // new and not written); a record of the file the commit could not write keeps its lock
    // for another try.
    void SetReleased(std::vector<DBReleasedRecord>* released) { mReleased = released; }
    // Commits every table below the file's node; answers the first error (0 when none).
    DBError ProcessAll(const HBPosition& fileNode);
    // Failures met, and the first one's code.
    uint16_t GetErrorCount() const { return mErrorCount; }
    int GetErrorCode() const { return mErrorCode; }
    // A new record is copied from the place where its copy was found, without looking
    // for the copy again or for an earlier record at its id (on; a test turns it off to
    // compare).
    static void CopyNewRecordsInPlace(bool inPlace);
    // New records whose copies hold short values only are made together, those that fall
    // on one page of the file in one layout of that page (on; a test turns it off to copy
    // each one by one and compare).
    static void MakeNewRecordsTogether(bool together);
    // An opened record and its edited copy are read and written where the row's check
    // anchored them, without looking for either again (on; a test turns it off to compare).
    static void WriteOpenedRecordsWhereChecked(bool inPlace);
    // On a host, a table's spent uploaded copies that are all its node holds go in one
    // deletion of everything below the node (on; a test turns it off to delete them entry
    // by entry and compare).
    static void DeleteSpentCopiesTogether(bool together);
    // An opened row's touched fields are read off its node's page in one pass where its
    // marks lie whole there, the row anchored from where the walk of the rows stands under
    // the same hold (on; a test turns it off to step to the row and walk its marks one by
    // one, and compare).
    static void ReadMarksInOnePass(bool onePass);
    // An opened record's edited copy is read under the hold that steps to it from the copy
    // before, ahead of its write (on; a test turns it off to read it at the write and
    // compare).
    static void ReadCopiesWhereStepped(bool where);
    // A deleted record whose indexed values give the entries the record gathered before it
    // gave takes that record's removals again for its own id (on; a test turns it off to
    // have each index make every record's keys and compare). The records that did are
    // counted.
    static void RepeatLikeRemovals(bool repeat);
    static std::atomic<unsigned long> sRemovalsRepeated;

private:
    // Goes on while the file user is open with its file and the guest is logged in.
    bool StillGoing() const;
    DBError CommitTable(const HBSerialKey<5>& table, HBPosition& tableNode);
    // The entries, when given, are what the record holds, read already.
    void UpdateIndex(HBPosition& record, const HBSerialKey<9>& rid, bool add,
                     const DBRecordEntries* entries = nullptr);
    // touched: the open row's touched fields (TouchedFields). The entries, when given, are
    // what the records hold, read already.
    void UpdateIndexModify(const std::vector<HBSerialKey<5>>& touched, HBPosition& oldRecord, HBPosition& newRecord,
                           const HBSerialKey<9>& rid, const DBRecordEntries* oldEntries = nullptr,
                           const DBRecordEntries* newEntries = nullptr);
    DBIndexSet* GetIndexSet(size_t index, const HBSerialKey<5>& field);
    // The index changes gathered for the index set at index.
    DBIndexChanges& ChangesOf(size_t index);
    std::vector<size_t> MarkChanges() const;
    // The same into marks, its storage kept from one record to the next.
    void MarkChanges(std::vector<size_t>& marks) const;
    // Whether changes were gathered since the marks were taken.
    bool ChangedSince(const std::vector<size_t>& marks) const;
    void DropChanges(const std::vector<size_t>& marks);
    void DropChanges(const size_t* marks, size_t count);
    // Applies the gathered index changes, index by index in key order, and then gives back
    // the locks of the records they came from: whoever learns of a record's change finds
    // the indexes in step with it.
    void ApplyChanges();
    // Gives back a written or missing record's lock, with its kind of change.
    void Release(const HBSerialKey<9>& rid, DBLockType type, unsigned long kind);
    // The same for records given back one after the other with the same lock and kind.
    void ReleaseEach(const std::vector<HBSerialKey<9>>& rids, DBLockType type, unsigned long kind);
    // A record still in the file that could not be written keeps its lock as the
    // transaction took it (kind 9), the upgrade given back without a change.
    void KeepLock(const HBSerialKey<9>& rid, DBLockType type);
    // Upgrades to write locks the locks of the rows from the one at from on that are allowed
    // and there, in order, as far as they are granted at once; the row at from is upgraded
    // as a single row is when it is not, its refusal going to upgrades. The row after the
    // last one tried.
    size_t UpgradeRun(const std::vector<HBSerialKey<9>>& rids, size_t from, std::vector<DBError>& upgrades);
    DBError GrabMasterRecordList();
    void DropMasterRecordList();
    // With full access: brings the indexes and the master list to the row's change.
    void UpdateListAndIndexes(int state, HBPosition& rows, HBPosition& oldRecords, HBPosition& newRecords,
                              const HBSerialKey<9>& rid);
    // Writes the row's change into the file, then the indexes and the master list; false
    // when the write failed, with the file, indexes and list as they were.
    // newRecord: a new row's copy, anchored where the row's check found it (or null); for
    // an opened row, with storedRecord, its edited copy and its record in the file, both
    // anchored by the row's check and left anchored there (or both null); touchedFields:
    // an opened row's touched fields as the check read them (or null); copyRead: the
    // anchored edited copy's entries as StepToCopy read them into mEditedEntries (1 read,
    // 0 not readable so, -1 not tried: read here).
    bool WriteRecord(int state, HBPosition& rows, HBPosition& fileRoot, const HBAbstractKey& itemsPath,
                     HBPosition& fileRecords, HBPosition& sourceRecords, const HBSerialKey<9>& rid,
                     HBPosition* newRecord = nullptr, HBPosition* storedRecord = nullptr,
                     const std::vector<HBSerialKey<5>>* touchedFields = nullptr, int copyRead = -1);
    // A deleted row's record: its index entries dropped, its master-list place given up;
    // false when it could not be deleted, with the indexes and the list as they were.
    bool DeleteRecord(HBPosition& fileRecords, const HBSerialKey<9>& rid);
    // A record to delete, its lock upgraded and its index changes gathered from marks on:
    // the mark of each index's changes, mMarkCount of them from mMarkAt in mDoomedMarks.
    struct Doomed {
        HBSerialKey<9> mRid;
        DBLockType mType;
        size_t mMarkAt;
        size_t mMarkCount;
    };
    // A record to delete, marked where the index changes stand now.
    Doomed MarkDoomed(const HBSerialKey<9>& rid, DBLockType type);
    bool SameMarks(const Doomed& one, const Doomed& other) const;
    // Lists the rows that follow rid in the transaction's state wanted into rids, up to limit
    // of them, under one hold of its area. Answers true with the first row of another
    // state in rid and state; false when the rows ended (ended set) or the limit was met.
    static bool ListRows(HBPosition& rows, HBSerialKey<9>& rid, DBTransaction::RowState& state,
                         DBTransaction::RowState wanted, size_t limit, std::vector<HBSerialKey<9>>& rids, bool& ended);
    // Commits the deleted row in rid and the deleted rows that follow it, gathered and
    // deleted together. Answers true with the row after them in rid and state, false when
    // the rows ended (ended set) or the commit cannot go on (ended set, failure kept).
    bool CommitDeletedRows(HBPosition& rows, HBPosition& fileRecords, HBSerialKey<9>& rid,
                           DBTransaction::RowState& state, long long& done, bool& ended);
    // Commits the opened row in rid and the opened rows that follow it, of a table without
    // indexes in this process's own commit, a batch at a time: the rows listed, their edited
    // copies and stored records read in key order under one hold of each file, the locks
    // upgraded in runs of rows granted at once, each run's records written under one hold
    // of the file (the values that differ; a record of a node or a long value copied whole
    // as WriteRecord copies it), and then each row's failure and lock as the general loop
    // deals with them, in order. Answers as CommitDeletedRows.
    bool CommitOpenedRows(HBPosition& rows, HBPosition& fileRecords, HBPosition& sourceRecords, HBSerialKey<9>& rid,
                          DBTransaction::RowState& state, long long& done, bool& ended);
    // Writes a stored record's values that differ from its edited copy's, both read
    // already, through a writer bound to the table's records (their node); as ReplaceRead.
    static bool ReplaceReadBelow(HBBulkWriter& writer, const HBSerialKey<9>& rid, const DBRecordEntries& stored,
                                 const DBRecordEntries& edited);
    // Commits the new row in rid and the new rows that follow it, a batch at a time: each
    // copy read from the source, the records' locks upgraded, the records made in the file
    // together page by page where the page takes them (else one by one, as WriteRecord
    // copies one), then each row's master-list place, indexes and lock as the general loop
    // deals with them. On a host the rows the guest may create are checked first, and the
    // copies of those taken join spentCopies. Answers as CommitDeletedRows.
    bool CommitNewRows(HBPosition& rows, HBPosition& fileRoot, const HBAbstractKey& itemsPath,
                       HBPosition& fileRecords, HBPosition& sourceRecords, HBSerialKey<9>& rid,
                       DBTransaction::RowState& state, long long& done, bool& ended,
                       std::vector<HBSerialKey<9>>& spentCopies);
    // Copies a new row's record from the source into the file (from newRecord, its copy
    // anchored already, when given); false with nothing of it left in the file.
    bool CopyNewRecord(HBPosition& fileRoot, const HBAbstractKey& itemsPath, HBPosition& fileRecords,
                       HBPosition& sourceRecords, const HBSerialKey<9>& rid, HBPosition* newRecord);
    // A new record written: its master-list place and its index entries, read back from
    // the file.
    void AddWritten(HBPosition& fileRecords, const HBSerialKey<9>& rid);
    // Reads the records of a batch of rows in key order, stepping from one to the next
    // under one hold of their file (a deleted or opened row's record in the file, a new or
    // opened row's copy in the source): whether each is allowed and there, and (indexed)
    // its entries, into mReadings and mEntries; on a host each row's right to the change
    // of state (the row's state in the transaction) is checked before anything is read.
    void ReadDoomed(HBPosition& fileRecords, const std::vector<HBSerialKey<9>>& rids, bool indexed, int state);
    // A deleted record's index entries gathered; the record is found again only when the
    // entries (read already when given) leave something out.
    void GatherRemoval(HBPosition& fileRecords, const HBSerialKey<9>& rid, const DBRecordEntries* entries);
    // The gathered removals of the last record that went through an index, by the field's
    // stored form there: a run of deleted records holding the same value (the children of
    // one parent) take those changes again for their own ids, without the index making the
    // keys anew. Forgotten whenever the changes are dropped to a mark or applied.
    struct LastRemoval {
        std::string mForm;
        size_t mFrom = 0, mTo = 0;  // its changes' marks
        bool mKinds[DBIndexTree::kKinds] = {};
        bool mKept = false;
    };
    void ForgetRemovals();
    // Deletes the batch's records in one go; each deleted one leaves the master list and
    // its lock goes back (or waits for the indexes), as one deleted alone.
    void DeleteBatch(HBPosition& fileRecords, std::vector<Doomed>& batch);
    size_t GatheredBytes() const;
    // The fields an open row touched, once each (repetitions of one field count once), in
    // the row's order. rowNode, when given, is kept from row to row: where the rows' place
    // (on the row, as the walk of the rows left it) does not anchor the row under the
    // reader's hold, rowNode is stepped to it from the row it was left at (a sibling)
    // where it can be, and left anchored there.
    // reader, when given, is the one the walk binds (a kept one, not made for each row).
    static void TouchedFields(const HBPosition& rows, const HBSerialKey<9>& rid, std::vector<HBSerialKey<5>>& touched,
                              HBPosition* rowNode = nullptr, HBBulkPosition* reader = nullptr);
    // The marks below the bound reader's anchor (a row node, before its first entry), their
    // fields into touched as TouchedFields takes them.
    static void ReadMarks(HBBulkPosition& reader, std::vector<HBSerialKey<5>>& touched);
    // The field of a mark's key, once.
    static void TakeTouched(const HBAbstractKey& key, std::vector<HBSerialKey<5>>& touched);
    // One of them is a field the table indexes.
    bool TouchesIndexedField(const std::vector<HBSerialKey<5>>& touched) const;
    // Makes old hold exactly what new holds (an opened record written back); mayHoldNodes
    // false when the old record is known to hold values only.
    static bool ReplaceRecord(HBPosition& oldRecords, HBPosition& newRecords, const HBSerialKey<9>& rid,
                              bool mayHoldNodes = true);
    // ReplaceRecord for the two records anchored already at rid below their lists. Both
    // stay anchored when the old record held no nodes; else they are let go.
    static bool ReplaceFound(HBPosition& oldRecords, HBPosition& newRecords, const HBSerialKey<9>& rid,
                             HBPosition& oldRecord, HBPosition& newRecord, bool mayHoldNodes);
    // The same for two records anchored already, the old one holding values only.
    static bool ReplaceAnchored(HBPosition& oldRecord, HBPosition& newRecord);
    // The same for two records of short values read already (their entries), as that
    // copy leaves the old one: in key order, the entries only it holds deleted, those the
    // edit changed or added put, the same bytes left as they are, under one hold of the
    // file, through the writer (kept unbound between records).
    bool ReplaceRead(HBPosition& oldRecord, HBPosition& newRecord, const DBRecordEntries& stored,
                     const DBRecordEntries& edited, HBBulkWriter& writer);
    // A record's entries read below its place, through the kept reader where it binds;
    // with keepPlace the record is left before its first entry, where the reader bound it
    // (a stored record about to take its changed values: the first is put from there
    // without a search).
    bool ReadEntries(HBPosition& record, DBRecordEntries& entries, bool keepPlace = false);
    // An opened row's edited copy anchored at rid below records, stepped to from the copy
    // record stands on under the kept reader's hold where it can be, and its entries read
    // into mEditedEntries under the same hold (read: 1 when they were, 0 when they cannot
    // be read so, -1 when the step was not taken so): the copy is the transaction's own,
    // which nothing else writes. False when there is no such copy.
    bool StepToCopy(HBPosition& records, const HBSerialKey<9>& rid, HBPosition& record, int& read);
    void Fail(const DBError& error);
    using Path = HBKey<HBAbstractKey::kMaxLength>;
    // The path of a row's record below the file (table / KItems / id), the table's part of
    // it written once per table: each row's rights, lock upgrade and release name it. The
    // next call writes over it.
    const Path& RowPath(const HBSerialKey<9>& rid) const;
    // On a host: whether the guest holds the record's lock and its access allows the change.
    DBError GuestMayWrite(const HBSerialKey<9>& rid, int state) const;
    // On a host: the guest's edited copy of an opened record made whole from the stored one
    // (NetGuestAccess::MergeEdit); 0, or why the row is refused.
    DBError MergeGuestEdit(HBPosition& fileRecords, HBPosition& sourceRecords, const HBSerialKey<9>& rid) const;

    const DBFileUser& mFileUser;
    HBPosition mSource;
    DBLockUser mLockUser;
    RefCountedObjPtr<NetGuestFile> mGuest;
    Task mTask;
    HBSerialKey<5> mTable{std::in_place, 0};
    RefCountedObjPtr<DBFieldCatalog> mCatalog;
    const std::vector<HBSerialKey<5>>* mIndexedFields = nullptr;
    std::vector<DBIndexSetPtr> mIndexSets;
    std::vector<bool> mIndexSetTried;
    std::vector<DBIndexChanges> mChanges;
    struct Pending {
        HBSerialKey<9> mRid;
        DBLockType mType;
        unsigned long mKind;
    };
    // What ReadDoomed found of each record of a batch.
    struct Reading {
        DBError mAllowed = 0;
        bool mThere = false;
        bool mRead = false;  // its entries are in mEntries
    };
    std::vector<Reading> mReadings;
    std::vector<DBRecordEntries> mEntries;
    std::vector<size_t> mDoomedMarks;  // the marks of a batch's records to delete
    std::vector<LastRemoval> mLastRemovals;  // of each index
    unsigned long mRemovalsRepeated = 0;     // counted into sRemovalsRepeated with the table
    // The same of the edited copies of a batch of opened rows.
    std::vector<Reading> mCopyReadings;
    std::vector<DBRecordEntries> mCopyEntries;
    std::vector<Pending> mPending;  // record locks given back once the indexes follow
    std::unique_ptr<DBRidList> mMasterList;
    std::unique_ptr<DBLock> mMasterLock;
    std::unique_ptr<HBTempPosition> mEarlier;  // the earlier values of the table's written records
    HBPosition mRowNode;                       // the last written opened row's node, stepped from
    // The rows' walks and writes, bound for one row at a time: made once for the table.
    HBBulkPosition mReader;
    HBBulkWriter mWriter;
    // An opened record's stored and edited entries as WriteRecord reads them.
    DBRecordEntries mKeptEntries, mEditedEntries;
    // Where the index changes stood before an opened record's were gathered (WriteRecord).
    std::vector<size_t> mWriteMarks;
    // ReplaceRead's changes of one record, in key order: a stored entry's key to delete
    // (mPut null) or an edited entry to put; kept from one record to the next.
    struct RecordChange {
        const unsigned char* mDelete;
        const DBRecordEntries::Entry* mPut;
    };
    std::vector<RecordChange> mRecordChanges;
    // The indexed fields' stored forms in a record's two sets of entries (a new or deleted
    // record's in the second), made in one walk of each for all its indexes.
    DBStoredForms mOldForms, mNewForms;
    std::vector<DBReleasedRecord>* mReleased = nullptr;
    mutable Path mRowPath{std::in_place, 0};
    unsigned mItemsLength = 0;  // of mRowPath's table and KItems
    // The rows' target of the guest's lock check: remade in place from row to row.
    mutable RefCountedObjPtr<DBLockPathObj> mRowTarget;
    bool mFullAccess;
    int mErrorCode = 0;
    uint16_t mErrorCount = 0;
};

}  // namespace Quarn
