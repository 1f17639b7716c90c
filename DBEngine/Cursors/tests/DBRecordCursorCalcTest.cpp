// Calculated fields through a record cursor: random formulas over number fields, one of
// them reading another calculation, read unstored, and stored and auto-entered as edits in
// transactions enter them, against SQLite's generated columns over the same rows; and
// calculations that read each other in a cycle.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBPendingCalculations.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using CursorTest::Path;
using CursorTest::Rid;

// A formula tree and the same expression in SQL.
struct Expression {
    DBCalc* tree;
    std::string sql;
};

// Random integer expressions over the fields given: constants, +, -, *, comparisons, If
// and Case with a default. The constants' values live as long as the generator.
class ExpressionGen {
public:
    ExpressionGen(std::mt19937& random, const HBSerialKey<5>& table) : mRandom(random), mTable(table) {}

    Expression Make(const std::vector<std::pair<uint64_t, std::string>>& fields, int depth) {
        const int kind = depth <= 0 ? Pick(2) : Pick(8);
        switch (kind) {
        case 0: {
            const int value = Pick(15) - 5;
            mConstants.emplace_back();
            mConstants.back().SetAsNumber(FixPt(value, 16), kDBNumber);
            return {new DBDataArg(mConstants.back()), "(" + std::to_string(value) + ")"};
        }
        case 1: {
            const auto& field = fields[size_t(Pick(int(fields.size())))];
            return {new DBFieldRefArg(DBFieldSpec(mTable, HBSerialKey<5>(field.first), 1), 0), field.second};
        }
        case 2:
        case 3:
        case 4: {
            static const struct {
                uint16_t opcode;
                const char* sql;
            } ops[] = {{37, "+"}, {38, "-"}, {39, "*"}, {65, "<"}, {68, "="}, {73, ">"}};
            const auto& op = ops[Pick(6)];
            Expression x = Make(fields, depth - 1), y = Make(fields, depth - 1);
            return {new DBOperation(op.opcode, x.tree, y.tree), "(" + x.sql + " " + op.sql + " " + y.sql + ")"};
        }
        case 5:
        case 6: {
            Expression c = Make(fields, depth - 1), x = Make(fields, depth - 1), y = Make(fields, depth - 1);
            return {new DBIf(c.tree, x.tree, y.tree),
                    "(CASE WHEN " + c.sql + " THEN " + x.sql + " ELSE " + y.sql + " END)"};
        }
        default: {
            const int pairs = 1 + Pick(2);
            auto* node = new DBCase(unsigned(pairs + 1));
            std::string sql = "(CASE";
            for (int i = 0; i < pairs; ++i) {
                Expression t = Make(fields, depth - 1), r = Make(fields, depth - 1);
                node->AddPair(t.tree, r.tree);
                sql += " WHEN " + t.sql + " THEN " + r.sql;
            }
            Expression otherwise = Make(fields, depth - 1);
            mConstants.emplace_back();
            mConstants.back().SetAsNumber(FixPt(1, 16), kDBNumber);
            node->AddPair(new DBDataArg(mConstants.back()), otherwise.tree);
            return {node, sql + " ELSE " + otherwise.sql + " END)"};
        }
        }
    }

private:
    int Pick(int n) { return int(mRandom() % unsigned(n)); }
    std::mt19937& mRandom;
    HBSerialKey<5> mTable;
    std::deque<DBData> mConstants;
};

class FieldCalculations : public CursorTest::RecordFile<> {
protected:
    static constexpr uint64_t kA = 1, kB = 2, kFirst = 3, kSecond = 4, kThird = 5;

    void SetUp() override {
        RecordFile::SetUp();
        FieldTest::Definition number;
        number.mData = kDBNumber;
        for (uint64_t n : {kA, kB}) StoreField(n, number);
    }
    void TearDown() override {
        if (mDb) sqlite3_close(mDb);
        RecordFile::TearDown();
    }
    // A calculation field whose formula is the tree (deleted here): unstored unless said;
    // or, with a normal field's options, an auto-enter calculation.
    void StoreCalculation(uint64_t n, DBCalc* tree, unsigned long options = DBField::kUnstored | DBField::kEvaluationFlag,
                          DBField::FieldType type = DBField::kCalculation) {
        FieldTest::Definition calculation;
        calculation.mType = type;
        calculation.mData = kDBNumber;
        calculation.mOptions = options;
        StoreField(n, calculation);
        StoreFormula(n, tree, KFormula);
    }
    // A stored formula of a field: its context and the compiled stream of the tree, in
    // place of the one stored before.
    void StoreFormula(uint64_t n, DBCalc* tree, const HBAbstractKey& formulaKey) {
        StringSwapStream polish;
        ASSERT_EQ(int(tree->WriteAsPolish(polish)), 0);
        delete tree;
        const std::string bytes = polish.str();
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path = NodePath(Table(), FieldKey(n));
        path.Append(formulaKey);
        if (!node.GetAnchor(root, path)) {
            ASSERT_TRUE(node.SetAnchor(root, path));
        }
        ASSERT_TRUE(node.Put(KAlias, Table()));
        ASSERT_TRUE(node.Put(KPolish, bytes.data(), uint32_t(bytes.size())));
        node.Disassociate();
        mUser->NotifyCatalogChange(NodePath(Table(), FieldKey(n)), true);
    }
    void PutNumber(uint64_t id, uint64_t field, long long value) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(id));
        DBData data;
        data.SetAsNumber(FixPt(value, 16), kDBNumber);
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), FieldKey(field), 1).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, data.Save(*mUser, record, key, kDBNumber, Table()));
    }
    void Sql(const std::string& statement) {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(mDb, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << statement << ": " << (message ? message : "");
        sqlite3_free(message);
    }
    // The record's a and b, and the same row in the SQLite table t.
    void PutRow(uint64_t id, int a, int b) {
        PutNumber(id, kA, a);
        PutNumber(id, kB, b);
        Sql("INSERT INTO t (id, a, b) VALUES (" + std::to_string(id) + ", " + std::to_string(a) + ", " +
            std::to_string(b) + ")");
    }
    DBRecordCursor On(const std::vector<uint64_t>& ids, uint64_t id) {
        std::vector<uint64_t> set = ids;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(mUser.get(), Table(), set)));
        cursor.Set(Rid(id));
        return cursor;
    }

    // Writes a number into a field of the cursor's record in the transaction.
    DBError Type(const DBRecordCursor& cursor, DBTransaction& transaction, uint64_t n, long long number) {
        DBField field(*mCatalog, FieldKey(n));
        DBData value;
        value.SetAsNumber(FixPt(number, 16), kDBNumber);
        return cursor.PutData(transaction, value, DBFieldSpec(Table(), FieldKey(n), 1), field, nullptr, true);
    }
    // The transaction's commit steps for one record, its checks and its commit; its record
    // locks go back and it forgets the record.
    DBError Commit(DBTransaction& transaction, const DBRecordCursor& cursor) {
        HBPosition rows;
        const DBTransaction::RowState state = transaction.GetTransactionPos(cursor, rows);
        HBPosition root, required, working;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path requiredPath{std::in_place, 0};
        requiredPath.Concat(KCatalog, KAliases, KIndex, KDependencies, Table());
        requiredPath.Append(KRequired);
        required.SetAnchor(root, requiredPath);
        DBError error = cursor.ValidateRow(transaction, rows, required, state);
        if (error == 0) {
            HBPosition temp;
            EXPECT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
            Path items{std::in_place, 0};
            items.Concat(Table(), KItems);
            working.SetAnchor(temp, items);
            error = cursor.CommitRow(transaction, rows, working, state);
        }
        DBRecordCursor::ReleaseRowLocks(transaction, 0);
        transaction.Reset(true);
        return error;
    }
    // The table's trigger data rebuilt from what each field's formula reads.
    void RebuildTriggers() {
        DBSchema schema(*mUser);
        DBFieldCatalog* fields = schema.GetFieldCatalog(Table(), false);
        ASSERT_NE(fields, nullptr);
        DBDepend depend(*fields, nullptr);
        ASSERT_EQ(int(depend.RebuildTriggerTable(true)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }

    sqlite3* mDb = nullptr;
};

// After random edits, each calculation reads as SQLite computes the same expression as a
// generated column of the same row: plain, over another calculation, and stored.
TEST_F(FieldCalculations, EveryCalculationEqualsSqlitesGeneratedColumn) {
    const uint32_t seed = 8401;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ExpressionGen gen(random, Table());
    const std::vector<std::pair<uint64_t, std::string>> numbers = {{kA, "a"}, {kB, "b"}};
    std::vector<std::pair<uint64_t, std::string>> withFirst = numbers;
    withFirst.emplace_back(kFirst, "u1");
    const Expression first = gen.Make(numbers, 3);
    const Expression second = gen.Make(withFirst, 3);
    const Expression third = gen.Make(withFirst, 2);
    SCOPED_TRACE("u1 = " + first.sql + "; u2 = " + second.sql + "; u3 = " + third.sql);
    StoreCalculation(kFirst, first.tree);
    StoreCalculation(kSecond, second.tree);
    StoreCalculation(kThird, third.tree);

    ASSERT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK);
    Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, u1 INTEGER AS (" + first.sql +
        ") VIRTUAL, u2 INTEGER AS (" + second.sql + ") VIRTUAL, u3 INTEGER AS (" + third.sql + ") STORED)");

    std::vector<uint64_t> ids;
    std::uniform_int_distribution<int> value(-9, 9);
    for (uint64_t id = 1; id <= 24; ++id) {
        const int a = value(random), b = value(random);
        PutRow(id, a, b);
        ids.push_back(id);
    }
    for (int round = 0; round < 3; ++round) {
        for (int edit = 0; edit < 12; ++edit) {
            const uint64_t id = ids[random() % ids.size()];
            const bool onA = random() % 2;
            const int v = value(random);
            PutNumber(id, onA ? kA : kB, v);
            Sql(std::string("UPDATE t SET ") + (onA ? "a" : "b") + " = " + std::to_string(v) +
                " WHERE id = " + std::to_string(id));
        }
        sqlite3_stmt* rows = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(mDb, "SELECT id, u1, u2, u3 FROM t ORDER BY id", -1, &rows, nullptr), SQLITE_OK);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const uint64_t id = uint64_t(sqlite3_column_int64(rows, 0));
            const DBRecordCursor cursor = On(ids, id);
            for (int c = 0; c < 3; ++c) {
                SCOPED_TRACE("record " + std::to_string(id) + " u" + std::to_string(c + 1));
                EXPECT_EQ(Read(cursor, FieldKey(kFirst + uint64_t(c))),
                          std::to_string(sqlite3_column_int64(rows, c + 1)));
            }
        }
        sqlite3_finalize(rows);
    }
}

// Text calculations over number fields: "&", Left and Upper in one unstored field, Length
// over it and a number in a second, each as SQLite computes ||, substr, upper and length as
// generated columns of the same rows after random edits (ASCII only, where graphemes and
// code points count alike).
TEST_F(FieldCalculations, TextCalculationsEqualSqlitesGeneratedColumns) {
    const uint32_t seed = 8403;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::deque<DBData> constants;
    auto text = [&](const char* value) {
        constants.emplace_back();
        constants.back().SetAsText(std::string(value), Locale(Locale::kEnglish), kDBText);
        return new DBDataArg(constants.back());
    };
    auto number = [&](int value) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(value, 16), kDBNumber);
        return new DBDataArg(constants.back());
    };
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    FieldTest::Definition textCalculation;
    textCalculation.mType = DBField::kCalculation;
    textCalculation.mData = kDBText;
    textCalculation.mOptions = DBField::kUnstored | DBField::kEvaluationFlag;
    uint64_t next = 10;  // a fresh pair of calculation fields for each count
    for (int count : {0, 3, 5, 9}) {
        SCOPED_TRACE("Left count " + std::to_string(count));
        const uint64_t first = next++, second = next++;
        // u1 = Upper(Left(a & "x-" & b; count)); u2 = Length(u1 & a)
        DBCalc* joined = new DBOperation(80, new DBOperation(80, field(kA), text("x-")), field(kB));
        StoreField(first, textCalculation);
        StoreFormula(first, new DBOperation(85, new DBOperation(87, joined, number(count))), KFormula);
        StoreCalculation(second, new DBOperation(82, new DBOperation(80, field(first), field(kA))));

        if (mDb) sqlite3_close(mDb);
        ASSERT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK);
        const std::string u1 = "upper(substr(a || 'x-' || b, 1, " + std::to_string(count) + "))";
        Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, u1 TEXT AS (" + u1 +
            ") VIRTUAL, u2 INTEGER AS (length(" + u1 + " || a)) VIRTUAL)");
        std::vector<uint64_t> ids;
        std::uniform_int_distribution<int> value(-120, 120);
        for (uint64_t id = 1; id <= 12; ++id) {
            const int a = value(random), b = value(random);
            PutRow(id, a, b);
            ids.push_back(id);
        }
        for (int edit = 0; edit < 8; ++edit) {
            const uint64_t id = ids[random() % ids.size()];
            const bool onA = random() % 2;
            const int v = value(random);
            PutNumber(id, onA ? kA : kB, v);
            Sql(std::string("UPDATE t SET ") + (onA ? "a" : "b") + " = " + std::to_string(v) +
                " WHERE id = " + std::to_string(id));
        }
        sqlite3_stmt* rows = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(mDb, "SELECT id, u1, u2 FROM t ORDER BY id", -1, &rows, nullptr), SQLITE_OK);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const uint64_t id = uint64_t(sqlite3_column_int64(rows, 0));
            SCOPED_TRACE("record " + std::to_string(id));
            const DBRecordCursor cursor = On(ids, id);
            EXPECT_EQ(Read(cursor, FieldKey(first)), reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)));
            EXPECT_EQ(Read(cursor, FieldKey(second)), std::to_string(sqlite3_column_int64(rows, 2)));
        }
        sqlite3_finalize(rows);
    }
}

// Stored calculations, one reading another, and an auto-enter calculation that replaces its
// value follow the fields they read when a record is edited in a transaction, driven by the
// trigger data rebuilt from their formulas: while the transaction holds the record, each
// reads as SQLite's STORED generated column of the same row after the same UPDATE. Each
// round then commits (or reverts): the commit is refused by the validation calculation of
// b exactly when SQLite's CHECK of the same expression refuses the row's values. SQLite's
// side rolls the calculations' round back, as the engine's database file keeps the stored
// rows until the transaction's own pass writes them.
TEST_F(FieldCalculations, StoredAndAutoEnteredCalculationsFollowEditsAsSqlitesStoredColumns) {
    const uint32_t seed = 8402;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ExpressionGen gen(random, Table());
    const std::vector<std::pair<uint64_t, std::string>> numbers = {{kA, "a"}, {kB, "b"}};
    std::vector<std::pair<uint64_t, std::string>> withFirst = numbers;
    withFirst.emplace_back(kFirst, "s1");
    // Formulas that read a field, so that an edit enters them.
    auto reading = [&](const std::vector<std::pair<uint64_t, std::string>>& fields) {
        for (;;) {
            Expression e = gen.Make(fields, 2);
            if (e.sql.find_first_of("abs") != std::string::npos) return e;
            delete e.tree;
        }
    };
    const Expression first = reading(numbers);
    const Expression second = reading(withFirst);
    const Expression entered = reading(numbers);
    const Expression left = gen.Make(numbers, 1), right = gen.Make(numbers, 1);
    const std::string valid = "(" + left.sql + " < " + right.sql + ")";
    SCOPED_TRACE("s1 = " + first.sql + "; s2 = " + second.sql + "; e = " + entered.sql + "; valid " + valid);
    FieldTest::Definition validated;
    validated.mData = kDBNumber;
    validated.mValidation = DBField::kValidateCalc;
    StoreField(kB, validated);
    StoreFormula(kB, new DBOperation(65, left.tree, right.tree), KValidateFormula);
    StoreCalculation(kFirst, first.tree, 0);
    StoreCalculation(kSecond, second.tree, 0);
    StoreCalculation(kThird, entered.tree, DBField::kAutoEnterCalc | DBField::kAutoCalcReplaces, DBField::kNormal);
    RebuildTriggers();

    ASSERT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK);
    Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, s1 INTEGER AS (" + first.sql +
        ") STORED, s2 INTEGER AS (" + second.sql + ") STORED, e INTEGER AS (" + entered.sql + ") STORED)");
    Sql("CREATE TABLE v (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, CHECK " + valid + ")");
    const std::vector<uint64_t> ids = {1, 2, 3, 4, 5, 6};
    int refused = 0, accepted = 0;
    std::uniform_int_distribution<int> value(-9, 9);
    for (uint64_t id : ids) {
        const int a = value(random), b = value(random);
        PutRow(id, a, b);
    }
    DBTransaction transaction;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t id = ids[random() % ids.size()];
        const DBRecordCursor cursor = On(ids, id);
        Sql("SAVEPOINT round");
        // Both fields are written, the second perhaps twice; each write enters what follows.
        std::vector<std::pair<bool, int>> edits = {{true, value(random)}, {false, value(random)}};
        if (random() % 2) edits.emplace_back(random() % 2 == 0, value(random));
        for (const auto& [onA, v] : edits) {
            ASSERT_EQ(int(Type(cursor, transaction, onA ? kA : kB, v)), 0);
            Sql(std::string("UPDATE t SET ") + (onA ? "a" : "b") + " = " + std::to_string(v) +
                " WHERE id = " + std::to_string(id));
        }
        sqlite3_stmt* row = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(mDb, ("SELECT s1, s2, e FROM t WHERE id = " + std::to_string(id)).c_str(), -1,
                                     &row, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
        const DBRecordCursor fresh = On(ids, id);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("record " + std::to_string(id) + " column " + std::to_string(c + 1));
            EXPECT_EQ(Read(fresh, FieldKey(kFirst + uint64_t(c))), std::to_string(sqlite3_column_int64(row, c)));
        }
        sqlite3_finalize(row);
        Sql("ROLLBACK TO round; RELEASE round");
        if (random() % 5 == 0) {
            EXPECT_EQ(int(transaction.RemoveRow(cursor, true)), 0);
            continue;
        }
        // The row's final values, offered to SQLite's CHECK.
        long long finalA = 0, finalB = 0;
        for (const auto& [onA, v] : edits) (onA ? finalA : finalB) = v;
        Sql("DELETE FROM v");
        char* message = nullptr;
        const int checked = sqlite3_exec(mDb,
                                         ("INSERT INTO v VALUES (" + std::to_string(id) + ", " + std::to_string(finalA) +
                                          ", " + std::to_string(finalB) + ")")
                                             .c_str(),
                                         nullptr, nullptr, &message);
        sqlite3_free(message);
        ASSERT_TRUE(checked == SQLITE_OK || checked == SQLITE_CONSTRAINT);
        const int committed = int(Commit(transaction, cursor));
        EXPECT_EQ(committed, checked == SQLITE_OK ? 0 : 507) << "a = " << finalA << ", b = " << finalB;
        (checked == SQLITE_OK ? accepted : refused)++;
        if (committed != 0) transaction.RemoveRow(cursor, true);
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// A chain of stored calculations, each from the one before, follows every write of a
// transaction that edits a record again and again, as SQLite's stored generated columns
// follow the same updates: read after each write through the writing cursor (whose copy
// of the record is brought along past its own writes) and through a fresh one.
TEST_F(FieldCalculations, AChainFollowsEachWriteOfOneTransactionAsSqlitesStoredColumns) {
    const uint32_t seed = 161231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), HBSerialKey<5>(n), 1), 0); };
    std::deque<DBData> constants;
    auto number = [&](int v) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(v, 16), kDBNumber);
        return new DBDataArg(constants.back());
    };
    // s1 = a + b, s2 = s1 * 2 + a, s3 = s2 - b
    StoreCalculation(kFirst, new DBOperation(37, field(kA), field(kB)), 0);
    StoreCalculation(kSecond, new DBOperation(37, new DBOperation(39, field(kFirst), number(2)), field(kA)), 0);
    StoreCalculation(kThird, new DBOperation(38, field(kSecond), field(kB)), 0);
    RebuildTriggers();
    ASSERT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK);
    Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, s1 INTEGER AS (a + b) STORED, "
        "s2 INTEGER AS (s1 * 2 + a) STORED, s3 INTEGER AS (s2 - b) STORED)");
    const std::vector<uint64_t> ids = {1, 2, 3, 4};
    std::uniform_int_distribution<int> value(-99, 99);
    for (uint64_t id : ids) {
        const int a = value(random), b = value(random);
        PutRow(id, a, b);
    }
    const char* columns[] = {"a", "b", "s1", "s2", "s3"};
    const uint64_t keys[] = {kA, kB, kFirst, kSecond, kThird};
    DBTransaction transaction;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t id = ids[random() % ids.size()];
        const DBRecordCursor cursor = On(ids, id);
        for (int edit = 0; edit < 6; ++edit) {
            const bool onA = random() % 2 == 0;
            const int v = value(random);
            ASSERT_EQ(int(Type(cursor, transaction, onA ? kA : kB, v)), 0);
            Sql(std::string("UPDATE t SET ") + (onA ? "a" : "b") + " = " + std::to_string(v) +
                " WHERE id = " + std::to_string(id));
            sqlite3_stmt* row = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(mDb, ("SELECT a, b, s1, s2, s3 FROM t WHERE id = " + std::to_string(id)).c_str(),
                                         -1, &row, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
            const DBRecordCursor fresh = On(ids, id);
            // In key order, and then the other way round.
            for (int c = 0; c < 10; ++c) {
                const int column = c < 5 ? c : 9 - c;
                SCOPED_TRACE(std::string("record ") + std::to_string(id) + " edit " + std::to_string(edit) + " " +
                             columns[column]);
                const std::string expected = std::to_string(sqlite3_column_int64(row, column));
                EXPECT_EQ(Read(cursor, FieldKey(keys[column])), expected);
                EXPECT_EQ(Read(fresh, FieldKey(keys[column])), expected);
            }
            sqlite3_finalize(row);
        }
        ASSERT_EQ(int(Commit(transaction, cursor)), 0);
    }
}

// Random stored calculations over two numbers and the calculations before them, read
// through several at once (diamonds) and chained, follow every write of a transaction as
// SQLite's stored generated columns follow the same updates: each read after each write
// through the writing cursor, whose trigger lists and copy of the record are reused from
// one write to the next, and through a fresh cursor.
TEST_F(FieldCalculations, RandomDiamondsFollowEachWriteAsSqlitesStoredColumns) {
    const uint32_t seed = 20261231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ExpressionGen gen(random, Table());
    constexpr uint64_t kCalcs = 6, kFirstCalc = 20;
    std::vector<std::pair<uint64_t, std::string>> readable = {{kA, "a"}, {kB, "b"}};
    std::string columns;
    for (uint64_t c = 0; c < kCalcs; ++c) {
        // A read of a field before it at least (a calculation of constants alone follows no
        // write), and a random expression, so that most values are reached two ways.
        const auto& read = readable[random() % readable.size()];
        Expression x = {new DBFieldRefArg(DBFieldSpec(Table(), HBSerialKey<5>(read.first), 1), 0), read.second};
        Expression y = gen.Make(readable, 1);
        const std::string name = "c" + std::to_string(c);
        StoreCalculation(kFirstCalc + c, new DBOperation(c % 2 ? 38 : 37, x.tree, y.tree), 0);
        columns += ", " + name + " INTEGER AS ((" + x.sql + ") " + (c % 2 ? "-" : "+") + " (" + y.sql + ")) STORED";
        readable.push_back({kFirstCalc + c, name});
    }
    RebuildTriggers();
    ASSERT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK);
    Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER" + columns + ")");
    const std::vector<uint64_t> ids = {1, 2, 3};
    std::uniform_int_distribution<int> value(-9, 9);
    DBTransaction transaction;
    // Every calculation entered once, as SQLite's insert computes every column.
    for (uint64_t id : ids) {
        Sql("INSERT INTO t (id, a, b) VALUES (" + std::to_string(id) + ", 1, 1)");
        PutNumber(id, kA, 0);
        PutNumber(id, kB, 0);
        const DBRecordCursor cursor = On(ids, id);
        ASSERT_EQ(int(Type(cursor, transaction, kA, 1)), 0);
        ASSERT_EQ(int(Type(cursor, transaction, kB, 1)), 0);
        ASSERT_EQ(int(Commit(transaction, cursor)), 0);
    }
    for (int round = 0; round < 8; ++round) {
        const uint64_t id = ids[random() % ids.size()];
        const DBRecordCursor cursor = On(ids, id);
        for (int edit = 0; edit < 6; ++edit) {
            const bool onA = random() % 2 == 0;
            const int v = value(random);
            SCOPED_TRACE("round " + std::to_string(round) + " record " + std::to_string(id) + " edit " +
                         std::to_string(edit) + (onA ? " a = " : " b = ") + std::to_string(v));
            ASSERT_EQ(int(Type(cursor, transaction, onA ? kA : kB, v)), 0);
            Sql(std::string("UPDATE t SET ") + (onA ? "a" : "b") + " = " + std::to_string(v) +
                " WHERE id = " + std::to_string(id));
            sqlite3_stmt* row = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(mDb, ("SELECT * FROM t WHERE id = " + std::to_string(id)).c_str(), -1, &row,
                                         nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
            const DBRecordCursor fresh = On(ids, id);
            for (uint64_t c = 0; c < kCalcs; ++c) {
                SCOPED_TRACE("c" + std::to_string(c));
                // A value beyond SQLite's integers is compared no further.
                if (sqlite3_column_type(row, int(3 + c)) != SQLITE_INTEGER) continue;
                const std::string expected = std::to_string(sqlite3_column_int64(row, int(3 + c)));
                EXPECT_EQ(Read(cursor, FieldKey(kFirstCalc + c)), expected);
                EXPECT_EQ(Read(fresh, FieldKey(kFirstCalc + c)), expected);
            }
            sqlite3_finalize(row);
        }
        ASSERT_EQ(int(Commit(transaction, cursor)), 0);
    }
}

// The trigger lists rebuilt between two writes through one cursor are the ones the second
// write follows: a calculation that stopped reading a field is no longer entered by its
// writes, and one that started to is.
TEST_F(FieldCalculations, AWriteFollowsTheTriggerListsRebuiltSinceTheWriteBefore) {
    std::deque<DBData> constants;
    auto twice = [&](uint64_t n) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(2, 16), kDBNumber);
        return new DBOperation(39, new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0),
                               new DBDataArg(constants.back()));
    };
    StoreCalculation(kFirst, twice(kA), 0);
    RebuildTriggers();
    PutNumber(1, kA, 1);
    PutNumber(1, kB, 1);
    const std::vector<uint64_t> ids = {1};
    const DBRecordCursor cursor = On(ids, 1);
    DBTransaction transaction;
    ASSERT_EQ(int(Type(cursor, transaction, kA, 3)), 0);
    ASSERT_EQ(int(Type(cursor, transaction, kA, 4)), 0);
    EXPECT_EQ(Read(cursor, FieldKey(kFirst)), "8");
    // s1 = b * 2 from now on: writes of a leave it, writes of b enter it.
    StoreFormula(kFirst, twice(kB), KFormula);
    RebuildTriggers();
    ASSERT_EQ(int(Type(cursor, transaction, kA, 5)), 0);
    EXPECT_EQ(Read(cursor, FieldKey(kFirst)), "8");
    ASSERT_EQ(int(Type(cursor, transaction, kB, 6)), 0);
    EXPECT_EQ(Read(cursor, FieldKey(kFirst)), "12");
    ASSERT_EQ(int(Type(cursor, transaction, kA, 7)), 0);
    EXPECT_EQ(Read(cursor, FieldKey(kFirst)), "12");
    EXPECT_EQ(int(transaction.RemoveRow(cursor, true)), 0);
}

// Calculations that read each other end the evaluation when the stack runs short: the
// read fails with 7 and the value is the invalid one, never a crash.
TEST_F(FieldCalculations, ACycleEndsWithStackShortAndTheInvalidValue) {
    DBData one;
    one.SetAsNumber(FixPt(1, 16), kDBNumber);
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    StoreCalculation(kFirst, new DBOperation(37, field(kSecond), new DBDataArg(one)));
    StoreCalculation(kSecond, new DBOperation(37, field(kFirst), new DBDataArg(one)));
    PutNumber(1, kA, 1);
    const DBRecordCursor cursor = Cursor(1);
    DBField calculation(*mCatalog, FieldKey(kFirst));
    DBData value;
    EXPECT_EQ(int(cursor.GetData(value, DBFieldSpec(Table(), FieldKey(kFirst), 1), calculation, 0, 0)), 7);
    const std::u16string shown = ValueTest::Chars(value.GetAsText());
    EXPECT_EQ(std::string(shown.begin(), shown.end()), "?");
    // The file user's solver is free again: a sound calculation still evaluates.
    StoreCalculation(kThird, new DBOperation(37, field(kA), new DBDataArg(one)));
    EXPECT_EQ(Read(cursor, FieldKey(kThird)), "2");
}

// A calculation read through another keeps its field objects in the solvers the file user
// lends out; each change is seen at the very next read: the formula of the calculation read
// (stored by another session, with a notice), the record's values (written by another
// session), and the definition of a field written straight into the file, which only the
// field catalogs hear of.
TEST_F(FieldCalculations, CalculationsReadThroughOthersSeeEachChangeAtTheNextRead) {
    DBData ten;
    ten.SetAsNumber(FixPt(10, 16), kDBNumber);
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    auto plus = [&](uint64_t n, int k, std::deque<DBData>& constants) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(k, 16), kDBNumber);
        return new DBOperation(37, field(n), new DBDataArg(constants.back()));
    };
    std::deque<DBData> constants;
    // u1 = a + 1; u2 = u1 * 10 + b
    StoreCalculation(kFirst, plus(kA, 1, constants));
    StoreCalculation(kSecond, new DBOperation(37, new DBOperation(39, field(kFirst), new DBDataArg(ten)), field(kB)));
    PutNumber(1, kA, 2);
    PutNumber(1, kB, 3);
    const std::vector<uint64_t> ids = {1};
    const struct Step {
        const char* change;
        std::function<void()> make;
        const char* u2;
    } steps[] = {
        {"none", [] {}, "33"},
        {"read again", [] {}, "33"},
        {"formula of u1", [&] { StoreFormula(kFirst, plus(kA, 5, constants), KFormula); }, "73"},
        {"record value of a", [&] { PutNumber(1, kA, 4); }, "93"},
        {"record value of b", [&] { PutNumber(1, kB, -3); }, "87"},
        {"u1 stored, never written: empty",
         [&] {
             FieldTest::Definition stored;
             stored.mType = DBField::kCalculation;
             stored.mData = kDBNumber;
             stored.mOptions = 0;
             MakeField(kFirst, stored)->PutFieldDefinition(true);
         },
         "-3"},
        {"u1 unstored again",
         [&] {
             FieldTest::Definition unstored;
             unstored.mType = DBField::kCalculation;
             unstored.mData = kDBNumber;
             unstored.mOptions = DBField::kUnstored | DBField::kEvaluationFlag;
             MakeField(kFirst, unstored)->PutFieldDefinition(true);
         },
         "87"},
        {"b an unstored calculation", [&] { StoreCalculation(kB, plus(kA, 5, constants)); }, "99"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        const DBRecordCursor cursor = On(ids, 1);
        EXPECT_EQ(Read(cursor, FieldKey(kSecond)), step.u2);
    }
}

// Random changes of a calculation's formula and of the records, read after each through the
// solvers the file user reuses (u2 reads u1), as SQLite computes the same columns over the
// same rows.
TEST_F(FieldCalculations, ReusedSolversFollowRandomFormulaAndRecordChangesAsSqlite) {
    const uint32_t seed = 8404;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ExpressionGen gen(random, Table());
    const std::vector<std::pair<uint64_t, std::string>> numbers = {{kA, "a"}, {kB, "b"}};
    std::vector<std::pair<uint64_t, std::string>> withFirst = numbers;
    withFirst.emplace_back(kFirst, "u1");
    const Expression second = gen.Make(withFirst, 3);
    std::string first = "0";
    StoreCalculation(kFirst, gen.Make(numbers, 0).tree);
    StoreCalculation(kSecond, second.tree);
    const std::vector<uint64_t> ids = {1, 2, 3};
    std::map<uint64_t, std::pair<int, int>> values;
    std::uniform_int_distribution<int> value(-9, 9);
    for (uint64_t id : ids) {
        values[id] = {value(random), value(random)};
        PutNumber(id, kA, values[id].first);
        PutNumber(id, kB, values[id].second);
    }
    bool newFormula = true;
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (random() % 2) {
            const Expression next = gen.Make(numbers, 2);
            first = next.sql;
            StoreFormula(kFirst, next.tree, KFormula);
            newFormula = true;
        } else {
            const uint64_t id = ids[random() % ids.size()];
            const bool onA = random() % 2;
            const int v = value(random);
            (onA ? values[id].first : values[id].second) = v;
            PutNumber(id, onA ? kA : kB, v);
        }
        if (newFormula) {
            // SQLite cannot change a generated column: the table is made again.
            if (mDb) sqlite3_close(mDb);
            ASSERT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK);
            Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, u1 INTEGER AS (" + first +
                ") VIRTUAL, u2 INTEGER AS (" + second.sql + ") VIRTUAL)");
            newFormula = false;
        } else {
            Sql("DELETE FROM t");
        }
        for (const auto& [id, ab] : values)
            Sql("INSERT INTO t (id, a, b) VALUES (" + std::to_string(id) + ", " + std::to_string(ab.first) + ", " +
                std::to_string(ab.second) + ")");
        SCOPED_TRACE("u1 = " + first + "; u2 = " + second.sql);
        sqlite3_stmt* rows = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(mDb, "SELECT id, u1, u2 FROM t ORDER BY id", -1, &rows, nullptr), SQLITE_OK);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const uint64_t id = uint64_t(sqlite3_column_int64(rows, 0));
            SCOPED_TRACE("record " + std::to_string(id));
            const DBRecordCursor cursor = On(ids, id);
            EXPECT_EQ(Read(cursor, FieldKey(kSecond)), std::to_string(sqlite3_column_int64(rows, 2)));
            EXPECT_EQ(Read(cursor, FieldKey(kFirst)), std::to_string(sqlite3_column_int64(rows, 1)));
        }
        sqlite3_finalize(rows);
    }
}

// A record cursor keeps the field objects of the stored calculations its edits enter,
// with their formulas: a formula stored anew between two edits through the same cursor
// (by another session, with a notice) is the one the second edit enters.
TEST_F(FieldCalculations, AStoredCalculationEntersItsFormulaChangedBetweenEdits) {
    std::deque<DBData> constants;
    auto times = [&](int k) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(k, 16), kDBNumber);
        return new DBOperation(39, new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(kA), 1), 0),
                               new DBDataArg(constants.back()));
    };
    StoreCalculation(kFirst, times(2), 0);
    RebuildTriggers();
    PutNumber(1, kA, 1);
    const std::vector<uint64_t> ids = {1};
    const DBRecordCursor cursor = On(ids, 1);
    DBTransaction transaction;
    const struct {
        int factor;
        int a;
        const char* s1;
    } rows[] = {{2, 4, "8"}, {2, 5, "10"}, {3, 6, "18"}, {3, 7, "21"}, {-1, 8, "-8"}, {2, 9, "18"}};
    int factor = 2;
    for (const auto& row : rows) {
        SCOPED_TRACE("a * " + std::to_string(row.factor));
        if (row.factor != factor) StoreFormula(kFirst, times(row.factor), KFormula);
        factor = row.factor;
        ASSERT_EQ(int(Type(cursor, transaction, kA, row.a)), 0);
        EXPECT_EQ(Read(cursor, FieldKey(kFirst)), row.s1);
    }
    EXPECT_EQ(int(transaction.RemoveRow(cursor, true)), 0);
}

// A chain of stored calculations, each reading the one before (s1 = a + b, s2 = s1 * 2 + a,
// s3 = s2 - s1, s4 = s3 * s1, s5 = s4 / 3), entered by every write of a and b in a
// transaction: with the file user's solver running number programs, each stored value reads
// as the same writes give it with the solver making none, on a second record, after every
// write and after the commit. The values written take every shape a stored read can give
// (precise, empty, text, negative zero, long fractions, numbers too big for a word); each
// calculation is evaluated even when what it reads is empty, as number programs require.
TEST_F(FieldCalculations, StoredCalculationsReadByStoredCalculationsEnterAsWithoutNumberPrograms) {
    constexpr uint64_t kFourth = 6, kFifth = 7;
    constexpr unsigned long kEvaluated = DBField::kEvaluationFlag;
    std::deque<DBData> constants;
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    auto number = [&](int k) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(k, 16), kDBNumber);
        return new DBDataArg(constants.back());
    };
    StoreCalculation(kFirst, new DBOperation(37, field(kA), field(kB)), kEvaluated);
    StoreCalculation(kSecond, new DBOperation(37, new DBOperation(39, field(kFirst), number(2)), field(kA)), kEvaluated);
    StoreCalculation(kThird, new DBOperation(38, field(kSecond), field(kFirst)), kEvaluated);
    StoreCalculation(kFourth, new DBOperation(39, field(kThird), field(kFirst)), kEvaluated);
    StoreCalculation(kFifth, new DBOperation(40, field(kFourth), number(3)), kEvaluated);
    RebuildTriggers();
    const std::vector<uint64_t> ids = {1, 2};
    for (uint64_t id : ids) {
        PutNumber(id, kA, 1);
        PutNumber(id, kB, 2);
    }
    auto programs = [&](bool on) {
        DBCalcSolver* solver = mUser->GetCalcSolver();
        ASSERT_NE(solver, nullptr);
        solver->SetNumberPrograms(on);
        mUser->ReleaseCalcSolver(solver);
    };
    auto write = [&](const DBRecordCursor& cursor, DBTransaction& transaction, uint64_t n, const char* text) {
        DBField definition(*mCatalog, FieldKey(n));
        DBData value;
        (void)value.SetAsText(std::string(text), Locale(Locale::kEnglish), kDBNumber);
        return cursor.PutData(transaction, value, DBFieldSpec(Table(), FieldKey(n), 1), definition, nullptr, true);
    };
    auto chain = [&](uint64_t id) {
        const DBRecordCursor fresh = On(ids, id);
        std::string shown;
        for (uint64_t n : {kFirst, kSecond, kThird, kFourth, kFifth}) shown += Read(fresh, FieldKey(n)) + " | ";
        return shown;
    };
    const char* const kValues[] = {"7", "", "abc", "-0", "1.50", "0.12345678901234567890123", "12abc",
                                   "999999999999999999.5", "-3.25", "123456789012345678901234567890", "4"};
    std::mt19937 random(20261231);
    const DBRecordCursor programmed = On(ids, 1), looped = On(ids, 2);
    DBTransaction first, second;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t n = random() % 2 ? kA : kB;
        const char* text = kValues[random() % std::size(kValues)];
        SCOPED_TRACE(std::string(n == kA ? "a = " : "b = ") + text);
        programs(true);
        ASSERT_EQ(int(write(programmed, first, n, text)), 0);
        programs(false);
        ASSERT_EQ(int(write(looped, second, n, text)), 0);
        programs(true);
        EXPECT_EQ(chain(1), chain(2));
        if (round % 10 == 9) {
            ASSERT_EQ(int(Commit(first, programmed)), 0);
            ASSERT_EQ(int(Commit(second, looped)), 0);
            EXPECT_EQ(chain(1), chain(2));
        }
    }
    programs(true);
}

// Random unstored calculations over two number fields and a text field, whose entries take
// every shape a stored value can (whole numbers about 10^9, products and sums past it,
// negative zero, fractions, empty, texts that are no number or only start as one), read
// through one cursor with the file user's solver running number programs (a number field
// read for its number alone, whole numbers of a word reckoned as such) and again without:
// each read leaves the same value, its number's every part and its text. A number field is
// compared with a text too, which reads its whole value, and the text field is subtracted.
TEST_F(FieldCalculations, UnstoredCalculationsReadAsWithoutNumberPrograms) {
    constexpr uint64_t kName = kThird;
    FieldTest::Definition text;
    text.mData = kDBText;
    StoreField(kName, text);
    const uint32_t seed = 20270101;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ExpressionGen gen(random, Table());
    std::deque<DBData> texts;
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    auto word = [&](const char* value) {
        texts.emplace_back();
        texts.back().SetAsText(std::string(value), Locale(Locale::kEnglish), kDBText);
        return new DBDataArg(texts.back());
    };
    auto truth = [&](DBCalc* test) {
        return new DBIf(test, gen.Make({{kA, "a"}}, 0).tree, gen.Make({{kB, "b"}}, 0).tree);
    };
    const char* const kNumbers[] = {"7",     "",          "abc",        "-0",         "0",         "1.50",   "-3.25",
                                    "12abc", "999999999", "-999999999", "1000000000", "500000000", "500000", "-40000",
                                    "31623", "007",       "501",        "-1",         "0.12345678901234567890123",
                                    "123456789012345678901234567890"};
    const char* const kNames[] = {"Ada", "ada", "Grace", "", "12", "12abc", "-0", "1.50", "7 apples"};
    auto programs = [&](bool on) {
        DBCalcSolver* solver = mUser->GetCalcSolver();
        ASSERT_NE(solver, nullptr);
        solver->SetNumberPrograms(on);
        mUser->ReleaseCalcSolver(solver);
    };
    // Everything a read leaves in the value: its kinds and flags, its number's shape and
    // words, and then its text.
    auto state = [](DBData& value) {
        const FixPt& n = value.mNumber;
        std::string shown = "types " + std::to_string(int(value.mCurrentType)) + "/" +
                            std::to_string(int(value.mDataType)) + " valid " + std::to_string(value.mTextValid) +
                            std::to_string(value.mNativeValid) +
                            " number " + std::to_string(n.GetTotalPrecision()) + "/" +
                            std::to_string(n.GetExtraPrecision()) + "/" + std::to_string(n.GetFractUsed()) + "/" +
                            std::to_string(n.GetWholeUsed()) + (n.IsNegative() ? " -" : " +") +
                            (n.IsEmpty() ? " empty" : "") + " parse " + std::to_string(n.GetLastParsingResults());
        for (int i = -n.GetFractUsed(); i < n.GetWholeUsed(); ++i) shown += " " + std::to_string(n.GetDigit(i));
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return shown + " text " + std::string(units.begin(), units.end());
    };
    const std::vector<uint64_t> ids = {1, 2, 3};
    DBRecordCursor cursor = On(ids, 1);
    int compared = 0;
    // The record's calculation read both ways, its fields written first; with an answer
    // known, the number read is that one.
    auto compare = [&](uint64_t id, const char* a, const char* b, const char* name,
                       std::optional<long long> answer = std::nullopt) {
        Write(mStorage.get(), id, FieldKey(kA), a);
        Write(mStorage.get(), id, FieldKey(kB), b);
        Write(mStorage.get(), id, FieldKey(kName), name);
        cursor.Set(Rid(id));
        const DBField calculation(*mCatalog, FieldKey(kFirst));
        const DBFieldSpec spec(Table(), FieldKey(kFirst), 1);
        DBData byPrograms, byLoop;
        programs(true);
        const int programsError = int(cursor.GetData(byPrograms, spec, calculation, 0, 0));
        programs(false);
        const int loopError = int(cursor.GetData(byLoop, spec, calculation, 0, 0));
        programs(true);
        EXPECT_EQ(programsError, loopError);
        if (answer) {
            EXPECT_TRUE(byPrograms.GetAsNumber() == FixPt(*answer, 16)) << "a " << a << ", b " << b;
            byLoop.GetAsNumber();
        }
        EXPECT_EQ(state(byPrograms), state(byLoop)) << "a " << a << ", b " << b << ", name " << name;
        ++compared;
    };
    // Each operator of two numbers over every pair of whole values of a word and beyond.
    const char* const kWhole[] = {"0", "-0", "7", "-1", "999999999", "-999999999", "1000000000", "500000000",
                                  "-500000000", "31623", "31622", "-40000"};
    static const uint16_t kOperators[] = {37, 38, 39, 65, 68, 73};
    for (const uint16_t op : kOperators) {
        SCOPED_TRACE("operator " + std::to_string(op));
        StoreCalculation(kFirst, new DBOperation(op, field(kA), field(kB)));
        for (const char* a : kWhole) {
            for (const char* b : kWhole) {
                const long long x = std::stoll(a), y = std::stoll(b);
                const long long answer = op == 37   ? x + y
                                         : op == 38 ? x - y
                                         : op == 39 ? x * y
                                         : op == 65 ? x < y
                                         : op == 68 ? x == y
                                                    : x > y;
                compare(1, a, b, "Ada", answer);
            }
        }
    }
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Expression made = gen.Make({{kA, "a"}, {kB, "b"}}, 1 + round % 4);
        DBCalc* tree = made.tree;
        std::string shown = made.sql;
        if (round % 4 == 1) {
            tree = new DBOperation(37, tree, truth(new DBOperation(68, field(kName), word(kNames[random() % 5]))));
            shown += " + If(name = ...)";
        } else if (round % 4 == 2) {
            tree = new DBOperation(39, tree, truth(new DBOperation(68, field(kA), word("7"))));
            shown += " * If(a = \"7\")";
        } else if (round % 4 == 3) {
            tree = new DBOperation(38, tree, field(kName));
            shown += " - name";
        }
        SCOPED_TRACE(shown);
        StoreCalculation(kFirst, tree);
        for (int turn = 0; turn < 10; ++turn) {
            const char* a = kNumbers[random() % std::size(kNumbers)];
            const char* b = kNumbers[random() % std::size(kNumbers)];
            compare(ids[random() % ids.size()], a, b, kNames[random() % std::size(kNames)]);
        }
    }
    EXPECT_EQ(compared, 6 * 12 * 12 + 800);
    // Most reads were the programs' to answer.
    DBCalcSolver* solver = mUser->GetCalcSolver();
    ASSERT_NE(solver, nullptr);
    EXPECT_GT(solver->CountNumberProgramAnswers(), size_t(800));
    mUser->ReleaseCalcSolver(solver);
}

// Random stored calculations over three numbers, chained and in diamonds, most of them of
// operators alone (entered when the record is next read) and one over an If (entered at
// each write of what it reads), written in random orders into one or two records of a
// transaction at a time, with reads through the writing cursors and through fresh ones
// in between, and each round ended by a commit or a revert: every read, and every value
// in the file after each round and at the end, as when every write enters the
// calculations that follow it at once. b is checked as it is written and at commit by a
// validation calculation that reads the first calculation, perhaps left pending by the
// writes before. Each seed makes another graph.
TEST_F(FieldCalculations, PendingCalculationsReadAsEnteredAtEachWrite) {
    constexpr uint64_t kD = 9, kFirstCalc = 20, kCalcs = 7;
    FieldTest::Definition number;
    number.mData = kDBNumber;
    StoreField(kD, number);
    std::deque<DBData> constants;
    auto constant = [&](int v) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(v, 16), kDBNumber);
        return new DBDataArg(constants.back());
    };
    auto ref = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    FieldTest::Definition validated;
    validated.mData = kDBNumber;
    validated.mValidation = DBField::kValidateCalc;
    StoreField(kB, validated);
    StoreFormula(kB, new DBOperation(73, constant(6), ref(kFirstCalc)), KValidateFormula);
    std::vector<uint64_t> fields = {kA, kB, kD};
    for (uint64_t c = 0; c < kCalcs; ++c) fields.push_back(kFirstCalc + c);
    const std::vector<uint64_t> ids = {1, 2, 3};

    for (const uint32_t seed : {16104u, 7u, 20270101u, 31u, 404u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 shape(seed);
        // c6 = If(d > 0, d * 2, 1 - d) reads d alone; c0 to c5 read what comes before them,
        // c5 the If as well.
        StoreCalculation(kFirstCalc + 6,
                         new DBIf(new DBOperation(73, ref(kD), constant(0)), new DBOperation(39, ref(kD), constant(2)),
                                  new DBOperation(38, constant(1), ref(kD))),
                         0);
        std::vector<uint64_t> readable = {kA, kB, kD};
        for (uint64_t c = 0; c < 6; ++c) {
            // Sums, differences, products, quotients (a zero divisor makes an error) and
            // comparisons.
            static const uint16_t ops[] = {37, 37, 38, 38, 39, 40, 65, 68, 73};
            auto operand = [&]() -> DBCalc* {
                if (shape() % 5 == 0) return constant(int(shape() % 7) - 3);
                return ref(readable[shape() % readable.size()]);
            };
            DBCalc* tree =
                new DBOperation(ops[shape() % std::size(ops)], ref(readable[shape() % readable.size()]), operand());
            if (shape() % 2) tree = new DBOperation(shape() % 2 ? 37 : 38, tree, operand());
            if (c == 5) tree = new DBOperation(37, tree, ref(kFirstCalc + 6));
            StoreCalculation(kFirstCalc + c, tree, 0);
            readable.push_back(kFirstCalc + c);
        }
        RebuildTriggers();

        // The file's values of every record, read past any copy.
        auto inFile = [&](std::vector<std::string>& trace) {
            for (uint64_t id : ids) {
                DBRecordCursor cursor = On(ids, id);
                cursor.SetAccessFlags(DBCursor::kCursorDirectFileAccess);
                for (uint64_t f : fields) trace.push_back(Read(cursor, FieldKey(f)));
            }
        };
        // The writes that left calculations pending.
        int deferred = 0;
        auto run = [&](bool deferring) {
            PendingCalculations::sDeferring = deferring;
            for (uint64_t id : ids)
                for (uint64_t f : fields) PutNumber(id, f, 0);
            // No copy of a record outlives a pass: each pass opens the records as they are now.
            HBPosition temp;
            EXPECT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
            Path items{std::in_place, 0};
            items.Concat(Table(), KItems);
            (void)temp.Delete(items);
            temp.Disassociate();
            std::mt19937 random(seed + 1);
            std::uniform_int_distribution<int> value(-9, 9);
            std::vector<std::string> trace;
            DBTransaction transaction;
            for (int round = 0; round < 40; ++round) {
                const uint64_t first = ids[random() % ids.size()];
                const uint64_t second = random() % 3 == 0 ? ids[random() % ids.size()] : first;
                const DBRecordCursor writers[2] = {On(ids, first), On(ids, second)};
                const int steps = 2 + int(random() % 10);
                for (int step = 0; step < steps; ++step) {
                    const DBRecordCursor& writer = writers[random() % 2];
                    const uint64_t field = fields[random() % fields.size()];
                    switch (random() % 6) {
                        case 0:
                        case 1:
                        case 2: {
                            const uint64_t written = fields[random() % 3];
                            const int v = value(random);
                            trace.push_back("write " + std::to_string(written) + " = " + std::to_string(v) + ": " +
                                            std::to_string(int(Type(writer, transaction, written, v))));
                            if (PendingCalculations::sRecords.load() != 0) ++deferred;
                            break;
                        }
                        case 3:
                        case 4:
                            trace.push_back("read " + std::to_string(field) + " " + Read(writer, FieldKey(field)));
                            break;
                        default: {
                            const DBRecordCursor fresh = On(ids, writer.GetRowKey().GetSerialKeyValue());
                            trace.push_back("fresh read " + std::to_string(field) + " " +
                                            Read(fresh, FieldKey(field)));
                        }
                    }
                }
                if (random() % 4 == 0) {
                    trace.push_back("revert " + std::to_string(int(transaction.RemoveRow(writers[0], true))));
                    DBRecordCursor::ReleaseRowLocks(transaction, 0);
                    transaction.Reset(true);
                } else {
                    trace.push_back("commit " + std::to_string(int(Commit(transaction, writers[0]))));
                }
                inFile(trace);
            }
            inFile(trace);
            PendingCalculations::sDeferring = true;
            return trace;
        };
        const std::vector<std::string> entered = run(false);
        EXPECT_EQ(deferred, 0);
        const std::vector<std::string> pending = run(true);
        EXPECT_GT(deferred, 0);
        ASSERT_EQ(entered.size(), pending.size());
        for (size_t i = 0; i < entered.size(); ++i) ASSERT_EQ(entered[i], pending[i]) << "step " << i;
        EXPECT_EQ(PendingCalculations::sRecords.load(), size_t(0));
    }
}

// A record cursor's dependency list keeps, for each list its writes enter, the answer that
// the list holds calculations of the record alone, and a later write of the field takes it
// without a look at the list while the file and the catalog stand. Random writes through
// cursors that keep their lists read, commit and store as through cursors that drop their
// lists after every write and read each again, while formulas change (rebuilt into the
// trigger lists or not), the last calculation turns unstored and back (its definition
// written straight into the file), the lists are rebuilt, and another session writes the
// records straight into the file. a and b follow into own-record lists, d into one with an
// If, which each write enters at once; c0's formula takes turns with an If, which makes a's
// and b's lists another kind, and with one that leaves b's list without c0.
TEST_F(FieldCalculations, KeptListAnswersFollowRandomWritesAndChangesAsListsReadAgain) {
    constexpr uint64_t kD = 9, kC0 = 20, kC1 = 21, kC2 = 22, kC3 = 23, kC4 = 24;
    FieldTest::Definition number;
    number.mData = kDBNumber;
    StoreField(kD, number);
    std::deque<DBData> constants;
    auto constant = [&](int v) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(v, 16), kDBNumber);
        return new DBDataArg(constants.back());
    };
    auto ref = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    // c0's formulas in turn: a + b, If(a > b, a, b), a * 3 (b's list then without c0).
    auto c0 = [&](int which) -> DBCalc* {
        switch (which) {
            case 0: return new DBOperation(37, ref(kA), ref(kB));
            case 1: return new DBIf(new DBOperation(73, ref(kA), ref(kB)), ref(kA), ref(kB));
            default: return new DBOperation(39, ref(kA), constant(3));
        }
    };
    auto storedCalculation = [&](bool stored) {
        FieldTest::Definition calculation;
        calculation.mType = DBField::kCalculation;
        calculation.mData = kDBNumber;
        calculation.mOptions = stored ? 0 : DBField::kUnstored | DBField::kEvaluationFlag;
        return calculation;
    };
    const std::vector<uint64_t> fields = {kA, kB, kD, kC0, kC1, kC2, kC3, kC4};
    const std::vector<uint64_t> ids = {1, 2, 3};
    // The file's values of every record, read past any copy.
    auto inFile = [&](std::vector<std::string>& trace) {
        for (uint64_t id : ids) {
            DBRecordCursor cursor = On(ids, id);
            cursor.SetAccessFlags(DBCursor::kCursorDirectFileAccess);
            for (uint64_t f : fields) trace.push_back(Read(cursor, FieldKey(f)));
        }
    };
    auto run = [&](bool keep, uint32_t seed) {
        // c0 as above; c1 = c0 * 2 + b; c2 = If(d > 0, d, 0 - d); c3 = c2 + d; c4 = c1 + c3.
        StoreCalculation(kC0, c0(0), 0);
        StoreCalculation(kC1, new DBOperation(37, new DBOperation(39, ref(kC0), constant(2)), ref(kB)), 0);
        StoreCalculation(kC2,
                         new DBIf(new DBOperation(73, ref(kD), constant(0)), ref(kD),
                                  new DBOperation(38, constant(0), ref(kD))),
                         0);
        StoreCalculation(kC3, new DBOperation(37, ref(kC2), ref(kD)), 0);
        StoreCalculation(kC4, new DBOperation(37, ref(kC1), ref(kC3)), 0);
        RebuildTriggers();
        for (uint64_t id : ids)
            for (uint64_t f : fields) PutNumber(id, f, 0);
        HBPosition temp;
        EXPECT_TRUE(temp.SetAnchorToRoot(mUser->GetTempFile()));
        Path items{std::in_place, 0};
        items.Concat(Table(), KItems);
        (void)temp.Delete(items);
        temp.Disassociate();
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(-9, 9);
        std::vector<std::string> trace;
        DBTransaction transaction;
        const DBRecordCursor writers[2] = {On(ids, 1), On(ids, 2)};
        bool stored = true;
        for (int round = 0; round < 40; ++round) {
            const int steps = 4 + int(random() % 24);
            for (int step = 0; step < steps; ++step) {
                const DBRecordCursor& writer = writers[random() % 2];
                switch (random() % 24) {
                    case 0:
                        // Mostly another formula of the same kind; an If a time in four.
                        StoreFormula(kC0, c0(random() % 4 == 0 ? 1 : int(random() % 2) * 2), KFormula);
                        if (random() % 2) RebuildTriggers();
                        trace.push_back("formula");
                        break;
                    case 1:
                        if (random() % 3 == 0) {
                            stored = !stored;
                            MakeField(kC4, storedCalculation(stored))->PutFieldDefinition(true);
                            trace.push_back(stored ? "stored" : "unstored");
                        } else {
                            RebuildTriggers();
                            trace.push_back("rebuilt");
                        }
                        break;
                    case 2: {
                        // Another session's write, straight into the file.
                        const uint64_t id = ids[random() % ids.size()];
                        PutNumber(id, fields[random() % 3], value(random));
                        trace.push_back("other session");
                        break;
                    }
                    case 3:
                    case 4:
                    case 5:
                    case 6: {
                        const uint64_t field = fields[random() % fields.size()];
                        trace.push_back("read " + std::to_string(field) + " " + Read(writer, FieldKey(field)));
                        break;
                    }
                    default: {
                        const uint64_t written = fields[random() % 3];
                        const int v = value(random);
                        trace.push_back("write " + std::to_string(written) + " = " + std::to_string(v) + ": " +
                                        std::to_string(int(Type(writer, transaction, written, v))));
                        if (!keep) writer.ResetDependencies();
                    }
                }
            }
            if (random() % 4 == 0) {
                trace.push_back("revert " + std::to_string(int(transaction.RemoveRow(writers[0], true))) + " " +
                                std::to_string(int(transaction.RemoveRow(writers[1], true))));
                DBRecordCursor::ReleaseRowLocks(transaction, 0);
                transaction.Reset(true);
            } else {
                trace.push_back("commit " + std::to_string(int(Commit(transaction, writers[0]))));
            }
            inFile(trace);
        }
        MakeField(kC4, storedCalculation(true))->PutFieldDefinition(true);
        return trace;
    };
    for (const uint32_t seed : {16105u, 3u, 777u, 20270102u, 90210u, 5150u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<std::string> readAgain = run(false, seed);
        const std::vector<std::string> kept = run(true, seed);
        ASSERT_EQ(readAgain.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(readAgain[i], kept[i]) << "step " << i;
        EXPECT_EQ(PendingCalculations::sRecords.load(), size_t(0));
    }
}

// Between two writes of a field through the same cursor, whose list the cursor read and
// found holding calculations of the record alone, the list's calculations are the ones
// the second write enters as they stand then: a calculation the rebuilt lists add to the
// field's list is entered, one whose formula changed enters the new formula, one turned
// unstored (straight in the file, which only the catalog hears of) is no longer written,
// and values another session wrote into a record the write opens are read.
TEST_F(FieldCalculations, AKeptListAnswerSeesSchemaChangesAndAnotherSessionsRecords) {
    std::deque<DBData> constants;
    auto constant = [&](int v) {
        constants.emplace_back();
        constants.back().SetAsNumber(FixPt(v, 16), kDBNumber);
        return new DBDataArg(constants.back());
    };
    auto ref = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    // s1 = a * 3; s2 = s1 * 2 + b: b's list holds s2 alone.
    StoreCalculation(kFirst, new DBOperation(39, ref(kA), constant(3)), 0);
    StoreCalculation(kSecond, new DBOperation(37, new DBOperation(39, ref(kFirst), constant(2)), ref(kB)), 0);
    RebuildTriggers();
    for (uint64_t id : {1, 2})
        for (uint64_t f : {kA, kB, kFirst, kSecond}) PutNumber(id, f, 0);
    PutNumber(1, kA, 1);
    const std::vector<uint64_t> ids = {1, 2};
    DBRecordCursor cursor = On(ids, 1);
    DBTransaction transaction;
    auto values = [&](const DBRecordCursor& on) {
        return Read(on, FieldKey(kFirst)) + " " + Read(on, FieldKey(kSecond));
    };
    ASSERT_EQ(int(Type(cursor, transaction, kB, 1)), 0);
    EXPECT_EQ(values(cursor), "0 1");
    // s1 = a + b, rebuilt: b's list holds s1 and s2 now.
    StoreFormula(kFirst, new DBOperation(37, ref(kA), ref(kB)), KFormula);
    RebuildTriggers();
    ASSERT_EQ(int(Type(cursor, transaction, kB, 2)), 0);
    EXPECT_EQ(values(cursor), "3 8");
    ASSERT_EQ(int(Type(cursor, transaction, kB, 3)), 0);
    EXPECT_EQ(values(cursor), "4 11");
    // s1 = a - b, not rebuilt: its list entries stay, its formula is the new one.
    StoreFormula(kFirst, new DBOperation(38, ref(kA), ref(kB)), KFormula);
    ASSERT_EQ(int(Type(cursor, transaction, kB, 4)), 0);
    EXPECT_EQ(values(cursor), "-3 -2");
    // s2 unstored: read, it is reckoned; its stored value is no longer written.
    FieldTest::Definition unstored;
    unstored.mType = DBField::kCalculation;
    unstored.mData = kDBNumber;
    unstored.mOptions = DBField::kUnstored | DBField::kEvaluationFlag;
    MakeField(kSecond, unstored)->PutFieldDefinition(true);
    ASSERT_EQ(int(Type(cursor, transaction, kB, 5)), 0);
    EXPECT_EQ(values(cursor), "-4 -3");
    ASSERT_EQ(int(Commit(transaction, cursor)), 0);
    // s2 stored again; another session writes a of record 2 into the file, and the cursor,
    // moved there, opens the record with it.
    FieldTest::Definition stored = unstored;
    stored.mOptions = 0;
    MakeField(kSecond, stored)->PutFieldDefinition(true);
    PutNumber(2, kA, 9);
    cursor.Set(Rid(2));
    ASSERT_EQ(int(Type(cursor, transaction, kB, 1)), 0);
    EXPECT_EQ(values(cursor), "8 17");
    ASSERT_EQ(int(Type(cursor, transaction, kB, 2)), 0);
    EXPECT_EQ(values(cursor), "7 16");
    EXPECT_EQ(int(transaction.RemoveRow(cursor, true)), 0);
    DBRecordCursor::ReleaseRowLocks(transaction, 0);
}

// A record deleted while its calculations wait is deleted as when they were entered at
// each write: the record written beside it reads its calculations, the deleted one reads
// as deleted, every value in the file afterwards is the same, and nothing waits.
TEST_F(FieldCalculations, ARecordDeletedWithPendingCalculationsIsDeletedAsEntered) {
    DBData two;
    two.SetAsNumber(FixPt(2, 16), kDBNumber);
    // s1 = a * 2; s2 = s1 + b
    StoreCalculation(kFirst, new DBOperation(39, new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(kA), 1), 0),
                                             new DBDataArg(two)),
                     0);
    StoreCalculation(kSecond, new DBOperation(37, new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(kFirst), 1), 0),
                                              new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(kB), 1), 0)),
                     0);
    RebuildTriggers();
    // A deletion gathers its records through the session's file users.
    mSession.AddFileUser(*mUser);
    const std::vector<uint64_t> ids = {1, 2, 3};
    auto run = [&](bool deferring) {
        PendingCalculations::sDeferring = deferring;
        for (uint64_t id : ids)
            for (uint64_t f : {kA, kB, kFirst, kSecond}) PutNumber(id, f, 0);
        std::vector<std::string> trace;
        {
            DBTransaction transaction;
            const DBRecordCursor kept = On(ids, 1), deleted = On(ids, 2);
            EXPECT_EQ(int(Type(kept, transaction, kA, 4)), 0);
            EXPECT_EQ(int(Type(deleted, transaction, kA, 5)), 0);
            EXPECT_EQ(int(Type(deleted, transaction, kB, 6)), 0);
            trace.push_back("pending " + std::to_string(PendingCalculations::sRecords.load() != 0));
            trace.push_back("delete " + std::to_string(int(deleted.Delete(transaction, 1, nullptr))));
            trace.push_back("kept " + Read(kept, FieldKey(kFirst)) + " " + Read(kept, FieldKey(kSecond)));
            trace.push_back("deleted " + Read(deleted, FieldKey(kSecond)));
            // The record kept is committed on its own; the deletion goes with the transaction.
            trace.push_back("commit " + std::to_string(int(Commit(transaction, kept))));
        }
        for (uint64_t id : ids) {
            DBRecordCursor cursor = On(ids, id);
            cursor.SetAccessFlags(DBCursor::kCursorDirectFileAccess);
            for (uint64_t f : {kA, kB, kFirst, kSecond}) trace.push_back(Read(cursor, FieldKey(f)));
        }
        trace.push_back("left " + std::to_string(PendingCalculations::sRecords.load()));
        PendingCalculations::sDeferring = true;
        return trace;
    };
    std::vector<std::string> entered = run(false);
    std::vector<std::string> pending = run(true);
    mSession.RemoveFileUser(*mUser);
    // The eager pass leaves nothing pending; the other does, until the deletion.
    EXPECT_EQ(entered[0], "pending 0");
    EXPECT_EQ(pending[0], "pending 1");
    entered.erase(entered.begin());
    pending.erase(pending.begin());
    EXPECT_EQ(entered, pending);
    EXPECT_EQ(pending[0], "delete 0");
    // Record 1 has a = 4: s1 = 8, s2 = 8.
    EXPECT_EQ(pending[1], "kept 8 8");
    EXPECT_EQ(pending[3], "commit 0");
    EXPECT_EQ(pending.back(), "left 0");
}

// Calculations a thread's writes left pending are that thread's to enter: another thread
// asking for the file user's pending calculations all along enters none of them, and the
// writer reads each record's calculations as its writes give them.
TEST_F(FieldCalculations, PendingCalculationsStayWithTheThreadThatWroteThem) {
    DBData two;
    two.SetAsNumber(FixPt(2, 16), kDBNumber);
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    // s1 = a * 2; s2 = s1 + b
    StoreCalculation(kFirst, new DBOperation(39, field(kA), new DBDataArg(two)), 0);
    StoreCalculation(kSecond, new DBOperation(37, field(kFirst), field(kB)), 0);
    RebuildTriggers();
    const std::vector<uint64_t> ids = {1, 2, 3};
    for (uint64_t id : ids) {
        PutNumber(id, kA, 0);
        PutNumber(id, kB, 0);
    }
    std::atomic<bool> done{false};
    std::atomic<long> asked{0};
    std::thread other([&] {
        while (!done.load()) {
            PendingCalculations::BringCurrent(mUser.get());
            ++asked;
        }
    });
    std::vector<std::string> wrong;
    DBTransaction transaction;
    for (int round = 0; round < 30; ++round) {
        const uint64_t id = ids[size_t(round) % ids.size()];
        const DBRecordCursor cursor = On(ids, id);
        ASSERT_EQ(int(Type(cursor, transaction, kA, round)), 0);
        ASSERT_EQ(int(Type(cursor, transaction, kB, 1)), 0);
        const std::string expected = std::to_string(round * 2 + 1);
        if (Read(cursor, FieldKey(kSecond)) != expected) wrong.push_back("round " + std::to_string(round));
        ASSERT_EQ(int(Commit(transaction, cursor)), 0);
    }
    done = true;
    other.join();
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(wrong, std::vector<std::string>());
    EXPECT_EQ(PendingCalculations::sRecords.load(), size_t(0));
}

// A record whose calculations a commit on another thread entered is no longer pending for
// the thread that wrote it: that thread's next write into the record leaves its
// calculations pending afresh, a write into another record (of a field nothing follows)
// then enters them first, and every calculation reads as its writes give it, round after
// round of the same transaction.
TEST_F(FieldCalculations, PendingCalculationsEnteredOnAnotherThreadLeaveTheWriterCurrent) {
    FieldTest::Definition number;
    number.mData = kDBNumber;
    StoreField(kThird, number);
    DBData two;
    two.SetAsNumber(FixPt(2, 16), kDBNumber);
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    // s1 = a * 2; s2 = s1 + b
    StoreCalculation(kFirst, new DBOperation(39, field(kA), new DBDataArg(two)), 0);
    StoreCalculation(kSecond, new DBOperation(37, field(kFirst), field(kB)), 0);
    RebuildTriggers();
    const std::vector<uint64_t> ids = {1, 2};
    for (uint64_t id : ids) {
        PutNumber(id, kA, 0);
        PutNumber(id, kB, 0);
    }
    std::vector<std::string> trace;
    DBTransaction transaction;
    for (int round = 1; round <= 12; ++round) {
        const DBRecordCursor first = On(ids, 1), second = On(ids, 2);
        ASSERT_EQ(int(Type(first, transaction, kA, round)), 0);
        ASSERT_NE(PendingCalculations::sRecords.load(), size_t(0));
        int committed = -1;
        std::thread([&] { committed = int(Commit(transaction, first)); }).join();
        ASSERT_EQ(committed, 0);
        ASSERT_EQ(PendingCalculations::sRecords.load(), size_t(0));
        ASSERT_EQ(int(Type(first, transaction, kA, round * 10)), 0);
        ASSERT_NE(PendingCalculations::sRecords.load(), size_t(0));
        ASSERT_EQ(int(Type(second, transaction, kThird, round)), 0);
        ASSERT_EQ(PendingCalculations::sRecords.load(), size_t(0));
        ASSERT_EQ(int(Type(second, transaction, kB, round)), 0);
        ASSERT_EQ(int(Type(first, transaction, kB, round * 3)), 0);
        const DBRecordCursor fresh = On(ids, 1);
        trace.push_back(Read(fresh, FieldKey(kFirst)) + " " + Read(fresh, FieldKey(kSecond)) + " " +
                        Read(second, FieldKey(kSecond)));
        ASSERT_EQ(int(Commit(transaction, first)), 0);
        ASSERT_EQ(int(Commit(transaction, second)), 0);
    }
    std::vector<std::string> expected;
    for (int round = 1; round <= 12; ++round)
        expected.push_back(std::to_string(round * 20) + " " + std::to_string(round * 23) + " " +
                           std::to_string(round));
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(PendingCalculations::sRecords.load(), size_t(0));
}

// A host's shared file user, whose guests' calls move between threads, enters the
// calculations its writes are followed by at once, while a plain file user's writes into
// another record of the same file, in turn with them, leave theirs pending until read;
// every calculation reads as its writes give it.
TEST_F(FieldCalculations, AHostsFileUserEntersCalculationsAtEachWrite) {
    DBData two;
    two.SetAsNumber(FixPt(2, 16), kDBNumber);
    // s1 = a * 2
    StoreCalculation(kFirst, new DBOperation(39, new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(kA), 1), 0),
                                             new DBDataArg(two)),
                     0);
    RebuildTriggers();
    const std::vector<uint64_t> ids = {1, 2};
    for (uint64_t id : ids) PutNumber(id, kA, 0);
    NetHostSession::Get(true);
    {
        RefCountedObjPtr<FieldTest::TestFileUserOn<NetHostInternalFileUser>> host =
            new FieldTest::TestFileUserOn<NetHostInternalFileUser>(Locale(Locale::kEnglish), &mSession, mFile.get());
        CursorTest::CountingTableProxy proxy(*host);
        proxy.mTable = Table();
        for (uint64_t id : ids) proxy.mRecords.Add(Rid(id));
        host->mProxy = &proxy;
        RefCountedObjPtr<DBFieldCatalog> hostCatalog = host->GetFieldCatalog(Table());
        ASSERT_TRUE(hostCatalog);
        DBRecordCursor hosted;
        hosted.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(host.Get(), Table(), ids)));
        hosted.Set(Rid(1));
        const DBRecordCursor plain = On(ids, 2);
        std::vector<std::string> trace;
        DBTransaction transaction;
        for (int round = 1; round <= 3; ++round) {
            DBData value;
            value.SetAsNumber(FixPt(round, 16), kDBNumber);
            const DBField a(*hostCatalog, FieldKey(kA));
            ASSERT_EQ(int(hosted.PutData(transaction, value, DBFieldSpec(Table(), FieldKey(kA), 1), a, nullptr, true)),
                      0);
            trace.push_back("host " + std::to_string(PendingCalculations::sRecords.load()));
            ASSERT_EQ(int(Type(plain, transaction, kA, round * 10)), 0);
            trace.push_back("plain " + std::to_string(PendingCalculations::sRecords.load()));
            const DBField s1(*hostCatalog, FieldKey(kFirst));
            DBData read;
            ASSERT_EQ(int(hosted.GetData(read, DBFieldSpec(Table(), FieldKey(kFirst), 1), s1, 0, 0)), 0);
            const std::u16string units = ValueTest::Chars(read.GetAsText());
            trace.push_back(std::string(units.begin(), units.end()) + " " + Read(plain, FieldKey(kFirst)));
        }
        EXPECT_EQ(trace, (std::vector<std::string>{"host 0", "plain 1", "2 20", "host 0", "plain 1", "4 40",
                                                   "host 0", "plain 1", "6 60"}));
        PendingCalculations::Forget(transaction);
        host->mProxy = nullptr;
    }
    NetHostSession::Discard();
}

// Threads reading calculations of the same file at once each evaluate on a solver of their
// own, none disturbing another's stacks, stream or field objects.
TEST_F(FieldCalculations, TwoThreadsReadCalculationsOfOneFileAtOnce) {
    DBData two;
    two.SetAsNumber(FixPt(2, 16), kDBNumber);
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Table(), FieldKey(n), 1), 0); };
    // u1 = a * 2; u2 = u1 + b
    StoreCalculation(kFirst, new DBOperation(39, field(kA), new DBDataArg(two)));
    StoreCalculation(kSecond, new DBOperation(37, field(kFirst), field(kB)));
    const std::vector<uint64_t> ids = {1, 2, 3};
    for (uint64_t id : ids) {
        PutNumber(id, kA, static_cast<long long>(id) * 7);
        PutNumber(id, kB, static_cast<long long>(id) - 5);
    }
    auto expected = [](uint64_t id) {
        const long long n = static_cast<long long>(id);
        return std::to_string(n * 14 + n - 5);
    };
    // The fields are read before the threads start: their catalog is made on this thread.
    for (uint64_t id : ids) ASSERT_EQ(Read(On(ids, id), FieldKey(kSecond)), expected(id));
    std::atomic<int> wrong{0};
    auto reader = [&] {
        for (int pass = 0; pass < 100; ++pass)
            for (uint64_t id : ids)
                if (Read(On(ids, id), FieldKey(kSecond)) != expected(id)) ++wrong;
    };
    std::thread first(reader), second(reader);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace Quarn
