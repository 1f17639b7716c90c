// The stored record-id list against a model: adds, removals, walks from any id (member or
// not), counts and set algebra with either operand the list itself, in the engine's
// temporary file.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

HBSerialKey<9> Rid(uint64_t id) { return HBSerialKey<9>(id); }
HBSerialKey<9> Word(const HBAbstractKey& key) { return DBRow::MakeKey(key); }

std::set<uint64_t> Ids(const DBAbstractRidList& list) {
    std::set<uint64_t> ids;
    HBSerialKey<9> rid = Word(KBegin);
    while (list.NextAfter(rid, rid)) ids.insert(rid.GetSerialKeyValue());
    return ids;
}

class RidList : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
    }
};

TEST_F(RidList, AgreesWithASetUnderRandomEdits) {
    const unsigned seed = 36113;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBTempPosition node(nullptr);
    DBRidList list(node, HBKey<2>(7), true);
    ASSERT_TRUE(list.IsAssociated());
    std::set<uint64_t> model;
    // Ids spread over small and large serial forms, so keys of several lengths mix.
    auto pick = [&] {
        const uint64_t bases[] = {1, 200, 70000, 1ull << 40};
        return bases[random() % 4] + random() % 300;
    };
    for (int step = 0; step < 3000; ++step) {
        const uint64_t id = pick();
        switch (random() % 4) {
            case 0:
            case 1:
                ASSERT_EQ(0, int(list.Add(Rid(id))));
                model.insert(id);
                break;
            case 2:
                ASSERT_EQ(model.erase(id) == 1, list.Remove(Rid(id))) << "step " << step;
                break;
            default: {
                ASSERT_EQ(model.count(id) == 1, list.IsSet(Rid(id))) << "step " << step;
                HBSerialKey<9> next, prev;
                auto above = model.upper_bound(id);
                ASSERT_EQ(above != model.end(), list.NextAfter(Rid(id), next)) << "step " << step;
                if (above != model.end()) {
                    ASSERT_EQ(*above, next.GetSerialKeyValue()) << "step " << step;
                }
                auto below = model.lower_bound(id);
                const bool hasBelow = below != model.begin();
                ASSERT_EQ(hasBelow, list.PrevBefore(Rid(id), prev)) << "step " << step;
                if (hasBelow) {
                    ASSERT_EQ(*std::prev(below), prev.GetSerialKeyValue()) << "step " << step;
                }
            }
        }
    }
    EXPECT_EQ(model, Ids(list));
    EXPECT_EQ(static_cast<long long>(model.size()), list.GetCount());
    HBSerialKey<9> last;
    ASSERT_EQ(!model.empty(), list.PrevBefore(Word(KEnd), last));
    if (!model.empty()) {
        EXPECT_EQ(*model.rbegin(), last.GetSerialKeyValue());
    }
    ASSERT_EQ(0, int(list.Clear()));
    EXPECT_TRUE(list.IsClear());
    EXPECT_TRUE(list.IsAssociated());
}

TEST_F(RidList, SetAlgebraWithEitherOperandTheListItself) {
    HBTempPosition node(nullptr);
    const std::set<uint64_t> a = {1, 2, 3, 5, 8, 13, 300}, b = {2, 3, 4, 13, 299};
    auto fill = [&](DBRidList& list, const std::set<uint64_t>& ids) {
        ASSERT_EQ(0, int(list.Clear()));
        for (uint64_t id : ids) ASSERT_EQ(0, int(list.Add(Rid(id))));
    };
    DBRidList x(node, HBKey<2>(1), true), y(node, HBKey<2>(2), true), z(node, HBKey<2>(3), true);
    const std::set<uint64_t> aMinusB = {1, 5, 8, 300}, bMinusA = {4, 299};
    std::set<uint64_t> aOrB = a;
    aOrB.insert(b.begin(), b.end());

    fill(x, a), fill(y, b), fill(z, {77});
    ASSERT_EQ(0, int(z.DiffRids(x, y)));
    EXPECT_EQ(aMinusB, Ids(z));
    ASSERT_EQ(0, int(x.DiffRids(x, y)));  // this = this - b
    EXPECT_EQ(aMinusB, Ids(x));
    fill(x, a);
    ASSERT_EQ(0, int(y.DiffRids(x, y)));  // this = a - this
    EXPECT_EQ(aMinusB, Ids(y));
    fill(y, b);
    ASSERT_EQ(0, int(y.DiffRids(y, y)));
    EXPECT_TRUE(y.IsClear());
    fill(y, b);
    ASSERT_EQ(0, int(x.OrRids(y)));
    EXPECT_EQ(aOrB, Ids(x));
    ASSERT_EQ(0, int(x.OrRids(x)));
    EXPECT_EQ(aOrB, Ids(x));
    fill(x, a);
    ASSERT_EQ(0, int(y.DiffRids(y, x)));
    EXPECT_EQ(bMinusA, Ids(y));
}

TEST_F(RidList, AListWithoutANodeIsEmptyAndKeepsNothing) {
    DBRidList list;
    EXPECT_FALSE(list.IsAssociated());
    EXPECT_TRUE(list.IsClear());
    EXPECT_NE(0, int(list.Add(Rid(5))));
    EXPECT_FALSE(list.IsSet(Rid(5)));
    HBTempPosition node(nullptr);
    EXPECT_FALSE(list.Initialize(node, HBKey<2>(9), false));  // no such node
    ASSERT_TRUE(list.Initialize(node, HBKey<2>(9), true));
    // Key words and non-ids are no records.
    EXPECT_EQ(101, int(list.Add(Word(KBegin))));
    EXPECT_EQ(101, int(list.Add(Word(KEnd))));
    ASSERT_EQ(0, int(list.Add(Rid(5))));
    // Foreign entries under the node (a node under an id's key, a longer key) are passed
    // over by walks.
    HBPosition raw(node, HBKey<2>(9));
    ASSERT_TRUE(raw.Put(HBKey<6>(std::in_place, 5, 1, 'a', 2, 'b', 'c'), "x", 1));
    ASSERT_TRUE(raw.Put(HBKey<4>(std::in_place, 3, 2, 'z', 'z'), "x", 1));
    EXPECT_FALSE(list.IsSet(Rid('a')));
    EXPECT_EQ((std::set<uint64_t>{5}), Ids(list));
    HBSerialKey<9> prev;
    ASSERT_TRUE(list.PrevBefore(Word(KEnd), prev));
    EXPECT_EQ(5u, prev.GetSerialKeyValue());
    // A second list tied to the same node sees the same ids.
    DBRidList again(node, HBKey<2>(9), false);
    EXPECT_TRUE(again.IsSet(Rid(5)));
    list.Disassociate();
    EXPECT_TRUE(list.IsClear());
}

}  // namespace
}  // namespace Quarn
