#include "DBEngine/Schema/DBTableAliasCatalog.h"

#include <cstring>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

constexpr uint64_t kAliasKeyBase = 1065088;   // the counter before the first occurrence key
constexpr uint64_t kLastAliasKey = 2113663;   // the highest occurrence key
constexpr int kNoMoreTables = 8204;
constexpr int kBadKey = 100;
constexpr int kTransferFailed = 10;

// The stored definition: two keys of at most 5 bytes, each after its length byte, then the
// box in the graph, two words kept as they are and the colour: 28 bytes taken as they are.
constexpr unsigned kTailSize = 28;
constexpr unsigned kMaxKeyBytes = 5;
constexpr unsigned kMaxRecord = 2 + 2 * kMaxKeyBytes + kTailSize;
constexpr unsigned char kDefaultTail[kTailSize] = {
    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // box
    0,    0,    0,    0,                                      // kept word
    0,    0,    0,    0,                                      // kept word
    0x77, 0x77, 0x77, 0xFF,                                   // grey, colour flag on
};

struct Definition {
    HBSerialKey<5> file{std::in_place, 0};
    HBSerialKey<5> table{std::in_place, 0};
    unsigned char tail[kTailSize];
};

// One key of the record; false when its length byte is too large, the bytes run out or
// they form no key.
bool ReadKey(const unsigned char*& at, const unsigned char* end, HBSerialKey<5>& key) {
    if (at >= end) return false;
    const unsigned length = *at;
    if (length > kMaxKeyBytes || unsigned(end - at) < 1 + length) return false;
    if (!HBAbstractKey::IsValid(at)) return false;
    key = at;
    at += 1 + length;
    return true;
}

// A damaged or short record reads as none.
bool ParseDefinition(const unsigned char* bytes, uint32_t size, Definition& out) {
    const unsigned char* at = bytes;
    const unsigned char* end = bytes + size;
    Definition read;
    if (!ReadKey(at, end, read.file) || !ReadKey(at, end, read.table)) return false;
    if (unsigned(end - at) < kTailSize) return false;
    std::memcpy(read.tail, at, kTailSize);
    out = read;
    return true;
}

uint32_t FormatDefinition(const Definition& definition, unsigned char* out) {
    unsigned char* at = out;
    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&definition.file),
                                     static_cast<const HBAbstractKey*>(&definition.table)}) {
        std::memcpy(at, key->Bytes(), key->Length() + 1u);
        at += key->Length() + 1u;
    }
    std::memcpy(at, definition.tail, kTailSize);
    at += kTailSize;
    return uint32_t(at - out);
}

bool FirstByteIn(const HBAbstractKey& key, unsigned char low, unsigned char high) {
    if (!key.IsValidSerialKey()) return false;
    const unsigned char first = key.Bytes()[2];
    return first >= low && first <= high;
}

// The file reference a table of this file records (a table of an external data source
// names its source); this file itself when none is stored or it is damaged.
void TableFileReference(const DBFileUser& fileUser, const HBAbstractKey& table, HBSerialKey<5>& file) {
    file = KLocalToFile;
    HBFile* working = fileUser.GetWorkingFile();
    if (!working) return;
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(KTableCatalog, KItems, table);
    HBPosition root, node;
    if (root.SetAnchorToRoot(working) && node.GetAnchor(root, path)) {
        HBKey<HBAbstractKey::kMaxLength> stored;
        if (node.Get(KFileReferences, stored, HBAbstractKey::kMaxLength + 1) == HBPosition::kValue &&
            stored.Length() <= kMaxKeyBytes && !stored.IsEmpty() && stored.IsValid())
            file = stored;
    }
    node.Disassociate();
    root.Disassociate();
}

}  // namespace

// ---- DBTableAlias ----

DBTableAlias::DBTableAlias(DBTableAliasCatalog& catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {}

unistring DBTableAlias::GetName() const {
    if (IsTemporaryTable(mKey)) return unistring();
    return DBSchemaMember::GetName();
}

bool DBTableAlias::GetDefinition(HBSerialKey<5>& file, HBSerialKey<5>& table) const {
    if (IsBaseTable(mKey)) {
        // A base table's key stands for the table itself.
        TableFileReference(GetFileUser(), mKey, file);
        table = mKey;
        return true;
    }
    if (!IsTableAlias(mKey)) return false;
    unsigned char bytes[kMaxRecord + 1];
    unsigned long length = 0;
    Definition definition;
    if (!GetMemberData(KType, bytes, length, sizeof bytes) || !ParseDefinition(bytes, uint32_t(length), definition))
        return false;
    file = definition.file;
    table = definition.table;
    return true;
}

void DBTableAlias::SetDefinition(const HBSerialKey<5>& file, const HBSerialKey<5>& table) {
    if (!IsTableAlias(mKey) || file.Length() > kMaxKeyBytes || table.Length() > kMaxKeyBytes) return;
    Definition definition;
    unsigned char bytes[kMaxRecord + 1];
    unsigned long length = 0;
    // What the graph keeps in the record stays; a new record takes the defaults.
    if (!GetMemberData(KType, bytes, length, sizeof bytes) || !ParseDefinition(bytes, uint32_t(length), definition))
        std::memcpy(definition.tail, kDefaultTail, kTailSize);
    definition.file = file;
    definition.table = table;
    unsigned char out[kMaxRecord];
    SetMemberData(KType, out, FormatDefinition(definition, out));
}

HBSerialKey<5> DBTableAlias::GetBaseTable() const {
    HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    if (!GetDefinition(file, table) || file != KLocalToFile || !IsBaseTable(table)) return unknown;
    return table;
}

bool DBTableAlias::IsBaseTable(const HBAbstractKey& key) { return FirstByteIn(key, 0x80, 0xCF); }
bool DBTableAlias::IsTableAlias(const HBAbstractKey& key) { return FirstByteIn(key, 0xD0, 0xDF); }
bool DBTableAlias::IsTemporaryTable(const HBAbstractKey& key) { return FirstByteIn(key, 0xE0, 0xEF); }

// ---- DBTableAliasCatalog ----

DBTableAliasCatalog::DBTableAliasCatalog(const DBFileUser& fileUser, DBSchema* schema)
    : DBSchemaCatalog(fileUser, KTableAliasCatalog, kEditInsideCatalog, schema), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)) {}

DBTableAliasCatalog::~DBTableAliasCatalog() { LeaveFileUser(); }

DBCatalogMember* DBTableAliasCatalog::MakeMember(const HBAbstractKey& key) { return new DBTableAlias(*this, key); }

void DBTableAliasCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KTableAliasCatalog; }

bool DBTableAliasCatalog::ValidateMemberKey(const HBAbstractKey& key) { return DBTableAlias::IsTableAlias(key); }

DBError DBTableAliasCatalog::GenerateMemberKey(HBAbstractKey& key) {
    const bool proposed = !key.IsEmpty();
    if (proposed && !DBTableAlias::IsTableAlias(key)) return kBadKey;
    const bool wasOpen = IsOpen();
    if (!wasOpen) {
        DBError error = OpenIndex();
        if (error != 0) return error;
    }
    DBError result = 0;
    HBPosition index;
    if (SetupNodePos(index, KIndex)) {
        HBKey<11> stored{std::in_place, 0};
        const bool hasCounter =
            index.Get(KSerNum, stored, 11) == HBPosition::kValue && stored.IsValidSerialKey();
        uint64_t counter = hasCounter ? stored.GetSerialKeyValue() : kAliasKeyBase;
        // A counter outside the occurrence keys starts again at the first of them.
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

void DBTableAliasCatalog::GetAllLocalTableAliases(const HBSerialKey<5>& table,
                                                  std::vector<HBSerialKey<5>>& occurrences) const {
    if (!DBTableAlias::IsBaseTable(table)) return;
    HBSerialKey<5> tableFile{std::in_place, 0};
    TableFileReference(GetFileUser(), table, tableFile);
    // The keys first: each occurrence then reads its definition with no walk held open.
    std::vector<HBSerialKey<5>> keys;
    HBPosition items;
    if (SetupNodePos(items, KItems)) {
        HBKey<HBAbstractKey::kMaxLength> key;
        NullBlobProxy nothing;
        items.GetBegin();
        while (items.GetNext(key, nothing) != HBPosition::kNoEntry) {
            if (!DBTableAlias::IsTableAlias(key)) continue;
            HBSerialKey<5> member{std::in_place, 0};
            member = key;
            keys.push_back(member);
        }
        items.Disassociate();
        Release();
    }
    auto* self = const_cast<DBTableAliasCatalog*>(this);
    for (const HBSerialKey<5>& key : keys) {
        DBTableAlias occurrence(*self, key);
        HBSerialKey<5> file{std::in_place, 0}, base{std::in_place, 0};
        if (occurrence.GetDefinition(file, base) && base == table && file == tableFile) occurrences.push_back(key);
    }
}

HBSerialKey<5> DBTableAliasCatalog::GetBaseTable(const HBAbstractKey& key) const {
    HBSerialKey<5> result;
    result = KUnknown;
    if (DBTableAlias::IsBaseTable(key)) {
        result = key;
    } else if (DBTableAlias::IsTableAlias(key)) {
        result = DBTableAlias(const_cast<DBTableAliasCatalog&>(*this), key).GetBaseTable();
    }
    return result;
}

}  // namespace Quarn
