/*
 * Gives rows of an external table record ids and finds them again both ways: the key store leads
 * from an id to its key values, the digest index from a key's digest to the ids that may hold it.
 * GetRowId looks a key up and takes an id only on a miss. Deletes, moves and replacements go
 * through IndexRemove, and the last two through IndexAdd, to keep both stores in step. An index
 * entry has to be found from the old key values, so these are read before they are overwritten.
 * The free functions at the end turn ids into unique-id text and back.
 */
#include "DBEngine/ODBC/SQLRowKeyMap.h"

#include <mutex>

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLText.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::QXODBC {

namespace {

// Held while the seam is replaced and while it runs inside DigestOf. The mutex is not recursive,
// so a seam must not itself set a seam or look up a key.
std::mutex sSeamMutex;
std::function<void(KeyValues::Digest&)>& Seam() {
    static std::function<void(KeyValues::Digest&)> seam;
    return seam;
}

}  // namespace

void SQLRowKeyMap::SetDigestSeam(std::function<void(KeyValues::Digest&)> seam) {
    std::lock_guard<std::mutex> hold(sSeamMutex);
    Seam() = std::move(seam);
}

SQLRowKeyMap::SQLRowKeyMap(HBFile* file, size_t keyColumns)
    : mFile(file), mColumns(keyColumns), mLastKey(keyColumns) {
    ResetPKMapping();
}

SQLRowKeyMap::~SQLRowKeyMap() {
    // The iterator was built on mFree and the lists on mLists, so they go first; the three
    // positions are released after this body, with the other members.
    mFreeIter.reset();
    mDeleted.reset();
    mCreated.reset();
    mFree.reset();
}

void SQLRowKeyMap::ResetPKMapping() {
    // Everything built on the old mLists has to be gone before mLists is replaced below, or the
    // lists would refer to a destroyed position.
    mFreeIter.reset();
    mDeleted.reset();
    mCreated.reset();
    mFree.reset();
    mKeys = std::make_unique<HBTempPosition>(mFile);
    mDigests = std::make_unique<HBTempPosition>(mFile);
    mLists = std::make_unique<HBTempPosition>(mFile);
    mDeleted = std::make_unique<DBRidList>(*mLists, kLocalRidPos1, false);
    mCreated = std::make_unique<DBRidList>(*mLists, kLocalRidPos2, false);
    mFree = std::make_unique<DBRidList>(*mLists, kLocalRidPos3, false);
    mFreeIter = std::make_unique<DBRidListIter>(mFree.get(), false, true);
    mNext = KBegin;
    mPrevNext = KBegin;
    mFetching = true;
    mListed = false;
    mHasLastKey = false;
    mLastKey = KeyValues(mColumns);
}

KeyValues::Digest SQLRowKeyMap::DigestOf(const KeyValues& key) const {
    KeyValues::Digest digest = key.GetDigest();
    std::lock_guard<std::mutex> hold(sSeamMutex);
    if (Seam()) Seam()(digest);
    return digest;
}

// Rows whose digests collide lie side by side: with digest D, the first is under D, the second
// under D and a byte 1, the third under D and a byte 2. One byte is why the loops over sequences
// stop at 256.
SQLRowKeyMap::DigestKey SQLRowKeyMap::MakeDigestKey(const KeyValues::Digest& digest, unsigned sequence) {
    unsigned char bytes[KeyValues::kDigestBytes + 1];
    std::copy(digest.begin(), digest.end(), bytes);
    bytes[KeyValues::kDigestBytes] = (unsigned char)sequence;
    DigestKey key;
    // The first row of a digest is stored under the digest alone.
    key.Set(bytes, int(sequence == 0 ? KeyValues::kDigestBytes : KeyValues::kDigestBytes + 1));
    return key;
}

// The digest only narrows the search. If keys A and B collide, with A at sequence 0 and B at 1, a
// lookup of B reads A's stored values, sees that they differ and goes on to 1. The first missing
// entry ends the walk, and its number is where a new entry belongs.
bool SQLRowKeyMap::Lookup(const KeyValues& key, HBSerialKey<9>& rid, unsigned& free) const {
    const KeyValues::Digest digest = DigestOf(key);
    for (unsigned sequence = 0; sequence < 256; ++sequence) {
        HBSerialKey<9> held;
        if (mDigests->Get(MakeDigestKey(digest, sequence), held, sizeof held) == HBPosition::kNoEntry) {
            free = sequence;
            return false;
        }
        KeyValues stored(mColumns);
        if (stored.Read(*mKeys, held) == 0 && stored.SameValues(key)) {
            rid = held;
            return true;
        }
    }
    // No entry matched and none is vacant; callers take 256 as the sign to write no entry.
    free = 256;
    return false;
}

// A key the index already holds is left alone, so lookups go on giving the id it had first.
void SQLRowKeyMap::IndexAdd(const KeyValues& key, const HBSerialKey<9>& rid) {
    HBSerialKey<9> held;
    unsigned free = 0;
    if (Lookup(key, held, free) || free == 256) return;
    (void)mDigests->Put(MakeDigestKey(DigestOf(key), free), rid);
}

// The key must be the one the id was indexed under, since its digest selects the entries searched;
// within them the entry is matched by id, not by values.
void SQLRowKeyMap::IndexRemove(const KeyValues& key, const HBSerialKey<9>& rid) {
    const KeyValues::Digest digest = DigestOf(key);
    int found = -1, last = -1;
    for (unsigned sequence = 0; sequence < 256; ++sequence) {
        HBSerialKey<9> held;
        if (mDigests->Get(MakeDigestKey(digest, sequence), held, sizeof held) == HBPosition::kNoEntry) break;
        if (held == rid) found = int(sequence);
        last = int(sequence);
    }
    if (found < 0) return;
    // The entries stay without a gap, so a lookup stops only at their end.
    if (found != last) {
        // With entries 0, 1 and 2 and the id found at 1, the id at 2 is copied to 1 and entry 2 is
        // deleted.
        HBSerialKey<9> moved;
        (void)mDigests->Get(MakeDigestKey(digest, unsigned(last)), moved, sizeof moved);
        (void)mDigests->Put(MakeDigestKey(digest, unsigned(found)), moved);
    }
    (void)mDigests->Delete(MakeDigestKey(digest, unsigned(last)));
}

HBSerialKey<9> SQLRowKeyMap::GetNextRowKey() {
    // Remembers one step only, so UnGetRowId of a brand-new id has to come before another new id
    // is made.
    mPrevNext = mNext;
    // SetNextRowKey can put mNext just before ids in use, so these are stepped over: from 5, with
    // 6 and 7 bound, the result is 8.
    do {
        mNext.IncrementSerialKey(1);
    } while (mKeys->Get(mNext) != HBPosition::kNoEntry);
    return mNext;
}

bool SQLRowKeyMap::IsBound(const HBSerialKey<9>& rid) const { return mKeys->Get(rid) != HBPosition::kNoEntry; }

void SQLRowKeyMap::GetBoundRids(DBAbstractRidList& out) const {
    HBPosition walk(*mKeys);
    walk.GetBegin();
    HBKey<HBAbstractKey::kMaxLength> key;
    NullBlobProxy nothing;
    while (walk.GetNext(key, nothing) != HBPosition::kNoEntry) {
        if (!key.IsValidSerialKey()) continue;
        HBSerialKey<9> rid(key.GetSerialKeyValue());
        (void)out.Add(rid);
    }
}

bool SQLRowKeyMap::GetRowId(const KeyValues& key, HBSerialKey<9>& rid, bool alwaysNew, bool* known,
                            DBRidListIter* preferred) {
    unsigned free = 0;
    if (Lookup(key, rid, free)) {
        if (known) *known = true;
        return false;
    }
    if (known) *known = false;
    bool brandNew = false;
    HBSerialKey<9> taken;
    if (alwaysNew) {
        taken = GetNextRowKey();
        brandNew = true;
    } else if (preferred && preferred->NextRid(taken)) {
        // An id from the preferred iterator leaves the free list too, so that it cannot be handed
        // out to a second row.
        mFree->Remove(taken);
    } else if (mFreeIter->NextRid(taken)) {
        mFree->Remove(taken);
    } else {
        taken = GetNextRowKey();
        brandNew = true;
    }
    rid = taken;
    // The sequence Lookup found is still vacant here, as nothing has written to the index since.
    if (free < 256) (void)mDigests->Put(MakeDigestKey(DigestOf(key), free), rid);
    (void)key.Write(*mKeys, rid);
    // A reused id may still be listed as deleted from its former row; now it names a row again.
    mDeleted->Remove(rid);
    return brandNew;
}

void SQLRowKeyMap::UnGetRowId(const HBSerialKey<9>& rid, bool brandNew) {
    DeleteKeyValues(rid);
    // DeleteKeyValues has just listed the id as deleted, but an undone id should leave no such
    // trace.
    mDeleted->Remove(rid);
    if (brandNew) {
        mNext = mPrevNext;
    } else {
        (void)mFree->Add(rid);
        // The returned id may lie before the iterator's place, where NextRid would not come to it.
        mFreeIter->GetBegin();
    }
}

DBError SQLRowKeyMap::GetRowKeyValues(const HBSerialKey<9>& rid, KeyValues& key) const {
    KeyValues read(mColumns);
    if (const DBError error = read.Read(*mKeys, rid); error != 0) return error;
    key = read;
    return 0;
}

void SQLRowKeyMap::DeleteKeyValues(const HBSerialKey<9>& rid) {
    KeyValues stored(mColumns);
    if (stored.Read(*mKeys, rid) == 0) {
        // Comes before the delete and uses the stored values, without which the digest entry could
        // not be found. An id with no key values skips both steps but still joins the deleted
        // list.
        IndexRemove(stored, rid);
        (void)mKeys->Delete(rid);
    }
    (void)mDeleted->Add(rid);
}

void SQLRowKeyMap::DeleteKeyValues(const DBAbstractRidList& rids) {
    DBRidListIter iter(&rids, false, false);
    iter.GetBegin();
    for (HBSerialKey<9> rid; iter.NextRid(rid);) DeleteKeyValues(rid);
}

void SQLRowKeyMap::UpdateKeyValues(const HBSerialKey<9>& target, const HBSerialKey<9>& source) {
    if (target == source) return;
    KeyValues moving(mColumns);
    if (moving.Read(*mKeys, source) != 0) return;
    KeyValues old(mColumns);
    const bool hadOld = old.Read(*mKeys, target) == 0;
    // Both keys have been read by now, so the old entries can be removed and the target's values
    // overwritten. The source ends up without key values, yet is not put on the deleted list.
    IndexRemove(moving, source);
    (void)mKeys->Delete(source);
    if (hadOld) IndexRemove(old, target);
    (void)moving.Write(*mKeys, target);
    IndexAdd(moving, target);
}

void SQLRowKeyMap::ReplaceKeyValues(const HBSerialKey<9>& rid, const KeyValues& key) {
    KeyValues old(mColumns);
    if (old.Read(*mKeys, rid) != 0 || old.SameValues(key)) return;
    IndexRemove(old, rid);
    (void)key.Write(*mKeys, rid);
    IndexAdd(key, rid);
}

DBError RowExists(ODBCConnection& connection, const SQLText& text, const unistring& fullName,
                  const std::vector<SQLKeyColumn>& columns, const KeyValues& key, bool& exists) {
    exists = false;
    unistring sql;
    sql.AppendAscii("select count(*) from ");
    sql += fullName;
    sql.AppendAscii(" where ");
    if (const DBError error = AppendKeyConstraint(text, columns, key, sql); error != 0) return error;
    std::unique_ptr<ODBCQuery> query = connection.NewQuery(false);
    if (const DBError error = query->ExecuteDirect(sql, -1); error != 0) return error;
    if (!query->NextRow()) return KeyValues::kRecordMissing;
    bool null = true;
    const unistring count = query->GetColumnUnistringData(0, &null);
    // The count is judged as text: NULL, an empty text and "0" mean no row, while "1" or "10" mean
    // there is one.
    exists = !null && !count.empty() && !(count.size() == 1 && count[0] == '0');
    return 0;
}

DBError GetUniqueIdForRowKey(const SQLRowKeyMap& map, const HBSerialKey<9>& rid, unistring& text) {
    KeyValues key;
    if (const DBError error = map.GetRowKeyValues(rid, key); error != 0) return error;
    text = key.FormatUniqueId();
    return 0;
}

DBError GetRowKeyForUniqueId(SQLRowKeyMap& map, ODBCConnection& connection, const SQLText& text,
                             const unistring& fullName, const std::vector<SQLKeyColumn>& columns,
                             const unistring& uniqueId, HBSerialKey<9>& rid) {
    std::vector<KeyValues> readings;
    if (const DBError error = KeyValues::ParseUniqueId(uniqueId, columns.size(), readings); error != 0) return error;
    const KeyValues* named = nullptr;
    HBSerialKey<9> knownId;
    bool known = false;
    // No id is taken inside the loop, so a text that turns out to name two rows leaves the mapping
    // as it was. The server is asked only about readings the mapping has no id for.
    for (const KeyValues& reading : readings) {
        HBSerialKey<9> id;
        const bool hasId = map.FindRowId(reading, id);
        bool names = hasId;
        if (!hasId) {
            const DBError error = RowExists(connection, text, fullName, columns, reading, names);
            // A reading no literal can carry names no row.
            if (error != 0 && error != DBError(KeyValues::kRecordMissing)) return error;
        }
        if (!names) continue;
        if (named) return KeyValues::kRecordMissing;  // more than one row: none is guessed
        named = &reading;
        known = hasId;
        knownId = id;
    }
    if (!named) return KeyValues::kRecordMissing;
    if (known) {
        rid = knownId;
        return 0;
    }
    (void)map.GetRowId(*named, rid, false);
    return 0;
}

}  // namespace Quarn::QXODBC
