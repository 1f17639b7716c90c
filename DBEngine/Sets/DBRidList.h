#pragma once
// Record-id lists: sets of record ids of one table held as sparse bitmap blocks of 3968
// ids under a node of a database or temporary file (DBBitmap), with one block of each
// list cached in memory, a carried count, set algebra block by block, positional access,
// and iterators that stay usable while their list changes.
//
// A list without storage position reads as empty; its cached block is its only content.
// KBegin stands before the first id, KEnd after the last; neither is ever a member.
//
// A list may hold its ids in memory instead (DBMemoryRids): temporary lists do until they
// outgrow their memory budget, when they are written to their node once and go on as
// stored lists. Algebra whose result is such a list is computed in memory, a stored
// operand read in one walk of its blocks; a stored result of in-memory operands is written
// once, in id order.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class Task;

class DBBitmap;
class DBMemoryRids;
class DBRidBlockStream;
class DBFileUser;
class DBRidListIter;
class DBRow;
class HBFile;

class DBAbstractRidList {
public:
    // lockable: operations take the list's mutex; unassociated: no storage position.
    explicit DBAbstractRidList(bool lockable = false, bool unassociated = true);
    DBAbstractRidList(const DBAbstractRidList&) = delete;
    DBAbstractRidList& operator=(const DBAbstractRidList&) = delete;
    virtual ~DBAbstractRidList();

    // The storage position the list reads and writes through.
    virtual HBPosition& GetRidListPosition() const = 0;

    // ---- membership ----
    // 101 for a key that is no record id (KBegin, KEnd, other keys); otherwise 0.
    virtual DBError Add(const HBSerialKey<9>& rid);
    // True when the id was a member.
    bool Remove(const HBSerialKey<9>& rid);
    // Adds count consecutive ids from first.
    void AddRange(const HBSerialKey<9>& first, long long count);
    virtual bool IsSet(const HBSerialKey<9>& rid) const;
    // Membership in the list stored at key under parent, from storage alone.
    static bool IsSet(const HBPosition& parent, const HBAbstractKey& key, const HBSerialKey<9>& rid);
    long long GetCount() const;
    bool HasOneRid() const;
    virtual bool IsClear() const;
    void Clear();
    // This list becomes a copy of other.
    void Copy(const DBAbstractRidList& other);
    // This list becomes the ids, given in ascending order (as an index entry's are read).
    void CopyIds(const std::vector<uint64_t>& ascending);

    // The smallest id above after (KBegin: the first id); false when there is none.
    virtual bool NextAfter(const HBSerialKey<9>& after, HBSerialKey<9>& rid) const;
    // The greatest id below before (KEnd: the last id); false when there is none.
    virtual bool PrevBefore(const HBSerialKey<9>& before, HBSerialKey<9>& rid) const;

    // ---- set algebra: this list becomes the result ----
    void OrRids(const DBAbstractRidList& other);     // this ∪ other
    void AndRids(const DBAbstractRidList& other);    // this ∩ other
    void PruneRids(const DBAbstractRidList& other);  // this − other
    void InvertRids(const DBAbstractRidList& other);  // other − this
    void OrRids(const DBAbstractRidList& a, const DBAbstractRidList& b);
    void AndRids(const DBAbstractRidList& a, const DBAbstractRidList& b);
    void DiffRids(const DBAbstractRidList& a, const DBAbstractRidList& b);
    // Removes the ids of records of the table the file user may not view, where the
    // privilege set limits viewing by a calculation; a stop empties the whole list.
    void FilterByAccess(const DBFileUser& fileUser, const HBSerialKey<5>& table);

    // ---- positional access (1-based offsets in id order) ----
    // The row's offset becomes its id's position; true when the id is a member, else the
    // offset becomes 0.
    bool GetRowOffset(DBRow& row) const;
    // Moves the row to the id at position n, with the row's known offset as a hint.
    bool GetRidAbsolute(const long long& n, DBRow& row) const;
    // Moves the row by delta ids; 0 leaves it where it is.
    bool GetRidRelative(const long long& delta, DBRow& row) const;

    // ---- block access for iterators and set operations (no locking) ----
    // The block holding rid (KEnd: the last block), the first after it, the last before.
    virtual bool Load(DBBitmap& bm, const HBSerialKey<9>& rid) const;
    virtual bool LoadNext(DBBitmap& bm, const HBSerialKey<9>& rid) const;
    virtual bool LoadPrev(DBBitmap& bm, const HBSerialKey<9>& rid) const;
    // Makes a filled block the list's cached block (writing the one it replaces).
    void Store(const DBBitmap& bm) const;
    // Writes the cached block when it is valid and changed and the list has storage.
    void FlushCache() const;

    // Locks this list and other (may be null) in address order; Unlock releases one.
    void ComboLock(const DBAbstractRidList* other) const;
    void Unlock() const;
    // Releases other, then this list (each once).
    void ComboUnlock(const DBAbstractRidList* other) const;
    // Tells iterators that ids from..to changed. Callers hold the list's lock.
    void NotifyOfChange(uint64_t from, uint64_t to) const;
    void UnRegister(DBRidListIter* iter) const;
    void Register(DBRidListIter* iter) const;

    bool IsLockable() const { return mLockable; }
    bool IsUnassociated() const { return mUnassociated; }
    // The ids are held in memory (not yet, or no longer, stored).
    bool IsInMemory() const { return mMemory != nullptr; }
    // Bytes of memory a list that holds its ids in memory may use before it is stored.
    void SetMemoryBudget(size_t bytes);
    static constexpr size_t kDefaultMemoryBudget = size_t(32) << 20;
    // Associated with a valid storage position (callers hold the list's lock, or use
    // LockedHasStorage).
    bool HasStorage() const;
    // HasStorage for a stored list, held under the list's lock: the node's presence is asked
    // of the slot again only after the file or the position's anchor changed.
    bool StorageStands() const;
    bool LockedHasStorage() const;

protected:
    long long PrivateGetCount() const;
    void InternalCopy(const DBAbstractRidList& other);
    void InternalClear();
    bool PrivateGetRidAbsolute(const long long& n, DBRow& row) const;
    // Brings the block of id into the cache.
    DBBitmap& CacheBlock(uint64_t id) const;
    // Back to KBegin for every iterator after the list moved to another node.
    void ResetIterators() const;
    // The walk behind NextAfter and PrevBefore, under the list's lock.
    bool Step(const HBSerialKey<9>& from, bool forward, HBSerialKey<9>& rid) const;
    // Block access with the storage walk done here.
    bool LoadStored(DBBitmap& bm, uint64_t id) const;
    // The file's change count (all ones for a list without a local file), and whether
    // the cached block is known to be the list's last: read up to the end of the node's
    // entries while the count stood where it stands, so no writer, through this list or
    // another, has added a block after it since.
    uint64_t ChangeCount() const;
    bool CacheIsLastBlock() const;
    // Whether the cached block is the first block stored, as LoadFirstFrom read it from the
    // start with nothing written since and the list on the same node.
    bool CacheIsFirstStoredBlock() const;
    // The walk on from the first block that InitializeReadingFirst read, for a walk from
    // the block next on, while that block is the cache as read (once: the walk is handed
    // over); false when there is none to hand.
    bool TakeKeptAhead(uint64_t next, std::unique_ptr<DBRidBlockStream>& into) const;
    // The cached first block as the few single-id entries InitializeReadingFirst read it
    // from, while CacheIsFirstStoredBlock holds for that read: offsets from the block's
    // first id, in id order; false when it is not known so.
    bool CachedFirstFew(const uint16_t*& offsets, int& count) const;
    bool NextStoredBlock(uint64_t after, uint64_t& first) const;
    bool PrevStoredBlock(uint64_t before, uint64_t& first) const;
    // The first block from first on (a block's first id), cached or stored, found in one
    // walk of the stored entries at most.
    bool LoadFirstFrom(DBBitmap& bm, uint64_t first) const;
    // This list becomes a ∪ b, a ∩ b or a − b of two other lists with storage: both walked
    // in id order, each result block written once.
    enum Operation { kUnion, kIntersection, kDifference };
    void Combine(const DBAbstractRidList& a, const DBAbstractRidList& b, Operation operation);
    // Writes a block that an in-place operation changed: into the cached block when that
    // is the one, else into storage (stored: this list holds entries in its range).
    void Rewrite(const DBBitmap& block, bool stored) const;

    // ---- ids in memory ----
    // Lets the list hold its ids in memory (those stored, if any, stay where they are
    // until the list is next emptied or given a whole new content).
    void HoldInMemory();
    // The list's ids in memory: its own, or its stored blocks read into scratch in one walk.
    const DBMemoryRids& Gathered(DBMemoryRids& scratch) const;
    // The list's content becomes the ids: in memory when the list may hold them there
    // (stored when they outgrow its budget), else written to its emptied node once.
    void TakeIds(DBMemoryRids&& ids);
    // Stores the ids in memory to the list's node when they exceed the budget.
    void SpillIfOver();
    // Writes the ids into the list's emptied node in id order through one writer; false
    // (the node emptied again) when they could not all be written.
    bool WriteFresh(const DBMemoryRids& ids);
    void MemoryCombine(const DBAbstractRidList& a, const DBAbstractRidList& b, Operation operation);

    bool mUnassociated;
    // The list's blocks are its cached block and its node's entries, as the block access
    // here reads them (not so for a kind whose block access is its own): walks then read
    // the node directly.
    bool mStoredBlocks = false;
    std::unique_ptr<DBBitmap> mCache;
    mutable uint64_t mCacheReadAt = ~uint64_t(0);  // change count when the cache was read
    // The cached block as LoadFirstFrom found it, the first stored block from mCacheFrom on,
    // at the change count mCacheFromAt with the list's position at anchor stamp
    // mCacheFromStamp: it stays so while the file is unchanged, the list on the same node
    // and the block clean and the same.
    mutable uint64_t mCacheFrom = 0;
    mutable uint64_t mCacheFromFirst = 0;
    mutable uint64_t mCacheFromAt = ~uint64_t(0);
    mutable uint64_t mCacheFromStamp = 0;
    // The walk past the first block as InitializeReadingFirst left it, at the change count
    // and anchor stamp of that read (all ones: none to hand over).
    mutable std::unique_ptr<DBRidBlockStream> mKeptAhead;
    mutable uint64_t mKeptAheadAt = ~uint64_t(0);
    mutable uint64_t mKeptAheadStamp = 0;
    // The first block's few ids as that read found them, at the change count and anchor
    // stamp of the read (all ones: none known).
    mutable uint16_t mCacheFew[8];
    mutable int mCacheFewCount = 0;
    mutable uint64_t mCacheFewAt = ~uint64_t(0);
    mutable uint64_t mCacheFewStamp = 0;
    mutable uint64_t mStoredAt = ~uint64_t(0);     // change count when the node was last found
    mutable uint64_t mStoredStamp = 0;             // the position's anchor stamp then
    mutable long long mCount = -1;
    mutable std::unique_ptr<DBRidListIter> mOwnIter;
    mutable std::vector<DBRidListIter*> mIters;
    mutable Mutex mMutex;
    bool mLockable;
    mutable std::unique_ptr<DBBitmap> mScratch;
    mutable std::unique_ptr<DBBitmap> mOtherScratch;
    std::unique_ptr<DBMemoryRids> mMemory;
    bool mMemoryCapable = false;  // may hold its ids in memory
    size_t mMemoryBudget = kDefaultMemoryBudget;

    friend class DBRidListIter;
    friend class DBRidBlockStream;
    friend class DBRidGatherer;
};

// Walks a record-id list in id order, forward and backward, through a private copy of
// one block (of a list in memory: the block's ids, read straight from its containers). Registered (notify) iterators are told of changes and reload from the list,
// continuing after (or before) the id they stand on. With lock set and a lockable list
// the list's lock is taken whenever the iterator reads the list.
class DBRidListIter {
public:
    DBRidListIter(const DBAbstractRidList* list, bool lock, bool notify);
    DBRidListIter(const DBRidListIter&) = delete;
    DBRidListIter& operator=(const DBRidListIter&) = delete;
    ~DBRidListIter();

    void Associate(const DBAbstractRidList* list, bool lock, bool notify);
    void Disassociate();
    bool IsAssociated() const { return mList != nullptr; }
    void GetBegin();
    void GetEnd();
    void GotoRid(const HBSerialKey<9>& rid);
    bool NextRid(HBSerialKey<9>& rid);
    bool PrevRid(HBSerialKey<9>& rid);
    const HBSerialKey<9>& GetCurrent() const { return Current(); }

private:
    friend class DBAbstractRidList;
    friend class DBRidBlockStream;
    struct MemoryBlock;
    // Drops the private block (and the walk ahead) when the list said it changed; true
    // when it did.
    bool TakeNotice();
    // The private stored-form block is valid (after any notice).
    bool BlockUsable();
    // The private block made whole from its few ids, when it is held so (every step but the
    // plain next one needs the words).
    void Whole();
    // The walks of a list that holds its ids in memory.
    bool MemoryNext(HBSerialKey<9>& rid);
    bool MemoryPrev(HBSerialKey<9>& rid);
    // The private block becomes the list's next block after it, from a walk of the list
    // that reads ahead; false when there is none. Callers hold the list's lock.
    bool NextBlock();
    void StopReadingAhead();
    void Stand(const HBAbstractKey& place) {
        mRid = place;
        mRidStale = false;
        mAtKnown = false;
    }
    void StandOn(uint64_t id, HBSerialKey<9>& rid) {
        // The caller's key made in place; the iterator's own only when asked for.
        rid.SetSerialKeyValue(id);
        mAt = id;
        mAtKnown = true;
        mRidStale = true;
    }
    // The key of the place the iterator stands on.
    const HBSerialKey<9>& Current() const {
        if (mRidStale) {
            mRid.SetSerialKeyValue(mAt);
            mRidStale = false;
        }
        return mRid;
    }

    const DBAbstractRidList* mList = nullptr;
    std::unique_ptr<DBBitmap> mBitmap;
    // The private block of a list in memory, made when first needed; at most one of the
    // two private blocks is valid.
    std::unique_ptr<MemoryBlock> mMemory;
    // The private stored-form block as the few ids of its single-id entries, as the walk
    // ahead handed it (the block's words then unmade; its range and validity are mBitmap's):
    // a sparse block is stepped through without a block's words to clear, copy and scan.
    struct FewIds {
        static constexpr int kMost = 8;
        uint16_t mOffsets[kMost];  // from the block's first id, in id order
        int mCount = 0;
        int mNext = 0;  // the next to hand out
        bool mValid = false;
    };
    FewIds mFew;
    bool mLock = false;
    bool mRegistered = false;
    // Where the iterator stands: a key, or (mAtKnown) the id mAt, whose key mRid holds
    // unless mRidStale.
    mutable HBSerialKey<9> mRid;
    uint64_t mAt = 0;
    bool mAtKnown = false;
    mutable bool mRidStale = false;
    // The walk ahead, and the first id of the last block it handed out.
    std::unique_ptr<DBRidBlockStream> mAhead;
    uint64_t mAheadLast = 0;
    std::atomic<bool> mReadsAhead{false};
    // The private block's range as change notices see it (written under the list's lock)
    // and the notice itself: notices come from other threads.
    std::atomic<uint64_t> mBlockFirst{~uint64_t(0)};
    std::atomic<bool> mNoticed{false};
};

// A list at a node under a parent position of a file.
class DBRidList : public DBAbstractRidList {
public:
    // Without storage position.
    explicit DBRidList(bool lockable = false);
    // Tied to the node at key under parent, made when missing.
    DBRidList(const HBPosition& parent, const HBAbstractKey& key, bool lockable);
    // Tied to the node at key under the file's root.
    DBRidList(HBFile* file, const HBAbstractKey& key, bool lockable);
    ~DBRidList() override;

    HBPosition& GetRidListPosition() const override { return mPosition; }
    // A list without storage holds its ids in memory from now on.
    void KeepIdsInMemory() { HoldInMemory(); }

    // Ties the list to the node at key under parent (made when missing and create is
    // set); false, the list without storage, when there is no such node.
    bool Initialize(const HBPosition& parent, const HBAbstractKey& key, bool create);
    // Initialize without create for a list whose ids are read next from the start: the
    // node is found and its first block read into the cache under one hold of the file's
    // lock, so that the first walk or step from the start reads nothing more while the file
    // is unchanged. A position the hold cannot be had for is tied as Initialize ties it.
    bool InitializeReadingFirst(const HBPosition& parent, const HBAbstractKey& key);
    // Ties the list to the node on which the position stands, without a search.
    bool InitializeAt(const HBPosition& standing);
    // Moves the list to the node at key beside its current node.
    bool ReInitialize(const HBPosition& parent, const HBAbstractKey& key, bool create);
    // Unties the list from its node; the node stays.
    void Disassociate();
    // Unties the list from its node without writing its cached block, for an owner that
    // deletes the node next (an index entry whose last record went).
    void Abandon();
    bool IsAssociated() const { return HasStorage(); }

    // A write the list could not make: no node.
    static constexpr int kNoStorage = DBError::kFileIOError;

private:
    mutable HBPosition mPosition;
};

// A list on a new temporary node of the file user's temporary file, removed with the
// list, holding its ids in memory while they fit its budget. Never lockable.
class DBTempRidList : public DBAbstractRidList {
public:
    explicit DBTempRidList(const DBFileUser& fileUser);
    // On a new temporary node of the file (null: the engine's temporary file).
    explicit DBTempRidList(HBFile* file);
    ~DBTempRidList() override;

    HBPosition& GetRidListPosition() const override { return mPosition; }

private:
    mutable HBTempPosition mPosition;
};

// Gathers the ids of many lists in memory (the entries of an index range, say) and joins
// them to a result once: joining each list to the result in turn would rebuild the result
// per list, a cost that grows with the square of the hits.
class DBRidGatherer {
public:
    DBRidGatherer();
    DBRidGatherer(const DBRidGatherer&) = delete;
    DBRidGatherer& operator=(const DBRidGatherer&) = delete;
    ~DBRidGatherer();

    // Adds the ids of the list (none for a list without storage).
    void Add(const DBAbstractRidList& list);
    // Adds one record id (in any order; one met before is kept once).
    void AddId(uint64_t id);
    // Adds the ids of the list stored at the entry at key below index (an entry a walk of
    // the index met): entries are queued and read a batch at a time, stepping from one to
    // the next along the index's pages. Entries of one index are read until the next
    // Flush or OrInto; index stays until then.
    void AddEntry(const HBPosition& index, const HBAbstractKey& key);
    // Reads the queued entries.
    void Flush();

    // What a walk makes of an entry: reads its ids, passes it over, passes it over and
    // those after it up to the walk's skip key, or ends before it.
    enum class EntryStep { kTake, kPass, kSkip, kEnd };
    // How a walk ended: visit ended it; the task was stopped; it stopped short after
    // the entry at key (every entry up to it handled), or before the entry at key
    // (nothing handled), for the caller to go on from there its own way.
    enum class WalkEnd { kDone, kStopped, kAfter, kAt };
    // Walks the entries below index in key order from the entry at key, asking visit of
    // each and reading the ids of those it takes in the same hold of the file's lock as
    // the step to them, a batch of entries a hold, task asked between batches. visit is
    // asked under the hold: it reads the key and nothing of the file. Stops short where
    // the walk cannot step (an entry that is a value, the end of the entries, a key
    // removed between batches, a file that cannot be read so). After a kSkip the walk goes
    // on at the first entry at or after skipTo (as visit has set it; without skipTo, the
    // next entry), passing over those before it where their page shows them, else
    // stepping to each; a skip past the last entry ends the walk as visit would.
    WalkEnd WalkEntries(const HBPosition& index, HBAbstractKey& key,
                        const std::function<EntryStep(const HBAbstractKey&)>& visit, Task& task,
                        const HBAbstractKey* skipTo = nullptr);
    // result becomes result ∪ the gathered ids, as OrRids would make it; the gatherer is
    // left empty.
    void OrInto(DBAbstractRidList& result);
    bool IsEmpty() const;

private:
    // The pending ids, sorted, join the gathered ones.
    void Fold();
    void Join(DBMemoryRids&& fresh);
    void AddBlocks(DBRidBlockStream& blocks);
    void AddBlock(const DBBitmap& block);

    HBPosition mEntry;  // anchored at each queued entry in turn
    std::vector<uint64_t> mPending;
    std::unique_ptr<DBMemoryRids> mIds;
    std::unique_ptr<DBBitmap> mBlock;
    const HBPosition* mIndex = nullptr;
    std::vector<HBKey<HBAbstractKey::kMaxLength>> mKeys;  // queued entries: the first mQueued
    size_t mQueued = 0;
};

// A lockable list without storage that reads as empty, for callers that need a list
// where there is none.
DBRidList& NoRidList();

}  // namespace Quarn
