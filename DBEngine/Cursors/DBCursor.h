#pragma once
// The engine's position on one record of a row set, and the base of every cursor: the
// record cursor that reads and edits records, the find-request cursor and the index
// cursor. Whatever must know which record, of which table occurrence, with which rights,
// passes a cursor.
//
// A cursor holds a counted reference to its row set and is listed in the set's cursor
// list while attached; it stands before the first record (KBegin), on a record, or after
// the last (KEnd). It caches the record's offset, sort path, key path, record position and
// access answers, and drops them on every move. Moves never fail: at either end the cursor
// stands on KBegin or KEnd and answers false. Everything but the cursor-list registration
// runs on the engine thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBBinaryData;
class DBData;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBRelatedSetPtr;
class DBTableProxy;
class DBTransaction;
class HBEntryCache;
class HBFile;
class HBPosition;
class InteractiveErrorHandler;

class DBCursor {
public:
    // Bits of the access word: the low four are the cached access answers, the rest
    // switches a caller sets.
    enum AccessFlags : uint16_t {
        kCursorReadChecked = 0x0001,
        kCursorReadAllowed = 0x0002,
        kCursorWriteChecked = 0x0004,
        kCursorWriteAllowed = 0x0008,
        kCursorNoRecordAccessCheck = 0x0010,  // records count as readable, writeable, deletable, creatable
        kCursorNoFieldAccessCheck = 0x0020,   // field access errors 201 and 202 are not reported
        kCursorDirectFileAccess = 0x0040,     // read from the database file, never the temporary file (local files)
        kCursorNoRecordLocks = 0x0080,
        kCursorNoCascadeDelete = 0x0100,
        kCursorNoDependencies = 0x0200,
        kCursorNoRelatedSetCache = 0x0400,
        kCursorTempFileOnly = 0x1000,         // records exist only in the temporary file
        kCursorInCalculation = 0x2000,
    };
    static constexpr uint16_t kCursorAccessCache = 0x000F;
    // The switches a cursor on a temporary table takes on attachment.
    static constexpr uint16_t kCursorTempTableFlags = 0x13B0;
    static constexpr short kDefaultPrefetchCount = 25;

    DBCursor();
    explicit DBCursor(const DBRowSetPtr& rowSet);
    // Copies the position, the cached answers and the switches; the related-set pointer,
    // the iterator and the utility buffer start empty. The copy registers with the set.
    DBCursor(const DBCursor& other);
    DBCursor& operator=(const DBCursor&) = delete;
    virtual ~DBCursor();

    // ---- virtual interface; the record cursor implements it ----
    virtual std::unique_ptr<DBCursor> MakeCursor() const = 0;
    virtual bool operator==(const DBCursor& other) const = 0;
    virtual bool operator!=(const DBCursor& other) const = 0;
    virtual bool IsReadable() const = 0;
    virtual bool IsWriteable() const = 0;
    virtual bool IsDeleteable() const = 0;
    virtual bool IsFindRequest() const = 0;
    // The current record id is set in the table's master record list.
    virtual bool RowExists() const;
    virtual DBError Create(DBTransaction& transaction, const DBCursor* source, bool atEnd) = 0;
    virtual DBError Delete(DBTransaction& transaction, const long long& count,
                           InteractiveErrorHandler* handler) const = 0;
    virtual DBError DeleteAll(DBTransaction& transaction, InteractiveErrorHandler* handler) const = 0;
    virtual DBError GetData(DBData& data, const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                            unsigned short summaryOption) const = 0;
    virtual DBError PutData(DBTransaction& transaction, DBData& data, const DBFieldSpec& spec, const DBField& field,
                            InteractiveErrorHandler* handler, bool dataEntry) const = 0;
    virtual DBError ValidateData(DBTransaction& transaction, DBData& data, const DBField& field,
                                 const DBFieldSpec& spec, InteractiveErrorHandler* handler, bool dataEntry) const = 0;
    // Anchors the record position at the current record, for reading or writing.
    virtual DBError SetupRowPos(bool forRead, bool force) const = 0;
    virtual HBPosition* GetRowPos() const = 0;
    virtual DBError OpenRow(DBTransaction& transaction) const = 0;
    // Finishes a held record at commit: transactionPos is the transaction's area of the
    // table, workingPos the table's records in the temporary file. Answers the first
    // error, so that a commit that did not happen is not reported as one.
    virtual DBError CommitRow(DBTransaction& transaction, const HBPosition& transactionPos, HBPosition& workingPos,
                              int state) const = 0;
    // Finishes a run of held deleted records at the ids (ascending) as CommitRow finishes
    // each, the cursor left on the last; answers the first error. The base commits them
    // one by one.
    virtual DBError CommitDeletedRows(DBTransaction& transaction, const HBPosition& transactionPos,
                                      HBPosition& workingPos, const std::vector<HBSerialKey<9>>& rids);
    // Record-time checks of a held record; the base has none.
    virtual DBError ValidateRow(DBTransaction& transaction, const HBPosition& transactionPos,
                                HBPosition& requiredPos, int state) const;
    // Undoes what a held record's editing left; answers the first error.
    virtual DBError RevertRow(DBTransaction& transaction, const HBPosition& transactionPos, int state) const = 0;
    virtual void ReleaseRow(DBTransaction& transaction, unsigned long lockFlags) const = 0;
    // The record's key path: base-table key, KItems, record id.
    virtual const HBAbstractKey& GetKeyPath() const = 0;
    // Forgets the record positions.
    virtual void Flush() const = 0;

    // ---- attachment ----
    void SetRowSet(const DBRowSetPtr& rowSet);
    const DBRowSetPtr& GetRowSet() const { return mRowSet; }
    // Moves to KBegin and detaches from the row set.
    void Disassociate();
    // The row set's table proxy, null when detached or without one.
    DBTableProxy* GetTableProxy() const;

    // ---- moving; each answers whether the cursor now stands on a record ----
    bool Get(const long long& offset);
    bool Offset(const long long& delta);
    void Set(const DBRow& row);
    void Set(const HBSerialKey<9>& rid);
    bool GetNext();
    bool GetPrev();
    // After the current record may have left the set: false when the set still holds
    // it; otherwise moves to a neighbour (next, else previous, else the first) and
    // answers true. On an empty set it moves to KBegin, answering whether it moved.
    bool GetNearest();
    // Flushes and moves to the first record of the set's order.
    bool Reset();
    bool SetToFirstOfNextBucket(unsigned short level);
    void SetToFirstOfCurrentBucket(unsigned short level);
    // ignoreSort: walk the set in record-id order even when it is sorted.
    void SetTraversalMode(bool ignoreSort);
    bool GetTraversalMode() const { return mIgnoreSortedOrder; }
    void BeginIteration() const;
    void EndIteration() const;
    long long GetRowOffset() const;
    // Forgets the cached offset when it lies past the given one.
    void ResetOffset(const long long& offset) const;
    // Forgets the cached offset and bin path, after the set's order was rebuilt.
    void ResetRow() const {
        mRow.mOffset = 0;
        mRow.FreePath();
    }
    void ResetState() const;
    void GetBinPath(unsigned short level, HBKey<255>& path) const;
    bool IsValidRowKey() const;
    const DBRow& GetRow() const { return mRow; }
    const HBSerialKey<9>& GetRowKey() const { return mRow.mKey; }

    // ---- access ----
    void SetAccessFlags(short flags) const;
    short GetAccessFlags() const { return mAccessFlags; }
    void ClearCachedAccess() const {
        mAccessFlags = short(mAccessFlags & ~kCursorAccessCache);
        DropReadContext();
    }
    // Counts the drops of the record's read context: while the count stands, the cursor
    // stands on the record, in the occurrence and the set it stood on when it was noted.
    uint64_t GetReadContextDrops() const { return mReadContextDrops; }
    // The cached access answers stand while the access generation of the file user they
    // were found for holds: dropped once it moved (another privilege set came in force, or
    // the catalogs were dropped), and the generation noted.
    void KeepCachedAccessUnder(const DBFileUser* fileUser) const;
    void SetRelatedSetCaching(bool caching) const;
    DBError GetReadAccess() const;
    DBError GetCreateAccess() const;
    // Turns a failed record or field access into the error to report.
    DBError GetAccessError(DBError error, const DBField* field) const;
    bool IsReadOnlyFile() const;
    bool CanCreateRelated() const;
    bool IsAutoEntryEnabled() const { return mAutoEntryEnabled; }
    void SetAutoEntryEnabled(bool enabled) { mAutoEntryEnabled = enabled; }
    short GetPrefetchCount() const { return mPrefetchCount; }
    void SetPrefetchCount(short count) { mPrefetchCount = count; }
    DBRelatedSetPtr* GetCachedRelatedSetPtr() const { return mCachedRelatedSetPtr; }
    void SetCachedRelatedSetPtr(DBRelatedSetPtr* ptr) const { mCachedRelatedSetPtr = ptr; }

    // ---- reading and copying ----
    // The stored value under the key of the current record (of the table's global-fields
    // record for a global field).
    DBError GetRowData(DBData& data, const DBField& field, const HBAbstractKey& key, unsigned long loadFlags) const;
    DBError GetReadableRowPos(HBPosition& position) const;
    // Whether the current record holds an entry under the key (a field repetition's), as
    // Get on a copy of GetReadableRowPos's position finds it, and that call's error: read
    // from the record's copy of its entries where it answers, without copying the position.
    DBError HasRowEntry(const HBAbstractKey& key, bool& present) const;
    // The records a walk copies ahead of its steps hold only the fields read of the records
    // before them (see HBEntryCache::SizeLookAheadToReads): for a walk that reads a few of
    // many fields, such as a query chain's own cursor.
    void SizeLookAheadToReads() const;
    bool IsEmpty() const;
    // The record's modification count: KNull when it cannot be read, KBegin when it has none.
    HBSerialKey<9> GetModCount() const;
    // Raises the count by one (a damaged count starts again from the first); false when
    // no new count was written.
    bool IncrementModCount() const;
    // Copies the source record's data over this record (a duplicate); nothing for a
    // record of another base table.
    DBError CopyRowData(DBTransaction& transaction, const DBCursor& source);
    // Removes the current record's copy from the temporary file; the record in the
    // database file stays.
    void DeleteRowData() const;
    DBData* GetUtilityBuffer() const;

    // ---- container library ----
    // Before the container stored under key in the record at position is replaced by
    // newValue (null: removed): lowers the old value's library member count by one when
    // the value changes. False when newValue is bound to the very member stored (the
    // record need not be written); true otherwise. A failed count change is dropped here:
    // the old member keeps one reference too many, which a recount corrects.
    bool DecrementLibraryRefIfNeeded(const HBPosition& position, const HBAbstractKey& key,
                                     const DBBinaryData* newValue) const;
    // The same, answering the count change's error; store tells whether to write the record.
    DBError DecrementLibraryRefIfNeeded(const HBPosition& position, const HBAbstractKey& key,
                                        const DBBinaryData* newValue, bool& store) const;

    // ---- table occurrence ----
    bool SetTableAlias(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence) const;
    const DBFileUser* GetTableAliasFile() const { return mTableAliasFile; }
    const HBSerialKey<5>& GetTableAliasKey() const { return mTableAliasKey; }
    bool IsSameTableAlias(const DBFieldSpec& spec) const;
    bool IsSameTableAlias(const DBFieldSpec& spec, const DBField& field) const;
    // Which of a cursor and an optional other one to use as context for a field of the
    // occurrence.
    static const DBCursor& Choose(const DBCursor& cursor, const DBCursor* other, const HBSerialKey<5>& occurrence);
    bool GetRelatedSet(DBRelatedSetPtr& set) const;

protected:
    // GetRowData, telling whether the value was loaded: then data holds what the load left,
    // whatever the answer; otherwise the read stopped before it and data is untouched.
    DBError LoadRowData(DBData& data, const DBField& field, const HBAbstractKey& key, unsigned long loadFlags,
                        bool& loaded) const;
    // The same for the cursor's table proxy, which the caller has at hand; fullAccess: the
    // caller found just now that the proxy's file user has full access, under which every
    // record is readable.
    DBError LoadRowData(const DBTableProxy& proxy, DBData& data, const DBField& field, const HBAbstractKey& key,
                        unsigned long loadFlags, bool& loaded, bool fullAccess = false) const;
    // IsSameTableAlias for the cursor's table proxy (null: none), which the caller has at hand.
    bool IsSameTableAlias(const DBTableProxy* proxy, const DBFieldSpec& spec, const DBField& field) const;
    // What every field read of the current record finds alike, asked of the set once: its
    // table proxy, the file user that holds its records, and whether the cursor's occurrence
    // is a table alias. Nothing of access is kept here: each read still asks for it. Found
    // at the record's first read; dropped when the set or the occurrence changes and with
    // the record's access. A move only has the next record's first read ask the set for its
    // proxy again: the rest stands while it answers the same proxy of the same file user.
    struct RecordReadContext {
        const DBTableProxy* proxy = nullptr;
        const DBFileUser* fileUser = nullptr;       // the proxy's, or the set's without one
        const HBSerialKey<5>* proxyTable = nullptr;  // the proxy's table key
        bool occurrenceIsAlias = false;
        bool valid = false;
        bool moved = false;  // valid, to be checked against the set's proxy at the next read
    };
    const RecordReadContext& GetRecordReadContext() const {
        if (!mReadContext.valid || mReadContext.moved) FindRecordReadContext();
        return mReadContext;
    }
    void FindRecordReadContext() const;
    // At every change of the set or the occurrence, and with the cached access.
    void DropReadContext() const {
        mReadContext.valid = false;
        ++mReadContextDrops;
    }
    // At every move off the record.
    void MovedReadContext() const {
        mReadContext.moved = true;
        ++mReadContextDrops;
    }
    // IsSameTableAlias through the record's read context.
    bool IsSameTableAlias(const RecordReadContext& context, const DBFieldSpec& spec, const DBField& field) const;
    // Drops what belongs to the old record after a move, and places the iterator on the
    // new record unless it already stands there.
    void Reposition(bool iteratorPlaced = false) const;
    // Takes a new record id (offset as given, no path) and repositions.
    void MoveTo(const HBSerialKey<9>& rid, long long offset, bool iteratorPlaced = false) const;

    // Whether the record position still rests where it was placed: a position in the
    // database file (mRowPosFile) holds only while that file is unchanged since, for a
    // commit deletes a record there with whatever positions rest in it, and such a position
    // would then find its entries in another record. One in the temporary file holds as
    // long as the position says: copies a position rests in are not deleted under it.
    bool RowPosFileUnchanged() const;
    // Notes the file the record position is being placed in (null: one that spares it),
    // before it is placed: a change made meanwhile makes the position be placed again.
    void NoteRowPosFile(const HBFile* file) const;

    mutable HBKey<31> mKeyPath;
    mutable bool mRowPosIsCurrent = false;
    mutable const HBFile* mRowPosFile = nullptr;
    mutable uint64_t mRowPosFileChanges = 0;
    mutable uint32_t mTableDirtyCount = 0;
    mutable DBRelatedSetPtr* mCachedRelatedSetPtr = nullptr;
    mutable DBRowSetPtr mRowSet;
    mutable const DBFileUser* mTableAliasFile = nullptr;
    mutable HBSerialKey<5> mTableAliasKey;
    mutable DBRow mRow;
    mutable std::unique_ptr<DBRidListIter> mRowIdListIter;
    mutable std::unique_ptr<DBData> mUtilityBuffer;
    // The entries of the record last read, copied by one walk along them (none in copies).
    mutable std::unique_ptr<HBEntryCache> mEntryCache;
    mutable short mAccessFlags = 0;
    mutable uint32_t mAccessStamp = 0;  // the access generation the cached answers were found under
    mutable bool mIgnoreSortedOrder = false;
    mutable bool mAutoEntryEnabled = true;
    mutable short mPrefetchCount = kDefaultPrefetchCount;
    // Never copied: a copy finds its own at its first read.
    mutable RecordReadContext mReadContext;
    mutable uint64_t mReadContextDrops = 0;
};

}  // namespace Quarn
