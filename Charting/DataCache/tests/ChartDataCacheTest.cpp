#include "Charting/DataCache/ChartDataCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Charting/DataCache/tests/ChartCacheFakes.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace QXChart::CacheTest {
using Quarn::HBSerialKey;

namespace {

class DataCache : public ::testing::Test {
protected:
    int Step(const ChartDataCacheEntryHandle& handle, bool finish = true) {
        container = nullptr, progress = -1;
        return c.data.GetData(handle, container, 0.0f, progress, finish);
    }
    bool CompleteAndRelease(int n) {
        ChartDataCacheEntryHandle h = c.data.GetCacheEntryHandle(Data(n));
        EXPECT_EQ(Step(h), 2);
        h = c.data.GetNullHandle();
        return c.data.IsInLRU(Data(n));
    }
    CountingCharts c;
    IChartDataContainer* container = nullptr;
    float progress = 0;
};

TEST_F(DataCache, ChartsOfOneDataDefinitionShareOneGeneration) {
    const ChartDataDefinition d = Data(3);
    {
        ChartBitmapCacheEntryHandle a = c.bitmaps.GetCacheEntryHandle(d, Format(0), Bitmap(10));
        ChartBitmapCacheEntryHandle b = c.bitmaps.GetCacheEntryHandle(d, Format(1), Bitmap(10));
        ChartBitmapCacheEntryHandle w = c.bitmaps.GetCacheEntryHandle(d, Format(0), Bitmap(20));
        EXPECT_EQ(c.data.GetActiveCount(), 1u);
        void* bytes;
        unsigned long size;
        ChartTooltipsHandle tips;
        for (const auto* h : {&a, &b, &w}) EXPECT_EQ(c.bitmaps.GetBitmap(*h, bytes, size, tips, 0, progress, true), 2);
        EXPECT_EQ(c.counters.Generations(3), 1);
        EXPECT_EQ(c.counters.TotalDraws(), 3);
    }
    // Kept once its last image is drawn; a new image draws without generating.
    EXPECT_TRUE(c.data.IsInLRU(d));
    c.bitmaps.FlushAllEntries(HBSerialKey<5>{std::in_place, 0}, nullptr, nullptr);
    ChartBitmapCacheEntryHandle again = c.bitmaps.GetCacheEntryHandle(d, Format(0), Bitmap(10));
    void* bytes;
    unsigned long size;
    ChartTooltipsHandle tips;
    EXPECT_EQ(c.bitmaps.GetBitmap(again, bytes, size, tips, 0, progress, false), 2);
    EXPECT_EQ(c.counters.Generations(3), 1);
    EXPECT_EQ(c.counters.Draws(3, 0, 10), 2);
}

TEST_F(DataCache, StepsReportTheGeneratorsCodes) {
    ChartDataCacheEntryHandle h = c.data.GetCacheEntryHandle(Data(2));  // three steps
    EXPECT_EQ(Step(h, false), 1);
    EXPECT_EQ(progress, 100);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(Step(h, false), 1);
    EXPECT_EQ(Step(h, false), 2);
    EXPECT_EQ(progress, 1000);
    EXPECT_EQ(container->GetMaxDoubleValue(), 2);
    EXPECT_EQ(Step(h, false), 2);
    EXPECT_EQ(c.counters.steps, 3);
    ChartDataCacheEntryHandle failing = c.data.GetCacheEntryHandle(Data(13));
    EXPECT_EQ(Step(failing), 3);
    EXPECT_EQ(Step(failing), 3);
    EXPECT_EQ(c.counters.steps, 4);
    failing = c.data.GetNullHandle();
    EXPECT_FALSE(c.data.IsInLRU(Data(13)));
    EXPECT_EQ(Step(ChartDataCacheEntryHandle()), 5);
}

TEST_F(DataCache, TheLRUMapKeeps64ByUseStamp) {
    ChartDataCacheEntryHandle early = c.data.GetCacheEntryHandle(Data(1001));
    ASSERT_EQ(Step(early), 2);
    std::vector<int> kept;
    for (int n = 0; int(kept.size()) < 64; ++n)
        if (!DataFails(n)) {
            ASSERT_TRUE(CompleteAndRelease(n)) << n;
            kept.push_back(n);
        }
    EXPECT_EQ(c.data.GetLRUCount(), 64u);
    EXPECT_TRUE(CompleteAndRelease(500));  // evicts the oldest
    EXPECT_FALSE(c.data.IsInLRU(Data(kept[0])));
    EXPECT_TRUE(c.data.IsInLRU(Data(kept[1])));
    early = c.data.GetNullHandle();  // older than every kept one
    EXPECT_FALSE(c.data.IsInLRU(Data(1001)));
    EXPECT_EQ(c.data.GetLRUCount(), 64u);
    EXPECT_EQ(c.data.GetActiveCount(), 0u);
    c.data.FlushAllEntries(HBSerialKey<5>{std::in_place, 0}, nullptr, nullptr);
    EXPECT_EQ(c.data.GetLRUCount(), 0u);
}

// While one thread lets go of the last outside handle (the count falls to 1), another may
// take the entry again before the release is offered to the LRU map: the entry must stay
// linked, so that two lookups by one holder always give the same entry.
TEST_F(DataCache, AnEntryTakenAgainAsItsCountFellToOneStaysLinked) {
    const ChartDataDefinition d = Data(1);
    std::atomic<int> split{0};
    auto churn = [&](bool check) {
        for (int i = 0; i < 20000; ++i) {
            ChartDataCacheEntryHandle first = c.data.GetCacheEntryHandle(d);
            if (check) {
                const ChartDataCacheEntryHandle second = c.data.GetCacheEntryHandle(d);
                if (second.Get() != first.Get()) ++split;
            }
        }
    };
    std::thread a(churn, false), b(churn, true);
    a.join();
    b.join();
    EXPECT_EQ(split, 0);
    EXPECT_EQ(c.data.GetActiveCount(), 0u);  // never complete: none kept
    EXPECT_EQ(c.data.GetLRUCount(), 0u);
}

// A flush may unlink and destroy an entry between its count falling to 1 and the offer to
// the LRU map (AddressSanitizer sees any use of the destroyed entry). The flusher gives its
// core away after each flush, as the other thread does after each handle: on a machine
// busier than its cores it would otherwise spin out its time slices while that thread
// waits for one.
TEST_F(DataCache, AFlushAsTheCountFallsToOneLeavesNothingDangling) {
    const ChartDataDefinition d = Data(2);
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done) {
            c.data.FlushAllEntries(HBSerialKey<5>{std::in_place, 0}, nullptr, nullptr);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 100000; ++i) {
        ChartDataCacheEntryHandle h = c.data.GetCacheEntryHandle(d);
        std::this_thread::yield();
    }
    done = true;
    flusher.join();
    c.data.FlushAllEntries(HBSerialKey<5>{std::in_place, 0}, nullptr, nullptr);
    EXPECT_EQ(c.data.GetActiveCount() + c.data.GetLRUCount(), 0u);
}

}  // namespace
}  // namespace QXChart::CacheTest
