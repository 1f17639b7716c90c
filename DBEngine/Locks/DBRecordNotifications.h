#pragma once
// The record changes left for one table of a session: ids of records added, modified,
// deleted and otherwise changed, and whole-table flags, gathered from any thread and
// drained by the table's proxy on the engine thread. Two sets of lists form a double
// buffer: adders write the current set under the shared side of the lock; a drain makes
// the other set current under the exclusive side and then reads the one it took.
//
// The lists are stored in the file user's temporary file below KNotifications + table
// id (without a temporary file, below a private node of the engine's temporary file).
// Callers hold the collector through a pointer that may be null and check it first.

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

// One set of change lists. The lists are lockable: any number of adders write them at
// once. The flags are atomic for the same reason; they read as bools.
struct DBNotifyLists {
    // Four lists without storage, until the collector ties them to its nodes.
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
    std::atomic<bool> mAllModified{false};
    std::atomic<bool> mAllDeleted{false};
};

class DBRecordNotifications {
public:
    // The collector of a table of the file user; pending is the session's flag that some
    // table has changes (null: none is told). Starts empty, whatever an earlier collector
    // of the table left in the temporary file.
    DBRecordNotifications(const DBFileUser& fileUser, const HBSerialKey<5>& table, std::atomic<bool>* pending);
    // The lists go with their nodes.
    ~DBRecordNotifications();
    DBRecordNotifications(const DBRecordNotifications&) = delete;
    DBRecordNotifications& operator=(const DBRecordNotifications&) = delete;

    // One record's change; the message id's bits say which (modify before add before
    // delete; none of them: other). A modified record is not listed while the whole
    // table counts as modified.
    void AddNotification(const HBSerialKey<9>& rid, uint32_t mesgId);
    // A list of records changed the same way.
    void AddNotification(const DBAbstractRidList& rids, uint32_t mesgId);
    // A change of the whole table: modify marks every record modified, else delete marks
    // every record deleted; any other kind only raises the pending flag.
    void AddNotification(uint32_t mesgId);

    // Makes the other set current and answers the one taken; it stays valid, and
    // unwritten, until the next swap. One drainer at a time (the table manager's pass).
    DBNotifyLists& SwapLists();
    // Empties the current set.
    void Clear();
    bool HasNotifications() const;

private:
    // The current set's list for a change kind.
    DBRidList& ListFor(DBNotifyLists& lists, uint32_t mesgId) const;
    void SetPending() const;

    mutable SharingLock mLock;
    // Read under either side of mLock, written only under the exclusive side; atomic so
    // that the drainer may read it without the lock.
    std::atomic<int> mCurrent{0};
    DBNotifyLists mLists[2];
    std::atomic<bool>* mPendingFlag;
    // The node that holds the eight lists, and the private node it lies in when the file
    // user has no temporary file.
    std::unique_ptr<HBTempPosition> mTempNode;
    HBKey<16> mPath{std::in_place, 0};  // KNotifications + table id, below the root
    HBPosition mNode;
};

}  // namespace Quarn
