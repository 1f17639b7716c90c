// The record decision per record for a user whose privilege set gives all records (level
// 1): through the table access object built once per table, beside reading the level from
// the stored set for every record (what the access object saves).
//
// QX_ACCESS_BENCH_RECORDS sets the records decided per iteration (default 100,000).

#include <benchmark/benchmark.h>

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "bench/db_bench_fixture.h"

namespace Quarn {
namespace {

// A file user restricted to one privilege set of its file.
class RestrictedUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return false; }
    DBPrivilegesRef GetPrivileges() const override { return mSet; }
    const DBPrivileges* mSet = nullptr;
};

struct Fixture : DBBench::Database {
    Fixture() {
        folder = DBBench::MakeFolder("qxaccessbenchXXXXXX");
        DBBench::StartEngine(4096);
        DBLockManager::Install(&locks);
        CreateDatabase(folder);
        catalog = std::make_unique<DBPrivilegesCatalog>(*user);
        if (catalog->Create(nullptr) != 0 || catalog->Commit(true, nullptr) != 0) std::abort();
        set = std::make_unique<DBPrivilegeSet>(*catalog, KType);  // data entry: all records
        restricted = std::make_unique<RestrictedUser>(Locale(Locale::kEnglish), &session, dbFile.get());
        restricted->mSet = set.get();
    }
    std::string folder;
    DBBench::GrantingLockManager locks;
    std::unique_ptr<DBPrivilegesCatalog> catalog;
    std::unique_ptr<DBPrivilegeSet> set;
    std::unique_ptr<RestrictedUser> restricted;
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

long Records() {
    static const long records = DBBench::RecordsFrom("QX_ACCESS_BENCH_RECORDS", 100000);
    return records;
}

const HBSerialKey<5> kTable(129);

void BM_HasRowAccess_Level1(benchmark::State& state) {
    Fixture& f = Shared();
    const RefCountedObjPtr<DBAccess> access(new DBAccess(*f.restricted, kTable));
    for (auto _ : state) {
        long allowed = 0;
        for (long i = 0; i < Records(); ++i) allowed += access->HasRowAccess(DBAccess::kView, nullptr);
        benchmark::DoNotOptimize(allowed);
    }
    state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_HasRowAccess_Level1);

void BM_StoredLevelPerRecord(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        long allowed = 0;
        for (long i = 0; i < Records(); ++i) allowed += f.set->GetRowAccessLevel(kTable, DBAccess::kView) == 1;
        benchmark::DoNotOptimize(allowed);
    }
    state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_StoredLevelPerRecord);

}  // namespace
}  // namespace Quarn
