// The halves of a local join: the field list of a relationship's source side, and the
// projection output a join reads. Projected keys are checked against the entries the
// child field's own index files for the same values.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBMetaTree.h"

namespace Quarn::TransactionTest {
namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;

class Projections : public Joins {
protected:
    void SetUp() override {
        Joins::SetUp();
        mParentOcc = Occurrence(kTableA);
        mChildOcc = Occurrence(kTableB);
        mRelation = Relate(mParentOcc, mChildOcc);
    }
    DBRelation Relation() {
        DBRelation relation(*mUser->GetRelationCatalog(), mRelation);
        return relation;
    }
    // The keys below a node, in key order.
    static std::vector<std::string> Children(const HBPosition& parent, const HBAbstractKey& key) {
        std::vector<std::string> keys;
        HBPosition node;
        if (!node.GetAnchor(parent, key)) return keys;
        node.GetBegin();
        Key child{std::in_place, 0};
        unsigned char scratch[1];
        uint32_t size = 0;
        while (node.GetNext(child, scratch, size, sizeof scratch) != HBPosition::kNoEntry)
            keys.push_back(CatalogTest::CatalogFile::KeyBytes(child));
        return keys;
    }
    // The entry keys of a child field's value index that list the record.
    std::set<std::string> IndexEntriesOf(uint64_t field, uint64_t rid) {
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(kTableB), Key5(field));
        EXPECT_TRUE(set);
        if (set) {
            EXPECT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
        }
        std::set<std::string> entries;
        HBPosition index;
        if (!DBIndexTree::GetIndexPosition(index, *mUser, Key5(kTableB), Key5(field), 0)) return entries;
        index.GetBegin();
        Key entry{std::in_place, 0};
        unsigned char scratch[1];
        uint32_t size = 0;
        while (index.GetNext(entry, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
            if (DBRidList::IsSet(index, entry, Rid(rid))) entries.insert(CatalogTest::CatalogFile::KeyBytes(entry));
        }
        return entries;
    }

    HBSerialKey<5> mParentOcc{std::in_place, 0}, mChildOcc{std::in_place, 0}, mRelation{std::in_place, 0};
};

// One spec per predicate on the source side, keyed as the matching child field indexes;
// a global child field is left out; 103 without predicates, 407 for a child field that
// does not exist (the lists keep what came before).
TEST_F(Projections, TheFieldListHoldsTheSourceFieldsKeyedAsTheirTargets) {
    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    EXPECT_EQ(103, int(DBQueryProgram::CreateFieldSpecList(specs, infos, mParentOcc, Relation(), false)));
    SetPredicates(mRelation, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA)),
                              DBJoinPred(DBJoinPred::kLess, Key5(kB), Key5(kGlobal)),
                              DBJoinPred(DBJoinPred::kEqual, Key5(kWord), Key5(kWord))});
    // The child stands on the right: the source side is the left one.
    ASSERT_EQ(0, int(DBQueryProgram::CreateFieldSpecList(specs, infos, mParentOcc, Relation(), false)));
    ASSERT_EQ(2u, specs.size());
    ASSERT_EQ(2u, infos.size());
    EXPECT_EQ(DBFieldSpec(mParentOcc, Key5(kNumber), 1).GetFieldKey(), specs[0].GetFieldKey());
    EXPECT_EQ(mParentOcc, specs[0].GetTableKey());
    EXPECT_EQ(Key5(kWord), specs[1].GetFieldKey());
    EXPECT_EQ(uint8_t(kDBNumber), infos[0].mDataType);
    EXPECT_EQ(0, infos[0].mLanguage);
    EXPECT_EQ(uint8_t(kDBText), infos[1].mDataType);
    // Seen from the child, the parent's fields are the targets.
    specs.clear();
    infos.clear();
    ASSERT_EQ(0, int(DBQueryProgram::CreateFieldSpecList(specs, infos, mChildOcc, Relation(), true)));
    ASSERT_EQ(3u, specs.size());
    EXPECT_EQ(Key5(kA), specs[0].GetFieldKey());
    EXPECT_EQ(Key5(kGlobal), specs[1].GetFieldKey());

    SetPredicates(mRelation, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA)),
                              DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(99))});
    specs.clear();
    infos.clear();
    EXPECT_EQ(407, int(DBQueryProgram::CreateFieldSpecList(specs, infos, mParentOcc, Relation(), false)));
    EXPECT_EQ(1u, specs.size());
}

// Output: record id / source field / one node per value's key, the keys the child field's
// index files for the same values. Several lines are several keys; a value the child's
// type cannot hold stays as the invalid entry; a record with an empty join field has no
// node.
TEST_F(Projections, AProjectionKeysEachLineAsTheTargetIndexesIt) {
    SetPredicates(mRelation, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA)),
                              DBJoinPred(DBJoinPred::kEqual, Key5(kWord), Key5(kWord))});
    Seed(kTableA, 1, {{kNumber, "3\r12"}, {kWord, "Plum"}});
    Seed(kTableA, 2, {{kNumber, "?"}, {kWord, "fig"}});
    Seed(kTableA, 3, {{kWord, "fig"}});  // no number: no node
    // Children holding the same values, whose index entries are the reference.
    Seed(kTableB, 11, {{kA, "3"}, {kWord, "plum"}, {kRequired, "r"}});
    Seed(kTableB, 12, {{kA, "12"}, {kWord, "fig"}, {kRequired, "r"}});
    Seed(kTableB, 13, {{kA, "?"}, {kRequired, "r"}});

    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    ASSERT_EQ(0, int(DBQueryProgram::CreateFieldSpecList(specs, infos, Key5(kTableA), Relation(), false)));
    DBProgramPosition program(*mUser);
    ASSERT_TRUE(program.IsValid());
    Key output{std::in_place, 0};
    ASSERT_TRUE(program.GetNextUploadDataKey(output));
    DBRidList& records = *mProxies[kTableA]->mMaster;
    ASSERT_EQ(0, int(DBQueryProgram::LocalProjection(mUser.get(), specs, infos, Key5(kTableA), records,
                                                     program.GetAreaPosition(), output)));

    HBPosition out;
    ASSERT_TRUE(out.GetAnchor(program.GetAreaPosition(), output));
    using CatalogTest::CatalogFile;
    EXPECT_EQ((std::vector<std::string>{CatalogFile::KeyBytes(Rid(1)), CatalogFile::KeyBytes(Rid(2))}),
              Children(program.GetAreaPosition(), output));
    Key path{std::in_place, 0};
    path.Concat(Rid(1), Key5(kNumber));
    const std::set<std::string> three = IndexEntriesOf(kA, 11), twelve = IndexEntriesOf(kA, 12);
    ASSERT_EQ(1u, three.size());
    ASSERT_EQ(1u, twelve.size());
    const std::vector<std::string> numbers = Children(out, path);
    EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()),
              (std::set<std::string>{*three.begin(), *twelve.begin()}));
    path.Concat(Rid(1), Key5(kWord));
    const std::set<std::string> plum = IndexEntriesOf(kWord, 11);
    EXPECT_EQ(std::vector<std::string>(plum.begin(), plum.end()), Children(out, path));
    path.Concat(Rid(2), Key5(kNumber));
    EXPECT_EQ((std::vector<std::string>{CatalogFile::KeyBytes(DBMetaTree::KInvalidEntry)}), Children(out, path));
    EXPECT_EQ((std::set<std::string>{CatalogFile::KeyBytes(DBMetaTree::KInvalidEntry)}), IndexEntriesOf(kA, 13));
}

}  // namespace
}  // namespace Quarn::TransactionTest
