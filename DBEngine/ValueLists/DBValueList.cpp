#include "DBEngine/ValueLists/DBValueList.h"

#include <atomic>
#include <set>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// The custom text is not stored.
constexpr int kDataMissing = 10;

// Reads a length-prefixed key into storage of capacity key bytes. A key that does not fit
// fails the read: cut short it could name another table, file or list.
template <unsigned N>
bool ReadKey(SwapIStream& stream, HBSerialKey<N>& key) {
    std::istream& in = stream.GetIStream();
    const int length = in.peek();
    if (length != std::char_traits<char>::eof() && unsigned(length) > N) {
        stream.Get(key.Bytes(), N + 1);
        return false;
    }
    stream.Get(key.Bytes(), N + 1);
    return true;
}

}  // namespace

// ---- the definition ----

DBValueList::Definition::Definition() : mSeparator(1, u' ') {
    mStartTable = KUnknown;
    mValueListFile = KUnknown;
    mValueListKey = KUnknown;
}

bool DBValueList::Definition::Read(SwapIStream& stream) {
    stream.GetSwapped(mValueListType);
    stream.GetSwapped(mOptionSet);
    if (!mPrimaryFieldSpec.Read(stream)) return false;
    if (!mSecondaryFieldSpec.Read(stream)) return false;
    // What follows may end early and keeps its defaults then; a key too long fails.
    if (!ReadKey(stream, mStartTable)) return false;
    if (!ReadKey(stream, mValueListFile)) return false;
    if (!ReadKey(stream, mValueListKey)) return false;
    unistring separator;
    SCSUExpandToUnistring expand(separator);
    if (stream.Get(expand).good()) mSeparator = separator;
    mSortSpec.Read(stream);
    return true;
}

bool DBValueList::Definition::Read(HBPosition& position, const HBAbstractKey& key) {
    mValueListType = kCustomValues;
    // Most definitions are a few dozen bytes: one look reads them; a longer one (a long
    // sort order) goes through a stream.
    char bytes[256];
    uint32_t size = 0;
    const int kind = position.Get(key, bytes, size, sizeof bytes);
    if (kind == HBPosition::kNoEntry) return false;
    if (kind == HBPosition::kValue && size < sizeof bytes) {
        BufferSwapIStream in(bytes, bytes + size);
        return Read(in);
    }
    HBCharIStream stream(position, key);
    if (!stream.good()) return false;
    return Read(stream);
}

// ---- the member ----

DBValueList::DBValueList(const DBFileUser& fileUser, const HBAbstractKey& key)
    : DBCatalogMember(*fileUser.GetValueListCatalog(), key) {}

DBValueList::DBValueList(DBValueListCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(static_cast<DBCatalog&>(catalog), key) {}

DBValueList::DBValueList(const DBValueList& other) : DBCatalogMember(other) {}

DBValueList::~DBValueList() {
    // Change notices must not reach a half-destroyed member.
    LeaveCatalog();
}

DBValueListCatalog& DBValueList::GetValueListCatalog() const { return static_cast<DBValueListCatalog&>(GetCatalog()); }

const DBValueList::Definition& DBValueList::GetValueListDef() const {
    if (mDefinitionLoaded.load(std::memory_order_acquire)) return mDefinition;
    bool loaded = false;
    HBPosition pos;
    if (SetupNodePos(pos, GetDataPosKey())) {
        loaded = mDefinition.Read(pos, KType);
        pos.Disassociate();
        Release();
    }
    if (!loaded) mDefinition = Definition();
    mDefinitionLoaded.store(true, std::memory_order_release);
    return mDefinition;
}

void DBValueList::ClearCachedData() const {
    mDefinitionLoaded.store(false, std::memory_order_release);
    DBCatalogMember::ClearCachedData();
}

bool DBValueList::GetCustomListData(Text& text) const {
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    const DBFileUser& user = GetFileUser();
    // A load of a missing value succeeds with an empty text: no stored text is a failure.
    HBPosition probe(pos);
    DBError error = probe.Get(KCustomList) == HBPosition::kNoEntry ? DBError(kDataMissing) : DBError();
    probe.Disassociate();
    if (error == 0) {
        DBData data(&user, &text, kDBText);
        HBSerialKey<5> table;
        table = KUnknown;
        error = data.Load(user, pos, KCustomList, kDBText, 0xFFFF, table);
    }
    pos.Disassociate();
    Release();
    return error == 0;
}

void DBValueList::SetCustomListData(const Text& text) {
    if (!IsOpen()) return;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    const DBFileUser& user = GetFileUser();
    DBData data;
    data.SetAsText(text, user.GetLocale(), kDBText);
    HBSerialKey<5> table;
    table = KUnknown;
    (void)data.Save(user, pos, KCustomList, kDBText, table);
    pos.Disassociate();
    Release();
    mChanged = true;
}

// ---- access ----

int DBValueList::AccessLevel() const { return GetValueListCatalog().GetValueListAccess(mKey); }

DBError DBValueList::OpenCustomListEdit() {
    if (AccessLevel() < 2) return kAccessDenied;
    return DBCatalogMember::Open();
}

DBError DBValueList::Open() {
    // A list being created opens under the creation's own check.
    if (!mIsNew && AccessLevel() != 3) return kAccessDenied;
    return DBCatalogMember::Open();
}

DBError DBValueList::Delete(InteractiveErrorHandler* handler) {
    if (AccessLevel() != 3) return kAccessDenied;
    return DBCatalogMember::Delete(handler);
}

DBError DBValueList::Create(const HBAbstractKey* key) {
    if (!GetFileUser().HasAccess(kNewValueListsOption)) return kAccessDenied;
    return DBCatalogMember::Create(key);
}

DBError DBValueList::Duplicate(const DBCatalogMember& source) {
    if (!GetFileUser().HasAccess(kNewValueListsOption)) return kAccessDenied;
    return DBCatalogMember::Duplicate(source);
}

// ---- names and recovery ----

DBError DBValueList::ValidateName(const unistring& name) const {
    DBError result = DBMemberName::NameHasLeadingTrailingSpaces(name);
    if (result == 0) {
        result = DBCatalogMember::ValidateName(name);
        if (result != 0 && result != DBMemberName::kLeadingTrailingSpaceWarning) return result;
    }
    if (!static_cast<const M_DBNameList&>(GetValueListCatalog()).IsNameUnique(name, mKey))
        result = DBMemberName::kDuplicateName;
    return result;
}

bool DBValueList::DoRecover(Task& task, RecoverInfo& info) {
    const bool repaired = DBCatalogMember::DoRecover(task, info);
    if (!RecoverName(info, static_cast<M_DBNameList*>(&GetValueListCatalog()))) return repaired;
    // The base counts itself when it repaired something; a name alone is counted here.
    if (!repaired) ++info.mRepairedCount;
    return true;
}

// ---- lists of other files ----

bool DBValueList::IsCustomList() const {
    const uint8_t type = GetType();
    if (type != kExternalList) return type == kCustomValues;
    const DBFileUser* user = nullptr;
    HBSerialKey<7> key;
    if (ResolveExternalValueList(*this, user, key) != 0 || !user) return false;
    return DBValueList(*user, key).GetType() == kCustomValues;
}

bool DBValueList::HasSecondaryField(const DBValueList& list, unsigned short mask) {
    auto has = [mask](const DBValueList& of) {
        const Definition& definition = of.GetValueListDef();
        bool second = definition.mSecondaryFieldSpec.GetTableKey() != KUnknown;
        if (mask != 0 && second) second = (definition.mOptionSet & mask) != 0;
        return second;
    };
    if (list.GetType() != kExternalList) return has(list);
    const DBFileUser* user = nullptr;
    HBSerialKey<7> key;
    if (ResolveExternalValueList(list, user, key) != 0 || !user) return false;
    const DBValueList resolved(*user, key);
    return resolved.Exists() && has(resolved);
}

Error DBValueList::ResolveExternalValueList(const DBValueList& list, const DBFileUser*& fileUser,
                                            HBSerialKey<7>& key) {
    const Definition& start = list.GetValueListDef();
    const DBFileUser* current = &list.GetFileUser();
    HBSerialKey<7> reference;
    reference = start.mValueListFile;
    key = start.mValueListKey;
    // Every list passed, by file user and key: coming back to one is a loop, and as each
    // step reaches a list not met before, the walk ends within the lists there are.
    std::set<std::pair<const DBFileUser*, std::basic_string<unsigned char>>> visited;
    auto bytes = [](const HBAbstractKey& k) { return std::basic_string<unsigned char>(k.Bytes(), k.Length() + 1); };
    visited.emplace(current, bytes(list.GetKey()));
    // The files reached stay counted until the walk ends.
    std::vector<RefCountedObjPtr<DBFileUser>> holders;
    for (;;) {
        const DBFileReference file(*current, reference);
        if (!file.Exists()) return kFileMissing;
        RefCountedObjPtr<DBFileUser> holder;
        const Error error = file.GetReferencedFileUser(holder, true, false);
        if (error != 0) return error;
        if (!holder) return kFileMissing;
        current = holder.Get();
        holders.push_back(std::move(holder));
        const DBValueList next(*current, key);
        if (!next.Exists()) return kValueListMissing;
        if (!visited.emplace(current, bytes(key)).second) return kListLoop;
        const Definition& definition = next.GetValueListDef();
        if (definition.mValueListType != kExternalList) {
            fileUser = current;
            return 0;
        }
        reference = definition.mValueListFile;
        key = definition.mValueListKey;
    }
}

}  // namespace Quarn
