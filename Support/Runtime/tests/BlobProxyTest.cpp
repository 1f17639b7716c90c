/*
 * Checks how the blob proxies bound reads, writes and positions over a fixed block, nothing at
 * all, a length-prefixed string and a growing std::string. A write that does not fit stores what
 * it can and answers false, while Read reports the shortfall through its count.
 */
#include "Support/Runtime/BlobProxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Quarn;

// Two of the five bytes fit at position 8. Position 10, just past the last byte, is allowed, but
// 11 is refused and leaves the position alone.
TEST(BlobProxy, BaseProxyCutsWritesAtItsSize) {
    unsigned char block[10] = {};
    BlobProxy proxy(block, 10);
    ASSERT_TRUE(proxy.SetPosition(8));
    EXPECT_FALSE(proxy.Write("ABCDE", 5));
    EXPECT_EQ(proxy.GetPosition(), 10u);
    EXPECT_EQ(block[8], 'A');
    EXPECT_EQ(block[9], 'B');
    EXPECT_FALSE(proxy.SetPosition(11));
    EXPECT_EQ(proxy.GetPosition(), 10u);
    ASSERT_TRUE(proxy.SetPosition(7));
    // Reserve only tests for room here: 7 + 3 reaches the end exactly, 7 + 4 passes it, and
    // neither moves the position.
    EXPECT_TRUE(proxy.Reserve(3));
    EXPECT_FALSE(proxy.Reserve(4));
    EXPECT_EQ(proxy.GetPosition(), 7u);

    char out[8] = {};
    uint32_t count = 8;
    proxy.Read(out, count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(out, 3), std::string("\0AB", 3));
    EXPECT_EQ(proxy.GetPosition(), 10u);
}

TEST(BlobProxy, NullProxyReadsNothingAndSwallowsWrites) {
    NullBlobProxy proxy;
    char out[4];
    uint32_t count = 4;
    proxy.Read(out, count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(proxy.Write("abc", 3));
    EXPECT_EQ(proxy.GetSize(), 0u);
}

TEST(BlobProxy, PStringProxyKeepsAtMostCapacityLessOneBytes) {
    unsigned char buffer[32];
    std::memset(buffer, 0xEE, sizeof buffer);
    // With false the old length byte is ignored, so the string starts empty despite the 0xEE fill.
    PStringProxy proxy(buffer, false, sizeof buffer);
    EXPECT_EQ(proxy.GetSize(), 0u);
    std::string forty(40, 'x');
    EXPECT_FALSE(proxy.Write(forty.data(), 40));
    EXPECT_EQ(buffer[0], 31);
    EXPECT_EQ(proxy.GetSize(), 31u);
    EXPECT_EQ(proxy.GetPosition(), 31u);
    EXPECT_EQ(buffer[31], 'x');

    // Reading an existing string by its length byte; shrinking pulls the position back.
    PStringProxy reader(buffer, true, sizeof buffer);
    EXPECT_EQ(reader.GetSize(), 31u);
    ASSERT_TRUE(reader.SetPosition(20));
    EXPECT_TRUE(reader.SetSize(5));
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(reader.GetPosition(), 5u);
}

TEST(BlobProxy, PStringProxyNeverCountsBeyondItsLengthByteOrBuffer) {
    static unsigned char big[400];
    PStringProxy wide(big, false, sizeof big);
    // The buffer could hold 399 bytes after the length byte, but one byte counts only to 255.
    EXPECT_EQ(wide.GetMaxSize(), 255u);
    std::string many(300, 'y');
    EXPECT_FALSE(wide.Write(many.data(), 300));
    EXPECT_EQ(big[0], 255);

    unsigned char small[8] = {200, 1, 2, 3, 4, 5, 6, 7};  // a length byte that lies
    PStringProxy lying(small, true, sizeof small);
    // The stored length of 200 is cut to the 7 bytes that follow it.
    EXPECT_EQ(lying.GetSize(), 7u);

    PStringProxy none(nullptr, true, 10);
    EXPECT_EQ(none.GetMaxSize(), 0u);
    EXPECT_TRUE(none.Write("a", 1));
    EXPECT_FALSE(none.SetPosition(1));
}

TEST(BlobProxy, StringProxyGrowsTheCallersString) {
    std::string s = "ab";
    StringProxy<char> proxy(s);
    ASSERT_TRUE(proxy.SetPosition(4));  // grows with zeros
    EXPECT_EQ(s, std::string("ab\0\0", 4));
    EXPECT_TRUE(proxy.Write("xyz", 3));
    EXPECT_EQ(s, std::string("ab\0\0xyz", 7));
    // Reserve lengthens the string at once, from 7 to 17, but the position stays at 7.
    EXPECT_TRUE(proxy.Reserve(10));
    EXPECT_EQ(s.size(), 17u);
    EXPECT_EQ(proxy.GetPosition(), 7u);
}
