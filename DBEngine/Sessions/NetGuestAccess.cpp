#include "DBEngine/Sessions/NetGuestAccess.h"

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostGuard.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Remote/RCTransaction.h"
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

// The path lies in a base table's node (the node itself included): its table.
bool InTable(const HBAbstractKey& path, HBSerialKey<5>& table) {
    if (path.SubKeyCount() < 1) return false;
    const PathKey first = SubKey(path, 1);
    return DBTableAlias::IsBaseTable(first) && table.CopyValid(first, 5);
}

int FieldAccess(const NetGuestFile& guest, const HBSerialKey<5>& table, const HBAbstractKey& field) {
    if (NetGuestAccess::HasFullAccess(guest)) return kModifiable;
    // The caller holds the record, which owns the set.
    const DBPrivileges* privileges = guest.GetPrivileges();
    return privileges ? privileges->GetFieldAccess(table, field) : kNoField;
}

// Decides record by record what the guest may do to the records of one table: an access
// limited by a calculation is solved on each stored record, on the host, as it would be
// in a file of the guest's own.
class RecordJudge {
public:
    RecordJudge(const NetGuestFile& guest, const HBSerialKey<5>& table) : mGuest(guest), mTable(table) {
        if (!NetGuestAccess::HasFullAccess(guest)) mAccess = guest.GetTableAccess(table);
    }
    // Every record of the table, with no calculation asked.
    bool AllowsEvery(int selector) const {
        return NetGuestAccess::HasFullAccess(mGuest) || (mAccess && mAccess->GetRowAccessLevel(selector) == 1);
    }
    bool Allows(const HBAbstractKey& record, int selector) {
        if (AllowsEvery(selector)) return true;
        if (!mAccess) return false;
        // Without a calculation only a record the guest made itself may still be viewed or edited.
        const bool ownRecords = (selector == DBAccess::kView || selector == DBAccess::kEdit) &&
                                mAccess->GetRowAccessLevel(DBAccess::kCreate) == 1;
        if (mAccess->GetRowAccessLevel(selector) == 0 && !ownRecords) return false;
        HBSerialKey<9> rid{std::in_place, 0};
        if (!rid.CopyValid(record, 9)) return false;
        if (!mCursor) mCursor = std::make_unique<DBRecordCursor>(mGuest.GetHostFileUser(), mTable, rid);
        mCursor->Set(rid);
        return mAccess->HasRowAccess(selector, mCursor.get());
    }

private:
    const NetGuestFile& mGuest;
    const HBSerialKey<5>& mTable;
    RefCountedObjPtr<DBAccess> mAccess;
    std::unique_ptr<DBRecordCursor> mCursor;
};

// What a table keeps of its records besides them and their indexes: its master list, its
// cached related sets and found sets, its summary results. Each names or sums records.
bool OfRecords(const HBAbstractKey& child) {
    return child == KMasterList || child == KJoinResults || child == KList || child == KSummary ||
           child == KAutoSummary;
}

// The guest may view every record of the table: its record ids and index entries hide
// nothing from it.
bool ViewsEveryRecord(const NetGuestFile& guest, const HBSerialKey<5>& table) {
    return RecordJudge(guest, table).AllowsEvery(DBAccess::kView);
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
    RecordJudge judge(guest, table);
    std::vector<EntryKey> hidden;
    bool scrubbed = true;
    for (const EntryKey& rid : records) {
        if (!judge.Allows(rid, DBAccess::kView)) {
            hidden.push_back(rid);
            continue;
        }
        HBPosition record;
        if (items.Get(rid) == HBPosition::kNode && record.GetAnchor(items, rid))
            scrubbed = ScrubRecord(guest, table, record) && scrubbed;
        record.Disassociate();
    }
    return DeleteAll(items, hidden) && scrubbed;
}

// A table's indexes keep those of the fields the guest may view, and only when it may
// view every record: an index entry names the records that hold a value.
bool ScrubIndexes(const NetGuestFile& guest, const HBSerialKey<5>& table, HBPosition& indexes) {
    const std::vector<EntryKey> fields = Keys(indexes);
    if (!ViewsEveryRecord(guest, table)) return DeleteAll(indexes, fields);
    std::vector<EntryKey> hidden;
    for (const EntryKey& key : fields) {
        HBSerialKey<5> field{std::in_place, 0};
        if (!NetGuestAccess::FieldOf(key, field) || FieldAccess(guest, table, field) == kNoField) hidden.push_back(key);
    }
    return DeleteAll(indexes, hidden);
}

// A table's node: its records and indexes as the guest may see them, and what else it
// keeps of its records (OfRecords) only for a guest that may view every record.
bool ScrubTable(const NetGuestFile& guest, const HBSerialKey<5>& table, HBPosition& tableNode) {
    const bool everyRecord = ViewsEveryRecord(guest, table);
    std::vector<EntryKey> hidden;
    bool scrubbed = true;
    for (const EntryKey& key : Keys(tableNode)) {
        if (OfRecords(key)) {
            if (!everyRecord) hidden.push_back(key);
            continue;
        }
        if (key != KItems && key != KIndex) continue;
        if (tableNode.Get(key) != HBPosition::kNode) continue;
        HBPosition below;
        if (below.GetAnchor(tableNode, key))
            scrubbed = (key == KItems ? ScrubRecords(guest, table, below) : ScrubIndexes(guest, table, below)) && scrubbed;
        below.Disassociate();
    }
    return DeleteAll(tableNode, hidden) && scrubbed;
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

DBError NetGuestAccess::MayChangeRecord(const NetGuestFile& guest, const HBSerialKey<5>& table,
                                        const HBAbstractKey& rid, int selector) {
    if (selector == DBAccess::kCreate) return MayChange(guest, table, selector);
    return RecordJudge(guest, table).Allows(rid, selector) ? DBError(0) : DBError(DBError::kNoRecordAccess);
}

DBError NetGuestAccess::CheckLock(const NetGuestFile& guest, const HBAbstractKey& path, int kind) {
    // The kinds of the lock tables (DBLockMgr.h): a watcher never conflicts; 6 is a
    // shared lock, 9 an edit lock, 10 an exclusive one.
    constexpr int kNone = 0, kWatch = 5, kShared = 6, kEdit = 9, kExclusive = 10;
    if (kind == kNone || kind == kWatch || HasFullAccess(guest)) return 0;
    constexpr int kRefused = DBError::kNoRecordAccess;
    if (path.SubKeyCount() == 0) return kRefused;
    HBSerialKey<5> table{std::in_place, 0};
    if (!InTable(path, table)) return kind == kShared ? CheckRead(guest, path) : DBError(kRefused);
    if (path.SubKeyCount() != 3) return kRefused;
    const PathKey second = SubKey(path, 2), third = SubKey(path, 3);
    if (second == KItems) {
        if (kind == kShared) return CheckRead(guest, path) == 0 ? DBError(0) : DBError(kRefused);
        if (kind != kEdit && kind != kExclusive) return kRefused;
        for (int selector : {int(DBAccess::kEdit), int(DBAccess::kDelete)})
            if (MayChangeRecord(guest, table, third, selector) == 0) return 0;
        return kRefused;
    }
    HBSerialKey<5> field{std::in_place, 0};
    if (second == KIndex && kind == kEdit && FieldOf(third, field) &&
        (MayChange(guest, table, DBAccess::kEdit) == 0 || MayChange(guest, table, DBAccess::kCreate) == 0))
        return 0;
    return kRefused;
}

bool NetGuestAccess::BoundsLock(const NetGuestFile& guest, const HBAbstractKey& path, int kind) {
    constexpr int kShared = 6;
    if (kind != kShared || HasFullAccess(guest)) return false;
    HBSerialKey<5> table{std::in_place, 0};
    return !(InRecords(path, table) && path.SubKeyCount() >= 3);
}

bool NetGuestAccess::ViewsEveryRecord(const NetGuestFile& guest, const HBSerialKey<5>& table) {
    return Quarn::ViewsEveryRecord(guest, table);
}

DBError NetGuestAccess::CheckRead(const NetGuestFile& guest, const HBAbstractKey& path) {
    // Password records never leave the host, whoever asks.
    if (NetHostGuard::IsSecret(path)) return DBError::kNoRecordAccess;
    HBSerialKey<5> table{std::in_place, 0};
    if (NetGuestAccess::HasFullAccess(guest) || !InTable(path, table) || path.SubKeyCount() < 2) return 0;
    const PathKey second = SubKey(path, 2);
    if (second == KIndex) {
        // An index holds the values of its field, by record: a guest sees one only when it
        // may view the field in every record.
        if (path.SubKeyCount() < 3) return 0;
        if (!ViewsEveryRecord(guest, table)) return DBError::kNoRecordAccess;
        HBSerialKey<5> field{std::in_place, 0};
        if (!NetGuestAccess::FieldOf(SubKey(path, 3), field) || FieldAccess(guest, table, field) == kNoField)
            return DBError::kNoFieldAccess;
        return 0;
    }
    if (OfRecords(second)) return ViewsEveryRecord(guest, table) ? DBError(0) : DBError(DBError::kNoRecordAccess);
    if (second != KItems) return 0;
    if (path.SubKeyCount() < 3) return 0;
    if (!RecordJudge(guest, table).Allows(SubKey(path, 3), DBAccess::kView)) return DBError::kNoRecordAccess;
    HBSerialKey<5> field{std::in_place, 0};
    if (path.SubKeyCount() >= 4 && NetGuestAccess::FieldOf(SubKey(path, 4), field) && FieldAccess(guest, table, field) == kNoField)
        return DBError::kNoFieldAccess;
    return 0;
}

bool NetGuestAccess::ScrubsNothing(const NetGuestFile& guest, const HBAbstractKey& path) {
    if (NetGuestAccess::HasFullAccess(guest)) return true;
    HBSerialKey<5> table{std::in_place, 0};
    return path.SubKeyCount() != 0 && !InTable(path, table);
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
    HBSerialKey<5> table{std::in_place, 0};
    if (!InTable(path, table)) return true;
    if (depth == 1) return ScrubTable(guest, table, copy);
    const PathKey second = SubKey(path, 2);
    if (depth == 2 && second == KItems) return ScrubRecords(guest, table, copy);
    if (depth == 2 && second == KIndex) return ScrubIndexes(guest, table, copy);
    // A record CheckRead let through; below a record the field decided already.
    return depth != 3 || second != KItems || ScrubRecord(guest, table, copy);
}

DBError NetGuestAccess::CheckWrite(const NetGuestFile& guest, HBPosition& root, const HBAbstractKey& path,
                                   HBPosition* staged, bool removing) {
    if (NetGuestAccess::HasFullAccess(guest) || guest.InOwnNode(path)) return 0;
    // Outside records a guest writes its own private node only: the master lists, indexes,
    // catalogs and library follow the engine's own changes, never a guest's bytes.
    HBSerialKey<5> table{std::in_place, 0};
    if (!InRecords(path, table)) return DBError::kNoRecordAccess;
    const int depth = path.SubKeyCount();
    // A table's records as a whole are written only with full access.
    if (depth == 2) return DBError::kNoRecordAccess;

    PathKey recordPath{std::in_place, 0};
    recordPath.Concat(SubKey(path, 1), SubKey(path, 2), SubKey(path, 3));
    // A record is made and deleted only by a commit, which keeps the master list and the
    // indexes in step with it; a write here changes records that are there.
    if (root.Get(recordPath) != HBPosition::kNode || (depth == 3 && removing)) return DBError::kNoRecordAccess;
    if (DBError refused = MayChangeRecord(guest, table, SubKey(path, 3), DBAccess::kEdit); refused != 0)
        return refused;

    if (depth >= 4) {
        HBSerialKey<5> field{std::in_place, 0};
        if (NetGuestAccess::FieldOf(SubKey(path, 4), field) && FieldAccess(guest, table, field) != kModifiable)
            return kFieldNotModifiable;
        return 0;
    }
    // The record itself: what replaces it keeps the fields the guest may not modify. Its
    // new entries are not known before they came (staged null): only a record of
    // modifiable fields alone could be judged, and it is not, so the write waits for them.
    if (!staged) return kFieldNotModifiable;
    HBPosition stored, written;
    if (!stored.GetAnchor(root, recordPath)) stored.Invalidate();
    written = *staged;
    const bool kept = KeepsFixedFields(guest, table, stored, written);
    stored.Disassociate();
    written.Disassociate();
    return kept ? DBError(0) : DBError(kFieldNotModifiable);
}

DBError NetGuestAccess::MergeEdit(const NetGuestFile& guest, const HBSerialKey<5>& table, HBPosition& stored,
                                  HBPosition& edited) {
    if (HasFullAccess(guest)) return 0;
    // The stored record's entries, then the edited copy's.
    std::vector<EntryKey> keys = Keys(stored);
    const std::vector<EntryKey> editedKeys = Keys(edited);
    std::vector<EntryKey> missing;
    for (const EntryKey& key : keys) {
        HBSerialKey<5> field{std::in_place, 0};
        if (!FieldOf(key, field)) continue;
        const int access = FieldAccess(guest, table, field);
        if (access == kModifiable) continue;
        // A field the guest may not view never reached it: the copy lacks it, and the
        // stored value stays.
        if (access == kNoField && edited.Get(key) == HBPosition::kNoEntry) {
            missing.push_back(key);
            continue;
        }
        if (!SameEntry(stored, edited, key)) return access == kNoField ? DBError(DBError::kNoFieldAccess)
                                                                        : DBError(kFieldNotModifiable);
    }
    for (const EntryKey& key : editedKeys) {
        HBSerialKey<5> field{std::in_place, 0};
        if (!FieldOf(key, field) || stored.Get(key) != HBPosition::kNoEntry) continue;
        const int access = FieldAccess(guest, table, field);
        if (access != kModifiable) return access == kNoField ? DBError(DBError::kNoFieldAccess)
                                                             : DBError(kFieldNotModifiable);
    }
    for (const EntryKey& key : missing)
        if (edited.CopyFrom(stored, key, key, 0, nullptr) == 0) return DBError::kFileIOError;
    return 0;
}

namespace {

bool Refuse(const RCTransaction& call, const HBAbstractKey& path, RCStorageGate::Use use) {
    if (gDebugger.IsPrintable(kLogServer)) {
        std::string line = "guest storage call " + std::to_string(call.GetOpCode()) + " refused (use " +
                           std::to_string(int(use)) + ") at";
        AppendLogPath(line, path);
        RemoteLog(kLogServer, line);
    }
    return false;
}

}  // namespace

bool NetGuestAccess::AllowsStorageCall(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key,
                                       RCStorageGate::Use use) {
    using Use = RCStorageGate::Use;
    // The engine's scratch file holds only what a transfer stages for the connection.
    const HBFile* file = HBAM::GetFilePtr(localId);
    if (file && HBEngine::sEngine && file == HBEngine::sEngine->mTempFile.get()) return true;
    if (use == Use::kReach) return true;
    const HBAMSlot* slot = HBAM::SlotOf(localId);
    PathKey path{std::in_place, 0};
    if (!slot || !path.Concat(slot->mAnchorKey, key)) return false;
    // Password records never leave the host, whoever asks: a read of one is refused, and a
    // node that holds them goes scrubbed (ScrubStorageDownload).
    if (use == Use::kRead && NetHostGuard::IsSecret(path)) return Refuse(call, path, use);
    const RefCountedObjPtr<NetGuestFile> guest = NetHostSession::GetCallerGuestFile(call, localId);
    // The guest's private node (its globals) is its own, up to its bound, full access or not.
    // A value or a new node may add a key and a value; a node uploaded whole takes its room
    // as it comes (StorageRoom).
    if (guest && guest->InOwnNode(path)) {
        if (use == Use::kRemove) guest->OwnNodeChanged();
        if (use == Use::kWrite && guest->TakeOwnNodeRoom(RCStorageGate::kWriteBytes) == 0)
            return Refuse(call, path, use);
        return true;
    }
    if (guest && HasFullAccess(*guest)) return true;
    // Before a login the guest reads only the file's status (its format), which its open
    // checks; nothing else of the file.
    if (!guest) return use == Use::kRead && path.SubKeyCount() >= 2 && SubKey(path, 1) == KStatus;
    HBSerialKey<5> table{std::in_place, 0};
    const bool inTable = InTable(path, table);
    switch (use) {
        case Use::kRead:
            return CheckRead(*guest, path) == 0 || Refuse(call, path, use);
        case Use::kReadNode:
            // The file, a base table or its record list hold records the guest may not view;
            // only the host's own calls send those, scrubbed.
            if (path.SubKeyCount() == 0 || (inTable && path.SubKeyCount() < 3 && SubKey(path, 2) == KItems) ||
                (inTable && path.SubKeyCount() == 1))
                return Refuse(call, path, use);
            return CheckRead(*guest, path) == 0 || Refuse(call, path, use);
        case Use::kWrite:
        case Use::kWriteNode:
        case Use::kRemove: {
            HBPosition root;
            if (!root.SetAnchorToRoot(HBAM::GetFilePtr(localId))) return false;
            const bool allowed = CheckWrite(*guest, root, path, nullptr, use == Use::kRemove) == 0;
            root.Disassociate();
            return allowed || Refuse(call, path, use);
        }
        case Use::kReach:
            break;
    }
    return true;
}

uint64_t NetGuestAccess::StorageRoom(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key) {
    const HBAMSlot* slot = HBAM::SlotOf(localId);
    PathKey path{std::in_place, 0};
    if (!slot || !path.Concat(slot->mAnchorKey, key)) return 0;
    const RefCountedObjPtr<NetGuestFile> guest = NetHostSession::GetCallerGuestFile(call, localId);
    if (!guest || !guest->InOwnNode(path)) return UINT64_MAX;
    const uint64_t room = guest->TakeOwnNodeRoom(UINT64_MAX);
    // What the node holds once the upload lands is measured again before the next write.
    guest->OwnNodeChanged();
    if (room == 0) (void)Refuse(call, path, RCStorageGate::Use::kWriteNode);
    return room;
}

bool NetGuestAccess::ScrubStorageDownload(const RCTransaction& call, uint32_t localId, const HBAbstractKey& key,
                                          HBPosition& copy) {
    const HBFile* file = HBAM::GetFilePtr(localId);
    if (file && HBEngine::sEngine && file == HBEngine::sEngine->mTempFile.get()) return true;
    const HBAMSlot* slot = HBAM::SlotOf(localId);
    PathKey path{std::in_place, 0};
    if (!slot || !path.Concat(slot->mAnchorKey, key)) return false;
    const RefCountedObjPtr<NetGuestFile> guest = NetHostSession::GetCallerGuestFile(call, localId);
    if (!NetHostGuard::ScrubSecrets(copy, path)) return false;
    return !guest || ScrubUnviewable(*guest, copy, path);
}

bool NetGuestAccess::FieldOf(const HBAbstractKey& key, HBSerialKey<5>& field) {
    EntryKey first{std::in_place, 0};
    HBAbstractKey::TruncateSerialKey(key, first);
    if (first.IsEmpty() || first.Length() > 5 || !first.IsValidSerialKey()) return false;
    field = first;
    return true;
}

}  // namespace Quarn
