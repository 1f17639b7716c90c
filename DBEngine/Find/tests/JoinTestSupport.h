#pragma once
// Tables for the join tests: the record-transaction fixture's parent (129) and child (130)
// tables with more fields, occurrences of them, relationships whose join predicates a test
// stores, and portals read from a parent record.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/tests/TransactionTestSupport.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"

namespace Quarn::TransactionTest {

using Ids = std::set<uint64_t>;

inline Ids IdsOf(const DBAbstractRidList* list) {
    Ids ids;
    if (!list) return ids;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (list->NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

inline std::string Show(const Ids& ids) {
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

}  // namespace Quarn::TransactionTest
