// Cascading deletes: every record of a parent table deleted through a relationship that
// deletes the related records of a child table with each parent, ten children per parent.
// The engine's measure is the deletion and its commit: the cascader queues the parents,
// locks them, joins them to their children through the child table's value index of the
// parent key (each generation's keys projected at once, one index search per parent),
// locks and queues the children, adds every record to the transaction as deleted, and the
// commit removes the records (neighbours of a page in one pass), their index entries and
// their master-list places under their upgraded locks.
//
// The peer is SQLite with the same rows, the child's parent key a foreign key declared ON
// DELETE CASCADE with an index on it, foreign keys on, deleting every parent in one
// transaction, committed with the engine's promise: a rollback journal kept and its
// header zeroed at commit (journal_mode=PERSIST) with synchronous=FULL, which syncs the
// journal, the database and the zeroed header.
//
// Each repetition deletes from a freshly made database (made outside the timing).
//
// QX_CASCADE_BENCH_PARENTS sets the number of parents (default 100,000).

#include "bench/db_bench_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Numbers/FixPt.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;
using DBBench::StoredProxy;

constexpr long kChildren = 10;
long Parents() {
    static const long parents = DBBench::RecordsFrom("QX_CASCADE_BENCH_PARENTS", 100000);
    return parents;
}
long Records() { return Parents() * (kChildren + 1); }
unsigned long CacheKiB() { return std::max(64ul * 1024, static_cast<unsigned long>(Records()) / 2); }

const HBSerialKey<5> kParentTable{129}, kChildTable{130};
const HBSerialKey<5> kKeyField{1};   // the parent's key; the child's parent key
const HBSerialKey<5> kNoteField{2};  // a text of the child's

// Child c (from 0) belongs to parent c / 10 + 1.
long ParentOf(long child) { return child / kChildren + 1; }
std::string NoteOf(long child) { return "child note " + std::to_string(child % 977); }

// A file user with every access, answering the two tables' proxies by table or occurrence.
class CascadeUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        if (table == kParentTable || table == mParentOcc) return mParents;
        if (table == kChildTable || table == mChildOcc) return mChildren;
        return nullptr;
    }
    DBTableProxy* mParents = nullptr;
    DBTableProxy* mChildren = nullptr;
    HBSerialKey<5> mParentOcc{std::in_place, 0};
    HBSerialKey<5> mChildOcc{std::in_place, 0};
};

// One database of parents and children, made in its own folder and closed when it goes.
struct Round {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    RefCountedObjPtr<CascadeUser> user;
    std::unique_ptr<StoredProxy> parents, children;
    DBRecordSetPtr parentRows;  // every parent

    explicit Round(int n) {
        folder = DBBench::Folder() + "/round" + std::to_string(n);
        std::filesystem::create_directory(folder);
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = new CascadeUser(Locale(Locale::kEnglish), &session, dbFile.get());
        session.AddFileUser(*user);  // the cascader finds the file's user through its session

        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, kParentTable);
        DBBench::DefineField(root, kParentTable, kKeyField, kDBNumber);
        DBBench::MarkFieldCatalog(root, kChildTable);
        DBBench::DefineField(root, kChildTable, kKeyField, kDBNumber, DBField::kIndexKind0);
        DBBench::DefineField(root, kChildTable, kNoteField, kDBText);
        parents = std::make_unique<StoredProxy>(*user, kParentTable);
        children = std::make_unique<StoredProxy>(*user, kChildTable);
        user->mParents = parents.get();
        user->mChildren = children.get();
        user->mParentOcc = Occurrence(kParentTable);
        user->mChildOcc = Occurrence(kChildTable);
        Relate();
        // Deleting a parent cascades through its occurrence; the children's occurrence
        // takes part in a cascading relationship too, from the other side.
        parents->GetFileReferences().Add(user->mParentOcc, user.Get(), DBTableProxy::TableReferenceList::kHasCascade);
        children->GetFileReferences().Add(user->mChildOcc, user.Get(), DBTableProxy::TableReferenceList::kHasCascade);

        const DBDataType parentTypes[] = {kDBNumber};
        const DBDataType childTypes[] = {kDBNumber, kDBText};
        Write(root, kParentTable, parentTypes, 1, Parents(),
                                                      [](DBData& value, long i, int) { Number(value, i + 1); });
        Write(root, kChildTable, childTypes, 2, Parents() * kChildren, [](DBData& value, long i, int f) {
            if (f == 0) {
                Number(value, ParentOf(i));
            } else if (value.SetAsText(NoteOf(i), Locale(Locale::kEnglish), kDBText) != 0) {
                std::abort();
            }
        });
        DBIndexSetPtr index;
        (void)index.Reset(*user, kChildTable, kKeyField);
        if (!index || index->IndexAll(DBField::kIndexKind0) != 0) std::abort();
        index = DBIndexSetPtr();
        if (parentRows.Reset(*user, user->mParentOcc, *parents) != 0 || !parentRows) std::abort();
        if (!file->Flush()) std::abort();
    }

    ~Round() {
        parentRows = DBRecordSetPtr();
        parents->ClearIndexSets();
        children->ClearIndexSets();
        user->mParents = user->mChildren = nullptr;
        session.RemoveFileUser(*user);
        user = nullptr;
        parents.reset();
        children.reset();
        dbFile.reset();
        file->Close();
        file.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static void Number(DBData& value, long n) { value.SetAsNumber(FixPt(double(n), 16), kDBNumber); }

    // Records 1..count of the table written in their stored form and listed as created and
    // committed records are.
    template <class Make>
    std::vector<uint64_t> Write(HBPosition& root, const HBSerialKey<5>& table, const DBDataType* types, int fieldCount,
                                long count, Make&& make) {
        RefCountedObjPtr<DBFieldCatalog> catalog = user->GetFieldCatalog(table);
        if (!catalog) std::abort();
        std::vector<std::unique_ptr<DBField>> fields;
        std::vector<DBFieldSpec> specs;
        DBBench::OpenFields(*catalog, table, types, fieldCount, fields, specs);
        std::vector<uint64_t> ids = DBBench::WriteRecords(root, *user, table, specs, types, count, make);
        DBBench::ListCommitted(*file, table, ids, table == kParentTable ? *parents : *children);
        return ids;
    }

    HBSerialKey<5> Occurrence(const HBSerialKey<5>& table) {
        HBSerialKey<5> key{std::in_place, 0};
        if (SchemaTest::MakeOccurrence(*user, table, key) != 0) std::abort();
        return key;
    }

    // Parent key = child's parent key, deleting the related children with a parent.
    void Relate() {
        HBSerialKey<5> relation{std::in_place, 0};
        if (SchemaTest::MakeRelationship(*user, user->mParentOcc, user->mChildOcc, relation) != 0 ||
            !SchemaTest::StoreJoinPredicates(*user, file.get(), relation,
                                             {DBJoinPred(DBJoinPred::kEqual, kKeyField, kKeyField)}) ||
            !SchemaTest::StoreRelationOptions(*user, file.get(), relation, DBRelation::kDeleteRightWithLeft))
            std::abort();
    }

    // Every parent deleted with its children, and the transaction committed.
    void DeleteAll() {
        DBTransaction transaction;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(parentRows.Get()));
        if (const DBError error = cursor.DeleteAll(transaction, nullptr); error != 0) {
            std::fprintf(stderr, "db_cascade_bench: deleting failed with %d\n", int(error));
            std::abort();
        }
        if (transaction.GetRowCount() != uint64_t(Records())) {
            std::fprintf(stderr, "db_cascade_bench: %llu records to delete, not %ld\n",
                         static_cast<unsigned long long>(transaction.GetRowCount()), Records());
            std::abort();
        }
        if (const DBError error = transaction.Commit(nullptr, false, false); error != 0) {
            std::fprintf(stderr, "db_cascade_bench: commit failed with %d\n", int(error));
            std::abort();
        }
    }

    // No record is left in the file: neither in the tables' master lists nor as records.
    [[gnu::noinline]] void CheckEmpty() {
        for (const HBSerialKey<5>& table : {kParentTable, kChildTable}) {
            Path listPath{std::in_place, 0};
            listPath.Concat(table, KMasterList);
            const DBRidList stored(file.get(), listPath, false);
            HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
            if (stored.NextAfter(rid, rid)) {
                std::fprintf(stderr, "db_cascade_bench: record %llu left in a master list\n",
                             static_cast<unsigned long long>(rid.GetSerialKeyValue()));
                std::abort();
            }
        }
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        for (long c = 1; c <= Parents() * kChildren; c += std::max(1L, Parents() / 7)) {
            Path record{std::in_place, 0};
            record.Concat(kChildTable, KItems, HBSerialKey<9>(uint64_t(c)));
            if (root.Get(record) != HBPosition::kNoEntry) {
                std::fprintf(stderr, "db_cascade_bench: child %ld still stored\n", c);
                std::abort();
            }
        }
    }
};

void StartOnce() {
    static const bool started = [] {
        DBBench::MakeFolder("qxcascadebenchXXXXXX");
        DBBench::StartEngine(CacheKiB());
        // Kept with the rollback journal, the promise of its peer here (db_commit_bench
        // measures the write-ahead log files are kept with by default beside SQLite's WAL).
        HBEngine::sEngine->mLogMode = 0;
        DBLockMgr::Startup();  // the process's lock manager, for the life of the process
        std::fprintf(stderr, "db_cascade_bench: %ld parents of %ld children\n", Parents(), kChildren);
        return true;
    }();
    (void)started;
}

void BM_CascadingDeleteOfEveryParent(benchmark::State& state) {
    StartOnce();
    static int rounds = 0;
    long deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto round = std::make_unique<Round>(++rounds);
        state.ResumeTiming();
        round->DeleteAll();
        state.PauseTiming();
        round->CheckEmpty();
        round.reset();
        state.ResumeTiming();
        deleted += Records();
    }
    Report(state, deleted);
}

#ifdef QX_HAVE_SQLITE
void SQLiteExec(sqlite3* db, const char* sql) { DBBench::Exec(db, sql, "db_cascade_bench"); }

void BM_SQLiteOnDeleteCascadeOfEveryParent(benchmark::State& state) {
    StartOnce();
    sqlite3* db = DBBench::OpenDurableSQLite(DBBench::Folder(), CacheKiB(), "db_cascade_bench");
    SQLiteExec(db, "PRAGMA foreign_keys=ON;");
    long deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SQLiteExec(db,
                   "DROP TABLE IF EXISTS child; DROP TABLE IF EXISTS parent;"
                   " CREATE TABLE parent(id INTEGER PRIMARY KEY, k REAL);"
                   " CREATE TABLE child(id INTEGER PRIMARY KEY,"
                   " parent INTEGER REFERENCES parent(id) ON DELETE CASCADE, note TEXT);"
                   " CREATE INDEX child_parent ON child(parent); BEGIN;");
        sqlite3_stmt* parent = nullptr;
        sqlite3_stmt* child = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO parent VALUES(?1, ?1)", -1, &parent, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "INSERT INTO child VALUES(?, ?, ?)", -1, &child, nullptr) != SQLITE_OK)
            std::abort();
        for (long p = 1; p <= Parents(); ++p) {
            sqlite3_bind_int64(parent, 1, p);
            if (sqlite3_step(parent) != SQLITE_DONE) std::abort();
            sqlite3_reset(parent);
        }
        for (long c = 0; c < Parents() * kChildren; ++c) {
            const std::string note = NoteOf(c);
            sqlite3_bind_int64(child, 1, c + 1);
            sqlite3_bind_int64(child, 2, ParentOf(c));
            sqlite3_bind_text(child, 3, note.data(), int(note.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(child) != SQLITE_DONE) std::abort();
            sqlite3_reset(child);
        }
        sqlite3_finalize(parent);
        sqlite3_finalize(child);
        SQLiteExec(db, "COMMIT;");
        state.ResumeTiming();
        // A condition keeps SQLite from emptying the table without visiting its rows.
        SQLiteExec(db, "BEGIN; DELETE FROM parent WHERE id >= 1; COMMIT;");
        state.PauseTiming();
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM child) + (SELECT count(*) FROM parent)", -1, &count,
                               nullptr) != SQLITE_OK ||
            sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int64(count, 0) != 0)
            std::abort();
        sqlite3_finalize(count);
        state.ResumeTiming();
        deleted += Records();
    }
    sqlite3_close(db);
    Report(state, deleted);
}
#endif

}  // namespace

// One deletion per repetition, the median of five; the syncs count, so wall time.
BENCHMARK(BM_CascadingDeleteOfEveryParent)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);
#ifdef QX_HAVE_SQLITE
BENCHMARK(BM_SQLiteOnDeleteCascadeOfEveryParent)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);
#else
static const int kNoPeer = [] {
    std::fprintf(stderr, "db_cascade_bench: SQLite not found (libsqlite3-dev); measuring without it\n");
    return 0;
}();
#endif
