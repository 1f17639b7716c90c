#pragma once
// Found sets: the records a window shows, or the working set of a find, a lookup, a
// cascade, an import or a chart. A found set either follows all records of its table (it
// reads the master record list and stores only the KAll marker) or keeps its own record-id
// list under KItems below its set key, which finds, omissions, unions and copies change.
// Its set key is the table key + KList + its list key, so a window finds it again by the
// list key; a set kept stored carries the table's data modification count under KModified
// + the table key and is filtered when it is found again after the table changed.

#include "DBEngine/Sets/DBRecordSet.h"

namespace Quarn {

class DBFind;
class DBQuickFind;

class DBResultSet : public DBRecordSet {
public:
    // listKey KNull asks for a new set (the next free list key below table key + KList).
    // rows: a list the set works on in place of its own (not owned). followAll: a new set,
    // or a stored one that followed all records, follows all records.
    DBResultSet(const DBFileUser& fileUser, const HBSerialKey<5>& tableKey, const DBTableProxy& proxy,
                const HBAbstractKey& setKey, const HBAbstractKey& listKey, DBRidList* rows, bool followAll);
    ~DBResultSet() override;

    // The last sub-key of the set key: names the set among those of its table key.
    const HBSerialKey<5>& GetListKey() const { return mListKey; }
    // Kept: the stored form outlives the object, stamped with the table's data
    // modification count; otherwise it is deleted with the object.
    void SetKeepStored(bool keep) { mKeepStored = keep; }
    bool GetKeepStored() const { return mKeepStored; }

    // True while the set follows all records of the table.
    bool IsMasterSet() const override { return mFollowsAll; }
    const DBAbstractRidList* GetRowIdList() const override;
    DBAbstractRidList* GetEditableRowIdList() override;
    void FlushToDisk() const override;
    void LoadSet(const HBPosition& source, const HBAbstractKey& key, bool dropOrder) override;
    void ResetTableProxy(DBTableProxy& proxy) override;
    // A set with an error falls back to following all records.
    void FilterRows() override;

    // The records a find finds replace the rows; its error (401: nothing found).
    DBError Find(const DBFind& find);
    // The records every word of a quick find finds; 401 when a word finds nothing, 1 when
    // the user stopped it.
    DBError Find(const DBQuickFind& find);
    // Adds the records a find finds (a set that follows all records only takes its own
    // copy of them).
    DBError Extend(const DBFind& find);
    // Keeps only the rows a find finds.
    DBError Constrain(const DBFind& find);
    // Omits count records, from the cursor's record on.
    DBError Exclude(const DBCursor& cursor, const long long& count);
    // Shows the omitted records instead: all records of the table less the rows.
    void Inverse();
    // Shows all records: follow: by following the master record list; otherwise as a
    // copy of it.
    void IncludeAll(bool follow);
    // Empties the set.
    void ExcludeAll();
    // Adds the rows of another set of the same base table.
    void Union(const DBRecordSetPtr& other);
    // Takes over the stored rows of another set of the same base table (its order too,
    // for the same file user).
    void Copy(const DBRecordSetPtr& other);
    // Whether a modification stamp is stored and differs from the table's count now.
    bool IsStampStale() const;

private:
    // The own list, cleared and current; KAll deleted; the order dropped.
    void Empty();
    const DBAbstractRidList* MasterList() const;
    // The set has a place in the temporary file (a set of an unresolved table has none; one
    // that took the proxy's status keeps its place).
    bool HasStoredForm() const { return mPosition.IsValid(); }
    // Stores the table's data modification count under KModified + the table key.
    void StampModCount() const;

    HBSerialKey<5> mListKey{std::in_place, 0};
    DBRidList* mOwnList = nullptr;
    bool mOwnsList = false;
    bool mFollowsAll = false;  // the rows are the master record list's
    bool mKeepStored = false;
};

// Points at a found set.
class DBResultSetPtr : public RefCountedObjPtr<DBResultSet> {
public:
    using RefCountedObjPtr<DBResultSet>::RefCountedObjPtr;
    // The found set of a table or occurrence under table + KList + listKey, found in the
    // table's proxy or made (listKey KNull: a new one; rows: a list it works on in place of
    // its own; followAll: as the constructor). A stored set asked for again with followAll
    // is filtered when the table changed since it was written. Answers the set's error
    // (the proxy's status when it has none); 106 when the file user has no proxy.
    DBError Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& listKey,
                  DBRidList* rows, bool followAll);
};

}  // namespace Quarn
