/*
 * Manages the fields of one table as a catalog: where their nodes lie in the file, which of them a
 * user may see, and the walks by key, name, type or custom order. It also remembers field
 * definitions, the list of indexed fields and a word of property bits, the last two worked out
 * when first asked for. Both ClearCachedData methods drop remembered definitions and raise the
 * change count that a DBField compares before it relies on its own copy. The property bits come
 * from the table's trigger data, reached through GetDependencyListPos, and from walks over the
 * fields. GetDependencyListVersion and SetupClone work directly on stored bytes.
 */
#include "DBEngine/Fields/DBFieldCatalog.h"

#include <cstring>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

// The first serial byte of a temporary table's key: the keys the temporary-table manager
// issues from 2,113,664 up.
constexpr unsigned char kTemporaryTableMask = 0xF0;
constexpr unsigned char kTemporaryTableByte = 0xE0;

// In Bytes() the count byte comes first, then the sub-key's length, then its data, so both length
// tests must pass before Bytes()[2] is looked at. Only the upper four bits of that byte count:
// 0xE0 to 0xEF match, 0xD5 does not.
bool IsTemporaryTable(const HBAbstractKey& table) {
    return table.Length() >= 2 && table.Bytes()[1] >= 1 && (table.Bytes()[2] & kTemporaryTableMask) == kTemporaryTableByte;
}

// A field key as the caches keep it; false for a key that cannot be one (more than one
// sub-key or longer than 5 bytes).
bool ToFieldKey(const HBAbstractKey& key, HBSerialKey<5>& field) {
    // On failure the output key is left as it was, so callers must test the result before using
    // it.
    if (key.Length() == 0 || key.Length() > 5 || key.SubKeyCount() != 1) return false;
    field = key;
    return true;
}

// The path of a table's node of the trigger data: KCatalog, KAliases, KIndex,
// KDependencies, table.
void TriggerDataPath(const HBAbstractKey& table, EntryKey& path) {
    path.Concat(KCatalog, KAliases, KIndex, KDependencies, table);
}

}  // namespace

// ---- the list by field type ----

const HBAbstractKey& M_DBFieldTypeList::GetOrderedListKey() const { return KTypeList; }

// Packs field type, data type and the global flag into one 16-bit number so that byte order gives
// the sort order. A global calculation (2) of data type 1 gives 2*256 + 1*4 + 1 = 517, just after
// its non-global twin at 516. Data types must stay below 64, or they would carry into the field
// type.
void M_DBFieldTypeList::MakeEntryKey(const DBField& field, HBAbstractKey& key) {
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    unsigned type = unsigned(definition.mFieldType) * 256u + unsigned(definition.mDataType) * 4u;
    if (definition.mOptions & DBField::kGlobal) type += 1;
    EntryKey entry;
    entry = HBInt16Key(static_cast<uint16_t>(type));
    EntryKey text;
    // The collation language is fixed, so the order of names within a type does not depend on the
    // language of the file or of the field's index.
    text.SetTextKeyValue(field.GetName(), Locale::kEnglish, 210);
    // The name's collation bytes join the type's sub-key: one sub-key, ordered by type first.
    if (text.Length() >= 1 && text.SubKeyCount() == 1) entry.ConjoinData(text.Bytes() + 1);
    key = entry;
}

// Brings the list into line with one field and tells whether the list changed. A member that is
// not a DBField, or a list that cannot be set up, gives false with nothing touched.
bool M_DBFieldTypeList::Update(const DBCatalogMember& member, bool deleted) {
    const auto* field = dynamic_cast<const DBField*>(&member);
    if (!field) return false;
    HBPosition list;
    if (!SetupListPos(list)) return false;
    EntryKey entry;
    if (!deleted) MakeEntryKey(*field, entry);
    bool changed = false;
    // The old entry is looked up by the field's key because it cannot be rebuilt: the name, type
    // or global flag it was made from may have changed since.
    EntryKey found;
    // The entry the field stands under now; the list position is held meanwhile.
    if (FindOrderedKey(member.GetKey(), found)) {
        if (deleted || found != entry) {
            // Type and name are part of the entry's key, so a change means another place in the
            // list. Without the delete the field would be listed twice.
            list.Delete(found);
            if (!deleted) list.Put(entry, member.GetKey());
            changed = true;
        }
    } else if (!deleted) {
        changed = list.Put(entry, member.GetKey());
    }
    // Both branches above run through to here; a return added between SetupListPos and this line
    // would leave the position held.
    ReleaseListPos(list);
    return changed;
}

// ---- the walk by field type ----

class DBFieldCatalog::ByFieldType : public DBTypedIteratorOver<DBMemberOrdering::DBOrderedListIterator, DBField> {
public:
    // KTypeList is also what M_DBFieldTypeList::GetOrderedListKey returns, so the walk reads the
    // very list that Update maintains. The two must stay the same.
    ByFieldType(DBField* prototype, Position position)
        : DBTypedIteratorOver<DBMemberOrdering::DBOrderedListIterator, DBField>(prototype, position, KTypeList) {}
};

// ---- construction ----

DBFieldCatalog::DBFieldCatalog(const DBFileUser& fileUser, const HBSerialKey<5>& table, bool shadow, DBSchema* schema)
    : DBSchemaCatalog(fileUser, table, kEditInsideCatalog, schema), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBFieldTypeList(static_cast<DBCatalog&>(*this)), mShadowTable(shadow) {
    mTableKey = table;
    // A temporary table lives in the working file only and is listed by name alone.
    if (IsTemporaryTable(table)) {
        SetAccessMode(kAccessTemporary);
        RemoveSomeMemberOrderings();
    }
}

DBFieldCatalog::~DBFieldCatalog() {
    // Change notices must not reach a half-destroyed catalog.
    LeaveFileUser();
    // With mLock still set, the catalog is aborted rather than committed, and that happens before
    // the table lock is given up.
    if (mLock) Abort();
    ReleaseTableLock();
    ClearCachedData();
}

DBError DBFieldCatalog::Create() {
    DBError error = DBCatalogMember::Create(nullptr);
    if (error != 0 || !mShadowTable) return error;
    // Keys up to this serial stand for the external source's columns: raise the counter.
    HBSerialKey<5> reserved(kShadowReservedKeys);
    // Called for its effect on the counter alone; no field is stored for the reserved keys here.
    GenerateMemberKey(reserved);
    return 0;
}

// ---- catalog operations ----

DBCatalogMember* DBFieldCatalog::MakeMember(const HBAbstractKey& key) { return new DBField(*this, key); }

void DBFieldCatalog::GetCatalogKeyPath(HBAbstractKey& path) const {
    EntryKey full;
    full.Concat(mTableKey, KCatalog);
    path = full;
}

bool DBFieldCatalog::IsCurrent(const HBFile*, HBPosition&, const HBAbstractKey&, const HBSerialKey<9>*) const {
    // A field catalog's node is always taken whole from the source.
    return false;
}

bool DBFieldCatalog::HasAccessControl() const { return true; }

bool DBFieldCatalog::HasAccessToMember(const HBAbstractKey& key) const {
    const DBFileUser& user = GetFileUser();
    if (user.HasGlobalAccess()) return true;
    const DBPrivilegesRef privileges = user.GetPrivileges();
    // A restricted user whose privilege set cannot be read sees nothing.
    if (!privileges) return false;
    // 1 is the level for no access. Any other answer lets the field be seen, view only (2)
    // included.
    return privileges->GetFieldAccess(mTableKey, key) != 1;
}

namespace {

// The walk starts before the first member, so the caller must call Next(1) once before Current()
// names a field. The caller receives a newly allocated iterator.
template <class Iterator>
Iterator* NewIterator(DBFieldCatalog& catalog) {
    return new Iterator(new DBField(catalog, KUnknown), DBCatalog::DBMemberIterator::kBeginning);
}

}  // namespace

// An ordering other than these four gives null.
DBCatalog::DBMemberIterator* DBFieldCatalog::MakeIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder: return NewIterator<DBKeyIterator<DBFieldCatalog, DBField>>(*this);
        case kNameOrder: return NewIterator<DBNameIterator<DBFieldCatalog, DBField>>(*this);
        case kFieldTypeOrder: return NewIterator<ByFieldType>(*this);
        case kCustomOrder: return NewIterator<DBCustomOrderIterator<DBFieldCatalog, DBField>>(*this);
    }
    return nullptr;
}

// Makes the same choices as MakeIterator but keeps the field type in the result. A new ordering
// has to be added to both switches, or one of them will return null for it.
DBMemberTypedIterator<DBField>* DBFieldCatalog::MakeFieldIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder: return NewIterator<DBKeyIterator<DBFieldCatalog, DBField>>(*this);
        case kNameOrder: return NewIterator<DBNameIterator<DBFieldCatalog, DBField>>(*this);
        case kFieldTypeOrder: return NewIterator<ByFieldType>(*this);
        case kCustomOrder: return NewIterator<DBCustomOrderIterator<DBFieldCatalog, DBField>>(*this);
    }
    return nullptr;
}

// ---- caches ----

bool DBFieldCatalog::LookupCachedDefinition(const HBAbstractKey& field, DBField::FieldDefinition& definition,
                                            uint32_t accessGeneration) const {
    // The map is read here without taking mDefinitionCacheLock, under which both clears change it,
    // so a caller that can run alongside a clear has to hold that lock.
    HBSerialKey<5> key;
    if (!ToFieldKey(field, key)) return false;
    auto it = mDefinitionCache.find(key);
    if (it == mDefinitionCache.end()) return false;
    definition = it->second.definition;
    // The definition holds for everyone, but the access level only for the access generation it
    // was worked out in. A level 3 cached in generation 4 and asked for in generation 5 comes back
    // as 0, unknown, so the field must ask again. Only the caller's copy is altered.
    if (it->second.accessGeneration != accessGeneration) definition.mAccessLevel = 0;
    return true;
}

// Replaces an entry already there. A key that ToFieldKey refuses is passed over silently, and its
// definition is simply not shared.
void DBFieldCatalog::CacheDefinition(const HBAbstractKey& field, const DBField::FieldDefinition& definition,
                                     uint32_t accessGeneration) const {
    HBSerialKey<5> key;
    if (ToFieldKey(field, key)) mDefinitionCache[key] = CachedDefinition{definition, accessGeneration};
}

void DBFieldCatalog::ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const {
    {
        MutexHolder hold(mDefinitionCacheLock);
        HBSerialKey<5> field;
        if (ToFieldKey(key, field)) mDefinitionCache.erase(field);
        // One changed field may have gained or lost its index, so the whole list is built again on
        // the next grab.
        mIndexedFieldsValid = false;
        // Raised once the old entry is gone: a field that sees the new count loads again and must
        // not find the outdated definition. The block ends the lock before the base class runs, so
        // whatever that reaches is not called under it.
        ++mChangeCount;
    }
    DBSchemaCatalog::ClearCachedData(key, except);
}

void DBFieldCatalog::ClearCachedData() const {
    {
        MutexHolder hold(mDefinitionCacheLock);
        mDefinitionCache.clear();
        // Of the two clears only this one forgets the property bits and lets go of the trigger
        // data position; the clear by key keeps both.
        mProperties = 0;
        mDependencyListPos.Disassociate();
        mIndexedFieldsValid = false;
        ++mChangeCount;
    }
    DBSchemaCatalog::ClearCachedData();
}

// Returns with the reader lock held, so each call needs one ReleaseIndexedFieldsList, and the
// pointer must not be used after it. A stale list is rebuilt under the writer lock, then the loop
// goes round to take the reader lock and test again. The result is never null.
const std::vector<HBSerialKey<5>>* DBFieldCatalog::GrabIndexedFieldsList() const {
    for (;;) {
        mIndexedFieldsLock.ReaderGrab();
        if (mIndexedFieldsValid) return &mIndexedFields;
        mIndexedFieldsLock.ReaderRelease();
        mIndexedFieldsLock.WriterGrab();
        // Tested again because another thread may have built the list between the reader release
        // and the writer grab.
        if (!mIndexedFieldsValid) {
            mIndexedFields.clear();
            // Set before the walk, not after. A clear does not take this lock, so one that arrives
            // during the walk sets the flag back to false and the next round rebuilds; set
            // afterwards, the flag would hide that change.
            mIndexedFieldsValid = true;
            DBKeyIterator<DBFieldCatalog, DBField> it(new DBField(const_cast<DBFieldCatalog&>(*this), KUnknown),
                                                      DBMemberIterator::kBeginning);
            while (it.Next(1)) {
                const DBField* field = it.Current();
                HBSerialKey<5> key;
                // Minimal (1) and full (2) indexing both put a field on the list.
                if (field->GetIndexingChoice() != 0 && ToFieldKey(field->GetKey(), key)) mIndexedFields.push_back(key);
            }
        }
        mIndexedFieldsLock.WriterRelease();
    }
}

void DBFieldCatalog::ReleaseIndexedFieldsList() const { mIndexedFieldsLock.ReaderRelease(); }

// True when at least one bit of the mask is set, not necessarily all. FillProperties does not work
// out kHasUnmodifiableField, so that one has to be asked through HasUnmodifiableField.
bool DBFieldCatalog::Test(unsigned long mask) const {
    if ((mProperties.load() & kPropertiesKnown) == 0) FillProperties();
    return (mProperties.load() & mask) != 0;
}

void DBFieldCatalog::FillProperties() const {
    // Forgets the unmodifiable-field bits too; they are computed again when next asked.
    mProperties = 0;
    unsigned long bits = 0;
    HBPosition pos;
    // For these lists the mere presence of the node sets the bit; its contents are not read. The
    // same position is anchored anew by each call.
    if (GetDependencyListPos(pos, KCreation)) bits |= kHasCreationList;
    if (GetDependencyListPos(pos, KCreationPure)) bits |= kHasPureCreationList;
    if (GetDependencyListPos(pos, KModification)) bits |= kHasModificationList;
    if (GetDependencyListPos(pos, KContainer)) bits |= kHasContainerList;
    if (GetDependencyListPos(pos, KRequired)) {
        bits |= kHasRequiredList;
        if (pos.Get(KBegin) != HBPosition::kNoEntry) bits |= kHasRequiredBeginList;
    }
    pos.Disassociate();
    if (HasSummaryChain()) bits |= kHasSummaryChain;
    // The known bit goes in together with the answers, so a thread that sees it sees them too.
    // Or-ing keeps bits that HasUnmodifiableField may have added since the reset above.
    mProperties.fetch_or(bits | kPropertiesKnown);
}

bool DBFieldCatalog::HasSummaryChain() const {
    // For each field F listed under KSummaryFields, the trigger records below F's node
    // name the fields that follow F; a summary among them makes a chain.
    HBPosition list;
    if (!GetDependencyListPos(list, KSummaryFields)) return false;
    EntryKey listed;
    NullBlobProxy nothing;
    list.GetBegin();
    while (list.GetNext(listed, nothing) != HBPosition::kNoEntry) {
        HBPosition triggers;
        // A listed field without trigger records has nothing that follows it.
        if (!GetDependencyListPos(triggers, listed)) continue;
        EntryKey order;
        unsigned char record[14];
        uint32_t size = 0;
        triggers.GetBegin();
        int found;
        while ((found = triggers.GetNext(order, record, size, sizeof record)) != HBPosition::kNoEntry) {
            if (found != HBPosition::kValue) continue;
            // Type, flags, then the dependent's key with its length byte (at most 5 bytes).
            if (size < 3 || record[2] == 0 || record[2] > 5 || 3u + record[2] > size) continue;
            // Rebuilds the key in its in-memory form: count byte, sub-key length, data. A record
            // with length 2 and data A, B becomes 3, 2, A, B. The check above caps the length at
            // 5, so at most 7 of the 8 raw bytes are filled.
            HBSerialKey<7> dependent;
            unsigned char raw[8] = {static_cast<unsigned char>(record[2] + 1), record[2]};
            std::memcpy(raw + 2, record + 3, record[2]);
            dependent = raw;
            DBField field(const_cast<DBFieldCatalog&>(*this), dependent);
            if (field.GetFieldType() == DBField::kSummary) return true;
        }
    }
    return false;
}

// Stops at the first field with kReadOnlyExternal. The known bit is stored with either answer, so
// a table without such a field is not walked again until the properties are reset.
bool DBFieldCatalog::HasUnmodifiableField() const {
    if ((mProperties.load() & kUnmodifiableFieldKnown) == 0) {
        bool found = false;
        DBKeyIterator<DBFieldCatalog, DBField> it(new DBField(const_cast<DBFieldCatalog&>(*this), KUnknown),
                                                  DBMemberIterator::kBeginning);
        while (!found && it.Next(1)) found = (it.Current()->GetOptions() & DBField::kReadOnlyExternal) != 0;
        mProperties.fetch_or((found ? (unsigned long)kHasUnmodifiableField : 0ul) | kUnmodifiableFieldKnown);
    }
    return (mProperties.load() & kHasUnmodifiableField) != 0;
}

// ---- trigger data ----

bool DBFieldCatalog::GetDependencyListPos(HBPosition& pos, const HBAbstractKey& key) const {
    if (mDependencyListPos.IsValid()) return pos.GetAnchor(mDependencyListPos, key);
    const DBFileUser& user = GetFileUser();
    if (!user.IsOpen()) return false;
    HBFile* working = user.GetWorkingFile();
    if (!working) return false;
    HBPosition root;
    if (!root.SetAnchorToRoot(working)) return false;
    EntryKey path;
    TriggerDataPath(mTableKey, path);
    if (!mDependencyListPos.GetAnchor(root, path)) {
        // A failed anchor must not leave the kept position looking valid, or the next call would
        // take the short way at the top.
        mDependencyListPos.Invalidate();
        mDependencyListPos.IgnoreBySafeDelete(true);
        return false;
    }
    const bool anchored = pos.GetAnchor(mDependencyListPos, key);
    mDependencyListPos.IgnoreBySafeDelete(true);
    return anchored;
}

// Reads from the database storage, not the working file that GetDependencyListPos uses, and starts
// from the root each time. 0 stands for no file, another header type, nothing stored or a
// malformed value, so a stored 0 cannot be told from these.
uint16_t DBFieldCatalog::GetDependencyListVersion(const DBFileUser& fileUser, const HBSerialKey<5>& table) {
    const DBFile* file = fileUser.GetDatabaseFile();
    HBFile* storage = fileUser.GetDatabaseStorage();
    if (!file || !storage) return 0;
    const int32_t type = file->GetHeaderType();
    if (type != 4 && type != 5) return 0;
    HBPosition root;
    if (!root.SetAnchorToRoot(storage)) return 0;
    EntryKey path;
    TriggerDataPath(table, path);
    path.Append(KDependencyVersion);
    // Stored as a key value: the HBInt16Key's bytes after its count byte (02, then the
    // value). Anything else reads as nothing stored; one byte more tells a longer value.
    unsigned char bytes[4];
    uint32_t size = 0;
    if (root.Get(path, bytes, size, sizeof bytes) != HBPosition::kValue) return 0;
    if (size != 3 || bytes[0] != 2) return 0;
    // Most significant byte first: the stored bytes 02 01 2C give 0x012C, which is 300.
    return static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
}

// ---- clones ----

void DBFieldCatalog::SetupClone(const HBPosition& root, const HBAbstractKey& catalogPath, unsigned long language) {
    // Fields whose index language equals the given one are set to 0, the file's own language, so
    // that they follow the language of the file they are now in. A language of 0 leaves nothing to
    // change.
    if (language == 0) return;
    HBPosition catalog, items;
    if (!catalog.GetAnchor(root, catalogPath) || !items.GetAnchor(catalog, KItems)) return;
    EntryKey fieldKey;
    NullBlobProxy nothing;
    items.GetBegin();
    while (items.GetNext(fieldKey, nothing) != HBPosition::kNoEntry) {
        HBPosition field;
        if (!field.GetAnchor(items, fieldKey)) continue;
        unsigned char definition[DBField::FieldDefinition::kSize];
        uint32_t size = 0;
        // Only a definition of exactly 26 bytes is touched; a node with none, or with another
        // size, is left as it is.
        if (field.Get(KType, definition, size, sizeof definition) != HBPosition::kValue ||
            size != DBField::FieldDefinition::kSize)
            continue;
        // Bytes 4 to 7 hold mIndexLanguage, after the four one-byte members. The record is handled
        // in file order here, so the value is put together by hand: 00 00 00 1F is 31, Japanese.
        const unsigned long stored = (unsigned long)definition[4] << 24 | (unsigned long)definition[5] << 16 |
                                     (unsigned long)definition[6] << 8 | definition[7];
        if (stored == 0 || stored != language) continue;
        std::memset(definition + 4, 0, 4);
        // The other 22 bytes go back just as they were read.
        field.Put(KType, definition, size);
    }
}

}  // namespace Quarn
