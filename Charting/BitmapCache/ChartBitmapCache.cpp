/*
 * Turns a request for a chart image into steps that callers drive by polling. A lookup yields an
 * entry that already holds a handle on its data; GetBitmap then claims the entry, advances the
 * data or draws, and publishes the outcome under the cache's state mutex. The slow work runs
 * between claim and publication without that mutex, so other callers can read the last published
 * state meanwhile. The flushes only supply a predicate that picks entries; the shared entry cache
 * does the removal.
 */
#include "Charting/BitmapCache/ChartBitmapCache.h"

#include <cstdlib>

#include "Charting/Utils/ChartCalcUtils.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/Windows/QXFileUser.h"

namespace QXChart {

using namespace Quarn;

namespace {

class DefaultBitmapCache : public ChartBitmapCache {
public:
    DefaultBitmapCache() : ChartBitmapCache(IChartDataCache::GetDefault()) {}
    ~DefaultBitmapCache() override {
        if (ChartTeardownObserver) ChartTeardownObserver("bitmap cache");
    }
};

}  // namespace

IChartBitmapCache* IChartBitmapCache::GetDefault() {
    // Made after the data cache, so destroyed before it.
    static DefaultBitmapCache cache;
    return &cache;
}

// A completed image leaves mRenderer null, but a failed drawing leaves its renderer with the entry
// until it is deleted here. The image came from malloc, so it needs free, not delete.
ChartBitmapCacheEntry::~ChartBitmapCacheEntry() {
    std::free(mImage);
    delete mRenderer;
}

// Once the entry belongs to a cache, mStatus is read under the same mutex GetBitmap holds when it
// writes it. An entry with no cache is read without a lock.
bool ChartBitmapCacheEntry::BitmapGenerationIsComplete() const {
    if (!mCache) return mStatus == 2;
    MutexHolder hold(mCache->StateMutex());
    return mStatus == 2;
}

ChartBitmapCache::ChartBitmapCache(IChartDataCache* dataCache, RendererFactory factory)
    : mDataCache(dataCache),
      mFactory(factory ? std::move(factory) : RendererFactory([] { return IChartRenderer::NewDefault(); })),
      mCache(kLRUCapacity) {}

ChartBitmapCache::~ChartBitmapCache() = default;

ChartBitmapCacheEntryHandle ChartBitmapCache::GetCacheEntryHandle(const ChartDataDefinition& data,
                                                                  const ChartFormatDefinition& format,
                                                                  const ChartBitmapDefinition& bitmap) {
    // The search key only points at the caller's three definitions, so it must not outlive this
    // call. A new entry's own key points at the copies inside the entry.
    return mCache.Find(ChartBitmapCacheKey(data, format, bitmap), [&] {
        ChartDataDefinition marked(data);
        marked.SetWeLiveInTheCache(true);
        auto* entry = new ChartBitmapCacheEntry(marked, format, bitmap);
        entry->mDataEntry = mDataCache->GetCacheEntryHandle(entry->mDataDefinition);
        // Phase 2 makes the first GetBitmap call start with the data step; nothing is drawn during
        // the lookup.
        entry->mPhase = 2;
        entry->mStatus = 1;
        return entry;
    });
}

// If the data need two steps, the first call returns 1 and the second gets the data, draws at once
// and returns 2. The entry keeps ownership of the buffer in bytes, so a caller must not free it
// and must hold the handle while using it. An empty handle returns 5 and leaves the outputs
// untouched.
int ChartBitmapCache::GetBitmap(const ChartBitmapCacheEntryHandle& handle, void*& bytes, unsigned long& size,
                                ChartTooltipsHandle& tooltips, float budget, float& progress, bool finish) {
    ChartBitmapCacheEntry* entry = handle.Get();
    if (!entry) return 5;
    mCache.Stamp(*entry);
    int32_t phase = 0;
    if (mCache.Claim(*entry, phase)) {
        // Claimed: this thread alone steps the entry, holding no cache mutex meanwhile.
        int32_t newPhase = 4, status = 3;
        void* image = nullptr;
        unsigned long imageSize = 0;
        ChartTooltipsHandle imageTips;
        bool drawn = false;
        if (phase == 2) {
            IChartDataContainer* container = nullptr;
            const int data = mDataCache->GetData(entry->mDataEntry, container, budget, progress, finish);
            // Phase 2 leaves the entry open to another data step, while phase 4 ends its work.
            // Data results 1 and 4 are passed on as the entry's status; 0, 3 and 5 become a final
            // failure.
            switch (data) {
                case 1: newPhase = 2, status = 1; break;
                case 4: newPhase = 2, status = 4; break;
                case 0:
                case 3:
                case 5: newPhase = 4, status = 3; break;
                case 2: {
                    delete entry->mRenderer;
                    entry->mRenderer = mFactory();
                    int result = entry->mRenderer->BeginChartRendering(container, &entry->mFormatDefinition,
                                                                       &entry->mBitmapDefinition);
                    // The caller's budget and finish apply only to the data step. Drawing must
                    // complete in this one call, since any result but kImageComplete fails the
                    // image, and a nonzero result from BeginChartRendering skips the drawing.
                    if (result == 0) result = entry->mRenderer->RenderChartData(0.0f, progress, true, false);
                    if (result == IChartRenderer::kImageComplete) {
                        (void)entry->mRenderer->EndChartRendering(image, imageSize, imageTips);
                        delete entry->mRenderer;
                        entry->mRenderer = nullptr;
                        drawn = true;
                        newPhase = 4, status = 2;
                    } else {
                        newPhase = 4, status = 3;
                    }
                    break;
                }
                default: newPhase = 2, status = 3; break;
            }
        }
        if (drawn) {
            // The data are no longer needed; released outside the state mutex.
            entry->mDataEntry = mDataCache->GetNullHandle();
        }
        // Setting the phase ends this thread's claim. Status, image, size and tooltips change
        // under one lock, so a reader that sees status 2 also gets the matching image.
        MutexHolder hold(mCache.StateMutex());
        entry->mProgress = progress;
        entry->mPhase = newPhase;
        entry->mStatus = status;
        if (drawn) {
            std::free(entry->mImage);
            entry->mImage = image;
            entry->mImageSize = imageSize;
            entry->mTooltips = imageTips;
        }
    }
    // The lock above ended with its block, so the mutex is not taken twice. A thread that did not
    // get the claim comes straight here and receives the state from before the running step.
    MutexHolder hold(mCache.StateMutex());
    bytes = entry->mImage;
    size = entry->mImageSize;
    tooltips = entry->mTooltips;
    progress = entry->mProgress;
    return entry->mStatus;
}

// KNull, a null field and a null user each match everything, and the three tests must all hold.
// With a row set key and two nulls, every entry of that row set goes, whatever its fields or user.
// Field and user may match through either the data or the format.
void ChartBitmapCache::FlushAllEntries(const HBSerialKey<5>& rowSetKey, const DBFieldSpec* field,
                                       const QXFileUser* fileUser) {
    mCache.Flush([&](const ChartBitmapCacheEntry& entry) {
        const ChartDataDefinition& d = entry.mDataDefinition;
        const ChartFormatDefinition& f = entry.mFormatDefinition;
        return (rowSetKey == KNull || rowSetKey == d.GetRowSetKey()) &&
               (!field || d.DependsOn(*field) || f.DependsOn(*field)) &&
               (!fileUser || d.GetFileUser() == fileUser || f.GetFileUser() == fileUser);
    });
}

// Nothing is a wildcard here: a null fileUser does not select all users. An entry may match
// through its format's user, but the count is always looked up with the data's own user, so
// entries without one are kept. The null test must stay ahead of the dereference.
void ChartBitmapCache::FlushEntriesIfTableModCountChanged(const HBSerialKey<5>& rowSetKey,
                                                          const QXFileUser* fileUser) {
    mCache.Flush([&](const ChartBitmapCacheEntry& entry) {
        const ChartDataDefinition& d = entry.mDataDefinition;
        const ChartFormatDefinition& f = entry.mFormatDefinition;
        return d.GetRowSetKey() == rowSetKey && (d.GetFileUser() == fileUser || f.GetFileUser() == fileUser) &&
               d.GetFileUser() && d.GetTableModCount() != GetTableModCount(*d.GetFileUser(), d.GetTableAliasKey());
    });
}

}  // namespace QXChart
