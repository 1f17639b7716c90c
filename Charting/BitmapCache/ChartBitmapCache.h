#pragma once
// The chart bitmap cache: finished chart images and the work that makes them, keyed by the
// data, format and bitmap definitions. An entry waits for its data from the data cache,
// then draws the image in one call through a chart renderer and keeps the PNG bytes and
// the tooltip map. Entries in use stay in the active map; complete images nobody uses stay
// in a least-recently-used map of 32.

#include <functional>

#include "Charting/DataCache/ChartDataCache.h"
#include "Charting/Kit/ChartTooltips.h"
#include "Charting/Model/ChartFormatDefinition.h"
#include "Charting/Render/ChartBitmapDefinition.h"
#include "Charting/Render/IChartRenderer.h"

namespace QXChart {

// Compares the three definitions it refers to: data, then format, then bitmap.
class ChartBitmapCacheKey {
public:
    ChartBitmapCacheKey(const ChartDataDefinition& data, const ChartFormatDefinition& format,
                        const ChartBitmapDefinition& bitmap)
        : mData(&data), mFormat(&format), mBitmap(&bitmap) {}
    bool operator<(const ChartBitmapCacheKey& other) const {
        if (*mData != *other.mData) return *mData < *other.mData;
        if (*mFormat != *other.mFormat) return *mFormat < *other.mFormat;
        return *mBitmap < *other.mBitmap;
    }

private:
    const ChartDataDefinition* mData;
    const ChartFormatDefinition* mFormat;
    const ChartBitmapDefinition* mBitmap;
};

class ChartBitmapCacheEntry {
public:
    using Key = ChartBitmapCacheKey;
    ChartBitmapCacheEntry(const ChartDataDefinition& data, const ChartFormatDefinition& format,
                          const ChartBitmapDefinition& bitmap)
        : mDataDefinition(data), mFormatDefinition(format), mBitmapDefinition(bitmap) {}
    ~ChartBitmapCacheEntry();
    ChartBitmapCacheEntry(const ChartBitmapCacheEntry&) = delete;
    ChartBitmapCacheEntry& operator=(const ChartBitmapCacheEntry&) = delete;
    const Key& CacheKey() const { return mKey; }
    bool BitmapGenerationIsComplete() const;

    ChartDataDefinition mDataDefinition;
    ChartFormatDefinition mFormatDefinition;
    ChartBitmapDefinition mBitmapDefinition;
    ChartBitmapCacheKey mKey{mDataDefinition, mFormatDefinition, mBitmapDefinition};
    // 0 new, 2 waiting for data, 3 claimed by a thread, 4 finished.
    int32_t mPhase = 0;
    // 0 not initialised, 1 in progress, 2 complete, 3 failed, 4 data step to be retried.
    int32_t mStatus = 0;
    float mProgress = 0.0f;
    int32_t mRefCount = 0;
    ChartEntryCache<ChartBitmapCacheEntry>* mCache = nullptr;
    void* mImage = nullptr;  // from malloc, the entry's
    unsigned long mImageSize = 0;
    ChartTooltipsHandle mTooltips;
    IChartRenderer* mRenderer = nullptr;
    ChartDataCacheEntryHandle mDataEntry;
    uint64_t mUseStamp = 0;
};

using ChartBitmapCacheEntryHandle = ChartEntryHandle<ChartBitmapCacheEntry>;

class IChartBitmapCache {
public:
    IChartBitmapCache() = default;
    IChartBitmapCache(const IChartBitmapCache&) = delete;
    IChartBitmapCache& operator=(const IChartBitmapCache&) = delete;
    virtual ~IChartBitmapCache() = default;

    virtual ChartBitmapCacheEntryHandle GetNullHandle() const = 0;
    virtual ChartBitmapCacheEntryHandle GetCacheEntryHandle(const ChartDataDefinition& data,
                                                            const ChartFormatDefinition& format,
                                                            const ChartBitmapDefinition& bitmap) = 0;
    // At most one step: the entry's status (1 in progress, 2 complete, 3 failed, 4 data step
    // to be retried, 0 not initialised, 5 empty handle) and its results as they stand.
    virtual int GetBitmap(const ChartBitmapCacheEntryHandle& handle, void*& bytes, unsigned long& size,
                          ChartTooltipsHandle& tooltips, float budget, float& progress, bool finish) = 0;
    virtual void FlushAllEntries(const Quarn::HBSerialKey<5>& rowSetKey, const Quarn::DBFieldSpec* field,
                                 const Quarn::QXFileUser* fileUser) = 0;
    virtual void FlushEntriesIfTableModCountChanged(const Quarn::HBSerialKey<5>& rowSetKey,
                                                    const Quarn::QXFileUser* fileUser) = 0;
    virtual IChartDataCache* GetDataCache() const = 0;

    // The process-wide cache over the process-wide data cache, made on first use.
    static IChartBitmapCache* GetDefault();
};

class ChartBitmapCache : public IChartBitmapCache {
public:
    static constexpr size_t kLRUCapacity = 32;
    using RendererFactory = std::function<IChartRenderer*()>;

    // Draws through renderers from the factory (the kit's by default).
    explicit ChartBitmapCache(IChartDataCache* dataCache, RendererFactory factory = {});
    ~ChartBitmapCache() override;

    ChartBitmapCacheEntryHandle GetNullHandle() const override { return ChartBitmapCacheEntryHandle(); }
    ChartBitmapCacheEntryHandle GetCacheEntryHandle(const ChartDataDefinition& data, const ChartFormatDefinition& format,
                                                    const ChartBitmapDefinition& bitmap) override;
    int GetBitmap(const ChartBitmapCacheEntryHandle& handle, void*& bytes, unsigned long& size,
                  ChartTooltipsHandle& tooltips, float budget, float& progress, bool finish) override;
    void FlushAllEntries(const Quarn::HBSerialKey<5>& rowSetKey, const Quarn::DBFieldSpec* field,
                         const Quarn::QXFileUser* fileUser) override;
    void FlushEntriesIfTableModCountChanged(const Quarn::HBSerialKey<5>& rowSetKey,
                                            const Quarn::QXFileUser* fileUser) override;
    IChartDataCache* GetDataCache() const override { return mDataCache; }

    size_t GetActiveCount() const { return mCache.GetActiveCount(); }
    size_t GetLRUCount() const { return mCache.GetLRUCount(); }
    bool IsInLRU(const ChartDataDefinition& data, const ChartFormatDefinition& format,
                 const ChartBitmapDefinition& bitmap) const {
        return mCache.IsInLRU(ChartBitmapCacheKey(data, format, bitmap));
    }

private:
    IChartDataCache* mDataCache;
    RendererFactory mFactory;
    ChartEntryCache<ChartBitmapCacheEntry> mCache;
};

}  // namespace QXChart
