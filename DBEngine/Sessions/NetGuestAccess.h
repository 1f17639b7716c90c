#pragma once
// The record and field access a host holds a guest to when nodes of a served file travel:
// the rules of the privilege set its record names, as the same account meets them in a
// file on its own device. A guest sees over the wire only the records and fields it may
// view, and writes only records it may create, edit or delete and fields it may modify.
// A guest with full access is held to nothing here.
//
// Records live at a base table's node, KItems, the record id; a record's entries are keyed
// by the field they belong to (the serial key they start with).

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Remote/RCStorageGate.h"

namespace Quarn {

class HBPosition;
class NetGuestFile;

class NetGuestAccess {
public:
    // A field the guest may not modify (the record and view refusals are DBError's 200 and 202).
    static constexpr int kFieldNotModifiable = 201;

    // The guest proved the host's global-access key, or its account works under the
    // built-in full-access set.
    static bool HasFullAccess(const NetGuestFile& guest);
    // Whether the guest's access lets it change a record of the table as the selector of
    // the record access says (create, edit or delete): 0, or 200.
    static DBError MayChange(const NetGuestFile& guest, const HBSerialKey<5>& table, int selector);
    // The same for one stored record (its id): an access limited by a calculation is
    // solved on the record.
    static DBError MayChangeRecord(const NetGuestFile& guest, const HBSerialKey<5>& table, const HBAbstractKey& rid,
                                   int selector);
    // The guest may view every record of the table, so that its record ids and indexes
    // hide nothing from it.
    static bool ViewsEveryRecord(const NetGuestFile& guest, const HBSerialKey<5>& table);

    // A read of the node at path: 200 when it is a password record, or a record, or lies in
    // one, the guest may not view, or holds what a table keeps of its records (master list,
    // indexes, found and related sets, summaries) and the guest may not view every record;
    // 202 when it lies in a field, or its index, the guest may not view; else 0. A node that holds records or
    // indexes (the file, a table, its KItems or KIndex) is left to ScrubUnviewable.
    static DBError CheckRead(const NetGuestFile& guest, const HBAbstractKey& path);
    // A copy of the node at path (copy anchored on it) loses every record the guest may
    // not view and every field it may not view of the records it keeps; false when an
    // entry could not be deleted.
    static bool ScrubUnviewable(const NetGuestFile& guest, HBPosition& copy, const HBAbstractKey& path);
    // Whether ScrubUnviewable leaves a copy of the node at path as it is, whatever the node
    // holds: a guest with full access, or a node outside every base table.
    static bool ScrubsNothing(const NetGuestFile& guest, const HBAbstractKey& path);

    // A write of what staged holds (a node's entries; null for a value or its absence) to
    // path of the file whose root is root; removing: the write deletes path. 200 when it
    // lands outside records and outside the guest's own node, or makes or deletes a record
    // (a commit does that), or the guest may not edit the record it lands in, or writes a
    // table's records as a whole; 201 when it changes a field it may not modify (a whole
    // record whose entries are not known yet included); else 0.
    static DBError CheckWrite(const NetGuestFile& guest, HBPosition& root, const HBAbstractKey& path,
                              HBPosition* staged, bool removing);

    // A guest's edited copy of a stored record before it replaces it: a field the guest may
    // not view, which the copy lacks, gains its stored entries; 202 when the copy changes
    // a field the guest may not view, 201 one it may only view; else 0.
    static DBError MergeEdit(const NetGuestFile& guest, const HBSerialKey<5>& table, HBPosition& stored,
                             HBPosition& edited);

    // A lock the guest asks its host for (260, 261): 0 when it is one its permitted work
    // needs, else 200. Without full access a guest takes only watchers (kinds 0 and 5),
    // shared locks on what it may read outside the tables and on records it may view,
    // edit locks (9, 10) on records it may edit or delete, and the edit lock on one
    // field's index that a commit of a table it may change takes (9); never a lock on the
    // file's root, a table, its record list or its indexes as a whole.
    static DBError CheckLock(const NetGuestFile& guest, const HBAbstractKey& path, int kind);
    // Whether a granted lock of the guest is bounded in time: the shared locks (6) a guest
    // without full access holds outside records. Edit locks and the locks on records an
    // editor holds are never cut off; watchers hold nobody up.
    static bool BoundsLock(const NetGuestFile& guest, const HBAbstractKey& path, int kind);

    // The gate of the storage calls on a host's served files: before a login a guest
    // reads only the values of the file's status (its format); logged in without full access it reads what CheckRead lets through, never a node
    // that holds records as a whole (only the host's own calls send those, scrubbed), and
    // writes only inside records, as CheckWrite allows, and in its own private node, up to
    // its bound (every guest). No guest reads a password record.
    // Slots on the engine's scratch file, where transfers stage, are the connection's.
    static bool AllowsStorageCall(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key,
                                  RCStorageGate::Use use);
    // The room a whole node uploaded at key below the slot's anchor may take: what the
    // caller's private node has left when it lands there, else no bound.
    static uint64_t StorageRoom(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key);
    // What a storage call's download of a whole node (copy anchored on it) loses: the
    // password records, and what the caller may not view; false when an entry could not
    // be deleted.
    static bool ScrubStorageDownload(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key,
                                     HBPosition& copy);

    // The field an entry of a record belongs to: the serial key its key starts with.
    static bool FieldOf(const HBAbstractKey& key, HBSerialKey<5>& field);
};

}  // namespace Quarn
