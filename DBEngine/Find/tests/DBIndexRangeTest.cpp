// Index ranges over a value index written entry by entry: the null entry, three values
// and the invalid entry, each with its record ids, and one record (7) filed under none.
// Every operator's range, the merged ranges and a stopped walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBIndexRange.h"
#include "DBEngine/Find/tests/FindTestSupport.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/tests/TestSeed.h"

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

// A range walk gathers its entries' ids a batch at a time, stepping along the index's
// pages; against the union of the entries' ids as filed, over random indexes large enough
// to split pages: entries of one id, of a few, and of runs across blocks among lone ids.
class RangeGathering : public SetFile {
protected:
    using Model = std::vector<std::pair<Key, std::set<uint64_t>>>;

    void SetUp() override {
        SetFile::SetUp();
        mNode = std::make_unique<HBTempPosition>(mUser->GetTempFile());
        mIndex.SetAnchor(*mNode, HBKey<3>(1));
        mLists = std::make_unique<HBTempPosition>(mUser->GetTempFile());
        mNone = std::make_unique<DBRidList>(*mLists, HBKey<3>(1), false);
        mResult = std::make_unique<DBRidList>(*mLists, HBKey<3>(2), false);
    }
    void TearDown() override {
        mResult.reset();
        mNone.reset();
        mLists.reset();
        mIndex.Disassociate();
        mNode.reset();
        SetFile::TearDown();
    }
    static Key EntryKey(uint32_t n) { return Of(HBSerialKey<5>(n)); }
    // Random ids for an entry: mostly one, some a few, now and then a run over blocks.
    static std::set<uint64_t> RandomIds(std::mt19937& random) {
        std::set<uint64_t> ids;
        const unsigned roll = random() % 32;
        if (roll < 24) {
            ids.insert(1 + random() % 400000);
        } else if (roll < 31) {
            for (unsigned k = 2 + random() % 30; k > 0; --k) ids.insert(1 + random() % 400000);
        } else {
            const uint64_t first = 1 + random() % 400000, count = 1 + random() % 4500;
            for (uint64_t id = first; id < first + count; ++id) ids.insert(id);
            // Lone ids about the run: entries of one id and runs in the same blocks.
            for (int k = 0; k < 4; ++k) ids.insert(first + count + random() % 5000);
            if (first > 5000) ids.insert(first - 1 - random() % 5000);
        }
        return ids;
    }
    static void File(HBPosition& index, const Key& entry, const std::set<uint64_t>& ids) {
        DBRidList list(index, entry, false);
        for (uint64_t id : ids) list.Add(Rid(id));
        list.FlushCache();
    }
    // Another thread deleting the entries of odd keys filed with ids and filing them again, at
    // random, through index until done.
    static std::thread ChurnOddEntries(HBPosition& index, uint32_t seed, const std::vector<std::set<uint64_t>>& filed,
                                       const std::atomic<bool>& done) {
        return std::thread([&index, seed, &filed, &done] {
            const uint32_t keys = uint32_t(filed.size());
            std::mt19937 churn(seed);
            std::vector<bool> present(keys);
            for (uint32_t n = 0; n < keys; ++n) present[n] = !filed[n].empty();
            while (!done.load()) {
                const uint32_t n = 1 + 2 * (churn() % (keys / 2));
                if (filed[n].empty()) continue;
                if (present[n]) {
                    index.Delete(EntryKey(n));
                } else {
                    File(index, EntryKey(n), filed[n]);
                }
                present[n] = !present[n];
            }
        });
    }
    static bool InRange(const DBIndexRange& range, const Key& key) {
        const int start = key.Compare(range.mStartKey), end = key.Compare(range.mEndKey);
        return (start > 0 || (start == 0 && range.mStartInclusive)) && (end < 0 || (end == 0 && range.mEndInclusive));
    }
    // A random range between two entry keys (perhaps crossed, perhaps one key).
    static DBIndexRange RandomRange(std::mt19937& random, uint32_t keys) {
        DBIndexRange range;
        range.SetRangeEnds(DBJoinPred::kCartesian);
        uint32_t low = random() % keys, high = random() % 5 == 0 ? low : random() % keys;
        if (random() % 8 != 0 && high < low) std::swap(low, high);
        range.mStartKey = EntryKey(low);
        range.mEndKey = EntryKey(high);
        range.mStartInclusive = random() % 2 == 0;
        range.mEndInclusive = random() % 2 == 0;
        range.mInvert = false;
        return range;
    }
    std::set<uint64_t> Walk(const DBIndexRange& range) {
        Task task(137, 0, 0, 0);
        EXPECT_EQ(0, int(range.Find(mIndex, *mResult, *mNone, task)));
        return Ids(mResult.get());
    }

    std::unique_ptr<HBTempPosition> mNode, mLists;
    HBPosition mIndex;
    std::unique_ptr<DBRidList> mNone, mResult;
};

TEST_F(RangeGathering, AWalkGathersTheUnionOfItsEntriesOverRandomIndexes) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint32_t kKeys = 1200;
    Model model;
    // Entries filed in random order, some keys left without one.
    std::vector<uint32_t> order(kKeys);
    for (uint32_t n = 0; n < kKeys; ++n) order[n] = n;
    std::shuffle(order.begin(), order.end(), random);
    for (const uint32_t n : order) {
        if (random() % 6 == 0) continue;
        model.emplace_back(EntryKey(n), RandomIds(random));
        File(mIndex, model.back().first, model.back().second);
    }
    for (int round = 0; round < 40; ++round) {
        const DBIndexRange range = RandomRange(random, kKeys);
        std::set<uint64_t> expected;
        for (const auto& [key, ids] : model)
            if (InRange(range, key)) expected.insert(ids.begin(), ids.end());
        SCOPED_TRACE("round " + std::to_string(round));
        const std::set<uint64_t> found = Walk(range);
        EXPECT_EQ(expected.size(), found.size());
        EXPECT_TRUE(expected == found);
        EXPECT_EQ(static_cast<long long>(found.size()), mResult->GetCount());
    }
}

// Another thread files and drops entries of odd keys while ranges are walked: every id of
// the even keys, which stay as filed, is found, and nothing that was never filed in the
// range.
TEST_F(RangeGathering, AWalkBesideAnotherThreadsWritesFindsTheEntriesLeftAlone) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint32_t kKeys = 800;
    std::vector<std::set<uint64_t>> filed(kKeys);
    for (uint32_t n = 0; n < kKeys; ++n) {
        filed[n] = RandomIds(random);
        File(mIndex, EntryKey(n), filed[n]);
    }
    std::atomic<bool> done{false};
    HBPosition index(mIndex);
    std::thread writer = ChurnOddEntries(index, seed + 1, filed, done);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const DBIndexRange range = RandomRange(random, kKeys);
        const std::set<uint64_t> found = Walk(range);
        std::set<uint64_t> least, most;
        for (uint32_t n = 0; n < kKeys; ++n) {
            if (!InRange(range, EntryKey(n))) continue;
            if (n % 2 == 0) least.insert(filed[n].begin(), filed[n].end());
            most.insert(filed[n].begin(), filed[n].end());
        }
        EXPECT_TRUE(std::includes(found.begin(), found.end(), least.begin(), least.end()));
        EXPECT_TRUE(std::includes(most.begin(), most.end(), found.begin(), found.end()));
    }
    done = true;
    writer.join();
}

// Ids gathered one by one in any order, repeated, join a list that holds some already:
// containers of one id, of as many as an array holds and one more, of every id, ids far
// apart.
TEST_F(RangeGathering, GatheredIdsJoinTheListAsTheirUnion) {
    std::mt19937 random(TestSeed());
    std::vector<uint64_t> ids;
    ids.push_back(7);
    for (uint64_t k = 0; k < 4096; ++k) ids.push_back((uint64_t(3) << 16) + k * 16);
    for (uint64_t k = 0; k < 4097; ++k) ids.push_back((uint64_t(5) << 16) + k * 16);
    for (uint64_t k = 0; k < 65536; ++k) ids.push_back((uint64_t(9) << 16) + k);
    for (int k = 0; k < 3000; ++k) ids.push_back(1 + random() % 2000000);
    ids.push_back(123456789);
    std::shuffle(ids.begin(), ids.end(), random);
    for (int k = 0; k < 500; ++k) ids.push_back(ids[random() % ids.size()]);
    std::set<uint64_t> expected(ids.begin(), ids.end());
    for (uint64_t held : {uint64_t(8), (uint64_t(5) << 16) + 1, uint64_t(3000000)}) {
        mResult->Add(Rid(held));
        expected.insert(held);
    }
    DBRidGatherer gathered;
    for (const uint64_t id : ids) gathered.AddId(id);
    gathered.OrInto(*mResult);
    EXPECT_TRUE(gathered.IsEmpty());
    const std::set<uint64_t> found = Ids(mResult.get());
    EXPECT_EQ(expected.size(), found.size());
    EXPECT_TRUE(expected == found);
    EXPECT_EQ(static_cast<long long>(expected.size()), mResult->GetCount());
}

// The gatherer's walk that reads each entry's ids as it steps to it, going on from where it
// stops short as a range find does, against the model, and beside another thread filing
// and dropping the entries of odd keys (the entries of even keys found whole, nothing
// never filed).
TEST_F(RangeGathering, AnEntryWalkReadsTheIdsOfTheEntriesItTakes) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    constexpr uint32_t kKeys = 900;
    std::vector<std::set<uint64_t>> filed(kKeys);
    for (uint32_t n = 0; n < kKeys; ++n) {
        filed[n] = RandomIds(random);
        File(mIndex, EntryKey(n), filed[n]);
    }
    // The walk of a range: ends as the finder's, from the first entry past the start.
    auto walk = [&](HBPosition& index, const DBIndexRange& range) {
        DBRidGatherer gathered;
        Task task(137, 0, 0, 0);
        auto verdict = [&](const HBAbstractKey& at) {
            const int start = at.Compare(range.mStartKey), end = at.Compare(range.mEndKey);
            if (start < 0 || (start == 0 && !range.mStartInclusive)) return DBRidGatherer::EntryStep::kPass;
            if (end > 0 || (end == 0 && !range.mEndInclusive)) return DBRidGatherer::EntryStep::kEnd;
            return DBRidGatherer::EntryStep::kTake;
        };
        Key key{std::in_place, 0};
        HBPosition place(index);
        place.GetBegin();
        unsigned char scratch[1];
        uint32_t size = 0;
        bool more = place.GetNext(key, scratch, size, sizeof scratch) != HBPosition::kNoEntry;
        while (more) {
            const DBRidGatherer::WalkEnd end = gathered.WalkEntries(place, key, verdict, task);
            if (end == DBRidGatherer::WalkEnd::kDone) break;
            EXPECT_NE(int(DBRidGatherer::WalkEnd::kStopped), int(end));
            if (end == DBRidGatherer::WalkEnd::kAt) {
                // The entry at key read the old way, then on after it.
                if (verdict(key) == DBRidGatherer::EntryStep::kEnd) break;
                if (verdict(key) == DBRidGatherer::EntryStep::kTake) gathered.AddEntry(place, key);
            }
            place.Get(key);
            more = place.GetNext(key, scratch, size, sizeof scratch) != HBPosition::kNoEntry;
        }
        gathered.OrInto(*mResult);
        return Ids(mResult.get());
    };
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const DBIndexRange range = RandomRange(random, kKeys);
        std::set<uint64_t> expected;
        for (uint32_t n = 0; n < kKeys; ++n)
            if (InRange(range, EntryKey(n))) expected.insert(filed[n].begin(), filed[n].end());
        mResult->Clear();
        EXPECT_TRUE(expected == walk(mIndex, range));
    }
    std::atomic<bool> done{false};
    HBPosition index(mIndex);
    std::thread writer = ChurnOddEntries(index, seed + 1, filed, done);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("beside the writer, round " + std::to_string(round));
        const DBIndexRange range = RandomRange(random, kKeys);
        mResult->Clear();
        const std::set<uint64_t> found = walk(mIndex, range);
        std::set<uint64_t> least, most;
        for (uint32_t n = 0; n < kKeys; ++n) {
            if (!InRange(range, EntryKey(n))) continue;
            if (n % 2 == 0) least.insert(filed[n].begin(), filed[n].end());
            most.insert(filed[n].begin(), filed[n].end());
        }
        EXPECT_TRUE(std::includes(found.begin(), found.end(), least.begin(), least.end()));
        EXPECT_TRUE(std::includes(most.begin(), most.end(), found.begin(), found.end()));
    }
    done = true;
    writer.join();
}

// The walk's visits and ids against a walk by a position stepping from entry to entry and
// reading each entry taken through a list of its own, over random indexes that split pages:
// entries of one id (read off their pages in runs) of every id length among entries of
// more, visits that take, pass (a skip with nowhere to skip to passes too) and end. Then
// beside another thread filing and dropping the entries of odd keys: visits in key order,
// each entry once, every even key's entry met, its ids found.
TEST_F(RangeGathering, AWalkVisitsAndTakesAsAStepByStepWalkDoes) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    std::mt19937_64 wide(seed);
    constexpr uint32_t kKeys = 1500;
    std::vector<std::set<uint64_t>> filed(kKeys);  // none: no entry
    std::vector<uint32_t> order(kKeys);
    for (uint32_t n = 0; n < kKeys; ++n) order[n] = n;
    std::shuffle(order.begin(), order.end(), random);
    for (const uint32_t n : order) {
        if (random() % 7 == 0) continue;
        if (random() % 4 == 0) {
            filed[n] = RandomIds(random);
        } else {
            // One id of one to five bytes.
            const unsigned bits = 8 * (1 + random() % 5);
            filed[n].insert(1 + wide() % ((uint64_t(1) << bits) - 1));
        }
        File(mIndex, EntryKey(n), filed[n]);
    }
    // What a round's visit makes of an entry: fixed by its key, ended at end.
    uint32_t salt = 0;
    Key end{std::in_place, 0};
    auto verdict = [&](const HBAbstractKey& at) {
        if (at >= end) return DBRidGatherer::EntryStep::kEnd;
        uint32_t h = 2166136261u ^ salt;
        for (unsigned i = 0; i <= at.Length(); ++i) h = (h ^ at.Bytes()[i]) * 16777619u;
        const uint32_t roll = (h >> 8) % 10;
        return roll < 6 ? DBRidGatherer::EntryStep::kTake
                        : roll < 8 ? DBRidGatherer::EntryStep::kPass : DBRidGatherer::EntryStep::kSkip;
    };
    auto firstEntry = [](HBPosition& place, Key& key) {
        place.GetBegin();
        unsigned char scratch[1];
        uint32_t size = 0;
        return place.GetNext(key, scratch, size, sizeof scratch) != HBPosition::kNoEntry;
    };
    // The gatherer's walk, going on from where it stops short as a range find does; the
    // times it asks the task whether to go on counted.
    struct Counting : TaskHandler {
        bool Continue(Task&) override { return ++mAsked > 0; }
        long mAsked = 0;
    };
    Counting asked;
    auto walk = [&](HBPosition& index, std::vector<Key>& visits) {
        DBRidGatherer gathered;
        Task task(137, 1, 0, 0, &asked);
        task.Begin();
        auto visit = [&](const HBAbstractKey& at) {
            visits.push_back(Of(at));
            return verdict(at);
        };
        Key key{std::in_place, 0};
        HBPosition place(index);
        bool more = firstEntry(place, key);
        while (more) {
            const DBRidGatherer::WalkEnd stop = gathered.WalkEntries(place, key, visit, task);
            if (stop == DBRidGatherer::WalkEnd::kDone) break;
            EXPECT_NE(int(DBRidGatherer::WalkEnd::kStopped), int(stop));
            if (stop == DBRidGatherer::WalkEnd::kAt) {
                const DBRidGatherer::EntryStep step = visit(key);
                if (step == DBRidGatherer::EntryStep::kEnd) break;
                if (step == DBRidGatherer::EntryStep::kTake) gathered.AddEntry(place, key);
            }
            place.Get(key);
            unsigned char scratch[1];
            uint32_t size = 0;
            more = place.GetNext(key, scratch, size, sizeof scratch) != HBPosition::kNoEntry;
        }
        task.End();
        mResult->Clear();
        gathered.OrInto(*mResult);
        return Ids(mResult.get());
    };
    // Step by step: each entry stepped to by a position, each taken read as a list.
    auto stepwise = [&](std::vector<Key>& visits) {
        std::set<uint64_t> ids;
        Key key{std::in_place, 0};
        HBPosition place(mIndex);
        unsigned char scratch[1];
        uint32_t size = 0;
        for (bool more = firstEntry(place, key); more;
             more = place.GetNext(key, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
            visits.push_back(key);
            const DBRidGatherer::EntryStep step = verdict(key);
            if (step == DBRidGatherer::EntryStep::kEnd) break;
            if (step != DBRidGatherer::EntryStep::kTake) continue;
            DBRidList list(mIndex, key, false);
            const std::set<uint64_t> listed = Ids(&list);
            ids.insert(listed.begin(), listed.end());
        }
        return ids;
    };
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        salt = random();
        end = EntryKey(round % 4 == 0 ? kKeys : random() % kKeys);
        std::vector<Key> visits, expectedVisits;
        const std::set<uint64_t> expected = stepwise(expectedVisits);
        asked.mAsked = 0;
        const std::set<uint64_t> found = walk(mIndex, visits);
        EXPECT_TRUE(expectedVisits == visits) << expectedVisits.size() << " visits, walked " << visits.size();
        // Asked after every batch of 64 visits, and not after the one that ends the walk.
        const bool ended = !visits.empty() && verdict(visits.back()) == DBRidGatherer::EntryStep::kEnd;
        EXPECT_EQ(long((visits.size() - (ended ? 1 : 0)) / 64), asked.mAsked);
        EXPECT_EQ(expected.size(), found.size());
        EXPECT_TRUE(expected == found);
        EXPECT_EQ(static_cast<long long>(found.size()), mResult->GetCount());
    }
    std::atomic<bool> done{false};
    HBPosition index(mIndex);
    std::thread writer = ChurnOddEntries(index, seed + 1, filed, done);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("beside the writer, round " + std::to_string(round));
        salt = random();
        end = EntryKey(kKeys);
        std::vector<Key> visits;
        const std::set<uint64_t> found = walk(mIndex, visits);
        for (size_t i = 1; i < visits.size(); ++i) {
            ASSERT_TRUE(visits[i - 1] < visits[i]) << "visit " << i;
        }
        std::set<uint64_t> least, most;
        std::set<Key> met(visits.begin(), visits.end());
        for (uint32_t n = 0; n < kKeys; ++n) {
            if (filed[n].empty()) continue;
            const Key key = EntryKey(n);
            if (n % 2 == 0) {
                EXPECT_EQ(1u, met.count(key)) << "entry " << n;
            }
            if (verdict(key) != DBRidGatherer::EntryStep::kTake) continue;
            if (n % 2 == 0) least.insert(filed[n].begin(), filed[n].end());
            most.insert(filed[n].begin(), filed[n].end());
        }
        EXPECT_TRUE(std::includes(found.begin(), found.end(), least.begin(), least.end()));
        EXPECT_TRUE(std::includes(most.begin(), most.end(), found.begin(), found.end()));
    }
    done = true;
    writer.join();
}

}  // namespace
}  // namespace Quarn::SetTest

// The cursor walk over a value index that the engine built from records, against the walk
// through a storage position anchored at the same index.
namespace Quarn::TransactionTest {
namespace {

class IndexRangeWalks : public TwoTables {
protected:
    using Key = HBKey<HBAbstractKey::kMaxLength>;

    // The index key of a number typed as text ("?" is no number: the invalid entry).
    Key NumberKey(const std::string& text) {
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), kDBNumber)));
        Key key{std::in_place, 0};
        DBMetaTree::MakeIndexKey(key, value, kDBNumber, nullptr);
        return key;
    }
    // Both walks of the range give the same records and the same answer.
    void ExpectSameWalk(const DBIndexRange& range, int stopAfter, const std::string& what) {
        SCOPED_TRACE(what);
        const DBAbstractRidList& all = *mProxies[kTableA]->GetMasterRecList();
        HBTempPosition lists(mUser->GetTempFile());
        DBRidList byPosition(lists, HBKey<3>(1), false), byCursor(lists, HBKey<3>(2), false);

        HBPosition root, index;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Key5(kTableA), KIndex, Key5(kNumber), DBIndexTree::KindKey(DBIndexTree::kValueIndex));
        ASSERT_TRUE(index.GetAnchor(root, path));
        FindTest::StoppingHandler first(stopAfter), second(stopAfter);
        Task one(137, 1, 0, 0, stopAfter >= 0 ? &first : nullptr);
        Task two(137, 1, 0, 0, stopAfter >= 0 ? &second : nullptr);
        one.Begin();
        const DBError positionError = range.Find(index, byPosition, all, one);
        one.End();
        index.Disassociate();

        DBIndexSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, Key5(kTableA), Key5(kNumber))));
        DBIndexCursor cursor(set);
        two.Begin();
        const DBError cursorError = range.Find(cursor, byCursor, all, two);
        two.End();
        EXPECT_EQ(int(positionError), int(cursorError));
        EXPECT_EQ(Show(IdsOf(&byPosition)), Show(IdsOf(&byCursor)));
        if (cursorError == 1) ++mStops;
        mLastCount = IdsOf(&byCursor).size();
    }

    int mStops = 0;          // walks that answered 1
    size_t mLastCount = 0;  // records of the last walk
};

TEST_F(IndexRangeWalks, TheCursorWalkEqualsThePositionWalkOverRandomIndexes) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 20261219u;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (uint64_t id = 1; id <= 60; ++id) {
        const int roll = pick(12);
        if (roll == 0) {
            Seed(kTableA, id, {});  // empty: no entry
        } else {
            Seed(kTableA, id, {{kNumber, roll == 1 ? std::string("?") : std::to_string(pick(15) * 2)}});
        }
    }
    BuildIndexes();
    for (int round = 0; round < 120; ++round) {
        DBIndexRange range;
        std::string what = "round " + std::to_string(round) + ": ";
        if (pick(5) == 0) {
            // A merged range of two values.
            std::vector<DBJoinPred> predicates{
                DBJoinPred(pick(2) ? DBJoinPred::kGreater : DBJoinPred::kGreaterOrEqual, Key5(1), Key5(2)),
                DBJoinPred(pick(2) ? DBJoinPred::kLess : DBJoinPred::kLessOrEqual, Key5(1), Key5(3))};
            DBJoinPred::OptimizeJoinPredicates(predicates);
            range.SetRangeEnds(predicates[0]);
            const int low = pick(32), high = pick(32);
            range.mStartKey = NumberKey(std::to_string(low));
            range.mEndKey = NumberKey(std::to_string(high));
            what += std::to_string(low) + ".." + std::to_string(high);
        } else {
            const auto op = DBJoinPred::Type(pick(7));
            // Values held by records (even), between them (odd), beyond them, and no number.
            const int v = pick(34) - 1;
            const std::string text = pick(10) == 0 ? std::string("?") : std::to_string(v);
            const Key key = NumberKey(text);
            range.SetRangeEnds(op);
            if (range.mStartFromValue) range.mStartKey = key;
            if (range.mEndFromValue) range.mEndKey = key;
            what += std::to_string(int(op)) + " " + text;
        }
        // Now and then the task stops the walk after a few entries.
        ExpectSameWalk(range, pick(4) == 0 ? pick(4) : -1, what);
    }
}

// A walk over every entry stopped after two steps answers 1 through both, with the same
// records, fewer than all.
TEST_F(IndexRangeWalks, AStoppedCursorWalkAnswers1WithWhatThePositionWalkFound) {
    for (uint64_t id = 1; id <= 8; ++id) Seed(kTableA, id, {{kNumber, std::to_string(id % 5)}});
    BuildIndexes();
    DBIndexRange range;
    range.SetRangeEnds(DBJoinPred::kCartesian);
    ExpectSameWalk(range, 2, "cartesian");
    EXPECT_EQ(1, mStops);
    EXPECT_GT(mLastCount, 0u);
    EXPECT_LT(mLastCount, 8u);
    range.SetRangeEnds(DBJoinPred::kGreater);
    range.mStartKey = NumberKey("0");
    ExpectSameWalk(range, 1, "greater than 0");
    EXPECT_EQ(2, mStops);
    EXPECT_LT(mLastCount, 7u);  // 7 records hold 1 to 4
}


// A range finder over an index of many entries (pages split, more entries than one hold
// reads, entries whose ids lie in several blocks) against the values the records were
// given: numbers and texts, empty and one-entry ranges, ends held and not, stops.
class FinderRanges : public TwoTables {
protected:
    using Key = HBKey<HBAbstractKey::kMaxLength>;
    Key KeyOf(uint64_t field, const std::string& text) {
        DBData value;
        const DBDataType type = field == kNumber ? kDBNumber : kDBText;
        EXPECT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), type)));
        Key key{std::in_place, 0};
        DBMetaTree::MakeIndexKey(key, value, type, nullptr);
        return key;
    }
    // The finder's records for [low, high] (ends held as asked), stopped after stopAfter
    // entries when not negative.
    Ids Find(uint64_t field, const Key& low, const Key& high, unsigned flags, int stopAfter, DBError& error) {
        DBFinder finder(DBFieldSpec(Key5(kTableA), Key5(field), 1), low, high);
        finder.mFlags = flags;
        const DBAbstractRidList& all = *mProxies[kTableA]->GetMasterRecList();
        DBTempRidList found(*mUser);
        FindTest::StoppingHandler handler(stopAfter);
        Task task(137, 1, 0, 0, stopAfter >= 0 ? &handler : nullptr);
        task.Begin();
        error = finder.Find(*mUser, found, all, true, task);
        task.End();
        return IdsOf(&found);
    }
};

TEST_F(FinderRanges, AnIndexRangeFindsTheRecordsWhoseValuesLieInIt) {
    const unsigned seed = TestSeed(20261231u);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // Ids far apart now and then, so that an entry's ids lie in several blocks.
    std::map<uint64_t, int> numbers;
    std::map<uint64_t, std::string> texts;
    uint64_t id = 0;
    for (int n = 0; n < 1500; ++n) {
        id += pick(10) == 0 ? uint64_t(300 + pick(900)) : 1;
        const int number = pick(700);
        std::string text = "w" + std::to_string(pick(400));
        if (pick(3) == 0) text[0] = 'W';  // shares its entry with the lower-case spelling
        numbers[id] = number;
        texts[id] = text;
        Seed(kTableA, id, {{kNumber, std::to_string(number)}, {kText, text}});
    }
    // A few values held by hundreds of records.
    for (int n = 0; n < 400; ++n) {
        id += 1 + uint64_t(pick(3));
        numbers[id] = 350;
        texts[id] = "w200";
        Seed(kTableA, id, {{kNumber, "350"}, {kText, "w200"}});
    }
    BuildIndexes();
    for (int round = 0; round < 160; ++round) {
        const bool number = round % 2 == 0;
        const uint64_t field = number ? kNumber : kText;
        int a = pick(720) - 10, b = pick(720) - 10;
        if (pick(5) == 0) b = a;  // one entry, or none
        if (pick(4) == 0) b = a + pick(3);
        const std::string low = number ? std::to_string(a) : "w" + std::to_string(a);
        const std::string high = number ? std::to_string(b) : "w" + std::to_string(b);
        const unsigned flags = (pick(2) ? unsigned(DBFinder::kIncludeBegin) : 0u) | (pick(2) ? unsigned(DBFinder::kIncludeEnd) : 0u);
        const Key lowKey = KeyOf(field, low), highKey = KeyOf(field, high);
        // A range whose begin lies past its end finds nothing; a held begin is found even
        // where the end, not held, is the same value.
        const bool reversed = lowKey > highKey;
        Ids expected;
        std::set<std::string> entries;  // the entries the range holds
        for (const auto& [record, value] : number || reversed ? std::map<uint64_t, std::string>() : texts) {
            const Key key = KeyOf(kText, value);
            const int begin = key.Compare(lowKey), end = key.Compare(highKey);
            if ((begin == 0 && (flags & DBFinder::kIncludeBegin)) ||
                (begin > 0 && (end < 0 || (end == 0 && (flags & DBFinder::kIncludeEnd))))) {
                expected.insert(record);
                entries.insert(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u));
            }
        }
        if (number && !reversed)
            for (const auto& [record, value] : numbers)
                if ((value == a && (flags & DBFinder::kIncludeBegin)) ||
                    (value > a && (value < b || (value == b && (flags & DBFinder::kIncludeEnd))))) {
                    expected.insert(record);
                    entries.insert(std::to_string(value));
                }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + low + ".." + high + " flags " + std::to_string(flags));
        DBError error = 0;
        EXPECT_EQ(Show(expected), Show(Find(field, lowKey, highKey, flags, -1, error)));
        EXPECT_EQ(0, int(error));
        // Stopped: an answer of 1 with some of the records, none outside the range (the
        // task is asked between reads of many entries).
        if (round % 4 == 1 && entries.size() > 200) {
            const Ids part = Find(field, lowKey, highKey, flags, 1, error);
            EXPECT_EQ(1, int(error));
            EXPECT_LT(part.size(), expected.size());
            EXPECT_TRUE(std::includes(expected.begin(), expected.end(), part.begin(), part.end()));
        }
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
