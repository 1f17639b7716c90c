// Purging a file user's cached data from its cache file.

#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

void DBFileUser::PurgeTempFile(Task& task) const {
    const std::vector<HBSerialKey<5>> tables = GetTableKeys();
    HBFile* cache = nullptr;
    {
        MutexHolder hold(mTempFileMutex);
        cache = mTempFile.get();
    }
    HBPosition root;
    const bool rooted = cache && root.SetAnchorToRoot(cache);
    for (const HBSerialKey<5>& table : tables) {
        if (!task.Continue(task.mCurrent)) break;
        if (const DBTableProxy* proxy = GetTableProxy(table)) proxy->FlushRecords(task, 0);
        if (rooted) {
            HBKey<HBAbstractKey::kMaxLength> library{std::in_place, 0};
            library.Concat(table, KLibrary);
            (void)root.SafeDelete(library);
        }
    }
    if (rooted) root.Disassociate();
    // The file user's related record sets are flushed here once it keeps them.
}

}  // namespace Quarn
