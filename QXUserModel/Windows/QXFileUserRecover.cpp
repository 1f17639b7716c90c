// Repair of what belongs to the user model in a damaged file, after the engine's own, and
// the modification counts a reconnecting session compares.

#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

// Options of the user model's recovery.
enum : uint32_t {
    // Tested against the options in the recover info. One bit can drive two steps: kRecoverMenus
    // covers both the menu and the menu set catalog.
    kRecoverLayouts = 0x20,
    kRecoverScripts = 0x80,
    kRecoverMenus = 0x800,
    kRemoveClientStatus = 0x1000,
    // Has an effect only together with kRecoverLayouts, since the library recoverer is made in
    // that branch alone.
    kCountContainers = 0x4,
};
// Log texts and catalog names.
enum : unsigned long {
    kLogNotAsked = 61,
    kLogPageFormat = 71,
    kLogPrintSettings = 72,
    kLogProfile = 73,
    kLogSavedSets = 74,  // to 78: the per-table status data
    kLayoutCatalogName = 32,
    kScriptCatalogName = 33,
    kMenuCatalogName = 34,
    kMenuSetCatalogName = 35,
};
// The top-level nodes of a table's client status: serial values past the base tables.
constexpr uint64_t kFirstStatusNode = 1065089;
// Inclusive: a node with this very serial is still removed, and the first one above it ends the
// walk.
constexpr uint64_t kLastStatusNode = 2113663;

// A catalog the file does not have yet has nothing to recover; the next steps still run.
void RecoverCatalog(Task& task, RecoverInfo& info, bool asked, DBCatalog& catalog, int nameId) {
    // The result of the catalog's own recovery is dropped, so a failure here does not end the
    // repair; the caller learns of a stop by asking the task afterwards.
    if (asked)
        (void)catalog.Recover(task, nameId, info);
    else
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogNotAsked, 0, catalog.GetCatalogName());
}

// With no storage file or no root to anchor at, it returns before anything is deleted or logged.
// Past that point the results of the deletes are ignored, so each log line is written even where
// the entry did not exist.
void RemoveClientStatus(HBFile* database, RecoverInfo& info) {
    HBPosition root;
    if (!database || !root.SetAnchorToRoot(database)) return;
    const struct {
        const HBAbstractKey* key;
        unsigned long log;
    } nodes[] = {{&KPageFormat, kLogPageFormat}, {&KPrintSettings, kLogPrintSettings}, {&KProfile, kLogProfile}};
    for (const auto& node : nodes) {
        HBKey<8> path{std::in_place, 0};
        path.Concat(KStatus, *node.key);
        (void)root.Delete(path);
        info.mLog.Log(RecoverInfo::kLogTextGroup, node.log, 0, unistring());
    }
    (void)root.Delete(HBSerialKey<5>(kFirstStatusNode));
    // Logged once for the whole file, not once per table.
    for (unsigned long id = kLogSavedSets; id < kLogSavedSets + 5; ++id)
        info.mLog.Log(RecoverInfo::kLogTextGroup, id, 0, unistring());
    // Keys are gathered first and deleted after the walk, so that no entry disappears under the
    // position while GetNext is stepping through it.
    std::vector<HBSerialKey<5>> following;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    NullBlobProxy nothing;
    root.GetBegin();
    while (root.GetNext(key, nothing) != HBPosition::kNoEntry) {
        // Long or compound keys are passed over rather than ending the walk, because further
        // status nodes may follow them.
        if (key.Length() > 4 || key.SubKeyCount() != 1) continue;
        const uint64_t serial = key.GetSerialKeyValue();
        // For example, 1065089 is skipped as already deleted, 1065090 and 2113663 are collected,
        // and 2113664 stops the loop. The break relies on keys coming in ascending order.
        if (serial <= kFirstStatusNode) continue;
        if (serial > kLastStatusNode) break;
        HBSerialKey<5> node{std::in_place, 0};
        node = key;
        following.push_back(node);
    }
    for (const HBSerialKey<5>& node : following) (void)root.Delete(node);
    DBUserAccountCatalog::DoRecoverClientUserData(root);
    root.Disassociate();
}

}  // namespace

bool QXFileUser::Recover(Task& task, RecoverInfo& info) {
    if (!DBFileUser::Recover(task, info)) return false;
    // Hands the task its own current value back, so the call only asks whether to go on.
    auto next = [&task]() { return task.Continue(task.mCurrent); };
    if (!next()) return false;
    const uint32_t options = info.mOptions;
    // The layouts' recovery counts the references to the file's own library when asked;
    // what no layout references is stranded.
    std::unique_ptr<DBLibraryRecoverer> library;
    if (options & kRecoverLayouts) {
        HBSerialKey<5> own{std::in_place, 0};
        own = KUnknown;
        library = std::make_unique<DBLibraryRecoverer>(*this, own);
        // The info borrows the pointer while the unique_ptr keeps ownership, so it must be cleared
        // before this function returns.
        if (options & kCountContainers) info.mLibraryRecoverer = library.get();
    }
    RecoverCatalog(task, info, options & kRecoverLayouts, GetLayoutCatalog(), kLayoutCatalogName);
    // Remembered before the pointer is cleared, and both happen ahead of the stop check, so an
    // early return leaves no dangling pointer in the info.
    const bool counted = info.mLibraryRecoverer != nullptr;
    info.mLibraryRecoverer = nullptr;
    if (!next()) return false;
    if (counted) {
        unsigned long corrected = 0;
        // The order matters: the table is created only if the counts were applied and something is
        // stranded, and objects are moved only once it exists. A failure skips the rest of this
        // step, and recovery continues with the scripts.
        if (library->ApplyReferenceCountDeltas(corrected) == 0 && !library->GetStranded().empty() &&
            RecoverCreateStrandedTable(info))
            (void)MoveStrandedObjects(*library, info);
        if (!next()) return false;
    }
    RecoverCatalog(task, info, options & kRecoverScripts, GetScriptCatalog(), kScriptCatalogName);
    if (!next()) return false;
    RecoverCatalog(task, info, options & kRecoverMenus, GetMenuCatalog(), kMenuCatalogName);
    if (!next()) return false;
    RecoverCatalog(task, info, options & kRecoverMenus, GetMenuSetCatalog(), kMenuSetCatalogName);
    if (!next()) return false;
    if (options & kRemoveClientStatus) {
        DBFile* file = GetDatabaseFile();
        RemoveClientStatus(file ? file->GetStorageFile() : nullptr, info);
    }
    // Asked once more so that a stop during the last step also gives false.
    return next();
}

void QXFileUser::GatherModCounts(HBPosition& counts) {
    DBFileUser::GatherModCounts(counts);
    // The getters make a catalog on first use, so gathering counts can create all four.
    GetLayoutCatalog().GatherModCounts(counts);
    GetScriptCatalog().GatherModCounts(counts);
    GetMenuSetCatalog().GatherModCounts(counts);
    GetMenuCatalog().GatherModCounts(counts);
    HBSerialKey<5> unknown{std::in_place, 0};
    unknown = KUnknown;
    DBLibrary library(*this, unknown);
    library.GatherModCounts(counts);
}

}  // namespace Quarn
