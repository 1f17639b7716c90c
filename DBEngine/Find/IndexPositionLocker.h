#pragma once
// The indexes a local join reads, locked and opened together: one shared lock (type 6)
// covers either the one index used or, for two or more, the table's whole index node,
// taken before any position is opened and held until the locker goes (given back only
// for a moment between steps when a writer waits, see Yield); on a host acting for a
// guest the guest holds it. One position per join predicate, in predicate order; a
// null entry stands for a predicate that needs no index.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBFileUser;

// A position on one index of a field.
class IndexPosition {
public:
    // The index is missing.
    static constexpr int kIndexMissing = 401;

    IndexPosition(const HBSerialKey<5>& field, int kind) : mField(field), mIndexKind(kind) {}
    // Positions on the field's index of the kind; kIndexMissing when there is none.
    DBError Setup(const DBFileUser& fileUser, const HBSerialKey<5>& table);

    HBPosition mPosition;
    HBSerialKey<5> mField;
    int mIndexKind = 0;
    DBError mError = 0;
};

class IndexPositionLocker : public DBLockUser {
public:
    // A holder of the file user under a lock transaction of its own; nothing locked yet.
    IndexPositionLocker(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    IndexPositionLocker(const IndexPositionLocker&) = delete;
    IndexPositionLocker& operator=(const IndexPositionLocker&) = delete;
    // Gives the lock back, then lets the positions go.
    ~IndexPositionLocker();

    // A position for a field's index (null: the predicate needs none).
    void AddPosition(std::unique_ptr<IndexPosition> position);
    // A position for the field's index of the kind, made by the locker: the first
    // position of a locker lives in it, without an allocation of its own.
    void AddPosition(const HBSerialKey<5>& field, int kind);
    // Takes the one lock the positions need and opens them (unless open is false, for a
    // caller that reads below the indexes by their paths and opens them later, if at all):
    // the lock manager's error, or the first position's that fails. Without positions
    // nothing is locked.
    DBError LockAll(bool open = true);
    // Opens every position under the lock taken: the first position's error that fails.
    DBError OpenPositions();

    // Between two steps of the work under the lock: when another request waits on the
    // lock's path (a commit that writes the index), gives the lock back so that it goes
    // first, takes it again and reopens the positions. changed tells whether the file was
    // written in between, so that the work can start again over what is there now. Without
    // a waiter nothing changes. yielded (when given) tells whether the lock was given back
    // and the positions opened again, at their indexes' tops. The lock manager's or a
    // position's error, as LockAll gives.
    DBError Yield(bool& changed, bool* yielded = nullptr);

    const DBFileUser& GetFileUser() const { return *mFileUser; }
    const HBSerialKey<5>& GetTable() const { return mTable; }
    IndexPosition* GetPosition(size_t i) const {
        if (mFirst) {
            if (i == 0) return &*mFirst;
            --i;
        }
        return i < mPositions.size() ? mPositions[i].get() : nullptr;
    }
    bool IsLocked() const { return mLock != nullptr; }

private:
    size_t CountPositions() const { return (mFirst ? 1 : 0) + mPositions.size(); }

    HBSerialKey<5> mTable;
    // The positions in the order added: the first in place when the locker made it, then
    // the others.
    mutable std::optional<IndexPosition> mFirst;
    std::vector<std::unique_ptr<IndexPosition>> mPositions;
    HBKey<32> mLockPath{std::in_place, 0};
    uint32_t mLockCount = 0;
    uint32_t mLastPosition = 0;
    std::unique_ptr<DBLock> mLock;
    RefCountedObjPtr<DBLockPathObj> mTarget;  // the lock's path, to look for waiters on
};

}  // namespace Quarn
