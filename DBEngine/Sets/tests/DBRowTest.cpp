// Rows are plain values: each copy owns its bin path.

#include <gtest/gtest.h>

#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {
namespace {

TEST(DBRow, CopiesOwnTheirBinPath) {
    const DBRow plain(HBSerialKey<9>(7), 3);
    EXPECT_FALSE(plain.mPath.HasPath());
    EXPECT_TRUE(plain.mPath.GetBinPath() == KBegin);
    EXPECT_EQ(0, plain.mMinLevel);
    EXPECT_EQ(0xFFFF, plain.mMaxLevel);

    DBMetaTree::Path path;
    path.SetBinPath(HBKey<2>(1));
    DBRow row(HBSerialKey<9>(7), 3, path);
    row.mMinLevel = 2, row.mFlavor = -1;
    DBRow copy(row);
    copy.mPath.SetBinPath(HBKey<2>(2));
    EXPECT_TRUE(row.mPath.GetBinPath() == HBKey<2>(1));
    EXPECT_TRUE(path.GetBinPath() == HBKey<2>(1));
    EXPECT_EQ(2, copy.mMinLevel);
    EXPECT_EQ(-1, copy.mFlavor);

    copy = plain;  // a row without a path leaves none
    EXPECT_FALSE(copy.mPath.HasPath());
    row.SetKey(HBSerialKey<9>(8));  // another record: its path is gone
    EXPECT_FALSE(row.mPath.HasPath());
    EXPECT_EQ(0, row.mOffset);
}

}  // namespace
}  // namespace Quarn
