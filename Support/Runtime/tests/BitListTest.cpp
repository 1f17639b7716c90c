/*
 * Exercises BitList, a set of 32-bit numbers held in chunks of 8192, first with small hand-picked
 * cases and then against a plain model. The fixed cases concentrate on chunk borders, dropped
 * chunks and the two ends of the range. The random test repeats the same operations on a BitList
 * and a bool vector and compares each answer, the count and finally a full walk.
 */
#include "Support/Runtime/BitList.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Quarn;

// 8191 is the last number of the first chunk and 8192 the first of the second, so both searches
// have to leave their chunk to find a neighbour.
TEST(BitList, NeighbouringChunksAreSeparateAndSearchCrossesThem) {
    BitList list;
    EXPECT_TRUE(list.Add(8191));
    EXPECT_TRUE(list.Add(8192));
    EXPECT_EQ(list.ChunkCount(), 2u);
    uint32_t n = 0;
    ASSERT_TRUE(list.GetNext(8191, n));
    EXPECT_EQ(n, 8192u);
    ASSERT_TRUE(list.GetPrev(8192, n));
    EXPECT_EQ(n, 8191u);
    EXPECT_EQ(list.GetCount(), 2u);
}

TEST(BitList, AddingAMemberTwiceAnswersFalseAndKeepsTheCount) {
    BitList list;
    EXPECT_TRUE(list.Add(77));
    EXPECT_FALSE(list.Add(77));
    EXPECT_EQ(list.GetCount(), 1u);
    // 78 lies in a chunk that exists and 100000 in one that does not; removing either has to
    // answer false.
    EXPECT_FALSE(list.Remove(78));
    EXPECT_FALSE(list.Remove(100000));
}

TEST(BitList, RemovingTheLastMemberOfAChunkDropsIt) {
    BitList list;
    list.Add(5);
    list.Add(3 * 8192 + 9);
    list.Add(3 * 8192 + 10);
    EXPECT_TRUE(list.Remove(5));
    EXPECT_EQ(list.ChunkCount(), 1u);
    uint32_t n = 0;
    ASSERT_TRUE(list.GetBegin(n));
    EXPECT_EQ(n, 3u * 8192 + 9);
    // The dropped chunk is reused for a new base.
    list.Add(9 * 8192);
    // 5 is checked again because a reused chunk must not bring back bits from its earlier base.
    EXPECT_TRUE(list.IsSet(9 * 8192));
    EXPECT_FALSE(list.IsSet(5));
    EXPECT_EQ(list.ChunkCount(), 2u);
}

// Both searches are strict, so a start that is itself a member is not returned. At 0 and
// 0xFFFFFFFF they must answer false rather than wrap around.
TEST(BitList, SearchesBetweenChunksAndAtTheEndsOfTheRange) {
    BitList list;
    uint32_t n = 12345;
    EXPECT_FALSE(list.GetBegin(n));
    EXPECT_FALSE(list.GetEnd(n));
    list.Add(0);
    list.Add(100);
    list.Add(5 * 8192 + 7);
    list.Add(0xFFFFFFFF);
    ASSERT_TRUE(list.GetNext(3 * 8192, n));  // between two chunks
    EXPECT_EQ(n, 5u * 8192 + 7);
    ASSERT_TRUE(list.GetPrev(3 * 8192, n));
    EXPECT_EQ(n, 100u);
    EXPECT_FALSE(list.GetPrev(0, n));
    EXPECT_FALSE(list.GetNext(0xFFFFFFFF, n));
    ASSERT_TRUE(list.GetEnd(n));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    ASSERT_TRUE(list.GetPrev(0xFFFFFFFF, n));
    EXPECT_EQ(n, 5u * 8192 + 7);
}

TEST(BitList, CopiesCompareEqualAndClearEmpties) {
    BitList a;
    for (uint32_t v : {1u, 9000u, 70000u, 0x80000000u}) a.Add(v);
    BitList b;
    // The target starts with a member of its own, so a count of 4 after the assignment shows that
    // the old content was replaced, not merged.
    b.Add(3);
    b = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(b.GetCount(), 4u);
    BitList c(a);
    // 9000 is alone in its chunk, so this drops the chunk and the next Add brings it back;
    // equality must not depend on that history.
    c.Remove(9000);
    EXPECT_FALSE(a == c);
    c.Add(9000);
    EXPECT_TRUE(a == c);
    a.Clear();
    EXPECT_EQ(a.GetCount(), 0u);
    // If the copy shared storage with a, clearing a would empty both and they would still compare
    // equal.
    EXPECT_FALSE(a == b);
}

// Model: a std::vector<bool> over two stretches of numbers, the bottom and the top of
// the 32-bit range, so that chunk borders and the ends of the range are exercised.
TEST(BitList, MatchesABoolVectorUnderRandomOperations) {
    constexpr uint32_t kHalf = 5 * 8192;
    constexpr uint32_t kDomain = 2 * kHalf;
    // Maps model indexes to numbers in rising order, so neighbours in the model are neighbours in
    // the list. Index 40959 gives 40959, 40960 gives 4294926336, and 81919 gives 0xFFFFFFFF.
    auto number = [](uint32_t i) { return i < kHalf ? i : 0xFFFFFFFFu - (kDomain - 1 - i); };
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<bool> model(kDomain);
    uint64_t count = 0;
    BitList list;
    // One pick in four can fall anywhere. The others fall in 8170 to 8209, across the border at
    // 8192, or in 81890 to 81929, which wraps to take in the last 30 indexes and the first 10.
    for (int step = 0; step < 60000; ++step) {
        // Clustered picks so that chunks fill and empty again.
        uint32_t i = rng() % 4 == 0 ? rng() % kDomain : (rng() % 40 + (rng() % 2 ? 8170 : kDomain - 30)) % kDomain;
        uint32_t n = number(i);
        // Adding is twice as likely as removing, and the remaining quarter of the steps only ask
        // questions.
        switch (rng() % 4) {
            case 0:
            case 1: {
                bool added = list.Add(n);
                ASSERT_EQ(added, !model[i]) << "add " << n << " step " << step;
                if (added) ++count;
                model[i] = true;
                break;
            }
            case 2: {
                bool removed = list.Remove(n);
                ASSERT_EQ(removed, bool(model[i])) << "remove " << n << " step " << step;
                if (removed) --count;
                model[i] = false;
                break;
            }
            default: {
                ASSERT_EQ(list.IsSet(n), bool(model[i]));
                uint32_t got = 0;
                // Wider than the numbers themselves, so that -1 can mean no neighbour while 0 and
                // 0xFFFFFFFF stay valid answers.
                int64_t want = -1;
                for (uint32_t j = i + 1; j < kDomain; ++j)
                    if (model[j]) { want = number(j); break; }
                bool found = list.GetNext(n, got);
                ASSERT_EQ(found, want >= 0) << "next after " << n << " step " << step;
                if (found) {
                    ASSERT_EQ(got, uint32_t(want));
                }
                want = -1;
                // Starts at i - 1, and for i = 0 does not run at all.
                for (uint32_t j = i; j-- > 0;)
                    if (model[j]) { want = number(j); break; }
                found = list.GetPrev(n, got);
                ASSERT_EQ(found, want >= 0) << "prev before " << n << " step " << step;
                if (found) {
                    ASSERT_EQ(got, uint32_t(want));
                }
            }
        }
        ASSERT_EQ(list.GetCount(), count);
    }
    // A full walk agrees with the model.
    std::vector<uint32_t> walked;
    uint32_t n = 0;
    for (bool ok = list.GetBegin(n); ok; ok = list.GetNext(n, n)) walked.push_back(n);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < kDomain; ++i)
        if (model[i]) expected.push_back(number(i));
    EXPECT_EQ(walked, expected);
}
