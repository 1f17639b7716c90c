#include "DBEngine/Sessions/NetGuestAccess.h"

#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;
using EntryKey = HBKey<255>;

// Field access levels.
constexpr int kNoField = 1;
constexpr int kModifiable = 3;

PathKey SubKey(const HBAbstractKey& path, int n) {
    PathKey step{std::in_place, 0};
    path.Extract(step, n);
    return step;
}

// The path reaches at least a base table's record list (the table, KItems): its table.
bool InRecords(const HBAbstractKey& path, HBSerialKey<5>& table) {
    if (path.SubKeyCount() < 2) return false;
    const PathKey first = SubKey(path, 1);
    if (!DBTableAlias::IsBaseTable(first) || SubKey(path, 2) != KItems) return false;
    return table.CopyValid(first, 5);
}

int FieldAccess(const NetGuestFile& guest, const HBSerialKey<5>& table, const HBAbstractKey& field) {
    if (NetGuestAccess::HasFullAccess(guest)) return kModifiable;
    // The caller holds the record, which owns the set.
    const DBPrivileges* privileges = guest.GetPrivileges();
    return privileges ? privileges->GetFieldAccess(table, field) : kNoField;
}

bool MayView(const NetGuestFile& guest, const HBSerialKey<5>& table) {
    return NetGuestAccess::MayChange(guest, table, DBAccess::kView) == 0;
}

// The keys of the entries below the position's anchor, in key order.
std::vector<EntryKey> Keys(HBPosition& node) {
    std::vector<EntryKey> keys;
    EntryKey key{std::in_place, 0};
    NullBlobProxy nothing;
    node.GetBegin();
    while (node.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
    return keys;
}

// Deletes the listed entries; false when one could not be deleted.
bool DeleteAll(HBPosition& node, const std::vector<EntryKey>& keys) {
    bool deleted = true;
    for (const EntryKey& key : keys) deleted = node.Delete(key) && deleted;
    return deleted;
}

// A record keeps the fields the guest may view.
bool ScrubRecord(const NetGuestFile& guest, const HBSerialKey<5>& table, HBPosition& record) {
    std::vector<EntryKey> hidden;
    for (const EntryKey& key : Keys(record)) {
        HBSerialKey<5> field{std::in_place, 0};
        if (NetGuestAccess::FieldOf(key, field) && FieldAccess(guest, table, field) == kNoField) hidden.push_back(key);
    }
    return DeleteAll(record, hidden);
}

// A table's record list keeps the records the guest may view, each with its viewable fields.
bool ScrubRecords(const NetGuestFile& guest, const HBSerialKey<5>& table, HBPosition& items) {
    const std::vector<EntryKey> records = Keys(items);
    if (!MayView(guest, table)) return DeleteAll(items, records);
    bool scrubbed = true;
    for (const EntryKey& rid : records) {
        HBPosition record;
        if (items.Get(rid) == HBPosition::kNode && record.GetAnchor(items, rid))
            scrubbed = ScrubRecord(guest, table, record) && scrubbed;
        record.Disassociate();
    }
    return scrubbed;
}

bool ScrubTable(const NetGuestFile& guest, const HBSerialKey<5>& table, HBPosition& tableNode) {
    if (tableNode.Get(KItems) != HBPosition::kNode) return true;
    HBPosition items;
    const bool scrubbed = !items.GetAnchor(tableNode, KItems) || ScrubRecords(guest, table, items);
    items.Disassociate();
    return scrubbed;
}

// Both hold the same entry under key: absent in both, or the same value, or nodes with
// the same entries all the way down.
bool SameEntry(HBPosition& a, HBPosition& b, const HBAbstractKey& key) {
    std::string left, right;
    StringProxy<char> leftProxy(left), rightProxy(right);
    const int kind = a.Get(key, leftProxy, true);
    if (b.Get(key, rightProxy, true) != kind) return false;
    if (kind != HBPosition::kNode) return left == right;
    HBPosition belowA, belowB;
    bool same = belowA.GetAnchor(a, key) && belowB.GetAnchor(b, key);
    if (same) {
        const std::vector<EntryKey> keys = Keys(belowA);
        same = keys == Keys(belowB);
        for (size_t i = 0; same && i < keys.size(); ++i) same = SameEntry(belowA, belowB, keys[i]);
    }
    belowA.Disassociate();
    belowB.Disassociate();
    return same;
}

// A record written whole leaves every field the guest may not modify as it was: stored
// holds the record as the file has it (invalid when it has none), written what replaces
// it (invalid when nothing does).
bool KeepsFixedFields(const NetGuestFile& guest, const HBSerialKey<5>& table, HBPosition& stored,
                      HBPosition& written) {
    std::vector<EntryKey> keys;
    if (stored.IsValid()) keys = Keys(stored);
    if (written.IsValid())
        for (const EntryKey& key : Keys(written)) keys.push_back(key);
    HBTempPosition empty;
    HBPosition& before = stored.IsValid() ? stored : empty;
    HBPosition& after = written.IsValid() ? written : empty;
    for (const EntryKey& key : keys) {
        HBSerialKey<5> field{std::in_place, 0};
        if (!NetGuestAccess::FieldOf(key, field) || FieldAccess(guest, table, field) == kModifiable) continue;
        if (!SameEntry(before, after, key)) return false;
    }
    return true;
}

}  // namespace

bool NetGuestAccess::HasFullAccess(const NetGuestFile& guest) {
    if (guest.HasGlobalAccess()) return true;
    const auto* set = dynamic_cast<const DBPrivilegeSet*>(guest.GetPrivileges());
    return set && set->GetKey() == KIndex;
}

DBError NetGuestAccess::MayChange(const NetGuestFile& guest, const HBSerialKey<5>& table, int selector) {
    if (NetGuestAccess::HasFullAccess(guest)) return 0;
    const RefCountedObjPtr<DBAccess> access = guest.GetTableAccess(table);
    if (!access || !access->HasRowAccess(selector, nullptr)) return DBError::kNoRecordAccess;
    return 0;
}

DBError NetGuestAccess::CheckRead(const NetGuestFile& guest, const HBAbstractKey& path) {
    HBSerialKey<5> table{std::in_place, 0};
    if (NetGuestAccess::HasFullAccess(guest) || !InRecords(path, table) || path.SubKeyCount() < 3) return 0;
    if (!MayView(guest, table)) return DBError::kNoRecordAccess;
    HBSerialKey<5> field{std::in_place, 0};
    if (path.SubKeyCount() >= 4 && NetGuestAccess::FieldOf(SubKey(path, 4), field) && FieldAccess(guest, table, field) == kNoField)
        return DBError::kNoFieldAccess;
    return 0;
}

bool NetGuestAccess::ScrubUnviewable(const NetGuestFile& guest, HBPosition& copy, const HBAbstractKey& path) {
    if (NetGuestAccess::HasFullAccess(guest)) return true;
    const int depth = path.SubKeyCount();
    if (depth == 0) {
        // The whole file: every base table's records.
        bool scrubbed = true;
        for (const EntryKey& key : Keys(copy)) {
            HBSerialKey<5> table{std::in_place, 0};
            if (!DBTableAlias::IsBaseTable(key) || !table.CopyValid(key, 5) || copy.Get(key) != HBPosition::kNode)
                continue;
            HBPosition tableNode;
            if (tableNode.GetAnchor(copy, key)) scrubbed = ScrubTable(guest, table, tableNode) && scrubbed;
            tableNode.Disassociate();
        }
        return scrubbed;
    }
    if (depth == 1) {
        HBSerialKey<5> table{std::in_place, 0};
        if (!DBTableAlias::IsBaseTable(path) || !table.CopyValid(path, 5)) return true;
        return ScrubTable(guest, table, copy);
    }
    HBSerialKey<5> table{std::in_place, 0};
    if (!InRecords(path, table)) return true;
    if (depth == 2) return ScrubRecords(guest, table, copy);
    // A record CheckRead let through; below a record the field decided already.
    return depth != 3 || ScrubRecord(guest, table, copy);
}

DBError NetGuestAccess::CheckWrite(const NetGuestFile& guest, HBPosition& root, const HBAbstractKey& path,
                                   HBPosition* staged, bool removing) {
    HBSerialKey<5> table{std::in_place, 0};
    if (NetGuestAccess::HasFullAccess(guest) || !InRecords(path, table)) return 0;
    const int depth = path.SubKeyCount();
    // A table's records as a whole are written only with full access.
    if (depth == 2) return DBError::kNoRecordAccess;

    PathKey recordPath{std::in_place, 0};
    recordPath.Concat(SubKey(path, 1), SubKey(path, 2), SubKey(path, 3));
    const bool exists = root.Get(recordPath) == HBPosition::kNode;
    const int selector = depth == 3 && removing ? DBAccess::kDelete : exists ? DBAccess::kEdit : DBAccess::kCreate;
    if (DBError refused = MayChange(guest, table, selector); refused != 0) return refused;
    if (selector == DBAccess::kDelete) return 0;

    if (depth >= 4) {
        HBSerialKey<5> field{std::in_place, 0};
        if (NetGuestAccess::FieldOf(SubKey(path, 4), field) && FieldAccess(guest, table, field) != kModifiable)
            return kFieldNotModifiable;
        return 0;
    }
    // The record itself: what replaces it keeps the fields the guest may not modify.
    HBPosition stored, written;
    if (exists && !stored.GetAnchor(root, recordPath)) stored.Invalidate();
    if (staged) written = *staged;
    const bool kept = KeepsFixedFields(guest, table, stored, written);
    stored.Disassociate();
    written.Disassociate();
    return kept ? DBError(0) : DBError(kFieldNotModifiable);
}

bool NetGuestAccess::AllowsStorageCall(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key,
                                       RCStorageGate::Use use) {
    using Use = RCStorageGate::Use;
    // The engine's scratch file holds only what a transfer stages for the connection.
    const HBFile* file = HBAM::GetFilePtr(localId);
    if (file && HBEngine::sEngine && file == HBEngine::sEngine->mTempFile.get()) return true;
    const RefCountedObjPtr<NetGuestFile> guest = NetHostSession::GetCallerGuestFile(call, localId);
    if (guest && HasFullAccess(*guest)) return true;
    if (use == Use::kReach) return true;
    const HBAMSlot* slot = HBAM::SlotOf(localId);
    PathKey path{std::in_place, 0};
    if (!slot || !path.Concat(slot->mAnchorKey, key)) return false;
    // Before a login the guest reads only the file's status (its format), which its open
    // checks; nothing else of the file.
    if (!guest) return use == Use::kRead && path.SubKeyCount() >= 2 && SubKey(path, 1) == KStatus;
    // The guest's private node (its globals) is its own.
    if (guest->InOwnNode(path)) return true;
    HBSerialKey<5> table{std::in_place, 0};
    const bool inRecords = InRecords(path, table);
    switch (use) {
        case Use::kRead:
            return CheckRead(*guest, path) == 0;
        case Use::kReadNode:
            // The file, a base table or its record list hold records the guest may not view.
            if (path.SubKeyCount() == 0 || (path.SubKeyCount() == 1 && DBTableAlias::IsBaseTable(path)) ||
                (inRecords && path.SubKeyCount() < 3))
                return false;
            return CheckRead(*guest, path) == 0;
        case Use::kWrite:
        case Use::kWriteNode:
        case Use::kRemove: {
            if (!inRecords) return false;
            HBPosition root;
            if (!root.SetAnchorToRoot(HBAM::GetFilePtr(localId))) return false;
            const bool allowed = CheckWrite(*guest, root, path, nullptr, use == Use::kRemove) == 0;
            root.Disassociate();
            return allowed;
        }
        case Use::kReach:
            break;
    }
    return true;
}

bool NetGuestAccess::FieldOf(const HBAbstractKey& key, HBSerialKey<5>& field) {
    EntryKey first{std::in_place, 0};
    HBAbstractKey::TruncateSerialKey(key, first);
    if (first.IsEmpty() || first.Length() > 5 || !first.IsValidSerialKey()) return false;
    field = first;
    return true;
}

}  // namespace Quarn
