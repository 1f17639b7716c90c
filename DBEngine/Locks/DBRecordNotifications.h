#pragma once
// The record changes left for one table of a session: ids of records added, modified,
// deleted and otherwise changed, and whole-table flags, gathered from any thread and
// drained by the table's proxy on the engine thread. Two sets of lists form a double
// buffer: adders write the current set under the shared side of the lock; a drain makes
// the other set current under the exclusive side and then reads the one it took.

#include <atomic>
#include <cstdint>
#include <memory>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBAbstractRidList;
class DBFileUser;
class DBRidList;

// One set of change lists. Its lists live in the file user's temporary file.
struct DBNotifyLists {
    DBNotifyLists();
    ~DBNotifyLists();
    DBNotifyLists(const DBNotifyLists&) = delete;
    DBNotifyLists& operator=(const DBNotifyLists&) = delete;

    bool IsEmpty() const;
    void Clear();

    std::unique_ptr<DBRidList> mAdded;
    std::unique_ptr<DBRidList> mModified;
    std::unique_ptr<DBRidList> mDeleted;
    std::unique_ptr<DBRidList> mOther;
    bool mAllModified = false;
    bool mAllDeleted = false;
};

class DBRecordNotifications {
public:
    // The collector of a table of the file user; pending is the session's flag that some
    // table has changes (null: none is told).
    DBRecordNotifications(const DBFileUser& fileUser, const HBSerialKey<5>& table, std::atomic<bool>* pending);
    ~DBRecordNotifications();
    DBRecordNotifications(const DBRecordNotifications&) = delete;
    DBRecordNotifications& operator=(const DBRecordNotifications&) = delete;

    // One record's change; the message id's bits say which (modify before add before
    // delete; none of them: other).
    void AddNotification(const HBSerialKey<9>& rid, uint32_t mesgId);
    // A list of records changed the same way.
    void AddNotification(const DBAbstractRidList& rids, uint32_t mesgId);
    // A change of the whole table.
    void AddNotification(uint32_t mesgId);

    // Makes the other set current and answers the one taken; it stays valid, and
    // unwritten, until the next swap.
    DBNotifyLists& SwapLists();
    // Empties the current set.
    void Clear();
    bool HasNotifications() const;
};

}  // namespace Quarn
