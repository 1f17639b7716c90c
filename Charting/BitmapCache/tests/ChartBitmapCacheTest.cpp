#include "Charting/BitmapCache/ChartBitmapCache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

#include "Charting/DataCache/tests/ChartCacheFakes.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace QXChart::CacheTest {
using Quarn::HBSerialKey;

namespace {

class BitmapCache : public ::testing::Test {
protected:
    // One step with finish set: the status, the results in the outputs.
    int Step(const ChartBitmapCacheEntryHandle& handle, bool finish = true) {
        bytes = nullptr, size = 0, progress = -1;
        return c.bitmaps.GetBitmap(handle, bytes, size, tips, 0.0f, progress, finish);
    }
    ChartBitmapCacheEntryHandle Entry(int n, float angle, int width) {
        const ChartDataDefinition d = Data(n);
        const ChartFormatDefinition f = Format(angle);
        const ChartBitmapDefinition b = Bitmap(width);
        return c.bitmaps.GetCacheEntryHandle(d, f, b);
    }
    bool InLRU(int n, float angle, int width) { return c.bitmaps.IsInLRU(Data(n), Format(angle), Bitmap(width)); }
    // Makes, completes and lets go of the image of these; true when it is then kept.
    bool CompleteAndRelease(int n, float angle, int width) {
        ChartBitmapCacheEntryHandle h = Entry(n, angle, width);
        EXPECT_EQ(Step(h), 2);
        h = c.bitmaps.GetNullHandle();
        return InLRU(n, angle, width);
    }
    CountingCharts c;
    void* bytes = nullptr;
    unsigned long size = 0;
    ChartTooltipsHandle tips;
    float progress = 0;
};

TEST_F(BitmapCache, AReleasedCompleteImageIsRedrawnByALookup) {
    {
        ChartBitmapCacheEntryHandle h = Entry(1, 0, 100);
        EXPECT_EQ(h.RefCount(), 2);  // the caller's and the cache's
        EXPECT_EQ(Step(h, false), 1);  // the first of two data steps
        EXPECT_EQ(progress, 100);
        EXPECT_EQ(Step(h, false), 2);
        EXPECT_TRUE(ImageIs(bytes, size, 1, 0, 100));
        EXPECT_EQ(progress, 1000);
    }
    EXPECT_EQ(c.bitmaps.GetActiveCount(), 0u);
    EXPECT_TRUE(InLRU(1, 0, 100));
    ChartBitmapCacheEntryHandle again = Entry(1, 0, 100);
    EXPECT_EQ(Step(again, false), 2);
    EXPECT_TRUE(ImageIs(bytes, size, 1, 0, 100));
    EXPECT_EQ(c.counters.Generations(1), 1);
    EXPECT_EQ(c.counters.Draws(1, 0, 100), 1);
    EXPECT_TRUE(InLRU(1, 0, 100));  // found there, it stays there
    EXPECT_EQ(c.bitmaps.GetActiveCount(), 0u);
    EXPECT_EQ(Step(ChartBitmapCacheEntryHandle()), 5);
}

TEST_F(BitmapCache, FailedAndUnfinishedImagesAreNeverKept) {
    struct Case {
        int n;
        float angle;
        bool step;
        int status;
    } cases[] = {
        {6, 0, true, 3},               // the data fail
        {1, kFailingAngle, true, 3},   // the drawing fails
        {3, 0, false, 1},              // ended before it was drawn
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        {
            ChartBitmapCacheEntryHandle h = Entry(k.n, k.angle, 50);
            EXPECT_EQ(k.step ? Step(h) : Step(h, false), k.status);
            if (k.status == 3) {
                EXPECT_EQ(Step(h), 3);  // no further work
                EXPECT_EQ(bytes, nullptr);
            }
        }
        EXPECT_FALSE(InLRU(k.n, k.angle, 50));
        EXPECT_EQ(c.bitmaps.GetActiveCount(), 0u);
    }
    // The next request starts afresh: failed data are generated again; complete data
    // kept by the data cache are only drawn again.
    const int steps = c.counters.steps, drawCalls = c.counters.drawCalls;
    ChartBitmapCacheEntryHandle h = Entry(6, 0, 50);
    EXPECT_EQ(Step(h), 3);
    EXPECT_EQ(c.counters.steps, steps + 1);
    h = Entry(1, kFailingAngle, 50);
    EXPECT_EQ(Step(h), 3);
    EXPECT_EQ(c.counters.steps, steps + 1);
    EXPECT_EQ(c.counters.drawCalls, drawCalls + 1);
}

// The LRU map holds 32: a newer image evicts the oldest stamp; an image whose stamp is not
// newer than every kept one is destroyed instead.
TEST_F(BitmapCache, TheLRUMapKeeps32ByUseStamp) {
    ChartBitmapCacheEntryHandle early = Entry(2, 0, 999);
    ASSERT_EQ(Step(early), 2);
    for (int w = 1; w <= 32; ++w) ASSERT_TRUE(CompleteAndRelease(1, 0, w)) << w;
    EXPECT_EQ(c.bitmaps.GetLRUCount(), 32u);
    // A lookup restamps image 1; 2 is now the oldest.
    {
        ChartBitmapCacheEntryHandle one = Entry(1, 0, 1);
        EXPECT_EQ(Step(one), 2);
    }
    EXPECT_TRUE(CompleteAndRelease(1, 0, 33));
    EXPECT_EQ(c.bitmaps.GetLRUCount(), 32u);
    EXPECT_FALSE(InLRU(1, 0, 2));
    EXPECT_TRUE(InLRU(1, 0, 1));
    EXPECT_TRUE(InLRU(1, 0, 3));
    // The early image's stamp is older than every kept one: refused.
    early = c.bitmaps.GetNullHandle();
    EXPECT_FALSE(InLRU(2, 0, 999));
    EXPECT_EQ(c.bitmaps.GetLRUCount(), 32u);
    EXPECT_EQ(c.bitmaps.GetActiveCount(), 0u);
    // Asked for again, both are drawn again.
    EXPECT_TRUE(CompleteAndRelease(1, 0, 2));
    EXPECT_EQ(c.counters.Draws(1, 0, 2), 2);
    EXPECT_FALSE(InLRU(1, 0, 3));  // the oldest now
}

TEST_F(BitmapCache, FlushesUnlinkWhatMatchesAndLeaveHeldEntriesUsable) {
    auto entry = [&](int n, const HBSerialKey<5>& rowSet) {
        ChartDataDefinition d = Data(n);
        d.SetRowSetKey(rowSet);
        return c.bitmaps.GetCacheEntryHandle(d, Format(0), Bitmap(10));
    };
    const HBSerialKey<5> a(uint64_t(11)), b(uint64_t(12));
    ChartBitmapCacheEntryHandle heldA = entry(1, a), heldB = entry(2, b);
    ASSERT_EQ(Step(heldA), 2);
    { ChartBitmapCacheEntryHandle idle = entry(3, a); ASSERT_EQ(Step(idle), 2); }
    EXPECT_EQ(c.bitmaps.GetLRUCount(), 1u);
    EXPECT_EQ(c.bitmaps.GetActiveCount(), 2u);
    c.bitmaps.FlushAllEntries(a, nullptr, nullptr);
    EXPECT_EQ(c.bitmaps.GetLRUCount(), 0u);
    EXPECT_EQ(c.bitmaps.GetActiveCount(), 1u);  // b's
    EXPECT_EQ(heldA.RefCount(), 1);
    EXPECT_EQ(Step(heldA), 2);  // the holder keeps its image
    EXPECT_TRUE(ImageIs(bytes, size, 1, 0, 10));
    // A lookup makes a new entry; the flushed one goes with its holder.
    ChartBitmapCacheEntryHandle fresh = entry(1, a);
    EXPECT_NE(fresh.Get(), heldA.Get());
    heldA = fresh;
    EXPECT_EQ(Step(heldA), 2);
    EXPECT_EQ(c.counters.Draws(1, 0, 10), 2);
    EXPECT_EQ(c.counters.Generations(1), 1);  // its data were still in the data cache
    // The table modification count flush asks for the record set and the file user.
    c.bitmaps.FlushEntriesIfTableModCountChanged(HBSerialKey<5>{std::in_place, 0}, nullptr);
    EXPECT_EQ(c.bitmaps.GetActiveCount(), 2u);
    c.bitmaps.FlushAllEntries(HBSerialKey<5>{std::in_place, 0}, nullptr, nullptr);
    EXPECT_EQ(c.bitmaps.GetActiveCount(), 0u);
    EXPECT_EQ(Step(heldB), 2);  // still drawn for its holder after the flush
    EXPECT_TRUE(ImageIs(bytes, size, 2, 0, 10));
    heldB = ChartBitmapCacheEntryHandle();
    EXPECT_EQ(c.bitmaps.GetLRUCount(), 0u);  // unlinked entries are not taken back
}

// A generator that holds its first step until let go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
};

class GatedGenerator : public ChartDataGenerator {
public:
    explicit GatedGenerator(Gate& gate) : mGate(gate) {}
    int BeginChartGeneration(IChartDataContainer& container, const ChartDataDefinition&) override {
        mContainer = &container;
        return 0;
    }
    int GenerateChartData(float, float& progress, bool) override {
        std::unique_lock<std::mutex> lock(mGate.mutex);
        mGate.entered = true;
        mGate.changed.notify_all();
        mGate.changed.wait(lock, [&] { return mGate.open; });
        mContainer->SetValue(0, 1, 4.0);
        progress = 1000;
        return 5;
    }
    void EndChartGeneration() override {}

private:
    Gate& mGate;
    IChartDataContainer* mContainer = nullptr;
};

TEST(BitmapCacheThreads, WhileOneThreadStepsAnEntryAnotherGetsItsStatus) {
    Gate gate;
    Counters counters;
    ChartDataCache data([&] { return new GatedGenerator(gate); });
    ChartBitmapCache bitmaps(&data, [&] { return new CountingRenderer(counters); });
    const ChartDataDefinition d = Data(4);
    const ChartFormatDefinition f = Format(0);
    const ChartBitmapDefinition b = Bitmap(8);
    ChartBitmapCacheEntryHandle handle = bitmaps.GetCacheEntryHandle(d, f, b);
    int first = -1;
    std::thread stepper([&] {
        void* bytes = nullptr;
        unsigned long size = 0;
        ChartTooltipsHandle tips;
        float progress = 0;
        first = bitmaps.GetBitmap(handle, bytes, size, tips, 0.0f, progress, true);
    });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    void* bytes = nullptr;
    unsigned long size = 0;
    ChartTooltipsHandle tips;
    float progress = -1;
    EXPECT_EQ(bitmaps.GetBitmap(handle, bytes, size, tips, 0.0f, progress, true), 1);
    EXPECT_EQ(progress, 0);  // the progress before the step
    EXPECT_EQ(bytes, nullptr);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    stepper.join();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(bitmaps.GetBitmap(handle, bytes, size, tips, 0.0f, progress, true), 2);
    EXPECT_TRUE(ImageIs(bytes, size, 4, 0, 8));
    EXPECT_EQ(counters.TotalDraws(), 1);
}

}  // namespace
}  // namespace QXChart::CacheTest
