/*
 * Checks ByteBuffer both as a plain byte holder and as a window over a longer stream. Bytes are
 * set or a stream is handed in with Reset, then read back by copy through Get or by pointer
 * through GetUnitPointerInternal, whose count is both request and answer. LoadFromStream turns the
 * streamed form into the plain one. The remaining tests cover refused ranges, a failed stream and
 * the growth of the window.
 */
#include "Support/Runtime/ByteBuffer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

// A shim over bytes of its own, as the storage engine gives for a stored value.
class TestShim : public ICharStreamShim {
public:
    // The base is built before mBuffer exists, so it starts with a null buffer and the real one is
    // attached in the body.
    explicit TestShim(std::string bytes) : ICharStreamShim(nullptr), mBuffer(std::move(bytes)) { rdbuf(&mBuffer); }

private:
    std::stringbuf mBuffer;
};

// Multiples of 7 repeat every 256 bytes; the added i / 251 breaks that. Byte 0 is 0 and byte 256
// is 1, so data read from a wrong offset shows up.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

TEST(ByteBuffer, HoldsBytesAndChecksRanges) {
    ByteBuffer buffer;
    ASSERT_EQ(buffer.Set("hello world", 11), 0);
    EXPECT_EQ(buffer.GetLength(), 11u);
    char out[8] = {};
    EXPECT_EQ(buffer.Get(out, 6, 5), 0);
    EXPECT_EQ(std::string(out, 5), "world");
    EXPECT_EQ(buffer.Get(out, 100, 0), 0);  // nothing asked, nothing checked
    // 7 + 5 is 12, one past the length of 11. In the next case 0xFFFFFFFF + 2 would wrap to 1 in
    // 32 bits, so the range check has to withstand overflow.
    EXPECT_EQ(buffer.Get(out, 7, 5), ByteBuffer::kErrorRange);
    EXPECT_EQ(buffer.Get(out, 0xFFFFFFFF, 2), ByteBuffer::kErrorRange);
}

TEST(ByteBuffer, SetFromItselfIsRefused) {
    ByteBuffer buffer;
    buffer.Set("abc", 3);
    EXPECT_EQ(buffer.Set(buffer, 0, 2), ByteBuffer::kErrorSelf);
    EXPECT_EQ(buffer.GetLength(), 3u);
}

TEST(ByteBuffer, SetFromAnotherBufferTakesARangeOrFails) {
    ByteBuffer source;
    source.Set("0123456789", 10);
    ByteBuffer part;
    ASSERT_EQ(part.Set(source, 3, 4), 0);
    char out[4];
    ASSERT_EQ(part.Get(out, 0, 4), 0);
    EXPECT_EQ(std::string(out, 4), "3456");
    // 8 + 3 exceeds the 10 bytes of the source. The failure also empties the target, which held 4
    // bytes before.
    EXPECT_EQ(part.Set(source, 8, 3), ByteBuffer::kErrorRange);
    EXPECT_EQ(part.GetLength(), 0u);

    ByteBuffer copy(source);
    ASSERT_EQ(copy.GetLength(), 10u);
    char all[10];
    ASSERT_EQ(copy.Get(all, 0, 10), 0);
    EXPECT_EQ(std::string(all, 10), "0123456789");
}

TEST(ByteBuffer, SetFromAProxyReadsItFromTheStart) {
    unsigned char pstring[16] = {3, 'x', 'y', 'z'};
    PStringProxy proxy(pstring, true, sizeof pstring);
    // Moves the position off the start, to show that Set still takes all three bytes.
    proxy.SetPosition(2);
    ByteBuffer buffer;
    ASSERT_EQ(buffer.Set(proxy), 0);
    char out[3];
    ASSERT_EQ(buffer.Get(out, 0, 3), 0);
    EXPECT_EQ(std::string(out, 3), "xyz");
}

TEST(ByteBuffer, StreamedValueIsReadWindowByWindow) {
    const std::string value = Pattern(1000000);
    ByteBuffer buffer;
    // The shim is handed over with new and the test never deletes it. The full length is known
    // before a byte has been asked for.
    ASSERT_EQ(buffer.Reset(new TestShim(value), 0), 0);
    EXPECT_EQ(buffer.GetLength(), 1000000u);
    EXPECT_TRUE(buffer.HasStream());

    uint32_t count = 1000000;
    const unsigned char* p = buffer.GetUnitPointerInternal(0, &count);
    ASSERT_NE(p, nullptr);
    // A window made ready for 64 KiB holds the grow increment as well.
    EXPECT_EQ(buffer.GetWindowSize(), 65536u + 1024u);
    // A million bytes were asked for, but one call yields at most the window, here 66560 bytes;
    // callers must go by the returned count and ask again.
    EXPECT_EQ(count, buffer.GetWindowSize());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), count), value.substr(0, count));

    count = 10;
    // Lies far beyond the first window, so the window has to move.
    p = buffer.GetUnitPointerInternal(500000, &count);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 10), value.substr(500000, 10));
    count = 50;
    p = buffer.GetUnitPointerInternal(999990, &count);
    EXPECT_EQ(count, 10u);  // cut to the length
    count = 5;
    // An offset equal to the length has no bytes left: the pointer is null and the count 0.
    EXPECT_EQ(buffer.GetUnitPointerInternal(1000000, &count), nullptr);
    EXPECT_EQ(count, 0u);

    // Reads outside the window come straight from the stream.
    std::string out(100, '\0');
    ASSERT_EQ(buffer.Get(out.data(), 900000, 100), 0);
    EXPECT_EQ(out, value.substr(900000, 100));

    ByteBuffer part;
    ASSERT_EQ(part.Set(buffer, 123456, 1000), 0);
    std::string got(1000, '\0');
    ASSERT_EQ(part.Get(got.data(), 0, 1000), 0);
    EXPECT_EQ(got, value.substr(123456, 1000));
}

TEST(ByteBuffer, LoadFromStreamLoadsEverythingAndDropsTheStream) {
    const std::string value = Pattern(300000);
    ByteBuffer buffer;
    ASSERT_EQ(buffer.Reset(new TestShim(value), 0), 0);
    uint32_t count = 100;
    // Loading must begin at byte 0 even though the window now stands at 200000.
    ASSERT_NE(buffer.GetUnitPointerInternal(200000, &count), nullptr);  // a window in the middle
    ASSERT_EQ(buffer.LoadFromStream(), 0);
    EXPECT_FALSE(buffer.HasStream());
    EXPECT_EQ(buffer.GetLoadedSize(), 300000u);
    std::string all(300000, '\0');
    ASSERT_EQ(buffer.Get(all.data(), 0, 300000), 0);
    EXPECT_EQ(all, value);
}

TEST(ByteBuffer, FailedStreamsReportErrorsAndAreDropped) {
    auto* shim = new TestShim(Pattern(5000));
    ByteBuffer buffer;
    ASSERT_EQ(buffer.Reset(shim, 0), 0);
    // The raw pointer is kept only to break the stream while the buffer holds it; it is not used
    // once LoadFromStream has dropped the stream.
    shim->ForceFailure();
    char out[10];
    EXPECT_EQ(buffer.Get(out, 100, 10), ByteBuffer::kErrorStream);
    uint32_t count = 10;
    EXPECT_EQ(buffer.GetUnitPointerInternal(100, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer.LoadFromStream(), ByteBuffer::kErrorStream);
    EXPECT_FALSE(buffer.HasStream());
    EXPECT_EQ(buffer.GetLoadedSize(), 0u);
}

// The spare room doubles between the two growths: 1000 + 1024 gives 2024, then 3000 + 2048 gives
// 5048. Growing with kResizeKeep preserves the stored bytes, while kResizeDiscard sets the length
// to 0.
TEST(ByteBuffer, WindowGrowsByADoublingIncrement) {
    ByteBuffer buffer;
    ASSERT_EQ(buffer.ResizeWindow(10, ByteBuffer::kResizeKeep), 0);
    EXPECT_EQ(buffer.GetWindowSize(), 256u);
    buffer.Set("keep", 4);
    ASSERT_EQ(buffer.ResizeWindow(1000, ByteBuffer::kResizeKeep), 0);
    EXPECT_EQ(buffer.GetWindowSize(), 2024u);
    ASSERT_EQ(buffer.ResizeWindow(3000, ByteBuffer::kResizeKeep), 0);
    EXPECT_EQ(buffer.GetWindowSize(), 3000u + 2048u);
    char out[4];
    ASSERT_EQ(buffer.Get(out, 0, 4), 0);
    EXPECT_EQ(std::string(out, 4), "keep");
    ASSERT_EQ(buffer.ResizeWindow(100, ByteBuffer::kResizeDiscard), 0);
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetLoadedSize(), 0u);
}
