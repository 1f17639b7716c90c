#include "DBEngine/Locks/DBLockMgr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory_resource>
#include <mutex>
#include <new>
#include <thread>
#include <typeinfo>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockContinueThread.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Locks/DBRemoteLock.h"
#include "DBEngine/Locks/DBRemoteWait.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/ProcessBarrier.h"

namespace Quarn {

// ---- the lock model ----

const int32_t kDBLockParentLocks[15] = {0, 1, 2, 3, 4, 1, 2, 3, 4, 3, 4, 4, 1, 9, 0};

const uint8_t sLockCompat[kDBLockKindCount][kDBLockKindCount] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // 0
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // 1
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1},  // 2
    {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},  // 3
    {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},  // 4
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // 5
    {1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1},  // 6
    {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // 7
    {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // 8
    {1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0},  // 9
    {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // 10
    {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // 11
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},  // 12
};

const int32_t sLockConversion[kDBLockKindCount][kDBLockKindCount] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {2, 2, 2, 3, 4, 2, 6, 7, 8, 9, 10, 11, 12},
    {3, 3, 3, 3, 4, 3, 7, 7, 8, 9, 10, 11, 12},
    {4, 4, 4, 4, 4, 4, 8, 8, 8, 10, 10, 11, 12},
    {5, 5, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {6, 6, 6, 7, 8, 6, 6, 7, 8, 9, 10, 11, 12},
    {7, 7, 7, 7, 8, 7, 7, 7, 8, 10, 10, 11, 12},
    {8, 8, 8, 8, 8, 8, 8, 8, 8, 10, 10, 11, 12},
    {9, 9, 9, 9, 10, 9, 9, 10, 10, 9, 10, 11, 12},
    {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11},
    {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11},
    {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 11, 11, 12},
};

namespace {

// The hash a target keeps of one of its sub-keys, the sub-key's length byte included: the
// hash its record's word is looked up by when it is the last.
uint32_t SubKeyHash(const unsigned char* subKey) {
    uint32_t hash = 2166136261u;
    for (unsigned i = 0; i <= subKey[0]; ++i) hash = (hash ^ subKey[i]) * 16777619u;
    return hash;
}

// The same of a zero-length sub-key with its code byte.
uint32_t MarkerHash(unsigned char code) { return ((2166136261u ^ 0u) * 16777619u ^ code) * 16777619u; }

// The thread's blocks of targets given back, for its next targets. Left out under the address
// sanitizer, which is to see every block's use after its free.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kKeptPathBlocks = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr unsigned kKeptPathBlocks = 0;
#else
constexpr unsigned kKeptPathBlocks = 32;
#endif
#else
constexpr unsigned kKeptPathBlocks = 32;
#endif
struct DBPathBlocks {
    void* mHead = nullptr;  // each block's first word links the next
    unsigned mCount = 0;
    bool mEnded = false;    // the thread is ending: blocks go to the heap
};
constinit thread_local DBPathBlocks tPathBlocks;

// Gives the kept blocks back to the heap when the thread ends.
struct DBPathBlocksEnd {
    bool mArmed = false;
    ~DBPathBlocksEnd() {
        DBPathBlocks& kept = tPathBlocks;
        kept.mEnded = true;
        while (void* block = kept.mHead) {
            kept.mHead = *static_cast<void**>(block);
            FreePathBlock(block);
        }
        kept.mCount = 0;
    }
    static void FreePathBlock(void* block);
};

// Blocks come from the heap's plain path, which keeps freed blocks per thread, rather than
// its aligned one, which does not: a line more, aligned here, the heap's block noted just
// before the target's.
constexpr size_t kPathAlign = alignof(DBLockPathObj);
void* NewPathBlock(size_t size) {
    auto* raw = static_cast<unsigned char*>(::operator new(size + kPathAlign));
    unsigned char* block =
        reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(raw) + kPathAlign) & ~uintptr_t(kPathAlign - 1));
    std::memcpy(block - sizeof raw, &raw, sizeof raw);
    return block;
}
void DBPathBlocksEnd::FreePathBlock(void* block) {
    unsigned char* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof raw, sizeof raw);
    ::operator delete(raw);
}

}  // namespace

void* DBLockPathObj::operator new(std::size_t size, std::align_val_t align) {
    if (size_t(align) > kPathAlign) return ::operator new(size, align);
    DBPathBlocks& kept = tPathBlocks;
    if (void* block = kept.mHead; block && size == sizeof(DBLockPathObj)) {
        kept.mHead = *static_cast<void**>(block);
        --kept.mCount;
        return block;
    }
    return NewPathBlock(size);
}

void DBLockPathObj::operator delete(void* p, std::align_val_t align) noexcept {
    if (!p) return;
    if (size_t(align) > kPathAlign) return ::operator delete(p, align);
    DBPathBlocks& kept = tPathBlocks;
    if (kept.mCount < kKeptPathBlocks && !kept.mEnded) {
        if (kept.mCount == 0 && !kept.mHead) {
            static thread_local DBPathBlocksEnd end;  // registered with the thread's first kept block
            end.mArmed = true;
        }
        *static_cast<void**>(p) = kept.mHead;
        kept.mHead = p;
        ++kept.mCount;
        return;
    }
    DBPathBlocksEnd::FreePathBlock(p);
}

RefCountedObjPtr<DBLockPathObj> DBLockPathObj::Make(int32_t fileId, const HBAbstractKey& keyPath, int32_t secondId) {
    if (keyPath.Length() > kMaxPathLength || !keyPath.IsValid()) return {};
    RefCountedObjPtr<DBLockPathObj> path(new DBLockPathObj);
    path->Fill(fileId, keyPath, secondId);
    return path;
}

void DBLockPathObj::Remake(RefCountedObjPtr<DBLockPathObj>& target, int32_t fileId, const HBAbstractKey& keyPath,
                           int32_t secondId) {
    if (!target || target->GetRefCount() != 1) {
        target = Make(fileId, keyPath, secondId);
        return;
    }
    if (keyPath.Length() > kMaxPathLength || !keyPath.IsValid()) {
        target = nullptr;
        return;
    }
    DBLockPathObj& path = *target;
    if (path.RemakeLast(fileId, keyPath, secondId)) return;
    // Nobody else sees it: as made anew.
    path.mShape = 0;
    path.mLastPos = 0;
    path.mLastHash = 0;
    std::memset(path.mSubKeyPos, 0, sizeof path.mSubKeyPos);
    std::memset(path.mSubKeyHash, 0, sizeof path.mSubKeyHash);
    path.Fill(fileId, keyPath, secondId);
}

bool DBLockPathObj::RemakeLast(int32_t fileId, const HBAbstractKey& keyPath, int32_t secondId) {
    // Mostly the next record of the same table: only the last sub-key is new, and its hash.
    if (mLevel < 2 || fileId != mFileId || secondId != mSecondId) return false;
    const unsigned char* from = keyPath.Bytes();
    const unsigned length = from[0];
    const unsigned last = mLastPos;
    if (length < last || from[last] == 0 || last + from[last] != length) return false;
    unsigned char* k = mKeyPath.Bytes();
    if (std::memcmp(k + 1, from + 1, last - 1) != 0) return false;
    std::memcpy(k + last, from + last, length + 1u - last);
    k[0] = uint8_t(length);
    const uint32_t hash = SubKeyHash(k + last);
    mSubKeyHash[mLevel - 2] = hash;
    mLastHash = hash;
    mShape = ShapeOf(k, mLevel, mSubKeyPos);
    return true;
}

void DBLockPathObj::RemakeRecord(RefCountedObjPtr<DBLockPathObj>& target, int32_t fileId, const HBAbstractKey& items,
                                 const HBAbstractKey& rid, int32_t secondId,
                                 HBKey<HBAbstractKey::kMaxLength>& path) {
    // What Remake's look over the whole path and RemakeLast find for the next record of the
    // same items, found from the two parts: the id one whole sub-key, not empty, and items
    // the target's own prefix, sound by itself.
    const unsigned char* id = rid.Bytes();
    const unsigned prefix = items.Length();
    DBLockPathObj* made = target.Get();
    if (made && made->GetRefCount() == 1 && made->mLevel >= 2 && made->mFileId == fileId &&
        made->mSecondId == secondId && id[0] >= 2 && id[1] != 0 && id[0] == id[1] + 1u &&
        made->mLastPos == prefix + 1 && prefix + id[0] <= kMaxPathLength) {
        unsigned char* k = made->mKeyPath.Bytes();
        if (std::memcmp(k + 1, items.Bytes() + 1, prefix) == 0 && HBAbstractKey::IsValid(items.Bytes())) {
            std::memcpy(k + prefix + 1, id + 1, id[0]);
            k[0] = uint8_t(prefix + id[0]);
            const uint32_t hash = SubKeyHash(k + prefix + 1);
            made->mSubKeyHash[made->mLevel - 2] = hash;
            made->mLastHash = hash;
            made->mShape = ShapeOf(k, made->mLevel, made->mSubKeyPos);
            return;
        }
    }
    path = items;
    path.Append(rid);
    Remake(target, fileId, path, secondId);
}

uint8_t DBLockPathObj::ShapeOf(const unsigned char* k, int32_t level, const uint8_t* subKeyPos) {
    // Records stand at level 3, or at level 4 under their table's KItems; nodes at level 4
    // under any other entry of a table.
    if (level != 3 && level != 4) return 0;
    const unsigned char* second = k + subKeyPos[1];
    const unsigned char* items = KItems.Bytes() + 1;
    bool underItems = second[0] == items[0];
    for (unsigned i = 1; underItems && i <= second[0]; ++i) underItems = second[i] == items[i];
    return level == 3 ? (underItems ? 0 : 1) : (underItems ? 1 : 2);
}

void DBLockPathObj::Fill(int32_t fileId, const HBAbstractKey& keyPath, int32_t secondId) {
    DBLockPathObj* path = this;
    path->mFileId = fileId;
    path->mKeyPath = keyPath;
    path->mSecondId = secondId;
    const unsigned char* k = path->mKeyPath.Bytes();
    // The sub-keys walked as every walk over a key walks them: a zero-length sub-key (a
    // marker) is its length byte and a code byte, and ends the path; its hash takes both.
    unsigned n = 0;
    for (unsigned pos = 1; k[0] > 1 && pos <= k[0] && n < kMaxPathLength; pos += 1u + k[pos], ++n) {
        path->mSubKeyPos[n] = uint8_t(pos);
        if (k[pos] == 0) {
            path->mSubKeyHash[n++] = MarkerHash(pos < k[0] ? k[pos + 1] : 0);
            break;
        }
        path->mSubKeyHash[n] = SubKeyHash(k + pos);
    }
    path->mLevel = fileId != 0 ? int32_t(n) + 1 : 0;
    if (path->mLevel >= 2) {
        path->mLastPos = path->mSubKeyPos[path->mLevel - 2];
        path->mLastHash = path->mSubKeyHash[path->mLevel - 2];
    }
    path->mShape = ShapeOf(k, path->mLevel, path->mSubKeyPos);
}

namespace {

// The ids a target of the file user's database file is made with (0 without a file): a
// hosted file's locks are the host's, its id there first and this process's id second.
void FileIdsOf(const DBFileUser& fileUser, int32_t& fileId, int32_t& secondId) {
    const DBFile* file = fileUser.GetDatabaseFile();
    secondId = file ? int32_t(DBTransaction::GetFileId(fileUser)) : 0;
    fileId = file && file->IsHosted() && file->GetStorageFile()
                 ? int32_t(file->GetStorageFile()->GetRemoteMainFileId())
                 : secondId;
}

}  // namespace

RefCountedObjPtr<DBLockPathObj> DBLockPathObj::Make(const DBFileUser& fileUser, const HBAbstractKey& keyPath) {
    int32_t fileId, secondId;
    FileIdsOf(fileUser, fileId, secondId);
    return Make(fileId, keyPath, secondId);
}

void DBLockPathObj::Remake(RefCountedObjPtr<DBLockPathObj>& target, const DBFileUser& fileUser,
                           const HBAbstractKey& keyPath) {
    int32_t fileId, secondId;
    FileIdsOf(fileUser, fileId, secondId);
    Remake(target, fileId, keyPath, secondId);
}

namespace {

bool SameHolder(const DBLockUser& a, const DBLockUser& b) {
    return &a == &b || (a.mSession == b.mSession && a.mTransaction == b.mTransaction && a.mConnection == b.mConnection);
}

bool ValidKind(DBLockType kind) { return kind >= 0 && kind < kDBLockKindCount; }

int Fold(int group, int kind) { return sLockConversion[kind][group]; }

using Clock = std::chrono::steady_clock;

// The group of each set of kinds 2 to 12 held on a target (bit k - 2 for kind k): the kinds
// folded in increasing order, watchers (kind 5) taking no part.
const std::array<uint8_t, 1u << (kDBLockKindCount - 2)> sGroupOfKinds = [] {
    std::array<uint8_t, 1u << (kDBLockKindCount - 2)> groups{};
    for (unsigned kinds = 0; kinds < groups.size(); ++kinds) {
        int group = 0;
        for (int k = 2; k < kDBLockKindCount; ++k)
            if (k != kDBLockNotify && (kinds >> (k - 2) & 1u) != 0) group = Fold(group, k);
        groups[kinds] = uint8_t(group);
    }
    return groups;
}();

constexpr unsigned kDebugCategoryFiles = 10;
constexpr unsigned kDebugCategoryLocks = 57;
constexpr long kEventLowDiskSpace = 33;

// The message id a release announces to the watchers (none when 0) and the changing
// session, which is not told.
struct Notice {
    uint32_t mMesgId = 0;
    DBMesgAddr mSender;
};
// Messages made with the tree's stripes held and sent once they are released, so that delivery
// never runs inside the lock manager.
using Outbox = std::vector<std::unique_ptr<DBMesg>>;

void Send(Outbox& outbox) {
    if (!outbox.empty()) DBNotifications::SendMesgs(outbox);
}

// The innermost run of releases open on the thread.
constinit thread_local DBLockMgr::NoticeRun* tNoticeRun = nullptr;

}  // namespace

// ---- the tree ----

// One waiting thread's registration on a queued lock: status messages (201 time-out,
// 202 look again, 203 cancelled, 204 never granted) arrive here.
// A continuation's block hands the messages to its sink instead.
struct DBLockBlock {
    std::mutex mMutex;
    std::condition_variable mArrived;
    std::vector<int> mCodes;  // a few at most; a vector costs nothing until one comes
    bool mHasDeadline = false;
    Clock::time_point mDeadline;
    DBLockContinuation* mContinuation = nullptr;
    DBLockContinuationSink* mSink = nullptr;

    void Post(int code) {
        if (mSink) {
            mSink->Post(*mContinuation, code);
            return;
        }
        std::lock_guard<std::mutex> hold(mMutex);
        mCodes.push_back(code);
        mArrived.notify_one();
    }
    // The next status message; 201 once the deadline has passed with none.
    int Block() {
        std::unique_lock<std::mutex> hold(mMutex);
        if (mHasDeadline) {
            if (!mArrived.wait_until(hold, mDeadline, [&] { return !mCodes.empty(); })) return 201;
        } else {
            mArrived.wait(hold, [&] { return !mCodes.empty(); });
        }
        const int code = mCodes.front();
        mCodes.erase(mCodes.begin());
        return code;
    }
};

// A request queued at some level of its path: the lock it waits on and what it needs to
// go on down the path once that lock is granted.
struct DBLockWaiter {
    DBLockBlock mBlock;
    DBInternalLock* mLock = nullptr;
    DBLockType mKind = 0, mHeldKind = 0;
    DBLockUser mHolder{0, 0, nullptr};
    RefCountedObjPtr<DBLockPathObj> mTarget;
    DBLockArgs mArgs;
    bool mHasArgs = false;
    uint32_t mTimeout = 0;

    const DBLockArgs* Args() const { return mHasArgs ? &mArgs : nullptr; }
};

// One lock of one holder on one target at one level. Locks of different holders are
// changed under different stripes: each has its own cache lines.
struct alignas(64) DBInternalLock {
    DBLockUser mHolder{0, 0, nullptr};
    DBLockInfo* mOwner = nullptr;
    // The owner's target, which the owner keeps alive while any lock of it is not freed:
    // borrowed, so that taking and giving back a lock touches no shared reference count.
    DBLockPathObj* mPath = nullptr;
    int32_t mLevel = 0;
    std::vector<DBLockBlock*> mBlocks;
    DBLockType mKind = 0;
    uint8_t mState = DBLockMgr::kUnlinked;
    DBLockType mHeldKind = 0;
    uint32_t mUses = 0;
    uint32_t mNotifyKinds = 0xFFFFFFFF;
    DBMesgAddr mReplyAddress;  // a watcher's: where its messages go
    int32_t mSecondId = 0;
    // Waiters looking at the lock: it is not freed while one is, only marked released.
    int mPins = 0;
    bool mReleased = false;
    // Where the lock stands in its holder's index, so that it leaves it at once: a
    // session's thousands of record locks are given back one by one.
    bool mIndexed = false;
    DBLocksPerUser* mIndexEntry = nullptr;
    DBInternalLock* mIndexPrev = nullptr;
    DBInternalLock* mIndexNext = nullptr;
    // An intention lock of a record path whose last use went while its holder kept it for
    // the next record lock beneath: no lock to anybody else, given back (Tree::Purge)
    // before any request but its holder's next record lock looks at its level.
    bool mDormant = false;
    // The stripe's list of dormant locks runs through them: a record lock takes and gives
    // back the locks above it without searching it.
    DBInternalLock* mDormantPrev = nullptr;
    DBInternalLock* mDormantNext = nullptr;
    // Set while the lock may stand in one of its index entry's remembered record paths, so
    // that only such a lock has the paths searched when it leaves the index.
    bool mRemembered = false;

    void PostAll(int code) {
        for (DBLockBlock* block : mBlocks) block->Post(code);
    }
    // Back to a new lock's state, keeping the block list's room.
    void Clear() {
        mHolder = DBLockUser(0, 0, nullptr);
        mOwner = nullptr;
        mPath = nullptr;
        mLevel = 0;
        mBlocks.clear();
        mKind = 0;
        mState = DBLockMgr::kUnlinked;
        mHeldKind = 0;
        mUses = 0;
        mNotifyKinds = 0xFFFFFFFF;
        mReplyAddress = DBMesgAddr();
        mSecondId = 0;
        mPins = 0;
        mReleased = false;
        mIndexed = false;
        mIndexEntry = nullptr;
        mIndexPrev = mIndexNext = nullptr;
        mDormant = false;
        mDormantPrev = mDormantNext = nullptr;
        mRemembered = false;
    }
};

class DBLockMemMgr;

// Records of the tree go back to the memory manager rather than to the heap.
struct DBLockTableReturn {
    DBLockMemMgr* mMemMgr = nullptr;
    void operator()(DBLockTable* table) const;
};
using DBLockTablePtr = std::unique_ptr<DBLockTable, DBLockTableReturn>;

// Node locks are taken and given back under two stripes of the manager (the holder's and
// the node entry's) rather than under the whole tree, record locks by their words under
// none; everything else holds every stripe.
// The holders' stripes come first, then the records': a record lock never waits for
// another holder's stripe, and they are always taken in that order.
constexpr unsigned kHolderStripeBits = 6, kHolderStripes = 1u << kHolderStripeBits;
constexpr unsigned kRecordStripeBits = 7, kRecordStripes = 1u << kRecordStripeBits;
constexpr unsigned kStripes = kHolderStripes + kRecordStripes;
// Records are taken at level 3 (file, table, record) or, as the engine keeps them, at
// level 4 under their table's KItems; the tables of both levels are split by stripe.
constexpr int32_t kRecordLevel = 3, kItemLevel = 4;

inline unsigned StripeOfHash(uint32_t hash, unsigned bits) { return (hash * 0x9E3779B1u) >> (32 - bits); }

// One part of a table: a hash table whose chains run through the infos themselves, so that
// finding, adding and dropping a target allocates nothing.
struct alignas(64) DBLockShard {
    size_t mCount = 0;                 // lock infos in the shard
    std::vector<DBLockInfo*> mChains;  // a power of two of chain heads once the shard holds one
};

// The targets of one level below one lock info. A table of records is split into one
// shard per stripe, the shard of a record guarded by the record's stripe; other tables
// have one shard.
struct DBLockTable {
    explicit DBLockTable(int32_t level) { SetLevel(level); }
    void SetLevel(int32_t level) {
        mLevel = level;
        mShards.resize(level == kRecordLevel || level == kItemLevel ? kRecordStripes : 1);
    }
    DBLockShard& ShardOf(uint32_t hash) {
        return mShards[mShards.size() == 1 ? 0 : StripeOfHash(hash, kRecordStripeBits)];
    }
    const DBLockShard& ShardOf(uint32_t hash) const {
        return mShards[mShards.size() == 1 ? 0 : StripeOfHash(hash, kRecordStripeBits)];
    }
    size_t Count() const {
        size_t n = 0;
        for (const DBLockShard& shard : mShards) n += shard.mCount;
        return n;
    }
    int32_t mLevel = 1;
    std::vector<DBLockShard> mShards;
};

// ---- record words ----
// A record's lock word, kept across unlocks in its table's words: 0 when nobody holds it,
// kWordSlow while the tree keeps the record's locks (somebody waits, two holders share it,
// a watcher looks at it, a whole-tree operation took it in), otherwise the one holder's
// fast path with the kinds it holds there. Taken and given back by one exchange of the
// word; the holder's bookkeeping is its own, under its stripe.
constexpr uint64_t kWordShared = 1, kWordUpdate = 2, kWordExclusive = 4, kWordUpgraded = 8, kWordKinds = 7,
                   kWordSlow = 16, kWordBits = 31;

inline uint64_t WordBit(DBLockType kind) {
    return kind == kDBLockShared ? kWordShared
           : kind == kDBLockUpdate ? kWordUpdate
           : kind == kDBLockExclusive ? kWordExclusive
                                      : 0;
}

// Whether n bytes match: keys are a few bytes, compared in place rather than through a call.
[[gnu::always_inline]] inline bool SameBytes(const unsigned char* a, const unsigned char* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

[[gnu::always_inline]] inline uint64_t Load8(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// SameBytes for the short way's few bytes of a path: eight at a time, the bytes past n
// masked off. Both sides have 16 bytes to read from where they start.
[[gnu::always_inline]] inline bool SameShortBytes(const unsigned char* a, const unsigned char* b, unsigned n) {
    if (std::endian::native != std::endian::little || n > 16) return SameBytes(a, b, n);
    const uint64_t low = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
    const uint64_t high = n <= 8 ? 0 : n >= 16 ? ~uint64_t(0) : (uint64_t(1) << (8 * (n - 8))) - 1;
    return ((Load8(a) ^ Load8(b)) & low) == 0 && ((Load8(a + 8) ^ Load8(b + 8)) & high) == 0;
}

// Asks for the line at p (which may be null) for writing: a word about to be exchanged is then
// taken from another processor's cache once, not first shared for the key's comparison and
// then taken. Written out, as the compiler's prefetch for writing is a plain one unless told
// the processor has the instruction, which processors without it run as a no-op.
[[gnu::always_inline]] inline void PrefetchForWrite(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetchw (%0)" : : "r"(p));
#else
    __builtin_prefetch(p, 1);
#endif
}

// The longest record sub-key (count byte included) that has a word: a word fills one cache
// line, so that holders of neighbouring records on other threads do not share it. A longer
// key's record is kept by the tree alone.
constexpr unsigned kWordKeyBytes = 28;

struct alignas(64) DBRecordWord {
    std::atomic<uint64_t> mWord{0};
    DBRecordWord* mNext = nullptr;  // the bucket's chain; set before the word is published
    // The fast holder's list of the words it holds, changed by that holder under its stripe
    // (or under the whole tree) only.
    DBRecordWord* mHeldPrev = nullptr;
    DBRecordWord* mHeldNext = nullptr;
    uint32_t mHash = 0;
    unsigned char mKey[kWordKeyBytes] = {};  // the record's sub-key, count byte first

    [[gnu::always_inline]] bool Is(uint32_t hash, const unsigned char* key) const {
        return mHash == hash && SameBytes(mKey, key, key[0] + 1u);
    }
    // The same, roomy when the key has 16 bytes to read from its start (the last sub-key of a
    // target that starts no later than its 16th byte).
    [[gnu::always_inline]] bool Is(uint32_t hash, const unsigned char* key, bool roomy) const {
        return mHash == hash && (roomy ? SameShortBytes(mKey, key, key[0] + 1u) : SameBytes(mKey, key, key[0] + 1u));
    }
};
static_assert(sizeof(DBRecordWord) == 64);

// The words of one table come from blocks of its own, a cache line each, rather than from
// an aligned allocation each, which takes the heap's slow path for every record locked.
// A block goes back to the heap once none of its words is in use, unless it is the last
// one with room. Taken and given under the blocks' mutex: words are made on the short way
// by several threads at once.
class DBWordBlocks {
public:
    DBWordBlocks() = default;
    DBWordBlocks(const DBWordBlocks&) = delete;
    DBWordBlocks& operator=(const DBWordBlocks&) = delete;
    // Every word was given back first: only blocks without a word in use are left.
    ~DBWordBlocks() {
        while (Header* block = mOpen) {
            Unlink(*block);
            Free(block);
        }
    }

    DBRecordWord* Take() {
        std::lock_guard<std::mutex> hold(mMutex);
        Header* block = mOpen;
        if (!block) {
            block = ::new (::operator new(kBlockBytes, std::align_val_t(kBlockBytes))) Header;
            Link(*block);
        }
        const unsigned slot = unsigned(std::countr_one(block->mUsed));
        block->mUsed |= uint64_t(1) << slot;
        if (block->mUsed == kFull) Unlink(*block);
        return ::new (SlotAt(*block, slot)) DBRecordWord;
    }
    void Give(DBRecordWord* word) {
        if (!word) return;
        Header& block = *reinterpret_cast<Header*>(reinterpret_cast<uintptr_t>(word) & ~uintptr_t(kBlockBytes - 1));
        const auto offset = reinterpret_cast<unsigned char*>(word) - reinterpret_cast<unsigned char*>(&block);
        const unsigned slot = unsigned(size_t(offset) / sizeof(DBRecordWord)) - 1;
        word->~DBRecordWord();
        std::lock_guard<std::mutex> hold(mMutex);
        if (block.mUsed == kFull) Link(block);
        block.mUsed &= ~(uint64_t(1) << slot);
        // An empty block stays only while it is the one block with room.
        if (block.mUsed == 0 && (block.mPrev || block.mNext)) {
            Unlink(block);
            Free(&block);
        }
    }

private:
    static constexpr size_t kBlockBytes = 4096;
    // The block's first line is its header; the words follow it.
    static constexpr unsigned kWordsPerBlock = kBlockBytes / sizeof(DBRecordWord) - 1;
    static constexpr uint64_t kFull = (uint64_t(1) << kWordsPerBlock) - 1;
    struct alignas(64) Header {
        uint64_t mUsed = 0;  // bit n: the block's word n is in use
        Header* mPrev = nullptr;  // the blocks with room
        Header* mNext = nullptr;
    };
    static_assert(sizeof(Header) == sizeof(DBRecordWord) && kWordsPerBlock < 64);

    static void* SlotAt(Header& block, unsigned slot) {
        return reinterpret_cast<unsigned char*>(&block) + sizeof(DBRecordWord) * (slot + 1);
    }
    void Link(Header& block) {
        block.mPrev = nullptr;
        block.mNext = mOpen;
        if (mOpen) mOpen->mPrev = &block;
        mOpen = &block;
    }
    void Unlink(Header& block) {
        (block.mPrev ? block.mPrev->mNext : mOpen) = block.mNext;
        if (block.mNext) block.mNext->mPrev = block.mPrev;
        block.mPrev = block.mNext = nullptr;
    }
    static void Free(Header* block) {
        block->~Header();
        ::operator delete(block, std::align_val_t(kBlockBytes));
    }

    std::mutex mMutex;
    Header* mOpen = nullptr;  // the blocks with room, newest first
};

// The words of one table's records: buckets whose chains grow at the head by one exchange,
// read without a lock. Grown and swept with every stripe held, when no reader is inside.
class DBRecordWords {
public:
    DBRecordWords() { Reset(kFirstBits); }
    DBRecordWords(const DBRecordWords&) = delete;
    DBRecordWords& operator=(const DBRecordWords&) = delete;
    ~DBRecordWords() {
        for (size_t i = 0; i < Buckets(); ++i)
            for (DBRecordWord* w = mBuckets[i].load(std::memory_order_relaxed); w;) {
                DBRecordWord* next = w->mNext;
                mBlocks.Give(w);
                w = next;
            }
    }

    DBRecordWord* Find(uint32_t hash, const unsigned char* key, bool roomy = false) const {
        for (DBRecordWord* w = mBuckets[Slot(hash)].load(std::memory_order_acquire); w; w = w->mNext)
            if (w->Is(hash, key, roomy)) return w;
        return nullptr;
    }
    DBRecordWord* FindOrMake(uint32_t hash, const unsigned char* key) {
        bool made;
        return FindOrMake(hash, key, made);
    }
    // The same, saying whether the word was made now.
    [[gnu::always_inline]] DBRecordWord* FindOrMake(uint32_t hash, const unsigned char* key, bool& madeNow,
                                                    bool roomy = false) {
        madeNow = false;
        std::atomic<DBRecordWord*>& head = mBuckets[Slot(hash)];
        DBRecordWord* first = head.load(std::memory_order_acquire);
        // Mostly the word itself, about to be exchanged: fetched once, for writing, rather
        // than read from another thread's cache and then taken from it.
        PrefetchForWrite(first);
        for (DBRecordWord* w = first; w; w = w->mNext)
            if (w->Is(hash, key, roomy)) return w;
        return Make(head, first, hash, key, madeNow);
    }
    // A new word at the head of the chain, unless another thread put the record's there first.
    [[gnu::noinline]] DBRecordWord* Make(std::atomic<DBRecordWord*>& head, DBRecordWord* first, uint32_t hash,
                                         const unsigned char* key, bool& madeNow) {
        DBRecordWord* made = nullptr;
        for (;;) {
            for (DBRecordWord* w = first; w; w = w->mNext)
                if (w->Is(hash, key)) {
                    mBlocks.Give(made);
                    return w;
                }
            if (!made) {
                made = mBlocks.Take();
                made->mHash = hash;
                std::memcpy(made->mKey, key, key[0] + 1u);
            }
            made->mNext = first;
            // Another thread's new word at the head: its chain is looked at again.
            if (head.compare_exchange_weak(first, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
                mCount.fetch_add(1, std::memory_order_relaxed);
                madeNow = true;
                return made;
            }
        }
    }
    // Asks for the lines a look-up of the hash reads, ahead of it: the bucket first, and once
    // the bucket is near, the first word of its chain. Changes nothing.
    void PrefetchBucket(uint32_t hash) const { __builtin_prefetch(&mBuckets[Slot(hash)]); }
    void PrefetchFirst(uint32_t hash) const {
        PrefetchForWrite(mBuckets[Slot(hash)].load(std::memory_order_relaxed));
    }
    // The second word of the chain, once its first is near: a record's word is often not the
    // first of its chain, and a new one is made after a look at every word there.
    void PrefetchSecond(uint32_t hash) const {
        // Acquired as a look-up acquires it: another thread's new word is read past.
        if (const DBRecordWord* first = mBuckets[Slot(hash)].load(std::memory_order_acquire))
            __builtin_prefetch(first->mNext);
    }
    bool NeedsGrowth() const {
        return mCount.load(std::memory_order_relaxed) > 2 * Buckets() && mBits < kMaxBits;
    }
    // With every stripe held.
    void Grow() {
        std::vector<DBRecordWord*> all = TakeAll();
        Reset(mBits + 2);
        for (DBRecordWord* w : all) Put(w);
    }
    // Frees the words nobody holds or claims; with every stripe held.
    void Sweep() {
        std::vector<DBRecordWord*> all = TakeAll();
        Reset(mBits);
        for (DBRecordWord* w : all) {
            if (w->mWord.load(std::memory_order_relaxed) == 0) mBlocks.Give(w);
            else Put(w);
        }
    }
    bool Empty() const { return mCount.load(std::memory_order_relaxed) == 0; }

private:
    static constexpr unsigned kFirstBits = 6, kMaxBits = 24;
    size_t Buckets() const { return size_t(1) << mBits; }
    size_t Slot(uint32_t hash) const { return (hash * 0x9E3779B1u) >> (32 - mBits); }
    void Reset(unsigned bits) {
        mBits = bits;
        mBuckets.reset(new std::atomic<DBRecordWord*>[Buckets()]);
        for (size_t i = 0; i < Buckets(); ++i) mBuckets[i].store(nullptr, std::memory_order_relaxed);
        mCount.store(0, std::memory_order_relaxed);
    }
    std::vector<DBRecordWord*> TakeAll() {
        std::vector<DBRecordWord*> all;
        all.reserve(mCount.load(std::memory_order_relaxed));
        for (size_t i = 0; i < Buckets(); ++i)
            for (DBRecordWord* w = mBuckets[i].load(std::memory_order_relaxed); w; w = w->mNext) all.push_back(w);
        return all;
    }
    void Put(DBRecordWord* w) {
        std::atomic<DBRecordWord*>& head = mBuckets[Slot(w->mHash)];
        w->mNext = head.load(std::memory_order_relaxed);
        head.store(w, std::memory_order_relaxed);
        mCount.fetch_add(1, std::memory_order_relaxed);
    }

    DBWordBlocks mBlocks;  // before the buckets: the words go back to it first
    std::unique_ptr<std::atomic<DBRecordWord*>[]> mBuckets;
    unsigned mBits = 0;
    std::atomic<size_t> mCount{0};
};

struct DBFastPath;

// ---- threads on the short way ----
// A thread taking or giving back a record lock by its word says so in its own record, with
// no write that another thread's cache holds: a whole-tree operation raises its tree's flag,
// passes the heavy side of the process barrier and waits until no thread is on that tree's
// short way, and a thread that finds the flag raised goes the whole way instead. A record
// lives from its thread's first use of a manager until the thread ends.
struct alignas(64) DBLockThread {
    std::atomic<const void*> mActive{nullptr};  // the tree whose short way the thread is on
    std::atomic<uint32_t> mInside{0};           // grants of the short way with work left
    // The thread's own: the fast path it used last, while its tree's generation holds.
    uint64_t mGeneration = 0;
    DBFastPath* mFast = nullptr;
    DBLockThread* mPrev = nullptr;  // the list of threads, under its mutex
    DBLockThread* mNext = nullptr;
};

struct DBLockThreadList {
    std::mutex mMutex;
    DBLockThread* mHead = nullptr;
};

DBLockThreadList& LockThreads() {
    static DBLockThreadList* list = new DBLockThreadList;  // outlives every thread
    return *list;
}

constinit thread_local DBLockThread* tLockThread = nullptr;

// Takes the thread's record off the list when the thread ends.
struct DBLockThreadEnd {
    DBLockThreadEnd() : mList(&LockThreads()) {}
    ~DBLockThreadEnd() {
        DBLockThread* me = tLockThread;
        if (!me) return;
        std::lock_guard<std::mutex> hold(mList->mMutex);
        (me->mPrev ? me->mPrev->mNext : mList->mHead) = me->mNext;
        if (me->mNext) me->mNext->mPrev = me->mPrev;
        tLockThread = nullptr;
        delete me;
    }
    DBLockThreadList* mList;
};

[[gnu::noinline]] DBLockThread& RegisterLockThread() {
    thread_local DBLockThreadEnd end;
    auto* me = new DBLockThread;
    std::lock_guard<std::mutex> hold(end.mList->mMutex);
    me->mNext = end.mList->mHead;
    if (me->mNext) me->mNext->mPrev = me;
    end.mList->mHead = me;
    tLockThread = me;
    return *me;
}

inline DBLockThread& ThisLockThread() {
    if (DBLockThread* me = tLockThread) [[likely]]
        return *me;
    return RegisterLockThread();
}

// A holder's short way to the records of one table (or one table's KItems): the intention
// locks it keeps on the levels above for each parent kind (2, 3 and 4), each with one use
// of its own, and the words it holds beneath. Used on the short way by the thread it is
// bound to only, and by whole-tree operations, which bind it to the thread of the last
// request that went the whole way or that gave back one of its records from another
// thread; made and dropped with the whole tree held, dropped (its records taken into the
// tree first) before any request looks at those levels in a way the kept locks could
// change.
struct alignas(64) DBFastPath {
    const DBLockThread* mThread = nullptr;
    DBLockUser mHolder{0, 0, nullptr};
    int32_t mFileId = 0, mSecondId = 0;
    int32_t mLevels = 0;  // levels above the records, the file first
    uint8_t mPrefixLength = 0;
    unsigned char mPrefix[DBLockPathObj::kMaxPathLength] = {};
    DBLockInfo* mParent = nullptr;  // the records' level above
    DBRecordWords* mWords = nullptr;
    struct Set {
        DBInternalLock* mAbove[3] = {};  // null while not kept
    };
    Set mSets[3];
    DBRecordWord* mHeld = nullptr;  // the words it holds
    // The word taken last, looked at first by the next unlock: a record is mostly given back
    // soon after it was taken. Only a word it holds (or held: words live until a collection).
    DBRecordWord* mLast = nullptr;
    DBFastPath* mPrev = nullptr;    // its stripe's list
    DBFastPath* mNext = nullptr;

    Set& SetOf(DBLockType kind) { return mSets[kDBLockParentLocks[kind] - kDBLockIntentShared]; }
    bool Kept() const { return mSets[0].mAbove[0] || mSets[1].mAbove[0] || mSets[2].mAbove[0]; }
    void Link(DBRecordWord* w) {
        w->mHeldPrev = nullptr;
        w->mHeldNext = mHeld;
        if (mHeld) mHeld->mHeldPrev = w;
        mHeld = w;
    }
    void Unlink(DBRecordWord* w) {
        (w->mHeldPrev ? w->mHeldPrev->mHeldNext : mHeld) = w->mHeldNext;
        if (w->mHeldNext) w->mHeldNext->mHeldPrev = w->mHeldPrev;
        w->mHeldPrev = w->mHeldNext = nullptr;
    }
};

inline DBFastPath* FastPathOfWord(uint64_t word) { return reinterpret_cast<DBFastPath*>(word & ~kWordBits); }

namespace {
// Requests waiting in a queue of any manager of the process. While none waits, the look for
// waiters on a path, which long reads make over and over to give way to writers, answers
// without taking the tree.
std::atomic<long> sQueuedRequests{0};
void CountUnqueued(size_t count) {
    if (count != 0) sQueuedRequests.fetch_sub(long(count), std::memory_order_relaxed);
}
}  // namespace

// One target (one key at one level) with its locks; records under different stripes do
// not share cache lines.
struct alignas(64) DBLockInfo {
    HBKey<DBLockPathObj::kMaxPathLength> mKey;
    uint32_t mHash = 0;                  // of mKey, as the table's chains are chosen by
    DBLockInfo* mNextInChain = nullptr;  // the next info of the table's same chain
    // A copy of the target of the request that made the info, the info's own for as long as
    // the record lives: requests on one target share its object, whose reference count
    // would otherwise be changed by each of them.
    RefCountedObjPtr<DBLockPathObj> mPath;
    void SetPath(const DBLockPathObj& target) {
        if (!mPath) mPath = DBLockPathObj::Make(0, KBegin, 0);
        DBLockPathObj& path = *mPath;
        path.mFileId = target.mFileId;
        path.mKeyPath = target.mKeyPath;
        path.mSecondId = target.mSecondId;
        path.mLevel = target.mLevel;
        std::memcpy(path.mSubKeyPos, target.mSubKeyPos, sizeof path.mSubKeyPos);
        std::memcpy(path.mSubKeyHash, target.mSubKeyHash, sizeof path.mSubKeyHash);
        path.mShape = target.mShape;
        path.mLastPos = target.mLastPos;
        path.mLastHash = target.mLastHash;
    }
    std::vector<DBInternalLock*> mWaiting;  // queue order
    std::vector<DBInternalLock*> mGranted;  // kinds other than 1 and 5, newest last
    std::vector<DBInternalLock*> mNotes;    // kinds 1 and 5, newest last
    int32_t mLevel = 1;
    int32_t mGroup = 0;
    DBLockTablePtr mChild;
    uint32_t mCounts[kDBLockKindCount] = {};
    uint32_t mHeldKinds = 0;  // bit k set while mCounts[k] is not 0

    void AddUse(DBLockType kind) {
        ++mCounts[kind];
        Mark(kind);
    }
    void DropUse(DBLockType kind) {
        --mCounts[kind];
        Mark(kind);
    }
    void Mark(DBLockType kind) {
        if (mCounts[kind] != 0) mHeldKinds |= 1u << kind;
        else mHeldKinds &= ~(1u << kind);
    }
    int mLive = 0;  // internal locks not yet freed that belong here
    // The words of the records below (a table's, or its KItems'), made once a holder takes
    // them the short way or a node path claims one; kept across unlocks.
    std::atomic<DBRecordWords*> mWords{nullptr};
    // A record's info: its word, which says the tree keeps the record's locks while the
    // info lives.
    DBRecordWord* mWord = nullptr;

    bool IsEmpty() const {
        return !mChild && mWaiting.empty() && mGranted.empty() && mNotes.empty() && mLive == 0 &&
               mWords.load(std::memory_order_relaxed) == nullptr;
    }
};

// All internal locks made for a session on a connection, at every level: a list through
// the locks themselves, in the order they were made, so that adding and removing one
// allocates nothing. An entry left empty stays for the holder's next lock
// until a collection, or until too many are left.
struct DBLocksPerUser {
    DBInternalLock* mHead = nullptr;
    DBInternalLock* mTail = nullptr;
    size_t mCount = 0;
    // The intention locks on the levels above a record (the file, its table and, for the
    // engine's records, the table's KItems) last taken for a record lock of one of the
    // entry's holders, so that its next record lock there goes straight to the record. A
    // slot is cleared when any of its locks leaves the index.
    struct RecordPath {
        DBInternalLock* mAbove[3] = {};  // file first; two or three levels
        int32_t mLevels = 0;
        // The file and the key path of the levels below it, as the targets beneath have
        // them: one comparison finds the path of a target.
        int32_t mFileId = 0;
        uint8_t mPrefixLength = 0;
        unsigned char mPrefix[DBLockPathObj::kMaxPathLength] = {};
    };
    // Room for the paths of a few tables in both record shapes, each with the intention
    // kinds of reading, editing and writing: a commit upgrading its edits while it reads
    // others must not push out the path it goes on with.
    static constexpr unsigned kRecordPaths = 16;
    RecordPath mRecordPaths[kRecordPaths];
    unsigned mNextRecordPath = 0;
    // The path found last, looked at first: a holder's record locks come table by table.
    unsigned mLastRecordPath = 0;

    void Forget(DBInternalLock* lock) {
        for (RecordPath& path : mRecordPaths)
            for (int32_t l = 0; l < path.mLevels; ++l)
                if (path.mAbove[l] == lock) path = RecordPath();
        lock->mRemembered = false;
    }

    void PushBack(DBInternalLock* lock) {
        lock->mIndexEntry = this;
        lock->mIndexPrev = mTail;
        lock->mIndexNext = nullptr;
        (mTail ? mTail->mIndexNext : mHead) = lock;
        mTail = lock;
        ++mCount;
    }
    void Remove(DBInternalLock* lock) {
        (lock->mIndexPrev ? lock->mIndexPrev->mIndexNext : mHead) = lock->mIndexNext;
        (lock->mIndexNext ? lock->mIndexNext->mIndexPrev : mTail) = lock->mIndexPrev;
        lock->mIndexEntry = nullptr;
        lock->mIndexPrev = lock->mIndexNext = nullptr;
        --mCount;
    }
};

// The nodes of the per-holder index: a free list for each node size, so that a lock given
// back and taken again reuses the nodes it had. Used under its stripe only.
class DBLockNodePool : public std::pmr::memory_resource {
public:
    DBLockNodePool() = default;
    DBLockNodePool(const DBLockNodePool&) = delete;
    DBLockNodePool& operator=(const DBLockNodePool&) = delete;
    ~DBLockNodePool() override {
        for (SizeClass& size : mSizes)
            while (FreeNode* node = size.mHead) {
                size.mHead = node->mNext;
                ::operator delete(node, std::align_val_t(size.mAlign));
            }
    }

private:
    struct FreeNode {
        FreeNode* mNext;
    };
    struct SizeClass {
        size_t mBytes, mAlign;
        FreeNode* mHead = nullptr;
        size_t mCount = 0;
    };
    // Nodes kept for each size; beyond it a freed node goes back to the heap.
    static constexpr size_t kKeep = 4096;

    static size_t Aligned(size_t align) { return std::max(align, alignof(FreeNode)); }
    SizeClass& ClassOf(size_t bytes, size_t align) {
        for (SizeClass& size : mSizes)
            if (size.mBytes == bytes && size.mAlign == align) return size;
        return mSizes.emplace_back(SizeClass{bytes, align});
    }
    void* do_allocate(size_t bytes, size_t align) override {
        SizeClass& size = ClassOf(bytes, Aligned(align));
        if (FreeNode* node = size.mHead) {
            size.mHead = node->mNext;
            --size.mCount;
            return node;
        }
        return ::operator new(std::max(bytes, sizeof(FreeNode)), std::align_val_t(size.mAlign));
    }
    void do_deallocate(void* p, size_t bytes, size_t align) override {
        SizeClass& size = ClassOf(bytes, Aligned(align));
        if (size.mCount >= kKeep) {
            ::operator delete(p, std::align_val_t(size.mAlign));
            return;
        }
        size.mHead = new (p) FreeNode{size.mHead};
        ++size.mCount;
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::vector<SizeClass> mSizes;
};

// The free lists of the tree's records, so that frequent record locks do not allocate:
// a freed record is cleared and kept while its list holds no more than the limit. The
// tree's own is used with every stripe held, a stripe's with that stripe held.
class DBLockMemMgr {
public:
    DBLockMemMgr() = default;
    DBLockMemMgr(const DBLockMemMgr&) = delete;
    DBLockMemMgr& operator=(const DBLockMemMgr&) = delete;
    ~DBLockMemMgr() {
        for (DBInternalLock* lock : mLocks) delete lock;
        for (DBLockInfo* info : mInfos) delete info;
        for (DBLockTable* table : mTables) delete table;
    }

    static constexpr size_t kLockLimit = 500, kInfoLimit = 375, kTableLimit = 375;

    DBInternalLock* NewInternalLock() { return Take(mLocks, [] { return new DBInternalLock; }); }
    void FreeInternalLock(DBInternalLock* lock) {
        lock->Clear();
        Keep(mLocks, lock, kLockLimit);
    }
    DBLockInfo* NewLockInfo() { return Take(mInfos, [] { return new DBLockInfo; }); }
    void FreeLockInfo(DBLockInfo* info) {
        info->mKey = KBegin;
        info->mHash = 0;
        info->mNextInChain = nullptr;
        CountUnqueued(info->mWaiting.size());
        info->mWaiting.clear();
        info->mGranted.clear();
        info->mNotes.clear();
        info->mLevel = 1;
        info->mGroup = 0;
        info->mChild.reset();
        // A record's word is free for the short way again once the tree keeps nothing there.
        if (info->mWord) info->mWord->mWord.store(0, std::memory_order_release);
        info->mWord = nullptr;
        delete info->mWords.exchange(nullptr, std::memory_order_acq_rel);
        std::fill(std::begin(info->mCounts), std::end(info->mCounts), 0u);
        info->mHeldKinds = 0;
        info->mLive = 0;
        Keep(mInfos, info, kInfoLimit);
    }
    DBLockTablePtr NewLockTable(int32_t level) {
        DBLockTable* table = Take(mTables, [] { return new DBLockTable(1); });
        table->SetLevel(level);
        return DBLockTablePtr(table, DBLockTableReturn{this});
    }
    void FreeLockTable(DBLockTable* table) {
        ClearTable(*table);
        Keep(mTables, table, kTableLimit);
    }
    // Gives back every lock info of the table (and of the tables below them).
    void ClearTable(DBLockTable& table) {
        for (DBLockShard& shard : table.mShards) {
            for (DBLockInfo*& head : shard.mChains)
                while (DBLockInfo* info = head) {
                    head = info->mNextInChain;
                    FreeLockInfo(info);
                }
            shard.mChains.clear();
            shard.mCount = 0;
        }
    }

private:
    template <typename T, typename Make>
    static T* Take(std::vector<T*>& list, Make make) {
        if (list.empty()) return make();
        T* record = list.back();
        list.pop_back();
        return record;
    }
    template <typename T>
    static void Keep(std::vector<T*>& list, T* record, size_t limit) {
        if (list.size() > limit) {
            delete record;
            return;
        }
        list.push_back(record);
    }

    std::vector<DBInternalLock*> mLocks;
    std::vector<DBLockInfo*> mInfos;
    std::vector<DBLockTable*> mTables;
};

void DBLockTableReturn::operator()(DBLockTable* table) const {
    if (mMemMgr) mMemMgr->FreeLockTable(table);
    else delete table;
}

// A spinning thread's hint to the CPU that it waits.
static void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A stripe's lock. Held for a few hundred instructions by a record lock, so a thread that
// finds it taken spins a little rather than sleeping and being woken, which costs far more
// than the wait; one that still finds it taken gives its processor up between looks (a
// request holding every stripe may take longer).
class DBLockSpin {
public:
    void lock() {
        for (unsigned tries = 0;; ++tries) {
            if (!mTaken.exchange(true, std::memory_order_acquire)) return;
            while (mTaken.load(std::memory_order_relaxed)) {
                if (tries < 64) SpinPause();
                else std::this_thread::yield();
                ++tries;
            }
        }
    }
    void unlock() { mTaken.store(false, std::memory_order_release); }

private:
    std::atomic<bool> mTaken{false};
};

// A stripe: the holders' index entries, the dormant intention locks and the record shards
// whose hashes fall on it, with the free lists that its holders' record and node requests
// draw their locks and infos from (a holder's thread finds them in its own cache); the
// node tables of the shards come from the shard's stripe.
struct alignas(64) DBLockStripe {
    DBLockSpin mMutex;
    std::atomic<int> mActive{0};  // record requests of its holders inside the manager
    // Declared before what draws on them, so that they go last.
    DBLockNodePool mNodes;
    DBLockMemMgr mMemMgr;
    std::pmr::map<std::pair<uint32_t, const RCConnection*>, DBLocksPerUser> mIndex{&mNodes};
    size_t mEmptyEntries = 0;  // entries listing no lock, kept before they are swept
    // The entry found last, as a holder's requests come one after another.
    std::pair<uint32_t, const RCConnection*> mLastKey{0, nullptr};
    DBLocksPerUser* mLastEntry = nullptr;
    // The dormant intention locks of its holders, in the order they went dormant.
    DBInternalLock* mDormantHead = nullptr;
    DBInternalLock* mDormantTail = nullptr;
    // The fast paths of its holders, and the one found last.
    DBFastPath* mFast = nullptr;
    DBFastPath* mLastFast = nullptr;

    void AddFast(DBFastPath* fast) {
        fast->mPrev = nullptr;
        fast->mNext = mFast;
        if (mFast) mFast->mPrev = fast;
        mFast = fast;
    }
    void RemoveFast(DBFastPath* fast) {
        (fast->mPrev ? fast->mPrev->mNext : mFast) = fast->mNext;
        if (fast->mNext) fast->mNext->mPrev = fast->mPrev;
        if (mLastFast == fast) mLastFast = nullptr;
    }

    void AddDormant(DBInternalLock* lock) {
        lock->mDormant = true;
        lock->mDormantPrev = mDormantTail;
        lock->mDormantNext = nullptr;
        (mDormantTail ? mDormantTail->mDormantNext : mDormantHead) = lock;
        mDormantTail = lock;
    }
    void RemoveDormant(DBInternalLock* lock) {
        lock->mDormant = false;
        (lock->mDormantPrev ? lock->mDormantPrev->mDormantNext : mDormantHead) = lock->mDormantNext;
        (lock->mDormantNext ? lock->mDormantNext->mDormantPrev : mDormantTail) = lock->mDormantPrev;
        lock->mDormantPrev = lock->mDormantNext = nullptr;
    }

    DBLocksPerUser& Entry(const std::pair<uint32_t, const RCConnection*>& key, bool& made) {
        made = false;
        if (mLastEntry && mLastKey == key) return *mLastEntry;
        const auto at = mIndex.try_emplace(key);
        made = at.second;
        mLastKey = key;
        mLastEntry = &at.first->second;
        return *mLastEntry;
    }
    DBLocksPerUser* Find(const std::pair<uint32_t, const RCConnection*>& key) {
        if (mLastEntry && mLastKey == key) return mLastEntry;
        const auto at = mIndex.find(key);
        if (at == mIndex.end()) return nullptr;
        mLastKey = key;
        mLastEntry = &at->second;
        return mLastEntry;
    }
};

struct DBLockMgr::Tree {
    // The stripes guard the tree: a node lock or unlock holds its holder's stripe and its
    // entry's; everything else but a record's word holds all of them (World), taken in order,
    // with the short way's gate closed, so that it sees every level as one mutex would show
    // it. Blocks have their own mutex, taken inside. With any stripe held the levels above
    // the records do not change, and no fast path is made or dropped.
    DBLockStripe mStripes[kStripes];
    DBLockMemMgr mMemMgr;
    DBLockTable mRoot{1};

    ~Tree() { mMemMgr.ClearTable(mRoot); }

    // A holder's stripe and a record's, taken in order.
    class Stripes {
    public:
        Stripes(DBLockStripe& holder, DBLockStripe& record) : mFirst(&holder), mSecond(&record) {
            if (mFirst == mSecond) mSecond = nullptr;
            else if (mSecond < mFirst) std::swap(mFirst, mSecond);
            mFirst->mMutex.lock();
            if (mSecond) mSecond->mMutex.lock();
        }
        ~Stripes() {
            if (mSecond) mSecond->mMutex.unlock();
            mFirst->mMutex.unlock();
        }
        Stripes(const Stripes&) = delete;
        Stripes& operator=(const Stripes&) = delete;

    private:
        DBLockStripe* mFirst;
        DBLockStripe* mSecond;
    };

    static std::pair<uint32_t, const RCConnection*> EntryKey(const DBLockUser& holder) {
        return {holder.mSession, holder.mConnection};
    }
    DBLockStripe& StripeOf(const DBLockUser& holder) {
        const uint32_t hash = holder.mSession ^ uint32_t(reinterpret_cast<uintptr_t>(holder.mConnection) >> 4);
        return mStripes[StripeOfHash(hash, kHolderStripeBits)];
    }
    // The stripe of the shard holding the target's info at a split level (3 or 4).
    DBLockStripe& StripeAt(const DBLockPathObj& target, int32_t level) {
        return mStripes[kHolderStripes + StripeOfHash(target.mSubKeyHash[level - 2], kRecordStripeBits)];
    }
    // Whether the target's level-3 sub-key is KItems.
    static bool UnderItems(const DBLockPathObj& target) {
        if (target.mLevel < kRecordLevel) return false;
        const unsigned char* k = target.mKeyPath.Bytes() + target.mSubKeyPos[kRecordLevel - 2];
        const unsigned char* items = KItems.Bytes() + 1;
        if (k[0] != items[0]) return false;
        for (unsigned i = 1; i <= k[0]; ++i)
            if (k[i] != items[i]) return false;
        return true;
    }
    // A record target: one at level 3 other than a table's KItems, or one at level 4 under
    // KItems. Its levels above are never split ones that such a target is taken at.
    static bool IsRecordTarget(const DBLockPathObj& target) { return target.mShape == 1; }
    // A node one level below a table's entry other than KItems (an index's, which index
    // upkeep locks for each record it changes). Its entry at level 3 is split by stripe as
    // a record is; the node's table below it stands under that entry's stripe too.
    static bool IsNodeTarget(const DBLockPathObj& target) { return target.mShape == 2; }
    // The levels above a record or node target that its holder's remembered intention
    // locks stand on: the file and the table, and for a record under KItems the KItems.
    static int32_t LevelsAbove(const DBLockPathObj& target) {
        return IsNodeTarget(target) ? kRecordLevel - 1 : target.mLevel - 1;
    }
    // The split levels' stripes on a target's path, for reading it (a watcher's notice, a
    // holder's question): with them held, nothing on the path changes. Null when the path
    // has none (its levels above stand still under any stripe).
    class PathStripes {
    public:
        PathStripes(Tree& tree, const DBLockPathObj& target) {
            if (target.mLevel >= kRecordLevel) mFirst = &tree.StripeAt(target, kRecordLevel);
            else mFirst = &tree.mStripes[kHolderStripes];
            if (target.mLevel >= kItemLevel) mSecond = &tree.StripeAt(target, kItemLevel);
            if (mSecond == mFirst) mSecond = nullptr;
            else if (mSecond && mSecond < mFirst) std::swap(mFirst, mSecond);
            mFirst->mMutex.lock();
            if (mSecond) mSecond->mMutex.lock();
        }
        ~PathStripes() {
            if (mSecond) mSecond->mMutex.unlock();
            mFirst->mMutex.unlock();
        }
        PathStripes(const PathStripes&) = delete;
        PathStripes& operator=(const PathStripes&) = delete;

    private:
        DBLockStripe* mFirst = nullptr;
        DBLockStripe* mSecond = nullptr;
    };

    static uint32_t HashOf(int32_t level, const DBLockPathObj& target) {
        if (level <= 0) return 0;
        if (level == 1) return uint32_t(target.mFileId);
        return target.mSubKeyHash[level - 2];
    }
    // Whether the info's key is the target's key at the level, compared in place.
    static bool KeyMatches(const DBLockInfo& info, int32_t level, const DBLockPathObj& target) {
        const unsigned char* mine = info.mKey.Bytes();
        if (level <= 1) {
            HBKey<DBLockPathObj::kMaxPathLength> key;
            LookupKey(level, target, key);
            return info.mKey == key;
        }
        const unsigned char* path = target.mKeyPath.Bytes();
        const unsigned pos = target.mSubKeyPos[level - 2];
        const unsigned count = path[pos];
        if (mine[0] != count + 1) return false;
        // A sub-key is a few bytes: compared in place rather than through a call.
        for (unsigned i = 0; i <= count; ++i)
            if (mine[1 + i] != path[pos + i]) return false;
        return true;
    }
    static void LookupKey(int32_t level, const DBLockPathObj& target, HBKey<DBLockPathObj::kMaxPathLength>& key) {
        if (level <= 0) key = KBegin;
        else if (level == 1) key = HBInt32Key(uint32_t(target.mFileId));
        else target.mKeyPath.Extract(key, level - 1);
    }
    static size_t ChainOf(const DBLockShard& shard, uint32_t hash) {
        return size_t((hash * 0x9E3779B1u) >> 8) & (shard.mChains.size() - 1);
    }
    static DBLockInfo* FindIn(const DBLockTable& table, uint32_t hash, const DBLockPathObj& target) {
        const DBLockShard& shard = table.ShardOf(hash);
        if (shard.mCount == 0) return nullptr;
        for (DBLockInfo* info = shard.mChains[ChainOf(shard, hash)]; info; info = info->mNextInChain)
            if (info->mHash == hash && KeyMatches(*info, table.mLevel, target)) return info;
        return nullptr;
    }
    static DBLockInfo* Find(const DBLockTable& table, const DBLockPathObj& target) {
        return FindIn(table, HashOf(table.mLevel, target), target);
    }
    // Twice the chains once the shard holds as many infos as it has chains.
    static void Grow(DBLockShard& shard) {
        std::vector<DBLockInfo*> old(std::max<size_t>(8, shard.mChains.size() * 2), nullptr);
        old.swap(shard.mChains);
        for (DBLockInfo* head : old)
            while (DBLockInfo* info = head) {
                head = info->mNextInChain;
                DBLockInfo*& chain = shard.mChains[ChainOf(shard, info->mHash)];
                info->mNextInChain = chain;
                chain = info;
            }
    }
    DBLockInfo& FindOrMake(DBLockTable& table, const DBLockPathObj& target) {
        return FindOrMake(table, target, mMemMgr);
    }
    static DBLockInfo& FindOrMake(DBLockTable& table, const DBLockPathObj& target, DBLockMemMgr& memory) {
        const uint32_t hash = HashOf(table.mLevel, target);
        if (DBLockInfo* info = FindIn(table, hash, target)) return *info;
        return Make(table, hash, target, memory);
    }
    // A new info for a target that the table was just found not to hold.
    static DBLockInfo& Make(DBLockTable& table, uint32_t hash, const DBLockPathObj& target, DBLockMemMgr& memory) {
        DBLockShard& shard = table.ShardOf(hash);
        if (shard.mCount >= shard.mChains.size()) Grow(shard);
        DBLockInfo* info = memory.NewLockInfo();
        LookupKey(table.mLevel, target, info->mKey);
        info->mHash = hash;
        info->SetPath(target);
        info->mLevel = table.mLevel;
        DBLockInfo*& chain = shard.mChains[ChainOf(shard, hash)];
        info->mNextInChain = chain;
        chain = info;
        ++shard.mCount;
        return *info;
    }
    // Takes the info out of its table and gives it back.
    void Drop(DBLockTable& table, DBLockInfo* info) { Drop(table, info, mMemMgr); }
    static void Drop(DBLockTable& table, DBLockInfo* info, DBLockMemMgr& memory) {
        DBLockShard& shard = table.ShardOf(info->mHash);
        for (DBLockInfo** at = &shard.mChains[ChainOf(shard, info->mHash)]; *at; at = &(*at)->mNextInChain)
            if (*at == info) {
                *at = info->mNextInChain;
                --shard.mCount;
                memory.FreeLockInfo(info);
                return;
            }
    }
    // Calls each(info) for every info of the table; each may not add or drop infos.
    template <typename Each>
    static void ForEach(const DBLockTable& table, Each&& each) {
        for (const DBLockShard& shard : table.mShards)
            for (DBLockInfo* head : shard.mChains)
                for (DBLockInfo* info = head; info; info = info->mNextInChain) each(*info);
    }
    // The lock info of the target's prefix at the level; null when there is none.
    DBLockInfo* FindAt(const DBLockPathObj& target, int32_t level) {
        DBLockTable* table = &mRoot;
        DBLockInfo* info = nullptr;
        for (int32_t l = 1; l <= level; ++l) {
            if (!table) return nullptr;
            info = Find(*table, target);
            if (!info) return nullptr;
            table = info->mChild.get();
        }
        return info;
    }

    // ---- the per-holder index ----
    // Empty entries kept before they are swept.
    static constexpr size_t kEmptyEntryLimit = 256;

    void AddToIndex(DBInternalLock* lock) {
        if (lock->mIndexed) RemoveFromIndex(lock);
        DBLockStripe& stripe = StripeOf(lock->mHolder);
        bool made;
        DBLocksPerUser& entry = stripe.Entry(EntryKey(lock->mHolder), made);
        if (!made && entry.mCount == 0) --stripe.mEmptyEntries;
        entry.PushBack(lock);
        lock->mIndexed = true;
    }
    void RemoveFromIndex(DBInternalLock* lock) {
        if (!lock->mIndexed) return;
        DBLocksPerUser& entry = *lock->mIndexEntry;
        if (lock->mRemembered) entry.Forget(lock);
        entry.Remove(lock);
        lock->mIndexed = false;
        DBLockStripe& stripe = StripeOf(lock->mHolder);
        if (entry.mCount == 0 && ++stripe.mEmptyEntries > kEmptyEntryLimit) SweepIndex(stripe);
    }
    // Drops the entries that list no lock.
    static void SweepIndex(DBLockStripe& stripe) {
        std::erase_if(stripe.mIndex, [](const auto& entry) { return entry.second.mCount == 0; });
        stripe.mEmptyEntries = 0;
        stripe.mLastEntry = nullptr;
    }
    void SweepIndex() {
        for (DBLockStripe& stripe : mStripes) SweepIndex(stripe);
    }
    DBLocksPerUser* EntryOf(const DBLockUser& holder) {
        return StripeOf(holder).Find(EntryKey(holder));
    }

    // Whether the lock is listed under the holder's entry (without touching the lock).
    bool IsIndexed(const DBLockUser& holder, const DBInternalLock* lock) const {
        return lock->mIndexed && EntryKey(lock->mHolder) == EntryKey(holder);
    }

    // A lock whose last use is gone leaves the index; it is freed unless a waiter still
    // looks at it, in which case the waiter frees it (its blocks are told first).
    void Retire(DBInternalLock* lock) { Retire(lock, mMemMgr); }
    void Retire(DBInternalLock* lock, DBLockMemMgr& memory) {
        RemoveFromIndex(lock);
        lock->mReleased = true;
        if (lock->mPins > 0) {
            lock->PostAll(202);
            return;
        }
        Free(lock, memory);
    }
    void Free(DBInternalLock* lock) { Free(lock, mMemMgr); }
    static void Free(DBInternalLock* lock, DBLockMemMgr& memory) {
        if (lock->mOwner) --lock->mOwner->mLive;
        memory.FreeInternalLock(lock);
    }

    // ---- intention locks kept for record locks ----
    // Gives back dormant intention locks (every one, or those at the levels given), as their
    // last release would have: no request has looked at their level since in a way they
    // could change.
    void Purge(const DBLockInfo* const* infos = nullptr, unsigned count = 0) {
        for (DBLockStripe& stripe : mStripes) {
            for (DBInternalLock* lock = stripe.mDormantHead; lock;) {
                DBInternalLock* const next = lock->mDormantNext;
                if (!infos || std::find(infos, infos + count, lock->mOwner) != infos + count) {
                    stripe.RemoveDormant(lock);
                    lock->mUses = 1;
                    if (UnlockOne(*lock->mOwner, lock)) Retire(lock);
                }
                lock = next;
            }
        }
    }
    // Before a request or release on the target's path: the dormant locks on the levels
    // above records (file, table, KItems) that could change what happens there. Only
    // intention kinds held there and nobody waiting, with a request passing by with its
    // intention kind, none could: the intention kinds never conflict with one another.
    // The same holds at the target's own level for a request of an intention kind (given as
    // kind, with the held kind of an upgrade), and for a release of one by the releaser that
    // leaves the uses its fast paths keep there: a holder issuing a record id under its
    // table's KItems keeps its fast path and its records' words there.
    void PurgeOn(const DBLockPathObj& target, DBLockType kind = kDBLockNone, DBLockType heldKind = kDBLockNone,
                 const DBLockUser* releaser = nullptr) {
        if (target.mLevel < 1) return;
        const bool passing = IsIntention(kind) && (heldKind == kDBLockNone || IsIntention(heldKind));
        bool any = false;
        for (const DBLockStripe& stripe : mStripes) any |= stripe.mDormantHead != nullptr;
        const bool fast = AnyFastPath();
        if (!any && !fast) return;
        const DBLockInfo* infos[3];
        unsigned count = 0;
        DBLockTable* table = &mRoot;
        for (int32_t level = 1; level <= std::min(target.mLevel, kRecordLevel) && table; ++level) {
            DBLockInfo* info = Find(*table, target);
            if (!info) break;
            const bool own = info->mLevel == target.mLevel;
            if ((own && (!passing || (releaser && !LeavesKeptUses(*info, *releaser, kind)))) || !MayRevive(*info))
                infos[count++] = info;
            table = info->mChild.get();
        }
        if (count != 0 && any) Purge(infos, count);
        if (!fast) return;
        // Fast paths keeping a lock there go the same way, their records taken into the tree
        // first; so does the record on the path.
        if (count != 0)
            DropFastPaths([&](const DBFastPath& path) {
                for (const DBFastPath::Set& set : path.mSets)
                    for (int32_t l = 0; set.mAbove[0] && l < path.mLevels; ++l)
                        if (std::find(infos, infos + count, set.mAbove[l]->mOwner) != infos + count) return true;
                return false;
            });
        MaterializeOnPath(target);
    }
    // Whether a release of the kind by the holder at the info leaves the uses that the
    // holder's fast paths keep of its lock there: a release beyond the holder's own uses
    // would otherwise free a lock a fast path still points to.
    bool LeavesKeptUses(const DBLockInfo& info, const DBLockUser& holder, DBLockType kind) {
        const DBInternalLock* lock = GrantedOf(info, holder, kind);
        if (!lock) return true;
        uint32_t kept = 0;
        for (const DBFastPath* fast = StripeOf(holder).mFast; fast; fast = fast->mNext)
            for (const DBFastPath::Set& set : fast->mSets)
                for (int32_t l = 0; set.mAbove[0] && l < fast->mLevels; ++l) kept += set.mAbove[l] == lock;
        return lock->mUses > kept;
    }
    // A dormant lock taken again by its holder's request the long way.
    void Wake(DBInternalLock* lock) {
        if (!lock->mDormant) return;
        StripeOf(lock->mHolder).RemoveDormant(lock);
    }
    // Remembers the holder's intention locks above a record it was just granted, for its
    // next record lock in the same table.
    void RememberRecordPath(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind) {
        if (!IsRecordTarget(target) && !IsNodeTarget(target)) return;
        const DBLockType parent = kDBLockParentLocks[kind];
        DBLocksPerUser::RecordPath path;
        path.mLevels = LevelsAbove(target);
        DBLockTable* table = &mRoot;
        for (int32_t l = 0; l < path.mLevels; ++l) {
            DBLockInfo* info = table ? Find(*table, target) : nullptr;
            DBInternalLock* lock = info ? GrantedOf(*info, holder, parent) : nullptr;
            if (!lock || !lock->mIndexed || (l > 0 && lock->mIndexEntry != path.mAbove[0]->mIndexEntry)) return;
            path.mAbove[l] = lock;
            table = info->mChild.get();
        }
        if (!table) return;
        path.mFileId = target.mFileId;
        path.mPrefixLength = uint8_t(target.mSubKeyPos[path.mLevels - 1] - 1);
        std::memcpy(path.mPrefix, target.mKeyPath.Bytes() + 1, path.mPrefixLength);
        DBLocksPerUser& entry = *path.mAbove[0]->mIndexEntry;
        for (const DBLocksPerUser::RecordPath& known : entry.mRecordPaths)
            if (known.mLevels == path.mLevels && known.mAbove[path.mLevels - 1] == path.mAbove[path.mLevels - 1])
                return;
        for (int32_t l = 0; l < path.mLevels; ++l) path.mAbove[l]->mRemembered = true;
        entry.mRecordPaths[entry.mNextRecordPath++ % DBLocksPerUser::kRecordPaths] = path;
    }
    static DBInternalLock* GrantedOf(const DBLockInfo& info, const DBLockUser& holder, DBLockType kind) {
        for (auto it = info.mGranted.rbegin(); it != info.mGranted.rend(); ++it)
            if ((*it)->mKind == kind && SameHolder((*it)->mHolder, holder)) return *it;
        return nullptr;
    }
    // The holder's remembered intention locks above the target's record (file first); under
    // the holder's stripe.
    DBLocksPerUser::RecordPath* RecordPathOf(const DBLockUser& holder, const DBLockPathObj& target,
                                             DBLockType parent) {
        DBLocksPerUser* entry = EntryOf(holder);
        if (!entry) return nullptr;
        const int32_t levels = LevelsAbove(target);
        const unsigned length = target.mSubKeyPos[levels - 1] - 1u;
        const unsigned char* prefix = target.mKeyPath.Bytes() + 1;
        const auto fits = [&](const DBLocksPerUser::RecordPath& path) {
            if (path.mLevels != levels || path.mFileId != target.mFileId || path.mPrefixLength != length)
                return false;
            for (unsigned i = 0; i < length; ++i)
                if (path.mPrefix[i] != prefix[i]) return false;
            const DBInternalLock* last = path.mAbove[levels - 1];
            return last->mKind == parent && SameHolder(last->mHolder, holder);
        };
        DBLocksPerUser::RecordPath& last = entry->mRecordPaths[entry->mLastRecordPath];
        if (fits(last)) return &last;
        for (unsigned i = 0; i < DBLocksPerUser::kRecordPaths; ++i)
            if (fits(entry->mRecordPaths[i])) {
                entry->mLastRecordPath = i;
                return &entry->mRecordPaths[i];
            }
        return nullptr;
    }
    // The kinds that never conflict with an intention kind 2 to 4 held or asked for:
    // the intention kinds and the watchers.
    static constexpr uint32_t kIntentionKinds = (1u << kDBLockIntentNotify) | (1u << kDBLockIntentShared) |
                                                (1u << kDBLockIntentUpdate) | (1u << kDBLockIntentExclusive) |
                                                (1u << kDBLockNotify);
    // The intention kinds of the granted list, which never conflict with one another.
    static bool IsIntention(DBLockType kind) { return kind >= kDBLockIntentShared && kind <= kDBLockIntentExclusive; }
    // Whether a dormant intention lock may come back at once at its level: a new lock of
    // its kind would be granted there. With nobody waiting and only intention kinds held,
    // which never conflict with one another, it would. Decided from the level's own
    // record, without reading other holders' locks, which their holders keep changing.
    static bool MayRevive(const DBLockInfo& info) {
        return info.mWaiting.empty() && (info.mHeldKinds & ~kIntentionKinds) == 0;
    }
    static void TakeUse(DBLockStripe& stripe, DBInternalLock* lock) {
        if (lock->mDormant) stripe.RemoveDormant(lock);
        ++lock->mUses;
    }
    static void DropUse(DBLockStripe& stripe, DBInternalLock* lock) {
        if (--lock->mUses != 0) return;
        stripe.AddDormant(lock);
    }
    // ---- granting ----
    static int OthersGroup(const DBLockInfo& info, const DBLockUser& holder) {
        int group = 0;
        for (const DBInternalLock* g : info.mGranted)
            if (!SameHolder(g->mHolder, holder)) group = Fold(group, g->mKind);
        return group;
    }
    // Compatible with the others, and not jumping ahead of a first waiter of another
    // holder that it would block, unless the holder already blocks that waiter itself.
    // Each other holder's lock is checked as well as their group: the combination of 4
    // or 8 with 12 reads as 12, and of 10 with 12 as 11, which would let through a
    // shared lock over an intention-exclusive one or a second 12.
    static bool Grantable(const DBLockInfo& info, const DBInternalLock& lock, int others) {
        if (!sLockCompat[lock.mKind][others] && !(lock.mHeldKind != 0 && others == kDBLockSingle)) return false;
        for (const DBInternalLock* g : info.mGranted) {
            if (g == &lock || SameHolder(g->mHolder, lock.mHolder)) continue;
            if (!sLockCompat[lock.mKind][g->mKind] && !(lock.mHeldKind != 0 && g->mKind == kDBLockSingle)) return false;
        }
        if (info.mWaiting.empty()) return true;
        const DBInternalLock* first = info.mWaiting.front();
        if (first == &lock || SameHolder(first->mHolder, lock.mHolder) || sLockCompat[first->mKind][lock.mKind])
            return true;
        for (const DBInternalLock* g : info.mGranted)
            if ((g == &lock || SameHolder(g->mHolder, lock.mHolder)) && !sLockCompat[first->mKind][g->mKind])
                return true;
        return false;
    }
    // The kinds granted on the target folded in increasing order. The fold depends on
    // the order (3, 6 then 9 gives 10; 9, 3 then 6 gives 9), so it is made the same way
    // after every grant and release rather than folded in as locks come; watchers
    // (kinds 1 and 5) take no part.
    static int GroupOf(const DBLockInfo& info) {
        return sGroupOfKinds[info.mHeldKinds >> 2 & (sGroupOfKinds.size() - 1)];
    }
    static void Grant(DBLockInfo& info, DBInternalLock* lock) {
        lock->mState = kGranted;
        info.mGranted.push_back(lock);
        info.AddUse(lock->mKind);
        info.mGroup = GroupOf(info);
    }
    static void Unqueue(DBLockInfo& info, DBInternalLock* lock) {
        const size_t queued = info.mWaiting.size();
        info.mWaiting.erase(std::remove(info.mWaiting.begin(), info.mWaiting.end(), lock), info.mWaiting.end());
        CountUnqueued(queued - info.mWaiting.size());
    }
    static void GrantWaiting(DBLockInfo& info, DBInternalLock* lock) {
        Unqueue(info, lock);
        Grant(info, lock);
        lock->PostAll(202);
    }
    static void CancelWaiting(DBLockInfo& info, DBInternalLock* lock, bool refused) {
        Unqueue(info, lock);
        lock->mState = kRefused;
        lock->PostAll(refused ? 204 : 202);
    }
    // Re-examines a waiter: true when it was granted now; cancelled tells whether it
    // was refused for good.
    static bool InternalRetry(DBLockInfo& info, DBInternalLock* lock, bool& cancelled) {
        cancelled = false;
        if (lock->mState != kWaiting) return false;
        if (Grantable(info, *lock, OthersGroup(info, lock->mHolder))) {
            GrantWaiting(info, lock);
            return true;
        }
        if (info.mGroup == kDBLockUpdate || info.mGroup == kDBLockExclusiveSingle ||
            (info.mGroup == kDBLockSingle && lock->mHeldKind == 0)) {
            CancelWaiting(info, lock, true);
            cancelled = true;
        }
        return false;
    }
    static void RetryAll(DBLockInfo& info) {
        if (info.mWaiting.empty()) return;
        const std::vector<DBInternalLock*> waiting = info.mWaiting;
        for (DBInternalLock* w : waiting) {
            bool cancelled;
            InternalRetry(info, w, cancelled);
        }
    }

    // Releases one use of the lock; unlinks it at the last and re-examines the waiters
    // when the target's group changes. True when the lock has no use left.
    static bool UnlockOne(DBLockInfo& info, DBInternalLock* lock) {
        if (lock->mUses > 0) --lock->mUses;
        if (lock->mUses > 0) return false;
        const bool counted = lock->mState == kGranted || lock->mState == kNotification;
        if (counted) info.DropUse(lock->mKind);
        switch (lock->mState) {
        case kGranted:
            info.mGranted.erase(std::find(info.mGranted.begin(), info.mGranted.end(), lock));
            lock->mState = kUnlinked;
            break;
        case kNotification:
            info.mNotes.erase(std::find(info.mNotes.begin(), info.mNotes.end(), lock));
            lock->mState = kUnlinked;
            break;
        case kWaiting:
        case kTimedOut:
            Unqueue(info, lock);
            lock->mState = kStateCancelled;
            lock->PostAll(202);
            break;
        default:
            break;
        }
        // Other locks of the kind keep the group, and nobody waits to look again; a waiter
        // looks again even then, since those uses may be its own holder's (an upgrade
        // from a kind that another holder shared would otherwise never wake).
        if (counted && info.mCounts[lock->mKind] > 0 && info.mWaiting.empty()) return true;
        const int group = GroupOf(info);
        if (group != info.mGroup) {
            info.mGroup = group;
            RetryAll(info);
        } else if (!info.mWaiting.empty() && !SameHolder(info.mWaiting.front()->mHolder, lock->mHolder)) {
            RetryAll(info);
        }
        return true;
    }

    // The lock error of a request that conflicts with the others' granted locks.
    static DBError Conflict(const DBLockInfo& info, DBLockType levelKind, DBLockType requested,
                            const DBLockUser& holder, const DBLockPathObj& target) {
        DBError error(kTimeout);
        DBLockError info_(kTimeout);
        info_.mLockType = requested;
        info_.mSession = holder.mSession;
        info_.mTransaction = holder.mTransaction;
        info_.mPath = target.mKeyPath;
        auto name = [&](const DBInternalLock* g) {
            if (g->mHolder.mSession == holder.mSession && g->mHolder.mConnection == holder.mConnection)
                info_.mSameSession = true;
            // Named once the tree's stripes are released (NameHolders): looking sessions and
            // guests up takes their lists' locks, which must not be taken under it.
            DBLockError::Holder named;
            named.mSession = g->mHolder.mSession;
            named.mConnection = g->mHolder.mConnection;
            named.mFileId = g->mPath ? g->mPath->mFileId : target.mFileId;
            info_.mHolders.push_back(named);
        };
        for (auto it = info.mGranted.rbegin(); it != info.mGranted.rend(); ++it) {
            const DBInternalLock* g = *it;
            if (SameHolder(g->mHolder, holder) || sLockCompat[levelKind][g->mKind]) continue;
            name(g);
        }
        if (info_.mHolders.empty()) {
            // No granted lock stands against the request: what keeps it out is another
            // holder's edit (a request is not queued while one lasts), else the requests
            // queued ahead of it. The user is told who they are, not a conflict with nobody.
            for (auto it = info.mGranted.rbegin(); it != info.mGranted.rend(); ++it) {
                const DBInternalLock* g = *it;
                if (SameHolder(g->mHolder, holder)) continue;
                if (g->mKind == kDBLockUpdate || g->mKind == kDBLockExclusiveSingle || g->mKind == kDBLockSingle)
                    name(g);
            }
        }
        if (info_.mHolders.empty()) {
            for (const DBInternalLock* w : info.mWaiting) {
                if (SameHolder(w->mHolder, holder)) break;
                if (!sLockCompat[levelKind][w->mKind]) name(w);
            }
        }
        error.Set(info_);
        return error;
    }

    // The request at one level. out names the lock granted, reused or queued here; a
    // refusal leaves it naming the level above.
    DBError LockLevel(DBLockInfo& info, DBLockType requested, DBLockType requestedHeld, const DBLockUser& holder,
                      const DBLockPathObj& target, const DBLockArgs* args, uint32_t timeout, DBInternalLock*& out,
                      DBLockMemMgr& memory) {
        DBLockType kind = requested, held = requestedHeld;
        if (info.mLevel < target.mLevel) {
            kind = kDBLockParentLocks[kind];
            held = kDBLockParentLocks[held];
        }
        DBInternalLock* lock = nullptr;
        int others = 0;
        if (kind == kDBLockIntentNotify) {
            // Each holder keeps its own: a kill-all of one watcher must not take the
            // uses of another watcher's intention lock with it.
            for (auto it = info.mNotes.rbegin(); it != info.mNotes.rend(); ++it) {
                if ((*it)->mKind != kDBLockIntentNotify || !SameHolder((*it)->mHolder, holder)) continue;
                ++(*it)->mUses;
                out = *it;
                return 0;
            }
        } else if (kind != kDBLockNotify) {
            for (auto it = info.mGranted.rbegin(); it != info.mGranted.rend(); ++it) {
                DBInternalLock* g = *it;
                if (SameHolder(g->mHolder, holder)) {
                    if (g->mKind == kind) {
                        Wake(g);
                        ++g->mUses;
                        out = g;
                        return 0;
                    }
                } else {
                    others = Fold(others, g->mKind);
                }
            }
            if (info.mGroup != kDBLockUpdate && info.mGroup != kDBLockExclusiveSingle && info.mGroup != kDBLockSingle) {
                for (DBInternalLock* w : info.mWaiting) {
                    if (SameHolder(w->mHolder, holder) && w->mKind == kind) {
                        ++w->mUses;
                        lock = w;
                        break;
                    }
                }
            }
        }
        if (!lock) {
            lock = memory.NewInternalLock();
            lock->mUses = 1;
            lock->mKind = kind;
            lock->mHolder = holder;
            lock->mOwner = &info;
            lock->mPath = info.mPath.Get();
            lock->mLevel = info.mLevel;
            lock->mHeldKind = held;
            if (args) {
                lock->mNotifyKinds = args->mNotifyKinds;
                lock->mReplyAddress = args->mReplyAddress;
            }
            lock->mSecondId = target.mSecondId;
            ++info.mLive;
            AddToIndex(lock);
            if (kind == kDBLockIntentNotify || kind == kDBLockNotify) {
                lock->mState = kNotification;
                info.mNotes.push_back(lock);
                info.AddUse(kind);
                out = lock;
                return 0;
            }
            if (Grantable(info, *lock, others)) {
                Grant(info, lock);
                out = lock;
                return 0;
            }
            if (others == kDBLockUpdate || others == kDBLockExclusiveSingle || (others == kDBLockSingle && held == 0)) {
                lock->mState = kRefused;
            } else {
                lock->mState = kWaiting;
                auto at = info.mWaiting.end();
                if (held != 0)
                    at = std::find_if(info.mWaiting.begin(), info.mWaiting.end(),
                                      [&](const DBInternalLock* w) { return !sLockCompat[w->mKind][held]; });
                info.mWaiting.insert(at, lock);
                sQueuedRequests.fetch_add(1, std::memory_order_release);
            }
        }
        if (timeout != 0 && lock->mState != kRefused) {
            out = lock;
            return kQueued;
        }
        DBError error = Conflict(info, kind, requested, holder, target);
        if (UnlockOne(info, lock)) Retire(lock, memory);
        return error;
    }

    // Applies the request from the level after `from` down to the target.
    DBError LockFrom(int32_t from, DBLockType kind, DBLockType held, const DBLockUser& holder,
                     const DBLockPathObj& target, const DBLockArgs* args, uint32_t timeout, DBInternalLock*& out) {
        DBLockTable* table = &mRoot;
        DBLockInfo* above = nullptr;
        const int32_t recordLevel = RecordLevelOf(target);
        for (int32_t level = 1; level <= target.mLevel; ++level) {
            DBRecordWord* word = level == recordLevel ? ClaimWord(target, level, *above) : nullptr;
            DBLockInfo& info = FindOrMake(*table, target);
            if (word) info.mWord = word;
            above = &info;
            if (level > from) {
                DBError error = LockLevel(info, kind, held, holder, target, args, timeout, out, mMemMgr);
                if (error != 0) return error;
            }
            if (level < target.mLevel) {
                if (!info.mChild) info.mChild = mMemMgr.NewLockTable(level + 1);
                table = info.mChild.get();
            }
        }
        return 0;
    }

    // ---- releasing ----
    // The holder's lock to release at one level.
    static DBInternalLock* FindToRelease(DBLockInfo& info, const DBLockUser& holder, DBLockType kind) {
        if (kind == kDBLockIntentNotify || kind == kDBLockNotify) {
            for (auto it = info.mNotes.rbegin(); it != info.mNotes.rend(); ++it)
                if ((*it)->mKind == kind && SameHolder((*it)->mHolder, holder)) return *it;
            return nullptr;
        }
        for (auto it = info.mGranted.rbegin(); it != info.mGranted.rend(); ++it)
            if ((*it)->mKind == kind && SameHolder((*it)->mHolder, holder)) return *it;
        for (DBInternalLock* w : info.mWaiting)
            if (w->mKind == kind && SameHolder(w->mHolder, holder)) return w;
        return nullptr;
    }
    // Releases the deeper levels first; a missing lock below keeps everything above. The
    // watchers of each level released (or of the level whose lock is missing) are told.
    DBError UnlockDown(DBLockTable& table, const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind,
                       const Notice& notice, Outbox& outbox) {
        DBLockInfo* info = Find(table, target);
        if (!info) return kNotPresent;
        if (info->mLevel < target.mLevel) {
            if (!info->mChild) return kNotPresent;
            DBError error = UnlockDown(*info->mChild, holder, target, kind, notice, outbox);
            if (error != 0) return error;
        }
        const DBLockType levelKind = info->mLevel < target.mLevel ? kDBLockParentLocks[kind] : kind;
        DBInternalLock* lock = FindToRelease(*info, holder, levelKind);
        NotifyLevel(*info, target, notice.mMesgId, nullptr, notice.mSender, outbox);
        if (!lock) return kNotPresent;
        if (UnlockOne(*info, lock)) Retire(lock);
        if (info->mLevel == target.mLevel && info->IsEmpty()) Drop(table, info);
        return 0;
    }
    DBError Unlock(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind) {
        Outbox none;
        return Unlock(holder, target, kind, Notice{}, none);
    }
    DBError Unlock(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind, const Notice& notice,
                   Outbox& outbox) {
        if (target.mLevel <= 0) return kNotPresent;
        if (kind == kDBUnlockAnyKind) {
            DBLockInfo* info = FindAt(target, target.mLevel);
            if (!info) return kNotPresent;
            const DBInternalLock* found = nullptr;
            for (auto* list : {&info->mGranted, &info->mNotes, &info->mWaiting})
                for (auto it = list->rbegin(); !found && it != list->rend(); ++it)
                    if (SameHolder((*it)->mHolder, holder)) found = *it;
            if (!found) return kNotPresent;
            kind = found->mKind;
        }
        if (!ValidKind(kind)) return kNotPresent;
        return UnlockDown(mRoot, holder, target, kind, notice, outbox);
    }

    // ---- record locks under two stripes ----
    // Whether a kind's parent is an intention kind of the granted list (2 to 4): the record
    // locks that go through the holder's remembered intention locks.
    static bool RecordKind(DBLockType kind) {
        return ValidKind(kind) && kDBLockParentLocks[kind] >= kDBLockIntentShared &&
               kDBLockParentLocks[kind] <= kDBLockIntentExclusive;
    }
    static bool OnlyHolder(const DBLockInfo& info, const DBLockUser& holder) {
        for (const DBInternalLock* g : info.mGranted)
            if (!SameHolder(g->mHolder, holder)) return false;
        return true;
    }
    // Whether a record or node request has work left once its stripes are released (the
    // grant's look at its file, the naming of a conflict's holders): until it is done it
    // counts as inside the manager, so that a stop waits for it. Without, the request
    // touches the manager no more once its stripes are released.
    static bool LeavesWork(const DBError& error, const DBLockArgs* args) { return error != 0 || args; }
    // ---- record locks by their words ----
    // The level of the record on a target's path: 3 for a table's record, 4 for one under
    // the table's KItems; 0 when the path passes none.
    static int32_t RecordLevelOf(const DBLockPathObj& target) {
        if (target.mLevel < kRecordLevel) return 0;
        if (UnderItems(target)) return target.mLevel >= kItemLevel ? kItemLevel : 0;
        return kRecordLevel;
    }
    static const unsigned char* SubKeyAt(const DBLockPathObj& target, int32_t level) {
        return target.mKeyPath.Bytes() + target.mSubKeyPos[level - 2];
    }
    static DBRecordWords& WordsOf(DBLockInfo& info) {
        DBRecordWords* words = info.mWords.load(std::memory_order_acquire);
        if (words) return *words;
        auto* made = new DBRecordWords;
        if (info.mWords.compare_exchange_strong(words, made, std::memory_order_acq_rel, std::memory_order_acquire))
            return *made;
        delete made;
        return *words;
    }
    // Whether the fast path serves the holder's record target.
    [[gnu::always_inline]] static bool Fits(const DBFastPath& fast, const DBLockUser& holder,
                                            const DBLockPathObj& target) {
        const int32_t levels = target.mLevel - 1;
        const unsigned length = target.mLastPos - 1u;
        return fast.mLevels == levels && fast.mFileId == target.mFileId && fast.mPrefixLength == length &&
               SameHolder(fast.mHolder, holder) && SameShortBytes(fast.mPrefix, target.mKeyPath.Bytes() + 1, length);
    }
    // The holder's fast path to the target's record, from its stripe's list; with the whole
    // tree held.
    static DBFastPath* FastPathOf(DBLockStripe& stripe, const DBLockUser& holder, const DBLockPathObj& target) {
        if (stripe.mLastFast && Fits(*stripe.mLastFast, holder, target)) return stripe.mLastFast;
        for (DBFastPath* fast = stripe.mFast; fast; fast = fast->mNext)
            if (Fits(*fast, holder, target)) {
                stripe.mLastFast = fast;
                return fast;
            }
        return nullptr;
    }

    // ---- the short way's gate ----
    // The tree's generation: odd while a whole-tree operation holds every stripe, a new even
    // value after each, so that what a thread or a handle kept from the tree before is looked
    // up again. Values are never reused, by this tree or another (a tree may come where
    // another was), so that one comparison says both that the gate is open and that nothing
    // kept has changed. Read by every short way, written only by whole-tree operations: a
    // line of its own.
    struct alignas(64) Gate {
        std::atomic<uint64_t> mGeneration{NextGeneration()};
        static uint64_t NextGeneration() {
            static std::atomic<uint64_t> generations{0};
            return generations.fetch_add(2, std::memory_order_relaxed) + 2;
        }
    };
    Gate mGate;
    // Whether the process barrier orders the threads, so that the short way needs no barrier
    // of its own. The race detector does not see the kernel's barrier: there every thread
    // passes a full one.
#if defined(__SANITIZE_THREAD__)
    const bool mAsymmetric = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    const bool mAsymmetric = false;
#else
    const bool mAsymmetric = ProcessBarrier::Available();
#endif
#else
    const bool mAsymmetric = ProcessBarrier::Available();
#endif

    static bool Open(uint64_t generation) { return (generation & 1) == 0; }
    // Says the thread is on the short way, and reads the generation after that.
    [[gnu::always_inline]] uint64_t Announce(DBLockThread& me) {
        if (mAsymmetric) {
            me.mActive.store(this, std::memory_order_relaxed);
            ProcessBarrier::Light();
        } else {
            me.mActive.exchange(this, std::memory_order_seq_cst);
        }
        return mGate.mGeneration.load(std::memory_order_seq_cst);
    }
    // Onto the short way, once no whole-tree operation is under way; the generation it is
    // open at. Waiting for it here is what the whole way would do at its stripes; going the
    // whole way instead would hold every other thread off the short way in turn.
    [[gnu::always_inline]] uint64_t Enter(DBLockThread& me) {
        const uint64_t generation = Announce(me);
        if (!Open(generation)) [[unlikely]]
            return WaitForWorld(me);
        return generation;
    }
    [[gnu::noinline]] uint64_t WaitForWorld(DBLockThread& me) {
        for (;;) {
            me.mActive.store(nullptr, std::memory_order_release);
            for (unsigned tries = 0; !Open(mGate.mGeneration.load(std::memory_order_acquire)); ++tries) {
                if (tries < 64) SpinPause();
                else std::this_thread::yield();
            }
            if (const uint64_t generation = Announce(me); Open(generation)) return generation;
        }
    }
    static void Leave(DBLockThread& me) { me.mActive.store(nullptr, std::memory_order_release); }
    // With every stripe held: no thread is on the short way from here until EndWorld.
    // Only a thread already on the list can be on the short way unseen: one that comes onto
    // it later does so under the list's mutex, after the generation above was stored, and
    // reads it closed. With no other thread on the list (one thread at work, the common
    // case) the process barrier is not needed, nor passed.
    void BeginWorld() {
        mGate.mGeneration.store(Gate::NextGeneration() - 1, std::memory_order_seq_cst);
        DBLockThreadList& list = LockThreads();
        std::lock_guard<std::mutex> hold(list.mMutex);
        const DBLockThread* me = tLockThread;
        if (!list.mHead || (list.mHead == me && !me->mNext)) return;
        if (mAsymmetric) ProcessBarrier::Heavy();
        for (const DBLockThread* thread = list.mHead; thread; thread = thread->mNext)
            for (unsigned tries = 0; thread->mActive.load(std::memory_order_seq_cst) == this; ++tries) {
                if (tries < 64) SpinPause();
                else std::this_thread::yield();
            }
    }
    void EndWorld() {
        mGate.mGeneration.store(mGate.mGeneration.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // Whether a grant of the short way with work left is still under way on some thread.
    static bool AnyInside() {
        DBLockThreadList& list = LockThreads();
        std::lock_guard<std::mutex> hold(list.mMutex);
        for (const DBLockThread* thread = list.mHead; thread; thread = thread->mNext)
            if (thread->mInside.load(std::memory_order_acquire) != 0) return true;
        return false;
    }
    static void AddInside(DBLockThread& me) {
        me.mInside.store(me.mInside.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    static void DropInside(DBLockThread& me) {
        me.mInside.store(me.mInside.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }
    // The holder's fast path to the target's record when it is bound to this thread; on the
    // short way, entered at the generation.
    [[gnu::always_inline]] DBFastPath* ShortWayOf(DBLockThread& me, uint64_t generation, const DBLockUser& holder,
                                                  const DBLockPathObj& target) {
        DBFastPath* fast = me.mFast;
        if (!fast || me.mGeneration != generation || !Fits(*fast, holder, target)) [[unlikely]] {
            fast = SearchShortWay(me, generation, holder, target);
            if (!fast) return nullptr;
        }
        return fast->mThread == &me ? fast : nullptr;
    }
    [[gnu::noinline]] DBFastPath* SearchShortWay(DBLockThread& me, uint64_t generation, const DBLockUser& holder,
                                                 const DBLockPathObj& target) {
        for (DBFastPath* fast = StripeOf(holder).mFast; fast; fast = fast->mNext)
            if (Fits(*fast, holder, target)) {
                me.mGeneration = generation;
                me.mFast = fast;
                return fast;
            }
        return nullptr;
    }

    // The kinds a word takes: reading, editing, writing, and writing over a held edit.
    static bool WordKinds(DBLockType kind, DBLockType heldKind) {
        return WordBit(kind) != 0 && (heldKind == 0 || (kind == kDBLockExclusive && heldKind == kDBLockUpdate));
    }
    // The word after a grant of the kind's bit (over a held edit for an upgrade) to the fast
    // path mine, from the word seen; 0 when the word cannot say it.
    [[gnu::always_inline]] static uint64_t Granted(uint64_t seen, uint64_t mine, uint64_t bit, bool upgrade) {
        if (seen == 0) return upgrade ? 0 : mine | bit;
        if ((seen & ~kWordBits) != mine || (seen & bit) != 0 || (upgrade && (seen & kWordUpdate) == 0)) return 0;
        return seen | bit | (upgrade ? kWordUpgraded : 0);
    }
    // The grant's exchange of the word, from the word seen, and the fast path's note of it.
    // Another thread's change of the word in between (only a word nobody holds, or another
    // holder's, changes under a holder) is looked at as the first was: a race over a record
    // is decided by its word rather than the whole way. False with the word seen that cannot
    // say the grant.
    [[gnu::always_inline]] static bool TakeWord(DBFastPath& fast, DBRecordWord& word, uint64_t& seen, uint64_t bit,
                                                bool upgrade) {
        for (;;) {
            const uint64_t next = Granted(seen, reinterpret_cast<uintptr_t>(&fast), bit, upgrade);
            if (next == 0) return false;
            if (word.mWord.compare_exchange_weak(seen, next, std::memory_order_acq_rel, std::memory_order_acquire))
                break;
        }
        if (seen == 0) fast.Link(&word);
        fast.mLast = &word;
        return true;
    }
    // What a handle keeps of a request by the word on the thread at the generation, for the
    // handle's next request while the generation lasts; not once the manager has stopped.
    static void Keep(DBLockHandle* handle, const std::atomic<bool>& running, DBLockThread& me, uint64_t generation,
                     DBFastPath& fast, DBRecordWord& word) {
        if (!handle || !running.load(std::memory_order_acquire)) return;
        handle->mThread = &me;
        handle->mGeneration = generation;
        handle->mFast = &fast;
        handle->mWord = &word;
        uint8_t kept = 0;
        for (const DBLockType kind : {kDBLockShared, kDBLockUpdate, kDBLockExclusive})
            if (fast.SetOf(kind).mAbove[0]) kept |= uint8_t(WordBit(kind));
        handle->mKept = kept;
    }
    // A record lock by the word, on the short way: no stripe, and no write but the word's
    // and the fast path's, which only this thread uses. Null when it must go the whole way:
    // no fast path kept for the kind on this thread, the record held by another or kept by
    // the tree, a second use of a kind, a whole-tree operation under way. Otherwise the
    // thread's record, whose count of grants with work left it has raised when the grant
    // leaves work. The handle, when given, keeps what was found.
    [[gnu::always_inline]] DBLockThread* WordLock(const std::atomic<bool>& running, DBLockType kind, DBLockType heldKind,
                                                  const DBLockUser& holder, const DBLockPathObj& target,
                                                  const DBLockArgs* args, uint32_t timeout, DBError& error, bool& grow,
                                                  DBLockHandle* handle) {
        DBLockThread& me = ThisLockThread();
        const uint64_t generation = Enter(me);
        const bool done = WordLockOnShortWay(me, generation, running, kind, heldKind, holder, target, args, timeout,
                                             error, grow, handle);
        Leave(me);
        return done ? &me : nullptr;
    }
    [[gnu::always_inline]] bool WordLockOnShortWay(DBLockThread& me, uint64_t generation,
                                                   const std::atomic<bool>& running, DBLockType kind,
                                                   DBLockType heldKind, const DBLockUser& holder,
                                                   const DBLockPathObj& target, const DBLockArgs* args,
                                                   uint32_t timeout, DBError& error, bool& grow, DBLockHandle* handle) {
        if (!running.load(std::memory_order_acquire)) return false;
        if (holder.mConnection && !holder.mConnection->IsConnected()) return false;
        DBFastPath* fast = ShortWayOf(me, generation, holder, target);
        if (!fast) return false;
        if (!fast->SetOf(kind).mAbove[0]) return false;
        const unsigned char* key = target.mKeyPath.Bytes() + target.mLastPos;
        if (key[0] >= kWordKeyBytes) return false;
        const uint32_t hash = target.mLastHash;
        bool made = false;
        const bool roomy = target.mLastPos <= 16;
        DBRecordWord* word = fast->mLast && fast->mLast->Is(hash, key, roomy)
                                 ? fast->mLast
                                 : fast->mWords->FindOrMake(hash, key, made, roomy);
        uint64_t seen = word->mWord.load(std::memory_order_acquire);
        if (!TakeWord(*fast, *word, seen, WordBit(kind), heldKind != 0)) {
            // Another holder's word in the way of a request that may not wait: refused at
            // once, as the tree would refuse it, naming the holder once per kind in the way
            // (newest first). Its fast path lives while any thread is on the short way.
            DBFastPath* other = FastPathOfWord(seen);
            if (!other || other == fast || timeout != 0 || heldKind != 0) return false;
            if (!WordConflict(*other, seen, kind, holder, target, error)) return false;
            AddInside(me);
            Keep(handle, running, me, generation, *fast, *word);
            return true;
        }
        error = 0;
        grow = made && fast->mWords->NeedsGrowth();
        if (args) AddInside(me);
        Keep(handle, running, me, generation, *fast, *word);
        return true;
    }
    // A run of one holder's requests on records of one table (locks, upgrades or releases of
    // a commit's or a cascade's records, one after the other) readies, every kReadyStep
    // records, the words of the records ahead: the buckets of those kReadyFar ahead, the first
    // words of those kReadyMid ahead, whose buckets were asked for a step before, and the
    // second words of those kReadyNear ahead, whose first words were. Each
    // record's word is then mostly in cache when its request looks it up, rather than each
    // request waiting for memory in turn. Only lines are asked for: what the requests do,
    // and in what order, is unchanged. Nothing is readied while no fast path of this thread
    // serves the holder's records there, or a whole-tree operation is under way.
    static constexpr size_t kReadyStep = 8, kReadyNear = 8, kReadyMid = 16, kReadyFar = 24;
    void ReadyWords(const DBLockUser& holder, const DBLockPathObj& target, const HBSerialKey<9>* rids, size_t count,
                    size_t at) {
        if (!IsRecordTarget(target) || at + kReadyNear >= count) return;
        DBLockThread& me = ThisLockThread();
        const uint64_t generation = Announce(me);
        if (Open(generation))
            if (const DBFastPath* fast = ShortWayOf(me, generation, holder, target))
                ReadyAhead(*fast->mWords, rids, count, at);
        Leave(me);
    }
    static void ReadyAhead(const DBRecordWords& words, const HBSerialKey<9>* rids, size_t count, size_t at) {
        // The hash a record's target is looked up by: that of the id's one sub-key, as the
        // target's last; none for an id a word cannot have.
        const auto hashOf = [](const HBSerialKey<9>& rid, uint32_t& hash) {
            const unsigned char* k = rid.Bytes();
            if (k[0] == 0 || k[1] + 1u != k[0] || k[1] + 1u > kWordKeyBytes) return false;
            hash = SubKeyHash(k + 1);
            return true;
        };
        uint32_t hash;
        // The run's start has had no step before: its nearer buckets are asked for here too.
        if (at == 0)
            for (size_t i = 0; i < std::min(count, kReadyFar); ++i)
                if (hashOf(rids[i], hash)) words.PrefetchBucket(hash);
        for (size_t i = at + kReadyFar; i < std::min(count, at + kReadyFar + kReadyStep); ++i)
            if (hashOf(rids[i], hash)) words.PrefetchBucket(hash);
        for (size_t i = at + kReadyMid; i < std::min(count, at + kReadyMid + kReadyStep); ++i)
            if (hashOf(rids[i], hash)) words.PrefetchFirst(hash);
        for (size_t i = at + kReadyNear; i < std::min(count, at + kReadyNear + kReadyStep); ++i)
            if (hashOf(rids[i], hash)) words.PrefetchSecond(hash);
    }
    // The refusal of a request of the kind by the holder over the other fast path's kinds in
    // the word; false when none of them is in the way (the tree then lets both in).
    static bool WordConflict(const DBFastPath& other, uint64_t seen, DBLockType kind, const DBLockUser& holder,
                             const DBLockPathObj& target, DBError& error) {
        DBLockError conflict(kTimeout);
        conflict.mLockType = kind;
        conflict.mSession = holder.mSession;
        conflict.mTransaction = holder.mTransaction;
        conflict.mPath = target.mKeyPath;
        for (const DBLockType held : {kDBLockExclusive, kDBLockUpdate, kDBLockShared}) {
            if ((seen & WordBit(held)) == 0 || sLockCompat[kind][held]) continue;
            if (other.mHolder.mSession == holder.mSession && other.mHolder.mConnection == holder.mConnection)
                conflict.mSameSession = true;
            DBLockError::Holder named;
            named.mSession = other.mHolder.mSession;
            named.mConnection = other.mHolder.mConnection;
            named.mFileId = other.mFileId;
            conflict.mHolders.push_back(named);
        }
        if (conflict.mHolders.empty()) return false;
        error = DBError(kTimeout);
        error.Set(conflict);
        return true;
    }
    // A record unlock by the word, as WordLock. False when it must go the whole way: the
    // word is not the holder's or does not hold the kind, the fast path is bound to another
    // thread, a whole-tree operation is under way.
    [[gnu::always_inline]] bool WordUnlock(const std::atomic<bool>& running, const DBLockUser& holder,
                                           const DBLockPathObj& target, DBLockType kind, const Notice* notice,
                                           Outbox* outbox, DBLockHandle* handle) {
        DBLockThread& me = ThisLockThread();
        const uint64_t generation = Enter(me);
        const bool done = WordUnlockOnShortWay(me, generation, running, holder, target, kind, notice, outbox, handle);
        Leave(me);
        return done;
    }
    [[gnu::always_inline]] bool WordUnlockOnShortWay(DBLockThread& me, uint64_t generation,
                                                     const std::atomic<bool>& running, const DBLockUser& holder,
                                                     const DBLockPathObj& target, DBLockType kind,
                                                     const Notice* notice, Outbox* outbox, DBLockHandle* handle) {
        DBFastPath* fast = ShortWayOf(me, generation, holder, target);
        if (!fast) return false;
        const uint32_t hash = target.mLastHash;
        const unsigned char* key = target.mKeyPath.Bytes() + target.mLastPos;
        const bool roomy = target.mLastPos <= 16;
        DBRecordWord* word =
            fast->mLast && fast->mLast->Is(hash, key, roomy) ? fast->mLast : fast->mWords->Find(hash, key, roomy);
        if (!word || !GiveWord(*fast, *word, &target, kind, notice, outbox)) return false;
        Keep(handle, running, me, generation, *fast, *word);
        return true;
    }
    // Binds to this thread the holder's fast path that holds the target's record by its
    // word, when another thread has it: a holder's records are often locked by one thread
    // and given back by another (a host's commit runs apart from the calls that locked its
    // records), and the release would otherwise take the record into the tree. With every
    // stripe held and no thread on the short way, as a whole-way request rebinds; the
    // other thread finds it gone at its next look. True when the release can now go the
    // short way on this thread.
    bool BindToThisThread(const DBLockUser& holder, const DBLockPathObj& target) {
        if (!HeldOnAnotherThread(holder, target)) return false;
        const unsigned char* key = target.mKeyPath.Bytes() + target.mLastPos;
        DBLockThread& me = ThisLockThread();
        for (DBLockStripe& stripe : mStripes) stripe.mMutex.lock();
        BeginWorld();
        bool bound = false;
        DBFastPath* fast = FastPathOf(StripeOf(holder), holder, target);
        if (fast && fast->mThread != &me) {
            const DBRecordWord* word = fast->mWords->Find(target.mLastHash, key, target.mLastPos <= 16);
            if (word && FastPathOfWord(word->mWord.load(std::memory_order_acquire)) == fast) {
                fast->mThread = &me;
                bound = true;
            }
        }
        EndWorld();
        for (unsigned i = kStripes; i-- > 0;) mStripes[i].mMutex.unlock();
        return bound;
    }
    // Whether the holder's fast path to the target's record holds it by its word while bound
    // to another thread: a look on the short way, so that a release the rebinding cannot
    // serve takes no whole-tree hold more than before.
    bool HeldOnAnotherThread(const DBLockUser& holder, const DBLockPathObj& target) {
        const unsigned char* key = target.mKeyPath.Bytes() + target.mLastPos;
        if (key[0] >= kWordKeyBytes) return false;
        DBLockThread& me = ThisLockThread();
        const uint64_t generation = Enter(me);
        DBFastPath* fast = me.mFast;
        if (!fast || me.mGeneration != generation || !Fits(*fast, holder, target))
            fast = SearchShortWay(me, generation, holder, target);
        bool other = false;
        if (fast && fast->mThread != &me) {
            const DBRecordWord* word = fast->mWords->Find(target.mLastHash, key, target.mLastPos <= 16);
            other = word && FastPathOfWord(word->mWord.load(std::memory_order_acquire)) == fast;
        }
        Leave(me);
        return other;
    }
    // A release of the kind (or of the one kind held, for kDBUnlockAnyKind) that the fast
    // path holds by the word, as the release by path: false when the word is another's or
    // the tree's, or does not say the kind.
    // The target is read only for a notice.
    [[gnu::always_inline]] bool GiveWord(DBFastPath& fast, DBRecordWord& word, const DBLockPathObj* target,
                                         DBLockType kind, const Notice* notice, Outbox* outbox) {
        const uint64_t seen = word.mWord.load(std::memory_order_acquire);
        if ((seen & ~kWordBits) != reinterpret_cast<uintptr_t>(&fast)) return false;
        if (kind == kDBUnlockAnyKind) {
            const uint64_t kinds = seen & kWordKinds;
            if (kinds == kWordShared) kind = kDBLockShared;
            else if (kinds == kWordUpdate) kind = kDBLockUpdate;
            else if (kinds == kWordExclusive) kind = kDBLockExclusive;
            else return false;  // which is newest is the tree's to say
        }
        const uint64_t bit = WordBit(kind);
        if (bit == 0 || (seen & bit) == 0) return false;
        // The record (whose word says nobody watches it), then the levels above, each told.
        if (notice && notice->mMesgId != 0) [[unlikely]] {
            const DBFastPath::Set& set = fast.SetOf(kind);
            for (int32_t l = fast.mLevels; l-- > 0;)
                NotifyLevel(*set.mAbove[l]->mOwner, *target, notice->mMesgId, nullptr, notice->mSender, *outbox);
        }
        uint64_t next = seen & ~bit;
        if (bit == kWordExclusive) next &= ~kWordUpgraded;
        if ((next & kWordKinds) == 0) {
            // Off the list before the word is free: the next holder links it into its own.
            fast.Unlink(&word);
            next = 0;
        }
        // Nobody else changes a word that one holder holds.
        word.mWord.store(next, std::memory_order_release);
        return true;
    }
    // A record lock by the handle's kept word, on the thread and at the generation the
    // handle kept it, through a fast path that keeps the kind's intention locks above: a
    // look at the generation and one exchange. The thread's record when granted, its count
    // of grants with work left raised when args are given; null when the handle's request
    // must be looked up again (or go the whole way).
    [[gnu::always_inline]] DBLockThread* HandleLock(const DBLockHandle& handle, DBLockType kind, DBLockType heldKind,
                                                    const DBLockArgs* args) {
        DBLockThread* me = tLockThread;
        const uint64_t bit = WordBit(kind);
        if (!me || me != handle.mThread || (handle.mKept & bit) == 0) return nullptr;
        if (heldKind != 0 && (kind != kDBLockExclusive || heldKind != kDBLockUpdate)) return nullptr;
        if (const RCConnection* connection = handle.mHolder.mConnection; connection && !connection->IsConnected())
            return nullptr;
        bool done = false;
        // Any whole-tree operation since (a stop too) changed the generation.
        if (Announce(*me) == handle.mGeneration) [[likely]] {
            DBRecordWord& word = *handle.mWord;
            // A record is mostly free: the exchange is tried on that guess, which takes the
            // word's line from another processor once rather than reading it first.
            uint64_t seen = heldKind != 0 ? word.mWord.load(std::memory_order_acquire) : 0;
            done = TakeWord(*handle.mFast, word, seen, bit, heldKind != 0);
            if (done && args) AddInside(*me);
        }
        Leave(*me);
        return done ? me : nullptr;
    }
    // A record unlock by the handle's kept word, as HandleLock; no notice.
    [[gnu::always_inline]] bool HandleUnlock(const DBLockHandle& handle, DBLockType kind) {
        DBLockThread* me = tLockThread;
        if (!me || me != handle.mThread) return false;
        bool done = false;
        if (Announce(*me) == handle.mGeneration) [[likely]]
            done = GiveWord(*handle.mFast, *handle.mWord, handle.mTarget.Get(), kind, nullptr, nullptr);
        Leave(*me);
        return done;
    }
    // ---- runs of records by their words ----
    // What a run of one holder's requests on the records below one items (a commit's or a
    // cascade's, one after the other) found once for all of them: the fast path that served
    // one of its records on this thread, at the generation it was found at. While that
    // generation lasts the fast path serves every record of the run (they differ from the
    // record it was found for in their ids alone), so that a record is looked up by its id
    // against the fast path's words without its target made or the fast path searched for.
    struct RecordRun {
        DBFastPath* mFast = nullptr;
        uint64_t mGeneration = 1;  // odd: never a generation the short way is open at
        unsigned mPrefix = 0;      // the items' length
        bool mRoomy = false;       // as a record target's word key is looked at
    };
    // Finds the run's fast path from a record's target (items + one id) once a request went
    // the long way, as the record's next request on the short way would find it.
    void CatchRun(RecordRun& run, const DBLockUser& holder, const DBLockPathObj& target, const HBAbstractKey& items) {
        run.mFast = nullptr;
        run.mGeneration = 1;
        if (!IsRecordTarget(target) || target.mLastPos != items.Length() + 1u || !items.IsValid()) return;
        DBLockThread& me = ThisLockThread();
        const uint64_t generation = Announce(me);
        if (Open(generation))
            if (DBFastPath* fast = ShortWayOf(me, generation, holder, target)) {
                run.mFast = fast;
                run.mGeneration = generation;
                run.mPrefix = items.Length();
                run.mRoomy = target.mLastPos <= 16;
            }
        Leave(me);
    }
    // The id's one sub-key, as a record target of the run has it last; null when the id is
    // not one sub-key the run's targets and words can have.
    static const unsigned char* RunKeyOf(const RecordRun& run, const HBSerialKey<9>& rid) {
        const unsigned char* id = rid.Bytes();
        if (id[0] < 2 || id[1] == 0 || id[0] != id[1] + 1u || run.mPrefix + id[0] > DBLockPathObj::kMaxPathLength ||
            id[1] >= kWordKeyBytes)
            return nullptr;
        return id + 1;
    }
    // Whether the run still serves on this thread: at its generation, its fast path bound here.
    [[gnu::always_inline]] static bool RunServes(const RecordRun& run, DBLockThread& me, uint64_t generation) {
        return generation == run.mGeneration && run.mFast->mThread == &me;
    }
    // And a request of the holder may take a word there: the manager running, the
    // holder's connection, if any, still up.
    [[gnu::always_inline]] static bool RunMayTake(const RecordRun& run, DBLockThread& me, uint64_t generation,
                                                  const std::atomic<bool>& running, const DBLockUser& holder) {
        return RunServes(run, me, generation) && running.load(std::memory_order_acquire) &&
               !(holder.mConnection && !holder.mConnection->IsConnected());
    }
    // The run's word of the record of the key, or null.
    [[gnu::always_inline]] static DBRecordWord* RunWordOf(DBFastPath& fast, const RecordRun& run,
                                                          const unsigned char* key) {
        const uint32_t hash = SubKeyHash(key);
        return fast.mLast && fast.mLast->Is(hash, key, run.mRoomy) ? fast.mLast
                                                                   : fast.mWords->Find(hash, key, run.mRoomy);
    }
    // WordLock for the run's record of the key: the same checks, the same word taken, with
    // the same count raised when work is left; false with nothing changed when the record
    // must go the way of its own target.
    [[gnu::always_inline]] bool RunLock(RecordRun& run, const std::atomic<bool>& running, DBLockType kind,
                                        DBLockType heldKind, const DBLockUser& holder, const unsigned char* key,
                                        bool work, bool& grow) {
        DBLockThread& me = ThisLockThread();
        const uint64_t generation = Announce(me);
        bool done = false;
        if (RunMayTake(run, me, generation, running, holder)) {
            DBFastPath& fast = *run.mFast;
            if (fast.SetOf(kind).mAbove[0]) {
                const uint32_t hash = SubKeyHash(key);
                bool made = false;
                DBRecordWord* word = fast.mLast && fast.mLast->Is(hash, key, run.mRoomy)
                                         ? fast.mLast
                                         : fast.mWords->FindOrMake(hash, key, made, run.mRoomy);
                uint64_t seen = word->mWord.load(std::memory_order_acquire);
                if (TakeWord(fast, *word, seen, WordBit(kind), heldKind != 0)) {
                    grow = made && fast.mWords->NeedsGrowth();
                    if (work) AddInside(me);
                    done = true;
                }
            }
        }
        Leave(me);
        return done;
    }
    // An upgrade of the run's record from an edit to a write by the word, as RunLock takes
    // the write and the edit is then given back; false with nothing changed otherwise.
    [[gnu::always_inline]] bool RunUpgrade(RecordRun& run, const std::atomic<bool>& running, const DBLockUser& holder,
                                           const unsigned char* key) {
        DBLockThread& me = ThisLockThread();
        const uint64_t generation = Announce(me);
        bool done = false;
        if (RunMayTake(run, me, generation, running, holder)) {
            DBFastPath& fast = *run.mFast;
            if (fast.SetOf(kDBLockExclusive).mAbove[0]) {
                DBRecordWord* word = RunWordOf(fast, run, key);
                uint64_t seen = word ? word->mWord.load(std::memory_order_acquire) : 0;
                if (word && TakeWord(fast, *word, seen, kWordExclusive, true)) {
                    // The edit beside the write is the holder's, as the grant found: given back.
                    (void)GiveWord(fast, *word, nullptr, kDBLockUpdate, nullptr, nullptr);
                    done = true;
                }
            }
        }
        Leave(me);
        return done;
    }
    // A release of the kind of the run's record by the word, as WordUnlock with the notice
    // given: false with nothing changed when a level above has a watcher to tell (watched
    // then set: the release goes with its own target) or the word cannot serve.
    [[gnu::always_inline]] bool RunUnlock(RecordRun& run, DBLockType kind, const unsigned char* key, bool notice,
                                          bool& watched) {
        DBLockThread& me = ThisLockThread();
        const uint64_t generation = Announce(me);
        bool done = false;
        if (RunServes(run, me, generation)) {
            DBFastPath& fast = *run.mFast;
            if (notice) {
                const DBFastPath::Set& set = fast.SetOf(kind);
                for (int32_t l = 0; l < fast.mLevels && !watched; ++l)
                    watched = !set.mAbove[l] || !set.mAbove[l]->mOwner->mNotes.empty();
            }
            if (!watched) {
                DBRecordWord* word = RunWordOf(fast, run, key);
                done = word && GiveWord(fast, *word, nullptr, kind, nullptr, nullptr);
            }
        }
        Leave(me);
        return done;
    }
    // ReadyWords for the run, by its fast path.
    void RunReady(const RecordRun& run, const HBSerialKey<9>* rids, size_t count, size_t at) {
        if (at + kReadyNear >= count) return;
        DBLockThread& me = ThisLockThread();
        if (RunServes(run, me, Announce(me))) ReadyAhead(*run.mFast->mWords, rids, count, at);
        Leave(me);
    }
    // Whether the holder holds the kind on the record by its word; under any stripe.
    static bool WordHolds(const DBLockInfo* above, const DBLockUser& holder, const DBLockPathObj& target,
                          DBLockType kind) {
        const uint64_t bit = WordBit(kind);
        DBRecordWords* words = above && bit ? above->mWords.load(std::memory_order_acquire) : nullptr;
        const int32_t level = target.mLevel;
        const DBRecordWord* word = words ? words->Find(target.mSubKeyHash[level - 2], SubKeyAt(target, level)) : nullptr;
        if (!word) return false;
        const uint64_t seen = word->mWord.load(std::memory_order_acquire);
        const DBFastPath* fast = FastPathOfWord(seen);
        return fast && (seen & bit) != 0 && SameHolder(fast->mHolder, holder);
    }

    // Grows the words of the target's table once they outgrow their buckets, with every
    // stripe held (no reader inside).
    void GrowWords(const DBLockPathObj& target) {
        for (DBLockStripe& stripe : mStripes) stripe.mMutex.lock();
        BeginWorld();
        const int32_t level = RecordLevelOf(target);
        if (DBLockInfo* above = level != 0 ? FindAt(target, level - 1) : nullptr)
            if (DBRecordWords* words = above->mWords.load(std::memory_order_relaxed); words && words->NeedsGrowth())
                words->Grow();
        EndWorld();
        for (unsigned i = kStripes; i-- > 0;) mStripes[i].mMutex.unlock();
    }

    // ---- fast paths, with the whole tree held ----
    // Keeps the holder's intention locks above a record it was just granted for its next
    // record locks of the kind's family in the same table, unless somebody waits up there.
    void InstallFastPath(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind) {
        if (!WordBit(kind) || !IsRecordTarget(target)) return;
        const DBLockType parent = kDBLockParentLocks[kind];
        const int32_t levels = target.mLevel - 1;
        DBInternalLock* above[3] = {};
        DBLockTable* table = &mRoot;
        DBLockInfo* info = nullptr;
        for (int32_t l = 0; l < levels; ++l) {
            info = table ? Find(*table, target) : nullptr;
            if (!info || !info->mWaiting.empty()) return;
            DBInternalLock* lock = GrantedOf(*info, holder, parent);
            if (!lock || !lock->mIndexed) return;
            above[l] = lock;
            table = info->mChild.get();
        }
        DBLockStripe& stripe = StripeOf(holder);
        DBFastPath* fast = FastPathOf(stripe, holder, target);
        if (!fast) {
            fast = new DBFastPath;
            fast->mHolder = holder;
            fast->mFileId = target.mFileId;
            fast->mSecondId = target.mSecondId;
            fast->mLevels = levels;
            fast->mPrefixLength = uint8_t(target.mSubKeyPos[levels - 1] - 1);
            std::memcpy(fast->mPrefix, target.mKeyPath.Bytes() + 1, fast->mPrefixLength);
            fast->mParent = info;
            fast->mWords = &WordsOf(*info);
            stripe.AddFast(fast);
        }
        // The short way is this thread's from now on: another thread of the holder goes the
        // whole way until it comes here itself.
        fast->mThread = &ThisLockThread();
        DBFastPath::Set& set = fast->SetOf(kind);
        if (set.mAbove[0]) return;
        for (int32_t l = 0; l < levels; ++l) {
            TakeUse(stripe, above[l]);
            set.mAbove[l] = above[l];
        }
    }
    // The record locks of a word taken into the tree as the whole way would have made them,
    // each with its uses of the intention locks above; the word then says the tree keeps them.
    void Materialize(DBFastPath& fast, DBRecordWord& word) {
        const uint64_t seen = word.mWord.load(std::memory_order_relaxed);
        HBKey<DBLockPathObj::kMaxPathLength> key;
        unsigned char* k = key.Bytes();
        k[0] = uint8_t(fast.mPrefixLength + word.mKey[0] + 1);
        std::memcpy(k + 1, fast.mPrefix, fast.mPrefixLength);
        std::memcpy(k + 1 + fast.mPrefixLength, word.mKey, word.mKey[0] + 1u);
        const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(fast.mFileId, key, fast.mSecondId);
        DBLockInfo& parent = *fast.mParent;
        if (!parent.mChild) parent.mChild = mMemMgr.NewLockTable(parent.mLevel + 1);
        DBLockInfo& info = FindOrMake(*parent.mChild, *target);
        DBLockStripe& stripe = StripeOf(fast.mHolder);
        fast.Unlink(&word);
        for (const DBLockType kind : {kDBLockShared, kDBLockUpdate, kDBLockExclusive}) {
            if ((seen & WordBit(kind)) == 0) continue;
            DBInternalLock* lock = mMemMgr.NewInternalLock();
            lock->mUses = 1;
            lock->mKind = kind;
            lock->mHolder = fast.mHolder;
            lock->mOwner = &info;
            lock->mPath = info.mPath.Get();
            lock->mLevel = info.mLevel;
            lock->mHeldKind = kind == kDBLockExclusive && (seen & kWordUpgraded) ? kDBLockUpdate : 0;
            lock->mSecondId = fast.mSecondId;
            ++info.mLive;
            AddToIndex(lock);
            Grant(info, lock);
            DBFastPath::Set& set = fast.SetOf(kind);
            for (int32_t l = 0; l < fast.mLevels; ++l) TakeUse(stripe, set.mAbove[l]);
        }
        info.mWord = &word;
        word.mWord.store(kWordSlow, std::memory_order_release);
    }
    // Takes the fast path's records into the tree and gives back its kept intention locks.
    void DropFastPath(DBFastPath* fast) {
        while (DBRecordWord* word = fast->mHeld) Materialize(*fast, *word);
        for (DBFastPath::Set& set : fast->mSets) {
            if (!set.mAbove[0]) continue;
            for (int32_t l = fast->mLevels; l-- > 0;) {
                DBInternalLock* lock = set.mAbove[l];
                if (UnlockOne(*lock->mOwner, lock)) Retire(lock);
            }
            set = DBFastPath::Set();
        }
        StripeOf(fast->mHolder).RemoveFast(fast);
        delete fast;
    }
    template <typename Which>
    void DropFastPaths(Which&& which) {
        for (DBLockStripe& stripe : mStripes)
            for (DBFastPath* fast = stripe.mFast; fast;) {
                DBFastPath* const next = fast->mNext;
                if (which(*fast)) DropFastPath(fast);
                fast = next;
            }
    }
    void DropAllFastPaths() {
        DropFastPaths([](const DBFastPath&) { return true; });
    }
    // A kill of the holder's locks (of every transaction of its session when allTransactions,
    // on one file unless fileId is 0) for its fast paths: their words are given back as the
    // kill would give back their locks (nobody waits on a word, no notice goes), then the
    // intention locks kept above.
    void ReleaseFastPaths(const DBLockUser& holder, int32_t fileId, bool allTransactions) {
        DBLockStripe& stripe = StripeOf(holder);
        for (DBFastPath* fast = stripe.mFast; fast;) {
            DBFastPath* const next = fast->mNext;
            if (EntryKey(fast->mHolder) == EntryKey(holder) && (allTransactions || SameHolder(fast->mHolder, holder)) &&
                (fileId == 0 || fast->mFileId == fileId)) {
                while (DBRecordWord* word = fast->mHeld) {
                    fast->Unlink(word);
                    word->mWord.store(0, std::memory_order_release);
                }
                DropFastPath(fast);
            }
            fast = next;
        }
    }
    bool AnyFastPath() const {
        for (const DBLockStripe& stripe : mStripes)
            if (stripe.mFast) return true;
        return false;
    }
    // The word of the record on the target's path (made when wanted), or null.
    DBRecordWord* WordOnPath(const DBLockPathObj& target, int32_t level, bool make) {
        DBLockInfo* above = FindAt(target, level - 1);
        if (!above) return nullptr;
        const uint32_t hash = target.mSubKeyHash[level - 2];
        if (!make) {
            DBRecordWords* words = above->mWords.load(std::memory_order_acquire);
            return words ? words->Find(hash, SubKeyAt(target, level)) : nullptr;
        }
        DBRecordWords& words = WordsOf(*above);
        if (words.NeedsGrowth()) words.Grow();
        return words.FindOrMake(hash, SubKeyAt(target, level));
    }
    // The record on the target's path taken into the tree when a fast path holds it.
    void MaterializeOnPath(const DBLockPathObj& target) {
        const int32_t level = RecordLevelOf(target);
        if (level == 0) return;
        DBRecordWord* word = WordOnPath(target, level, false);
        if (!word) return;
        const uint64_t seen = word->mWord.load(std::memory_order_acquire);
        if (DBFastPath* fast = FastPathOfWord(seen)) Materialize(*fast, *word);
    }
    // The reverse of Materialize, once the tree keeps on the record only what the word can
    // say: one holder's locks of record kinds, one use each, nobody waiting or watching, and
    // that holder's fast path keeping each kind's intention locks above, which the locks'
    // uses above went to. A second holder's short look (a copy's read lock) would otherwise
    // leave the record to the whole way until its holder let go of it. With the whole tree
    // held.
    void ReturnToWord(const DBLockPathObj& target) {
        if (!IsRecordTarget(target)) return;
        DBLockInfo* above = FindAt(target, target.mLevel - 1);
        DBLockTable* table = above ? above->mChild.get() : nullptr;
        DBLockInfo* info = table ? Find(*table, target) : nullptr;
        if (!info || !info->mWord || !info->mWaiting.empty() || !info->mNotes.empty() || info->mChild ||
            info->mWords.load(std::memory_order_relaxed) || info->mGranted.empty() ||
            info->mLive != int(info->mGranted.size()))
            return;
        const DBLockUser holder = info->mGranted.front()->mHolder;
        DBLockStripe& stripe = StripeOf(holder);
        DBFastPath* fast = FastPathOf(stripe, holder, target);
        if (!fast || fast->mParent != above || fast->mWords != above->mWords.load(std::memory_order_relaxed)) return;
        uint64_t bits = 0;
        for (const DBInternalLock* lock : info->mGranted) {
            const uint64_t bit = WordBit(lock->mKind);
            if (bit == 0 || (bits & bit) != 0 || !SameHolder(lock->mHolder, holder) || lock->mUses != 1 ||
                lock->mPins != 0 || lock->mSecondId != fast->mSecondId)
                return;
            if (lock->mHeldKind != 0 && !(lock->mKind == kDBLockExclusive && lock->mHeldKind == kDBLockUpdate)) return;
            bits |= bit | (lock->mHeldKind != 0 ? kWordUpgraded : 0);
            const DBFastPath::Set& set = fast->SetOf(lock->mKind);
            if (!set.mAbove[0]) return;
            // The kept lock is the holder's only one of the parent kind at its level, so
            // the record's use above is on it, beside the use of its own.
            const DBLockType parent = kDBLockParentLocks[lock->mKind];
            for (int32_t l = 0; l < fast->mLevels; ++l) {
                const DBInternalLock* kept = set.mAbove[l];
                if (kept->mUses < 2 || kept->mState != kGranted) return;
                unsigned same = 0;
                for (const DBInternalLock* g : kept->mOwner->mGranted)
                    same += g->mKind == parent && SameHolder(g->mHolder, holder) ? 1u : 0u;
                if (same != 1) return;
            }
        }
        DBRecordWord* word = info->mWord;
        while (!info->mGranted.empty()) {
            DBInternalLock* lock = info->mGranted.back();
            const DBFastPath::Set& set = fast->SetOf(lock->mKind);
            for (int32_t l = 0; l < fast->mLevels; ++l) DropUse(stripe, set.mAbove[l]);
            if (UnlockOne(*info, lock)) Retire(lock);
        }
        if (!info->IsEmpty()) return;  // not reached: every lock there was the holder's
        Drop(*table, info);            // frees the word for the short way
        fast->Link(word);
        word->mWord.store(reinterpret_cast<uintptr_t>(fast) | bits, std::memory_order_release);
    }
    // Before the tree makes or uses the record's info on a request's way down: the word says
    // from now on that the tree keeps the record. The caller's info for the record gets it.
    DBRecordWord* ClaimWord(const DBLockPathObj& target, int32_t level, DBLockInfo& above) {
        if (SubKeyAt(target, level)[0] >= kWordKeyBytes) return nullptr;
        DBRecordWords& words = WordsOf(above);
        if (words.NeedsGrowth()) words.Grow();
        DBRecordWord* word = words.FindOrMake(target.mSubKeyHash[level - 2], SubKeyAt(target, level));
        const uint64_t seen = word->mWord.load(std::memory_order_acquire);
        if (DBFastPath* fast = FastPathOfWord(seen)) Materialize(*fast, *word);
        else if (seen == 0) word->mWord.store(kWordSlow, std::memory_order_release);
        return word;
    }

    // A node lock (kinds as for records) through the holder's remembered intention locks on
    // the file and the table, under its stripe and the stripe of the node's entry at level
    // 3, which with the node's table below it no other holder's record or node request
    // touches without. Only a request that is granted at once goes this way: one that may
    // not wait is left to the whole way, where its refusal gives back what it took. The
    // locks above are taken only while in use and never left dormant: nodes are locked by
    // many short transactions, whose kept locks would pile up on the file's and table's
    // lists until a whole-tree operation.
    DBLockStripe* FastLockNode(const std::atomic<bool>& running, DBLockType kind, DBLockType heldKind,
                               const DBLockUser& holder, const DBLockPathObj& target, const DBLockArgs* args,
                               uint32_t timeout, DBError& error) {
        if (timeout == 0) return nullptr;
        DBLockStripe& mine = StripeOf(holder);
        DBLockStripe& node = StripeAt(target, kRecordLevel);
        Stripes hold(mine, node);
        if (!running.load(std::memory_order_acquire)) return nullptr;
        if (holder.mConnection && !holder.mConnection->IsConnected()) return nullptr;
        DBLocksPerUser::RecordPath* path = RecordPathOf(holder, target, kDBLockParentLocks[kind]);
        if (!path) return nullptr;
        DBInternalLock* const* above = path->mAbove;
        const int32_t levels = path->mLevels;
        for (int32_t l = 0; l < levels; ++l)
            if (above[l]->mUses == 0) return nullptr;
        DBLockTable* table = above[levels - 1]->mOwner->mChild.get();
        if (!table) return nullptr;
        // Granted at once at both levels: nobody else holds or waits there.
        const auto atOnce = [&](const DBLockInfo* info) {
            return !info || (info->mWaiting.empty() && OnlyHolder(*info, holder));
        };
        DBLockInfo* entry = Find(*table, target);
        DBLockInfo* info = entry && entry->mChild ? Find(*entry->mChild, target) : nullptr;
        if (!atOnce(entry) || !atOnce(info)) return nullptr;
        // A new entry claims its word first: a record lock by the word on the same key
        // sends this request the whole way, and this claim sends that one.
        DBRecordWord* word = nullptr;
        if (!entry && SubKeyAt(target, kRecordLevel)[0] < kWordKeyBytes) {
            word = WordsOf(*above[levels - 1]->mOwner)
                       .FindOrMake(target.mSubKeyHash[kRecordLevel - 2], SubKeyAt(target, kRecordLevel));
            uint64_t free = 0;
            if (!word->mWord.compare_exchange_strong(free, kWordSlow, std::memory_order_acq_rel,
                                                     std::memory_order_acquire))
                return nullptr;
        }
        for (int32_t l = 0; l < levels; ++l) TakeUse(mine, above[l]);
        if (!entry) {
            entry = &FindOrMake(*table, target, mine.mMemMgr);
            entry->mWord = word;
        }
        DBInternalLock* out = above[levels - 1];
        error = LockLevel(*entry, kind, heldKind, holder, target, args, timeout, out, mine.mMemMgr);
        if (error == 0) {
            if (!entry->mChild) entry->mChild = node.mMemMgr.NewLockTable(kItemLevel);
            if (!info) info = &FindOrMake(*entry->mChild, target, mine.mMemMgr);
            error = LockLevel(*info, kind, heldKind, holder, target, args, timeout, out, mine.mMemMgr);
        }
        if (LeavesWork(error, args)) mine.mActive.fetch_add(1, std::memory_order_relaxed);
        return &mine;
    }
    // A node unlock as FastLockNode: false when it must go the whole way (nothing
    // remembered, a lock missing at the node or its entry, a last use above).
    bool FastUnlockNode(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind, const Notice& notice,
                        Outbox& outbox) {
        DBLockStripe& mine = StripeOf(holder);
        DBLockStripe& node = StripeAt(target, kRecordLevel);
        Stripes hold(mine, node);
        const DBLockType parent = kDBLockParentLocks[kind];
        DBLocksPerUser::RecordPath* path = RecordPathOf(holder, target, parent);
        if (!path) return false;
        DBInternalLock* const* above = path->mAbove;
        const int32_t levels = path->mLevels;
        for (int32_t l = 0; l < levels; ++l)
            if (above[l]->mUses <= 1) return false;
        DBLockTable* table = above[levels - 1]->mOwner->mChild.get();
        DBLockInfo* entry = table ? Find(*table, target) : nullptr;
        DBLockInfo* info = entry && entry->mChild ? Find(*entry->mChild, target) : nullptr;
        DBInternalLock* lock = info ? FindToRelease(*info, holder, kind) : nullptr;
        DBInternalLock* entryLock = lock ? FindToRelease(*entry, holder, parent) : nullptr;
        if (!entryLock) return false;
        // As the release by path: the node first, then each level above, each told.
        if (notice.mMesgId != 0) NotifyLevel(*info, target, notice.mMesgId, nullptr, notice.mSender, outbox);
        if (UnlockOne(*info, lock)) Retire(lock, mine.mMemMgr);
        if (info->IsEmpty()) Drop(*entry->mChild, info, mine.mMemMgr);
        if (notice.mMesgId != 0) NotifyLevel(*entry, target, notice.mMesgId, nullptr, notice.mSender, outbox);
        if (UnlockOne(*entry, entryLock)) Retire(entryLock, mine.mMemMgr);
        for (int32_t l = levels; l-- > 0;) {
            if (notice.mMesgId != 0)
                NotifyLevel(*above[l]->mOwner, target, notice.mMesgId, nullptr, notice.mSender, outbox);
            DropUse(mine, above[l]);
        }
        return true;
    }

    // ---- notices ----
    // A message for one watcher or holder: the file id, then the package (ids 16 to 112)
    // or the target's key path. The shape goes by the id without kDBAttnHostFileId, which
    // only says how the file id is to be read: a holder's text message keeps its text.
    static std::unique_ptr<DBMesg> MakeNotice(uint32_t mesgId, int32_t fileId, const DBLockPathObj& target,
                                              const DBNotifyPkg* package, const DBMesgAddr& to) {
        const uint32_t shape = mesgId & ~uint32_t(kDBAttnHostFileId);
        auto message = std::make_unique<DBMesg>(DBMesg::CapacityFor(shape));
        message->SetMesgId(mesgId);
        message->Push(uint32_t(fileId));
        if (DBMesg::IsTextNotice(shape)) {
            const DBNotifyPkg empty;
            const DBNotifyPkg& p = package ? *package : empty;
            message->Push(p.mMessage);
            message->Push(p.mSenderName);
            message->Push(p.mValue);
        } else {
            message->Push(target.mKeyPath);
        }
        message->mDestination = to;
        return message;
    }
    // Every watcher of this level that asked for the message id, except the sender.
    static void NotifyLevel(const DBLockInfo& info, const DBLockPathObj& target, uint32_t mesgId,
                            const DBNotifyPkg* package, const DBMesgAddr& sender, Outbox& outbox) {
        if (mesgId == 0) return;
        for (const DBInternalLock* note : info.mNotes) {
            if (note->mKind != kDBLockNotify || (note->mNotifyKinds & mesgId) == 0) continue;
            const DBMesgAddr& to = note->mReplyAddress;
            if (to.GetSessionID() == sender.GetSessionID() && to.GetConnection() == sender.GetConnection()) continue;
            outbox.push_back(MakeNotice(mesgId, note->mSecondId, target, package, to));
        }
    }
    // Every holder of this level whose granted lock is in the way of a request of the
    // kind; holders of intention kinds only at the target's own level.
    static void NotifyLevelOfConflict(const DBLockInfo& info, const DBLockUser& holder, const DBLockPathObj& target,
                                      DBLockType kind, uint32_t mesgId, const DBNotifyPkg* package, Outbox& outbox) {
        if (mesgId == 0) return;
        for (const DBInternalLock* g : info.mGranted) {
            if (SameHolder(g->mHolder, holder) || sLockCompat[kind][g->mKind]) continue;
            if (g->mKind >= kDBLockIntentNotify && g->mKind <= kDBLockIntentExclusive && info.mLevel < target.mLevel)
                continue;
            const int32_t fileId = g->mPath ? g->mPath->mFileId : 0;
            outbox.push_back(MakeNotice(mesgId | kDBAttnHostFileId, fileId, target, package,
                                        DBMesgAddr(g->mHolder.mSession, g->mHolder.mConnection)));
        }
    }
    // The same at each level from the file down to the target, as far as the tree goes.
    void NotifyPath(const DBLockPathObj& target, const std::function<void(const DBLockInfo&)>& level) {
        DBLockTable* table = &mRoot;
        for (int32_t l = 1; l <= target.mLevel && table; ++l) {
            const DBLockInfo* info = Find(*table, target);
            if (!info) return;
            level(*info);
            table = info->mChild.get();
        }
    }
    // Releases the lock's own level and the parent-kind uses above it.
    void UnlockPartialPath(const DBInternalLock* lock) {
        if (!lock || !lock->mPath) return;
        const DBLockUser holder = lock->mHolder;
        const DBLockType kind = lock->mKind;
        const RefCountedObjPtr<DBLockPathObj> cut = CutPath(*lock->mPath, lock->mLevel);
        if (cut) Unlock(holder, *cut, kind);
    }
    static RefCountedObjPtr<DBLockPathObj> CutPath(const DBLockPathObj& path, int32_t level) {
        if (level <= 0) return {};
        HBKey<DBLockPathObj::kMaxPathLength> key;
        key = path.mKeyPath;
        while (key.SubKeyCount() + 1 > level) key.TruncateLast();
        return DBLockPathObj::Make(path.mFileId, key, path.mSecondId);
    }

    void KillAll(const DBLockUser& holder, int32_t fileId, bool allTransactions) {
        std::vector<uint32_t> lastUses;
        int32_t lastLevel = -1;
        for (;;) {
            DBLocksPerUser* entry = EntryOf(holder);
            if (!entry) return;
            std::vector<DBInternalLock*> candidates;
            int32_t deepest = -1;
            for (DBInternalLock* lock = entry->mHead; lock; lock = lock->mIndexNext) {
                if (!allTransactions && !SameHolder(lock->mHolder, holder)) continue;
                if (fileId != 0 && (!lock->mPath || lock->mPath->mFileId != fileId)) continue;
                if (lock->mLevel > deepest) {
                    candidates.clear();
                    deepest = lock->mLevel;
                }
                if (lock->mLevel == deepest) candidates.push_back(lock);
            }
            if (candidates.empty()) return;
            std::vector<uint32_t> uses;
            for (DBInternalLock* lock : candidates) uses.push_back(lock->mUses);
            if (uses == lastUses && deepest == lastLevel) {
                // No progress: drop what is left so that the kill ends.
                for (DBInternalLock* lock : candidates) RemoveFromIndex(lock);
                continue;
            }
            lastUses = uses;
            lastLevel = deepest;
            for (DBInternalLock* lock : candidates) {
                // A release may have taken a later candidate with it (two watchers of
                // one holder on one target are released newest first): only locks
                // still listed are alive.
                if (!IsIndexed(holder, lock)) continue;
                switch (lock->mState) {
                case kWaiting:
                case kGranted:
                case kNotification:
                    UnlockPartialPath(lock);
                    break;
                default:
                    RemoveFromIndex(lock);
                    break;
                }
            }
        }
    }

    // ---- collection ----
    void Collect(DBLockTable& table) {
        for (DBLockShard& shard : table.mShards) {
            for (DBLockInfo*& head : shard.mChains) {
                for (DBLockInfo** at = &head; *at;) {
                    DBLockInfo* info = *at;
                    if (info->mChild) {
                        Collect(*info->mChild);
                        if (info->mChild->Count() == 0) info->mChild.reset();
                    }
                    if (DBRecordWords* words = info->mWords.load(std::memory_order_relaxed)) {
                        words->Sweep();
                        if (words->Empty()) delete info->mWords.exchange(nullptr, std::memory_order_relaxed);
                    }
                    if (info->IsEmpty()) {
                        *at = info->mNextInChain;
                        --shard.mCount;
                        mMemMgr.FreeLockInfo(info);
                    } else {
                        at = &info->mNextInChain;
                    }
                }
            }
            if (shard.mCount == 0) std::vector<DBLockInfo*>().swap(shard.mChains);
        }
    }

    // Every waiting lock is cancelled (Stop).
    static void CancelAll(DBLockTable& table) {
        ForEach(table, [](DBLockInfo& info) {
            const std::vector<DBInternalLock*> waiting = info.mWaiting;
            for (DBInternalLock* w : waiting) {
                Unqueue(info, w);
                w->mState = kStateCancelled;
                w->PostAll(202);
            }
            if (info.mChild) CancelAll(*info.mChild);
        });
    }
    // Frees every lock left (destruction).
    void FreeAll(DBLockTable& table) {
        ForEach(table, [this](DBLockInfo& info) {
            if (info.mChild) FreeAll(*info.mChild);
            CountUnqueued(info.mWaiting.size());
            for (auto* list : {&info.mGranted, &info.mNotes, &info.mWaiting})
                for (DBInternalLock* lock : *list) mMemMgr.FreeInternalLock(lock);
            info.mWaiting.clear();
        });
    }

    void View(const DBLockTable& table, std::vector<InfoView>& out) const {
        ForEach(table, [&](const DBLockInfo& entry) {
            {
                const DBLockInfo* info = &entry;
                InfoView view{};
                view.mFileId = info->mPath->mFileId;
                HBKey<DBLockPathObj::kMaxPathLength> path;
                path = info->mPath->mKeyPath;
                while (path.SubKeyCount() + 1 > info->mLevel) path.TruncateLast();
                view.mPath.assign(path.Bytes(), path.Bytes() + path.Length() + 1);
                view.mLevel = info->mLevel;
                view.mGroup = info->mGroup;
                // The uses of each kind: the info itself counts the locks that hold them.
                for (const auto* list : {&info->mGranted, &info->mNotes})
                    for (const DBInternalLock* l : *list) view.mCounts[l->mKind] += l->mUses;
                auto add = [](std::vector<LockView>& to, const std::vector<DBInternalLock*>& from) {
                    for (const DBInternalLock* l : from)
                        to.push_back({l->mHolder.mSession, l->mHolder.mTransaction, l->mHolder.mConnection, l->mKind,
                                      l->mHeldKind, l->mState, l->mUses});
                };
                add(view.mGranted, info->mGranted);
                add(view.mWaiting, info->mWaiting);
                add(view.mNotes, info->mNotes);
                out.push_back(std::move(view));
                if (info->mChild) View(*info->mChild, out);
            }
        });
    }
    static size_t CountInfos(const DBLockTable& table) {
        size_t n = 0;
        ForEach(table, [&n](const DBLockInfo& info) { n += 1 + (info.mChild ? CountInfos(*info.mChild) : 0); });
        return n;
    }
};

// The whole tree: every stripe, dormant intention locks given back first.
class DBLockWorld {
public:
    explicit DBLockWorld(DBLockMgr::Tree& tree) : mTree(tree) { lock(); }
    // For a request or release on one path: only what could change it there is purged. The
    // kind (and held kind) of a request or release of an intention kind lets the holders'
    // kept locks at the target's own level stand.
    DBLockWorld(DBLockMgr::Tree& tree, const DBLockPathObj& path, DBLockType kind = kDBLockNone,
                DBLockType heldKind = kDBLockNone)
        : mTree(tree), mPath(&path), mKind(kind), mHeldKind(heldKind) {
        lock();
    }
    // For the holder's release of the kind on one path.
    struct Release {
        const DBLockUser& mHolder;
        DBLockType mKind;
    };
    DBLockWorld(DBLockMgr::Tree& tree, const DBLockPathObj& path, Release release)
        : mTree(tree), mPath(&path), mKind(release.mKind), mReleaser(&release.mHolder) {
        lock();
    }
    // For a release of everything of a holder, which gives back its fast paths itself: every
    // dormant lock is given back, and nobody's fast path is dropped.
    struct KeepFastPaths {};
    DBLockWorld(DBLockMgr::Tree& tree, KeepFastPaths) : mTree(tree), mKeepFast(true) { lock(); }
    ~DBLockWorld() {
        if (mHeld) unlock();
    }
    DBLockWorld(const DBLockWorld&) = delete;
    DBLockWorld& operator=(const DBLockWorld&) = delete;
    void lock() {
        for (DBLockStripe& stripe : mTree.mStripes) stripe.mMutex.lock();
        mTree.BeginWorld();
        mHeld = true;
        if (mPath) {
            mTree.PurgeOn(*mPath, mKind, mHeldKind, mReleaser);
            return;
        }
        mTree.Purge();
        if (!mKeepFast) mTree.DropAllFastPaths();
    }
    void unlock() {
        mHeld = false;
        mTree.EndWorld();
        for (unsigned i = kStripes; i-- > 0;) mTree.mStripes[i].mMutex.unlock();
    }

private:
    DBLockMgr::Tree& mTree;
    const DBLockPathObj* mPath = nullptr;
    DBLockType mKind = kDBLockNone, mHeldKind = kDBLockNone;
    const DBLockUser* mReleaser = nullptr;
    bool mKeepFast = false;
    bool mHeld = false;
};

// ---- the manager ----

std::atomic<DBLockMgr*> DBLockMgr::sLockMgr{nullptr};

namespace {
std::mutex sLifeMutex;  // orders Startup and Shutdown
std::atomic<unsigned> sStartCount{0};
}  // namespace

DBLockMgr::DBLockMgr()
    : mTree(std::make_unique<Tree>()), mRemoteWaits(std::make_unique<DBRemoteWaitList>()),
      mContinue(std::make_unique<DBLockContinueThread>()) {
    mContinue->Start();
}

DBLockMgr::~DBLockMgr() {
    // The continuation thread runs on while the stop cancels its parked requests.
    Stop();
    mContinue->Stop();
    DBLockWorld hold(*mTree);
    mTree->FreeAll(mTree->mRoot);
}

void DBLockMgr::Startup() {
    std::lock_guard<std::mutex> hold(sLifeMutex);
    if (sStartCount++ == 0) sLockMgr.store(new DBLockMgr, std::memory_order_release);
}

void DBLockMgr::Shutdown() {
    std::lock_guard<std::mutex> hold(sLifeMutex);
    if (sStartCount.load() == 0 || --sStartCount != 0) return;
    DBLockMgr* manager = sLockMgr.load(std::memory_order_acquire);
    manager->Stop();
    sLockMgr.store(nullptr, std::memory_order_release);
    manager->KillAllLocks();
    delete manager;
}

void DBLockMgr::Stop() {
    // Cleared before the tree is taken: whatever runs with the tree held after the
    // cancellation below sees it and ends cancelled, so that no request queues or is
    // granted anew once the waiting ones are cancelled.
    mRunning.store(false, std::memory_order_release);
    {
        DBLockWorld hold(*mTree);
        Tree::CancelAll(mTree->mRoot);
    }
    // Guests waiting for their host's answer end too; their calls leave the manager.
    mRemoteWaits->CancelAll(kCancelled);
    const auto inside = [this] {
        if (mActive.load(std::memory_order_acquire) != 0) return true;
        for (const DBLockStripe& stripe : mTree->mStripes)
            if (stripe.mActive.load(std::memory_order_acquire) != 0) return true;
        return Tree::AnyInside();
    };
    while (inside()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DBError DBLockMgr::Enter() {
    mActive.fetch_add(1, std::memory_order_acq_rel);
    if (IsRunning()) return 0;
    Leave();
    return kCancelled;
}

[[gnu::always_inline]] inline DBError DBLockMgr::LockFrom(DBLockType kind, DBLockType heldKind,
                                                         const DBLockUser& holder, const DBLockPathObj& target,
                                                         const DBLockArgs* args, uint32_t timeout,
                                                         DBLockHandle* handle) {
    // A record lock by its word: the kinds of a word are record kinds.
    if (Tree::IsRecordTarget(target) && Tree::WordKinds(kind, heldKind)) {
        bool grow = false;
        DBError error;
        if (DBLockThread* inside =
                mTree->WordLock(mRunning, kind, heldKind, holder, target, args, timeout, error, grow, handle)) {
            if (grow || Tree::LeavesWork(error, args)) [[unlikely]]
                return AfterShortLock(*inside, grow, error, kind, holder, target, args);
            return error;
        }
    }
    return LockWholeWay(kind, heldKind, holder, target, args, timeout);
}

DBError DBLockMgr::LocalLock(DBLockType kind, DBLockType heldKind, const DBLockUser& holder,
                             const DBLockPathObj& target, const DBLockArgs* args, uint32_t timeout) {
    return LockFrom(kind, heldKind, holder, target, args, timeout, nullptr);
}

DBError DBLockMgr::LocalLock(DBLockHandle& handle, DBLockType kind, DBLockType heldKind, const DBLockArgs* args,
                             uint32_t timeout) {
    if (DBLockThread* inside = mTree->HandleLock(handle, kind, heldKind, args)) [[likely]] {
        if (args) [[unlikely]]
            return AfterShortLock(*inside, false, 0, kind, handle.mHolder, *handle.mTarget, args);
        return 0;
    }
    return LockLookingUp(handle, kind, heldKind, args, timeout);
}

[[gnu::noinline]] DBError DBLockMgr::LockLookingUp(DBLockHandle& handle, DBLockType kind, DBLockType heldKind,
                                                   const DBLockArgs* args, uint32_t timeout) {
    if (!handle.mTarget) return kCancelled;
    return LockFrom(kind, heldKind, handle.mHolder, *handle.mTarget, args, timeout, &handle);
}

[[gnu::noinline]] DBError DBLockMgr::AfterShortLock(DBLockThread& inside, bool grow, DBError error,
                                                    DBLockType kind, const DBLockUser& holder,
                                                    const DBLockPathObj& target, const DBLockArgs* args) {
    if (grow) mTree->GrowWords(target);
    if (!Tree::LeavesWork(error, args)) return error;
    if (error == 0) error = AfterGrant(kind, holder, target, args);
    DBLockError::NameHolders(error);
    Tree::DropInside(inside);
    return error;
}

[[gnu::noinline]] DBError DBLockMgr::LockWholeWay(DBLockType kind, DBLockType heldKind, const DBLockUser& holder,
                                                  const DBLockPathObj& target, const DBLockArgs* args,
                                                  uint32_t timeout) {
    NoticeRun::FlushThread();
    // A record or node lock, or an upgrade of one (the commit's, from editing to writing).
    const bool kinds = Tree::RecordKind(kind) && (heldKind == 0 || Tree::RecordKind(heldKind));
    const bool node = kinds && Tree::IsNodeTarget(target);
    const bool record = !node && kinds && Tree::IsRecordTarget(target);
    if (node) {
        DBError error;
        if (DBLockStripe* inside = mTree->FastLockNode(mRunning, kind, heldKind, holder, target, args, timeout, error)) {
            if (!Tree::LeavesWork(error, args)) return error;
            if (error == 0) error = AfterGrant(kind, holder, target, args);
            DBLockError::NameHolders(error);
            inside->mActive.fetch_sub(1, std::memory_order_release);
            return error;
        }
    }
    if (DBError error = Enter(); error != 0) return error;
    DBError error;
    {
        DBLockWorld tree(*mTree, target, kind, heldKind);
        error = LockLocked(tree, kind, heldKind, holder, target, args, timeout);
        if (error == 0 && (record || node)) mTree->RememberRecordPath(holder, target, kind);
        if (error == 0 && record) {
            mTree->InstallFastPath(holder, target, kind);
            mTree->ReturnToWord(target);
        }
    }
    if (error == 0) error = AfterGrant(kind, holder, target, args);
    DBLockError::NameHolders(error);
    Leave();
    return error;
}

DBError DBLockMgr::LockLocked(DBLockWorld& tree, DBLockType kind, DBLockType heldKind,
                              const DBLockUser& holder, const DBLockPathObj& target, const DBLockArgs* args,
                              uint32_t timeout) {
    DBLockWaiter waiter;
    DBError error = StartRequest(waiter, kind, heldKind, holder, target, args, timeout);
    while (error == kQueued) {
        error = 0;
        bool waiting = waiter.mLock->mState == kWaiting;
        while (waiting) {
            tree.unlock();
            const int code = waiter.mBlock.Block();
            tree.lock();
            error = ApplyStatus(waiter, code, waiting);
        }
        error = FinishLevel(waiter, error);
    }
    return error;
}

DBError DBLockMgr::StartRequest(DBLockWaiter& waiter, DBLockType kind, DBLockType heldKind,
                                const DBLockUser& holder, const DBLockPathObj& target, const DBLockArgs* args,
                                uint32_t timeout) {
    if (!ValidKind(kind) || !ValidKind(heldKind)) return kCancelled;
    if (holder.mConnection && !holder.mConnection->IsConnected()) return kCancelled;
    if (target.mLevel <= 0) return kFileMissing;
    // Checked again with the tree held: a stop may have cancelled the waiting requests
    // since the request entered.
    if (!IsRunning()) return kCancelled;
    waiter.mKind = kind;
    waiter.mHeldKind = heldKind;
    waiter.mHolder = holder;
    waiter.mTarget = const_cast<DBLockPathObj*>(&target);
    waiter.mHasArgs = args != nullptr;
    if (args) waiter.mArgs = *args;
    waiter.mTimeout = timeout;
    // A request that may not wait never queues, and needs no deadline.
    if (timeout != 0 && timeout != kWaitForever) {
        waiter.mBlock.mHasDeadline = true;
        waiter.mBlock.mDeadline = Clock::now() + std::chrono::seconds(timeout);
    }
    DBInternalLock* out = nullptr;
    const DBError error = mTree->LockFrom(0, kind, heldKind, holder, target, args, timeout, out);
    if (error == kQueued) {
        Attach(waiter, out);
    } else if (error != 0) {
        mTree->UnlockPartialPath(out);
    }
    return error;
}

void DBLockMgr::Attach(DBLockWaiter& waiter, DBInternalLock* lock) {
    waiter.mLock = lock;
    lock->mBlocks.push_back(&waiter.mBlock);
    ++lock->mPins;
    // Settled before the block was there: look again at once.
    if (lock->mState != kWaiting) waiter.mBlock.Post(202);
}

DBError DBLockMgr::ApplyStatus(DBLockWaiter& waiter, int code, bool& waiting) {
    DBInternalLock* lock = waiter.mLock;
    waiting = false;
    // Settled meanwhile: a late time-out or status changes nothing.
    if (lock->mState != kWaiting) return 0;
    DBLockInfo& info = *lock->mOwner;
    switch (code) {
    case 203:
        Tree::Unqueue(info, lock);
        lock->mState = kStateCancelled;
        return kWaitCancelled;
    case 204:
        Tree::Unqueue(info, lock);
        lock->mState = kRefused;
        return 0;
    case 201:
        lock->mState = kTimedOut;
        return 0;
    default: {
        bool cancelled;
        const bool granted = Tree::InternalRetry(info, lock, cancelled);
        if ((granted || cancelled) && !info.mWaiting.empty()) {
            // The new head of the queue looks again.
            DBInternalLock* next = info.mWaiting.front();
            if (!next->mBlocks.empty()) next->mBlocks.front()->Post(202);
        }
        waiting = lock->mState == kWaiting;
        return 0;
    }
    }
}

DBError DBLockMgr::FinishLevel(DBLockWaiter& waiter, DBError error) {
    DBInternalLock* lock = waiter.mLock;
    waiter.mLock = nullptr;
    DBLockInfo& info = *lock->mOwner;
    lock->mBlocks.erase(std::find(lock->mBlocks.begin(), lock->mBlocks.end(), &waiter.mBlock));
    --lock->mPins;
    const DBLockPathObj& target = *waiter.mTarget;
    // A stopped manager grants nothing more: a level granted before the stop is given back
    // rather than followed by the levels below, where the request could wait for ever.
    if (error == 0 && !IsRunning()) error = kCancelled;
    if (lock->mState != kGranted && error == 0) {
        if (lock->mState == kTimedOut || lock->mState == kRefused)
            error = Tree::Conflict(info, lock->mKind, waiter.mKind, waiter.mHolder, target);
        else
            error = kCancelled;
    }
    if (error != 0) {
        // The request gives back what it took: its use of the waited lock (unless a
        // release took it already) and the parent-kind uses above it.
        const bool stillOurs = !lock->mReleased;
        const int32_t level = lock->mLevel;
        const DBLockType levelKind = lock->mKind;
        const RefCountedObjPtr<DBLockPathObj> path = lock->mPath;
        if (stillOurs && Tree::UnlockOne(info, lock)) mTree->Retire(lock);
        else if (lock->mReleased && lock->mPins == 0) mTree->Free(lock);
        if (stillOurs && level > 1) {
            const RefCountedObjPtr<DBLockPathObj> above = Tree::CutPath(*path, level - 1);
            if (above) mTree->Unlock(waiter.mHolder, *above, kDBLockParentLocks[levelKind]);
        }
        return error;
    }
    if (lock->mReleased && lock->mPins == 0) {
        // Granted, then released by another thread of the holder before we looked.
        mTree->Free(lock);
        return kCancelled;
    }
    // A refusal at the next level leaves out naming the lock granted here.
    DBInternalLock* out = lock;
    error = mTree->LockFrom(lock->mLevel, waiter.mKind, waiter.mHeldKind, waiter.mHolder, target, waiter.Args(),
                            waiter.mTimeout, out);
    if (error == kQueued) Attach(waiter, out);
    else if (error != 0) mTree->UnlockPartialPath(out);
    return error;
}

DBError DBLockMgr::LocalLockNonBlocking(DBLockType kind, DBLockType heldKind, const DBLockUser& holder,
                                        const DBLockPathObj& target, const DBLockArgs* args, uint32_t timeout,
                                        uint32_t value, DBLockContinuationSink& sink,
                                        std::unique_ptr<DBLockContinuation>& continuation) {
    continuation.reset();
    if (DBError error = Enter(); error != 0) return error;
    auto waiting = std::unique_ptr<DBLockContinuation>(new DBLockContinuation(*this, value));
    DBError error;
    {
        DBLockWorld tree(*mTree, target);
        DBLockWaiter& waiter = *waiting->mWaiter;
        waiter.mBlock.mContinuation = waiting.get();
        waiter.mBlock.mSink = &sink;
        error = StartRequest(waiter, kind, heldKind, holder, target, args, timeout);
    }
    if (error == kQueued) {
        // The continuation keeps the request inside the manager until it ends.
        continuation = std::move(waiting);
        return error;
    }
    if (error == 0) error = AfterGrant(kind, holder, target, args);
    DBLockError::NameHolders(error);
    Leave();
    return error;
}

DBError DBLockMgr::LocalUpgradeNonBlocking(DBLockType kind, DBLockType heldKind, const DBLockUser& holder,
                                           const DBLockPathObj& target, uint32_t timeout, uint32_t value,
                                           DBLockContinuationSink& sink,
                                           std::unique_ptr<DBLockContinuation>& continuation) {
    DBError error = LocalLockNonBlocking(kind, heldKind, holder, target, nullptr, timeout, value, sink, continuation);
    if (error == 0) LocalUnlock(holder, target, heldKind, nullptr);
    if (continuation) continuation->mUpgradeFrom = heldKind;
    return error;
}

DBLockContinuation::DBLockContinuation(DBLockMgr& manager, uint32_t value)
    : mManager(manager), mWaiter(std::make_unique<DBLockWaiter>()), mValue(value) {}

DBLockContinuation::~DBLockContinuation() {
    if (!mWaiter->mLock) return;
    // Still waiting: the request is cancelled and gives back what it took.
    {
        DBLockWorld tree(*mManager.mTree, *mWaiter->mTarget);
        mWaiter->mBlock.mSink = nullptr;
        if (mWaiter->mLock->mState == DBLockMgr::kWaiting) {
            DBInternalLock* lock = mWaiter->mLock;
            DBLockMgr::Tree::Unqueue(*lock->mOwner, lock);
            lock->mState = DBLockMgr::kStateCancelled;
        }
        mManager.FinishLevel(*mWaiter, DBLockMgr::kCancelled);
    }
    mManager.Leave();
}

bool DBLockContinuation::HasDeadline() const { return mWaiter->mBlock.mHasDeadline; }

std::chrono::steady_clock::time_point DBLockContinuation::GetDeadline() const { return mWaiter->mBlock.mDeadline; }

DBError DBLockContinuation::Continue(int code) {
    if (!mWaiter->mLock) return mResult;
    DBError error;
    {
        DBLockWorld tree(*mManager.mTree, *mWaiter->mTarget);
        bool waiting = false;
        error = mManager.ApplyStatus(*mWaiter, code, waiting);
        if (waiting) return DBLockMgr::kQueued;
        error = mManager.FinishLevel(*mWaiter, error);
    }
    if (error == DBLockMgr::kQueued) return error;
    const DBLockWaiter& w = *mWaiter;
    if (error == 0) error = mManager.AfterGrant(w.mKind, w.mHolder, *w.mTarget, w.Args());
    if (error == 0 && mUpgradeFrom != 0) mManager.LocalUnlock(w.mHolder, *w.mTarget, mUpgradeFrom, nullptr);
    DBLockError::NameHolders(error);
    mResult = error;
    mManager.Leave();
    return error;
}

DBError DBLockMgr::AfterGrant(DBLockType kind, const DBLockUser& holder, const DBLockPathObj& target,
                              const DBLockArgs* args) {
    HBFile* file = args ? args->mFile : nullptr;
    if (args && args->mModCount) {
        HBAbstractKey& count = *args->mModCount;
        count.Bytes()[0] = 0;
        HBPosition position;
        if (file && position.SetAnchorToRoot(file)) {
            HBKey<HBAbstractKey::kMaxLength> key, stored;
            key = target.mKeyPath;
            key.Append(KModCount);
            // A count is one serial sub-key; anything larger is no count.
            if (position.Get(key, stored, HBAbstractKey::kMaxLength + 1) == HBPosition::kValue && stored.Length() <= 9 &&
                stored.Length() > 0)
                std::memcpy(count.Bytes(), stored.Bytes(), stored.Length() + 1u);
            else if (position.Get(target.mKeyPath) != HBPosition::kNoEntry || target.mKeyPath.Length() == 0)
                std::memcpy(count.Bytes(), KBegin.Bytes(), KBegin.Length() + 1u);
        }
        position.Disassociate();
    }
    if (kind != kDBLockUpdate && kind < kDBLockExclusiveSingle) return 0;
    if (!file) return 0;
    const int64_t free = FreeSpaceProbe::OnVolumeOf(*file);
    if (free >= DBSession::sMinDiskSpaceForWrites) return 0;
    return ShortOfSpace(kind, holder, target, *file, free);
}

DBError DBLockMgr::ShortOfSpace(DBLockType kind, const DBLockUser& holder, const DBLockPathObj& target, HBFile& hbFile,
                                int64_t free) {
    HBFile* file = &hbFile;
    {
        DBLockWorld tree(*mTree, target);
        mTree->Unlock(holder, target, kind);
    }
    const uint64_t freeKB = uint64_t(std::max<int64_t>(free, 0)) >> 10;
    if (gDebugger.IsPrintable(kDebugCategoryFiles)) {
        auto* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                         << "ERROR: LocalLock lock cancelled due to low disk space " << freeKB << " KB, user ";
        if (holder.mConnection)
            message->mStream << "Conn: " << holder.mConnection->mId << " \""
                             << holder.mConnection->mPeerHostName.ConvertToPlatformString().substr(0, 128) << "\" ";
        message->mStream << "Sess: " << holder.mSession << " Trans: " << holder.mTransaction << ", file "
                         << file->GetUniversalPath().GetUserEntryFormat().ConvertToPlatformString() << '\n';
        gDebugger.Out(message);
    }
    EngineEventSender::Send(kEventLowDiskSpace, *file, static_cast<unsigned long>(freeKB), 0xFFFFFFFFul, 0);
    return kShortOfSpace;
}

DBError DBLockMgr::LocalUpgrade(DBLockType kind, DBLockType heldKind, const DBLockUser& holder,
                                const DBLockPathObj& target, uint32_t timeout) {
    DBError error = LocalLock(kind, heldKind, holder, target, nullptr, timeout);
    if (error == 0) LocalUnlock(holder, target, heldKind, nullptr);
    return error;
}

DBError DBLockMgr::LocalUpgrade(DBLockHandle& handle, DBLockType kind, DBLockType heldKind, uint32_t timeout) {
    DBError error = LocalLock(handle, kind, heldKind, nullptr, timeout);
    if (error == 0) LocalUnlock(handle, heldKind, nullptr);
    return error;
}

[[gnu::always_inline]] inline DBError DBLockMgr::UnlockFrom(const DBLockUser& holder, const DBLockPathObj& target,
                                                           DBLockType kind, const DBLockArgs* args,
                                                           DBLockHandle* handle) {
    if (kind != kDBUnlockAnyKind && !ValidKind(kind)) return kNotPresent;
    // A record's word given back without a notice makes no message.
    if ((!args || args->mNotifyKinds == 0) && (kind == kDBUnlockAnyKind || WordBit(kind) != 0) &&
        Tree::IsRecordTarget(target) && mTree->WordUnlock(mRunning, holder, target, kind, nullptr, nullptr, handle))
        return 0;
    return UnlockWholeWay(holder, target, kind, args);
}

DBError DBLockMgr::LocalUnlock(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind,
                               const DBLockArgs* args) {
    return UnlockFrom(holder, target, kind, args, nullptr);
}

DBError DBLockMgr::LocalUnlock(DBLockHandle& handle, DBLockType kind, const DBLockArgs* args) {
    if ((!args || args->mNotifyKinds == 0) && mTree->HandleUnlock(handle, kind)) [[likely]]
        return 0;
    return UnlockLookingUp(handle, kind, args);
}

[[gnu::noinline]] DBError DBLockMgr::UnlockLookingUp(DBLockHandle& handle, DBLockType kind, const DBLockArgs* args) {
    if (!handle.mTarget) return kNotPresent;
    return UnlockFrom(handle.mHolder, *handle.mTarget, kind, args, &handle);
}

[[gnu::noinline]] DBError DBLockMgr::UnlockWholeWay(const DBLockUser& holder, const DBLockPathObj& target,
                                                    DBLockType kind, const DBLockArgs* args) {
    Notice notice;
    if (args) {
        notice.mMesgId = args->mNotifyKinds;
        notice.mSender = args->mReplyAddress;
    }
    Outbox outbox;
    // By the word: with the notice here (the caller tried it only without one), or once the
    // holder's fast path that another thread had is this thread's.
    const auto byWord = [&] { return mTree->WordUnlock(mRunning, holder, target, kind, &notice, &outbox, nullptr); };
    if ((kind == kDBUnlockAnyKind || WordBit(kind) != 0) && Tree::IsRecordTarget(target) &&
        ((args && byWord()) || (mTree->BindToThisThread(holder, target) && byWord()))) {
        if (tNoticeRun) {
            // Kept for the run: nobody waits on a word, and the thread's next request or
            // release that could wake somebody sends them first.
            for (std::unique_ptr<DBMesg>& message : outbox) tNoticeRun->mKept.push_back(std::move(message));
            outbox.clear();
        }
        Send(outbox);
        return 0;
    }
    NoticeRun::FlushThread();
    if (Tree::IsNodeTarget(target) && Tree::RecordKind(kind) &&
        mTree->FastUnlockNode(holder, target, kind, notice, outbox)) {
        Send(outbox);
        return 0;
    }
    DBError error;
    {
        DBLockWorld tree(*mTree, target, DBLockWorld::Release{holder, kind});
        error = mTree->Unlock(holder, target, kind, notice, outbox);
        if (error == 0) mTree->ReturnToWord(target);
    }
    Send(outbox);
    return error;
}

DBLockMgr::NoticeRun::NoticeRun() : mOuter(tNoticeRun) { tNoticeRun = this; }

DBLockMgr::NoticeRun::~NoticeRun() {
    FlushThread();
    tNoticeRun = mOuter;
}

void DBLockMgr::NoticeRun::FlushThread() {
    NoticeRun* run = tNoticeRun;
    if (!run) return;
    // The outer runs' notices came first.
    std::vector<NoticeRun*> runs;
    for (; run; run = run->mOuter) runs.push_back(run);
    Outbox all;
    for (auto at = runs.rbegin(); at != runs.rend(); ++at) {
        for (std::unique_ptr<DBMesg>& message : (*at)->mKept) all.push_back(std::move(message));
        (*at)->mKept.clear();
    }
    Send(all);
}

DBError DBLockMgr::LocalNotify(const DBLockPathObj& target, uint32_t mesgId, const DBMesgAddr& sender,
                               const DBNotifyPkg& package) {
    NoticeRun::FlushThread();
    Outbox outbox;
    {
        // Watchers only: under the stripes of the path's split levels the rest stands still.
        Tree::PathStripes stripes(*mTree, target);
        mTree->NotifyPath(target, [&](const DBLockInfo& info) {
            Tree::NotifyLevel(info, target, mesgId, &package, sender, outbox);
        });
    }
    Send(outbox);
    return 0;
}

namespace {
// A holder reached over a connection is a guest of this host, which knows the file by the
// id the host gave it when it opened the file, not by the file's serial number that the
// host's targets carry: its notices name the file by that id. A notice for a guest that no
// longer has the file open goes nowhere.
void NameFilesForGuests(Outbox& outbox) {
    std::shared_ptr<NetHostSession> host;
    bool looked = false;
    std::erase_if(outbox, [&](const std::unique_ptr<DBMesg>& message) {
        const RCConnection* connection = message->mDestination.GetConnection();
        if (!connection) return false;
        if (!looked) {
            host = NetHostSession::Hold();
            looked = true;
        }
        uint32_t serial = 0;
        if (!host || !message->GetFileId(serial)) return true;
        const RefCountedObjPtr<NetGuestFile> guest =
            host->GetNetGuestInfo(connection, message->mDestination.GetSessionID(), int32_t(serial));
        if (!guest || !guest->IsLoggedIn() || guest->GetRootId() == HBAM::kNoSlot) return true;
        message->SetFileId(guest->GetRootId());
        return false;
    });
}
}  // namespace

DBError DBLockMgr::LocalNotifyOfConflict(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind,
                                         uint32_t mesgId, const DBNotifyPkg& package) {
    if (!ValidKind(kind)) return 0;
    Outbox outbox;
    {
        DBLockWorld tree(*mTree, target);
        mTree->NotifyPath(target, [&](const DBLockInfo& info) {
            Tree::NotifyLevelOfConflict(info, holder, target, kind, mesgId, &package, outbox);
        });
    }
    // Looked up once the tree is let go: the host's guest tables are not taken inside it.
    NameFilesForGuests(outbox);
    Send(outbox);
    return 0;
}

void DBLockMgr::LocalKillAllLocks(const DBLockUser& holder, int32_t fileId, bool allTransactions) {
    DBLockWorld tree(*mTree, DBLockWorld::KeepFastPaths{});
    mTree->ReleaseFastPaths(holder, fileId, allTransactions);
    mTree->KillAll(holder, fileId, allTransactions);
}

bool DBLockMgr::Holds(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind) const {
    if (target.mLevel < 1) return false;
    // The target's own level, found by its key: a host asks once per record of a commit,
    // and the holder may hold thousands of locks. A record target's level holds no dormant
    // lock, so the stripes of its path are enough there.
    const auto holds = [&](const DBLockInfo* info) {
        if (!info) return false;
        for (const DBInternalLock* lock : info->mGranted)
            if (lock->mState == kGranted && lock->mKind == kind && SameHolder(lock->mHolder, holder)) return true;
        return false;
    };
    if (Tree::IsRecordTarget(target)) {
        // The record's word, or the tree's record of it.
        Tree::PathStripes stripes(*mTree, target);
        const DBLockInfo* above = mTree->FindAt(target, target.mLevel - 1);
        if (!above) return false;
        if (Tree::WordHolds(above, holder, target, kind)) return true;
        return above->mChild && holds(Tree::Find(*above->mChild, target));
    }
    DBLockWorld tree(*mTree, target);
    return holds(mTree->FindAt(target, target.mLevel));
}

bool DBLockMgr::HasWaitingOnPath(const DBLockPathObj& target) const {
    if (sQueuedRequests.load(std::memory_order_acquire) == 0) return false;
    return HasWaitingOnPathLooking(target);
}

bool DBLockMgr::HasWaitingOnPathLooking(const DBLockPathObj& target) const {
    DBLockWorld tree(*mTree, target);
    for (int32_t level = 1; level <= target.mLevel; ++level) {
        const DBLockInfo* info = mTree->FindAt(target, level);
        if (!info) break;
        if (!info->mWaiting.empty()) return true;
    }
    return false;
}

void DBLockMgr::KillAllLocks() {
    DBLockWorld tree(*mTree);
    for (DBLockStripe& stripe : mTree->mStripes)
        for (auto it = stripe.mIndex.begin(); it != stripe.mIndex.end();) {
            if (it->second.mCount == 0) {
                ++it;
                continue;
            }
            // The kill empties the entry, or drops what it cannot release: the entry stays.
            const std::pair<uint32_t, const RCConnection*> key = it->first;
            const DBLockUser holder = it->second.mHead->mHolder;
            mTree->KillAll(holder, 0, true);
            it = stripe.mIndex.upper_bound(key);
        }
    mTree->SweepIndex();
}

void DBLockMgr::KillAllLocks(const DBFileUser& fileUser) {
    const RefCountedObjPtr<DBLockPathObj> path = DBLockPathObj::Make(fileUser, KNull);
    if (const DBFile* file = fileUser.GetDatabaseFile(); file && file->IsHosted()) {
        // The host's locks of the file user's session; what the host answers is not reported.
        RCConnection* connection = file->GetStorageFile() ? file->GetStorageFile()->mConnection : nullptr;
        if (connection && path) {
            const DBLockUser holder(fileUser, 0);
            const DBRemoteTarget target{holder.mSession, 0, uint32_t(path->mFileId), &path->mKeyPath};
            DBRemoteKillAllLocks::DoKillAllCall(*connection, target, true);
        }
        return;
    }
    LocalKillAllLocks(DBLockUser(fileUser, 0), path ? path->mFileId : 0, true);
}

void DBLockMgr::GarbageCollect() {
    bool expected = false;
    if (!mCollecting.compare_exchange_strong(expected, true)) return;
    {
        DBLockWorld tree(*mTree);
        mTree->Collect(mTree->mRoot);
        mTree->SweepIndex();
    }
    const unsigned cancelled = mRemoteWaits->CancelLost();
    if (cancelled != 0 && gDebugger.IsPrintable(kDebugCategoryLocks)) {
        auto* message = new DebugStreamMsg;
        message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                         << "DBLockMgr::GarbageCollect cancelled " << cancelled << '\n';
        gDebugger.Out(message);
    }
    mCollecting.store(false);
}

void DBLockMgr::FinishContinuations(const RCConnection& connection, uint32_t session, int32_t fileId) {
    mContinue->FinishFor(connection, session, fileId);
}

std::vector<DBLockMgr::InfoView> DBLockMgr::Inspect() const {
    std::vector<InfoView> out;
    DBLockWorld tree(*mTree);
    mTree->View(mTree->mRoot, out);
    return out;
}

size_t DBLockMgr::CountIndexedLocks() const {
    DBLockWorld tree(*mTree);
    size_t n = 0;
    for (const DBLockStripe& stripe : mTree->mStripes)
        for (const auto& [key, entry] : stripe.mIndex) n += entry.mCount;
    return n;
}

size_t DBLockMgr::CountLockInfos() const {
    DBLockWorld tree(*mTree);
    return Tree::CountInfos(mTree->mRoot);
}

// ---- the engine's interface ----

namespace {

// A lock of this manager: the handle of the holder and target it was taken for, which
// keeps the record's word for the lock's upgrade and release.
class DBLocalLock : public DBLock {
public:
    DBLocalLock(const DBFileUser& fileUser, const HBAbstractKey& path, DBLockType type, DBLockHandle handle)
        : DBLock(fileUser, path, type), mHandle(std::move(handle)) {
        mTransaction = mHandle.GetHolder().mTransaction;
    }
    DBLockHandle mHandle;
};

}  // namespace

DBError DBLockMgr::Lock(DBLockType type, const DBFileUser& fileUser, const HBAbstractKey& path, unsigned long wait,
                        HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) {
    DBLockArgs args;
    args.mModCount = modCount;
    return LockFor(type, fileUser, DBLockUser(fileUser, 0), path, wait, args, lock);
}

DBError DBLockMgr::LockWithCount(DBLockType type, const DBLockUser& holder, const HBAbstractKey& path,
                                 unsigned long wait, HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) {
    lock.reset();
    // A holder without a file user is a guest on a host: served once guests are.
    if (!holder.mFileUser) return kCancelled;
    DBLockArgs args;
    args.mModCount = modCount;
    return LockFor(type, *holder.mFileUser, holder, path, wait, args, lock);
}

DBError DBLockMgr::Lock(DBLockType type, const DBLockUser& holder, const HBAbstractKey& path, unsigned long wait,
                        int, std::unique_ptr<DBLock>& lock) {
    return LockWithCount(type, holder, path, wait, nullptr, lock);
}

namespace {

// The link to the host of a hosted file user's file; null for a file of this process.
HBFile* HostedStorage(const DBFileUser& fileUser) {
    const DBFile* file = fileUser.GetDatabaseFile();
    return file && file->IsHosted() ? file->GetStorageFile() : nullptr;
}

// The connection of a hosted file, or null when it has none.
RCConnection* HostConnection(const HBFile& hosted) { return hosted.mConnection; }

DBRemoteTarget RemoteTarget(const DBLockUser& holder, const DBLockPathObj& target) {
    return DBRemoteTarget{holder.mSession, holder.mTransaction, uint32_t(target.mFileId), &target.mKeyPath};
}

// After a remote lock on a base table or below it: the record changes the host announced
// before the grant are taken in before the caller goes on.
void TakeInChanges(DBLockType type, const DBFileUser& fileUser, const HBAbstractKey& path) {
    if (type <= kDBLockNotify || path.SubKeyCount() == 0) return;
    HBKey<DBLockPathObj::kMaxPathLength> table{std::in_place, 0};
    path.Extract(table, 1);
    if (table.Length() > 6 || !DBTableAlias::IsBaseTable(table)) return;
    if (DBSession* session = fileUser.GetSession())
        if (DBNotifications* notifications = session->GetNotifications())
            notifications->ProcessNotifications(DBNotifications::kQueue1, true);
}

}  // namespace

DBError DBLockMgr::LockFor(DBLockType type, const DBFileUser& fileUser, const DBLockUser& holder,
                           const HBAbstractKey& path, unsigned long wait, DBLockArgs args,
                           std::unique_ptr<DBLock>& lock) {
    lock.reset();
    if (!ValidKind(type)) return kCancelled;
    DBLockHandle handle(holder, DBLockPathObj::Make(fileUser, path));
    if (!handle.GetTarget()) return kCancelled;
    const DBLockPathObj& target = *handle.GetTarget();
    const uint32_t timeout = wait >= kWaitForever ? uint32_t(kWaitForever) : uint32_t(wait);
    if (HBFile* hosted = HostedStorage(fileUser)) {
        // The host keeps the locks of its files.
        RCConnection* connection = HostConnection(*hosted);
        if (!connection || !connection->IsConnected()) return kHostLost;
        if (type != kDBLockNone) {
            // Inside the manager while the host is asked, so that a stop ends a parked
            // request's wait and waits for the call to leave before the manager goes.
            if (DBError error = Enter(); error != 0) return error;
            DBError error = DBRemoteLock::DoLockCall(*connection, type, RemoteTarget(holder, target), timeout,
                                                     args.mModCount, hosted->GetRemoteMainFileId());
            Leave();
            TakeInChanges(type, fileUser, path);
            if (error != 0) return error;
        }
    } else if (type != kDBLockNone) {
        args.mFile = fileUser.GetDatabaseStorage();
        if (DBError error = LocalLock(handle, type, 0, &args, timeout); error != 0) return error;
    }
    lock = std::make_unique<DBLocalLock>(fileUser, path, type, std::move(handle));
    return 0;
}

DBError DBLockMgr::LockEach(DBLockType type, const DBLockUser& holder, const HBAbstractKey& items,
                           const HBSerialKey<9>* rids, size_t count, unsigned long wait, size_t& locked) {
    // A guest's records are the host's, asked one by one.
    if (!holder.mFileUser || !ValidKind(type) || type == kDBLockNone || HostedStorage(*holder.mFileUser))
        return DBLockManager::LockEach(type, holder, items, rids, count, wait, locked);
    const DBFileUser& fileUser = *holder.mFileUser;
    const int32_t id = fileUser.GetDatabaseFile() ? int32_t(DBTransaction::GetFileId(fileUser)) : 0;
    const uint32_t timeout = wait >= kWaitForever ? uint32_t(kWaitForever) : uint32_t(wait);
    DBLockArgs args;
    args.mFile = fileUser.GetDatabaseStorage();
    RefCountedObjPtr<DBLockPathObj> target;
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    Tree::RecordRun run;
    const bool byWord = Tree::WordKinds(type, 0);
    const bool spaceChecked = args.mFile && (type == kDBLockUpdate || type >= kDBLockExclusiveSingle);
    DBError error = 0;
    for (locked = 0; locked < count; ++locked) {
        // By the run's word while it serves: what LocalLock does by a record's word, the
        // target made only for what needs it (a growth of the words, a refusal for space).
        if (const unsigned char* key = run.mFast && byWord ? Tree::RunKeyOf(run, rids[locked]) : nullptr) {
            if (locked % Tree::kReadyStep == 0) mTree->RunReady(run, rids, count, locked);
            bool grow = false;
            if (mTree->RunLock(run, mRunning, type, 0, holder, key, true, grow)) {
                DBLockThread& inside = ThisLockThread();
                if (grow) {
                    DBLockPathObj::RemakeRecord(target, id, items, rids[locked], id, path);
                    mTree->GrowWords(*target);
                }
                if (spaceChecked)
                    if (const int64_t free = FreeSpaceProbe::OnVolumeOf(*args.mFile);
                        free < DBSession::sMinDiskSpaceForWrites) {
                        DBLockPathObj::RemakeRecord(target, id, items, rids[locked], id, path);
                        error = ShortOfSpace(type, holder, *target, *args.mFile, free);
                    }
                DBLockError::NameHolders(error);
                Tree::DropInside(inside);
                if (error != 0) break;
                continue;
            }
        }
        DBLockPathObj::RemakeRecord(target, id, items, rids[locked], id, path);
        if (!target) return kCancelled;
        if (locked % Tree::kReadyStep == 0) mTree->ReadyWords(holder, *target, rids, count, locked);
        DBLockHandle handle(holder, target);
        if (error = LocalLock(handle, type, 0, &args, timeout); error != 0) break;
        if (byWord) mTree->CatchRun(run, holder, *target, items);
    }
    return error;
}

DBError DBLockMgr::RequestNotification(std::unique_ptr<DBLock>& lock, const DBLockUser& holder,
                                       const HBAbstractKey& path, const DBNotifications& notifications,
                                       uint32_t mask) {
    lock.reset();
    if (!holder.mFileUser) return kCancelled;
    DBLockArgs args;
    args.mNotifyKinds = mask;
    args.mReplyAddress = notifications.GetAddress();
    const DBFileUser& fileUser = *holder.mFileUser;
    if (HBFile* hosted = HostedStorage(fileUser)) {
        // The host's watcher sends the notices over the back channel to the session.
        const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(fileUser, path);
        if (!target) return kCancelled;
        RCConnection* connection = HostConnection(*hosted);
        if (!connection || !connection->IsConnected()) return kHostLost;
        if (!IsRunning()) return kCancelled;
        const DBError error = DBRemoteRequestNotification::DoRequestNotification(
            *connection, RemoteTarget(holder, *target), target->mSecondId, args.mReplyAddress.GetSessionID(), mask);
        if (error != 0) return error;
        lock = std::make_unique<DBLocalLock>(fileUser, path, kDBLockNotify, DBLockHandle(holder, target));
        return 0;
    }
    return LockFor(kDBLockNotify, fileUser, holder, path, 0, args, lock);
}

DBError DBLockMgr::Notify(const DBFileUser& fileUser, const HBAbstractKey& path, uint32_t mesgId,
                          const DBNotifications* sender, const DBNotifyPkg& package) {
    const DBMesgAddr from = sender ? sender->GetAddress() : DBMesgAddr::sNoAddress;
    if (HBFile* hosted = HostedStorage(fileUser)) {
        RCConnection* connection = HostConnection(*hosted);
        if (!connection) return 0;
        const uint32_t session = fileUser.GetSession() ? fileUser.GetSession()->GetID() : 0;
        return DBRemoteNotify::DoNotifyCall(*connection, session, hosted->GetRemoteMainFileId(), path, mesgId,
                                            from.GetSessionID(), package);
    }
    const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(fileUser, path);
    if (!target) return 0;  // no lock can watch a path that long
    return LocalNotify(*target, mesgId, from, package);
}

DBError DBLockMgr::NotifyOfConflict(const DBFileUser& fileUser, const DBLockError& conflict, uint32_t mesgId,
                                    const DBNotifyPkg& package) {
    if (HBFile* hosted = HostedStorage(fileUser)) {
        RCConnection* connection = HostConnection(*hosted);
        if (!connection) return 0;
        const DBRemoteTarget target{conflict.mSession, conflict.mTransaction, hosted->GetRemoteMainFileId(),
                                    &conflict.mPath};
        return DBRemoteNotifyConflict::DoNotifyConflictCall(*connection, conflict.mLockType, target, mesgId,
                                                            package);
    }
    const RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(fileUser, conflict.mPath);
    if (!target) return 0;
    return LocalNotifyOfConflict(DBLockUser(conflict.mSession, conflict.mTransaction, nullptr), *target,
                                 conflict.mLockType, mesgId, package);
}

bool DBLockMgr::IsTableLock(const DBLockError& conflict) {
    if (conflict.mPath.SubKeyCount() != 2) return false;
    HBKey<DBLockPathObj::kMaxPathLength> table, second;
    conflict.mPath.Extract(table, 1);
    conflict.mPath.Extract(second, 2);
    return DBTableAlias::IsBaseTable(table) && second == KItems;
}

namespace {

// This thread's target for the requests of locks named by path (a commit's records one
// after the other): remade in place from one to the next while no handle holds it.
struct DBNamedTarget {
    RefCountedObjPtr<DBLockPathObj> mTarget;
    ~DBNamedTarget() {
        tPathBlocks.mEnded = true;  // the thread is ending: the target goes to the heap
        mTarget = nullptr;
    }
};
thread_local DBNamedTarget tNamedTarget;

// The holder a lock named by its file user, lock transaction and (when it names one) holder
// acts for.
DBLockUser NamedHolder(const DBFileUser& fileUser, uint32_t transaction, const DBLockUser* named) {
    DBLockUser holder(fileUser, transaction);
    if (named) {
        holder.mSession = named->mSession;
        holder.mConnection = named->mConnection;
    }
    return holder;
}

// The handle of a lock: a lock of this manager keeps its own; one made by a caller that
// holds the lock under its file user names the holder by file user, lock transaction and
// path, and its handle is made into named. Null when the lock names no lock of this process.
DBLockHandle* HandleOf(DBLock& lock, DBLockHandle& named) {
    // Nothing derives from a lock of this manager: its type alone tells it, without a cast's
    // search of the hierarchy.
    if (typeid(lock) == typeid(DBLocalLock)) {
        auto& local = static_cast<DBLocalLock&>(lock);
        return local.mHandle.GetTarget() ? &local.mHandle : nullptr;
    }
    if (!lock.mFileUser) return nullptr;
    const DBLockUser namedHolder(lock.mNamedSession, lock.mTransaction, lock.mNamedConnection);
    const DBLockUser holder = NamedHolder(*lock.mFileUser, lock.mTransaction, lock.mNamesHolder ? &namedHolder : nullptr);
    RefCountedObjPtr<DBLockPathObj>& target = tNamedTarget.mTarget;
    DBLockPathObj::Remake(target, *lock.mFileUser, lock.mPath);
    named = DBLockHandle(holder, target);
    return named.GetTarget() ? &named : nullptr;
}

}  // namespace

DBError DBLockMgr::Upgrade(DBLock& lock, DBLockType type, unsigned long wait) {
    if (type == lock.mType) return 0;
    if (!ValidKind(type) || !ValidKind(lock.mType) || type == kDBLockSingle ||
        sLockConversion[lock.mType][type] == lock.mType)
        return kBadUpgrade;
    DBLockHandle named(DBLockUser(0, 0, nullptr), nullptr);
    DBLockHandle* handle = HandleOf(lock, named);
    if (!handle) return kCancelled;  // not a lock of this manager
    const uint32_t timeout = wait >= kWaitForever ? uint32_t(kWaitForever) : uint32_t(wait);
    DBError error;
    if (HBFile* hosted = lock.mFileUser ? HostedStorage(*lock.mFileUser) : nullptr) {
        RCConnection* connection = HostConnection(*hosted);
        if (!connection || !connection->IsConnected()) return kHostLost;
        if (DBError entered = Enter(); entered != 0) return entered;
        const DBRemoteTarget remote = RemoteTarget(handle->GetHolder(), *handle->GetTarget());
        error = lock.mType == kDBLockNone
                    ? DBRemoteLock::DoLockCall(*connection, type, remote, timeout, nullptr, 0)
                    : DBRemoteUpgrade::DoUpgrade(*connection, lock.mType, type, remote, timeout);
        Leave();
    } else {
        error = lock.mType == kDBLockNone ? LocalLock(*handle, type, 0, nullptr, timeout)
                                          : LocalUpgrade(*handle, type, lock.mType, timeout);
    }
    if (error == 0) lock.mType = type;
    return error;
}

DBError DBLockMgr::Unlock(DBLock& lock, unsigned long flags) { return Unlock(lock, flags, false); }

DBError DBLockMgr::UpgradeEach(const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& items,
                               const HBSerialKey<9>* rids, size_t count, DBLockType from, DBLockType to,
                               unsigned long wait, size_t& upgraded) {
    upgraded = 0;
    if (count == 0) return 0;
    // What Upgrade answers before it looks at the target, the same for every record.
    if (to == from) {
        upgraded = count;
        return 0;
    }
    if (!ValidKind(to) || !ValidKind(from) || to == kDBLockSingle || sLockConversion[from][to] == from)
        return kBadUpgrade;
    // A guest's records are the host's, upgraded one by one.
    if (HostedStorage(fileUser))
        return DBLockManager::UpgradeEach(fileUser, holder, items, rids, count, from, to, wait, upgraded);
    const DBLockUser named = NamedHolder(fileUser, holder.mTransaction, &holder);
    const uint32_t timeout = wait >= kWaitForever ? uint32_t(kWaitForever) : uint32_t(wait);
    int32_t fileId, secondId;
    FileIdsOf(fileUser, fileId, secondId);
    RefCountedObjPtr<DBLockPathObj>& target = tNamedTarget.mTarget;
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    // From an edit to a write, by the run's word while it serves, as the record's own
    // upgrade does by its word.
    Tree::RecordRun run;
    const bool byWord = from == kDBLockUpdate && to == kDBLockExclusive;
    for (; upgraded < count; ++upgraded) {
        if (const unsigned char* key = run.mFast ? Tree::RunKeyOf(run, rids[upgraded]) : nullptr) {
            if (upgraded % Tree::kReadyStep == 0) mTree->RunReady(run, rids, count, upgraded);
            if (mTree->RunUpgrade(run, mRunning, named, key)) continue;
        }
        DBLockPathObj::RemakeRecord(target, fileId, items, rids[upgraded], secondId, path);
        if (!target) return kCancelled;  // not a lock of this manager
        if (upgraded % Tree::kReadyStep == 0) mTree->ReadyWords(named, *target, rids, count, upgraded);
        DBLockHandle handle(named, target);
        const DBError error = from == kDBLockNone ? LocalLock(handle, to, 0, nullptr, timeout)
                                                  : LocalUpgrade(handle, to, from, timeout);
        if (error != 0) return error;
        if (byWord) mTree->CatchRun(run, named, *target, items);
    }
    return 0;
}

void DBLockMgr::UnlockEach(const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& items,
                           const HBSerialKey<9>* rids, size_t count, DBLockType type, unsigned long flags) {
    if (type == kDBLockNone) return;
    // A guest's records are the host's, given back one by one.
    if (HostedStorage(fileUser)) return DBLockManager::UnlockEach(fileUser, holder, items, rids, count, type, flags);
    // What Unlock makes of a lock named for the holder, made once: the holder, the arguments
    // and the target remade in place from record to record.
    const DBLockUser named = NamedHolder(fileUser, holder.mTransaction, &holder);
    DBLockArgs args;
    args.mNotifyKinds = uint32_t(flags);
    args.mReplyAddress.Set(named.mSession, named.mConnection);
    int32_t fileId, secondId;
    FileIdsOf(fileUser, fileId, secondId);
    RefCountedObjPtr<DBLockPathObj>& target = tNamedTarget.mTarget;
    HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
    // By the run's word while it serves and no level above has a watcher to tell; once one
    // has, the rest go each with its own target, as they would have.
    Tree::RecordRun run;
    bool byWord = WordBit(type) != 0;
    for (size_t i = 0; i < count; ++i) {
        if (const unsigned char* key = run.mFast && byWord ? Tree::RunKeyOf(run, rids[i]) : nullptr) {
            if (i % Tree::kReadyStep == 0) mTree->RunReady(run, rids, count, i);
            bool watched = false;
            if (mTree->RunUnlock(run, type, key, args.mNotifyKinds != 0, watched)) continue;
            byWord = !watched;
        }
        DBLockPathObj::RemakeRecord(target, fileId, items, rids[i], secondId, path);
        if (!target) continue;  // no lock of this manager stands on a path that long
        if (i % Tree::kReadyStep == 0) mTree->ReadyWords(named, *target, rids, count, i);
        DBLockHandle handle(named, target);
        (void)LocalUnlock(handle, type, &args);
        if (byWord) mTree->CatchRun(run, named, *target, items);
    }
}

DBError DBLockMgr::Unlock(DBLock& lock, unsigned long flags, bool notifyHolder) {
    if (lock.mType == kDBLockNone) return 0;
    DBLockHandle named(DBLockUser(0, 0, nullptr), nullptr);
    DBLockHandle* handle = HandleOf(lock, named);
    if (!handle) return 0;
    const DBLockUser& holder = handle->GetHolder();
    DBLockArgs args;
    args.mNotifyKinds = uint32_t(flags);
    if (!notifyHolder) args.mReplyAddress.Set(holder.mSession, holder.mConnection);
    DBError error;
    if (HBFile* hosted = lock.mFileUser ? HostedStorage(*lock.mFileUser) : nullptr) {
        RCConnection* connection = HostConnection(*hosted);
        error = connection ? DBRemoteUnlock::DoUnlockCall(*connection, lock.mType,
                                                          RemoteTarget(holder, *handle->GetTarget()),
                                                          args.mNotifyKinds, args.mReplyAddress.GetSessionID())
                           : DBError(0);
    } else {
        error = LocalUnlock(*handle, lock.mType, &args);
    }
    lock.mType = kDBLockNone;  // given back: a second unlock releases nothing
    return error;
}

}  // namespace Quarn
