/*
 * Keeps the base tables of a file and their catalog: it issues table keys, checks names, answers a
 * table's identity, makes iterators and repairs the catalog. Work on a table falls in two stages.
 * DBTable's own commit and delete steps handle what belongs to one member, such as the first
 * occurrence of a new table. DBTableCatalog::DoCommitProcessing then compares the edit's tables
 * with the committed ones, makes field catalogs and record nodes for new tables, and removes the
 * records of deleted ones under locks. Recovery works from both ends: a table without records is
 * deleted, and records without a table get one back.
 */
#include "DBEngine/Schema/DBTableCatalog.h"

#include <istream>
#include <memory>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// The longest key an HBSerialKey<5> holds. Stored keys carry a length byte in front, so a buffer
// for one needs 6 bytes.
constexpr unsigned kMaxKeyBytes = 5;
constexpr int kNotInSchema = -1;
constexpr int kCatalogNotOpen = 8000;
constexpr int kTransferFailed = 10;

// Recovery log lines (type 151) and their event values.
constexpr unsigned long kLogTableWithoutRecords = 79;
constexpr int kEventTableWithoutRecords = 8467;
constexpr unsigned long kLogTableRecreated = 86;
constexpr int kEventTableRecreated = 8473;

bool IsTableKey(const HBAbstractKey& key) { return DBTableAlias::IsBaseTable(key); }

// Whether the root of the working file has a node under the table key: its records.
bool HasRecordNode(const DBFileUser& fileUser, const HBAbstractKey& table) {
    HBFile* working = fileUser.GetWorkingFile();
    HBPosition root;
    if (!working || !root.SetAnchorToRoot(working)) return false;
    // Only a node counts as records; a plain value stored under the table key answers false like a
    // missing entry.
    const bool found = root.Get(table) == HBPosition::kNode;
    root.Disassociate();
    return found;
}

// The node a new table's records are made in (table key, KItems), as record creation
// expects it; false when a local file's node cannot be written. A hosted file's nodes
// are the host's to make.
bool MakeRecordNode(const DBFileUser& fileUser, const HBAbstractKey& table) {
    HBFile* storage = fileUser.GetDatabaseStorage();
    if (storage && !storage->IsLocal()) return true;
    HBPosition root;
    if (!storage || !root.SetAnchorToRoot(storage)) return false;
    PathKey path;
    // A path that cannot be put together leaves made false, and nothing is looked up or written.
    bool made = path.Concat(table, KItems);
    if (made) {
        const int kind = root.Get(path);
        // A node already there is kept with its records. PutNode runs only where there is no entry
        // at all; a plain value in that place is left alone and the result is false.
        made = kind == HBPosition::kNode || (kind == HBPosition::kNoEntry && root.PutNode(path));
    }
    root.Disassociate();
    return made;
}

// The table keys of a catalog, in key order: every table, whatever the user may see, as
// the edit is the schema's, not the user's view.
std::vector<HBSerialKey<5>> TableKeys(DBTableCatalog& catalog) {
    std::vector<HBSerialKey<5>> keys;
    HBPosition items;
    // A catalog without an items node has no tables, so the empty list is the answer and not an
    // error.
    if (!catalog.SetupNodePos(items, KItems)) return keys;
    PathKey key;
    NullBlobProxy nothing;
    items.GetBegin();
    while (items.GetNext(key, nothing) != HBPosition::kNoEntry) {
        // ValidateMemberKey also admits KUnknown, which names no table, so the items may hold
        // entries that callers must not treat as tables.
        if (!IsTableKey(key)) continue;
        HBSerialKey<5> table{std::in_place, 0};
        table = key;
        keys.push_back(table);
    }
    // Every successful SetupNodePos here and in GenerateMemberKey is paired with Disassociate and
    // then Release, in that order; a failed one needs neither.
    items.Disassociate();
    catalog.Release();
    return keys;
}

}  // namespace

// ---- identities ----

bool DBTable::QuillarexTableIdentity::operator==(const DBTableIdentity& other) const {
    // An identity of another kind, such as an external source's, casts to null and compares
    // unequal, even under the same file reference.
    const auto* local = dynamic_cast<const QuillarexTableIdentity*>(&other);
    return local && mFileRefKey == other.mFileRefKey && mTableKey == local->mTableKey;
}

// Reads the form WriteToStream writes: a length byte, then that many key bytes. A length above 5,
// a short stream or an invalid key gives false and leaves mTableKey as it was. The file reference
// is not part of the form, so whoever reads an identity must set mFileRefKey itself.
bool DBTable::QuillarexTableIdentity::ReadFromStream(SwapIStream& stream) {
    unsigned char bytes[kMaxKeyBytes + 1] = {0};
    if (!stream.GetBytes(bytes, 1) || bytes[0] > kMaxKeyBytes) return false;
    if (bytes[0] > 0 && !stream.GetBytes(bytes + 1, bytes[0])) return false;
    if (!HBAbstractKey::IsValid(bytes)) return false;
    mTableKey = bytes;
    return true;
}

bool DBTable::QuillarexTableIdentity::WriteToStream(SwapOStream& stream) const {
    // The added 1 is the length byte in front of the key: a 3-byte key goes out as 4 bytes.
    return bool(stream.PutBytes(mTableKey.Bytes(), mTableKey.Length() + 1u));
}

// ---- the table ----

DBTable::DBTable(const DBFileUser& fileUser, const HBAbstractKey& key)
    : DBSchemaMember(*fileUser.GetTableCatalog(), key) {}

DBTable::DBTable(DBTableCatalog& catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {}

// The cast holds because both constructors hand a DBTableCatalog to the base class.
DBTableCatalog& DBTable::GetTableCatalog() const { return static_cast<DBTableCatalog&>(GetCatalog()); }

void DBTable::GetFileRefKey(HBSerialKey<5>& fileRef) const {
    HBKey<HBAbstractKey::kMaxLength> stored{std::in_place, 0};
    // Set before the read, so that a missing, empty, overlong or invalid reference leaves the
    // table counted as one of this file.
    fileRef = KLocalToFile;
    // Read whole, so that a longer value is refused rather than cut.
    if (GetMemberData(KFileReferences, stored, HBAbstractKey::kMaxLength) && !stored.IsEmpty() &&
        stored.Length() <= kMaxKeyBytes && stored.IsValid())
        fileRef = stored;
}

// Builds a local table's identity from its key alone. For an external table the source supplies an
// empty identity of its own kind, which then reads the bytes stored under KShadowTables. The
// result is null when the source, its identity or sound stored bytes cannot be had, so callers
// must test it.
RefCountedObjPtr<DBTableIdentity> DBTable::GetTableIdentity() const {
    HBSerialKey<5> fileRef{std::in_place, 0};
    GetFileRefKey(fileRef);
    if (fileRef == KLocalToFile) {
        RefCountedObjPtr<DBTableIdentity> identity(new QuillarexTableIdentity);
        auto* local = static_cast<QuillarexTableIdentity*>(identity.Get());
        local->mFileRefKey = KLocalToFile;
        local->mTableKey = mKey;
        return identity;
    }
    // A table of an external source: only the source can read its stored identity.
    DBForeignDataSource* source = GetFileUser().GetForeignDataSource(fileRef, true);
    if (!source) return nullptr;
    RefCountedObjPtr<DBTableIdentity> identity = source->TableIdentityFactory();
    if (!identity) return nullptr;
    identity->mFileRefKey = fileRef;
    std::vector<char> bytes(4096);
    unsigned long length = 0;
    if (!GetMemberData(KShadowTables, bytes.data(), length, bytes.size())) return nullptr;
    // The stream ends at the length actually read, not at the end of the 4096-byte buffer, so the
    // identity cannot take the zero filling for data.
    BufferSwapIStream stream(bytes.data(), bytes.data() + length);
    if (!identity->ReadFromStream(stream)) return nullptr;
    return identity;
}

DBError DBTable::ValidateName(const unistring& name) const {
    // The basic rules hold for every name; spaces around it only add the warning.
    DBError error = DBMemberName::BasicValidateName(name);
    if (error != 0) return error;
    const DBError spaces = DBMemberName::NameHasLeadingTrailingSpaces(name);
    // Tested before the spaces warning is returned: a duplicate is an error and must not be hidden
    // by a mere warning. Passing mKey lets a table keep the name it already has.
    if (!GetTableCatalog().IsNameUnique(name, mKey)) return DBMemberName::kDuplicateName;
    if (spaces != 0) return spaces;
    // A name formulas cannot use shares the warning code for surrounding spaces. The same answer
    // is given when there is no occurrence catalog to test the name against.
    const DBTableAliasCatalog* occurrences = GetTableCatalog().GetTableAliasCatalog();
    if (!occurrences || !DBCalcScan::ValidFieldName(*occurrences, name))
        return DBMemberName::kLeadingTrailingSpaceWarning;
    return 0;
}

// Gives each new table of this file an occurrence, without which layouts and formulas could not
// see it. Existing tables and those of external sources leave early with 0. The occurrence is made
// in the schema's occurrence catalog, so it belongs to the same edit as the table.
DBError DBTable::DoCommitProcessing(InteractiveErrorHandler* handler) {
    if (DBTableAlias::IsTemporaryTable(mKey)) return DBTableCatalog::kTemporaryTable;
    DBError error = DBSchemaMember::DoCommitProcessing(handler);
    if (error != 0) return error;
    HBSerialKey<5> fileRef{std::in_place, 0};
    GetFileRefKey(fileRef);
    if (!IsNew() || fileRef != KLocalToFile) return 0;
    // A table that recovery gives back to its records keeps the occurrences it had.
    if (GetAccessMode() == kAccessLocal) return 0;
    DBSchema* schema = GetSchemaPtr();
    if (!schema) return kNotInSchema;

    DBTableAliasCatalog& occurrences = schema->GetTableAliasCatalog();
    error = occurrences.Open();
    if (error != 0) return error;
    DBTableAlias occurrence(occurrences, KNull);
    HBSerialKey<5> table{std::in_place, 0}, none{std::in_place, 0};
    table = mKey;
    // The empty third key proposes nothing, so the occurrence catalog issues the next free
    // occurrence key.
    error = occurrence.Create(KLocalToFile, table, none);
    if (error != 0) return error;

    unistring name = GetName();
    error = occurrence.SetName(name);
    // The test is on the result of SetName, not on the text, since a warning need not stop a name
    // from being stored.
    if (DBMemberName::IsStorableName(error)) return occurrence.Commit(true, nullptr);
    if (error == DBMemberName::kDuplicateName) {
        // Occurrence names are a separate list, so a name unique among tables may be taken here.
        // With an occurrence "Orders" already present, a new table "Orders" keeps its name and
        // only its occurrence gets a changed one. MakeName alters the local copy.
        DBCatalogUniqueNameOf<M_DBNameList> unique(DBMemberName::kMaxNameLength);
        unique.mExceptKey1 = &KNull;
        unique.mNameList1 = &occurrences;
        if (unique.MakeName(name, true, false) == 0 && DBMemberName::IsStorableName(occurrence.SetName(name)))
            return occurrence.Commit(true, nullptr);
    }
    // The occurrence was created but could not be named, so it is given up. The caller gets the
    // result of the first SetName, also when the changed name was the one refused.
    occurrence.Abort();
    return error;
}

DBError DBTable::DoDeleteProcessing(InteractiveErrorHandler*) {
    if (DBTableAlias::IsTemporaryTable(mKey)) return DBTableCatalog::kTemporaryTable;
    DBSchema* schema = GetSchemaPtr();
    if (!schema) return kNotInSchema;
    HBSerialKey<5> table{std::in_place, 0};
    table = mKey;
    // Open edits to the fields of a table that is going are dropped. Its records are not touched
    // here; they go in DBTableCatalog::DoCommitProcessing, once all deleted tables are locked.
    if (DBFieldCatalog* fields = schema->GetFieldCatalog(table, false); fields && fields->IsOpen()) fields->Abort();
    return 0;
}

// Answers whether anything was changed. A table with a record node gets its name repaired; one
// without is logged and deleted, as there is nothing left for it to describe.
bool DBTable::DoRecover(Task& task, RecoverInfo& info) {
    const bool changed = DBSchemaMember::DoRecover(task, info);
    if (HasRecordNode(GetFileUser(), mKey)) {
        if (!RecoverName(info, &GetTableCatalog())) return changed;
    } else {
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogTableWithoutRecords, kEventTableWithoutRecords, unistring());
        Delete(nullptr);
    }
    // Counts the table once: when the base class already reported a change, a repaired name or a
    // deletion adds nothing more.
    if (!changed) ++info.mRepairedCount;
    return true;
}

// ---- the file-reference filter ----

DBTableFilter::DBTableFilter(DBTableCatalog& catalog, const HBAbstractKey& fileRef) : DBMemberFilter(catalog) {
    mFileRefKey = fileRef;
}

bool DBTableFilter::MemberSatisfiesFilter(const HBAbstractKey& key) const {
    // The reference is read through DBTable so that the fallback of GetFileRefKey applies: a table
    // with a damaged reference passes a filter for KLocalToFile.
    DBTable table(static_cast<DBTableCatalog&>(*mCatalog), key);
    HBSerialKey<5> fileRef{std::in_place, 0};
    table.GetFileRefKey(fileRef);
    return fileRef == mFileRefKey;
}

// ---- the catalog ----

DBTableCatalog::DBTableCatalog(const DBFileUser& fileUser, DBSchema* schema)
    : DBSchemaCatalog(fileUser, KTableCatalog, kEditInsideCatalog, schema), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)) {
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
}

// Called in this destructor's body because the name and custom lists are base classes, which are
// destroyed only after it.
DBTableCatalog::~DBTableCatalog() { LeaveFileUser(); }

bool DBTableCatalog::TableExists(const HBSerialKey<5>& table) const {
    // Temporary tables have no entry in this catalog; the file user's temporary tables are asked
    // instead.
    if (DBTableAlias::IsTemporaryTable(table)) return DBTempTableMgr::TableExists(*mFileUser, table);
    return MemberExists(table);
}

namespace {

// The iterator of an ordering as both of its faces.
struct TableIterator {
    DBCatalog::DBMemberIterator* plain = nullptr;
    DBMemberTypedIterator<DBTable>* typed = nullptr;
};

// Both pointers name the same object, though their addresses may differ, so it must be deleted
// through one of them only.
template <class Iterator>
TableIterator Faces(Iterator* iterator) {
    return {iterator, iterator};
}

TableIterator MakeTableIteratorFaces(DBTableCatalog& catalog, DBCatalog::OrderingID ordering,
                                     const HBAbstractKey& fileRef) {
    constexpr auto kStart = DBCatalog::DBMemberIterator::kBeginning;
    TableIterator made;
    switch (ordering) {
    case DBCatalog::kKeyOrder:
        made = Faces(new DBKeyIterator<DBTableCatalog, DBTable>(new DBTable(catalog, KUnknown), kStart));
        break;
    case DBCatalog::kNameOrder:
        made = Faces(new DBNameIterator<DBTableCatalog, DBTable>(new DBTable(catalog, KUnknown), kStart));
        break;
    case DBCatalog::kCustomOrder:
        made = Faces(new DBCustomOrderIterator<DBTableCatalog, DBTable>(new DBTable(catalog, KUnknown), kStart));
        break;
    default:
        // Any other ordering gives two null pointers, which both public methods pass on to their
        // callers.
        return made;
    }
    // An empty reference means all tables. The iterator was placed at its start before the filter
    // was added, so it is set back there with the filter in force.
    if (!fileRef.IsEmpty()) {
        made.plain->AddFilter(std::make_unique<DBTableFilter>(catalog, fileRef));
        made.plain->Reset(kStart);
    }
    return made;
}

}  // namespace

DBMemberTypedIterator<DBTable>* DBTableCatalog::MakeTableIterator(OrderingID ordering, const HBAbstractKey& fileRef) {
    return MakeTableIteratorFaces(*this, ordering, fileRef).typed;
}

DBCatalog::DBMemberIterator* DBTableCatalog::MakeIterator(OrderingID ordering) {
    return MakeTableIteratorFaces(*this, ordering, KNull).plain;
}

bool DBTableCatalog::HasAccessToMember(const HBAbstractKey& key) const {
    if (mFileUser->HasGlobalAccess()) return true;
    HBSerialKey<5> table{std::in_place, 0};
    // Checked before the assignment, as a longer key does not fit the 5 bytes and is no table's
    // key.
    if (key.Length() > kMaxKeyBytes) return false;
    table = key;
    const DBTableProxy* proxy = mFileUser->GetTableProxy(table);
    if (!proxy) return false;
    RefCountedObjPtr<DBAccess> access = proxy->GetTableAccess();
    return access && access->HasAnyAccess();
}

bool DBTableCatalog::ValidateMemberKey(const HBAbstractKey& key) { return IsTableKey(key) || key == KUnknown; }

DBCatalogMember* DBTableCatalog::MakeMember(const HBAbstractKey& key) { return new DBTable(*this, key); }

void DBTableCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KTableCatalog; }

// Hands out the next free key after the counter kept in the index node, going round to the start
// at the end of the range. Deleted tables' keys therefore come back only after the counter has
// gone round. On failure key stays empty.
DBError DBTableCatalog::GenerateMemberKey(HBAbstractKey& key) {
    if (!key.IsEmpty()) return DBSchemaCatalog::GenerateMemberKey(key);
    if (!IsOpen()) return kCatalogNotOpen;  // a key issued outside the edit would be lost
    HBPosition index;
    if (!SetupNodePos(index, KIndex)) return kTransferFailed;
    // Read whole: a longer, damaged value must not pass for the key it begins with.
    HBKey<HBAbstractKey::kMaxLength> stored{std::in_place, 0};
    const bool hasCounter =
        index.Get(KSerNum, stored, HBAbstractKey::kMaxLength) == HBPosition::kValue && IsTableKey(stored);
    index.Disassociate();
    Release();
    // Without a usable counter the search starts at the end of the range, so the first step wraps
    // and tries kTableKeyBase + 1.
    const uint64_t start = hasCounter ? stored.GetSerialKeyValue() : kLastTableKey;

    HBPosition items;
    const bool hasItems = SetupNodePos(items, KItems);
    // Each key is tried once: a counter at 128 would otherwise never be met again.
    constexpr uint64_t kKeys = kLastTableKey - kTableKeyBase;
    uint64_t value = start;
    bool found = false;
    HBSerialKey<5> candidate{std::in_place, 0};
    for (uint64_t tried = 0; tried < kKeys && !found; ++tried) {
        // Wraps to the base before the increment, so the base itself is never issued. With the
        // counter at kTableKeyBase + 5 and the next key in use, the second pass finds
        // kTableKeyBase + 7.
        if (value > kLastTableKey - 1) value = kTableKeyBase;
        ++value;
        if (value == start) break;
        candidate.SetSerialKeyValue(value);
        found = !hasItems || items.Get(candidate) == HBPosition::kNoEntry;
    }
    if (hasItems) {
        items.Disassociate();
        Release();
    }
    if (!found) return kNoMoreTables;
    if (!SetupNodePos(index, KIndex)) return kTransferFailed;
    // The counter is stored before the key is handed out, so the next call in this edit goes on
    // from it even if no table is made with this key.
    const bool written = index.Put(KSerNum, candidate);
    index.Disassociate();
    Release();
    if (!written) return kTransferFailed;
    key = candidate;
    return 0;
}

// Prepares the tables this edit deletes: those in the file user's own catalog but missing from
// this one. With A, B and C there and A and C here, B's field edits are dropped and its table lock
// is taken. The first refusal ends the walk. Outside an open schema edit there is nothing to
// check.
DBError DBTableCatalog::Validate(InteractiveErrorHandler* handler) {
    if (!mSchema || !IsOpen()) return 0;
    DBError error = 0;
    for (const HBSerialKey<5>& table : TableKeys(*mFileUser->GetTableCatalog())) {
        if (MemberExists(table)) continue;
        DBFieldCatalog* fields = mSchema->GetFieldCatalog(table, false);
        if (!fields) continue;
        if (fields->IsOpen()) fields->Abort();
        error = fields->GrabTableLock(handler);
        if (error != 0) break;
    }
    return error;
}

DBError DBTableCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) {
    DBError error = Validate(handler);
    if (error != 0) return error;
    if (!mSchema) return kNotInSchema;
    // The committed tables, against which this edit's tables are compared.
    RefCountedObjPtr<DBTableCatalog> committed(new DBTableCatalog(*mFileUser, nullptr));

    for (const HBSerialKey<5>& table : TableKeys(*this)) {
        // What remains is new in this edit. It needs a field catalog and a record node before the
        // commit ends, since recovery deletes a table without a record node.
        if (committed->MemberExists(table)) continue;
        DBFieldCatalog* fields = mSchema->GetFieldCatalog(table, false);
        if (fields && !fields->Exists()) fields->Create();
        if (!DBTableAlias::IsTemporaryTable(table) && !MakeRecordNode(*mFileUser, table))
            return DBError::kFileIOError;
    }

    // The tables this edit deletes are all locked before any record goes: a refusal then
    // deletes nothing, and the first refusal is the result.
    struct Deleted {
        HBSerialKey<5> table;
        DBFieldCatalog* fields;
        std::unique_ptr<DBLock> lock;
    };
    std::vector<Deleted> deleted;
    DBLockManager& locks = DBLockManager::Get();
    const DBLockUser holder(*mFileUser, 0);
    for (const HBSerialKey<5>& table : TableKeys(*committed)) {
        if (MemberExists(table)) continue;
        Deleted entry{table, mSchema->GetFieldCatalog(table, false), nullptr};
        DBError locked = locks.Lock(kDeleteTableLock, holder, table, DBLockManager::kWaitForever, 0, entry.lock);
        if (locked == 0 && !entry.lock) locked = DBLockManager::kStopped;  // a grant without a handle holds nothing
        if (locked != 0 && error == 0) error = locked;
        // Refused tables are listed too, and the walk goes on after a refusal, so that the loop
        // below reaches every deleted table and releases its field catalog's lock.
        deleted.push_back(std::move(entry));
    }
    for (Deleted& entry : deleted) {
        // The loop never changes error, so either all the tables lose their records or none does;
        // in the second case the locks that were granted are simply given back.
        if (error == 0) {
            // The records go while the delete lock is still held. Only then is it released and
            // this user's own proxy told that they are gone.
            DBQueryProgramRunner::DeleteTable(*mFileUser, entry.table);
            locks.Unlock(*entry.lock, kTableRecordsGone, true);
            if (DBTableProxy* proxy = mFileUser->GetTableProxy(entry.table)) {
                if (DBRecordNotifications* notices = proxy->GetNotifications())
                    notices->AddNotification(kTableRecordsGone);
                proxy->ProcessNotifications();
            }
            DBDepend::DeleteDependencyTable(mSchema->GetTableAliasCatalog(), entry.table);
        } else if (entry.lock) {
            locks.Unlock(*entry.lock, 0, false);
        }
        // Gives back the lock Validate took through GrabTableLock, whether the records were
        // deleted or not.
        if (entry.fields) entry.fields->ReleaseTableLock();
    }
    return error;
}

bool DBTableCatalog::DoRecover(Task& task, RecoverInfo& info) {
    const bool changed = DBSchemaCatalog::DoRecover(task, info);
    // The keys first: the walk of the root must not run while members are made.
    std::vector<HBSerialKey<5>> orphans;
    if (HBFile* working = mFileUser->GetWorkingFile()) {
        HBPosition root;
        if (root.SetAnchorToRoot(working)) {
            PathKey key;
            NullBlobProxy nothing;
            root.GetBegin();
            for (int kind; (kind = root.GetNext(key, nothing)) != HBPosition::kNoEntry;) {
                // Collects every table key with a node at the root, also those of sound tables;
                // the loop below passes over the ones that still have a member.
                if (kind != HBPosition::kNode || !IsTableKey(key)) continue;
                HBSerialKey<5> table{std::in_place, 0};
                table = key;
                orphans.push_back(table);
            }
            root.Disassociate();
        }
    }
    bool recreated = false;
    for (const HBSerialKey<5>& key : orphans) {
        if (MemberExists(key)) continue;
        DBTable table(*this, KNull);
        // Proposes the key the records already stand under, since a newly issued key would not
        // lead to them.
        if (table.Create(&key) != 0) continue;
        // Run before the log line, so that the name logged is the one recovery has settled on.
        table.DoRecover(task, info);
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogTableRecreated, kEventTableRecreated, table.GetName());
        if (table.Commit(true, nullptr) == 0) recreated = true;
    }
    // Adds one for all recreated tables together, and nothing when the base class already reported
    // a change.
    if (recreated && !changed) ++info.mRepairedCount;
    return changed || recreated;
}

}  // namespace Quarn
