/*
 * Turns a chart data definition into a shared, reference-counted entry and runs its generator in
 * budgeted steps. GetCacheEntryHandle finds or begins an entry; the caller then repeats GetData
 * with that handle until the status is no longer 1 or 4. The generator's result codes become the
 * phase that Claim tests and the status that callers and LRU admission read. The flushes unlink
 * entries by predicate, while handles already given out keep working.
 */
#include "Charting/DataCache/ChartDataCache.h"

#include "Charting/Utils/ChartCalcUtils.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/Windows/QXFileUser.h"

namespace QXChart {

using namespace Quarn;

void (*ChartTeardownObserver)(const char* name) = nullptr;

namespace {

// The process-wide cache, and whether it still exists.
class DefaultDataCache : public ChartDataCache {
public:
    // Runs before the base class destroys its maps, so the observer is told while the entries
    // still exist.
    ~DefaultDataCache() override {
        if (ChartTeardownObserver) ChartTeardownObserver("data cache");
    }
};

}  // namespace

IChartDataCache* IChartDataCache::GetDefault() {
    static DefaultDataCache cache;
    return &cache;
}

ChartDataCache::ChartDataCache(GeneratorFactory factory)
    : mFactory(factory ? std::move(factory) : GeneratorFactory([] { return new ChartDataGenerator; })),
      mCache(kLRUCapacity) {}

ChartDataCache::~ChartDataCache() = default;

ChartDataCacheEntryHandle ChartDataCache::GetCacheEntryHandle(const ChartDataDefinition& definition) {
    // The lambda runs only on a miss and with the entries mutex held, so neither the factory nor
    // BeginChartGeneration may call back into this cache.
    return mCache.Find(definition, [&] {
        auto* entry = new ChartDataCacheEntry;
        ChartDataDefinition marked(definition);
        marked.SetWeLiveInTheCache(true);
        // The map's key points at this member, so its ordering must not change while the entry is
        // linked.
        entry->mDefinition = marked;
        entry->mGenerator.reset(mFactory());
        const int begun = entry->mGenerator->BeginChartGeneration(entry->mContainer, entry->mDefinition);
        switch (begun) {
            case 0:
            case 4: entry->mPhase = 1, entry->mStatus = 1; break;
            case 6: entry->mPhase = 1, entry->mStatus = 4; break;
            case 1:
            case 2:
            case 3:
            case 5:
            // Phase 4 stops GetData from stepping a failed entry. Admission refuses it once its
            // last handle goes, so a later lookup begins afresh.
            case 7: entry->mPhase = 4, entry->mStatus = 3; break;
            default: entry->mPhase = 0, entry->mStatus = 0; break;
        }
        return entry;
    });
}

int ChartDataCache::GetData(const ChartDataCacheEntryHandle& handle, IChartDataContainer*& container, float budget,
                            float& progress, bool finish) {
    ChartDataCacheEntry* entry = handle.Get();
    if (!entry) return 5;
    mCache.Stamp(*entry);
    int32_t phase = 0;
    if (mCache.Claim(*entry, phase)) {
        // No cache mutex is held while the generator works; the claim keeps others out.
        int32_t newPhase = phase, status = 3;
        // For example, phase 1 with result 4 stores phase 2, status 1; result 5 on the next call
        // stores phase 4, status 2, and later calls skip this block.
        const int result = entry->mGenerator->GenerateChartData(budget, progress, finish);
        switch (result) {
            case 4: newPhase = 2, status = 1; break;
            case 6: newPhase = 2, status = 4; break;
            case 5:
                entry->mGenerator->EndChartGeneration();
                newPhase = 4, status = 2;
                break;
            case 1:
            case 2:
            case 3:
            case 7:
                entry->mGenerator->EndChartGeneration();
                newPhase = 4, status = 3;
                break;
            case 0: newPhase = 4, status = 0; break;
            // Restoring the old phase gives up the claim, so a later call can step the entry
            // again.
            default: newPhase = phase, status = 3; break;
        }
        MutexHolder hold(mCache.StateMutex());
        entry->mPhase = newPhase;
        entry->mProgress = progress;
        entry->mStatus = status;
    }
    container = &entry->mContainer;
    MutexHolder hold(mCache.StateMutex());
    progress = entry->mProgress;
    return entry->mStatus;
}

void ChartDataCache::FlushAllEntries(const HBSerialKey<5>& rowSetKey, const DBFieldSpec* field,
                                     const QXFileUser* fileUser) {
    mCache.Flush([&](const ChartDataCacheEntry& entry) {
        const ChartDataDefinition& d = entry.mDefinition;
        return (rowSetKey == KNull || rowSetKey == d.GetRowSetKey()) && (!field || d.DependsOn(*field)) &&
               (!fileUser || d.GetFileUser() == fileUser);
    });
}

void ChartDataCache::FlushEntriesIfTableModCountChanged(const HBSerialKey<5>& rowSetKey, const QXFileUser* fileUser) {
    mCache.Flush([&](const ChartDataCacheEntry& entry) {
        const ChartDataDefinition& d = entry.mDefinition;
        // The null test must precede the dereference below; entries without a file user never
        // match.
        return d.GetRowSetKey() == rowSetKey && d.GetFileUser() == fileUser && d.GetFileUser() &&
               d.GetTableModCount() != GetTableModCount(*d.GetFileUser(), d.GetTableAliasKey());
    });
}

}  // namespace QXChart
