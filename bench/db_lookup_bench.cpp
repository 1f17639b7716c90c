// Lookups and existence tests of the default query engine on stored tables, beside SQLite
// on the same rows through an index:
// - 100,000 exact lookups (DBQuery::PerformLookup, lookup type 0) from parent records
//   into a table of 1,000,000 records whose number field is indexed: the related set of
//   one record built and its first record taken, against SELECT id FROM child WHERE v = ?
//   ORDER BY id LIMIT 1;
// - 100,000 next-lower lookups (type 1) from parent values that no record holds: the
//   related set found empty, then the nearest value through the index, against SELECT id
//   FROM child WHERE v < ? ORDER BY v DESC, id LIMIT 1;
// - 100,000 existence tests (DBQuery::IsExisting) of index keys of which half exist,
//   against SELECT EXISTS (SELECT 1 FROM child WHERE v = ?).
// SQLite's page cache is as large as the engine's, neither syncs, and SQLite reads inside
// one transaction as the engine reads without locking the file.
//
// QX_LOOKUP_BENCH_RECORDS sets the records of the looked-up table (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Locale/Locale.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Report;
using DBBench::StoredProxy;

constexpr long kLookups = 100000;
long Records() {
    static const long records = DBBench::RecordsFrom("QX_LOOKUP_BENCH_RECORDS", 1000000);
    return records;
}

// Tables: 129 the parents (1 the exact value, 2 a value between two stored ones), 130 the
// looked-up records (1 indexed, record i holding 2 i).
const HBSerialKey<5> kParentTable(129), kChildTable(130);
const HBSerialKey<5> kExact(1), kBetween(2);

long ExactValue(long p) { return 2 * ((p * 7919) % Records() + 1); }
long BetweenValue(long p) { return 2 * ((p * 31) % (Records() - 1) + 1) + 1; }

class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        auto found = mProxies.find(table.GetSerialKeyValue());
        return found == mProxies.end() ? nullptr : found->second;
    }
    std::map<uint64_t, DBTableProxy*> mProxies;
};

struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<User> user;
    DBBench::GrantingLockManager locks;
    std::map<uint64_t, std::unique_ptr<StoredProxy>> proxies;
    HBSerialKey<5> parentOcc{std::in_place, 0}, exactOcc{std::in_place, 0}, betweenOcc{std::in_place, 0};
    DBRecordSetPtr parentSet, childSet;
    std::vector<HBKey<255>> existenceKeys;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    // Records 1..count of the table with the values of make(i, f) (i from 1), the first
    // field indexed when asked.
    template <class Make>
    void Table(HBPosition& root, const HBSerialKey<5>& table, int fields, long count, Make make, bool indexFirst) {
        DBBench::MarkFieldCatalog(root, table);
        for (int f = 1; f <= fields; ++f)
            DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f)), kDBNumber,
                                 f == 1 && indexFirst ? static_cast<unsigned long>(DBField::kIndexKind0) : 0ul);
        proxies[table.GetSerialKeyValue()] = std::make_unique<StoredProxy>(*user, table);
        user->mProxies[table.GetSerialKeyValue()] = proxies[table.GetSerialKeyValue()].get();
        std::vector<std::unique_ptr<DBField>> open;
        std::vector<DBFieldSpec> specs;
        RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(*user, table, false);
        const DBDataType types[2] = {kDBNumber, kDBNumber};
        DBBench::OpenFields(*catalog, table, types, fields, open, specs);
        const std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, types, count, [&](DBData& value, long i, int f) {
                if (value.SetAsText(std::to_string(make(i + 1, f)), user->GetLocale(), kDBNumber) != 0) std::abort();
            });
        DBBench::ListCommitted(*file, table, ids, *proxies[table.GetSerialKeyValue()]);
        if (indexFirst) {
            DBIndexSetPtr index;
            (void)index.Reset(*user, table, kExact);
            if (!index || index->IndexAll(DBField::kIndexKind0) != 0) {
                std::fprintf(stderr, "db_lookup_bench: the index of table %llu was not built\n",
                             (unsigned long long)table.GetSerialKeyValue());
                std::abort();
            }
        }
    }
    HBSerialKey<5> Occurrence(const HBSerialKey<5>& table) {
        HBSerialKey<5> key{std::in_place, 0};
        if (SchemaTest::MakeOccurrence(*user, table, key) != 0) std::abort();
        user->mProxies[key.GetSerialKeyValue()] = proxies[table.GetSerialKeyValue()].get();
        return key;
    }
    void Relate(const HBSerialKey<5>& to, const HBSerialKey<5>& parentField) {
        HBSerialKey<5> relation{std::in_place, 0};
        if (SchemaTest::MakeRelationship(*user, parentOcc, to, relation) != 0 ||
            !SchemaTest::StoreJoinPredicates(*user, file.get(), relation,
                                             {DBJoinPred(DBJoinPred::kEqual, parentField, kExact)}))
            std::abort();
    }

    Fixture() {
        folder = DBBench::MakeFolder("qxlookupbenchXXXXXX");
        DBBench::StartEngine(256 * 1024);
        DBLockManager::Install(&locks);
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<User>(Locale(Locale::kEnglish), &session, dbFile.get());
        user->AddReference();
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        Table(root, kParentTable, 2, kLookups, [](long p, int f) { return f == 0 ? ExactValue(p) : BetweenValue(p); },
              false);
        Table(root, kChildTable, 1, Records(), [](long i, int) { return 2 * i; }, true);
        parentOcc = Occurrence(kParentTable);
        exactOcc = Occurrence(kChildTable);
        betweenOcc = Occurrence(kChildTable);
        Relate(exactOcc, kExact);
        Relate(betweenOcc, kBetween);
        if (parentSet.Reset(*user, parentOcc) != 0 || childSet.Reset(*user, exactOcc) != 0) std::abort();
        // Existence keys: even values exist, odd ones do not.
        const DBField field(*user, kChildTable, kExact);
        for (long k = 1; k <= kLookups; ++k) {
            DBData data;
            const long value = k % 2 ? ExactValue(k) : BetweenValue(k);
            if (data.SetAsText(std::to_string(value), user->GetLocale(), kDBNumber) != 0) std::abort();
            existenceKeys.emplace_back(std::in_place, 0);
            DBMetaTree::MakeIndexKey(existenceKeys.back(), data, kDBNumber,
                                     Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())));
        }
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", 256 * 1024, "db_lookup_bench");
        DBBench::Exec(db, "CREATE TABLE child(id INTEGER PRIMARY KEY, v INTEGER); BEGIN;", "db_lookup_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO child VALUES(?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (long i = 1; i <= Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_int64(insert, 2, 2 * i);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT; CREATE INDEX child_v ON child(v);", "db_lookup_bench");
#endif
        std::fprintf(stderr, "db_lookup_bench: %ld lookups and tests in %ld records\n", kLookups, Records());
    }

    // Every parent's lookup into the occurrence; answers the lookups done. Each answer is
    // checked: the exact record, or the next lower value's.
    long Lookups(const HBSerialKey<5>& occurrence, uint8_t type) {
        DBRelatedSet::Flush(*user);
        DBRecordCursor source(parentSet, HBSerialKey<9>(1));
        for (long p = 1; p <= kLookups; ++p) {
            source.Set(HBSerialKey<9>(uint64_t(p)));
            HBSerialKey<9> found(0);
            const DBError error = DBQuery::Get().PerformLookup(source, 0, occurrence, type, found);
            const long expected = (type == 0 ? ExactValue(p) : BetweenValue(p) - 1) / 2;
            if (error != 0 || found.GetSerialKeyValue() != uint64_t(expected)) {
                std::fprintf(stderr, "db_lookup_bench: parent %ld: error %d, record %llu for %ld\n", p, int(error),
                             (unsigned long long)found.GetSerialKeyValue(), expected);
                std::abort();
            }
        }
        return kLookups;
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void BM_LookupExact(benchmark::State& state) {
    Fixture& f = Shared();
    long done = 0;
    for (auto _ : state) done += f.Lookups(f.exactOcc, 0);
    Report(state, done);
}

void BM_LookupNextLower(benchmark::State& state) {
    Fixture& f = Shared();
    long done = 0;
    for (auto _ : state) done += f.Lookups(f.betweenOcc, 1);
    Report(state, done);
}

void BM_IsExisting(benchmark::State& state) {
    Fixture& f = Shared();
    const DBRecordCursor cursor(f.childSet, HBSerialKey<9>(1));
    const HBPosition none;
    long done = 0;
    for (auto _ : state) {
        long found = 0;
        for (const HBKey<255>& key : f.existenceKeys) {
            bool exists = false;
            if (DBQuery::Get().IsExisting(cursor, kExact, key, none, exists) != 0) std::abort();
            found += exists;
        }
        if (found != (kLookups + 1) / 2) std::abort();
        done += kLookups;
    }
    Report(state, done);
}

#ifdef QX_HAVE_SQLITE
// Steps the prepared statement once per value; answers the statements run. check sees
// each first column.
template <class Value, class Check>
long RunSQLite(sqlite3* db, const char* sql, Value value, Check check) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    DBBench::Exec(db, "BEGIN;", "db_lookup_bench");
    for (long p = 1; p <= kLookups; ++p) {
        sqlite3_bind_int64(statement, 1, value(p));
        if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
        check(p, sqlite3_column_int64(statement, 0));
        sqlite3_reset(statement);
    }
    DBBench::Exec(db, "COMMIT;", "db_lookup_bench");
    sqlite3_finalize(statement);
    return kLookups;
}

void BM_SQLiteExact(benchmark::State& state) {
    Fixture& f = Shared();
    long done = 0;
    for (auto _ : state)
        done += RunSQLite(f.db, "SELECT id FROM child WHERE v = ? ORDER BY id LIMIT 1", ExactValue,
                          [](long p, int64_t id) {
                              if (id != ExactValue(p) / 2) std::abort();
                          });
    Report(state, done);
}

void BM_SQLiteNextLower(benchmark::State& state) {
    Fixture& f = Shared();
    long done = 0;
    for (auto _ : state)
        done += RunSQLite(f.db, "SELECT id FROM child WHERE v < ? ORDER BY v DESC, id LIMIT 1", BetweenValue,
                          [](long p, int64_t id) {
                              if (id != (BetweenValue(p) - 1) / 2) std::abort();
                          });
    Report(state, done);
}

void BM_SQLiteExists(benchmark::State& state) {
    Fixture& f = Shared();
    long done = 0;
    for (auto _ : state) {
        long found = 0;
        done += RunSQLite(
            f.db, "SELECT EXISTS (SELECT 1 FROM child WHERE v = ?)",
            [](long k) { return k % 2 ? ExactValue(k) : BetweenValue(k); },
            [&](long, int64_t exists) { found += exists; });
        if (found != (kLookups + 1) / 2) std::abort();
    }
    Report(state, done);
}
#endif

}  // namespace

// One pass of every lookup or test per iteration; the median of five.
BENCHMARK(BM_LookupExact)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupNextLower)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_IsExisting)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteExact)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SQLiteNextLower)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SQLiteExists)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
#endif
