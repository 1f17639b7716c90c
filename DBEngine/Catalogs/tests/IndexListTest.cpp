/*
 * Checks how a list of shorts is saved under one key of a storage node, loaded again and
 * reordered. The storage tests write through a position on the storage root and look at the raw
 * bytes, so they fix the stored format as well as the round trip. Lists are filled with other
 * numbers before a load, which shows that loading replaces the content. The reorder cases work in
 * memory only.
 */
#include "DBEngine/Catalogs/IndexList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {
namespace {

using Numbers = std::vector<short>;
const HBKey<3> kListKey(0x40);

class IndexListTest : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        ASSERT_TRUE(mRoot.SetAnchorToRoot(mStorage.get()));
    }
    void TearDown() override {
        // The position is anchored in the base fixture's storage, so it is let go before that
        // fixture is torn down.
        mRoot.Disassociate();
        CatalogTest::CatalogFile::TearDown();
    }
    HBPosition mRoot;
};

TEST_F(IndexListTest, NumbersAreStoredAsBigEndianPairsAndReadBack) {
    IndexList list;
    list.mIndexes = {3, 258, -1};
    list.Save(mRoot, kListKey);
    // The length 6 is given because the bytes start with a zero, which would end a plain C string.
    // 258 is 0x0102, hence 01 02, and -1 is FF FF.
    EXPECT_EQ(StoredBytes(kListKey), std::string("\x00\x03\x01\x02\xFF\xFF", 6));
    IndexList read;
    read.mIndexes = {9, 9, 9, 9, 9};
    EXPECT_TRUE(read.Load(mRoot, kListKey));
    EXPECT_EQ(read.mIndexes, (Numbers{3, 258, -1}));
    IndexList copy(read);
    EXPECT_EQ(copy.mIndexes, read.mIndexes);

    // An empty list is an empty value, which is there.
    IndexList empty;
    empty.Save(mRoot, kListKey);
    EXPECT_EQ(StoredBytes(kListKey), "");
    // The true result is what tells a stored empty list from a missing value, which loads as
    // false.
    EXPECT_TRUE(read.Load(mRoot, kListKey));
    EXPECT_TRUE(read.mIndexes.empty());
}

TEST_F(IndexListTest, AMissingValueLoadsEmptyAndFalse) {
    IndexList list;
    list.mIndexes = {1, 2};
    EXPECT_FALSE(list.Load(mRoot, kListKey));
    EXPECT_TRUE(list.mIndexes.empty());
}

TEST_F(IndexListTest, StoredValuesOfAnyLengthReadWhole) {
    // An odd length ends in a number whose low byte is 0; a long list is a big value.
    ASSERT_TRUE(mRoot.Put(kListKey, "\x12\x34\x56", 3));
    IndexList list;
    EXPECT_TRUE(list.Load(mRoot, kListKey));
    EXPECT_EQ(list.mIndexes, (Numbers{0x1234, 0x5600}));

    IndexList longList;
    // 20000 numbers make 40000 bytes. The product outgrows a short, so the cast wraps and the list
    // holds negative and positive numbers.
    for (int i = 0; i < 20000; ++i) longList.mIndexes.push_back(static_cast<short>(i * 7 - 30000));
    longList.Save(mRoot, kListKey);
    EXPECT_TRUE(list.Load(mRoot, kListKey));
    EXPECT_EQ(list.mIndexes, longList.mIndexes);
}

TEST_F(IndexListTest, ReorderMovesOneNumber) {
    const struct {
        short from, to;
        Numbers after;
    } cases[] = {
        {0, 2, {20, 30, 10, 40}}, {3, 1, {10, 40, 20, 30}}, {1, 1, {10, 20, 30, 40}},
        {0, 3, {20, 30, 40, 10}}, {3, 0, {40, 10, 20, 30}},
        // Indexes outside the list move nothing.
        {4, 0, {10, 20, 30, 40}}, {0, 4, {10, 20, 30, 40}}, {-1, 2, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        IndexList list;
        list.mIndexes = {10, 20, 30, 40};
        // The second index is the place the number has afterwards: moving 0 to 2 takes out 10,
        // leaving 20, 30, 40, and puts it at index 2, giving 20, 30, 10, 40.
        list.Reorder(c.from, c.to);
        EXPECT_EQ(list.mIndexes, c.after);
    }
}

}  // namespace
}  // namespace Quarn
