/*
 * Reads a 20000-byte file of known bytes through InputFile and compares the data, the result codes
 * and the cache fields. A small read fills a cache of at most 8192 bytes that begins at the
 * position asked for, and later reads inside that range leave the file alone. mBytesRead shows
 * what really came from the file, while mCacheStart, mCacheLength and mSeekPos show the state each
 * read leaves for the next one.
 */
#include "Support/Files/InputFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/Files/tests/FilesTestSupport.h"

using namespace Quarn;

namespace {

class InputFileTest : public FilesTest::TempFolder {
protected:
    void SetUp() override {
        FilesTest::TempFolder::SetUp();
        mBytes.resize(20000);
        // The i / 251 term breaks the 256-byte period of i * 7, so data from a wrong block is
        // noticed: offset 0 holds 0, offset 8192 holds 32.
        for (size_t i = 0; i < mBytes.size(); ++i) mBytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        WriteFile("data.bin", mBytes);
    }
    // Opens an input file on data.bin that counts the bytes it takes from the file.
    std::unique_ptr<InputFile> Open() {
        auto input = std::make_unique<InputFile>(PathOf("data.bin"), File::kDataFork);
        EXPECT_TRUE(input->mFile.Open(File::kReadNoLockPermission));
        input->mFile.mCollectStatistics = true;
        return input;
    }
    std::string Expected(size_t at, size_t count) const { return mBytes.substr(at, count); }

    std::string mBytes;
};

}  // namespace

TEST_F(InputFileTest, NearbySmallReadsComeFromOneFileRead) {
    auto input = Open();
    std::vector<char> buffer(512);
    uint32_t got = 0;
    EXPECT_EQ(input->Read(buffer.data(), 512, 0, got), 0);
    EXPECT_EQ(got, 512u);
    // 512 bytes were asked for, but the whole cache was filled; the next read adds nothing to this
    // count.
    EXPECT_EQ(input->mFile.mBytesRead, 8192);
    EXPECT_EQ(input->Read(buffer.data(), 512, got), 0);  // at the seek position, 512
    EXPECT_EQ(got, 512u);
    EXPECT_EQ(input->mFile.mBytesRead, 8192);
    EXPECT_EQ(std::string(buffer.data(), 512), Expected(512, 512));
    EXPECT_EQ(input->mSeekPos, 1024);

    // Changes made behind its back are not seen until the next refill.
    WriteFile("data.bin", std::string(20000, 'z'));
    EXPECT_EQ(input->Read(buffer.data(), 4, 100, got), 0);
    EXPECT_EQ(std::string(buffer.data(), 4), Expected(100, 4));
}

TEST_F(InputFileTest, ReadsPastTheCacheOrTheFileEndRefill) {
    auto input = Open();
    std::vector<char> buffer(10000);
    uint32_t got = 0;
    ASSERT_EQ(input->Read(buffer.data(), 10, 0, got), 0);

    // The cache covers 0 to 8191 and this read ends at 8250, so the cache is filled anew from
    // 8150, not from a block boundary.
    EXPECT_EQ(input->Read(buffer.data(), 100, 8150, got), 0);  // passes the cache's end
    EXPECT_EQ(input->mCacheStart, 8150);
    EXPECT_EQ(std::string(buffer.data(), 100), Expected(8150, 100));

    // Only 50 bytes lie between 19950 and the end at 20000. They are delivered along with the
    // end-of-file code, and the seek position moves by what was delivered.
    EXPECT_EQ(input->Read(buffer.data(), 100, 19950, got), 20401);
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(std::string(buffer.data(), 50), Expected(19950, 50));
    EXPECT_EQ(input->mSeekPos, 20000);

    // Moves the cache away from the file's end; otherwise 19990 would still lie in the range
    // cached from 19950.
    ASSERT_EQ(input->Read(buffer.data(), 10, 0, got), 0);
    // All 4 bytes arrive, yet the result is 20401: the refill from 19990 ran into the file's end.
    EXPECT_EQ(input->Read(buffer.data(), 4, 19990, got), 20401);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer.data(), 4), Expected(19990, 4));

    EXPECT_EQ(input->Read(buffer.data(), 10, 30000, got), 20401);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(input->mCacheLength, 0u);
}

TEST_F(InputFileTest, LargeReadsBypassTheCache) {
    auto input = Open();
    std::vector<char> buffer(10000);
    uint32_t got = 0;
    // 10000 bytes exceed the 8192-byte cache, so they go straight to the buffer and the cache
    // stays empty.
    EXPECT_EQ(input->Read(buffer.data(), 10000, 0, got), 0);
    EXPECT_EQ(got, 10000u);
    EXPECT_EQ(std::string(buffer.data(), 10000), Expected(0, 10000));
    EXPECT_EQ(input->mCacheLength, 0u);
    EXPECT_EQ(input->mSeekPos, 10000);
    EXPECT_EQ(input->Read(buffer.data(), 16, 5000, got), 0);
    EXPECT_EQ(input->mCacheStart, 5000);
    EXPECT_EQ(std::string(buffer.data(), 16), Expected(5000, 16));
}

TEST_F(InputFileTest, FailuresLeaveNothingCached) {
    InputFile closed(PathOf("data.bin"), File::kDataFork);
    char buffer[16];
    // Starts at a value other than 0 to prove that a failed read resets it.
    uint32_t got = 7;
    EXPECT_EQ(closed.Read(buffer, 16, 0, got), 20404);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(closed.mCacheLength, 0u);

    auto input = Open();
    // SetSeekPos accepts a negative position; it is the read that refuses it, leaving the position
    // as it was.
    EXPECT_TRUE(input->SetSeekPos(-1));
    EXPECT_EQ(input->Read(buffer, 16, got), 20405);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(input->mSeekPos, -1);

    // A position near the 64-bit limit is refused by the file, not wrapped around.
    EXPECT_NE(input->Read(buffer, 16, INT64_MAX - 4, got), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(InputFileTest, PositionsBeforeTheStartOrPastTheLimitAreRefused) {
    auto input = Open();
    char buffer[16];
    uint32_t got = 0;
    // Sets the state that the loop expects to find untouched: cache from 0 with 8192 bytes, seek
    // position 16.
    ASSERT_EQ(input->Read(buffer, 16, 0, got), 0);
    // A refused read changes neither the cache nor the seek position, whatever came before.
    struct Case {
        int64_t position;
        uint32_t count;
    } cases[] = {
        {-100, 16}, {INT64_MAX - 4, 16}, {INT64_MIN, 16}, {-1, 10000}, {INT64_MAX - 100, 10000}, {INT64_MAX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        std::vector<char> bytes(c.count);
        got = 7;
        EXPECT_EQ(input->Read(bytes.data(), c.count, c.position, got), 20405);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(input->mCacheStart, 0);
        EXPECT_EQ(input->mCacheLength, 8192u);
        EXPECT_EQ(input->mSeekPos, 16);
    }
    // A range that ends exactly at the limit is asked of the file, which has nothing there.
    EXPECT_EQ(input->Read(buffer, 16, INT64_MAX - 16, got), 20401);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(input->Read(buffer, 16, 8, got), 0);
    EXPECT_EQ(std::string(buffer, 16), Expected(8, 16));
}
