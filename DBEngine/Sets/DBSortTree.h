#pragma once
// The sort tree: the meta tree that keeps a row set in the order of its sort
// specification, one level per entry. A record's key at a level is its value's sort key
// (DBMetaTree's key makers) or its place in a value list (a custom order); groups of a
// level may be reordered by a summary value. Changes are not merged as they happen: the
// records to place again (the reorder list, under KDeferred of the set) and the larger
// work pending (the update flags, under KFlags) wait for the set's idle update.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBSortSpec.h"

namespace Quarn {

class DBData;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBRecordCursor;
class HBEntryCache;
class International;
class FixPt;
class Task;

// What sorting asks of summary fields: a group's value and the flushing of cached values.
// The summary service installs one; while none is installed every group's value is
// unavailable (its groups keep their sort order) and there is nothing to flush.
class DBSortSummaries {
public:
    virtual ~DBSortSummaries() = default;
    // The summary field's value over the group of the cursor's row at the level (a cached
    // value unless it is not-a-number, else computed).
    virtual DBError GetGroupValue(DBRecordCursor& cursor, const DBFieldSpec& summaryField, unsigned short level,
                                  FixPt& value) = 0;
    // A summary that restarts (option 0x10) drops its cached values for the set.
    virtual void FlushRestarting(DBRowSet& set, const DBFieldSpec& summaryField) = 0;
    // Cached values of the group at path of the tree (null: of every group) no longer hold.
    virtual void FlushSubSummaries(DBRowSet& set, const HBPosition& tree, const HBAbstractKey* path) = 0;
    // Running values of the set no longer hold.
    virtual void FlushRunning(DBRowSet& set) = 0;

    // Installs a service (null: none); returns the one before.
    static DBSortSummaries* Install(DBSortSummaries* summaries);
    static DBSortSummaries* Get();
};

class DBSortTree : public DBMetaTree {
public:
    // Bits of the update flags.
    enum : uint32_t {
        kFullResort = 0x1,     // every record must be placed again
        kSummaryResort = 0x2,  // the summary reordering must be redone
    };

    // Over the set's position and KSorted; a stored tree, its reorder list and flags are
    // taken up.
    DBSortTree(const HBPosition& setPosition, const HBAbstractKey& keyWord, DBRowSet& owner);
    ~DBSortTree() override;

    // The key of the cursor's record for one entry.
    void CursorDataToKey(const DBCursor& cursor, const DBSortSpec::Entry& entry, HBKey<255>& key) const;

    // The keys of a bulk build over the cursor's records, entry by entry of the sort
    // specification: the keys CursorDataToKey makes, a field stored in the records read
    // as the entry's bytes where the cursor would read them.
    class BulkKeys {
    public:
        BulkKeys(const DBSortTree& tree, const DBCursor& cursor);
        BulkKeys(const BulkKeys&) = delete;
        BulkKeys& operator=(const BulkKeys&) = delete;
        ~BulkKeys();
        // The key of the cursor's current record for entry i.
        void Key(size_t i, HBKey<255>& key);
        // Whether entry i reads a field stored in the records (the walk may read it), and
        // the entry it reads there.
        bool IsStored(size_t i) const;
        const HBAbstractKey& StoredKey(size_t i) const;
        // Entry i's bytes for the current record, read straight from the database file
        // where the cursor would read them (null: read through the cursor), until the next
        // Give; valid until Key is asked for it.
        void Give(size_t i, const unsigned char* bytes, uint32_t size);

    private:
        struct Entry;
        bool PlainKey(Entry& e, const DBFileUser& user, const unsigned char* bytes, uint32_t size, HBKey<255>& key);
        // The copy of the record's entries that the entries' readers share (they go first).
        std::unique_ptr<HBEntryCache> mCache;
        const DBSortTree& mTree;
        const DBCursor& mCursor;
        std::unique_ptr<Entry[]> mEntries;
    };

    // Reorders the groups of every entry with a summary field by its values (cursor null:
    // one of the set's own); clearOld drops old reorderings first. 1 when stopped: the tree
    // is then cleared.
    DBError SummarySort(DBCursor* cursor, bool clearOld);
    DBError SummarySort(Task& task, DBRecordCursor& cursor, const DBSortSpec::Entry& entry, unsigned short level);

    // Records changed: what must be done at the next idle update. table: the changed
    // table occurrence; rid or ids: the records (neither: all); field: the changed field.
    // True when the set's order needs the update.
    bool AdjustOrder(const HBSerialKey<5>& table, const HBSerialKey<9>* rid, const DBAbstractRidList* ids,
                     const DBFieldSpec* field);
    // Adds the ids that are in the set to the reorder list; true when there were any.
    bool AddToReorderList(const DBAbstractRidList& ids);
    DBRidList* GetReorderList();
    bool HasReorderList() const;
    // Writes the flags and the reorder list.
    void FlushReorderState() const;
    uint32_t GetUpdateFlags() const { return mUpdateFlags; }
    void SetUpdateFlags(uint32_t flags) { mUpdateFlags |= flags; }

    // The most entries a bulk build lays out through one hold of the file's storage lock
    // (tests make it small to cut many runs).
    static inline std::atomic<size_t> sRunEntries{16384};
    // Tests: a bulk build's keys read through the cursor record by record rather than in
    // one walk along the records, and the number of entries the walk has given.
    static inline std::atomic<bool> sKeysThroughCursor{false};
    static inline std::atomic<size_t> sWalkedKeys{0};

protected:
    void InternalClear() override;
    void InternalAdd(const DBCursor& cursor, DBRow& row) override;
    void InternalPostAdd(bool bulk, const Path& path, DBCursor* cursor) override;
    void InternalDelete(DBRow& row, bool force) override;
    bool InternalFind(DBRow& row, bool scan) const override;
    void InternalBinOne(const DBRow& row, HBAbstractKey& bin) const override;
    unsigned short InternalLevelCount() const override;
    bool InternalResortBin(DBAbstractRidList& remaining, DBRidList& binList, const HBAbstractKey& entry,
                           const DBRow& row, DBCursor& cursor) override;
    void InternalPostResort(const DBAbstractRidList& leftovers, DBCursor& cursor, bool& changed) override;
    void InternalPostReconcile(const DBAbstractRidList& leftovers, bool& changed) override;
    void InternalForceLastBinList(DBRow& row) override;
    bool InternalTakeOut(const DBAbstractRidList& takeOut, bool& changed) override;
    void InternalPlaced(const HBSerialKey<9>& rid, const HBAbstractKey& path) override;
    void InternalPlacedMany() override;
    int InternalBulkAdd(DBCursor& cursor, Task& task) override;

    friend class DBRowSet;

private:
    const DBSortSpec& Spec() const;
    // A new bin key: one past the largest below the tree's node.
    void NewBinKey(HBAbstractKey& bin);
    // The custom order table of an entry's field in the scratch node, built on first use;
    // false when the list cannot be read.
    bool CustomOrderTable(const DBCursor& cursor, const DBSortSpec::Entry& entry, const DBField& field,
                          HBPosition& table) const;
    void FlushSubSummaries(const HBAbstractKey* path);
    // The entry's field when its values have keys (known, of a type with keys, no
    // summary), else null.
    const DBField* EntryField(const DBCursor& cursor, const DBSortSpec::Entry& entry) const;
    // The key of a value read without error for the entry; language: the sort language
    // (null: chosen for the value).
    void DataToKey(const DBCursor& cursor, const DBSortSpec::Entry& entry, const DBField& field, const DBData& data,
                   const International* language, HBKey<255>& key) const;

    // Scans the tree list by list for the row's record.
    bool ScanFor(DBRow& row) const;

    // Where this object placed each row (in memory only): lets a few changed rows be
    // found again without a walk over every list. Each hint is checked against the list
    // before use; the tree's stored form alone is what counts.
    class LeafHints;
    std::unique_ptr<LeafHints> mHints;
    // The row was placed in (taken out of) the list at path by this object.
    void NoteLeaf(const HBSerialKey<9>& rid, const HBAbstractKey& path);
    void ForgetLeaf(const HBSerialKey<9>& rid);
    // Makes the hints complete by reading every list of the tree; false (the hints as they
    // were) when a row is in two lists or the paths are too many to keep.
    bool LearnLeaves();

    // The walk order of the last bulk build, kept once the build is written.
    std::unique_ptr<WalkOrder> mBuiltOrder;
    std::unique_ptr<DBRidList> mReorderList;
    uint32_t mUpdateFlags = 0;
    uint64_t mNextBin = 0;  // 0: not known yet
};

}  // namespace Quarn
