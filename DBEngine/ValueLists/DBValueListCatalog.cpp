/*
 * Keeps a file's value lists reachable by key, name, custom order and type, and decides which of
 * them a user may see. The iterator makers pick a walk class for the ordering asked for and start
 * it from a fresh DBValueList prototype. Update brings a list's entry in the type ordering into
 * line with its definition: MakeEntryKey builds the key it should have, and the member key finds
 * the one it has now. Access rests on GetValueListAccess, which HasAccessToMember turns into a yes
 * or no.
 */
#include "DBEngine/ValueLists/DBValueListCatalog.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

// The prototype carries KUnknown because the walk stands at the beginning, before any member.
template <class Iterator>
Iterator* NewIterator(DBValueListCatalog& catalog) {
    return new Iterator(new DBValueList(catalog, KUnknown), DBCatalog::DBMemberIterator::kBeginning);
}

}  // namespace

// ---- the list by type ----

const HBAbstractKey& M_DBValueListTypeList::GetOrderedListKey() const { return KTypeList; }

// The type leads, so all names of type 1 come before those of type 2 whatever their spelling. A
// name whose collation key is not exactly one sub-key adds nothing, and the type alone becomes the
// entry.
void M_DBValueListTypeList::MakeEntryKey(uint8_t type, const unistring& name, HBAbstractKey& key) {
    EntryKey entry;
    entry = HBInt16Key(type);
    EntryKey text;
    text.SetTextKeyValue(name, Locale::kEnglish, kNameKeyLimit);
    // The name's collation bytes join the type's sub-key: one sub-key, ordered by type first.
    if (text.Length() >= 1 && text.SubKeyCount() == 1) entry.ConjoinData(text.Bytes() + 1);
    key = entry;
}

bool M_DBValueListTypeList::Update(const DBCatalogMember& member, bool removing) {
    const auto* list = dynamic_cast<const DBValueList*>(&member);
    if (!list) return false;
    EntryKey entry;
    // The definition as it now stands: the edit may have written it since it was read.
    list->ClearCachedData();
    if (!removing) MakeEntryKey(list->GetType(), list->GetName(), entry);
    HBPosition pos;
    // Nothing has been changed yet, so leaving here needs no ReleaseListPos; every path below must
    // reach it.
    if (!SetupListPos(pos)) return false;
    bool changed = false;
    EntryKey found;
    // A new list has no entry yet: the search of the whole list is spared.
    if (!member.IsNew() && FindOrderedKey(member.GetKey(), found)) {
        // Type and name are both in the key, so a rename or a change of type moves the entry. The
        // old key has to be deleted as well, or the list would stand in the ordering twice. An
        // equal key is left alone and reported as no change.
        if (removing || found != entry) {
            pos.Delete(found);
            if (!removing) pos.Put(entry, member.GetKey());
            changed = true;
        }
    } else if (!removing) {
        // Serves a new list and also an older one whose entry was not found, which gains one here.
        changed = pos.Put(entry, member.GetKey());
    }
    ReleaseListPos(pos);
    return changed;
}

// ---- the catalog ----

DBValueListCatalog::DBValueListCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KValueLists, kFetchCatalogFirst), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), M_DBValueListTypeList(static_cast<DBCatalog&>(*this)) {}

DBValueListCatalog::~DBValueListCatalog() {
    // Change notices must not reach a half-destroyed catalog.
    LeaveFileUser();
    if (mLock) Abort();
}

void DBValueListCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KValueLists; }

bool DBValueListCatalog::HasAccessControl() const { return true; }

int DBValueListCatalog::GetValueListAccess(const HBAbstractKey& key) const {
    const DBFileUser& user = GetFileUser();
    if (user.HasGlobalAccess()) return 3;
    // Held in a local because set points at the object it refers to and is used until the return.
    const DBPrivilegesRef privileges = user.GetPrivileges();
    const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get());
    // A restricted user whose privilege set cannot be read reaches no list.
    if (!set) return 1;
    return set->GetApplicationAccess(KValueLists, key).q[0];
}

bool DBValueListCatalog::HasAccessToMember(const HBAbstractKey& key) const { return GetValueListAccess(key) != 1; }

DBCatalogMember* DBValueListCatalog::MakeMember(const HBAbstractKey& key) { return new DBValueList(*this, key); }

// The cases match those of MakeIterator, which differs in its return type; an ordering added to
// one belongs in the other too.
DBMemberTypedIterator<DBValueList>* DBValueListCatalog::MakeValueListIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder: return NewIterator<DBKeyIterator<DBValueListCatalog, DBValueList>>(*this);
        case kNameOrder: return NewIterator<DBNameIterator<DBValueListCatalog, DBValueList>>(*this);
        case kFieldTypeOrder: return NewIterator<ByType>(*this);
        case kCustomOrder: return NewIterator<DBCustomOrderIterator<DBValueListCatalog, DBValueList>>(*this);
    }
    return nullptr;
}

DBCatalog::DBMemberIterator* DBValueListCatalog::MakeIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder: return NewIterator<DBKeyIterator<DBValueListCatalog, DBValueList>>(*this);
        case kNameOrder: return NewIterator<DBNameIterator<DBValueListCatalog, DBValueList>>(*this);
        case kFieldTypeOrder: return NewIterator<ByType>(*this);
        case kCustomOrder: return NewIterator<DBCustomOrderIterator<DBValueListCatalog, DBValueList>>(*this);
    }
    return nullptr;
}

}  // namespace Quarn
