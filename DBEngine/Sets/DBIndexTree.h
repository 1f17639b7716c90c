#pragma once
// The index of one field of one table: for every kind of index the field asks for (its
// values, its words, and the relaxed forms of both), one stored entry per distinct key
// holding the list of the records that have it, with a posting and an entry count per
// kind. Below the index node (table key + KIndex + field key):
//   02 01 k          the sub-tree of kind k: one node per entry key, a rid list below it
//   02 01 (16 + k)   16 bytes: the posting count and the entry count of kind k, each a
//                    big-endian 64-bit number
// It is the meta tree of the field's index set: each kind is a one-level tree whose bins
// are the entries, so that a cursor walks the records entry by entry in key order.
//
// The loaded entry list, its mutex and the counts are shared by every tree of the same
// index in every session of an open file (DBIndexData, kept by the DBFile). Maintenance
// parses a record's old and new values outside the index lock, takes the lock, and
// applies the difference entry by entry under the shared mutex.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class HBBulkPosition;
class HBEntryCache;
class DBField;
class DBFile;
class DBFileUser;
class DBLock;
class DBLockUser;
class International;

// What a caller reading one entry after another (a join's probes) keeps from one read to
// the next: a reader, so that each read takes the file's lock once and makes none anew.
class DBEntryProbe {
public:
    DBEntryProbe();
    DBEntryProbe(const DBEntryProbe&) = delete;
    DBEntryProbe& operator=(const DBEntryProbe&) = delete;
    ~DBEntryProbe();

    std::unique_ptr<HBBulkPosition> mReader;
};

// What every tree of one field index in one open file shares. Counts, presence and the
// loaded list are guarded by mCacheMutex.
class DBIndexData : public DBMetaTree::Cache {
public:
    static constexpr int kKinds = 4;
    int32_t mRefCount = 0;  // under the file's index-data mutex
    bool mHasKind[kKinds] = {false, false, false, false};
    int64_t mPostingCount[kKinds] = {0, 0, 0, 0};
    int64_t mEntryCount[kKinds] = {0, 0, 0, 0};
    bool mCountsDirty = false;
    uint64_t mCountWrites = 0;  // raised whenever the stored count records are written or removed
};

// The index lock that maintenance takes around its entry changes: lock type 10 on the
// index node for a holder. An empty lock (no holder) is neither taken nor released.
class DBIndexLock {
public:
    DBIndexLock() = default;
    DBIndexLock(const DBLockUser& holder, const HBAbstractKey& indexPath);
    DBIndexLock(const DBIndexLock&) = delete;
    DBIndexLock& operator=(const DBIndexLock&) = delete;
    // Gives back a lock still held.
    ~DBIndexLock();

    bool IsEmpty() const { return mHolder == nullptr; }
    // Waits without limit; 0 for an empty lock.
    DBError Take();
    // Gives the lock back when it was granted; a lock never granted is left alone.
    void Release();

private:
    const DBLockUser* mHolder = nullptr;
    HBKey<HBAbstractKey::kMaxLength> mPath{std::in_place, 0};
    std::unique_ptr<DBLock> mLock;
};

// Index changes gathered over many records (the records of a table's commit) and then
// applied together, entry by entry in key order, so that each entry's list is opened and
// written once with all its changes rather than once for every record. A record's
// changes can be taken back (its write failed) by dropping to the mark taken before it.
class DBIndexChanges {
public:
    bool IsEmpty() const { return mItems.empty(); }
    size_t Mark() const { return mItems.size(); }
    void DropFrom(size_t mark) {
        if (mark >= mItems.size()) return;
        mKeys.resize(mItems[mark].mKey);
        mItems.resize(mark);
    }
    void Clear() {
        mKeys.clear();
        mItems.clear();
        mNeedsLock = false;
    }
    // Additions and removals of whole records take the index lock when applied, as they
    // do one by one; an update's changes go under the table's lock alone.
    void RequireLock() { mNeedsLock = true; }
    bool NeedsLock() const { return mNeedsLock; }
    // Bytes held, so that a large commit applies what it gathered before going on.
    size_t Size() const { return mKeys.size() + mItems.size() * sizeof(Item); }
    // One change: the record id rid put into (add) or taken out of kind's entry raw (a
    // raw key, length first).
    void Add(uint8_t kind, const unsigned char* raw, uint64_t rid, bool add);
    // The changes from mark from to mark to made again for another record id, each of its
    // kind, entry and direction: a record whose values give the entries another's gave.
    void Repeat(size_t from, size_t to, uint64_t rid);
    // Where each change stands in the order they are applied in: by kind, by entry key, by
    // record id, and then as gathered.
    std::vector<uint32_t> Order() const;
    // The same, and with apart given, for each place whether its change is known to be of
    // another kind or entry than the one before it (1), or may be of the same (0), so that
    // the entries are told apart without comparing most of their keys again.
    std::vector<uint32_t> Order(std::vector<uint8_t>* apart) const;

private:
    friend class DBIndexTree;
    struct Item {
        uint64_t mRid;
        uint32_t mKey;  // offset of the entry key, raw (length first), in mKeys
        uint8_t mKind;
        bool mAdd;
    };
    std::vector<unsigned char> mKeys;
    std::vector<Item> mItems;
    bool mNeedsLock = false;
};

// A record's entries as one walk read them, when every entry is a value shorter than
// kLongest: raw keys (length first) in key order, each followed by its value's bytes.
// Index upkeep reads a record's values from it rather than through a position again, and
// a commit puts a record back from it when the record's write fails.
class DBRecordEntries {
public:
    static constexpr uint32_t kLongest = 512;
    struct Entry {
        uint32_t mOffset;  // of the raw key in the bytes
        uint32_t mSize;    // of the value after it
    };
    // Reads every entry below the record; false (and the entries unusable) when one is a
    // node or a value of kLongest bytes or more, or the record is not there.
    bool Read(HBPosition& records, const HBAbstractKey& rid);
    // The same, leaving record anchored at the record (when it is there).
    bool Read(HBPosition& records, const HBAbstractKey& rid, HBPosition& record);
    // The same for the record the position was just anchored at, still before its first
    // entry as anchoring leaves it.
    bool ReadBelow(HBPosition& record);
    // The same through a bound reader just anchored at the record (its StepAnchor), under
    // the reader's hold.
    bool ReadBelow(HBBulkPosition& reader);
    // The same from a copy of the record's entries that answers for the position anchored
    // at the record and holds them whole; false (and the entries unusable) otherwise.
    bool Take(const HBEntryCache& copy, const HBPosition& record);
    // Makes the record below records hold exactly these entries again.
    bool Restore(HBPosition& records, const HBAbstractKey& rid) const;
    const std::vector<Entry>& Entries() const { return mEntries; }
    // The size of the longest value among them.
    uint32_t Longest() const { return mLongest; }
    const unsigned char* Key(const Entry& entry) const { return mBytes.data() + entry.mOffset; }
    const unsigned char* Value(const Entry& entry) const {
        return mBytes.data() + entry.mOffset + mBytes[entry.mOffset] + 1;
    }

private:
    std::vector<Entry> mEntries;
    std::vector<unsigned char> mBytes;
    uint32_t mLongest = 0;
};

// The stored forms of several fields' values in a record's entries, made in one walk of
// them: each field's keys, raw, its values' lengths in 4 bytes and their bytes, in key
// order (what index upkeep tells one value from another by). A commit makes them once a
// record for every indexed field of its table rather than walking the entries field by
// field.
class DBStoredForms {
public:
    // The fields, in any order and repeated or not; form i is then field i's.
    void SetFields(const std::vector<HBSerialKey<5>>& fields);
    // Each field's form in the entries.
    void Make(const DBRecordEntries& entries);
    // Field i's form, or null where a value of it is not held whole in the entries.
    const std::string* Form(size_t i) const {
        const size_t slot = mSlotOf[i];
        return mWhole[slot] ? &mForms[slot] : nullptr;
    }
    // One field's form, by a walk of its own; false where a value of it is not held whole.
    static bool MakeOne(const DBRecordEntries& entries, const HBAbstractKey& field, std::string& stored);

private:
    // The walk over a record whose keys are each whole sub-keys.
    bool MakeInOneWalk(const DBRecordEntries& entries);

    std::vector<HBSerialKey<5>> mFields;  // distinct, in key order
    std::vector<size_t> mSlotOf;          // of each field given, in mFields
    // Whether every field is a serial key alone (its own serial number), as one walk needs.
    bool mSerial = false;
    std::vector<std::string> mForms;
    std::vector<uint8_t> mWhole;
};

// A field's stored forms in an edited record's two sets of entries, made already as
// DBStoredForms makes them; a form is null where a value is not held whole.
struct DBStoredFormPair {
    const std::string* mOld = nullptr;
    const std::string* mNew = nullptr;
};

// A tree's hold on its shared data, taken before its meta tree is made on it.
class DBIndexDataRef {
protected:
    DBIndexDataRef(const HBPosition& indexNode, const DBRowSet& set, const HBSerialKey<5>& field);
    DBIndexDataRef(const DBIndexDataRef&) = delete;
    DBIndexDataRef& operator=(const DBIndexDataRef&) = delete;
    // Lets go of the data; the last tree of an index frees it.
    ~DBIndexDataRef();

    DBIndexData* mData = nullptr;
    std::unique_ptr<DBIndexData> mOwnData;  // a set without an open file shares nothing
    DBFile* mFile = nullptr;
    HBKey<31> mDataKey{std::in_place, 0};
};

class DBIndexTree : private DBIndexDataRef, public DBMetaTree {
public:
    enum IndexKind : int8_t {
        kValueIndex = 0,
        kWordIndex = 1,
        kRelaxedValueIndex = 2,
        kRelaxedWordIndex = 3,
    };
    static constexpr int kKinds = DBIndexData::kKinds;
    // The field option bit that asks for a kind.
    static unsigned long KindOption(int kind);
    // The bins of a kind and its count record.
    static HBKey<2> KindKey(int kind) { return HBKey<2>(static_cast<unsigned char>(kind)); }
    static HBKey<2> CountKey(int kind) { return HBKey<2>(static_cast<unsigned char>(16 + kind)); }
    static constexpr uint32_t kCountRecordSize = 16;

    // The parsed keys of one record value: one bin per kind. A bin keeps its only key in
    // memory and moves to a sorted scratch store of the tree once it has a second one.
    class KeyBins;
    // The buffers an application of index changes works in.
    struct ApplyScratch;

    // Over the index node for the index set, indexing the field.
    DBIndexTree(const HBPosition& indexNode, DBRowSet& set, const HBSerialKey<5>& field);
    ~DBIndexTree() override;

    // Makes a kind present or absent; answers whether it was present.
    bool SetIndexFlavor(int kind, bool on);
    bool HasIndexFlavor(int kind) const;
    // The kinds present now, all in one look.
    void PresentKinds(bool (&kinds)[kKinds]) const { CurrentKinds(kinds); }
    void GetCounts(unsigned char kind, long long& postings, long long& entries) const;
    // Writes the count records of the present kinds when they changed (or when forced).
    void FlushCounts(bool force);

    // Positions on kind's sub-tree of the field's index in the file user's database file;
    // false (the position invalidated) when there is none.
    static bool GetIndexPosition(HBPosition& position, const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                 const HBSerialKey<5>& field, int kind);

    // Maintenance. A record position stands on a record's node.
    void IndexAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, DBIndexLock& lock, bool add);
    void IndexUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBSerialKey<9>& rid, DBIndexLock& lock);
    // The same upkeep gathered: the record's entry changes are parsed now and applied by
    // ApplyChanges, which takes the lock around them. Kinds absent when the changes are
    // applied are left out.
    // The entries, when given, are what the record holds, read already.
    // The field's stored form in them, when given (form), was made from those entries as
    // DBStoredForms makes it: *form, or null where a value is not held whole.
    void GatherAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, bool add, DBIndexChanges& changes,
                           const DBRecordEntries* entries = nullptr, const std::string* const* form = nullptr);
    // Whether GatherAddOrRemove with these entries reads anything through the record (a
    // container, a value too long to be kept whole); when not, the record's position may
    // stand anywhere, or nowhere.
    bool NeedsRecord(const DBRecordEntries* entries) const;
    // The entries, when given, are what the records hold, read already.
    // The field's stored forms in them, when given, were made from those entries.
    void GatherUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBSerialKey<9>& rid,
                      DBIndexChanges& changes, const DBRecordEntries* oldEntries = nullptr,
                      const DBRecordEntries* newEntries = nullptr, const DBStoredFormPair* forms = nullptr);
    // Tests: while set, gathering parses every record's values afresh and keeps no keys.
    static std::atomic<bool> sGatherAfresh;
    // Tests: while set, applying writes each entry's changes as they are found, one by one,
    // rather than page by page.
    static std::atomic<bool> sApplyEntryByEntry;
    // Tests: while set, applying finds and reads each entry under a hold of its own, its
    // list stepped through, without runs of entries under one hold or lists viewed on
    // their page; the entries read within runs, and those known missing there without a
    // step, are counted.
    static std::atomic<bool> sApplyWithoutRuns;
    static std::atomic<unsigned long> sEntriesReadInRuns;
    static std::atomic<unsigned long> sEntriesKnownMissing;
    // Tests: while set, a build reads every record through its cursor, none from the walk
    // along the table's records; the records a build took from the walk are counted.
    static std::atomic<bool> sBuildThroughCursor;
    static std::atomic<unsigned long> sBuildWalkedReads;
    // Applies and clears the gathered changes. The counts are written every few entries and
    // at the end, as record-by-record upkeep writes them after each record.
    void ApplyChanges(DBIndexChanges& changes, DBIndexLock& lock);

    // Reading. GetEntryRidList leaves the shared mutex held whatever it answers; use
    // EntryList, which releases it on every path.
    const DBAbstractRidList& GetEntryRidList(DBRow& row) const;
    void ReleaseEntryRidList() const;
    class EntryList {
    public:
        EntryList(const DBIndexTree& tree, DBRow& row) : mTree(tree), mList(tree.GetEntryRidList(row)) {}
        EntryList(const EntryList&) = delete;
        EntryList& operator=(const EntryList&) = delete;
        ~EntryList() { mTree.ReleaseEntryRidList(); }
        const DBAbstractRidList& Get() const { return mList; }

    private:
        const DBIndexTree& mTree;
        const DBAbstractRidList& mList;
    };
    // Puts the row on the entry and one step on: 0 when the entry exists, else 101 with the
    // row on the nearest entry in the direction (or at the end).
    DBError GetRowKeyByEntryKey(const HBAbstractKey& entry, bool forward, DBRow& row) const;
    // Whether the kind's entry with the key holds a record id not under excluded (an unset
    // position excludes none): one positioned read of the entry's list, no row placed. An
    // entry left without ids holds none.
    bool HasEntry(int kind, const HBAbstractKey& entry, const HBPosition& excluded = HBPosition()) const;
    // The record ids of the kind's entry with the key, in order, by one search and a bulk
    // read of the entry's blocks (its list where that cannot be read so):
    // -1 (no ids) when there is no such entry, 0 with all of them (none for an entry left
    // without ids), 1 when it holds more than most (ids then holds the first most). With a
    // probe the search and the read are made under one hold of the file's lock.
    int ReadEntryIds(int kind, const HBAbstractKey& entry, size_t most, std::vector<uint64_t>& ids,
                     DBEntryProbe* probe = nullptr) const;
    // The lowest record id of the nearest of the kind's entries past the key in the direction
    // (the key's own entry left out) that holds one and whose key wanted takes: stepping over
    // the entries' keys, each entry's first block read at once (its list where that cannot be
    // read so, or where the kept list is the entry's). An entry left without ids is passed
    // over; keepGoing is asked before each step on from an entry that wanted refused, and
    // false ends the walk. True with first set; no row placed. wanted may be asked under the
    // file's lock: it looks at the key alone.
    bool FirstIdPastEntry(int kind, const HBAbstractKey& entry, bool forward,
                          const std::function<bool(const HBAbstractKey&)>& wanted,
                          const std::function<bool()>& keepGoing, uint64_t& first) const;
    // An entry of a kind with its first record id, as a walk entry by entry meets it.
    struct EntryHead {
        HBKey<255> mEntry{std::in_place, 0};
        uint64_t mFirst = 0;
    };
    // Up to most of the kind's entries after the entry after (KBegin: from the first), each
    // with its first record id, read in key order under holds of the file's lock; changeCount
    // receives the file's change count taken before the reads, so a caller can tell whether
    // they still stand. The heads stop before any entry that a step of a row walk would not
    // take as they read it (a value entry, KEnd and what follows it, an entry whose first
    // block shows no id), so that a walk goes on from there by its own steps. False, with no
    // heads, on a file that is not local or when after is no entry.
    bool ReadEntryHeads(int kind, const HBAbstractKey& after, size_t most, std::vector<EntryHead>& heads,
                        uint64_t& changeCount) const;
    // The same, each head handed to take as it is read (its key valid for the call alone)
    // rather than kept, count receiving how many: a caller that packs the heads copies
    // each key once. take is called under the file's lock and makes no storage call.
    using HeadSink = void (*)(void* context, const HBAbstractKey& entry, uint64_t first);
    bool ReadEntryHeads(int kind, const HBAbstractKey& after, size_t most, HeadSink take, void* context,
                        size_t& count, uint64_t& changeCount) const;
    // The tree file's change count (all ones for a hosted file).
    uint64_t ChangeCount() const { return TreeChangeCount(); }
    // The 1-based place of the entry among its kind's entries: 0 when it is one, 101 (and
    // the entries before it) when not, 107 when the kind has no sub-tree.
    DBError GetEntryKeyOffset(int kind, const HBAbstractKey& entry, long long& offset) const;
    // Places a row whose record is in the set on its first entry of the row's kind.
    bool FindRow(DBRow& row) const { return InternalFind(row, true); }

    // While set, clearing the tree removes only this kind (a build of one kind that stops).
    void LimitClearToKind(int kind) { mClearOnlyKind = kind; }
    // Puts back the kinds and counts taken before a build of one kind; the built kind
    // (none: -1) keeps its counts and is present.
    void RestoreKinds(const bool (&kinds)[kKinds], const long long (&postings)[kKinds],
                      const long long (&entries)[kKinds], int built = -1);
    // Keeps the index node when the tree goes.
    void KeepNode() { mIsEmpty = false; }

    DBIndexData& GetData() const { return *mData; }
    const DBField& GetField() const { return *mField; }

protected:
    void InternalClear() override;
    long long InternalRowCount(int8_t flavor) const override;
    void InternalAdd(const DBCursor& cursor, DBRow& row) override;
    void InternalPostAdd(bool bulk, const Path& path, DBCursor* cursor) override;
    void InternalDelete(DBRow& row, bool force) override;
    bool InternalFind(DBRow& row, bool scan) const override;
    void InternalBinOne(const DBRow& row, HBAbstractKey& bin) const override;
    bool IsRootBin(const HBAbstractKey& bin) const override;
    unsigned short InternalLevelCount() const override { return 1; }
    int InternalBulkAdd(DBCursor& cursor, Task& task) override;

public:
    // Each stored form followed by the keys it gave, one after the other in one buffer,
    // found through a table of their places by the stored form's hash: keeping one takes
    // no allocation of its own. (Public for its test.)
    class KeptKeys {
    public:
        // The keys kept for the stored form (length into length), or null.
        const char* Find(std::string_view stored, size_t hash, uint32_t& length) const;
        // Keeps the keys for a stored form not kept yet.
        void Add(std::string_view stored, size_t hash, std::string_view keys);
        // Room for count forms in the table and for bytes of forms and keys, made at once
        // rather than doubled up to it.
        void Reserve(size_t count, size_t bytes);
        // Asks early for the table's bytes a find of a form starts at: a gathering's finds
        // land on tables larger than the processor's nearest caches, and a record's finds
        // asked for together overlap rather than wait one after another.
        void Prefetch(size_t hash) const {
            if (!mTags.empty()) __builtin_prefetch(&mTags[hash & (mTags.size() - 1)]);
        }
        size_t Count() const { return mCount; }
        size_t Bytes() const { return mBytes.size(); }
        void Clear();
        void Swap(KeptKeys& other) noexcept;

    private:
        // A byte a place, beside the places: free, or taken with seven bits of the form's
        // hash. A find reads the places' bytes, a sixteenth of the table, and looks at a
        // place and its form only where the bits agree; most finds of a gathering find
        // nothing, or the one form there.
        static constexpr uint8_t kFreeTag = 0;
        static uint8_t TagOf(uint32_t hash) { return uint8_t(0x80 | (hash >> 25)); }
        struct Place {
            uint32_t mHash = 0;  // the hash's low half, which places the form
            uint32_t mAt = 0;    // of the stored form in mBytes; the keys follow it
            uint32_t mStored = 0;
            uint32_t mKeys = 0;
        };
        void Grow() { Rebuild(std::max<size_t>(64, mTags.size() * 2)); }
        void Rebuild(size_t places);
        std::vector<uint8_t> mTags;  // a power of two long, at most half taken
        std::vector<Place> mTable;   // as long, each place's form where its byte is taken
        std::string mBytes;
        size_t mCount = 0;
    };

private:
    friend class KeyBins;
    using Operation = void (DBIndexTree::*)(const HBAbstractKey& entry, int kind, const HBSerialKey<9>& rid);

    void Parse(HBPosition& record, KeyBins& bins, const DBRecordEntries* entries = nullptr) const;
    // Parse into any bins that take keys kind by kind (Enabled, AddKey).
    template <class Bins>
    void ParseInto(HBPosition& record, Bins& bins, const DBRecordEntries* entries) const;
    void Operate(const HBSerialKey<9>& rid, Operation fn, KeyBins& bins);
    void Gather(const HBSerialKey<9>& rid, bool add, KeyBins& bins, DBIndexChanges& changes) const;
    // The field's stored keys and bytes in the entries, each key raw, its value's length
    // in 4 bytes and its bytes; false when a value is not held there whole, or the field's
    // values are loaded through the record.
    bool StoredForm(const DBRecordEntries& entries, std::string& stored) const;
    // Empties the kept keys when they were made for other kinds or hold too much.
    void KeepRoomFor(const bool (&kinds)[kKinds]);
    // The kept keys made the earlier ones, as changes are applied.
    void CarryKeptKeys();
    // The entry keys of the record's field values in the order Gather takes them (kind
    // byte, then the raw key, each), in made: the kept ones for the stored form when given,
    // else parsed (and kept when the kinds parsed were still kinds). The kept keys are
    // emptied only by KeepRoomFor and moved on only by ApplyChanges.
    // hash is KeptHash of the stored form, when given.
    const std::string& KeysOf(HBPosition& record, const DBRecordEntries* entries, const std::string* stored,
                              size_t hash, const bool (&kinds)[kKinds], std::string& made);
    // The hash the kept keys find a stored form by.
    static size_t KeptHash(const std::string& stored) { return std::hash<std::string_view>{}(stored); }
    // Keeps the keys made for a stored form in mKeptKeys.
    void KeepKeys(const std::string& stored, size_t hash, const std::string& made);
    // Applies the changes of one entry, items [begin, end) of order: what becomes of the
    // entry is found at once, and its writes wait with those of the entries after it (see
    // ApplyWaiting) where they are of the kinds a page edit makes.
    void ApplyEntry(const DBIndexChanges& changes, const uint32_t* begin, const uint32_t* end,
                    ApplyScratch& scratch);
    // Writes the waiting entries' changes: those of each page together where the page takes
    // them (HBBulkWriter::EditNodes), each other entry as ApplyEntry would have written it.
    void ApplyWaiting(ApplyScratch& scratch);
    // Ends the scratch's held run of entries, when there is one: the reader's place goes to
    // the kept list, and the file's lock and the extra hold of the mutex are let go.
    void EndRun(ApplyScratch& scratch);
    // FlushCounts(false) among waiting entries: the counts as they stand now, written when
    // ApplyWaiting reaches them.
    void WaitCounts(ApplyScratch& scratch);
    void AddToIndex(const HBAbstractKey& entry, int kind, const HBSerialKey<9>& rid);
    void DeleteFromIndex(const HBAbstractKey& entry, int kind, const HBSerialKey<9>& rid);
    bool SetIndexCachedRidListWithCreate(const HBAbstractKey& entry, int kind, bool create, bool& created);
    // The cached entry's list emptied: the entry goes with its node, the emptied block unwritten.
    void DropCachedEntry();
    void InternalIndexAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, DBIndexLock& lock, bool add);
    // Whether the field and its repetitions are stored with the same bytes in both.
    bool SameStoredValues(HBPosition& oldRecord, HBPosition& newRecord) const;
    bool SameStoredValues(const DBRecordEntries& oldEntries, const DBRecordEntries& newEntries) const;
    // The shared counts as an update found them, so that one that leaves them as they
    // were does not write them again.
    struct CountsMark {
        bool mClean = false;
        uint64_t mWrites = 0;
        bool mHasKind[kKinds] = {};
        int64_t mPostings[kKinds] = {};
        int64_t mEntries[kKinds] = {};
    };
    CountsMark MarkCounts() const;
    void KeepCleanWhenUnchanged(const CountsMark& mark);
    // The presence flags under the shared mutex.
    void CurrentKinds(bool (&kinds)[kKinds]) const;
    const International* TextLanguage() const;
    // The whole path from the top of the tree's file of path (a kind and an entry below
    // the tree's node) into top, so that a read anchors on the entry in one search from
    // there; false where the node is not at the set's key below that top, or top would be
    // too long. Called under the cache mutex.
    bool TopPathOf(const HBAbstractKey& path, HBAbstractKey& top) const;
    // FirstIdPastEntry's answer read under one hold of the file's lock: the kind's node, the
    // place of entry, the steps to the nearest node past it and that node's first block.
    // 1 with first set; 0 where this read does not answer (not a local file, the lock held
    // already, no kind's node, the end of the entries, an entry wanted refuses, the kept
    // list's entry, a first block without ids) and the caller walks as without it. wanted
    // is asked under the file's lock. Called under the cache mutex.
    int FirstIdPastEntryInOneHold(int kind, const HBAbstractKey& entry, bool forward,
                                  const std::function<bool(const HBAbstractKey&)>& wanted, uint64_t& first) const;

    std::unique_ptr<DBField> mField;
    HBSerialKey<5> mFieldKey{std::in_place, 0};
    int mClearOnlyKind = -1;
    // The entry keys (kind byte, then the raw key, each) that gathered records' field
    // values gave, by the field's stored keys and bytes, for the kinds in mKeptKinds: the
    // records of a commit often hold the same values, an edited record's old values were
    // often another record's new ones, and a record edited again holds as old values the
    // new ones of the commit before. Those of the commit being gathered are in mKeptKeys;
    // when changes are applied they become mEarlierKeys (or go, past kCarriedKeysBytes),
    // and a form found there is kept again. Both are emptied when the kinds are others,
    // and the earlier (then both) when together they hold more than kKeptKeysBytes.
    static constexpr size_t kKeptKeysBytes = size_t(4) << 20;
    static constexpr size_t kCarriedKeysBytes = size_t(2) << 20;
    // What a kept form is counted for beside its bytes.
    static constexpr size_t kKeptNodeBytes = 64;
    KeptKeys mKeptKeys, mEarlierKeys;
    size_t mKeptKeysBytes = 0, mEarlierKeysBytes = 0;
    bool mKeptKinds[kKinds] = {};
    // The language and type the kept keys were made in, looked at again at the first keep of
    // each commit: a field indexed afresh in another language between commits keeps its
    // stored bytes but gives other keys.
    const International* mKeptLanguage = nullptr;
    int mKeptType = -1;
    bool mKeptLooked = false;
    // The stored forms of the record being gathered, kept from one record to the next.
    std::string mOldStored, mNewStored;
    // The keys GatherUpdate parses for the two records, kept from one record to the next.
    std::string mMadeBefore, mMadeAfter;
    // Whether the tree's node is at the set's key below the top of its file: 0 not found
    // yet, 1 it is, -1 it is not (under the cache mutex).
    mutable int mTopPath = 0;
};

}  // namespace Quarn
