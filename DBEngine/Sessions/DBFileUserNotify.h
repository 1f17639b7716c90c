#pragma once
// Change notices of a file user's catalogs: the engine messages that tell a session a node
// of a file changed, the walk that turns a resynchronised subtree of a hosted file's node
// cache into such messages and record changes, and the tests that sort keys into records,
// catalogs whose members are all locked together, and schema nodes.
//
// The handling of one change in the file user itself is DBFileUser::NotifyCatalogChange.

#include <cstdint>

namespace Quarn {

class DBFileUser;
class HBAbstractKey;
class HBPosition;

// Engine message codes of a changed node, and of a node whose value is the KUnknown marker
// (a member that is gone); record changes of a resynchronised table are modifications.
enum : uint32_t {
    kNotifyNodeChanged = 514,
    kNotifyNodeGone = 1026,
    kNotifyRecordModified = 512,
};

// Sends the file user's session a message with the code, the file's local id (0 without a
// file) and the key. Nothing is sent without a session.
void QueueNotification(const DBFileUser& fileUser, const HBAbstractKey& key, unsigned long code);

// Walks the entries below pos, whose anchor is the node at prefix, and announces each: a
// catalog whose members are locked together as one change, a record of a table as a record
// change to the table's proxy (when the session has one), any other value as a changed or
// gone node; subtrees are walked in turn. True when a schema node was among them. Entries
// whose keys are damaged, or too long to be named below the prefix, are passed over.
bool RecusiveNotifyChange(DBFileUser& fileUser, HBPosition& pos, const HBAbstractKey& prefix);

// A record: base table, KItems, record id.
bool IsRecordKey(const HBAbstractKey& key);
// The authorised-file, table, occurrence or relationship catalog, or a base table's field
// catalog (base table, KCatalog).
bool IsLockAllMembersCatalogKey(const HBAbstractKey& key);
// A node of the schema: KCatalog and at least one more sub-key, or below a base table's
// field catalog (base table, KCatalog and at least one more).
bool IsSchemaKeyPrefix(const HBAbstractKey& key);

}  // namespace Quarn
