// Index ranges over a value index written entry by entry: the null entry, three values
// and the invalid entry, each with its record ids, and one record (7) filed under none.
// Every operator's range, the merged ranges and a stopped walk.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "DBEngine/Find/DBIndexRange.h"
#include "DBEngine/Find/tests/FindTestSupport.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"

namespace Quarn::SetTest {
namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;

Key Of(const HBAbstractKey& bytes) {
    Key key{std::in_place, 0};
    key = bytes;
    return key;
}

Key Value(unsigned char v) { return Of(HBKey<3>(v)); }

using FindTest::Show;
using FindTest::StoppingHandler;

class IndexRanges : public SetFile {
protected:
    void SetUp() override {
        SetFile::SetUp();
        mNode = std::make_unique<HBTempPosition>(mUser->GetTempFile());
        mIndex.SetAnchor(*mNode, HBKey<3>(1));
        File(DBMetaTree::KNullEntry, {1});
        File(Value(10), {2, 3});
        File(Value(20), {4});
        File(Value(30), {5});
        File(DBMetaTree::KInvalidEntry, {6});
        mLists = std::make_unique<HBTempPosition>(mUser->GetTempFile());
        mAll = std::make_unique<DBRidList>(*mLists, HBKey<3>(1), false);
        for (uint64_t id = 1; id <= 7; ++id) mAll->Add(Rid(id));
        mResult = std::make_unique<DBRidList>(*mLists, HBKey<3>(2), false);
    }
    void TearDown() override {
        mResult.reset();
        mAll.reset();
        mLists.reset();
        mIndex.Disassociate();
        mNode.reset();
        SetFile::TearDown();
    }
    void File(const HBAbstractKey& entry, std::set<uint64_t> ids) {
        DBRidList list(mIndex, entry, false);
        for (uint64_t id : ids) list.Add(Rid(id));
        list.FlushCache();
    }
    // The range of the operator against the value, as the join sets it up.
    std::set<uint64_t> Find(DBJoinPred::Type op, const HBAbstractKey& value, DBError* error = nullptr) {
        DBIndexRange range;
        range.SetRangeEnds(op);
        if (range.mStartFromValue) range.mStartKey = value;
        if (range.mEndFromValue) range.mEndKey = value;
        Task task(137, 0, 0, 0);
        const DBError found = range.Find(mIndex, *mResult, *mAll, task);
        if (error) *error = found;
        return Ids(mResult.get());
    }

    std::unique_ptr<HBTempPosition> mNode, mLists;
    HBPosition mIndex;
    std::unique_ptr<DBRidList> mAll, mResult;
};

TEST_F(IndexRanges, EachOperatorTakesItsEntries) {
    struct Case {
        DBJoinPred::Type op;
        Key value;
        std::set<uint64_t> expected;
    };
    const Case cases[] = {
        {DBJoinPred::kEqual, Value(20), {4}},
        {DBJoinPred::kEqual, Value(15), {}},
        // Not equal keeps every other record of the table, those filed under no entry too.
        {DBJoinPred::kNotEqual, Value(20), {1, 2, 3, 5, 6, 7}},
        {DBJoinPred::kNotEqual, Value(15), {1, 2, 3, 4, 5, 6, 7}},
        // Less-than ranges start at the null entry.
        {DBJoinPred::kLess, Value(20), {1, 2, 3}},
        {DBJoinPred::kLessOrEqual, Value(20), {1, 2, 3, 4}},
        {DBJoinPred::kLess, Of(DBMetaTree::KNullEntry), {}},
        {DBJoinPred::kLessOrEqual, Value(15), {1, 2, 3}},
        // Greater-than ranges stop below the invalid entry.
        {DBJoinPred::kGreater, Value(20), {5}},
        {DBJoinPred::kGreaterOrEqual, Value(20), {4, 5}},
        {DBJoinPred::kGreaterOrEqual, Value(15), {4, 5}},
        {DBJoinPred::kGreater, Value(30), {}},
        // Every entry, the invalid one too.
        {DBJoinPred::kCartesian, Value(99), {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.op)) + " against " + std::to_string(c.value.Bytes()[2]));
        DBError error = 0;
        EXPECT_EQ(Show(c.expected), Show(Find(c.op, c.value, &error)));
        EXPECT_EQ(0, int(error));
    }
}

TEST_F(IndexRanges, AMergedRangeTakesBothEndsFromValuesAndIsEmptyWhenTheyCross) {
    struct Case {
        DBJoinPred::Type lower, upper;
        unsigned char low, high;
        std::set<uint64_t> expected;
    };
    const Case cases[] = {
        {DBJoinPred::kGreaterOrEqual, DBJoinPred::kLessOrEqual, 10, 20, {2, 3, 4}},
        {DBJoinPred::kGreater, DBJoinPred::kLess, 10, 30, {4}},
        {DBJoinPred::kGreater, DBJoinPred::kLessOrEqual, 10, 30, {4, 5}},
        {DBJoinPred::kGreaterOrEqual, DBJoinPred::kLess, 15, 25, {4}},
        {DBJoinPred::kGreaterOrEqual, DBJoinPred::kLessOrEqual, 30, 10, {}},
        // One value at both ends: that entry when both are inclusive, else nothing.
        {DBJoinPred::kGreaterOrEqual, DBJoinPred::kLessOrEqual, 20, 20, {4}},
        {DBJoinPred::kGreater, DBJoinPred::kLessOrEqual, 20, 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
        std::vector<DBJoinPred> predicates{DBJoinPred(c.lower, HBSerialKey<5>(1), HBSerialKey<5>(2)),
                                           DBJoinPred(c.upper, HBSerialKey<5>(1), HBSerialKey<5>(3))};
        DBJoinPred::OptimizeJoinPredicates(predicates);
        ASSERT_EQ(DBJoinPred::kRange, predicates[0].GetType());
        DBIndexRange range;
        range.SetRangeEnds(predicates[0]);
        ASSERT_TRUE(range.mStartFromValue && range.mEndFromValue);
        EXPECT_FALSE(range.mInvert);
        range.mStartKey = Value(c.low);
        range.mEndKey = Value(c.high);
        Task task(137, 0, 0, 0);
        EXPECT_EQ(0, int(range.Find(mIndex, *mResult, *mAll, task)));
        EXPECT_EQ(Show(c.expected), Show(Ids(mResult.get())));
    }
}

TEST_F(IndexRanges, OtherTypesChangeNothing) {
    DBIndexRange range;
    range.SetRangeEnds(DBJoinPred::kEqual);
    range.mStartKey = Value(10);
    for (DBJoinPred::Type type : {DBJoinPred::kMerged, DBJoinPred::kRange, DBJoinPred::Type(9)}) {
        DBIndexRange copy = range;
        copy.SetRangeEnds(type);
        EXPECT_TRUE(copy.mStartInclusive && copy.mEndInclusive && copy.mStartFromValue && copy.mEndFromValue);
        EXPECT_FALSE(copy.mInvert);
        EXPECT_EQ(Value(10), copy.mStartKey);
    }
}

// A stopped walk answers 1 and keeps what it gathered.
TEST_F(IndexRanges, AStoppedWalkAnswers1WithTheRecordsSoFar) {
    StoppingHandler handler(1);
    Task task(137, 1, 0, 0, &handler);
    task.Begin();
    DBIndexRange range;
    range.SetRangeEnds(DBJoinPred::kCartesian);
    EXPECT_EQ(1, int(range.Find(mIndex, *mResult, *mAll, task)));
    // The null entry, the first step (the handler goes on) and the second (it stops).
    EXPECT_EQ(Show({1, 2, 3, 4}), Show(Ids(mResult.get())));
    task.End();
}

}  // namespace
}  // namespace Quarn::SetTest
