#pragma once
// A record-id list stored under a node of a file: every id is a child key of the list's
// node (an empty value under the id's serial key), so a list holds any number of ids in
// the file's key tree, not in memory, and walks them in id order. A list not tied to a
// node reads as empty and keeps nothing.
//
// This stored form is the plain one; the sparse bitmap blocks replace it later behind the
// same operations.

#include <cstdint>

#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

class DBRidList : public DBAbstractRidList {
public:
    // Without a node (reads as empty; Add is refused).
    DBRidList() = default;
    // Tied to the node at key under parent (made when create is set).
    DBRidList(const HBPosition& parent, const HBAbstractKey& key, bool create);
    DBRidList(const DBRidList&) = delete;
    DBRidList& operator=(const DBRidList&) = delete;
    ~DBRidList() override = default;

    // Ties the list to the node at key under parent, made when missing and create is set;
    // false (the list untied) when there is no such node.
    bool Initialize(const HBPosition& parent, const HBAbstractKey& key, bool create);
    // Unties the list from its node; the node stays.
    void Disassociate();
    bool IsAssociated() const { return mPosition.IsValid(); }

    bool IsSet(const HBSerialKey<9>& rid) const override;
    bool IsClear() const override;
    // 101 for an id that is no record id, kNoStorage for a list without a node or a write
    // the file refused.
    DBError Add(const HBSerialKey<9>& rid) override;
    bool NextAfter(const HBSerialKey<9>& after, HBSerialKey<9>& rid) const override;
    bool PrevBefore(const HBSerialKey<9>& before, HBSerialKey<9>& rid) const override;

    // True when the id was in the list.
    bool Remove(const HBSerialKey<9>& rid);
    // Removes every id; the node stays.
    DBError Clear();
    long long GetCount() const;
    // This list becomes this one with the other's ids.
    DBError OrRids(const DBAbstractRidList& other);
    // This list becomes a without the ids of b (either may be this list).
    DBError DiffRids(const DBAbstractRidList& a, const DBAbstractRidList& b);

    // A write the list could not make: no node, or the file refused it.
    static constexpr int kNoStorage = DBError::kFileIOError;

private:
    static bool IsRecordId(const HBAbstractKey& rid);
    // Steps from the current entry to the next (or previous) entry whose key is a record
    // id; false at the end.
    bool Step(bool forward, HBSerialKey<9>& rid) const;

    mutable HBPosition mPosition;
};

}  // namespace Quarn
