#pragma once
// Sort and index keys of field values. Every sort tree and field index orders records by a
// key of one sub-key whose byte order is the engine's value order: text as a collation key
// behind a text marker, numbers, dates and times in the fixed forms of DBFixPtKey and
// DBDateTimeKey, and fixed special entries for empty and unreadable values. Searches,
// value lists and relationships compare their own keys against stored ones, so the bytes
// are part of the database file. The key makers are pure and run on any thread.

//
// DBMetaTree is also the stored ordered tree behind a sorted row set and a field index:
// the set's record ids grouped into bins level by level by keys of their values, the last
// level's entries holding rid lists. Below the tree's node P:
//   KBegin        the row count (8 bytes, most significant first)
//   [B, E]        an entry of bin B: a rid list at the last level (a node), else a link
//                 whose data is the child bin's key (a value)
//   [B, KEnd]     every bin but the root: its parent link [parent bin, entry key]
//   [B||00]       optional alternate order of B's entries: alternate key -> entry key
//   [B||01]       its lookup companion: entry key -> alternate key
// Rows come in bin key order level by level and record-id order inside a list. The tree
// lives in a file and may be damaged: every walk checks what it reads (entry kinds, that a
// parent link and the link down agree, the depth against the levels) and ends the step
// with false instead of looping.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBCursor;
class DBData;
class DBRow;
class DBRowSet;
class International;
class Locale;
class TextBuffer;
class Task;
class TextIterator;
class unistring;
enum DBDataType : int32_t;

class DBMetaTree {
public:
    // A row's place in a tree: an owned copy of the bin key [bin, entry key] of the rid
    // list that holds the row, or none (read as KBegin).
    class Path {
    public:
        Path() = default;
        Path(const Path& other) { *this = other; }
        Path& operator=(const Path& other) {
            if (this == &other) return *this;
            if (other.mData) SetBinPath(*other.mData);
            else mData.reset();
            return *this;
        }
        void SetBinPath(const HBAbstractKey& key) { SetBinPath(key.Bytes()); }
        // The same from a raw key (count byte first); the copy held before is written over.
        void SetBinPath(const unsigned char* raw) {
            if (!mData) mData = std::make_unique<HBKey<HBAbstractKey::kMaxLength>>();
            *mData = raw;
        }
        bool HasPath() const { return mData != nullptr; }
        // The bin key; KBegin without one.
        const HBAbstractKey& GetBinPath() const;
        void Free() { mData.reset(); }

    private:
        std::unique_ptr<HBKey<HBAbstractKey::kMaxLength>> mData;
    };

    // Which part of a text iterator a text key covers.
    enum MakeKeyType : int {
        kSortKey = 0,   // from the current word to the end of the text, sort levels
        kValueKey = 1,  // the current value (line), index levels
        kWordKey = 2,   // the current word, index levels
    };

    // Collation bytes a text key may hold, by form.
    static constexpr unsigned char kSortKeyCapacity = 200;
    static constexpr unsigned char kIndexKeyCapacity = 218;

    // First byte of a text key's content; the null entry is the marker alone, so it sorts
    // before every text.
    static constexpr unsigned char kTextMarker = 0x01;

    // An empty value: before every value.
    static const HBKey<2> KNullEntry;
    // A value that cannot be read as its type: after every value.
    static const HBKey<3> KInvalidEntry;
    // The extra index entry of a value whose collation key was cut: after the invalid entry.
    static const HBKey<3> KTooLongEntry;

    // The key of the iterator's current value read as the data type: text, number, date,
    // time and timestamp; any other type has no value key and gets the invalid entry. Text
    // is keyed in the
    // language given (the iterator's own when null) with the levels given (0: the
    // language's default for sorting or indexing). The iterator must stand on a value and,
    // for kSortKey and kWordKey, on a word. Answers whether the key holds the whole value:
    // false for a collation key cut at its capacity and for a timestamp typed without a
    // full date and time. key must have room for 255 bytes (HBKey<255>).
    static bool MakeSortIndexKey(HBAbstractKey& key, const TextIterator& it, DBDataType type,
                                 const International* language, MakeKeyType form, bool descending, int levels);

    // The index key of a whole text read as the data type: the null entry when the text has
    // no value, otherwise the key of its first value (kValueKey, ascending), the text read
    // with the locale's conventions (those of the file holding the field) and keyed in the
    // index language given (the locale's own when null). levels 1 keys the primary
    // collation level only.
    static bool MakeIndexKey(HBAbstractKey& key, const TextBuffer& text, const Locale& locale, DBDataType type,
                             const International* language, int levels = 0);
    // The same over a value's text, read with the value's own locale.
    static bool MakeIndexKey(HBAbstractKey& key, const DBData& data, DBDataType type, const International* language,
                             int levels = 0);

    // Turns a text index key into the fragment a find request matches on: the collation
    // bytes of the first level, without the text marker.
    static void ConvertToIndexKeyFragment(HBAbstractKey& key);

    // The lowest primary weight of a digit or a letter in a language's text keys; 0 for
    // the raw Unicode rules, whose keys are the units themselves.
    static uint16_t FirstWordWeight(const International& language);
    // Whether a text key holds no primary weight from firstWordWeight up: a text of
    // spaces, punctuation and symbols alone, whose weights all sort before every digit. It
    // has no word to be found by, and finds count it as invalid for a text field.
    static bool IsWordlessText(const HBAbstractKey& key, uint16_t firstWordWeight);

    // ---- the stored tree ----

    // Appended to a bin key to name its alternate-order and lookup companions.
    static const HBKey<2> KAltSortConjoin;
    static const HBKey<2> KAltLookupConjoin;

    // Entry kinds of a bin walk.
    enum EntryKind : int { kNoEntry = 0, kLink = 1, kLeaf = 2 };

    // The one rid list a tree has loaded, with the mutex that guards it: a tree's own, or
    // shared by every tree over the same stored index so that they load one list at a time.
    struct Cache {
        Cache() : mCacheIter(&mCachedRidList, false, true) {}
        Cache(const Cache&) = delete;
        Cache& operator=(const Cache&) = delete;
        ~Cache() { mCacheIter.Disassociate(); }
        Path mCachedPath;
        DBRidList mCachedRidList;
        ReentrantMutex mCacheMutex;
        DBRidListIter mCacheIter;
    };

    // Below position + keyWord (KNull: at position itself) for the owner set; shared: the
    // cache the tree uses instead of one of its own (it must outlive the tree).
    DBMetaTree(const HBPosition& position, const HBAbstractKey& keyWord, DBRowSet& owner, Cache* shared = nullptr);
    DBMetaTree(const DBMetaTree&) = delete;
    DBMetaTree& operator=(const DBMetaTree&) = delete;
    // Stored data stays; the scratch node goes.
    virtual ~DBMetaTree();

    bool IsEmpty() const { return mIsEmpty; }
    // Rows of the tree; an index tree counts the rows of one kind (a row's mFlavor).
    long long GetRowCount(int8_t flavor = 0) const { return InternalRowCount(flavor); }
    DBRowSet& GetRowSet() const { return *mRowSet; }
    const HBPosition& GetTreePosition() const { return mTreePos; }

    // Places the row's record by its values.
    void Add(const DBRow& row);
    // Puts the new row into the bin of neighbour (at the end when neighbour is not in the
    // tree).
    void AddAt(const DBRow& row, const DBRow& neighbour);
    // Appends to the last rid list; nothing while a bulk operation holds the lock.
    void AddAtEnd(const DBRow& row);
    void AddAtEnd(const DBAbstractRidList& list);
    // Empties the tree and places every row of the owner; 1 when stopped (the tree then
    // stays empty).
    DBError AddAll(long taskId, const unistring* name);
    // Brings the tree in line with the owner's rows: rows in no list are placed (resort) or
    // appended (not resort); with takeOut (only with resort) just those ids are taken out
    // and placed again. 1 when stopped: the tree is then cleared.
    DBError Reconcile(bool resort, const DBAbstractRidList* takeOut);
    void Clear();

    // The row's path becomes the first (last) rid list that opens; false on an empty tree.
    bool FirstRidList(DBRow& row) const;
    bool LastRidList(DBRow& row) const;
    // Opens the rid list of the row's path as the cached list.
    bool SetCachedRidList(const DBRow& row) const;

    // Navigation: n rows (with the row's level window: group breaks) on or back; true when
    // the whole count was stepped. At either end the row is KBegin or KEnd without a path.
    bool StepForward(DBRow& row, const long long& n) const;
    bool StepBack(DBRow& row, const long long& n) const;
    bool GetRowKeyRelative(const long long& delta, DBRow& row) const;
    bool GetRowKeyAbsolute(const long long& offset, DBRow& row) const;
    // Fills the row's offset by walking back to the start.
    bool GetRowOffset(DBRow& row) const;
    // The first row of the row's group at its mMaxLevel.
    bool GoToBeginningOfLevel(DBRow& row) const;
    // [bin, entry key] of the row's group at a level (65535: the outermost); KBegin when
    // there is none.
    void GetRowBinPath(const DBRow& row, unsigned short level, HBKey<255>& path) const;

    // Bin walks: opens bin (rewind: before its first entry), then steps its entries in its
    // order (the alternate one when it has one), giving the entry key, the data of a link
    // and the kind.
    bool NewBin(const HBAbstractKey& bin, bool rewind) const;
    int NextBin(HBAbstractKey& entry, HBAbstractKey& data) const;
    int PrevBin(HBAbstractKey& entry, HBAbstractKey& data) const;

    // Whether walks step through the order the build left in memory (it holds while the
    // tree's file is unchanged) rather than through the stored lists.
    bool WalksKeptOrder() const;

    // Bits of the row counter stored under KBegin.
    static bool ReadCount(const HBPosition& tree, long long& count);
    void StoreRowCount() const;

protected:
    // The owning set calls the placing operations directly.
    friend class DBRowSet;

    virtual void InternalClear() = 0;
    virtual long long InternalRowCount(int8_t flavor) const {
        (void)flavor;
        return mRowCount;
    }
    virtual void InternalAdd(const DBCursor& cursor, DBRow& row) = 0;
    virtual void InternalPostAdd(bool bulk, const Path& path, DBCursor* cursor) = 0;
    virtual void InternalDelete(DBRow& row, bool force) = 0;
    virtual bool InternalFind(DBRow& row, bool scan) const = 0;
    // The root bin the row's walk starts from.
    virtual void InternalBinOne(const DBRow& row, HBAbstractKey& bin) const = 0;
    // Whether the key names one of the tree's root bins, which need not be bin keys of
    // their own (an index's value bin is the key KBegin is made of).
    virtual bool IsRootBin(const HBAbstractKey&) const { return false; }
    // Levels of the tree: the depth no walk may pass.
    virtual unsigned short InternalLevelCount() const = 0;
    virtual bool InternalResortBin(DBAbstractRidList& remaining, DBRidList& binList, const HBAbstractKey& entry,
                                   const DBRow& row, DBCursor& cursor);
    virtual void InternalPostResort(const DBAbstractRidList& leftovers, DBCursor& cursor, bool& changed);
    virtual void InternalPostReconcile(const DBAbstractRidList& leftovers, bool& changed);
    // Takes the ids out of the lists that hold them without walking the tree, when the tree
    // knows where each one is; false leaves the rest to the walk over every list (ids
    // already taken out are then no longer found).
    virtual bool InternalTakeOut(const DBAbstractRidList& takeOut, bool& changed);
    // A row went into the list at path without its values being keyed (beside a
    // neighbour, at the end); rows of a whole list did.
    virtual void InternalPlaced(const HBSerialKey<9>& rid, const HBAbstractKey& path) {
        (void)rid;
        (void)path;
    }
    virtual void InternalPlacedMany() {}
    // Places every row the cursor walks (in record-id order) into an empty tree in one
    // pass of its own: 0 done, 1 stopped (nothing placed), -1 when the tree places rows one
    // by one instead (the cursor then stands where it stood).
    virtual int InternalBulkAdd(DBCursor& cursor, Task& task) {
        (void)cursor;
        (void)task;
        return -1;
    }
    virtual void InternalForceLastBinList(DBRow& row);

    // A cursor of the owner in record-id order, with the access flags of a tree in a
    // database file; null when the owner makes none.
    std::unique_ptr<DBCursor> MakeOwnerCursor() const;
    // Opens the rid list at path as the cached list, making it when create is set.
    bool OpenList(const HBAbstractKey& path, bool create) const;
    // OpenList without create for a list read next from its start: the node found and its
    // first block read under one hold (DBRidList::InitializeReadingFirst).
    bool OpenListReadingFirst(const HBAbstractKey& path) const;
    // OpenList for the leaf of the bin on which the bin's walk stands.
    bool OpenListAtBin(const HBAbstractKey& path) const;
    // Places the bin positions at entry E of the open bin (KBegin: before the first, KEnd:
    // after the last when the bin has no KEnd entry); false when E is gone.
    bool PlaceAt(const HBAbstractKey& entry) const;
    // The parent link of bin into path; false when there is none.
    bool ReadParentLink(const HBAbstractKey& bin, HBAbstractKey& path) const;
    // The child bin a link entry [bin, entry] names; false when it is none.
    bool ReadLink(const HBAbstractKey& bin, const HBAbstractKey& entry, HBAbstractKey& child) const;
    // From the open list at path on to the next list that opens, as the cached list; row
    // names the walk's root bin.
    bool NextRidList(HBKey<255>& path, const DBRow& row) const;
    // Makes key a node below the tree's node unless it is one.
    bool EnsureNode(const HBAbstractKey& key) const;
    // Whether the list at path holds the record id.
    bool ListHolds(const Path& path, const HBSerialKey<9>& rid) const;
    void ForgetBin() const;
    // The row set's own node (P's parent for a sort tree).
    HBPosition& OwnerPosition() const { return mOwnerPos; }

    DBRowSet* mRowSet;
    bool mInDatabaseFile = false;
    bool mIsEmpty = true;
    bool mHasAltOrders = false;
    mutable HBPosition mOwnerPos;
    mutable HBPosition mTreePos;
    long long mRowCount = 0;
    std::unique_ptr<Cache> mOwnCache;  // null while the tree uses a shared one
    Path& mCachedPath;
    DBRidList& mCachedRidList;
    ReentrantMutex& mCacheMutex;
    DBRidListIter& mCacheIter;
    mutable HBKey<31> mBinKey{std::in_place, 0};
    mutable HBPosition mBinPos;
    mutable HBPosition mAltSortPos;
    mutable HBPosition mAltLookupPos;
    mutable bool mAltOpen = false;
    // The last step down of a walk on a local file: the parent bin's position standing on
    // the link entry, the link's path and the child bin, and the file's change count then.
    // While the count stands, the walk comes back up without reading the links again.
    mutable HBPosition mUpperPos;
    mutable HBKey<31> mUpperKey{std::in_place, 0};
    mutable HBKey<255> mUpperPath{std::in_place, 0};
    mutable HBKey<255> mUpperChild{std::in_place, 0};
    mutable uint64_t mUpperCount = ~uint64_t(0);
    // Whether the child bin's parent link was found to lead back to mUpperPath.
    mutable bool mUpperChecked = true;
    // The leaf a walk last gave, with the file's change count then: while the count stands
    // and nothing else moved the bin's positions, they stand on its entry.
    mutable HBKey<255> mStandPath{std::in_place, 0};
    mutable uint64_t mStandCount = ~uint64_t(0);
    // The tree file's change count; all ones for a hosted file.
    uint64_t TreeChangeCount() const;
    bool mLockHeld = false;
    // Scratch node in the owner's temporary file, made on first use.
    HBTempPosition& TempPosition() const;
    mutable std::unique_ptr<HBTempPosition> mTempPos;
    // The rows in walk order as the build that wrote the tree placed them, kept in memory
    // while the tree's file is unchanged since: a walk without a level window steps through
    // it and finds a row's place without reading a list. Any change to the file voids it.
    class WalkOrder {
    public:
        // Takes the rows of the lists one after another (list n's from starts[n] to
        // starts[n + 1], each list's rows in id order) and each list's raw path from pathOf.
        template <typename PathOf>
        void Adopt(std::vector<uint64_t>& rids, const std::vector<uint32_t>& starts, PathOf pathOf) {
            mRids.swap(rids);
            mListOf.resize(mRids.size());
            mPathAt.resize(starts.empty() ? 0 : starts.size() - 1);
            // The paths' bytes measured first and copied into an arena made once to size:
            // a range insert for each of some million paths of a few tens of bytes costs
            // more than the copies.
            // The paths lie in another order than the walk's: each is fetched some lists
            // ahead, as reading some million of them out of place waits on memory for each.
            constexpr uint32_t kAhead = 16;
            size_t bytes = 0;
            for (uint32_t list = 0; list < mPathAt.size(); ++list) {
                if (list + kAhead < mPathAt.size()) __builtin_prefetch(pathOf(list + kAhead));
                mPathAt[list] = bytes;
                bytes += size_t(pathOf(list)[0]) + 1;
            }
            mArena.clear();
            mArena.resize(bytes);
            for (uint32_t list = 0; list < mPathAt.size(); ++list) {
                if (list + kAhead < mPathAt.size()) __builtin_prefetch(pathOf(list + kAhead));
                const unsigned char* raw = pathOf(list);
                std::memcpy(mArena.data() + mPathAt[list], raw, size_t(raw[0]) + 1);
                for (uint32_t r = starts[list]; r < starts[list + 1] && r < mListOf.size(); ++r) mListOf[r] = list;
            }
        }
        // The same where the lists' raw paths lie in the walk's order already: list n's at
        // pathAt[n] in arena. Takes both.
        void AdoptLaidOut(std::vector<uint64_t>& rids, const std::vector<uint32_t>& starts,
                          std::vector<unsigned char>& arena, std::vector<size_t>& pathAt) {
            mRids.swap(rids);
            mListOf.resize(mRids.size());
            mArena.swap(arena);
            mPathAt.swap(pathAt);
            mPathAt.resize(starts.empty() ? 0 : starts.size() - 1);
            for (uint32_t list = 0; list < mPathAt.size(); ++list)
                for (uint32_t r = starts[list]; r < starts[list + 1] && r < mListOf.size(); ++r) mListOf[r] = list;
        }
        size_t Size() const { return mRids.size(); }
        uint64_t Rid(size_t at) const { return mRids[at]; }
        // The raw key (length byte first) of the list holding the row at.
        const unsigned char* PathOf(size_t at) const { return mArena.data() + mPathAt[mListOf[at]]; }
        // Where the row stands; false when it is in no list.
        bool Find(uint64_t rid, size_t& at) const;
        uint64_t mCount = ~uint64_t(0);  // the file's change count it holds for

    private:
        std::vector<uint64_t> mRids;
        std::vector<uint32_t> mListOf;
        std::vector<size_t> mPathAt;
        std::vector<unsigned char> mArena;
        // Row places ordered by record id, made on the first search that the last place
        // given does not answer.
        mutable std::vector<uint32_t> mByRid;
        mutable size_t mLast = 0;
    };
    // Keeps the order for walks from now on, the file's change count taken now; null drops
    // it.
    void KeepWalkOrder(std::unique_ptr<WalkOrder> order) const;
    // The kept order while it holds (the caller holds the cache mutex), else null.
    const WalkOrder* HeldWalkOrder() const;
    mutable std::unique_ptr<WalkOrder> mWalkOrder;

private:
    // Where a walk to the next rid list ended.
    enum class Walk { kList, kEdge, kFail };
    bool Step(DBRow& row, long long n, bool forward) const;
    // Step through the kept walk order: false when it cannot answer (no order, a level
    // window, a row it does not place), else the step's result in stepped.
    bool StepInOrder(DBRow& row, long long n, bool forward, bool& stepped) const;
    // From the bin entry path at walk level w, on to the next (previous) leaf whose list
    // opens, within the level window m..M; counts turns true at a break at level m.
    Walk NextList(const HBAbstractKey& root, HBKey<255>& path, unsigned& w, bool forward, unsigned m, unsigned M,
                  bool& counts) const;
    int MoveInBin(bool forward, HBAbstractKey& entry, HBAbstractKey& data) const;
    // Descends from the root to the first (last) leaf whose list opens.
    bool EdgeRidList(DBRow& row, bool first) const;
};

}  // namespace Quarn
