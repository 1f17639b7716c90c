#pragma once
// The session's table manager: it maps a file user and a table id (a base table, a table
// occurrence or a temporary table) to the table's proxy, making the proxy on first use,
// forgets mappings when catalogs change or a file user goes, and runs the passes that
// apply the record changes left for the session's tables. DBTempTableMgr makes, tests
// and destroys temporary tables, which live only in a file user's temporary file.

#include <atomic>
#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBFileUser;
class DBRidListIter;
class DBTableProxy;

class DBTableMgr {
public:
    DBTableMgr();
    ~DBTableMgr();
    DBTableMgr(const DBTableMgr&) = delete;
    DBTableMgr& operator=(const DBTableMgr&) = delete;

    // The proxy of the file user's table, made when needed; a table the file user does not
    // have gets the file user's proxy of KUnknown.
    DBTableProxy* GetProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    // The proxy when there is one, else null; with keepLocked a found proxy is answered
    // with the manager's mutex still held (the caller releases it with ReleaseLock).
    DBTableProxy* FindProxy(const DBFileUser& fileUser, const HBSerialKey<5>& table, bool keepLocked);
    void ReleaseLock();
    // Forgets every mapping of the file user (all), or only those that may be stale.
    void ClearProxies(const DBFileUser& fileUser, bool all);

    // One pass over the proxies with record changes; gives up the thread after a second
    // and leaves the rest to the next pass.
    void ProcessNotifications();
    // The next proxy with record changes after the one of (fileUser, table) in bucket
    // order; (null, KBegin) starts at the first.
    DBTableProxy* FindNextWithNotifictions(const DBFileUser* fileUser, const HBSerialKey<5>& table);

    // Set by every collector of the session when it takes a change.
    std::atomic<bool>& GetPendingFlag() { return mPending; }
    // One notice pass at a time; a file user also takes it while it shuts its proxies down.
    Semaphore& GetSemaphore() { return mSemaphore; }

private:
    Mutex mMutex;
    Semaphore mSemaphore{1};
    std::atomic<bool> mPending{false};
};

class DBTempTableMgr {
public:
    // No free temporary table id is left.
    static constexpr int kNoTempTableId = 8204;

    static DBError CreateTempTable(const DBFileUser& fileUser, HBSerialKey<5>& table);
    static bool TableExists(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    static void DestroyTempTable(const DBFileUser& fileUser, const HBSerialKey<5>& table);
};

}  // namespace Quarn
