/*
 * Stores what a privilege set may do and answers access questions from its node. The readers take
 * values of a fixed size and fall back to a default when one is missing or has another size. For
 * tables, a field's own entry comes before the table's entry, and that before the set's default;
 * layouts, scripts and value lists use four 2-bit levels packed into one byte. A commit validates
 * the set and stores a checksum over these values, which the catalog's tamper check computes
 * again. Creating the catalog writes three built-in sets, which then refuse to be opened for
 * editing.
 */
#include "DBEngine/Schema/DBPrivileges.h"

#include <algorithm>
#include <memory>

#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// A position on a member's node for the scope, released on every path.
class NodePos {
public:
    // mOk is set by the call that fills mPos, so mPos has to be declared before it. Test ok()
    // before using pos().
    explicit NodePos(const DBCatalogMember& member)
        : mMember(member), mOk(member.SetupNodePos(mPos, member.GetDataPosKey())) {}
    ~NodePos() {
        mPos.Disassociate();
        // Release answers a successful SetupNodePos, so it is left out when that call failed.
        if (mOk) mMember.Release();
    }
    NodePos(const NodePos&) = delete;
    NodePos& operator=(const NodePos&) = delete;
    bool ok() const { return mOk; }
    HBPosition& pos() { return mPos; }

private:
    const DBCatalogMember& mMember;
    HBPosition mPos;
    bool mOk;
};

// A value of exactly length bytes below pos at key.
bool ReadExact(HBPosition& pos, const HBAbstractKey& key, unsigned char* out, uint32_t length) {
    // One byte more than wanted is asked for, so that a longer value shows: with length 2, a
    // 3-byte value does not come back with size 2 and is refused. The buffer limits length to 7.
    // On failure out is left as it was, which lets callers preset their defaults.
    unsigned char buffer[8] = {};
    uint32_t size = 0;
    if (pos.Get(key, buffer, size, length + 1) != HBPosition::kValue || size != length) return false;
    for (uint32_t i = 0; i < length; ++i) out[i] = buffer[i];
    return true;
}

// The levels and field level as the 5 bytes the checksum takes.
void FeedAccess(CRCContext& context, const DBAccess& access) {
    // The order create, view, edit, delete, field level is part of the checksum; with another
    // order the stored checksums would no longer agree.
    const unsigned char bytes[5] = {
        static_cast<unsigned char>(access.GetLevel(DBAccess::kCreate)),
        static_cast<unsigned char>(access.GetLevel(DBAccess::kView)),
        static_cast<unsigned char>(access.GetLevel(DBAccess::kEdit)),
        static_cast<unsigned char>(access.GetLevel(DBAccess::kDelete)),
        static_cast<unsigned char>(access.GetFieldAccess()),
    };
    context.Update(bytes, sizeof bytes);
}

// A stored field level as a level: a byte that is none of 1 to 3 gives no access.
int FieldLevel(unsigned char byte) {
    // Only the low two bits count: 0x06 is level 2, while 0x04 has 0 in those bits and becomes 1.
    const int level = byte & 3;
    return level == 0 ? 1 : level;
}

struct BuiltIn {
    unsigned long long nameId;
    // In the order create, view, edit, delete, as DBPrivilegesCatalog::Create passes them to
    // SetLevel by index.
    int levels[4];
    uint16_t options;
    uint8_t layouts, scripts, valueLists;
};

// The rows follow BuiltInIndex less 1 and the keys array in DBPrivilegesCatalog::Create, so a
// change to one of the three orders has to be made in all of them.
constexpr BuiltIn kBuiltIns[3] = {
    {104, {1, 1, 1, 1}, 0xFFFF, 0xDF, 0xD7, 0xD7},
    {106, {1, 1, 1, 1}, 0x6304, 0xDE, 0xD6, 0xD6},
    {108, {0, 1, 0, 0}, 0x6304, 0xDE, 0xD6, 0xD6},
};

// Meant for 7-bit text: each char becomes one unit of the string as it stands, without decoding.
unistring Ascii(const char* text) {
    unistring out;
    while (*text) out.push_back(static_cast<unsigned short>(*text++));
    return out;
}

template <class Result>
Result* NewIterator(DBPrivilegesCatalog& catalog, DBCatalog::OrderingID ordering) {
    constexpr auto kBeginning = DBCatalog::DBMemberIterator::kBeginning;
    switch (ordering) {
    case DBCatalog::kKeyOrder:
        return new DBKeyIterator<DBPrivilegesCatalog, DBPrivilegeSet>(new DBPrivilegeSet(catalog, KUnknown),
                                                                       kBeginning);
    case DBCatalog::kNameOrder:
        return new DBNameIterator<DBPrivilegesCatalog, DBPrivilegeSet>(new DBPrivilegeSet(catalog, KUnknown),
                                                                        kBeginning);
    case DBCatalog::kCustomOrder:
        return new DBCustomOrderIterator<DBPrivilegesCatalog, DBPrivilegeSet>(new DBPrivilegeSet(catalog, KUnknown),
                                                                               kBeginning);
    default:
        // Callers have to expect null for another ordering; HasBeenTampered and FindFieldReference
        // test for it.
        return nullptr;
    }
}

// Sub-key of an account's privilege-set key.
constexpr DBKeyWord kAccountPrivilegeSetKey = MakeKeyWord(11);

}  // namespace

// ---- AccessQuad ----

DBPrivilegeSet::AccessQuad DBPrivilegeSet::AccessQuad::FromByte(uint8_t byte) {
    AccessQuad quad;
    // q[0] sits in the lowest two bits: 0xD6 is 11 01 01 10 in binary and gives q = {2, 1, 1, 3}.
    for (int i = 0; i < 4; ++i) quad.q[i] = (byte >> (2 * i)) & 3;
    return quad;
}

uint8_t DBPrivilegeSet::AccessQuad::ToByte() const {
    uint8_t byte = 0;
    // The mask keeps a level above 3 from spilling into its neighbour. {2, 1, 1, 3} gives 0x02 |
    // 0x04 | 0x10 | 0xC0 = 0xD6, the reverse of FromByte.
    for (int i = 0; i < 4; ++i) byte = static_cast<uint8_t>(byte | (q[i] & 3) << (2 * i));
    return byte;
}

// ---- DBPrivilegeSet ----

const DBKeyWord DBPrivilegeSet::kCalcKeys[4] = {MakeKeyWord(6), MakeKeyWord(7), MakeKeyWord(8), MakeKeyWord(9)};
// The same key word as the last of kCalcKeys, so the delete calculation and the application quads
// lie under one node. Code that walks this node has to tell them apart by the size of the value.
const DBKeyWord DBPrivilegeSet::kApplicationKey = MakeKeyWord(9);
const DBKeyWord DBPrivilegeSet::kOptionsKey = MakeKeyWord(10);
const DBKeyWord DBPrivilegeSet::kExpiryKey = MakeKeyWord(12);
const DBKeyWord DBPrivilegeSet::kMinLengthKey = MakeKeyWord(13);

const unistring DBPrivilegeSet::kFullAccessName = Ascii("[Full Access]");
const unistring DBPrivilegeSet::kDataEntryName = Ascii("[Data Entry Only]");
const unistring DBPrivilegeSet::kReadOnlyName = Ascii("[Read-Only Access]");

DBPrivilegeSet::DBPrivilegeSet(DBPrivilegesCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBPrivilegeSet::~DBPrivilegeSet() { LeaveCatalog(); }

DBPrivilegesCatalog& DBPrivilegeSet::GetPrivilegesCatalog() const {
    return static_cast<DBPrivilegesCatalog&>(GetCatalog());
}

// Gives 1 to 3 for a built-in set and 0 for another, so it serves both as a yes or no and, less 1,
// as an index into kBuiltIns.
int DBPrivilegeSet::BuiltInIndex(const HBAbstractKey& key) {
    if (key == KIndex) return 1;
    if (key == KType) return 2;
    if (key == KCatalog) return 3;
    return 0;
}

unistring DBPrivilegeSet::GetNameNonLocalized() const {
    switch (BuiltInIndex(mKey)) {
    case 1: return kFullAccessName;
    case 2: return kDataEntryName;
    case 3: return kReadOnlyName;
    default: return DBCatalogMember::GetName();
    }
}

unistring DBPrivilegeSet::GetName() const {
    const int builtIn = BuiltInIndex(mKey);
    if (builtIn == 0) return DBCatalogMember::GetName();
    unistring name = DBResource::GetResourceString(kNameGroup, kBuiltIns[builtIn - 1].nameId, 1);
    // An empty resource string gives way to the fixed name, so a built-in set always has one to
    // show.
    return name.empty() ? GetNameNonLocalized() : name;
}

uint16_t DBPrivilegeSet::ReadFileOptions() const {
    unsigned char bytes[2] = {0, 0};
    NodePos node(*this);
    // The word is stored with its high byte first and XORed with kStoredInversion. A missing word
    // counts as zeros before the XOR, so the result is then kStoredInversion itself and not 0.
    if (!node.ok() || !ReadExact(node.pos(), kOptionsKey, bytes, 2)) bytes[0] = bytes[1] = 0;
    return static_cast<uint16_t>((bytes[0] << 8 | bytes[1]) ^ kStoredInversion);
}

uint16_t DBPrivilegeSet::GetFileOptions() const {
    // The word is read once and kept until ClearCachedData. Validate and ComputeCRC call
    // ReadFileOptions directly, since they need the word as it stands in the open edit.
    if (!mFileOptionsCached) {
        mFileOptions = ReadFileOptions();
        mFileOptionsCached = true;
    }
    return mFileOptions;
}

void DBPrivilegeSet::ClearCachedData() const {
    mFileOptionsCached = false;
    DBCatalogMember::ClearCachedData();
}

DBError DBPrivilegeSet::Open() {
    // DBPrivilegesCatalog::Create sets mEditBuiltIn on its own member object to get past this
    // while it writes the built-in sets.
    if (BuiltInIndex(mKey) != 0 && !mEditBuiltIn) return kCannotModifyBuiltIn;
    return DBCatalogMember::Open();
}

DBError DBPrivilegeSet::Duplicate(const DBCatalogMember& source) {
    // Index 1 is the full access set; the other two built-in sets may serve as the source of a
    // copy.
    if (BuiltInIndex(source.GetKey()) == 1) return kCannotDuplicateFullAccess;
    return DBCatalogMember::Duplicate(source);
}

DBError DBPrivilegeSet::Delete(InteractiveErrorHandler* handler) {
    // Any account that logs in with this set keeps it. The accounts are read as committed.
    HBPosition root, accounts;
    HBFile* working = GetFileUser().GetWorkingFile();
    PathKey path{std::in_place, 0};
    path.Concat(KUserAccounts, KItems);
    bool used = false;
    if (working && root.SetAnchorToRoot(working) && accounts.GetAnchor(root, path)) {
        PathKey account{std::in_place, 0};
        NullBlobProxy nothing;
        accounts.GetBegin();
        int found;
        // The walk ends at the first account that uses the set. Entries that are plain values and
        // not nodes are passed over, since an account's set key lies below its node.
        while (!used && (found = accounts.GetNext(account, nothing)) != HBPosition::kNoEntry) {
            if (found != HBPosition::kNode) continue;
            PathKey setKey{std::in_place, 0}, at{std::in_place, 0};
            at.Concat(account, kAccountPrivilegeSetKey);
            // The lookup goes through a copy of the position, so that the walk over the accounts
            // keeps its place.
            HBPosition lookup(accounts);
            used = lookup.Get(at, setKey, HBAbstractKey::kMaxLength) == HBPosition::kValue && setKey == mKey;
            lookup.Disassociate();
        }
    }
    // Both positions are let go before the base class starts deleting.
    accounts.Disassociate();
    root.Disassociate();
    if (used) return kSetInUse;
    return DBCatalogMember::Delete(handler);
}

DBError DBPrivilegeSet::ValidateName(const unistring& name) const {
    // A name with spaces around it is still held to the basic rules (length, control
    // characters): the warning only says it cannot be used in calculations.
    const DBError basic = DBCatalogMember::ValidateName(name);
    if (!DBMemberName::IsStorableName(basic)) return basic;
    // A duplicate name outranks a mere warning: basic may be a storable non-zero result here, and
    // it is returned only once the name has proved unique.
    if (!GetPrivilegesCatalog().IsNameUnique(name, mKey)) return DBMemberName::kDuplicateName;
    if (basic != 0) return basic;
    return DBMemberName::NameHasLeadingTrailingSpaces(name);
}

DBError DBPrivilegeSet::Validate(InteractiveErrorHandler* handler) {
    // A set that may create objects of a kind must be able to modify new ones. The word
    // is read as it now stands in the edit.
    const uint16_t options = ReadFileOptions();
    const struct {
        uint16_t option;
        const HBAbstractKey& catalog;
    } rules[] = {
        {kOptionCreateValueLists, KValueLists},
        {kOptionCreateScripts, KScriptDefs},
        {kOptionCreateLayouts, KLayoutDefs},
    };
    for (const auto& rule : rules) {
        // The option needs q[0] = 3 in the catalog's quad. A quad of 0xD7 has it; 0xD6, with q[0]
        // = 2, makes the commit fail when the matching create option is on.
        if ((options & rule.option) && GetApplicationAccess(rule.catalog, AccessQuad()).q[0] != 3)
            return kCreateWithoutModify;
    }
    return DBCatalogMember::Validate(handler);
}

DBError DBPrivilegeSet::DoCommitProcessing(InteractiveErrorHandler* handler) {
    DBError error = Validate(handler);
    if (error != 0) return error;
    CRC crc;
    // If no checksum can be computed the commit is refused, so that new content is not stored
    // beside an old checksum.
    if (!ComputeCRC(crc)) return DBError(DBError::kFileIOError);
    SetMemberData(KCount, crc.mBytes, sizeof crc.mBytes);
    return 0;
}

// Feeds the content in a fixed order: default access, options word, description, expiry and
// minimum length, the tables with their fields, then the application quads. Commit and tamper
// check both come through here, so adding or moving a step makes HasBeenTampered report sets
// stored before the change until they are committed again.
bool DBPrivilegeSet::ComputeCRC(CRC& crc) const {
    CRCContext context;
    // Access calculations cannot be loaded yet, so no level 2 survives to feed one.
    DBAccess access;
    GetDefaultTableAccess(access);
    FeedAccess(context, access);

    const DBFile* file = GetFileUser().GetDatabaseFile();
    // Adding the file's value ties the checksum to the file: equal sets under different file
    // values give different checksums. The sum wraps at 32 bits in the same way each time, and
    // without a database file 0 is added.
    const uint32_t word = uint32_t(ReadFileOptions()) + (file ? file->GetFileValue() : 0u);
    const unsigned char wordBytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                        static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    context.Update(wordBytes, sizeof wordBytes);

    context.Update(GetMemberData(KDescription));
    for (const DBKeyWord* key : {&kExpiryKey, &kMinLengthKey}) {
        unsigned char bytes[2] = {0, 0};
        NodePos node(*this);
        // A missing or wrongly sized value is fed as two zero bytes and so cannot be told from a
        // stored zero. The built-in sets rely on this form: Create stores both values empty.
        if (!node.ok() || !ReadExact(node.pos(), *key, bytes, 2)) bytes[0] = bytes[1] = 0;
        context.Update(bytes, sizeof bytes);
    }

    HBSerialKey<5> table{std::in_place, 0};
    // KBegin asks for the first entry; after that, each call looks for the next key behind the one
    // passed in.
    table = KBegin;
    while (GetNextTableKey(table)) {
        table.UpdateCRC(context);
        DBAccess tableAccess;
        GetTableAccess(table, tableAccess);
        FeedAccess(context, tableAccess);
        PathKey field{std::in_place, 0};
        field = KBegin;
        while (GetNextField(table, field)) {
            field.UpdateCRC(context);
            // The level in effect is fed, not the stored byte, so a stored 0 goes in as 1.
            const unsigned char level = static_cast<unsigned char>(GetFieldAccess(table, field));
            context.Update(&level, 1);
        }
    }

    PathKey entry{std::in_place, 0};
    entry = KBegin;
    while (GetNextApplicationAccess(entry)) {
        entry.UpdateCRC(context);
        const unsigned char byte = GetApplicationAccess(entry, AccessQuad()).ToByte();
        context.Update(&byte, 1);
    }
    return context.Finalize(crc);
}

void DBPrivilegeSet::ReadAccessAt(HBPosition& node, DBAccess& out) const {
    // The first byte holds the row levels, create in the top two bits down to delete in the
    // lowest: 0x10 is view 1 and the rest 0. The second byte has the field level in its low two
    // bits. Without a 2-byte value the row levels are 0 and the field level is 1.
    unsigned char type[2] = {0, 1};
    if (!ReadExact(node, KType, type, 2)) {
        type[0] = 0;
        type[1] = 1;
    }
    for (int s = DBAccess::kDelete; s >= DBAccess::kCreate; --s) {
        int level = (type[0] >> (6 - 2 * s)) & 3;
        RefCountedObjPtr<DBCalcFormula> calc;
        // Level 2 depends on a calculation kept under the key for this kind of access. If none can
        // be had the level drops to 0, so a lost calculation takes access away and does not widen
        // it.
        if (level == 2) {
            calc = DBCalcFormula::Get(GetFileUser(), node, kCalcKeys[s]);
            if (!calc) level = 0;
        }
        out.SetLevel(s, level);
        out.SetCalc(s, calc);
    }
    out.SetFieldAccess(type[1] & 3);
}

void DBPrivilegeSet::GetDefaultTableAccess(DBAccess& out) const {
    // Done before the node is tried, so that a failure leaves the initial values in out and not
    // those of an earlier call.
    out.InitMembers();
    NodePos node(*this);
    if (!node.ok()) return;
    ReadAccessAt(node.pos(), out);
}

void DBPrivilegeSet::GetTableAccess(const HBSerialKey<5>& table, DBAccess& out) const {
    out.InitMembers();
    // Bytes()[2] is the first data byte, after the two length bytes. A key with 0xD0 to 0xDF there
    // keeps the initial values from InitMembers, and the node is not read.
    if (table.Length() >= 2 && (table.Bytes()[2] & 0xF0) == 0xD0) return;
    NodePos node(*this);
    if (!node.ok()) return;
    PathKey path{std::in_place, 0};
    path.Concat(KItems, table);
    HBPosition entry;
    // A table's own entry replaces the default as a whole; the two are not merged. If the entry
    // exists but has no readable KType, the result is row levels 0 and field level 1, even where
    // the set's default gives more.
    if (node.pos().Get(path) == HBPosition::kNode && entry.GetAnchor(node.pos(), path)) {
        ReadAccessAt(entry, out);
    } else {
        ReadAccessAt(node.pos(), out);
    }
    entry.Disassociate();
}

void DBPrivilegeSet::SetDefaultTableAccess(const DBAccess& access) {
    if (!IsOpen()) return;
    unsigned char type[2] = {0, 1};
    {
        // The inner scope lets go of the node before SetMemberData writes to it. The old value is
        // read because the upper six bits of its second byte have to survive.
        NodePos node(*this);
        if (!node.ok()) return;
        if (!ReadExact(node.pos(), KType, type, 2)) type[1] = 1;
    }
    // Create, view, edit, delete = 0, 1, 0, 0 gives 0x10, and four times 1 gives 0x55. Field
    // access 3 over an old second byte of 0x01 gives 0x03.
    type[0] = static_cast<unsigned char>((access.GetLevel(DBAccess::kCreate) & 3) << 6 |
                                         (access.GetLevel(DBAccess::kView) & 3) << 4 |
                                         (access.GetLevel(DBAccess::kEdit) & 3) << 2 |
                                         (access.GetLevel(DBAccess::kDelete) & 3));
    type[1] = static_cast<unsigned char>((type[1] & 0xFC) | (access.GetFieldAccess() & 3));
    SetMemberData(KType, type, 2);
}

int DBPrivilegeSet::GetFieldAccess(const HBSerialKey<5>& table, const HBAbstractKey& field) const {
    NodePos node(*this);
    if (!node.ok()) return 1;
    PathKey path{std::in_place, 0};
    path.Concat(KItems, table);
    unsigned char type[2] = {0, 1};
    // The nearest entry wins: the field's own byte, then the table's KType, then the set's. As in
    // GetTableAccess, a table entry without a readable KType does not fall back to the set's
    // default; the answer is then 1.
    if (node.pos().Get(path) == HBPosition::kNode) {
        PathKey fieldPath{std::in_place, 0};
        fieldPath.Concat(path, KItems, field);
        unsigned char byte = 0;
        if (ReadExact(node.pos(), fieldPath, &byte, 1)) return FieldLevel(byte);
        path.Append(KType);
        if (!ReadExact(node.pos(), path, type, 2)) type[1] = 1;
    } else if (!ReadExact(node.pos(), KType, type, 2)) {
        type[1] = 1;
    }
    return type[1] & 3;
}

int DBPrivilegeSet::GetFieldAccess(const DBTableProxy& proxy, const HBAbstractKey& field) const {
    {
        // Only the field's own byte is read here. The scope ends before the proxy is asked for its
        // table access, so the node is not held during that call.
        NodePos node(*this);
        if (node.ok()) {
            PathKey path{std::in_place, 0};
            path.Concat(KItems, proxy.GetTableKey(), KItems, field);
            unsigned char byte = 0;
            if (ReadExact(node.pos(), path, &byte, 1)) return FieldLevel(byte);
        }
    }
    const RefCountedObjPtr<DBAccess> access = proxy.GetTableAccess();
    return access ? access->GetFieldAccess() : 1;
}

int DBPrivilegeSet::GetRowAccessLevel(const HBSerialKey<5>& table, int selector) const {
    DBAccess access;
    // Going through GetTableAccess means that a level 2 whose calculation is missing comes out as
    // 0 here too.
    GetTableAccess(table, access);
    return access.GetLevel(selector);
}

bool DBPrivilegeSet::IsFullAccessSet() const { return GetKey() == KIndex; }

DBPrivilegeSet::AccessQuad DBPrivilegeSet::GetApplicationAccess(const HBAbstractKey& key, AccessQuad defaults) const {
    NodePos node(*this);
    if (!node.ok()) return defaults;
    PathKey path{std::in_place, 0};
    // A path that cannot be built, a missing value and one that is not exactly 1 byte long are
    // treated alike: the caller's defaults come back.
    if (!path.Concat(kApplicationKey, key)) return defaults;
    unsigned char byte = 0;
    return ReadExact(node.pos(), path, &byte, 1) ? AccessQuad::FromByte(byte) : defaults;
}

DBPrivilegeSet::AccessQuad DBPrivilegeSet::GetApplicationAccess(const HBAbstractKey& catalog,
                                                                const HBAbstractKey& member) const {
    // The catalog's quad is the default for its members. A member's own quad, stored under the
    // joined key, replaces it as a whole; if the keys cannot be joined, the catalog's quad stands.
    const AccessQuad catalogQuad = GetApplicationAccess(catalog, AccessQuad());
    PathKey key{std::in_place, 0};
    if (catalog.IsEmpty()) {
        key = member;
    } else {
        key = catalog;
        if (!key.ConjoinData(member.Bytes())) return catalogQuad;
    }
    return GetApplicationAccess(key, catalogQuad);
}

int DBPrivilegeSet::GetMaxApplicationAccess(const HBAbstractKey& catalog, int level) const {
    // Here level picks one of the four levels of a quad, so it has to be 0 to 3 to index q.
    if (level < 0 || level > 3) return 0;
    int best = GetApplicationAccess(catalog, AccessQuad()).q[level];
    // 3 is the highest 2-bit level, so no member can raise it. A key shorter than 2 has no data
    // byte to compare the members' keys with.
    if (best == 3 || catalog.Length() < 2) return best;
    NodePos node(*this);
    HBPosition entries;
    if (node.ok() && entries.GetAnchor(node.pos(), kApplicationKey)) {
        PathKey key{std::in_place, 0};
        entries.GetBegin();
        unsigned char byte[2] = {0, 0};  // one more than a quad, so that a longer value shows
        uint32_t size = 0;
        int found;
        while (best < 3 && (found = entries.GetNext(key, byte, size, 2)) != HBPosition::kNoEntry) {
            if (key <= catalog || found != HBPosition::kValue || size != 1) continue;
            // The walk relies on key order: entries up to the catalog's own key are skipped, and
            // the first quad behind it with another first data byte ends the search, as no member
            // of this catalog can follow.
            if (key.Length() < 2 || key.Bytes()[2] != catalog.Bytes()[2]) break;
            best = std::max(best, AccessQuad::FromByte(byte[0]).q[level]);
        }
    }
    entries.Disassociate();
    return best;
}

void DBPrivilegeSet::SetApplicationAccess(const HBAbstractKey& key, AccessQuad quad) {
    // Does nothing unless the set is open for editing, and tells the caller nothing about it.
    if (!IsOpen()) return;
    HBPosition pos;
    if (!GetDataPos(pos, kApplicationKey, true)) return;
    const unsigned char byte = quad.ToByte();
    pos.Put(key, &byte, 1);
    pos.Disassociate();
    Release();
    // The byte was put straight into the node, so the change has to be marked here.
    mChanged = true;
}

// Finds the first key under parent that is greater than key, or the first of all for KBegin. It
// starts again from the beginning on every call and keeps no position between calls, so callers
// may read other nodes in between. When there is no further entry, key is left unchanged.
bool DBPrivilegeSet::NextEntry(const HBAbstractKey& parent, HBAbstractKey& key, unsigned capacity) const {
    NodePos node(*this);
    HBPosition entries;
    bool found = false;
    if (node.ok() && entries.GetAnchor(node.pos(), parent)) {
        const bool first = key == KBegin;
        PathKey entry{std::in_place, 0};
        NullBlobProxy nothing;
        entries.GetBegin();
        while (entries.GetNext(entry, nothing) != HBPosition::kNoEntry) {
            if (!first && entry <= key) continue;
            // A stored key takes its length byte and its data. With capacity 5, as for tables, a
            // key of length 4 fits and one of length 5 is skipped, since the caller's key could
            // not hold it.
            if (entry.Length() + 1u > capacity) continue;  // no key of this kind
            key = entry;
            found = true;
            break;
        }
    }
    entries.Disassociate();
    return found;
}

bool DBPrivilegeSet::GetNextTableKey(HBSerialKey<5>& table) const { return NextEntry(KItems, table, 5); }

bool DBPrivilegeSet::GetNextField(const HBSerialKey<5>& table, HBAbstractKey& field) const {
    PathKey path{std::in_place, 0};
    path.Concat(KItems, table, KItems);
    return NextEntry(path, field, HBAbstractKey::kMaxLength);
}

bool DBPrivilegeSet::GetNextApplicationAccess(HBAbstractKey& key) const {
    // Only the 1-byte quads; the delete calculation's own nodes share the node.
    for (;;) {
        if (!NextEntry(kApplicationKey, key, HBAbstractKey::kMaxLength)) return false;
        NodePos node(*this);
        PathKey path{std::in_place, 0};
        path.Concat(kApplicationKey, key);
        unsigned char byte = 0;
        // After a rejected entry key already holds that entry, so the next round goes on behind it
        // and the loop comes to an end.
        if (node.ok() && ReadExact(node.pos(), path, &byte, 1)) return true;
    }
}

bool DBPrivilegeSet::CalculationUsesField(const std::vector<HBSerialKey<5>>&, const HBSerialKey<5>&) const {
    return false;
}

// ---- DBPrivilegesCatalog ----

DBPrivilegesCatalog::DBPrivilegesCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KPrivileges, 0), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBCrcIndex(static_cast<DBCatalog&>(*this)) {}

DBPrivilegesCatalog::~DBPrivilegesCatalog() { LeaveFileUser(); }

DBError DBPrivilegesCatalog::Open() {
    // Only a user with global access may edit privilege sets; the test comes before the base class
    // opens anything.
    if (!GetFileUser().HasGlobalAccess()) return kNeedsFullAccess;
    return DBCatalog::Open();
}

DBError DBPrivilegesCatalog::Create(const HBAbstractKey* key) {
    DBError error = DBCatalog::Create(key);
    if (error != 0) return error;
    // One member object writes all three sets in turn, so what it caches for one set must not
    // reach the next.
    DBPrivilegeSet set(*this, KUnknown);
    set.mEditBuiltIn = true;
    const DBKeyWord* keys[3] = {&KIndex, &KType, &KCatalog};
    for (int i = 0; i < 3 && error == 0; ++i) {
        const BuiltIn& builtIn = kBuiltIns[i];
        error = set.Create(keys[i]);
        if (error != 0) break;
        // Drops the previous set's options word, which would otherwise stay in the cache until
        // this set's own word is stored below.
        set.mFileOptionsCached = false;
        error = set.SetName(set.GetName());
        // A storable result may be a warning and does not stop the work; the commit's result
        // overwrites it at the end of the round.
        if (!DBMemberName::IsStorableName(error)) break;
        DBAccess access;
        for (int s = 0; s < 4; ++s) access.SetLevel(s, builtIn.levels[s]);
        access.SetFieldAccess(3);
        set.SetDefaultTableAccess(access);
        const uint16_t stored = builtIn.options ^ DBPrivilegeSet::kStoredInversion;
        const unsigned char bytes[2] = {static_cast<unsigned char>(stored >> 8), static_cast<unsigned char>(stored)};
        set.SetMemberData(DBPrivilegeSet::kOptionsKey, bytes, 2);
        // The cache takes the plain word, while the store gets it XORed with kStoredInversion.
        set.mFileOptions = builtIn.options;
        set.mFileOptionsCached = true;
        // Stored empty, which ComputeCRC reads as two zero bytes.
        set.SetMemberData(DBPrivilegeSet::kExpiryKey, nullptr, 0);
        set.SetMemberData(DBPrivilegeSet::kMinLengthKey, nullptr, 0);
        set.SetApplicationAccess(KLayoutDefs, DBPrivilegeSet::AccessQuad::FromByte(builtIn.layouts));
        set.SetApplicationAccess(KScriptDefs, DBPrivilegeSet::AccessQuad::FromByte(builtIn.scripts));
        set.SetApplicationAccess(KValueLists, DBPrivilegeSet::AccessQuad::FromByte(builtIn.valueLists));
        error = set.DBCatalogMember::Commit(true, nullptr);
    }
    if (error != 0) {
        // The member's own edit is given up before the catalog's, whose abort also drops the sets
        // already committed into it.
        if (set.IsOpen()) set.Abort();
        Abort();
    }
    return error;
}

DBCatalog::DBMemberIterator* DBPrivilegesCatalog::MakeIterator(OrderingID ordering) {
    return NewIterator<DBMemberIterator>(*this, ordering);
}

DBMemberTypedIterator<DBPrivilegeSet>* DBPrivilegesCatalog::MakePrivilegesIterator(OrderingID ordering) {
    return NewIterator<DBMemberTypedIterator<DBPrivilegeSet>>(*this, ordering);
}

DBCatalogMember* DBPrivilegesCatalog::MakeMember(const HBAbstractKey& key) { return new DBPrivilegeSet(*this, key); }

void DBPrivilegesCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KPrivileges; }

bool DBPrivilegesCatalog::HasBeenTampered() {
    std::unique_ptr<DBMemberTypedIterator<DBPrivilegeSet>> sets(MakePrivilegesIterator(kKeyOrder));
    if (!sets) return true;
    bool checked = false;
    while (sets->Next(1)) {
        const DBPrivilegeSet* set = sets->Current();
        if (!set) return true;
        CRC computed, stored;
        // A checksum that cannot be computed, cannot be read or does not agree ends the check at
        // once. A catalog in which no set was checked counts as tampered with as well.
        if (!set->ComputeCRC(computed) || set->GetCRC(stored) != 0 || !(computed == stored)) return true;
        checked = true;
    }
    return !checked;
}

DBError DBPrivilegesCatalog::FindFieldReference(const std::vector<HBSerialKey<5>>& occurrences,
                                                const HBSerialKey<5>& field, HBSerialKey<5>& privilegeSet,
                                                unistring& name) const {
    // Both results are reset first, so KUnknown and an empty name tell the caller that no set was
    // found; the returned error is 0 in either case.
    privilegeSet = KUnknown;
    name.clear();
    // MakePrivilegesIterator is not const, so this const method needs the cast to call it; the
    // sets are only read.
    auto& self = const_cast<DBPrivilegesCatalog&>(*this);
    std::unique_ptr<DBMemberTypedIterator<DBPrivilegeSet>> sets(self.MakePrivilegesIterator(kKeyOrder));
    while (sets && sets->Next(1)) {
        const DBPrivilegeSet* set = sets->Current();
        if (set && set->CalculationUsesField(occurrences, field)) {
            privilegeSet = set->GetKey();
            name = set->GetName();
            break;
        }
    }
    return 0;
}

}  // namespace Quarn
