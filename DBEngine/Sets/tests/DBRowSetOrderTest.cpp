// A row set's order: sorting by one to three fields against an oracle, the walk, offsets,
// absolute positions and group steps; changes collected and applied at the idle update
// with the cursors following their rows; unmaintained orders; the stored order taken up
// again; and a sort the user stops.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/tests/SortTestSupport.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HRunLayout.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "Support/Locale/CollationKey.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::SortTest {
namespace {

constexpr uint32_t kAdd = 0x100, kModify = 0x200;

std::u16string RandomWord(std::mt19937& rng) {
    static const std::u16string letters = u"aAbBcdeEfoOr\u00E9\u00C9\u00E8\u00F6\u00FC";
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1), len(1, 5);
    std::u16string word;
    for (size_t n = len(rng); n > 0; --n) word += letters[pick(rng)];
    return word;
}

Value RandomNumber(std::mt19937& rng) {
    const int kind = int(rng() % 10);
    if (kind == 0) return Empty();
    if (kind == 1) return Invalid("abc");
    const int whole = int(rng() % 41) - 20;
    static const char* fractions[] = {"", ".5", ".25"};
    const int f = int(rng() % 3);
    const double value = whole + (whole < 0 ? -1 : 1) * (f == 0 ? 0 : f == 1 ? 0.5 : 0.25);
    std::string text = (value < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + fractions[f];
    return Number(value, text);
}

Value RandomText(std::mt19937& rng) { return rng() % 10 == 0 ? Empty() : Word(RandomWord(rng)); }

class RowSetOrder : public SortFile {
protected:
    // Walks forward and back, absolute positions, offsets of rows found by id, and group
    // steps at every level agree with the oracle.
    void CheckOrder(std::mt19937& rng, const std::string& trace) {
        SCOPED_TRACE(trace);
        const std::vector<uint64_t> expected = Expected();
        ASSERT_EQ(Walk(), expected);
        ASSERT_EQ(WalkBack(), expected);
        std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
        const long long n = (long long)expected.size();
        for (int i = 0; i < 6 && n > 0; ++i) {
            const long long k = 1 + (long long)(rng() % uint64_t(n));
            ASSERT_TRUE(cursor->Get(k));
            EXPECT_EQ(cursor->GetRowKey().GetSerialKeyValue(), expected[size_t(k - 1)]) << "row at " << k;
            EXPECT_EQ(cursor->GetRowOffset(), k);
            const long long d = (long long)(rng() % 7) - 3;
            const bool inside = k + d >= 1 && k + d <= n;
            EXPECT_EQ(cursor->Offset(d), inside) << k << " by " << d;
            if (inside) {
                EXPECT_EQ(cursor->GetRowKey().GetSerialKeyValue(), expected[size_t(k + d - 1)]);
                EXPECT_EQ(cursor->GetRowOffset(), k + d);
            }
            // A record found by its id alone.
            cursor->Set(Rid(expected[size_t(k - 1)]));
            EXPECT_EQ(cursor->GetRowOffset(), k);
        }
        EXPECT_FALSE(cursor->Get(n + 1));
        EXPECT_TRUE(cursor->GetRowKey() == KEnd);
        EXPECT_FALSE(cursor->Get(0));
        EXPECT_TRUE(cursor->GetRowKey() == KBegin);
        for (size_t level = 0; level < mOrders.size(); ++level) {
            std::vector<uint64_t> firsts;
            for (size_t i = 0; i < expected.size(); ++i)
                if (i == 0 || CompareRecords(expected[i - 1], expected[i], mOrders.size() - level) != 0)
                    firsts.push_back(expected[i]);
            std::vector<uint64_t> stepped;
            std::unique_ptr<DBCursor> groups = mSet->MakeCursor();
            while (groups->SetToFirstOfNextBucket((unsigned short)level) && stepped.size() <= expected.size())
                stepped.push_back(groups->GetRowKey().GetSerialKeyValue());
            EXPECT_EQ(stepped, firsts) << "groups at level " << level;
        }
    }
};

TEST_F(RowSetOrder, NumbersSortWithEmptyFirstAndUnreadableLastAndTheReverseDescending) {
    Record(1, Number(10, "10"), Empty());
    Record(2, Empty(), Empty());
    Record(3, Invalid("abc"), Empty());
    Record(4, Number(-2.5, "-2.5"), Empty());
    Record(5, Number(0, "0"), Empty());
    Record(6, Number(10, "10"), Empty());
    SortBy({{kNumber, false}});
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{2, 4, 5, 1, 6, 3}));
    EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kSorted);
    SortBy({{kNumber, true}});
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{3, 1, 6, 5, 4, 2}));
}

// One entry keeps its rid lists in the root bin, one per value.
TEST_F(RowSetOrder, OneEntryStoresItsListsInTheRootBin) {
    Record(1, Number(3, "3"), Empty());
    Record(2, Number(3, "3"), Empty());
    Record(3, Number(1, "1"), Empty());
    SortBy({{kNumber, false}});
    HBPosition tree;
    ASSERT_TRUE(tree.GetAnchor(mSet->GetPosition(), KSorted));
    HBPosition root;
    ASSERT_TRUE(root.GetAnchor(tree, HBSerialKey<2>(1)));
    int lists = 0;
    HBKey<255> key{std::in_place, 0}, value{std::in_place, 0};
    root.GetBegin();
    while (root.GetNext(key, value, 256) == HBPosition::kNode) ++lists;
    EXPECT_EQ(lists, 2);
    long long count = 0;
    EXPECT_TRUE(DBMetaTree::ReadCount(tree, count));
    EXPECT_EQ(count, 3);
}

// A sort builds the same stored tree, bin numbers and lists, as placing the records one by
// one in record-id order does.
TEST_F(RowSetOrder, ASortStoresWhatPlacingEachRecordStores) {
    std::mt19937 rng(4242);
    for (uint64_t id = 1; id <= 200; ++id) Record(id * 3, RandomNumber(rng), RandomText(rng));
    for (const std::vector<Order>& orders : std::vector<std::vector<Order>>{
             {{kNumber, false}}, {{kText, true}, {kNumber, false}}, {{kNumber, true}, {kText, false}, {kNumber, false}}}) {
        SortBy(orders);
        HBPosition tree;
        ASSERT_TRUE(tree.GetAnchor(mSet->GetPosition(), KSorted));
        std::vector<std::string> sorted, placed;
        Dump(tree, 0, sorted);
        ASSERT_GT(sorted.size(), 200u);
        DBMetaTree* order = mSet->GetOrder();
        ASSERT_NE(order, nullptr);
        order->Clear();
        for (uint64_t id : SetTest::Ids(mSet->GetRowIdList())) order->Add(DBRow(Rid(id), 0));
        Dump(tree, 0, placed);
        EXPECT_EQ(sorted, placed) << orders.size() << " entries";
        EXPECT_EQ(order->GetRowCount(), 200);
    }
}

// Enough entries that the build orders them by their leading bytes rather than by comparing:
// numbers of few digits with repeats (one level and under texts), and texts that agree far
// past their first bytes, so that the long run they tie in is ordered by the bytes after.
// The walk agrees with the oracle and the stored tree is the one placing each record stores.
TEST_F(RowSetOrder, ManyEntriesOrderedByTheirBytesStoreWhatPlacingEachRecordStores) {
    const unsigned seed = 9157;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 900; ++id) {
        ids.push_back(id * 2);
        const int whole = int(rng() % 1201) - 600;
        const bool half = rng() % 2 == 0;
        const double value = whole + (whole < 0 ? -0.5 : 0.5) * (half ? 1 : 0);
        const Value number = rng() % 50 == 0 ? Empty() : Number(value, std::to_string(whole) + (half ? ".5" : ""));
        const Value text = rng() % 50 == 0 ? Empty() : Word(u"everyonesharesthisbeginningword" + RandomWord(rng));
        Record(id * 2, number, text);
    }
    for (const std::vector<Order>& orders : std::vector<std::vector<Order>>{
             {{kNumber, false}}, {{kNumber, true}}, {{kText, false}}, {{kText, true}, {kNumber, false}}}) {
        SCOPED_TRACE(std::to_string(orders.size()) + " entries");
        SortBy(orders);
        ASSERT_EQ(Walk(), Expected());
        ExpectStoresWhatPlacingStores(ids);
    }
}

// Texts whose stored bytes are not all plain units (a tab, a line break, a character of
// another script stored behind a tag) at their start, inside and at their end, beside plain
// ones and numbers stored with such units: the build keys each as reading the value keys it,
// storing what placing every record stores.
TEST_F(RowSetOrder, TextsWithTabsBreaksAndTaggedUnitsStoreWhatPlacingEachRecordStores) {
    const unsigned seed = 3101;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::u16string odd[] = {u"\t", u"\r", u"\u0085", u"\u03A9", u"\u4E2D", u" "};
    const char* numbers[] = {"12", "\t7", "3\t", "4\r5", "-8.5"};
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 400; ++id) {
        ids.push_back(id);
        const std::u16string& unit = odd[rng() % std::size(odd)];
        const std::u16string word = RandomWord(rng);
        std::u16string text;
        switch (rng() % 4) {
        case 0: text = unit + word; break;
        case 1: text = word + unit + RandomWord(rng); break;
        case 2: text = word + unit; break;
        default: text = word; break;
        }
        const char* digits = numbers[rng() % std::size(numbers)];
        Record(id, Number(0, digits), Word(text));
    }
    for (const std::vector<Order>& orders : std::vector<std::vector<Order>>{
             {{kText, false}}, {{kText, true}}, {{kNumber, false}}, {{kText, false}, {kNumber, true}}}) {
        SCOPED_TRACE(std::to_string(orders.size()) + " entries, first " + (orders[0].mColumn == kText ? "text" : "number"));
        SortBy(orders);
        ExpectStoresWhatPlacingStores(ids);
    }
}

// Sorts by two and three fields over enough records that the build orders its entries bin
// by bin: numbers, short texts and long ones that agree far past their first letters,
// dates, each with empty and repeated values, either way, over ids with the gaps deleted
// records leave. Each walks in the oracle's order and stores what placing every record
// stores.
TEST_F(RowSetOrder, SortsBySeveralFieldsStoreWhatPlacingEachRecordStores) {
    const unsigned seed = 191031;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; ids.size() < 1200; id += 1 + (rng() % 4 == 0 ? rng() % 40 : 0)) ids.push_back(id);
    for (uint64_t id : ids) {
        const int whole = int(rng() % 60) - 20;
        const Value number = rng() % 25 == 0 ? Empty() : Number(whole, std::to_string(whole));
        Value text = rng() % 15 == 0 ? Empty() : Word(RandomWord(rng));
        if (rng() % 6 == 0) text = Word(u"everyonesharesthisbeginningword" + RandomWord(rng));
        const int month = 1 + int(rng() % 12), day = 1 + int(rng() % 28), year = 1998 + int(rng() % 4);
        const Value date = rng() % 20 == 0 ? Empty()
                                           : Number(year * 400 + month * 32 + day, std::to_string(month) + "/" +
                                                                                       std::to_string(day) + "/" +
                                                                                       std::to_string(year));
        Record(id, number, text, date);
    }
    for (const std::vector<Order>& orders : std::vector<std::vector<Order>>{
             {{kText, false}, {kNumber, false}},
             {{kText, true}, {kNumber, true}},
             {{kNumber, false}, {kText, false}},
             {{kDate, true}, {kText, false}, {kNumber, false}},
             {{kNumber, true}, {kDate, false}, {kText, true}}}) {
        SCOPED_TRACE(std::to_string(orders.size()) + " entries, the first of column " +
                     std::to_string(int(orders[0].mColumn)));
        SortBy(orders);
        ASSERT_EQ(Walk(), Expected());
        ExpectStoresWhatPlacingStores(ids);
    }
}

// A build keys its records a batch at a time and places each batch level by level (with
// two entries at most) or record by record: over several batches of mostly distinct values
// with some repeated across batches, keyed in one walk along the records and through the
// cursor, each order walks as the oracle's stable sort of the same values and stores what
// placing every record one by one stores.
TEST_F(RowSetOrder, SortsOverSeveralBatchesAgreeWithTheOracleAndWithPlacingEachRecord) {
    const unsigned seed = 20261231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<uint64_t> ids;
    for (uint64_t id = 5; ids.size() < 1700; id += 1 + rng() % 3) ids.push_back(id);
    for (uint64_t id : ids) {
        const bool repeated = rng() % 5 == 0;
        const int whole = repeated ? int(rng() % 7) - 3 : int(rng() % 200001) - 100000;
        const Value number = rng() % 40 == 0 ? Empty() : Number(whole, std::to_string(whole));
        const Value text = rng() % 40 == 0 ? Empty()
                           : repeated        ? Word(RandomWord(rng).substr(0, 1))
                                             : Word(RandomWord(rng) + RandomWord(rng) + RandomWord(rng));
        Record(id, number, text);
    }
    for (const bool throughCursor : {false, true})
        for (const std::vector<Order>& orders : std::vector<std::vector<Order>>{
                 {{kNumber, false}},
                 {{kText, true}},
                 {{kText, false}, {kNumber, true}},
                 {{kNumber, false}, {kText, false}},
                 {{kText, false}, {kNumber, false}, {kText, true}}}) {
            SCOPED_TRACE(std::to_string(orders.size()) + " entries" + (throughCursor ? ", through the cursor" : ""));
            DBSortTree::sKeysThroughCursor = throughCursor;
            SortBy(orders);
            DBSortTree::sKeysThroughCursor = false;
            ASSERT_EQ(Walk(), Expected());
            ExpectStoresWhatPlacingStores(ids);
        }
}

// Numbers of many digits (their keys differ in more bytes than a few passes cover), texts
// past the room of a key that agree in all of it, short texts and numbers repeated across
// batches, and empty values: over enough records to fill several batches and bins of
// hundreds of entries, each order stores what placing every record one by one stores, and
// the numbers alone walk as the oracle's order (which tells the long texts apart past the
// keys' room).
TEST_F(RowSetOrder, LongTextsAndWideNumbersOverBatchesStoreWhatPlacingEachRecordStores) {
    const unsigned seed = 1912026;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<uint64_t> ids;
    for (uint64_t id = 3; ids.size() < 1500; id += 1 + rng() % 2) ids.push_back(id);
    const std::u16string shared(300, u'q');
    for (uint64_t id : ids) {
        const int kind = int(rng() % 8);
        const long long whole = kind == 0 ? (long long)(rng() % 5) : (long long)(rng() % 2000000001) - 1000000000;
        const long long size = std::llabs(whole);
        const std::string digits =
            (whole < 0 ? "-" : "") + std::to_string(size / 100) + "." + std::to_string(100 + size % 100).substr(1);
        const Value number = kind == 1 ? Empty() : Number(double(whole) / 100, digits);
        Value text = kind == 2 ? Empty() : Word(RandomWord(rng));
        if (kind >= 5) text = Word(shared + RandomWord(rng));
        Record(id, number, text);
    }
    for (const std::vector<Order>& orders : std::vector<std::vector<Order>>{
             {{kNumber, false}}, {{kNumber, true}}, {{kText, false}, {kNumber, false}}, {{kText, true}, {kNumber, true}}}) {
        SCOPED_TRACE(std::to_string(orders.size()) + " entries");
        SortBy(orders);
        if (orders.size() == 1) {
            ASSERT_EQ(Walk(), Expected());
        }
        ExpectStoresWhatPlacingStores(ids);
    }
}

// Lists that reach over several blocks of ids, with runs, gaps of four or more empty words
// and lone ids, are stored as placing each record stores them, walk in the oracle's order,
// and do so again when a kept found set sorted that way is taken up from storage.
TEST_F(RowSetOrder, ListsOverManyBlocksAreStoredAsPlacingEachRecordStoresThem) {
    const unsigned seed = 7310;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::set<uint64_t> ids;
    // Dense runs across a block's end, ids far apart, and ids in every other word.
    for (uint64_t id = 3900; id < 4100; ++id) ids.insert(id);
    for (uint64_t id = 9000; id < 12000; id += 1 + rng() % 300) ids.insert(id);
    for (uint64_t id = 16000; id < 16640; id += 64) ids.insert(id + rng() % 32);
    for (int n = 0; n < 150; ++n) ids.insert(1 + rng() % 30000);
    for (uint64_t id : ids) {
        const int whole = int(rng() % 4);
        Record(id, rng() % 13 == 0 ? Empty() : Number(whole, std::to_string(whole)), RandomText(rng));
    }
    for (const std::vector<Order>& orders :
         std::vector<std::vector<Order>>{{{kNumber, false}}, {{kNumber, true}, {kText, false}}}) {
        SortBy(orders);
        ASSERT_EQ(Walk(), Expected());
        SCOPED_TRACE(std::to_string(orders.size()) + " entries");
        ExpectStoresWhatPlacingStores(std::vector<uint64_t>(ids.begin(), ids.end()));
    }
    HBSerialKey<5> listKey;
    std::vector<uint64_t> kept;
    {
        DBResultSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, Table(), SetTest::kNewList, nullptr, false)));
        for (uint64_t id : ids)
            if (id % 3 != 0) {
                ASSERT_EQ(0, int(set->AddRow(DBRow(Rid(id), 0))));
                kept.push_back(id);
            }
        set->SetKeepStored(true);
        ASSERT_EQ(0, int(set->Sort(MakeSpec(mOrders), true)));
        listKey = set->GetListKey();
        set->FlushToDisk();
    }
    DBResultSetPtr again;
    ASSERT_EQ(0, int(again.Reset(*mUser, Table(), listKey, nullptr, false)));
    ASSERT_TRUE(again->IsSorted());
    mSet = DBRecordSetPtr(again.Get());
    EXPECT_EQ(Walk(), Expected(kept));
    EXPECT_EQ(WalkBack(), Expected(kept));
}

// A sort's build lays its bins out page by page in runs: over records with repeated,
// empty and unreadable values, long texts, ids dense and far apart, by one to three entries
// either way, in runs of the build's own length and in short ones, the tree is sound,
// holds what the same build putting each entry in turn holds and what placing each record
// holds, walks in the oracle's order, and stays so through changed, added and deleted
// records placed again and a resort.
TEST_F(RowSetOrder, SortsLaidOutInRunsStoreWhatPutsStore) {
    const unsigned seed = 20261231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 450; ++id) ids.push_back(id);
    for (uint64_t id = 5000; ids.size() < 900; id += 1 + rng() % 300) ids.push_back(id);
    auto number = [&] {
        const int kind = int(rng() % 30);
        if (kind == 0) return Empty();
        if (kind == 1) return Invalid("abc");
        const int whole = int(rng() % 90) - 30;
        return Number(whole, std::to_string(whole));
    };
    auto text = [&] {
        if (rng() % 12 == 0) return Empty();
        // Keys of long texts keep their first letters' weights only: the oracle's
        // order holds for as much as they keep.
        if (rng() % 8 == 0) return Word(u"everyonesharesthisbeginningword" + RandomWord(rng));
        return Word(RandomWord(rng));
    };
    for (uint64_t id : ids) Record(id, number(), text());
    std::string why;
    auto sound = [&](const char* stage) {
        EXPECT_TRUE(CheckTree(*mUser->GetTempFile(), why, nullptr)) << stage << ": " << why;
    };
    auto dump = [&] {
        HBPosition tree;
        std::vector<std::string> out;
        EXPECT_TRUE(tree.GetAnchor(mSet->GetPosition(), KSorted));
        Dump(tree, 0, out);
        return out;
    };
    const size_t runEntries = DBSortTree::sRunEntries;
    uint64_t nextAdded = 1000000;
    for (const std::vector<Order>& orders : std::vector<std::vector<Order>>{{{kNumber, false}},
                                                                          {{kNumber, true}},
                                                                          {{kText, false}},
                                                                          {{kText, true}, {kNumber, false}},
                                                                          {{kNumber, false}, {kText, true}, {kNumber, true}}}) {
        SCOPED_TRACE(std::to_string(orders.size()) + " entries, first descending " +
                     std::to_string(orders[0].mDescending));
        HPage::sReplaceOnlyByInsert = true;
        SortBy(orders);
        HPage::sReplaceOnlyByInsert = false;
        const std::vector<std::string> put = dump();
        for (size_t run : {runEntries, size_t(41)}) {
            SCOPED_TRACE("runs of " + std::to_string(run));
            DBSortTree::sRunEntries = run;
            const unsigned long before = gRunsLaidOut.load();
            SortBy(orders);
            DBSortTree::sRunEntries = runEntries;
            EXPECT_GT(gRunsLaidOut.load(), before);
            sound("sorted");
            EXPECT_TRUE(dump() == put) << "the laid-out tree differs from the one put entry by entry";
            CheckOrder(rng, "laid out");
        }
        ExpectStoresWhatPlacingStores(ids);
        SortBy(orders);
        // Records changed, one added and one deleted, placed again among the laid-out pages.
        const DBFieldSpec field = Spec(orders[0].mColumn);
        for (int round = 0; round < 3; ++round) {
            for (int n = 0; n < 60; ++n) {
                const uint64_t id = ids[rng() % ids.size()];
                Put(id, orders[0].mColumn, orders[0].mColumn == kNumber ? number() : text());
                const HBSerialKey<9> rid = Rid(id);
                mSet->AdjustOrder(kModify, Table(), &rid, nullptr, &field);
            }
            const uint64_t added = nextAdded++;
            Put(added, kNumber, number());
            Put(added, kText, text());
            Put(added, kDate, Empty());
            mProxy->Create({added});
            ids.push_back(added);
            const HBSerialKey<9> rid = Rid(added);
            mSet->AdjustOrder(kAdd, Table(), &rid, nullptr, nullptr);
            const size_t gone = rng() % ids.size();
            mProxy->Delete({ids[gone]});
            ids.erase(ids.begin() + std::ptrdiff_t(gone));
            for (int i = 0; i < 4 && mSet->UpdateOrder(); ++i) {
            }
            sound("placed again");
            CheckOrder(rng, "placed again " + std::to_string(round));
        }
        const std::vector<uint64_t> placed = Walk();
        ASSERT_EQ(0, int(mSet->Resort(true)));
        sound("resorted");
        EXPECT_EQ(Walk(), placed);
    }
    // A found set sorted in short runs and kept, taken up again from the temporary file.
    HBSerialKey<5> listKey;
    std::vector<uint64_t> kept;
    {
        DBResultSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, Table(), SetTest::kNewList, nullptr, false)));
        for (uint64_t id : ids)
            if (id % 3 != 1) {
                ASSERT_EQ(0, int(set->AddRow(DBRow(Rid(id), 0))));
                kept.push_back(id);
            }
        set->SetKeepStored(true);
        DBSortTree::sRunEntries = 37;
        ASSERT_EQ(0, int(set->Sort(MakeSpec(mOrders), true)));
        DBSortTree::sRunEntries = runEntries;
        listKey = set->GetListKey();
        set->FlushToDisk();
    }
    sound("kept");
    DBResultSetPtr again;
    ASSERT_EQ(0, int(again.Reset(*mUser, Table(), listKey, nullptr, false)));
    ASSERT_TRUE(again->IsSorted());
    mSet = DBRecordSetPtr(again.Get());
    EXPECT_EQ(Walk(), Expected(kept));
    EXPECT_EQ(WalkBack(), Expected(kept));
}

// A sort laid out in short runs, the storage lock let go between them, while another
// thread puts and reads entries of its own in the same temporary file: both end whole, the
// tree sound and its walk the oracle's.
TEST_F(RowSetOrder, ASortLaidOutBesideAnotherThreadsPuts) {
    std::mt19937 rng(515);
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 500; ++id) {
        ids.push_back(id * 3);
        Record(id * 3, RandomNumber(rng), RandomText(rng));
    }
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
    HBPosition other(root, HBKey<8>(std::in_place, 2, 1, 0xEE));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread beside([&] {
        std::mt19937 mine(6);
        std::map<uint32_t, std::string> own;
        HBPosition node(other);
        for (unsigned i = 0; !done || i < 300; ++i) {
            const uint32_t k = uint32_t(mine() % 400);
            const std::string value(1 + mine() % 120, char('a' + mine() % 26));
            if (!node.Put(HBSerialKey<9>(k + 1), value.data(), uint32_t(value.size()))) ++failures;
            own[k] = value;
        }
        for (const auto& [k, v] : own) {
            char buffer[200];
            uint32_t size = 0;
            if (node.Get(HBSerialKey<9>(k + 1), buffer, size, sizeof buffer) != HBPosition::kValue ||
                std::string(buffer, size) != v)
                ++failures;
        }
    });
    const size_t runEntries = DBSortTree::sRunEntries;
    DBSortTree::sRunEntries = 23;
    const unsigned long before = gRunsLaidOut.load();
    for (const std::vector<Order>& orders :
         std::vector<std::vector<Order>>{{{kNumber, false}}, {{kText, true}, {kNumber, false}}}) {
        SortBy(orders);
        ASSERT_EQ(Walk(), Expected());
    }
    DBSortTree::sRunEntries = runEntries;
    done = true;
    beside.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(gRunsLaidOut.load(), before);
    std::string why;
    EXPECT_TRUE(CheckTree(*mUser->GetTempFile(), why, nullptr)) << why;
    ASSERT_EQ(Walk(), Expected());
}

// A sort whose keys are read in one walk along the records, while another thread writes
// records of the same table between them (not in the set) into the database file, pages
// splitting under the walk between its holds: the order is the oracle's and the file sound.
TEST_F(RowSetOrder, ASortWalkingTheRecordsBesideAnotherThreadsWrites) {
    std::mt19937 rng(517);
    for (uint64_t id = 1; id <= 1500; ++id) Record(id * 3, RandomNumber(rng), RandomText(rng));
    HBKey<HBAbstractKey::kMaxLength> key;
    Spec(kText).GetFieldRepetitionKey(key);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread beside([&] {
        std::mt19937 mine(7);
        HBPosition root;
        if (!root.SetAnchorToRoot(mStorage.get())) ++failures;
        for (unsigned i = 0; !done || i < 400; ++i) {
            const uint64_t id = (1 + mine() % 1500) * 3 + 1;
            Path path{std::in_place, 0};
            path.Concat(Table(), KItems, Rid(id));
            HBPosition record(root, path);
            const std::string value(1 + mine() % 200, char('a' + mine() % 26));
            if (!record.Put(key, value.data(), uint32_t(value.size()))) ++failures;
        }
    });
    const size_t before = DBSortTree::sWalkedKeys.load();
    for (int round = 0; round < 3; ++round)
        for (const std::vector<Order>& orders :
             std::vector<std::vector<Order>>{{{kNumber, false}}, {{kText, true}, {kNumber, false}}}) {
            SortBy(orders);
            ASSERT_EQ(Walk(), Expected());
        }
    done = true;
    beside.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(DBSortTree::sWalkedKeys.load() - before, size_t(1500));
    std::string why;
    EXPECT_TRUE(CheckTree(*mStorage, why, nullptr)) << why;
}

// Values another session changes and clears on its own thread (through its own file user
// and proxy of the table) while this session sorts are what the next sorts order by, keys
// read from the walk's bytes and through the cursor alike.
TEST_F(RowSetOrder, ChangesByAnotherSessionBetweenSortsAreSeen) {
    std::mt19937 rng(523);
    for (uint64_t id = 1; id <= 600; ++id) Record(id, RandomNumber(rng), RandomText(rng));
    DBSession otherSession{8};
    auto otherUser = std::make_unique<FieldTest::TestFileUser>(Locale(Locale::kEnglish), &otherSession, mFile.get());
    otherUser->AddReference();
    auto otherProxy = std::make_unique<SetTest::StoredTableProxy>(*otherUser, Table());
    otherUser->mProxy = otherProxy.get();
    const std::vector<std::vector<Order>> orders{
        {{kNumber, false}}, {{kText, true}}, {{kText, false}, {kNumber, true}}};
    auto checkAll = [&](const std::string& stage) {
        for (const std::vector<Order>& order : orders)
            for (const bool throughCursor : {false, true}) {
                DBSortTree::sKeysThroughCursor = throughCursor;
                SortBy(order);
                DBSortTree::sKeysThroughCursor = false;
                EXPECT_EQ(Walk(), Expected())
                    << stage << ", " << order.size() << " entries" << (throughCursor ? ", cursor" : "");
            }
    };
    checkAll("before");
    for (int round = 0; round < 3; ++round) {
        // The other session's changes: new values for some records, others cleared, made
        // while this session sorts.
        std::vector<std::pair<uint64_t, std::pair<Column, Value>>> changes;
        for (int n = 0; n < 150; ++n) {
            const uint64_t id = 1 + rng() % 600;
            const Column c = rng() % 2 ? kNumber : kText;
            changes.push_back({id, {c, rng() % 6 == 0 ? Empty() : c == kNumber ? RandomNumber(rng) : RandomText(rng)}});
        }
        std::atomic<int> failures{0};
        std::thread other([&] {
            HBPosition root;
            if (!root.SetAnchorToRoot(mStorage.get())) ++failures;
            for (const auto& [id, change] : changes) {
                const auto& [c, v] = change;
                Path path{std::in_place, 0};
                path.Concat(Table(), KItems, Rid(id));
                HBPosition record(root, path);
                HBKey<HBAbstractKey::kMaxLength> key;
                Spec(c).GetFieldRepetitionKey(key);
                DBData value;
                if (v.mText.empty()) {
                    record.Delete(key);
                } else if (value.SetAsText(v.mText, otherUser->GetLocale(), TypeOf(c)) != 0 ||
                           value.Save(*otherUser, record, key, TypeOf(c), Table()) != 0) {
                    ++failures;
                }
            }
        });
        SortBy(orders[size_t(round) % orders.size()]);
        EXPECT_EQ(Walk().size(), 600u);
        other.join();
        EXPECT_EQ(failures.load(), 0);
        for (const auto& [id, change] : changes) mValues[id][change.first] = change.second;
        checkAll("after round " + std::to_string(round));
    }
    otherUser->mProxy = nullptr;
    otherProxy.reset();
    otherUser.reset();
}

// A sort's walks, positions, offsets and group steps go through the order the build keeps
// in memory while the file is unchanged, and agree with the oracle and with walking the
// stored lists once a write to the file voids that order, a walk begun on the kept order
// going on through the lists from where it stood.
TEST_F(RowSetOrder, WalksThroughTheKeptOrderAgreeWithWalksThroughTheLists) {
    for (unsigned seed : {811u, 812u, 813u, 814u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        mValues.clear();
        mSet = nullptr;
        mProxy->mMaster->Clear();
        for (uint64_t id = 1; id <= 240; ++id) Record(id * 2 + rng() % 2, RandomNumber(rng), RandomText(rng));
        std::vector<Order> orders;
        const std::vector<Column> columns{kNumber, kText};
        for (size_t n = 1 + rng() % 3; n > 0; --n) orders.push_back({columns[rng() % 2], rng() % 2 == 1});
        SortBy(orders);
        ASSERT_NE(mSet->GetOrder(), nullptr);
        ASSERT_TRUE(mSet->GetOrder()->WalksKeptOrder());
        CheckOrder(rng, "kept order");
        ASSERT_TRUE(mSet->GetOrder()->WalksKeptOrder());
        const std::vector<uint64_t> expected = Expected();
        const size_t half = size_t(rng() % expected.size());
        std::unique_ptr<DBCursor> forward = mSet->MakeCursor(), back = mSet->MakeCursor();
        std::vector<uint64_t> walked, walkedBack;
        ASSERT_TRUE(back->Get((long long)expected.size()));
        walkedBack.push_back(back->GetRowKey().GetSerialKeyValue());
        while (walked.size() < half && forward->GetNext()) walked.push_back(forward->GetRowKey().GetSerialKeyValue());
        while (walkedBack.size() < half && back->GetPrev())
            walkedBack.push_back(back->GetRowKey().GetSerialKeyValue());
        // Any write to the file, here one beside the set, voids the kept order.
        HBTempPosition scratch(mUser->GetTempFile());
        ASSERT_TRUE(scratch.Put(HBSerialKey<5>(seed), HBSerialKey<5>(1)));
        EXPECT_FALSE(mSet->GetOrder()->WalksKeptOrder());
        while (forward->GetNext() && walked.size() <= expected.size())
            walked.push_back(forward->GetRowKey().GetSerialKeyValue());
        while (back->GetPrev() && walkedBack.size() <= expected.size())
            walkedBack.push_back(back->GetRowKey().GetSerialKeyValue());
        EXPECT_EQ(walked, expected);
        std::reverse(walkedBack.begin(), walkedBack.end());
        EXPECT_EQ(walkedBack, expected);
        CheckOrder(rng, "stored lists");
        // A sort again keeps its order again.
        ASSERT_EQ(0, int(mSet->Resort(true)));
        EXPECT_TRUE(mSet->GetOrder()->WalksKeptOrder());
        EXPECT_EQ(Walk(), expected);
    }
}

// Each row a walk through the kept order gives stands in the list the walk through the
// stored lists finds it in: the same ids with the same list paths, forward and back, and a
// cursor's copy of a row stays its own while the walk steps on.
TEST_F(RowSetOrder, RowsOfTheKeptOrderStandInTheListsOfTheStoredWalk) {
    using Placed = std::vector<std::pair<uint64_t, std::vector<unsigned char>>>;
    auto walk = [&](bool forward) {
        Placed placed;
        std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
        if (!forward && !cursor->Get((long long)Expected().size())) return placed;
        for (bool on = forward ? cursor->GetNext() : true; on && placed.size() <= Expected().size();
             on = forward ? cursor->GetNext() : cursor->GetPrev()) {
            const HBAbstractKey& path = cursor->GetRow().mPath.GetBinPath();
            placed.push_back({cursor->GetRowKey().GetSerialKeyValue(),
                              std::vector<unsigned char>(path.Bytes(), path.Bytes() + path.Length() + 1)});
        }
        if (!forward) std::reverse(placed.begin(), placed.end());
        return placed;
    };
    for (unsigned seed : {821u, 822u, 823u, 824u, 825u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        mValues.clear();
        mSet = nullptr;
        mProxy->mMaster->Clear();
        // Few values for many records at one seed: lists of many rows.
        const unsigned spread = seed == 823u ? 3u : 1000u;
        for (uint64_t id = 1; id <= 300; ++id)
            Record(id * 3 + rng() % 3, rng() % spread == 0 ? Empty() : RandomNumber(rng), RandomText(rng));
        std::vector<Order> orders;
        const std::vector<Column> columns{kNumber, kText};
        for (size_t n = 1 + rng() % 3; n > 0; --n) orders.push_back({columns[rng() % 2], rng() % 2 == 1});
        SortBy(orders);
        ASSERT_NE(mSet->GetOrder(), nullptr);
        ASSERT_TRUE(mSet->GetOrder()->WalksKeptOrder());
        const Placed kept = walk(true), keptBack = walk(false);
        ASSERT_TRUE(mSet->GetOrder()->WalksKeptOrder());
        // A row copied from a cursor keeps its path while the cursor walks on.
        std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
        ASSERT_TRUE(cursor->GetNext());
        const DBRow first = cursor->GetRow();
        while (cursor->GetNext()) {
        }
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(first.mKey.GetSerialKeyValue(), kept.front().first);
        EXPECT_EQ(std::vector<unsigned char>(first.mPath.GetBinPath().Bytes(),
                                             first.mPath.GetBinPath().Bytes() + first.mPath.GetBinPath().Length() + 1),
                  kept.front().second);
        // Any write to the file voids the kept order: the walks then read the stored lists.
        HBTempPosition scratch(mUser->GetTempFile());
        ASSERT_TRUE(scratch.Put(HBSerialKey<5>(seed), HBSerialKey<5>(1)));
        ASSERT_FALSE(mSet->GetOrder()->WalksKeptOrder());
        const Placed stored = walk(true), storedBack = walk(false);
        EXPECT_EQ(stored.size(), Expected().size());
        EXPECT_EQ(kept, stored);
        EXPECT_EQ(keptBack, storedBack);
        EXPECT_EQ(kept, keptBack);
    }
}

// A cursor that stepped down into a group and stands there goes on in the new order after
// the set is sorted again: the group's bin has the same number in the new tree, linked from
// another entry, so the way back up is read again, not taken from the walk before.
TEST_F(RowSetOrder, ACursorInAGroupGoesOnInTheOrderOfAResort) {
    const char16_t* texts[] = {u"b", u"b", u"a", u"a", u"c", u"c"};
    for (uint64_t id = 1; id <= 6; ++id) Record(id, Number(double(id), std::to_string(id)), Word(texts[id - 1]));
    SortBy({{kText, false}, {kNumber, false}});
    std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
    for (uint64_t expected : {3u, 4u, 1u}) {
        ASSERT_TRUE(cursor->GetNext());
        ASSERT_EQ(expected, cursor->GetRowKey().GetSerialKeyValue());
    }
    mOrders = {{kText, true}, {kNumber, false}};
    ASSERT_EQ(0, int(mSet->Sort(MakeSpec(mOrders), true)));
    const std::vector<uint64_t> order = Expected();
    ASSERT_EQ((std::vector<uint64_t>{5, 6, 1, 2, 3, 4}), order);
    auto at = std::find(order.begin(), order.end(), cursor->GetRowKey().GetSerialKeyValue());
    std::vector<uint64_t> rest;
    while (cursor->GetNext() && rest.size() < 10) rest.push_back(cursor->GetRowKey().GetSerialKeyValue());
    if (at == order.end()) at = order.begin();  // the cursor was sent back to the start
    else ++at;
    EXPECT_EQ(std::vector<uint64_t>(at, order.end()), rest);
}

TEST_F(RowSetOrder, RandomOrdersAndChangesAgreeWithTheOracle) {
    for (unsigned seed : {501u, 502u, 503u, 504u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        mValues.clear();
        mSet = nullptr;
        mProxy->mMaster->Clear();
        uint64_t next = 1;
        for (; next <= 40; ++next) Record(next, RandomNumber(rng), RandomText(rng));
        std::vector<Order> orders;
        std::vector<Column> columns{kNumber, kText};
        for (size_t n = 1 + rng() % 3; n > 0; --n) orders.push_back({columns[rng() % 2], rng() % 2 == 1});
        SortBy(orders);
        CheckOrder(rng, "built");
        std::unique_ptr<DBCursor> watcher = mSet->MakeCursor();
        for (int round = 0; round < 12; ++round) {
            for (int op = 0; op < 4; ++op) {
                const std::set<uint64_t> ids = SetTest::Ids(mSet->GetRowIdList());
                const int kind = int(rng() % 3);
                if (kind == 0 || ids.empty()) {
                    const uint64_t id = next++;
                    Put(id, kNumber, RandomNumber(rng));
                    Put(id, kText, RandomText(rng));
                    Put(id, kDate, Empty());
                    mProxy->Create({id});
                    const HBSerialKey<9> rid = Rid(id);
                    EXPECT_TRUE(mSet->AdjustOrder(kAdd, Table(), &rid, nullptr, nullptr));
                } else {
                    auto it = ids.begin();
                    std::advance(it, rng() % ids.size());
                    const uint64_t id = *it;
                    if (kind == 1) {
                        mProxy->Delete({id});
                    } else {
                        const Column c = columns[rng() % 2];
                        Put(id, c, c == kNumber ? RandomNumber(rng) : RandomText(rng));
                        const HBSerialKey<9> rid = Rid(id);
                        const DBFieldSpec field = Spec(c);
                        bool used = false;
                        for (const Order& o : orders) used = used || o.mColumn == c;
                        EXPECT_EQ(mSet->AdjustOrder(kModify, Table(), &rid, nullptr, &field), used);
                        // A cursor on the changed record follows it to its new place.
                        watcher->Set(rid);
                    }
                }
            }
            for (int i = 0; i < 4 && mSet->UpdateOrder(); ++i) {
            }
            EXPECT_FALSE(mSet->UpdateOrder());
            const std::vector<uint64_t> expected = Expected();
            if (watcher->IsValidRowKey()) {
                const uint64_t id = watcher->GetRowKey().GetSerialKeyValue();
                const auto at = std::find(expected.begin(), expected.end(), id);
                if (at != expected.end()) {
                    EXPECT_EQ(watcher->GetRowOffset(), at - expected.begin() + 1);
                }
            }
            CheckOrder(rng, "round " + std::to_string(round));
        }
    }
}

// Changed records placed again at the idle update land where a full sort puts them: many
// records, few changes a round (reported one by one or as a list, some with a cursor on
// them), records created and deleted between, and a sort tree taken up again from storage,
// so that both the placing by what the tree knows and the walk over every list are
// checked against the oracle and against sorting everything anew.
TEST_F(RowSetOrder, ChangedRecordsPlacedAgainAgreeWithAFullResort) {
    for (unsigned seed : {601u, 602u, 603u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        mValues.clear();
        mSet = nullptr;
        mProxy->mMaster->Clear();
        uint64_t next = 1;
        for (; next <= 300; ++next) Record(next, RandomNumber(rng), RandomText(rng));
        const std::vector<Column> columns{kNumber, kText};
        std::vector<Order> orders{{columns[rng() % 2], rng() % 2 == 1}};
        if (rng() % 2) orders.push_back({columns[rng() % 2], rng() % 2 == 1});
        SortBy(orders);
        ASSERT_EQ(Walk(), Expected());
        auto rounds = [&](const std::string& phase) {
            for (int round = 0; round < 8; ++round) {
                SCOPED_TRACE(phase + " round " + std::to_string(round));
                std::vector<uint64_t> ids;
                for (uint64_t id : SetTest::Ids(mSet->GetRowIdList())) ids.push_back(id);
                std::unique_ptr<DBCursor> watcher = mSet->MakeCursor();
                const Column c = orders[rng() % orders.size()].mColumn;
                const DBFieldSpec field = Spec(c);
                HBTempPosition node(mUser->GetTempFile());
                DBRidList changed(node, KBegin, false);
                for (size_t n = 1 + rng() % 12; n > 0 && !ids.empty(); --n) {
                    const uint64_t id = ids[rng() % ids.size()];
                    Put(id, c, c == kNumber ? RandomNumber(rng) : RandomText(rng));
                    changed.Add(Rid(id));
                    if (round % 2 == 0) {
                        const HBSerialKey<9> rid = Rid(id);
                        EXPECT_TRUE(mSet->AdjustOrder(kModify, Table(), &rid, nullptr, &field));
                    }
                    if (n == 1) watcher->Set(Rid(id));
                }
                if (round % 2 == 1) {
                    EXPECT_TRUE(mSet->AdjustOrder(kModify, Table(), nullptr, &changed, &field));
                }
                if (round % 3 == 0 && mSet->IsMasterSet()) {
                    const uint64_t id = next++;
                    Put(id, kNumber, RandomNumber(rng));
                    Put(id, kText, RandomText(rng));
                    Put(id, kDate, Empty());
                    mProxy->Create({id});
                    const HBSerialKey<9> rid = Rid(id);
                    mSet->AdjustOrder(kAdd, Table(), &rid, nullptr, nullptr);
                }
                if (round % 4 == 1 && !ids.empty()) mProxy->Delete({ids[rng() % ids.size()]});
                for (int i = 0; i < 4 && mSet->UpdateOrder(); ++i) {
                }
                EXPECT_FALSE(mSet->UpdateOrder());
                const std::vector<uint64_t> expected = Expected();
                ASSERT_EQ(Walk(), expected);
                ASSERT_EQ(WalkBack(), expected);
                if (watcher->IsValidRowKey()) {
                    const auto at =
                        std::find(expected.begin(), expected.end(), watcher->GetRowKey().GetSerialKeyValue());
                    if (at != expected.end()) {
                        EXPECT_EQ(watcher->GetRowOffset(), at - expected.begin() + 1);
                    }
                }
            }
            const std::vector<uint64_t> placed = Walk();
            ASSERT_NE(mSet->GetOrder(), nullptr);
            EXPECT_EQ(mSet->GetOrder()->GetRowCount(), (long long)placed.size());
            ASSERT_EQ(0, int(mSet->Resort(true)));
            EXPECT_EQ(Walk(), placed);
            EXPECT_EQ(mSet->GetOrder()->GetRowCount(), (long long)placed.size());
        };
        rounds("master set");
        // A found set of every other record, sorted and kept, then taken up again: its tree
        // holds rows its new object never placed.
        HBSerialKey<5> listKey;
        {
            DBResultSetPtr set;
            ASSERT_EQ(0, int(set.Reset(*mUser, Table(), SetTest::kNewList, nullptr, false)));
            for (uint64_t id : SetTest::Ids(mProxy->mMaster.get()))
                if (id % 2) {
                    ASSERT_EQ(0, int(set->AddRow(DBRow(Rid(id), 0))));
                }
            set->SetKeepStored(true);
            ASSERT_EQ(0, int(set->Sort(MakeSpec(orders), true)));
            listKey = set->GetListKey();
            set->FlushToDisk();
        }
        DBResultSetPtr again;
        ASSERT_EQ(0, int(again.Reset(*mUser, Table(), listKey, nullptr, false)));
        ASSERT_TRUE(again->IsSorted());
        mSet = DBRecordSetPtr(again.Get());
        rounds("found set");
    }
}

// A change to a sort field of a record in an unmaintained order leaves the order partly
// sorted: the record keeps its place until the next sort.
TEST_F(RowSetOrder, AnUnmaintainedOrderBecomesPartlySorted) {
    Record(1, Number(1, "1"), Empty());
    Record(2, Number(2, "2"), Empty());
    Record(3, Number(3, "3"), Empty());
    SortBy({{kNumber, false}}, DBSortSpec::kNotMaintained);
    const DBFieldSpec field = Spec(kNumber);
    const HBSerialKey<9> outside = Rid(9);
    EXPECT_FALSE(mSet->AdjustOrder(kModify, Table(), &outside, nullptr, &field));
    EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kSorted);
    Put(1, kNumber, Number(9, "9"));
    const HBSerialKey<9> rid = Rid(1);
    EXPECT_TRUE(mSet->AdjustOrder(kModify, Table(), &rid, nullptr, &field));
    EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kPartlySorted);
    unsigned char status = 0;
    uint32_t size = 0;
    EXPECT_EQ(HBPosition(mSet->GetPosition()).Get(KStatus, &status, size, 1), HBPosition::kValue);
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(mSet->UpdateOrder());
    EXPECT_FALSE(mSet->AdjustOrder(kModify, Table(), &rid, nullptr, &field));
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{1, 2, 3}));
    // A new record joins the end.
    Put(4, kNumber, Number(0, "0"));
    mProxy->Create({4});
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{1, 2, 3, 4}));
    // Sorting again puts everything in place.
    ASSERT_EQ(0, int(mSet->Resort(true)));
    EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kSorted);
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{4, 2, 3, 1}));
}

TEST_F(RowSetOrder, WithoutEntriesOrWithoutBuildingTheSetStaysUnsorted) {
    Record(2, Number(1, "1"), Empty());
    Record(1, Number(2, "2"), Empty());
    ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
    for (const DBSortSpec& spec : {MakeSpec({}), MakeSpec({{kNumber, false}})}) {
        EXPECT_EQ(0, int(mSet->Sort(spec, false)));
        EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kUnsorted);
        EXPECT_FALSE(mSet->IsSorted());
        EXPECT_EQ(HBPosition(mSet->GetPosition()).Get(KSorted), HBPosition::kNoEntry);
        DBSortSpec stored;
        EXPECT_TRUE(stored.Read(mSet->GetPosition(), KSortOrder));
        EXPECT_TRUE(stored == spec);
        EXPECT_EQ(Walk(), (std::vector<uint64_t>{1, 2}));
    }
}

// A cleared order is remembered but not taken up again: its state says unsorted.
TEST_F(RowSetOrder, AClearedOrderIsNotReloaded) {
    Record(1, Number(2, "2"), Empty());
    Record(2, Number(1, "1"), Empty());
    SortBy({{kNumber, false}});
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{2, 1}));
    mSet->ClearOrder(false);
    EXPECT_EQ(HBPosition(mSet->GetPosition()).Get(KSorted), HBPosition::kNoEntry);
    mSet->ReloadMetaTree(nullptr, true);
    EXPECT_FALSE(mSet->IsSorted());
    EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kUnsorted);
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{1, 2}));
}

// A kept found set found again takes up its stored order, pending changes included.
TEST_F(RowSetOrder, AKeptSortedSetReloadsItsOrder) {
    std::mt19937 rng(77);
    for (uint64_t id = 1; id <= 30; ++id) Record(id, RandomNumber(rng), RandomText(rng));
    mOrders = {{kText, true}, {kNumber, false}};
    HBSerialKey<5> listKey;
    std::vector<uint64_t> before;
    {
        DBResultSetPtr set;
        ASSERT_EQ(0, int(set.Reset(*mUser, Table(), SetTest::kNewList, nullptr, false)));
        for (uint64_t id = 1; id <= 30; id += 2) ASSERT_EQ(0, int(set->AddRow(DBRow(Rid(id), 0))));
        set->SetKeepStored(true);
        ASSERT_EQ(0, int(set->Sort(MakeSpec(mOrders), true)));
        listKey = set->GetListKey();
        Put(5, kText, Empty());
        const HBSerialKey<9> rid = Rid(5);
        const DBFieldSpec field = Spec(kText);
        EXPECT_TRUE(set->AdjustOrder(kModify, Table(), &rid, nullptr, &field));
        set->FlushToDisk();
    }
    DBResultSetPtr again;
    ASSERT_EQ(0, int(again.Reset(*mUser, Table(), listKey, nullptr, false)));
    ASSERT_TRUE(again->IsSorted());
    EXPECT_EQ(again->GetRowOrder(), DBRowSet::kSorted);
    mSet = DBRecordSetPtr(again.Get());
    EXPECT_TRUE(mSet->UpdateOrder());
    std::vector<uint64_t> rows;
    for (uint64_t id = 1; id <= 30; id += 2) rows.push_back(id);
    EXPECT_EQ(Walk(), Expected(rows));
}

class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(int goOnFor) : mLeft(goOnFor) {}
    bool Continue(Task&) override { return mLeft-- > 0; }
    int mLeft;
};

TEST_F(RowSetOrder, AStoppedSortLeavesNoOrder) {
    for (uint64_t id = 1; id <= 20; ++id) Record(id, Number(double(21 - id), std::to_string(21 - id)), Empty());
    ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
    StoppingHandler stopper(5);
    Thread* thread = Thread::CurrentThread();
    TaskHandler* before = thread->mTaskHandler;
    thread->mTaskHandler = &stopper;
    const DBError error = mSet->Sort(MakeSpec({{kNumber, false}}), true);
    thread->mTaskHandler = before;
    EXPECT_EQ(1, int(error));
    EXPECT_FALSE(mSet->IsSorted());
    EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kUnsorted);
    EXPECT_EQ(HBPosition(mSet->GetPosition()).Get(KSorted), HBPosition::kNoEntry);
    EXPECT_EQ(Walk().size(), 20u);
    mSet->ReloadMetaTree(nullptr, true);
    EXPECT_FALSE(mSet->IsSorted());
}

// A record whose value changed unreported is still found (by a scan) and removed.
TEST_F(RowSetOrder, ARecordChangedUnnoticedIsStillRemoved) {
    Record(1, Number(1, "1"), Empty());
    Record(2, Number(2, "2"), Empty());
    Record(3, Number(3, "3"), Empty());
    SortBy({{kNumber, false}});
    Put(2, kNumber, Number(7, "7"));
    mProxy->Delete({2});
    EXPECT_EQ(Walk(), (std::vector<uint64_t>{1, 3}));
    std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
    EXPECT_TRUE(cursor->Get(2));
    EXPECT_EQ(cursor->GetRowKey().GetSerialKeyValue(), 3u);
}

}  // namespace
}  // namespace Quarn::SortTest

namespace Quarn::SortTest {
namespace {

// A find whose records are a fixed list of ids.
class ListedFind : public DBFind {
public:
    explicit ListedFind(std::vector<uint64_t> ids) : mIds(std::move(ids)) {}
    DBError Find(DBAbstractRidList& list) const override {
        list.Clear();
        return Extend(list);
    }
    DBError Extend(DBAbstractRidList& list) const override {
        for (uint64_t id : mIds) list.Add(Rid(id));
        return 0;
    }
    DBError Constrain(DBAbstractRidList& list) const override {
        for (uint64_t id : SetTest::Ids(&list))
            if (std::find(mIds.begin(), mIds.end(), id) == mIds.end()) list.Remove(Rid(id));
        return 0;
    }

private:
    std::vector<uint64_t> mIds;
};

// Sorts whose text keys come from the collation weight tables store the trees, and walk in
// the orders, that keys built character by character give: texts in several languages and
// scripts (accents composed and decomposed, ligatures, ideographs, syllables, pairs of
// surrogates), texts without a word, empty values and ties, numbers of every shape, by one
// and two fields either way, in sort languages with rules of their own and without.
TEST_F(RowSetOrder, SortsByTableKeysStoreWhatCharacterByCharacterKeysStore) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    static const std::u16string words[] = {
        u"apple", u"Apple", u"\u00C9mile", u"E\u0301mile", u"K\u00E4the", u"Ka\u0308the", u"stra\u00DFe",
        u"strasse", u"\uFB01ne", u"fine", u"\u0394\u03AD\u03BB\u03C4\u03B1", u"\u0436\u0443\u043A",
        u"\u4E00\u4E8C", u"\uAC00\uB098", u"\u304B\u30FC\u3068", u"\u0645\u0631\u062D\u0628\u0627",
        u"\u0E01\u0E32", u"\U0001F600ok", u"\u010Dek", u"chata", u"\u0111o", u"  ", u"--", u"\u00BD"};
    auto randomText = [&] {
        if (rng() % 12 == 0) return Empty();
        std::u16string text = words[rng() % std::size(words)];
        for (size_t n = rng() % 3; n > 0; --n) text += u" " + words[rng() % std::size(words)];
        if (rng() % 3 == 0) text += u" " + std::u16string(1, char16_t(u'0' + rng() % 10));
        return Word(text);
    };
    static const char* const numbers[] = {"0",     "-0",  "7",   "-12.5", "0012", "3.",   ".5",     "1e3",
                                          "1,000", "1 2", "abc", "-",     "12-",  "$4",   "99999999999999999999999",
                                          "3.14159265358979323846264338327950288", "-0.000001"};
    auto randomNumber = [&] {
        if (rng() % 12 == 0) return Empty();
        if (rng() % 2 == 0) return Number(0, std::to_string(int(rng() % 41) - 20));
        return Number(0, numbers[rng() % std::size(numbers)]);
    };
    for (uint64_t id = 1; id <= 300; ++id) Record(id, randomNumber(), randomText());
    const Locale::Type languages[] = {Locale::Type(0), Locale::Type(21), Locale::Type(24), Locale::Type(25),
                                      Locale::Type(31), Locale::Type(45), Locale::Type(3), Locale::Type(99)};
    const std::vector<std::vector<Order>> orders{{{kText, false}},
                                                 {{kText, true}},
                                                 {{kText, false}, {kNumber, false}},
                                                 {{kNumber, true}, {kText, false}}};
    for (Locale::Type language : languages)
        for (const std::vector<Order>& order : orders) {
            SCOPED_TRACE("language " + std::to_string(int(language)) + ", " + std::to_string(order.size()) +
                         " entries");
            DBSortSpec spec = MakeSpec(order);
            for (DBSortSpec::Entry& entry : spec.mVector) entry.mLocaleType = language;
            std::vector<std::string> trees[2];
            std::vector<uint64_t> walks[2];
            for (int byCharacter = 0; byCharacter < 2; ++byCharacter) {
                KeyBuilder::sByCharacter = byCharacter == 1;
                ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
                ASSERT_EQ(0, int(mSet->Sort(spec, true)));
                KeyBuilder::sByCharacter = false;
                HBPosition tree;
                ASSERT_TRUE(tree.GetAnchor(mSet->GetPosition(), KSorted));
                Dump(tree, 0, trees[byCharacter]);
                walks[byCharacter] = Walk();
            }
            EXPECT_EQ(walks[0].size(), 300u);
            EXPECT_EQ(walks[0], walks[1]);
            EXPECT_EQ(trees[0], trees[1]);
        }
}

// The lines the system's python3 prints for a script given on its standard input.
std::vector<std::string> PythonLines(const std::string& script) {
    char name[] = "/tmp/qxsortpyXXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
    close(fd);
    std::vector<std::string> lines;
    if (FILE* pipe = popen(("/usr/bin/python3 " + std::string(name)).c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, pipe)) {
            std::string text(line);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            lines.push_back(text);
        }
        EXPECT_EQ(0, pclose(pipe));
    }
    std::remove(name);
    return lines;
}

// Numbers stored as plain digits, keyed from their stored bytes, sort as Python's decimal
// orders their values, either way, ties by record id: up to eighteen digits on either side
// of the point, leading and trailing zeros, zeros of either sign, and longer numbers (read
// as values) among them; sorted from the walk's bytes and through the cursor alike, storing
// the tree that placing each record stores.
TEST_F(RowSetOrder, StoredDigitsSortAsDecimalValuesOrderThem) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto digits = [&](size_t most) {
        std::string d;
        for (size_t n = 1 + rng() % most; n > 0; --n) d += char('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
        return d;
    };
    std::vector<std::string> texts;
    for (uint64_t id = 1; id <= 400; ++id) {
        std::string text;
        if (rng() % 25 == 0) {
            text = (rng() % 2 ? "-" : "") + std::string("12345678901234567890") + digits(4);
        } else if (id > 1 && rng() % 8 == 0) {
            text = texts[rng() % texts.size()];  // a tie
        } else {
            text = (rng() % 3 == 0 ? "-" : "") + digits(rng() % 4 == 0 ? 18 : 6);
            if (rng() % 2 == 0) text += "." + digits(rng() % 4 == 0 ? 18 : 4);
        }
        texts.push_back(text);
        Record(id, Number(0, text), Empty());
    }
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        std::string script = "from decimal import Decimal\nrows = [";
        for (size_t i = 0; i < texts.size(); ++i) script += "(" + std::to_string(i + 1) + ", '" + texts[i] + "'),";
        script += "]\nrows.sort(key=lambda r: (";
        script += descending ? "-Decimal(r[1])" : "Decimal(r[1])";
        script += ", r[0]))\nfor r in rows: print(r[0])\n";
        std::vector<uint64_t> expected;
        for (const std::string& line : PythonLines(script)) expected.push_back(std::stoull(line));
        ASSERT_EQ(expected.size(), texts.size());
        for (const bool throughCursor : {false, true}) {
            DBSortTree::sKeysThroughCursor = throughCursor;
            SortBy({{kNumber, descending}});
            DBSortTree::sKeysThroughCursor = false;
            EXPECT_EQ(Walk(), expected) << (throughCursor ? "through the cursor" : "from the walk");
        }
        ExpectStoresWhatPlacingStores(expected);
    }
}

// Extending and constraining a sorted found set merge the change into its order.
TEST_F(RowSetOrder, AFoundSetKeepsItsOrderThroughExtendAndConstrain) {
    const double numbers[] = {20, 10, 30, 5, 25, 8};
    for (uint64_t id = 1; id <= 6; ++id) {
        const double n = numbers[id - 1];
        Record(id, Number(n, std::to_string(int(n))), Empty());
    }
    DBResultSetPtr found;
    ASSERT_EQ(0, int(found.Reset(*mUser, Table(), SetTest::kNewList, nullptr, false)));
    auto walk = [&found] {
        std::vector<uint64_t> ids;
        std::unique_ptr<DBCursor> cursor = found->MakeCursor();
        while (cursor->GetNext() && ids.size() < 100) ids.push_back(cursor->GetRowKey().GetSerialKeyValue());
        return ids;
    };
    ASSERT_EQ(0, int(found->Find(ListedFind({1, 2, 3}))));
    ASSERT_EQ(0, int(found->Sort(MakeSpec({{kNumber, false}}), true)));
    EXPECT_EQ(walk(), (std::vector<uint64_t>{2, 1, 3}));
    ASSERT_EQ(0, int(found->Extend(ListedFind({4, 5, 6}))));
    EXPECT_EQ(found->GetRowOrder(), DBRowSet::kSorted);
    EXPECT_EQ(walk(), (std::vector<uint64_t>{4, 6, 2, 1, 5, 3}));
    ASSERT_EQ(0, int(found->Constrain(ListedFind({1, 3, 4, 5}))));
    EXPECT_EQ(found->GetRowOrder(), DBRowSet::kSorted);
    EXPECT_EQ(walk(), (std::vector<uint64_t>{4, 1, 5, 3}));
    found = nullptr;
}

}  // namespace
}  // namespace Quarn::SortTest
