#pragma once
// A generator and a drawing that count their work, for the cache and render-job tests. A
// data definition names what its generator does by its minimum traversal level n: it
// completes on its (n % 4 + 1)th step (at once when finishing) and fails on every step when
// n % 7 == 6. A format of X label angle 13 fails its drawing. A drawing's bytes say what
// was drawn: n, the angle and the width, then a filler.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "Charting/BitmapCache/ChartBitmapCache.h"
#include "Charting/Render/ChartHighLevelRenderer.h"

namespace QXChart::CacheTest {

constexpr float kFailingAngle = 13;
constexpr unsigned long kImageSize = 64;

inline bool DataFails(int n) { return n % 7 == 6; }

inline ChartDataDefinition Data(int n) {
    ChartDataDefinition d;
    d.SetMinTraversalLevel(uint16_t(n));
    return d;
}
inline ChartFormatDefinition Format(float angle) {
    ChartFormatDefinition f;
    f.SetXLabelAngle(angle);
    return f;
}
inline ChartBitmapDefinition Bitmap(int width) {
    ChartBitmapDefinition b;
    b.setWidth(width);
    b.setHeight(20);
    return b;
}

// The bytes a drawing of these makes.
inline void FillImage(unsigned char* bytes, int n, float angle, int width) {
    const int32_t head[3] = {n, int32_t(angle), width};
    std::memcpy(bytes, head, sizeof head);
    for (unsigned long i = sizeof head; i < kImageSize; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + n);
}
inline bool ImageIs(const void* bytes, unsigned long size, int n, float angle, int width) {
    unsigned char want[kImageSize];
    FillImage(want, n, angle, width);
    return bytes && size == kImageSize && std::memcmp(bytes, want, kImageSize) == 0;
}

struct Counters {
    std::mutex mutex;
    std::map<int, int> generations;                           // completed, by n
    std::map<std::tuple<int, float, int>, int> draws;         // completed drawings, by key
    std::atomic<int> begins{0}, steps{0}, drawCalls{0};
    int Generations(int n) {
        std::lock_guard<std::mutex> hold(mutex);
        return generations.count(n) ? generations[n] : 0;
    }
    int Draws(int n, float angle, int width) {
        std::lock_guard<std::mutex> hold(mutex);
        const auto key = std::make_tuple(n, angle, width);
        return draws.count(key) ? draws[key] : 0;
    }
    int TotalGenerations() {
        std::lock_guard<std::mutex> hold(mutex);
        int total = 0;
        for (const auto& [n, count] : generations) total += count;
        return total;
    }
    int TotalDraws() {
        std::lock_guard<std::mutex> hold(mutex);
        int total = 0;
        for (const auto& [key, count] : draws) total += count;
        return total;
    }
};

class CountingGenerator : public ChartDataGenerator {
public:
    explicit CountingGenerator(Counters& counters) : mCounters(counters) {}
    int BeginChartGeneration(IChartDataContainer& container, const ChartDataDefinition& definition) override {
        ++mCounters.begins;
        mContainer = &container;
        mN = definition.GetMinTraversalLevel();
        return 0;
    }
    int GenerateChartData(float, float& progress, bool finish) override {
        ++mCounters.steps;
        if (DataFails(mN)) return 3;
        if (!finish && ++mStep < mN % 4 + 1) {
            progress = float(100 * mStep);
            return 4;
        }
        mContainer->SetValue(0, 0, "x");
        mContainer->SetValue(0, 1, double(mN));
        {
            std::lock_guard<std::mutex> hold(mCounters.mutex);
            ++mCounters.generations[mN];
        }
        progress = 1000;
        return 5;
    }
    void EndChartGeneration() override {}

private:
    Counters& mCounters;
    IChartDataContainer* mContainer = nullptr;
    int mN = 0;
    int mStep = 0;
};

class CountingRenderer : public IChartRenderer {
public:
    explicit CountingRenderer(Counters& counters) : mCounters(counters) {}
    ~CountingRenderer() override { std::free(mBytes); }
    int BeginChartRendering(const IChartDataContainer* data, const ChartFormatDefinition* format,
                            const ChartBitmapDefinition* bitmap) override {
        mData = data, mFormat = format, mBitmap = bitmap;
        return 0;
    }
    int RenderChartData(float, float&, bool, bool) override {
        ++mCounters.drawCalls;
        if (mFormat->GetXLabelAngle() == kFailingAngle) return 2;
        const int n = int(mData->GetMaxDoubleValue());
        mBytes = std::malloc(kImageSize);
        FillImage(static_cast<unsigned char*>(mBytes), n, mFormat->GetXLabelAngle(), mBitmap->getWidth());
        std::lock_guard<std::mutex> hold(mCounters.mutex);
        ++mCounters.draws[std::make_tuple(n, mFormat->GetXLabelAngle(), mBitmap->getWidth())];
        return 6;
    }
    int EndChartRendering(void*& bytes, unsigned long& size, ChartTooltipsHandle&) override {
        bytes = mBytes;
        size = mBytes ? kImageSize : 0;
        mBytes = nullptr;
        return 0;
    }

private:
    Counters& mCounters;
    const IChartDataContainer* mData = nullptr;
    const ChartFormatDefinition* mFormat = nullptr;
    const ChartBitmapDefinition* mBitmap = nullptr;
    void* mBytes = nullptr;
};

// A data cache, a bitmap cache and a renderer over the counting fakes.
struct CountingCharts {
    Counters counters;
    ChartDataCache data{[this] { return new CountingGenerator(counters); }};
    ChartBitmapCache bitmaps{&data, [this] { return new CountingRenderer(counters); }};
    ChartHighLevelRenderer renderer{&bitmaps};
};

}  // namespace QXChart::CacheTest
