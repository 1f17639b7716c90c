#pragma once
// What the set fuzz targets share: a table proxy whose master record list lives in the
// temporary file, and a file user that hands that proxy out for every table.

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/CatalogFuzz.h"

namespace Quarn::SetFuzz {

class Proxy : public DBTableProxy {
public:
    Proxy(const DBFileUser& user, const HBSerialKey<5>& table) : DBTableProxy(user, table), mTable(table) {}
    const DBAbstractRidList* GetMasterRecList() const override { return mMaster.get(); }
    // Ties the master record list to the table's node in the temporary file.
    void Start(HBFile* temp) {
        HBPosition root;
        CatalogFuzz::Check(root.SetAnchorToRoot(temp));
        CatalogFuzz::Path key{std::in_place, 0};
        key.Concat(mTable, KMasterList);
        mMaster = std::make_unique<DBRidList>(root, key, true);
    }
    void SetModCount(uint32_t count) { mDataModCount = count; }
    std::unique_ptr<DBRidList> mMaster;

private:
    HBSerialKey<5> mTable;
};

class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return mProxy; }
    DBTableProxy* mProxy = nullptr;
};

}  // namespace Quarn::SetFuzz
