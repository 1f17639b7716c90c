// Record ids in memory against std::set: random lists of every density and form (arrays,
// bitmaps, runs) about the container edges (0, 65535/65536, the greatest id), through
// edits, every operation, ordered and positional look-ups, and the stored-form blocks.

#include "DBEngine/Sets/DBMemoryRids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Sets/DBBitmap.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using Ids = std::set<uint64_t>;
constexpr uint64_t K = 65536;

// Ids of one random shape over a few containers about a base: sparse, dense, runs, or all
// of a container, so that every pairing of forms meets.
Ids Drawn(std::mt19937_64& random, uint64_t base) {
    Ids ids;
    const int shape = static_cast<int>(random() % 5);
    const uint64_t span = 3 * K;
    auto add = [&](uint64_t id) {
        if (id >= base && id - base < span && id <= DBBitmap::kMaxRid) ids.insert(id);
    };
    switch (shape) {
        case 0:  // sparse
            for (int n = static_cast<int>(random() % 300); n > 0; --n) add(base + random() % span);
            break;
        case 1:  // dense about a container's edge, on either side of the array bound
            for (uint64_t id = base + K - 8000; id < base + K + 8000; ++id)
                if (random() % 1000 < (random() % 2 ? 60 : 700)) add(id);
            break;
        case 2:  // runs, some across a container's edge
            for (int n = static_cast<int>(random() % 40); n > 0; --n) {
                const uint64_t from = base + (random() % 2 ? K - random() % 300 : random() % span);
                for (uint64_t id = from, end = from + random() % 900; id < end; ++id) add(id);
            }
            break;
        case 3:  // all of one container and edge ids
            for (uint64_t id = base + K; id < base + 2 * K; ++id) add(id);
            add(base + K - 1);
            add(base + 2 * K);
            break;
        default:  // the edges alone
            for (uint64_t id : {base, base + K - 1, base + K, base + 2 * K - 1, base + 2 * K, base + 3 * K - 1}) add(id);
            break;
    }
    return ids;
}

DBMemoryRids Built(const Ids& ids, std::mt19937_64& random) {
    DBMemoryRids rids;
    // In order, out of order, or by ranges: each makes the forms its own way.
    std::vector<uint64_t> order(ids.begin(), ids.end());
    switch (random() % 3) {
        case 0:
            for (uint64_t id : order) EXPECT_TRUE(rids.Add(id));
            break;
        case 1:
            std::shuffle(order.begin(), order.end(), random);
            for (uint64_t id : order) EXPECT_TRUE(rids.Add(id));
            break;
        default:
            for (size_t i = 0; i < order.size();) {
                size_t j = i + 1;
                while (j < order.size() && order[j] == order[j - 1] + 1) ++j;
                EXPECT_EQ(j - i, rids.AddRange(order[i], j - i));
                i = j;
            }
            break;
    }
    return rids;
}

using Sequence = std::vector<uint64_t>;
Sequence InOrder(const Ids& ids) { return Sequence(ids.begin(), ids.end()); }

Sequence Members(const DBMemoryRids& rids) {
    Sequence ids;
    uint64_t id = 0;
    for (uint64_t from = 0; rids.NextFrom(from, id); from = id + 1) {
        ids.push_back(id);
        if (id == ~uint64_t(0)) break;
    }
    return ids;
}

void ExpectAgree(const DBMemoryRids& rids, const Ids& model, std::mt19937_64& random, const std::string& where) {
    const Sequence order = InOrder(model);
    ASSERT_EQ(order, Members(rids)) << where;
    ASSERT_EQ(model.size(), rids.Count()) << where;
    // Backward, ranks and selections.
    Sequence backward;
    uint64_t id = 0;
    for (uint64_t upTo = ~uint64_t(0); rids.PrevUpTo(upTo, id); upTo = id - 1) {
        backward.push_back(id);
        if (id == 0) break;
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(order, backward) << where;
    uint64_t n = 0;
    for (uint64_t member : model) {
        ++n;
        if (random() % (model.size() / 48 + 1)) continue;  // some 48 of them
        ASSERT_EQ(n, rids.Rank(member)) << where << " rank " << member;
        ASSERT_TRUE(rids.Select(n, id)) << where;
        ASSERT_EQ(member, id) << where << " select " << n;
        ASSERT_TRUE(rids.Contains(member)) << where;
        ASSERT_EQ(model.count(member + 1) != 0, rids.Contains(member + 1)) << where;
    }
    ASSERT_FALSE(rids.Select(model.size() + 1, id)) << where;
}

TEST(MemoryRids, AgreesWithASetThroughEditsAndEveryOperation) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const uint64_t top = DBBitmap::kMaxRid - DBBitmap::kMaxRid % K;
    const uint64_t bases[] = {0, 5 * K, top - 2 * K};
    for (int round = 0; round < 12; ++round) {
        const uint64_t base = bases[random() % 3];
        Ids a = Drawn(random, base), b = Drawn(random, base);
        if (random() % 3 == 0) b.insert(a.begin(), a.end());  // overlaps
        const std::string where = "round " + std::to_string(round);
        DBMemoryRids x = Built(a, random), y = Built(b, random);
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(x, a, random, where + " a"));
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(y, b, random, where + " b"));

        Ids all, both, only;
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(all, all.end()));
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()));
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(only, only.end()));
        DBMemoryRids out;
        DBMemoryRids::Or(x, y, out);
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(out, all, random, where + " or"));
        DBMemoryRids::And(x, y, out);
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(out, both, random, where + " and"));
        DBMemoryRids::AndNot(x, y, out);
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(out, only, random, where + " andnot"));
        DBMemoryRids::AndNot(y, x, out);
        Ids other;
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::inserter(other, other.end()));
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(out, other, random, where + " andnot back"));

        // Edits on a result: single ids across every form, then a range.
        DBMemoryRids::Or(x, y, out);
        for (int n = 0; n < 400; ++n) {
            const uint64_t id = base + random() % (3 * K);
            if (id > DBBitmap::kMaxRid) continue;
            if (random() % 2) ASSERT_EQ(all.insert(id).second, out.Add(id)) << where;
            else ASSERT_EQ(all.erase(id) != 0, out.Remove(id)) << where;
        }
        DBMemoryRids::Or(x, y, out);
        all.clear();
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(all, all.end()));
        // Now and then over a whole container.
        const uint64_t from = base + random() % (2 * K), count = random() % 4 ? random() % 3000 : K + 5;
        uint64_t added = 0;
        for (uint64_t id = from; id < from + count && id <= DBBitmap::kMaxRid; ++id) added += all.insert(id).second;
        ASSERT_EQ(added, out.AddRange(from, std::min(count, DBBitmap::kMaxRid - from + 1))) << where;
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(out, all, random, where + " edited"));
        for (uint64_t id : Ids(all)) {
            if (random() % 3) continue;
            ASSERT_TRUE(out.Remove(id)) << where;
            all.erase(id);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectAgree(out, all, random, where + " thinned"));
    }
}

// The stored-form blocks of 3968 ids, which straddle containers, carry every id once:
// filled from the containers, walked both ways, and gathered back.
TEST(MemoryRids, StoredFormBlocksCarryEveryId) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const uint64_t top = DBBitmap::kMaxRid - DBBitmap::kMaxRid % K;
    for (int round = 0; round < 8; ++round) {
        Ids model = Drawn(random, round % 2 ? 1 : top - 2 * K);
        model.erase(0);  // never a record id
        model.insert(DBBitmap::kMaxRid);
        const DBMemoryRids rids = Built(model, random);
        DBMemoryRids gathered;
        Ids fromBlocks;
        std::vector<uint64_t> firsts;
        {
            DBMemoryRids::Appender appender(gathered);
            uint64_t first = 0;
            DBBitmap block;
            for (uint64_t from = 0; rids.NextBlockFrom(from, first); from = first + DBBitmap::kBlockIds) {
                ASSERT_TRUE(rids.FillBlock(first, block));
                ASSERT_EQ(first, block.First());
                uint64_t id;
                block.CursorBefore();
                while (block.NextRid(id)) fromBlocks.insert(id);
                appender.Add(block);
                firsts.push_back(first);
                if (first > DBBitmap::kMaxRid - DBBitmap::kBlockIds) break;
            }
            // The same blocks backward.
            std::vector<uint64_t> back;
            for (uint64_t before = ~uint64_t(0); rids.PrevBlockBefore(before, first); before = first) back.push_back(first);
            std::reverse(back.begin(), back.end());
            ASSERT_EQ(firsts, back) << round;
        }
        ASSERT_EQ(model, fromBlocks) << round;
        ASSERT_EQ(InOrder(model), Members(gathered)) << round;
        ASSERT_EQ(model.size(), gathered.Count()) << round;
        // Blocks out of order go in too.
        DBMemoryRids shuffled;
        std::shuffle(firsts.begin(), firsts.end(), random);
        DBBitmap block;
        for (uint64_t first : firsts) {
            rids.FillBlock(first, block);
            shuffled.AddBlock(block);
        }
        ASSERT_EQ(InOrder(model), Members(shuffled)) << round;
    }
}

// The containers blocks gathered in order make: the form each one's ids call for (an array
// up to 4096 ids, else bits; runs where they are smaller), whether a container comes from
// a few ids or from many, from a block given twice or below ids held already.
TEST(MemoryRids, GatheredBlocksTakeTheFormTheirIdsCallFor) {
    struct Case {
        const char* name;
        uint64_t first, step, count;  // ids first, first + step, ... (count of them)
        bool twice;                   // every block given a second time after it
        uint64_t held;                // an id held before the gathering (0: none)
    };
    const Case cases[] = {
        {"one id", 5, 1, 1, false, 0},
        {"a few spread", 7, 1000, 60, false, 0},
        {"4095 in one container", K, 16, 4095, false, 0},
        {"4096 in one container", K, 16, 4096, false, 0},
        {"4097 in one container", K, 15, 4097, false, 0},
        {"dense over three containers", 3, 3, 60000, false, 0},
        {"one run across a container edge", K - 3000, 1, 9000, false, 0},
        {"every second id", 1, 2, 20000, false, 0},
        {"blocks given twice", 100, 7, 9000, true, 0},
        {"a few given twice", 7, 1000, 60, true, 0},
        {"sparse below a held id", 40, 9, 300, false, 3 * K},
        {"into a held container", 40, 9, 300, false, 41},
        {"dense into a held container", 40, 2, 5000, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ids model;
        for (uint64_t n = 0; n < c.count; ++n) model.insert(c.first + n * c.step);
        DBMemoryRids source;
        for (uint64_t id : model) source.Add(id);
        DBMemoryRids gathered;
        if (c.held) {
            gathered.Add(c.held);
            model.insert(c.held);
        }
        {
            DBMemoryRids::Appender appender(gathered);
            uint64_t first = 0;
            DBBitmap block;
            for (uint64_t from = 0; source.NextBlockFrom(from, first); from = first + DBBitmap::kBlockIds) {
                ASSERT_TRUE(source.FillBlock(first, block));
                appender.Add(block);
                if (c.twice) appender.Add(block);
            }
        }
        ASSERT_EQ(InOrder(model), Members(gathered));
        ASSERT_EQ(model.size(), gathered.Count());
        size_t bytes = 0;
        for (const DBMemoryRids::Container& container : gathered.Containers()) {
            bytes += container.Bytes();
            uint64_t runs = 0, card = 0;
            for (uint64_t id : model) {
                if (id >> 16 != container.high) continue;
                ++card;
                if (!model.count(id - 1) || (id - 1) >> 16 != container.high) ++runs;
            }
            ASSERT_EQ(card, container.card);
            if (c.held && container.high == c.held >> 16 && c.held >> 16 == c.first >> 16) {
                // Merged into a held container: any sound form, as merging makes it.
                ASSERT_TRUE(container.kind != DBMemoryRids::kArray || card <= DBMemoryRids::kArrayMost);
                continue;
            }
            const bool fewRuns =
                card <= DBMemoryRids::kArrayMost ? 4 * runs < 2 * card : 4 * runs < DBMemoryRids::kBitmapWords * 8;
            const DBMemoryRids::Kind kind = fewRuns                              ? DBMemoryRids::kRun
                                            : card <= DBMemoryRids::kArrayMost ? DBMemoryRids::kArray
                                                                               : DBMemoryRids::kBitmap;
            ASSERT_EQ(int(kind), int(container.kind)) << "container " << container.high;
        }
        ASSERT_EQ(bytes, gathered.Bytes());
    }
}

}  // namespace
}  // namespace Quarn
