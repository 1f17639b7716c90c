// Aggregates of a related field and run-time evaluation.
//
// Aggregates: for each of 10,000 parents, Sum, Average and Count of the amounts of its 100
// children, through the relationship parent number = child number (the child field
// indexed). Auto-summed: the aggregate functions as the solver calls them, answered by the
// summary machinery over each related set (after the first pass the sets and their sums
// are cached, as they stay while no child changes). Walked: the same aggregators with
// auto-summing off, reading every related record's amount. The peer is SQLite 3.40 on the
// same rows: SELECT (SELECT SUM(amount) FROM child WHERE parent = p.id) FROM parent p, and
// AVG and COUNT alike, through an index on the foreign key, all in one read transaction.
//
// Evaluate: a 100-character arithmetic text parsed, compiled and evaluated 100,000 times
// (DBDataArg::Evaluate, as the solver calls it) beside SQLite preparing and stepping
// SELECT of the same expression.
//
// QX_AGGREGATE_BENCH_PARENTS sets the number of parents (default 10,000).

#include "bench/db_bench_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBAggregator.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Numbers/FixPt.h"
#include "bench/db_stored_proxy.h"

using namespace Quarn;

namespace {

using DBBench::Path;
using DBBench::Report;

constexpr long kChildren = 100;
constexpr long kEvaluations = 100000;
long Parents() {
    // The environment is read on the first call only, so all loops and checks agree on the number
    // of parents.
    static const long parents = DBBench::RecordsFrom("QX_AGGREGATE_BENCH_PARENTS", 10000);
    return parents;
}

// 100 characters of arithmetic, the same text for both engines.
const char kExpression[] =
    "((12.5 + 7.25) * 3 - 48 / 6) * (2.5 - 1.25) + (100 - 37.5) / 2.5 + 17 * 3 - (9.75 + 0.25) * 4 + 1.25";
// The size includes the closing zero of the literal, hence the 1 taken off.
static_assert(sizeof kExpression - 1 == 100, "the text is 100 characters long");

// Leads the engine from a table key to one of the two stored tables. The parent answers to its
// table key 129 and to its occurrence; any other key gets the child. The pointers are borrowed
// from the fixture, which owns the proxies.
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

template <class Base>
class Walked : public Base {
public:
    using Base::Base;
    // The one difference from the base aggregator, so the two timings differ only by the way the
    // records are summed.
    bool CanAutoSum() const override { return false; }
};

// Field 1 holds the matching number in both tables; field 2, the amount, exists only in the child.
// The type lists below follow the same order.
const HBSerialKey<5> kMatchField(1), kAmountField(2);
constexpr DBDataType kParentTypes[1] = {kDBNumber};
constexpr DBDataType kChildTypes[2] = {kDBNumber, kDBNumber};

// Holds the same parents and children twice, once in the engine's file and once in SQLite, with
// the expected total to check both. The constructor does all the loading, and any failure there
// aborts, since figures from half-loaded data would mean nothing.
struct Fixture {
    std::string folder;
    std::unique_ptr<HBFile> file;
    DBSession session{7};
    std::unique_ptr<DBFile> dbFile;
    std::unique_ptr<User> user;
    DBBench::GrantingLockManager locks;
    std::unique_ptr<DBBench::StoredProxy> parents, children;
    HBSerialKey<5> childOcc{std::in_place, 0};
    DBRecordSetPtr parentSet;
    long long expectedTotal = 0;  // of every child's amount, in hundredths
    sqlite3* db = nullptr;

    HBSerialKey<5> Occurrence(const HBSerialKey<5>& table) {
        HBSerialKey<5> key{std::in_place, 0};
        if (SchemaTest::MakeOccurrence(*user, table, key) != 0) std::abort();
        return key;
    }
    // Child c of parent p holds (p + c) % 1000 hundredths: sums stay exact.
    static long long Cents(long p, long c) { return (p * 7 + c * 13) % 1000; }

    Fixture() {
        folder = DBBench::MakeFolder("qxaggregatebenchXXXXXX");
        DBBench::StartEngine(256 * 1024);
        // Installed by address, so the member has to live as long as the engine may use it; the
        // fixture is never deleted.
        DBLockManager::Install(&locks);
        file = DBBench::CreateStorage(folder);
        dbFile = std::make_unique<DBFile>(file.get());
        user = std::make_unique<User>(Locale(Locale::kEnglish), &session, dbFile.get());
        // A reference of the fixture's own, as the object belongs to a unique_ptr and not to the
        // counted pointers that may come and go.
        user->AddReference();
        const HBSerialKey<5> parentTable(129), childTable(130);
        HBPosition root;
        if (!root.SetAnchorToRoot(file.get())) std::abort();
        DBBench::MarkFieldCatalog(root, parentTable);
        DBBench::MarkFieldCatalog(root, childTable);
        parents = std::make_unique<DBBench::StoredProxy>(*user, parentTable);
        children = std::make_unique<DBBench::StoredProxy>(*user, childTable);
        // Set before the occurrences are made, so that a lookup through the user finds a table
        // from here on.
        user->mParents = parents.get();
        user->mChildren = children.get();
        user->mParentOcc = Occurrence(parentTable);
        childOcc = Occurrence(childTable);
        DBBench::DefineField(root, parentTable, kMatchField, kDBNumber);
        // Only the child's match field is indexed, as the relationship is followed from parent to
        // child. The index is filled after all the rows are stored.
        DBBench::DefineField(root, childTable, kMatchField, kDBNumber, DBField::kIndexKind0);
        DBBench::DefineField(root, childTable, kAmountField, kDBNumber);
        HBSerialKey<5> relation{std::in_place, 0};
        // The relationship is one equality: field 1 of the parent against field 1 of the child.
        if (SchemaTest::MakeRelationship(*user, user->mParentOcc, childOcc, relation) != 0 ||
            !SchemaTest::StoreJoinPredicates(*user, file.get(), relation,
                                             {DBJoinPred(DBJoinPred::kEqual, kMatchField, kMatchField)}))
            std::abort();
        std::vector<std::unique_ptr<DBField>> fields;
        std::vector<DBFieldSpec> parentSpec, childSpec;
        RefCountedObjPtr<DBFieldCatalog> parentFields = new DBFieldCatalog(*user, parentTable, false);
        RefCountedObjPtr<DBFieldCatalog> childFields = new DBFieldCatalog(*user, childTable, false);
        DBBench::OpenFields(*parentFields, parentTable, kParentTypes, 1, fields, parentSpec);
        DBBench::OpenFields(*childFields, childTable, kChildTypes, 2, fields, childSpec);
        // The storage keys of the three fields are the same in every record, so they are worked
        // out once, before the loops.
        HBKey<HBAbstractKey::kMaxLength> parentKey, matchKey, amountKey;
        parentSpec[0].GetFieldRepetitionKey(parentKey);
        childSpec[0].GetFieldRepetitionKey(matchKey);
        childSpec[1].GetFieldRepetitionKey(amountKey);
        DBData value, amount;
        // Given the same cache figure as the engine above, to keep the comparison even.
        db = DBBench::OpenSQLite(folder, "OFF", 256 * 1024, "calc_aggregate_bench");
        DBBench::Exec(db,
                      "CREATE TABLE parent(id INTEGER PRIMARY KEY); "
                      "CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER, amount INTEGER); BEGIN;",
                      "calc_aggregate_bench");
        sqlite3_stmt* insertParent = nullptr;
        sqlite3_stmt* insertChild = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO parent VALUES(?)", -1, &insertParent, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "INSERT INTO child VALUES(?,?,?)", -1, &insertChild, nullptr) != SQLITE_OK)
            std::abort();
        for (long p = 1; p <= Parents(); ++p) {
            // The parent's number is converted once and then saved in the parent and, as the match
            // value, in each of its children.
            if (value.SetAsText(std::to_string(p), user->GetLocale(), kDBNumber) != 0) std::abort();
            Path record{std::in_place, 0};
            // The record id is the parent's number too, so setting a cursor to p selects parent p.
            record.Concat(parentTable, KItems, HBSerialKey<9>(uint64_t(p)));
            HBPosition node(root, record);
            node.Put(KModCount, HBSerialKey<9>(1));
            if (value.Save(*user, node, parentKey, kDBNumber, parentTable) != 0) std::abort();
            parents->mMaster->Add(HBSerialKey<9>(uint64_t(p)));
            sqlite3_bind_int64(insertParent, 1, p);
            if (sqlite3_step(insertParent) != SQLITE_DONE) std::abort();
            sqlite3_reset(insertParent);
            for (long c = 1; c <= kChildren; ++c) {
                // Parent 1 gets the ids 101 to 200, parent 2 gets 201 to 300, and so on: no gaps
                // and no overlaps. The single AddRange after the loop relies on this, starting at
                // 101 with 100 ids for each parent.
                const uint64_t id = uint64_t(p * kChildren + c);
                const long long cents = Cents(p, c);
                expectedTotal += cents;
                char text[32];
                // Two digits after the point keep small amounts right: 5 hundredths become "0.05"
                // and 413 become "4.13".
                std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
                if (amount.SetAsText(std::string(text), user->GetLocale(), kDBNumber) != 0) std::abort();
                Path child{std::in_place, 0};
                child.Concat(childTable, KItems, HBSerialKey<9>(id));
                HBPosition childNode(root, child);
                childNode.Put(KModCount, HBSerialKey<9>(1));
                if (value.Save(*user, childNode, matchKey, kDBNumber, childTable) != 0 ||
                    amount.Save(*user, childNode, amountKey, kDBNumber, childTable) != 0)
                    std::abort();
                sqlite3_bind_int64(insertChild, 1, int64_t(id));
                sqlite3_bind_int64(insertChild, 2, p);
                // SQLite gets whole hundredths while the engine gets the decimal amount, so the
                // checks below use a different scale for each.
                sqlite3_bind_int64(insertChild, 3, cents);
                if (sqlite3_step(insertChild) != SQLITE_DONE) std::abort();
                sqlite3_reset(insertChild);
            }
        }
        sqlite3_finalize(insertParent);
        sqlite3_finalize(insertChild);
        // All the inserts are one transaction, and the index is built after them, as the engine's
        // index is.
        DBBench::Exec(db, "COMMIT; CREATE INDEX child_parent ON child(parent);", "calc_aggregate_bench");
        children->mMaster->AddRange(HBSerialKey<9>(uint64_t(kChildren + 1)), Parents() * kChildren);
        {
            DBIndexSetPtr index;
            (void)index.Reset(*user, childTable, kMatchField);
            // The index kind must be the one set in the field's options above. The block lets go
            // of the index set before anything is measured.
            if (!index || index->IndexAll(DBField::kIndexKind0) != 0) std::abort();
        }
        if (parentSet.Reset(*user, user->mParentOcc, *parents) != 0) std::abort();
        std::fprintf(stderr, "calc_aggregate_bench: %ld parents of %ld children\n", Parents(), kChildren);
    }

    // The aggregate of every parent's children; answers the total of the results, in
    // hundredths for Sum.
    using Function = DBError (*)(const DBExpressionEnv&, const std::vector<DBCalc*>&, bool&, DBDataArg&);
    // Calls the aggregate function once for each parent, as the solver would. The argument names
    // the child's amount through the child occurrence, and the relationship from the cursor's
    // parent decides which children count.
    double Pass(Function function) {
        DBRecordCursor source(parentSet, HBSerialKey<9>(1));
        DBExpressionEnv env(user.get());
        env.mTable = user->mParentOcc;
        env.mCursor = &source;
        DBConstantArg arg(user.get(), uint16_t(DBDataArg::kTextOp));
        arg.FieldSpec() = DBFieldSpec(childOcc, kAmountField, 1);
        std::vector<DBCalc*> args{&arg};
        DBConstantArg result(user.get(), uint16_t(DBDataArg::kTextOp));
        double total = 0;
        for (long p = 1; p <= Parents(); ++p) {
            // The environment holds a pointer to this cursor, so moving it is enough to change the
            // parent for the next call.
            source.Set(HBSerialKey<9>(uint64_t(p)));
            bool found = false;
            if (function(env, args, found, result) != 0) std::abort();
            total += result.Value().GetAsNumber().AsFloat();
        }
        return total;
    }
    // The same walk over the parents as in Pass, but it drives the aggregator object itself and
    // reads the result from its members, which is where auto-summing can be switched off.
    template <class Aggregator>
    double WalkedPass(Aggregator make()) {
        DBRecordCursor source(parentSet, HBSerialKey<9>(1));
        DBExpressionEnv env(user.get());
        env.mTable = user->mParentOcc;
        env.mCursor = &source;
        DBConstantArg arg(user.get(), uint16_t(DBDataArg::kTextOp));
        arg.FieldSpec() = DBFieldSpec(childOcc, kAmountField, 1);
        std::vector<DBCalc*> args{&arg};
        double total = 0;
        for (long p = 1; p <= Parents(); ++p) {
            source.Set(HBSerialKey<9>(uint64_t(p)));
            // A new aggregator for each parent, since its sum and count would otherwise run on
            // from the parent before.
            Aggregator aggregator = make();
            if (aggregator.Process(env, args) != 0) std::abort();
            total += Value(aggregator);
        }
        return total;
    }
    static double Value(const Walked<SumAggregator>& a) { return a.mSum.AsFloat(); }
    static double Value(const Walked<CountAggregator>& a) { return a.mCount.AsFloat(); }
    // The aggregator keeps only a sum and a count, so the average is divided out here and the
    // division is part of the measured time.
    static double Value(const Walked<AverageAggregator>& a) {
        FixPt quotient(0, FixPt::kMinPrecision);
        a.mSum.Divide(a.mCount, quotient);
        return quotient.AsFloat();
    }
    double SQLitePass(const char* function) {
        // The inner query runs again for each parent row and finds its children through the index.
        // The function name is pasted into the text, so it must be an SQL aggregate name.
        const std::string sql = std::string("SELECT (SELECT ") + function +
                                "(amount) FROM child WHERE child.parent = parent.id) FROM parent";
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) std::abort();
        double total = 0;
        while (sqlite3_step(select) == SQLITE_ROW) total += sqlite3_column_double(select, 0);
        sqlite3_finalize(select);
        return total;
    }
};

// Built by the first benchmark that asks for it. Each benchmark calls this before its timed loop,
// so the loading is never counted.
Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

// The totals both engines must reach: the sum of every amount, every count 100.
void CheckSum(double total, double scale) {
    // The scale turns the total in hundredths into what the pass adds up. With a total of 5,000,
    // the engine's sums give 50 (scale 100) and its averages 0.5 (100 times 100 children), while
    // SQLite's give 5,000 (scale 1) and 50 (scale 100). The margin of 0.5 allows for rounding in
    // the doubles.
    const double expected = double(Shared().expectedTotal) / scale;
    if (total < expected - 0.5 || total > expected + 0.5) {
        std::fprintf(stderr, "calc_aggregate_bench: total %f, expected %f\n", total, expected);
        std::abort();
    }
}
void CheckCount(double total) {
    // Counts are whole numbers that a double holds exactly, so no margin is needed.
    if (total != double(Parents() * kChildren)) std::abort();
}

void BM_SumAutoSummed(benchmark::State& state) {
    Fixture& f = Shared();
    CheckSum(f.Pass(&DBDataArg::Sum), 100);  // builds and caches the sets and sums once
    for (auto _ : state) CheckSum(f.Pass(&DBDataArg::Sum), 100);
    Report(state, Parents());
}
void BM_AverageAutoSummed(benchmark::State& state) {
    Fixture& f = Shared();
    (void)f.Pass(&DBDataArg::Average);
    // Each average is its parent's sum over 100 children, hence the extra factor. The pass before
    // the loop has already built the sets.
    for (auto _ : state) CheckSum(f.Pass(&DBDataArg::Average), 100.0 * kChildren);
    Report(state, Parents());
}
void BM_CountAutoSummed(benchmark::State& state) {
    Fixture& f = Shared();
    (void)f.Pass(&DBDataArg::Count);
    for (auto _ : state) CheckCount(f.Pass(&DBDataArg::Count));
    Report(state, Parents());
}
void BM_SumWalked(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state)
        CheckSum(f.WalkedPass<Walked<SumAggregator>>(
                     [] { return Walked<SumAggregator>(FixPt(0, FixPt::kMinPrecision)); }),
                 100);
    Report(state, Parents());
}
void BM_AverageWalked(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state)
        CheckSum(f.WalkedPass<Walked<AverageAggregator>>(
                     [] { return Walked<AverageAggregator>(FixPt(0, FixPt::kMinPrecision)); }),
                 100.0 * kChildren);
    Report(state, Parents());
}
void BM_CountWalked(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state)
        CheckCount(f.WalkedPass<Walked<CountAggregator>>([] { return Walked<CountAggregator>(); }));
    Report(state, Parents());
}
void BM_SQLiteCorrelatedSum(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) CheckSum(f.SQLitePass("SUM"), 1);
    Report(state, Parents());
}
void BM_SQLiteCorrelatedAvg(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) CheckSum(f.SQLitePass("AVG"), kChildren);
    Report(state, Parents());
}
void BM_SQLiteCorrelatedCount(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) CheckCount(f.SQLitePass("COUNT"));
    Report(state, Parents());
}

void BM_Evaluate(benchmark::State& state) {
    Fixture& f = Shared();
    unistring text;
    // The cast keeps a character from being sign-extended when it is widened to a unistring unit.
    for (const char* c = kExpression; *c; ++c) text.push_back(static_cast<unsigned char>(*c));
    const DBConstantArg source(f.user.get(), text);
    DBExpressionEnv env(f.user.get());
    env.mTable = f.user->mParentOcc;
    DBConstantArg result(f.user.get(), uint16_t(DBDataArg::kTextOp));
    double total = 0;
    for (auto _ : state) {
        for (long i = 0; i < kEvaluations; ++i) {
            // The source holds only text, so each call parses and compiles it anew; nothing is
            // prepared outside the loop.
            if (source.Evaluate(env, result, false, true) != 0) std::abort();
            total += result.Value().GetAsNumber().AsFloat();
        }
    }
    // Keeps the running total in use, so that the compiler cannot drop the work.
    benchmark::DoNotOptimize(total);
    Report(state, kEvaluations);
}
void BM_SQLitePrepareAndStep(benchmark::State& state) {
    Fixture& f = Shared();
    // In SQLite a division of two integers drops the fraction. The only one in the text is 48 / 6,
    // which is exact, so both engines work out the same value.
    const std::string sql = std::string("SELECT ") + kExpression;
    double total = 0;
    for (auto _ : state) {
        for (long i = 0; i < kEvaluations; ++i) {
            sqlite3_stmt* select = nullptr;
            if (sqlite3_prepare_v2(f.db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK ||
                sqlite3_step(select) != SQLITE_ROW)
                std::abort();
            total += sqlite3_column_double(select, 0);
            // Finalized each time round, so that every evaluation pays for preparing the
            // statement, as Evaluate does for its text.
            sqlite3_finalize(select);
        }
    }
    benchmark::DoNotOptimize(total);
    Report(state, kEvaluations);
}

}  // namespace

// One iteration is a full pass over all parents or evaluations, so one is enough for a repetition.
// Each of the five repetitions runs the whole function again, warm-up pass included, and only the
// summary figures are printed.
#define QX_PASS(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
// All the benchmarks share one fixture and by default run in this order, so what an earlier one
// has cached is still there for the later ones.
QX_PASS(BM_SumAutoSummed);
QX_PASS(BM_SumWalked);
QX_PASS(BM_SQLiteCorrelatedSum);
QX_PASS(BM_AverageAutoSummed);
QX_PASS(BM_AverageWalked);
QX_PASS(BM_SQLiteCorrelatedAvg);
QX_PASS(BM_CountAutoSummed);
QX_PASS(BM_CountWalked);
QX_PASS(BM_SQLiteCorrelatedCount);
QX_PASS(BM_Evaluate);
QX_PASS(BM_SQLitePrepareAndStep);
