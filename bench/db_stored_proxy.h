#pragma once
// A table proxy whose master record list lives in the file user's temporary file, as the
// session's proxy keeps it: what the set and commit benchmarks walk and change.

#include <cstdlib>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn::DBBench {

class StoredProxy : public DBTableProxy {
public:
    StoredProxy(const DBFileUser& user, const HBSerialKey<5>& table) : DBTableProxy(user, table) {
        HBPosition root;
        if (!root.SetAnchorToRoot(user.GetTempFile())) std::abort();
        HBKey<16> key{std::in_place, 0};
        key.Concat(table, KMasterList);
        mMaster = std::make_unique<DBRidList>(root, key, true);
    }
    const DBAbstractRidList* GetMasterRecList() const override { return mMaster.get(); }
    std::unique_ptr<DBRidList> mMaster;
};

}  // namespace Quarn::DBBench
