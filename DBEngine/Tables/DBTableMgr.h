#pragma once
// The session's table manager: it maps a file user and a table id (a base table, a table
// occurrence or a temporary table) to the table's proxy, making the proxy on first use,
// forgets mappings when catalogs change or a file user goes, and runs the passes that
// apply the record changes left for the session's tables. DBTempTableMgr makes, tests
// and destroys temporary tables, which live only in a file user's temporary file.
//
// Lock order: the semaphore (one notice pass; a file user shutting its proxies down), then
// the mutex of the buckets. The mutex is never held while an occurrence is resolved, nor
// while a proxy works on its sets.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBFileUser;
class DBRidListIter;
class DBTableProxy;
class HBPosition;

class DBTableMgr {
public:
    static constexpr unsigned kBucketCount = 512;
    // How long one notice pass may keep the thread, in milliseconds.
    static constexpr uint32_t kPassBudget = 1000;

    DBTableMgr();
    // Every file user has let go of its mappings by now.
    ~DBTableMgr();
    DBTableMgr(const DBTableMgr&) = delete;
    DBTableMgr& operator=(const DBTableMgr&) = delete;

    // The proxy of the file user's table, made when needed: an occurrence gives the proxy
    // of its base table (possibly of another file); a table the file user does not have
    // gets the file user's proxy of KUnknown.
    DBTableProxy* GetProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    // The proxy when there is one, else null; with keepLocked a found proxy is answered
    // with the manager's mutex still held (the caller releases it with ReleaseLock).
    DBTableProxy* FindProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table, bool keepLocked);
    void ReleaseLock();
    // Forgets every mapping of the file user or to its proxies (all), or only those that
    // may be stale after a catalog change: occurrences, and base tables that are gone.
    // Proxies are never deleted here.
    void ClearProxies(const DBFileUser& fileUser, bool all);
    // Forgets every mapping to the proxy; the caller deletes it.
    void ForgetProxy(const DBTableProxy* proxy);

    // One pass over the proxies with record changes. While the storage engine serialises
    // all storage access, a pass gives up the thread after kPassBudget and leaves the
    // rest to the next pass.
    void ProcessNotifications();
    // The next proxy with record changes after the one of (fileUser, table) in bucket
    // order; (null, KBegin) starts at the first.
    DBTableProxy* FindNextWithNotifictions(const DBFileUser* fileUser, const HBSerialKey<5>& table);

    // Set by every collector of the session when it takes a change.
    std::atomic<bool>& GetPendingFlag() { return mPending; }
    // One notice pass at a time; a file user also takes it while it shuts its proxies down.
    Semaphore& GetSemaphore() { return mSemaphore; }

    // The clock of the pass budget, in milliseconds (GetPosixTickCount unless replaced).
    void SetClock(std::function<uint32_t()> clock) { mClock = std::move(clock); }

    // The bucket of a file user's table id: the id's serial value times the serial number
    // of the file user's database file, in 32 bits, modulo the bucket count.
    static unsigned BucketOf(const DBFileUser& fileUser, const HBAbstractKey& table);
    // The mappings held, of one file user or (null) of all.
    size_t CountNodes(const DBFileUser* fileUser = nullptr) const;

private:
    struct Node;

    // The node of (fileUser, table) in its bucket, or null; under mMutex.
    Node* Lookup(const DBFileUser& fileUser, const HBAbstractKey& table) const;
    // A new node at the head of the bucket of (fileUser, table); under mMutex.
    void Insert(const DBFileUser& fileUser, const HBSerialKey<5>& table, DBTableProxy* proxy);
    // The proxy of a table that is not an occurrence; under mMutex.
    DBTableProxy* GetBaseProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table);

    mutable Mutex mMutex;
    Node* mBuckets[kBucketCount] = {};  // guarded by mMutex
    Semaphore mSemaphore{1};
    std::atomic<bool> mPending{false};
    std::unique_ptr<DBRidListIter> mIterator;  // used by the pass holding mSemaphore
    std::function<uint32_t()> mClock;
};

class DBTempTableMgr {
public:
    // No free temporary table id is left.
    static constexpr int kNoTempTableId = 8204;
    // The temporary table ids: the four-byte serial keys.
    static constexpr uint64_t kFirstTempTableId = 0x204080;
    static constexpr uint64_t kLastTempTableId = 0x1020407F;

    // A new temporary table of the file user: a node under the root of its temporary file
    // named by the next free temporary id (KUnknown and 8204 when none is free).
    static DBError CreateTempTable(const DBFileUser& fileUser, HBSerialKey<5>& table);
    // The first id from the counter on, in the range first to last and round from its
    // start, with no node under root; the counter moves past it. 8204 and KUnknown once
    // every id of the range was tried.
    static DBError FindFreeTempTableId(const HBPosition& root, HBSerialKey<5>& counter, HBSerialKey<5>& table,
                                       uint64_t first = kFirstTempTableId, uint64_t last = kLastTempTableId);
    static bool TableExists(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    // Empties and deletes the table's proxy, if one was made, and the table's node.
    static void DestroyTempTable(const DBFileUser& fileUser, const HBSerialKey<5>& table);
};

}  // namespace Quarn
