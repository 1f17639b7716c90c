/*
 * Drives chart render jobs through begin, continue, read and end on a renderer whose caches count
 * what they generate and draw. The fixed tests pin the return codes: from a continue, 5 means more
 * to do, 6 complete, 2 failed and 1 an empty handle. The random rounds repeat the calls from six
 * threads at once and then check that nothing is left active and the caches stay within their
 * limits. The last test runs the process-wide renderer in a child process and reads the order of
 * teardown from its error output.
 */
#include "Charting/Render/ChartHighLevelRenderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Charting/DataCache/tests/ChartCacheFakes.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace QXChart::CacheTest {

using Quarn::HBSerialKey;

namespace {

const HBSerialKey<5> kAllSets{std::in_place, 0};

// What a job is begun from: n picks the data, angle the format and width the bitmap. Two charts
// with equal numbers have equal definitions and so share a cache entry, and ImageIs checks an
// image against the same three numbers.
struct Chart {
    ChartDataDefinition data;
    ChartFormatDefinition format;
    ChartBitmapDefinition bitmap;
    Chart(int n, float angle, int width) : data(Data(n)), format(Format(angle)), bitmap(Bitmap(width)) {}
};

class RenderJobs : public ::testing::Test {
protected:
    // A failed begin is recorded but does not stop the test, so the caller still gets the handle.
    ChartRenderJobHandle Begin(const Chart& chart) {
        ChartRenderJobHandle job;
        EXPECT_EQ(r().BeginChartRenderJob(job, &chart.data, &chart.format, &chart.bitmap), 0);
        return job;
    }
    // Progress starts at -1, so a value left from an earlier call can't pass for a new one. With a
    // budget of 0 and finish false a call runs one step; with finish true it runs until the job is
    // complete or has failed.
    int Continue(const ChartRenderJobHandle& job, bool finish = true) {
        progress = -1;
        return r().ContinueChartRenderJob(job, 0.0f, progress, finish);
    }
    ChartHighLevelRenderer& r() { return c.renderer; }
    // gtest builds a new fixture for each test, so job ids start at 1 again and the tests can
    // expect CREND1.
    CountingCharts c;
    float progress = 0;
};

TEST_F(RenderJobs, JobsAreNamedByIncreasingIdsAndFoundByTheirNames) {
    const Chart chart(1, 0, 10);
    ChartRenderJobHandle first = Begin(chart), second = Begin(chart);
    EXPECT_EQ(r().GetStringFromJobHandle(first), "CREND1");
    EXPECT_EQ(r().GetStringFromJobHandle(second), "CREND2");
    EXPECT_EQ(r().GetStringFromJobHandle(ChartRenderJobHandle()), "CREND-InvalidJobHandle");
    EXPECT_EQ(r().GetJobHandleFromString("CREND2").Get(), second.Get());
    // The two references left are the job table's and the one in second.
    EXPECT_EQ(second.Get()->mRefCount, 2);  // the lookup's copy went
    // A lookup takes the exact name a job gives. These are an id not yet used, a name without a
    // number, the empty handle's name, no text, the wrong case and a leading zero.
    for (const char* text : {"CREND3", "CREND", "CREND-InvalidJobHandle", "", "crend1", "CREND01"})
        EXPECT_FALSE(r().GetJobHandleFromString(text)) << text;
    EXPECT_EQ(r().GetJobCount(), 2u);
    // Ending takes the job out of the table and empties the caller's handle, so its name finds
    // nothing afterwards.
    EXPECT_EQ(r().EndChartRenderJob(first), 0);
    EXPECT_FALSE(first);
    EXPECT_FALSE(r().GetJobHandleFromString("CREND1"));
    EXPECT_EQ(r().GetJobCount(), 1u);
    // Ending an empty handle only resets it; the table is as it was.
    ChartRenderJobHandle none;
    EXPECT_EQ(r().EndChartRenderJob(none), 0);
    EXPECT_EQ(r().GetJobCount(), 1u);
    // Flushes take no ids back.
    r().FlushAll();
    EXPECT_EQ(r().GetJobCount(), 0u);
    ChartRenderJobHandle third = Begin(chart);
    EXPECT_EQ(r().GetStringFromJobHandle(third), "CREND3");
    // A handle the caller holds outlives KillAllJobs and still works.
    r().KillAllJobs();
    // Both jobs are out of the table by now, second since the flush and third since the kill; the
    // handles alone keep them usable.
    EXPECT_EQ(Continue(second), 6);
    EXPECT_EQ(Continue(third), 6);
}

TEST_F(RenderJobs, ContinuingMapsTheEntrysStatus) {
    const Chart slow(3, 0, 10), failing(6, 0, 10), badDrawing(1, kFailingAngle, 10);
    ChartRenderJobHandle job = Begin(slow);
    // Both outputs start with values a failed read has to clear, so the checks for null and 0
    // below mean something.
    void* bytes = reinterpret_cast<void*>(1);
    unsigned long size = 9;
    EXPECT_EQ(r().GetRenderedData(job, bytes, size), 2);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    // The data of n = 3 takes three steps, one for each call, with progress 100, 200 and 300. The
    // fourth call completes the job.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(Continue(job, false), 5);
        EXPECT_EQ(progress, 100 * i);
    }
    EXPECT_EQ(Continue(job, false), 6);
    ChartTooltipsHandle tips;
    EXPECT_EQ(r().GetRenderedData(job, bytes, size, tips), 0);
    EXPECT_TRUE(ImageIs(bytes, size, 3, 0, 10));
    // Complete: answered at once, even after the caches were flushed.
    r().FlushAllCaches(kAllSets, nullptr, nullptr);
    // The step count must not move: a complete job answers 6 without working on its entry again.
    const int steps = c.counters.steps;
    EXPECT_EQ(Continue(job), 6);
    EXPECT_EQ(c.counters.steps, steps);
    // One chart fails while its data is generated, the other while it is drawn. The second
    // continue shows that a failure stays a failure.
    for (const Chart* chart : {&failing, &badDrawing}) {
        ChartRenderJobHandle bad = Begin(*chart);
        EXPECT_EQ(Continue(bad), 2);
        EXPECT_EQ(Continue(bad), 2);
        EXPECT_EQ(r().GetRenderedData(bad, bytes, size), 2);
        r().EndChartRenderJob(bad);
    }
    // A job without a definition fails rather than crashing.
    ChartRenderJobHandle incomplete;
    // Begin accepts the missing format and returns 0; the failure appears at the first continue.
    EXPECT_EQ(r().BeginChartRenderJob(incomplete, &slow.data, nullptr, &slow.bitmap), 0);
    EXPECT_EQ(Continue(incomplete), 2);
    ChartRenderJobHandle none;
    EXPECT_EQ(Continue(none), 1);
    EXPECT_EQ(r().GetRenderedData(none, bytes, size), 1);
}

TEST_F(RenderJobs, EqualJobsShareOneImageThatOutlivesFlushes) {
    const Chart chart(2, 1, 30);
    ChartRenderJobHandle a = Begin(chart), b = Begin(chart);
    // Equal definitions give one cache entry from the start, before either job has run a step.
    EXPECT_EQ(a.Get()->mCacheEntry.Get(), b.Get()->mCacheEntry.Get());
    EXPECT_EQ(Continue(a), 6);
    EXPECT_EQ(Continue(b, false), 6);  // complete on its first call
    EXPECT_EQ(c.counters.TotalDraws(), 1);
    // The chart layout object's sequence, with a flush while it holds the image.
    void* bytes = nullptr;
    unsigned long size = 0;
    // The bytes belong to the image that the job holds, not to the caller, so they have to be used
    // before job a is ended.
    ASSERT_EQ(r().GetRenderedData(a, bytes, size), 0);
    r().FlushAll();
    r().EndChartRenderJob(b);
    EXPECT_TRUE(ImageIs(bytes, size, 2, 1, 30));
    EXPECT_EQ(r().EndChartRenderJob(a), 0);  // no longer in the table: harmless
    // An entry released after the flush must not go back to the cache, neither as active nor as
    // recently used.
    EXPECT_EQ(c.bitmaps.GetActiveCount() + c.bitmaps.GetLRUCount(), 0u);
    // A job ended before its image was done leaves nothing behind.
    const Chart slow(3, 0, 10);
    ChartRenderJobHandle job = Begin(slow);
    EXPECT_EQ(Continue(job, false), 5);
    r().EndChartRenderJob(job);
    EXPECT_EQ(c.bitmaps.GetActiveCount() + c.bitmaps.GetLRUCount(), 0u);
    EXPECT_EQ(c.data.GetActiveCount() + c.data.GetLRUCount(), 0u);
}

// Six threads begin, continue, read, end and kill jobs and flush the caches over a few
// charts. In the bounded round there are fewer images than the LRU map holds and no cache
// flush, so each chart is generated and drawn at most once.
void RandomRound(unsigned seed, bool bounded) {
    // gtest keeps traces per thread, so this one labels the checks made after the join.
    SCOPED_TRACE("seed " + std::to_string(seed) + (bounded ? " bounded" : " unbounded"));
    CountingCharts c;
    const int kThreads = 6, kOps = bounded ? 400 : 800;
    // Bounded: 8 data sets, 2 widths and 1 angle that draws make at most 16 images, under the
    // limit of 32, so nothing is evicted. Unbounded: up to 100 × 3 × 2 = 600 images and 100 data
    // sets exceed the limits of 32 and 64.
    const int dataCount = bounded ? 8 : 100, widthCount = bounded ? 2 : 3;
    // The order matters: the bounded round takes the first two and so has one angle that draws and
    // one that fails.
    const float angles[] = {0, kFailingAngle, 1};
    const int angleCount = bounded ? 2 : 3;
    std::mutex idsMutex;
    std::set<uint64_t> ids;
    auto worker = [&](int index) {
        // Each thread has its own generator, so a seed repeats the operations of every thread;
        // their interleaving still varies.
        std::mt19937 random(seed * 31 + unsigned(index));
        struct Held {
            ChartRenderJobHandle job;
            int n;
            float angle;
            int width;
        };
        std::vector<Held> held;
        uint64_t lastId = 0;
        for (int op = 0; op < kOps; ++op) {
            const unsigned what = random() % 10;
            // Three operations in ten begin a job. A thread holding none has to begin one, which
            // keeps the modulo by held.size() below from dividing by 0.
            if (what <= 2 || held.empty()) {
                const int n = int(random() % unsigned(dataCount));
                const float angle = angles[random() % unsigned(angleCount)];
                const int width = 1 + int(random() % unsigned(widthCount));
                // The chart is gone after this branch while its job lives on, so a job may not
                // depend on the pointers given to begin.
                const Chart chart(n, angle, width);
                Held h{ChartRenderJobHandle(), n, angle, width};
                EXPECT_EQ(c.renderer.BeginChartRenderJob(h.job, &chart.data, &chart.format, &chart.bitmap), 0);
                const std::string name = c.renderer.GetStringFromJobHandle(h.job);
                const uint64_t id = h.job.Get()->mJobId;
                EXPECT_EQ(name, "CREND" + std::to_string(id));
                // Ids must rise within a thread. Between threads the order of begins is unknown,
                // so the shared set checks only that no id comes twice.
                EXPECT_GT(id, lastId);
                lastId = id;
                {
                    std::lock_guard<std::mutex> hold(idsMutex);
                    EXPECT_TRUE(ids.insert(id).second) << id;
                }
                held.push_back(std::move(h));
                continue;
            }
            Held& h = held[random() % held.size()];
            // A bad chart may still answer 5 before its failure is reached, but never 6; a good
            // one may never answer 2, whatever the other threads flush.
            const bool bad = DataFails(h.n) || h.angle == kFailingAngle;
            switch (what) {
                case 3:
                case 4:
                case 5: {
                    float progress = 0;
                    const bool finish = random() % 2;
                    const int code = c.renderer.ContinueChartRenderJob(h.job, 0.0f, progress, finish);
                    if (bad)
                        EXPECT_TRUE(code == 2 || code == 5) << code;
                    else
                        EXPECT_TRUE(code == 5 || code == 6) << code;
                    // A completed job goes on to the read below. Case 6 also reads jobs in
                    // whatever state they are, which is why code 2 with cleared outputs is
                    // accepted there.
                    if (code != 6) break;
                    [[fallthrough]];
                }
                case 6: {
                    void* bytes = nullptr;
                    unsigned long size = 0;
                    ChartTooltipsHandle tips;
                    const int code = c.renderer.GetRenderedData(h.job, bytes, size, tips);
                    if (code == 0)
                        EXPECT_TRUE(ImageIs(bytes, size, h.n, h.angle, h.width));
                    else
                        EXPECT_TRUE(code == 2 && !bytes && size == 0) << code;
                    break;
                }
                case 7: {
                    EXPECT_EQ(c.renderer.EndChartRenderJob(h.job), 0);
                    EXPECT_FALSE(h.job);
                    // The distance from the first element is the index of h, which erase needs as
                    // an iterator.
                    held.erase(held.begin() + (&h - held.data()));
                    break;
                }
                case 8: {
                    const ChartRenderJobHandle found =
                        c.renderer.GetJobHandleFromString(c.renderer.GetStringFromJobHandle(h.job));
                    // Another thread may have killed or flushed the job table, so finding nothing
                    // is allowed; finding a different job is not.
                    EXPECT_TRUE(!found || found.Get() == h.job.Get());
                    break;
                }
                default:
                    // The bounded round always takes case 0, which empties the job table but
                    // leaves the caches alone.
                    switch (bounded ? 0 : random() % 4) {
                        case 0: c.renderer.KillAllJobs(); break;
                        case 1: c.renderer.FlushAll(); break;
                        case 2: c.renderer.FlushAllCaches(kAllSets, nullptr, nullptr); break;
                        default: c.renderer.FlushIfTableModCountChanged(kAllSets, nullptr); break;
                    }
                    break;
            }
        }
        // Handles still held would keep entries active and break the zero counts checked after the
        // join.
        for (Held& h : held) c.renderer.EndChartRenderJob(h.job);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(c.renderer.GetJobCount(), 0u);
    EXPECT_EQ(c.bitmaps.GetActiveCount(), 0u);
    EXPECT_EQ(c.data.GetActiveCount(), 0u);
    EXPECT_LE(c.bitmaps.GetLRUCount(), 32u);
    EXPECT_LE(c.data.GetLRUCount(), 64u);
    for (int n = 0; n < dataCount; ++n) {
        if (DataFails(n)) {
            EXPECT_FALSE(c.data.IsInLRU(Data(n))) << n;
        }
        if (bounded) {
            // At most one and not exactly one, since the random choice may never have picked this
            // chart.
            EXPECT_LE(c.counters.Generations(n), 1) << n;
        }
        for (int a = 0; a < angleCount; ++a)
            for (int w = 1; w <= widthCount; ++w) {
                const bool bad = DataFails(n) || angles[a] == kFailingAngle;
                if (bad) {
                    EXPECT_FALSE(c.bitmaps.IsInLRU(Data(n), Format(angles[a]), Bitmap(w))) << n;
                } else if (bounded) {
                    EXPECT_LE(c.counters.Draws(n, angles[a], w), 1) << n << " " << w;
                }
            }
    }
    if (bounded) {
        // Without a single drawing the at-most checks above would pass while proving nothing.
        EXPECT_GT(c.counters.TotalDraws(), 0);
    }
}

unsigned RandomSeed() {
    if (const char* seed = std::getenv("QX_RANDOM_SEED")) return unsigned(std::strtoul(seed, nullptr, 10));
    return 20261229;
}

TEST(RenderJobsRandom, SixThreadsKeepCodesIdsSharingLimitsAndBytes) {
    const unsigned seed = RandomSeed();
    // Printed so that a failing run can be repeated by setting the variable.
    std::printf("seed %u (QX_RANDOM_SEED)\n", seed);
    RandomRound(seed, true);
    RandomRound(seed + 1, false);
}

// ---- the process-wide objects at exit ----

ChartRenderJobHandle* sHeldAtExit = nullptr;

void PrintTeardown(const char* name) { std::fprintf(stderr, "%s;", name); }

// Runs at exit after the chart objects are gone, when asking for the default renderer must give
// null and not a destroyed object.
void AfterTheChartObjects() {
    std::fprintf(stderr, "after:%s;", IChartHighLevelRenderer::GetDefaultRenderer() ? "renderer" : "null");
    delete sHeldAtExit;  // a job still held lets go of what it held on its own
    std::fprintf(stderr, "released;");
}

// The threadsafe style starts the test program anew for the child, so the default renderer is
// created there and its second job is CREND2. Exit handlers and static objects go in reverse order
// of registration and construction. The pattern is anchored at both ends, so the whole error
// output has to match, and an abort fails the exit code.
TEST(RenderJobsDeathTest, AtExitTheRendererGoesBeforeTheBitmapCacheBeforeTheDataCache) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ChartTeardownObserver = &PrintTeardown;
            std::atexit(&AfterTheChartObjects);  // registered first, so run after them
            IChartHighLevelRenderer* renderer = IChartHighLevelRenderer::GetDefaultRenderer();
            if (!renderer) std::abort();
            const Chart chart(1, 0, 10);
            sHeldAtExit = new ChartRenderJobHandle;
            renderer->BeginChartRenderJob(*sHeldAtExit, &chart.data, &chart.format, &chart.bitmap);
            ChartRenderJobHandle ended;
            renderer->BeginChartRenderJob(ended, &chart.data, &chart.format, &chart.bitmap);
            if (renderer->GetStringFromJobHandle(ended) != "CREND2") std::abort();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^renderer;bitmap cache;data cache;after:null;released;$");
}

}  // namespace
}  // namespace QXChart::CacheTest
