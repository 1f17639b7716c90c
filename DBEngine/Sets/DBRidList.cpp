#include "DBEngine/Sets/DBRidList.h"

#include <algorithm>
#include <bit>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

constexpr uint64_t kEndId = ~uint64_t(0);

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

// ---- DBAbstractRidList ----

DBAbstractRidList::DBAbstractRidList(bool lockable, bool unassociated)
    : mUnassociated(unassociated), mCache(std::make_unique<DBBitmap>()), mLockable(lockable) {}

DBAbstractRidList::~DBAbstractRidList() = default;

bool DBAbstractRidList::HasStorage() const { return !mUnassociated && GetRidListPosition().IsValid(); }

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
    return LoadFirstFrom(bm, block + DBBitmap::kBlockIds);
}

bool DBAbstractRidList::LoadFirstFrom(DBBitmap& bm, uint64_t first) const {
    if (mCache->mValid && mCache->First() == first) {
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
        if (first == kEndId) return;
        if (from <= first + DBBitmap::kBlockIds - 1 && to >= first) iter->mNoticed.store(true);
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
    if (CacheBlock(id).Set(id)) {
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
    const bool removed = CacheBlock(id).Clear(id);
    if (removed) {
        if (mCount > 0) --mCount;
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
    long long left = count, added = 0;
    while (left > 0) added += CacheBlock(id).SetBits(id, left, tally);
    if (tally) mCount += added;
    // Registered iterators always hear of a range, counted or not.
    NotifyOfChange(from, from + static_cast<uint64_t>(count) - 1);
    Unlock();
}

bool DBAbstractRidList::IsSet(const HBSerialKey<9>& rid) const {
    uint64_t id;
    if (!DBBitmap::RidValue(rid, id)) return false;
    ComboLock(nullptr);
    const bool set = HasStorage() && CacheBlock(id).IsSet(id);
    Unlock();
    return set;
}

bool DBAbstractRidList::IsSet(const HBPosition& parent, const HBAbstractKey& key, const HBSerialKey<9>& rid) {
    if (rid == KEnd || !parent.IsValid()) return false;
    HBPosition list;
    list.SetAnchor(parent, key);
    return DBBitmap::Test(list, rid);
}

// ---- counting ----

long long DBAbstractRidList::PrivateGetCount() const {
    if (!mScratch) mScratch = std::make_unique<DBBitmap>();
    DBBitmap& block = *mScratch;
    block.Reset();
    long long sum = 0;
    bool found = Load(block, DBRow::MakeKey(KBegin));
    for (;;) {
        if (found) sum += block.Count();
        if (!LoadNext(block, Place(block.First()))) break;
        found = true;
    }
    return sum;
}

long long DBAbstractRidList::GetCount() const {
    ComboLock(nullptr);
    long long count = mCount;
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
    if (mCount >= 0) {
        one = mCount == 1;
    } else if ((mCache->mValid && mCache->CountUpTo(2) >= 2) || !HasStorage()) {
        one = false;
    } else {
        if (!mScratch) mScratch = std::make_unique<DBBitmap>();
        DBBitmap& block = *mScratch;
        block.Reset();
        long long sum = 0;
        bool found = Load(block, DBRow::MakeKey(KBegin));
        while (sum < 2) {
            if (found) sum += block.CountUpTo(2 - sum);
            if (sum >= 2 || !LoadNext(block, Place(block.First()))) break;
            found = true;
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
    if (mCount >= 0) {
        clear = mCount == 0;
    } else if (mCache->mValid && !mCache->IsEmpty()) {
        clear = false;
    } else if (!HasStorage()) {
        clear = true;
    } else {
        // The first block with an id decides; the stored form of a canonical list has one
        // in its first block, and entries that hold no id (not written by a list) do not
        // make a list look full.
        FlushCache();
        if (!mScratch) mScratch = std::make_unique<DBBitmap>();
        DBBitmap& block = *mScratch;
        block.Reset();
        clear = true;
        bool found = Load(block, DBRow::MakeKey(KBegin));
        for (;;) {
            if (found && !block.IsEmpty()) {
                clear = false;
                break;
            }
            if (!LoadNext(block, Place(block.First()))) break;
            found = true;
        }
        if (clear) mCount = 0;
    }
    Unlock();
    return clear;
}

void DBAbstractRidList::InternalClear() {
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

void DBAbstractRidList::Copy(const DBAbstractRidList& other) {
    if (&other == this) return;
    ComboLock(&other);
    InternalCopy(other);
    ComboUnlock(&other);
}

void DBAbstractRidList::InternalCopy(const DBAbstractRidList& other) {
    if (&other == this || !HasStorage()) return;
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

void DBAbstractRidList::OrRids(const DBAbstractRidList& other) {
    if (&other == this) return;
    ComboLock(&other);
    if (!HasStorage() || !other.HasStorage()) return ComboUnlock(&other);
    if (!mScratch) mScratch = std::make_unique<DBBitmap>();
    if (!mOtherScratch) mOtherScratch = std::make_unique<DBBitmap>();
    DBBitmap& a = *mScratch;
    DBBitmap& b = *mOtherScratch;
    const long long old = mCount;
    long long delta = 0;
    b.Reset();
    bool found = other.Load(b, DBRow::MakeKey(KBegin));
    for (;;) {
        if (found) {
            a.Reset();
            if (Load(a, Place(b.First()))) {
                long long added = 0;
                for (int w = 0; w < DBBitmap::kWords; ++w) {
                    added += std::popcount(b.mWords[w] & ~a.mWords[w]);
                    a.mWords[w] |= b.mWords[w];
                }
                // A block that gained nothing stays as stored.
                if (added != 0) Store(a);
                delta += added;
            } else if (!b.IsEmpty()) {
                delta += b.Count();
                Store(b);
            }
            if (b.mLastBlock) break;
        }
        if (!other.LoadNext(b, Place(b.First()))) break;
        found = true;
    }
    if (old >= 0) mCount = old + delta;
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
    if (!mScratch) mScratch = std::make_unique<DBBitmap>();
    if (!mOtherScratch) mOtherScratch = std::make_unique<DBBitmap>();
    DBBitmap& a = *mScratch;
    DBBitmap& b = *mOtherScratch;
    const long long old = mCount;
    long long delta = 0;
    a.Reset();
    bool found = Load(a, DBRow::MakeKey(KBegin));
    for (;;) {
        if (found) {
            b.Reset();
            long long removed = 0;
            if (other.Load(b, Place(a.First()))) {
                for (int w = 0; w < DBBitmap::kWords; ++w) {
                    removed += std::popcount(a.mWords[w] & ~b.mWords[w]);
                    a.mWords[w] &= b.mWords[w];
                }
            } else {
                removed = a.Count();
                std::fill(std::begin(a.mWords), std::end(a.mWords), 0u);
            }
            // A block that lost nothing stays as stored.
            if (removed != 0) Store(a);
            delta += removed;
        }
        if (!LoadNext(a, Place(a.First()))) break;
        found = true;
    }
    if (old >= 0) mCount = old - delta;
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
    if (!mScratch) mScratch = std::make_unique<DBBitmap>();
    if (!mOtherScratch) mOtherScratch = std::make_unique<DBBitmap>();
    DBBitmap& a = *mScratch;
    DBBitmap& b = *mOtherScratch;
    const long long old = mCount;
    long long delta = 0;
    // Walk the blocks of the list with fewer rows, when both counts are known, and look
    // each one up in the other: taking a long list out of a short one then costs the
    // short one's blocks.
    const bool walkThis = old >= 0 && other.mCount > old;
    DBBitmap& step = walkThis ? a : b;
    DBBitmap& look = walkThis ? b : a;
    const DBAbstractRidList& stepped = walkThis ? *this : other;
    const DBAbstractRidList& looked = walkThis ? other : *this;
    step.Reset();
    bool found = stepped.Load(step, DBRow::MakeKey(KBegin));
    for (;;) {
        if (found) {
            look.Reset();
            if (looked.Load(look, Place(step.First()))) {
                long long removed = 0;
                for (int w = 0; w < DBBitmap::kWords; ++w) {
                    removed += std::popcount(a.mWords[w] & b.mWords[w]);
                    a.mWords[w] &= ~b.mWords[w];
                }
                // A block that lost nothing stays as stored.
                if (removed != 0) Store(a);
                delta += removed;
            }
        }
        if (!stepped.LoadNext(step, Place(step.First()))) break;
        found = true;
    }
    if (old >= 0) mCount = old - delta;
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
    if (!mScratch) mScratch = std::make_unique<DBBitmap>();
    if (!mOtherScratch) mOtherScratch = std::make_unique<DBBitmap>();
    DBBitmap& a = *mScratch;
    DBBitmap& b = *mOtherScratch;
    const bool counted = mCount >= 0 && other.mCount >= 0;
    const long long otherCount = other.mCount;
    long long overlap = 0;
    auto subtract = [&] {
        for (int w = 0; w < DBBitmap::kWords; ++w) {
            overlap += std::popcount(b.mWords[w] & a.mWords[w]);
            b.mWords[w] &= ~a.mWords[w];
        }
    };
    auto zero = [&](DBBitmap& block) {
        std::fill(std::begin(block.mWords), std::end(block.mWords), 0u);
        Store(block);
    };
    a.Reset();
    b.Reset();
    bool haveA = Load(a, DBRow::MakeKey(KBegin));
    const bool haveB = other.Load(b, DBRow::MakeKey(KBegin));
    if (haveB) {
        if (haveA) subtract();
        Store(b);
    } else if (haveA) {
        zero(a);
    }
    haveA = LoadNext(a, DBRow::MakeKey(KBegin));
    bool nextB = other.LoadNext(b, DBRow::MakeKey(KBegin));
    while (nextB) {
        while (haveA && a.First() < b.First()) {
            zero(a);
            haveA = LoadNext(a, Place(a.First()));
        }
        if (haveA && a.First() == b.First()) {
            subtract();
            haveA = LoadNext(a, Place(a.First()));
        }
        Store(b);
        nextB = other.LoadNext(b, Place(b.First()));
    }
    while (haveA) {
        zero(a);
        haveA = LoadNext(a, Place(a.First()));
    }
    if (counted) mCount = otherCount - overlap;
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

bool DBAbstractRidList::LoadFrom(DBBitmap& bm, uint64_t first) const {
    if (first == 0) {
        bm.Reset();
        if (Load(bm, DBRow::MakeKey(KBegin))) return true;
        return LoadNext(bm, DBRow::MakeKey(KBegin));
    }
    return LoadNext(bm, Place(first - 1));
}

void DBAbstractRidList::Combine(const DBAbstractRidList& a, const DBAbstractRidList& b, Operation operation) {
    // The three lists are locked in address order, as ComboLock locks two.
    const DBAbstractRidList* locks[3] = {this, &a, &b};
    std::sort(std::begin(locks), std::end(locks), std::less<const DBAbstractRidList*>());
    for (int i = 0; i < 3; ++i)
        if ((i == 0 || locks[i] != locks[i - 1]) && locks[i]->mLockable) locks[i]->mMutex.Grab();
    if (HasStorage() && a.HasStorage() && b.HasStorage()) {
        // The node emptied, even of what another list object wrote there, so that each
        // result block is written into it once, in id order, with nothing to replace, and
        // only when it holds an id. The cache stays empty.
        const bool counted = mCount == 0;
        InternalClear();
        if (counted) GetRidListPosition().DeleteBelow();
        if (!mScratch) mScratch = std::make_unique<DBBitmap>();
        if (!mOtherScratch) mOtherScratch = std::make_unique<DBBitmap>();
        DBBitmap& x = *mScratch;
        DBBitmap& y = *mOtherScratch;
        long long count = 0;
        HBPosition& node = GetRidListPosition();
        auto put = [&](const DBBitmap& block) {
            const long long n = block.Count();
            if (n == 0) return;
            block.Store(node, true);
            count += n;
        };
        auto next = [](const DBAbstractRidList& list, DBBitmap& block) {
            return list.LoadNext(block, Place(block.First()));
        };
        bool haveX = a.LoadFrom(x, 0);
        bool haveY = b.LoadFrom(y, 0);
        while (haveX && (haveY || operation != kIntersection)) {
            if (!haveY || x.First() < y.First()) {
                if (operation == kIntersection) {
                    haveX = a.LoadFrom(x, y.First());
                    continue;
                }
                put(x);
                haveX = next(a, x);
            } else if (y.First() < x.First()) {
                if (operation == kUnion) put(y);
                haveY = operation == kUnion ? next(b, y) : b.LoadFrom(y, x.First());
            } else {
                for (int w = 0; w < DBBitmap::kWords; ++w) {
                    if (operation == kUnion) x.mWords[w] |= y.mWords[w];
                    else if (operation == kIntersection) x.mWords[w] &= y.mWords[w];
                    else x.mWords[w] &= ~y.mWords[w];
                }
                put(x);
                haveX = next(a, x);
                haveY = next(b, y);
            }
        }
        if (operation == kUnion) {
            for (; haveY; haveY = next(b, y)) put(y);
        }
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
    if (!mScratch) mScratch = std::make_unique<DBBitmap>();
    DBBitmap& block = *mScratch;
    block.Reset();
    long long sum = 0;
    bool member = false;
    bool found = Load(block, DBRow::MakeKey(KBegin));
    for (;;) {
        if (found) {
            if (block.Last() < id) {
                sum += block.Count();
            } else {
                row.mOffset = sum;
                member = block.GetRowOffset(row);
                break;
            }
        }
        if (!LoadNext(block, Place(block.First()))) break;
        found = true;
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

DBRidListIter::DBRidListIter(const DBAbstractRidList* list, bool lock, bool notify)
    : mBitmap(std::make_unique<DBBitmap>()) {
    mRid = KBegin;
    Associate(list, lock, notify);
}

DBRidListIter::~DBRidListIter() { Disassociate(); }

void DBRidListIter::Associate(const DBAbstractRidList* list, bool lock, bool notify) {
    if (mList && mRegistered) mList->UnRegister(this);
    mRegistered = false;
    mLock = lock && list && list->IsLockable();
    mList = list;
    mRid = KBegin;
    mBitmap->mValid = false;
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
    mList = nullptr;
    mRid = KBegin;
    mBitmap->mValid = false;
}

bool DBRidListIter::BlockUsable() {
    if (mNoticed.exchange(false)) mBitmap->mValid = false;
    return mBitmap->mValid;
}

void DBRidListIter::GetBegin() {
    mRid = KBegin;
    if (BlockUsable() && mBitmap->First() == 0) mBitmap->CursorBefore();
    else mBitmap->mValid = false;
}

void DBRidListIter::GetEnd() {
    mRid = KEnd;
    mBitmap->mValid = false;
}

void DBRidListIter::GotoRid(const HBSerialKey<9>& rid) {
    mRid = rid;
    uint64_t id;
    if (BlockUsable() && PlaceValue(rid, id) && mBitmap->Holds(id)) mBitmap->CursorAt(id);
}

bool DBRidListIter::NextRid(HBSerialKey<9>& rid) {
    if (!mList || mRid == KEnd) return false;
    uint64_t at;
    if (!PlaceValue(mRid, at)) return false;
    DBBitmap& bm = *mBitmap;
    if (!(BlockUsable() && bm.Holds(at))) {
        if (mLock) mList->ComboLock(nullptr);
        if (mList->Load(bm, mRid)) {
            bm.CursorAt(at);
        } else if (mList->LoadNext(bm, mRid)) {
            bm.CursorBefore();
        } else {
            bm.mValid = false;
        }
        mBlockFirst.store(bm.mValid ? bm.First() : kEndId);
        if (mLock) mList->Unlock();
    }
    if (!bm.mValid) return false;
    uint64_t id;
    if (bm.NextRid(id)) {
        mRid = rid = HBSerialKey<9>(id);
        return true;
    }
    if (mLock) mList->ComboLock(nullptr);
    bool found = false;
    for (;;) {
        if (!mList->LoadNext(bm, Place(bm.First()))) {
            bm.mValid = false;
            mRid = KEnd;
            break;
        }
        bm.CursorBefore();
        if (bm.NextRid(id)) {
            mRid = rid = HBSerialKey<9>(id);
            found = true;
            break;
        }
        // A cached block emptied by removals: on to the next.
        mRid = Place(bm.First());
    }
    mBlockFirst.store(bm.mValid ? bm.First() : kEndId);
    if (mLock) mList->Unlock();
    return found;
}

bool DBRidListIter::PrevRid(HBSerialKey<9>& rid) {
    if (!mList || mRid == KBegin) return false;
    uint64_t at;
    if (!PlaceValue(mRid, at)) return false;
    DBBitmap& bm = *mBitmap;
    if (!(BlockUsable() && bm.Holds(at))) {
        if (mLock) mList->ComboLock(nullptr);
        if (at == kEndId) {
            if (mList->Load(bm, mRid)) {
                bm.CursorAfter();
                mRid = HBSerialKey<9>(bm.Last());
            } else {
                bm.mValid = false;
            }
        } else if (mList->Load(bm, mRid)) {
            bm.CursorAt(at);
        } else if (mList->LoadPrev(bm, mRid)) {
            bm.CursorAfter();
        } else {
            bm.mValid = false;
        }
        mBlockFirst.store(bm.mValid ? bm.First() : kEndId);
        if (mLock) mList->Unlock();
    }
    uint64_t id;
    if (bm.mValid && bm.PrevRid(id)) {
        mRid = rid = HBSerialKey<9>(id);
        return true;
    }
    if (at == kEndId && !bm.mValid) {
        mRid = KBegin;
        return false;
    }
    const uint64_t start = bm.mValid ? bm.First() : DBBitmap::BlockOf(at);
    bm.mFirst = start;
    if (mLock) mList->ComboLock(nullptr);
    bool found = false;
    for (;;) {
        if (bm.First() == 0 || !mList->LoadPrev(bm, Place(bm.First()))) {
            bm.mValid = false;
            mRid = KBegin;
            break;
        }
        bm.CursorAfter();
        if (bm.PrevRid(id)) {
            mRid = rid = HBSerialKey<9>(id);
            found = true;
            break;
        }
        mRid = HBSerialKey<9>(bm.Last());
    }
    mBlockFirst.store(bm.mValid ? bm.First() : kEndId);
    if (mLock) mList->Unlock();
    return found;
}

// ---- DBRidList ----

DBRidList::DBRidList(bool lockable) : DBAbstractRidList(lockable, true) {}

DBRidList::DBRidList(const HBPosition& parent, const HBAbstractKey& key, bool lockable)
    : DBAbstractRidList(lockable, true) {
    Initialize(parent, key, true);
}

DBRidList::DBRidList(HBFile* file, const HBAbstractKey& key, bool lockable) : DBAbstractRidList(lockable, true) {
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

// ---- DBTempRidList ----

DBTempRidList::DBTempRidList(const DBFileUser& fileUser) : DBTempRidList(fileUser.GetTempFile()) {}

DBTempRidList::DBTempRidList(HBFile* file) : DBAbstractRidList(false, true), mPosition(file) {
    mUnassociated = !mPosition.IsValid();
}

// The node goes with everything below it; the cached block is not worth writing.
DBTempRidList::~DBTempRidList() = default;

DBRidList& NoRidList() {
    static DBRidList none(true);
    return none;
}

}  // namespace Quarn
