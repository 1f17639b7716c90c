#pragma once
// The cursor through which the engine reads, creates, edits and deletes the records of a
// table. A record lives under its key path (base-table key, KItems, record id) in the
// database file of a local file, as a copy in the file user's temporary file (a record a
// transaction edits, one downloaded from a host or loaded from an external source, every
// record of a temporary table), and on the host.
//
// The read side (construction, comparison, record positions, downloads, field values) is
// in DBRecordCursorRead.cpp, editing in DBRecordCursorEdit.cpp, creating in
// DBRecordCursorCreate.cpp.

#include <memory>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBCalcFormula;
class DBDependencyList;
class DBExternalDependencyList;
class DBLock;
class DBTempDependencyList;
struct RCIssuePlace;
template <class T>
class RefCountedObjPtr;

class DBRecordCursor : public DBCursor {
public:
    // What the cursor cannot do yet (editing records comes later).
    static constexpr int kUnavailable = 3;

    DBRecordCursor();
    // On a related set (portal rows), standing before the first record.
    explicit DBRecordCursor(const DBRelatedSetPtr& relatedSet);
    // On a record set, moved to the record id.
    DBRecordCursor(const DBRecordSetPtr& recordSet, const HBSerialKey<9>& rid);
    // On one record of a table or table occurrence of a file user.
    DBRecordCursor(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<9>& rid);
    DBRecordCursor(const DBRecordCursor& other);
    DBRecordCursor& operator=(const DBRecordCursor& other);
    ~DBRecordCursor() override;

    void SetRelatedSet(const DBRelatedSetPtr& relatedSet);

    // ---- the cursor interface ----
    std::unique_ptr<DBCursor> MakeCursor() const override;
    bool operator==(const DBCursor& other) const override;
    bool operator!=(const DBCursor& other) const override;
    bool IsReadable() const override;
    bool IsWriteable() const override;
    bool IsDeleteable() const override;
    bool IsFindRequest() const override;
    DBError Create(DBTransaction& transaction, const DBCursor* source, bool atEnd) override;
    // Whether a cursor keeps, from one record it creates to the next, the places it makes
    // them at: the table's record list in the database file, where their ids are drawn,
    // and the list of copies in the temporary file (on by default; tests compare both).
    static void KeepCreationPlaces(bool keep);
    // Whether a record opened under its edit lock is copied in the search that looks for
    // its copy (on; a test turns it off to compare with the look first, then the copy).
    static void CopyInTheLook(bool copy);
    DBError Delete(DBTransaction& transaction, const long long& count, InteractiveErrorHandler* handler) const override;
    DBError DeleteAll(DBTransaction& transaction, InteractiveErrorHandler* handler) const override;
    DBError GetData(DBData& data, const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                    unsigned short summaryOption) const override;
    // The bytes GetData(data, spec, field, loadFlags, summaryOption) decodes the value from,
    // for a reader that decodes them itself: true, with the record's entry (valid until the
    // cursor's next read or move) and the file user the value is made for, where GetData
    // would decode the value from the entry's bytes alone; false, nothing read, wherever it
    // would go any other way (a typed value, a refused read, a record of a host or in a
    // transaction's copy, a big or missing entry...), which the reader then asks GetData
    // for. A value typed on screen is looked for in room, which is left in any state.
    bool ViewStoredValue(const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags, DBData& room,
                         const unsigned char*& bytes, uint32_t& size, const DBFileUser*& fileUser) const;
    DBError PutData(DBTransaction& transaction, DBData& data, const DBFieldSpec& spec, const DBField& field,
                    InteractiveErrorHandler* handler, bool dataEntry) const override;
    DBError ValidateData(DBTransaction& transaction, DBData& data, const DBField& field, const DBFieldSpec& spec,
                         InteractiveErrorHandler* handler, bool dataEntry) const override;
    DBError SetupRowPos(bool forRead, bool force) const override;
    // Whether a read of a record the cursor is moved to now comes from the database file
    // itself, no temporary copy looked at first or in its place: a local file with no
    // transaction of the file user holding records (or a cursor reading the file only).
    bool ReadsDatabaseFile() const;
    HBPosition* GetRowPos() const override { return mRowPosPtr; }
    DBError OpenRow(DBTransaction& transaction) const override;
    DBError CommitRow(DBTransaction& transaction, const HBPosition& transactionPos, HBPosition& workingPos,
                      int state) const override;
    // A table of neither container fields nor an external source has nothing of a deleted
    // record to finish but its working copy: the run's copies go without the row's lookups.
    DBError CommitDeletedRows(DBTransaction& transaction, const HBPosition& transactionPos, HBPosition& workingPos,
                              const std::vector<HBSerialKey<9>>& rids) override;
    DBError ValidateRow(DBTransaction& transaction, const HBPosition& transactionPos, HBPosition& requiredPos,
                        int state) const override;
    DBError RevertRow(DBTransaction& transaction, const HBPosition& transactionPos, int state) const override;
    void ReleaseRow(DBTransaction& transaction, unsigned long lockFlags) const override;
    const HBAbstractKey& GetKeyPath() const override;
    void Flush() const override;

    // ---- reading ----
    // Brings the current record, and with a count above 1 the following ones, into the
    // temporary file from a host or an external source.
    DBError DownloadRows(long long count) const;
    // Drops a cached copy older than the modification count and reads the record again.
    // A copy brought in by this call is taken as it is.
    DBError UpdateRowPos(const HBSerialKey<9>& modCount) const;
    // UpdateRowPos with the count of a local file's record, read only when the temporary
    // file held a copy already: a copy fetched now has nothing to be compared with.
    DBError UpdateRowPosFromFile(const DBFileUser& fileUser) const;
    // Evaluates an unstored calculation field for the current record.
    DBError GetCalculatedData(DBData& data, const DBFieldSpec& spec, const DBField& field) const;

    // ---- editing ----
    // Takes the record lock OpenRow takes (type 9 on the record's key path) for the
    // transaction without adding the record to it; ReleaseRow or the transaction's end
    // gives it back. 301 when another user holds the record.
    DBError LockRow(const DBTransaction& transaction) const;
    // LockRow for the records at the ids of the cursor's table, in order, stopping at the
    // first refused: how many were locked, and the refusal as LockRow answers it.
    DBError LockRows(const DBTransaction& transaction, const std::vector<HBSerialKey<9>>& rids, size_t& locked) const;
    // Gives back every record lock that OpenRow took in the transaction (its unlock pass).
    static void ReleaseRowLocks(const DBTransaction& transaction, unsigned long lockFlags);
    // The same for the records of one file user's file only.
    static void ReleaseRowLocks(const DBTransaction& transaction, const DBFileUser& fileUser, unsigned long lockFlags);
    // Forgets the handles of the transaction's record locks, which its commit gave back.
    static void ForgetRowLocks(const DBTransaction& transaction);
    static void ForgetRowLocks(const DBTransaction& transaction, const DBFileUser& fileUser);
    static void ForgetRowLock(const DBTransaction& transaction, const DBFileUser& fileUser, const HBAbstractKey& path);
    // Keeps a record lock taken for the transaction on the record at path of the file
    // user's file, to be given back with the record (ReleaseRow) or with all of the
    // transaction's.
    static void KeepRowLock(const DBTransaction& transaction, const DBFileUser& fileUser, const HBAbstractKey& path,
                            std::unique_ptr<DBLock> lock);
    // Points the cursor at a caller's position of the current record.
    DBError SetRowAnchor(HBPosition& position, const HBPosition& anchor) const;
    // SetRowAnchor from the root of file, which is anchored only for a search: a step from
    // the position's record to this one needs none.
    DBError SetRowAnchorIn(HBPosition& position, HBFile* file) const;
    // Both: from anchor, or from the root of file without one.
    DBError SetRowAnchorFrom(HBPosition& position, HBFile* file, const HBPosition* anchor) const;
    // Evaluates what depends on a field just written.
    DBError PullDependencies(DBTransaction& transaction, const HBSerialKey<9>* rid, const DBFieldSpec& spec,
                             const DBField& field) const;
    // Starts collecting dependencies for later evaluation; answers whether any were found.
    bool DeferDependencies(DBTransaction& transaction, HBPosition& position, bool markModified) const;
    void DoDeferredDependencies(DBTransaction& transaction) const;
    void ResetDependencies() const;

    // ---- creating ----
    static DBError CreateTempTableRecord(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                         HBSerialKey<9>& rid);
    // Makes a record just created in a portal belong to the portal's parent record.
    DBError CascadeCreate(DBTransaction& transaction, InteractiveErrorHandler* handler) const;

    // ---- validating ----
    DBError ValidateFieldOptions(const DBData& data, const DBField& field, const DBFieldSpec& spec,
                                 InteractiveErrorHandler* handler) const;
    DBError ValidateByIndex(DBTransaction& transaction, const DBData& data, const DBField& field,
                            const HBPosition& transactionPos, bool lockIndex) const;
    DBError ValidateByCalc(RefCountedObjPtr<DBCalcFormula>& formula, const DBField& field,
                           const DBFieldSpec& spec) const;

protected:
    // SetupRowPos for the cursor's table proxy (null: none) and the file user that holds its
    // records, which the caller has at hand.
    DBError SetupRowPosOf(const DBTableProxy* proxy, const DBFileUser* fileUser, bool forRead, bool force) const;
    // Whether mRowMainPos may be stepped from within file, which holds it.
    bool MainPosMayStep(const HBFile* file) const;
    // Notes that mRowMainPos is being placed in file, whose change count was changes.
    void NoteMainPos(const HBFile* file, uint64_t changes) const;
    // Places mRowMainPos on the current record in database, stepped to from the last record
    // placed there while nothing changed in the file since, its entries taken into the
    // entry cache by the step: false, without a place, when the file has no such record.
    bool PlaceMainPosOnRecord(HBFile* database) const;
    // A record opened under its edit lock in a local file, copied into the temporary file
    // (rooted at tempRoot) in the search that looks for its copy there: 1 copied, 2 its
    // copy was there, 0 the copy failed; -1 nothing done, for the usual look and copy.
    int CopyUnlessThereUnderEditLock(const DBFileUser& fileUser, HBPosition& tempRoot) const;

    mutable DBDependencyList* mDependencyList = nullptr;            // owned
    mutable DBTempDependencyList* mDeferredDependencies = nullptr;  // owned
    mutable DBExternalDependencyList* mExternalDependencies = nullptr;  // owned
    mutable HBPosition mRowMainPos;  // in the database file
    mutable HBPosition mRowTempPos;  // in the file user's temporary file
    mutable HBPosition* mRowPosPtr = &mRowTempPos;
    // mRowPosPtr is mRowMainPos anchored straight in the database file: it holds while
    // the table's change counter equals mTableDirtyCount.
    mutable bool mRowPosIsDirect = false;
    // The database file mRowMainPos was last placed in, and that file's change count just
    // before: the place may be stepped from to another record only while the count stands.
    mutable const HBFile* mRowMainFile = nullptr;
    mutable uint64_t mRowMainChanges = 0;
    // Set when SetupRowPos brought the record into the temporary file: the copy is the
    // record as its source holds it now.
    mutable bool mRowPosFetched = false;
    // While a write opens the record: the position the value's last write went through
    // (null: none), whose anchor, found sound with nothing changed since, vouches for the
    // record's place.
    mutable const HBPosition* mWriteWitness = nullptr;
    // While OpenRow reads the record under the edit lock it just took: a copy fetched now
    // needs no download lock of its own.
    mutable bool mRowEditLocked = false;
    // Set when such a copy was made through mRowTempPos, which then stands at it.
    mutable bool mRowTempCopied = false;
    // Where the ids of the records this cursor creates in a file on the device are drawn:
    // the table's record list kept anchored from one creation to the next. Made by the
    // first creation, never copied with the cursor.
    std::unique_ptr<RCIssuePlace> mIssuePlace;
    // The list of the table's copies in the temporary file, where the last record this
    // cursor created was made, for the next; forgotten with the record positions (Flush),
    // so that a commit's copies can still go in one deletion.
    mutable HBPosition mTempRecords;
    HBSerialKey<5> mTempRecordsTable{std::in_place, 0};
};

}  // namespace Quarn
