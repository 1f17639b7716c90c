// Row sets and the master record set of a table: registration with the table's proxy and
// the last release, the set keys of new and unresolved sets, offsets read through the
// record-id list, the default row and the stored form, and the cursors' cached offsets
// when rows go.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"

namespace Quarn::SetTest {
namespace {

// Adds helpers to SetFile for filling the master record list, building found sets and looking up a
// registered set.
class RowSets : public SetFile {
protected:
    void Fill(std::initializer_list<uint64_t> ids) {
        for (uint64_t id : ids) ASSERT_EQ(0, int(mProxy->mMaster->Add(Rid(id))));
    }
    // A found set of its own rows.
    DBResultSetPtr OwnSet(std::initializer_list<uint64_t> ids) {
        DBResultSetPtr set;
        // EXPECT_EQ is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a set.
        EXPECT_EQ(0, int(set.Reset(*mUser, Table(), kNewList, nullptr, false)));
        for (uint64_t id : ids) EXPECT_EQ(0, int(set->AddRow(DBRow(Rid(id), 0))));
        return set;
    }
    DBRowSet* Find(const HBAbstractKey& key) {
        // The lock covers the lookup and is released on return. The raw pointer keeps no set
        // alive, so callers compare its address and do not read through it.
        MutexHolder hold(mProxy->GetRowSetLock());
        return mProxy->FindRowSet(*mUser, key);
    }
};

TEST_F(RowSets, TheMasterSetIsFoundAgainByItsKeyUntilItsLastPointerGoes) {
    Fill({3, 5, 9});
    DBRecordSetPtr first, second;
    ASSERT_EQ(0, int(first.Reset(*mUser, Table(), *mProxy)));
    ASSERT_EQ(0, int(second.Reset(*mUser, Table())));  // through the file user's proxy
    EXPECT_EQ(first.Get(), second.Get());
    const HBKey<64> key = ListSetKey(KAll);
    EXPECT_TRUE(first->GetSetKey() == key);
    EXPECT_TRUE(first->IsMasterSet());
    EXPECT_EQ(3, first->GetRowCount());
    EXPECT_TRUE(first->HasRow(Rid(5)));
    EXPECT_EQ(first.Get(), Find(key));
    // Dropping one of two pointers leaves the set registered. Dropping the second takes it out of
    // the proxy, which then counts no sets.
    first.Set(nullptr);
    EXPECT_EQ(second.Get(), Find(key));
    second.Set(nullptr);
    EXPECT_EQ(nullptr, Find(key));
    EXPECT_EQ(0u, mProxy->CountSets());
}

TEST_F(RowSets, WithoutAProxyNoSetIsMade) {
    // Without a proxy Reset returns the error and leaves the pointer null. An unresolved table
    // differs: there Reset fails with the same error, yet a set is made.
    mTestUser->mProxy = nullptr;
    DBRecordSetPtr records;
    EXPECT_EQ(DBError::kTableMissing, int(records.Reset(*mUser, Table())));
    EXPECT_EQ(nullptr, records.Get());
}

TEST_F(RowSets, OffsetsComeFromTheRowIdListAndStopAtEitherEnd) {
    Fill({3, 5, 9});
    DBRecordSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mUser, Table(), *mProxy)));
    // Markers for the case tables: key() turns them into KBegin and KEnd, so 0 and the largest
    // value cannot serve as record ids here.
    const uint64_t kBegin = 0, kEnd = ~0ull;
    auto key = [&](uint64_t id) {
        return id == kBegin ? DBRow::MakeKey(KBegin) : id == kEnd ? DBRow::MakeKey(KEnd) : Rid(id);
    };
    struct Offset {
        uint64_t mId;
        long long mOffset;
    };
    // An offset is the 1-based place in the list 3, 5, 9, so id 5 gives 2. KBegin, KEnd and the
    // absent id 4 give 0. The row starts with offset 7, which shows that CalcRowOffset overwrites
    // it even when it finds nothing.
    for (const Offset& c : std::vector<Offset>{{kBegin, 0}, {kEnd, 0}, {3, 1}, {5, 2}, {9, 3}, {4, 0}}) {
        SCOPED_TRACE(c.mId);
        DBRow row(key(c.mId), 7);
        EXPECT_EQ(c.mOffset, set->CalcRowOffset(row, false));
        EXPECT_EQ(c.mOffset, row.mOffset);
    }
    struct Absolute {
        long long mOffset;
        bool mFound;
        uint64_t mId;
    };
    // Offsets 1 to 3 name a row. Offset 0 leaves KBegin and 4 leaves KEnd, both with a false
    // result, so the key tells which end was passed.
    for (const Absolute& c : std::vector<Absolute>{{0, false, kBegin}, {1, true, 3}, {3, true, 9}, {4, false, kEnd}}) {
        SCOPED_TRACE(c.mOffset);
        DBRow row;
        EXPECT_EQ(c.mFound, set->CalcRowKey(c.mOffset, row, false));
        EXPECT_TRUE(row.mKey == key(c.mId));
    }
    struct Relative {
        uint64_t mFrom;
        long long mDelta;
        bool mFound;
        uint64_t mId;
    };
    // The delta is added to the place of the starting row: from 3, at place 1, a step of 2 reaches
    // place 3, which is 9. KBegin counts as place 0, so a step of 1 reaches the first row.
    for (const Relative& c : std::vector<Relative>{
             {kBegin, 1, true, 3}, {3, 2, true, 9}, {9, 1, false, kEnd}, {5, -1, true, 3}, {3, -1, false, kBegin}}) {
        SCOPED_TRACE(std::to_string(c.mFrom) + " by " + std::to_string(c.mDelta));
        DBRow row(key(c.mFrom), 0);
        EXPECT_EQ(c.mFound, set->OffsetRowKey(c.mDelta, row, false));
        EXPECT_TRUE(row.mKey == key(c.mId));
    }
}

TEST_F(RowSets, NewSetsTakeTheNextListKeyThatNamesNoStoredSet) {
    HBPosition root = TempRoot();
    // A set stored under list key 2 by someone who did not count it.
    HBPosition stray(root, ListSetKey(HBSerialKey<5>(2)));
    std::vector<uint64_t> keys;
    std::vector<DBResultSetPtr> sets(3);
    for (DBResultSetPtr& set : sets) {
        ASSERT_EQ(0, int(set.Reset(*mUser, Table(), kNewList, nullptr, true)));
        keys.push_back(set->GetListKey().GetSerialKeyValue());
        EXPECT_TRUE(set->GetSetKey() == ListSetKey(set->GetListKey()));
    }
    // Key 2 is taken by the stray entry, so the second set moves on to 3 and the third takes 4.
    // The counter in the file then reads 4, the last key given out and not the next free one.
    EXPECT_EQ((std::vector<uint64_t>{1, 3, 4}), keys);
    HBKey<16> counterKey{std::in_place, 0};
    counterKey.Concat(Table(), KList, KSerNum);
    HBSerialKey<7> counter{std::in_place, 0};
    ASSERT_EQ(HBPosition::kValue, root.Get(counterKey, counter, 7));
    EXPECT_EQ(4u, counter.GetSerialKeyValue());
}

TEST_F(RowSets, SetsOfAnUnresolvedTableAreUnusableAndNeverShareAKey) {
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    StoredTableProxy gone(*mUser, unknown);
    mTestUser->mProxy = &gone;
    const HBSerialKey<5> occurrence(1065089);
    DBResultSetPtr a, b;
    // The file is open, and the occurrence is in no catalog of it: the table is missing.
    EXPECT_EQ(DBError::kTableMissing, int(a.Reset(*mUser, occurrence, kNewList, nullptr, true)));
    EXPECT_EQ(DBError::kTableMissing, int(b.Reset(*mUser, occurrence, kNewList, nullptr, true)));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->GetSetKey() == b->GetSetKey());
    HBSerialKey<9> row;
    a->SetDefaultRowKey(Rid(4));
    a->GetDefaultRowKey(row);
    EXPECT_TRUE(row == KUnknown);
    // Saving it clears the target; loading into it does nothing.
    HBPosition root = TempRoot();
    const HBKey<3> target(0x77);
    // A value is put there first, so that kNoEntry after SaveSet proves the target was cleared and
    // not merely empty all along.
    ASSERT_TRUE(root.Put(target, "x", 1));
    a->SaveSet(root, target);
    EXPECT_EQ(HBPosition::kNoEntry, root.Get(target));
    a->FilterRows();
    EXPECT_TRUE(a->IsMasterSet());
    a.Set(nullptr);
    b.Set(nullptr);
    // The proxy named gone is destroyed at the end of this scope, so mTestUser must stop pointing
    // at it first. The sets are released before that, while their proxy still exists.
    mTestUser->mProxy = mProxy.get();
}

TEST_F(RowSets, TheDefaultRowOutlivesTheSetObject) {
    Fill({1, 2});
    DBRecordSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mUser, Table(), *mProxy)));
    HBSerialKey<9> row;
    set->GetDefaultRowKey(row);
    EXPECT_TRUE(row == KUnknown);
    set->SetDefaultRowKey(Rid(2));
    const DBRowSet* before = set.Get();
    // This is the one pointer to the set, so the object goes with it. Reading 2 from the set made
    // next shows that the default row is kept outside the object.
    set.Set(nullptr);
    ASSERT_EQ(0, int(set.Reset(*mUser, Table(), *mProxy)));
    (void)before;
    set->GetDefaultRowKey(row);
    EXPECT_EQ(2u, row.GetSerialKeyValue());
}

TEST_F(RowSets, TheProxysStatusBecomesTheErrorOfASetWithoutOne) {
    class Failing : public StoredTableProxy {
    public:
        using StoredTableProxy::StoredTableProxy;
        DBError GetStatus() const override { return 8; }
    } failing(*mUser, Table());
    DBRecordSetPtr set;
    EXPECT_EQ(8, int(set.Reset(*mUser, Table(), failing)));
    EXPECT_EQ(8, int(set->GetError()));
}

TEST_F(RowSets, ChangesResetOnlyTheCursorOffsetsTheyCanMove) {
    Fill({10, 20, 30, 40});
    DBRecordSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mUser, Table(), *mProxy)));
    DBRecordCursor before(set, Rid(10)), after(set, Rid(30));
    EXPECT_EQ(1, before.GetRowOffset());
    EXPECT_EQ(3, after.GetRowOffset());
    // GetRow().mOffset shows the cached offset, where 0 means none, and GetRowOffset() works it
    // out again and caches it. Removing 20 leaves 10 at place 1 but drops the offset of 30, which
    // is then found at 2. Removing the same row twice reports false.
    EXPECT_TRUE(set->RemoveRow(DBRow(Rid(20), 0)));
    EXPECT_FALSE(set->RemoveRow(DBRow(Rid(20), 0)));
    EXPECT_EQ(1, before.GetRow().mOffset);
    EXPECT_EQ(0, after.GetRow().mOffset);
    EXPECT_EQ(2, after.GetRowOffset());
    // A record another party created lands in id order: the cursors from its place on move.
    mProxy->Create({25});
    EXPECT_EQ(1, before.GetRow().mOffset);
    EXPECT_EQ(0, after.GetRow().mOffset);
    EXPECT_EQ(3, after.GetRowOffset());
    // 35 lands behind 30, so the cached 3 stays. 5 lands in front of both cursors and resets both:
    // 30 is then fourth in 5, 10, 25, 30, 35, 40.
    mProxy->Create({35});
    EXPECT_EQ(3, after.GetRow().mOffset);
    mProxy->Create({5});
    EXPECT_EQ(0, before.GetRow().mOffset);
    EXPECT_EQ(4, after.GetRowOffset());
    EXPECT_TRUE(set->AreSummariesStale());
    set->ResetCursorOffsets(true);
    EXPECT_EQ(0, after.GetRow().mOffset);
    EXPECT_EQ(101, int(set->AddRow(DBRow(DBRow::MakeKey(KEnd), 0))));
}

TEST_F(RowSets, AStoredFormSavedElsewhereLoadsIntoAnotherSet) {
    DBResultSetPtr source = OwnSet({2, 4, 6});
    source->SetDefaultRowKey(Rid(4));
    HBPosition root = TempRoot();
    const HBKey<3> saved(0x78);
    source->SaveSet(root, saved);
    DBResultSetPtr target = OwnSet({1});
    target->LoadSet(root, saved, true);
    EXPECT_EQ((std::set<uint64_t>{2, 4, 6}), Ids(target->GetRowIdList()));
    HBSerialKey<9> row;
    target->GetDefaultRowKey(row);
    EXPECT_EQ(4u, row.GetSerialKeyValue());
    EXPECT_EQ(DBRowSet::kUnsorted, target->GetRowOrder());
    // The source is unchanged, and the loaded rows are the target's own.
    target->RemoveRow(DBRow(Rid(2), 0));
    EXPECT_EQ((std::set<uint64_t>{2, 4, 6}), Ids(source->GetRowIdList()));
}

TEST_F(RowSets, AnyRowDataNeedsARecordThatHoldsSomething) {
    DBResultSetPtr set = OwnSet({1, 2});
    // Both records are there in the database file, and empty.
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    HBPosition records[2];
    for (uint64_t id : {1, 2}) {
        HBKey<64> record{std::in_place, 0};
        record.Concat(Table(), KItems, Rid(id));
        records[id - 1].SetAnchor(root, record);
    }
    // Listed rows whose records hold nothing do not count. One value under record 2, at
    // records[1], turns the answer, and excluding the rows turns it back.
    EXPECT_FALSE(set->HasAnyRowData());
    ASSERT_TRUE(records[1].Put(HBSerialKey<5>(1), "v", 1));
    EXPECT_TRUE(set->HasAnyRowData());
    set->ExcludeAll();
    EXPECT_FALSE(set->HasAnyRowData());
}

// Sets are found and released from many threads: a set whose last pointer is going is
// never handed out (the sanitizers see a use after its deletion). Each thread reads only
// what the shared sets guard themselves: their keys, errors and record-id lists.
TEST_F(RowSets, ManyThreadsResettingAndReleasingTheSameKeysNeverGetADeletedSet) {
    Fill({1, 2, 3});
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([this, t, &failures] {
            for (int i = 0; i < 150; ++i) {
                DBRecordSetPtr records;
                if (records.Reset(*mUser, Table(), *mProxy) != 0 || records->GetRowCount() != 3) ++failures;
                DBResultSetPtr found;
                // List keys cycle through 1, 2 and 3, shifted by the thread number: in round 0
                // threads 0 and 3 both ask for 1. Threads so keep meeting on a few keys, finding
                // sets that others release.
                const HBSerialKey<5> list(uint64_t(1 + (i + t) % 3));
                if (found.Reset(*mUser, Table(), list, nullptr, false) != 0 || !(found->GetListKey() == list))
                    ++failures;
                DBRecordSetPtr copy(records);
                // The copy is taken before this release, so within this thread it alone keeps the
                // set in use for HasRow.
                records.Set(nullptr);
                if (!copy || !copy->HasRow(Rid(2))) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, mProxy->CountSets());
}

}  // namespace
}  // namespace Quarn::SetTest
