/*
 * Keeps, for an extended privilege, which privilege sets hold it, and answers whether a given set
 * does. The answer hangs on the entry's status: all sets, none, or the keys listed under KItems,
 * which are read only when the status calls for them. The edit methods need the entry open and
 * turn the other statuses into an explicit list before changing it. A commit stores a checksum
 * over name, description, status and list, and HasBeenTampered computes it again to find entries
 * changed in some other way.
 */
#include "DBEngine/Schema/DBPrivilegeExtensions.h"

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/StringUtilities.h"

namespace Quarn {

namespace {

using Iterator = DBMemberTypedIterator<DBPrivilegeExtensions>;
using AnyKey = HBKey<HBAbstractKey::kMaxLength>;

// The recovery log line of a removed privilege-set key.
constexpr unsigned long kRemovedKeyLogId = 68;
constexpr int kRemovedKeyLogCode = 8464;

// Result is the pointer type the caller wants, so the general and the typed factory share one
// switch. The iterator starts from a fresh member with the key KUnknown.
template <class Result>
Result* NewIterator(DBPrivilegeExtensionsCatalog& catalog, DBCatalog::OrderingID ordering) {
    using Catalog = DBPrivilegeExtensionsCatalog;
    using Member = DBPrivilegeExtensions;
    constexpr auto kBeginning = DBCatalog::DBMemberIterator::kBeginning;
    switch (ordering) {
    case DBCatalog::kKeyOrder:
        return new DBKeyIterator<Catalog, Member>(new Member(catalog, KUnknown), kBeginning);
    case DBCatalog::kNameOrder:
        return new DBNameIterator<Catalog, Member>(new Member(catalog, KUnknown), kBeginning);
    case DBCatalog::kCustomOrder:
        return new DBCustomOrderIterator<Catalog, Member>(new Member(catalog, KUnknown), kBeginning);
    default:
        return nullptr;
    }
}

// Both the listing of the file's sets and the recovery use this test, so a stored key that
// recovery keeps has the same form as the keys GetPrivilegeSetKeys returns.
bool IsPrivilegeSetKey(const HBAbstractKey& key) {
    return DBCatalog::DBMemberIterator::IsMemberKey(key) && key.IsValidSerialKey();
}

}  // namespace

// The order is that of the BuiltInExtensions enum, whose values index this array.
const unistring DBPrivilegeExtensions::kBuiltInExtensions[kBuiltInCount] = {
    unistring(L"qxbrw"),
    unistring(L"qxxdbc"),
    unistring(L"qxapp"),
    unistring(L"qxmobile"),
};

// ---- DBPrivilegeExtensionsCatalog ----

DBPrivilegeExtensionsCatalog::DBPrivilegeExtensionsCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KPrivilegeExtensions, 0), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)) {}

DBPrivilegeExtensionsCatalog::~DBPrivilegeExtensionsCatalog() { LeaveFileUser(); }

void DBPrivilegeExtensionsCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KPrivilegeExtensions; }

DBCatalogMember* DBPrivilegeExtensionsCatalog::MakeMember(const HBAbstractKey& key) {
    return new DBPrivilegeExtensions(*this, key);
}

DBCatalog::DBMemberIterator* DBPrivilegeExtensionsCatalog::MakeIterator(OrderingID ordering) {
    return NewIterator<DBMemberIterator>(*this, ordering);
}

Iterator* DBPrivilegeExtensionsCatalog::MakePrivilegeExtensionsIterator(OrderingID ordering) {
    return NewIterator<Iterator>(*this, ordering);
}

bool DBPrivilegeExtensionsCatalog::HasAccessRight(const DBFileUser& fileUser, unsigned short right) {
    return fileUser.HasAccess(right);
}

DBError DBPrivilegeExtensionsCatalog::Open() {
    // The right is checked before the base class opens anything, so a refused user has started no
    // edit.
    if (!HasAccessRight(GetFileUser(), kExtendedPrivilegesRight)) return kCannotModifySchema;
    return DBCatalog::Open();
}

DBError DBPrivilegeExtensionsCatalog::Create(const HBAbstractKey* key) {
    DBError error = DBCatalogMember::Create(key);
    if (error != 0) return error;
    for (int index = 0; index < DBPrivilegeExtensions::kBuiltInCount && error == 0; ++index) {
        DBPrivilegeExtensions entry(*this, KNull);
        error = entry.Create(nullptr);
        if (error != 0) break;
        entry.SetName(DBPrivilegeExtensions::kBuiltInExtensions[index]);  // a naming error leaves it unnamed
        error = entry.Commit(true, nullptr);
    }
    // Entries made before the failure were committed into the catalog's own edit, so aborting that
    // edit drops them too and no partial group of built-ins stays.
    if (error != 0) Abort();
    return error;
}

bool DBPrivilegeExtensionsCatalog::HasBeenTampered() {
    std::unique_ptr<Iterator> entries(MakePrivilegeExtensionsIterator(kKeyOrder));
    bool any = false;
    while (entries->Next(1)) {
        any = true;
        const DBPrivilegeExtensions* entry = entries->Current();
        CRC stored, computed;
        if (entry->GetCRC(stored) != 0) return true;
        entry->ComputeCRC(computed);
        if (!(stored == computed)) return true;
    }
    return !any;
}

void DBPrivilegeExtensionsCatalog::GetPrivilegeSetKeys(const DBFileUser& fileUser, std::vector<HBSerialKey<7>>& keys) {
    // Cleared ahead of the early return, so a caller whose file cannot be reached gets an empty
    // list and not its old one.
    keys.clear();
    HBFile* working = fileUser.GetWorkingFile();
    HBPosition root, list;
    if (!working || !root.SetAnchorToRoot(working)) return;
    AnyKey path{std::in_place, 0};
    path.Concat(KPrivileges, KIndex, KList);
    if (list.GetAnchor(root, path)) {
        AnyKey key;
        NullBlobProxy nothing;
        list.GetBegin();
        while (list.GetNext(key, nothing) != HBPosition::kNoEntry) {
            if (!IsPrivilegeSetKey(key)) continue;
            HBSerialKey<7> set;
            set = key;
            keys.push_back(set);
        }
    }
    list.Disassociate();
    root.Disassociate();
}

// ---- DBPrivilegeExtensions ----

DBPrivilegeExtensions::DBPrivilegeExtensions(DBPrivilegeExtensionsCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBPrivilegeExtensions::DBPrivilegeExtensions(DBPrivilegeExtensionsCatalog& catalog, BuiltInExtensions index)
    : DBCatalogMember(catalog, KUnknown) {
    AnyKey key;
    // The index is tested before the array is read, because a cast can put any int into the enum.
    // Without a matching entry SetKey is not called and the member stays at KUnknown.
    if (index >= 0 && index < kBuiltInCount &&
        static_cast<M_DBNameList&>(catalog).GetKeyByName(kBuiltInExtensions[index], key, true))
        SetKey(key);
}

DBPrivilegeExtensions::~DBPrivilegeExtensions() = default;

bool DBPrivilegeExtensions::IsBuiltInExtension() const {
    const unistring name = GetName();
    for (const unistring& keyword : kBuiltInExtensions)
        if (name.CaseInsensitiveEqual(keyword)) return true;
    return false;
}

DBError DBPrivilegeExtensions::ValidateName(const unistring& name) const {
    if (Unicode::ASCIIAlphaNumeric(name) != 0) return kNotAlphaNumeric;
    DBError result = DBCatalogMember::ValidateName(name);
    // A storable result need not be 0: it can be a warning. It is held back until the built-in and
    // duplicate tests have passed and is returned at the end.
    if (!DBMemberName::IsStorableName(result)) return result;
    // This looks at the name the entry has now, not at the new one. An entry without a name can
    // therefore take a keyword, while one already called qxapp is refused another name.
    if (IsBuiltInExtension()) return DBPrivilegeExtensionsCatalog::kCannotModifySchema;
    if (!static_cast<const M_DBNameList&>(GetPrivilegeExtensionsCatalog()).IsNameUnique(name, GetKey()))
        return DBMemberName::kDuplicateName;
    return result;
}

DBError DBPrivilegeExtensions::Delete(InteractiveErrorHandler* handler) {
    if (IsBuiltInExtension()) return kCannotDelete;
    return DBCatalogMember::Delete(handler);
}

DBError DBPrivilegeExtensions::DoCommitProcessing(InteractiveErrorHandler* handler) {
    // Validation comes first, so a rejected entry keeps its old checksum. The checksum has to be
    // computed after the last change to the data it covers, or HasBeenTampered would report the
    // entry.
    DBError error = Validate(handler);
    if (error != 0) return error;
    CRC crc;
    ComputeCRC(crc);
    SetMemberData(KCount, crc.mBytes, sizeof crc.mBytes);
    return 0;
}

DBPrivilegeExtensions::Status DBPrivilegeExtensions::GetStatus() const {
    HBKey<8> status;
    if (!GetMemberData(KStatus, status, 8)) return kNoSets;
    const unsigned char* bytes = status.Bytes();
    // The stored key is its length 2, the sub-key's length 1 and then the status, so the bytes 2,
    // 1, 0 mean kAllSets. A wrong length or a third byte above 2 reads as kNoSets: damaged data
    // grants nothing.
    if (bytes[0] != 2 || bytes[1] != 1 || bytes[2] > kNoSets) return kNoSets;
    return Status(bytes[2]);
}

void DBPrivilegeExtensions::SetStatus(Status status) {
    SetMemberData(KStatus, HBKey<3>(std::in_place, 2, 1, status));
}

// The keys are copied out and the position is let go before returning, so a caller may change the
// list while it goes through the result, as DoRecover does.
std::vector<AnyKey> DBPrivilegeExtensions::GetStoredKeys() const {
    std::vector<AnyKey> keys;
    HBPosition items;
    if (!GetDataPos(items, KItems, false)) return keys;
    AnyKey key;
    NullBlobProxy nothing;
    items.GetBegin();
    while (items.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
    items.Disassociate();
    Release();
    return keys;
}

bool DBPrivilegeExtensions::IsPrivilegeSetInList(const HBAbstractKey& privilegeSet) const {
    switch (GetStatus()) {
    // Answered before the key is looked at, so even an empty key gets true here, unlike under
    // kListedSets.
    case kAllSets:
        return true;
    case kListedSets: {
        if (privilegeSet.IsEmpty()) return false;
        HBPosition items;
        if (!GetDataPos(items, KItems, false)) return false;
        const bool found = items.Get(privilegeSet) != HBPosition::kNoEntry;
        items.Disassociate();
        Release();
        return found;
    }
    default:
        return false;
    }
}

bool DBPrivilegeExtensions::AnyPrivilegeSetInList() const {
    switch (GetStatus()) {
    case kAllSets:
        return true;
    case kListedSets:
        // Stored keys count whatever they name. A list holding only the key of a vanished set
        // gives true here, while GetPrivilegeSetList returns nothing for it.
        return !GetStoredKeys().empty();
    default:
        return false;
    }
}

void DBPrivilegeExtensions::GetPrivilegeSetList(std::vector<HBSerialKey<7>>& keys) const {
    keys.clear();
    const Status status = GetStatus();
    if (status == kNoSets) return;
    std::vector<HBSerialKey<7>> sets;
    DBPrivilegeExtensionsCatalog::GetPrivilegeSetKeys(GetFileUser(), sets);
    if (status == kAllSets) {
        keys = std::move(sets);
        return;
    }
    // The stored list is the outer loop so that its order is kept, and keys without a match among
    // the file's sets drop out. Stored B, X, A with the sets A, B gives B, A.
    for (const AnyKey& stored : GetStoredKeys()) {
        for (const HBSerialKey<7>& set : sets) {
            if (!(stored == set)) continue;
            keys.push_back(set);
            break;
        }
    }
}

void DBPrivilegeExtensions::RemoveAllPrivilegeSets() {
    if (!IsOpen()) return;
    HBPosition node;
    if (SetupNodePos(node, GetDataPosKey())) {
        node.Delete(KItems);
        node.Disassociate();
        Release();
    }
    // Status 1 with an empty list grants the privilege to no set, just as kNoSets does.
    SetStatus(kListedSets);
    mChanged = true;
}

void DBPrivilegeExtensions::AddAllPrivilegeSets() {
    if (!IsOpen()) return;
    std::vector<HBSerialKey<7>> sets;
    // The sets that exist now are written out one by one. A set created later is not in the list,
    // whereas under kAllSets it would hold the privilege at once. Keys listed earlier stay, since
    // nothing is deleted first.
    DBPrivilegeExtensionsCatalog::GetPrivilegeSetKeys(GetFileUser(), sets);
    HBPosition items;
    if (GetDataPos(items, KItems, true)) {
        for (const HBSerialKey<7>& set : sets) items.Put(set, "", 0);
        items.Disassociate();
        Release();
    }
    SetStatus(kListedSets);
    mChanged = true;
}

void DBPrivilegeExtensions::RemovePrivilegeSet(const HBAbstractKey& privilegeSet) {
    if (!IsOpen()) return;
    switch (GetStatus()) {
    case kAllSets:
        // Taking one set out of "all" needs the others written down first: with the sets A, B, C,
        // removing B leaves A and C listed under status 1.
        AddAllPrivilegeSets();
        break;
    case kListedSets:
        break;
    default:
        // There is nothing to take out, but leftover keys under KItems have to go: the status
        // becomes 1, and they would start to count.
        RemoveAllPrivilegeSets();
        return;
    }
    if (privilegeSet.IsEmpty()) return;
    HBPosition items;
    if (!GetDataPos(items, KItems, false)) return;
    items.Delete(privilegeSet);
    items.Disassociate();
    Release();
    mChanged = true;
}

void DBPrivilegeExtensions::ComputeCRC(CRC& crc) const {
    CRCContext context;
    context.Update(GetName());
    context.Update(GetMemberData(KDescription));
    // The interpreted status is fed, not its stored bytes, so a missing or malformed one gives the
    // same checksum as a stored 2.
    const unsigned char status = GetStatus();
    context.Update(&status, 1);
    for (const AnyKey& key : GetStoredKeys()) key.UpdateCRC(context);
    context.Finalize(crc);
}

bool DBPrivilegeExtensions::DoRecover(Task& task, RecoverInfo& info) {
    const bool counted = DBCatalogMember::DoRecover(task, info);
    // Each repair has its own variable so that all of them run; chained with || the later ones
    // would be skipped after the first success.
    const bool named = RecoverName(info, &static_cast<M_DBNameList&>(GetPrivilegeExtensionsCatalog()));
    bool cleaned = false;
    // Other statuses are left alone, because RemovePrivilegeSet would turn "all" into a
    // written-out list and "none" into an empty one.
    if (IsOpen() && GetStatus() == kListedSets) {
        for (const AnyKey& key : GetStoredKeys()) {
            if (IsPrivilegeSetKey(key)) continue;
            RemovePrivilegeSet(key);
            info.mLog.Log(RecoverInfo::kLogTextGroup, kRemovedKeyLogId, kRemovedKeyLogCode,
                          static_cast<long long>(key.GetSerialKeyValue()));
            cleaned = true;
        }
    }
    const bool changed = counted || named || cleaned;
    // The entry is counted once: when the base repair returned true, no further count is added for
    // the name or the list.
    if (changed && !counted) ++info.mRepairedCount;
    return changed;
}

}  // namespace Quarn
