// Sort trees: custom orders from a value list, groups reordered by summary values, and
// stored trees that were damaged (a link cycle, a missing parent link, a tree deeper than
// its entries), whose walks end instead of looping.

#include <gtest/gtest.h>

#include <map>

#include "DBEngine/Sets/tests/SortTestSupport.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn::SortTest {
namespace {

constexpr uint32_t kAdd = 0x100;

class SortTrees : public SortFile {
protected:
    void SetUp() override {
        SortFile::SetUp();
        // The value lists' temporary tables get the session's proxies.
        mTestUser->mProxyOf = [this](const HBSerialKey<5>& table) -> DBTableProxy* {
            if (DBTableProxy::IsTempTableId(table)) return mUser->DBFileUser::GetTableProxy(table);
            return mProxy.get();
        };
    }
    void TearDown() override {
        DBRecordValueListIter::RemoveEntriesForFileUser(mUser.get());
        mTestUser->mProxyOf = nullptr;
        SortFile::TearDown();
    }
    // Sorted by the text field in the order of the list (by default one the file lacks).
    DBSortSpec CustomSpec(bool descending, const HBSerialKey<5>& list = HBSerialKey<5>(4)) const {
        DBSortSpec spec = MakeSpec({{kText, descending}});
        spec.mVector[0].mValueListKey = list;
        return spec;
    }
};

// Listed values come in list order (a value listed twice at its last place), then the
// values not listed in their normal order, empty ones among them; descending reverses all.
TEST_F(SortTrees, ACustomOrderFollowsTheValueList) {
    const HBSerialKey<5> list = ValueListTest::StoreValueList(*mUser, u"Fruit", {}, u"pear\napple\nfig\npear");
    Record(1, Empty(), Word(u"pear"));
    Record(2, Empty(), Word(u"zebra"));
    Record(3, Empty(), Word(u"fig"));
    Record(4, Empty(), Word(u"apple"));
    Record(5, Empty(), Word(u"kiwi"));
    Record(6, Empty(), Word(u"Apple"));
    ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
    ASSERT_EQ(0, int(mSet->Sort(CustomSpec(false, list), true)));
    // "Apple" is listed as "apple" as far as the list's matching keys go.
    const std::vector<uint64_t> up = Walk();
    EXPECT_EQ(up, (std::vector<uint64_t>{4, 6, 3, 1, 5, 2}));
    ASSERT_EQ(0, int(mSet->Sort(CustomSpec(true, list), true)));
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{2, 5, 1, 3, 4, 6}));
}

// Without a list to read (the file has none of that key) every value sorts as not listed: in its normal order.
TEST_F(SortTrees, AnUnreadableValueListSortsInTheNormalOrder) {
    Record(1, Empty(), Word(u"pear"));
    Record(2, Empty(), Word(u"fig"));
    ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
    ASSERT_EQ(0, int(mSet->Sort(CustomSpec(false), true)));
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{2, 1}));
}

// Summary values by group: the number of records whose text equals the cursor's.
class CountingSummaries : public DBSortSummaries {
public:
    explicit CountingSummaries(const std::map<uint64_t, std::u16string>& texts) : mTexts(texts) {
        mPrevious = Install(this);
    }
    ~CountingSummaries() override { Install(mPrevious); }
    DBError GetGroupValue(DBRecordCursor& cursor, const DBFieldSpec&, unsigned short level, FixPt& value) override {
        mLevels.insert(level);
        const std::u16string& text = mTexts.at(cursor.GetRowKey().GetSerialKeyValue());
        long count = 0;
        for (const auto& [id, t] : mTexts) count += t == text;
        if (text == u"bad") return 3;
        value = FixPt(count, 16);
        return 0;
    }
    void FlushRestarting(DBRowSet&, const DBFieldSpec&) override {}
    void FlushSubSummaries(DBRowSet&, const HBPosition&, const HBAbstractKey* path) override {
        ++(path ? mGroupFlushes : mAllFlushes);
    }
    void FlushRunning(DBRowSet&) override { ++mRunningFlushes; }

    const std::map<uint64_t, std::u16string>& mTexts;
    std::set<unsigned short> mLevels;
    int mGroupFlushes = 0, mAllFlushes = 0, mRunningFlushes = 0;

private:
    DBSortSummaries* mPrevious;
};

// Groups of the first entry come by their summary value (ties in their sort order, a
// value that cannot be had last), the second entry's order inside each group.
TEST_F(SortTrees, GroupsAreReorderedBySummaryValues) {
    std::map<uint64_t, std::u16string> texts = {{1, u"b"}, {2, u"a"}, {3, u"c"}, {4, u"a"}, {5, u"b"},
                                                {6, u"a"}, {7, u"d"}, {8, u"bad"}};
    CountingSummaries summaries(texts);
    for (const auto& [id, text] : texts) Record(id, Number(double(10 - id), std::to_string(10 - id)), Word(text));
    DBSortSpec spec = MakeSpec({{kText, false}, {kNumber, false}});
    spec.mVector[0].mSummaryFieldSpec = DBFieldSpec(Table(), HBSerialKey<5>(9), 1);
    ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
    ASSERT_EQ(0, int(mSet->Sort(spec, true)));
    // Counts: c 1, d 1, b 2, a 3, bad unavailable.
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{3, 7, 5, 1, 6, 4, 2, 8}));
    EXPECT_EQ(WalkBack(), Walk());
    EXPECT_EQ(summaries.mLevels, (std::set<unsigned short>{2}));
    EXPECT_GT(summaries.mRunningFlushes, 0);
    // Offsets and group steps follow the reordered groups.
    std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
    ASSERT_TRUE(cursor->Get(5));
    EXPECT_EQ(cursor->GetRowKey().GetSerialKeyValue(), 6u);
    cursor->Set(Rid(2));
    EXPECT_EQ(cursor->GetRowOffset(), 7);
    std::vector<uint64_t> firsts;
    std::unique_ptr<DBCursor> groups = mSet->MakeCursor();
    while (groups->SetToFirstOfNextBucket(1) && firsts.size() < 10) firsts.push_back(groups->GetRowKey().GetSerialKeyValue());
    EXPECT_EQ(firsts, (std::vector<uint64_t>{3, 7, 5, 6, 8}));
    // A single addition asks for the reordering again at idle and flushes its group only.
    texts[9] = u"c";
    texts[10] = u"c";
    for (uint64_t id : {9u, 10u}) {
        Put(id, kNumber, Number(0, "0"));
        Put(id, kText, Word(u"c"));
        Put(id, kDate, Empty());
        mProxy->Create({id});
        const HBSerialKey<9> rid = Rid(id);
        EXPECT_TRUE(mSet->AdjustOrder(kAdd, Table(), &rid, nullptr, nullptr));
    }
    const int allBefore = summaries.mAllFlushes;
    EXPECT_TRUE(mSet->UpdateOrder());
    EXPECT_GT(summaries.mGroupFlushes, 0);
    EXPECT_GT(summaries.mAllFlushes, allBefore);
    // c now ties with a at 3 and follows it, as in the sort order.
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{7, 5, 1, 6, 4, 2, 9, 10, 3, 8}));
}

// ---- damaged trees ----

class DamagedTrees : public SortTrees {
protected:
    // A found set sorted by text then number, its stored form copied under another key
    // below the temporary root where the test damages it, then loaded into a new set.
    void SetUp() override {
        SortTrees::SetUp();
        Record(1, Number(1, "1"), Word(u"a"));
        Record(2, Number(2, "2"), Word(u"a"));
        Record(3, Number(1, "1"), Word(u"b"));
        Record(4, Number(3, "3"), Word(u"c"));
        mOrders = {{kText, false}, {kNumber, false}};
        ASSERT_EQ(0, int(mFound.Reset(*mUser, Table(), SetTest::kNewList, nullptr, false)));
        for (uint64_t id = 1; id <= 4; ++id) ASSERT_EQ(0, int(mFound->AddRow(DBRow(Rid(id), 0))));
        ASSERT_EQ(0, int(mFound->Sort(MakeSpec(mOrders), true)));
        mSet = DBRecordSetPtr(mFound.Get());
        ASSERT_EQ(Walk(), (std::vector<uint64_t>{1, 2, 3, 4}));
        mFound->SaveSet(TempRoot(), kCopy);
        ASSERT_TRUE(mTree.GetAnchor(TempRoot(), kCopy));
        ASSERT_TRUE(mTree.GetAnchor(mTree, KSorted));
    }
    void TearDown() override {
        mTree.Disassociate();
        mFound = nullptr;
        SortTrees::TearDown();
    }
    // Loads the damaged copy and walks it every way: each walk ends.
    void WalkDamaged() {
        mFound->LoadSet(TempRoot(), kCopy, false);
        ASSERT_TRUE(mFound->IsSorted());
        EXPECT_LE(Walk().size(), 4u);
        EXPECT_LE(WalkBack().size(), 4u);
        std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
        for (long long k = 0; k <= 5; ++k) cursor->Get(k);
        for (uint64_t id = 1; id <= 4; ++id) {
            cursor->Set(Rid(id));
            cursor->GetRowOffset();
            HBKey<255> path;
            cursor->GetBinPath(2, path);
            cursor->SetToFirstOfCurrentBucket(1);
        }
        std::unique_ptr<DBCursor> groups = mSet->MakeCursor();
        for (int i = 0; i < 10 && groups->SetToFirstOfNextBucket(1); ++i) {
        }
        mFound->UpdateOrder();
    }
    static HBKey<255> Key(std::initializer_list<const HBAbstractKey*> parts) {
        HBKey<255> key{std::in_place, 0};
        for (const HBAbstractKey* p : parts) key.Append(*p);
        return key;
    }
    // The first link of the root bin and the child it names.
    void FirstLink(HBKey<255>& entry, HBKey<255>& child) {
        HBPosition root;
        ASSERT_TRUE(root.GetAnchor(mTree, HBSerialKey<2>(1)));
        root.GetBegin();
        ASSERT_EQ(root.GetNext(entry, child, 256), HBPosition::kValue);
    }

    const HBKey<3> kCopy{std::in_place, 2, 1, 0x77};
    DBResultSetPtr mFound;
    HBPosition mTree;
};

TEST_F(DamagedTrees, ALinkBackToTheRootEndsTheWalk) {
    HBKey<255> entry, child;
    FirstLink(entry, child);
    const HBSerialKey<2> root(1);
    ASSERT_TRUE(mTree.Put(Key({&root, &entry}), root));
    WalkDamaged();
}

TEST_F(DamagedTrees, AParentLinkThatLeadsElsewhereEndsTheWalk) {
    HBKey<255> entry, child;
    FirstLink(entry, child);
    // The first child claims the second link as its parent: a walk climbing out of it
    // would go round again.
    HBPosition root;
    ASSERT_TRUE(root.GetAnchor(mTree, HBSerialKey<2>(1)));
    root.GetBegin();
    HBKey<255> first, second, data;
    root.GetNext(first, data, 256);
    ASSERT_EQ(root.GetNext(second, data, 256), HBPosition::kValue);
    const HBSerialKey<2> rootBin(1);
    ASSERT_TRUE(mTree.Put(Key({&child, &KEnd}), Key({&rootBin, &second})));
    WalkDamaged();
}

TEST_F(DamagedTrees, AMissingParentLinkEndsTheWalk) {
    HBKey<255> entry, child;
    FirstLink(entry, child);
    ASSERT_TRUE(mTree.Delete(Key({&child, &KEnd})));
    WalkDamaged();
}

TEST_F(DamagedTrees, ATreeDeeperThanItsEntriesEndsTheWalk) {
    HBKey<255> entry, child;
    FirstLink(entry, child);
    // A link where the last level keeps its rid lists, down to a bin of its own.
    const HBSerialKey<2> deeper(40);
    const HBKey<3> extra{std::in_place, 2, 1, 0x05};
    ASSERT_TRUE(mTree.Put(Key({&child, &extra}), deeper));
    ASSERT_TRUE(mTree.PutNode(deeper));
    ASSERT_TRUE(mTree.Put(Key({&deeper, &KEnd}), Key({&child, &extra})));
    WalkDamaged();
}

// A row stored in two lists of a tree taken up is taken out of both when it changes, so
// that it is placed once.
TEST_F(DamagedTrees, ARowInTwoListsIsPlacedOnceWhenItChanges) {
    // Record 1 ("a", 1) also in the list of record 4 ("c", 3), under the root's last link.
    HBPosition root;
    ASSERT_TRUE(root.GetAnchor(mTree, HBSerialKey<2>(1)));
    root.GetEnd();
    HBKey<255> entry, child;
    ASSERT_EQ(root.GetPrev(entry, child, 256), HBPosition::kValue);
    HBPosition bin;
    ASSERT_TRUE(bin.GetAnchor(mTree, child));
    bin.GetBegin();
    HBKey<255> leaf, data;
    ASSERT_EQ(bin.GetNext(leaf, data, 256), HBPosition::kNode);
    {
        DBRidList list(bin, leaf, false);
        ASSERT_TRUE(list.IsSet(Rid(4)));
        ASSERT_EQ(0, int(list.Add(Rid(1))));
        list.FlushCache();
    }
    mFound->LoadSet(TempRoot(), kCopy, false);
    ASSERT_TRUE(mFound->IsSorted());
    ASSERT_EQ(Walk(), (std::vector<uint64_t>{1, 2, 3, 1, 4}));
    Put(1, kText, Word(u"d"));
    const HBSerialKey<9> rid = Rid(1);
    const DBFieldSpec field = Spec(kText);
    EXPECT_TRUE(mFound->AdjustOrder(0x200, Table(), &rid, nullptr, &field));
    for (int i = 0; i < 4 && mFound->UpdateOrder(); ++i) {
    }
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{2, 3, 4, 1}));
    EXPECT_EQ(Walk(), Expected());
}

}  // namespace
}  // namespace Quarn::SortTest
