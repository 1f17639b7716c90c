/*
 * Runs chart render jobs: a job is begun with a bitmap cache entry, continued until the cache
 * delivers the image, asked for its result and ended. Jobs are counted through their handles. The
 * job table holds one handle for each job under its text name, callers hold more, and the last one
 * to go deletes the job. mJobTableMutex guards the table and the set of live jobs, mReferenceMutex
 * the counts and the results kept in a job; where both are held, the table's is taken first.
 */
#include "Charting/Render/ChartHighLevelRenderer.h"

#include <vector>

#include "HBAM/Keys/HBKeyWords.h"

namespace QXChart {

using namespace Quarn;

ChartRenderJobHandle ChartHighLevelRenderer::m_invalidHandle;

// ---- job handles ----

void ChartRenderJobHandle::Retain(RenderJob* job) {
    if (!job) return;
    if (ChartHighLevelRenderer* owner = job->mOwner) {
        MutexHolder hold(owner->mReferenceMutex);
        ++job->mRefCount;
    } else {
        ++job->mRefCount;
    }
}

void ChartRenderJobHandle::Release(RenderJob* job) {
    if (!job) return;
    int32_t count;
    if (ChartHighLevelRenderer* owner = job->mOwner) {
        MutexHolder hold(owner->mReferenceMutex);
        count = --job->mRefCount;
    } else {
        count = --job->mRefCount;
    }
    // Called with mReferenceMutex free again, because it takes mJobTableMutex. Holding the first
    // while waiting for the second would reverse the order used by CreateJobHandle and could
    // deadlock.
    if (count == 0) OnJobRefcountDecreased(job);
}

void ChartRenderJobHandle::OnJobRefcountDecreased(RenderJob* job) {
    ChartHighLevelRenderer* owner = job->mOwner;
    // The renderer is gone and has already forgotten this job, so there is no set to take it out
    // of.
    if (!owner) {
        delete job;
        return;
    }
    MutexHolder hold(owner->mJobTableMutex);
    // Taken out before it is deleted, or the renderer's destructor would write to freed memory
    // through this pointer.
    owner->mLiveJobs.erase(job);
    job->mTooltips = ChartTooltipsHandle();
    job->mCacheEntry = ChartBitmapCacheEntryHandle();
    delete job;
}

ChartRenderJobHandle::ChartRenderJobHandle(const ChartRenderJobHandle& other) : mJob(other.mJob) { Retain(mJob); }

ChartRenderJobHandle& ChartRenderJobHandle::operator=(const ChartRenderJobHandle& other) {
    // With the same job on both sides the count would go up and down again for nothing; this
    // covers self-assignment too.
    if (other.mJob == mJob) return *this;
    RenderJob* old = mJob;
    Retain(other.mJob);
    mJob = other.mJob;
    Release(old);
    return *this;
}

ChartRenderJobHandle::~ChartRenderJobHandle() { Release(mJob); }

// ---- the process-wide renderer ----

namespace {

// Lives outside the renderer and needs no destruction, so it can still be read after the
// renderer's static object has gone.
std::atomic<bool> sRendererStillExists{true};

class DefaultRenderer : public ChartHighLevelRenderer {
public:
    // The bitmap cache (and its data cache) are made first, so they go after the renderer.
    DefaultRenderer() : ChartHighLevelRenderer(IChartBitmapCache::GetDefault(), &sRendererStillExists) {}
    // The observer is told before the base destructor runs, so the jobs are still in the table at
    // that moment.
    ~DefaultRenderer() override {
        if (ChartTeardownObserver) ChartTeardownObserver("renderer");
    }
};

}  // namespace

IChartHighLevelRenderer* IChartHighLevelRenderer::GetDefaultRenderer() {
    static DefaultRenderer renderer;
    // Callers that run late in process exit get null here and have to check for it.
    return sRendererStillExists.load() ? &renderer : nullptr;
}

ChartHighLevelRenderer::ChartHighLevelRenderer(IChartBitmapCache* bitmapCache, std::atomic<bool>* stillExists)
    : mBitmapCache(bitmapCache), mStillExists(stillExists) {}

ChartHighLevelRenderer::~ChartHighLevelRenderer() {
    if (mStillExists) mStillExists->store(false);
    std::map<std::string, ChartRenderJobHandle*> table;
    {
        MutexHolder hold(mJobTableMutex);
        table.swap(mJobTable);
    }
    // Deleting a handle can drop the last reference, and that path takes mJobTableMutex itself. So
    // the table is swapped out under the mutex and emptied with it released.
    for (auto& [text, handle] : table) delete handle;
    // Jobs callers still hold outlive the renderer on their own.
    MutexHolder hold(mJobTableMutex);
    // Without an owner, a later release counts and deletes on its own and does not reach for the
    // mutexes of a destroyed renderer.
    for (RenderJob* job : mLiveJobs) job->mOwner = nullptr;
    mLiveJobs.clear();
}

// ---- jobs ----

void ChartHighLevelRenderer::CreateJobHandle(ChartRenderJobHandle& handle) {
    RenderJob* old = handle.mJob;
    {
        MutexHolder hold(mJobTableMutex);
        auto* tableHandle = new ChartRenderJobHandle;
        auto* job = new RenderJob;
        // This one reference is the table's, set by hand; the caller's makes it 2.
        job->mRefCount = 1;
        tableHandle->mJob = job;
        job->mJobId = mNextJobId++;
        job->mState = 0;
        job->mOwner = this;
        mLiveJobs.insert(job);
        // The name is built from the job's number, so the number has to be set first: job 12 is
        // filed as "CREND12".
        mJobTable.emplace(GetStringFromJobHandle(*tableHandle), tableHandle);
        // The caller's reference is taken before the table is let go: another thread's
        // KillAllJobs could otherwise destroy the job first.
        handle.mJob = job;
        ChartRenderJobHandle::Retain(job);
    }
    // The handle may have held an earlier job. That one is let go last, outside the mutex, since
    // its deletion takes the mutex again.
    ChartRenderJobHandle::Release(old);
}

// Gives up only the table's reference. The job lives on while a caller's handle holds it, and a
// second call finds no entry and does nothing.
void ChartHighLevelRenderer::DestroyJobHandle(const ChartRenderJobHandle* handle) {
    ChartRenderJobHandle* removed = nullptr;
    {
        MutexHolder hold(mJobTableMutex);
        if (!handle->mJob) return;
        const auto it = mJobTable.find(GetStringFromJobHandle(*handle));
        // The name alone is not enough; the entry must be for this very job.
        if (it != mJobTable.end() && it->second->mJob == handle->mJob) {
            removed = it->second;
            mJobTable.erase(it);
        }
    }
    delete removed;
}

// The copy is made under the mutex, so it has its own reference before the table can drop the job.
// An unknown text gives the invalid handle.
ChartRenderJobHandle ChartHighLevelRenderer::GetJobHandleFromString(const std::string& text) const {
    MutexHolder hold(mJobTableMutex);
    const auto it = mJobTable.find(text);
    return it == mJobTable.end() ? m_invalidHandle : *it->second;
}

std::string ChartHighLevelRenderer::GetStringFromJobHandle(const ChartRenderJobHandle& handle) const {
    if (!handle.mJob) return "CREND-InvalidJobHandle";
    return "CREND" + std::to_string(handle.mJob->mJobId);
}

int ChartHighLevelRenderer::BeginChartRenderJob(ChartRenderJobHandle& handle, const ChartDataDefinition* data,
                                                const ChartFormatDefinition* format,
                                                const ChartBitmapDefinition* bitmap) {
    CreateJobHandle(handle);
    RenderJob* job = handle.mJob;
    // Without all three definitions the job has no entry: it fails when continued.
    ChartBitmapCacheEntryHandle entry;
    // The cache is asked before mReferenceMutex is taken, so handles of other jobs are not held up
    // by it.
    if (data && format && bitmap && mBitmapCache) entry = mBitmapCache->GetCacheEntryHandle(*data, *format, *bitmap);
    MutexHolder hold(mReferenceMutex);
    job->mCacheEntry = entry;
    job->mState = 2;
    return 0;
}

// Can be called again until the job is complete; from then on it answers at once without asking
// the cache.
int ChartHighLevelRenderer::ContinueChartRenderJob(const ChartRenderJobHandle& handle, float budget, float& progress,
                                                   bool finish) {
    RenderJob* job = handle.mJob;
    if (!job) return kNoJob;
    ChartHighLevelRenderer* owner = job->mOwner;
    ChartBitmapCacheEntryHandle entry;
    {
        if (owner) owner->mReferenceMutex.Grab();
        const bool complete = job->mState == 4;
        if (!complete) entry = job->mCacheEntry;
        if (owner) owner->mReferenceMutex.Release();
        if (complete) return kComplete;
    }
    void* bytes = nullptr;
    unsigned long size = 0;
    ChartTooltipsHandle tooltips;
    IChartBitmapCache* cache = owner ? owner->mBitmapCache : nullptr;
    // Runs on a local copy of the entry with no mutex held. A job whose renderer is gone, or a
    // renderer without a cache, counts as status 5 and fails.
    const int status = cache ? cache->GetBitmap(entry, bytes, size, tooltips, budget, progress, finish) : 5;
    switch (status) {
        case 0: return kNotInitialised;
        case 1: return kInProgress;
        case 3:
        case 5: return kFailed;
        case 4: return kRetry;
        default: break;
    }
    if (owner) owner->mReferenceMutex.Grab();
    // Image, size, tooltips and state change under one lock, so GetRenderedData sees either no
    // result or a whole one.
    job->mImage = bytes;
    job->mImageSize = size;
    job->mTooltips = tooltips;
    job->mState = 4;
    if (owner) owner->mReferenceMutex.Release();
    return kComplete;
}

// Answers 0 with the result, 1 without a job, leaving the outputs as they were, and 2 for a job
// that is not complete, with the outputs cleared.
int ChartHighLevelRenderer::GetRenderedData(const ChartRenderJobHandle& handle, void*& bytes, unsigned long& size,
                                            ChartTooltipsHandle& tooltips) {
    RenderJob* job = handle.mJob;
    if (!job) return 1;
    ChartHighLevelRenderer* owner = job->mOwner;
    if (owner) owner->mReferenceMutex.Grab();
    int result = 2;
    if (job->mState == 4) {
        bytes = job->mImage;
        size = job->mImageSize;
        tooltips = job->mTooltips;
        result = 0;
    } else {
        bytes = nullptr;
        size = 0;
        tooltips = ChartTooltipsHandle();
    }
    if (owner) owner->mReferenceMutex.Release();
    return result;
}

int ChartHighLevelRenderer::GetRenderedData(const ChartRenderJobHandle& handle, void*& bytes, unsigned long& size) {
    ChartTooltipsHandle tooltips;
    return GetRenderedData(handle, bytes, size, tooltips);
}

int ChartHighLevelRenderer::EndChartRenderJob(ChartRenderJobHandle& handle) {
    // Must come first: the handle still has to name its job for the table entry to be found.
    DestroyJobHandle(&handle);
    handle = m_invalidHandle;
    return 0;
}

void ChartHighLevelRenderer::KillAllJobs() {
    for (;;) {
        ChartRenderJobHandle first;
        {
            MutexHolder hold(mJobTableMutex);
            if (mJobTable.empty()) return;
            // The copy keeps the job alive until it is out of the table, and is released after the
            // mutex. Taking one job per turn also catches those begun in the meantime.
            first = *mJobTable.begin()->second;
        }
        DestroyJobHandle(&first);
    }
}

void ChartHighLevelRenderer::FlushAll() {
    KillAllJobs();
    FlushAllCaches(HBSerialKey<5>{std::in_place, 0}, nullptr, nullptr);
}

void ChartHighLevelRenderer::FlushAllCaches(const HBSerialKey<5>& rowSetKey, const DBFieldSpec* field,
                                            const QXFileUser* fileUser) {
    if (!mBitmapCache) return;
    mBitmapCache->FlushAllEntries(rowSetKey, field, fileUser);
    if (IChartDataCache* data = mBitmapCache->GetDataCache()) data->FlushAllEntries(rowSetKey, field, fileUser);
}

void ChartHighLevelRenderer::FlushIfTableModCountChanged(const HBSerialKey<5>& rowSetKey, const QXFileUser* fileUser) {
    if (!mBitmapCache) return;
    mBitmapCache->FlushEntriesIfTableModCountChanged(rowSetKey, fileUser);
    if (IChartDataCache* data = mBitmapCache->GetDataCache())
        data->FlushEntriesIfTableModCountChanged(rowSetKey, fileUser);
}

size_t ChartHighLevelRenderer::GetJobCount() const {
    MutexHolder hold(mJobTableMutex);
    return mJobTable.size();
}

}  // namespace QXChart
