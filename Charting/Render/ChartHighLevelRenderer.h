#pragma once
// The single entry into chart drawing: a caller opens a render job for a chart's data,
// format and bitmap definitions, advances it in time-limited steps until complete, takes
// the PNG bytes and tooltip map, and ends the job. Each job holds an entry of the bitmap
// cache, so jobs for equal definitions share one image.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "Charting/BitmapCache/ChartBitmapCache.h"
#include "Support/Runtime/Mutex.h"

namespace QXChart {

class ChartHighLevelRenderer;

struct RenderJob {
    int32_t mState = 0;  // 0 created, 2 begun, 4 complete
    int32_t mRefCount = 0;
    uint64_t mJobId = 0;
    ChartHighLevelRenderer* mOwner = nullptr;
    ChartBitmapCacheEntryHandle mCacheEntry;
    void* mImage = nullptr;  // the cache entry's bytes
    unsigned long mImageSize = 0;
    ChartTooltipsHandle mTooltips;
};

class ChartRenderJobHandle {
public:
    ChartRenderJobHandle() = default;
    ChartRenderJobHandle(const ChartRenderJobHandle& other);
    ChartRenderJobHandle& operator=(const ChartRenderJobHandle& other);
    ~ChartRenderJobHandle();

    RenderJob* Get() const { return mJob; }
    explicit operator bool() const { return mJob != nullptr; }

private:
    friend class ChartHighLevelRenderer;
    static void Retain(RenderJob* job);
    static void Release(RenderJob* job);
    // Destroys a job whose count fell to 0.
    static void OnJobRefcountDecreased(RenderJob* job);
    RenderJob* mJob = nullptr;
};

class IChartHighLevelRenderer {
public:
    IChartHighLevelRenderer() = default;
    IChartHighLevelRenderer(const IChartHighLevelRenderer&) = delete;
    IChartHighLevelRenderer& operator=(const IChartHighLevelRenderer&) = delete;
    virtual ~IChartHighLevelRenderer() = default;

    virtual ChartRenderJobHandle GetJobHandleFromString(const std::string& text) const = 0;
    virtual std::string GetStringFromJobHandle(const ChartRenderJobHandle& handle) const = 0;
    virtual int BeginChartRenderJob(ChartRenderJobHandle& handle, const ChartDataDefinition* data,
                                    const ChartFormatDefinition* format, const ChartBitmapDefinition* bitmap) = 0;
    virtual int ContinueChartRenderJob(const ChartRenderJobHandle& handle, float budget, float& progress,
                                       bool finish) = 0;
    virtual int GetRenderedData(const ChartRenderJobHandle& handle, void*& bytes, unsigned long& size,
                                ChartTooltipsHandle& tooltips) = 0;
    virtual int GetRenderedData(const ChartRenderJobHandle& handle, void*& bytes, unsigned long& size) = 0;
    virtual int EndChartRenderJob(ChartRenderJobHandle& handle) = 0;
    virtual void KillAllJobs() = 0;
    virtual void FlushAll() = 0;
    virtual void FlushAllCaches(const Quarn::HBSerialKey<5>& rowSetKey, const Quarn::DBFieldSpec* field,
                                const Quarn::QXFileUser* fileUser) = 0;
    virtual void FlushIfTableModCountChanged(const Quarn::HBSerialKey<5>& rowSetKey,
                                             const Quarn::QXFileUser* fileUser) = 0;

    // The process-wide renderer, made on first use; null once it was destroyed at exit.
    static IChartHighLevelRenderer* GetDefaultRenderer();
};

class ChartHighLevelRenderer : public IChartHighLevelRenderer {
public:
    // Results of ContinueChartRenderJob.
    static constexpr int kNotInitialised = 0;
    static constexpr int kNoJob = 1;
    static constexpr int kFailed = 2;
    static constexpr int kInProgress = 5;
    static constexpr int kComplete = 6;
    static constexpr int kRetry = 7;

    // stillExists, when given, is set false by the destructor.
    explicit ChartHighLevelRenderer(IChartBitmapCache* bitmapCache, std::atomic<bool>* stillExists = nullptr);
    ~ChartHighLevelRenderer() override;

    ChartRenderJobHandle GetJobHandleFromString(const std::string& text) const override;
    std::string GetStringFromJobHandle(const ChartRenderJobHandle& handle) const override;
    int BeginChartRenderJob(ChartRenderJobHandle& handle, const ChartDataDefinition* data,
                            const ChartFormatDefinition* format, const ChartBitmapDefinition* bitmap) override;
    int ContinueChartRenderJob(const ChartRenderJobHandle& handle, float budget, float& progress,
                               bool finish) override;
    int GetRenderedData(const ChartRenderJobHandle& handle, void*& bytes, unsigned long& size,
                        ChartTooltipsHandle& tooltips) override;
    int GetRenderedData(const ChartRenderJobHandle& handle, void*& bytes, unsigned long& size) override;
    int EndChartRenderJob(ChartRenderJobHandle& handle) override;
    void KillAllJobs() override;
    void FlushAll() override;
    void FlushAllCaches(const Quarn::HBSerialKey<5>& rowSetKey, const Quarn::DBFieldSpec* field,
                        const Quarn::QXFileUser* fileUser) override;
    void FlushIfTableModCountChanged(const Quarn::HBSerialKey<5>& rowSetKey,
                                     const Quarn::QXFileUser* fileUser) override;

    size_t GetJobCount() const;
    static ChartRenderJobHandle m_invalidHandle;

private:
    friend class ChartRenderJobHandle;
    void CreateJobHandle(ChartRenderJobHandle& handle);
    void DestroyJobHandle(const ChartRenderJobHandle* handle);

    mutable Quarn::Mutex mJobTableMutex;
    mutable Quarn::Mutex mReferenceMutex;
    std::map<std::string, ChartRenderJobHandle*> mJobTable;
    uint64_t mNextJobId = 1;
    // Every job not yet destroyed, so that those still held at exit can be let go.
    std::set<RenderJob*> mLiveJobs;
    IChartBitmapCache* mBitmapCache;
    std::atomic<bool>* mStillExists;
};

}  // namespace QXChart
