/*
 * Keeps a compact entry of name and short definition record per layout, and answers names, folder
 * states, access and list positions from those entries instead of opening layouts. The index list
 * writes the entries when a layout is updated, deleted or recovered; the catalog reads them below
 * KIndex and KList. Access answers combine the user's global access, the folder state in the entry
 * and the privilege set. Position lookups run through WithListed, which reuses the key list of the
 * last walk or has WalkListed build a new one along the custom order.
 */
#include "QXLayout/Layouts/QXLayoutCatalog.h"

#include <algorithm>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;
constexpr int kLockConflict = 8003;

// The iterator is given a new layout with the key KUnknown as its member and starts before the
// first entry, so the caller has to advance it before the member stands for a stored layout.
template <class Iterator>
Iterator* NewIterator(QXLayoutCatalog& catalog) {
    return new Iterator(new QXLayout(catalog, KUnknown), DBCatalog::DBMemberIterator::kBeginning);
}

// Compares just the flags and the two keys. A change to column width, margins or row height
// therefore does not cause the index entry to be rewritten.
bool SameShortRecord(const QXLayout::LayoutDef& a, const QXLayout::LayoutDef& b) {
    return a.mFlags == b.mFlags && a.mTableAliasKey.Compare(b.mTableAliasKey) == 0 &&
           a.mMenuSetKey.Compare(b.mMenuSetKey) == 0;
}

}  // namespace

// ---- the index list ----

const HBAbstractKey& M_LayoutIndexList::GetOrderedListKey() const { return KList; }

// Compares the stored entry with the layout's current name and definition and writes only on a
// difference. Deleting reports a change without checking whether an entry existed. A member that
// is not a layout, or a list that cannot be positioned, gives false with nothing written.
bool M_LayoutIndexList::Update(const DBCatalogMember& member, bool deleting) {
    const auto* layout = dynamic_cast<const QXLayout*>(&member);
    if (!layout) return false;
    HBPosition pos;
    if (!SetupListPos(pos)) return false;
    bool changed = false;
    if (deleting) {
        pos.Delete(member.GetKey());
        changed = true;
    } else {
        const unistring name = layout->GetName();
        QXLayout::LayoutDef current = layout->GetLayoutDef();
        // A layout that defaults to table view is also marked as list view in the index, so flags
        // 0x4000 are stored as 0x4200. This has to come before the comparison: the stored record
        // already carries the extra bit and would otherwise differ on each update.
        if (current.mFlags & QXLayout::kTableIsDefault) current.mFlags |= QXLayout::kListIsDefault;
        HBPosition node;
        bool same = false;
        if (node.GetAnchor(pos, member.GetKey())) {
            unistring stored;
            QXLayout::LayoutDef record;
            // The name must be stored whole as well as equal, since a partly read name could match
            // by accident. A missing name or record counts as a difference and leads to a rewrite.
            same = node.IsWholeValue(node.Get(KName, stored)) && stored == name && record.Read(node, KType) &&
                   SameShortRecord(record, current);
        }
        if (!same) {
            node.SetAnchor(pos, member.GetKey());
            node.Put(KName, name);
            current.Write(node, KType, false);
            changed = true;
        }
        node.Disassociate();
    }
    ReleaseListPos(pos);
    return changed;
}

// Rebuilds in three passes: empty the list, collect the layout keys below items, then copy name
// and definition for each. Keys are gathered before deleting or copying, so neither iteration runs
// over a list that is being changed.
void M_LayoutIndexList::MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) {
    (void)task;
    HBPosition pos;
    if (!SetupListPos(pos)) return;
    const unistring names[2] = {mCatalog->GetCatalogName(),
                                DBResource::GetResourceString(RecoverInfo::kOrderingNameGroup, 0, 1)};
    info.mLog.Log(RecoverInfo::kLogTextGroup, QXLayoutCatalog::kLogIndexRebuilt, 0,
                  std::vector<unistring>(names, names + 2));
    // Everything below the list goes, then each layout node gives its entry again.
    std::vector<EntryKey> old;
    EntryKey entry;
    NullBlobProxy nothing;
    pos.GetBegin();
    while (pos.GetNext(entry, nothing) != HBPosition::kNoEntry) old.push_back(entry);
    for (const EntryKey& k : old) pos.Delete(k);
    std::vector<EntryKey> layouts;
    items.GetBegin();
    for (int kind; (kind = items.GetNext(entry, nothing)) != HBPosition::kNoEntry;) {
        // Plain values and nodes whose key is not a member key also lie below items; they must not
        // become layout entries.
        if (kind == HBPosition::kNode && DBCatalog::DBMemberIterator::IsMemberKey(entry)) layouts.push_back(entry);
    }
    for (const EntryKey& k : layouts) {
        HBPosition source;
        if (!source.GetAnchor(items, k)) continue;
        HBPosition target;
        target.SetAnchor(pos, k);
        unistring name;
        // A name that cannot be read whole is left out of the new entry, while the definition is
        // still copied if it is readable.
        if (source.IsWholeValue(source.Get(KName, name))) target.Put(KName, name);
        unsigned char raw[QXLayout::LayoutDef::kFullSize];
        uint32_t size = 0;
        // The definition goes over as stored bytes, without passing through LayoutDef, so no
        // defaults are filled in.
        if (source.Get(KType, raw, size, sizeof raw) == HBPosition::kValue) target.Put(KType, raw, size);
        target.Disassociate();
        source.Disassociate();
    }
    ReleaseListPos(pos);
}

// ---- the catalog ----

QXLayoutCatalog::QXLayoutCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KLayoutDefs, kLayoutLike), M_LayoutIndexList(static_cast<DBCatalog&>(*this)),
      M_DBNameList(static_cast<DBCatalog&>(*this)), M_DBCustomList(static_cast<DBCatalog&>(*this)) {}

QXLayoutCatalog::~QXLayoutCatalog() {
    // Change notices must not reach a half-destroyed catalog.
    LeaveFileUser();
    // A catalog destroyed while still locked gives up its pending edit instead of committing it.
    if (mLock) Abort();
}

void QXLayoutCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KLayoutDefs; }

void QXLayoutCatalog::GetDefaultOrdering(OrderingID& ordering, bool& showAll) const {
    ordering = kCustomOrder;
    showAll = true;
}

bool QXLayoutCatalog::HasAccessControl() const { return true; }

// The parameter which selects one of the levels in the privilege entry; the callers here pass 0.
// The local reference to the privileges has to outlive the use of set, which points to the object
// it refers to.
int QXLayoutCatalog::GetPrivilegeAccess(const HBAbstractKey& key, int which) const {
    const DBFileUser& user = GetFileUser();
    if (user.HasGlobalAccess()) return QXLayout::kModify;
    const DBPrivilegesRef privileges = user.GetPrivileges();
    const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get());
    // A restricted user whose privilege set cannot be read reaches no layout.
    if (!set) return QXLayout::kNoAccess;
    return set->GetApplicationAccess(KLayoutDefs, key).q[which];
}

bool QXLayoutCatalog::HasAccessToMember(const HBAbstractKey& key) const {
    if (GetFileUser().HasGlobalAccess()) return true;
    if (GetFolderState(key) & 3) return true;  // folder markers are always shown
    return GetPrivilegeAccess(key, 0) != QXLayout::kNoAccess;
}

// Returns a reference to one buffer shared by all calls. For a restricted user HasAccessToMember
// and GetMemberName also end up here through GetFolderState, so copy the record before calling
// them if it is still needed.
const QXLayout::LayoutDef& QXLayoutCatalog::GetLayoutDef(const HBAbstractKey& key) const {
    HBPosition pos;
    bool read = false;
    if (SetupNodePos(pos, KIndex)) {
        HBPosition node;
        EntryKey path;
        path.Concat(KList, key);
        if (node.GetAnchor(pos, path)) read = mLayoutDefBuffer.Read(node, KType);
        node.Disassociate();
        pos.Disassociate();
        Release();
    }
    // Also covers an entry whose record could not be read, so the buffer never shows the layout of
    // an earlier call.
    if (!read) mLayoutDefBuffer.Reset();
    return mLayoutDefBuffer;
}

long QXLayoutCatalog::GetFolderState(const HBAbstractKey& key) const { return GetLayoutDef(key).GetFolderState(); }

unistring QXLayoutCatalog::GetMemberName(const HBAbstractKey& key) const {
    unistring name;
    // A denied layout gives an empty name, the same answer as a layout without an entry. The check
    // runs before the index is positioned, because it does its own lookup there.
    if (!HasAccessToMember(key)) return name;
    HBPosition pos;
    if (SetupNodePos(pos, KIndex)) {
        HBPosition node;
        EntryKey path;
        path.Concat(KList, key);
        if (node.GetAnchor(pos, path)) node.Get(KName, name);
        node.Disassociate();
        pos.Disassociate();
        Release();
    }
    return name;
}

// Both results are sized to keys at the start, so positions match even when the index cannot be
// reached or an entry is missing; such members keep an empty name and the default state.
void QXLayoutCatalog::GetMemberEntries(const std::vector<const HBAbstractKey*>& keys, std::vector<unistring>& names,
                                       std::vector<long>& states) const {
    names.assign(keys.size(), unistring());
    // A member without a definition reads as the defaults, as GetLayoutDef does.
    states.assign(keys.size(), QXLayout::LayoutDef().GetFolderState());
    const bool everything = GetFileUser().HasGlobalAccess();
    std::vector<size_t> restricted;
    HBPosition pos;
    if (!SetupNodePos(pos, KIndex)) return;
    HBPosition list;
    if (list.GetAnchor(pos, KList)) {
        for (size_t i = 0; i < keys.size(); ++i) {
            HBPosition node;
            if (!node.GetAnchor(list, *keys[i])) continue;
            QXLayout::LayoutDef def;
            if (def.Read(node, KType)) states[i] = def.GetFolderState();
            // With global access the name is taken at once. Otherwise only the position in keys is
            // remembered, and the name is fetched after the release, where a denied one stays
            // empty.
            if (everything) node.Get(KName, names[i]);
            else restricted.push_back(i);
            node.Disassociate();
        }
    }
    list.Disassociate();
    pos.Disassociate();
    Release();
    // A restricted account's access is asked outside the catalog's hold, as GetMemberName does.
    for (size_t i : restricted) names[i] = GetMemberName(*keys[i]);
}

DBCatalogMember* QXLayoutCatalog::MakeMember(const HBAbstractKey& key) { return new QXLayout(*this, key); }

DBMemberTypedIterator<QXLayout>* QXLayoutCatalog::MakeLayoutIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder:
            return NewIterator<DBKeyIterator<QXLayoutCatalog, QXLayout>>(*this);
        case kCustomOrder:
            return NewIterator<DBCustomOrderIterator<QXLayoutCatalog, QXLayout>>(*this);
        default:
            return nullptr;
    }
}

DBCatalog::DBMemberIterator* QXLayoutCatalog::MakeIterator(OrderingID ordering) {
    // An ordering without a layout iterator gives null, and the cast passes that null on to the
    // caller.
    return dynamic_cast<DBMemberIterator*>(MakeLayoutIterator(ordering));
}

DBError QXLayoutCatalog::Open() {
    const DBError error = DBCatalog::Open();
    // A lock conflict becomes the layout error 304; any other result of the base class passes
    // through unchanged.
    return error == kLockConflict ? DBError(QXLayout::kLayoutLocked) : error;
}

// The answer is worked out once and kept: -1 means not yet asked, 0 denied, 1 allowed. Global
// access or the manage-layouts option is enough; failing both, the privilege set must reach the
// modify level, 3, for layouts. A denied user gets error 9 and the base class is not called.
DBError QXLayoutCatalog::OpenIndex() {
    if (mIndexAccess == -1) {
        const DBFileUser& user = GetFileUser();
        bool may = user.HasGlobalAccess() || user.HasAccess(QXLayout::kManageLayouts);
        if (!may) {
            const DBPrivilegesRef privileges = user.GetPrivileges();
            const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get());
            may = set && set->GetMaxApplicationAccess(KLayoutDefs, 0) == QXLayout::kModify;
        }
        mIndexAccess = may ? 1 : 0;
    }
    return mIndexAccess == 1 ? DBCatalog::OpenIndex() : DBError(QXLayout::kAccessDenied);
}

void QXLayoutCatalog::ClearCachedData() const {
    // Makes the next OpenIndex ask the privileges again; without it a changed account would keep
    // its old answer.
    mIndexAccess = -1;
    DBCatalog::ClearCachedData();
}

DBError QXLayoutCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) {
    NoteCustomOrderViewed();
    return DBCatalog::DoCommitProcessing(handler);
}

bool QXLayoutCatalog::DoPostMemberRecover(Task& task, RecoverInfo& info) { return RecoverBalancedFolders(task, info); }

template <class Take>
void QXLayoutCatalog::WalkListed(bool all, const DBTableProxy* table, Take take) const {
    // One walk of the custom order beside the index list, each layout's short record read
    // once: a layout list is asked for by position often, and every position walks.
    HBPosition index;
    if (!SetupNodePos(index, KIndex)) return;
    HBPosition order, records;
    const bool walkable = order.GetAnchor(index, KCustomList) && records.GetAnchor(index, KList);
    const bool global = GetFileUser().HasGlobalAccess();
    EntryKey entry, data;
    HBSerialKey<7> key;
    QXLayout::LayoutDef def;
    HBPosition node;  // moves from one layout's record to the next as a sibling
    bool placed = false;
    if (walkable) order.GetBegin();
    while (walkable && order.GetNext(entry, data, HBAbstractKey::kMaxLength) != HBPosition::kNoEntry) {
        if (!DBMemberOrdering::ReadMemberKey(data, key) || !DBMemberIterator::IsMemberKey(key)) continue;
        // Stepping from the previous record is tried first. A negative result means the step was
        // not possible and the key is looked up from the list node instead; 0 means no such
        // record, and the next layout then starts with a full lookup.
        int moved = placed ? node.StepAnchor(key) : -1;
        if (moved < 0) moved = node.GetAnchor(records, key) ? 1 : 0;
        placed = moved == 1;
        def.Reset();  // a cut record must not keep the previous layout's fields
        if (!placed || !def.Read(node, KType)) continue;
        // The tests on the record just read come first; the table lookup and the privilege entry,
        // which need further calls, are reached only by layouts that passed them.
        if (!all && (def.mFlags & QXLayout::kHidden)) continue;
        if (def.GetFolderState() & 3) continue;  // folder markers are never counted
        if (table && GetFileUser().GetTableProxy(def.mTableAliasKey) != table) continue;
        if (!global && GetPrivilegeAccess(key, 0) == QXLayout::kNoAccess) continue;
        // Leaves the loop rather than the method, so the positions and the hold are still given up
        // below.
        if (take(key)) break;
    }
    node.Disassociate();
    records.Disassociate();
    order.Disassociate();
    index.Disassociate();
    Release();
}

template <class Use>
auto QXLayoutCatalog::WithListed(bool all, const DBTableProxy* table, Use use) const {
    // What the walk reads: the catalog's index (its edit area while it is open) and, for
    // the access of a restricted user, the database file. Hosted files change on the host
    // unseen: they are walked each time.
    const HBFile* indexFile = nullptr;
    {
        HBPosition index;
        if (SetupNodePos(index, KIndex)) indexFile = index.GetFilePtr();
        index.Disassociate();
    }
    const DBFile* file = GetFileUser().GetDatabaseFile();
    const HBFile* database = file ? file->GetStorageFile() : nullptr;
    const bool global = GetFileUser().HasGlobalAccess();
    const DBPrivilegesRef privileges = GetFileUser().GetPrivileges();
    const bool cacheable = indexFile && indexFile->IsLocal() && database && database->IsLocal();
    // Held until use has returned, because use works directly on the cached keys and another
    // thread could otherwise replace them meanwhile.
    MutexHolder hold(mListedMutex);
    ListedCache& c = mListed;
    // A kept list is reused only if the arguments, the user's access, both files and their change
    // counts all match. A different table or hidden setting replaces the list, as only one is
    // kept.
    if (cacheable && c.valid && c.all == all && c.table == table && c.global == global &&
        c.privileges == privileges.Get() && c.index == indexFile && c.database == database &&
        c.indexChanges == indexFile->GetChangeCount() && c.databaseChanges == database->GetChangeCount())
        return use(c.keys);
    ListedCache fresh;
    if (cacheable) {
        // The counts are taken before the walk. If a file changes during it, the list carries the
        // older count and the next call walks again rather than trusting a mixed result.
        fresh.indexChanges = indexFile->GetChangeCount();
        fresh.databaseChanges = database->GetChangeCount();
    }
    WalkListed(all, table, [&](const HBAbstractKey& k) {
        HBSerialKey<7> key;
        key = k;
        // The walk reuses one key variable for all layouts, so each key is copied. Returning false
        // keeps the walk going to the end.
        fresh.keys.push_back(key);
        return false;
    });
    // A list that may not be kept still serves this call, but stays marked invalid so that the
    // next one walks anew.
    fresh.valid = cacheable;
    fresh.all = all;
    fresh.table = table;
    fresh.global = global;
    fresh.privileges = privileges.Get();
    fresh.index = indexFile;
    fresh.database = database;
    c = std::move(fresh);
    return use(c.keys);
}

// With five layouts listed, index 5 gives the fifth key and true; index 7 gives the same fifth key
// but false. Index 0 or an empty list leaves KUnknown and answers false.
bool QXLayoutCatalog::GetLayoutKey(unsigned short index, HBAbstractKey& key, bool all,
                                   const DBTableProxy* table) const {
    key = KUnknown;
    if (index == 0) return false;
    return WithListed(all, table, [&](const std::vector<HBSerialKey<7>>& listed) {
        if (listed.empty()) return false;
        // Past the end the key is the last layout listed.
        key = listed[std::min<size_t>(index, listed.size()) - 1];
        return index <= listed.size();
    });
}

// The reverse of GetLayoutKey for the same all and table: positions count from 1, and 0 means the
// layout is not listed. The search ends after 65535 entries, the highest position the return type
// can hold.
unsigned short QXLayoutCatalog::GetLayoutIndex(const HBAbstractKey& key, bool all, const DBTableProxy* table) const {
    return WithListed(all, table, [&](const std::vector<HBSerialKey<7>>& listed) {
        for (size_t i = 0; i < listed.size() && i < 0xFFFF; ++i)
            if (listed[i].Compare(key) == 0) return static_cast<unsigned short>(i + 1);
        return static_cast<unsigned short>(0);
    });
}

}  // namespace Quarn
