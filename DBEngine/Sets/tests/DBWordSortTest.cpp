#include "DBEngine/Sets/DBWordSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace Quarn {
namespace {

struct Item {
    uint64_t mWords[4];
    uint32_t mOrigin;  // where the item stood before the sort
};

// Random items whose words are drawn as a case says: from a few values (many ties), with
// their high bytes shared, with some words equal in every item, or from the full range.
struct Case {
    const char* mName;
    size_t mCount;
    unsigned mWords;
    uint64_t mValues;      // distinct values a word takes (0: any)
    uint64_t mSharedHigh;  // the high bytes every word shares (0: none)
    unsigned mConstant;    // leading words equal in every item
};

std::vector<Item> Make(const Case& c, std::mt19937_64& random) {
    std::vector<Item> items(c.mCount);
    for (size_t i = 0; i < items.size(); ++i) {
        for (unsigned w = 0; w < c.mWords; ++w) {
            uint64_t value = random();
            if (c.mValues) value %= c.mValues;
            if (c.mSharedHigh) value = (value & 0xFFFFFF) | c.mSharedHigh;
            if (w < c.mConstant) value = 0x8000000000000001ull;
            items[i].mWords[w] = value;
        }
        items[i].mOrigin = uint32_t(i);
    }
    return items;
}

TEST(DBWordSort, OrdersAsAStableSortByTheWordsInTurnOrRefusesUntouched) {
    const Case cases[] = {
        {"empty", 0, 2, 0, 0, 0},
        {"one", 1, 4, 0, 0, 0},
        {"two equal", 2, 1, 1, 0, 0},
        {"distinct", 5000, 4, 0, 0, 0},
        {"many ties", 5000, 3, 4, 0, 0},
        {"shared high bytes", 3000, 2, 0, 0x1234567890000000ull, 0},
        {"constant leading words", 4000, 4, 1000, 0, 2},
        {"all equal", 700, 4, 1, 0, 4},
        {"one word", 20000, 1, 0, 0, 0},
        {"two bytes differ", 3000, 2, 65536, 0, 1},
        {"few values in the low bytes", 6000, 3, 300, 0, 0},
        {"shared high bytes, constant first word", 9000, 4, 0, 0x00FF00FF00000000ull, 1},
        // Four to eight bytes that differ: the passes go over the bytes packed beside each
        // item's place, ties among them kept in the order they came.
        {"four bytes differ, many ties", 8000, 4, 20, 0, 0},
        {"six bytes differ", 12000, 3, 300, 0, 0},
        {"eight bytes differ, constant first word", 10000, 3, uint64_t(1) << 32, 0, 1},
        {"seven bytes differ, few ties", 5000, 1, uint64_t(1) << 56, 0, 0},
    };
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.mName << ", seed " << seed);
            std::mt19937_64 random(seed);
            std::vector<Item> sorted = Make(c, random);
            std::vector<Item> expected = sorted;
            std::stable_sort(expected.begin(), expected.end(), [&](const Item& a, const Item& b) {
                return std::lexicographical_compare(a.mWords, a.mWords + c.mWords, b.mWords, b.mWords + c.mWords);
            });
            auto word = [](const Item& item, unsigned w) { return item.mWords[w]; };
            std::vector<Item> scratch;
            // Refused where the items differ in more bytes than the passes allowed: untouched.
            const std::vector<Item> before = sorted;
            if (!SortByWords(sorted.data(), sorted.size(), c.mWords, word, scratch, 2)) {
                for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i].mOrigin, before[i].mOrigin);
                ASSERT_TRUE(SortByWords(sorted.data(), sorted.size(), c.mWords, word, scratch, 8 * c.mWords));
            }
            ASSERT_EQ(sorted.size(), expected.size());
            for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i].mOrigin, expected[i].mOrigin) << "at " << i;
            // From the first byte down, whatever the bytes that differ.
            std::vector<Item> leading = Make(c, random);
            expected = leading;
            std::stable_sort(expected.begin(), expected.end(), [&](const Item& a, const Item& b) {
                return std::lexicographical_compare(a.mWords, a.mWords + c.mWords, b.mWords, b.mWords + c.mWords);
            });
            SortByLeadingBytes(leading.data(), leading.size(), c.mWords, word, scratch);
            for (size_t i = 0; i < leading.size(); ++i)
                ASSERT_EQ(leading[i].mOrigin, expected[i].mOrigin) << "from the first byte, at " << i;
        }
    }
}

}  // namespace
}  // namespace Quarn
