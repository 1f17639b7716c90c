#pragma once
// The record ids of an external table's rows for as long as its source stays connected: the
// key store (the key values under each record id), the digest index (the record id under
// each key digest) and the deleted, created and free lists, all in temporary storage of a
// file. A digest names a row only once its stored key values are seen to be the row's, so
// two keys whose digests collide still get ids of their own.
#include <functional>
#include <memory>

#include "DBEngine/ODBC/KeyValues.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class HBFile;

namespace QXODBC {

// The three lists' keys below the mapping's list node.
inline const HBSerialKey<5> kLocalRidPos1(1);  // deleted
inline const HBSerialKey<5> kLocalRidPos2(2);  // created
inline const HBSerialKey<5> kLocalRidPos3(3);  // free

class SQLRowKeyMap {
public:
    // keyColumns: the number of the table's key columns; file: where the mapping lives
    // (null: the engine's temporary file).
    SQLRowKeyMap(HBFile* file, size_t keyColumns);
    ~SQLRowKeyMap();

    // Empties the mapping: fresh nodes, the next id from the start, the last key cleared.
    void ResetPKMapping();

    // The id of the row of the key values: its own when known (known set, false), else one
    // taken for it — new with alwaysNew, else the next of preferred or of the free list,
    // else new. True when a brand-new id was made.
    bool GetRowId(const KeyValues& key, HBSerialKey<9>& rid, bool alwaysNew, bool* known = nullptr,
                  DBRidListIter* preferred = nullptr);
    // Undoes a GetRowId that took an id: a brand-new one is handed out next again, another
    // goes back to the free list.
    void UnGetRowId(const HBSerialKey<9>& rid, bool brandNew);
    // 101 for an id without key values.
    DBError GetRowKeyValues(const HBSerialKey<9>& rid, KeyValues& key) const;
    // Forgets the ids' key values; the ids join the deleted list.
    void DeleteKeyValues(const HBSerialKey<9>& rid);
    void DeleteKeyValues(const DBAbstractRidList& rids);
    // The source id's key values move to the target id.
    void UpdateKeyValues(const HBSerialKey<9>& target, const HBSerialKey<9>& source);
    // The id's key values become key (nothing when it has none or the same).
    void ReplaceKeyValues(const HBSerialKey<9>& rid, const KeyValues& key);
    // The next id no row uses.
    HBSerialKey<9> GetNextRowKey();
    // The id GetNextRowKey steps from.
    void SetNextRowKey(const HBSerialKey<9>& rid) { mNext = rid; }
    const HBSerialKey<9>& PeekNextRowKey() const { return mNext; }
    // Whether the id has key values.
    bool IsBound(const HBSerialKey<9>& rid) const;
    // Adds every id that has key values to out.
    void GetBoundRids(DBAbstractRidList& out) const;
    // The free list's ids are handed out again from its first.
    void RewindFreeList() { mFreeIter->GetBegin(); }

    DBRidList& GetDeletedList() { return *mDeleted; }
    DBRidList& GetCreatedList() { return *mCreated; }
    DBRidList& GetFreeList() { return *mFree; }
    // The loading code's last key and whether it holds one.
    KeyValues& GetLastKey() { return mLastKey; }
    bool HasLastKey() const { return mHasLastKey; }
    void SetHasLastKey(bool has) { mHasLastKey = has; }
    bool IsDataFetchEnabled() const { return mFetching; }
    // Whether a master list was built on this mapping: ids of a list built on an earlier
    // one name no rows.
    bool HasListed() const { return mListed; }
    void SetListed() { mListed = true; }
    void EnableDataFetch(bool on) { mFetching = on; }

    // The id the key values already have, without taking one.
    bool FindRowId(const KeyValues& key, HBSerialKey<9>& rid) const {
        unsigned free = 0;
        return Lookup(key, rid, free);
    }

    // Tests make every digest alike to see collisions handled.
    static void SetDigestSeam(std::function<void(KeyValues::Digest&)> seam);

private:
    using DigestKey = HBKey<32>;
    KeyValues::Digest DigestOf(const KeyValues& key) const;
    static DigestKey MakeDigestKey(const KeyValues::Digest& digest, unsigned sequence);
    // The id the index holds for the key values; otherwise the first free sequence (256
    // when the digest's 256 entries are taken).
    bool Lookup(const KeyValues& key, HBSerialKey<9>& rid, unsigned& free) const;
    void IndexAdd(const KeyValues& key, const HBSerialKey<9>& rid);
    // Takes the id's entry out of the digest's entries, the last moving into its place.
    void IndexRemove(const KeyValues& key, const HBSerialKey<9>& rid);

    HBFile* mFile;
    size_t mColumns;
    std::unique_ptr<HBTempPosition> mKeys;
    std::unique_ptr<HBTempPosition> mDigests;
    std::unique_ptr<HBTempPosition> mLists;
    std::unique_ptr<DBRidList> mDeleted, mCreated, mFree;
    std::unique_ptr<DBRidListIter> mFreeIter;
    HBSerialKey<9> mNext, mPrevNext;
    KeyValues mLastKey;
    bool mHasLastKey = false;
    bool mFetching = true;
    bool mListed = false;
};

class ODBCConnection;
class SQLText;

// Whether the table (fullName, as quoted) holds the row of the key values: a count of the
// rows the key condition selects. 101 when the count gives no row or a value cannot be a
// literal of its column; the statement's own error as it is.
DBError RowExists(ODBCConnection& connection, const SQLText& text, const unistring& fullName,
                  const std::vector<SQLKeyColumn>& columns, const KeyValues& key, bool& exists);
// The unique-id text of the row of an id; 101 for an id without key values.
DBError GetUniqueIdForRowKey(const SQLRowKeyMap& map, const HBSerialKey<9>& rid, unistring& text);
// The id of the row a unique-id text names. A text may read several ways: exactly one
// reading must name a row (one with an id, or one the table holds, which then gets an id);
// none or several give 101, never a guessed row.
DBError GetRowKeyForUniqueId(SQLRowKeyMap& map, ODBCConnection& connection, const SQLText& text,
                             const unistring& fullName, const std::vector<SQLKeyColumn>& columns,
                             const unistring& uniqueId, HBSerialKey<9>& rid);

}  // namespace QXODBC
}  // namespace Quarn
