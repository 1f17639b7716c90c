// Found sets read back from stored forms given by the input (sound or damaged): the list-key
// counter, the all-records marker, the default row, the modification stamp and the rows of
// a kept set, then a script of found-set operations and of records deleted and created
// elsewhere. A new set's list key names no stored set and is the one counted; the default
// row is a record id or unknown; a set whose sound stamp differs from the table's count holds
// only records of the table; after each step the rows match a model.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Mutex.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(129);
const HBSerialKey<5> kNewList{std::in_place, 0};

std::set<uint64_t> Ids(const DBAbstractRidList* list) {
    std::set<uint64_t> ids;
    if (!list) return ids;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list->NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

// A proxy whose master list lives in the temporary file, with the walks a deletion elsewhere
// makes over the sets.
class Proxy : public DBTableProxy {
public:
    explicit Proxy(const DBFileUser& user) : DBTableProxy(user, kTable) {}
    const DBAbstractRidList* GetMasterRecList() const override { return mMaster.get(); }
    void Start(HBFile* temp) {
        HBPosition root;
        Check(root.SetAnchorToRoot(temp));
        Path key{std::in_place, 0};
        key.Concat(kTable, KMasterList);
        mMaster = std::make_unique<DBRidList>(root, key, true);
    }
    void Delete(const std::set<uint64_t>& ids) {
        MutexHolder hold(mRowSetLock);
        // A list with storage: a list without reads as empty in set operations.
        HBTempPosition node(GetFileUser().GetTempFile());
        DBRidList gone(node, KBegin, false);
        for (uint64_t id : ids) gone.Add(HBSerialKey<9>(id));
        mMaster->PruneRids(gone);
        for (DBRowSet* set : mRowSets) set->PruneRows(gone);
        ++mDataModCount;
    }
    void SetModCount(uint32_t count) { mDataModCount = count; }
    std::unique_ptr<DBRidList> mMaster;
};

class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return mProxy; }
    DBTableProxy* mProxy = nullptr;
};

class Match : public DBFind {
public:
    Match(const DBAbstractRidList& master, uint8_t k) : mMaster(master), mK(k % 5 + 2) {}
    bool Takes(uint64_t id) const { return id % mK == 0; }
    DBError Find(DBAbstractRidList& list) const override {
        list.Clear();
        for (uint64_t id : Ids(&mMaster))
            if (Takes(id)) list.Add(HBSerialKey<9>(id));
        return list.IsClear() ? kNothingFound : 0;
    }
    const DBAbstractRidList& mMaster;
    uint64_t mK;
};

Path ListPath(const HBAbstractKey& list, const HBAbstractKey* below = nullptr) {
    Path path{std::in_place, 0};
    path.Concat(kTable, KList, list);
    if (below) path.Append(*below);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("found_set.qx7");
    // The file user and proxy live as long as the process: nothing of them is torn down
    // after the runtime's own objects at exit.
    static User* const user = [] {
        User* made = new User(Locale(Locale::kEnglish), &setting.session, &setting.database);
        made->AddReference();
        return made;
    }();
    static Proxy& proxy = *[] {
        Proxy* made = new Proxy(*user);
        user->mProxy = made;
        made->Start(user->GetTempFile());
        return made;
    }();
    StorageFuzz::Reader in{data, size};
    HBPosition root;
    Check(root.SetAnchorToRoot(user->GetTempFile()));
    proxy.mMaster->Clear();
    root.Delete(ListPath(KNull));

    // The table's records and its modification count.
    std::set<uint64_t> master;
    for (int n = in.Byte() % 24; n > 0; --n) master.insert(1 + in.Byte() % 64);
    for (uint64_t id : master) proxy.mMaster->Add(HBSerialKey<9>(id));
    const uint32_t modCount = in.Byte();
    proxy.SetModCount(modCount);

    // The stored form of a kept set under list key 1 to 3, and the list-key counter.
    const HBSerialKey<5> list(1 + in.Byte() % 3);
    HBPosition stored(root, ListPath(list));
    const uint8_t parts = in.Byte();
    std::set<uint64_t> rows;
    {
        DBRidList items(stored, KItems, false);
        for (int n = in.Byte() % 16; n > 0; --n) rows.insert(1 + in.Byte() % 80);
        for (uint64_t id : rows) items.Add(HBSerialKey<9>(id));
    }
    if (parts & 1) stored.Put(KAll, nullptr, 0);
    if (parts & 2) {
        const std::string bytes = CatalogFuzz::Bytes(in, 12);
        stored.Put(KRowKey, bytes.data(), uint32_t(bytes.size()));
    }
    Path stampKey{std::in_place, 0};
    stampKey.Concat(KModified, kTable);
    bool soundStamp = false;
    if (parts & 4) {
        const std::string bytes = CatalogFuzz::Bytes(in, 7);
        stored.Put(stampKey, bytes.data(), uint32_t(bytes.size()));
        soundStamp = bytes.size() == 4;
    }
    if (parts & 8) {
        const std::string bytes = CatalogFuzz::Bytes(in, 24);
        stored.Put(KSortOrder, bytes.data(), uint32_t(bytes.size()));
    }
    if (parts & 16) {
        const std::string bytes = CatalogFuzz::Bytes(in, 9);
        HBPosition lists(root, ListPath(KNull));
        lists.Put(KSerNum, bytes.data(), uint32_t(bytes.size()));
    }
    std::set<uint64_t> taken;
    for (uint64_t key = 1; key <= 300; ++key)
        if (root.Get(ListPath(HBSerialKey<5>(key))) != HBPosition::kNoEntry) taken.insert(key);

    const bool followAll = (parts & 32) != 0;
    DBResultSetPtr set;
    Check(set.Reset(*user, kTable, list, nullptr, followAll) == 0 && set);
    bool follows = followAll && (parts & 1);
    Check(set->IsMasterSet() == follows);
    if (!follows && soundStamp) {
        unsigned char stamp[4];
        uint32_t got = 0;
        Check(stored.Get(stampKey, stamp, got, 4) == HBPosition::kValue && got == 4);
        const uint32_t value = uint32_t(stamp[0]) << 24 | uint32_t(stamp[1]) << 16 | uint32_t(stamp[2]) << 8 | stamp[3];
        if (followAll && value != modCount) std::erase_if(rows, [&](uint64_t id) { return !master.count(id); });
    }
    Check(Ids(set->GetRowIdList()) == (follows ? master : rows));
    HBSerialKey<9> row;
    set->GetDefaultRowKey(row);
    Check(row == KUnknown || row.IsValidSerialKey());

    // A new set takes a list key that names no stored set, and counts it.
    DBResultSetPtr other;
    Check(other.Reset(*user, kTable, kNewList, nullptr, true) == 0 && other && other->IsMasterSet());
    const uint64_t fresh = other->GetListKey().GetSerialKeyValue();
    Check(fresh != 0 && !taken.count(fresh));
    {
        HBPosition lists(root, ListPath(KNull));
        HBSerialKey<9> counter{std::in_place, 0};
        Check(lists.Get(KSerNum, counter, 9) == HBPosition::kValue && counter.GetSerialKeyValue() == fresh);
    }

    // A script of operations against the model.
    bool otherFollows = true;
    std::set<uint64_t> otherRows;
    while (in.More()) {
        const uint8_t op = in.Byte();
        const uint8_t arg = in.Byte();
        auto materialize = [&] {
            if (follows) rows = master, follows = false;
        };
        switch (op % 9) {
            case 0: {
                Match find(*proxy.mMaster, arg);
                set->Find(find);
                rows.clear(), follows = false;
                for (uint64_t id : master)
                    if (find.Takes(id)) rows.insert(id);
                break;
            }
            case 1:
                set->Inverse();
                if (follows) {
                    rows.clear(), follows = false;
                } else {
                    std::set<uint64_t> rest;
                    for (uint64_t id : master)
                        if (!rows.count(id)) rest.insert(id);
                    rows = rest;
                }
                break;
            case 2:
                set->IncludeAll(arg & 1);
                if (arg & 1)
                    follows = true;
                else
                    rows = master, follows = false;
                break;
            case 3: {
                const std::set<uint64_t> view = follows ? master : rows;
                if (view.empty()) break;
                auto at = view.begin();
                std::advance(at, arg % view.size());
                const long long count = arg % 3;
                DBRecordCursor cursor(DBRecordSetPtr(set.Get()), HBSerialKey<9>(*at));
                set->Exclude(cursor, count);
                materialize();
                for (long long n = 0; n < count && at != view.end(); ++n, ++at) rows.erase(*at);
                break;
            }
            case 4:
                set->Union(DBRecordSetPtr(other.Get()));
                if (follows || otherFollows)
                    rows = master, follows = false;
                else
                    rows.insert(otherRows.begin(), otherRows.end());
                break;
            case 5:
                set->Copy(DBRecordSetPtr(other.Get()));
                follows = otherFollows, rows = otherRows;
                break;
            case 6: {
                Match find(*proxy.mMaster, arg);
                other->Find(find);
                otherRows.clear(), otherFollows = false;
                for (uint64_t id : master)
                    if (find.Takes(id)) otherRows.insert(id);
                break;
            }
            case 7: {
                std::set<uint64_t> gone;
                for (uint64_t id : master)
                    if ((id + arg) % 4 == 0) gone.insert(id);
                proxy.Delete(gone);
                for (uint64_t id : gone) master.erase(id), rows.erase(id), otherRows.erase(id);
                break;
            }
            case 8:
                set->ExcludeAll();
                rows.clear(), follows = false;
                break;
        }
        Check(set->IsMasterSet() == follows);
        Check(Ids(set->GetRowIdList()) == (follows ? master : rows));
        Check(Ids(other->GetRowIdList()) == (otherFollows ? master : otherRows));
    }
    set.Set(nullptr);
    other.Set(nullptr);
    root.Delete(ListPath(KNull));
    return 0;
}
