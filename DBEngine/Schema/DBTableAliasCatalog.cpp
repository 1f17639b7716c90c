#include "DBEngine/Schema/DBTableAliasCatalog.h"

#include <bit>
#include <cstring>
#include <memory>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

constexpr uint64_t kAliasKeyBase = 1065088;  // the counter before the first occurrence key
constexpr uint64_t kLastAliasKey = 2113663;  // the highest occurrence key
constexpr int kOutstandingReferences = 13;
constexpr int kNoMoreTables = 8204;
constexpr int kTemporaryTable = 8300;
constexpr int kTransferFailed = 10;
// The recovery log's line for the occurrence catalog's trigger data and path table.
constexpr unsigned long kLogPathTableDropped = 64;
// A link's value: a relationship key of at most 8 bytes with its length byte.
constexpr unsigned kMaxLinkValue = 9;

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

HBSerialKey<5> Unknown() {
    HBSerialKey<5> key;
    key = KUnknown;
    return key;
}

bool FirstByteIn(const HBAbstractKey& key, unsigned char low, unsigned char high) {
    if (!key.IsValidSerialKey()) return false;
    const unsigned char first = key.Bytes()[2];
    return first >= low && first <= high;
}

// A table or occurrence key as the definitions keep it; KUnknown for one that cannot be.
HBSerialKey<5> ShortKey(const HBAbstractKey& key) {
    if (key.Length() > DBTableAlias::Definition::kMaxKeyBytes) return Unknown();
    HBSerialKey<5> result;
    result = key;
    return result;
}

uint32_t ReadWord(const unsigned char* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

unsigned char* WriteWord(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
    return at + 4;
}

// One key of the record: its length byte and at most 5 bytes whose sub-keys stay inside
// it. False when it is longer, the bytes run out or its sub-keys overrun it.
bool ReadKey(const unsigned char*& at, const unsigned char* end, HBSerialKey<5>& key) {
    if (at >= end) return false;
    const unsigned length = *at;
    if (length > DBTableAlias::Definition::kMaxKeyBytes || size_t(end - at) < 1u + length) return false;
    if (!HBAbstractKey::IsValid(at)) return false;
    key = at;
    at += 1 + length;
    return true;
}

// The file reference a table of this file records (a table of an external data source
// names its source); this file itself when none is stored or it is damaged.
void TableFileReference(const DBFileUser& fileUser, const HBAbstractKey& table, HBSerialKey<5>& file) {
    file = KLocalToFile;
    // A guest's copy of the file holds only what it fetched: the table's record is read as
    // a member of the table catalog, which fetches the catalog from the host.
    if (const DBFile* database = fileUser.GetDatabaseFile(); database && database->IsHosted()) {
        if (fileUser.GetTableCatalog()) DBTable(fileUser, table).GetFileRefKey(file);
        return;
    }
    HBFile* working = fileUser.GetWorkingFile();
    if (!working) return;
    EntryKey path;
    path.Concat(KTableCatalog, KItems, table);
    HBPosition root, node;
    if (root.SetAnchorToRoot(working) && node.GetAnchor(root, path)) {
        EntryKey stored;
        if (node.Get(KFileReferences, stored, HBAbstractKey::kMaxLength + 1) == HBPosition::kValue &&
            stored.Length() <= DBTableAlias::Definition::kMaxKeyBytes && !stored.IsEmpty() && stored.IsValid())
            file = stored;
    }
    node.Disassociate();
    root.Disassociate();
}

// Whether the file's relationship catalog has the relationship: its member node in the
// working file, which the occurrences' recovery reads before the relationships' own.
bool RelationshipExists(const DBFileUser& fileUser, const HBAbstractKey& relation) {
    HBFile* working = fileUser.GetWorkingFile();
    HBPosition root;
    if (!working || !root.SetAnchorToRoot(working)) return false;
    EntryKey path;
    const bool exists = path.Concat(KRelationCatalog, KItems, relation) && root.Get(path) == HBPosition::kNode;
    root.Disassociate();
    return exists;
}

// The keys of a node's children.
std::vector<EntryKey> ChildKeys(HBPosition& node) {
    std::vector<EntryKey> keys;
    EntryKey key;
    NullBlobProxy nothing;
    node.GetBegin();
    while (node.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
    return keys;
}

}  // namespace

// ---- the stored definition ----

DBTableAlias::Definition::Definition() { SetDefaults(); }

void DBTableAlias::Definition::SetDefaults() {
    mFileRefKey = KLocalToFile;
    mTableKey = KUnknown;
    for (Coord& edge : mBox) edge = Coord();
    mExtra1 = 0;
    mExtra2 = 0;
    mColor = kDefaultColor;
}

bool DBTableAlias::Definition::Read(const unsigned char* bytes, size_t size) {
    const unsigned char* at = bytes;
    const unsigned char* end = bytes + size;
    HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
    if (!ReadKey(at, end, file) || !ReadKey(at, end, table)) return false;
    if (size_t(end - at) < 7 * 4) return false;
    mFileRefKey = file;
    mTableKey = table;
    for (Coord& edge : mBox) {
        edge = Coord(std::bit_cast<float>(ReadWord(at)));
        at += 4;
    }
    mExtra1 = ReadWord(at);
    mExtra2 = ReadWord(at + 4);
    mColor = ReadWord(at + 8);
    return true;
}

size_t DBTableAlias::Definition::Write(unsigned char* out) const {
    unsigned char* at = out;
    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&mFileRefKey),
                                     static_cast<const HBAbstractKey*>(&mTableKey)}) {
        std::memcpy(at, key->Bytes(), key->Length() + 1u);
        at += key->Length() + 1u;
    }
    for (const Coord& edge : mBox) at = WriteWord(at, std::bit_cast<uint32_t>(edge.mValue));
    at = WriteWord(at, mExtra1);
    at = WriteWord(at, mExtra2);
    at = WriteWord(at, mColor);
    return size_t(at - out);
}

// ---- DBTableAlias ----

DBTableAlias::DBTableAlias(DBTableAliasCatalog& catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {
    if (!IsTableAlias(mKey)) StandForTable();
}

DBTableAlias::DBTableAlias(const DBFileUser& fileUser, const HBAbstractKey& key)
    : DBTableAlias(*fileUser.GetTableAliasCatalog(), key) {}

DBTableAlias::~DBTableAlias() {
    // Change notices must not reach the occurrence's own parts once they go.
    LeaveCatalog();
}

DBTableAliasCatalog& DBTableAlias::GetTableAliasCatalog() const {
    return static_cast<DBTableAliasCatalog&>(GetCatalog());
}

HBSerialKey<5> DBTableAlias::GetShortKey() const { return ShortKey(mKey); }

void DBTableAlias::SetKey(const HBAbstractKey& key) {
    DBSchemaMember::SetKey(key);
    // Whether or not the key changed: a table key's occurrence is the table itself.
    if (!IsTableAlias(mKey)) StandForTable();
}

void DBTableAlias::StandForTable() const {
    mDefinition.SetDefaults();
    mDefinition.mTableKey = GetShortKey();
    if (IsBaseTable(mKey)) TableFileReference(GetFileUser(), mKey, mDefinition.mFileRefKey);
    MarkDefinitionLoaded(IsBaseTable(mKey));
}

bool DBTableAlias::IsDefinitionCurrent() const {
    return mDefinitionLoaded && mDefinitionAt == mClearCount.load(std::memory_order_acquire);
}

void DBTableAlias::MarkDefinitionLoaded(bool stored) const {
    mDefinitionLoaded = true;
    mDefinitionStored = stored;
    mDefinitionAt = mClearCount.load(std::memory_order_acquire);
}

void DBTableAlias::ClearCachedData() const {
    mClearCount.fetch_add(1, std::memory_order_acq_rel);
    DBSchemaMember::ClearCachedData();
}

unistring DBTableAlias::GetName() const {
    if (IsTemporaryTable(mKey)) return unistring();
    return DBSchemaMember::GetName();
}

bool DBTableAlias::GetName(DBData& name) const {
    if (IsTemporaryTable(mKey)) return false;
    return GetMemberData(KName, name, kDBText);
}

DBError DBTableAlias::SetName(const unistring& name) {
    if (IsTemporaryTable(mKey)) return kTemporaryTable;
    return DBSchemaMember::SetName(name);
}

DBError DBTableAlias::ValidateName(const unistring& name) const {
    // The basic rules hold whatever else the name has; spaces around it only warn.
    DBError result = DBMemberName::BasicValidateName(name);
    if (result != 0) return result;
    result = DBMemberName::NameHasLeadingTrailingSpaces(name);
    if (!GetTableAliasCatalog().IsNameUnique(name, mKey)) return DBMemberName::kDuplicateName;
    if (result == 0 && !DBCalcScan::ValidFieldName(GetTableAliasCatalog(), name))
        result = DBMemberName::kLeadingTrailingSpaceWarning;
    return result;
}

DBError DBTableAlias::Create(const HBAbstractKey* key) { return DBSchemaMember::Create(key); }

DBError DBTableAlias::Create(const HBAbstractKey& fileRef, const HBSerialKey<5>& table, const HBSerialKey<5>& key) {
    DBError error = Create(&key);
    if (error != 0 || !IsOpen()) return error;
    GetDefinition();
    mDefinition.mTableKey = table;
    PutDefinition();
    mDefinition.mFileRefKey = ShortKey(fileRef);
    PutDefinition();
    return 0;
}

DBError DBTableAlias::Validate(InteractiveErrorHandler*) {
    if (IsTemporaryTable(mKey) || IsTemporaryTable(GetDefinition().mTableKey)) return kTemporaryTable;
    return 0;
}

DBError DBTableAlias::DoCommitProcessing(InteractiveErrorHandler*) { return 0; }

bool DBTableAlias::HasLinks() const {
    HBPosition links;
    if (!GetDataPos(links, KRelations, false)) return false;
    EntryKey key;
    NullBlobProxy nothing;
    links.GetBegin();
    const bool any = links.GetNext(key, nothing) != HBPosition::kNoEntry;
    links.Disassociate();
    Release();
    return any;
}

DBError DBTableAlias::DoDeleteProcessing(InteractiveErrorHandler*) {
    // A relationship must go before either of its occurrences.
    if (HasLinks()) return kOutstandingReferences;
    DBDepend::DeleteDependencyTable(GetTableAliasCatalog(), GetShortKey());
    return 0;
}

const DBTableAlias::Definition& DBTableAlias::GetDefinition() const {
    if (IsDefinitionCurrent()) return mDefinition;
    if (!IsTableAlias(mKey)) {
        // A dropped cache leaves a table key's occurrence what it was.
        StandForTable();
        return mDefinition;
    }
    unsigned char bytes[Definition::kMaxSize];
    unsigned long length = 0;
    Definition read;
    const bool stored = GetMemberData(KType, bytes, length, sizeof bytes) && read.Read(bytes, length);
    mDefinition = stored ? read : Definition();
    MarkDefinitionLoaded(stored);
    return mDefinition;
}

bool DBTableAlias::GetDefinition(HBSerialKey<5>& file, HBSerialKey<5>& table) const {
    const Definition& definition = GetDefinition();
    if (!IsBaseTable(mKey) && !(IsTableAlias(mKey) && mDefinitionStored)) return false;
    file = definition.mFileRefKey;
    table = definition.mTableKey;
    return true;
}

void DBTableAlias::PutDefinition() {
    if (!IsOpen() || !IsTableAlias(mKey)) return;
    unsigned char bytes[Definition::kMaxSize];
    const size_t length = mDefinition.Write(bytes);
    SetMemberData(KType, bytes, length);
    // Other objects of the occurrence read it again; this one keeps what it wrote.
    GetTableAliasCatalog().ClearCachedData(mKey, this);
    MarkDefinitionLoaded(true);
    mTableProxy = nullptr;  // it may stand for another table now
}

void DBTableAlias::SetDefinition(const HBSerialKey<5>& file, const HBSerialKey<5>& table) {
    if (!IsOpen() || !IsTableAlias(mKey)) return;
    GetDefinition();
    mDefinition.mFileRefKey = file;
    mDefinition.mTableKey = table;
    PutDefinition();
}

HBSerialKey<5> DBTableAlias::GetBaseTable() const {
    HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
    if (!GetDefinition(file, table) || !IsBaseTable(table)) return Unknown();
    if (file == KLocalToFile) return table;
    // A table of an external source is a table of this file whose record names the
    // source's reference: an occurrence naming that reference and that table stands for it.
    // Any other reference names a table of another file.
    HBSerialKey<5> recorded{std::in_place, 0};
    TableFileReference(GetFileUser(), table, recorded);
    return recorded != KLocalToFile && recorded == file ? table : Unknown();
}

DBTableProxy* DBTableAlias::GetTableProxy() const {
    const uint32_t now = mClearCount.load(std::memory_order_acquire);
    if (!mTableProxy || mProxyAt != now) {
        mTableProxy = GetFileUser().GetTableProxy(GetShortKey());
        mProxyAt = now;
    }
    return mTableProxy;
}

const DBFileUser* DBTableAlias::GetBaseTableFile() const {
    if (mTableProxy && mProxyAt == mClearCount.load(std::memory_order_acquire)) return &mTableProxy->GetFileUser();
    const Definition& definition = GetDefinition();
    const DBFileUser& own = GetFileUser();
    if (definition.mFileRefKey == KLocalToFile) return &own;
    if (definition.mTableKey != KUnknown) {
        // The alias cache of the file user keeps the referenced file user.
        RefCountedObjPtr<DBFileUser> referenced;
        DBFileReference reference(own, definition.mFileRefKey);
        if (reference.GetReferencedFileUser(referenced, true, false) == 0 && referenced) return referenced.Get();
    }
    DBSession* session = own.GetSession();
    return session ? &session->GetNullFileUser() : nullptr;
}

bool DBTableAlias::IsForeignTable(bool noOpen) const {
    const Definition& definition = GetDefinition();
    if (definition.mFileRefKey == KLocalToFile) return false;
    if (mTableProxy && mProxyAt == mClearCount.load(std::memory_order_acquire))
        return mTableProxy->GetForeignDataSource() != nullptr;
    const DBFileUser& own = GetFileUser();
    DBFileReference reference(own, definition.mFileRefKey);
    if (reference.IsForeignReference()) return true;
    if (noOpen) return false;
    RefCountedObjPtr<DBFileUser> referenced;
    if (reference.GetReferencedFileUser(referenced, true, false) != 0 || !referenced) return false;
    const DBTableProxy* proxy = referenced->GetTableProxy(definition.mTableKey);
    return proxy && proxy->GetForeignDataSource() != nullptr;
}

bool DBTableAlias::DropBrokenLinks() {
    HBPosition links;
    if (!GetDataPos(links, KRelations, false)) return false;
    std::vector<EntryKey> broken;
    const DBTableAliasCatalog& catalog = GetTableAliasCatalog();
    for (const EntryKey& other : ChildKeys(links)) {
        unsigned char value[kMaxLinkValue + 1];
        uint32_t size = 0;
        bool sound = IsTableAlias(other) && links.Get(other, value, size, sizeof value) == HBPosition::kValue &&
                     size >= 1 && size <= kMaxLinkValue && size == 1u + value[0] && HBAbstractKey::IsValid(value);
        EntryKey relation;
        if (sound) {
            relation = value;
            sound = relation.IsValidSerialKey() && catalog.MemberExists(other) &&
                    RelationshipExists(GetFileUser(), relation);
        }
        if (!sound) broken.push_back(other);
    }
    for (const EntryKey& other : broken) links.Delete(other);
    links.Disassociate();
    Release();
    if (!broken.empty()) mChanged = true;
    return !broken.empty();
}

bool DBTableAlias::DoRecover(Task& task, RecoverInfo& info) {
    const bool counted = DBSchemaMember::DoRecover(task, info);
    bool changed = RecoverName(info, &static_cast<M_DBNameList&>(GetTableAliasCatalog()));
    if (DropBrokenLinks()) changed = true;
    if (changed && !counted) ++info.mRepairedCount;
    return counted || changed;
}

bool DBTableAlias::IsBaseTable(const HBAbstractKey& key) { return FirstByteIn(key, 0x80, 0xCF); }
bool DBTableAlias::IsTableAlias(const HBAbstractKey& key) { return FirstByteIn(key, 0xD0, 0xDF); }
bool DBTableAlias::IsTemporaryTable(const HBAbstractKey& key) { return FirstByteIn(key, 0xE0, 0xEF); }

// ---- DBTableAliasCatalog ----

DBTableAliasCatalog::DBTableAliasCatalog(const DBFileUser& fileUser, DBSchema* schema)
    : DBSchemaCatalog(fileUser, KTableAliasCatalog, kEditInsideCatalog, schema),
      M_DBNameList(static_cast<DBCatalog&>(*this)), M_DBCustomList(static_cast<DBCatalog&>(*this)) {}

DBTableAliasCatalog::~DBTableAliasCatalog() { LeaveFileUser(); }

DBCatalogMember* DBTableAliasCatalog::MakeMember(const HBAbstractKey& key) { return new DBTableAlias(*this, key); }

void DBTableAliasCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KTableAliasCatalog; }

bool DBTableAliasCatalog::ValidateMemberKey(const HBAbstractKey& key) { return DBTableAlias::IsTableAlias(key); }

DBError DBTableAliasCatalog::GenerateMemberKey(HBAbstractKey& key) {
    // A proposed key outside the occurrence keys would make a member no lookup finds.
    const bool proposed = !key.IsEmpty() && DBTableAlias::IsTableAlias(key);
    const bool wasOpen = IsOpen();
    if (!wasOpen) {
        DBError error = OpenIndex();
        if (error != 0) return error;
    }
    DBError result = 0;
    HBPosition index;
    if (SetupNodePos(index, KIndex)) {
        HBKey<11> stored{std::in_place, 0};
        const bool hasCounter = index.Get(KSerNum, stored, 11) == HBPosition::kValue && stored.IsValidSerialKey();
        uint64_t counter = hasCounter ? stored.GetSerialKeyValue() : kAliasKeyBase;
        // A counter below the occurrence keys starts again at the first of them.
        if (counter < kAliasKeyBase) counter = kAliasKeyBase;
        uint64_t value = proposed ? key.GetSerialKeyValue() - 1 : counter;
        index.Disassociate();
        Release();

        HBPosition items;
        const bool hasItems = SetupNodePos(items, KItems);
        // Every occurrence key is tried at most once.
        constexpr uint64_t kKeys = kLastAliasKey - kAliasKeyBase;
        bool found = false;
        HBSerialKey<5> candidate{std::in_place, 0};
        for (uint64_t tried = 0; tried < kKeys && !found; ++tried) {
            if (value >= kLastAliasKey) value = kAliasKeyBase;
            ++value;
            candidate.SetSerialKeyValue(value);
            found = !hasItems || items.Get(candidate) == HBPosition::kNoEntry;
        }
        if (hasItems) {
            items.Disassociate();
            Release();
        }
        if (!found) {
            result = kNoMoreTables;
        } else {
            key = candidate;
            if ((!hasCounter || stored.GetSerialKeyValue() < value) && SetupNodePos(index, KIndex)) {
                if (!index.Put(KSerNum, candidate)) result = kTransferFailed;
                index.Disassociate();
                Release();
            }
        }
    } else {
        result = kTransferFailed;
    }
    if (!wasOpen) {
        if (result != 0) {
            Abort();
        } else {
            result = DoCommit(kTransferCounters, true);
        }
    }
    return result;
}

DBError DBTableAliasCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) {
    DBError error = DBSchemaCatalog::DoCommitProcessing(handler);
    // A table whose trigger data cannot be built is left without a current version and
    // is tried again at the next commit; that does not hold up the schema's commit.
    if (error == 0 && mSchema) DBDepend::RebuildDependencies(*mSchema);
    return error;
}

bool DBTableAliasCatalog::DoRecover(Task& task, RecoverInfo& info) {
    const bool changed = DBSchemaCatalog::DoRecover(task, info);
    // Inside the catalog's own edit: its commit carries the whole node back to the file.
    HBPosition index;
    if (SetupNodePos(index, KIndex)) {
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogPathTableDropped, 0, unistring());
        HBPosition triggers;
        if (triggers.GetAnchor(index, KDependencies)) {
            for (const EntryKey& table : ChildKeys(triggers)) {
                HBPosition node;
                if (node.GetAnchor(triggers, table)) node.Delete(KDependencyVersion);
                node.Disassociate();
            }
        }
        triggers.Disassociate();
        index.Delete(KGlobal);
        index.Disassociate();
        Release();
    }
    return changed;
}

bool DBTableAliasCatalog::HasAccessControl() const { return true; }

bool DBTableAliasCatalog::HasAccessToMember(const HBAbstractKey& key) const {
    DBTableAlias occurrence(const_cast<DBTableAliasCatalog&>(*this), key);
    const DBFileUser* base = occurrence.GetBaseTableFile();
    if (!base) return false;
    if (base->HasGlobalAccess()) return true;
    const DBTableProxy* proxy = base->GetTableProxy(occurrence.GetDefinition().mTableKey);
    if (!proxy) return false;
    RefCountedObjPtr<DBAccess> access = proxy->GetTableAccess();
    return access && access->HasAnyAccess();
}

namespace {

template <class Iterator>
Iterator* NewIterator(DBTableAliasCatalog& catalog) {
    return new Iterator(new DBTableAlias(catalog, KUnknown), DBCatalog::DBMemberIterator::kBeginning);
}

}  // namespace

DBCatalog::DBMemberIterator* DBTableAliasCatalog::MakeIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder: return NewIterator<DBKeyIterator<DBTableAliasCatalog, DBTableAlias>>(*this);
        case kNameOrder: return NewIterator<DBNameIterator<DBTableAliasCatalog, DBTableAlias>>(*this);
        case kCustomOrder: return NewIterator<DBCustomOrderIterator<DBTableAliasCatalog, DBTableAlias>>(*this);
        default: return nullptr;
    }
}

DBMemberTypedIterator<DBTableAlias>* DBTableAliasCatalog::MakeTableIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder: return NewIterator<DBKeyIterator<DBTableAliasCatalog, DBTableAlias>>(*this);
        case kNameOrder: return NewIterator<DBNameIterator<DBTableAliasCatalog, DBTableAlias>>(*this);
        case kCustomOrder: return NewIterator<DBCustomOrderIterator<DBTableAliasCatalog, DBTableAlias>>(*this);
        default: return nullptr;
    }
}

std::vector<HBSerialKey<5>> DBTableAliasCatalog::GetOccurrenceKeys() const {
    // The keys first: each occurrence then reads its definition with no walk held open.
    std::vector<HBSerialKey<5>> keys;
    HBPosition items;
    if (SetupNodePos(items, KItems)) {
        for (const EntryKey& key : ChildKeys(items))
            if (DBTableAlias::IsTableAlias(key)) keys.push_back(ShortKey(key));
        items.Disassociate();
        Release();
    }
    return keys;
}

HBSerialKey<5> DBTableAliasCatalog::GetBaseTableKey(const HBSerialKey<5>& key) const {
    if (!DBTableAlias::IsTableAlias(key)) return key;
    return DBTableAlias(const_cast<DBTableAliasCatalog&>(*this), key).GetDefinition().mTableKey;
}

const DBFileUser* DBTableAliasCatalog::GetBaseFileUser(const HBSerialKey<5>& key) const {
    if (!DBTableAlias::IsTableAlias(key)) return &GetFileUser();
    return DBTableAlias(const_cast<DBTableAliasCatalog&>(*this), key).GetBaseTableFile();
}

HBSerialKey<5> DBTableAliasCatalog::GetFirstTableAliasKey(const DBFileUser& fileUser, const HBSerialKey<5>& table) const {
    auto* self = const_cast<DBTableAliasCatalog*>(this);
    for (const HBSerialKey<5>& key : GetOccurrenceKeys()) {
        DBTableAlias occurrence(*self, key);
        if (occurrence.GetDefinition().mTableKey == table && occurrence.GetBaseTableFile() == &fileUser) return key;
    }
    return Unknown();
}

void DBTableAliasCatalog::GetAllLocalTableAliases(const HBSerialKey<5>& table,
                                                  std::vector<HBSerialKey<5>>& occurrences) const {
    if (!DBTableAlias::IsBaseTable(table)) return;
    HBSerialKey<5> tableFile{std::in_place, 0};
    TableFileReference(GetFileUser(), table, tableFile);
    auto* self = const_cast<DBTableAliasCatalog*>(this);
    for (const HBSerialKey<5>& key : GetOccurrenceKeys()) {
        const DBTableAlias occurrence(*self, key);
        const DBTableAlias::Definition& definition = occurrence.GetDefinition();
        if (definition.mTableKey == table && definition.mFileRefKey == tableFile) occurrences.push_back(key);
    }
}

HBSerialKey<5> DBTableAliasCatalog::GetBaseTable(const HBAbstractKey& key) const {
    if (DBTableAlias::IsBaseTable(key)) return ShortKey(key);
    if (!DBTableAlias::IsTableAlias(key)) return Unknown();
    BaseStamp stamp;
    const bool keep = key.Length() <= 5 && GetBaseStamp(stamp);
    HBSerialKey<5> occurrence{std::in_place, 0};
    if (keep) {
        occurrence = key;
        MutexHolder hold(mKeptBasesLock);
        if (stamp == mKeptBasesStamp) {
            for (const KeptBase& kept : mKeptBases)
                if (kept.mOccurrence == occurrence) return kept.mBase;
        }
    }
    const HBSerialKey<5> base = DBTableAlias(const_cast<DBTableAliasCatalog&>(*this), key).GetBaseTable();
    // A change since the stamp was read may have come before the read: nothing is kept.
    BaseStamp now;
    if (!keep || !GetBaseStamp(now) || !(now == stamp)) return base;
    MutexHolder hold(mKeptBasesLock);
    if (!(stamp == mKeptBasesStamp)) {
        // Bases kept under another stamp are stale.
        mKeptBases.clear();
        mNextKeptBase = 0;
        mKeptBasesStamp = stamp;
    }
    for (KeptBase& kept : mKeptBases) {
        if (kept.mOccurrence == occurrence) {
            kept.mBase = base;
            return base;
        }
    }
    if (mKeptBases.size() < kMaxKeptBases) {
        mKeptBases.push_back({occurrence, base});
    } else {
        mKeptBases[mNextKeptBase] = {occurrence, base};
        mNextKeptBase = (mNextKeptBase + 1) % kMaxKeptBases;
    }
    return base;
}

bool DBTableAliasCatalog::GetBaseStamp(BaseStamp& stamp) const {
    if (GetSchemaPtr() || IsOpen()) return false;
    const DBFileUser& fileUser = GetFileUser();
    stamp.mCatalogChanges = fileUser.GetCatalogChangeCount();
    stamp.mGeneration = fileUser.GetCatalogGeneration();
    stamp.mDrops = mDrops.load(std::memory_order_acquire);
    return true;
}

void DBTableAliasCatalog::ClearCachedData() const {
    mDrops.fetch_add(1, std::memory_order_acq_rel);
    DBSchemaCatalog::ClearCachedData();
}

void DBTableAliasCatalog::ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const {
    mDrops.fetch_add(1, std::memory_order_acq_rel);
    DBSchemaCatalog::ClearCachedData(key, except);
}

}  // namespace Quarn
