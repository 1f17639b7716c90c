// Portals: for each of 10,000 parent records the related set of its 100 children is found
// (DBRelatedSetPtr::Reset) and walked by a cursor. The relationship matches the parent's
// number field to the child's indexed number field, and the join is the engine's own: the
// parent's value looked up in the child field's value index. Cached: the stored sets are
// current and reused, so each portal reads its stored bitmap. After invalidation: the
// child table's data changed before the pass, so every portal joins again and stores its
// set anew. The peer is SQLite on the same rows: SELECT id FROM child WHERE parent = ?
// through an index on the foreign key, stepped over the 100 rows, for each parent, inside
// one read transaction (the engine reads without locking the file per portal). Left
// different: SQLite has no cached sets, so both engine passes are measured against the
// same query; SQLite's cache is as large as the engine's and neither syncs.
// A related find: the parents that have a child whose match field lies in the middle tenth
// of the parents' keys (a find in the parent occurrence with its criterion on the child
// occurrence), beside SQLite's SELECT id FROM parent WHERE EXISTS (SELECT 1 FROM child
// WHERE child.parent = parent.id AND child.parent BETWEEN ? AND ?) through the same index.
//
// QX_RELATED_BENCH_PARENTS sets the number of parents (default 10,000).

#include "bench/db_bench_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;

constexpr long kChildren = 100;
long Parents() {
    static const long parents = DBBench::RecordsFrom("QX_RELATED_BENCH_PARENTS", 10000);
    return parents;
}

using DBBench::StoredProxy;

class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        return table == HBSerialKey<5>(129) || table == mParentOcc ? mParents : mChildren;
    }
    DBTableProxy* mParents = nullptr;
    DBTableProxy* mChildren = nullptr;
    HBSerialKey<5> mParentOcc{std::in_place, 0};
};

// The engine's join, counted so that the passes can check which portals joined.
class CountingJoin : public DBQuery {
public:
    DBError PerformJoin(DBRelatedSet& set) override {
        ++mJoins;
        return LocalPerformJoin(set);
    }
    long mJoins = 0;
};

// The match fields: the parent's key and the child's parent key, both numbers.
constexpr DBDataType kMatchType[1] = {kDBNumber};
const HBSerialKey<5> kMatchField(1);

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<User> user;
    DBBench::GrantingLockManager locks;
    std::unique_ptr<StoredProxy> parents, children;
    HBSerialKey<5> childOcc{std::in_place, 0};
    DBRecordSetPtr parentSet;
    CountingJoin join;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    HBSerialKey<5> Occurrence(const HBSerialKey<5>& table) {
        HBSerialKey<5> key{std::in_place, 0};
        if (SchemaTest::MakeOccurrence(*user, table, key) != 0) std::abort();
        return key;
    }

    Fixture() {
        folder = DBBench::MakeFolder("qxrelatedbenchXXXXXX");
        DBBench::StartEngine(256 * 1024);
        DBLockManager::Install(&locks);
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<User>(Locale(Locale::kEnglish), &session, dbFile.get());
        user->AddReference();
        const HBSerialKey<5> parentTable(129), childTable(130);
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, parentTable);
        DBBench::MarkFieldCatalog(root, childTable);
        parents = std::make_unique<StoredProxy>(*user, parentTable);
        children = std::make_unique<StoredProxy>(*user, childTable);
        user->mParents = parents.get();
        user->mChildren = children.get();
        user->mParentOcc = Occurrence(parentTable);
        childOcc = Occurrence(childTable);
        DBBench::DefineField(root, parentTable, kMatchField, kDBNumber);
        DBBench::DefineField(root, childTable, kMatchField, kDBNumber, DBField::kIndexKind0);
        HBSerialKey<5> relation{std::in_place, 0};
        if (SchemaTest::MakeRelationship(*user, user->mParentOcc, childOcc, relation) != 0 ||
            !SchemaTest::StoreJoinPredicates(*user, file.get(), relation,
                                             {DBJoinPred(DBJoinPred::kEqual, kMatchField, kMatchField)}))
            std::abort();
        // Parent p holds p; its children are the records p * 100 + 1 to p * 100 + 100, each
        // holding p.
        std::vector<std::unique_ptr<DBField>> fields;
        std::vector<DBFieldSpec> parentSpec, childSpec;
        RefCountedObjPtr<DBFieldCatalog> parentFields = new DBFieldCatalog(*user, parentTable, false);
        RefCountedObjPtr<DBFieldCatalog> childFields = new DBFieldCatalog(*user, childTable, false);
        DBBench::OpenFields(*parentFields, parentTable, kMatchType, 1, fields, parentSpec);
        DBBench::OpenFields(*childFields, childTable, kMatchType, 1, fields, childSpec);
        HBKey<HBAbstractKey::kMaxLength> parentKey, childKey;
        parentSpec[0].GetFieldRepetitionKey(parentKey);
        childSpec[0].GetFieldRepetitionKey(childKey);
        DBData value;
        for (long p = 1; p <= Parents(); ++p) {
            if (value.SetAsText(std::to_string(p), user->GetLocale(), kDBNumber) != 0) std::abort();
            Path record{std::in_place, 0};
            record.Concat(parentTable, KItems, HBSerialKey<9>(uint64_t(p)));
            HBPosition node(root, record);
            node.Put(KModCount, HBSerialKey<9>(1));
            if (value.Save(*user, node, parentKey, kDBNumber, parentTable) != 0) std::abort();
            parents->mMaster->Add(HBSerialKey<9>(uint64_t(p)));
            for (long c = 1; c <= kChildren; ++c) {
                const uint64_t id = uint64_t(p * kChildren + c);
                Path child{std::in_place, 0};
                child.Concat(childTable, KItems, HBSerialKey<9>(id));
                HBPosition childNode(root, child);
                childNode.Put(KModCount, HBSerialKey<9>(1));
                if (value.Save(*user, childNode, childKey, kDBNumber, childTable) != 0) std::abort();
            }
        }
        children->mMaster->AddRange(HBSerialKey<9>(uint64_t(kChildren + 1)), Parents() * kChildren);
        // The child field's value index, built before the passes as a file that has one.
        {
            DBIndexSetPtr index;
            (void)index.Reset(*user, childTable, kMatchField);
            if (!index || index->IndexAll(DBField::kIndexKind0) != 0) {
                std::fprintf(stderr, "db_related_bench: the child field's index was not built\n");
                std::abort();
            }
        }
        if (parentSet.Reset(*user, user->mParentOcc, *parents) != 0) std::abort();
        DBQuery::Install(&join);
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", 256 * 1024, "db_related_bench");
        DBBench::Exec(db, "CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER); BEGIN;", "db_related_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO child VALUES(?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long p = 1; p <= Parents(); ++p)
            for (long c = 1; c <= kChildren; ++c) {
                sqlite3_bind_int64(insert, 1, p * kChildren + c);
                sqlite3_bind_int64(insert, 2, p);
                if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
                sqlite3_reset(insert);
            }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "CREATE TABLE parent(id INTEGER PRIMARY KEY);", "db_related_bench");
        if (sqlite3_prepare_v2(db, "INSERT INTO parent VALUES(?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long p = 1; p <= Parents(); ++p) {
            sqlite3_bind_int64(insert, 1, p);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT; CREATE INDEX child_parent ON child(parent);", "db_related_bench");
#endif
        std::fprintf(stderr, "db_related_bench: %ld parents of %ld children\n", Parents(), kChildren);
    }

    // Every parent's portal found and walked; answers the rows walked.
    long Pass() {
        long walked = 0;
        uint64_t sum = 0;
        DBRecordCursor source(parentSet, HBSerialKey<9>(1));
        for (long p = 1; p <= Parents(); ++p) {
            source.Set(HBSerialKey<9>(uint64_t(p)));
            DBRelatedSetPtr portal;
            const DBError error = portal.Reset(source, childOcc, nullptr, nullptr, 0);
            if (error != 0) {
                std::fprintf(stderr, "db_related_bench: parent %ld: related set error %d\n", p, int(error));
                std::abort();
            }
            std::unique_ptr<DBCursor> rows = portal->MakeCursor();
            long n = 0;
            while (rows->GetNext()) sum += rows->GetRowKey().GetSerialKeyValue(), ++n;
            if (n != kChildren) {
                std::fprintf(stderr, "db_related_bench: parent %ld: %ld related records\n", p, n);
                std::abort();
            }
            walked += n;
        }
        benchmark::DoNotOptimize(sum);
        return walked;
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// Every portal's set stored once, before the timing; out of line, so that a profile can
// tell it from the timed passes.
[[gnu::noinline]] void StoreEverySet(Fixture& f) { benchmark::DoNotOptimize(f.Pass()); }

void BM_PortalsCached(benchmark::State& state) {
    Fixture& f = Shared();
    StoreEverySet(f);
    const long joins = f.join.mJoins;
    long walked = 0;
    for (auto _ : state) walked += f.Pass();
    if (f.join.mJoins != joins) std::abort();
    Report(state, walked);
}

void BM_PortalsAfterInvalidation(benchmark::State& state) {
    Fixture& f = Shared();
    long walked = 0;
    for (auto _ : state) {
        f.children->IncrementDataModCount();
        const long joins = f.join.mJoins;
        walked += f.Pass();
        if (f.join.mJoins != joins + Parents()) std::abort();
    }
    Report(state, walked);
}

// The middle tenth of the parents' keys.
long FirstInRange() { return Parents() * 45 / 100 + 1; }
long LastInRange() { return Parents() * 55 / 100; }

void BM_RelatedRangeFind(benchmark::State& state) {
    Fixture& f = Shared();
    auto key = [&](long n) {
        DBData value;
        if (value.SetAsText(std::to_string(n), f.user->GetLocale(), kDBNumber) != 0) std::abort();
        HBKey<255> made{std::in_place, 0};
        DBMetaTree::MakeIndexKey(made, value, kDBNumber, nullptr);
        return made;
    };
    DBFind find(*f.user, f.user->mParentOcc);
    auto row = std::make_unique<DBFindRow>(find, false);
    auto finder = std::make_unique<DBFinder>(DBFieldSpec(f.childOcc, kMatchField, 1), key(FirstInRange()),
                                             key(LastInRange()));
    finder->mFlags = DBFinder::kIncludeBegin | DBFinder::kIncludeEnd;
    row->OnlyAdd(std::move(finder));
    find.AppendRow(std::move(row));
    long long found = 0;
    for (auto _ : state) {
        HBTempPosition node(f.user->GetTempFile());
        DBRidList result(node, KBegin, false);
        if (find.Find(result) != 0) std::abort();
        found = result.GetCount();
    }
    if (found != LastInRange() - FirstInRange() + 1) {
        std::fprintf(stderr, "db_related_bench: the related find found %lld parents\n", found);
        std::abort();
    }
    state.counters["found"] = double(found);
    Report(state, long(state.iterations()) * Parents());
}

#ifdef QX_HAVE_SQLITE
void BM_SQLiteRelatedExists(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db,
                           "SELECT id FROM parent WHERE EXISTS (SELECT 1 FROM child WHERE child.parent = parent.id "
                           "AND child.parent BETWEEN ? AND ?)",
                           -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    long long found = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(select, 1, FirstInRange());
        sqlite3_bind_int64(select, 2, LastInRange());
        found = 0;
        while (sqlite3_step(select) == SQLITE_ROW) ++found;
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    if (found != LastInRange() - FirstInRange() + 1) std::abort();
    state.counters["found"] = double(found);
    Report(state, long(state.iterations()) * Parents());
}

void BM_SQLiteChildrenByIndexedKey(benchmark::State& state) {
    Fixture& f = Shared();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, "SELECT id FROM child WHERE parent = ?", -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    long walked = 0;
    int64_t sum = 0;
    DBBench::Exec(f.db, "BEGIN;", "db_related_bench");
    for (auto _ : state) {
        for (long p = 1; p <= Parents(); ++p) {
            sqlite3_bind_int64(select, 1, p);
            long n = 0;
            while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int64(select, 0), ++n;
            sqlite3_reset(select);
            if (n != kChildren) std::abort();
            walked += n;
        }
    }
    DBBench::Exec(f.db, "COMMIT;", "db_related_bench");
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    Report(state, walked);
}
#endif

}  // namespace

// One pass of every portal per iteration; the median of five.
BENCHMARK(BM_PortalsCached)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PortalsAfterInvalidation)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RelatedRangeFind)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteRelatedExists)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SQLiteChildrenByIndexedKey)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
#endif
