// Index sets: found again by their field, asked which kinds they hold, given a further kind
// (also one whose build is stopped), walked entry by entry and record by record with an
// index cursor, looked up by entry key, deleted; and one field maintained by two sessions
// from two threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBEntryFirstId.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/tests/IndexTestSupport.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::IndexTest {
namespace {

class IndexSets : public IndexFile {
protected:
    // Records 1..n of the text column, each with the text given.
    void Records(const std::vector<std::u16string>& texts) {
        uint64_t id = 1;
        for (const std::u16string& text : texts) {
            const std::u16string values[kColumns] = {text, u"", u""};
            Write(id++, values);
        }
    }
    HBKey<255> WordKey(const std::u16string& text) const {
        const International& english = *Locale::FixedInternationals(Locale::kEnglish);
        const TextBuffer buffer = Buffer(text);
        TextIterator it(buffer, english);
        it.GetNextValue();
        it.GetNextWord();
        HBKey<255> key{std::in_place, 0};
        DBMetaTree::MakeSortIndexKey(key, it, kDBText, &english, DBMetaTree::kWordKey, false, 0);
        return key;
    }
    HBKey<255> ValueKey(const std::u16string& text) const {
        const International& english = *Locale::FixedInternationals(Locale::kEnglish);
        const TextBuffer buffer = Buffer(text);
        TextIterator it(buffer, english);
        it.GetNextValue();
        HBKey<255> key{std::in_place, 0};
        DBMetaTree::MakeSortIndexKey(key, it, kDBText, &english, DBMetaTree::kValueKey, false, 0);
        return key;
    }
    void WriteRandomRound(std::mt19937& random, int round);
    void BuildRandomIndex(std::mt19937& random, int c, std::vector<std::string>& probes);
    // Builds the text column's index with the kinds of the options.
    void Build(unsigned long options) {
        ASSERT_TRUE(Set(kText));
        ASSERT_EQ(0, int(Set(kText)->IndexAll(options)));
    }
};

// The ids of the entry's list under kind, as a walk of the list gives them.
std::vector<uint64_t> WalkedIds(const HBPosition& kind, const HBAbstractKey& entry) {
    std::vector<uint64_t> walked;
    DBRidList stored(kind, entry, false);
    DBRidListIter walk(&stored, false, false);
    walk.GetBegin();
    HBSerialKey<9> rid;
    while (walk.NextRid(rid)) walked.push_back(rid.GetSerialKeyValue());
    return walked;
}

// Stops index builds (task 131) at their first step.
class BuildStopper : public TaskHandler {
public:
    BuildStopper() : mBefore(Thread::CurrentThread()->mTaskHandler) { Thread::CurrentThread()->mTaskHandler = this; }
    ~BuildStopper() override { Thread::CurrentThread()->mTaskHandler = mBefore; }
    bool Continue(Task& task) override { return task.mTaskID != DBIndexSet::kBuildTaskId; }
    TaskHandler* mBefore;
};

TEST_F(IndexSets, ResetFindsTheSameSetAgain) {
    DBIndexSetPtr first, second;
    EXPECT_EQ(DBIndexSet::kNoIndex, int(first.Reset(*mUser, Table(), mFields[kText])));
    const size_t sets = mProxy->CountSets();
    EXPECT_EQ(DBIndexSet::kNoIndex, int(second.Reset(*mUser, Table(), mFields[kText])));
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(mProxy->CountSets(), sets);
    EXPECT_EQ(first->GetIndexTree(), nullptr);
}

TEST_F(IndexSets, HasIndexComparesThePresentKindsExactly) {
    Records({u"red"});
    Build(0x80000000ul | 0x20000000ul);
    struct Case {
        unsigned long options;
        bool expected;
    };
    const Case cases[] = {
        {0x80000000ul, false},
        {0x20000000ul, false},
        {0xA0000000ul, true},
        {0xA0000000ul | 0x40000000ul | 0x1234ul, true},  // bits other than the kinds' count for nothing
        {0xB8000000ul, false},
        {0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Set(kText)->HasIndex(c.options), c.expected) << std::hex << c.options;
    Set(kText)->DeleteIndex();
    EXPECT_EQ(Set(kText)->GetError(), DBIndexSet::kNoIndex);
    EXPECT_TRUE(Set(kText)->HasIndex(0));
    EXPECT_FALSE(Set(kText)->HasIndex(0xA0000000ul));
}

TEST_F(IndexSets, AddFlavorBuildsTheMissingKindFromEveryRecord) {
    Records({u"red blue", u"blue green", u""});
    Build(0x80000000ul);
    const DBLockUser holder(*mUser, 0);
    EXPECT_EQ(0, int(Set(kText)->AddFlavor(0x20000000ul, holder)));
    EXPECT_TRUE(Set(kText)->HasIndex(0xA0000000ul));
    ExpectAgrees(kText, "value and word");
    EXPECT_EQ(Stored(kText, DBIndexTree::kWordIndex).size(), 3u);
    // Asking again for what is there builds nothing.
    EXPECT_EQ(0, int(Set(kText)->AddFlavor(0xA0000000ul, holder)));
}

TEST_F(IndexSets, AStoppedAddFlavorLeavesTheValueKindWholeAndUsable) {
    Records({u"red blue", u"blue green", u"red"});
    Build(0x80000000ul);
    const Entries values = Stored(kText, DBIndexTree::kValueIndex);
    const auto counts = CountRecord(kText, DBIndexTree::kValueIndex);
    const DBLockUser holder(*mUser, 0);
    {
        BuildStopper stop;
        EXPECT_EQ(1, int(Set(kText)->AddFlavor(0x20000000ul, holder)));
    }
    EXPECT_TRUE(Set(kText)->HasIndex(0x80000000ul));
    EXPECT_TRUE(Stored(kText, DBIndexTree::kWordIndex).empty());
    EXPECT_EQ(CountRecord(kText, DBIndexTree::kWordIndex), std::make_pair(-1LL, -1LL));
    EXPECT_EQ(Stored(kText, DBIndexTree::kValueIndex), values);
    EXPECT_EQ(CountRecord(kText, DBIndexTree::kValueIndex), counts);
    // Still usable: found by key, and kept in step.
    DBIndexCursor cursor(Set(kText));
    EXPECT_EQ(0, int(cursor.GetByEntryKey(ValueKey(u"red"), true)));
    EXPECT_EQ(cursor.GetRowKey(), Rid(3));
    const std::u16string more[kColumns] = {u"red", u"", u""};
    Write(4, more);
    HBPosition record = RecordPos(4);
    Set(kText)->IndexAddOrRemove(record, Rid(4), holder, true);
    ExpectAgrees(kText, "after the stop");
    // The set and the index survive the set going.
    DropSets();
    ExpectAgrees(kText, "found again");
}

TEST_F(IndexSets, EntryOffsetsAndLookupsBetweenEntries) {
    Records({u"b", u"d", u"f", u"d"});
    Build(0x80000000ul);
    DBIndexSet& set = *Set(kText);
    long long offset = -1;
    EXPECT_EQ(0, int(set.GetEntryKeyOffset(DBIndexTree::kValueIndex, ValueKey(u"f"), offset)));
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(0, int(set.GetEntryKeyOffset(DBIndexTree::kValueIndex, ValueKey(u"b"), offset)));
    EXPECT_EQ(offset, 1);
    EXPECT_EQ(101, int(set.GetEntryKeyOffset(DBIndexTree::kValueIndex, ValueKey(u"e"), offset)));
    EXPECT_EQ(offset, 2);
    EXPECT_EQ(101, int(set.GetEntryKeyOffset(DBIndexTree::kValueIndex, ValueKey(u"z"), offset)));
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(107, int(set.GetEntryKeyOffset(DBIndexTree::kWordIndex, ValueKey(u"b"), offset)));

    struct Case {
        std::u16string key;
        bool forward;
        int result;
        uint64_t record;  // 0: at an end
    };
    const Case cases[] = {
        {u"d", true, 0, 2},  {u"d", false, 0, 4},  {u"c", true, 101, 2}, {u"c", false, 101, 1},
        {u"e", true, 101, 3}, {u"e", false, 101, 4}, {u"a", false, 101, 0}, {u"z", true, 101, 0},
    };
    DBIndexCursor cursor(Set(kText));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key.begin(), c.key.end()) + (c.forward ? " forward" : " back"));
        EXPECT_EQ(c.result == 0, cursor.HasEntry(ValueKey(c.key)));
        EXPECT_EQ(c.result, int(cursor.GetByEntryKey(ValueKey(c.key), c.forward)));
        if (c.record == 0) {
            EXPECT_TRUE(cursor.GetRowKey() == KBegin || cursor.GetRowKey() == KEnd);
        } else {
            EXPECT_EQ(cursor.GetRowKey(), Rid(c.record));
        }
    }
}

// Whether an entry holds a record outside an excluded set (as a transaction keeps its own
// rows) is read from the entry's list alone; an entry whose list lost its ids (a drop of
// the emptied entry that failed) holds none, where a step onto the entry's first record
// would have moved on to the next entry and answered from it.
TEST_F(IndexSets, AnEntryHoldsARecordOnlyWhenItsOwnListHasOneOutsideTheExcluded) {
    Records({u"b", u"d", u"f", u"d", u"h"});
    Build(0x80000000ul);
    HBPosition root, excluded;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(excluded.PutAnchor(root, HBSerialKey<5>(977)));
    auto exclude = [&](std::initializer_list<uint64_t> ids) {
        excluded.DeleteBelow();
        const uint8_t state = 1;
        for (uint64_t id : ids) ASSERT_TRUE(excluded.Put(Rid(id), &state, 1));
    };
    struct Case {
        std::u16string key;
        std::initializer_list<uint64_t> excludedIds;
        bool holds;
    };
    const Case cases[] = {
        {u"d", {}, true},     {u"d", {2}, true},     {u"d", {2, 4}, false}, {u"d", {1, 3, 5}, true},
        {u"b", {1}, false},   {u"b", {2, 4}, true},  {u"c", {}, false},     {u"a", {}, false},
        {u"z", {}, false},    {u"h", {1, 2, 3, 4}, true},
    };
    const DBIndexCursor cursor(Set(kText));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key.begin(), c.key.end()) + " excluding " + std::to_string(c.excludedIds.size()));
        exclude(c.excludedIds);
        EXPECT_EQ(c.holds, cursor.HasEntry(ValueKey(c.key), excluded));
    }

    // The entry of f keeps its node but loses its ids; the index is opened afresh.
    HBPosition kind, list;
    ASSERT_TRUE(kind.GetAnchor(IndexNode(kText), DBIndexTree::KindKey(DBIndexTree::kValueIndex)));
    ASSERT_TRUE(list.GetAnchor(kind, ValueKey(u"f")));
    list.DeleteBelow();
    list.Disassociate();
    DropSets();
    const DBIndexCursor fresh(Set(kText));
    EXPECT_FALSE(fresh.HasEntry(ValueKey(u"f")));
    exclude({});
    EXPECT_FALSE(fresh.HasEntry(ValueKey(u"f"), excluded));
    EXPECT_TRUE(fresh.HasEntry(ValueKey(u"h")));
    EXPECT_TRUE(fresh.HasEntry(ValueKey(u"d")));
}

// An entry's ids read by one positioned read, as a join's exact probe reads them: all of
// them in order, a missing entry none (-1), an entry holding more than asked for the first
// ones (1), and an entry whose list lost its ids none, where a step onto its first record
// would have answered with the next entry's records.
TEST_F(IndexSets, AnEntrysIdsAreReadFromItsOwnListAlone) {
    Records({u"b", u"d", u"f", u"d", u"h", u"d"});
    Build(0x80000000ul);
    const DBIndexCursor cursor(Set(kText));
    struct Case {
        std::u16string key;
        size_t most;
        int answer;
        std::vector<uint64_t> ids;
    };
    const Case cases[] = {
        {u"d", 8, 0, {2, 4, 6}}, {u"d", 3, 0, {2, 4, 6}}, {u"d", 2, 1, {2, 4}}, {u"b", 8, 0, {1}},
        {u"c", 8, -1, {}},       {u"a", 8, -1, {}},       {u"z", 8, -1, {}},    {u"h", 0, 1, {}},
    };
    std::vector<uint64_t> ids{99};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key.begin(), c.key.end()) + " most " + std::to_string(c.most));
        EXPECT_EQ(c.answer, cursor.ReadEntryIds(ValueKey(c.key), c.most, ids));
        EXPECT_EQ(c.ids, ids);
    }

    HBPosition kind, list;
    ASSERT_TRUE(kind.GetAnchor(IndexNode(kText), DBIndexTree::KindKey(DBIndexTree::kValueIndex)));
    ASSERT_TRUE(list.GetAnchor(kind, ValueKey(u"f")));
    list.DeleteBelow();
    list.Disassociate();
    DropSets();
    const DBIndexCursor fresh(Set(kText));
    EXPECT_EQ(0, fresh.ReadEntryIds(ValueKey(u"f"), 8, ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(0, fresh.ReadEntryIds(ValueKey(u"h"), 8, ids));
    EXPECT_EQ((std::vector<uint64_t>{5}), ids);
}

// An entry's ids read at once from its blocks against its list walked id by id, over lists
// as the list writer stores them: lone ids, dense and whole blocks, runs across blocks,
// ids scattered over many blocks and more ids than asked for.
TEST_F(IndexSets, AnEntrysIdsReadAtOnceAreThoseOfItsListWalked) {
    Records({u"b", u"f", u"h"});
    Build(0x80000000ul);
    HBPosition kind;
    ASSERT_TRUE(kind.GetAnchor(IndexNode(kText), DBIndexTree::KindKey(DBIndexTree::kValueIndex)));
    std::mt19937_64 random(162);
    auto scattered = [&](size_t count, uint64_t below) {
        std::set<uint64_t> ids;
        while (ids.size() < count) ids.insert(random() % below + 1);
        return ids;
    };
    auto run = [](uint64_t from, uint64_t count) {
        std::set<uint64_t> ids;
        for (uint64_t id = from; id < from + count; ++id) ids.insert(id);
        return ids;
    };
    std::vector<std::set<uint64_t>> shapes = {
        {},
        {2},
        {3967, 3968, 3969},
        run(3968, 3968),
        run(3000, 5000),
        scattered(40, 3967),
        scattered(300, 2000),
        scattered(255, 1000000),
        scattered(256, 1000000),
        scattered(257, 1000000),
        scattered(2000, 60000),
    };
    // Dense in one block beside lone ids of the blocks around it.
    std::set<uint64_t> mixed = run(8000, 900);
    mixed.insert({5, 7940, 12000, 12001, 40000});
    shapes.push_back(mixed);
    // Nothing in the first block.
    shapes.push_back({5000, 9000, 200000});
    shapes.push_back(run(7936, 40));
    for (size_t s = 0; s < shapes.size(); ++s) {
        const std::set<uint64_t>& model = shapes[s];
        SCOPED_TRACE("shape " + std::to_string(s) + " of " + std::to_string(model.size()) + " ids");
        {
            DBRidList stored(kind, ValueKey(u"f"), false);
            stored.Clear();
            for (uint64_t id : model) ASSERT_EQ(0, int(stored.Add(Rid(id))));
            stored.FlushCache();
        }
        DropSets();
        const std::vector<uint64_t> walked = WalkedIds(kind, ValueKey(u"f"));
        ASSERT_EQ(std::vector<uint64_t>(model.begin(), model.end()), walked);
        const DBIndexCursor cursor(Set(kText));
        const size_t n = walked.size();
        for (size_t most : {size_t(0), size_t(1), n ? n - 1 : 0, n, n + 1, size_t(256)}) {
            SCOPED_TRACE("most " + std::to_string(most));
            std::vector<uint64_t> ids{99};
            EXPECT_EQ(n > most ? 1 : 0, cursor.ReadEntryIds(ValueKey(u"f"), most, ids));
            EXPECT_EQ(std::vector<uint64_t>(walked.begin(), walked.begin() + long(std::min(n, most))), ids);
        }
        // Stepped onto, then walked from its start: the ids as stored, also with an id
        // filed below its first block between the step and the walk. (A step onto an entry
        // without ids goes on into the next one's.)
        auto stepAndWalk = [&](const std::function<void()>& between) {
            DBIndexCursor entries(Set(kText));
            std::vector<uint64_t> ids;
            if (entries.GetByEntryKey(ValueKey(u"f"), true) != 0) return ids;
            between();
            const DBIndexCursor::EntryList list(entries);
            DBRidListIter walk(&list.Get(), false, false);
            walk.GetBegin();
            HBSerialKey<9> rid;
            while (walk.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
            return ids;
        };
        if (!model.empty()) {
            EXPECT_EQ(walked, stepAndWalk([] {}));
        }
        if (!model.empty() && *model.begin() >= DBBitmap::kBlockIds) {
            auto file = [&](bool add) {
                DBRidList other(kind, ValueKey(u"f"), false);
                if (add) ASSERT_EQ(0, int(other.Add(Rid(1))));
                else ASSERT_TRUE(other.Remove(Rid(1)));
                other.FlushCache();
            };
            std::vector<uint64_t> filed = walked;
            filed.insert(filed.begin(), 1);
            EXPECT_EQ(filed, stepAndWalk([&] { file(true); }));
            EXPECT_EQ(filed, stepAndWalk([] {}));
            file(false);
            EXPECT_EQ(walked, stepAndWalk([] {}));

            // One list walked, moved to another entry and asked about an id of the block
            // the walk began with, then walked again: the other entry's ids from its own
            // first block on.
            const uint64_t shared = *model.begin();
            {
                DBRidList other(kind, ValueKey(u"h"), false);
                ASSERT_EQ(0, int(other.Add(Rid(shared))));
                other.FlushCache();
            }
            auto walk = [](DBRidList& list) {
                std::vector<uint64_t> ids;
                DBRidListIter iter(&list, false, false);
                iter.GetBegin();
                HBSerialKey<9> rid;
                while (iter.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
                return ids;
            };
            DBRidList moved(kind, ValueKey(u"f"), false);
            EXPECT_EQ(walked, walk(moved));
            ASSERT_TRUE(moved.Initialize(kind, ValueKey(u"h"), false));
            EXPECT_TRUE(moved.IsSet(Rid(shared)));
            EXPECT_EQ((std::vector<uint64_t>{3, shared}), walk(moved));
            ASSERT_TRUE(moved.Remove(Rid(shared)));
            moved.FlushCache();
        }
        // The entries beside it keep their own.
        std::vector<uint64_t> ids;
        EXPECT_EQ(0, cursor.ReadEntryIds(ValueKey(u"h"), 8, ids));
        EXPECT_EQ((std::vector<uint64_t>{3}), ids);
        EXPECT_EQ(0, cursor.ReadEntryIds(ValueKey(u"b"), 8, ids));
        EXPECT_EQ((std::vector<uint64_t>{1}), ids);
    }
}

// Id 0 is where a list begins, never a record: a damaged entry whose first block holds it
// (stored whole, or as an entry of its own) is read at once without it, as it is walked,
// and its first record is the one after it.
TEST_F(IndexSets, AnEntrysIdsReadAtOnceLeaveOutIdZeroAsItsWalkDoes) {
    Records({u"b", u"f", u"h"});
    Build(0x80000000ul);
    HBPosition kind;
    ASSERT_TRUE(kind.GetAnchor(IndexNode(kText), DBIndexTree::KindKey(DBIndexTree::kValueIndex)));
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "a whole block" : "entries of their own");
        ASSERT_TRUE(kind.Delete(ValueKey(u"f")));
        {
            HBPosition entry(kind, ValueKey(u"f"));
            if (whole) {
                unsigned char block[DBBitmap::kBlockBytes] = {};
                block[3] = 0x21;  // ids 0 and 5
                ASSERT_TRUE(entry.Put(HBSerialKey<9>(uint64_t(0)), block, DBBitmap::kBlockBytes));
            } else {
                ASSERT_TRUE(entry.Put(HBSerialKey<9>(uint64_t(0)), nullptr, 0));
                ASSERT_TRUE(entry.Put(HBSerialKey<9>(uint64_t(5)), nullptr, 0));
            }
        }
        DropSets();
        const std::vector<uint64_t> walked = WalkedIds(kind, ValueKey(u"f"));
        EXPECT_EQ((std::vector<uint64_t>{5}), walked);
        const DBIndexCursor cursor(Set(kText));
        std::vector<uint64_t> ids;
        EXPECT_EQ(0, cursor.ReadEntryIds(ValueKey(u"f"), 8, ids));
        EXPECT_EQ(walked, ids);
        uint64_t first = 0;
        EXPECT_EQ(1, ReadFirstEntryId(kind, ValueKey(u"f"), first));
        EXPECT_EQ(5u, first);
    }
}

// An entry's first block made of ids of their own and runs: the first id read at once is
// the first its walk gives, where a run later in a lone id's word replaces that word, where
// the next id lies in a later word or block, and where the entry ends.
TEST_F(IndexSets, AnEntrysFirstIdReadAtOnceIsTheFirstItsWalkGives) {
    Records({u"b", u"f", u"h"});
    Build(0x80000000ul);
    HBPosition kind;
    ASSERT_TRUE(kind.GetAnchor(IndexNode(kText), DBIndexTree::KindKey(DBIndexTree::kValueIndex)));
    // Each entry of the block: its id and, for a run, its words from the id's word on
    // (big-endian, the lowest id in the last byte's lowest bit); none for an id of its own.
    struct Part {
        uint64_t id;
        std::vector<unsigned char> run;
    };
    const std::vector<std::pair<const char*, std::vector<Part>>> cases = {
        {"one id", {{5, {}}}},
        {"two ids of one word", {{5, {}}, {9, {}}}},
        {"an id and a run in its word replacing it", {{5, {}}, {6, {0, 0, 0, 0x80}}}},
        {"an id and a run in its word below it", {{30, {}}, {31, {0, 0, 0, 0x04}}}},
        {"an id and a run in its word keeping it", {{5, {}}, {6, {0, 0, 0, 0xA0}}}},
        {"an id and a run in the next word", {{5, {}}, {40, {0, 0, 0x01, 0}}}},
        {"an id and one in the next block", {{5, {}}, {DBBitmap::kBlockIds + 2, {}}}},
        {"an id past the first block's first word", {{DBBitmap::kBlockIds + 70, {}}, {DBBitmap::kBlockIds + 71, {}}}},
        {"id 0 and another", {{0, {}}, {7, {}}}},
        {"a run and an id", {{32, {0, 0, 0, 0x02}}, {36, {}}}},
    };
    for (const auto& [name, parts] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(kind.Delete(ValueKey(u"f")));
        {
            HBPosition entry(kind, ValueKey(u"f"));
            for (const Part& part : parts)
                ASSERT_TRUE(entry.Put(HBSerialKey<9>(part.id), part.run.empty() ? nullptr : part.run.data(),
                                      uint32_t(part.run.size())));
        }
        DropSets();
        const std::vector<uint64_t> walked = WalkedIds(kind, ValueKey(u"f"));
        ASSERT_FALSE(walked.empty());
        uint64_t first = 0;
        EXPECT_EQ(1, ReadFirstEntryId(kind, ValueKey(u"f"), first));
        EXPECT_EQ(walked.front(), first);
    }
}

TEST_F(IndexSets, ACursorWalksEntriesAndTheirRecords) {
    Records({u"red blue", u"blue", u"green red"});
    Build(0x80000000ul | 0x20000000ul);
    DBIndexCursor cursor(Set(kText));
    cursor.SetFlavor(DBIndexTree::kWordIndex);
    // Record by record: every posting in entry order (blue, green, red).
    std::vector<uint64_t> postings;
    while (cursor.GetNext() && postings.size() < 20) postings.push_back(cursor.GetRowKey().GetSerialKeyValue());
    EXPECT_EQ(postings, (std::vector<uint64_t>{1, 2, 3, 1, 3}));
    // Entry by entry, with each entry's key and list.
    DBIndexCursor entries(Set(kText));
    entries.SetFlavor(DBIndexTree::kWordIndex);
    entries.SetEntrySteps(true);
    std::vector<std::string> keys;
    std::vector<std::set<uint64_t>> lists;
    while (entries.GetNext() && keys.size() < 20) {
        HBKey<255> key{std::in_place, 0};
        ASSERT_EQ(0, int(entries.GetEntryAsKey(key)));
        keys.push_back(KeyBytes(key));
        DBIndexCursor::EntryList list(entries);
        lists.push_back(SetTest::Ids(&list.Get()));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{KeyBytes(WordKey(u"blue")), KeyBytes(WordKey(u"green")),
                                              KeyBytes(WordKey(u"red"))}));
    EXPECT_EQ(lists, (std::vector<std::set<uint64_t>>{{1, 2}, {3}, {1, 3}}));
    EXPECT_EQ(Set(kText)->GetIndexTree()->GetRowCount(DBIndexTree::kWordIndex), 5);
}

// The value kind's bin is named by the key that KBegin is made of; walks cross it all the
// same, record by record and entry by entry, from the start or from an entry found.
TEST_F(IndexSets, ACursorWalksTheValueIndexAcrossItsEntries) {
    Records({u"b", u"d", u"f", u"d"});
    Build(0x80000000ul);
    DBIndexCursor records(Set(kText));
    std::vector<uint64_t> postings;
    while (records.GetNext() && postings.size() < 20) postings.push_back(records.GetRowKey().GetSerialKeyValue());
    EXPECT_EQ(postings, (std::vector<uint64_t>{1, 2, 4, 3}));
    DBIndexCursor entries(Set(kText));
    entries.SetEntrySteps(true);
    ASSERT_EQ(0, int(entries.GetByEntryKey(ValueKey(u"d"), true)));
    ASSERT_TRUE(entries.GetNext());
    HBKey<255> key{std::in_place, 0};
    ASSERT_EQ(0, int(entries.GetEntryAsKey(key)));
    EXPECT_EQ(KeyBytes(key), KeyBytes(ValueKey(u"f")));
    EXPECT_FALSE(entries.GetNext());
    ASSERT_EQ(0, int(entries.GetByEntryKey(ValueKey(u"d"), false)));
    ASSERT_TRUE(entries.GetPrev());
    ASSERT_EQ(0, int(entries.GetEntryAsKey(key)));
    EXPECT_EQ(KeyBytes(key), KeyBytes(ValueKey(u"b")));
}

TEST_F(IndexSets, DeletingTheIndexLeavesNoNode) {
    Records({u"red"});
    Build(0x80000000ul);
    EXPECT_TRUE(IndexNode(kText).IsValid());
    Set(kText)->DeleteIndex();
    EXPECT_EQ(Set(kText)->GetError(), DBIndexSet::kNoIndex);
    {
        DBIndexCursor cursor(Set(kText));
        EXPECT_FALSE(cursor.GetNext());
    }
    DropSets();
    EXPECT_FALSE(IndexNode(kText).IsValid());
    DBIndexSetPtr again;
    EXPECT_EQ(DBIndexSet::kNoIndex, int(again.Reset(*mUser, Table(), mFields[kText])));
}

TEST_F(IndexSets, TwoSessionsMaintainOneFieldFromTwoThreads) {
    Build(kAllKinds);
    DBSession otherSession{8};
    OtherUser other(mFile.get(), &otherSession, Table());
    DBIndexSetPtr mine = Set(kText), theirs;
    (void)theirs.Reset(*other.mUser, Table(), mFields[kText]);
    ASSERT_TRUE(theirs && theirs->GetIndexTree());
    ASSERT_EQ(&mine->GetIndexTree()->GetData(), &theirs->GetIndexTree()->GetData());
    static const std::u16string texts[] = {u"red blue", u"blue green", u"caf\u00E9 red", u"", u"green"};
    constexpr int kPerThread = 40;
    // The records are written first; each session indexes its own half.
    for (uint64_t id = 1; id <= 2 * kPerThread; ++id) {
        const std::u16string values[kColumns] = {texts[id % 5], u"", u""};
        Write(id, values);
        other.mProxy->mMaster->Add(Rid(id));
    }
    auto work = [&](DBIndexSetPtr set, const DBFileUser* user, uint64_t first) {
        const DBLockUser holder(*user, 0);
        for (uint64_t id = first; id <= 2 * kPerThread; id += 2) {
            HBPosition record = RecordPos(id);
            set->IndexAddOrRemove(record, Rid(id), holder, true);
            DBRow row(Rid(id), 0);
            DBIndexTree::EntryList list(*set->GetIndexTree(), row);
            (void)list.Get().GetCount();
        }
        for (uint64_t id = first; id <= 2 * kPerThread; id += 4) {
            HBPosition record = RecordPos(id);
            set->IndexAddOrRemove(record, Rid(id), holder, false);
        }
    };
    std::thread a(work, mine, mUser.get(), uint64_t(1));
    std::thread b(work, theirs, other.mUser.get(), uint64_t(2));
    a.join();
    b.join();
    for (uint64_t id = 1; id <= 2 * kPerThread; ++id)
        if ((id - 1) % 4 == 0 || (id - 2) % 4 == 0) Drop(id);
    theirs = DBIndexSetPtr();
    other.mProxy->ClearIndexSets();
    ExpectAgrees(kText, "two threads");
}

// One session asks for entries after each change another session makes to the index (a
// record filed under its value or dropped from it, an entry made or left without records,
// new values filed among the others so that pages split): each answer is the index as the
// change left it, though the asking session's last descent and the pages' kept places were
// taken before the change.
TEST_F(IndexSets, EntriesAskedAfterAnotherSessionsChangesAreAsTheChangesLeftThem) {
    const unsigned seed = 20261231u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto value = [](uint64_t n) { return u"value " + std::u16string(1, char16_t(u'a' + n % 26)) + u" " +
                                                std::u16string(n / 26 + 1, u'x'); };
    constexpr uint64_t kRecords = 300, kValues = 90;
    std::map<std::u16string, std::set<uint64_t>> model;  // each value's records in the index
    for (uint64_t id = 1; id <= kRecords; ++id) {
        const std::u16string values[kColumns] = {value(id % kValues), u"", u""};
        Write(id, values);
        model[values[0]].insert(id);
    }
    Build(0x80000000ul);
    DBSession otherSession{8};
    OtherUser other(mFile.get(), &otherSession, Table());
    for (uint64_t id = 1; id <= kRecords; ++id) other.mProxy->mMaster->Add(Rid(id));
    DBIndexSetPtr mine = Set(kText), theirs;
    (void)theirs.Reset(*other.mUser, Table(), mFields[kText]);
    ASSERT_TRUE(theirs && theirs->GetIndexTree());
    DBIndexCursor cursor(theirs);
    const DBLockUser holder(*mUser, 0);
    uint64_t next = kRecords + 1;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint64_t id = 1 + random() % (next - 1);
        std::u16string text = value(id % kValues);
        if (step % 8 == 7) {
            // A new record under a new, longer value.
            id = next++;
            text = value(kValues + id);
            const std::u16string values[kColumns] = {text, u"", u""};
            Write(id, values);
            other.mProxy->mMaster->Add(Rid(id));
        } else if (id > kRecords) {
            text = value(kValues + id);
        }
        // Asked before the change, so that the change comes after the asking thread's descent.
        EXPECT_EQ(cursor.HasEntry(ValueKey(text)), !model[text].empty());
        const bool filed = model[text].count(id) > 0;
        HBPosition record = RecordPos(id);
        mine->IndexAddOrRemove(record, Rid(id), holder, !filed);
        if (filed) model[text].erase(id);
        else model[text].insert(id);
        EXPECT_EQ(cursor.HasEntry(ValueKey(text)), !model[text].empty()) << (filed ? "dropped" : "filed");
        const std::u16string beside = value(random() % (kValues + next));
        EXPECT_EQ(cursor.HasEntry(ValueKey(beside)), !model[beside].empty());
    }
}

// One session files and drops the records of one value again and again (its entry made
// and dropped each time) while another session's thread asks for entries: the entry of
// records left alone always holds one, is placed on its first record and reads all its ids
// at once (with a probe kept from read to read and without), a value never filed never
// holds one, the churned entry's ids read at once are always some of its own records in
// order, and a nearest-entry read past a value gives the first record of one of the two.
TEST_F(IndexSets, EntriesAskedBesideAnotherSessionsWritesAnswerForTheEntriesLeftAlone) {
    static const std::u16string kept = u"red", churned = u"green";
    constexpr uint64_t kKept = 6, kChurned = 60;
    for (uint64_t id = 1; id <= kKept + kChurned; ++id) {
        const std::u16string values[kColumns] = {id <= kKept ? kept : churned, u"", u""};
        Write(id, values);
    }
    Build(0x80000000ul);
    DBSession otherSession{8};
    OtherUser other(mFile.get(), &otherSession, Table());
    for (uint64_t id = 1; id <= kKept + kChurned; ++id) other.mProxy->mMaster->Add(Rid(id));
    DBIndexSetPtr mine = Set(kText), theirs;
    (void)theirs.Reset(*other.mUser, Table(), mFields[kText]);
    ASSERT_TRUE(theirs && theirs->GetIndexTree());
    const HBKey<255> keptKey = ValueKey(kept), absentKey = ValueKey(u"violet"), churnedKey = ValueKey(churned);
    const std::vector<uint64_t> keptIds = {1, 2, 3, 4, 5, 6};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const DBLockUser holder(*mUser, 0);
        for (int round = 0; round < 12; ++round) {
            for (bool add : {false, true})
                for (uint64_t id = kKept + 1; id <= kKept + kChurned; ++id) {
                    HBPosition record = RecordPos(id);
                    mine->IndexAddOrRemove(record, Rid(id), holder, add);
                }
        }
        done = true;
    });
    int asked = 0, wrong = 0;
    DBIndexCursor cursor(theirs);
    // Reads with a probe kept from read to read (one hold each) and without.
    DBEntryProbe keptProbe;
    while (!done.load() || asked < 50) {
        ++asked;
        if (!cursor.HasEntry(keptKey) || cursor.HasEntry(absentKey)) ++wrong;
        if (cursor.GetByEntryKey(keptKey, true) != 0 || cursor.GetRowKey() != Rid(1)) ++wrong;
        // Looked up and walked whole: the kept entry's ids, and a churned entry's in order.
        for (const HBKey<255>* key : {&keptKey, &churnedKey}) {
            if (cursor.GetByEntryKey(*key, true) != 0) {
                if (key == &keptKey) ++wrong;
                continue;
            }
            std::vector<uint64_t> ids;
            {
                const DBIndexCursor::EntryList list(cursor);
                DBRidListIter walk(&list.Get(), false, false);
                walk.GetBegin();
                HBSerialKey<9> rid;
                while (walk.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
            }
            if (key == &keptKey ? ids != keptIds : !std::is_sorted(ids.begin(), ids.end())) ++wrong;
            if (key == &churnedKey)
                for (uint64_t id : ids)
                    if (id <= kKept || id > kKept + kChurned) ++wrong;
        }
        for (DBEntryProbe* probe : {static_cast<DBEntryProbe*>(nullptr), &keptProbe}) {
            std::vector<uint64_t> ids;
            if (cursor.ReadEntryIds(keptKey, 256, ids, probe) != 0 || ids != keptIds) ++wrong;
            if (cursor.ReadEntryIds(absentKey, 256, ids, probe) != -1 || !ids.empty()) ++wrong;
            if (cursor.ReadEntryIds(churnedKey, 256, ids, probe) > 0 || !std::is_sorted(ids.begin(), ids.end()) ||
                std::adjacent_find(ids.begin(), ids.end()) != ids.end())
                ++wrong;
            for (uint64_t id : ids)
                if (id <= kKept || id > kKept + kChurned) ++wrong;
        }
        // The nearest entries past values on either side of both: the kept entry's first
        // record, or a churned record while its entry holds one.
        const auto wanted = [](const HBAbstractKey&) { return true; };
        const auto onward = [] { return true; };
        const HBKey<255> between = ValueKey(u"orange"), before = ValueKey(u"blue");
        uint64_t first = 0;
        if (!cursor.FirstIdPastEntry(between, true, wanted, onward, first) || first != 1) ++wrong;
        if (!cursor.FirstIdPastEntry(absentKey, false, wanted, onward, first) || first != 1) ++wrong;
        if (!cursor.FirstIdPastEntry(before, true, wanted, onward, first) ||
            (first != 1 && (first <= kKept || first > kKept + kChurned)))
            ++wrong;
        if (cursor.FirstIdPastEntry(between, false, wanted, onward, first) &&
            (first <= kKept || first > kKept + kChurned))
            ++wrong;
    }
    writer.join();
    EXPECT_EQ(wrong, 0) << "of " << asked;
    theirs = DBIndexSetPtr();
    other.mProxy->ClearIndexSets();
    ExpectAgrees(kText, "after the churn");
}

// One session's commits take two of every three records' entries out and put them back
// by turns, gathered and applied together (entries emptied and made side by side, stepped
// to and read in runs under one hold of the file, those made known missing without a
// step), while another session's thread reads entries: an entry left alone always holds
// its one record, a churned one its own record or nothing, and the index agrees with the
// records after the churn.
TEST_F(IndexSets, GatheredChangesAppliedBesideAnotherSessionsReadsAnswerForTheEntriesLeftAlone) {
    constexpr uint64_t kRecords = 240;
    auto valueOf = [](uint64_t id) {
        const std::string text = "v" + std::string(id < 10 ? 2 : id < 100 ? 1 : 0, '0') + std::to_string(id);
        return std::u16string(text.begin(), text.end());
    };
    for (uint64_t id = 1; id <= kRecords; ++id) {
        const std::u16string values[kColumns] = {valueOf(id), u"", u""};
        Write(id, values);
    }
    Build(0x80000000ul);
    DBSession otherSession{8};
    OtherUser other(mFile.get(), &otherSession, Table());
    for (uint64_t id = 1; id <= kRecords; ++id) other.mProxy->mMaster->Add(Rid(id));
    DBIndexSetPtr mine = Set(kText), theirs;
    (void)theirs.Reset(*other.mUser, Table(), mFields[kText]);
    ASSERT_TRUE(theirs && theirs->GetIndexTree());
    const unsigned long readBefore = DBIndexTree::sEntriesReadInRuns.load();
    const unsigned long missingBefore = DBIndexTree::sEntriesKnownMissing.load();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const DBLockUser holder(*mUser, 0);
        // Each commit takes one of the churned halves out and puts the other back; the
        // last puts them all back.
        std::set<uint64_t> out;
        for (int round = 0; round <= 32; ++round) {
            DBIndexChanges changes;
            for (uint64_t id = 1; id <= kRecords; ++id) {
                if (id % 3 == 0) continue;
                const bool in = round == 32 || (id % 3 == 1) == (round % 2 == 1);
                if (in != (out.count(id) != 0)) continue;
                HBPosition record = RecordPos(id);
                mine->GatherAddOrRemove(record, Rid(id), in, changes);
                if (in) out.erase(id);
                else out.insert(id);
            }
            mine->ApplyChanges(changes, holder);
        }
        done = true;
    });
    int asked = 0, wrong = 0;
    DBIndexCursor cursor(theirs);
    DBEntryProbe probe;
    while (!done.load() || asked < 50) {
        const uint64_t id = 1 + uint64_t(asked++) % kRecords;
        const HBKey<255> key = ValueKey(valueOf(id));
        std::vector<uint64_t> ids;
        const int read = cursor.ReadEntryIds(key, 16, ids, asked % 2 ? &probe : nullptr);
        if (id % 3 == 0 ? read != 0 || ids != std::vector<uint64_t>{id}
                        : read > 0 || (!ids.empty() && ids != std::vector<uint64_t>{id}))
            ++wrong;
        if (id % 3 == 0 && !cursor.HasEntry(key)) ++wrong;
    }
    writer.join();
    EXPECT_EQ(wrong, 0) << "of " << asked;
    EXPECT_GT(DBIndexTree::sEntriesReadInRuns.load() - readBefore, 1000u);
    EXPECT_GT(DBIndexTree::sEntriesKnownMissing.load() - missingBefore, 500u);
    theirs = DBIndexSetPtr();
    other.mProxy->ClearIndexSets();
    ExpectAgrees(kText, "after the churn");
}

// The ids of the entry's list under kind read a block at a time, each block found by a
// search of its own from the last one's end.
std::vector<uint64_t> BlockByBlockIds(const HBPosition& kind, const HBAbstractKey& entry) {
    std::vector<uint64_t> ids;
    HBPosition node;
    if (!node.GetAnchor(kind, entry)) return ids;
    DBBitmap block;
    uint64_t first = 0;
    while (block.LoadFrom(node, first)) {
        block.CursorBefore();
        uint64_t id;
        while (block.NextRid(id))
            if (id != 0) ids.push_back(id);
        if (block.First() > DBBitmap::kMaxRid - DBBitmap::kBlockIds) break;
        first = block.First() + DBBitmap::kBlockIds;
    }
    return ids;
}

// Entries of many blocks, some lying whole on a page and some over pages (lone ids far
// apart, runs of neighbours, more entries than a page's run holds), looked up and walked
// against their lists read block by block; then again while another session's thread
// takes records out of the same entries and files them again: the ids left alone are
// always there, every id walked is the entry's own, in order; and the other session's
// later changes are seen by the next lookup.
TEST_F(IndexSets, AnEntryOfManyBlocksLookedUpIsWalkedAsItsBlocksReadOneByOne) {
    const unsigned seed = 1901;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](uint64_t n) { return uint64_t(random() % n); };
    constexpr uint64_t B = DBBitmap::kBlockIds;
    const std::u16string words[] = {u"b", u"d", u"f", u"h", u"k", u"m", u"p", u"s", u"v"};
    constexpr size_t kWords = std::size(words);
    const size_t counts[kWords] = {1, 2, 7, 30, 63, 64, 65, 200, 600};
    std::map<uint64_t, size_t> wordOf;  // record id -> word
    std::vector<std::set<uint64_t>> model(kWords);
    for (size_t w = 0; w < kWords; ++w) {
        while (model[w].size() < counts[w]) {
            // Mostly lone ids in blocks of their own, some runs of neighbours.
            uint64_t id = 1 + pick(400 * B);
            const uint64_t run = pick(4) == 0 ? 1 + pick(40) : 1;
            for (uint64_t k = 0; k < run && model[w].size() < counts[w]; ++k, ++id)
                if (!wordOf.count(id)) wordOf[id] = w, model[w].insert(id);
        }
    }
    for (const auto& [id, w] : wordOf) {
        const std::u16string values[kColumns] = {words[w], u"", u""};
        Write(id, values);
    }
    Build(0x80000000ul);
    HBPosition kind;
    ASSERT_TRUE(kind.GetAnchor(IndexNode(kText), DBIndexTree::KindKey(DBIndexTree::kValueIndex)));
    std::vector<HBKey<255>> keys;
    for (const std::u16string& word : words) keys.push_back(ValueKey(word));
    auto looked = [&](DBIndexCursor& cursor, size_t w) {
        std::vector<uint64_t> ids;
        if (cursor.GetByEntryKey(keys[w], true) != 0) return ids;
        HBKey<255> at{std::in_place, 0};
        if (cursor.GetEntryAsKey(at) != 0 || at != keys[w]) return ids;
        const DBIndexCursor::EntryList list(cursor);
        DBRidListIter walk(&list.Get(), false, false);
        walk.GetBegin();
        HBSerialKey<9> rid;
        while (walk.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
        return ids;
    };
    DBIndexCursor cursor(Set(kText));
    for (size_t w = 0; w < kWords; ++w) {
        SCOPED_TRACE("entry of " + std::to_string(counts[w]));
        const std::vector<uint64_t> expected(model[w].begin(), model[w].end());
        ASSERT_EQ(expected, BlockByBlockIds(kind, keys[w]));
        EXPECT_EQ(expected, looked(cursor, w));
        EXPECT_EQ(expected, looked(cursor, w));  // the entry's kept list
    }

    // A third of each entry's records taken out and filed again by another session.
    DBSession otherSession{8};
    OtherUser other(mFile.get(), &otherSession, Table());
    for (const auto& entry : wordOf) other.mProxy->mMaster->Add(Rid(entry.first));
    DBIndexSetPtr theirs;
    (void)theirs.Reset(*other.mUser, Table(), mFields[kText]);
    ASSERT_TRUE(theirs && theirs->GetIndexTree());
    std::vector<uint64_t> churned;
    std::set<uint64_t> churnedSet;
    for (const auto& entry : wordOf)
        if (pick(3) == 0) churned.push_back(entry.first), churnedSet.insert(entry.first);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const DBLockUser holder(*other.mUser, 0);
        for (int round = 0; round < 6; ++round)
            for (bool add : {false, true})
                for (uint64_t id : churned) {
                    HBPosition record = RecordPos(id);
                    theirs->IndexAddOrRemove(record, Rid(id), holder, add);
                }
        done = true;
    });
    int asked = 0, wrong = 0;
    while (!done.load() || asked < 20) {
        const size_t w = size_t(asked++) % kWords;
        const std::vector<uint64_t> ids = looked(cursor, w);
        if (!std::is_sorted(ids.begin(), ids.end()) || std::adjacent_find(ids.begin(), ids.end()) != ids.end()) ++wrong;
        size_t kept = 0;
        for (uint64_t id : ids) {
            if (!model[w].count(id)) ++wrong;
            if (!churnedSet.count(id)) ++kept;
        }
        size_t keptModel = 0;
        for (uint64_t id : model[w]) keptModel += churnedSet.count(id) ? 0 : 1;
        if (kept != keptModel) ++wrong;
    }
    writer.join();
    EXPECT_EQ(wrong, 0) << "of " << asked;
    for (size_t w = 0; w < kWords; ++w) {
        SCOPED_TRACE("after the churn, entry of " + std::to_string(counts[w]));
        const std::vector<uint64_t> expected(model[w].begin(), model[w].end());
        EXPECT_EQ(expected, BlockByBlockIds(kind, keys[w]));
        EXPECT_EQ(expected, looked(cursor, w));
    }

    // The other session takes each entry's first record out and files a new one past its
    // last and one between: the next lookup walks the entry as it stands.
    const DBLockUser holder(*other.mUser, 0);
    uint64_t fresh = 401 * B;
    for (size_t w = 0; w < kWords; ++w) {
        SCOPED_TRACE("changed by the other session, entry of " + std::to_string(counts[w]));
        ASSERT_FALSE(looked(cursor, w).empty());
        const uint64_t gone = *model[w].begin();
        HBPosition goneRecord = RecordPos(gone);
        theirs->IndexAddOrRemove(goneRecord, Rid(gone), holder, false);
        model[w].erase(gone);
        for (uint64_t id : {fresh + 3 * B * w, 1 + pick(400 * B)}) {
            if (wordOf.count(id)) continue;
            const std::u16string values[kColumns] = {words[w], u"", u""};
            Write(id, values);
            wordOf[id] = w;
            other.mProxy->mMaster->Add(Rid(id));
            HBPosition record = RecordPos(id);
            theirs->IndexAddOrRemove(record, Rid(id), holder, true);
            model[w].insert(id);
        }
        const std::vector<uint64_t> expected(model[w].begin(), model[w].end());
        EXPECT_EQ(expected, looked(cursor, w));
        EXPECT_EQ(expected, BlockByBlockIds(kind, keys[w]));
    }
    kind.Disassociate();
    theirs = DBIndexSetPtr();
    other.mProxy->ClearIndexSets();
}

}  // namespace
}  // namespace Quarn::IndexTest

namespace Quarn::IndexTest {
namespace {

bool IsValueEntry(const HBAbstractKey& key) {
    return key != DBMetaTree::KNullEntry && key != DBMetaTree::KInvalidEntry && key != DBMetaTree::KTooLongEntry;
}

// A nearest-value lookup walked as a cursor walks it: onto the key's entry or the nearest
// one in the direction, a step on from the key's own (unless, left without ids, the cursor
// has passed it already), then entry by entry until one holds an id, past at most limit
// entries of empty or invalid values (entries without ids are passed over).
bool WalkedFirstId(DBIndexCursor& cursor, const HBAbstractKey& from, bool forward, int limit, uint64_t& first) {
    auto step = [&]() { return forward ? cursor.GetNext() : cursor.GetPrev(); };
    HBKey<255> entry{std::in_place, 0};
    if (cursor.GetByEntryKey(from, forward) == 0 && cursor.GetEntryAsKey(entry) == 0 && entry == from && !step())
        return false;
    for (int steps = 0, passed = 0;; ++steps) {
        if (cursor.GetEntryAsKey(entry) != 0) return false;
        if (IsValueEntry(entry)) {
            const DBIndexCursor::EntryList list(cursor);
            HBSerialKey<9> rid{std::in_place, 0};
            if (list.Get().NextAfter(DBRow::MakeKey(KBegin), rid)) {
                first = rid.GetSerialKeyValue();
                return true;
            }
        } else if (passed++ >= limit) {
            return false;
        }
        if (steps > 10000 || !step()) return false;
    }
}

HBKey<255> KeyOf(const std::string& bytes) {
    HBKey<255> key{std::in_place, 0};
    key = reinterpret_cast<const unsigned char*>(bytes.data());
    return key;
}

// The records of a round of random indexes, 0 to 60 of records 1..80 holding a text of
// a few words (ties among them) and a number, each at times empty; any index built
// before is dropped.
void IndexSets::WriteRandomRound(std::mt19937& random, int round) {
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const std::u16string words[] = {u"a", u"b", u"bb", u"c", u"d", u"dd", u"e", u"f", u"g", u"h", u"z"};
    DropSets();
    for (int c : {int(kText), int(kNumber)})
        if (Set(c) && Set(c)->GetIndexTree()) Set(c)->DeleteIndex();
    DropSets();
    const int records = round % 6 == 0 ? 0 : 1 + pick(60);
    for (int id = 1; id <= 80; ++id) {
        const bool present = id <= records;
        const std::u16string text = present && pick(8) != 0 ? words[pick(11)] : u"";
        const std::u16string number =
            present && pick(8) != 0 ? std::u16string(pick(2) ? u"-" : u"") + char16_t(u'0' + pick(10)) +
                                          (pick(2) ? u"." + std::u16string(1, char16_t(u'0' + pick(10))) : u"")
                                    : u"";
        const std::u16string values[kColumns] = {text, number, u""};
        Write(uint64_t(id), values);
    }
}

// The column's value index of the round built, then some entries left without ids and,
// at times, a value in place of an entry's node past the last; probes receives every
// entry's key, one just below and one just above each, keys before the first and past the
// last, the empty value's and one past every word.
void IndexSets::BuildRandomIndex(std::mt19937& random, int c, std::vector<std::string>& probes) {
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    ASSERT_TRUE(Set(c));
    ASSERT_EQ(0, int(Set(c)->IndexAll(0x80000000ul)));
    const Entries stored = Stored(c, DBIndexTree::kValueIndex);
    HBPosition kind;
    const bool hasKind = kind.GetAnchor(IndexNode(c), DBIndexTree::KindKey(DBIndexTree::kValueIndex));
    std::vector<std::string> keys;
    for (const auto& [bytes, ids] : stored)
        if (BelowEnd(bytes) && bytes.size() > 2) keys.push_back(bytes);
    // Some entries lose their ids; a value stands in place of a node between others.
    if (hasKind) {
        for (const std::string& bytes : keys) {
            if (pick(5) != 0) continue;
            HBPosition list;
            ASSERT_TRUE(list.GetAnchor(kind, KeyOf(bytes)));
            list.DeleteBelow();
        }
        // (Past the last entry: a cursor's walk ends at one, where the tree's own
        // search for the nearest entry passes it over.)
        if (pick(2) == 0) {
            const unsigned char one = 1;
            ASSERT_TRUE(kind.Put(KeyOf(std::string("\x02\x01\xfd", 3)), &one, 1));
        }
    }
    kind.Disassociate();
    DropSets();
    probes = {std::string("\x02\x01\x01", 3), std::string("\x02\x01\xfe", 3), KeyBytes(ValueKey(u"")),
              KeyBytes(ValueKey(u"zz"))};
    for (const std::string& bytes : keys) {
        probes.push_back(bytes);
        std::string above = bytes;
        above.push_back('\x01');
        ++above[0];
        ++above[1];
        probes.push_back(above);
        std::string below = bytes;
        if (static_cast<unsigned char>(below.back()) > 1) {
            --below.back();
            probes.push_back(below);
        }
    }
}

// Nearest-value lookups over random indexes of texts and of numbers, read by steps over
// the entries' keys and each entry's first block against the cursor's walk: from every
// entry, just below and just above each, before the first and past the last, both ways,
// with entries left without ids, a value in place of an entry's node, the kept list of one
// entry, and walks stopped after a few entries.
TEST_F(IndexSets, ANearestEntrysFirstIdReadAtOnceIsTheOneTheCursorWalksTo) {
    std::mt19937 random(1621);
    int compared = 0, found = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteRandomRound(random, round);
        for (int c : {int(kText), int(kNumber)}) {
            SCOPED_TRACE(c == kText ? "texts" : "numbers");
            std::vector<std::string> probes;
            BuildRandomIndex(random, c, probes);
            if (HasFatalFailure()) return;
            DBIndexCursor walker(Set(c));
            walker.SetEntrySteps(true);
            const DBIndexCursor reader(Set(c));
            // The kept list, when the walk has opened one, stands for its entry.
            for (const std::string& bytes : probes) {
                const HBKey<255> probe = KeyOf(bytes);
                for (bool forward : {true, false}) {
                    for (int limit : {0, 1, 10001}) {
                        uint64_t walked = 0, read = 0, readBefore = 0;
                        int asked = 0;
                        auto readFirst = [&](uint64_t& first) {
                            asked = 0;
                            return reader.FirstIdPastEntry(
                                probe, forward, [](const HBAbstractKey& at) { return IsValueEntry(at); },
                                [&]() { return ++asked <= limit; }, first);
                        };
                        // Read before the walk (the kept list another entry's, or none) and
                        // after it (the kept list, once the walk opened one, the answer's).
                        const bool readBeforeOne = readFirst(readBefore);
                        const bool walkedOne = WalkedFirstId(walker, probe, forward, limit, walked);
                        const bool readOne = readFirst(read);
                        SCOPED_TRACE("probe " + std::to_string(bytes.size()) + " bytes " +
                                     (forward ? "higher" : "lower") + " limit " + std::to_string(limit));
                        ASSERT_EQ(walkedOne, readOne);
                        ASSERT_EQ(walkedOne, readBeforeOne);
                        if (walkedOne) {
                            EXPECT_EQ(walked, read);
                            EXPECT_EQ(walked, readBefore);
                        }
                        ++compared;
                        found += walkedOne ? 1 : 0;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(found, compared / 3);
}

// An entry's ids read under one hold by a probe kept from read to read against the search
// and the read made apart, over random indexes of texts and of numbers: at every entry,
// just below and just above each, before the first and past the last, entries of more ids
// than asked for, entries left without ids, a value in place of an entry's node, the kept
// list of one entry, and records filed again between passes with the probe kept.
TEST_F(IndexSets, AnEntrysIdsReadUnderOneHoldAreThoseOfTheSearchAndTheReadApart) {
    std::mt19937 random(1622);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const std::u16string words[] = {u"a", u"b", u"bb", u"c", u"d", u"dd", u"e", u"f", u"g", u"h", u"z"};
    auto text = [&](bool present) { return present && pick(8) != 0 ? words[pick(11)] : std::u16string(); };
    auto number = [&](bool present) {
        return present && pick(8) != 0 ? std::u16string(pick(2) ? u"-" : u"") + char16_t(u'0' + pick(10)) +
                                             (pick(2) ? u"." + std::u16string(1, char16_t(u'0' + pick(10))) : u"")
                                       : std::u16string();
    };
    const DBLockUser holder(*mUser, 0);
    int compared = 0, found = 0, more = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DropSets();
        for (int c : {int(kText), int(kNumber)})
            if (Set(c) && Set(c)->GetIndexTree()) Set(c)->DeleteIndex();
        DropSets();
        const int records = round % 5 == 0 ? 0 : 1 + pick(400);
        for (int id = 1; id <= 420; ++id) {
            const std::u16string values[kColumns] = {text(id <= records), number(id <= records), u""};
            Write(uint64_t(id), values);
        }
        for (int c : {int(kText), int(kNumber)}) ASSERT_EQ(0, int(Set(c)->IndexAll(0x80000000ul)));
        for (int c : {int(kText), int(kNumber)}) {
            SCOPED_TRACE(c == kText ? "texts" : "numbers");
            HBPosition kind;
            if (kind.GetAnchor(IndexNode(c), DBIndexTree::KindKey(DBIndexTree::kValueIndex))) {
                for (const auto& [bytes, ids] : Stored(c, DBIndexTree::kValueIndex)) {
                    if (!BelowEnd(bytes) || bytes.size() <= 2 || pick(6) != 0) continue;
                    HBPosition list;
                    ASSERT_TRUE(list.GetAnchor(kind, KeyOf(bytes)));
                    list.DeleteBelow();
                }
                if (pick(2) == 0) {
                    const unsigned char one = 1;
                    ASSERT_TRUE(kind.Put(KeyOf(std::string("\x02\x01\xfd", 3)), &one, 1));
                }
            }
            kind.Disassociate();
            DropSets();
            DBEntryProbe probe;
            for (int pass = 0; pass < 3; ++pass) {
                SCOPED_TRACE("pass " + std::to_string(pass));
                std::vector<std::string> probes = {std::string("\x02\x01\x01", 3), std::string("\x02\x01\xfd", 3),
                                                   std::string("\x02\x01\xfe", 3), KeyBytes(ValueKey(u"zz"))};
                for (const auto& [bytes, ids] : Stored(c, DBIndexTree::kValueIndex)) {
                    probes.push_back(bytes);
                    std::string above = bytes;
                    above.push_back('\x01');
                    ++above[0];
                    ++above[1];
                    probes.push_back(above);
                    std::string below = bytes;
                    if (bytes.size() > 2 && static_cast<unsigned char>(below.back()) > 1) {
                        --below.back();
                        probes.push_back(below);
                    }
                }
                std::shuffle(probes.begin(), probes.end(), random);
                const DBIndexCursor reader(Set(c));
                // The kept list of one entry, where the walk stands, answers for it both ways.
                DBIndexCursor walker(Set(c));
                walker.SetEntrySteps(true);
                if (walker.GetByEntryKey(KeyOf(probes[size_t(pick(int(probes.size())))]), true) == 0) {
                    const DBIndexCursor::EntryList list(walker);
                    (void)list.Get().GetCount();
                }
                for (const std::string& bytes : probes) {
                    const HBKey<255> key = KeyOf(bytes);
                    for (size_t most : {size_t(0), size_t(1), size_t(3), size_t(256)}) {
                        std::vector<uint64_t> apart{7}, held{9};
                        const int answer = reader.ReadEntryIds(key, most, apart);
                        SCOPED_TRACE("probe " + std::to_string(bytes.size()) + " bytes, most " + std::to_string(most));
                        ASSERT_EQ(answer, reader.ReadEntryIds(key, most, held, &probe));
                        EXPECT_EQ(apart, held);
                        ++compared;
                        found += most == 256 && !apart.empty();
                        more += answer == 1;
                    }
                }
                // Some records filed again under new values, the probe kept.
                for (int k = 0; k < 40; ++k) {
                    const uint64_t id = uint64_t(1 + pick(420));
                    for (int d : {int(kText), int(kNumber)}) {
                        HBPosition record = RecordPos(id);
                        Set(d)->IndexAddOrRemove(record, Rid(id), holder, false);
                    }
                    const std::u16string values[kColumns] = {text(true), number(true), u""};
                    Write(id, values);
                    for (int d : {int(kText), int(kNumber)}) {
                        HBPosition record = RecordPos(id);
                        Set(d)->IndexAddOrRemove(record, Rid(id), holder, true);
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
    EXPECT_GT(found, compared / 16);
    EXPECT_GT(more, compared / 10);
}

// Existence tests over random indexes of texts and of numbers, each entry's first block
// read from the top of the file, against a walk of the entry's list: at every entry, just
// below and just above each, before the first and past the last, with entries left
// without ids, a value in place of an entry's node, the kept list of an entry a walk has
// opened, and some of the entry's records excluded.
// An entry looked up and then walked from its start, its list changed by another list on
// the same node between the two, against the list as stored after the change with the
// block the lookup read standing for its own: lists of one id, of one block, of many blocks, blocks emptied, blocks added after
// the first and between the first and the next, the entry's list deleted; each walk of the
// looked-up entry twice, the second on its own walk. Then the entries of random indexes of
// texts and numbers, looked up and walked, against their lists opened afresh.
TEST_F(IndexSets, AnEntryLookedUpIsWalkedAsItsListStandsWhenWalked) {
    Records({u"b", u"f", u"h"});
    Build(0x80000000ul);
    HBPosition kind;
    ASSERT_TRUE(kind.GetAnchor(IndexNode(kText), DBIndexTree::KindKey(DBIndexTree::kValueIndex)));
    const HBKey<255> key = ValueKey(u"f");
    constexpr uint64_t B = DBBitmap::kBlockIds;
    auto store = [&](const std::set<uint64_t>& ids) {
        DBRidList list(kind, key, false);
        list.Clear();
        for (uint64_t id : ids) ASSERT_EQ(0, int(list.Add(Rid(id))));
        list.FlushCache();
    };
    auto edit = [&](const std::vector<uint64_t>& add, const std::vector<uint64_t>& remove) {
        DBRidList list(kind, key, false);
        for (uint64_t id : add) ASSERT_EQ(0, int(list.Add(Rid(id))));
        for (uint64_t id : remove) list.Remove(Rid(id));
        list.FlushCache();
    };
    auto walk = [](const DBAbstractRidList& list) {
        std::vector<uint64_t> ids;
        DBRidListIter iter(&list, false, false);
        iter.GetBegin();
        HBSerialKey<9> rid;
        while (iter.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
        return ids;
    };
    std::set<uint64_t> full;
    for (uint64_t id = B; id < 2 * B; ++id) full.insert(id);
    std::set<uint64_t> many;
    for (uint64_t b = 0; b < 12; ++b) many.insert({b * 5 * B + 7, b * 5 * B + 900});
    many.erase(7);
    const std::vector<std::set<uint64_t>> shapes = {{2}, {B + 5}, full, {3, 40, 3000}, many, {5000, 9000, 200000}};
    struct Edit {
        const char* what;
        std::function<void(const std::vector<uint64_t>&)> make;
    };
    const Edit edits[] = {
        {"none", [](const std::vector<uint64_t>&) {}},
        {"an id past the last block", [&](const std::vector<uint64_t>& ids) { edit({ids.back() + 3 * B}, {}); }},
        {"an id opening the next block",
         [&](const std::vector<uint64_t>& ids) { edit({DBBitmap::BlockOf(ids.front()) + B}, {}); }},
        {"an id in the first block", [&](const std::vector<uint64_t>& ids) { edit({DBBitmap::BlockOf(ids.front()) + 1}, {}); }},
        {"the second block emptied",
         [&](const std::vector<uint64_t>& ids) {
             std::vector<uint64_t> second;
             for (uint64_t id : ids)
                 if (DBBitmap::BlockOf(id) != DBBitmap::BlockOf(ids.front())) {
                     if (!second.empty() && DBBitmap::BlockOf(id) != DBBitmap::BlockOf(second.front())) break;
                     second.push_back(id);
                 }
             edit({}, second);
         }},
        {"the first block emptied",
         [&](const std::vector<uint64_t>& ids) {
             std::vector<uint64_t> first;
             for (uint64_t id : ids)
                 if (DBBitmap::BlockOf(id) == DBBitmap::BlockOf(ids.front())) first.push_back(id);
             edit({}, first);
         }},
        {"the entry's list deleted",
         [&](const std::vector<uint64_t>&) {
             HBPosition list;
             ASSERT_TRUE(list.GetAnchor(kind, key));
             list.DeleteBelow();
         }},
    };
    for (size_t s = 0; s < shapes.size(); ++s) {
        const std::vector<uint64_t> model(shapes[s].begin(), shapes[s].end());
        for (const Edit& e : edits) {
            SCOPED_TRACE("shape " + std::to_string(s) + ", " + e.what);
            store(shapes[s]);
            DropSets();
            DBIndexCursor entries(Set(kText));
            ASSERT_EQ(0, int(entries.GetByEntryKey(key, true)));
            EXPECT_EQ(Rid(model.front()), entries.GetRowKey());
            e.make(model);
            // The looked-up list's block, read at the lookup and clean, stands for its
            // block as a list's cached block does; the rest is as stored now.
            const uint64_t first = DBBitmap::BlockOf(model.front());
            std::vector<uint64_t> expected;
            // Read without writing (a list made where missing may write its node).
            DBRidList stored;
            if (stored.Initialize(kind, key, false))
                for (uint64_t id : walk(stored))
                    if (DBBitmap::BlockOf(id) != first) expected.push_back(id);
            for (uint64_t id : model)
                if (DBBitmap::BlockOf(id) == first) expected.push_back(id);
            std::sort(expected.begin(), expected.end());
            const DBIndexCursor::EntryList list(entries);
            EXPECT_EQ(expected, walk(list.Get()));
            EXPECT_EQ(expected, walk(list.Get()));
        }
    }
    kind.Disassociate();
    store({1, 2});

    std::mt19937 random(1623);
    int compared = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteRandomRound(random, round);
        for (int c : {int(kText), int(kNumber)}) {
            SCOPED_TRACE(c == kText ? "texts" : "numbers");
            std::vector<std::string> probes;
            BuildRandomIndex(random, c, probes);
            if (HasFatalFailure()) return;
            HBPosition values;
            if (!values.GetAnchor(IndexNode(c), DBIndexTree::KindKey(DBIndexTree::kValueIndex))) continue;
            DBIndexCursor entries(Set(c));
            for (const std::string& bytes : probes) {
                const HBKey<255> probe = KeyOf(bytes);
                HBPosition node;
                if (!node.GetAnchor(values, probe)) continue;
                node.Disassociate();
                const std::vector<uint64_t> expected = WalkedIds(values, probe);
                if (expected.empty()) continue;
                ASSERT_EQ(0, int(entries.GetByEntryKey(probe, true)));
                const DBIndexCursor::EntryList list(entries);
                EXPECT_EQ(expected, walk(list.Get()));
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 20);
}

TEST_F(IndexSets, AnEntryReadAtOnceExistsWhenItsListWalkedHoldsAnId) {
    std::mt19937 random(1622);
    HBPosition root, excluded;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(excluded.PutAnchor(root, HBSerialKey<5>(977)));
    int compared = 0, held = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteRandomRound(random, round);
        for (int c : {int(kText), int(kNumber)}) {
            SCOPED_TRACE(c == kText ? "texts" : "numbers");
            std::vector<std::string> probes;
            BuildRandomIndex(random, c, probes);
            if (HasFatalFailure()) return;
            HBPosition kind;
            const bool hasKind = kind.GetAnchor(IndexNode(c), DBIndexTree::KindKey(DBIndexTree::kValueIndex));
            DBIndexCursor walker(Set(c));
            walker.SetEntrySteps(true);
            const DBIndexCursor reader(Set(c));
            for (const std::string& bytes : probes) {
                SCOPED_TRACE("probe of " + std::to_string(bytes.size()) + " bytes");
                const HBKey<255> probe = KeyOf(bytes);
                // At times the walk keeps the probe's list, or another's.
                if (random() % 3 == 0) {
                    uint64_t unused = 0;
                    (void)WalkedFirstId(walker, probe, random() % 2 == 0, 0, unused);
                }
                // The entry's list walked where there is one (none is made for a probe).
                std::vector<uint64_t> ids;
                DBRidList list;
                if (hasKind && list.Initialize(kind, probe, false)) {
                    DBRidListIter walk(&list, false, false);
                    walk.GetBegin();
                    HBSerialKey<9> rid;
                    while (walk.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
                }
                EXPECT_EQ(!ids.empty(), reader.HasEntry(probe));
                // Excluding the first of them, then all of them.
                excluded.DeleteBelow();
                const uint8_t state = 1;
                if (!ids.empty()) {
                    ASSERT_TRUE(excluded.Put(Rid(ids.front()), &state, 1));
                }
                EXPECT_EQ(ids.size() > 1, reader.HasEntry(probe, excluded));
                for (uint64_t id : ids) ASSERT_TRUE(excluded.Put(Rid(id), &state, 1));
                EXPECT_FALSE(reader.HasEntry(probe, excluded));
                ++compared;
                held += ids.empty() ? 0 : 1;
            }
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(held, compared / 5);
}

}  // namespace
}  // namespace Quarn::IndexTest
