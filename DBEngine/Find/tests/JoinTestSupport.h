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
#include "DBEngine/Find/tests/FindTestSupport.h"
#include "DBEngine/Locks/tests/TransactionTestSupport.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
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

using FindTest::Show;
using FindTest::StoppingHandler;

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
        HBSerialKey<5> key{std::in_place, 0};
        EXPECT_EQ(0, int(SchemaTest::MakeOccurrence(*mUser, Key5(table), key)));
        mTables->mProxies[key.GetSerialKeyValue()] = mProxies[table].get();
        return key;
    }
    HBSerialKey<5> Relate(const HBSerialKey<5>& left, const HBSerialKey<5>& right, uint32_t options = 0) {
        HBSerialKey<5> key{std::in_place, 0};
        EXPECT_EQ(0, int(SchemaTest::MakeRelationship(*mUser, left, right, key)));
        if (options != 0) SetOptions(key, options);
        return key;
    }
    void SetOptions(const HBSerialKey<5>& relation, uint32_t options) {
        ASSERT_TRUE(SchemaTest::StoreRelationOptions(*mUser, mStorage.get(), relation, options));
    }
    // Replaces the relationship's stored predicates (left field first) and drops every
    // cached related set.
    void SetPredicates(const HBSerialKey<5>& relation, const std::vector<DBJoinPred>& predicates) {
        ASSERT_TRUE(SchemaTest::StoreJoinPredicates(*mUser, mStorage.get(), relation, predicates));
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
