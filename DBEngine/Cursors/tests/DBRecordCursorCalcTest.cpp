// Unstored calculations read through a record cursor: random formulas over number fields,
// one of them reading another calculation, against SQLite's generated columns over the
// same rows; and calculations that read each other in a cycle.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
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

class UnstoredCalculations : public CursorTest::RecordFile<> {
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
    // An unstored calculation field whose formula is the tree (deleted here).
    void StoreCalculation(uint64_t n, DBCalc* tree) {
        FieldTest::Definition calculation;
        calculation.mType = DBField::kCalculation;
        calculation.mData = kDBNumber;
        calculation.mOptions = DBField::kUnstored | DBField::kEvaluationFlag;
        StoreField(n, calculation);
        StringSwapStream polish;
        ASSERT_EQ(int(tree->WriteAsPolish(polish)), 0);
        delete tree;
        const std::string bytes = polish.str();
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path = NodePath(Table(), FieldKey(n));
        path.Append(KFormula);
        ASSERT_TRUE(node.SetAnchor(root, path));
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
    DBRecordCursor On(const std::vector<uint64_t>& ids, uint64_t id) {
        std::vector<uint64_t> set = ids;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new CursorTest::MemoryRowSet(mUser.get(), Table(), set)));
        cursor.Set(Rid(id));
        return cursor;
    }

    sqlite3* mDb = nullptr;
};

// After random edits, each calculation reads as SQLite computes the same expression as a
// generated column of the same row: plain, over another calculation, and stored.
TEST_F(UnstoredCalculations, EveryCalculationEqualsSqlitesGeneratedColumn) {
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
        PutNumber(id, kA, a);
        PutNumber(id, kB, b);
        Sql("INSERT INTO t (id, a, b) VALUES (" + std::to_string(id) + ", " + std::to_string(a) + ", " +
            std::to_string(b) + ")");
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

// Calculations that read each other end the evaluation when the stack runs short: the
// read fails with 7 and the value is the invalid one, never a crash.
TEST_F(UnstoredCalculations, ACycleEndsWithStackShortAndTheInvalidValue) {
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

}  // namespace
}  // namespace Quarn
