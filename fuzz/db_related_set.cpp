// Related sets read back from stored forms given by the input (sound or damaged): the rows
// under KItems, the source's modification count under KModCount, the stamps under KModified
// (occurrence keys and values of any length and kind) or a transaction id in its place. The
// set found for the source record is either the stored rows, when the count and every stamp
// hold, or the join's rows, freshly stamped; a damaged count or stamp never lets stale rows
// through. Then the cache's queries and flushes run over whatever is stored.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/SetFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kParents(129);
const HBSerialKey<5> kChildren(130);

std::set<uint64_t> Ids(const DBAbstractRidList* list) {
    std::set<uint64_t> ids;
    if (!list) return ids;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list->NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        return table == kParents || table == mParentOcc ? mParents : mChildren;
    }
    SetFuzz::Proxy* mParents = nullptr;
    SetFuzz::Proxy* mChildren = nullptr;
    HBSerialKey<5> mParentOcc{std::in_place, 0};
};

// Joins every child whose id the divisor divides.
class Join : public DBQuery {
public:
    DBError PerformJoin(DBRelatedSet& set) override {
        ++mJoins;
        for (uint64_t id : Rows()) set.GetEditableRowIdList()->Add(HBSerialKey<9>(id));
        return 0;
    }
    std::set<uint64_t> Rows() const {
        std::set<uint64_t> rows;
        for (uint64_t id = 1; id <= 40; ++id)
            if (id % mDivisor == 0) rows.insert(id);
        return rows;
    }
    int mJoins = 0;
    uint64_t mDivisor = 2;
};

HBSerialKey<5> NewMember(DBSchema& schema, bool relation, const HBSerialKey<5>& a, const HBSerialKey<5>& b) {
    HBSerialKey<5> key{std::in_place, 0};
    if (relation) {
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        Check(relations.Open() == 0);
        DBRelation member(relations, KNull);
        Check(member.Create(nullptr) == 0 && member.SetTables(a, b) == 0 && member.Commit(true, nullptr) == 0);
        key = member.GetKey();
    } else {
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        Check(occurrences.Open() == 0);
        DBTableAlias member(occurrences, KNull);
        Check(member.Create(nullptr) == 0);
        HBSerialKey<5> file{std::in_place, 0};
        file = KLocalToFile;
        member.SetDefinition(file, a);
        Check(member.Commit(true, nullptr) == 0);
        key = member.GetKey();
    }
    Check(schema.Commit(nullptr) == 0);
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("related_set.qx7");
    static Join join;
    static HBSerialKey<5> childOcc{std::in_place, 0};
    // The file user and proxies live as long as the process.
    static User* const user = [] {
        DBQuery::Install(&join);
        User* made = new User(Locale(Locale::kEnglish), &setting.session, &setting.database);
        made->AddReference();
        made->mParents = new SetFuzz::Proxy(*made, kParents);
        made->mChildren = new SetFuzz::Proxy(*made, kChildren);
        made->mParents->Start(made->GetTempFile());
        made->mChildren->Start(made->GetTempFile());
        HBPosition root;
        Check(root.SetAnchorToRoot(setting.file.get()));
        CatalogFuzz::StartTable(root, kParents);
        CatalogFuzz::StartTable(root, kChildren);
        {
            DBSchema schema(*made);
            made->mParentOcc = NewMember(schema, false, kParents, kParents);
        }
        {
            DBSchema schema(*made);
            childOcc = NewMember(schema, false, kChildren, kChildren);
        }
        DBSchema schema(*made);
        NewMember(schema, true, made->mParentOcc, childOcc);
        return made;
    }();
    StorageFuzz::Reader in{data, size};
    HBPosition temp;
    Check(temp.SetAnchorToRoot(user->GetTempFile()));
    temp.Delete(KJoinResults);

    // The source record and its modification count; the child table's stamp.
    const HBSerialKey<9> source(1);
    HBPosition database;
    Check(database.SetAnchorToRoot(setting.file.get()));
    Path recordPath{std::in_place, 0};
    recordPath.Concat(kParents, KItems, source);
    HBPosition record(database, recordPath);
    const HBSerialKey<9> modCount(1 + in.Byte());
    Check(record.Put(KModCount, modCount));
    user->mParents->mMaster->Clear();
    user->mParents->mMaster->Add(source);
    const uint32_t stamp = in.Word();
    user->mChildren->SetModCount(stamp);
    join.mDivisor = 1 + in.Byte() % 5;

    DBRecordSetPtr parents;
    Check(parents.Reset(*user, user->mParentOcc, *user->mParents) == 0);
    DBRecordCursor cursor(parents, source);
    HBKey<64> setKey{std::in_place, 0};
    Check(DBRelatedSet::MakeSetKey(cursor, childOcc, nullptr, nullptr, 0, setKey));

    // The stored form.
    const uint8_t parts = in.Byte();
    std::set<uint64_t> stored;
    bool sound = true;  // every part a reuse depends on is there and holds
    {
        HBPosition set(temp, setKey);
        if (parts & 1) {
            DBRidList items(set, KItems, false);
            for (int n = in.Byte() % 16; n > 0; --n) stored.insert(1 + in.Byte() % 60);
            for (uint64_t id : stored) items.Add(HBSerialKey<9>(id));
        } else {
            sound = false;
        }
        if (parts & 2) {
            Check(set.Put(KModCount, modCount));
        } else if (parts & 4) {
            const std::string bytes = CatalogFuzz::Bytes(in, 12);
            set.Put(KModCount, bytes.data(), uint32_t(bytes.size()));
            sound = false;
        } else {
            sound = false;
        }
        Path stampKey{std::in_place, 0};
        stampKey.Concat(KModified, childOcc);
        if (parts & 8) {
            const uint32_t current = user->GetCatalogGeneration() + stamp;
            const unsigned char bytes[4] = {uint8_t(current >> 24), uint8_t(current >> 16), uint8_t(current >> 8),
                                            uint8_t(current)};
            Check(set.Put(stampKey, bytes, 4));
        } else if (parts & 16) {
            const std::string bytes = CatalogFuzz::Bytes(in, 7);
            set.Put(stampKey, bytes.data(), uint32_t(bytes.size()));
            sound = false;
        } else {
            sound = false;
        }
        if (parts & 32) {
            // Another occurrence's stamp, or a damaged entry, under any key.
            const HBKey<255> key = CatalogFuzz::RawKey(in, 12);
            const std::string bytes = CatalogFuzz::Bytes(in, 7);
            Path junk{std::in_place, 0};
            if (junk.Concat(KModified, key)) set.Put(junk, bytes.data(), uint32_t(bytes.size()));
            sound = false;
        }
        if (parts & 64) {
            // A transaction id in place of the stamps: no transaction is open.
            const std::string bytes = CatalogFuzz::Bytes(in, 7);
            set.Delete(KModified);
            set.Put(KModified, bytes.data(), uint32_t(bytes.size()));
            sound = false;
        }
        set.Disassociate();
    }

    const int joins = join.mJoins;
    std::set<uint64_t> rows;
    {
        DBRelatedSetPtr set;
        Check(set.Reset(cursor, childOcc, nullptr, nullptr, 0) == 0 && set);
        const bool reused = join.mJoins == joins;
        if (sound) Check(reused);
        rows = Ids(set->GetRowIdList());
        Check(rows == (reused ? stored : join.Rows()));
        if (!reused) Check(set->IsCurrent(cursor.GetModCount()));
    }
    // The stored form outlives the set.
    for (uint64_t id = 1; id <= 60; ++id)
        Check(DBRelatedSet::IsCached(cursor, childOcc, HBSerialKey<9>(id)) == (rows.count(id) != 0));
    DBRelatedSet::Flush(cursor, false);
    Check(!DBRelatedSet::IsCached(cursor, childOcc, HBSerialKey<9>(join.mDivisor)));
    DBRelatedSet::Flush(*user);
    Check(temp.Get(KJoinResults) == HBPosition::kNoEntry);
    record.Disassociate();
    return 0;
}
