#pragma once
// A table proxy whose master record list lives in the file user's temporary file, as the
// session's proxy keeps it: what the set and commit benchmarks walk and change; and records
// written in their stored form listed as created and committed records are.

#include <cstdlib>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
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

// Gives each record of the table its modification count and its place in the table's
// issued ids, in the file's master list and in the proxy's, as records created and
// committed have.
inline void ListCommitted(HBFile& file, const HBSerialKey<5>& table, const std::vector<uint64_t>& ids,
                          StoredProxy& proxy) {
    HBPosition root, items;
    HBKey<32> path{std::in_place, 0};
    path.Concat(table, KItems);
    if (!root.SetAnchorToRoot(&file) || !items.GetAnchor(root, path)) std::abort();
    HBKey<32> listPath{std::in_place, 0};
    listPath.Concat(table, KMasterList);
    DBRidList stored(&file, listPath, false);
    HBSerialKey<9> issued{std::in_place, 0};
    for (uint64_t id : ids) {
        HBPosition record(items, HBSerialKey<9>(id));
        if (!record.Put(KModCount, HBSerialKey<9>(1))) std::abort();
        record.Disassociate();
        if (!issued.GenerateSerialKey(items)) std::abort();
        stored.Add(HBSerialKey<9>(id));
        proxy.mMaster->Add(HBSerialKey<9>(id));
    }
    items.Disassociate();
}

}  // namespace Quarn::DBBench
