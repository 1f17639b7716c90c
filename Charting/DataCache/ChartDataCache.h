#pragma once
// The chart data cache: the generated series of charts, keyed by the data definition alone,
// so that charts showing the same data in another format or size share one data set and one
// generation. Entries in use stay in the active map; complete entries nobody uses stay in
// a least-recently-used map of 64.

#include <functional>
#include <memory>

#include "Charting/Data/ChartDataDefinition.h"
#include "Charting/Data/ChartDataGenerator.h"
#include "Charting/DataCache/ChartEntryCache.h"
#include "Charting/Render/Kit_ChartRenderer.h"

namespace Quarn {
class DBFieldSpec;
class QXFileUser;
}  // namespace Quarn

namespace QXChart {

class ChartDataCacheEntry {
public:
    using Key = ChartDataDefinition;
    const Key& CacheKey() const { return mDefinition; }

    ChartDataDefinition mDefinition;
    // 0 new, 1 begun, 2 generating, 3 claimed by a thread, 4 finished.
    int32_t mPhase = 0;
    // 0 finished without data, 1 in progress, 2 complete, 3 failed, 4 to be stepped again.
    int32_t mStatus = 0;
    float mProgress = 0.0f;
    int32_t mRefCount = 0;
    ChartEntryCache<ChartDataCacheEntry>* mCache = nullptr;
    Kit_ChartDataContainer mContainer;
    // Destroyed first.
    std::unique_ptr<ChartDataGenerator> mGenerator;
    uint64_t mUseStamp = 0;
};

using ChartDataCacheEntryHandle = ChartEntryHandle<ChartDataCacheEntry>;

class IChartDataCache {
public:
    IChartDataCache() = default;
    IChartDataCache(const IChartDataCache&) = delete;
    IChartDataCache& operator=(const IChartDataCache&) = delete;
    virtual ~IChartDataCache() = default;

    virtual ChartDataCacheEntryHandle GetNullHandle() const = 0;
    virtual ChartDataCacheEntryHandle GetCacheEntryHandle(const ChartDataDefinition& definition) = 0;
    // At most one generation step: the entry's status (5 for an empty handle), its
    // container (complete or not) and its progress.
    virtual int GetData(const ChartDataCacheEntryHandle& handle, IChartDataContainer*& container, float budget,
                        float& progress, bool finish) = 0;
    // KNull: every record set; no field: any field; no file user: every file.
    virtual void FlushAllEntries(const Quarn::HBSerialKey<5>& rowSetKey, const Quarn::DBFieldSpec* field,
                                 const Quarn::QXFileUser* fileUser) = 0;
    virtual void FlushEntriesIfTableModCountChanged(const Quarn::HBSerialKey<5>& rowSetKey,
                                                    const Quarn::QXFileUser* fileUser) = 0;

    // The process-wide cache, made on first use and destroyed at exit after the bitmap cache.
    static IChartDataCache* GetDefault();
};

class ChartDataCache : public IChartDataCache {
public:
    static constexpr size_t kLRUCapacity = 64;
    using GeneratorFactory = std::function<ChartDataGenerator*()>;

    // The generators come from the factory (the chart model's by default).
    explicit ChartDataCache(GeneratorFactory factory = {});
    ~ChartDataCache() override;

    ChartDataCacheEntryHandle GetNullHandle() const override { return ChartDataCacheEntryHandle(); }
    ChartDataCacheEntryHandle GetCacheEntryHandle(const ChartDataDefinition& definition) override;
    int GetData(const ChartDataCacheEntryHandle& handle, IChartDataContainer*& container, float budget,
                float& progress, bool finish) override;
    void FlushAllEntries(const Quarn::HBSerialKey<5>& rowSetKey, const Quarn::DBFieldSpec* field,
                         const Quarn::QXFileUser* fileUser) override;
    void FlushEntriesIfTableModCountChanged(const Quarn::HBSerialKey<5>& rowSetKey,
                                            const Quarn::QXFileUser* fileUser) override;

    size_t GetActiveCount() const { return mCache.GetActiveCount(); }
    size_t GetLRUCount() const { return mCache.GetLRUCount(); }
    bool IsInLRU(const ChartDataDefinition& definition) const { return mCache.IsInLRU(definition); }

private:
    GeneratorFactory mFactory;
    ChartEntryCache<ChartDataCacheEntry> mCache;
};

// Called with the name of each process-wide chart object as it goes at exit; null but in
// the test of that order.
extern void (*ChartTeardownObserver)(const char* name);

}  // namespace QXChart
