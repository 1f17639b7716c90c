// Bringing a file user's working file back in step with its database file after a
// reconnection or a restore, by modification counts.

#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBFileUserNotify.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCCompareModCounts.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// Hosts of this version and older cannot compare counts.
constexpr uint32_t kLastHostWithoutCompare = 14;
// The notice of a change of everything in the file.
constexpr unsigned long kNotifyAllChanged = 2;

// The base tables the working file's table catalog lists.
std::vector<HBSerialKey<5>> BaseTables(const DBFileUser& user) {
    std::vector<HBSerialKey<5>> tables;
    HBFile* working = user.GetWorkingFile();
    HBPosition root, items;
    PathKey path{std::in_place, 0};
    path.Concat(KTableCatalog, KItems);
    if (!working || !root.SetAnchorToRoot(working) || !items.GetAnchor(root, path)) return tables;
    PathKey key{std::in_place, 0};
    NullBlobProxy nothing;
    items.GetBegin();
    while (items.GetNext(key, nothing) != HBPosition::kNoEntry) {
        if (key.Length() > 4 || !key.IsValidSerialKey() || !DBTableAlias::IsBaseTable(key)) continue;
        HBSerialKey<5> table{std::in_place, 0};
        table = key;
        tables.push_back(table);
    }
    return tables;
}

}  // namespace

void DBFileUser::GatherModCounts(HBPosition& counts) {
    DBCatalog* catalogs[] = {GetTableCatalog(),
                             GetTableAliasCatalog(),
                             GetRelationCatalog(),
                             GetFunctionCatalog(),
                             GetUserAccountCatalog(),
                             GetPrivilegesCatalogObject(),
                             GetPrivilegeExtensionsCatalog(),
                             GetAuthFileCatalogObject(),
                             GetValueListCatalog(),
                             GetFileRefCatalog(),
                             GetFontCatalog()};
    for (DBCatalog* catalog : catalogs)
        if (catalog) catalog->GatherModCounts(counts);

    DBSession* session = GetSession();
    for (const HBSerialKey<5>& table : BaseTables(*this)) {
        if (session) {
            if (DBTableProxy* proxy = session->GetTableMgr().FindProxy(*this, table, false))
                (void)proxy->ResyncTempFile(counts);
            if (DBTableProxy* proxy = session->GetTableMgr().GetProxy(*this, table))
                if (DBFieldCatalog* fields = proxy->GetFieldCatalog()) fields->GatherModCounts(counts);
        }
        DBLibrary library(*this, table);
        library.GatherModCounts(counts);
    }
}

void DBFileUser::ResyncTempFile() {
    HBFile* working = GetWorkingFile();
    if (!mFile || !working) return;
    HBTempPosition tree(working);
    if (!tree.IsValid()) return;
    HBPosition counts(tree);
    GatherModCounts(counts);
    counts.GetBegin();

    const PathKey none{std::in_place, 0};
    HBFile* storage = GetDatabaseStorage();
    if (!mFile->IsHosted()) {
        HBPosition real;
        if (storage && real.SetAnchorToRoot(storage)) {
            (void)RCCompareModCounts::CompareModCounts(real, counts, none);
        } else {
            RCCompareModCounts::SetAllModified(counts, none);
        }
        real.Disassociate();
    } else if (storage && storage->mConnection) {
        bool compared = false;
        if (mFile->GetRemoteHostVersion() > kLastHostWithoutCompare) {
            RCCompareModCounts call(*storage->mConnection);
            if (GetSession()) call.mSessionID = GetSession()->GetID();
            compared = call.Call(storage->GetRemoteMainFileId(), counts);
        }
        if (compared) {
            // The answer stands in the place of what was sent.
            HBPosition answer;
            if (answer.GetAnchor(counts, KTemp)) {
                counts = answer;
            } else {
                (void)counts.DeleteBelow();  // nothing came back: nothing changed
            }
            answer.Disassociate();
        } else {
            // A host that could not compare leaves every gathered entry in doubt.
            if (counts.Get(KTemp) != HBPosition::kNoEntry) (void)counts.Delete(KTemp);
            RCCompareModCounts::SetAllModified(counts, none);
        }
    } else {
        counts.Disassociate();
        return;  // not reachable: nothing can be compared now
    }
    counts.GetBegin();
    if (RecusiveNotifyChange(*this, counts, none)) QueueNotification(*this, none, kNotifyAllChanged);
    counts.Disassociate();
}

}  // namespace Quarn
