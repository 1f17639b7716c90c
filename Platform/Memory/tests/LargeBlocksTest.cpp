#include "Platform/Memory/LargeBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace Quarn::Platform::Memory {
namespace {

// Blocks on both sides of the size mapped apart hold what is written to every byte of
// them and go back; a request no system can map answers null.
TEST(LargeBlocks, BlocksEitherSideOfTheMappedSizeHoldTheirBytes) {
    for (size_t bytes : {size_t(1), size_t(4096), kLargeBlockLeast - 1, kLargeBlockLeast, kLargeBlockLeast * 3 + 17}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<unsigned char*>(AllocateLarge(bytes));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(i * 31);
        for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 31));
        FreeLarge(block, bytes);
    }
    EXPECT_EQ(AllocateLarge(size_t(-1) / 2), nullptr);
    FreeLarge(nullptr, kLargeBlockLeast);
}

// A vector of the allocator grown past the mapped size, in steps and by reserve, against a
// vector of the standard one: the same elements throughout.
TEST(LargeBlocks, VectorGrowsPastTheMappedSizeAsAStandardOne) {
    std::mt19937_64 random(3);
    std::vector<uint64_t, LargeAllocator<uint64_t>> large;
    std::vector<uint64_t> model;
    const size_t most = kLargeBlockLeast / sizeof(uint64_t) * 3;
    while (model.size() < most) {
        const uint64_t value = random();
        large.push_back(value);
        model.push_back(value);
        if (model.size() == most / 2) large.reserve(most + 5);
    }
    ASSERT_TRUE(std::equal(large.begin(), large.end(), model.begin(), model.end()));
    large.resize(10);
    large.shrink_to_fit();
    EXPECT_TRUE(std::equal(large.begin(), large.end(), model.begin(), model.begin() + 10));
}

// Two threads asking for blocks of the same few sizes and giving them back, each filling
// its blocks with a pattern of its own and reading it back before it gives them back: no
// block is handed to both at once, and one given back is handed out again whole.
TEST(LargeBlocks, TwoThreadsNeverShareABlock) {
    std::atomic<int> faults{0};
    auto work = [&](unsigned char mark) {
        std::mt19937 random(mark);
        for (int round = 0; round < 60; ++round) {
            const size_t bytes = kLargeBlockLeast * (1 + random() % 3) - random() % 2;
            auto* block = static_cast<unsigned char*>(AllocateLarge(bytes));
            if (!block) {
                ++faults;
                continue;
            }
            // Every page of the block written and read back.
            for (size_t i = 0; i < bytes; i += 4096) block[i] = mark;
            block[bytes - 1] = mark;
            std::this_thread::yield();
            for (size_t i = 0; i < bytes; i += 4096)
                if (block[i] != mark) ++faults;
            if (block[bytes - 1] != mark) ++faults;
            FreeLarge(block, bytes);
        }
    };
    std::thread other(work, 0xA5);
    work(0x5A);
    other.join();
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace Quarn::Platform::Memory
