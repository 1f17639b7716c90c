#pragma once
// A field index reached as a record set: the index set of one field of one table is a
// record set whose order is the field's index tree (DBIndexTree.h), so that a cursor on it
// walks the records entry by entry. The rest of the engine keeps the index in step with
// committed records through it, deletes, rebuilds, builds and extends the index, looks up
// entries and walks them with a DBIndexCursor.
//
// A local file's index lives in the database file below table key + KIndex + field key.
// A hosted file's index is read from a copy downloaded into the file user's temporary file,
// stamped (KModified below the copy: 4 bytes, the table's data modification count,
// big-endian) with the count it was downloaded at; it is used while the stamp holds.
// Indexes of hosted files are built on the host.

#include <functional>
#include <memory>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFileUser;
class DBLockUser;
class DBTableProxy;

class DBIndexSet : public DBRecordSet {
public:
    // The set has no index: its node is missing or was deleted.
    static constexpr int kNoIndex = 107;
    // No entry with the key.
    static constexpr int kNoEntry = 101;
    // The operation needs a local file.
    static constexpr int kNeedsLocalFile = -1;
    // The field cannot be indexed.
    static constexpr int kCannotIndex = 8206;
    // Progress task of index builds.
    static constexpr long kBuildTaskId = 131;

    // For the proxy's table, under the index node key, indexing the field.
    DBIndexSet(const DBFileUser& fileUser, const DBTableProxy& proxy, const HBAbstractKey& indexKey,
               const HBSerialKey<5>& field);
    ~DBIndexSet() override;

    const HBSerialKey<5>& GetFieldKey() const { return mFieldKey; }
    // The index tree; null while the set has no index.
    DBIndexTree* GetIndexTree() const;
    // Makes the tree when the set has none (a local file's missing node is made).
    void SetupIndexTree();

    // A hosted index's stamp goes, so that the next set made for the field downloads the
    // index again.
    static void Invalidate(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field);

    DBIndexSet* AsIndexSet() override { return this; }
    // The set follows the proxy its file user now gives for the table.
    void ResetTableProxy(DBTableProxy& proxy) override;
    // Membership is the index itself, and an index set has no summaries.
    bool IsMasterSet() const override { return true; }
    void IncludeRow(const DBRow&) override {}
    void IncludeRows(const DBRidList&, DBRidListIter&) override {}
    void PruneRow(const DBRow&) override {}
    void PruneRows(const DBRidList&) override {}
    void FilterRows() override {}
    void FlushSummary(const HBSerialKey<9>*, const HBSerialKey<5>*) override {}
    void FlushSummaries(const DBRidList&, DBRidListIter&) override {}
    std::unique_ptr<DBCursor> MakeCursor() const override;

    // ---- maintenance ----
    // A committed record changed: the old and the new record node, for a holder (null:
    // without the index lock). While the index is rebuilt only the new entries are added.
    void IndexUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBSerialKey<9>& rid, const DBLockUser* holder);
    // A committed record came or went.
    void IndexAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, const DBLockUser& holder, bool add);
    // The same upkeep gathered over a commit's records and applied at once, in key order,
    // under the holder's index lock. The entries, when given, are what the records hold.
    // The field's stored forms in them, when given, were made from those entries.
    void GatherUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBSerialKey<9>& rid,
                      DBIndexChanges& changes, const DBRecordEntries* oldEntries = nullptr,
                      const DBRecordEntries* newEntries = nullptr, const DBStoredFormPair* forms = nullptr);
    void GatherAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, bool add, DBIndexChanges& changes,
                           const DBRecordEntries* entries = nullptr, const std::string* const* form = nullptr);
    // Whether that upkeep with these entries reads anything through the record.
    bool NeedsRecord(const DBRecordEntries* entries);
    void ApplyChanges(DBIndexChanges& changes, const DBLockUser& holder);

    // ---- the whole index ----
    // Everything below the index node goes; the set is then in error kNoIndex.
    void DeleteIndex();
    // An empty index with the field's kinds, filled by the caller's record updates until
    // FinishRebuildIndex (local files only).
    void StartRebuildIndex();
    DBError FinishRebuildIndex();
    // Builds the kinds of the options' index bits from every record anew.
    DBError IndexAll(unsigned long options);
    // Builds the kinds of the options' index bits that the index lacks, each from every
    // record, under the index lock for the holder. A build that fails or is stopped leaves
    // the kinds that were there as they were.
    DBError AddFlavor(unsigned long options, const DBLockUser& holder);

    // ---- queries ----
    // The present kinds as option bits equal the options' index bits.
    bool HasIndex(unsigned long options) const;
    // The 1-based place of the entry among the kind's entries (see DBIndexTree).
    DBError GetEntryKeyOffset(int kind, const HBAbstractKey& entry, long long& offset) const;

private:
    bool IsLocal() const;
    // The index lock path: the index node key.
    const HBAbstractKey& IndexPath() const { return mSetKey; }
    // Builds one kind from every record under the index lock already held.
    DBError BuildKind(int kind);

    HBSerialKey<5> mFieldKey{std::in_place, 0};
    bool mRebuilding = false;
};

class DBIndexSetPtr : public RefCountedObjPtr<DBIndexSet> {
public:
    using RefCountedObjPtr<DBIndexSet>::RefCountedObjPtr;
    // Points at the index set of the field of the table, found among the table proxy's
    // sets or made and registered; answers the set's error (100 without an open file,
    // 106 without a proxy).
    DBError Reset(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBSerialKey<5>& field);
};

// A record cursor over an index set: its row is one posting, a record under one entry of
// the row's kind (mFlavor). With mMinLevel = mMaxLevel = 1 it steps entry by entry, with
// 0 through the records of an entry.
class DBIndexCursor : public DBRecordCursor {
public:
    // On the set at KBegin.
    explicit DBIndexCursor(const DBIndexSetPtr& set);
    DBIndexCursor(const DBIndexCursor& other) = default;
    ~DBIndexCursor() override;
    std::unique_ptr<DBCursor> MakeCursor() const override;

    // On the entry with the key and one step in: 0, or 101 and the nearest entry in the
    // direction; 107 without an index.
    DBError GetByEntryKey(const HBAbstractKey& entry, bool forward);
    // Whether the row's kind has an entry with the key holding a record not under excluded
    // (an unset position excludes none); leaves the row where it is.
    bool HasEntry(const HBAbstractKey& entry, const HBPosition& excluded = HBPosition()) const;
    // The ids of the row's kind's entry with the key, as DBIndexTree::ReadEntryIds reads
    // them (-1 also without an index); leaves the row where it is.
    int ReadEntryIds(const HBAbstractKey& entry, size_t most, std::vector<uint64_t>& ids,
                     DBEntryProbe* probe = nullptr) const;
    // The lowest record id of the nearest entry of the row's kind past the key in the
    // direction that holds one and whose key wanted takes, as DBIndexTree::FirstIdPastEntry
    // finds it (false also without an index); leaves the row where it is.
    bool FirstIdPastEntry(const HBAbstractKey& entry, bool forward,
                          const std::function<bool(const HBAbstractKey&)>& wanted,
                          const std::function<bool()>& keepGoing, uint64_t& first) const;
    // The current entry's key: 107 without an index, 101 when the row has no entry.
    DBError GetEntryAsKey(HBAbstractKey& key) const;
    // The current entry's record ids; leaves the index's shared mutex held, whatever it
    // answers, until ReleaseEntryRidList. EntryList does both.
    const DBAbstractRidList& GetEntryRidList() const;
    void ReleaseEntryRidList() const;
    class EntryList {
    public:
        explicit EntryList(const DBIndexCursor& cursor) : mCursor(cursor), mList(cursor.GetEntryRidList()) {}
        EntryList(const EntryList&) = delete;
        EntryList& operator=(const EntryList&) = delete;
        ~EntryList() { mCursor.ReleaseEntryRidList(); }
        const DBAbstractRidList& Get() const { return mList; }

    private:
        const DBIndexCursor& mCursor;
        const DBAbstractRidList& mList;
    };

    // The row's kind.
    void SetFlavor(int8_t kind) { mRow.mFlavor = kind; }
    // Steps entry by entry (true) or record by record.
    void SetEntrySteps(bool entries) {
        mRow.mMinLevel = entries ? 1 : 0;
        mRow.mMaxLevel = entries ? 1 : 0;
    }

private:
    DBIndexTree* Tree() const;
};

// Reloads the file user's index sets that a change of the field at the node path touches.
void DBHandleIndexChange(const DBFileUser& fileUser, const HBAbstractKey& fieldPath);

}  // namespace Quarn
