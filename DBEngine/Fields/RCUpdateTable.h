#pragma once
// The table update that follows a committed field catalog edit: the table's deferred-operation
// list says per field what the change means for the records (remove field data, convert values
// to dates or timestamps, release container data, rebuild or delete an index, recalculate
// dependents). TableUpdater applies the list to every record of the table in one pass and then
// deletes it. A file on the device is updated in this process; a hosted file's update runs on
// the host, asked for with code 273 "Host Update Table".
//
// The list goes only once the pass and every index rebuild succeeded, so that an update cut
// short runs again at the next open of the file.
//
// Code 273: request (after the header, in push order) the table key (its bytes, then their
// count), the session id and the host's file id (32 bits each); the reply is empty, whatever
// happened. The host acts only for the session the header and the request name alike, logged
// in over the calling connection to the file the id (one the host gave that connection)
// names, for a user allowed to change the schema; otherwise nothing changes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

class DBData;
class DBFieldIterator;
class DBFieldSpec;
class DBFileUser;
class DBRecordCursor;
class HBBulkPosition;
class HBBulkWriter;
class DBTransaction;
class RCConnection;
class RCTransactionMap;

class TableUpdater {
public:
    // The task's id.
    static constexpr long kTaskID = 143;
    // The record pass commits its transaction after this many records.
    static constexpr long long kCommitEvery = 512;
    // The database file is missing or read only.
    static constexpr int kFileNotWritable = 804;

    // Whether a pass that only converts values opens its records outside the transaction,
    // which leaves the same records, counts and errors (tests compare the two ways).
    static inline std::atomic<bool> sOpenOutside{true};
    // Whether such a pass converts each batch's records as it reads them and writes their
    // new values and raised counts at the batch's end, in key order under one hold of the
    // file, which leaves the same records, counts and errors (tests compare the ways).
    static inline std::atomic<bool> sBatchWrites{true};

    TableUpdater(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    TableUpdater(const TableUpdater&) = delete;
    TableUpdater& operator=(const TableUpdater&) = delete;
    ~TableUpdater();

    // The whole update for a session (connection: the guest's on a host, else null).
    // lockFirst takes the table lock before touching the list and gives it back after;
    // without it the caller holds the table lock. Answers the first error: a refused table
    // lock or upgrade (list, indexes and records untouched), a failed record pass or index
    // rebuild (the list stays for the next open).
    DBError DoUpdate(unsigned long sessionId, RCConnection* connection, bool lockFirst);

    // The record pass over every record of the table: changed holds the changed fields'
    // keys as its children; recordData says the list has record work; the sets of indexes
    // being rebuilt receive those of calculations that follow a changed field. Answers the
    // error of the last failed commit (with the number of failed commits), or why the
    // table's records could not be walked.
    DBError UpdateRecords(HBPosition& changed, bool recordData, std::vector<DBIndexSetPtr>& sets);
    // Applies the list to the cursor's current record.
    void UpdateRecord(DBRecordCursor& cursor, DBTransaction& transaction, DBFieldIterator& iterator);
    // Converts one field's values of the record at position to the type the flags name.
    void ProcessFieldData(DBFieldIterator& iterator, DBFieldSpec& spec, DBTransaction& transaction,
                          DBRecordCursor& cursor, HBPosition& position, unsigned long flags);
    // Removes one field's values (all, or with 0x0004 those above its repetitions) from the
    // record or global-fields record at position, releasing containers with 0x0008.
    void DeleteFieldData(DBFieldIterator& iterator, DBFieldSpec& spec, DBRecordCursor& cursor,
                         HBPosition& position, unsigned long flags);
    // Removes a global field's value from the working file and the database file; its entry
    // stays until the whole list goes.
    void DeleteGlobalRecordData(DBFieldSpec& spec, unsigned long flags);
    // Drops the entries without work on the records' data; whether any is left.
    bool PruneDeferredList();

    Task& GetTask() { return mTask; }

private:
    struct Entry {
        HBSerialKey<5> mField;
        unsigned long mFlags;
    };
    // The list's entries in key order, up to the end or the first that is not 4 bytes.
    std::vector<Entry> ReadList();
    // Commits the transaction's records; the error of the first that failed, among them
    // and those finished outside it since the last commit.
    DBError Commit(DBTransaction& transaction, const DBRecordCursor& cursor);
    // Whether every record of the pass may be opened outside the transaction: its record
    // work converts values only and nothing follows the changed fields.
    bool CanOpenOutside(bool dependents) const;
    // Opens the cursor's record as the transaction would, without holding it there: false
    // where the transaction's own opening has to run (it meets the same checks and gives
    // their answer).
    bool OpenOutside(const DBRecordCursor& cursor, const DBTransaction& transaction, bool anchor = true);
    // A field a batched pass converts: what each of its values is checked and written with.
    struct BatchField {
        HBSerialKey<5> mField;
        DBDataType mType;
        short mMaxRepetitions;
        const DBFileUser* mSaveUser;
    };
    // A converted value waiting for its batch's writes: the key below the record, the
    // bytes it takes and the field it notes a change of.
    struct BatchValue {
        HBKey<HBAbstractKey::kMaxLength> mKey;
        std::string mBytes;
        DBFieldSpec mSpec;
    };
    // A value as a batched pass reads it from its record, when it is short.
    static constexpr uint32_t kShortValue = 256;
    struct StoredValue {
        short mRepetition;
        uint32_t mSize;
        unsigned char mBytes[kShortValue];
    };
    struct BatchRecord {
        HBSerialKey<9> mRid;
        HBSerialKey<9> mCount;  // raised
        size_t mEnd;            // of its values in mBatchValues
    };
    // The fields of a pass whose every record may be converted in batches (a record that
    // does not fit still takes the way of the one-by-one pass); false when the pass cannot.
    bool PrepareBatches(const DBRecordCursor& cursor, const HBSerialKey<5>& table);
    // Reads and converts the cursor's record into the batch; false, leaving the batch as it
    // was, for a record the one-by-one pass has to take.
    bool ReadIntoBatch(const DBRecordCursor& cursor, const DBTransaction& transaction);
    // What converting each distinct stored value of a batched field came to, for the rest
    // of the pass: the conversion reads nothing but the bytes, the field's type, the file's
    // settings and the clock's year (for a date without one), looked at as each batch begins.
    struct Conversions;
    // Writes the batch's values and raised counts, then notes the changes.
    void WriteBatch(DBTransaction& transaction, const DBRecordCursor& cursor);
    // WriteBatch's writes through the bound writer: each page of the batch's records laid
    // out once for the values that replace others where they stand.
    void WriteBatchBound(HBBulkWriter& writer);
    // Keeps the first failure, in record order, to finish a record opened outside.
    void KeepOutsideFailure(const HBSerialKey<9>& rid);
    // Finishes a record opened outside the transaction, once its work is done, as its
    // commit would; a failure is kept for the batch's commit.
    void FinishOutside(const DBRecordCursor& cursor, const DBTransaction& transaction);
    // Writes a converted value of a record opened outside the transaction as the cursor's
    // write does; kNotOutside where that write has to run itself.
    enum PutResult { kWritten, kFailed, kNotOutside };
    PutResult PutOutside(DBTransaction& transaction, DBData& value, const DBFieldSpec& spec,
                         const DBRecordCursor& cursor, const HBAbstractKey& key);
    // Re-keys the field prototype; false when the table's fields cannot be had.
    bool UseField(const HBAbstractKey& field);
    // Starts rebuilding an indexed field's index and adds its set; a rebuild that cannot
    // start is kept as the update's error. False when nothing was started.
    bool StartRebuild(const HBSerialKey<5>& field, std::vector<DBIndexSetPtr>& sets);
    // A field whose index could not be rebuilt loses its index flags, so that no find
    // trusts the index; the error is kept for the update's result.
    void DropIndexOptions(const HBSerialKey<5>& field, const DBError& error);
    // The indexed calculation fields that follow the changed fields without being changed.
    std::vector<HBSerialKey<5>> IndexedDependents(HBPosition& changed);

    const DBFileUser& mFileUser;
    HBSerialKey<5> mTableKey;
    Task mTask;
    HBPosition mDeferredPos;
    std::unique_ptr<DBData> mScratchValue;  // only during a pass that converts or removes data
    std::unique_ptr<DBField> mFieldProto;   // re-keyed to the field being processed
    OverrideAllErrors mErrorHandler;
    std::vector<Entry> mPassEntries;  // the pruned list during the record pass
    // Whether the cursor's record was opened outside the transaction, and the first
    // failure to finish such a record since the last commit.
    bool mRowOutside = false;
    DBError mOutsideError;
    HBSerialKey<9> mOutsideFailed;
    DBError mIndexError;              // the first failed index rebuild
    // A batched pass: its fields, the table's records node, the record being read, and
    // what waits to be written.
    std::vector<BatchField> mBatchFields;
    HBPosition mItemsPos;
    HBPosition mBatchRowPos;
    std::unique_ptr<HBBulkPosition> mBatchReader;  // bound on mBatchRowPos while a record is read
    std::vector<BatchRecord> mBatchRecords;
    std::vector<BatchValue> mBatchValues;
    std::vector<StoredValue> mBatchStored;  // the values of the record being read
    std::vector<size_t> mBatchFieldEnds;    // of each field's values in mBatchStored
    std::vector<unsigned char> mBatchKeys;  // the keys a batch's writes name
    std::unique_ptr<Conversions> mConversions;
};

class RCUpdateTable : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 273;
    static constexpr const char* kName = "Host Update Table";
    static constexpr uint32_t kCapacity = 20;

    explicit RCUpdateTable(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                           uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Runs the table update of a committed field edit: on the host for a hosted file (the
    // host's answer is not awaited: 0 once the request went), else in this process.
    static DBError Call(const DBFileUser& fileUser, const HBSerialKey<5>& table);

    // The guest's side: true when the request was sent without error. A task stopped before
    // sending sends nothing.
    bool Call(uint32_t hostFileId, uint32_t session, Task& task, const HBSerialKey<5>& table);
    void Perform() override;
};

// Files the table update call under its code and name.
void RegisterUpdateTableCall(RCTransactionMap& map);

}  // namespace Quarn
