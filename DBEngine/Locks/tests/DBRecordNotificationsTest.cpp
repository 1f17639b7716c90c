// The per-table collector of record changes: which list a change lands in, whole-table
// flags, the double buffer, its nodes in the temporary file, and many threads adding
// while one drains (every id seen exactly once).

#include "DBEngine/Locks/DBRecordNotifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn {
namespace {

using Ids = std::set<uint64_t>;

const HBSerialKey<5> kTable(129);
const HBSerialKey<5> kOtherTable(130);

HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }

// Collecting into a set drops the order of the list, and an id listed twice counts once, so the
// tests compare membership only.
Ids Members(const DBAbstractRidList& list) {
    Ids ids;
    DBRidListIter iter(&list, true, false);
    HBSerialKey<9> rid;
    while (iter.NextRid(rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

// What a drained set holds, for comparing whole.
struct Batch {
    // Tests fill a Batch by position: `{{7}, {}, {}, {}, true}` means 7 added and allModified set.
    // Reordering these members would silently change what the expected values say.
    Ids added, modified, deleted, other;
    bool allModified = false, allDeleted = false;
    bool operator==(const Batch&) const = default;
};

// Copies the ids out of the lists, so the result stays valid after a later swap makes the same set
// current again and empties it.
Batch Read(const DBNotifyLists& lists) {
    return {Members(*lists.mAdded), Members(*lists.mModified), Members(*lists.mDeleted), Members(*lists.mOther),
            lists.mAllModified, lists.mAllDeleted};
}

std::string Describe(const Batch& b) {
    auto ids = [](const Ids& s) {
        std::string out = "{";
        for (uint64_t id : s) out += std::to_string(id) + ",";
        return out + "}";
    };
    return "added " + ids(b.added) + " modified " + ids(b.modified) + " deleted " + ids(b.deleted) + " other " +
           ids(b.other) + " allModified " + std::to_string(b.allModified) + " allDeleted " +
           std::to_string(b.allDeleted);
}

class RecordNotifications : public TreeTest::TreeFileTest {
protected:
    void SetUp() override {
        TreeTest::TreeFileTest::SetUp();
        mUser = new DBFileUser(Locale(Locale::kEnglish));
        // The collectors keep their lists in this file, so a user without one ends the set-up here
        // instead of failing inside a test body.
        ASSERT_NE(mUser->GetTempFile(), nullptr);
    }
    void TearDown() override {
        // The user goes before the base fixture is torn down, the reverse of the order in SetUp.
        mUser = nullptr;
        TreeTest::TreeFileTest::TearDown();
    }
    // The collector is given the address of mPending, so it must not outlive the fixture, and two
    // collectors made in one test raise the same flag.
    std::unique_ptr<DBRecordNotifications> Make(const HBSerialKey<5>& table = kTable) {
        return std::make_unique<DBRecordNotifications>(*mUser, table, &mPending);
    }
    // Whether the temporary file has a node at KNotifications + table.
    bool HasNode(const HBSerialKey<5>& table) {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        HBKey<16> path;
        path.Concat(KNotifications, table);
        return root.Get(path) == HBPosition::kNode;
    }

    RefCountedObjPtr<DBFileUser> mUser;
    // Raised by a collector when a change is filed and lowered only by the tests, which clear it
    // before the step they check.
    std::atomic<bool> mPending{false};
};

TEST_F(RecordNotifications, EachChangeLandsInOneListByItsKind) {
    constexpr uint32_t R = kDBAttnRecord, A = kDBAttnAdd, M = kDBAttnModify, D = kDBAttnDelete;
    enum Whole { kNone, kAllModified, kAllDeleted };
    struct Case {
        const char* name;
        Whole before;  // a whole-table change filed first
        uint32_t id;
        Batch expected;
    };
    const Case cases[] = {
        {"added", kNone, R | A, {{7}, {}, {}, {}}},
        {"modified", kNone, R | M, {{}, {7}, {}, {}}},
        {"deleted", kNone, R | D, {{}, {}, {7}, {}}},
        {"no kind bit", kNone, R, {{}, {}, {}, {7}}},
        {"resynchronised, no kind bit", kNone, 0x1000, {{}, {}, {}, {7}}},
        {"modify wins over add and delete", kNone, R | A | M | D, {{}, {7}, {}, {}}},
        {"add wins over delete", kNone, R | A | D, {{7}, {}, {}, {}}},
        {"resynchronised delete", kNone, 0x1000 | D, {{}, {}, {7}, {}}},
        {"modified while all are modified", kAllModified, R | M, {{}, {}, {}, {}, true}},
        {"added while all are modified", kAllModified, R | A, {{7}, {}, {}, {}, true}},
        {"modified while all are deleted", kAllDeleted, R | M, {{}, {7}, {}, {}, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new collector for each case keeps the flags and ids of one case out of the next, which
        // is why id 7 can serve them all.
        auto notes = Make();
        if (c.before == kAllModified) notes->AddNotification(R | M);
        if (c.before == kAllDeleted) notes->AddNotification(R | D);
        // Filing the whole-table change above raised the flag too; without this reset the check
        // after the add could pass on that earlier change.
        mPending = false;
        notes->AddNotification(Rid(7), c.id);
        EXPECT_TRUE(mPending);
        // For "modified while all are modified" id 7 is listed nowhere, yet the expected batch
        // differs from an empty one by its flag, so notifications must still be reported.
        EXPECT_TRUE(notes->HasNotifications() || c.expected == Batch{});
        const Batch got = Read(notes->SwapLists());
        EXPECT_EQ(got, c.expected) << Describe(got);
    }
}

TEST_F(RecordNotifications, WholeTableChangesSetTheirFlagOrOnlyThePendingFlag) {
    constexpr uint32_t R = kDBAttnRecord, A = kDBAttnAdd, M = kDBAttnModify, D = kDBAttnDelete;
    struct Case {
        uint32_t id;
        bool allModified, allDeleted;
    };
    // With both bits set, modify wins over delete here as it does for single records. An add or a
    // change without a kind bit sets neither flag, and nothing is left to drain but the pending
    // flag is raised.
    const Case cases[] = {
        {R | M, true, false}, {R | D, false, true}, {R | M | D, true, false}, {0x1000 | D, false, true},
        {R | A, false, false}, {R, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto notes = Make();
        mPending = false;
        notes->AddNotification(c.id);
        EXPECT_TRUE(mPending);
        // A set with only a flag has notifications.
        EXPECT_EQ(notes->HasNotifications(), c.allModified || c.allDeleted);
        const Batch got = Read(notes->SwapLists());
        EXPECT_EQ(got, (Batch{{}, {}, {}, {}, c.allModified, c.allDeleted})) << Describe(got);
    }
}

TEST_F(RecordNotifications, ListsAreJoinedIntoTheListOfTheirKind) {
    // Multiples of the block size spread the ids over several bitmap blocks, some found in both
    // lists and some in only one, so the join is tried on shared and unshared blocks.
    const uint64_t B = DBBitmap::kBlockIds;
    DBTempRidList first(*mUser), second(*mUser);
    for (uint64_t id : Ids{1, 5, B + 3, 4 * B}) first.Add(Rid(id));
    for (uint64_t id : Ids{5, 9, 2 * B}) second.Add(Rid(id));
    auto notes = Make();
    // The whole-table flag does not hold a list back.
    notes->AddNotification(kDBAttnRecord | kDBAttnModify);
    notes->AddNotification(first, kDBAttnRecord | kDBAttnModify);
    notes->AddNotification(second, kDBAttnRecord | kDBAttnModify);
    notes->AddNotification(second, kDBAttnRecord | kDBAttnDelete);
    // The first list is filed a second time and must still hold its four ids: filing a list leaves
    // the source as it was.
    notes->AddNotification(first, kDBAttnRecord);
    const Batch got = Read(notes->SwapLists());
    // Id 5 is in both modified lists and appears once in the union. The deleted and other lists
    // each get one source list unchanged.
    const Batch expected{{}, {1, 5, 9, B + 3, 2 * B, 4 * B}, {5, 9, 2 * B}, {1, 5, B + 3, 4 * B}, true, false};
    EXPECT_EQ(got, expected) << Describe(got);
}

TEST_F(RecordNotifications, ASwapTakesTheBatchAndLaterChangesWaitForTheNext) {
    auto notes = Make();
    EXPECT_FALSE(notes->HasNotifications());
    notes->AddNotification(Rid(1), kDBAttnRecord | kDBAttnAdd);
    notes->AddNotification(kDBAttnRecord | kDBAttnDelete);
    // This is a reference into the collector, not a copy. It stands for the drained batch only
    // until the next swap, which makes this set current again.
    DBNotifyLists& first = notes->SwapLists();
    EXPECT_FALSE(notes->HasNotifications());
    notes->AddNotification(Rid(2), kDBAttnRecord | kDBAttnModify);
    // The taken batch stays as it was while the other set fills.
    EXPECT_EQ(Read(first), (Batch{{1}, {}, {}, {}, false, true}));
    EXPECT_TRUE(notes->HasNotifications());
    DBNotifyLists& second = notes->SwapLists();
    EXPECT_NE(&first, &second);
    EXPECT_EQ(Read(second), (Batch{{}, {2}, {}, {}}));
    // The set taken first became current again, emptied.
    notes->AddNotification(Rid(3), kDBAttnRecord);
    EXPECT_EQ(Read(notes->SwapLists()), (Batch{{}, {}, {}, {3}}));
    // The two sets alternate: the four swaps so far return first, second, first and second, so the
    // address must match here.
    EXPECT_EQ(&notes->SwapLists(), &second);
    EXPECT_FALSE(notes->HasNotifications());

    notes->AddNotification(Rid(4), kDBAttnRecord | kDBAttnAdd);
    notes->AddNotification(kDBAttnRecord | kDBAttnModify);
    // Clear must drop both the listed id and the whole-table flag; the swap below would show
    // whichever stayed.
    notes->Clear();
    EXPECT_FALSE(notes->HasNotifications());
    EXPECT_EQ(Read(notes->SwapLists()), Batch{});
}

TEST_F(RecordNotifications, ListsLiveInTheTemporaryFileAndStartEmpty) {
    // Lists an earlier collector left behind, as after a proxy was dropped undrained.
    {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mUser->GetTempFile()));
        HBKey<16> path;
        path.Concat(KNotifications, kTable);
        HBPosition node(root, path);
        // Id 11 is left under every key from 1 to 8, so a collector that took over one of these
        // lists with its contents would show 11 in a batch.
        for (uint64_t key = 1; key <= 8; ++key) {
            DBRidList stale(node, HBSerialKey<5>(key), false);
            stale.Add(Rid(11));
        }
    }
    auto notes = Make();
    auto other = Make(kOtherTable);
    EXPECT_TRUE(HasNode(kTable));
    EXPECT_TRUE(HasNode(kOtherTable));
    EXPECT_FALSE(notes->HasNotifications());
    notes->AddNotification(Rid(5), kDBAttnRecord | kDBAttnAdd);
    other->AddNotification(Rid(6), kDBAttnRecord | kDBAttnAdd);
    EXPECT_EQ(Read(notes->SwapLists()), (Batch{{5}, {}, {}, {}}));
    // The second drain reads the other set of the pair, so stale ids left in either buffer would
    // be noticed.
    EXPECT_EQ(Read(notes->SwapLists()), Batch{});
    // Destroying a collector removes its table's node from the temporary file, which the next
    // check relies on.
    notes.reset();
    EXPECT_FALSE(HasNode(kTable));
    // Another table's lists stay.
    EXPECT_TRUE(HasNode(kOtherTable));
    EXPECT_EQ(Read(other->SwapLists()), (Batch{{6}, {}, {}, {}}));
}

// Threads file changes (single ids and whole lists, of three kinds, and whole-table
// deletions) while one thread drains as the table manager's pass does; every id reaches
// exactly one drained batch, in the list of its kind.
TEST_F(RecordNotifications, ManyAddersAndOneDrainerSeeEachIdOnce) {
    constexpr int kAdders = 3, kIdsPerAdder = 1500, kWholeTableDeletes = 20;
    const uint64_t kinds[] = {kDBAttnAdd, kDBAttnDelete, 0};
    auto notes = Make();
    std::atomic<int> running{kAdders};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAdders; ++t)
        threads.emplace_back([&, t] {
            // Each thread fills a list of its own, so no lock is needed until the list is handed
            // to the collector.
            DBTempRidList batch(*mUser);
            for (int i = 0; i < kIdsPerAdder; ++i) {
                // Distinct ids over a dozen blocks.
                const uint64_t id = 1 + (uint64_t(i) * kAdders + uint64_t(t)) * 11;
                const uint32_t kind = uint32_t(kDBAttnRecord | kinds[id % 3]);
                // Every fifth id of kind "other" goes in a list, filed every 50 ids.
                if (kinds[id % 3] == 0 && i % 5 == 0) {
                    batch.Add(Rid(id));
                } else {
                    notes->AddNotification(Rid(id), kind);
                }
                if (i % 50 == 49) {
                    // Filed before it is cleared, or the collected ids would be lost. Only the
                    // thread with t = 2 puts ids in its list; the other two file empty ones.
                    notes->AddNotification(batch, kDBAttnRecord);
                    batch.Clear();
                }
                // 1500 / 20 is 75, so thread 0 files a whole-table deletion at i = 0, 75, up to
                // 1425, twenty in all.
                if (t == 0 && i % (kIdsPerAdder / kWholeTableDeletes) == 0)
                    notes->AddNotification(kDBAttnRecord | kDBAttnDelete);
                // Room for the drainer to swap between adds.
                if (i % 8 == 0) std::this_thread::yield();
            }
            // Files what is left when the ids per thread are not a multiple of 50. With 1500 the
            // last filing in the loop is at i = 1499, and this list is empty.
            notes->AddNotification(batch, kDBAttnRecord);
            // Counted down only after the last filing, so once the drainer reads 0 no more changes
            // can arrive.
            running.fetch_sub(1);
        });

    std::map<uint64_t, int> seen;
    std::map<uint64_t, uint64_t> kindSeen;
    int wholeDeletes = 0, drains = 0;
    auto drain = [&] {
        // The returned set is read while the adders fill the other one. That holds only with a
        // single drainer, since a second swap would hand this set back to the adders.
        const Batch got = Read(notes->SwapLists());
        ++drains;
        wholeDeletes += got.allDeleted;
        EXPECT_TRUE(got.modified.empty());
        EXPECT_FALSE(got.allModified);
        const std::pair<const Ids*, uint64_t> lists[] = {
            {&got.added, kDBAttnAdd}, {&got.deleted, kDBAttnDelete}, {&got.other, 0}};
        for (auto [ids, kind] : lists)
            for (uint64_t id : *ids) {
                ++seen[id];
                kindSeen[id] = kind;
            }
    };
    while (running.load() > 0) {
        // The flag is lowered before the swap. A change filed during the drain raises it again and
        // is picked up on a later round; lowering it afterwards could wipe out that signal.
        if (mPending.exchange(false) || notes->HasNotifications()) drain();
        std::this_thread::yield();
    }
    for (std::thread& thread : threads) thread.join();
    // Changes may have been filed between the last drain in the loop and the end of the threads.
    // One swap is enough, since the other set was already read.
    drain();
    EXPECT_FALSE(notes->HasNotifications());

    ASSERT_EQ(seen.size(), size_t(kAdders * kIdsPerAdder));
    for (const auto& [id, count] : seen) {
        // A count of 2 means the id came out in two batches, or in two lists of one batch.
        ASSERT_EQ(count, 1) << "id " << id << " in " << drains << " drains";
        ASSERT_EQ(kindSeen[id], kinds[id % 3]) << "id " << id;
    }
    EXPECT_GE(wholeDeletes, 1);
    // Deletions filed between two drains merge into one flag, so the total can be below twenty but
    // not above it.
    EXPECT_LE(wholeDeletes, kWholeTableDeletes);
}

}  // namespace
}  // namespace Quarn
