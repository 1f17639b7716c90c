// Record-id lists in a storage file against std::set: membership, ranges, counts, copies,
// every set operation with aliasing, registered iterators and positional access while the
// list changes, the file reopened between batches; and lockable lists shared by threads.

#include "DBEngine/Sets/DBRidList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using TreeTest::Key;
using Ids = std::set<uint64_t>;

constexpr uint64_t B = DBBitmap::kBlockIds;

HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }
HBSerialKey<9> Word(const HBAbstractKey& key) { return DBRow::MakeKey(key); }
uint64_t IdOf(const HBAbstractKey& key) {
    if (key == KBegin) return 0;
    if (key == KEnd) return ~uint64_t(0);
    return key.GetSerialKeyValue();
}

Ids Members(const DBAbstractRidList& list) {
    Ids ids;
    HBSerialKey<9> rid = Word(KBegin);
    while (list.NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

Ids MembersBackward(const DBAbstractRidList& list) {
    Ids ids;
    HBSerialKey<9> rid = Word(KEnd);
    while (list.PrevBefore(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

size_t StoredEntries(const HBPosition& node) {
    HBPosition walk(node);
    walk.GetBegin();
    HBKey<255> key;
    NullBlobProxy nothing;
    size_t n = 0;
    while (walk.GetNext(key, nothing) != HBPosition::kNoEntry) ++n;
    return n;
}

class RidList : public TreeTest::TreeFileTest {
protected:
    void SetUp() override {
        TreeTest::TreeFileTest::SetUp();
        mRoot = std::make_unique<HBPosition>(mFile.get(), KNull);
    }
    void TearDown() override {
        mRoot.reset();
        TreeTest::TreeFileTest::TearDown();
    }
    void Reopen() {
        mRoot.reset();
        ASSERT_TRUE(mFile->Close());
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        mRoot = std::make_unique<HBPosition>(mFile.get(), KNull);
    }
    HBPosition Node(const char* name) { return HBPosition(*mRoot, Key({name})); }

    std::unique_ptr<HBPosition> mRoot;
};

TEST_F(RidList, KeepsItsStoredFormSparse) {
    DBRidList list(*mRoot, Key({"a"}), true);
    ASSERT_TRUE(list.IsAssociated());
    HBPosition node = Node("a");
    EXPECT_TRUE(list.IsClear());
    EXPECT_EQ(0u, StoredEntries(node));
    ASSERT_EQ(0, int(list.Add(Rid(5))));
    EXPECT_FALSE(list.IsClear());  // from the cached block, nothing written yet
    EXPECT_TRUE(list.Remove(Rid(5)));
    EXPECT_FALSE(list.Remove(Rid(5)));
    // The cached block is written before the stored form is looked at.
    EXPECT_TRUE(list.IsClear());
    EXPECT_EQ(0u, StoredEntries(node));
    // Key words and keys that are no ids are never members.
    EXPECT_EQ(101, int(list.Add(Word(KBegin))));
    EXPECT_EQ(101, int(list.Add(Word(KEnd))));
    EXPECT_FALSE(list.IsSet(Word(KEnd)));
    EXPECT_FALSE(list.Remove(Word(KEnd)));

    // A range from a block's first id fills that block and 1032 ids of the next; a counted
    // list counts only the ids that were new.
    ASSERT_EQ(0, int(list.Add(Rid(B + 10))));
    ASSERT_EQ(0, int(list.Add(Rid(3 * B + 5))));
    EXPECT_EQ(2, list.GetCount());
    list.AddRange(Rid(B), 5000);
    EXPECT_EQ(5001, list.GetCount());
    EXPECT_TRUE(list.IsSet(Rid(2 * B + 1031)));
    EXPECT_FALSE(list.IsSet(Rid(2 * B + 1032)));
    EXPECT_FALSE(list.HasOneRid());

    // The last block is the cached one when it lies past everything stored.
    list.Clear();
    EXPECT_EQ(0, list.GetCount());
    ASSERT_EQ(0, int(list.Add(Rid(3))));
    list.FlushCache();
    ASSERT_EQ(0, int(list.Add(Rid(9 * B + 4))));
    DBBitmap last;
    ASSERT_TRUE(list.Load(last, Word(KEnd)));
    EXPECT_EQ(9 * B, last.First());
    EXPECT_TRUE(DBAbstractRidList::IsSet(*mRoot, Key({"a"}), Rid(3)));
    // Static membership sees only what is stored.
    EXPECT_FALSE(DBAbstractRidList::IsSet(*mRoot, Key({"a"}), Rid(9 * B + 4)));
    list.Remove(Rid(3));
    EXPECT_TRUE(list.HasOneRid());
}

// Membership asks whether the list's node is still there only after the file or the list's
// anchor changed: a node deleted through another position, or the list moved to another
// node, is seen at the next question, though the cached block still holds the id.
TEST_F(RidList, MembershipSeesItsNodeGoOrMoveThoughItsBlockIsCached) {
    DBRidList list(*mRoot, Key({"a"}), true);
    ASSERT_EQ(0, int(list.Add(Rid(7))));
    list.FlushCache();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(list.IsSet(Rid(7)));
    ASSERT_TRUE(mRoot->Delete(Key({"a"})));
    EXPECT_FALSE(list.IsSet(Rid(7)));
    EXPECT_FALSE(list.IsSet(Rid(7)));

    DBRidList other(*mRoot, Key({"b"}), true);
    ASSERT_EQ(0, int(other.Add(Rid(9))));
    other.FlushCache();
    DBRidList moving(*mRoot, Key({"c"}), true);
    ASSERT_EQ(0, int(moving.Add(Rid(7))));
    EXPECT_TRUE(moving.IsSet(Rid(7)));
    ASSERT_TRUE(moving.ReInitialize(*mRoot, Key({"b"}), false));
    EXPECT_FALSE(moving.IsSet(Rid(7)));
    EXPECT_TRUE(moving.IsSet(Rid(9)));
    moving.Disassociate();
    EXPECT_FALSE(moving.IsSet(Rid(9)));
}

TEST_F(RidList, WithoutStorageReadsAsEmpty) {
    DBRidList list(true);
    ASSERT_EQ(0, int(list.Add(Rid(5))));
    EXPECT_EQ(0, list.GetCount());
    EXPECT_FALSE(list.IsSet(Rid(5)));
    EXPECT_FALSE(list.IsClear());  // its cached block is its only content
    ASSERT_EQ(0, int(list.Add(Rid(B + 5))));  // another block: the first one's ids go
    DBBitmap block;
    EXPECT_FALSE(list.Load(block, Rid(5)));

    // Set operations with a list without storage: AND empties, OR and prune change
    // nothing; a list without storage is never changed.
    DBRidList a(*mRoot, Key({"a"}), true);
    for (uint64_t id : {1, 2, 3}) a.Add(Rid(id));
    a.OrRids(NoRidList());
    a.PruneRids(NoRidList());
    EXPECT_EQ((Ids{1, 2, 3}), Members(a));
    NoRidList().OrRids(a);
    EXPECT_EQ(0, NoRidList().GetCount());
    a.AndRids(NoRidList());
    EXPECT_TRUE(a.IsClear());
    EXPECT_FALSE(a.Initialize(*mRoot, Key({"none"}), false));
    EXPECT_TRUE(a.IsUnassociated());
}

TEST_F(RidList, ATemporaryListGoesWithItsNode) {
    HBTempPosition probe(mFile.get());
    {
        DBTempRidList list(mFile.get());
        ASSERT_TRUE(list.LockedHasStorage());
        EXPECT_FALSE(list.IsLockable());
        list.AddRange(Rid(B - 2), 4);
        EXPECT_EQ((Ids{B - 2, B - 1, B, B + 1}), Members(list));
        EXPECT_EQ(4, list.GetCount());
    }
    // Only the probe's own node is left under the temporary root.
    HBPosition temp(*mRoot, KTemp);
    EXPECT_EQ(1u, StoredEntries(temp));
}

// Drives three lists, registered iterators and positional access against a model.
class Model {
public:
    Model(unsigned seed) : mRandom(seed) {}

    uint64_t PickId() {
        // Ids clustered about block edges, and a far one, so that ranges cross blocks.
        static const uint64_t bases[] = {1, B - 40, 3 * B - 20, 40 * B, uint64_t(1) << 40};
        return bases[mRandom() % 5] + mRandom() % 90;
    }
    unsigned Pick(unsigned n) { return static_cast<unsigned>(mRandom() % n); }

    std::mt19937_64 mRandom;
    std::array<Ids, 3> mIds;
};

void ExpectAgree(const DBAbstractRidList& list, const Ids& model, const std::string& where) {
    ASSERT_EQ(model, Members(list)) << where;
    ASSERT_EQ(model, MembersBackward(list)) << where;
    ASSERT_EQ(static_cast<long long>(model.size()), list.GetCount()) << where;
    ASSERT_EQ(model.size() == 1, list.HasOneRid()) << where;
    ASSERT_EQ(model.empty(), list.IsClear()) << where;
}

TEST_F(RidList, AgreesWithASetThroughEditsSetOperationsAndReopening) {
    const unsigned seed = 20261217;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Model m(seed);
    const char* names[] = {"x", "y", "z"};
    for (int batch = 0; batch < 6; ++batch) {
        std::array<std::unique_ptr<DBRidList>, 3> lists;
        for (int i = 0; i < 3; ++i) lists[i] = std::make_unique<DBRidList>(*mRoot, Key({names[i]}), i != 1);
        for (int i = 0; i < 3; ++i) ExpectAgree(*lists[i], m.mIds[i], "reopened " + std::to_string(batch));
        // A registered iterator on list 0 that walks forward while the list changes.
        DBRidListIter iter(lists[0].get(), true, true);
        DBRow row;  // a row walked by position on list 0
        for (int step = 0; step < 400; ++step) {
            const std::string where = "batch " + std::to_string(batch) + " step " + std::to_string(step);
            const unsigned t = m.Pick(3), u = m.Pick(3), v = m.Pick(3);
            DBRidList& list = *lists[t];
            Ids& ids = m.mIds[t];
            // Counted or not: a count taken now is carried through the change.
            if (m.Pick(2)) list.GetCount();
            // A changed list's offsets are the caller's to forget.
            if (t == 0) row.mOffset = 0;
            switch (m.Pick(12)) {
                case 0:
                case 1:
                case 2: {
                    const uint64_t id = m.PickId();
                    list.Add(Rid(id));
                    ids.insert(id);
                    break;
                }
                case 3:
                case 4: {
                    const uint64_t id = m.PickId();
                    ASSERT_EQ(ids.erase(id) == 1, list.Remove(Rid(id))) << where;
                    break;
                }
                case 5: {
                    const uint64_t id = m.PickId();
                    const long long count = 1 + m.Pick(m.Pick(4) == 0 ? 9000 : 70);
                    list.AddRange(Rid(id), count);
                    for (long long i = 0; i < count; ++i) ids.insert(id + i);
                    break;
                }
                case 6:
                    if (m.Pick(8) == 0) {
                        list.Clear();
                        ids.clear();
                    } else {
                        list.Copy(*lists[u]);
                        ids = m.mIds[u];
                    }
                    break;
                case 7: {
                    list.OrRids(*lists[u]);
                    ids.insert(m.mIds[u].begin(), m.mIds[u].end());
                    break;
                }
                case 8: {
                    Ids out;
                    for (uint64_t id : ids)
                        if (m.mIds[u].count(id)) out.insert(id);
                    list.AndRids(*lists[u]);
                    ids = out;
                    break;
                }
                case 9: {
                    const Ids other = m.mIds[u];
                    if (m.Pick(2)) {
                        list.PruneRids(*lists[u]);
                        for (uint64_t id : other) ids.erase(id);
                    } else {
                        Ids out;
                        for (uint64_t id : other)
                            if (!ids.count(id)) out.insert(id);
                        list.InvertRids(*lists[u]);
                        ids = out;
                    }
                    break;
                }
                default: {
                    // Two operands, any of them this list.
                    const Ids a = m.mIds[u], b = m.mIds[v];
                    Ids out;
                    switch (m.Pick(3)) {
                        case 0:
                            list.OrRids(*lists[u], *lists[v]);
                            out = a;
                            out.insert(b.begin(), b.end());
                            break;
                        case 1:
                            list.AndRids(*lists[u], *lists[v]);
                            for (uint64_t id : a)
                                if (b.count(id)) out.insert(id);
                            break;
                        default:
                            list.DiffRids(*lists[u], *lists[v]);
                            for (uint64_t id : a)
                                if (!b.count(id)) out.insert(id);
                            break;
                    }
                    ids = out;
                    break;
                }
            }
            // Spot checks every step, the whole lists now and then.
            const uint64_t probe = m.PickId();
            ASSERT_EQ(ids.count(probe) == 1, list.IsSet(Rid(probe))) << where;
            if (step % 50 == 0)
                for (int i = 0; i < 3; ++i) ExpectAgree(*lists[i], m.mIds[i], where + " list " + std::to_string(i));

            // The iterator continues after the id it stands on, whatever changed.
            const Ids& first = m.mIds[0];
            const uint64_t at = IdOf(iter.GetCurrent());
            HBSerialKey<9> next;
            if (at == ~uint64_t(0)) {
                iter.GetBegin();
            } else {
                auto expected = first.upper_bound(at);
                ASSERT_EQ(expected != first.end(), iter.NextRid(next)) << where;
                if (expected != first.end()) {
                    ASSERT_EQ(*expected, next.GetSerialKeyValue()) << where;
                }
            }

            // Positional access on list 0: to a position, by a step, and back to an offset.
            if (!first.empty()) {
                const long long n = 1 + m.Pick(static_cast<unsigned>(first.size()) + 1);
                const bool inside = n <= static_cast<long long>(first.size());
                ASSERT_EQ(inside, lists[0]->GetRidAbsolute(n, row)) << where << " n " << n;
                if (inside) {
                    ASSERT_EQ(*std::next(first.begin(), n - 1), row.mKey.GetSerialKeyValue()) << where;
                    ASSERT_EQ(n, row.mOffset) << where;
                    DBRow probeRow(row.mKey, 0);
                    ASSERT_TRUE(lists[0]->GetRowOffset(probeRow)) << where;
                    ASSERT_EQ(n, probeRow.mOffset) << where;
                    const long long delta = static_cast<long long>(m.Pick(5)) - 2;
                    DBRow unknown(row.mKey, 0);
                    const long long target = n + delta;
                    const bool lands = target >= 1 && target <= static_cast<long long>(first.size());
                    ASSERT_EQ(lands, lists[0]->GetRidRelative(delta, row)) << where;
                    ASSERT_EQ(lands, lists[0]->GetRidRelative(delta, unknown)) << where;
                    if (lands) {
                        const uint64_t want = *std::next(first.begin(), target - 1);
                        ASSERT_EQ(want, row.mKey.GetSerialKeyValue()) << where;
                        ASSERT_EQ(want, unknown.mKey.GetSerialKeyValue()) << where;
                        ASSERT_EQ(target, row.mOffset) << where;
                        ASSERT_EQ(0, unknown.mOffset) << where;
                    }
                } else {
                    ASSERT_TRUE(row.mKey == KEnd) << where;
                }
            }
        }
        iter.Disassociate();
        lists = {};
        Reopen();
    }
}

TEST_F(RidList, IteratorsFollowChanges) {
    DBRidList list(*mRoot, Key({"a"}), true);
    for (uint64_t id : {uint64_t(10), uint64_t(20), uint64_t(30), B + 5, 3 * B + 7}) list.Add(Rid(id));
    DBRidListIter iter(&list, true, true);
    HBSerialKey<9> rid;
    auto next = [&] { return iter.NextRid(rid) ? rid.GetSerialKeyValue() : 0; };
    auto prev = [&] { return iter.PrevRid(rid) ? rid.GetSerialKeyValue() : 0; };
    EXPECT_EQ(10u, next());
    EXPECT_EQ(20u, next());
    list.Remove(Rid(20));  // the id it stands on
    EXPECT_EQ(30u, next());
    list.Add(Rid(31));  // just after it
    EXPECT_EQ(31u, next());
    // A block emptied by removals is passed over.
    list.Remove(Rid(B + 5));
    EXPECT_EQ(3 * B + 7, next());
    EXPECT_EQ(0u, next());
    iter.GetEnd();
    EXPECT_EQ(0u, next());
    iter.GetEnd();
    EXPECT_EQ(3 * B + 7, prev());
    EXPECT_EQ(31u, prev());
    iter.GetBegin();
    EXPECT_EQ(0u, prev());
    iter.GotoRid(Rid(25));  // not a member
    EXPECT_EQ(30u, next());
    iter.GotoRid(Rid(25));
    EXPECT_EQ(10u, prev());
    // An unregistered iterator keeps its block until it leaves it.
    DBRidListIter quiet(&list, false, false);
    quiet.GotoRid(Rid(10));
    ASSERT_TRUE(quiet.NextRid(rid));
    list.Add(Rid(32));
    ASSERT_TRUE(quiet.NextRid(rid));
    EXPECT_EQ(31u, rid.GetSerialKeyValue());
    ASSERT_TRUE(quiet.NextRid(rid));
    EXPECT_EQ(3 * B + 7, rid.GetSerialKeyValue());
    // Moving the list to another node sends iterators back to the beginning.
    ASSERT_TRUE(list.ReInitialize(*mRoot, Key({"b"}), true));
    EXPECT_TRUE(iter.GetCurrent() == KBegin);
    EXPECT_EQ(0u, next());
}

// A list that has read its last block walks past it without a search only while nothing
// was written to the file since: blocks another list object adds behind it on the same
// node are found, by walks forward from either end of the cached block.
TEST_F(RidList, ABlockAddedBehindTheCachedLastBlockIsWalkedTo) {
    for (const uint64_t added : {B + 1, 5 * B + 3}) {
        SCOPED_TRACE(added);
        DBRidList reader(*mRoot, Key({"a"}), false);
        {
            DBRidList writer(*mRoot, Key({"a"}), false);
            writer.Add(Rid(7));
        }
        DBRidListIter iter(&reader, false, false);
        HBSerialKey<9> rid;
        ASSERT_TRUE(iter.NextRid(rid));
        EXPECT_EQ(7u, rid.GetSerialKeyValue());
        EXPECT_FALSE(iter.NextRid(rid));  // the cached block is the last
        {
            DBRidList writer(*mRoot, Key({"a"}), false);
            writer.Add(Rid(added));
        }
        iter.GotoRid(Rid(7));
        ASSERT_TRUE(iter.NextRid(rid));
        EXPECT_EQ(added, rid.GetSerialKeyValue());
        EXPECT_EQ((Ids{7, added}), Members(reader));
        reader.Clear();
    }
}

TEST_F(RidList, PositionsUseTheNearestStart) {
    DBRidList list(*mRoot, Key({"a"}), false);
    for (uint64_t id = 1; id <= 100; ++id) list.Add(Rid(id * 50));
    ASSERT_EQ(100, list.GetCount());
    DBRow row(Rid(50), 0);
    EXPECT_TRUE(list.GetRowOffset(row));
    EXPECT_EQ(1, row.mOffset);
    DBRow absent(Rid(51), 7);
    EXPECT_FALSE(list.GetRowOffset(absent));
    EXPECT_EQ(0, absent.mOffset);
    DBRow walk;
    EXPECT_TRUE(list.GetRidAbsolute(100, walk));  // one step back from the end
    EXPECT_EQ(5000u, walk.mKey.GetSerialKeyValue());
    EXPECT_FALSE(list.GetRidAbsolute(101, walk));
    EXPECT_TRUE(walk.mKey == KEnd);
    EXPECT_EQ(0, walk.mOffset);
    EXPECT_FALSE(list.GetRidAbsolute(0, walk));
    EXPECT_TRUE(walk.mKey == KBegin);
    // A row whose id went since its offset was taken still finds the same ids.
    DBRow held(Rid(500), 10);
    list.Remove(Rid(500));
    EXPECT_TRUE(list.GetRidAbsolute(12, held));
    EXPECT_EQ(650u, held.mKey.GetSerialKeyValue());
    EXPECT_EQ(12, held.mOffset);
    DBRow same(Rid(300), 6);
    EXPECT_TRUE(list.GetRidRelative(0, same));
    EXPECT_EQ(300u, same.mKey.GetSerialKeyValue());
    DBRow unknown(Rid(300), 0);
    EXPECT_TRUE(list.GetRidRelative(0, unknown));  // a move of 0 stays put
    EXPECT_EQ(300u, unknown.mKey.GetSerialKeyValue());
    EXPECT_FALSE(list.GetRidRelative(-10, unknown));
    EXPECT_TRUE(unknown.mKey == KBegin);
}

TEST_F(RidList, InvertingAgainstAllGivesTheOmittedRecords) {
    DBRidList all(*mRoot, Key({"all"}), true), found(*mRoot, Key({"found"}), true);
    all.AddRange(Rid(1), 3 * B);
    found.Add(Rid(7));
    found.Add(Rid(5 * B + 1));  // a block that all does not have
    EXPECT_EQ(3 * B, static_cast<uint64_t>(all.GetCount()));
    found.GetCount();
    found.InvertRids(all);
    EXPECT_EQ(static_cast<long long>(3 * B - 1), found.GetCount());
    EXPECT_FALSE(found.IsSet(Rid(7)));
    EXPECT_FALSE(found.IsSet(Rid(5 * B + 1)));
    EXPECT_TRUE(found.IsSet(Rid(3 * B)));
    found.FlushCache();
    DBRidList reread(*mRoot, Key({"found"}), false);
    EXPECT_EQ(static_cast<long long>(3 * B - 1), reread.GetCount());
}

// The ids of a list in the order an iterator walks them, and a set's in its order.
using Sequence = std::vector<uint64_t>;
Sequence Walked(const DBAbstractRidList& list) {
    Sequence ids;
    DBRidListIter iter(&list, false, false);
    HBSerialKey<9> rid;
    while (iter.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
    return ids;
}
Sequence InOrder(const Ids& ids) { return Sequence(ids.begin(), ids.end()); }

// Ids over 8 blocks drawn at a density (per thousand), or clustered runs (0): 300 ids
// from a random place in every 2000, so that runs cross block edges.
Ids Drawn(std::mt19937_64& random, int perThousand, uint64_t blocks = 8) {
    Ids ids;
    const uint64_t space = blocks * B;
    if (perThousand == 0) {
        for (uint64_t base = 1; base + 2000 < space; base += 2000) {
            const uint64_t from = base + random() % 1700;
            for (uint64_t id = from; id < from + 300; ++id) ids.insert(id);
        }
    } else {
        for (uint64_t id = 1; id < space; ++id)
            if (random() % 1000 < static_cast<uint64_t>(perThousand)) ids.insert(id);
    }
    return ids;
}

// Every operation on lists written and read back from a reopened file, at each density
// against itself and each later one, with an unwritten change in an operand's cached
// block, against std::set; the results agree when read again after reopening.
TEST_F(RidList, AlgebraAgreesWithSetsAtEveryDensityAcrossReopening) {
    const unsigned seed = 20261220;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const int kinds[] = {2, 100, 900, 0};
    enum { kOr, kAnd, kDiff, kOrIn, kAndIn, kPrune, kInvert, kOps };
    const char* names[kOps] = {"or", "and", "diff", "orin", "andin", "prune", "invert"};
    struct Pair {
        std::string name;
        Ids a, b;
        std::vector<Ids> expected;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < std::size(kinds); ++i)
        for (size_t j = i; j < std::size(kinds); ++j)
            pairs.push_back({std::to_string(kinds[i]) + "-" + std::to_string(kinds[j]), Drawn(random, kinds[i]),
                             Drawn(random, kinds[j]), {}});
    // Results of hundreds of blocks, written in several batches.
    pairs.push_back({"wide", Drawn(random, 20, 300), Drawn(random, 30, 300), {}});
    for (Pair& p : pairs) {
        DBRidList la(*mRoot, Key({"a", p.name}), false), lb(*mRoot, Key({"b", p.name}), false);
        for (uint64_t id : p.a) la.Add(Rid(id));
        for (uint64_t id : p.b) lb.Add(Rid(id));
    }
    Reopen();
    for (Pair& p : pairs) {
        DBRidList la(*mRoot, Key({"a", p.name}), false), lb(*mRoot, Key({"b", p.name}), false);
        Ids& a = p.a;
        const Ids& b = p.b;
        // An unwritten change in a's cached block, and a counted b.
        if (random() % 2) {
            const uint64_t extra = 7 * B + random() % B;
            la.Add(Rid(extra));
            a.insert(extra);
        } else if (!a.empty()) {
            la.Remove(Rid(*a.begin()));
            a.erase(a.begin());
        }
        lb.GetCount();
        Ids both, only, other;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()));
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(only, only.end()));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::inserter(other, other.end()));
        Ids all = a;
        all.insert(b.begin(), b.end());
        p.expected = {all, both, only, all, both, only, other};
        for (int op = 0; op < kOps; ++op) {
            const std::string where = p.name + " " + names[op];
            DBRidList out(*mRoot, Key({names[op], p.name}), false);
            if (op >= kOrIn) {
                out.Copy(la);
                if (op % 2) out.GetCount();  // counted or not through the change
            } else {
                out.Add(Rid(3));  // a result replaces what the list held
            }
            switch (op) {
                case kOr: out.OrRids(la, lb); break;
                case kAnd: out.AndRids(la, lb); break;
                case kDiff: out.DiffRids(la, lb); break;
                case kOrIn: out.OrRids(lb); break;
                case kAndIn: out.AndRids(lb); break;
                case kPrune: out.PruneRids(lb); break;
                case kInvert: out.InvertRids(lb); break;
            }
            ASSERT_EQ(InOrder(p.expected[op]), Walked(out)) << where;
            ASSERT_EQ(static_cast<long long>(p.expected[op].size()), out.GetCount()) << where;
            ASSERT_EQ(p.expected[op].empty(), out.IsClear()) << where;
        }
        // The operands are as they were.
        ASSERT_EQ(InOrder(a), Walked(la)) << p.name;
        ASSERT_EQ(InOrder(b), Walked(lb)) << p.name;
    }
    Reopen();
    for (const Pair& p : pairs) {
        for (int op = 0; op < kOps; ++op) {
            const std::string where = p.name + " reopened " + names[op];
            const Ids& expected = p.expected[op];
            DBRidList out(*mRoot, Key({names[op], p.name}), false);
            ASSERT_EQ(InOrder(expected), Walked(out)) << where;
            ASSERT_EQ(static_cast<long long>(expected.size()), out.GetCount()) << where;
            DBRow probe(Rid(expected.empty() ? 5 : *expected.rbegin()), 0);
            ASSERT_EQ(!expected.empty(), out.GetRowOffset(probe)) << where;
            if (!expected.empty()) {
                ASSERT_EQ(static_cast<long long>(expected.size()), probe.mOffset) << where;
            }
        }
    }
}

// The block of the greatest id reaches past it: rewritten in place, its stale entries
// still go, and it reads whole.
// Ids gathered and joined to a list against a set: ids that crowd one group of 65,536 or
// a few (with repeats, a group past what an array holds, an empty group between, ids on
// the groups' edges), ids spread thin over many groups, each joined to ids the list holds
// already and to an empty list.
TEST_F(RidList, GatheredIdsJoinAListAsASetWould) {
    const unsigned seed = 20261231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    constexpr uint64_t G = uint64_t(1) << 16;
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> spans;  // ids drawn in [first, first + width)
        size_t count;
    };
    const Case cases[] = {
        {"one", {{1, 5000}}, 3000},
        {"few", {{2 * G, G}, {4 * G + 7, 300}}, 12000},
        {"edges", {{G - 40, 80}, {2 * G - 40, 80}}, 400},
        {"thin", {{1, uint64_t(1) << 40}}, 500},
    };
    for (const Case& c : cases) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (held ? " held" : ""));
            DBRidList list(*mRoot, Key({"g", c.name, held ? "h" : "e"}), false);
            Ids expected;
            if (held)
                for (int k = 0; k < 50; ++k) {
                    const uint64_t id = 1 + random() % (5 * G);
                    list.Add(Rid(id));
                    expected.insert(id);
                }
            DBRidGatherer gathered;
            for (size_t k = 0; k < c.count; ++k) {
                const auto& [first, width] = c.spans[k % c.spans.size()];
                const uint64_t id = first + random() % width;
                gathered.AddId(id);
                expected.insert(id);
            }
            gathered.OrInto(list);
            EXPECT_TRUE(gathered.IsEmpty());
            EXPECT_EQ(Members(list), expected);
        }
    }
}

TEST_F(RidList, TheBlockOfTheGreatestIdIsRewrittenWhole) {
    const uint64_t max = DBBitmap::kMaxRid;
    const Ids ids = {1, max - 40, max - 1, max};
    DBRidList list(*mRoot, Key({"top"}), false), one(*mRoot, Key({"one"}), false), out(*mRoot, Key({"out"}), false);
    for (uint64_t id : ids) list.Add(Rid(id));
    one.Add(Rid(max - 1));
    list.FlushCache();
    one.FlushCache();
    out.OrRids(list, one);
    EXPECT_EQ(InOrder(ids), Walked(out));
    out.PruneRids(one);
    EXPECT_EQ((Sequence{1, max - 40, max}), Walked(out));
    out.AndRids(one);
    EXPECT_TRUE(out.IsClear());
    out.FlushCache();
    EXPECT_EQ(0u, StoredEntries(out.GetRidListPosition()));
}

// A node's entries as bytes: key and value of each, in order.
std::vector<std::string> EntryBytes(const HBPosition& node) {
    std::vector<std::string> entries;
    HBPosition walk(node);
    walk.GetBegin();
    HBKey<255> key;
    unsigned char bytes[600];
    uint32_t size = 0;
    while (walk.GetNext(key, bytes, size, sizeof bytes) != HBPosition::kNoEntry)
        entries.push_back(std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1) + "=" +
                          std::string(reinterpret_cast<const char*>(bytes), size));
    return entries;
}

// Temporary lists hold their ids in memory. Mixed with stored lists in every operation, in
// place and into a third list of either kind, through copies both ways, walks, positions,
// and spills past a small budget and back, they agree with std::set; a stored result of
// in-memory operands is written in the stored path's very bytes and reads back after
// reopening.
TEST_F(RidList, InMemoryListsAgreeWithSetsMixedWithStoredAcrossSpillsAndReopening) {
    const unsigned seed = TestSeed(20261221);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    constexpr uint64_t K = 65536;
    const uint64_t max = DBBitmap::kMaxRid;
    auto edges = [&] {
        Ids ids = {1, B - 1, B, K - 1, K, K + 1, 2 * K - 1, max, max - 1, max - B};
        for (int n = 0; n < 50; ++n) ids.insert(K - 40 + random() % 80);
        return ids;
    };
    const int kinds[] = {2, 100, 900, 0};
    enum { kOr, kAnd, kDiff, kOrIn, kAndIn, kPrune, kInvert, kOps };
    const char* names[kOps] = {"or", "and", "diff", "orin", "andin", "prune", "invert"};
    std::vector<std::pair<std::string, Ids>> kept;  // stored results, read after reopening
    for (int round = 0; round < 6; ++round) {
        const std::string name = "m" + std::to_string(round);
        Ids a = round == 5 ? edges() : Drawn(random, kinds[random() % 4], 20);
        Ids b = round == 4 ? edges() : Drawn(random, kinds[random() % 4], 20);
        if (round % 2) {
            const Ids more = edges();
            a.insert(more.begin(), more.end());
        }
        DBRidList sa(*mRoot, Key({"sa", name}), false), sb(*mRoot, Key({"sb", name}), false);
        DBTempRidList ma(mFile.get()), mb(mFile.get());
        EXPECT_NE(0, int(ma.Add(Rid(0))));  // never a record id
        for (uint64_t id : a) sa.Add(Rid(id)), ma.Add(Rid(id));
        for (uint64_t id : b) sb.Add(Rid(id)), mb.Add(Rid(id));
        ASSERT_TRUE(ma.IsInMemory());
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(ma, a, name + " a"));
        ASSERT_EQ(InOrder(b), Walked(mb)) << name;
        Ids all, both, only, other;
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(all, all.end()));
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()));
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(only, only.end()));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::inserter(other, other.end()));
        const Ids expected[kOps] = {all, both, only, all, both, only, other};
        // Operands: both in memory, either one stored, both stored (the stored path).
        const DBAbstractRidList* lefts[] = {&ma, &ma, &sa, &sa};
        const DBAbstractRidList* rights[] = {&mb, &sb, &mb, &sb};
        for (int op = 0; op < kOps; ++op) {
            std::vector<std::string> storedPath;
            for (int mix = 3; mix >= 0; --mix) {
                for (int into = 0; into < 2; ++into) {
                    const std::string where = name + " " + names[op] + " mix " + std::to_string(mix) + (into ? " stored" : " memory");
                    std::unique_ptr<DBAbstractRidList> out;
                    if (into) out = std::make_unique<DBRidList>(*mRoot, Key({names[op], name, std::to_string(mix)}), false);
                    else out = std::make_unique<DBTempRidList>(mFile.get());
                    const DBAbstractRidList& x = *lefts[mix];
                    const DBAbstractRidList& y = *rights[mix];
                    if (op >= kOrIn) {
                        out->Copy(x);
                    } else {
                        out->Add(Rid(3));  // a result replaces what the list held
                    }
                    switch (op) {
                        case kOr: out->OrRids(x, y); break;
                        case kAnd: out->AndRids(x, y); break;
                        case kDiff: out->DiffRids(x, y); break;
                        case kOrIn: out->OrRids(y); break;
                        case kAndIn: out->AndRids(y); break;
                        case kPrune: out->PruneRids(y); break;
                        case kInvert: out->InvertRids(y); break;
                    }
                    ASSERT_EQ(!into, out->IsInMemory()) << where;
                    ASSERT_EQ(InOrder(expected[op]), Walked(*out)) << where;
                    ASSERT_EQ(static_cast<long long>(expected[op].size()), out->GetCount()) << where;
                    if (!into) continue;
                    out->FlushCache();
                    // Stored from memory or by the stored path: the same bytes.
                    if (mix == 3 && op < kOrIn) {
                        storedPath = EntryBytes(out->GetRidListPosition());
                    } else if (op < kOrIn) {
                        ASSERT_EQ(storedPath, EntryBytes(out->GetRidListPosition())) << where;
                    }
                    if (op == kOr || op == kDiff) kept.push_back({std::string(names[op]) + "|" + name + "|" + std::to_string(mix), expected[op]});
                }
            }
        }
        // Positions in memory, from either end and from a known row.
        const std::vector<uint64_t> order = InOrder(a);
        for (int n = 0; n < 40 && !order.empty(); ++n) {
            const long long at = 1 + static_cast<long long>(random() % order.size());
            DBRow row(Rid(order[size_t(at - 1)]), 0);
            ASSERT_TRUE(ma.GetRowOffset(row)) << name;
            ASSERT_EQ(at, row.mOffset) << name;
            const long long to = 1 + static_cast<long long>(random() % (order.size() + 1));
            const bool inside = to <= static_cast<long long>(order.size());
            ASSERT_EQ(inside, ma.GetRidAbsolute(to, row)) << name << " to " << to;
            if (inside) {
                ASSERT_EQ(order[size_t(to - 1)], row.mKey.GetSerialKeyValue()) << name;
            }
        }
        // Past a small budget the list is stored, and goes on alike; emptied, it is back in
        // memory; a result in memory is held there again.
        DBTempRidList spilled(mFile.get());
        spilled.Copy(ma);
        spilled.SetMemoryBudget(64);
        ASSERT_EQ(a.empty(), spilled.IsInMemory()) << name;
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(spilled, a, name + " spilled"));
        spilled.PruneRids(mb);
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(spilled, only, name + " spilled pruned"));
        spilled.Add(Rid(max));
        Ids onlyMax = only;
        onlyMax.insert(max);
        ASSERT_EQ(InOrder(onlyMax), Walked(spilled)) << name;
        spilled.Clear();
        ASSERT_TRUE(spilled.IsInMemory()) << name;
        ASSERT_TRUE(spilled.IsClear()) << name;
        spilled.SetMemoryBudget(DBAbstractRidList::kDefaultMemoryBudget);
        spilled.AndRids(sa, mb);
        ASSERT_TRUE(spilled.IsInMemory()) << name;
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(spilled, both, name + " back"));
        // A spilled operand is read from its node.
        ma.SetMemoryBudget(64);
        DBTempRidList fromSpilled(mFile.get());
        fromSpilled.OrRids(ma, mb);
        ASSERT_EQ(InOrder(all), Walked(fromSpilled)) << name;
    }
    Reopen();
    for (const auto& [key, ids] : kept) {
        const size_t bar = key.find('|'), bar2 = key.rfind('|');
        DBRidList out(*mRoot, Key({key.substr(0, bar), key.substr(bar + 1, bar2 - bar - 1), key.substr(bar2 + 1)}), false);
        ASSERT_EQ(InOrder(ids), Walked(out)) << key;
        ASSERT_EQ(static_cast<long long>(ids.size()), out.GetCount()) << key;
    }
}

// Iterators over lists in memory walk in both directions from any place exactly as over
// the same ids stored: a seeded model over every container form, ids about block and
// container edges and the greatest id, starts anywhere; then walks that go on while the
// list changes, registered ones continuing from where they stand in the list as it is
// now (through a spill to storage and back), unregistered ones keeping their block until
// they leave it.
TEST_F(RidList, WalksOfListsInMemoryAgreeWithSetsAndStoredListsAsTheListChanges) {
    const unsigned seed = TestSeed(20261222);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    constexpr uint64_t K = 65536;
    const uint64_t max = DBBitmap::kMaxRid;
    const int kinds[] = {2, 100, 900, 0};
    auto next = [](const Ids& ids, uint64_t at, uint64_t& id) {
        auto it = ids.upper_bound(at);
        return it != ids.end() && (id = *it, true);
    };
    auto prev = [](const Ids& ids, uint64_t at, uint64_t& id) {
        auto it = ids.lower_bound(at);
        return it != ids.begin() && (id = *--it, true);
    };
    for (int round = 0; round < 8; ++round) {
        const std::string name = "w" + std::to_string(round);
        // Two forms side by side over a container edge, and ids about the edges.
        Ids ids;
        const uint64_t base = K - 10 * B;
        for (int part = 0; part < 2; ++part)
            for (uint64_t id : Drawn(random, kinds[(round + part) % 4], 10)) ids.insert(base + part * 10 * B + id);
        for (uint64_t id : {uint64_t(1), B - 1, B, K - 1, K, K + 1, 3 * K - 1, max - B, max - 1, max})
            if (random() % 2) ids.insert(id);
        DBRidList stored(*mRoot, Key({"walk", name}), false);
        DBTempRidList memory(mFile.get());
        for (uint64_t id : ids) stored.Add(Rid(id)), memory.Add(Rid(id));
        ASSERT_TRUE(memory.IsInMemory());
        std::vector<uint64_t> order(ids.begin(), ids.end());
        auto start = [&]() -> uint64_t {
            switch (random() % 6) {
                case 0: return order.empty() ? 1 : order[random() % order.size()];
                case 1: return order.empty() ? 1 : order[random() % order.size()] + random() % 3 - 1;
                case 2: return B * (random() % 40) + random() % 2;
                case 3: return K * (1 + random() % 3) - random() % 2;
                case 4: return max - random() % (2 * B);
                default: return random() % (3 * K);
            }
        };
        // Unchanged lists, from random places.
        for (int walk = 0; walk < 60; ++walk) {
            const bool notify = random() % 2;
            DBRidListIter mine(&memory, notify, notify), theirs(&stored, false, false);
            const unsigned how = random() % 8;
            if (how == 0) mine.GetBegin(), theirs.GetBegin();
            else if (how == 1) mine.GetEnd(), theirs.GetEnd();
            else {
                const uint64_t at = std::max<uint64_t>(1, std::min(start(), max));
                mine.GotoRid(Rid(at)), theirs.GotoRid(Rid(at));
            }
            bool forward = random() % 2;
            for (int step = 0; step < 40; ++step) {
                if (random() % 6 == 0) forward = !forward;
                const uint64_t at = IdOf(theirs.GetCurrent());
                uint64_t want = 0;
                const bool wanted = forward ? next(ids, at, want) : prev(ids, at, want);
                HBSerialKey<9> a, b;
                const bool got = forward ? mine.NextRid(a) : mine.PrevRid(a);
                ASSERT_EQ(forward ? theirs.NextRid(b) : theirs.PrevRid(b), wanted) << name << " walk " << walk << " step " << step;
                ASSERT_EQ(wanted, got) << name << " walk " << walk << " step " << step << " from " << at;
                if (wanted) {
                    ASSERT_EQ(want, a.GetSerialKeyValue()) << name << " walk " << walk << " step " << step;
                    ASSERT_EQ(want, b.GetSerialKeyValue()) << name;
                }
                ASSERT_EQ(IdOf(theirs.GetCurrent()), IdOf(mine.GetCurrent())) << name << " walk " << walk << " step " << step;
            }
        }
        // Changing lists: edits about where the walks stand, in and out of their blocks.
        Ids live = ids;
        DBRidListIter told(&memory, true, true), toldStored(&stored, true, true), quiet(&memory, false, false);
        uint64_t snapFirst = ~uint64_t(0);
        Ids snap;  // the quiet walk's block as it took it
        bool forward = true, quietDone = false;
        for (int step = 0; step < 600; ++step) {
            const uint64_t at = IdOf(told.GetCurrent());
            const uint64_t near = at == ~uint64_t(0) || at == 0 ? start() : at;
            const uint64_t id = std::max<uint64_t>(1, std::min(near + random() % (2 * B) - B, max));
            switch (random() % 6) {
                case 0:
                case 1:
                    memory.Add(Rid(id)), stored.Add(Rid(id)), live.insert(id);
                    break;
                case 2: {
                    // Often the id the walk stands on.
                    const uint64_t gone = random() % 2 && at != 0 && at != ~uint64_t(0) ? at : id;
                    memory.Remove(Rid(gone)), stored.Remove(Rid(gone)), live.erase(gone);
                    break;
                }
                case 3: {
                    const long long count = 1 + static_cast<long long>(random() % 300);
                    memory.AddRange(Rid(id), count), stored.AddRange(Rid(id), count);
                    for (uint64_t n = 0; n < uint64_t(count) && id + n <= max; ++n) live.insert(id + n);
                    break;
                }
                default: break;
            }
            if (step == 200) memory.SetMemoryBudget(64);  // stored from here on
            if (step == 400) {
                // Back in memory with the same ids.
                memory.SetMemoryBudget(DBAbstractRidList::kDefaultMemoryBudget);
                memory.Clear();
                for (uint64_t n : live) memory.Add(Rid(n));
                ASSERT_TRUE(memory.IsInMemory()) << name;
            }
            if (random() % 10 == 0) forward = !forward;
            uint64_t want = 0;
            const bool wanted = forward ? next(live, at, want) : prev(live, at, want);
            HBSerialKey<9> a, b;
            const bool got = forward ? told.NextRid(a) : told.PrevRid(a);
            ASSERT_EQ(wanted, forward ? toldStored.NextRid(b) : toldStored.PrevRid(b)) << name << " step " << step;
            ASSERT_EQ(wanted, got) << name << " step " << step << " from " << at;
            if (wanted) {
                ASSERT_EQ(want, a.GetSerialKeyValue()) << name << " step " << step;
                ASSERT_EQ(want, b.GetSerialKeyValue()) << name << " step " << step;
            }
            ASSERT_EQ(IdOf(toldStored.GetCurrent()), IdOf(told.GetCurrent())) << name << " step " << step;
            // The quiet walk forward: its block as taken, then the list as it is.
            if (quietDone || step >= 200) continue;
            const uint64_t q = IdOf(quiet.GetCurrent());
            uint64_t expect = 0;
            bool expected = snapFirst != ~uint64_t(0) && q >= snapFirst && next(snap, q, expect);
            if (!expected) {
                const uint64_t from = snapFirst == ~uint64_t(0) ? q : snapFirst + B - 1;
                expected = next(live, from, expect);
                if (expected) {
                    snapFirst = DBBitmap::BlockOf(expect);
                    snap.clear();
                    for (auto it = live.lower_bound(snapFirst); it != live.end() && *it < snapFirst + B; ++it) snap.insert(*it);
                }
            }
            ASSERT_EQ(expected, quiet.NextRid(a)) << name << " quiet step " << step;
            if (!expected) {
                quietDone = true;
                continue;
            }
            ASSERT_EQ(expect, a.GetSerialKeyValue()) << name << " quiet step " << step;
        }
        ASSERT_EQ(InOrder(live), Walked(memory)) << name;
    }
}

// The first id of ids after at, the last before it.
bool After(const Ids& ids, uint64_t at, uint64_t& id) {
    auto it = ids.upper_bound(at);
    return it != ids.end() && (id = *it, true);
}
bool Before(const Ids& ids, uint64_t at, uint64_t& id) {
    auto it = ids.lower_bound(at);
    return it != ids.begin() && (id = *--it, true);
}

// Walks of sparse lists in memory, where an iterator takes the ids of several blocks at a
// time: unregistered walks in either direction keep the block they stand in and read the
// list as it is now on leaving it, whatever changed in the blocks ahead of them or behind;
// registered walks follow every change. Edits land in the walk's block and up to four
// blocks either side, over blocks that are empty, hold one id or a few, and across the
// edge of a container.
TEST_F(RidList, SparseWalksInMemoryReadTheListAsItIsOnLeavingABlock) {
    const unsigned seed = TestSeed(20261220);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    constexpr uint64_t kBlocks = 70;  // past the container edge at 65536
    for (int round = 0; round < 6; ++round) {
        Ids live;
        for (uint64_t b = 0; b < kBlocks; ++b) {
            const uint64_t n = random() % 4 == 0 ? 0 : random() % 6;
            for (uint64_t k = 0; k < n; ++k) live.insert(b * B + random() % B);
        }
        live.erase(0);
        DBTempRidList memory(mFile.get());
        for (uint64_t id : live) memory.Add(Rid(id));
        ASSERT_TRUE(memory.IsInMemory());
        for (const bool forward : {true, false}) {
            const std::string where = "round " + std::to_string(round) + (forward ? " forward" : " backward");
            DBRidListIter quiet(&memory, false, false), told(&memory, true, true);
            if (forward) quiet.GetBegin(), told.GetBegin();
            else quiet.GetEnd(), told.GetEnd();
            // The quiet walk's block as it took it.
            uint64_t snapFirst = ~uint64_t(0);
            Ids snap;
            bool quietDone = false, toldDone = false;
            for (int step = 0; step < 400 && !(quietDone && toldDone); ++step) {
                const uint64_t q = IdOf(quiet.GetCurrent());
                const uint64_t around = q == 0 || q == ~uint64_t(0) ? (forward ? 1 : kBlocks * B) : q;
                const int64_t shift = (int64_t(random() % 9) - 4) * int64_t(B) + int64_t(random() % B);
                const uint64_t id = uint64_t(std::clamp<int64_t>(int64_t(around) + shift, 1, int64_t(kBlocks * B)));
                if (random() % 3 == 0) memory.Add(Rid(id)), live.insert(id);
                else if (random() % 3 == 0 && !live.empty()) {
                    auto it = live.lower_bound(id);
                    if (it == live.end()) --it;
                    memory.Remove(Rid(*it));
                    live.erase(it);
                }
                HBSerialKey<9> a;
                if (!toldDone) {
                    const uint64_t t = IdOf(told.GetCurrent());
                    uint64_t want = 0;
                    const bool wanted = forward ? After(live, t, want) : Before(live, t, want);
                    ASSERT_EQ(wanted, forward ? told.NextRid(a) : told.PrevRid(a)) << where << " step " << step;
                    if (wanted) {
                        ASSERT_EQ(want, a.GetSerialKeyValue()) << where << " step " << step;
                    }
                    toldDone = !wanted;
                }
                if (quietDone) continue;
                uint64_t expect = 0;
                bool expected = snapFirst != ~uint64_t(0) && q >= snapFirst && q < snapFirst + B &&
                                (forward ? After(snap, q, expect) : Before(snap, q, expect));
                if (!expected) {
                    const uint64_t from = snapFirst == ~uint64_t(0) ? q : forward ? snapFirst + B - 1 : snapFirst;
                    expected = forward ? After(live, from, expect) : Before(live, from, expect);
                    if (expected) {
                        snapFirst = DBBitmap::BlockOf(expect);
                        snap.clear();
                        for (auto it = live.lower_bound(snapFirst); it != live.end() && *it < snapFirst + B; ++it)
                            snap.insert(*it);
                    }
                }
                ASSERT_EQ(expected, forward ? quiet.NextRid(a) : quiet.PrevRid(a)) << where << " quiet step " << step;
                if (expected) {
                    ASSERT_EQ(expect, a.GetSerialKeyValue()) << where << " quiet step " << step;
                }
                quietDone = !expected;
            }
        }
        ASSERT_EQ(InOrder(live), Walked(memory)) << "round " << round;
    }
}

// Entries no list writes (runs of odd lengths, runs crossing a block's end, a whole block
// under its first id followed by more entries of the block, keys that are no ids, empty
// values at run keys) read the same through every walk: block by block forward and
// backward, counted in one walk, and through each set operation.
TEST_F(RidList, UnsoundEntriesReadAlikeThroughEveryWalk) {
    HBPosition node = Node("h");
    unsigned char bytes[600];
    for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    node.Put(Rid(B), bytes, 496);          // the whole of block 1 ...
    node.Put(Rid(B + 64), bytes + 9, 8);   // ... which a read of it takes as all of it
    node.Put(Rid(2 * B + 33), bytes, 7);   // a run off its word, cut at a whole word
    node.Put(Rid(3 * B - 32), bytes, 40);  // a run past its block's end
    node.Put(Key({"x"}), "y", 1);          // no id
    node.Put(Rid(5 * B + 96), nullptr, 0);
    node.Put(Rid(7 * B), bytes + 100, 496);    // all of block 7 again, and here
    node.Put(Rid(7 * B + 192), bytes + 3, 4);  // found by a walk from an empty block
    DBRidList list(*mRoot, Key({"h"}), false);
    Ids expected;
    for (uint64_t first = 0; first < 8 * B; first += B) {
        DBBitmap block;
        if (!block.Load(node, first)) continue;
        for (uint64_t id = first; id < first + B; ++id)
            if (block.IsSet(id) && id != 0) expected.insert(id);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, Members(list));
    EXPECT_EQ(expected, MembersBackward(list));
    EXPECT_EQ(InOrder(expected), Walked(list));
    EXPECT_EQ(static_cast<long long>(expected.size()), list.GetCount());
    DBRidList empty(*mRoot, Key({"e"}), false), out(*mRoot, Key({"o"}), false);
    out.OrRids(list, empty);
    EXPECT_EQ(InOrder(expected), Walked(out));
    out.Clear();
    out.DiffRids(list, empty);
    EXPECT_EQ(InOrder(expected), Walked(out));
    DBRidList all(*mRoot, Key({"all"}), false);
    all.AddRange(Rid(1), 8 * B);
    out.AndRids(all, list);
    EXPECT_EQ(InOrder(expected), Walked(out));
    // What the operations wrote is the canonical form of the same ids.
    out.FlushCache();
    DBRidList reread(*mRoot, Key({"o"}), false);
    EXPECT_EQ(expected, Members(reread));
    EXPECT_EQ(static_cast<long long>(expected.size()), reread.GetCount());
}

// A walk that takes the first block from the list's cache, as one does after an index step
// onto an entry's first id, goes on through every later block as a walk of a fresh list
// does: first blocks of single ids, of a run, whole, and stored unsoundly; none, one or many
// blocks after it; and between the step and the walk nothing, an id added to the first block
// or removed from it through the list, or an id filed in a later block through another list.
TEST_F(RidList, AWalkOnFromTheCachedFirstBlockMeetsEveryLaterBlock) {
    struct Form {
        const char* name;
        std::vector<uint64_t> first;  // empty: the unsound entries below
        int after;                    // blocks after the first
    };
    const std::vector<Form> forms = {{"singles", {7, 40, 300}, 0},
                                     {"one", {5}, 1},
                                     {"run", {}, 3},
                                     {"whole", {}, 40},
                                     {"unsound", {}, 2}};
    enum Between { kNothing, kAddFirst, kRemoveFirst, kAddLater };
    int n = 0;
    for (const Form& form : forms) {
        for (const Between between : {kNothing, kAddFirst, kRemoveFirst, kAddLater}) {
            SCOPED_TRACE(std::string(form.name) + " " + std::to_string(int(between)));
            const std::string name = "w" + std::to_string(n++);
            Ids model;
            {
                DBRidList writer(*mRoot, Key({name}), false);
                std::vector<uint64_t> first = form.first;
                if (std::string(form.name) == "run")
                    for (uint64_t id = 32; id < 96; id += 3) first.push_back(id);
                if (std::string(form.name) == "whole")
                    for (uint64_t id = 1; id < B; id += 2) first.push_back(id);
                for (const uint64_t id : first) ASSERT_EQ(0, int(writer.Add(Rid(id))));
                for (int k = 1; k <= form.after; ++k)
                    for (int j = 0; j <= k % 3; ++j) ASSERT_EQ(0, int(writer.Add(Rid(3 * k * B + 17 * j + k))));
            }
            if (std::string(form.name) == "unsound") {
                HBPosition node = Node(name.c_str());
                unsigned char bytes[16];
                for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 29 + 3);
                node.Put(Rid(3), nullptr, 0);
                node.Put(Rid(10), bytes, 8);  // a run off its word, replacing the word of 3
                node.Put(Key({"x"}), "y", 1);
                node.Put(Rid(100), nullptr, 0);
            }
            {
                const DBRidList fresh(*mRoot, Key({name}), false);
                model = Members(fresh);
            }
            ASSERT_FALSE(model.empty());
            DBRidList list(*mRoot, Key({name}), false);
            DBRidListIter step(&list, false, false);
            HBSerialKey<9> rid;
            ASSERT_TRUE(step.NextRid(rid));
            EXPECT_EQ(*model.begin(), rid.GetSerialKeyValue());
            switch (between) {
            case kNothing: break;
            case kAddFirst:
                ASSERT_EQ(0, int(list.Add(Rid(B - 2))));
                model.insert(B - 2);
                break;
            case kRemoveFirst:
                EXPECT_TRUE(list.Remove(Rid(*model.begin())));
                model.erase(model.begin());
                break;
            case kAddLater: {
                DBRidList other(*mRoot, Key({name}), false);
                ASSERT_EQ(0, int(other.Add(Rid(2 * B + 1))));
                model.insert(2 * B + 1);
                break;
            }
            }
            EXPECT_EQ(InOrder(model), Walked(list));
        }
    }
}

// Stored lists whose blocks are of every form a walk meets (a few lone ids, as many as a
// block is walked as by its ids and one more, lone ids then a run, a run then lone ids,
// dense, none), over hundreds of blocks and so over pages: walks that mostly step forward,
// and turn back, jump, start again or go to the end between, agree with a set at every step;
// and so does a registered walk while ids are added and removed through the list in the
// block it stands in and the blocks about it.
TEST_F(RidList, WalksThroughBlocksOfFewIdsAgreeWithASetAtEveryStep) {
    const unsigned seed = TestSeed(20261231);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    constexpr int kFew = 8;  // the most ids a walk steps through without the block's words
    // Lone ids in words five apart, so that each is stored as an entry of its own.
    auto lone = [&](uint64_t first, int count, int fromWord, Ids& ids) {
        std::vector<int> slots;
        for (int w = fromWord; w + 1 <= DBBitmap::kWords; w += 5) slots.push_back(w);
        std::shuffle(slots.begin(), slots.end(), random);
        for (int k = 0; k < count && k < int(slots.size()); ++k) {
            const uint64_t id = first + 32 * uint64_t(slots[size_t(k)]) + random() % 32;
            if (id != 0) ids.insert(id);
        }
    };
    for (int round = 0; round < 3; ++round) {
        const std::string name = "few" + std::to_string(round);
        Ids ids;
        for (uint64_t block = 0; block < 400; ++block) {
            const uint64_t first = block * B;
            switch (random() % 8) {
                case 0: break;
                case 1: lone(first, 1, 0, ids); break;
                case 2: lone(first, 1 + int(random() % kFew), 0, ids); break;
                case 3: lone(first, kFew + int(random() % 2), 0, ids); break;
                case 4:  // lone ids, then a run of neighbours late in the block
                    lone(first, 1 + int(random() % 4), 0, ids);
                    for (uint64_t id = first + B - 70; id < first + B - 40; id += 3) ids.insert(id);
                    break;
                case 5:  // a run early in the block, then lone ids
                    for (uint64_t id = first + 1; id < first + 50; id += 2) ids.insert(id);
                    lone(first, 1 + int(random() % 6), 4, ids);
                    break;
                case 6:
                    for (uint64_t id = first + 1; id < first + B; id += 1 + random() % 3) ids.insert(id);
                    break;
                default: lone(first, 2, 0, ids); break;
            }
        }
        {
            DBRidList writer(*mRoot, Key({name}), false);
            for (const uint64_t id : ids) ASSERT_EQ(0, int(writer.Add(Rid(id))));
        }
        DBRidList list(*mRoot, Key({name}), false);
        ASSERT_EQ(ids, Members(list));
        ASSERT_EQ(InOrder(ids), Walked(list));
        const std::vector<uint64_t> order(ids.begin(), ids.end());
        const uint64_t end = 401 * B;
        for (int walk = 0; walk < 40; ++walk) {
            const bool notify = random() % 2;
            DBRidListIter iter(&list, false, notify);
            if (walk % 3 == 0) iter.GotoRid(Rid(order[random() % order.size()]));
            bool forward = true;
            for (int step = 0; step < 400; ++step) {
                const uint64_t at = IdOf(iter.GetCurrent());
                switch (random() % 40) {
                    case 0: forward = false; break;
                    case 1: iter.GotoRid(Rid(1 + random() % end)); break;
                    case 2: iter.GetBegin(); break;
                    case 3: iter.GetEnd(); forward = false; break;
                    default: forward = forward || random() % 4 == 0; break;
                }
                const uint64_t from = IdOf(iter.GetCurrent());
                uint64_t want = 0;
                const bool wanted = forward ? After(ids, from, want) : Before(ids, from, want);
                HBSerialKey<9> rid;
                ASSERT_EQ(wanted, forward ? iter.NextRid(rid) : iter.PrevRid(rid))
                    << name << " walk " << walk << " step " << step << " from " << from << " (was " << at << ")";
                if (wanted) {
                    ASSERT_EQ(want, rid.GetSerialKeyValue()) << name << " walk " << walk << " step " << step;
                }
            }
        }
        // Edits through the list about where a registered walk stands.
        Ids live = ids;
        DBRidListIter told(&list, false, true);
        bool forward = true;
        for (int step = 0; step < 1500; ++step) {
            const uint64_t at = IdOf(told.GetCurrent());
            const uint64_t near = at == 0 || at == ~uint64_t(0) ? 1 + random() % end : at;
            // Half in the block the walk stands in, the rest in the blocks about it.
            const uint64_t id = random() % 2 ? std::max<uint64_t>(1, DBBitmap::BlockOf(near) + random() % B)
                                : near > 2 * B ? near - 2 * B + random() % (4 * B)
                                               : 1 + random() % (4 * B);
            switch (random() % 8) {
                case 0: list.Add(Rid(id)), live.insert(id); break;
                case 1: {
                    const uint64_t gone = random() % 2 && at != 0 && at != ~uint64_t(0) ? at : id;
                    list.Remove(Rid(gone)), live.erase(gone);
                    break;
                }
                case 2: list.FlushCache(); break;
                default: break;
            }
            if (random() % 12 == 0) forward = !forward;
            uint64_t want = 0;
            const bool wanted = forward ? After(live, at, want) : Before(live, at, want);
            HBSerialKey<9> rid;
            ASSERT_EQ(wanted, forward ? told.NextRid(rid) : told.PrevRid(rid)) << name << " step " << step << " from " << at;
            if (wanted) {
                ASSERT_EQ(want, rid.GetSerialKeyValue()) << name << " step " << step;
            }
            if (!wanted) told.GotoRid(Rid(1 + random() % end));
        }
        list.FlushCache();
        EXPECT_EQ(InOrder(live), Walked(list)) << name;
        const DBRidList reread(*mRoot, Key({name}), false);
        EXPECT_EQ(InOrder(live), Walked(reread)) << name;
    }
}

// Lists opened with their first block read at once (InitializeReadingFirst), the first
// block of every form (one to a few lone ids, one more than a walk takes by its ids, lone
// ids beside a run, a whole block, none with the ids further on), walked from the start
// by two iterators at once with turns, jumps and restarts, and changed between the opening
// and the walk or during it: through the list (its first block among the changes), through
// another list on the same node, and with the file reopened. Every step agrees with a set.
TEST_F(RidList, WalksOfListsOpenedWithTheirFirstBlockAgreeWithASet) {
    const unsigned seed = TestSeed(20261231);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    auto lone = [&](uint64_t first, int count, Ids& ids) {
        std::vector<int> slots;
        for (int w = 0; w + 1 <= DBBitmap::kWords; w += 5) slots.push_back(w);
        std::shuffle(slots.begin(), slots.end(), random);
        for (int k = 0; k < count && k < int(slots.size()); ++k) {
            const uint64_t id = first + 32 * uint64_t(slots[size_t(k)]) + random() % 32;
            if (id != 0) ids.insert(id);
        }
    };
    const uint64_t end = 12 * B;
    for (int round = 0; round < 60; ++round) {
        const std::string name = "first" + std::to_string(round);
        SCOPED_TRACE(name);
        Ids ids;
        const uint64_t head = (random() % 3) * B;  // the first block: block 0, or one further on
        switch (round % 6) {
            case 0: lone(head, 1, ids); break;
            case 1: lone(head, 2 + int(random() % 7), ids); break;
            case 2: lone(head, 9, ids); break;
            case 3:
                lone(head, 1 + int(random() % 3), ids);
                for (uint64_t id = head + B - 60; id < head + B - 30; id += 2) ids.insert(id);
                break;
            case 4:
                for (uint64_t id = head + 1; id < head + B; id += 1 + random() % 2) ids.insert(id);
                break;
            default: break;
        }
        for (uint64_t block = head / B + 1; block < 10; ++block)
            if (random() % 3 != 0) lone(block * B, 1 + int(random() % 10), ids);
        if (ids.empty()) ids.insert(head + 5);
        {
            DBRidList writer(*mRoot, Key({name}), false);
            for (const uint64_t id : ids) ASSERT_EQ(0, int(writer.Add(Rid(id))));
        }
        if (round % 10 == 9) Reopen();
        DBRidList list(false);
        ASSERT_TRUE(list.InitializeReadingFirst(*mRoot, Key({name})));
        Ids live = ids;
        // Changes before the walk: through the list, in its first block or past it, or
        // through another list on the node.
        const int before = int(random() % 4);
        if (before == 1) {
            const uint64_t id = std::max<uint64_t>(1, head + random() % B);
            list.Add(Rid(id)), live.insert(id);
        } else if (before == 2) {
            const uint64_t gone = *live.begin();
            list.Remove(Rid(gone)), live.erase(gone);
        } else if (before == 3) {
            // Past the first block: the list's own copy of that block is what it holds there.
            DBRidList other(*mRoot, Key({name}), false);
            const uint64_t id = head + B + random() % (8 * B);
            other.Add(Rid(id)), live.insert(id);
            other.FlushCache();
        }
        const bool notifySecond = random() % 2 == 0;
        DBRidListIter first(&list, false, true), second(&list, false, notifySecond);
        first.GetBegin();
        second.GetBegin();
        bool forward[2] = {true, true};
        for (int step = 0; step < 120; ++step) {
            const int which = int(random() % 2);
            DBRidListIter& iter = which == 0 ? first : second;
            switch (random() % 30) {
                case 0: forward[which] = !forward[which]; break;
                case 1: iter.GotoRid(Rid(1 + random() % end)); break;
                case 2: iter.GetBegin(), forward[which] = true; break;
                case 3: {
                    // A change through the list, mostly in its first block: the registered
                    // walk is told of it, the other starts again as its own.
                    const uint64_t id = std::max<uint64_t>(1, head + random() % (random() % 2 ? B : 3 * B));
                    if (random() % 2) list.Add(Rid(id)), live.insert(id);
                    else list.Remove(Rid(id)), live.erase(id);
                    second.Associate(&list, false, notifySecond);
                    forward[1] = true;
                    break;
                }
                default: break;
            }
            const uint64_t from = IdOf(iter.GetCurrent());
            uint64_t want = 0;
            const bool wanted = forward[which] ? After(live, from, want) : Before(live, from, want);
            HBSerialKey<9> rid;
            ASSERT_EQ(wanted, forward[which] ? iter.NextRid(rid) : iter.PrevRid(rid))
                << "walk " << which << " step " << step << " from " << from;
            if (wanted) {
                ASSERT_EQ(want, rid.GetSerialKeyValue()) << "walk " << which << " step " << step;
            } else {
                iter.GetBegin();
                forward[which] = true;
            }
        }
        EXPECT_EQ(InOrder(live), Walked(list));
        // Opened again after the walk's changes were written: its first block as stored now.
        list.FlushCache();
        DBRidList again(false);
        ASSERT_TRUE(again.InitializeReadingFirst(*mRoot, Key({name})));
        EXPECT_EQ(InOrder(live), Walked(again));
        DBRidListIter back(&again, false, false);
        back.GetEnd();
        std::vector<uint64_t> reversed;
        HBSerialKey<9> rid;
        while (back.PrevRid(rid)) reversed.push_back(rid.GetSerialKeyValue());
        EXPECT_EQ(std::vector<uint64_t>(live.rbegin(), live.rend()), reversed);
    }
}

// A kind of list with block access of its own (ids held in memory): an iterator walks it
// through that access, past its first block.
class HeldRidList : public DBAbstractRidList {
public:
    explicit HeldRidList(Ids ids) : mIds(std::move(ids)) {}
    HBPosition& GetRidListPosition() const override { return mNoPosition; }
    bool Load(DBBitmap& bm, const HBSerialKey<9>& rid) const override {
        return Fill(bm, DBBitmap::BlockOf(rid == KBegin ? 0 : rid.GetSerialKeyValue()));
    }
    bool LoadNext(DBBitmap& bm, const HBSerialKey<9>& rid) const override {
        auto at = mIds.lower_bound(DBBitmap::BlockOf(rid == KBegin ? 0 : rid.GetSerialKeyValue()) + B);
        return at != mIds.end() && Fill(bm, DBBitmap::BlockOf(*at));
    }
    bool Fill(DBBitmap& bm, uint64_t first) const {
        bm.Empty(first);
        for (auto at = mIds.lower_bound(first); at != mIds.end() && *at < first + B; ++at) bm.Set(*at);
        bm.mValid = !bm.IsEmpty();
        return bm.mValid;
    }
    Ids mIds;
    mutable HBPosition mNoPosition;
};

TEST_F(RidList, AKindWithItsOwnBlockAccessIsWalkedThroughIt) {
    const Ids ids = {5, B + 7, B + 8, 4 * B + 1};
    HeldRidList held(ids);
    EXPECT_EQ(InOrder(ids), Walked(held));
    DBRidListIter iter(&held, false, true);
    HBSerialKey<9> rid;
    iter.GotoRid(Rid(B + 8));
    ASSERT_TRUE(iter.NextRid(rid));
    EXPECT_EQ(4 * B + 1, rid.GetSerialKeyValue());
    EXPECT_FALSE(iter.NextRid(rid));
}

// A shared list of lone ids over many blocks, walked by a registered, locking iterator
// (forward, with a turn back and on again at some ids) while another thread adds and takes
// out lone ids all over it: every pass rises, and holds every id the other thread leaves
// alone.
TEST_F(RidList, WalksOfLoneIdsFollowAnotherThreadsChanges) {
    const unsigned seed = TestSeed(20261230);
    SCOPED_TRACE("seed " + std::to_string(seed));
    DBRidList list(*mRoot, Key({"lone"}), true);
    Ids kept;
    std::vector<uint64_t> churned;
    for (uint64_t block = 0; block < 300; ++block)
        for (uint64_t k = 0; k < 1 + block % 5; ++k) {
            const uint64_t id = block * B + 1 + 200 * k + block % 7;
            (k % 2 ? churned.push_back(id) : (void)kept.insert(id));
            ASSERT_EQ(0, int(list.Add(Rid(id))));
        }
    list.FlushCache();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 random(seed);
        for (int round = 0; round < 6; ++round)
            for (const uint64_t id : churned) {
                if (random() % 2) list.Remove(Rid(id));
                else list.Add(Rid(id));
                if (random() % 64 == 0) {
                    // Writing the cached block back is the list holder's work, under its lock.
                    list.ComboLock(nullptr);
                    list.FlushCache();
                    list.Unlock();
                }
            }
        done = true;
    });
    int passes = 0;
    while (!done.load() || passes < 3) {
        ++passes;
        DBRidListIter iter(&list, true, true);
        HBSerialKey<9> rid, back;
        // Ids rise from the last one walked, or from the one turned back to; the kept ones
        // are counted on first meeting.
        uint64_t prev = 0, high = 0;
        size_t seen = 0;
        int step = 0;
        while (iter.NextRid(rid)) {
            const uint64_t id = rid.GetSerialKeyValue();
            ASSERT_LT(prev, id) << "pass " << passes;
            if (id > high) seen += kept.count(id), high = id;
            prev = id;
            if (++step % 5 != 0) continue;
            if (iter.PrevRid(back)) {
                ASSERT_LT(back.GetSerialKeyValue(), id) << "pass " << passes;
                prev = back.GetSerialKeyValue();
            } else {
                prev = 0;
            }
        }
        EXPECT_EQ(kept.size(), seen) << "pass " << passes;
    }
    writer.join();
}

TEST_F(RidList, SharedListsStayWholeUnderManyThreads) {
    DBRidList a(*mRoot, Key({"a"}), true), b(*mRoot, Key({"b"}), true);
    constexpr int kAdders = 3, kAdds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kAdders; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < kAdds; ++i) {
                const uint64_t id = 1 + uint64_t(t) + kAdders * (random() % 20000);
                a.Add(Rid(id));
                b.Add(Rid(id));
                if (i % 16 == 0) a.IsSet(Rid(id + 1)), b.GetCount();
            }
        });
    // Both roles at once: a with b and b with a, so that a lock order by role would deadlock.
    threads.emplace_back([&] {
        for (int i = 0; i < 60; ++i) a.OrRids(b), b.OrRids(a, b);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 60; ++i) b.OrRids(a), a.OrRids(b, a);
    });
    threads.emplace_back([&] {
        // A registered, locking iterator walks while the list changes: ids only rise.
        for (int pass = 0; pass < 20; ++pass) {
            DBRidListIter iter(&a, true, true);
            HBSerialKey<9> rid;
            uint64_t last = 0;
            while (iter.NextRid(rid)) {
                EXPECT_LT(last, rid.GetSerialKeyValue());
                last = rid.GetSerialKeyValue();
            }
            a.HasOneRid(), a.IsClear();
        }
    });
    for (std::thread& thread : threads) thread.join();
    // Every id went into both lists, and unions only add: both hold all of them.
    Ids model;
    for (int t = 0; t < kAdders; ++t) {
        std::mt19937 random(static_cast<unsigned>(t));
        for (int i = 0; i < kAdds; ++i) model.insert(1 + uint64_t(t) + kAdders * (random() % 20000));
    }
    ExpectAgree(a, model, "a");
    ExpectAgree(b, model, "b");
}

}  // namespace
}  // namespace Quarn
