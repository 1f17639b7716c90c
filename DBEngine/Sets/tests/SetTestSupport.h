#pragma once
// A database file, a file user with its temporary file and one table (129) whose proxy keeps
// its master record list in the temporary file: what the row-set and found-set tests make
// their sets on. The proxy's walks over its sets are done here as the proxy does them, so
// that records created and deleted elsewhere reach the sets.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn::SetTest {

inline HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }
// The list key that asks for a new found set.
inline const HBSerialKey<5> kNewList{std::in_place, 0};

inline std::set<uint64_t> Ids(const DBAbstractRidList* list) {
    std::set<uint64_t> ids;
    if (!list) return ids;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list->NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

// A table proxy over a master record list stored in the file user's temporary file.
class StoredTableProxy : public DBTableProxy {
public:
    StoredTableProxy(const DBFileUser& user, const HBSerialKey<5>& table) : DBTableProxy(user, table) {
        HBPosition root;
        if (HBFile* temp = user.GetTempFile()) root.SetAnchorToRoot(temp);
        HBKey<16> key{std::in_place, 0};
        key.Concat(table, KMasterList);
        mMaster = std::make_unique<DBRidList>(root, key, true);
    }
    const DBAbstractRidList* GetMasterRecList() const override { return mMaster.get(); }

    // Records another party created: into the master list, then to every set.
    void Create(const std::set<uint64_t>& ids) {
        MutexHolder hold(mRowSetLock);
        for (uint64_t id : ids) {
            mMaster->Add(Rid(id));
            for (DBRowSet* set : mRowSets) set->IncludeRow(DBRow(Rid(id), 0));
        }
        ++mDataModCount;
    }
    // Records another party deleted: out of the master list, then from every set.
    void Delete(const std::set<uint64_t>& ids) {
        MutexHolder hold(mRowSetLock);
        // A list with storage: a list without reads as empty in set operations.
        HBTempPosition node(GetFileUser().GetTempFile());
        DBRidList gone(node, KBegin, false);
        for (uint64_t id : ids) gone.Add(Rid(id));
        mMaster->PruneRids(gone);
        for (DBRowSet* set : mRowSets) set->PruneRows(gone);
        ++mDataModCount;
    }
    size_t CountSets() const {
        MutexHolder hold(mRowSetLock);
        return mRowSets.size();
    }

    std::unique_ptr<DBRidList> mMaster;
};

// Under a calculated record access only the records of even id are seen.
class EvenRecordAccess : public DBAccess {
public:
    EvenRecordAccess() { SetLevel(kView, 2); }
    bool HasRowAccess(Selector, const DBCursor* cursor) const override {
        return cursor && cursor->GetRowKey().GetSerialKeyValue() % 2 == 0;
    }
};
class EvenRecordProxy : public StoredTableProxy {
public:
    using StoredTableProxy::StoredTableProxy;
    RefCountedObjPtr<DBAccess> GetTableAccess() const override { return mAccess; }
    RefCountedObjPtr<DBAccess> mAccess{new EvenRecordAccess};
};

class SetFile : public FieldTest::FieldFile {
protected:
    void SetUp() override {
        FieldTest::FieldFile::SetUp();
        // Sets hold counted references to their proxy's file user; the fixture's own keeps
        // the user to the fixture.
        mUser->AddReference();
        mProxy = std::make_unique<StoredTableProxy>(*mUser, Table());
        mTestUser->mProxy = mProxy.get();
    }
    void TearDown() override {
        mTestUser->mProxy = nullptr;
        mProxy.reset();
        FieldTest::FieldFile::TearDown();
    }

    // The stored form's root: the file user's temporary file.
    HBPosition TempRoot() const {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        return root;
    }
    static HBKey<64> ListSetKey(const HBAbstractKey& listKey) {
        HBKey<64> key{std::in_place, 0};
        key.Concat(Table(), KList, listKey);
        return key;
    }

    std::unique_ptr<StoredTableProxy> mProxy;
};

}  // namespace Quarn::SetTest
