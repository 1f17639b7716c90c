// The halves of a local join: the field list of a relationship's source side, and the
// projection output a join reads. Projected keys are checked against the entries the
// child field's own index files for the same values.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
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
    // Everything below a node, depth first in key order: each entry's path from the node, a
    // node marked as such.
    static void DumpTree(const HBPosition& parent, const std::string& prefix, std::vector<std::string>& out) {
        HBPosition node = parent;
        node.GetBegin();
        Key child{std::in_place, 0};
        unsigned char scratch[1];
        uint32_t size = 0;
        for (int found; (found = node.GetNext(child, scratch, size, sizeof scratch)) != HBPosition::kNoEntry;) {
            const std::string path = prefix + "/" + CatalogTest::CatalogFile::KeyBytes(child);
            out.push_back(path + (found == HBPosition::kNode ? " node" : " value"));
            if (found != HBPosition::kNode) continue;
            HBPosition below;
            if (below.GetAnchor(parent, child)) DumpTree(below, path, out);
        }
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

// Field and record access the model test's restricted account has: per field of the
// parent table, and over all its records.
class ChosenAccess : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
        for (const auto& [key, level] : mFields)
            if (Key5(key) == field) return level;
        return 3;
    }
    int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return mRows; }
    std::map<uint64_t, int> mFields;
    int mRows = 1;
};

// A field's keys read from the record's copy of its entries are the keys of the walk over
// its repetitions from a copy of the record's position, with the same answer: over random
// records (values of several lines, values the target cannot hold, repetitions left
// empty, missing records), every repetition argument, the field named through the table or
// an occurrence of it, a value being typed for one field, and accounts with full access,
// with some fields unreadable or view-only, and without record access.
TEST_F(Projections, KeysReadFromTheRecordsEntriesAreTheWalksKeys) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261230u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* words[] = {"apple", "Pear", "plum\rfig", "", "?"};
    auto value = [&]() {
        std::string text;
        for (int line = 0, count = 1 + pick(3); line < count; ++line)
            text += (line ? "\r" : "") + (pick(8) == 0 ? std::string("x") : std::to_string(pick(30)));
        return text;
    };
    constexpr uint64_t kRecords = 30;
    for (uint64_t id = 1; id <= kRecords; ++id) {
        std::map<uint64_t, std::string> values;
        for (uint64_t field : {kNumber, kA, kB})
            if (pick(4) != 0) values[field] = value();
        if (pick(3) != 0) values[kWord] = words[pick(5)];
        Seed(kTableA, id, values);
        for (short repetition : {short(1), short(2)})
            if (pick(2) != 0) PutRepetition(kTableA, id, kRepeated, repetition, value());
    }
    DBRecordSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mUser, mParentOcc)));
    // Every field keyed as the child's number and word fields index their values.
    struct Source {
        uint64_t field;
        DBDataType type;
    };
    const Source sources[] = {{kNumber, kDBNumber}, {kA, kDBNumber}, {kB, kDBText}, {kRepeated, kDBNumber},
                              {kWord, kDBText}, {kText, kDBText}};
    ChosenAccess access;
    struct Account {
        const char* what;
        bool full;
        std::map<uint64_t, int> fields;
        int rows;
        uint64_t typed;  // a field whose value is being typed (0: none)
    };
    const Account accounts[] = {
        {"full access", true, {}, 1, 0},
        {"full access, typing", true, {}, 1, kA},
        {"restricted", false, {}, 1, 0},
        {"some fields hidden", false, {{kA, 1}, {kWord, 1}, {kRepeated, 2}}, 1, 0},
        {"no records", false, {}, 0, 0},
        {"hidden and typing", false, {{kNumber, 1}}, 1, kNumber},
    };
    long keys = 0;
    for (const Account& account : accounts) {
        mTestUser->mGlobal = account.full;
        mTestUser->mPrivileges = account.full ? nullptr : &access;
        access.mFields = account.fields;
        access.mRows = account.rows;
        mTestUser->mOnDataRequest = [&](const DBField& field, short, DBData& data) -> DBError {
            if (account.typed == 0 || field.GetKey() != Key5(account.typed)) return DBFileUser::kNotHandled;
            return data.SetAsText("7\r8", mUser->GetLocale(), field.GetDataType());
        };
        for (uint64_t id = 0; id <= kRecords + 1; ++id) {
            const DBRecordCursor cursor(set, Rid(id));
            for (const Source& source : sources) {
                for (const HBSerialKey<5>& table : {mParentOcc, Key5(kTableA)}) {
                    const DBFieldSpec spec(table, Key5(source.field), 1);
                    DBJoinFieldInfo info;
                    info.mDataType = uint8_t(source.type);
                    info.mLanguage = 0;
                    for (short repetition : {short(0), short(1), short(2), short(3)}) {
                        SCOPED_TRACE(std::string(account.what) + ", record " + std::to_string(id) + ", field " +
                                     std::to_string(source.field) + ", repetition " + std::to_string(repetition) +
                                     (table == mParentOcc ? ", occurrence" : ", table"));
                        auto project = [&](bool walk, std::vector<std::string>& out) {
                            // A field of its own each time: it keeps the access it found.
                            const DBField field(*mUser, Key5(kTableA), Key5(source.field));
                            DBData scratch;
                            auto take = [&](const HBAbstractKey& key) {
                                out.push_back(CatalogTest::CatalogFile::KeyBytes(key));
                            };
                            return int(walk ? DBQueryProgram::ProjectFieldKeysByWalk(cursor, repetition, spec, info,
                                                                                    field, scratch, take)
                                            : DBQueryProgram::ProjectFieldKeys(cursor, repetition, spec, info,
                                                                               field, scratch, take));
                        };
                        std::vector<std::string> read, walked;
                        const int readError = project(false, read);
                        const int walkError = project(true, walked);
                        EXPECT_EQ(walkError, readError);
                        EXPECT_EQ(walked, read);
                        keys += long(read.size());
                    }
                }
            }
        }
    }
    mTestUser->mOnDataRequest = nullptr;
    mTestUser->mPrivileges = nullptr;
    mTestUser->mGlobal = true;
    // The random records gave keys to compare.
    EXPECT_GT(keys, 1000);
}


// The projection of a list filed a run of records at a time is the one each key filed by
// itself leaves, node for node: over random records (several lines, values the target
// cannot hold, empty fields that drop a record after an earlier field's keys, long text
// keys), more records than one run holds, and an output that already holds what an
// earlier projection left.
TEST_F(Projections, AProjectionFiledInRunsIsTheOneFiledKeyByKey) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261231u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    SetPredicates(mRelation, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA)),
                              DBJoinPred(DBJoinPred::kEqual, Key5(kWord), Key5(kWord))});
    auto number = [&]() {
        std::string text;
        for (int line = 0, count = 1 + pick(3); line < count; ++line)
            text += (line ? "\r" : "") + (pick(8) == 0 ? std::string("x") : std::to_string(pick(5000)));
        return text;
    };
    auto word = [&]() {
        switch (pick(6)) {
            case 0: return std::string();
            case 1: return std::string(240, char('a' + pick(26)));
            case 2: return std::string("plum\rfig");
            default: return std::string(1 + pick(12), char('a' + pick(26)));
        }
    };
    constexpr uint64_t kRecords = 700;
    for (uint64_t id = 1; id <= kRecords; ++id) {
        std::map<uint64_t, std::string> values;
        if (pick(10) != 0) values[kNumber] = number();
        const std::string text = word();
        if (!text.empty()) values[kWord] = text;
        Seed(kTableA, id, values);
    }
    std::vector<DBFieldSpec> specs;
    std::vector<DBJoinFieldInfo> infos;
    ASSERT_EQ(0, int(DBQueryProgram::CreateFieldSpecList(specs, infos, Key5(kTableA), Relation(), false)));
    DBRidList& records = *mProxies[kTableA]->mMaster;
    auto project = [&](bool together, int times) {
        DBQueryProgram::FileProjectionsTogether(together);
        DBProgramPosition program(*mUser);
        EXPECT_TRUE(program.IsValid());
        Key output{std::in_place, 0};
        EXPECT_TRUE(program.GetNextUploadDataKey(output));
        for (int i = 0; i < times; ++i)
            EXPECT_EQ(0, int(DBQueryProgram::LocalProjection(mUser.get(), specs, infos, Key5(kTableA), records,
                                                             program.GetAreaPosition(), output)));
        DBQueryProgram::FileProjectionsTogether(true);
        std::vector<std::string> tree;
        HBPosition out;
        if (out.GetAnchor(program.GetAreaPosition(), output)) DumpTree(out, "", tree);
        return tree;
    };
    for (int times : {1, 2}) {
        SCOPED_TRACE("projected " + std::to_string(times) + " times");
        const std::vector<std::string> alone = project(false, times);
        EXPECT_EQ(alone, project(true, times));
        // The records gave keys, and some were dropped.
        EXPECT_GT(alone.size(), kRecords);
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
