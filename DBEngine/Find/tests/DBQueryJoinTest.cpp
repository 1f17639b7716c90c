// Relationship joins through value indexes, run by the default query engine: a parent
// table (129) whose records are the source and a child table (130) whose records are
// related, through relationships of random join predicates stored on both sides. Every
// related set read through a portal is compared with SQLite's answer to the same
// predicates over the same values, written with the join's own rules where they differ
// from SQL: an empty source field matches nothing, a value the target type cannot hold
// matches nothing (except under not equal, where no record equals it), several lines are
// several values of which any one may match, not equal keeps the target records that hold
// no value at all, and an empty target value, filed under the lowest index entry, is less
// than every value.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Locks/tests/TransactionTestSupport.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"

namespace Quarn::TransactionTest {
namespace {

using Ids = std::set<uint64_t>;

Ids IdsOf(const DBAbstractRidList* list) {
    Ids ids;
    if (!list) return ids;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list->NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

std::string Show(const Ids& ids) {
    std::string text;
    for (uint64_t id : ids) text += std::to_string(id) + " ";
    return text;
}

// Stops after a number of questions.
class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(int goOnFor) : mLeft(goOnFor) {}
    bool Continue(Task&) override { return mLeft-- > 0; }
    int mLeft;
};

class Joins : public TwoTables {
protected:
    // Parent (source) fields beside the fixture's: 4 and 5 numbers, 6 a number of two
    // repetitions, 7 a text. Child (target) fields: 4 and 5 numbers, 7 a text, 8 a global
    // number; none indexed, so that the join builds the indexes it walks.
    static constexpr uint64_t kA = 4, kB = 5, kRepeated = 6, kWord = 7, kGlobal = 8;

    void SetUp() override {
        TwoTables::SetUp();
        StoreField(kA, Def(kDBNumber, 0, 0), Key5(kTableA));
        StoreField(kB, Def(kDBNumber, 0, 0), Key5(kTableA));
        FieldTest::Definition repeated = Def(kDBNumber, 0, 0);
        repeated.mRepetitions = 2;
        StoreField(kRepeated, repeated, Key5(kTableA));
        StoreField(kWord, Def(kDBText, 0, 0), Key5(kTableA));
        StoreField(kA, Def(kDBNumber, 0, 0), Key5(kTableB));
        StoreField(kB, Def(kDBNumber, 0, 0), Key5(kTableB));
        StoreField(kWord, Def(kDBText, 0, 0), Key5(kTableB));
        StoreField(kGlobal, Def(kDBNumber, 0, DBField::kGlobal), Key5(kTableB));
    }

    HBSerialKey<5> Occurrence(uint64_t table) {
        DBSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        EXPECT_EQ(occurrences.Open(), 0);
        DBTableAlias occurrence(occurrences, KNull);
        EXPECT_EQ(occurrence.Create(nullptr), 0);
        HBSerialKey<5> file{std::in_place, 0};
        file = KLocalToFile;
        occurrence.SetDefinition(file, Key5(table));
        EXPECT_EQ(occurrence.Commit(true, nullptr), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = occurrence.GetKey();
        EXPECT_EQ(schema.Commit(nullptr), 0);
        mTables->mProxies[key.GetSerialKeyValue()] = mProxies[table].get();
        return key;
    }
    HBSerialKey<5> Relate(const HBSerialKey<5>& left, const HBSerialKey<5>& right, uint32_t options = 0) {
        DBSchema schema(*mUser);
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        EXPECT_EQ(relations.Open(), 0);
        DBRelation relation(relations, KNull);
        EXPECT_EQ(relation.Create(nullptr), 0);
        EXPECT_EQ(relation.SetTables(left, right), 0);
        EXPECT_EQ(relation.Commit(true, nullptr), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = relation.GetKey();
        EXPECT_EQ(schema.Commit(nullptr), 0);
        if (options != 0) SetOptions(key, options);
        return key;
    }
    Path RelationNode(const HBSerialKey<5>& relation) {
        Path node{std::in_place, 0};
        node.Concat(KRelationCatalog, KItems, relation);
        return node;
    }
    // Rewrites the option word (the last four bytes of the definition).
    void SetOptions(const HBSerialKey<5>& relation, uint32_t options) {
        HBPosition position(mStorage.get(), RelationNode(relation));
        std::string bytes(512, '\0');
        uint32_t size = 0;
        ASSERT_EQ(HBPosition::kValue, position.Get(KType, bytes.data(), size, uint32_t(bytes.size())));
        ASSERT_GE(size, 4u);
        bytes.resize(size);
        for (int i = 0; i < 4; ++i) bytes[size - 4 + i] = char(options >> (24 - 8 * i));
        ASSERT_TRUE(position.Put(KType, bytes.data(), size));
        position.Disassociate();
        mUser->NotifyCatalogChange(RelationNode(relation), true);
    }
    // Replaces the relationship's stored predicates (left field first) and drops every
    // cached related set.
    void SetPredicates(const HBSerialKey<5>& relation, const std::vector<DBJoinPred>& predicates) {
        HBPosition node(mStorage.get(), RelationNode(relation));
        node.Delete(KJoinPreds);
        HBPosition stored;
        stored.SetAnchor(node, KJoinPreds);
        uint64_t serial = 2;
        for (const DBJoinPred& predicate : predicates) {
            unsigned char bytes[DBJoinPred::kMaxStoredSize];
            ASSERT_TRUE(stored.Put(HBSerialKey<9>(serial++), bytes, predicate.Write(bytes, false)));
        }
        stored.Disassociate();
        node.Disassociate();
        mUser->NotifyCatalogChange(RelationNode(relation), true);
        DBRelatedSet::Flush(*mUser);
    }
    void PutRepetition(uint64_t table, uint64_t id, uint64_t field, short repetition, const std::string& text) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Key5(table), KItems, Rid(id));
        HBPosition record(root, path);
        DBField definition(*mUser, Key5(table), Key5(field));
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), definition.GetDataType())));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Key5(table), Key5(field), repetition).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, int(value.Save(*mUser, record, key, definition.GetDataType(), Key5(table))));
    }

    // The related set of a parent record in the occurrence, read as a portal does.
    DBError Related(const HBSerialKey<5>& parentOcc, uint64_t parent, const HBSerialKey<5>& childOcc, Ids& ids,
                    short repetition = 0) {
        DBRecordSetPtr parents;
        EXPECT_EQ(0, int(parents.Reset(*mUser, parentOcc)));
        const DBRecordCursor source(parents, Rid(parent));
        DBRelatedSetPtr set;
        const DBError error = set.Reset(source, childOcc, nullptr, nullptr, repetition);
        ids = set ? IdsOf(set->GetRowIdList()) : Ids();
        return error;
    }
};

// ---- the model ----

// One comparison, seen from the child: child field OP parent field.
struct Comparison {
    DBJoinPred::Type op;
    uint64_t childField;
    uint64_t parentField;
};

const char* SqlOperator(DBJoinPred::Type op) {
    switch (op) {
    case DBJoinPred::kEqual: return "=";
    case DBJoinPred::kNotEqual: return "<>";
    case DBJoinPred::kLess: return "<";
    case DBJoinPred::kLessOrEqual: return "<=";
    case DBJoinPred::kGreater: return ">";
    default: return ">=";
    }
}

class Reference {
public:
    Reference() {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &mDb));
        Exec("CREATE TABLE pv (id INTEGER, f INTEGER, v, valid INTEGER)");
        Exec("CREATE TABLE cv (id INTEGER, f INTEGER, v, valid INTEGER)");
        Exec("CREATE TABLE child (id INTEGER PRIMARY KEY)");
    }
    ~Reference() { sqlite3_close(mDb); }
    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
        sqlite3_free(message);
    }
    // One value of a record's field; text values are quoted, invalid numbers are not valid.
    void Value(const char* table, uint64_t id, uint64_t field, const std::string& value, bool number, bool valid) {
        const std::string v = !valid ? "NULL" : number ? value : "'" + value + "'";
        Exec(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(id) + "," + std::to_string(field) +
             "," + v + "," + (valid ? "1" : "0") + ")");
    }
    // The children related to a parent: every comparison on a field that is not global
    // needs a source value; equal and ordering take any valid source value; not equal
    // keeps the children that equal no valid source value.
    Ids Related(uint64_t parent, const std::vector<Comparison>& comparisons, uint64_t globalField) {
        std::string where = "1";
        bool any = false;
        const std::string p = std::to_string(parent);
        for (const Comparison& c : comparisons) {
            if (c.childField == globalField) continue;
            any = true;
            const std::string pf = std::to_string(c.parentField), cf = std::to_string(c.childField);
            where += " AND EXISTS (SELECT 1 FROM pv WHERE pv.id=" + p + " AND pv.f=" + pf + ")";
            const std::string match = "SELECT 1 FROM pv JOIN cv ON cv.id=child.id AND cv.f=" + cf +
                                      " AND cv.valid=1 WHERE pv.id=" + p + " AND pv.f=" + pf +
                                      " AND pv.valid=1 AND cv.v ";
            if (c.op == DBJoinPred::kNotEqual) {
                where += " AND NOT EXISTS (" + match + "= pv.v)";
            } else if (c.op == DBJoinPred::kLess || c.op == DBJoinPred::kLessOrEqual) {
                // An empty value is filed under the lowest entry, where less-than ranges start.
                where += " AND (EXISTS (" + match + SqlOperator(c.op) + " pv.v) OR (NOT EXISTS (SELECT 1 FROM cv "
                         "WHERE cv.id=child.id AND cv.f=" + cf + ") AND EXISTS (SELECT 1 FROM pv WHERE pv.id=" + p +
                         " AND pv.f=" + pf + " AND pv.valid=1)))";
            } else {
                where += " AND EXISTS (" + match + SqlOperator(c.op) + " pv.v)";
            }
        }
        Ids ids;
        if (!any) return ids;
        const std::string sql = "SELECT id FROM child WHERE " + where;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) ids.insert(uint64_t(sqlite3_column_int64(statement, 0)));
        sqlite3_finalize(statement);
        return ids;
    }

private:
    sqlite3* mDb = nullptr;
};

// Random parents and children, then random relationships of one to three predicates
// (numbers under every operator, words under equal, merged ranges, a global child field)
// stored with the parent on the left and, reversed, with the child on the left: every
// parent's related set is SQLite's answer.
TEST_F(Joins, RelatedSetsAreSQLitesAnswerToTheSamePredicates) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* words[] = {"apple", "pear", "plum", "fig"};

    Reference reference;
    constexpr uint64_t kParents = 8, kChildren = 40;
    // Children: one value or none per field, some of them no number at all.
    for (uint64_t c = 1; c <= kChildren; ++c) {
        std::map<uint64_t, std::string> values;
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c) + ")");
        for (uint64_t field : {kA, kB}) {
            const int roll = pick(10);
            if (roll == 0) continue;  // empty
            if (roll == 1) {
                values[field] = "?";
                reference.Value("cv", c, field, "?", true, false);
                continue;
            }
            const std::string number = std::to_string(pick(7));
            values[field] = number;
            reference.Value("cv", c, field, number, true, true);
        }
        if (pick(5) != 0) {
            const std::string word = words[pick(4)];
            values[kWord] = word;
            reference.Value("cv", c, kWord, word, false, true);
        }
        values[kRequired] = "r";
        Seed(kTableB, 100 + c, values);
        // The model's ids are the children's less 100.
    }
    // Parents: none, one or two lines per field, a line sometimes no number.
    for (uint64_t p = 1; p <= kParents; ++p) {
        std::map<uint64_t, std::string> values;
        for (uint64_t field : {kA, kB}) {
            const int lines = pick(4) == 0 ? 0 : 1 + pick(2);
            std::string text;
            for (int line = 0; line < lines; ++line) {
                const bool invalid = pick(8) == 0;
                const std::string value = invalid ? "?" : std::to_string(pick(7));
                text += (line ? "\r" : "") + value;
                reference.Value("pv", p, field, value, true, !invalid);
            }
            if (!text.empty()) values[field] = text;
        }
        if (pick(4) != 0) {
            const std::string word = words[pick(4)];
            values[kWord] = word;
            reference.Value("pv", p, kWord, word, false, true);
        }
        Seed(kTableA, p, values);
    }
    // The child ids in the reference are offset by 100.
    reference.Exec("UPDATE child SET id = id + 100");
    reference.Exec("UPDATE cv SET id = id + 100");

    const HBSerialKey<5> parentLeft = Occurrence(kTableA), childRight = Occurrence(kTableB);
    const HBSerialKey<5> childLeft = Occurrence(kTableB), parentRight = Occurrence(kTableA);
    const HBSerialKey<5> forward = Relate(parentLeft, childRight);
    const HBSerialKey<5> backward = Relate(childLeft, parentRight);

    for (int round = 0; round < 40; ++round) {
        std::vector<Comparison> comparisons;
        if (pick(4) == 0) {
            // A lower and an upper bound on one child field: a merged range.
            const uint64_t field = pick(2) ? kA : kB;
            comparisons.push_back({pick(2) ? DBJoinPred::kGreater : DBJoinPred::kGreaterOrEqual, field,
                                   pick(2) ? kA : kB});
            comparisons.push_back({pick(2) ? DBJoinPred::kLess : DBJoinPred::kLessOrEqual, field,
                                   pick(2) ? kA : kB});
        }
        const int more = comparisons.empty() ? 1 + pick(3) : pick(2);
        for (int i = 0; i < more; ++i) {
            const int kind = pick(8);
            if (kind == 0) {
                comparisons.push_back({DBJoinPred::kEqual, kWord, kWord});
            } else if (kind == 1) {
                comparisons.push_back({DBJoinPred::Type(pick(6)), kGlobal, pick(2) ? kA : kB});
            } else {
                comparisons.push_back({DBJoinPred::Type(pick(6)), pick(2) ? kA : kB, pick(2) ? kA : kB});
            }
        }
        std::vector<DBJoinPred> parentFirst, childFirst;
        std::string described;
        for (const Comparison& c : comparisons) {
            // Stored left op right: parent op' child, or child op parent.
            parentFirst.emplace_back(DBJoinPred::Mirror(c.op), Key5(c.parentField), Key5(c.childField));
            childFirst.emplace_back(c.op, Key5(c.childField), Key5(c.parentField));
            described += "child." + std::to_string(c.childField) + " " + SqlOperator(c.op) + " parent." +
                         std::to_string(c.parentField) + "; ";
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + described);
        SetPredicates(forward, parentFirst);
        SetPredicates(backward, childFirst);
        bool allGlobal = true;
        for (const Comparison& c : comparisons) allGlobal = allGlobal && c.childField == kGlobal;
        for (uint64_t p = 1; p <= kParents; ++p) {
            const Ids expected = reference.Related(p, comparisons, kGlobal);
            for (const auto& [from, to] : {std::pair{parentLeft, childRight}, std::pair{parentRight, childLeft}}) {
                Ids ids;
                const DBError error = Related(from, p, to, ids);
                if (allGlobal) {
                    // Every child matches every parent: the query kernel's cross product.
                    EXPECT_EQ(DBQuery::kUnavailable, int(error));
                    continue;
                }
                ASSERT_EQ(0, int(error)) << "parent " << p;
                EXPECT_EQ(Show(expected), Show(ids)) << "parent " << p;
            }
        }
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
