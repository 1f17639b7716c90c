// Converting a text field to dates over every record of a table by the table update that
// follows the field's change: the deferred list asks for the conversion, the updater takes
// the table lock, walks the records in one pass (each value loaded as a date, validated, and
// written anew when its text changes), commits every 512 records and deletes the list. Half
// of the texts carry a leading space (" 3/4/2021"), which the conversion drops by writing
// the value anew; the others stay as stored.
//
// The peer is SQLite converting the same texts (ISO dates, the form its date() reads) into a
// second column with one UPDATE t SET d = date(txt) in one transaction. Both stores are warm;
// SQLite writes its pages into its file (journal in memory, no syncing).
//
// The pass writes each batch's converted values and raised counts at the batch's end,
// through one in-order writer; the one-by-one run writes each record as it goes, as the
// pass did before.
//
// Between iterations, outside the timing, the engine's texts and list are written again and
// SQLite's column emptied. The installed lock manager refuses every lock until the engine's
// local lock manager exists; a granting one stands in for it here.
//
// QX_UPDATE_BENCH_RECORDS sets the number of records (default 1,000,000).

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Fields/RCUpdateTable.h"
#include "Support/Text/Text.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;

long Records() {
    static const long records = DBBench::RecordsFrom("QX_UPDATE_BENCH_RECORDS", 1000000);
    return records;
}

unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) / 4); }

int Year(long i) { return 1900 + int(i % 200); }
int Month(long i) { return 1 + int((i / 200) % 12); }
int Day(long i) { return 1 + int((i / 2400) % 28); }
// The engine's text of the i-th record, in the file's (English) date form.
std::string EngineText(long i) {
    char text[24];
    std::snprintf(text, sizeof text, i % 2 ? " %d/%d/%04d" : "%d/%d/%04d", Month(i), Day(i), Year(i));
    return text;
}

// The table's proxy: the set of all its records.
class RecordsProxy : public CursorTest::ScriptedTableProxy {
public:
    using ScriptedTableProxy::ScriptedTableProxy;
    DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const override {
        set = new CursorTest::MemoryRowSet(&mUser, mTable, mRecords.mIds);
        return 0;
    }
};

struct Fixture : DBBench::Database {
    std::unique_ptr<RecordsProxy> proxy;
    DBBench::GrantingLockManager locks;
    HBSerialKey<5> table{129};
    HBSerialKey<5> field{1};
    Path valueKey{std::in_place, 0};
#ifdef QX_HAVE_SQLITE
    sqlite3* db = nullptr;
#endif

    Fixture() {
        const std::string folder = DBBench::MakeFolder("qxupdatebenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        DBLockManager::Install(&locks);  // for the life of the process
        CreateDatabase(folder);
        proxy = std::make_unique<RecordsProxy>(*user, table);
        user->mProxy = proxy.get();
        DBFieldSpec(table, field, 1).GetFieldRepetitionKey(valueKey);

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, table);
        DBBench::DefineField(root, table, field, kDBDate);  // the field after its change: a date
        for (long i = 0; i < Records(); ++i) proxy->mRecords.mIds.push_back(uint64_t(i + 1));
        WriteTexts();

#ifdef QX_HAVE_SQLITE
        db = DBBench::OpenSQLite(folder, "MEMORY", CacheKiB(), "db_update_bench");
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT, d TEXT); BEGIN;");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO t(id, txt) VALUES(?, ?)", -1, &insert, nullptr) != SQLITE_OK)
            std::abort();
        char text[24];
        for (long i = 0; i < Records(); ++i) {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", Year(i), Month(i), Day(i));
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, text, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT;");
#endif
    }

    // Every record's text as it was before the change, and the list asking for dates.
    [[gnu::noinline]] void WriteTexts() {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBData value;
        for (long i = 0; i < Records(); ++i) {
            Path record{std::in_place, 0};
            record.Concat(table, KItems, HBSerialKey<9>(uint64_t(i + 1)));
            HBPosition node(root, record);
            if (value.SetAsText(EngineText(i), Locale(Locale::kEnglish), kDBText) != 0 ||
                value.Save(*user, node, valueKey, kDBText, table) != 0)
                std::abort();
        }
        Path list{std::in_place, 0};
        list.Concat(table, KCatalog, KIndex, KDeferred);
        HBPosition node(root, list);
        const unsigned char flags[4] = {0, 0, 0x04, 0x40};
        if (!node.Put(field, flags, 4)) std::abort();
        node.Disassociate();
        user->NotifyCatalogChange(list, true);
    }

    // That the dates are there: a sample of records read back.
    [[gnu::noinline]] void CheckConverted() {
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        Path list{std::in_place, 0};
        list.Concat(table, KCatalog, KIndex, KDeferred);
        if (root.Get(list) != HBPosition::kNoEntry) {
            std::fprintf(stderr, "db_update_bench: the list is still there\n");
            std::abort();
        }
        DBData value;
        for (long i = 1; i < Records(); i += std::max(1L, Records() / 97)) {
            Path record{std::in_place, 0};
            record.Concat(table, KItems, HBSerialKey<9>(uint64_t(i + 1)));
            HBPosition node;
            if (!node.GetAnchor(root, record) || value.Load(*user, node, valueKey, kDBText, 0xFFFF, table) != 0)
                std::abort();
            char expected[24];
            std::snprintf(expected, sizeof expected, "%d/%d/%04d", Month(i), Day(i), Year(i));
            if (value.GetAsText().GetLength() != std::string(expected).size()) {
                std::fprintf(stderr, "db_update_bench: record %ld not converted\n", i + 1);
                std::abort();
            }
        }
    }

#ifdef QX_HAVE_SQLITE
    void Exec(const char* sql) const { DBBench::Exec(db, sql, "db_update_bench"); }
#endif
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

void UpdateTextToDate(benchmark::State& state, bool batched) {
    Fixture& f = Shared();
    long converted = 0;
    TableUpdater::sBatchWrites = batched;
    for (auto _ : state) {
        TableUpdater updater(*f.user, f.table);
        const DBError error = updater.DoUpdate(f.session.GetID(), nullptr, true);
        if (error != 0) {
            std::fprintf(stderr, "db_update_bench: update failed with %d\n", int(error));
            std::abort();
        }
        state.PauseTiming();
        f.CheckConverted();
        f.WriteTexts();
        state.ResumeTiming();
        converted += Records();
    }
    TableUpdater::sBatchWrites = true;
    Report(state, converted);
}

void BM_TableUpdateTextToDate(benchmark::State& state) { UpdateTextToDate(state, true); }
// The same pass writing each record as it goes, for the batched writes' gain.
void BM_TableUpdateTextToDateOneByOne(benchmark::State& state) { UpdateTextToDate(state, false); }

#ifdef QX_HAVE_SQLITE
void BM_SQLiteUpdateTextToDate(benchmark::State& state) {
    Fixture& f = Shared();
    long converted = 0;
    for (auto _ : state) {
        f.Exec("BEGIN; UPDATE t SET d = date(txt); COMMIT;");
        if (sqlite3_changes(f.db) != Records()) std::abort();
        state.PauseTiming();
        f.Exec("UPDATE t SET d = NULL;");
        state.ResumeTiming();
        converted += Records();
    }
    Report(state, converted);
}
#endif

}  // namespace

BENCHMARK(BM_TableUpdateTextToDate)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TableUpdateTextToDateOneByOne)->Unit(benchmark::kMillisecond)->Iterations(2);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteUpdateTextToDate)->Unit(benchmark::kMillisecond)->Iterations(2);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_update_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
