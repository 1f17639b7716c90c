// Sorting a table's records: the master record set of a table on a local file sorted by a
// number, by an English text and by the text then the number (the sort tree built from
// every record's values, then walked in order by a cursor), and 1,000 records whose number
// changed placed again at the idle update. The peer is SQLite on the same rows: SELECT id
// ... ORDER BY, stepped over every row, without an index (a sort) and with one (an ordered
// index scan), and the 1,000 changes twice: as UPDATEs that keep an index on the number, and
// as the ordered query run again through that index after the UPDATEs (only the query
// timed, as only the placing is timed on the engine's side). The engine orders text
// by the language's collation keys, which it makes from each value as it sorts; SQLite is
// measured twice on text: by its binary collation of the text, and by a column holding each
// text's English collation key (ICU, tertiary strength) made beforehand, so that both sides
// compare collation keys. Left different: SQLite is not charged for making those keys.
// Both are warm, with the same cache size, and neither syncs.
//
// QX_SORT_BENCH_RECORDS sets the number of records (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;

long Records() {
    static const long records = DBBench::RecordsFrom("QX_SORT_BENCH_RECORDS", 1000000);
    return records;
}
constexpr long kChanged = 1000;

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) * 2); }

constexpr DBDataType kTypes[2] = {kDBNumber, kDBText};
const char* kWords[] = {"Ada", "grace", "Alan", "edsger", "Barbara", "donald", "Frances", "john", "Käthe", "Émile"};
std::string TextOf(long i) {
    return std::string(kWords[(i * 7) % 10]) + " " + kWords[(i / 10) % 10] + " " + std::to_string((i * 7919) % 100003);
}
double NumberOf(long i) { return double((i * 37 + 101) % 1000003) / 100.0 - 2500.0; }
double ChangedNumberOf(long i, long round) { return double((i * 53 + round * 17) % 1000003) / 100.0 - 2500.0; }

using DBBench::StoredProxy;

struct Fixture : DBBench::Database {
    std::string folder;
    std::unique_ptr<StoredProxy> proxy;
    RefCountedObjPtr<DBFieldCatalog> catalog;
    std::vector<std::unique_ptr<DBField>> fields;
    std::vector<DBFieldSpec> specs;
    DBRecordSetPtr set;
    HBSerialKey<5> table{129};
    HBPosition root;
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    Fixture() {
        folder = DBBench::MakeFolder("qxsortbenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        CreateDatabase(folder);
        proxy = std::make_unique<StoredProxy>(*user, table);
        user->mProxy = proxy.get();
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        for (int f = 0; f < 2; ++f) DBBench::DefineField(root, table, HBSerialKey<5>(uint64_t(f + 1)), kTypes[f]);
        catalog = new DBFieldCatalog(*user, table, false);
        DBBench::OpenFields(*catalog, table, kTypes, 2, fields, specs);
        char text[48];
        std::vector<uint64_t> ids =
            DBBench::WriteRecords(root, *user, table, specs, kTypes, Records(), [&](DBData& value, long i, int f) {
                std::string stored = TextOf(i);
                if (f == 0) {
                    std::snprintf(text, sizeof text, "%.2f", NumberOf(i));
                    stored = text;
                }
                if (value.SetAsText(stored, user->GetLocale(), kTypes[f]) != 0) std::abort();
            });
        for (uint64_t id : ids) proxy->mMaster->Add(HBSerialKey<9>(id));
        if (set.Reset(*user, table, *proxy) != 0) std::abort();
#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "OFF", CacheKiB(), "db_sort_bench");
        DBBench::Exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, n REAL, t TEXT, k BLOB); BEGIN;", "db_sort_bench");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?,?,?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en"), status));
        if (U_FAILURE(status)) std::abort();
        collator->setStrength(icu::Collator::TERTIARY);
        std::vector<uint8_t> sortKey(512);
        for (long i = 0; i < Records(); ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_double(insert, 2, NumberOf(i));
            const std::string t = TextOf(i);
            sqlite3_bind_text(insert, 3, t.data(), int(t.size()), SQLITE_TRANSIENT);
            const icu::UnicodeString text = icu::UnicodeString::fromUTF8(t);
            int32_t length = collator->getSortKey(text, sortKey.data(), int32_t(sortKey.size()));
            if (length > int32_t(sortKey.size())) {
                sortKey.resize(size_t(length));
                length = collator->getSortKey(text, sortKey.data(), int32_t(sortKey.size()));
            }
            sqlite3_bind_blob(insert, 4, sortKey.data(), length, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        DBBench::Exec(db, "COMMIT;", "db_sort_bench");
#endif
        std::fprintf(stderr, "db_sort_bench: %ld records\n", Records());
    }

    DBSortSpec Spec(std::initializer_list<int> columns) const {
        DBSortSpec spec;
        for (int c : columns) {
            DBSortSpec::Entry entry;
            entry.mFieldSpec = specs[size_t(c)];
            spec.mVector.push_back(entry);
        }
        return spec;
    }
    // Writes a record's number.
    void PutNumber(uint64_t id, double number) {
        Path path{std::in_place, 0};
        path.Concat(table, KItems, HBSerialKey<9>(id));
        HBPosition record(root, path);
        HBKey<HBAbstractKey::kMaxLength> key;
        specs[0].GetFieldRepetitionKey(key);
        char text[48];
        std::snprintf(text, sizeof text, "%.2f", number);
        DBData value;
        if (value.SetAsText(std::string(text), user->GetLocale(), kDBNumber) != 0 ||
            value.Save(*user, record, key, kDBNumber, table) != 0)
            std::abort();
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void SortAndWalk(benchmark::State& state, std::initializer_list<int> columns) {
    Fixture& f = Shared();
    const DBSortSpec spec = f.Spec(columns);
    long walked = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        if (f.set->Sort(spec, true) != 0) std::abort();
        std::unique_ptr<DBCursor> cursor = f.set->MakeCursor();
        long n = 0;
        while (cursor->GetNext()) sum += cursor->GetRowKey().GetSerialKeyValue(), ++n;
        if (n != Records()) std::abort();
        walked += n;
    }
    benchmark::DoNotOptimize(sum);
    Report(state, walked);
}
void BM_SortByNumber(benchmark::State& state) { SortAndWalk(state, {0}); }
void BM_SortByText(benchmark::State& state) { SortAndWalk(state, {1}); }
void BM_SortByTextThenNumber(benchmark::State& state) { SortAndWalk(state, {1, 0}); }

// 1,000 records' numbers change; the changes are reported and placed at the idle update.
void BM_ReplaceChangedRecords(benchmark::State& state) {
    Fixture& f = Shared();
    if (f.set->Sort(f.Spec({0}), true) != 0) std::abort();
    long round = 0, placed = 0;
    const DBFieldSpec field = f.specs[0];
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (long i = 0; i < kChanged; ++i) f.PutNumber(uint64_t(1 + (i * 997 + round) % Records()), ChangedNumberOf(i, round));
        state.ResumeTiming();
        for (long i = 0; i < kChanged; ++i) {
            const HBSerialKey<9> rid(uint64_t(1 + (i * 997 + round) % Records()));
            f.set->AdjustOrder(0x200, f.table, &rid, nullptr, &field);
        }
        while (f.set->UpdateOrder()) {
        }
        placed += kChanged;
    }
    Report(state, placed);
}

#ifdef QX_HAVE_SQLITE
void SQLiteOrdered(benchmark::State& state, const char* sql, const char* index) {
    Fixture& f = Shared();
    DBBench::Exec(f.db, "DROP INDEX IF EXISTS ix;", "db_sort_bench");
    if (index) DBBench::Exec(f.db, index, "db_sort_bench");
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, sql, -1, &select, nullptr) != SQLITE_OK) std::abort();
    long walked = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        long n = 0;
        while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int64(select, 0), ++n;
        sqlite3_reset(select);
        if (n != Records()) std::abort();
        walked += n;
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    Report(state, walked);
}
void BM_SQLiteOrderByNumber(benchmark::State& state) { SQLiteOrdered(state, "SELECT id FROM r ORDER BY n", nullptr); }
void BM_SQLiteOrderByText(benchmark::State& state) { SQLiteOrdered(state, "SELECT id FROM r ORDER BY t", nullptr); }
void BM_SQLiteOrderByTextThenNumber(benchmark::State& state) {
    SQLiteOrdered(state, "SELECT id FROM r ORDER BY t, n", nullptr);
}
void BM_SQLiteOrderByTextKey(benchmark::State& state) { SQLiteOrdered(state, "SELECT id FROM r ORDER BY k", nullptr); }
void BM_SQLiteOrderByTextKeyThenNumber(benchmark::State& state) {
    SQLiteOrdered(state, "SELECT id FROM r ORDER BY k, n", nullptr);
}
void BM_SQLiteIndexScanByNumber(benchmark::State& state) {
    SQLiteOrdered(state, "SELECT id FROM r ORDER BY n", "CREATE INDEX ix ON r(n);");
}
void BM_SQLiteIndexScanByText(benchmark::State& state) {
    SQLiteOrdered(state, "SELECT id FROM r ORDER BY t", "CREATE INDEX ix ON r(t);");
}
void BM_SQLiteIndexScanByTextThenNumber(benchmark::State& state) {
    SQLiteOrdered(state, "SELECT id FROM r ORDER BY t, n", "CREATE INDEX ix ON r(t, n);");
}
// The same 1,000 changes as UPDATEs through the index on the number.
void BM_SQLiteReplaceChangedRows(benchmark::State& state) {
    Fixture& f = Shared();
    DBBench::Exec(f.db, "DROP INDEX IF EXISTS ix; CREATE INDEX ix ON r(n);", "db_sort_bench");
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(f.db, "UPDATE r SET n = ? WHERE id = ?", -1, &update, nullptr) != SQLITE_OK) std::abort();
    long round = 0, placed = 0;
    for (auto _ : state) {
        ++round;
        DBBench::Exec(f.db, "BEGIN;", "db_sort_bench");
        for (long i = 0; i < kChanged; ++i) {
            sqlite3_bind_double(update, 1, ChangedNumberOf(i, round));
            sqlite3_bind_int64(update, 2, 1 + (i * 997 + round) % Records());
            if (sqlite3_step(update) != SQLITE_DONE) std::abort();
            sqlite3_reset(update);
        }
        DBBench::Exec(f.db, "COMMIT;", "db_sort_bench");
        placed += kChanged;
    }
    sqlite3_finalize(update);
    Report(state, placed);
}
// The same 1,000 changes made (untimed, the index on the number kept), then the order asked
// for again: the ordered query re-run over every row through that index, as a client without
// a kept order re-queries after a change.
void BM_SQLiteRequeryChangedRows(benchmark::State& state) {
    Fixture& f = Shared();
    DBBench::Exec(f.db, "DROP INDEX IF EXISTS ix; CREATE INDEX ix ON r(n);", "db_sort_bench");
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(f.db, "UPDATE r SET n = ? WHERE id = ?", -1, &update, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(f.db, "SELECT id FROM r ORDER BY n", -1, &select, nullptr) != SQLITE_OK)
        std::abort();
    long round = 0, placed = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        DBBench::Exec(f.db, "BEGIN;", "db_sort_bench");
        for (long i = 0; i < kChanged; ++i) {
            sqlite3_bind_double(update, 1, ChangedNumberOf(i, round));
            sqlite3_bind_int64(update, 2, 1 + (i * 997 + round) % Records());
            if (sqlite3_step(update) != SQLITE_DONE) std::abort();
            sqlite3_reset(update);
        }
        DBBench::Exec(f.db, "COMMIT;", "db_sort_bench");
        state.ResumeTiming();
        long n = 0;
        while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int64(select, 0), ++n;
        sqlite3_reset(select);
        if (n != Records()) std::abort();
        placed += kChanged;
    }
    sqlite3_finalize(update);
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    Report(state, placed);
}
#endif

}  // namespace

BENCHMARK(BM_SortByNumber)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SortByText)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SortByTextThenNumber)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReplaceChangedRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteOrderByNumber)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteOrderByText)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteOrderByTextThenNumber)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteOrderByTextKey)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteOrderByTextKeyThenNumber)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteIndexScanByNumber)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteIndexScanByText)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteIndexScanByTextThenNumber)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteReplaceChangedRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteRequeryChangedRows)->Unit(benchmark::kMillisecond)->Iterations(3);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_sort_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
