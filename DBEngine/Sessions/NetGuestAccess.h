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

    // A read of the node at path: 200 when it is a record, or lies in one, the guest may
    // not view; 202 when it lies in a field the guest may not view; else 0. A node that
    // holds records (the file, a table, its KItems) is left to ScrubUnviewable.
    static DBError CheckRead(const NetGuestFile& guest, const HBAbstractKey& path);
    // A copy of the node at path (copy anchored on it) loses every record the guest may
    // not view and every field it may not view of the records it keeps; false when an
    // entry could not be deleted.
    static bool ScrubUnviewable(const NetGuestFile& guest, HBPosition& copy, const HBAbstractKey& path);

    // A write of what staged holds (a node's entries; null for a value or its absence) to
    // path of the file whose root is root; removing: the write deletes path. 200 when the
    // guest may not create, edit or delete the record it lands in, or writes a table's
    // records as a whole; 201 when it changes a field it may not modify; else 0.
    static DBError CheckWrite(const NetGuestFile& guest, HBPosition& root, const HBAbstractKey& path,
                              HBPosition* staged, bool removing);

    // The gate of the storage calls on a host's served files: before a login a guest
    // reads only the values of the file's status (its format); logged in without full access it reads what CheckRead lets through, never a node
    // that holds records as a whole (only the host's own calls send those, scrubbed), and
    // writes only inside records, as CheckWrite allows, and in its own private node.
    // Slots on the engine's scratch file, where transfers stage, are the connection's.
    static bool AllowsStorageCall(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key,
                                  RCStorageGate::Use use);

    // The field an entry of a record belongs to: the serial key its key starts with.
    static bool FieldOf(const HBAbstractKey& key, HBSerialKey<5>& field);
};

}  // namespace Quarn
