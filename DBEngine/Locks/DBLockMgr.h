#pragma once
// The process-wide hierarchical lock manager: it keeps the locks of the files stored in
// this process (on a host, its guests' too) and asks the host for those of hosted files.
//
// A lock is taken by a holder (session, transaction, connection) on a target: a key
// path in one file's key tree. A lock on a target implies a lock of the kind's parent
// kind on the file itself and on every shorter prefix of the path, so that a lock on a
// whole table and a lock on one of its records meet at the table's node. The locks live
// in a tree of tables that mirrors the key tree (one level per sub-key); a request is
// applied level by level from the file down, granted, queued behind others or refused
// at each level, and a queued request waits for its turn with an optional time-out.
//
// A guest's request that has to wait on its host is parked there and finished by the
// host's continuation thread with Lock Finished, which ends the guest's pending wait.
//
// DBLockMgr also serves the engine's DBLockManager interface, so that it can be
// installed in place of the refusing default.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBMesg.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBLockContinueThread;
class DBLockError;
class DBNotifications;
class DBRemoteWaitList;
class HBFile;
class RCConnection;
struct DBNotifyPkg;

// ---- the lock model ----

// Lock kinds; the numbers are stored in the tables and sent to hosts.
enum : DBLockType {
    kDBLockNone = 0,
    kDBLockIntentNotify = 1,     // on the ancestors of 5 and 12
    kDBLockIntentShared = 2,     // on the ancestors of 6
    kDBLockIntentUpdate = 3,     // on the ancestors of 9
    kDBLockIntentExclusive = 4,  // on the ancestors of 10 and 11
    kDBLockNotify = 5,           // a watcher: never conflicts
    kDBLockShared = 6,
    kDBLockSharedIntentUpdate = 7,     // 6 and 3 held together
    kDBLockSharedIntentExclusive = 8,  // 6 and 4 held together
    kDBLockUpdate = 9,                 // edit: one holder, compatible with shared holders
    kDBLockExclusive = 10,
    kDBLockExclusiveSingle = 11,  // 10 and 12 held together
    kDBLockSingle = 12,           // one holder of the notification family
};
// The kinds of the compatibility and combination tables.
constexpr int kDBLockKindCount = 13;
// An unlock of this "kind" releases whatever kind the holder holds on the target.
constexpr DBLockType kDBUnlockAnyKind = 100;

extern const int32_t kDBLockParentLocks[15];
// [requested kind][group kind of the others' granted locks]: 1 compatible.
extern const uint8_t sLockCompat[kDBLockKindCount][kDBLockKindCount];
// The kind that stands for two kinds held together (symmetric).
extern const int32_t sLockConversion[kDBLockKindCount][kDBLockKindCount];

// A lock target: a key path of one file. Level 1 is the whole file, level n + 1 the
// prefix of n sub-keys; a target without a file has level 0. What a record lock reads of
// its target comes first, within the object's first cache line.
class alignas(64) DBLockPathObj : public RefCountedObj {
public:
    static constexpr unsigned kMaxPathLength = 31;

    // A target, or null when the key path is longer than kMaxPathLength bytes or not a
    // sound key.
    static RefCountedObjPtr<DBLockPathObj> Make(int32_t fileId, const HBAbstractKey& keyPath, int32_t secondId);
    // The target of a key of the file user's database file (level 0 without one).
    static RefCountedObjPtr<DBLockPathObj> Make(const DBFileUser& fileUser, const HBAbstractKey& keyPath);
    // Makes target the target of another key path as Make does: in place when target's is
    // the only reference to it (so that nobody sees it change), else anew.
    static void Remake(RefCountedObjPtr<DBLockPathObj>& target, int32_t fileId, const HBAbstractKey& keyPath,
                       int32_t secondId);
    // The same for a key of the file user's database file, as the Make of a file user.
    static void Remake(RefCountedObjPtr<DBLockPathObj>& target, const DBFileUser& fileUser,
                       const HBAbstractKey& keyPath);
    // Remake for the key path items + rid (a record of a run of records one after the other):
    // where target is unshared and stands on another record below the same items, the id is
    // written over the last one's in place, without the path put together and looked over
    // again; else the path is put together in path and Remake makes the target of it.
    static void RemakeRecord(RefCountedObjPtr<DBLockPathObj>& target, int32_t fileId, const HBAbstractKey& items,
                             const HBAbstractKey& rid, int32_t secondId,
                             HBKey<HBAbstractKey::kMaxLength>& path);

    int32_t mFileId = 0;
    int32_t mLevel = 0;
    HBKey<kMaxPathLength> mKeyPath{std::in_place, 0};
    // What the manager takes the target for, found once when it is made: 1 a record (of a
    // table, or under its KItems), 2 a node one level below a table's entry other than
    // KItems, 0 anything else.
    uint8_t mShape = 0;
    // The last sub-key's start in mKeyPath and its hash, as mSubKeyPos and mSubKeyHash have
    // them at the target's own level.
    uint8_t mLastPos = 0;
    uint32_t mLastHash = 0;
    int32_t mSecondId = 0;
    // Where the sub-key of each level below the file starts in mKeyPath (level 2 first) and
    // its hash: found once when the target is made rather than at each level of each
    // request. A target is not changed after it is made while anybody else holds it.
    uint8_t mSubKeyPos[kMaxPathLength] = {};
    uint32_t mSubKeyHash[kMaxPathLength] = {};

    // Targets are made and dropped for each request through the engine's interface: kept for
    // the thread's next one rather than handed to the heap's slow path for aligned blocks.
    static void* operator new(std::size_t size, std::align_val_t align);
    static void operator delete(void* p, std::align_val_t align) noexcept;

private:
    DBLockPathObj() = default;
    void Fill(int32_t fileId, const HBAbstractKey& keyPath, int32_t secondId);
    // Fill for a sound key path that differs from this target's in its last sub-key alone,
    // of the same file ids: false, and nothing changed, for any other.
    bool RemakeLast(int32_t fileId, const HBAbstractKey& keyPath, int32_t secondId);
    static uint8_t ShapeOf(const unsigned char* keyPath, int32_t level, const uint8_t* subKeyPos);
};

// The extra arguments of a request.
struct DBLockArgs {
    // The file the target lies in: read for the modification count and checked for free
    // space after a grant of kinds 9 and 11 to 14. May be null.
    HBFile* mFile = nullptr;
    // Receives after a grant the count stored under the target + KModCount (KBegin when
    // the target has none, empty when the target does not exist). Its storage must hold
    // at least 9 bytes after the count byte.
    HBAbstractKey* mModCount = nullptr;
    // A watcher's mask of message ids; for an unlock, the message id for the watchers
    // (none when 0).
    uint32_t mNotifyKinds = 0xFFFFFFFF;
    // A watcher's: where its messages go. An unlock's: the changing session, which is not
    // told of its own change.
    DBMesgAddr mReplyAddress;
};

// ---- the manager ----

struct DBFastPath;
struct DBInternalLock;
struct DBRecordWord;
struct DBLockInfo;
struct DBLockTable;
struct DBLockBlock;
struct DBLocksPerUser;
struct DBLockWaiter;
struct DBLockThread;
class DBLockContinuation;
class DBLockMgr;
class DBLockWorld;

// Where a continuation learns that its lock's state changed: 202 look again, 203 the wait
// is cancelled, 204 the lock will never be granted. Called under the lock manager's stripes,
// from any thread: it only queues the news for the continuation's thread, never calls
// back into the manager.
class DBLockContinuationSink {
public:
    virtual ~DBLockContinuationSink() = default;
    virtual void Post(DBLockContinuation& continuation, int code) = 0;
};

// A request that had to wait, left to a continuation thread instead of the requesting
// one. That thread calls Continue with each status its sink is given, and with 201 once
// the deadline has passed, until the result is no longer 8001. The request's
// modification-count key must live until then, and the manager stops only once every
// continuation has ended or been destroyed.
class DBLockContinuation {
public:
    DBLockContinuation(const DBLockContinuation&) = delete;
    DBLockContinuation& operator=(const DBLockContinuation&) = delete;
    // A request still waiting is cancelled and gives back what it took.
    ~DBLockContinuation();

    // Applies a status and goes on down the path once the waited level is granted: 8001
    // while the request waits (perhaps at a deeper level), then its result as LocalLock
    // gives it; that result again once it has ended.
    DBError Continue(int code);
    // The caller's value, given with the request.
    uint32_t GetValue() const { return mValue; }
    bool HasDeadline() const;
    std::chrono::steady_clock::time_point GetDeadline() const;

private:
    friend class DBLockMgr;
    DBLockContinuation(DBLockMgr& manager, uint32_t value);

    DBLockMgr& mManager;
    std::unique_ptr<DBLockWaiter> mWaiter;
    uint32_t mValue;
    DBLockType mUpgradeFrom = 0;  // an upgrade's held kind, given back on success
    DBError mResult;
};

// A caller's hold on one holder's requests on one target: the holder, the target, and what
// the manager found for them on the last lock or unlock by a record's word (the thread it
// was on, the word, the holder's short way to it), which serves the handle's next request
// on that thread until any whole-tree operation changes the tree's generation. A caller
// that locks and unlocks the same records over and over keeps one per record rather than
// having each request look its record up. Any target may be given: one the word cannot
// serve goes the whole way each time.
class DBLockHandle {
public:
    DBLockHandle(const DBLockUser& holder, RefCountedObjPtr<DBLockPathObj> target)
        : mHolder(holder), mTarget(std::move(target)) {}

    const DBLockUser& GetHolder() const { return mHolder; }
    // Null when the handle was made without one; its requests are then refused.
    const DBLockPathObj* GetTarget() const { return mTarget.Get(); }

private:
    friend class DBLockMgr;
    DBLockUser mHolder;
    RefCountedObjPtr<DBLockPathObj> mTarget;
    const DBLockThread* mThread = nullptr;
    uint64_t mGeneration = 0;  // never a tree's
    DBFastPath* mFast = nullptr;
    DBRecordWord* mWord = nullptr;
    uint8_t mKept = 0;  // the word bits of the kinds whose intention locks the fast path keeps
};

class DBLockMgr : public DBLockManager {
public:
    enum : int {
        kNotPresent = 8000,  // "Cannot unlock if not present"
        kQueued = 8001,      // "Lock isn't granted, but hasn't timed out yet"; never returned to callers
        kCancelled = 8002,   // "Lock cancelled"
        kTimeout = 8003,     // "Timeout/rejection due to lock conflict"
        kBadUpgrade = 8006,  // "We need to be picky about what type you can upgrade to"
        kFileMissing = 100,
        kHostLost = 20603,   // "Lost communications with host/guest"
        kWaitCancelled = 1,  // a wait ended by a cancellation message
    };

    // States of an internal lock.
    enum : uint8_t { kUnlinked = 0, kWaiting, kGranted, kNotification, kTimedOut, kRefused, kStateCancelled };

    // Running from construction until Stop.
    DBLockMgr();
    DBLockMgr(const DBLockMgr&) = delete;
    DBLockMgr& operator=(const DBLockMgr&) = delete;
    // Stops, releases every lock and frees the tree.
    ~DBLockMgr() override;

    // The process's manager: made by the first Startup, destroyed by the last Shutdown.
    // Shutdown refuses new requests and cancels the waiting ones first.
    static void Startup();
    static void Shutdown();
    static DBLockMgr* GetLockMgr() { return sLockMgr.load(std::memory_order_acquire); }

    // Refuses every request from now on (8002) and ends every request under way with
    // 8002: a waiting one is cancelled, one granted at some level gives back what it took
    // instead of going on down its path, a guest's wait for its host ends. Returns once no
    // request is inside the manager; a continuation that no thread goes on with holds it.
    void Stop();
    bool IsRunning() const { return mRunning.load(std::memory_order_acquire); }

    // ---- local entry points ----
    // Takes a lock of kind (with the held kind for an upgrade) on the target, waiting up
    // to timeout seconds (0: not at all; kWaitForever). 0, 8002, 100 (no file), 8003
    // with a DBLockError, 1 (cancelled), 809 (short of space after the grant).
    DBError LocalLock(DBLockType kind, DBLockType heldKind, const DBLockUser& holder, const DBLockPathObj& target,
                      const DBLockArgs* args, uint32_t timeout);
    // Like LocalLock, but never waits: a request that must wait returns 8001 with a
    // continuation whose statuses go to the sink. The target's file id is not checked.
    DBError LocalLockNonBlocking(DBLockType kind, DBLockType heldKind, const DBLockUser& holder,
                                 const DBLockPathObj& target, const DBLockArgs* args, uint32_t timeout, uint32_t value,
                                 DBLockContinuationSink& sink, std::unique_ptr<DBLockContinuation>& continuation);
    // The same for an upgrade: the held kind is given back once the new one is granted.
    DBError LocalUpgradeNonBlocking(DBLockType kind, DBLockType heldKind, const DBLockUser& holder,
                                    const DBLockPathObj& target, uint32_t timeout, uint32_t value,
                                    DBLockContinuationSink& sink, std::unique_ptr<DBLockContinuation>& continuation);
    // Takes the new kind, then gives the held one back; a failure keeps the held kind.
    DBError LocalUpgrade(DBLockType kind, DBLockType heldKind, const DBLockUser& holder, const DBLockPathObj& target,
                         uint32_t timeout);
    // LocalLock, LocalUpgrade and LocalUnlock for the handle's holder and target, with the
    // same results; a handle without a target is refused (8002, 8000).
    DBError LocalLock(DBLockHandle& handle, DBLockType kind, DBLockType heldKind, const DBLockArgs* args,
                      uint32_t timeout);
    DBError LocalUpgrade(DBLockHandle& handle, DBLockType kind, DBLockType heldKind, uint32_t timeout);
    DBError LocalUnlock(DBLockHandle& handle, DBLockType kind, const DBLockArgs* args);
    // A run of releases on the constructing thread, such as a commit giving its record locks
    // back: while one is open, the notices of the thread's releases by a record's word (which
    // wake no waiter) are kept, and go in order, as one hand-over, when the run closes or
    // before the thread's next release or request that goes the whole way.
    class NoticeRun {
    public:
        NoticeRun();
        ~NoticeRun();
        NoticeRun(const NoticeRun&) = delete;
        NoticeRun& operator=(const NoticeRun&) = delete;
        // Sends what is kept (of this run and of the runs it is inside).
        static void FlushThread();

    private:
        friend class DBLockMgr;
        NoticeRun* mOuter;
        std::vector<std::unique_ptr<DBMesg>> mKept;
    };
    // Releases one use of the holder's lock of that kind (kDBUnlockAnyKind: whatever kind
    // it holds) and the parent-kind uses above it. 8000 when it holds none.
    DBError LocalUnlock(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind,
                        const DBLockArgs* args);
    // Whether the holder (its session, connection and transaction) has a granted lock of
    // the kind on exactly the target.
    bool Holds(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind) const;
    // Whether a request waits at some level of the target's path, from the file down to the
    // target itself: a reader holding a lock there long gives it back between its steps so
    // that a waiting writer goes first.
    bool HasWaitingOnPath(const DBLockPathObj& target) const;
    // The same answer looked up level by level under the tree, whatever waits elsewhere.
    bool HasWaitingOnPathLooking(const DBLockPathObj& target) const;
    // Releases every lock of the holder (of every transaction of its session and
    // connection when allTransactions is set), on one file unless fileId is 0.
    void LocalKillAllLocks(const DBLockUser& holder, int32_t fileId, bool allTransactions);
    // Releases every lock of every holder.
    void KillAllLocks();
    // Every lock of a file user's session on its file.
    void KillAllLocks(const DBFileUser& fileUser);
    // Frees the records of the tree that hold nothing, and ends with 20603 the remote
    // waits whose connection went down; one collection at a time.
    void GarbageCollect();

    // ---- hosted locks ----
    // The host's thread that finishes its guests' parked requests.
    DBLockContinueThread& GetContinueThread() { return *mContinue; }
    // The guest's remote requests waiting for their host's Lock Finished.
    DBRemoteWaitList& GetRemoteWaits() { return *mRemoteWaits; }
    // A guest leaving a file: its requests parked here for the file end (cancelled) before
    // its locks go; every session of the connection with session 0, every file with 0.
    void FinishContinuations(const RCConnection& connection, uint32_t session, int32_t fileId);

    // ---- notices ----
    // Sends the message id (and the package, for ids 16 to 112) to every watcher at each
    // level from the file down to the target, except the sender.
    DBError LocalNotify(const DBLockPathObj& target, uint32_t mesgId, const DBMesgAddr& sender,
                        const DBNotifyPkg& package);
    // Sends the message id with kDBAttnHostFileId to each holder whose granted lock is in
    // the way of a request of the kind by the holder on the target (holders of intention
    // kinds only at the target's own level). A guest's message names the file by the id
    // the guest logged in with; a guest no longer logged in to the file is sent nothing.
    DBError LocalNotifyOfConflict(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind,
                                  uint32_t mesgId, const DBNotifyPkg& package);
    // A watcher (kind 5) on the path for the holder's session: the notification service
    // gets the message ids in the mask for changes at or below the path, but not the
    // changes the session makes itself.
    DBError RequestNotification(std::unique_ptr<DBLock>& lock, const DBLockUser& holder, const HBAbstractKey& path,
                                const DBNotifications& notifications, uint32_t mask);
    // Tells the watchers of the path of the file user's file; the sender is not told.
    DBError Notify(const DBFileUser& fileUser, const HBAbstractKey& path, uint32_t mesgId,
                   const DBNotifications* sender, const DBNotifyPkg& package);
    // Tells the holders of the locks that refused the conflict's request (kDBAttnMessage
    // for a record, kDBAttnTableMessage when IsTableLock).
    DBError NotifyOfConflict(const DBFileUser& fileUser, const DBLockError& conflict, uint32_t mesgId,
                             const DBNotifyPkg& package);
    // Whether the conflict is over a whole table: a base table's id and KItems.
    static bool IsTableLock(const DBLockError& conflict);

    // ---- the engine's interface ----
    using DBLockManager::Lock;
    using DBLockManager::Unlock;
    DBError Lock(DBLockType type, const DBFileUser& fileUser, const HBAbstractKey& path, unsigned long wait,
                 HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) override;
    DBError Upgrade(DBLock& lock, DBLockType type, unsigned long wait) override;
    DBError Unlock(DBLock& lock, unsigned long flags) override;
    DBError Lock(DBLockType type, const DBLockUser& holder, const HBAbstractKey& path, unsigned long wait, int request,
                 std::unique_ptr<DBLock>& lock) override;
    DBError LockWithCount(DBLockType type, const DBLockUser& holder, const HBAbstractKey& path, unsigned long wait,
                          HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) override;
    DBError Unlock(DBLock& lock, unsigned long flags, bool notifyHolder) override;
    // For records of this process's files, one target remade in place from record to record.
    DBError LockEach(DBLockType type, const DBLockUser& holder, const HBAbstractKey& items, const HBSerialKey<9>* rids,
                     size_t count, unsigned long wait, size_t& locked) override;
    // For records of this process's files, the holder and the target made once for all.
    DBError UpgradeEach(const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& items,
                        const HBSerialKey<9>* rids, size_t count, DBLockType from, DBLockType to, unsigned long wait,
                        size_t& upgraded) override;
    void UnlockEach(const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& items,
                    const HBSerialKey<9>* rids, size_t count, DBLockType type, unsigned long flags) override;

    // ---- inspection, for checks of the tree's invariants ----
    struct LockView {
        uint32_t mSession, mTransaction;
        const RCConnection* mConnection;
        DBLockType mKind, mHeldKind;
        uint8_t mState;
        uint32_t mUses;
    };
    struct InfoView {
        int32_t mFileId;
        std::vector<unsigned char> mPath;  // the key path's bytes up to this level, count byte first
        int32_t mLevel;
        int32_t mGroup;
        uint32_t mCounts[kDBLockKindCount];
        std::vector<LockView> mGranted, mWaiting, mNotes;  // granted and notes newest last
    };
    std::vector<InfoView> Inspect() const;
    // Internal locks listed in the per-holder index.
    size_t CountIndexedLocks() const;
    // Lock infos in the tree.
    size_t CountLockInfos() const;

private:
    friend class DBLockContinuation;
    friend class DBLockWorld;
    struct Tree;
    DBError LockFor(DBLockType type, const DBFileUser& fileUser, const DBLockUser& holder, const HBAbstractKey& path,
                    unsigned long wait, DBLockArgs args, std::unique_ptr<DBLock>& lock);
    // A request by a record's word, the handle (when given) keeping what was found, or else
    // the whole way; the same for a handle whose kept word could not serve it.
    DBError LockFrom(DBLockType kind, DBLockType heldKind, const DBLockUser& holder, const DBLockPathObj& target,
                     const DBLockArgs* args, uint32_t timeout, DBLockHandle* handle);
    DBError LockLookingUp(DBLockHandle& handle, DBLockType kind, DBLockType heldKind, const DBLockArgs* args,
                          uint32_t timeout);
    DBError UnlockFrom(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind,
                       const DBLockArgs* args, DBLockHandle* handle);
    DBError UnlockLookingUp(DBLockHandle& handle, DBLockType kind, const DBLockArgs* args);
    // The ways of a request other than a record's word, and what a grant by the word leaves.
    DBError LockWholeWay(DBLockType kind, DBLockType heldKind, const DBLockUser& holder, const DBLockPathObj& target,
                         const DBLockArgs* args, uint32_t timeout);
    DBError AfterShortLock(DBLockThread& inside, bool grow, DBError error, DBLockType kind, const DBLockUser& holder,
                           const DBLockPathObj& target, const DBLockArgs* args);
    DBError UnlockWholeWay(const DBLockUser& holder, const DBLockPathObj& target, DBLockType kind,
                           const DBLockArgs* args);
    DBError LockLocked(DBLockWorld& tree, DBLockType kind, DBLockType heldKind,
                       const DBLockUser& holder, const DBLockPathObj& target, const DBLockArgs* args, uint32_t timeout);
    DBError AfterGrant(DBLockType kind, const DBLockUser& holder, const DBLockPathObj& target, const DBLockArgs* args);
    // The refusal of a grant on a volume short of space: the lock is given back.
    DBError ShortOfSpace(DBLockType kind, const DBLockUser& holder, const DBLockPathObj& target, HBFile& file,
                         int64_t free);
    // A request's steps with the tree held: the first pass down the path, a status
    // applied to the level it waits at, and the end of that wait (on down the path).
    DBError StartRequest(DBLockWaiter& waiter, DBLockType kind, DBLockType heldKind, const DBLockUser& holder,
                         const DBLockPathObj& target, const DBLockArgs* args, uint32_t timeout);
    void Attach(DBLockWaiter& waiter, DBInternalLock* lock);
    DBError ApplyStatus(DBLockWaiter& waiter, int code, bool& waiting);
    DBError FinishLevel(DBLockWaiter& waiter, DBError error);
    DBError Enter();
    void Leave() { mActive.fetch_sub(1, std::memory_order_acq_rel); }

    static std::atomic<DBLockMgr*> sLockMgr;

    std::unique_ptr<Tree> mTree;
    std::unique_ptr<DBRemoteWaitList> mRemoteWaits;
    std::unique_ptr<DBLockContinueThread> mContinue;
    std::atomic<bool> mRunning{true};
    std::atomic<int> mActive{0};  // requests inside the manager
    std::atomic<bool> mCollecting{false};
};

}  // namespace Quarn
