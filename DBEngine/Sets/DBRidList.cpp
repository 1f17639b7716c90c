#include "DBEngine/Sets/DBRidList.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBEntryFirstId.h"
#include "DBEngine/Sets/DBMemoryRids.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr uint64_t kEndId = ~uint64_t(0);
// Result blocks of an algebra written under one hold of the storage lock.
constexpr size_t kWriteBatch = 64;
// Blocks of ids in memory written under one hold of the storage lock: others get the file
// in between.
constexpr int kFreshBatch = 256;

// The id a place key stands for: KBegin 0, KEnd kEndId; false for a key that is neither
// a place nor a record id.
bool PlaceValue(const HBAbstractKey& key, uint64_t& id) {
    if (key == KBegin) return id = 0, true;
    if (key == KEnd) return id = kEndId, true;
    return DBBitmap::RidValue(key, id);
}

HBSerialKey<9> Place(uint64_t id) {
    if (id == kEndId) return DBRow::MakeKey(KEnd);
    if (id == 0) return DBRow::MakeKey(KBegin);
    return HBSerialKey<9>(id);
}

// A copy of a cached block handed out by block access: neither changed nor last.
void CopyOut(DBBitmap& bm, const DBBitmap& cache) {
    bm = cache;
    bm.mDirty = false;
    bm.mLastBlock = false;
}

}  // namespace

// Reads a list's blocks in id order in one walk of its node: entries are read a batch at a
// time under one binding of the file's lock, so a block costs no search of its own; the
// list's valid cached block stands in for its stored version, as in block access. A block
// is read as DBBitmap::Load reads it. Callers hold the list's lock and leave its cached
// block alone while they use the stream (its copy is taken at the start).
class DBRidBlockStream : public DBBitmap::EntrySource {
public:
    // From the block of id from on.
    explicit DBRidBlockStream(const DBAbstractRidList& list, uint64_t from = 0) {
        if (!list.mStoredBlocks) {
            // Through the list's own block access, a block at a time.
            mThrough = &list;
            mFrom = DBBitmap::BlockOf(from);
            return;
        }
        if (list.mCache->mValid) {
            mCache = *list.mCache;
            mCache.mDirty = false;
            mHaveCache = mCachePending = true;
        }
        if (list.HasStorage()) {
            mWalk = list.GetRidListPosition();
            mWalk.GetBegin();
            mEnd = !mWalk.IsValid();
            // From the block after a cached first block, as a walk from the start goes on:
            // the steps pass over that block's few entries alone, cheaper than a search.
            const bool afterFirst = mHaveCache && DBBitmap::BlockOf(from) == mCache.First() + DBBitmap::kBlockIds &&
                                    list.CacheIsFirstStoredBlock();
            if (!mEnd && from > 0 && !afterFirst) Seek(DBBitmap::BlockOf(from));
        } else {
            mEnd = true;
        }
        if (mCachePending && mCache.First() < DBBitmap::BlockOf(from)) mCachePending = false;
    }
    // The blocks stored below the node at which node is anchored, walked by node itself: a
    // list's stored form read without a list (and without a copy of the position).
    explicit DBRidBlockStream(HBPosition& node) : mNode(&node) {
        node.GetBegin();
        mEnd = !node.IsValid();
    }
    // Made ready by StandAfterFirst before use.
    DBRidBlockStream() = default;
    DBRidBlockStream(const DBRidBlockStream&) = delete;
    DBRidBlockStream& operator=(const DBRidBlockStream&) = delete;

    // As the stream from the block after the list's cached first block would stand once
    // it had passed over that block: for a list whose position stands just past the entries
    // the first block was read from (the entry after them, when following says so, read
    // already, its bytes in Bytes()). The list's cache is that first block.
    void StandAfterFirst(const DBAbstractRidList& list, const DBBitmap::Following& following) {
        mThrough = nullptr;
        mHandFew = false;
        // The queue's blocks stay made for the next fill, which begins each anew.
        mRead = mCount = 0;
        mBatch = 2;
        // Only the cached block's place is asked for: it is passed over, never handed out.
        mCache.mFirst = list.mCache->First();
        mHaveCache = true;
        mCachePending = false;
        mNode = &mWalk;
        if (mCopied) {
            // The copy is read on to its end: no walk of the node to set up.
            mEnd = false;
        } else {
            mWalk = list.GetRidListPosition();
            mEnd = !mWalk.IsValid(true);
        }
        mHavePending = following.mHave;
        mPendingId = following.mId;
        mPendingSize = following.mSize;
    }
    // Room for the entry read past a first block, for StandAfterFirst.
    unsigned char* Bytes() { return mBytes; }
    // Lets go of the file before the stream waits as its thread's spare (the reader is
    // unbound between batches); its buffers stay for the next list opened.
    void Park() {
        mHandFew = false;
        mWalk.Disassociate();
        mCopied = false;
    }
    // For a reader anchored on a list's node, before its first entry, where the node's
    // entries lie whole on the reader's page: copies them off the page in one pass, so
    // that the first block (LoadFirst from this source) and the walk past it read the
    // copy, with no step of their own and no further hold of the file's lock. False,
    // nothing copied and the place unmoved, for anything else: the walk then steps.
    bool CopyWhole(HBBulkPosition& reader) {
        mCopied = false;
        mCopies.clear();
        mCopyBytes.clear();
        mCopyNext = 0;
        HBBulkPosition::ChildValue views[kMostCopied];
        const int count = reader.ViewChildValues(views, kMostCopied);
        if (count < 0) return false;
        // Sized once: the copy is made on every opening of a list.
        mCopies.resize(size_t(count));
        size_t total = 0;
        for (int i = 0; i < count; ++i) {
            const HBBulkPosition::ChildValue& view = views[i];
            // Cut at a block's bytes, as a step reads a value into a block's room.
            const uint32_t size = view.mValue ? std::min<uint32_t>(view.mLength, DBBitmap::kBlockBytes) : 0;
            mCopies[size_t(i)] = {uint32_t(total), uint16_t(view.mKeyLength), size};
            total += view.mKeyLength + size;
        }
        mCopyBytes.resize(total);
        for (int i = 0; i < count; ++i) {
            const HBBulkPosition::ChildValue& view = views[i];
            const Copy& copy = mCopies[size_t(i)];
            unsigned char* to = mCopyBytes.data() + copy.mAt;
            std::memcpy(to, view.mKey, copy.mKeyLength);
            if (copy.mSize > 0) std::memcpy(to + copy.mKeyLength, view.mValue, copy.mSize);
        }
        mCopied = true;
        return true;
    }
    // The copied entries one by one, as the reader's steps would have given them.
    bool Next(HBKey<HBAbstractKey::kMaxLength>& key, unsigned char* bytes, uint32_t& size,
              uint32_t capacity) override {
        if (mCopyNext >= mCopies.size()) return false;
        const Copy& copy = mCopies[mCopyNext++];
        const unsigned char* from = mCopyBytes.data() + copy.mAt;
        unsigned char* k = key.Bytes();
        k[0] = static_cast<unsigned char>(copy.mKeyLength + 1);
        k[1] = static_cast<unsigned char>(copy.mKeyLength);
        std::memcpy(k + 2, from, copy.mKeyLength);
        size = std::min(copy.mSize, capacity);
        if (size > 0) std::memcpy(bytes, from + copy.mKeyLength, size);
        return true;
    }
    // The stream's reader, unbound between its batches: the read of a first block that
    // StandAfterFirst goes on from binds it too, so that neither makes a reader of its own.
    HBBulkPosition& Reader() { return mReader; }

    // The ids of a block made of a few single-id entries, as a walk steps through them:
    // offsets from the block's first id, in id order.
    struct Few {
        static constexpr int kMost = DBRidListIter::FewIds::kMost;
        uint16_t mOffsets[kMost];
        int mCount = 0;  // -1: the block is whole
    };
    // For a walk that steps through a block's ids one by one: a block stored as at most
    // Few::kMost single-id entries is handed out by NextFrom as its ids (FewOf), its words
    // left unmade; any other block whole.
    void HandFew() { mHandFew = true; }
    // The ids of a block NextFrom handed out, when it was handed as its few ids (null: the
    // block is whole).
    const Few* FewOf(const DBBitmap* block) const {
        const size_t n = size_t(block - mQueue.data());
        return n < mFew.size() && mFew[n].mCount >= 0 ? &mFew[n] : nullptr;
    }

    // The next block in id order (perhaps empty: a cached block emptied by removals);
    // null at the end. The block may be changed and stays until the next call.
    DBBitmap* Next() { return NextFrom(0); }

    // The first block from first on (a block's first id); the blocks before it are passed
    // over, by a search when they are many.
    DBBitmap* NextFrom(uint64_t first) {
        if (mThrough) return Through(first);
        bool filled = false;
        for (;;) {
            while (mRead < mQueue.size() && mRead < mCount) {
                DBBitmap& block = mQueue[mRead++];
                if (block.First() >= first) return &block;
            }
            // A batch read without reaching first: the rest is found by a search.
            if (filled && !mEnd && mHavePending && DBBitmap::BlockOf(mPendingId) < first) Seek(first);
            if (!Fill()) return nullptr;
            filled = true;
        }
    }

private:
    static constexpr size_t kMostBlocks = 32;
    // The most entries copied off a page (an entry of more is read by steps).
    static constexpr unsigned kMostCopied = 64;
    struct Copy {
        uint32_t mAt;  // the key's bytes at mCopyBytes[mAt], the value's after them
        uint16_t mKeyLength;
        uint32_t mSize;
    };

    DBBitmap* Through(uint64_t first) {
        if (mEnd) return nullptr;
        DBBitmap& block = Slot(0);
        if (first < mFrom) first = mFrom;
        if (!mStarted) {
            mStarted = true;
            block.Reset();
            if (first == 0 && mThrough->Load(block, DBRow::MakeKey(KBegin))) return &block;
        }
        // The first block after the one before first (or after the last one handed out).
        uint64_t after = mStarted && mHandedOut ? mLastFirst : 0;
        if (first > 0 && first - 1 > after) after = first - 1;
        if (!mThrough->LoadNext(block, Place(after))) {
            mEnd = true;
            return nullptr;
        }
        mHandedOut = true;
        mLastFirst = block.First();
        return &block;
    }

    void Seek(uint64_t first) {
        // Copied entries are read on in order: the blocks before first are passed over as
        // a search would pass them.
        if (mCopied) return;
        mHavePending = false;
        if (mCachePending && mCache.First() < first) mCachePending = false;
        mNode->Get(HBSerialKey<9>(first - 1));
        mBatch = 2;
    }

    DBBitmap& Slot(size_t n) {
        if (n >= mQueue.size()) mQueue.emplace_back();
        if (n >= mFew.size()) mFew.resize(mQueue.size());
        mFew[n].mCount = -1;
        return mQueue[n];
    }

    void PushCache() {
        Slot(mCount++) = mCache;
        mCachePending = false;
    }

    // A block begun from its first entry: as its few ids while they are single ids (for a
    // walk that takes them so), else whole.
    void Begin(size_t n, DBBitmap& block, uint64_t first) {
        if (mHandFew && mPendingSize == 0) {
            block.mFirst = first;
            block.mValid = true;
            block.mDirty = block.mLastBlock = false;
            block.mCursorWord = block.mCursorBit = 0;
            Few& few = mFew[n];
            few.mOffsets[0] = uint16_t(mPendingId - first);
            few.mCount = 1;
            return;
        }
        block.Empty(first);
        block.ApplyEntry(mPendingId, mBytes, mPendingSize);
    }

    // The next entry of a block begun: kept among its few ids while it can be, else the
    // block is made whole (its ids so far set first, as the entries came) and it applied.
    void Add(size_t n, DBBitmap& block) {
        Few& few = mFew[n];
        if (few.mCount >= 0) {
            if (mPendingSize == 0 && few.mCount < Few::kMost) {
                few.mOffsets[few.mCount++] = uint16_t(mPendingId - block.First());
                return;
            }
            const uint64_t first = block.First();
            block.Empty(first);
            for (int k = 0; k < few.mCount; ++k) block.ApplyEntry(first + few.mOffsets[k], nullptr, 0);
            few.mCount = -1;
        }
        block.ApplyEntry(mPendingId, mBytes, mPendingSize);
    }

    // The next entry of the walk into the pending entry; false at the end.
    bool ReadEntry(HBBulkPosition& reader, bool bulk) {
        HBKey<HBAbstractKey::kMaxLength> key;
        for (;;) {
            uint32_t size = 0;
            const bool more = mCopied ? Next(key, mBytes, size, DBBitmap::kBlockBytes)
                              : bulk  ? reader.GetNext(key, mBytes, size, DBBitmap::kBlockBytes)
                                      : mNode->GetNext(key, mBytes, size, DBBitmap::kBlockBytes) != HBPosition::kNoEntry;
            if (!more) return false;
            uint64_t at;
            // Keys that are no ids are passed over; the ids of the cached block are its.
            if (!DBBitmap::EntryValue(key, at)) continue;
            if (mHaveCache && DBBitmap::BlockOf(at) == mCache.First()) continue;
            mPendingId = at;
            mPendingSize = size;
            return mHavePending = true;
        }
    }

    // Reads up to a batch of blocks into the queue; false when none was added.
    bool Fill() {
        mRead = mCount = 0;
        const size_t batch = mBatch;
        if (mBatch < kMostBlocks) mBatch *= 2;
        if (!mEnd) {
            HBBulkPosition& reader = mReader;
            const bool bulk = !mCopied && reader.Grab(*mNode);
            DBBitmap* building = nullptr;
            bool whole = false;  // the block's first entry was all of it
            for (;;) {
                if (!mHavePending && !ReadEntry(reader, bulk)) {
                    mEnd = true;
                    break;
                }
                const uint64_t first = DBBitmap::BlockOf(mPendingId);
                if (!building || building->First() != first) {
                    if (building) ++mCount, building = nullptr;
                    if (mCachePending && mCache.First() < first) {
                        if (mCount == batch) break;
                        PushCache();
                    }
                    if (mCount == batch) break;
                    building = &Slot(mCount);
                    whole = mPendingId == first && mPendingSize == DBBitmap::kBlockBytes;
                    Begin(mCount, *building, first);
                } else if (!whole) {
                    Add(mCount, *building);
                }
                mHavePending = false;
            }
            if (building) ++mCount;
            if (bulk) reader.Release();
        }
        if (mEnd && mCachePending && mCount < batch) PushCache();
        return mCount > 0;
    }

    const DBAbstractRidList* mThrough = nullptr;
    uint64_t mFrom = 0, mLastFirst = 0;
    bool mStarted = false, mHandedOut = false;
    HBPosition mWalk;
    HBPosition* mNode = &mWalk;  // the position walked: mWalk, or a caller's
    std::vector<DBBitmap> mQueue;
    std::vector<Few> mFew;  // beside each queued block
    bool mHandFew = false;
    size_t mRead = 0, mCount = 0;
    size_t mBatch = 2;  // grows to kMostBlocks: a short walk reads little ahead
    bool mEnd = false;
    DBBitmap mCache;
    bool mHaveCache = false, mCachePending = false;
    bool mHavePending = false;
    uint64_t mPendingId = 0;
    uint32_t mPendingSize = 0;
    HBBulkPosition mReader;
    unsigned char mBytes[DBBitmap::kBlockBytes];
    bool mCopied = false;  // the node's entries are read from the copy, not the file
    std::vector<Copy> mCopies;
    std::vector<unsigned char> mCopyBytes;
    size_t mCopyNext = 0;
};

namespace {
// A stream a walk has finished with, kept by its thread for the next list opened there
// with its first block read: the stream's reader and buffers are made once a thread, not
// once a lookup.
struct SpareStream {
    // A reader made and dropped first: the readers' own per-thread store is then made
    // before this one and outlives it, as the spare's reader goes back to it at the end.
    SpareStream() { HBBulkPosition first; }
    std::unique_ptr<DBRidBlockStream> mStream;
};
thread_local SpareStream tSpare;
}  // namespace

// ---- DBAbstractRidList ----

DBAbstractRidList::DBAbstractRidList(bool lockable, bool unassociated)
    : mUnassociated(unassociated), mCache(std::make_unique<DBBitmap>()), mLockable(lockable) {}

DBAbstractRidList::~DBAbstractRidList() = default;

bool DBAbstractRidList::HasStorage() const {
    return mMemory != nullptr || (!mUnassociated && GetRidListPosition().IsValid());
}

// ---- ids in memory ----

void DBAbstractRidList::SetMemoryBudget(size_t bytes) {
    ComboLock(nullptr);
    mMemoryBudget = bytes;
    SpillIfOver();
    Unlock();
}

void DBAbstractRidList::HoldInMemory() {
    mMemoryCapable = true;
    if (!mMemory) mMemory = std::make_unique<DBMemoryRids>();
    mStoredBlocks = false;
    mCache->mValid = mCache->mDirty = false;
    mCount = -1;
}

const DBMemoryRids& DBAbstractRidList::Gathered(DBMemoryRids& scratch) const {
    if (mMemory) return *mMemory;
    scratch.Clear();
    if (!HasStorage()) return scratch;
    DBMemoryRids::Appender appender(scratch);
    DBRidBlockStream blocks(*this);
    while (const DBBitmap* block = blocks.Next()) appender.Add(*block);
    appender.Finish();
    return scratch;
}

bool DBAbstractRidList::WriteFresh(const DBMemoryRids& ids) {
    HBPosition& node = GetRidListPosition();
    if (mUnassociated || !node.IsValid()) return false;
    node.DeleteBelow();
    DBBitmap block;
    uint64_t next = 0, first = 0;
    bool written = true, more = ids.NextBlockFrom(next, first);
    while (written && more) {
        HBBulkWriter writer;
        const bool bulk = writer.Grab(node);
        for (int n = 0; written && more && n < kFreshBatch; ++n) {
            ids.FillBlock(first, block);
            if (bulk) written = block.StoreFresh(writer);
            else block.Store(node, true);
            more = first <= DBBitmap::kMaxRid - DBBitmap::kBlockIds && ids.NextBlockFrom(first + DBBitmap::kBlockIds, first);
        }
    }
    // Never a partial list: what was written goes again.
    if (!written) node.DeleteBelow();
    return written;
}

void DBAbstractRidList::SpillIfOver() {
    if (!mMemory || mMemory->Bytes() <= mMemoryBudget) return;
    // Without a node to write to, the ids stay in memory: none is lost.
    if (!WriteFresh(*mMemory)) return;
    mCount = static_cast<long long>(mMemory->Count());
    mMemory.reset();
    mStoredBlocks = true;
    mCache->mValid = mCache->mDirty = false;
    mCacheReadAt = kEndId;
}

void DBAbstractRidList::TakeIds(DBMemoryRids&& ids) {
    if (mMemoryCapable) {
        // Back in memory: the node's entries go.
        if (!mMemory) {
            if (!mUnassociated && GetRidListPosition().IsValid()) GetRidListPosition().DeleteBelow();
            HoldInMemory();
        }
        *mMemory = std::move(ids);
        SpillIfOver();
    } else {
        mCache->mValid = mCache->mDirty = false;
        mCacheReadAt = kEndId;
        mCount = WriteFresh(ids) ? static_cast<long long>(ids.Count()) : 0;
    }
    NotifyOfChange(0, kEndId);
}

// ---- gathering ----

namespace {
// Pending ids sorted into the gathered ones at this many: a bound on the memory a walk
// over a great range holds beside its result.
constexpr size_t kGatherFold = size_t(1) << 20;
// Queued index entries read under one hold of the file's lock: others get the file in
// between.
constexpr size_t kEntryBatch = 64;
}  // namespace

DBRidGatherer::DBRidGatherer() : mIds(std::make_unique<DBMemoryRids>()), mBlock(std::make_unique<DBBitmap>()) {}

DBRidGatherer::~DBRidGatherer() = default;

bool DBRidGatherer::IsEmpty() const { return mQueued == 0 && mPending.empty() && mIds->IsEmpty(); }

void DBRidGatherer::Add(const DBAbstractRidList& list) {
    list.ComboLock(nullptr);
    if (list.HasStorage()) {
        DBRidBlockStream blocks(list);
        AddBlocks(blocks);
    }
    list.Unlock();
    if (mPending.size() >= kGatherFold) Fold();
}

void DBRidGatherer::AddId(uint64_t id) {
    mPending.push_back(id);
    if (mPending.size() >= kGatherFold) Fold();
}

void DBRidGatherer::AddBlocks(DBRidBlockStream& blocks) {
    while (const DBBitmap* block = blocks.Next()) AddBlock(*block);
}

void DBRidGatherer::AddBlock(const DBBitmap& block) {
    const uint64_t first = block.First();
    const uint32_t* words = block.mWords;
    for (int w = 0; w < DBBitmap::kWords; ++w) {
        if (words[w] == 0) continue;
        const uint64_t base = first + 32u * unsigned(w);
        for (uint32_t x = words[w]; x; x &= x - 1) mPending.push_back(base + unsigned(std::countr_zero(x)));
    }
}

void DBRidGatherer::AddEntry(const HBPosition& index, const HBAbstractKey& key) {
    if (mIndex != &index) {
        Flush();
        mIndex = &index;
    }
    if (mQueued == mKeys.size()) mKeys.emplace_back();
    mKeys[mQueued++] = key;
    if (mQueued == kEntryBatch) Flush();
}

void DBRidGatherer::Flush() {
    size_t i = 0;
    while (i < mQueued) {
        // One search for the first entry, then steps from sibling to sibling under one
        // hold of the file's lock; an entry gone meanwhile is passed over, as a search
        // for it would find nothing, and the walk starts again from the index.
        if (!mEntry.GetAnchor(*mIndex, mKeys[i])) {
            ++i;
            continue;
        }
        mEntry.GetBegin();
        HBBulkPosition reader;
        if (!reader.Grab(mEntry)) {
            // Not a local file, or the lock held already: a walk of its own.
            DBRidBlockStream blocks(mEntry);
            AddBlocks(blocks);
            ++i;
            continue;
        }
        AppendEntryIds(reader, *mBlock, mPending);
        for (++i; i < mQueued; ++i) {
            const int moved = reader.StepAnchor(mKeys[i]);
            if (moved == 0) ++i;
            if (moved != 1) break;
            AppendEntryIds(reader, *mBlock, mPending);
        }
        reader.Release();
    }
    mQueued = 0;
    if (mPending.size() >= kGatherFold) Fold();
}

DBRidGatherer::WalkEnd DBRidGatherer::WalkEntries(const HBPosition& index, HBAbstractKey& key,
                                                  const std::function<EntryStep(const HBAbstractKey&)>& visit,
                                                  Task& task, const HBAbstractKey* skipTo) {
    Flush();
    HBKey<HBAbstractKey::kMaxLength> current{std::in_place, 0};
    current = key;
    bool started = false;  // an entry handled: current is the last one
    bool skipping = false;  // the last one asked for a skip
    HBBulkPosition::SiblingValue run[kEntryBatch];  // a run of entries read off a page
    HBKey<HBAbstractKey::kMaxLength> seen{std::in_place, 0};
    // Entries stepped to before a run is looked for again after looks in a row that found
    // none (an index of entries of many ids): none after the first, then one, two, four
    // and so on; none once a run is found.
    unsigned runWait = 0, runBackoff = 0;
    for (;;) {
        // A batch starts on the walk's first entry (not yet visited), later on the last
        // entry handled, found again by its key from the index under the batch's hold: an
        // entry gone meanwhile ends the walk here as a search for it would find nothing.
        HBBulkPosition reader;
        if (!reader.GrabPlace(index)) return started ? WalkEnd::kAfter : WalkEnd::kAt;
        if (!reader.Anchor(current)) {
            reader.Release();
            return started ? WalkEnd::kAfter : WalkEnd::kAt;
        }
        bool onUnvisited = !started;
        // A walk that skips looks at the entry beside the one it stands on before it steps
        // there: an entry that asks for a skip is passed over without a step to it. current
        // is then the entry looked at, before the one the reader stands on.
        bool looked = false;
        HBKey<HBAbstractKey::kMaxLength> before{std::in_place, 0};  // the reader's entry
        before = current;
        auto stopShort = [&](const HBAbstractKey& last) {
            reader.Release();
            key = last;
            return WalkEnd::kAfter;
        };
        size_t n = 0;  // entries visited in this batch
        while (n < kEntryBatch) {
            if (!onUnvisited && !skipTo && runWait > 0) {
                --runWait;
            } else if (!onUnvisited && !skipTo) {
                // The entries beside the reader's on its page that hold one id each are
                // visited off the page in a run, each id taken as AppendEntryIds would read
                // it, and the reader skipped on to the last one visited: a step and a read
                // per entry cost several times more. A walk that skips steps as below: its
                // skips pass over most entries, which a run would look at one by one.
                const int viewed = reader.ViewNextLoneValues(run, unsigned(kEntryBatch - n));
                int i = 0;
                for (; i < viewed; ++i) {
                    const HBBulkPosition::SiblingValue& sibling = run[i];
                    uint64_t id = 0;
                    if (sibling.mChild.mLength != 0 ||
                        !LoneEntryId(sibling.mChild.mKey, sibling.mChild.mKeyLength, id))
                        break;
                    unsigned char* k = current.Bytes();
                    k[0] = static_cast<unsigned char>(sibling.mKeyLength + 1u);
                    k[1] = static_cast<unsigned char>(sibling.mKeyLength);
                    std::memcpy(k + 2, sibling.mKey, sibling.mKeyLength);
                    const EntryStep step = visit(current);
                    ++n;
                    if (step == EntryStep::kEnd) {
                        reader.Release();
                        if (mPending.size() >= kGatherFold) Fold();
                        return WalkEnd::kDone;
                    }
                    if (step == EntryStep::kTake) mPending.push_back(id);
                }
                if (i > 0) {
                    // Nothing changed under the hold: the skip lands on the last entry visited.
                    if (reader.StepAnchorOnPage(current, seen) != 1 || seen != current) return stopShort(current);
                    runBackoff = 0;
                    continue;
                }
                runWait = runBackoff;
                runBackoff = std::min<unsigned>(runBackoff == 0 ? 1u : 2u * runBackoff, kEntryBatch);
            }
            ++n;
            if (!onUnvisited) {
                int moved = -2;
                if (skipping) {
                    // From the reader's entry: a skip past the one looked at passes it too.
                    moved = reader.StepAnchorOnPage(*skipTo, current);
                    if (moved == 0) {
                        reader.Release();
                        if (mPending.size() >= kGatherFold) Fold();
                        return WalkEnd::kDone;
                    }
                    if (moved == 1) looked = false;
                }
                if (moved == -2 && looked) {
                    // On from the entry looked at, visited already.
                    if (reader.StepAnchorNext(current) != 1) return stopShort(current);
                    looked = false;
                    before = current;
                }
                if (moved == -2 && skipTo && reader.PeekNextAnchor(current)) {
                    looked = true;
                    moved = 1;
                }
                if (moved == -2) moved = reader.StepAnchorNext(current);
                if (moved != 1) return stopShort(current);
            }
            onUnvisited = false;
            const EntryStep step = visit(current);
            skipping = step == EntryStep::kSkip && skipTo;
            if (step == EntryStep::kEnd) {
                reader.Release();
                if (mPending.size() >= kGatherFold) Fold();
                return WalkEnd::kDone;
            }
            if (looked && !skipping) {
                // Read, or passed by a step: the reader steps to the entry looked at, which
                // the page showed beside it.
                HBKey<HBAbstractKey::kMaxLength> at{std::in_place, 0};
                if (reader.StepAnchorNext(at) != 1 || at != current) return stopShort(before);
                looked = false;
            }
            if (step == EntryStep::kTake) AppendEntryIds(reader, *mBlock, mPending);
            if (skipTo && !looked) before = current;
            started = true;
        }
        reader.Release();
        key = current;
        if (mPending.size() >= kGatherFold) Fold();
        if (!task.Continue(task.GetCurrentValue())) return WalkEnd::kStopped;
    }
}

void DBRidGatherer::Fold() {
    if (mPending.empty()) return;
    DBMemoryRids fresh;
    const auto [low, high] = std::minmax_element(mPending.begin(), mPending.end());
    const uint64_t firstGroup = *low >> 16, groups = (*high >> 16) - firstGroup + 1;
    // At most this many groups are set out as bitmaps (8 KiB each) at once.
    constexpr uint64_t kMostGroups = 64;
    if (groups * 64 <= mPending.size() && groups <= kMostGroups) {
        // Ids that crowd a few groups of 65,536 are set as bits of the groups' bitmaps and
        // read back in order, cheaper than a sort; a repeated id falls on its own bit. Each
        // group's container is then made as from the sorted ids.
        constexpr size_t kWords = DBMemoryRids::kBitmapWords;
        std::vector<uint64_t> bits(size_t(groups) * kWords, 0);
        std::vector<uint32_t> cards(size_t(groups), 0);
        const uint64_t origin = firstGroup << 16;
        for (const uint64_t id : mPending) {
            const uint64_t at = id - origin, bit = uint64_t(1) << (at & 63);
            uint64_t& word = bits[at >> 6];
            cards[at >> 16] += (word & bit) == 0;
            word |= bit;
        }
        for (size_t g = 0; g < groups; ++g) {
            const uint64_t* words = bits.data() + g * kWords;
            const uint32_t card = cards[g];
            if (card == 0) continue;
            DBMemoryRids::Container c;
            c.high = firstGroup + g;
            c.card = card;
            if (card <= DBMemoryRids::kArrayMost) {
                c.kind = DBMemoryRids::kArray;
                c.values.resize(card);
                size_t k = 0;
                for (size_t w = 0; w < kWords; ++w)
                    for (uint64_t x = words[w]; x; x &= x - 1)
                        c.values[k++] = static_cast<uint16_t>(64 * w + unsigned(std::countr_zero(x)));
            } else {
                c.kind = DBMemoryRids::kBitmap;
                c.bits = std::make_unique<uint64_t[]>(kWords);
                std::copy(words, words + kWords, c.bits.get());
            }
            fresh.Append(std::move(c));
        }
        mPending.clear();
        Join(std::move(fresh));
        return;
    }
    std::sort(mPending.begin(), mPending.end());
    mPending.erase(std::unique(mPending.begin(), mPending.end()), mPending.end());
    // The sorted ids make their containers whole, one after another: an array of the low
    // halves for as many as an array holds, a bitmap past that, as adding them one by one
    // would make them.
    const size_t n = mPending.size();
    for (size_t i = 0; i < n;) {
        const uint64_t high = mPending[i] >> 16;
        size_t j = i + 1;
        while (j < n && mPending[j] >> 16 == high) ++j;
        DBMemoryRids::Container c;
        c.high = high;
        c.card = static_cast<uint32_t>(j - i);
        if (c.card <= DBMemoryRids::kArrayMost) {
            c.kind = DBMemoryRids::kArray;
            c.values.resize(c.card);
            for (size_t k = i; k < j; ++k) c.values[k - i] = static_cast<uint16_t>(mPending[k] & 0xFFFF);
        } else {
            c.kind = DBMemoryRids::kBitmap;
            c.bits = std::make_unique<uint64_t[]>(DBMemoryRids::kBitmapWords);
            for (size_t k = i; k < j; ++k) {
                const uint32_t low = static_cast<uint32_t>(mPending[k] & 0xFFFF);
                c.bits[low >> 6] |= uint64_t(1) << (low & 63);
            }
        }
        fresh.Append(std::move(c));
        i = j;
    }
    mPending.clear();
    Join(std::move(fresh));
}

void DBRidGatherer::Join(DBMemoryRids&& fresh) {
    if (mIds->IsEmpty()) {
        *mIds = std::move(fresh);
    } else {
        DBMemoryRids both;
        DBMemoryRids::Or(*mIds, fresh, both);
        *mIds = std::move(both);
    }
}

void DBRidGatherer::OrInto(DBAbstractRidList& result) {
    Flush();
    Fold();
    result.ComboLock(nullptr);
    // As OrRids: a result without storage takes nothing.
    if (result.HasStorage() && !mIds->IsEmpty()) {
        DBMemoryRids scratch;
        const DBMemoryRids& held = result.Gathered(scratch);
        if (held.IsEmpty()) {
            result.TakeIds(std::move(*mIds));
        } else {
            DBMemoryRids both;
            DBMemoryRids::Or(held, *mIds, both);
            result.TakeIds(std::move(both));
        }
    }
    mIds->Clear();
    result.Unlock();
}

void DBAbstractRidList::MemoryCombine(const DBAbstractRidList& a, const DBAbstractRidList& b, Operation operation) {
    // Stored operands are read first, the result written after: no walk stands between
    // the writes.
    DBMemoryRids scratchA, scratchB, result;
    const DBMemoryRids& x = a.Gathered(scratchA);
    const DBMemoryRids& y = &b == &a ? x : b.Gathered(scratchB);
    switch (operation) {
        case kUnion: DBMemoryRids::Or(x, y, result); break;
        case kIntersection: DBMemoryRids::And(x, y, result); break;
        case kDifference: DBMemoryRids::AndNot(x, y, result); break;
    }
    TakeIds(std::move(result));
}

bool DBAbstractRidList::LockedHasStorage() const {
    ComboLock(nullptr);
    const bool has = HasStorage();
    Unlock();
    return has;
}

void DBAbstractRidList::ComboLock(const DBAbstractRidList* other) const {
    if (!other || other == this) {
        if (mLockable) mMutex.Grab();
        return;
    }
    const DBAbstractRidList* first = std::less<const DBAbstractRidList*>()(this, other) ? this : other;
    const DBAbstractRidList* second = first == this ? other : this;
    if (first->mLockable) first->mMutex.Grab();
    if (second->mLockable) second->mMutex.Grab();
}

void DBAbstractRidList::Unlock() const {
    if (mLockable) mMutex.Release();
}

void DBAbstractRidList::ComboUnlock(const DBAbstractRidList* other) const {
    if (other && other != this) other->Unlock();
    Unlock();
}

void DBAbstractRidList::FlushCache() const {
    if (!mUnassociated && mCache->mValid && mCache->mDirty && GetRidListPosition().IsValid())
        mCache->Flush(GetRidListPosition());
}

DBBitmap& DBAbstractRidList::CacheBlock(uint64_t id) const {
    if (mCache->Holds(id)) return *mCache;
    FlushCache();
    if (!LoadStored(*mCache, id)) {
        // Nothing of it is stored: an empty block ready for ids. It is not marked changed,
        // so that a block that could not be read never overwrites what is stored.
        mCache->Empty(id);
    }
    return *mCache;
}

uint64_t DBAbstractRidList::ChangeCount() const {
    const HBPosition& position = GetRidListPosition();
    const HBFile* file = mUnassociated ? nullptr : position.GetFilePtr();
    return file && file->IsLocal() ? file->GetChangeCount() : kEndId;
}

bool DBAbstractRidList::CacheIsLastBlock() const {
    if (!mCache->mValid || !mCache->mLastBlock || mCacheReadAt == kEndId) return false;
    return ChangeCount() == mCacheReadAt;
}

bool DBAbstractRidList::CacheIsFirstStoredBlock() const {
    return mCache->mValid && !mCache->mDirty && mCacheFromAt != kEndId && mCacheFrom == 0 &&
           mCache->First() == mCacheFromFirst && ChangeCount() == mCacheFromAt &&
           GetRidListPosition().GetAnchorStamp() == mCacheFromStamp;
}

bool DBAbstractRidList::TakeKeptAhead(uint64_t next, std::unique_ptr<DBRidBlockStream>& into) const {
    if (!mKeptAhead || mKeptAheadAt == kEndId) return false;
    const bool stands = mKeptAheadAt == mCacheFromAt && next == mCacheFromFirst + DBBitmap::kBlockIds &&
                        CacheIsFirstStoredBlock() && mKeptAheadStamp == mCacheFromStamp;
    mKeptAheadAt = kEndId;
    if (!stands) return false;
    into = std::move(mKeptAhead);
    return true;
}

bool DBAbstractRidList::CachedFirstFew(const uint16_t*& offsets, int& count) const {
    if (mCacheFewAt == kEndId || mCacheFewAt != mCacheFromAt || mCacheFewStamp != mCacheFromStamp ||
        !CacheIsFirstStoredBlock())
        return false;
    offsets = mCacheFew;
    count = mCacheFewCount;
    return count > 0;
}

bool DBAbstractRidList::LoadStored(DBBitmap& bm, uint64_t id) const {
    if (&bm == mCache.get()) mCacheReadAt = ChangeCount();
    const bool found = !mUnassociated && bm.Load(GetRidListPosition(), id);
    if (!found) bm.mValid = false, bm.mDirty = false;
    return found;
}

bool DBAbstractRidList::NextStoredBlock(uint64_t after, uint64_t& first) const {
    if (mUnassociated) return false;
    HBPosition& position = GetRidListPosition();
    if (!position.IsValid()) return false;
    position.Get(HBSerialKey<9>(after));
    HBKey<HBAbstractKey::kMaxLength> key;
    NullBlobProxy nothing;
    // Entries that are no ids are passed over.
    for (;;) {
        if (position.GetNext(key, nothing) == HBPosition::kNoEntry) return false;
        uint64_t id;
        if (DBBitmap::EntryValue(key, id) && id > after) {
            first = DBBitmap::BlockOf(id);
            return true;
        }
    }
}

bool DBAbstractRidList::PrevStoredBlock(uint64_t before, uint64_t& first) const {
    if (mUnassociated) return false;
    HBPosition& position = GetRidListPosition();
    if (!position.IsValid()) return false;
    HBKey<HBAbstractKey::kMaxLength> key;
    NullBlobProxy nothing;
    if (before == kEndId) {
        position.GetEnd();
    } else {
        position.Get(HBSerialKey<9>(before));
    }
    // Entries that are no ids are passed over.
    for (;;) {
        if (position.GetPrev(key, nothing) == HBPosition::kNoEntry) return false;
        uint64_t id;
        if (DBBitmap::EntryValue(key, id) && id < before) {
            first = DBBitmap::BlockOf(id);
            return true;
        }
    }
}

bool DBAbstractRidList::Load(DBBitmap& bm, const HBSerialKey<9>& rid) const {
    uint64_t id;
    if (!PlaceValue(rid, id)) return false;
    if (mMemory) {
        if (id == kEndId && !mMemory->PrevUpTo(kEndId, id)) id = 0;
        const uint64_t first = DBBitmap::BlockOf(id);
        if (mMemory->FillBlock(first, bm)) return true;
        bm.mValid = false;
        return false;
    }
    if (id == kEndId) {
        uint64_t last = 0;
        PrevStoredBlock(kEndId, last);
        if (mCache->mValid && mCache->First() > last) last = mCache->First();
        id = last;
    }
    const uint64_t first = DBBitmap::BlockOf(id);
    if (!mCache->mValid) {
        // The block read becomes the list's clean cached block; one that is not stored
        // is not read twice.
        if (!LoadStored(*mCache, first)) {
            bm.Reset();
            bm.mFirst = first;
            return false;
        }
    }
    if (mCache->Holds(first)) {
        CopyOut(bm, *mCache);
        return true;
    }
    if (!LoadStored(bm, first)) {
        bm.mFirst = first;
        return false;
    }
    if (mCache->mValid && mCache->First() > first) bm.mLastBlock = false;
    return true;
}

bool DBAbstractRidList::LoadNext(DBBitmap& bm, const HBSerialKey<9>& rid) const {
    uint64_t id;
    if (!PlaceValue(rid, id) || id == kEndId) return false;
    const uint64_t block = DBBitmap::BlockOf(id);
    if (block > DBBitmap::kMaxRid - DBBitmap::kBlockIds) return false;
    if (mMemory) {
        uint64_t first;
        return mMemory->NextBlockFrom(block + DBBitmap::kBlockIds, first) && mMemory->FillBlock(first, bm);
    }
    return LoadFirstFrom(bm, block + DBBitmap::kBlockIds);
}

bool DBAbstractRidList::LoadFirstFrom(DBBitmap& bm, uint64_t first) const {
    if (mCache->mValid && mCache->First() == first) {
        CopyOut(bm, *mCache);
        return true;
    }
    // A walk from the start of a list just stepped into (an entry's first record found,
    // then its ids walked) asks again for the block the step found: with nothing written
    // since and the list still on the same node, no stored block lies before it.
    if (mCache->mValid && !mCache->mDirty && mCacheFromAt != kEndId && mCache->First() == mCacheFromFirst &&
        mCacheFrom <= first && first < mCache->First() && ChangeCount() == mCacheFromAt &&
        GetRidListPosition().GetAnchorStamp() == mCacheFromStamp) {
        CopyOut(bm, *mCache);
        return true;
    }
    // The cached block was read up to the end of the node's entries: none follows it, so
    // a walk past a list's last block needs no search.
    if (CacheIsLastBlock() && mCache->First() < first) return false;
    const bool storage = !mUnassociated && GetRidListPosition().IsValid();
    if (!mCache->mValid) {
        // The block found becomes the list's clean cached block.
        mCacheReadAt = ChangeCount();
        if (!storage || !mCache->LoadFrom(GetRidListPosition(), first)) {
            mCache->mValid = mCache->mDirty = false;
            return false;
        }
        mCacheFrom = first;
        mCacheFromFirst = mCache->First();
        mCacheFromAt = mCacheReadAt;
        mCacheFromStamp = GetRidListPosition().GetAnchorStamp();
        CopyOut(bm, *mCache);
        bm.mLastBlock = mCache->mLastBlock;
        return true;
    }
    const bool found = storage && bm.LoadFrom(GetRidListPosition(), first);
    if (mCache->First() > first && (!found || mCache->First() <= bm.First())) {
        CopyOut(bm, *mCache);
        return true;
    }
    if (!found) {
        bm.mValid = bm.mDirty = false;
        return false;
    }
    if (mCache->First() > bm.First()) bm.mLastBlock = false;
    return true;
}

bool DBAbstractRidList::LoadPrev(DBBitmap& bm, const HBSerialKey<9>& rid) const {
    uint64_t id;
    if (!PlaceValue(rid, id)) return false;
    if (id == kEndId) return Load(bm, rid) && bm.mValid;
    const uint64_t block = DBBitmap::BlockOf(id);
    if (block == 0) return false;
    if (mMemory) {
        uint64_t first;
        return mMemory->PrevBlockBefore(block, first) && mMemory->FillBlock(first, bm);
    }
    if (mCache->mValid && mCache->First() == block - DBBitmap::kBlockIds) {
        CopyOut(bm, *mCache);
        return true;
    }
    uint64_t stored = 0;
    const bool found = PrevStoredBlock(block, stored);
    if (mCache->mValid && mCache->First() < block && (!found || mCache->First() >= stored)) {
        CopyOut(bm, *mCache);
        return true;
    }
    if (!found || !LoadStored(bm, stored)) return false;
    bm.mLastBlock = false;
    return true;
}

void DBAbstractRidList::Store(const DBBitmap& bm) const {
    if (mMemory) {
        // The block's range takes the block's ids.
        for (uint64_t id = bm.First(); id <= bm.Last(); ++id) {
            if (id == 0) continue;
            if (bm.IsSet(id)) mMemory->Add(id);
            else mMemory->Remove(id);
        }
        return;
    }
    if (mCache->mValid && mCache->First() != bm.First() && mCache->mDirty && !mUnassociated)
        mCache->Flush(GetRidListPosition());
    *mCache = bm;
    mCache->mValid = true;
    mCache->mDirty = true;
    mCache->mLastBlock = false;
    mCount = -1;
}

void DBAbstractRidList::NotifyOfChange(uint64_t from, uint64_t to) const {
    auto tell = [&](DBRidListIter* iter) {
        const uint64_t first = iter->mBlockFirst.load(std::memory_order_relaxed);
        if (first == kEndId || to < first) return;
        // An iterator that reads ahead hears of every change after its block too.
        if (from <= first + DBBitmap::kBlockIds - 1 || iter->mReadsAhead.load(std::memory_order_relaxed))
            iter->mNoticed.store(true);
    };
    if (mOwnIter) tell(mOwnIter.get());
    for (DBRidListIter* iter : mIters) tell(iter);
}

void DBAbstractRidList::Register(DBRidListIter* iter) const {
    ComboLock(nullptr);
    mIters.push_back(iter);
    Unlock();
}

void DBAbstractRidList::UnRegister(DBRidListIter* iter) const {
    ComboLock(nullptr);
    mIters.erase(std::remove(mIters.begin(), mIters.end(), iter), mIters.end());
    Unlock();
}

void DBAbstractRidList::ResetIterators() const {
    auto reset = [](DBRidListIter* iter) {
        iter->mRid = KBegin;
        iter->mRidStale = false;
        iter->mAtKnown = false;
        iter->mNoticed.store(true);
    };
    if (mOwnIter) reset(mOwnIter.get());
    for (DBRidListIter* iter : mIters) reset(iter);
}

// ---- membership ----

DBError DBAbstractRidList::Add(const HBSerialKey<9>& rid) {
    uint64_t id;
    if (!DBBitmap::RidValue(rid, id)) return DBError::kRecordMissing;
    ComboLock(nullptr);
    if (mMemory) {
        if (mMemory->Add(id)) {
            NotifyOfChange(id, id);
            SpillIfOver();
        }
    } else if (CacheBlock(id).Set(id)) {
        if (mCount >= 0) ++mCount;
        NotifyOfChange(id, id);
    }
    Unlock();
    return 0;
}

bool DBAbstractRidList::Remove(const HBSerialKey<9>& rid) {
    uint64_t id;
    if (!DBBitmap::RidValue(rid, id)) return false;
    ComboLock(nullptr);
    const bool removed = mMemory ? mMemory->Remove(id) : CacheBlock(id).Clear(id);
    if (removed) {
        if (mCount > 0 && !mMemory) --mCount;
        NotifyOfChange(id, id);
    }
    Unlock();
    return removed;
}

void DBAbstractRidList::AddRange(const HBSerialKey<9>& first, long long count) {
    uint64_t id;
    if (!DBBitmap::RidValue(first, id) || count <= 0) return;
    // Ids past the greatest record id are none.
    if (static_cast<unsigned long long>(count - 1) > DBBitmap::kMaxRid - id)
        count = static_cast<long long>(DBBitmap::kMaxRid - id) + 1;
    ComboLock(nullptr);
    const bool tally = mCount >= 0;
    const uint64_t from = id;
    if (mMemory) {
        mMemory->AddRange(id, static_cast<uint64_t>(count));
        SpillIfOver();
    } else {
        long long left = count, added = 0;
        while (left > 0) added += CacheBlock(id).SetBits(id, left, tally);
        if (tally) mCount += added;
    }
    // Registered iterators always hear of a range, counted or not.
    NotifyOfChange(from, from + static_cast<uint64_t>(count) - 1);
    Unlock();
}

bool DBAbstractRidList::IsSet(const HBSerialKey<9>& rid) const {
    uint64_t id;
    if (!DBBitmap::RidValue(rid, id)) return false;
    ComboLock(nullptr);
    const bool set = mMemory ? mMemory->Contains(id) : StorageStands() && CacheBlock(id).IsSet(id);
    Unlock();
    return set;
}

bool DBAbstractRidList::StorageStands() const {
    if (mUnassociated) return false;
    HBPosition& position = GetRidListPosition();
    if (!position.IsValid(true)) return false;
    // Finding the node again takes a pinned descent; nothing but a change of the file (its
    // count is unique among files) or of the anchor can take it away.
    const uint64_t changes = ChangeCount();
    const uint64_t stamp = position.GetAnchorStamp();
    if (changes != kEndId && changes == mStoredAt && stamp == mStoredStamp) return true;
    if (!position.IsValid()) {
        mStoredAt = kEndId;
        return false;
    }
    mStoredAt = changes;
    mStoredStamp = stamp;
    return true;
}

bool DBAbstractRidList::IsSet(const HBPosition& parent, const HBAbstractKey& key, const HBSerialKey<9>& rid) {
    if (rid == KEnd || !parent.IsValid()) return false;
    HBPosition list;
    list.SetAnchor(parent, key);
    return DBBitmap::Test(list, rid);
}

// ---- counting ----

long long DBAbstractRidList::PrivateGetCount() const {
    DBRidBlockStream blocks(*this);
    long long sum = 0;
    while (const DBBitmap* block = blocks.Next()) sum += block->Count();
    return sum;
}

long long DBAbstractRidList::GetCount() const {
    ComboLock(nullptr);
    long long count = mMemory ? static_cast<long long>(mMemory->Count()) : mCount;
    if (count < 0) {
        // A list without storage counts none, whatever its cached block holds.
        if (!HasStorage()) count = 0;
        else count = mCount = PrivateGetCount();
    }
    Unlock();
    return count;
}

bool DBAbstractRidList::HasOneRid() const {
    ComboLock(nullptr);
    bool one;
    if (mMemory) {
        one = mMemory->Count() == 1;
    } else if (mCount >= 0) {
        one = mCount == 1;
    } else if ((mCache->mValid && mCache->CountUpTo(2) >= 2) || !HasStorage()) {
        one = false;
    } else {
        DBRidBlockStream blocks(*this);
        long long sum = 0;
        while (sum < 2) {
            const DBBitmap* block = blocks.Next();
            if (!block) break;
            sum += block->CountUpTo(2 - sum);
        }
        one = sum == 1;
        if (one) mCount = 1;
    }
    Unlock();
    return one;
}

bool DBAbstractRidList::IsClear() const {
    ComboLock(nullptr);
    bool clear;
    if (mMemory) {
        clear = mMemory->IsEmpty();
    } else if (mCount >= 0) {
        clear = mCount == 0;
    } else if (mCache->mValid && !mCache->IsEmpty()) {
        clear = false;
    } else if (!HasStorage()) {
        clear = true;
    } else if (mCache->mValid && mCache->First() == 0 && CacheIsLastBlock()) {
        // The emptied cached block is the first and, as read, the last: nothing to look at.
        clear = true;
        mCount = 0;
    } else {
        // The first block with an id decides. The walk takes the cached block in place of
        // its stored entries, so a removal that emptied it is neither written nor read
        // back to learn that the list is empty; entries that hold no id (not written by a
        // list) do not make a list look full.
        DBRidBlockStream blocks(*this);
        clear = true;
        while (const DBBitmap* block = blocks.Next()) {
            if (!block->IsEmpty()) {
                clear = false;
                break;
            }
        }
        if (clear) mCount = 0;
    }
    Unlock();
    return clear;
}

void DBAbstractRidList::InternalClear() {
    if (mMemory) {
        mMemory->Clear();
        NotifyOfChange(0, kEndId);
        return;
    }
    if (mMemoryCapable) {
        // Emptied, a list that spilled holds its ids in memory again.
        if (HasStorage()) GetRidListPosition().DeleteBelow();
        HoldInMemory();
        NotifyOfChange(0, kEndId);
        return;
    }
    if (mCount != 0) {
        if (HasStorage()) GetRidListPosition().DeleteBelow();
        mCount = 0;
    } else {
        FlushCache();
    }
    mCache->mValid = false;
    mCache->mDirty = false;
    NotifyOfChange(0, kEndId);
}

void DBAbstractRidList::Clear() {
    ComboLock(nullptr);
    InternalClear();
    Unlock();
}

// ---- copying ----

void DBAbstractRidList::CopyIds(const std::vector<uint64_t>& ascending) {
    ComboLock(nullptr);
    // As Copy: a list without storage takes nothing.
    if (HasStorage()) {
        // Runs of consecutive ids go in at once: an entry's ids mostly come in runs.
        DBMemoryRids ids;
        uint64_t first = 0, count = 0;
        for (const uint64_t id : ascending) {
            if (id == 0) continue;
            if (count != 0 && id == first + count) {
                ++count;
                continue;
            }
            if (count != 0) ids.AddRange(first, count);
            first = id;
            count = 1;
        }
        if (count != 0) ids.AddRange(first, count);
        TakeIds(std::move(ids));
    }
    Unlock();
}

void DBAbstractRidList::Copy(const DBAbstractRidList& other) {
    if (&other == this) return;
    ComboLock(&other);
    InternalCopy(other);
    ComboUnlock(&other);
}

void DBAbstractRidList::InternalCopy(const DBAbstractRidList& other) {
    if (&other == this || !HasStorage()) return;
    if (mMemory || mMemoryCapable || other.mMemory) {
        // Into memory, or written once from memory (a stored list read in one walk).
        DBMemoryRids scratch;
        const DBMemoryRids& ids = other.Gathered(scratch);
        TakeIds(&ids == &scratch ? std::move(scratch) : ids.Clone());
        return;
    }
    if (other.HasStorage() && GetRidListPosition().CopyFromAnchor(other.GetRidListPosition(), 0) != 0) {
        *mCache = *other.mCache;
        mCacheReadAt = kEndId;
        mCount = other.mCount;
        NotifyOfChange(0, kEndId);
        return;
    }
    // Never a partial copy: without the other's stored form this list is left empty.
    mCount = -1;
    InternalClear();
}

// ---- walking ----

bool DBAbstractRidList::Step(const HBSerialKey<9>& from, bool forward, HBSerialKey<9>& rid) const {
    uint64_t id;
    if (!PlaceValue(from, id)) return false;
    if (forward ? id == kEndId : id == 0) return false;
    if (mMemory) {
        uint64_t found;
        if (forward ? !mMemory->NextFrom(id + 1, found) : !mMemory->PrevUpTo(id - 1, found)) return false;
        rid = HBSerialKey<9>(found);
        return true;
    }
    if (!mScratch) mScratch = std::make_unique<DBBitmap>();
    DBBitmap& block = *mScratch;
    block.Reset();
    uint64_t found;
    if (forward) {
        if (Load(block, from)) {
            block.CursorAt(id);
            if (block.NextRid(found)) return rid = HBSerialKey<9>(found), true;
        }
        while (LoadNext(block, Place(block.First()))) {
            block.CursorBefore();
            if (block.NextRid(found)) return rid = HBSerialKey<9>(found), true;
        }
        return false;
    }
    if (Load(block, from)) {
        if (id == kEndId) block.CursorAfter();
        else block.CursorAt(id);
        if (block.PrevRid(found)) return rid = HBSerialKey<9>(found), true;
    }
    if (id == kEndId && !block.mValid) return false;
    while (LoadPrev(block, Place(block.First()))) {
        block.CursorAfter();
        if (block.PrevRid(found)) return rid = HBSerialKey<9>(found), true;
        if (block.First() == 0) break;
    }
    return false;
}

bool DBAbstractRidList::NextAfter(const HBSerialKey<9>& after, HBSerialKey<9>& rid) const {
    ComboLock(nullptr);
    const bool found = HasStorage() && Step(after, true, rid);
    Unlock();
    return found;
}

bool DBAbstractRidList::PrevBefore(const HBSerialKey<9>& before, HBSerialKey<9>& rid) const {
    ComboLock(nullptr);
    const bool found = HasStorage() && Step(before, false, rid);
    Unlock();
    return found;
}

// ---- set algebra ----

// The in-place operations walk both lists in id order, each block read once without a
// search of its own, and write back only the blocks that changed, each once.

void DBAbstractRidList::Rewrite(const DBBitmap& block, bool stored) const {
    if (mCache->mValid && mCache->First() == block.First()) {
        std::copy(std::begin(block.mWords), std::end(block.mWords), mCache->mWords);
        mCache->mDirty = true;
        return;
    }
    block.Store(GetRidListPosition(), !stored);
}

void DBAbstractRidList::OrRids(const DBAbstractRidList& other) {
    if (&other == this) return;
    ComboLock(&other);
    if (!HasStorage() || !other.HasStorage()) return ComboUnlock(&other);
    if (mMemory) {
        MemoryCombine(*this, other, kUnion);
        return ComboUnlock(&other);
    }
    const long long old = mCount;
    long long delta = 0;
    {
        DBRidBlockStream mine(*this), theirs(other);
        DBBitmap* a = mine.Next();
        while (DBBitmap* b = theirs.Next()) {
            if (a && a->First() < b->First()) a = mine.NextFrom(b->First());
            if (a && a->First() == b->First()) {
                const long long added = a->Unite(*b);
                // A block that gained nothing stays as stored.
                if (added != 0) Rewrite(*a, true);
                delta += added;
                a = mine.Next();
            } else if (!b->IsEmpty()) {
                delta += b->Count();
                Rewrite(*b, false);
            }
        }
    }
    mCount = old >= 0 ? old + delta : -1;
    NotifyOfChange(0, kEndId);
    ComboUnlock(&other);
}

void DBAbstractRidList::AndRids(const DBAbstractRidList& other) {
    if (&other == this) return;
    ComboLock(&other);
    if (!HasStorage()) return ComboUnlock(&other);
    if (!other.HasStorage()) {
        InternalClear();
        return ComboUnlock(&other);
    }
    if (mMemory) {
        MemoryCombine(*this, other, kIntersection);
        return ComboUnlock(&other);
    }
    const long long old = mCount;
    long long delta = 0;
    {
        DBRidBlockStream mine(*this), theirs(other);
        DBBitmap* b = theirs.Next();
        while (DBBitmap* a = mine.Next()) {
            if (b && b->First() < a->First()) b = theirs.NextFrom(a->First());
            long long removed;
            if (b && b->First() == a->First()) {
                removed = a->Intersect(*b);
            } else {
                removed = a->Count();
                std::fill(std::begin(a->mWords), std::end(a->mWords), 0u);
            }
            // A block that lost nothing stays as stored.
            if (removed != 0) Rewrite(*a, true);
            delta += removed;
        }
    }
    mCount = old >= 0 ? old - delta : -1;
    NotifyOfChange(0, kEndId);
    ComboUnlock(&other);
}

void DBAbstractRidList::PruneRids(const DBAbstractRidList& other) {
    ComboLock(&other);
    if (!HasStorage() || !other.HasStorage()) return ComboUnlock(&other);
    if (&other == this) {
        InternalClear();
        return Unlock();
    }
    if (mMemory) {
        MemoryCombine(*this, other, kDifference);
        return ComboUnlock(&other);
    }
    const long long old = mCount;
    long long delta = 0;
    {
        // Either walk skips by a search past a stretch the other has no block in, so taking
        // a long list out of a short one costs about the short one's blocks.
        DBRidBlockStream mine(*this), theirs(other);
        DBBitmap* a = mine.Next();
        DBBitmap* b = theirs.Next();
        while (a && b) {
            if (a->First() < b->First()) {
                a = mine.NextFrom(b->First());
            } else if (b->First() < a->First()) {
                b = theirs.NextFrom(a->First());
            } else {
                const long long removed = a->Subtract(*b);
                if (removed != 0) Rewrite(*a, true);
                delta += removed;
                a = mine.Next();
                b = theirs.Next();
            }
        }
    }
    mCount = old >= 0 ? old - delta : -1;
    NotifyOfChange(0, kEndId);
    ComboUnlock(&other);
}

void DBAbstractRidList::InvertRids(const DBAbstractRidList& other) {
    ComboLock(&other);
    if (!HasStorage() || !other.HasStorage()) return ComboUnlock(&other);
    if (&other == this) {
        InternalClear();
        return Unlock();
    }
    if (mMemory) {
        MemoryCombine(other, *this, kDifference);
        return ComboUnlock(&other);
    }
    const bool counted = mCount >= 0 && other.mCount >= 0;
    const long long otherCount = other.mCount;
    long long overlap = 0;
    {
        DBRidBlockStream mine(*this), theirs(other);
        auto empty = [&](DBBitmap& block) {
            if (block.IsEmpty()) return;
            std::fill(std::begin(block.mWords), std::end(block.mWords), 0u);
            Rewrite(block, true);
        };
        DBBitmap* a = mine.Next();
        while (DBBitmap* b = theirs.Next()) {
            // This list's blocks that the other has none of empty.
            while (a && a->First() < b->First()) {
                empty(*a);
                a = mine.Next();
            }
            if (a && a->First() == b->First()) {
                overlap += b->Subtract(*a);
                if (!std::equal(std::begin(b->mWords), std::end(b->mWords), a->mWords)) Rewrite(*b, true);
                a = mine.Next();
            } else if (!b->IsEmpty()) {
                Rewrite(*b, false);
            }
        }
        for (; a; a = mine.Next()) empty(*a);
    }
    mCount = counted ? otherCount - overlap : -1;
    NotifyOfChange(0, kEndId);
    ComboUnlock(&other);
}

void DBAbstractRidList::OrRids(const DBAbstractRidList& a, const DBAbstractRidList& b) {
    if (!a.LockedHasStorage()) {
        if (&b != this) Copy(b);
    } else if (!b.LockedHasStorage() || &a == &b) {
        if (&a != this) Copy(a);
    } else if (&a == this) {
        OrRids(b);
    } else if (&b == this) {
        OrRids(a);
    } else {
        Combine(a, b, kUnion);
    }
}

void DBAbstractRidList::AndRids(const DBAbstractRidList& a, const DBAbstractRidList& b) {
    if (&a == &b) {
        if (&a != this) Copy(a);
    } else if (&a == this) {
        AndRids(b);
    } else if (&b == this) {
        AndRids(a);
    } else if (!a.LockedHasStorage() || !b.LockedHasStorage()) {
        Clear();
    } else {
        Combine(a, b, kIntersection);
    }
}

void DBAbstractRidList::DiffRids(const DBAbstractRidList& a, const DBAbstractRidList& b) {
    if (!a.LockedHasStorage() || &a == &b) {
        Clear();
    } else if (!b.LockedHasStorage()) {
        if (&a != this) Copy(a);
    } else if (&a == this) {
        PruneRids(b);
    } else if (&b == this) {
        InvertRids(a);
    } else {
        Combine(a, b, kDifference);
    }
}

void DBAbstractRidList::Combine(const DBAbstractRidList& a, const DBAbstractRidList& b, Operation operation) {
    // The three lists are locked in address order, as ComboLock locks two.
    const DBAbstractRidList* locks[3] = {this, &a, &b};
    std::sort(std::begin(locks), std::end(locks), std::less<const DBAbstractRidList*>());
    for (int i = 0; i < 3; ++i)
        if ((i == 0 || locks[i] != locks[i - 1]) && locks[i]->mLockable) locks[i]->mMutex.Grab();
    if (HasStorage() && a.HasStorage() && b.HasStorage() && (mMemory || a.mMemory || b.mMemory)) {
        MemoryCombine(a, b, operation);
    } else if (HasStorage() && a.HasStorage() && b.HasStorage()) {
        // The node emptied, even of what another list object wrote there, so that each
        // result block is written into it once, in id order, with nothing to replace, and
        // only when it holds an id. The cache stays empty.
        const bool counted = mCount == 0;
        InternalClear();
        if (counted) GetRidListPosition().DeleteBelow();
        long long count = 0;
        HBPosition& node = GetRidListPosition();
        // Result blocks are written in batches through one in-order writer: the walks of a
        // and b take the storage lock of their own between batches (often the same file's).
        std::vector<DBBitmap> pending;
        pending.reserve(kWriteBatch);
        auto flush = [&] {
            if (pending.empty()) return;
            HBBulkWriter writer;
            const bool bulk = writer.Grab(node);
            for (const DBBitmap& block : pending)
                if (bulk) block.StoreFresh(writer);
                else block.Store(node, true);
            pending.clear();
        };
        auto put = [&](const DBBitmap& block) {
            const long long n = block.Count();
            if (n == 0) return;
            pending.push_back(block);
            count += n;
            if (pending.size() == kWriteBatch) flush();
        };
        DBRidBlockStream first(a), second(b);
        DBBitmap* x = first.Next();
        DBBitmap* y = second.Next();
        switch (operation) {
            case kUnion:
                while (x || y) {
                    if (!y || (x && x->First() < y->First())) {
                        put(*x);
                        x = first.Next();
                    } else if (!x || y->First() < x->First()) {
                        put(*y);
                        y = second.Next();
                    } else {
                        x->Unite(*y);
                        put(*x);
                        x = first.Next();
                        y = second.Next();
                    }
                }
                break;
            case kIntersection:
                // Either walk skips by a search past a stretch the other has no block in.
                while (x && y) {
                    if (x->First() < y->First()) {
                        x = first.NextFrom(y->First());
                    } else if (y->First() < x->First()) {
                        y = second.NextFrom(x->First());
                    } else {
                        x->Intersect(*y);
                        put(*x);
                        x = first.Next();
                        y = second.Next();
                    }
                }
                break;
            case kDifference:
                for (; x; x = first.Next()) {
                    if (y && y->First() < x->First()) y = second.NextFrom(x->First());
                    if (y && y->First() == x->First()) x->Subtract(*y);
                    put(*x);
                }
                break;
        }
        flush();
        mCount = count;
        NotifyOfChange(0, kEndId);
    }
    for (int i = 2; i >= 0; --i)
        if ((i == 0 || locks[i] != locks[i - 1]) && locks[i]->mLockable) locks[i]->mMutex.Release();
}

// ---- positional access ----

bool DBAbstractRidList::GetRowOffset(DBRow& row) const {
    ComboLock(nullptr);
    if (!HasStorage()) {
        Unlock();
        return false;
    }
    uint64_t id;
    if (!DBBitmap::RidValue(row.mKey, id)) {
        row.mOffset = 0;
        Unlock();
        return false;
    }
    if (mMemory) {
        const bool member = mMemory->Contains(id);
        row.mOffset = member ? static_cast<long long>(mMemory->Rank(id)) : 0;
        Unlock();
        return member;
    }
    long long sum = 0;
    bool member = false;
    DBRidBlockStream blocks(*this);
    while (const DBBitmap* block = blocks.Next()) {
        if (block->Last() < id) {
            sum += block->Count();
            continue;
        }
        row.mOffset = sum;
        member = block->GetRowOffset(row);
        break;
    }
    if (!member) row.mOffset = 0;
    Unlock();
    return member;
}

bool DBAbstractRidList::GetRidAbsolute(const long long& n, DBRow& row) const {
    // The ids after a removed id moved up by one.
    if (row.mOffset != 0 && n >= row.mOffset && !IsSet(row.mKey)) --row.mOffset;
    ComboLock(nullptr);
    const bool found = PrivateGetRidAbsolute(n, row);
    Unlock();
    return found;
}

bool DBAbstractRidList::PrivateGetRidAbsolute(const long long& n, DBRow& row) const {
    const long long o = row.mOffset;
    if (n <= 0) {
        row.SetKey(DBRow::MakeKey(KBegin), 0);
        return false;
    }
    if (n == o) return true;
    if (mMemory) {
        uint64_t id;
        if (!mMemory->Select(static_cast<uint64_t>(n), id)) {
            row.SetKey(DBRow::MakeKey(KEnd), 0);
            return false;
        }
        row.SetKey(HBSerialKey<9>(id), n);
        return true;
    }
    const long long count = mCount;
    if (count >= 0 && count < n) {
        row.SetKey(DBRow::MakeKey(KEnd), 0);
        return false;
    }
    enum { kFromBegin, kFromRow, kFromEnd } from = kFromBegin;
    const long long fromRow = o != 0 ? (n > o ? n - o : o - n) : -1;
    const long long fromEnd = count >= 0 ? count - n + 1 : -1;
    long long best = -1;
    if (fromRow >= 0) from = kFromRow, best = fromRow;
    if (fromEnd >= 0 && (best < 0 || fromEnd < best)) from = kFromEnd, best = fromEnd;
    if (best >= 0 && (from == kFromRow ? n < best : n <= best)) from = kFromBegin;

    if (!mOwnIter) mOwnIter = std::make_unique<DBRidListIter>(this, false, false);
    DBRidListIter& iter = *mOwnIter;
    long long offset = o;
    bool forward = true;
    switch (from) {
        case kFromBegin:
            iter.GetBegin();
            row.SetKey(DBRow::MakeKey(KBegin), 0);
            offset = 0;
            break;
        case kFromRow:
            iter.GotoRid(row.mKey);
            forward = n > o;
            break;
        case kFromEnd:
            iter.GetEnd();
            offset = count + 1;
            forward = false;
            break;
    }
    HBSerialKey<9> rid;
    while (offset != n) {
        if (forward ? !iter.NextRid(rid) : !iter.PrevRid(rid)) {
            row.SetKey(DBRow::MakeKey(forward ? KEnd : KBegin), 0);
            return false;
        }
        offset += forward ? 1 : -1;
        row.SetKey(rid, offset);
    }
    return true;
}

bool DBAbstractRidList::GetRidRelative(const long long& delta, DBRow& row) const {
    if (row.mOffset != 0) {
        long long target = row.mOffset + delta;
        if (delta > 0 && !IsSet(row.mKey)) --row.mOffset, --target;
        ComboLock(nullptr);
        const bool found = PrivateGetRidAbsolute(target, row);
        Unlock();
        return found;
    }
    // Without a known position a move of 0 leaves the row where it is.
    if (delta == 0) return IsSet(row.mKey);
    ComboLock(nullptr);
    if (!mOwnIter) mOwnIter = std::make_unique<DBRidListIter>(this, false, false);
    DBRidListIter& iter = *mOwnIter;
    iter.GotoRid(row.mKey);
    HBSerialKey<9> rid;
    bool found = true;
    for (long long left = delta > 0 ? delta : -delta; left > 0; --left) {
        if (delta > 0 ? !iter.NextRid(rid) : !iter.PrevRid(rid)) {
            row.SetKey(DBRow::MakeKey(delta > 0 ? KEnd : KBegin), 0);
            found = false;
            break;
        }
        row.SetKey(rid, 0);
    }
    Unlock();
    return found;
}

// ---- DBRidListIter ----

// A private copy of one block of a list that holds its ids in memory: the block's ids as
// distances from its first id, a cursor, and the place in the list's walk after the block
// while the ids stay as they were.
struct DBRidListIter::MemoryBlock {
    bool valid = false;
    uint64_t first = 0;
    int32_t count = 0;
    // The ids on either side of the cursor: offsets[next] forward, offsets[prev] backward.
    int32_t next = 0;
    int32_t prev = -1;
    const DBMemoryRids* rids = nullptr;
    uint64_t changes = 0;
    DBMemoryRids::Place after;
    uint16_t offsets[DBBitmap::kBlockIds];

    bool Holds(uint64_t id) const { return valid && id >= first && id - first < DBBitmap::kBlockIds; }
    void CursorBefore() { next = 0, prev = -1; }
    void CursorAfter() { next = count, prev = count - 1; }
    void CursorAt(uint64_t id) {
        const auto o = static_cast<uint16_t>(id - first);
        const auto at = static_cast<int32_t>(std::lower_bound(offsets, offsets + count, o) - offsets);
        prev = at - 1;
        next = at < count && offsets[at] == o ? at + 1 : at;
    }
    // The first block with ids from place on; false when none is left.
    bool Fill(const DBMemoryRids& ids, DBMemoryRids::Place place) {
        uint32_t n = 0;
        valid = ids.NextBlockIds(place, first, offsets, n);
        count = static_cast<int32_t>(n);
        rids = &ids;
        changes = ids.Changes();
        after = place;
        return valid;
    }
    // The first block with ids from block on.
    bool FillFrom(const DBMemoryRids& ids, uint64_t block) { return Fill(ids, ids.Seek(block)); }
    // The block with ids after this one: from the place after it while the ids are unchanged.
    bool FillNext(const DBMemoryRids& ids) {
        if (first > DBBitmap::kMaxRid - DBBitmap::kBlockIds) return valid = false;
        if (rids != &ids || changes != ids.Changes()) return FillFrom(ids, first + DBBitmap::kBlockIds);
        return Fill(ids, after);
    }
    // The last block with ids before this one's first.
    bool FillPrev(const DBMemoryRids& ids) {
        uint64_t id;
        if (first == 0 || !ids.PrevUpTo(first - 1, id)) return valid = false;
        return FillFrom(ids, DBBitmap::BlockOf(id));
    }
};

DBRidListIter::DBRidListIter(const DBAbstractRidList* list, bool lock, bool notify)
    : mBitmap(std::make_unique<DBBitmap>()) {
    mRid = KBegin;
    Associate(list, lock, notify);
}

DBRidListIter::~DBRidListIter() { Disassociate(); }

void DBRidListIter::Associate(const DBAbstractRidList* list, bool lock, bool notify) {
    if (mList && mRegistered) mList->UnRegister(this);
    mRegistered = false;
    StopReadingAhead();
    mLock = lock && list && list->IsLockable();
    mList = list;
    Stand(KBegin);
    mBitmap->mValid = false;
    mFew.mValid = false;
    if (mMemory) mMemory->valid = false;
    mBlockFirst.store(kEndId);
    mNoticed.store(false);
    // Any list can change, its cached block at least: a notified iterator hears of it.
    if (notify && list) {
        list->Register(this);
        mRegistered = true;
    }
}

void DBRidListIter::Disassociate() {
    if (mList && mRegistered) mList->UnRegister(this);
    mRegistered = false;
    StopReadingAhead();
    mList = nullptr;
    Stand(KBegin);
    mBitmap->mValid = false;
    mFew.mValid = false;
    if (mMemory) mMemory->valid = false;
}

void DBRidListIter::StopReadingAhead() {
    if (!mAhead) return;
    if (!tSpare.mStream) {
        mAhead->Park();
        tSpare.mStream = std::move(mAhead);
    }
    mAhead.reset();
    mReadsAhead.store(false);
}

bool DBRidListIter::TakeNotice() {
    // A plain read first: the exchange is a locked instruction, paid only on a notice.
    if (!(mNoticed.load(std::memory_order_acquire) && mNoticed.exchange(false))) return false;
    mBitmap->mValid = false;
    mFew.mValid = false;
    if (mMemory) mMemory->valid = false;
    StopReadingAhead();
    return true;
}

void DBRidListIter::Whole() {
    if (!mFew.mValid) return;
    mFew.mValid = false;
    // A block the list has told of a change to goes at the notice, before any caller reads
    // its words: none to make.
    if (mNoticed.load(std::memory_order_acquire)) return;
    DBBitmap& bm = *mBitmap;
    if (!bm.mValid) return;
    const uint64_t first = bm.First();
    bm.Empty(first);
    for (int k = 0; k < mFew.mCount; ++k) bm.ApplyEntry(first + mFew.mOffsets[k], nullptr, 0);
    // The cursor on the id last handed out, as a scan of the words would have left it.
    if (mFew.mNext > 0) bm.CursorAt(first + mFew.mOffsets[mFew.mNext - 1]);
    else bm.CursorBefore();
}

bool DBRidListIter::BlockUsable() {
    TakeNotice();
    return mBitmap->mValid;
}

void DBRidListIter::GetBegin() {
    Whole();
    Stand(KBegin);
    StopReadingAhead();
    if (BlockUsable() && mBitmap->First() == 0) mBitmap->CursorBefore();
    else mBitmap->mValid = false;
    if (mMemory && mMemory->valid && mMemory->first == 0) mMemory->CursorBefore();
    else if (mMemory) mMemory->valid = false;
}

void DBRidListIter::GetEnd() {
    Whole();
    Stand(KEnd);
    StopReadingAhead();
    mBitmap->mValid = false;
    mFew.mValid = false;
    if (mMemory) mMemory->valid = false;
}

void DBRidListIter::GotoRid(const HBSerialKey<9>& rid) {
    Whole();
    Stand(rid);
    // The walk ahead starts again from here: what others wrote since is found.
    StopReadingAhead();
    uint64_t id;
    const bool usable = BlockUsable();
    if (!PlaceValue(rid, id)) return;
    if (usable && mBitmap->Holds(id)) mBitmap->CursorAt(id);
    if (mMemory && mMemory->Holds(id)) mMemory->CursorAt(id);
}

bool DBRidListIter::MemoryNext(HBSerialKey<9>& rid) {
    uint64_t at = mAt;
    // Standing on an id, its key is not read again.
    if (!mAtKnown && (Current() == KEnd || !PlaceValue(Current(), at))) return false;
    if (!mMemory) mMemory = std::make_unique<MemoryBlock>();
    MemoryBlock& m = *mMemory;
    TakeNotice();
    mBitmap->mValid = false;
    mFew.mValid = false;
    // The cursor stands on at while the block holds it.
    if (m.Holds(at) && m.next < m.count) {
        const int32_t k = m.next++;
        m.prev = k - 1;
        StandOn(m.first + m.offsets[k], rid);
        return true;
    }
    if (mLock) mList->ComboLock(nullptr);
    const DBMemoryRids* ids = mList->mMemory.get();
    if (!ids) {
        // Stored since: on through its blocks.
        m.valid = false;
        mBlockFirst.store(kEndId);
        if (mLock) mList->Unlock();
        return NextRid(rid);
    }
    bool found = false;
    bool walked = m.Holds(at);
    if (!walked) {
        const uint64_t block = DBBitmap::BlockOf(at);
        if (m.FillFrom(*ids, block)) {
            if (m.first == block) m.CursorAt(at);
            else m.CursorBefore();
        }
    }
    while (m.valid) {
        if (m.next < m.count) {
            const int32_t k = m.next++;
            m.prev = k - 1;
            StandOn(m.first + m.offsets[k], rid);
            found = true;
            break;
        }
        walked = true;
        if (m.FillNext(*ids)) m.CursorBefore();
    }
    // Past the last id once a block was walked to its end, as through stored blocks.
    if (!found && walked) Stand(KEnd);
    mBlockFirst.store(m.valid ? m.first : kEndId);
    if (mLock) mList->Unlock();
    return found;
}

bool DBRidListIter::MemoryPrev(HBSerialKey<9>& rid) {
    uint64_t at = mAt;
    if (!mAtKnown && !PlaceValue(Current(), at)) return false;
    if (!mMemory) mMemory = std::make_unique<MemoryBlock>();
    MemoryBlock& m = *mMemory;
    TakeNotice();
    mBitmap->mValid = false;
    mFew.mValid = false;
    if (m.Holds(at) && m.prev >= 0) {
        const int32_t k = m.prev--;
        m.next = k + 1;
        StandOn(m.first + m.offsets[k], rid);
        return true;
    }
    if (mLock) mList->ComboLock(nullptr);
    const DBMemoryRids* ids = mList->mMemory.get();
    if (!ids) {
        m.valid = false;
        mBlockFirst.store(kEndId);
        if (mLock) mList->Unlock();
        return PrevRid(rid);
    }
    if (!m.Holds(at)) {
        uint64_t last;
        if (at == kEndId) {
            if (ids->PrevUpTo(kEndId, last) && m.FillFrom(*ids, DBBitmap::BlockOf(last))) m.CursorAfter();
            else m.valid = false;
        } else {
            const uint64_t block = DBBitmap::BlockOf(at);
            if (m.FillFrom(*ids, block) && m.first == block) {
                m.CursorAt(at);
            } else {
                m.first = block;
                if (m.FillPrev(*ids)) m.CursorAfter();
            }
        }
    }
    bool found = false;
    while (m.valid) {
        if (m.prev >= 0) {
            const int32_t k = m.prev--;
            m.next = k + 1;
            StandOn(m.first + m.offsets[k], rid);
            found = true;
            break;
        }
        if (m.FillPrev(*ids)) m.CursorAfter();
    }
    if (!found) Stand(KBegin);
    mBlockFirst.store(m.valid ? m.first : kEndId);
    if (mLock) mList->Unlock();
    return found;
}

bool DBRidListIter::NextBlock() {
    DBBitmap& bm = *mBitmap;
    if (bm.First() > DBBitmap::kMaxRid - DBBitmap::kBlockIds) return false;
    const uint64_t next = bm.First() + DBBitmap::kBlockIds;
    mFew.mValid = false;
    if (!mList->mStoredBlocks) return mList->LoadNext(bm, Place(bm.First()));
    // Past the list's last block, known as such while nobody wrote since: no walk to set up.
    if (!mAhead && mList->CacheIsLastBlock() && mList->mCache->First() <= bm.First()) return false;
    // The walk ahead serves while it has handed out nothing past this block.
    if (mAhead && mAheadLast >= next) StopReadingAhead();
    if (!mAhead) {
        mReadsAhead.store(true);
        // A list just opened with its first block read hands over the walk that read it.
        if (!mList->TakeKeptAhead(next, mAhead)) mAhead = std::make_unique<DBRidBlockStream>(*mList, next);
        mAhead->HandFew();
    }
    const DBBitmap* block = mAhead->NextFrom(next);
    if (!block) {
        StopReadingAhead();
        return false;
    }
    mAheadLast = block->First();
    if (const DBRidBlockStream::Few* few = mAhead->FewOf(block)) {
        // Its few ids alone: the words are made only if a caller needs the block whole.
        bm.mFirst = block->First();
        bm.mValid = true;
        bm.mDirty = bm.mLastBlock = false;
        std::memcpy(mFew.mOffsets, few->mOffsets, sizeof mFew.mOffsets);
        mFew.mCount = few->mCount;
        mFew.mNext = 0;
        mFew.mValid = true;
        return true;
    }
    bm = *block;
    bm.mValid = true;
    bm.mDirty = bm.mLastBlock = false;
    return true;
}

bool DBRidListIter::NextRid(HBSerialKey<9>& rid) {
    if (!mList) return false;
    if (mMemory && mMemory->valid) {
        MemoryBlock& m = *mMemory;
        if (mAtKnown && m.next < m.count && !TakeNotice()) {
            const int32_t k = m.next++;
            m.prev = k - 1;
            StandOn(m.first + m.offsets[k], rid);
            return true;
        }
        return MemoryNext(rid);
    }
    DBBitmap& bm = *mBitmap;
    uint64_t id;
    // A block held as its few ids: the next of them, or on to the next block past its last.
    bool onward = false;
    if (mFew.mValid) {
        if (mAtKnown && !TakeNotice() && bm.mValid && bm.Holds(mAt)) {
            if (mFew.mNext < mFew.mCount) {
                StandOn(bm.First() + mFew.mOffsets[mFew.mNext++], rid);
                return true;
            }
            onward = true;
        } else {
            Whole();
        }
    }
    if (!onward) {
        // On from the id the block's cursor stands on, with no key to read.
        if (mAtKnown && BlockUsable() && bm.Holds(mAt) && bm.NextRid(id)) {
            StandOn(id, rid);
            return true;
        }
        if (Current() == KEnd) return false;
        uint64_t at;
        if (!PlaceValue(Current(), at)) return false;
        if (!(BlockUsable() && bm.Holds(at))) {
            if (mLock) mList->ComboLock(nullptr);
            StopReadingAhead();
            if (mList->mMemory) {
                if (mLock) mList->Unlock();
                return MemoryNext(rid);
            }
            const uint16_t* few = nullptr;
            int count = 0;
            if (at == 0 && mList->mStoredBlocks && mList->CachedFirstFew(few, count)) {
                // A first block read as a few single ids is taken as those ids, its words
                // left unmade, as the walk ahead hands such blocks over.
                bm.mFirst = mList->mCache->First();
                bm.mValid = true;
                bm.mDirty = bm.mLastBlock = false;
                std::memcpy(mFew.mOffsets, few, sizeof(uint16_t) * size_t(count));
                mFew.mCount = count;
                mFew.mNext = 0;
                mFew.mValid = true;
            } else if (at == 0 && mList->mStoredBlocks) {
                // From the beginning of a list of stored blocks: the first block, whichever
                // it is, in one walk (lists of other blocks answer Load their own way).
                if (!mList->LoadFirstFrom(bm, 0)) bm.mValid = false;
                else if (bm.First() == 0) bm.CursorAt(at);
                else bm.CursorBefore();
            } else if (mList->Load(bm, Current())) {
                bm.CursorAt(at);
            } else if (mList->LoadNext(bm, Current())) {
                bm.CursorBefore();
            } else {
                bm.mValid = false;
            }
            mBlockFirst.store(bm.mValid ? bm.First() : kEndId);
            if (mLock) mList->Unlock();
        }
        if (!bm.mValid) return false;
        if (mFew.mValid) {
            // Never none: a block is held so from one entry on.
            mFew.mNext = 1;
            StandOn(bm.First() + mFew.mOffsets[0], rid);
            return true;
        }
        if (bm.NextRid(id)) {
            StandOn(id, rid);
            return true;
        }
    }
    if (mLock) mList->ComboLock(nullptr);
    bool found = false;
    for (;;) {
        if (!NextBlock()) {
            bm.mValid = false;
            Stand(KEnd);
            break;
        }
        if (mFew.mValid) {
            // Never none: a block is held so from one entry on.
            mFew.mNext = 1;
            StandOn(bm.First() + mFew.mOffsets[0], rid);
            found = true;
            break;
        }
        bm.CursorBefore();
        if (bm.NextRid(id)) {
            StandOn(id, rid);
            found = true;
            break;
        }
        // A cached block emptied by removals: on to the next.
        Stand(Place(bm.First()));
    }
    mBlockFirst.store(bm.mValid ? bm.First() : kEndId);
    if (mLock) mList->Unlock();
    return found;
}

bool DBRidListIter::PrevRid(HBSerialKey<9>& rid) {
    Whole();
    if (!mList || Current() == KBegin) return false;
    if (mMemory && mMemory->valid) {
        MemoryBlock& m = *mMemory;
        if (mAtKnown && m.prev >= 0 && !TakeNotice()) {
            const int32_t k = m.prev--;
            m.next = k + 1;
            StandOn(m.first + m.offsets[k], rid);
            return true;
        }
        return MemoryPrev(rid);
    }
    StopReadingAhead();
    uint64_t at;
    if (!PlaceValue(Current(), at)) return false;
    DBBitmap& bm = *mBitmap;
    if (!(BlockUsable() && bm.Holds(at))) {
        if (mLock) mList->ComboLock(nullptr);
        if (mList->mMemory) {
            if (mLock) mList->Unlock();
            return MemoryPrev(rid);
        }
        if (at == kEndId) {
            if (mList->Load(bm, Current())) {
                bm.CursorAfter();
                Stand(HBSerialKey<9>(bm.Last()));
            } else {
                bm.mValid = false;
            }
        } else if (mList->Load(bm, Current())) {
            bm.CursorAt(at);
        } else if (mList->LoadPrev(bm, Current())) {
            bm.CursorAfter();
        } else {
            bm.mValid = false;
        }
        mBlockFirst.store(bm.mValid ? bm.First() : kEndId);
        if (mLock) mList->Unlock();
    }
    uint64_t id;
    if (bm.mValid && bm.PrevRid(id)) {
        StandOn(id, rid);
        return true;
    }
    if (at == kEndId && !bm.mValid) {
        Stand(KBegin);
        return false;
    }
    const uint64_t start = bm.mValid ? bm.First() : DBBitmap::BlockOf(at);
    bm.mFirst = start;
    if (mLock) mList->ComboLock(nullptr);
    bool found = false;
    for (;;) {
        if (bm.First() == 0 || !mList->LoadPrev(bm, Place(bm.First()))) {
            bm.mValid = false;
            Stand(KBegin);
            break;
        }
        bm.CursorAfter();
        if (bm.PrevRid(id)) {
            StandOn(id, rid);
            found = true;
            break;
        }
        Stand(HBSerialKey<9>(bm.Last()));
    }
    mBlockFirst.store(bm.mValid ? bm.First() : kEndId);
    if (mLock) mList->Unlock();
    return found;
}

// ---- DBRidList ----

DBRidList::DBRidList(bool lockable) : DBAbstractRidList(lockable, true) { mStoredBlocks = true; }

DBRidList::DBRidList(const HBPosition& parent, const HBAbstractKey& key, bool lockable)
    : DBAbstractRidList(lockable, true) {
    mStoredBlocks = true;
    Initialize(parent, key, true);
}

DBRidList::DBRidList(HBFile* file, const HBAbstractKey& key, bool lockable) : DBAbstractRidList(lockable, true) {
    mStoredBlocks = true;
    HBPosition root;
    if (file) root.SetAnchorToRoot(file);
    Initialize(root, key, true);
}

DBRidList::~DBRidList() { FlushCache(); }

bool DBRidList::Initialize(const HBPosition& parent, const HBAbstractKey& key, bool create) {
    ComboLock(nullptr);
    FlushCache();
    bool anchored = false;
    mPosition.Invalidate();
    if (parent.IsValid()) {
        // SetAnchor answers whether it made the node; either way the position tells.
        anchored = create ? (mPosition.SetAnchor(parent, key), true) : mPosition.GetAnchor(parent, key);
        anchored = anchored && mPosition.IsValid();
        if (!anchored) mPosition.Invalidate();
    }
    mUnassociated = !anchored;
    mCache->mValid = false;
    mCache->mDirty = false;
    mCount = -1;
    ResetIterators();
    Unlock();
    return anchored;
}

bool DBRidList::InitializeReadingFirst(const HBPosition& parent, const HBAbstractKey& key) {
    ComboLock(nullptr);
    FlushCache();
    mPosition.Invalidate();
    mCache->mValid = false;
    mCache->mDirty = false;
    mKeptAheadAt = ~uint64_t(0);
    mCacheFewAt = ~uint64_t(0);
    DBBitmap::Following following;
    bool anchored = false, read = false;
    if (parent.IsValid()) {
        // The copy takes the parent's place and a new anchoring of its own; the reader moves
        // that place down to the node and leaves it there on release.
        mPosition = parent;
        if (!mKeptAhead)
            mKeptAhead = tSpare.mStream ? std::move(tSpare.mStream) : std::make_unique<DBRidBlockStream>();
        HBBulkPosition& reader = mKeptAhead->Reader();
        if (reader.Grab(mPosition)) {
            read = true;
            if (reader.Anchor(key)) {
                // Associated from here on, so that the change count is the file's.
                anchored = true;
                mUnassociated = false;
                // As LoadFirstFrom reads the first block into the cache, from the node's first
                // entry, under the same hold.
                mCacheReadAt = ChangeCount();
                following.mBytes = mKeptAhead->Bytes();
                const bool copied = mKeptAhead->CopyWhole(reader);
                if (copied ? mCache->LoadFirst(*mKeptAhead, &following) : mCache->LoadFirst(reader, &following)) {
                    mCacheFrom = 0;
                    mCacheFromFirst = mCache->First();
                    mCacheFromAt = mCacheReadAt;
                } else {
                    mCache->mValid = mCache->mDirty = false;
                }
            }
            reader.Release();
            anchored = anchored && mPosition.IsValid(true);
            if (anchored && mCache->mValid) {
                mCacheFromStamp = mPosition.GetAnchorStamp();
                // A block of a few single ids is handed to a walk as those ids.
                static_assert(sizeof mCacheFew / sizeof mCacheFew[0] == DBBitmap::Following::kFew);
                if (following.mFewCount > 0) {
                    std::memcpy(mCacheFew, following.mFew, sizeof(uint16_t) * size_t(following.mFewCount));
                    mCacheFewCount = following.mFewCount;
                    mCacheFewAt = mCacheFromAt;
                    mCacheFewStamp = mCacheFromStamp;
                }
                // The walk past the first block goes on from where this read stopped.
                if (!mCache->mLastBlock) {
                    mKeptAhead->StandAfterFirst(*this, following);
                    mKeptAheadAt = mCacheFromAt;
                    mKeptAheadStamp = mCacheFromStamp;
                }
            }
        } else {
            mPosition.Invalidate();
        }
    }
    if (!read && parent.IsValid()) anchored = mPosition.GetAnchor(parent, key) && mPosition.IsValid();
    if (!anchored) {
        mPosition.Invalidate();
        mCache->mValid = mCache->mDirty = false;
    }
    mUnassociated = !anchored;
    mCount = -1;
    ResetIterators();
    Unlock();
    return anchored;
}

bool DBRidList::InitializeAt(const HBPosition& standing) {
    ComboLock(nullptr);
    FlushCache();
    mPosition.Invalidate();
    bool anchored = standing.IsValid() && mPosition.SetAnchor(standing) && mPosition.IsValid();
    if (!anchored) mPosition.Invalidate();
    mUnassociated = !anchored;
    mCache->mValid = false;
    mCache->mDirty = false;
    mCount = -1;
    ResetIterators();
    Unlock();
    return anchored;
}

bool DBRidList::ReInitialize(const HBPosition& parent, const HBAbstractKey& key, bool create) {
    if (!LockedHasStorage()) return Initialize(parent, key, create);
    ComboLock(nullptr);
    FlushCache();
    HBPosition beside(mPosition);
    bool anchored = beside.HoistAnchor();
    if (anchored) anchored = create ? (mPosition.SetAnchor(beside, key), true) : mPosition.GetAnchor(beside, key);
    anchored = anchored && mPosition.IsValid();
    if (!anchored) mPosition.Invalidate();
    mUnassociated = !anchored;
    mCache->mValid = false;
    mCache->mDirty = false;
    mCount = -1;
    ResetIterators();
    Unlock();
    return anchored;
}

void DBRidList::Disassociate() {
    ComboLock(nullptr);
    FlushCache();
    mUnassociated = true;
    mPosition.Invalidate();
    mCount = -1;
    Unlock();
}

void DBRidList::Abandon() {
    ComboLock(nullptr);
    mCache->mValid = mCache->mDirty = false;
    mUnassociated = true;
    mPosition.Invalidate();
    mCount = -1;
    ResetIterators();
    Unlock();
}

// ---- DBTempRidList ----

DBTempRidList::DBTempRidList(const DBFileUser& fileUser) : DBTempRidList(fileUser.GetTempFile()) {}

DBTempRidList::DBTempRidList(HBFile* file) : DBAbstractRidList(false, true), mPosition(file) {
    mStoredBlocks = true;
    mUnassociated = !mPosition.IsValid();
    HoldInMemory();
}

// The node goes with everything below it; the cached block is not worth writing.
DBTempRidList::~DBTempRidList() = default;

DBRidList& NoRidList() {
    static DBRidList none(true);
    return none;
}

}  // namespace Quarn
