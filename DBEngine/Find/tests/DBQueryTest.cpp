// Relationship joins and lookups through value indexes, run by the default query engine: a parent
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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Find/tests/JoinReference.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Locks/tests/TransactionTestSupport.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Thread.h"
#include "Support/Locale/Locale.h"

namespace Quarn::TransactionTest {
namespace {

// Random parents and children, then random relationships of one to three predicates
// (numbers under every operator, words under equal, merged ranges, a global child field)
// stored with the parent on the left and, reversed, with the child on the left: every
// parent's related set is SQLite's answer, and the full join of a random set of parents
// (some of them no record) is the union of SQLite's answers for the parents that exist.
TEST_F(Joins, RelatedSetsAndFullJoinsAreSQLitesAnswerToTheSamePredicates) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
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
                ASSERT_EQ(0, int(error)) << "parent " << p;
                // Matching only a global field, every child matches every parent: the
                // cross product.
                EXPECT_EQ(Show(allGlobal ? reference.Select("SELECT id FROM child") : expected), Show(ids))
                    << "parent " << p;
            }
        }

        HBTempPosition node(nullptr);
        DBRidList chosen(node, HBKey<2>(1), false);
        Ids united;
        for (uint64_t p = 1; p <= kParents + 2; ++p) {
            if (pick(2) == 0) continue;
            ASSERT_EQ(0, int(chosen.Add(Rid(p))));
            if (p > kParents) continue;  // no such record
            for (uint64_t id : reference.Related(p, comparisons, kGlobal)) united.insert(id);
        }
        if (allGlobal && !IdsOf(&chosen).empty()) united = reference.Select("SELECT id FROM child");
        // Both ways of a full join: the values kept in memory, and the projection written.
        for (const bool inMemory : {true, false}) {
            DBQueryProgram::JoinRecordsInMemory(inMemory);
            for (const auto& [from, to] :
                 {std::pair{parentLeft, childRight}, std::pair{parentRight, childLeft}}) {
                DBResultSetPtr parents, found;
                ASSERT_EQ(0,
                          int(parents.Reset(*mUser, Key5(kTableA), HBSerialKey<5>{std::in_place, 0}, &chosen, true)));
                DBRecordCursor cursor;
                cursor.SetRowSet(DBRowSetPtr(parents.Get()));
                ASSERT_TRUE(cursor.SetTableAlias(*mUser, from));
                ASSERT_EQ(0, int(found.Reset(*mUser, to, HBSerialKey<5>{std::in_place, 0}, nullptr, true)));
                ASSERT_EQ(0, int(DBQuery::Get().FullJoin(cursor, found)));
                EXPECT_EQ(Show(united), Show(IdsOf(found->GetRowIdList())))
                    << "parents " << Show(IdsOf(&chosen)) << (inMemory ? " in memory" : " projected");
            }
        }
        DBQueryProgram::JoinRecordsInMemory(true);
    }
}

// Many parents sharing few values through one equality, some of several lines, some no
// number, some none: the full join of random sets of them (records that do not exist
// among them) is the same whether the values are kept in memory or projected, and is
// SQLite's union of the parents' answers.
TEST_F(Joins, AFullJoinOfOneEqualityIsTheSameFromMemoryAsFromTheProjection) {
    std::mt19937 random(20270101u);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    Reference reference;
    constexpr uint64_t kParents = 300, kChildren = 500;
    for (uint64_t c = 1; c <= kChildren; ++c) {
        std::map<uint64_t, std::string> values;
        reference.Exec("INSERT INTO child VALUES (" + std::to_string(c + 100) + ")");
        if (pick(10) != 0) {
            const bool invalid = pick(20) == 0;
            const std::string value = invalid ? "?" : std::to_string(pick(60));
            values[kA] = value;
            reference.Value("cv", c + 100, kA, value, true, !invalid);
        }
        values[kRequired] = "r";
        Seed(kTableB, 100 + c, values);
    }
    for (uint64_t p = 1; p <= kParents; ++p) {
        std::map<uint64_t, std::string> values;
        const int lines = pick(6) == 0 ? 0 : 1 + (pick(5) == 0);
        std::string text;
        for (int line = 0; line < lines; ++line) {
            const bool invalid = pick(15) == 0;
            const std::string value = invalid ? "?" : std::to_string(pick(60));
            text += (line ? "\r" : "") + value;
            reference.Value("pv", p, kA, value, true, !invalid);
        }
        if (!text.empty()) values[kA] = text;
        Seed(kTableA, p, values);
    }
    const HBSerialKey<5> parents = Occurrence(kTableA), children = Occurrence(kTableB);
    const HBSerialKey<5> relation = Relate(parents, children);
    SetPredicates(relation, {DBJoinPred(DBJoinPred::kEqual, Key5(kA), Key5(kA))});
    const std::vector<Comparison> comparisons{{DBJoinPred::kEqual, kA, kA}};

    for (int round = 0; round < 12; ++round) {
        HBTempPosition node(nullptr);
        DBRidList chosen(node, HBKey<2>(1), false);
        Ids united;
        const int share = 1 + pick(4);  // one parent in share chosen
        for (uint64_t p = 1; p <= kParents + 3; ++p) {
            if (pick(share) != 0) continue;
            ASSERT_EQ(0, int(chosen.Add(Rid(p))));
            if (p > kParents) continue;
            for (uint64_t id : reference.Related(p, comparisons, kGlobal)) united.insert(id);
        }
        std::vector<Ids> answers;
        for (const bool inMemory : {true, false}) {
            DBQueryProgram::JoinRecordsInMemory(inMemory);
            DBResultSetPtr sources, found;
            ASSERT_EQ(0, int(sources.Reset(*mUser, Key5(kTableA), HBSerialKey<5>{std::in_place, 0}, &chosen, true)));
            DBRecordCursor cursor;
            cursor.SetRowSet(DBRowSetPtr(sources.Get()));
            ASSERT_TRUE(cursor.SetTableAlias(*mUser, parents));
            ASSERT_EQ(0, int(found.Reset(*mUser, children, HBSerialKey<5>{std::in_place, 0}, nullptr, true)));
            ASSERT_EQ(0, int(DBQuery::Get().FullJoin(cursor, found)));
            answers.push_back(IdsOf(found->GetRowIdList()));
        }
        DBQueryProgram::JoinRecordsInMemory(true);
        EXPECT_EQ(Show(answers[1]), Show(answers[0])) << "round " << round;
        EXPECT_EQ(Show(united), Show(answers[0])) << "round " << round;
    }
}

// ---- edge cases ----

// A family of three tables: parents (129) relate to children (130) on parent number =
// child 4; children to grandchildren (131) on child 5 = grandchild 4. Parents 1 and 2;
// children 11 and 12 of parent 1 (5: 7 and 8) and 13 of parent 2 (5: 7); grandchildren
// 21 (7), 22 (8) and 23 (9).
class Family : public Joins {
protected:
    static constexpr uint64_t kTableC = 131;

    void SetUp() override {
        Joins::SetUp();
        StoreField(kA, Def(kDBNumber, 0, 0), Key5(kTableC));
        mProxies[kTableC] = std::make_unique<SetTest::StoredTableProxy>(*mUser, Key5(kTableC));
        mTables->mProxies[kTableC] = mProxies[kTableC].get();
        mSets[kTableC] = RefCountedObjPtr<GrowingSet>(new GrowingSet(mUser.get(), Key5(kTableC), {}));
        Seed(kTableA, 1, {{kNumber, "1"}});
        Seed(kTableA, 2, {{kNumber, "2"}});
        Seed(kTableB, 11, {{kA, "1"}, {kB, "7"}, {kRequired, "r"}});
        Seed(kTableB, 12, {{kA, "1"}, {kB, "8"}, {kRequired, "r"}});
        Seed(kTableB, 13, {{kA, "2"}, {kB, "7"}, {kRequired, "r"}});
        Seed(kTableC, 21, {{kA, "7"}});
        Seed(kTableC, 22, {{kA, "8"}});
        Seed(kTableC, 23, {{kA, "9"}});
        mParents = Occurrence(kTableA);
        mChildren = Occurrence(kTableB);
        mGrandchildren = Occurrence(kTableC);
        mParentsToChildren = Relate(mParents, mChildren, DBRelation::kDeleteRightWithLeft);
        mChildrenToGrandchildren = Relate(mChildren, mGrandchildren, DBRelation::kDeleteRightWithLeft);
        SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
        SetPredicates(mChildrenToGrandchildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kA))});
    }
    void TearDown() override {
        mProxies[kTableC]->ClearIndexSets();
        Joins::TearDown();
    }

    // Another session on the same file, with an index set of its own on the children's
    // field A: it files children out of that index and in again, as its commits would.
    class OtherSession {
    public:
        explicit OtherSession(Family& test)
            : mStorage(test.mStorage.get()),
              mOther(Locale(Locale::kEnglish), &mSession, test.mFile.get()),
              mProxy(mOther, Key5(kTableB)) {
            mOther.AddReference();
            mOther.mProxy = &mProxy;
            if (mTheirs.Reset(mOther, Key5(kTableB), Key5(kA)) != 0) mTheirs = DBIndexSetPtr();
        }
        ~OtherSession() {
            Join();
            mTheirs = DBIndexSetPtr();
            mProxy.ClearIndexSets();
            mOther.mProxy = nullptr;
        }
        bool Ready() const { return mTheirs && mTheirs->GetIndexTree(); }
        // Files the children out of the index (add false) or into it again.
        void File(const std::vector<uint64_t>& children, bool add) {
            const DBLockUser holder(mOther, 0);
            HBPosition root;
            ASSERT_TRUE(root.SetAnchorToRoot(mStorage));
            for (uint64_t c : children) {
                Path path{std::in_place, 0};
                path.Concat(Key5(kTableB), KItems, Rid(c));
                HBPosition record(root, path);
                mTheirs->IndexAddOrRemove(record, Rid(c), holder, add);
            }
        }
        // On a thread of its own: files the children first to first + count - 1 out and in
        // again, rounds times over; Done once it has.
        void Churn(uint64_t first, uint64_t count, int rounds) {
            std::vector<uint64_t> children;
            for (uint64_t c = first; c < first + count; ++c) children.push_back(c);
            mWriter = std::thread([this, children, rounds] {
                for (int round = 0; round < rounds; ++round)
                    for (bool add : {false, true}) File(children, add);
                mDone = true;
            });
        }
        bool Done() const { return mDone.load(); }
        void Join() {
            if (mWriter.joinable()) mWriter.join();
        }

    private:
        HBFile* mStorage;
        DBSession mSession{8};
        FieldTest::TestFileUser mOther;
        SetTest::StoredTableProxy mProxy;
        DBIndexSetPtr mTheirs;
        std::atomic<bool> mDone{false};
        std::thread mWriter;
    };

    HBSerialKey<5> mParents{std::in_place, 0}, mChildren{std::in_place, 0}, mGrandchildren{std::in_place, 0};
    HBSerialKey<5> mParentsToChildren{std::in_place, 0}, mChildrenToGrandchildren{std::in_place, 0};
};

// The last step of a longer path joins from every record of the intermediate set, which
// the result then follows; the intermediate set's error is the result's.
TEST_F(Family, ATwoStepPathJoinsFromTheIntermediateSet) {
    Ids ids;
    ASSERT_EQ(0, int(Related(mParents, 1, mGrandchildren, ids)));
    EXPECT_EQ(Show({21, 22}), Show(ids));
    ASSERT_EQ(0, int(Related(mParents, 2, mGrandchildren, ids)));
    EXPECT_EQ(Show({21}), Show(ids));
    SetPredicates(mParentsToChildren, {});
    EXPECT_EQ(103, int(Related(mParents, 1, mGrandchildren, ids)));
    EXPECT_TRUE(ids.empty());
}

// A repetition of the source field reads that repetition only; 0 or one above the field's
// repetitions reads them all.
TEST_F(Family, TheRepetitionArgumentPicksTheSourceValue) {
    PutRepetition(kTableA, 2, kRepeated, 1, "1");
    PutRepetition(kTableA, 2, kRepeated, 2, "2");
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kRepeated), Key5(kA))});
    const std::pair<short, Ids> cases[] = {{0, {11, 12, 13}}, {1, {11, 12}}, {2, {13}}, {3, {11, 12, 13}}};
    for (const auto& [repetition, expected] : cases) {
        Ids ids;
        ASSERT_EQ(0, int(Related(mParents, 2, mChildren, ids, repetition))) << repetition;
        EXPECT_EQ(Show(expected), Show(ids)) << repetition;
    }
}

// A privilege set that lets the user see no record of any table.
class NoRecords : public FieldTest::CountingPrivileges {
public:
    int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return mLevel; }
    int mLevel = 0;
};

TEST_F(Family, WithoutRecordAccessTheSetIsEmptyWithoutError) {
    NoRecords privileges;
    privileges.mLevel = 1;
    mTestUser->mPrivileges = &privileges;
    mTestUser->mGlobal = false;
    Ids ids;
    EXPECT_EQ(0, int(Related(mParents, 1, mChildren, ids)));
    EXPECT_EQ(Show({11, 12}), Show(ids));
    privileges.mLevel = 0;
    DBRelatedSet::Flush(*mUser);
    EXPECT_EQ(0, int(Related(mParents, 1, mChildren, ids)));
    EXPECT_TRUE(ids.empty()) << Show(ids);
    mTestUser->mGlobal = true;
    mTestUser->mPrivileges = nullptr;
}

// One join field's index is locked alone; two or more lock the table's index node. The
// lock is shared (6) and given back when the join ends.
TEST_F(Family, TheJoinLocksTheIndexesItReads) {
    // The last shared lock: an index build before it takes one on the master list.
    auto lockedPath = [&]() {
        std::string path;
        for (const auto& call : mLocks.mCalls)
            if (call.what == "lock" && call.type == DBLockManager::kDownloadLock) path = call.path;
        return path;
    };
    Ids ids;
    mLocks.mCalls.clear();
    ASSERT_EQ(0, int(Related(mParents, 1, mChildren, ids)));
    Path one{std::in_place, 0};
    one.Concat(Key5(kTableB), KIndex, Key5(kA));
    EXPECT_EQ(CatalogTest::CatalogFile::KeyBytes(one), lockedPath());
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA)),
                                       DBJoinPred(DBJoinPred::kNotEqual, Key5(kNumber), Key5(kB))});
    mLocks.mCalls.clear();
    ASSERT_EQ(0, int(Related(mParents, 1, mChildren, ids)));
    EXPECT_EQ(Show({11, 12}), Show(ids));
    Path all{std::in_place, 0};
    all.Concat(Key5(kTableB), KIndex);
    EXPECT_EQ(CatalogTest::CatalogFile::KeyBytes(all), lockedPath());
    EXPECT_EQ(0, mLocks.mHeld);
    // A lock that cannot be had fails the join.
    mLocks.mRefuseLock = [](const HBAbstractKey&) { return true; };
    DBRelatedSet::Flush(*mUser);
    EXPECT_EQ(DBLockManager::kConflict, int(Related(mParents, 1, mChildren, ids)));
    mLocks.mRefuseLock = nullptr;
}

// The full join unites the related sets of every record of the cursor's set, passing over
// a record that is gone; a user's stop answers 1 with what was gathered (here the whole
// set, joined at once before the stop is seen).
TEST_F(Family, AFullJoinUnitesTheRelatedSetsOfEveryRecord) {
    mSets[kTableA]->AddRow(DBRow(Rid(3), 0), DBRow(DBRow::MakeKey(KEnd), 0));  // no such record
    DBRecordCursor cursor = On(kTableA, 1);
    ASSERT_TRUE(cursor.SetTableAlias(*mUser, mParents));
    DBResultSetPtr found;
    ASSERT_EQ(0, int(found.Reset(*mUser, mChildren, HBSerialKey<5>{std::in_place, 0}, nullptr, true)));
    ASSERT_EQ(0, int(DBQuery::Get().FullJoin(cursor, found)));
    EXPECT_EQ(Show({11, 12, 13}), Show(IdsOf(found->GetRowIdList())));

    StoppingHandler stopper(0);
    Thread* thread = Thread::CurrentThread();
    TaskHandler* before = thread->mTaskHandler;
    thread->mTaskHandler = &stopper;
    DBRelatedSet::Flush(*mUser);
    const DBError error = DBQuery::Get().FullJoin(cursor, found);
    thread->mTaskHandler = before;
    EXPECT_EQ(1, int(error));
    EXPECT_EQ(Show({11, 12, 13}), Show(IdsOf(found->GetRowIdList())));
}

// A source value of several lines matches through each of them: one equality relates a
// parent of two lines to the children of both, as a portal and as a full join.
TEST_F(Family, OneEqualityRelatesEveryLineOfTheSourceValue) {
    Seed(kTableA, 3, {{kNumber, "2\r1"}});
    Ids related;
    ASSERT_EQ(0, int(Related(mParents, 3, mChildren, related)));
    EXPECT_EQ(Show({11, 12, 13}), Show(related));

    RefCountedObjPtr<GrowingSet> one(new GrowingSet(mUser.get(), Key5(kTableA), {3}));
    DBRecordCursor cursor;
    cursor.SetRowSet(DBRowSetPtr(one.Get()));
    ASSERT_TRUE(cursor.SetTableAlias(*mUser, mParents));
    DBResultSetPtr found;
    ASSERT_EQ(0, int(found.Reset(*mUser, mChildren, HBSerialKey<5>{std::in_place, 0}, nullptr, true)));
    ASSERT_EQ(0, int(DBQuery::Get().FullJoin(cursor, found)));
    EXPECT_EQ(Show({11, 12, 13}), Show(IdsOf(found->GetRowIdList())));
}

// A cartesian relationship relates every record of the target, once; as the last step
// of a longer path, every record from a non-empty intermediate set and none from an empty
// one. A relationship without predicates answers 103.
TEST_F(Family, CartesianRelationshipsRelateEveryRecordAndOnesWithoutPredicatesAnswer103) {
    Seed(kTableA, 4, {{kNumber, "9"}});  // no children
    Ids ids;
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kCartesian, Key5(kNumber), Key5(kA))});
    ASSERT_EQ(0, int(Related(mParents, 1, mChildren, ids)));
    EXPECT_EQ(Show({11, 12, 13}), Show(ids));
    // Matching a global field of the target is a cartesian product as well.
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kGlobal))});
    ASSERT_EQ(0, int(Related(mParents, 4, mChildren, ids)));
    EXPECT_EQ(Show({11, 12, 13}), Show(ids));

    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    SetPredicates(mChildrenToGrandchildren, {DBJoinPred(DBJoinPred::kCartesian, Key5(kB), Key5(kA))});
    ASSERT_EQ(0, int(Related(mParents, 2, mGrandchildren, ids)));
    EXPECT_EQ(Show({21, 22, 23}), Show(ids));
    ASSERT_EQ(0, int(Related(mParents, 4, mGrandchildren, ids)));
    EXPECT_EQ(Show({}), Show(ids));

    SetPredicates(mParentsToChildren, {});
    EXPECT_EQ(103, int(Related(mParents, 1, mChildren, ids)));
}

// Deleting a parent through its cursor takes its children and their children through the
// relationships that delete in cascade, joined for real; a relationship back from the
// children to the parents closes a cycle that ends at the records already taken. The
// commit removes them all.
TEST_F(Family, ACascadingDeleteTakesChildrenAndGrandchildrenAtCommit) {
    const HBSerialKey<5> childrenAgain = Occurrence(kTableB), parentsAgain = Occurrence(kTableA);
    const HBSerialKey<5> back = Relate(childrenAgain, parentsAgain, DBRelation::kDeleteRightWithLeft);
    SetPredicates(back, {DBJoinPred(DBJoinPred::kEqual, Key5(kA), Key5(kNumber))});
    using References = DBTableProxy::TableReferenceList;
    mProxies[kTableA]->GetFileReferences().Add(mParents, mUser.get(), References::kHasCascade);
    mProxies[kTableA]->GetFileReferences().Add(parentsAgain, mUser.get(), 0);
    mProxies[kTableB]->GetFileReferences().Add(mChildren, mUser.get(), References::kHasCascade);
    mProxies[kTableB]->GetFileReferences().Add(childrenAgain, mUser.get(), References::kHasCascade);
    mProxies[kTableC]->GetFileReferences().Add(mGrandchildren, mUser.get(), 0);

    // The cascade finds the file user by its id in the session.
    mSession.AddFileUser(*mUser);
    DBTransaction transaction;
    DBRecordCursor parent = On(kTableA, 1);
    ASSERT_TRUE(parent.SetTableAlias(*mUser, mParents));
    EXPECT_EQ(0, int(parent.Delete(transaction, 1, nullptr)));
    EXPECT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    mSession.RemoveFileUser(*mUser);
    EXPECT_EQ((std::vector<uint64_t>{2}), StoredMasterList(kTableA));
    EXPECT_EQ((std::vector<uint64_t>{13}), StoredMasterList(kTableB));
    EXPECT_EQ((std::vector<uint64_t>{23}), StoredMasterList(kTableC));
    EXPECT_EQ(0, mLocks.mHeld);
}

// ---- lookups ----

// A lookup copies from the first related record; with nothing related it takes, when
// asked, the record of the next lower or next higher value in the child's index, the
// lowest id among the records holding it. A child without a value is no neighbour.
TEST_F(Family, ALookupTakesTheFirstRelatedRecordOrTheNearestValue) {
    Seed(kTableA, 3, {{kNumber, "5"}, {kB, "8"}});
    Seed(kTableA, 4, {{kNumber, "0"}});
    Seed(kTableA, 5, {{kB, "8"}});
    Seed(kTableB, 14, {{kB, "8"}, {kRequired, "r"}});
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto lookup = [&](uint64_t parent, uint8_t type, uint64_t& found) {
        const DBRecordCursor cursor(parents, Rid(parent));
        HBSerialKey<9> rid(999);
        const DBError error = DBQuery::Get().PerformLookup(cursor, 0, mChildren, type, rid);
        found = rid.GetSerialKeyValue();
        return int(error);
    };
    struct Case {
        uint64_t parent;
        uint8_t type;
        int error;
        uint64_t found;  // 999: untouched
    };
    const Case single[] = {
        {1, 0, 0, 11}, {1, 2, 0, 11},  // related records come first
        {3, 0, 401, 999},              // nothing related, nothing asked
        {3, 1, 0, 13},                 // 5: the next lower value is 2
        {3, 2, 401, 999},              // nothing above 5
        {4, 1, 401, 999},              // below 0 only the child without a value
        {4, 2, 0, 11},                 // 0: the next higher value is 1, held by 11 and 12
        {5, 1, 401, 999},              // no source value
    };
    for (const Case& c : single) {
        uint64_t found = 0;
        EXPECT_EQ(c.error, lookup(c.parent, c.type, found)) << c.parent << " type " << int(c.type);
        EXPECT_EQ(c.found, found) << c.parent << " type " << int(c.type);
    }
    // Two predicates: the nearest value is searched among the records that satisfied the
    // first; 2's only record fails it, so the search goes on to 1.
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kB)),
                                       DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    const Case two[] = {{3, 1, 0, 12}, {3, 2, 401, 999}};
    for (const Case& c : two) {
        uint64_t found = 0;
        EXPECT_EQ(c.error, lookup(c.parent, c.type, found)) << c.parent << " type " << int(c.type);
        EXPECT_EQ(c.found, found) << c.parent << " type " << int(c.type);
    }
}

// The kernel's lookup (as small hosted tables and old hosts get it) answers as the related
// set and the nearest-value program do: from each repetition of a repeating source field
// and from all of them, through an intermediate set, through two predicates; with the
// relationship's sort, the first of several matches in that order.
TEST_F(Family, TheKernelsLookupAnswersAsTheRelatedSetAndTheProgram) {
    Seed(kTableA, 3, {{kNumber, "5"}, {kB, "8"}});
    Seed(kTableA, 4, {{kNumber, "0"}, {kB, "7"}});
    PutRepetition(kTableA, 5, kRepeated, 1, "9");
    PutRepetition(kTableA, 5, kRepeated, 2, "2");
    PutRepetition(kTableA, 6, kRepeated, 2, "1");
    mSets[kTableA]->AddRow(DBRow(Rid(5), 0), DBRow(DBRow::MakeKey(KEnd), 0));
    mSets[kTableA]->AddRow(DBRow(Rid(6), 0), DBRow(DBRow::MakeKey(KEnd), 0));
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto compare = [&](const HBSerialKey<5>& to, std::vector<short> repetitions, const char* what) {
        for (uint64_t parent = 1; parent <= 6; ++parent) {
            const DBRecordCursor cursor(parents, Rid(parent));
            for (short repetition : repetitions) {
                for (uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
                    SCOPED_TRACE(std::string(what) + " parent " + std::to_string(parent) + " repetition " +
                                 std::to_string(repetition) + " type " + std::to_string(type));
                    HBSerialKey<9> program(999), kernel(999);
                    const int programError = int(DBQuery::Get().PerformLookup(cursor, repetition, to, type, program));
                    const int kernelError = int(DBQuery::PerformLocalLookup(cursor, repetition, to, type, kernel));
                    EXPECT_EQ(programError, kernelError);
                    EXPECT_EQ(program.GetSerialKeyValue(), kernel.GetSerialKeyValue());
                }
            }
        }
    };
    compare(mChildren, {0}, "number = child 4");
    compare(mGrandchildren, {0}, "through the children");
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kRepeated), Key5(kA))});
    compare(mChildren, {0, 1, 2}, "repeating = child 4");
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kB)),
                                       DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    compare(mChildren, {0}, "5 = child 5 and number = child 4");

    // Parent 5's repetitions: 9 matches nothing (next lower: 2, child 13), 2 matches 13.
    const DBRecordCursor five(parents, Rid(5));
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kRepeated), Key5(kA))});
    const std::tuple<short, uint8_t, int, uint64_t> cases[] = {
        {1, 0, 401, 999}, {1, 1, 0, 13}, {2, 0, 0, 13}, {0, 0, 0, 13}, {1, 2, 401, 999}};
    for (const auto& [repetition, type, error, expected] : cases) {
        HBSerialKey<9> found(999);
        EXPECT_EQ(error, int(DBQuery::PerformLocalLookup(five, repetition, mChildren, type, found))) << repetition;
        EXPECT_EQ(expected, found.GetSerialKeyValue()) << repetition << " type " << int(type);
    }

    // Sorted by child 5 descending, parent 1's first match is 12 (8) before 11 (7).
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    ASSERT_TRUE(SchemaTest::StoreRightSortDescending(*mUser, mStorage.get(), mParentsToChildren, mChildren, Key5(kB)));
    const DBRecordCursor one(parents, Rid(1));
    HBSerialKey<9> program(999), kernel(999);
    ASSERT_EQ(0, int(DBQuery::Get().PerformLookup(one, 0, mChildren, 0, program)));
    ASSERT_EQ(0, int(DBQuery::PerformLocalLookup(one, 0, mChildren, 0, kernel)));
    EXPECT_EQ(12u, kernel.GetSerialKeyValue());
    EXPECT_EQ(12u, program.GetSerialKeyValue());
}

// A lookup answers as the first record of its related set, read as a portal reads it, and
// finds the nearest value as the related set and the nearest-value program do: over
// random parents (numbers of one or two lines, some no number, two repetitions, words)
// and children, through relationships of one equality from both sides, of other
// operators, of two predicates and of a global child field; from every repetition; with
// the user seeing every record, seeing them under a privilege set and seeing none; before
// the record's related set is made and while it is kept. Each relationship follows the
// one before on the same occurrences, so an answer kept from the last would show.
// A lookup of a record, every kept set dropped first, beside the first record of its
// related set built as ever: an exact lookup (type 0) answers the set's error and first
// record; a nearest-value one answers the set's first record where the set has one. The
// lookup's error and record go to lookupError and looked; answers the set's first record,
// or 999 when it has none.
uint64_t ExpectLookupAsItsSetsFirst(const DBFileUser& user, const DBRecordCursor& cursor, short repetition,
                                    const HBSerialKey<5>& occurrence, uint8_t type, int& lookupError,
                                    HBSerialKey<9>& looked) {
    DBRelatedSet::Flush(user);
    looked = HBSerialKey<9>(999);
    lookupError = int(DBQuery::Get().PerformLookup(cursor, repetition, occurrence, type, looked));
    DBRelatedSetPtr set;
    int setError = int(set.Reset(cursor, occurrence, nullptr, nullptr, repetition));
    uint64_t first = 999;
    if (setError == 0) {
        DBRecordCursor firstOf(set);
        if (set->GetRowIdList() && !set->GetRowIdList()->IsClear() && firstOf.Get(1))
            first = firstOf.GetRowKey().GetSerialKeyValue();
        else
            setError = DBQuery::kNoMatch;
    }
    if (type == 0) {
        EXPECT_EQ(setError, lookupError);
        EXPECT_EQ(first, looked.GetSerialKeyValue());
    } else if (first != 999) {
        EXPECT_EQ(first, looked.GetSerialKeyValue());
    }
    return first;
}

TEST_F(Family, ALookupAnswersAsTheFirstRecordOfItsRelatedSet) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261230u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* words[] = {"apple", "pear", "plum", "fig"};
    // Children hold even numbers below 16, parents any below 20: many parent values are
    // held by no child and have neighbours on both sides.
    auto number = [&](int below, int step) {
        return pick(9) == 0 ? std::string("?") : std::to_string(step * pick(below));
    };
    auto lines = [&]() {
        std::string text;
        for (int line = 0, count = pick(4) == 0 ? 0 : 1 + pick(2); line < count; ++line)
            text += (line ? "\r" : "") + number(20, 1);
        return text;
    };
    constexpr uint64_t kParents = 40, kChildren = 120;
    // Children after the family's: a value or none per field, words of one or two lines.
    for (uint64_t c = 1; c <= kChildren; ++c) {
        std::map<uint64_t, std::string> values{{kRequired, "r"}};
        for (uint64_t field : {kA, kB})
            if (pick(6) != 0) values[field] = number(8, 2);
        if (pick(4) != 0) values[kWord] = std::string(words[pick(4)]) + (pick(3) == 0 ? "\rfig" : "");
        Seed(kTableB, 100 + c, values);
    }
    for (uint64_t p = 10; p < 10 + kParents; ++p) {
        std::map<uint64_t, std::string> values;
        for (uint64_t field : {kNumber, kB}) {
            const std::string text = lines();
            if (!text.empty()) values[field] = text;
        }
        if (pick(4) != 0) values[kWord] = pick(3) == 0 ? "plum\rpear" : words[pick(4)];
        Seed(kTableA, p, values);
        for (short repetition : {short(1), short(2)})
            if (pick(3) != 0) PutRepetition(kTableA, p, kRepeated, repetition, number(20, 1));
        mSets[kTableA]->AddRow(DBRow(Rid(p), 0), DBRow(DBRow::MakeKey(KEnd), 0));
    }
    const HBSerialKey<5> childLeft = Occurrence(kTableB), parentRight = Occurrence(kTableA);
    const HBSerialKey<5> backward = Relate(childLeft, parentRight);
    struct Shape {
        const char* what;
        std::vector<DBJoinPred> predicates;  // parent field first
    };
    const Shape shapes[] = {
        {"number = child 4", {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))}},
        {"5 = child 5", {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kB))}},
        {"repeating = child 4", {DBJoinPred(DBJoinPred::kEqual, Key5(kRepeated), Key5(kA))}},
        {"words = child words", {DBJoinPred(DBJoinPred::kEqual, Key5(kWord), Key5(kWord))}},
        {"number < child 5", {DBJoinPred(DBJoinPred::kLess, Key5(kNumber), Key5(kB))}},
        {"number = global", {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kGlobal))}},
        {"5 = child 5 and number = child 4",
         {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kB)), DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))}},
        {"number = child 4 again", {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))}},
    };
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    NoRecords privileges;
    long answered = 0, nearest = 0;
    for (const Shape& shape : shapes) {
        SetPredicates(mParentsToChildren, shape.predicates);
        // The same predicates stored with the child on the left.
        std::vector<DBJoinPred> reversed = shape.predicates;
        for (DBJoinPred& predicate : reversed) predicate.Reverse();
        SetPredicates(backward, reversed);
        // Every record seen, then under a privilege set that shows them all, then none.
        for (int seeing : {-1, 1, 0}) {
            if (seeing >= 0) {
                privileges.mLevel = seeing;
                mTestUser->mPrivileges = &privileges;
                mTestUser->mGlobal = false;
            }
            DBRelatedSet::Flush(*mUser);
            for (uint64_t parent = 1; parent < 10 + kParents; ++parent) {
                if (parent > 2 && parent < 10) continue;
                const DBRecordCursor cursor(parents, Rid(parent));
                for (short repetition : {short(0), short(1), short(2), short(3)}) {
                    for (uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
                        SCOPED_TRACE(std::string(shape.what) + ", seeing " + std::to_string(seeing) + ", parent " +
                                     std::to_string(parent) + ", repetition " + std::to_string(repetition) +
                                     ", type " + std::to_string(type));
                        int lookupError = 0;
                        HBSerialKey<9> looked(999);
                        const uint64_t first = ExpectLookupAsItsSetsFirst(*mUser, cursor, repetition, mChildren,
                                                                          type, lookupError, looked);
                        answered += first != 999;
                        nearest += type != 0 && first == 999 && lookupError == 0;
                        // Again with the set kept for the record, which answers through it and
                        // the nearest-value program: the same answer.
                        HBSerialKey<9> again(999);
                        EXPECT_EQ(lookupError,
                                  int(DBQuery::Get().PerformLookup(cursor, repetition, mChildren, type, again)));
                        EXPECT_EQ(looked.GetSerialKeyValue(), again.GetSerialKeyValue());
                    }
                }
            }
        }
        mTestUser->mGlobal = true;
        mTestUser->mPrivileges = nullptr;
    }
    // The random values relate something, or something near, under most shapes.
    EXPECT_GT(answered, 600);
    EXPECT_GT(nearest, 200);
}

// Another session's thread files and drops the children of one value again and again
// (their index entry made and dropped each time) while lookups run: a lookup of a value
// left alone always finds its first child; one of the churned value finds the churned
// entry's first child or, for the next lower value, that or the value left alone; and a
// value no child ever held finds nothing.
TEST_F(Family, LookupsBesideAnotherSessionsIndexWritesAnswerForTheEntriesLeftAlone) {
    constexpr uint64_t kKeptFirst = 201, kKept = 3, kChurnedFirst = 301, kChurned = 40;
    for (uint64_t c = kKeptFirst; c < kKeptFirst + kKept; ++c) Seed(kTableB, c, {{kA, "50"}, {kRequired, "r"}});
    for (uint64_t c = kChurnedFirst; c < kChurnedFirst + kChurned; ++c)
        Seed(kTableB, c, {{kA, "60"}, {kRequired, "r"}});
    Seed(kTableA, 60, {{kNumber, "50"}});
    Seed(kTableA, 61, {{kNumber, "60"}});
    Seed(kTableA, 62, {{kNumber, "70"}});
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto lookup = [&](uint64_t parent, uint8_t type, uint64_t& found) {
        const DBRecordCursor cursor(parents, Rid(parent));
        HBSerialKey<9> rid(999);
        const int error = int(DBQuery::Get().PerformLookup(cursor, 0, mChildren, type, rid));
        found = rid.GetSerialKeyValue();
        return error;
    };
    uint64_t found = 0;
    // The first lookup builds the children's index.
    ASSERT_EQ(0, lookup(60, 0, found));
    ASSERT_EQ(kKeptFirst, found);

    OtherSession other(*this);
    ASSERT_TRUE(other.Ready());
    other.Churn(kChurnedFirst, kChurned, 8);
    int asked = 0, wrong = 0;
    while (!other.Done() || asked < 20) {
        ++asked;
        if (lookup(60, 0, found) != 0 || found != kKeptFirst) ++wrong;
        const int churned = lookup(61, 0, found);
        if (!(churned == 0 && found >= kChurnedFirst && found < kChurnedFirst + kChurned) &&
            !(churned == 401 && found == 999))
            ++wrong;
        if (lookup(61, 1, found) != 0 ||
            !(found == kKeptFirst || (found >= kChurnedFirst && found < kChurnedFirst + kChurned)))
            ++wrong;
        if (lookup(62, 0, found) != 401 || found != 999) ++wrong;
    }
    other.Join();
    EXPECT_EQ(0, wrong) << "of " << asked;
    // Every churned child is filed again: its first is found.
    EXPECT_EQ(0, lookup(61, 0, found));
    EXPECT_EQ(kChurnedFirst, found);
}

// The children of one value lie in several blocks of its index entry, and are taken out
// of the index from the lowest on: each lookup answers the lowest child left, as the
// related set does, whether or not the entry's first block still holds one; with none
// left, the next lower lookup finds the value below.
TEST_F(Family, ALookupFindsTheLowestChildLeftInAnEntryOfSeveralBlocks) {
    // One child in each of three blocks (a block holds 3,968 ids), and one of a lower value.
    const uint64_t spread[] = {10, 5000, 9000};
    for (const uint64_t c : spread) Seed(kTableB, c, {{kA, "70"}, {kRequired, "r"}});
    Seed(kTableB, 20, {{kA, "40"}, {kRequired, "r"}});
    Seed(kTableA, 60, {{kNumber, "70"}});
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    const DBRecordCursor cursor(parents, Rid(60));
    auto firstOfSet = [&]() -> uint64_t {
        DBRelatedSet::Flush(*mUser);
        DBRelatedSetPtr set;
        if (set.Reset(cursor, mChildren, nullptr, nullptr, 0) != 0 || !set->GetRowIdList() ||
            set->GetRowIdList()->IsClear())
            return 999;
        DBRecordCursor first(set);
        return first.Get(1) ? first.GetRowKey().GetSerialKeyValue() : 999;
    };
    auto lookup = [&](uint8_t type, uint64_t& found) {
        DBRelatedSet::Flush(*mUser);
        HBSerialKey<9> rid(999);
        const int error = int(DBQuery::Get().PerformLookup(cursor, 0, mChildren, type, rid));
        found = rid.GetSerialKeyValue();
        return error;
    };
    uint64_t found = 0;
    // The first lookup builds the children's index.
    ASSERT_EQ(0, lookup(0, found));
    ASSERT_EQ(10u, found);
    DBIndexSetPtr index;
    ASSERT_EQ(0, int(index.Reset(*mUser, Key5(kTableB), Key5(kA))));
    ASSERT_TRUE(index && index->GetIndexTree());
    const DBLockUser holder(*mUser, 0);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    const uint64_t left[] = {5000, 9000, 999};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("child " + std::to_string(spread[i]) + " taken out");
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableB), KItems, Rid(spread[i]));
        HBPosition record(root, path);
        index->IndexAddOrRemove(record, Rid(spread[i]), holder, false);
        EXPECT_EQ(left[i], firstOfSet());
        const int error = lookup(0, found);
        if (left[i] == 999) {
            EXPECT_EQ(int(DBQuery::kNoMatch), error);
            EXPECT_EQ(0, lookup(1, found));
            EXPECT_EQ(20u, found);
        } else {
            EXPECT_EQ(0, error);
            EXPECT_EQ(left[i], found);
            EXPECT_EQ(0, lookup(1, found));
            EXPECT_EQ(left[i], found);
        }
    }
}

// A lookup of one value that takes the nearest entry reads the value's entry, or the one
// beside it, under one hold of the file's lock: it answers as the walk through the opened
// index does, for parents before every entry, after every one, between two, on one, of a
// value the field cannot hold and of none; next lower, next higher and plain; while another
// session takes children out of the index round by round (entries left with ids in later
// blocks only, entries emptied) down to one entry and to none.
TEST_F(Family, ANearestLookupInOneHoldAnswersAsTheOpenedIndex) {
    std::mt19937 random(20261231u);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::vector<uint64_t> children{11, 12, 13};
    for (uint64_t c = 200; c < 260; ++c) {
        std::map<uint64_t, std::string> values{{kRequired, "r"}};
        if (pick(8) != 0) values[kA] = pick(10) == 0 ? std::string("?") : std::to_string(10 + 2 * pick(26));
        Seed(kTableB, c, values);
        children.push_back(c);
    }
    // A value whose entry holds ids in three blocks (a block holds 3,968 ids).
    for (const uint64_t c : {uint64_t(261), uint64_t(5000), uint64_t(9000)}) {
        Seed(kTableB, c, {{kA, "31"}, {kRequired, "r"}});
        children.push_back(c);
    }
    for (uint64_t p = 30; p < 90; ++p) {
        std::map<uint64_t, std::string> values;
        if (pick(10) != 0) values[kNumber] = pick(12) == 0 ? std::string("?") : std::to_string(pick(75) - 3);
        Seed(kTableA, p, values);
        mSets[kTableA]->AddRow(DBRow(Rid(p), 0), DBRow(DBRow::MakeKey(KEnd), 0));
    }
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto lookup = [&](uint64_t parent, uint8_t type, bool oneHold, uint64_t& found) {
        DBQueryProgram::ReadNearestInOneHold(oneHold);
        DBRelatedSet::Flush(*mUser);
        const DBRecordCursor cursor(parents, Rid(parent));
        HBSerialKey<9> rid(999);
        const int error = int(DBQuery::Get().PerformLookup(cursor, 0, mChildren, type, rid));
        DBQueryProgram::ReadNearestInOneHold(true);
        found = rid.GetSerialKeyValue();
        return error;
    };
    uint64_t found = 0;
    ASSERT_EQ(0, lookup(1, 0, true, found));  // builds the children's index
    OtherSession other(*this);
    ASSERT_TRUE(other.Ready());
    long nearest = 0;
    for (int round = 0; !children.empty() || round == 0; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(children.size()) + " children filed");
        for (uint64_t parent = 30; parent < 90; ++parent) {
            for (uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
                SCOPED_TRACE("parent " + std::to_string(parent) + " type " + std::to_string(type));
                uint64_t walked = 0;
                const int oneError = lookup(parent, type, true, found);
                const int walkError = lookup(parent, type, false, walked);
                EXPECT_EQ(walkError, oneError);
                EXPECT_EQ(walked, found);
                nearest += type != 0 && oneError == 0;
            }
        }
        // Another session takes half the children left (one of the last two, then the last)
        // out of the index; the value of three blocks loses its lowest id first.
        if (children.empty()) break;
        std::shuffle(children.begin(), children.end(), random);
        const auto low = std::find(children.begin(), children.end(), uint64_t(261));
        if (low != children.end()) std::iter_swap(children.begin(), low);
        const size_t out = std::max<size_t>(1, children.size() / 2);
        other.File({children.begin(), children.begin() + long(out)}, false);
        children.erase(children.begin(), children.begin() + long(out));
    }
    EXPECT_GT(nearest, 200);
}

// One cursor walked over the parents, forward, back and over a record without children,
// as a list of lookups walks them: each lookup answers for the record the cursor stands
// on, as a cursor of its own there does, and the cursor still reads its own record after.
TEST_F(Family, LookupsThroughOneWalkedCursorAnswerForEachRecordItStandsOn) {
    Seed(kTableA, 3, {{kNumber, "5"}});
    Seed(kTableA, 4, {{kNumber, "1"}});
    Seed(kTableB, 14, {{kA, "3"}, {kRequired, "r"}});
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto lookup = [&](const DBRecordCursor& cursor, uint8_t type, uint64_t& found) {
        HBSerialKey<9> rid(999);
        const int error = int(DBQuery::Get().PerformLookup(cursor, 0, mChildren, type, rid));
        found = rid.GetSerialKeyValue();
        return error;
    };
    const DBField number(*mUser, Key5(kTableA), Key5(kNumber));
    const DBFieldSpec spec(mParents, Key5(kNumber), 1);
    constexpr unsigned short kEverySummary = 0xFFFF;
    DBRecordCursor walked(parents, Rid(1));
    const uint64_t order[] = {1, 2, 3, 4, 3, 2, 1, 4, 1};
    for (const uint64_t p : order) {
        for (const uint8_t type : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE("parent " + std::to_string(p) + " type " + std::to_string(type));
            walked.Set(Rid(p));
            const DBRecordCursor own(parents, Rid(p));
            uint64_t expected = 0, found = 0;
            const int expectedError = lookup(own, type, expected);
            EXPECT_EQ(expectedError, lookup(walked, type, found));
            EXPECT_EQ(expected, found);
            DBData value;
            ASSERT_EQ(0, int(walked.GetData(value, spec, number, 0, kEverySummary)));
            EXPECT_EQ(p == 3 ? u"5" : p == 2 ? u"2" : u"1", ValueTest::Chars(value.GetAsText()));
        }
    }
    // The answers themselves: 3's value 5 has no children, and 14 (3) is the next lower.
    walked.Set(Rid(3));
    uint64_t found = 0;
    EXPECT_EQ(int(DBQuery::kNoMatch), lookup(walked, 0, found));
    EXPECT_EQ(0, lookup(walked, 1, found));
    EXPECT_EQ(14u, found);
    walked.Set(Rid(4));
    EXPECT_EQ(0, lookup(walked, 0, found));
    EXPECT_EQ(11u, found);
}

// A set kept for the record after lookups answered from the index answers the next
// lookups as it stands (here without its first record), for this record and no other;
// once it is dropped, the index answers again.
TEST_F(Family, ASetKeptAfterLookupsFromTheIndexAnswersTheNextOnes) {
    Seed(kTableA, 3, {{kNumber, "1"}});
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    const DBRecordCursor first(parents, Rid(1)), other(parents, Rid(3));
    auto lookup = [&](const DBRecordCursor& cursor) {
        HBSerialKey<9> rid(999);
        EXPECT_EQ(0, int(DBQuery::Get().PerformLookup(cursor, 0, mChildren, 0, rid)));
        return rid.GetSerialKeyValue();
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(11u, lookup(first));
        EXPECT_EQ(11u, lookup(other));
    }
    {
        DBRelatedSetPtr kept;
        ASSERT_EQ(0, int(kept.Reset(first, mChildren, nullptr, nullptr, 0)));
        ASSERT_TRUE(kept->RemoveRow(DBRow(Rid(11), 0)));
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(12u, lookup(first));
            EXPECT_EQ(11u, lookup(other));
        }
    }
    DBRelatedSet::Flush(*mUser);
    EXPECT_EQ(11u, lookup(first));
}

// A restricted account's lookup answers as the first record of its related set, whatever
// the account's field access (every field viewable, view-only or hidden) and record
// access: without record access it finds nothing.
TEST_F(Family, ARestrictedAccountsLookupAnswersAsItsRelatedSet) {
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    NoRecords privileges;
    mTestUser->mPrivileges = &privileges;
    mTestUser->mGlobal = false;
    for (int records : {1, 0}) {
        for (int fields : {3, 2, 1}) {
            privileges.mLevel = records;
            privileges.mAccess = fields;
            for (uint64_t parent : {1, 2}) {
                SCOPED_TRACE("record access " + std::to_string(records) + ", field access " +
                             std::to_string(fields) + ", parent " + std::to_string(parent));
                const DBRecordCursor cursor(parents, Rid(parent));
                DBRelatedSet::Flush(*mUser);
                Ids ids;
                ASSERT_EQ(0, int(Related(mParents, parent, mChildren, ids)));
                DBRelatedSet::Flush(*mUser);
                for (int round = 0; round < 2; ++round) {
                    HBSerialKey<9> rid(999);
                    const int error = int(DBQuery::Get().PerformLookup(cursor, 0, mChildren, 0, rid));
                    EXPECT_EQ(ids.empty() ? int(DBQuery::kNoMatch) : 0, error);
                    EXPECT_EQ(ids.empty() ? 999u : *ids.begin(), rid.GetSerialKeyValue());
                }
                if (records == 0) {
                    EXPECT_TRUE(ids.empty());
                }
            }
        }
    }
    mTestUser->mGlobal = true;
    mTestUser->mPrivileges = nullptr;
}

// A lookup's source field kept from one lookup to the next follows a change of its
// definition that another session's commit brings (the field's notice): parent 1's
// number made a field of two repetitions, its second one holding 2, looks up child 13
// from the second repetition, as its related set relates, where the field as it was
// kept would read no second repetition.
TEST_F(Family, ALookupsKeptSourceFieldFollowsAnotherSessionsChangeOfItsDefinition) {
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    const DBRecordCursor cursor(parents, Rid(1));
    auto firstRelated = [&](short repetition) {
        DBRelatedSet::Flush(*mUser);
        DBRelatedSetPtr set;
        if (set.Reset(cursor, mChildren, nullptr, nullptr, repetition) != 0) return uint64_t(0);
        DBRecordCursor first(set);
        const uint64_t id = set->GetRowIdList() && !set->GetRowIdList()->IsClear() && first.Get(1)
                                ? first.GetRowKey().GetSerialKeyValue()
                                : 999;
        DBRelatedSet::Flush(*mUser);
        return id;
    };
    auto lookup = [&](short repetition) {
        HBSerialKey<9> found(999);
        const DBError error = DBQuery::Get().PerformLookup(cursor, repetition, mChildren, 0, found);
        return error == 0 ? found.GetSerialKeyValue() : error == DBQuery::kNoMatch ? 999 : 0;
    };
    for (short repetition : {short(1), short(2)}) EXPECT_EQ(firstRelated(repetition), lookup(repetition));
    EXPECT_EQ(11u, lookup(1));

    FieldTest::Definition repeated = Def(kDBNumber, 0, 0);
    repeated.mRepetitions = 2;
    StoreField(kNumber, repeated, Key5(kTableA));
    PutRepetition(kTableA, 1, kNumber, 2, "2");
    Path field{std::in_place, 0};
    ASSERT_TRUE(field.Concat(Key5(kTableA), KCatalog, KItems, Key5(kNumber)));
    ASSERT_TRUE(mUser->NotifyCatalogChange(field, false));
    for (short repetition : {short(1), short(2)}) {
        SCOPED_TRACE("repetition " + std::to_string(repetition));
        EXPECT_EQ(firstRelated(repetition), lookup(repetition));
    }
    EXPECT_EQ(13u, lookup(2));
    EXPECT_EQ(11u, lookup(1));
}

// Lookups on one thread keep their fields while another thread's file users end again
// and again, each end dropping the fields every thread keeps: every lookup answers as the
// first does.
TEST_F(Family, LookupsAnswerAlikeWhileAnotherThreadsFileUsersEnd) {
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto lookup = [&](uint64_t parent) {
        const DBRecordCursor cursor(parents, Rid(parent));
        HBSerialKey<9> found(999);
        const DBError error = DBQuery::Get().PerformLookup(cursor, 0, mChildren, 0, found);
        return error == 0 ? found.GetSerialKeyValue() : 0;
    };
    ASSERT_EQ(11u, lookup(1));
    std::atomic<bool> done{false};
    std::thread ender([&] {
        for (int round = 0; round < 40; ++round) {
            DBSession session{uint32_t(20 + round)};
            FieldTest::TestFileUser ending(Locale(Locale::kEnglish), &session, mFile.get());
            ending.AddReference();
        }
        done = true;
    });
    int asked = 0, wrong = 0;
    while (!done.load() || asked < 20) {
        ++asked;
        wrong += lookup(1) != 11u;
        wrong += lookup(2) != 13u;
    }
    ender.join();
    EXPECT_EQ(0, wrong) << "of " << asked;
}

// A thread out of stack joins and looks up nothing: 7, the lookup's record untouched.
TEST_F(Family, AThreadOutOfStackGets7) {
    Thread* thread = Thread::CurrentThread();
    const uintptr_t top = thread->mStackTop;
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    const DBRecordCursor cursor(parents, Rid(1));
    // Far more stack in use than any thread is allowed.
    thread->mStackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + (uintptr_t(1) << 22);
    DBRelatedSetPtr set;
    const DBError joined = set.Reset(cursor, mChildren, nullptr, nullptr, 0);
    HBSerialKey<9> found(999);
    const DBError looked = DBQuery::Get().PerformLookup(cursor, 0, mChildren, 1, found);
    thread->mStackTop = top;
    EXPECT_EQ(7, int(joined));
    EXPECT_EQ(7, int(looked));
    EXPECT_EQ(999u, found.GetSerialKeyValue());
    set = nullptr;
    Ids ids;
    ASSERT_EQ(0, int(Related(mParents, 1, mChildren, ids)));
    EXPECT_EQ(Show({11, 12}), Show(ids));
}

// ---- related ids read at once ----

// The ids RelatedAtOnce reads for a record, beside the ids of its related set built as
// ever: answered tells whether the engine read them at once, in which case error and ids
// must be the set's. Every kept set is dropped first, and the set built last is dropped
// again, so that the next record is read at once where it can be.
struct AtOnceAndSet {
    bool answered = false;
    int error = 0, setError = 0;
    Ids ids, setIds;
};

AtOnceAndSet ReadBoth(const DBFileUser& user, const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence) {
    AtOnceAndSet both;
    DBRelatedSet::Flush(user);
    DBRelatedSetPtr held;
    DBError error = 0;
    both.answered = DBQuery::Get().RelatedAtOnce(cursor, occurrence, held, error);
    EXPECT_EQ(both.answered, bool(held));
    both.error = int(error);
    if (held) both.ids = IdsOf(held->GetRowIdList());
    {
        DBRelatedSetPtr set;
        both.setError = int(set.Reset(cursor, occurrence, nullptr, nullptr, 0));
        if (set) both.setIds = IdsOf(set->GetRowIdList());
    }
    return both;
}

// Random children and parents under every shape of relationship, as every account sees
// them: where the ids are read at once they are the related set's, with its error; a set
// kept (or living) for the record is never passed by; a sorted relationship, several
// predicates or a global field are left to the set.
TEST_F(Family, RelatedIdsReadAtOnceAreTheRelatedSets) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261231u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* words[] = {"apple", "pear", "plum", "fig"};
    auto number = [&](int below) { return pick(9) == 0 ? std::string("?") : std::to_string(pick(below)); };
    constexpr uint64_t kParents = 30, kChildren = 150;
    for (uint64_t c = 1; c <= kChildren; ++c) {
        std::map<uint64_t, std::string> values{{kRequired, "r"}};
        for (uint64_t field : {kA, kB})
            if (pick(6) != 0) values[field] = number(8);
        if (pick(4) != 0) values[kWord] = std::string(words[pick(4)]) + (pick(3) == 0 ? "\rfig" : "");
        Seed(kTableB, 100 + c, values);
    }
    for (uint64_t p = 10; p < 10 + kParents; ++p) {
        std::map<uint64_t, std::string> values;
        if (pick(5) != 0) values[kNumber] = pick(4) == 0 ? number(8) + "\r" + number(8) : number(8);
        if (pick(5) != 0) values[kB] = number(8);
        if (pick(4) != 0) values[kWord] = pick(3) == 0 ? "plum\rpear" : words[pick(4)];
        Seed(kTableA, p, values);
        for (short repetition : {short(1), short(2)})
            if (pick(3) != 0) PutRepetition(kTableA, p, kRepeated, repetition, number(8));
        mSets[kTableA]->AddRow(DBRow(Rid(p), 0), DBRow(DBRow::MakeKey(KEnd), 0));
    }
    struct Shape {
        const char* what;
        std::vector<DBJoinPred> predicates;  // parent field first
        bool atOnce;                         // whether the ids may be read at once
    };
    const Shape shapes[] = {
        {"number = child 4", {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))}, true},
        {"5 = child 5", {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kB))}, true},
        {"repeating = child 4", {DBJoinPred(DBJoinPred::kEqual, Key5(kRepeated), Key5(kA))}, true},
        {"words = child words", {DBJoinPred(DBJoinPred::kEqual, Key5(kWord), Key5(kWord))}, true},
        {"number < child 5", {DBJoinPred(DBJoinPred::kLess, Key5(kNumber), Key5(kB))}, false},
        {"number = global", {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kGlobal))}, false},
        {"5 = child 5 and number = child 4",
         {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kB)), DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))},
         false},
    };
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    NoRecords privileges;
    long readAtOnce = 0, related = 0;
    for (const Shape& shape : shapes) {
        SetPredicates(mParentsToChildren, shape.predicates);
        for (int seeing : {-1, 1, 0}) {
            if (seeing >= 0) {
                privileges.mLevel = seeing;
                mTestUser->mPrivileges = &privileges;
                mTestUser->mGlobal = false;
            }
            for (uint64_t parent = 1; parent < 10 + kParents; ++parent) {
                if (parent > 2 && parent < 10) continue;
                SCOPED_TRACE(std::string(shape.what) + ", seeing " + std::to_string(seeing) + ", parent " +
                             std::to_string(parent));
                const DBRecordCursor cursor(parents, Rid(parent));
                const AtOnceAndSet both = ReadBoth(*mUser, cursor, mChildren);
                if (!shape.atOnce) {
                    EXPECT_FALSE(both.answered);
                }
                if (both.answered) {
                    ++readAtOnce;
                    related += !both.setIds.empty();
                    EXPECT_EQ(both.setError, both.error);
                    EXPECT_EQ(Show(both.setIds), Show(both.ids));
                }
                // The set just built is kept for the record: it answers from now on.
                DBRelatedSetPtr kept;
                ASSERT_EQ(both.setError, int(kept.Reset(cursor, mChildren, nullptr, nullptr, 0)));
                kept = nullptr;
                DBRelatedSetPtr held;
                DBError error = 0;
                EXPECT_FALSE(DBQuery::Get().RelatedAtOnce(cursor, mChildren, held, error));
                EXPECT_FALSE(held);
            }
        }
        mTestUser->mGlobal = true;
        mTestUser->mPrivileges = nullptr;
    }
    // Most records were read at once, and many relate something.
    EXPECT_GT(readAtOnce, 300);
    EXPECT_GT(related, 100);

    // A sorted relationship is the set's to order.
    SetPredicates(mParentsToChildren, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    ASSERT_TRUE(SchemaTest::StoreRightSortDescending(*mUser, mStorage.get(), mParentsToChildren, mChildren,
                                                     Key5(kWord)));
    const DBRecordCursor cursor(parents, Rid(1));
    EXPECT_FALSE(ReadBoth(*mUser, cursor, mChildren).answered);
}

// Between two reads, the children move: committed by this session's transaction (the
// index follows the commit), and filed into or out of the index by another session's
// thread. Each read at once is the related set built at that moment.
TEST_F(Family, RelatedIdsReadAtOnceFollowChangesOfThisSessionAndAnother) {
    Seed(kTableA, 3, {{kNumber, "3"}});
    for (uint64_t c = 31; c <= 40; ++c) Seed(kTableB, c, {{kA, std::to_string(1 + c % 3)}, {kRequired, "r"}});
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto same = [&](const std::string& when) {
        for (uint64_t parent : {1, 2, 3}) {
            SCOPED_TRACE(when + ", parent " + std::to_string(parent));
            const DBRecordCursor cursor(parents, Rid(parent));
            const AtOnceAndSet both = ReadBoth(*mUser, cursor, mChildren);
            ASSERT_TRUE(both.answered);
            EXPECT_EQ(both.setError, both.error);
            EXPECT_EQ(Show(both.setIds), Show(both.ids));
        }
    };
    same("at first");
    // This session moves two children of parent 2 to parent 3 and one of parent 1 away.
    {
        DBTransaction transaction;
        ASSERT_EQ(0, int(Type(transaction, kTableB, 31, kA, "3")));
        ASSERT_EQ(0, int(Type(transaction, kTableB, 34, kA, "3")));
        ASSERT_EQ(0, int(Type(transaction, kTableB, 33, kA, "9")));
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    }
    same("after this session's commit");
    const DBRecordCursor parentOne(parents, Rid(1)), parentTwo(parents, Rid(2)), parentThree(parents, Rid(3));
    EXPECT_EQ(Show({11, 12, 36, 39}), Show(ReadBoth(*mUser, parentOne, mChildren).ids));
    EXPECT_EQ(Show({13, 37, 40}), Show(ReadBoth(*mUser, parentTwo, mChildren).ids));
    EXPECT_EQ(Show({31, 32, 34, 35, 38}), Show(ReadBoth(*mUser, parentThree, mChildren).ids));

    // Another session takes children 35 and 38 out of the index, then files them again.
    OtherSession other(*this);
    ASSERT_TRUE(other.Ready());
    other.File({35, 38}, false);
    same("after another session took two out");
    EXPECT_EQ(Show({31, 32, 34}), Show(ReadBoth(*mUser, parentThree, mChildren).ids));
    other.File({35, 38}, true);
    same("after another session filed them again");
    EXPECT_EQ(Show({31, 32, 34, 35, 38}), Show(ReadBoth(*mUser, parentThree, mChildren).ids));
}

// Two threads read the related ids of the same records at once while another session's
// thread files children of one value out of the index and in again: the value left alone
// always reads its children whole, the churned one all of them or none of the churned.
TEST_F(Family, TwoThreadsReadRelatedIdsAtOnceBesideAnotherSessionsIndexWrites) {
    constexpr uint64_t kKeptFirst = 201, kKept = 5, kChurnedFirst = 301, kChurned = 30;
    for (uint64_t c = kKeptFirst; c < kKeptFirst + kKept; ++c) Seed(kTableB, c, {{kA, "50"}, {kRequired, "r"}});
    for (uint64_t c = kChurnedFirst; c < kChurnedFirst + kChurned; ++c)
        Seed(kTableB, c, {{kA, "60"}, {kRequired, "r"}});
    Seed(kTableA, 60, {{kNumber, "50"}});
    Seed(kTableA, 61, {{kNumber, "60"}});
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    auto read = [&](uint64_t parent, Ids& ids) {
        const DBRecordCursor cursor(parents, Rid(parent));
        DBRelatedSetPtr held;
        DBError error = 0;
        const bool answered = DBQuery::Get().RelatedAtOnce(cursor, mChildren, held, error);
        ids = held ? IdsOf(held->GetRowIdList()) : Ids();
        return answered && error == 0;
    };
    Ids kept, churned, ids;
    for (uint64_t c = kKeptFirst; c < kKeptFirst + kKept; ++c) kept.insert(c);
    for (uint64_t c = kChurnedFirst; c < kChurnedFirst + kChurned; ++c) churned.insert(c);
    ASSERT_TRUE(read(60, ids));  // builds the children's index
    ASSERT_EQ(Show(kept), Show(ids));

    OtherSession other(*this);
    ASSERT_TRUE(other.Ready());
    other.Churn(kChurnedFirst, kChurned, 6);
    std::atomic<int> wrong{0}, asked{0};
    auto run = [&] {
        Ids mine;
        while (!other.Done() || asked.load() < 20) {
            ++asked;
            if (!read(60, mine) || mine != kept) ++wrong;
            if (!read(61, mine) || !std::includes(churned.begin(), churned.end(), mine.begin(), mine.end())) ++wrong;
        }
    };
    std::thread second(run);
    run();
    second.join();
    other.Join();
    EXPECT_EQ(0, wrong.load()) << "of " << asked.load();
    ASSERT_TRUE(read(61, ids));
    EXPECT_EQ(Show(churned), Show(ids));
}

// Lookups and reads at once, one after another on the thread, switch at random between
// source fields of numbers and of text, records with a value and without, and go on after
// another session files children out of the index or in again: each answers as the
// related set built afresh for it, whatever the one before it read.
TEST_F(Family, LookupsInTurnAcrossFieldsAndIndexWritesAnswerAsTheirRelatedSets) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20270101u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char* words[] = {"apple", "pear", "plum", "fig"};
    constexpr uint64_t kFirstChild = 101, kChildren = 60, kFirstParent = 10, kParents = 20;
    for (uint64_t c = kFirstChild; c < kFirstChild + kChildren; ++c) {
        std::map<uint64_t, std::string> values{{kRequired, "r"}};
        if (pick(5) != 0) values[kA] = std::to_string(2 * pick(8));
        if (pick(5) != 0) values[kB] = std::to_string(pick(6));
        if (pick(4) != 0) values[kWord] = words[pick(4)];
        Seed(kTableB, c, values);
    }
    for (uint64_t p = kFirstParent; p < kFirstParent + kParents; ++p) {
        std::map<uint64_t, std::string> values;
        if (pick(4) != 0) values[kNumber] = std::to_string(pick(16));
        if (pick(4) != 0) values[kB] = std::to_string(pick(8));
        if (pick(4) != 0) values[kWord] = pick(3) == 0 ? "plum\rpear" : words[pick(4)];
        Seed(kTableA, p, values);
        mSets[kTableA]->AddRow(DBRow(Rid(p), 0), DBRow(DBRow::MakeKey(KEnd), 0));
    }
    const std::vector<DBJoinPred> shapes[] = {
        {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))},
        {DBJoinPred(DBJoinPred::kEqual, Key5(kWord), Key5(kWord))},
        {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kB))},
    };
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mUser, mParents)));
    // The first lookup builds the index of the children's field A, which the other session
    // files children out of and into.
    {
        const DBRecordCursor cursor(parents, Rid(1));
        HBSerialKey<9> found(999);
        ASSERT_EQ(0, int(DBQuery::Get().PerformLookup(cursor, 0, mChildren, 0, found)));
        ASSERT_EQ(11u, found.GetSerialKeyValue());
    }
    OtherSession other(*this);
    ASSERT_TRUE(other.Ready());
    std::set<uint64_t> filedOut;
    int shape = 0, answered = 0, writes = 0;
    for (int step = 0; step < 600; ++step) {
        if (pick(12) == 0) {
            const uint64_t child = kFirstChild + uint64_t(pick(int(kChildren)));
            const bool add = filedOut.count(child) != 0;
            other.File({child}, add);
            if (add)
                filedOut.erase(child);
            else
                filedOut.insert(child);
            ++writes;
        }
        if (const int next = pick(3); next != shape) {
            shape = next;
            SetPredicates(mParentsToChildren, shapes[shape]);
        }
        const uint64_t parent = kFirstParent + uint64_t(pick(int(kParents)));
        const int kind = pick(3);
        SCOPED_TRACE("step " + std::to_string(step) + ", shape " + std::to_string(shape) + ", parent " +
                     std::to_string(parent) + ", kind " + std::to_string(kind));
        const DBRecordCursor cursor(parents, Rid(parent));
        if (kind == 2) {
            const AtOnceAndSet both = ReadBoth(*mUser, cursor, mChildren);
            if (both.answered) {
                EXPECT_EQ(both.setError, both.error);
                EXPECT_EQ(Show(both.setIds), Show(both.ids));
                ++answered;
            }
            continue;
        }
        int lookupError = 0;
        HBSerialKey<9> looked(999);
        answered += ExpectLookupAsItsSetsFirst(*mUser, cursor, 0, mChildren, uint8_t(kind), lookupError, looked) != 999;
    }
    // The random values relate something often, and the other session wrote between.
    EXPECT_GT(answered, 150);
    EXPECT_GT(writes, 20);
    for (const uint64_t child : filedOut) other.File({child}, true);
}

}  // namespace
}  // namespace Quarn::TransactionTest
