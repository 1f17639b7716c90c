// The session's side of the per-table bookkeeping: the proxy of a base table knows which
// file users have occurrences of it (and whether deletions cascade through them), and
// the record sets of the session's tables follow their tables to new proxies after a
// catalog change.

#include <algorithm>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

namespace {

using ReferenceList = DBTableProxy::TableReferenceList;

// Whether the table manager already maps the occurrence to a table of a file user other
// than the one just opened. An occurrence it could not resolve maps to a proxy of
// KUnknown (of its own file or of the null file user): that one is still to be found.
bool MappedElsewhere(DBTableMgr& tables, const DBFileUser& fileUser, const HBSerialKey<5>& occurrence,
                     const DBFileUser* opened, const DBFileUser* nullUser) {
    // Kept under the manager's mutex: the proxy cannot be forgotten and deleted meanwhile.
    const DBTableProxy* proxy = tables.FindProxy(fileUser, occurrence, true);
    if (!proxy) return false;
    const DBFileUser* owner = &proxy->GetFileUser();
    const bool elsewhere = owner != opened && owner != nullUser && proxy->GetTableKey() != KUnknown;
    tables.ReleaseLock();
    return elsewhere;
}

void RemoveOwner(const DBTableProxy& proxy, void* owner) { proxy.GetFileReferences().RemoveAll(owner); }

void CollectProxy(const DBTableProxy& proxy, void* list) {
    static_cast<std::vector<const DBTableProxy*>*>(list)->push_back(&proxy);
}

}  // namespace

void DBSession::AddTableReferences(const DBFileUser& fileUser, const DBFileUser* other) {
    const bool allReferences = !other || other == &fileUser;
    // Held: resolving a reference may report a catalog change of the file user.
    const RefCountedObjPtr<DBTableAliasCatalog> occurrences(fileUser.GetTableAliasCatalog());
    if (!occurrences) return;
    const DBFileUser* nullUser = nullptr;
    {
        MutexHolder hold(mNullFileUserMutex);
        nullUser = mNullFileUser.Get();
    }

    std::vector<HBSerialKey<5>> refused;  // file references found not to qualify
    for (const HBSerialKey<5>& key : occurrences->GetOccurrenceKeys()) {
        const DBTableAlias occurrence(*occurrences, key);
        HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
        // A damaged definition, or one naming no base table, leads to no table.
        if (!occurrence.GetDefinition(file, table) || !DBTableAlias::IsBaseTable(table)) continue;

        RefCountedObjPtr<DBFileUser> referenced;
        const DBFileUser* tableUser = &fileUser;
        if (file == KLocalToFile) {
            if (!allReferences) continue;
        } else {
            if (std::find(refused.begin(), refused.end(), file) != refused.end()) continue;
            if (!allReferences && MappedElsewhere(*mTableMgr, fileUser, key, other, nullUser)) continue;
            // Never interactive; a failure cached earlier is tried again for a new file.
            (void)DBFileReference(fileUser, file).GetReferencedFileUser(referenced, false, !allReferences);
            const bool qualifies = referenced && referenced->IsOpen() && (allReferences || referenced.Get() == other);
            if (!qualifies) {
                refused.push_back(file);
                continue;
            }
            tableUser = referenced.Get();
        }
        // A table that is not there has no proxy of its own to cascade into.
        if (!tableUser->TableExists(table)) continue;
        // The base table's own proxy, not the occurrence's mapping, which may be stale.
        DBTableProxy* proxy = mTableMgr->GetProxy(*tableUser, table);
        if (!proxy) continue;
        proxy->GetFileReferences().Add(key, &fileUser, occurrence.HasCascade() ? ReferenceList::kHasCascade : 0);
    }
}

void DBSession::RemoveTableReferences(const DBFileUser& fileUser) {
    // A listed file user cannot finish going while the walk holds the list, and its
    // proxies cannot go while it holds their list.
    void* owner = const_cast<DBFileUser*>(&fileUser);
    for (LockableListLoop<DBFileUser> loop(mFileUsers); !loop.Done(); loop.Advance())
        loop.Current()->ForEachTableProxy(&RemoveOwner, owner);
}

void DBSession::ResetAllRowSets() {
    std::vector<RefCountedObjPtr<DBFileUser>> fileUsers = GetHeldFileUserListCopy();
    {
        MutexHolder hold(mNullFileUserMutex);
        if (mNullFileUser) fileUsers.push_back(mNullFileUser);
    }
    for (const RefCountedObjPtr<DBFileUser>& fileUser : fileUsers) {
        // Only a file user's destruction deletes its proxies, and the copy holds it. The
        // sets are moved outside the proxy list's mutex: that may make new proxies.
        std::vector<const DBTableProxy*> proxies;
        fileUser->ForEachTableProxy(&CollectProxy, &proxies);
        for (auto proxy = proxies.rbegin(); proxy != proxies.rend(); ++proxy) (*proxy)->ResetRowSets();
    }
}

}  // namespace Quarn
