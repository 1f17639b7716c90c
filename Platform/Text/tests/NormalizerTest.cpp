/*
 * Checks that a decomposed letter composes, that empty text succeeds, and that a cut-off
 * three-byte sequence fails and leaves the output empty.
 */
#include "Platform/Text/Normalizer.h"

#include <gtest/gtest.h>

using namespace Quarn::Platform;

TEST(Normalizer, ComposesAndRejectsInvalidUtf8) {
    std::u16string out;
    ASSERT_TRUE(ComposedUTF16FromUTF8("A\xCC\x8A" "b", out));  // A + ring above
    EXPECT_EQ(out, u"\u00C5b");
    ASSERT_TRUE(ComposedUTF16FromUTF8("", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ComposedUTF16FromUTF8("\xE2\x82", out));
    EXPECT_TRUE(out.empty());
}
