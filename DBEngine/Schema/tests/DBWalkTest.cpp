/*
 * Checks that the global configuration can be cleared repeatedly and that the reserved word table
 * keeps its order, distinct tokens and end entry.
 */
#include "DBEngine/Schema/DBWalk.h"

#include <gtest/gtest.h>

#include <set>

namespace Quarn {
namespace {

TEST(DBWalk, ClearingFreesTheConfigurationAndIsHarmlessWhenThereIsNone) {
    // Drops whatever an earlier test left in the global, so the assignment below overwrites no
    // live object.
    DBFWConfig::ClearConfig();
    EXPECT_EQ(DBFWConfig::gFWConfig, nullptr);
    DBFWConfig::gFWConfig = new DBFWConfig;
    DBFWConfig::gFWConfig->mRules["record"] = std::make_unique<DBFWKeyRule>();
    DBFWConfig::ClearConfig();  // the leak checker sees the rule go with it
    EXPECT_EQ(DBFWConfig::gFWConfig, nullptr);
    DBFWConfig::ClearConfig();
    EXPECT_EQ(DBFWConfig::gFWConfig, nullptr);
}

TEST(DBWalk, KeywordsAreSortedWithDistinctTokensAndEndInAnEmptyEntry) {
    std::set<DBFWToken> tokens;
    for (int i = 0; i < kReservedWordCount; ++i) {
        SCOPED_TRACE(sReservedWords[i].mWord);
        EXPECT_FALSE(sReservedWords[i].mWord.empty());
        EXPECT_NE(sReservedWords[i].mToken, 0);
        if (i > 0) {
            // Strictly less, so a repeated word fails as well as a misplaced one.
            EXPECT_LT(sReservedWords[i - 1].mWord, sReservedWords[i].mWord);
        }
        tokens.insert(sReservedWords[i].mToken);
    }
    // The set drops repeats: two words sharing a token would leave it one short of the count.
    EXPECT_EQ(tokens.size(), size_t(kReservedWordCount));
    EXPECT_EQ(*tokens.begin(), 7);
    EXPECT_EQ(*tokens.rbegin(), 34);
    // The count leaves out this end entry, so the array holds one element more.
    EXPECT_TRUE(sReservedWords[kReservedWordCount].mWord.empty());
    EXPECT_EQ(sReservedWords[kReservedWordCount].mToken, 0);
}

}  // namespace
}  // namespace Quarn
